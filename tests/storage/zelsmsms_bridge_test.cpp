// The archive storage bridge with the archive plug-in of the tree and with
// test builds of it: choosing and loading the plug-in, start-up failures,
// each operation's codes and messages, store-and-replace, the names that
// may reach archive paths, and the serialised sessions of a plug-in that
// is not thread-safe.
#include "storage/zelsmsms_bridge.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/storage/kesta_kit.h"

namespace zelsmsms_bridge_test {

namespace {

using kestatest::FilesBelow;
using kestatest::VariantDir;

// The helpers pin the server, session and kGroupName, so that a test names just what it varies.
// They hand back the bridge's code unchecked, because many tests expect a failure. Start() and
// Open() must have succeeded before a helper can return 0.
class BridgeTest : public kestatest::ArchiveTest {
  protected:
    int Store(const char* object, const std::string& data, const char* group = "AAA") {
        return KovSMS_Store(server_.get(), &session_, kGroupName, group, object, data.data(),
                            static_cast<std::uint32_t>(data.size()));
    }
    // Reads `length` bytes (0: to the end) from `offset` into *data; the
    // archive flag goes to *archive.
    int Retrieve(const char* object, std::string* data, std::uint32_t offset = 0,
                 std::uint32_t length = 0, const char* group = "AAA", int* archive = nullptr) {
        // Null until the bridge hands over a buffer, so a failed read gives an empty *data below,
        // and free() accepts the null.
        char* buffer = nullptr;
        int flag = 0;
        // `length` goes both ways: in as the bytes wanted, out as the bytes delivered, which is
        // why it can size the string afterwards even when 0 was passed in.
        int rc = KovSMS_Retrieve(server_.get(), &session_, kGroupName, group, object, "", &buffer,
                                 0, offset, nullptr, &length, archive ? archive : &flag);
        data->assign(buffer ? buffer : "", buffer ? length : 0);
        // The bridge gives the buffer away; the caller frees it, and with free() rather than
        // delete.
        std::free(buffer);
        return rc;
    }
    int Query(const char* object, int quiet, std::uint32_t* qorder = nullptr,
              const char* group = "AAA", std::uint8_t* location = nullptr) {
        // A caller's own qorder needs room for five values as well.
        std::uint32_t values[5] = {};
        std::uint8_t code = 0;
        return KovSMS_Query(server_.get(), &session_, kGroupName, group, object, "", 0, 0, quiet,
                            qorder ? qorder : values, location ? location : &code);
    }
    int Delete(const char* object, std::uint32_t* count = nullptr, const char* group = "AAA") {
        return KovSMS_Delete(server_.get(), &session_, kGroupName, group, object, count);
    }
    // Stops the plug-in and starts it again with the settings as they are
    // now, with a session open.
    void Restart() {
        // The session ends before the plug-in it uses. Both results are ignored, since a test may
        // call this with no session open, or before its first start.
        KovSMS_Term(server_.get(), &session_);
        KovSMS_Shutdown(server_.get(), &state_);
        // A failed ASSERT here leaves only Restart(); the calling test runs on.
        ASSERT_EQ(Start(), 0);
        ASSERT_EQ(Open(), 0);
    }
};

TEST_F(BridgeTest, ChoosesAndLoadsThePlugIn) {
    // An unknown or cache-only manager gives 5 and no message; a known one whose library can't be
    // used gives 2 and message 160. The two lower-case or mixed-case names show that case doesn't
    // matter.
    struct Case {
        const char* manager;
        std::string exit_dir;
        int rc;
        std::vector<int> messages;
    } cases[] = {
        {"KESTA", kestatest::TreeExits(), 0, {}},
        {"kesta", kestatest::TreeExits(), 0, {}},
        {"Kelda", kestatest::TreeExits(), 0, {}},
        {"CACHE_ONLY", kestatest::TreeExits(), 5, {}},
        {"XYZ", kestatest::TreeExits(), 5, {}},
        // Only kind 0 has a library: the others never load.
        {"HOLM", kestatest::TreeExits(), 2, {160}},
        {"TEGLO", kestatest::TreeExits(), 2, {160}},
        {"KESTA", VariantDir("v4"), 2, {160}},
        {"KESTA", VariantDir("v6"), 2, {160}},
        {"KESTA", VariantDir("nogetfuncs"), 2, {160}},
        {"KESTA", VariantDir("getfuncsfails"), 2, {160}},
        {"KESTA", dir_ + "/", 2, {160}},
        // Slots left empty by KovSMSP_GetFuncs are found by name.
        {"KESTA", VariantDir("twoslots"), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.manager) + " from " + c.exit_dir);
        EXPECT_EQ(Start(c.manager, c.exit_dir), c.rc);
        // Reading the messages also takes them away, so each case sees only its own.
        EXPECT_EQ(Numbers(), c.messages);
        EXPECT_EQ(state_.sms != nullptr, c.rc == 0);
        // A store exercises functions of the loaded library, which a successful start alone
        // wouldn't do; this matters most for the build with empty slots.
        if (c.rc == 0) {
            EXPECT_EQ(Open(), 0);
            EXPECT_EQ(Store("1FAA1", "data"), 0);
            EXPECT_EQ(KovSMS_Term(server_.get(), &session_), 0);
        }
        // Shutdown answers 0 after a refused start too, so callers needn't remember whether the
        // start worked.
        EXPECT_EQ(KovSMS_Shutdown(server_.get(), &state_), 0);
        EXPECT_EQ(state_.sms, nullptr);
    }
}

TEST_F(BridgeTest, LoadsFromTheProgramsExitDirectory) {
    // No setting: "KESTA", from the exit directory beside this program,
    // where no plug-in is installed.
    EXPECT_EQ(KovSMS_Startup(server_.get(), &state_), 2);
    auto posted = Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].number, 160);
    // The message puts the path between > and <, so the "<" proves that nothing follows the
    // library name. The front of the path is left open because it depends on where the program was
    // built.
    EXPECT_NE(posted[0].text.find("/bin/exits/zelsmkesta<"), std::string::npos) << posted[0].text;

    // Kinds without a library name no path at all.
    cfg_ = "[CFG]\nZEL_STORAGE_MANAGER=HOLM\n";
    // Assigning to cfg_ may have moved its characters, so the connection's pointer has to be taken
    // again.
    server_->conn.cfg = cfg_.data();
    EXPECT_EQ(KovSMS_Startup(server_.get(), &state_), 2);
    posted = Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].text.find("Unable to load module ><."), std::string::npos)
        << posted[0].text;
}

