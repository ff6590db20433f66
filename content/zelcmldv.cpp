// The view engine's context, its fixed tables, opening a document with the
// scan that builds its page index, closing it, and the small setters.
//
// Reading and translating records is in zelcmldv_read.cpp, loading a page in
// zelcmldv_page.cpp; the scan of an opened document hands its records to the
// text writer of zelcmldv_text.cpp when it runs for text output.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "content/zelcmldvp.h"

// ---- Tables ------------------------------------------------------------------------

// Rows: control byte, blank lines before, after, new page before, after, print.
const ClvCarriageControl AnsiCarriageControls[] = {
    {'+', 0, 0, 0, 0, 1}, {' ', 0, 0, 0, 0, 1}, {'0', 1, 0, 0, 0, 1},
    {'-', 2, 0, 0, 0, 1}, {'1', 0, 0, 1, 0, 1}, {0xFF, 0, 0, 0, 0, 1},
};
// The same five actions in the same order as the table above, keyed by the EBCDIC codes of those
// characters. A change to one table belongs in the other too.
const ClvCarriageControl AnsiCarriageControlsInEbcdic[] = {
    {0x4E, 0, 0, 0, 0, 1}, {0x40, 0, 0, 0, 0, 1}, {0xF0, 1, 0, 0, 0, 1},
    {0x60, 2, 0, 0, 0, 1}, {0xF1, 0, 0, 1, 0, 1}, {0xFF, 0, 0, 0, 0, 1},
};
// Here the blank lines mostly follow the printed line: 0x11 prints and then leaves one blank line,
// while 0x13 prints nothing and only adds one. 0x89 ends the page after its line, and 0x8B starts
// a new page without printing.
const ClvCarriageControl MachineCarriageControls[] = {
    {0x01, 0, 0, 0, 0, 1}, {0x09, 0, 0, 0, 0, 1}, {0x11, 0, 1, 0, 0, 1}, {0x19, 0, 2, 0, 0, 1},
    {0x89, 0, 0, 0, 1, 1}, {0x0B, 0, 0, 0, 0, 0}, {0x13, 1, 0, 0, 0, 0}, {0x1B, 2, 0, 0, 0, 0},
    {0x8B, 0, 0, 1, 0, 0}, {0xFF, 0, 0, 0, 0, 1},
};
// With only the closing row, IndexRows maps all byte values to plain printing with no spacing.
// ChooseCarriageControl also compares against this table's address to tell that records carry no
// control byte.
const ClvCarriageControl NoCarriageControls[] = {
    {0xFF, 0, 0, 0, 0, 1},
};

// Rows: combined code page, its single-byte part, its double-byte part. A part may occur in
// several rows, as 300 and 37 do.
const ClvCombinedCodepage CombinedCodepages[6] = {
    {930, 290, 300}, {931, 37, 300}, {939, 1027, 300},
    {933, 833, 834}, {937, 37, 835}, {935, 836, 837},
};

