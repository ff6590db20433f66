// The system log without a "System Log" group: the console line with all
// its fields, the arguments "zellog" gets and their order, the switch that
// keeps "zellog" from running, "zellog" looked up when the log opens and
// again only when its setting changes, a message raised while a log
// message is being stored, severe messages that are not logged by flag, long texts,
// and control characters kept off the console and out of "zellog"'s
// arguments. Forwarding from a connection that is not the library
// server's: the class-mask rules as a table, the mark of a message that
// names its server, what is written after a forward, and no recursion
// when the forward itself posts a message. A "System Log" group found at
// open: the class masks that decide storing and "zellog". In both tables,
// whether a message is heard at all (what lets posting skip its text).
//
// Each test stages a directory of its own under $ZEL_TEST_TMP holding the
// console file and a stand-in "zellog" (a shell script that writes its
// arguments, one a line, next to itself), and points ZEL_USER_EXITS_DIR at
// it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zelcfg.h"
#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_catgen.h"
#include "tests/platform/testutil.h"
#include "tests/server/loop_testkit.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

namespace zelmsg_syslog_test {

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
        // An earlier test's runs of "zellog" read the environment as they
        // start: they end before this test changes it.
        EXPECT_TRUE(KovMsgP_ZelLogSettle(kPatienceMs));
        KovMsg_SetLogOps(nullptr);
        dir_ = zeltest::MakeScratchDir("zelmsg_syslog");
        console_ = dir_ + "/console";
        args_ = dir_ + "/zellog.args";
        std::ofstream(console_).close();
        // The stand-in writes a temporary file of its own and renames it,
        // so a test that sees the file sees all of one run's arguments even
        // when an earlier run is still going.
        std::string script = dir_ + "/zellog";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$0.args.$$\" && "
                                 "mv \"$0.args.$$\" \"$0.args\"\n";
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
        KovMsg_SetLogOps(nullptr);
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

    // The arguments "zellog" wrote, once its runs are done.
    std::vector<std::string> WaitForArgs() {
        EXPECT_TRUE(KovMsgP_ZelLogSettle(kPatienceMs));
        return Lines(ReadFile(args_));
    }

    // Whether "zellog" ran at all, once its runs are done.
    bool ZellogRan() {
        EXPECT_TRUE(KovMsgP_ZelLogSettle(kPatienceMs));
        return access(args_.c_str(), F_OK) == 0;
    }

    // How long a test waits at most for the runs of "zellog" to be done.
    static constexpr int kPatienceMs = 60000;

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
        EXPECT_EQ(KovCS_Post(c.connection ? server_ : nullptr, kLogin, "jdoe"), kKovCSFailed);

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
    EXPECT_EQ(KovCS_Post(server_, kLogin, "jdoe"), kKovCSFailed);
    EXPECT_EQ(KovCS_Post(server_, kDbError, "x", "y", "z", "f", "1"), kKovCSFailed);
    EXPECT_EQ(ConsoleLines().size(), 2u);

    // Switched on again, the next message starts it; had the first two
    // started it, their file would already be there.
    EXPECT_FALSE(ZellogRan());
    Configure("ZEL_DISABLE_ZELLOG=0\n");
    EXPECT_EQ(KovCS_Post(server_, kLogin, "again"), kKovCSFailed);
    std::vector<std::string> args = WaitForArgs();
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[8], "Login: again");
}

