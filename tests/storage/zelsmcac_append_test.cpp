// The disk cache's append object and its lock, and deleting by name,
// prefix and group.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "storage/zelsmcac.h"
#include "tests/storage/cachetest.h"
#include "wire/zelxdrcs_doc.h"

namespace zelsmcac_append_test {

namespace {

using cachetest::CacheTest;
using cachetest::Exists;
using cachetest::LinkOf;
using cachetest::ModeOf;
using cachetest::TakeMessages;
using cachetest::Tree;

// What KovCACHE_StoreAppend gives.
struct Opened {
    int rc = -1;
    KovDocHandle handle{};
    long long date_dir = -1;
    long long migration_date = -1;
    short primary = -1;
    short secondary = -1;
    std::uint64_t size = 0;
};

Opened OpenAppend(KovServer* server, KovCache* cache, const char* group = "AAA") {
    Opened o;
    o.rc = KovCACHE_StoreAppend(server, cache, group, &o.handle, &o.date_dir, &o.migration_date,
                                &o.primary, &o.secondary, &o.size);
    return o;
}

TEST_F(CacheTest, AppendMarkerNamesTheMigrationLinkElseTheDataFile) {
    Start();
    ASSERT_EQ(Store("1FAA1", "x", 900, 905, 1, 2, 1), 0);
    EXPECT_EQ(LinkOf(Fs(1) + "/retr/AAA/APPEND"), Fs(1) + "/migr/905/AAA1FAA1.1.2");
    ASSERT_EQ(Store("1FAA2", "x", 900, 0, 0, 0, 1), 0);
    EXPECT_EQ(LinkOf(Fs(1) + "/retr/AAA/APPEND"), Fs(1) + "/900/AAA/DOC/1FAA2");
}

TEST_F(CacheTest, AppendAddsToTheGroupsAppendObject) {
    Start();
    EXPECT_EQ(OpenAppend(server_, cache_).rc, 4);  // no append object yet

    ASSERT_EQ(Store("1FAA1", "0123456789", 900, 905, 1, 2, 1), 0);
    Opened o = OpenAppend(server_, cache_);
    ASSERT_EQ(o.rc, 0);
    EXPECT_STREQ(o.handle.doc_name, "1FAA1");
    EXPECT_EQ(o.date_dir, 900);
    EXPECT_EQ(o.migration_date, 905);
    EXPECT_EQ(o.primary, 1);
    EXPECT_EQ(o.secondary, 2);
    EXPECT_EQ(o.size, 10u);
    ASSERT_EQ(KovCACHE_StoreAppendCommit(server_, cache_, "abc", 3), 0);
    EXPECT_EQ(Read("1FAA1"), "0123456789abc");

    // Closing without data changes nothing.
    ASSERT_EQ(OpenAppend(server_, cache_).rc, 0);
    ASSERT_EQ(KovCACHE_StoreAppendCommit(server_, cache_, nullptr, 0), 0);
    EXPECT_EQ(Read("1FAA1"), "0123456789abc");

    // A commit whose write fails leaves the object as it was.
    ASSERT_EQ(OpenAppend(server_, cache_).rc, 0);
    cachetest::WriteBudget() = 2;
    EXPECT_EQ(KovCACHE_StoreAppendCommit(server_, cache_, "defg", 4), 2);
    cachetest::WriteBudget() = -1;
    EXPECT_EQ(Read("1FAA1"), "0123456789abc");
    EXPECT_EQ(TakeMessages(), std::vector<int>{119});

    // Migrated (no longer writable, migration date kept): not appended to.
    ASSERT_EQ(::chmod((Fs(1) + "/900/AAA/DOC/1FAA1").c_str(), 0400), 0);
    EXPECT_EQ(OpenAppend(server_, cache_).rc, 4);

    // Without a migration link the dates and nodes are 0.
    ASSERT_EQ(Store("1FAA2", "xy", 901, 0, 0, 0, 1), 0);
    o = OpenAppend(server_, cache_);
    ASSERT_EQ(o.rc, 0);
    EXPECT_STREQ(o.handle.doc_name, "1FAA2");
    EXPECT_EQ(o.date_dir, 901);
    EXPECT_EQ(o.migration_date, 0);
    EXPECT_EQ(o.primary, 0);
    EXPECT_EQ(o.size, 2u);
    ASSERT_EQ(KovCACHE_StoreAppendCommit(server_, cache_, nullptr, 0), 0);
    EXPECT_EQ(ModeOf(Fs(1) + "/901/AAA/DOC/1FAA2"), 0400);
}

// A document written in pieces as it arrives: the pieces stay when the
// append commits; an undo, or a piece whose write fails, cuts every piece
// of the document off again, so the object is as it was.
TEST_F(CacheTest, PiecesOfAnAppendStayOnlyWhenItCommits) {
    Start();
    ASSERT_EQ(Store("1FAA1", "0123", 900, 905, 1, 2, 1), 0);
    struct Case {
        const char* name;
        int fail_after;  // bytes the writes may take, -1: all
        bool commit;     // else undone
        int rc;          // of the last step
        const char* object;
    } cases[] = {
        {"committed", -1, true, 0, "0123abcdef"},
        {"undone", -1, false, 0, "0123abcdef"},
        {"third piece fails", 5, true, 2, "0123abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(OpenAppend(server_, cache_).rc, 0);
        cachetest::WriteBudget() = c.fail_after;
        int rc = 0;
        for (const char* piece : {"ab", "cd", "ef"}) {
            rc = KovCACHE_StoreAppendWrite(server_, cache_, piece, 2);
            if (rc != 0) break;
        }
        cachetest::WriteBudget() = -1;
        if (rc == 0)
            rc = c.commit ? KovCACHE_StoreAppendCommit(server_, cache_, nullptr, 0)
                          : KovCACHE_StoreAppendUndo(server_, cache_);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(Read("1FAA1"), c.object);
        TakeMessages();
    }
}

// The marker, or the migration link it names, may lose its target to
// another process at any moment: the append is then refused.
TEST_F(CacheTest, AppendToARemovedObjectIsRefused) {
    struct Case {
        const char* what;
        long long migration;
        std::string removed;  // below the primary root
    } cases[] = {
        {"data file", 0, "/900/AAA/DOC/1FAA1"},
        {"data file behind a migration link", 905, "/900/AAA/DOC/1FAA1"},
        {"migration link", 905, "/migr/905/AAA1FAA1.1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(1);
        Start();
        ASSERT_EQ(Store("1FAA1", "x", 900, c.migration, 1, 2, 1), 0);
        ASSERT_EQ(::unlink((Fs(1) + c.removed).c_str()), 0);
        EXPECT_EQ(OpenAppend(server_, cache_).rc, 4);
        EXPECT_EQ(cache_->append_fd, -1);
    }
}

// A marker whose data file name is taken by a link (made by nobody the
// cache knows) is not followed: the append is refused, the link's target
// unchanged.
TEST_F(CacheTest, AppendThroughALinkAtADataFilesPlaceIsRefused) {
    Start();
    ASSERT_EQ(Store("1FAA1", "x", 900, 0, 0, 0, 1), 0);
    const std::string data = Fs(1) + "/900/AAA/DOC/1FAA1";
    const std::string other = Fs(1) + "/900/AAA/DOC/1FAA9";
    ASSERT_EQ(::rename(data.c_str(), other.c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), data.c_str()), 0);
    TakeMessages();
    EXPECT_EQ(OpenAppend(server_, cache_).rc, 4);
    EXPECT_EQ(cache_->append_fd, -1);
    EXPECT_EQ(TakeMessages(), std::vector<int>{107});
    std::ifstream in(other);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

// One appending writer: each record is appended through its own working
// object and then read back through the handle's offset and length.
// Returns the number of records that did not read back as written.
int AppendRecords(KovServer* server, const KovCacheRoot* root, int writer, int records) {
    KovCache* cache = nullptr;
    if (KovCACHE_Init(server, root, &cache) != 0) return records;
    int bad = 0;
    for (int i = 0; i < records; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "<w%02d r%04d>", writer, i);
        const std::string record =
            head + std::string(static_cast<std::size_t>(i % 37), 'a' + writer);
        Opened o = OpenAppend(server, cache);
        if (o.rc != 0 ||
            KovCACHE_StoreAppendCommit(server, cache, record.data(), record.size()) != 0) {
            ++bad;
            continue;
        }
        char* buffer = nullptr;
        std::uint32_t length = static_cast<std::uint32_t>(record.size());
        int complete = 0;
        if (KovCACHE_Retrieve(server, cache, "AAA", o.handle.doc_name, nullptr, &buffer, 0,
                              static_cast<std::int64_t>(o.size), &length, &complete) != 0 ||
            std::string(buffer, length) != record) {
            ++bad;
        }
        std::free(buffer);
    }
    KovCACHE_Term(server, cache);
    return bad;
}

// Threads of one process and separate processes append to one object at
// once: the lock keeps every record where its handle says it is.
TEST_F(CacheTest, ConcurrentAppendsKeepTheirOwnPlaces) {
    constexpr int kThreads = 8;
    constexpr int kProcesses = 4;
    constexpr int kRecords = 1000;
    Start();
    ASSERT_EQ(Store("1FAA1", "", 900, 905, 1, 2, 1), 0);

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(AppendRecords(server_, root_, kThreads + p, kRecords) == 0 ? 0 : 1);
        children.push_back(pid);
    }
    std::vector<int> bad(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { bad[t] = AppendRecords(server_, root_, t, kRecords); });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
    }
    std::size_t total = 0;
    for (int i = 0; i < kRecords; ++i) total += 11 + static_cast<std::size_t>(i % 37);
    EXPECT_EQ(Read("1FAA1").size(), total * (kThreads + kProcesses));
}

// Appends one record to the group's append object through the fixture's
// working object: the commit's result, or the append's refusal.
int AppendOne(KovServer* server, KovCache* cache, const std::string& record,
              Opened* opened = nullptr) {
    Opened o = OpenAppend(server, cache);
    if (opened != nullptr) *opened = o;
    if (o.rc != 0) return o.rc;
    return KovCACHE_StoreAppendCommit(server, cache, record.data(), record.size());
}

// A store that writes the append object anew (its content as read, with
// the same names) while another process has it open for an append: the
// store waits for the append, and the document appended meanwhile is in
// the new copy where the append put it.
TEST_F(CacheTest, AStoreOverTheAppendObjectKeepsTheAppendUnderWay) {
    Start();
    ASSERT_EQ(Store("1FAA1", "0123456789", 900, 905, 1, 2, 1), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string before = Read("1FAA1");
        // The store begins once the append is open (the child is made
        // before, so that it holds no copy of the append's locked file).
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1) _exit(99);
            _exit(Store("1FAA1", before, 900, 905, 1, 2, 1));
        }
        ::close(go[0]);
        const Opened o = OpenAppend(server_, cache_);
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        ::close(go[1]);
        ASSERT_EQ(o.rc, 0);
        ASSERT_EQ(o.size, before.size());
        const std::string doc = "document " + std::to_string(round);
        ASSERT_EQ(KovCACHE_StoreAppendCommit(server_, cache_, doc.data(), doc.size()), 0);
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(Read("1FAA1"), before + doc);
    }
    // A store of other content replaces the object as given.
    ASSERT_EQ(Store("1FAA1", "other", 900, 905, 1, 2, 1), 0);
    EXPECT_EQ(Read("1FAA1"), "other");
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

