/* Searching an open folder: with the criteria the application filled in
 * (CsvSearchFolder), or with a condition of its own over the fields of the
 * folder's application groups (CsvSearchFolderWithSQL). Every document
 * found becomes a hit of the folder's hit list (zelcsv/csv_hit.h).
 *
 * A search asks the server once per application group of the folder. The
 * values typed into the criteria reach the server only as literals: numbers
 * and dates as the numbers they read as, texts between single quotes with
 * every quote inside doubled. The condition of CsvSearchFolderWithSQL is the
 * application's own and goes to the server as it is.
 *
 * Hits found stay in the list after a failure of a later group; a search
 * that does not append first destroys the folder's hits. */
#ifndef ZELCSV_CSV_SEARCH_H_
#define ZELCSV_CSV_SEARCH_H_

#include "zelcsv/csv_base.h"
#include "zelcsv/csv_folder.h"
#include "zelcsv/csv_kov.h"

ZELCSV_BEGIN_DECLS

typedef struct KovDoc KovDoc;

/* Called once with the folder before the first group is searched. */
typedef void (*CsvSearchStartCallback)(CsvFolder* folder);

/* Called for every hit added: the folder, the hit, the number of hits in
 * the folder's list, the number this search found, and the hit's position
 * in the list (from 0). Returning 0 cancels the search (result 2). */
typedef int (*CsvSearchHitCallback)(CsvFolder* folder, CsvHit* hit, int64_t hits, int64_t found,
                                    int64_t position);

/* Where a criterion failed (result 5): the folder field number of the
 * criterion, and 1 in `second` when the reason concerns the second value of
 * a BETWEEN criterion (and for reasons 45, 46 and 79), else 0. */
typedef struct CsvSearchError {
    int32_t field;
    int32_t second;
} CsvSearchError;

/* Reasons of result 5 (with the criterion in the error position) and of the
 * hit limit. */
#define CSV_REASON_NO_CRITERION 38  /* no criterion has a value */
#define CSV_REASON_REQUIRED 39      /* a required criterion has no value */
#define CSV_REASON_VALUE_LONG 40    /* a value, or the condition it makes, too long */
#define CSV_REASON_BETWEEN 41       /* BETWEEN without both values */
#define CSV_REASON_NO_GROUP_LEFT 46 /* the choices leave no application group */
#define CSV_REASON_LATEST 47        /* the latest value where it is not allowed */
#define CSV_REASON_HIT_LIMIT 48     /* result 2: the hit limit was reached (insert: it) */
#define CSV_REASON_OPERATOR 78      /* an operator the criterion does not allow */

/* Searches the folder with its criteria: for each criterion in query order
 * the application's operator and values (value 1 the list of IN and NOT IN,
 * split at the IN delimiter; value 2 the end of BETWEEN), a chosen segment
 * or choice. Criteria are joined by AND, or by OR when `or_mode` is non-zero.
 *   - `reserved` is not read;
 *   - `count` is handed to the server's query, which sets it;
 *   - `hit_limit` non-zero replaces the folder's hit limit for this search;
 *   - `sort_on_server` non-zero asks the server to sort the hits;
 *   - `no_overflow_row` non-zero asks for exactly the hits that fit the
 *     limit, so that reaching it is not reported;
 *   - `append` non-zero keeps the folder's hits and adds to them (without
 *     duplicates, unless CsvSetFolderSearchDuplicateSuppressionMode(0));
 *   - `start`, `hit` (either may be null): the call-backs above;
 *   - `yield`: called while a query runs; it may call CsvCancelOperation;
 *   - `error` (may be null) is set when a criterion fails.
 * Result 5 with the criterion's reason; 2/48 when the hit limit was reached
 * (the hits found stay); 2/0 when cancelled; else the server's failure. */
ZELCSV_API CsvStatus CsvSearchFolder(CsvServer* session, CsvFolder* folder, int or_mode,
                                     int reserved, int32_t* count, int32_t hit_limit,
                                     int sort_on_server, int no_overflow_row, int append,
                                     CsvSearchStartCallback start, CsvSearchHitCallback hit,
                                     CsvYieldFunction yield, CsvSearchError* error) ZELCSV_NOEXCEPT;

/* Searches the folder with the application's own condition text ("WHERE
 * ..." over field names that every searched group has), sent unchanged to
 * each group, or only to the group named `group_name` when it is given.
 * `from_date` and `to_date` (both, or neither) limit the segment tables
 * searched; they are read with `date_format`, else the display format of
 * the group's segment date field; a date that does not read gives 9/44.
 * `sort_text` (may be null) is the order the server sorts by. The other
 * arguments are those of CsvSearchFolder. */
ZELCSV_API CsvStatus CsvSearchFolderWithSQL(
    CsvServer* session, CsvFolder* folder, const char* condition, const char* from_date,
    const char* to_date, const char* date_format, const char* group_name, const char* sort_text,
    int32_t* count, int32_t hit_limit, int sort_on_server, int no_overflow_row, int append,
    CsvSearchHitCallback hit, CsvYieldFunction yield) ZELCSV_NOEXCEPT;

/* Converts a condition text to its parameter form (`to_parameters`
 * non-zero) or back (0), into `out` (null: only the size is computed).
 * The parameter form is "count;names;values;SQL": the number of literals,
 * the group field each is compared with, the literals, and the condition
 * with a "?" in place of each. Returns the bytes needed with the
 * terminating NUL, or -1 for a missing text and for a condition with a text
 * literal the form cannot carry exactly: an empty one, or one holding a
 * quote, a comma or a semicolon (such a condition is sent as it is). The
 * group's field names tell which identifiers name fields. */
ZELCSV_API int32_t CsvConvertSqlString(const char* text, char* out, int to_parameters,
                                       const KovApplGroup* group) ZELCSV_NOEXCEPT;

/* Makes the document (allocated for the entry folder's group `group_index`
 * with room for a hit, as hits are) a hit of the entry's folder at
 * `position` of its hit list (appended at or past the end), and returns
 * the hit; null when it cannot. The hit list owns the document from then on. */
ZELCSV_API CsvHit* CsvRecreateHit(CsvServer* session, CsvFolderEntry* entry, KovDoc* doc,
                                  int32_t group_index, int64_t position) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_SEARCH_H_ */
