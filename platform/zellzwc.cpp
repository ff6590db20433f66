// LZW compressor: turns a byte stream into the archive's LZW stream format
// (see zellzw.h) one caller buffer at a time.
//
// The dictionary is an open-addressed hash table probed linearly. A string
// is named by the slot that holds it (a single byte by a place just past the
// last slot), and a slot's key is the name of the string's prefix plus its
// last byte. A string's home slot comes from a hash of its bytes, rolled
// along it one byte at a time, so the home slot of the current string
// extended by one more byte is known before the current string's own slot
// has been read: while strings keep matching at home, the loop's only chain
// from byte to byte is a few arithmetic steps, and the loads that confirm
// each match overlap. Codes sit in a separate array, read only when a code is
// sent. Each key carries a generation number: starting a new dictionary only
// bumps the generation (keys of older generations count as empty). The
// dictionary's contents decide every output byte; how it is stored does not.
//
// The main loop gathers the codes it finds in a small buffer, packed
// afterwards, so that packing does not crowd the loop. Gathering runs ahead
// of the output only while the output buffer has room for everything a batch
// can produce, so where a call stops is the same as when each code is packed
// as soon as it is found (the careful loop used near the end of a buffer).
//
// Codes are placed into a group buffer of eight codes; a complete group goes
// to the output only while a byte more than the group remains free, otherwise
// it waits for the next output buffer. The group buffer is never cleared
// between groups: the group that holds a clear code is written whole and so
// carries, after the code, the bytes the previous group left there. Readers
// rely on that, so it is kept exactly. Decoding is in zellzwe.cpp.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "platform/zellzw.h"

namespace {

constexpr int32_t kClearCode = 256;
constexpr int32_t kFirstFree = 257;

// Key layout: the generation in bits 26-31, the byte in bits 18-25 and the
// name of the prefix (see above) in bits 0-17. A zeroed table is empty for
// every generation from 1 on.
constexpr int kGenerationShift = 26;
constexpr uint32_t kGenerationLimit = 64;
constexpr int kByteShift = 18;

// The table has 2^TableBits(maxBits) slots: 16 times the codes of the width,
// but at most 2^17, so that every name (the slots, then the 256 bytes) fits
// its 18 bits. A sparse table keeps nearly every key in its home slot; a key
// anywhere else costs the loop a mispredicted branch, which is dearer than
// the cache misses of a larger table.
int TableBits(int maxBits) {
    return std::min(maxBits + 4, 17);
}

// Input bytes the fast loop takes in one batch, and the room it needs for
// them: every code takes at most 2 bytes, and each width change or clear
// (at most one per 255 codes, plus one) may close a group of up to 16 bytes.
constexpr uint32_t kBatch = 4096;
constexpr uint32_t kBatchRoomPerByte = 3;
constexpr uint32_t kBatchRoomExtra = 256;

// Hash of a string, rolled along it one byte at a time: a single byte's hash
// is ByteHash(byte), and appending a byte rotates the hash and mixes in the
// byte's. A string's home slot is the low tableBits bits of its hash, so the
// loop's chain from one byte to the next is a rotation and an exclusive or.
uint32_t ByteHash(uint32_t byte) {
    uint32_t h = (byte + 1) * 0x9E3779B1u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}
uint32_t Roll(uint32_t hash, uint32_t byteHash) {
    return std::rotl(hash, 5) ^ byteHash;
}

enum CallState {
    kInitial,    // nothing written yet
    kRunning,    // stopped inside an input buffer for lack of output room
    kInputDone,  // the last input was used up; more input or the end may follow
    kFlushing,   // the end was asked for; the last code is out, its group may wait
    kFlushed,    // every byte of the stream has been handed out
    kEnded,      // the end has been reported
};

}  // namespace

