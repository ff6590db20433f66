// The line-data view engine: turns a print-stream document of fixed-length,
// length-prefixed or delimited records, in an EBCDIC or ASCII code page and
// optionally led by carriage-control and table-reference bytes, into numbered
// pages of display lines in the local code page.
//
// The engine never touches storage. Every byte comes through the data
// callback of its context, which gets the document's view description
// (`ClvDocDesc`) and reads, seeks or takes output lines for it; so one engine
// serves documents in files, in memory or in transit.
//
// `ClvDocDesc` is the view description: the data format, fixed-view fields and
// current logical view of one document. The client library's open document
// embeds it as its first member and fills it from the application's parameter
// text; the server fills one of its own for searches and extraction. Callbacks
// get this pointer, never a client type.
//
// Opening a document (`ClvInitDoc`) scans it once and records where every
// page begins; afterwards a page is read by seeking to its offset
// (`ClvSetPage`) and its lines are asked for one at a time (`ClvGetLine`),
// whole, as windows of columns, or rearranged into the order of the fixed
// view's fields. Pages are numbered from 0 here, and from 1 in what the find
// functions take and give.
//
// Finding runs over the pages of an opened document: a text in whole lines or
// in one field of the fixed view, or a condition (a postfix list of field
// references, numbers, texts and operators) over each data line's fields.
// A find list collects every line of a document that holds a text, in the
// found-line records the server returns for text searches.
//
// The code lives in content/zelcmldv*.cpp: zelcmldv.cpp the context, opening
// and the page index; zelcmldv_read.cpp reading and translating records;
// zelcmldv_page.cpp loading pages; zelcmldv_line.cpp line texts and the fixed
// view; zelcmldv_map.cpp the mappings between lines and records;
// zelcmldv_text.cpp the text output of a whole document; zelcmldv_find.cpp
// text search and find lists; zelcmldv_cond.cpp the condition evaluator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zelicu.h"
#include "platform/zelos.h"

struct KovFoundLine;  // wire/zelxdrcs_doc.h: page, line, length, text (24 bytes)

// Longest record in bytes. Record and line buffers a caller hands to
// ClvInitDoc hold at least this many bytes.
constexpr int32_t CLV_RECORD_MAX = 33000;
// A delimited record is cut after this many bytes without a delimiter.
constexpr int32_t CLV_STREAM_BLOCK = 32991;
// Size of the record buffer the engine allocates itself: records are read
// in blocks of this many bytes.
constexpr int32_t CLV_READ_BLOCK = 65536;
// Size of the line buffer the engine allocates itself: a record converted to
// a multi-byte local code page grows up to four times, and padding adds up to
// two blanks and a terminator.
constexpr int32_t CLV_LINE_BUFFER_SIZE = 4 * CLV_RECORD_MAX + 3;
// Page index of a view with no page loaded.
constexpr int32_t CLV_NO_PAGE = 999999;
// Longest display order of a logical view.
constexpr int32_t CLV_MAX_DISPLAY_ORDER = 30;
// Size of the copy of the parameter text that text output edits.
constexpr int32_t CLV_VIEW_TEXT_SIZE = 32700;
// Codes the conversion-problem callback is told.
constexpr int CLV_PROBLEM_NO_CONVERTER = 2;  // the code page has no converter
constexpr int CLV_PROBLEM_BAD_TEXT = 3;      // a line could not be converted whole

// ---- The view description ------------------------------------------------------

// One field of the fixed view (40 bytes). Columns are 1-based and counted in
// the record, control bytes included.
struct ClvViewField {
    uint8_t criterion_match;  // 1 when the field matches a search criterion
    int32_t criterion_index;  // folder field number of that criterion
    int32_t start;
    int32_t end;
    char name[24];  // up to 20 characters
};
static_assert(sizeof(ClvViewField) == 40);

// A logical view: how a line-data document is shown (188 bytes). The first
// 32 bytes alone serve as a view-name record.
struct CsvLogView {
    char name[31];
    uint8_t public_view;  // 1 for a view of the application's text
    int32_t zoom;
    int32_t copy_group;
    int32_t contrast;
    int32_t brightness;
    char grayscale;   // 'C' on, 'S' off
    char background;  // colour letters
    char heading;
    char selected_area;
    char image_color;
    char image_intensity;
    char text_fidelity;
    char overstrike;                               // 'S' separate, 'M' merge, 'F' full
    uint8_t lock_header;                           // lock the page-header rows
    int32_t locked_fields;                         // the first n fields of the display order
    int32_t display_count;                         // -1: the view gives no order
    int32_t display_order[CLV_MAX_DISPLAY_ORDER];  // 1-based field numbers
};
static_assert(sizeof(CsvLogView) == 188);

