// Applications in "ZELAPP" and the per-holder logical views in
// "ZELAPPUSR": writes, deletes, the printer clean-up, the application
// query with its optional pairing of each application with one holder's
// view, and the view reads (see zelapp.h).
//
// The joined application query reads, for each application, the holder's
// own view row (when there is one) followed by the id-0 row, ordered by
// application and id descending; the view text itself is read afterwards
// by a statement of its own, so a query left open is never disturbed.

#include "catalog/zelapp.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdr.h"

namespace {

constexpr const char* kUnit = "zelapp";

// Application and view rows: a duplicate is "exists", failures warnings.
constexpr int kWriteDefault = 5;

// Stands in for a null alias, the one optional text bound through KovDBParam::Text. A null alias
// is stored as the empty text, and CopyText turns an empty text back into null on reading, so the
// round trip keeps "no alias".
const char* Text(const char* text) {
    return text ? text : "";
}

}  // namespace

// A null `aid` gives 6 without asking the database for an id.
int KovDB_GetNextAid(KovServer* server, KovAid* aid) {
    static constexpr const char* kFn = "KovDB_GetNextAid";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, aid ? KovDBP_GetNextId(server, aid) : 6);
}

// The shared body of KovDB_ApplAdd (`add` 1) and KovDB_ApplUpdate (`add` 0). Both statements bind
// the same list of changeable columns, so a new column has to be placed once there, and then in
// the SET list and the insert count.
int KovDBP_ApplAddUpdate(KovServer* server, int add, KovAgid agid, const KovAppl* appl) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDBP_ApplAddUpdate";
    // The trace is written before the guard has judged the arguments, which is why `appl` is
    // tested for null again here.
    KovDBP_TraceEntry(kFn,
                      add ? "Adding new application (aid=%d, name='%s', agid=%d) by user=%s"
                          : "Updating an application (aid=%d, name='%s', agid=%d) by user=%s",
                      appl ? appl->aid : 0, appl ? appl->name : "", agid, KovDBP_TraceUser(server));
    // The body dereferences `appl` without a test of its own; the condition handed to the guard is
    // what covers a null record.
    return KovCAT_Guarded(server, kFn, appl != nullptr, [&] {
        const char* table = KovCAT_Table(server, kKovTblApp);
        // The size and the expiry date are unsigned in the record, but the integer binding takes a
        // pointer to a signed 32-bit value. The bits stay the same: a size of 3000000000 is bound
        // as -1294967296, and ToAppl casts it back to 3000000000.
        const auto* size = reinterpret_cast<const std::int32_t*>(&appl->comp_obj_size);
        const auto* expiry = reinterpret_cast<const std::int32_t*>(&appl->db_exp_date);
        // The columns an update rewrites, in the order of its SET list.
        const std::vector<KovDBParam> changeable = {KovDBParam::Byte(&appl->doc_comp_type),
                                                    KovDBParam::Byte(&appl->res_comp_type),
                                                    KovDBParam::Byte(&appl->idx_type),
                                                    KovDBParam::Int(size),
                                                    KovDBParam::Int(&appl->pid),
                                                    KovDBParam::Text(Text(appl->alias.str), 254),
                                                    KovDBParam::LongText(appl->fixed_view),
                                                    KovDBParam::LongText(appl->indexer),
                                                    KovDBParam::LongText(appl->preprocessor),
                                                    KovDBParam::Text(appl->upd_userid, 128),
                                                    KovDBParam::Date(&appl->upd_date),
                                                    KovDBParam::Int(expiry)};
        KovCatWrite write{kUnit, kFn, {}, {}, 0, kWriteDefault, kKovCatNoDataCheck, 1};
        // Name and description lead both the insert's values and the update's SET list, so they
        // are bound before the two paths part.
        write.params = {KovDBParam::Text(appl->name, 60), KovDBParam::Text(appl->description, 120)};
        if (add) {
            // No column names are passed, so the values must follow the table's column order, the
            // one kFullRead lists: name, description, agid, aid, doc_type, then the 12 changeable
            // ones. That makes 2 + 3 + 12 = 17, the count given here.
            write.sql = KovDBP_InsertSql(table, 17);
            write.params.push_back(KovDBParam::Int(&agid));
            write.params.push_back(KovDBParam::Int(&appl->aid));
            write.params.push_back(KovDBParam::Byte(&appl->doc_type));
            write.params.insert(write.params.end(), changeable.begin(), changeable.end());
        } else {
            // The document type is never rewritten.
            write.sql = std::string("UPDATE ") + table +
                        " SET name = ?, description = ?, doc_comp_type = ?, res_comp_type = ?, "
                        "idx_type = ?, comp_obj_size = ?, pid = ?, alias = ?, fixed_view = ?, "
                        "indexer = ?, preprocessor = ?, upd_userid = ?, upd_date = ?, "
                        "db_exp_date = ? WHERE agid = ? AND aid = ?";
            // The update binds 16 values: name, description and the 12 changeable columns for SET,
            // then agid and aid for WHERE. The keys must come last because their markers do.
            write.params.insert(write.params.end(), changeable.begin(), changeable.end());
            write.params.push_back(KovDBParam::Int(&agid));
            write.params.push_back(KovDBParam::Int(&appl->aid));
        }
        return KovCAT_Write(server, write);
    });
}

