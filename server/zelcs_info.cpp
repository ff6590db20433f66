// Server information requests (see zelcs_info.h): the version report, the
// fetch of a server file, the peer length of a text, the choice of the
// connection that does database work and the mapping of compression
// results.
//
// The two requests a client sends run inside the request-operation bracket
// and either go to the server through the client request call or are
// carried out here against the layers that the bracket opened (the
// subsystem table of zelcs_core.h).

#include "server/zelcs_info.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zelicu.h"
#include "platform/zelos.h"
#include "platform/zelprof.h"
#include "platform/zelsettings.h"
#include "platform/zeltrace.h"
#include "platform/zelvt.h"
#include "server/zelcs_core.h"
#include "wire/zelcs_results.h"
#include "wire/zelxport_client.h"

namespace {

// The fixed texts of a version report.
constexpr const char* kServerVersion = "8.4.0.1";
constexpr const char* kPlatform = "Solaris";

// Code page of the UCS-2 form of texts.
constexpr std::int32_t kUcs2CodePage = 13488;

// Longest setting copied into a 33-byte field of the version report.
constexpr std::size_t kShortField = 33;

void TraceWarn(const char* fn, const char* what, const char* name) {
    if (KovTRACE_On(kKovTraceCompServer, kKovTraceWarn)) {
        KovTRACE_Function = fn;
        KovTRACE_PWarning("%s: %s", what, name ? name : "(null)");
    }
}

void CopyField(char* field, std::size_t size, const std::string& value) {
    std::size_t n = std::min(value.size(), size - 1);
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

// Fills the parts of the report that come from this process and its
// configuration; the database and storage versions are the caller's.
void FillLocalReport(KovServer* server, KovServerVersion* v) {
    CopyField(v->version, sizeof v->version, kServerVersion);
    CopyField(v->os_name, sizeof v->os_name, kPlatform);
    ZelOS_GetOSLevel(v->os_level, nullptr, sizeof v->os_level);

    // The settings as they stand: empty when not set.
    const KovProfileBuffer cfg = server->conn.cfg;
    std::string engine;
    if (!KovSET_CfgDbEngine(cfg, &engine)) engine.clear();
    CopyField(v->db_engine, sizeof v->db_engine, engine);

    std::string sm;
    if (!KovSET_CfgText(kKovSetStorageManager, cfg, &sm)) sm.clear();
    if (strcasecmp(sm.c_str(), "KESTA") == 0 || strcasecmp(sm.c_str(), "KELDA") == 0) sm = "KESTA";
    CopyField(v->sm_name, sizeof v->sm_name, sm);
}

// The database version, read inside a unit of work of its own; empty when
// the database cannot be opened.
void ReadDatabaseVersion(KovServer* server, KovServerVersion* v) {
    const KovCSSubsystems* s = KovCS_GetSubsystems();
    if (!s->db_init || !s->db_term || !s->db_get_dbms_version) return;
    if (s->db_init(server) != 0) {
        v->db_version[0] = '\0';
        return;
    }
    char version[kShortField] = {};
    s->db_get_dbms_version(server, version);
    CopyField(v->db_version, sizeof v->db_version, version);
    s->db_term(server, 0);
}

KovCS LocalServerVersion(KovServer* server, KovServerVersion** out) {
    auto* v = static_cast<KovServerVersion*>(std::calloc(1, sizeof(KovServerVersion)));
    if (v == nullptr) return kKovCSNoMemory;
    FillLocalReport(server, v);
    ReadDatabaseVersion(server, v);
    const KovCSSubsystems* s = KovCS_GetSubsystems();
    const KovCS rc = s->sm_version ? s->sm_version(server, v->sm_version) : 6;
    if (rc != 0) {
        std::free(v);
        return rc;
    }
    *out = v;
    return 0;
}

// True when one '/'-separated part of `name` is "..".
bool HasParentPart(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// The real path of `path`, or empty when it cannot be resolved.
std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string result(real);
    std::free(real);
    return result;
}

}  // namespace

// --- Version -----------------------------------------------------------------

KovCS KovCS_ServerVersion(KovServer* server, KovServerVersion** version) {
    if (version == nullptr) return kKovCSFailed;
    *version = nullptr;
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;

    if (server->conn.kind != kKovConnLocal) {
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        void* record = nullptr;
        args.out.record = &record;
        rc = KovXPORT_ClientRequest(server, XPORT_SERVER_VERSION, &args);
        if (rc == 0 && record == nullptr) rc = 6;
        if (rc == 0)
            *version = static_cast<KovServerVersion*>(record);
        else
            std::free(record);
    } else {
        rc = LocalServerVersion(server, version);
    }
    return KovCS_Shutdown(server, rc);
}

void KovCS_ServerVersionFree(KovServerVersion* version) {
    std::free(version);
}

// --- File get ------------------------------------------------------------------

KovCS KovCSP_FileGetPath(const char* root, const char* name, std::string* resolved) {
    resolved->clear();
    if (root == nullptr || name == nullptr || name[0] == '\0' || name[0] == '/')
        return kKovCSNotAuthorised;
    const std::string_view view(name);
    if (view.size() >= PATH_MAX || HasParentPart(view)) return kKovCSNotAuthorised;

    const std::string real_root = RealPath(root);
    if (real_root.empty()) return kKovCSFailed;
    std::string path = real_root;
    if (path.back() != '/') path += '/';
    path += name;

    const std::string real = RealPath(path);
    if (real.empty()) return kKovCSFailed;
    // Symbolic links are followed only as far as they stay below the root.
    const std::string prefix = real_root == "/" ? real_root : real_root + "/";
    if (real.compare(0, prefix.size(), prefix) != 0) return kKovCSNotAuthorised;

    struct stat st;
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kKovCSFailed;
    *resolved = real;
    return 0;
}

KovCS KovCS_FileGet(KovServer* server, const char* file_name, KovCSDataCallback data) {
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;

    if (server->conn.kind != kKovConnLocal) {
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        args.body.s1 = const_cast<char*>(file_name ? file_name : "");
        args.cb.data = data;
        rc = KovXPORT_ClientRequest(server, XPORT_FILE_GET, &args);
        return KovCS_Shutdown(server, rc);
    }

    if (server->sec_id == nullptr) {
        TraceWarn("KovCS_FileGet", "no user is logged on", file_name);
        return KovCS_Shutdown(server, kKovCSNotAuthorised);
    }
    char root[PATH_MAX] = {};
    std::string path;
    if (ZelVT_GetExecDir(root, sizeof root) <= 0) {
        rc = 6;
    } else {
        rc = KovCSP_FileGetPath(root, file_name, &path);
    }
    if (rc != 0) {
        TraceWarn("KovCS_FileGet", rc == 13 ? "file refused" : "file not found", file_name);
    } else {
        const KovCSSubsystems* s = KovCS_GetSubsystems();
        rc = s->sm_file_get ? s->sm_file_get(server, path.c_str(), data) : 6;
    }
    return KovCS_Shutdown(server, rc);
}

// --- String length -------------------------------------------------------------

namespace {

// Converts `text` from `from` to `to` in a work buffer of four bytes per
// input byte; the converted byte count to *bytes. 0, 3 or 9.
KovCS ConvertedBytes(KovServer* server, std::int32_t from, std::int32_t to, const char* text,
                     std::size_t length, std::size_t* bytes) {
    KovIcuConverter* conv = nullptr;
    if (KovICU_Init(static_cast<KovIcuStartup*>(server->cvt_cache), from, to, &conv) != 0)
        return kKovCSConvertFailed;
    std::vector<char> work;
    try {
        work.resize(std::max<std::size_t>(length * 4, 1));
    } catch (...) {
        KovICU_Term(conv);
        return kKovCSNoMemory;
    }
    std::size_t out = work.size();
    const int rc = KovICU_Convert(conv, text, length, work.data(), &out);
    KovICU_Term(conv);
    if (rc != 0) return kKovCSConvertFailed;
    *bytes = out;
    return 0;
}

}  // namespace

KovCS KovCS_StringLength(KovServer* server, const char* text, std::uint32_t* length) {
    if (server == nullptr || length == nullptr) return kKovCSFailed;
    if (text == nullptr) text = "";
    std::size_t n = std::strlen(text);
    *length = static_cast<std::uint32_t>(n);
    const std::int32_t local = static_cast<std::int32_t>(server->os.code_page);
    const std::int32_t peer = static_cast<std::int32_t>(server->peer_os.code_page);
    if (local == peer) return 0;

    std::size_t bytes = 0;
    KovCS rc = ConvertedBytes(server, local, peer, text, n, &bytes);
    if (rc != 0) return rc;
    std::size_t result = std::max(n, bytes);
    rc = ConvertedBytes(server, local, kUcs2CodePage, text, n, &bytes);
    if (rc != 0) return rc;
    result = std::max(result, bytes / 2);
    *length = static_cast<std::uint32_t>(result);
    return 0;
}

// --- Library server and compression results ------------------------------------

void KovCSP_PrimeLink(KovServer* server, KovServer* link) {
    link->cancel_poll = server->cancel_poll;
    link->sec_id = server->sec_id;
    link->row_user_data = server->row_user_data;
    link->msg_callback = server->msg_callback;
    link->msg_user_data = server->msg_user_data;
    server->lib_conn = link;
    static_assert(sizeof server->msg_name == sizeof link->server_name);
    std::memcpy(server->msg_name, link->server_name, sizeof server->msg_name - 1);
    server->msg_name[sizeof server->msg_name - 1] = '\0';
    KovCS_CancelClear(link);
}

KovServer* KovCS_GetLibraryServer(KovServer* server) {
    if (server == nullptr) return server;
    KovServer* link = server->library;
    if (link == nullptr || link == server) return server;
    KovCSP_PrimeLink(server, link);
    return link;
}

KovCS KovCS_ConvertCompRC(int comp_rc) {
    if (comp_rc == 0) return 0;
    return comp_rc == 5 ? kKovCSNoMemory : kKovCSFailed;
}
