// LZW expander: turns an LZW stream (see zellzw.h) back into bytes, one
// caller buffer at a time.
//
// The decoder is the classic table-driven one: a prefix and a suffix table
// indexed by code, and a stack on which a string is spelled backwards before
// it is copied out. Codes are read a group at a time; a group cut by the end
// of an input buffer is completed from the next one.
//
// Two readers exist. The plain reader (flags bit 0x40) drops the rest of the
// group that holds a clear code. The compatible reader, which is what our own
// writer asks for, also copes with a clear group written without its fill
// bytes (the writer shortens it when its output buffer is nearly full): it
// keeps a copy of the last group before the dictionary fills, and after a
// clear code compares the bytes following the code with that copy. Equal
// bytes are fill and are dropped; different bytes are already the next groups
// and are carried over.
//
// Damaged streams (impossible codes, chains longer than the table, a header
// or first code cut short) end with CM_RC_DAMAGED; no input can make the
// decoder read or write outside its tables or loop without end.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/zellzw.h"

namespace {

constexpr int32_t kClearCode = 256;
constexpr int32_t kFirstFree = 257;

enum CallState {
    kInitial,  // no input seen yet
    kHeader,   // reading the three header bytes
    kFirst,    // reading the first code
    kRunning,  // decoding codes
    kFinal,    // the last bytes have been handed out
    kEnded,    // the end has been reported
    kFailed,   // a damaged stream; the error is repeated
};

enum : int32_t { kNeedInput = -1, kEndOfCodes = -2 };

}  // namespace

struct CmExpState {
    int allowedBits = 0;
    int maxBits = 0;  // the stream's maximum width
    int nBits = 0;
    int32_t maxCode = 0;
    int32_t maxMaxCode = 0;
    int32_t freeEnt = 0;

    // Tables sized for the allowed width: 2^allowedBits entries each.
    int32_t tableSize = 0;
    uint8_t* suffix = nullptr;
    uint16_t* prefix = nullptr;
    uint8_t* stack = nullptr;  // a string is spelled at stack[sp, tableSize)
    int32_t sp = 0;

    int32_t oldCode = 0;
    uint8_t finChar = 0;

    const uint8_t* in = nullptr;
    uint32_t inLen = 0;
    uint32_t inPos = 0;
    bool freshInput = true;  // the next call brings a new input buffer
    bool inputEnded = false;

    // Current group. Spare bytes let a code be read without a bounds check;
    // what lies beyond groupLen is never part of a code.
    uint8_t group[kCmMaxBits + 8] = {};
    int groupLen = 0;
    bool groupPending = false;  // a group is being collected
    int offset = 0;             // bits read from the group
    int size = 0;               // usable bits of the group
    bool clearFlag = false;

    bool plain = false;
    int groupCount = 0;  // groups read since the last width change or clear
    int saveAt = 0;      // group count at which a copy is kept
    bool savedValid = false;
    uint8_t saved[kCmMaxBits] = {};
    uint8_t carry[2 * kCmMaxBits] = {};
    int carryLen = 0;
    int carryPos = 0;

    uint8_t header[3] = {};
    int headerLen = 0;

    CallState callState = kInitial;
    int failure = 0;
};

