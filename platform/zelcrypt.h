// The one-way password hash: the traditional DES-based Unix crypt(3)
// algorithm (25 DES encryptions of a zero block keyed by the password, the
// two salt characters perturbing the expansion table), in a reentrant form.
// All working state lives in a record the caller supplies, so any number of
// threads can hash at once.
//
// This unit also verifies a password against a stored hash (comparing the
// whole hash in constant time) and makes fresh salts from the kernel's random
// source. Converting passwords between code pages is left to the callers;
// ZelOS_crypt in platform/zelos.h is the usual way in.

#ifndef ZEL_PLATFORM_ZELCRYPT_H_
#define ZEL_PLATFORM_ZELCRYPT_H_

// The working state of one hash. Zero it before use.
struct ZelCryptState {
    unsigned char ks[16][8];  // the 16 round keys, six bits per S-box
    char output[16];          // 13 hash characters and the terminator
};

// Size of the result of a hash, terminator and spare room included.
constexpr int kZelCryptResultSize = 16;
// Length of a hash.
constexpr int kZelCryptHashLength = 13;

// Hashes key (its first eight characters, seven low bits of each) with the
// first two characters of salt; an existing hash may be passed as the salt.
// Returns the 13-character hash inside state.
char* zel_crypt(const char* key, const char* salt, ZelCryptState* state);

// 1 when key hashes to stored_hash, else 0. The whole stored hash must match,
// and the comparison takes the same time wherever the texts differ. An empty
// or short stored hash never matches a password.
int zel_crypt_verify(const char* key, const char* stored_hash);

// 1 when the two texts are equal, comparing in time that depends only on
// their lengths, not on where they differ.
int zel_crypt_equal(const char* a, const char* b);

// Makes a two-character salt from the kernel's random source into salt[0..1]
// and terminates it. 0, or the error number of the random source.
int zel_crypt_make_salt(char salt[3]);

#endif  // ZEL_PLATFORM_ZELCRYPT_H_
