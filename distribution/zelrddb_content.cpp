// What a bundle delivers: the banner table (ZELRDBANDT), the report table
// (ZELRDREPDT) with the report SQL texts (ZELRDSQL), the bundle table
// (ZELRDBUNDT) and the bundle contents (ZELRDBRF, joined by mapid to a
// banner in ZELRDBBM or a report in ZELRDBRM), on the shared row access of
// zelrddb.cpp; with the small readers they share (counts, the SQL text, the
// folder and application-group names).
//
// The banner and report queries keep the `seq` of the row they delivered
// last in their cursor's options word (0 at every open), for the sequence
// rule of a bundle's list, and whether they list a bundle in a bit of the
// cursor's state.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "db/zeldbdef.h"
#include "distribution/zelrddb.h"
#include "platform/zelmsgs.h"
#include "server/zelmsg.h"

namespace {

// Goes with the line number into the out-of-memory message, so a posted 150 can be traced to the
// allocation that failed.
constexpr const char* kSourceName = "zelrddb_content.cpp";
constexpr int kMsgNoMemory = KovMSGS_IndexOf(150);  // "Unable to allocate enough memory..."

// Posts message 150 naming this unit and `line`.
void PostNoMemory(KovServer* server, int line) {
    // KovCS_Post gets the number as text; the string is a named local so that the pointer from
    // c_str() stays valid through the call.
    const std::string text = std::to_string(line);
    KovCS_Post(server, kMsgNoMemory, kSourceName, text.c_str());
}

// --- Column tables ---------------------------------------------------------------

// A banner as its query reads it: the record's fields and the contents
// row's `seq` of a bundle's list.
struct BannerRow {
    // Stays the first member: the column offsets below are taken from the start of BannerRow, yet
    // adds and updates hand over a plain KovRDBanner with the same table.
    KovRDBanner banner;
    // Lies outside the record, so a list that does not bind it leaves the 0 that the query starts
    // with.
    std::int32_t seq;
};

// Takes the offset through the nested record, so one column table serves both the plain
// KovRDBanner and the BannerRow that a query fills.
#define BANNER_FIELD(f) offsetof(BannerRow, banner.f)
// The columns of ZELRDBANDT in table order (the banner id is the key),
// then the contents row's seq.
constexpr KovDBColumn kBannerColumns[] = {
    {"ban_id", kKovDBInt, 0, BANNER_FIELD(ban_id)},
    {"name", kKovDBText, 60, BANNER_FIELD(name)},
    {"description", kKovDBText, 120, BANNER_FIELD(description)},
    {"type", kKovDBByte, 1, BANNER_FIELD(type)},
    {"format", kKovDBText, 120, BANNER_FIELD(format)},
    {"created_by", kKovDBText, 128, BANNER_FIELD(created_by)},
    {"create_date", kKovDBDate, 0, BANNER_FIELD(create_date)},
    {"updated_by", kKovDBText, 128, BANNER_FIELD(updated_by)},
    {"update_date", kKovDBDate, 0, BANNER_FIELD(update_date)},
    {"seq", kKovDBInt, 0, offsetof(BannerRow, seq)},
};
#undef BANNER_FIELD
// Holds the rule that makes the shared offsets valid: with the banner at 0, an offset in BannerRow
// is also the offset in KovRDBanner. A member placed before it would make inserts and updates read
// the wrong bytes.
static_assert(offsetof(BannerRow, banner) == 0);
// The first nine of the ten entries above. The tenth, seq, belongs to the contents row, so an
// insert or update must not name it. A new banner column goes before seq and raises this number.
constexpr std::size_t kBannerTableColumns = 9;
// What add and update work from: the nine real columns, the first of them the key.
constexpr KovCatTable kBanners{kKovTblRdBandt, std::span(kBannerColumns).first(kBannerTableColumns),
                               1};

// A report row as it is written and read: `nameq` in place of the record's
// query text, and the contents row's `seq` of a bundle's list.
struct ReportRow {
    // Being first in kReportColumns as well, this is the key that an update finds its row by.
    KovReptId rep_id;
    // 60 characters and the terminator, the width of the name column below. The other text fields
    // follow the same rule: 121 for 120, 129 for 128.
    char name[61];
    char description[121];
    char qtype;
    // Filled just for qtype 'N'. For the other types it stays empty, and their text, if they have
    // one, is kept in the SQL table.
    char nameq[61];
    KovFid fid;
    KovAgid agid;
    char nomatch;
    char created_by[129];
    KovDateType create_date;
    char updated_by[129];
    KovDateType update_date;
    // Last in the row and last in the column table, because the query code drops it by taking one
    // column less.
    std::int32_t seq;
};

// ReportRow is a layout of its own, not a wrapper around KovRDReport, so a record has to be copied
// field by field in both directions.
#define REPORT_FIELD(f) offsetof(ReportRow, f)
constexpr KovDBColumn kReportColumns[] = {
    {"rep_id", kKovDBInt, 0, REPORT_FIELD(rep_id)},
    {"name", kKovDBText, 60, REPORT_FIELD(name)},
    {"description", kKovDBText, 120, REPORT_FIELD(description)},
    {"qtype", kKovDBByte, 1, REPORT_FIELD(qtype)},
    {"nameq", kKovDBText, 60, REPORT_FIELD(nameq)},
    {"fid", kKovDBInt, 0, REPORT_FIELD(fid)},
    {"agid", kKovDBInt, 0, REPORT_FIELD(agid)},
    {"nomatch", kKovDBByte, 1, REPORT_FIELD(nomatch)},
    {"created_by", kKovDBText, 128, REPORT_FIELD(created_by)},
    {"create_date", kKovDBDate, 0, REPORT_FIELD(create_date)},
    {"updated_by", kKovDBText, 128, REPORT_FIELD(updated_by)},
    {"update_date", kKovDBDate, 0, REPORT_FIELD(update_date)},
    {"seq", kKovDBInt, 0, REPORT_FIELD(seq)},
};
#undef REPORT_FIELD
// Twelve of the thirteen entries above, again without seq. The query code relies on seq being the
// last entry and this count on the table's columns coming first.
constexpr std::size_t kReportTableColumns = 12;
// Used with a ReportRow and never with a KovRDReport, whose layout these offsets do not describe.
constexpr KovCatTable kReports{kKovTblRdRepdt, std::span(kReportColumns).first(kReportTableColumns),
                               1};

// The bundle record is bound directly: a bundle has no place in another list, so no row type with
// a seq is needed around it.
#define BUNDLE_FIELD(f) offsetof(KovRDBundle, f)
// The columns of ZELRDBUNDT in table order; the bundle id is the key.
constexpr KovDBColumn kBundleColumns[] = {
    {"bun_id", kKovDBInt, 0, BUNDLE_FIELD(bun_id)},
    {"name", kKovDBText, 60, BUNDLE_FIELD(name)},
    {"description", kKovDBText, 120, BUNDLE_FIELD(description)},
    {"manifest", kKovDBByte, 1, BUNDLE_FIELD(manifest)},
    {"transform", kKovDBInt, 0, BUNDLE_FIELD(transform)},
    {"lang", kKovDBText, 3, BUNDLE_FIELD(lang)},
    {"notify", kKovDBByte, 1, BUNDLE_FIELD(notify)},
    {"notify_id", kKovDBInt, 0, BUNDLE_FIELD(notify_id)},
    {"notify_type", kKovDBInt, 0, BUNDLE_FIELD(notify_type)},
    {"created_by", kKovDBText, 128, BUNDLE_FIELD(created_by)},
    {"create_date", kKovDBDate, 0, BUNDLE_FIELD(create_date)},
    {"updated_by", kKovDBText, 128, BUNDLE_FIELD(updated_by)},
    {"update_date", kKovDBDate, 0, BUNDLE_FIELD(update_date)},
};
#undef BUNDLE_FIELD
// The column is bound as a 32-bit integer straight into this field, so a field of another size
// would be overrun or left partly filled.
static_assert(sizeof(KovRDBundle::notify_type) == sizeof(std::int32_t));
// Takes the whole column array, as it has no trailing seq to leave out.
constexpr KovCatTable kBundles{kKovTblRdBundt, kBundleColumns, 1};

// --- Shared pieces ----------------------------------------------------------------

// The sequence a bundle's list reports for a row whose contents row has
// `seq`, after a row with `previous`: 0 for a list that is not a bundle's
// and for a repeated value.
std::uint16_t Sequence(bool of_bundle, std::int32_t seq, std::uint32_t previous) {
    // The comparison is with the row just before, not with the whole list. Contents rows with seq
    // 10, 10, 20 are reported as 10, 0, 20: the first 10 differs from the 0 kept at the open, the
    // second equals its predecessor, and 20 is new again.
    if (!of_bundle || static_cast<std::uint32_t>(seq) == previous) return 0;
    return static_cast<std::uint16_t>(seq);
}

// The FROM and WHERE of a bundle's list: the items of table `items` (alias
// i, id column `id`) that map rows of `map` join to contents rows of the
// bundle.
std::string BundleItems(KovServer* server, int items, int map, const char* id, KovBundId bun_id) {
    // Starts with a blank so that it can follow a select list or a COUNT(*) directly. For banners
    // of bundle 7 the condition reads c.bun_id = 7 AND i.ban_id = m.ban_id AND m.mapid = c.mapid.
    // The lists and the counts both use it, so an array sized by the count fits the list read into
    // it. An item mapped twice into the bundle appears twice in both.
    return std::string(" FROM ") + KovCAT_Table(server, items) + " i, " +
           KovCAT_Table(server, map) + " m, " + KovCAT_Table(server, kKovTblRdBrf) +
           " c WHERE c.bun_id = " + std::to_string(bun_id) + " AND i." + id + " = m." + id +
           " AND m.mapid = c.mapid";
}

// The text of a banner or report query: a bundle's list in `seq` order, or
// the whole table; with `id` only that item.
std::string ItemQuery(KovServer* server, std::span<const KovDBColumn> columns, int items, int map,
                      const char* id_column, std::int32_t id, KovBundId bun_id) {
    // 0 stands for "not given" in both ids: bun_id 0 chooses the whole table, id 0 leaves out the
    // filter on one item.
    std::string sql;
    if (bun_id != 0) {
        // The last column, seq, is taken off the item's list because it comes from the contents
        // table, and is added back as c.seq. It must stay last, since the result is bound by the
        // order of `columns`.
        sql = "SELECT " + KovRDP_SelectList(columns.first(columns.size() - 1), "i.") + ", c.seq" +
              BundleItems(server, items, map, id_column, bun_id);
        // The bundle form already has a WHERE, so the filter joins it with AND; the whole-table
        // form below has to start one.
        if (id != 0) sql += std::string(" AND i.") + id_column + " = " + std::to_string(id);
        // The sequence rule compares neighbouring rows, so equal values have to arrive next to
        // each other.
        sql += " ORDER BY c.seq";
    } else {
        // No alias and no seq here; the fetch leaves the last column unbound to match.
        sql = "SELECT " + KovRDP_SelectList(columns.first(columns.size() - 1), "") + " FROM " +
              KovCAT_Table(server, items);
        if (id != 0) sql += std::string(" WHERE ") + id_column + " = " + std::to_string(id);
    }
    // Comes after the last clause has been added, so that it is given the complete statement.
    KovDBP_ReadOnly(server, &sql, 0, 0);
    return sql;
}

// One call of a banner or report query: opens it (`open`) with `sql`, or
// continues the open one, and fetches one row into `row`; then keeps the
// row's seq in the cursor for the next. 0, 11 at the end, or the failure.
int ItemFetch(KovServer* server, const char* function, int family, bool open, std::string sql,
              std::span<const KovDBColumn> columns, std::size_t row_size, void* row,
              std::int32_t* seq, bool of_bundle, std::uint32_t* previous) {
    // Used without a check: both callers pass the cursor as part of their guard condition before
    // they get here.
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, family);
    KovCatQuery q{kKovRDUnit, function, family};
    // For a continued query the text, columns and size stay unset, because the open query already
    // has them. The target record is given on each call, as the caller's row is a new local every
    // time.
    q.open = open;
    q.record = row;
    if (open) {
        q.sql = std::move(sql);
        // The sequence is bound only for a bundle's list.
        q.columns = of_bundle ? columns : columns.first(columns.size() - 1);
        // The full row size even when seq is not bound; the field then keeps the caller's 0.
        q.record_size = row_size;
        q.options = 0;
    }
    const int rc = KovCAT_Query(server, &q);
    // At the end or on a failure neither `previous` nor the cursor's kept seq is changed here, and
    // the caller delivers nothing.
    if (rc != 0) return rc;
    *previous = cursor->options;
    // Must follow the line above, which saves the old value. The other way round each row would be
    // compared with itself and every sequence would come out as 0.
    cursor->options = static_cast<std::uint32_t>(*seq);
    return 0;
}

