// The report-distribution tables: the shared way their rows are written and
// read, and the table functions of the schedules, the options row with its
// id counter, the load monitor and the execution rows' update.
//
// The thirteen ZELRD tables follow the catalogue's row access (the column
// tables and statements of catalog/zelcatrow.h, on the database core's
// KovDBStmt) with two rules of their own:
//   - a whole record's insert or update binds every value, so that its
//     statement text is the same for every record and stays prepared;
//     keys and conditions of the other statements are decimal literals;
//     no caller text is ever pasted into a statement;
//   - a query family keeps no look-ahead row: each call fetches exactly one
//     row, and the end of the rows closes the family's cursor.
// Counts are read as 16-bit values. Every statement failure names the unit
// "zelrd" in the database-error message; trace lines are the database
// layer's (component 8).
//
// The functions run inside the caller's unit of work (KovDB_Init ...
// KovDB_Term) and never commit. Results: 0; 5 an insert whose key exists;
// 6 a database failure; 8 an argument that cannot be used; 9 out of memory;
// 11 no such row, or no more rows.
//
// The record free operations are zelrdfree's; the next run time of a
// schedule is zelrddate's.

#ifndef DISTRIBUTION_ZELRDDB_H_
#define DISTRIBUTION_ZELRDDB_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zeldoc.h"
#include "platform/zelsrcloc.h"
#include "wire/zelxdrcs_rd.h"

// Query cursors of the distribution families (indexes into
// KovDBContext::cursors), above the catalogue's and below the load table's.
enum KovRDCursor : int {
    kKovRDCursorBanner = 15,
    kKovRDCursorReport = 16,
    kKovRDCursorBundle = 17,
    kKovRDCursorSchedule = 18,
    kKovRDCursorDist = 19,
    kKovRDCursorRecipient = 20,
    kKovRDCursorExecute = 21,
    kKovRDCursorLoad = 22,
};
static_assert(kKovRDCursorLoad < kKovDBLoadCursor);

// The source unit that database-error messages of these tables name.
inline constexpr const char* kKovRDUnit = "zelrd";

// The process-log mask of an options row that holds none.
inline constexpr std::uint32_t kKovRDDefaultProcessLog = 0xE0;

// --- Rows of the distribution tables (zelrddb.cpp) -----------------------------

// The values of a record's row for an INSERT: every column in table order
// as a marker whose parameter is appended to `params`.
std::string KovRDP_Values(const KovCatTable& table, const void* record,
                          std::vector<KovDBParam>* params);
// "INSERT INTO t VALUES (...)" of the record.
std::string KovRDP_InsertSql(KovServer* server, const KovCatTable& table, const void* record,
                             std::vector<KovDBParam>* params);
// "UPDATE t SET c = ..., ... WHERE k = ..." of the record: every column but
// the key columns, then the key.
std::string KovRDP_UpdateSql(KovServer* server, const KovCatTable& table, const void* record,
                             std::vector<KovDBParam>* params);
// "p.c0, p.c1, ..." over `columns`, each name behind `prefix` ("" or "s.").
std::string KovRDP_SelectList(std::span<const KovDBColumn> columns, const char* prefix);

// One write of a distribution table: prepared unless `how.direct`, its
// execute classified in mode 1 with `how.default_rc`, failures traced as
// warnings.
int KovRDP_Write(KovServer* server, const char* function, std::string sql,
                 std::vector<KovDBParam> params, KovCatHow how,
                 ZelSrcLoc at = ZelSrcLoc::current());
// Inserts the record's row (an existing key gives 5); updates the row of
// the record's key (none: 11).
int KovRDP_Insert(KovServer* server, const char* function, const KovCatTable& table,
                  const void* record, ZelSrcLoc at = ZelSrcLoc::current());
int KovRDP_Update(KovServer* server, const char* function, const KovCatTable& table,
                  const void* record, ZelSrcLoc at = ZelSrcLoc::current());
// Deletes the rows whose `column` equals `id` (none: 11).
int KovRDP_DeleteById(KovServer* server, const char* function, int table, const char* column,
                      std::int32_t id, ZelSrcLoc at = ZelSrcLoc::current());
// The count(*) of `where` (a condition of literals, "" for none) on table
// `table`, as a 16-bit value: 0 when the count fails.
std::int16_t KovRDP_Count(KovServer* server, const char* function, int table,
                          const std::string& where, ZelSrcLoc at = ZelSrcLoc::current());

