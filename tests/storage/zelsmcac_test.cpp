// The disk cache's tree, start-up, free space, store, retrieve and query,
// the checks on names that become path parts, and stores whose writes fail.

#include "storage/zelsmcac.h"

#include <gtest/gtest.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/storage/cachetest.h"

namespace zelsmcac_test {

namespace {

using cachetest::CacheTest;
using cachetest::Exists;
using cachetest::LinkOf;
using cachetest::ModeOf;
using cachetest::ReadCalls;
using cachetest::ReadCap;
using cachetest::TakeMessages;
using cachetest::Tree;

TEST_F(CacheTest, StartupNeedsFileSystemsThatCanBeExamined) {
    KovCacheRoot* root = nullptr;
    std::free(server_->conn.cfg);
    server_->conn.cfg = strdup("[CACHE]\n");
    EXPECT_EQ(KovCACHE_Startup(server_, &root), 5);
    EXPECT_EQ(root, nullptr);

    Configure(2, /*make_dirs=*/false);
    EXPECT_EQ(KovCACHE_Startup(server_, &root), 2);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(TakeMessages(), (std::vector<int>{123, 123}));

    Configure(2);
    ASSERT_EQ(KovCACHE_Startup(server_, &root), 0);
    ASSERT_EQ(root->roots.size(), 2u);
    EXPECT_EQ(root->roots[0], Fs(1));
    EXPECT_EQ(ModeOf(Fs(2)), 0700);  // the instance directory is made
    KovCACHE_Shutdown(server_, root);
}

TEST_F(CacheTest, StoreLaysOutDataFileAndLinks) {
    Start();
    const std::string doc_file = Fs(1) + "/900/AAA/DOC/1FAA1";
    ASSERT_EQ(Store("1FAA1", "data"), 0);
    EXPECT_EQ(ModeOf(doc_file), 0400);
    EXPECT_EQ(LinkOf(Fs(1) + "/retr/AAA/DOC/1FAA1"), doc_file);
    EXPECT_FALSE(Exists(Fs(1) + "/migr"));
    EXPECT_EQ(ModeOf(Fs(1) + "/900"), 0700);

    // Waiting for migration: writable by the owner, with a migration link.
    ASSERT_EQ(Store("1FAA2", "data", 900, 905, 1, 2), 0);
    EXPECT_EQ(ModeOf(Fs(1) + "/900/AAA/DOC/1FAA2"), 0600);
    EXPECT_EQ(LinkOf(Fs(1) + "/migr/905/AAA1FAA2.1.2"), Fs(1) + "/900/AAA/DOC/1FAA2");

    // A resource lies under "RES"; a large object's "$" is not part of the
    // name.
    ASSERT_EQ(Store("12", "res", 0), 0);
    EXPECT_EQ(LinkOf(Fs(1) + "/retr/AAA/RES/12"), Fs(1) + "/0/AAA/RES/12");
    ASSERT_EQ(Store("2FAA1$", "big"), 0);
    EXPECT_EQ(Read("2FAA1"), "big");
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

// The mode of an object says whether it still waits for migration, and the
// process's mask is shared with the other requests' threads, any of which
// may have left it changed (a request's exit puts back its caller's mask):
// objects, appended ones and directories keep their modes whatever the
// mask is while they are made.
TEST_F(CacheTest, ObjectsGetTheirModesWhateverTheProcessMask) {
    Start();
    int n = 0;
    for (const mode_t mask : {mode_t{0}, mode_t{0277}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        const std::string day = std::to_string(910 + n);
        const std::string kept = "1FAA" + std::to_string(++n);
        const std::string waiting = "2FAA" + std::to_string(n);
        const mode_t before = umask(mask);
        const int stored = Store(kept, "data", 910 + n - 1);
        const int pending = Store(waiting, "data", 910 + n - 1, 905, 1, 2);
        umask(before);
        ASSERT_EQ(stored, 0);
        ASSERT_EQ(pending, 0);
        EXPECT_EQ(ModeOf(Fs(1) + "/" + day + "/AAA/DOC/" + kept), 0400);
        EXPECT_EQ(ModeOf(Fs(1) + "/" + day + "/AAA/DOC/" + waiting), 0600);
        for (const std::string& dir : {day, day + "/AAA", day + "/AAA/DOC", std::string("migr")})
            EXPECT_EQ(ModeOf(Fs(1) + "/" + dir), 0700) << dir;
    }
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

// A store takes the first file system, most free units first, that has
// more units than the object needs (a unit is 4,096 bytes; up to 4,096
// bytes and any rest below a unit count as none extra).
TEST_F(CacheTest, StoreNeedsMoreFreeUnitsThanTheObject) {
    struct Case {
        std::size_t length;
        std::uint64_t free_blocks;
        std::uint32_t block_size;
        int rc;
    } cases[] = {
        {4096, 1, 4096, 2},
        {4096, 2, 4096, 0},
        {4097, 1, 4096, 2},
        {4097, 2, 4096, 0},
        {8192, 2, 4096, 2},
        {8192, 3, 4096, 0},
        // Blocks smaller than a unit still add up to units.
        {100, 16, 512, 0},
        {100, 15, 512, 2},
        // 32 TiB free does not wrap to nothing.
        {100, 1ull << 33, 4096, 0},
    };
    Start();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.length << " bytes, " << c.free_blocks << " blocks of " << c.block_size);
        Sizes(1, c.free_blocks, 1ull << 40, c.block_size);
        EXPECT_EQ(Store("1FAA" + std::to_string(++n), std::string(c.length, 'x')), c.rc);
        EXPECT_EQ(TakeMessages(), c.rc == 0 ? std::vector<int>{} : std::vector<int>{25});
    }
}

// With other file systems to go to, the primary is not chosen below 5 %
// free blocks, however many units it has.
TEST_F(CacheTest, PrimaryKeepsItsShareFree) {
    Configure(2);
    Start();
    Sizes(1, 4'000'000, 100'000'000);  // 4 %
    Sizes(2, 1000, 10'000);
    ASSERT_EQ(Store("1FAA1", "a"), 0);
    EXPECT_EQ(LinkOf(Fs(1) + "/retr/AAA/DOC/1FAA1"), Fs(2) + "/900/AAA/DOC/1FAA1");

    Sizes(1, 6'000'000, 100'000'000);  // 6 %
    ASSERT_EQ(Store("1FAA2", "b"), 0);
    EXPECT_EQ(LinkOf(Fs(1) + "/retr/AAA/DOC/1FAA2"), Fs(1) + "/900/AAA/DOC/1FAA2");

    // A second file system that cannot be examined is only skipped; a
    // primary that cannot makes the store fail.
    cachetest::FakeSizes()[Fs(2)].fails = true;
    EXPECT_EQ(Store("1FAA3", "c"), 0);
    EXPECT_EQ(TakeMessages(), std::vector<int>{123});
    cachetest::FakeSizes()[Fs(1)].fails = true;
    EXPECT_EQ(Store("1FAA4", "d"), 2);
    EXPECT_FALSE(Exists(Fs(1) + "/retr/AAA/DOC/1FAA4"));
}

TEST_F(CacheTest, RetrieveReadsTheAskedRange) {
    struct Case {
        std::int64_t offset;
        std::uint32_t length;
        bool own_buffer;  // read into the caller's buffer
        int rc;
        std::uint32_t read;
        int complete;
    } cases[] = {
        {10, 0, false, 0, 90, 1}, {0, 100, true, 0, 100, 1},  {40, 20, true, 0, 20, 1},
        {100, 0, false, 0, 0, 1}, {95, 10, true, 2, 10, 0},   {200, 0, false, 2, 0, 0},
        {-1, 10, true, 2, 10, 0}, {0, 101, false, 2, 101, 0},
    };
    Start();
    std::string data;
    for (int i = 0; i < 100; ++i) data += static_cast<char>('A' + i % 26);
    ASSERT_EQ(Store("1FAA1", data), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
        char mine[128];
        char* buffer = c.own_buffer ? mine : nullptr;
        std::uint32_t length = c.length;
        int complete = -1;
        ASSERT_EQ(KovCACHE_Retrieve(server_, cache_, "AAA", "1FAA1", nullptr, &buffer, 0, c.offset,
                                    &length, &complete),
                  c.rc);
        EXPECT_EQ(length, c.read);
        if (c.rc != 0) {
            EXPECT_EQ(complete, 0);
            EXPECT_EQ(TakeMessages(), std::vector<int>{117});
            continue;
        }
        EXPECT_EQ(complete, c.complete);
        EXPECT_EQ(buffer == mine, c.own_buffer);
        EXPECT_EQ(std::string(buffer, length), data.substr(c.offset, c.read));
        if (buffer != mine) std::free(buffer);
    }
    int rc = 0;
    Read("1FAA9", &rc);
    EXPECT_EQ(rc, 4);
}

// Pieces of one object asked one after another through one working object
// come from the file opened for the first, even when a store replaces the
// object in between; ending the working object closes it.
TEST_F(CacheTest, PiecesOfOneObjectComeFromTheCopyOpenedFirst) {
    const auto open_files = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    Start();
    const std::string first(100, 'a');
    ASSERT_EQ(Store("1FAA1", first), 0);
    const auto files = open_files();
    const auto piece = [&](std::int64_t offset, std::uint32_t length) {
        char mine[128];
        char* buffer = mine;
        int complete = 0;
        EXPECT_EQ(KovCACHE_Retrieve(server_, cache_, "AAA", "1FAA1", nullptr, &buffer, 0, offset,
                                    &length, &complete),
                  0);
        EXPECT_EQ(complete, 1);
        return std::string(buffer, length);
    };
    EXPECT_EQ(piece(0, 40), first.substr(0, 40));
    ASSERT_EQ(Store("1FAA1", std::string(100, 'b')), 0);
    EXPECT_EQ(piece(40, 40), first.substr(40, 40));
    EXPECT_EQ(piece(80, 20), first.substr(80, 20));
    ASSERT_EQ(KovCACHE_Term(server_, cache_), 0);
    cache_ = nullptr;
    EXPECT_EQ(open_files(), files);
    ASSERT_EQ(KovCACHE_Init(server_, root_, &cache_), 0);
    EXPECT_EQ(piece(0, 10), std::string(10, 'b'));
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

// A range read into several pieces fills them in order with one read; a
// range past the end is refused (whatever the read gave), bad pieces are
// refused before anything is read, and a short read leaves the last
// pieces short.
TEST_F(CacheTest, PiecesOfARangeAreFilledByOneRead) {
    struct Case {
        const char* object;
        std::int64_t offset;
        std::vector<std::size_t> sizes;  // a size of 0 stands for a piece without a buffer
        long long cap;                   // bytes one read gives, -1 any
        int rc;
        std::uint64_t read;
        int complete;
        int reads;
        std::vector<int> messages;
    } cases[] = {
        {"1FAA1", 0, {3, 4, 3}, -1, 0, 10, 1, 1, {}},
        {"1FAA1", 2, {5}, -1, 0, 5, 1, 1, {}},
        {"1FAA1", 4, {4, 4}, -1, 2, 0, 0, 1, {117}},
        {"1FAA1", -1, {2}, -1, 2, 0, 0, 0, {117}},
        {"1FAA1", 0, {4, 4, 2}, 6, 0, 6, 0, 1, {}},
        {"1FAA1", 0, {3, 0}, -1, 2, 0, 0, 0, {}},
        {"1FAA1", 0, std::vector<std::size_t>(kKovCacheMaxPieces + 1, 1), -1, 2, 0, 0, 0, {}},
        {"1FAA2", 0, {3}, -1, 4, 0, 0, 0, {}},
    };
    Start();
    const std::string data = "0123456789";
    ASSERT_EQ(Store("1FAA1", data), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.object << " at " << c.offset << " in "
                                        << c.sizes.size() << " pieces, cap " << c.cap);
        std::vector<std::string> blocks;
        std::vector<struct iovec> pieces;
        for (std::size_t size : c.sizes) blocks.emplace_back(std::max<std::size_t>(size, 1), '.');
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            pieces.push_back({c.sizes[i] != 0 ? blocks[i].data() : nullptr, c.sizes[i]});
        ReadCalls() = 0;
        ReadCap() = c.cap;
        std::uint64_t length = 99;
        int complete = -1;
        EXPECT_EQ(KovCACHE_RetrievePieces(server_, cache_, "AAA", c.object, c.offset, pieces.data(),
                                          static_cast<int>(pieces.size()), &length, &complete),
                  c.rc);
        EXPECT_EQ(ReadCalls(), c.reads);
        EXPECT_EQ(TakeMessages(), c.messages);
        if (c.rc != 0) continue;
        EXPECT_EQ(length, c.read);
        EXPECT_EQ(complete, c.complete);
        std::string filled;
        for (std::size_t i = 0; i < blocks.size(); ++i) filled += blocks[i].substr(0, c.sizes[i]);
        std::string expected = data.substr(static_cast<std::size_t>(c.offset), c.read);
        expected.resize(filled.size(), '.');
        EXPECT_EQ(filled, expected);
    }
}

TEST_F(CacheTest, QueryTellsPresenceAndPendingMigration) {
    Start();
    ASSERT_EQ(Store("1FAA1", "x", 900, 905, 1, 2), 0);
    ASSERT_EQ(Store("1FAA2", "x"), 0);
    int pending = -1;
    EXPECT_EQ(KovCACHE_Query(server_, cache_, "AAA", "1FAA1", nullptr, 0, 0, &pending), 0);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(KovCACHE_Query(server_, cache_, "AAA", "1FAA2", nullptr, 0, 0, &pending), 0);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(KovCACHE_Query(server_, cache_, "AAA", "1FAA3", nullptr, 0, 0, &pending), 4);
    EXPECT_EQ(KovCACHE_Query(server_, cache_, "", "1FAA1", nullptr, 0, 0, &pending), 2);
}

// Group and object names become parts of paths: anything but letters and
// digits of the right length is refused before a path is built.
TEST_F(CacheTest, UnsafeNamesAreRefused) {
    struct Case {
        const char* group;
        const char* object;
    } cases[] = {
        {"AAA", "../x"},      {"AAA", "a/b"},   {"AAA", ""},        {"AAA", "123456789012"},
        {"AB/C", "1FAA1"},    {"..", "1FAA1"},  {"../..", "1FAA1"}, {"", "1FAA1"},
        {"AAAAAAAAA", "1FA"}, {"AAA", "$"},     {"AAA", "1FAA1$$"}, {"AAA", "."},
        {nullptr, "1FAA1"},   {"AAA", nullptr}, {"A A", "1FAA1"},   {"AAA", "1FA\n"},
    };
    Start();
    ASSERT_EQ(Store("1FAA1", "keep"), 0);
    const auto before = Tree(dir_);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.group ? c.group : "(null)") << " " << (c.object ? c.object : "(null)"));
        char* buffer = nullptr;
        std::uint32_t length = 0;
        int complete = 0;
        std::int32_t count = -1;
        EXPECT_EQ(KovCACHE_Store(server_, cache_, c.group, c.object, "x", 1, 900, 905, 1, 2, 1), 2);
        EXPECT_EQ(KovCACHE_Retrieve(server_, cache_, c.group, c.object, nullptr, &buffer, 0, 0,
                                    &length, &complete),
                  2);
        EXPECT_EQ(KovCACHE_Query(server_, cache_, c.group, c.object, nullptr, 0, 0, nullptr), 2);
        EXPECT_EQ(KovCACHE_Delete(server_, cache_, c.group, c.object, &count), 2);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(TakeMessages(), (std::vector<int>{107, 107, 107, 107}));
    }
    for (const char* pattern : {"../*", "a/*", "**", "123456789012*"}) {
        std::int32_t count = -1;
        EXPECT_EQ(KovCACHE_Delete(server_, cache_, "AAA", pattern, &count), 2) << pattern;
        EXPECT_EQ(TakeMessages(), std::vector<int>{107});
    }
    EXPECT_EQ(Tree(dir_), before);
    EXPECT_EQ(Read("1FAA1"), "keep");
}

TEST_F(CacheTest, NameChecksAndParsing) {
    EXPECT_TRUE(KovCACHEPri_ValidObject("12345678901"));
    EXPECT_TRUE(KovCACHEPri_ValidObject("12345678901$"));
    EXPECT_TRUE(KovCACHEPri_ValidPattern("*"));
    EXPECT_TRUE(KovCACHEPri_ValidPattern("1FAA*"));
    EXPECT_FALSE(KovCACHEPri_ValidPattern("1F*A"));
    EXPECT_TRUE(KovCACHEPri_IsResource("7"));
    EXPECT_TRUE(KovCACHEPri_IsResource("1234"));
    EXPECT_FALSE(KovCACHEPri_IsResource("1FAA1"));
    std::string relative;
    EXPECT_EQ(KovCACHEPri_AssembleName(server_, "AAA", "12", &relative), 0);
    EXPECT_EQ(relative, "/AAA/RES/12");

    struct Case {
        const char* path;
        int migration_link;
        int rc;
        KovCacheName name;
    } cases[] = {
        {"/c1/inst1/900/AAA/DOC/1FAA1", 0, 0, {"AAA", "1FAA1", 900, 0, 0}},
        {"/c1/inst1/0/AAA/RES/12", 0, 0, {"AAA", "12", 0, 0, 0}},
        {"/c1/inst1/migr/905/AAA1FAA1.1.2", 1, 0, {"", "", 905, 1, 2}},
        {"/c1/inst1/migr/905/AAA1FAA1.-3.0", 1, 0, {"", "", 905, -3, 0}},
        {"/c1/inst1/9x0/AAA/DOC/1FAA1", 0, 1, {}},
        {"/c1/inst1/900/AAA/XYZ/1FAA1", 0, 1, {}},
        {"900/AAA/DOC/1FAA1", 0, 1, {}},
        {"/c1/inst1/migr/905/AAA1FAA1.1", 1, 1, {}},
        {"/c1/inst1/migr/905/AAA1FAA1.1.x", 1, 1, {}},
        {"/c1/inst1/migr/905/AAA1FAA1.1.99999", 1, 1, {}},
        {"/c1/inst1/migr/9o5/AAA1FAA1.1.2", 1, 1, {}},
        {"AAA1FAA1.1.2", 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        KovCacheName name;
        ASSERT_EQ(KovCACHEPri_ParseCacheFileName(c.path, c.migration_link, &name), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(name.group, c.name.group);
        EXPECT_EQ(name.object, c.name.object);
        EXPECT_EQ(name.date, c.name.date);
        EXPECT_EQ(name.primary_node, c.name.primary_node);
        EXPECT_EQ(name.secondary_node, c.name.secondary_node);
    }
}

TEST_F(CacheTest, DirectoriesAreMadeAndRemovedAsEmptied) {
    const std::string base = dir_ + "/t";
    EXPECT_EQ(KovCACHEPri_MakeDirs((base + "/a//./b/file").c_str(), EACCES), 1);
    EXPECT_FALSE(Exists(base));
    EXPECT_EQ(KovCACHEPri_MakeDirs((base + "/a//./b/file").c_str(), ENOENT), 0);
    EXPECT_EQ(ModeOf(base + "/a/b"), 0700);
    ASSERT_EQ(KovCACHEPri_MakeDirs((base + "/a/c/file").c_str(), ENOENT), 0);  // some exist
    KovCACHEPri_RemoveDirs((base + "/a/b/file").c_str(), 3);  // "a" still holds "c"
    EXPECT_FALSE(Exists(base + "/a/b"));
    EXPECT_TRUE(Exists(base + "/a/c"));
    KovCACHEPri_RemoveDirs((base + "/a/c/file").c_str(), 2);
    EXPECT_FALSE(Exists(base + "/a"));
    EXPECT_TRUE(Exists(base));
}

// A write that fails leaves nothing of the new copy, and an earlier copy of
// the object stays as it was, with its links.
TEST_F(CacheTest, FailingWriteLosesNothing) {
    struct Case {
        const char* what;
        long long budget;  // bytes written before the failure
        long long migration;
        int append;
    } cases[] = {
        {"nothing written", 0, 0, 0},
        {"half written", 5000, 905, 0},
        {"half written, append object", 5000, 905, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(1);
        Start();
        const auto empty = Tree(Fs(1));
        const std::string data(10000, 'n');
        cachetest::WriteBudget() = c.budget;
        EXPECT_EQ(Store("1FAA1", data, 900, c.migration, 1, 2, c.append), 2);
        EXPECT_EQ(TakeMessages(), std::vector<int>{119});
        EXPECT_EQ(Tree(Fs(1)), empty);

        cachetest::WriteBudget() = -1;
        ASSERT_EQ(Store("1FAA1", "earlier", 900, c.migration, 1, 2, c.append), 0);
        const auto stored = Tree(Fs(1));
        cachetest::WriteBudget() = c.budget;
        EXPECT_EQ(Store("1FAA1", data, 901, c.migration + 1, 1, 2, c.append), 2);
        EXPECT_EQ(Tree(Fs(1)), stored);
        EXPECT_EQ(Read("1FAA1"), "earlier");
        cachetest::WriteBudget() = -1;
    }
}

// A store whose data comes in pieces takes the object's place only when it
// ends and is kept; one given up, one whose working object ends first and
// one with a failing write leave no trace, and an earlier copy stays as it
// was with its links.
TEST_F(CacheTest, AStoreInPiecesTakesTheObjectsPlaceOnlyWhenKept) {
    struct Case {
        const char* what;
        bool earlier;      // an earlier copy is there
        long long budget;  // bytes the writes may take, -1: all
        int keep;          // -1: the working object ends instead
        int rc;            // of the end
    } cases[] = {
        {"kept", false, -1, 1, 0},
        {"kept, replacing", true, -1, 1, 0},
        {"given up", false, -1, 0, 0},
        {"given up, replacing", true, -1, 0, 0},
        {"never ended", true, -1, -1, 0},
        {"third piece fails", false, 5, 1, 2},
        {"third piece fails, replacing", true, 5, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(1);
        Start();
        if (c.earlier) {
            ASSERT_EQ(Store("1FAA1", "earlier", 900, 905, 1, 2, 1), 0);
        }
        const auto before = Tree(Fs(1));
        ASSERT_EQ(KovCACHE_StoreBegin(server_, cache_, "AAA", "1FAA1", 0, 900, 905, 1, 2, 1), 0);
        // One store at a time.
        EXPECT_EQ(KovCACHE_StoreBegin(server_, cache_, "AAA", "1FAB1", 0, 900, 0, 0, 0, 0), 2);
        cachetest::WriteBudget() = c.budget;
        int written = 0;
        for (const char* piece : {"ab", "cd", "ef"}) {
            if (KovCACHE_StoreWrite(server_, cache_, piece, 2) != 0) break;
            ++written;
        }
        cachetest::WriteBudget() = -1;
        EXPECT_EQ(written, c.budget < 0 ? 3 : 2);
        if (c.keep < 0) {
            Stop();
            Start();
        } else {
            EXPECT_EQ(KovCACHE_StoreEnd(server_, cache_, c.keep), c.rc);
        }
        if (c.keep == 1 && c.rc == 0) {
            EXPECT_EQ(Read("1FAA1"), "abcdef");
            EXPECT_EQ(LinkOf(Fs(1) + "/retr/AAA/APPEND"), Fs(1) + "/migr/905/AAA1FAA1.1.2");
        } else {
            EXPECT_EQ(Tree(Fs(1)), before);
            int rc = 0;
            EXPECT_EQ(Read("1FAA1", &rc), c.earlier ? "earlier" : "");
            EXPECT_EQ(rc, c.earlier ? 0 : 4);
        }
        EXPECT_EQ(TakeMessages(), c.rc == 0 ? std::vector<int>{} : std::vector<int>{119});
    }
}

// A store over an earlier copy replaces it whole: its data file, retrieve
// and migration links and append marker name the new copy alone.
TEST_F(CacheTest, RestoreReplacesTheEarlierCopy) {
    Start();
    ASSERT_EQ(Store("1FAA1", "first", 900, 905, 1, 2, 1), 0);
    ASSERT_EQ(Store("1FAA1", "second", 900, 905, 1, 2, 1), 0);  // same names
    EXPECT_EQ(Read("1FAA1"), "second");
    ASSERT_EQ(Store("1FAA1", "third", 901, 906, 3, 4, 0), 0);  // other names, no append
    EXPECT_EQ(Read("1FAA1"), "third");
    EXPECT_EQ(Tree(Fs(1)),
              (std::set<std::string>{"901", "901/AAA", "901/AAA/DOC", "901/AAA/DOC/1FAA1", "migr",
                                     "migr/906", "migr/906/AAA1FAA1.3.4", "retr", "retr/AAA",
                                     "retr/AAA/DOC", "retr/AAA/DOC/1FAA1"}));
    ASSERT_EQ(Store("1FAA1", "fourth"), 0);  // no migration
    EXPECT_FALSE(Exists(Fs(1) + "/migr"));
    EXPECT_EQ(ModeOf(Fs(1) + "/900/AAA/DOC/1FAA1"), 0400);
    EXPECT_EQ(TakeMessages(), std::vector<int>{});
}

}  // namespace
}  // namespace zelsmcac_test