// Cursor state bits of the banner and report families: continue (set by
// QueryNext), and the open query lists a bundle's items (its buffer binds
// the sequence column too).
constexpr std::int32_t kContinue = 1;
// A separate bit, so that both can be set. A bundle's list stands at 2 after a row, ItemNext makes
// it 3, and the query reads both bits and puts it back to 2.
constexpr std::int32_t kBundleList = 2;

// Tells a continued call what kind of list is open, since QueryNext passes 0 for the bundle id.
// Needs an existing cursor.
bool OfBundle(KovServer* server, int family) {
    return (KovCAT_Cursor(server, family)->state & kBundleList) != 0;
}

// The continuation entry of the banner and report families: as
// KovCAT_QueryNext, but the cursor keeps knowing whether it lists a bundle.
template <typename Next>
int ItemNext(KovServer* server, const char* function, int family, Next next) {
    // Traces around `next`, which is the ordinary query function with both ids 0; that function
    // sees the continue bit and ignores the ids.
    KovDBP_TraceEnter(function);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, family);
    // Adds the bit with OR. An assignment would wipe kBundleList, and the rest of a bundle's list
    // would be delivered without its sequence. A missing cursor is passed over here and left to
    // the guard in the query.
    if (cursor) cursor->state |= kContinue;
    KovDBP_TraceInfo(function,
                     "Fetches the next rowset of data from the result set (current cnt = %d)",
                     cursor ? cursor->rows : 0);
    return KovDBP_TraceReturn(function, next());
}

