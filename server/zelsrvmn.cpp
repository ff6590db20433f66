// The server programs' entry (see zelsrvmn.h): command line, program kind,
// instance owner, daemonising and the stop command.
//
// Safety of the process set-up:
//   - the server always leads its own process group, in the foreground
//     too, so that the SIGTERM it sends its group at shutdown reaches only
//     its own workers, never the shell or the program that started it;
//   - privileges drop as initgroups, setgid, setuid, each result checked,
//     and the file-creation mask is 077 afterwards;
//   - the pid file is locked before the instance's configuration touches
//     anything (zelsrvr_start.cpp), so a second start of a running instance
//     stops before the running one's semaphores or pid file;
//   - STOP signals only a process id above 1 whose program is this one.

#include "server/zelsrvmn.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelcfg.h"
#include "platform/zelicu.h"
#include "platform/zelicuos.h"
#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelprof.h"
#include "platform/zelsettings.h"
#include "platform/zeltrace.h"
#include "server/zelcs_core.h"
#include "server/zelcsl.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_proc.h"
#include "server/zelsrvr_start.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kSourceName = "zelsrvmn.cpp";
constexpr int kMsgFork = KovMSGS_IndexOf(140);       // "Unable to fork..."
constexpr int kMsgInitEnv = KovMSGS_IndexOf(147);    // "Unable to initialize server environment..."
constexpr int kMsgNotOwner = KovMSGS_IndexOf(152);   // "The command >%1$s< can only be run by..."
constexpr int kMsgChdir = KovMSGS_IndexOf(153);      // "Unable to change directory to >%1$s<..."
constexpr int kMsgConverter = KovMSGS_IndexOf(163);  // "Unable to initialize converter..."

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Whether `word` begins with `keyword`, compared without regard to case
// over the keyword's length.
bool HasPrefix(const char* word, const char* keyword) {
    return ZelOS_strnicmp(word, keyword, ZelOS_strlen(keyword)) == 0;
}

