// fuzz-links: platform
// Converts outside bytes between code pages: the first bytes choose the pair
// of pages, the shift-handling letter and the output size, the rest is the
// text. Every result must stay inside the buffer and report a known code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/zelicu.h"

namespace {

constexpr int32_t kPages[] = {819,  850,  37,  500, 1047, 1140, 930,  939, 1200, 13488,
                              1208, 1233, 420, 424, 862,  1255, 1256, 943, 1386, 5026};
constexpr char kParms[] = {'N', '1', '3', 'A'};

KovIcuStartup* Startup() {
    static KovIcuStartup* startup = [] {
        KovIcuStartup* s = nullptr;
        KovICU_Startup(&s, nullptr);  // the tree's locale directory, or VTLOCPATH
        return s;
    }();
    return startup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KovIcuStartup* startup = Startup();
    if (!startup || size < 4) return 0;
    const size_t pages = sizeof kPages / sizeof kPages[0];
    int32_t from = kPages[data[0] % pages];
    int32_t to = kPages[data[1] % pages];
    char parm = kParms[data[2] % 4];
    size_t cap = data[3] * 4u;
    const char* text = reinterpret_cast<const char*>(data + 4);
    size_t len = size - 4;

    KovIcuConverter* conv = nullptr;
    if (KovICU_InitWithParms(startup, from, to, parm, &conv) != 0) return 0;
    std::vector<char> out(cap + 16, '\x5A');
    size_t out_len = cap;
    int rc = KovICU_Convert(conv, text, len, out.data(), &out_len);
    if (rc < 0 || rc > 5 || out_len > cap) abort();
    for (size_t i = cap; i < out.size(); ++i)
        if (out[i] != '\x5A') abort();
    char* all = nullptr;
    size_t all_len = 0;
    if (KovICU_ConvertAndAlloc(conv, text, len, &all, &all_len) == 0) {
        if (rc == 0 && (all_len != out_len || std::memcmp(all, out.data(), all_len) != 0)) abort();
        std::free(all);
    }
    KovICU_Term(conv);
    return 0;
}
