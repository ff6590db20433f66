// Stored-object operations over a real disk cache and the archive plug-in:
// where a store goes (a table of group settings and flags), the store's
// rollback, retrieval with the write-back of resources, location queries,
// deletes, and the refusal of an empty read for a range that was asked.

#include "storage/zelcssm_object.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "content/zelparms.h"
#include "platform/zelcfg.h"
#include "platform/zelpriv.h"
#include "platform/zelvt.h"
#include "server/zelcsx.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_data.h"
#include "storage/zelcssm_docget.h"
#include "storage/zelsmsms_bridge.h"
#include "tests/platform/deflated.h"
#include "tests/storage/cachetest.h"
#include "tests/storage/kesta_kit.h"
#include "tests/wire/xport_testkit.h"
#include "wire/zelcs_results.h"
#include "wire/zelxport_cb.h"
#include "wire/zelxport_srv.h"

namespace zelcssm_object_test {

namespace {

using cachetest::CacheTest;
using cachetest::Exists;
using cachetest::TakeMessages;

KovApplGroup Group(std::int32_t cache_days = 30, std::int32_t delta = 2,
                   std::int32_t migration = -1) {
    KovApplGroup g{};
    std::strcpy(g.name, "Statements");
    std::strcpy(g.agid_name, "AAA");
    g.sm_cache_doc = cache_days;
    g.sm_cache_delta = delta;
    g.mgrt_cache_date = migration;
    return g;
}

KovStorageNode Node(KovNid nid, KovNodeStatus status, const char* name = "NODE1") {
    KovStorageNode n{};
    n.nid = nid;
    n.status = status;
    std::strcpy(n.name, name);
    std::strcpy(n.logon, "node1");
    std::strcpy(n.passwd, "secret");
    return n;
}

// --- Where a store goes --------------------------------------------------------------

TEST(StorePlan, FlagsAndDatesFollowTheGroupAndTheNodes) {
    const KovStorageNode archive = Node(1, 0x02 | 0x04);
    const KovStorageNode cache_only = Node(2, 0x10);
    const struct {
        const char* what;
        KovApplGroup group;
        const KovStorageNode* primary;
        const KovStorageNode* secondary;
        const char* object;
        int replace;
        KovSMLocationFlags flags;
        KovCS rc;
        KovSMLocationFlags planned;
        long long date_dir;
        long long migration;
    } cases[] = {
        {"secondary alone makes no cache copy", Group(), &cache_only, &archive, "ABC1AAA", 0, 0x07,
         0, 0x04, 0, 0},
        {"the exit is never a store place", Group(), &archive, nullptr, "ABC1AAA", 0, 0x12, 0, 0x02,
         0, 0},
        {"no secondary node", Group(), &archive, nullptr, "ABC1AAA", 0, 0x06, 0, 0x02, 0, 0},
        {"documents kept out of the cache, migration left", Group(0, 0, 5), &archive, nullptr,
         "ABC1AAA", 0, 0x03, 6, 0x00, 0, 1005},
        {"a resource lands in date directory 0", Group(30, 2), &archive, nullptr, "1", 0, 0x01, 0,
         0x01, 0, 0},
        {"a document in date + period - delta", Group(30, 2), &archive, nullptr, "ABC1AAA", 0, 0x01,
         0, 0x01, 1028, 0},
        {"migration makes the archive copies later", Group(30, 2, 5), &archive, nullptr, "ABC1AAA",
         0, 0x0B, 0, 0x09, 1028, 1005},
        {"straight into archive storage: no append", Group(30, 2, -1), &archive, nullptr, "ABC1AAA",
         0, 0x0B, 0, 0x03, 1028, 0},
        {"a resource is never appended to", Group(), nullptr, nullptr, "A1B", 0, 0x09, 0, 0x01, 0,
         0},
        {"sm_cache_doc -1 keeps documents out", Group(-1), &archive, nullptr, "ABC1AAA", 0, 0x03, 0,
         0x02, 0, 0},
        {"replace: nothing left is 11", Group(0, 0, 5), &archive, nullptr, "ABC1AAA", 1, 0x03, 11,
         0x00, 0, 1000},
        {"replace: migration date is the date", Group(30, 2, 5), &archive, nullptr, "ABC1AAA", 1,
         0x03, 0, 0x01, 1028, 1000},
        {"replace: no migration, no cache copy", Group(30, 2, -1), &archive, nullptr, "ABC1AAA", 1,
         0x03, 0, 0x02, 1028, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KovApplGroup group = c.group;
        KovSMStorePlan plan;
        EXPECT_EQ(KovCSSMP_StorePlan(&group, c.primary, c.secondary, c.object, 1000, c.replace,
                                     c.flags, &plan),
                  c.rc);
        EXPECT_EQ(plan.flags, c.planned);
        EXPECT_EQ(plan.date_dir, c.date_dir);
        EXPECT_EQ(plan.migration_date, c.migration);
    }
}

TEST(StorePlan, TheGroupIsMarkedWhenTheCacheIsAsked) {
    KovApplGroup off = Group(0), none = Group(-1), kept = Group(30);
    KovSMStorePlan plan;
    for (KovApplGroup* g : {&off, &none, &kept})
        KovCSSMP_StorePlan(g, nullptr, nullptr, "ABC1AAA", 1000, 0, 0x01, &plan);
    EXPECT_EQ(off.type, 0x400);
    EXPECT_EQ(none.type, 0x200);
    EXPECT_EQ(kept.type, 0);
}

TEST(StoredObjectNames, OneTrailingDollarIsStripped) {
    char name[kKovSMObjectNameSize];
    for (const auto& [in, out] : std::vector<std::pair<const char*, const char*>>{
             {"ABC1AAA$", "ABC1AAA"}, {"ABC1AAA", "ABC1AAA"}, {"A$$", "A$"}, {"", ""}}) {
        KovCSSMP_ProcessObjName(in, name);
        EXPECT_STREQ(name, out);
    }
}

// --- Over both tiers --------------------------------------------------------------------

// A cache (CacheTest) and the archive plug-in on a scratch root, both
// started in the connection's storage state.
// A line document of the stored object "ABC1AAA", `comp_len` bytes from its
// start stored as `comp_type`, with the application that reads it.
struct StoredDoc {
    StoredDoc(std::size_t comp_len, char comp_type) {
        appl.doc_type = 'L';
        std::memcpy(handle.doc_name, "ABC1AAA", 7);
        handle.comp_len = static_cast<std::uint32_t>(comp_len);
        handle.comp_type = comp_type;
        doc.handle = &handle;
    }
    StoredDoc(const StoredDoc&) = delete;  // the document points into it
    StoredDoc& operator=(const StoredDoc&) = delete;
    KovAppl appl{};
    KovDocHandle handle{};
    KovDoc doc{};
};

// `n` bytes of 'q' with a letter every 1000 bytes, so that a piece out of
// place shows.
std::string MarkedText(std::size_t n) {
    std::string text(n, 'q');
    for (std::size_t i = 0; i < n; i += 1000) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

class StoredObjects : public CacheTest {
  protected:
    void SetUp() override {
        CacheTest::SetUp();
        root_dir_ = dir_ + "/archive";
        ASSERT_EQ(mkdir(root_dir_.c_str(), 0700), 0);
        for (const char* name : kestatest::kSettings) unsetenv(name);
        setenv("ZEL_SMS_ROOT", root_dir_.c_str(), 1);
        std::strcpy(server_->msg_info.user_id, "U");
    }
    void TearDown() override {
        KovCSSM_Shutdown(server_);
        for (const char* name : kestatest::kSettings) unsetenv(name);
        CacheTest::TearDown();
    }
    // Starts both tiers, the plug-in with ZEL_SMS_FAULTS `faults`.
    void Start(const char* faults = nullptr) {
        if (faults) setenv("ZEL_SMS_FAULTS", faults, 1);
        auto* state = static_cast<KovCSSMState*>(std::calloc(1, sizeof(KovCSSMState)));
        server_->conn.sm = state;
        ASSERT_EQ(KovCACHE_Startup(server_, &state->cache), 0);
        state->flags |= kKovCSSMCacheStarted;
        ASSERT_EQ(KovSMSPri_StartupFrom(server_, state, kestatest::TreeExits().c_str()), 0);
        state->flags |= kKovCSSMArchiveStarted;
        TakeMessages();
    }
    KovCS Put(const char* object, const std::string& data, KovSMLocationFlags flags,
              KovStorageNode* secondary = nullptr) {
        KovSMLocationFlags f = flags;
        return KovCSSMP_Store(server_, &group_, &archive_, secondary, &f, object, data.data(),
                              static_cast<std::uint32_t>(data.size()), 1000);
    }
    // The object's bytes as a retrieval delivers them; *flags in and out.
    std::string Get(const char* object, KovSMLocationFlags* flags, KovCS* rc,
                    std::uint32_t offset = 0, std::uint32_t length = 0) {
        std::string got;
        void* saved = server_->row_user_data;
        server_->row_user_data = &got;
        *rc = KovCSSM_ObjectRetrieve(server_, &group_, &archive_, nullptr, flags, object, nullptr,
                                     offset, length, nullptr,
                                     [](void* data, char* piece, std::uint32_t n) {
                                         if (piece != nullptr)
                                             static_cast<std::string*>(data)->append(piece, n);
                                         return 1;
                                     });
        server_->row_user_data = saved;
        return got;
    }
    std::uint8_t Locate(const char* object, KovSMLocationFlags flags, KovCS* rc) {
        std::uint8_t location = 9;
        *rc = KovCSSM_ObjectQuery(server_, &group_, &archive_, nullptr, flags, nullptr, object,
                                  nullptr, 0, 0, &location, nullptr);
        return location;
    }
    std::string ArchivePath(const char* location, const char* object) const {
        return root_dir_ + "/inst1/node1/AAA/" + location + "/" + object;
    }

    std::string root_dir_;
    KovApplGroup group_ = Group(30, 2, -1);
    KovStorageNode archive_ = Node(1, 0x02 | 0x04);
};

TEST_F(StoredObjects, AFailedArchiveCopyRemovesTheCacheAndArchiveCopiesMade) {
    Start();
    // The secondary's group part (after the last "-" of its name) climbs out
    // of the archive: refused before any path is built.
    KovStorageNode escape = Node(2, 0x02 | 0x80, "NODE2-..");
    EXPECT_EQ(Put("ABC1AAA", "0123456789", 0x07, &escape), kKovCSFailed);
    EXPECT_FALSE(Exists(Fs(1) + "/1028/AAA/DOC/ABC1AAA"));
    EXPECT_FALSE(Exists(ArchivePath("DOC", "ABC1AAA")));
    const std::vector<int> posted = TakeMessages();
    EXPECT_NE(std::find(posted.begin(), posted.end(), 107), posted.end());
}

TEST_F(StoredObjects, UnderTheReplaceMarkAnObjectWaitingForMigrationStaysAsItIs) {
    Start();
    group_ = Group(30, 2, 5);
    ASSERT_EQ(Put("ABC1AAA", "0123456789", 0x03), 0);  // cache only, waiting for migration
    server_->conn.flags2 |= kKovCF2StoreReplace;
    EXPECT_EQ(Put("ABC1AAA", "new", 0x03), kKovCSNotFound);
    // An object the cache does not hold gets its archive copy only.
    group_ = Group(30, 2, -1);
    EXPECT_EQ(Put("ABC2AAA", "new", 0x03), 0);
    EXPECT_TRUE(Exists(ArchivePath("DOC", "ABC2AAA")));
    EXPECT_FALSE(Exists(Fs(1) + "/1028/AAA/DOC/ABC2AAA"));
    server_->conn.flags2 &= ~kKovCF2StoreReplace;
    KovSMLocationFlags where = 0x01;
    KovCS rc = 0;
    EXPECT_EQ(Get("ABC1AAA", &where, &rc), "0123456789");
}

// The bytes of the regular files below `dir`.
std::uintmax_t FileBytes(const std::string& dir) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->symlink_status().type() == std::filesystem::file_type::regular)
            bytes += std::filesystem::file_size(it->path(), ec);
    }
    return bytes;
}

// A store's data in four pieces of 100,000 bytes; each call notes how many
// bytes the cache's files held when it came.
struct Fed {
    std::string cache;
    int given = 0;
    std::vector<std::uintmax_t> held;
};
constexpr std::uint32_t kFedPiece = 100000;
int FeedPieces(void* data, char** chunk, std::uint32_t* length) {
    auto* fed = static_cast<Fed*>(data);
    fed->held.push_back(FileBytes(fed->cache));
    *chunk = nullptr;
    *length = 0;
    if (fed->given == 4) return 1;
    *chunk = static_cast<char*>(std::malloc(kFedPiece));
    std::memset(*chunk, 'a' + fed->given, kFedPiece);
    *length = kFedPiece;
    ++fed->given;
    return 1;
}

// An object stored into the cache alone is written piece by piece as its
// data comes, never gathered whole first; one with an archive copy is
// gathered, as the plug-in takes an object in one piece.
TEST_F(StoredObjects, AnObjectForTheCacheAloneIsWrittenAsItsDataComes) {
    const struct {
        const char* what;
        long long migration;  // the group's
        KovSMLocationFlags flags;
        bool streamed;
    } cases[] = {
        {"cache alone", -1, 0x01, true},
        {"cache, archive copies made by the migration", 5, 0x03, true},
        {"cache and archive", -1, 0x03, false},
    };
    Start();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        group_ = Group(30, 2, c.migration);
        const std::string object = "ABC" + std::to_string(++n) + "AAA";
        Fed fed;
        fed.cache = Fs(1);
        const std::uintmax_t before = FileBytes(fed.cache);
        server_->row_user_data = &fed;
        KovSMLocationFlags flags = c.flags;
        std::uint32_t stored = 0;
        ASSERT_EQ(KovCSSM_ObjectStore(server_, &group_, &archive_, nullptr, &flags, object.c_str(),
                                      'N', 'N', 1000, &stored, FeedPieces),
                  0);
        EXPECT_EQ(stored, 4 * kFedPiece);
        ASSERT_EQ(fed.held.size(), 5u);
        for (std::size_t i = 1; i < fed.held.size(); ++i) {
            SCOPED_TRACE(i);
            const std::uintmax_t written = fed.held[i] - before;
            if (c.streamed) {
                EXPECT_GE(written, (i - 1) * kFedPiece);
            } else {
                EXPECT_EQ(written, 0u);
            }
        }
        KovSMLocationFlags where = 0x01;
        KovCS rc = 0;
        const std::string got = Get(object.c_str(), &where, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(got, std::string(kFedPiece, 'a') + std::string(kFedPiece, 'b') +
                           std::string(kFedPiece, 'c') + std::string(kFedPiece, 'd'));
    }
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

TEST_F(StoredObjects, NothingLeftToStoreIsMessage130) {
    Start();
    group_ = Group(0, 0, 5);
    EXPECT_EQ(Put("ABC1AAA", "0123456789", 0x03), kKovCSFailed);
    EXPECT_EQ(TakeMessages(), std::vector<int>{130});
}

TEST_F(StoredObjects, AResourceReadFromTheArchiveIsCopiedIntoTheCacheADocumentIsNot) {
    Start();
    for (const char* object : {"1", "ABC1AAA"}) {
        SCOPED_TRACE(object);
        ASSERT_EQ(Put(object, "0123456789", 0x02), 0);
        KovSMLocationFlags flags = 0x03;
        KovCS rc = 0;
        EXPECT_EQ(Get(object, &flags, &rc), "0123456789");
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(flags, 0x02);
    }
    EXPECT_TRUE(Exists(Fs(1) + "/0/AAA/RES/1"));
    EXPECT_FALSE(Exists(Fs(1) + "/1028/AAA/DOC/ABC1AAA"));
    // Now the resource comes from the cache.
    KovSMLocationFlags flags = 0x03;
    KovCS rc = 0;
    EXPECT_EQ(Get("1", &flags, &rc, 2, 5), "23456");
    EXPECT_EQ(flags, 0x01);
}

TEST_F(StoredObjects, ARangeIsReadFromEitherTier) {
    Start();
    ASSERT_EQ(Put("ABC1AAA", "0123456789", 0x03), 0);
    EXPECT_TRUE(Exists(Fs(1) + "/1028/AAA/DOC/ABC1AAA"));
    EXPECT_TRUE(Exists(ArchivePath("DOC", "ABC1AAA")));
    for (KovSMLocationFlags from : {0x01, 0x02}) {
        KovSMLocationFlags flags = from;
        KovCS rc = 0;
        EXPECT_EQ(Get("ABC1AAA$", &flags, &rc, 3, 4), "3456");
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(flags, from);
    }
}

TEST_F(StoredObjects, AnEmptyReadOfARangeIsAFailure) {
    Start("retrieve=empty");
    ASSERT_EQ(Put("ABC1AAA", "0123456789", 0x02), 0);
    KovSMLocationFlags flags = 0x02;
    KovCS rc = 0;
    EXPECT_EQ(Get("ABC1AAA", &flags, &rc, 0, 10), "");
    EXPECT_EQ(rc, kKovCSFailed);
}

TEST_F(StoredObjects, NoPlaceToRetrieveFromIs131) {
    Start();
    KovSMLocationFlags flags = 0x10;  // the exit, for no document
    KovCS rc = 0;
    Get("ABC1AAA", &flags, &rc);
    EXPECT_EQ(rc, kKovCSNotFound);
    EXPECT_EQ(TakeMessages(), std::vector<int>{131});
}

TEST_F(StoredObjects, AQueryFindsTheTierOrReportsAMissingObjectAsAsked) {
    Start();
    ASSERT_EQ(Put("ABC1AAA", "0123456789", 0x01), 0);
    ASSERT_EQ(Put("ABC2AAA", "0123456789", 0x02), 0);
    KovCS rc = 0;
    EXPECT_EQ(Locate("ABC1AAA", 0x03, &rc), 1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Locate("ABC2AAA$", 0x03, &rc), 2);
    EXPECT_EQ(rc, 0);
    TakeMessages();
    EXPECT_EQ(Locate("ABC9AAA", 0x03, &rc), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Locate("ABC9AAA", 0x23, &rc), 0);
    EXPECT_EQ(rc, kKovCSFailed);
    EXPECT_EQ(TakeMessages(), std::vector<int>{23});
}

TEST_F(StoredObjects, DeletesCountWhatThePatternRemoves) {
    Start();
    for (const char* object : {"ABC1AAA", "ABC2AAA", "XYZ1AAA"})
        ASSERT_EQ(Put(object, "data", 0x03), 0);
    std::int32_t count = -1;
    EXPECT_EQ(KovCSSM_Delete(server_, &group_, nullptr, "ABC*", &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(KovCSSM_Delete(server_, &group_, &archive_, "*", &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(Exists(ArchivePath("DOC", "XYZ1AAA")));
    EXPECT_TRUE(Exists(Fs(1) + "/1028/AAA/DOC/XYZ1AAA"));
    // An unsafe pattern or group touches nothing.
    TakeMessages();
    EXPECT_EQ(KovCSSM_Delete(server_, &group_, nullptr, "../*", &count), kKovCSFailed);
    std::strcpy(group_.agid_name, "..");
    EXPECT_EQ(KovCSSM_Delete(server_, &group_, nullptr, "*", &count), kKovCSFailed);
    EXPECT_EQ(TakeMessages(), (std::vector<int>{107, 107}));
    EXPECT_TRUE(Exists(Fs(1) + "/1028/AAA/DOC/XYZ1AAA"));
}

// A data function handing over one string in a new block, then the end.
int HandOut(void* data, char** chunk, std::uint32_t* length) {
    auto* text = static_cast<std::string*>(data);
    *length = static_cast<std::uint32_t>(text->size());
    *chunk = nullptr;
    if (!text->empty()) {
        *chunk = static_cast<char*>(std::malloc(text->size()));
        std::memcpy(*chunk, text->data(), text->size());
        text->clear();
    }
    return 1;
}

int Append(void* data, char* piece, std::uint32_t n) {
    if (piece != nullptr) static_cast<std::string*>(data)->append(piece, n);
    return 1;
}

TEST_F(StoredObjects, AStoredDocumentIsCutOutAndSentInTheTransferType) {
    Start();
    std::string plain;
    for (int i = 0; plain.size() < 300000; ++i) plain += "LINE " + std::to_string(i) + "\n";
    plain.resize(300000);
    std::string source = plain;
    server_->row_user_data = &source;
    KovSMLocationFlags flags = 0x03;
    std::uint32_t stored = 0;
    ASSERT_EQ(KovCSSM_ObjectStore(server_, &group_, &archive_, nullptr, &flags, "ABC1AAA", 'N', 'O',
                                  1000, &stored, HandOut),
              0);
    EXPECT_EQ(flags, 0x03);
    EXPECT_GT(stored, 0u);
    EXPECT_LT(stored, 300000u);

    StoredDoc d(stored, 'O');
    d.handle.doc_off = 100000;
    d.handle.doc_len = 50000;
    for (KovSMLocationFlags from : {0x01, 0x02}) {
        std::string got;
        server_->row_user_data = &got;
        KovSMLocationFlags where = from;
        ASSERT_EQ(KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'L', 'N', nullptr, 1,
                                 0, 0, nullptr, &where, Append),
                  0);
        EXPECT_EQ(got, plain.substr(100000, 50000));
    }
    // Whole, stored "O" and asked as "F": the stored bytes as they are.
    d.handle.doc_off = d.handle.doc_len = 0;
    std::string got;
    server_->row_user_data = &got;
    ASSERT_EQ(KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'L', 'F', nullptr, 1, 0,
                             0, nullptr, nullptr, Append),
              0);
    KovSMLocationFlags where = 0x01;
    KovCS rc = 0;
    EXPECT_EQ(got, Get("ABC1AAA", &where, &rc));
    // Another data type needs the conversion path.
    EXPECT_EQ(KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'A', 'F', nullptr, 1, 0,
                             0, nullptr, nullptr, Append),
              kKovCSFailed);
}

TEST_F(StoredObjects, AWindowAskedOfADocumentStaysInsideIt) {
    // The object holds other documents around this one (100,000 bytes on
    // from 100,000): no window a caller asks for reaches them.
    Start();
    std::string plain;
    for (int i = 0; plain.size() < 300000; ++i) plain += "LINE " + std::to_string(i) + "\n";
    plain.resize(300000);
    std::string source = plain;
    server_->row_user_data = &source;
    KovSMLocationFlags flags = 0x03;
    std::uint32_t stored = 0;
    ASSERT_EQ(KovCSSM_ObjectStore(server_, &group_, &archive_, nullptr, &flags, "ABC1AAA", 'N', 'O',
                                  1000, &stored, HandOut),
              0);
    StoredDoc d(stored, 'O');
    d.handle.doc_off = 100000;
    d.handle.doc_len = 100000;
    struct Case {
        std::uint32_t offset, length;
        KovCS rc;
        std::size_t from, count;  // what comes back of the object
    };
    const Case cases[] = {
        {10, 100, 0, 100010, 100},
        {20, 0, 0, 100020, 99980},            // the rest of the document
        {99990, 100, 0, 199990, 10},          // stops at its end
        {100000, 0, 6, 0, 0},                 // at its end
        {150000, 10, 6, 0, 0},                // past it
        {0xFFFFFFFFu - 50000u, 10, 6, 0, 0},  // around the object's offsets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string got;
        server_->row_user_data = &got;
        KovSMLocationFlags where = 0x01;
        EXPECT_EQ(KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'L', 'N', nullptr, 1,
                                 c.offset, c.length, nullptr, &where, Append),
                  c.rc);
        EXPECT_EQ(got, plain.substr(c.from, c.count));
    }
}

TEST_F(StoredObjects, TheFirstDocumentOfAPlainObjectComesAloneToo) {
    // Stored and asked for as plain text, the document at the object's
    // start ends where its length says, not with the object.
    Start();
    std::string plain;
    for (int i = 0; plain.size() < 5000; ++i) plain += "MESSAGE " + std::to_string(i) + "\n";
    std::string source = plain;
    server_->row_user_data = &source;
    KovSMLocationFlags flags = 0x03;
    std::uint32_t stored = 0;
    ASSERT_EQ(KovCSSM_ObjectStore(server_, &group_, &archive_, nullptr, &flags, "ABC2AAA", 'N', 'N',
                                  1000, &stored, HandOut),
              0);
    StoredDoc d(stored, 'N');
    std::strcpy(d.handle.doc_name, "ABC2AAA");
    d.handle.doc_off = 0;
    d.handle.doc_len = 120;
    for (KovSMLocationFlags from : {0x01, 0x02}) {
        std::string got;
        server_->row_user_data = &got;
        KovSMLocationFlags where = from;
        ASSERT_EQ(KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'L', 'N', nullptr, 1,
                                 0, 0, nullptr, &where, Append),
                  0);
        EXPECT_EQ(got, plain.substr(0, 120));
    }
}

TEST_F(StoredObjects, AStoredPartFarPastItsObjectIsRefusedBeforeItsBufferIsMade) {
    // A damaged handle names a compressed part of nearly 4 GB in an object
    // of a few bytes: the range is checked against the object first.
    Start();
    std::string source = "a short object";
    server_->row_user_data = &source;
    KovSMLocationFlags flags = 0x03;
    std::uint32_t stored = 0;
    ASSERT_EQ(KovCSSM_ObjectStore(server_, &group_, &archive_, nullptr, &flags, "ABC3AAA", 'N', 'N',
                                  1000, &stored, HandOut),
              0);
    StoredDoc d(0xFFFF0000u, 'N');
    std::strcpy(d.handle.doc_name, "ABC3AAA");
    d.handle.doc_len = 5;
    TakeMessages();
    cachetest::ReadCalls() = 0;
    std::string got;
    server_->row_user_data = &got;
    KovSMLocationFlags where = 0x01;
    EXPECT_NE(KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'L', 'N', nullptr, 1, 0,
                             0, nullptr, &where, Append),
              0);
    EXPECT_EQ(got, "");
    EXPECT_EQ(TakeMessages(), std::vector<int>{117});
    // Refused before a read (into a buffer of the length it names).
    EXPECT_EQ(cachetest::ReadCalls(), 0);
}

