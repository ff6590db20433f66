// fuzz-links: platform
// Message catalogues of other languages and the inserts of their texts: a
// catalogue is a file of the installation (it may be damaged or made by
// hand), and insert values come from clients (user ids, names, paths).
// The texts a catalogue gives must be the ones it holds, formatting must
// stay inside the caller's buffer and agree with the unbounded form, and
// the report-distribution form of a text must fit its buffer.
//
// Input: a count byte, then that many entries (two bytes of row index,
// big-endian, then the text up to a NUL), then up to nine insert values
// separated by NUL bytes. The entries are written as a catalogue file
// "zel.cat" of language "fzz" in a scratch directory, which is then opened
// as the process's catalogue.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "platform/zelmsgs.h"

namespace {

constexpr std::size_t kMaxInput = 8192;

void Check(bool condition) {
    if (!condition) std::abort();
}

// The scratch directory with the language directory "fzz".
const std::string& Scratch() {
    static const bool made = mkdir((ZelFuzzScratchDir() + "/fzz").c_str(), 0700) == 0;
    if (!made) std::abort();
    return ZelFuzzScratchDir();
}

struct Entry {
    int index;
    std::uint32_t id;
    std::string text;
};

// A message catalogue as the C library reads it (and its gencat writes
// it): magic, a hash table of one plane per entry (so every id is found by
// walking the planes) whose rows are set + 1, id and text offset, the table
// again in the other byte order, then the texts.
void WriteCatalog(const std::string& path, const std::vector<Entry>& entries) {
    const auto depth = static_cast<std::uint32_t>(entries.size());
    std::vector<std::uint32_t> table;
    std::string strings;
    for (const Entry& e : entries) {
        table.insert(table.end(), {2u, e.id, static_cast<std::uint32_t>(strings.size())});
        strings.append(e.text).push_back('\0');
    }
    std::vector<std::uint32_t> words = {0x960408de, 1, depth};
    words.insert(words.end(), table.begin(), table.end());
    for (std::uint32_t w : table) words.push_back(__builtin_bswap32(w));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(words.data(), sizeof words[0], words.size(), f);
    std::fwrite(strings.data(), 1, strings.size(), f);
    std::fclose(f);
}

// The row's text with its inserts, unbounded.
std::string Printed(int index, const char* const values[9]) {
    char* bytes = nullptr;
    std::size_t length = 0;
    std::FILE* stream = open_memstream(&bytes, &length);
    if (stream == nullptr) std::abort();
    KovMSGS_PrintString(stream, index, values[0], values[1], values[2], values[3], values[4],
                        values[5], values[6], values[7], values[8], nullptr);
    std::fclose(stream);
    std::string text(bytes, length);
    std::free(bytes);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const std::string& dir = Scratch();
    std::size_t pos = 1;
    auto text = [&] {
        std::string t;
        while (pos < size && data[pos] != '\0') t += static_cast<char>(data[pos++]);
        ++pos;
        return t;
    };

    // The built-in rows give each entry its catalogue id.
    KovMSGS_Term();
    std::vector<Entry> entries;
    std::set<std::uint32_t> ids;
    for (int n = data[0] % 9; n > 0 && pos + 2 <= size; --n) {
        const int index = ((data[pos] << 8) | data[pos + 1]) % kKovMsgsRows;
        pos += 2;
        KovMsgsInfo row{};
        Check(KovMSGS_GetMessage(index, &row) == 0);
        std::string t = text();
        if (row.msg_num != 0 && ids.insert(static_cast<std::uint32_t>(row.cat_num)).second)
            entries.push_back({index, static_cast<std::uint32_t>(row.cat_num), t});
    }
    std::vector<std::string> inserts;
    while (pos < size && inserts.size() < 9) inserts.push_back(text());
    const char* values[9] = {};
    for (std::size_t i = 0; i < inserts.size(); ++i) values[i] = inserts[i].c_str();
    KovMSGS_Term();
    if (entries.empty()) return 0;

    const std::string catalog = dir + "/fzz/zel.cat";
    WriteCatalog(catalog, entries);
    Check(KovMSGS_Init(dir.c_str(), "FZZx") == 0);
    KovMSGS_GetCodePage();

    KovRDStringsHandle rd;
    rd.catd = KovMSGSP_catopen(catalog.c_str());
    for (const Entry& e : entries) {
        KovMsgsInfo row{};
        Check(KovMSGS_GetMessage(e.index, &row) == 0);
        Check(row.text != nullptr && e.text.compare(0, std::string::npos, row.text) == 0);
        Check(KovMSGS_GetNumberOfFormatInserts(row.text) >= 0);

        const std::string full = Printed(e.index, values);
        for (std::size_t cap : {std::size_t{1}, std::size_t{7}, std::size_t{64}, full.size() + 1}) {
            std::vector<char> buffer(cap + 8, '#');
            const int n = KovMSGS_FormatString(buffer.data(), cap, row.text, values);
            Check(n >= 0 && static_cast<std::size_t>(n) < cap && buffer[n] == '\0');
            Check(full.compare(0, static_cast<std::size_t>(n), buffer.data()) == 0);
            Check(static_cast<std::size_t>(n) == std::min(full.size(), cap - 1));
            for (std::size_t i = cap; i < buffer.size(); ++i) Check(buffer[i] == '#');
        }
        char rd_text[32];
        Check(KovMSGS_GetRDString(&rd, e.index, rd_text, sizeof rd_text) == 0);
        Check(std::memchr(rd_text, '\0', sizeof rd_text) != nullptr);
    }
    KovMSGS_RDStringsTerm(&rd);
    KovMSGS_Term();
    return 0;
}
