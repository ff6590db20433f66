// fuzz-links: platform
// Fuzz target for the expanding side of the compression front end: zlib
// ("O", "F") and LZW streams through a pipeline to an uncompressed or a
// recompressed type, with a window. The first bytes pick the types, the
// window, the piece size and the output size; the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/zelcomp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    static const char kFrom[] = {'O', 'F', 'L', '3', '4', '5', 'Z', 'O'};
    static const char kTo[] = {'N', 'N', 'N', 'D', 'F', 'L', 'N', 'O'};
    const char from = kFrom[data[0] & 7];
    const char to = kTo[(data[0] >> 3) & 7];
    const uint32_t offset = (data[1] & 0x80) ? (data[1] & 0x7f) * 613u : 0;
    const uint32_t length = data[2] * 977u;
    const size_t inChunk = 1 + data[3] * 257 % 70000;
    const uint32_t outSize = 17 + data[4] * 263u % 40000;
    const unsigned char* stream = data + 5;
    const size_t streamLength = size - 5;

    KovCompContext* ctx = nullptr;
    if (KovCOMP_CompressInit(from, to, offset, length, nullptr, &ctx) != 0) return 0;
    std::vector<unsigned char> out(outSize);
    size_t pos = 0;
    size_t total = 0;
    int calls = 0;
    while (total < (size_t{8} << 20) && ++calls < 1000000) {
        const uint32_t len = static_cast<uint32_t>(std::min(inChunk, streamLength - pos));
        uint32_t made = 0;
        const int rc = KovCOMP_CompressData(ctx, len ? stream + pos : nullptr, len, out.data(),
                                            outSize, &made);
        if (made > outSize) __builtin_trap();
        total += made;
        if (rc == KOVCOMP_OUTPUT_READY) continue;
        if (rc != KOVCOMP_MORE_INPUT) break;
        if (len == 0) __builtin_trap();  // asked for input after the end
        pos += len;
    }
    KovCOMP_CompressTerm(ctx);
    return 0;
}
