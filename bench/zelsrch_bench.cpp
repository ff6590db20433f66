// bench-links: content
// Finding text in line data against its raw baselines in the same run, with
// the server's local code page UTF-8 (the C.UTF-8 locale).
//
// Find lists (ClvCreateFindList) over a 10 MB document in memory of 133-byte
// EBCDIC records, 1% of whose lines hold the text, against searching the
// same lines already translated to UTF-8 with memmem (case folded first
// where the case is ignored).
//
// The server's search of a 100 MB file of the same records (KovSRCH_Search),
// for a text that is not there so that every record is read, against ICU
// alone converting the same 16 KiB blocks to UTF-16 and searching them with
// u_strFindFirst (and upper-casing them first, for the search that ignores
// case), and against memmem over the raw bytes as the floor.
//
// Extraction of every page of the 100 MB file (KovSRCH_Extract) against
// copy_file_range of the same byte ranges; the scan that opening the
// document costs is measured on its own, so that the copying can be told
// apart.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/clvbench.h"
#include "content/zelsrch.h"
#include "content/zelsrchp.h"

namespace {

using clvbench::Ebcdic;
using clvbench::Icu;
using clvbench::kRecord;

constexpr size_t kSearchBytes = 100u << 20;
constexpr size_t kListBytes = 10u << 20;
constexpr size_t kBlock = 16384;
constexpr char kParms[] = "[@_FIXED_@]\nRECFM=F\nLRECL=133\nCC=ANSI\nCDPG=37\n";

[[maybe_unused]] const bool kLocale = [] { return setlocale(LC_ALL, "C.UTF-8") != nullptr; }();

// Every hundredth record holds "TOTAL DUE".
const char* Tail(size_t i) {
    return i % 100 == 50 ? "TOTAL DUE 1,234.56" : "AMOUNT 1,234.56";
}

std::string Records(size_t bytes) {
    return clvbench::Records(bytes, Tail);
}

// The 100 MB document, written once into the build tree.
const std::string& DataFile() {
    static const std::string path = clvbench::WriteOnce("srch_bench_F133.bin", kSearchBytes, Tail);
    return path;
}

size_t FileSize() {
    return clvbench::FileSize(DataFile());
}

struct Application {
    std::string parms = kParms;
    KovAppl appl{};
    Application() {
        appl.doc_type = 'L';
        appl.fixed_view = parms.data();
    }
};

// ---- Find lists -------------------------------------------------------------------

void FindList(benchmark::State& state, bool exact) {
    const std::string bytes = Records(kListBytes);
    ClvDocDesc desc;
    std::vector<ClvViewField> fields;
    KovCSXITP_CsvDocInit(kParms, &desc, &fields);
    ClvContext* context =
        KovSRCHP_StartEngine(Icu(), KovCSPSearch_BufferRequestCallback, ZelOS_GetCodePage());
    uint32_t hits = 0;
    for (auto _ : state) {
        KovSrchBuffer source{bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
        desc.source = &source;
        KovFoundLine* array = nullptr;
        uint32_t size = 0;
        ClvCreateFindList(context, &desc, 0, -1, exact ? "TOTAL DUE" : "total due", exact, &array,
                          &size);
        hits = size / sizeof(KovFoundLine);
        ClvFreeFindList(array, size);
    }
    ClvTerm(context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["hits"] = hits;
}

void FindListBaseline(benchmark::State& state, bool exact) {
    // The lines as the engine shows them: UTF-8, without the control byte.
    const std::string bytes = Records(kListBytes);
    std::vector<std::string> lines;
    UErrorCode err = U_ZERO_ERROR;
    for (size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
        char line[4 * kRecord];
        const int32_t n = ucnv_convert("UTF-8", "cp037", line, sizeof line, bytes.data() + at + 1,
                                       kRecord - 1, &err);
        lines.emplace_back(line, n);
    }
    const std::string text = exact ? "TOTAL DUE" : "total due";
    uint32_t hits = 0;
    std::string folded;
    for (auto _ : state) {
        hits = 0;
        for (const std::string& line : lines) {
            const std::string* hay = &line;
            if (!exact) {
                folded.resize(line.size());
                for (size_t i = 0; i < line.size(); ++i) {
                    const char c = line[i];
                    folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                }
                hay = &folded;
            }
            if (memmem(hay->data(), hay->size(), text.data(), text.size()) != nullptr) ++hits;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["hits"] = hits;
}

// ---- The server's search ----------------------------------------------------------

void Search(benchmark::State& state, bool exact) {
    Application a;
    char text[] = "NOT IN THE DOCUMENT";
    KovTextSearch search{0, text, nullptr};
    const size_t size = FileSize();  // written before the timing starts
    for (auto _ : state) {
        int32_t found = -1;
        const KovCS rc = KovSRCH_Search(Icu(), nullptr, &a.appl, &search, DataFile().c_str(),
                                        nullptr, 0, 0, exact, 0, &found, nullptr, nullptr);
        if (rc != kKovCSOk || found != 0) state.SkipWithError("search failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void IcuBaseline(benchmark::State& state, bool upper) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* from = ucnv_open("cp037", &err);
    std::vector<char> block(kBlock);
    std::vector<UChar> units(kBlock + 1), upper_units(2 * kBlock + 1);
    const std::u16string pattern = u"NOT IN THE DOCUMENT";
    for (auto _ : state) {
        const int fd = open(DataFile().c_str(), O_RDONLY);
        ssize_t got;
        while ((got = read(fd, block.data(), block.size())) > 0) {
            err = U_ZERO_ERROR;
            int32_t n = ucnv_toUChars(from, units.data(), static_cast<int32_t>(units.size()),
                                      block.data(), static_cast<int32_t>(got), &err);
            const UChar* text = units.data();
            if (upper) {
                n = u_strToUpper(upper_units.data(), static_cast<int32_t>(upper_units.size()),
                                 units.data(), n, "", &err);
                text = upper_units.data();
            }
            benchmark::DoNotOptimize(
                u_strFindFirst(text, n, pattern.data(), static_cast<int32_t>(pattern.size())));
        }
        close(fd);
    }
    ucnv_close(from);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
}

void MemmemFloor(benchmark::State& state) {
    const std::string pattern = Ebcdic("NOT IN THE DOCUMENT");
    std::vector<char> block(kBlock);
    for (auto _ : state) {
        const int fd = open(DataFile().c_str(), O_RDONLY);
        ssize_t got;
        while ((got = read(fd, block.data(), block.size())) > 0) {
            benchmark::DoNotOptimize(
                memmem(block.data(), static_cast<size_t>(got), pattern.data(), pattern.size()));
        }
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
}

// ---- Extraction -------------------------------------------------------------------

std::string OutFile() {
    return ZEL_BUILD_TREE "/testtmp/srch_bench_pages.out";
}

void Extract(benchmark::State& state) {
    Application a;
    for (auto _ : state) {
        state.PauseTiming();
        unlink(OutFile().c_str());
        state.ResumeTiming();
        if (KovSRCH_Extract(Icu(), nullptr, &a.appl, "1-2000000000", DataFile().c_str(),
                            OutFile().c_str()) != kKovCSOk) {
            state.SkipWithError("extraction failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
}

// Opening the document as the extraction does, without copying.
void ExtractScan(benchmark::State& state) {
    ClvDocDesc desc;
    std::vector<ClvViewField> fields;
    KovCSXITP_CsvDocInit(kParms, &desc, &fields);
    for (auto _ : state) {
        KovSrchFile source{open(DataFile().c_str(), O_RDONLY)};
        desc.source = &source;
        ClvContext* context =
            KovSRCHP_StartEngine(Icu(), KovCSPSearch_FileRequestCallback, ZelOS_GetCodePage());
        ClvDocView* view = ClvInitDoc(context, &desc, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(view->page_count);
        ClvTerm(context);
        close(source.fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
}

// copy_file_range of every page's bytes, page by page.
void CopyBaseline(benchmark::State& state) {
    std::vector<int64_t> offsets;
    {
        ClvDocDesc desc;
        std::vector<ClvViewField> fields;
        KovCSXITP_CsvDocInit(kParms, &desc, &fields);
        KovSrchFile source{open(DataFile().c_str(), O_RDONLY)};
        desc.source = &source;
        ClvContext* context =
            KovSRCHP_StartEngine(Icu(), KovCSPSearch_FileRequestCallback, ZelOS_GetCodePage());
        offsets = ClvInitDoc(context, &desc, 0, nullptr, nullptr)->page_offsets;
        ClvTerm(context);
        close(source.fd);
    }
    for (auto _ : state) {
        state.PauseTiming();
        unlink(OutFile().c_str());
        state.ResumeTiming();
        const int in = open(DataFile().c_str(), O_RDONLY);
        const int out = open(OutFile().c_str(), O_WRONLY | O_CREAT, 0600);
        for (size_t page = 0; page + 1 < offsets.size(); ++page) {
            off_t from = offsets[page];
            size_t left = static_cast<size_t>(offsets[page + 1] - offsets[page]);
            while (left > 0) {
                const ssize_t got = copy_file_range(in, &from, out, nullptr, left, 0);
                if (got <= 0) break;
                left -= static_cast<size_t>(got);
            }
        }
        close(out);
        close(in);
    }
    unlink(OutFile().c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
}

}  // namespace

BENCHMARK_CAPTURE(FindList, exact, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FindListBaseline, exact, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FindList, folded, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FindListBaseline, folded, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, exact, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Search, folded, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IcuBaseline, find, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IcuBaseline, upper_find, true)->Unit(benchmark::kMillisecond);
BENCHMARK(MemmemFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(Extract)->Unit(benchmark::kMillisecond);
BENCHMARK(ExtractScan)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyBaseline)->Unit(benchmark::kMillisecond);
