// Error classification against a scripted driver: each case gives the
// engine, the failed call's return code, the mode, the default result,
// whether a cancel is pending and the diagnostic records the driver holds;
// the classification must give the result, the number of rollbacks and the
// messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/db/dbtest.h"
#include "wire/zelcs_results.h"

namespace zelsys_error_test {

namespace {

// One record as the driver would report it. The pointers refer to string literals, so a Diag can
// be copied freely.
struct Diag {
    const char* state;
    int native;
    const char* text;
};

// The scripted driver: diagnostic records and a log of transaction ends.
struct Script {
    // Handed out in this order; record number 1 is element 0.
    std::vector<Diag> records;
    int commits = 0;
    int rollbacks = 0;
};
// The driver functions have no argument for test data, so they reach the running case through this
// pointer. It must point to a live Script before any code under test calls them.
Script* g_script = nullptr;

// Stands in for the driver's diagnostic call. Handle and handle type are ignored, so the same
// records answer for whichever handle is asked about.
ZelSQLRETURN GetDiagRec(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLSMALLINT number, ZelSQLCHAR* state,
                        ZelSQLINTEGER* native, ZelSQLCHAR* text, ZelSQLSMALLINT,
                        ZelSQLSMALLINT* len) {
    // Record numbers start at 1. Number 0 must be refused here, or the index below would be -1.
    // 100 is SQL_NO_DATA, which tells the reader that there are no more records.
    if (number < 1 || static_cast<std::size_t>(number) > g_script->records.size()) return 100;
    const Diag& d = g_script->records[static_cast<std::size_t>(number - 1)];
    std::strcpy(reinterpret_cast<char*>(state), d.state);
    *native = d.native;
    std::strcpy(reinterpret_cast<char*>(text), d.text);
    *len = static_cast<ZelSQLSMALLINT>(std::strlen(d.text));
    return 0;
}

// Counts how transactions end. Any completion other than ZEL_SQL_COMMIT counts as a rollback, and
// the call succeeds, so the counters are its only trace.
ZelSQLRETURN EndTran(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLSMALLINT completion) {
    (completion == ZEL_SQL_COMMIT ? g_script->commits : g_script->rollbacks)++;
    return 0;
}

// One row of the table: the input from kind to records, then what is expected. def is the result
// the caller asks for when nothing more specific applies; a def of 5 or 15 also marks a duplicate
// or a deadlock as expected.
struct Case {
    const char* name;
    KovDBKind kind;
    int rc;
    int mode;
    int def;
    bool cancel;
    std::vector<Diag> records;
    int result;
    int rollbacks;
    std::vector<std::string> first_values;  // first value of each message 13
};

const Diag kSyntax{"42601", -104, "syntax error"};
const Diag kDup{"23505", -803, "duplicate key"};

// In each row the number of rollbacks equals the number of messages: a record that is reported
// also rolls back, and one that is expected or ignored does neither. With {kSyntax, kDup} and
// default 5, the syntax error comes first, so the result is 6 and the duplicate is reported too,
// giving 2 and 2.
TEST(ErrorCheck, ClassificationTable) {
    // Neighbouring rows often differ in one input to pin a boundary. State 42S11 gives 5 in modes
    // 1 and 2, but mode 1 also reports it, unless the native code is 2601. State 42S12 gives 11 in
    // those modes, yet in mode 0 it is a plain error with 6. State 57014 gives 1 only while a
    // cancel is pending.
    const std::vector<Case> cases = {
        {"plain error", kKovDBOrvex, -1, 0, 6, false, {kSyntax}, 6, 1, {"syntax error"}},
        {"error without record", kKovDBOrvex, -1, 0, 6, false, {}, 6, 0, {}},
        {"expected duplicate", kKovDBOrvex, -1, 1, 5, false, {kDup}, 5, 0, {}},
        {"expected duplicate, mode 0", kKovDBOrvex, -1, 0, 5, false, {kDup}, 5, 0, {}},
        {"duplicate as second record",
         kKovDBOrvex,
         -1,
         1,
         5,
         false,
         {kSyntax, kDup},
         6,
         2,
         {"syntax error", "duplicate key"}},
        {"cancelled", kKovDBOrvex, -1, 0, 6, true, {{"57014", -952, "c"}, kSyntax}, 1, 0, {}},
        {"57014 without a cancel",
         kKovDBOrvex,
         -1,
         0,
         6,
         false,
         {{"57014", -952, "c"}},
         6,
         1,
         {"c"}},
        {"no data without record",
         kKovDBOrvex,
         100,
         0,
         6,
         false,
         {},
         11,
         1,
         {"Warning:  Unexpected SQL_NO_DATA"}},
        {"unlisted warning, mode 0",
         kKovDBOrvex,
         1,
         0,
         6,
         false,
         {{"01004", 0, "truncated"}},
         6,
         2,
         {"truncated", "Warning:  Unexpected SQL_SUCCESS_WITH_INFO"}},
        {"ignored ORVEX warning", kKovDBOrvex, 1, 1, 6, false, {{"01602", 0, "w"}}, 0, 0, {}},
        {"ORVEX warning in mode 0 is reported",
         kKovDBOrvex,
         1,
         0,
         6,
         false,
         {{"01602", 0, "w"}},
         6,
         2,
         {"w", "Warning:  Unexpected SQL_SUCCESS_WITH_INFO"}},
        {"still referenced", kKovDBOrvex, -1, 1, 6, false, {{"23504", -532, "ref"}}, 5, 1, {"ref"}},
        {"exists, mode 2", kKovDBOrvex, -1, 2, 6, false, {{"42S11", -601, "e"}}, 5, 0, {}},
        {"exists, mode 1", kKovDBOrvex, -1, 1, 6, false, {{"42S11", -601, "e"}}, 5, 1, {"e"}},
        {"exists, native 2601", kKovDBOrvex, -1, 1, 6, false, {{"42S11", 2601, "e"}}, 5, 0, {}},
        {"missing, mode 2", kKovDBOrvex, -1, 2, 6, false, {{"42S12", -204, "m"}}, 11, 0, {}},
        {"missing, mode 1", kKovDBOrvex, -1, 1, 6, false, {{"42S12", -204, "m"}}, 11, 1, {"m"}},
        {"missing, mode 0 is an error",
         kKovDBOrvex,
         -1,
         0,
         6,
         false,
         {{"42S12", -204, "m"}},
         6,
         1,
         {"m"}},
        {"expected deadlock", kKovDBOrvex, -1, 0, 15, false, {{"40001", -911, "d"}}, 15, 0, {}},
        {"ORACLE index exists, mode 2",
         kKovDBOracle,
         -1,
         2,
         6,
         false,
         {{"HY000", 1408, "i"}},
         5,
         0,
         {}},
        {"ORACLE index exists, mode 1",
         kKovDBOracle,
         -1,
         1,
         6,
         false,
         {{"HY000", 1408, "i"}},
         5,
         1,
         {"i"}},
        {"ORACLE unique, native 1", kKovDBOracle, -1, 1, 5, false, {{"23000", 1, "u"}}, 5, 0, {}},
        {"line breaks become blanks",
         kKovDBOrvex,
         -1,
         0,
         6,
         false,
         {{"XX000", 1, "a\nb\r\nc"}},
         6,
         1,
         {"a b  c"}},
        {"other engines stop at a repeated state",
         kKovDBOrvex,
         -1,
         0,
         6,
         false,
         {kSyntax, kSyntax, kDup},
         6,
         1,
         {"syntax error"}},
        {"ORACLE reads every record",
         kKovDBOracle,
         -1,
         0,
         6,
         false,
         {kSyntax, kSyntax},
         6,
         2,
         {"syntax error", "syntax error"}},
        {"SQL Server warning then error is no success",
         kKovDBMsSql,
         -1,
         0,
         6,
         false,
         {{"01S02", 0, "w"}, kSyntax},
         6,
         1,
         {"syntax error"}},
    };
    for (const Case& c : cases) {
        Script script;
        script.records = c.records;
        // The script lives for one pass of the loop, so the pointer is set again for each case.
        g_script = &script;
        // Started anew for each case, because the message count below is compared exactly.
        dbtest::WatchMessages();
        dbtest::Record rec;
        auto* ctx = new KovDBContext{};
        rec.server->conn.db = ctx;
        ctx->kind = c.kind;
        ctx->funcs.ZelSQLGetDiagRec = GetDiagRec;
        ctx->funcs.ZelSQLEndTran = EndTran;
        // An invented handle that only has to be non-null; the scripted functions never look at
        // it.
        ctx->henv = reinterpret_cast<ZelSQLHENV>(0x10);
        // Marks the handle as this process's own, since a context copied by fork still holds its
        // parent's handles.
        ctx->owner_pid = getpid();
        ctx->cancel.store(c.cancel ? 1 : 0);
        ZelSQLHSTMT stmt = reinterpret_cast<ZelSQLHSTMT>(0x30);

        // 77 and "caller.cpp" are arbitrary, but must match the line and file expected in the
        // message values below.
        int result = KovDBP_ErrorCheck(rec.server, nullptr, nullptr, stmt, c.rc, c.def, c.mode, 77,
                                       "caller.cpp");
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(script.rollbacks, c.rollbacks) << c.name;
        // Classification may roll back but must never commit the failed work.
        EXPECT_EQ(script.commits, 0) << c.name;
        auto posted = dbtest::Messages();
        // Fatal on a mismatch, because the loop indexes both lists with the same i.
        ASSERT_EQ(posted.size(), c.first_values.size()) << c.name;
        for (std::size_t i = 0; i < posted.size(); ++i) {
            EXPECT_EQ(posted[i].number, 13) << c.name;
            ASSERT_EQ(posted[i].values.size(), 5u) << c.name;
            EXPECT_EQ(posted[i].values[0], c.first_values[i]) << c.name;
            EXPECT_EQ(posted[i].values[3], "caller.cpp") << c.name;
            EXPECT_EQ(posted[i].values[4], "77") << c.name;
        }
        // The one row with this code has no record, so the message falls back to "Not Defined" and
        // the return code itself. A further row with rc 100 would have to expect such a message as
        // well.
        if (c.rc == 100) {
            EXPECT_EQ(posted[0].values[1], "Not Defined");
            EXPECT_EQ(posted[0].values[2], "100");
        }
        // Taken out before the record goes out of scope, so that no cleanup finds the invented
        // handle.
        ctx->henv = nullptr;
    }
    g_script = nullptr;
}

// Commit and rollback: the caller's rc survives a failed rollback; a failed
// commit is classified unless the line is negative.
ZelSQLRETURN FailingEndTran(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLSMALLINT) {
    // Fails every commit and rollback alike and leaves the script's counters alone.
    return -1;
}

// The same failing driver is used for three calls that differ in rc and line: a rollback, a commit
// with a negative line and a commit with a real one.
TEST(ErrorCheck, CommitResults) {
    Script script;
    script.records = {{"08003", -900, "gone"}};
    g_script = &script;
    dbtest::WatchMessages();
    dbtest::Record rec;
    auto* ctx = new KovDBContext{};
    rec.server->conn.db = ctx;
    ctx->funcs.ZelSQLGetDiagRec = GetDiagRec;
    ctx->funcs.ZelSQLEndTran = FailingEndTran;
    ctx->henv = reinterpret_cast<ZelSQLHENV>(0x10);
    ctx->owner_pid = getpid();

    EXPECT_EQ(KovDB_Commit(rec.server, kKovCSExists, "f.cpp", 10),
              kKovCSExists);  // rollback failure: rc unchanged
    EXPECT_EQ(KovDB_Commit(rec.server, 0, "f.cpp", -1), kKovCSFailed);  // unclassified, no message
    // Only messages from this position on belong to the next call; the rollback above may have
    // posted some of its own.
    size_t before = dbtest::Messages().size();
    EXPECT_EQ(KovDB_Commit(rec.server, 0, "f.cpp", 12), kKovCSFailed);
    auto posted = dbtest::Messages();
    ASSERT_GT(posted.size(), before);
    // The scripted text and the line given to the commit show that the failure went through the
    // classification.
    EXPECT_EQ(posted[before].values[0], "gone");
    EXPECT_EQ(posted[before].values[4], "12");
    ctx->henv = nullptr;
    g_script = nullptr;
}

}  // namespace
}  // namespace zelsys_error_test
