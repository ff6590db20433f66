// bench-links: client
// Duplicate suppression when a search appends: n new documents delivered
// through the search's row callback onto a hit list of n hits, with
// suppression (each new document looked up by a hash of its handle and
// values among the listed hits, then confirmed with KovCS_DocCmp) against
// the same append without suppression. 1k and 10k onto as many.
//
// Each iteration runs the subject and the baseline, in alternating order,
// on lists and documents made alike; the counters give the time per appended document
// of both and the ratio of their medians (target: at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/alternate.h"
#include "client/zelcsvfl_search.h"
#include "wire/zelxdrcs.h"

namespace {

// A session, and an open folder of one field, Account (S), over one group
// that maps it; no hit limit, no sort keys.
struct Bench {
    KovFieldFixedInfo group_field{};
    KovAppl appl{};
    KovApplGroup group{};
    KovFieldInfo field{};
    KovFolAgFld map[1] = {{0, 0xFFFF}};
    KovFolAgFld* maps[1] = {map};
    KovFolder record{};
    CsvFolderEntry entry{};
    CsvFolder folder{};
    CsvServer* session = new CsvServer{};

    Bench() {
        std::strcpy(group_field.name, "acct");
        group_field.type = 'S';
        group_field.fixed_info.string_len = 12;
        group.agid = 5001;
        group.field_count = 1;
        group.fields = &group_field;
        group.appl_count = 1;
        group.appls = &appl;
        field.type = 'S';
        record.field_count = 1;
        record.fields = &field;
        record.ag_count = 1;
        record.applgroups = &group;
        record.ag_maps = maps;
        record.id_folder.hits = -1;
        entry.full = &record;
        entry.open = &folder;
        entry.session = session;
        folder.crit_count = 1;
        folder.entry = &entry;
        session->self = session;
    }
};

Bench& B() {
    static Bench bench;
    return bench;
}

// `n` documents numbered from `first`, each its own object.
std::vector<KovDoc*> MakeDocs(int first, int n) {
    std::vector<KovDoc*> docs;
    for (int i = first; i < first + n; ++i) {
        KovDoc* doc = nullptr;
        if (KovCS_DocAllocate(&B().group, &doc, kCsHitRoom, ZEL_DOC_ALLOC_PREPARE) != 0)
            std::abort();
        std::snprintf(doc->values[0].str, 13, "A%07d", i);
        std::snprintf(doc->handle->doc_name, sizeof doc->handle->doc_name, "%dFAA",
                      (i / 100) % 10000);
        doc->handle->doc_off = static_cast<std::uint32_t>(i);
        doc->handle->doc_len = 100;
        docs.push_back(doc);
    }
    return docs;
}

// Delivers the documents to the row callback in a search that appends or
// not; the list keeps them.
void Deliver(const std::vector<KovDoc*>& docs, bool append) {
    Bench& b = B();
    CsBeginSearch(b.session, &b.folder, append, 0, nullptr);
    CsSetSearchGroup(b.session, 0);
    for (KovDoc* d : docs) {
        if (DocQueryCallback(b.session, d) != 0) KovCS_DocFree(&b.group, d);
    }
    CsEndSearch(b.session);
}

// Appends `n` new documents onto a list of `n` hits; the time of the
// append alone.
double AppendOnto(int n, bool suppress) {
    CsGlobals().suppress_duplicates_on_append = true;
    Deliver(MakeDocs(0, n), false);
    const std::vector<KovDoc*> more = MakeDocs(n, n);
    CsGlobals().suppress_duplicates_on_append = suppress;
    const auto t0 = std::chrono::steady_clock::now();
    Deliver(more, true);
    const auto t1 = std::chrono::steady_clock::now();
    if (CsGetNumHits(B().session, &B().entry) != 2 * n) std::abort();
    CsDestroyHits(B().session, &B().entry);
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_AppendWithDuplicateSuppression(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Subject and baseline in turns, the one that goes first alternating;
    // each times its append alone (the lists it starts from are made
    // outside the timing), and the ratio is that of the medians.
    std::vector<double> subject, baseline;
    for (auto _ : state) {
        if (subject.size() % 2 == 0) {
            subject.push_back(AppendOnto(n, true));
            baseline.push_back(AppendOnto(n, false));
        } else {
            baseline.push_back(AppendOnto(n, false));
            subject.push_back(AppendOnto(n, true));
        }
        state.SetIterationTime(subject.back());
    }
    const double own = alternate::Median(subject) * 1e9 / n;
    const double base = alternate::Median(baseline) * 1e9 / n;
    state.counters["subject_ns_per_doc"] = own;
    state.counters["baseline_ns_per_doc"] = base;
    state.counters["ratio"] = base > 0 ? own / base : 0;
    CsGlobals().suppress_duplicates_on_append = true;
}
BENCHMARK(BM_AppendWithDuplicateSuppression)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
