// The KovDBMS entries of the call table: interface version, code page,
// database creation with the system tables, statistics, the segment export
// and import utilities, the table administration entries, and a clean
// refusal from the administration entries this engine has no use for. Also
// the table filled by KovDBMS_GetFuncs and the registry that maps database
// names to files. What is particular to an engine (reading a table in its
// stored order, rebuilding indexes, statistics) is the backend's.
//
// Export file format "VORL" (version 1), all integers little-endian:
//   "VORL" 0x01, u32 column count, then per row a byte 'R' followed by one
//   cell per column: 'N' (null), 'I' + i64, 'D' + f64 bits, 'T' or 'B' + u32
//   length + bytes; the file ends with a byte 'E' and the u32 row count.
// A reader refuses a file whose trailer count differs from the rows it
// read, or that holds anything after the trailer.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/zelorvex/orvex_handles.h"
#include "modules/zelorvex/orvex_tables.h"

extern "C" {
ZelSQLRETURN ZelSQLAllocHandle(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLHANDLE*);
ZelSQLRETURN ZelSQLBindCol(ZelSQLHSTMT, ZelSQLUSMALLINT, ZelSQLSMALLINT, ZelSQLPOINTER, ZelSQLLEN,
                           ZelSQLLEN*);
ZelSQLRETURN ZelSQLBindParameter(ZelSQLHSTMT, ZelSQLUSMALLINT, ZelSQLSMALLINT, ZelSQLSMALLINT,
                                 ZelSQLSMALLINT, ZelSQLULEN, ZelSQLSMALLINT, ZelSQLPOINTER,
                                 ZelSQLLEN, ZelSQLLEN*);
ZelSQLRETURN ZelSQLCancel(ZelSQLHSTMT);
ZelSQLRETURN ZelSQLConnect(ZelSQLHDBC, ZelSQLCHAR*, ZelSQLSMALLINT, ZelSQLCHAR*, ZelSQLSMALLINT,
                           ZelSQLCHAR*, ZelSQLSMALLINT);
ZelSQLRETURN ZelSQLDisconnect(ZelSQLHDBC);
ZelSQLRETURN ZelSQLEndTran(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLSMALLINT);
ZelSQLRETURN ZelSQLExecDirect(ZelSQLHSTMT, ZelSQLCHAR*, ZelSQLINTEGER);
ZelSQLRETURN ZelSQLExecute(ZelSQLHSTMT);
ZelSQLRETURN ZelSQLFetch(ZelSQLHSTMT);
ZelSQLRETURN ZelSQLFreeHandle(ZelSQLSMALLINT, ZelSQLHANDLE);
ZelSQLRETURN ZelSQLFreeStmt(ZelSQLHSTMT, ZelSQLUSMALLINT);
ZelSQLRETURN ZelSQLGetCursorName(ZelSQLHSTMT, ZelSQLCHAR*, ZelSQLSMALLINT, ZelSQLSMALLINT*);
ZelSQLRETURN ZelSQLGetDiagRec(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLSMALLINT, ZelSQLCHAR*,
                              ZelSQLINTEGER*, ZelSQLCHAR*, ZelSQLSMALLINT, ZelSQLSMALLINT*);
ZelSQLRETURN ZelSQLGetInfo(ZelSQLHDBC, ZelSQLUSMALLINT, ZelSQLPOINTER, ZelSQLSMALLINT,
                           ZelSQLSMALLINT*);
ZelSQLRETURN ZelSQLPrepare(ZelSQLHSTMT, ZelSQLCHAR*, ZelSQLINTEGER);
ZelSQLRETURN ZelSQLSetConnectAttr(ZelSQLHDBC, ZelSQLINTEGER, ZelSQLPOINTER, ZelSQLINTEGER);
ZelSQLRETURN ZelSQLSetEnvAttr(ZelSQLHENV, ZelSQLINTEGER, ZelSQLPOINTER, ZelSQLINTEGER);
ZelSQLRETURN ZelSQLSetStmtAttr(ZelSQLHSTMT, ZelSQLINTEGER, ZelSQLPOINTER, ZelSQLINTEGER);
ZelSQLRETURN ZelSQLTransact(ZelSQLHENV, ZelSQLHDBC, ZelSQLUSMALLINT);
int KovDBMS_ConnectionOptions(void*, ZelSQLHDBC);
}