// Takes every piece over, noting its size and the size of its block.
struct Taken {
    std::string bytes;
    std::vector<std::uint32_t> sizes;
    std::vector<std::size_t> blocks;
};
int Take(void* data, char* piece, std::uint32_t n) {
    if (piece == nullptr) return 1;
    auto* t = static_cast<Taken*>(data);
    t->bytes.append(piece, n);
    t->sizes.push_back(n);
    t->blocks.push_back(malloc_usable_size(piece));
    std::free(piece);
    return 0;
}

TEST_F(StoredObjects, ADocumentAsStoredReachesTheOutputInTheReadersOwnPieces) {
    Start();
    const std::string plain(400000, 'q');
    ASSERT_EQ(Put("ABC1AAA", plain, 0x03), 0);
    StoredDoc d(plain.size(), 'N');
    for (KovSMLocationFlags from : {0x01, 0x02}) {
        SCOPED_TRACE(from);
        Taken taken;
        server_->row_user_data = &taken;
        KovSMLocationFlags where = from;
        ASSERT_EQ(KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'L', 'N', nullptr, 1,
                                 0, 0, nullptr, &where, Take),
                  0);
        EXPECT_EQ(taken.bytes, plain);
        // Read in pieces of the output limit, each passed on as read: the
        // last one is still in its own small block, not in a chunk buffer.
        EXPECT_EQ(taken.sizes, (std::vector<std::uint32_t>{kKovDataChunkLimit, kKovDataChunkLimit,
                                                           kKovDataChunkLimit,
                                                           400000 - 3 * kKovDataChunkLimit}));
        ASSERT_EQ(taken.blocks.size(), 4u);
        EXPECT_LT(taken.blocks.back(), 2 * std::size_t{400000 - 3 * kKovDataChunkLimit});
    }
}

