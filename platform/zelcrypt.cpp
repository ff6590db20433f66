// The DES-based password hash. The DES tables are the standard ones. A
// hash is 25 block encryptions, and every logon makes one, so the rounds
// work on 32-bit halves with the S-boxes and their permutation folded into
// tables made at compile time: a round is eight look-ups, and a hash costs
// a few microseconds. No static data is written: the key schedule lives in
// the caller's state record, where the caller can wipe it.

#include "platform/zelcrypt.h"

#include <string.h>

#include <cstdint>
#include <utility>

#include "platform/zelos.h"

namespace {

// The final permutation. Its inverse, the initial one, is never needed: a
// hash starts from a zero block (see zel_crypt).
constexpr unsigned char kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                   38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                   36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                   34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Permuted choice 1: the key bits that load the two schedule registers.
constexpr unsigned char kPC1C[28] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                     10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36};
constexpr unsigned char kPC1D[28] = {63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                     14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Left rotations of the schedule registers before each round.
constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Permuted choice 2: the register bits that make a round key.
constexpr unsigned char kPC2C[24] = {14, 17, 11, 24, 1,  5, 3,  28, 15, 6,  21, 10,
                                     23, 19, 12, 4,  26, 8, 16, 7,  27, 20, 13, 2};
constexpr unsigned char kPC2D[24] = {41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                     44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The eight S-boxes, each 4 rows of 16.
constexpr unsigned char kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// The permutation of the S-box outputs.
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// The S-boxes with the permutation P folded in: kSP[box][v] is the 32-bit
// output of the round function's last two steps for the six input bits `v`
// of `box`, every other box giving 0. Built at compile time, so a round is
// eight look-ups and the tables are never written.
struct SPTable {
    std::uint32_t v[8][64];
};

constexpr SPTable MakeSP() {
    SPTable t{};
    for (int box = 0; box < 8; box++) {
        for (int in = 0; in < 64; in++) {
            const int row = ((in >> 4) & 2) | (in & 1);
            const int col = (in >> 1) & 15;
            const int s = kS[box][16 * row + col];
            std::uint32_t out = 0;
            for (int j = 0; j < 32; j++) {
                const int from = kP[j] - 1;  // bit of the S-box outputs
                if (from / 4 != box) continue;
                if ((s >> (3 - from % 4)) & 1) out |= 1u << (31 - j);
            }
            t.v[box][in] = out;
        }
    }
    return t;
}

constexpr SPTable kSP = MakeSP();

// Bit `pos` (1 = the most significant) of a 28-bit register or of a 64-bit
// block, as DES numbers its bits.
inline std::uint32_t Bit28(std::uint32_t reg, int pos) {
    return (reg >> (28 - pos)) & 1;
}
inline std::uint32_t Bit64(std::uint64_t block, int pos) {
    return static_cast<std::uint32_t>(block >> (64 - pos)) & 1;
}

inline std::uint32_t Rotl28(std::uint32_t reg, int n) {
    return ((reg << n) | (reg >> (28 - n))) & 0x0FFFFFFFu;
}

inline std::uint32_t Rotl32(std::uint32_t x, int n) {
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

// Builds the 16 round keys from a 64-bit key (DES bit 1 the most
// significant): each round key as the eight six-bit groups that meet the
// eight S-boxes.
void SetKey(ZelCryptState* s, std::uint64_t key) {
    std::uint32_t c = 0;
    std::uint32_t d = 0;
    for (int i = 0; i < 28; i++) {
        c = (c << 1) | Bit64(key, kPC1C[i]);
        d = (d << 1) | Bit64(key, kPC1D[i]);
    }
    for (int round = 0; round < 16; round++) {
        c = Rotl28(c, kShifts[round]);
        d = Rotl28(d, kShifts[round]);
        for (int box = 0; box < 8; box++) {
            std::uint32_t group = 0;
            for (int k = 0; k < 6; k++) {
                const int i = 6 * box + k;
                group = (group << 1) | (i < 24 ? Bit28(c, kPC2C[i]) : Bit28(d, kPC2D[i - 24] - 28));
            }
            s->ks[round][box] = static_cast<unsigned char>(group);
        }
    }
}

// One DES encryption's sixteen rounds on the halves (DES bit 1 the most
// significant of each), without the initial and final permutations: those
// cancel between the 25 encryptions of a hash. `swap0` and `swap1` are the
// salt's masks: a set bit swaps that bit of the expansion's first (second)
// group with the same bit of its fifth (sixth).
void Rounds(const ZelCryptState* s, std::uint32_t swap0, std::uint32_t swap1, std::uint32_t* left,
            std::uint32_t* right) {
    std::uint32_t l = *left;
    std::uint32_t r = *right;
    for (int round = 0; round < 16; round++) {
        const unsigned char* k = s->ks[round];
        // The expansion: group `box` is the six bits of r at DES positions
        // 4*box .. 4*box+5, wrapping past 32 to 1.
        std::uint32_t g[8];
        for (int box = 0; box < 8; box++) g[box] = Rotl32(r, (4 * box + 31) % 32) >> 26;
        const std::uint32_t t0 = (g[0] ^ g[4]) & swap0;
        const std::uint32_t t1 = (g[1] ^ g[5]) & swap1;
        g[0] ^= t0;
        g[4] ^= t0;
        g[1] ^= t1;
        g[5] ^= t1;
        std::uint32_t f = 0;
        for (int box = 0; box < 8; box++) f |= kSP.v[box][g[box] ^ k[box]];
        const std::uint32_t next = l ^ f;
        l = r;
        r = next;
    }
    *left = l;
    *right = r;
}

// The 6-bit value of a salt character (the hash alphabet "./0-9A-Za-z" maps
// to 0..63; other characters give whatever the same arithmetic gives).
int SaltValue(int c) {
    if (c > 'Z') c -= 6;
    if (c > '9') c -= 7;
    return c - '.';
}

// The hash alphabet character of a 6-bit value.
char HashChar(int v) {
    v += '.';
    if (v > '9') v += 7;
    if (v > 'Z') v += 6;
    return static_cast<char>(v);
}

}  // namespace

char* zel_crypt(const char* key, const char* salt, ZelCryptState* s) {
    // The key block: seven bits of each of the first eight characters, the
    // eighth bit of every byte left 0.
    std::uint64_t block = 0;
    for (int i = 0; i < 8; i++) {
        const int c = *key != '\0' ? static_cast<unsigned char>(*key++) : 0;
        block = (block << 8) | static_cast<std::uint64_t>((c << 1) & 0xFE);
    }
    SetKey(s, block);
    block = 0;

    // Each salt character's six bits, lowest first, pick expansion entries
    // of its group (the group's most significant bit first) to swap.
    std::uint32_t swap[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        // A one-character (or empty) salt stops at its terminator.
        int c = static_cast<unsigned char>(salt[0] == '\0' && i == 1 ? '\0' : salt[i]);
        s->output[i] = static_cast<char>(c);
        const int v = SaltValue(c);
        for (int j = 0; j < 6; j++) {
            if ((v >> j) & 1) swap[i] |= 1u << (5 - j);
        }
    }

    // 25 encryptions of a zero block. The initial permutation of zero is
    // zero, and each encryption's final permutation is undone by the next
    // one's initial permutation, leaving only the halves' swap between
    // them; the final permutation is applied once at the end.
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    for (int i = 0; i < 25; i++) {
        Rounds(s, swap[0], swap[1], &left, &right);
        std::swap(left, right);
    }
    const std::uint64_t pre = static_cast<std::uint64_t>(left) << 32 | right;
    for (int i = 0; i < 64; i++) block = (block << 1) | Bit64(pre, kFP[i]);

    // 64 result bits and two 0 bits as eleven 6-bit characters.
    for (int i = 0; i < 11; i++) {
        const int v = i < 10 ? static_cast<int>((block >> (58 - 6 * i)) & 63)
                             : static_cast<int>((block & 15) << 2);
        s->output[i + 2] = HashChar(v);
    }
    s->output[13] = '\0';
    if (s->output[1] == '\0') s->output[1] = s->output[0];
    return s->output;
}

int zel_crypt_equal(const char* a, const char* b) {
    size_t la = strlen(a);
    size_t lb = strlen(b);
    // Walk the longer text whole so that the time does not show where the
    // texts first differ.
    size_t n = la > lb ? la : lb;
    unsigned diff = la != lb;
    for (size_t i = 0; i < n; i++) {
        unsigned char ca = i < la ? a[i] : 0;
        unsigned char cb = i < lb ? b[i] : 0;
        diff |= ca ^ cb;
    }
    return diff == 0;
}

int zel_crypt_verify(const char* key, const char* stored_hash) {
    if (key == nullptr || stored_hash == nullptr || stored_hash[0] == '\0') return 0;
    ZelCryptState state;
    memset(&state, 0, sizeof state);
    const char* hash = zel_crypt(key, stored_hash, &state);
    int same = zel_crypt_equal(hash, stored_hash);
    explicit_bzero(&state, sizeof state);
    return same;
}

int zel_crypt_make_salt(char salt[3]) {
    unsigned char bytes[2];
    int rc = ZelOS_RandomBytes(bytes, sizeof bytes);
    if (rc != 0) return rc;
    salt[0] = HashChar(bytes[0] & 63);
    salt[1] = HashChar(bytes[1] & 63);
    salt[2] = '\0';
    return 0;
}