struct CsvResourceGroup;

// The view description of one document. The part up to and including the
// current logical view is the leading part of the client's open document;
// the members after it are what the engine reads or writes besides.
struct ClvDocDesc {
    uint8_t has_resources;
    CsvResourceGroup* resource_group;
    char doc_type;
    char type_class;
    int32_t segment_count;
    int32_t pages_per_segment;
    int32_t pages_in_last_segment;
    char orientation;  // 'S': lines are shown without translation
    char print_mode;   // shift-out/shift-in handling: '1', '2', '3' or 'N'
    char print_options[101];
    float paper_width;
    float paper_length;
    char record_format;  // 'F' fixed, 'V' length-prefixed, 'S' delimited
    int32_t record_length;
    char record_delimiter[17];  // hexadecimal digits; empty means "0D0A"
    char carriage_control;      // 'N', 'A' ANSI or 'M' machine
    uint8_t table_reference;    // records carry a table-reference byte
    int32_t code_page;
    int32_t lines_per_page;
    int32_t convert_columns;
    int32_t convert_lines;
    char page_selection;
    int32_t page_header_rows;
    int32_t field_header_rows;
    int32_t validation_row;
    int32_t validation_col;
    char validation_value[12];
    int32_t field_count;
    ClvViewField* fields;  // field_count entries, or null
    uint8_t highlight;
    uint8_t page_identifiers;
    CsvLogView log_view;  // the current logical view

    const char* appl_name;
    // A copy of the application's parameter text that text output rewrites
    // (ClvGetDocData); malloc'ed, the holder of the description frees it.
    char* edited_view;
    // The application's parameter text, which text output copies.
    const char* appl_parms;
    // Whatever the data callback needs to find the document's bytes.
    void* source;
};

// ---- Conditions ------------------------------------------------------------------

// Kinds of find items.
constexpr int32_t CLV_ITEM_FIELD = 0;     // the text of a field of the line
constexpr int32_t CLV_ITEM_NUMBER = 1;    // a number
constexpr int32_t CLV_ITEM_TEXT = 2;      // a text
constexpr int32_t CLV_ITEM_OPERATOR = 4;  // pops its operands, pushes its result

// Operators of a condition. Operand 1 is the one pushed first. Comparisons and
// arithmetic (codes up to 17) compare numbers or texts as their operands
// decide; the others convert operands to what they need.
enum ClvFindOp : int32_t {
    CLV_OP_EQ = 0,  // a = b; texts: a matches the wildcard pattern b
    CLV_OP_NE = 1,
    CLV_OP_LT = 2,
    CLV_OP_LE = 3,
    CLV_OP_GT = 4,
    CLV_OP_GE = 5,
    CLV_OP_AND = 6,
    CLV_OP_OR = 7,
    CLV_OP_ADD = 8,  // texts: a, a blank, b
    CLV_OP_SUB = 9,  // texts: a without trailing white space, a blank, b
    CLV_OP_MUL = 10,
    CLV_OP_DIV = 11,  // a when b is 0
    CLV_OP_MOD = 12,  // of the integer parts; a divisor of 0 counts as 1
    CLV_OP_POW = 13,
    CLV_OP_PLUS = 14,
    CLV_OP_NEG = 15,
    CLV_OP_MIN = 16,
    CLV_OP_MAX = 17,
    CLV_OP_DATE = 18,     // date text, format, days, months, years: a day number
    CLV_OP_TODAY = 19,    // days, months, years: today's day number moved
    CLV_OP_DAY = 20,      // day number: day of month
    CLV_OP_MONTH = 21,    // day number: month
    CLV_OP_YEAR = 22,     // day number: year
    CLV_OP_QUARTER = 23,  // day number: quarter
    CLV_OP_ABS = 24,
    CLV_OP_NUMBER = 25,  // a as a number
    CLV_OP_FORMAT = 26,  // number, width, precision: the number as text
    CLV_OP_SUBSTR = 27,  // text, start (from 1), length
    CLV_OP_FIND = 28,    // text, pattern: position from 1, 0 when absent
    CLV_OP_LENGTH = 29,  // characters of a text; 0 for a number
    CLV_OP_LTRIM = 30,
    CLV_OP_RTRIM = 31,
    CLV_OP_LEFT = 32,   // text, n: the first n characters
    CLV_OP_RIGHT = 33,  // text, n: the last n characters
    CLV_OP_PIECE = 34,  // text, count, delimiter, k: the k-th of at most count pieces
    CLV_OP_UPPER = 35,
    CLV_OP_LOWER = 36,
    CLV_OP_LINE = 37,  // the line's number on the page plus 1
    CLV_OP_SQRT = 38,
    CLV_OP_EXP = 39,
    CLV_OP_ROUND = 40,     // a, digits (negative: to a multiple of a power of 10)
    CLV_OP_BLANKS = 41,    // n: n blanks
    CLV_OP_IS_ALPHA = 42,  // the first character is a letter
    CLV_OP_IS_DIGIT = 43,
    CLV_OP_IS_EMPTY = 44,  // the number 0, or an empty or white text
    CLV_OP_IS_UPPER = 45,
    CLV_OP_IS_LOWER = 46,
    CLV_OP_IF = 47,      // condition, x, y
    CLV_OP_REMOVE = 48,  // text, characters: the text without those characters
    CLV_OP_COUNT = 49,
};

