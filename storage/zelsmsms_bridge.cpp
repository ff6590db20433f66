// The archive storage bridge: choosing, loading, starting and stopping the
// archive storage plug-in, and running each storage operation through an
// archive session's SMS object (zelsmsms_bridge.h).
//
// Every answer of the plug-in is judged by its SMSError. The codes that
// mean something here are those of the plug-in's server kind: on kind 0,
// 2302 with reason 248 (retention protection refused a delete), 2300 (the
// group's storage space cannot be deleted) and 2, 124, 2060 (not found, as
// lastError tells after a failed query); on kind 3, 15 (retention) and 6
// (not found); on kind 4, 5 (not usable) for a retrieve. Any other non-zero
// code is a failure, posted as message 20 with this unit's name and line.

#include "storage/zelsmsms_bridge.h"

#include <errno.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelsettings.h"
#include "platform/zelvt.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac.h"

namespace {

constexpr const char* kSourceName = "zelsmsms";

constexpr int kMsgSMError = KovMSGS_IndexOf(20);      // "SM Error: %1$s, RC=%2$s, ..."
constexpr int kMsgGroupSpace = KovMSGS_IndexOf(22);   // "Unable to delete the Application Group..."
constexpr int kMsgNotInNode = KovMSGS_IndexOf(24);    // "Object >%1$s< ... not found in node..."
constexpr int kMsgKestaLoad = KovMSGS_IndexOf(27);    // "Unable to load the KESTA dynamic ..."
constexpr int kMsgBadName = KovMSGS_IndexOf(107);     // "Unknown file or directory in cache..."
constexpr int kMsgCannotLoad = KovMSGS_IndexOf(160);  // "Unable to load module >%1$s<..."
constexpr int kMsgRetention = KovMSGS_IndexOf(222);   // "SM Warning: %1$s, The requested ..."

// The plug-in library of server kind 0, in the exit directory.
constexpr const char* kLibraryName = "zelsmkesta";

// Server kinds the bridge tells apart.
constexpr int kKindDefault = 0;
constexpr int kKindHolm = 3;
constexpr int kKindTeglo = 4;

// Codes of the plug-in that the bridge interprets.
constexpr long kRcRetention = 2302;
constexpr long kReasonRetention = 248;
constexpr long kRcGroupSpace = 2300;
constexpr long kRcCannotLoad = 10000;
constexpr long kRcHolmRetention = 15;
constexpr long kRcHolmNotFound = 6;
constexpr long kRcTegloNotUsable = 5;
constexpr long kNotFoundCodes[] = {2, 124, 2060};  // lastError after a query, kind 0

// Set by KovSMS_Startup: the server runs without archive storage.
std::atomic<bool> IsCacheOnly{false};

// Message 20 for `error`, naming the line that reports it.
void PostSMError(KovServer* server, const SMSError& error, int line) {
    const char* explanation = error.explanation();
    KovCS_Post(server, kMsgSMError, explanation ? explanation : "", error.rc(), error.reason(),
               kSourceName, line);
}

bool IsRetention(int kind, const SMSError& error) {
    return kind == kKindDefault && error.rc() == kRcRetention && error.reason() == kReasonRetention;
}

// The plug-in kind that a ZEL_STORAGE_MANAGER value selects, or -1 when the
// server runs cache-only.
int KindOf(const char* setting) {
    if (strcasecmp(setting, "KELDA") == 0 || strcasecmp(setting, "KESTA") == 0) return kKindDefault;
    if (strcasecmp(setting, "HOLM") == 0) return kKindHolm;
    if (strcasecmp(setting, "TEGLO") == 0) return kKindTeglo;
    return -1;  // "CACHE_ONLY" and any value the bridge does not know
}

// Fills an empty slot with the entry point exported under its own name.
template <typename Fn>
void FillByName(Fn* slot, ZelOSLibHandle* library, const char* name) {
    if (*slot == nullptr)
        *slot = reinterpret_cast<Fn>(ZelOS_GetProcAddress(library, name, nullptr, nullptr));
}

// Loads the plug-in of `kind` from `exit_dir` into `funcs`. The library's
// handle, or null after message 160. Only kind 0 has a library. Without an
// exit directory there is no path: a bare library name would be looked up
// along the system's library path instead.
ZelOSLibHandle* Load(KovServer* server, int kind, const std::string& exit_dir,
                     KovSMSPFuncs* funcs) {
    *funcs = {};
    std::string path;
    if (kind == kKindDefault && !exit_dir.empty() && exit_dir.back() == '/')
        path = exit_dir + kLibraryName;

    // An empty path gives a handle without a library: every lookup fails.
    ZelOSLibHandle* library = ZelOS_LoadLibrary(path.c_str(), nullptr);
    bool ok = library != nullptr;
    if (ok) {
        auto get_funcs = reinterpret_cast<KovSMSP_GetFuncsFn>(
            ZelOS_GetProcAddress(library, "KovSMSP_GetFuncs", nullptr, nullptr));
        ok = get_funcs != nullptr && get_funcs(funcs) == 0;
    }
    if (ok) {
        FillByName(&funcs->KovSMSP_Version, library, "KovSMSP_Version");
        FillByName(&funcs->KovSMSP_Startup, library, "KovSMSP_Startup");
        FillByName(&funcs->KovSMSP_Shutdown, library, "KovSMSP_Shutdown");
        FillByName(&funcs->KovSMSP_BuildSMS, library, "KovSMSP_BuildSMS");
        FillByName(&funcs->KovSMSP_Server, library, "KovSMSP_Server");
        ok = funcs->KovSMSP_Version && funcs->KovSMSP_Startup && funcs->KovSMSP_Shutdown &&
             funcs->KovSMSP_BuildSMS && funcs->KovSMSP_Server &&
             funcs->KovSMSP_Version() == kKovSMSPVersion;
    }
    if (ok) return library;

    const int error_number = errno;
    ZelOS_FreeLibrary(library);
    *funcs = {};
    KovCS_Post(server, kMsgCannotLoad, path.c_str(), error_number);
    return nullptr;
}

// Stops (when started) and unloads the plug-in and frees its record.
void Discard(KovSMSPlugin* plugin, bool started) {
    if (started) {
        SMSError ignored;
        plugin->funcs[0].KovSMSP_Shutdown(&ignored, plugin);
    }
    ZelOS_DestroyMutex(plugin->mutex);
    std::free(plugin->instance);
    ZelOS_FreeLibrary(plugin->library[0]);
    std::free(plugin);
}

// The table a session on a node of `node_kind` uses: the second only for
// node kinds 0 to 3 when a second library is loaded (never, today).
const KovSMSPFuncs* ChooseTable(const KovSMSPlugin* plugin, int node_kind) {
    if (node_kind >= 0 && node_kind <= 3 && plugin->library[1] != nullptr) return &plugin->funcs[1];
    return &plugin->funcs[0];
}

// Frees a session's copies and record; the password is cleared first.
void FreeSession(KovSMSSession* s) {
    if (s == nullptr) return;
    if (s->password) explicit_bzero(s->password, std::strlen(s->password));
    std::free(s->user_id);
    std::free(s->node_name);
    std::free(s->logon);
    std::free(s->password);
    std::free(s);
}

// Whether a name may be a pattern of several objects.
enum class Names { kOne, kPattern };

// The group part and object name that address archive storage, checked.
struct Target {
    std::string group;
    std::string object;
};

// Checks `group` and `object` by the rules the disk cache applies to the
// same names and fills `target` (one trailing "$" of a large object
// dropped); a name that could leave its directory, or is not a name the
// server makes, posts message 107 and gives false.
bool CheckNames(KovServer* server, const char* group, const char* object, Names names,
                Target* target) {
    const bool group_ok = KovCACHEPri_ValidGroup(group);
    const bool object_ok = names == Names::kPattern ? KovCACHEPri_ValidPattern(object)
                                                    : KovCACHEPri_ValidObject(object);
    if (!group_ok || !object_ok) {
        const char* shown = group_ok ? object : group;
        KovCS_Post(server, kMsgBadName, shown ? shown : "");
        return false;
    }
    target->group = group;
    target->object = object;
    if (target->object.back() == '$') target->object.pop_back();
    return true;
}

// The archive name of a checked target, its node part the instance text.
ObjectName NameOf(const KovSMSSession* s, const Target& t) {
    return ObjectName(t.group.c_str(), KovSMSPri_Location(t.object.c_str()), t.object.c_str(),
                      nullptr, s->plugin->instance);
}

int ServerKind(const KovSMSSession* s) {
    return s->funcs->KovSMSP_Server();
}

int StartupFrom(KovServer* server, KovCSSMState* state, const std::string& exit_dir) {
    if (server == nullptr || state == nullptr) return kKovSMSFailed;
    const int kind = KindOf(KovSET_CfgString(kKovSetStorageManager, server->conn.cfg).c_str());
    if (kind < 0) {
        IsCacheOnly = true;
        return kKovSMSNotConfigured;
    }
    IsCacheOnly = false;

    auto* plugin = static_cast<KovSMSPlugin*>(std::calloc(1, sizeof(KovSMSPlugin)));
    if (plugin == nullptr) return kKovSMSFailed;
    plugin->library[0] = Load(server, kind, exit_dir, &plugin->funcs[0]);
    if (plugin->library[0] == nullptr) {
        std::free(plugin);
        return kKovSMSFailed;
    }

    const KovSMSPFuncs& f = plugin->funcs[0];
    SMSError error;
    const int thread_safe = f.KovSMSP_Startup(&error, plugin);
    if (error.rc() != 0) {
        if (f.KovSMSP_Server() == kKindDefault && error.rc() == kRcCannotLoad) {
            KovCS_Post(server, kMsgKestaLoad);
        } else {
            PostSMError(server, error, __LINE__);
        }
        Discard(plugin, false);
        return kKovSMSFailed;
    }
    // A plug-in that is not thread-safe serves one session at a time.
    if (thread_safe == 0) plugin->mutex = ZelOS_CreateMutex();
    plugin->instance = strdup(server->conn.instance ? server->conn.instance : "");
    if ((thread_safe == 0 && plugin->mutex == nullptr) || plugin->instance == nullptr) {
        // The plug-in has started: it is stopped before it is unloaded.
        Discard(plugin, true);
        return kKovSMSFailed;
    }
    state->sms = plugin;
    return kKovSMSOk;
}

}  // namespace

