// Loading the driver module: which modules are accepted, which refused,
// and what start-up reports when none can be had. This program exports a
// KovDBMS_GetFuncs of its own that fills a complete table, so that an
// engine without a module must still be refused even when "loading" the
// running program would find one.
#include "db/zeldbms.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "db/zeldbdef.h"
#include "tests/db/dbtest.h"

namespace zeldbms_test {

namespace {

int FakeVersion() {
    return 8;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int KovDBMS_GetFuncs(KovDBMSFuncs* f) {
    // Every slot set, the version right: a table no check could fault.
    auto** slots = reinterpret_cast<void**>(f);
    for (std::size_t i = 0; i < sizeof *f / sizeof(void*); ++i)
        slots[i] = reinterpret_cast<void*>(&FakeVersion);
    f->KovDBMS_Version = FakeVersion;
    return 0;
}

namespace {

std::string Engine(const char* engine) {
    return std::string("[CFG]\nZEL_DB_ENGINE=") + engine + "\n";
}

TEST(DbmsLoad, VariantsOfTheModule) {
    struct Case {
        const char* variant;
        bool accepted;
    } cases[] = {
        {"good", true},  // GetFuncs fills part, the rest found by name
        {"v7", false},   // another interface version
        {"v9", false},
        {"nogetfuncs", false},     // every entry by name, but no KovDBMS_GetFuncs
        {"getfuncsfails", false},  // KovDBMS_GetFuncs returns non-zero
        {"incomplete", false},     // one entry missing everywhere
    };
    for (const Case& c : cases) {
        setenv("ZEL_USER_EXITS_DIR", (std::string(ZEL_FAKE_DBMS_DIR "/") + c.variant).c_str(), 1);
        KovDBMSFuncs funcs;
        ZelOSLibHandle* lib = KovDBMS_LoadDBMS(0, "ARCHIVE", nullptr, &funcs);
        EXPECT_EQ(lib != nullptr, c.accepted) << c.variant;
        auto** slots = reinterpret_cast<void**>(&funcs);
        for (std::size_t i = 0; i < 38; ++i) {
            EXPECT_EQ(slots[i] != nullptr, c.accepted) << c.variant << " slot " << i;
        }
        if (lib) {
            EXPECT_EQ(funcs.KovDBMS_Version(), 8);
            // Accepted without the entries beyond the table.
            EXPECT_EQ(KovDBMS_OptionalFuncs(lib).ZelSQLRowCount, nullptr);
            // A second load hands back the same, kept module.
            KovDBMSFuncs again;
            EXPECT_EQ(KovDBMS_LoadDBMS(0, "ARCHIVE", nullptr, &again), lib);
            KovDBMS_UnLoadDBMS(lib);  // an accepted module stays loaded
            EXPECT_EQ(again.KovDBMS_Version(), 8);
        }
    }
}

// Once accepted, a module's table is kept: later loads of its path copy it
// without asking the module (or the dynamic loader) again, while a refused
// path is tried afresh at every load.
TEST(DbmsLoad, AnAcceptedModuleIsAskedForItsTableOnce) {
    setenv("ZEL_USER_EXITS_DIR", ZEL_FAKE_DBMS_DIR "/good", 1);
    KovDBMSFuncs first;
    ZelOSLibHandle* lib = KovDBMS_LoadDBMS(0, "ARCHIVE", nullptr, &first);
    ASSERT_NE(lib, nullptr);
    auto* calls = static_cast<int*>(dlsym(lib->library, "FakeDbms_GetFuncsCalls"));
    ASSERT_NE(calls, nullptr);
    const int before = *calls;
    for (int i = 0; i < 3; ++i) {
        KovDBMSFuncs again;
        std::memset(&again, 0, sizeof again);
        EXPECT_EQ(KovDBMS_LoadDBMS(0, "ARCHIVE", nullptr, &again), lib);
        EXPECT_EQ(std::memcmp(&again, &first, sizeof first), 0) << i;
    }
    EXPECT_EQ(*calls, before);

    // A path with no module is tried again at the next load: a module
    // installed there meanwhile is found.
    const std::string dir = zeltest::MakeScratchDir("dbms_later");
    setenv("ZEL_USER_EXITS_DIR", dir.c_str(), 1);
    KovDBMSFuncs none;
    EXPECT_EQ(KovDBMS_LoadDBMS(0, "ARCHIVE", nullptr, &none), nullptr);
    std::filesystem::copy_file(ZEL_FAKE_DBMS_DIR "/good/zelorvex.so", dir + "/zelorvex.so");
    KovDBMSFuncs installed;
    ZelOSLibHandle* later = KovDBMS_LoadDBMS(0, "ARCHIVE", nullptr, &installed);
    ASSERT_NE(later, nullptr);
    EXPECT_NE(later, lib);
    EXPECT_EQ(installed.KovDBMS_Version(), 8);
}

TEST(DbmsLoad, StartupRefusals) {
    struct Case {
        const char* name;
        const char* exits;  // null: the built module's directory
        std::string cfg;
        int message;
    } cases[] = {
        {"missing module", ZEL_FAKE_DBMS_DIR "/none", "", 213},
        {"version 7", ZEL_FAKE_DBMS_DIR "/v7", "", 213},
        {"no GetFuncs", ZEL_FAKE_DBMS_DIR "/nogetfuncs", "", 213},
        {"SQL Server has no module", nullptr, Engine("Microsoft SQL Server"), 214},
        {"oracle in lower case is another engine", nullptr, Engine("oracle"), 213},
        {"another engine", nullptr, Engine("DB9"), 213},
        {"ORACLE module absent", nullptr, Engine("ORACLE"), 215},
    };
    for (const Case& c : cases) {
        if (c.exits) {
            setenv("ZEL_USER_EXITS_DIR", c.exits, 1);
        } else {
            dbtest::UseBuiltModule();
        }
        dbtest::WatchMessages();
        dbtest::Record rec(c.cfg);
        EXPECT_EQ(KovDB_Startup(rec.server), 4) << c.name;
        EXPECT_EQ(rec.ctx(), nullptr) << c.name;
        auto posted = dbtest::Messages();
        ASSERT_EQ(posted.size(), 1u) << c.name;
        EXPECT_EQ(posted[0].number, c.message) << c.name;
        ASSERT_EQ(posted[0].values.size(), 2u);
        EXPECT_EQ(posted[0].values[0], "zelsys.cpp");  // the source file and line
    }
}

TEST(DbmsLoad, EmptyModuleNameNeverReachesTheRunningProgram) {
    dbtest::UseBuiltModule();
    for (int kind : {1, 3}) {
        KovDBMSFuncs funcs;
        EXPECT_EQ(KovDBMS_LoadDBMS(kind, "ARCHIVE", nullptr, &funcs), nullptr) << kind;
        EXPECT_EQ(funcs.KovDBMS_Version, nullptr);
    }
    EXPECT_STREQ(KovDBMSP_ModuleName(0), "zelorvex");
    EXPECT_STREQ(KovDBMSP_ModuleName(2), "zelorcle");
    EXPECT_STREQ(KovDBMSP_ModuleName(1), "");
}

TEST(DbmsLoad, StartupWithTheBuiltModule) {
    dbtest::UseBuiltModule();
    dbtest::Record rec(
        "[@SRV@_ARCHIVE]\nSRVR_INSTANCE_OWNER=arc\n[CFG]\nDB_ENGINE=ORVEX\n"
        "ZEL_DB_DOC_LOAD_COMMIT_CNT=250\nZEL_DB_TABLE_SHARE=SHARE\n");
    ASSERT_EQ(KovDB_Startup(rec.server), 0);
    KovDBContext* ctx = rec.ctx();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->kind, kKovDBOrvex);
    EXPECT_STREQ(ctx->database, "ARCHIVE");
    EXPECT_STREQ(ctx->owner, "arc");
    EXPECT_STREQ(ctx->tables[26], "arc.ZELSYS");
    EXPECT_STREQ(ZelDBP_GetTable(rec.server, 42), "arc.ZELRDLMT");
    EXPECT_EQ(ZelDBP_GetTable(rec.server, 43), nullptr);
    EXPECT_STREQ(ZelDBP_GetTableOwner(rec.server), "arc");
    EXPECT_EQ(ctx->bigint_sql_type, ZEL_SQL_BIGINT);
    // The built module counts the rows of a change; no other handle does.
    EXPECT_NE(KovDBMS_OptionalFuncs(ctx->library).ZelSQLRowCount, nullptr);
    EXPECT_EQ(KovDBMS_OptionalFuncs(nullptr).ZelSQLRowCount, nullptr);
    EXPECT_EQ(ctx->load_commit, 250);
    EXPECT_EQ(ctx->unload_commit, 5000);
    EXPECT_STREQ(ctx->table_share, "SHARE");
    EXPECT_EQ(ctx->partition, nullptr);
    EXPECT_NE(ctx->mutex, nullptr);
    EXPECT_EQ(KovDB_IsDatabase(), 1);
    std::int32_t cp = -1;
    EXPECT_EQ(KovDB_GetCodePage(rec.server, &cp), 0);
    EXPECT_GT(cp, 0);
    EXPECT_EQ(KovDB_Shutdown(rec.server), 0);
    EXPECT_EQ(rec.ctx(), nullptr);
}

// The qualified table names depend on the owner alone: contexts of one
// owner share them, and a context going away leaves the others' intact.
TEST(DbmsLoad, TableNamesAreSharedByContextsOfOneOwner) {
    dbtest::UseBuiltModule();
    const std::string arc = "[@SRV@_ARCHIVE]\nSRVR_INSTANCE_OWNER=arc\n";
    const std::string other = "[@SRV@_ARCHIVE]\nSRVR_INSTANCE_OWNER=oth\n";
    auto first = std::make_unique<dbtest::Record>(arc);
    dbtest::Record second(arc), third(other);
    for (dbtest::Record* r : {first.get(), &second, &third})
        ASSERT_EQ(KovDB_Startup(r->server), 0);
    EXPECT_EQ(first->ctx()->tables, second.ctx()->tables);
    EXPECT_NE(first->ctx()->tables, third.ctx()->tables);
    first.reset();
    for (int i = 0; i < kKovDBTableCount; ++i) {
        EXPECT_EQ(std::string(second.ctx()->tables[i]),
                  std::string("arc.") + KovDBDEF_GetTable(i))
            << i;
        EXPECT_EQ(std::string(third.ctx()->tables[i]),
                  std::string("oth.") + KovDBDEF_GetTable(i))
            << i;
    }
}

}  // namespace
}  // namespace zeldbms_test
