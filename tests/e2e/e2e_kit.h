// What the end-to-end tests share: an install tree staged under
// $ZEL_TEST_TMP (links to the built programs and the driver module) with an
// instance of its own made by zelinit, a free loopback port, the current
// user as owner, the programs run to their end or started in the
// foreground and stopped, and a watchdog that ends a test's server when the
// test overruns its bound.
#ifndef TESTS_E2E_E2E_KIT_H_
#define TESTS_E2E_E2E_KIT_H_

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/testport.h"
#include "tests/platform/testutil.h"
#include "tests/testenv.h"

namespace zele2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zeltest::Children;
using zeltest::Gone;
using zeltest::ReadFile;

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

using zeltest::FreePort;

inline bool Listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// How long a test waits at most for a server to start or end or for a
// process to go. Generous, so that a loaded machine (sanitizers, two cores
// shared by parallel tests) does not fail a test that passes; a test that
// passes never waits for it.
inline constexpr std::chrono::seconds kPatience{60};

// Waits until `done` holds or `limit` passes; whether it holds.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = kPatience) {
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

// One install tree with one instance. `owner`, when given, is another user
// than the one running the tests (who must then be root) whose instance it
// is: the tree is handed to that user, zelinit runs as it, and a server
// started by root becomes it.
class Server {
  public:
    explicit Server(const std::string& settings = "", const std::string& owner = "")
        : owner_user(owner) {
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
        RemoveSemaphoreSets();

        HandOver();
        Result init =
            Exec(root + "/bin/zelinit", {instance}, {"ZEL_ADMIN_PASSWORD=Secr3t!x"}, owner_user);
        EXPECT_EQ(init.status, 0) << init.err;
        const passwd* me = getpwuid(getuid());
        SetKey("PORT", std::to_string(port));
        SetKey("SRVR_INSTANCE_OWNER", !owner_user.empty() ? owner_user : me ? me->pw_name : "root");
        AddSettings(settings);
    }

    ~Server() {
        // Whatever is still running of this tree is ended.
        pid_t pid = PidFromFile();
        if (pid > 1 && IsOurs(pid)) kill(pid, SIGKILL);
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (pid > 1) WaitFor([&] { return Gone(pid); });
        unlink(pid_file.c_str());
        RemoveSemaphoreSets();
        ExpectNoSanitizerReport();
    }

    // A sanitizer build's server, and each process it forks or runs,
    // writes its reports to a file of its own (tests/testenv.h) and, in a
    // worker or a thread, serves on: once the server is gone, any report
    // fails the test that ran it. A report that reached the server's output
    // all the same (one written before the sanitizer read its options)
    // fails it too.
    void ExpectNoSanitizerReport() const {
        zeltest::ExpectNoSanitizerReports("the server of " + root + " or a process it started");
        const std::string out = Output();
        for (const char* mark : {"Sanitizer", "runtime error:"}) {
            const std::size_t at = out.find(mark);
            if (at != std::string::npos)
                ADD_FAILURE() << "the server's output holds a sanitizer report:\n"
                              << out.substr(at > 200 ? at - 200 : 0, 2000);
        }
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

    // Runs a program of the tree to its end (killed after kPatience), collecting its
    // standard error; as the user `as_user` when given.
    Result Exec(const std::string& program, std::vector<std::string> args,
                std::vector<std::string> env = {}, const std::string& as_user = "") {
        std::string err_path = root + "/err.txt";
        pid_t pid = Spawn(program, args, env, err_path, as_user);
        Result r;
        int status = 0;
        bool done = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!done) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        r.status = done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = ReadFile(err_path);
        return r;
    }