// The account the server runs as.
struct Owner {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Finds the instance owner and checks that this process may run as it:
// the owner must be set, and either be a user this process can become
// (the superuser can become any) or carry the current user's name. 0, or
// 13 after message 152.
int CheckOwner(KovServer* own, const char* program, Owner* owner) {
    char section[300];
    KovCFG_GetSectionName(own->instance, section, sizeof section);
    char name[2049] = {};
    KovPROF_BufferGetPrivateProfileString(section, "SRVR_INSTANCE_OWNER", "", name, sizeof name,
                                          own->conn.cfg);
    if (*name) {
        if (const passwd* pw = getpwnam(name);
            pw && (geteuid() == 0 || (getuid() == pw->pw_uid && geteuid() == pw->pw_uid))) {
            *owner = {pw->pw_name, pw->pw_uid, pw->pw_gid};
            return 0;
        }
        // An owner named in another case than the account (the default
        // owner is written "ROOT"): the current user when the names agree.
        char current[257] = {};
        ZelOS_GetUserName(current, nullptr, sizeof current);
        const passwd* me = getpwuid(getuid());
        if (*current && me && ZelOS_stricmp(current, name) == 0) {
            *owner = {me->pw_name, me->pw_uid, me->pw_gid};
            return 0;
        }
    }
    KovCS_Post(own, kMsgNotOwner, program);
    KovSERVP_TraceInfo("KovSERVP_Main", "Current user does not match instance owner");
    return kKovCSNotAuthorised;
}

// Becomes the owner: supplementary groups, group, then user, each checked;
// nothing to do when the process already runs as the owner. 0 or 13.
int BecomeOwner(const Owner& owner) {
    if (getuid() != owner.uid || geteuid() != owner.uid || getgid() != owner.gid ||
        getegid() != owner.gid) {
        if (geteuid() == 0 && initgroups(owner.name.c_str(), owner.gid) != 0) {
            KovSERVP_TraceInfo("KovSERVP_Main", "initgroups failed: %d", errno);
            return kKovCSNotAuthorised;
        }
        if (setgid(owner.gid) != 0 || setuid(owner.uid) != 0) {
            KovSERVP_TraceInfo("KovSERVP_Main", "Unable to switch to the instance owner: %d",
                               errno);
            return kKovCSNotAuthorised;
        }
        // A superuser that dropped must not be able to come back.
        if (owner.uid != 0 && (setuid(0) == 0 || geteuid() == 0)) return kKovCSNotAuthorised;
    }
    if (getuid() != owner.uid || geteuid() != owner.uid || getgid() != owner.gid)
        return kKovCSNotAuthorised;
    ZelOS_UMask(077);
    // With every id the owner's, nothing of the server changes them or the
    // mask again: its request operations need not ask for them each time.
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (getresuid(&ruid, &euid, &suid) == 0 && getresgid(&rgid, &egid, &sgid) == 0 &&
        ruid == owner.uid && euid == owner.uid && suid == owner.uid && rgid == owner.gid &&
        egid == owner.gid && sgid == owner.gid) {
        KovCS_SettleProcess(owner.uid, owner.gid);
    }
    return 0;
}

// Leads a process group of its own.
void LeadOwnGroup() {
    if (getpgrp() != getpid()) setpgid(0, 0);
}

// Forks twice into the background unless ZEL_RUN_AS_DAEMON says "0" or the
// parent is process 1; the parents end with 0. 0, or 6 for a failed fork.
int Daemonise(KovServer* own) {
    const char* setting = KovSET_Env(kKovSetRunAsDaemon);
    bool foreground = setting && *setting && std::strtol(setting, nullptr, 10) == 0;
    if (foreground || getppid() == 1) {
        LeadOwnGroup();
        return 0;
    }
    KovSERVP_TraceInfo("KovSERVP_Main", "Running as a daemon");
    for (int round = 0; round < 2; ++round) {
        pid_t pid = ZelOS_Fork();
        if (pid < 0) {
            KovCS_Post(own, kMsgFork, errno, kSourceName, __LINE__);
            return kKovCSFailed;
        }
        if (pid > 0) _exit(0);
        if (round == 0) {
            setsid();
            signal(SIGHUP, SIG_IGN);
        }
    }
    LeadOwnGroup();
    KovSERVP_TraceInfo("KovSERVP_Main", "Closing open file descriptors");
    close(0);
    close(1);
    close(2);
    open("/dev/null", O_RDONLY);
    open("/dev/null", O_WRONLY);
    open("/dev/null", O_WRONLY);
    return 0;
}

}  // namespace

void KovSERVP_ReleaseRecords(KovServerContext* context) {
    const KovSERVHooks* hooks = KovSERV_GetHooks();
    // The parameters the record points at are the context's shared ones
    // once they have been read (at start-up, and again after an update),
    // let go of here; only a record of the system's own making is freed.
    KovSERVP_DropSystem(context);
    KovSystem* system = context->own.system;
    if (system && hooks->system_free) hooks->system_free(system);
    context->own.system = nullptr;
    KovPRIV_FreeServerConnectionInfo(&context->link.conn);
    KovPRIV_FreeServerConnectionInfo(&context->own.conn);
}

int KovSERVP_DetermineFunc(const char* name) {
    if (!name) return kKovProgUnknown;
    if (HasPrefix(name, "ZELOBJD")) return kKovProgObjectServer;
    if (HasPrefix(name, "ZELSOCKD")) return kKovProgLibraryServer;
    return kKovProgUnknown;
}

void* KovSERVP_WaitInit(void* context, void*, int) {
    return context;
}

void* KovSERVP_WaitTerm(void* handle) {
    return handle;
}

