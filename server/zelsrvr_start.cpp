// Start-up and shutdown of a server process (see zelsrvr_start.h).
//
// The configuration fills the server's own record and its library-server
// link; the start-up then brings the subsystems up in a fixed order, each
// step undone on the way out in reverse, so that a failure at any step
// leaves nothing held. The pid file is opened and locked before anything of
// the instance is touched, so that a second start of a running instance
// stops there and leaves the running server's files and semaphores alone.
// The accept loop, the connection workers and the signal handlers that end
// the loop are zelsrvr_loop's.

#include "server/zelsrvr_start.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelcfg.h"
#include "platform/zelicu.h"
#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelpriv.h"
#include "platform/zelprof.h"
#include "platform/zelsec.h"
#include "platform/zeltrace.h"
#include "platform/zelvt.h"
#include "server/zelcs_core.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "server/zelsrvr.h"
#include "server/zelsrvr_loop.h"
#include "server/zelsrvr_pool.h"
#include "server/zelsrvr_token.h"
#include "wire/zelsock.h"
#include "wire/zelxport_cancel.h"
#include "wire/zelxport_disp.h"

char KovTmpDir[kKovTmpMaxDirs][kKovTmpDirSize];
int KovTmpNumDirs = 0;

namespace {

constexpr const char* kVersion = "8.4.0.1";
constexpr const char* kSourceName = "zelsrvr_start.cpp";
constexpr int kMsgInitEnv = KovMSGS_IndexOf(147);    // "Unable to initialize server environment..."
constexpr int kMsgNoMemory = KovMSGS_IndexOf(150);   // "Unable to allocate enough memory..."
constexpr int kMsgCodePage = KovMSGS_IndexOf(162);   // "Unable to determine codepage..."
constexpr int kMsgConverter = KovMSGS_IndexOf(163);  // "Unable to initialize converter..."
constexpr int kMsgSemaphore = KovMSGS_IndexOf(225);  // "Semaphore initialization failed..."
constexpr std::int32_t kUcs2 = 13488;
constexpr int kDefaultPort = 1445;

const KovSERVHooks kNoHooks{};
const KovSERVHooks* g_hooks = &kNoHooks;

// The converters between the server code page and UCS-2, held while the
// server runs.
KovIcuConverter* g_from_ucs2 = nullptr;
KovIcuConverter* g_to_ucs2 = nullptr;
KovSecurityContext* g_security = nullptr;

// The pid file of this start: its path and the locked descriptor.
char g_pid_path[300];
int g_pid_fd = -1;

// A setting of section "CFG" of the record's configuration, cut to `size`
// - 1 characters.
std::string Cfg(const KovServer* server, const char* key, const char* def, std::size_t size) {
    std::string value(size, '\0');
    KovPROF_BufferGetPrivateProfileString("CFG", key, def, value.data(),
                                          static_cast<std::uint32_t>(size), server->conn.cfg);
    value.resize(std::strlen(value.c_str()));
    return value;
}

long CfgNumber(const KovServer* server, const char* key, const char* def, int base) {
    std::string text = Cfg(server, key, def, 64);
    return std::strtol(text.c_str(), nullptr, base);
}

void CopyText(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from ? from : "");
}

int EffectivePort(const KovServer* own) {
    return own->conn.listener.port == 0 ? kDefaultPort : own->conn.listener.port;
}