// One item of a condition, in postfix order; a condition is a list of them.
struct ClvFindItem {
    int32_t kind;      // CLV_ITEM_*
    int32_t field;     // 0-based field of the fixed view (CLV_ITEM_FIELD)
    int32_t op;        // ClvFindOp (CLV_ITEM_OPERATOR)
    char* text;        // CLV_ITEM_TEXT
    double number;     // CLV_ITEM_NUMBER
    int32_t operands;  // values the operator takes (CLV_ITEM_OPERATOR)
    ClvFindItem* next;
};

// ---- Engine records ----------------------------------------------------------------

// One display line of the loaded page.
struct ClvLine {
    // The text, NUL-terminated; in full overstrike mode followed by the
    // further overstruck texts, each NUL-terminated.
    char* text;
    int32_t length;         // bytes of the first text
    int32_t number;         // line number within the page, from 0
    int32_t physical;       // the record's number within the page, from 1; -1 for a blank line
    int32_t record;         // number of the record the line belongs to
    unsigned char control;  // the record's control byte
    int32_t overstruck;     // number of further overstruck texts
    ClvLine* prev;
    ClvLine* next;
    int32_t size;  // bytes used by all texts with their terminators
    int32_t capacity;
};

// One row of a carriage-control table. A table ends with the row for 0xFF,
// which also applies to every byte it does not list.
struct ClvCarriageControl {
    unsigned char control;
    int32_t blanks_before;
    int32_t blanks_after;
    uint8_t page_before;
    uint8_t page_after;
    uint8_t print;  // 0: the record's text is not shown
};

extern const ClvCarriageControl AnsiCarriageControls[];
extern const ClvCarriageControl AnsiCarriageControlsInEbcdic[];
extern const ClvCarriageControl MachineCarriageControls[];
extern const ClvCarriageControl NoCarriageControls[];

// A combined (shift-out/shift-in) code page with its single- and double-byte parts.
struct ClvCombinedCodepage {
    int32_t combined;
    int32_t single_byte;
    int32_t double_byte;
};
extern const ClvCombinedCodepage CombinedCodepages[6];

// Translation for an EBCDIC document when no table is supplied.
extern const unsigned char DefaultEbcdicToAsciiTable[256];

// A cached translation table of a context.
struct ClvCodepageTable {
    int32_t code_page;
    unsigned char table[256];
    ClvCodepageTable* next;
};

// ---- Callbacks ---------------------------------------------------------------------

// Data of a document, by operation letter; non-zero on success.
//   'S' seek to the byte offset `number`;
//   'G' report the current byte offset in *result;
//   'R' read up to `number` bytes into `buffer`, the count in *result;
//   'W' take one output line of `number` bytes at `buffer` (text output only).
typedef int (*ClvDataCallback)(ClvDocDesc* doc, char operation, int64_t number, int64_t* result,
                               char* buffer);
