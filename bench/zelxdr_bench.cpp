// bench-links: wire platform
// Encoding and decoding a typical record (integers, a date, a handle and
// three fixed-field texts) through the XDR stream, against the raw work of
// writing the same words with htonl and copying the same bytes with memcpy.
// Each XDR benchmark reports "vs_raw": its time per record over the raw
// baseline's, the two timed in alternating batches (bench/alternate.h),
// and both times per record ("xdr_ns", "raw_ns"). Texts go plain (no converters) or to
// a UCS-2 peer, the form every client connection uses.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench/alternate.h"
#include "platform/zelicu.h"
#include "wire/zelxdr.h"

namespace {

// Records per batch of each.
constexpr int64_t kBatch = 1000;

struct Hit {
    int32_t agid;
    int32_t aid;
    uint32_t offset;
    uint32_t length;
    uint16_t flags;
    int64_t date;
    unsigned char handle[12];
    char name[21];
    char user[129];
    char title[61];
};

Hit Sample() {
    Hit h{};
    h.agid = 5012;
    h.aid = 3;
    h.offset = 123456;
    h.length = 98765;
    h.flags = 0x41;
    h.date = 1700000000;
    std::memcpy(h.handle, "DOC000012345", 12);
    std::strcpy(h.name, "12FAAA");
    std::strcpy(h.user, "operator01");
    std::strcpy(h.title, "Monthly statement, account 0004711");
    return h;
}

int HitProc(ZelXdrStream* s, void* rec, uint32_t) {
    Hit* h = static_cast<Hit*>(rec);
    return ZelXDR_I32(s, &h->agid) && ZelXDR_I32(s, &h->aid) && ZelXDR_U32(s, &h->offset) &&
           ZelXDR_U32(s, &h->length) && ZelXDR_U16(s, &h->flags) && ZelXDR_I64(s, &h->date) &&
           ZelXDR_opaque(s, h->handle, sizeof h->handle) &&
           ZelXDR_opaque_string(s, h->name, sizeof h->name) &&
           ZelXDR_opaque_string(s, h->user, sizeof h->user) &&
           ZelXDR_opaque_string(s, h->title, sizeof h->title);
}

// A stream over one memory buffer.
struct Buffer {
    ZelXdrStream xdr;
    unsigned char bytes[4096];
    size_t len = 0;
    size_t pos = 0;

    explicit Buffer(bool ucs2) {
        xdr.record = reinterpret_cast<KovXportRecord*>(this);
        xdr.put_bytes = [](ZelXdrStream* s, const void* p, uint32_t n) {
            Buffer* b = reinterpret_cast<Buffer*>(s->record);
            if (sizeof b->bytes - b->len < n) return 0;
            std::memcpy(b->bytes + b->len, p, n);
            b->len += n;
            return 1;
        };
        xdr.get_bytes = [](ZelXdrStream* s, void* p, uint32_t n) {
            Buffer* b = reinterpret_cast<Buffer*>(s->record);
            if (b->len - b->pos < n) return 0;
            std::memcpy(p, b->bytes + b->pos, n);
            b->pos += n;
            return 1;
        };
        static KovIcuStartup* startup = [] {
            KovIcuStartup* s = nullptr;
            return KovICU_Startup(&s, nullptr) == 0 ? s : nullptr;
        }();
        if (ucs2 && (startup == nullptr || !ZelXDR_Create(&xdr, startup, 1208, 13488))) {
            std::abort();
        }
    }
    ~Buffer() { ZelXDR_Destroy(&xdr, 1); }
};

// The raw baseline: the same words and bytes in the same places, with no
// stream, no conversion and no length checks.
size_t RawEncode(const Hit& h, unsigned char* out) {
    uint32_t w[7] = {htonl(h.agid),
                     htonl(h.aid),
                     htonl(h.offset),
                     htonl(h.length),
                     htonl(h.flags),
                     htonl(static_cast<uint32_t>(h.date >> 32)),
                     htonl(static_cast<uint32_t>(h.date))};
    std::memcpy(out, w, sizeof w);
    size_t n = sizeof w;
    std::memcpy(out + n, h.handle, 12);
    n += 12;
    for (const char* t : {h.name, h.user, h.title}) {
        uint32_t len = static_cast<uint32_t>(std::strlen(t) + 1);
        uint32_t be = htonl(len);
        std::memcpy(out + n, &be, 4);
        std::memcpy(out + n + 4, t, len);
        n += 4 + (len + 3) / 4 * 4;
    }
    return n;
}

void RawDecode(const unsigned char* in, Hit* h) {
    uint32_t w[7];
    std::memcpy(w, in, sizeof w);
    h->agid = static_cast<int32_t>(ntohl(w[0]));
    h->aid = static_cast<int32_t>(ntohl(w[1]));
    h->offset = ntohl(w[2]);
    h->length = ntohl(w[3]);
    h->flags = static_cast<uint16_t>(ntohl(w[4]));
    h->date = static_cast<int64_t>(uint64_t{ntohl(w[5])} << 32 | ntohl(w[6]));
    size_t n = sizeof w;
    std::memcpy(h->handle, in + n, 12);
    n += 12;
    for (char* t : {h->name, h->user, h->title}) {
        uint32_t be;
        std::memcpy(&be, in + n, 4);
        uint32_t len = ntohl(be);
        std::memcpy(t, in + n + 4, len);
        n += 4 + (len + 3) / 4 * 4;
    }
}

void Report(benchmark::State& state, const alternate::Timings& t, size_t bytes) {
    state.counters["xdr_ns"] = t.own_ns;
    state.counters["raw_ns"] = t.base_ns;
    state.counters["vs_raw"] = t.Ratio();
    state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(bytes));
}

void BM_XdrEncode(benchmark::State& state) {
    Buffer b(state.range(0) != 0);
    Hit h = Sample();
    b.xdr.op = ZEL_XDR_ENCODE;
    unsigned char out[4096];
    bool ok = true;
    const alternate::Timings t = alternate::Run(
        state, kBatch,
        [&] {
            b.len = 0;
            ok = HitProc(&b.xdr, &h, 0) && ok;
            benchmark::DoNotOptimize(b.bytes);
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(RawEncode(h, out));
            benchmark::ClobberMemory();
        });
    if (!ok) state.SkipWithError("encode failed");
    Report(state, t, b.len);
}

void BM_XdrDecode(benchmark::State& state) {
    Buffer b(state.range(0) != 0);
    Hit h = Sample();
    b.xdr.op = ZEL_XDR_ENCODE;
    HitProc(&b.xdr, &h, 0);
    b.xdr.op = ZEL_XDR_DECODE;
    unsigned char wire[4096];
    RawEncode(h, wire);
    Hit back, raw_back;
    bool ok = true;
    const alternate::Timings t = alternate::Run(
        state, kBatch,
        [&] {
            b.pos = 0;
            ok = HitProc(&b.xdr, &back, 0) && ok;
            benchmark::DoNotOptimize(back);
            benchmark::ClobberMemory();
        },
        [&] {
            RawDecode(wire, &raw_back);
            benchmark::DoNotOptimize(raw_back);
            benchmark::ClobberMemory();
        });
    if (!ok) state.SkipWithError("decode failed");
    Report(state, t, b.len);
}

}  // namespace

BENCHMARK(BM_XdrEncode)->ArgName("ucs2")->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK(BM_XdrDecode)->ArgName("ucs2")->Arg(0)->Arg(1)->UseManualTime();
