// fuzz-links: request storage db server wire platform
// The segment loader's inputs: its command line as the server builds it,
// and the generic index file that names the pieces of an exported segment
// file. The loader's own unit is compiled into this target (its entry
// renamed), so that its readers are tested as they are. Whatever the index
// holds, it is read to its end or refused; a piece it accepts has a
// non-negative offset and a length within a piece's size, and every
// accepted command line names every part the loader needs.
//
// Input: a mode byte (bit 0 clear: the index file; set: the command line,
// its words cut at NUL bytes), then the text.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"

#define main zelload_main
#include "modules/zelload/zelload.cpp"
#undef main

namespace {

constexpr std::size_t kMaxInput = 1 << 16;

void Check(bool condition) {
    if (!condition) std::abort();
}

void Index(const uint8_t* data, std::size_t size) {
    const std::string path = ZelFuzzScratchDir() + "/segment.ind";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::vector<Piece> pieces;
    if (!ReadIndex(path, &pieces)) return;
    for (const Piece& p : pieces) {
        Check(p.offset >= 0 && p.length >= 0 && p.length <= kKovSysMigrPieceSize);
    }
}

void CommandLine(const uint8_t* data, std::size_t size) {
    std::vector<std::string> words = {"zelload"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Options o;
    if (!Parse(static_cast<int>(words.size()), argv.data(), &o)) return;
    Check(!o.instance.empty() && !o.appl.empty() && !o.group.empty() && !o.user.empty() &&
          !o.nonce.empty() && !o.file.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    if ((data[0] & 1) == 0) {
        Index(data + 1, size - 1);
    } else {
        CommandLine(data + 1, size - 1);
    }
    return 0;
}