struct CmCompState {
    int maxBits = 0;
    int nBits = 0;
    int32_t maxCode = 0;       // largest code of the current width
    int32_t maxMaxCode = 0;    // 2^maxBits: no code is ever this large
    int32_t freeEnt = 0;       // next free dictionary code
    int tableBits = 0;         // the table in use has 2^tableBits slots
    uint32_t* keys = nullptr;  // see the key layout above
    // The code of each name: of the string in each slot, then of each byte.
    uint16_t* slotCode = nullptr;
    uint32_t capacity = 0;                           // slots allocated
    uint32_t generation = 0;                         // keys of other generations are empty
    uint32_t byteHash[256] = {};                     // ByteHash of every byte
    uint16_t codes[kBatch + kBatch / 255 + 8] = {};  // codes found by one fast batch

    // Group buffer: eight codes of the current width. A few spare bytes let a
    // code be placed without checking where the group ends.
    uint8_t group[kCmMaxBits + 4] = {};
    int offset = 0;             // bits used in the group
    bool waiting = false;       // the group (offset bits of it) waits for output room
    bool clearPending = false;  // a clear code is due once the waiting group is out

    uint32_t cur = 0;    // name of the current string
    uint32_t hash = 0;   // and its hash
    uint32_t inPos = 0;  // position in the current input buffer
    CallState callState = kInitial;

    // Output buffer of the current call.
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    uint32_t outFill = 0;
};

