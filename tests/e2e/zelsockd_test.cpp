// The server program run for real: each test stages an install tree of its
// own under $ZEL_TEST_TMP (links to the built programs and the driver
// module), creates an instance with a name of its own with zelinit, gives
// it a free loopback port and the current user as owner, starts zelsockd
// and always stops what it started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/e2e/e2e_kit.h"

namespace zelsockd_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zele2e;

TEST(Zelsockd, ForegroundStartShowsTitlesAndStopsOnCommand) {
    Server s;
    ASSERT_TRUE(s.StartForeground());
    const pid_t pid = s.child;

    // The pid file: the server's id, mode 0600.
    struct stat st {};
    ASSERT_EQ(lstat(s.pid_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(s.pid_file), std::to_string(pid));

    // Its own process group, the test's untouched; the title; descriptors
    // 0 to 2 kept.
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_NE(getpgid(pid), getpgrp());
    EXPECT_TRUE(WaitFor([&] { return s.Title(pid) == "zelsockd-" + s.instance + ": (accepting)"; }))
        << s.Title(pid);
    char target[512] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(pid) + "/fd/2").c_str(), target, 511), 0);
    EXPECT_EQ(std::string(target), s.root + "/server.txt");

    Result stop = s.Exec(s.root + "/bin/zelsockd", {"STOP", s.instance});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(s.WaitChild(kPatience), 0) << s.Output();
    EXPECT_FALSE(fs::exists(s.pid_file));
    EXPECT_FALSE(Listening(s.port));

    // Nothing left to stop.
    Result again = s.Exec(s.root + "/bin/zelsockd", {"stop", s.instance});
    EXPECT_EQ(again.status, 6);
}

TEST(Zelsockd, DaemonStartLeadsItsGroupAndEndsOnSigterm) {
    Server s;
    Result start = s.Exec(s.root + "/bin/zelsockd", {"START", s.instance});
    ASSERT_EQ(start.status, 0) << start.err;
    pid_t pid = 0;
    ASSERT_TRUE(WaitFor([&] {
        pid = s.PidFromFile();
        return pid > 1 && Listening(s.port);
    }));
    EXPECT_TRUE(s.IsOurs(pid));
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_NE(getsid(pid), getsid(0));  // away from the terminal's session
    // Accepting again once the probe's connection is handed over.
    EXPECT_TRUE(WaitFor([&] { return s.Title(pid) == "zelsockd-" + s.instance + ": (accepting)"; }))
        << s.Title(pid);
    char target[512] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), target, 511), 0);
    EXPECT_STREQ(target, "/dev/null");

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] { return Gone(pid); }));
    EXPECT_FALSE(fs::exists(s.pid_file));
    EXPECT_FALSE(Listening(s.port));
}

TEST(Zelsockd, SigtermInProcessModeLeavesNoSemaphoreSetsBehind) {
    Server s("ZEL_USE_THREADS_FOR_REQUEST=0\n");
    ASSERT_TRUE(s.StartForeground());
    EXPECT_EQ(s.LoadLockSets(), 7);
    EXPECT_TRUE(s.Stop());
    EXPECT_EQ(s.LoadLockSets(), 0);
    EXPECT_FALSE(fs::exists(s.pid_file));
    // The connection process forked for the start's probe holds the
    // listener until it closes it, and ends on the group's SIGTERM on its
    // own time: the port is free once every process of the tree is gone.
    EXPECT_TRUE(WaitFor([&] { return s.ProgramsRunning() == 0; })) << s.ProgramsRunning();
    EXPECT_FALSE(Listening(s.port));
}

