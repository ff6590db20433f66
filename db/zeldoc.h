// The document index: searches over an application group's segment tables
// and the parameter form of search conditions.
//
// A search (zeldoc_query.cpp) turns a condition, an optional sort order and
// a list of segments into one UNION ALL statement over a batch of at most
// 16 segment tables, delivers its rows one call at a time and opens the
// next batch when a batch runs out, until every segment has been searched.
// The condition and the sort order are checked against the condition
// language of zelcond.h and written out again; every value is bound. The
// cursor of the search is the database context's (KovDBContext::doc_cursor
// and the state hung on doc_row), so a connection runs one search at a
// time, inside one unit of work.
//
// The parameter form (zeldoc_parm.cpp) is the text "%d;%s;%s;%s": the
// number of parameters, their names (fields of the group or fixed document
// columns), their values in the same order, and the condition with a "?"
// in place of each value. It is parsed, typed by the fields it names and
// bound to the markers of every SELECT of a search statement.
//
// The row changes, loads, unloads and expiries of index rows live in the
// zeldoc_rows units.

#ifndef DB_ZELDOC_H_
#define DB_ZELDOC_H_

#include <cstdint>
#include <string>

#include "db/zelsys.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

// An application group's segment rows as a search takes them (made by the
// request layer, cut to the date range of the query). The search copies
// what it needs; the list stays the caller's.
struct KovSegList {
    std::uint16_t alloc;  // entries allocated
    std::uint16_t count;  // entries used
    KovSegment* segs;
};

// --- Search (zeldoc_query.cpp) ---------------------------------------------

// Starts a search and delivers its first result: 0 with one row in *doc
// (filled in place when *doc is a record, else a new one-block record is
// handed out) or, when `count` is given, one count (one per table of the
// batch, one per call; the caller adds them up); 11 when there is nothing
// to deliver; 8 for a condition or sort order outside the condition
// language, or a sorted search over more tables than one statement may
// hold; 9, 1 (cancelled), 6 or a classified database result.
// `condition` is empty, plain ("WHERE ...") or in the parameter form;
// `order_by` is the text after ORDER BY or null; `max_rows` limits the rows
// of the search (0: no limit).
int KovDB_DocQuery(KovServer* server, KovApplGroup* group, const KovSegList* segs,
                   const char* condition, const char* order_by, std::int32_t max_rows, KovDoc** doc,
                   std::int32_t* count);
// The next result of the open search; 11 at the end of the whole search.
int KovDB_DocQueryNext(KovServer* server, KovApplGroup* group, KovDoc** doc, std::int32_t* count);
// The loop behind both: opens batch after batch while one ends with 11 and
// segments remain.
int KovDBP_DocQueryNext(KovServer* server, KovApplGroup* group, const KovSegList* segs,
                        const char* condition, const char* order_by, std::int32_t max_rows,
                        KovDoc** doc, std::int32_t* count, int continue_query);
// One step: opens the next batch and fetches its first row, or (cursor
// state 1) fetches the next row of the open statement.
int KovDBP_DocQuery(KovServer* server, KovApplGroup* group, const KovSegList* segs,
                    const char* condition, const char* order_by, std::int32_t max_rows,
                    KovDoc** doc, std::int32_t* count);

// Binds the columns of a segment-table row in their fixed order: mode 1 as
// result columns of a search, mode 0 as parameters of a load (`annot` and
// `comp_type` then hold the values of those two columns). Allocates the
// bound row (a one-block record, released with KovCS_DocFree) and the
// indicator array (field count + 12 entries, released with free). 0, 9 or
// the classified failure of a binding.
int KovDBP_DocBuildParam(KovServer* server, ZelSQLHSTMT stmt, KovApplGroup* group, char* annot,
                         char* comp_type, KovDoc** row, ZelSQLLEN** indicators, int mode);
// One binding: mode non-zero a result column, 0 an input parameter (length
// as column size and buffer length).
int KovDBP_DocSetParam(KovServer* server, int mode, ZelSQLHSTMT stmt, int number,
                       ZelSQLSMALLINT buffer_type, ZelSQLSMALLINT sql_type, void* value,
                       ZelSQLLEN length, ZelSQLLEN* indicator);

