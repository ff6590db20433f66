// Finding lines on the pages of an opened document: a text in whole lines or
// in one field of the fixed view, with or without regard to case; the walk
// of a condition over a page's data lines (the evaluator is in
// zelcmldv_cond.cpp); and find lists, which collect every line of a document
// that holds a text as found-line records.
//
// Without regard to case, a UTF-8 text is compared character by character
// in its simple case folding, so that "total" finds "TOTAL" and "straße"
// finds "STRAßE"; on other local code pages only the Latin letters of the
// page's ASCII or EBCDIC range fold.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "content/zelcmldvp.h"
#include "wire/zelxdrcs_doc.h"

namespace {

using FoldTable = std::array<unsigned char, 256>;

constexpr FoldTable AsciiFold() {
    FoldTable table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
    }
    return table;
}

// EBCDIC upper-case letters A-I, J-R and S-Z to their lower-case codes.
constexpr FoldTable EbcdicFold() {
    FoldTable table{};
    for (int b = 0; b < 256; ++b) {
        const bool upper =
            (b >= 0xC1 && b <= 0xC9) || (b >= 0xD1 && b <= 0xD9) || (b >= 0xE2 && b <= 0xE9);
        table[b] = static_cast<unsigned char>(upper ? b - 0x40 : b);
    }
    return table;
}

constexpr FoldTable kAsciiFold = AsciiFold();
constexpr FoldTable kEbcdicFold = EbcdicFold();

// Appends the text folded for comparison without regard to case.
void Fold(const ClvDocView* view, const char* text, int32_t length, std::string& out) {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    if (!view->local_utf8) {
        const FoldTable& table = view->blank == 0x40 ? kEbcdicFold : kAsciiFold;
        const size_t at = out.size();
        out.resize(at + length);
        for (int32_t i = 0; i < length; ++i) out[at + i] = static_cast<char>(table[in[i]]);
        return;
    }
    for (int32_t i = 0; i < length;) {
        if (in[i] < 0x80) {
            out += static_cast<char>(kAsciiFold[in[i++]]);
            continue;
        }
        const int32_t from = i;
        UChar32 c;
        U8_NEXT(in, i, length, c);
        if (c < 0) {
            out.append(text + from, i - from);  // not UTF-8: kept as it is
            continue;
        }
        uint8_t bytes[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(bytes, n, u_foldCase(c, U_FOLD_CASE_DEFAULT));
        out.append(reinterpret_cast<const char*>(bytes), n);
    }
}

// The text of a search as it is compared.
struct Needle {
    std::string text;   // folded unless the case must match
    int32_t chars = 0;  // characters of the text as given
    bool exact = false;
};

// With the context's BiDi flag the text is searched in its same-page form,
// when it has one.
void Prepare(ClvDocView* view, const char* find, bool exact, Needle* needle) {
    const ClvContext* context = view->context;
    std::string given(find);
    if (context->bidi && !given.empty()) {
        std::string same(2 * given.size() + 2, '\0');
        size_t length = same.size();
        if (KovICU_BIDIFindString(context->icu, context->local_code_page, given.data(),
                                  given.size(), same.data(), &length) == KOVICU_RC_OK) {
            given.assign(same.data(), length);
        }
    }
    needle->exact = exact;
    needle->chars = clvp::CountChars(view, given.data(), static_cast<int32_t>(given.size()));
    needle->text.clear();
    if (exact) {
        needle->text = std::move(given);
    } else {
        Fold(view, given.data(), static_cast<int32_t>(given.size()), needle->text);
    }
}

// True when the text holds the needle within the characters [start, end):
// a text too short to hold it from `start` on is not searched.
bool Holds(ClvDocView* view, const char* text, int32_t length, int32_t start, int32_t end,
           const Needle& needle) {
    const char* hay = text;
    size_t size = length;
    // A text of no more bytes than the region has columns lies in it whole
    // (a character has at least one byte); only others need counting.
    if (start > 0 || length > end) {
        const int32_t chars = clvp::CountChars(view, text, length);
        if (chars < start + needle.chars) return false;
        const int32_t a = clvp::CharToByte(view, text, length, start);
        hay = text + a;
        size = clvp::CharToByte(view, hay, length - a, std::min(end, chars) - start);
    }
    if (!needle.exact) {
        view->folded.clear();
        Fold(view, hay, static_cast<int32_t>(size), view->folded);
        hay = view->folded.data();
        size = view->folded.size();
    }
    return memmem(hay, size, needle.text.data(), needle.text.size()) != nullptr;
}

// The first line to look at, or -1 when the start line is not on the page.
int32_t FirstLine(const ClvDocView* view, int32_t start, bool forward) {
    if (start < 0) return forward ? 0 : view->line_count - 1;
    return start < view->line_count ? start : -1;
}

// The next line holding the text on the loaded page.
bool FindText(ClvDocView* view, const Needle& needle, int32_t start, bool forward, int32_t field,
              int32_t* found) {
    if (needle.chars == 0) return false;
    int32_t region = 0, width = view->view_width;
    if (field != -1) {
        if (!view->validated || !clvp::FieldRegion(view, field, &region, &width)) return false;
    }
    if (width < needle.chars) return false;
    const bool full = view->doc->log_view.overstrike == 'F';
    const int32_t step = forward ? 1 : -1;
    for (int32_t line = FirstLine(view, start, forward); line >= 0 && line < view->line_count;
         line += step) {
        if (field != -1 && line < view->page_header_lines) continue;
        const char* text = ClvGetLine(view, line, 0, 0, 0, 0, 0);
        if (text == nullptr) continue;
        bool hit =
            Holds(view, text, static_cast<int32_t>(strlen(text)), region, region + width, needle);
        for (int32_t n = 1; !hit && full && n <= view->lines[line]->overstruck; ++n) {
            const char* over = ClvGetOverstruckLine(view, line, n, 0);
            hit = over && Holds(view, over, static_cast<int32_t>(strlen(over)), region,
                                region + width, needle);
        }
        if (hit) {
            *found = line;
            return true;
        }
    }
    return false;
}

// The next data line of the loaded page that meets the condition.
bool FindCondition(ClvDocView* view, const ClvFindItem* first, int32_t start, bool forward,
                   int32_t* found) {
    if (!view->validated) return false;
    const int32_t step = forward ? 1 : -1;
    for (int32_t line = FirstLine(view, start, forward); line >= 0 && line < view->line_count;
         line += step) {
        if (line < view->first_data_line) {
            if (forward) continue;
            break;
        }
        const char* text = ClvGetLine(view, line, 0, 0, 0, 0, 0);
        if (text != nullptr &&
            clvp::ConditionHolds(view, first, line, text, static_cast<int32_t>(strlen(text)))) {
            *found = line;
            return true;
        }
    }
    return false;
}

void FreeTexts(std::vector<KovFoundLine>& lines) {
    for (KovFoundLine& line : lines) free(line.line);
    lines.clear();
}

// Appends the found lines to the caller's array in one step.
bool Append(std::vector<KovFoundLine>& found, KovFoundLine** array, uint32_t* array_bytes) {
    if (found.empty()) return true;
    const uint64_t had = *array != nullptr ? *array_bytes / sizeof(KovFoundLine) : 0;
    const uint64_t bytes = (had + found.size()) * sizeof(KovFoundLine);
    if (bytes > UINT32_MAX) return false;
    auto* grown = static_cast<KovFoundLine*>(realloc(*array, bytes));
    if (grown == nullptr) return false;
    memcpy(grown + had, found.data(), found.size() * sizeof(KovFoundLine));
    found.clear();
    *array = grown;
    *array_bytes = static_cast<uint32_t>(bytes);
    return true;
}

// Every line of the view that holds the text, page by page.
bool CollectLines(ClvDocView* view, uint32_t page_base, int32_t field, const Needle& needle,
                  std::vector<KovFoundLine>& found) {
    for (int32_t page = 0; page < view->page_count; ++page) {
        if (!clvp::GetPage(view, page)) continue;
        int32_t line = 0;
        for (int32_t start = 0; FindText(view, needle, start, true, field, &line);
             start = line + 1) {
            KovFoundLine hit{page_base + static_cast<uint32_t>(page) + 1,
                             static_cast<uint32_t>(line) + 1, 0, nullptr};
            if (const char* text = ClvGetLine(view, line, 0, 0, 0, 0, 0)) {
                if ((hit.line = strdup(text)) == nullptr) return false;
                hit.length = static_cast<int32_t>(strlen(text));
            }
            found.push_back(hit);
        }
    }
    return true;
}

}  // namespace

