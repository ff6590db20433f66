// bench-links: storage
// The bulk log's report against its raw baseline, timed in turn within each
// iteration:
//   Report100k  a report of 100,000 document lines (a group of three logged
//               fields, a text, an integer and a decimal, then the handle;
//               a new page every 60 lines) written through
//               KovCSSMP_BulkLogPrint from initialise to end, in code page
//               819 converted to UTF-8
//               vs fprintf of the same lines and headers into a file of
//               the same directory, plus one KovICU_Convert of each line's
//               text (made before the timing) (target 1.3)
// It reports own_ms, base_ms and ratio = own / base, and bytes (the
// report's size, the same both ways).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelicu.h"
#include "platform/zelpriv.h"
#include "platform/zelvt.h"
#include "storage/zelcssm_bulklog.h"
#include "wire/zelserver.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 100000;

constexpr const char kHeader[] =
    "BULK DOCUMENT RETRIEVAL\n\n"
    "Application Group                                            Agid         Flds->Handle\n"
    "--------------------------------------------------------------------------------------\n";

KovIcuStartup* Icu() {
    static KovIcuStartup* icu = [] {
        KovIcuStartup* s = nullptr;
        if (KovICU_Startup(&s, ZEL_BUILD_TREE "/locale") != 0) std::abort();
        return s;
    }();
    return icu;
}

// The group, its fields and one document; the document's values change
// from line to line.
struct Report {
    KovServer server{};
    KovApplGroup group{};
    KovFieldFixedInfo fields[3]{};
    KovField values[3]{};
    KovDocHandle handle{};
    KovDoc doc{};
    char name[32] = "Acme Corp\xE9";
    Report() {
        server.os.code_page = 819;
        server.cvt_cache = Icu();
        std::strcpy(group.name, "Monthly Statements");
        group.agid = 5001;
        const char types[] = {'S', 'I', 'D'};
        for (int i = 0; i < 3; ++i) {
            fields[i].type = types[i];
            fields[i].mask = 0x21;
        }
        group.field_count = 3;
        group.fields = fields;
        values[0].str = name;
        std::memcpy(handle.doc_name, "1FAAA", 5);
        handle.comp_type = 'O';
        handle.pri_nid = 2;
        handle.sec_nid = -1;
        doc.values = values;
        doc.handle = &handle;
    }
    void Line(int i) {
        values[1].i32 = i;
        values[2].dbl = i * 1.25;
        handle.doc_off = static_cast<std::uint32_t>(i) * 4096;
        handle.doc_len = 4096;
        handle.comp_off = static_cast<std::uint32_t>(i) * 1500;
        handle.comp_len = 1500;
    }
};

// Ours: the whole report through the bulk log. Returns its size.
long Ours(Report& r) {
    KovBulkLog log{};
    log.server = &r.server;
    KovCSSMP_BulkLogProcess(&log, kKovBulkLogInit);
    KovCSSMP_BulkLogProcess(&log, kKovBulkLogOpen);
    for (int i = 0; i < kLines; ++i) {
        r.Line(i);
        KovCSSMP_BulkLogPrint(&log, &r.group, &r.doc, 1);
    }
    KovCSSMP_BulkLogProcess(&log, kKovBulkLogRewind);
    std::fseek(log.file, 0, SEEK_END);
    const long size = std::ftell(log.file);
    if (log.status != 0) std::abort();
    KovCSSMP_BulkLogProcess(&log, kKovBulkLogClose);
    KovCSSMP_BulkLogProcess(&log, kKovBulkLogEnd);
    return size;
}

// The format and values of line `i`, as the report writes it: `text` in
// the connection's code page for the conversion, `utf8` for the fprintf.
#define LINE_FORMAT "%s%s%-*.*s %-12s '%s',%d,%.2f->%.*s,%u,%u,%u,%u,0x%02X,0x%02X,%d,%hd,%hd\n"
#define LINE_VALUES(field_text)                                                                    \
    lead != nullptr ? lead : "", lead != nullptr ? kHeader : "", 60, 60, page ? r.group.name : "", \
        agid, field_text, r.values[1].i32, r.values[2].dbl,                                        \
        static_cast<int>(strnlen(h.doc_name, sizeof h.doc_name)), h.doc_name, h.doc_off,           \
        h.doc_len, h.comp_off, h.comp_len, static_cast<unsigned char>(h.annot),                    \
        static_cast<unsigned char>(h.comp_type), h.resource, h.pri_nid, h.sec_nid

// The texts of every line in the connection's code page, made before the
// timing: the baseline converts each once.
std::vector<std::string> Lines(Report& r) {
    std::vector<std::string> lines;
    std::vector<char> text(kKovBulkLogFormatSize);
    for (int i = 0; i < kLines; ++i) {
        r.Line(i);
        const KovDocHandle& h = r.handle;
        const bool page = i % 60 == 0;
        const char* lead = page ? (i > 0 ? "\f" : "") : nullptr;
        char agid[16] = "";
        if (page) std::snprintf(agid, sizeof agid, "%d", r.group.agid);
        const int n = std::snprintf(text.data(), text.size(), LINE_FORMAT, LINE_VALUES(r.name));
        lines.emplace_back(text.data(), static_cast<std::size_t>(n));
    }
    return lines;
}

// The baseline: fprintf of each line and one conversion of its text.
long Base(Report& r, const std::vector<std::string>& lines, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w+");
    if (f == nullptr) std::abort();
    KovIcuConverter* conv = nullptr;
    if (KovICU_Init(Icu(), 819, 1208, &conv) != 0) std::abort();
    std::vector<char> out(4 * kKovBulkLogFormatSize);
    long written = 0;
    for (int i = 0; i < kLines; ++i) {
        r.Line(i);
        const KovDocHandle& h = r.handle;
        const bool page = i % 60 == 0;
        const char* lead = page ? (i > 0 ? "\f" : "") : nullptr;
        char agid[16] = "";
        if (page) std::snprintf(agid, sizeof agid, "%d", r.group.agid);
        std::size_t len = out.size();
        if (KovICU_Convert(conv, lines[i].data(), lines[i].size(), out.data(), &len) != 0) {
            std::abort();
        }
        benchmark::DoNotOptimize(out.data());
        written += std::fprintf(f, LINE_FORMAT, LINE_VALUES("Acme Corp\xC3\xA9"));
    }
    std::fflush(f);
    std::fclose(f);
    std::remove(path.c_str());
    KovICU_Term(conv);
    return written;
}

void Report100k(benchmark::State& state) {
    Report r;
    char name[ZELVT_PATH_SIZE];
    if (KovPRIV_CreateTmpFileName(name, sizeof name, "BULKBASE", nullptr) == nullptr) std::abort();
    const std::string path = name;
    // The same report both ways, or the comparison means nothing.
    const std::vector<std::string> lines = Lines(r);
    const long bytes = Ours(r);
    if (bytes != Base(r, lines, path)) std::abort();
    Clock::duration own{}, base{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(Ours(r));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(Base(r, lines, path));
        const auto t2 = Clock::now();
        own += t1 - t0;
        base += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["own_ms"] = std::chrono::duration<double, std::milli>(own).count() / n;
    state.counters["base_ms"] = std::chrono::duration<double, std::milli>(base).count() / n;
    state.counters["ratio"] =
        std::chrono::duration<double>(own).count() / std::chrono::duration<double>(base).count();
    state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(Report100k)->Unit(benchmark::kMillisecond)->Iterations(10);
