// The system log without a "System Log" group: the console line with all
// its fields, the arguments "zellog" gets and their order, the switch that
// keeps "zellog" from running, a message raised while a log message is
// being stored, severe messages that are not logged by flag, long texts,
// and control characters kept off the console.
//
// Each test stages a directory of its own under $ZEL_TEST_TMP holding the
// console file and a stand-in "zellog" (a shell script that writes its
// arguments, one a line, next to itself), and points ZEL_USER_EXITS_DIR at
// it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/zelcfg.h"
#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "tests/platform/testutil.h"

namespace {

// Message 30, "Login: %1$s": severity 4, logged only.
const int kLogin = KovMSGS_IndexOf(30);
// Message 13, "DB Error: ...": severity 2, logged and returned.
const int kDbError = KovMSGS_IndexOf(13);

int Quiet(void*, const char*) {
    return 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

class SysLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = zeltest::MakeScratchDir("zelmsg_syslog");
        console_ = dir_ + "/console";
        args_ = dir_ + "/zellog.args";
        std::ofstream(console_).close();
        // The stand-in writes a temporary file and renames it, so a test
        // that sees the file sees all of it.
        std::string script = dir_ + "/zellog";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$0.args.tmp\" && "
                                 "mv \"$0.args.tmp\" \"$0.args\"\n";
        chmod(script.c_str(), 0700);
        zeltest::PutEnv("ZEL_USER_EXITS_DIR", dir_.c_str());
        KovMsgP_SetConsolePath(console_.c_str());

        server_ = new KovServer{};
        server_->conn.kind = kKovConnLocal;
        std::strcpy(server_->instance, "TESTINST");
        std::strcpy(server_->msg_info.user_id, "jdoe");
        std::strcpy(server_->msg_info.alias, "JD");
        std::strcpy(server_->msg_info.identity, "ident-1");
        server_->msg_info.pid = 4242;
        server_->msg_callback = Quiet;
        Configure(nullptr);
    }
    void TearDown() override {
        KovMsg_Term();
        KovMsgP_SetConsolePath(nullptr);
        std::free(server_->conn.cfg);
        delete server_;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Opens the log again with section "CFG" holding `cfg_lines`.
    void Configure(const char* cfg_lines) {
        std::free(server_->conn.cfg);
        server_->conn.cfg = nullptr;
        if (cfg_lines) server_->conn.cfg = strdup((std::string("[CFG]\n") + cfg_lines).c_str());
        ASSERT_EQ(KovMsg_Init(server_, 1), 0);
    }

    // The arguments "zellog" wrote, waiting up to five seconds for them.
    std::vector<std::string> WaitForArgs() {
        for (int i = 0; i < 500 && access(args_.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Lines(ReadFile(args_));
    }

    std::vector<std::string> ConsoleLines() { return Lines(ReadFile(console_)); }

    std::string dir_;
    std::string console_;
    std::string args_;
    KovServer* server_ = nullptr;
};

TEST_F(SysLogTest, WithoutAGroupALoggedMessageGoesToTheConsoleAndZellog) {
    struct Case {
        bool connection;
        const char* head;                 // up to the date
        const char* tail;                 // after the date
        std::vector<std::string> fields;  // zellog's arguments after the date
    };
    const Case cases[] = {
        {true,
         "zelsockd (TESTINST): ",
         " 4242 jdoe-JD ident-1 4 30 Login: jdoe",
         {"4242", "jdoe-JD", "ident-1", "4", "30", "Login: jdoe", ""}},
        {false,
         "zelsockd (ARCHIVE): ",
         " 0 ZELMSG  4 30 Login: jdoe",
         {"0", "ZELMSG", "", "4", "30", "Login: jdoe", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        std::ofstream(console_, std::ios::trunc).close();
        std::filesystem::remove(args_);

        // Nothing can store the message: the result says so.
        EXPECT_EQ(KovCS_Post(c.connection ? server_ : nullptr, kLogin, "jdoe"), 6);

        std::vector<std::string> lines = ConsoleLines();
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0];
        const std::string head = c.head, tail = c.tail;
        ASSERT_GT(line.size(), head.size() + tail.size());
        EXPECT_EQ(line.substr(0, head.size()), head);
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
        std::string date = line.substr(head.size(), line.size() - head.size() - tail.size());
        EXPECT_FALSE(date.empty());

        // zellog: its own path, the instance, the date, then the fields in
        // the console's order and an empty document path.
        std::vector<std::string> args = WaitForArgs();
        ASSERT_EQ(args.size(), 10u);
        EXPECT_EQ(args[0], dir_ + "/zellog");
        EXPECT_EQ(args[1], c.connection ? "TESTINST" : "ARCHIVE");
        EXPECT_EQ(args[2], date);
        EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.end()), c.fields);
    }
}

TEST_F(SysLogTest, DisabledZellogIsNeverStarted) {
    Configure("ZEL_DISABLE_ZELLOG=1\n");
    EXPECT_EQ(KovCS_Post(server_, kLogin, "jdoe"), 6);
    EXPECT_EQ(KovCS_Post(server_, kDbError, "x", "y", "z", "f", "1"), 6);
    EXPECT_EQ(ConsoleLines().size(), 2u);

    // Switched on again, the next message starts it; had the first two
    // started it, their file would already be there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(access(args_.c_str(), F_OK), 0);
    Configure("ZEL_DISABLE_ZELLOG=0\n");
    EXPECT_EQ(KovCS_Post(server_, kLogin, "again"), 6);
    std::vector<std::string> args = WaitForArgs();
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[8], "Login: again");
}

TEST_F(SysLogTest, AMessageRaisedWhileStoringIsNotStoredAgain) {
    // A log message is being stored on this connection: the next one goes
    // to the console and zellog only, and so does not fail for want of a
    // group to store into.
    server_->conn.flags1 |= kKovCF1StoringSysLog;
    EXPECT_EQ(KovCS_Post(server_, kLogin, "inner"), 0);
    EXPECT_NE(server_->conn.flags1 & kKovCF1StoringSysLog, 0u);
    std::vector<std::string> lines = ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 4 30 Login: inner"), std::string::npos);
    std::vector<std::string> args = WaitForArgs();
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[8], "Login: inner");
}

