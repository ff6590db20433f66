// Text output of a whole document (ClvGetDocData): while the opening scan
// reads the records, every display line goes to the data callback ('W') with
// its fields in the order of the fixed view; afterwards the application's
// parameter text is rewritten for the text form of the document, so that the
// text can be shown again with a view of its own.
//
// The lines written are those a loaded page would hold (zelcmldv_page.cpp):
// blank lines that carriage control inserts, and overprinting records merged
// into the line above in merge mode. A line is held back until
// the next one shows that nothing more merges into it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "content/zelcmldvp.h"
#include "content/zelparms.h"

namespace clvp {

struct TextWriter {
    ClvDocView* view;
    std::string pending;  // the line held back
    bool has_pending = false;
    bool pending_fields = false;     // a data line that takes the fixed view
    unsigned char last_control = 0;  // of the record before
    std::string out;
};

namespace {

// A data line rebuilt into the display order of the fixed view, when the
// document has fields and the view gives an order; other lines as they are.
const std::string& ApplyLogViewToLine(TextWriter* writer, const std::string& text, bool fields) {
    const ClvDocView* view = writer->view;
    if (!fields || view->field_width.empty() || !view->has_order) return text;
    writer->out.clear();
    JoinFields(view, text.data(), static_cast<int32_t>(text.size()), 0, view->order.size(),
               writer->out, nullptr);
    return writer->out;
}

void Hold(TextWriter* writer, const char* text, int32_t length, bool fields) {
    FlushText(writer);
    writer->pending.assign(text, length);
    writer->has_pending = true;
    writer->pending_fields = fields;
}

}  // namespace

TextWriter* NewTextWriter(ClvDocView* view) {
    auto* writer = new (std::nothrow) TextWriter;
    if (writer) writer->view = view;
    return writer;
}

void DeleteTextWriter(TextWriter* writer) {
    delete writer;
}

void FlushText(TextWriter* writer) {
    if (!writer->has_pending) return;
    writer->has_pending = false;
    const std::string& line = ApplyLogViewToLine(writer, writer->pending, writer->pending_fields);
    ClvDocView* view = writer->view;
    int64_t unused = 0;
    view->context->data_callback(view->doc, 'W', static_cast<int64_t>(line.size()), &unused,
                                 const_cast<char*>(line.c_str()));
}

void WriteRecord(TextWriter* writer, const RecordKind& kind, bool page_start, int32_t record) {
    ClvDocView* view = writer->view;
    if (page_start) FlushText(writer);  // nothing merges across a page break
    for (int32_t i = 0; i < kind.row->blanks_before; ++i) Hold(writer, "", 0, false);
    const char* text;
    int32_t length;
    OwnText(view, kind, &text, &length);
    if (writer->has_pending && view->doc->log_view.overstrike == 'M' &&
        Overprints(view, kind, writer->last_control)) {
        MergeText(view, writer->pending, text, length);
    } else {
        Hold(writer, text, length, record > view->doc->page_header_rows);
    }
    for (int32_t i = 0; i < kind.row->blanks_after; ++i) Hold(writer, "", 0, false);
    writer->last_control = kind.control;
}

}  // namespace clvp

void ClvSetFixedViewBufferForAscii(ClvDocView* view) {
    if (view == nullptr || view->doc->appl_parms == nullptr) return;
    ClvDocDesc* doc = view->doc;
    char* text = static_cast<char*>(calloc(1, CLV_VIEW_TEXT_SIZE));
    if (text == nullptr) return;
    strncpy(text, doc->appl_parms, CLV_VIEW_TEXT_SIZE - 1);
    free(doc->edited_view);
    doc->edited_view = text;
    if (!clvp::GetPage(view, 0)) return;

    auto line_of = [view](int32_t physical) -> int32_t {
        for (const ClvLine* line : view->lines) {
            if (line->physical == physical) return line->number;
        }
        return -1;
    };
    const int32_t header = line_of(doc->page_header_rows);
    if (header >= 0) ParmsSetNumPageHeaderRows(text, header + 1);
    const int32_t field_header = line_of(doc->page_header_rows + doc->field_header_rows);
    if (field_header >= 0) {
        ParmsSetNumFieldHeaderRows(text, field_header - ParmsGetNumPageHeaderRows(text) + 1);
    }
    const int32_t validation = line_of(doc->validation_row);
    if (validation >= 0) ParmsSetHeaderValidationRow(text, validation + 1);
    const int32_t shift = view->data_start + 1;
    ParmsSetHeaderValidationCol(text, doc->validation_col - shift);

    const int32_t count = doc->fields ? std::clamp(doc->field_count, 0, PARMS_MAX_FIELDS) : 0;
    if (count == 0) return;
    ParmsField fields[PARMS_MAX_FIELDS] = {};
    for (int32_t i = 0; i < count; ++i) {
        fields[i].start = doc->fields[i].start - shift;
        fields[i].end = doc->fields[i].end - shift;
        const size_t n = strnlen(doc->fields[i].name, sizeof fields[i].name2 - 1);
        memcpy(fields[i].name2, doc->fields[i].name, n);
    }
    ParmsSetFields(text, count, fields);
}