const unsigned char DefaultEbcdicToAsciiTable[256] = {
    0x00, 0x01, 0x02, 0x03, 0xcf, 0x09, 0xd3, 0x7f, 0xd4, 0xd5, 0xc3, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x02, 0x13, 0xc7, 0xb4, 0x08, 0xc9, 0x18, 0x19, 0xcc, 0xcd, 0x83, 0x1d, 0xd2, 0x1f,
    0x81, 0x82, 0x1c, 0x84, 0x86, 0x0a, 0x17, 0x1b, 0x89, 0x91, 0x92, 0x95, 0xa2, 0x05, 0x06, 0x07,
    0xe0, 0xee, 0x16, 0xe5, 0xd0, 0x1e, 0xea, 0x04, 0x8a, 0xf6, 0xc6, 0xc2, 0x14, 0x15, 0xc1, 0x1a,
    0x20, 0xa6, 0xe1, 0x80, 0xeb, 0x90, 0x9f, 0xe2, 0xab, 0x8b, 0x9b, 0x2e, 0x3c, 0x28, 0x2b, 0x7c,
    0x26, 0xa9, 0xaa, 0x9c, 0xdb, 0xa5, 0x99, 0xe3, 0xa8, 0x9e, 0x21, 0x24, 0x2a, 0x29, 0x3b, 0x5e,
    0x2d, 0x2f, 0xdf, 0xdc, 0x9a, 0xdd, 0xde, 0x98, 0x9d, 0xac, 0xba, 0x2c, 0x25, 0x5f, 0x3e, 0x3f,
    0xd7, 0x88, 0x94, 0xb0, 0xb1, 0xb2, 0xfc, 0xd6, 0xfb, 0x60, 0x3a, 0x23, 0x40, 0x27, 0x3d, 0x22,
    0xf8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x96, 0xa4, 0xf3, 0xaf, 0xae, 0xc5,
    0x8c, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x71, 0x72, 0x97, 0x87, 0xce, 0x93, 0xf1, 0xfe,
    0xc8, 0x7e, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0xef, 0xc0, 0xda, 0x5b, 0xf2, 0xf9,
    0xb5, 0xb6, 0xfd, 0xb7, 0xb8, 0xb9, 0xe6, 0xbb, 0xbc, 0xbd, 0x8d, 0xd9, 0xbf, 0x5d, 0xd8, 0xc4,
    0x7b, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xcb, 0xca, 0xbe, 0xe8, 0xec, 0xed,
    0x7d, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f, 0x50, 0x51, 0x52, 0xa1, 0xad, 0xf5, 0xf4, 0xa3, 0x8f,
    0x5c, 0xe7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0xa0, 0x85, 0x8e, 0xe9, 0xe4, 0xd1,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xb3, 0xf7, 0xf0, 0xfa, 0xa7, 0xff,
};

