// The KovDBMS entries of the call table: interface version, code page,
// database creation with the system tables, statistics, the segment export
// and import utilities, and the administration entries this engine has no
// use for. Also the table filled by KovDBMS_GetFuncs and the registry that
// maps database names to files.
//
// Export file format "VORL" (version 1), all integers little-endian:
//   "VORL" 0x01, u32 column count, then per row a byte 'R' followed by one
//   cell per column: 'N' (null), 'I' + i64, 'D' + f64 bits, 'T' or 'B' + u32
//   length + bytes; the file ends with a byte 'E' and the u32 row count.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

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

// A short-lived connection of the module's own, for the entries that get no
// handle from the core.
struct OwnConnection {
    std::unique_ptr<BeConnection> be;
};

BeConnection* ConnectionFor(void* context, OwnConnection* own, const std::string& database,
                            DbError* err) {
    if (Dbc* d = DbcOfContext(context); d && d->be) return d->be.get();
    std::string path = DatabasePath(database);
    if (path.empty()) {
        *err = DbError{"08001", -1013, "no connection for this context"};
        return nullptr;
    }
    own->be = OpenSqlite(path, false, err);
    return own->be.get();
}

void PutU32(std::string* o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void PutU64(std::string* o, uint64_t v) {
    for (int i = 0; i < 8; ++i) o->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
bool GetU32(std::istream& in, uint32_t* v) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    *v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}
bool GetU64(std::istream& in, uint64_t* v) {
    unsigned char b[8];
    if (!in.read(reinterpret_cast<char*>(b), 8)) return false;
    *v = 0;
    for (int i = 7; i >= 0; --i) *v = (*v << 8) | b[i];
    return true;
}

}  // namespace

namespace orvex {

std::string DatabasePath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::ifstream in(ModuleDir() + "/" + kRegistryName);
    std::string line, found;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(0, tab, name) == 0)
            found = line.substr(tab + 1);
    }
    return found;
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
    Dbc* d = DbcOfContext(context);
    if (d && d->be) {
        d->cancel.store(1);
        d->be->Interrupt();
    }
    return 0;
}

__attribute__((visibility("default"))) int KovDBMS_GetCodePage(void*, int32_t* code_page) {
    if (!code_page) return -1;
    *code_page = kCodePageUtf8;
    return 0;
}