using namespace orvex;

namespace {

constexpr int kCodePageUtf8 = 1208;
constexpr const char* kRegistryName = "zelorvex.dbs";

bool ValidName(const std::string& s) {
    if (s.empty() || s.size() > 128) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

std::string ModuleDir() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModuleDir), &info) || !info.dli_fname) return ".";
    std::string p = info.dli_fname;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

void WriteMessage(const char* file, const std::string& text) {
    if (!file || !*file) return;
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string line = text + "\n";
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

// The connection an entry works on: the one the core announced for its
// context, or one borrowed from the pool for a named database.
struct Target {
    BeConnection* be = nullptr;
    Dbc* dbc = nullptr;  // the context's connection, or null
    std::unique_ptr<PooledConnection> own;
    std::string path;  // the database file
    ~Target() { GiveBackConnection(std::move(own)); }
};

// `database` empty: the context's connection; else the named database (a
// registered name or a file).
bool OpenTarget(void* context, const char* database, Target* t, DbError* err) {
    if (!database || !*database) {
        Dbc* d = DbcOfContext(context);
        if (!d || !d->be) {
            *err = DbError{"08003", -1024, "no connection for this context"};
            return false;
        }
        t->dbc = d;
        t->be = d->be;
        t->path = d->link->path;
        return true;
    }
    t->path = DatabasePath(database);
    if (t->path.empty()) {
        *err = DbError{"08001", -1013, std::string("database ") + database + " is not known"};
        return false;
    }
    t->own = TakeConnection(t->path, err);
    t->be = t->own ? t->own->be.get() : nullptr;
    return t->be != nullptr;
}

// The native code of a data file that is not a valid exchange file.
constexpr int kNativeBadFile = -3088;
// Longest text or binary value a data file may hold.
constexpr uint32_t kMaxValue = 64u << 20;
// Most columns a data file may declare.
constexpr uint32_t kMaxColumns = 4096;

// Buffered writer of a data file; the first failure sticks.
class VorlWriter {
  public:
    explicit VorlWriter(int fd) : fd_(fd) {}
    void Byte(char c) { Put(&c, 1); }
    void U32(uint32_t v) {
        char b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        Put(b, 4);
    }
    void U64(uint64_t v) {
        char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        Put(b, 8);
    }
    void Put(const char* p, size_t n) {
        buf_.append(p, n);
        if (buf_.size() >= (1u << 20)) Flush();
    }
    bool Flush() {
        size_t done = 0;
        while (ok_ && done < buf_.size()) {
            ssize_t w = write(fd_, buf_.data() + done, buf_.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok_ = false;
            else
                done += static_cast<size_t>(w);
        }
        buf_.clear();
        return ok_;
    }

  private:
    int fd_;
    std::string buf_;
    bool ok_ = true;
};

class VorlReader {
  public:
    explicit VorlReader(FILE* f) : f_(f) {}
    bool Byte(char* c) {
        int v = std::fgetc(f_);
        if (v == EOF) return false;
        *c = static_cast<char>(v);
        return true;
    }
    bool U32(uint32_t* v) {
        unsigned char b[4];
        if (std::fread(b, 1, 4, f_) != 4) return false;
        *v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
    bool U64(uint64_t* v) {
        unsigned char b[8];
        if (std::fread(b, 1, 8, f_) != 8) return false;
        *v = 0;
        for (int i = 7; i >= 0; --i) *v = (*v << 8) | b[i];
        return true;
    }
    bool Bytes(std::string* s, uint32_t n) {
        s->resize(n);
        return n == 0 || std::fread(s->data(), 1, n, f_) == n;
    }
    bool AtEnd() { return std::fgetc(f_) == EOF; }

  private:
    FILE* f_;
};

// Writes every row of `table` to `path` in the exchange format. A failed
// export leaves no data file behind.
bool WriteTable(BeConnection* be, const std::string& table, const char* path, uint32_t* count,
                DbError* err) {
    std::unique_ptr<BeStatement> st;
    if (!be->ScanTable(table, &st, err)) return false;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *err = DbError{"58030", -2036,
                       std::string("cannot create ") + path + ": " + std::strerror(errno)};
        return false;
    }
    VorlWriter out(fd);
    out.Put("VORL\x01", 5);
    uint32_t ncol = static_cast<uint32_t>(st->ColumnCount());
    out.U32(ncol);
    *count = 0;
    int r;
    while ((r = st->Step(err)) == 1) {
        out.Byte('R');
        for (uint32_t i = 0; i < ncol; ++i) {
            Cell c = st->Column(static_cast<int>(i));
            switch (c.kind) {
                case Cell::kNull:
                    out.Byte('N');
                    break;
                case Cell::kInt:
                    out.Byte('I');
                    out.U64(static_cast<uint64_t>(c.i));
                    break;
                case Cell::kReal: {
                    uint64_t bits;
                    std::memcpy(&bits, &c.d, 8);
                    out.Byte('D');
                    out.U64(bits);
                    break;
                }
                default:
                    out.Byte(c.kind == Cell::kText ? 'T' : 'B');
                    out.U32(static_cast<uint32_t>(c.n));
                    out.Put(c.p ? c.p : "", c.n);
            }
        }
        ++*count;
    }
    st.reset();
    bool ok = r == 0;
    if (ok) {
        out.Byte('E');
        out.U32(*count);
        ok = out.Flush();
        if (!ok) *err = DbError{"58030", -2036, std::string("cannot write ") + path};
    }
    ok = close(fd) == 0 && ok;
    if (!ok) {
        if (err->state.empty()) *err = DbError{"58030", -2036, std::string("cannot write ") + path};
        unlink(path);
    }
    return ok;
}

// Inserts the rows of the data file at `path` into `table` after removing
// the rows it holds. Runs inside whatever transaction the connection has.
bool ReadTable(BeConnection* be, const std::string& table, const char* path, uint32_t* count,
               DbError* err) {
    auto bad = [&](const char* why) {
        *err = DbError{"22000", kNativeBadFile, why};
        return false;
    };
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (!f) {
        if (fd >= 0) close(fd);
        *err = DbError{"58030", -2036, std::string("cannot open ") + path};
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);
    VorlReader in(f);
    std::string magic;
    if (!in.Bytes(&magic, 5) || magic != std::string("VORL\x01", 5))
        return bad("the data file is not in the VORL format");
    uint32_t ncol = 0;
    if (!in.U32(&ncol) || ncol == 0 || ncol > kMaxColumns) return bad("bad column count");
    std::unique_ptr<BeStatement> st;
    if (!be->Exec("DELETE FROM \"" + table + "\"", err)) return false;
    std::string sql = "INSERT INTO \"" + table + "\" VALUES (";
    for (uint32_t i = 0; i < ncol; ++i) sql += i ? ", ?" : "?";
    sql += ")";
    if (!be->Prepare(sql, &st, err)) return false;
    std::vector<std::string> texts(ncol);
    *count = 0;
    for (;;) {
        char tag;
        if (!in.Byte(&tag)) return bad("truncated data file");
        if (tag == 'E') {
            uint32_t expect;
            if (!in.U32(&expect) || expect != *count) return bad("row count mismatch");
            if (!in.AtEnd()) return bad("data after the end of the rows");
            return true;
        }
        if (tag != 'R') return bad("corrupt data file");
        for (uint32_t i = 0; i < ncol; ++i) {
            char k;
            Cell c;
            uint64_t v;
            uint32_t n;
            if (!in.Byte(&k)) return bad("truncated data file");
            if (k == 'N') {
            } else if (k == 'I' && in.U64(&v)) {
                c = Cell{Cell::kInt, static_cast<int64_t>(v)};
            } else if (k == 'D' && in.U64(&v)) {
                c.kind = Cell::kReal;
                std::memcpy(&c.d, &v, 8);
            } else if ((k == 'T' || k == 'B') && in.U32(&n) && n <= kMaxValue) {
                if (!in.Bytes(&texts[i], n)) return bad("truncated data file");
                c = Cell{k == 'T' ? Cell::kText : Cell::kBlob, 0, 0, texts[i].data(), n};
            } else {
                return bad("corrupt data file");
            }
            if (!st->Bind(static_cast<int>(i + 1), c, err)) return false;
        }
        if (st->Step(err) < 0) return false;
        st->Reset();
        ++*count;
    }
}

// Imports the data file into `table` on the target's connection. On the
// core's own connection (autocommit off) the rows join the core's unit of
// work, so that the core can still refuse them (a row count it does not
// expect) by rolling back; any other connection commits or rolls back here.
bool ImportInto(Target* t, const std::string& table, const char* path, uint32_t* count,
                DbError* err) {
    bool own_txn = false;
    if (!t->be->InTransaction()) {
        if (!t->be->Begin(true, err)) return false;
        own_txn = !(t->dbc && !t->dbc->autocommit);
    }
    bool ok = ReadTable(t->be, table, path, count, err);
    if (own_txn) {
        DbError ignored;
        if (ok) ok = t->be->Commit(err);
        if (!ok) t->be->Rollback(&ignored);
    }
    return ok;
}

// A file name beside the database file.
std::string BesideDatabase(const std::string& database_path, const std::string& name) {
    size_t slash = database_path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : database_path.substr(0, slash)) + "/" +
           name;
}

// Moves rows between a table and a data file on the target's connection.
using TableTransfer = bool (*)(Target* t, const std::string& table, const char* path,
                               uint32_t* count, DbError* err);

bool ExportFrom(Target* t, const std::string& table, const char* path, uint32_t* count,
                DbError* err) {
    return WriteTable(t->be, table, path, count, err);
}

// The body of KovDBMS_Export and KovDBMS_Import on the context's
// connection: checks the names, moves the rows and reports the outcome in
// the message file ("<VERB> failed: ..." or "Number of rows <done>: n").
int TransferEntry(void* context, const char* table, const char* data_file, const char* message_file,
                  int32_t* format, int32_t* rows, int32_t* sql_code, const char* verb,
                  const char* done, TableTransfer transfer) {
    if (rows) *rows = 0;
    if (sql_code) *sql_code = 0;
    auto refuse = [&](const std::string& why, int code) {
        WriteMessage(message_file, std::string(verb) + " failed: " + why);
        if (sql_code) *sql_code = code;
        return -1;
    };
    if (!table || !ValidName(table) || !data_file || !*data_file)
        return refuse("invalid table or file name", -104);
    Target t;
    DbError e;
    uint32_t count = 0;
    if (!OpenTarget(context, nullptr, &t, &e) || !transfer(&t, table, data_file, &count, &e))
        return refuse(e.message, e.native);
    WriteMessage(message_file,
                 std::string("Number of rows ") + done + ": " + std::to_string(count));
    if (format) *format = 0;
    if (rows) *rows = static_cast<int32_t>(count);
    return 0;
}

// The table administration entries: a valid table name, the connection to
// the named database (or the context's own), then the entry's step on it.
// A table's export file is "<TABLE>.vorl" beside the database file.
using TableStep = bool (*)(Target* t, const char* table, DbError* err);

int TableEntry(void* context, const char* database, const char* table, TableStep step) {
    if (!table || !ValidName(table)) return -1;
    Target t;
    DbError e;
    if (!OpenTarget(context, database, &t, &e)) return -1;
    return step(&t, table, &e) ? 0 : -1;
}

std::string TableFile(const Target& t, const char* table) {
    return BesideDatabase(t.path, std::string(table) + ".vorl");
}

bool ExportTableFile(Target* t, const char* table, DbError* err) {
    uint32_t count = 0;
    return WriteTable(t->be, table, TableFile(*t, table).c_str(), &count, err);
}

// The context's connection keeps its caller's unit of work; a connection of
// the module's own commits here.
bool ImportTableFile(Target* t, const char* table, DbError* err) {
    uint32_t count = 0;
    bool own_txn = !t->be->InTransaction();
    if (own_txn && !t->be->Begin(true, err)) return false;
    bool ok = ReadTable(t->be, table, TableFile(*t, table).c_str(), &count, err);
    if (own_txn) {
        DbError ignored;
        if (ok) ok = t->be->Commit(err);
        if (!ok) t->be->Rollback(&ignored);
    }
    return ok;
}

bool ReorganizeTable(Target* t, const char* table, DbError* err) {
    return t->be->Reorganize(table, err);
}

bool AnalyzeTable(Target* t, const char* table, DbError* err) {
    return t->be->Analyze(table, err);
}

}  // namespace

