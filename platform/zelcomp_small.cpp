// The small-message deflater (KovCOMP_DeflateSmall): a whole message of at
// most kKovCompSmallMax bytes made into one zlib stream in one call.
//
// The transport compresses every message of more than 16 bytes, and most
// of them are a few dozen to a few hundred bytes long: a logon's answer, a
// request for the system row, the answer to a document add. zlib spends
// about 20,000 instructions on such a message at any level, because it
// clears its hash table and then builds the message's own Huffman codes to
// choose between them and the format's fixed codes. For a short message,
// its own codes never repay the bits their description takes. This
// encoder writes one block with the fixed codes straight away, and finds
// repeats greedily through a hash table sized for a short message. Data
// that does not shrink goes as one stored block instead, as zlib would
// send it. The stream starts with the same two header bytes as zlib's
// level 1 and ends with the Adler-32 of the message, so any inflater
// reads it.

#include <zlib.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/zelcomp.h"

namespace {

// A Huffman code with its bits reversed, since the format packs codes
// starting from their most significant bit into a stream written lowest
// bit first.
struct Code {
    std::uint16_t bits;
    std::uint8_t length;
};

constexpr std::uint16_t Reverse(unsigned code, int length) {
    unsigned reversed = 0;
    for (int i = 0; i < length; ++i) {
        reversed = (reversed << 1) | (code & 1U);
        code >>= 1;
    }
    return static_cast<std::uint16_t>(reversed);
}

// The fixed codes of the literal/length alphabet.
constexpr std::array<Code, 288> MakeLiteralCodes() {
    std::array<Code, 288> codes{};
    for (int symbol = 0; symbol < 288; ++symbol) {
        unsigned code = 0;
        int length = 0;
        if (symbol < 144) {
            code = 0x30 + symbol;
            length = 8;
        } else if (symbol < 256) {
            code = 0x190 + (symbol - 144);
            length = 9;
        } else if (symbol < 280) {
            code = symbol - 256;
            length = 7;
        } else {
            code = 0xC0 + (symbol - 280);
            length = 8;
        }
        codes[symbol] = {Reverse(code, length), static_cast<std::uint8_t>(length)};
    }
    return codes;
}
constexpr std::array<Code, 288> kLiteralCodes = MakeLiteralCodes();

constexpr int kEndOfBlock = 256;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;

// The 29 length codes (symbols 257 to 285): the first length of each and
// the extra bits that pick a length within it.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The length code of each match length; 258 has a code of its own.
constexpr std::array<std::uint8_t, kMaxMatch + 1> MakeLengthCodes() {
    std::array<std::uint8_t, kMaxMatch + 1> codes{};
    for (int code = 0; code < 28; ++code) {
        const int last = kLengthBase[code] + (1 << kLengthExtra[code]) - 1;
        for (int length = kLengthBase[code]; length <= last && length < kMaxMatch; ++length) {
            codes[length] = static_cast<std::uint8_t>(code);
        }
    }
    codes[kMaxMatch] = 28;
    return codes;
}
constexpr std::array<std::uint8_t, kMaxMatch + 1> kLengthCodes = MakeLengthCodes();

// The distance codes that a message of at most kKovCompSmallMax bytes
// needs (distances up to 2,048: codes 0 to 21), with the same layout.
constexpr int kDistanceCodeCount = 22;
constexpr std::array<std::uint16_t, kDistanceCodeCount> kDistanceBase = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537};
constexpr std::array<std::uint8_t, kDistanceCodeCount> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9};
static_assert(kDistanceBase[kDistanceCodeCount - 1] +
                      (1 << kDistanceExtra[kDistanceCodeCount - 1]) - 1 >=
                  static_cast<int>(kKovCompSmallMax),
              "every distance within a small message has a code");

// The fixed codes of the distance alphabet: five bits each.
constexpr std::array<Code, kDistanceCodeCount> MakeDistanceCodeBits() {
    std::array<Code, kDistanceCodeCount> codes{};
    for (int code = 0; code < kDistanceCodeCount; ++code) codes[code] = {Reverse(code, 5), 5};
    return codes;
}
constexpr std::array<Code, kDistanceCodeCount> kDistanceCodeBits = MakeDistanceCodeBits();

