// Settings and server information: the process-wide options and the
// session options, the capability words of connections, what a server is
// and can do (version texts, operating system, support bits, case and
// sharing rules), the log id and masks, idle time, the user alias, server
// files, and the version comparison and shorthand helpers other families
// use.
//
// Options are plain members of the state and the session, set by the
// application between requests. The capability words of a live
// connection are changed with atomic operations, since a cancel from
// another thread marks the same word.

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "client/zelcsv_ops.h"
#include "client/zelcsvlg.h"
#include "server/zelcs_info.h"
#include "wire/zelcs_results.h"

namespace {

// Capability bits the setters change.
constexpr KovConnectFlags1 kCF1Disconnect = kKovCF1EndAfterExchange;
constexpr KovConnectFlags1 kCF1NoRequestCompression = kKovCF1NoRecompress;
constexpr KovConnectFlags1 kCF1NoResponseCompression = kKovCF1NoMsgCompress;
constexpr KovConnectFlags2 kCF2NoThirdCompression = kKovCF2NoDocQueryCompress;
constexpr KovConnectFlags1 kCF1Debug = kKovCF1ComDebug;
constexpr KovConnectFlags2 kCF2SingleNodeLogin = kKovCF2SingleArchiveLogin;
// No logon and no logoff message in the system log (the server reads
// these as marks of its own internal connections).
constexpr KovConnectFlags1 kCF1NoLoginMessage = 0x800;
constexpr KovConnectFlags1 kCF1NoLogoffMessage = 0x1000;
// Mainframe edition, version 2: level 2114 without level 2207.
constexpr KovConnectFlags1 kCF1Level2114 = kKovCF1Level2114;
constexpr KovConnectFlags1 kCF1Level2207 = kKovCF1Level2207;
// Word 2: text search and the parameter form of searches.
constexpr KovConnectFlags2 kCF2TextSearch = 0x80000;

// Support bits of a server.
constexpr KovServerSupport kSupport0 = 0x40;
constexpr KovServerSupport kSupport1 = 0x80;
constexpr KovServerSupport kSupport2 = 0x100;
// Inverted against the three above: a set bit means that kind 3 is missing, so a word of 0 answers
// yes to kind 3 and no to kinds 0 to 2.
constexpr KovServerSupport kSupportNot3 = 0x400;

// Operating-system kinds of servers, and the library's numbers for them.
struct OsRow {
    // The value compared with the operating system the peer reported.
    KovOS kind;
    // The value CsvGetServerOS hands to the application.
    int number;
};
// Searched from the start and not sorted (21 stands before 18), so a binary search would miss
// rows. Kind 13 gives 7 and kind 18 gives 11; kind 3 has no row and falls to the caller's default.
constexpr OsRow kServerOS[] = {
    {0, 0},  {1, 1},  {2, 2},  {4, 3},   {6, 4},   {7, 5},   {8, 6},
    {13, 7}, {14, 8}, {15, 9}, {21, 10}, {18, 11}, {20, 12}, {19, 13},
};

// These texts have static storage, so the pointers the product getters return stay valid for the
// whole process and must not be freed.
constexpr const char* kProductVersion = "8.4.0.1";
constexpr const char* kProductYear = "2025";
constexpr const char* kProductNumber = "ZELCSV-1";

// Sets or clears bits of the session's connection, or of the words later
// logons take.
void SetServerMode(CsvServer* session, KovConnectFlags1 bits1, KovConnectFlags2 bits2, bool on) {
    CsState& g = CsGlobals();
    // Null is tested before CsSession so that it can mean the process-wide words. A handle that
    // CsSession answers with null changes nothing; it must not fall through to the process-wide
    // words and alter later logons.
    if (session == nullptr) {
        if (on) {
            g.connection_flags1.fetch_or(bits1);
            g.connection_flags2.fetch_or(bits2);
        } else {
            // A caller with nothing to change in one of the words passes 0 for it: or-ing 0 and
            // and-ing with ~0 both leave the word as it was.
            g.connection_flags1.fetch_and(~bits1);
            g.connection_flags2.fetch_and(~bits2);
        }
        return;
    }
    CsvServer* s = CsSession(session);
    if (s == nullptr) return;
    // The fields themselves are plain, so while one of these references exists, other access to
    // the same word must be atomic too. The two words change in two separate steps, and another
    // thread can see the first changed before the second.
    std::atomic_ref<KovConnectFlags1> word1(s->conn.conn.flags1);
    std::atomic_ref<KovConnectFlags2> word2(s->conn.conn.flags2);
    if (on) {
        word1.fetch_or(bits1);
        word2.fetch_or(bits2);
    } else {
        word1.fetch_and(~bits1);
        word2.fetch_and(~bits2);
    }
}

// Loads atomically to match the setters; a plain read could race with a thread that is changing
// the word.
KovConnectFlags1 Word1(const CsvServer* s) {
    return std::atomic_ref<const KovConnectFlags1>(s->conn.conn.flags1).load();
}
KovConnectFlags2 Word2(const CsvServer* s) {
    return std::atomic_ref<const KovConnectFlags2>(s->conn.conn.flags2).load();
}

// Both bits have to be looked at: level 2114 alone gives true, both levels together give false,
// and neither gives false.
bool IsVardaV2(KovConnectFlags1 word1) {
    return (word1 & kCF1Level2114) != 0 && (word1 & kCF1Level2207) == 0;
}

// Support of the server that holds a hit's or document's group.
int HeldSupport(const KovServer* server, int kind) {
    if (server == nullptr) return 0;
    // Kinds 0 to 2 are stored as refusals and kinds 3 to 5 as abilities. A word of 0x9 gives 0 for
    // kind 0, 1 for kinds 1 to 3, and 0 for kinds 4 and 5. The kind numbers differ from those of
    // CsvServerSupport, which tests other bits of its word.
    const KovServerSupport word = server->server_support;
    switch (kind) {
        case 0:
            return (word & 0x1) == 0;
        case 1:
            return (word & 0x2) == 0;
        case 2:
            return (word & 0x4) == 0;
        case 3:
            return (word & 0x8) != 0;
        case 4:
            return (word & 0x20) != 0;
        case 5:
            return (word & 0x200) != 0;
        default:
            return 0;
    }
}

// Whether a note of sharing kind `kind` may be added on the server whose
// system parameters are `system`.
int AllowsShare(const KovSystem* system, int kind) {
    // Unknown parameters have to be refused here: going on with a mask of 0 would allow all four
    // kinds.
    if (system == nullptr) return 0;
    const KovSystemMask2 mask = system->sys_mask2;
    switch (kind) {
        case 0:
            return (mask & 0x1) == 0;
        case 1:
            return (mask & 0x2) == 0;
        case 2:
            return (mask & 0x4) == 0;
        case 3:
            // Kind 3 is refused just when the three other kinds are. A mask of 0x5 refuses kinds 0
            // and 2 but allows 1 and 3; a mask of 0x7 refuses all four.
            return (mask & 0x7) != 0x7;
        default:
            return 0;
    }
}

// The data call-back of CsvGetFile: hands each chunk to the application's
// function, and cancels the fetch when it answers 0.
int DataCallback(void* data, char* bytes, std::uint32_t length) {
    auto* s = static_cast<CsvServer*>(data);
    // The function comes from the session, where CsvGetFile puts it for the length of the fetch.
    // With no function set the chunk is dropped and the fetch goes on.
    if (s->file_data != nullptr && s->file_data(nullptr, bytes, length) == 0) {
        CsvCancelOperation(s);
    }
    // The answer is 1 even after a cancel: the stop is asked for through CsvCancelOperation, not
    // through this value.
    return 1;
}

}  // namespace

