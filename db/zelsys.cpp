// The database context and its connection: creating and releasing the
// context, opening the connection for the outermost unit of work and
// closing it after the last, ending transactions, cancelling a running
// statement, and the call-backs a driver module may make.
//
// One request uses a context at a time, so the reference count, cursors
// and handles are not locked. Only the cancel flag (atomic) and the
// statement in progress (under the context's mutex, which therefore lives
// exactly as long as the context) are shared with another thread, the one
// that cancels; that thread's caller keeps the context alive while it
// does. Error classification, counters and file systems are in the sibling
// files (see zelsys.h).

#include "db/zelsys.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "db/zeldbdef.h"
#include "platform/zelcfg.h"
#include "platform/zelos.h"
#include "platform/zelsettings.h"
#include "server/zelcsl.h"
#include "server/zelsrvr_catgen.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);

std::atomic<KovDBMsgObserver> g_observer{nullptr};

// Message numbers posted here.
const int kMsgDbError = KovMSGS_IndexOf(13);
const int kMsgNoOrvex = KovMSGS_IndexOf(213);
const int kMsgNoMsSql = KovMSGS_IndexOf(214);
const int kMsgNoOracle = KovMSGS_IndexOf(215);

constexpr auto Ok = KovDBStmt::Ok;

// A heap copy of a setting, or null when it is empty. Sets *oom when the
// copy cannot be made.
char* OptionalCopy(const std::string& value, bool* oom) {
    if (value.empty()) return nullptr;
    char* copy = strdup(value.c_str());
    if (!copy) *oom = true;
    return copy;
}

// The qualified table names of an owner, made once per process and shared
// by every context of that owner: they depend on the owner alone, and every
// connection's database start-up needs them. The arrays are never freed
// and never written once made. A process sees one owner per instance it
// serves; past kSharedOwners owners (a broken setup), each context makes
// names of its own again rather than keep growing the list.
constexpr std::size_t kSharedOwners = 64;
std::mutex g_names_mu;
std::map<std::string, char**>& SharedNames() {
    static auto* names = new std::map<std::string, char**>;
    return *names;
}

// A fresh array of the qualified names of `owner`, or null when memory
// runs out (nothing is kept then).
char** MakeNames(const char* owner) {
    auto** tables = static_cast<char**>(std::calloc(kKovDBTableCount, sizeof(char*)));
    if (!tables) return nullptr;
    for (int i = 0; i < kKovDBTableCount; ++i) {
        std::string name = std::string(owner) + "." + KovDBDEF_GetTable(i);
        tables[i] = strdup(name.c_str());
        if (!tables[i]) {
            for (int j = 0; j < i; ++j) std::free(tables[j]);
            std::free(tables);
            return nullptr;
        }
    }
    return tables;
}

// The names of `owner`: the shared array (*shared set), else one of the
// context's own. Null when memory runs out.
char** NamesOf(const char* owner, bool* shared) {
    *shared = false;
    std::lock_guard<std::mutex> hold(g_names_mu);
    auto& names = SharedNames();
    auto it = names.find(owner);
    if (it != names.end()) {
        *shared = true;
        return it->second;
    }
    char** tables = MakeNames(owner);
    if (!tables || names.size() >= kSharedOwners) return tables;
    try {
        names.emplace(owner, tables);
    } catch (const std::bad_alloc&) {
        return tables;  // not shared, but usable
    }
    *shared = true;
    return tables;
}

void FreeNames(KovDBContext* ctx) {
    if (ctx->tables && !ctx->tables_shared) {
        for (int i = 0; i < kKovDBTableCount; ++i) std::free(ctx->tables[i]);
        std::free(ctx->tables);
    }
    ctx->tables = nullptr;
    ctx->tables_shared = 0;
    std::free(ctx->database);
    std::free(ctx->owner);
    ctx->database = ctx->owner = nullptr;
}

