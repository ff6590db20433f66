// The single options row of report distribution (ZELRDSYS) with the
// counter every distribution id comes from, and the load monitor
// (ZELRDLMT), on the shared row access of zelrddb.cpp.
//
// The options row belongs to the installation: these functions read and
// rewrite it (the row whose rdid is not 0) but never insert it.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "db/zeldbdef.h"
#include "distribution/zelrddb.h"
#include "platform/zeldate.h"

namespace {

// The condition that selects the options row.
constexpr const char* kOptionsRow = " WHERE rdid <> 0";

// The options row as it is read: the record's fields, but the retry count
// and the process-log mask in the columns' own width.
struct OptionsRow {
    char status;
    std::int32_t interval;
    // Each text field is one byte longer than the width given in kOptionsColumns, 254 against 255
    // here, which leaves room for the terminator. Keep the two in step when a width changes.
    char smtp[255];
    char from_addr[255];
    char to_addr[255];
    char attach[255];
    // These two are read at full column width and converted afterwards in KovDB_RDSystemGetInfo,
    // so the fetch never writes past a narrower field of the caller's record.
    std::int32_t max_retry;
    std::int32_t process_log;
    std::int32_t load_window;
    char updated_by[129];
    KovDateType update_date;
};

#define OPTIONS_FIELD(f) offsetof(OptionsRow, f)
// The columns of ZELRDSYS that the options read, in their order.
constexpr KovDBColumn kOptionsColumns[] = {
    {"status", kKovDBByte, 1, OPTIONS_FIELD(status)},
    {"interval", kKovDBInt, 0, OPTIONS_FIELD(interval)},
    {"smtp", kKovDBText, 254, OPTIONS_FIELD(smtp)},
    {"from_addr", kKovDBText, 254, OPTIONS_FIELD(from_addr)},
    {"to_addr", kKovDBText, 254, OPTIONS_FIELD(to_addr)},
    {"attach", kKovDBText, 254, OPTIONS_FIELD(attach)},
    {"max_retry", kKovDBInt, 0, OPTIONS_FIELD(max_retry)},
    {"process_log", kKovDBInt, 0, OPTIONS_FIELD(process_log)},
    {"load_window", kKovDBInt, 0, OPTIONS_FIELD(load_window)},
    {"updated_by", kKovDBText, 128, OPTIONS_FIELD(updated_by)},
    {"update_date", kKovDBDate, 0, OPTIONS_FIELD(update_date)},
};
#undef OPTIONS_FIELD
// These are zero-based positions in kOptionsColumns: status is 0, so process_log is 7 and
// load_window is 8. Inserting or moving a column there means changing them too.
constexpr int kProcessLogColumn = 7;
constexpr int kLoadWindowColumn = 8;

// Reads the options row into `row`. 0 or the failure (11 without a row).
int ReadOptions(KovServer* server, const char* function, std::span<const KovDBColumn> columns,
                KovDBRow* row) {
    // The caller may pass all the option columns or just a part of them. The same span builds the
    // select list and the row binding, so the two can't drift apart.
    std::string sql = "SELECT " + KovRDP_SelectList(columns, "") + " FROM " +
                      KovCAT_Table(server, kKovTblRdSys) + kOptionsRow;
    KovDBP_ReadOnly(server, &sql, 1, 1);
    KovDBStmt st(server, kKovRDUnit, function);
    // Each step runs only if the one before returned 0, so the first failure is the one that is
    // kept. The row is bound before the statement runs, so that the fetch has somewhere to
    // deliver.
    int rc = st.Alloc();
    // The record size is that of the whole OptionsRow even for a single column, because the column
    // offsets are counted from the start of that struct.
    if (rc == 0) rc = row->Make(columns, sizeof(OptionsRow));
    if (rc == 0) rc = row->Bind(&st);
    if (rc == 0) rc = st.ExecDirect(std::move(sql), {.mode = kKovDBModePlain});
    if (rc == 0) rc = st.Fetch(kKovDBClassify);
    // Close is reached on success and on failure alike and is handed the result so far. What it
    // returns is the result of the read.
    return st.Close(rc);
}

#define LOAD_FIELD(f) offsetof(KovRDLoadInfo, f)
// The load-monitor columns that a load query delivers.
constexpr KovDBColumn kLoadColumns[] = {
    {"agid", kKovDBInt, 0, LOAD_FIELD(agid)},
    {"load_date", kKovDBDate, 0, LOAD_FIELD(load_date)},
    {"load_id", kKovDBText, 60, LOAD_FIELD(load_id)},
};
#undef LOAD_FIELD

// The LIKE escape character of load patterns.
constexpr char kEscape = '!';

}  // namespace

