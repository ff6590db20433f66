// The client library's frame, as every family of Csv functions uses it:
// the process-wide state, the session record, the cached lists a session
// keeps, the status conversion, the logged-on test and the bracket around
// each request.
//
// A family of Csv functions (hits, folders, documents, ...) lives in a
// source unit of its own and reaches the frame only through this header
// and zelcsv_ops.h:
//   - a public function tests its session with CsSession (null unless the
//     handle is a logged-on session of this library), starts its status with
//     CsStatusStart, runs its request operation through CsOps() inside a
//     CsRequest bracket, and turns the result into its status with
//     CsConvertReturnCode and the operation's kind (CsKind);
//   - query operations deliver their rows to a row callback that gets the
//     session (the connection's row_user_data) and keeps or frees the row;
//   - what the family keeps per session hangs in CsvServer (the heads below)
//     and is freed by the family's destroyer, which CsvLogoff calls;
//   - its public functions are declared with ZELCSV_API in a header of its
//     own, include/zelcsv/csv_<family>.h, which zelcsv/zelcsv.h includes;
//     the build target zelcsv_symbols then refreshes client/zelcsv.symbols;
//   - its tests script the operations (tests/client/csvtest.h) and run the
//     main cases end to end (tests/client/zelcsv_e2e_test.cpp).
//
// The records here are the library's own; applications see only handles
// (include/zelcsv/). A session is used by one thread at a time; the few
// members another thread touches (CsvCancelOperation) are atomic.

#ifndef CLIENT_ZELCSVLG_H_
#define CLIENT_ZELCSVLG_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/zeldate.h"
#include "platform/zelicu.h"
#include "platform/zelos.h"
#include "wire/zelserver.h"
#include "wire/zelxdrcs.h"
#include "zelcsv/csv_admin.h"
#include "zelcsv/csv_doc.h"
#include "zelcsv/csv_folder.h"
#include "zelcsv/csv_lists.h"
#include "zelcsv/csv_session.h"

// --- Records of the families ------------------------------------------------------
// Defined by the family that fills them; the frame keeps their heads only.

struct CsvHitInfo;           // a folder's hits from one server (hit lists)
struct CsvNamedQueryEntry;   // a named query of a folder (open folders)
struct CsvFullLoadHits;      // a saved full-load hit list (saved hits)
struct CsvPrinterItem;       // printers (zelcsvpr.h)
struct CsvPrintOptionSet;    // print-option sets
struct CsvUserEntry;         // users (zelcsvus.h)
struct CsvGroupEntry;        // groups (administration, zelcsvus.h)
struct CsvApplGroupEntry;    // application groups
struct CsvStorageSetItem;    // storage sets read for documents
struct CsvUserView;          // per-application views of the user
struct CsvOpenDoc;           // open documents
struct CsvOpenFolderNode;    // the open-folder list
struct CsvCabinet;           // an open cabinet (cabinets)
struct CsvFolderPermsEntry;  // folder administration
struct CsStoreRun;           // a running store (zelcsvdc_store.h)
struct CsQueriedSet;         // storage sets read for completing nodes

// --- Process-wide state ---------------------------------------------------------

// A server name logged on to. Nodes live from the first logon to the name
// until CsvTerm, because cached resource groups point at them.
struct CsvServerName {
    char name[256];
    CsvServerName* next;
};

struct CsvServer;

// The library's state, one per process, set by CsvInit. Options are set
// by the application between requests; the call-backs may be read on any
// thread and are atomic.
struct CsState {
    KovIcuStartup* icu = nullptr;
    bool icu_owned = false;              // CsvInit started the code-page layer
    ZelOSMutex* mutex_server = nullptr;  // sessions, server names, node lookup
    ZelOSMutex* mutex_resgrp = nullptr;  // the resource-group cache

