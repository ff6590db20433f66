// The server program run for real: each test stages an install tree of its
// own under $ZEL_TEST_TMP (links to the built programs and the driver
// module), creates an instance with a name of its own with zelinit, gives
// it a free loopback port and the current user as owner, starts zelsockd
// and always stops what it started.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

#include "tests/platform/testutil.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// A port nobody listens on right now.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool Listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Gone: no such process, or one that has ended and waits to be reaped.
bool Gone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t p = stat.rfind(')');
    return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'Z';
}

template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

struct Result {
    int status = -1;  // exit code, or -1
    std::string err;  // what it wrote
};

// One install tree with one instance.
class Server {
  public:
    explicit Server(const std::string& settings = "") {
        static int counter = 0;
        instance = "E2E" + std::to_string(getpid()) + "N" + std::to_string(++counter);
        root = zeltest::MakeScratchDir("zelsockd");
        fs::create_directories(root + "/bin/exits");
        fs::create_directories(root + "/locale");
        Link(ZEL_BUILD_TREE "/bin/zelsockd", root + "/bin/zelsockd");
        Link(ZEL_BUILD_TREE "/bin/zelinit", root + "/bin/zelinit");
        Link(ZEL_BUILD_TREE "/bin/exits/zelorvex.so", root + "/bin/exits/zelorvex.so");
        fs::copy_file(ZEL_BUILD_TREE "/locale/zelcpcs.cfg", root + "/locale/zelcpcs.cfg");
        fs::create_symlink("zelsockd", root + "/bin/zelobjd");
        pid_file = "/tmp/." + instance + ".pid";
        port = FreePort();

        Result init = Exec(root + "/bin/zelinit", {instance}, {"ZEL_ADMIN_PASSWORD=Secr3t!x"});
        EXPECT_EQ(init.status, 0) << init.err;
        const passwd* me = getpwuid(getuid());
        SetKey("PORT", std::to_string(port));
        SetKey("SRVR_INSTANCE_OWNER", me ? me->pw_name : "root");
        std::string cfg = root + "/config/" + instance + "/zel.cfg";
        WriteFile(cfg, ReadFile(cfg) + settings);
    }

    ~Server() {
        // Whatever is still running of this tree is ended.
        pid_t pid = PidFromFile();
        if (pid > 1 && IsOurs(pid)) kill(pid, SIGKILL);
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (pid > 1) WaitFor([&] { return Gone(pid); }, 2s);
        unlink(pid_file.c_str());
    }

    // Replaces a key of the instance's section of zel.ini.
    void SetKey(const std::string& key, const std::string& value) {
        std::string ini = ReadFile(root + "/config/zel.ini");
        std::istringstream in(ini);
        std::string line, out;
        while (std::getline(in, line)) {
            if (line.rfind(key + "=", 0) == 0) line = key + "=" + value;
            out += line + "\n";
        }
        WriteFile(root + "/config/zel.ini", out);
    }

    // Runs a program of the tree to its end (at most 20 s), collecting its
    // standard error.
    Result Exec(const std::string& program, std::vector<std::string> args,
                std::vector<std::string> env = {}) {
        std::string err_path = root + "/err.txt";
        pid_t pid = Spawn(program, args, env, err_path);
        Result r;
        int status = 0;
        bool done = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s);
        if (!done) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        r.status = done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = ReadFile(err_path);
        return r;
    }

    // Starts the server in the foreground (kept as `child`) and waits until
    // it listens.
    bool StartForeground(bool with_pid_file = true) {
        child = Spawn(root + "/bin/zelsockd", {instance}, {"ZEL_RUN_AS_DAEMON=0"},
                      root + "/server.txt");
        return WaitFor(
            [&] { return (!with_pid_file || PidFromFile() == child) && Listening(port); });
    }

    pid_t PidFromFile() const {
        std::string text = ReadFile(pid_file);
        return text.empty() ? 0 : static_cast<pid_t>(std::atoi(text.c_str()));
    }

    // Whether `pid` runs this tree's program.
    bool IsOurs(pid_t pid) const {
        struct stat a {
        }, b{};
        return stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &a) == 0 &&
               stat((root + "/bin/zelsockd").c_str(), &b) == 0 && a.st_ino == b.st_ino &&
               a.st_dev == b.st_dev;
    }

    // Waits for the foreground server to end; its exit code or -1.
    int WaitChild(std::chrono::milliseconds limit) {
        int status = 0;
        bool done = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
        if (!done) return -1;
        child = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Title(pid_t pid) const {
        std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        return cmdline.c_str();
    }

    // Semaphore sets of the load locks that a process-mode server makes.
    int LoadLockSets() const {
        int found = 0;
        for (int slot = 0; slot < 7; ++slot) {
            key_t key = ftok((root + "/bin/zelsockd").c_str(), slot + 4);
            if (key != -1 && semget(key + port, 0, 0) >= 0) ++found;
        }
        return found;
    }

    std::string root, instance, pid_file;
    int port = 0;
    pid_t child = 0;

  private:
    static void Link(const std::string& from, const std::string& to) {
        if (link(from.c_str(), to.c_str()) != 0) fs::copy_file(from, to);
    }

    pid_t Spawn(const std::string& program, std::vector<std::string> args,
                const std::vector<std::string>& env, const std::string& out_path) {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            if (chdir("/") != 0) _exit(99);
            unsetenv("ZEL_TRACE_SETTINGS");
            unsetenv("ZEL_USER_EXITS_DIR");
            unsetenv("ZEL_RUN_AS_DAEMON");
            // A leak report at exit would only add noise to the output read.
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(98);
        }
        return pid;
    }
};

TEST(Zelsockd, ForegroundStartShowsTitlesAndStopsOnCommand) {
    Server s;
    ASSERT_TRUE(s.StartForeground()) << ReadFile(s.root + "/server.txt");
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
    EXPECT_EQ(s.WaitChild(5s), 0) << ReadFile(s.root + "/server.txt");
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
    EXPECT_TRUE(WaitFor([&] { return Gone(pid); }, 5s));
    EXPECT_FALSE(fs::exists(s.pid_file));
    EXPECT_FALSE(Listening(s.port));
}

TEST(Zelsockd, SigtermInProcessModeLeavesNoSemaphoreSetsBehind) {
    Server s("ZEL_USE_THREADS_FOR_REQUEST=0\n");
    ASSERT_TRUE(s.StartForeground()) << ReadFile(s.root + "/server.txt");
    EXPECT_EQ(s.LoadLockSets(), 7);
    ASSERT_EQ(kill(s.child, SIGTERM), 0);
    EXPECT_EQ(s.WaitChild(5s), 0) << ReadFile(s.root + "/server.txt");
    EXPECT_EQ(s.LoadLockSets(), 0);
    EXPECT_FALSE(fs::exists(s.pid_file));
    EXPECT_FALSE(Listening(s.port));
}

TEST(Zelsockd, SecondStartLeavesTheRunningServerAlone) {
    Server s("ZEL_USE_THREADS_FOR_REQUEST=0\n");
    ASSERT_TRUE(s.StartForeground()) << ReadFile(s.root + "/server.txt");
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

    ASSERT_EQ(kill(s.child, SIGTERM), 0);
    EXPECT_EQ(s.WaitChild(5s), 0);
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