TEST_F(BridgeTest, StartupFailuresOfThePlugIn) {
    // The same injected code, 10000, is told in two ways: as message 27 with no server kind set,
    // and as message 20 with the code itself for kind 3.
    struct Case {
        const char* root;  // null: the fixture's
        const char* faults;
        const char* kind;
        int message;
        const char* text;
    } cases[] = {
        {"/nonexistent/kesta", nullptr, nullptr, 20, "RC=10001, Reason=2,"},
        {"relative/root", nullptr, nullptr, 20, "RC=10001, Reason=22,"},
        {nullptr, "startup=10000", nullptr, 27, "Unable to load the KESTA dynamic load library"},
        {nullptr, "startup=10000", "3", 20, "RC=10000, Reason=0, File=zelsmsms, Line="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // All three settings are written for each case, or the relative root of the second would
        // carry over into the third.
        zeltest::PutEnv("ZEL_SMS_ROOT", c.root ? c.root : root_.c_str());
        zeltest::PutEnv("ZEL_SMS_FAULTS", c.faults);
        zeltest::PutEnv("ZEL_SMS_SERVER_KIND", c.kind);
        EXPECT_EQ(Start(), 2);
        EXPECT_EQ(state_.sms, nullptr);
        auto posted = Messages();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].number, c.message);
        EXPECT_NE(posted[0].text.find(c.text), std::string::npos) << posted[0].text;
    }
}