// Indicator entries of the fixed columns, after the group's fields.
struct KovDocIndicators {
    int doc_name, annot, doc_type, comp_type, res_comp_type, pri_nid, sec_nid;
    int doc_off, doc_len, comp_off, comp_len, resource;  // result columns only
};
KovDocIndicators KovDBP_DocIndicatorLayout(const KovApplGroup* group);

// The statement of one batch, as a pure function (for tests and for the
// search): the SELECT of every present segment among `segs[first]` ..
// `segs[first + n - 1]` joined by UNION ALL, the written condition in
// parentheses, the restriction, the sort order and the engine's read-only
// clauses. `selects` receives the number of SELECTs.
struct KovDocBatchText {
    std::string owner;
    std::string condition;    // written condition without WHERE, or empty
    std::string restriction;  // the permission's restriction, or empty
    std::string order_by;     // written sort order, or empty
    bool count = false;
};
// Tables that fit one statement from `next` on (0 < n <= remaining), or 8
// for a sorted row search that would need more than 16.
int KovDBP_DocBatchSize(const KovDocBatchText& text, int next, int total, int* n);
std::string KovDBP_DocBatchSql(KovServer* server, const KovDocBatchText& text,
                               const KovSegment* segs, int first, int n, std::int32_t limit,
                               int* selects);

// Sees the text of every search statement before it runs (tests count the
// statements of a search through it). Null stops watching.
typedef void (*KovDocSqlObserver)(const char* sql);
void KovDBP_DocSetSqlObserver(KovDocSqlObserver observer);

// --- Parameter form (zeldoc_parm.cpp) --------------------------------------

// One parsed parameter of the parameter form.
struct KovDocTkParam {
    char type;           // B D I N S from the field, V a one-byte binary column
    char kind;           // the field's string kind ('F' fixed); 12 for DOC_NAME
    std::uint16_t size;  // the field's string length; 11 for DOC_NAME
    union {
        std::int64_t i64;
        double dbl;
        std::int32_t i32;
        std::int16_t i16;
        char* str;  // S and V: the value text (owned by the value array)
    } value;
};

// Splits the form into the number, the names, the values and the SQL
// text; each output buffer holds at least strlen(text) + 1 bytes. 0 or 6
// (message 244 or 241).
int KovDBP_DocTkParse(KovServer* server, const char* text, int* number, char* names, char* values,
                      char* sql);
// Splits names and values and types every value by the field it names.
// `value_texts` and `params` have `number` entries. 0, 6 or 9.
int KovDBP_DocTkInit(KovServer* server, const char* names, const char* values, int number,
                     KovApplGroup* group, char** value_texts, KovDocTkParam* params, int work_size);
// Splits a name list at commas into at most *count trimmed, upper-cased
// names (each allocated, the array given by the caller). 0, or 6 with
// *count set to the names found when there are fewer; 9.
int KovDBP_DocStrToArray(const char* names, char** array, int* count);
// Copies the next value of a value list into `out` (at least as large as
// the list); `text` starts the list, null continues at *cursor. The
// value's length; *cursor becomes null at the end of the list.
int KovDBP_DocTkGetValue(const char* text, char* out, const char** cursor);
// Trims white space at both ends in place (`length` -1: strlen). The new
// length.
int KovDBP_DocTkTrimString(char* text, int length);
// Removes one pair of enclosing single quotes in place. 0, or 6 (length 0).
int KovDBP_DocTkRemoveSingleQuotes(char* text, int* length);
// A decimal number whose separator may be any one character.
double KovDBP_DocStrToDouble(const char* text, char** end);
// Types and converts every value. 0 or 6.
int KovDBP_DocTkParamBind(KovServer* server, char** names, int number, KovApplGroup* group,
                          char** value_texts, KovDocTkParam* params);
// Binds the parameters once, from *position on (advanced by `number`).
int KovDBP_DocTkBind(KovServer* server, KovApplGroup* group, ZelSQLHSTMT stmt, int number,
                     KovDocTkParam* params, ZelSQLLEN* indicators, int* position);
// Binds one parameter at `position`; the result of the driver call, with
// message 243 posted on failure.
int KovDBP_DocTkBindOne(KovServer* server, ZelSQLHSTMT stmt, KovDocTkParam* param,
                        ZelSQLLEN* indicator, int position);
// Frees the parameter array, every value text, the value array and the
// indicator array (each may be null).
void KovDBP_DocTkFree(KovDocTkParam* params, char** value_texts, ZelSQLLEN* indicators, int number);

#endif  // DB_ZELDOC_H_