// Reads one text column's first value of `sql` into `text`.
int ReadName(KovServer* server, const char* function, const std::string& sql,
             std::span<const KovDBParam> params, char* text) {
    // Each step runs only while the ones before it returned 0, so the first failure is what
    // reaches Close, and Close runs in every case.
    KovDBStmt st(server, kKovRDUnit, function);
    // 60 characters and a terminator, the same 61 that the copy below is given. The caller's
    // buffer must hold as many.
    char value[61] = {};
    ZelSQLLEN indicator = 0;
    int rc = st.Alloc();
    if (rc == 0) rc = st.BindParams(params);
    if (rc == 0) rc = st.ExecDirect(sql, {.mode = kKovDBModePlain});
    // Bound before the fetch, which is what fills `value` and `indicator`.
    if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_CHAR, value, sizeof value, &indicator);
    if (rc == 0) rc = st.Fetch();
    rc = st.Close(rc);
    // The caller's text is touched only after a fetch and a close that both succeeded.
    if (rc == 0) KovDBP_CopyText(text, 61, value, indicator);
    return rc;
}

}  // namespace

// --- Banners ---------------------------------------------------------------------

int KovDBP_BannerAddUpdate(KovServer* server, const KovRDBanner* banner, int add) {
    static constexpr const char* kFn = "KovDBP_BannerAddUpdate";
    // The trace runs before the guard has looked at the pointer, so it has to cope with a null
    // banner itself.
    KovDBP_TraceEntry(kFn,
                      add ? "Add new banner definition [%d, %s] by user=%s"
                          : "Update banner definition [%d, %s] by user=%s",
                      banner ? banner->ban_id : 0, banner ? banner->name : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, banner != nullptr, [&] {
        // The banner goes in without a BannerRow around it, which works because its offset there
        // is 0. Its `sequence` is not among the table's columns and is not stored.
        return add ? KovRDP_Insert(server, kFn, kBanners, banner)
                   : KovRDP_Update(server, kFn, kBanners, banner);
    });
}

int KovDB_BannerAdd(KovServer* server, const KovRDBanner* banner) {
    return KovDBP_BannerAddUpdate(server, banner, 1);
}

int KovDB_BannerUpdate(KovServer* server, const KovRDBanner* banner) {
    return KovDBP_BannerAddUpdate(server, banner, 0);
}

int KovDB_BannerDelete(KovServer* server, KovBanId ban_id) {
    static constexpr const char* kFn = "KovDB_BannerDelete";
    KovDBP_TraceEntry(kFn, "Delete a banner (ban_id=%d) by user=%s", ban_id,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // The delete is issued for the banner table alone. Rows that map this banner into a bundle
        // are not named here.
        return KovRDP_DeleteById(server, kFn, kKovTblRdBandt, "ban_id", ban_id);
    });
}

// Delivers one row per call. Without the continue bit it opens a new query: ban_id and bun_id
// narrow it, and 0 in both lists the whole table. With the bit it reads on and ignores both ids.
int KovDB_BannerQuery(KovServer* server, KovBanId ban_id, KovBundId bun_id, KovRDBanner* banner) {
    static constexpr const char* kFn = "KovDB_BannerQuery";
    KovDBP_TraceEntry(kFn, "Querying banner (ban_id=%d, bun_id=%d)", ban_id, bun_id);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovRDCursorBanner);
    return KovCAT_Guarded(server, kFn, banner && cursor, [&] {
        const bool open = (cursor->state & kContinue) == 0;
        // A continued call gets bun_id 0, so the answer has to come from the cursor and not from
        // the argument.
        const bool of_bundle = open ? bun_id != 0 : OfBundle(server, kKovRDCursorBanner);
        std::string sql;
        if (open)
            sql = ItemQuery(server, kBannerColumns, kKovTblRdBandt, kKovTblRdBbm, "ban_id", ban_id,
                            bun_id);
        // Zeroed, so that seq is 0 when the list is not a bundle's. Reading aside also leaves the
        // caller's record unchanged when the fetch fails.
        BannerRow row{};
        std::uint32_t previous = 0;
        const int rc =
            ItemFetch(server, kFn, kKovRDCursorBanner, open, std::move(sql), kBannerColumns,
                      sizeof(BannerRow), &row, &row.seq, of_bundle, &previous);
        if (rc != 0) return rc;
        // Clears the continue bit, so a direct call after this one opens a new query, and keeps
        // the bundle bit for a following QueryNext.
        cursor->state = of_bundle ? kBundleList : 0;
        *banner = row.banner;
        // Set after the record is copied, as the copy overwrites the whole banner, this field
        // included.
        banner->sequence = Sequence(of_bundle, row.seq, previous);
        return 0;
    });
}

