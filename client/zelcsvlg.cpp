// Library start and end, and logon sessions: CsvInit and CsvTerm, the
// logon shared by CsvLogon, CsvUnifiedLogon and CsvGetNewLogId, the
// logoff, the session list with its logged-on test, cancelling and
// yielding, and the application's call-backs.
//
// A session is one zero-filled CsvServer from its logon to its logoff. A
// logon that fails still goes into the session list, not logged on, and no
// handle is returned: the status the caller got points at its inserts and
// message copy, so the record stays until CsvTerm frees it. The session
// list and the server-name list are guarded by the state's mutex_server,
// which is held only briefly and never while a request runs.
//
// The settings and server information are zelcsvlg_settings.cpp's, the
// status conversion zelcsvlg_status.cpp's, the session lists
// zelcsvlg_lists.cpp's.

#include "client/zelcsvlg.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/zelcsv_ops.h"
#include "content/zelparms.h"
#include "platform/zelcfg.h"
#include "platform/zelprof.h"
#include "platform/zelvt.h"
#include "request/zelcs.h"
#include "server/zelcs_core.h"
#include "wire/zelcs_results.h"
#include "zelcsv/csv_doc.h"

void CsCopyCut(char* field, std::size_t size, const char* text) {
    const std::size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0) std::memcpy(field, text, n);
    field[n] = '\0';
}

namespace {

CsState g_state;

// The application's yield function of the request this thread runs, so
// that sessions on other threads never replace or clear it.
thread_local CsvYieldFunction t_yield = nullptr;

// Capability bit of a logon that only obtains a log id.
constexpr KovConnectFlags1 kLogIdLogon = kKovCF1InternalLogon2;
// Capability word 2 bit of a server that reports its version.
constexpr KovConnectFlags2 kReportsVersion = 0x10000;
// The client's operating-system kind.
constexpr KovOS kClientOS = kKovOSThisServer;
// Where an installation is found when nothing else says.
constexpr const char* kDefaultBase = "/opt/vantrel/";

// --- The session list -------------------------------------------------------

class ServerLock {
  public:
    ServerLock() { ZelOS_WaitForMutex(g_state.mutex_server); }
    ~ServerLock() { ZelOS_ReleaseMutex(g_state.mutex_server); }
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;
};

// Whether `handle` is a record of the session list; under the lock.
bool Listed(const CsvServer* handle) {
    for (CsvServer* s = g_state.first; s != nullptr; s = s->next) {
        if (s == handle) return true;
    }
    return false;
}

void Append(CsvServer* s) {
    ServerLock hold;
    s->prev = g_state.last;
    s->next = nullptr;
    if (g_state.last != nullptr) {
        g_state.last->next = s;
    } else {
        g_state.first = s;
    }
    g_state.last = s;
}

void Unlink(CsvServer* s) {
    if (s->prev != nullptr) {
        s->prev->next = s->next;
    } else {
        g_state.first = s->next;
    }
    if (s->next != nullptr) {
        s->next->prev = s->prev;
    } else {
        g_state.last = s->prev;
    }
    s->prev = s->next = nullptr;
}

// The node of `name` in the server-name list (without regard to case),
// appended when it is not there; null when memory runs out.
CsvServerName* ServerNameNode(const char* name) {
    ServerLock hold;
    for (CsvServerName* n = g_state.names_first; n != nullptr; n = n->next) {
        if (ZelOS_stricmp(n->name, name) == 0) return n;
    }
    auto* node = static_cast<CsvServerName*>(std::calloc(1, sizeof(CsvServerName)));
    if (node == nullptr) return nullptr;
    std::strncpy(node->name, name, sizeof node->name - 1);
    if (g_state.names_last != nullptr) {
        g_state.names_last->next = node;
    } else {
        g_state.names_first = node;
    }
    g_state.names_last = node;
    return node;
}

// --- Texts --------------------------------------------------------------------

// Copies `text` (null: empty) into a field of `size` bytes; false, with the
// field empty, when it does not fit.
bool CopyField(char* field, std::size_t size, const char* text) {
    const std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n >= size) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, text != nullptr ? text : "", n);
    field[n] = '\0';
    return true;
}