namespace {

uint32_t CodeOf(const CmCompState* s, uint32_t name) {
    return s->slotCode[name];
}

// Empties the dictionary by moving to the next generation; the keys are
// wiped only when the generation counter would wrap.
void ClearHashTable(CmCompState* s) {
    if (++s->generation == kGenerationLimit) {
        std::fill(s->keys, s->keys + s->capacity, uint32_t{0});
        s->generation = 1;
    }
}

uint32_t Room(const CmCompState* s) {
    return s->outSize - s->outFill;
}

void WriteGroupBytes(CmCompState* s, int count) {
    std::memcpy(s->out + s->outFill, s->group, count);
    s->outFill += count;
}

// Writes the group that waited for room; it always fits a fresh output
// buffer, which holds at least one group of the widest codes.
void WriteWaitingGroup(CmCompState* s) {
    WriteGroupBytes(s, (s->offset + 7) / 8);
    s->offset = 0;
    s->waiting = false;
}

// Places one code in the group and writes the group when it is complete or
// when the width is about to change. The bytes of the group beyond the last
// one the code touches are left as they are.
inline void PutCode(CmCompState* s, int32_t code, bool isClear) {
    const int n = s->nBits;
    const int r = s->offset & 7;
    uint8_t* g = s->group + (s->offset >> 3);
    const uint32_t v = static_cast<uint32_t>(code) << r;
    g[0] = static_cast<uint8_t>((g[0] & ((1u << r) - 1)) | (v & 0xff));
    g[1] = static_cast<uint8_t>(v >> 8);  // n >= 9: the code always reaches the next byte
    if (r + n > 16) g[2] = static_cast<uint8_t>(v >> 16);
    s->offset += n;

    if (s->offset == 8 * n) {
        if (Room(s) >= static_cast<uint32_t>(n) + 1) {
            WriteGroupBytes(s, n);
            s->offset = 0;
        } else {
            s->waiting = true;
        }
    }
    if (isClear || s->freeEnt > s->maxCode) {
        // A width change starts a new group; a group that is not complete by
        // then is written whole, fill bytes and all.
        if (s->offset > 0 && !s->waiting) {
            if (Room(s) >= static_cast<uint32_t>(n) + 1) {
                WriteGroupBytes(s, n);
                s->offset = 0;
            } else {
                s->waiting = true;
            }
        }
        if (isClear) {
            s->nBits = kCmMinBits;
        } else {
            ++s->nBits;
        }
        s->maxCode = s->nBits == s->maxBits ? s->maxMaxCode : (int32_t{1} << s->nBits) - 1;
    }
}

// Walks the probe sequence from slot *i for `want`. Returns true with *i the
// slot holding it when the string is known; otherwise *i is the empty slot
// where it belongs.
bool Probe(const uint32_t* keys, uint32_t mask, uint32_t generation, uint32_t want, uint32_t* i) {
    uint32_t j = *i;
    for (;;) {
        const uint32_t v = keys[j];
        if (v == want || (v >> kGenerationShift) != generation) {
            *i = j;
            return v == want;
        }
        j = (j + 1) & mask;
    }
}

// Runs the dictionary over input[inPos, inputLen), packing each code as soon
// as it is found. Returns false when it stopped because a group waits for
// output room.
bool CompressInput(CmCompState* s, const uint8_t* input, uint32_t inputLen) {
    const uint8_t* p = input + s->inPos;
    const uint8_t* const end = input + inputLen;
    uint32_t* const keys = s->keys;
    const int tableBits = s->tableBits;
    const uint32_t mask = (uint32_t{1} << tableBits) - 1;
    const uint32_t single = mask + 1;  // name of the first single-byte string
    uint32_t cur = s->cur;
    uint32_t hash = s->hash;

    while (p < end) {
        const uint32_t c = *p++;
        const uint32_t want = (s->generation << kGenerationShift) | (c << kByteShift) | cur;
        const uint32_t next = Roll(hash, s->byteHash[c]);
        uint32_t i = next & mask;
        if (Probe(keys, mask, s->generation, want, &i)) {
            cur = i;
            hash = next;
            continue;
        }

        // A new string: send the code of its known prefix, then either
        // remember the string or, with the dictionary full, start over.
        PutCode(s, static_cast<int32_t>(CodeOf(s, cur)), false);
        cur = single + c;
        hash = s->byteHash[c];
        if (s->freeEnt < s->maxMaxCode) {
            keys[i] = want;
            s->slotCode[i] = static_cast<uint16_t>(s->freeEnt++);
        } else {
            ClearHashTable(s);
            s->freeEnt = kFirstFree;
            if (s->waiting) {
                s->clearPending = true;
            } else {
                PutCode(s, kClearCode, true);
            }
        }
        if (s->waiting) {
            s->cur = cur;
            s->hash = hash;
            s->inPos = static_cast<uint32_t>(p - input);
            return false;
        }
    }
    s->cur = cur;
    s->hash = hash;
    s->inPos = static_cast<uint32_t>(p - input);
    return true;
}

// Runs the dictionary over input[inPos, inPos + count) and gathers the codes
// it sends (256 standing for the clear code) in s->codes. Returns their
// number. The dictionary's next free code is left in *freeEnt; s->freeEnt
// still holds the value from before the batch, for packing.
uint32_t FindCodes(CmCompState* s, const uint8_t* p, uint32_t count, int32_t* freeEnt) {
    const uint8_t* const end = p + count;
    uint32_t* const keys = s->keys;
    uint16_t* const slotCode = s->slotCode;
    const uint32_t* const byteHash = s->byteHash;
    uint16_t* out = s->codes;
    const int tableBits = s->tableBits;
    const uint32_t mask = (uint32_t{1} << tableBits) - 1;
    const uint32_t single = mask + 1;  // name of the first single-byte string
    const uint32_t maxMaxCode = static_cast<uint32_t>(s->maxMaxCode);
    uint32_t generation = s->generation;
    uint32_t tag = generation << kGenerationShift;
    uint32_t free = static_cast<uint32_t>(*freeEnt);
    uint32_t cur = s->cur;
    uint32_t hash = s->hash;

    while (p < end) {
        const uint32_t c = *p++;
        const uint32_t want = tag | (c << kByteShift) | cur;
        const uint32_t next = Roll(hash, byteHash[c]);
        uint32_t i = next & mask;
        // The likely case, a string found in its home slot, names the next
        // string by that slot without waiting for the load that confirms it.
        if (__builtin_expect(keys[i] == want, 1)) {
            cur = i;
            hash = next;
            continue;
        }

        // Further along the probe sequence, or a new string: its prefix code
        // is sent and the string is remembered, unless the dictionary is full.
        if (Probe(keys, mask, generation, want, &i)) {
            cur = i;
            hash = next;
            continue;
        }
        *out++ = slotCode[cur];
        if (free < maxMaxCode) {
            keys[i] = want;
            slotCode[i] = static_cast<uint16_t>(free++);
        } else {
            ClearHashTable(s);
            generation = s->generation;
            tag = generation << kGenerationShift;
            free = kFirstFree;
            *out++ = kClearCode;
        }
        cur = single + c;
        hash = byteHash[c];
    }
    s->cur = cur;
    s->hash = hash;
    *freeEnt = static_cast<int32_t>(free);
    return static_cast<uint32_t>(out - s->codes);
}

// Packs the codes of a batch. Each is packed with the next free code the
// dictionary had when it was sent, which decides the width changes.
void PackCodes(CmCompState* s, uint32_t n, int32_t freeEnt) {
    for (uint32_t k = 0; k < n; ++k) {
        const int32_t code = s->codes[k];
        if (code == kClearCode) {
            s->freeEnt = kFirstFree;
            PutCode(s, kClearCode, true);
        } else {
            PutCode(s, code, false);
            if (s->freeEnt < s->maxMaxCode) ++s->freeEnt;
        }
    }
    s->freeEnt = freeEnt;
}

// Compresses input[inPos, inputLen): in fast batches while the output has
// room for all a batch can produce, then code by code. Returns false when it
// stopped because a group waits for output room.
bool CompressBuffer(CmCompState* s, const uint8_t* input, uint32_t inputLen) {
    for (;;) {
        const uint32_t left = inputLen - s->inPos;
        const uint32_t room = Room(s);
        if (left == 0) return true;
        if (room < kBatchRoomExtra + kBatchRoomPerByte * 64) break;
        const uint32_t count =
            std::min({left, kBatch, (room - kBatchRoomExtra) / kBatchRoomPerByte});
        int32_t freeEnt = s->freeEnt;
        const uint32_t n = FindCodes(s, input + s->inPos, count, &freeEnt);
        PackCodes(s, n, freeEnt);
        s->inPos += count;
    }
    return CompressInput(s, input, inputLen);
}

void FreeTables(CmCompState* s) {
    delete[] s->keys;
    delete[] s->slotCode;
    s->keys = nullptr;
    s->slotCode = nullptr;
    s->capacity = 0;
}

}  // namespace

