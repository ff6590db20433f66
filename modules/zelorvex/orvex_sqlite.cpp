// The embedded engine: one SQLite database file per database name.
//
// The file runs in WAL mode so that readers never wait for the writer. The
// log and its shared-memory index stay in place when the last connection
// closes (emptied, not deleted), so connections come and go without creating
// and removing files; a new database file is made readable by its owner only,
// and SQLite gives its log files the same mode. The database file is read
// with read calls, never through a mapping (kMappedBytes below). The engine
// itself syncs the log only at checkpoints; a commit is made durable by our
// own sync of the log after it ended (SyncLog), which the commits of
// concurrent connections share.
//
// Writers wait for each other in our own busy handler: every write
// transaction that ends in this process wakes the connections waiting for
// the lock at once, and a holder in another process is polled for with a
// short, growing interval. The wait gives up when the caller's cancel word
// is set or the lock wait has run out. SQLite result codes are turned into
// the SQLSTATEs and native codes that the database core classifies.
// Statements are kept in a small cache keyed by their text, so that a text
// the core executes again and again is compiled once: the request layer
// opens a unit of work for every request and prepares its statements anew.
// The cache holds only statements nobody uses (a statement handed out is
// taken out of it), keeps the most recently released ones and is emptied
// whenever a schema change went through the driver in this process.
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "modules/zelorvex/orvex_backend.h"
#include "modules/zelorvex/orvex_lexer.h"
#include "modules/zelorvex/orvex_writeback.h"
#include "platform/zelsync.h"