// A shorthand text of the init record: at most 2 characters, upper-cased.
void CopyUpper(char (&field)[3], const char (&text)[3]) {
    CsCopyCut(field, sizeof field, text);
    ZelOS_strupr(field);
}

// --- Library start --------------------------------------------------------------

// Splits a time-zone text such as "EST5EDT" into the record's zone names:
// the leading letters name standard time, the number after them is the
// offset in hours (the platform takes offsets from the system's own zone
// rules), and whatever follows from the next letter on names daylight
// time, which is then shown.
void SetTimeZone(KovDateInfo* info, const char* zone) {
    std::size_t i = 0;
    std::string std_name, dst_name;
    while (zone[i] != '\0' && std::isalpha(static_cast<unsigned char>(zone[i]))) {
        std_name += zone[i++];
    }
    (void)std::strtol(zone + i, nullptr, 10);
    while (zone[i] != '\0' && !std::isalpha(static_cast<unsigned char>(zone[i]))) ++i;
    dst_name = zone + i;
    CsCopyCut(info->std_zone_name, sizeof info->std_zone_name, std_name.c_str());
    CsCopyCut(info->dst_zone_name, sizeof info->dst_zone_name, dst_name.c_str());
    info->daylight_name = dst_name.empty() ? 0 : 1;
}

// The date texts of the init record, installed for the process.
void InstallDateInfo(const CsvInitParms& p) {
    KovDateInfo& d = DateInfo;
    d = KovDateInfo{};
    for (int m = 0; m < 12; ++m) {
        CsCopyCut(d.month_names[m], sizeof d.month_names[m], p.month_names[m]);
        CsCopyCut(d.month_abbrevs[m], sizeof d.month_abbrevs[m], p.month_abbrevs[m]);
    }
    for (int w = 0; w < 7; ++w) {
        CsCopyCut(d.day_names[w], sizeof d.day_names[w], p.day_names[w]);
        CsCopyCut(d.day_abbrevs[w], sizeof d.day_abbrevs[w], p.day_abbrevs[w]);
    }
    CsCopyCut(d.am_text, sizeof d.am_text, p.am_text);
    CsCopyCut(d.pm_text, sizeof d.pm_text, p.pm_text);
    CsCopyCut(d.time_format, sizeof d.time_format, p.time_format);
    CsCopyCut(d.date_format, sizeof d.date_format, p.date_format);
    CsCopyCut(d.timestamp_format, sizeof d.timestamp_format, p.timestamp_format);
    char zone[sizeof p.time_zone];
    CsCopyCut(zone, sizeof zone, p.time_zone);
    SetTimeZone(&d, zone);
    KovDate_SetInfo(&d);
}

// The parent of the directory this library was loaded from, when that
// directory is "lib" (an installed library); else empty.
std::string LibraryBase() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&CsvInit), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    char* real = realpath(info.dli_fname, nullptr);
    if (real == nullptr) return "";
    std::string path = real;
    std::free(real);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    const std::string dir = path.substr(0, slash);
    const std::size_t parent = dir.rfind('/');
    if (parent == std::string::npos || dir.substr(parent + 1) != "lib") return "";
    return dir.substr(0, parent + 1);
}