namespace {

void FreeTables(CmExpState* s) {
    delete[] s->suffix;
    delete[] s->prefix;
    delete[] s->stack;
    s->suffix = nullptr;
    s->prefix = nullptr;
    s->stack = nullptr;
    s->tableSize = 0;
}

int32_t WidthLimit(const CmExpState* s) {
    return s->nBits == s->maxBits ? s->maxMaxCode : (int32_t{1} << s->nBits) - 1;
}

// Reads the next code. Returns the code, kNeedInput when a group is cut by
// the end of the input buffer, or kEndOfCodes when the data has ended.
inline int32_t TakeCode(CmExpState* s) {
    const int b = s->offset >> 3;
    const uint32_t v =
        s->group[b] | (uint32_t{s->group[b + 1]} << 8) | (uint32_t{s->group[b + 2]} << 16);
    const int32_t code = static_cast<int32_t>((v >> (s->offset & 7)) & ((1u << s->nBits) - 1));
    s->offset += s->nBits;
    return code;
}

int32_t GetCode(CmExpState* s) {
    if (!s->groupPending) {
        if (s->offset < s->size && !s->clearFlag && s->freeEnt <= s->maxCode) return TakeCode(s);
        // A new group: the old one is used up, or the width changes.
        if (s->freeEnt > s->maxCode) {
            ++s->nBits;
            s->maxCode = WidthLimit(s);
            s->groupCount = 0;
        }
        if (s->clearFlag) {
            s->nBits = kCmMinBits;
            s->maxCode = WidthLimit(s);
            s->clearFlag = false;
            s->groupCount = 0;
        }
        s->groupPending = true;
        s->groupLen = 0;
    }

    const int want = s->nBits;
    while (s->groupLen < want && s->carryPos < s->carryLen) {
        s->group[s->groupLen++] = s->carry[s->carryPos++];
    }
    if (s->groupLen < want && s->inPos < s->inLen) {
        const uint32_t take = std::min<uint32_t>(want - s->groupLen, s->inLen - s->inPos);
        std::memcpy(s->group + s->groupLen, s->in + s->inPos, take);
        s->groupLen += static_cast<int>(take);
        s->inPos += take;
    }
    if (s->groupLen < want && !s->inputEnded) return kNeedInput;

    s->groupPending = false;
    s->offset = 0;
    s->size = s->groupLen * 8 - (s->nBits - 1);
    if (s->groupLen > 0 && ++s->groupCount == s->saveAt && !s->plain) {
        std::memcpy(s->saved, s->group, s->nBits);
        s->savedValid = true;
    }
    if (s->size <= 0) return kEndOfCodes;
    return TakeCode(s);
}

// After a clear code that opened its group: decides whether the bytes after
// the code are fill (dropped) or the start of the next groups (carried over).
void CarryAfterClear(CmExpState* s) {
    const int n = s->nBits;
    const int have = s->groupLen;
    bool fill = have == n;
    if (fill && s->savedValid) fill = std::memcmp(s->group + 2, s->saved + 2, n - 2) == 0;
    if (fill || have <= 2) return;

    uint8_t next[sizeof s->carry];
    int count = 0;
    for (int i = 2; i < have; ++i) next[count++] = s->group[i];
    for (int i = s->carryPos; i < s->carryLen && count < static_cast<int>(sizeof next); ++i) {
        next[count++] = s->carry[i];
    }
    std::memcpy(s->carry, next, count);
    s->carryLen = count;
    s->carryPos = 0;
}

int Fail(CmExpState* s, int rc, int* status) {
    s->callState = kFailed;
    s->failure = rc;
    *status = CM_STATUS_ENDED;
    return rc;
}

// Spells the string of `code` on the stack and updates the dictionary.
// Returns false for a code the stream cannot hold at this point.
bool Decode(CmExpState* s, int32_t code) {
    const int32_t inCode = code;
    int32_t sp = s->tableSize;
    if (code > s->freeEnt) return false;
    if (code == s->freeEnt) {
        // A string that repeats its own first character (KwKwK).
        s->stack[--sp] = s->finChar;
        code = s->oldCode;
    }
    while (code > 255) {
        if (sp <= 1) return false;  // a chain longer than the table
        s->stack[--sp] = s->suffix[code];
        code = s->prefix[code];
    }
    s->finChar = static_cast<uint8_t>(code);
    s->stack[--sp] = s->finChar;
    if (s->freeEnt < s->maxMaxCode) {
        s->prefix[s->freeEnt] = static_cast<uint16_t>(s->oldCode);
        s->suffix[s->freeEnt] = s->finChar;
        ++s->freeEnt;
    }
    s->oldCode = inCode;
    s->sp = sp;
    return true;
}

}  // namespace

int cmInitExpand(CmExpState** state, int maxBits) {
    if (state == nullptr) return CM_RC_BAD_STATE;
    maxBits = std::clamp(maxBits, kCmMinBits, kCmMaxBits);
    CmExpState* s = *state;
    if (s == nullptr) {
        s = new (std::nothrow) CmExpState;
        if (s == nullptr) return CM_RC_NO_MEMORY;
    }
    const int32_t tableSize = int32_t{1} << maxBits;
    if (s->tableSize < tableSize) {
        FreeTables(s);
        s->suffix = new (std::nothrow) uint8_t[tableSize];
        s->prefix = new (std::nothrow) uint16_t[tableSize];
        s->stack = new (std::nothrow) uint8_t[tableSize];
        if (s->suffix == nullptr || s->prefix == nullptr || s->stack == nullptr) {
            FreeTables(s);
            delete s;
            *state = nullptr;
            return CM_RC_NO_MEMORY;
        }
        s->tableSize = tableSize;
    }
    uint8_t* suffix = s->suffix;
    uint16_t* prefix = s->prefix;
    uint8_t* stack = s->stack;
    const int32_t size = s->tableSize;
    *s = CmExpState{};
    s->suffix = suffix;
    s->prefix = prefix;
    s->stack = stack;
    s->tableSize = size;
    s->sp = size;
    s->allowedBits = maxBits;
    *state = s;
    return CM_RC_OK;
}

