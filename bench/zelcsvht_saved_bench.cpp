// bench-links: client
// Hit values and saved hits, each against its raw baseline in the same run
// (bench/alternate.h):
//   - display values: 10k hits x 5 cells (text, 32-bit, decimal with two
//     places, 64-bit, 16-bit) through CsGetHitValue, against snprintf of
//     the same values with the same formats;
//   - index objects: a load's index object of 10k and 100k lines made
//     into a hit list (CsBuildHitListFromIndexFile: inflate, convert,
//     restore each line; the list of the run before is freed first),
//     against inflating the same stream and splitting it into lines; the
//     time per line of both sizes shows whether the build stays linear;
//   - the hit buffer: 100k pairs of CsvSaveHitInBuffer and
//     CsvRestoreHitFromBuffer (appended), against snprintf of the same
//     fields and strtoll/strtod of them back.
// Each prints the subject's and the baseline's time and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/alternate.h"
#include "client/zelcsv_ops.h"
#include "client/zelcsvfl.h"
#include "client/zelcsvht.h"
#include "platform/zelcomp.h"
#include "platform/zelicu.h"
#include "tests/platform/deflated.h"
#include "wire/zelxdrcs.h"
#include "zelcsv/zelcsv.h"

namespace {

// A logged-on session of the library (listed as CsvLogon lists one) with
// an open folder of five fields over one group that maps them.
struct Bench {
    KovFieldFixedInfo group_fields[5] = {};
    KovAppl appl{};
    KovApplGroup group{};
    KovFieldInfo fields[5] = {};
    // Each row names the group field behind the folder field at the same index, an identity
    // mapping, so column c in the benchmarks is also values[c] of a document.
    KovFolAgFld map[5] = {{0, 0xFFFF}, {1, 0xFFFF}, {2, 0xFFFF}, {3, 0xFFFF}, {4, 0xFFFF}};
    KovFolAgFld* maps[1] = {map};
    KovFolder record{};
    CsvFolderEntry entry{};
    CsvFolder folder{};
    CsvServer* session = nullptr;
    CsOpTable ops{};

    Bench() {
        // The order is a contract: MakeHit writes str, i32, dbl, i64 and i16 in this sequence, and
        // the lines of the index object and both snprintf baselines follow it too.
        const char types[5] = {'S', 'I', 'D', 'B', 'N'};
        for (int f = 0; f < 5; ++f) {
            std::snprintf(group_fields[f].name, sizeof group_fields[f].name, "f%d", f);
            group_fields[f].type = types[f];
            group_fields[f].fixed_info.string_len = 12;
            fields[f].type = types[f];
            // Two places here match the precision 2 that the display baseline passes to its
            // "%.*f".
            fields[f].id_info.type_info.decimal_pt_pos = 2;
        }
        appl.aid = 1;
        appl.doc_type = 'A';
        group.agid = 5001;
        group.field_count = 5;
        group.fields = group_fields;
        group.appl_count = 1;
        group.appls = &appl;
        record.fid = 1;
        record.field_count = 5;
        record.fields = fields;
        record.ag_count = 1;
        record.applgroups = &group;
        record.ag_maps = maps;
        record.id_folder.hits = -1;
        // From here on the members point at one another, so a Bench must not be copied or moved;
        // B() keeps the single one in place.
        entry.full = &record;
        entry.open = &folder;
        folder.crit_count = 5;
        folder.entry = &entry;

        KovIcuStartup* icu = nullptr;
        // The ICU handle has to exist before CsvInit, which receives it in its parameters.
        if (KovICU_Startup(&icu, ZEL_BUILD_TREE "/locale") != 0) std::abort();
        CsvInitParms p{};
        p.gui_type = 'A';
        p.folders_supported = 1;
        p.gui_codepage = 819;
        // The comma is why the display baseline replaces the point that snprintf writes.
        p.decimal_char = ',';
        p.icu_handle = icu;
        if (CsvInit(&p) != 1) std::abort();
        session = new CsvServer{};
        session->self = session;
        session->logged_on = true;
        entry.session = session;
        CsState& g = CsGlobals();
        g.first = g.last = session;
        CsAllocateHitInfo(session, &entry);
        // Starting from the real table leaves every operation real except the two replaced below,
        // which stand in for the server.
        ops = CsRealOps();
        // Reports success with a null set. That is enough here because the scripted retrieval
        // below ignores its storage set argument.
        ops.req.storage_set_get_info = [](KovServer*, KovSid, KovServer*, KovCSNodeServerFunc,
                                          KovStorageSet** set) -> KovCS {
            *set = nullptr;
            return 0;
        };
        ops.sm_retrieve_routed = [](KovServer* c, KovApplGroup*, KovStorageSet*,
                                    KovSMLocationFlags*, KovNid, KovNid, const char*,
                                    std::uint32_t, std::uint32_t, std::uint32_t,
                                    KovCSDataCallback data) -> KovCS {
            // Hands the stored object over in pieces of at most 32768 bytes, whatever location was
            // asked for: 70000 bytes arrive as 32768, 32768 and 4464. An empty object makes no
            // callback and still returns 0.
            const std::string& stored = *Stored();
            for (std::size_t at = 0; at < stored.size(); at += 32768) {
                const std::size_t n = std::min<std::size_t>(32768, stored.size() - at);
                // The callback gets a pointer into the stored string itself, not a copy. Writing
                // through it would change the input of the next run and of the baseline, which
                // inflates the same string.
                data(c->row_user_data, const_cast<char*>(stored.data() + at),
                     static_cast<std::uint32_t>(n));
            }
            return 0;
        };
        // The table is a member of the static Bench, so the address passed here stays valid until
        // the process ends.
        CsSetOps(&ops);
    }