// Every option and list back to its state before CsvInit.
void ResetState() {
    CsState& g = g_state;
    g.icu = nullptr;
    g.icu_owned = false;
    g.mutex_server = g.mutex_resgrp = nullptr;
    g.gui_type = 0;
    g.folders_supported = g.named_queries_supported = g.annotations_supported = false;
    g.logical_views_supported = g.hitlist_sort_during_search = false;
    g.hitlist_location_supported = false;
    g.gui_codepage = 0;
    g.decimal_char = g.thousands_char = 0;
    g.today_chars[0] = g.days_chars[0] = g.months_chars[0] = g.years_chars[0] = '\0';
    g.latest_string[0] = g.notes_datetime_format[0] = g.install_path[0] = '\0';
    g.tokenize_sql = g.skip_group_if_crit_not_mapped = true;
    g.suppress_duplicates_on_append = g.include_doc_type_none = true;
    g.open_folder_with_groups = true;
    g.comments_supported = g.bidi = g.test_between_range = false;
    g.ignore_yield = false;
    g.col_sep_chars = 3;
    g.in_delimiter[0] = ' ';
    g.in_delimiter[1] = '\0';
    g.connection_flags1 = 0;
    g.connection_flags2 = 0;
    g.doc_type_strings = nullptr;
    g.doc_type_string_count = 0;
    g.first = g.last = nullptr;
    g.names_first = g.names_last = nullptr;
    g.resgrp_first = g.resgrp_last = nullptr;
    g.resgrp_count = 0;
    g.folder_exit = nullptr;
    g.hit_exit = nullptr;
    g.doc_exit = nullptr;
    g.resgrp_exit = nullptr;
    g.note_exit = nullptr;
    g.user_exit = nullptr;
    g.group_exit = nullptr;
    g.printer_exit = nullptr;
    g.string_exit = nullptr;
    g.local_message = nullptr;
}

// --- Logon ----------------------------------------------------------------------------

enum class LogonKind { kPassword, kUnified, kLogId };

// Gives a local session's messages to the application's function.
int LocalMessage(void* user_data, const char* text) {
    auto* s = static_cast<CsvServer*>(user_data);
    return s->local_message != nullptr ? s->local_message(s, text) : 0;
}

// Reads the port of a server text "name:port": true with the name's length
// and the port, false when what follows the colon is not a plain decimal
// number of 16 bits. A text without a colon has no port (*has_port false).
bool ParseServerText(const char* text, std::size_t* name_length, bool* has_port,
                     std::uint16_t* port) {
    const char* colon = std::strchr(text, ':');
    *has_port = colon != nullptr;
    *name_length = colon != nullptr ? static_cast<std::size_t>(colon - text) : std::strlen(text);
    if (colon == nullptr) return true;
    unsigned long value = 0;
    for (const char* p = colon + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > 65535) return false;
    }
    *port = static_cast<std::uint16_t>(value);
    return true;
}

// Frees what the connection of a session holds besides itself: what a
// logon left (logged-on user, system parameters, lists, chain), the open
// transport, the kept configuration and instance copy. Safe to call again.
void ReleaseConnection(CsvServer* s) {
    KovServer& c = s->conn;
    if (c.sec_id != nullptr) {
        std::free(c.sec_id->list);
        std::free(c.sec_id);
        c.sec_id = nullptr;
    }
    KovCS_SystemFree(c.system);
    c.system = nullptr;
    KovCS_PrinterListFree(&c);
    KovCS_GroupListFree(&c);
    KovCSP_FreeChain(&c);
    if (CsOps().close_transport != nullptr) CsOps().close_transport(&c);
    KovPRIV_FreeServerConnectionInfo(&c.conn);
}

// Ends the session's connection: a logoff request, or with `disconnect` a
// drop without one, then everything the connection holds.
void EndConnection(CsvServer* s, bool disconnect) {
    const CsOpTable& ops = CsOps();
    if (disconnect) {
        if (ops.req.server_disconnect != nullptr) ops.req.server_disconnect(&s->conn);
    } else if (ops.req.server_logoff != nullptr) {
        ops.req.server_logoff(&s->conn);
    }
    ReleaseConnection(s);
}