const char* KovSMSPri_Location(const char* object) {
    return object != nullptr && KovCACHEPri_IsResource(object) ? "RES" : "DOC";
}

int KovSMSPri_StartupFrom(KovServer* server, KovCSSMState* state, const char* exit_dir) {
    return StartupFrom(server, state, exit_dir ? exit_dir : "");
}

int KovSMS_Startup(KovServer* server, KovCSSMState* state) {
    char dir[ZELVT_PATH_SIZE] = {};
    ZelVT_GetExitDir(dir, sizeof dir);
    return StartupFrom(server, state, dir);
}

int KovSMS_Shutdown(KovServer* server, KovCSSMState* state) {
    if (state == nullptr || state->sms == nullptr) return kKovSMSOk;
    KovSMSPlugin* plugin = state->sms;
    int rc = kKovSMSOk;
    for (int i = 0; i < 2; ++i) {
        if (plugin->library[i] == nullptr) continue;
        SMSError error;
        plugin->funcs[i].KovSMSP_Shutdown(&error, plugin);
        if (error.rc() != 0) {
            PostSMError(server, error, __LINE__);
            rc = kKovSMSFailed;
        }
    }
    ZelOS_DestroyMutex(plugin->mutex);
    std::free(plugin->instance);
    for (ZelOSLibHandle* library : plugin->library) ZelOS_FreeLibrary(library);
    std::free(plugin);
    state->sms = nullptr;
    return rc;
}

