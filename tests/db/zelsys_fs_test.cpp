// Database file systems: reading the declaration, choosing and spreading,
// and removing emptied directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/db/dbtest.h"
#include "wire/zelcs_results.h"

namespace zelsys_fs_test {

namespace {

TEST(DbFs, ValueParsing) {
    struct Case {
        KovDBKind kind;
        const char* value;
        const char* path;
        int type;
    } cases[] = {
        {kKovDBOrvex, "/db/fs1, DMS", "/db/fs1", kKovDBFSTypeDms},
        {kKovDBOracle, "/db/fs1, DMS", "/db/fs1", kKovDBFSTypeSms},
        {kKovDBOrvex, "/db/fs1 SMS", "/db/fs1", kKovDBFSTypeSms},
        {kKovDBOrvex, "/db/fs1,DMS", "/db/fs1", kKovDBFSTypeDms},
        {kKovDBOrvex, "/db/dataSMS", "/db/dataSMS", kKovDBFSTypeSms},  // part of the name
        {kKovDBOrvex, "/db/fs2 ,", "/db/fs2", kKovDBFSTypeSms},
        {kKovDBOrvex, "DMS", "DMS", kKovDBFSTypeSms},
        {kKovDBOrvex, "/db", "/db", kKovDBFSTypeSms},
    };
    for (const Case& c : cases) {
        std::string path;
        std::int32_t type = -1;
        KovDBP_FSParseValue(c.kind, c.value, &path, &type);
        EXPECT_EQ(path, c.path) << c.value;
        EXPECT_EQ(type, c.type) << c.value;
    }
}

TEST(DbFs, SpreadOverDmsFileSystems) {
    // Extent 32; 100, 10 and 0 free extents; 1,600 pages are 50 extents.
    KovDBFileSystem fs[3] = {};
    fs[0].free_extents = 100;
    fs[1].free_extents = 10;
    KovDBP_SegFSSpread(fs, 3, 50, 2, 32);
    EXPECT_EQ(fs[0].pages, 40u * 32 + 1);
    EXPECT_EQ(fs[1].pages, 10u * 32 + 1);
    EXPECT_EQ(fs[2].pages, 0u);
    EXPECT_EQ(fs[0].free_extents, 60u);
    EXPECT_EQ(fs[1].free_extents, 0u);

    EXPECT_EQ(KovDBP_ExtentSize(kKovDBOrvex), 32u);
    EXPECT_EQ(KovDBP_ExtentSize(kKovDBOracle), 64u);
    ZelOSStatvfs st{};
    st.block_size = 1024;
    st.free_blocks = 10;
    EXPECT_EQ(KovDBP_SegCalcBlocks(&st), 2u);  // 10,240 bytes: two whole pages
    KovDBFileSystem a{}, b{};
    a.free_extents = 5;
    b.free_extents = 9;
    EXPECT_GT(KovDBP_SegDBFSCompare(&a, &b), 0);  // more free extents first
}

std::string Cfg(const std::string& dbfs) {
    return "[DBFS]\n" + dbfs;
}

TEST(DbFs, DeclarationAtStartup) {
    dbtest::UseBuiltModule();
    std::string dir = zeltest::MakeScratchDir("dbfs");
    std::string a = dir + "/a", b = dir + "/b";
    mkdir(a.c_str(), 0700);
    mkdir(b.c_str(), 0700);

    {
        // One file system, given in hexadecimal.
        dbtest::Record rec(Cfg("DBFS_NUM=0x1\nDBFS1=" + a + ", DMS\n"));
        ASSERT_EQ(KovDB_Startup(rec.server), 0);
        ASSERT_EQ(rec.ctx()->fs_count, 1);
        EXPECT_EQ(std::string(rec.ctx()->fs[0].path), a);
        EXPECT_EQ(rec.ctx()->fs[0].type, kKovDBFSTypeDms);
        EXPECT_EQ(rec.ctx()->fs[0].uid, getuid());
        // Spread a small table space over it; a single SMS request finds none.
        dbtest::WatchMessages();
        EXPECT_EQ(KovDBP_SegFSCalc(rec.server, 0, 100), 0);
        EXPECT_EQ(rec.ctx()->fs[0].pages, 4u * 32 + 1);
        EXPECT_EQ(KovDBP_SegFSCalc(rec.server, 1, 1), kKovCSFailed);
        auto posted = dbtest::Messages();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].number, 15);
    }
    {
        // Two directories of one file system stop the start.
        dbtest::WatchMessages();
        dbtest::Record rec(Cfg("DBFS_NUM=2\nDBFS1=" + a + "\nDBFS2=" + b + " SMS\n"));
        EXPECT_EQ(KovDB_Startup(rec.server), kKovCSFailed);
        EXPECT_EQ(rec.ctx(), nullptr);
        auto posted = dbtest::Messages();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].number, 172);
        EXPECT_EQ(posted[0].values[0], b);
        EXPECT_EQ(posted[0].values[1], a);
    }
    {
        // A directory that does not exist.
        dbtest::WatchMessages();
        dbtest::Record rec(Cfg("DBFS_NUM=1\nDBFS1=" + dir + "/missing\n"));
        EXPECT_EQ(KovDB_Startup(rec.server), kKovCSFailed);
        auto posted = dbtest::Messages();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].number, 216);
    }
    {
        // None declared: spreading asks for room that is not there.
        dbtest::WatchMessages();
        dbtest::Record rec;
        ASSERT_EQ(KovDB_Startup(rec.server), 0);
        EXPECT_EQ(KovDBP_SegFSCalc(rec.server, 0, 0), 0);
        EXPECT_EQ(KovDBP_SegFSCalc(rec.server, 0, 65), kKovCSFailed);
        auto posted = dbtest::Messages();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].number, 16);
        EXPECT_EQ(posted[0].values, (std::vector<std::string>{"3", "0", "32"}));
    }
}

TEST(DbFs, RemoveEmptiedDirectories) {
    dbtest::UseBuiltModule();
    std::string fs = zeltest::MakeScratchDir("dbfsrm") + "/fs";
    auto make = [&] {
        std::string p = fs;
        for (const char* part : {"", "/a", "/b", "/c"}) {
            p += part;
            mkdir(p.c_str(), 0700);
        }
    };
    make();
    dbtest::Record rec(Cfg("DBFS_NUM=1\nDBFS1=" + fs + "\n"));
    ASSERT_EQ(KovDB_Startup(rec.server), 0);
    struct stat st;
    // Three levels from a file four levels below the file system.
    EXPECT_EQ(KovDBP_SegRemoveDirs(rec.server, (fs + "/a/b/c/data.dat").c_str(), 3), 0);
    EXPECT_NE(stat((fs + "/a").c_str(), &st), 0);
    EXPECT_EQ(stat(fs.c_str(), &st), 0);
    // Five levels stop at the file system's directory.
    make();
    EXPECT_EQ(KovDBP_SegRemoveDirs(rec.server, (fs + "/a/b/c/data.dat").c_str(), 5), 0);
    EXPECT_NE(stat((fs + "/a").c_str(), &st), 0);
    EXPECT_EQ(stat(fs.c_str(), &st), 0);
    // A directory that is not empty ends the walk with -1.
    make();
    std::string keep = fs + "/a/b/keep";
    mkdir(keep.c_str(), 0700);
    EXPECT_EQ(KovDBP_SegRemoveDirs(rec.server, (fs + "/a/b/c/data.dat").c_str(), 3), -1);
    EXPECT_EQ(stat(keep.c_str(), &st), 0);
}

}  // namespace
}  // namespace zelsys_fs_test