// The distance code of each distance from 1 to kKovCompSmallMax.
constexpr std::array<std::uint8_t, kKovCompSmallMax + 1> MakeDistanceCodes() {
    std::array<std::uint8_t, kKovCompSmallMax + 1> codes{};
    for (int code = 0; code < kDistanceCodeCount; ++code) {
        const int last = kDistanceBase[code] + (1 << kDistanceExtra[code]) - 1;
        for (int d = kDistanceBase[code]; d <= last && d <= static_cast<int>(kKovCompSmallMax);
             ++d) {
            codes[d] = static_cast<std::uint8_t>(code);
        }
    }
    return codes;
}
constexpr std::array<std::uint8_t, kKovCompSmallMax + 1> kDistanceCodeOf = MakeDistanceCodes();

// Bits into the caller's buffer, lowest first. Writing past the end stops
// and is remembered.
class BitWriter {
  public:
    BitWriter(unsigned char* out, std::uint32_t size) : next_(out), end_(out + size) {}

    void Put(std::uint32_t bits, int count) {
        pending_ |= static_cast<std::uint64_t>(bits) << pending_count_;
        pending_count_ += count;
        if (pending_count_ >= 32) WriteWord();
    }
    void PutCode(const Code& code) { Put(code.bits, code.length); }
    // Writes what is pending, the last byte filled up with zero bits.
    void Align() { WriteBytes((pending_count_ + 7) / 8); }
    void PutByte(unsigned char byte) {
        if (next_ == end_) {
            full_ = true;
            return;
        }
        *next_++ = byte;
    }

    bool full() const { return full_; }
    unsigned char* next() const { return next_; }

  private:
    // The lowest 32 pending bits, as four bytes.
    void WriteWord() {
        if (end_ - next_ < 4) {
            WriteBytes(4);
            return;
        }
        next_[0] = static_cast<unsigned char>(pending_);
        next_[1] = static_cast<unsigned char>(pending_ >> 8);
        next_[2] = static_cast<unsigned char>(pending_ >> 16);
        next_[3] = static_cast<unsigned char>(pending_ >> 24);
        next_ += 4;
        pending_ >>= 32;
        pending_count_ -= 32;
    }
    // Writes `count` (at most 4) of the pending bytes.
    void WriteBytes(int count) {
        if (end_ - next_ >= count) {
            for (int i = 0; i < count; ++i)
                next_[i] = static_cast<unsigned char>(pending_ >> (8 * i));
            next_ += count;
            pending_ >>= 8 * count;
        } else {
            for (int i = 0; i < count; ++i) {
                PutByte(static_cast<unsigned char>(pending_));
                pending_ >>= 8;
            }
        }
        pending_count_ = pending_count_ > 8 * count ? pending_count_ - 8 * count : 0;
    }

    unsigned char* next_;
    unsigned char* end_;
    std::uint64_t pending_ = 0;
    int pending_count_ = 0;
    bool full_ = false;
};

// The zlib header of a deflate stream with a 32 KB window at the fastest
// level, as zlib's level 1 writes it.
constexpr unsigned char kHeader[2] = {0x78, 0x01};
static_assert(((kHeader[0] << 8) | kHeader[1]) % 31 == 0, "the header's check bits hold");

// Block headers: the last block, with fixed codes or stored.
constexpr std::uint32_t kFixedLastBlock = 0x3;   // BFINAL 1, BTYPE 01
constexpr std::uint32_t kStoredLastBlock = 0x1;  // BFINAL 1, BTYPE 00

// The hash table has room for the longest message; a shorter one uses (and
// clears) a part of it in proportion, about two entries per byte.
constexpr int kHashBitsMax = 12;
static_assert((1U << kHashBitsMax) >= 2 * kKovCompSmallMax);

int HashBitsFor(std::uint32_t length) {
    int bits = 6;
    while (bits < kHashBitsMax && (1U << bits) < 2 * length) ++bits;
    return bits;
}

std::uint32_t Hash(const unsigned char* p, int bits) {
    const std::uint32_t v =
        p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
    return (v * 2654435761U) >> (32 - bits);
}

// Repeats longer than this are not searched for starts inside them.
constexpr std::uint32_t kNoteWithin = 8;

