// The operating-system layer's plain wrappers: each hands its arguments to
// the POSIX call of the same name and returns its result unchanged, taking
// and ignoring the arguments only other platforms use; and the fixed answers
// of calls that have nothing to do on this platform. The calls with more
// behaviour have units of their own: zelos_thread.cpp, zelos_spawn.cpp,
// zelos_lib.cpp, zelos_dir.cpp, zelos_system.cpp and zelos_title.cpp; the
// text helpers are in zelos_text.cpp.

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/zelos.h"
#include "platform/zelsettings.h"

namespace {

void ClearResult(int* rc) {
    if (rc != nullptr) *rc = 0;
}

}  // namespace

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
