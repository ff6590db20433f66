// The XDR stream and its primitives: stream life, integers and doubles, raw
// bytes, texts with their code-page conversion and complemented form, counted
// arrays, optional records, byte blocks, the byte access helpers and the
// protocol-level bits. Record routines are in zelxdrcs*.cpp; the callbacks
// that move the bytes belong to the fragment layer.
#include "wire/zelxdr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/zelicu.h"

namespace {

// Working areas on the stack: a text of up to 4,094 bytes with its
// terminator is converted into 8,188 bytes (twice its length, enough for
// UCS-2) behind room for the length word; a received text of up to 8,192
// bytes is read into a buffer with room for its fill and an added
// terminator.
constexpr size_t kEncodeTextMax = 4094;
constexpr size_t kEncodeArea = 8188;
constexpr uint32_t kDecodeArea = 8192;
// A block whose length comes from the peer is read in steps of this size, so
// its memory grows only as its bytes arrive.
constexpr uint32_t kReadStep = 64 * 1024;

uint32_t Fill(uint32_t n) {
    return (4 - n % 4) % 4;
}

bool Put(ZelXdrStream* s, const void* p, uint32_t n) {
    return s->put_bytes != nullptr && s->put_bytes(s, p, n) != 0;
}

bool Get(ZelXdrStream* s, void* p, uint32_t n) {
    return s->get_bytes != nullptr && s->get_bytes(s, p, n) != 0;
}

bool PutWord(ZelXdrStream* s, uint32_t v) {
    unsigned char b[4];
    ZelXDR_PutU32(b, v);
    return Put(s, b, 4);
}

bool GetWord(ZelXdrStream* s, uint32_t* v) {
    unsigned char b[4];
    if (!Get(s, b, 4)) return false;
    *v = ZelXDR_GetU32(b);
    return true;
}

// Takes `n` bytes from the message's allocation budget; false when the
// budget cannot cover them.
bool Charge(ZelXdrStream* s, uint64_t n) {
    if (n > s->alloc_left) return false;
    s->alloc_left -= n;
    return true;
}

// Reads `n` bytes into a new malloc'd buffer of n + extra bytes. The buffer
// starts at one read step and doubles as bytes arrive, so a length the peer
// announces but never sends costs at most twice what it did send. Null on
// a callback or memory failure (nothing stays allocated).
char* ReadGrowing(ZelXdrStream* s, uint32_t n, uint32_t extra) {
    const size_t total = size_t{n} + extra;
    size_t cap = std::min<size_t>(total, kReadStep);
    char* buf = static_cast<char*>(std::malloc(cap > 0 ? cap : 1));
    if (buf == nullptr) return nullptr;
    size_t have = 0;
    while (have < n) {
        if (have == cap) {
            size_t grown = std::min(total, cap * 2);
            char* p = static_cast<char*>(std::realloc(buf, grown));
            if (p == nullptr) break;
            buf = p, cap = grown;
        }
        uint32_t step = static_cast<uint32_t>(std::min<size_t>(n, cap) - have);
        if (!Get(s, buf + have, step)) break;
        have += step;
    }
    if (have < n) {
        std::free(buf);
        return nullptr;
    }
    if (cap < total) {
        char* p = static_cast<char*>(std::realloc(buf, total));
        if (p == nullptr) {
            std::free(buf);
            return nullptr;
        }
        buf = p;
    }
    return buf;
}

bool SkipFill(ZelXdrStream* s, uint32_t n) {
    unsigned char scratch[4];
    uint32_t f = Fill(n);
    return f == 0 || Get(s, scratch, f);
}

// Complements the text's units (16-bit for a UCS-2 peer, else bytes) from
// the start up to the first zero unit, which stays zero. Used on the peer's
// bytes: after conversion when sending, before conversion when receiving.
void CodeScheme(const ZelXdrStream* s, char* text, size_t len) {
    if (ZelXDR_Invert(s) != 1) return;
    if (s->peer_unicode) {
        for (size_t i = 0; i + 1 < len; i += 2) {
            if (text[i] == 0 && text[i + 1] == 0) break;
            text[i] = static_cast<char>(~text[i]);
            text[i + 1] = static_cast<char>(~text[i + 1]);
        }
    } else {
        for (size_t i = 0; i < len && text[i] != 0; ++i) text[i] = static_cast<char>(~text[i]);
    }
}

// ---------------------------------------------------------------------------
// Texts.

// Whether the stream's encode converter turns every byte below 0x80 into
// the UCS-2 unit of the same value, as it does for the pages of the ASCII
// family and UTF-8. Found out once per stream by converting all of them
// (a page that maps any of them elsewhere, or that a shift or escape byte
// puts into another state, gives other units), so that a text of such
// bytes alone can skip the converter with the very same result.
bool AsciiUnits(ZelXdrStream* s) {
    if (s->ascii_units == 0) {
        char probe[128];
        for (int i = 0; i < 128; ++i) probe[i] = static_cast<char>((i + 1) & 0x7F);
        char out[2 * sizeof probe];
        size_t out_len = sizeof out;
        bool same = KovICU_Convert(s->encode_conv, probe, sizeof probe, out, &out_len) ==
                        KOVICU_RC_OK &&
                    out_len == sizeof out;
        for (size_t i = 0; same && i < sizeof probe; ++i)
            same = out[2 * i] == 0 && out[2 * i + 1] == probe[i];
        s->ascii_units = same ? 1 : -1;
    }
    return s->ascii_units == 1;
}

// Puts the `n` bytes of `text` as UCS-2 units into `out` (room for 2 * n
// bytes) when they are all below 0x80 and the converter would make each
// the unit of the same value; false (nothing to rely on in `out`) when not.
bool AsciiToUnits(ZelXdrStream* s, const char* text, size_t n, char* out) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    if (!AsciiUnits(s)) return false;
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = 0;
        out[2 * i + 1] = text[i];
    }
    return true;
}

