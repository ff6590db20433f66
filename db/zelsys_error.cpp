// Classification of database errors.
//
// Every database call that does not return what its caller expects comes
// here with its handle, the caller's default result, a mode and the
// caller's place in the source. The driver's diagnostic records are read
// one by one; each is an expected condition (returned quietly as a result
// code), a known condition worth a message, or an error, which rolls the
// transaction back and posts message 13. The rules are part of the
// observable behaviour of every database operation, so they are kept here
// as plain, ordered tests.

#include <cstring>
#include <string>

#include "db/zelsys.h"
#include "platform/zeltrace.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);
const int kMsgDbError = KovMSGS_IndexOf(13);

// One diagnostic record.
struct Record {
    char state[6] = {};
    ZelSQLINTEGER native = 0;
    char text[1025] = {};
};

bool Read(KovDBContext* ctx, ZelSQLSMALLINT type, ZelSQLHANDLE handle, int number, Record* rec) {
    *rec = Record{};
    ZelSQLSMALLINT len = 0;
    ZelSQLRETURN rc =
        ctx->funcs.ZelSQLGetDiagRec(type, handle, static_cast<ZelSQLSMALLINT>(number),
                                    reinterpret_cast<ZelSQLCHAR*>(rec->state), &rec->native,
                                    reinterpret_cast<ZelSQLCHAR*>(rec->text), 1025, &len);
    rec->state[5] = '\0';
    rec->text[1024] = '\0';
    return rc == ZEL_SQL_SUCCESS || rc == ZEL_SQL_SUCCESS_WITH_INFO;
}

bool Is(const Record& rec, const char* state) {
    return std::strcmp(rec.state, state) == 0;
}

// What a native-code rule says about a record.
enum class Rule { kNone, kMessage, kQuiet };

// The native-code rules, first match wins; sets *result on a match.
Rule NativeRule(KovDBKind kind, int mode, const Record& rec, int* result) {
    const bool orvex = kind == kKovDBOrvex;
    const bool mssql = kind == kKovDBMsSql;
    const bool oracle = kind == kKovDBOracle;
    const int native = rec.native;
    auto set = [&](int r, Rule rule) {
        *result = r;
        return rule;
    };
    if (orvex && native == -532) return set(5, Rule::kMessage);
    if (oracle && native == 2292) return set(5, Rule::kMessage);
    if (mssql && (native == 547 || native == 2627)) return set(5, Rule::kMessage);
    if (oracle && (native == 1408 || native == 955))
        return set(5, mode == kKovDBModeQuiet ? Rule::kQuiet : Rule::kMessage);
    if ((orvex || mssql) && Is(rec, "42S11"))
        return set(5, mode == kKovDBModeQuiet || native == 2601 ? Rule::kQuiet : Rule::kMessage);
    if (mssql && native == 2601) return set(5, Rule::kQuiet);
    if (oracle && native == 1418)
        return set(11, mode == kKovDBModeQuiet ? Rule::kQuiet : Rule::kMessage);
    if ((orvex || mssql) && Is(rec, "42S12"))
        return set(11, mode == kKovDBModeQuiet ? Rule::kQuiet : Rule::kMessage);
    return Rule::kNone;
}

// The trace lines that point a developer at the system log, where the
// details of a reported condition went.
constexpr const char* kTraceName = "KovDBP_ErrorCheck";

void TraceErrorPosted() {
    if (!KovTRACE_On(kKovTraceCompDatabase, kKovTraceError)) return;
    KovTRACE_Function = kTraceName;
    KovTRACE_PError("A DB error message issued. Check System Log or System Console");
}

void TraceWarningPosted() {
    if (!KovTRACE_On(kKovTraceCompDatabase, kKovTraceWarn)) return;
    KovTRACE_Function = kTraceName;
    KovTRACE_PWarning("A DB warning message issued. Check System Log or System Console");
}

const char* ReturnCodeName(int rc) {
    switch (rc) {
        case 0:
            return "SQL_SUCCESS";
        case 1:
            return "SQL_SUCCESS_WITH_INFO";
        case 100:
            return "SQL_NO_DATA";
        case 999:
            return "Such column list already indexed";
        case -2:
            return "SQL_INVALID_HANDLE";
        default:
            return "sql_rc";
    }
}

}  // namespace