int cmInitCompress(CmCompState** state, int maxBits) {
    if (state == nullptr) return CM_RC_BAD_STATE;
    maxBits = std::clamp(maxBits, kCmMinBits, kCmMaxBits);
    CmCompState* s = *state;
    if (s == nullptr) {
        s = new (std::nothrow) CmCompState;
        if (s == nullptr) return CM_RC_NO_MEMORY;
    }
    const int tableBits = TableBits(maxBits);
    const uint32_t slots = uint32_t{1} << tableBits;
    if (s->capacity < slots) {
        FreeTables(s);
        s->keys = new (std::nothrow) uint32_t[slots]();
        s->slotCode = new (std::nothrow) uint16_t[slots + 256];
        if (s->keys == nullptr || s->slotCode == nullptr) {
            FreeTables(s);
            delete s;
            *state = nullptr;
            return CM_RC_NO_MEMORY;
        }
        s->capacity = slots;
        s->generation = 0;
    }
    // A reused table keeps its keys; moving on a generation empties it.
    uint32_t* keys = s->keys;
    uint16_t* slotCode = s->slotCode;
    const uint32_t capacity = s->capacity;
    const uint32_t generation = s->generation;
    *s = CmCompState{};
    s->keys = keys;
    s->slotCode = slotCode;
    s->capacity = capacity;
    s->generation = generation;
    ClearHashTable(s);
    s->maxBits = maxBits;
    s->nBits = kCmMinBits;
    s->maxMaxCode = int32_t{1} << maxBits;
    s->maxCode = maxBits == kCmMinBits ? s->maxMaxCode : (int32_t{1} << kCmMinBits) - 1;
    s->freeEnt = kFirstFree;
    s->tableBits = tableBits;
    for (uint32_t b = 0; b < 256; ++b) s->slotCode[slots + b] = static_cast<uint16_t>(b);
    for (uint32_t b = 0; b < 256; ++b) s->byteHash[b] = ByteHash(b);
    *state = s;
    return CM_RC_OK;
}