int KovSMS_Init(KovServer* server, KovCSSMState* state, KovStorageSession* session, int node_kind,
                const char* user_id, const char* node_name, const char* logon,
                const char* password) {
    if (session != nullptr) session->sms = nullptr;
    if (IsCacheOnly) return kKovSMSNotConfigured;
    if (server == nullptr || state == nullptr || state->sms == nullptr || session == nullptr ||
        user_id == nullptr || node_name == nullptr || logon == nullptr || password == nullptr)
        return kKovSMSFailed;

    auto* s = static_cast<KovSMSSession*>(std::calloc(1, sizeof(KovSMSSession)));
    if (s == nullptr) return kKovSMSFailed;
    s->user_id = strdup(user_id);
    s->node_name = strdup(node_name);
    s->logon = strdup(logon);
    s->password = strdup(password);
    if (!s->user_id || !s->node_name || !s->logon || !s->password) {
        FreeSession(s);
        return kKovSMSFailed;
    }
    s->plugin = state->sms;
    s->funcs = ChooseTable(s->plugin, node_kind);

    KovSMSPlugin* plugin = s->plugin;
    if (plugin->mutex) pthread_mutex_lock(plugin->mutex);
    SMSError error;
    SMS* sms = nullptr;
    switch (ServerKind(s)) {
        case kKindHolm:
            sms = s->funcs->KovSMSP_BuildSMS(node_kind, s->logon, s->password, "", &error,
                                             s->node_name, plugin);
            break;
        case kKindTeglo:
            std::snprintf(server->instance, sizeof server->instance, "%s", plugin->instance);
            sms = s->funcs->KovSMSP_BuildSMS(node_kind, server->instance, "", "", &error,
                                             s->node_name, plugin);
            break;
        default:
            sms = s->funcs->KovSMSP_BuildSMS(node_kind, s->logon, s->password, "", &error,
                                             s->user_id, plugin);
            break;
    }
    if (sms != nullptr && error.rc() == 0) {
        s->sms = sms;
        session->sms = s;
        return kKovSMSOk;
    }
    // An object that came with an error is not used; it is destroyed while
    // the lock still guards the plug-in. The message is posted after the
    // lock is released: posting may store into the system log.
    delete sms;
    if (plugin->mutex) pthread_mutex_unlock(plugin->mutex);
    PostSMError(server, error, __LINE__);
    FreeSession(s);
    return kKovSMSFailed;
}

