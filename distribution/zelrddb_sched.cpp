// The schedule table (ZELRDSDT): adds, updates, deletes and the schedule
// query family, on the shared row access of zelrddb.cpp. When a schedule
// runs next is zelrddate's.

#include <cstddef>
#include <string>

#include "db/zeldbdef.h"
#include "distribution/zelrddb.h"

namespace {

// The offsets tie each column to its field in KovRDSchedule, so the struct's members may change
// place without harm. The order of the list itself has to follow the table.
#define SCHED_FIELD(f) offsetof(KovRDSchedule, f)
// The columns of ZELRDSDT in table order; the schedule id is the key.
constexpr KovDBColumn kScheduleColumns[] = {
    {"sched_id", kKovDBInt, 0, SCHED_FIELD(sched_id)},
    {"name", kKovDBText, 60, SCHED_FIELD(name)},
    {"description", kKovDBText, 120, SCHED_FIELD(description)},
    {"retry", kKovDBByte, 1, SCHED_FIELD(retry)},
    {"repeat", kKovDBInt, 0, SCHED_FIELD(repeat)},
    {"scday", kKovDBInt, 0, SCHED_FIELD(scday)},
    {"schour", kKovDBInt, 0, SCHED_FIELD(schour)},
    {"scmin", kKovDBInt, 0, SCHED_FIELD(scmin)},
    {"startdate", kKovDBDate, 0, SCHED_FIELD(startdate)},
    {"enddate", kKovDBDate, 0, SCHED_FIELD(enddate)},
    {"created_by", kKovDBText, 128, SCHED_FIELD(created_by)},
    {"create_date", kKovDBDate, 0, SCHED_FIELD(create_date)},
    {"updated_by", kKovDBText, 128, SCHED_FIELD(updated_by)},
    {"update_date", kKovDBDate, 0, SCHED_FIELD(update_date)},
};
#undef SCHED_FIELD
// The column list describes repeat as kKovDBInt and reaches it by offset alone, so the compiler
// can't see a mismatch there. This check stops the build if the field ever stops being 32 bits
// wide.
static_assert(sizeof(KovRDSchedule::repeat) == sizeof(std::int32_t));
// Insert and update share this one description, so a column added to the list reaches both
// statements.
constexpr KovCatTable kSchedules{kKovTblRdSdt, kScheduleColumns, 1};

}  // namespace

int KovDBP_ScheduleAddUpdate(KovServer* server, const KovRDSchedule* schedule, int add) {
    static constexpr const char* kFn = "KovDBP_ScheduleAddUpdate";
    // The trace runs before the null check below, so it has to cope with a null schedule itself
    // and then shows 0 and an empty name.
    if (add) {
        KovDBP_TraceEntry(kFn, "Add new schedule definition [%d, %s] by user=%s",
                          schedule ? schedule->sched_id : 0, schedule ? schedule->name : "",
                          KovDBP_TraceUser(server));
    } else {
        KovDBP_TraceEntry(kFn, "Update schedule definition [%d, %s] by user=%s",
                          schedule ? schedule->sched_id : 0, schedule ? schedule->name : "",
                          KovDBP_TraceUser(server));
    }
    return KovCAT_Guarded(server, kFn, schedule != nullptr, [&] {
        // Both branches write the caller's record as it stands. Nothing here fills in created_by,
        // updated_by or their dates, so the caller must set them.
        return add ? KovRDP_Insert(server, kFn, kSchedules, schedule)
                   : KovRDP_Update(server, kFn, kSchedules, schedule);
    });
}

int KovDB_ScheduleAdd(KovServer* server, const KovRDSchedule* schedule) {
    return KovDBP_ScheduleAddUpdate(server, schedule, 1);
}

int KovDB_ScheduleUpdate(KovServer* server, const KovRDSchedule* schedule) {
    return KovDBP_ScheduleAddUpdate(server, schedule, 0);
}

int KovDB_ScheduleDelete(KovServer* server, KovSchedId sched_id) {
    static constexpr const char* kFn = "KovDB_ScheduleDelete";
    KovDBP_TraceEntry(kFn, "Delete a schedule (sched_id=%d) by user=%s", sched_id,
                      KovDBP_TraceUser(server));
    // There is no pointer to check, so the condition is simply true. Only the ZELRDSDT row is
    // addressed: execution rows that name this schedule are not looked at here.
    return KovCAT_Guarded(server, kFn, true, [&] {
        return KovRDP_DeleteById(server, kFn, kKovTblRdSdt, "sched_id", sched_id);
    });
}

int KovDB_ScheduleQuery(KovServer* server, KovSchedId sched_id, KovDistId dis_id,
                        KovRDSchedule* schedule) {
    static constexpr const char* kFn = "KovDB_ScheduleQuery";
    KovDBP_TraceEntry(kFn, "Querying schedule (sched_id=%d, dis_id=%d)", sched_id, dis_id);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovRDCursorSchedule);
    // The body reads cursor->state and so relies on the condition to keep a null cursor or record
    // out.
    return KovCAT_Guarded(server, kFn, schedule && cursor, [&] {
        KovCatQuery q{kKovRDUnit, kFn, kKovRDCursorSchedule};
        // State 1 means a query is already under way. The call then fetches into the new record
        // and ignores both ids, because the statement was fixed when the cursor was opened.
        q.open = cursor->state != 1;
        q.record = schedule;
        if (!q.open) return KovCAT_Query(server, &q);

        // The ids combine in four ways. For example, sched_id 7 with dis_id 0 reads schedule 7,
        // sched_id 0 with dis_id 42 reads the schedule of distribution 42, both together must
        // agree or no row matches, and two zeros read the whole table. The "s." prefix is needed
        // in the join because both tables have a sched_id column.
        if (dis_id != 0) {
            // The schedule that the distribution's execution row names.
            q.sql = "SELECT " + KovRDP_SelectList(kScheduleColumns, "s.") + " FROM " +
                    KovCAT_Table(server, kKovTblRdSdt) + " s, " +
                    KovCAT_Table(server, kKovTblRdSet) +
                    " e WHERE s.sched_id = e.sched_id AND e.dis_id = " + std::to_string(dis_id);
            if (sched_id != 0) q.sql += " AND s.sched_id = " + std::to_string(sched_id);
        } else {
            q.sql = "SELECT " + KovRDP_SelectList(kScheduleColumns, "") + " FROM " +
                    KovCAT_Table(server, kKovTblRdSdt);
            if (sched_id != 0) q.sql += " WHERE sched_id = " + std::to_string(sched_id);
        }
        // This comes after the last condition is appended, because the call gets the statement by
        // address and may alter it.
        KovDBP_ReadOnly(server, &q.sql, 0, 0);
        q.columns = kScheduleColumns;
        q.record_size = sizeof(KovRDSchedule);
        return KovCAT_Query(server, &q);
    });
}

int KovDB_ScheduleQueryNext(KovServer* server, KovRDSchedule* schedule) {
    // The zeros are placeholders: with the cursor in state 1 the query returns before it looks at
    // either id.
    return KovCAT_QueryNext(server, "KovDB_ScheduleQueryNext", kKovRDCursorSchedule,
                            [&] { return KovDB_ScheduleQuery(server, 0, 0, schedule); });
}