namespace orvex {

std::string DatabasePath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    // Every connect asks: the file is read again only when it has changed.
    static std::mutex mu;
    static struct stat seen {};
    static std::map<std::string, std::string> paths;
    static const std::string file = ModuleDir() + "/" + kRegistryName;
    struct stat now {};
    if (stat(file.c_str(), &now) != 0) now = {};
    std::lock_guard<std::mutex> hold(mu);
    if (now.st_ino != seen.st_ino || now.st_size != seen.st_size ||
        now.st_mtim.tv_sec != seen.st_mtim.tv_sec || now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec) {
        paths.clear();
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            size_t tab = line.find('\t');
            if (tab != std::string::npos) paths[line.substr(0, tab)] = line.substr(tab + 1);
        }
        seen = now;
    }
    auto it = paths.find(name);
    return it == paths.end() ? std::string() : it->second;
}

bool RegisterDatabase(const std::string& name, const std::string& path) {
    if (name.find('/') != std::string::npos) return true;
    if (DatabasePath(name) == path) return true;
    std::string file = ModuleDir() + "/" + kRegistryName;
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string line = name + "\t" + path + "\n";
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return ok;
}

}  // namespace orvex

extern "C" {

__attribute__((visibility("default"))) int KovDBMS_Version(void) {
    return KOVDBMS_VERSION;
}

__attribute__((visibility("default"))) int KovDBMS_Cancel(void* context) {
    if (Dbc* d = DbcOfContext(context)) CancelDbc(d);
    return 0;
}

__attribute__((visibility("default"))) int KovDBMS_GetCodePage(void*, int32_t* code_page) {
    if (!code_page) return -1;
    *code_page = kCodePageUtf8;
    return 0;
}

__attribute__((visibility("default"))) int KovDBMS_Statistics(void* context, const char* table,
                                                              const char*) {
    Target t;
    DbError e;
    if (!OpenTarget(context, nullptr, &t, &e)) return -1;
    return t.be->Analyze(table ? table : "", &e) ? 0 : -1;
}

// Creates the database file and every system table. An existing database
// keeps its tables; missing ones are added.
__attribute__((visibility("default"))) int KovDBMS_DatabaseCreate(void*, const char* database,
                                                                  const char* owner,
                                                                  const char* directory) {
    if (!database || !*database) return -1;
    std::string own = owner && *owner ? owner : "ROOT";
    for (char& c : own) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!ValidName(own)) return -1;
    std::string path = database;
    if (path.find('/') == std::string::npos) {
        if (!ValidName(path)) return -1;
        std::string dir = directory && *directory ? directory : ".";
        mkdir(dir.c_str(), 0700);
        path = dir + "/" + database + ".db";
    }
    DbError e;
    std::unique_ptr<BeConnection> be = OpenSqlite(path, true, &e);
    if (!be) return -1;
    if (!be->Begin(true, &e) ||
        !be->Exec("INSERT OR IGNORE INTO ZELORVEX_OWNER VALUES ('" + own + "')", &e))
        return -1;
    for (const TableDef& t : SystemTables()) {
        std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + t.name + " (";
        for (size_t i = 0; i < t.columns.size(); ++i)
            sql += (i ? ", " : "") + std::string(t.columns[i].name) + " " + t.columns[i].type;
        sql += ")";
        Translation tr = Translate(sql, {}, false);
        if (!tr.error.empty() || tr.sql.size() != 1 || !be->Exec(tr.sql[0], &e)) return -1;
        if (t.unique_key && !be->Exec(std::string("CREATE UNIQUE INDEX IF NOT EXISTS ") + t.name +
                                          "_KEY ON " + t.name + " (" + t.unique_key + ")",
                                      &e))
            return -1;
        int n = 0;
        for (const char* cols : t.indexes)
            if (!be->Exec(std::string("CREATE INDEX IF NOT EXISTS ") + t.name + "_IX" +
                              std::to_string(++n) + " ON " + t.name + " (" + cols + ")",
                          &e))
                return -1;
    }
    if (!be->Commit(&e)) return -1;
    be.reset();
    return RegisterDatabase(database, path) ? 0 : -1;
}

