// Pieces the fuzz targets of whole exchanges share: an input cut into the
// messages a peer sends, each put into fragments by the transport's own
// writer, and an in-memory byte channel.
//
// An input of such a target holds messages one after another, separated by
// kZelFuzzMessageMark. A message's first byte is the step from the request
// id of the message before it to its own (1: the next id, as every new
// exchange takes; 0: the same id); the rest is its XDR bytes, which the
// writer cuts into fragments (deflated when asked) exactly as a sender
// does. The fuzzer so works on the bytes of the records and never has to
// keep fragment lengths in step with them.
#ifndef FUZZ_FUZZ_WIRE_H_
#define FUZZ_FUZZ_WIRE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "wire/zelxport.h"

inline constexpr std::string_view kZelFuzzMessageMark = "#MSG#";

struct ZelFuzzMessage {
    std::uint32_t id_step = 1;
    std::vector<unsigned char> bytes;
};

// The messages of `data` (see above). An empty message is kept: it still
// takes its place in the id sequence.
inline std::vector<ZelFuzzMessage> ZelFuzzMessages(const std::uint8_t* data, std::size_t size) {
    std::vector<ZelFuzzMessage> messages;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = all.find(kZelFuzzMessageMark, at);
        const std::string_view part =
            all.substr(at, end == std::string_view::npos ? end : end - at);
        ZelFuzzMessage m;
        if (!part.empty()) {
            m.id_step = static_cast<unsigned char>(part[0]);
            m.bytes.assign(part.begin() + 1, part.end());
        }
        messages.push_back(std::move(m));
        if (end == std::string_view::npos) break;
        at = end + kZelFuzzMessageMark.size();
    }
    return messages;
}

// The reverse, for the programs that write seeds.
inline std::vector<unsigned char> ZelFuzzJoin(const std::vector<ZelFuzzMessage>& messages) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) out.insert(out.end(), kZelFuzzMessageMark.begin(), kZelFuzzMessageMark.end());
        out.push_back(static_cast<unsigned char>(messages[i].id_step));
        out.insert(out.end(), messages[i].bytes.begin(), messages[i].bytes.end());
    }
    return out;
}

// An in-memory byte channel: sends append to `out`, receives take from
// `in` (a short count when it runs out, as a closed socket gives).
struct ZelFuzzChannel {
    const unsigned char* in = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::vector<unsigned char> out;
};

inline std::int32_t ZelFuzzChannelRecv(void* handle, void* buffer, std::int32_t length) {
    auto* c = static_cast<ZelFuzzChannel*>(handle);
    const std::size_t take = std::min(static_cast<std::size_t>(length), c->size - c->pos);
    if (take > 0) std::memcpy(buffer, c->in + c->pos, take);
    c->pos += take;
    return static_cast<std::int32_t>(take);
}

inline std::int32_t ZelFuzzChannelSend(void* handle, const void* bytes, std::int32_t length) {
    auto* c = static_cast<ZelFuzzChannel*>(handle);
    const auto* b = static_cast<const unsigned char*>(bytes);
    c->out.insert(c->out.end(), b, b + length);
    return length;
}

// A stream of the transport's own (the fragment writer and reader) over
// `channel`, converting between `local_cp` and `peer_cp` through `icu`
// when given; KovXPORTP_XDRFree frees it. nullptr when none could be had.
inline ZelXdrStream* ZelFuzzChannelStream(ZelFuzzChannel* channel, KovIcuStartup* icu = nullptr,
                                          std::int32_t local_cp = 0, std::int32_t peer_cp = 0) {
    ZelXdrStream* s = KovXPORTP_XDRAllocate();
    if (s == nullptr) return nullptr;
    KovXPORTP_XDRCreate(s, icu, local_cp, peer_cp);
    s->record->handle = channel;
    s->record->funcs.Recv = ZelFuzzChannelRecv;
    s->record->funcs.Send = ZelFuzzChannelSend;
    return s;
}

// The fragments of `messages` as a sender writes them, each message under
// the request id its step leads to from 0 (the first message's step
// counts too). With `deflate` every message longer than the writer's
// threshold is deflated.
inline std::vector<unsigned char> ZelFuzzFrame(const std::vector<ZelFuzzMessage>& messages,
                                               bool deflate) {
    ZelFuzzChannel channel;
    ZelXdrStream* s = ZelFuzzChannelStream(&channel);
    if (s == nullptr) return {};
    KovXPORTP_XDRCompression(s, deflate ? 1 : 0);
    s->op = ZEL_XDR_ENCODE;
    std::uint32_t id = 0;
    for (const ZelFuzzMessage& m : messages) {
        id += m.id_step;
        KovXPORTP_XDRNewRecord(s, id);
        if (!m.bytes.empty()) {
            KovXPORTP_XDRPutBytes(s, m.bytes.data(), static_cast<std::uint32_t>(m.bytes.size()));
        }
        KovXPORTP_XDREndRecord(s);
    }
    KovXPORTP_XDRFree(s);
    return std::move(channel.out);
}

#endif  // FUZZ_FUZZ_WIRE_H_