// --- The id counter --------------------------------------------------------------

int KovDB_GetNextRDId(KovServer* server, std::int32_t* id) {
    static constexpr const char* kFn = "KovDB_GetNextRDId";
    KovDBP_TraceEntry(kFn, "Getting next report distribution id by user=%s",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, id != nullptr, [&] {
        // The condition picks the same row as kOptionsRow, but with a parameter marker in place of
        // the 0. If the rule for finding the options row changes, both have to change.
        return KovDBP_NextId(server, id, nullptr, nullptr, 0, "rdid",
                             KovCAT_Table(server, kKovTblRdSys), "WHERE rdid <> ?", 0);
    });
}

// --- The options row ---------------------------------------------------------------

int KovDB_RDSystemGetInfo(KovServer* server, KovRDSystemOptions* options) {
    static constexpr const char* kFn = "KovDB_RDSystemGetInfo";
    KovDBP_TraceEntry(kFn, "Querying report distribution options by user=%s",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, options != nullptr, [&] {
        KovDBRow row;
        int rc = ReadOptions(server, kFn, kOptionsColumns, &row);
        // Leaving here on failure means the caller's options are untouched: fields are filled only
        // after the whole row has been read.
        if (rc != 0) return rc;
        OptionsRow r{};
        row.CopyTo(&r);
        options->status = r.status;
        options->interval = r.interval;
        options->load_window = r.load_window;
        // The conversion wraps instead of clamping: a stored 65537 would arrive as 1.
        options->max_retry = static_cast<std::uint16_t>(r.max_retry);  // the low 16 bits
        std::memcpy(options->smtp, r.smtp, sizeof options->smtp);
        std::memcpy(options->from_addr, r.from_addr, sizeof options->from_addr);
        std::memcpy(options->to_addr, r.to_addr, sizeof options->to_addr);
        // The source holds 255 bytes, and the copy is sized by it and not by the caller's field.
        // Clearing the field first leaves no old bytes behind the copied part if the field is
        // longer.
        std::memset(options->attach, 0, sizeof options->attach);
        std::memcpy(options->attach, r.attach, sizeof r.attach);
        // Only a NULL column gets the default mask. A stored 0 is a real setting and stays 0,
        // which is why the null flag is asked and not the value. The index counts within the full
        // column list, so this works only because all the columns were read.
        options->process_log = row.null(kProcessLogColumn)
                                   ? kKovRDDefaultProcessLog
                                   : static_cast<std::uint32_t>(r.process_log);
        std::memcpy(options->updated_by, r.updated_by, sizeof options->updated_by);
        options->update_date = r.update_date;
        return 0;
    });
}

int KovDB_RDSystemUpdate(KovServer* server, const KovRDSystemOptions* options) {
    static constexpr const char* kFn = "KovDB_RDSystemUpdate";
    KovDBP_TraceEntry(kFn, "Update report distribution options by user=%s",
                      KovDBP_TraceUser(server));
    // The caller's updated_by and update_date are ignored: the user comes from the connection and
    // the time from the clock.
    return KovCAT_Guarded(server, kFn, options != nullptr, [&] {
        // The updater and the date are the connection's, never the record's.
        const KovDateType now = KovDate_GetCurrent('Z');
        // Numbers go into the text as literals, while the strings and the status byte are bound,
        // so a quote in a mail address can't break the statement. The mask is written as a signed
        // 32-bit value: 0x80000000 becomes -2147483648, and KovDB_RDSystemGetInfo casts it back to
        // the same bits.
        const std::string sql =
            std::string("UPDATE ") + KovCAT_Table(server, kKovTblRdSys) +
            " SET status = ?, interval = " + std::to_string(options->interval) +
            ", load_window = " + std::to_string(options->load_window) +
            ", max_retry = " + std::to_string(options->max_retry) +
            ", process_log = " + std::to_string(static_cast<std::int32_t>(options->process_log)) +
            ", smtp = ?, from_addr = ?, to_addr = ?, attach = ?, updated_by = ?, update_date = " +
            std::to_string(now) + kOptionsRow;
        // The parameters must follow the order of the question marks: status, smtp, from_addr,
        // to_addr, attach, updated_by. The literals between them don't count, so moving a bound
        // column in the text means moving its parameter as well.
        return KovRDP_Write(
            server, kFn, sql,
            {KovDBParam::Byte(&options->status), KovDBParam::Text(options->smtp, 254),
             KovDBParam::Text(options->from_addr, 254), KovDBParam::Text(options->to_addr, 254),
             KovDBParam::Text(options->attach, 254),
             KovDBParam::Text(server->msg_info.user_id, 128)},
            {.default_rc = 5});
    });
}