int cmCompressData(CmCompState* s, const uint8_t* input, uint16_t inputLen, uint8_t* output,
                   uint16_t outputSize, uint16_t* produced, int* status) {
    if (produced == nullptr || status == nullptr) return CM_RC_BAD_STATE;
    *produced = 0;
    *status = CM_STATUS_ENDED;
    if (s == nullptr || s->keys == nullptr || output == nullptr ||
        outputSize < kCmMinCompressOutput) {
        return CM_RC_BAD_STATE;
    }
    const bool noInput = input == nullptr || inputLen == 0;

    switch (s->callState) {
        case kEnded:
            return CM_RC_ENDED;
        case kFlushed:
            s->callState = kEnded;
            return CM_RC_OK;
        case kInitial:
            if (noInput) {
                // An empty input gives an empty stream.
                s->callState = kEnded;
                return CM_RC_ENDED;
            }
            break;
        case kRunning:
            // Continues inside the buffer passed before, which must come again.
            if (noInput || s->inPos > inputLen) return CM_RC_BAD_STATE;
            break;
        case kInputDone:
            if (!noInput) s->inPos = 0;
            break;
        case kFlushing:
            break;
    }

    s->out = output;
    s->outSize = outputSize;
    s->outFill = 0;

    if (s->callState == kInitial) {
        output[0] = 0xF1;
        output[1] = 0xD9;
        output[2] = static_cast<uint8_t>(kCmFlagWriter | s->maxBits);
        s->outFill = 3;
        s->cur = (uint32_t{1} << s->tableBits) + input[0];
        s->hash = s->byteHash[input[0]];
        s->inPos = 1;
        s->callState = kRunning;
    }

    auto outputReady = [&](CallState next) {
        s->callState = next;
        *produced = static_cast<uint16_t>(s->outFill);
        *status = CM_STATUS_OUTPUT;
        return CM_RC_OK;
    };

    if (s->waiting) WriteWaitingGroup(s);
    if (s->clearPending) {
        s->clearPending = false;
        PutCode(s, kClearCode, true);
        if (s->waiting) return outputReady(s->callState);
    }

    if (s->callState == kRunning || (s->callState == kInputDone && !noInput)) {
        if (!CompressBuffer(s, input, inputLen)) return outputReady(kRunning);
        s->inPos = 0;
        s->callState = kInputDone;
        *produced = static_cast<uint16_t>(s->outFill);
        *status = CM_STATUS_NEED_INPUT;
        return CM_RC_OK;
    }

    // The end: the current string's code, then the used bytes of the last group.
    if (s->callState == kInputDone) {
        s->callState = kFlushing;
        PutCode(s, static_cast<int32_t>(CodeOf(s, s->cur)), false);
        if (s->waiting) return outputReady(kFlushing);
    }
    if (s->offset > 0) {
        const uint32_t last = static_cast<uint32_t>(s->offset + 7) / 8;
        if (Room(s) < last) {
            s->waiting = true;
            return outputReady(kFlushing);
        }
        WriteGroupBytes(s, static_cast<int>(last));
        s->offset = 0;
    }
    return outputReady(kFlushed);
}

void cmEndCompress(CmCompState* s) {
    if (s == nullptr) return;
    FreeTables(s);
    delete s;
}