// One process appends records while another keeps storing the object anew
// from what it reads: every append that succeeded is in the object at the
// place its answer gave.
TEST_F(CacheTest, AppendsRacingStoresOfTheirObjectAreNeverLost) {
    constexpr int kRecords = 300;
    constexpr int kStores = 100;
    Start();
    ASSERT_EQ(Store("1FAA1", "head", 900, 905, 1, 2, 1), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int failed = 0;
        for (int i = 0; i < kStores; ++i) {
            int rc = 0;
            const std::string now = Read("1FAA1", &rc);
            if (rc != 0 || Store("1FAA1", now, 900, 905, 1, 2, 1) != 0) ++failed;
        }
        _exit(failed == 0 ? 0 : 1);
    }
    std::vector<std::pair<std::uint64_t, std::string>> appended;
    for (int i = 0; i < kRecords; ++i) {
        const std::string record = "<" + std::to_string(i) + ">";
        Opened o;
        if (AppendOne(server_, cache_, record, &o) == 0) appended.emplace_back(o.size, record);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(appended.empty());
    const std::string object = Read("1FAA1");
    int lost = 0;
    for (const auto& [at, record] : appended)
        if (object.compare(at, record.size(), record) != 0) ++lost;
    EXPECT_EQ(lost, 0) << appended.size() << " appended";
}

int OpenFiles() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator{}));
}