    // From the init record.
    char gui_type = 0;
    bool folders_supported = false;
    bool named_queries_supported = false;
    bool annotations_supported = false;
    bool logical_views_supported = false;
    bool hitlist_sort_during_search = false;
    bool hitlist_location_supported = false;
    std::int32_t gui_codepage = 0;
    char decimal_char = 0;
    char thousands_char = 0;
    char today_chars[3] = {};
    char days_chars[3] = {};
    char months_chars[3] = {};
    char years_chars[3] = {};
    char latest_string[3] = {};
    char notes_datetime_format[61] = {};
    char install_path[512] = {};  // as given; empty when none

    // Options (zelcsvlg_settings.cpp).
    bool tokenize_sql = true;
    bool skip_group_if_crit_not_mapped = true;
    bool suppress_duplicates_on_append = true;
    bool include_doc_type_none = true;
    bool open_folder_with_groups = true;
    bool comments_supported = false;
    bool bidi = false;
    std::atomic<bool> ignore_yield{false};
    bool test_between_range = false;
    int col_sep_chars = 3;
    char in_delimiter[2] = {' ', '\0'};
    std::atomic<KovConnectFlags1> connection_flags1{0};
    std::atomic<KovConnectFlags2> connection_flags2{0};
    CsvDocumentTypeString* doc_type_strings = nullptr;
    int doc_type_string_count = 0;

    // Sessions and server names, under mutex_server.
    CsvServer* first = nullptr;
    CsvServer* last = nullptr;
    CsvServerName* names_first = nullptr;
    CsvServerName* names_last = nullptr;

    // The resource-group cache (resource groups), under mutex_resgrp.
    CsvResourceGroup* resgrp_first = nullptr;
    CsvResourceGroup* resgrp_last = nullptr;
    int resgrp_count = 0;

    // Application call-backs.
    std::atomic<CsvFolderDestructExit> folder_exit{nullptr};
    std::atomic<CsvHitDestructExit> hit_exit{nullptr};
    std::atomic<CsvDocDestructExit> doc_exit{nullptr};
    std::atomic<CsvResGrpDestructExit> resgrp_exit{nullptr};
    std::atomic<CsvNoteDestructExit> note_exit{nullptr};
    std::atomic<CsvUserDestructExit> user_exit{nullptr};
    std::atomic<CsvGroupDestructExit> group_exit{nullptr};
    std::atomic<CsvPrinterDestructExit> printer_exit{nullptr};
    std::atomic<CsvStringConversionExit> string_exit{nullptr};
    std::atomic<CsvLocalMessageFunction> local_message{nullptr};
};

// The state. Members are read and set directly; those of the session list
// only under mutex_server.
CsState& CsGlobals();

// --- The session's lists ------------------------------------------------------

// A removable-media entry of a folder. Nothing fills the list; it is only
// released.
struct CsvCdromEntry {
    CsvCdromEntry* next;
};

// A folder of the session's folder list. Entries are in order of display
// name without regard to case; made by the folder query's row callback and
// freed with the list.
struct CsvFolderEntry {
    KovFolder* full;              // the full record once opened, else null
    KovFolderPartial* delivered;  // as delivered (plain free)
    CsvFolder* open;              // the open folder while open, else null
    char display_name[320];       // name, or name " (" chained server ")"
    CsvHitInfo* hit_infos_first;  // hits by server
    CsvHitInfo* hit_infos_last;
    std::int32_t hit_info_count;
    CsvNamedQueryEntry* named_queries;
    std::int32_t named_query_count;
    CsvNamedQueryEntry* named_queries_last;
    std::int32_t named_query_private;  // of a user or group (owner id not 0)
    std::int32_t named_query_public;   // owner id 0
    CsvCdromEntry* cdroms;
    std::int32_t cdrom_count;
    CsvFullLoadHits* full_load_hits;
    // The folder's permission rows (folder administration), asked for once.
    CsvFolderPermsEntry* perms_first;
    CsvFolderPermsEntry* perms_last;
    bool perms_retrieved;
    CsvServer* session;
    bool flag;
    bool is_open;
    bool special;      // `full` was made from an application group (open folders)
    KovFolder* known;  // `delivered` as a folder record, for CsvGetKovFolder
    CsvFolderEntry* prev;
    CsvFolderEntry* next;
};