// --- Process-wide options -------------------------------------------------------

void CsvSetFolderSearchDuplicateSuppressionMode(int flag) noexcept {
    CsGlobals().suppress_duplicates_on_append = flag != 0;
}
void CsvSetFolderSearchIncludeDocTypeNoneMode(int flag) noexcept {
    CsGlobals().include_doc_type_none = flag != 0;
}
void CsvSetOpenFolderWithApplGroupsMode(int flag) noexcept {
    CsGlobals().open_folder_with_groups = flag != 0;
}
void CsvSetHitlistSortDuringSearchSupported(int flag) noexcept {
    CsGlobals().hitlist_sort_during_search = flag != 0;
}
void CsvSetCommentsSupported(int flag) noexcept {
    CsGlobals().comments_supported = flag != 0;
}
void CsvSetSkipApplGrpSearchIfCritNotMapped(int flag) noexcept {
    CsGlobals().skip_group_if_crit_not_mapped = flag != 0;
}
void CsvTokenizeSQLIfServerSupports(int flag) noexcept {
    CsGlobals().tokenize_sql = flag != 0;
}
void CsvSetTestBetweenOprRange(int flag) noexcept {
    CsGlobals().test_between_range = flag != 0;
}
void CsvSetInOperatorDelimiter(char delimiter) noexcept {
    // Kept as a one-character string, so a delimiter of '\0' leaves an empty string.
    CsGlobals().in_delimiter[0] = delimiter;
    CsGlobals().in_delimiter[1] = '\0';
}
void CsvSetNumHitlistColumnSeparationChars(int count) noexcept {
    CsGlobals().col_sep_chars = count;
}
void CsvSetBidiState(int state) noexcept {
    // Reduced to off or on: states 1 and 2 cannot be told apart afterwards.
    CsGlobals().bidi = state != 0;
}