int KovSMS_Term(KovServer*, KovStorageSession* session) {
    if (session == nullptr || session->sms == nullptr) return kKovSMSOk;
    KovSMSSession* s = session->sms;
    session->sms = nullptr;
    // The plug-in's own end of the session runs while the lock still
    // guards a plug-in that is not thread-safe.
    delete s->sms;
    if (s->plugin->mutex) pthread_mutex_unlock(s->plugin->mutex);
    FreeSession(s);
    return kKovSMSOk;
}

int KovSMS_Delete(KovServer* server, KovStorageSession* session, const char* group_name,
                  const char* agid_name, const char* object, std::uint32_t* count) {
    if (count) *count = 0;
    if (IsCacheOnly || session == nullptr || session->sms == nullptr) return kKovSMSFailed;
    KovSMSSession* s = session->sms;
    Target t;
    if (!CheckNames(server, agid_name, object, Names::kPattern, &t)) return kKovSMSFailed;

    const RemoveResult result = s->sms->remove(group_name, NameOf(s, t), nullptr, count);
    const SMSError error = result.error();
    if (error.rc() == 0) return kKovSMSOk;
    const int kind = ServerKind(s);
    if (IsRetention(kind, error)) {
        KovCS_Post(server, kMsgRetention, error.reason());
        return kKovSMSOk;
    }
    if (kind == kKindHolm && error.rc() == kRcHolmRetention) {
        std::string text = "agid_name(" + t.group + ") doc_name(" + t.object + ") ";
        KovCS_Post(server, kMsgRetention, text.c_str());
        return kKovSMSOk;
    }
    PostSMError(server, error, __LINE__);
    if (kind == kKindDefault && error.rc() == kRcGroupSpace) {
        KovCS_Post(server, kMsgGroupSpace, group_name ? group_name : "", t.group.c_str());
        return kKovSMSOk;
    }
    return kKovSMSFailed;
}

int KovSMS_Store(KovServer* server, KovStorageSession* session, const char* group_name,
                 const char* agid_name, const char* object, const char* data,
                 std::uint32_t length) {
    if (IsCacheOnly || session == nullptr || session->sms == nullptr) return kKovSMSFailed;
    KovSMSSession* s = session->sms;
    Target t;
    if (!CheckNames(server, agid_name, object, Names::kOne, &t)) return kKovSMSFailed;
    const ObjectName name = NameOf(s, t);
    const int kind = ServerKind(s);
    // In store-and-replace mode the plug-in is asked to drop what the new
    // copy supersedes, before and after the store.
    const bool replace = (server->conn.flags2 & kKovCF2StoreReplace) != 0;

    // 1. An earlier copy goes first.
    if (!replace) {
        int rc =
            KovSMS_Delete(server, session, group_name, t.group.c_str(), t.object.c_str(), nullptr);
        if (rc != kKovSMSOk) return rc;
    } else {
        const SMSError error = s->sms->remove(group_name, name, "", nullptr).error();
        if (IsRetention(kind, error)) {
            KovCS_Post(server, kMsgRetention, error.reason());
        } else if (error.rc() != 0) {
            PostSMError(server, error, __LINE__);
            return kKovSMSFailed;
        }
    }

    // 2. The store, inside a transaction on server kind 0.
    StoreResult result;
    if (kind == kKindDefault) {
        const TransactionResult begin = s->sms->beginTransaction();
        result.error(begin.error());
        if (begin.error().rc() == 0) {
            result = s->sms->store(group_name, name, data, length, 1);
            const TransactionResult end = s->sms->endTransaction(1);
            if (result.error().rc() == 0) result.error(end.error());
        }
    } else {
        result = s->sms->store(group_name, name, data, length, 1);
    }

    // 3. The outcome.
    int rc = kKovSMSOk;
    const SMSError error = result.error();
    if (error.rc() != 0) {
        PostSMError(server, error, __LINE__);
        rc = kKovSMSFailed;
    }

    // 4. What the new copy superseded goes; after a failed store the object
    // part is left empty, so that a plug-in drops only what the store itself
    // may have left behind. A refusal by retention protection leaves old
    // versions in place and does not undo a store that succeeded.
    if (replace) {
        ObjectName purge = name;
        if (rc != kKovSMSOk) purge.object("");
        const SMSError purged = s->sms->remove(group_name, purge, "", nullptr).error();
        if (IsRetention(kind, purged)) {
            KovCS_Post(server, kMsgRetention, purged.reason());
        } else if (purged.rc() != 0) {
            PostSMError(server, purged, __LINE__);
            rc = kKovSMSFailed;
        }
    }
    return rc;
}

