// Handle records of the driver's call table and the helpers the entry files
// share: diagnostics, the map from the core's context to its connection, and
// the database-name registry.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "db/zeldbms.h"
#include "modules/zelorvex/orvex_backend.h"
#include "modules/zelorvex/orvex_lexer.h"
#include "modules/zelorvex/orvex_pool.h"

namespace orvex {

struct Diags {
    std::vector<DbError> records;
    void Clear() { records.clear(); }
    void Add(DbError e) { records.push_back(std::move(e)); }
    void Add(const char* state, int native, std::string msg) {
        records.push_back(DbError{state, native, std::move(msg)});
    }
};

struct Env;
struct Stmt;

struct Dbc {
    uint32_t magic = 0;
    pid_t pid = 0;
    Env* env = nullptr;
    Diags diag;
    // While connected: the engine connection lent by the pool, and its
    // engine side for short.
    std::unique_ptr<PooledConnection> link;
    BeConnection* be = nullptr;
    bool autocommit = true;
    // Access mode read-only (ZEL_SQL_ATTR_ACCESS_MODE): with autocommit off,
    // a query outside a transaction reads a snapshot of its own and begins
    // none, and every statement that would write is refused.
    bool read_only = false;
    // The table owners were read since the connect (at most once, around
    // its first statement).
    bool owners_read = false;
    std::vector<Stmt*> stmts;
    int next_cursor = 1;
    std::atomic<int> cancel{0};
};

struct Env {
    uint32_t magic = 0;
    pid_t pid = 0;
    Diags diag;
    std::vector<Dbc*> dbcs;
};

struct OwnedCell {
    Cell::Kind kind = Cell::kNull;
    int64_t i = 0;
    double d = 0;
    std::string s;
    Cell View() const { return Cell{kind, i, d, s.data(), s.size()}; }
};

struct ParamBind {
    bool set = false;
    int16_t c_type = 0;
    int16_t sql_type = 0;
    uint32_t column_size = 0;
    void* value = nullptr;
    int32_t buffer_length = 0;
    int32_t* indicator = nullptr;
};

struct ColBind {
    int16_t c_type = 0;
    void* value = nullptr;
    int32_t buffer_length = 0;
    int32_t* indicator = nullptr;
};

struct Stmt {
    enum State { kIdle, kLive, kBuffered };
    uint32_t magic = 0;
    pid_t pid = 0;
    Dbc* dbc = nullptr;
    Diags diag;
    std::string cursor_name;
    int concurrency = ZEL_SQL_CONCUR_READ_ONLY;
    int query_timeout = 0;
    bool prepared = false;
    std::shared_ptr<const Translation> tr;  // shared with the connection's translations
    // The owners' generation (PooledConnection::owners_gen) the translation
    // was made under, and the text, kept while the connect has still to
    // read the owners.
    uint64_t owners_gen = 0;
    std::string text;
    // The cursor named by the statement's WHERE CURRENT OF (upper case),
    // resolved at each execute.
    std::string current_of;
    std::unique_ptr<BeStatement> be;
    std::vector<ParamBind> params;
    std::vector<ColBind> cols;
    State state = kIdle;
    bool prefetched = false;  // the live cursor already holds its next row
    std::vector<std::vector<OwnedCell>> rows;
    size_t next_row = 0;
    bool positioned = false;
    int64_t current_rowid = 0;
    int64_t row_count = -1;  // rows the last run of a change touched, else -1
};

// Looks up the connection that the core announced for its context.
Dbc* DbcOfContext(void* context);

// Stops what runs on the connection now, from any thread: sets its cancel
// word and interrupts its engine connection, if it still has one.
void CancelDbc(Dbc* dbc);

// The file of a database name: a name with a "/" is the file itself, any
// other is looked up in the registry beside the module.
std::string DatabasePath(const std::string& name);
bool RegisterDatabase(const std::string& name, const std::string& path);

// Materialises the rest of every live cursor of the connection but `keep`,
// so that a schema change or a rollback can run under them.
bool DrainCursors(Dbc* dbc, Stmt* keep, Diags* diag);

}  // namespace orvex