TEST_F(SysLogTest, ZellogIsLookedUpWhenTheLogOpensAndAgainOnlyWhenItsSettingChanges) {
    // Missing when it is looked up (the setting changed: switched off and
    // on again): messages go to the console, none starts it.
    const std::string script = dir_ + "/zellog";
    ASSERT_EQ(std::rename(script.c_str(), (script + ".away").c_str()), 0);
    Configure("ZEL_DISABLE_ZELLOG=1\n");
    Configure(nullptr);
    EXPECT_EQ(KovCS_Post(server_, kLogin, "first"), kKovCSFailed);
    ASSERT_EQ(std::rename((script + ".away").c_str(), script.c_str()), 0);
    EXPECT_EQ(KovCS_Post(server_, kLogin, "second"), kKovCSFailed);
    Configure(nullptr);  // opened again with the same setting: not looked up
    EXPECT_EQ(KovCS_Post(server_, kLogin, "third"), kKovCSFailed);
    EXPECT_EQ(ConsoleLines().size(), 3u);
    EXPECT_FALSE(ZellogRan());

    // The setting changes: it is looked up again, found and started.
    Configure("ZEL_DISABLE_ZELLOG=1\n");
    Configure("ZEL_DISABLE_ZELLOG=0\n");
    EXPECT_EQ(KovCS_Post(server_, kLogin, "fourth"), kKovCSFailed);
    std::vector<std::string> args = WaitForArgs();
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[8], "Login: fourth");
}

TEST_F(SysLogTest, ZellogRunsOneAtATimeAndCountsTheMessagesThatFindNoRoom) {
    // A stand-in that notes its start, waits for the gate to open and
    // notes its end: the first run holds the command while the messages
    // come.
    const std::string runs = dir_ + "/runs";
    const std::string gate = dir_ + "/gate";
    std::ofstream(dir_ + "/zellog", std::ios::trunc)
        << "#!/bin/sh\necho \"begin $8\" >> '" << runs << "'\nwhile [ ! -e '" << gate
        << "' ]; do sleep 0.01; done\necho \"end $8\" >> '" << runs << "'\n";
    auto post = [&](int n) {
        EXPECT_EQ(KovCS_Post(server_, kLogin, ("m" + std::to_string(n)).c_str()), kKovCSFailed);
    };
    post(0);
    ASSERT_TRUE(loopkit::Eventually([&] { return ReadFile(runs) == "begin Login: m0\n"; }))
        << ReadFile(runs);

    // While it runs, as many messages as may wait are queued, and five
    // more find no room. None of them starts the command meanwhile.
    const int waiting = static_cast<int>(kKovZelLogWaiting);
    for (int n = 1; n <= waiting + 5; ++n) post(n);
    EXPECT_EQ(ReadFile(runs), "begin Login: m0\n");
    EXPECT_FALSE(KovMsgP_ZelLogSettle(0));

    // Once the gate opens, the queued ones run one after another, in
    // order, each after the end of the one before; then one console line
    // tells of those that were not run.
    std::ofstream(gate).close();
    ASSERT_TRUE(KovMsgP_ZelLogSettle(kPatienceMs));
    std::string expected;
    for (int n = 0; n <= waiting; ++n) {
        expected += "begin Login: m" + std::to_string(n) + "\n";
        expected += "end Login: m" + std::to_string(n) + "\n";
    }
    EXPECT_EQ(ReadFile(runs), expected);
    const std::vector<std::string> lines = ConsoleLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(waiting + 7));
    EXPECT_NE(lines.back().find(" ZELMSG  3 0 zellog was busy: 5 messages were not given to it"),
              std::string::npos)
        << lines.back();

    // The next message finds the command free again.
    std::filesystem::remove(runs);
    post(99);
    ASSERT_TRUE(KovMsgP_ZelLogSettle(kPatienceMs));
    EXPECT_EQ(ReadFile(runs), "begin Login: m99\nend Login: m99\n");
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

TEST_F(SysLogTest, TheConsoleGetsNoControlCharactersAndAtMost254TextCharacters) {
    Configure("ZEL_DISABLE_ZELLOG=1\n");
    std::strcpy(server_->msg_info.user_id, "jd\x1b[2Joe");
    std::strcpy(server_->msg_info.identity, "id\nfake");
    EXPECT_EQ(KovCS_Post(server_, kLogin, "a\nzelsockd (X): b\r\tc\x7f"), kKovCSFailed);
    std::string console = ReadFile(console_);
    std::vector<std::string> lines = Lines(console);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(console.back(), '\n');
    const std::string tail = " 4242 jd?[2Joe-JD id?fake 4 30 Login: a?zelsockd (X): b??c?";
    ASSERT_GT(lines[0].size(), tail.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);

    std::ofstream(console_, std::ios::trunc).close();
    std::string long_value(600, 'v');
    EXPECT_EQ(KovCS_Post(server_, kLogin, long_value.c_str()), kKovCSFailed);
    lines = ConsoleLines();
    ASSERT_EQ(lines.size(), 1u);
    std::string text = lines[0].substr(lines[0].find(" 4 30 ") + 6);
    EXPECT_EQ(text.size(), 254u);
    EXPECT_EQ(text.substr(0, 7), "Login: ");
}