void FreeOptions(KovDBContext* ctx) {
    std::free(ctx->table_share);
    std::free(ctx->partition);
    std::free(ctx->tablespace_exit);
    ctx->table_share = ctx->partition = ctx->tablespace_exit = nullptr;
}

// Releases everything the context owns, and the context.
void FreeContext(KovServer* server) {
    KovDBContext* ctx = server->conn.db;
    if (!ctx) return;
    KovDBP_FSTerm(server);
    FreeOptions(ctx);
    FreeNames(ctx);
    // Statements still open belong to a connection that is not closed here
    // (or to a parent process): they are left to it, never freed.
    for (KovDBQueryCursor& c : ctx->cursors) c.stmt.Forget();
    for (KovDBQueryCursor& c : ctx->seg_cursors) c.stmt.Forget();
    ctx->doc_cursor.stmt.Forget();
    if (ctx->doc_row && ctx->doc_row_free) ctx->doc_row_free(ctx->doc_row);
    std::free(ctx->kept_system);
    if (ctx->mutex) ZelOS_DestroyMutex(ctx->mutex);
    // An accepted module stays loaded; the context only forgets it.
    delete ctx;
    server->conn.db = nullptr;
}

// Names: database, owner, engine, the 64-bit parameter type, the qualified
// table names. 0 or 9.
int InitTableNames(KovServer* server, KovDBContext* ctx) {
    const char* db =
        server->conn.instance && *server->conn.instance ? server->conn.instance : "ARCHIVE";
    ctx->database = strdup(db);

    char section[300];
    char instance[sizeof server->instance + 1] = {};
    std::memcpy(instance, server->instance, sizeof server->instance);
    KovCFG_GetSectionName(instance, section, sizeof section);
    char owner[2049];
    KovPROF_BufferGetPrivateProfileString(section, "SRVR_INSTANCE_OWNER", "ROOT", owner,
                                          sizeof owner, server->conn.cfg);
    if (!*owner) std::strcpy(owner, "ROOT");
    ctx->owner = strdup(owner);
    if (!ctx->database || !ctx->owner) return kKovCSNoMemory;

    std::string engine;
    KovSET_CfgDbEngine(server->conn.cfg, &engine);
    if (engine == "ORVEX") {
        ctx->kind = kKovDBOrvex;
    } else if (engine == "Microsoft SQL Server") {
        ctx->kind = kKovDBMsSql;
    } else if (engine == "ORACLE") {
        ctx->kind = kKovDBOracle;
    } else {
        ctx->kind = kKovDBOtherKind;
    }
    ctx->bigint_sql_type = ctx->kind == kKovDBOracle ? ZEL_SQL_INTEGER : ZEL_SQL_BIGINT;

    bool shared = false;
    ctx->tables = NamesOf(ctx->owner, &shared);
    ctx->tables_shared = shared ? 1 : 0;
    return ctx->tables ? 0 : kKovCSNoMemory;
}

int InitOptions(KovServer* server, KovDBContext* ctx) {
    KovProfileBuffer cfg = server->conn.cfg;
    ctx->load_commit = static_cast<int>(KovSET_CfgLong(kKovSetDbDocLoadCommitCnt, cfg));
    // Not set, ORACLE commits an unload once at its end.
    std::string unload;
    const bool unload_set = KovSET_CfgText(kKovSetDbDocUnloadCommitCnt, cfg, &unload);
    ctx->unload_commit = unload_set || ctx->kind != kKovDBOracle
                             ? static_cast<int>(KovSET_CfgLong(kKovSetDbDocUnloadCommitCnt, cfg))
                             : 0;
    bool oom = false;
    ctx->table_share = OptionalCopy(KovSET_CfgString(kKovSetDbTableShare, cfg), &oom);
    ctx->partition = OptionalCopy(KovSET_CfgString(kKovSetDbPartition, cfg), &oom);
    ctx->tablespace_exit = OptionalCopy(KovSET_CfgString(kKovSetDbTablespaceUserexit, cfg), &oom);
    return oom ? kKovCSNoMemory : 0;
}

