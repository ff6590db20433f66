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
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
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

// One character as the search compares it: a single UTF-8 character on a
// UTF-8 local page, a byte on others; false for anything else.
bool OneChar(const ClvDocView* view, const std::string& text) {
    if (!view->local_utf8) return text.size() == 1;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    return c >= 0 && i == length;
}

// The text as classes of the document's bytes, when records may be told
// apart by their raw bytes: every record translates byte by byte into one
// character each (no converter that takes records whole, no string exit),
// lines are records as read (no merged overprints, no further overstruck
// texts, no fields rearranged) and the whole line is searched. The text must
// neither begin nor end with a blank, which padding and records that do not
// print make up, and every character of it must be one a byte translates to.
bool MakeRawNeedle(const ClvDocView* view, const Needle& needle, int32_t field,
                   clvp::RawNeedle* raw) {
    if (field != -1 || !view->scan_leading || (view->converter != nullptr && !view->byte_texts) ||
        view->string_exit != nullptr || view->doc->log_view.overstrike != 'S' ||
        (view->has_order && !view->field_width.empty()) || needle.text.empty()) {
        return false;
    }
    const unsigned char raw_blank = view->ebcdic ? 0x40 : 0x20;
    std::map<std::string, unsigned char> classes;
    std::string key;
    // NUL comes last, so that each class is named by a byte of its own.
    for (int i = 1; i <= 256; ++i) {
        const int b = i & 0xFF;
        const unsigned char source = b == 0 ? raw_blank : static_cast<unsigned char>(b);
        const char* text = view->byte_texts
                               ? view->byte_text[source]
                               : reinterpret_cast<const char*>(&view->byte_map[source]);
        const int32_t length = view->byte_texts ? view->byte_length[source] : 1;
        key.clear();
        if (needle.exact) {
            key.assign(text, length);
        } else {
            Fold(view, text, length, key);
        }
        if (!OneChar(view, key)) return false;
        raw->classes[b] = classes.emplace(key, static_cast<unsigned char>(b)).first->second;
    }
    raw->text.clear();
    const auto* s = reinterpret_cast<const uint8_t*>(needle.text.data());
    const auto length = static_cast<int32_t>(needle.text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t from = i;
        if (view->local_utf8) {
            UChar32 c;
            U8_NEXT(s, i, length, c);
            if (c < 0) return false;
        } else {
            ++i;
        }
        const auto found = classes.find(needle.text.substr(from, i - from));
        if (found == classes.end()) return false;
        raw->text += static_cast<char>(found->second);
    }
    const auto blank = static_cast<char>(raw->classes[raw_blank]);
    if (raw->text.front() == blank || raw->text.back() == blank) return false;
    // The bytes of the text, when each of its classes has one byte (NUL,
    // which reads as a blank, aside).
    int sources[256] = {};
    for (int b = 1; b < 256; ++b) ++sources[raw->classes[b]];
    raw->bytes.clear();
    for (char c : raw->text) {
        const auto cls = static_cast<unsigned char>(c);
        if (sources[cls] != 1) {
            raw->bytes.clear();
            break;
        }
        raw->bytes += static_cast<char>(cls);
    }
    return true;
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

// The text of a find list, prepared when its view opens: where records can
// be told apart by their bytes, only those that may hold the text are
// translated whole, and the opening scan notes the pages that may hold it.
struct FindListText {
    const char* text;
    bool exact;
    int32_t field;
    Needle needle;
    clvp::RawNeedle raw;
    bool prepared = false;
};

void PrepareFindList(ClvDocView* view, void* data) {
    auto* find = static_cast<FindListText*>(data);
    try {
        Prepare(view, find->text, find->exact, &find->needle);
        if (MakeRawNeedle(view, find->needle, find->field, &find->raw)) {
            view->raw_needle = &find->raw;
        }
        find->prepared = true;
    } catch (const std::bad_alloc&) {
        find->prepared = false;
    }
}

// Every line of the view that holds the text, page by page.
bool CollectLines(ClvDocView* view, uint32_t page_base, int32_t field, const Needle& needle,
                  std::vector<KovFoundLine>& found) {
    const std::vector<bool>& may_hold = view->page_may_hold;
    const std::vector<int64_t>& holds = view->hold_offsets;
    for (int32_t page = 0; page < view->page_count; ++page) {
        int64_t last_record = -1;
        if (view->raw_needle != nullptr) {
            if (static_cast<size_t>(page) < may_hold.size() && !may_hold[page]) continue;
            // Lines are records as read, so no line after the page's last
            // record that may hold the text holds it: the page is read up
            // to that record.
            const auto end =
                std::lower_bound(holds.begin(), holds.end(), view->page_offsets[page + 1]);
            if (view->hold_offsets_known && end != holds.begin() &&
                end[-1] >= view->page_offsets[page]) {
                last_record = end[-1];
            }
        }
        if (!clvp::GetPage(view, page, last_record)) continue;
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

namespace {

// The text's middle bytes at p (its first and last already match).
inline bool Middle(const char* p, const char* text, int32_t size) {
    for (int32_t k = 1; k < size - 1; ++k) {
        if (p[k] != text[k]) return false;
    }
    return true;
}

// Whether the `size` bytes of `text` (at least one) lie in the data: 1, 0,
// or -1 when they do not but the data holds a NUL (which reads as a blank,
// so that only a search by classes can tell). Records are short: rather than
// a general search, 16 positions at a time are tried for the text's first
// and last bytes, and only those that match both are compared whole.
#if defined(__x86_64__) && defined(__GNUC__)
// The same 32 start positions at a time, where the processor can.
__attribute__((target("avx2"))) int FindBytesWide(const char* data, int32_t length,
                                                  const char* text, int32_t size) {
    const int32_t last_at = length - (size - 1) - 32;
    const __m256i firsts = _mm256_set1_epi8(text[0]);
    const __m256i lasts = _mm256_set1_epi8(text[size - 1]);
    const __m256i zero = _mm256_setzero_si256();
    __m256i nuls = zero;
    for (int32_t at = 0;; at += 32) {
        at = std::min(at, last_at);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i b =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + size - 1));
        nuls = _mm256_or_si256(
            nuls, _mm256_or_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero)));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, firsts), _mm256_cmpeq_epi8(b, lasts))));
        for (; mask != 0; mask &= mask - 1) {
            if (Middle(data + at + __builtin_ctz(mask), text, size)) return 1;
        }
        if (at == last_at) break;
    }
    return _mm256_movemask_epi8(nuls) != 0 ? -1 : 0;
}

