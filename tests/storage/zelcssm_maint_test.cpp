// Cache maintenance passes over a real disk cache and the archive plug-in:
// migration into archive storage with its report, expiry of the groups in
// the list once their cache delta has passed, validation that checks the
// groups, the report pages, and the order of migration entries.

#include "storage/zelcssm_maint.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelicu.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_object.h"
#include "storage/zelsmsms_bridge.h"
#include "tests/storage/cachetest.h"
#include "tests/storage/kesta_kit.h"
#include "wire/zelcs_results.h"

namespace zelcssm_maint_test {

namespace {

using cachetest::CacheTest;
using cachetest::Exists;
using cachetest::LinkOf;
using cachetest::ModeOf;
using cachetest::TakeMessages;

// The static runs the start-up on the first call, and each later fixture gets the same pointer.
// EXPECT_EQ is used because ASSERT_EQ cannot return out of a lambda that yields a value, so a
// failed start-up is recorded but does not stop the test.
KovIcuStartup* Icu() {
    static KovIcuStartup* icu = [] {
        KovIcuStartup* s = nullptr;
        EXPECT_EQ(KovICU_Startup(&s, ZEL_BUILD_TREE "/locale"), 0);
        return s;
    }();
    return icu;
}

// The storage set every group of these tests reads: one archive node, id 1.
KovCS OneNodeSet(KovServer*, KovSid sid, KovServer*, KovCSNodeServerFunc, KovStorageSet** set) {
    // The set and its node array come from new and new[], which FreeSet has to match. The sid is
    // the one asked for, so the same answer serves whichever storage set a group names.
    auto* s = new KovStorageSet{};
    s->sid = sid;
    s->num_nodes = 1;
    s->nodes = new KovStorageNode[1]{};
    s->nodes[0].nid = 1;
    s->nodes[0].status = 0x02 | 0x04;
    std::strcpy(s->nodes[0].name, "NODE1");
    std::strcpy(s->nodes[0].logon, "node1");
    std::strcpy(s->nodes[0].passwd, "secret");
    *set = s;
    return 0;
}
// The array goes first because its only pointer is held in the set.
void FreeSet(KovStorageSet* set) {
    delete[] set->nodes;
    delete set;
}

// Looks for one number among possibly many, for passes that may log more than the test names.
// Where the whole list is known, the tests compare the vector instead, which also catches extra
// messages.
bool Has(const std::vector<int>& messages, int number) {
    for (int m : messages) {
        if (m == number) return true;
    }
    return false;
}

class CacheMaint : public CacheTest {
  protected:
    void SetUp() override {
        // The base comes first: the steps below already use its scratch directory and server.
        CacheTest::SetUp();
        archive_dir_ = dir_ + "/archive";
        ASSERT_EQ(mkdir(archive_dir_.c_str(), 0700), 0);
        // Settings inherited from the shell or left by an earlier test would reach the archive
        // plug-in. ZEL_SMS_ROOT is set after the loop so that clearing cannot remove it.
        for (const char* name : kestatest::kSettings) unsetenv(name);
        setenv("ZEL_SMS_ROOT", archive_dir_.c_str(), 1);
        std::strcpy(server_->msg_info.user_id, "U");
        std::strcpy(server_->server_name, "srv1");
        server_->os.code_page = 819;
        server_->cvt_cache = Icu();
        // The table is a member of the fixture, so TearDown has to unregister it before the
        // fixture is destroyed.
        KovCSSM_SetRequestCalls(&calls_);
        auto* state = static_cast<KovCSSMState*>(std::calloc(1, sizeof(KovCSSMState)));
        server_->conn.sm = state;
        ASSERT_EQ(KovCACHE_Startup(server_, &state->cache), 0);
        // Each started flag is set only after its start-up succeeded. A failing ASSERT_EQ leaves
        // SetUp at once, yet TearDown still runs, and the flags then show how far the state got.
        state->flags |= kKovCSSMCacheStarted;
        ASSERT_EQ(KovSMSPri_StartupFrom(server_, state, kestatest::TreeExits().c_str()), 0);
        state->flags |= kKovCSSMArchiveStarted;
        ASSERT_EQ(KovCACHE_Init(server_, state->cache, &work_), 0);
        for (KovApplGroup* g : {&aaa_, &bbb_}) {
            g->sid = 1;
            // With a delta of 2, an object dated 900 expires from 902 on, and one dated 999 from
            // 1001 on.
            g->sm_cache_delta = 2;
            g->log = 0x60;
        }
        std::strcpy(aaa_.name, "Statements");
        std::strcpy(aaa_.agid_name, "AAA");
        aaa_.agid = 5001;
        std::strcpy(bbb_.name, "Invoices");
        std::strcpy(bbb_.agid_name, "BBB");
        bbb_.agid = 5002;
        // Only aaa_ is listed. bbb_ is set up just as fully but left out, so the tests can show
        // that a pass keeps to its list.
        list_ = {&aaa_, nullptr};
        // Drops whatever start-up logged, since several tests compare the complete message list.
        TakeMessages();
    }
    void TearDown() override {
        // work_ is still null when SetUp stopped early. It was opened on the cache in the server's
        // state, so it is closed before the shutdown.
        if (work_) KovCACHE_Term(server_, work_);
        work_ = nullptr;
        KovCSSM_Shutdown(server_);
        KovCSSM_SetRequestCalls(nullptr);
        for (const char* name : kestatest::kSettings) unsetenv(name);
        CacheTest::TearDown();
    }
    int Put(const char* group, const char* object, const std::string& data, long long date,
            long long migration = 0) {
        // A migration date of 0 stores an object with no migration waiting; any other date also
        // turns both migration arguments to 1, the primary node being the one OneNodeSet
        // describes.
        return KovCACHE_Store(server_, work_, group, object, data.data(), data.size(), date,
                              migration, migration ? 1 : 0, 0, migration ? 1 : 0);
    }
    KovCS Maint(KovSMMaintMask mask, long long date = 1000, int check = 0) {
        return KovCSSM_Maint(server_, &list_, check, mask, date, 0, 0, 101);
    }

