// The storage front end: the mapping of tier results, the kind of archive
// storage a node stands for, starting and stopping the tiers on a
// connection (cache-only, neither tier, a cache that cannot be examined, a
// plug-in that cannot be loaded), the version, and the per-call list of
// storage sets that reads each set once.

#include "storage/zelcssm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage/zelsmsms_bridge.h"
#include "tests/storage/cachetest.h"
#include "wire/zelcs_results.h"

namespace zelcssm_test {

namespace {

using cachetest::CacheTest;
using cachetest::FakeSizes;
using cachetest::TakeMessages;

TEST(StorageVersion, IsTheBridgesFixedTextWithNoStorageConfigured) {
    KovServer server{};
    char version[kKovCSSMVersionSize];
    // Filling the buffer first means the string comparison passes only if the call writes both the
    // text and its terminating zero.
    std::memset(version, 'x', sizeof version);
    EXPECT_EQ(KovCSSM_Version(&server, version), 0);
    EXPECT_STREQ(version, "5.4.0");
    EXPECT_EQ(KovCSSM_Version(&server, nullptr), kKovCSFailed);
}

TEST(StorageResults, TierResultsMapOntoRequestResults) {
    // Results without a mapping of their own, such as 7 and -1, come out as 6, the same as tier
    // result 2.
    const struct {
        int tier;
        KovCS expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 6}, {3, 5}, {4, 11}, {5, 10}, {7, 6}, {-1, 6}};
    for (const auto& c : cases) EXPECT_EQ(KovCSSMP_ProcessSMRC(c.tier), c.expected) << c.tier;
}

TEST(StorageKinds, NodeStatusSelectsTheKindInTestOrder) {
    // The combined values pin the order of the tests: 0x40 | 0x20 gives 0, so 0x20 is tested
    // before 0x40; 0x100 | 0x40 gives 1, so 0x40 goes before 0x100; 0x400 | 0x200 gives 5, so
    // 0x400 goes before 0x200. With none of the tested bits set, as in 0x10 | 0x80, the kind is 6.
    const struct {
        KovNodeStatus status;
        int kind;
    } cases[] = {{0x20, 0},        {0x40, 1},        {0x100, 2},         {0x400, 5},
                 {0x200, 3},       {0x40 | 0x20, 0}, {0x400 | 0x200, 5}, {0x0, 6},
                 {0x10 | 0x80, 6}, {0x100 | 0x40, 1}};
    for (const auto& c : cases) {
        KovStorageNode node{};
        node.status = c.status;
        EXPECT_EQ(KovCSSMP_GetSMType(&node), c.kind) << std::hex << c.status;
    }
    EXPECT_EQ(KovCSSMP_GetSMType(nullptr), 6);
}

// A connection with a cache of its own (CacheTest) whose storage manager
// setting a test chooses.
class StorageStartup : public CacheTest {
  protected:
    // Replaces the configuration: `filesystems` cache file systems (0:
    // none, the key left out when negative) and the storage manager.
    void Configure(int filesystems, const std::string& manager) {
        std::string cfg = "[CFG]\nZEL_DISABLE_ZELLOG=1\nZEL_STORAGE_MANAGER=" + manager + "\n";
        cfg += "[CACHE]\n";
        if (filesystems >= 0) cfg += "SMFS_NUM=" + std::to_string(filesystems) + "\n";
        // File systems are numbered from 1, so Configure(1, ...) names the single directory
        // dir_/c1.
        for (int i = 1; i <= filesystems; ++i)
            cfg += "SMFS" + std::to_string(i) + "=" + dir_ + "/c" + std::to_string(i) + "\n";
        // The configuration is a malloc'd string owned by the connection, hence free here and
        // strdup for its replacement.
        std::free(server_->conn.cfg);
        server_->conn.cfg = strdup(cfg.c_str());
    }
    // The tiers stop before the base fixture takes its connection apart. A test that has already
    // shut down, or whose startup failed, is fine here, since a shutdown without state answers 0.
    void TearDown() override {
        KovCSSM_Shutdown(server_);
        CacheTest::TearDown();
    }
};

TEST_F(StorageStartup, CacheOnlyWithoutFileSystemsStartsWithBothTiersOff) {
    // 0 writes SMFS_NUM=0 and -1 leaves the key out; both must start alike. The shutdown ending
    // each round lets the next one start without state.
    for (int filesystems : {0, -1}) {
        Configure(filesystems, "CACHE_ONLY");
        ASSERT_EQ(KovCSSM_Startup(server_), 0);
        ASSERT_NE(server_->conn.sm, nullptr);
        EXPECT_EQ(server_->conn.sm->flags, 0);
        EXPECT_EQ(KovCSSM_Shutdown(server_), 0);
        EXPECT_EQ(server_->conn.sm, nullptr);
    }
}

TEST_F(StorageStartup, AConnectionWithoutConfigurationStartsNeitherTier) {
    std::free(server_->conn.cfg);
    // Cleared after the free so that no later teardown step sees the dangling pointer.
    server_->conn.cfg = nullptr;
    ASSERT_EQ(KovCSSM_Startup(server_), 0);
    ASSERT_NE(server_->conn.sm, nullptr);
    EXPECT_EQ(server_->conn.sm->flags, 0);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(StorageStartup, CacheOnlyWithAFileSystemStartsTheCache) {
    Configure(1, "CACHE_ONLY");
    ASSERT_EQ(KovCSSM_Startup(server_), 0);
    ASSERT_NE(server_->conn.sm, nullptr);
    // Comparing the whole flag word also shows that no other tier was marked as started.
    EXPECT_EQ(server_->conn.sm->flags, kKovCSSMCacheStarted);
    EXPECT_NE(server_->conn.sm->cache, nullptr);
    EXPECT_EQ(KovCSSM_Shutdown(server_), 0);
    EXPECT_EQ(server_->conn.sm, nullptr);
    EXPECT_EQ(KovCSSM_Shutdown(server_), 0);  // no state: nothing to do
}

TEST_F(StorageStartup, ACacheThatCannotBeExaminedFailsAndLeavesNoState) {
    Configure(1, "CACHE_ONLY");
    // The key must be the very path that Configure writes for SMFS1.
    FakeSizes()[dir_ + "/c1"].fails = true;
    EXPECT_EQ(KovCSSM_Startup(server_), kKovCSFailed);
    // A failed startup releases its own state, so the caller has nothing to shut down.
    EXPECT_EQ(server_->conn.sm, nullptr);
    EXPECT_EQ(TakeMessages(), std::vector<int>{123});
}

TEST_F(StorageStartup, AMissingPlugInFailsAfterStartingTheCacheAndStopsIt) {
    // The test program's exit directory holds no plug-in.
    Configure(1, "KESTA");
    EXPECT_EQ(KovCSSM_Startup(server_), kKovCSFailed);
    EXPECT_EQ(server_->conn.sm, nullptr);
    EXPECT_EQ(TakeMessages(), std::vector<int>{160});
}

// --- Storage-set list ----------------------------------------------------------------

int g_reads = 0;
int g_frees = 0;
KovServer* g_callback_data = nullptr;

KovCS FakeGetInfo(KovServer* server, KovSid sid, KovServer*, KovCSNodeServerFunc,
                  KovStorageSet** set) {
    // Counted before the id is looked at, so failed reads count too.
    ++g_reads;
    g_callback_data = static_cast<KovServer*>(server->row_user_data);
    // Id 99 stands for a set that cannot be found; the output pointer is left untouched.
    if (sid == 99) return 11;
    *set = new KovStorageSet{};
    (*set)->sid = sid;
    return 0;
}
void FakeFree(KovStorageSet* set) {
    ++g_frees;
    delete set;
}

class StorageSetList : public ::testing::Test {
  protected:
    void SetUp() override {
        g_reads = g_frees = 0;
        g_callback_data = nullptr;
        KovCSSM_SetRequestCalls(&calls_);
        server_.row_user_data = &marker_;
    }
    void TearDown() override {
        // The list goes first, while FakeFree is still registered to release the sets that
        // FakeGetInfo made.
        KovCSSMP_StorageSetFree(&list_);
        KovCSSM_SetRequestCalls(nullptr);
    }
    const KovCSSMRequestCalls calls_ = {FakeGetInfo, FakeFree, nullptr, nullptr};
    KovServer server_{};
    // Just its address matters: a recognisable value for row_user_data that a read has to put
    // back.
    int marker_ = 0;
    KovCSSMSetList* list_ = nullptr;
};

TEST_F(StorageSetList, ReadsEachSetOnceAndFreesEveryOne) {
    KovStorageSet* a = nullptr;
    KovStorageSet* b = nullptr;
    KovStorageSet* again = nullptr;
    ASSERT_EQ(KovCSSMP_StorageSetGet(&server_, 7, nullptr, &list_, &a), 0);
    ASSERT_EQ(KovCSSMP_StorageSetGet(&server_, 8, nullptr, &list_, &b), 0);
    ASSERT_EQ(KovCSSMP_StorageSetGet(&server_, 7, nullptr, &list_, &again), 0);
    // Ids 7, 8 and 7 again make two reads; the third call is answered from the list with the same
    // pointer.
    EXPECT_EQ(g_reads, 2);
    EXPECT_EQ(again, a);
    EXPECT_EQ(list_->set, b);  // newest first
    // The read saw this connection as its callback data, restored after.
    EXPECT_EQ(g_callback_data, &server_);
    EXPECT_EQ(server_.row_user_data, &marker_);
    KovCSSMP_StorageSetFree(&list_);
    EXPECT_EQ(list_, nullptr);
    // Two frees for three gets: the repeated get added no entry of its own.
    EXPECT_EQ(g_frees, 2);
}

TEST_F(StorageSetList, IdZeroGivesNoSetAndAFailedReadIsReturnedUnchanged) {
    // A non-null start value, never dereferenced, shows that id 0 actively clears the output.
    KovStorageSet* set = reinterpret_cast<KovStorageSet*>(&marker_);
    EXPECT_EQ(KovCSSMP_StorageSetGet(&server_, 0, nullptr, &list_, &set), 0);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(KovCSSMP_StorageSetGet(&server_, 99, nullptr, &list_, &set), kKovCSNotFound);
    EXPECT_EQ(list_, nullptr);
    // The one read is for id 99; id 0 is answered without reaching the reader.
    EXPECT_EQ(g_reads, 1);
}

}  // namespace
}  // namespace zelcssm_test
