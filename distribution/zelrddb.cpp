// The row access every distribution table shares (see zelrddb.h): the
// statement texts of whole records, with every value bound, the writes,
// deletes by id and counts.
//
// What a table's rows mean is left to the unit of its family.

#include "distribution/zelrddb.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Column `c` of the record as statement text: a marker, its parameter
// appended to `params`. Numbers are bound too, so that a statement's text
// is the same for every record and the driver keeps it prepared.
std::string Value(const KovDBColumn& c, const unsigned char* base,
                  std::vector<KovDBParam>* params) {
    // The parameter holds an address inside the record, not a copy of the value, so the record
    // must outlive the statement and stay unchanged until it has executed.
    params->push_back({c.type, base + c.offset, c.size, false});
    return "?";
}

}  // namespace

// Walks the columns once, adding one marker and one parameter for each, so the n-th marker always
// belongs to the n-th parameter. Three columns give "?, ?, ?".
std::string KovRDP_Values(const KovCatTable& table, const void* record,
                          std::vector<KovDBParam>* params) {
    const auto* base = static_cast<const unsigned char*>(record);
    std::string values;
    for (const KovDBColumn& c : table.columns) {
        if (!values.empty()) values += ", ";
        values += Value(c, base, params);
    }
    return values;
}

std::string KovRDP_InsertSql(KovServer* server, const KovCatTable& table, const void* record,
                             std::vector<KovDBParam>* params) {
    // The statement names no columns, so the database assigns the values by position:
    // `table.columns` must list every column in the order of the table itself.
    return std::string("INSERT INTO ") + KovCAT_Table(server, table.table) + " VALUES (" +
           KovRDP_Values(table, record, params) + ")";
}

// Relies on the key columns being the first `table.keys` entries of `table.columns`. With one key
// and columns id, a, b the text is "SET a = ?, b = ? WHERE id = ?" and the parameters are appended
// as a, b, id. At least one key is required, since the WHERE clause comes only from the key loop.
std::string KovRDP_UpdateSql(KovServer* server, const KovCatTable& table, const void* record,
                             std::vector<KovDBParam>* params) {
    const auto* base = static_cast<const unsigned char*>(record);
    const auto keys = static_cast<std::size_t>(table.keys);
    std::string sql = std::string("UPDATE ") + KovCAT_Table(server, table.table) + " SET ";
    for (std::size_t i = keys; i < table.columns.size(); ++i) {
        if (i > keys) sql += ", ";
        sql += std::string(table.columns[i].name) + " = " + Value(table.columns[i], base, params);
    }
    // The key goes last, after the columns it sets.
    for (std::size_t k = 0; k < keys; ++k)
        sql += std::string(k ? " AND " : " WHERE ") + table.columns[k].name + " = " +
               Value(table.columns[k], base, params);
    return sql;
}

// Keeps the order of `columns`, so results can be bound by position. Columns a and b with prefix
// "s." give "s.a, s.b".
std::string KovRDP_SelectList(std::span<const KovDBColumn> columns, const char* prefix) {
    std::string list;
    for (const KovDBColumn& c : columns) {
        if (!list.empty()) list += ", ";
        list += std::string(prefix) + c.name;
    }
    return list;
}

int KovRDP_Write(KovServer* server, const char* function, std::string sql,
                 std::vector<KovDBParam> params, KovCatHow how, ZelSrcLoc at) {
    return KovCAT_Write(server,
                        {kKovRDUnit, function, std::move(sql), std::move(params), how.direct,
                         how.default_rc, how.no_data, 1},
                        at);
}

int KovRDP_Insert(KovServer* server, const char* function, const KovCatTable& table,
                  const void* record, ZelSrcLoc at) {
    std::vector<KovDBParam> params;
    std::string sql = KovRDP_InsertSql(server, table, record, &params);
    // `params` points into `record`, which the caller therefore keeps until this call returns.
    return KovRDP_Write(server, function, std::move(sql), std::move(params), {.default_rc = 5}, at);
}

int KovRDP_Update(KovServer* server, const char* function, const KovCatTable& table,
                  const void* record, ZelSrcLoc at) {
    std::vector<KovDBParam> params;
    std::string sql = KovRDP_UpdateSql(server, table, record, &params);
    // Unlike the insert, an update can match no row; `no_data` turns that into 11.
    return KovRDP_Write(server, function, std::move(sql), std::move(params),
                        {.default_rc = 5, .no_data = kKovCatNoData11}, at);
}

// The id is part of the text, so the text differs from id to id and is executed directly instead
// of being prepared. `column` is pasted as it stands and must be a fixed column name.
int KovRDP_DeleteById(KovServer* server, const char* function, int table, const char* column,
                      std::int32_t id, ZelSrcLoc at) {
    return KovRDP_Write(server, function,
                        std::string("DELETE FROM ") + KovCAT_Table(server, table) + " WHERE " +
                            column + " = " + std::to_string(id),
                        {}, {.direct = 1, .no_data = kKovCatNoData11}, at);
}

// A result of 0 means either no rows or a failure; callers cannot tell the two apart.
std::int16_t KovRDP_Count(KovServer* server, const char* function, int table,
                          const std::string& where, ZelSrcLoc at) {
    if (!KovDBP_Context(server)) return 0;
    std::string sql = std::string("SELECT COUNT(*) FROM ") + KovCAT_Table(server, table);
    if (!where.empty()) sql += " WHERE " + where;
    KovDBStmt st(server, kKovRDUnit, function, at);
    std::int16_t count = 0;
    ZelSQLLEN indicator = 0;
    // Each step runs only while `rc` is 0, so the first failure skips the rest and reaches Close.
    int rc = st.Alloc();
    if (rc == 0) rc = st.ExecDirect(std::move(sql), {.mode = kKovDBModePlain});
    if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_SHORT, &count, sizeof count, &indicator);
    if (rc == 0) rc = st.Fetch(kKovDBClassify);
    // Close runs on every path from here, and its result decides: a fetched count is returned only
    // when Close gives 0.
    return st.Close(rc) == 0 ? count : 0;
}