int LoadDBMS(KovServer* server, KovDBContext* ctx) {
    ctx->library = KovDBMS_LoadDBMS(ctx->kind, ctx->database, server->conn.cfg, &ctx->funcs);
    if (!ctx->library) {
        int msg = ctx->kind == kKovDBMsSql    ? kMsgNoMsSql
                  : ctx->kind == kKovDBOracle ? kMsgNoOracle
                                              : kMsgNoOrvex;
        KovDBP_Post(server, msg, kFile, __LINE__);
        return kKovCSNoTransport;
    }
    ctx->cvt = server->cvt_cache;
    ctx->msgs = KovMSGS_GetHandle();
    ctx->cfg = server->conn.cfg;
    return 0;
}

// Closes and frees the connection and environment handles after a failed
// connect step, and clears them.
void DropConnection(KovDBContext* ctx, bool connected) {
    if (ctx->hdbc) {
        if (connected) ctx->funcs.ZelSQLDisconnect(ctx->hdbc);
        ctx->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_DBC, ctx->hdbc);
    }
    if (ctx->henv) ctx->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_ENV, ctx->henv);
    ctx->hdbc = ctx->henv = ctx->dbc_copy = nullptr;
}

// The engine-specific settings of a new connection. Returns the ODBC code
// of the first failing step (0 when all went well).
ZelSQLRETURN EngineOptions(KovDBContext* ctx) {
    KovDBMSFuncs& f = ctx->funcs;
    switch (ctx->kind) {
        case kKovDBOrvex: {
            ZelSQLRETURN rc = f.ZelSQLSetConnectAttr(ctx->hdbc, ZEL_SQL_ATTR_NOSCAN,
                                                     reinterpret_cast<ZelSQLPOINTER>(1), 0);
            if (!Ok(rc)) return rc;
            ZelSQLSMALLINT len = 0;
            char version[sizeof ctx->version] = {};
            if (Ok(f.ZelSQLGetInfo(ctx->hdbc, ZEL_SQL_DBMS_VER, version, sizeof version, &len))) {
                version[sizeof version - 1] = '\0';
                std::memcpy(ctx->version, version, sizeof version);
            } else {
                std::strcpy(ctx->version, "UNKNOWN");
            }
            // Answers kept from this database are held against its file.
            char file[4096] = {};
            if (Ok(f.ZelSQLGetInfo(ctx->hdbc, ZEL_SQL_DATABASE_NAME, file, sizeof file, &len)) &&
                len < static_cast<ZelSQLSMALLINT>(sizeof file)) {
                KovSERVP_WatchDatabase(file);
            }
            return 0;
        }
        case kKovDBMsSql:
            return f.ZelSQLSetConnectAttr(ctx->hdbc, ZEL_SQL_ATTR_CURSOR_TYPE,
                                          reinterpret_cast<ZelSQLPOINTER>(2), 0);
        default:
            return 0;
    }
}

// The statement a new ORACLE connection runs. Its failure is classified at
// once (0 or the result) but ends the connection only once the connection
// options are set.
int EngineStatement(KovServer* server, KovDBContext* ctx) {
    if (ctx->kind != kKovDBOracle) return 0;
    ctx->connecting = 1;
    KovDBStmt st(server, kFile, "KovDB_Init");
    int rc = st.Alloc();
    if (rc == 0)
        rc = st.ExecDirect("ALTER SYSTEM SET STANDBY_FILE_MANAGEMENT=AUTO",
                           {.mode = kKovDBModePlain});
    rc = st.Close(rc);
    ctx->connecting = 0;
    return rc;
}