// A cabinet of the session's cabinet list, in order of name without regard
// to case. What cabinet administration keeps in it (the open handle, the
// information record, the permission rows) is released by
// CsReleaseCabinetEntry.
struct CsvCabinetEntry {
    KovCabinet* cabinet;                // as delivered (KovCS_CabinetFree)
    CsvCabinet* open_handle;            // while the cabinet is open
    CsvCabinetInfo* info;               // once asked for
    CsvCabinetPermsEntry* perms_first;  // permission rows, in delivery order
    CsvCabinetPermsEntry* perms_last;
    bool perms_retrieved;
    CsvCabinetEntry* prev;
    CsvCabinetEntry* next;
};

// A list with both ends and a count.
template <typename Node>
struct CsList {
    Node* first = nullptr;
    Node* last = nullptr;
    std::int32_t count = 0;
    bool retrieved = false;  // for lists that are asked for once
};

// Appends `node` to `list`, and unlinks it, for nodes with prev and next
// links (a node's self link, when it has one, is set too).
template <typename Node>
void CsLinkLast(CsList<Node>* list, Node* node) {
    if constexpr (requires { node->self; }) node->self = node;
    node->next = nullptr;
    node->prev = list->last;
    if (list->last != nullptr) {
        list->last->next = node;
    } else {
        list->first = node;
    }
    list->last = node;
    ++list->count;
}

template <typename Node>
void CsUnlink(CsList<Node>* list, Node* node) {
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list->first = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list->last = node->prev;
    }
    node->prev = node->next = nullptr;
    --list->count;
}

// Removes the nodes appended after `before` (null: every node), freeing
// each with `free_node`: a failed query leaves its list as it was.
template <typename Node, typename Free>
void CsTrimTo(CsList<Node>* list, Node* before, Free free_node) {
    while (list->last != nullptr && list->last != before) {
        Node* node = list->last;
        CsUnlink(list, node);
        free_node(node);
    }
}

// --- The session ------------------------------------------------------------------

// What the row callbacks of an administration query add to: the entry the
// query is for and the list it fills, set by the query for its one request
// (CsNewTarget). `failed` records a row the callback could not keep for
// want of memory.
struct CsRowTarget {
    CsvUserEntry* user = nullptr;
    CsvGroupEntry* group = nullptr;
    CsvCabinetEntry* cabinet = nullptr;
    CsList<CsvIdApplGroupEntry>* applgroups = nullptr;
    CsList<CsvIdFolderEntry>* folders = nullptr;
    CsvApplGroupEntry* applgroup = nullptr;  // permission rows of an application group
    std::int32_t appl_index = -1;            // view rows of its application
    std::int64_t loaded_docs = 0;            // documents counted by segment
    CsvFolderEntry* folder = nullptr;        // permission rows of a folder
    CsvPrinterItem* printer = nullptr;       // permitted ids and fresh record of a printer
    bool failed = false;
};

// Kinds of the progress of a session's request, for CsvCancelOperation.
struct CsProgress {
    std::atomic<bool> request_running{false};  // a request of the session runs
    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> local_op_running{false};  // a hit-list sort runs
    std::atomic<bool> full_load_running{false};
};

// The context of the folder search the session runs (folder search).
struct CsSearchContext {
    CsvFolderEntry* entry = nullptr;
    std::int32_t group_index = 0;
    KovApplGroup* group = nullptr;
    std::int32_t appl_id_field = -1;
    bool limit_reached = false;
    std::int32_t found = 0;
    CsvSegmentEntry* segments = nullptr;  // collected while a folder opens
    std::int32_t segment_count = 0;
    char* text = nullptr;               // the session's text buffer (open folders), freed at logoff
    struct CsSearchRun* run = nullptr;  // the folder search running, else null
};