// The ids a local session's operations run as: the instance owner's
// (SRVR_INSTANCE_OWNER of the instance's section) when the process may
// act as it, that is when it runs as root or as the owner; otherwise the
// process's own, whose rights then decide what the session reaches. A
// server decides the same way at its start.
void SetLocalOwner(KovConnectInfo* conn, const char* instance) {
    conn->owner_uid = geteuid();
    conn->owner_gid = getegid();
    char section[300];
    KovCFG_GetSectionName(instance, section, sizeof section);
    char name[257] = {};
    KovPROF_BufferGetPrivateProfileString(section, "SRVR_INSTANCE_OWNER", "", name, sizeof name,
                                          conn->cfg);
    if (name[0] == '\0') return;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return;
    if (geteuid() == 0 || (getuid() == found->pw_uid && geteuid() == found->pw_uid)) {
        conn->owner_uid = found->pw_uid;
        conn->owner_gid = found->pw_gid;
    }
}

// Fills the connection of `s` for the logon, as the server text, host and
// connection type say. False (with the status set) when the server text or
// the host cannot be used; nothing has then been sent.
bool FillConnection(CsvServer* s, const char* server, const char* host, char type,
                    std::uint16_t port, const char* directory, LogonKind kind, CsvStatus* status) {
    KovServer& c = s->conn;
    const char* text = server != nullptr ? server : "";
    std::size_t name_length = 0;
    bool has_port = false;
    bool usable = ParseServerText(text, &name_length, &has_port, &port);
    const std::string name(text, name_length);
    std::string host_text = host != nullptr ? host : "";
    if (has_port && host_text.empty()) host_text = name;
    usable = usable && name.size() < sizeof c.server_name && host_text.size() < sizeof c.conn.host;
    if (!usable) {
        // The whole text is what the application is told it could not use.
        CsCopyCut(c.msg_name, sizeof c.msg_name, text);
        CsSetInsertText(s, 0, c.msg_name);
        CsSetStatus(status, CSV_RC_FAILURE, CSV_REASON_NO_CONNECTION);
        return false;
    }
    CopyField(c.server_name, sizeof c.server_name, name.c_str());
    CopyField(c.instance, sizeof c.instance, name.c_str());
    CopyField(c.msg_name, sizeof c.msg_name, name.c_str());
    c.client_flags = g_state.gui_type == 'A' ? kKovClientNoStepDown : kKovClientMigrServers;
    c.os = KovOSInfo{kClientOS, static_cast<std::uint32_t>(g_state.gui_codepage)};
    c.peer_os = c.os;
    c.row_user_data = s;
    c.cvt_cache = g_state.icu;

    if (type == 'L') {
        // A local session runs the operations here, against the instance's
        // database, with the instance's configuration as a server has it.
        // A configuration that cannot be read lets the logon fail.
        (void)KovPRIV_GetServerConnectionInfo(name.c_str(), kKovCfgLocalClient, &c.conn);
        c.conn.kind = kKovConnLocal;
        CopyField(c.conn.host, sizeof c.conn.host, "LOCAL");
        SetLocalOwner(&c.conn, name.c_str());
        s->local_message = g_state.local_message.load();
        if (s->local_message != nullptr) {
            c.msg_callback = LocalMessage;
            c.msg_user_data = s;
        }
        char section[300];
        KovCFG_GetSectionName(name.c_str(), section, sizeof section);
        // Without memory for the key the configuration stays as it was.
        (void)KovPROF_BufferWritePrivateProfileString(
            section, "DIRECTORY", directory != nullptr ? directory : "", &c.conn.cfg);
    } else if (!host_text.empty()) {
        if (type == 'T') {
            c.conn.kind = kKovConnTcpIp;
            CopyField(c.conn.host, sizeof c.conn.host, host_text.c_str());
            c.conn.port = port;
        }
    } else {
        // Neither host nor port: the instance profile names the server.
        // The logon is tried also when it cannot be read; its result says
        // what went wrong.
        (void)KovPRIV_GetServerConnectionInfo(name.c_str(), 0, &c.conn);
    }
    c.conn.flags1 |= g_state.connection_flags1.load();
    c.conn.flags2 |= g_state.connection_flags2.load();
    ZelVT_GetExitDir(c.conn.exit_dir, sizeof c.conn.exit_dir);
    if (kind == LogonKind::kLogId) c.conn.flags1 |= kLogIdLogon;
    return true;
}

