// Line texts of the loaded page and the fixed view: whole lines, windows of
// columns, lines rearranged into the display order of the logical view's
// fields with locked fields, and word windows; the check of the fixed view
// against the document and its widths.
//
// Columns count characters: on a UTF-8 local page a column is one character
// of however many bytes, on every other page one byte. A field's columns are
// those of the record, control bytes included; in a line (which has none)
// they begin at start - d - 1, d being the data start column. Fields,
// display order and locked count come from texts that users and
// administrators write, so they are checked once, when the view is opened or
// its logical view changes, and used only in their checked form.
#include <algorithm>
#include <cstring>

#include "content/zelcmldvp.h"

namespace clvp {
namespace {

int32_t Utf8Length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Start of the character before byte position pos.
int32_t PrevChar(const ClvDocView* view, const char* text, int32_t pos) {
    --pos;
    if (view->local_utf8) {
        while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    }
    return pos;
}

bool IsSpaceAt(const char* text, int32_t pos) {
    return ClvIsSpace(static_cast<unsigned char>(text[pos]));
}

// Appends n characters of a text from character `from`, stopping at its end;
// the number of characters appended.
int32_t CopyChars(const ClvDocView* view, const char* text, int32_t length, int32_t from, int32_t n,
                  std::string& out) {
    const int32_t a = CharToByte(view, text, length, from);
    const int32_t b = a + CharToByte(view, text + a, length - a, n);
    out.append(text + a, b - a);
    return CountChars(view, text + a, b - a);
}

// Appends n blanks.
void AddAdditionalBlanks(const ClvDocView* view, int32_t n, std::string& out) {
    if (n > 0) out.append(n, static_cast<char>(view->blank));
}

// Appends a field's characters from a line, blanks for its columns beyond the
// line's end.
void CopyFieldChars(const ClvDocView* view, const char* text, int32_t length, int32_t offset,
                    int32_t width, std::string& out) {
    const int32_t copied = CopyChars(view, text, length, offset, width, out);
    AddAdditionalBlanks(view, width - copied, out);
}

// Keeps the characters [from, from + n) of a text, dropping the rest.
void MoveChars(const ClvDocView* view, std::string& text, int32_t from, int32_t n) {
    const auto length = static_cast<int32_t>(text.size());
    const int32_t a = CharToByte(view, text.data(), length, from);
    const int32_t b = a + CharToByte(view, text.data() + a, length - a, n);
    text.erase(b);
    text.erase(0, a);
}

// Trims leading and trailing white space and delimiters and reduces every
// run of white space inside to its last character.
void TrimWords(char delimiter, std::string& text) {
    auto edge = [delimiter](char c) {
        return ClvIsSpace(static_cast<unsigned char>(c)) || c == delimiter;
    };
    size_t a = 0, b = text.size();
    while (a < b && edge(text[a])) ++a;
    while (b > a && edge(text[b - 1])) --b;
    std::string out;
    out.reserve(b - a);
    for (size_t i = a; i < b; ++i) {
        if (ClvIsSpace(static_cast<unsigned char>(text[i])) && i + 1 < b &&
            ClvIsSpace(static_cast<unsigned char>(text[i + 1]))) {
            continue;
        }
        out += text[i];
    }
    text.swap(out);
}

// Cuts the window of characters [a, b) out of a text into the view's result.
// With `bounds` and the delimiter flag the view's field delimiter goes
// between the fields inside the window; in word mode the window grows to
// whole words first and the result is trimmed.
const char* CutWindow(ClvDocView* view, const char* text, int32_t length, int32_t a, int32_t b,
                      bool words, const std::vector<int32_t>* bounds) {
    int32_t from = CharToByte(view, text, length, a);
    int32_t to = from + CharToByte(view, text + from, length - from, b - a);
    if (words) {
        if (from < length && !IsSpaceAt(text, from)) {
            while (from > 0 && !IsSpaceAt(text, PrevChar(view, text, from))) {
                from = PrevChar(view, text, from);
            }
        }
        if (to > 0 && !IsSpaceAt(text, PrevChar(view, text, to))) {
            while (to < length && !IsSpaceAt(text, to)) to += CharLength(view, text, length, to);
        }
    }
    std::string& out = view->text;
    out.clear();
    size_t next = 0;  // the next field end to look at
    for (int32_t pos = from; pos < to;) {
        if (bounds != nullptr) {
            while (next < bounds->size() && (*bounds)[next] <= pos) {
                if ((*bounds)[next] == pos && pos > from) out += view->field_delimiter;
                ++next;
            }
        }
        const int32_t n = CharLength(view, text, length, pos);
        out.append(text + pos, n);
        pos += n;
    }
    if (words && view->field_delimiter_on) TrimWords(view->field_delimiter, out);
    return out.c_str();
}

// Case of a document without fields, a page that is not structured, or a
// page-header line: the line's own text.
const char* PlainText(ClvDocView* view, const ClvLine* line, int32_t scroll, int32_t first,
                      int32_t count, bool words) {
    const int32_t chars = CountChars(view, line->text, line->length);
    if (count > 0) {
        const int32_t n = std::min(count, view->view_width - first);
        if (first >= chars || n <= 0) return "";
        return CutWindow(view, line->text, line->length, first, first + n, words, nullptr);
    }
    if (scroll > 0) {
        const bool header = line->number < view->page_header_lines;
        if (header && view->validated && view->locked > 0) return line->text;
        if (scroll >= chars) return "";
        return line->text + CharToByte(view, line->text, line->length, scroll);
    }
    return line->text;
}

// Case of a data line of a structured page: the fields in display order.
const char* FieldText(ClvDocView* view, const ClvLine* line, int32_t scroll, int32_t first,
                      int32_t count, bool delimiter, bool words) {
    if (view->order.empty()) return "";
    // Working texts of the view, kept from call to call.
    std::string& joined = view->work[0];
    std::string& rest = view->work[1];
    std::vector<int32_t>& bounds = view->work_bounds[0];
    std::vector<int32_t>& rest_bounds = view->work_bounds[1];
    joined.clear();
    bounds.clear();
    int32_t limit = view->view_width;
    const size_t fields = view->order.size();
    const auto locked = static_cast<size_t>(view->locked);
    if (scroll > 0 && locked > 0) {
        // The locked fields stand at the scroll column; the others scroll
        // beneath it.
        JoinFields(view, line->text, line->length, 0, locked, joined, &bounds);
        rest.clear();
        rest_bounds.clear();
        JoinFields(view, line->text, line->length, locked, fields - locked, rest, &rest_bounds);
        const int32_t lead = view->locked_width;
        const int32_t kept = CountChars(view, rest.data(), static_cast<int32_t>(rest.size()));
        if (scroll < kept) {
            MoveChars(view, rest, scroll, kept - scroll);
            joined += rest;
            for (int32_t b : rest_bounds) {
                if (b > scroll) bounds.push_back(lead + b - scroll);
            }
        }
        limit -= scroll;
    } else {
        JoinFields(view, line->text, line->length, 0, fields, joined, &bounds);
        if (count <= 0 && scroll > 0) {
            const int32_t chars =
                CountChars(view, joined.data(), static_cast<int32_t>(joined.size()));
            if (scroll >= chars) return "";
            MoveChars(view, joined, scroll, chars - scroll);
        }
    }
    if (count <= 0) {
        view->text.assign(joined);
        return view->text.c_str();
    }
    const auto length = static_cast<int32_t>(joined.size());
    const int32_t chars = CountChars(view, joined.data(), length);
    const auto end = static_cast<int32_t>(
        std::min<int64_t>({int64_t{first} + count, int64_t{limit}, int64_t{chars}}));
    if (first >= end) return "";
    // Field ends become byte positions for the cut.
    for (int32_t& b : bounds) b = CharToByte(view, joined.data(), length, b);
    return CutWindow(view, joined.data(), length, first, end, words, delimiter ? &bounds : nullptr);
}

}  // namespace

int32_t CharLength(const ClvDocView* view, const char* text, int32_t length, int32_t pos) {
    if (!view->local_utf8) return 1;
    return std::min(Utf8Length(static_cast<unsigned char>(text[pos])), length - pos);
}

int32_t CharToByte(const ClvDocView* view, const char* text, int32_t length, int32_t n) {
    if (n <= 0 || length <= 0) return 0;
    if (!view->local_utf8) return std::min(n, length);
    int32_t pos = 0;
    while (n-- > 0 && pos < length) pos += CharLength(view, text, length, pos);
    return pos;
}

int32_t CountChars(const ClvDocView* view, const char* text, int32_t length) {
    if (!view->local_utf8) return length;
    int32_t count = 0;
    for (int32_t pos = 0; pos < length; ++count) pos += CharLength(view, text, length, pos);
    return count;
}

void PrepareFixedView(ClvDocView* view) {
    const ClvDocDesc* doc = view->doc;
    const int32_t d = view->data_start;
    const int32_t count = doc->fields != nullptr ? std::max(doc->field_count, 0) : 0;
    view->field_offset.assign(count, 0);
    view->field_width.assign(count, 0);
    for (int32_t i = 0; i < count; ++i) {
        const ClvViewField& field = doc->fields[i];
        // A field that begins in the control bytes, ends before it begins or
        // lies past the longest record cannot be shown: it has no width.
        const int32_t end = std::min(field.end, CLV_RECORD_MAX);
        if (field.start <= d || end < field.start) continue;
        view->field_offset[i] = field.start - d - 1;
        view->field_width[i] = end - field.start + 1;
    }
    const CsvLogView& log_view = doc->log_view;
    view->has_order = log_view.display_count >= 0;
    view->order.clear();
    const int32_t listed = std::min(log_view.display_count, CLV_MAX_DISPLAY_ORDER);
    for (int32_t i = 0; i < listed; ++i) {
        const int32_t number = log_view.display_order[i];
        if (number >= 1 && number <= count) view->order.push_back(number - 1);
    }
    view->locked = std::clamp(log_view.locked_fields, 0, static_cast<int32_t>(view->order.size()));
    view->validation_offset = doc->validation_col - d - 1;
}

void JoinFields(const ClvDocView* view, const char* text, int32_t length, size_t first,
                size_t count, std::string& out, std::vector<int32_t>* bounds) {
    int32_t position = 0;
    for (size_t i = first; i < first + count && i < view->order.size(); ++i) {
        const int32_t field = view->order[i];
        CopyFieldChars(view, text, length, view->field_offset[field], view->field_width[field],
                       out);
        position += view->field_width[field];
        if (bounds) bounds->push_back(position);
    }
}

}  // namespace clvp