int KovSMS_Retrieve(KovServer* server, KovStorageSession* session, const char* group_name,
                    const char* group_part, const char* object, const char*, char** data, int,
                    std::uint32_t offset, void*, std::uint32_t* length, int* archive) {
    if (IsCacheOnly || session == nullptr || session->sms == nullptr || data == nullptr ||
        length == nullptr)
        return kKovSMSFailed;
    KovSMSSession* s = session->sms;
    Target t;
    if (!CheckNames(server, group_part, object, Names::kOne, &t)) return kKovSMSFailed;

    if (archive) *archive = 1;
    const RetrieveResult result =
        s->sms->retrieve(group_name, NameOf(s, t), data, offset, *length, 0);
    *length = result.retrievedBytes();
    if (*length == 0)
        KovCS_Post(server, kMsgNotInNode, t.object.c_str(), t.group.c_str(), s->node_name);
    const SMSError error = result.error();
    if (error.rc() == 0) return kKovSMSOk;
    PostSMError(server, error, __LINE__);
    if (ServerKind(s) == kKindTeglo && error.rc() == kRcTegloNotUsable) return kKovSMSNotConfigured;
    return kKovSMSFailed;
}

int KovSMS_Query(KovServer* server, KovStorageSession* session, const char* group_name,
                 const char* group_part, const char* object, const char*, std::uint32_t offset,
                 std::uint32_t length, int quiet, std::uint32_t* qorder, std::uint8_t* location) {
    if (IsCacheOnly || session == nullptr || session->sms == nullptr || qorder == nullptr ||
        location == nullptr)
        return kKovSMSFailed;
    KovSMSSession* s = session->sms;
    Target t;
    if (!CheckNames(server, group_part, object, Names::kOne, &t)) return kKovSMSFailed;

    const QueryResult result = s->sms->query(group_name, NameOf(s, t), offset, length);
    for (int n = 1; n <= 5; ++n) qorder[n - 1] = result.getQOrder(n);
    *location = 2;  // archive storage
    const SMSError error = result.error();
    if (error.rc() == 0) return kKovSMSOk;

    // Not found, as the session's last error tells, is quiet when asked.
    const int kind = ServerKind(s);
    if (kind == kKindDefault) {
        for (long code : kNotFoundCodes)
            if (s->sms->lastError().rc() == code && quiet) return kKovSMSNotFound;
    } else if (kind == kKindHolm) {
        if (s->sms->lastError().rc() == kRcHolmNotFound && quiet) return kKovSMSNotFound;
    }
    PostSMError(server, error, __LINE__);
    return kKovSMSFailed;
}

int KovSMS_Support(KovServer*, KovCSSMState* state, int option, int node_kind) {
    if (IsCacheOnly || option != 0 || state == nullptr || state->sms == nullptr)
        return kKovSMSFailed;
    return ChooseTable(state->sms, node_kind)->KovSMSP_Server() == kKindDefault ? kKovSMSOk
                                                                                : kKovSMSFailed;
}

int KovSMS_GetSMSVersion(KovServer*, char* text, std::size_t size) {
    if (text != nullptr && size > 0) std::snprintf(text, size, "%d.%d.%d", kKovSMSPVersion, 4, 0);
    return kKovSMSOk;
}