CsvStatus Logon(LogonKind kind, const char* server, const char* host, const char* userid,
                const char* password, char type, std::uint16_t port, const char* directory,
                CsvServer** handle, std::int32_t* log_id) {
    if (handle != nullptr) *handle = nullptr;
    auto* s = new (std::nothrow) CsvServer{};
    if (s == nullptr) return CsNoMemory(nullptr);
    s->self = s;
    CsvStatus status = CsStatusStart(s);

    if (!FillConnection(s, server, host, type, port, directory, kind, &status)) {
        // Kept (not logged on) until CsvTerm: the status points into it.
        Append(s);
        return status;
    }

    const CsOpTable& ops = CsOps();
    KovCS rc = kKovCSNotPossible;
    if (kind == LogonKind::kUnified) {
        if (ops.unified_login != nullptr) rc = ops.unified_login(&s->conn, &s->user);
    } else if (ops.login != nullptr) {
        rc = ops.login(&s->conn, userid != nullptr ? userid : "",
                       kind == LogonKind::kLogId ? ""
                       : password != nullptr     ? password
                                                 : "",
                       &s->user);
    }
    CsConvertReturnCode(&status, s, rc, kCsKindLogon);

    if (kind == LogonKind::kLogId && status.rc == CSV_RC_SUCCESS) {
        // No session remains; the status must not point into the record.
        if (log_id != nullptr) *log_id = s->conn.msg_info.pid;
        EndConnection(s, true);
        status.inserts = nullptr;
        status.server_message = nullptr;
        delete s;
        return status;
    }
    Append(s);
    if (status.rc != CSV_RC_SUCCESS && status.rc != CSV_RC_PASSWORD_EXPIRED) {
        ReleaseConnection(s);
        if (status.reason == CSV_REASON_NOT_AUTHORISED) status.reason = CSV_REASON_LOGON_REFUSED;
        return status;
    }
    if (kind == LogonKind::kLogId) {
        // A log-id logon that found the password expired gives no log id
        // and keeps no session; its record stays for the status.
        EndConnection(s, true);
        return status;
    }

    s->logged_on = true;
    if ((s->conn.conn.flags2 & kReportsVersion) != 0 && ops.req.server_version != nullptr) {
        KovServerVersion* version = nullptr;
        if (ops.req.server_version(&s->conn, &version) == 0 && version != nullptr) {
            s->version = *version;
        }
        if (version != nullptr) KovCS_ServerVersionFree(version);
    }
    status.reason = 0;
    s->name = ServerNameNode(s->conn.server_name);
    s->message_buffer = static_cast<char*>(std::calloc(1, kCsMessageBufferSize));
    CsFillUserInfo(s);
    s->user_type = CsUserTypeBits(s->user.admin);
    s->user_number = s->user.uid;
    if (handle != nullptr) *handle = s;
    return status;
}

// (library bit, authority bit) pairs.
struct UserTypePair {
    std::uint16_t library;
    std::uint16_t authority;
};
constexpr UserTypePair kUserTypeMap[] = {
    {0x1, 0x1}, {0x10, 0x10}, {0x2, 0x2},   {0x100, 0x200}, {0x8, 0x8},
    {0x4, 0x4}, {0x20, 0x40}, {0x40, 0x80}, {0x80, 0x100},  {0, 0},
};
// The authority bit that stands for all the others.
constexpr std::uint16_t kAuthorityAdministrator = 0x4;

// Runs `body` of a public function and turns an exception into 9/1.
template <typename Body>
CsvStatus Guarded(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return CsNoMemory(nullptr);
    }
}

}  // namespace

// --- The frame's shared routines ------------------------------------------------------

CsState& CsGlobals() {
    return g_state;
}