// Writes the table's rows, in the order they are stored, to the data file
// in the exchange format. The rows are read on the context's connection.
__attribute__((visibility("default"))) int KovDBMS_Export(void* context, const char* table,
                                                          const char* data_file,
                                                          const char* message_file, int32_t* format,
                                                          int32_t* rows, int32_t* sql_code) {
    return TransferEntry(context, table, data_file, message_file, format, rows, sql_code, "EXPORT",
                         "exported", ExportFrom);
}

// Replaces the table's rows by those of the data file, in the file's order.
// Only the exchange format is read, whatever format the caller expects; the
// format read is handed back.
__attribute__((visibility("default"))) int KovDBMS_Import(void* context, const char* table,
                                                          const char* data_file,
                                                          const char* message_file, const char*,
                                                          int32_t* format, int32_t* sql_code,
                                                          int32_t* rows) {
    return TransferEntry(context, table, data_file, message_file, format, rows, sql_code, "IMPORT",
                         "imported", ImportInto);
}

// The table administration entries take the database (a registered name or
// a file; empty for the context's own connection) and a table name. A
// table's export file is "<TABLE>.vorl" beside the database file, in the
// format of KovDBMS_Export; the import reads it back and commits. Each
// returns 0 or -1.
__attribute__((visibility("default"))) int KovDBMS_DatabaseTableExport(void* context,
                                                                       const char* database,
                                                                       const char* table) {
    return TableEntry(context, database, table, ExportTableFile);
}

