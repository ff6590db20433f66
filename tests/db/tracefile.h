// A trace of the database component written to a scratch directory, and
// the lines it holds, for the tests of the trace lines of database
// routines.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../platform/testutil.h"
#include "platform/zeltrace.h"

namespace dbtest {

class TraceFile {
  public:
    // Starts the trace with the given COMPONENT_LEVEL text; false (with a
    // test failure) when it cannot.
    bool Start(const std::string& tag, const std::string& levels) {
        dir_ = zeltest::MakeScratchDir(tag);
        if (dir_.empty()) return false;
        setenv("ZEL_TMP", dir_.c_str(), 1);
        std::string settings = dir_ + "/trace.ini";
        std::ofstream(settings) << "[TRACE]\nCOMPONENT_LEVEL=" << levels
                                << "\nTRACE_FILE=db.trc\nTRACE_FORMAT=TEXT\n";
        setenv("ZEL_TRACE_SETTINGS", settings.c_str(), 1);
        int rc = KovTRACE_Init(nullptr, nullptr, kKovTraceXml, "ZELSOCKD", 0, 0, 0);
        EXPECT_EQ(rc, 0);
        return rc == 0;
    }
    void Stop() {
        KovTRACE_Term();
        unsetenv("ZEL_TRACE_SETTINGS");
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Every line of the trace file so far.
    std::vector<std::string> Lines() const {
        std::ifstream in(dir_ + "/db.trc");
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    // How many lines end with "<function> <message>" at `level`.
    int Count(const char* level, const std::string& function, const std::string& message) const {
        const std::string tail = " " + function + " " + message;
        int n = 0;
        for (const std::string& line : Lines()) {
            if (line.size() < tail.size() ||
                line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            if (line.find(std::string(" ") + level + " ") < line.size() - tail.size()) ++n;
        }
        return n;
    }
    // Lines that contain `text`.
    int Containing(const std::string& text) const {
        int n = 0;
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    std::string Dump() const {
        std::string all;
        for (const std::string& line : Lines()) all += line + "\n";
        return all;
    }

  private:
    std::string dir_;
};

}  // namespace dbtest
