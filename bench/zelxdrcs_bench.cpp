// bench-links: wire platform
// Encoding and decoding the two records that dominate query traffic: a hit
// (KovDoc) of a 10-field application group, with its handle, and a
// 50-field application group with two applications, against copying the
// same encoded bytes with memcpy. Each XDR benchmark reports "vs_copy": its
// time per record over the copy's, the two timed in alternating batches
// (bench/alternate.h), and both times per record ("xdr_ns", "copy_ns"). Texts travel to
// a UCS-2 peer, the form every client connection uses. Decoded records are
// released inside the loop, as a receiver does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/alternate.h"
#include "platform/zelicu.h"
#include "wire/zelxdrcs.h"

namespace {

// A stream over one growing memory buffer.
struct Buffer {
    ZelXdrStream xdr;
    std::vector<unsigned char> bytes;
    size_t pos = 0;

    Buffer() {
        xdr.record = reinterpret_cast<KovXportRecord*>(this);
        xdr.put_bytes = [](ZelXdrStream* s, const void* p, uint32_t n) {
            Buffer* b = reinterpret_cast<Buffer*>(s->record);
            const auto* c = static_cast<const unsigned char*>(p);
            b->bytes.insert(b->bytes.end(), c, c + n);
            return 1;
        };
        xdr.get_bytes = [](ZelXdrStream* s, void* p, uint32_t n) {
            Buffer* b = reinterpret_cast<Buffer*>(s->record);
            if (b->bytes.size() - b->pos < n) return 0;
            std::memcpy(p, b->bytes.data() + b->pos, n);
            b->pos += n;
            return 1;
        };
        static KovIcuStartup* startup = [] {
            KovIcuStartup* s = nullptr;
            return KovICU_Startup(&s, nullptr) == 0 ? s : nullptr;
        }();
        if (startup == nullptr || !ZelXDR_Create(&xdr, startup, 1208, 13488)) std::abort();
        xdr.levels = ZEL_XDR_V_ALL;
    }
    ~Buffer() { ZelXDR_Destroy(&xdr, 1); }
};

// Field letters of the two groups: texts, integers, dates, decimals.
const char kHitTypes[] = "SSSIIBDNSI";

struct Fields {
    std::vector<KovFieldFixedInfo> fields;
    explicit Fields(int n) : fields(n) {
        for (int i = 0; i < n; ++i) {
            KovFieldFixedInfo& f = fields[i];
            std::snprintf(f.name, sizeof f.name, "field_%d", i);
            f.type = kHitTypes[i % 10];
            f.qual = f.type == 'I' ? 'D' : 0;
            f.fixed_info = {'M', 32, 'U', 0};
            f.mask = 0x20;
            std::strcpy(f.leading, "$");
        }
    }
};

struct HitSample {
    Fields shape{10};
    KovApplGroup group{};
    KovDocHandle handle{};
    KovField values[10];
    KovDoc doc{};
    HitSample() {
        group.field_count = 10;
        group.fields = shape.fields.data();
        std::strcpy(handle.doc_name, "12FAAA");
        handle.doc_off = 123456;
        handle.doc_len = 98765;
        handle.comp_len = 4096;
        handle.annot = 'N';
        handle.comp_type = 'O';
        handle.resource = 7;
        handle.pri_nid = 1;
        const char* texts[] = {"ACME Corporation", "0004711", "Monthly statement"};
        for (int i = 0; i < 10; ++i) {
            switch (kHitTypes[i]) {
                case 'S':
                    values[i].str = const_cast<char*>(texts[i % 3]);
                    break;
                case 'B':
                    values[i].i64 = int64_t{1} << 40;
                    break;
                case 'D':
                    values[i].dbl = 1234.56;
                    break;
                case 'N':
                    values[i].i16 = 12;
                    break;
                default:
                    values[i].i32 = 19000 + i;
            }
        }
        doc.location = 0x12;
        std::strcpy(doc.table_name, "AAA1");
        doc.handle = &handle;
        doc.values = values;
    }
};

struct GroupSample {
    Fields shape{50};
    KovAppl appls[2] = {};
    KovApplGroup group{};
    GroupSample() {
        for (int i = 0; i < 2; ++i) {
            appls[i].aid = i + 1;
            std::snprintf(appls[i].name, sizeof appls[i].name, "Statements %d", i);
            appls[i].doc_type = 'L';
            appls[i].doc_comp_type = 'O';
            appls[i].indexer = const_cast<char*>("[INDEXER]\nCC=YES\nCPGID=500\nFIELD1=0,1,10");
            appls[i].id_appl.id = 0;
        }
        group.agid = 5012;
        std::strcpy(group.name, "Monthly statements");
        std::strcpy(group.agid_name, "AAA");
        group.field_count = 50;
        group.fields = shape.fields.data();
        group.appl_count = 2;
        group.appls = appls;
        group.id_applgroup.q_restrict = const_cast<char*>("field_0 <> 'X'");
        std::strcpy(group.upd_userid, "admin");
    }
};

// Records per batch of each.
constexpr int64_t kBatch = 200;

void Report(benchmark::State& state, const alternate::Timings& t,
            const std::vector<unsigned char>& wire) {
    state.counters["xdr_ns"] = t.own_ns;
    state.counters["copy_ns"] = t.base_ns;
    state.counters["vs_copy"] = t.Ratio();
    state.counters["wire_bytes"] = static_cast<double>(wire.size());
    state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(wire.size()));
}