// Needs no plug-in, hence no fixture. In these rows a name goes to RES when it is a single digit
// or ends in two digits: "1FAA10" ends in "10" and is RES, while "1FAA1" ends in "A1" and is DOC.
// Empty and null names are DOC.
TEST(BridgeLocationTest, DocumentsAndResources) {
    struct Case {
        const char* object;
        const char* location;
    } cases[] = {{"1", "RES"},    {"12", "RES"},    {"A", "DOC"},     {"AB", "DOC"},
                 {"", "DOC"},     {nullptr, "DOC"}, {"1FAA1", "DOC"}, {"1FAA10", "RES"},
                 {"5001", "RES"}, {"*", "DOC"}};
    for (const Case& c : cases)
        EXPECT_STREQ(KovSMSPri_Location(c.object), c.location) << (c.object ? c.object : "null");
}

TEST_F(BridgeTest, RoundTrip) {
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Store("1FAA1", "0123456789"), 0);
    EXPECT_EQ(Store("5", "resource"), 0);
    EXPECT_EQ(Store("12", "resource"), 0);
    EXPECT_EQ(Store("AB", "document"), 0);
    // Reads the files directly instead of through the bridge, so that a wrong directory shows even
    // if store and retrieve agree on it.
    EXPECT_EQ(zeltest::ReadFile(Path("node1", "AAA", "DOC", "1FAA1")), "0123456789");
    EXPECT_EQ(zeltest::ReadFile(Path("node1", "AAA", "RES", "5")), "resource");
    EXPECT_EQ(zeltest::ReadFile(Path("node1", "AAA", "RES", "12")), "resource");
    EXPECT_EQ(zeltest::ReadFile(Path("node1", "AAA", "DOC", "AB")), "document");

    std::string data;
    int archive = 0;
    // Offset 2 and length 3 of "0123456789" select "234". The next read gives no length, so it
    // runs from offset 6 to the end: "6789".
    EXPECT_EQ(Retrieve("1FAA1", &data, 2, 3, "AAA", &archive), 0);
    EXPECT_EQ(data, "234");
    EXPECT_EQ(archive, 1);
    EXPECT_EQ(Retrieve("1FAA1", &data, 6), 0);
    EXPECT_EQ(data, "6789");
    std::uint32_t qorder[5] = {};
    std::uint8_t location = 0;
    EXPECT_EQ(Query("1FAA1", 0, qorder, "AAA", &location), 0);
    EXPECT_EQ(qorder[0], 1u);
    EXPECT_EQ(location, 2);

    // A large object's "$" is not part of its stored name.
    EXPECT_EQ(Store("2FAA1$", "large"), 0);
    EXPECT_EQ(Retrieve("2FAA1", &data), 0);
    EXPECT_EQ(data, "large");

    // A store over an object replaces it.
    EXPECT_EQ(Store("1FAA1", "new"), 0);
    EXPECT_EQ(Retrieve("1FAA1", &data), 0);
    EXPECT_EQ(data, "new");

    // Starts at a value the delete can't produce here, so an untouched count isn't taken for an
    // answer.
    std::uint32_t count = 9;
    EXPECT_EQ(Delete("1FAA1", &count), 0);
    EXPECT_EQ(count, 1u);
    // With quiet set, an object that is gone is an answer (4) and not an error; the empty message
    // list below depends on that.
    EXPECT_EQ(Query("1FAA1", 1), 4);
    EXPECT_EQ(Numbers(), std::vector<int>{});
}