// One line of a code-page table text.
typedef char ClvTableLine[80];
// A code-page table as text lines, or 0 when the caller has none for the page.
// The lines stay the caller's.
typedef int (*ClvCodepageTableCallback)(int32_t code_page, const ClvTableLine** lines,
                                        int32_t* count);
// Told when a converter cannot be opened or a line cannot be converted whole.
typedef void (*ClvProblemCallback)(ClvDocDesc* doc, int code);
// Sees each line from its data start column and may change it in place.
typedef void (*ClvStringConversionExit)(ClvDocDesc* doc, char* text, int32_t length);

struct ClvDocView;
namespace clvp {
struct RawNeedle;  // a text to find in raw records (content/zelcmldvp.h)
}

// One user of the engine. Its open views and its table cache may be used
// from several threads; a view belongs to one thread at a time.
struct ClvContext {
    const uint16_t* dbcs_table;  // double-byte codes, may be null
    uint16_t dbcs_entries;
    int32_t open_docs;
    int32_t local_code_page;
    ZelOSMutex* doc_mutex;    // guards the list of open views
    ZelOSMutex* table_mutex;  // guards the table cache
    char thousands_separator;
    ClvDocView* first_view;
    ClvDocView* last_view;
    ClvCodepageTable* first_table;
    ClvCodepageTable* last_table;
    ClvDataCallback data_callback;
    ClvCodepageTableCallback table_callback;
    ClvProblemCallback problem_callback;
    int32_t dbcs_kind;  // 16 selects the three-range index of the DBCS table
    uint8_t use_converter;
    uint8_t ignore_comments;  // skip machine-control comment records (0x03)
    uint8_t bidi;
    KovIcuStartup* icu;
};

// One opened document.
struct ClvDocView {
    ClvDocDesc* doc;
    int32_t page_count;
    int32_t line_count;  // lines of the loaded page
    // Most lines of any page, counting every record, and counting only the
    // records that do not overprint.
    int32_t max_page_lines;
    int32_t max_page_lines_shown;
    int32_t longest_line;  // characters, without control bytes
    int32_t view_width;    // longest line, or the fixed view when wider
    // Header lines of the loaded page; the first data line is their sum.
    int32_t first_data_line;
    int32_t page_header_lines;
    int32_t field_header_lines;
    uint8_t lock_header;
    int32_t locked_width;
    int32_t data_start;   // 0, +1 with carriage control, +1 with table-reference bytes
    int32_t line_length;  // bytes of the current converted line
    int32_t delimiter_length;
    int32_t fixed_width;     // sum of the widths of the displayed fields
    int32_t page_index;      // the loaded page, or CLV_NO_PAGE
    int32_t record_counter;  // records of the page being loaded
    int64_t next_offset;     // byte offset of the next record
    // Start of every page, then the offset where its last page ends.
    std::vector<int64_t> page_offsets;
    uint8_t ebcdic;
    uint8_t validated;
    uint8_t end_of_data;
    uint8_t multibyte;   // the document's code page is not single-byte
    uint8_t local_utf8;  // lines are UTF-8: columns count characters
    uint8_t line_pad;
    uint8_t field_delimiter_on;
    char field_delimiter;
    uint8_t owns_record;
    uint8_t owns_line;
    const ClvCarriageControl* cc_table;
    unsigned char overprint;
    unsigned char delimiter[16];
    char* record;  // records are read into it a block at a time
    char* line;    // line_capacity bytes
    int32_t line_capacity;
    int32_t record_capacity;
    int32_t data_end;    // bytes read into the record buffer
    int32_t position;    // start of the next record in it
    int64_t read_limit;  // bytes still to be read, -1 for all
    ClvLine* first_line;
    ClvLine* last_line;
    ClvLine* current_line;
    const unsigned char* table;
    char table_kind;  // 'S' single-byte, 'D' double-byte, 'C' combined
    KovIcuConverter* converter;
    ClvStringConversionExit string_exit;
    ClvContext* context;
    ClvDocView* prev;
    ClvDocView* next;

