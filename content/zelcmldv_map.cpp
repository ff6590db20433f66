// Mappings between the display lines of the loaded page and the records they
// come from: which lines are records' own lines, the lines of a record,
// display columns to byte columns of the record and back, a record's control
// byte, a record's line rebuilt with its control bytes, and the first data
// line on which fields hold given texts.
//
// Records are numbered from 1 within the page; a blank line that carriage
// control inserts belongs to the record it was inserted for and has no
// physical number (-1).
#include <algorithm>
#include <cstring>

#include "content/zelcmldvp.h"

namespace {

// The first line of the loaded page with that physical number (`physical`)
// or belonging to that record.
const ClvLine* FindRecordLine(const ClvDocView* view, int32_t number, bool physical) {
    for (const ClvLine* line : view->lines) {
        if ((physical ? line->physical : line->record) == number) return line;
    }
    return nullptr;
}

// One more column for a line whose form feed was taken off its text.
int32_t ControlColumns(const ClvDocView* view, const ClvLine* line) {
    const bool form_feed = view->cc_table == NoCarriageControls && line->control == 0x0C;
    return view->data_start + (form_feed ? 1 : 0);
}

}  // namespace

int ClvIsPhysicalLine(ClvDocView* view, int32_t line) {
    const ClvLine* found = view ? clvp::FindLine(view, line) : nullptr;
    return found != nullptr && found->physical != -1 ? 1 : 0;
}

int32_t ClvGetPhysicalLineForLogicalLine(ClvDocView* view, int32_t line) {
    const ClvLine* found = view ? clvp::FindLine(view, line) : nullptr;
    return found ? found->record : -1;
}

int32_t ClvGetFirstLogicalLineForPhysicalLine(ClvDocView* view, int32_t record) {
    const ClvLine* found = view ? FindRecordLine(view, record, false) : nullptr;
    return found ? found->number : -1;
}

int32_t ClvGetLastLogicalLineForPhysicalLine(ClvDocView* view, int32_t record) {
    const ClvLine* found = view ? FindRecordLine(view, record, false) : nullptr;
    if (found == nullptr) return -1;
    while (found->next && found->next->record == record) found = found->next;
    return found->number;
}

int ClvConvertLogicalToPhysical(ClvDocView* view, int32_t* line, int32_t* count, int32_t* column,
                                int32_t* length, uint8_t physical) {
    if (view == nullptr || !line || !count || !column || !length) return 0;
    const ClvLine* found = clvp::FindLine(view, *line);
    if (found == nullptr) return 0;
    // Lines hold text of the local code page, so its layout maps them.
    int32_t start = *column, chars = *length;
    if (KovICU_VisToLogPos(view->context->local_code_page, found->text, &start, &chars, false) !=
        KOVICU_RC_OK) {
        return 0;
    }
    const int32_t from = clvp::CharToByte(view, found->text, found->length, start);
    const int32_t bytes = clvp::CharToByte(view, found->text + from, found->length - from, chars);
    int32_t records = 0;
    const int32_t last = std::min<int64_t>(int64_t{*line} + *count, view->line_count);
    for (int32_t i = *line; i < last; ++i) records += view->lines[i]->physical != -1 ? 1 : 0;
    *line = physical ? found->physical : found->record;
    *column = from + ControlColumns(view, found) + 1;
    *length = bytes;
    *count = records;
    return 1;
}

int ClvConvertPhysicalToLogical(ClvDocView* view, int32_t* line, int32_t* count, int32_t* column,
                                int32_t* length, uint8_t physical) {
    if (view == nullptr || !line || !count || !column || !length) return 0;
    const ClvLine* found = FindRecordLine(view, *line, physical);
    if (found == nullptr) return 0;
    const int32_t from = std::clamp(*column - ControlColumns(view, found) - 1, 0, found->length);
    const int32_t bytes = std::clamp(*length, 0, found->length - from);
    int32_t start = clvp::CountChars(view, found->text, from);
    int32_t chars = clvp::CountChars(view, found->text + from, bytes);
    if (KovICU_VisToLogPos(view->context->local_code_page, found->text, &start, &chars, true) !=
        KOVICU_RC_OK) {
        return 0;
    }
    const int64_t first = found->record;
    const int64_t end = first + std::max(*count, 0);
    int32_t lines = 0;
    for (const ClvLine* l : view->lines) lines += l->record >= first && l->record < end ? 1 : 0;
    *line = found->number;
    *column = start;
    *length = chars;
    *count = lines;
    return 1;
}

int ClvGetCarriageControlChar(ClvDocView* view, int32_t record, unsigned char* control) {
    const ClvLine* found = view ? FindRecordLine(view, record, true) : nullptr;
    if (found == nullptr || control == nullptr) return 0;
    if (view->cc_table == NoCarriageControls && found->control == 0x0C) return 0;
    *control = found->control;
    return 1;
}

int ClvRetrievePhysicalLine(ClvDocView* view, int32_t record, char* buffer, int32_t size) {
    if (view == nullptr || buffer == nullptr || size <= 0) return 0;
    const ClvLine* found = FindRecordLine(view, record, true);
    if (found == nullptr) return 0;
    std::string& out = view->text;
    out.clear();
    if (view->cc_table != NoCarriageControls || found->control == 0x0C) {
        out += static_cast<char>(found->control);
    }
    if (view->doc->table_reference) out += view->blank == 0x40 ? '\xF1' : '1';
    out.append(found->text, found->length);
    const size_t n = std::min(out.size(), static_cast<size_t>(size - 1));
    memcpy(buffer, out.data(), n);
    buffer[n] = '\0';
    return 1;
}

int ClvFindInitialLine(ClvDocView* view, int32_t count, const int32_t* fields,
                       const char* const* texts, int32_t* page, int32_t* line) {
    if (view == nullptr || fields == nullptr || texts == nullptr || !page || !line) return 0;
    const auto known = static_cast<int32_t>(view->field_width.size());
    for (int32_t p = 0; p < view->page_count; ++p) {
        if (!clvp::GetPage(view, p)) continue;
        for (int32_t n = std::max(view->first_data_line, 0); n < view->line_count; ++n) {
            const ClvLine* l = view->lines[n];
            for (int32_t i = 0; i < count; ++i) {
                const int32_t f = fields[i];
                // Only fields that lie in the data, with a text to look for.
                if (f < 0 || f >= known || view->field_width[f] == 0 || texts[i] == nullptr ||
                    texts[i][0] == '\0') {
                    continue;
                }
                const int32_t from =
                    clvp::CharToByte(view, l->text, l->length, view->field_offset[f]);
                const int32_t width =
                    clvp::CharToByte(view, l->text + from, l->length - from, view->field_width[f]);
                if (clvp::CountChars(view, l->text, l->length) < view->field_offset[f] ||
                    width == 0) {
                    continue;
                }
                if (ZelOS_strnistr(l->text + from, texts[i], width) != nullptr) {
                    *page = p;
                    *line = n;
                    return 1;
                }
            }
        }
    }
    return 0;
}
