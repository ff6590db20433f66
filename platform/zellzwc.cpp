// LZW compressor: turns a byte stream into the archive's LZW stream format
// (see zellzw.h) one caller buffer at a time.
//
// The dictionary is an open-addressed hash table keyed by (byte, prefix
// code); each slot packs the key and the code it stands for into one 64-bit
// word, so a probe touches one cache line. Codes are placed into a group
// buffer of eight codes; a complete group goes to the output only while a
// byte more than the group remains free, otherwise it waits for the next
// output buffer. The group buffer is never cleared between groups: the group
// that holds a clear code is written whole and so carries, after the code,
// the bytes the previous group left there. Readers rely on that, so it is
// kept exactly. Decoding is in zellzwe.cpp.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/zellzw.h"

namespace {

constexpr int32_t kClearCode = 256;
constexpr int32_t kFirstFree = 257;
constexpr uint64_t kEmptySlot = ~uint64_t{0};

// Hash table sizes (primes a little above 2^max / 0.8) by maximum width 9..16.
constexpr int32_t kHashSizes[] = {631, 1277, 2503, 5003, 10007, 20011, 40031, 80071};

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
    int32_t maxCode = 0;     // largest code of the current width
    int32_t maxMaxCode = 0;  // 2^maxBits: no code is ever this large
    int32_t freeEnt = 0;     // next free dictionary code
    int32_t hashSize = 0;
    int hashShift = 0;
    uint64_t* hashTable = nullptr;  // (key << 16) | code, kEmptySlot when free
    int32_t hashCapacity = 0;

    // Group buffer: eight codes of the current width. A few spare bytes let a
    // code be placed without checking where the group ends.
    uint8_t group[kCmMaxBits + 4] = {};
    int offset = 0;             // bits used in the group
    bool waiting = false;       // the group (offset bits of it) waits for output room
    bool clearPending = false;  // a clear code is due once the waiting group is out

    int32_t ent = 0;     // code of the current string
    uint32_t inPos = 0;  // position in the current input buffer
    CallState callState = kInitial;

    // Output buffer of the current call.
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    uint32_t outFill = 0;
};

namespace {

void ClearHashTable(CmCompState* s) {
    std::fill(s->hashTable, s->hashTable + s->hashSize, kEmptySlot);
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

// Runs the dictionary over input[inPos, inputLen). Returns false when it
// stopped because a group waits for output room.
bool CompressInput(CmCompState* s, const uint8_t* input, uint32_t inputLen) {
    const uint8_t* p = input + s->inPos;
    const uint8_t* const end = input + inputLen;
    uint64_t* const table = s->hashTable;
    const int32_t hashSize = s->hashSize;
    const int hashShift = s->hashShift;
    int32_t ent = s->ent;

    while (p < end) {
        const uint32_t c = *p++;
        const uint64_t key = (c << 16) | static_cast<uint32_t>(ent);
        int32_t i = static_cast<int32_t>((c << hashShift) ^ static_cast<uint32_t>(ent));
        uint64_t slot = table[i];
        if ((slot >> 16) == key) {
            ent = static_cast<int32_t>(slot & 0xffff);
            continue;
        }
        if (slot != kEmptySlot) {
            const int32_t step = i == 0 ? 1 : hashSize - i;
            bool found = false;
            for (;;) {
                i -= step;
                if (i < 0) i += hashSize;
                slot = table[i];
                if ((slot >> 16) == key) {
                    found = true;
                    break;
                }
                if (slot == kEmptySlot) break;
            }
            if (found) {
                ent = static_cast<int32_t>(slot & 0xffff);
                continue;
            }
        }

        // A new string: send the code of its known prefix, then either
        // remember the string or, with the dictionary full, start over.
        PutCode(s, ent, false);
        ent = static_cast<int32_t>(c);
        if (s->freeEnt < s->maxMaxCode) {
            table[i] = (key << 16) | static_cast<uint64_t>(s->freeEnt++);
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
            s->ent = ent;
            s->inPos = static_cast<uint32_t>(p - input);
            return false;
        }
    }
    s->ent = ent;
    s->inPos = static_cast<uint32_t>(p - input);
    return true;
}

void FreeTables(CmCompState* s) {
    delete[] s->hashTable;
    s->hashTable = nullptr;
    s->hashCapacity = 0;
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
    const int32_t hashSize = kHashSizes[maxBits - kCmMinBits];
    if (s->hashCapacity < hashSize) {
        FreeTables(s);
        s->hashTable = new (std::nothrow) uint64_t[hashSize];
        if (s->hashTable == nullptr) {
            delete s;
            *state = nullptr;
            return CM_RC_NO_MEMORY;
        }
        s->hashCapacity = hashSize;
    }
    uint64_t* table = s->hashTable;
    const int32_t capacity = s->hashCapacity;
    *s = CmCompState{};
    s->hashTable = table;
    s->hashCapacity = capacity;
    s->maxBits = maxBits;
    s->nBits = kCmMinBits;
    s->maxMaxCode = int32_t{1} << maxBits;
    s->maxCode = maxBits == kCmMinBits ? s->maxMaxCode : (int32_t{1} << kCmMinBits) - 1;
    s->freeEnt = kFirstFree;
    s->hashSize = hashSize;
    s->hashShift = maxBits - 8;
    ClearHashTable(s);
    *state = s;
    return CM_RC_OK;
}

int cmCompressData(CmCompState* s, const uint8_t* input, uint16_t inputLen, uint8_t* output,
                   uint16_t outputSize, uint16_t* produced, int* status) {
    if (produced == nullptr || status == nullptr) return CM_RC_BAD_STATE;
    *produced = 0;
    *status = CM_STATUS_ENDED;
    if (s == nullptr || s->hashTable == nullptr || output == nullptr ||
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
        s->ent = input[0];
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
        if (!CompressInput(s, input, inputLen)) return outputReady(kRunning);
        s->inPos = 0;
        s->callState = kInputDone;
        *produced = static_cast<uint16_t>(s->outFill);
        *status = CM_STATUS_NEED_INPUT;
        return CM_RC_OK;
    }

    // The end: the current string's code, then the used bytes of the last group.
    if (s->callState == kInputDone) {
        s->callState = kFlushing;
        PutCode(s, s->ent, false);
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