TEST_F(BridgeTest, RetentionProtectionIsAWarning) {
    // Set before Start(), as the other settings are: a test that changes one later calls Restart()
    // for it to count.
    setenv("ZEL_SMS_RETENTION_DAYS", "-1", 1);
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Store("1FAA1", "first"), 0);
    EXPECT_EQ(Numbers(), std::vector<int>{});

    std::uint32_t count = 9;
    // A protected object isn't an error for the caller: the code is 0, and only the count of 0 and
    // warning 222 tell that nothing was removed.
    EXPECT_EQ(Delete("1FAA1", &count), 0);
    EXPECT_EQ(count, 0u);
    auto posted = Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].number, 222);
    // rfind() with position 0 can match only at the front, so this tests how the text starts.
    EXPECT_EQ(posted[0].text.rfind("SM Warning: 248, ", 0), 0u) << posted[0].text;

    // The earlier copy cannot be removed; the store goes on.
    EXPECT_EQ(Store("1FAA1", "second"), 0);
    EXPECT_EQ(Numbers(), std::vector<int>{222});
    std::string data;
    EXPECT_EQ(Retrieve("1FAA1", &data), 0);
    EXPECT_EQ(data, "second");
}

// Same code and same message number as for the default kind, but the text names the group and the
// object where the other gives 248.
TEST_F(BridgeTest, RetentionProtectionOfServerKind3) {
    setenv("ZEL_SMS_RETENTION_DAYS", "-1", 1);
    setenv("ZEL_SMS_SERVER_KIND", "3", 1);
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Store("1FAA1", "data"), 0);
    EXPECT_EQ(Delete("1FAA1"), 0);
    auto posted = Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].number, 222);
    EXPECT_EQ(posted[0].text.rfind("SM Warning: agid_name(AAA) doc_name(1FAA1) , ", 0), 0u)
        << posted[0].text;
}

TEST_F(BridgeTest, QueryNotFound) {
    // Quiet matters only for codes that mean "not found": these then give 4 without a message, and
    // otherwise 2 with message 20. By default 2 and 2060 are among them; 7 isn't, so it fails even
    // when quiet. Which codes count depends on the server kind.
    struct Case {
        const char* kind;
        const char* faults;
        int quiet;
        int rc;
        std::vector<int> messages;
    } cases[] = {
        {nullptr, nullptr, 1, 4, {}},  // lastError 124
        {nullptr, nullptr, 0, 2, {20}}, {nullptr, "query=2060", 1, 4, {}},
        {nullptr, "query=2", 1, 4, {}}, {nullptr, "query=7", 1, 2, {20}},
        {"3", nullptr, 1, 2, {20}},  // kind 3 knows only 6
        {"3", "query=6", 1, 4, {}},     {"3", "query=6", 0, 2, {20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.faults ? c.faults : "-") + " quiet " + std::to_string(c.quiet));
        zeltest::PutEnv("ZEL_SMS_SERVER_KIND", c.kind);
        zeltest::PutEnv("ZEL_SMS_FAULTS", c.faults);
        // Applies the case's settings. The first time round nothing has been started yet, and
        // Restart() has to cope with that.
        Restart();
        EXPECT_EQ(Query("1FAA9", c.quiet), c.rc);
        EXPECT_EQ(Numbers(), c.messages);
    }
}

TEST_F(BridgeTest, RetrieveFailures) {
    std::string data;
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(Open(), 0);
    // Not there: nothing read, and an error.
    EXPECT_EQ(Retrieve("1FAA9", &data), 2);
    // The order counts: 24 names the object that gave no data, then 20 reports the error.
    EXPECT_EQ(Numbers(), (std::vector<int>{24, 20}));
    // Past the end.
    EXPECT_EQ(Store("1FAA1", "0123"), 0);
    // The object has bytes 0 to 3. Offset 3 with length 2 would also need byte 4, and the whole
    // read fails instead of returning the one byte there is.
    EXPECT_EQ(Retrieve("1FAA1", &data, 3, 2), 2);
    EXPECT_EQ(Numbers(), (std::vector<int>{24, 20}));

    // Nothing read with rc 0 is reported and passed on as it is.
    setenv("ZEL_SMS_FAULTS", "retrieve=empty", 1);
    Restart();
    EXPECT_EQ(Retrieve("1FAA1", &data), 0);
    EXPECT_EQ(data, "");
    auto posted = Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].number, 24);
    EXPECT_EQ(posted[0].text.rfind("Object >1FAA1< in Application Group >AAA< not found in node "
                                   ">NODE1<",
                                   0),
              0u)
        << posted[0].text;

    // Server kind 4 passes a plug-in's 5 on.
    setenv("ZEL_SMS_SERVER_KIND", "4", 1);
    setenv("ZEL_SMS_FAULTS", "retrieve=5", 1);
    Restart();
    EXPECT_EQ(Retrieve("1FAA1", &data), 5);
    EXPECT_EQ(Numbers(), (std::vector<int>{24, 20}));
    // The fault stays at 5 and only the kind changes, so the 2 below shows that passing 5 on
    // belongs to kind 4.
    setenv("ZEL_SMS_SERVER_KIND", "0", 1);
    Restart();
    EXPECT_EQ(Retrieve("1FAA1", &data), 2);
}

