// Instance configuration: the assembled text of a fixture install (two
// instances, a settings file and two list files holding comments,
// blank-led, short and over-long lines), the defaults without "zel.ini",
// the failures, the numbered lists, and the connection block in server and
// client mode.

#include "platform/zelcfg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace zelcfg_test {

namespace fs = std::filesystem;

namespace {

// Replaces the file if it exists, which lets a test swap the fixture's zel.ini for its own. Binary
// mode writes the line ends as given, and the stream closes on return, so the text is on file
// before the code under test opens it.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A fixture install: zel.ini and the three named files in a fresh folder.
class CfgTest : public ::testing::Test {
  protected:
    // The process number and the test name keep the folders of tests running side by side apart.
    // The folder is removed first because an earlier process with the same number may have left
    // one behind.
    void SetUp() override {
        const char* tmp = std::getenv("ZEL_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(tmp ? tmp : "/tmp") /
               ("zelcfg." + std::to_string(getpid()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ini_ = (dir_ / "zel.ini").string();
        // Used in both the settings file and the cache list. A line this long is dropped whole,
        // not cut: neither ZEL_LONG nor a shortened path appears in the expected text.
        const std::string long_line(3000, 'x');
        // Blank-led lines, a blank on either side of the '=', an empty key and a line without '='
        // are all left out of the result. ZEL_EMPTY stays with an empty value, ZEL_TRAIL loses its
        // trailing blanks and tab, and the last line counts although no newline ends it.
        WriteFile(dir_ / "zel.cfg",
                  "# settings of the instance\n"
                  "ZEL_TMP=/var/tmp/zel\n"
                  " ZEL_BLANK_LED=ignored\n"
                  "ZEL_GAP =ignored\n"
                  "ZEL_GAP2= ignored\n"
                  "=ignored\n"
                  "\n"
                  "ZEL_SPACED=A B\n"
                  "ZEL_LONG=" +
                      long_line +
                      "\n"
                      "ZEL_TRAIL=trail \t \n"
                      "ZEL_EMPTY=\n"
                      "x\n"
                      "ZEL_SRVR_PORT_NOTE=kept\n"
                      "ZEL_LAST=last");
        // Three of these lines survive: the comment, the indented path and the empty line are
        // skipped and take no number, so /db/fs2 becomes DBFS2. What follows the path on a line
        // stays part of the value.
        WriteFile(dir_ / "zel.dbfs",
                  "# database file systems\n"
                  "/db/fs1 SMS\n"
                  "  /db/indented\n"
                  "/db/fs2\n"
                  "\n"
                  "/db/fs3,DMS\n");
        WriteFile(dir_ / "zel.cache", "/cache/one\n/" + long_line + "\n/cache/two\n");
        const std::string d = dir_.string();
        // The keys stand in another order than the assembled text gives them. UNKNOWN, the empty
        // COMPRESS and the blank-led DIRECTORY must not be copied. The second section names a list
        // file but no SRVR_VT_CFG, which SecondInstanceWithoutSettingsFileBuildsNoLists depends
        // on.
        WriteFile(ini_,
                  "; instance profile\n"
                  "[@SRV@_ARCHIVE]\n"
                  "SRVR_SM_CFG=" +
                      d +
                      "/zel.cache\n"
                      "SRVR_DB_CFG=" +
                      d +
                      "/zel.dbfs\n"
                      "SRVR_VT_CFG=" +
                      d +
                      "/zel.cfg\n"
                      " DIRECTORY=/blank/led/key/is/another/key\n"
                      "UNKNOWN=not copied\n"
                      "COMPRESS=\n"
                      "SRVR_FLAGS_SECURITY_EXIT=1\n"
                      "SRVR_INSTANCE_OWNER=archive\n"
                      "PORT=1450\n"
                      "PROTOCOL=2\n"
                      "HOST=archive.example\n"
                      "\n"
                      "[@SRV@_SECOND]\n"
                      "HOST=second.example\n"
                      "PORT=1460\n"
                      "SRVR_INSTANCE=SECOND\n"
                      "SRVR_DB_CFG=" +
                      d + "/zel.dbfs\n");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Copies the assembled text and frees the buffer, which the caller owns. A null buffer gives
    // the empty text, so `rc` is needed to tell a missing profile (0) from a failure.
    std::string Assemble(const char* instance, int* rc, int set_env = 0) {
        KovProfileBuffer cfg = nullptr;
        *rc = KovCFGP_InitEnvironmentIniFile(ini_.c_str(), instance, &cfg, set_env);
        std::string text = cfg ? cfg : "";
        std::free(cfg);
        return text;
    }

    fs::path dir_;
    std::string ini_;
};

TEST_F(CfgTest, AssembledTextIsExact) {
    int rc = -1;
    // A null instance selects the ARCHIVE section. Comparing the whole text also fixes the order
    // of the keys: HOST comes first although the profile gives it last.
    std::string text = Assemble(nullptr, &rc);
    ASSERT_EQ(rc, 0);
    const std::string d = dir_.string();
    // Each key is written by the profile change operation: a new section is
    // appended with its first key and an empty line, and later keys of a
    // section at the end of the text are appended after that line.
    EXPECT_EQ(text,
              "[@SRV@_ARCHIVE]\n"
              "HOST=archive.example\n"
              "\n"
              "PROTOCOL=2\n"
              "PORT=1450\n"
              "SRVR_INSTANCE_OWNER=archive\n"
              "SRVR_VT_CFG=" +
                  d +
                  "/zel.cfg\n"
                  "SRVR_DB_CFG=" +
                  d +
                  "/zel.dbfs\n"
                  "SRVR_SM_CFG=" +
                  d +
                  "/zel.cache\n"
                  "SRVR_FLAGS_SECURITY_EXIT=1\n"
                  "[CFG]\n"
                  "ZEL_TMP=/var/tmp/zel\n"
                  "\n"
                  "ZEL_SPACED=A B\n"
                  "ZEL_TRAIL=trail\n"
                  "ZEL_EMPTY=\n"
                  "ZEL_SRVR_PORT_NOTE=kept\n"
                  "ZEL_LAST=last\n"
                  "[DBFS]\n"
                  "DBFS_NUM=3\n"
                  "\n"
                  "DBFS1=/db/fs1 SMS\n"
                  "DBFS2=/db/fs2\n"
                  "DBFS3=/db/fs3,DMS\n"
                  "[CACHE]\n"
                  "SMFS_NUM=2\n"
                  "\n"
                  "SMFS1=/cache/one\n"
                  "SMFS2=/cache/two\n");
}

TEST_F(CfgTest, SecondInstanceWithoutSettingsFileBuildsNoLists) {
    int rc = -1;
    // SRVR_DB_CFG is copied as a plain key, but the list it names is not read: without SRVR_VT_CFG
    // there is no [CFG], [DBFS] or [CACHE] section.
    std::string text = Assemble("SECOND", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(text,
              "[@SRV@_SECOND]\n"
              "HOST=second.example\n"
              "\n"
              "PORT=1460\n"
              "SRVR_INSTANCE=SECOND\n"
              "SRVR_DB_CFG=" +
                  dir_.string() + "/zel.dbfs\n");
}

TEST_F(CfgTest, MissingAndUnreadableProfiles) {
    int rc = -1;
    fs::remove(ini_);
    // A profile that does not exist is no failure: the text is empty and the result 0. One that
    // exists but cannot be read is reported, as the directory put in its place below shows.
    EXPECT_EQ(Assemble(nullptr, &rc), "");
    EXPECT_EQ(rc, 0);

    fs::create_directory(ini_);  // exists, cannot be read as a file
    Assemble(nullptr, &rc);
    EXPECT_EQ(rc, kKovCfgIniRead);

    // A server reports it with message 147 and does not start.
    KovConnectInfo block{};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(KovPRIVP_GetServerConnectionInfo(ini_.c_str(), nullptr, 1, &block), 6);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Unable to initialize server environment.  rc=590\n");
    EXPECT_EQ(block.cfg, nullptr);

    // A client goes on with the defaults.
    KovConnectInfo client{};
    EXPECT_EQ(KovPRIVP_GetServerConnectionInfo(ini_.c_str(), nullptr, 0, &client), 0);
    EXPECT_STREQ(client.host, "localhost");
}

TEST_F(CfgTest, NamedFileThatCannotBeOpened) {
    WriteFile(ini_, "[@SRV@_ARCHIVE]\nSRVR_VT_CFG=" + (dir_ / "nothing.cfg").string() + "\n");
    int rc = -1;
    // The instance section itself can be read, yet no part of it is handed out once the file it
    // names fails.
    EXPECT_EQ(Assemble(nullptr, &rc), "");
    EXPECT_EQ(rc, kKovCfgFileOpen);

    // Opening a directory for reading succeeds on Linux and only the read fails. Both cases must
    // give the same result code, so callers need not tell them apart.
    fs::create_directory(dir_ / "nothing.cfg");  // opens, but cannot be read
    EXPECT_EQ(Assemble(nullptr, &rc), "");
    EXPECT_EQ(rc, kKovCfgFileOpen);
}

TEST_F(CfgTest, SectionName) {
    char buf[64];
    // The result is the instance name alone, while the buffer receives the full section name with
    // its prefix. Null and the empty text both stand for ARCHIVE.
    EXPECT_STREQ(KovCFG_GetSectionName(nullptr, buf, sizeof buf), "ARCHIVE");
    EXPECT_STREQ(buf, "@SRV@_ARCHIVE");
    EXPECT_STREQ(KovCFG_GetSectionName("", buf, sizeof buf), "ARCHIVE");
    EXPECT_STREQ(KovCFG_GetSectionName("X", buf, sizeof buf), "X");
    EXPECT_STREQ(buf, "@SRV@_X");
    // "@SRV@_LONGNAME" needs 15 bytes with its terminating zero, and only 8 are offered.
    char small[8];
    KovCFG_GetSectionName("LONGNAME", small, sizeof small);
    EXPECT_STREQ(small, "");  // never a cut name, which would be another section
}

TEST_F(CfgTest, NumberedLists) {
    int rc = -1;
    KovProfileBuffer cfg = nullptr;
    ASSERT_EQ(KovCFGP_InitEnvironmentIniFile(ini_.c_str(), nullptr, &cfg, 0), 0);
    int count = -1;
    char** list = nullptr;
    // The pattern's number starts at 1, so list[0] holds DBFS1 and list[2] holds DBFS3. The list
    // is given back through KovCFG_FreeCfgArgs, which returns the number of entries, while the
    // text stays the caller's to free.
    ASSERT_EQ(KovCFG_ParseCfgBufferArgs(cfg, "DBFS", "DBFS_NUM", "DBFS%d", &count, &list), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(list[0], "/db/fs1 SMS");
    EXPECT_STREQ(list[2], "/db/fs3,DMS");
    EXPECT_EQ(KovCFG_FreeCfgArgs(count, list), 3);

    // A format with '%' signs of its own is a key pattern, not a printf
    // format.
    ASSERT_EQ(KovCFG_ParseCfgBufferArgs(cfg, "CACHE", "SMFS_NUM", "%s%n%d", &count, &list), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0], "");  // no key "%s%n1"
    KovCFG_FreeCfgArgs(count, list);
    std::free(cfg);

    // Missing, negative and absurd counts.
    struct {
        const char* text;
        int rc;
        // The count expected back, which need not be N: -4 gives 0, and so does the N too large
        // for an array. N=2 with only K1 present still gives 2.
        int count;
    } cases[] = {
        {"[L]\n", 0, 0},
        {"[L]\nN=-4\n", 0, 0},
        {"[L]\nN=2\nK1=a\n", 0, 2},
        {"[L]\nN=99999999\n", kKovCfgNoMemArray, 0},
    };
    // `count` and `list` still hold the values of the call before, so each call has to set both,
    // even when it fails. The list is null exactly when the count is 0, and KovCFG_FreeCfgArgs is
    // called with that pair too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        rc = KovCFG_ParseCfgBufferArgs(c.text, "L", "N", "K%d", &count, &list);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(list == nullptr, c.count == 0);
        KovCFG_FreeCfgArgs(count, list);
    }
}

TEST_F(CfgTest, ServerBlock) {
    KovConnectInfo block{};
    ASSERT_EQ(KovPRIVP_GetServerConnectionInfo(ini_.c_str(), nullptr, 1, &block), 0);
    // PROTOCOL=2 and PORT=1450 describe where the server listens, so they go to the listener
    // fields, and the block itself is of the local kind.
    EXPECT_EQ(block.kind, kKovConnLocal);
    // kKovCF1EndAfterRequest is on although the profile has no key for it; SRVR_FLAGS_DISCONNECT=0
    // turns it off in ClientOverLocalProtocolReadsServerFlags. The security exit comes from
    // SRVR_FLAGS_SECURITY_EXIT=1.
    EXPECT_EQ(block.flags1, kKovCF1AllLevels | kKovCF1EndAfterRequest | kKovCF1SecurityExit);
    EXPECT_EQ(block.flags2, kKovCF2AllLevels);
    EXPECT_EQ(block.instance, nullptr);  // ARCHIVE is not stored
    EXPECT_EQ(block.listener_protocol, 2);
    EXPECT_EQ(block.listener.port, 1450);
    ASSERT_NE(block.cfg, nullptr);
    EXPECT_NE(std::strstr(block.cfg, "[DBFS]"), nullptr);
    // The block owns the configuration text. Freeing also sets the pointer to null, so no stale
    // address stays behind.
    KovPRIV_FreeServerConnectionInfo(&block);
    EXPECT_EQ(block.cfg, nullptr);

    KovConnectInfo second{};
    ASSERT_EQ(KovPRIVP_GetServerConnectionInfo(ini_.c_str(), "SECOND", 1, &second), 0);
    ASSERT_NE(second.instance, nullptr);
    EXPECT_STREQ(second.instance, "SECOND");
    EXPECT_EQ(second.listener.port, 1460);
    KovPRIV_FreeServerConnectionInfo(&second);
}

TEST_F(CfgTest, ClientBlocks) {
    struct Case {
        const char* name;
        // Null stands for the case whose HOST line is too long to write in the table; the loop
        // builds it.
        const char* section;  // the instance section's body
        const char* instance;
        // What the caller has put in the block before the call. With kind 2 and port 5000 the
        // profile's PORT=1500 is ignored; with zeros it is used.
        std::uint16_t kind_before, port_before;
        int rc;
        std::uint16_t kind;
        const char* host;
        std::uint16_t port;
        KovConnectFlags1 flags1;  // beyond the level bits
        KovConnectFlags2 flags2;
    };
    // Without HOST the instance name serves as the host, except that ARCHIVE gives "localhost".
    // kKovCF2NoDocQueryCompress is expected unless the profile says COMPRESS_DOCQ=1. The three
    // refused profiles return 6 with an empty host and port 0, but their flags are filled in all
    // the same; 70000 is refused because a 16-bit port ends at 65535.
    const Case cases[] = {
        {"defaults for ARCHIVE", "", nullptr, 0, 0, 0, 2, "localhost", 0, 0,
         kKovCF2NoDocQueryCompress},
        {"defaults for X", "", "X", 0, 0, 0, 2, "X", 0, 0, kKovCF2NoDocQueryCompress},
        {"host and port", "HOST=h.example\nPORT=1500\n", "X", 0, 0, 0, 2, "h.example", 1500, 0,
         kKovCF2NoDocQueryCompress},
        {"port kept", "PORT=1500\n", "X", 2, 5000, 0, 2, "X", 5000, 0, kKovCF2NoDocQueryCompress},
        {"compression off, disconnect",
         "COMPRESS=0\nCOMPRESS_MISC=0\nCOMPRESS_DOCQ=1\nDISCONNECT=1\n", "X", 0, 0, 0, 2, "X", 0,
         kKovCF1NoRecompress | kKovCF1NoMsgCompress | kKovCF1EndAfterExchange, 0},
        {"protocol 3 unsupported", "PROTOCOL=3\n", "X", 0, 0, 6, 3, "", 0, 0,
         kKovCF2NoDocQueryCompress},
        {"port out of range", "PORT=70000\n", "X", 0, 0, 6, 2, "", 0, 0, kKovCF2NoDocQueryCompress},
        {"host too long", nullptr, "X", 0, 0, 6, 2, "", 0, 0, kKovCF2NoDocQueryCompress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = c.section ? c.section : "HOST=" + std::string(300, 'h') + "\n";
        WriteFile(ini_,
                  std::string("[@SRV@_") + (c.instance ? c.instance : "ARCHIVE") + "]\n" + body);
        KovConnectInfo block{};
        block.kind = c.kind_before;
        block.port = c.port_before;
        // A marker that a successful fill must clear. After a refused profile the field is not
        // checked.
        block.transport[0] = 77;
        EXPECT_EQ(KovPRIVP_GetServerConnectionInfo(ini_.c_str(), c.instance, 0, &block), c.rc);
        EXPECT_EQ(block.kind, c.kind);
        EXPECT_STREQ(block.host, c.host);
        EXPECT_EQ(block.port, c.port);
        EXPECT_EQ(block.flags1, kKovCF1AllLevels | c.flags1);
        EXPECT_EQ(block.flags2, kKovCF2AllLevels | c.flags2);
        EXPECT_EQ(block.cfg, nullptr);  // a TCP/IP client keeps no configuration
        if (c.rc == 0) {
            EXPECT_EQ(block.transport[0], 0);
        }
    }
}

TEST_F(CfgTest, ClientOverLocalProtocolReadsServerFlags) {
    WriteFile(ini_,
              "[@SRV@_LOC]\nPROTOCOL=1\nSRVR_INSTANCE=loc\nSRVR_FLAGS_DISCONNECT=0\n"
              "SRVR_FLAGS_CABINET_EXIT=1\nPORT=1600\n");
    KovConnectInfo block{};
    // PROTOCOL=1 makes a client local, and it is then filled much like a server: it reads the
    // SRVR_FLAGS_ keys, puts the port in the listener fields and keeps the configuration, which
    // therefore has to be freed.
    ASSERT_EQ(KovPRIVP_GetServerConnectionInfo(ini_.c_str(), "LOC", 0, &block), 0);
    EXPECT_EQ(block.kind, kKovConnLocal);
    // The listener's protocol is 2 although the profile's PROTOCOL is 1, which only chose the kind
    // of the block.
    EXPECT_EQ(block.listener_protocol, 2);
    EXPECT_EQ(block.listener.port, 1600);
    EXPECT_EQ(block.flags2, kKovCF2AllLevels | kKovCF2CabinetExit | kKovCF2NoDocQueryCompress);
    EXPECT_EQ(block.flags1 & kKovCF1EndAfterRequest, 0u);
    ASSERT_NE(block.instance, nullptr);
    // The stored name is the value of SRVR_INSTANCE, "loc", not the "LOC" the caller asked for.
    EXPECT_STREQ(block.instance, "loc");
    ASSERT_NE(block.cfg, nullptr);
    KovPRIV_FreeServerConnectionInfo(&block);
}

TEST_F(CfgTest, SettingsFileServerHostOverridesHost) {
    // ZEL_SRVR counts here because SRVR_VT_CFG names this file; the profile's own HOST is then
    // passed over.
    WriteFile(dir_ / "h.cfg", "ZEL_SRVR=from.settings\n");
    WriteFile(ini_, "[@SRV@_X]\nHOST=from.host\nSRVR_VT_CFG=" + (dir_ / "h.cfg").string() + "\n");
    KovConnectInfo block{};
    ASSERT_EQ(KovPRIVP_GetServerConnectionInfo(ini_.c_str(), "X", 0, &block), 0);
    EXPECT_STREQ(block.host, "from.settings");
}

TEST_F(CfgTest, StorageNodeCallback) {
    WriteFile(ini_, "[@SRV@_NODE]\nHOST=node.example\nPORT=1700\n");
    char own[300] = "node";  // a connection record begins with its server name
    KovConnectInfo block{};
    EXPECT_EQ(KovPRIVP_GetServerConnectionInfo(ini_.c_str(), "NODE", 0, &block), 0);
    // The same server reuses the connection; a node flag or another name
    // does not.
    EXPECT_EQ(KovPRIV_SSetGetInfoFunc(own, "NODE", &block, 0), own);
    EXPECT_EQ(KovPRIV_SSetGetInfoFunc(own, "NODE", &block, 1), nullptr);
    EXPECT_EQ(KovPRIV_SSetGetInfoFunc(nullptr, "NODE", &block, 0), nullptr);
    EXPECT_EQ(KovPRIV_SSetGetInfoFunc2(nullptr, "NODE", &block), 0);
}

// Only a server puts the settings into the environment, and only once; a
// client never does. Each case runs in a fresh process.
TEST_F(CfgTest, EnvironmentOnlyAtServerStartUp) {
    // In this style the child starts the test program again and runs the fixture's SetUp under its
    // own process number. It thus has a folder of its own and none of the parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string ini = ini_;
    const fs::path dir = dir_;
    // _Exit ends the child without running TearDown, so the child's folder has to be removed here.
    // The code tells which check failed: 1 a client set the environment, 2 the server fill failed,
    // 3 a setting is missing, 4 an ignored line got in, 5 a second fill changed a value. The
    // client is tried first, because after the server's fill its effect could no longer be told
    // apart.
    auto exit_with = [&dir](int code) {
        fs::remove_all(dir);
        std::_Exit(code);
    };
    EXPECT_EXIT(
        {
            // The child inherits whatever earlier cases of this process set.
            ::unsetenv("ZEL_TMP");
            ::unsetenv("ZEL_SPACED");
            KovConnectInfo client{};
            KovPRIVP_GetServerConnectionInfo(ini.c_str(), nullptr, 0, &client);
            if (std::getenv("ZEL_TMP") && std::strcmp(std::getenv("ZEL_TMP"), "/var/tmp/zel") == 0)
                exit_with(1);
            KovConnectInfo server{};
            if (KovPRIVP_GetServerConnectionInfo(ini.c_str(), nullptr, 1, &server) != 0)
                exit_with(2);
            const char* v = std::getenv("ZEL_SPACED");
            if (!v || std::strcmp(v, "A B") != 0) exit_with(3);
            if (std::getenv("ZEL_GAP") || std::getenv(" ZEL_BLANK_LED")) exit_with(4);
            // A second server-mode fill leaves the environment alone.
            ::setenv("ZEL_SPACED", "changed", 1);
            KovConnectInfo link{};
            KovPRIVP_GetServerConnectionInfo(ini.c_str(), nullptr, 1, &link);
            if (std::strcmp(std::getenv("ZEL_SPACED"), "changed") != 0) exit_with(5);
            exit_with(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelcfg_test