namespace clvp {

bool FieldRegion(const ClvDocView* view, int32_t field, int32_t* start, int32_t* width) {
    if (field < 0 || field >= static_cast<int32_t>(view->field_width.size())) return false;
    if (!view->has_order) {
        *start = view->field_offset[field];
        *width = view->field_width[field];
        return true;
    }
    int32_t position = 0;
    for (int32_t shown : view->order) {
        if (shown == field) {
            *start = position;
            *width = view->field_width[field];
            return true;
        }
        position += view->field_width[shown];
    }
    return false;
}

}  // namespace clvp

int ClvFindString(ClvDocView* view, int32_t page, int32_t start_line, uint8_t forward,
                  int32_t field, const void* find, uint8_t exact_case, int32_t* found_line,
                  uint8_t condition) {
    if (view == nullptr || find == nullptr || found_line == nullptr || page < 1) return 0;
    if (!clvp::GetPage(view, page - 1)) return 0;
    try {
        if (condition) {
            return FindCondition(view, static_cast<const ClvFindItem*>(find), start_line, forward,
                                 found_line);
        }
        Needle needle;
        Prepare(view, static_cast<const char*>(find), exact_case, &needle);
        return FindText(view, needle, start_line, forward, field, found_line) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int ClvCreateFindList(ClvContext* context, ClvDocDesc* doc, uint32_t page_base, int32_t field,
                      const char* text, uint8_t exact_case, KovFoundLine** array,
                      uint32_t* array_bytes) {
    if (context == nullptr || doc == nullptr || text == nullptr || array == nullptr ||
        array_bytes == nullptr) {
        return 0;
    }
    ClvDocView* view = ClvInitDoc(context, doc, 0, nullptr, nullptr);
    if (view == nullptr) return 0;
    std::vector<KovFoundLine> found;
    bool ok;
    try {
        Needle needle;
        Prepare(view, text, exact_case, &needle);
        ok = CollectLines(view, page_base, field, needle, found) &&
             Append(found, array, array_bytes);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    FreeTexts(found);
    ClvTermDoc(view);
    return ok ? 1 : 0;
}

void ClvFreeFindList(KovFoundLine* array, uint32_t array_bytes) {
    if (array == nullptr) return;
    const uint32_t count = array_bytes / sizeof(KovFoundLine);
    for (uint32_t i = 0; i < count; ++i) free(array[i].line);
    free(array);
}