// A logon session. The handle the application holds is the record's
// address; the second word points at the record itself.
struct CsvServer {
    void* reserved = nullptr;
    CsvServer* self = nullptr;
    // The connection. Its row_user_data is this record, so that row
    // callbacks get the session.
    KovServer conn{};
    KovUser user{};                        // the logged-on user
    KovIcuConverter* converter = nullptr;  // the session's converter, if any
    std::int32_t converter_codepage = 0;   // the code page it converts from
    KovServerVersion version{};            // empty until the server reports it
    char server_message[1025] = {};        // copy of the server's last message
    char* value_buffer = nullptr;          // hit values
    CsSearchContext search;

    // Cached lists.
    CsList<CsvFolderEntry> folders;
    CsList<CsvCabinetEntry> cabinets;
    CsList<KovGroupNode> groups;           // groups of the user, in delivery order
    bool groups_of_all_retrieved = false;  // of every connection of the session
    KovGroupNode* current_group = nullptr;
    char* group_restriction = nullptr;  // set by folder administration, else null
    CsList<CsvPrinterItem> printers;    // retrieved: every printer of the server
    bool printers_of_user = false;      // the list holds the user's printers
    CsList<CsvPrintOptionSet> print_options;
    bool print_group_hits = false;  // the server prints a document's hits together
    CsList<CsvUserEntry> users;
    CsList<CsvGroupEntry> admin_groups;
    CsRowTarget target;  // what the running administration query fills
    CsList<CsvApplGroupEntry> applgroups;
    CsList<CsvStorageSetItem> storage_sets;
    CsList<CsvUserView> user_views;
    CsList<CsvDoc> open_docs;
    CsvDoc* note_doc = nullptr;           // the document whose notes are being read or added
    std::uint32_t retrieval_options = 0;  // documents' retrieval option bits
    struct CsDocRun* doc_run = nullptr;   // the document retrieval running, else null
    CsvAttributeValue attr_value{};       // the last document attribute value handed out
    bool note_adding = false;             // a note this library added is being listed
    CsList<CsvOpenFolderNode> open_folders;
    CsStoreRun* store_run = nullptr;  // while a store reads its data file
    std::string* load_id = nullptr;   // while a load id is looked for in the system log
    CsList<CsQueriedSet> queried_sets;

    // Progress.
    std::atomic<bool> logged_on{false};
    CsProgress progress;

    // Session options.
    bool suppress_folder_list_destroy = false;
    bool suppress_hitlist_sort_optimization = false;
    bool force_like_folder_query = false;

    CsvServerName* name = nullptr;  // this server's node
    CsvUserInfo* user_info = nullptr;
    std::uint16_t user_type = 0;  // library user-type bits
    std::int32_t user_number = 0;
    CsvDataCallback file_data = nullptr;    // the data function of CsvGetFile
    std::string* full_load_data = nullptr;  // a load's index object while it is fetched
    CsvLocalMessageFunction local_message = nullptr;

    CsvMsgInsert inserts{};
    // Numbers the inserts point at (a rejected value's bounds).
    union {
        std::int64_t i64;
        std::int32_t i32;
        std::int16_t i16;
        double dbl;
    } insert_numbers[5]{};
    char* message_buffer = nullptr;  // 1,280 bytes while logged on
    char insert_text[256] = {};      // an insert text of a failure without that buffer

    CsvServer* prev = nullptr;
    CsvServer* next = nullptr;
};

// Size of a session's message buffer and where the bounds' texts go.
inline constexpr std::size_t kCsMessageBufferSize = 1280;
inline constexpr std::size_t kCsMessageLowBound = 256;
inline constexpr std::size_t kCsMessageHighBound = 512;

// The session's row target, emptied for a new query.
inline CsRowTarget& CsNewTarget(CsvServer* s) {
    s->target = CsRowTarget{};
    return s->target;
}