namespace {

// The row of every control byte of a table: its own row, else the table's
// last row (0xFF), which applies to every byte the table does not list.
void IndexRows(ClvDocView* view, const ClvCarriageControl* table) {
    // The search has no other bound, so every table must end with a 0xFF row.
    const ClvCarriageControl* last = table;
    while (last->control != 0xFF) ++last;
    // The default goes in first and the listed rows then overwrite their own slots, so no lookup
    // in cc_rows finds a null pointer.
    for (auto& row : view->cc_rows) row = last;
    for (const ClvCarriageControl* row = table; row != last; ++row)
        view->cc_rows[row->control] = row;
    view->cc_table = table;
}

// The carriage-control table, overprint character and data start column.
void ChooseCarriageControl(ClvDocView* view, bool local_ebcdic) {
    // The control table follows the local code page, not the document's, so control bytes are
    // expected in the local encoding when they are looked up.
    const ClvDocDesc* doc = view->doc;
    if (doc->carriage_control == 'A') {
        IndexRows(view, local_ebcdic ? AnsiCarriageControlsInEbcdic : AnsiCarriageControls);
    } else if (doc->carriage_control == 'M') {
        IndexRows(view, MachineCarriageControls);
    } else {
        IndexRows(view, NoCarriageControls);
    }
    view->overprint = local_ebcdic ? 0x4E : '+';
    // Each leading byte in use pushes the data one column right: with carriage control 'A' and a
    // table reference it starts at 2, with neither at 0. This reads cc_table, so it must come
    // after IndexRows.
    view->data_start =
        (view->cc_table != NoCarriageControls ? 1 : 0) + (doc->table_reference ? 1 : 0);
}

// Translation by tables: the kind of the code page and its table.
bool ChooseTable(ClvDocView* view) {
    // Gives false when no table is found. For 930 the kind becomes 'C' and the table looked up is
    // that of 290; for 300 the kind is 'D' and the lookup keeps 300; a page that is in neither
    // column, such as 37, stays 'S'.
    int32_t code_page = view->doc->code_page;
    view->table_kind = 'S';
    for (const ClvCombinedCodepage& row : CombinedCodepages) {
        if (row.combined == code_page) {
            view->table_kind = 'C';
            code_page = row.single_byte;  // the single-byte part is what the table translates
            break;
        }
        if (row.double_byte == code_page) view->table_kind = 'D';
    }
    view->table = clvp::FindCodepageTable(view->context, code_page);
    return view->table != nullptr;
}

// Appends the view to the context's list. The list and open_docs change together under doc_mutex,
// so the count matches the list whenever the mutex is free.
void Link(ClvContext* context, ClvDocView* view) {
    ZelOS_WaitForMutex(context->doc_mutex);
    view->prev = context->last_view;
    view->next = nullptr;
    (context->last_view ? context->last_view->next : context->first_view) = view;
    context->last_view = view;
    ++context->open_docs;
    ZelOS_ReleaseMutex(context->doc_mutex);
}

// The neighbours, or the context's ends where there is none, are joined around the view. The
// view's own prev and next stay as they were, so it must not be unlinked twice.
void Unlink(ClvContext* context, ClvDocView* view) {
    ZelOS_WaitForMutex(context->doc_mutex);
    (view->prev ? view->prev->next : context->first_view) = view->next;
    (view->next ? view->next->prev : context->last_view) = view->prev;
    --context->open_docs;
    ZelOS_ReleaseMutex(context->doc_mutex);
}

// Also serves a view that OpenView gave up halfway: the view starts zeroed, so members not yet set
// are null and are skipped. It does not touch the context's list, so a linked view has to go
// through Unlink first. Buffers handed in by the caller are left to the caller.
void FreeView(ClvDocView* view) {
    clvp::FreePage(view);
    for (ClvLine* line : view->pool) {
        free(line->text);
        delete line;
    }
    if (view->converter) KovICU_Term(view->converter);
    if (view->owns_record) free(view->record);
    if (view->owns_line) free(view->line);
    delete view;
}

// Statistics of the page being counted by the scan.
struct PageCount {
    int32_t lines = 0;  // every record counted
    int32_t shown = 0;  // only records that do not overprint
};

// Keeps the largest counts seen over the pages. Both are kept since overprinted records add to
// lines but not to shown, so the two maxima may come from different pages.
void ClosePage(ClvDocView* view, const PageCount& page) {
    if (page.lines > view->max_page_lines) view->max_page_lines = page.lines;
    if (page.shown > view->max_page_lines_shown) view->max_page_lines_shown = page.shown;
}

// Reads the whole document once and records where every page begins. With a
// page limit the scan stops at the first record of the page after the last
// one kept, so that the index ends where that page ends.
void Scan(ClvDocView* view, int32_t page_limit, clvp::TextWriter* writer) {
    // On return page_offsets holds the start of each page plus one closing offset, so page n spans
    // entries n and n + 1. Three pages give four entries; a document without pages gives one.
    const ClvDocDesc* doc = view->doc;
    std::vector<int64_t>& pages = view->page_offsets;
    pages.clear();
    // A document that can't be positioned gets the closing entry alone, which makes it a view with
    // zero pages rather than a failed open.
    if (!clvp::SeekTo(view, 0)) {
        pages.push_back(0);
        return;
    }
    PageCount page;
    bool page_after = false;
    bool counted = false;  // the current page has a counted line
    unsigned char prev_control = 0;
    int32_t record = 0;
    int64_t end = -1;
    // A scan that writes text never asks GetLine for its leading mode, whatever the view's
    // setting.
    const bool leading = view->scan_leading && writer == nullptr;
    while (clvp::GetLine(view, leading) == 0) {
        const clvp::RecordKind kind = clvp::Classify(view);
        // A comment record is passed over before any state changes, so a pending page_after still
        // applies to the next real record.
        if (kind.comment) continue;
        const int32_t lines = clvp::CountedLines(kind);
        // With 60 lines per page and 59 counted, a record worth 2 lines makes 61 and opens a new
        // page. The test for page.lines > 0 lets a record larger than the limit go on a fresh page
        // instead of being pushed off it.
        const bool by_count =
            doc->lines_per_page > 0 && page.lines > 0 && page.lines + lines > doc->lines_per_page;
        // The first record that isn't a comment opens page one whatever its control byte says, so
        // pages.back() is valid from here on.
        const bool start =
            pages.empty() || kind.row->page_before || page_after || by_count || kind.form_feed;
        if (start) {
            // With a limit of 2, the record that would open page three supplies the end offset.
            // That record is neither counted nor written, and page still holds the figures of page
            // two for the ClosePage after the loop.
            if (page_limit > 0 && static_cast<int32_t>(pages.size()) == page_limit) {
                end = view->record_offset;
                break;
            }
            if (!pages.empty()) ClosePage(view, page);
            pages.push_back(view->record_offset);
            // page_may_hold grows and shrinks in step with the page starts, one flag for each, and
            // has no entry for the closing offset.
            if (view->raw_needle != nullptr) view->page_may_hold.push_back(false);
            page = PageCount{};
            counted = false;
            record = 0;
        }
        // The first record of a page has nothing above it to overprint, so it counts as shown even
        // with an overprint control.
        const bool over = !start && clvp::Overprints(view, kind, prev_control);
        page.lines += lines;
        if (!over) page.shown += lines;
        counted = counted || lines > 0;
        page_after = kind.row->page_after;
        prev_control = kind.control;
        // Counts from 1 within the page, comments excluded; the text writer receives this number.
        ++record;
        if (view->raw_needle != nullptr && view->record_may_hold) {
            // Marks the page as a candidate and notes the record. The scan runs forward, so
            // hold_offsets comes out in document order.
            view->page_may_hold.back() = true;
            view->hold_offsets.push_back(view->record_offset);
        }
        if (view->line_chars > view->longest_line) view->longest_line = view->line_chars;
        if (writer) clvp::WriteRecord(writer, kind, start, record);
    }
    // No page limit cut the scan short, so the last page ends where reading stopped.
    if (end < 0) end = view->next_offset;
    if (!pages.empty()) {
        ClosePage(view, page);
        // The dropped page's start becomes the end, so the page before it does not take in the
        // eject record. If it was the only page, the document ends up with none.
        if (!counted) {
            // A last page of nothing but a page eject shows no line: drop it.
            end = pages.back();
            pages.pop_back();
            if (view->raw_needle != nullptr) view->page_may_hold.pop_back();
        }
    }
    if (writer) clvp::FlushText(writer);
    // Must come last: the code above treats pages.back() as a page start, and OpenView subtracts
    // this entry from the page count.
    pages.push_back(end);
}

// Common path of ClvInitDoc, ClvGetDocData and clvp::OpenDoc. A page_limit of 0 means no limit.
// Every failure comes before Link, so FreeView alone undoes it and null is returned.
ClvDocView* OpenView(ClvContext* context, ClvDocDesc* doc, int32_t page_limit, char* record,
                     char* line, bool write_out, void (*prepare)(ClvDocView*, void*) = nullptr,
                     void* data = nullptr) {
    if (context == nullptr || doc == nullptr) return nullptr;
    auto* view = new (std::nothrow) ClvDocView{};
    if (view == nullptr) return nullptr;
    // The view stores the pointer, not a copy, so the descriptor has to stay valid while the view
    // is in use.
    view->doc = doc;
    view->context = context;
    view->page_index = CLV_NO_PAGE;
    view->field_delimiter_on = 1;
    view->field_delimiter = '\t';
    view->record = record;
    view->line = line;
    // A buffer supplied by the caller is taken to hold CLV_RECORD_MAX bytes, with no length passed
    // to check it. The capacities are replaced below for buffers allocated here.
    view->line_capacity = CLV_RECORD_MAX;
    view->record_capacity = CLV_RECORD_MAX;
    if (view->record == nullptr) {
        view->record = static_cast<char*>(malloc(CLV_READ_BLOCK));
        view->record_capacity = CLV_READ_BLOCK;
        view->owns_record = 1;
    }
    if (view->line == nullptr) {
        view->line = static_cast<char*>(malloc(CLV_LINE_BUFFER_SIZE));
        view->line_capacity = CLV_LINE_BUFFER_SIZE;
        view->owns_line = 1;
    }
    // Both allocations are tested together; the ownership flags are already set, and freeing a
    // null pointer does nothing.
    if (view->record == nullptr || view->line == nullptr) {
        FreeView(view);
        return nullptr;
    }

    const int32_t local = context->local_code_page;
    const bool local_ebcdic = KovICU_IsEBCDIC(local);
    view->blank = local_ebcdic ? 0x40 : 0x20;
    view->local_utf8 = KovICU_IsUTF8(local);
    ChooseCarriageControl(view, local_ebcdic);

    if (context->use_converter) {
        // strchr also finds the terminating zero of its string, so a print_mode of 0 must be
        // excluded first or it would be passed on instead of 'N'.
        const char mode =
            doc->print_mode != 0 && strchr("123A", doc->print_mode) ? doc->print_mode : 'N';
        if (KovICU_InitWithParms(context->icu, doc->code_page, local, mode, &view->converter) !=
            KOVICU_RC_OK) {
            // Not fatal: the problem callback is told, and the null converter sends the code below
            // to the translation tables. The open fails only if those have no table either.
            view->converter = nullptr;
            if (context->problem_callback) context->problem_callback(doc, CLV_PROBLEM_NO_CONVERTER);
        }
    }
    // These two describe the document's code page, while blank, overprint and local_utf8 above
    // describe the local one.
    view->ebcdic = KovICU_IsEBCDIC(doc->code_page);
    view->multibyte = !KovICU_IsSBCS(doc->code_page);
    if (view->converter == nullptr && !ChooseTable(view)) {
        FreeView(view);
        return nullptr;
    }
    clvp::MapBytes(view);
    if (doc->record_format == 'S')
        view->delimiter_length = ClvParseRecordDelimiter(doc, view->delimiter);

    clvp::PrepareFixedView(view);
    // The hook runs once translation and delimiter are settled but before the scan, so what it
    // sets, such as raw_needle or scan_leading, takes effect from the first record.
    if (prepare != nullptr) prepare(view, data);
    clvp::TextWriter* writer = nullptr;
    if (write_out && (writer = clvp::NewTextWriter(view)) == nullptr) {
        FreeView(view);
        return nullptr;
    }
    bool scanned = true;
    // The page index grows as records are read and may run out of memory. Catching that here lets
    // the writer and the view be released and turns the exception into a null result.
    try {
        Scan(view, page_limit, writer);
    } catch (const std::bad_alloc&) {
        scanned = false;
    }
    clvp::DeleteTextWriter(writer);
    if (!scanned) {
        FreeView(view);
        return nullptr;
    }
    // The closing offset is not a page: four entries make three pages.
    view->page_count = static_cast<int32_t>(view->page_offsets.size()) - 1;
    view->hold_offsets_known = view->raw_needle != nullptr;
    view->hold_next = 0;
    ClvProcessChangedLogView(view);
    // Linked last, so that other users of the context's list meet only fully opened views.
    Link(context, view);
    return view;
}

}  // namespace