    // The index object the scripted retrieval hands out.
    static std::string* Stored() {
        // A static reached through a function, because the retrieval lambda must convert to a
        // plain function pointer and so cannot capture anything.
        static std::string stored;
        return &stored;
    }
};

// Built on the first call and shared by all benchmarks of the program. Each one calls it before
// its timed part, so the setup is not measured, and each must leave the folder's hit list empty
// for the next.
Bench& B() {
    static Bench bench;
    return bench;
}

// Derives every value from the row number, so hits are reproducible. Row 4711 gives ACCT0004711,
// 32977, 5888.75, 10000004711 and 4711, at offset 47110. The caller owns the document and releases
// it with KovCS_DocFree.
CsvHit* MakeHit(int i) {
    Bench& b = B();
    KovDoc* doc = nullptr;
    if (KovCS_DocAllocate(&b.group, &doc, kCsHitRoom, ZEL_DOC_ALLOC_PREPARE) != 0) std::abort();
    // The bound is the field's string_len of 12 plus the terminator.
    std::snprintf(doc->values[0].str, 13, "ACCT%07d", i);
    doc->values[1].i32 = i * 7;
    doc->values[2].dbl = i * 1.25;
    // Starts above the 32-bit range, so the column really needs 64 bits.
    doc->values[3].i64 = 10000000000LL + i;
    // The remainder keeps the value below 32767, the largest a 16-bit integer holds.
    doc->values[4].i16 = static_cast<std::int16_t>(i % 30000);
    std::snprintf(doc->handle->doc_name, sizeof doc->handle->doc_name, "1FAA1");
    doc->handle->doc_off = static_cast<std::uint32_t>(i) * 10;
    doc->handle->doc_len = 10;
    doc->handle->annot = 'N';
    doc->handle->comp_type = 'O';
    doc->handle->pri_nid = 1;
    return CsMakeHit(doc, &b.group, 0, &b.appl);
}

// --- Display values ------------------------------------------------------------------------

void BM_HitValuesVsSnprintf(benchmark::State& state) {
    Bench& b = B();
    std::vector<CsvHit*> hits;
    for (int i = 0; i < 10000; ++i) hits.push_back(MakeHit(i));
    char out[kCsValueTextSize];
    const alternate::Timings t = alternate::Run(
        state, 1,
        [&] {
            for (CsvHit* h : hits) {
                for (int c = 0; c < 5; ++c) {
                    benchmark::DoNotOptimize(CsGetHitValue(b.session, &b.entry, h, c, false));
                }
            }
        },
        [&] {
            for (CsvHit* h : hits) {
                const KovField* v = h->doc->values;
                std::snprintf(out, sizeof out, "%s", v[0].str);
                std::snprintf(out, sizeof out, "%ld", static_cast<long>(v[1].i32));
                std::snprintf(out, sizeof out, "%.*f", 2, v[2].dbl);
                // Turns 3.75 into 3,75 as the session's decimal character demands.
                if (char* point = std::strchr(out, '.')) *point = ',';
                std::snprintf(out, sizeof out, "%lld", static_cast<long long>(v[3].i64));
                std::snprintf(out, sizeof out, "%hd", v[4].i16);
                benchmark::DoNotOptimize(out);
            }
        });
    // 10000 hits times 5 cells; the divisor has to follow the two loops above.
    state.counters["subject_ns_per_cell"] = t.own_ns / 50000;
    state.counters["baseline_ns_per_cell"] = t.base_ns / 50000;
    state.counters["ratio"] = t.Ratio();
    for (CsvHit* h : hits) KovCS_DocFree(&b.group, h->doc);
}
// With manual time the library reports the time set by hand, not the whole iteration, which holds
// the work of both sides.
BENCHMARK(BM_HitValuesVsSnprintf)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- Index objects -------------------------------------------------------------------------

std::string Deflate(const std::string& text) {
    std::string out = zeltest::Deflated(text);
    if (out.empty()) std::abort();
    return out;
}

// Inflates and splits into lines: the baseline of an index object's build.
std::size_t InflateAndSplit(const std::string& packed) {
    KovCompContext* context = nullptr;
    if (KovCOMP_CompressInit('O', 'N', 0, 0, nullptr, &context) != 0) std::abort();
    std::string text;
    std::vector<unsigned char> chunk(65535);
    const auto* input = reinterpret_cast<const unsigned char*>(packed.data());
    auto length = static_cast<std::uint32_t>(packed.size());
    // While output is pending, the call is repeated with the same input. When more input is
    // wanted, a null input of length 0 tells the context that there is none. A second such request
    // finds length 0 and leaves the loop, so a truncated stream cannot spin forever.
    for (;;) {
        std::uint32_t ready = 0;
        const int state = KovCOMP_CompressData(context, input, length, chunk.data(), 65535, &ready);
        // The ending call can carry the last bytes as well, so they are appended before the loop
        // is left.
        if (state == KOVCOMP_OUTPUT_READY || state == KOVCOMP_ENDED)
            text.append(reinterpret_cast<const char*>(chunk.data()), ready);
        if (state == KOVCOMP_OUTPUT_READY) continue;
        if (state == KOVCOMP_MORE_INPUT && length != 0) {
            input = nullptr;
            length = 0;
            continue;
        }
        break;
    }
    KovCOMP_CompressTerm(context);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        // Taking the smaller value turns "not found" into the end of the text, so a last line
        // without a newline still counts. For "ab\n\ncd" the ends are 2, 3 and 6: the empty line
        // is skipped and two lines remain.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at) lines.emplace_back(text, at, end - at);
        at = end + 1;
    }
    return lines.size();
}