// Removes the database-server pool's semaphore sets left by an earlier run
// of the instance. 0, or 6 when one cannot be removed.
int RemoveOldSemaphores(KovServer* own) {
    char key_path[ZELVT_PATH_SIZE];
    if (ZelVT_GetCommandPath(ZELVT_CMD_ZELSOCKD, key_path, sizeof key_path) == 0) return 0;
    const struct {
        int project;
        const char* type;
    } kSets[] = {{2, "DB Server"}, {3, "Client-DB"}};
    int rc = 0;
    for (const auto& set : kSets) {
        key_t base = ftok(key_path, set.project);
        if (base == -1) continue;
        key_t key = base + EffectivePort(own);
        (set.project == 2 ? sem_key2 : sem_key3) = key;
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

void KovSERVP_TraceInfo(const char* function, const char* format, ...) {
    if (!KovTRACE_On(kKovTraceCompServer, kKovTraceInfo)) return;
    KovTRACE_Function = function;
    char line[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    KovTRACE_PInfo("%s", line);
}

void KovSERV_SetHooks(const KovSERVHooks* hooks) {
    g_hooks = hooks ? hooks : &kNoHooks;
    KovXPORT_SetServerOps(g_hooks->ops);
    if (g_hooks->fax_setters) KovCSX_SetFaxOptionSetters(g_hooks->fax_setters);
    KovCSX_SetRollback(g_hooks->rollback);
}

const KovSERVHooks* KovSERV_GetHooks() {
    return g_hooks;
}

int KovSERVP_CfgMsgPoster(int msg_index, int rc, const char* file, int line) {
    KovServer* server = Handle ? &Handle->own : nullptr;
    return KovCS_Post(server, msg_index, rc, file ? file : "", line);
}

// --- Temporary directories -----------------------------------------------------

void KovSERVP_CollectTmpDirs() {
    KovTmpNumDirs = 0;
    char dir[kKovTmpDirSize];
    if (KovPRIV_TmpDir(dir, sizeof dir) != nullptr && *dir) {
        CopyText(KovTmpDir[KovTmpNumDirs++], kKovTmpDirSize, dir);
    }
    for (int n = 1; KovTmpNumDirs < kKovTmpMaxDirs; ++n) {
        if (KovPRIV_PrintDir(dir, sizeof dir, n) == nullptr || !*dir) break;
        bool listed = false;
        for (int i = 0; i < KovTmpNumDirs && !listed; ++i)
            listed = std::strcmp(KovTmpDir[i], dir) == 0;
        if (!listed) CopyText(KovTmpDir[KovTmpNumDirs++], kKovTmpDirSize, dir);
    }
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
    if (g_pid_fd < 0) return 6;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(getpid()));
    if (ftruncate(g_pid_fd, 0) != 0 || fchmod(g_pid_fd, 0600) != 0 ||
        pwrite(g_pid_fd, text, static_cast<std::size_t>(n), 0) != n) {
        KovSERVP_TraceInfo("KovSERVP_PidFileWrite", "Unable to write server pid file: %s",
                           g_pid_path);
        return 6;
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

int KovSERVP_ConfigureServer(KovServer* own, KovServer* link, const char* instance, int* kind,
                             int* thread_mode) {
    static const char* const kFn = "KovSERVP_ConfigureServer";
    std::memset(own, 0, sizeof *own);
    std::memset(link, 0, sizeof *link);

    // 1. The own record.
    const char* name = instance;
    if (!name || !*name || ZelOS_stricmp(name, "localhost") == 0) name = "ARCHIVE";
    CopyText(own->instance, sizeof own->instance, name);
    own->conn.kind = kKovConnLocal;
    ZelVT_GetExitDir(own->conn.exit_dir, sizeof own->conn.exit_dir);
    own->conn.owner_uid = geteuid();
    own->conn.owner_gid = getegid();
    own->client_flags = 1;
    const char* user = *kind == kKovProgObjectServer    ? "ZELOBJD"
                       : *kind == kKovProgLibraryServer ? "ZELSOCKD"
                                                        : "UNKNOWN";
    CopyText(own->msg_info.user_id, sizeof own->msg_info.user_id, user);
    own->server_support = 552;

    // 2. The connection information; its failure is reported after the
    // trace has started.
    int info_rc = KovPRIV_GetServerConnectionInfo(name, 1, &own->conn);

    // 3. Thread mode.
    *thread_mode = static_cast<int>(CfgNumber(own, "ZEL_USE_THREADS_FOR_REQUEST", "1", 10));

    // 4. Trace.
    const char* trace_settings = std::getenv("ZEL_TRACE_SETTINGS");
    if (trace_settings && *trace_settings) {
        int lock = 0;
        if (*thread_mode == 0) {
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
    if (info_rc != 0) {
        KovSERVP_TraceInfo(kFn, "Unable to obtain server connection info");
        return info_rc;
    }

    // 5. An object server by setting.
    std::string local_srvr = Cfg(own, "ZEL_LOCAL_SRVR", "", 257);
    if (!local_srvr.empty()) {
        *kind = kKovProgObjectServer;
        user = "ZELOBJD";
        CopyText(own->msg_info.user_id, sizeof own->msg_info.user_id, user);
    }
    const bool library = *kind == kKovProgLibraryServer;

    // 6. The database engine's support bits.
    if (library) {
        std::string engine = Cfg(own, "ZEL_DB_ENGINE", "", 2049);
        if (engine.empty()) engine = Cfg(own, "DB_ENGINE", "ORVEX", 2049);
        if (engine == "Microsoft SQL Server") {
            own->server_support += 128;
        } else if (engine == "ORACLE") {
            own->server_support += 1280;
        } else {
            own->server_support += 64;
        }
        KovSERVP_TraceInfo(kFn, "DB Engine: %s", engine.c_str());
    }

    // 7. Support bits and capability words.
    own->server_support += static_cast<KovServerSupport>(
        std::strtoul(Cfg(own, "ZEL_SRVR_SUPPORT", "0", 64).c_str(), nullptr, 0));
    const bool keep_ids = CfgNumber(own, "ZEL_DO_NOT_CHANGE_USERID", "0", 10) != 0;
    own->conn.flags2 |= kKovCF2AllLevels | (keep_ids ? kKovCF2KeepUserIds : 0);
    own->conn.flags1 |= 0x50900000;

    // 8. The host's name and address.
    char address[kKovCOMHostTextSize + 1] = {};
    if (KovXPORT_HostInfo(&own->conn, own, address) != 0) {
        KovSERVP_TraceInfo(kFn, "KovXPORT_HostInfo return ignored");
        KovSERVP_TraceInfo(kFn, "Possible incorrect hosts file setup");
    }

    // 9. The server's identity.
    if (library) {
        char id[600];
        if (own->conn.kind == kKovConnLocal || own->conn.kind == kKovConnTcpIp) {
            KovSERVP_TraceInfo(kFn, "Server conn: %s", "TCPIP");
            std::snprintf(id, sizeof id, "%s%04X%d", own->instance, 2, EffectivePort(own));
        } else {
            std::snprintf(id, sizeof id, "%s%s%s", own->instance, address, own->server_name);
        }
        std::memset(ServerId, 0, sizeof ServerId);
        std::memcpy(ServerId, id, std::min(sizeof ServerId, std::strlen(id)));
        std::memcpy(own->server_id, ServerId, sizeof own->server_id);
        ServerIdInit = 1;
        KovSERVP_TraceInfo(kFn, "Server ID: %.64s", ServerId);
    } else {
        CopyText(own->server_name, sizeof own->server_name, local_srvr.c_str());
        std::memset(ServerId, 0, sizeof ServerId);
        ServerIdInit = 0;
    }

    // 10. Operating system and code page.
    own->os.os = kKovOSThisServer;
    long cp = CfgNumber(own, "ZEL_CODEPAGE", "0", 10);
    if (cp == 819) cp = 923;
    if (cp == 850) cp = 858;
    if (cp == 0) cp = ZelOS_GetCodePage();
    if (cp <= 0) {
        KovCS_Post(own, kMsgCodePage);
        return 6;
    }
    own->os.code_page = static_cast<std::uint32_t>(cp);
    own->peer_os = own->os;

    // 11. The library-server link.
    if (!library) {
        std::string srvr = Cfg(own, "ZEL_SRVR", "", 255);
        if (srvr.empty()) {
            KovCS_Post(own, kMsgInitEnv, 1);
            return 6;
        }
        CopyText(link->server_name, sizeof link->server_name, srvr.c_str());
        CopyText(link->instance, sizeof link->instance, own->instance);
        int rc = KovPRIV_GetServerConnectionInfo(own->instance, 0, &link->conn);
        if (rc != 0) return rc;
    } else {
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
            return 6;
        }
    }
    CopyText(link->conn.exit_dir, sizeof link->conn.exit_dir, own->conn.exit_dir);
    link->conn.flags2 |= kKovCF2AllLevels | (keep_ids ? kKovCF2KeepUserIds : 0);
    link->conn.flags1 |= 0x50900001;
    link->client_flags = 1;
    link->os = own->os;
    CopyText(link->msg_info.user_id, sizeof link->msg_info.user_id, user);
    link->server_support = own->server_support;
    std::memcpy(link->server_id, ServerId, sizeof link->server_id);
    own->library = link;

    // 12. What the server runs as.
    if (KovTRACE_On(kKovTraceCompServer, kKovTraceInfo)) {
        KovSERVP_TraceInfo(kFn, "Server user: %s", user);
        KovSERVP_TraceInfo(kFn, "Server name: %s", own->server_name);
        KovSERVP_TraceInfo(kFn, "Server connection: %d", own->conn.kind);
        KovSERVP_TraceInfo(kFn, "Server port: %d", EffectivePort(own));
        KovSERVP_TraceInfo(kFn, "Server support: 0x%X", own->server_support);
        KovSERVP_TraceInfo(kFn, "Flags: 0x%X 0x%X, link 0x%X 0x%X", own->conn.flags1,
                           own->conn.flags2, link->conn.flags1, link->conn.flags2);
        KovSERVP_TraceInfo(kFn, "Code page: %u", own->os.code_page);
        char cwd[ZELVT_PATH_SIZE] = {};
        if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
        KovSERVP_TraceInfo(kFn, "Current working directory: %s", cwd);
    }

    // 13. Semaphore sets of an earlier run (library server).
    if (!library) return 0;
    long use_sem = 1;
    const char* sem_setting = std::getenv("ZEL_USE_SEMAPHORES");
    if (sem_setting && *sem_setting) use_sem = std::strtol(sem_setting, nullptr, 10);
    ::use_sem = use_sem != 0 ? 1 : 0;
    if (use_sem == 0) return 0;
    KovSERVP_TraceInfo(kFn, "Cleaning up any old semaphores");
    return RemoveOldSemaphores(own);
}

// --- Start-up and shutdown ------------------------------------------------------

void KovSERVP_SignalFillSet(sigset_t* set) {
    sigfillset(set);
    sigdelset(set, SIGINT);
    sigdelset(set, SIGTERM);
    sigdelset(set, SIGBUS);
    sigdelset(set, SIGSEGV);
}

int KovSERVP_ArchiveServer(KovServerContext* context, const char* instance,
                           const char* /*converted_instance*/, int thread_mode) {
    static const char* const kFn = "KovSERVP_ArchiveServer";
    KovServer* own = &context->own;
    const bool object = (own->conn.flags1 & kKovCF1ObjectServer) != 0 ||
                        std::strcmp(own->msg_info.user_id, "ZELOBJD") == 0;
    const bool library = !object;

    // 1, 2. Temporary directories and the security layer.
    context->pcb.pid = getpid();
    context->pcb.tmp_owner_pid = getpid();
    context->pcb.tmp_owner_tid = static_cast<std::uint64_t>(ZelOS_GetThreadID());
    KovSERVP_CollectTmpDirs();
    KovSECURITY_Init(&g_security);

    // 3. Title.
    const char* program = object ? "zelobjd" : "zelsockd";
    if (instance && *instance && ZelOS_stricmp(instance, "ARCHIVE") != 0) {
        std::snprintf(VantrelTitleStr, sizeof VantrelTitleStr, "%s-%s", program, instance);
    } else {
        std::snprintf(VantrelTitleStr, sizeof VantrelTitleStr, "%s", program);
    }
    KovSERVP_TraceInfo(kFn, "Program title: %s", VantrelTitleStr);
    ZelOS_SetProcTitle("%s: initializing", VantrelTitleStr);

    // 4, 5. Pid file; children are not waited for.
    KovSERVP_PidFileWrite();
    signal(SIGCHLD, SIG_IGN);

    // 6.
    own->conn.flags1 |= kKovCF1EndAfterExchange | kKovCF1OwnRecord;
    KovServer* saved_link = own->library;
    own->library = nullptr;

    int rc = 0;
    bool msg_held = false, sm_held = false, stale_made = false, exits_loaded = false,
         pool_started = false;
    KovSystem* system = nullptr;

    // 7. Database and message log; the server code page and the system
    // parameters.
    if (object) {
        own->conn.flags1 |= kKovCF1ObjectServer | kKovCF1DbHeld | kKovCF1MsgHeld;
    } else {
        KovSERVP_TraceInfo(kFn, "Initializing database subsystem");
        rc = KovCS_InitSubSystem(own, kKovCSSubDatabase);
        if (rc == 0) {
            KovSERVP_TraceInfo(kFn, "Initializing messages subsystem");
            rc = KovCS_InitSubSystem(own, kKovCSSubMessages);
            msg_held = rc == 0;
        }
        if (rc == 0) {
            own->conn.flags1 |= kKovCF1SmHeld;
            std::int32_t db_cp = 0;
            if (KovCS_ServerCodePage(own, &db_cp) == 0 && db_cp != 0) {
                own->os.code_page = static_cast<std::uint32_t>(db_cp);
                own->peer_os.code_page = own->os.code_page;
            }
            // Without them the server runs on the defaults; each request
            // reads them again when it needs them.
            if (g_hooks->system_get) {
                int sys_rc = g_hooks->system_get(own, &system);
                if (sys_rc == 0 && system) {
                    context->system = *system;
                    own->system = system;
                } else {
                    KovSERVP_TraceInfo(kFn, "Unable to read the system parameters: %d", sys_rc);
                }
            }
            own->conn.flags1 &= ~kKovCF1SmHeld;
        }
        if (own->conn.flags1 & kKovCF1DbHeld) {
            KovSERVP_TraceInfo(kFn, "Terminating database subsystem");
            KovCS_TermSubSystem(own, kKovCSSubDatabase);
        }
    }

    // 8 to 11. Database-server settings and the connection mode.
    if (rc == 0) {
        long dbsrvr = library ? CfgNumber(own, "ZEL_NUM_DBSRVR", "0", 10) : 0;
        if (dbsrvr < 0) dbsrvr = 0;
        if (dbsrvr == 1) dbsrvr = 2;
        KovSERVP_TraceInfo(kFn, "Number of db servers to use: %ld", dbsrvr);
        context->pcb.num_db_servers = static_cast<std::int32_t>(dbsrvr);
        context->pcb.is_object_server = object ? 1 : 0;
        context->pcb.thread_mode = thread_mode ? 1 : 0;
        if (thread_mode) own->conn.flags1 |= kKovCF1EndAfterRequest;
        context->pcb.no_worker =
            static_cast<std::int32_t>(CfgNumber(own, "ZEL_NO_MULTI_PROC_FOR_REQUEST", "0", 10));
        if (thread_mode) {
            context->pcb.channel_kind = kKovChannelPipes;
        } else {
            std::string comm = Cfg(own, "ZEL_DBSRVR_COMM", "", 16);
            CopyText(context->pcb.channel_setting, sizeof context->pcb.channel_setting,
                     comm.c_str());
            if (comm == "SOCKET") {
                context->pcb.channel_kind = kKovChannelSocketPair;
                KovSERVP_TraceInfo(kFn, "Using sockets for communication");
            } else if (comm == "STREAM") {
                context->pcb.channel_kind = kKovChannelStreams;
                KovSERVP_TraceInfo(kFn, "Using streams for communication");
            } else {
                context->pcb.channel_kind = kKovChannelSocketPair;
                KovSERVP_TraceInfo(kFn, "Using default communication method %d",
                                   kKovChannelSocketPair);
            }
        }
    }

    // 12. Converters between the server code page and UCS-2.
    if (rc == 0) {
        auto* icu = static_cast<KovIcuStartup*>(own->cvt_cache);
        const std::int32_t cp = static_cast<std::int32_t>(own->os.code_page);
        int icu_rc = KovICU_InitCpAndUnicode(icu, cp, &g_from_ucs2, &g_to_ucs2);
        if (icu_rc != 0) {
            char from_set[128] = {}, to_set[128] = {};
            KovICU_CodePageToCodeSet(icu, cp, from_set);
            KovICU_CodePageToCodeSet(icu, kUcs2, to_set);
            KovCS_Post(own, kMsgConverter, cp, from_set, kUcs2, to_set, icu_rc);
            g_from_ucs2 = g_to_ucs2 = nullptr;
            rc = 6;
        }
    }

    // 13. Storage, with the database open around it on a library server.
    if (rc == 0) {
        if (library) {
            KovSERVP_TraceInfo(kFn, "Initializing database subsystem");
            rc = KovCS_InitSubSystem(own, kKovCSSubDatabase);
        }
        if (rc == 0) {
            KovSERVP_TraceInfo(kFn, "Initializing storage subsystem");
            rc = KovCS_InitSubSystem(own, kKovCSSubStorage);
            sm_held = rc == 0;
        }
        if (library && (own->conn.flags1 & kKovCF1DbHeld)) {
            KovSERVP_TraceInfo(kFn, "Terminating database subsystem");
            int term_rc = KovCS_TermSubSystem(own, kKovCSSubDatabase);
            if (rc == 0) rc = term_rc;
        }
    }

    // 14. Stale flags of the cached system parameters.
    if (rc == 0) {
        int count = thread_mode ? context->pcb.num_db_servers + 1 : 1;
        UpdateableSystemInfo =
            static_cast<std::uint32_t*>(std::calloc(static_cast<std::size_t>(count), 4));
        if (!UpdateableSystemInfo) {
            KovCS_Post(own, kMsgNoMemory, kSourceName, __LINE__);
            rc = 9;
        } else {
            UpdateableSystemCount = count;
            context->pcb.stale_index = 0;
            stale_made = true;
        }
    }

    // 15. User exits.
    if (rc == 0) {
        rc = KovCSX_Startup(own);
        exits_loaded = rc == 0;
    }

    // 16 to 20. Signals, the identity secret of this run, the accept loop.
    if (rc == 0) {
        signal(SIGPIPE, SIG_IGN);
        if (!thread_mode) SetSignal(SIGINT, KovSERVP_SystemHandler);
        SetSignal(SIGTERM, KovSERVP_TermHandler);
        if (context->pcb.num_db_servers > 0 || object) own->library = saved_link;
        if (!std::getenv("ZEL_SRVR_UPDATE_TRACE") && own->system) {
            KovSERVP_TraceInfo(kFn, "Initializing accepting process");
            KovTRACE_Update(own->system->buf_resv);
        }
        // The identity secret exists before the database servers do.
        rc = KovSERVP_TokenInit(0);
        if (rc == 0) {
            KovSERVP_TraceInfo(kFn, "Initializing database servers");
            rc = KovSERVP_SubSrvrInit(context);
            pool_started = true;
        }
        if (rc == 0 && !ZelSVCTerminate) rc = KovSERVP_Srvr(context);
        // The loop has ended: stop whatever of the process group is left.
        KovSERVP_TermHandler(0);
    }
    KovSERVP_PidFileRemove();

    // Shutdown in reverse.
    KovSERVP_TraceInfo(kFn, "Terminating database servers");
    if (pool_started) KovSERVP_SubSrvrTerm(context);
    KovICU_TermCpAndUnicode(g_from_ucs2, g_to_ucs2);
    g_from_ucs2 = g_to_ucs2 = nullptr;
    if (stale_made) {
        std::free(UpdateableSystemInfo);
        UpdateableSystemInfo = nullptr;
        UpdateableSystemCount = 0;
    }
    if (sm_held) {
        int term_rc = KovCS_TermSubSystem(own, kKovCSSubStorage);
        if (rc == 0) rc = term_rc;
    }
    if (msg_held) {
        int term_rc = KovCS_TermSubSystem(own, kKovCSSubMessages);
        if (rc == 0) rc = term_rc;
    }
    if (exits_loaded) KovCSX_Shutdown();
    KovSERVP_TokenTerm();
    KovSECURITY_Term(g_security);
    g_security = nullptr;
    own->library = saved_link;
    return rc;
}

// --- Private files and the clean exit --------------------------------------------

void KovSERVP_CleanUpDir(const KovServerContext* context, const char* directory) {
    if (!directory || !*directory) return;
    std::string dir = directory;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "ZEL.%d.%016llX.",
                  static_cast<int>(context->pcb.tmp_owner_pid),
                  static_cast<unsigned long long>(context->pcb.tmp_owner_tid));
    const std::size_t prefix_len = std::strlen(prefix);
    ZelOSDirHandle* handle = ZelOS_DirOpen(dir.c_str(), nullptr);
    if (!handle) return;
    char name[kZelOSNameMax];
    int r;
    while ((r = ZelOS_DirReadN(handle, name, sizeof name)) != -1) {
        if (r != 0 || std::strncmp(name, prefix, prefix_len) != 0) continue;
        std::string path = (dir == "/" ? "" : dir) + "/" + name;
        unlink(path.c_str());
    }
    ZelOS_DirClose(handle);
}

void KovSERVP_CleanExit(KovServerContext* context, int exit_wanted, int status) {
    if (context) {
        if (context->pcb.clean_exit_nesting++ > 0) return;
        const pid_t owner = context->pcb.tmp_owner_pid;
        if (owner != 0 && owner != -1) {
            if (context->pcb.is_thread) return;
            for (int i = 0; i < KovTmpNumDirs; ++i) KovSERVP_CleanUpDir(context, KovTmpDir[i]);
        }
    }
    if (exit_wanted) _exit(status);
}