int cmExpandData(CmExpState* s, const uint8_t* input, uint16_t inputLen, uint8_t* output,
                 uint16_t outputSize, uint16_t* produced, int* status) {
    if (produced == nullptr || status == nullptr) return CM_RC_BAD_STATE;
    *produced = 0;
    *status = CM_STATUS_ENDED;
    if (s == nullptr || s->stack == nullptr || output == nullptr || outputSize == 0) {
        return CM_RC_BAD_STATE;
    }
    const bool noInput = input == nullptr || inputLen == 0;

    switch (s->callState) {
        case kFailed:
            return s->failure;
        case kEnded:
            return CM_RC_ENDED;
        case kFinal:
            s->callState = kEnded;
            return CM_RC_OK;
        case kInitial:
            if (noInput) {
                s->callState = kEnded;
                return CM_RC_ENDED;
            }
            for (int32_t i = 0; i < 256; ++i) {
                s->prefix[i] = 0;
                s->suffix[i] = static_cast<uint8_t>(i);
            }
            s->callState = kHeader;
            break;
        default:
            break;
    }

    if (noInput) {
        s->inputEnded = true;
        s->in = nullptr;
        s->inLen = 0;
        s->inPos = 0;
    } else if (!s->inputEnded) {
        // After "output ready" the same buffer comes again and reading goes
        // on where it stopped; otherwise a new buffer starts at its first byte.
        if (s->freshInput) {
            s->inPos = 0;
        } else if (s->inPos > inputLen) {
            return Fail(s, CM_RC_BAD_STATE, status);
        }
        s->in = input;
        s->inLen = inputLen;
    }
    s->freshInput = false;

    uint32_t fill = 0;
    auto result = [&](int st) {
        *produced = static_cast<uint16_t>(fill);
        *status = st;
        if (st == CM_STATUS_NEED_INPUT) s->freshInput = true;
        return CM_RC_OK;
    };

    if (s->callState == kHeader) {
        while (s->headerLen < 3 && s->inPos < s->inLen) {
            const uint8_t b = s->in[s->inPos++];
            if ((s->headerLen == 0 && b != 0xF1) || (s->headerLen == 1 && b != 0xD9)) {
                return Fail(s, CM_RC_BAD_SIGNATURE, status);
            }
            s->header[s->headerLen++] = b;
        }
        if (s->headerLen < 3) {
            return s->inputEnded ? Fail(s, CM_RC_DAMAGED, status) : result(CM_STATUS_NEED_INPUT);
        }
        const int width = s->header[2] & kCmFlagWidthMask;
        if (width > s->allowedBits) return Fail(s, CM_RC_TOO_WIDE, status);
        if (width < kCmMinBits) return Fail(s, CM_RC_DAMAGED, status);
        s->maxBits = width;
        s->plain = (s->header[2] & kCmFlagPlainReader) != 0;
        s->maxMaxCode = int32_t{1} << width;
        s->nBits = kCmMinBits;
        s->maxCode = WidthLimit(s);
        s->freeEnt = kFirstFree;
        s->saveAt = 1 << (width - 4);
        s->callState = kFirst;
    }

    if (s->callState == kFirst) {
        const int32_t code = GetCode(s);
        if (code == kNeedInput) return result(CM_STATUS_NEED_INPUT);
        if (code == kEndOfCodes || code > 255) return Fail(s, CM_RC_DAMAGED, status);
        s->oldCode = code;
        s->finChar = static_cast<uint8_t>(code);
        output[fill++] = s->finChar;
        s->callState = kRunning;
    }

    const int32_t top = s->tableSize;
    for (;;) {
        // Hand out what the stack still holds.
        if (s->sp < top) {
            const uint32_t len = std::min<uint32_t>(top - s->sp, outputSize - fill);
            std::memcpy(output + fill, s->stack + s->sp, len);
            fill += len;
            s->sp += static_cast<int32_t>(len);
        }
        if (fill == outputSize) return result(CM_STATUS_OUTPUT);

        const int32_t code = GetCode(s);
        if (code == kNeedInput) return result(CM_STATUS_NEED_INPUT);
        if (code == kEndOfCodes) {
            s->callState = kFinal;
            return result(CM_STATUS_OUTPUT);
        }
        if (code == kClearCode) {
            if (!s->plain && s->offset == s->nBits) CarryAfterClear(s);
            std::fill(s->prefix, s->prefix + 256, uint16_t{0});
            s->freeEnt = kFirstFree - 1;
            s->clearFlag = true;
            s->savedValid = false;
            continue;
        }
        if (!Decode(s, code)) return Fail(s, CM_RC_DAMAGED, status);
    }
}

void cmEndExpand(CmExpState* s) {
    if (s == nullptr) return;
    FreeTables(s);
    delete s;
}