// How many bytes from `a` and `b` on are equal, at most `most`; eight at a
// time while that many remain.
std::uint32_t MatchLength(const unsigned char* a, const unsigned char* b, std::uint32_t most) {
    std::uint32_t n = 0;
    while (n + 8 <= most) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                return n + static_cast<std::uint32_t>(std::countr_zero(x ^ y)) / 8;
            } else {
                break;
            }
        }
        n += 8;
    }
    while (n < most && a[n] == b[n]) ++n;
    return n;
}

void PutMatch(BitWriter* out, std::uint32_t length, std::uint32_t distance) {
    const int lcode = kLengthCodes[length];
    out->PutCode(kLiteralCodes[257 + lcode]);
    if (kLengthExtra[lcode] != 0) out->Put(length - kLengthBase[lcode], kLengthExtra[lcode]);
    const int dcode = kDistanceCodeOf[distance];
    out->PutCode(kDistanceCodeBits[dcode]);
    if (kDistanceExtra[dcode] != 0) {
        out->Put(distance - kDistanceBase[dcode], kDistanceExtra[dcode]);
    }
}

// The message as one block of fixed codes: each position either starts the
// longest repeat of what its first three bytes last began, or is a literal.
void PutFixedBlock(BitWriter* out, const unsigned char* in, std::uint32_t length) {
    // Where each hash of three bytes was seen last, plus one (0: never).
    std::uint16_t last_seen[1U << kHashBitsMax];
    const int bits = HashBitsFor(length);
    std::memset(last_seen, 0, sizeof last_seen[0] << bits);
    out->Put(kFixedLastBlock, 3);
    std::uint32_t at = 0;
    while (at + kMinMatch <= length) {
        const std::uint32_t hash = Hash(in + at, bits);
        const std::uint32_t seen = last_seen[hash];
        last_seen[hash] = static_cast<std::uint16_t>(at + 1);
        if (seen != 0) {
            const std::uint32_t from = seen - 1;
            const std::uint32_t most = length - at < kMaxMatch ? length - at : kMaxMatch;
            const std::uint32_t matched = MatchLength(in + from, in + at, most);
            if (matched >= kMinMatch) {
                PutMatch(out, matched, at - from);
                // Inside a short repeat every position is noted, as a later
                // repeat may start there; a long one is skipped whole, which
                // costs little room and saves most of the time on runs.
                if (matched <= kNoteWithin) {
                    for (std::uint32_t k = at + 1; k < at + matched && k + kMinMatch <= length;
                         ++k) {
                        last_seen[Hash(in + k, bits)] = static_cast<std::uint16_t>(k + 1);
                    }
                }
                at += matched;
                continue;
            }
        }
        out->PutCode(kLiteralCodes[in[at]]);
        ++at;
    }
    for (; at < length; ++at) out->PutCode(kLiteralCodes[in[at]]);
    out->PutCode(kLiteralCodes[kEndOfBlock]);
    out->Align();
}

void PutStoredBlock(BitWriter* out, const unsigned char* in, std::uint32_t length) {
    out->Put(kStoredLastBlock, 3);
    out->Align();
    out->Put(length | ((~length & 0xFFFFU) << 16), 32);
    for (std::uint32_t i = 0; i < length; ++i) out->PutByte(in[i]);
}

// The longest stream of a stored block: header, block header and lengths,
// the data, Adler-32.
constexpr std::uint32_t StoredSize(std::uint32_t length) {
    return 2 + 1 + 4 + length + 4;
}

}  // namespace

int KovCOMP_DeflateSmall(const unsigned char* input, uint32_t length, unsigned char* output,
                         uint32_t size, uint32_t* produced) {
    *produced = 0;
    if (length > kKovCompSmallMax) return KOVCOMP_ZLIB_FAILED;
    BitWriter out(output, size);
    out.PutByte(kHeader[0]);
    out.PutByte(kHeader[1]);
    PutFixedBlock(&out, input, length);
    if (out.full() || static_cast<std::uint32_t>(out.next() - output) + 4 > StoredSize(length)) {
        // Did not shrink (or did not fit): the data as it is.
        out = BitWriter(output + 2, size < 2 ? 0 : size - 2);
        PutStoredBlock(&out, input, length);
    }
    const uLong adler = adler32(adler32(0, nullptr, 0), input, length);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.PutByte(static_cast<unsigned char>(adler >> shift));
    }
    if (out.full() || size < 2) return KOVCOMP_ZLIB_FAILED;
    *produced = static_cast<uint32_t>(out.next() - output);
    return 0;
}