// A document from the cache that passes as stored is read ahead: as many
// pieces as one read takes (up to the read-ahead size) come from one read,
// each in its own block that goes on as it is. A read that gives less
// leaves its last piece short; the next read goes on from there.
TEST_F(StoredObjects, PiecesFromTheCacheAreReadAheadWithOneReadForMany) {
    constexpr std::uint32_t L = kKovDataChunkLimit;
    constexpr std::uint32_t kPerRead = kKovCSSMReadAhead / L;
    const struct {
        std::uint32_t size;
        long long cap;  // bytes one read gives, -1 all it is asked
        int reads;
        std::vector<std::uint32_t> sizes;
    } cases[] = {
        {L, -1, 1, {L}},
        {400000, -1, 1, {L, L, L, 400000 - 3 * L}},
        {400000, 200000, 2, {L, 200000 - L, L, 200000 - L}},
        {(kPerRead + 1) * L + 7, -1, 2, {}},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, cap " << c.cap);
        const std::string plain = MarkedText(c.size);
        ASSERT_EQ(Put("ABC1AAA", plain, 0x01), 0);
        StoredDoc d(c.size, 'N');
        Taken taken;
        server_->row_user_data = &taken;
        KovSMLocationFlags where = 0x01;
        cachetest::ReadCalls() = 0;
        cachetest::ReadCap() = c.cap;
        ASSERT_EQ(KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'L', 'N', nullptr, 1,
                                 0, 0, nullptr, &where, Take),
                  0);
        cachetest::ReadCap() = -1;
        EXPECT_EQ(taken.bytes, plain);
        EXPECT_EQ(cachetest::ReadCalls(), c.reads);
        if (!c.sizes.empty()) {
            EXPECT_EQ(taken.sizes, c.sizes);
        }
        for (std::size_t i = 0; i < taken.sizes.size(); ++i) {
            EXPECT_LE(taken.sizes[i], L);
            // A block of its own: a piece of the output limit, not a
            // buffer of the whole read.
            EXPECT_LT(taken.blocks[i], 2 * std::size_t{L});
        }
    }
}

