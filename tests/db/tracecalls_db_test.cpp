// Trace lines of the database core: with the database component switched
// on, a condition that the error classification reports in the system log
// also leaves a line in the trace that points there, at the level of the
// message (an error, or the warning about an unexpected return code);
// conditions returned quietly leave none, and a level that is off writes
// nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zeltrace.h"
#include "tests/db/dbtest.h"

namespace tracecalls_db_test {

namespace {

struct Diag {
    const char* state;
    int native;
};

std::vector<Diag>* g_records = nullptr;

ZelSQLRETURN GetDiagRec(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLSMALLINT number, ZelSQLCHAR* state,
                        ZelSQLINTEGER* native, ZelSQLCHAR* text, ZelSQLSMALLINT,
                        ZelSQLSMALLINT* len) {
    if (number < 1 || static_cast<std::size_t>(number) > g_records->size()) return 100;
    const Diag& d = (*g_records)[static_cast<std::size_t>(number - 1)];
    std::strcpy(reinterpret_cast<char*>(state), d.state);
    *native = d.native;
    std::strcpy(reinterpret_cast<char*>(text), "diagnostic");
    *len = 10;
    return 0;
}

ZelSQLRETURN EndTran(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLSMALLINT) {
    return 0;
}

// The level and message of each line of a TEXT trace that the given
// function wrote.
std::vector<std::string> LinesOf(const std::string& path, const std::string& function) {
    std::ifstream in(path);
    std::vector<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t at = line.find(" " + function + " ");
        if (at == std::string::npos) continue;
        // The level name is the word just before the function name.
        std::size_t level_end = line.find_last_not_of(' ', at);
        std::size_t level_start = line.rfind(' ', level_end) + 1;
        found.push_back(line.substr(level_start, level_end + 1 - level_start) + " " +
                        line.substr(at + function.size() + 2));
    }
    return found;
}

struct Case {
    const char* name;
    const char* levels;  // COMPONENT_LEVEL
    int rc;
    int def;
    std::vector<Diag> records;
    std::vector<std::string> lines;
};

const char* const kError = "ERROR A DB error message issued. Check System Log or System Console";
const char* const kWarning = "WARN A DB warning message issued. Check System Log or System Console";

TEST(DatabaseTrace, ReportedConditionsLeaveALine) {
    const std::vector<Case> cases = {
        {"error record", "00000000F", -1, 6, {{"42601", -104}}, {kError}},
        {"two error records",
         "00000000F",
         -1,
         6,
         {{"42601", -104}, {"42501", -551}},
         {kError, kError}},
        {"expected duplicate", "00000000F", -1, 5, {{"23505", -803}}, {}},
        {"no data without record", "00000000F", 100, 6, {}, {kWarning}},
        {"error without record", "00000000F", -1, 6, {}, {}},
        {"unlisted warning", "00000000F", 1, 6, {{"01004", 0}}, {kError, kWarning}},
        {"only errors traced", "000000001", 1, 6, {{"01004", 0}}, {kError}},
        {"only warnings traced", "000000002", 1, 6, {{"01004", 0}}, {kWarning}},
        {"another component", "0000000F0", -1, 6, {{"42601", -104}}, {}},
    };
    for (const Case& c : cases) {
        std::string dir = zeltest::MakeScratchDir("dbtrace");
        ASSERT_FALSE(dir.empty());
        setenv("ZEL_TMP", dir.c_str(), 1);
        std::string settings = dir + "/trace.ini";
        std::ofstream(settings) << "[TRACE]\nCOMPONENT_LEVEL=" << c.levels
                                << "\nTRACE_FILE=db.trc\nTRACE_FORMAT=TEXT\n";
        setenv("ZEL_TRACE_SETTINGS", settings.c_str(), 1);
        ASSERT_EQ(KovTRACE_Init(nullptr, nullptr, kKovTraceXml, "ZELSOCKD", 0, 0, 0), 0) << c.name;

        std::vector<Diag> records = c.records;
        g_records = &records;
        dbtest::WatchMessages();
        dbtest::Record rec;
        auto* ctx = new KovDBContext{};
        rec.server->conn.db = ctx;
        ctx->funcs.ZelSQLGetDiagRec = GetDiagRec;
        ctx->funcs.ZelSQLEndTran = EndTran;
        ctx->henv = reinterpret_cast<ZelSQLHENV>(0x10);
        ctx->owner_pid = getpid();
        KovDBP_ErrorCheck(rec.server, nullptr, nullptr, reinterpret_cast<ZelSQLHSTMT>(0x30), c.rc,
                          c.def, kKovDBModePlain, 1, "caller.cpp");
        ctx->henv = nullptr;
        g_records = nullptr;
        KovTRACE_Term();

        EXPECT_EQ(LinesOf(dir + "/db.trc", "KovDBP_ErrorCheck"), c.lines) << c.name;
        std::filesystem::remove_all(dir);
    }
    unsetenv("ZEL_TRACE_SETTINGS");
}

}  // namespace
}  // namespace tracecalls_db_test