// A process that is not the context's owner takes it over: the handles it
// inherited are its parent's and are never used or freed here.
void TakeOver(KovDBContext* ctx, pid_t pid) {
    ctx->refs = 0;
    ctx->read_only = 0;
    if (ctx->owner_pid != 0) ctx->inherited = 1;
    ctx->owner_pid = pid;
    ctx->henv = ctx->hdbc = ctx->dbc_copy = nullptr;
    ctx->running = nullptr;
    ctx->counter_locked = 0;
    for (KovDBQueryCursor& c : ctx->cursors) {
        c.stmt.Forget();
        c.state = 0;
        c.rows = 0;
    }
    for (KovDBQueryCursor& c : ctx->seg_cursors) {
        c.stmt.Forget();
        c.state = 0;
        c.rows = 0;
    }
    ctx->seg_depth = 0;
    ctx->doc_cursor.stmt.Forget();
    ctx->doc_cursor.state = 0;
}

}  // namespace

// --- Message posting -----------------------------------------------------

void KovDBP_SetMsgObserver(KovDBMsgObserver observer) {
    g_observer.store(observer);
}

int KovDBP_PostFields(KovServer* server, int index, int count, const KovMsgField* fields) {
    return KovDBP_PostFieldsData(server, index, count, fields, 'D', nullptr);
}

int KovDBP_PostFieldsData(KovServer* server, int index, int count, const KovMsgField* fields,
                          char doc_kind, KovCSGetDataFunc data) {
    if (KovDBMsgObserver observer = g_observer.load()) observer(server, index, count, fields);
    return KovMsg(server, index, count, fields, nullptr, doc_kind, data);
}

// --- Context -------------------------------------------------------------

int KovDB_Startup(KovServer* server) {
    if (!server) return kKovCSFailed;
    if (server->conn.db) return 0;
    auto* ctx = new (std::nothrow) KovDBContext{};
    if (!ctx) return kKovCSNoMemory;
    server->conn.db = ctx;
    std::strcpy(ctx->version, "UNKNOWN");
    // The mutex is made with the context and lives as long as it: a cancel
    // from another thread may come at any time.
    ctx->mutex = ZelOS_CreateMutex();
    int rc = ctx->mutex ? InitTableNames(server, ctx) : 9;
    if (rc == 0) rc = InitOptions(server, ctx);
    if (rc == 0) rc = KovDBP_FSInit(server);
    if (rc == 0) rc = LoadDBMS(server, ctx);
    if (rc != 0) FreeContext(server);
    return rc;
}

int KovDB_Shutdown(KovServer* server) {
    if (server) FreeContext(server);
    return 0;
}

int KovDB_IsDatabase() {
    return 1;
}

// --- Units of work ---------------------------------------------------------

