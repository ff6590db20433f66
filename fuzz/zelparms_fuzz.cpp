// fuzz-links: content
// Parameter buffers arrive from clients and from the catalogue, so every
// getter must read any text safely and every setter must keep an arbitrary
// text inside its block. The input is the text; bytes after a NUL, when
// present, serve as a view name and a value to write.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/zelparms.h"

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

void ReadEverything(const char* text) {
    free(ParmsGetRecordDelimiter(text));
    free(ParmsGetExtension(text));
    free(ParmsGetHeaderValidationValue(text));
    free(ParmsGetPrintOptions(text));
    free(ParmsGetDefaultViewName(text));
    free(ParmsGetFields(text));
    free(ParmsGetPreProcessField(text, "F"));
    char** names = ParmsGetViewNames(text);
    int views = ParmsGetNumViews(text);
    for (int i = 0; names != nullptr && i < views && i < PARMS_MAX_VIEWS; ++i) {
        Check(strlen(names[i]) <= PARMS_VIEW_NAME_MAX);
        ParmsGetViewZoom(text, names[i]);
        ParmsGetViewBackgroundColor(text, names[i]);
        free(ParmsGetViewFieldDisplayOrder(text, names[i]));
    }
    free(names);
    ParmsGetNumFields(text);
    ParmsGetCCType(text);
    ParmsGetRecFm(text);
    ParmsGetPaperWidth(text);
    ParmsGetPrtOptionsCopies(text);
    int first, last;
    ParmsGetPrtOptionsPageRange(text, &first, &last, 1);
    char* name;
    char* file;
    ParmsGetLocalPrintImageOverlay(text, &name, &file, 1);
    free(name);
    free(file);
    ParmsNamedQueryEntry entries[4];
    ParmsGetNamedQuery(text, "Q", entries, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t textLength = strnlen(bytes, size);
    if (textLength >= PARMS_BUFFER_SIZE) textLength = PARMS_BUFFER_SIZE - 1;
    std::string extra = textLength < size
                            ? std::string(bytes + textLength + 1, size - textLength - 1)
                            : std::string("V,1");
    extra = extra.c_str();  // up to its own NUL

    // The block is followed by guard bytes that no edit may touch.
    constexpr size_t kGuard = 16;
    std::vector<char> block(PARMS_BUFFER_SIZE + kGuard, '#');
    memcpy(block.data(), bytes, textLength);
    block[textLength] = '\0';
    char* text = block.data();

    ReadEverything(text);
    ParmsAddView(text, extra.c_str());
    ParmsSetViewZoom(text, extra.c_str(), 120);
    ParmsSetDefaultView(text, extra.c_str());
    ParmsSetPrtOptionsRecipientAttn(text, extra.c_str());
    ParmsSetExtension(text, extra.c_str());
    ParmsField field = {1, 2, "N", "M"};
    ParmsSetFields(text, 1, &field);
    ParmsSetPrtOptionsPageRange(text, 1, 2, 3);
    ReadEverything(text);
    ParmsDeleteView(text, extra.c_str());
    ParmsFixBuffer(text, 420);
    ReadEverything(text);

    Check(strnlen(text, PARMS_BUFFER_SIZE) < PARMS_BUFFER_SIZE);
    for (size_t i = PARMS_BUFFER_SIZE; i < block.size(); ++i) Check(block[i] == '#');
    return 0;
}
