// The operating-system layer, system side: the plain wrappers, mutexes and
// threads, spawning programs, shared libraries, directories, user lookups,
// file-system sizes, random numbers and the process title. The text helpers
// (case folding, searches, option parsing, variant characters, code page and
// language of the locale) are in platform/zelos_text.cpp.

#include "platform/zelos.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "platform/zelcrypt.h"
#include "platform/zelsettings.h"

extern char** environ;

namespace {

void ClearResult(int* rc) {
    if (rc != nullptr) *rc = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Plain wrappers

int ZelOS_access(const char* path, const char*, int mode) {
    return access(path, mode);
}
int ZelOS_chdir(const char* path) {
    return chdir(path);
}
int ZelOS_chmod(const char* path, const char*, mode_t mode) {
    return chmod(path, mode);
}
int ZelOS_chown(const char* path, const char*, uid_t uid, gid_t gid) {
    return chown(path, uid, gid);
}
pid_t ZelOS_Fork() {
    return fork();
}

int ZelOS_fprintf(FILE* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vfprintf(file, format, args);
    va_end(args);
    return n;
}

int ZelOS_vfprintf(FILE* file, const char* format, va_list args) {
    return vfprintf(file, format, args);
}

int ZelOS_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

int ZelOS_vsprintf(char* buffer, const char* format, va_list args) {
    return vsprintf(buffer, format, args);
}

int ZelOS_snprintf(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = ZelOS_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int ZelOS_vsnprintf(char* buffer, uint32_t size, const char* format, va_list args) {
    if (size == 0) return -1;
    int n = vsnprintf(buffer, size, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // A cut text is terminated but reported, so that a caller never takes a
    // partial path or key for a whole one.
    return static_cast<uint32_t>(n) >= size ? -1 : n;
}

struct timeb* ZelOS_ftime(struct timeb* tb) {
    // ftime itself is obsolete; the same fields from the real-time clock.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tb->time = now.tv_sec;
    tb->millitm = static_cast<unsigned short>(now.tv_nsec / 1000000);
    tb->timezone = 0;
    tb->dstflag = 0;
    return tb;
}

char* ZelOS_getcwd(char* buffer, const char*, uint32_t size) {
    return getcwd(buffer, size);
}

gid_t ZelOS_GetEffectiveGroupID() {
    return getegid();
}
uid_t ZelOS_GetEffectiveUserID() {
    return geteuid();
}
gid_t ZelOS_GetGroupID() {
    return getgid();
}
uid_t ZelOS_GetUserID() {
    return getuid();
}
namespace {

// The process id, asked of the kernel once per process: the request path
// asks for it at every connection and every unit of work. A child made by
// fork asks afresh.
std::atomic<pid_t> g_process_id{0};

__attribute__((constructor)) void ForgetProcessIdInChildren() {
    pthread_atfork(nullptr, nullptr, [] { g_process_id.store(0, std::memory_order_relaxed); });
}

}  // namespace

pid_t ZelOS_GetProcessID() {
    pid_t pid = g_process_id.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        g_process_id.store(pid, std::memory_order_relaxed);
    }
    return pid;
}
ZelOSThreadId ZelOS_GetThreadID() {
    return pthread_self();
}

char* ZelOS_GetPasswd(const char* prompt, const char*, int* rc) {
    ClearResult(rc);
    return getpass(prompt);
}

int64_t ZelOS_lseek(int fd, int64_t offset, int whence) {
    return lseek(fd, offset, whence);
}
int ZelOS_lstat(const char* path, const char*, struct stat* status) {
    return lstat(path, status);
}
int ZelOS_stat(const char* path, const char*, struct stat* status) {
    return stat(path, status);
}
int ZelOS_memcmp(const void* a, const void* b, uint32_t length) {
    return memcmp(a, b, length);
}
void* ZelOS_memcpy(void* to, const void* from, uint32_t length) {
    return memcpy(to, from, length);
}
void* ZelOS_memset(void* to, int value, uint32_t length) {
    return memset(to, value, length);
}
int ZelOS_mkdir(const char* path, const char*, mode_t mode) {
    return mkdir(path, mode);
}
int ZelOS_mkfifo(const char* path, const char*, mode_t mode) {
    return mkfifo(path, mode);
}
int ZelOS_open(const char* path, const char*, int flags, mode_t mode) {
    return open(path, flags, mode);
}

namespace {

// Gives the file this call just created on `fd` exactly `mode`; on failure
// the file goes again. `fd`, or -1 with errno.
int SetCreatedMode(int fd, const char* path, mode_t mode) {
    if (fchmod(fd, mode) == 0) return fd;
    const int saved = errno;
    close(fd);
    unlink(path);
    errno = saved;
    return -1;
}

}  // namespace

int ZelOS_CreateFile(const char* path, int flags, mode_t mode) {
    if (flags & O_EXCL) {
        const int fd = open(path, flags | O_CREAT, mode);
        return fd < 0 ? -1 : SetCreatedMode(fd, path, mode);
    }
    // Opened as it is when it exists; otherwise made here (exclusively, so
    // that the mode is set only on a file of this call's own). A file that
    // comes or goes between the two opens is tried again.
    const int open_flags = flags & ~O_CREAT;
    for (int tries = 0; tries < 8; ++tries) {
        int fd = open(path, open_flags);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = open(path, open_flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) return SetCreatedMode(fd, path, mode);
        if (errno != EEXIST) return -1;
    }
    return -1;
}

int ZelOS_MakeDir(const char* path, mode_t mode) {
    if (mkdir(path, mode) != 0) return -1;
    if (chmod(path, mode) == 0) return 0;
    const int saved = errno;
    rmdir(path);
    errno = saved;
    return -1;
}
int ZelOS_pclose(FILE* stream) {
    return pclose(stream);
}
FILE* ZelOS_popen(const char* command, const char* mode) {
    return popen(command, mode);
}
int ZelOS_putenv(char* setting) {
    return putenv(setting);
}
ssize_t ZelOS_readlink(const char* path, const char*, char* buffer, uint32_t size) {
    return readlink(path, buffer, size);
}
int ZelOS_remove(const char* path) {
    return remove(path);
}
int ZelOS_rmdir(const char* path) {
    return rmdir(path);
}
int ZelOS_rename(const char* old_path, const char*, const char* new_path) {
    return rename(old_path, new_path);
}
int ZelOS_SetEffectiveGroupID(gid_t gid) {
    return setegid(gid);
}
int ZelOS_SetEffectiveUserID(uid_t uid) {
    return seteuid(uid);
}
int ZelOS_SetGroupID(gid_t gid) {
    return setgid(gid);
}
int ZelOS_SetUserID(uid_t uid) {
    return setuid(uid);
}

unsigned ZelOS_Sleep(unsigned seconds) {
    sleep(seconds);
    return seconds;
}

char* ZelOS_strcat(char* to, const char* from) {
    return strcat(to, from);
}
char* ZelOS_strchr(const char* text, int c) {
    return const_cast<char*>(strchr(text, c));
}
int ZelOS_strcmp(const char* a, const char* b) {
    return strcmp(a, b);
}
char* ZelOS_strcpy(char* to, const char* from) {
    return strcpy(to, from);
}
char* ZelOS_strdup(const char* text) {
    return strdup(text);
}
int ZelOS_strncmp(const char* a, const char* b, uint32_t length) {
    return strncmp(a, b, length);
}
char* ZelOS_strncpy(char* to, const char* from, uint32_t length) {
    return strncpy(to, from, length);
}
char* ZelOS_strrchr(const char* text, int c) {
    return const_cast<char*>(strrchr(text, c));
}
char* ZelOS_strstr(const char* text, const char* pattern) {
    return const_cast<char*>(strstr(text, pattern));
}
int ZelOS_stricmp(const char* a, const char* b) {
    return strcasecmp(a, b);
}
int ZelOS_strnicmp(const char* a, const char* b, uint32_t length) {
    return strncasecmp(a, b, length);
}
uint32_t ZelOS_strlen(const char* text) {
    return static_cast<uint32_t>(strlen(text));
}
uint32_t ZelOS_strlen_bytes(const char* text) {
    return static_cast<uint32_t>(strlen(text));
}

double ZelOS_strtod(const char* text, const char*, char** end, int* rc) {
    ClearResult(rc);
    return strtod(text, end);
}

// The 32-bit conversions behave as the C conversions do where long has 32
// bits: a value out of range gives the nearest limit and ERANGE.
int32_t ZelOS_strtol(const char* text, const char*, char** end, int* rc, int base) {
    ClearResult(rc);
    long v = strtol(text, end, base);
    if (v > INT32_MAX) {
        errno = ERANGE;
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        errno = ERANGE;
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

uint32_t ZelOS_strtoul(const char* text, const char*, char** end, int* rc, int base) {
    ClearResult(rc);
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negative = *p == '-';
    unsigned long v = strtoul(text, end, base);
    if (negative) {
        // "-n" is the negation of n in 32 bits, as long as n itself fits.
        unsigned long magnitude = -v;
        if (magnitude <= UINT32_MAX)
            return static_cast<uint32_t>(-static_cast<uint32_t>(magnitude));
    } else if (v <= UINT32_MAX) {
        return static_cast<uint32_t>(v);
    }
    errno = ERANGE;
    return UINT32_MAX;
}

int64_t ZelOS_strtol64(const char* text, const char*, char** end, int* rc, int base) {
    ClearResult(rc);
    return strtoll(text, end, base);
}

uint64_t ZelOS_strtoul64(const char* text, const char*, char** end, int* rc, int base) {
    ClearResult(rc);
    return strtoull(text, end, base);
}

char* ZelOS_strtok(char* text, const char* delimiters, char** position) {
    return strtok_r(text, delimiters, position);
}

int ZelOS_symlink(const char* target, const char*, const char* link_path) {
    return symlink(target, link_path);
}

int ZelOS_system(const char* command) {
    return system(command);
}

char* ZelOS_tempnam(const char* dir, const char*, const char* prefix, const char*, int* rc) {
    ClearResult(rc);
    // The directory as tempnam chooses it: the one given when it is a
    // directory, else $TMPDIR, else /tmp.
    struct stat st;
    std::string base;
    if (dir != nullptr && *dir != '\0' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
        base = dir;
    } else if (const char* t = KovSET_Env(kKovSetTmpDir); t != nullptr && *t != '\0') {
        base = t;
    } else {
        base = "/tmp";
    }
    if (base.back() != '/') base += '/';
    if (prefix != nullptr) base.append(prefix, strnlen(prefix, 5));
    base += "XXXXXX";

    char* name = strdup(base.c_str());
    if (name == nullptr) return nullptr;
    // mkstemp creates the file exclusively with mode 0600, so the name cannot
    // be taken over (for instance by a symbolic link) before the caller opens
    // it.
    int fd = mkstemp(name);
    if (fd >= 0) fd = SetCreatedMode(fd, name, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        int saved = errno;
        free(name);
        errno = saved;
        return nullptr;
    }
    close(fd);
    return name;
}

int ZelOS_tolower(int c) {
    return tolower(c);
}
int ZelOS_toupper(int c) {
    return toupper(c);
}
mode_t ZelOS_UMask(mode_t mask) {
    return umask(mask);
}
int ZelOS_isalpha(int c) {
    return isalpha(c & 0xFF);
}
int ZelOS_isdigit(int c) {
    return isdigit(c & 0xFF);
}
int ZelOS_islower(int c) {
    return islower(c & 0xFF);
}
int ZelOS_isspace(int c) {
    return isspace(c & 0xFF);
}
int ZelOS_isupper(int c) {
    return isupper(c & 0xFF);
}

ZelOSMutex* ZelOS_WaitForMutex(ZelOSMutex* mutex) {
    pthread_mutex_lock(mutex);
    return mutex;
}

ZelOSMutex* ZelOS_ReleaseMutex(ZelOSMutex* mutex) {
    pthread_mutex_unlock(mutex);
    return mutex;
}

void ZelOS_ThreadDestroy() {
    pthread_exit(nullptr);
}
int ZelOS_ThreadDetach(ZelOSThreadId* thread) {
    return pthread_detach(*thread);
}
int ZelOS_ThreadJoin(ZelOSThreadId thread) {
    return pthread_join(thread, nullptr);
}

// ---------------------------------------------------------------------------
// Fixed answers

int ZelOS_CheckLocale() {
    return 0;
}
int ZelOS_IsDBCSLeadByte(int) {
    return 0;
}
char* ZelOS_NextChar(const char* position) {
    return const_cast<char*>(position + 1);
}
char* ZelOS_PrevChar(const char* start, const char* position) {
    return const_cast<char*>(position > start ? position - 1 : start);
}
int ZelOS_OperatingSystemType() {
    return kZelOSTypeUnix;
}

int ZelOS_GetPathName(char* path, char* name) {
    if (path != nullptr) path[0] = '\0';
    if (name != nullptr) name[0] = '\0';
    return 0;
}

int ZelOS_SetThreadTitle(const char*) {
    return -1;
}
int ZelOS_sscanf(const char*, const char*, ...) {
    return 0;
}
void* ZelOS_VariantInit(void* argument) {
    return argument;
}

// ---------------------------------------------------------------------------
// Mutexes and threads

ZelOSMutex* ZelOS_CreateMutex() {
    auto* mutex = static_cast<ZelOSMutex*>(calloc(1, sizeof(ZelOSMutex)));
    if (mutex == nullptr) return nullptr;
    if (pthread_mutex_init(mutex, nullptr) != 0) {
        free(mutex);
        return nullptr;
    }
    return mutex;
}

ZelOSMutex* ZelOS_DestroyMutex(ZelOSMutex* mutex) {
    if (mutex != nullptr) {
        pthread_mutex_destroy(mutex);
        free(mutex);
    }
    return mutex;
}

namespace {

int StartThread(ZelOSThreadStart start, size_t stack_size, void* argument, ZelOSThreadId* thread,
                int detach_state) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_attr_setdetachstate(&attr, detach_state);
    if (rc == 0 && stack_size != 0) rc = pthread_attr_setstacksize(&attr, stack_size);
    ZelOSThreadId unused;
    if (rc == 0) rc = pthread_create(thread != nullptr ? thread : &unused, &attr, start, argument);
    pthread_attr_destroy(&attr);
    return rc;
}

}  // namespace

int ZelOS_ThreadCreate(ZelOSThreadStart start, size_t stack_size, void* argument,
                       ZelOSThreadId* thread) {
    return StartThread(start, stack_size, argument, thread, PTHREAD_CREATE_DETACHED);
}

int ZelOS_ThreadCreateJoinable(ZelOSThreadStart start, size_t stack_size, void* argument,
                               ZelOSThreadId* thread) {
    return StartThread(start, stack_size, argument, thread, PTHREAD_CREATE_JOINABLE);
}

// ---------------------------------------------------------------------------
// Programs

namespace {

// Starts the program; with `wait` set it is an owned child that this call
// collects, so its status is known whatever the process does with SIGCHLD.
// On success *wait_rc holds the wait's error number (0 when it collected
// the child).
int Spawn(pid_t* pid_out, int wait, const char* path, char* const argv[], char* const envp[],
          int* status, int* wait_rc) {
    if (status != nullptr) *status = -1;
    *wait_rc = 0;
    pid_t pid = 0;
    if (wait) {
        const int rc = ZelOS_SpawnOwnedChild(&pid, path, argv, envp, -1);
        if (rc != 0) return rc;
        if (pid_out != nullptr) *pid_out = pid;
        int st = 0;
        *wait_rc = ZelOS_WaitOwnedChild(pid, &st);
        if (*wait_rc == 0 && status != nullptr) *status = st;
        return 0;
    }
    int rc = posix_spawn(&pid, path, nullptr, nullptr, argv, envp != nullptr ? envp : environ);
    if (rc != 0) return rc;
    if (pid_out != nullptr) *pid_out = pid;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid && status != nullptr) *status = st;
    return 0;
}

// --- Owned children ------------------------------------------------------------
//
// An owned child is an intermediary process: a copy of this one made with no
// end signal, which the system therefore neither reaps on its own under an
// ignored SIGCHLD nor hands to a waitpid without __WALL. (The program itself
// cannot be that child: an exec gives every process the end signal SIGCHLD
// back.) The intermediary starts the program, waits for it and ends as it
// ended. Being a copy of a process with other threads, it makes system calls
// only, until it and the program are done.

// The kernel's form of a signal action (only SIG_DFL is set here).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};
constexpr unsigned long kAllSignals = ~0UL;

[[noreturn]] void Quit(int code) {
    syscall(SYS_exit_group, code);
    __builtin_unreachable();
}

void DefaultAction(int signal) {
    const KernelSigaction action{SIG_DFL, 0, nullptr, 0};
    syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof action.mask);
}

// Closes every descriptor from 3 on but `a` and `b` (-1: none).
void CloseAllBut(int a, int b) {
    const int keep[2] = {std::min(a, b), std::max(a, b)};
    unsigned from = 3;
    for (int k : keep) {
        if (k < static_cast<int>(from)) continue;
        if (k > static_cast<int>(from)) syscall(SYS_close_range, from, k - 1U, 0U);
        from = k + 1U;
    }
    syscall(SYS_close_range, from, ~0U, 0U);
}

// Reports a start that failed through `report`, and ends.
[[noreturn]] void StartFailed(int report) {
    const int err = errno;
    syscall(SYS_write, report, &err, sizeof err);
    Quit(127);
}

[[noreturn]] void RunIntermediary(const char* path, char* const argv[], char* const env[],
                                  int stdout_fd, int report, bool stderr_too) {
    // Signals wait until the program has ended (the server's handlers have
    // no business in this copy); the program gets the caller's mask back.
    unsigned long caller_mask = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kAllSignals, &caller_mask, sizeof caller_mask);
    DefaultAction(SIGCHLD);  // so that the program's status is kept for us
    CloseAllBut(stdout_fd, report);
    const long program =
        syscall(SYS_clone, static_cast<long>(SIGCHLD), nullptr, nullptr, nullptr, nullptr);
    if (program < 0) StartFailed(report);
    if (program == 0) {
        if (stdout_fd == STDOUT_FILENO) {
            syscall(SYS_fcntl, stdout_fd, F_SETFD, 0);
        } else if (stdout_fd >= 0) {
            syscall(SYS_dup3, stdout_fd, STDOUT_FILENO, 0);
            if (!stderr_too) syscall(SYS_close, stdout_fd);
        }
        if (stderr_too && stdout_fd >= 0) {
            syscall(SYS_dup3, stdout_fd, STDERR_FILENO, 0);
            if (stdout_fd > STDERR_FILENO) syscall(SYS_close, stdout_fd);
        }
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &caller_mask, nullptr, sizeof caller_mask);
        syscall(SYS_execve, path, argv, env);  // the report pipe closes with it
        StartFailed(report);
    }
    if (stdout_fd > STDERR_FILENO) syscall(SYS_close, stdout_fd);
    syscall(SYS_close, report);
    int status = 0;
    while (syscall(SYS_wait4, program, &status, 0, nullptr) < 0) {
        if (errno != EINTR) Quit(127);
    }
    if (WIFEXITED(status)) Quit(WEXITSTATUS(status));
    // Ends by the program's signal, without a core file of this copy.
    const int signal = WTERMSIG(status);
    const struct rlimit no_core = {0, 0};
    syscall(SYS_setrlimit, RLIMIT_CORE, &no_core);
    DefaultAction(signal);
    const unsigned long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    syscall(SYS_kill, syscall(SYS_getpid), signal);
    Quit(128 + signal);
}

}  // namespace