// The cache reads made by the time the transport waits for its client.
struct Waits {
    std::vector<int> reads;
};
int RecordWait(void* data) {
    static_cast<Waits*>(data)->reads.push_back(cachetest::ReadCalls());
    return 0;
}

// A document that a transport sends is read two pieces at a time, the
// pieces that go out together before the transport waits for its client;
// each next two are read before that wait, while the client takes in the
// last ones.
TEST_F(StoredObjects, ToATransportPiecesAreReadWhileTheClientTakesTheLastOnes) {
    constexpr std::uint32_t L = kKovDataChunkLimit;
    Start();
    const std::string plain = MarkedText(5 * L + 100);
    ASSERT_EQ(Put("ABC1AAA", plain, 0x01), 0);
    StoredDoc d(plain.size(), 'N');

    xportkit::ServerPtr record = xportkit::NewServer();
    xportkit::Chan chan;
    ASSERT_EQ(
        KovXPORT_ServerSpecialInit(record.get(), &chan, 0, xportkit::ChanRecv, xportkit::ChanSend),
        0);
    KovXportPri* o = KovXPORTP_ServerObject(record.get());
    o->request.resp_ack = 2;
    o->request.chunk_size = kKovXPortChunkAny;
    Waits waits;
    KovXPORTP_StreamBegin(o, &waits, RecordWait, nullptr, nullptr);
    o->saved_func = 165;
    o->transfer_type = 'D';

    server_->row_user_data = o;
    KovSMLocationFlags where = 0x01;
    cachetest::ReadCalls() = 0;
    ASSERT_EQ(KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'L', 'N', nullptr, 1, 0,
                             0, nullptr, &where, KovXPORTP_DocGetFunc),
              0);
    EXPECT_EQ(cachetest::ReadCalls(), 3);
    // Six chunks: the waits after the second and the fourth come with the
    // next chunk, the last one at the end of the request.
    EXPECT_EQ(waits.reads, (std::vector<int>{2, 3}));
    KovXPORTP_StreamEnd(o);
    EXPECT_EQ(waits.reads, (std::vector<int>{2, 3, 3}));
    EXPECT_GT(chan.out.size(), plain.size());
    KovXPORT_ServerSpecialTerm(record.get());
    KovCSSMP_PieceStockRelease();
}