int KovDB_BannerQueryNext(KovServer* server, KovRDBanner* banner) {
    // The zeros are placeholders: which rows follow was settled when the query was opened.
    return ItemNext(server, "KovDB_BannerQueryNext", kKovRDCursorBanner,
                    [&] { return KovDB_BannerQuery(server, 0, 0, banner); });
}

// --- Report SQL texts ---------------------------------------------------------------

int KovDBP_SQLTblAddUpdate(KovServer* server, KovReptId rep_id, const char* text, int add) {
    static constexpr const char* kFn = "KovDBP_SQLTblAddUpdate";
    KovDBP_TraceEntry(
        kFn,
        add ? "Add report SQL (rep_id=%d) by user=%s" : "Update report SQL (rep_id=%d) by user=%s",
        rep_id, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const char* table = KovCAT_Table(server, kKovTblRdSql);
        // The id is a number and is written into the statement, while the SQL text is bound as a
        // parameter. Its quotes therefore need no escaping, and its length does not count towards
        // the statement.
        const std::string id = std::to_string(rep_id);
        // The insert names no columns, so the values must keep the table's order: report id, then
        // text.
        if (add)
            return KovRDP_Write(server, kFn,
                                std::string("INSERT INTO ") + table + " VALUES (" + id + ", ?)",
                                {KovDBParam::LongText(text)}, {.default_rc = 5});
        // The update alone carries a no_data setting, because its WHERE can match no row, which an
        // insert's cannot.
        return KovRDP_Write(
            server, kFn, std::string("UPDATE ") + table + " SET sqlstr = ? WHERE rep_id = " + id,
            {KovDBParam::LongText(text)}, {.default_rc = 5, .no_data = kKovCatNoData11});
    });
}

int KovDB_SQLTblAdd(KovServer* server, KovReptId rep_id, const char* text) {
    return KovDBP_SQLTblAddUpdate(server, rep_id, text, 1);
}

// --- Reports ----------------------------------------------------------------------

int KovDBP_ReportAddUpdate(KovServer* server, const KovRDReport* report, int add) {
    static constexpr const char* kFn = "KovDBP_ReportAddUpdate";
    KovDBP_TraceEntry(kFn,
                      add ? "Add new report definition [%d, %s] by user=%s"
                          : "Update report definition [%d, %s] by user=%s",
                      report ? report->rep_id : 0, report ? report->name : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, report != nullptr, [&] {
        // Zeroed first, so nameq is empty for the other query types. It also gives nameq its
        // terminator: strncpy copies at most 60 characters and writes none after a name of 60 or
        // more, but the 61st byte is already 0.
        ReportRow row{};
        row.rep_id = report->rep_id;
        // Copies the full fixed array and not just the string. The record's arrays must be at
        // least as large as the row's, here and in the copies below.
        std::memcpy(row.name, report->name, sizeof row.name);
        std::memcpy(row.description, report->description, sizeof row.description);
        row.qtype = report->qtype;
        // Only a named query keeps its name in the row; the first 60
        // characters of it (the parameter's size cuts the rest).
        if (report->qtype == 'N') std::strncpy(row.nameq, report->sqlstr, sizeof row.nameq - 1);
        row.fid = report->fid;
        row.agid = report->agid;
        row.nomatch = report->nomatch;
        std::memcpy(row.created_by, report->created_by, sizeof row.created_by);
        row.create_date = report->create_date;
        std::memcpy(row.updated_by, report->updated_by, sizeof row.updated_by);
        row.update_date = report->update_date;
        // kReports covers the first twelve columns, so the row's unused seq is not written.
        return add ? KovRDP_Insert(server, kFn, kReports, &row)
                   : KovRDP_Update(server, kFn, kReports, &row);
    });
}

int KovDB_ReportAdd(KovServer* server, const KovRDReport* report) {
    // Writes the report row alone. The text of an 'S' or 'L' report is not stored by this call;
    // KovDB_SQLTblAdd adds it, whereas KovDB_ReportUpdate takes care of the text itself.
    return KovDBP_ReportAddUpdate(server, report, 1);
}

int KovDB_ReportUpdate(KovServer* server, const KovRDReport* report) {
    static constexpr const char* kFn = "KovDB_ReportUpdate";
    KovDBP_TraceEntry(kFn, "Update report (rep_id=%d, qtype=%c) by user=%s",
                      report ? report->rep_id : 0, report && report->qtype ? report->qtype : ' ',
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, report != nullptr, [&] {
        // The report row goes first, and a failure there returns before the SQL table is touched.
        // An update for a report that cannot be written therefore leaves no changed text behind.
        int rc = KovDBP_ReportAddUpdate(server, report, 0);
        if (rc != 0) return rc;
        // An 'S' report's text is only ever updated here, so its SQL row has to exist already.
        // Types other than 'S' and 'L' leave the SQL table as it is, even if a row for the report
        // is still there.
        if (report->qtype == 'S') {
            // An empty text leaves the SQL row as it is.
            if (report->sqlstr[0] != '\0')
                rc = KovDBP_SQLTblAddUpdate(server, report->rep_id, report->sqlstr, 0);
        } else if (report->qtype == 'L') {
            // An 'L' report may not have an SQL row yet, so the count picks the statement: 0 rows
            // gives add = 1 and an insert, 1 row gives add = 0 and an update. Unlike for 'S', an
            // empty text is written too.
            const std::int16_t rows = KovRDP_Count(server, kFn, kKovTblRdSql,
                                                   "rep_id = " + std::to_string(report->rep_id));
            rc = KovDBP_SQLTblAddUpdate(server, report->rep_id, report->sqlstr, rows > 0 ? 0 : 1);
        }
        return rc;
    });
}

