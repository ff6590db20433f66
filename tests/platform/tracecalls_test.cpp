// Trace lines of the platform layer: failures of the date routines are
// reported only through their results, so even with every component of
// the trace switched on at every level they leave nothing in the trace
// beyond its own start and end lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/zeldate.h"
#include "platform/zeltrace.h"
#include "tests/platform/testutil.h"

namespace tracecalls_test {

namespace {

// The lines of a TEXT trace, its two header lines left out.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    for (int n = 0; std::getline(in, line); ++n)
        if (n >= 2) lines.push_back(line);
    return lines;
}

TEST(PlatformTrace, DateFailuresWriteNoLine) {
    std::string dir = zeltest::MakeScratchDir("platformtrace");
    ASSERT_FALSE(dir.empty());
    setenv("ZEL_TMP", dir.c_str(), 1);
    std::string settings = dir + "/trace.ini";
    std::ofstream(settings) << "[TRACE]\nCOMPONENT_LEVEL=" << std::string(50, 'F')
                            << "\nTRACE_FILE=platform.trc\nTRACE_FORMAT=TEXT\n";
    setenv("ZEL_TRACE_SETTINGS", settings.c_str(), 1);
    ASSERT_EQ(KovTRACE_Init(nullptr, nullptr, kKovTraceXml, "ZELSOCKD", 0, 0, 0), 0);

    char buffer[KOVDATE_STRING_SIZE];
    KovDateType low = 0, high = 0;
    EXPECT_EQ(KovDate_DateToString(buffer, 1, "%Y", 'Q'), nullptr);
    EXPECT_EQ(KovDate_DateToString(buffer, 40000, "%Y", 'D'), nullptr);
    EXPECT_EQ(KovDate_StringToDate("not a date", "%m/%d/%Y", 'D', &low, &high), -1);
    EXPECT_EQ(KovDate_DateAdd(-5, 1, 0, 0, 0, 0, 0, 'D'), -1);
    EXPECT_EQ(KovDate_Convert(40000, 'D', 'Z'), -1);
    EXPECT_EQ(KovDate_GetCurrent('Q'), 0);
    KovTRACE_Term();
    unsetenv("ZEL_TRACE_SETTINGS");

    std::vector<std::string> lines = Lines(dir + "/platform.trc");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" KovTRACE_Init Trace function initiated"), std::string::npos);
    EXPECT_NE(lines[1].find(" KovTRACE_Term Trace function terminated"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tracecalls_test