int KovDBP_ErrorCheck(KovServer* server, ZelSQLHENV henv, ZelSQLHDBC hdbc, ZelSQLHSTMT hstmt,
                      int rc, int default_rc, int mode, int line, const char* file) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return default_rc;
    if (!file) file = "";
    const KovDBKind kind = ctx->kind;
    const bool oracle = kind == kKovDBOracle;

    ZelSQLSMALLINT type = ZEL_SQL_HANDLE_STMT;
    ZelSQLHANDLE handle = hstmt;
    if (henv) {
        type = ZEL_SQL_HANDLE_ENV;
        handle = henv;
    } else if (hdbc) {
        type = ZEL_SQL_HANDLE_DBC;
        handle = hdbc;
    }

    int result = default_rc;
    int known = 0;
    Record rec;
    int number = 1;
    bool have = handle && Read(ctx, type, handle, number, &rec);
    if (have && !oracle && rec.state[0] == '\0') have = false;

    while (have) {
        bool report = false;
        const bool first = number == 1;
        if (ctx->cancel.load() && (Is(rec, "57014") || Is(rec, "S1T00"))) {
            // A cancel the caller asked for.
            result = 1;
            known = 0;
        } else if ((kind == kKovDBMsSql && Is(rec, "01S02")) ||
                   (kind == kKovDBOrvex && rc == 1 && mode != kKovDBModePlain &&
                    (Is(rec, "01602") || Is(rec, "00000")))) {
            // Warnings that change nothing.
            result = 0;
            known = 1;
        } else {
            const bool consult = rc == 1 ? (mode == kKovDBModeObject || mode == kKovDBModeQuiet)
                                         : (rc != 0 && mode != kKovDBModePlain);
            Rule rule = Rule::kNone;
            if (consult) rule = NativeRule(kind, mode, rec, &result);
            if (rule == Rule::kMessage) {
                known = 1;
                report = true;
            } else if (rule == Rule::kQuiet) {
                known = mode == kKovDBModeQuiet ? 0 : 1;
            } else if (result == 1) {
                known = 0;  // after a cancel every record is quiet
            } else if (result == 5) {
                known = 0;
                if (!(first && (Is(rec, "23505") || (oracle && rec.native == 1) ||
                                (kind == kKovDBMsSql && rec.native == 3621)))) {
                    result = 6;
                    report = true;
                }
            } else if (result == 15) {
                known = 0;
                if (!(first && Is(rec, "40001"))) {
                    result = 6;
                    report = true;
                }
            } else {
                known = 0;
                // A failed call is never reported as a success, even after
                // a warning record that set the result to 0.
                if (result == 0 && (rc == ZEL_SQL_ERROR || rc == ZEL_SQL_INVALID_HANDLE))
                    result = default_rc != 0 ? default_rc : 6;
                report = true;
            }
        }

        if (report) {
            result = KovDB_Commit(server, result, kFile, -1);
            for (char* p = rec.text; *p; ++p)
                if (*p == '\n' || *p == '\r') *p = ' ';
            KovDBP_Post(server, kMsgDbError, static_cast<const char*>(rec.text),
                        static_cast<const char*>(rec.state), static_cast<int>(rec.native), file,
                        line);
            TraceErrorPosted();
        }

        std::string previous = rec.state;
        ++number;
        if (!Read(ctx, type, handle, number, &rec)) break;
        if (!oracle && previous == rec.state) break;
    }

    if (known == 0) {
        if (rc == ZEL_SQL_ERROR) return result;
        if (rc == ZEL_SQL_NO_DATA) result = 11;
        result = KovDB_Commit(server, result, kFile, -1);
        std::string warning = std::string("Warning:  Unexpected ") + ReturnCodeName(rc);
        KovDBP_Post(server, kMsgDbError, warning.c_str(), "Not Defined", rc, file, line);
        TraceWarningPosted();
    }
    return result;
}