// A query's result: 9 when a row callback could not keep a row.
inline KovCS CsWithRows(const CsvServer* s, KovCS rc) {
    return rc == kKovCSOk && s->target.failed ? kKovCSNoMemory : rc;
}

// The session of a handle when it is in the session list and logged on,
// else null.
CsvServer* CsSession(CsvServer* handle);
// Whether the handle is in the session list and logged on.
bool CsLoggedOn(CsvServer* handle);

// The user-type bits of a user's authority word.
std::uint16_t CsUserTypeBits(std::uint16_t authority);
// The user-type bits of a user record's authority word, and the reverse,
// by the one table of the two, bit for bit (CsUserTypeBits also lets the
// system administrator's bit stand for all the others).
std::uint16_t CsUserTypeFromRecord(std::uint16_t authority);
std::uint16_t CsUserTypeToRecord(std::uint16_t user_type);

// The connection that holds an application group's documents: the group's
// chained connection, else the session's own.
KovServer* CsGroupServer(CsvServer* session, const KovApplGroup* group);
// The user's groups kept with that connection (null when it has none).
KovGroupNode* CsHeldGroups(CsvServer* session, const KovApplGroup* group);
// Reads the user's groups and printers of every connection of the session
// into the connections, once (printers).
CsvStatus CsRetrieveGroupsForUserSpecial(CsvServer* session);

// --- Status -------------------------------------------------------------------------

// Operation kinds: each public function passes its operation's kind to
// the conversion, which picks the reason of results 5, 6, 8 and 10 by it.
// Families name the kinds they pass here.
enum CsKind : int {
    kCsKindLastUid = 0,
    kCsKindLogon = 1,
    kCsKindSearch = 2,
    kCsKindFolderQuery = 3,
    kCsKindFolderAdd = 4,
    kCsKindFolderDelete = 5,
    kCsKindFolderUpdate = 6,
    kCsKindFolderPermsQuery = 7,
    kCsKindFolderPermsExport = 8,
    kCsKindFolderGroupAdd = 9,
    kCsKindFolderGroupRemove = 10,
    kCsKindFolderGroupUpdate = 11,
    kCsKindDocGet = 12,
    kCsKindDocUpdate = 13,
    kCsKindDocStore = 14,
    kCsKindDocDelete = 15,
    kCsKindDocAllocate = 16,
    kCsKindResGrp = 17,
    kCsKindNoteQuery = 18,
    kCsKindNoteAdd = 19,
    kCsKindNoteDelete = 20,
    kCsKindNoteUpdate = 21,
    kCsKindFolderOpen = 22,
    kCsKindStorageSet = 25,
    kCsKindUserQuery = 32,
    kCsKindUserAdd = 33,
    kCsKindUserUpdate = 34,
    kCsKindUserDelete = 35,
    kCsKindLogView = 36,
    kCsKindPrinterQuery = 37,
    kCsKindPrinterAdd = 38,
    kCsKindPrinterUpdate = 39,
    kCsKindPrinterDelete = 40,
    kCsKindRightAdd = 38,  // administration rights of users: add and update
    kCsKindRightDelete = 40,
    kCsKindPrintInfo = 41,
    kCsKindGroupQuery = 42,
    kCsKindGroupAdd = 43,
    kCsKindGroupUpdate = 44,
    kCsKindGroupDelete = 45,
    kCsKindGroupUserAdd = 46,
    kCsKindGroupUserDelete = 47,
    kCsKindApplGroupQuery = 48,  // and information reads
    kCsKindApplGroupAdd = 49,
    kCsKindApplGroupUpdate = 50,
    kCsKindApplGroupDelete = 51,
    kCsKindApplGroupIdQuery = 52,  // and information reads
    kCsKindApplGroupIdAdd = 53,
    kCsKindApplGroupIdUpdate = 54,
    kCsKindApplGroupIdDelete = 55,
    kCsKindApplAdd = 56,
    kCsKindApplDelete = 57,
    kCsKindApplUpdate = 58,
    kCsKindApplIdQuery = 59,  // and information reads
    kCsKindApplIdAdd = 60,
    kCsKindApplIdUpdate = 61,
    kCsKindApplIdDelete = 62,
    kCsKindLoadHitList = 63,
};