// Replaces the whole table with a private copy of the rows, so the caller may release its own
// after the call. Null rows or a count below 1 just clear the table.
void CsvSetDocumentTypeStrings(const CsvDocumentTypeString* rows, int count) noexcept {
    CsState& g = CsGlobals();
    // The old table goes first, so pointers into it end here and `rows` must not point into it. If
    // the allocation below fails, the table is left empty rather than unchanged.
    std::free(g.doc_type_strings);
    g.doc_type_strings = nullptr;
    g.doc_type_string_count = 0;
    if (rows == nullptr || count <= 0) return;
    auto* copy = static_cast<CsvDocumentTypeString*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(CsvDocumentTypeString)));
    if (copy == nullptr) return;
    std::memcpy(copy, rows, static_cast<std::size_t>(count) * sizeof(CsvDocumentTypeString));
    // A caller's row may fill its text to the last byte; ending each copy here lets readers treat
    // it as a C string, at the cost of that last character.
    for (int i = 0; i < count; ++i) copy[i].text[sizeof copy[i].text - 1] = '\0';
    // Pointer and count are set together once the copy is complete; on the early returns they stay
    // null and 0, so the count never exceeds the rows held.
    g.doc_type_strings = copy;
    g.doc_type_string_count = count;
}

// --- Session options ---------------------------------------------------------------

void CsvSetSuppressFolderListDestroyDuringQuery(CsvServer* session, int flag) noexcept {
    if (CsvServer* s = CsSession(session)) s->suppress_folder_list_destroy = flag != 0;
}
void CsvSetSuppressHitlistSortOptimization(CsvServer* session, int flag) noexcept {
    if (CsvServer* s = CsSession(session)) s->suppress_hitlist_sort_optimization = flag != 0;
}
void CsvSetForceLikeOprDuringFolderQuery(CsvServer* session, int flag) noexcept {
    if (CsvServer* s = CsSession(session)) s->force_like_folder_query = flag != 0;
}

// --- Capability words ------------------------------------------------------------------

void CsvSetServerDisconnectMode(CsvServer* session, int on) noexcept {
    SetServerMode(session, kCF1Disconnect, 0, on != 0);
}

// The arguments say which compressions are wanted, so each is turned round before it reaches
// SetServerMode. For (1, 0, 1) the request and third bits are cleared and the response bit is set.
// A null session changes the words for later logons.
void CsvSetServerCompressionMode(CsvServer* session, int request_compression,
                                 int response_compression, int third_compression) noexcept {
    // Each bit says a compression is off.
    SetServerMode(session, kCF1NoRequestCompression, 0, request_compression == 0);
    SetServerMode(session, kCF1NoResponseCompression, 0, response_compression == 0);
    SetServerMode(session, 0, kCF2NoThirdCompression, third_compression == 0);
}

void CsvSetServerDebugMode(CsvServer* session, int on) noexcept {
    SetServerMode(session, kCF1Debug, 0, on != 0);
}
void CsvSetServerSingleNodeLogin(CsvServer* session, int on) noexcept {
    SetServerMode(session, 0, kCF2SingleNodeLogin, on != 0);
}
// Takes no session: the null passed on picks the process-wide words, so connections already open
// keep their bits. The logoff setter below works the same way.
void CsvSetServerNoLoginMsgMode(int on) noexcept {
    SetServerMode(nullptr, kCF1NoLoginMessage, 0, on != 0);
}
void CsvSetServerNoLogoffMsgMode(int on) noexcept {
    SetServerMode(nullptr, kCF1NoLogoffMessage, 0, on != 0);
}

