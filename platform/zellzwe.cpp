// LZW expander: turns an LZW stream (see zellzw.h) back into bytes, one
// caller buffer at a time.
//
// Every string the dictionary holds was written out before, in one piece:
// the string of a new entry is the previous code's string followed by the
// first byte of the current one, and the two were written next to each
// other. So the expander keeps what it wrote in a history buffer and an
// entry is just where its string starts there and how long it is; decoding a
// code is one short copy within the history. Output is handed to the caller
// from the history. When the history is full its older part is dropped;
// entries whose strings went with it are spelled from a classic prefix and
// suffix table instead, which is kept up to date for that. Codes are read a
// group at a time; a group cut by the end of an input buffer is completed
// from the next one.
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

// History size and layout. A string is at most 2^16 bytes long; the history
// is slid back before a code whenever less than that (plus the slack that
// the 16-byte copies may run over) is left. Sliding keeps at least kHistKeep
// bytes, more than output still waiting (under 2^16) and the previous
// string (under 2^16) together.
constexpr uint32_t kHistSize = uint32_t{1} << 20;
constexpr uint32_t kHistKeep = uint32_t{1} << 18;
constexpr uint32_t kHistSlack = 64;
constexpr uint32_t kMaxString = uint32_t{1} << 16;
constexpr uint32_t kSlideAt = kHistSize - kMaxString - kHistSlack;
constexpr uint32_t kGone = ~uint32_t{0};  // position of a string no longer in the history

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
    uint64_t* strings = nullptr;  // per code: history position | length << 32

    // History: everything written since its start, hist[0, histEnd). The
    // caller has had hist[0, handedOut); the rest waits for output room.
    uint8_t* hist = nullptr;
    uint32_t histEnd = 0;
    uint32_t handedOut = 0;

    int32_t oldCode = 0;
    uint32_t oldPos = 0;  // where the previous code's string was written
    uint32_t oldLen = 0;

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
    delete[] s->strings;
    delete[] s->hist;
    s->suffix = nullptr;
    s->prefix = nullptr;
    s->strings = nullptr;
    s->hist = nullptr;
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

uint64_t StringAt(uint32_t pos, uint32_t len) {
    return pos | (uint64_t{len} << 32);
}

// Copies a string of the history to its end. The source ends at or before
// the destination, so 16-byte pieces never read a byte of the string that
// this copy writes; what they carry past the string's end lies beyond the
// history's end and is overwritten later.
inline void CopyString(uint8_t* dst, const uint8_t* src, uint32_t len) {
    for (uint32_t done = 0;; done += 16) {
        uint8_t piece[16];
        std::memcpy(piece, src + done, 16);
        std::memcpy(dst + done, piece, 16);
        if (done + 16 >= len) return;
    }
}

// Drops the oldest part of the history: strings that started there are
// marked gone and will be spelled from the prefix and suffix tables.
void SlideHistory(CmExpState* s) {
    const uint32_t cut = std::min(s->handedOut, s->histEnd - kHistKeep);
    std::memmove(s->hist, s->hist + cut, s->histEnd - cut);
    s->histEnd -= cut;
    s->handedOut -= cut;
    s->oldPos -= cut;
    const int32_t top = std::min(s->freeEnt, s->tableSize);
    for (int32_t code = kFirstFree - 1; code < top; ++code) {
        const uint32_t pos = static_cast<uint32_t>(s->strings[code]);
        const uint32_t len = static_cast<uint32_t>(s->strings[code] >> 32);
        s->strings[code] = StringAt(pos == kGone || pos < cut ? kGone : pos - cut, len);
    }
}

// Spells a string whose place in the history is gone from the prefix and
// suffix tables, backwards from its end. False when the chain does not have
// the recorded length (a damaged table; it cannot arise from any stream).
bool SpellString(const CmExpState* s, int32_t code, uint32_t len, uint8_t* dst) {
    while (len > 1) {
        if (code < 256) return false;
        dst[--len] = s->suffix[code];
        code = s->prefix[code];
    }
    if (code > 255) return false;
    dst[0] = static_cast<uint8_t>(code);
    return true;
}

