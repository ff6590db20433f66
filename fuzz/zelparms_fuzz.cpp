// fuzz-links: content
// Parameter buffers arrive from clients and from the catalogue, so every
// getter must read any text safely and every setter must keep an arbitrary
// text inside its block. Each input runs a short script of calls chosen
// from the whole interface, so that a run makes few calls per input (each
// reads the whole text) but every call in many orders and with many
// arguments.
//
// Input: the text, a NUL, a name (a view name, key or value for the calls
// that take one; up to its NUL, "V" when absent), then the script: up to
// 16 pairs of bytes, an operation (an index into kOps, modulo its size)
// and its number argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/zelparms.h"

namespace {

constexpr std::size_t kMaxScript = 16;

void Check(bool condition) {
    if (!condition) std::abort();
}

// One call: the text, the name and the number argument.
using Op = void (*)(char* text, const char* name, int arg);

void CheckViews(const char* text) {
    char** names = ParmsGetViewNames(text);
    const int views = ParmsGetNumViews(text);
    for (int i = 0; names != nullptr && i < views && i < PARMS_MAX_VIEWS; ++i)
        Check(std::strlen(names[i]) <= PARMS_VIEW_NAME_MAX);
    std::free(names);
}

void CheckNamedQuery(const char* text, const char* name) {
    ParmsNamedQueryEntry entries[4] = {};
    if (ParmsGetNamedQuery(text, name, entries, 4) == 0) return;
    const std::size_t length = std::strlen(text);
    for (const ParmsNamedQueryEntry& e : entries) {
        if (e.name == nullptr) continue;
        // The entries point into the text.
        Check(e.name >= text && e.name + e.nameLength <= text + length);
        Check(e.value == nullptr || (e.value >= text && e.value + e.valueLength <= text + length));
    }
}

const Op kOps[] = {
    // Getters of whole-text settings.
    [](char* t, const char*, int) { std::free(ParmsGetRecordDelimiter(t)); },
    [](char* t, const char*, int) { std::free(ParmsGetExtension(t)); },
    [](char* t, const char*, int) { std::free(ParmsGetHeaderValidationValue(t)); },
    [](char* t, const char*, int) { std::free(ParmsGetPrintOptions(t)); },
    [](char* t, const char*, int) { std::free(ParmsGetDefaultViewName(t)); },
    [](char* t, const char*, int) { std::free(ParmsGetFields(t)); },
    [](char* t, const char*, int) { std::free(ParmsGetPostProcess(t)); },
    [](char* t, const char*, int) { std::free(ParmsGetServerQuentPrintOptions(t)); },
    [](char* t, const char*, int) {
        ParmsGetCCType(t);
        ParmsGetRecFm(t);
        ParmsGetPrMode(t);
        ParmsGetCodepage(t);
        ParmsGetLrecl(t);
        ParmsGetOrient(t);
        ParmsGetPages(t);
        ParmsGetNumFields(t);
        ParmsGetPaperWidth(t);
        ParmsGetPrtOptionsCopies(t);
        ParmsGetLoadPageIdentifier(t);
    },
    [](char* t, const char*, int) { CheckViews(t); },
    // Getters that take a name or a number.
    [](char* t, const char* n, int) { std::free(ParmsGetPreProcessField(t, n)); },
    [](char* t, const char* n, int) { CheckNamedQuery(t, n); },
    [](char* t, const char* n, int) { std::free(ParmsGetPrtOptions(t, n)); },
    [](char* t, const char*, int a) { std::free(ParmsGetPrtOptionsFrom(t, a % 8)); },
    [](char* t, const char*, int a) {
        int first, last;
        ParmsGetPrtOptionsPageRange(t, &first, &last, a % 8);
    },
    [](char* t, const char*, int a) {
        char* name = nullptr;
        char* file = nullptr;
        ParmsGetLocalPrintImageOverlay(t, &name, &file, a % 8);
        std::free(name);
        std::free(file);
    },
    [](char* t, const char* n, int) {
        ParmsGetViewZoom(t, n);
        ParmsGetViewBackgroundColor(t, n);
        ParmsGetViewTextFidelity(t, n);
        ParmsGetViewNumLockedFields(t, n);
    },
    [](char* t, const char* n, int) { std::free(ParmsGetViewFieldDisplayOrder(t, n)); },
    // Setters.
    [](char* t, const char* n, int) { ParmsAddView(t, n); },
    [](char* t, const char* n, int) { ParmsDeleteView(t, n); },
    [](char* t, const char* n, int) { ParmsSetDefaultView(t, n); },
    [](char* t, const char* n, int a) { ParmsSetViewZoom(t, n, a * 5); },
    [](char* t, const char* n, int a) { ParmsSetViewBackgroundColor(t, n, a % 13); },
    [](char* t, const char* n, int a) {
        int order[4] = {a % 31, (a + 1) % 31, 1, 2};
        ParmsSetViewFieldDisplayOrder(t, n, 1 + a % 4, order);
    },
    [](char* t, const char* n, int) { ParmsSetExtension(t, n); },
    [](char* t, const char* n, int) { ParmsSetRecordDelimiter(t, n); },
    [](char* t, const char* n, int) { ParmsSetPrintOptions(t, n); },
    [](char* t, const char* n, int) { ParmsSetPostProcess(t, n); },
    [](char* t, const char* n, int) { ParmsSetPrtOptionsRecipientAttn(t, n); },
    [](char* t, const char* n, int) { ParmsSetPrtOptions(t, n, "v"); },
    [](char* t, const char* n, int a) { ParmsSetPrtOptionsTo(t, a % 8, n); },
    [](char* t, const char*, int a) { ParmsSetPrtOptionsPageRange(t, a, a + 1, a % 8); },
    [](char* t, const char*, int a) { ParmsSetPrtOptionsCopies(t, a); },
    [](char* t, const char*, int a) {
        ParmsSetCCType(t, a % 3);
        ParmsSetLrecl(t, a * 17);
    },
    [](char* t, const char*, int a) { ParmsSetPaperWidth(t, static_cast<float>(a) / 7); },
    [](char* t, const char* n, int a) {
        ParmsField fields[2] = {{1, a, "N", "M"}, {a, a + 9, "F", "G"}};
        std::strncpy(fields[1].name, n, sizeof fields[1].name - 1);
        ParmsSetFields(t, 1 + a % 2, fields);
    },
    [](char* t, const char* n, int a) { ParmsSetLocalPrintImageOverlay(t, n, "f", a % 4); },
    [](char* t, const char* n, int a) {
        ParmsPreProcessField field{};
        std::strncpy(field.FieldName, n, sizeof field.FieldName - 1);
        field.DivideBy = a + 1;
        ParmsSetPreProcessField(t, n, &field);
    },
    [](char* t, const char* n, int a) {
        ParmsNamedQueryEntry entries[2] = {{n, "a = 1", 0, 0, a}, {"q", n, 0, 0, a + 1}};
        ParmsSetNamedQuery(t, n, 1 + a % 2, entries);
    },
    [](char* t, const char*, int a) { ParmsFixBuffer(t, a % 2 == 0 ? 420 : 819); },
};
constexpr std::size_t kOpCount = sizeof kOps / sizeof kOps[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    std::size_t textLength = strnlen(bytes, size);
    std::size_t pos = textLength + 1;
    std::string name = "V";
    if (pos < size) {
        const std::size_t n = strnlen(bytes + pos, size - pos);
        name.assign(bytes + pos, n);
        pos += n + 1;
    }
    if (textLength >= PARMS_BUFFER_SIZE) textLength = PARMS_BUFFER_SIZE - 1;

    // The block is followed by guard bytes that no edit may touch.
    constexpr std::size_t kGuard = 16;
    std::vector<char> block(PARMS_BUFFER_SIZE + kGuard, '#');
    std::memcpy(block.data(), bytes, textLength);
    block[textLength] = '\0';
    char* text = block.data();

    for (std::size_t step = 0; step < kMaxScript && pos + 2 <= size; ++step, pos += 2) {
        kOps[data[pos] % kOpCount](text, name.c_str(), data[pos + 1]);
        Check(strnlen(text, PARMS_BUFFER_SIZE) < PARMS_BUFFER_SIZE);
    }
    for (std::size_t i = PARMS_BUFFER_SIZE; i < block.size(); ++i) Check(block[i] == '#');
    return 0;
}