namespace {

int SpawnOwned(pid_t* pid, const char* path, char* const argv[], char* const envp[], int stdout_fd,
               bool stderr_too) {
    *pid = 0;
    char* const* env = envp != nullptr ? envp : environ;
    // The program's start is told through this pipe: nothing when its exec
    // succeeds (which closes it), else the error number.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    // A copy of this process whose end signal is none (the flags' low byte).
    const long child = syscall(SYS_clone, 0L, nullptr, nullptr, nullptr, nullptr);
    if (child < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return err;
    }
    if (child == 0) RunIntermediary(path, argv, env, stdout_fd, report[1], stderr_too);
    close(report[1]);
    int err = 0;
    ssize_t got;
    while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        int status;
        ZelOS_WaitOwnedChild(static_cast<pid_t>(child), &status);
        return err != 0 ? err : ENOEXEC;
    }
    *pid = static_cast<pid_t>(child);
    return 0;
}

}  // namespace

int ZelOS_SpawnOwnedChild(pid_t* pid, const char* path, char* const argv[], char* const envp[],
                          int stdout_fd) {
    return SpawnOwned(pid, path, argv, envp, stdout_fd, false);
}

int ZelOS_SpawnOwnedChildOutput(pid_t* pid, const char* path, char* const argv[],
                                char* const envp[], int output_fd) {
    return SpawnOwned(pid, path, argv, envp, output_fd, true);
}

