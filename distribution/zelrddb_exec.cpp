// The execution table (ZELRDSET), one row per scheduled distribution: the
// partial update of a distribution's row, on the shared row access of
// zelrddb.cpp.

#include <string>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelsys.h"
#include "distribution/zelrddb.h"

int KovDB_RDExecuteTblUpdate(KovServer* server, KovDistId dis_id, KovSchedId sched_id,
                             KovDateType exetime, KovRDScheduleRepeat repeat, char state) {
    static constexpr const char* kFn = "KovDB_RDExecuteTblUpdate";
    KovDBP_TraceEntry(kFn,
                      "Update execution row (dis_id=%d, sched_id=%d, exetime=%lld, repeat=%u, "
                      "state=0x%X) by user=%s",
                      dis_id, sched_id, static_cast<long long>(exetime), repeat,
                      static_cast<unsigned char>(state), KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const std::string row = "dis_id = " + std::to_string(dis_id);
        // On Microsoft SQL Server and ORACLE the row is looked for first, so
        // that a missing row gives 11 there as well.
        const KovDBKind kind = KovDBP_Context(server)->kind;
        if ((kind == kKovDBMsSql || kind == kKovDBOracle) &&
            KovRDP_Count(server, kFn, kKovTblRdSet, row) == 0)
            return 11;

        // Only the values given (not 0) are set.
        std::string set;
        std::vector<KovDBParam> params;
        auto assign = [&set](const std::string& part) { set += (set.empty() ? "" : ", ") + part; };
        if (sched_id != 0) assign("sched_id = " + std::to_string(sched_id));
        if (exetime != 0) assign("exetime = " + std::to_string(exetime));
        if (repeat != 0) assign("repeat = " + std::to_string(static_cast<std::int32_t>(repeat)));
        if (state != 0) {
            assign("state = ?");
            params.push_back(KovDBParam::Byte(&state));
        }
        // Nothing to change: no statement (an empty SET is no statement at
        // all), and nothing is wrong with asking for no change.
        if (set.empty()) return 0;
        return KovRDP_Write(server, kFn,
                            std::string("UPDATE ") + KovCAT_Table(server, kKovTblRdSet) + " SET " +
                                set + " WHERE " + row,
                            std::move(params), {.no_data = kKovCatNoData11});
    });
}