int KovDB_Init(KovServer* server) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return kKovCSFailed;
    const pid_t pid = ZelOS_GetProcessID();
    if (ctx->owner_pid != pid) TakeOver(ctx, pid);
    if (ctx->refs > 0) {
        ++ctx->refs;
        return 0;
    }
    if (ctx->connecting) return kKovCSFailed;

    KovDBMSFuncs& f = ctx->funcs;
    ZelSQLRETURN rc = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_ENV, nullptr, &ctx->henv);
    if (!Ok(rc)) {
        ctx->connecting = 1;
        std::string henv = "HENV=" + std::to_string(reinterpret_cast<std::intptr_t>(ctx->henv));
        KovDBP_Post(server, kMsgDbError, "STARTUP", henv.c_str(), static_cast<int>(rc), kFile,
                    __LINE__);
        ctx->connecting = 0;
        ctx->henv = nullptr;
        return kKovCSFailed;
    }

    bool connected = false;
    // Classifies a failed step; a result other than 0 ends the connect.
    auto failed = [&](ZelSQLRETURN code, int line) {
        ctx->connecting = 1;
        int r = KovDBP_ErrorCheck(server, ctx->hdbc ? nullptr : ctx->henv, ctx->hdbc, nullptr, code,
                                  6, kKovDBModePlain, line, kFile);
        ctx->connecting = 0;
        if (r != 0) DropConnection(ctx, connected);
        return r;
    };

    rc = f.ZelSQLSetEnvAttr(ctx->henv, ZEL_SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<ZelSQLPOINTER>(3), 0);
    if (!Ok(rc))
        if (int r = failed(rc, __LINE__)) return r;
    rc = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_DBC, ctx->henv, &ctx->hdbc);
    if (!Ok(rc)) {
        ctx->hdbc = nullptr;
        if (int r = failed(rc, __LINE__)) return r;
    }
    ctx->dbc_copy = ctx->hdbc;

    std::string db = ctx->database;
    if (ctx->kind == kKovDBMsSql) {
        rc = f.ZelSQLConnect(ctx->hdbc, reinterpret_cast<ZelSQLCHAR*>(db.data()), ZEL_SQL_NTS,
                             reinterpret_cast<ZelSQLCHAR*>(ctx->owner), ZEL_SQL_NTS, nullptr, 0);
    } else if (ctx->kind == kKovDBOracle) {
        // Read at each connect and never kept.
        std::string user = KovSET_CfgString(kKovSetOracleUserid, ctx->cfg);
        std::string password = KovSET_CfgString(kKovSetOraclePasswd, ctx->cfg);
        rc = f.ZelSQLConnect(ctx->hdbc, reinterpret_cast<ZelSQLCHAR*>(db.data()), ZEL_SQL_NTS,
                             reinterpret_cast<ZelSQLCHAR*>(user.data()), ZEL_SQL_NTS,
                             reinterpret_cast<ZelSQLCHAR*>(password.data()), ZEL_SQL_NTS);
        std::fill(password.begin(), password.end(), '\0');
    } else {
        rc = f.ZelSQLConnect(ctx->hdbc, reinterpret_cast<ZelSQLCHAR*>(db.data()), ZEL_SQL_NTS,
                             nullptr, 0, nullptr, 0);
    }
    if (Ok(rc)) {
        connected = true;
    } else if (int r = failed(rc, __LINE__)) {
        return r;
    }

    rc = f.ZelSQLSetConnectAttr(ctx->hdbc, ZEL_SQL_ATTR_AUTOCOMMIT, nullptr, 0);
    if (!Ok(rc))
        if (int r = failed(rc, __LINE__)) return r;
    rc = EngineOptions(ctx);
    if (!Ok(rc))
        if (int r = failed(rc, __LINE__)) return r;
    const int late = EngineStatement(server, ctx);
    int options = f.KovDBMS_ConnectionOptions(ctx, ctx->hdbc);
    if (options != 0)
        if (int r = failed(static_cast<ZelSQLRETURN>(options), __LINE__)) return r;

    if (late != 0) {
        // The engine statement of a new ORACLE connection failed: the
        // connection is given up once its options are done.
        DropConnection(ctx, true);
        return late;
    }
    ctx->refs = 1;
    return 0;
}

int KovDB_Term(KovServer* server, int rc) {
    KovDBContext* ctx = KovDBP_Context(server);
    int result = KovDB_Commit(server, rc, kFile, __LINE__);
    if (!ctx || ctx->refs <= 0) return result;
    if (ctx->owner_pid != ZelOS_GetProcessID()) return result;  // a parent's connection is not ours
    --ctx->refs;
    if (ctx->refs == 0) {
        ctx->owner_pid = 0;
        KovDBP_TermCleanHandle(server);
        KovDBMSFuncs& f = ctx->funcs;
        ZelSQLRETURN r = f.ZelSQLDisconnect(ctx->hdbc);
        if (!Ok(r)) {
            KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, 6, kKovDBModePlain, __LINE__,
                              kFile);
        } else if (r = f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_DBC, ctx->hdbc); !Ok(r)) {
            KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, 6, kKovDBModePlain, __LINE__,
                              kFile);
        } else if (r = f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_ENV, ctx->henv); !Ok(r)) {
            KovDBP_ErrorCheck(server, ctx->henv, nullptr, nullptr, r, 6, kKovDBModePlain, __LINE__,
                              kFile);
        }
        ctx->hdbc = ctx->henv = ctx->dbc_copy = nullptr;
    } else if (ctx->refs == 1 && (server->conn.flags1 & kKovCF1DbHeld) && !ctx->inherited) {
        // A held connection keeps no catalogue query open between requests.
        KovDBP_TermCleanHandle(server);
    }
    return result;
}