void BM_IndexObjectVsInflateAndSplit(benchmark::State& state) {
    Bench& b = B();
    const int n = static_cast<int>(state.range(0));
    // This header line yields no hit: the check below expects n hits from n + 1 lines.
    std::string text = "<load 1FAA>\n";
    char line[256];
    for (int i = 0; i < n; ++i) {
        // Five tab-separated values in field order, by the same formulas as MakeHit, then the
        // document's location. Row 3 starts ACCT0000003, 21, 3.75, 10000000003, 3 and has offset
        // 30.
        std::snprintf(line, sizeof line,
                      "ACCT%07d\t%d\t%.2f\t%lld\t%d\t1FAA1\t%d\t10\t0\t10\tN\tO\t0\t1\t0\n", i,
                      i * 7, i * 1.25, 10000000000LL + i, i % 30000, i * 10);
        text += line;
    }
    *Bench::Stored() = Deflate(text);
    const std::string& packed = *Bench::Stored();
    const alternate::Timings t = alternate::Run(
        state, 1,
        [&] {
            CsDestroyHits(b.session, &b.entry);
            const CsvStatus st = CsBuildHitListFromIndexFile(b.session, &b.folder, &b.group,
                                                             "1FAA1", 1, 0, nullptr);
            // Checked in every run, so a build that fails or drops lines cannot pass as a fast
            // one.
            if (st.rc != 0 || CsGetNumHits(b.session, &b.entry) != n) std::abort();
        },
        [&] { benchmark::DoNotOptimize(InflateAndSplit(packed)); });
    CsDestroyHits(b.session, &b.entry);
    state.counters["subject_ns_per_line"] = t.own_ns / n;
    state.counters["baseline_ns_per_line"] = t.base_ns / n;
    state.counters["ratio"] = t.Ratio();
}
BENCHMARK(BM_IndexObjectVsInflateAndSplit)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- The hit buffer ------------------------------------------------------------------------