int KovDB_ApplAdd(KovServer* server, KovAgid agid, const KovAppl* appl) {
    static constexpr const char* kFn = "KovDB_ApplAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplAddUpdate(server, 1, agid, appl));
}

int KovDB_ApplUpdate(KovServer* server, KovAgid agid, const KovAppl* appl) {
    static constexpr const char* kFn = "KovDB_ApplUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplAddUpdate(server, 0, agid, appl));
}

// Deletes one application, or all of a group's when `aid` is 0. A key of 0 counts as not given,
// and the trace shows it as 999.
int KovDB_ApplDelete(KovServer* server, KovAgid agid, KovAid aid) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDB_ApplDelete";
    KovDBP_TraceEntry(kFn, "Deleting an application (aid=%d, agid=%d) by user=%s",
                      aid != 0 ? aid : 999, agid != 0 ? agid : 999, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const KovCatKey keys[] = {{"agid", &agid}, {"aid", &aid}};
        // A group without applications is an ordinary "not found".
        const bool group_only = agid != 0 && aid == 0;
        return KovCAT_DeleteByKeys(
            server, kUnit, kFn, kKovTblApp, keys,
            {.direct = 1, .no_data = group_only ? kKovCatNoData11 : kKovCatNoDataCheck});
    });
}

// Sets the printer to 0 in every application that uses it, in all groups, since the condition
// names only the printer. The applications themselves stay. As a printer may well be used by none,
// no matching row is an ordinary 11.
int KovDB_ApplDeletePrinter(KovServer* server, std::int32_t pid) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDB_ApplDeletePrinter";
    KovDBP_TraceEntry(kFn, "Deleting printer from application (pid=%d) by user=%s", pid,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        return KovCAT_Write(server, {kUnit,
                                     kFn,
                                     std::string("UPDATE ") + KovCAT_Table(server, kKovTblApp) +
                                         " SET pid = 0 WHERE pid = ?",
                                     {KovDBParam::Int(&pid)},
                                     1,
                                     6,
                                     kKovCatNoData11});
    });
}

// --- Views ------------------------------------------------------------------------------

int KovDBP_ApplIdAddUpdate(KovServer* server, int add, KovAgid agid, KovAid aid, KovId id,
                           const KovIdAppl* view) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDBP_ApplIdAddUpdate";
    KovDBP_TraceEntry(kFn,
                      add ? "Adding new usr logical view (agid=%d, aid=%d, id=%d) by user=%s"
                          : "Updating a usr logical view (agid=%d, aid=%d, id=%d) by user=%s",
                      agid, aid, id, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const char* table = KovCAT_Table(server, kKovTblAppUsr);
        // A null `view` is accepted, unlike a null record in KovDBP_ApplAddUpdate: the guard's
        // condition is simply true, and the row is then written with a null text pointer.
        const KovDBParam text = KovDBParam::LongText(view ? view->user_view : nullptr);
        KovCatWrite write{kUnit, kFn, {}, {}, 0, kWriteDefault, kKovCatNoDataCheck, 1};
        if (add) {
            write.sql = KovDBP_InsertSql(table, 4);
            // The insert binds in column order, keys first and text last. The update below needs
            // the text first, because SET stands before WHERE in its statement.
            write.params = {KovDBParam::Int(&agid), KovDBParam::Int(&aid), KovDBParam::Int(&id),
                            text};
        } else {
            write.sql = std::string("UPDATE ") + table +
                        " SET user_view = ? WHERE agid = ? AND aid = ? AND id = ?";
            // The order follows the markers of the statement above: one for SET, then three for
            // WHERE.
            write.params = {text, KovDBParam::Int(&agid), KovDBParam::Int(&aid),
                            KovDBParam::Int(&id)};
        }
        return KovCAT_Write(server, write);
    });
}