// Sends `len` bytes of `text` and a terminator; `terminated` tells whether
// text[len] may be read and is the terminator (a full fixed field has none).
int EncodeText(ZelXdrStream* s, const char* text, size_t len, bool terminated) {
    if (len == 0) {
        static const unsigned char kEmpty[8] = {0, 0, 0, 2, 0, 0, 0, 0};
        return Put(s, kEmpty, 8);
    }
    if (len + 1 > ZEL_XDR_TEXT_MAX) return 0;
    // The converter wants the terminator as part of its input.
    std::string copy;
    if (!terminated) {
        copy.assign(text, len);
        text = copy.c_str();
    }
    const size_t in_len = len + 1;

    const bool short_text =
        s->encode_conv == nullptr ? in_len <= kEncodeArea : in_len <= kEncodeTextMax;
    if (short_text) {
        // Length word, converted bytes and fill go out in one write.
        alignas(4) char area[4 + kEncodeArea + 4];
        size_t out_len = kEncodeArea;
        int rc = KOVICU_RC_OK;
        if (s->encode_conv == nullptr) {
            std::memcpy(area + 4, text, in_len);
            out_len = in_len;
        } else if (s->ascii_units >= 0 && AsciiToUnits(s, text, in_len, area + 4)) {
            out_len = 2 * in_len;
        } else {
            rc = KovICU_Convert(s->encode_conv, text, in_len, area + 4, &out_len);
        }
        if (rc == KOVICU_RC_OK) {
            if (out_len == 0) return PutWord(s, 0);
            CodeScheme(s, area + 4, out_len);
            uint32_t n = static_cast<uint32_t>(out_len);
            ZelXDR_PutU32(area, n);
            std::memset(area + 4 + n, 0, Fill(n));
            return Put(s, area, 4 + n + Fill(n));
        }
        if (rc != KOVICU_RC_OUTPUT_CUT) {
            s->conv_rc = rc;
            return 0;
        }
        // Grew past the working area: take the allocating path.
    }

    char* out = nullptr;
    size_t out_len = 0;
    int rc = KOVICU_RC_OK;
    if (s->encode_conv == nullptr) {
        out = static_cast<char*>(std::malloc(in_len));
        if (out == nullptr) return 0;
        std::memcpy(out, text, in_len);
        out_len = in_len;
    } else {
        rc = KovICU_ConvertAndAlloc(s->encode_conv, text, in_len, &out, &out_len);
    }
    if (rc != KOVICU_RC_OK) {
        std::free(out);
        s->conv_rc = rc;
        return 0;
    }
    int ok = 0;
    if (out_len > ZEL_XDR_TEXT_MAX) {
        ok = 0;
    } else if (out_len == 0) {
        ok = PutWord(s, 0);
    } else {
        CodeScheme(s, out, out_len);
        uint32_t n = static_cast<uint32_t>(out_len);
        ok = PutWord(s, n) && ZelXDR_opaque(s, out, n);
    }
    std::free(out);
    return ok;
}

