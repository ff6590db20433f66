// Group commit and the sync log: callers that come while a sync runs share
// the one after it, whether they are threads of one process or processes
// of one family, a failed sync fails exactly the callers it covered, a
// process killed during its sync holds up no one, and every sync made is
// logged with what it made durable.

#include "platform/zelsync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/testutil.h"

namespace zelsync_test {

namespace {

// A sync that counts its calls and holds the first one until opened; the
// call numbered `fail_call` fails.
struct Gate {
    std::mutex mu;
    std::condition_variable changed;
    bool open = false;
    int calls = 0;
    int fail_call = 0;

    static int Run(void* arg) {
        auto* g = static_cast<Gate*>(arg);
        std::unique_lock<std::mutex> hold(g->mu);
        const int call = ++g->calls;
        g->changed.notify_all();
        g->changed.wait(hold, [&] { return g->open; });
        return call == g->fail_call ? EIO : 0;
    }
    void WaitForCalls(int n) {
        std::unique_lock<std::mutex> hold(mu);
        changed.wait(hold, [&] { return calls >= n; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(mu);
        open = true;
        changed.notify_all();
    }
};

// Waits until `n` callers are in the group (they never leave before the
// gate opens).
void WaitForCallers(ZelSyncGroup* group, std::uint64_t n) {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(group->mu);
            if (group->waiting >= n) return;
        }
        std::this_thread::yield();
    }
}

// One caller holds the first sync; `late` more come while it runs. The
// results of the first caller and of the late ones.
struct Rounds {
    int first = -1;
    std::vector<int> late;
};
Rounds RunWithLateCallers(ZelSyncGroup* group, Gate* gate, int late) {
    Rounds r;
    r.late.assign(static_cast<std::size_t>(late), -1);
    std::thread first([&] { r.first = ZelSync_Grouped(group, Gate::Run, gate); });
    gate->WaitForCalls(1);
    std::vector<std::thread> others;
    for (int i = 0; i < late; ++i)
        others.emplace_back([&, i] { r.late[i] = ZelSync_Grouped(group, Gate::Run, gate); });
    WaitForCallers(group, static_cast<std::uint64_t>(late) + 1);
    gate->Open();
    first.join();
    for (std::thread& t : others) t.join();
    return r;
}

TEST(GroupSync, CallersThatComeDuringASyncShareTheNextOne) {
    ZelSyncGroup group;
    Gate gate;
    const Rounds r = RunWithLateCallers(&group, &gate, 6);
    EXPECT_EQ(r.first, 0);
    for (int rc : r.late) EXPECT_EQ(rc, 0);
    // The running one, then one for all six that came meanwhile.
    EXPECT_EQ(gate.calls, 2);
    EXPECT_EQ(group.syncs, 2u);
    EXPECT_EQ(group.waiting, 0u);
    // A caller that comes when none runs gets a sync of its own.
    EXPECT_EQ(ZelSync_Grouped(&group, Gate::Run, &gate), 0);
    EXPECT_EQ(gate.calls, 3);
}

TEST(GroupSync, AFailedSyncFailsExactlyTheCallersItCovered) {
    struct Case {
        int fail_call;
        int first;
        int late;
    } cases[] = {{1, EIO, 0}, {2, 0, EIO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail_call);
        ZelSyncGroup group;
        Gate gate;
        gate.fail_call = c.fail_call;
        const Rounds r = RunWithLateCallers(&group, &gate, 3);
        EXPECT_EQ(r.first, c.first);
        for (int rc : r.late) EXPECT_EQ(rc, c.late);
        // The next round syncs anew and reports its own result.
        EXPECT_EQ(ZelSync_Grouped(&group, Gate::Run, &gate), 0);
    }
}

// A sync that forked children share, in memory all of them see: it counts
// its calls, notes for each the process that made it and the size of the
// file as it began, then syncs the file; a call named in `held` first waits
// for a byte on the `go` pipe, and the call numbered `fail_call` fails.
// Each call writes its number to the `began` pipe as it begins.
struct SharedGate {
    static constexpr int kCalls = 16;
    std::atomic<int> calls{0};
    int fail_call = 0;
    unsigned held = 0;  // bit n: call n waits
    pid_t by[kCalls] = {};
    off_t size_at_start[kCalls] = {};
    int began[2] = {-1, -1};
    int go[2] = {-1, -1};
};

// What a child passes to the shared sync: the gate and its own descriptor
// of the file.
struct SharedCall {
    SharedGate* gate;
    int fd;

