// The DES-based password hash. The DES tables are the standard ones; the
// algorithm works on one byte per bit, which keeps it close to its
// description and fast enough for logons (a hash is 25 block encryptions).
// No static data is written: every call works in the caller's state record.

#include "platform/zelcrypt.h"

#include <string.h>

#include "platform/zelos.h"

namespace {

// Initial permutation of the data block.
constexpr unsigned char kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                   62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                   57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                   61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Final permutation, the inverse of the initial one.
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

// The expansion of the 32-bit half to 48 bits, before salting.
constexpr unsigned char kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                  12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                  22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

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

// Builds the 16 round keys from a 64-bit key block (one byte per bit).
void SetKey(ZelCryptState* s, const char key[64]) {
    for (int i = 0; i < 28; i++) {
        s->c[i] = key[kPC1C[i] - 1];
        s->d[i] = key[kPC1D[i] - 1];
    }
    for (int round = 0; round < 16; round++) {
        for (int k = 0; k < kShifts[round]; k++) {
            char c0 = s->c[0];
            char d0 = s->d[0];
            memmove(s->c, s->c + 1, 27);
            memmove(s->d, s->d + 1, 27);
            s->c[27] = c0;
            s->d[27] = d0;
        }
        for (int i = 0; i < 24; i++) {
            s->ks[round][i] = s->c[kPC2C[i] - 1];
            s->ks[round][i + 24] = s->d[kPC2D[i] - 28 - 1];
        }
    }
}

// Encrypts the first 64 entries of block in place with the round keys and the
// (salted) expansion table of the state.
void Encrypt(ZelCryptState* s, char* block) {
    char lr[64];
    for (int i = 0; i < 64; i++) lr[i] = block[kIP[i] - 1];
    char* left = lr;
    char* right = lr + 32;

    for (int round = 0; round < 16; round++) {
        char pre[48];
        for (int j = 0; j < 48; j++) pre[j] = right[s->e[j] - 1] ^ s->ks[round][j];

        char f[32];
        for (int box = 0; box < 8; box++) {
            const char* b = pre + 6 * box;
            int row = (b[0] << 1) | b[5];
            int col = (b[1] << 3) | (b[2] << 2) | (b[3] << 1) | b[4];
            int v = kS[box][16 * row + col];
            f[4 * box + 0] = (v >> 3) & 1;
            f[4 * box + 1] = (v >> 2) & 1;
            f[4 * box + 2] = (v >> 1) & 1;
            f[4 * box + 3] = v & 1;
        }

        char next_right[32];
        for (int j = 0; j < 32; j++) next_right[j] = left[j] ^ f[kP[j] - 1];
        memcpy(left, right, 32);
        memcpy(right, next_right, 32);
    }

    // The halves are swapped once more before the final permutation.
    char rl[64];
    memcpy(rl, right, 32);
    memcpy(rl + 32, left, 32);
    for (int i = 0; i < 64; i++) block[i] = rl[kFP[i] - 1];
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
    memset(s->block, 0, sizeof s->block);
    for (int i = 0; i < 8 && *key != '\0'; i++, key++) {
        int c = static_cast<unsigned char>(*key);
        for (int j = 0; j < 7; j++) s->block[8 * i + j] = (c >> (6 - j)) & 1;
    }
    SetKey(s, s->block);

    // The salt swaps pairs of expansion entries, one pair per set bit.
    for (int i = 0; i < 48; i++) s->e[i] = static_cast<char>(kE[i]);
    for (int i = 0; i < 2; i++) {
        // A one-character (or empty) salt stops at its terminator.
        int c = static_cast<unsigned char>(salt[0] == '\0' && i == 1 ? '\0' : salt[i]);
        s->output[i] = static_cast<char>(c);
        int v = SaltValue(c);
        for (int j = 0; j < 6; j++) {
            if ((v >> j) & 1) {
                char t = s->e[6 * i + j];
                s->e[6 * i + j] = s->e[6 * i + j + 24];
                s->e[6 * i + j + 24] = t;
            }
        }
    }

    memset(s->block, 0, sizeof s->block);
    for (int i = 0; i < 25; i++) Encrypt(s, s->block);

    // 64 result bits and two 0 bits as eleven 6-bit characters.
    for (int i = 0; i < 11; i++) {
        int v = 0;
        for (int j = 0; j < 6; j++) v = (v << 1) | s->block[6 * i + j];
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
