/* The public records as a C11 program sees them: every header compiles as
 * strict C11 (this file is built with -std=c11 -pedantic), and the layouts
 * the interface fixes are asserted here. csv_layout_test.cpp compares the
 * sizes and offsets of csv_layout_list.h as C sees them (below) with what
 * C++ makes of the same headers. */
#undef ZELCSV_KOV_RECORDS_INTERNAL
#include <stddef.h>

#include "tests/client/csv_layout_list.h"
#include "zelcsv/zelcsv.h"

#define WORD sizeof(void*)

/* The status: five machine words, in this order. */
_Static_assert(sizeof(CsvStatus) == 5 * WORD, "CsvStatus is five words");
_Static_assert(offsetof(CsvStatus, rc) == 0, "result first");
_Static_assert(offsetof(CsvStatus, reason) == 1 * WORD, "reason second");
_Static_assert(offsetof(CsvStatus, inserts) == 2 * WORD, "inserts third");
_Static_assert(offsetof(CsvStatus, decimal_position) == 3 * WORD, "the word fourth");
_Static_assert(offsetof(CsvStatus, server_message) == 4 * WORD, "message fifth");

/* Five inserts of a value word and a 32-bit kind. */
_Static_assert(sizeof(((CsvMsgInsertItem*)0)->value) == WORD, "a value word");
_Static_assert(offsetof(CsvMsgInsertItem, kind) == WORD, "then the kind");
_Static_assert(sizeof(((CsvMsgInsertItem*)0)->kind) == 4, "a 32-bit kind");
_Static_assert(sizeof(CsvMsgInsertItem) == 2 * WORD, "two words an insert");
_Static_assert(sizeof(CsvMsgInsert) == 5 * sizeof(CsvMsgInsertItem), "five inserts");

/* The init record, field by field. */
_Static_assert(offsetof(CsvInitParms, hitlist_location_supported) == 7, "feature bytes");
_Static_assert(offsetof(CsvInitParms, gui_codepage) == 8, "code page");
_Static_assert(offsetof(CsvInitParms, month_names) == 12, "months");
_Static_assert(offsetof(CsvInitParms, day_names) == 12 + 24 * 21, "days");
_Static_assert(offsetof(CsvInitParms, am_text) == 12 + 38 * 21, "AM");
_Static_assert(offsetof(CsvInitParms, time_zone) == 820, "time zone");
_Static_assert(offsetof(CsvInitParms, date_format) == 851, "formats");
_Static_assert(offsetof(CsvInitParms, notes_datetime_format) == 851 + 3 * 61, "notes format");
_Static_assert(offsetof(CsvInitParms, decimal_char) == 1095, "characters");
_Static_assert(offsetof(CsvInitParms, today_chars) == 1097, "shorthand letters");
_Static_assert(offsetof(CsvInitParms, latest_string) == 1109, "word for latest");
_Static_assert(offsetof(CsvInitParms, icu_data_path) == 1112, "data path");
_Static_assert(offsetof(CsvInitParms, install_path) == 1112 + 2 * WORD, "install path");

_Static_assert(sizeof(CsvDocumentTypeString) == 102, "102-byte rows");
_Static_assert(sizeof(CsvFolderName) == 3 * WORD, "three words");
_Static_assert(sizeof(CsvGroupName) == 2 * WORD, "two words");

/* The parameter-buffer records: the buffer's own widths, then a 64-bit
 * divisor. */
_Static_assert(sizeof(CsvParmsField) == 48, "two columns and two names");
_Static_assert(offsetof(CsvParmsField, name2) == 27, "second name");
_Static_assert(offsetof(CsvPreProcessField, DefaultValue) == 357, "default value");
_Static_assert(offsetof(CsvPreProcessField, DivideBy) == 616, "divisor");

/* Application groups: a field laid out as the catalogue's field record
 * (its texts and pointers where that record has them), the group and the
 * application records in the order the interface gives. */
_Static_assert(offsetof(CsvApplGroupField, string) == 22, "string details");
_Static_assert(offsetof(CsvApplGroupField, mask) == 30, "mask");
_Static_assert(offsetof(CsvApplGroupField, alias_count) == 32, "a 32-bit alias count");
_Static_assert(offsetof(CsvApplGroupField, leading) ==
                   offsetof(CsvApplGroupField, int_alias) + 2 * WORD,
               "characters to remove");
_Static_assert(offsetof(CsvApplGroupInfo, type) == 182, "type after the texts");
_Static_assert(offsetof(CsvApplGroupInfo, database_name) == 256, "database name");
_Static_assert(offsetof(CsvApplGroupInfo, migr_srvr_str) + 256 == sizeof(CsvApplGroupInfo),
               "migration server last");
_Static_assert(offsetof(CsvApplInfo, alias) == 184, "alias after the texts");
_Static_assert(offsetof(CsvIdApplGroupInfo, q_restrict) == 16, "restriction");
_Static_assert(sizeof(CsvIdApplInfo) == 2 * WORD, "id and view");

/* Folder definitions: the texts, then the counts and arrays. */
_Static_assert(offsetof(CsvFolderDefinition, search_type) == 8 + 321 + 121, "search type");
_Static_assert(offsetof(CsvFolderDefinition, fields) == 456, "fields");
_Static_assert(offsetof(CsvFolderDefinition, upd_date) + 8 == sizeof(CsvFolderDefinition),
               "update date last");
_Static_assert(offsetof(CsvFolderFieldInfo, map_type) == 184, "mapping type");
_Static_assert(offsetof(CsvFolderFieldInfo, limits) == 192, "limits");
_Static_assert(sizeof(CsvFolderFieldValue) == 8, "an 8-byte value");
_Static_assert(sizeof(CsvFolderFieldMap) == 8, "two 32-bit field numbers");

