// A text as a zlib ("O") stream, as a loader stores a load's index object,
// or as a stream of any other compression type: for tests and benchmarks
// that need such a stream made through the compression pipeline. No test
// framework is needed to include it.
#ifndef TESTS_PLATFORM_DEFLATED_H_
#define TESTS_PLATFORM_DEFLATED_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zelcomp.h"

namespace zeltest {

// `text` compressed whole to type `letter`; empty when the pipeline fails
// (a zlib stream is never empty, even for an empty text).
inline std::string Compressed(const std::string& text, char letter) {
    KovCompContext* context = nullptr;
    if (KovCOMP_CompressInit('N', letter, 0, 0, nullptr, &context) != 0) return {};
    std::string out;
    std::vector<unsigned char> chunk(65536);
    const auto* input = reinterpret_cast<const unsigned char*>(text.data());
    auto length = static_cast<std::uint32_t>(text.size());
    bool ended = false;
    for (;;) {
        std::uint32_t ready = 0;
        const int state = KovCOMP_CompressData(context, input, length, chunk.data(),
                                               static_cast<std::uint32_t>(chunk.size()), &ready);
        if (state == KOVCOMP_OUTPUT_READY || state == KOVCOMP_ENDED)
            out.append(reinterpret_cast<const char*>(chunk.data()), ready);
        if (state == KOVCOMP_OUTPUT_READY) continue;
        if (state == KOVCOMP_MORE_INPUT && length != 0) {
            // All of the text is in: an empty piece asks for the end.
            input = nullptr;
            length = 0;
            continue;
        }
        ended = state == KOVCOMP_ENDED || state == KOVCOMP_MORE_INPUT;
        break;
    }
    KovCOMP_CompressTerm(context);
    return ended ? out : std::string{};
}

inline std::string Deflated(const std::string& text) {
    return Compressed(text, 'O');
}

}  // namespace zeltest

#endif  // TESTS_PLATFORM_DEFLATED_H_
