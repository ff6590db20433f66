// fuzz-links: platform
// Profile texts from any source: lookups and changes must neither crash nor
// read or write out of bounds, and a key set by a change must be found by a
// lookup afterwards. The input is a section name line, a key line and the
// profile text.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelprof.h"

namespace {

// Names made of letters and digits behave the same for lookups and changes.
std::string Plain(std::string s) {
    for (char& c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = 'x';
    }
    return s.empty() ? "k" : s;
}

KovProfileBuffer Heap(const std::string& text) {
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (p != nullptr) std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    input = input.substr(0, input.find('\0'));
    std::size_t a = input.find('\n');
    std::size_t b = (a == std::string::npos) ? a : input.find('\n', a + 1);
    if (b == std::string::npos) return 0;
    std::string raw_section = input.substr(0, a);
    std::string raw_key = input.substr(a + 1, b - a - 1);
    std::string text = input.substr(b + 1);

    char dest[512];
    KovPROF_BufferGetPrivateProfileString(raw_section.c_str(), raw_key.c_str(), "d", dest,
                                          sizeof dest, text.c_str());
    KovPROF_BufferGetPrivateProfileString(raw_section.c_str(), nullptr, "d", dest, sizeof dest,
                                          text.c_str());

    // Every kind of change on the raw names.
    const char* values[] = {"v", nullptr};
    for (const char* key : {raw_key.c_str(), static_cast<const char*>(nullptr)}) {
        for (const char* value : values) {
            KovProfileBuffer buf = Heap(text);
            KovPROF_BufferWritePrivateProfileString(raw_section.c_str(), key, value, &buf);
            std::free(buf);
        }
    }

    // A key set through a change is found again.
    std::string section = Plain(raw_section), key = Plain(raw_key);
    KovProfileBuffer buf = Heap(text);
    if (KovPROF_BufferWritePrivateProfileString(section.c_str(), key.c_str(), "fuzzvalue", &buf) ==
        0) {
        KovPROF_BufferGetPrivateProfileString(section.c_str(), key.c_str(), "", dest, sizeof dest,
                                              buf);
        if (std::strcmp(dest, "fuzzvalue") != 0) std::abort();
    }
    std::free(buf);
    return 0;
}
