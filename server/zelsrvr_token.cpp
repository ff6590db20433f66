// The identity token of a completed logon: the run's secret, issuing and
// verifying. SHA-256 and HMAC are written out here so that the server needs
// no outside crypto library for one keyed hash.
//
// Token form: "2", the logon-kind mark ("0" a user's, "1" internal, "2"
// the loader's; KovLogonKind), the logon time as
// 16 hexadecimal digits, the session number (zelsrvr_session.h) as 8, and
// the first 128 bits of HMAC-SHA256(secret, "2" mark "|" user number "|"
// logon time "|" session "|" user id) as 32 hexadecimal digits, padded
// with nothing; 58 characters in all.

#include "server/zelsrvr_token.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/zelos.h"
#include "wire/zelcs_results.h"

namespace {

// ---------------------------------------------------------------------------
// SHA-256.

constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t Rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

struct Sha256 {
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block[64] = {};
    std::size_t used = 0;
    std::uint64_t total = 0;

    void Compress() {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
                   (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6],
                      k = h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
            const std::uint32_t ch = (e & f) ^ (~e & g);
            const std::uint32_t t1 = k + s1 + ch + kK[i] + w[i];
            const std::uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
            const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = s0 + maj;
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += k;
    }

    void Update(const void* data, std::size_t length) {
        const auto* p = static_cast<const unsigned char*>(data);
        total += length;
        while (length > 0) {
            const std::size_t n = std::min(length, sizeof block - used);
            std::memcpy(block + used, p, n);
            used += n;
            p += n;
            length -= n;
            if (used == sizeof block) {
                Compress();
                used = 0;
            }
        }
    }

