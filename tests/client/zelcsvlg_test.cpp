// Library start and logon sessions against scripted request operations:
// how a logon reads its server text and fills the connection, failed
// logons and the records they leave, log-id logons, the logoff, the
// session lookup, cancelling from another thread and the yield slot of
// each thread.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/zelprof.h"
#include "tests/client/csvtest.h"

namespace zelcsvlg_test {

using namespace zelcsvtest;

// Adds no members: script_, tree_ and LogOn come from ScriptedTest, and the name only groups the
// tests.
class Logon : public ScriptedTest {};

// What the scripted logon saw of the connection.
struct Seen {
    // The texts are copies, because the expectations run after the logon has returned and the
    // connection may have moved on by then. cfg is filled only by the local logon test; the other
    // scripts pass an empty text.
    std::string host, server, instance, cfg;
    std::uint16_t port = 0, kind = 0;
    KovConnectFlags1 flags1 = 0;
    KovClientFlags client_flags = 0;
};

TEST_F(Logon, AServerTextWithAPortNamesHostAndPort) {
    Seen seen;
    // Runs inside the logon in place of the server request, so it sees the connection as filled so
    // far, and then lets Accepts complete the logon. The braces replace the whole record and set
    // the flags back to 0, so client_flags has to be assigned after them.
    script_.login = [&](KovServer* c, const char* u, const char* p, KovUser* row) {
        seen = {c->conn.host, c->server_name, c->instance, "", c->conn.port, c->conn.kind};
        seen.client_flags = c->client_flags;
        return Accepts()(c, u, p, row);
    };
    // The text is split at the colon: "srv:1445" gives host "srv" and port 1445, and the server
    // and instance names lose the port too.
    CsvServer* s = LogOn("srv:1445");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(seen.host, "srv");
    EXPECT_EQ(seen.port, 1445);
    EXPECT_EQ(seen.server, "srv");
    EXPECT_EQ(seen.instance, "srv");
    EXPECT_EQ(seen.kind, kKovConnTcpIp);
    EXPECT_EQ(seen.client_flags, kKovClientNoStepDown);  // the init record's caller kind 'A'
    EXPECT_STREQ(CsvGetInstanceName(s), "srv");
    EXPECT_EQ(CsvLoggedOn(s), 1);
    EXPECT_EQ(CsvLoggedOnToLocalServer(s), 0);

    // With a host argument the host is that one and the port the argument.
    CsvServer* t = nullptr;
    // The same script is still installed, so this logon refills seen. The explicit host and port
    // go to the connection, while the server text goes on naming the server.
    const CsvStatus st = CsvLogon("srv", "otherhost", "user", "pw", 'T', 2000, nullptr, &t);
    EXPECT_EQ(st.rc, 0);
    EXPECT_EQ(seen.host, "otherhost");
    EXPECT_EQ(seen.port, 2000);
    EXPECT_EQ(seen.server, "srv");
}

TEST_F(Logon, AServerTextThatIsNotANamePlusAPlainPortSendsNothing) {
    const std::string too_long(300, 'n');
    // The texts fail in different ways: a letter among the digits, a number too large for the
    // 16-bit port, a sign, a trailing blank, and a name that is too long.
    for (const std::string& text : {std::string("srv:14x5"), std::string("srv:99999"),
                                    std::string("srv:-1"), std::string("srv:1445 "), too_long}) {
        // Starts from a non-null handle, so that the null check below proves the logon cleared it
        // and did not just leave it alone.
        CsvServer* s = reinterpret_cast<CsvServer*>(1);
        const CsvStatus st = CsvLogon(text.c_str(), nullptr, "user", "pw", 'T', 0, nullptr, &s);
        EXPECT_EQ(st.rc, 9) << text;
        EXPECT_EQ(st.reason, 4) << text;
        EXPECT_EQ(s, nullptr) << text;
        ASSERT_NE(st.inserts, nullptr);
        EXPECT_EQ(st.inserts->insert[0].kind, CSV_INSERT_TEXT);
        // The insert quotes the refused text. The four short texts come back whole; the one of 300
        // characters is cut to 254.
        EXPECT_EQ(std::string(st.inserts->insert[0].value.text), text.substr(0, 254)) << text;
    }
    EXPECT_EQ(script_.calls["login"], 0);
    // The records stay, not logged on, for CsvTerm to free.
    int listed = 0;
    for (CsvServer* r = CsGlobals().first; r != nullptr; r = r->next) {
        EXPECT_EQ(CsvLoggedOn(r), 0);
        ++listed;
    }
    // One record for each of the five refused texts, although none of them reached the login
    // script.
    EXPECT_EQ(listed, 5);
}

TEST_F(Logon, WithoutHostOrPortTheInstanceProfileNamesTheServer) {
    std::filesystem::create_directories(tree_ + "/config");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // logon reads it. The section is the prefix @SRV@_ followed by the instance name that the
    // logon passes as its server text.
    std::ofstream(tree_ + "/config/zel.ini")
        << "[@SRV@_REMOTE1]\nHOST=archive.example\nPORT=1500\nPROTOCOL=0\n";
    Seen seen;
    script_.login = [&](KovServer* c, const char* u, const char* p, KovUser* row) {
        seen = {c->conn.host, c->server_name, c->instance, "", c->conn.port, c->conn.kind};
        return Accepts()(c, u, p, row);
    };
    CsvServer* s = nullptr;
    // No host, port 0 and no colon in the text: the arguments leave host and port open, so the
    // values seen can only come from the profile.
    EXPECT_EQ(CsvLogon("REMOTE1", nullptr, "user", "pw", 'T', 0, nullptr, &s).rc, 0);
    EXPECT_EQ(seen.host, "archive.example");
    EXPECT_EQ(seen.port, 1500);
    EXPECT_EQ(seen.kind, kKovConnTcpIp);
}

TEST_F(Logon, ALocalLogonRunsOnTheInstanceWithTheDirectoryInItsSection) {
    Seen seen;
    CsvServer* messaged = nullptr;
    std::string message;
    // The message function is a plain function pointer and cannot capture, so it reaches the
    // locals of this test through static pointers. They are aimed anew on each run, and they
    // dangle once the test returns, which is why the function is uninstalled at the end.
    static CsvServer** messaged_to;
    static std::string* message_text;
    messaged_to = &messaged;
    message_text = &message;
    CsvSetLocalMessageFunction([](CsvServer* session, const char* text) {
        *messaged_to = session;
        *message_text = text;
        return 0;
    });
    script_.login = [&](KovServer* c, const char* u, const char* p, KovUser* row) {
        seen = {c->conn.host, c->server_name, c->instance, "", c->conn.port, c->conn.kind};
        // The directory has to be read while the logon runs, since the configuration copy is gone
        // after the logoff. The default is an empty text, so a missing DIRECTORY key would show up
        // as an empty cfg.
        char dir[256] = {};
        KovPROF_BufferGetPrivateProfileString("@SRV@_LOCAL1", "DIRECTORY", "", dir, sizeof dir,
                                              c->conn.cfg);
        seen.cfg = dir;
        // Sends a message the way a local server would during logon. The checks below show that it
        // arrives with the same handle the logon later returns, so the session is already known by
        // that handle before the logon has finished.
        if (c->msg_callback != nullptr) c->msg_callback(c->msg_user_data, "a message");
        return Accepts()(c, u, p, row);
    };
    CsvServer* s = nullptr;
    EXPECT_EQ(CsvLogon("LOCAL1", nullptr, "user", "pw", 'L', 0, "/data/dir", &s).rc, 0);
    EXPECT_EQ(seen.kind, kKovConnLocal);
    EXPECT_EQ(seen.host, "LOCAL");
    EXPECT_EQ(seen.cfg, "/data/dir");
    EXPECT_EQ(CsvLoggedOnToLocalServer(s), 1);
    EXPECT_EQ(messaged, s);
    EXPECT_EQ(message, "a message");
    // The logoff frees the configuration copy (the sanitizer build sees it).
    CsvLogoff(s, 0);
    EXPECT_EQ(CsvLoggedOn(s), 0);
    CsvSetLocalMessageFunction(nullptr);
}

TEST_F(Logon, NamesThatDifferOnlyInCaseShareOneServerNameNode) {
    CsvServer* upper = LogOn("SRV:1445");
    CsvServer* lower = LogOn("srv:1445");
    ASSERT_NE(upper->name, nullptr);
    // Compares addresses, not texts: both sessions have to point at the very same node.
    EXPECT_EQ(upper->name, lower->name);
    CsvServerName* node = upper->name;
    CsvLogoff(upper, 0);
    CsvLogoff(lower, 0);
    // The node outlives the sessions (cached resource groups point at it).
    EXPECT_EQ(LogOn("Srv:1445")->name, node);
    // A name that differs in more than case gets a node of its own.
    EXPECT_NE(LogOn("other:1445")->name, node);
}

TEST_F(Logon, TheAuthorityWordBecomesTheUserTypeBits) {
    // The bits move, so the word cannot be copied as it is: 0x80 becomes 0x40 and 0x100 becomes
    // 0x80, while 0x10 stays where it is. The pair 0x4 | 0x8 yields just 0x4.
    const struct {
        std::uint16_t authority, type;
    } cases[] = {{0x4 | 0x8, 0x4},
                 {0x200 | 0x40, 0x120},
                 {0x1 | 0x2, 0x3},
                 {0x80, 0x40},
                 {0x100, 0x80},
                 {0x10, 0x10},
                 {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CsUserTypeBits(c.authority), c.type) << c.authority;
        // Sends the same word through a whole logon, so that both the conversion and its use for
        // the session are checked. The user number stays 7 whatever the authority is.
        script_.login = Accepts(c.authority);
        CsvServer* s = LogOn();
        EXPECT_EQ(s->user_type, c.type) << c.authority;
        EXPECT_EQ(s->user_number, 7);
    }
}

TEST_F(Logon, ARefusedLogonIsSixTwentyEightWithoutAHandle) {
    script_.login = [](KovServer* c, const char*, const char*, KovUser*) -> KovCS {
        // The text goes into the connection's own buffer, from where the status shows it as the
        // server message.
        std::strcpy(c->msg_text, "refused");
        return 13;
    };
    CsvServer* s = reinterpret_cast<CsvServer*>(1);
    const CsvStatus st = CsvLogon("srv:1445", nullptr, "admin", "wrong", 'T', 0, nullptr, &s);
    EXPECT_EQ(st.rc, 6);
    EXPECT_EQ(st.reason, 28);
    EXPECT_EQ(s, nullptr);
    CsvServer* record = CsGlobals().first;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(CsvLoggedOn(record), 0);
    // The record is still in the list, but the lookup does not take it for a session, because its
    // logon never succeeded.
    EXPECT_EQ(CsSession(record), nullptr);
    // The status points into the kept record until CsvTerm frees it.
    EXPECT_EQ(st.inserts, &record->inserts);
    EXPECT_STREQ(st.server_message, "refused");
}

TEST_F(Logon, AnExpiredPasswordLogsOnWithResultThree) {
    script_.login = [](KovServer* c, const char* u, const char* p, KovUser* row) -> KovCS {
        // Fills the user row as an accepted logon does, but drops the result of Accepts and
        // answers 12 instead. The logon therefore has all it needs, and a caller has to treat
        // result 3 as logged on.
        Accepts()(c, u, p, row);
        return 12;
    };
    CsvServer* s = nullptr;
    const CsvStatus st = CsvLogon("srv:1445", nullptr, "user", "old", 'T', 0, nullptr, &s);
    EXPECT_EQ(st.rc, 3);
    EXPECT_EQ(st.reason, 0);
    EXPECT_EQ(CsvLoggedOn(s), 1);
}

TEST_F(Logon, TheServerVersionIsAskedForWhenTheServerReportsIt) {
    script_.version = [](KovServer*, KovServerVersion** v) -> KovCS {
        *v = static_cast<KovServerVersion*>(std::calloc(1, sizeof(KovServerVersion)));
        // The record was allocated zeroed and only three texts are set, so the level text stays
        // empty and reads as "" below.
        std::strcpy((*v)->version, "9.1.0.0");
        std::strcpy((*v)->os_name, "Linux");
        std::strcpy((*v)->db_engine, "ORVEX");
        return 0;
    };
    CsvServer* plain = LogOn();
    EXPECT_EQ(script_.calls["version"], 0);
    EXPECT_STREQ(CsvGetServerVersionString(plain), "");

    script_.login = [](KovServer* c, const char* u, const char* p, KovUser* row) -> KovCS {
        // This bit, set while the logon runs, is what makes the client send the version request
        // afterwards. The plain logon above leaves it unset and the request count stays at 0.
        c->conn.flags2 |= 0x10000;
        return Accepts()(c, u, p, row);
    };
    CsvServer* s = LogOn();
    EXPECT_EQ(script_.calls["version"], 1);
    EXPECT_STREQ(CsvGetServerVersionString(s), "9.1.0.0");
    EXPECT_STREQ(CsvGetServerOSString(s), "Linux");
    EXPECT_STREQ(CsvGetServerDBString(s), "ORVEX");
    EXPECT_STREQ(CsvGetServerSM_LevelString(s), "");

    // A failed version request leaves the texts empty; the logon stands.
    script_.version = [](KovServer*, KovServerVersion**) -> KovCS { return 6; };
    // The login script that sets the bit is still installed, so the version request is sent here
    // and fails.
    CsvServer* t = LogOn();
    EXPECT_EQ(CsvLoggedOn(t), 1);
    EXPECT_STREQ(CsvGetServerVersionString(t), "");
}

TEST_F(Logon, ALogIdLogonKeepsNoSessionAndItsStatusNoPointersIntoIt) {
    KovConnectFlags1 flags = 0;
    script_.login = [&](KovServer* c, const char*, const char* password, KovUser*) -> KovCS {
        // Copied out while the logon runs, because the session no longer exists when the call
        // returns.
        flags = c->conn.flags1;
        EXPECT_STREQ(password, "");
        // The new log id travels in the pid field of the message info; 4711 comes back through the
        // output argument.
        c->msg_info.pid = 4711;
        return 0;
    };
    std::int32_t id = 0;
    const CsvStatus st = CsvGetNewLogId("srv:1445", nullptr, "user", 'T', 0, nullptr, &id);
    EXPECT_EQ(st.rc, 0);
    EXPECT_EQ(id, 4711);
    EXPECT_NE(flags & 0x2000, 0u);
    // The record these would point into is already freed, so both pointers have to be null.
    EXPECT_EQ(st.inserts, nullptr);
    EXPECT_EQ(st.server_message, nullptr);
    EXPECT_EQ(CsGlobals().first, nullptr);
    EXPECT_EQ(script_.calls["disconnect"], 1);

    // A failed one keeps its record, so that its status stays readable.
    script_.login = [](KovServer* c, const char*, const char*, KovUser*) -> KovCS {
        std::strcpy(c->msg_text, "no log id for you");
        return 6;
    };
    // Clears the 4711 of the first call, so that the 0 expected below belongs to the failed one.
    id = 0;
    const CsvStatus failed = CsvGetNewLogId("srv:1445", nullptr, "user", 'T', 0, nullptr, &id);
    // Result 6 of the script becomes 9 with reason 8 here, not the 6 with reason 28 that a refused
    // password logon gives.
    EXPECT_EQ(failed.rc, 9);
    EXPECT_EQ(failed.reason, 8);
    EXPECT_EQ(id, 0);
    ASSERT_NE(CsGlobals().first, nullptr);
    EXPECT_EQ(failed.inserts, &CsGlobals().first->inserts);
    EXPECT_STREQ(failed.server_message, "no log id for you");
    EXPECT_EQ(CsvLoggedOn(CsGlobals().first), 0);
}

TEST_F(Logon, LogoffEndsTheConnectionAsAsked) {
    CsvServer* a = LogOn();
    CsvServer* b = LogOn();
    CsvLogoff(a, 0);
    EXPECT_EQ(script_.calls["logoff"], 1);
    // The second argument picks the way out: 0 sends a logoff, 1 only disconnects. The counts are
    // running totals, so the logoff count has to stay at 1 here.
    CsvLogoff(b, 1);
    EXPECT_EQ(script_.calls["disconnect"], 1);
    EXPECT_EQ(script_.calls["logoff"], 1);
    EXPECT_EQ(CsGlobals().first, nullptr);
    // A handle that ended, and a null one, do nothing.
    CsvLogoff(a, 0);
    CsvLogoff(nullptr, 0);
    EXPECT_EQ(script_.calls["logoff"], 1);
}

TEST_F(Logon, TermLogsOffEverySessionStillOpen) {
    // The handles are dropped on purpose: the library has to find both sessions through its own
    // list.
    LogOn();
    LogOn();
    // The third logon is refused and leaves a record that is not logged on. CsvTerm must not send
    // a logoff for it, so the count below is 2 and not 3.
    script_.login = [](KovServer*, const char*, const char*, KovUser*) -> KovCS { return 13; };
    CsvServer* none = nullptr;
    CsvLogon("srv:1445", nullptr, "u", "p", 'T', 0, nullptr, &none);
    CsvTerm();
    EXPECT_EQ(script_.calls["logoff"], 2);
    const CsvInitParms p = Parms(tree_.c_str());
    ASSERT_EQ(CsvInit(&p), 1);  // for TearDown
}

TEST_F(Logon, ASessionIsFoundByHostAndUserAsTheServerComparesUserIds) {
    std::uint32_t mask = 0;
    // Captures mask by reference, so changing the variable between the logons gives the two
    // sessions servers with different rules under one script.
    script_.login = [&](KovServer* c, const char* u, const char* p, KovUser* row) -> KovCS {
        c->system = static_cast<KovSystem*>(std::calloc(1, sizeof(KovSystem)));
        c->system->sys_mask = mask;
        return Accepts()(c, u, p, row);
    };
    CsvServer* any_case = nullptr;
    // The server text "one" differs from the host "hostA", which shows that the lookup goes by the
    // host.
    ASSERT_EQ(CsvLogon("one", "hostA", "Clerk", "pw", 'T', 0, nullptr, &any_case).rc, 0);
    mask = kKovSysUserIdCase;
    CsvServer* exact = nullptr;
    ASSERT_EQ(CsvLogon("two", "hostB", "Clerk", "pw", 'T', 0, nullptr, &exact).rc, 0);
    // Hosts match without regard to case on both servers. User ids do so only where the server
    // lacks the case bit: "CLERK" finds "Clerk" on hostA but not on hostB.
    EXPECT_EQ(CsvGetServer("HOSTA", "CLERK"), any_case);
    EXPECT_EQ(CsvGetServer("hostb", "CLERK"), nullptr);
    EXPECT_EQ(CsvGetServer("hostb", "Clerk"), exact);
    EXPECT_EQ(CsvGetServer("hostc", "Clerk"), nullptr);
    EXPECT_EQ(CsvGetUseridCaseSensitivity(exact), 1);
    EXPECT_EQ(CsvGetUseridCaseSensitivity(any_case), 0);
}

// --- Cancel and yield ---------------------------------------------------------

// A gate one thread waits at until another opens it.
class Gate {
  public:
    void Open() {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock, so that a waiter cannot miss the change between testing the flag and
        // going to sleep.
        open_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(lock_);
        // The condition covers wakeups without cause and a gate opened before anyone waits: in
        // that case the wait returns at once.
        cv_.wait(hold, [&] { return open_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable cv_;
    // Never goes back to false, so a gate serves one event only.
    bool open_ = false;
};

TEST_F(Logon, AnotherThreadCancelsTheRunningRequest) {
    // The two gates fix the order: the cancel comes after the request has started, and the request
    // ends after the cancel has reached the script. If the cancel got lost, the fetch would wait
    // forever.
    Gate running, cancelled;
    script_.cancel = [&](KovServer*) { cancelled.Open(); };
    script_.file_get = [&](KovServer*, const char*, KovCSDataCallback) -> KovCS {
        running.Open();
        cancelled.Wait();
        // Ends the request unsuccessfully, as a cancelled one does; the caller sees result 2 and
        // reason 0.
        return 1;
    };
    CsvServer* s = LogOn();
    // Nothing runs: a cancel reaches no operation.
    CsvCancelOperation(s);
    EXPECT_EQ(script_.calls["cancel"], 0);

    // Has to start before the fetch, which blocks this thread until the cancel arrives.
    std::thread canceller([&] {
        running.Wait();
        CsvCancelOperation(s);
    });
    const CsvStatus st =
        CsvGetFile(s, "big.file", [](CsvFolder*, const char*, std::uint32_t) { return 1; });
    canceller.join();
    EXPECT_EQ(st.rc, 2);
    EXPECT_EQ(st.reason, 0);
    EXPECT_EQ(script_.calls["cancel"], 1);
    // The request ended: the next cancel finds nothing running.
    CsvCancelOperation(s);
    EXPECT_EQ(script_.calls["cancel"], 1);
    EXPECT_FALSE(s->progress.request_running.load());
    // A bit left set would make the next request on this connection look cancelled from its start.
    EXPECT_EQ(s->conn.conn.flags1 & kKovCF1Cancelled, 0u);
}

TEST_F(Logon, ALocalOperationIsAskedToStopByTheSessionsFlag) {
    CsvServer* s = LogOn();
    // Pretends that a local operation is running. The cancel then only raises the session's flag,
    // which the operation has to poll, and sends nothing to the server.
    s->progress.local_op_running = true;
    CsvCancelOperation(s);
    EXPECT_TRUE(s->progress.cancel_requested.load());
    EXPECT_EQ(script_.calls["cancel"], 0);
    // Put back by hand, because no real operation is there to clear it.
    s->progress.local_op_running = false;
}

TEST_F(Logon, ADataFunctionThatAnswersZeroCancelsTheFetch) {
    // Marks the connection as cancelled, which the fetch script tests after each chunk.
    script_.cancel = [](KovServer* c) { c->conn.flags1 |= kKovCF1Cancelled; };
    script_.file_get = [](KovServer* c, const char*, KovCSDataCallback data) -> KovCS {
        char chunk[] = "abc";
        for (int i = 0; i < 3; ++i) {
            // The script ignores what the data function answers. A 0 takes effect only through the
            // client, which turns it into a cancel and so sets the bit tested next.
            data(c->row_user_data, chunk, 3);
            if (c->conn.flags1 & kKovCF1Cancelled) return 1;
        }
        return 0;
    };
    CsvServer* s = LogOn();
    // The data function cannot capture, so its counter is static, and it is set back for repeated
    // runs.
    static int chunks;
    chunks = 0;
    const CsvStatus st = CsvGetFile(s, "f", [](CsvFolder* folder, const char*, std::uint32_t n) {
        EXPECT_EQ(folder, nullptr);
        EXPECT_EQ(n, 3u);
        // The first call counts to 1 and answers 1, the second counts to 2 and answers 0. The
        // third chunk is therefore never delivered and the count stays at 2.
        return ++chunks < 2 ? 1 : 0;
    });
    EXPECT_EQ(st.rc, 2);
    EXPECT_EQ(chunks, 2);
}

// Each thread's request polls its own yield function, whatever the other
// thread's requests install and clear meanwhile.
TEST_F(Logon, EachThreadYieldsToItsOwnFunction) {
    CsvServer* a = LogOn();
    CsvServer* b = LogOn();
    // Static because the yield functions cannot capture, atomic because threads other than this
    // one count in them.
    static std::atomic<int> yields_a, yields_b;
    yields_a = 0;
    yields_b = 0;
    Gate a_installed, b_done;
    std::thread first([&] {
        // Installs the yield function for as long as the object lives; the end of the scope
        // removes it again.
        CsRequest running(a, [] { ++yields_a; });
        a_installed.Open();
        b_done.Wait();  // b installed, yielded and cleared its own meanwhile
        // The poll takes no argument, so it can tell the two functions apart only by the thread it
        // is called on. A slot shared by the threads would be empty or hold b's function by now.
        a->conn.cancel_poll();
        a->conn.cancel_poll();
    });
    std::thread second([&] {
        a_installed.Wait();
        {
            // The inner scope ends this request before the gate opens, so that its clearing, too,
            // falls within the life of a's request.
            CsRequest running(b, [] { ++yields_b; });
            b->conn.cancel_poll();
        }
        b_done.Open();
    });
    first.join();
    second.join();
    EXPECT_EQ(yields_a.load(), 2);
    EXPECT_EQ(yields_b.load(), 1);
    // The end of the request also took the poll off the connection.
    EXPECT_EQ(a->conn.cancel_poll, nullptr);

    // Ignored yields call nobody; the poll still answers 0.
    CsvSetIgnoreYieldControlCallback(1);
    {
        CsRequest running(a, [] { ++yields_a; });
        EXPECT_EQ(a->conn.cancel_poll(), 0);
    }
    CsvSetIgnoreYieldControlCallback(0);
    EXPECT_EQ(yields_a.load(), 2);
}

// --- Library start -------------------------------------------------------------

TEST(Init, StartsItsOwnCodePageLayerOrUsesTheOneGiven) {
    EXPECT_EQ(CsvInit(nullptr), 0);
    CsvInitParms p = Parms(nullptr);
    // Without a handle the library has to start a code page layer itself, from the data path given
    // next.
    p.icu_handle = nullptr;
    p.icu_data_path = ZEL_BUILD_TREE "/locale";
    ASSERT_EQ(CsvInit(&p), 1);
    EXPECT_NE(CsvGetIcuHandle(), nullptr);
    EXPECT_NE(CsvGetIcuHandle(), Icu());
    EXPECT_STREQ(CsGlobals().latest_string, "LA");  // shorthand texts upper-cased
    CsvTerm();  // shuts it down again (the sanitizer build sees a leak otherwise)

    // A second start after CsvTerm, now with the handle that Parms supplies, which is taken as it
    // is.
    p = Parms(nullptr);
    ASSERT_EQ(CsvInit(&p), 1);
    EXPECT_EQ(CsvGetIcuHandle(), Icu());
    CsvTerm();
}

TEST(Init, TheDateTextsAndTimeZoneAreInstalled) {
    CsvInitParms p = Parms(nullptr);
    std::strcpy(p.month_names[0], "Janvier");
    // Standard name, offset and summer name in one text: "CET-1CEST" splits into "CET" and "CEST",
    // and the presence of a summer name sets daylight_name to 1.
    std::strcpy(p.time_zone, "CET-1CEST");
    ASSERT_EQ(CsvInit(&p), 1);
    // DateInfo is global and not part of a session, so the texts are visible there without any
    // logon.
    EXPECT_STREQ(DateInfo.month_names[0], "Janvier");
    EXPECT_STREQ(DateInfo.std_zone_name, "CET");
    EXPECT_STREQ(DateInfo.dst_zone_name, "CEST");
    EXPECT_EQ(DateInfo.daylight_name, 1);
    CsvTerm();
    KovDate_SetInfo(nullptr);
}

}  // namespace zelcsvlg_test