const bool kWide = __builtin_cpu_supports("avx2");
#endif

int FindBytes(const char* data, int32_t length, const char* text, int32_t size) {
    const char first = text[0];
    const char last = text[size - 1];
#if defined(__x86_64__) && defined(__GNUC__)
    if (kWide && length - (size - 1) - 32 >= 0) return FindBytesWide(data, length, text, size);
#endif
#ifdef __SSE2__
    // Blocks of 16 start positions, the last one overlapping the one before
    // so that every byte is seen without a byte-by-byte tail.
    if (const int32_t last_at = length - (size - 1) - 16; last_at >= 0) {
        const __m128i firsts = _mm_set1_epi8(first);
        const __m128i lasts = _mm_set1_epi8(last);
        const __m128i zero = _mm_setzero_si128();
        __m128i nuls = zero;
        for (int32_t at = 0;; at += 16) {
            at = std::min(at, last_at);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + size - 1));
            nuls =
                _mm_or_si128(nuls, _mm_or_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, lasts))));
            for (; mask != 0; mask &= mask - 1) {
                if (Middle(data + at + __builtin_ctz(mask), text, size)) return 1;
            }
            if (at == last_at) break;
        }
        return _mm_movemask_epi8(nuls) != 0 ? -1 : 0;
    }
#endif
    bool nul = false;
    for (int32_t at = 0; at < length; ++at) {
        const char* p = data + at;
        nul = nul || *p == '\0';
        if (at + size <= length && p[0] == first && p[size - 1] == last && Middle(p, text, size)) {
            return 1;
        }
    }
    return nul ? -1 : 0;
}

}  // namespace

namespace clvp {

bool MayHold(const RawNeedle& needle, const char* data, int32_t length) {
    const auto size = static_cast<int32_t>(needle.text.size());
    if (length < size) return false;
    if (!needle.bytes.empty()) {
        const int found = FindBytes(data, length, needle.bytes.data(), size);
        if (found >= 0) return found == 1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const auto* text = reinterpret_cast<const unsigned char*>(needle.text.data());
    const unsigned char* classes = needle.classes;
    for (int32_t i = 0; i + size <= length; ++i) {
        if (classes[bytes[i]] != text[0]) continue;
        int32_t j = 1;
        while (j < size && classes[bytes[i + j]] == text[j]) ++j;
        if (j == size) return true;
    }
    return false;
}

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
    FindListText find{text, exact_case != 0, field, {}, {}, false};
    ClvDocView* view = clvp::OpenDoc(context, doc, PrepareFindList, &find);
    if (view == nullptr) return 0;
    std::vector<KovFoundLine> found;
    bool ok = find.prepared;
    try {
        ok = ok && CollectLines(view, page_base, field, find.needle, found) &&
             Append(found, array, array_bytes);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    view->raw_needle = nullptr;
    view->hold_offsets_known = false;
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
