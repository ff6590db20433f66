// Load locks: the slot of each kind of request, the slot count, re-entry,
// exclusion between threads and forked processes (with semaphores and with
// lock files), a holder killed while it holds its slot, and what stays
// behind after the last user.
//
// Every test derives its semaphore keys from a file of its own under
// $ZEL_TEST_TMP and a port value no other test uses, so that the tests can
// run side by side.

#include "server/zelcsl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/testutil.h"
#include "wire/zelcs_results.h"

namespace zelcsl_test {

namespace {

int SemValue(int sem_id) {
    return semctl(sem_id, 0, GETVAL);
}

class LoadLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = zeltest::MakeScratchDir("zelcsl");
        key_path_ = dir_ + "/zelsockd";
        std::ofstream(key_path_) << "key";
        tmp_ = dir_ + "/tmp";
        std::filesystem::create_directory(tmp_);
        zeltest::PutEnv("ZEL_TMP", tmp_.c_str());
        for (const char* name : {"ZEL_LOAD_LOCK", "ZEL_LOCK_NUM", "ZEL_LOCK_SEMAPHORE"})
            zeltest::PutEnv(name, nullptr);
    }
    void TearDown() override {
        KovCSL_LockTerm();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    int Init(int port, int mode) { return KovCSLP_LockInitAt(key_path_.c_str(), port, mode); }

    std::string dir_, key_path_, tmp_;
};

TEST(LoadLockSlots, MapRequestsOntoSlots) {
    struct Case {
        int slots, system_log, agid, is_system_log, special, slot;
    } cases[] = {
        {7, 0, 12, 0, 0, 2},                            // groups share slots 0..4
        {7, 0, 5, 0, 0, 0},                             //
        {7, 0, 10, 0, 0, 0},                            // shared with group 5
        {7, 0, 77, 1, 0, 5},                            // the System Log group
        {7, 77, 77, 0, 0, 5},                           // ... once remembered, without its flag too
        {7, 0, 77, 0, 0, 2},                            // ... but not before it is remembered
        {7, 0, 0, 0, 0, 5},                             // the id counters
        {7, 0, 12, 0, 1, 6},                            // the special lock, whatever the group
        {7, 0, 0, 1, 1, 6},                             //
        {10, 0, 12, 0, 0, 4},                           // ten slots: groups on 0..7
        {10, 0, 0, 0, 0, 8},                            //
        {10, 0, 3, 0, 1, 9},                            //
        {256, 0, 300, 0, 0, 46}, {7, 0, -3, 0, 0, -1},  // no slot for a negative id
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KovCSLP_SlotOf(c.slots, c.system_log, c.agid, c.is_system_log, c.special), c.slot)
            << c.slots << " slots, group " << c.agid;
    }
}

TEST_F(LoadLockTest, SlotCountComesFromTheEnvironmentClamped) {
    struct Case {
        const char* setting;
        int slots;
    } cases[] = {{nullptr, 7}, {"3", 7}, {"7", 7}, {"12", 12}, {"1000", 256}, {"junk", 7}};
    for (const Case& c : cases) {
        zeltest::PutEnv("ZEL_LOCK_NUM", c.setting);
        ASSERT_EQ(Init(0, kKovCSLThreadMode), 0);
        EXPECT_EQ(KovCSLP_LockNum(), c.slots) << (c.setting ? c.setting : "unset");
        EXPECT_EQ(KovCSL_LockTerm(), 0);
        EXPECT_EQ(KovCSLP_LockNum(), 0);
    }
}

TEST_F(LoadLockTest, SwitchedOffOrNotSetUpEveryLockFails) {
    EXPECT_EQ(KovCSL_Lock(1, 12, 0, 0), kKovCSFailed);  // before any set-up
    zeltest::PutEnv("ZEL_LOAD_LOCK", "0");
    EXPECT_EQ(Init(4100, kKovCSLProcessMode), 0);
    EXPECT_EQ(KovCSLP_LockNum(), 0);
    EXPECT_EQ(KovCSL_Lock(1, 12, 0, 0), kKovCSFailed);
    EXPECT_EQ(KovCSL_Lock(0, 12, 0, 0), kKovCSFailed);
    int key = 0;
    ASSERT_TRUE(KovCSLP_SemaphoreKey(key_path_.c_str(), 4100, 2, &key));
    EXPECT_EQ(semget(key, 1, 0600), -1);  // no semaphore was made
}