std::int32_t KovDBP_GetLoadWindow(KovServer* server) {
    static constexpr const char* kFn = "KovDBP_GetLoadWindow";
    KovDBP_TraceEnter(kFn);
    std::int32_t window = 0;
    // The result code is dropped, so a failed read leaves the window at 0 and the caller can't
    // tell it from a stored 0.
    KovCAT_Guarded(server, kFn, true, [&] {
        KovDBRow row;
        // A one-column slice of the shared list reads load_window alone. Its offset still points
        // into OptionsRow, so the value lands in the usual field and the others aren't read.
        const auto column = std::span(kOptionsColumns).subspan(kLoadWindowColumn, 1);
        int rc = ReadOptions(server, kFn, column, &row);
        if (rc != 0) return rc;
        OptionsRow r{};
        row.CopyTo(&r);
        window = r.load_window;
        return 0;
    });
    return window;
}

// --- The load monitor -----------------------------------------------------------------

int KovDB_RDLoadAdd(KovServer* server, std::int32_t lmt_id, KovDateType load_date,
                    std::int32_t agid, const char* load_id) {
    static constexpr const char* kFn = "KovDB_RDLoadAdd";
    KovDBP_TraceEntry(kFn, "Add load monitor row [%d, %d, %lld, %s] by user=%s", lmt_id, agid,
                      static_cast<long long>(load_date), load_id ? load_id : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // The insert names no columns, so the values must stand in the table's own order: lmt_id,
        // agid, load_date, load_id. Only load_id is text and is bound; the numbers are written as
        // literals.
        return KovRDP_Write(server, kFn,
                            std::string("INSERT INTO ") + KovCAT_Table(server, kKovTblRdLmt) +
                                " VALUES (" + std::to_string(lmt_id) + ", " + std::to_string(agid) +
                                ", " + std::to_string(load_date) + ", ?)",
                            {KovDBParam::Text(load_id, 60)}, {.default_rc = 5});
    });
}

// Turns a load id into the LIKE pattern for all runs of the same load, whatever their dates. For
// example, "SALES_A-20240101-20240131" gives "SALES!_A-%". False means that the id lacks two
// separators, and the pattern is then left as it was.
bool KovRDP_LoadPattern(const char* load_id, std::string* pattern) {
    if (!load_id) return false;
    // The load is what comes before the last two '-': its two dates follow.
    const std::string_view text(load_id);
    const std::size_t last = text.rfind('-');
    // A '-' at position 0 has nothing before it. It must be caught here, since last - 1 would wrap
    // around to the largest position and the next search would find the same '-' again.
    if (last == std::string_view::npos || last == 0) return false;
    const std::size_t before = text.rfind('-', last - 1);
    if (before == std::string_view::npos) return false;
    // The load's own characters match only themselves; the pattern ends at
    // the separator, so a load whose name merely begins with this one's is
    // not taken along.
    pattern->clear();
    for (char c : text.substr(0, before)) {
        // The escape character is itself escaped, so "A!B" becomes "A!!B". Without that, a '!' in
        // a load name would change the meaning of the character after it.
        if (c == '%' || c == '_' || c == kEscape) pattern->push_back(kEscape);
        pattern->push_back(c);
    }
    *pattern += "-%";
    return true;
}