// --- Server information -----------------------------------------------------------------

const char* CsvGetProductVersionString() noexcept {
    return kProductVersion;
}
const char* CsvGetProductCopyrightYearString() noexcept {
    return kProductYear;
}
const char* CsvGetProductProgramNumberString() noexcept {
    return kProductNumber;
}

// Defines one getter per text. The text is not copied: it belongs to the session, so the caller
// must neither free it nor keep it past the session. Without a session the answer is an empty
// string, not null.
#define CSV_VERSION_TEXT(function, member)              \
    const char* function(CsvServer* session) noexcept { \
        CsvServer* s = CsSession(session);              \
        return s != nullptr ? s->version.member : "";   \
    }
CSV_VERSION_TEXT(CsvGetServerVersionString, version)
CSV_VERSION_TEXT(CsvGetServerOSString, os_name)
CSV_VERSION_TEXT(CsvGetServerOS_LevelString, os_level)
CSV_VERSION_TEXT(CsvGetServerDBString, db_engine)
CSV_VERSION_TEXT(CsvGetServerDB_LevelString, db_version)
CSV_VERSION_TEXT(CsvGetServerSMString, sm_name)
CSV_VERSION_TEXT(CsvGetServerSM_LevelString, sm_version)
#undef CSV_VERSION_TEXT

int CsvGetServerOS(CsvServer* session, int, int default_os) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return default_os;
    for (const OsRow& row : kServerOS) {
        if (row.kind == s->conn.peer_os.os) return row.number;
    }
    return default_os;
}

const char* CsvGetInstanceName(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->conn.instance : "";
}

int CsvServerSupport(CsvServer* session, int kind) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return 0;
    // This asks about the session's own connection; the hit and document forms below ask about the
    // server that holds the group.
    const KovServerSupport word = s->conn.server_support;
    switch (kind) {
        case 0:
            return (word & kSupport0) != 0;
        case 1:
            return (word & kSupport1) != 0;
        case 2:
            return (word & kSupport2) != 0;
        case 3:
            return (word & kSupportNot3) == 0;
        default:
            return 0;
    }
}

int CsvServerHitSupport(CsvServer* session, CsvHit* hit, int kind) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || hit == nullptr) return 0;
    // HeldSupport takes a null server and answers 0, so a group for which no server is found needs
    // no test here.
    return HeldSupport(CsGroupServer(s, CsHitApplGroup(hit)), kind);
}

int CsvServerDocSupport(CsvServer* session, CsvDoc* doc, int kind) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || doc == nullptr) return 0;
    return HeldSupport(CsGroupServer(s, CsDocApplGroup(doc)), kind);
}

int CsvServerSupportsTextSearch(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr && (Word2(s) & kCF2TextSearch) != 0;
}

int CsvServerSupportsTokenizedSQL(CsvServer* session) noexcept {
    // One capability bit answers both questions, so a change to the text search test changes this
    // answer too.
    return CsvServerSupportsTextSearch(session);
}

int CsvIsVardaV2(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr && IsVardaV2(Word1(s));
}

int CsvHitIsFromVTVardaV2Server(CsvHit* hit) noexcept {
    const KovApplGroup* group = hit != nullptr ? CsHitApplGroup(hit) : nullptr;
    // No session is needed: the server is reached through the owner of the hit's group. A missing
    // hit, group or owner gives 0.
    return group != nullptr && group->owner != nullptr && IsVardaV2(group->owner->conn.flags1);
}

int CsvDocIsFromVTVardaV2Server(CsvDoc* doc) noexcept {
    const KovApplGroup* group = doc != nullptr ? CsDocApplGroup(doc) : nullptr;
    return group != nullptr && group->owner != nullptr && IsVardaV2(group->owner->conn.flags1);
}

int CsvIsMigrationFolder(CsvFolder* folder) noexcept {
    return folder != nullptr && CsFolderChain(folder) != nullptr;
}

int CsvGetUseridCaseSensitivity(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    // A 0 can mean that case does not matter, but also that there is no session or its system
    // parameters are not there.
    return s != nullptr && s->conn.system != nullptr &&
           (s->conn.system->sys_mask & kKovSysUserIdCase) != 0;
}