    void Final(unsigned char out[32]) {
        const std::uint64_t bits = total * 8;
        const unsigned char one = 0x80;
        Update(&one, 1);
        const unsigned char zero = 0;
        while (used != 56) Update(&zero, 1);
        unsigned char length[8];
        for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        Update(length, 8);
        for (int i = 0; i < 8; ++i) {
            out[4 * i] = static_cast<unsigned char>(h[i] >> 24);
            out[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
            out[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
            out[4 * i + 3] = static_cast<unsigned char>(h[i]);
        }
    }
};

void HmacSha256(const unsigned char* key, std::size_t key_length, const void* data,
                std::size_t length, unsigned char out[32]) {
    unsigned char k[64] = {};
    if (key_length > sizeof k) {
        Sha256 s;
        s.Update(key, key_length);
        s.Final(k);
    } else {
        std::memcpy(k, key, key_length);
    }
    unsigned char pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
    Sha256 inner;
    inner.Update(pad, sizeof pad);
    inner.Update(data, length);
    unsigned char digest[32];
    inner.Final(digest);
    for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
    Sha256 outer;
    outer.Update(pad, sizeof pad);
    outer.Update(digest, sizeof digest);
    outer.Final(out);
}

// ---------------------------------------------------------------------------
// The run's secret. Made once in the accepting process; forked workers
// inherit it, threads read it after it was published.

unsigned char g_secret[32];
std::atomic<bool> g_have_secret{false};
std::mutex g_secret_lock;

// The two hash states of HMAC under the secret after its padded key block,
// made with the secret: a verification then hashes only its own bytes, two
// block compressions fewer than HMAC from the start.
Sha256 g_inner_keyed;
Sha256 g_outer_keyed;

// Moves whenever the secret is made or forgotten, so that a token this
// thread verified under an earlier secret is not taken as verified.
std::atomic<std::uint64_t> g_secret_epoch{0};

void KeyTheHashes() {
    unsigned char pad[64] = {};
    static_assert(sizeof g_secret <= sizeof pad);
    for (std::size_t i = 0; i < sizeof pad; ++i) {
        pad[i] = static_cast<unsigned char>((i < sizeof g_secret ? g_secret[i] : 0) ^ 0x36);
    }
    g_inner_keyed = Sha256{};
    g_inner_keyed.Update(pad, sizeof pad);
    for (std::size_t i = 0; i < sizeof pad; ++i) {
        pad[i] = static_cast<unsigned char>((i < sizeof g_secret ? g_secret[i] : 0) ^ 0x5c);
    }
    g_outer_keyed = Sha256{};
    g_outer_keyed.Update(pad, sizeof pad);
    std::memset(pad, 0, sizeof pad);
}

void ForgetTheHashes() {
    g_inner_keyed = Sha256{};
    g_outer_keyed = Sha256{};
}

constexpr std::size_t kMacHex = 32;  // 128 bits
constexpr std::size_t kTimeHex = 16;
constexpr std::size_t kSessionHex = 8;
constexpr std::size_t kMacAt = 2 + kTimeHex + kSessionHex;
constexpr std::size_t kTokenLength = kMacAt + kMacHex;
static_assert(kTokenLength < kKovTokenSize);

void Hex(const unsigned char* bytes, std::size_t count, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xf];
    }
}

// The bytes a token's MAC covers.
std::string MacData(char mark, std::int32_t user, const char* user_id, std::uint64_t logon_time,
                    std::uint32_t session) {
    char head[80];
    const int n = std::snprintf(head, sizeof head, "2%c|%" PRId32 "|%016" PRIx64 "|%08" PRIx32 "|",
                                mark, user, logon_time, session);
    std::string data(head, static_cast<std::size_t>(n));
    data += user_id != nullptr ? user_id : "";
    return data;
}

// The MAC text of a token as hexadecimal digits, by HMAC from the start.
// Issuing a token (once a logon) takes this way; verifying takes the keyed
// states, and every token issued here verifies only when both agree.
void Mac(char mark, std::int32_t user, const char* user_id, std::uint64_t logon_time,
         std::uint32_t session, char out[kMacHex]) {
    const std::string data = MacData(mark, user, user_id, logon_time, session);
    unsigned char digest[32];
    HmacSha256(g_secret, sizeof g_secret, data.data(), data.size(), digest);
    Hex(digest, kMacHex / 2, out);
}

// The same MAC text from the keyed hash states.
void KeyedMac(char mark, std::int32_t user, const char* user_id, std::uint64_t logon_time,
              std::uint32_t session, char out[kMacHex]) {
    const std::string data = MacData(mark, user, user_id, logon_time, session);
    Sha256 inner = g_inner_keyed;
    inner.Update(data.data(), data.size());
    unsigned char digest[32];
    inner.Final(digest);
    Sha256 outer = g_outer_keyed;
    outer.Update(digest, sizeof digest);
    outer.Final(digest);
    Hex(digest, kMacHex / 2, out);
}

// The last token this thread verified, with whom it verified for: a
// connection's requests carry the same token again and again, and one that
// equals it byte for byte, for the same caller under the same secret,
// verifies without its hash. Any other token (a changed byte anywhere) is
// hashed in full. Its time is checked on every request.
struct VerifiedToken {
    bool valid = false;
    std::uint64_t epoch = 0;
    std::int32_t user = 0;
    std::string user_id;
    char token[kTokenLength] = {};
};
thread_local VerifiedToken t_verified;

// Equality of two runs of bytes in a time that does not depend on where
// they differ.
bool SameBytes(const char* a, const char* b, std::size_t count) {
    unsigned char diff = 0;
    for (std::size_t i = 0; i < count; ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// `digits` lower-case hexadecimal digits of `text` as a number.
bool ParseHex(const char* text, std::size_t digits, std::uint64_t* value) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            return false;
        }
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    *value = v;
    return true;
}

}  // namespace

int KovSERVP_TokenInit(int renew) {
    std::lock_guard<std::mutex> hold(g_secret_lock);
    if (g_have_secret.load() && renew == 0) return 0;
    unsigned char fresh[sizeof g_secret];
    if (ZelOS_RandomBytes(fresh, sizeof fresh) != 0) return kKovCSFailed;
    g_have_secret.store(false);
    g_secret_epoch.fetch_add(1);
    std::memcpy(g_secret, fresh, sizeof g_secret);
    std::memset(fresh, 0, sizeof fresh);
    KeyTheHashes();
    g_have_secret.store(true);
    return 0;
}