int KovDB_ApplIdAdd(KovServer* server, KovAgid agid, KovAid aid, KovId id, const KovIdAppl* view) {
    static constexpr const char* kFn = "KovDB_ApplIdAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplIdAddUpdate(server, 1, agid, aid, id, view));
}

int KovDB_ApplIdUpdate(KovServer* server, KovAgid agid, KovAid aid, KovId id,
                       const KovIdAppl* view) {
    static constexpr const char* kFn = "KovDB_ApplIdUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplIdAddUpdate(server, 0, agid, aid, id, view));
}

// Deletes view rows by whichever of the three keys are not 0: one holder's view of one
// application, or a whole group's or holder's views.
int KovDB_ApplIdDelete(KovServer* server, KovAgid agid, KovAid aid, KovId id) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDB_ApplIdDelete";
    KovDBP_TraceEntry(kFn, "Deleting usr logical view (agid=%d, aid=%d, id=%d) by user=%s", agid,
                      aid, id, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const KovCatKey keys[] = {{"agid", &agid}, {"aid", &aid}, {"id", &id}};
        // The clean-ups of a group and of a holder find nothing in the
        // normal course; that must not roll back the caller's work.
        const bool quiet = (agid != 0 && aid == 0 && id == 0) || (agid == 0 && aid == 0 && id != 0);
        return KovCAT_DeleteByKeys(
            server, kUnit, kFn, kKovTblAppUsr, keys,
            {.direct = 1, .no_data = quiet ? kKovCatNoData11 : kKovCatNoDataCheck});
    });
}

namespace {

// A view row as read.
struct ViewRow {
    std::int32_t id;
    char user_view[kKovDBLongTextMax + 1];
};
// The order must be that of the select list in KovDBP_ApplIdQuery, "id, user_view".
constexpr KovDBColumn kViewColumns[] = {
    {"id", kKovDBInt, 0, offsetof(ViewRow, id)},
    {"user_view", kKovDBLongText, kKovDBLongTextMax, offsetof(ViewRow, user_view)},
};

// A copy of a stored text for the record: none for an empty one. False when
// memory ran out.
bool CopyText(const char* text, char** out) {
    *out = nullptr;
    // An empty text counts as success with a null pointer, so a caller must test the return value
    // and not `*out` to notice a lack of memory.
    if (text[0] == '\0') return true;
    *out = strdup(text);
    return *out != nullptr;
}

// The record of a view row: its id, and its text only for a holder's row.
int ToView(const ViewRow& row, KovIdAppl* view) {
    view->id = row.id;
    view->user_view = nullptr;
    // The id-0 row carries no text into the record, even if its column holds some. A caller who
    // gets id 0 with a null text knows that the holder has no view of its own.
    if (row.id == 0) return 0;
    return CopyText(row.user_view, &view->user_view) ? 0 : kKovCSNoMemory;
}

// The applying or exact row of one holder, in a statement of its own. The
// first fetch finding no row is classified as the database layer's
// "not found".
int ViewGetInfo(KovServer* server, const char* fn, std::string sql,
                const std::vector<KovDBParam>& params, KovIdAppl* view) {
    // Kept on the heap because the row holds a whole long-text buffer, which is a lot for a stack
    // frame.
    auto read = std::make_unique<ViewRow>();
    KovDBStmt st(server, kUnit, fn);
    KovDBRow row;
    int rc = st.Alloc();
    if (rc == 0) rc = st.BindParams(params);
    if (rc == 0) rc = st.ExecDirect(std::move(sql));
    if (rc == 0 && row.Make(kViewColumns, sizeof(ViewRow)) != 0) rc = KovCAT_OutOfMemory(fn);
    if (rc == 0) rc = row.Bind(&st);
    if (rc == 0) rc = st.Fetch(kKovDBClassify);
    if (rc == 0) {
        row.CopyTo(read.get());
        // The id-0 row comes first; a holder's own row after it wins.
        if (read->id == 0) {
            rc = st.Fetch();
            if (rc == 0) row.CopyTo(read.get());
            // No second row means the holder has no view of its own, so the id-0 row already
            // copied stands and the 11 is dropped.
            if (rc == 11) rc = 0;
        }
    }
    if (rc == 0) rc = ToView(*read, view);
    // Reached on success and on failure alike, so the statement is closed on every path.
    return st.Close(rc);
}

}  // namespace