// The baseline: a memcpy of the encoded bytes into a buffer of their size.
struct Copy {
    explicit Copy(const std::vector<unsigned char>& w) : wire(w), into(w.size()) {}
    void operator()() {
        std::memcpy(into.data(), wire.data(), wire.size());
        benchmark::DoNotOptimize(into.data());
        benchmark::ClobberMemory();
    }
    std::vector<unsigned char> wire, into;
};

// Encodes `record` once per call with the stream's group set.
void Encode(benchmark::State& state, ZelXdrProc proc, void* record, KovApplGroup* shape) {
    Buffer b;
    b.xdr.op = ZEL_XDR_ENCODE;
    b.xdr.applgroup = shape;
    b.bytes.reserve(1 << 16);
    if (!proc(&b.xdr, record, 0)) std::abort();
    Copy copy(b.bytes);
    bool ok = true;
    const alternate::Timings t = alternate::Run(
        state, kBatch,
        [&] {
            b.bytes.clear();
            ok = proc(&b.xdr, record, 0) && ok;
            benchmark::DoNotOptimize(b.bytes.data());
        },
        copy);
    if (!ok) state.SkipWithError("encode failed");
    Report(state, t, b.bytes);
}

// Decodes and releases the record once per call.
template <typename T>
void Decode(benchmark::State& state, ZelXdrProc proc, void* record, KovApplGroup* shape) {
    Buffer b;
    b.xdr.op = ZEL_XDR_ENCODE;
    b.xdr.applgroup = shape;
    if (!proc(&b.xdr, record, 0)) std::abort();
    b.xdr.op = ZEL_XDR_DECODE;
    ZelXdrStream release;
    release.op = ZEL_XDR_FREE;
    release.levels = ZEL_XDR_V_ALL;
    release.applgroup = shape;
    Copy copy(b.bytes);
    bool ok = true;
    const alternate::Timings t = alternate::Run(
        state, kBatch,
        [&] {
            b.pos = 0;
            ZelXDR_Reset(&b.xdr);
            T back{};
            ok = proc(&b.xdr, &back, 0) && ok;
            benchmark::DoNotOptimize(back);
            proc(&release, &back, 0);
        },
        copy);
    if (!ok) state.SkipWithError("decode failed");
    Report(state, t, b.bytes);
}

void BM_HitEncode(benchmark::State& state) {
    HitSample h;
    Encode(state, ZelXDR_KovDoc, &h.doc, &h.group);
}

void BM_HitDecode(benchmark::State& state) {
    HitSample h;
    Decode<KovDoc>(state, ZelXDR_KovDoc, &h.doc, &h.group);
}

void BM_ApplGroupEncode(benchmark::State& state) {
    GroupSample g;
    Encode(state, ZelXDR_KovApplGroup, &g.group, nullptr);
}

void BM_ApplGroupDecode(benchmark::State& state) {
    GroupSample g;
    Decode<KovApplGroup>(state, ZelXDR_KovApplGroup, &g.group, nullptr);
}

}  // namespace

BENCHMARK(BM_HitEncode)->UseManualTime();
BENCHMARK(BM_HitDecode)->UseManualTime();
BENCHMARK(BM_ApplGroupEncode)->UseManualTime();
BENCHMARK(BM_ApplGroupDecode)->UseManualTime();
