// fuzz-links: wire platform
// Fuzz target for the fragment reader: the input is what a peer sends,
// delivered by an in-memory transport (in pieces whose sizes the first byte
// picks) to a stream that skips to request id 1 and then reads messages in
// pieces until the reader fails or the input runs out. Any input must end
// that way: no hang, no unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wire/zelxport.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t piece;  // most bytes one receive hands over (0: all asked for)
};

int32_t FuzzRecv(void* handle, void* buffer, int32_t length) {
    auto* in = static_cast<Input*>(handle);
    size_t take = static_cast<size_t>(length);
    if (in->piece != 0 && take > in->piece) take = in->piece;
    if (take > in->size - in->pos) take = in->size - in->pos;
    std::memcpy(buffer, in->data + in->pos, take);
    in->pos += take;
    return static_cast<int32_t>(take);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // A short piece makes every fragment fail as a short read: pieces are
    // either unlimited or large enough for a header.
    Input in{data + 2, size - 2, 0, data[0] < 128 ? 0u : 8u + data[0]};
    const uint32_t ask = 1u + data[1] * 37u;

    ZelXdrStream* stream = KovXPORTP_XDRAllocate();
    if (stream == nullptr) return 0;
    KovXPORTP_XDRCreate(stream, nullptr, 0, 0);
    stream->record->handle = &in;
    stream->record->funcs.Recv = FuzzRecv;
    stream->record->write_id = 1;

    std::vector<unsigned char> buffer(ask);
    if (KovXPORTP_XDRSkipRecord(stream) == 1) {
        // Inflated output is bounded by what deflate can expand the input
        // to; the cap keeps each run short all the same.
        size_t total = 0;
        while (total < (64u << 20) && KovXPORTP_XDRGetBytes(stream, buffer.data(), ask) == 1) {
            total += ask;
        }
    }
    KovXPORTP_XDRFree(stream);
    return 0;
}