// The file a thread appended to last stays open for its next append, and
// that append sees every change that the full way sees: the marker moved
// to another object, the file removed, replaced by a new copy, or its name
// taken by a link. Appends after the first open nothing more.
TEST_F(CacheTest, AKeptAppendObjectSeesEveryChangeOfTheTree) {
    struct Case {
        const char* what;
        std::function<void()> change;
        int rc;                     // of the append after the change
        std::vector<int> messages;  // posted by it
        const char* object;         // appended to, when it is
    } cases[] = {
        {"nothing", [] {}, 0, {}, "1FAA1"},
        {"marker moved to a new object",
         [this] { ASSERT_EQ(Store("1FAA2", "new", 900, 0, 0, 0, 1), 0); }, 0, {},
         "1FAA2"},
        {"data file removed",
         [this] { ASSERT_EQ(::unlink((Fs(1) + "/900/AAA/DOC/1FAA1").c_str()), 0); },
         4, {}, nullptr},
        {"data file replaced by a new copy",
         [this] {
             const std::string data = Fs(1) + "/900/AAA/DOC/1FAA1";
             const std::string copy = data + ".new";
             std::ofstream(copy) << "fresh";
             ASSERT_EQ(::chmod(copy.c_str(), 0600), 0);
             ASSERT_EQ(::rename(copy.c_str(), data.c_str()), 0);
         },
         0, {}, "1FAA1"},
        {"data file's name taken by a link",
         [this] {
             const std::string data = Fs(1) + "/900/AAA/DOC/1FAA1";
             const std::string other = Fs(1) + "/900/AAA/DOC/1FAA9";
             ASSERT_EQ(::rename(data.c_str(), other.c_str()), 0);
             ASSERT_EQ(::symlink(other.c_str(), data.c_str()), 0);
         },
         4, {107}, nullptr},
        {"marker's directory made anew",
         [this] {
             // Everything it held moves over; the old one goes.
             const std::string dir = Fs(1) + "/retr/AAA";
             const std::string old = dir + ".old";
             ASSERT_EQ(::rename(dir.c_str(), old.c_str()), 0);
             std::filesystem::create_directory(dir);
             for (const char* entry : {"/DOC", "/APPEND"})
                 ASSERT_EQ(::rename((old + entry).c_str(), (dir + entry).c_str()), 0);
             ASSERT_EQ(::rmdir(old.c_str()), 0);
         },
         0, {}, "1FAA1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(1);
        Start();
        ASSERT_EQ(Store("1FAA1", "0123", 900, 0, 0, 0, 1), 0);
        ASSERT_EQ(AppendOne(server_, cache_, "ab"), 0);
        const int files = OpenFiles();
        ASSERT_EQ(AppendOne(server_, cache_, "cd"), 0);
        EXPECT_EQ(OpenFiles(), files);  // the kept file served
        c.change();
        TakeMessages();
        Opened o;
        EXPECT_EQ(AppendOne(server_, cache_, "ef", &o), c.rc);
        EXPECT_EQ(TakeMessages(), c.messages);
        EXPECT_EQ(cache_->append_fd, -1);
        if (c.object != nullptr) {
            EXPECT_STREQ(o.handle.doc_name, c.object);
            const std::string now = Read(c.object);
            EXPECT_EQ(o.size, now.size() - 2);
            EXPECT_EQ(now.substr(now.size() - 2), "ef");
        }
        // The next append goes on from wherever this one left things.
        if (c.rc == 0) {
            ASSERT_EQ(AppendOne(server_, cache_, "gh", &o), 0);
            EXPECT_EQ(Read(o.handle.doc_name).substr(o.size), "gh");
        }
        Stop();
    }
}

// Whether this process holds `path` open.
bool HoldsOpen(const std::string& path) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        if (std::filesystem::read_symlink(entry.path(), ec) == path) return true;
    }
    return false;
}

