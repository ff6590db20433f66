// The ZelSQL entries of the driver's call table, and the row count that a
// module may export beyond it: ODBC call-level semantics over an engine
// connection.
//
// This file owns the handle records, the deferred parameter and column
// buffers (read at every execute and fetch), cursor names and positioned
// update and delete, transactions with autocommit off (and the read-only
// access mode, in which a lone query begins none), cancel, and the
// diagnostics the core reads back. It speaks to the engine only through
// orvex_backend.h; dialect translation is in orvex_lexer.cpp, the system
// tables and administration entries in orvex_tables.cpp and orvex_admin.cpp.
//
// A connect borrows an engine connection from the pool (orvex_pool.h) and a
// disconnect gives it back, so that opening the database through the call
// table costs microseconds. Statement texts are translated once per engine
// connection: a text executed again skips the lexer and the engine's
// compiler both. A positioned change is found again by its text without the
// cursor name, as callers name a new cursor each time.
//
// Handles remember the process that made them: after a fork the child gets
// "invalid handle" on every inherited handle and never closes its parent's
// database connection.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "modules/zelorvex/orvex_handles.h"

using namespace orvex;

namespace {

constexpr uint32_t kEnvMagic = 0x5a454e56;
constexpr uint32_t kDbcMagic = 0x5a444243;
constexpr uint32_t kStmtMagic = 0x5a53544d;
// Translations kept per engine connection; a full cache starts again.
constexpr size_t kMaxTranslations = 512;

// Guards the context map, and a connection's engine side against a cancel
// from another thread while the connection gives it back.
std::mutex g_contexts_mu;
std::map<void*, Dbc*> g_contexts;

Env* AsEnv(void* h) {
    auto* e = static_cast<Env*>(h);
    return e && e->magic == kEnvMagic && e->pid == CurrentPid() ? e : nullptr;
}
Dbc* AsDbc(void* h) {
    auto* d = static_cast<Dbc*>(h);
    return d && d->magic == kDbcMagic && d->pid == CurrentPid() ? d : nullptr;
}
Stmt* AsStmt(void* h) {
    auto* s = static_cast<Stmt*>(h);
    return s && s->magic == kStmtMagic && s->pid == CurrentPid() ? s : nullptr;
}

ZelSQLRETURN Fail(Diags* d, const char* state, int native, std::string msg) {
    d->Add(state, native, std::move(msg));
    return ZEL_SQL_ERROR;
}
ZelSQLRETURN Fail(Diags* d, const DbError& e) {
    d->Add(e);
    return ZEL_SQL_ERROR;
}

std::string Text(const ZelSQLCHAR* p, int32_t len) {
    if (!p) return {};
    if (len == ZEL_SQL_NTS || len < 0) return reinterpret_cast<const char*>(p);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
}

bool IsBinarySql(int t) {
    return t == ZEL_SQL_VARBINARY || t == ZEL_SQL_LONGVARBINARY || t == ZEL_SQL_BLOB;
}
bool IsNumericSql(int t) {
    return t == ZEL_SQL_INTEGER || t == ZEL_SQL_SMALLINT || t == ZEL_SQL_BIGINT ||
           t == ZEL_SQL_TINYINT || t == ZEL_SQL_DOUBLE || t == ZEL_SQL_FLOAT || t == ZEL_SQL_REAL ||
           t == ZEL_SQL_NUMERIC || t == ZEL_SQL_DECIMAL;
}

// Reads one parameter buffer as it stands now. `keep` holds converted text.
bool ReadParam(const ParamBind& p, Cell* out, std::string* keep, Diags* diag, int number) {
    *out = Cell{};
    if (p.indicator && *p.indicator == ZEL_SQL_NULL_DATA) return true;
    if (!p.value) {
        // A parameter bound without a buffer stands for NULL.
        return true;
    }
    switch (p.c_type) {
        case ZEL_SQL_C_CHAR:
        case ZEL_SQL_C_BINARY: {
            const char* v = static_cast<const char*>(p.value);
            size_t n;
            if (p.indicator && *p.indicator >= 0) {
                n = static_cast<size_t>(*p.indicator);
            } else if (p.c_type == ZEL_SQL_C_BINARY && !p.indicator && p.buffer_length > 0) {
                n = static_cast<size_t>(p.buffer_length);
            } else if (p.indicator && *p.indicator != ZEL_SQL_NTS) {
                diag->Add("HY090", -99999,
                          "invalid length indicator of parameter " + std::to_string(number));
                return false;
            } else {
                n = std::strlen(v);
            }
            out->p = v;
            out->n = n;
            if (IsBinarySql(p.sql_type)) {
                out->kind = Cell::kBlob;
            } else {
                out->kind = Cell::kText;
                if (p.c_type == ZEL_SQL_C_CHAR && IsNumericSql(p.sql_type)) {
                    keep->assign(v, n);
                    char* end = nullptr;
                    errno = 0;
                    long long ll = std::strtoll(keep->c_str(), &end, 10);
                    if (!keep->empty() && *end == 0 && errno == 0) {
                        *out = Cell{Cell::kInt, ll};
                    } else {
                        double d = std::strtod(keep->c_str(), &end);
                        if (!keep->empty() && *end == 0) *out = Cell{Cell::kReal, 0, d};
                    }
                }
            }
            return true;
        }
        case ZEL_SQL_C_LONG:
        case ZEL_SQL_C_SLONG:
            *out = Cell{Cell::kInt, *static_cast<int32_t*>(p.value)};
            return true;
        case ZEL_SQL_C_ULONG:
            *out = Cell{Cell::kInt, *static_cast<uint32_t*>(p.value)};
            return true;
        case ZEL_SQL_C_SHORT:
        case ZEL_SQL_C_SSHORT:
            *out = Cell{Cell::kInt, *static_cast<int16_t*>(p.value)};
            return true;
        case ZEL_SQL_C_USHORT:
            *out = Cell{Cell::kInt, *static_cast<uint16_t*>(p.value)};
            return true;
        case ZEL_SQL_C_TINYINT:
        case ZEL_SQL_C_STINYINT:
            *out = Cell{Cell::kInt, *static_cast<int8_t*>(p.value)};
            return true;
        case ZEL_SQL_C_UTINYINT:
            *out = Cell{Cell::kInt, *static_cast<uint8_t*>(p.value)};
            return true;
        case ZEL_SQL_C_SBIGINT:
            *out = Cell{Cell::kInt, *static_cast<int64_t*>(p.value)};
            return true;
        case ZEL_SQL_C_UBIGINT:
            *out = Cell{Cell::kInt, static_cast<int64_t>(*static_cast<uint64_t*>(p.value))};
            return true;
        case ZEL_SQL_C_DOUBLE:
            *out = Cell{Cell::kReal, 0, *static_cast<double*>(p.value)};
            return true;
        case ZEL_SQL_C_FLOAT:
            *out = Cell{Cell::kReal, 0, *static_cast<float*>(p.value)};
            return true;
        default:
            diag->Add("HY003", -99999,
                      "unsupported buffer type of parameter " + std::to_string(number));
            return false;
    }
}

// Writes one result value into a bound column. Returns 0, 1 (truncated) or
// -1 (conversion failed, diagnostic added).
int PutColumn(const Cell& c, const ColBind& b, Diags* diag, int column) {
    if (c.kind == Cell::kNull) {
        if (!b.indicator) {
            diag->Add("22002", -305,
                      "NULL value fetched into column " + std::to_string(column) +
                          " without an indicator");
            return -1;
        }
        *b.indicator = ZEL_SQL_NULL_DATA;
        return 0;
    }
    if (!b.value) return 0;
    // Numbers as integers or doubles, whatever the stored kind.
    auto as_int = [&](int64_t* v) -> bool {
        if (c.kind == Cell::kInt) {
            *v = c.i;
            return true;
        }
        if (c.kind == Cell::kReal) {
            if (!(c.d >= -9.2e18 && c.d <= 9.2e18)) return false;
            *v = static_cast<int64_t>(c.d);
            return true;
        }
        std::string s(c.p, c.n);
        char* end = nullptr;
        errno = 0;
        long long ll = std::strtoll(s.c_str(), &end, 10);
        while (end && *end == ' ') ++end;
        if (s.empty() || errno || *end) return false;
        *v = ll;
        return true;
    };
    auto as_real = [&](double* v) -> bool {
        if (c.kind == Cell::kInt) {
            *v = static_cast<double>(c.i);
            return true;
        }
        if (c.kind == Cell::kReal) {
            *v = c.d;
            return true;
        }
        std::string s(c.p, c.n);
        char* end = nullptr;
        *v = std::strtod(s.c_str(), &end);
        return !s.empty() && *end == 0;
    };
    auto range = [&](int64_t v, int64_t lo, int64_t hi) {
        if (v < lo || v > hi) {
            diag->Add("22003", -413, "value of column " + std::to_string(column) + " out of range");
            return false;
        }
        return true;
    };
    auto bad = [&]() {
        diag->Add("22018", -420,
                  "value of column " + std::to_string(column) + " cannot be converted");
        return -1;
    };
    int64_t iv;
    double dv;
    switch (b.c_type) {
        case ZEL_SQL_C_CHAR:
        case ZEL_SQL_C_BINARY: {
            std::string tmp;
            const char* p = c.p;
            size_t n = c.n;
            if (c.kind == Cell::kInt) {
                tmp = std::to_string(c.i);
            } else if (c.kind == Cell::kReal) {
                char buf[40];
                snprintf(buf, sizeof buf, "%.17g", c.d);
                tmp = buf;
            }
            if (c.kind == Cell::kInt || c.kind == Cell::kReal) {
                p = tmp.data();
                n = tmp.size();
            }
            size_t room = b.buffer_length > 0 ? static_cast<size_t>(b.buffer_length) : 0;
            bool text = b.c_type == ZEL_SQL_C_CHAR;
            size_t cap = text ? (room ? room - 1 : 0) : room;
            size_t copy = n < cap ? n : cap;
            if (copy) std::memcpy(b.value, p, copy);
            if (text && room) static_cast<char*>(b.value)[copy] = 0;
            if (b.indicator) *b.indicator = static_cast<int32_t>(n);
            return n > cap ? 1 : 0;
        }
        case ZEL_SQL_C_LONG:
        case ZEL_SQL_C_SLONG:
            if (!as_int(&iv)) return bad();
            if (!range(iv, INT32_MIN, INT32_MAX)) return -1;
            *static_cast<int32_t*>(b.value) = static_cast<int32_t>(iv);
            break;
        case ZEL_SQL_C_ULONG:
            if (!as_int(&iv)) return bad();
            if (!range(iv, 0, UINT32_MAX)) return -1;
            *static_cast<uint32_t*>(b.value) = static_cast<uint32_t>(iv);
            break;
        case ZEL_SQL_C_SHORT:
        case ZEL_SQL_C_SSHORT:
            if (!as_int(&iv)) return bad();
            if (!range(iv, INT16_MIN, INT16_MAX)) return -1;
            *static_cast<int16_t*>(b.value) = static_cast<int16_t>(iv);
            break;
        case ZEL_SQL_C_USHORT:
            if (!as_int(&iv)) return bad();
            if (!range(iv, 0, UINT16_MAX)) return -1;
            *static_cast<uint16_t*>(b.value) = static_cast<uint16_t>(iv);
            break;
        case ZEL_SQL_C_TINYINT:
        case ZEL_SQL_C_STINYINT:
            if (!as_int(&iv)) return bad();
            if (!range(iv, INT8_MIN, INT8_MAX)) return -1;
            *static_cast<int8_t*>(b.value) = static_cast<int8_t>(iv);
            break;
        case ZEL_SQL_C_UTINYINT:
            if (!as_int(&iv)) return bad();
            if (!range(iv, 0, UINT8_MAX)) return -1;
            *static_cast<uint8_t*>(b.value) = static_cast<uint8_t>(iv);
            break;
        case ZEL_SQL_C_SBIGINT:
        case ZEL_SQL_C_UBIGINT:
            if (!as_int(&iv)) return bad();
            *static_cast<int64_t*>(b.value) = iv;
            break;
        case ZEL_SQL_C_DOUBLE:
            if (!as_real(&dv)) return bad();
            *static_cast<double*>(b.value) = dv;
            break;
        case ZEL_SQL_C_FLOAT:
            if (!as_real(&dv)) return bad();
            *static_cast<float*>(b.value) = static_cast<float>(dv);
            break;
        default:
            diag->Add("HY003", -99999,
                      "unsupported buffer type of column " + std::to_string(column));
            return -1;
    }
    if (b.indicator) *b.indicator = 0;
    return 0;
}

void CloseCursor(Stmt* s) {
    if (s->be && s->state == Stmt::kLive) s->be->Reset();
    s->state = Stmt::kIdle;
    s->prefetched = false;
    s->rows.clear();
    s->next_row = 0;
    s->positioned = false;
}

void ReleaseEngineStatement(Stmt* s) {
    CloseCursor(s);
    if (s->be && s->dbc->be) s->dbc->be->Release(std::move(s->be));
    s->be.reset();
    s->prepared = false;
}

// Copies the rest of a live cursor into memory and ends its engine execution.
bool Materialise(Stmt* s, Diags* diag) {
    if (s->state != Stmt::kLive) return true;
    int n = s->be->ColumnCount();
    auto take = [&]() {
        std::vector<OwnedCell> row(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            Cell c = s->be->Column(i);
            row[static_cast<size_t>(i)] =
                OwnedCell{c.kind, c.i, c.d, c.p ? std::string(c.p, c.n) : ""};
        }
        s->rows.push_back(std::move(row));
    };
    std::vector<std::vector<OwnedCell>> keep;
    s->rows.clear();
    if (s->prefetched) take();
    for (;;) {
        DbError e;
        int r = s->be->Step(&e);
        if (r == 1) {
            take();
            continue;
        }
        if (r < 0) {
            diag->Add(e);
            CloseCursor(s);
            return false;
        }
        break;
    }
    s->be->Reset();
    s->state = Stmt::kBuffered;
    s->prefetched = false;
    s->next_row = 0;
    return true;
}

// Makes sure the connection is in the transaction the statement needs.
bool EnsureTransaction(Stmt* s, bool write, Diags* diag) {
    Dbc* d = s->dbc;
    DbError e;
    if (d->autocommit) return true;
    if (d->read_only) {
        // One query alone needs no transaction: the engine reads it from one
        // snapshot (in WAL mode, from its first step to its reset), so the
        // begin and commit around it would buy nothing. A query inside a
        // transaction that is already open reads in it.
        if (write) {
            diag->Add("25006", -99999, "the unit of work is read-only");
            return false;
        }
        return true;
    }
    if (!d->be->InTransaction()) {
        if (!d->be->Begin(write, &e)) {
            diag->Add(e);
            return false;
        }
        return true;
    }
    if (write && !d->be->HasWriteLock()) {
        // A locking read inside a transaction that has only read so far: its
        // snapshot is given up for the write lock, unless a cursor still
        // reads from it (then the first write takes the lock).
        for (Stmt* o : d->stmts)
            if (o != s && o->state == Stmt::kLive) return true;
        if (!d->be->Commit(&e) || !d->be->Begin(true, &e)) {
            diag->Add(e);
            return false;
        }
    }
    return true;
}

bool BindAll(Stmt* s, Diags* diag) {
    BeStatement* be = s->be.get();
    int count = be->ParamCount();
    int rowid = be->RowIdParam();
    std::string keep;
    DbError e;
    int user = 0;
    for (int i = 1; i <= count; ++i) {
        if (i == rowid) continue;
        ++user;
        if (static_cast<size_t>(user) > s->params.size() || !s->params[user - 1].set) {
            diag->Add("07002", -313, "parameter " + std::to_string(user) + " is not bound");
            return false;
        }
        Cell c;
        if (!ReadParam(s->params[user - 1], &c, &keep, diag, user)) return false;
        if (!be->Bind(i, c, &e)) {
            diag->Add(e);
            return false;
        }
    }
    if (rowid) {
        const std::string& name = s->current_of;
        Stmt* cur = nullptr;
        for (Stmt* o : s->dbc->stmts)
            if (strcasecmp(o->cursor_name.c_str(), name.c_str()) == 0) cur = o;
        if (!cur) {
            diag->Add("34000", -504, "cursor " + name + " is not defined");
            return false;
        }
        if (!cur->tr || !cur->tr->rowid_column) {
            diag->Add("42828", -510, "cursor " + name + " is not an updatable cursor");
            return false;
        }
        if (!cur->positioned) {
            diag->Add("24504", -508, "cursor " + name + " is not positioned on a row");
            return false;
        }
        if (!be->Bind(rowid, Cell{Cell::kInt, cur->current_rowid}, &e)) {
            diag->Add(e);
            return false;
        }
    }
    return true;
}

ZelSQLRETURN RunSequence(Stmt* s, const std::vector<std::string>& sql) {
    Dbc* d = s->dbc;
    for (const std::string& text : sql) {
        std::unique_ptr<BeStatement> st;
        DbError e;
        if (!d->be->Prepare(text, &st, &e)) return Fail(&s->diag, e);
        int r;
        while ((r = st->Step(&e)) == 1) {
        }
        if (r < 0) return Fail(&s->diag, e);
    }
    return ZEL_SQL_SUCCESS;
}

void ReadOwners(Dbc* d);
ZelSQLRETURN PrepareStmt(Stmt* s, const std::string& text);

// The owners once per connect, before the connect's first statement runs
// (see OwnersWantedAtPrepare), and the statement translated again when they
// changed since it was translated. 0 or the failure.
//
// A query of a unit of work (autocommit off) leaves them to the snapshot
// its first step takes (see ExecuteStmt), where they cost no read of their
// own when nothing was committed since the engine connection last read
// them (see ReadOwners). Any other statement of a unit begins the
// transaction it needs anyway here, which takes its snapshot at once.
ZelSQLRETURN OwnersBeforeRun(Stmt* s) {
    Dbc* d = s->dbc;
    const StmtKind kind = s->tr->kind;
    if (!d->owners_read && kind != StmtKind::kNoop &&
        !(kind == StmtKind::kQuery && !d->autocommit)) {
        if (!d->autocommit && !d->read_only && !EnsureTransaction(s, true, &s->diag))
            return ZEL_SQL_ERROR;
        ReadOwners(d);
    }
    if (s->owners_gen == d->link->owners_gen) return ZEL_SQL_SUCCESS;
    const std::string text = std::move(s->text);
    return PrepareStmt(s, text);
}

ZelSQLRETURN ExecuteStmt(Stmt* s) {
    Dbc* d = s->dbc;
    s->diag.Clear();
    CloseCursor(s);
    s->row_count = -1;
    if (!s->prepared) return Fail(&s->diag, "HY010", -99999, "statement is not prepared");
    d->cancel.store(0);
    d->be->SetLockWait(s->query_timeout > 0 ? s->query_timeout * 1000 : kDefaultLockWaitMs,
                       &d->cancel);
    if (ZelSQLRETURN rc = OwnersBeforeRun(s); rc != ZEL_SQL_SUCCESS) return rc;
    DbError e;
    const Translation& tr = *s->tr;
    switch (tr.kind) {
        case StmtKind::kQuery: {
            if (!EnsureTransaction(s, tr.locking, &s->diag)) return ZEL_SQL_ERROR;
            if (!BindAll(s, &s->diag)) return ZEL_SQL_ERROR;
            int r = s->be->Step(&e);
            if (r < 0) return Fail(&s->diag, e);
            if (!d->owners_read) {
                // A query of a unit of work: the owners are read in the
                // snapshot its first step took, which the unit's
                // transaction or a query still on a row holds (a lone query
                // of a read-only unit that found none has ended its read,
                // and the owners are read in a read of their own). Changed
                // owners translate the query again, and it runs anew.
                ReadOwners(d);
                if (s->owners_gen != d->link->owners_gen) {
                    s->be->Reset();
                    const std::string text = std::move(s->text);
                    if (ZelSQLRETURN rc = PrepareStmt(s, text); rc != ZEL_SQL_SUCCESS) return rc;
                    return ExecuteStmt(s);
                }
            }
            s->state = Stmt::kLive;
            s->prefetched = r == 1;
            if (r == 0) s->be->Reset();
            // A locking cursor reads its rows at once: positioned changes
            // then stay right across the core's intermediate commits.
            if (tr.locking && !Materialise(s, &s->diag)) return ZEL_SQL_ERROR;
            return ZEL_SQL_SUCCESS;
        }
        case StmtKind::kModify:
        case StmtKind::kOther: {
            // A statement passed through unchanged may change the engine
            // connection's settings: it is closed at disconnect, not lent
            // again.
            if (tr.kind == StmtKind::kOther) d->link->reusable = false;
            if (!EnsureTransaction(s, true, &s->diag)) return ZEL_SQL_ERROR;
            if (!BindAll(s, &s->diag)) return ZEL_SQL_ERROR;
            int r;
            while ((r = s->be->Step(&e)) == 1) {
            }
            if (r < 0) return Fail(&s->diag, e);
            int64_t changed = s->be->Changes();
            s->be->Reset();
            if (tr.kind == StmtKind::kModify) s->row_count = changed;
            if (tr.kind == StmtKind::kOther) d->be->SchemaChanged();
            if (tr.kind == StmtKind::kModify && changed == 0 && !tr.sql.empty() &&
                strncasecmp(tr.sql[0].c_str(), "INSERT", 6) != 0)
                return ZEL_SQL_NO_DATA;
            return ZEL_SQL_SUCCESS;
        }
        case StmtKind::kDdl: {
            if (!DrainCursors(d, s, &s->diag)) return ZEL_SQL_ERROR;
            if (!EnsureTransaction(s, true, &s->diag)) return ZEL_SQL_ERROR;
            ZelSQLRETURN rc = RunSequence(s, tr.sql);
            // Even a sequence that failed half-way may have changed tables.
            d->be->SchemaChanged();
            if (rc != ZEL_SQL_SUCCESS) return rc;
            if (!tr.table.empty() && !d->be->NoteTable(tr.table, tr.tablespace, &e))
                return Fail(&s->diag, e);
            return ZEL_SQL_SUCCESS;
        }
        case StmtKind::kLockTable:
            return EnsureTransaction(s, true, &s->diag) ? static_cast<ZelSQLRETURN>(ZEL_SQL_SUCCESS)
                                                        : static_cast<ZelSQLRETURN>(ZEL_SQL_ERROR);
        case StmtKind::kCreateTablespace:
            if (!EnsureTransaction(s, true, &s->diag)) return ZEL_SQL_ERROR;
            if (!d->be->NoteTablespace(tr.tablespace, true, &e)) return Fail(&s->diag, e);
            return ZEL_SQL_SUCCESS;
        case StmtKind::kDropTablespace: {
            if (!DrainCursors(d, s, &s->diag)) return ZEL_SQL_ERROR;
            if (!EnsureTransaction(s, true, &s->diag)) return ZEL_SQL_ERROR;
            std::vector<std::string> tables;
            if (!d->be->TablesIn(tr.tablespace, &tables, &e)) return Fail(&s->diag, e);
            std::vector<std::string> drops;
            for (const auto& t : tables) drops.push_back("DROP TABLE IF EXISTS \"" + t + "\"");
            ZelSQLRETURN rc = RunSequence(s, drops);
            d->be->SchemaChanged();
            if (rc != ZEL_SQL_SUCCESS) return rc;
            if (!d->be->NoteTablespace(tr.tablespace, false, &e)) return Fail(&s->diag, e);
            return ZEL_SQL_SUCCESS;
        }
        case StmtKind::kNoop:
            return ZEL_SQL_SUCCESS;
    }
    return ZEL_SQL_SUCCESS;
}

// Texts translated by the process, for tests and benchmarks that check
// the translations are reused.
std::atomic<uint64_t> g_translated{0};

std::shared_ptr<Translation> TranslateCounted(const std::string& text,
                                             const std::vector<std::string>& owners,
                                             bool lock_cursor) {
    g_translated.fetch_add(1, std::memory_order_relaxed);
    return std::make_shared<Translation>(Translate(text, owners, lock_cursor));
}

template <typename Cache>
void Keep(Cache* cache, std::string key, std::shared_ptr<const Translation> tr) {
    if (cache->size() >= kMaxTranslations) cache->clear();
    cache->emplace(std::move(key), std::move(tr));
}

// The translation of a statement text, made once per engine connection (a
// translation depends only on the text, the table owners and whether a
// locking cursor was asked for), and in `current_of` the cursor that the
// text's WHERE CURRENT OF names, if any.
//
// A positioned change is kept under its text without the cursor name: the
// same change through the next cursor then finds it. It is kept so only
// after the text with this name translated to a change of the cursor named
// last: the stem then lexes to the same tokens whatever plain name follows
// it, and so translates the same but for the name, which stays the
// statement's own.
std::shared_ptr<const Translation> TranslationOf(PooledConnection* c, const std::string& text,
                                                 bool lock_cursor, std::string* current_of) {
    const int kind = lock_cursor ? 1 : 0;
    auto& cache = c->translations[kind];
    if (auto it = cache.find(text); it != cache.end()) {
        *current_of = it->second->current_of;
        return it->second;
    }
    std::string_view stem;
    std::string cursor;
    const bool split = SplitCursorName(text, &stem, &cursor);
    auto& positioned = c->positioned[kind];
    std::string key;
    if (split) {
        key.assign(stem);
        if (auto it = positioned.find(key); it != positioned.end()) {
            *current_of = std::move(cursor);
            return it->second;
        }
    }
    std::shared_ptr<Translation> tr = TranslateCounted(text, c->owners, lock_cursor);
    *current_of = tr->current_of;
    if (split && tr->error.empty() && tr->kind == StmtKind::kModify && tr->current_of == cursor) {
        tr->current_of.clear();
        Keep(&positioned, std::move(key), tr);
    } else {
        Keep(&cache, text, tr);
    }
    return tr;
}

// The table owners of the engine connection, read afresh: the
// translations strip the owners' names, so new owners (another process may
// have added one) make them anew, and the statements translated before
// are translated again when they run (see ExecuteStmt).
//
// Inside a read that is open, the owners are not read again while the
// database's data version is the one they were last read under: nothing
// was committed since, by any connection, so they are as they were. A
// request reads them at the start of every connect, and the read was a
// statement and, after a search had filled the engine connection's page
// cache with other pages, a read of the file.
void ReadOwners(Dbc* d) {
    d->owners_read = true;
    PooledConnection* link = d->link.get();
    uint32_t version = 0;
    if (link->owners_versioned && d->be->DataVersion(&version) && version == link->owners_version)
        return;
    std::vector<std::string> owners;
    const bool read = link->be->Owners(&owners);
    link->owners_known = true;
    // The version of the read they were read in; only a complete read counts.
    link->owners_versioned = read && d->be->DataVersion(&link->owners_version);
    if (owners != link->owners) {
        link->owners = std::move(owners);
        ++link->owners_gen;
        for (auto& cache : link->translations) cache.clear();
        for (auto& cache : link->positioned) cache.clear();
    }
}

// Whether a statement prepared now must have the owners read first. They
// are read once per connect. An engine connection that never read them,
// and a connect whose statements each run on their own (autocommit), read
// them here. Otherwise the first statement to run reads them inside its
// transaction (or, a lone query of a read-only unit, inside the snapshot
// of its first step), where the read costs no lock of its own; until then
// statements are translated with the owners as the engine connection last
// read them.
bool OwnersWantedAtPrepare(Dbc* d) {
    return !d->owners_read &&
           (!d->link->owners_known || d->autocommit || d->be->InTransaction());
}

ZelSQLRETURN TranslateAndPrepare(Stmt* s, const std::string& text) {
    Dbc* d = s->dbc;
    s->tr = TranslationOf(d->link.get(), text, s->concurrency == ZEL_SQL_CONCUR_LOCK,
                          &s->current_of);
    s->owners_gen = d->link->owners_gen;
    // Kept only while the owners are still to be read in this connect.
    if (d->owners_read) {
        s->text.clear();
    } else {
        s->text = text;
    }
    const Translation& tr = *s->tr;
    if (!tr.error.empty()) return Fail(&s->diag, "42601", -104, tr.error);
    if ((tr.kind == StmtKind::kQuery || tr.kind == StmtKind::kModify ||
         tr.kind == StmtKind::kOther) &&
        tr.sql.size() == 1) {
        DbError e;
        if (!d->be->Prepare(tr.sql[0], &s->be, &e)) return Fail(&s->diag, e);
    }
    s->prepared = true;
    return ZEL_SQL_SUCCESS;
}

ZelSQLRETURN PrepareStmt(Stmt* s, const std::string& text) {
    s->diag.Clear();
    ReleaseEngineStatement(s);
    Dbc* d = s->dbc;
    // A statement outlives a disconnect of its connection; it has no
    // engine to run on until the next connect.
    if (!d->be) return Fail(&s->diag, "08003", -900, "connection is not open");
    if (OwnersWantedAtPrepare(d)) ReadOwners(d);
    ZelSQLRETURN rc = TranslateAndPrepare(s, text);
    if (rc != ZEL_SQL_SUCCESS && !d->owners_read) {
        // A name qualified by an owner added since the owners were last
        // read fails here: they are read, and the text is tried once more
        // when they changed.
        const uint64_t seen = d->link->owners_gen;
        ReadOwners(d);
        if (d->link->owners_gen != seen) {
            s->diag.Clear();
            rc = TranslateAndPrepare(s, text);
        }
    }
    return rc;
}

ZelSQLRETURN EndTransaction(Dbc* d, int completion, Diags* diag) {
    if (!d->be) return ZEL_SQL_SUCCESS;
    DbError e;
    if (completion == ZEL_SQL_COMMIT) {
        if (!d->be->Commit(&e)) return Fail(diag, e);
        return ZEL_SQL_SUCCESS;
    }
    if (!DrainCursors(d, nullptr, diag)) return ZEL_SQL_ERROR;
    if (!d->be->Rollback(&e)) return Fail(diag, e);
    return ZEL_SQL_SUCCESS;
}

// Ends the connection: its statements let go of the engine, and the engine
// connection goes back to the pool, which rolls back what is still open.
void DisconnectDbc(Dbc* d) {
    for (Stmt* s : d->stmts) ReleaseEngineStatement(s);
    std::unique_ptr<PooledConnection> link;
    {
        std::lock_guard<std::mutex> lock(g_contexts_mu);
        for (auto it = g_contexts.begin(); it != g_contexts.end();)
            it = it->second == d ? g_contexts.erase(it) : std::next(it);
        link = std::move(d->link);
        d->be = nullptr;
    }
    GiveBackConnection(std::move(link));
}

}  // namespace