__attribute__((visibility("default"))) int KovDBMS_DatabaseTableImport(void* context,
                                                                       const char* database,
                                                                       const char* table) {
    return TableEntry(context, database, table, ImportTableFile);
}

__attribute__((visibility("default"))) int KovDBMS_DatabaseTableReorg(void* context,
                                                                      const char* database,
                                                                      const char* table) {
    return TableEntry(context, database, table, ReorganizeTable);
}

__attribute__((visibility("default"))) int KovDBMS_DatabaseTableRunstat(void* context,
                                                                        const char* database,
                                                                        const char* table) {
    return TableEntry(context, database, table, AnalyzeTable);
}

// Administration the embedded engine does not need: a clean refusal.
#define ZELORVEX_UNSUPPORTED(name)                                                     \
    __attribute__((visibility("default"))) int name(void*, const char*, const char*) { \
        return -1;                                                                     \
    }
ZELORVEX_UNSUPPORTED(KovDBMS_DatabaseActivate)
ZELORVEX_UNSUPPORTED(KovDBMS_DatabaseBackup)
ZELORVEX_UNSUPPORTED(KovDBMS_DatabaseCleanLogs)
ZELORVEX_UNSUPPORTED(KovDBMS_DatabaseDeactivate)
ZELORVEX_UNSUPPORTED(KovDBMS_DatabaseStart)
ZELORVEX_UNSUPPORTED(KovDBMS_DatabaseStop)
#undef ZELORVEX_UNSUPPORTED