// --- Schedules (zelrddb_sched.cpp) ----------------------------------------------

// Insert / rewrite (every column but the id) the schedule's row.
int KovDB_ScheduleAdd(KovServer* server, const KovRDSchedule* schedule);
int KovDB_ScheduleUpdate(KovServer* server, const KovRDSchedule* schedule);
int KovDBP_ScheduleAddUpdate(KovServer* server, const KovRDSchedule* schedule, int add);
// Deletes the schedule's row; the execution rows naming it stay.
int KovDB_ScheduleDelete(KovServer* server, KovSchedId sched_id);
// Opens the schedule query and delivers its first row: with `dis_id` the
// schedule of that distribution's execution row, else every schedule; with
// `sched_id` only that one. QueryNext delivers the next; 11 ends the rows.
int KovDB_ScheduleQuery(KovServer* server, KovSchedId sched_id, KovDistId dis_id,
                        KovRDSchedule* schedule);
int KovDB_ScheduleQueryNext(KovServer* server, KovRDSchedule* schedule);

// --- Options row, ids, load monitor (zelrddb_sys.cpp) ---------------------------

// The next value of the distribution id counter (ZELRDSYS.rdid), taken
// with the row locked until the caller's unit of work ends; a unit rolled
// back gives its values back.
int KovDB_GetNextRDId(KovServer* server, std::int32_t* id);
// Reads the options row (a NULL process-log mask reads as 224).
int KovDB_RDSystemGetInfo(KovServer* server, KovRDSystemOptions* options);
// Rewrites the options row; the updater is the connection's user and the
// update date now, whatever the record holds. 254 characters of the
// attachment text are kept.
int KovDB_RDSystemUpdate(KovServer* server, const KovRDSystemOptions* options);
// The load window of the options row in hours, 0 when it cannot be read.
std::int32_t KovDBP_GetLoadWindow(KovServer* server);
// Inserts a load-monitor row.
int KovDB_RDLoadAdd(KovServer* server, std::int32_t lmt_id, KovDateType load_date,
                    std::int32_t agid, const char* load_id);
// Deletes the rows of the load that `load_id` names ("agid-pri-sec-name-
// date-date"), whatever their dates; without a load id text, the rows dated
// at or before `expiration`. 8 for a load id text that names no load and
// for a call with neither; 11 when no row was deleted.
int KovDB_RDLoadDelete(KovServer* server, const char* load_id, KovDateType expiration);
// Opens the query of group `agid`'s loads dated inside the load window and
// after `last_run`, before now; one row per call.
int KovDB_RDLoadQuery(KovServer* server, std::int32_t agid, KovDateType last_run,
                      KovRDLoadInfo* info);
int KovDB_RDLoadQueryNext(KovServer* server, KovRDLoadInfo* info);

// The LIKE pattern (escape character '!') of every load-monitor row of the
// load that `load_id` names; false for a text with fewer than two '-'.
// Declared for tests.
bool KovRDP_LoadPattern(const char* load_id, std::string* pattern);

// --- Execution rows (zelrddb_exec.cpp) -------------------------------------------

// Sets the execution row of `dis_id`: each of schedule id, execution time,
// repeat flags and state that is not 0. With none of them nothing is
// written (0). No row: 11.
int KovDB_RDExecuteTblUpdate(KovServer* server, KovDistId dis_id, KovSchedId sched_id,
                             KovDateType exetime, KovRDScheduleRepeat repeat, char state);

// --- Banners, reports, bundles and bundle contents (zelrddb_content.cpp) ---------
//
// Banner, report and bundle queries each run in their family's cursor; the
// bundle query runs the banner and report queries of every bundle it
// delivers, so a banner or report query the caller left open gives way.
// A banner or report of a bundle's list carries the contents row's `seq`
// as its sequence, except 0 when that equals the `seq` of the row before
// it in the same query; lists not of a bundle carry 0.

// Insert / rewrite (every column but the id) the banner's row.
int KovDB_BannerAdd(KovServer* server, const KovRDBanner* banner);
int KovDB_BannerUpdate(KovServer* server, const KovRDBanner* banner);
int KovDBP_BannerAddUpdate(KovServer* server, const KovRDBanner* banner, int add);
// Deletes the banner's row; contents rows naming it stay.
int KovDB_BannerDelete(KovServer* server, KovBanId ban_id);
// With `bun_id` the banners of that bundle in `seq` order, else every
// banner; with `ban_id` only that one. One row per call; 11 ends the rows.
int KovDB_BannerQuery(KovServer* server, KovBanId ban_id, KovBundId bun_id, KovRDBanner* banner);
int KovDB_BannerQueryNext(KovServer* server, KovRDBanner* banner);