// The status a function starts with: success, the session's inserts (null
// without a session), no message text.
CsvStatus CsStatusStart(CsvServer* session);

// Turns a request-layer result into `*status` and returns it: result and
// reason by the result and `kind`, the inserts the result fills, and (with a
// session) a copy of the connection's last server message.
CsvStatus CsConvertReturnCode(CsvStatus* status, CsvServer* session, KovCS result, int kind);

// Sets a status directly.
inline CsvStatus CsSetStatus(CsvStatus* status, long rc, long reason) {
    status->rc = rc;
    status->reason = reason;
    return *status;
}

// Sets insert `index` (0 to 4) of the session: a text, or a value by kind.
void CsSetInsertText(CsvServer* session, int index, const char* text);
void CsSetInsert(CsvServer* session, int index, const void* value, std::int32_t kind);
// Sets insert `index` to a number the session keeps for it: a bound of
// integer type letter `type` at that type's width ('I' 32 bits, 'N' 16,
// others 64), a double, or a number carried in the insert itself.
void CsSetInsertBound(CsvServer* session, int index, char type, std::int64_t value);
void CsSetInsertDouble(CsvServer* session, int index, double value);
void CsSetInsertNumber(CsvServer* session, int index, std::intptr_t number);

// The status of std::bad_alloc and of any other exception that reached a
// public function: 9/1.
CsvStatus CsNoMemory(CsvServer* session);

// --- Requests -------------------------------------------------------------------------

// Brackets one request of a session: while it lives the session counts as
// running a request (so CsvCancelOperation cancels it), and, with a yield
// function, the thread's yield slot holds it and the connection polls
// CsYieldControlCallback. The destructor clears both and the cancel mark a
// cancelled request left on the connection.
class CsRequest {
  public:
    explicit CsRequest(CsvServer* session, CsvYieldFunction yield = nullptr);
    ~CsRequest();
    CsRequest(const CsRequest&) = delete;
    CsRequest& operator=(const CsRequest&) = delete;

  private:
    CsvServer* session_;
    CsvYieldFunction saved_yield_;
};

// The connection's yield slot while a request with a yield function runs:
// calls the calling thread's yield function unless yields are ignored;
// always 0.
int CsYieldControlCallback();

// --- List teardown --------------------------------------------------------------------

// The session's folder list, emptied: each entry's open folder closed,
// then the entry freed with what it holds.
void CsDestroyFolderList(CsvServer* session);
// Unlinks one entry from the session's folder list and frees it with what
// it holds: its folder (open or kept) is closed with release first.
void CsFreeFolderEntry(CsvServer* session, CsvFolderEntry* entry);
// Frees the permission rows of a folder entry (folder administration).
void CsFreeFolderPerms(CsvFolderEntry* entry);
// The cabinet list and the groups of the user, emptied.
void CsDestroyCabinetList(CsvServer* session);
// What cabinet administration keeps in a cabinet entry, released: its open
// handle closed, its information record and permission rows freed.
void CsReleaseCabinetEntry(CsvCabinetEntry* entry);
void CsDestroyUserGroups(CsvServer* session);

// Parts of a folder entry, and session lists, used when a folder closes
// with its caches and at logoff.
void DestroyNamedQs(CsvFolderEntry* entry);
void DestroyCDROMs(CsvFolderEntry* entry);
void DestroyHitInfos(CsvFolderEntry* entry);
void DestroyPrtOpts(CsvServer* session);
void DestroyUserViews(CsvServer* session);
void DestroyStorageSets(CsvServer* session);
void CsDestroyQueriedSets(CsvServer* session);

