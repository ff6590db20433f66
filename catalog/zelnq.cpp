// Named queries: the rows of "ZELNAMEQ" (see zelnq.h). Statements, binding,
// error classification and the cursor are the shared row access of
// zelcatrow; this unit holds the table's columns, its statement texts and
// which "not found" is quiet.
//
// Writes are prepared and classified with default 6, so a duplicate name is
// a database error with its system-log message. Deletes without a name
// (every query of a folder or of an owner) report "none" quietly, since the
// request layer makes them whether or not there is anything to remove.

#include "catalog/zelnq.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"

namespace {

constexpr const char* kUnit = "zelnq";

// A fetched row: the record's fields at their offsets, then the text that
// becomes the record's heap copy.
struct NqRow {
    KovNamedQuery query;
    char buf[kKovDBLongTextMax + 1];
};
static_assert(offsetof(NqRow, query) == 0);
// The columns of "ZELNAMEQ" in table order.
constexpr KovDBColumn kNqColumns[] = {
    {"fid", kKovDBInt, 0, offsetof(KovNamedQuery, fid)},
    {"id", kKovDBInt, 0, offsetof(KovNamedQuery, id)},
    {"name", kKovDBText, 60, offsetof(KovNamedQuery, name)},
    {"buf", kKovDBLongText, kKovDBLongTextMax, offsetof(NqRow, buf)},
};
constexpr int kBufColumn = 3;

int DeliverNq(const KovDBRow& row, void* record, std::uint32_t) {
    auto* out = static_cast<KovNamedQuery*>(record);
    row.CopyTo(out, 0, kBufColumn);
    return KovCAT_HeapText(row, kBufColumn, static_cast<const NqRow*>(row.record())->buf,
                           &out->buf);
}

}  // namespace

int KovDBP_NamedQueryAddUpdate(KovServer* server, int add, const KovNamedQuery* query) {
    static constexpr const char* kFn = "KovDBP_NamedQueryAddUpdate";
    KovDBP_TraceEntry(kFn,
                      add ? "Adding new namedQuery (id=%d, fid=%d, name=%s) by user %s"
                          : "Updating a namedQuery (id=%d, fid=%d, name=%s) by user %s",
                      query ? query->id : 0, query ? query->fid : 0, query ? query->name : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, query != nullptr, [&] {
        const char* table = KovCAT_Table(server, kKovTblNameQ);
        KovCatWrite write{kUnit, kFn, {}, {}};
        const KovDBParam key[] = {KovDBParam::Int(&query->fid), KovDBParam::Int(&query->id),
                                  KovDBParam::Text(query->name, 60)};
        if (add) {
            write.sql = KovDBP_InsertSql(table, 4);
            write.params.assign(std::begin(key), std::end(key));
            write.params.push_back(KovDBParam::LongText(query->buf));
        } else {
            write.sql = std::string("UPDATE ") + table +
                        " SET buf = ? WHERE fid = ? AND id = ? AND name = ?";
            write.params = {KovDBParam::LongText(query->buf)};
            write.params.insert(write.params.end(), std::begin(key), std::end(key));
        }
        return KovCAT_Write(server, write);
    });
}

int KovDB_NamedQueryAdd(KovServer* server, const KovNamedQuery* query) {
    static constexpr const char* kFn = "KovDB_NamedQueryAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_NamedQueryAddUpdate(server, 1, query));
}

int KovDB_NamedQueryUpdate(KovServer* server, const KovNamedQuery* query) {
    static constexpr const char* kFn = "KovDB_NamedQueryUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_NamedQueryAddUpdate(server, 0, query));
}

int KovDB_NamedQueryDelete(KovServer* server, KovId id, KovFid fid, const char* name) {
    static constexpr const char* kFn = "KovDB_NamedQueryDelete";
    KovDBP_TraceEntry(kFn, "Deleting a namedQuery (id=%d, fid=%d, name=%s) by user %s", id, fid,
                      name ? name : "", KovDBP_TraceUser(server));
    // Without any key the statement would empty the table.
    const bool keyed = id != 0 || fid != 0 || name;
    return KovCAT_Guarded(server, kFn, keyed, [&] {
        KovCatWrite write{kUnit, kFn, {}, {}};
        write.sql = std::string("DELETE FROM ") + KovCAT_Table(server, kKovTblNameQ) + " WHERE";
        // The owner takes part when it is not 0 or a name is given: a public
        // query is named with owner 0.
        const char* joiner = "";
        if (id != 0 || name) {
            write.sql += " id = ?";
            write.params.push_back(KovDBParam::Int(&id));
            joiner = " AND";
        }
        if (fid != 0) {
            write.sql += std::string(joiner) + " fid = ?";
            write.params.push_back(KovDBParam::Int(&fid));
            joiner = " AND";
        }
        if (name) {
            write.sql += std::string(joiner) + " name = ?";
            write.params.push_back(KovDBParam::Text(name, 60));
        }
        write.no_data = name ? kKovCatNoDataCheck : kKovCatNoData11;
        return KovCAT_Write(server, write);
    });
}

int KovDB_NamedQueryQuery(KovServer* server, KovFid fid, const char* sec_ids,
                          KovNamedQuery* query) {
    static constexpr const char* kFn = "KovDB_NamedQueryQuery";
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorNamedQuery);
    const bool open = !cursor || cursor->state != 1;
    KovDBP_TraceEntry(kFn, "Querying a namedQuery (fid=%d, ids=%s)", open ? fid : 0,
                      open && sec_ids ? sec_ids : "");
    return KovCAT_Guarded(server, kFn, query && cursor, [&] {
        query->buf = nullptr;
        KovCatQuery q{kUnit, kFn, kKovCatCursorNamedQuery};
        q.open = open;
        q.deliver = DeliverNq;
        q.record = query;
        std::vector<std::int32_t> ids;
        if (open) {
            q.sql = std::string("SELECT * FROM ") + KovCAT_Table(server, kKovTblNameQ) +
                    " WHERE fid = ?";
            // The public queries and those of the listed ids; all without
            // a list.
            if (const int n = KovDBP_SplitIds(server, sec_ids, 0, &q.sql, 1, 0, nullptr, &ids);
                n < 0)
                return KovDBP_SplitIdsRc(n);
            q.params = {KovDBParam::Int(&fid)};
            for (const std::int32_t& listed : ids) q.params.push_back(KovDBParam::Int(&listed));
            q.columns = kNqColumns;
            q.record_size = sizeof(NqRow);
        }
        return KovCAT_Query(server, &q);
    });
}

int KovDB_NamedQueryQueryNext(KovServer* server, KovNamedQuery* query) {
    return KovCAT_QueryNext(server, "KovDB_NamedQueryQueryNext", kKovCatCursorNamedQuery,
                            [&] { return KovDB_NamedQueryQuery(server, 0, nullptr, query); });
}
