// bench-links: platform
// KovICU_Convert against the same conversion done with ICU alone: the source
// converted to UTF-16 with one open converter and on to the target with a
// second (UTF-16 itself for the UCS-2 targets, big-endian as 13488 is), into
// buffers made once. Both run in each iteration, in batches of about 64 KiB
// of text, the one that goes first alternating (bench/alternate.h), so that
// they see the same machine; the counter "vs_icu" is our median time over
// ICU's (1.0 = as fast as ICU alone).
//
// Pages: 37 to 1208 (EBCDIC to UTF-8), 37 to 13488 (EBCDIC to UTF-16),
// 1208 to 13488 (UTF-8 to UCS-2) and the stateful double-byte page 939 to
// 1208 and to 13488, each for a short text and for 1 MiB.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/alternate.h"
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

std::string FromUtf8(const char* page, const std::string& utf8) {
    std::string out(utf8.size() * 4 + 16, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_convert(page, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                             utf8.data(), static_cast<int32_t>(utf8.size()), &err);
    if (U_FAILURE(err)) std::abort();
    out.resize(static_cast<size_t>(n));
    return out;
}

// `n` bytes of text in the page: lower-case letters for the single-byte
// pages; for 939 words of letters with runs of Japanese characters between
// shift-out and shift-in, the mix of a statement in Japanese.
std::string Text(int32_t page, size_t n) {
    std::string text;
    if (page == 939) {
        // "AB" SO four kanji SI "CD": 14 bytes.
        const std::string piece = FromUtf8("cp939",
                                           "AB\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x96\x87"
                                           "CD");
        while (text.size() + piece.size() <= n) text += piece;
        while (text.size() < n) text += '\x40';  // blanks
        return text;
    }
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    return page == 1208 ? text : FromUtf8("cp037", text);
}

const char* IcuName(int32_t page) {
    switch (page) {
        case 37:
            return "cp037";
        case 939:
            return "cp939";
        case 1208:
            return "UTF-8";
        default:
            return "UTF-16BE";
    }
}

// ICU alone: source to UTF-16, UTF-16 to the target.
struct IcuAlone {
    UConverter* from;
    UConverter* to;
    std::vector<UChar> pivot;
    IcuAlone(int32_t from_cp, int32_t to_cp, size_t n) : pivot(n + 16) {
        UErrorCode err = U_ZERO_ERROR;
        from = ucnv_open(IcuName(from_cp), &err);
        to = ucnv_open(IcuName(to_cp), &err);
        if (U_FAILURE(err)) std::abort();
    }
    ~IcuAlone() {
        ucnv_close(from);
        ucnv_close(to);
    }
    int32_t Run(const std::string& in, std::vector<char>& out) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t units = ucnv_toUChars(from, pivot.data(), static_cast<int32_t>(pivot.size()),
                                      in.data(), static_cast<int32_t>(in.size()), &err);
        return ucnv_fromUChars(to, out.data(), static_cast<int32_t>(out.size()), pivot.data(),
                               units, &err);
    }
};

void Convert(benchmark::State& state, int32_t from, int32_t to) {
    const std::string in = Text(from, static_cast<size_t>(state.range(0)));
    KovIcuConverter* conv = nullptr;
    if (KovICU_Init(Startup(), from, to, &conv) != 0) std::abort();
    IcuAlone icu(from, to, in.size());
    std::vector<char> out(in.size() * 4 + 16), expect(out.size());
    // Same result both ways, or the comparison means nothing.
    size_t len = out.size();
    if (KovICU_Convert(conv, in.data(), in.size(), out.data(), &len) != 0 ||
        static_cast<int32_t>(len) != icu.Run(in, expect) ||
        !std::equal(out.begin(), out.begin() + static_cast<long>(len), expect.begin()))
        std::abort();
    // Batches of about 64 KiB of text each.
    const int64_t batch = std::max<int64_t>(1, (64 << 10) / static_cast<int64_t>(in.size()));
    const alternate::Timings t = alternate::Run(
        state, batch,
        [&] {
            len = out.size();
            KovICU_Convert(conv, in.data(), in.size(), out.data(), &len);
            benchmark::DoNotOptimize(len);
        },
        [&] { benchmark::DoNotOptimize(icu.Run(in, expect)); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * batch *
                            static_cast<int64_t>(in.size()));
    state.counters["ours_ns"] = t.own_ns;
    state.counters["icu_ns"] = t.base_ns;
    state.counters["vs_icu"] = t.Ratio();
    KovICU_Term(conv);
}

}  // namespace

BENCHMARK_CAPTURE(Convert, ebcdic_to_utf8, 37, 1208)->Arg(16)->Arg(1 << 20)->UseManualTime();
BENCHMARK_CAPTURE(Convert, ebcdic_to_utf16, 37, 13488)->Arg(16)->Arg(1 << 20)->UseManualTime();
BENCHMARK_CAPTURE(Convert, utf8_to_ucs2, 1208, 13488)->Arg(16)->Arg(1 << 20)->UseManualTime();
BENCHMARK_CAPTURE(Convert, dbcs939_to_utf8, 939, 1208)->Arg(14)->Arg(1 << 20)->UseManualTime();
BENCHMARK_CAPTURE(Convert, dbcs939_to_ucs2, 939, 13488)->Arg(14)->Arg(1 << 20)->UseManualTime();