    // Starts the server in the foreground (kept as `child`) and waits until
    // it listens. A failure carries what the server wrote, so that
    // ASSERT_TRUE(s.StartForeground()) shows why it did not start.
    ::testing::AssertionResult StartForeground(bool with_pid_file = true,
                                               std::vector<std::string> env = {}) {
        HandOver();  // what the test made in the tree meanwhile too
        env.push_back("ZEL_RUN_AS_DAEMON=0");
        child = Spawn(root + "/bin/zelsockd", {instance}, env, root + "/server.txt");
        if (WaitFor([&] { return (!with_pid_file || PidFromFile() == child) && Listening(port); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the server did not start:\n" << Output();
    }

    // What the foreground server wrote to its standard output and error.
    std::string Output() const { return ReadFile(root + "/server.txt"); }

    // Adds `settings` (lines "KEY=value\n") at the end of the instance's
    // settings file, for a server started after.
    void AddSettings(const std::string& settings) const {
        const std::string cfg = root + "/config/" + instance + "/zel.cfg";
        WriteFile(cfg, ReadFile(cfg) + settings);
    }

    // Makes the archive plug-in ("KESTA") the instance's storage manager in
    // place of the cache alone; with `install` the plug-in goes into the
    // tree's exits too (without it, the server cannot load it).
    ::testing::AssertionResult UseArchiveStorage(bool install = true) const {
        const std::string cfg = root + "/config/" + instance + "/zel.cfg";
        std::string text = ReadFile(cfg);
        const std::string cache_only = "ZEL_STORAGE_MANAGER=CACHE_ONLY";
        const std::size_t at = text.find(cache_only);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << cfg << " names no " << cache_only;
        text.replace(at, cache_only.size(), "ZEL_STORAGE_MANAGER=KESTA");
        WriteFile(cfg, text);
        if (install)
            fs::copy_file(ZEL_BUILD_TREE "/bin/exits/zelsmkesta", root + "/bin/exits/zelsmkesta");
        return ::testing::AssertionSuccess();
    }

    // Has a server started after keep a client's connection for more
    // requests: a process for each connection, without the disconnect flag
    // (the key is added, as a fresh instance's section has none).
    void KeepConnections() const {
        const std::string ini = root + "/config/zel.ini";
        WriteFile(ini, ReadFile(ini) + "SRVR_FLAGS_DISCONNECT=0\n");
        AddSettings("ZEL_USE_THREADS_FOR_REQUEST=0\n");
    }

    // Starts the server as StartForeground(false, env) does, with its
    // console lines going to "console.txt" in the tree, empty at first
    // (where db_kit.h's Logged reads them).
    ::testing::AssertionResult StartWithConsole(std::vector<std::string> env = {}) {
        WriteFile(root + "/console.txt", "");
        env.push_back("ZEL_CONSOLE=" + root + "/console.txt");
        return StartForeground(false, std::move(env));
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

    // Asks the foreground server to end (SIGTERM) and waits for it. A
    // failure (no server, no end in time, an exit code other than 0)
    // carries what the server wrote.
    ::testing::AssertionResult Stop() {
        const pid_t pid = child;
        if (pid <= 0 || kill(pid, SIGTERM) != 0)
            return ::testing::AssertionFailure() << "no foreground server to stop";
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer runs a signal's handler only at the receiving
        // thread's next call it intercepts, and was seen to drop a SIGTERM
        // that reached a process-mode server's one thread at start-up (its
        // handler never ran, and nothing stayed pending). In that build the
        // stop is asked for once more after a while.
        int status = WaitChild(kPatience / 3);
        if (status == -1 && child == pid) {
            std::fprintf(stderr, "the server did not end on SIGTERM; asking again\n");
            kill(pid, SIGTERM);
            status = WaitChild(kPatience);
        }
#else
        const int status = WaitChild(kPatience);
#endif
        if (status == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the server ended with " << status << " (-1: not in time, or by a signal):\n"
               << Output();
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
    int LoadLockSets() const { return SetsOf(kLoadLockProjects); }

    // Semaphore sets of the database-server pool ("DB Server", "Client-DB")
    // that a process-mode server makes.
    int PoolSemaphoreSets() const { return SetsOf(kPoolProjects); }

    // Removes the semaphore sets of this tree's program on this port. The
    // port is this process's now, so any set found is one an earlier test
    // process (whose server was killed) left on the same port.
    void RemoveSemaphoreSets() const {
        auto remove = [&](int project) {
            const key_t key = ftok((root + "/bin/zelsockd").c_str(), project);
            const int id = key != -1 ? semget(key + port, 0, 0) : -1;
            if (id >= 0) semctl(id, 0, IPC_RMID);
        };
        for (int project : kLoadLockProjects) remove(project);
        for (int project : kPoolProjects) remove(project);
    }

    // Processes of this tree's program serving its instance (their titles
    // name the instance), -1 when they cannot be listed.
    int ProgramsRunning() const {
        int n = 0;
        DIR* d = opendir("/proc");
        if (d == nullptr) return -1;
        while (dirent* e = readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid > 1 && !Gone(pid) && IsOurs(pid) &&
                Title(pid).find(instance) != std::string::npos) {
                ++n;
            }
        }
        closedir(d);
        return n;
    }

    std::string root, instance, pid_file;
    int port = 0;
    std::atomic<pid_t> child{0};  // read by the watchdog's thread too
    std::string owner_user;       // empty: the user running the tests

  private:
    // Gives the tree to the owner, when that is another user; the programs
    // linked in from the build stay as they are.
    void HandOver() const {
        if (owner_user.empty()) return;
        const passwd* pw = getpwnam(owner_user.c_str());
        ASSERT_NE(pw, nullptr) << owner_user;
        ASSERT_EQ(lchown(root.c_str(), pw->pw_uid, pw->pw_gid), 0) << root;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            struct stat st {};
            ASSERT_EQ(lstat(entry.path().c_str(), &st), 0) << entry.path();
            if (S_ISREG(st.st_mode) && st.st_nlink > 1) continue;
            ASSERT_EQ(lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid), 0) << entry.path();
        }
    }

    static constexpr int kLoadLockProjects[] = {4, 5, 6, 7, 8, 9, 10};
    static constexpr int kPoolProjects[] = {2, 3};

    template <std::size_t N>
    int SetsOf(const int (&projects)[N]) const {
        int found = 0;
        for (int project : projects) {
            const key_t key = ftok((root + "/bin/zelsockd").c_str(), project);
            if (key != -1 && semget(key + port, 0, 0) >= 0) ++found;
        }
        return found;
    }

    static void Link(const std::string& from, const std::string& to) {
        if (link(from.c_str(), to.c_str()) != 0) fs::copy_file(from, to);
    }

    pid_t Spawn(const std::string& program, std::vector<std::string> args,
                const std::vector<std::string>& env, const std::string& out_path,
                const std::string& as_user = "") {
        const passwd* user = as_user.empty() ? nullptr : getpwnam(as_user.c_str());
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            if (chdir("/") != 0) _exit(99);
            if (!as_user.empty() && (user == nullptr || setgroups(0, nullptr) != 0 ||
                                     setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0))
                _exit(97);
            unsetenv("ZEL_TRACE_SETTINGS");
            unsetenv("ZEL_USER_EXITS_DIR");
            unsetenv("ZEL_RUN_AS_DAEMON");
            // A leak report at exit would only add noise; what the options
            // already say (where reports go) stays.
            const char* asan = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS",
                   (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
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

// A server that a test's end asks to stop (SIGTERM) and waits for, so that
// it finishes its stop as in use; ~Server then kills whatever is left.
class StoppedServer : public Server {
  public:
    using Server::Server;
    ~StoppedServer() {
        if (child > 0) Stop();
    }
};

// Ends the server of a test that overruns its bound: its whole process
// group is killed, which also fails the clients still talking to it, so the
// test ends with failures instead of hanging.
class Watchdog {
  public:
    Watchdog(const Server& server, std::chrono::seconds limit)
        : thread_([this, &server, limit] {
              std::unique_lock<std::mutex> hold(lock_);
              if (done_cv_.wait_for(hold, limit, [this] { return done_; })) return;
              fired = true;
              const pid_t child = server.child;
              const pid_t pid = child > 0 ? child : server.PidFromFile();
              if (pid > 1) kill(-pid, SIGKILL);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    std::atomic<bool> fired{false};

  private:
    std::mutex lock_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

// A set-up of the server under test: its name and the settings it adds.
struct Setup {
    const char* name;
    const char* settings;
};

// The four ways a library server carries requests: threads, processes, and
// a pool of database servers with either.
inline auto FourModes() {
    return ::testing::Values(
        Setup{"Threads", ""}, Setup{"Processes", "ZEL_USE_THREADS_FOR_REQUEST=0\n"},
        Setup{"ThreadPool", "ZEL_NUM_DBSRVR=4\n"},
        Setup{"ProcessPool", "ZEL_USE_THREADS_FOR_REQUEST=0\nZEL_NUM_DBSRVR=4\n"});
}

inline std::string SetupName(const ::testing::TestParamInfo<Setup>& info) {
    return info.param.name;
}

// A test of one set-up: its server is made before the test and started by
// Start(); the test is bounded by a watchdog, and a server still running
// at its end must end cleanly on SIGTERM.
class SetupTest : public ::testing::TestWithParam<Setup> {
  protected:
    void SetUp() override {
        server_ = std::make_unique<Server>(GetParam().settings);
        dog_ = std::make_unique<Watchdog>(*server_, 240s);
    }
    void TearDown() override {
        if (server_->child > 0) {
            EXPECT_TRUE(server_->Stop());
        }
        EXPECT_FALSE(dog_->fired);
        dog_.reset();
        server_.reset();
    }
    void Start() { ASSERT_TRUE(server_->StartForeground()); }
    int Port() const { return server_->port; }

    std::unique_ptr<Server> server_;
    std::unique_ptr<Watchdog> dog_;
};

}  // namespace zele2e

#endif  // TESTS_E2E_E2E_KIT_H_
