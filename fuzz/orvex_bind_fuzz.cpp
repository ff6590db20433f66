// fuzz-links: platform SQLite::SQLite3 Threads::Threads dl
// fuzz-sources: modules/zelorvex/*.cpp
// Values through the driver module's statement entries: a parameter bound
// with any buffer type, SQL type, length and indicator the core may pass,
// read when the statement runs, stored in a table column and fetched back
// into a bound column of any buffer type and size. The driver must read no
// byte the binding does not give it and write none past the column's
// buffer, whatever the value; a NULL comes back as NULL. And the cursor
// name at the end of a statement text, as a positioned update names it.
//
// Input: the parameter's buffer type, SQL type and indicator form, the
// column's buffer type and two bytes of its size, a statement selector,
// then the value's bytes (and for the cursor name the text).
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/zeldbms.h"
#include "fuzz/fuzz_kit.h"
#include "modules/zelorvex/orvex_lexer.h"

extern "C" {
ZelSQLRETURN ZelSQLAllocHandle(ZelSQLSMALLINT type, ZelSQLHANDLE input, ZelSQLHANDLE* output);
ZelSQLRETURN ZelSQLFreeHandle(ZelSQLSMALLINT type, ZelSQLHANDLE handle);
ZelSQLRETURN ZelSQLFreeStmt(ZelSQLHSTMT stmt, ZelSQLUSMALLINT option);
ZelSQLRETURN ZelSQLConnect(ZelSQLHDBC dbc, ZelSQLCHAR* server, ZelSQLSMALLINT server_len,
                           ZelSQLCHAR*, ZelSQLSMALLINT, ZelSQLCHAR*, ZelSQLSMALLINT);
ZelSQLRETURN ZelSQLExecDirect(ZelSQLHSTMT stmt, ZelSQLCHAR* text, ZelSQLINTEGER length);
ZelSQLRETURN ZelSQLBindParameter(ZelSQLHSTMT stmt, ZelSQLUSMALLINT number, ZelSQLSMALLINT io,
                                 ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type,
                                 ZelSQLULEN column_size, ZelSQLSMALLINT digits, ZelSQLPOINTER value,
                                 ZelSQLLEN buffer_length, ZelSQLLEN* indicator);
ZelSQLRETURN ZelSQLBindCol(ZelSQLHSTMT stmt, ZelSQLUSMALLINT column, ZelSQLSMALLINT c_type,
                           ZelSQLPOINTER value, ZelSQLLEN buffer_length, ZelSQLLEN* indicator);
ZelSQLRETURN ZelSQLFetch(ZelSQLHSTMT stmt);
}