// Serves two kinds of read. With `get_info` it delivers the one row for `id` by ViewGetInfo;
// without it, it opens or continues the cursor over all view rows of the application, and then
// `id` and `exact` play no part in the selection.
int KovDBP_ApplIdQuery(KovServer* server, KovAgid agid, KovAid aid, KovId id, int get_info,
                       int exact, KovIdAppl* view) {
    static constexpr const char* kFn = "KovDBP_ApplIdQuery";
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorApplId);
    // State 1 marks a query in progress, whose next row is wanted. A `get_info` read counts as an
    // opening whatever the state, since it does not touch the cursor.
    const bool open = get_info || !cursor || cursor->state != 1;
    if (open)
        KovDBP_TraceEntry(kFn, "Querying user logical view (agid=%d, aid=%d, id=%d)", agid, aid,
                          id);
    else
        KovDBP_TraceEnter(kFn);
    return KovCAT_Guarded(server, kFn, view && cursor, [&] {
        // Cleared before any database work, so a failed call leaves no old pointer in the record
        // for the caller to free by mistake.
        view->id = 0;
        view->user_view = nullptr;
        std::string sql = "SELECT id, user_view FROM " +
                          std::string(KovCAT_Table(server, kKovTblAppUsr)) +
                          " WHERE agid = ? AND aid = ?";
        std::vector<KovDBParam> params = {KovDBParam::Int(&agid), KovDBParam::Int(&aid)};
        // The condition and the row limit are chosen together. Id 0 selects the public row (limit
        // 1), an exact id 42 selects only row 42 (limit 1), and an inexact 42 selects rows 0 and
        // 42 (limit 2). Raising one without the other would cut off the holder's row.
        if (get_info) {
            int limit = 1;
            if (id == 0) {
                sql += " AND id = 0";
            } else if (exact) {
                sql += " AND id = ?";
            } else {
                sql += " AND id IN (0, ?)";
                limit = 2;
            }
            // Id 0 is written into the statement as a constant, so that form has no third marker
            // and nothing more to bind.
            if (id != 0) params.push_back(KovDBParam::Int(&id));
            KovDBP_ReadOnly(server, &sql, limit, limit);
            return ViewGetInfo(server, kFn, std::move(sql), params, view);
        }
        auto read = std::make_unique<ViewRow>();
        KovCatQuery q{kUnit, kFn, kKovCatCursorApplId};
        q.open = open;
        q.record = read.get();
        if (open) {
            KovDBP_ReadOnly(server, &sql, 0, 0);
            q.sql = std::move(sql);
            q.params = std::move(params);
            q.columns = kViewColumns;
            q.record_size = sizeof(ViewRow);
        }
        int rc = KovCAT_Query(server, &q);
        // The row was fetched but its text could not be copied. The cursor is closed so that the
        // next call starts afresh and does not silently skip this row.
        if (rc == 0 && (rc = ToView(*read, view)) != 0) cursor->Close(rc);
        return rc;
    });
}

int KovDB_ApplIdQuery(KovServer* server, KovAgid agid, KovAid aid, KovIdAppl* view) {
    static constexpr const char* kFn = "KovDB_ApplIdQuery";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplIdQuery(server, agid, aid, 0, 0, 0, view));
}

// The zeros are placeholders: on an open cursor the keys are not used again, as the statement was
// bound when it was opened.
int KovDB_ApplIdQueryNext(KovServer* server, KovIdAppl* view) {
    return KovCAT_QueryNext(server, "KovDB_ApplIdQueryNext", kKovCatCursorApplId,
                            [&] { return KovDBP_ApplIdQuery(server, 0, 0, 0, 0, 0, view); });
}

// Passes `exact` 0, so a holder without a view of its own gets the id-0 row instead of "not
// found".
int KovDB_ApplIdGetInfo(KovServer* server, KovAgid agid, KovAid aid, KovId id, KovIdAppl* view) {
    static constexpr const char* kFn = "KovDB_ApplIdGetInfo";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplIdQuery(server, agid, aid, id, 1, 0, view));
}

