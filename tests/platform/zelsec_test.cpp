// Tests of the logon security context: on this platform it offers no
// context, and every step refuses a missing or dead context. The steps are
// also exercised on a context built by hand, as a platform that had one
// would make it.
#include "platform/zelsec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/platform/testutil.h"

namespace zelsec_test {

namespace {

// Builds a context the way a platform with one would. calloc zeroes it, so `done` starts at 0 and
// the copied user name is followed by zeros. The caller owns the block and ends it with
// KovSECURITY_Term, or with std::free once the tag is spoiled. `user` and its terminating zero
// must fit between KOVSECURITY_USER_POS and the end of the token.
KovSecurityContext* MakeContext(const char* user) {
    auto* context = static_cast<KovSecurityContext*>(std::calloc(1, sizeof(KovSecurityContext)));
    std::memcpy(context->tag, "SOHP", 4);
    context->token[KOVSECURITY_LF_POS] = '\n';
    std::strcpy(reinterpret_cast<char*>(context->token + KOVSECURITY_USER_POS), user);
    return context;
}

// The peer's token, laid out as MakeContext lays out the context's own, so equal user names give
// equal bytes in both. It lives on the stack and has no tag.
struct Token {
    unsigned char bytes[KOVSECURITY_TOKEN_SIZE] = {};
    explicit Token(const char* user) {
        bytes[KOVSECURITY_LF_POS] = '\n';
        std::strcpy(reinterpret_cast<char*>(bytes + KOVSECURITY_USER_POS), user);
    }
};

TEST(Security, UnifiedLogonIsNotAvailable) {
    // A non-null marker that is not dereferenced here; the null check below then proves that Init
    // itself cleared the pointer.
    KovSecurityContext* context = reinterpret_cast<KovSecurityContext*>(0x1);
    EXPECT_EQ(KovSECURITY_Init(&context), 1);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(KovSECURITY_Init(nullptr), 1);
    KovSECURITY_Term(nullptr);  // nothing to end
}

TEST(Security, MissingContextRefusesEverything) {
    Token peer("alice");
    const unsigned char* token = peer.bytes;
    // 99 and 0 are values a refusal has to overwrite, so the checks below cannot pass on
    // leftovers.
    size_t length = 99;
    int complete = 0;
    EXPECT_EQ(KovSECURITY_Client(nullptr, nullptr, 0, &token, &length, &complete), 1);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(complete, 1);

    // The Client call cleared the pointer and set `complete`, so both are set back before Server
    // is tried.
    token = peer.bytes;
    complete = 0;
    EXPECT_EQ(
        KovSECURITY_Server(nullptr, peer.bytes, sizeof peer.bytes, &token, &length, &complete), 1);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(complete, 1);
}

TEST(Security, ClientHandsOutTokenOnceThenCompletes) {
    KovSecurityContext* context = MakeContext("alice");
    const unsigned char* token = nullptr;
    size_t length = 0;
    int complete = -1;
    EXPECT_EQ(KovSECURITY_Client(context, nullptr, 0, &token, &length, &complete), 0);
    // The token handed out points into the context and is no copy, so it must not be used after
    // KovSECURITY_Term.
    EXPECT_EQ(token, context->token);
    EXPECT_EQ(length, KOVSECURITY_TOKEN_SIZE);
    EXPECT_EQ(complete, 0);
    // `done` is already set although `complete` is still 0: the second call is the one that
    // reports the end, without a token.
    EXPECT_NE(context->done, 0);
    EXPECT_EQ(KovSECURITY_Client(context, nullptr, 0, &token, &length, &complete), 0);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(complete, 1);
    KovSECURITY_Term(context);
}

TEST(Security, ServerChecksThePeerToken) {
    // The first row is accepted. The refused rows after it, except the last, each change one
    // thing: the name, a longer name with the same beginning, the length, or one side's line feed.
    struct Case {
        const char* own_user;
        const char* peer_user;
        size_t peer_length;
        bool peer_lf;
        bool own_lf;
        int expected;
    } cases[] = {
        {"alice", "alice", KOVSECURITY_TOKEN_SIZE, true, true, 0},
        {"alice", "bob", KOVSECURITY_TOKEN_SIZE, true, true, 1},
        {"alice", "alicex", KOVSECURITY_TOKEN_SIZE, true, true, 1},
        {"alice", "alice", KOVSECURITY_TOKEN_SIZE - 1, true, true, 1},
        {"alice", "alice", KOVSECURITY_TOKEN_SIZE, false, true, 1},
        {"alice", "alice", KOVSECURITY_TOKEN_SIZE, true, false, 1},
        {"", "", KOVSECURITY_TOKEN_SIZE, true, true, 1},  // no one to vouch for
    };
    for (const Case& c : cases) {
        KovSecurityContext* context = MakeContext(c.own_user);
        if (!c.own_lf) context->token[KOVSECURITY_LF_POS] = ' ';
        Token peer(c.peer_user);
        if (!c.peer_lf) peer.bytes[KOVSECURITY_LF_POS] = 'x';
        const unsigned char* reply = peer.bytes;
        size_t length = 7;
        int complete = 0;
        EXPECT_EQ(
            KovSECURITY_Server(context, peer.bytes, c.peer_length, &reply, &length, &complete),
            c.expected)
            << c.own_user << " / " << c.peer_user << " " << c.peer_length;
        // Accepted or refused, the server has no token to send back and is complete after one
        // call; the result and `done` tell the outcomes apart.
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(complete, 1);
        EXPECT_EQ(context->done != 0, c.expected == 0);
        KovSECURITY_Term(context);
    }
    // A null peer token is refused even when its stated length is right.
    KovSecurityContext* context = MakeContext("alice");
    int complete = 0;
    EXPECT_EQ(
        KovSECURITY_Server(context, nullptr, KOVSECURITY_TOKEN_SIZE, nullptr, nullptr, &complete),
        1);
    KovSECURITY_Term(context);
}

TEST(Security, UnterminatedUserNamesAreRefused) {
    KovSecurityContext* context = MakeContext("");
    Token peer("");
    // Both name fields are filled to the token's end and match byte for byte, so equality alone
    // must not be enough to accept them.
    std::memset(context->token + KOVSECURITY_USER_POS, 'a',
                KOVSECURITY_TOKEN_SIZE - KOVSECURITY_USER_POS);
    std::memset(peer.bytes + KOVSECURITY_USER_POS, 'a',
                KOVSECURITY_TOKEN_SIZE - KOVSECURITY_USER_POS);
    int complete = 0;
    EXPECT_EQ(
        KovSECURITY_Server(context, peer.bytes, sizeof peer.bytes, nullptr, nullptr, &complete), 1);
    KovSECURITY_Term(context);
}

TEST(Security, DeadContextIsRefused) {
    KovSecurityContext* context = MakeContext("alice");
    std::memcpy(context->tag, "XOHP", 4);
    Token peer("alice");
    int complete = 0;
    EXPECT_EQ(KovSECURITY_Client(context, nullptr, 0, nullptr, nullptr, &complete), 1);
    EXPECT_EQ(
        KovSECURITY_Server(context, peer.bytes, sizeof peer.bytes, nullptr, nullptr, &complete), 1);
    // Freed directly, because KovSECURITY_Term ends the process when the tag is wrong, as the
    // death test below shows.
    std::free(context);
}

TEST(SecurityDeathTest, TermOfAWrongTagEndsTheProcess) {
    // In this style the child process runs the test binary anew instead of going on from a bare
    // fork, which suits a process that may have threads. The empty pattern matches whatever is
    // printed, so just the abnormal end is checked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KovSecurityContext* context = MakeContext("alice");
            std::memcpy(context->tag, "NOPE", 4);
            KovSECURITY_Term(context);
        },
        "");
}

TEST(Security, AlternateUnifiedSwitch) {
    // The value counts as a number read from its start: "7x" gives 7 and "-2" is not zero, so both
    // switch on, while "abc" gives 0.
    struct Case {
        const char* value;
        bool expected;
    } cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"abc", false},
                 {"1", true},      {"-2", true}, {"7x", true}};
    for (const Case& c : cases) {
        zeltest::PutEnv("ZELHOLM_ALTERNATE_UNIFIED_LOGIN", c.value);
        EXPECT_EQ(KovSECURITYP_AlternateUnified(), c.expected) << (c.value ? c.value : "(unset)");
    }
    unsetenv("ZELHOLM_ALTERNATE_UNIFIED_LOGIN");
}

}  // namespace
}  // namespace zelsec_test
