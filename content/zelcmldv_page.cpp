// Loading one page of an opened document into display lines: blank lines
// that carriage control inserts, overprinting records (a line of their own,
// merged into the line above, or kept as further overstruck texts), the
// page's header-line counts, and the check that decides whether the page is
// a structured page of the fixed view.
//
// Line records are kept in a pool of the view and reused from page to page,
// with their text buffers, so that paging through a document allocates
// nothing once its longest page has been seen.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "content/zelcmldvp.h"

namespace clvp {
namespace {

// Room for `size` bytes of text in the line.
bool Reserve(ClvLine* line, int32_t size) {
    if (size <= line->capacity) return true;
    const int32_t grown = std::max(size, 2 * line->capacity);
    char* text = static_cast<char*>(realloc(line->text, grown));
    if (text == nullptr) return false;
    line->text = text;
    line->capacity = grown;
    return true;
}

// Replaces the line's text (and any further overstruck texts).
bool SetText(ClvLine* line, const char* text, int32_t length) {
    if (!Reserve(line, length + 1)) return false;
    memcpy(line->text, text, length);
    line->text[length] = '\0';
    line->length = length;
    line->size = length + 1;
    line->overstruck = 0;
    return true;
}

// Appends a further overstruck text to the line (full overstrike mode).
bool AppendOverstruck(ClvLine* line, const char* text, int32_t length) {
    if (!Reserve(line, line->size + length + 1)) return false;
    memcpy(line->text + line->size, text, length);
    line->text[line->size + length] = '\0';
    line->size += length + 1;
    ++line->overstruck;
    return true;
}

bool IsBlank(const ClvDocView* view, const char* c, int32_t n) {
    return n == 1 && (c[0] == '\0' || static_cast<unsigned char>(c[0]) == view->blank);
}

bool IsLetterOrDigit(const ClvDocView* view, const char* c, int32_t n) {
    if (n > 1) return true;  // a character beyond ASCII counts as a letter
    const auto b = static_cast<unsigned char>(c[0]);
    if (view->blank == 0x40) {
        return (b >= 0x81 && b <= 0x89) || (b >= 0x91 && b <= 0x99) || (b >= 0xA2 && b <= 0xA9) ||
               (b >= 0xC1 && b <= 0xC9) || (b >= 0xD1 && b <= 0xD9) || (b >= 0xE2 && b <= 0xE9) ||
               (b >= 0xF0 && b <= 0xF9);
    }
    return b >= 0x80 || isalnum(b);
}

}  // namespace

void OwnText(const ClvDocView* view, const RecordKind& kind, const char** text, int32_t* length) {
    const int32_t start = TextStart(view, kind);
    if (!kind.row->print || start >= view->line_length) {
        *text = reinterpret_cast<const char*>(&view->blank);
        *length = 1;
        return;
    }
    *text = view->line + start;
    *length = view->line_length - start;
}

void MergeText(const ClvDocView* view, std::string& line, const char* text, int32_t length) {
    std::string merged;
    merged.reserve(std::max<size_t>(line.size(), length));
    const auto old_length = static_cast<int32_t>(line.size());
    int32_t i = 0, j = 0;
    while (i < old_length || j < length) {
        const int32_t a = i < old_length ? CharLength(view, line.data(), old_length, i) : 0;
        const int32_t b = j < length ? CharLength(view, text, length, j) : 0;
        const char* old_char = line.data() + i;
        const char* new_char = text + j;
        bool take_new;
        if (b == 0) {
            take_new = false;
        } else if (a == 0 || IsBlank(view, old_char, a)) {
            take_new = true;
        } else {
            take_new = !IsLetterOrDigit(view, old_char, a) && IsLetterOrDigit(view, new_char, b);
        }
        merged.append(take_new ? new_char : old_char, take_new ? b : a);
        i += a;
        j += b;
    }
    line.swap(merged);
}

ClvLine* AllocateLineBuffer(ClvDocView* view, const char* text, int32_t length, int32_t physical,
                            int32_t record, unsigned char control) {
    ClvLine* line;
    if (!view->pool.empty()) {
        line = view->pool.back();
        view->pool.pop_back();
    } else if ((line = new (std::nothrow) ClvLine{}) == nullptr) {
        return nullptr;
    }
    if (!SetText(line, text, length)) {
        view->pool.push_back(line);
        return nullptr;
    }
    line->number = static_cast<int32_t>(view->lines.size());
    line->physical = physical;
    line->record = record;
    line->control = control;
    line->prev = view->last_line;
    line->next = nullptr;
    (view->last_line ? view->last_line->next : view->first_line) = line;
    view->last_line = line;
    view->lines.push_back(line);
    view->line_count = line->number + 1;
    return line;
}

bool InsertBlankLines(ClvDocView* view, int32_t count, int32_t record) {
    for (int32_t i = 0; i < count; ++i) {
        if (AllocateLineBuffer(view, "", 0, -1, record, 0) == nullptr) return false;
    }
    return true;
}

void FreePage(ClvDocView* view) {
    view->pool.insert(view->pool.end(), view->lines.begin(), view->lines.end());
    view->lines.clear();
    view->first_line = view->last_line = view->current_line = nullptr;
    view->line_count = 0;
    view->validated = 0;
}

ClvLine* FindLine(ClvDocView* view, int32_t number) {
    if (number < 0 || number >= static_cast<int32_t>(view->lines.size())) return nullptr;
    view->current_line = view->lines[number];
    return view->current_line;
}

int GetPage(ClvDocView* view, int32_t page, int64_t last_record) {
    if (page == view->page_index && page != CLV_NO_PAGE && last_record < 0) return 1;
    FreePage(view);
    view->page_index = CLV_NO_PAGE;
    if (page < 0 || page >= view->page_count) return 0;
    const int64_t end = view->page_offsets[page + 1];
    if (!SeekTo(view, view->page_offsets[page], end - view->page_offsets[page])) return 0;
    const ClvDocDesc* doc = view->doc;
    const char mode = doc->log_view.overstrike;
    const int32_t header_rows = doc->page_header_rows;
    const int32_t field_rows = header_rows + doc->field_header_rows;
    int32_t header_lines = -1, field_lines = -1;
    std::string merged;
    // Machine control decides overprinting by the control byte of the record
    // before, which a merged line no longer shows.
    unsigned char last_control = 0;
    view->record_counter = 0;
    bool ok = true;
    try {
        while (ok && view->next_offset < end && GetLine(view) == 0) {
            const RecordKind kind = Classify(view);
            if (kind.comment) continue;
            const int32_t record = ++view->record_counter;
            ok = InsertBlankLines(view, kind.row->blanks_before, record);
            ClvLine* prev = view->last_line;
            const char* text;
            int32_t length;
            OwnText(view, kind, &text, &length);
            if (ok && prev != nullptr && Overprints(view, kind, last_control)) {
                if (mode == 'M') {
                    merged.assign(prev->text, prev->length);
                    MergeText(view, merged, text, length);
                    ok = SetText(prev, merged.data(), static_cast<int32_t>(merged.size()));
                } else {
                    ok = AppendOverstruck(prev, text, length);
                }
            } else if (ok) {
                ok =
                    AllocateLineBuffer(view, text, length, record, record, kind.control) != nullptr;
            }
            ok = ok && InsertBlankLines(view, kind.row->blanks_after, record);
            last_control = kind.control;
            if (record == header_rows) header_lines = view->line_count;
            if (record == field_rows && field_rows > header_rows) field_lines = view->line_count;
            if (view->record_offset == last_record) break;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        FreePage(view);
        return 0;
    }
    // Header rows the page does not reach take all of its lines.
    view->page_header_lines = header_rows <= 0    ? 0
                              : header_lines >= 0 ? header_lines
                                                  : view->line_count;
    if (doc->field_header_rows <= 0) {
        view->field_header_lines = 0;
    } else {
        view->field_header_lines =
            (field_lines >= 0 ? field_lines : view->line_count) - view->page_header_lines;
    }
    view->first_data_line = view->page_header_lines + view->field_header_lines;
    view->page_index = last_record < 0 ? page : CLV_NO_PAGE;
    ValidatePage(view);
    view->current_line = view->first_line;
    return 1;
}

void ValidatePage(ClvDocView* view) {
    const ClvDocDesc* doc = view->doc;
    const CsvLogView& log_view = doc->log_view;
    view->validated = 0;
    view->locked_width = 0;
    view->lock_header = log_view.lock_header && view->first_data_line > 0;
    const bool has_fields = !view->field_width.empty();
    if (log_view.overstrike == 'F' || !(view->has_order || log_view.lock_header) ||
        (has_fields && doc->validation_col <= 0)) {
        return;
    }
    const ClvLine* row = nullptr;
    for (const ClvLine* line : view->lines) {
        if (line->physical == doc->validation_row ||
            (log_view.overstrike == 'M' && line->record == doc->validation_row)) {
            row = line;
            break;
        }
    }
    if (row == nullptr) return;
    const size_t n = strnlen(doc->validation_value, sizeof doc->validation_value - 1);
    // An empty value reads nothing and validates every page that has the row;
    // any other value must lie within the line from a column inside it.
    if (n > 0) {
        if (view->validation_offset < 0) return;
        const int32_t at = CharToByte(view, row->text, row->length, view->validation_offset);
        if (static_cast<size_t>(row->length - at) < n ||
            memcmp(row->text + at, doc->validation_value, n) != 0) {
            return;
        }
    }
    view->validated = 1;
    if (view->has_order) {
        for (int32_t i = 0; i < view->locked; ++i)
            view->locked_width += view->field_width[view->order[i]];
    }
}

}  // namespace clvp

int ClvSetPage(ClvDocView* view, int32_t page) {
    if (view == nullptr) return 0;
    return clvp::GetPage(view, page);
}

void ClvReleasePage(ClvDocView* view) {
    if (view == nullptr) return;
    clvp::FreePage(view);
    view->page_index = CLV_NO_PAGE;
}