// --- Application query --------------------------------------------------------------------

namespace {

// An application row as read: every ZELAPP column, then the joined id.
struct ApplRow {
    char name[61];
    char description[121];
    std::int32_t agid;
    std::int32_t aid;
    char doc_type;
    char doc_comp_type;
    char res_comp_type;
    char idx_type;
    std::int32_t comp_obj_size;
    std::int32_t pid;
    char alias[255];
    char fixed_view[kKovDBLongTextMax + 1];
    char indexer[kKovDBLongTextMax + 1];
    char preprocessor[kKovDBLongTextMax + 1];
    char upd_userid[129];
    std::int64_t upd_date;
    std::int32_t db_exp_date;
    std::int32_t view_id;
};
#define ROW(f) offsetof(ApplRow, f)
constexpr KovDBColumn kName{"name", kKovDBText, 60, ROW(name)};
constexpr KovDBColumn kDescription{"description", kKovDBText, 120, ROW(description)};
constexpr KovDBColumn kAid{"aid", kKovDBInt, 0, ROW(aid)};
constexpr KovDBColumn kUpdUser{"upd_userid", kKovDBText, 128, ROW(upd_userid)};
constexpr KovDBColumn kUpdDate{"upd_date", kKovDBDate, 0, ROW(upd_date)};
// The short form.
constexpr KovDBColumn kShortRead[] = {kName, kDescription, kAid, kUpdUser, kUpdDate};
// The full form, the table's order, and the joined id after it.
constexpr KovDBColumn kFullRead[] = {
    kName,
    kDescription,
    {"agid", kKovDBInt, 0, ROW(agid)},
    kAid,
    {"doc_type", kKovDBByte, 1, ROW(doc_type)},
    {"doc_comp_type", kKovDBByte, 1, ROW(doc_comp_type)},
    {"res_comp_type", kKovDBByte, 1, ROW(res_comp_type)},
    {"idx_type", kKovDBByte, 1, ROW(idx_type)},
    {"comp_obj_size", kKovDBInt, 0, ROW(comp_obj_size)},
    {"pid", kKovDBInt, 0, ROW(pid)},
    {"alias", kKovDBText, 254, ROW(alias)},
    {"fixed_view", kKovDBLongText, kKovDBLongTextMax, ROW(fixed_view)},
    {"indexer", kKovDBLongText, kKovDBLongTextMax, ROW(indexer)},
    {"preprocessor", kKovDBLongText, kKovDBLongTextMax, ROW(preprocessor)},
    kUpdUser,
    kUpdDate,
    {"db_exp_date", kKovDBInt, 0, ROW(db_exp_date)},
    {"id", kKovDBInt, 0, ROW(view_id)},
};
#undef ROW
// The number of ZELAPP columns, which is also the insert count in KovDBP_ApplAddUpdate. The
// assertion below catches a change to the column list that forgets this number.
constexpr std::size_t kFullColumns = 17;
static_assert(std::size(kFullRead) == kFullColumns + 1);
// Positions in kFullRead counted from 0: name 0, description 1, agid 2, aid 3, and the joined id
// after the 17 table columns. KovDB_ApplQuery uses them to look at the paired row without copying
// it.
constexpr int kAidColumn = 3;
constexpr int kViewIdColumn = 17;

// The cursor's options: the full form, and the join with the views.
constexpr std::uint32_t kFull = 0x1;
constexpr std::uint32_t kJoined = 0x2;

// The record of a row read (the record cleared before). 0, or 9 with no
// text left in the record.
int ToAppl(const ApplRow& r, std::uint32_t options, KovAppl* appl) {
    // The lengths copied are those of the record's fields, so the arrays in ApplRow must be at
    // least as long.
    std::memcpy(appl->name, r.name, sizeof appl->name);
    std::memcpy(appl->description, r.description, sizeof appl->description);
    appl->aid = r.aid;
    std::memcpy(appl->upd_userid, r.upd_userid, sizeof appl->upd_userid);
    appl->upd_date = r.upd_date;
    // In the short form the remaining fields of the row were not read and may hold values of an
    // earlier query; the record keeps its cleared values there.
    if (!(options & kFull)) return 0;
    appl->doc_type = r.doc_type;
    appl->doc_comp_type = r.doc_comp_type;
    appl->res_comp_type = r.res_comp_type;
    appl->idx_type = r.idx_type;
    appl->comp_obj_size = static_cast<std::uint32_t>(r.comp_obj_size);
    appl->pid = r.pid;
    appl->db_exp_date = static_cast<std::uint32_t>(r.db_exp_date);
    // The copies stop at the first that fails. The pointers not reached are still null from the
    // clearing, so the record can be freed as a whole below.
    if (CopyText(r.alias, &appl->alias.str) && CopyText(r.fixed_view, &appl->fixed_view) &&
        CopyText(r.indexer, &appl->indexer) && CopyText(r.preprocessor, &appl->preprocessor))
        return 0;
    ZelXDR_Free(ZelXDR_KovAppl, appl);
    return kKovCSNoMemory;
}

}  // namespace

