// The operating-system layer: every other module reaches the system through
// these ZelOS_ functions, so that no caller depends on one platform's form of a
// call, its argument widths or its error habits.
//
// Most functions hand their arguments to the POSIX call of the same name and
// return its result unchanged (0, a descriptor, count or pointer on success;
// -1 or null with errno set on failure). Some take arguments that only other
// platforms use; they are accepted and ignored here so that callers are written
// once. The functions with more behaviour (threads, mutexes, spawning,
// libraries, directories, user lookups, file-system sizes, the process title,
// code page and language, case-insensitive search, option parsing) say so
// below. Password hashing itself lives in platform/zelcrypt.h; ZelOS_crypt is
// its entry here.
//
// The layer writes no messages and keeps no error state besides errno.

#ifndef ZEL_PLATFORM_ZELOS_H_
#define ZEL_PLATFORM_ZELOS_H_

#include <dirent.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/timeb.h>
#include <sys/types.h>

// ---------------------------------------------------------------------------
// Types

// One open directory stream (ZelOS_DirOpen .. ZelOS_DirClose).
struct ZelOSDirHandle {
    DIR* dir;
};

// One loaded shared library, or none when "loaded" from an empty path: the
// caller then uses its built-in functions (see ZelOS_GetProcAddress).
struct ZelOSLibHandle {
    void* library;
};

// The sizes of one file system.
struct ZelOSStatvfs {
    uint32_t fsid;          // file-system id
    uint32_t reserved;      // always 0
    uint32_t block_size;    // preferred block size in bytes
    uint64_t free_blocks;   // blocks free for unprivileged users
    uint64_t total_blocks;  // blocks in the file system
    uint64_t free_files;    // free file nodes
    uint64_t total_files;   // file nodes in the file system
};

// The caller-held state of ZelOS_getopt. Zero it before the first call.
struct ZelOSGetoptState {
    char option;     // the option character just found
    char* argument;  // the option's argument, null when none
    char* position;  // inside the current argument, null between arguments
    int32_t index;   // the next argument to look at (0 is taken as 1)
};

// A mutex is a heap-allocated default POSIX mutex, handled by pointer.
typedef pthread_mutex_t ZelOSMutex;
typedef pthread_t ZelOSThreadId;
typedef void* (*ZelOSThreadStart)(void*);

// Largest directory entry name ZelOS_DirRead copies, terminator included.
constexpr uint32_t kZelOSNameMax = 256;
// Size of the process title buffer.
constexpr uint32_t kZelOSTitleMax = 1024;
// The operating-system type this platform reports.
constexpr int kZelOSTypeUnix = 10;

// ---------------------------------------------------------------------------
// Plain wrappers. The argument named "unused" is ignored on this platform.
// Optional result words (int* rc) are set to 0 when given.