// Whether the stream's decode converter turns every UCS-2 unit below 0x80
// into the byte of the same value: found out once per stream, as for the
// encode converter (AsciiUnits).
bool AsciiBytes(ZelXdrStream* s) {
    if (s->ascii_bytes == 0) {
        char probe[2 * 128];
        for (int i = 0; i < 128; ++i) {
            probe[2 * i] = 0;
            probe[2 * i + 1] = static_cast<char>((i + 1) & 0x7F);
        }
        char out[128];
        size_t out_len = sizeof out;
        bool same = KovICU_Convert(s->decode_conv, probe, sizeof probe, out, &out_len) ==
                        KOVICU_RC_OK &&
                    out_len == sizeof out;
        for (size_t i = 0; same && i < sizeof out; ++i) same = out[i] == probe[2 * i + 1];
        s->ascii_bytes = same ? 1 : -1;
    }
    return s->ascii_bytes == 1;
}

// Whether the `n` bytes at `in` are UCS-2 units below 0x80 only.
bool AsciiUnitsOnly(const char* in, size_t n) {
    if (n % 2 != 0) return false;
    for (size_t i = 0; i < n; i += 2)
        if (in[i] != 0 || static_cast<unsigned char>(in[i + 1]) >= 0x80) return false;
    return true;
}

// Puts the units of the `n` bytes at `in` (AsciiUnitsOnly) as bytes into
// `out` (room for n / 2): what the converter makes of them when
// AsciiBytes holds.
void UnitsToAscii(const char* in, size_t n, char* out) {
    for (size_t i = 0; i < n / 2; ++i) out[i] = in[2 * i + 1];
}

// Terminates a text in storage of `cap` bytes after `len` bytes, or in its
// last byte when it filled the storage.
void Terminate(char* out, size_t len, size_t cap) {
    out[std::min(len, cap - 1)] = 0;
}

// Converts the received bytes (terminated) into storage of `cap` bytes, or
// into a new text when *text is null.
int ConvertIn(ZelXdrStream* s, const char* in, size_t in_len, char** text, uint32_t cap) {
    if (*text != nullptr) {
        size_t out_len = cap;
        if (s->decode_conv == nullptr) {
            out_len = std::min<size_t>(strnlen(in, in_len), cap - 1);
            std::memcpy(*text, in, out_len);
            (*text)[out_len] = 0;
            return 1;
        }
        int rc = KOVICU_RC_OK;
        if (s->ascii_bytes >= 0 && in_len / 2 <= cap && AsciiUnitsOnly(in, in_len) &&
            AsciiBytes(s)) {
            UnitsToAscii(in, in_len, *text);
            out_len = in_len / 2;
            // The converter ends its output with a zero where there is
            // room, and the field's bytes stay the same as with it.
            if (out_len < cap) (*text)[out_len] = 0;
        } else {
            rc = KovICU_Convert(s->decode_conv, in, in_len, *text, &out_len);
        }
        if (rc != KOVICU_RC_OK && rc != KOVICU_RC_OUTPUT_CUT) {
            s->conv_rc = rc;
            return 0;
        }
        // A cut text keeps room for its terminator; a complete one ends with
        // it already, unless the converter dropped it.
        if (rc == KOVICU_RC_OUTPUT_CUT || out_len == 0 || (*text)[out_len - 1] != 0) {
            Terminate(*text, out_len, cap);
        }
        return 1;
    }
    char* out = nullptr;
    size_t out_len = 0;
    if (s->decode_conv == nullptr) {
        out_len = strnlen(in, in_len) + 1;
        out = static_cast<char*>(std::malloc(out_len));
        if (out == nullptr) return 0;
        std::memcpy(out, in, out_len - 1);
        out[out_len - 1] = 0;
    } else {
        int rc = KOVICU_RC_OK;
        if (s->ascii_bytes >= 0 && in_len >= 2 && AsciiUnitsOnly(in, in_len) && AsciiBytes(s)) {
            out_len = in_len / 2;
            out = static_cast<char*>(std::malloc(out_len));
            if (out != nullptr) {
                UnitsToAscii(in, in_len, out);
            } else {
                rc = KOVICU_RC_NOMEM;
            }
        } else {
            rc = KovICU_ConvertAndAlloc(s->decode_conv, in, in_len, &out, &out_len);
        }
        if (rc != KOVICU_RC_OK) {
            std::free(out);
            s->conv_rc = rc;
            return 0;
        }
        if (out_len == 0 || out[out_len - 1] != 0) {
            char* p = static_cast<char*>(std::realloc(out, out_len + 1));
            if (p == nullptr) {
                std::free(out);
                return 0;
            }
            out = p;
            out[out_len++] = 0;
        }
    }
    if (!Charge(s, out_len)) {
        std::free(out);
        return 0;
    }
    *text = out;
    return 1;
}

