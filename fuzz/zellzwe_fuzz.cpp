// fuzz-links: platform
// Fuzz target for the LZW expander. The first byte picks the allowed width,
// the next two the sizes of the input pieces and output buffers, so that
// groups cut across buffers and stacks drained into small outputs are
// reached too; the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/zellzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int bits = kCmMinBits + data[0] % 8;
    const size_t inChunk = 1 + data[1] * 97 % 4096;
    const uint16_t outSize = static_cast<uint16_t>(1 + data[2] * 131 % 8192);
    const uint8_t* stream = data + 3;
    const size_t length = size - 3;

    CmExpState* st = nullptr;
    if (cmInitExpand(&st, bits) != CM_RC_OK) return 0;
    std::vector<uint8_t> out(outSize);
    size_t pos = 0;
    size_t total = 0;
    // One code can stand for up to 64 KiB, so a short input may expand a
    // lot; stop after a bounded amount.
    while (total < (size_t{8} << 20)) {
        const bool end = pos >= length;
        const uint16_t len = end ? 0 : static_cast<uint16_t>(std::min(inChunk, length - pos));
        uint16_t made = 0;
        int status = 0;
        const int rc = cmExpandData(st, end ? nullptr : stream + pos, len, out.data(), outSize,
                                    &made, &status);
        total += made;
        if (made > outSize) __builtin_trap();
        if (status == CM_STATUS_ENDED || (rc != CM_RC_OK && rc != CM_RC_ENDED)) break;
        if (status == CM_STATUS_NEED_INPUT) {
            if (end) __builtin_trap();  // asked for input after the end
            pos += len;
        }
    }
    cmEndExpand(st);
    return 0;
}