// Insert / rewrite the report's row. `nameq` is the first 60 characters of
// the query text for query type 'N', empty otherwise.
int KovDB_ReportAdd(KovServer* server, const KovRDReport* report);
int KovDBP_ReportAddUpdate(KovServer* server, const KovRDReport* report, int add);
// Rewrites the report's row, then its SQL row by query type: 'S' sets a
// non-empty text (no SQL row: 11); 'L' sets or inserts the text, even an
// empty one; other types leave the SQL row alone.
int KovDB_ReportUpdate(KovServer* server, const KovRDReport* report);
// Deletes the report's row; its SQL row and contents rows stay.
int KovDB_ReportDelete(KovServer* server, KovReptId rep_id);
// As the banner query. Each row carries its folder and application-group
// names (empty when not found) and, for types 'S' and 'L', its SQL text.
int KovDB_ReportQuery(KovServer* server, KovReptId rep_id, KovBundId bun_id, KovRDReport* report);
int KovDB_ReportQueryNext(KovServer* server, KovRDReport* report);
// Insert (rep_id, text) into the SQL texts, or set the text of rep_id's row.
int KovDB_SQLTblAdd(KovServer* server, KovReptId rep_id, const char* text);
int KovDBP_SQLTblAddUpdate(KovServer* server, KovReptId rep_id, const char* text, int add);

// Insert / rewrite the bundle's row; its arrays are not written here.
int KovDB_BundleAdd(KovServer* server, const KovRDBundle* bundle);
int KovDB_BundleUpdate(KovServer* server, const KovRDBundle* bundle);
int KovDBP_BundleAddUpdate(KovServer* server, const KovRDBundle* bundle, int add);
// Deletes the bundle's row; its contents rows stay.
int KovDB_BundleDelete(KovServer* server, KovBundId bun_id);
// With `dis_id` the bundle of that distribution, else every bundle; with
// `bun_id` only that one. Each bundle delivered carries malloc'd banner and
// report arrays (KovCS_KovRDBundleFree releases them); whatever arrays the
// record held before are not freed here.
int KovDB_BundleQuery(KovServer* server, KovBundId bun_id, KovDistId dis_id, KovRDBundle* bundle);
int KovDB_BundleQueryNext(KovServer* server, KovRDBundle* bundle);
// Contents rows: (mapid, bun_id, seq), and the map rows to a banner or a
// report. The update forms set the row of that mapid.
int KovDB_BundleRefAdd(KovServer* server, std::int32_t mapid, KovBundId bun_id, std::int32_t seq);
int KovDBP_BundleRefAddUpdate(KovServer* server, std::int32_t mapid, KovBundId bun_id,
                              std::int32_t seq, int add);
int KovDB_BannerMappingAdd(KovServer* server, std::int32_t mapid, KovBanId ban_id);
int KovDBP_BannerMappingAddUpdate(KovServer* server, std::int32_t mapid, KovBanId ban_id, int add);
int KovDB_ReportMappingAdd(KovServer* server, std::int32_t mapid, KovReptId rep_id);
int KovDBP_ReportMappingAddUpdate(KovServer* server, std::int32_t mapid, KovReptId rep_id, int add);
// Deletes every contents row of the bundle (none: 11); the map rows stay.
int KovDB_BundleRefDelete(KovServer* server, KovBundId bun_id);

// The count a "SELECT COUNT(*) ..." statement reads, as a 16-bit value; 0
// when the statement fails.
std::int16_t KovDBP_GetRowCount(KovServer* server, const std::string& sql);
// The report's SQL text into `text` (32,701 bytes); left alone when there
// is no row or the text is NULL. 0, 11 without a row, or the failure.
int KovDBP_GetSQLStrByReportID(KovServer* server, KovReptId rep_id, char* text);
// The first row's value of a statement selecting one text column, into
// `text` (61 bytes; at most 60 characters, NULL or no row: empty). 0, 11
// without a row, 6 when the statement fails, 9 without `text`. `function`
// only names the caller in the trace; `params` bind the statement's markers.
int KovDBP_GetNameFromTableUsingQueryStr(KovServer* server, int function, const std::string& sql,
                                         char* text, std::span<const KovDBParam> params = {});