// Destroyers of the lists the families fill.
void CsDestroyPrintersList(CsvServer* session);
void CsDestroyUsersList(CsvServer* session);
void CsDestroyGroupsList(CsvServer* session);
void CsDestroyApplGroupsList(CsvServer* session);

// The session's printers by id and by name, for records that name their
// printer (users, applications); the printers family reads the session's
// printer list for them and keeps it. The name of printer id 0 is null; an
// id no printer of the session has is named kCsUnknownPrinter, and passing
// that name back keeps the record's printer. A name no printer has is id 0.
inline constexpr const char* kCsUnknownPrinter = CSV_UNKNOWN_PRINTER_NAME;
const char* CsPrinterNameForId(CsvServer* session, KovPid pid);
KovPid CsPrinterIdForName(CsvServer* session, const char* name);

// The number of an entry of a session's user list and of its group list
// (users, groups), for copies of permission rows to another server.
KovId CsUserEntryNumber(CsvUserEntry* user);
KovId CsGroupEntryNumber(CsvGroupEntry* group);
// The entry of `target`'s user (group) list for the user (group) that has
// number `id` on `source`'s server: the one of `source`'s list with that
// number, found in `target`'s by its user id (name). The lists are taken
// as the application retrieved them; null when either lacks it.
CsvUserEntry* CsUserEntryFor(CsvServer* source, KovId id, CsvServer* target);
CsvGroupEntry* CsGroupEntryFor(CsvServer* source, KovId id, CsvServer* target);
// The number on `target`'s server of the holder of a permission row with
// id `id` read through `source`: a user below `first_group_id`, else a
// group; the entry given (`user`, `group`: null when none), else the one
// CsUserEntryFor or CsGroupEntryFor finds. False when there is none.
bool CsRowHolderOn(CsvServer* target, CsvServer* source, KovId id, std::int32_t first_group_id,
                   CsvUserEntry* user, CsvGroupEntry* group, KovId* holder);

// The user-information record of a logged-on session (passwords and user
// information): made at logon, freed at logoff.
void CsFillUserInfo(CsvServer* session);
void CsFreeUserInfo(CsvServer* session);
// The process's resource-group cache, emptied at CsvTerm: each group's
// destruct exit, then the group (resource groups).
void CsDestroyResGrpCache();

// What a hit, a document or a folder was read through (hit lists,
// documents, open folders): the application group of a hit or document,
// and the chained connection of a folder's record (null for the session's
// own server).
KovApplGroup* CsHitApplGroup(CsvHit* hit);
KovApplGroup* CsDocApplGroup(CsvDoc* doc);
KovServer* CsFolderChain(CsvFolder* folder);

// --- Small routines shared by families ------------------------------------------------

// `text` as an SQL string literal: in single quotes, every quote in it
// doubled, so that it can only be compared.
std::string CsQuoted(const char* text);
// `text`, or "" for null.
inline const char* CsOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}
// Copies `text` (null: empty) into a field of `size` bytes, cut to fit.
void CsCopyCut(char* field, std::size_t size, const char* text);
// The status of arguments the library refuses before sending anything (a
// missing entry, an entry of another session, a malformed condition): the
// request layer's "cannot be carried out with these arguments" (8),
// converted with the operation's kind.
CsvStatus CsRefused(CsvServer* session, int kind);

// The next dot-separated numbers of two version texts, each read with its
// own tokenizer state (a position, start at 0): 1, 0 or -1; -1 also when
// either has no more.
int CsCompareDigit(const char* a, const char* b, std::size_t* state_a, std::size_t* state_b);
// 1 and the text after its first character in *rest when that character,
// upper-cased, is `letter`; else 0.
int CsShorthandCharacter(const char* text, char letter, const char** rest);
// The position of `c` in `set`, or null.
const char* CsCharInSet(char c, const char* set);

#endif  // CLIENT_ZELCSVLG_H_