int KovDB_InitRead(KovServer* server) {
    const int rc = KovDB_Init(server);
    if (rc != 0) return rc;
    KovDBContext* ctx = KovDBP_Context(server);
    if (ctx->read_only++ == 0) {
        // An engine that does not know the mode accepts it and runs the
        // unit as an ordinary one, which is as sound.
        (void)ctx->funcs.ZelSQLSetConnectAttr(
            ctx->hdbc, ZEL_SQL_ATTR_ACCESS_MODE,
            reinterpret_cast<ZelSQLPOINTER>(static_cast<std::intptr_t>(ZEL_SQL_MODE_READ_ONLY)), 0);
    }
    return 0;
}

int KovDB_TermRead(KovServer* server, int rc) {
    KovDBContext* ctx = KovDBP_Context(server);
    // The mode goes before the unit ends: the end may close the connection.
    if (ctx && ctx->read_only > 0 && ctx->owner_pid == ZelOS_GetProcessID() &&
        --ctx->read_only == 0) {
        (void)ctx->funcs.ZelSQLSetConnectAttr(
            ctx->hdbc, ZEL_SQL_ATTR_ACCESS_MODE,
            reinterpret_cast<ZelSQLPOINTER>(static_cast<std::intptr_t>(ZEL_SQL_MODE_READ_WRITE)),
            0);
    }
    return KovDB_Term(server, rc);
}

int KovDB_Commit(KovServer* server, int rc, const char* file, int line) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return rc;
    int result = 0;
    if (ctx->henv && ctx->owner_pid == ZelOS_GetProcessID()) {
        ZelSQLRETURN r = ctx->funcs.ZelSQLEndTran(ZEL_SQL_HANDLE_ENV, ctx->henv,
                                                  rc == 0 ? ZEL_SQL_COMMIT : ZEL_SQL_ROLLBACK);
        if (!Ok(r)) {
            result = line < 0 ? 6
                              : KovDBP_ErrorCheck(server, ctx->henv, nullptr, nullptr, r, 6,
                                                  kKovDBModePlain, line, file ? file : kFile);
        }
    }
    if (ctx->catalog_changed) {
        ctx->catalog_changed = 0;
        KovSERVP_CatalogChanged();
    }
    // The transaction is over, and with it the row locks of the counters:
    // the counter lock goes too.
    if (ctx->counter_locked) {
        ctx->counter_locked = 0;
        KovCSL_Lock(0, 0, 0, 0);
    }
    return rc != 0 ? rc : result;
}

void KovDBP_CatalogChanged(KovServer* server) {
    if (KovDBContext* ctx = KovDBP_Context(server)) ctx->catalog_changed = 1;
    KovSERVP_CatalogChanged();
}

// --- Cancel ------------------------------------------------------------------

void KovDB_Cancel(KovServer* server, int flag) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return;
    if (!flag) {
        ctx->cancel.store(0);
        return;
    }
    ctx->cancel.store(1);
    // Only the statement in progress is looked at, under the mutex: the
    // unit-of-work count is the running request's own, and without a unit
    // open no statement is in progress.
    if (!ctx->mutex) return;
    ZelOS_WaitForMutex(ctx->mutex);
    if (ctx->running) ctx->funcs.ZelSQLCancel(ctx->running);
    ZelOS_ReleaseMutex(ctx->mutex);
}

int KovDBP_BeginStatement(KovServer* server, ZelSQLHSTMT stmt) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return 0;
    ZelOS_WaitForMutex(ctx->mutex);
    ctx->running = stmt;
    bool cancelled = ctx->cancel.load() != 0;
    if (cancelled) ctx->running = nullptr;
    ZelOS_ReleaseMutex(ctx->mutex);
    return cancelled ? 1 : 0;
}

