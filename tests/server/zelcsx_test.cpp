// User exits: each exit absent, present without its entry, and answering
// each result its wrapper maps; what the wrappers hand the exits; the
// start-up exits' all-or-nothing loading; the fax options as a parameter
// text; the table-space exit named by an absolute path; the update exit in
// a thread of its own; the load exit's ignored failures.
//
// Every test stages an exit directory of its own under $ZEL_TEST_TMP (links
// to the test libraries under the fixed file names) and points
// ZEL_USER_EXITS_DIR at it.

#include "server/zelcsx.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "content/zelparms.h"
#include "tests/platform/testutil.h"
#include "tests/server/zelcsx_testexit.h"
#include "wire/zelcs_results.h"

extern "C" {
// Drives each user-exit wrapper against a test library linked into a scratch directory under the
// exit names, then checks the result, the posted messages, the rollbacks and the arguments the
// exit received. This variable is the channel between the two sides: a test sets the answer and
// other inputs, calls a wrapper, and reads back what the entry recorded. Order matters: start-up
// exits are staged before KovCSX_Startup and the load exit before KovCSX_LoadExitInit, while the
// others need only be in place by the call that uses them.
ZelTestExitState ZelTestExit;
}

namespace zelcsx_test {

namespace {

struct Received {
    std::vector<std::string> texts;
};

// Copies the text, so it stays readable whatever the wrapper does with its buffer afterwards.
// user_data must be the Received that SetUp stores in msg_user_data.
int Collect(void* user_data, const char* text) {
    static_cast<Received*>(user_data)->texts.emplace_back(text);
    return 0;
}

// Global because the rollback hook gets no user pointer; SetUp resets it, and a test that counts
// per case resets it again.
int rollbacks = 0;
// Hands rc back unchanged, so that counting does not alter the result it was given.
int CountRollback(KovServer*, int rc) {
    ++rollbacks;
    return rc;
}

// The order is relied on by index: the first four are loaded by KovCSX_Startup, the next four are
// looked up per call, and the last belongs to KovCSX_LoadExitInit. CallAll must keep the same
// order.
const char* kAllExits[] = {"zelusec",  "zeluperm", "zeluprep", "zelufrm", "zelufax",
                           "zelusmxc", "zelutbl",  "zeluupdt", "zeluload"};

// Gives each test an empty exit directory, zeroed exit state and a zeroed server block whose
// messages land in received_.
class UserExitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With answer at zero every entry reports success until a test says otherwise.
        ZelTestExit = {};
        rollbacks = 0;
        dir_ = zeltest::MakeScratchDir("zelcsx");
        zeltest::PutEnv("ZEL_USER_EXITS_DIR", dir_.c_str());
        zeltest::PutEnv("ZEL_HONOR_ULOAD_RC", nullptr);
        server_ = new KovServer{};
        std::strcpy(server_->instance, "TESTINST");
        std::strcpy(server_->msg_info.user_id, "jdoe");
        server_->msg_callback = Collect;
        server_->msg_user_data = &received_;
        KovCSX_SetRollback(CountRollback);
    }
    void TearDown() override {
        // These calls take no server, so what they drop is held for the whole process and would
        // otherwise carry over into the next test.
        KovCSX_Shutdown();
        KovCSX_LoadExitTerm();
        KovCSX_SetRollback(nullptr);
        KovCSX_SetFaxOptionSetters(nullptr);
        delete server_;
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(dir_, ec);
    }