namespace orvex {
namespace {

// Native codes in the numbering the core's classification knows.
constexpr int kNativeDuplicate = -803;
constexpr int kNativeCancel = -952;
constexpr int kNativeTimeout = -911;
constexpr int kNativeExists = -601;
constexpr int kNativeUndefined = -204;
constexpr int kNativeSyntax = -104;
constexpr int kNativeColumn = -206;

using Clock = std::chrono::steady_clock;

// The log is checkpointed after a commit that leaves it this many pages
// long, and cut back to this size (about twice that) when it restarts. On
// its way there it is written out in the background each time it grew by
// another kWritebackPages pages (orvex_writeback.h), so what a checkpoint
// costs the request that runs it is mostly its fixed part: the syncs of
// the database file and, at the next commit, of the restarted log's
// header. Twice SQLite's own default pays those half as often; the pages
// still in the log are read from it rather than through the mapping for
// that much longer.
constexpr int kCheckpointPages = 2000;
constexpr int kWritebackPages = 256;
constexpr int64_t kLogSizeLimit = 16 << 20;

// None of the database file is read through a shared mapping: every page
// is copied into the connection's page cache by a read call. A mapped read
// takes no system call or copy, but a file cut short or overwritten under
// a mapping by something other than the engine (a damaged disk, a careless
// copy, another program) ends the whole server with a bus error at the
// next page it touches, with nothing logged; a read call instead sees the
// short file, and the statement fails with a corruption error that the
// core reports and logs while the server goes on serving. What the mapping
// saved on a document search is measured against this in the search and
// add benchmarks (bench/zelcs_docquery_tcp_bench.cpp).
//
// A mapping is also no gain where connections write concurrently: a
// transaction that starts after another connection committed gives up its
// whole mapping and faults the pages it reads back in. Measured with a
// mapping of 256 MiB, durable adds from 8 and 32 clients took about twice
// the server CPU per add (1.4-2.5 ms against 0.7-1.1 ms), and an indexed
// equality search right after another connection's commit took 1.4-2.0 ms
// on a table of 1M rows and 0.9-1.2 ms at 9M rows, against 50-95 us read
// by read calls; back to back, without a commit between, both read in
// 25-115 us.
constexpr int64_t kMappedBytes = 0;

// The ends of write transactions in this process, for the busy handlers of
// the connections waiting for the write lock. A child process starts with
// its own: a lock its parent's threads held at the fork would never open.
struct WriteEnds {
    std::mutex mu;
    std::condition_variable ended;
    uint64_t count = 0;
    WriteEnds* inherited = nullptr;  // the parent's, left as it was
};

WriteEnds* g_ends = new WriteEnds;
__attribute__((constructor)) void RenewWriteEndsInChildren() {
    pthread_atfork(nullptr, nullptr, [] { g_ends = new WriteEnds{{}, {}, 0, g_ends}; });
}

// Wakes the busy handlers: one when a write transaction ended (only one can
// take the lock; the others wait for the next end), all when a wait may
// have been cancelled.
void WakeWaiters(bool all) {
    WriteEnds* w = g_ends;
    {
        std::lock_guard<std::mutex> hold(w->mu);
        ++w->count;
    }
    if (all)
        w->ended.notify_all();
    else
        w->ended.notify_one();
}

// Waits at most `timeout` for a write transaction to end after the one
// counted in `seen`; returns the count now.
uint64_t WaitForWriteEnd(uint64_t seen, Clock::duration timeout) {
    WriteEnds* w = g_ends;
    std::unique_lock<std::mutex> hold(w->mu);
    w->ended.wait_for(hold, timeout, [&] { return w->count != seen; });
    return w->count;
}

uint64_t WriteEndsSoFar() {
    WriteEnds* w = g_ends;
    std::lock_guard<std::mutex> hold(w->mu);
    return w->count;
}

// Schema changes made through the driver in this process. A connection
// whose cached statements are older than the last change lets them go: a
// statement on a table dropped by another thread's connection would only
// fail at its first step, where the caller expects the failure at prepare.
std::atomic<uint64_t> g_schema_changes{0};

bool Contains(const char* msg, const char* part) {
    return msg && std::strstr(msg, part);
}

DbError MapError(sqlite3* db, int rc, const std::atomic<int>* cancel) {
    DbError e;
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    e.message = msg ? msg : "";
    int prim = rc & 0xff;
    bool cancelled = cancel && cancel->load() != 0;
    if (prim == SQLITE_INTERRUPT || ((prim == SQLITE_BUSY || prim == SQLITE_LOCKED) && cancelled)) {
        e.state = "57014";
        e.native = kNativeCancel;
        e.message = "The statement was cancelled: " + e.message;
    } else if (prim == SQLITE_BUSY || prim == SQLITE_LOCKED) {
        e.state = "40001";
        e.native = kNativeTimeout;
        e.message = "Lock wait timed out or the transaction lost a conflict: " + e.message;
    } else if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
        e.state = "23505";
        e.native = kNativeDuplicate;
    } else if (rc == SQLITE_CONSTRAINT_CHECK && Contains(msg, kWidthConstraint)) {
        e.state = "22001";
        e.native = -404;
        e.message = "A value is longer than its column: " + e.message;
    } else if (rc == SQLITE_CONSTRAINT_NOTNULL) {
        e.state = "23502";
        e.native = -407;
    } else if (prim == SQLITE_CONSTRAINT) {
        e.state = "23000";
        e.native = -545;
    } else if (Contains(msg, "index") && Contains(msg, "already exists")) {
        e.state = "42S11";
        e.native = kNativeExists;
    } else if (Contains(msg, "already exists")) {
        e.state = "42S01";
        e.native = kNativeExists;
    } else if (Contains(msg, "no such index")) {
        e.state = "42S12";
        e.native = kNativeUndefined;
    } else if (Contains(msg, "no such table")) {
        e.state = "42S02";
        e.native = kNativeUndefined;
    } else if (Contains(msg, "no such column") || Contains(msg, "has no column")) {
        e.state = "42S22";
        e.native = kNativeColumn;
    } else if (Contains(msg, "syntax error") || Contains(msg, "incomplete input")) {
        e.state = "42601";
        e.native = kNativeSyntax;
    } else if (prim == SQLITE_TOOBIG) {
        e.state = "22001";
        e.native = -302;
    } else if (prim == SQLITE_FULL) {
        e.state = "57011";
        e.native = -968;
    } else if (prim == SQLITE_CANTOPEN || prim == SQLITE_NOTADB || prim == SQLITE_CORRUPT) {
        e.state = "08001";
        e.native = -1031;
    } else {
        e.state = "HY000";
        e.native = -1000 - prim;
    }
    return e;
}

class SqliteStatement : public BeStatement {
  public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* st, std::string key,
                    const std::atomic<int>* const* cancel)
        : db_(db),
          st_(st),
          key_(std::move(key)),
          cancel_(cancel),
          schema_(g_schema_changes.load(std::memory_order_acquire)) {
        rowid_param_ = sqlite3_bind_parameter_index(st_, kRowIdParam);
    }
    ~SqliteStatement() override { sqlite3_finalize(st_); }
    const std::string& key() const { return key_; }
    uint64_t schema() const { return schema_; }
    void Clean() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }

    int ParamCount() override { return sqlite3_bind_parameter_count(st_); }
    int RowIdParam() override { return rowid_param_; }
    bool Bind(int index, const Cell& v, DbError* err) override {
        int rc;
        switch (v.kind) {
            case Cell::kNull:
                rc = sqlite3_bind_null(st_, index);
                break;
            case Cell::kInt:
                rc = sqlite3_bind_int64(st_, index, v.i);
                break;
            case Cell::kReal:
                rc = sqlite3_bind_double(st_, index, v.d);
                break;
            case Cell::kText:
                rc = sqlite3_bind_text64(st_, index, v.p ? v.p : "", v.n, SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
            default:
                rc = sqlite3_bind_blob64(st_, index, v.p ? v.p : "", v.n, SQLITE_TRANSIENT);
                break;
        }
        if (rc != SQLITE_OK) *err = MapError(db_, rc, *cancel_);
        return rc == SQLITE_OK;
    }
    int Step(DbError* err) override {
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return 1;
        if (rc == SQLITE_DONE) {
            changes_ = sqlite3_changes64(db_);
            return 0;
        }
        *err = MapError(db_, rc == SQLITE_ERROR ? sqlite3_extended_errcode(db_) : rc, *cancel_);
        sqlite3_reset(st_);
        return -1;
    }
    int ColumnCount() override { return sqlite3_column_count(st_); }
    Cell Column(int i) override {
        Cell c;
        switch (sqlite3_column_type(st_, i)) {
            case SQLITE_INTEGER:
                c.kind = Cell::kInt;
                c.i = sqlite3_column_int64(st_, i);
                break;
            case SQLITE_FLOAT:
                c.kind = Cell::kReal;
                c.d = sqlite3_column_double(st_, i);
                break;
            case SQLITE_TEXT:
                c.kind = Cell::kText;
                c.p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
                c.n = static_cast<size_t>(sqlite3_column_bytes(st_, i));
                break;
            case SQLITE_BLOB:
                c.kind = Cell::kBlob;
                c.p = static_cast<const char*>(sqlite3_column_blob(st_, i));
                c.n = static_cast<size_t>(sqlite3_column_bytes(st_, i));
                break;
            default:
                break;
        }
        return c;
    }
    void Reset() override { sqlite3_reset(st_); }
    bool ReadOnly() override { return sqlite3_stmt_readonly(st_) != 0; }
    int64_t Changes() override { return changes_; }

  private:
    sqlite3* db_;
    sqlite3_stmt* st_;
    std::string key_;
    const std::atomic<int>* const* cancel_;
    int rowid_param_ = 0;
    int64_t changes_ = 0;
    uint64_t schema_;  // the schema changes made before it was compiled
};