    // Working state of the engine.
    const ClvCarriageControl* cc_rows[256];  // the row of every control byte
    unsigned char blank;                     // blank of the local code page
    int32_t record_length;                   // bytes of the current record
    int64_t record_offset;                   // where the current record began
    int32_t data_byte;                       // where the data start column lies in the current line
    int32_t line_chars;                      // characters of the current line after the data start
    // Single bytes translated: the table (form feeds kept where they start
    // pages), or what the converter makes of each byte of a single-byte page
    // (0xFF for a byte that becomes more than one).
    unsigned char byte_map[256];
    // Every byte of a record is one character of its line, so the scan needs
    // only a record's leading bytes translated to know the line.
    bool scan_leading;
    // What the converter makes of each byte of such a page (byte_length[b]
    // bytes of byte_text[b]), when every byte converts: then records are
    // translated byte by byte instead of through the converter.
    bool byte_texts;
    char byte_text[256][4];
    uint8_t byte_length[256];
    // The fixed view as checked at open and at each change of logical view:
    // every field's offset in a line and width (0 for a field that cannot be
    // shown), the display order as 0-based field indexes (empty with
    // has_order clear when the view gives none), the locked count within it,
    // and the validation offset in a line.
    std::vector<int32_t> field_offset;
    std::vector<int32_t> field_width;
    std::vector<int32_t> order;
    bool has_order;
    int32_t locked;
    int32_t validation_offset;
    std::vector<ClvLine*> lines;  // the loaded page's lines by number
    std::vector<ClvLine*> pool;   // lines kept for the next page
    std::string text;             // results of ClvGetLine and friends
    std::string work[2];          // texts ClvGetLine builds on the way
    std::vector<int32_t> work_bounds[2];
    std::string folded;  // a line's text folded for a search without regard to case
    // While a find list is made: records whose bytes cannot hold its text
    // are translated only as far as the page rules need; the opening scan
    // notes which pages have a record that may hold it.
    const clvp::RawNeedle* raw_needle = nullptr;
    bool record_may_hold = false;     // the current record
    std::vector<bool> page_may_hold;  // by page, when the scan had the text
    // Where the records that may hold it begin, in file order, once the
    // scan has noted them all: reading a page again looks its records up
    // instead of searching their bytes once more.
    std::vector<int64_t> hold_offsets;
    bool hold_offsets_known = false;
    size_t hold_next = 0;  // the first of them not before the current record
};

// ---- Context -------------------------------------------------------------------------

// 1 and a new context; 0 when the data or code-page-table callback is missing,
// memory fails or a mutex cannot be made.
int ClvInit(ClvContext** context, ClvDataCallback data, ClvCodepageTableCallback tables,
            ClvProblemCallback problem, const uint16_t* dbcs_table, uint16_t dbcs_entries,
            int32_t dbcs_kind, int32_t local_code_page, uint8_t use_converter, KovIcuStartup* icu);
// Frees the cached tables, closes every open view and frees the context.
void ClvTerm(ClvContext* context);
void ClvIgnoreMachineCarriageControlComments(ClvContext* context, uint8_t flag);
void ClvSetCharForThouSep(ClvContext* context, char separator);
void ClvSetBidiSystem(ClvContext* context, uint8_t flag);
int ClvIsSpace(int c);

// ---- Documents and pages ----------------------------------------------------------

// Opens and scans the document; null when memory fails. A page limit above 0
// keeps at most that many pages. The buffers, when given, hold
// CLV_RECORD_MAX bytes each and stay the caller's; a line that does not fit
// the caller's line buffer is cut and reported (CLV_PROBLEM_BAD_TEXT).
ClvDocView* ClvInitDoc(ClvContext* context, ClvDocDesc* doc, int32_t page_limit, char* record,
                       char* line);
void ClvTermDoc(ClvDocView* view);
// Loads the page (from 0): 1, or 0 for a page outside the document or one
// that cannot be read.
int ClvSetPage(ClvDocView* view, int32_t page);
void ClvReleasePage(ClvDocView* view);
// Where the page begins; at or beyond the page count, where the last page
// ends. -1 for a negative index.
int64_t ClvGetPageOffsetInFile(ClvDocView* view, int32_t page);
// Opens the document in text-output mode, handing every line to the data
// callback ('W'), then rewrites the view text for the text form. 1, or 0 when
// the document cannot be opened.
int ClvGetDocData(ClvContext* context, ClvDocDesc* doc, int32_t page_limit);
void ClvSetLinePad(ClvDocView* view, uint8_t flag);
void ClvSetFieldDelimiter(ClvDocView* view, char delimiter, uint8_t flag);
void ClvSetDocStringConversionExit(ClvDocView* view, ClvStringConversionExit exit);

