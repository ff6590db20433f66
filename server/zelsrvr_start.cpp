// Start-up and shutdown of a server process (see zelsrvr_start.h).
//
// The configuration fills the server's own record and its library-server
// link; the start-up then brings the subsystems up in a fixed order, each
// step undone on the way out in reverse, so that a failure at any step
// leaves nothing held. The pid file is opened and locked before anything of
// the instance is touched, so that a second start of a running instance
// stops there and leaves the running server's files and semaphores alone.
// The accept loop, the connection workers and the signal handlers that end
// the loop are zelsrvr_loop's; the request loop the database servers run is
// handed to the pool from here (zelsrvr_request.h).

#include "server/zelsrvr_start.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelcfg.h"
#include "platform/zelicu.h"
#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelpriv.h"
#include "platform/zelsec.h"
#include "platform/zelsettings.h"
#include "platform/zeltrace.h"
#include "platform/zelvt.h"
#include "server/zelcs_core.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_catgen.h"
#include "server/zelsrvr_loop.h"
#include "server/zelsrvr_pool.h"
#include "server/zelsrvr_proc.h"
#include "server/zelsrvr_request.h"
#include "server/zelsrvr_session.h"
#include "server/zelsrvr_token.h"
#include "wire/zelcs_results.h"
#include "wire/zelsock.h"
#include "wire/zelxport_cancel.h"
#include "wire/zelxport_disp.h"

namespace {

constexpr const char* kVersion = "8.4.0.1";
constexpr const char* kSourceName = "zelsrvr_start.cpp";
constexpr int kMsgInitEnv = KovMSGS_IndexOf(147);    // "Unable to initialize server environment..."
constexpr int kMsgNoMemory = KovMSGS_IndexOf(150);   // "Unable to allocate enough memory..."
constexpr int kMsgCodePage = KovMSGS_IndexOf(162);   // "Unable to determine codepage..."
constexpr int kMsgConverter = KovMSGS_IndexOf(163);  // "Unable to initialize converter..."
constexpr int kMsgSemaphore = KovMSGS_IndexOf(225);  // "Semaphore initialization failed..."
constexpr std::int32_t kUcs2 = 13488;

const KovSERVHooks kNoHooks{};
// Set before a server starts, but read by every connection thread as its
// connection ends, and a program (or a test) may set it again while threads
// of an earlier server still finish theirs.
std::atomic<const KovSERVHooks*> g_hooks{&kNoHooks};

// The converters between the server code page and UCS-2, held while the
// server runs.
KovIcuConverter* g_from_ucs2 = nullptr;
KovIcuConverter* g_to_ucs2 = nullptr;
KovSecurityContext* g_security = nullptr;

// The pid file of this start: its path and the locked descriptor.
char g_pid_path[300];
int g_pid_fd = -1;

// Copies `from` (null: the empty text) into `to`, cut to `size` - 1
// characters.
void CopyText(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from ? from : "");
}

int EffectivePort(const KovServer* own) {
    return own->conn.listener.port == 0 ? kKovDefaultPort : own->conn.listener.port;
}

// The keys of the database-server pool's semaphore sets for this instance
// into `keys` ("DB Server", "Client-DB"; -1 when one cannot be made), and
// the removal of the sets an earlier run of the instance left. 0, or 6
// when one cannot be removed.
int RemoveOldSemaphores(KovServer* own, key_t keys[2]) {
    char key_path[ZELVT_PATH_SIZE];
    if (ZelVT_GetCommandPath(ZELVT_CMD_ZELSOCKD, key_path, sizeof key_path) == 0) return 0;
    const struct {
        int project;
        const char* type;
    } kSets[] = {{2, "DB Server"}, {3, "Client-DB"}};
    int rc = 0;
    for (int i = 0; i < 2; ++i) {
        const auto& set = kSets[i];
        key_t base = ftok(key_path, set.project);
        if (base == -1) continue;
        key_t key = base + EffectivePort(own);
        keys[i] = key;
        int id = semget(key, 0, 0);
        if (id < 0) continue;  // none left over
        if (semctl(id, 0, IPC_RMID) != 0) {
            int err = errno;
            KovSERVP_TraceInfo("KovSERVP_ConfigureServer", "Unable to remove semaphore: %d", id);
            std::string key_text = std::to_string(key);
            KovCS_Post(own, kMsgSemaphore, set.type, key_text.c_str(), err);
            rc = 6;
        }
    }
    return rc;
}