TEST_F(BridgeTest, GroupSpaceThatCannotBeDeleted) {
    setenv("ZEL_SMS_FAULTS", "remove=2300", 1);
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(Open(), 0);
    // The caller gets 0 although the space remains; messages 20 and 22 are the only sign of it.
    EXPECT_EQ(Delete("*"), 0);
    auto posted = Messages();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].number, 20);
    EXPECT_EQ(posted[1].number, 22);
    EXPECT_NE(posted[1].text.find(">Statements<"), std::string::npos);
    EXPECT_NE(posted[1].text.find("filespace >AAA<"), std::string::npos);

    // Any other refusal is a failure, and stops a store.
    setenv("ZEL_SMS_FAULTS", "remove=2/13", 1);
    Restart();
    EXPECT_EQ(Delete("1FAA1"), 2);
    // Without the store-replace flag a store first deletes any earlier copy, so a refused delete
    // ends it before data is written. Hence one message 20 from each call, and no files below the
    // root.
    EXPECT_EQ(Store("1FAA1", "data"), 2);
    EXPECT_EQ(Numbers(), (std::vector<int>{20, 20}));
    EXPECT_EQ(FilesBelow(root_), std::vector<std::string>{});
}

TEST_F(BridgeTest, StoreFailureKeepsTheEarlierCopy) {
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(Open(), 0);
    // With this flag the new copy is made first and the old one is dropped afterwards, so a failed
    // store has nothing to restore.
    server_->conn.flags2 |= kKovCF2StoreReplace;
    EXPECT_EQ(Store("1FAA1", "first"), 0);
    EXPECT_EQ(Store("1FAA1", "second"), 0);
    EXPECT_EQ(Store("2FAA1", "other"), 0);
    // What the second copy superseded is gone.
    EXPECT_EQ(FilesBelow(root_ + "/INST/node1/AAA/DOC"),
              (std::vector<std::string>{"1FAA1", "2FAA1"}));

    // The fault's two numbers come back as RC and Reason: 2/28 is reported as "RC=2, Reason=28".
    setenv("ZEL_SMS_FAULTS", "store=2/28", 1);
    Restart();
    // Set again so that this store surely runs with the flag, whatever the restart did to the
    // connection; setting it twice does no harm.
    server_->conn.flags2 |= kKovCF2StoreReplace;
    EXPECT_EQ(Store("1FAA1", "third"), 2);
    auto posted = Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].text.find("RC=2, Reason=28"), std::string::npos) << posted[0].text;

    // The failed store dropped nothing: not the object, not the group.
    unsetenv("ZEL_SMS_FAULTS");
    // The archive's files outlive a restart, so the retrieves below see what the failed store left
    // behind.
    Restart();
    std::string data;
    EXPECT_EQ(Retrieve("1FAA1", &data), 0);
    EXPECT_EQ(data, "second");
    EXPECT_EQ(Retrieve("2FAA1", &data), 0);
    EXPECT_EQ(data, "other");
}