    // Links `library` into the exit directory as `name`.
    void Stage(const char* name, const char* library = ZELCSX_TESTEXIT) {
        // Throws if the name is already there, so a test that stages the same exit again must
        // empty the directory first.
        std::filesystem::create_symlink(library, dir_ + "/" + name);
    }
    void StageAll(const char* library = ZELCSX_TESTEXIT) {
        for (const char* name : kAllExits) Stage(name, library);
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    // The one message posted since the last look, or "" when none or more.
    std::string TakeMessage() {
        std::string text = received_.texts.size() == 1 ? received_.texts[0] : "";
        received_.texts.clear();
        return text;
    }

    // Calls every wrapper once; their results in kAllExits order.
    std::vector<int> CallAll() {
        KovExitApplGroupInfo group = {"Payroll", 5001, "AAA"};
        KovExitApplInfo appl = {};
        KovExitDocInfo doc = {};
        KovExitPermRequest perm = {};
        // A kind other than kKovExitPermQuery, so PERMEXIT allocates no replacement texts that
        // would have to be freed here.
        perm.kind = kKovExitPermApplGroup;
        perm.object.group = group;
        std::int32_t word = 1, out2 = 0, done = 0;
        char path[kKovExitPrepPathSize] = "/doc/file";
        char* fax = nullptr;
        char* data = nullptr;
        std::uint32_t length = 0;
        // Zeroed and of the minimum size, which must leave room for the instance pointer UPDTEXIT
        // reads out of the record.
        std::vector<char> record(kKovExitUpdtRecordMin);
        // A braced list is evaluated from left to right, so the calls run in kAllExits order and
        // their messages can be matched to exits by index. Moving the calls into function
        // arguments would lose that order.
        std::vector<int> rc = {
            KovCSX_Security(server_, nullptr, "jdoe", "pw", nullptr, nullptr, 0, "client"),
            KovCSX_PermissionExit(server_, &perm, &word),
            KovCSX_PrepExit(server_, &group, &appl, &doc, "", path),
            KovCSX_FRM(server_, 3, nullptr, nullptr, nullptr, "x", nullptr, 0, nullptr, nullptr,
                       nullptr, nullptr, 0, nullptr, nullptr, nullptr, &out2),
            KovCSX_DocPrinterOptions(server_, &group, &doc, &fax),
            KovCSX_SMExit(server_, &group, &doc, &data, &length),
            KovCSX_DBTableSpaceCreate(server_, &group, "ts", "ROOT.AAA1", nullptr, nullptr, 1,
                                      &done, nullptr),
            KovCSX_UpdtExit(server_, record.data(), 0),
            KovCSX_LoadExit(server_, &group, &appl, nullptr, 1, 0, nullptr, nullptr, nullptr,
                            nullptr, 0, nullptr, 'x'),
        };
        // Stays null when no fax field is filled, which free accepts. data needs no release
        // because SMEXTCAC never sets it.
        std::free(fax);
        return rc;
    }

    std::string dir_;
    KovServer* server_ = nullptr;
    Received received_;
};

// A missing library is not an error: with an empty directory both initialisations succeed, nothing
// is posted, and only the wrappers' results show that no exit ran.
TEST_F(UserExitTest, AbsentExitsAreNotInUse) {
    EXPECT_EQ(KovCSX_Startup(server_), 0);
    EXPECT_EQ(KovCSX_LoadExitInit(server_), 0);
    // Start-up and per-call exits: 10; the load exit: 0.
    EXPECT_EQ(CallAll(), (std::vector<int>{10, 10, 10, 10, 10, 10, 10, 10, 0}));
    EXPECT_EQ(ZelTestExit.calls, 0);
    EXPECT_TRUE(received_.texts.empty());
}

TEST_F(UserExitTest, EveryExitIsCalledWhenPresent) {
    StageAll();
    ASSERT_EQ(KovCSX_Startup(server_), 0);
    ASSERT_EQ(KovCSX_LoadExitInit(server_), 0);
    EXPECT_EQ(CallAll(), std::vector<int>(9, 0));
    // Tells a real call from a wrapper that returns 0 by itself; one such wrapper would leave the
    // count at 8.
    EXPECT_EQ(ZelTestExit.calls, 9);
    EXPECT_TRUE(received_.texts.empty());
}

// A start-up exit without its entry stops the start-up, names the library,
// and leaves none of the start-up exits loaded.
TEST_F(UserExitTest, StartupExitWithoutItsEntryStopsTheStartup) {
    for (int broken = 0; broken < 4; ++broken) {
        // The links of the previous round must go first, since Stage cannot replace an existing
        // name.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        for (int i = 0; i < 4; ++i)
            Stage(kAllExits[i], i == broken ? ZELCSX_NOENTRY : ZELCSX_TESTEXIT);
        EXPECT_EQ(KovCSX_Startup(server_), kKovCSFailed) << kAllExits[broken];
        std::string message = TakeMessage();
        EXPECT_NE(message.find("Unable to load module >" + Path(kAllExits[broken]) + "<"),
                  std::string::npos)
            << message;
        // In the rounds where broken is 1, 2 or 3, zelusec itself has a good library, so this
        // result shows that one bad exit takes the sound ones down with it.
        EXPECT_EQ(KovCSX_Security(server_, nullptr, "jdoe", "pw", nullptr, nullptr, 0, ""),
                  kKovCSNotAvailable);
    }
}

TEST_F(UserExitTest, PerCallExitWithoutItsEntryGivesSixAndNamesTheLibrary) {
    StageAll(ZELCSX_NOENTRY);
    for (const char* name : {"zelusec", "zeluperm", "zeluprep", "zelufrm"})
        std::filesystem::remove(Path(name));  // start-up exits are covered above
    // The failure's one message is taken by the next line, so the count further down covers
    // CallAll alone.
    EXPECT_EQ(KovCSX_LoadExitInit(server_), kKovCSFailed);
    EXPECT_NE(TakeMessage().find(">" + Path("zeluload") + "<"), std::string::npos);
    std::vector<int> rc = CallAll();
    // The first four results are skipped because KovCSX_Startup was never called here. The load
    // exit gives 0, as if absent, once its initialisation has failed, so five results come with
    // only four messages.
    EXPECT_EQ(std::vector<int>(rc.begin() + 4, rc.end()), (std::vector<int>{6, 6, 6, 6, 0}));
    ASSERT_EQ(received_.texts.size(), 4u);
    const char* per_call[] = {"zelufax", "zelusmxc", "zelutbl", "zeluupdt"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(received_.texts[i].find("Unable to load module >" + Path(per_call[i]) + "<"),
                  std::string::npos)
            << received_.texts[i];
    }
    EXPECT_EQ(rollbacks, 4);  // each request's unit of work is rolled back
}

TEST_F(UserExitTest, SecurityAnswersMapToResults) {
    Stage("zelusec");
    ASSERT_EQ(KovCSX_Startup(server_), 0);
    // Answers 1, 2 and 4 are refusals with results of their own, and 4 gives the same 10 as an
    // absent exit. Answer 3 lies between two mapped values, so it catches a mapping that tests a
    // range; -1 and 99 lie outside on both sides.
    struct Case {
        int answer, rc;
        bool reported;
    } cases[] = {{0, 0, false}, {1, 13, false}, {2, 12, false}, {4, 10, false},
                 {3, 6, true},  {-1, 6, true},  {99, 6, true}};
    for (const Case& c : cases) {
        ZelTestExit.answer = c.answer;
        rollbacks = 0;
        EXPECT_EQ(KovCSX_Security(server_, "admin", "jdoe", "pw", "jdoe2", "new", 3, "client"),
                  c.rc)
            << c.answer;
        // Only an unmapped answer rolls back, and exactly once; a plain refusal leaves the unit of
        // work alone.
        EXPECT_EQ(rollbacks, c.reported ? 1 : 0);
        std::string message = TakeMessage();
        if (c.reported) {
            EXPECT_NE(message.find("The userexit >" + Path("zelusec") +
                                   "< failed.  rc=" + std::to_string(c.answer)),
                      std::string::npos)
                << message;
        } else {
            EXPECT_EQ(message, "");
        }
    }
    // These read what the last case left behind, the one with answer 99, so they also show that
    // the exit's message text is still in the server block after a failure.
    EXPECT_EQ(ZelTestExit.action, 3);
    EXPECT_STREQ(static_cast<const char*>(ZelTestExit.slot4), "jdoe2");
    EXPECT_STREQ(ZelTestExit.instance, "TESTINST");
    EXPECT_STREQ(server_->msg_text, "from the exit");
}

// The wrappers whose exits answer 0 for success: 0 gives 0, anything else
// message 161 and 6.
TEST_F(UserExitTest, NonZeroAnswersAreReportedAsFailures) {
    StageAll();
    ASSERT_EQ(KovCSX_Startup(server_), 0);
    ASSERT_EQ(KovCSX_LoadExitInit(server_), 0);
    // Without this the load exit's 7 would be ignored and the last result would be 0 instead of 6.
    zeltest::PutEnv("ZEL_HONOR_ULOAD_RC", "1");
    ZelTestExit.answer = 7;
    std::vector<int> rc = CallAll();
    // Starts at index 1 because the security exit has its own mapping, covered above; 7 is
    // unmapped there too, which is why nine messages are expected.
    EXPECT_EQ(std::vector<int>(rc.begin() + 1, rc.end()), std::vector<int>(8, 6));
    ASSERT_EQ(received_.texts.size(), 9u);  // the security exit's too
    for (int i = 0; i < 9; ++i) {
        EXPECT_NE(
            received_.texts[i].find("The userexit >" + Path(kAllExits[i]) + "< failed.  rc=7"),
            std::string::npos)
            << received_.texts[i];
    }
}

TEST_F(UserExitTest, LoadExitFailureIsIgnoredUnlessHonoured) {
    Stage("zeluload");
    ASSERT_EQ(KovCSX_LoadExitInit(server_), 0);
    // A repeated initialisation succeeds, and the single KovCSX_LoadExitTerm below is still enough
    // to unload the exit.
    ASSERT_EQ(KovCSX_LoadExitInit(server_), 0);  // once
    ZelTestExit.answer = 3;
    // The setting counts as a number: unset, "0" and the non-numeric "abc" all leave the failure
    // ignored, while any of the non-zero values tried, even a negative one, turns it into 6.
    struct Case {
        const char* honor;
        int rc;
    } cases[] = {{nullptr, 0}, {"0", 0}, {"abc", 0}, {"1", 6}, {"-2", 6}};
    for (const Case& c : cases) {
        zeltest::PutEnv("ZEL_HONOR_ULOAD_RC", c.honor);
        EXPECT_EQ(KovCSX_LoadExit(server_, nullptr, nullptr, nullptr, 0x100000000ull, 0, nullptr,
                                  nullptr, nullptr, nullptr, 0, nullptr, 'x'),
                  c.rc)
            << (c.honor ? c.honor : "unset");
    }
    // 0x100000000 is one more than 32 bits can hold. Plain truncation would give 0, so this
    // expects the cut copy to stop at the largest 32-bit value while arg5 keeps the whole one.
    EXPECT_EQ(ZelTestExit.arg5_32, 0xFFFFFFFFu);
    EXPECT_EQ(ZelTestExit.arg5, 0x100000000ull);
    EXPECT_STREQ(ZelTestExit.instance, "TESTINST");
    KovCSX_LoadExitTerm();
    EXPECT_EQ(KovCSX_LoadExit(server_, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                              nullptr, 0, nullptr, 'x'),
              0);
    // One call for each of the five cases; the call after KovCSX_LoadExitTerm returned 0 without
    // reaching the exit.
    EXPECT_EQ(ZelTestExit.calls, 5);
}

TEST_F(UserExitTest, PermissionQueryGetsReplacementTexts) {
    Stage("zeluperm");
    ASSERT_EQ(KovCSX_Startup(server_), 0);
    KovExitPermRequest request = {};
    request.kind = kKovExitPermQuery;
    request.detail.query.where = "a = 1";
    std::int32_t word = 1;
    ASSERT_EQ(KovCSX_PermissionExit(server_, &request, &word), 0);
    EXPECT_EQ(word, 2);
    EXPECT_STREQ(request.detail.query.new_where, "fld = 1");
    EXPECT_STREQ(request.detail.query.new_restriction, "fld > 0");
    // PERMEXIT allocates both texts with strdup, and the wrapper leaves them to its caller to
    // free.
    std::free(request.detail.query.new_where);
    std::free(request.detail.query.new_restriction);
}

TEST_F(UserExitTest, PreviewExitMayNameAnotherFile) {
    Stage("zeluprep");
    ASSERT_EQ(KovCSX_Startup(server_), 0);
    char path[kKovExitPrepPathSize] = "/doc/file";
    ASSERT_EQ(KovCSX_PrepExit(server_, nullptr, nullptr, nullptr, "", path), 0);
    EXPECT_STREQ(path, "/new/path");
    ZelTestExit.answer = 1;
    // The first call replaced the path, so it is set again. PREPEXIT writes "/new/path" before it
    // returns its answer, so finding the old path afterwards shows that the wrapper holds back a
    // failed exit's text.
    std::strcpy(path, "/doc/file");
    EXPECT_EQ(KovCSX_PrepExit(server_, nullptr, nullptr, nullptr, "", path), kKovCSFailed);
    EXPECT_STREQ(path, "/doc/file");  // a failed exit changes nothing
}

TEST_F(UserExitTest, FaxOptionsBecomePrintOptions) {
    Stage("zelufax");
    // Must be in the order of ZelTestExit.fax and of the fields FAXOPTS fills: index 2 is the
    // recipient fax and index 3 the sender's name. A swapped pair would file a value under the
    // wrong option.
    KovCSXParmSetter setters[] = {
        ParmsSetPrtOptionsRecipientAttn, ParmsSetPrtOptionsRecipientCompany,
        ParmsSetPrtOptionsRecipientFax,  ParmsSetPrtOptionsSenderFrom,
        ParmsSetPrtOptionsSenderCompany, ParmsSetPrtOptionsSenderTelephone,
        ParmsSetPrtOptionsSenderFax,     ParmsSetPrtOptionsSenderCoverpage};
    // A non-null marker that is never dereferenced; it shows that the wrapper itself stores null,
    // on failure as well as when there is nothing to say.
    char* text = reinterpret_cast<char*>(1);
    // Without the parameter-text layer a filled field cannot be written.
    ZelTestExit.fax[2] = "555-0100";
    EXPECT_EQ(KovCSX_DocPrinterOptions(server_, nullptr, nullptr, &text), kKovCSFailed);
    EXPECT_EQ(text, nullptr);
    KovCSX_SetFaxOptionSetters(setters);

    // Nothing filled: no text.
    ZelTestExit = {};
    text = reinterpret_cast<char*>(1);
    ASSERT_EQ(KovCSX_DocPrinterOptions(server_, nullptr, nullptr, &text), 0);
    EXPECT_EQ(text, nullptr);

    // Only the recipient fax: one print option.
    ZelTestExit.fax[2] = "555-0100";
    ASSERT_EQ(KovCSX_DocPrinterOptions(server_, nullptr, nullptr, &text), 0);
    ASSERT_NE(text, nullptr);
    char expected[PARMS_BUFFER_SIZE] = "";
    // Built from an empty text with the same setter, so equality means that no other option was
    // added.
    ParmsSetPrtOptionsRecipientFax(expected, "555-0100");
    EXPECT_STREQ(text, expected);
    char* fax = ParmsGetPrtOptionsRecipientFax(text);
    EXPECT_STREQ(fax, "555-0100");
    char* attn = ParmsGetPrtOptionsRecipientAttn(text);
    EXPECT_TRUE(attn == nullptr || *attn == '\0');
    std::free(fax);
    std::free(attn);
    std::free(text);

    // A field filled to its last byte, without a terminator, is taken whole
    // and no further.
    std::string full(33, '7');
    // fax keeps only the pointer, so full must outlive the call.
    ZelTestExit.fax[2] = full.c_str();
    ZelTestExit.fax[3] = "Sender";
    ASSERT_EQ(KovCSX_DocPrinterOptions(server_, nullptr, nullptr, &text), 0);
    fax = ParmsGetPrtOptionsRecipientFax(text);
    EXPECT_EQ(std::string(fax), full);
    char* from = ParmsGetPrtOptionsSenderFrom(text);
    EXPECT_STREQ(from, "Sender");
    std::free(fax);
    std::free(from);
    std::free(text);
}

TEST_F(UserExitTest, StorageExitReturnsItsLength) {
    Stage("zelusmxc");
    std::uint32_t length = 0;
    char* data = nullptr;
    ASSERT_EQ(KovCSX_SMExit(server_, nullptr, nullptr, &data, &length), 0);
    EXPECT_EQ(length, 5u);
    // An exit that has nothing for the document says so by the length.
    ZelTestExit.sm_has_none = 1;
    // Starts non-zero, so that the 0 below can only have been written during the call.
    length = 7;
    ASSERT_EQ(KovCSX_SMExit(server_, nullptr, nullptr, &data, &length), 0);
    EXPECT_EQ(length, 0u);
    ZelTestExit.sm_has_none = 0;
}

TEST_F(UserExitTest, TableSpaceExitFromItsConfiguredPath) {
    std::string own = dir_ + "/elsewhere";
    std::filesystem::create_directory(own);
    // Named differently from zelutbl, so it can only be found through the setting.
    std::filesystem::create_symlink(ZELCSX_TESTEXIT, own + "/libts.so");
    std::int32_t done = 0;
    // No "zelutbl" in the exit directory, but the setting names a library.
    EXPECT_EQ(KovCSX_DBTableSpaceCreate(server_, nullptr, "ts", "t", "i", "CREATE INDEX", 3, &done,
                                        (own + "/libts.so").c_str()),
              0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(ZelTestExit.action, 3);
    EXPECT_STREQ(ZelTestExit.instance, "TESTINST");
    // A setting that is not an absolute path means the exit directory's.
    EXPECT_EQ(KovCSX_DBTableSpaceCreate(server_, nullptr, "ts", "t", "i", "", 3, &done, "libts.so"),
              kKovCSNotAvailable);
    // Staging between two calls is enough, with no start-up in between: the same call that gave
    // kKovCSNotAvailable now succeeds.
    Stage("zelutbl");
    EXPECT_EQ(KovCSX_DBTableSpaceCreate(server_, nullptr, "ts", "t", "i", "", 3, &done, "libts.so"),
              0);
}

TEST_F(UserExitTest, UpdateExitGetsTheInstanceAndMayRunInItsOwnThread) {
    Stage("zeluupdt");
    std::vector<char> record(kKovExitUpdtRecordMin);
    ASSERT_EQ(KovCSX_UpdtExit(server_, record.data(), 0), 0);
    // The record was all zeros, so the wrapper must have stored the instance pointer in it.
    EXPECT_STREQ(ZelTestExit.instance, "TESTINST");
    EXPECT_EQ(ZelTestExit.thread, static_cast<std::uint64_t>(pthread_self()));
    ASSERT_EQ(KovCSX_UpdtExit(server_, record.data(), 1), 0);
    // The calling thread is still alive, so its id cannot have been reused. Reading the state
    // straight after the call relies on the wrapper waiting for the thread to end.
    EXPECT_NE(ZelTestExit.thread, static_cast<std::uint64_t>(pthread_self()));
    ZelTestExit.answer = 2;
    // The answer has to travel back from the other thread to become the result.
    EXPECT_EQ(KovCSX_UpdtExit(server_, record.data(), 1), kKovCSFailed);
}

TEST_F(UserExitTest, RecordExitGetsItsArgumentsUnchanged) {
    Stage("zelufrm");
    ASSERT_EQ(KovCSX_Startup(server_), 0);
    std::int32_t out2 = 0;
    // Every pointer that may be absent is null, so the wrapper must pass them on without looking
    // through them.
    ASSERT_EQ(KovCSX_FRM(server_, 9, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                         nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, &out2),
              0);
    EXPECT_EQ(ZelTestExit.action, 9);
    EXPECT_EQ(out2, 1);
    EXPECT_STREQ(ZelTestExit.instance, "TESTINST");
}

}  // namespace
}  // namespace zelcsx_test