    const KovCSSMRequestCalls calls_ = {OneNodeSet, FreeSet, nullptr, nullptr};
    std::string archive_dir_;
    KovCache* work_ = nullptr;
    KovApplGroup aaa_{};
    KovApplGroup bbb_{};
    KovApplGroupList list_{};
};

TEST_F(CacheMaint, NothingWaitingIsMessage110Only) {
    // Message 110 comes even when nothing is waiting, so it proves no migration; message 197 is
    // what shows that a report was filed.
    EXPECT_EQ(Maint(0x2), 0);
    EXPECT_EQ(TakeMessages(), std::vector<int>{110});
}

// The archive copy holds the cache's bytes; the cache copy is marked
// migrated and its link goes; the report is filed with message 197. A
// group not in the list is left waiting.
TEST_F(CacheMaint, MigrationCopiesIntoArchiveStorage) {
    // Both objects are due, 905 being before the pass date of 1000, so only the group list tells
    // them apart.
    ASSERT_EQ(Put("AAA", "1FAA1", "cache bytes", 900, 905), 0);
    ASSERT_EQ(Put("BBB", "1FAB1", "other", 900, 905), 0);
    EXPECT_EQ(ModeOf(Fs(1) + "/900/AAA/DOC/1FAA1"), 0600);
    EXPECT_EQ(Maint(0x2), 0);
    std::vector<int> messages = TakeMessages();
    EXPECT_TRUE(Has(messages, 110));
    EXPECT_TRUE(Has(messages, 197));
    EXPECT_FALSE(Has(messages, 113));
    EXPECT_EQ(ModeOf(Fs(1) + "/900/AAA/DOC/1FAA1"), 0400);
    // The link sits under the migration date, and its name starts with the group followed directly
    // by the object: AAA and 1FAA1.
    EXPECT_FALSE(Exists(Fs(1) + "/migr/905/AAA1FAA1.1.0"));
    EXPECT_FALSE(Exists(Fs(1) + "/retr/AAA/APPEND"));
    EXPECT_EQ(aaa_.log, 0x60u);  // restored

    // Read back from archive storage alone.
    std::string got;
    // The retrieve callback is a plain function pointer and cannot capture, so the target string
    // travels through row_user_data. The old value is put back afterwards because got is a local.
    void* saved = server_->row_user_data;
    server_->row_user_data = &got;
    // These values have to agree with the node in OneNodeSet, under which the object was migrated.
    KovStorageNode node{};
    node.nid = 1;
    node.status = 0x02 | 0x04;
    std::strcpy(node.name, "NODE1");
    std::strcpy(node.logon, "node1");
    std::strcpy(node.passwd, "secret");
    KovSMLocationFlags flags = kKovSMPrimary;
    EXPECT_EQ(KovCSSM_ObjectRetrieve(server_, &aaa_, &node, nullptr, &flags, "1FAA1", nullptr, 0, 0,
                                     nullptr,
                                     [](void* data, char* piece, std::uint32_t n) {
                                         // A call may bring no piece; it then adds nothing, and
                                         // returning 1 lets the retrieve go on.
                                         if (piece != nullptr)
                                             static_cast<std::string*>(data)->append(piece, n);
                                         return 1;
                                     }),
              0);
    server_->row_user_data = saved;
    EXPECT_EQ(got, "cache bytes");
    // The other group's object still waits.
    EXPECT_EQ(ModeOf(Fs(1) + "/900/BBB/DOC/1FAB1"), 0600);
    EXPECT_TRUE(Exists(Fs(1) + "/migr/905/BBB1FAB1.1.0"));
}

// Expiry takes the groups of the list whose date plus delta is not after
// the internal date; the report is filed with message 196.
TEST_F(CacheMaint, ExpiryFollowsTheGroupListAndTheDelta) {
    // At date 1000 the first object is past 900 + 2 = 902 and goes, while the second stays until
    // 999 + 2 = 1001. The BBB object is as old as the first and survives only because its group is
    // not listed.
    ASSERT_EQ(Put("AAA", "1FAA1", "old", 900), 0);
    ASSERT_EQ(Put("AAA", "1FAA2", "recent", 999), 0);
    ASSERT_EQ(Put("BBB", "1FAB1", "other", 900), 0);
    EXPECT_EQ(Maint(0x1, 1000), 0);
    std::vector<int> messages = TakeMessages();
    EXPECT_TRUE(Has(messages, 109));
    EXPECT_TRUE(Has(messages, 196));
    EXPECT_FALSE(Exists(Fs(1) + "/900/AAA/DOC/1FAA1"));
    EXPECT_TRUE(Exists(Fs(1) + "/999/AAA/DOC/1FAA2"));
    EXPECT_TRUE(Exists(Fs(1) + "/900/BBB/DOC/1FAB1"));

    // Nothing left to expire: no report.
    EXPECT_EQ(Maint(0x1, 1000), 0);
    EXPECT_EQ(TakeMessages(), std::vector<int>{109});
}

// With the check-groups flag an entry of a group missing from the list is
// invalid; without it every entry is only validated.
TEST_F(CacheMaint, ValidationChecksTheGroupsWhenAsked) {
    ASSERT_EQ(Put("AAA", "1FAA1", "a", 900), 0);
    ASSERT_EQ(Put("BBB", "1FAB1", "b", 900), 0);
    // The same two entries are validated twice. Only the check argument changes, so the failure of
    // the second pass comes from BBB missing from the list.
    EXPECT_EQ(Maint(0x4, 1000, 0), 0);
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
    EXPECT_EQ(Maint(0x4, 1000, 1), kKovCSFailed);
    std::vector<int> messages = TakeMessages();
    EXPECT_TRUE(Has(messages, 107));
}

// --- Parts ----------------------------------------------------------------------------

TEST_F(CacheMaint, GroupsAreFoundWithoutRegardToCase) {
    // Built from the tail, as each link needs the address of the next.
    KovApplGroupList second{&bbb_, nullptr};
    KovApplGroupList first{&aaa_, &second};
    KovApplGroupList* last = nullptr;
    EXPECT_EQ(KovCSSMP_MaintFindApplGroup("bbb", &first, &last), &bbb_);
    EXPECT_EQ(last, &second);
    EXPECT_EQ(KovCSSMP_MaintFindApplGroup("AAA", &first, &last), &aaa_);
    EXPECT_EQ(KovCSSMP_MaintFindApplGroup("CCC", &first, &last), nullptr);
    // A mere prefix of a group's name is no match.
    EXPECT_EQ(KovCSSMP_MaintFindApplGroup("AA", &first, &last), nullptr);
}

TEST_F(CacheMaint, EntriesWithoutASetComeFirstThenByPrimaryNode) {
    KovStorageSet set{};
    KovMaintEntry none{}, low{}, high{};
    // Both share one set, so only the primary node can decide between them; none keeps a null set.
    low.set = high.set = &set;
    low.primary = 1;
    high.primary = 2;
    EXPECT_EQ(KovCSSMP_MigrateFileCmp(&none, &none), 0);
    EXPECT_EQ(KovCSSMP_MigrateFileCmp(&none, &low), -1);
    EXPECT_EQ(KovCSSMP_MigrateFileCmp(&low, &none), 1);
    EXPECT_EQ(KovCSSMP_MigrateFileCmp(&low, &high), -1);
    EXPECT_EQ(KovCSSMP_MigrateFileCmp(&high, &low), 1);
}

// The 61st line starts a new page: a form feed, the header, and the group
// shown again.
TEST_F(CacheMaint, TheSixtyFirstReportLineStartsANewPage) {
    KovBulkLog log{};
    log.server = server_;
    ASSERT_EQ(KovCSSMP_BulkLogProcess(&log, kKovBulkLogInit), 0);
    ASSERT_EQ(KovCSSMP_BulkLogProcess(&log, kKovBulkLogOpen), 0);
    // Sixty lines fill the first page and the 61st has to open the second.
    for (int i = 0; i < 61; ++i) {
        ASSERT_EQ(KovCSSMP_BulkLogPrintExpire(server_, &log, &aaa_, "1FAA1", 900), 0);
    }
    ASSERT_EQ(KovCSSMP_BulkLogProcess(&log, kKovBulkLogRewind), 0);
    std::string text;
    for (;;) {
        // Reset on each round, so a call that supplies nothing ends the loop instead of repeating
        // the last piece.
        char* data = nullptr;
        std::uint32_t length = 0;
        KovCSSMP_BulkLogFunc(&log, &data, &length);
        if (data == nullptr || length == 0) break;
        text.append(data, length);
    }
    KovCSSMP_BulkLogProcess(&log, kKovBulkLogClose);
    KovCSSMP_BulkLogProcess(&log, kKovBulkLogEnd);
    const std::string header =
        "CACHE OBJECT EXPIRATION\n\nApplication Group                                            "
        "Agid         Object Name Date ServerName\n" +
        std::string(101, '-') + "\n";
    const std::string first = std::string("Statements") + std::string(50, ' ') + " 5001" +
                              std::string(8, ' ') + " 1FAA1       900 srv1\n";
    // Further lines of the same group leave the 60-character name and the 12-character agid
    // columns blank.
    const std::string later =
        std::string(60, ' ') + " " + std::string(12, ' ') + " 1FAA1       900 srv1\n";
    std::string expected = header + first;
    // The first line plus 59 later ones make the 60 of page one; the 61st then appears in its full
    // form under the repeated header.
    for (int i = 1; i < 60; ++i) expected += later;
    expected += "\f" + header + first;
    EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace zelcssm_maint_test