TEST_F(LoadLockTest, ThreadModeAndNonServersMakeNoSemaphores) {
    for (int mode : {kKovCSLThreadMode, -1}) {
        ASSERT_EQ(Init(5100, mode), 0);
        for (int i = 0; i < KovCSLP_LockNum(); ++i) {
            EXPECT_EQ(KovCSLP_SemaphoreId(i), -1);
            EXPECT_EQ(KovCSLP_LockFileFD(i), -1);
        }
        EXPECT_EQ(KovCSL_Lock(1, 12, 0, 0), 0);
        EXPECT_EQ(KovCSL_Lock(0, 12, 0, 0), 0);
        KovCSL_LockTerm();
    }
}

TEST_F(LoadLockTest, ReentryAndUnlockByAnotherThread) {
    ASSERT_EQ(Init(6100, kKovCSLProcessMode), 0);
    int sem = KovCSLP_SemaphoreId(2);
    ASSERT_NE(sem, -1);
    EXPECT_EQ(SemValue(sem), 1);
    EXPECT_EQ(KovCSL_Lock(1, 12, 0, 0), 0);
    EXPECT_EQ(KovCSL_Lock(1, 12, 0, 0), 0);
    EXPECT_EQ(SemValue(sem), 0);

    int other_rc = -1;
    std::thread([&] { other_rc = KovCSL_Lock(0, 12, 0, 0); }).join();
    EXPECT_EQ(other_rc, 0);
    EXPECT_EQ(SemValue(sem), 0);  // the owner still holds it

    EXPECT_EQ(KovCSL_Lock(0, 12, 0, 0), 0);
    EXPECT_EQ(SemValue(sem), 0);  // first unlock of two
    EXPECT_EQ(KovCSL_Lock(0, 12, 0, 0), 0);
    EXPECT_EQ(SemValue(sem), 1);
    EXPECT_EQ(KovCSL_Lock(0, 12, 0, 0), 0);  // not held: nothing happens
    EXPECT_EQ(SemValue(sem), 1);
}

