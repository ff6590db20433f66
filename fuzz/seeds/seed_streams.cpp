// Seeds of the targets that read streams: LZW streams whose output passes
// the expander's history, so that it slides and spells old strings again,
// and fragment streams of several messages for the readers that read
// ahead.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_wire.h"
#include "fuzz/seeds/seeds.h"
#include "platform/zellzw.h"

namespace seeds {

namespace {

// The archive's LZW stream of `data` at maximum width `bits`.
std::vector<unsigned char> Lzw(const std::vector<unsigned char>& data, int bits) {
    CmCompState* state = nullptr;
    if (cmInitCompress(&state, bits) != CM_RC_OK) std::abort();
    std::vector<unsigned char> out;
    std::vector<uint8_t> buffer(4096);
    std::size_t pos = 0;
    for (;;) {
        const bool end = pos >= data.size();
        const uint16_t len =
            end ? 0 : static_cast<uint16_t>(std::min<std::size_t>(60000, data.size() - pos));
        uint16_t made = 0;
        int status = 0;
        const int rc = cmCompressData(state, end ? nullptr : data.data() + pos, len, buffer.data(),
                                      static_cast<uint16_t>(buffer.size()), &made, &status);
        out.insert(out.end(), buffer.begin(), buffer.begin() + made);
        if (rc != CM_RC_OK || status == CM_STATUS_ENDED) break;
        if (status == CM_STATUS_NEED_INPUT) {
            if (end) break;
            pos += len;
        }
    }
    cmEndCompress(state);
    return out;
}

// About a megabyte and a half: a varied text of `length` bytes (short
// enough that a dictionary of the width still has room after it), a long
// run that the dictionary codes in few and long strings, pushing the text
// out of the expander's history, and the text again, whose strings the
// expander must then spell from its tables.
std::vector<unsigned char> SlidingData(std::size_t length) {
    std::string text;
    std::uint32_t x = 12345;
    static const char* const kWords[] = {"archive", "document", "segment",  "report", "folder",
                                         "group",   "printer",  "resource", "index",  "value"};
    while (text.size() < length) {
        x = x * 1103515245u + 12345u;
        text += kWords[(x >> 16) % 10];
        text += (x >> 8) % 7 == 0 ? '\n' : ' ';
    }
    std::string all = text + std::string(1500000, 'a') + text;
    return std::vector<unsigned char>(all.begin(), all.end());
}

// At 9 bits the compressor clears its full dictionary long before the
// history slides, so that stream is written code by code: "xy" and "ya"
// first, then runs of "a" one longer each until the dictionary is full,
// the longest of them again and again (a megabyte), and then the two
// first strings, long gone from the history.
std::vector<unsigned char> SlidingCodes9() {
    std::vector<int> codes = {'x', 'y', 'a'};
    for (int code = 259; code < 512; ++code) codes.push_back(code);  // each the code being made
    for (int i = 0; i < 4200; ++i) codes.push_back(511);
    codes.push_back(257);
    codes.push_back(258);
    while (codes.size() % 8 != 0) codes.push_back('.');
    std::vector<unsigned char> out = {0xF1, 0xD9, static_cast<unsigned char>(kCmFlagWriter | 9)};
    // Groups of eight codes of 9 bits, least significant bit first.
    for (std::size_t g = 0; g < codes.size(); g += 8) {
        std::uint64_t bits = 0;
        int have = 0;
        for (std::size_t i = g; i < g + 8; ++i) {
            bits |= static_cast<std::uint64_t>(codes[i]) << have;
            have += 9;
            while (have >= 8) {
                out.push_back(static_cast<unsigned char>(bits));
                bits >>= 8;
                have -= 8;
            }
        }
    }
    return out;
}

void LzwSeeds(std::vector<Seed>* seeds) {
    for (int bits : {9, 12, 16}) {
        std::vector<unsigned char> seed{static_cast<unsigned char>(bits - kCmMinBits), 60, 250};
        const std::vector<unsigned char> stream =
            bits == 9 ? SlidingCodes9() : Lzw(SlidingData(6000), bits);
        seed.insert(seed.end(), stream.begin(), stream.end());
        seeds->push_back(Seed{"zellzwe_fuzz", "history_slides_" + std::to_string(bits), seed});
    }
}

// Messages of request ids 1 to 5, each as the transport writes it: small
// ones, one of several fragments, and deflated ones.
std::vector<unsigned char> Fragments(bool deflate) {
    std::vector<ZelFuzzMessage> messages;
    const std::size_t sizes[] = {60, 9000, 300, 20000, 50};
    for (std::size_t size : sizes) {
        ZelFuzzMessage m;
        for (std::size_t i = 0; i < size; ++i)
            m.bytes.push_back(static_cast<unsigned char>("the data of a message "[i % 22]));
        messages.push_back(m);
    }
    return ZelFuzzFrame(messages, deflate);
}

void FragmentSeeds(std::vector<Seed>* seeds) {
    struct Mode {
        const char* name;
        unsigned char mode;
        unsigned char ask;
        bool deflate;
    };
    const Mode modes[] = {
        {"client_reads_ahead", 0x60, 0x05, false},
        {"client_reads_ahead_deflated", 0x61, 0x0F, true},
        {"server_reads_ahead_holds", 0x70, 0x3A, false},
        {"server_reads_ahead_lends", 0x71, 0xF4, false},
        {"server_reads_ahead_deflated", 0x72, 0x23, true},
    };
    for (const Mode& m : modes) {
        std::vector<unsigned char> seed{m.mode, m.ask};
        const std::vector<unsigned char> stream = Fragments(m.deflate);
        seed.insert(seed.end(), stream.begin(), stream.end());
        seeds->push_back(Seed{"zelfrag_fuzz", m.name, seed});
    }
}

}  // namespace

void AddStreamSeeds(std::vector<Seed>* seeds) {
    LzwSeeds(seeds);
    FragmentSeeds(seeds);
}

}  // namespace seeds