class SqliteConnection : public BeConnection {
  public:
    explicit SqliteConnection(sqlite3* db) : db_(db) {
        sqlite3_busy_handler(db_, &SqliteConnection::Busy, this);
        // Both run once the transaction has ended and its lock is free.
        sqlite3_wal_hook(db_, &SqliteConnection::Committed, this);
        sqlite3_rollback_hook(
            db_, [](void*) { WakeWaiters(false); }, nullptr);
    }
    ~SqliteConnection() override {
        DropCache();
        for (sqlite3_stmt* st : control_) sqlite3_finalize(st);
        sqlite3_close_v2(db_);
        if (log_fd_ >= 0) close(log_fd_);
    }

    bool Setup(DbError* err) {
        int keep_log = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep_log);
        return Exec("PRAGMA journal_mode=WAL", err) && Exec("PRAGMA synchronous=NORMAL", err) &&
               Exec("PRAGMA case_sensitive_like=ON", err) &&
               Exec("PRAGMA journal_size_limit=" + std::to_string(kLogSizeLimit), err) &&
               Exec("PRAGMA mmap_size=" + std::to_string(kMappedBytes), err) &&
               Exec("CREATE TABLE IF NOT EXISTS ZELORVEX_OWNER (name TEXT PRIMARY KEY)", err) &&
               Exec("CREATE TABLE IF NOT EXISTS ZELORVEX_SPACE (name TEXT PRIMARY KEY)", err) &&
               Exec(
                   "CREATE TABLE IF NOT EXISTS ZELORVEX_SPACE_TABLE (tbl TEXT PRIMARY KEY, "
                   "space TEXT NOT NULL)",
                   err);
    }

    bool Prepare(const std::string& sql, std::unique_ptr<BeStatement>* out, DbError* err) override {
        if (schema_seen_ != g_schema_changes.load(std::memory_order_acquire)) DropCache();
        auto it = index_.find(sql);
        if (it != index_.end()) {
            *out = std::move(it->second->stmt);
            lru_.erase(it->second);
            index_.erase(it);
            return true;
        }
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1),
                                    SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (rc != SQLITE_OK) {
            *err = MapError(db_, rc, cancel_);
            return false;
        }
        if (!st) {
            err->state = "42601";
            err->native = kNativeSyntax;
            err->message = "empty statement";
            return false;
        }
        *out = std::make_unique<SqliteStatement>(db_, st, sql, &cancel_);
        return true;
    }
    void Release(std::unique_ptr<BeStatement> stmt) override {
        if (!stmt) return;
        auto* s = static_cast<SqliteStatement*>(stmt.get());
        // Older than a schema change: compiled against tables that may be gone.
        if (s->schema() != schema_seen_) return;
        // Ready for its next use: not running, and none of this use's values
        // left behind for a parameter the next one forgets to bind.
        s->Clean();
        auto it = index_.find(std::string_view(s->key()));
        if (it != index_.end()) {
            // Two statements of one text were out at once: the one kept is
            // the one released last.
            lru_.erase(it->second);
            index_.erase(it);
        } else if (lru_.size() >= kCacheSize) {
            index_.erase(std::string_view(lru_.back().stmt->key()));
            lru_.pop_back();
        }
        lru_.push_front(Cached{
            std::unique_ptr<SqliteStatement>(static_cast<SqliteStatement*>(stmt.release()))});
        index_.emplace(std::string_view(lru_.front().stmt->key()), lru_.begin());
    }
    bool Exec(const std::string& sql, DbError* err) override {
        // Cached statements may hold read locks or block schema changes.
        if (!sql.empty() && sql[0] != 'P') {
            DropCache();
            may_hold_temp_ = true;
        }
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) *err = MapError(db_, sqlite3_extended_errcode(db_), cancel_);
        return rc == SQLITE_OK;
    }
    void SchemaChanged() override {
        g_schema_changes.fetch_add(1, std::memory_order_acq_rel);
        DropCache();
        may_hold_temp_ = true;
    }
    bool InTransaction() override { return !sqlite3_get_autocommit(db_); }
    bool HasWriteLock() override { return sqlite3_txn_state(db_, "main") == SQLITE_TXN_WRITE; }
    bool Begin(bool write, DbError* err) override {
        return Control(write ? kBeginWrite : kBeginRead, err);
    }
    bool Commit(DbError* err) override { return !InTransaction() || Control(kCommit, err); }
    bool Rollback(DbError* err) override { return !InTransaction() || Control(kRollback, err); }
    void Interrupt() override {
        sqlite3_interrupt(db_);
        WakeWaiters(true);  // a wait for the write lock sees its cancel word
    }
    void SetLockWait(int ms, std::atomic<int>* cancel) override {
        lock_wait_ms_ = ms;
        cancel_ = cancel;
    }
    std::string Version() override { return std::string("SQLite ") + sqlite3_libversion(); }

    bool Owners(std::vector<std::string>* owners) override {
        owners->clear();
        std::unique_ptr<BeStatement> st;
        DbError e;
        if (!Prepare("SELECT name FROM ZELORVEX_OWNER", &st, &e)) return false;
        int r;
        while ((r = st->Step(&e)) == 1) {
            Cell c = st->Column(0);
            owners->emplace_back(c.p ? c.p : "", c.n);
        }
        Release(std::move(st));
        return r == 0;
    }
    bool DataVersion(uint32_t* version) override {
        if (sqlite3_txn_state(db_, "main") == SQLITE_TXN_NONE) return false;
        unsigned int v = 0;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &v) != SQLITE_OK)
            return false;
        *version = v;
        return true;
    }
    bool NoteTablespace(const std::string& space, bool create, DbError* err) override {
        return Run(create ? "INSERT OR IGNORE INTO ZELORVEX_SPACE VALUES (?1)"
                          : "DELETE FROM ZELORVEX_SPACE WHERE name = ?1",
                   space, "", err) &&
               (create || Run("DELETE FROM ZELORVEX_SPACE_TABLE WHERE space = ?1", space, "", err));
    }
    bool NoteTable(const std::string& table, const std::string& space, DbError* err) override {
        if (space.empty())
            return Run("DELETE FROM ZELORVEX_SPACE_TABLE WHERE tbl = ?1", table, "", err);
        return Run("INSERT OR REPLACE INTO ZELORVEX_SPACE_TABLE VALUES (?1, ?2)", table, space,
                   err);
    }
    bool TablesIn(const std::string& space, std::vector<std::string>* tables,
                  DbError* err) override {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, "SELECT tbl FROM ZELORVEX_SPACE_TABLE WHERE space = ?1",
                                    -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st, 1, space.c_str(), -1, SQLITE_TRANSIENT);
            while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                tables->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_OK) *err = MapError(db_, rc, cancel_);
        return rc == SQLITE_OK;
    }
    bool Analyze(const std::string& table, DbError* err) override {
        if (!PlainName(table, err)) return false;
        return Exec(table.empty() ? "ANALYZE" : "ANALYZE \"" + table + "\"", err);
    }
    bool ScanTable(const std::string& table, std::unique_ptr<BeStatement>* out,
                   DbError* err) override {
        if (table.empty() || !PlainName(table, err)) return Refuse(err);
        // A plain table keeps its rows in row-id order, which is the order
        // they were inserted in by an import.
        return Prepare("SELECT * FROM \"" + table + "\" ORDER BY rowid", out, err);
    }
    bool Reorganize(const std::string& table, DbError* err) override {
        if (table.empty() || !PlainName(table, err)) return Refuse(err);
        return Exec("REINDEX \"" + table + "\"", err) && Analyze(table, err);
    }

    bool ResetForReuse() override {
        lock_wait_ms_ = kDefaultLockWaitMs;
        cancel_ = nullptr;
        for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st;
             st = sqlite3_next_stmt(db_, st))
            if (sqlite3_stmt_busy(st)) sqlite3_reset(st);
        DbError e;
        if (!Rollback(&e) || sqlite3_db_name(db_, 2) != nullptr) return false;
        // Only a statement that may change a schema can have made a
        // temporary object; a connection that ran none since its last
        // check (queries and row changes only, nearly every lease) is not
        // asked again.
        if (!may_hold_temp_) return true;
        std::unique_ptr<BeStatement> temp;
        if (!Prepare("SELECT 1 FROM sqlite_temp_master", &temp, &e)) return false;
        bool empty = temp->Step(&e) == 0;
        Release(std::move(temp));
        if (empty) may_hold_temp_ = false;
        return empty;
    }
    bool FileMoved() override {
        int moved = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
        return moved != 0;
    }
    void Forsake() override {
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }

  private:
    // Statements kept per connection. The request paths use a few dozen
    // texts; a cursor over a changing set of tables (the segment searches)
    // must not push them all out at once.
    static constexpr size_t kCacheSize = 128;

    struct Cached {
        std::unique_ptr<SqliteStatement> stmt;
    };

    // Lets every cached statement go, and notes the schema changes seen.
    void DropCache() {
        schema_seen_ = g_schema_changes.load(std::memory_order_acquire);
        index_.clear();
        lru_.clear();
    }

    // Names placed in statement text: letters, digits and '_' only.
    static bool PlainName(const std::string& name, DbError* err) {
        for (char c : name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return Refuse(err);
        return true;
    }
    static bool Refuse(DbError* err) {
        *err = DbError{"42602", -113, "invalid table name"};
        return false;
    }

    // Called by SQLite while a lock is held elsewhere; 1 tries again. The
    // first call only notes the writes ended so far and tries again at once:
    // an end after that wakes the later calls, an end before it has freed
    // the lock for the retry. A holder in another process wakes nobody, so
    // the wait is also bounded by a poll interval that grows to 2 ms.
    static int Busy(void* self, int count) {
        auto* c = static_cast<SqliteConnection*>(self);
        auto cancelled = [c] { return c->cancel_ && c->cancel_->load(); };
        if (cancelled()) return 0;
        const Clock::time_point now = Clock::now();
        if (count == 0) {
            c->wait_start_ = now;
            c->ends_seen_ = WriteEndsSoFar();
            return 1;
        }
        const Clock::time_point limit =
            c->wait_start_ + std::chrono::milliseconds(c->lock_wait_ms_);
        if (now >= limit) return 0;
        const Clock::duration poll = std::chrono::microseconds(62 << std::min(count, 5));
        c->ends_seen_ = WaitForWriteEnd(c->ends_seen_, std::min(poll, limit - now));
        return cancelled() ? 0 : 1;
    }

    // The log hook: a commit ended. A long log is checkpointed, as SQLite's
    // own hook would; a shorter one that entered a new stretch of pages
    // since this connection's last commit is handed to the writeback
    // thread, unless commits sync the log themselves (ZEL_SYNC_COMMIT):
    // their syncs leave the writeback nothing to write out.
    static int Committed(void* self, sqlite3* db, const char* name, int pages) {
        WakeWaiters(false);
        auto* c = static_cast<SqliteConnection*>(self);
        const bool synced = ZelSync_Wanted();
        if (pages >= kCheckpointPages) {
            sqlite3_wal_checkpoint(db, name);
            return synced ? c->SyncLog(db, name) : SQLITE_OK;
        }
        // The stretch counts from the log's start, so a restarted log (or
        // one another connection grew) asks again as it grows anew. A
        // connection's first commit only notes where the log stands: a
        // process that commits once (in process mode, a client's connection
        // of its own) starts no thread for a log others wrote.
        int& stretch = c->log_stretch_;
        const int now = pages / kWritebackPages;
        if (!synced && stretch >= 0 && now != stretch && now != 0) {
            const char* file = sqlite3_db_filename(db, name);
            if (file != nullptr && *file != '\0') StartWriteback(sqlite3_filename_wal(file));
        }
        stretch = now;
        return synced ? c->SyncLog(db, name) : SQLITE_OK;
    }

    // Makes the commit that just ended durable (ZEL_SYNC_COMMIT on): the
    // log holds it whole, so a sync of the log does, shared with the
    // commits of every connection of this process that end meanwhile
    // (zelsync.h). The write lock is free by now, so the next writer goes
    // on while this one waits. A failure fails the COMMIT that ran the
    // hook, although the engine counts the transaction as committed: the
    // caller is told that it is not known to be durable.
    int SyncLog(sqlite3* db, const char* name) {
        if (log_fd_ < 0) {
            const char* file = sqlite3_db_filename(db, name);
            if (file == nullptr || *file == '\0') return SQLITE_OK;  // a temporary database
            log_fd_ = open(sqlite3_filename_wal(file), O_RDONLY | O_CLOEXEC);
            if (log_fd_ < 0) return SQLITE_IOERR_FSYNC;
        }
        return ZelSync_DataGrouped(log_fd_) == 0 ? SQLITE_OK : SQLITE_IOERR_FSYNC;
    }

    // The statements that begin and end a transaction, run around every
    // unit of work: each is prepared once per connection and kept, since
    // parsing it anew cost more than a one-row read of the unit.
    enum ControlStatement { kBeginRead, kBeginWrite, kCommit, kRollback, kControlStatements };
    bool Control(ControlStatement which, DbError* err) {
        static constexpr const char* kText[kControlStatements] = {"BEGIN", "BEGIN IMMEDIATE",
                                                                  "COMMIT", "ROLLBACK"};
        sqlite3_stmt*& st = control_[which];
        int rc = st != nullptr ? SQLITE_OK
                               : sqlite3_prepare_v3(db_, kText[which], -1,
                                                    SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_DONE) rc = SQLITE_OK;
        // The failure is read before the reset, as it stood after the step.
        if (rc != SQLITE_OK) *err = MapError(db_, sqlite3_extended_errcode(db_), cancel_);
        if (st != nullptr) sqlite3_reset(st);
        return rc == SQLITE_OK;
    }

    bool Run(const char* sql, const std::string& a, const std::string& b, DbError* err) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st, 1, a.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_bind_parameter_count(st) > 1)
                sqlite3_bind_text(st, 2, b.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) *err = MapError(db_, sqlite3_extended_errcode(db_), cancel_);
        sqlite3_finalize(st);
        return rc == SQLITE_OK;
    }

    sqlite3* db_;
    // The idle statements, most recently released first, and their index by
    // text (the keys point into the statements' own copies of it).
    std::list<Cached> lru_;
    std::unordered_map<std::string_view, std::list<Cached>::iterator> index_;
    uint64_t schema_seen_ = 0;
    sqlite3_stmt* control_[kControlStatements] = {};
    int lock_wait_ms_ = kDefaultLockWaitMs;
    // A statement that may change a schema ran since the temporary schema
    // was last found empty: DDL through the driver, or a direct run of a
    // text (everything the driver passes through unchanged makes the
    // connection one that is never lent again anyway).
    bool may_hold_temp_ = false;
    const std::atomic<int>* cancel_ = nullptr;
    Clock::time_point wait_start_;
    uint64_t ends_seen_ = 0;
    // The stretch of kWritebackPages pages the log reached at this
    // connection's last commit; -1 before its first.
    int log_stretch_ = -1;
    // The log, opened at the first commit this connection syncs; -1 before.
    int log_fd_ = -1;
};

