// A storage exit for the bulk-retrieval tests: it holds one stored object,
// "9FAA1", whose bytes are "from the exit", and knows no other. Every call
// is counted in the file named by ZELCSSM_SMEXIT_COUNT, when that is set,
// one line each.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/zelcsx.h"

extern "C" int SMEXTCAC(const KovExitApplGroupInfo*, const KovExitDocInfo* doc, char** data,
                        std::uint32_t* length) {
    if (const char* count = std::getenv("ZELCSSM_SMEXIT_COUNT"); count != nullptr) {
        if (std::FILE* f = std::fopen(count, "a")) {
            std::fprintf(f, "%.12s\n", doc->object_name);
            std::fclose(f);
        }
    }
    *length = 0;
    if (std::strncmp(doc->object_name, "9FAA1", sizeof doc->object_name) != 0) return 0;
    static const char kObject[] = "from the exit";
    *data = static_cast<char*>(std::malloc(sizeof kObject - 1));
    if (*data == nullptr) return 1;
    std::memcpy(*data, kObject, sizeof kObject - 1);
    *length = sizeof kObject - 1;
    return 0;
}