TEST_F(SysLogTest, SevereMessagesReachTheConsoleFromAClientConnection) {
    // Not the library server's connection: nothing is stored here, but a
    // severity-2 message is still written to the console.
    Configure("ZEL_DISABLE_ZELLOG=1\n");
    server_->conn.kind = kKovConnTcpIp;
    EXPECT_EQ(KovCS_Post(server_, kDbError, "x", "y", "z", "f", "1"), 0);
    EXPECT_EQ(KovCS_Post(server_, kLogin, "jdoe"), 0);
    std::vector<std::string> lines = ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 2 13 DB Error: x"), std::string::npos);
}

TEST_F(SysLogTest, TheConsoleGetsNoControlCharactersAndAtMost254TextCharacters) {
    Configure("ZEL_DISABLE_ZELLOG=1\n");
    std::strcpy(server_->msg_info.user_id, "jd\x1b[2Joe");
    std::strcpy(server_->msg_info.identity, "id\nfake");
    EXPECT_EQ(KovCS_Post(server_, kLogin, "a\nzelsockd (X): b\r\tc\x7f"), 6);
    std::string console = ReadFile(console_);
    std::vector<std::string> lines = Lines(console);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(console.back(), '\n');
    const std::string tail = " 4242 jd?[2Joe-JD id?fake 4 30 Login: a?zelsockd (X): b??c?";
    ASSERT_GT(lines[0].size(), tail.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);

    std::ofstream(console_, std::ios::trunc).close();
    std::string long_value(600, 'v');
    EXPECT_EQ(KovCS_Post(server_, kLogin, long_value.c_str()), 6);
    lines = ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    std::string text = lines[0].substr(lines[0].find(" 4 30 ") + 6);
    EXPECT_EQ(text.size(), 254u);
    EXPECT_EQ(text.substr(0, 7), "Login: ");
}

}  // namespace