int KovDB_ReportDelete(KovServer* server, KovReptId rep_id) {
    static constexpr const char* kFn = "KovDB_ReportDelete";
    KovDBP_TraceEntry(kFn, "Delete a report (rep_id=%d) by user=%s", rep_id,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // Names the report table alone; the report's SQL row and its mappings to bundles are not
        // part of this delete.
        return KovRDP_DeleteById(server, kFn, kKovTblRdRepdt, "rep_id", rep_id);
    });
}

// Works as the banner query does, one row per call with the same use of the two ids and the
// continue bit, but completes each row with up to three further reads: folder name, group name and
// SQL text.
int KovDB_ReportQuery(KovServer* server, KovReptId rep_id, KovBundId bun_id, KovRDReport* report) {
    static constexpr const char* kFn = "KovDB_ReportQuery";
    KovDBP_TraceEntry(kFn, "Querying report (rep_id=%d, bun_id=%d)", rep_id, bun_id);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovRDCursorReport);
    return KovCAT_Guarded(server, kFn, report && cursor, [&] {
        const bool open = (cursor->state & kContinue) == 0;
        // The argument counts only at the open; later rows ask the cursor which kind of list it
        // is.
        const bool of_bundle = open ? bun_id != 0 : OfBundle(server, kKovRDCursorReport);
        std::string sql;
        if (open)
            sql = ItemQuery(server, kReportColumns, kKovTblRdRepdt, kKovTblRdBrm, "rep_id", rep_id,
                            bun_id);
        // A fresh zeroed row for each call, so nothing from the previous report can remain in a
        // field that is not bound.
        ReportRow row{};
        std::uint32_t previous = 0;
        int rc = ItemFetch(server, kFn, kKovRDCursorReport, open, std::move(sql), kReportColumns,
                           sizeof(ReportRow), &row, &row.seq, of_bundle, &previous);
        if (rc != 0) return rc;
        // Done before the name lookups, whose results do not affect how the list goes on.
        cursor->state = of_bundle ? kBundleList : 0;

        // Copied one by one because the row and the record are laid out differently. A new report
        // column needs a line here, one in KovDBP_ReportAddUpdate and an entry in kReportColumns.
        report->rep_id = row.rep_id;
        std::memcpy(report->name, row.name, sizeof report->name);
        std::memcpy(report->description, row.description, sizeof report->description);
        report->qtype = row.qtype;
        report->nomatch = row.nomatch;
        report->sequence = Sequence(of_bundle, row.seq, previous);
        report->fid = row.fid;
        report->agid = row.agid;
        std::memcpy(report->created_by, row.created_by, sizeof report->created_by);
        report->create_date = row.create_date;
        std::memcpy(report->updated_by, row.updated_by, sizeof report->updated_by);
        report->update_date = row.update_date;
        // The query text: the named query's name, or the SQL row's text.
        report->sqlstr[0] = '\0';
        // All 61 bytes of the name are copied, so its terminator comes along.
        if (row.qtype == 'N') std::memcpy(report->sqlstr, row.nameq, sizeof row.nameq);
        // A name that cannot be read is left empty; the row is still delivered.
        report->folder[0] = '\0';
        report->applgroup[0] = '\0';
        // This read and the two after it each run on a statement of their own, so the report
        // cursor keeps its place in the list. Their return codes are dropped on purpose of
        // delivery: the row counts as read either way.
        KovDBP_GetFolderNameFromID(server, row.fid, report->folder);
        KovDBP_GetAGNameFromID(server, row.agid, report->applgroup);
        // sqlstr was emptied above and the reader leaves it alone if there is no text, so a report
        // without an SQL row arrives with an empty string.
        if (row.qtype == 'S' || row.qtype == 'L')
            KovDBP_GetSQLStrByReportID(server, row.rep_id, report->sqlstr);
        return 0;
    });
}

int KovDB_ReportQueryNext(KovServer* server, KovRDReport* report) {
    return ItemNext(server, "KovDB_ReportQueryNext", kKovRDCursorReport,
                    [&] { return KovDB_ReportQuery(server, 0, 0, report); });
}

// --- Bundles -------------------------------------------------------------------------

int KovDBP_BundleAddUpdate(KovServer* server, const KovRDBundle* bundle, int add) {
    static constexpr const char* kFn = "KovDBP_BundleAddUpdate";
    KovDBP_TraceEntry(kFn,
                      add ? "Add new bundle definition [%d, %s] by user=%s"
                          : "Update bundle definition [%d, %s] by user=%s",
                      bundle ? bundle->bun_id : 0, bundle ? bundle->name : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, bundle != nullptr, [&] {
        // Stores the bundle's own columns. The banner and report arrays and their counts are not
        // in kBundles and are ignored; contents are written through the bundle reference and
        // mapping functions below.
        return add ? KovRDP_Insert(server, kFn, kBundles, bundle)
                   : KovRDP_Update(server, kFn, kBundles, bundle);
    });
}

int KovDB_BundleAdd(KovServer* server, const KovRDBundle* bundle) {
    return KovDBP_BundleAddUpdate(server, bundle, 1);
}

int KovDB_BundleUpdate(KovServer* server, const KovRDBundle* bundle) {
    return KovDBP_BundleAddUpdate(server, bundle, 0);
}

int KovDB_BundleDelete(KovServer* server, KovBundId bun_id) {
    static constexpr const char* kFn = "KovDB_BundleDelete";
    KovDBP_TraceEntry(kFn, "Delete a bundle (bun_id=%d) by user=%s", bun_id,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // Issued for the bundle table alone. The contents rows are removed by
        // KovDB_BundleRefDelete, which a caller has to call separately.
        return KovRDP_DeleteById(server, kFn, kKovTblRdBundt, "bun_id", bun_id);
    });
}