__attribute__((visibility("default"))) int KovDBMS_GetFuncs(KovDBMSFuncs* f) {
    if (!f) return -1;
    *f = KovDBMSFuncs{
        KovDBMS_Cancel,
        KovDBMS_ConnectionOptions,
        KovDBMS_Export,
        KovDBMS_GetCodePage,
        KovDBMS_Import,
        KovDBMS_Statistics,
        KovDBMS_Version,
        KovDBMS_DatabaseActivate,
        KovDBMS_DatabaseBackup,
        KovDBMS_DatabaseCleanLogs,
        KovDBMS_DatabaseCreate,
        KovDBMS_DatabaseDeactivate,
        KovDBMS_DatabaseStart,
        KovDBMS_DatabaseStop,
        KovDBMS_DatabaseTableExport,
        KovDBMS_DatabaseTableImport,
        KovDBMS_DatabaseTableReorg,
        KovDBMS_DatabaseTableRunstat,
        ZelSQLAllocHandle,
        ZelSQLBindCol,
        ZelSQLBindParameter,
        ZelSQLCancel,
        ZelSQLConnect,
        ZelSQLDisconnect,
        ZelSQLEndTran,
        ZelSQLExecDirect,
        ZelSQLExecute,
        ZelSQLFetch,
        ZelSQLFreeHandle,
        ZelSQLFreeStmt,
        ZelSQLGetCursorName,
        ZelSQLGetDiagRec,
        ZelSQLGetInfo,
        ZelSQLPrepare,
        ZelSQLSetConnectAttr,
        ZelSQLSetEnvAttr,
        ZelSQLSetStmtAttr,
        ZelSQLTransact,
    };
    return 0;
}

}  // extern "C"