// ---- Lines and the fixed view ------------------------------------------------------

// Checks the fixed view of the document's current logical view, computes the
// fixed-view and view widths and marks no page loaded.
void ClvProcessChangedLogView(ClvDocView* view);
// The text of a line of the loaded page (from 0); null when the line does not
// exist or the first column is negative, an empty text when the window lies
// beyond the line. Valid until the next call on the view.
const char* ClvGetLine(ClvDocView* view, int32_t line, int32_t scroll_col, int32_t first_col,
                       int32_t col_count, uint8_t delimiter, uint8_t words);
// The n-th further overstruck text of a line (full overstrike) from the column.
const char* ClvGetOverstruckLine(ClvDocView* view, int32_t line, int32_t n, int32_t column);
int ClvIsPhysicalLine(ClvDocView* view, int32_t line);
int32_t ClvGetPhysicalLineForLogicalLine(ClvDocView* view, int32_t line);
int32_t ClvGetFirstLogicalLineForPhysicalLine(ClvDocView* view, int32_t record);
int32_t ClvGetLastLogicalLineForPhysicalLine(ClvDocView* view, int32_t record);
// Display lines and columns to records and byte columns (1-based, control
// bytes included) and back; `physical` chooses physical line numbers over
// record numbers. 1, or 0 when the line is missing or the layout fails.
int ClvConvertLogicalToPhysical(ClvDocView* view, int32_t* line, int32_t* count, int32_t* column,
                                int32_t* length, uint8_t physical);
int ClvConvertPhysicalToLogical(ClvDocView* view, int32_t* line, int32_t* count, int32_t* column,
                                int32_t* length, uint8_t physical);
int ClvGetCarriageControlChar(ClvDocView* view, int32_t record, unsigned char* control);
// The record's line rebuilt with its control bytes into `buffer` of `size`
// bytes, cut and terminated; 0 when not found or size is 0.
int ClvRetrievePhysicalLine(ClvDocView* view, int32_t record, char* buffer, int32_t size);
// The first page (from 0) and data line on which one of the fields (0-based
// indexes) holds its text, without regard to case; 1 when found.
int ClvFindInitialLine(ClvDocView* view, int32_t count, const int32_t* fields,
                       const char* const* texts, int32_t* page, int32_t* line);
// Replaces the document's edited view text with the application's parameter
// text rewritten for the text form of the document.
void ClvSetFixedViewBufferForAscii(ClvDocView* view);

// ---- Finding -------------------------------------------------------------------------

// Finds the next line of a page (from 1, loaded first) that holds a text or
// meets a condition: 1 and its number in *found_line, or 0. A start line
// below 0 starts at the first line (forward) or the last; a line the page
// does not hold finds nothing. Field -1 searches whole lines, a field index
// only that field of a structured page. `find` is the text (NUL-terminated),
// or with `condition` set the first ClvFindItem of a condition, which only a
// structured page's data lines can meet. Without `exact_case`, case is
// ignored. An empty text finds nothing.
int ClvFindString(ClvDocView* view, int32_t page, int32_t start_line, uint8_t forward,
                  int32_t field, const void* find, uint8_t exact_case, int32_t* found_line,
                  uint8_t condition);
// Opens the document and appends a found line for every line that holds the
// text: page (page_base plus the page's number from 1), line (from 1) and a
// copy of the line's whole text. *array holds *array_bytes bytes of entries
// (24 each; null with 0 bytes for none) and is grown with realloc; with no
// line found it stays as it was. 1, or 0 when memory fails (the array then
// stays as it was too).
int ClvCreateFindList(ClvContext* context, ClvDocDesc* doc, uint32_t page_base, int32_t field,
                      const char* text, uint8_t exact_case, KovFoundLine** array,
                      uint32_t* array_bytes);
// Frees every entry's text and the array.
void ClvFreeFindList(KovFoundLine* array, uint32_t array_bytes);

// The bytes of a delimiter of delimited records from its hexadecimal digits
// in the description (at most 15). An empty delimiter, or one without a whole
// byte, means carriage return and line feed; an empty one is written back
// into the description as "0D0A". Returns the number of bytes.
int32_t ClvParseRecordDelimiter(ClvDocDesc* doc, unsigned char bytes[16]);