bool CsLoggedOn(CsvServer* handle) {
    if (handle == nullptr || g_state.mutex_server == nullptr) return false;
    ServerLock hold;
    return Listed(handle) && handle->logged_on.load();
}

CsvServer* CsSession(CsvServer* handle) {
    return CsLoggedOn(handle) ? handle->self : nullptr;
}

std::uint16_t CsUserTypeBits(std::uint16_t authority) {
    if ((authority & kAuthorityAdministrator) != 0) return kAuthorityAdministrator;
    return CsUserTypeFromRecord(authority);
}

std::uint16_t CsUserTypeFromRecord(std::uint16_t authority) {
    std::uint16_t bits = 0;
    for (const UserTypePair& pair : kUserTypeMap) {
        if ((authority & pair.authority) != 0) bits |= pair.library;
    }
    return bits;
}

std::uint16_t CsUserTypeToRecord(std::uint16_t user_type) {
    std::uint16_t bits = 0;
    for (const UserTypePair& pair : kUserTypeMap) {
        if ((user_type & pair.library) != 0) bits |= pair.authority;
    }
    return bits;
}

KovServer* CsGroupServer(CsvServer* session, const KovApplGroup* group) {
    if (group != nullptr && group->owner != nullptr) return group->owner;
    return session != nullptr ? &session->conn : nullptr;
}

int CsYieldControlCallback() {
    if (t_yield != nullptr && !g_state.ignore_yield.load()) t_yield();
    return 0;
}

CsRequest::CsRequest(CsvServer* session, CsvYieldFunction yield)
    : session_(session), saved_yield_(t_yield) {
    if (yield != nullptr) {
        t_yield = yield;
        session_->conn.cancel_poll = CsYieldControlCallback;
    }
    session_->progress.request_running.store(true);
}

CsRequest::~CsRequest() {
    {
        // Under the lock CsvCancelOperation holds while it cancels, so that a
        // cancel either reaches this request or none: a mark it set is
        // cleared here, never left for the session's next request.
        ServerLock hold;
        session_->progress.request_running.store(false);
        KovCS_CancelClear(&session_->conn);
    }
    session_->conn.cancel_poll = nullptr;
    t_yield = saved_yield_;
}

// --- Library start and end -------------------------------------------------------------

int CsvInit(const CsvInitParms* parms) noexcept {
    if (parms == nullptr) return 0;
    try {
        ResetState();
        CsState& g = g_state;
        // The install base: the given path, else the installation the
        // library was loaded from, else the fixed place. Local sessions find
        // the instance profile and the database driver there, and the
        // code-page layer its map when no data path is given.
        CsCopyCut(g.install_path, sizeof g.install_path, parms->install_path);
        std::string base = g.install_path;
        if (base.empty()) base = LibraryBase();
        if (base.empty()) base = kDefaultBase;
        ZelVT_SetBaseDir(base.c_str());

        if (parms->icu_handle != nullptr) {
            g.icu = static_cast<KovIcuStartup*>(parms->icu_handle);
        } else if (KovICU_Startup(&g.icu, parms->icu_data_path) != 0 || g.icu == nullptr) {
            ZelVT_SetBaseDir(nullptr);
            ResetState();
            return 0;
        } else {
            g.icu_owned = true;
        }
        g.mutex_server = ZelOS_CreateMutex();
        g.mutex_resgrp = ZelOS_CreateMutex();
        if (g.mutex_server == nullptr || g.mutex_resgrp == nullptr) {
            if (g.mutex_server != nullptr) ZelOS_DestroyMutex(g.mutex_server);
            if (g.mutex_resgrp != nullptr) ZelOS_DestroyMutex(g.mutex_resgrp);
            if (g.icu_owned) KovICU_Shutdown(g.icu);
            ZelVT_SetBaseDir(nullptr);
            ResetState();
            return 0;
        }

        g.gui_type = parms->gui_type;
        g.folders_supported = parms->folders_supported != 0;
        g.named_queries_supported = parms->named_queries_supported != 0;
        g.annotations_supported = parms->annotations_supported != 0;
        g.logical_views_supported = parms->logical_views_supported != 0;
        g.hitlist_sort_during_search = parms->hitlist_sort_during_search != 0;
        g.hitlist_location_supported = parms->hitlist_location_supported != 0;
        g.gui_codepage = parms->gui_codepage;
        g.decimal_char = parms->decimal_char;
        g.thousands_char = parms->thousands_char;
        CopyUpper(g.today_chars, parms->today_chars);
        CopyUpper(g.days_chars, parms->days_chars);
        CopyUpper(g.months_chars, parms->months_chars);
        CopyUpper(g.years_chars, parms->years_chars);
        CopyUpper(g.latest_string, parms->latest_string);
        CsCopyCut(g.notes_datetime_format, sizeof g.notes_datetime_format,
                  parms->notes_datetime_format);
        InstallDateInfo(*parms);
        ParmsInit(g.icu, g.gui_codepage);

        CsRegisterLocalServices();
        return 1;
    } catch (...) {
        return 0;
    }
}