std::uint32_t CsvGetSysMask2(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr && s->conn.system != nullptr ? s->conn.system->sys_mask2 : 0;
}

int CsvGetAnnAddShareDefault(CsvServer* session) noexcept {
    // The bits are tried in a fixed order and the first one set wins: a mask of 0x30 gives 1 and
    // 0x28 gives 0. With none of them set, or no mask to read, the answer is 0 as well.
    const std::uint32_t mask = CsvGetSysMask2(session);
    if ((mask & 0x8) != 0) return 0;
    if ((mask & 0x10) != 0) return 1;
    if ((mask & 0x20) != 0) return 2;
    return 0;
}

int CsvAllowsAddingAnnToHitWithShare(CsvServer* session, CsvHit* hit, int kind) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || hit == nullptr) return 0;
    // The rule is taken from the server that holds the group, not from the session's own
    // parameters as in CsvGetSysMask2.
    const KovServer* held = CsGroupServer(s, CsHitApplGroup(hit));
    return held != nullptr ? AllowsShare(held->system, kind) : 0;
}

int CsvAllowsAddingAnnToDocWithShare(CsvServer* session, CsvDoc* doc, int kind) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || doc == nullptr) return 0;
    const KovServer* held = CsGroupServer(s, CsDocApplGroup(doc));
    return held != nullptr ? AllowsShare(held->system, kind) : 0;
}

// --- Log id, masks, idle time, alias --------------------------------------------------------

std::int32_t CsvGetLogId(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->conn.msg_info.pid : 0;
}

void CsvSetLogId(CsvServer* session, std::int32_t log_id) noexcept {
    if (CsvServer* s = CsSession(session)) s->conn.msg_info.pid = log_id;
}

void CsvSetMsgLogMask(CsvServer* session, std::uint32_t mask1, std::uint32_t mask2,
                      std::uint32_t mask3, std::int32_t use) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return;
    KovMsgInfo& info = s->conn.msg_info;
    // `use` is stored as given and its sign picks the masks: 0 leaves the stored masks alone, 1
    // replaces the first two, and -1 replaces all three. `mask3` is ignored unless `use` is
    // negative.
    info.log_override = use;
    if (use != 0) {
        info.syslog_mask = mask1;
        info.exitlog_mask = mask2;
    }
    if (use < 0) info.applgrp_log_mask = mask3;
}

int CsvServerHasTimedout(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    // The timeout test is an optional operation; where the table has none, the session counts as
    // not timed out.
    if (s == nullptr || CsOps().server_timeout == nullptr) return 0;
    return CsOps().server_timeout(&s->conn) == kKovCSTimedOut;
}

std::int64_t CsvGetServerLastUsed(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr && s->conn.sec_id != nullptr ? s->conn.sec_id->last_activity : 0;
}

void CsvSetServerLastUsed(CsvServer* session, std::int64_t time) noexcept {
    CsvServer* s = CsSession(session);
    if (s != nullptr && s->conn.sec_id != nullptr) s->conn.sec_id->last_activity = time;
}

void CsvSetServerNoTimeOut(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || s->conn.sec_id == nullptr) return;
    // Puts the last use as far ahead as the type can hold. CsvGetServerLastUsed then reports this
    // value, and a later CsvSetServerLastUsed overwrites it but leaves `time_out` at 0.
    s->conn.sec_id->last_activity = std::numeric_limits<KovDateType>::max();
    s->conn.sec_id->time_out = 0;
}

const char* CsvGetUserAlias(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return "";
    // The alias is kept with the server KovCS_GetLibraryServer answers, unlike the log id, which
    // sits on the session's own connection. The setter has to ask for the same server, or the two
    // would disagree.
    return KovCS_GetLibraryServer(&s->conn)->msg_info.alias;
}

void CsvSetUserAlias(CsvServer* session, const char* alias) noexcept {
    CsvServer* s = CsSession(session);
    // An empty alias is ignored like a null one, so this call cannot clear an alias once set.
    if (s == nullptr || alias == nullptr || alias[0] == '\0') return;
    char* field = KovCS_GetLibraryServer(&s->conn)->msg_info.alias;
    constexpr std::size_t kSize = sizeof(KovMsgInfo::alias);
    // Longer aliases are cut without notice. Stopping at one byte less than the field leaves room
    // for the terminator.
    const std::size_t n = strnlen(alias, kSize - 1);
    std::memcpy(field, alias, n);
    field[n] = '\0';
}

