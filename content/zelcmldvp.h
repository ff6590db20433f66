// Private to the line-data view engine (content/zelcmldv*.cpp): the record
// reader, page loading, the character arithmetic of line texts and the fixed
// view's field layout, shared by the engine's files and nothing else.
#pragma once

#include <cstdint>
#include <string>

#include "content/zelclv.h"

namespace clvp {

// ---- Opening (zelcmldv.cpp) ----------------------------------------------------

// ClvInitDoc for the whole document, with `prepare(view, data)` called once
// the view knows how its records translate and before it reads them (a find
// list sets view->raw_needle there).
ClvDocView* OpenDoc(ClvContext* context, ClvDocDesc* doc, void (*prepare)(ClvDocView*, void*),
                    void* data);

// ---- Reading records (zelcmldv_read.cpp) --------------------------------------

// Seeks the data to `offset` and starts reading records there, reading at
// most `limit` bytes when it is not negative. False when the data callback
// refuses the seek.
bool SeekTo(ClvDocView* view, int64_t offset, int64_t limit = -1);
// Reads the next record and translates it into view->line (line_length bytes,
// terminated). 0 for a record, 1 at the end of the data, for a record longer
// than CLV_RECORD_MAX or when a read fails. view->record_offset is where the
// record began. With `leading` (allowed when view->scan_leading is set) only
// the control, table-reference and first data bytes are translated: enough
// for the page rules; view->line_chars still tells the whole line's length.
// With view->raw_needle set, view->record_may_hold tells whether the
// record's bytes may hold it, and a record that cannot is read as with
// `leading`.
int GetLine(ClvDocView* view, bool leading = false);
// Makes view->byte_map (and with a converter of a single-byte page
// view->byte_text) for translation by the view's table or converter.
void MapBytes(ClvDocView* view);

// What the page rules need to know about the record just read.
struct RecordKind {
    const ClvCarriageControl* row;  // its carriage-control row
    unsigned char control;          // its control byte (0 without one)
    bool comment;                   // a machine-control comment record the context skips
    bool only_page;                 // a machine-control record holding only 0x8B
    bool form_feed;                 // a form feed starts it in a document without carriage control
    bool has_text;                  // it holds data after the data start column
};
RecordKind Classify(const ClvDocView* view);
// Lines the page index counts for the record.
int32_t CountedLines(const RecordKind& kind);
// True when the record's text goes onto the line before it rather than a new
// line; `prev_control` is the control byte of the record before. (Machine
// control overprints after a record written without spacing, 0x01; the
// record before decides, not the line, which after a merge still shows the
// 0x01 of its first record.)
bool Overprints(const ClvDocView* view, const RecordKind& kind, unsigned char prev_control);
// Where the current line's text begins in view->line: after the data start
// column, and after a leading form feed of a document without carriage control.
int32_t TextStart(const ClvDocView* view, const RecordKind& kind);

// The translation table of a code page from the context's cache, made on
// first use; null when memory fails.
const unsigned char* FindCodepageTable(ClvContext* context, int32_t code_page);
// The local code of a double-byte code through the context's DBCS table.
uint16_t ConvertDbcsChar(const ClvContext* context, uint16_t code);
// Value of the first n hexadecimal digits of text; 0 when any is not one.
int32_t atox(const char* text, int n);

// ---- Loading pages (zelcmldv_page.cpp) ----------------------------------------

// Loads the page into lines: 1, or 0 for an index outside the pages or when
// the page cannot be read. With `last_record` (a record's offset) the load
// ends after that record's lines: the page is then loaded only in part, and
// not kept as the loaded page.
int GetPage(ClvDocView* view, int32_t page, int64_t last_record = -1);
// The line of the loaded page with that number (which becomes the current
// line), or null.
ClvLine* FindLine(ClvDocView* view, int32_t number);
// Returns the loaded lines to the view's pool.
void FreePage(ClvDocView* view);
// Appends a line holding a copy of the text; null when memory fails.
ClvLine* AllocateLineBuffer(ClvDocView* view, const char* text, int32_t length, int32_t physical,
                            int32_t record, unsigned char control);
// Appends `count` empty lines that belong to the record.
bool InsertBlankLines(ClvDocView* view, int32_t count, int32_t record);
// The text of the record just read as a line of its own: after the data
// start column (and a leading form feed), or one blank for a record that does
// not print or holds no text.
void OwnText(const ClvDocView* view, const RecordKind& kind, const char** text, int32_t* length);
// Merges an overprinting text into a line's text (merge mode): the new
// character shows where the old one is blank, or where it is neither letter
// nor digit and the new one is.
void MergeText(const ClvDocView* view, std::string& line, const char* text, int32_t length);
// Decides whether the loaded page is a structured page of the fixed view.
void ValidatePage(ClvDocView* view);

// ---- Line texts (zelcmldv_line.cpp) --------------------------------------------

// Byte position of the n-th character of a text (stopping at its end) and the
// number of characters in it: lines of a UTF-8 local page count characters,
// all others bytes.
int32_t CharToByte(const ClvDocView* view, const char* text, int32_t length, int32_t n);
int32_t CountChars(const ClvDocView* view, const char* text, int32_t length);
// Bytes of the character at text[pos]: by its lead byte on a UTF-8 page (a
// byte that cannot lead counts alone), never past the text's end; 1 on
// every other page.
inline int32_t CharLength(const ClvDocView* view, const char* text, int32_t length, int32_t pos) {
    if (!view->local_utf8) return 1;
    const auto lead = static_cast<unsigned char>(text[pos]);
    int32_t n = 1;
    if (lead >= 0xF0) {
        n = lead <= 0xF7 ? 4 : 1;
    } else if (lead >= 0xE0) {
        n = 3;
    } else if (lead >= 0xC0) {
        n = 2;
    }
    return n < length - pos ? n : length - pos;
}
// Checks the fixed view of the current logical view against the document:
// field offsets and widths, display order and locked count, validation offset.
void PrepareFixedView(ClvDocView* view);
// The line's text rearranged into the display order of the fixed view, each
// field padded with blanks to its width. `bounds` (when given) receives the
// character position where each field ends.
void JoinFields(const ClvDocView* view, const char* text, int32_t length, size_t first,
                size_t count, std::string& out, std::vector<int32_t>* bounds);

// ---- Finding (zelcmldv_find.cpp, zelcmldv_cond.cpp) ------------------------------

// Where a field (0-based) lies in the lines of a structured page as the view
// arranges them, in characters: after the fields before it in the display
// order, or at its own offset when the view gives no order. False when the
// field does not exist or is not shown.
bool FieldRegion(const ClvDocView* view, int32_t field, int32_t* start, int32_t* width);
// True when the condition holds for the line `number` of the loaded page,
// whose text as the view arranges it is given: its last value is a number
// other than 0. A malformed condition (an operator without enough values, an
// unknown operator or operand count, an unknown item kind) never holds.
bool ConditionHolds(ClvDocView* view, const ClvFindItem* first, int32_t number, const char* text,
                    int32_t length);

// A text to find as classes of the document's own bytes: each byte stands
// for the class of the character it translates to (folded when the case
// does not matter; a NUL reads as a blank), so that wherever a line holds
// the text, the bytes of its record hold the text's classes. Made only for
// documents whose records translate byte by byte into one character each.
struct RawNeedle {
    unsigned char classes[256];
    std::string text;  // one class a character
    // When each character of the text comes from one byte only (a NUL
    // aside), those bytes: records without a NUL are searched for them as
    // they are.
    std::string bytes;
};
// True when the record's bytes may hold the text: never false for a record
// whose line holds it.
bool MayHold(const RawNeedle& needle, const char* data, int32_t length);

// ---- Text output (zelcmldv_text.cpp) --------------------------------------------

// The writer of text output: collects the lines of the scan and hands them to
// the data callback.
struct TextWriter;
TextWriter* NewTextWriter(ClvDocView* view);
void DeleteTextWriter(TextWriter* writer);
// Takes one record of the scan; `page_start` is set for the first record of
// a page and `record` is its number within the page.
void WriteRecord(TextWriter* writer, const RecordKind& kind, bool page_start, int32_t record);
// Hands over the line still held back for merging.
void FlushText(TextWriter* writer);

}  // namespace clvp