void CsvTerm() noexcept {
    CsState& g = g_state;
    if (g.mutex_server == nullptr) return;
    std::free(g.doc_type_strings);
    g.doc_type_strings = nullptr;
    g.doc_type_string_count = 0;
    for (;;) {
        CsvServer* s = nullptr;
        {
            ServerLock hold;
            s = g.first;
        }
        if (s == nullptr) break;
        CsvLogoff(s, 0);
    }
    CsDestroyResGrpCache();
    while (CsvServerName* n = g.names_first) {
        g.names_first = n->next;
        std::free(n);
    }
    g.names_last = nullptr;
    ZelOS_DestroyMutex(g.mutex_server);
    ZelOS_DestroyMutex(g.mutex_resgrp);
    if (g.icu_owned) KovICU_Shutdown(g.icu);
    ZelVT_SetBaseDir(nullptr);
    ResetState();
}

// --- Logon sessions -------------------------------------------------------------------------

CsvStatus CsvLogon(const char* server, const char* host, const char* userid, const char* password,
                   char connection_type, std::uint16_t port, const char* directory,
                   CsvServer** session) noexcept {
    return Guarded([&] {
        return Logon(LogonKind::kPassword, server, host, userid, password, connection_type, port,
                     directory, session, nullptr);
    });
}

CsvStatus CsvUnifiedLogon(const char* server, const char* host, char connection_type,
                          std::uint16_t port, const char* directory, CsvServer** session) noexcept {
    return Guarded([&] {
        return Logon(LogonKind::kUnified, server, host, nullptr, nullptr, connection_type, port,
                     directory, session, nullptr);
    });
}

CsvStatus CsvGetNewLogId(const char* server, const char* host, const char* userid,
                         char connection_type, std::uint16_t port, const char* directory,
                         std::int32_t* log_id) noexcept {
    return Guarded([&] {
        return Logon(LogonKind::kLogId, server, host, userid, nullptr, connection_type, port,
                     directory, nullptr, log_id);
    });
}

int CsvLoggedOn(CsvServer* session) noexcept {
    return CsLoggedOn(session) ? 1 : 0;
}

int CsvLoggedOnToLocalServer(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr && s->conn.conn.kind == kKovConnLocal ? 1 : 0;
}