__attribute__((visibility("default"))) int KovDBMS_Statistics(void* context, const char* table,
                                                              const char*) {
    OwnConnection own;
    DbError e;
    BeConnection* be = ConnectionFor(context, &own, "", &e);
    if (!be) return -1;
    return be->Analyze(table ? table : "", &e) ? 0 : -1;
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

__attribute__((visibility("default"))) int KovDBMS_Export(void* context, const char* table,
                                                          const char* data_file,
                                                          const char* message_file, int32_t* format,
                                                          int32_t* rows, int32_t* sql_code) {
    if (rows) *rows = 0;
    if (sql_code) *sql_code = 0;
    if (!table || !ValidName(table) || !data_file) {
        WriteMessage(message_file, "EXPORT refused: invalid table or file name");
        if (sql_code) *sql_code = -104;
        return -1;
    }
    OwnConnection own;
    DbError e;
    BeConnection* be = ConnectionFor(context, &own, "", &e);
    std::unique_ptr<BeStatement> st;
    if (!be || !be->Prepare(std::string("SELECT * FROM \"") + table + "\"", &st, &e)) {
        WriteMessage(message_file, "EXPORT failed: " + e.message);
        if (sql_code) *sql_code = e.native;
        return -1;
    }
    std::string out = "VORL";
    out.push_back(1);
    uint32_t ncol = static_cast<uint32_t>(st->ColumnCount());
    PutU32(&out, ncol);
    uint32_t count = 0;
    int r;
    while ((r = st->Step(&e)) == 1) {
        out.push_back('R');
        for (uint32_t i = 0; i < ncol; ++i) {
            Cell c = st->Column(static_cast<int>(i));
            switch (c.kind) {
                case Cell::kNull:
                    out.push_back('N');
                    break;
                case Cell::kInt:
                    out.push_back('I');
                    PutU64(&out, static_cast<uint64_t>(c.i));
                    break;
                case Cell::kReal: {
                    uint64_t bits;
                    std::memcpy(&bits, &c.d, 8);
                    out.push_back('D');
                    PutU64(&out, bits);
                    break;
                }
                default:
                    out.push_back(c.kind == Cell::kText ? 'T' : 'B');
                    PutU32(&out, static_cast<uint32_t>(c.n));
                    out.append(c.p ? c.p : "", c.n);
            }
        }
        ++count;
    }
    st.reset();
    if (r < 0) {
        WriteMessage(message_file, "EXPORT failed: " + e.message);
        if (sql_code) *sql_code = e.native;
        return -1;
    }
    out.push_back('E');
    PutU32(&out, count);
    int fd = open(data_file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (!ok) {
        WriteMessage(message_file, std::string("EXPORT failed: cannot write ") + data_file);
        return -1;
    }
    WriteMessage(message_file, "Number of rows exported: " + std::to_string(count));
    if (format) *format = 0;
    if (rows) *rows = static_cast<int32_t>(count);
    return 0;
}

// Replaces the table's rows by those of the data file, inside the caller's
// transaction when the context has a connection.
__attribute__((visibility("default"))) int KovDBMS_Import(void* context, const char* table,
                                                          const char* data_file,
                                                          const char* message_file, const char*,
                                                          int32_t* format, int32_t* sql_code,
                                                          int32_t* rows) {
    if (rows) *rows = 0;
    if (sql_code) *sql_code = 0;
    auto refuse = [&](const std::string& why, int code) {
        WriteMessage(message_file, "IMPORT failed: " + why);
        if (sql_code) *sql_code = code;
        return -1;
    };
    if (!table || !ValidName(table) || !data_file)
        return refuse("invalid table or file name", -104);
    std::ifstream in(data_file, std::ios::binary);
    char magic[5];
    if (!in.read(magic, 5) || std::memcmp(magic, "VORL\x01", 5) != 0)
        return refuse("the data file is not in the VORL format", -3088);
    uint32_t ncol;
    if (!GetU32(in, &ncol) || ncol == 0 || ncol > 4096) return refuse("bad column count", -3088);
    OwnConnection own;
    DbError e;
    BeConnection* be = ConnectionFor(context, &own, "", &e);
    if (!be) return refuse(e.message, e.native);
    bool own_txn = !be->InTransaction();
    if (own_txn && !be->Begin(true, &e)) return refuse(e.message, e.native);
    auto fail = [&](const std::string& why, int code) {
        if (own_txn) {
            DbError ignored;
            be->Rollback(&ignored);
        }
        return refuse(why, code);
    };
    if (!be->Exec(std::string("DELETE FROM \"") + table + "\"", &e))
        return fail(e.message, e.native);
    std::string sql = std::string("INSERT INTO \"") + table + "\" VALUES (";
    for (uint32_t i = 0; i < ncol; ++i) sql += i ? ", ?" : "?";
    sql += ")";
    std::unique_ptr<BeStatement> st;
    if (!be->Prepare(sql, &st, &e)) return fail(e.message, e.native);
    uint32_t count = 0;
    std::vector<std::string> texts(ncol);
    for (;;) {
        char tag;
        if (!in.get(tag)) return fail("truncated data file", -3088);
        if (tag == 'E') {
            uint32_t expect;
            if (!GetU32(in, &expect) || expect != count) return fail("row count mismatch", -3088);
            break;
        }
        if (tag != 'R') return fail("corrupt data file", -3088);
        for (uint32_t i = 0; i < ncol; ++i) {
            char k;
            Cell c;
            uint64_t v;
            uint32_t n;
            if (!in.get(k)) return fail("truncated data file", -3088);
            if (k == 'N') {
            } else if (k == 'I' && GetU64(in, &v)) {
                c = Cell{Cell::kInt, static_cast<int64_t>(v)};
            } else if (k == 'D' && GetU64(in, &v)) {
                c.kind = Cell::kReal;
                std::memcpy(&c.d, &v, 8);
            } else if ((k == 'T' || k == 'B') && GetU32(in, &n) && n <= (64u << 20)) {
                texts[i].resize(n);
                if (n && !in.read(texts[i].data(), n)) return fail("truncated data file", -3088);
                c = Cell{k == 'T' ? Cell::kText : Cell::kBlob, 0, 0, texts[i].data(), n};
            } else {
                return fail("corrupt data file", -3088);
            }
            if (!st->Bind(static_cast<int>(i + 1), c, &e)) return fail(e.message, e.native);
        }
        if (st->Step(&e) < 0) return fail(e.message, e.native);
        st->Reset();
        ++count;
    }
    st.reset();
    if (own_txn && !be->Commit(&e)) return fail(e.message, e.native);
    WriteMessage(message_file, "Number of rows imported: " + std::to_string(count));
    if (format) *format = 0;
    if (rows) *rows = static_cast<int32_t>(count);
    return 0;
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
ZELORVEX_UNSUPPORTED(KovDBMS_DatabaseTableExport)
ZELORVEX_UNSUPPORTED(KovDBMS_DatabaseTableImport)
ZELORVEX_UNSUPPORTED(KovDBMS_DatabaseTableReorg)
ZELORVEX_UNSUPPORTED(KovDBMS_DatabaseTableRunstat)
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