// A thread whose connection ends holding slots gives every one back, however
// often it took it, and leaves the other threads' slots alone; another
// thread then takes the slot at once.
TEST_F(LoadLockTest, AThreadGivesBackEverySlotItStillHolds) {
    ASSERT_EQ(Init(6150, kKovCSLProcessMode), 0);
    const int sem = KovCSLP_SemaphoreId(2);
    const int log_sem = KovCSLP_SemaphoreId(KovCSLP_LockNum() - 2);
    ASSERT_NE(sem, -1);
    ASSERT_NE(log_sem, -1);

    // Another thread holds the id counters' slot throughout.
    std::atomic<int> step{0};
    std::thread other([&] {
        EXPECT_EQ(KovCSL_Lock(1, 0, 0, 0), 0);
        step = 1;
        while (step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(KovCSL_UnlockThread(), 0);
    });
    while (step != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    EXPECT_EQ(KovCSL_Lock(1, 12, 0, 0), 0);
    EXPECT_EQ(KovCSL_Lock(1, 12, 0, 0), 0);
    EXPECT_EQ(KovCSL_UnlockThread(), 0);
    EXPECT_EQ(SemValue(sem), 1);
    EXPECT_EQ(SemValue(log_sem), 0);  // still the other thread's
    EXPECT_EQ(KovCSL_UnlockThread(), 0);  // nothing left: nothing happens
    EXPECT_EQ(SemValue(sem), 1);

    int taken = -1;
    std::thread([&] {
        taken = KovCSL_Lock(1, 12, 0, 0);
        KovCSL_Lock(0, 12, 0, 0);
    }).join();
    EXPECT_EQ(taken, 0);

    step = 2;
    other.join();
    EXPECT_EQ(SemValue(log_sem), 1);
}

TEST_F(LoadLockTest, SystemLogIdIsRememberedUntilTerm) {
    ASSERT_EQ(Init(7100, kKovCSLProcessMode), 0);
    int counters = KovCSLP_SemaphoreId(5);
    EXPECT_EQ(KovCSL_Lock(1, 77, 1, 0), 0);
    EXPECT_EQ(SemValue(counters), 0);
    EXPECT_EQ(KovCSL_Lock(0, 77, 1, 0), 0);
    EXPECT_EQ(KovCSL_Lock(1, 77, 0, 0), 0);  // no flag: still the System Log slot
    EXPECT_EQ(SemValue(counters), 0);
    EXPECT_EQ(KovCSL_Lock(0, 77, 0, 0), 0);
    EXPECT_EQ(SemValue(counters), 1);
}

// Threads of this process and four forked processes add to one counter in
// shared memory under the lock of one group; a read, a yield and a write
// make any overlap lose increments.
class LoadLockExclusion : public LoadLockTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LoadLockExclusion, ThreadsAndProcessesAddUpExactly) {
    const bool files = GetParam();
    if (files) zeltest::PutEnv("ZEL_LOCK_SEMAPHORE", "0");
    ASSERT_EQ(Init(files ? 8100 : 9100, kKovCSLProcessMode), 0);
    if (files) {
        ASSERT_NE(KovCSLP_LockFileFD(2), -1);
        ASSERT_EQ(KovCSLP_SemaphoreId(2), -1);
    }
    auto* counter = static_cast<volatile long*>(
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(counter, MAP_FAILED);
    *counter = 0;
    constexpr int kRounds = 1500;
    auto work = [counter] {
        for (int n = 0; n < kRounds; ++n) {
            if (KovCSL_Lock(1, 12, 0, 0) != 0) return;
            KovCSL_Lock(1, 7, 0, 0);  // same slot again: re-entry
            long v = *counter;
            if (n % 16 == 0) sched_yield();
            *counter = v + 1;
            KovCSL_Lock(0, 7, 0, 0);
            KovCSL_Lock(0, 12, 0, 0);
        }
    };

    std::vector<pid_t> children;
    for (int p = 0; p < 4; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            work();
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(*counter, 7L * kRounds);
    munmap(const_cast<long*>(counter), sizeof(long));
}

// A holder killed with SIGKILL gives its slot back.
TEST_P(LoadLockExclusion, KilledHolderDoesNotKeepItsSlot) {
    const bool files = GetParam();
    if (files) zeltest::PutEnv("ZEL_LOCK_SEMAPHORE", "0");
    ASSERT_EQ(Init(files ? 10100 : 11100, kKovCSLProcessMode), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c = KovCSL_Lock(1, 12, 0, 0) == 0 ? 'L' : 'F';
        (void)!write(ready[1], &c, 1);
        for (;;) pause();
    }
    ASSERT_GT(pid, 0);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'L');

    // The child holds the slot now.
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (files) {
        ASSERT_EQ(fcntl(KovCSLP_LockFileFD(2), F_GETLK, &probe), 0);
        EXPECT_EQ(probe.l_type, F_WRLCK);
        EXPECT_EQ(probe.l_pid, pid);
    } else {
        EXPECT_EQ(SemValue(KovCSLP_SemaphoreId(2)), 0);
    }

    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(ready[0]);
    close(ready[1]);

    if (files) {
        probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(KovCSLP_LockFileFD(2), F_GETLK, &probe), 0);
        ASSERT_EQ(probe.l_type, F_UNLCK);
    } else {
        ASSERT_EQ(SemValue(KovCSLP_SemaphoreId(2)), 1);  // only then would a lock not hang
    }
    EXPECT_EQ(KovCSL_Lock(1, 12, 0, 0), 0);
    EXPECT_EQ(KovCSL_Lock(0, 12, 0, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(SemaphoresAndLockFiles, LoadLockExclusion, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LockFiles" : "Semaphores"; });

TEST_F(LoadLockTest, NothingStaysBehindAfterTheLastUser) {
    ASSERT_EQ(Init(12100, kKovCSLProcessMode), 0);
    std::vector<int> keys;
    for (int i = 0; i < KovCSLP_LockNum(); ++i) {
        int key = 0;
        ASSERT_TRUE(KovCSLP_SemaphoreKey(key_path_.c_str(), 12100, i, &key));
        EXPECT_EQ(semget(key, 1, 0600), KovCSLP_SemaphoreId(i));
        keys.push_back(key);
    }
    EXPECT_EQ(KovCSL_LockTerm(), 0);
    for (int key : keys) {
        EXPECT_EQ(semget(key, 1, 0600), -1);
        EXPECT_EQ(errno, ENOENT);
    }

    // Lock files have no name from the start: only their descriptors exist.
    zeltest::PutEnv("ZEL_LOCK_SEMAPHORE", "0");
    ASSERT_EQ(Init(12100, kKovCSLProcessMode), 0);
    EXPECT_NE(KovCSLP_LockFileFD(0), -1);
    EXPECT_TRUE(std::filesystem::is_empty(tmp_));
    struct stat st;
    ASSERT_EQ(fstat(KovCSLP_LockFileFD(0), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
}

TEST_F(LoadLockTest, LeftOverSetOfTheSameKeyIsReplaced) {
    int key = 0;
    ASSERT_TRUE(KovCSLP_SemaphoreKey(key_path_.c_str(), 13100, 3, &key));
    int stale = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(stale, -1);
    ASSERT_EQ(Init(13100, kKovCSLProcessMode), 0);
    EXPECT_NE(KovCSLP_SemaphoreId(3), stale);
    EXPECT_EQ(semctl(stale, 0, GETVAL), -1);  // the stale set is gone
    EXPECT_EQ(SemValue(KovCSLP_SemaphoreId(3)), 1);
}

// Without a key derived from our own program file nothing is created or
// removed: a key of -1 plus the port would be some other program's set.
TEST_F(LoadLockTest, FailedKeyDerivationStopsWithoutTouchingOtherSets) {
    const int port = 14100;
    int foreign = semget(static_cast<key_t>(port - 1), 1, IPC_CREAT | IPC_EXCL | 0600);
    std::string missing = dir_ + "/no-such-program";
    EXPECT_EQ(KovCSLP_LockInitAt(missing.c_str(), port, kKovCSLProcessMode), kKovCSFailed);
    EXPECT_EQ(KovCSLP_LockNum(), 0);
    EXPECT_EQ(KovCSL_Lock(1, 12, 0, 0), kKovCSFailed);
    if (foreign != -1) {
        EXPECT_EQ(semctl(foreign, 0, GETVAL), 0);  // still there
        semctl(foreign, 0, IPC_RMID);
    }
}

TEST(LoadLockEnq, ResourceNamesFromThePrefix) {
    zeltest::PutEnv("ZEL_LOAD_LOCK", nullptr);
    zeltest::PutEnv("ZEL_CSL_NOENQ", "1");
    EXPECT_EQ(KovCSL_LockInitVarda("ARCH"), 0);
    EXPECT_STREQ(KovCSLP_EnqName(0), "");
    zeltest::PutEnv("ZEL_CSL_NOENQ", nullptr);
    EXPECT_EQ(KovCSL_LockInitVarda(""), 0);
    EXPECT_STREQ(KovCSLP_EnqName(0), "");
    EXPECT_EQ(KovCSL_LockInitVarda(std::string(70, 'p').c_str()), 0);
    EXPECT_EQ(std::string(KovCSLP_EnqName(255)), std::string(63, 'p') + ".255");
}

}  // namespace
}  // namespace zelcsl_test