    static int Run(void* arg) {
        auto* c = static_cast<SharedCall*>(arg);
        SharedGate* g = c->gate;
        const int call = ++g->calls;
        struct stat st {};
        fstat(c->fd, &st);
        if (call < SharedGate::kCalls) {
            g->by[call] = getpid();
            g->size_at_start[call] = st.st_size;
        }
        const char number = static_cast<char>(call);
        if (write(g->began[1], &number, 1) != 1) return EPIPE;
        char byte;
        if ((g->held >> call & 1) != 0 && read(g->go[0], &byte, 1) != 1) return EPIPE;
        const int rc = ZelSync_Data(c->fd);
        return call == g->fail_call ? EIO : rc;
    }
};

// A file, a gate in shared memory, and children that each append one
// record to the file and then sync it through the instance's rounds,
// ending with the result as their exit status.
class Family {
  public:
    static constexpr int kRecord = 100;

    Family() {
        dir_ = zeltest::MakeScratchDir("zelsyncfam");
        path_ = dir_ + "/data";
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        struct stat st {};
        fstat(fd, &st);
        close(fd);
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        void* p = mmap(nullptr, sizeof(SharedGate), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        gate_ = new (p) SharedGate;
        ok_ = pipe(gate_->began) == 0 && pipe(gate_->go) == 0 && fd >= 0;
        ZelSyncSharedCounts counts;
        if (ZelSync_SharedCounts(dev_, ino_, &counts)) base_ = counts;
    }
    ~Family() {
        for (pid_t pid : children_) {
            if (ended_.count(pid) != 0) continue;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (gate_ != nullptr) {
            for (int fd : {gate_->began[0], gate_->began[1], gate_->go[0], gate_->go[1]}) close(fd);
            munmap(gate_, sizeof(SharedGate));
        }
        std::filesystem::remove_all(dir_);
    }
    bool ok() const { return ok_; }
    SharedGate* gate() { return gate_; }

    // Starts a child that appends its record and joins the file's rounds.
    pid_t Start() {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const std::string record(kRecord, 'r');
            if (fd < 0 || write(fd, record.data(), record.size()) != kRecord) _exit(99);
            SharedCall call{gate_, fd};
            _exit(ZelSync_SharedGrouped(dev_, ino_, SharedCall::Run, &call));
        }
        children_.push_back(pid);
        return pid;
    }
    // Starts a child and returns once it waits in the rounds (there are
    // `inside` callers then, the killed ones counted), or has ended.
    pid_t StartAndWait(std::uint64_t inside) {
        const pid_t pid = Start();
        int status = 0;
        while (Counts().callers < inside) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended_[pid] = status;
                break;
            }
            std::this_thread::yield();
        }
        return pid;
    }
    // Waits until the sync numbered `call` began.
    void WaitForCall(int call) {
        char number = 0;
        while (number != call && read(gate_->began[0], &number, 1) == 1) {
        }
    }
    void Let() { ASSERT_EQ(write(gate_->go[1], "g", 1), 1); }
    // The child's result: its exit status, or -signal when it was killed.
    int Result(pid_t pid) {
        int status = 0;
        if (auto it = ended_.find(pid); it != ended_.end())
            status = it->second;
        else
            waitpid(pid, &status, 0);
        std::erase(children_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    // The file's shared rounds since this family began.
    ZelSyncSharedCounts Counts() const {
        ZelSyncSharedCounts now;
        ZelSync_SharedCounts(dev_, ino_, &now);
        now.syncs -= base_.syncs;
        now.callers -= base_.callers;
        return now;
    }
    // Joins the rounds from this process, with a descriptor of its own.
    int SyncHere() {
        const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        SharedCall call{gate_, fd};
        const int rc = ZelSync_SharedGrouped(dev_, ino_, SharedCall::Run, &call);
        close(fd);
        return rc;
    }

  private:
    std::string dir_, path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    SharedGate* gate_ = nullptr;
    bool ok_ = false;
    ZelSyncSharedCounts base_;
    std::vector<pid_t> children_;
    std::map<pid_t, int> ended_;  // children found ended while waiting
};

// One child holds the first sync; `late` more come while it runs, each
// once the one before waits. The results of the first and the late ones.
struct ProcessRounds {
    int first = -1;
    std::vector<int> late;
};
ProcessRounds RunWithLateChildren(Family& f, int late) {
    const pid_t first = f.Start();
    f.WaitForCall(1);
    std::vector<pid_t> others;
    for (int i = 0; i < late; ++i)
        others.push_back(f.StartAndWait(static_cast<std::uint64_t>(i) + 2));
    f.Let();
    ProcessRounds r;
    r.first = f.Result(first);
    for (pid_t pid : others) r.late.push_back(f.Result(pid));
    return r;
}

TEST(GroupSync, ProcessesThatComeDuringASyncShareTheNextOne) {
    Family f;
    ASSERT_TRUE(f.ok());
    f.gate()->held = 1u << 1;
    const ProcessRounds r = RunWithLateChildren(f, 6);
    EXPECT_EQ(r.first, 0);
    for (int rc : r.late) EXPECT_EQ(rc, 0);
    // The running one, then one for all six, begun after all seven wrote.
    EXPECT_EQ(f.gate()->calls, 2);
    EXPECT_EQ(f.gate()->size_at_start[2], 7 * Family::kRecord);
    EXPECT_EQ(f.Counts().syncs, 2u);
    EXPECT_EQ(f.Counts().callers, 0u);
    // A caller that comes when none runs gets a sync of its own.
    EXPECT_EQ(f.SyncHere(), 0);
    EXPECT_EQ(f.gate()->calls, 3);
}

TEST(GroupSync, AFailedSyncInAnotherProcessFailsExactlyTheCallersItCovered) {
    struct Case {
        int fail_call;
        int first;
        int late;
    } cases[] = {{1, EIO, 0}, {2, 0, EIO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail_call);
        Family f;
        ASSERT_TRUE(f.ok());
        f.gate()->held = 1u << 1;
        f.gate()->fail_call = c.fail_call;
        const ProcessRounds r = RunWithLateChildren(f, 3);
        EXPECT_EQ(r.first, c.first);
        for (int rc : r.late) EXPECT_EQ(rc, c.late);
        // The next round syncs anew and reports its own result.
        EXPECT_EQ(f.SyncHere(), 0);
    }
}

TEST(GroupSync, AProcessKilledDuringItsSyncHoldsUpNoOne) {
    // The first child holds the first sync; three more come meanwhile and
    // wait for the next round, the first of them to start it. Killed: the
    // first child (the next round's starter, waiting for its lock, gets
    // it), the starter while it runs the second round (the others wait on
    // that round's word and find out by looking), or the starter while it
    // still waits to start (the others find nobody starting).
    enum Who { kFirstSyncer, kSecondSyncer, kWaitingStarter };
    struct Case {
        const char* name;
        Who killed;
        int calls;  // syncs begun in all
    } cases[] = {{"the first round's syncer", kFirstSyncer, 2},
                 {"the second round's syncer", kSecondSyncer, 3},
                 {"the second round's starter before it starts", kWaitingStarter, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Family f;
        ASSERT_TRUE(f.ok());
        f.gate()->held = 1u << 1 | (c.killed == kSecondSyncer ? 1u << 2 : 0u);
        const pid_t first = f.Start();
        f.WaitForCall(1);
        std::vector<pid_t> late;
        for (int i = 0; i < 3; ++i)
            late.push_back(f.StartAndWait(static_cast<std::uint64_t>(i) + 2));
        pid_t killed = f.gate()->by[1];
        if (c.killed == kSecondSyncer) {
            f.Let();
            f.WaitForCall(2);
            killed = f.gate()->by[2];
        } else if (c.killed == kWaitingStarter) {
            killed = late[0];
        }
        ASSERT_EQ(kill(killed, SIGKILL), 0);
        EXPECT_EQ(f.Result(killed), -SIGKILL);
        if (c.killed == kWaitingStarter) f.Let();
        for (pid_t pid : late) {
            if (pid != killed) {
                EXPECT_EQ(f.Result(pid), 0);
            }
        }
        if (first != killed) {
            EXPECT_EQ(f.Result(first), 0);
        }
        // The round after the killed one covered everyone left.
        EXPECT_EQ(f.gate()->calls, c.calls);
        EXPECT_EQ(f.SyncHere(), 0);
    }
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SyncLog, EverySyncIsLoggedWithWhatItMadeDurable) {
    const std::string dir = zeltest::MakeScratchDir("zelsync");
    ASSERT_FALSE(dir.empty());
    const std::string log = dir + "/sync.log";
    zeltest::PutEnv("ZEL_SYNC_LOG", log.c_str());
    ASSERT_EQ(mkdir((dir + "/a").c_str(), 0700), 0);
    const std::string file = dir + "/a/data";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "12345", 5), 5);
    EXPECT_EQ(ZelSync_DataGrouped(fd), 0);
    EXPECT_EQ(ZelSync_Dir((dir + "/a").c_str()), 0);
    EXPECT_EQ(ZelSync_Dir(dir.c_str()), 0);
    EXPECT_EQ(ZelSync_Dir((dir + "/missing").c_str()), ENOENT);
    close(fd);
    zeltest::PutEnv("ZEL_SYNC_LOG", nullptr);
    // Nothing is logged without a log.
    EXPECT_EQ(ZelSync_Dir(dir.c_str()), 0);
    EXPECT_EQ(Lines(log),
              (std::vector<std::string>{"data " + file + " 5", "dir " + dir + "/a", "dir " + dir}));
    std::filesystem::remove_all(dir);
}

TEST(SyncLog, SyncsAreWantedUnlessSwitchedOff) {
    struct Case {
        const char* value;
        bool wanted;
    } cases[] = {{nullptr, true}, {"", true}, {"1", true}, {"0", false}};
    for (const Case& c : cases) {
        zeltest::PutEnv("ZEL_SYNC_COMMIT", c.value);
        EXPECT_EQ(ZelSync_Wanted(), c.wanted) << (c.value ? c.value : "unset");
    }
    zeltest::PutEnv("ZEL_SYNC_COMMIT", nullptr);
}

}  // namespace

}  // namespace zelsync_test