// ---------------------------------------------------------------------------
// Forwarding to the library server.

const int kServerNamed = KovMSGS_IndexOf(187);  // severity 4, names its server

// What the fake forward saw; it answers `answer`.
struct Forwarded {
    int calls = 0;
    KovServer* to = nullptr;
    KovConnectFlags1 flags1 = 0;  // of the record it was given, during the call
    int index = -1;
    std::vector<std::string> values;
    char doc_kind = 0;
    int answer = 0;
    bool post_inside = false;  // posts a logged message of its own
};
Forwarded* g_forwarded = nullptr;

int FakeForward(KovServer* to, int index, int count, const KovMsgField* fields, KovDocHandle*,
                char doc_kind, KovCSGetDataFunc) {
    Forwarded& f = *g_forwarded;
    ++f.calls;
    f.to = to;
    f.flags1 = to->conn.flags1;
    f.index = index;
    f.values.clear();
    for (int i = 0; i < count; ++i)
        f.values.emplace_back(fields[i].kind == 'S' ? fields[i].string : fields[i].text);
    f.doc_kind = doc_kind;
    // The transport failing and saying so on the same link.
    if (f.post_inside) KovCS_Post(to, kLogin, "inner");
    return f.answer;
}

const KovMsgLogOps kFakeForwardOps = {
    .forward = FakeForward,
    .find_group = nullptr,
    .store_row = nullptr,
};

class ForwardTest : public SysLogTest {
  protected:
    void SetUp() override {
        SysLogTest::SetUp();
        g_forwarded = &forwarded_;
        KovMsg_SetLogOps(&kFakeForwardOps);
        Configure("ZEL_DISABLE_ZELLOG=1\n");
        // An object server's connection: local, with a TCP/IP link to the
        // library server.
        link_ = new KovServer{};
        link_->conn.kind = kKovConnTcpIp;
        std::strcpy(link_->instance, "LIBINST");
        server_->library = link_;
    }
    void TearDown() override {
        server_->library = nullptr;
        delete link_;
        g_forwarded = nullptr;
        SysLogTest::TearDown();
    }

    KovServer* link_ = nullptr;
    Forwarded forwarded_;
    KovSystem system_{};
};

