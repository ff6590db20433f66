// The disk cache's maintenance iterators: expiry driven by the measured
// fill of a file system, migration of the objects that wait for a copy in
// archive storage, validation of the tree, statistics, and an append racing
// a migration.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "storage/zelsmcac.h"
#include "tests/storage/cachetest.h"
#include "wire/zelxdrcs_doc.h"

namespace zelsmcac_maint_test {

namespace {

using cachetest::CacheTest;
using cachetest::Exists;
using cachetest::LinkOf;
using cachetest::ModeOf;
using cachetest::TakeMessages;

bool Has(const std::vector<int>& messages, int number) {
    for (int m : messages) {
        if (m == number) return true;
    }
    return false;
}

class CacheMaintTest : public CacheTest {
  protected:
    // File system `n` reports `used_pct` percent of its blocks (and of its
    // inodes) used.
    void Fill(int n, int used_pct, std::uint64_t inodes = 1000) {
        cachetest::FakeFs& f = cachetest::FakeSizes()[Fs(n)];
        f.sizes.block_size = 4096;
        f.sizes.total_blocks = 1000000;
        f.sizes.free_blocks = 1000000 - 10000ull * static_cast<std::uint64_t>(used_pct);
        f.sizes.total_files = inodes;
        f.sizes.free_files = inodes;
    }

    struct Expired {
        int rc;
        std::string group;
        std::string object;
        long long date;
    };
    Expired Expire(int low, int high) {
        Expired e{};
        char group[9] = {};
        char object[12] = {};
        e.rc = KovCACHE_Expire(server_, cache_, 0, low, high, group, object, &e.date);
        e.group = group;
        e.object = object;
        return e;
    }

    struct Migrating {
        int rc;
        std::string group;
        std::string object;
        short primary;
        short secondary;
        long long date;
    };
    Migrating Migrate() {
        Migrating m{};
        char group[9] = {};
        char object[12] = {};
        m.rc =
            KovCACHE_Migrate(server_, cache_, 0, group, object, &m.primary, &m.secondary, &m.date);
        m.group = group;
        m.object = object;
        return m;
    }
    int Commit(const Migrating& m, int done) {
        return KovCACHE_MigrateCommit(server_, cache_, m.group.c_str(), m.object.c_str(), m.primary,
                                      m.secondary, m.date, done);
    }

