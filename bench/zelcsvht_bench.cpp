// bench-links: client
// Hit insertion: hits inserted one by one into a folder's hit list in the
// order of two sort keys, a text and an integer (CsAddToHitlist with its
// finger pointers), against the same hit pointers pushed into a vector and
// ordered by std::stable_sort with the same comparison. 1k, 10k and 50k
// hits arriving sorted, reversed and in random order.
//
// Subject and baseline run in turns on the same hits (bench/alternate.h);
// the counters give the time per hit of both and their ratio, and the
// comparisons per hit of the fingers, of the baseline and (up to 10k hits)
// of the walk from the head that the session option selects.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/alternate.h"
#include "client/zelcsvht.h"
#include "wire/zelxdrcs.h"

namespace {

enum Arrival { kSorted = 0, kReversed = 1, kRandom = 2 };

// A folder of two fields, Account (S) and Amount (I), over one group that
// maps them; its entry as an open folder's.
struct Folder {
    KovFieldFixedInfo group_fields[2] = {};
    KovApplGroup group{};
    KovFieldInfo fields[2] = {};
    KovFolAgFld map[2] = {{0, 0xFFFF}, {1, 0xFFFF}};
    KovFolAgFld* maps[1] = {map};
    KovFolder record{};
    CsvFolderEntry entry{};
    CsvSortField keys[2] = {{0, 1}, {1, 1}};

    Folder() {
        std::strcpy(group_fields[0].name, "acct");
        group_fields[0].type = 'S';
        group_fields[0].fixed_info.string_len = 10;
        std::strcpy(group_fields[1].name, "amount");
        group_fields[1].type = 'I';
        group.field_count = 2;
        group.fields = group_fields;
        fields[0].type = 'S';
        fields[1].type = 'I';
        record.field_count = 2;
        record.fields = fields;
        record.ag_count = 1;
        record.applgroups = &group;
        record.ag_maps = maps;
        entry.full = &record;
    }
};

Folder& TheFolder() {
    static Folder folder;
    return folder;
}

// `n` hits of the folder's group: accounts drawn from n / 4 names (so
// that equal accounts are common) and amounts, in the arrival order asked.
std::vector<CsvHit*> MakeHits(int n, Arrival arrival) {
    Folder& f = TheFolder();
    std::mt19937 random(1234);
    std::vector<CsvHit*> hits;
    for (int i = 0; i < n; ++i) {
        KovDoc* doc = nullptr;
        if (KovCS_DocAllocate(&f.group, &doc, kCsHitRoom, ZEL_DOC_ALLOC_PREPARE) != 0) std::abort();
        std::snprintf(doc->values[0].str, 11, "A%07u",
                      static_cast<unsigned>(random() % static_cast<unsigned>(n / 4 + 1)));
        doc->values[1].i32 = static_cast<std::int32_t>(random() % 100000);
        CsvHit* hit = CsHitOfDoc(doc);
        *hit = CsvHit{};
        hit->self = hit;
        hit->group = &f.group;
        hit->doc = doc;
        hits.push_back(hit);
    }
    auto less = [&](CsvHit* a, CsvHit* b) {
        return CsCompareHitsForSorting(nullptr, &f.entry, a, b, 2, f.keys) < 0;
    };
    if (arrival != kRandom) std::stable_sort(hits.begin(), hits.end(), less);
    if (arrival == kReversed) std::reverse(hits.begin(), hits.end());
    return hits;
}

void FreeHits(std::vector<CsvHit*>& hits) {
    for (CsvHit* h : hits) KovCS_DocFree(&TheFolder().group, h->doc);
    hits.clear();
}

struct List {
    CsvHit* first = nullptr;
    CsvHit* last = nullptr;
    CsvHit* fingers[kCsFingers] = {};
    std::int64_t positions[kCsFingers] = {};
    std::int64_t count = 0;
};

// The folder's comparison, counted.
long g_compares = 0;
int Counted(const CsHitOrder* order, CsvHit* a, CsvHit* b) {
    ++g_compares;
    return CsCompareHitsForSorting(order->session, order->entry, a, b, order->key_count,
                                   order->keys);
}

// Inserts every hit through CsAddToHitlist, as a search does.
void InsertAll(const std::vector<CsvHit*>& hits) {
    Folder& f = TheFolder();
    List list;
    for (CsvHit* h : hits) {
        CsAddToHitlist(nullptr, &f.entry, h, &list.first, &list.last, list.fingers, list.positions,
                       list.count, 2, f.keys);
        ++list.count;
    }
    benchmark::DoNotOptimize(list.first);
}

// The comparisons an insertion of every hit takes, with or without the
// fingers.
long CountInsertions(const std::vector<CsvHit*>& hits, bool head_walk) {
    Folder& f = TheFolder();
    CsHitOrder order = CsFolderOrder(nullptr, &f.entry, 2, f.keys);
    order.compare = Counted;
    List list;
    g_compares = 0;
    for (CsvHit* h : hits) {
        CsInsertHit(h, &list.first, &list.last, list.fingers, list.positions, list.count, head_walk,
                    order);
        ++list.count;
    }
    return g_compares;
}

void SortBaseline(const std::vector<CsvHit*>& hits, bool count) {
    Folder& f = TheFolder();
    std::vector<CsvHit*> v;
    for (CsvHit* h : hits) v.push_back(h);
    std::stable_sort(v.begin(), v.end(), [&](CsvHit* a, CsvHit* b) {
        if (count) ++g_compares;
        return CsCompareHitsForSorting(nullptr, &f.entry, a, b, 2, f.keys) < 0;
    });
    benchmark::DoNotOptimize(v.data());
}

void BM_HitInsertionVsStableSort(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto arrival = static_cast<Arrival>(state.range(1));
    std::vector<CsvHit*> hits = MakeHits(n, arrival);
    const alternate::Timings t = alternate::Run(
        state, 1, [&] { InsertAll(hits); }, [&] { SortBaseline(hits, false); });
    state.counters["subject_ns_per_hit"] = t.own_ns / n;
    state.counters["baseline_ns_per_hit"] = t.base_ns / n;
    state.counters["ratio"] = t.Ratio();
    const long fingers = CountInsertions(hits, false);
    g_compares = 0;
    SortBaseline(hits, true);
    const long sorted = g_compares;
    state.counters["compares_per_hit"] = static_cast<double>(fingers) / n;
    state.counters["baseline_compares_per_hit"] = static_cast<double>(sorted) / n;
    if (n <= 10000) {
        const long head = CountInsertions(hits, true);
        state.counters["head_walk_compares_per_hit"] = static_cast<double>(head) / n;
        state.counters["fewer_than_head_walk"] =
            fingers > 0 ? static_cast<double>(head) / static_cast<double>(fingers) : 0;
    }
    FreeHits(hits);
}
BENCHMARK(BM_HitInsertionVsStableSort)
    ->ArgsProduct({{1000, 10000, 50000}, {kSorted, kReversed, kRandom}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