TEST_F(ForwardTest, TheClassMasksDecideWhatAConnectionThatFiltersForwards) {
    // Login is class 0x2, severity 4; DB Error class 0x1, severity 2.
    struct Case {
        const char* name;
        bool system;  // the connection has system parameters
        KovMsgLogMask sys_store, sys_exit;
        bool link_override;  // the link's identity block overrides
        KovMsgLogMask link_store, link_exit;
        bool own_override;  // the connection's own block overrides
        bool filters;       // KovConnectFlags1 0x8
        bool severe;
        bool forwarded;
    };
    const Case cases[] = {
        {"no system parameters: always", false, 0, 0, false, 0, 0, false, true, false, true},
        {"no filter: always", true, 0, 0, false, 0, 0, false, false, false, true},
        {"filter, class in no mask", true, 0x1, 0x10, false, 0, 0, false, true, false, false},
        {"filter, class stored", true, 0x2, 0, false, 0, 0, false, true, false, true},
        {"filter, class given to zellog", true, 0, 0x2, false, 0, 0, false, true, false, true},
        {"filter, severe in no mask", true, 0, 0, false, 0, 0, false, true, true, true},
        {"link override has the class", true, 0, 0, true, 0x2, 0, false, true, false, true},
        {"link override lacks it", true, 0x2, 0x2, true, 0x1, 0x1, false, true, false, false},
        {"own override does not count", true, 0, 0, false, 0, 0, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forwarded_ = Forwarded{};
        system_.syslog_mask = c.sys_store;
        system_.exitlog_mask = c.sys_exit;
        server_->system = c.system ? &system_ : nullptr;
        link_->msg_info.log_override = c.link_override ? 1 : 0;
        link_->msg_info.syslog_mask = c.link_store;
        link_->msg_info.exitlog_mask = c.link_exit;
        server_->msg_info.log_override = c.own_override ? 1 : 0;
        server_->msg_info.syslog_mask = 0x2;
        server_->msg_info.exitlog_mask = 0x2;
        server_->conn.flags1 = c.filters ? kKovCF1OwnRecord : 0;
        std::ofstream(console_, std::ios::trunc).close();

        // What is not forwarded reaches nobody: it is not heard.
        EXPECT_EQ(KovMsg_Heard(server_, c.severe ? kDbError : kLogin), c.forwarded);
        const int rc = c.severe ? KovCS_Post(server_, kDbError, "x", "y", "z", "f", "1")
                                : KovCS_Post(server_, kLogin, "jdoe");
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(forwarded_.calls, c.forwarded ? 1 : 0);
        if (c.forwarded) {
            EXPECT_EQ(forwarded_.to, link_);
            EXPECT_EQ(forwarded_.index, c.severe ? kDbError : kLogin);
            EXPECT_EQ(forwarded_.values.front(), c.severe ? "x" : "jdoe");
        }
        // Only the severe message reaches this process's console.
        EXPECT_EQ(ConsoleLines().size(), c.severe ? 1u : 0u);
    }
}

TEST_F(ForwardTest, AClientWithoutALinkForwardsOnItsOwnConnection) {
    server_->library = nullptr;
    server_->conn.kind = kKovConnTcpIp;
    EXPECT_EQ(KovCS_HandleMsg(server_, kLogin, nullptr, 'T', nullptr, 'S', "jdoe", 'V'), 0);
    EXPECT_EQ(forwarded_.calls, 1);
    EXPECT_EQ(forwarded_.to, server_);
    EXPECT_EQ(forwarded_.doc_kind, 'T');
    // Messages that are neither logged nor severe are not forwarded.
    EXPECT_EQ(KovCS_Post(server_, KovMSGS_IndexOf(2212)), 0);
    EXPECT_EQ(forwarded_.calls, 1);
}

TEST_F(ForwardTest, AMessageThatNamesItsServerIsMarkedOnTheLinkWhileItIsForwarded) {
    EXPECT_EQ(KovCS_Post(server_, kServerNamed, "5"), 0);
    EXPECT_EQ(forwarded_.calls, 1);
    EXPECT_NE(forwarded_.flags1 & kKovCF1Forwarded, 0u);
    EXPECT_EQ(link_->conn.flags1 & kKovCF1Forwarded, 0u);

    EXPECT_EQ(KovCS_Post(server_, kLogin, "jdoe"), 0);
    EXPECT_EQ(forwarded_.flags1 & kKovCF1Forwarded, 0u);
}

TEST_F(ForwardTest, WhatIsWrittenAfterAForward) {
    struct Case {
        const char* name;
        int answer;
        bool db_servers;  // KovConnectFlags1 0x4000000
        bool severe;
        int rc;
        std::size_t console_lines;
    };
    const Case cases[] = {
        {"forwarded", 0, false, false, 0, 0},
        {"forwarded, severe", 0, false, true, 0, 1},
        {"forwarded to database servers, severe", 0, true, true, 0, 0},
        {"forward failed", 6, false, false, 6, 1},
        {"forward failed from database servers", 2, true, false, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forwarded_ = Forwarded{};
        forwarded_.answer = c.answer;
        server_->conn.flags1 = c.db_servers ? kKovCF1DbServers : 0;
        std::ofstream(console_, std::ios::trunc).close();
        const int rc = c.severe ? KovCS_Post(server_, kDbError, "x", "y", "z", "f", "1")
                                : KovCS_Post(server_, kLogin, "jdoe");
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(forwarded_.calls, 1);
        EXPECT_EQ(ConsoleLines().size(), c.console_lines);
    }
}

TEST_F(ForwardTest, AMessagePostedByTheForwardIsNotForwardedAgain) {
    // The forward fails and says so on the link: that message goes to the
    // console only, and the forward runs once.
    forwarded_.post_inside = true;
    forwarded_.answer = 2;
    EXPECT_EQ(KovCS_Post(server_, kLogin, "outer"), 2);
    EXPECT_EQ(forwarded_.calls, 1);
    std::vector<std::string> lines = ConsoleLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Login: inner"), std::string::npos);
    EXPECT_NE(lines[1].find("Login: outer"), std::string::npos);
    // Nothing is left marked.
    EXPECT_EQ(server_->conn.flags1 & kKovCF1StoringSysLog, 0u);
    forwarded_.post_inside = false;
    EXPECT_EQ(KovCS_Post(server_, kLogin, "later"), 2);
    EXPECT_EQ(forwarded_.calls, 2);
}

TEST_F(ForwardTest, AReceivedMessageIsRecordedHereAndNeverForwardedAgain) {
    KovMsgField field{};
    KovMsgP_SetField(&field, "jdoe");
    EXPECT_EQ(KovMsg_Received(server_, kLogin, 1, &field, nullptr, 'D', nullptr), 6);
    EXPECT_EQ(forwarded_.calls, 0);
    ASSERT_EQ(ConsoleLines().size(), 1u);
}

TEST_F(SysLogTest, ZellogGetsNoControlCharacters) {
    std::strcpy(server_->msg_info.user_id, "jd\x1b[2Joe");
    std::strcpy(server_->msg_info.identity, "id\nfake");
    EXPECT_EQ(KovCS_Post(server_, kLogin, "a\nb\r\tc"), kKovCSFailed);
    std::vector<std::string> args = WaitForArgs();
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[4], "jd?[2Joe-JD");
    EXPECT_EQ(args[5], "id?fake");
    EXPECT_EQ(args[8], "Login: a?b??c");
}

// ---------------------------------------------------------------------------
// A "System Log" group found when the log opens.

struct Stored {
    int calls = 0;
    KovMsgLogRow row{};
    char comp_type = 0;
    char doc_kind = 0;
    std::uint16_t group_type = 0;  // the type of the group it was given
    bool storing_marked = false;
    int answer = 0;
    int find_rc = 0;
    int finds = 0;
    char appl_type = 'T';
};
Stored* g_stored = nullptr;

int FakeFindGroup(KovServer*, KovApplGroup** group, KovStorageSet** set) {
    *set = nullptr;
    *group = nullptr;
    ++g_stored->finds;
    if (g_stored->find_rc != 0) return g_stored->find_rc;
    auto* g = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    std::strcpy(g->name, "System Log");
    g->field_count = 2;
    g->fields = static_cast<KovFieldFixedInfo*>(std::calloc(2, sizeof(KovFieldFixedInfo)));
    g->fields[1].fixed_info.string_case = 'U';
    g->fields[1].fixed_info.string_len = 6;
    g->appl_count = 1;
    g->appls = static_cast<KovAppl*>(std::calloc(1, sizeof(KovAppl)));
    g->appls[0].doc_type = g_stored->appl_type;
    g->appls[0].doc_comp_type = 'O';
    *group = g;
    return 0;
}

int FakeStore(KovServer* server, KovApplGroup* group, KovStorageSet*, const KovMsgLogRow* row,
              KovDocHandle*, char doc_kind, char comp_type, KovCSGetDataFunc) {
    ++g_stored->calls;
    g_stored->group_type = group->type;
    g_stored->row = *row;
    g_stored->comp_type = comp_type;
    g_stored->doc_kind = doc_kind;
    g_stored->storing_marked = (server->conn.flags1 & kKovCF1StoringSysLog) != 0;
    // A message raised while storing goes to the console only.
    KovCS_Post(server, kLogin, "while storing");
    return g_stored->answer;
}

const KovMsgLogOps kGroupOps = {
    .forward = nullptr,
    .find_group = FakeFindGroup,
    .store_row = FakeStore,
};

class GroupTest : public SysLogTest {
  protected:
    void SetUp() override {
        SysLogTest::SetUp();
        g_stored = &stored_;
        KovMsg_SetLogOps(&kGroupOps);
    }
    void TearDown() override {
        SysLogTest::TearDown();
        g_stored = nullptr;
    }
    Stored stored_;
    KovSystem system_{};
};

TEST_F(GroupTest, OpeningFindsTheGroupOrRunsWithoutOne) {
    // No group: the log runs without one.
    stored_.find_rc = 11;
    ASSERT_EQ(KovMsg_Init(server_, 1), 0);
    EXPECT_EQ(KovCS_Post(server_, kLogin, "jdoe"), kKovCSFailed);
    EXPECT_EQ(stored_.calls, 0);
    // A group without a text application cannot be used.
    stored_.find_rc = 0;
    stored_.appl_type = 'A';
    EXPECT_EQ(KovMsg_Init(server_, 1), kKovCSFailed);
    // The reader's own failure is the result.
    stored_.find_rc = 9;
    EXPECT_EQ(KovMsg_Init(server_, 1), kKovCSNoMemory);
}

// The group found by one opening serves the next ones until the catalogue
// generation moves (any process's change of a group moves it) or the
// opening is forced; between a close and the next opening no group is in
// force, as before; a failed reading is never kept.
TEST_F(GroupTest, TheLogOpensAgainWithoutAReadingUntilTheCatalogueChanges) {
    Configure("ZEL_DISABLE_ZELLOG=1\n");
    const int first = stored_.finds;
    EXPECT_EQ(KovCS_Post(server_, kLogin, "jdoe"), 0);
    EXPECT_EQ(stored_.calls, 1);
    KovMsg_Term();
    EXPECT_EQ(KovCS_Post(server_, kLogin, "jdoe"), kKovCSFailed);
    EXPECT_EQ(stored_.calls, 1);

    ASSERT_EQ(KovMsg_Init(server_, 0), 0);
    EXPECT_EQ(stored_.finds, first);
    EXPECT_EQ(KovCS_Post(server_, kLogin, "jdoe"), 0);
    EXPECT_EQ(stored_.calls, 2);

    KovMsg_Term();
    KovSERVP_CatalogChanged();
    ASSERT_EQ(KovMsg_Init(server_, 0), 0);
    EXPECT_EQ(stored_.finds, first + 1);

    KovMsg_Term();
    ASSERT_EQ(KovMsg_Init(server_, 1), 0);
    EXPECT_EQ(stored_.finds, first + 2);

    KovMsg_Term();
    KovSERVP_CatalogChanged();
    stored_.find_rc = 9;
    EXPECT_EQ(KovMsg_Init(server_, 0), kKovCSNoMemory);
    stored_.find_rc = 0;
    ASSERT_EQ(KovMsg_Init(server_, 0), 0);
    EXPECT_EQ(stored_.finds, first + 4);
    EXPECT_EQ(KovCS_Post(server_, kLogin, "jdoe"), 0);
    EXPECT_EQ(stored_.calls, 3);
}

// ZEL_NOSEG_UPDATE marks the group as it is read: its adds go to the
// current segment; the open log tells the add path so too. A group kept
// from an earlier reading keeps the mark it was read with.
TEST_F(GroupTest, NoSegmentUpdatesMarkTheGroupTheLogReads) {
    for (const bool on : {false, true}) {
        KovSERVP_CatalogChanged();
        Configure(on ? "ZEL_DISABLE_ZELLOG=1\nZEL_NOSEG_UPDATE=1\n" : "ZEL_DISABLE_ZELLOG=1\n");
        ASSERT_EQ(KovCS_Post(server_, kLogin, "jdoe"), 0);
        EXPECT_EQ((stored_.group_type & kKovAGTypeCurrentSegment) != 0, on);
        EXPECT_EQ(KovMsg_NoSegUpdate(), on);
    }
    KovMsg_Term();
    EXPECT_FALSE(KovMsg_NoSegUpdate());  // no open log, nothing to honour
}

TEST_F(GroupTest, TheClassMasksDecideWhatIsStoredAndGivenToZellog) {
    stored_.appl_type = 'T';
    ASSERT_EQ(KovMsg_Init(server_, 1), 0);  // zellog enabled
    struct Case {
        const char* name;
        bool system;
        KovMsgLogMask store, exit;
        bool stored;
        bool zellog;
    };
    const Case cases[] = {
        {"no system parameters: stored and zellog", false, 0, 0, true, true},
        {"class in neither mask", true, 0x1, 0x1, false, false},
        {"class stored only", true, 0x2, 0, true, false},
        {"class given to zellog only", true, 0, 0x2, false, true},
        {"class in both", true, 0x2, 0x2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stored_.calls = 0;
        std::filesystem::remove(args_);
        std::ofstream(console_, std::ios::trunc).close();
        system_.syslog_mask = c.store;
        system_.exitlog_mask = c.exit;
        server_->system = c.system ? &system_ : nullptr;
        // A message that is neither stored nor given to zellog is not heard.
        EXPECT_EQ(KovMsg_Heard(server_, kLogin), c.stored || c.zellog);
        EXPECT_EQ(KovCS_Post(server_, kLogin, "jdoe"), 0);
        EXPECT_EQ(stored_.calls, c.stored ? 1 : 0);
        if (c.stored) {
            EXPECT_TRUE(stored_.storing_marked);
            EXPECT_STREQ(stored_.row.user, "JDOE-J");  // upper case, cut to 6
            EXPECT_EQ(stored_.row.severity, '4');
            EXPECT_EQ(stored_.row.number, 30);
            EXPECT_STREQ(stored_.row.text, "Login: jdoe");
            EXPECT_EQ(stored_.row.doc_kind, 'N');
            EXPECT_EQ(stored_.row.pid, 4242);
            EXPECT_STREQ(stored_.row.identity, "ident-1");
            EXPECT_EQ(stored_.comp_type, 'O');
            EXPECT_EQ(stored_.doc_kind, 'D');
        }
        EXPECT_EQ(server_->conn.flags1 & kKovCF1StoringSysLog, 0u);
        if (c.zellog) {
            std::vector<std::string> args = WaitForArgs();
            ASSERT_EQ(args.size(), 10u);
        } else if (!c.stored) {
            // (The store raises a message of its own, which runs it.)
            EXPECT_FALSE(ZellogRan());
        }
        // Only what was raised while storing reaches the console.
        EXPECT_EQ(ConsoleLines().size(), c.stored ? 1u : 0u);
    }
    server_->system = nullptr;
}

int NoData(void*, char** bytes, std::uint32_t* length) {
    *bytes = nullptr;
    *length = 0;
    return 1;
}

TEST_F(GroupTest, TheRowSaysWhatAccompaniesTheMessage) {
    ASSERT_EQ(KovMsg_Init(server_, 1), 0);
    Configure("ZEL_DISABLE_ZELLOG=1\n");
    KovDocHandle handle{};
    struct Case {
        KovDocHandle* handle;
        KovCSGetDataFunc data;
        char letter;
        char kind;
    };
    const Case cases[] = {
        {nullptr, nullptr, 'D', 'N'},
        {&handle, nullptr, 'D', 'A'},
        {nullptr, NoData, 'T', 'T'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(KovCS_HandleMsg(server_, kLogin, c.handle, c.letter, c.data, 'S', "x", 'V'), 0);
        EXPECT_EQ(stored_.row.doc_kind, c.kind);
        EXPECT_EQ(stored_.doc_kind, c.letter);
    }
}

TEST_F(GroupTest, AFailedStoreIsReportedOnTheConsole) {
    ASSERT_EQ(KovMsg_Init(server_, 1), 0);
    Configure("ZEL_DISABLE_ZELLOG=1\n");
    stored_.answer = 6;
    EXPECT_EQ(KovCS_Post(server_, kLogin, "jdoe"), kKovCSFailed);
    std::vector<std::string> lines = ConsoleLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Login: jdoe"), std::string::npos);
}

}  // namespace
}  // namespace zelmsg_syslog_test