    // Runs validation to its end: the final result, and the groups handed
    // out on the way.
    int Validate(std::vector<std::string>* groups = nullptr) {
        char group[9];
        int rc;
        while ((rc = KovCACHE_Validate(server_, cache_, group)) == 0) {
            if (groups) groups->push_back(group);
        }
        return rc;
    }
};

// --- Expiry ------------------------------------------------------------------------

// High 80 and low 70: nothing at 75 %; at 85 % object by object, oldest
// date first, while each commit lowers the fill by 5 points, until a call
// measures 70 %.
TEST_F(CacheMaintTest, ExpiryStartsAboveHighAndGoesOnToLow) {
    Start();
    ASSERT_EQ(Store("1FAA1", "a", 901), 0);
    ASSERT_EQ(Store("1FAA2", "b", 900, 0, 0, 0, 1), 0);  // the append object
    ASSERT_EQ(Store("1FAA3", "c", 902), 0);
    ASSERT_EQ(Store("1FAA4", "d", 903), 0);
    ASSERT_EQ(Store("1FAB1", "e", 905, 0, 0, 0, 0, "BBB"), 0);
    Fill(1, 75);
    EXPECT_EQ(Expire(70, 80).rc, 4);
    EXPECT_EQ(cache_->expire, nullptr);

    Fill(1, 85);
    std::vector<std::string> expired;
    int used = 85;
    for (;;) {
        Expired e = Expire(70, 80);
        if (e.rc != 0) {
            EXPECT_EQ(e.rc, 4);
            break;
        }
        expired.push_back(e.object);
        EXPECT_EQ(e.group, "AAA");
        ASSERT_EQ(KovCACHE_ExpireCommit(server_, cache_), 0);
        used -= 5;
        Fill(1, used);
    }
    EXPECT_EQ(expired, (std::vector<std::string>{"1FAA2", "1FAA1", "1FAA3"}));
    EXPECT_FALSE(Exists(Fs(1) + "/900"));
    EXPECT_FALSE(Exists(Fs(1) + "/retr/AAA/DOC/1FAA2"));
    EXPECT_FALSE(Exists(Fs(1) + "/retr/AAA/APPEND"));
    EXPECT_EQ(Read("1FAA4"), "d");
    EXPECT_EQ(Read("1FAB1", nullptr, "BBB"), "e");
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

// Resources (date directory 0) and objects still to be migrated (0600)
// are never handed out, however full the file system.
TEST_F(CacheMaintTest, ExpiryPassesOverResourcesAndWaitingObjects) {
    Start();
    ASSERT_EQ(Store("12", "res", 0), 0);
    ASSERT_EQ(Store("1FAA1", "wait", 900, 905, 1, 2), 0);
    ASSERT_EQ(Store("1FAA2", "old", 901), 0);
    Fill(1, 100);
    Expired e = Expire(0, 0);
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.object, "1FAA2");
    EXPECT_EQ(e.date, 901);
    ASSERT_EQ(KovCACHE_ExpireCommit(server_, cache_), 0);
    EXPECT_EQ(Expire(0, 0).rc, 4);
    EXPECT_EQ(Read("12"), "res");
    EXPECT_EQ(Read("1FAA1"), "wait");

    // Once migrated (0400) it may go.
    Migrating m = Migrate();
    ASSERT_EQ(m.rc, 0);
    ASSERT_EQ(Commit(m, 1), 0);
    EXPECT_EQ(Migrate().rc, 4);
    e = Expire(0, 0);
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.object, "1FAA1");
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

// An unknown entry at the level of the date directories ends the walk with
// 107; a file system that cannot be measured with 123. Both free the
// iterator, so the next call starts again.
TEST_F(CacheMaintTest, ExpiryFailuresEndTheWalk) {
    Start();
    ASSERT_EQ(Store("1FAA1", "a", 901), 0);
    std::filesystem::create_directory(Fs(1) + "/stray");
    Fill(1, 90);
    EXPECT_EQ(Expire(70, 80).rc, 2);
    EXPECT_EQ(TakeMessages(), std::vector<int>{107});
    EXPECT_EQ(cache_->expire, nullptr);
    std::filesystem::remove(Fs(1) + "/stray");

    cachetest::FakeSizes()[Fs(1)].fails = true;
    EXPECT_EQ(Expire(70, 80).rc, 2);
    EXPECT_EQ(TakeMessages(), std::vector<int>{123});
    cachetest::FakeSizes()[Fs(1)].fails = false;
    EXPECT_EQ(Expire(70, 80).rc, 0);
}

// A store since the walk put a newer copy of the object elsewhere: the
// commit removes the old data file only, and the object stays readable.
TEST_F(CacheMaintTest, ExpiryKeepsANewerCopysRetrieveLink) {
    Start();
    ASSERT_EQ(Store("1FAA1", "old", 900), 0);
    Fill(1, 90);
    Expired e = Expire(70, 80);
    ASSERT_EQ(e.rc, 0);
    ASSERT_EQ(e.object, "1FAA1");
    cachetest::FakeSizes().clear();
    ASSERT_EQ(Store("1FAA1", "new", 901), 0);
    ASSERT_EQ(KovCACHE_ExpireCommit(server_, cache_), 0);
    EXPECT_EQ(Read("1FAA1"), "new");
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

// Directories removed by others since they were listed are passed over.
TEST_F(CacheMaintTest, WalksPassOverDirectoriesThatWentAway) {
    Start();
    ASSERT_EQ(Store("1FAA1", "a", 900, 905, 1, 2), 0);
    ASSERT_EQ(Store("1FAA2", "b", 901, 906, 1, 2), 0);
    ASSERT_EQ(Store("1FAA3", "c", 902), 0);
    ASSERT_EQ(Store("1FAA4", "d", 903), 0);
    Migrating m = Migrate();
    ASSERT_EQ(m.rc, 0);
    ASSERT_EQ(m.object, "1FAA1");
    std::int32_t count = 0;
    ASSERT_EQ(KovCACHE_Delete(server_, cache_, "AAA", "1FAA2", &count), 0);
    EXPECT_FALSE(Exists(Fs(1) + "/migr/906"));
    EXPECT_EQ(Migrate().rc, 4);

    Fill(1, 90);
    Expired e = Expire(0, 80);
    ASSERT_EQ(e.rc, 0);
    ASSERT_EQ(e.object, "1FAA3");
    cachetest::FakeSizes().clear();
    ASSERT_EQ(KovCACHE_Delete(server_, cache_, "AAA", "1FAA4", &count), 0);
    EXPECT_FALSE(Exists(Fs(1) + "/903"));
    Fill(1, 90);
    EXPECT_EQ(Expire(0, 80).rc, 4);
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

// Ending the working object in the middle of a walk closes its
// directories; the commit of nothing handed out is refused.
TEST_F(CacheMaintTest, TermEndsAnOpenWalk) {
    Start();
    EXPECT_EQ(KovCACHE_ExpireCommit(server_, cache_), 2);
    ASSERT_EQ(Store("1FAA1", "a", 901), 0);
    ASSERT_EQ(Store("1FAA2", "b", 901, 905, 1, 2), 0);
    Fill(1, 90);
    ASSERT_EQ(Expire(70, 80).rc, 0);
    ASSERT_EQ(Migrate().rc, 0);
    char group[9];
    ASSERT_EQ(KovCACHE_Validate(server_, cache_, group), 0);
    EXPECT_EQ(KovCACHE_Term(server_, cache_), 0);
    cache_ = nullptr;
    EXPECT_TRUE(Exists(Fs(1) + "/901/AAA/DOC/1FAA1"));
}

// --- Migration ---------------------------------------------------------------------

TEST_F(CacheMaintTest, MigrationListsLinksAndCommits) {
    Start();
    ASSERT_EQ(Store("1FAA1", "one", 900, 906, 1, 2), 0);
    ASSERT_EQ(Store("1FAA2", "two", 900, 905, 3, 4, 1), 0);  // the append object
    ASSERT_EQ(Store("1FAA3", "three", 900), 0);
    // A link whose data file is gone, sorted before the good one, and a
    // name that is no link name.
    ASSERT_EQ(::symlink((Fs(1) + "/900/AAA/DOC/1FAA0").c_str(),
                        (Fs(1) + "/migr/905/AAA1FAA0.1.2").c_str()),
              0);
    ASSERT_EQ(
        ::symlink((Fs(1) + "/900/AAA/DOC/1FAA3").c_str(), (Fs(1) + "/migr/905/nonsense").c_str()),
        0);

    std::vector<std::string> listed;
    std::vector<int> messages;
    Migrating m = Migrate();
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.object, "1FAA2");
    EXPECT_EQ(m.group, "AAA");
    EXPECT_EQ(m.primary, 3);
    EXPECT_EQ(m.secondary, 4);
    EXPECT_EQ(m.date, 905);
    messages = TakeMessages();
    EXPECT_TRUE(Has(messages, 111));
    EXPECT_TRUE(Has(messages, 107));

    // Done 0 drops the marker that points at the link and keeps the link.
    EXPECT_EQ(LinkOf(Fs(1) + "/retr/AAA/APPEND"), Fs(1) + "/migr/905/AAA1FAA2.3.4");
    ASSERT_EQ(Commit(m, 0), 0);
    EXPECT_FALSE(Exists(Fs(1) + "/retr/AAA/APPEND"));
    EXPECT_TRUE(Exists(Fs(1) + "/migr/905/AAA1FAA2.3.4"));
    EXPECT_EQ(ModeOf(Fs(1) + "/900/AAA/DOC/1FAA2"), 0600);

    char* data = nullptr;
    std::uint64_t length = 0;
    ASSERT_EQ(KovCACHE_MigrateRead(server_, cache_, "AAA", "1FAA2", &data, &length), 0);
    EXPECT_EQ(std::string(data, length), "two");
    std::free(data);

    // Done 1: mode 0400, link gone.
    ASSERT_EQ(Commit(m, 1), 0);
    EXPECT_EQ(ModeOf(Fs(1) + "/900/AAA/DOC/1FAA2"), 0400);
    EXPECT_FALSE(Exists(Fs(1) + "/migr/905/AAA1FAA2.3.4"));

    m = Migrate();
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.object, "1FAA1");
    EXPECT_EQ(m.date, 906);
    ASSERT_EQ(Commit(m, 1), 0);
    EXPECT_EQ(Migrate().rc, 4);
    EXPECT_EQ(cache_->migrate, nullptr);
    EXPECT_FALSE(Exists(Fs(1) + "/migr/906"));
    // Committing a link already gone is done.
    EXPECT_EQ(Commit(m, 1), 0);
    EXPECT_EQ(KovCACHE_MigrateRead(server_, cache_, "AAA", "9ZZZ", &data, &length), 4);
    TakeMessages();
}

// Names that cannot be cache names are refused before any path is built.
TEST_F(CacheMaintTest, MigrationCommitChecksItsNames) {
    Start();
    for (const char* group : {"", "../x", "ABCDEFGHI"}) {
        EXPECT_EQ(KovCACHE_MigrateCommit(server_, cache_, group, "1FAA1", 1, 2, 905, 1), 2);
    }
    EXPECT_EQ(KovCACHE_MigrateCommit(server_, cache_, "AAA", "../../x", 1, 2, 905, 1), 2);
    EXPECT_EQ(TakeMessages(), (std::vector<int>{107, 107, 107, 107}));
}

TEST_F(CacheMaintTest, NothingToMigrateWithoutMigr) {
    Start();
    ASSERT_EQ(Store("1FAA1", "one", 900), 0);
    EXPECT_EQ(Migrate().rc, 4);
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

// An append that found the marker before a migration dropped it, and got
// the lock only after, is refused: the migration reads what is there.
TEST_F(CacheMaintTest, AppendWaitingForTheLockSeesTheMarkerMoved) {
    Start();
    ASSERT_EQ(Store("1FAA1", "first;", 900, 905, 1, 2, 1), 0);
    KovCache* holder = nullptr;
    ASSERT_EQ(KovCACHE_Init(server_, root_, &holder), 0);
    KovDocHandle handle{};
    ASSERT_EQ(KovCACHE_StoreAppend(server_, holder, "AAA", &handle, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
              0);
    std::atomic<int> late{-1};
    std::thread waiter([&] {
        KovCache* other = nullptr;
        KovCACHE_Init(server_, root_, &other);
        KovDocHandle h{};
        int rc = KovCACHE_StoreAppend(server_, other, "AAA", &h, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
        if (rc == 0) KovCACHE_StoreAppendCommit(server_, other, "late;", 5);
        late = rc;
        KovCACHE_Term(server_, other);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Migrating m = Migrate();
    ASSERT_EQ(m.rc, 0);
    ASSERT_EQ(Commit(m, 0), 0);
    ASSERT_EQ(KovCACHE_StoreAppendCommit(server_, holder, "second;", 7), 0);
    waiter.join();
    EXPECT_EQ(late, 4);
    EXPECT_EQ(Read("1FAA1"), "first;second;");
    KovCACHE_Term(server_, holder);
}

// An appender and migration runs at the same time: every document that an
// append committed is in the archive copy of its object.
TEST_F(CacheMaintTest, ConcurrentAppendAndMigrationLoseNothing) {
    Start();
    ASSERT_EQ(Store("1A0", "", 900, 905, 1, 2, 1), 0);
    std::map<std::string, std::string> written;  // object -> its documents
    std::atomic<bool> done{false};
    std::thread appender([&] {
        KovCache* cache = nullptr;
        KovCACHE_Init(server_, root_, &cache);
        // At least 400 documents, and on until a migration has moved an
        // object under the appender at least once: a loaded machine may
        // otherwise run every append before the first migration starts.
        for (int i = 1; i <= 400 || (written.size() < 2 && i <= 200000); ++i) {
            const std::string doc = std::to_string(i) + ";";
            KovDocHandle h{};
            if (KovCACHE_StoreAppend(server_, cache, "AAA", &h, nullptr, nullptr, nullptr, nullptr,
                                     nullptr) == 0) {
                if (KovCACHE_StoreAppendCommit(server_, cache, doc.data(), doc.size()) == 0) {
                    written[h.doc_name] += doc;
                }
                continue;
            }
            const std::string object = "1A" + std::to_string(i);
            if (KovCACHE_Store(server_, cache, "AAA", object.c_str(), doc.data(), doc.size(), 900,
                               905, 1, 2, 1) == 0) {
                written[object] += doc;
            }
        }
        KovCACHE_Term(server_, cache);
        done = true;
    });
    std::map<std::string, std::string> archive;
    auto run = [&] {
        KovCache* cache = nullptr;
        KovCACHE_Init(server_, root_, &cache);
        char group[9];
        char object[12];
        short p = 0;
        short s = 0;
        long long date = 0;
        while (KovCACHE_Migrate(server_, cache, 0, group, object, &p, &s, &date) == 0) {
            KovCACHE_MigrateCommit(server_, cache, group, object, p, s, date, 0);
            char* data = nullptr;
            std::uint64_t length = 0;
            if (KovCACHE_MigrateRead(server_, cache, group, object, &data, &length) == 0) {
                archive[object] = std::string(data, length);
                std::free(data);
                KovCACHE_MigrateCommit(server_, cache, group, object, p, s, date, 1);
            }
        }
        KovCACHE_Term(server_, cache);
    };
    while (!done) run();
    appender.join();
    run();
    ASSERT_GT(written.size(), 1u);
    for (const auto& [object, docs] : written) {
        EXPECT_EQ(archive[object], docs) << object;
        EXPECT_EQ(Read(object), docs) << object;
    }
    TakeMessages();
}

// --- Validation --------------------------------------------------------------------

TEST_F(CacheMaintTest, ValidTreeHandsOutItsGroups) {
    Start();
    ASSERT_EQ(Store("1FAA1", "a", 900), 0);
    ASSERT_EQ(Store("1FAA2", "b", 199999, 905, 1, 2, 1), 0);
    ASSERT_EQ(Store("12", "r", 0, 0, 0, 0, 0, "BBB"), 0);
    std::vector<std::string> groups;
    EXPECT_EQ(Validate(&groups), 4);
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
    EXPECT_FALSE(groups.empty());
    for (const std::string& g : groups) EXPECT_TRUE(g == "AAA" || g == "BBB") << g;
    EXPECT_EQ(cache_->validate, nullptr);
}

// Each fault of the tree fails validation with its message; the walk goes
// on to the end and answers 2.
TEST_F(CacheMaintTest, ValidationFindsFaults) {
    struct Case {
        const char* what;
        void (*spoil)(const std::string& fs);
        int message;
    };
    const Case cases[] = {
        {"date above 199999",
         [](const std::string& fs) {
             std::filesystem::create_directories(fs + "/200000/AAA/DOC");
             ::chmod((fs + "/200000").c_str(), 0700);
         },
         107},
        {"data file 0640",
         [](const std::string& fs) { ::chmod((fs + "/900/AAA/DOC/1FAA1").c_str(), 0640); }, 198},
        {"empty date directory",
         [](const std::string& fs) { ::mkdir((fs + "/950").c_str(), 0700); }, 199},
        {"directory 0755", [](const std::string& fs) { ::chmod((fs + "/900/AAA").c_str(), 0755); },
         198},
        {"waiting data file without its link",
         [](const std::string& fs) { ::unlink((fs + "/migr/905/AAA1FAA2.1.2").c_str()); }, 198},
        {"retrieve link elsewhere",
         [](const std::string& fs) {
             ::unlink((fs + "/retr/AAA/DOC/1FAA1").c_str());
             ::symlink((fs + "/900/AAA/DOC/1FAA2").c_str(), (fs + "/retr/AAA/DOC/1FAA1").c_str());
         },
         111},
        {"dangling link",
         [](const std::string& fs) {
             ::symlink((fs + "/900/AAA/DOC/1FAA9").c_str(), (fs + "/retr/AAA/DOC/1FAA9").c_str());
         },
         116},
        {"unknown name at the top",
         [](const std::string& fs) { ::mkdir((fs + "/x").c_str(), 0700); }, 107},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(1);
        Start();
        ASSERT_EQ(Store("1FAA1", "a", 900), 0);
        ASSERT_EQ(Store("1FAA2", "b", 900, 905, 1, 2), 0);
        c.spoil(Fs(1));
        TakeMessages();
        EXPECT_EQ(Validate(), 2);
        EXPECT_TRUE(Has(TakeMessages(), c.message));
    }
}

// The caller's verdict on a group counts as a failure and skips its
// subtree.
TEST_F(CacheMaintTest, ValidateFailedSkipsTheGroup) {
    Start();
    ASSERT_EQ(Store("1FAA1", "a", 900), 0);
    char group[9];
    int failed = 0;
    int rc;
    while ((rc = KovCACHE_Validate(server_, cache_, group)) == 0) {
        ASSERT_EQ(KovCACHE_ValidateFailed(server_, cache_), 0);
        ++failed;
    }
    EXPECT_EQ(rc, 2);
    // "900/AAA" and "retr/AAA": each group directory, nothing below it.
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(TakeMessages(), (std::vector<int>{107, 107}));
}

// --- Fill and statistics ------------------------------------------------------------

TEST_F(CacheMaintTest, PercentFull) {
    struct Case {
        std::uint64_t free, total;
        int used;
    };
    const Case cases[] = {{0, 0, 0},     {5, 100, 95},  {1, 3, 66},
                          {100, 100, 0}, {0, 100, 100}, {150, 100, 0}};
    for (const Case& c : cases) {
        cachetest::FakeFs& f = cachetest::FakeSizes()[Fs(1)];
        f.sizes.free_blocks = c.free;
        f.sizes.total_blocks = c.total;
        f.sizes.free_files = c.free;
        f.sizes.total_files = c.total;
        int data = -1;
        int inodes = -1;
        ASSERT_EQ(KovCACHEP_GetPctFull(server_, Fs(1).c_str(), &data, &inodes), 0);
        EXPECT_EQ(data, c.used) << c.free << "/" << c.total;
        EXPECT_EQ(inodes, c.used) << c.free << "/" << c.total;
    }
    cachetest::FakeSizes()[Fs(1)].fails = true;
    int data = 0;
    EXPECT_EQ(KovCACHEP_GetPctFull(server_, Fs(1).c_str(), &data, nullptr), 2);
    EXPECT_EQ(TakeMessages(), std::vector<int>{123});
}

TEST_F(CacheMaintTest, StatisticsReportFullFileSystems) {
    Configure(2);
    Start();
    Fill(1, 95);
    Fill(2, 94, 0);  // no inode counts: 0 % used
    EXPECT_EQ(KovCACHE_Statistics(server_, cache_, 1, 95), 0);
    EXPECT_EQ(TakeMessages(), (std::vector<int>{124, 129, 124}));
    EXPECT_EQ(KovCACHE_Statistics(server_, cache_, 0, 95), 0);
    EXPECT_EQ(TakeMessages(), std::vector<int>{129});
    Fill(1, 50);
    EXPECT_EQ(KovCACHE_Statistics(server_, cache_, 0, 95), 0);
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

// --- Date lists ----------------------------------------------------------------------

TEST_F(CacheMaintTest, DateListsAreNumericAndSorted) {
    Start();
    for (const char* d : {"905", "12", "0", "100000", "migr", "retr", "lost+found"}) {
        std::filesystem::create_directory(Fs(1) + "/" + d);
    }
    KovCacheDateList* list = nullptr;
    ASSERT_EQ(KovCACHEP_DateFileCreate(server_, 0, Fs(1).c_str(), &list, 0), 0);
    std::vector<long long> values;
    for (const KovCacheDate& d : *list) values.push_back(d.value);
    EXPECT_EQ(values, (std::vector<long long>{12, 905, 100000}));
    KovCACHEP_DateFileDestroy(list);

    std::filesystem::create_directory(Fs(1) + "/x1");
    EXPECT_EQ(KovCACHEP_DateFileCreate(server_, 0, Fs(1).c_str(), &list, 0), 2);
    EXPECT_EQ(TakeMessages(), std::vector<int>{107});
    EXPECT_EQ(KovCACHEP_DateFileCreate(server_, 0, (Fs(1) + "/none").c_str(), &list, 1), 0);
    EXPECT_TRUE(list->empty());
    KovCACHEP_DateFileDestroy(list);
    EXPECT_EQ(KovCACHEP_DateFileCreate(server_, 0, (Fs(1) + "/none").c_str(), &list, 0), 2);
    EXPECT_EQ(TakeMessages(), std::vector<int>{194});
}

}  // namespace
}  // namespace zelsmcac_maint_test