/* A logical view: its 32-byte name record, then 32-bit numbers and letters. */
_Static_assert(sizeof(CsvLogViewName) == 32, "name and public flag");
_Static_assert(offsetof(CsvLogView, zoom) == 32, "the name record first");
_Static_assert(offsetof(CsvLogView, grey_scale) == 48, "four numbers");
_Static_assert(offsetof(CsvLogView, lock_header_rows) == 56, "eight letters");
_Static_assert(offsetof(CsvLogView, display_order) == 68, "two counts");
_Static_assert(sizeof(CsvLogView) == 188, "188 bytes");

/* The administration records: the texts of a user first, one word each,
 * then its type and numbers. */
_Static_assert(offsetof(CsvUserInfo, routing) == 27 * WORD, "28 texts");
_Static_assert(offsetof(CsvUserInfo, user_type) == 28 * WORD, "then the user type");
_Static_assert(sizeof(((CsvUserInfo*)0)->user_type) == 2, "a 16-bit user type");
_Static_assert(sizeof(((CsvUserInfo*)0)->uid) == 8, "64-bit numbers");
_Static_assert(offsetof(CsvGroupInfo, name) == 8, "group number first");
_Static_assert(offsetof(CsvCabinetInfo, name) == 8, "cabinet id first");
_Static_assert(sizeof(CsvNamePair) == 2 * WORD, "two words");
_Static_assert(sizeof(KovUsrGrpId) == 12, "three 32-bit values");
_Static_assert(sizeof(KovIdCabinet) == 8, "id and permissions");
/* The open folder and its criteria: the application writes into the
 * slots, so their fields keep this order and these widths. */
#define BEFORE(type, a, b) _Static_assert(offsetof(type, a) < offsetof(type, b), #a " before " #b)
_Static_assert(offsetof(CsvCriterion, kind) == 0, "kind first");
_Static_assert(offsetof(CsvCriterion, opr_count) == 4, "then 32-bit words");
_Static_assert(offsetof(CsvCriterion, oprs) == 8, "allowed operators");
_Static_assert(offsetof(CsvCriterion, default_opr) == 12, "default operator");
_Static_assert(offsetof(CsvCriterion, usage) == 16, "three bytes");
_Static_assert(offsetof(CsvCriterion, right_aligned) == 18, "right-aligned");
_Static_assert(offsetof(CsvCriterion, value_width) == 20, "four widths and columns");
_Static_assert(offsetof(CsvCriterion, value_column) == 32, "value column");
_Static_assert(offsetof(CsvCriterion, integer) == 36, "two flags");
_Static_assert(offsetof(CsvCriterion, choice_count) == 40, "choices");
BEFORE(CsvCriterion, choice_count, choices);
BEFORE(CsvCriterion, choices, segment_count);
BEFORE(CsvCriterion, segment_count, segments);
BEFORE(CsvCriterion, segments, opr);
BEFORE(CsvCriterion, opr, value1);
BEFORE(CsvCriterion, value1, value2);
BEFORE(CsvCriterion, value2, segment);
_Static_assert(sizeof(((CsvCriterion*)0)->oprs) == 4, "32-bit operator sets");
_Static_assert(sizeof(CsvSortField) == 8, "a number and a byte");
_Static_assert(offsetof(CsvSortField, ascending) == 4, "the byte second");
_Static_assert(offsetof(CsvFolder, crit_count) == 0, "count first");
_Static_assert(sizeof(((CsvFolder*)0)->crit) == 32 * sizeof(CsvCriterion), "32 slots");
BEFORE(CsvFolder, crit, query_count);
_Static_assert(offsetof(CsvFolder, query_order) == offsetof(CsvFolder, query_count) + 4,
               "the query order follows its count");
_Static_assert(offsetof(CsvFolder, display_count) == offsetof(CsvFolder, query_order) + 128,
               "32 numbers");
_Static_assert(offsetof(CsvFolder, sort_count) == offsetof(CsvFolder, display_order) + 128,
               "32 numbers");
_Static_assert(offsetof(CsvFolder, sort_order) == offsetof(CsvFolder, sort_count) + 4,
               "the sort order follows its count");
_Static_assert(offsetof(CsvFolder, reserved) >= offsetof(CsvFolder, sort_order) + 32 * 8,
               "32 sort keys");
_Static_assert(sizeof(((CsvFolder*)0)->reserved) == 8, "a 64-bit word");
_Static_assert(offsetof(CsvFolder, entry) == offsetof(CsvFolder, reserved) + 8, "entry last");
#undef BEFORE

/* The error position of a search: two 32-bit words. */
_Static_assert(sizeof(CsvSearchError) == 8, "two words");
_Static_assert(offsetof(CsvSearchError, second) == 4, "the field, then the second flag");

/* A large object's segments: the descriptor, then three 32-bit numbers. */
_Static_assert(sizeof(CsvLargeObjectInfo) == 24, "a pointer and three numbers");
_Static_assert(offsetof(CsvLargeObjectInfo, segment_count) == 8, "the descriptor first");

/* The sizes and offsets of the shared list, for the comparison with C++. */
#define SIZE(type) sizeof(type),
#define OFFSET(type, member) offsetof(type, member),
static const size_t kLayout[] = {CSV_LAYOUT_LIST(SIZE, OFFSET)};
#undef SIZE
#undef OFFSET

const size_t* CsvLayoutSeenFromC(size_t* count) {
    *count = sizeof kLayout / sizeof kLayout[0];
    return kLayout;
}