void SetSignal(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    KovSERVP_SignalFillSet(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

void KovSERV_SetHooks(const KovSERVHooks* hooks) {
    const KovSERVHooks* set = hooks ? hooks : &kNoHooks;
    g_hooks.store(set);
    KovXPORT_SetServerOps(set->ops);
    if (set->fax_setters) KovCSX_SetFaxOptionSetters(set->fax_setters);
    KovCSX_SetRollback(set->rollback);
}

const KovSERVHooks* KovSERV_GetHooks() {
    return g_hooks.load();
}

int KovSERVP_CfgMsgPoster(int msg_index, int rc, const char* file, int line) {
    KovServerContext* handle = KovSERVP_GetHandle();
    KovServer* server = handle ? &handle->own : nullptr;
    return KovCS_Post(server, msg_index, rc, file ? file : "", line);
}

// --- Pid file ------------------------------------------------------------------

bool KovSERVP_GetPidFilename(const char* instance, char* buffer, std::size_t size) {
    const char* name = (instance && *instance) ? instance : "ARCHIVE";
    // An instance name is one path component; anything else would put the
    // file somewhere other than /tmp.
    if (std::strchr(name, '/') != nullptr) return false;
    int n = std::snprintf(buffer, size, "/tmp/.%s.pid", name);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

int KovSERVP_PidFileLock(const char* instance) {
    KovSERVP_PidFileRemove();
    if (!KovSERVP_GetPidFilename(instance, g_pid_path, sizeof g_pid_path)) {
        g_pid_path[0] = '\0';
        return 2;
    }
    // Opened without truncating: a running server's file must stay as it is
    // until its lock says it is free.
    int fd = open(g_pid_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        KovSERVP_TraceInfo("KovSERVP_PidFileLock", "Unable to open server pid file: %s",
                           g_pid_path);
        KovSERVP_TraceInfo("KovSERVP_PidFileLock", "File open errno: %d", errno);
        return 2;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (st.st_uid != geteuid() && geteuid() != 0)) {
        KovSERVP_TraceInfo("KovSERVP_PidFileLock",
                           "Server pid file is not a plain file of ours: %s", g_pid_path);
        close(fd);
        return 2;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? 1 : 2;
    }
    g_pid_fd = fd;
    return 0;
}

void KovSERVP_PidFileChown(uid_t uid, gid_t gid) {
    if (g_pid_fd < 0) return;
    struct stat st {};
    if (fstat(g_pid_fd, &st) == 0 && (st.st_uid != uid || st.st_gid != gid)) {
        if (fchown(g_pid_fd, uid, gid) != 0) {
            KovSERVP_TraceInfo("KovSERVP_PidFileChown", "Unable to hand the pid file over: %d",
                               errno);
        }
    }
}

int KovSERVP_PidFileWrite() {
    if (g_pid_fd < 0) return kKovCSFailed;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(getpid()));
    if (ftruncate(g_pid_fd, 0) != 0 || fchmod(g_pid_fd, 0600) != 0 ||
        pwrite(g_pid_fd, text, static_cast<std::size_t>(n), 0) != n) {
        KovSERVP_TraceInfo("KovSERVP_PidFileWrite", "Unable to write server pid file: %s",
                           g_pid_path);
        return kKovCSFailed;
    }
    return 0;
}

void KovSERVP_PidFileRemove() {
    if (g_pid_fd < 0) return;
    // Only the file this start locked: never one put in its place.
    struct stat ours {
    }, named{};
    if (fstat(g_pid_fd, &ours) == 0 && lstat(g_pid_path, &named) == 0 &&
        ours.st_dev == named.st_dev && ours.st_ino == named.st_ino) {
        unlink(g_pid_path);
    }
    close(g_pid_fd);
    g_pid_fd = -1;
}

// --- Configuration --------------------------------------------------------------

namespace {

// The instance a server of `instance` serves ("ARCHIVE" for none or
// "localhost").
const char* InstanceName(const char* instance) {
    if (!instance || !*instance || ZelOS_stricmp(instance, "localhost") == 0) return "ARCHIVE";
    return instance;
}

// The user id a server of `kind` posts messages as.
const char* ServerUser(int kind) {
    return kind == kKovProgObjectServer    ? "ZELOBJD"
           : kind == kKovProgLibraryServer ? "ZELSOCKD"
                                           : "UNKNOWN";
}

// The own record as every server starts it: instance, a local connection
// of the current user, the exit directory, the user id and the base
// support bits.
void FillOwnRecord(KovServer* own, const char* name, int kind) {
    CopyText(own->instance, sizeof own->instance, name);
    own->conn.kind = kKovConnLocal;
    ZelVT_GetExitDir(own->conn.exit_dir, sizeof own->conn.exit_dir);
    own->conn.owner_uid = geteuid();
    own->conn.owner_gid = getegid();
    own->client_flags = 1;
    CopyText(own->msg_info.user_id, sizeof own->msg_info.user_id, ServerUser(kind));
    own->server_support = 552;
}

// Starts the trace when ZEL_TRACE_SETTINGS asks for one; a process-mode
// server shares one lock between its processes.
void StartTrace(const KovServer* own, int thread_mode) {
    static const char* const kFn = "KovSERVP_ConfigureServer";
    const char* trace_settings = KovSET_Env(kKovSetTraceSettings);
    if (!trace_settings || !*trace_settings) return;
    int lock = 0;
    if (thread_mode == 0) {
        lock = KovTRACE_CreateProcessLock();
        if (lock < 0) lock = 0;
    }
    KovTRACE_Init(nullptr, "", kKovTraceXml, "ZELSOCKD", 0, 0, lock);
    KovSERVP_TraceInfo(kFn, "Version: %s", kVersion);
    KovSERVP_TraceInfo(kFn, "Instance Name: %s", own->instance);
    KovSERVP_TraceInfo(kFn, "Exit dir: %s", own->conn.exit_dir);
    KovSERVP_TraceInfo(kFn, "Effective UID: %d", static_cast<int>(geteuid()));
    KovSERVP_TraceInfo(kFn, "Effective GID: %d", static_cast<int>(getegid()));
}

// The support bits of the database engine a library server uses.
void AddEngineSupport(KovServer* own) {
    std::string engine;
    KovSET_CfgDbEngine(own->conn.cfg, &engine);
    if (engine == "Microsoft SQL Server") {
        own->server_support += 128;
    } else if (engine == "ORACLE") {
        own->server_support += 1280;
    } else {
        own->server_support += 64;
    }
    KovSERVP_TraceInfo("KovSERVP_ConfigureServer", "DB Engine: %s", engine.c_str());
}

// The support bits of the setting and the capability words of the own
// record. Whether user ids are taken as they come (ZEL_DO_NOT_CHANGE_USERID).
bool SetCapabilities(KovServer* own) {
    own->server_support +=
        static_cast<KovServerSupport>(KovSET_CfgLong(kKovSetSrvrSupport, own->conn.cfg));
    const bool keep_ids = KovSET_CfgLong(kKovSetDoNotChangeUserid, own->conn.cfg) != 0;
    own->conn.flags2 |= kKovCF2AllLevels | (keep_ids ? kKovCF2KeepUserIds : 0);
    own->conn.flags1 |= 0x50900000;
    return keep_ids;
}

// The server's identity: a library server makes it from its instance and
// where it listens; an object server learns it from its library server
// and takes the name ZEL_LOCAL_SRVR gives it.
void SetIdentity(KovServer* own, bool library, const char* address, const std::string& local_srvr) {
    if (!library) {
        CopyText(own->server_name, sizeof own->server_name, local_srvr.c_str());
        KovSERVP_SetServerId(nullptr);
        return;
    }
    std::string id = own->instance;
    if (own->conn.kind == kKovConnLocal || own->conn.kind == kKovConnTcpIp) {
        KovSERVP_TraceInfo("KovSERVP_ConfigureServer", "Server conn: %s", "TCPIP");
        char tail[32];
        std::snprintf(tail, sizeof tail, "%04X%d", 2, EffectivePort(own));
        id += tail;
    } else {
        id += address;
        id += own->server_name;
    }
    KovSERVP_SetServerId(id.c_str());
    std::memcpy(own->server_id, KovSERVP_Process().server_id, sizeof own->server_id);
    KovSERVP_TraceInfo("KovSERVP_ConfigureServer", "Server ID: %.64s",
                       KovSERVP_Process().server_id);
}

// The operating system and the code page of both sides. 0, or 6 when no
// code page can be had (message posted).
int SetCodePage(KovServer* own) {
    own->os.os = kKovOSThisServer;
    long cp = KovSET_CfgLong(kKovSetCodepage, own->conn.cfg);
    if (cp == 819) cp = 923;
    if (cp == 850) cp = 858;
    if (cp == 0) cp = ZelOS_GetCodePage();
    if (cp <= 0) {
        KovCS_Post(own, kMsgCodePage);
        return kKovCSFailed;
    }
    own->os.code_page = static_cast<std::uint32_t>(cp);
    own->peer_os = own->os;
    return 0;
}

// An object server's link: the library server ZEL_SRVR names. 0, 6 when
// none is named (message posted), or the connection information's failure.
int LinkToLibraryServer(const KovServer* own, KovServer* link) {
    const std::string srvr = KovSET_CfgString(kKovSetSrvr, own->conn.cfg);
    if (srvr.empty()) {
        KovCS_Post(const_cast<KovServer*>(own), kMsgInitEnv, 1);
        return kKovCSFailed;
    }
    CopyText(link->server_name, sizeof link->server_name, srvr.c_str());
    CopyText(link->instance, sizeof link->instance, own->instance);
    return KovPRIV_GetServerConnectionInfo(own->instance, 0, &link->conn);
}

// A library server's link: itself, reached over its own listener. 0, or 6
// when the listener does not speak TCP/IP (message posted).
int LinkToSelf(KovServer* own, KovServer* link, const char* address) {
    link->conn.flags1 = 0x80080000;
    link->conn.flags2 = kKovCF2NoDocQueryCompress;
    CopyText(link->server_name, sizeof link->server_name, own->server_name);
    CopyText(link->conn.host, sizeof link->conn.host, address);
    CopyText(link->instance, sizeof link->instance, own->instance);
    link->conn.kind = own->conn.listener_protocol;
    std::memset(link->conn.transport, 0, sizeof link->conn.transport);
    link->conn.port = own->conn.listener.port;
    link->conn.listener = own->conn.listener;
    if (own->conn.listener_protocol != kKovConnTcpIp) {
        KovCS_Post(own, kMsgInitEnv, static_cast<int>(own->conn.listener_protocol));
        return kKovCSFailed;
    }
    return 0;
}

// What every link takes over from the own record, and the own record's
// pointer to it.
void FinishLink(KovServer* own, KovServer* link, bool keep_ids) {
    CopyText(link->conn.exit_dir, sizeof link->conn.exit_dir, own->conn.exit_dir);
    link->conn.flags2 |= kKovCF2AllLevels | (keep_ids ? kKovCF2KeepUserIds : 0);
    link->conn.flags1 |= 0x50900001;
    link->client_flags = 1;
    link->os = own->os;
    CopyText(link->msg_info.user_id, sizeof link->msg_info.user_id, own->msg_info.user_id);
    link->server_support = own->server_support;
    std::memcpy(link->server_id, KovSERVP_Process().server_id, sizeof link->server_id);
    own->library = link;
}

// What the server runs as, in the trace.
void TraceConfiguration(const KovServer* own, const KovServer* link) {
    static const char* const kFn = "KovSERVP_ConfigureServer";
    if (!KovTRACE_On(kKovTraceCompServer, kKovTraceInfo)) return;
    KovSERVP_TraceInfo(kFn, "Server user: %s", own->msg_info.user_id);
    KovSERVP_TraceInfo(kFn, "Server name: %s", own->server_name);
    KovSERVP_TraceInfo(kFn, "Server connection: %d", own->conn.kind);
    KovSERVP_TraceInfo(kFn, "Server port: %d", EffectivePort(own));
    KovSERVP_TraceInfo(kFn, "Server support: 0x%X", own->server_support);
    KovSERVP_TraceInfo(kFn, "Flags: 0x%X 0x%X, link 0x%X 0x%X", own->conn.flags1, own->conn.flags2,
                       link->conn.flags1, link->conn.flags2);
    KovSERVP_TraceInfo(kFn, "Code page: %u", own->os.code_page);
    char cwd[ZELVT_PATH_SIZE] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    KovSERVP_TraceInfo(kFn, "Current working directory: %s", cwd);
}

// The pool's process locks of a library server (ZEL_USE_SEMAPHORES): with
// semaphores, their keys for this instance and port, and the removal of
// the sets an earlier run of the instance left. 0, or 6 when one cannot be
// removed (message posted).
int SetUpPoolLocks(KovServer* own) {
    long use_sem = 1;
    const char* sem_setting = KovSET_Env(kKovSetUseSemaphores);
    if (sem_setting && *sem_setting) use_sem = std::strtol(sem_setting, nullptr, 10);
    if (use_sem == 0) {
        KovSERVP_SetPoolLocks(false, -1, -1);
        return 0;
    }
    KovSERVP_TraceInfo("KovSERVP_ConfigureServer", "Cleaning up any old semaphores");
    key_t keys[2] = {-1, -1};
    const int rc = RemoveOldSemaphores(own, keys);
    KovSERVP_SetPoolLocks(true, keys[0], keys[1]);
    return rc;
}

}  // namespace

int KovSERVP_ConfigureServer(KovServer* own, KovServer* link, const char* instance, int* kind,
                             int* thread_mode) {
    std::memset(own, 0, sizeof *own);
    std::memset(link, 0, sizeof *link);
    const char* name = InstanceName(instance);
    FillOwnRecord(own, name, *kind);
    // A failure to read the connection information is reported once the
    // trace has started.
    const int info_rc = KovPRIV_GetServerConnectionInfo(name, 1, &own->conn);
    *thread_mode = static_cast<int>(KovSET_CfgLong(kKovSetUseThreadsForRequest, own->conn.cfg));
    StartTrace(own, *thread_mode);
    if (info_rc != 0) {
        KovSERVP_TraceInfo("KovSERVP_ConfigureServer", "Unable to obtain server connection info");
        return info_rc;
    }

    // A library server that names a local server is an object server.
    std::string local_srvr;
    if (KovSET_CfgText(kKovSetLocalSrvr, own->conn.cfg, &local_srvr)) {
        *kind = kKovProgObjectServer;
        CopyText(own->msg_info.user_id, sizeof own->msg_info.user_id, ServerUser(*kind));
    }
    const bool library = *kind == kKovProgLibraryServer;
    if (library) AddEngineSupport(own);
    const bool keep_ids = SetCapabilities(own);

    char address[kKovCOMHostTextSize + 1] = {};
    if (KovXPORT_HostInfo(&own->conn, own, address) != 0) {
        KovSERVP_TraceInfo("KovSERVP_ConfigureServer", "KovXPORT_HostInfo return ignored");
        KovSERVP_TraceInfo("KovSERVP_ConfigureServer", "Possible incorrect hosts file setup");
    }
    SetIdentity(own, library, address, local_srvr);

    int rc = SetCodePage(own);
    if (rc == 0) rc = library ? LinkToSelf(own, link, address) : LinkToLibraryServer(own, link);
    if (rc != 0) return rc;
    FinishLink(own, link, keep_ids);
    TraceConfiguration(own, link);
    return library ? SetUpPoolLocks(own) : 0;
}

// --- Start-up and shutdown ------------------------------------------------------

namespace {

// What the start-up has brought up, for the shutdown to undo.
struct Started {
    KovServer* saved_link = nullptr;  // the library link, put aside while starting
    bool messages = false;
    bool storage = false;
    bool stale_flags = false;
    bool exits = false;
    bool pool = false;
};

// The process as the server runs it: the owner of its private files, the
// security layer, the title, the pid file, and children nobody waits for.
void PrepareProcess(KovServerContext* context, const char* instance, bool object) {
    context->pcb.pid = getpid();
    KovSERVP_OwnPrivateFiles(context);
    KovSERVP_CollectTmpDirs();
    KovSECURITY_Init(&g_security);

    const char* program = object ? "zelobjd" : "zelsockd";
    char title[256];
    if (instance && *instance && ZelOS_stricmp(instance, "ARCHIVE") != 0) {
        std::snprintf(title, sizeof title, "%s-%s", program, instance);
    } else {
        std::snprintf(title, sizeof title, "%s", program);
    }
    KovSERVP_SetTitle(title);
    KovSERVP_TraceInfo("KovSERVP_ArchiveServer", "Program title: %s", title);
    ZelOS_SetProcTitle("%s: initializing", title);

    KovSERVP_PidFileWrite();
    signal(SIGCHLD, SIG_IGN);
}

// Opens the database and the message log long enough to learn the server
// code page and read the system parameters; the message log stays open.
// An object server opens neither: it holds them through its library
// server. 0, or the failing step's code.
int ReadDatabaseSettings(KovServerContext* context, bool object, Started* started) {
    static const char* const kFn = "KovSERVP_ArchiveServer";
    KovServer* own = &context->own;
    if (object) {
        own->conn.flags1 |= kKovCF1ObjectServer | kKovCF1DbHeld | kKovCF1MsgHeld;
        return 0;
    }
    KovSERVP_TraceInfo(kFn, "Initializing database subsystem");
    int rc = KovCS_InitSubSystem(own, kKovCSSubDatabase);
    if (rc == 0) {
        KovSERVP_TraceInfo(kFn, "Initializing messages subsystem");
        rc = KovCS_InitSubSystem(own, kKovCSSubMessages);
        started->messages = rc == 0;
    }
    if (rc == 0) {
        own->conn.flags1 |= kKovCF1SmHeld;
        std::int32_t db_cp = 0;
        if (KovCS_ServerCodePage(own, &db_cp) == 0 && db_cp != 0) {
            own->os.code_page = static_cast<std::uint32_t>(db_cp);
            own->peer_os.code_page = own->os.code_page;
        }
        // Without them the server runs on the defaults; each request reads
        // them again when it needs them.
        const KovSERVHooks* hooks = g_hooks.load();
        if (hooks->system_get) {
            KovSystem* read = nullptr;
            int sys_rc = hooks->system_get(own, &read);
            if (sys_rc == 0 && read) {
                // The record points at the context's shared parameters, as
                // it does once a later read replaced them
                // (KovSERVP_GetSystemInfo), which each connection's copy of
                // the context then holds too. Without the memory for them
                // the server runs on the defaults, as without the row.
                KovSERVP_SetSystem(context, read);
            }
            if (read && hooks->system_free) hooks->system_free(read);
            if (sys_rc != 0 || !read) {
                KovSERVP_TraceInfo(kFn, "Unable to read the system parameters: %d", sys_rc);
            }
        }
        own->conn.flags1 &= ~kKovCF1SmHeld;
    }
    if (own->conn.flags1 & kKovCF1DbHeld) {
        KovSERVP_TraceInfo(kFn, "Terminating database subsystem");
        KovCS_TermSubSystem(own, kKovCSSubDatabase);
    }
    return rc;
}

// How requests are carried out: the number of database servers
// (ZEL_NUM_DBSRVR, never one alone), threads or processes, whether long
// requests get a worker, and the channel kind of the pool.
void ChooseConnectionMode(KovServerContext* context, bool object, int thread_mode) {
    static const char* const kFn = "KovSERVP_ArchiveServer";
    KovServer* own = &context->own;
    KovProcessControl& pcb = context->pcb;
    long dbsrvr = object ? 0 : KovSET_CfgLong(kKovSetNumDbsrvr, own->conn.cfg);
    if (dbsrvr < 0) dbsrvr = 0;
    if (dbsrvr == 1) dbsrvr = 2;
    KovSERVP_TraceInfo(kFn, "Number of db servers to use: %ld", dbsrvr);
    pcb.num_db_servers = static_cast<std::int32_t>(dbsrvr);
    pcb.is_object_server = object ? 1 : 0;
    pcb.thread_mode = thread_mode ? 1 : 0;
    if (thread_mode) own->conn.flags1 |= kKovCF1EndAfterRequest;
    pcb.no_worker =
        static_cast<std::int32_t>(KovSET_CfgLong(kKovSetNoMultiProcForRequest, own->conn.cfg));
    if (thread_mode) {
        pcb.channel_kind = kKovChannelPipes;
        return;
    }
    const std::string comm = KovSET_CfgString(kKovSetDbsrvrComm, own->conn.cfg);
    if (comm == "SOCKET") {
        pcb.channel_kind = kKovChannelSocketPair;
        KovSERVP_TraceInfo(kFn, "Using sockets for communication");
    } else if (comm == "STREAM") {
        pcb.channel_kind = kKovChannelStreams;
        KovSERVP_TraceInfo(kFn, "Using streams for communication");
    } else {
        pcb.channel_kind = kKovChannelSocketPair;
        KovSERVP_TraceInfo(kFn, "Using default communication method %d", kKovChannelSocketPair);
    }
}

// The converters between the server code page and UCS-2. 0, or 6 (message
// posted).
int StartConverters(KovServer* own) {
    auto* icu = static_cast<KovIcuStartup*>(own->cvt_cache);
    const std::int32_t cp = static_cast<std::int32_t>(own->os.code_page);
    int icu_rc = KovICU_InitCpAndUnicode(icu, cp, &g_from_ucs2, &g_to_ucs2);
    if (icu_rc == 0) return 0;
    char from_set[128] = {}, to_set[128] = {};
    KovICU_CodePageToCodeSet(icu, cp, from_set);
    KovICU_CodePageToCodeSet(icu, kUcs2, to_set);
    KovCS_Post(own, kMsgConverter, cp, from_set, kUcs2, to_set, icu_rc);
    g_from_ucs2 = g_to_ucs2 = nullptr;
    return kKovCSFailed;
}

// The storage layer, with the database open around its start on a library
// server. 0, or the failing step's code.
int StartStorage(KovServer* own, bool library, Started* started) {
    static const char* const kFn = "KovSERVP_ArchiveServer";
    int rc = 0;
    if (library) {
        KovSERVP_TraceInfo(kFn, "Initializing database subsystem");
        rc = KovCS_InitSubSystem(own, kKovCSSubDatabase);
    }
    if (rc == 0) {
        KovSERVP_TraceInfo(kFn, "Initializing storage subsystem");
        rc = KovCS_InitSubSystem(own, kKovCSSubStorage);
        started->storage = rc == 0;
    }
    if (library && (own->conn.flags1 & kKovCF1DbHeld)) {
        KovSERVP_TraceInfo(kFn, "Terminating database subsystem");
        int term_rc = KovCS_TermSubSystem(own, kKovCSSubDatabase);
        if (rc == 0) rc = term_rc;
    }
    return rc;
}

// The stale flags of the cached system parameters: the accepting process's
// and, in thread mode, one per database server. 0, or 9 (message posted).
int MakeStaleFlags(KovServerContext* context, int thread_mode, Started* started) {
    const int count = thread_mode ? context->pcb.num_db_servers + 1 : 1;
    if (KovSERVP_MakeStaleFlags(count) != 0) {
        KovCS_Post(&context->own, kMsgNoMemory, kSourceName, __LINE__);
        return kKovCSNoMemory;
    }
    context->pcb.stale_index = 0;
    started->stale_flags = true;
    return 0;
}

// The signals of the accepting process, the trace settings of the system
// parameters, the identity secret of this run, the database servers and
// the accept loop, until the server stops. The accept loop's result, or
// the failing step's code.
int Serve(KovServerContext* context, bool object, int thread_mode, Started* started) {
    static const char* const kFn = "KovSERVP_ArchiveServer";
    KovServer* own = &context->own;
    signal(SIGPIPE, SIG_IGN);
    if (!thread_mode) {
        SetSignal(SIGINT, KovSERVP_SystemHandler);
        KovSERVP_SetUpdateGroup();
    }
    SetSignal(SIGTERM, KovSERVP_TermHandler);
    if (context->pcb.num_db_servers > 0 || object) own->library = started->saved_link;
    if (!KovSET_Env(kKovSetSrvrUpdateTrace) && own->system) {
        KovSERVP_TraceInfo(kFn, "Initializing accepting process");
        KovTRACE_Update(own->system->buf_resv);
    }
    // The identity secret, the session table and the catalogue generation
    // exist before the database servers do.
    int rc = KovSERVP_SessionsInit();
    if (rc == 0) rc = KovSERVP_CatalogGenerationInit();
    if (rc != 0) KovCS_Post(own, kMsgNoMemory, kSourceName, __LINE__);
    if (rc == 0) rc = KovSERVP_TokenInit(0);
    if (rc == 0) {
        KovSERVP_TraceInfo(kFn, "Initializing database servers");
        rc = KovSERVP_SubSrvrInit(context, KovSERVP_WaitForRequest);
        started->pool = true;
    }
    if (rc == 0 && !KovSERVP_Stopping()) rc = KovSERVP_Srvr(context);
    // The loop has ended: stop whatever of the process group is left.
    KovSERVP_TermHandler(0);
    return rc;
}

// Undoes what the start-up brought up, in reverse; the first failure of a
// subsystem's end becomes the result when `rc` is 0.
int ShutDown(KovServerContext* context, const Started& started, int rc) {
    KovServer* own = &context->own;
    KovSERVP_TraceInfo("KovSERVP_ArchiveServer", "Terminating database servers");
    if (started.pool) KovSERVP_SubSrvrTerm(context);
    KovICU_TermCpAndUnicode(g_from_ucs2, g_to_ucs2);
    g_from_ucs2 = g_to_ucs2 = nullptr;
    if (started.stale_flags) KovSERVP_FreeStaleFlags();
    if (started.storage) {
        int term_rc = KovCS_TermSubSystem(own, kKovCSSubStorage);
        if (rc == 0) rc = term_rc;
    }
    if (started.messages) {
        int term_rc = KovCS_TermSubSystem(own, kKovCSSubMessages);
        if (rc == 0) rc = term_rc;
    }
    if (started.exits) KovCSX_Shutdown();
    KovSERVP_TokenTerm();
    KovSECURITY_Term(g_security);
    g_security = nullptr;
    own->library = started.saved_link;
    return rc;
}

}  // namespace

int KovSERVP_ArchiveServer(KovServerContext* context, const char* instance,
                           const char* /*converted_instance*/, int thread_mode) {
    KovServer* own = &context->own;
    const bool object = (own->conn.flags1 & kKovCF1ObjectServer) != 0 ||
                        std::strcmp(own->msg_info.user_id, "ZELOBJD") == 0;
    PrepareProcess(context, instance, object);

    // Every exchange of the own record ends with it, and the library link
    // waits until the subsystems are up.
    own->conn.flags1 |= kKovCF1EndAfterExchange | kKovCF1OwnRecord;
    Started started;
    started.saved_link = own->library;
    own->library = nullptr;

    int rc = ReadDatabaseSettings(context, object, &started);
    if (rc == 0) ChooseConnectionMode(context, object, thread_mode);
    if (rc == 0) rc = StartConverters(own);
    if (rc == 0) rc = StartStorage(own, !object, &started);
    if (rc == 0) rc = MakeStaleFlags(context, thread_mode, &started);
    if (rc == 0) {
        rc = KovCSX_Startup(own);
        started.exits = rc == 0;
    }
    if (rc == 0) rc = Serve(context, object, thread_mode, &started);
    KovSERVP_PidFileRemove();
    return ShutDown(context, started, rc);
}