// An object without migration is read-only, also to the instance owner: the
// first append opens it up and sets its mode back, and keeps the file, so
// the owner's later appends find it open and leave the mode alone. Runs in
// a child as an unprivileged owner, since root is never kept out.
TEST_F(CacheTest, AnOwnerOpensUpAnObjectWithoutMigrationOnceForItsAppends) {
    Start();
    ASSERT_EQ(Store("1FAA1", "0123", 900, 0, 0, 0, 1), 0);
    const std::string data = Fs(1) + "/900/AAA/DOC/1FAA1";
    ASSERT_EQ(ModeOf(data), 0400);
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (::geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no user nobody";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (nobody != nullptr) {
            const uid_t uid = nobody->pw_uid;
            const gid_t gid = nobody->pw_gid;
            std::error_code ec;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec))
                if (::lchown(entry.path().c_str(), uid, gid) != 0) _exit(10);
            if (::chown(dir_.c_str(), uid, gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                _exit(11);
        }
        for (const char* record : {"ab", "cd", "ef"}) {
            if (AppendOne(server_, cache_, record) != 0) _exit(1);
            if (ModeOf(data) != 0400) _exit(2);
            if (!HoldsOpen(data)) _exit(3);
        }
        _exit(Read("1FAA1") == "0123abcdef" ? 0 : 4);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Children forked by a thread that holds a kept append object get none of
// it: each opens the object for itself, so the lock keeps parent and
// children apart while all of them append at once.
TEST_F(CacheTest, ForkedChildrenDoNotShareTheKeptAppendObject) {
    constexpr int kProcesses = 3;
    constexpr int kRecords = 300;
    Start();
    ASSERT_EQ(Store("1FAA1", "", 900, 0, 0, 0, 1), 0);
    ASSERT_EQ(AppendRecords(server_, root_, 0, 1), 0);  // keeps the file
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(AppendRecords(server_, root_, 1 + p, kRecords) == 0 ? 0 : 1);
        children.push_back(pid);
    }
    EXPECT_EQ(AppendRecords(server_, root_, 0, kRecords), 0);
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
    }
    std::size_t total = 11;  // the first record
    for (int i = 0; i < kRecords; ++i) total += 11 + static_cast<std::size_t>(i % 37);
    EXPECT_EQ(Read("1FAA1").size(), 11 + (total - 11) * (kProcesses + 1));
}

