// Group commit and the sync log: callers that come while a sync runs share
// the one after it, a failed sync fails exactly the callers it covered, and
// every sync made is logged with what it made durable.

#include "platform/zelsync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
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