namespace orvex {

Dbc* DbcOfContext(void* context) {
    std::lock_guard<std::mutex> lock(g_contexts_mu);
    auto it = g_contexts.find(context);
    return it == g_contexts.end() ? nullptr : AsDbc(it->second);
}

void CancelDbc(Dbc* dbc) {
    dbc->cancel.store(1);
    std::lock_guard<std::mutex> lock(g_contexts_mu);
    if (dbc->be) dbc->be->Interrupt();
}

bool DrainCursors(Dbc* dbc, Stmt* keep, Diags* diag) {
    for (Stmt* o : dbc->stmts)
        if (o != keep && o->state == Stmt::kLive && !Materialise(o, diag)) return false;
    return true;
}

}  // namespace orvex

extern "C" {

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLAllocHandle(ZelSQLSMALLINT type,
                                                                      ZelSQLHANDLE input,
                                                                      ZelSQLHANDLE* output) {
    if (!output) return ZEL_SQL_ERROR;
    *output = nullptr;
    switch (type) {
        case ZEL_SQL_HANDLE_ENV: {
            auto* e = new (std::nothrow) Env;
            if (!e) return ZEL_SQL_ERROR;
            e->magic = kEnvMagic;
            e->pid = CurrentPid();
            *output = e;
            return ZEL_SQL_SUCCESS;
        }
        case ZEL_SQL_HANDLE_DBC: {
            Env* env = AsEnv(input);
            if (!env) return ZEL_SQL_INVALID_HANDLE;
            auto* d = new (std::nothrow) Dbc;
            if (!d) return Fail(&env->diag, "HY001", -99999, "out of memory");
            d->magic = kDbcMagic;
            d->pid = CurrentPid();
            d->env = env;
            env->dbcs.push_back(d);
            *output = d;
            return ZEL_SQL_SUCCESS;
        }
        case ZEL_SQL_HANDLE_STMT: {
            Dbc* d = AsDbc(input);
            if (!d) return ZEL_SQL_INVALID_HANDLE;
            if (!d->be) return Fail(&d->diag, "08003", -900, "connection is not open");
            auto* s = new (std::nothrow) Stmt;
            if (!s) return Fail(&d->diag, "HY001", -99999, "out of memory");
            s->magic = kStmtMagic;
            s->pid = CurrentPid();
            s->dbc = d;
            s->cursor_name = "SQLCUR" + std::to_string(d->next_cursor++);
            d->stmts.push_back(s);
            *output = s;
            return ZEL_SQL_SUCCESS;
        }
        default:
            return ZEL_SQL_ERROR;
    }
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLFreeHandle(ZelSQLSMALLINT type,
                                                                     ZelSQLHANDLE handle) {
    switch (type) {
        case ZEL_SQL_HANDLE_ENV: {
            Env* e = AsEnv(handle);
            if (!e) return ZEL_SQL_INVALID_HANDLE;
            if (!e->dbcs.empty())
                return Fail(&e->diag, "HY010", -99999, "connections are still allocated");
            e->magic = 0;
            delete e;
            return ZEL_SQL_SUCCESS;
        }
        case ZEL_SQL_HANDLE_DBC: {
            Dbc* d = AsDbc(handle);
            if (!d) return ZEL_SQL_INVALID_HANDLE;
            DisconnectDbc(d);
            for (Stmt* s : d->stmts) {
                s->magic = 0;
                delete s;
            }
            auto& v = d->env->dbcs;
            v.erase(std::remove(v.begin(), v.end(), d), v.end());
            d->magic = 0;
            delete d;
            return ZEL_SQL_SUCCESS;
        }
        case ZEL_SQL_HANDLE_STMT: {
            Stmt* s = AsStmt(handle);
            if (!s) return ZEL_SQL_INVALID_HANDLE;
            ReleaseEngineStatement(s);
            auto& v = s->dbc->stmts;
            v.erase(std::remove(v.begin(), v.end(), s), v.end());
            s->magic = 0;
            delete s;
            return ZEL_SQL_SUCCESS;
        }
        default:
            return ZEL_SQL_ERROR;
    }
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLFreeStmt(ZelSQLHSTMT stmt,
                                                                   ZelSQLUSMALLINT option) {
    Stmt* s = AsStmt(stmt);
    if (!s) return ZEL_SQL_INVALID_HANDLE;
    switch (option) {
        case ZEL_SQL_CLOSE:
            CloseCursor(s);
            return ZEL_SQL_SUCCESS;
        case ZEL_SQL_DROP:
            return ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, stmt);
        case ZEL_SQL_UNBIND:
            s->cols.clear();
            return ZEL_SQL_SUCCESS;
        case ZEL_SQL_RESET_PARAMS:
            s->params.clear();
            return ZEL_SQL_SUCCESS;
        default:
            return Fail(&s->diag, "HY092", -99999, "invalid option");
    }
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLSetEnvAttr(ZelSQLHENV env, ZelSQLINTEGER,
                                                                     ZelSQLPOINTER, ZelSQLINTEGER) {
    return AsEnv(env) ? ZEL_SQL_SUCCESS : ZEL_SQL_INVALID_HANDLE;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLSetConnectAttr(ZelSQLHDBC dbc,
                                                                         ZelSQLINTEGER attribute,
                                                                         ZelSQLPOINTER value,
                                                                         ZelSQLINTEGER) {
    Dbc* d = AsDbc(dbc);
    if (!d) return ZEL_SQL_INVALID_HANDLE;
    d->diag.Clear();
    if (attribute == ZEL_SQL_ATTR_AUTOCOMMIT) {
        bool on = reinterpret_cast<intptr_t>(value) != 0;
        if (on && !d->autocommit) {
            ZelSQLRETURN rc = EndTransaction(d, ZEL_SQL_COMMIT, &d->diag);
            if (rc != ZEL_SQL_SUCCESS) return rc;
        }
        d->autocommit = on;
    } else if (attribute == ZEL_SQL_ATTR_ACCESS_MODE) {
        d->read_only = reinterpret_cast<intptr_t>(value) == ZEL_SQL_MODE_READ_ONLY;
    }
    // Every other attribute tunes engines we do not have; it is accepted.
    return ZEL_SQL_SUCCESS;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLSetStmtAttr(ZelSQLHSTMT stmt,
                                                                      ZelSQLINTEGER attribute,
                                                                      ZelSQLPOINTER value,
                                                                      ZelSQLINTEGER) {
    Stmt* s = AsStmt(stmt);
    if (!s) return ZEL_SQL_INVALID_HANDLE;
    s->diag.Clear();
    intptr_t v = reinterpret_cast<intptr_t>(value);
    if (attribute == ZEL_SQL_ATTR_CONCURRENCY) s->concurrency = static_cast<int>(v);
    if (attribute == ZEL_SQL_ATTR_QUERY_TIMEOUT) s->query_timeout = static_cast<int>(v);
    return ZEL_SQL_SUCCESS;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLConnect(ZelSQLHDBC dbc,
                                                                  ZelSQLCHAR* server,
                                                                  ZelSQLSMALLINT server_len,
                                                                  ZelSQLCHAR*, ZelSQLSMALLINT,
                                                                  ZelSQLCHAR*, ZelSQLSMALLINT) {
    Dbc* d = AsDbc(dbc);
    if (!d) return ZEL_SQL_INVALID_HANDLE;
    d->diag.Clear();
    if (d->be) return Fail(&d->diag, "08002", -99999, "connection is already open");
    std::string name = Text(server, server_len);
    std::string path = DatabasePath(name);
    if (path.empty()) return Fail(&d->diag, "08001", -1013, "database " + name + " is not known");
    DbError e;
    std::unique_ptr<PooledConnection> link = TakeConnection(path, &e);
    if (!link) return Fail(&d->diag, e);
    d->owners_read = false;
    d->be = link->be.get();
    d->link = std::move(link);
    d->autocommit = true;
    d->read_only = false;
    return ZEL_SQL_SUCCESS;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLDisconnect(ZelSQLHDBC dbc) {
    Dbc* d = AsDbc(dbc);
    if (!d) return ZEL_SQL_INVALID_HANDLE;
    d->diag.Clear();
    if (!d->be) return Fail(&d->diag, "08003", -900, "connection is not open");
    DisconnectDbc(d);
    return ZEL_SQL_SUCCESS;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLEndTran(ZelSQLSMALLINT type,
                                                                  ZelSQLHANDLE handle,
                                                                  ZelSQLSMALLINT completion) {
    if (type == ZEL_SQL_HANDLE_ENV) {
        Env* e = AsEnv(handle);
        if (!e) return ZEL_SQL_INVALID_HANDLE;
        e->diag.Clear();
        ZelSQLRETURN rc = ZEL_SQL_SUCCESS;
        for (Dbc* d : e->dbcs) {
            ZelSQLRETURN r = EndTransaction(d, completion, &e->diag);
            if (r != ZEL_SQL_SUCCESS) rc = r;
        }
        return rc;
    }
    if (type == ZEL_SQL_HANDLE_DBC) {
        Dbc* d = AsDbc(handle);
        if (!d) return ZEL_SQL_INVALID_HANDLE;
        d->diag.Clear();
        return EndTransaction(d, completion, &d->diag);
    }
    return ZEL_SQL_ERROR;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLTransact(ZelSQLHENV env, ZelSQLHDBC dbc,
                                                                   ZelSQLUSMALLINT completion) {
    if (dbc) return ZelSQLEndTran(ZEL_SQL_HANDLE_DBC, dbc, static_cast<ZelSQLSMALLINT>(completion));
    return ZelSQLEndTran(ZEL_SQL_HANDLE_ENV, env, static_cast<ZelSQLSMALLINT>(completion));
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLPrepare(ZelSQLHSTMT stmt,
                                                                  ZelSQLCHAR* text,
                                                                  ZelSQLINTEGER length) {
    Stmt* s = AsStmt(stmt);
    if (!s) return ZEL_SQL_INVALID_HANDLE;
    if (!text) return Fail(&s->diag, "HY009", -99999, "no statement text");
    return PrepareStmt(s, Text(text, length));
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLExecute(ZelSQLHSTMT stmt) {
    Stmt* s = AsStmt(stmt);
    if (!s) return ZEL_SQL_INVALID_HANDLE;
    return ExecuteStmt(s);
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLExecDirect(ZelSQLHSTMT stmt,
                                                                     ZelSQLCHAR* text,
                                                                     ZelSQLINTEGER length) {
    Stmt* s = AsStmt(stmt);
    if (!s) return ZEL_SQL_INVALID_HANDLE;
    if (!text) return Fail(&s->diag, "HY009", -99999, "no statement text");
    ZelSQLRETURN rc = PrepareStmt(s, Text(text, length));
    if (rc != ZEL_SQL_SUCCESS) return rc;
    return ExecuteStmt(s);
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLBindParameter(
    ZelSQLHSTMT stmt, ZelSQLUSMALLINT number, ZelSQLSMALLINT, ZelSQLSMALLINT c_type,
    ZelSQLSMALLINT sql_type, ZelSQLULEN column_size, ZelSQLSMALLINT, ZelSQLPOINTER value,
    ZelSQLLEN buffer_length, ZelSQLLEN* indicator) {
    Stmt* s = AsStmt(stmt);
    if (!s) return ZEL_SQL_INVALID_HANDLE;
    s->diag.Clear();
    if (number == 0) return Fail(&s->diag, "07009", -99999, "invalid parameter number");
    if (s->params.size() < number) {
        // Binds come one number after the other: room for a usual statement's
        // at the first spares a growth per bind.
        if (s->params.capacity() < number) s->params.reserve(std::max<std::size_t>(number, 16));
        s->params.resize(number);
    }
    s->params[number - 1] =
        ParamBind{true, c_type, sql_type, column_size, value, buffer_length, indicator};
    return ZEL_SQL_SUCCESS;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLBindCol(
    ZelSQLHSTMT stmt, ZelSQLUSMALLINT column, ZelSQLSMALLINT c_type, ZelSQLPOINTER value,
    ZelSQLLEN buffer_length, ZelSQLLEN* indicator) {
    Stmt* s = AsStmt(stmt);
    if (!s) return ZEL_SQL_INVALID_HANDLE;
    s->diag.Clear();
    if (column == 0) return Fail(&s->diag, "07009", -99999, "invalid column number");
    if (s->cols.size() < column) {
        if (s->cols.capacity() < column) s->cols.reserve(std::max<std::size_t>(column, 16));
        s->cols.resize(column);
    }
    s->cols[column - 1] = ColBind{c_type, value, buffer_length, indicator};
    return ZEL_SQL_SUCCESS;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLFetch(ZelSQLHSTMT stmt) {
    Stmt* s = AsStmt(stmt);
    if (!s) return ZEL_SQL_INVALID_HANDLE;
    s->diag.Clear();
    s->positioned = false;
    if (s->state == Stmt::kIdle) return Fail(&s->diag, "24000", -501, "no open cursor");
    std::vector<OwnedCell>* row = nullptr;
    if (s->state == Stmt::kLive) {
        if (!s->prefetched) {
            s->dbc->cancel.store(0);
            DbError e;
            int r = s->be->Step(&e);
            if (r < 0) {
                CloseCursor(s);
                return Fail(&s->diag, e);
            }
            if (r == 0) {
                CloseCursor(s);
                return ZEL_SQL_NO_DATA;
            }
        }
        s->prefetched = false;
    } else {
        if (s->next_row >= s->rows.size()) {
            CloseCursor(s);
            return ZEL_SQL_NO_DATA;
        }
        row = &s->rows[s->next_row++];
    }
    const bool rowid_column = s->tr && s->tr->rowid_column;
    int offset = rowid_column ? 1 : 0;
    int count = row ? static_cast<int>(row->size()) : s->be->ColumnCount();
    auto cell = [&](int i) {
        return row ? (*row)[static_cast<size_t>(i)].View() : s->be->Column(i);
    };
    if (rowid_column) {
        s->current_rowid = cell(0).i;
        s->positioned = true;
    }
    bool truncated = false;
    for (size_t c = 0; c < s->cols.size(); ++c) {
        const ColBind& b = s->cols[c];
        if (!b.value && !b.indicator) continue;
        int index = static_cast<int>(c) + offset;
        if (index >= count)
            return Fail(&s->diag, "07009", -99999,
                        "column " + std::to_string(c + 1) + " does not exist");
        int r = PutColumn(cell(index), b, &s->diag, static_cast<int>(c + 1));
        if (r < 0) return ZEL_SQL_ERROR;
        truncated = truncated || r == 1;
    }
    if (truncated) {
        s->diag.Add("01004", 0, "a value was truncated on fetch");
        return ZEL_SQL_SUCCESS_WITH_INFO;
    }
    return ZEL_SQL_SUCCESS;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLCancel(ZelSQLHSTMT stmt) {
    // Called from another thread while the statement runs: only the cancel
    // word and the engine's interrupt are touched.
    Stmt* s = AsStmt(stmt);
    if (!s) return ZEL_SQL_INVALID_HANDLE;
    CancelDbc(s->dbc);
    return ZEL_SQL_SUCCESS;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLGetCursorName(
    ZelSQLHSTMT stmt, ZelSQLCHAR* name, ZelSQLSMALLINT buffer_length, ZelSQLSMALLINT* name_length) {
    Stmt* s = AsStmt(stmt);
    if (!s) return ZEL_SQL_INVALID_HANDLE;
    s->diag.Clear();
    const std::string& n = s->cursor_name;
    if (name_length) *name_length = static_cast<ZelSQLSMALLINT>(n.size());
    if (name && buffer_length > 0) {
        size_t copy = std::min(n.size(), static_cast<size_t>(buffer_length - 1));
        std::memcpy(name, n.data(), copy);
        name[copy] = 0;
        if (copy < n.size()) {
            s->diag.Add("01004", 0, "cursor name truncated");
            return ZEL_SQL_SUCCESS_WITH_INFO;
        }
    }
    return ZEL_SQL_SUCCESS;
}

// Not in the call table: the core finds it by name and does without it
// when a module lacks it.
__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLRowCount(ZelSQLHSTMT stmt,
                                                                   ZelSQLLEN* rows) {
    Stmt* s = AsStmt(stmt);
    if (!s) return ZEL_SQL_INVALID_HANDLE;
    s->diag.Clear();
    if (!rows) return Fail(&s->diag, "HY009", -99999, "no place for the row count");
    constexpr int64_t kMax = std::numeric_limits<ZelSQLLEN>::max();
    *rows = static_cast<ZelSQLLEN>(std::min(s->row_count, kMax));
    return ZEL_SQL_SUCCESS;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLGetDiagRec(
    ZelSQLSMALLINT type, ZelSQLHANDLE handle, ZelSQLSMALLINT record, ZelSQLCHAR* state,
    ZelSQLINTEGER* native, ZelSQLCHAR* message, ZelSQLSMALLINT buffer_length,
    ZelSQLSMALLINT* message_length) {
    Diags* d = nullptr;
    if (type == ZEL_SQL_HANDLE_ENV && AsEnv(handle)) d = &AsEnv(handle)->diag;
    if (type == ZEL_SQL_HANDLE_DBC && AsDbc(handle)) d = &AsDbc(handle)->diag;
    if (type == ZEL_SQL_HANDLE_STMT && AsStmt(handle)) d = &AsStmt(handle)->diag;
    if (!d) return ZEL_SQL_INVALID_HANDLE;
    if (record < 1) return ZEL_SQL_ERROR;
    if (static_cast<size_t>(record) > d->records.size()) return ZEL_SQL_NO_DATA;
    const DbError& r = d->records[static_cast<size_t>(record - 1)];
    if (state) {
        std::memset(state, 0, 6);
        std::memcpy(state, r.state.data(), std::min<size_t>(5, r.state.size()));
    }
    if (native) *native = r.native;
    std::string text = "[ORVEX] " + r.message;
    if (message_length)
        *message_length = static_cast<ZelSQLSMALLINT>(std::min<size_t>(text.size(), 32767));
    if (message && buffer_length > 0) {
        size_t copy = std::min(text.size(), static_cast<size_t>(buffer_length - 1));
        std::memcpy(message, text.data(), copy);
        message[copy] = 0;
        if (copy < text.size()) return ZEL_SQL_SUCCESS_WITH_INFO;
    }
    return ZEL_SQL_SUCCESS;
}

__attribute__((visibility("default"))) ZelSQLRETURN ZelSQLGetInfo(ZelSQLHDBC dbc,
                                                                  ZelSQLUSMALLINT info_type,
                                                                  ZelSQLPOINTER value,
                                                                  ZelSQLSMALLINT buffer_length,
                                                                  ZelSQLSMALLINT* length) {
    Dbc* d = AsDbc(dbc);
    if (!d) return ZEL_SQL_INVALID_HANDLE;
    d->diag.Clear();
    std::string text;
    if (info_type == ZEL_SQL_DBMS_VER) {
        if (!d->be) return Fail(&d->diag, "08003", -900, "connection is not open");
        text = "08.01.0000 " + d->be->Version();
    } else if (info_type == 17) {
        text = "ORVEX";
    } else if (info_type == ZEL_SQL_DATABASE_NAME) {
        if (!d->link) return Fail(&d->diag, "08003", -900, "connection is not open");
        text = d->link->path;
    } else {
        return Fail(&d->diag, "HY096", -99999, "information type not supported");
    }
    if (length) *length = static_cast<ZelSQLSMALLINT>(text.size());
    if (value && buffer_length > 0) {
        size_t copy = std::min(text.size(), static_cast<size_t>(buffer_length - 1));
        std::memcpy(value, text.data(), copy);
        static_cast<char*>(value)[copy] = 0;
        if (copy < text.size()) {
            d->diag.Add("01004", 0, "information truncated");
            return ZEL_SQL_SUCCESS_WITH_INFO;
        }
    }
    return ZEL_SQL_SUCCESS;
}

// Not in the call table: the number of statement texts the process has
// translated, for tests and benchmarks.
__attribute__((visibility("default"))) uint64_t ZelOrvexTranslations(void) {
    return g_translated.load(std::memory_order_relaxed);
}

__attribute__((visibility("default"))) int KovDBMS_ConnectionOptions(void* context,
                                                                     ZelSQLHDBC dbc) {
    Dbc* d = AsDbc(dbc);
    if (!d) return ZEL_SQL_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(g_contexts_mu);
    g_contexts[context] = d;
    return 0;
}

}  // extern "C"