// Delivers one bundle with its contents. The contents are read through the banner and report
// cursors of the same server, so a banner or report list that the caller has open there does not
// survive this call. The bundle cursor is a different family and keeps its place.
int KovDB_BundleQuery(KovServer* server, KovBundId bun_id, KovDistId dis_id, KovRDBundle* bundle) {
    static constexpr const char* kFn = "KovDB_BundleQuery";
    KovDBP_TraceEntry(kFn, "Querying bundle (bun_id=%d, dis_id=%d)", bun_id, dis_id);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovRDCursorBundle);
    return KovCAT_Guarded(server, kFn, bundle && cursor, [&] {
        KovCatQuery q{kKovRDUnit, kFn, kKovRDCursorBundle};
        // Compared with exactly 1, not tested as a bit: bundles have no second state to keep, so
        // any other value opens a new query.
        q.open = cursor->state != 1;
        // The record is built here and handed over at the very end. When the query fails or ends,
        // the caller's bundle is unchanged.
        KovRDBundle row{};
        q.record = &row;
        if (q.open) {
            if (dis_id != 0) {
                // The bundle that the distribution names.
                q.sql = "SELECT " + KovRDP_SelectList(kBundleColumns, "b.") + " FROM " +
                        KovCAT_Table(server, kKovTblRdBundt) + " b, " +
                        KovCAT_Table(server, kKovTblRdDisdt) +
                        " d WHERE b.bun_id = d.bun_id AND d.dis_id = " + std::to_string(dis_id);
                // With both ids given, both must hold: the bundle is found only if it is the one
                // the distribution names.
                if (bun_id != 0) q.sql += " AND b.bun_id = " + std::to_string(bun_id);
            } else {
                q.sql = "SELECT " + KovRDP_SelectList(kBundleColumns, "") + " FROM " +
                        KovCAT_Table(server, kKovTblRdBundt);
                if (bun_id != 0) q.sql += " WHERE bun_id = " + std::to_string(bun_id);
            }
            KovDBP_ReadOnly(server, &q.sql, 0, 0);
            q.columns = kBundleColumns;
            q.record_size = sizeof(KovRDBundle);
        }
        // Fetches the bundle row itself; the contents below need the bun_id that it delivers,
        // because the argument may be 0.
        const int rc = KovCAT_Query(server, &q);
        if (rc != 0) return rc;

        // The bundle's contents. Each array comes from malloc (its owner
        // frees it with the record); a failed count reads as 0.
        row.num_banners = 0;
        // The counts and pointers are no table columns, so the query does not set them. They are
        // given their empty values before each part is tried, and a part that fails keeps them.
        row.num_reports = 0;
        row.banners = nullptr;
        row.reports = nullptr;
        if (row.bun_id != 0) {
            // Counts with the same join that lists the banners, so the array gets one element for
            // each row of the list.
            const std::int16_t banners = KovDBP_GetRowCount(
                server, "SELECT COUNT(*)" + BundleItems(server, kKovTblRdBandt, kKovTblRdBbm,
                                                        "ban_id", row.bun_id));
            // A count of 0 allocates nothing, so an empty part is a null pointer with a count of
            // 0.
            if (banners > 0) {
                // Zeroed memory: if the list turns out shorter than the count, the elements after
                // the last row read are empty records and not leftover bytes.
                auto* array = static_cast<KovRDBanner*>(
                    std::calloc(static_cast<std::size_t>(banners), sizeof(KovRDBanner)));
                if (array) {
                    row.banners = array;
                    // Holds the number of elements allocated. With a count of 3 it is 3, even if
                    // the list then ends after 2 rows and the third element stays zero.
                    row.num_banners = static_cast<std::uint16_t>(banners);
                    KovDBP_GetBannersForBundle2(server, row.bun_id, row.num_banners, array);
                } else {
                    // The bundle is still delivered, with a null array and a count of 0, and the
                    // reports are still tried.
                    PostNoMemory(server, __LINE__);
                }
            }
            // The same steps for the reports, independent of how the banners went. The banner fill
            // has closed its cursor by now.
            const std::int16_t reports = KovDBP_GetRowCount(
                server, "SELECT COUNT(*)" + BundleItems(server, kKovTblRdRepdt, kKovTblRdBrm,
                                                        "rep_id", row.bun_id));
            if (reports > 0) {
                auto* array = static_cast<KovRDReport*>(
                    std::calloc(static_cast<std::size_t>(reports), sizeof(KovRDReport)));
                if (array) {
                    row.reports = array;
                    row.num_reports = static_cast<std::uint16_t>(reports);
                    KovDBP_GetReportsForBundle2(server, row.bun_id, row.num_reports, array);
                } else {
                    PostNoMemory(server, __LINE__);
                }
            }
        }
        *bundle = row;
        return 0;
    });
}

int KovDB_BundleQueryNext(KovServer* server, KovRDBundle* bundle) {
    // The shared continuation is enough here, as there is no bundle bit in the state that it would
    // have to preserve.
    return KovCAT_QueryNext(server, "KovDB_BundleQueryNext", kKovRDCursorBundle,
                            [&] { return KovDB_BundleQuery(server, 0, 0, bundle); });
}

// --- Bundle contents ----------------------------------------------------------------

namespace {

// Insert (mapid, values) into `table`, or set `set` of the row of mapid.
int WriteMapRow(KovServer* server, const char* function, int table, std::int32_t mapid,
                const std::string& values, const std::string& set, int add) {
    // `values` serves the insert and `set` the update; the caller supplies both and `add` decides
    // which one is used. The values are numbers already turned into text, so nothing is bound.
    return KovCAT_Guarded(server, function, true, [&] {
        // The insert gives no column names, so the table must have mapid first, followed by the
        // columns in the order of `values`.
        const char* name = KovCAT_Table(server, table);
        if (add)
            return KovRDP_Write(server, function,
                                std::string("INSERT INTO ") + name + " VALUES (" +
                                    std::to_string(mapid) + ", " + values + ")",
                                {}, {.default_rc = 5});
        // Finds its row by mapid, the one column that an update cannot change.
        return KovRDP_Write(server, function,
                            std::string("UPDATE ") + name + " SET " + set +
                                " WHERE mapid = " + std::to_string(mapid),
                            {}, {.default_rc = 5, .no_data = kKovCatNoData11});
    });
}

}  // namespace