// --- Server files ------------------------------------------------------------------------------

CsvStatus CsvGetFile(CsvServer* session, const char* file_name, CsvDataCallback data) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus status = CsStatusStart(s);
    // Without a session there is nothing to fetch from.
    if (s == nullptr)
        return CsConvertReturnCode(&status, nullptr, kKovCSNoConnection, kCsKindDocGet);
    const CsOpTable& ops = CsOps();
    if (ops.req.file_get == nullptr)
        return CsConvertReturnCode(&status, s, kKovCSNotPossible, kCsKindDocGet);
    // Has to be set before the request starts, since DataCallback reads it from the session. There
    // is one slot per session, so two fetches on the same session would share it.
    s->file_data = data;
    KovCS rc = 0;
    {
        // The inner block ends the running request before the slot is cleared and the result
        // converted.
        CsRequest running(s);
        rc = ops.req.file_get(&s->conn, file_name != nullptr ? file_name : "", DataCallback);
    }
    // Cleared on success and failure alike, so the session does not keep the application's
    // function past this call.
    s->file_data = nullptr;
    // The kind matters: with the document kind, kKovCSNotAvailable becomes
    // CSV_RC_DATA_NOT_AVAILABLE, where other kinds give a plain failure.
    return CsConvertReturnCode(&status, s, rc, kCsKindDocGet);
}

// --- Versions and shorthand letters ----------------------------------------------------------

int CsCompareDigit(const char* a, const char* b, std::size_t* state_a, std::size_t* state_b) {
    // The next number of a text from its position, or -1 when it has none.
    auto next = [](const char* text, std::size_t* at) -> long {
        // The position belongs to the caller and moves on with each call: it rests on the dot
        // after a number, and the next call skips that dot. Several dots in a row count as one.
        const std::size_t n = std::strlen(text);
        while (*at < n && text[*at] == '.') ++*at;
        if (*at >= n) return -1;
        const std::size_t start = *at;
        while (*at < n && text[*at] != '.') ++*at;
        // Parsing stops at the first character that is not part of a number, so "4a" reads as 4
        // and a piece with no leading digits reads as 0.
        return std::strtol(text + start, nullptr, 10);
    };
    // Both texts are advanced before either result is tested, which keeps the two positions at the
    // same place in the version.
    const long x = next(a, state_a);
    const long y = next(b, state_b);
    // A -1 therefore has two meanings: the first number is the smaller one, or at least one text
    // has no number left.
    if (x < 0 || y < 0) return -1;
    return x > y ? 1 : x < y ? -1 : 0;
}

int CsvCompareVersions(const char* a, const char* b) noexcept {
    if (a == nullptr || b == nullptr) return 0;
    // Each text is taken up to 99 characters.
    char ta[100] = {};
    char tb[100] = {};
    // The arrays start zero-filled and the last byte is never written, so a text cut by strncpy
    // still ends in a terminator.
    std::strncpy(ta, a, sizeof ta - 1);
    std::strncpy(tb, b, sizeof tb - 1);
    std::size_t pa = 0, pb = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = CsCompareDigit(ta, tb, &pa, &pb);
        if (c != 0) return c > 0 ? 1 : 0;
    }
    return 1;
}

int CsShorthandCharacter(const char* text, char letter, const char** rest) {
    if (text == nullptr || text[0] == '\0') return 0;
    // The casts are needed because toupper is undefined for negative values, which a plain char
    // can hold.
    if (std::toupper(static_cast<unsigned char>(text[0])) !=
        std::toupper(static_cast<unsigned char>(letter))) {
        return 0;
    }
    // Written on a match alone; otherwise the caller's pointer keeps its old value. It points into
    // `text`, so "T5" with the letter 't' leaves "5".
    if (rest != nullptr) *rest = text + 1;
    return 1;
}

const char* CsCharInSet(char c, const char* set) {
    // strchr also finds the terminator, so without this test '\0' would count as a member of any
    // set.
    if (set == nullptr || c == '\0') return nullptr;
    return std::strchr(set, c);
}