TEST_F(BridgeTest, StoreReplaceUnderRetention) {
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Store("1FAA1", "first"), 0);
    // Switched on only after the first store, so that the protection meets a copy already in place
    // when the second one supersedes it.
    setenv("ZEL_SMS_RETENTION_DAYS", "-1", 1);
    Restart();
    server_->conn.flags2 |= kKovCF2StoreReplace;
    // The superseded copy stays, with a warning: the store itself is made
    // and stands.
    EXPECT_EQ(Store("1FAA1", "second"), 0);
    EXPECT_EQ(Numbers(), (std::vector<int>{222}));
    std::string data;
    EXPECT_EQ(Retrieve("1FAA1", &data), 0);
    EXPECT_EQ(data, "second");
    // The protected copy has moved aside to .old under a numbered name, which leaves the object's
    // own name to the new data.
    EXPECT_EQ(FilesBelow(root_ + "/INST/node1/AAA/DOC"),
              (std::vector<std::string>{".old/1FAA1.1", "1FAA1"}));
}

TEST_F(BridgeTest, NamesThatCouldLeaveTheirDirectory) {
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(Open(), 0);
    std::string data;
    std::uint32_t count = 0;
    // The rows cover separators and "..", empty and null names, names that are too long (twelve
    // characters for an object, nine for a group), and patterns where one isn't allowed. A store
    // drops one final "$", so "1FAA1$$" still has one left and is refused. A delete takes one "*"
    // at the end, but not "**" or "a*b*".
    struct Case {
        const char* op;
        const char* group;
        const char* object;
    } cases[] = {
        {"store", "AAA", "../x"},
        {"store", "AAA", "a/b"},
        {"store", "AAA", ""},
        {"store", "AAA", nullptr},
        {"store", "AAA", "ABCDEFGHIJKL"},
        {"store", "AB/C", "1FAA1"},
        {"store", "..", "1FAA1"},
        {"store", "ABCDEFGHI", "1FAA1"},
        {"store", "", "1FAA1"},
        {"store", "AAA", "*"},
        {"store", "AAA", "1FAA*"},
        {"store", "AAA", "1FAA1$$"},
        {"retrieve", "AAA", "../../x"},
        {"retrieve", "..", "1FAA1"},
        {"query", "AAA", "a/b"},
        {"query", "AAA", ".."},
        {"delete", "AAA", "../*"},
        {"delete", "AAA", "a*b*"},
        {"delete", "../AAA", "*"},
        {"delete", "AAA", "**"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.group + " " + (c.object ? c.object : "null"));
        const std::string op = c.op;
        int rc = op == "store"      ? KovSMS_Store(server_.get(), &session_, kGroupName, c.group,
                                                   c.object, "data", 4)
                 : op == "retrieve" ? Retrieve(c.object, &data, 0, 0, c.group)
                 : op == "query"    ? Query(c.object, 1, nullptr, c.group)
                                    : Delete(c.object, &count, c.group);
        EXPECT_EQ(rc, 2);
        // Exactly one message, 107, and no message 20 from a plug-in error beside it.
        EXPECT_EQ(Numbers(), std::vector<int>{107});
    }
    // No refused store left a file anywhere below the test's directory; the console file is all
    // there is.
    EXPECT_EQ(FilesBelow(dir_), (std::vector<std::string>{"console"}));

    // Patterns are names for a delete.
    EXPECT_EQ(Delete("*"), 0);
    EXPECT_EQ(Delete("1FAA*"), 0);
    EXPECT_EQ(Numbers(), std::vector<int>{});
}