int KovSERVP_ChangeDir(const char* program) {
    if (!program) return 0;
    const char* slash = std::strrchr(program, '/');
    if (!slash) return 0;
    std::string dir(program, static_cast<std::size_t>(slash - program));
    if (dir.empty()) dir = "/";
    if (chdir(dir.c_str()) != 0) {
        int err = errno;
        KovServerContext* handle = KovSERVP_GetHandle();
        KovCS_Post(handle ? &handle->own : nullptr, kMsgChdir, dir.c_str(), err);
        return kKovCSFailed;
    }
    return 0;
}

int KovSERVP_StopServer(const char* instance) {
    char path[300];
    if (!KovSERVP_GetPidFilename(instance, path, sizeof path)) return kKovCSFailed;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return kKovCSFailed;
    struct stat st {};
    char text[128] = {};
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return kKovCSFailed;
    text[n] = '\0';

    // A decimal process id and nothing else.
    char* end = nullptr;
    errno = 0;
    long pid = std::strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\n')) ++end;
    if (errno != 0 || end == text || !end || *end != '\0' || pid <= 1 || pid > INT_MAX)
        return kKovCSFailed;

    // Only a server of this program: the process's program file must be
    // the one running here.
    struct stat theirs {
    }, ours{};
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (stat(exe.c_str(), &theirs) != 0 || stat("/proc/self/exe", &ours) != 0 ||
        theirs.st_dev != ours.st_dev || theirs.st_ino != ours.st_ino) {
        return kKovCSFailed;
    }
    return kill(static_cast<pid_t>(pid), SIGTERM) == 0 ? 0 : kKovCSFailed;
}

int KovSERVP_Main(const char* program, int count, char** /*args*/, const char* instance,
                  const char* converted_instance, int kind) {
    static const char* const kFn = "KovSERVP_Main";
    KovSERVP_KeepFreedHeap();
    // Locale, English message texts until the instance names a language,
    // and the process's context.
    std::setlocale(LC_ALL, "");
    KovMSGS_Init(nullptr, nullptr);
    KovServerContext* context = KovSERVP_NewContext();
    if (!context) {
        KovMSGS_Term();
        return kKovCSNoMemory;
    }
    KovSERVP_SetHandle(context);
    KovServer* own = &context->own;
    KovCFG_SetMsgPoster(KovSERVP_CfgMsgPoster);

    int rc = 0;
    KovIcuStartup* icu = nullptr;
    bool locks = false;

    // The program kind.
    if (kind == kKovProgUnknown) {
        KovCS_Post(own, kMsgInitEnv, 1);
        rc = 6;
    }

    // Before anything of the instance is touched: a running server of the
    // instance keeps it.
    if (rc == 0 && KovSERVP_PidFileLock(instance) == 1) {
        std::fprintf(stderr, "%s: the server of instance %s is already running\n",
                     BaseName(program), instance && *instance ? instance : "ARCHIVE");
        rc = 6;
    }

    // Configuration.
    int thread_mode = 1;
    if (rc == 0) rc = KovSERVP_ConfigureServer(own, &context->link, instance, &kind, &thread_mode);

    // The message language of the instance.
    if (rc == 0) {
        // English unless the instance's settings name another language.
        std::string language;
        if (!KovSET_CfgText(kKovSetMsgsLanguage, own->conn.cfg, &language)) language = "ENU";
        if (language.size() > 32) language.resize(32);
        KovMSGS_Term();
        KovMSGS_Init(nullptr, language.c_str());
    }

    // The code-page layer and the parameter buffer.
    if (rc == 0) {
        int icu_rc = KovICU_Startup(&icu, nullptr);
        if (icu_rc != 0) {
            KovCS_Post(own, kMsgConverter, static_cast<int>(own->os.code_page), "", 13488, "",
                       icu_rc);
            icu = nullptr;
            rc = 6;
        } else {
            own->cvt_cache = icu;
            if (KovSERV_GetHooks()->parms_init) KovSERV_GetHooks()->parms_init(icu, 0);
        }
    }

    // The instance owner, the left-over words, the switch to the owner.
    Owner owner;
    if (rc == 0) rc = CheckOwner(own, program, &owner);
    if (rc == 0 && count > 1) {
        KovCS_Post(own, kMsgInitEnv, count);
        rc = 6;
    }
    if (rc == 0) {
        KovSERVP_PidFileChown(owner.uid, owner.gid);
        rc = BecomeOwner(owner);
        if (rc != 0) KovCS_Post(own, kMsgNotOwner, program);
        own->conn.owner_uid = getuid();
        own->conn.owner_gid = getgid();
    }

    // The program's directory; daemonising.
    if (rc == 0) rc = KovSERVP_ChangeDir(program);
    if (rc == 0) rc = Daemonise(own);

    // Load locks around the server run.
    if (rc == 0) {
        void* wait = KovSERVP_WaitInit(context, context, kind == kKovProgObjectServer);
        if (kind == kKovProgLibraryServer) {
            int port = own->conn.listener.port;
            rc = KovCSL_LockInit(port, thread_mode ? kKovCSLThreadMode : kKovCSLProcessMode);
            locks = rc == 0;
        }
        if (rc == 0) {
            if (kind == kKovProgObjectServer) own->conn.flags1 |= kKovCF1ObjectServer;
            rc = KovSERVP_ArchiveServer(context, instance, converted_instance, thread_mode);
        }
        if (locks) KovCSL_LockTerm();
        KovSERVP_WaitTerm(wait);
    }
    KovSERVP_TraceInfo(kFn, "Server ended: %d", rc);

    // Clean-up on every path.
    KovSERVP_PidFileRemove();
    if (icu) KovICU_Shutdown(icu);
    own->cvt_cache = nullptr;
    KovSERVP_ReleaseRecords(context);
    KovTRACE_Term();
    KovMSGS_Term();
    KovSERVP_SetHandle(nullptr);
    KovSERVP_FreeContext(context);
    return rc;
}

