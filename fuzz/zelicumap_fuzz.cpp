// fuzz-links: platform
// The code-page map file "zelcpcs.cfg" of the locale directory, as an
// installation (or a damaged disk) leaves it: start-up reads it line by
// line into the table of code pages and converter names, and a converter
// is then opened by the pages it names. Any content must give a clean
// start-up result and, on success, a table of terminated names whose pages
// open or refuse cleanly.
//
// Input: the map file. It is written to a scratch directory, which start-up
// is given as its locale directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_kit.h"
#include "platform/zelicu.h"

namespace {

constexpr std::size_t kMaxInput = 16384;

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string& dir = ZelFuzzScratchDir();
    std::FILE* f = std::fopen((dir + "/" + KOVICU_MAP_FILE).c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    KovIcuStartup* startup = nullptr;
    if (KovICU_Startup(&startup, dir.c_str()) != KOVICU_RC_OK) {
        Check(startup == nullptr);
        return 0;
    }
    Check(startup->count >= 0 && (startup->count == 0 || startup->entries != nullptr));
    for (int32_t i = 0; i < startup->count; ++i)
        Check(std::memchr(startup->entries[i].name, '\0', sizeof startup->entries[i].name) !=
              nullptr);

    // The first two pages the file names, converted between each other
    // and to UTF-8.
    if (startup->count > 0) {
        const int32_t first = startup->entries[0].codepage;
        const int32_t second = startup->entries[startup->count > 1 ? 1 : 0].codepage;
        for (int32_t to : {second, int32_t{1208}}) {
            KovIcuConverter* conv = nullptr;
            if (KovICU_Init(startup, first, to, &conv) != KOVICU_RC_OK) continue;
            char out[64];
            size_t out_len = sizeof out;
            KovICU_Convert(conv, "Fuzz 123", 8, out, &out_len);
            Check(out_len <= sizeof out);
            KovICU_Term(conv);
        }
    }
    // The start-up record without ending the library: ending and starting
    // it again for every input would cost more than the file's reading.
    std::free(startup->entries);
    std::free(startup);
    return 0;
}