namespace {

constexpr std::size_t kMaxInput = 1 << 16;

void Check(bool condition) {
    if (!condition) std::abort();
}

const ZelSQLSMALLINT kCTypes[] = {
    ZEL_SQL_C_CHAR,    ZEL_SQL_C_BINARY,   ZEL_SQL_C_LONG,     ZEL_SQL_C_SLONG,
    ZEL_SQL_C_ULONG,   ZEL_SQL_C_SHORT,    ZEL_SQL_C_SSHORT,   ZEL_SQL_C_USHORT,
    ZEL_SQL_C_TINYINT, ZEL_SQL_C_STINYINT, ZEL_SQL_C_UTINYINT, ZEL_SQL_C_SBIGINT,
    ZEL_SQL_C_UBIGINT, ZEL_SQL_C_DOUBLE,   ZEL_SQL_C_FLOAT,    99};
const ZelSQLSMALLINT kSqlTypes[] = {ZEL_SQL_CHAR,      ZEL_SQL_VARCHAR,  ZEL_SQL_LONGVARCHAR,
                                    ZEL_SQL_INTEGER,   ZEL_SQL_SMALLINT, ZEL_SQL_BIGINT,
                                    ZEL_SQL_DOUBLE,    ZEL_SQL_DECIMAL,  ZEL_SQL_BINARY,
                                    ZEL_SQL_VARBINARY, ZEL_SQL_BLOB,     ZEL_SQL_TINYINT};

// The width of a fixed-size buffer type; 0 for the variable ones.
std::size_t Width(ZelSQLSMALLINT c_type) {
    switch (c_type) {
        case ZEL_SQL_C_LONG:
        case ZEL_SQL_C_SLONG:
        case ZEL_SQL_C_ULONG:
        case ZEL_SQL_C_FLOAT:
            return 4;
        case ZEL_SQL_C_SHORT:
        case ZEL_SQL_C_SSHORT:
        case ZEL_SQL_C_USHORT:
            return 2;
        case ZEL_SQL_C_TINYINT:
        case ZEL_SQL_C_STINYINT:
        case ZEL_SQL_C_UTINYINT:
            return 1;
        case ZEL_SQL_C_SBIGINT:
        case ZEL_SQL_C_UBIGINT:
        case ZEL_SQL_C_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

struct Driver {
    ZelSQLHENV env = nullptr;
    ZelSQLHDBC dbc = nullptr;
};

const Driver& Connect() {
    static const Driver* driver = [] {
        const std::string path = ZelFuzzScratchDir() + "/bind.db";
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db,
                         "CREATE TABLE ZELORVEX_OWNER (name TEXT); "
                         "INSERT INTO ZELORVEX_OWNER VALUES ('ROOT'); "
                         "CREATE TABLE T (i INTEGER, t VARCHAR(40), b BLOB, d DOUBLE)",
                         nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::abort();
        }
        sqlite3_close(db);
        auto* d = new Driver;
        if (ZelSQLAllocHandle(ZEL_SQL_HANDLE_ENV, nullptr, &d->env) != 0 ||
            ZelSQLAllocHandle(ZEL_SQL_HANDLE_DBC, d->env, &d->dbc) != 0 ||
            ZelSQLConnect(d->dbc, reinterpret_cast<ZelSQLCHAR*>(const_cast<char*>(path.c_str())),
                          ZEL_SQL_NTS, nullptr, 0, nullptr, 0) != 0) {
            std::abort();
        }
        return d;
    }();
    return *driver;
}

int Run(ZelSQLHSTMT stmt, const char* sql) {
    return ZelSQLExecDirect(stmt, reinterpret_cast<ZelSQLCHAR*>(const_cast<char*>(sql)),
                            ZEL_SQL_NTS);
}

void CursorName(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view stem;
    std::string cursor;
    if (!orvex::SplitCursorName(text, &stem, &cursor)) return;
    Check(!cursor.empty() && stem.size() < text.size());
    Check(text.substr(0, stem.size()) == stem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7 || size > kMaxInput) return 0;
    const ZelSQLSMALLINT c_type = kCTypes[data[0] % (sizeof kCTypes / sizeof kCTypes[0])];
    const ZelSQLSMALLINT sql_type = kSqlTypes[data[1] % (sizeof kSqlTypes / sizeof kSqlTypes[0])];
    const int indicator_form = data[2] % 6;
    const ZelSQLSMALLINT col_type = kCTypes[data[3] % (sizeof kCTypes / sizeof kCTypes[0])];
    const std::size_t col_size = (std::size_t{data[4]} << 8 | data[5]) % 600;
    const int statement = data[6] % 5;
    const uint8_t* value = data + 7;
    const std::size_t length = size - 7;
    if (statement == 4) {
        CursorName(value, length);
        return 0;
    }

    const Driver& d = Connect();
    ZelSQLHSTMT stmt = nullptr;
    if (ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, d.dbc, &stmt) != 0) return 0;

    // The parameter's buffer holds exactly what its form gives the driver:
    // a fixed-size value, or the bytes (with a terminator where the form
    // says the text ends in one).
    const std::size_t width = Width(c_type);
    std::vector<unsigned char> buffer;
    if (width != 0) {
        buffer.assign(width, 0);
        std::memcpy(buffer.data(), value, std::min(width, length));
    } else {
        buffer.assign(value, value + length);
        if (indicator_form == 1) buffer.push_back(0);
    }
    ZelSQLLEN indicator = 0;
    ZelSQLLEN* indicator_at = &indicator;
    switch (indicator_form) {
        case 0:
            indicator = static_cast<ZelSQLLEN>(buffer.size());
            break;
        case 1:
            indicator = ZEL_SQL_NTS;
            if (width == 0 && std::memchr(buffer.data(), 0, buffer.size()) == nullptr) std::abort();
            break;
        case 2:
            indicator = ZEL_SQL_NULL_DATA;
            break;
        case 3:
            indicator_at = nullptr;  // a binary value's length is the buffer's
            break;
        case 4:
            indicator = -7;  // no length at all
            break;
        default:
            indicator = static_cast<ZelSQLLEN>(buffer.size() / 2);
            break;
    }
    // Without an indicator a text must end in a terminator inside its buffer.
    if (indicator_at == nullptr && c_type == ZEL_SQL_C_CHAR) buffer.push_back(0);
    ZelSQLBindParameter(stmt, 1, ZEL_SQL_PARAM_INPUT, c_type, sql_type, buffer.size(), 0,
                        buffer.empty() ? nullptr : buffer.data(),
                        static_cast<ZelSQLLEN>(buffer.size()), indicator_at);

    static const char* const kStatements[] = {
        "SELECT ? FROM ZELORVEX_OWNER",
        "INSERT INTO T (i) VALUES (?)",
        "INSERT INTO T (t) VALUES (?)",
        "INSERT INTO T (b) VALUES (?)",
    };
    // The value comes back from the select itself, or from the column it
    // was stored in.
    int ran = Run(stmt, kStatements[statement]);
    if (ran == 0 && statement != 0) {
        static const char* const kReadBack[] = {nullptr, "SELECT i FROM T", "SELECT t FROM T",
                                                "SELECT b FROM T"};
        ZelSQLFreeStmt(stmt, ZEL_SQL_CLOSE);
        ZelSQLFreeStmt(stmt, ZEL_SQL_RESET_PARAMS);
        ran = Run(stmt, kReadBack[statement]);
    }
    if (ran == 0) {
        // The column's buffer is exactly as large as it is said to be.
        const std::size_t col_width = Width(col_type);
        std::vector<unsigned char> column(col_width != 0 ? col_width : col_size);
        ZelSQLLEN col_indicator = 0;
        ZelSQLBindCol(stmt, 1, col_type, column.empty() ? nullptr : column.data(),
                      static_cast<ZelSQLLEN>(column.size()), &col_indicator);
        const int fetched = ZelSQLFetch(stmt);
        if (fetched == 0 && indicator_form == 2) Check(col_indicator == ZEL_SQL_NULL_DATA);
    }
    ZelSQLFreeStmt(stmt, ZEL_SQL_CLOSE);
    ZelSQLFreeStmt(stmt, ZEL_SQL_UNBIND);
    Run(stmt, "DELETE FROM T");
    ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, stmt);
    return 0;
}
