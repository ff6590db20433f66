// bench-links: wire platform
// The hit blocks of a search: one block prepared again in place for every
// row (KovCS_DocAllocate in prepare mode) while rows are refused, against a
// fresh block of the same size allocated and freed per row. Each row's
// values are written the same way on both sides. Reports the time per row
// of both, their speed-up (raw over reused) and how many blocks the reuse
// allocated per 100,000 refused rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

namespace {

constexpr int kRows = 10000;
constexpr char kTypes[] = "SSINBDS";

long g_blocks = 0;
std::size_t g_block_size = 0;

void* CountingCalloc(std::size_t count, std::size_t size) {
    ++g_blocks;
    g_block_size = count * size;
    return std::calloc(count, size);
}

struct Group {
    std::vector<KovFieldFixedInfo> fields;
    KovApplGroup g{};
    Group() {
        const std::size_t n = std::strlen(kTypes);
        fields.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(fields[i].name, sizeof fields[i].name, "F%zu", i);
            fields[i].type = kTypes[i];
            fields[i].fixed_info.string_len = static_cast<std::uint16_t>(i == 0 ? 60 : 20);
        }
        g.agid = 5001;
        g.field_count = static_cast<std::uint16_t>(n);
        g.fields = fields.data();
    }
};

// Where the parts of a prepared block lie, so that the raw side writes the
// same bytes at the same places of its own block.
struct Layout {
    std::size_t values;
    std::vector<std::size_t> texts;  // per field, 0 for a number
};

// One row's values into the block at `base`.
void Fill(char* base, const Layout& layout, long row) {
    auto* values = reinterpret_cast<KovField*>(base + layout.values);
    for (std::size_t i = 0; i < layout.texts.size(); ++i) {
        if (layout.texts[i] != 0) {
            char* text = base + layout.texts[i];
            std::snprintf(text, 21, "ACCT%010ld", row + static_cast<long>(i));
            values[i].str = text;
        } else {
            values[i].i64 = row * 7 + static_cast<long>(i);
        }
    }
}

void BM_HitBlockReuseVsMalloc(benchmark::State& state) {
    Group group;
    ZelXdrDocBlockCalloc = CountingCalloc;
    KovDoc* hit = nullptr;
    if (KovCS_DocAllocate(&group.g, &hit, 0, ZEL_DOC_ALLOC_PREPARE) != 0) {
        state.SkipWithError("prepare");
        return;
    }
    Layout layout;
    char* base = reinterpret_cast<char*>(hit);
    layout.values = static_cast<std::size_t>(reinterpret_cast<char*>(hit->values) - base);
    for (std::size_t i = 0; i < group.fields.size(); ++i)
        layout.texts.push_back(
            kTypes[i] == 'S' ? static_cast<std::size_t>(hit->values[i].str - base) : 0);
    const std::size_t block = g_block_size;
    const long blocks_before = g_blocks;

    double reuse_total = 0, raw_total = 0;
    long row = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRows; ++i) {
            if (KovCS_DocAllocate(&group.g, &hit, 0, ZEL_DOC_ALLOC_PREPARE) != 0)
                state.SkipWithError("prepare");
            Fill(reinterpret_cast<char*>(hit), layout, row + i);
            benchmark::DoNotOptimize(hit);
        }
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRows; ++i) {
            char* fresh = static_cast<char*>(std::calloc(1, block));
            Fill(fresh, layout, row + i);
            benchmark::DoNotOptimize(fresh);
            std::free(fresh);
        }
        auto t2 = std::chrono::steady_clock::now();
        row += kRows;
        const double spent = std::chrono::duration<double>(t1 - t0).count();
        reuse_total += spent;
        raw_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(spent);
    }
    const double rows = static_cast<double>(row);
    state.counters["reuse_ns"] = reuse_total * 1e9 / rows;
    state.counters["raw_ns"] = raw_total * 1e9 / rows;
    state.counters["speedup"] = reuse_total > 0 ? raw_total / reuse_total : 0;
    state.counters["blocks_per_100k"] =
        static_cast<double>(g_blocks - blocks_before) * 100000.0 / rows;
    KovCS_DocFree(&group.g, hit);
    ZelXdrDocBlockCalloc = std::calloc;
}
BENCHMARK(BM_HitBlockReuseVsMalloc)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