// Copies every piece and leaves it with the pipeline, as a transport does.
struct Copied {
    std::string bytes;
    std::vector<const char*> blocks;
};
int Copy(void* data, char* piece, std::uint32_t n) {
    if (piece == nullptr) return 1;
    auto* c = static_cast<Copied*>(data);
    c->bytes.append(piece, n);
    c->blocks.push_back(piece);
    return 1;
}

// Pieces a consumer leaves serve the pieces of the next retrieval on the
// thread; pieces a consumer takes over are its own and never come back.
TEST_F(StoredObjects, PiecesTheConsumerLeavesServeTheNextRetrieval) {
    constexpr std::uint32_t L = kKovDataChunkLimit;
    Start();
    const std::string plain = MarkedText(3 * L + 5000);
    ASSERT_EQ(Put("ABC1AAA", plain, 0x01), 0);
    StoredDoc d(plain.size(), 'N');
    const auto get = [&](void* consumer, KovCSDataCallback out) {
        server_->row_user_data = consumer;
        KovSMLocationFlags where = 0x01;
        return KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'L', 'N', nullptr, 1, 0,
                              0, nullptr, &where, out);
    };
    KovCSSMP_PieceStockRelease();
    Taken taken;
    ASSERT_EQ(get(&taken, Take), 0);
    EXPECT_EQ(taken.bytes, plain);
    EXPECT_EQ(KovCSSMP_PieceStockCount(), 0);

    Copied first, second;
    ASSERT_EQ(get(&first, Copy), 0);
    EXPECT_EQ(first.bytes, plain);
    // The three pieces of the output limit wait for the next retrieval;
    // the small last one was freed.
    EXPECT_EQ(KovCSSMP_PieceStockCount(), 3);
    ASSERT_EQ(get(&second, Copy), 0);
    EXPECT_EQ(second.bytes, plain);
    ASSERT_EQ(second.blocks.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(std::find(first.blocks.begin(), first.blocks.end(), second.blocks[i]),
                  first.blocks.end());
    }
    KovCSSMP_PieceStockRelease();
}