int KovDBP_BundleRefAddUpdate(KovServer* server, std::int32_t mapid, KovBundId bun_id,
                              std::int32_t seq, int add) {
    static constexpr const char* kFn = "KovDBP_BundleRefAddUpdate";
    // The contents row says in which bundle and at which place; what stands there is said by the
    // banner or report mapping with the same mapid. An item shows up in a bundle's list once both
    // rows exist.
    KovDBP_TraceEntry(kFn, "%s bundle content (mapid=%d, bun_id=%d, seq=%d) by user=%s",
                      add ? "Add" : "Update", mapid, bun_id, seq, KovDBP_TraceUser(server));
    const std::string b = std::to_string(bun_id);
    const std::string s = std::to_string(seq);
    // For mapid 12, bundle 7 and seq 3 the insert's values are 12, 7, 3, and the update reads SET
    // bun_id = 7, seq = 3 WHERE mapid = 12.
    return WriteMapRow(server, kFn, kKovTblRdBrf, mapid, b + ", " + s,
                       "bun_id = " + b + ", seq = " + s, add);
}

int KovDB_BundleRefAdd(KovServer* server, std::int32_t mapid, KovBundId bun_id, std::int32_t seq) {
    return KovDBP_BundleRefAddUpdate(server, mapid, bun_id, seq, 1);
}

int KovDBP_BannerMappingAddUpdate(KovServer* server, std::int32_t mapid, KovBanId ban_id, int add) {
    static constexpr const char* kFn = "KovDBP_BannerMappingAddUpdate";
    KovDBP_TraceEntry(kFn, "%s banner mapping (mapid=%d, ban_id=%d) by user=%s",
                      add ? "Add" : "Update", mapid, ban_id, KovDBP_TraceUser(server));
    const std::string b = std::to_string(ban_id);
    // The mapid must be the one used for the contents row, since the lists join on it. A single
    // value needs no comma: the insert's values are mapid, ban_id.
    return WriteMapRow(server, kFn, kKovTblRdBbm, mapid, b, "ban_id = " + b, add);
}

int KovDB_BannerMappingAdd(KovServer* server, std::int32_t mapid, KovBanId ban_id) {
    return KovDBP_BannerMappingAddUpdate(server, mapid, ban_id, 1);
}

int KovDBP_ReportMappingAddUpdate(KovServer* server, std::int32_t mapid, KovReptId rep_id,
                                  int add) {
    static constexpr const char* kFn = "KovDBP_ReportMappingAddUpdate";
    KovDBP_TraceEntry(kFn, "%s report mapping (mapid=%d, rep_id=%d) by user=%s",
                      add ? "Add" : "Update", mapid, rep_id, KovDBP_TraceUser(server));
    const std::string r = std::to_string(rep_id);
    // Same form as a banner mapping but in the report table, so a report's mapping is found only
    // by the report lists.
    return WriteMapRow(server, kFn, kKovTblRdBrm, mapid, r, "rep_id = " + r, add);
}

int KovDB_ReportMappingAdd(KovServer* server, std::int32_t mapid, KovReptId rep_id) {
    return KovDBP_ReportMappingAddUpdate(server, mapid, rep_id, 1);
}

int KovDB_BundleRefDelete(KovServer* server, KovBundId bun_id) {
    static constexpr const char* kFn = "KovDB_BundleRefDelete";
    KovDBP_TraceEntry(kFn, "Delete bundle contents (bun_id=%d) by user=%s", bun_id,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // Deletes by bundle and not by mapid, so it takes out all contents rows of the bundle at
        // once. The mapping rows are not named; without a contents row they no longer join to the
        // bundle.
        return KovRDP_DeleteById(server, kFn, kKovTblRdBrf, "bun_id", bun_id);
    });
}

// --- Readers ------------------------------------------------------------------------

std::int16_t KovDBP_GetRowCount(KovServer* server, const std::string& sql) {
    static constexpr const char* kFn = "KovDBP_GetRowCount";
    // Returns a count and no code, so it cannot pass a failure on: 0 means no rows or a read that
    // did not work, and callers treat both as nothing to read.
    if (!KovDBP_Context(server)) return 0;
    KovDBStmt st(server, kKovRDUnit, kFn);
    // 16 bits wide to match the ZEL_SQL_C_SHORT it is bound as; the type and the binding have to
    // change together.
    std::int16_t count = 0;
    ZelSQLLEN indicator = 0;
    int rc = st.Alloc();
    if (rc == 0) rc = st.ExecDirect(sql, {.mode = kKovDBModePlain});
    if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_SHORT, &count, sizeof count, &indicator);
    if (rc == 0) rc = st.Fetch(kKovDBClassify);
    // Close comes first in the condition, so the statement is ended whatever happened before, and
    // the count is used only if that result is 0 and the value is not NULL.
    return st.Close(rc) == 0 && indicator != ZEL_SQL_NULL_DATA ? count : 0;
}

int KovDBP_GetSQLStrByReportID(KovServer* server, KovReptId rep_id, char* text) {
    static constexpr const char* kFn = "KovDBP_GetSQLStrByReportID";
    KovDBP_TraceEntry(kFn, "Querying report SQL (rep_id=%d)", rep_id);
    return KovCAT_Guarded(server, kFn, text != nullptr, [&] {
        // The size of the record's own text field. The copy may use all of it, so the caller's
        // buffer must be at least this large.
        constexpr std::size_t kSize = sizeof(KovRDReport::sqlstr);
        // Read aside: a missing or NULL text leaves the caller's alone.
        auto value = std::make_unique_for_overwrite<char[]>(kSize);
        ZelSQLLEN indicator = 0;
        KovDBStmt st(server, kKovRDUnit, kFn);
        int rc = st.Alloc();
        // The id is bound, so that every report's read is one statement text.
        if (rc == 0) rc = st.BindParam(KovDBParam::Int(&rep_id));
        if (rc == 0)
            rc = st.ExecDirect(std::string("SELECT sqlstr FROM ") +
                                   KovCAT_Table(server, kKovTblRdSql) + " WHERE rep_id = ?",
                               {.mode = kKovDBModePlain});
        if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_CHAR, value.get(), kSize, &indicator);
        if (rc == 0) rc = st.Fetch();
        rc = st.Close(rc);
        // A NULL text returns 0 like a text that was read, so a caller who has to tell the two
        // apart must set its buffer beforehand, as KovDB_ReportQuery does.
        if (rc == 0 && indicator != ZEL_SQL_NULL_DATA)
            KovDBP_CopyText(text, kSize, value.get(), indicator);
        return rc;
    });
}