int KovDB_RDLoadDelete(KovServer* server, const char* load_id, KovDateType expiration) {
    static constexpr const char* kFn = "KovDB_RDLoadDelete";
    KovDBP_TraceEntry(kFn, "Delete load monitor rows (load_id=%s, exp_date=%lld) by user=%s",
                      load_id ? load_id : "", static_cast<long long>(expiration),
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const char* table = KovCAT_Table(server, kKovTblRdLmt);
        // A load id takes precedence, and the expiration is then not used at all. The two criteria
        // are never combined.
        if (load_id && *load_id) {
            std::string pattern;
            // An id that yields no pattern ends the call with 8 instead of falling through to the
            // delete by date.
            if (!KovRDP_LoadPattern(load_id, &pattern)) return 8;
            // The ESCAPE character comes from the same constant that KovRDP_LoadPattern puts in,
            // so the two always agree.
            const std::string sql = std::string("DELETE FROM ") + table +
                                    " WHERE load_id LIKE ? ESCAPE '" + kEscape + "'";
            return KovRDP_Write(
                server, kFn, sql,
                {KovDBParam::Text(pattern.c_str(), static_cast<int>(pattern.size()))},
                {.direct = 1, .no_data = kKovCatNoData11});
        }
        // With neither a load id nor a date there is no criterion, and the call is refused with 8.
        if (expiration == 0) return 8;
        return KovRDP_Write(server, kFn,
                            std::string("DELETE FROM ") + table +
                                " WHERE load_date <= " + std::to_string(expiration),
                            {}, {.direct = 1, .no_data = kKovCatNoData11});
    });
}

int KovDB_RDLoadQuery(KovServer* server, std::int32_t agid, KovDateType last_run,
                      KovRDLoadInfo* info) {
    static constexpr const char* kFn = "KovDB_RDLoadQuery";
    KovDBP_TraceEntry(kFn, "Querying load monitor rows (agid=%d, last_run=%lld)", agid,
                      static_cast<long long>(last_run));
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovRDCursorLoad);
    return KovCAT_Guarded(server, kFn, info && cursor, [&] {
        KovCatQuery q{kKovRDUnit, kFn, kKovRDCursorLoad};
        q.open = cursor->state != 1;
        q.record = info;
        // A continued query returns here, so agid, last_run and the time window count only on the
        // call that opens the cursor. The bounds don't move while the rows are being fetched.
        if (!q.open) return KovCAT_Query(server, &q);

        // Loads inside the window, after the last run, and before now: both
        // bounds exclusive.
        const KovDateType now = KovDate_GetCurrent('Z');
        // The window is a number of 3600-unit steps back from now, and the cast makes the product
        // be computed in the date type. With now at 1000000 and a window of 24, the lower bound is
        // 913600. A window of 0, also what a failed read gives, puts the bound at now, and no row
        // can match.
        KovDateType lower = now - static_cast<KovDateType>(KovDBP_GetLoadWindow(server)) * 3600;
        // The later of the two bounds wins. In the same example a last_run of 950000 replaces
        // 913600, and a load dated exactly 950000 is not delivered a second time.
        if (last_run > lower) lower = last_run;
        q.sql = "SELECT " + KovRDP_SelectList(kLoadColumns, "") + " FROM " +
                KovCAT_Table(server, kKovTblRdLmt) + " WHERE agid = " + std::to_string(agid) +
                " AND load_date > " + std::to_string(lower) + " AND load_date < " +
                std::to_string(now);
        KovDBP_ReadOnly(server, &q.sql, 0, 0);
        q.columns = kLoadColumns;
        q.record_size = sizeof(KovRDLoadInfo);
        return KovCAT_Query(server, &q);
    });
}

int KovDB_RDLoadQueryNext(KovServer* server, KovRDLoadInfo* info) {
    // Agent and last run are passed as zeros because an open cursor already holds its statement
    // and they aren't read.
    return KovCAT_QueryNext(server, "KovDB_RDLoadQueryNext", kKovRDCursorLoad,
                            [&] { return KovDB_RDLoadQuery(server, 0, 0, info); });
}