// Opens the query, or delivers the next application when the cursor is already open. A plain read
// uses one row per application; the joined read uses up two when the holder has its own view, then
// fetches that view's text separately.
int KovDB_ApplQuery(KovServer* server, KovAgid agid, const char* name, KovId id, int full,
                    int unused, std::uint16_t count, const KovAid* aids, int* aid_filter,
                    KovAppl* appl) {
    static constexpr const char* kFn = "KovDB_ApplQuery";
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorAppl);
    const bool open = !cursor || cursor->state != 1;
    if (open)
        KovDBP_TraceEntry(kFn,
                          "Querying application (agid=%d, app=%s, id=%d, xtra_info=%d, "
                          "xtra_id_info=%d)",
                          agid, name ? name : "", id, full, 1);
    else
        KovDBP_TraceEnter(kFn);
    (void)unused;
    // The list of ids is needed only when the query is opened with a count; a continuing call
    // passes none.
    const bool ok = appl && cursor && (!open || count == 0 || aids);
    return KovCAT_Guarded(server, kFn, ok, [&] {
        *appl = KovAppl{};
        // The row is about 100 KB: taken from the heap and given back on
        // every call it made the allocator return memory to the system each
        // time, so each thread keeps one. The query overwrites it whole.
        thread_local const std::unique_ptr<ApplRow> t_row = std::make_unique<ApplRow>();
        ApplRow* read = t_row.get();
        KovCatQuery q{kUnit, kFn, kKovCatCursorAppl};
        q.open = open;
        q.record = read;
        if (open) {
            // Id 0 needs no join: there is no holder whose view could replace the public one. The
            // short form never joins.
            const bool joined = full && id != 0;
            std::string app = KovCAT_Table(server, kKovTblApp);
            std::string usr = KovCAT_Table(server, kKovTblAppUsr);
            if (count != 0 && aid_filter) *aid_filter = 1;
            // Its text depends only on the names, the engine and the shape
            // of the read, and every request's binding reads its
            // applications alike.
            thread_local KovCatKeptText t_text;
            // One digit from 0 to 7. A full joined read without a name gives '3'; with two ids the
            // key ends in "32". The count belongs in the key because it sets the number of markers
            // in the text.
            const char shape =
                static_cast<char>('0' + ((full ? 0x1 : 0) | (joined ? 0x2 : 0) | (name ? 0x4 : 0)));
            const std::string key = app + '\n' + usr + '\n' + shape + std::to_string(count);
            q.sql = KovCAT_KeptText(server, &t_text, key, [&] {
                std::string sql;
                if (!full) {
                    sql = "SELECT name, description, aid, upd_userid, upd_date FROM " + app +
                          " WHERE agid = ?";
                    if (name) sql += " AND name = ?";
                } else {
                    // The star delivers the table's own column order, so kFullRead must list the
                    // columns in exactly that order. The joined id is selected after it and
                    // becomes the eighteenth column.
                    sql = "SELECT " + app + ".*";
                    if (joined) sql += ", " + usr + ".id";
                    sql += " FROM " + app;
                    if (joined) sql += ", " + usr;
                    sql += " WHERE " + app + ".agid = ?";
                    if (name) sql += " AND " + app + ".name = ?";
                }
                if (count == 1) {
                    sql += " AND " + app + ".aid = ?";
                } else if (count > 1) {
                    sql += " AND " + app + ".aid IN (?";
                    for (std::uint16_t i = 1; i < count; ++i) sql += ", ?";
                    sql += ")";
                }
                // Being an inner join, this delivers only applications that have a view row for id
                // 0 or the holder. The descending order puts holder 42's row directly before the
                // id-0 row of the same application, which the pairing below depends on.
                if (joined)
                    sql += " AND " + app + ".agid = " + usr + ".agid AND " + app + ".aid = " + usr +
                           ".aid AND " + usr + ".id IN (0, ?) ORDER BY " + app + ".aid, " + usr +
                           ".id DESC";
                // A name selects one application, otherwise the count of ids does, and 0 is passed
                // when neither is given. The join doubles it: three ids joined give 6, a name
                // joined gives 2.
                int limit = name ? 1 : count;
                if (joined) limit *= 2;
                KovDBP_ReadOnly(server, &sql, limit, limit);
                return sql;
            });

            // Bound anew at every opening, because only the text is kept. The order must match the
            // markers: group, name, ids, holder. For ids 4 and 9 and holder 42 without a name:
            // agid, 4, 9, 42.
            q.params.push_back(KovDBParam::Int(&agid));
            if (name) q.params.push_back(KovDBParam::Text(name, 60));
            for (std::uint16_t i = 0; i < count; ++i) q.params.push_back(KovDBParam::Int(&aids[i]));
            if (joined) q.params.push_back(KovDBParam::Int(&id));
            if (!full) {
                q.columns = kShortRead;
            } else {
                // Leaves off the last entry, the joined id, when the statement does not select it.
                q.columns = std::span<const KovDBColumn>(kFullRead,
                                                         joined ? kFullColumns + 1 : kFullColumns);
            }
            q.record_size = sizeof(ApplRow);
            q.options = (full ? kFull : 0) | (joined ? kJoined : 0);
        }
        int rc = KovCAT_Query(server, &q);
        if (rc != 0) return rc;
        // Taken from the cursor and not from the arguments, so a continuing call is read in the
        // form the query was opened with, whatever `full` and `id` it passes.
        const std::uint32_t options = cursor->options;
        if ((rc = ToAppl(*read, options, appl)) != 0) return cursor->Close(rc);
        // The join flag must be tested first: the row buffer is kept between calls, and without
        // the join its `view_id` may be left from an earlier query. An id of 0 here means the
        // holder has no own view, and no second row follows.
        if (!(options & kJoined) || read->view_id == 0) return 0;

        // The holder's own row: its application's id-0 row must follow.
        appl->id_appl.id = read->view_id;
        // Steps over the application's id-0 row, so that the next call begins with the next
        // application. The row is inspected in the cursor's buffer only; `read` still holds the
        // holder's row.
        rc = cursor->stmt.Fetch(kKovDBClassify);
        if (rc == 0 &&
            (cursor->row.Int(kViewIdColumn) != 0 || cursor->row.Int(kAidColumn) != read->aid)) {
            KovDBP_TraceError(kFn, "Logical view rows out of pairing (aid=%d, id=%d)", read->aid,
                              read->view_id);
            rc = 8;
        }
        // The holder's view text, by a statement of its own.
        if (rc == 0) {
            KovIdAppl own{};
            // Asks for exactly this holder's row, without falling back to id 0, since the join has
            // just shown that it exists.
            rc = KovDBP_ApplIdQuery(server, read->agid, read->aid, read->view_id, 1, 1, &own);
            // A view row that has vanished since the join is a failure of this application.
            // Passing on the 11 would look to the caller like "no application found".
            if (rc == 11) rc = 6;
            // The view text now belongs to the application record and is released with it.
            if (rc == 0) appl->id_appl = own;
        }
        // The application's texts were already copied when the pairing or the view read failed, so
        // they are freed here, and the cursor is closed because its position between pairs is no
        // longer certain.
        if (rc != 0) {
            ZelXDR_Free(ZelXDR_KovAppl, appl);
            cursor->Close(rc);
        }
        return rc;
    });
}

// Passes no id list and no filter flag: both matter only at the opening, and the selection stays
// the one bound then.
int KovDB_ApplQueryNext(KovServer* server, KovAgid agid, const char* name, KovId id, int full,
                        int unused, KovAppl* appl) {
    return KovCAT_QueryNext(server, "KovDB_ApplQueryNext", kKovCatCursorAppl, [&] {
        return KovDB_ApplQuery(server, agid, name, id, full, unused, 0, nullptr, nullptr, appl);
    });
}