void BM_HitBufferRoundTripVsSnprintfStrtoll(benchmark::State& state) {
    Bench& b = B();
    constexpr int kPairs = 100000;
    // One hit serves all pairs; it is freed on its own at the end, apart from the restored ones.
    CsvHit* hit = MakeHit(4711);
    char buffer[1024];
    const alternate::Timings t = alternate::Run(
        state, 1,
        [&] {
            // Each run starts from an empty list and grows it to 100000 hits; without this the
            // list would keep growing from run to run.
            CsDestroyHits(b.session, &b.entry);
            for (int i = 0; i < kPairs; ++i) {
                CsvSaveHitInBuffer(b.session, &b.folder, hit, nullptr, 0, 0, 0, 0, buffer, 1);
                if (CsvRestoreHitFromBuffer(b.session, &b.folder, buffer, 1, i) == nullptr)
                    std::abort();
            }
        },
        [&] {
            const KovDocHandle& h = *hit->doc->handle;
            const KovField* v = hit->doc->values;
            for (int i = 0; i < kPairs; ++i) {
                // The two character codes are printed with %d, as 78 for 'N' and 79 for 'O', so
                // that strtoll can read them back.
                std::snprintf(buffer, sizeof buffer,
                              "v7126-%d-%d-%d-l-%s-%u-%u-%u-%u-%d-%d-%d-%d-%d-^\x01%s\x01%ld\x01%f"
                              "\x01%lld\x01%hd",
                              5001, 1, 1, h.doc_name, h.doc_off, h.doc_len, h.comp_off, h.comp_len,
                              h.annot, h.comp_type, h.resource, h.pri_nid, h.sec_nid, v[0].str,
                              static_cast<long>(v[1].i32), v[2].dbl,
                              static_cast<long long>(v[3].i64), v[4].i16);
                // Skips the six characters of "v7126-".
                char* p = buffer + 6;
                long long sum = 0;
                // Each step passes the dash after the number; otherwise strtoll would take it as a
                // sign and read the next 1 as -1.
                for (int f = 0; f < 3; ++f) sum += std::strtoll(p, &p, 10), ++p;
                // Steps over "l-" and then the document name, which must contain no dash itself.
                p = std::strchr(p + 2, '-') + 1;
                for (int f = 0; f < 9; ++f) sum += std::strtoll(p, &p, 10), ++p;
                // The first search lands on the text value and the second passes it, leaving the
                // pointer at the 32-bit number.
                p = std::strchr(p, '\x01') + 1;
                p = std::strchr(p, '\x01') + 1;
                sum += std::strtoll(p, &p, 10);
                // Each conversion stops at a separator, hence the p + 1 for the next one. The sum
                // takes 5888 of 5888.75; it exists only to keep the parsing from being optimized
                // away.
                sum += static_cast<long long>(std::strtod(p + 1, &p));
                sum += std::strtoll(p + 1, &p, 10);
                sum += std::strtoll(p + 1, &p, 10);
                benchmark::DoNotOptimize(sum);
            }
        });
    CsDestroyHits(b.session, &b.entry);
    KovCS_DocFree(&b.group, hit->doc);
    state.counters["subject_ns_per_pair"] = t.own_ns / kPairs;
    state.counters["baseline_ns_per_pair"] = t.base_ns / kPairs;
    state.counters["ratio"] = t.Ratio();
}
BENCHMARK(BM_HitBufferRoundTripVsSnprintfStrtoll)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