TEST(Zelsockd, SecondStartLeavesTheRunningServerAlone) {
    Server s("ZEL_USE_THREADS_FOR_REQUEST=0\n");
    ASSERT_TRUE(s.StartForeground());
    struct stat before {};
    ASSERT_EQ(stat(s.pid_file.c_str(), &before), 0);

    Result second = s.Exec(s.root + "/bin/zelsockd", {s.instance}, {"ZEL_RUN_AS_DAEMON=0"});
    EXPECT_EQ(second.status, 6);
    EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;

    struct stat after {};
    ASSERT_EQ(stat(s.pid_file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(s.pid_file), std::to_string(s.child));
    EXPECT_EQ(s.LoadLockSets(), 7);  // its semaphores still there
    EXPECT_TRUE(Listening(s.port));

    EXPECT_TRUE(s.Stop());
}

// Every refused start ends with the right result and message and leaves
// nothing running.
TEST(Zelsockd, RefusedStarts) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "@" stands for the instance
        const char* program;            // the program's file name in bin/
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"three words", {"extra", "@", "zelsockd"}, "zelsockd", 6, "rc=2"},
        {"unknown program name", {"@"}, "zelfoo", 6, "rc=1"},
        {"unknown program-kind word", {"@", "zelfoo"}, "zelsockd", 6, "rc=1"},
        {"missing owner", {"@"}, "zelsockd", 13, "can only be run by the owner"},
        {"mismatching owner", {"@"}, "zelsockd", 13, "can only be run by the owner"},
        {"missing zelcpcs.cfg", {"@"}, "zelsockd", 6, "Unable to initialize converter"},
        {"missing driver module", {"@"}, "zelsockd", 4, ""},
        {"object server without ZEL_SRVR", {"@", "zelobjd"}, "zelsockd", 6, "rc=1"},
        {"stop with extra words", {"STOP", "@", "zelsockd"}, "zelsockd", 6, "rc=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server s;
        std::string name = c.name;
        if (name == "missing owner") s.SetKey("SRVR_INSTANCE_OWNER", "");
        if (name == "mismatching owner") s.SetKey("SRVR_INSTANCE_OWNER", "nosuchuserzz");
        if (name == "missing zelcpcs.cfg") fs::remove(s.root + "/locale/zelcpcs.cfg");
        if (name == "missing driver module") fs::remove(s.root + "/bin/exits/zelorvex.so");
        if (std::string(c.program) != "zelsockd")
            fs::create_hard_link(s.root + "/bin/zelsockd", s.root + "/bin/" + c.program);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a == "@" ? s.instance : a);

        Result r = s.Exec(s.root + "/bin/" + c.program, args, {"ZEL_RUN_AS_DAEMON=0"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(s.pid_file));
        EXPECT_FALSE(Listening(s.port));
    }
}

// STOP signals only a running server of this program.
TEST(Zelsockd, StopRefusesWhatIsNotAServer) {
    Server s;
    struct Case {
        const char* name;
        std::string content;
    };
    pid_t sleeper = fork();
    if (sleeper == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(98);
    }
    const Case cases[] = {
        {"another program", std::to_string(sleeper)},
        {"process 1", "1"},
        {"zero", "0"},
        {"negative", "-5"},
        {"not a number", "12ab"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(s.pid_file, c.content);
        Result r = s.Exec(s.root + "/bin/zelsockd", {"STOP", s.instance});
        EXPECT_EQ(r.status, 6) << r.err;
    }
    EXPECT_FALSE(Gone(sleeper));

    // A link in place of the file is not followed.
    unlink(s.pid_file.c_str());
    std::string target = s.root + "/target.pid";
    WriteFile(target, std::to_string(sleeper));
    ASSERT_EQ(symlink(target.c_str(), s.pid_file.c_str()), 0);
    EXPECT_EQ(s.Exec(s.root + "/bin/zelsockd", {"STOP", s.instance}).status, 6);
    // Nor is a start's pid file written through it.
    EXPECT_TRUE(s.StartForeground(false));
    EXPECT_EQ(ReadFile(target), std::to_string(sleeper));
    unlink(s.pid_file.c_str());

    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
}

}  // namespace
}  // namespace zelsockd_test
