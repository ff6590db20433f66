// Message posting: the kinds of values, the nine-value limit, cut values,
// the substitute rows, the server identity, and where the text goes (the
// connection's callback, the standard error stream, nowhere for a server's
// own record), through the letter-tagged list and the typed front.

#include "server/zelmsg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/zelmsgs.h"
#include "tests/platform/testutil.h"
#include "wire/zelcs_results.h"

namespace zelmsg_test {

namespace {

// Message 13 (row 1) has five inserts and is returned to the client.
const int kDbError = KovMSGS_IndexOf(13);
// Message 30 (row 13), "Login: %1$s", is only logged.
const int kLogin = KovMSGS_IndexOf(30);
// Message 147 appends the server identity.
const int kInitEnv = KovMSGS_IndexOf(147);
// Message 89 has no English text.
const int kNoText = KovMSGS_IndexOf(89);

struct Received {
    std::vector<std::string> texts;
    int answer = 0;
};

int Callback(void* user_data, const char* text) {
    auto* r = static_cast<Received*>(user_data);
    r->texts.emplace_back(text);
    return r->answer;
}

class MsgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Logged messages go to a scratch console, and "zellog" stays off:
        // these tests look at the text returned to the client.
        dir_ = zeltest::MakeScratchDir("zelmsg");
        KovMsgP_SetConsolePath((dir_ + "/console").c_str());
        // The connection is a client's: logged messages are forwarded, and
        // the forward does nothing.
        static const KovMsgLogOps kQuietForward = {
            .forward = [](KovServer*, int, int, const KovMsgField*, KovDocHandle*, char,
                          KovCSGetDataFunc) { return 0; },
            .find_group = nullptr,
            .store_row = nullptr,
        };
        KovMsg_SetLogOps(&kQuietForward);
        server_ = new KovServer{};
        server_->conn.kind = kKovConnTcpIp;
        server_->conn.cfg = strdup("[CFG]\nZEL_DISABLE_ZELLOG=1\n");
        KovMsg_Init(server_, 1);
        std::strcpy(server_->server_name, "srv1");
        server_->msg_callback = Callback;
        server_->msg_user_data = &received_;
    }
    void TearDown() override {
        KovMsg_Term();
        KovMsg_SetLogOps(nullptr);
        KovMsgP_SetConsolePath(nullptr);
        std::free(server_->conn.cfg);
        delete server_;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Format(int index, const std::vector<KovMsgField>& fields) {
        char text[kKovMsgTextSize];
        KovMsgP_Format(server_, index, static_cast<int>(fields.size()), fields.data(), text,
                       sizeof text);
        return text;
    }

    std::string dir_;
    KovServer* server_;
    Received received_;
};

TEST_F(MsgTest, FormatsTheFieldsOfEveryKind) {
    EXPECT_EQ(KovCS_Msg(server_, kDbError, 'B', 9223372036854775807LL, 'D', 1.5, 'I', -7, 'N',
                        static_cast<short>(-32768), 'S', "x.cpp", 'V'),
              0);
    ASSERT_EQ(received_.texts.size(), 1u);
    EXPECT_EQ(received_.texts[0],
              "DB Error: 9223372036854775807 -- SQLSTATE=1.500, SQLCODE=-7, File=-32768, "
              "Line=x.cpp");

    // The typed front gives the same text from the values' own types.
    EXPECT_EQ(KovCS_Post(server_, kDbError, std::int64_t{9223372036854775807LL}, 1.5, -7,
                         static_cast<short>(-32768), "x.cpp"),
              0);
    ASSERT_EQ(received_.texts.size(), 2u);
    EXPECT_EQ(received_.texts[1], received_.texts[0]);
}

TEST_F(MsgTest, Cases) {
    const std::string long_value(600, 'v');
    struct Case {
        const char* name;
        int rc;
        std::size_t returned;  // texts given to the callback
        std::string text;      // the one returned, when any
    };
    auto post = [&](int which) -> int {
        switch (which) {
            case 0:  // a tenth and twelfth value are not used and do not fail
                return KovCS_Msg(server_, kDbError, 'S', "1", 'S', "2", 'S', "3", 'S', "4", 'S',
                                 "5", 'S', "6", 'S', "7", 'S', "8", 'S', "9", 'S', "10", 'I', 11,
                                 'X', 12, 'V');
            case 1:  // an unknown kind posts nothing
                return KovCS_Msg(server_, kDbError, 'S', "a", 'X', 1, 'V');
            case 2:  // a value of 600 characters is cut to 512
                return KovCS_Msg(server_, kDbError, 'S', long_value.c_str(), 'V');
            case 3:  // missing values and a null string are empty
                return KovCS_Msg(server_, kDbError, 'S', static_cast<const char*>(nullptr), 'V');
            case 4:  // the callback's failure gives 6
                received_.answer = 1;
                return KovCS_Msg(server_, kDbError, 'I', 1, 'V');
            case 5:  // a message that is only logged is not returned
                return KovCS_Msg(server_, kLogin, 'S', "jdoe", 'V');
            case 6:  // a library server's own record gets nothing back
                server_->conn.kind = kKovConnLocal;
                server_->conn.flags1 |= kKovCF1OwnRecord;
                return KovCS_Msg(server_, kDbError, 'I', 1, 'V');
            case 7:  // the server identity is appended
                return KovCS_Msg(server_, kInitEnv, 'I', 590, 'S', "zelcfg.cpp", 'I', 10, 'V');
            case 8:  // a forwarded message names the client information
                server_->conn.flags1 |= kKovCF1Forwarded;
                std::strcpy(server_->msg_info.identity, "objsrv2");
                return KovCS_Msg(server_, kInitEnv, 'I', 590, 'V');
            case 9:  // an index outside the table is only logged
                return KovCS_Msg(server_, 5000, 'I', 1, 'V');
            default:
                return -1;
        }
    };
    const Case cases[] = {
        {"ten values", 0, 1, "DB Error: 1 -- SQLSTATE=2, SQLCODE=3, File=4, Line=5"},
        {"unknown kind", 6, 0, ""},
        {"long value", 0, 1,
         "DB Error: " + std::string(512, 'v') + " -- SQLSTATE=, SQLCODE=, File=, Line="},
        {"null string", 0, 1, "DB Error:  -- SQLSTATE=, SQLCODE=, File=, Line="},
        {"callback fails", 6, 1, "DB Error: 1 -- SQLSTATE=, SQLCODE=, File=, Line="},
        {"only logged", 0, 0, ""},
        // The library server's own record logs it, and has no "System Log"
        // group.
        {"own record", 6, 0, ""},
        {"server identity", 0, 1, "Unable to initialize server environment.  rc=590  Srvr->srv1<-"},
        {"forwarded", 0, 1, "Unable to initialize server environment.  rc=590  Srvr->objsrv2<-"},
        {"outside the table", 0, 0, ""},
    };
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        TearDown();
        received_ = Received{};
        SetUp();
        EXPECT_EQ(post(i), c.rc);
        ASSERT_EQ(received_.texts.size(), c.returned);
        if (c.returned) {
            EXPECT_EQ(received_.texts[0], c.text);
        }
    }
}

