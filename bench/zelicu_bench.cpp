// bench-links: platform
// KovICU_Convert against the same conversion done with ICU alone (to UTF-16
// and on to the target with two open converters), for short strings and for
// 1 MiB. Pages 37 to 1208 (EBCDIC to UTF-8) and 1208 to 13488 (UTF-8 to UCS-2).
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/zelicu.h"

namespace {

KovIcuStartup* Startup() {
    static KovIcuStartup* startup = [] {
        KovIcuStartup* s = nullptr;
        if (KovICU_Startup(&s, nullptr) != 0) std::abort();
        return s;
    }();
    return startup;
}

std::string Text(int32_t page, size_t n) {
    std::string ascii;
    for (size_t i = 0; i < n; ++i) ascii += static_cast<char>('a' + i % 26);
    if (page == 1208) return ascii;
    std::string out(n, '\0');  // EBCDIC 37: lower-case letters only
    UErrorCode err = U_ZERO_ERROR;
    ucnv_convert("cp037", "UTF-8", out.data(), static_cast<int32_t>(n), ascii.data(),
                 static_cast<int32_t>(n), &err);
    return out;
}

void Ours(benchmark::State& state, int32_t from, int32_t to) {
    const std::string in = Text(from, static_cast<size_t>(state.range(0)));
    KovIcuConverter* conv = nullptr;
    if (KovICU_Init(Startup(), from, to, &conv) != 0) std::abort();
    std::vector<char> out(in.size() * 4 + 16);
    for (auto _ : state) {
        size_t len = out.size();
        KovICU_Convert(conv, in.data(), in.size(), out.data(), &len);
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(in.size()));
    KovICU_Term(conv);
}

void Direct(benchmark::State& state, const char* from, const char* to) {
    const std::string in =
        Text(std::string(from) == "UTF-8" ? 1208 : 37, static_cast<size_t>(state.range(0)));
    UErrorCode err = U_ZERO_ERROR;
    UConverter* a = ucnv_open(from, &err);
    UConverter* b = ucnv_open(to, &err);
    std::vector<UChar> pivot(in.size() + 16);
    std::vector<char> out(in.size() * 4 + 16);
    for (auto _ : state) {
        err = U_ZERO_ERROR;
        int32_t units = ucnv_toUChars(a, pivot.data(), static_cast<int32_t>(pivot.size()),
                                      in.data(), static_cast<int32_t>(in.size()), &err);
        int32_t len = ucnv_fromUChars(b, out.data(), static_cast<int32_t>(out.size()), pivot.data(),
                                      units, &err);
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(in.size()));
    ucnv_close(a);
    ucnv_close(b);
}

}  // namespace

BENCHMARK_CAPTURE(Ours, ebcdic_to_utf8, 37, 1208)->Arg(16)->Arg(1 << 20);
BENCHMARK_CAPTURE(Direct, ebcdic_to_utf8, "cp037", "UTF-8")->Arg(16)->Arg(1 << 20);
BENCHMARK_CAPTURE(Ours, utf8_to_ucs2, 1208, 13488)->Arg(16)->Arg(1 << 20);
BENCHMARK_CAPTURE(Direct, utf8_to_ucs2, "UTF-8", "UTF-16BE")->Arg(16)->Arg(1 << 20);
