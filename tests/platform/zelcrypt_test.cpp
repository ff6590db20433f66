// The password hash against the system's crypt(3) in its DES mode, its
// reentrancy, and the verification and salt helpers.

#include "platform/zelcrypt.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/zelos.h"

namespace zelcrypt_test {

namespace {

constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string Hash(const std::string& key, const std::string& salt) {
    ZelCryptState state;
    memset(&state, 0, sizeof state);
    return zel_crypt(key.c_str(), salt.c_str(), &state);
}

std::string SystemHash(const std::string& key, const std::string& salt) {
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    const char* h = crypt_r(key.c_str(), salt.c_str(), &data);
    return h != nullptr ? h : "";
}

// Random keys of 0 to 12 bytes (any non-zero byte, high bit included) and
// two-character salts.
struct Case {
    std::string key, salt;
};

std::vector<Case> RandomCases(unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::vector<Case> cases;
    for (int i = 0; i < count; i++) {
        Case c;
        int length = static_cast<int>(rng() % 13);
        for (int j = 0; j < length; j++) c.key += static_cast<char>(1 + rng() % 255);
        c.salt = {kAlphabet[rng() % 64], kAlphabet[rng() % 64]};
        cases.push_back(c);
    }
    return cases;
}

TEST(ZelCrypt, AgreesWithSystemCrypt) {
    for (const Case& c : RandomCases(20240601, 4000)) {
        std::string expected = SystemHash(c.key, c.salt);
        ASSERT_EQ(expected.size(), 13u) << "system crypt refused salt " << c.salt;
        ASSERT_EQ(Hash(c.key, c.salt), expected) << "salt " << c.salt;
    }
}

TEST(ZelCrypt, SafeFromSeveralThreads) {
    std::vector<Case> cases = RandomCases(7, 400);
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(Hash(c.key, c.salt));

    constexpr int kThreads = 8;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            // Each thread walks the cases from its own starting point, so
            // that different keys are hashed at the same moment.
            for (size_t i = 0; i < cases.size(); i++) {
                size_t k = (i + t * 50) % cases.size();
                char out[kZelCryptResultSize];
                ZelOS_crypt(cases[k].key.c_str(), cases[k].salt.c_str(), out);
                if (expected[k] != out) mismatches[t]++;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(ZelCrypt, KeyAndSaltRules) {
    // Only the first eight characters count.
    EXPECT_EQ(Hash("password1", "ab"), Hash("password2", "ab"));
    EXPECT_NE(Hash("passwor1", "ab"), Hash("passwor2", "ab"));
    // The eighth bit of each character is dropped.
    EXPECT_EQ(Hash("secret", "xy"), Hash(std::string("s\xe5"
                                                     "cret"),
                                         "xy"));

    std::string hash = Hash("secret", "Qz");
    ASSERT_EQ(hash.size(), 13u);
    EXPECT_EQ(hash.substr(0, 2), "Qz");
    for (char c : hash) EXPECT_NE(strchr(kAlphabet, c), nullptr);
    // Hashing again with the hash as salt reproduces it (how a password is
    // checked).
    EXPECT_EQ(Hash("secret", hash), hash);

    // A one-character salt repeats its character.
    std::string one = Hash("secret", "Q");
    ASSERT_EQ(one.size(), 13u);
    EXPECT_EQ(one[0], 'Q');
    EXPECT_EQ(one[1], 'Q');
    // An empty salt reads nothing beyond its terminator, and its hash starts
    // with that terminator: it can never equal a stored hash.
    EXPECT_EQ(Hash("secret", ""), "");
    EXPECT_EQ(zel_crypt_verify("secret", ""), 0);
}

TEST(ZelCrypt, SaltsOutsideTheAlphabetKeepTheirHashes) {
    // The system's hash refuses these salts, so the hashes that stored
    // rows may hold are pinned here: any byte works through the same
    // arithmetic as the alphabet's characters.
    struct {
        const char* key;
        const char* salt;
        const char* expected;
    } cases[] = {
        {"secret", "!~", "!~aDrHL.9gnwI"},
        {"secret", "\x01{", "\x01{h7DRE9lN696"},
        {"pw", "\xff\x80", "\xff\x80NGRTpxJh2.g"},
        {"hello world", "-[", "-[6ttz1J2s//6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hash(c.key, c.salt), c.expected) << c.key;
        EXPECT_EQ(zel_crypt_verify(c.key, c.expected), 1) << c.key;
    }
}

TEST(ZelCrypt, OsEntryCopiesTheWholeField) {
    char out[kZelCryptResultSize];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(ZelOS_crypt("secret", "ab", out), out);
    EXPECT_EQ(std::string(out), SystemHash("secret", "ab"));
}

TEST(ZelCrypt, VerifyComparesTheWholeStoredHash) {
    std::string stored = Hash("correct horse", "k9");
    struct {
        const char* key;
        std::string stored;
        int expected;
    } cases[] = {
        {"correct horse", stored, 1},
        {"correct", stored, 0},
        {"wrong", stored, 0},
        // A cut stored hash is a prefix of every hash with its salt; it must
        // not let any password in.
        {"wrong", stored.substr(0, 2), 0},
        {"wrong", stored.substr(0, 12), 0},
        {"correct horse", stored + " ", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel_crypt_verify(c.key, c.stored.c_str()), c.expected)
            << c.key << " against " << c.stored;
    }
    EXPECT_EQ(zel_crypt_verify(nullptr, stored.c_str()), 0);
    EXPECT_EQ(zel_crypt_verify("x", nullptr), 0);
}

TEST(ZelCrypt, EqualCompares) {
    EXPECT_EQ(zel_crypt_equal("", ""), 1);
    EXPECT_EQ(zel_crypt_equal("abc", "abc"), 1);
    EXPECT_EQ(zel_crypt_equal("abc", "abd"), 0);
    EXPECT_EQ(zel_crypt_equal("abc", "ab"), 0);
    EXPECT_EQ(zel_crypt_equal("ab", "abc"), 0);
}

TEST(ZelCrypt, SaltsComeFromTheRandomSource) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; i++) {
        char salt[3] = {};
        ASSERT_EQ(zel_crypt_make_salt(salt), 0);
        ASSERT_EQ(strlen(salt), 2u);
        EXPECT_NE(strchr(kAlphabet, salt[0]), nullptr);
        EXPECT_NE(strchr(kAlphabet, salt[1]), nullptr);
        // Each salt is one the system accepts.
        EXPECT_EQ(SystemHash("k", salt), Hash("k", salt));
        seen.insert(salt);
    }
    // 50 draws from 4,096 salts within one second: a time-seeded generator
    // would give one value.
    EXPECT_GT(seen.size(), 40u);
}

}  // namespace
}  // namespace zelcrypt_test