int KovSERV_Main(int argc, char** argv, char** converted, int, int) {
    // The arguments in the working code page; the title layer.
    char** args = converted;
    bool own_vector = false;
    if (!args) {
        ZelICU_ArgcArgvInit(argc, argv, &args);
        own_vector = true;
    }
    KovSERVP_SetTitle("");
    ZelOS_SetProcTitleInit(argc, argv);
    if (argc < 1 || !args || !args[0]) return kKovCSFailed;

    // The program kind from the program's name.
    const char* program = args[0];
    int kind = KovSERVP_DetermineFunc(BaseName(program));
    std::string instance;

    // A leading keyword.
    int first = 1;
    if (kind < kKovProgUnknown && argc > 1) {
        const char* word = args[1];
        if (HasPrefix(word, "NOSERVICE") || HasPrefix(word, "START")) {
            first = 2;
        } else if (HasPrefix(word, "STOP")) {
            int rc;
            if (argc > 3) {
                // More words than an instance name: stopping the default
                // instance instead would stop the wrong server.
                KovMSGS_Init(nullptr, nullptr);
                KovCS_Post(nullptr, kMsgInitEnv, argc - 2);
                KovMSGS_Term();
                rc = 6;
            } else {
                rc = KovSERVP_StopServer(argc == 3 ? args[2] : nullptr);
            }
            if (own_vector) ZelICU_ArgcArgvTerm(argc, args);
            return rc;
        }
    }

    // Instance name and program-kind word.
    int words = argc - first + 1;  // the program name counts as one
    int left = 1;
    if (words == 2) {
        instance = args[argc - 1];
    } else if (words > 2) {
        instance = args[argc - 2];
        kind = KovSERVP_DetermineFunc(args[argc - 1]);
        left = words - 2;
    }

    // The server.
    int rc = KovSERVP_Main(program, left, args + (argc - left), instance.c_str(), instance.c_str(),
                           kind);
    if (own_vector) ZelICU_ArgcArgvTerm(argc, args);
    return rc;
}