// ---- Context -------------------------------------------------------------------------

int ClvInit(ClvContext** context, ClvDataCallback data, ClvCodepageTableCallback tables,
            ClvProblemCallback problem, const uint16_t* dbcs_table, uint16_t dbcs_entries,
            int32_t dbcs_kind, int32_t local_code_page, uint8_t use_converter, KovIcuStartup* icu) {
    // Returns 1 on success and 0 on failure, with *context null after any failure that had a place
    // to store it. The data and table callbacks are required; the problem callback may be null.
    if (context == nullptr) return 0;
    *context = nullptr;
    if (data == nullptr || tables == nullptr) return 0;
    // The zeroed block gives empty view and table lists and leaves the optional flags off.
    auto* ctx = static_cast<ClvContext*>(calloc(1, sizeof(ClvContext)));
    if (ctx == nullptr) return 0;
    ctx->doc_mutex = ZelOS_CreateMutex();
    ctx->table_mutex = ZelOS_CreateMutex();
    if (ctx->doc_mutex == nullptr || ctx->table_mutex == nullptr) {
        if (ctx->doc_mutex) ZelOS_DestroyMutex(ctx->doc_mutex);
        if (ctx->table_mutex) ZelOS_DestroyMutex(ctx->table_mutex);
        free(ctx);
        return 0;
    }
    ctx->dbcs_table = dbcs_table;
    // Without a table the entry count is forced to 0, so the two can't disagree.
    ctx->dbcs_entries = dbcs_table ? dbcs_entries : 0;
    ctx->dbcs_kind = dbcs_kind;
    ctx->local_code_page = local_code_page;
    ctx->thousands_separator = ',';
    ctx->data_callback = data;
    ctx->table_callback = tables;
    ctx->problem_callback = problem;
    ctx->use_converter = use_converter;
    ctx->icu = icu;
    *context = ctx;
    return 1;
}