void CsvLogoff(CsvServer* handle, int disconnect) noexcept {
    if (handle == nullptr || g_state.mutex_server == nullptr) return;
    {
        ServerLock hold;
        if (!Listed(handle)) return;
    }
    CsvServer* s = handle->self;
    if (s->logged_on.load()) {
        CsvCloseAllDocs(s);
        CsDestroyFolderList(s);
        CsDestroyCabinetList(s);
        CsDestroyGroupsList(s);
        CsDestroyPrintersList(s);
        CsDestroyUsersList(s);
        CsDestroyApplGroupsList(s);
        DestroyStorageSets(s);
        CsDestroyQueriedSets(s);
        DestroyPrtOpts(s);
        DestroyUserViews(s);
        EndConnection(s, disconnect != 0);
        if (s->converter != nullptr) KovICU_Term(s->converter);
        s->converter = nullptr;
        std::free(s->message_buffer);
        s->message_buffer = nullptr;
        CsFreeUserInfo(s);
        s->logged_on = false;
    }
    CsDestroyUserGroups(s);
    {
        ServerLock hold;
        Unlink(s);
    }
    ReleaseConnection(s);
    std::free(s->group_restriction);
    std::free(s->value_buffer);
    std::free(s->search.text);
    delete s;
}

KovServer* CsvGetKovServer(CsvServer* session) noexcept {
    return session != nullptr ? &session->self->conn : nullptr;
}

KovServer* CsvGetSpecialServerInfo(CsvServer* session) noexcept {
    return CsvGetKovServer(session);
}

CsvServer* CsvGetServer(const char* server_name, const char* userid) noexcept {
    if (server_name == nullptr || userid == nullptr || g_state.mutex_server == nullptr) {
        return nullptr;
    }
    ServerLock hold;
    for (CsvServer* s = g_state.first; s != nullptr; s = s->next) {
        const KovSystem* system = s->conn.system;
        if (!s->logged_on.load() || system == nullptr) continue;
        if (ZelOS_stricmp(s->conn.conn.host, server_name) != 0) continue;
        const bool exact = (system->sys_mask & kKovSysUserIdCase) != 0;
        const int differs =
            exact ? std::strcmp(s->user.userid, userid) : ZelOS_stricmp(s->user.userid, userid);
        if (differs == 0) return s;
    }
    return nullptr;
}

void CsvCancelOperation(CsvServer* handle) noexcept {
    if (handle == nullptr || g_state.mutex_server == nullptr) return;
    // Held throughout, so that the session can neither end its request
    // (CsRequest) nor be freed (CsvLogoff) while it is cancelled.
    ServerLock hold;
    if (!Listed(handle) || !handle->logged_on.load()) return;
    CsvServer* s = handle->self;
    if (s->progress.request_running.load()) {
        const CsOpTable& ops = CsOps();
        if (ops.req.cancel != nullptr) ops.req.cancel(&s->conn);
    } else if (s->progress.local_op_running.load()) {
        s->progress.cancel_requested.store(true);
    }
}

// --- Application call-backs ---------------------------------------------------------------

void CsvSetFolderDestructExit(CsvFolderDestructExit exit) noexcept {
    g_state.folder_exit = exit;
}
void CsvSetHitDestructExit(CsvHitDestructExit exit) noexcept {
    g_state.hit_exit = exit;
}
void CsvSetDocDestructExit(CsvDocDestructExit exit) noexcept {
    g_state.doc_exit = exit;
}
void CsvSetResGrpDestructExit(CsvResGrpDestructExit exit) noexcept {
    g_state.resgrp_exit = exit;
}
void CsvSetNoteDestructExit(CsvNoteDestructExit exit) noexcept {
    g_state.note_exit = exit;
}
void CsvSetUserDestructExit(CsvUserDestructExit exit) noexcept {
    g_state.user_exit = exit;
}
void CsvSetGroupDestructExit(CsvGroupDestructExit exit) noexcept {
    g_state.group_exit = exit;
}
void CsvSetPrinterDestructExit(CsvPrinterDestructExit exit) noexcept {
    g_state.printer_exit = exit;
}
void CsvSetStringConversionExit(CsvStringConversionExit exit) noexcept {
    g_state.string_exit = exit;
}
void CsvSetLocalMessageFunction(CsvLocalMessageFunction function) noexcept {
    g_state.local_message = function;
}
void CsvSetIgnoreYieldControlCallback(int flag) noexcept {
    g_state.ignore_yield = flag != 0;
}

void* CsvGetIcuHandle() noexcept {
    return g_state.icu;
}