// A document recompressed on its way out is read from the cache in pieces
// no larger than the blocks the piece stock keeps, whatever its size: a
// block for the whole range would be new memory for every retrieval, and
// a large document would be held whole. The stream that comes out is the
// one the whole document makes.
TEST_F(StoredObjects, ARecompressedDocumentIsReadInPiecesTheStockKeeps) {
    constexpr std::uint32_t L = kKovDataChunkLimit;
    Start();
    // About 1 MB, and past the 2 MB above which a range is checked first.
    for (const std::uint32_t size : {8 * L + 5000, 20 * L + 5000})
        for (const char letter : {'Z', 'O'}) {
            SCOPED_TRACE(testing::Message() << size << " " << letter);
            const std::string plain = MarkedText(size);
            ASSERT_EQ(Put("ABC1AAA", plain, 0x01), 0);
            StoredDoc d(plain.size(), 'N');
            Copied copied;
            server_->row_user_data = &copied;
            KovSMLocationFlags where = 0x01;
            cachetest::ReadLargestPiece() = 0;
            ASSERT_EQ(KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'L', letter,
                                     nullptr, 1, 0, 0, nullptr, &where, Copy),
                      0);
            EXPECT_EQ(copied.bytes, zeltest::Compressed(plain, letter));
            EXPECT_GT(cachetest::ReadLargestPiece(), 0u);
            EXPECT_LE(cachetest::ReadLargestPiece(), std::size_t{L});
        }
    KovCSSMP_PieceStockRelease();
}