// Closes views still open, then frees the code page tables they point to. The mutexes go last
// because ClvTermDoc locks doc_mutex to unlink each view; each such call moves first_view on,
// which ends the loop.
void ClvTerm(ClvContext* context) {
    if (context == nullptr) return;
    while (context->first_view) ClvTermDoc(context->first_view);
    for (ClvCodepageTable* table = context->first_table; table;) {
        ClvCodepageTable* next = table->next;
        free(table);
        table = next;
    }
    ZelOS_DestroyMutex(context->doc_mutex);
    ZelOS_DestroyMutex(context->table_mutex);
    free(context);
}

void ClvIgnoreMachineCarriageControlComments(ClvContext* context, uint8_t flag) {
    if (context) context->ignore_comments = flag;
}

void ClvSetCharForThouSep(ClvContext* context, char separator) {
    if (context) context->thousands_separator = separator;
}

void ClvSetBidiSystem(ClvContext* context, uint8_t flag) {
    if (context) context->bidi = flag;
}

// Only the low byte counts, so 0x120 is tested as 0x20 and gives 1. The cast also keeps negative
// char values out of isspace, which isn't defined for them.
int ClvIsSpace(int c) {
    return isspace(static_cast<unsigned char>(c)) ? 1 : 0;
}

// ---- Documents -----------------------------------------------------------------------