TEST_F(BridgeTest, SerialisesSessionsOfAPlugInThatIsNotThreadSafe) {
    setenv("ZEL_SMS_THREAD_SAFE", "0", 1);
    ASSERT_EQ(Start(), 0);
    // The mutex exists only for a plug-in that isn't thread-safe; the next test expects null. A
    // session holds it from KovSMS_Init to KovSMS_Term.
    ASSERT_NE(state_.sms->mutex, nullptr);
    ASSERT_EQ(Open(), 0);

    // `second` and `started` must be declared before `opened`: the future of std::async waits for
    // its thread when destroyed, and that thread still uses both.
    KovStorageSession second{};
    std::latch started(1);
    auto opened = std::async(std::launch::async, [&] {
        started.count_down();
        return KovSMS_Init(server_.get(), &state_, &second, 0, "U", "NODE2", "node2", "pw");
    });
    // Without this wait, a thread that was slow to start would look like one blocked on the mutex.
    started.wait();
    // Still waiting after 300 ms means that the open session keeps the second one out. The
    // KovSMS_Term below lets it in.
    EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(KovSMS_Term(server_.get(), &session_), 0);
    // The limit is generous so that a busy machine doesn't fail the test; normally the session
    // opens at once.
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(opened.get(), 0);
    EXPECT_NE(second.sms, nullptr);
    EXPECT_EQ(KovSMS_Term(server_.get(), &second), 0);
    EXPECT_EQ(second.sms, nullptr);
}

TEST_F(BridgeTest, ThreadSafePlugInSessionsRunSideBySide) {
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(state_.sms->mutex, nullptr);
    ASSERT_EQ(Open(), 0);
    KovStorageSession second{};
    auto opened = std::async(std::launch::async, [&] {
        return KovSMS_Init(server_.get(), &state_, &second, 0, "U", "NODE2", "node2", "pw");
    });
    // The first session is still open here, so becoming ready at all shows that the two don't
    // exclude each other.
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(opened.get(), 0);
    EXPECT_EQ(KovSMS_Term(server_.get(), &second), 0);
}

TEST_F(BridgeTest, AFailedSessionLeavesNoSessionAndNoLock) {
    setenv("ZEL_SMS_THREAD_SAFE", "0", 1);
    setenv("ZEL_SMS_FAULTS", "build=1", 1);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Open(), 2);
    EXPECT_EQ(session_.sms, nullptr);
    EXPECT_EQ(Numbers(), std::vector<int>{20});
    // trylock succeeds only if nobody holds the mutex, so the failed KovSMS_Init must have
    // released it. It is unlocked at once, or the next session would wait forever.
    ASSERT_EQ(pthread_mutex_trylock(state_.sms->mutex), 0);
    pthread_mutex_unlock(state_.sms->mutex);

    // Missing arguments: no session, no message.
    EXPECT_EQ(KovSMS_Init(server_.get(), &state_, &session_, 0, "U", "NODE1", nullptr, "pw"), 2);
    EXPECT_EQ(KovSMS_Init(server_.get(), &state_, &session_, 0, nullptr, "NODE1", "n", "pw"), 2);
    EXPECT_EQ(KovSMS_Init(server_.get(), &state_, nullptr, 0, "U", "NODE1", "n", "pw"), 2);
    EXPECT_EQ(session_.sms, nullptr);
    EXPECT_EQ(Numbers(), std::vector<int>{});
    // Logon names that are no directory names are refused by the plug-in.
    unsetenv("ZEL_SMS_FAULTS");
    Restart();
    // Restart() has opened a session, and the plug-in is still marked as not thread-safe. Opening
    // another on this thread without ending that one would wait for a mutex the thread itself
    // holds.
    KovSMS_Term(server_.get(), &session_);
    EXPECT_EQ(Open(0, "../x"), 2);
    EXPECT_EQ(Numbers(), std::vector<int>{20});
}

TEST_F(BridgeTest, ServerKind4NamesTheConnectionsInstance) {
    setenv("ZEL_SMS_SERVER_KIND", "4", 1);
    ASSERT_EQ(Start(), 0);
    // A wrong name on purpose: opening the session has to overwrite it with kInstance.
    std::strcpy(server_->instance, "OTHER");
    ASSERT_EQ(Open(), 0);
    EXPECT_STREQ(server_->instance, kInstance);
    // This plug-in names a kind-4 node's directory by the node name.
    EXPECT_EQ(Store("1FAA1", "data"), 0);
    // Upper-case NODE1 here, where the round trip with the default kind finds its files under
    // node1.
    EXPECT_EQ(zeltest::ReadFile(Path("NODE1", "AAA", "DOC", "1FAA1")), "data");
}