// Decodes a text into *text: existing storage of `cap` bytes, or a new text
// when *text is null.
int DecodeText(ZelXdrStream* s, char** text, uint32_t cap) {
    // Storage of unknown size is never written to.
    if (*text != nullptr && (cap == 0 || cap == ZEL_XDR_NOMAX)) return 0;
    uint32_t len = 0;
    if (!GetWord(s, &len)) return 0;
    if (len == 0) {
        if (*text != nullptr) (*text)[0] = 0;
        return 1;
    }
    if (len > ZEL_XDR_TEXT_MAX) return 0;

    // The bytes, their fill and room for a terminator the peer left out.
    alignas(4) char area[kDecodeArea + 8];
    char* heap = nullptr;
    char* in = area;
    if (len <= kDecodeArea) {
        if (!Get(s, area, len + Fill(len))) return 0;
    } else {
        heap = ReadGrowing(s, len, 2);
        if (heap == nullptr || !SkipFill(s, len)) {
            std::free(heap);
            return 0;
        }
        in = heap;
    }

    int ok = 0;
    const size_t unit = s->peer_unicode ? 2 : 1;
    CodeScheme(s, in, len);
    if (len == unit) {
        // The empty text.
        if (*text != nullptr) {
            (*text)[0] = 0;
            ok = 1;
        } else if (Charge(s, 1) && (*text = static_cast<char*>(std::calloc(1, 1))) != nullptr) {
            ok = 1;
        }
    } else {
        size_t in_len = len;
        // Always hand the converter a terminated text.
        bool terminated = in_len % unit == 0 && in[in_len - 1] == 0 && in[in_len - unit] == 0;
        if (!terminated) {
            std::memset(in + in_len, 0, unit);
            in_len += unit;
        }
        ok = ConvertIn(s, in, in_len, text, cap);
    }
    std::free(heap);
    return ok;
}

// ---------------------------------------------------------------------------
// Integers.

// One integer of N bytes (4 or 8) in memory type T, carried as the unsigned
// wire word W: widened when sent, cut to T when received.
template <typename T, typename W>
int Integer(ZelXdrStream* s, T* v) {
    unsigned char b[sizeof(W)];
    switch (s->op) {
        case ZEL_XDR_ENCODE:
            if constexpr (sizeof(W) == 4) {
                ZelXDR_PutU32(b, static_cast<uint32_t>(static_cast<int64_t>(*v)));
            } else {
                ZelXDR_PutU64(b, static_cast<uint64_t>(*v));
            }
            return Put(s, b, sizeof(W));
        case ZEL_XDR_DECODE:
            if (!Get(s, b, sizeof(W))) return 0;
            if constexpr (sizeof(W) == 4) {
                *v = static_cast<T>(ZelXDR_GetU32(b));
            } else {
                *v = static_cast<T>(ZelXDR_GetU64(b));
            }
            return 1;
        default:
            return 1;
    }
}