void ClvProcessChangedLogView(ClvDocView* view) {
    if (view == nullptr) return;
    clvp::PrepareFixedView(view);
    view->fixed_width = 0;
    for (int32_t field : view->order) view->fixed_width += view->field_width[field];
    view->view_width = std::max(view->longest_line, view->fixed_width);
    ClvReleasePage(view);
}

const char* ClvGetLine(ClvDocView* view, int32_t line, int32_t scroll_col, int32_t first_col,
                       int32_t col_count, uint8_t delimiter, uint8_t words) {
    if (view == nullptr || first_col < 0) return nullptr;
    const ClvLine* found = clvp::FindLine(view, line);
    if (found == nullptr) return nullptr;
    const bool words_on = words && col_count > 0;
    const bool structured = view->validated && view->has_order && !view->field_width.empty() &&
                            line >= view->page_header_lines;
    if (!structured) {
        return clvp::PlainText(view, found, scroll_col, first_col, col_count, words_on);
    }
    return clvp::FieldText(view, found, scroll_col, first_col, col_count, delimiter, words_on);
}

const char* ClvGetOverstruckLine(ClvDocView* view, int32_t line, int32_t n, int32_t column) {
    if (view == nullptr || n < 0 || column < 0) return nullptr;
    const ClvLine* found = clvp::FindLine(view, line);
    if (found == nullptr || n > found->overstruck) return nullptr;
    const char* text = found->text;
    for (int32_t i = 0; i < n; ++i) text += strlen(text) + 1;
    const auto length = static_cast<int32_t>(strlen(text));
    if (column >= clvp::CountChars(view, text, length)) return "";
    return text + clvp::CharToByte(view, text, length, column);
}