// The application group's / folder's name (61 bytes); empty when not found.
int KovDBP_GetAGNameFromID(KovServer* server, KovAgid agid, char* text);
int KovDBP_GetFolderNameFromID(KovServer* server, KovFid fid, char* text);
// Fills `count` elements of `array` (zeroed by the caller) with the banners
// or reports of the bundle in `seq` order; elements past the rows the
// query delivers stay as they were. 0 for count 0; 9 without an array;
// else the query's last result (11 after a complete list).
int KovDBP_GetBannersForBundle2(KovServer* server, KovBundId bun_id, std::uint16_t count,
                                KovRDBanner* array);
int KovDBP_GetReportsForBundle2(KovServer* server, KovBundId bun_id, std::uint16_t count,
                                KovRDReport* array);

// --- Distributions, recipients, the execution table -------------------------------
// (zelrddb_distr.cpp, zelrddb_exec.cpp, zelrddb_recip.cpp)
//
// A distribution's recipients and its execution row are not columns of its
// row: the recipient rows and the execution row are written by the request
// operation in steps of their own. A delivered distribution carries them:
// its recipient array (a new heap array per call, count 0 without rows or
// memory) and its execution row's schedule id and state (0 and "D" without
// one).

// Insert / rewrite (every column but the id, the bundle id included) the
// distribution's row.
int KovDB_DistributionAdd(KovServer* server, const KovRDDist* dist);
int KovDB_DistributionUpdate(KovServer* server, const KovRDDist* dist);
int KovDBP_DistributionAddUpdate(KovServer* server, const KovRDDist* dist, int add);
// Deletes the distribution's row; its recipient rows and execution row stay.
int KovDB_DistributionDelete(KovServer* server, KovDistId dis_id);
// Opens the query of every distribution (or the one of `dis_id`) and
// delivers its first; QueryNext the next; 11 ends the rows.
int KovDB_DistributionQuery(KovServer* server, KovDistId dis_id, KovRDDist* dist);
int KovDB_DistributionQueryNext(KovServer* server, KovRDDist* dist);

// Inserts one recipient row per element of the record's recipient array;
// every element is tried, a failure traced as a warning; the result is the
// last insert's.
int KovDB_DistrRecipientMapAdd(KovServer* server, const KovRDDist* dist);
int KovDBP_DistrRecipientMapInsert(KovServer* server, KovDistId dis_id,
                                   const KovRDRecipient* recipient);
// The recipient rows of distribution `dis_id` (8 without one), only
// recipient `rec_id` when that is not 0.
int KovDBP_DistrRecipientMapQuery(KovServer* server, KovId rec_id, KovDistId dis_id,
                                  KovRDRecipient* pair);
int KovDBP_DistrRecipientMapQueryNext(KovServer* server, KovRDRecipient* pair);
// Deletes the rows of `dis_id` (only `rec_id`'s when that is not 0), or,
// with `dis_id` 0, the rows of `rec_id` in every distribution. None: 11.
int KovDB_DistrRecipientMapDelete(KovServer* server, KovDistId dis_id, KovId rec_id);
// Fills up to `count` elements of `array` (zeroed by the caller) from the
// recipient query: 0 with count 0, 9 without an array, else the query's
// last result (11 after a complete list).
int KovDBP_GetRecipientsByDistributionID2(KovServer* server, KovDistId dis_id, int count,
                                          KovRDRecipient* array);

// Inserts the distribution's execution row (state bound as one byte).
int KovDB_RDExecuteTblAdd(KovServer* server, KovDistId dis_id, KovSchedId sched_id,
                          KovDateType exetime, KovRDScheduleRepeat repeat, char state);
// Reads the distribution's execution row. `state` is preset to "D"; the
// other outputs stay as they are when there is no row (11).
int KovDBP_GetSchedInfoByDistributionID(KovServer* server, KovDistId dis_id, KovSchedId* sched_id,
                                        KovDateType* exetime, KovRDScheduleRepeat* repeat,
                                        char* state);