// Makes a missing database file readable and writable by its owner only
// (it holds password hashes); SQLite gives its log files the same mode.
bool CreateOwnerOnly(const std::string& path, DbError* err) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    if (errno == EEXIST) return true;
    *err = DbError{"08001", -1031, "cannot create database " + path + ": " + std::strerror(errno)};
    return false;
}

}  // namespace

std::unique_ptr<BeConnection> OpenSqlite(const std::string& path, bool create, DbError* err) {
    // The engine's memory statistics take one process-wide lock around
    // every allocation and free it makes: with many connections reading at
    // once that lock, not the reading, set the pace. Nothing here reads the
    // statistics, so they are switched off before the engine starts (where
    // it was started already, the call changes nothing).
    static std::once_flag no_memory_statistics;
    std::call_once(no_memory_statistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    if (create && !CreateOwnerOnly(path, err)) return nullptr;
    sqlite3* db = nullptr;
    // An engine connection is used by one thread at a time (the pool lends
    // it to one connection of the core), so the engine's own lock around
    // every call is left out; the interrupt, the one call made from another
    // thread, needs none.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        *err = MapError(nullptr, rc, nullptr);
        err->message = "cannot open database " + path + ": " + err->message;
        err->state = "08001";
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    auto c = std::make_unique<SqliteConnection>(db);
    if (!c->Setup(err)) return nullptr;
    return c;
}

}  // namespace orvex