// A range that passes the end of the cached object fails before any of it
// goes out, and leaves nothing read ahead behind, whether the data passes
// as stored or is recompressed; a range larger than one read ahead takes
// is refused before any read.
TEST_F(StoredObjects, ARangePastTheEndOfACachedObjectSendsNothing) {
    Start();
    const std::string plain(300000, 'r');
    ASSERT_EQ(Put("ABC1AAA", plain, 0x01), 0);
    for (const std::uint32_t range : {400000u, 3000000u})
        for (const char letter : {'N', 'Z'}) {
            SCOPED_TRACE(testing::Message() << range << " " << letter);
            TakeMessages();
            StoredDoc d(range, 'N');
            Taken taken;
            server_->row_user_data = &taken;
            KovSMLocationFlags where = 0x01;
            cachetest::ReadCalls() = 0;
            EXPECT_EQ(KovCSSM_DocGet(server_, &group_, &d.appl, &archive_, &d.doc, 'L', letter,
                                     nullptr, 1, 0, 0, nullptr, &where, Take),
                      kKovCSFailed);
            EXPECT_EQ(taken.bytes, "");
            EXPECT_EQ(TakeMessages(), std::vector<int>{117});
            if (range > kKovCSSMReadAhead) {
                EXPECT_EQ(cachetest::ReadCalls(), 0);
            }
        }
}

// The test install has no converter program: an AFP document asked as line
// data is read into the temporary file, the converter cannot be started,
// and the file goes.
// An AFP document of 5,000 bytes stored "O" in the cache.
class ConvertedDocuments : public StoredObjects {
  protected:
    void SetUp() override {
        StoredObjects::SetUp();
        Start();
        std::string source(5000, 'a');
        server_->row_user_data = &source;
        KovSMLocationFlags flags = 0x01;
        std::uint32_t stored = 0;
        ASSERT_EQ(KovCSSM_ObjectStore(server_, &group_, &archive_, nullptr, &flags, "ABC2AAA", 'N',
                                      'O', 1000, &stored, HandOut),
                  0);
        appl.doc_type = 'A';
        std::memcpy(handle.doc_name, "ABC2AAA", 7);
        handle.doc_len = 5000;
        handle.comp_len = stored;
        handle.comp_type = 'O';
        doc.handle = &handle;
    }
    KovAppl appl{};
    KovDocHandle handle{};
    KovDoc doc{};
};

TEST_F(ConvertedDocuments, AConverterThatCannotStartFailsAndLeavesNoTemporaryFile) {
    TakeMessages();
    std::string got;
    server_->row_user_data = &got;
    EXPECT_EQ(KovCSSM_DocGet(server_, &group_, &appl, &archive_, &doc, 'L', 'N', nullptr, 1, 0, 0,
                             nullptr, nullptr, Append),
              kKovCSFailed);
    EXPECT_EQ(server_->row_user_data, &got);
    EXPECT_EQ(TakeMessages(), std::vector<int>{104});
    EXPECT_TRUE(got.empty());
    char tmp[ZELVT_PATH_SIZE];
    ASSERT_NE(KovPRIV_CreateTmpFileName(tmp, sizeof tmp, "CONVERT", nullptr), nullptr);
    EXPECT_FALSE(std::filesystem::exists(tmp));
}

// The resource group of a converted document is fetched uncompressed
// through the request layer into the temporary file ahead of the document.
struct ResourceFetch {
    KovCS answer = 0;
    int calls = 0;
    char comp_type = 0;
};
ResourceFetch g_fetch;

KovCS FakeResGet(KovServer* server, KovApplGroup*, KovStorageNode*, char comp_type, KovResHandle*,
                 std::uint32_t, KovCSDataCallback data) {
    ++g_fetch.calls;
    g_fetch.comp_type = comp_type;
    char resources[] = "RESOURCES";
    data(server->row_user_data, resources, 9);
    return g_fetch.answer;
}

TEST_F(ConvertedDocuments, TheResourceGroupIsFetchedFirst) {
    KovResHandle resources{};
    resources.rid = 4;
    static const KovCSSMRequestCalls calls = {nullptr, nullptr, nullptr, FakeResGet};
    KovCSSM_SetRequestCalls(&calls);
    // A failed fetch ends the conversion before the document is read; after
    // a good one the converter is wanted (and missing from the test install).
    const struct {
        KovCS answer;
        std::vector<int> messages;
    } cases[] = {{11, {}}, {0, {104}}};
    for (const auto& c : cases) {
        g_fetch = ResourceFetch{};
        g_fetch.answer = c.answer;
        TakeMessages();
        std::string got;
        server_->row_user_data = &got;
        EXPECT_EQ(KovCSSM_DocGet(server_, &group_, &appl, &archive_, &doc, 'L', 'N', &resources, 1,
                                 0, 0, nullptr, nullptr, Append),
                  c.answer != 0 ? c.answer : 6);
        EXPECT_EQ(server_->row_user_data, &got);
        EXPECT_EQ(g_fetch.calls, 1);
        EXPECT_EQ(g_fetch.comp_type, 'N');
        EXPECT_EQ(TakeMessages(), c.messages);
        char tmp[ZELVT_PATH_SIZE];
        ASSERT_NE(KovPRIV_CreateTmpFileName(tmp, sizeof tmp, "CONVERT", nullptr), nullptr);
        EXPECT_FALSE(std::filesystem::exists(tmp));
    }
    KovCSSM_SetRequestCalls(nullptr);
}