// Deletes the distribution's execution row. None: 11.
int KovDB_RDExecuteTblDelete(KovServer* server, KovDistId dis_id);
// Opens the query of the executions due at `now` and delivers the first;
// QueryNext the next; 11 ends the rows. In force ("E"), execution time
// before `now`, and either time-driven or load-driven (repeat 0x40, 0x41,
// 0x42) with a load into a report's group after the execution time inside
// the load window, once the schedule's time of day has passed. Each due
// distribution comes once.
int KovDB_RDExecuteTblQuery(KovServer* server, KovDateType now, KovRDSchedInfo* info);
int KovDB_RDExecuteTblQueryNext(KovServer* server, KovRDSchedInfo* info);
// The statement of the due executions at `now` with load window `window`
// (hours) and the time of day `minutes` (since midnight). Declared for
// tests and benchmarks.
std::string KovRDP_DueSql(KovServer* server, KovDateType now, std::int32_t window, int minutes);

// The recipient-info list (zelrdfree.h).
struct KovRDRecipInfoList;
struct KovRDRecipInfoNode;

// The resolved recipients of a distribution, held between the unit of work
// that reads them and their delivery. A thousand whole records at once are
// some 1.7 MB, which the allocator hands back to the system after each
// request and faults in again on the next; so each user (password cleared)
// is kept as its non-zero 8-byte words behind a mask of where they stand, a
// few dozen bytes, and each printer once. A record is rebuilt only when it
// is handed out.
struct KovRDRecipients {
    struct User {
        const std::uint64_t* packed;  // its mask words, then its non-zero words
        KovPid pid;                   // its printer (0: none)
    };
    // The packed users in blocks of kKovRDPackBlock words that never move.
    // A thread keeps a few blocks for its next resolution (zelrddb_recip):
    // blocks freed after each request would go back to the system and be
    // faulted in again page by page.
    struct Blocks {
        std::vector<std::uint64_t*> list;
        std::size_t used = 0;  // words used of the last block
        Blocks() = default;
        Blocks(const Blocks&) = delete;
        Blocks& operator=(const Blocks&) = delete;
        ~Blocks();
    };
    Blocks blocks;
    std::vector<User> users;  // in resolution order, each user once
    std::unordered_map<KovPid, KovPrinter> printers;
};
inline constexpr std::size_t kKovRDPackBlock = 4096;
// Resolves the distribution's recipients into `out` (the order and rules of
// KovDB_GetRecipInfoByDistributionID) inside the caller's unit of work; 0,
// or 9 when even the recipient rows cannot be held. Memory running out
// within a recipient posts message 150 and keeps the users resolved so far.
int KovDBP_ResolveRecipients(KovServer* server, KovDistId dis_id, KovRDRecipients* out);
// A new record of resolved user `i`: the user and its printer (zeroed when
// it has none) as separate blocks, as the free operations expect; null
// (after message 150) when memory runs out.
KovRDRecipInfo* KovDBP_RecipientRecord(const KovRDRecipients& recipients, std::size_t i);

// The resolved recipients of the distribution: a new list (empty when it
// has none), each user once and without password, with its printer (zeroed
// when it has none); null only when the list head cannot be allocated.
// Recipient rows in state "D" are skipped; a recipient whose users cannot
// be read contributes nothing. Free with KovCSP_KovRDRecipInfo_ListFree
// after the records have been taken (KovDBP_KovRDRecipInfo_ListToArray).
KovRDRecipInfoList* KovDB_GetRecipInfoByDistributionID(KovServer* server, KovDistId dis_id);
// 1 when the list holds a node of the node's user id, else 0.
int KovDBP_RecipInfoNodeExist(const KovRDRecipInfoList* list, const KovRDRecipInfoNode* node);
// Appends the node and adds one to `count`, or frees the node with its
// user and printer when the list holds that user already (0 either way).
// A null node (one that could not be allocated) posts message 150: 9.
int KovDBP_KovRDRecipInfoAddToList(KovRDRecipInfoList* list, KovRDRecipInfoNode* node, int* count);
// A new array of `count` (user, printer) pairs taken from the list's first
// nodes, which are freed with their records as the list moves on; null for
// a count of 0 or less, and (after message 150) when memory runs out.
KovRDRecipInfo* KovDBP_KovRDRecipInfo_ListToArray(int count, KovRDRecipInfoList* list);
// Reads printer `pid` into `printer` (11 without it).
int KovDBP_GetPrinterByPID(KovServer* server, KovPid pid, KovPrinter* printer);

#endif  // DISTRIBUTION_ZELRDDB_H_