void KovDBP_EndStatement(KovServer* server) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return;
    ZelOS_WaitForMutex(ctx->mutex);
    ctx->running = nullptr;
    ZelOS_ReleaseMutex(ctx->mutex);
}

// --- Cursors -----------------------------------------------------------------

int KovDBP_TermHstmts(KovServer* server, KovDBQueryCursor* cursor) {
    int result = 0;
    if (cursor->stmt.is_open()) {
        result = cursor->stmt.Close(0);
        result = KovDB_Commit(server, result, kFile, __LINE__);
    }
    cursor->state = 0;
    cursor->rows = 0;
    cursor->row.Clear();
    return result;
}

int KovDBP_TermCleanHandle(KovServer* server) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return 0;
    int first = 0;
    for (KovDBQueryCursor& c : ctx->cursors) {
        int r = KovDBP_TermHstmts(server, &c);
        if (first == 0) first = r;
    }
    for (KovDBQueryCursor& c : ctx->seg_cursors) {
        int r = KovDBP_TermHstmts(server, &c);
        if (first == 0) first = r;
    }
    ctx->seg_depth = 0;
    if (ctx->doc_row) {
        if (ctx->doc_row_free) ctx->doc_row_free(ctx->doc_row);
        ctx->doc_row = nullptr;
    }
    ctx->doc_group = nullptr;
    int r = KovDBP_TermHstmts(server, &ctx->doc_cursor);
    if (first == 0) first = r;
    return first;
}

// --- Driver services -------------------------------------------------------

int KovDB_GetCodePage(KovServer* server, std::int32_t* code_page) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || ctx->funcs.KovDBMS_GetCodePage(ctx, code_page) != 0) {
        *code_page = 0;
        return kKovCSFailed;
    }
    return 0;
}

int KovDB_GetDBMSVersion(KovServer* server, char* buffer) {
    KovDBContext* ctx = KovDBP_Context(server);
    std::strcpy(buffer, "UNKNOWN");
    if (!ctx || !ctx->hdbc) return 0;
    char version[33] = {};
    ZelSQLSMALLINT len = 0;
    if (Ok(ctx->funcs.ZelSQLGetInfo(ctx->hdbc, ZEL_SQL_DBMS_VER, version, sizeof version, &len))) {
        version[sizeof version - 1] = '\0';
        std::memcpy(buffer, version, sizeof version);
    }
    return 0;
}

int KovDBP_Runstats(KovServer* server, void*, const char* table) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return kKovCSFailed;
    int r = ctx->funcs.KovDBMS_Statistics(ctx, table, nullptr);
    if (r == 0) return KovDB_Commit(server, 0, kFile, __LINE__);
    KovDB_Commit(server, kKovCSFailed, kFile, __LINE__);
    std::string what = std::string("RUNSTATS ON TABLE ") + ctx->owner + "." + (table ? table : "");
    KovDBP_Post(server, kMsgDbError, what.c_str(), "Not Defined", r, kFile, __LINE__);
    return kKovCSFailed;
}

// --- Call-backs ----------------------------------------------------------

extern "C" int ZelDBP_IsCancelled(void* server) {
    KovDBContext* ctx = KovDBP_Context(static_cast<KovServer*>(server));
    return ctx ? ctx->cancel.load() : 0;
}

extern "C" const char* ZelDBP_GetTable(void* server, int index) {
    KovDBContext* ctx = KovDBP_Context(static_cast<KovServer*>(server));
    if (!ctx || !ctx->tables || index < 0 || index >= kKovDBTableCount) return nullptr;
    return ctx->tables[index];
}

extern "C" const char* ZelDBP_GetTableOwner(void* server) {
    KovDBContext* ctx = KovDBP_Context(static_cast<KovServer*>(server));
    return ctx ? ctx->owner : nullptr;
}