int KovDBP_GetNameFromTableUsingQueryStr(KovServer* server, int function, const std::string& sql,
                                         char* text, std::span<const KovDBParam> params) {
    static constexpr const char* kFn = "KovDBP_GetNameFromTableUsingQueryStr";
    KovDBP_TraceEntry(kFn, "Reading a name for function %d", function);
    // Checked ahead of the guard because the next line already writes to the buffer.
    if (!text) return KovDBP_TraceReturn(kFn, 9);
    // Emptied before the read, so that each failure leaves an empty name and not the one from an
    // earlier call.
    text[0] = '\0';
    return KovCAT_Guarded(server, kFn, true, [&] {
        const int rc = ReadName(server, kFn, sql, params, text);
        // Narrows the result: 0, 11 for no row and 9 pass through, and each other code becomes 6.
        // A 5 from the read, for example, comes back as 6.
        return rc == 0 || rc == 11 || rc == 9 ? rc : 6;
    });
}

int KovDBP_GetAGNameFromID(KovServer* server, KovAgid agid, char* text) {
    if (!text) return 9;
    // The id is bound: one statement text for every group, which the
    // driver prepares once.
    const std::string sql =
        std::string("SELECT name FROM ") + KovCAT_Table(server, kKovTblAg) + " WHERE agid = ?";
    // Points to the function's own copy of the id, which stays in place until the read has
    // returned.
    const KovDBParam id[] = {KovDBParam::Int(&agid)};
    const int rc = KovDBP_GetNameFromTableUsingQueryStr(server, 1, sql, text, id);
    if (rc != 0) text[0] = '\0';
    return rc;
}

int KovDBP_GetFolderNameFromID(KovServer* server, KovFid fid, char* text) {
    if (!text) return 9;
    const std::string sql =
        std::string("SELECT name FROM ") + KovCAT_Table(server, kKovTblFol) + " WHERE fid = ?";
    const KovDBParam id[] = {KovDBParam::Int(&fid)};
    // The 2 marks the folder lookup in the trace, as 1 marks the group lookup; it has no effect on
    // the query.
    const int rc = KovDBP_GetNameFromTableUsingQueryStr(server, 2, sql, text, id);
    if (rc != 0) text[0] = '\0';
    return rc;
}

namespace {

// Fills the array from a bundle's banner or report query, in `seq` order,
// until the query ends or the array is full; a query still open then is
// ended, so that its statement is freed.
template <typename Record, typename Query, typename Next>
int FillForBundle(KovServer* server, const char* function, int family, std::uint16_t count,
                  Record* array, Query query, Next next) {
    // Nothing to fill is a success, and no query is opened, so the cursor is not touched.
    if (count == 0) return 0;
    if (!array) {
        PostNoMemory(server, __LINE__);
        return 9;
    }
    // The first element comes from the query, which opens the list; the others come from `next`,
    // which continues it.
    int rc = query(&array[0]);
    std::uint16_t filled = rc == 0 ? 1 : 0;
    // With count 3 and two rows, the third read returns 11, the loop ends with filled = 2, and 11
    // is returned. With three rows the loop stops at filled = 3 with rc 0 and never reads the end
    // of the list.
    while (rc == 0 && filled < count) {
        rc = next(&array[filled]);
        if (rc == 0) ++filled;
    }
    // That second case leaves the query open, so it is closed here. Left open, it would keep its
    // statement and its row buffer until the family is used again.
    if (KovDBQueryCursor* cursor = KovCAT_Cursor(server, family);
        cursor && (cursor->stmt.is_open() || cursor->row.made()))
        cursor->Close(0);
    KovDBP_TraceInfo(function, "Filled %d of %d elements", filled, count);
    return rc;
}

}  // namespace

int KovDBP_GetBannersForBundle2(KovServer* server, KovBundId bun_id, std::uint16_t count,
                                KovRDBanner* array) {
    static constexpr const char* kFn = "KovDBP_GetBannersForBundle2";
    KovDBP_TraceEntry(kFn, "Banners of bundle %d (count=%d)", bun_id, count);
    // bun_id must not be 0: the query would then list the whole banner table. `count` must not
    // exceed the elements of `array`, as it is the sole limit on the fill.
    return KovDBP_TraceReturn(
        kFn, FillForBundle(
                 server, kFn, kKovRDCursorBanner, count, array,
                 [&](KovRDBanner* b) { return KovDB_BannerQuery(server, 0, bun_id, b); },
                 [&](KovRDBanner* b) { return KovDB_BannerQueryNext(server, b); }));
}

int KovDBP_GetReportsForBundle2(KovServer* server, KovBundId bun_id, std::uint16_t count,
                                KovRDReport* array) {
    static constexpr const char* kFn = "KovDBP_GetReportsForBundle2";
    KovDBP_TraceEntry(kFn, "Reports of bundle %d (count=%d)", bun_id, count);
    // The same rules as for the banners. Each element also gets its folder and group names and its
    // SQL text, because the fill goes through the full report query.
    return KovDBP_TraceReturn(
        kFn, FillForBundle(
                 server, kFn, kKovRDCursorReport, count, array,
                 [&](KovRDReport* r) { return KovDB_ReportQuery(server, 0, bun_id, r); },
                 [&](KovRDReport* r) { return KovDB_ReportQueryNext(server, r); }));
}