TEST_F(BridgeTest, SupportAndVersion) {
    ASSERT_EQ(Start(), 0);
    // Whether a feature is supported depends on the server kind as well as on its number: 0 is
    // supported by default but not for kind 3.
    EXPECT_EQ(KovSMS_Support(server_.get(), &state_, 0, 0), 0);
    EXPECT_EQ(KovSMS_Support(server_.get(), &state_, 1, 0), 2);
    setenv("ZEL_SMS_SERVER_KIND", "3", 1);
    // No KovSMS_Term first, because this test never opens a session.
    KovSMS_Shutdown(server_.get(), &state_);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(KovSMS_Support(server_.get(), &state_, 0, 0), 2);

    char version[kKovSMSVersionSize];
    EXPECT_EQ(KovSMS_GetSMSVersion(server_.get(), version, sizeof version), 0);
    EXPECT_STREQ(version, "5.4.0");
    // Room for two characters and the terminator: "5.4.0" is cut to "5." and the call still
    // returns 0.
    char small[3];
    EXPECT_EQ(KovSMS_GetSMSVersion(server_.get(), small, sizeof small), 0);
    EXPECT_STREQ(small, "5.");
}

TEST_F(BridgeTest, CacheOnlyAnswers) {
    // Cache-only storage is no error, so start and open answer 5 without leaving a plug-in or a
    // session. Operations then fail with 2 and post nothing, while ending the session and shutting
    // down still return 0, so a caller can clean up in the usual way.
    EXPECT_EQ(Start("CACHE_ONLY"), 5);
    EXPECT_EQ(state_.sms, nullptr);
    EXPECT_EQ(Open(), 5);
    EXPECT_EQ(session_.sms, nullptr);
    std::string data;
    EXPECT_EQ(Store("1FAA1", "data"), 2);
    EXPECT_EQ(Retrieve("1FAA1", &data), 2);
    EXPECT_EQ(Query("1FAA1", 1), 2);
    EXPECT_EQ(Delete("1FAA1"), 2);
    EXPECT_EQ(KovSMS_Support(server_.get(), &state_, 0, 0), 2);
    EXPECT_EQ(KovSMS_Term(server_.get(), &session_), 0);
    EXPECT_EQ(KovSMS_Shutdown(server_.get(), &state_), 0);
    EXPECT_EQ(Numbers(), std::vector<int>{});
}

TEST_F(BridgeTest, ShutdownFailureIsReportedAndTheShutdownGoesOn) {
    setenv("ZEL_SMS_FAULTS", "shutdown=7", 1);
    ASSERT_EQ(Start(), 0);
    // The failure is returned, but the plug-in is let go all the same: state_.sms is null
    // afterwards, and there is nothing left to shut down again.
    EXPECT_EQ(KovSMS_Shutdown(server_.get(), &state_), 2);
    EXPECT_EQ(state_.sms, nullptr);
    auto posted = Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].text.find("RC=7,"), std::string::npos) << posted[0].text;
}

// The plug-in takes the classes from the program that loads it.
TEST(BridgeExportsTest, TheProgramExportsTheClasses) {
    // These are mangled C++ names: a constructor, a const method, type information and a
    // base-class destructor. dlsym() finds them only if the program is linked to export its
    // symbols, and a changed signature changes the name expected here.
    for (const char* symbol :
         {"_ZN8SMSErrorC1E7_RCTypell", "_ZNK10ObjectName4nameEv", "_ZTI3SMS", "_ZN3SMSD2Ev"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, symbol), nullptr) << symbol;
}

}  // namespace
}  // namespace zelsmsms_bridge_test
