// fuzz-links: platform
// What the trace takes from outside: the level text of its settings (one
// hexadecimal digit per component), level updates from the system
// parameters, and the texts that reach its lines (user ids, statements,
// messages), which are cleaned on the way: the word after each "PASSWORD",
// "PASSWD" or "PWD" is hidden, and XML lines escape what they carry. Any
// text must be cleaned without overrun; an escaped text holds no markup
// character of its own, and the levels are exactly the digits given.
//
// Input: a selector byte (the layout), then a level text, a keyword and a
// message, separated by NUL bytes. No trace file is opened: the trace is
// started without one, which still reads the levels.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "platform/zeltrace.h"

namespace {

constexpr std::size_t kMaxInput = 8192;

void Check(bool condition) {
    if (!condition) std::abort();
}

std::size_t Count(const std::string& text, const char* chars) {
    std::size_t n = 0;
    for (char c : text)
        if (std::strchr(chars, c) != nullptr && c != '\0') ++n;
    return n;
}

// The mask a level digit stands for: 0-9 and A-F, anything else none.
unsigned char Mask(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const int format = 1 + data[0] % 3;
    const std::vector<std::string> parts = ZelFuzzSplit(data + 1, size - 1, 3);
    const std::string& levels = parts[0];
    const std::string& keyword = parts[1];
    const std::string& message = parts[2];

    // Started without a file: the trace stays off, but the levels are read.
    KovTRACE_Init(nullptr, levels.c_str(), format, "fuzz", 0, 0, 0);
    Check(KovTRACE_TraceArray != nullptr);
    for (int i = 0; i < kKovTraceComponents; ++i) {
        const unsigned char want =
            static_cast<std::size_t>(i) < levels.size() ? Mask(levels[i]) : 0;
        Check(KovTRACE_TraceArray[i] == want);
    }
    std::string update(kKovTraceComponents, '\0');
    update.replace(0, std::min(message.size(), update.size()), message, 0, update.size());
    KovTRACE_Update(update.c_str());

    char* escaped = KovTRACE_EscapeString(message.c_str());
    if (format == kKovTraceXml) {
        Check(escaped != nullptr);
        const std::string e = escaped;
        const std::string m = message.c_str();
        Check(Count(e, "\"'<>") == 0 && Count(e, "\\") == 2 * Count(m, "\\"));
    } else {
        Check(escaped == nullptr);
    }
    std::free(escaped);
    KovTRACE_Term();

    char* masked = KovTRACE_MaskPassword(message.c_str(), keyword.c_str());
    if (masked != nullptr) Check(std::strstr(masked, " \"xxxxxxxx\" ") != nullptr);
    std::free(masked);

    // A whole line in the chosen layout: in XML, the only markup is the
    // line's own, whatever the texts carry.
    KovTraceLine line;
    line.level = "INFO";
    line.function = keyword.c_str();
    line.identifier = levels.c_str();
    line.message = message.c_str();
    line.program = keyword.c_str();
    const std::string text = KovTRACEP_FormatLine(format, line);
    if (format == kKovTraceXml) {
        KovTraceLine plain = line;
        plain.function = plain.identifier = plain.message = plain.program = "";
        const std::string bare = KovTRACEP_FormatLine(format, plain);
        Check(Count(text, "<>\"'") == Count(bare, "<>\"'"));
    }
    return 0;
}