// The installation's preview exit (a test library, zelcssm_prepexit.cpp)
// over the stored AFP document, asked as AFP: the exit works on the
// document's temporary file and may name another file to send instead.
class PreviewedDocuments : public ConvertedDocuments {
  protected:
    void SetUp() override {
        ConvertedDocuments::SetUp();
        exits_ = dir_ + "/exits";
        ASSERT_EQ(mkdir(exits_.c_str(), 0700), 0);
        std::filesystem::create_symlink(ZELCSSM_PREPEXIT, exits_ + "/zeluprep");
        setenv("ZEL_USER_EXITS_DIR", exits_.c_str(), 1);
        ASSERT_EQ(KovCSX_Startup(server_), 0);
        parms_.assign(PARMS_BUFFER_SIZE, '\0');
        ParmsSetUsePreviewExit(parms_.data(), 1);
        appl.fixed_view = parms_.data();
        log_ = dir_ + "/exit.log";
        TakeMessages();
    }
    void TearDown() override {
        KovCSX_Shutdown();
        unsetenv("ZEL_USER_EXITS_DIR");
        ConvertedDocuments::TearDown();
    }
    // Retrieves the document through the exit in `mode`; the bytes sent.
    std::string Retrieve(const char* mode, KovCS* rc) {
        ParmsSetPreviewExitParms(parms_.data(), (std::string(mode) + " " + log_).c_str());
        std::string got;
        server_->row_user_data = &got;
        *rc = KovCSSM_DocGet(server_, &group_, &appl, &archive_, &doc, 'A', 'N', nullptr, 0, 0, 0,
                             nullptr, nullptr, Append);
        EXPECT_EQ(server_->row_user_data, &got);
        return got;
    }
    std::string TmpPath() {
        char tmp[ZELVT_PATH_SIZE];
        EXPECT_NE(KovPRIV_CreateTmpFileName(tmp, sizeof tmp, "CONVERT", nullptr), nullptr);
        return tmp;
    }

    std::string exits_;
    std::string log_;
    std::string parms_;
};

TEST_F(PreviewedDocuments, TheExitsFileIsSentAndEveryTemporaryFileGoes) {
    const struct {
        const char* mode;
        KovCS rc;
        std::string sent;
        std::vector<int> messages;
    } cases[] = {
        {"UPPER", 0, std::string(5000, 'A'), {}},
        {"INPLACE", 0, std::string(5000, 'A'), {}},
        {"KEEP", 0, std::string(5000, 'a'), {}},
        {"FAIL", 6, "", {161}},
        {"STUCK", 6, "", {106}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        KovCS rc = -1;
        EXPECT_EQ(Retrieve(c.mode, &rc), c.sent);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(TakeMessages(), c.messages);
        const std::string tmp = TmpPath();
        EXPECT_FALSE(Exists(tmp + ".out"));
        // The file the exit put a directory in place of could not go.
        if (std::string(c.mode) == "STUCK") {
            EXPECT_TRUE(std::filesystem::is_directory(tmp));
            std::filesystem::remove(tmp);
        }
        EXPECT_FALSE(Exists(tmp));
    }
    std::string calls;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        calls += "user=U group=AAA appl=A object=ABC2AAA fields=0 file=yes\n";
    EXPECT_EQ(zeltest::ReadFile(log_), calls);
}

TEST_F(PreviewedDocuments, WithThePreviewFlagTheExitIsCalledWithoutFiles) {
    server_->conn.flags2 |= kKovCF2PreviewExit;
    KovCS rc = -1;
    EXPECT_EQ(Retrieve("UPPER", &rc), std::string(5000, 'a'));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Retrieve("FAIL", &rc), "");
    EXPECT_EQ(rc, kKovCSFailed);
    EXPECT_EQ(TakeMessages(), std::vector<int>{161});
    EXPECT_EQ(zeltest::ReadFile(log_),
              "user=U group=AAA appl=A object=ABC2AAA fields=0 file=no\n"
              "user=U group=AAA appl=A object=ABC2AAA fields=0 file=no\n");
}

TEST_F(PreviewedDocuments, TheNoExitFlagOrAnApplicationWithoutTheExitSkipsIt) {
    std::string got;
    server_->row_user_data = &got;
    KovCS rc = KovCSSM_DocGet(server_, &group_, &appl, &archive_, &doc, 'A', 'N', nullptr, 1, 0, 0,
                              nullptr, nullptr, Append);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, std::string(5000, 'a'));
    ParmsSetUsePreviewExit(parms_.data(), 0);
    EXPECT_EQ(Retrieve("UPPER", &rc), std::string(5000, 'a'));
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(Exists(log_));
}

TEST_F(StoredObjects, AppendsGoToTheOpenAppendObjectWhileItFits) {
    Start();
    group_.obj_size = 100;
    KovSMLocationFlags flags = 0x09;
    ASSERT_EQ(KovCSSMP_Store(server_, &group_, nullptr, nullptr, &flags, "ABC1AAA", "0123456789",
                             10, 1000),
              0);
    ASSERT_EQ(flags, 0x09);
    const std::string file = Fs(1) + "/1028/AAA/DOC/ABC1AAA";
    const auto append = [&](KovStorageNode* primary, const std::string& text,
                            KovDocHandle* handle) {
        std::string source = text;
        server_->row_user_data = &source;
        return KovCSSM_ObjectAppend(server_, &group_, primary, nullptr, handle, 1000, 'N', 'N',
                                    HandOut);
    };
    KovDocHandle handle{};
    ASSERT_EQ(append(nullptr, "abcde", &handle), 0);
    EXPECT_STREQ(handle.doc_name, "ABC1AAA");
    EXPECT_EQ(handle.comp_off, 10u);
    EXPECT_EQ(handle.comp_len, 5u);
    KovSMLocationFlags where = 0x01;
    KovCS rc = 0;
    EXPECT_EQ(Get("ABC1AAA", &where, &rc), "0123456789abcde");

    // Refusals leave the object as it is: an archive primary node, a
    // document of another day, an object that reached its size.
    KovDocHandle other{};
    EXPECT_EQ(append(&archive_, "XYZ", &other), 11);
    KovStorageNode cache_only = Node(2, 0x10);
    std::string source = "XYZ";
    server_->row_user_data = &source;
    EXPECT_EQ(KovCSSM_ObjectAppend(server_, &group_, &cache_only, nullptr, &other, 1001, 'N', 'N',
                                   HandOut),
              kKovCSNotFound);
    group_.obj_size = 15;
    EXPECT_EQ(append(nullptr, "XYZ", &other), 11);
    EXPECT_EQ(Get("ABC1AAA", &where, &rc), "0123456789abcde");
    // A cache-only primary node of the right day may append.
    group_.obj_size = 100;
    EXPECT_EQ(append(&cache_only, "XYZ", &other), 0);
    EXPECT_EQ(other.pri_nid, 2);
}

}  // namespace
}  // namespace zelcssm_object_test
