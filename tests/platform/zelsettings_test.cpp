// The settings table and its readers: every setting has one row, numbers
// read with their defaults, and a change to the environment is seen by the
// next read.

#include "platform/zelsettings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/platform/testutil.h"

namespace zelsettings_test {

namespace {

TEST(Settings, EverySettingHasOneRowWithItsOwnKey) {
    std::set<std::string> keys;
    for (int i = 0; i < kKovSetCount; ++i) {
        const KovSettingRow& row = KovSET_Row(static_cast<KovSetting>(i));
        EXPECT_EQ(row.id, i);
        ASSERT_NE(row.key, nullptr);
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_NE(row.sources, 0u) << row.key;
    }
}

TEST(Settings, NumbersTakeTheDefaultWhenUnsetOrEmpty) {
    struct Case {
        const char* text;  // null: unset
        bool ok;
        long value;
    } cases[] = {
        {nullptr, true, 128},
        {"", true, 128},
        {"64", true, 64},
        {"-3", true, -3},
        {"x", false, 128},
        {"12x", false, 128},
        {"99999999999999999999", false, 128},
    };
    for (const Case& c : cases) {
        zeltest::PutEnv("ZELSOCK_SOMAXCONN", c.text);
        long value = 0;
        EXPECT_EQ(KovSET_Number(kKovSetSockSomaxconn, &value), c.ok) << (c.text ? c.text : "unset");
        EXPECT_EQ(value, c.value) << (c.text ? c.text : "unset");
    }
    zeltest::PutEnv("ZELSOCK_SOMAXCONN", nullptr);
}

TEST(Settings, ANumberOutsideItsRangeIsTheDefault) {
    struct Case {
        const char* text;
        bool ok;
        long value;
    } cases[] = {
        {"1", true, 1},    {"3600", true, 3600}, {"0", false, 30},
        {"-5", false, 30}, {"3601", false, 30},
    };
    for (const Case& c : cases) {
        zeltest::PutEnv("ZEL_REQUEST_DEADLINE_PRELOGON", c.text);
        long value = 0;
        EXPECT_EQ(KovSET_Number(kKovSetRequestDeadlinePrelogon, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    zeltest::PutEnv("ZEL_REQUEST_DEADLINE_PRELOGON", nullptr);
    // Every default lies within its row's range.
    for (int i = 0; i < kKovSetCount; ++i) {
        const KovSettingRow& row = KovSET_Row(static_cast<KovSetting>(i));
        if (row.def == nullptr || row.type == KovSettingType::kText) continue;
        const long def = KovSET_DefaultNumber(row.id);
        EXPECT_GE(def, row.min) << row.key;
        EXPECT_LE(def, row.max) << row.key;
    }
}

TEST(Settings, ReadsSeeTheEnvironmentAsItIsNow) {
    zeltest::PutEnv("ZEL_MSGS_LANGUAGE", "DEU");
    EXPECT_STREQ(KovSET_Text(kKovSetMsgsLanguage), "DEU");
    zeltest::PutEnv("ZEL_MSGS_LANGUAGE", "");
    EXPECT_STREQ(KovSET_Env(kKovSetMsgsLanguage), "");
    EXPECT_EQ(KovSET_Text(kKovSetMsgsLanguage), nullptr);
    zeltest::PutEnv("ZEL_MSGS_LANGUAGE", nullptr);
    EXPECT_EQ(KovSET_Env(kKovSetMsgsLanguage), nullptr);
}

TEST(Settings, ProfileKeysAreNotTakenFromTheEnvironment) {
    zeltest::PutEnv("PORT", "7");
    EXPECT_EQ(KovSET_Env(kKovSetPort), nullptr);
    KovSettings all;
    KovSET_Read(&all);
    EXPECT_FALSE(all[kKovSetPort].present);
    EXPECT_EQ(all[kKovSetPort].number, 0);  // 0 stands for kKovDefaultPort
    zeltest::PutEnv("PORT", nullptr);
}

TEST(Settings, ReadAllTypesEachSetting) {
    zeltest::PutEnv("ZELSOCK_SNDBUF_SIZE", "bad");
    zeltest::PutEnv("ZEL_SRVR_UPDATE_TRACE", "");
    zeltest::PutEnv("ZELSOCK_NO_LINGER", nullptr);
    zeltest::PutEnv("ZEL_ADMIN_PASSWORD", "secret");
    KovSettings all;
    KovSET_Read(&all);
    EXPECT_FALSE(all[kKovSetSockSndbufSize].valid);
    EXPECT_EQ(all[kKovSetSockSndbufSize].number, -1);
    EXPECT_EQ(all[kKovSetSrvrUpdateTrace].number, 1);  // present, even empty
    EXPECT_EQ(all[kKovSetSockNoLinger].number, 1);     // the default
    EXPECT_FALSE(all[kKovSetSockNoLinger].present);
    EXPECT_EQ(all[kKovSetAdminPassword].text, "secret");
    zeltest::PutEnv("ZELSOCK_SNDBUF_SIZE", nullptr);
    zeltest::PutEnv("ZEL_SRVR_UPDATE_TRACE", nullptr);
    zeltest::PutEnv("ZEL_ADMIN_PASSWORD", nullptr);
}

// Settings of the instance's settings file are read from the profile a
// connection holds (its "CFG" section), each as its row says: absent or
// empty is the default, and a value that is not a valid number is too.
TEST(Settings, ProfileSettingsTakeTheirRowsDefaultsAndTypes) {
    char profile[] =
        "[CFG]\n"
        "ZEL_NUM_DBSRVR=4\n"
        "ZEL_USE_THREADS_FOR_REQUEST=\n"
        "ZEL_DB_DOC_LOAD_COMMIT_CNT=many\n"
        "ZEL_SRVR_SUPPORT=0x20\n"
        "ZEL_SRVR=library.example\n";
    struct Case {
        KovSetting id;
        bool ok;
        long value;
    } numbers[] = {
        {kKovSetNumDbsrvr, true, 4},
        {kKovSetUseThreadsForRequest, true, 1},   // empty: the default
        {kKovSetDbDocLoadCommitCnt, false, 5000},  // not a number: the default
        {kKovSetSrvrSupport, true, 0x20},         // a mask in C form
        {kKovSetServerPrintUniqueDocs, true, 1},  // absent: the default
        {kKovSetNoMultiProcForRequest, true, 0},
    };
    for (const Case& c : numbers) {
        long value = -1;
        EXPECT_EQ(KovSET_CfgNumber(c.id, profile, &value), c.ok) << KovSET_Row(c.id).key;
        EXPECT_EQ(value, c.value) << KovSET_Row(c.id).key;
        EXPECT_EQ(KovSET_CfgLong(c.id, profile), c.value) << KovSET_Row(c.id).key;
    }
    std::string text;
    EXPECT_TRUE(KovSET_CfgText(kKovSetSrvr, profile, &text));
    EXPECT_EQ(text, "library.example");
    EXPECT_FALSE(KovSET_CfgText(kKovSetStorageManager, profile, &text));
    EXPECT_EQ(text, "KESTA");
    EXPECT_EQ(KovSET_CfgString(kKovSetDbEngineOld, nullptr), "ORVEX");
    EXPECT_EQ(KovSET_CfgString(kKovSetLocalSrvr, nullptr), "");
    // The engine under its newer key, else its older one, else the default.
    struct EngineCase {
        const char* lines;
        bool set;
        const char* engine;
    } engines[] = {
        {"ZEL_DB_ENGINE=ORACLE\nDB_ENGINE=Microsoft SQL Server\n", true, "ORACLE"},
        {"ZEL_DB_ENGINE=\nDB_ENGINE=Microsoft SQL Server\n", true, "Microsoft SQL Server"},
        {"ZEL_SRVR=library.example\n", false, "ORVEX"},
    };
    for (const EngineCase& c : engines) {
        std::string engine_profile = std::string("[CFG]\n") + c.lines;
        EXPECT_EQ(KovSET_CfgDbEngine(engine_profile.data(), &text), c.set) << c.lines;
        EXPECT_EQ(text, c.engine) << c.lines;
    }
    // The environment does not stand in for the instance's settings.
    zeltest::PutEnv("ZEL_NUM_DBSRVR", "9");
    EXPECT_EQ(KovSET_Env(kKovSetNumDbsrvr), nullptr);
    EXPECT_EQ(KovSET_CfgLong(kKovSetNumDbsrvr, nullptr), 0);
    zeltest::PutEnv("ZEL_NUM_DBSRVR", nullptr);
}

}  // namespace
}  // namespace zelsettings_test