int ZelOS_access(const char* path, const char* unused, int mode);
int ZelOS_chdir(const char* path);
int ZelOS_chmod(const char* path, const char* unused, mode_t mode);
int ZelOS_chown(const char* path, const char* unused, uid_t uid, gid_t gid);
pid_t ZelOS_Fork();
int ZelOS_fprintf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int ZelOS_vfprintf(FILE* file, const char* format, va_list args);
// Unbounded forms kept for callers that size their buffers by the format;
// new code uses ZelOS_snprintf / ZelOS_vsnprintf. Result: the length written.
int ZelOS_sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int ZelOS_vsprintf(char* buffer, const char* format, va_list args);
// Bounded forms: never write more than size bytes, always terminate (size >
// 0). Result: the length written, or -1 when the text was cut or the format
// failed.
int ZelOS_snprintf(char* buffer, uint32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int ZelOS_vsnprintf(char* buffer, uint32_t size, const char* format, va_list args);
struct timeb* ZelOS_ftime(struct timeb* time);
char* ZelOS_getcwd(char* buffer, const char* unused, uint32_t size);
gid_t ZelOS_GetEffectiveGroupID();
uid_t ZelOS_GetEffectiveUserID();
gid_t ZelOS_GetGroupID();
uid_t ZelOS_GetUserID();
pid_t ZelOS_GetProcessID();
ZelOSThreadId ZelOS_GetThreadID();
char* ZelOS_GetPasswd(const char* prompt, const char* unused, int* rc);
int64_t ZelOS_lseek(int fd, int64_t offset, int whence);
int ZelOS_lstat(const char* path, const char* unused, struct stat* status);
int ZelOS_stat(const char* path, const char* unused, struct stat* status);
int ZelOS_memcmp(const void* a, const void* b, uint32_t length);
void* ZelOS_memcpy(void* to, const void* from, uint32_t length);
void* ZelOS_memset(void* to, int value, uint32_t length);
int ZelOS_mkdir(const char* path, const char* unused, mode_t mode);
int ZelOS_mkfifo(const char* path, const char* unused, mode_t mode);
int ZelOS_open(const char* path, const char* unused, int flags, mode_t mode);
// Files and directories with exact modes. The process's file-creation mask
// belongs to the whole process, and a request on another thread may change
// it at any moment; so a file or directory that these calls create gets
// `mode` itself (fchmod or chmod after the creation), never the mode less
// whatever mask is in force. ZelOS_CreateFile opens `path` with `flags`
// (O_CREAT implied; with O_EXCL only a new file is taken), creating it when
// it is missing; an existing file keeps its mode. ZelOS_MakeDir is mkdir
// (an existing directory fails with EEXIST, untouched). Both: -1 with errno
// on failure, and nothing left behind by a creation that failed half-way.
int ZelOS_CreateFile(const char* path, int flags, mode_t mode);
int ZelOS_MakeDir(const char* path, mode_t mode);
int ZelOS_pclose(FILE* stream);
FILE* ZelOS_popen(const char* command, const char* mode);
int ZelOS_putenv(char* setting);
ssize_t ZelOS_readlink(const char* path, const char* unused, char* buffer, uint32_t size);
int ZelOS_remove(const char* path);
int ZelOS_rmdir(const char* path);
int ZelOS_rename(const char* old_path, const char* unused, const char* new_path);
int ZelOS_SetEffectiveGroupID(gid_t gid);
int ZelOS_SetEffectiveUserID(uid_t uid);
int ZelOS_SetGroupID(gid_t gid);
int ZelOS_SetUserID(uid_t uid);
// Sleeps and returns the number of seconds asked for.
unsigned ZelOS_Sleep(unsigned seconds);
char* ZelOS_strcat(char* to, const char* from);
char* ZelOS_strchr(const char* text, int c);
int ZelOS_strcmp(const char* a, const char* b);
char* ZelOS_strcpy(char* to, const char* from);
char* ZelOS_strdup(const char* text);
int ZelOS_strncmp(const char* a, const char* b, uint32_t length);
char* ZelOS_strncpy(char* to, const char* from, uint32_t length);
char* ZelOS_strrchr(const char* text, int c);
char* ZelOS_strstr(const char* text, const char* pattern);
int ZelOS_stricmp(const char* a, const char* b);
int ZelOS_strnicmp(const char* a, const char* b, uint32_t length);
uint32_t ZelOS_strlen(const char* text);
uint32_t ZelOS_strlen_bytes(const char* text);
double ZelOS_strtod(const char* text, const char* unused, char** end, int* rc);
int32_t ZelOS_strtol(const char* text, const char* unused, char** end, int* rc, int base);
uint32_t ZelOS_strtoul(const char* text, const char* unused, char** end, int* rc, int base);
int64_t ZelOS_strtol64(const char* text, const char* unused, char** end, int* rc, int base);
uint64_t ZelOS_strtoul64(const char* text, const char* unused, char** end, int* rc, int base);
char* ZelOS_strtok(char* text, const char* delimiters, char** position);
int ZelOS_symlink(const char* target, const char* unused, const char* link_path);
// Runs the command line through the shell; returns the command's status.
int ZelOS_system(const char* command);
// A fresh temporary file name in dir (else $TMPDIR, else "/tmp") starting
// with up to five characters of prefix. The file is created empty with mode
// 0600 (mkstemp, then set exactly whatever the process's mask) so that no
// one else can take the name between this call and the caller's open.
// Result: a malloc'ed name the caller frees, or null.
char* ZelOS_tempnam(const char* dir, const char* unused, const char* prefix, const char* unused2,
                    int* rc);
int ZelOS_tolower(int c);
int ZelOS_toupper(int c);
mode_t ZelOS_UMask(mode_t mask);
int ZelOS_isalpha(int c);
int ZelOS_isdigit(int c);
int ZelOS_islower(int c);
int ZelOS_isspace(int c);
int ZelOS_isupper(int c);
ZelOSMutex* ZelOS_WaitForMutex(ZelOSMutex* mutex);
ZelOSMutex* ZelOS_ReleaseMutex(ZelOSMutex* mutex);
// Ends the calling thread with a null result.
[[noreturn]] void ZelOS_ThreadDestroy();
int ZelOS_ThreadDetach(ZelOSThreadId* thread);
// Waits for the thread to end; its result is not collected.
int ZelOS_ThreadJoin(ZelOSThreadId thread);

// ---------------------------------------------------------------------------
// Fixed answers on this platform.

int ZelOS_CheckLocale();                                        // 0
int ZelOS_IsDBCSLeadByte(int c);                                // 0: single-byte
char* ZelOS_NextChar(const char* position);                     // one byte on
char* ZelOS_PrevChar(const char* start, const char* position);  // one back, not before start
int ZelOS_OperatingSystemType();                                // kZelOSTypeUnix
// Both outputs set empty; 0. The running program's path is found elsewhere.
int ZelOS_GetPathName(char* path, char* name);
int ZelOS_SetThreadTitle(const char* title);                  // -1: threads have no title
int ZelOS_sscanf(const char* text, const char* format, ...);  // 0, nothing read
void* ZelOS_VariantInit(void* argument);                      // its argument

// ---------------------------------------------------------------------------
// Mutexes and threads.

// A zeroed, default-initialised mutex on the heap; null when out of memory.
ZelOSMutex* ZelOS_CreateMutex();
// Destroys and frees the mutex; returns the pointer it was given.
ZelOSMutex* ZelOS_DestroyMutex(ZelOSMutex* mutex);
// Starts a detached (ThreadCreate) or joinable thread. A stack size of 0 keeps
// the system default. Result: 0, or the error number of the step that failed.
int ZelOS_ThreadCreate(ZelOSThreadStart start, size_t stack_size, void* argument,
                       ZelOSThreadId* thread);
int ZelOS_ThreadCreateJoinable(ZelOSThreadStart start, size_t stack_size, void* argument,
                               ZelOSThreadId* thread);

// ---------------------------------------------------------------------------
// Programs.

// Starts path with argv (no shell) and envp (null: this process's
// environment) under a child that only its starter collects: *pid is an
// intermediary that ends without sending SIGCHLD and ends as the program
// ended, so that neither an ignored SIGCHLD (under which the system reaps
// ordinary children at once, status and all, as in the server) nor another
// thread's waitpid(-1) can take the program's status. `stdout_fd` >= 0
// becomes the program's standard output; it inherits no other descriptor
// beyond the standard three. 0 with *pid, or the error number of a start
// that failed (a program that cannot be executed included). Collect it
// with ZelOS_WaitOwnedChild.
int ZelOS_SpawnOwnedChild(pid_t* pid, const char* path, char* const argv[], char* const envp[],
                          int stdout_fd);
// The same, with `output_fd` as both standard output and standard error.
int ZelOS_SpawnOwnedChildOutput(pid_t* pid, const char* path, char* const argv[],
                                char* const envp[], int output_fd);
// Starts path with argv (no shell, this process's environment, no
// descriptor of ours beyond the standard three) and does not wait: a
// program that cannot be executed is reported here (its error number), and
// the ended program is collected by a thread that waits for its pid alone,
// unless the system reaps it (SIGCHLD ignored). 0 with *pid.
int ZelOS_SpawnDetached(pid_t* pid, const char* path, char* const argv[]);
// Waits for an owned child to end: 0 with its wait status (as waitpid gives
// it) in *status, or the wait's error number.
int ZelOS_WaitOwnedChild(pid_t pid, int* status);

// Starts path with argv (no shell) and envp (null: this process's
// environment). With wait set, waits for the child to end (an owned child,
// as above, with no descriptor of ours beyond the standard three); without,
// reaps it only if it has already ended. Result: 0, or the error number of
// the start.
int ZelOS_spawn(pid_t* pid, int wait, const char* path, const char* unused1, const char* unused2,
                const char* unused3, char* const argv[], char* const envp[]);
// The same, reporting the child's wait status (as waitpid gives it) in
// *status, or -1 when it is not known (not waited for). With wait set, a
// failed wait returns its error number.
int ZelOS_spawnStatus(pid_t* pid, int wait, const char* path, char* const argv[],
                      char* const envp[], int* status);
// execv of path with the arguments up to a null pointer (at most 127).
// Returns only when execv fails, with its result.
int ZelOS_execl(const char* path, const char* first, ...);

// ---------------------------------------------------------------------------
// Shared libraries.

// Opens path with dlopen, mode from ZEL_DLL_LOAD_FLAGS (decimal) or 1. An
// empty or null path gives a handle without a library. Null on failure.
ZelOSLibHandle* ZelOS_LoadLibrary(const char* path, const char* unused);
// The address of name in the library, or builtin for a handle without one.
void* ZelOS_GetProcAddress(ZelOSLibHandle* handle, const char* name, const char* unused,
                           void* builtin);
int ZelOS_FreeLibrary(ZelOSLibHandle* handle);

// ---------------------------------------------------------------------------
// Directories.

ZelOSDirHandle* ZelOS_DirOpen(const char* path, const char* unused);
// Copies the next entry's name into name (kZelOSNameMax bytes), skipping "."
// and ".."; -1 when no entry is left, else 0.
int ZelOS_DirRead(ZelOSDirHandle* handle, char* name);
// Bounded form: as ZelOS_DirRead into name of size bytes. An entry whose name
// does not fit is skipped over and reported as 1 (name holds as much of it as
// fits), so the caller can go on reading.
int ZelOS_DirReadN(ZelOSDirHandle* handle, char* name, uint32_t size);
// Closes and frees; a stale-handle error counts as success.
int ZelOS_DirClose(ZelOSDirHandle* handle);

// ---------------------------------------------------------------------------
// Users, system and file systems.

// Fills both ids of user_name. 0; the lookup's error number; or ENOENT when
// there is no such user (the ids are then untouched).
int ZelOS_GetUserIDFromUserName(const char* user_name, const char* unused, uid_t* uid, gid_t* gid);
// The login name of the real user, cut to length - 1 characters; second is
// set empty. A length of 0 returns 1 at once.
int ZelOS_GetUserName(char* name, char* second, uint32_t length);
// "version.release" of uname, cut to length - 1; 1 when uname fails.
int ZelOS_GetOSLevel(char* text, const char* unused, uint32_t length);
// statvfs, looking again through "path/." when all block counts are 0 (an
// automounted file system not yet mounted).
int ZelOS_statvfs(const char* path, const char* unused, ZelOSStatvfs* out);
// Removes the file; on EACCES sets its mode to 0600 and tries once more.
int ZelOS_unlink(const char* path, const char* unused);
// A pseudo-random number from a generator seeded with the time in seconds:
// equal within one second. Never use it for salts, tokens or keys.
int ZelOS_RandomNumber();
// Fills buffer with length bytes from the kernel's random source. 0, or the
// error number.
int ZelOS_RandomBytes(void* buffer, uint32_t length);

// ---------------------------------------------------------------------------
// Process title.

// Remembers main's argument vector; the argument area (and the environment
// strings that follow it, which are moved to the heap) is what a title can
// overwrite. Call from main before any thread starts. Returns 0.
int ZelOS_SetProcTitleInit(int argc, char** argv);
// Formats the title (cut to 1,023 characters) and writes it over the
// argument area so that process listings show it. -1 when no vector was
// remembered, else 0.
int ZelOS_SetProcTitle(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Option parsing: the POSIX rules with the caller's state instead of globals.
// Returns the option character, '?' for an unknown option, ':' for a missing
// argument, -1 at the end of the options.
int ZelOS_getopt(int argc, char* const argv[], const char* options, ZelOSGetoptState* state);

// ---------------------------------------------------------------------------
// Password hashing (see platform/zelcrypt.h): hashes key with the first two
// characters of salt into result (16 bytes) and returns result.
char* ZelOS_crypt(const char* key, const char* salt, char* result);

// ---------------------------------------------------------------------------
// Case and search helpers.

// Change the case of a NUL-terminated text in place through the locale's wide
// characters; the text never grows. Return the text.
char* ZelOS_strupr(char* text);
char* ZelOS_strlwr(char* text);
// Case-insensitive strstr; the result points into text. Null when absent or
// when memory is short.
char* ZelOS_stristr(const char* text, const char* pattern);
// The same within the first n bytes of text (0: the whole text), with and
// without case folding.
char* ZelOS_strnistr(const char* text, const char* pattern, uint32_t n);
char* ZelOS_strnstr(const char* text, const char* pattern, uint32_t n);
// Compares n bytes without regard to case; a zero byte in both ends the
// comparison early. Never allocates.
int ZelOS_memicmp(const void* a, const void* b, uint32_t n);

// ---------------------------------------------------------------------------
// Variant characters: 0 backslash, 1 ']', 2 '[', 3 '}', 4 '{', 5 '^', 6 '~',
// 7 '!', 8 '#', 9 '|', 10 '$', 11 '@', 12 grave accent, 13 '>', 14 '<'.
// An index outside 0..14 gives 0 and the empty string.
char ZelOS_VariantGetChar(int index);
const char* ZelOS_VariantGetStr(int index);

// ---------------------------------------------------------------------------
// Locale.

// The numeric code page of the locale's code set; 923 when it is unknown.
int ZelOS_GetCodePage();
// The code page of one code-set name, or 0 when the name is not known.
int ZelOS_CodePageOfCodeSet(const char* codeset);
// The three-letter message language: "ENU" unless ZEL_USE_MSG_CATALOG is a
// non-zero number; then ZEL_MSGS_LANGUAGE, else the LC_MESSAGES locale's.
const char* ZelOS_GetLanguage();
// The message language of one locale name ("ENU" when it is not known).
const char* ZelOS_LanguageOfLocale(const char* locale);

#endif  // ZEL_PLATFORM_ZELOS_H_