TEST_F(CacheTest, DeleteByNameAndPrefix) {
    Start();
    ASSERT_EQ(Store("1FAA1", "a", 900, 905, 1, 2), 0);
    ASSERT_EQ(Store("1FAA2", "b", 901, 906, 1, 2, 1), 0);
    ASSERT_EQ(Store("1FAB1", "c", 900, 905, 1, 2), 0);
    std::int32_t count = -1;
    ASSERT_EQ(KovCACHE_Delete(server_, cache_, "AAA", "1FAA*", &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Tree(Fs(1)),
              (std::set<std::string>{"900", "900/AAA", "900/AAA/DOC", "900/AAA/DOC/1FAB1", "migr",
                                     "migr/905", "migr/905/AAA1FAB1.1.2", "retr", "retr/AAA",
                                     "retr/AAA/DOC", "retr/AAA/DOC/1FAB1"}));

    ASSERT_EQ(KovCACHE_Delete(server_, cache_, "AAA", "1FAB1", &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Tree(Fs(1)), std::set<std::string>{});
    ASSERT_EQ(KovCACHE_Delete(server_, cache_, "AAA", "1FAB1", &count), 0);  // nothing there
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

TEST_F(CacheTest, DeleteEverythingOfAGroup) {
    Configure(2);
    Start();
    Sizes(1, 100, 1000);
    Sizes(2, 50, 1000);
    ASSERT_EQ(Store("1FAA1", "a", 900, 905, 1, 2), 0);
    Sizes(1, 10, 1000);  // the next goes to the second file system
    ASSERT_EQ(Store("1FAA2", "b", 900, 905, 1, 2, 1), 0);
    ASSERT_EQ(Store("12", "r", 0), 0);
    ASSERT_TRUE(Exists(Fs(2) + "/900/AAA/DOC/1FAA2"));
    // Another group whose name and object run together as this group's
    // would: its migration link stays.
    Sizes(1, 100, 1000);
    ASSERT_EQ(Store("FAA1", "o", 900, 905, 1, 2, 0, "AAA1"), 0);

    std::int32_t count = -1;
    ASSERT_EQ(KovCACHE_Delete(server_, cache_, "AAA", "*", &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Tree(Fs(2)), std::set<std::string>{});
    EXPECT_EQ(Tree(Fs(1)),
              (std::set<std::string>{"900", "900/AAA1", "900/AAA1/DOC", "900/AAA1/DOC/FAA1", "migr",
                                     "migr/905", "migr/905/AAA1FAA1.1.2", "retr", "retr/AAA1",
                                     "retr/AAA1/DOC", "retr/AAA1/DOC/FAA1"}));
    EXPECT_EQ(Read("FAA1", nullptr, "AAA1"), "o");

    ASSERT_EQ(KovCACHE_Delete(server_, cache_, "AAA1", "*", &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Tree(Fs(1)), std::set<std::string>{});
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

}  // namespace
}  // namespace zelsmcac_append_test