// Sets or clears one stream bit.
ZelXdrStream* SetLevel(ZelXdrStream* s, uint32_t bit, int on) {
    if (on)
        s->levels |= bit;
    else
        s->levels &= ~bit;
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stream life.

int ZelXDR_Create(ZelXdrStream* stream, KovIcuStartup* startup, int32_t local_cp, int32_t peer_cp) {
    stream->op = ZEL_XDR_FREE;
    ZelXDR_SetInvert(stream, 0);
    stream->alloc_left = ZEL_XDR_MESSAGE_ALLOC_MAX;
    if (local_cp == 0) {
        stream->conv_rc = 0;
        return 1;
    }
    // The stream owns its converters: a second set-up replaces the first.
    KovICU_Term(stream->encode_conv);
    KovICU_Term(stream->decode_conv);
    stream->encode_conv = stream->decode_conv = nullptr;
    stream->ascii_units = stream->ascii_bytes = -1;
    stream->peer_unicode = peer_cp == 1200 || peer_cp == 13488;
    stream->conv_rc = KovICU_Init(startup, local_cp, peer_cp, &stream->encode_conv);
    if (stream->conv_rc != 0) {
        stream->encode_conv = nullptr;
        return 0;
    }
    stream->conv_rc = KovICU_Init(startup, peer_cp, local_cp, &stream->decode_conv);
    if (stream->conv_rc != 0) {
        KovICU_Term(stream->encode_conv);
        stream->encode_conv = stream->decode_conv = nullptr;
        return 0;
    }
    // Texts of bytes below 0x80 may skip the converter towards a UCS-2
    // peer, except from pages whose text is laid out anew on the way
    // (bidirectional ones) or whose units are wider than a byte.
    stream->ascii_units = stream->peer_unicode && !KovICU_IsBIDI(local_cp) &&
                                  !KovICU_IsUNICODE(local_cp) && !KovICU_IsUTF32(local_cp)
                              ? 0
                              : -1;
    stream->ascii_bytes = stream->ascii_units;
    return 1;
}

int ZelXDR_Destroy(ZelXdrStream* stream, int release) {
    if (!release) {
        stream->conv_rc = 0;
        return 1;
    }
    int rc1 = KovICU_Term(stream->encode_conv);
    int rc2 = KovICU_Term(stream->decode_conv);
    stream->encode_conv = stream->decode_conv = nullptr;
    stream->ascii_units = stream->ascii_bytes = -1;
    stream->conv_rc = rc1 != 0 ? rc1 : rc2;
    return stream->conv_rc == 0 ? 1 : 0;
}

int ZelXDR_Reset(ZelXdrStream* stream) {
    ZelXDR_SetInvert(stream, 0);
    stream->conv_rc = 0;
    stream->alloc_left = ZEL_XDR_MESSAGE_ALLOC_MAX;
    return 1;
}

int ZelXDR_Free(ZelXdrProc routine, void* record) {
    if (record == nullptr) return 1;
    ZelXdrStream s;
    s.op = ZEL_XDR_FREE;
    s.levels = ZEL_XDR_V_ALL;
    routine(&s, record, ZEL_XDR_NOMAX);
    return 1;
}

namespace {

// A stream over bytes in memory: what it encodes is appended to `out`,
// what it decodes is taken from the front of `in`. Every protocol level is
// open and no code page is converted.
struct MemoryStream : ZelXdrStream {
    MemoryStream() {
        levels = ZEL_XDR_V_ALL;
        put_bytes = MemoryPut;
        get_bytes = MemoryGet;
    }
    std::vector<unsigned char>* out = nullptr;
    std::span<const unsigned char> in;

    static int MemoryPut(ZelXdrStream* stream, const void* buffer, uint32_t count) {
        auto* m = static_cast<MemoryStream*>(stream);
        const auto* p = static_cast<const unsigned char*>(buffer);
        try {
            m->out->insert(m->out->end(), p, p + count);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return 1;
    }
    static int MemoryGet(ZelXdrStream* stream, void* buffer, uint32_t count) {
        auto* m = static_cast<MemoryStream*>(stream);
        if (m->in.size() < count) return 0;
        std::memcpy(buffer, m->in.data(), count);
        m->in = m->in.subspan(count);
        return 1;
    }
};

}  // namespace

int ZelXDR_Encode(ZelXdrProc routine, const void* record, std::vector<unsigned char>* bytes) {
    MemoryStream m;
    bytes->clear();
    // Room for a typical record at once, where growing from nothing would
    // allocate again at every doubling.
    try {
        bytes->reserve(1024);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    m.out = bytes;
    m.op = ZEL_XDR_ENCODE;
    // Encoding reads the record only; the routines take it unqualified.
    return routine(&m, const_cast<void*>(record), ZEL_XDR_NOMAX);
}

int ZelXDR_Decode(ZelXdrProc routine, std::span<const unsigned char> bytes, void* to) {
    MemoryStream m;
    m.in = bytes;
    m.op = ZEL_XDR_DECODE;
    const int ok = routine(&m, to, ZEL_XDR_NOMAX);
    if (!ok) ZelXDR_Free(routine, to);
    return ok;
}

int ZelXDR_Copy(ZelXdrProc routine, const void* from, void* to) {
    std::vector<unsigned char> bytes;
    return ZelXDR_Encode(routine, from, &bytes) && ZelXDR_Decode(routine, bytes, to) ? 1 : 0;
}

void ZelXDR_SetKovApplicationGroup(ZelXdrStream* stream, KovApplGroup* group) {
    stream->applgroup = group;
}

// ---------------------------------------------------------------------------
// Integers and doubles.

int ZelXDR_I16(ZelXdrStream* stream, int16_t* value) {
    return Integer<int16_t, uint32_t>(stream, value);
}

int ZelXDR_U16(ZelXdrStream* stream, uint16_t* value) {
    return Integer<uint16_t, uint32_t>(stream, value);
}

int ZelXDR_I32(ZelXdrStream* stream, int32_t* value) {
    return Integer<int32_t, uint32_t>(stream, value);
}

int ZelXDR_U32(ZelXdrStream* stream, uint32_t* value) {
    return Integer<uint32_t, uint32_t>(stream, value);
}

int ZelXDR_I64(ZelXdrStream* stream, int64_t* value) {
    return Integer<int64_t, uint64_t>(stream, value);
}

int ZelXDR_U64(ZelXdrStream* stream, uint64_t* value) {
    return Integer<uint64_t, uint64_t>(stream, value);
}

int ZelXDR_double(ZelXdrStream* stream, double* value) {
    unsigned char b[8];
    switch (stream->op) {
        case ZEL_XDR_ENCODE:
            ZelXDR_PutDouble(b, *value);
            return Put(stream, b, 8);
        case ZEL_XDR_DECODE:
            if (!Get(stream, b, 8)) return 0;
            *value = ZelXDR_GetDouble(b);
            return 1;
        default:
            return 1;
    }
}

int ZelXDR_void(ZelXdrStream*, void*, uint32_t) {
    return 1;
}

// ---------------------------------------------------------------------------
// Raw bytes, texts, arrays, optional records, byte blocks.

int ZelXDR_opaque(ZelXdrStream* stream, void* bytes, uint32_t n) {
    if (n == 0 || stream->op == ZEL_XDR_FREE) return 1;
    unsigned char scratch[8] = {};
    const uint32_t fill = Fill(n);
    if (stream->op == ZEL_XDR_ENCODE) {
        if (n < 8) {
            // Short values go out with their fill in one write.
            std::memcpy(scratch, bytes, n);
            return Put(stream, scratch, n + fill);
        }
        return Put(stream, bytes, n) && (fill == 0 || Put(stream, scratch, fill));
    }
    if (n < 4) {
        if (!Get(stream, scratch, 4)) return 0;
        std::memcpy(bytes, scratch, n);
        return 1;
    }
    return Get(stream, bytes, n) && (fill == 0 || Get(stream, scratch, fill));
}

int ZelXDR_string(ZelXdrStream* stream, char** text, uint32_t maximum) {
    switch (stream->op) {
        case ZEL_XDR_ENCODE:
            if (*text == nullptr) return PutWord(stream, 0);
            return EncodeText(stream, *text, std::strlen(*text), true);
        case ZEL_XDR_DECODE:
            return DecodeText(stream, text, maximum);
        default:
            std::free(*text);
            *text = nullptr;
            return 1;
    }
}

int ZelXDR_opaque_string(ZelXdrStream* stream, char* field, uint32_t size) {
    switch (stream->op) {
        case ZEL_XDR_ENCODE: {
            size_t len = size == 0 ? 0 : strnlen(field, size);
            return EncodeText(stream, field, len, len < size);
        }
        case ZEL_XDR_DECODE:
            return DecodeText(stream, &field, size);
        default:
            return 1;
    }
}

int ZelXDR_array(ZelXdrStream* stream, void** block, uint16_t* count, uint32_t maximum,
                 uint32_t size, ZelXdrProc routine, uint32_t arg) {
    if (stream->op == ZEL_XDR_FREE) {
        char* p = static_cast<char*>(*block);
        if (p == nullptr) return 1;
        for (uint32_t i = 0; i < *count; ++i) routine(stream, p + size_t{i} * size, arg);
        std::free(p);
        *block = nullptr;
        *count = 0;
        return 1;
    }
    if (stream->op == ZEL_XDR_ENCODE) {
        const uint32_t n = *count;
        if (n > maximum || (n > 0 && *block == nullptr)) return 0;
        if (!ZelXDR_U16(stream, count)) return 0;
        char* p = static_cast<char*>(*block);
        for (uint32_t i = 0; i < n; ++i) {
            if (!routine(stream, p + size_t{i} * size, arg)) return 0;
        }
        return 1;
    }

    // A block the caller placed here has a size nobody knows.
    if (*block != nullptr || size == 0) return 0;
    uint16_t wire_count = 0;
    *count = 0;
    if (!ZelXDR_U16(stream, &wire_count)) return 0;
    const uint32_t n = wire_count;
    if (n > maximum) return 0;
    // The block grows with the elements that actually decode: it starts at
    // what one read step would hold and doubles, each growth charged to the
    // message's budget.
    uint32_t cap = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (i == cap) {
            uint32_t grown = cap == 0 ? std::clamp<uint32_t>(kReadStep / size, 1, n)
                                      : std::min<uint32_t>(n, cap * 2);
            if (!Charge(stream, uint64_t{grown - cap} * size)) return 0;
            char* p = static_cast<char*>(std::realloc(*block, size_t{grown} * size));
            if (p == nullptr) return 0;
            std::memset(p + size_t{cap} * size, 0, size_t{grown - cap} * size);
            *block = p;
            cap = grown;
        }
        // Counted before it decodes: a part-decoded element owns memory too.
        *count = static_cast<uint16_t>(i + 1);
        if (!routine(stream, static_cast<char*>(*block) + size_t{i} * size, arg)) return 0;
    }
    return 1;
}

int ZelXDR_pointer(ZelXdrStream* stream, void** member, uint32_t size, ZelXdrProc routine) {
    switch (stream->op) {
        case ZEL_XDR_ENCODE:
            if (*member == nullptr) return PutWord(stream, 1);
            return PutWord(stream, 0) && routine(stream, *member, ZEL_XDR_NOMAX);
        case ZEL_XDR_DECODE: {
            uint32_t marker = 0;
            if (!GetWord(stream, &marker)) return 0;
            if (marker == 1) {
                *member = nullptr;
                return 1;
            }
            if (*member == nullptr) {
                if (!Charge(stream, size)) return 0;
                *member = std::calloc(1, size > 0 ? size : 1);
                if (*member == nullptr) return 0;
            }
            return routine(stream, *member, ZEL_XDR_NOMAX);
        }
        default:
            if (*member == nullptr) return 1;
            routine(stream, *member, ZEL_XDR_NOMAX);
            std::free(*member);
            *member = nullptr;
            return 1;
    }
}

int ZelXDR_Data(ZelXdrStream* stream, void** block, uint32_t* length) {
    switch (stream->op) {
        case ZEL_XDR_ENCODE:
            if (*length > 0 && *block == nullptr) return 0;
            return PutWord(stream, *length) && ZelXDR_opaque(stream, *block, *length);
        case ZEL_XDR_DECODE: {
            // As with arrays, a block the caller placed here has a size
            // nobody knows: filling it with as many bytes as the peer names
            // could run past its end, so it is refused instead of reused.
            if (*block != nullptr) return 0;
            if (!GetWord(stream, length)) return 0;
            const uint32_t n = *length;
            if (stream->block_length_hook != nullptr) {
                auto* hook = stream->block_length_hook;
                stream->block_length_hook = nullptr;
                if (hook(stream->block_length_arg, n) == 0) {
                    *length = 0;
                    return 0;
                }
            }
            if (n == 0) return 1;
            char* p = Charge(stream, n) ? ReadGrowing(stream, n, 0) : nullptr;
            if (p == nullptr) {
                *length = 0;
                return 0;
            }
            *block = p;
            return SkipFill(stream, n);
        }
        default:
            std::free(*block);
            *block = nullptr;
            *length = 0;
            return 1;
    }
}

// ---------------------------------------------------------------------------
// Byte access.

uint16_t ZelXDR_GetU16(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

int16_t ZelXDR_GetI16(const void* p) {
    return static_cast<int16_t>(ZelXDR_GetU16(p));
}

uint32_t ZelXDR_GetU32(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

int32_t ZelXDR_GetI32(const void* p) {
    return static_cast<int32_t>(ZelXDR_GetU32(p));
}

uint64_t ZelXDR_GetU64(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return uint64_t{ZelXDR_GetU32(b)} << 32 | ZelXDR_GetU32(b + 4);
}

int64_t ZelXDR_GetI64(const void* p) {
    return static_cast<int64_t>(ZelXDR_GetU64(p));
}

float ZelXDR_GetFloat(const void* p) {
    uint32_t w = ZelXDR_GetU32(p);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

double ZelXDR_GetDouble(const void* p) {
    uint64_t w = ZelXDR_GetU64(p);
    double d;
    std::memcpy(&d, &w, 8);
    return d;
}

void ZelXDR_PutU16(void* p, uint16_t v) {
    unsigned char* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v >> 8);
    b[1] = static_cast<unsigned char>(v);
}

void ZelXDR_PutI16(void* p, int16_t v) {
    ZelXDR_PutU16(p, static_cast<uint16_t>(v));
}

void ZelXDR_PutU32(void* p, uint32_t v) {
    unsigned char* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v >> 24);
    b[1] = static_cast<unsigned char>(v >> 16);
    b[2] = static_cast<unsigned char>(v >> 8);
    b[3] = static_cast<unsigned char>(v);
}

void ZelXDR_PutI32(void* p, int32_t v) {
    ZelXDR_PutU32(p, static_cast<uint32_t>(v));
}

void ZelXDR_PutU64(void* p, uint64_t v) {
    unsigned char* b = static_cast<unsigned char*>(p);
    ZelXDR_PutU32(b, static_cast<uint32_t>(v >> 32));
    ZelXDR_PutU32(b + 4, static_cast<uint32_t>(v));
}

void ZelXDR_PutI64(void* p, int64_t v) {
    ZelXDR_PutU64(p, static_cast<uint64_t>(v));
}

void ZelXDR_PutFloat(void* p, float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    ZelXDR_PutU32(p, w);
}

void ZelXDR_PutDouble(void* p, double v) {
    uint64_t w;
    std::memcpy(&w, &v, 8);
    ZelXDR_PutU64(p, w);
}

// ---------------------------------------------------------------------------
// Protocol levels.

ZelXdrStream* ZelXDR_SetVersion2114(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V2114, on);
}
ZelXdrStream* ZelXDR_SetVersion2208(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V2208, on);
}
ZelXdrStream* ZelXDR_SetVersion2209(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V2209, on);
}
ZelXdrStream* ZelXDR_SetVersion2210(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V2210, on);
}
ZelXdrStream* ZelXDR_SetVersion2219(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V2219, on);
}
ZelXdrStream* ZelXDR_SetVersion7100(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V7100, on);
}
ZelXdrStream* ZelXDR_SetVersion7110(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V7110, on);
}
ZelXdrStream* ZelXDR_SetVersion7112(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V7112, on);
}
ZelXdrStream* ZelXDR_SetVersion7122(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V7122, on);
}
ZelXdrStream* ZelXDR_SetVersion7123(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V7123, on);
}
ZelXdrStream* ZelXDR_SetVersion7125(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V7125, on);
}
ZelXdrStream* ZelXDR_SetVersion7128(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V7128, on);
}
ZelXdrStream* ZelXDR_SetVersion8400(ZelXdrStream* s, int on) {
    return SetLevel(s, ZEL_XDR_V8400, on);
}

uint32_t ZelXDR_LevelBits(uint32_t word1, uint32_t word2) {
    uint32_t bits = 0;
    for (const ZelXdrLevel& l : kZelXdrLevels) {
        if (l.stream_bit != 0 && ((l.word == 1 ? word1 : word2) & l.cap_bit) != 0) {
            bits |= l.stream_bit;
        }
    }
    return bits;
}

int ZelXDR_LevelCapabilities(uint32_t level, uint32_t* word1, uint32_t* word2) {
    uint32_t w[3] = {0, 0, 0};
    if (level == 210) {
        *word1 = *word2 = 0;
        return 1;
    }
    for (const ZelXdrLevel& l : kZelXdrLevels) {
        w[l.word] |= l.cap_bit;
        if (l.level == level) {
            *word1 = w[1];
            *word2 = w[2];
            return 1;
        }
    }
    return 0;
}