void KovSERVP_TokenTerm() {
    std::lock_guard<std::mutex> hold(g_secret_lock);
    g_have_secret.store(false);
    g_secret_epoch.fetch_add(1);
    std::memset(g_secret, 0, sizeof g_secret);
    ForgetTheHashes();
}

int KovSERVP_TokenIssue(std::int32_t user, const char* user_id, std::int64_t logon_time, int kind,
                        std::uint32_t session, char* out) {
    std::memset(out, 0, kKovTokenSize);
    if (!g_have_secret.load() || logon_time < 0) return kKovCSFailed;
    if (kind != kKovLogonUser && kind != kKovLogonInternal && kind != kKovLogonLoader)
        return kKovCSFailed;
    const char mark = static_cast<char>('0' + kind);
    const auto when = static_cast<std::uint64_t>(logon_time);
    out[0] = '2';
    out[1] = mark;
    std::snprintf(out + 2, kTimeHex + kSessionHex + 1, "%016" PRIx64 "%08" PRIx32, when, session);
    Mac(mark, user, user_id, when, session, out + kMacAt);
    out[kTokenLength] = '\0';
    return 0;
}

int KovSERVP_TokenVerify(const char* token, std::int32_t user, const char* user_id,
                         std::int64_t now, KovTokenFacts* facts) {
    if (facts != nullptr) *facts = KovTokenFacts{};
    if (token == nullptr || !g_have_secret.load()) return kKovCSNotAuthorised;
    if (strnlen(token, kKovTokenSize) != kTokenLength || token[0] != '2' ||
        (token[1] != '0' && token[1] != '1' && token[1] != '2')) {
        return kKovCSNotAuthorised;
    }
    std::uint64_t when = 0;
    std::uint64_t session = 0;
    if (!ParseHex(token + 2, kTimeHex, &when) ||
        !ParseHex(token + 2 + kTimeHex, kSessionHex, &session)) {
        return kKovCSNotAuthorised;
    }
    // Not from the future (a little clock skew between threads aside) and
    // not past its lifetime.
    if (now < 0 || when > static_cast<std::uint64_t>(now) + 60 ||
        static_cast<std::uint64_t>(now) - std::min(when, static_cast<std::uint64_t>(now)) >
            static_cast<std::uint64_t>(kKovTokenLifetime)) {
        return kKovCSNotAuthorised;
    }
    const char* id_text = user_id != nullptr ? user_id : "";
    const std::uint64_t epoch = g_secret_epoch.load();
    VerifiedToken& last = t_verified;
    const bool seen = last.valid && last.epoch == epoch && last.user == user &&
                      last.user_id == id_text && SameBytes(last.token, token, kTokenLength);
    if (!seen) {
        last.valid = false;
        char expected[kMacHex];
        KeyedMac(token[1], user, user_id, when, static_cast<std::uint32_t>(session), expected);
        if (!SameBytes(expected, token + kMacAt, kMacHex)) return kKovCSNotAuthorised;
        last.epoch = epoch;
        last.user = user;
        last.user_id = id_text;
        std::memcpy(last.token, token, kTokenLength);
        last.valid = true;
    }
    if (facts != nullptr) {
        facts->internal = token[1] == '0' + kKovLogonInternal;
        facts->loader = token[1] == '0' + kKovLogonLoader;
        facts->logon_time = static_cast<std::int64_t>(when);
        facts->session = static_cast<std::uint32_t>(session);
    }
    return 0;
}

void KovSERVP_TokenHmac(const unsigned char* key, std::size_t key_length, const void* data,
                        std::size_t length, unsigned char out[32]) {
    HmacSha256(key, key_length, data, length, out);
}