namespace clvp {

// Opens without a page limit and with buffers owned by the view; prepare gets the view and data
// before the scan.
ClvDocView* OpenDoc(ClvContext* context, ClvDocDesc* doc, void (*prepare)(ClvDocView*, void*),
                    void* data) {
    return OpenView(context, doc, 0, nullptr, nullptr, false, prepare, data);
}

}  // namespace clvp

ClvDocView* ClvInitDoc(ClvContext* context, ClvDocDesc* doc, int32_t page_limit, char* record,
                       char* line) {
    return OpenView(context, doc, page_limit, record, line, false);
}

void ClvTermDoc(ClvDocView* view) {
    if (view == nullptr) return;
    // Unlinking needs the view's prev, next and context, so it has to come before the view is
    // deleted. The descriptor is not freed.
    Unlink(view->context, view);
    FreeView(view);
}

int64_t ClvGetPageOffsetInFile(ClvDocView* view, int32_t page) {
    if (view == nullptr || page < 0) return -1;
    // Pages count from 0. A page past the end is clamped to page_count, whose entry is the closing
    // offset: with three pages, asking for page 7 gives the end of the third.
    if (page > view->page_count) page = view->page_count;
    return view->page_offsets[page];
}

int ClvGetDocData(ClvContext* context, ClvDocDesc* doc, int32_t page_limit) {
    // The text is written by the scan inside OpenView, so the view is needed only briefly
    // afterwards. A document without pages still returns 1; 0 means the open failed.
    ClvDocView* view = OpenView(context, doc, page_limit, nullptr, nullptr, true);
    if (view == nullptr) return 0;
    if (view->page_count > 0) ClvSetFixedViewBufferForAscii(view);
    ClvTermDoc(view);
    return 1;
}

void ClvSetLinePad(ClvDocView* view, uint8_t flag) {
    if (view) view->line_pad = flag;
}

// Replaces the default set at opening, which is a tab, switched on.
void ClvSetFieldDelimiter(ClvDocView* view, char delimiter, uint8_t flag) {
    if (view == nullptr) return;
    view->field_delimiter = delimiter;
    view->field_delimiter_on = flag;
}

void ClvSetDocStringConversionExit(ClvDocView* view, ClvStringConversionExit exit) {
    if (view) view->string_exit = exit;
}

// A delimiter without a whole byte in it could never split a record, so it
// is taken as an empty one; only an empty one is written back.
int32_t ClvParseRecordDelimiter(ClvDocDesc* doc, unsigned char bytes[16]) {
    char* digits = doc->record_delimiter;
    // The length is bounded because the field may lack a terminating zero.
    const size_t length = strnlen(digits, sizeof doc->record_delimiter - 1);
    int32_t count = 0;
    // Takes two hex digits per byte and ignores an odd last digit: "0D0" gives the single byte
    // 0x0D. At most 15 of the 16 bytes are filled.
    for (size_t i = 0; i + 1 < length && count < 15; i += 2) {
        bytes[count++] = static_cast<unsigned char>(clvp::atox(digits + i, 2));
    }
    if (count == 0) {
        // Five bytes, so the terminating zero is copied as well. A lone digit such as "D" stays as
        // it is in the descriptor, though the view still uses 0x0D 0x0A.
        if (length == 0) memcpy(digits, "0D0A", 5);
        bytes[0] = 0x0D;
        bytes[1] = 0x0A;
        count = 2;
    }
    return count;
}