int ZelOS_SpawnDetached(pid_t* pid, const char* path, char* const argv[]) {
    *pid = 0;
    // The command gets no descriptor of ours beyond the standard three:
    // client sockets and database files are not its business.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    const int err = posix_spawn(&child, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return err;
    *pid = child;
    // A server ignores SIGCHLD, so the system reaps the command. Any other
    // process would keep it as a zombie until it exits: a small thread
    // waits for this one child (never for any child, which would take
    // another caller's status).
    struct sigaction current = {};
    sigaction(SIGCHLD, nullptr, &current);
    if (current.sa_handler != SIG_IGN && !(current.sa_flags & SA_NOCLDWAIT)) {
        std::thread([child] {
            int status;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return 0;
}

int ZelOS_WaitOwnedChild(pid_t pid, int* status) {
    for (;;) {
        if (waitpid(pid, status, __WALL) == pid) return 0;
        if (errno != EINTR) return errno;
    }
}

int ZelOS_spawn(pid_t* pid, int wait, const char* path, const char*, const char*, const char*,
                char* const argv[], char* const envp[]) {
    int wait_rc;
    return Spawn(pid, wait, path, argv, envp, nullptr, &wait_rc);
}

int ZelOS_spawnStatus(pid_t* pid, int wait, const char* path, char* const argv[],
                      char* const envp[], int* status) {
    int wait_rc;
    int rc = Spawn(pid, wait, path, argv, envp, status, &wait_rc);
    return rc != 0 ? rc : wait_rc;
}

int ZelOS_execl(const char* path, const char* first, ...) {
    constexpr int kMaxArgs = 128;
    char* argv[kMaxArgs];
    argv[0] = const_cast<char*>(first);
    int n = 1;
    va_list args;
    va_start(args, first);
    while (n < kMaxArgs - 1) {
        char* a = va_arg(args, char*);
        if (a == nullptr) break;
        argv[n++] = a;
    }
    va_end(args);
    argv[n] = nullptr;
    return execv(path, argv);
}

// ---------------------------------------------------------------------------
// Shared libraries

ZelOSLibHandle* ZelOS_LoadLibrary(const char* path, const char*) {
    auto* handle = static_cast<ZelOSLibHandle*>(calloc(1, sizeof(ZelOSLibHandle)));
    if (handle == nullptr) return nullptr;
    if (path == nullptr || *path == '\0') return handle;

    int mode = RTLD_LAZY;
    if (const char* flags = KovSET_Env(kKovSetDllLoadFlags); flags != nullptr) {
        mode = static_cast<int>(strtol(flags, nullptr, 10));
    }
    handle->library = dlopen(path, mode);
    if (handle->library == nullptr) {
        free(handle);
        return nullptr;
    }
    return handle;
}

void* ZelOS_GetProcAddress(ZelOSLibHandle* handle, const char* name, const char*, void* builtin) {
    if (handle == nullptr) return nullptr;
    if (handle->library == nullptr) return builtin;
    return dlsym(handle->library, name);
}

int ZelOS_FreeLibrary(ZelOSLibHandle* handle) {
    if (handle == nullptr) return 0;
    int rc = handle->library != nullptr ? dlclose(handle->library) : 0;
    free(handle);
    return rc;
}

// ---------------------------------------------------------------------------
// Directories

ZelOSDirHandle* ZelOS_DirOpen(const char* path, const char*) {
    auto* handle = static_cast<ZelOSDirHandle*>(calloc(1, sizeof(ZelOSDirHandle)));
    if (handle == nullptr) return nullptr;
    handle->dir = opendir(path);
    if (handle->dir == nullptr) {
        int saved = errno;
        free(handle);
        errno = saved;
        return nullptr;
    }
    return handle;
}

int ZelOS_DirRead(ZelOSDirHandle* handle, char* name) {
    return ZelOS_DirReadN(handle, name, kZelOSNameMax);
}

int ZelOS_DirReadN(ZelOSDirHandle* handle, char* name, uint32_t size) {
    if (handle == nullptr || handle->dir == nullptr) return -1;
    for (;;) {
        struct dirent* entry = readdir(handle->dir);
        if (entry == nullptr) return -1;
        const char* n = entry->d_name;
        if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) continue;
        size_t length = strlen(n);
        if (size == 0) return 1;
        if (length >= size) {
            memcpy(name, n, size - 1);
            name[size - 1] = '\0';
            return 1;
        }
        memcpy(name, n, length + 1);
        return 0;
    }
}

int ZelOS_DirClose(ZelOSDirHandle* handle) {
    if (handle == nullptr) {
        errno = EBADF;
        return -1;
    }
    int rc = closedir(handle->dir);
    if (rc != 0 && errno == ESTALE) rc = 0;
    free(handle);
    return rc;
}

// ---------------------------------------------------------------------------
// Users, system and file systems

int ZelOS_GetUserIDFromUserName(const char* user_name, const char*, uid_t* uid, gid_t* gid) {
    char work[4096];
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = getpwnam_r(user_name, &entry, work, sizeof work, &found);
    if (rc != 0) return rc;
    if (found == nullptr) return ENOENT;
    *uid = found->pw_uid;
    *gid = found->pw_gid;
    return 0;
}

int ZelOS_GetUserName(char* name, char* second, uint32_t length) {
    if (length == 0) return 1;
    if (second != nullptr) second[0] = '\0';
    name[0] = '\0';
    char work[4096];
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, work, sizeof work, &found);
    if (rc != 0) return rc;
    if (found != nullptr && found->pw_name != nullptr) {
        size_t n = strnlen(found->pw_name, length - 1);
        memcpy(name, found->pw_name, n);
        name[n] = '\0';
    }
    return 0;
}

namespace {

// "<version>.<release>" of the running kernel, or empty when it cannot be
// asked.
std::string KernelLevel() {
    struct utsname u;
    if (uname(&u) != 0) return std::string();
    return std::string(u.version) + "." + u.release;
}

}  // namespace

int ZelOS_GetOSLevel(char* text, const char*, uint32_t length) {
    if (length == 0) return 1;
    text[0] = '\0';
    // The running kernel's version and release do not change while the
    // process lives, and every server-version request reports them: they
    // are asked for once. A failed look is not kept, so it is tried again.
    static const std::string kept = KernelLevel();
    std::string again;
    const std::string& level = kept.empty() ? (again = KernelLevel()) : kept;
    if (level.empty()) return 1;
    snprintf(text, length, "%s", level.c_str());
    return 0;
}

int ZelOS_statvfs(const char* path, const char*, ZelOSStatvfs* out) {
    struct statvfs sv;
    int rc = statvfs(path, &sv);
    if (rc != 0) return rc;
    if (sv.f_bavail == 0 && sv.f_bfree == 0 && sv.f_blocks == 0) {
        // An automounted file system that is not mounted yet reports nothing;
        // a look inside it mounts it.
        std::string inside = std::string(path) + "/.";
        struct stat st;
        stat(inside.c_str(), &st);
        rc = statvfs(inside.c_str(), &sv);
        if (rc != 0) return rc;
    }
    out->fsid = static_cast<uint32_t>(sv.f_fsid);
    out->reserved = 0;
    // The block counts are in fragment units; this is the size that makes
    // counts times size a number of bytes.
    out->block_size = static_cast<uint32_t>(sv.f_frsize != 0 ? sv.f_frsize : sv.f_bsize);
    // What a non-privileged owner may still write.
    out->free_blocks = sv.f_bavail;
    out->total_blocks = sv.f_blocks;
    out->free_files = sv.f_favail;
    out->total_files = sv.f_files;
    return 0;
}

int ZelOS_unlink(const char* path, const char*) {
    int rc = unlink(path);
    if (rc != 0 && errno == EACCES) {
        chmod(path, 0600);
        rc = unlink(path);
    }
    return rc;
}

int ZelOS_RandomNumber() {
    unsigned seed = static_cast<unsigned>(time(nullptr));
    srand(seed);
    return rand_r(&seed);
}

int ZelOS_RandomBytes(void* buffer, uint32_t length) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        length -= static_cast<uint32_t>(n);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Process title
//
// Process listings read the process's argument area, not the argv pointers,
// so the title is written over that area: the argument strings and the
// environment strings that follow them (the environment is first copied to
// the heap so that the environment stays readable).

namespace {

struct ProcTitle {
    int argc = 0;
    char** argv = nullptr;
    char* area = nullptr;          // start of the writable argument area
    size_t area_size = 0;          // its length in bytes
    size_t area_used = 0;          // bytes of it a title may have left non-zero
    char** environment = nullptr;  // our heap copy of the environment
    char buffer[kZelOSTitleMax] = {};
};

ProcTitle g_title;

// Copies the environment to the heap; false (and nothing changed) when
// memory is short.
bool MoveEnvironment() {
    size_t count = 0;
    while (environ[count] != nullptr) count++;
    auto** copy = static_cast<char**>(calloc(count + 1, sizeof(char*)));
    if (copy == nullptr) return false;
    for (size_t i = 0; i < count; i++) {
        copy[i] = strdup(environ[i]);
        if (copy[i] == nullptr) {
            for (size_t j = 0; j < i; j++) free(copy[j]);
            free(copy);
            return false;
        }
    }
    // Kept here as well: setenv may later replace environ with its own array.
    g_title.environment = copy;
    environ = copy;
    return true;
}

}  // namespace

int ZelOS_SetProcTitleInit(int argc, char** argv) {
    g_title.argc = argc;
    g_title.argv = argv;
    g_title.area = nullptr;
    g_title.area_size = 0;
    if (argc <= 0 || argv == nullptr || argv[0] == nullptr) return 0;

    // The argument strings lie one after another; take as many as do.
    char* start = argv[0];
    char* end = start + strlen(start) + 1;
    for (int i = 1; i < argc && argv[i] == end; i++) end += strlen(argv[i]) + 1;
    // The environment strings usually follow the last argument.
    char* args_end = end;
    if (environ != nullptr) {
        for (int i = 0; environ[i] != nullptr && environ[i] == end; i++) {
            end += strlen(environ[i]) + 1;
        }
    }
    if (end != args_end && !MoveEnvironment()) end = args_end;
    g_title.area = start;
    g_title.area_size = static_cast<size_t>(end - start);
    g_title.area_used = g_title.area_size;  // still the arguments and environment
    return 0;
}

int ZelOS_SetProcTitle(const char* format, ...) {
    if (g_title.argv == nullptr) return -1;
    va_list args;
    va_start(args, format);
    vsnprintf(g_title.buffer, sizeof g_title.buffer, format, args);
    va_end(args);

    if (g_title.area != nullptr && g_title.area_size > 0) {
        size_t n = strnlen(g_title.buffer, g_title.area_size - 1);
        memcpy(g_title.area, g_title.buffer, n);
        // The rest of the area is zero already behind what the last title
        // used; a server sets its title twice a request.
        if (g_title.area_used > n) memset(g_title.area + n, 0, g_title.area_used - n);
        g_title.area[n] = '\0';
        g_title.area_used = n;
        g_title.argv[0] = g_title.area;
    } else {
        g_title.argv[0] = g_title.buffer;
    }
    if (g_title.argc > 1) g_title.argv[1] = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Password hashing

char* ZelOS_crypt(const char* key, const char* salt, char* result) {
    ZelCryptState state;
    memset(&state, 0, sizeof state);
    zel_crypt(key, salt, &state);
    memcpy(result, state.output, sizeof state.output);
    // The key schedule is derived from the password.
    explicit_bzero(&state, sizeof state);
    return result;
}