// Writes the string of `code` at the end of the history and updates the
// dictionary. Returns false for a code the stream cannot hold at this point.
inline bool Decode(CmExpState* s, int32_t code) {
    uint8_t* const at = s->hist + s->histEnd;
    uint32_t len;
    if (code < 256) {
        at[0] = static_cast<uint8_t>(code);
        len = 1;
    } else if (code < s->freeEnt) {
        const uint64_t str = s->strings[code];
        const uint32_t pos = static_cast<uint32_t>(str);
        len = static_cast<uint32_t>(str >> 32);
        if (pos != kGone) {
            CopyString(at, s->hist + pos, len);
        } else if (!SpellString(s, code, len, at)) {
            return false;
        }
    } else if (code == s->freeEnt) {
        // A string that repeats its own first character (KwKwK): the
        // previous string and its first byte.
        CopyString(at, s->hist + s->oldPos, s->oldLen);
        at[s->oldLen] = s->hist[s->oldPos];
        len = s->oldLen + 1;
    } else {
        return false;
    }
    if (s->freeEnt < s->maxMaxCode) {
        s->strings[s->freeEnt] = StringAt(s->oldPos, s->oldLen + 1);
        s->prefix[s->freeEnt] = static_cast<uint16_t>(s->oldCode);
        s->suffix[s->freeEnt] = at[0];
        ++s->freeEnt;
    }
    s->oldCode = code;
    s->oldPos = s->histEnd;
    s->oldLen = len;
    s->histEnd += len;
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
        s->strings = new (std::nothrow) uint64_t[tableSize];
        s->hist = new (std::nothrow) uint8_t[kHistSize + kHistSlack];
        if (s->suffix == nullptr || s->prefix == nullptr || s->strings == nullptr ||
            s->hist == nullptr) {
            FreeTables(s);
            delete s;
            *state = nullptr;
            return CM_RC_NO_MEMORY;
        }
        s->tableSize = tableSize;
    }
    uint8_t* suffix = s->suffix;
    uint16_t* prefix = s->prefix;
    uint64_t* strings = s->strings;
    uint8_t* hist = s->hist;
    const int32_t size = s->tableSize;
    *s = CmExpState{};
    s->suffix = suffix;
    s->prefix = prefix;
    s->strings = strings;
    s->hist = hist;
    s->tableSize = size;
    s->allowedBits = maxBits;
    *state = s;
    return CM_RC_OK;
}

int cmExpandData(CmExpState* s, const uint8_t* input, uint16_t inputLen, uint8_t* output,
                 uint16_t outputSize, uint16_t* produced, int* status) {
    if (produced == nullptr || status == nullptr) return CM_RC_BAD_STATE;
    *produced = 0;
    *status = CM_STATUS_ENDED;
    if (s == nullptr || s->hist == nullptr || output == nullptr || outputSize == 0) {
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
        s->oldPos = s->histEnd;
        s->oldLen = 1;
        s->hist[s->histEnd++] = static_cast<uint8_t>(code);
        s->callState = kRunning;
    }

    const uint32_t room = outputSize;
    auto handOut = [&] {
        const uint32_t len = std::min(s->histEnd - s->handedOut, room - fill);
        std::memcpy(output + fill, s->hist + s->handedOut, len);
        fill += len;
        s->handedOut += len;
    };
    for (;;) {
        handOut();
        if (fill == room) return result(CM_STATUS_OUTPUT);

        // Decode until the output would be full.
        const uint32_t want = room - fill;
        int32_t code;
        do {
            if (s->histEnd > kSlideAt) SlideHistory(s);
            code = GetCode(s);
            if (code < 0) break;
            if (code == kClearCode) {
                if (!s->plain && s->offset == s->nBits) CarryAfterClear(s);
                std::fill(s->prefix, s->prefix + 256, uint16_t{0});
                s->freeEnt = kFirstFree - 1;
                s->clearFlag = true;
                s->savedValid = false;
                continue;
            }
            if (!Decode(s, code)) return Fail(s, CM_RC_DAMAGED, status);
        } while (s->histEnd - s->handedOut < want);

        if (code == kNeedInput) {
            handOut();
            return result(CM_STATUS_NEED_INPUT);
        }
        if (code == kEndOfCodes) {
            handOut();
            s->callState = kFinal;
            return result(CM_STATUS_OUTPUT);
        }
    }
}

void cmEndExpand(CmExpState* s) {
    if (s == nullptr) return;
    FreeTables(s);
    delete s;
}