TEST_F(MsgTest, TextsOfLoggedAndSubstituteRows) {
    KovMsgField jdoe{};
    KovMsgP_SetField(&jdoe, "jdoe");
    EXPECT_EQ(Format(kLogin, {jdoe}), "Login: jdoe");
    EXPECT_EQ(Format(5000, {}), "Message Error");
    EXPECT_EQ(Format(-1, {}), "Message Error");
    // A row without a text of its own gets the message module's stand-in.
    KovMsgsInfo row;
    ASSERT_EQ(KovMSGS_GetMessage(kNoText, &row), 0);
    ASSERT_NE(row.text, nullptr);
    EXPECT_EQ(Format(kNoText, {}), row.text);
    // An insert that looks like a format stays text.
    KovMsgField fmt{};
    KovMsgP_SetField(&fmt, "%s%n%1$s");
    EXPECT_EQ(Format(kLogin, {fmt}), "Login: %s%n%1$s");
}

TEST_F(MsgTest, ValueTextsFitTheWire) {
    KovMsgField f{};
    KovMsgP_SetField(&f, 1e300);
    EXPECT_EQ(f.kind, 'D');
    EXPECT_LE(std::strlen(f.text), 32u);
    EXPECT_EQ(std::string(f.text), "1e+300");
    KovMsgP_SetField(&f, static_cast<long long>(INT64_MIN));
    EXPECT_EQ(std::string(f.text), "-9223372036854775808");
    EXPECT_EQ(f.kind, 'B');
    KovMsgP_SetField(&f, static_cast<short>(7));
    EXPECT_EQ(f.kind, 'N');
}

TEST_F(MsgTest, WithoutConnectionOrCallbackTheTextGoesToStandardError) {
    ::testing::internal::CaptureStderr();
    // Without a connection both are logged, and there is no "System Log"
    // group to store them in.
    EXPECT_EQ(KovCS_Msg(nullptr, kDbError, 'S', "a", 'V'), kKovCSFailed);
    EXPECT_EQ(KovCS_Msg(nullptr, kLogin, 'S', "jdoe", 'V'), kKovCSFailed);  // only logged
    server_->msg_callback = nullptr;
    EXPECT_EQ(KovCS_Post(server_, kDbError, "b"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "DB Error: a -- SQLSTATE=, SQLCODE=, File=, Line=\n"
              "DB Error: b -- SQLSTATE=, SQLCODE=, File=, Line=\n");
}

TEST_F(MsgTest, HandleMsgPostsLikeMsg) {
    EXPECT_EQ(KovCS_HandleMsg(server_, kDbError, nullptr, 'T', nullptr, 'I', 3, 'V'), 0);
    ASSERT_EQ(received_.texts.size(), 1u);
    EXPECT_EQ(received_.texts[0], "DB Error: 3 -- SQLSTATE=, SQLCODE=, File=, Line=");
    EXPECT_EQ(KovCS_HandleMsg(server_, kDbError, nullptr, 'T', nullptr, 'Q', 3, 'V'), kKovCSFailed);
}

// The typed front refuses types that would be converted silently.
static_assert(KovMsgKindOf<int>::kAllowed && KovMsgKindOf<std::int64_t>::kAllowed &&
              KovMsgKindOf<short>::kAllowed && KovMsgKindOf<double>::kAllowed &&
              KovMsgKindOf<const char*>::kAllowed);
static_assert(!KovMsgKindOf<unsigned>::kAllowed && !KovMsgKindOf<std::size_t>::kAllowed &&
              !KovMsgKindOf<bool>::kAllowed && !KovMsgKindOf<float>::kAllowed &&
              !KovMsgKindOf<std::string>::kAllowed && !KovMsgKindOf<char>::kAllowed);

}  // namespace
}  // namespace zelmsg_test
