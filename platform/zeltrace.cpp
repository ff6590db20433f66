// The trace: settings, the trace file and its rotation, line layouts, the
// process-mode level array and lock, password masking and XML escaping.
//
// Every line is formatted and written under one mutex (and, in process mode,
// an fcntl lock), with one write on a descriptor opened for appending and
// synchronised data writes, so a line is whole and on disk when the call
// returns. Whether a line is wanted at all is decided by the callers, which
// read the level array directly (zeltrace.h). Paths come from zelpriv,
// settings from zelprof; the names of request codes are the dispatcher's.

#include "platform/zeltrace.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/zelos.h"
#include "platform/zelpriv.h"
#include "platform/zelprof.h"
#include "platform/zelsettings.h"

unsigned char* KovTRACE_TraceArray = nullptr;
thread_local constinit const char* KovTRACE_Function = nullptr;

namespace {

constexpr std::string_view kTextHeader =
    "PID      PPID     TID      DATE     "
    "TIME            LEVEL  OUTPUT\n"
    "-------- -------- -------- -------- "
    "--------------- ------ "
    "----------------------------------------\n";
constexpr std::string_view kCsvHeader = "PID,PPID,TID,DATE,TIME,LEVEL,FUNCTION,OUTPUT\n";
static_assert(kTextHeader.size() == 166 && kCsvHeader.size() == 45);

// Longest message text of one line; longer texts are cut there.
constexpr std::size_t kMessageMax = 64 * 1024;

// Words after these keywords never reach a line.
constexpr std::string_view kSecretKeywords[] = {"PASSWORD", "PASSWD", "PWD"};

// The process-wide state. Everything but the level array is read and
// changed only under g_line_mutex (file state) or g_init_mutex (start, end
// and level updates; Init and Term hold both).
struct TraceState {
    char file[kKovTracePathMax + 1] = {};  // the trace file path
    int fd = -1;                           // the open trace file
    int output = 0;                        // kKovTraceText, Csv or Xml; 0 before a start
    bool append = false;                   // continue an existing file at start
    long long max_size = 0;                // size limit in bytes, 0 = none
    long long log_size = 0;                // bytes this process counts in the file
    char* program = nullptr;               // XML attribute
    int proc_lock = 0;                     // process-lock descriptor, 0 = none
    int shmid = -1;                        // shared level array in process mode
    void* shm = nullptr;
    bool inited = false;
    unsigned char own[kKovTraceArraySize] = {};  // level array without a process lock
};

TraceState g;
std::mutex g_line_mutex;  // one line at a time
std::mutex g_init_mutex;  // start, end and level updates
std::once_flag g_atfork_once;

// ---------------------------------------------------------------------------
// Texts of a line.

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::size_t FindNoCase(std::string_view text, std::string_view word, std::size_t from) {
    if (word.empty() || text.size() < word.size()) return std::string_view::npos;
    for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return i;
    }
    return std::string_view::npos;
}

// Writes `text` with the word after every occurrence of `keyword` hidden
// into *out; false (and *out untouched) when the keyword does not occur.
bool MaskAfter(std::string_view text, std::string_view keyword, std::string* out) {
    std::size_t hit = FindNoCase(text, keyword, 0);
    if (hit == std::string_view::npos) return false;

    std::string masked;
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (hit != std::string_view::npos) {
        masked.append(text.substr(pos, hit + keyword.size() - pos));
        masked.append(" \"xxxxxxxx\" ");
        std::size_t p = hit + keyword.size();
        while (p < n && IsSpace(text[p])) ++p;
        // "PWD=secret" and "password: secret" hide the value, not just '='.
        if (p < n && (text[p] == '=' || text[p] == ':')) {
            ++p;
            while (p < n && IsSpace(text[p])) ++p;
        }
        // A quoted password may hold blanks; all of it stays hidden.
        if (p < n && (text[p] == '"' || text[p] == '\'')) {
            std::size_t close = text.find(text[p], p + 1);
            p = close == std::string_view::npos ? n : close + 1;
        }
        while (p < n && !IsSpace(text[p])) ++p;
        while (p < n && IsSpace(text[p])) ++p;
        pos = p;
        hit = FindNoCase(text, keyword, pos);
    }
    masked.append(text.substr(pos));
    *out = std::move(masked);
    return true;
}

// The text with every secret keyword's word hidden.
std::string Scrub(std::string_view text) {
    std::string current(text);
    for (std::string_view keyword : kSecretKeywords) {
        std::string masked;
        if (MaskAfter(current, keyword, &masked)) current = std::move(masked);
    }
    return current;
}

void AppendXml(std::string* out, std::string_view text, bool double_backslash) {
    for (char c : text) {
        switch (c) {
            case '"':
                *out += "&quot;";
                break;
            case '&':
                *out += "&amp;";
                break;
            case '\'':
                *out += "&apos;";
                break;
            case '<':
                *out += "&lt;";
                break;
            case '>':
                *out += "&gt;";
                break;
            case '\\':
                *out += double_backslash ? "\\\\" : "\\";
                break;
            default:
                *out += c;
        }
    }
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, n);
    std::string text(n, '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// The message of a line from the caller's format, at most kMessageMax bytes.
std::string FormatMessage(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
    std::size_t size = static_cast<std::size_t>(n) < kMessageMax ? n : kMessageMax;
    std::string text(size, '\0');
    va_copy(copy, args);
    std::vsnprintf(text.data(), size + 1, format, copy);
    va_end(copy);
    return text;
}

// ---------------------------------------------------------------------------
// The trace file.

// Opens the trace file for appending. Only a plain file of our own with no
// other name is taken, so that a planted link, device or file of another
// user never receives the trace. *size gets its size.
int OpenTraceFile(const char* path, long long* size) {
    int fd = ZelOS_CreateFile(
        path, O_WRONLY | O_APPEND | O_DSYNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ZelOS_GetEffectiveUserID() ||
        st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // A file left by an older, more open setting is closed to others.
    if ((st.st_mode & 07137) != 0) fchmod(fd, st.st_mode & 0640);
    *size = st.st_size;
    return fd;
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a trace that cannot be written is dropped
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// True for a file that is empty or holds nothing but one of the headers.
bool HoldsOnlyHeader(const char* path) {
    int fd = ZelOS_open(path, nullptr, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return false;
    bool only = false;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string_view header;
        if (st.st_size == static_cast<off_t>(kTextHeader.size())) header = kTextHeader;
        if (st.st_size == static_cast<off_t>(kCsvHeader.size())) header = kCsvHeader;
        if (st.st_size == 0) {
            only = true;
        } else if (!header.empty()) {
            std::string content(header.size(), '\0');
            only = pread(fd, content.data(), content.size(), 0) ==
                       static_cast<ssize_t>(content.size()) &&
                   content == header;
        }
    }
    close(fd);
    return only;
}

// Moves `path` to `target` unless `target` exists. Result 0, or errno.
int MoveNoReplace(const char* path, const char* target) {
    if (renameat2(AT_FDCWD, path, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the exclusive rename: a new hard link fails
    // just as surely when the name is taken.
    if (link(path, target) != 0) return errno;
    ZelOS_unlink(path, nullptr);
    return 0;
}

// Sets a finished trace file aside under "<path>.<date>.<time>", or removes it
// when it holds nothing but a header. A second file in the same second gets
// ".1", ".2", ... after that name instead of replacing the first.
void ArchiveLog(const char* path) {
    if (HoldsOnlyHeader(path)) {
        ZelOS_unlink(path, nullptr);
        return;
    }
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char date[16], clock[16];
    strftime(date, sizeof date, "%Y%m%d", &local);
    strftime(clock, sizeof clock, "%H%M%S", &local);
    std::string target = Printf("%s.%s.%s", path, date, clock);
    for (int n = 1; n <= 1000; ++n) {
        if (MoveNoReplace(path, target.c_str()) != EEXIST) return;
        target = Printf("%s.%s.%s.%d", path, date, clock, n);
    }
}

// Opens the trace file, archiving the old one first when a new one is due:
// at a start without append, or when the file has reached the size limit.
// A new (empty) file gets the header. Called under g_line_mutex (and the
// process lock, for a rotation). Result 0 or 6.
int SwitchLogFile(bool starting) {
    struct stat st;
    if (ZelOS_lstat(g.file, nullptr, &st) == 0) {
        bool full = g.max_size > 0 && st.st_size >= g.max_size;
        // At a rotation another process may already have begun the new file;
        // it is then continued, not archived.
        if (full || (starting && !g.append)) ArchiveLog(g.file);
    }
    long long size = 0;
    g.fd = OpenTraceFile(g.file, &size);
    if (g.fd < 0) return 6;
    if (size == 0) {
        if (g.output == kKovTraceText) WriteAll(g.fd, kTextHeader);
        if (g.output == kKovTraceCsv) WriteAll(g.fd, kCsvHeader);
        g.log_size = 0;
    } else {
        g.log_size = size;
    }
    return 0;
}

// Takes or releases the whole-file write lock that keeps the lines of all
// processes whole.
void ProcessLock(bool lock) {
    if (g.proc_lock == 0) return;
    struct flock fl = {};
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    while (fcntl(g.proc_lock, F_SETLKW, &fl) == -1 && errno == EINTR) {
    }
}

// Writes one line; g_line_mutex is held.
void WriteLocked(const char* level, const char* function, const char* identifier,
                 const std::string* message) {
    ProcessLock(true);
    if (g.fd < 0) {
        // A failed rotation is tried again with each line until it succeeds.
        if (g.inited && g.max_size > 0 && g.log_size > g.max_size) SwitchLogFile(false);
        ProcessLock(false);
        return;
    }

    KovTraceLine line;
    gettimeofday(&line.when, nullptr);
    line.pid = static_cast<long>(ZelOS_GetProcessID());
    line.ppid = static_cast<long>(getppid());
    line.tid = static_cast<unsigned long long>(ZelOS_GetThreadID());
    line.level = level;
    line.function = function;
    line.identifier = identifier;
    line.message = message != nullptr ? message->c_str() : nullptr;
    line.program = g.program;
    std::string bytes = KovTRACEP_FormatLine(g.output, line);

    g.log_size += static_cast<long long>(bytes.size());
    WriteAll(g.fd, bytes);
    if (g.max_size > 0 && g.log_size > g.max_size) {
        close(g.fd);
        g.fd = -1;
        SwitchLogFile(false);
    }
    ProcessLock(false);
}

// A fork while another thread holds a trace mutex would leave the child's
// copy locked forever; the fork waits for the line in progress instead.
void RegisterAtFork() {
    pthread_atfork(
        [] {
            g_init_mutex.lock();
            g_line_mutex.lock();
        },
        [] {
            g_line_mutex.unlock();
            g_init_mutex.unlock();
        },
        [] {
            g_line_mutex.unlock();
            g_init_mutex.unlock();
        });
}

// The value of one TRACE key, `def` when absent.
std::string Setting(const char* profile, const char* key, const char* def = nullptr) {
    char value[kKovTracePathMax + 1];
    KovPROF_BufferGetPrivateProfileString("TRACE", key, def, value, sizeof value, profile);
    return value;
}

// Stands for an absent APPEND key: no profile value can hold it.
constexpr char kAbsent[] = "\n";

// A TRACE_FILE is a plain name inside the temporary directory.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Makes (or joins) the level array shared by the server's processes, keyed
// by the trace file. Result 0 or 6.
int AttachSharedLevels(bool* created) {
    struct stat st;
    if (ZelOS_lstat(g.file, nullptr, &st) != 0) {
        long long size = 0;
        int fd = OpenTraceFile(g.file, &size);
        if (fd < 0) return 6;
        close(fd);
        *created = true;
    }
    key_t key = ftok(g.file, 'R');
    if (key == -1) return 6;
    int id = shmget(key, kKovTraceArraySize, IPC_CREAT | 0644);
    if (id == -1) return 6;
    // A segment of another user under our key could switch our tracing.
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_perm.uid != ZelOS_GetEffectiveUserID()) return 6;
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) return 6;
    g.shmid = id;
    g.shm = at;
    KovTRACE_TraceArray = static_cast<unsigned char*>(at);
    return 0;
}

void SetLevels(unsigned char* levels, std::string_view digits) {
    std::memset(levels, 0, kKovTraceArraySize);
    for (std::size_t i = 0; i < digits.size() && i < kKovTraceComponents; ++i) {
        char c = digits[i];
        unsigned char mask = 0;
        if (c >= '0' && c <= '9') mask = static_cast<unsigned char>(c - '0');
        if (c >= 'A' && c <= 'F') mask = static_cast<unsigned char>(c - 'A' + 10);
        levels[i] = mask;
        if (mask != 0) levels[kKovTraceOnByte] = 1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Lines.

std::string KovTRACEP_FormatLine(int format, const KovTraceLine& line) {
    std::string message = line.message != nullptr ? Scrub(line.message) : std::string();
    std::string identifier = line.identifier != nullptr ? Scrub(line.identifier) : std::string();
    const char* function = line.function != nullptr ? line.function : "";

    time_t seconds = line.when.tv_sec;
    struct tm local;
    localtime_r(&seconds, &local);
    char date[32], clock[32];
    strftime(date, sizeof date, "%m/%d/%y", &local);
    strftime(clock, sizeof clock, "%T", &local);
    long long usec = static_cast<long long>(line.when.tv_usec);

    std::string out;
    if (format == kKovTraceText || format == kKovTraceCsv) {
        std::string tid = Printf("%016llX", line.tid);
        if (format == kKovTraceText) {
            out = Printf("%-8ld %-8ld %-8s %s %-8s.%-6lld %-6s %s ", line.pid, line.ppid,
                         tid.c_str(), date, clock, usec, line.level, function);
            if (line.identifier != nullptr) out += "[" + identifier + "] ";
        } else {
            out = Printf("%ld,%ld,%s,%s,%s.%lld,%s,%s,", line.pid, line.ppid, tid.c_str(), date,
                         clock, usec, line.level, function);
            if (line.identifier != nullptr) out += identifier + ",";
        }
        out += message;
        out += '\n';
        return out;
    }

    out = "<TRACEMSG PROGRAM=\"";
    AppendXml(&out, line.program != nullptr ? line.program : "", false);
    out += "\">\n";
    out += Printf("\t<PID>%ld</PID>\n\t<PPID>%ld</PPID>\n\t<TID>%lld</TID>\n", line.pid, line.ppid,
                  static_cast<long long>(line.tid));
    out += Printf("\t<DATE>%s</DATE>\n\t<TIME>%s.%lld</TIME>\n", date, clock, usec);
    if (line.identifier != nullptr) {
        out += "\t<ID>";
        AppendXml(&out, identifier, false);
        out += "</ID>\n";
    }
    out += "\t<LEVEL>";
    AppendXml(&out, line.level, false);
    out += "</LEVEL>\n\t<FUNCTION>";
    AppendXml(&out, function, false);
    out += "</FUNCTION>\n";
    if (line.message != nullptr) {
        out += "\t<MESSAGE>";
        AppendXml(&out, message, false);
        out += "</MESSAGE>\n";
    }
    out += "</TRACEMSG>\n";
    return out;
}

void KovTRACE_PTrace(const char* level, int /*level_bit*/, const char* function,
                     const char* identifier, const char* format, va_list args) {
    std::lock_guard<std::mutex> lock(g_line_mutex);
    if (g.fd < 0 && !(g.inited && g.max_size > 0)) return;
    std::string message;
    if (format != nullptr) message = FormatMessage(format, args);
    WriteLocked(level, function, identifier, format != nullptr ? &message : nullptr);
}

#define KOVTRACE_LEVEL_FUNCTION(name, level, bit)                              \
    void name(const char* format, ...) {                                       \
        va_list args;                                                          \
        va_start(args, format);                                                \
        KovTRACE_PTrace(level, bit, KovTRACE_Function, nullptr, format, args); \
        va_end(args);                                                          \
    }

KOVTRACE_LEVEL_FUNCTION(KovTRACE_PError, "ERROR", kKovTraceError)
KOVTRACE_LEVEL_FUNCTION(KovTRACE_PWarning, "WARN", kKovTraceWarn)
KOVTRACE_LEVEL_FUNCTION(KovTRACE_PInfo, "INFO", kKovTraceInfo)
KOVTRACE_LEVEL_FUNCTION(KovTRACE_PDebug, "DEBUG", kKovTraceDebug)
KOVTRACE_LEVEL_FUNCTION(KovTRACE_PEnter, "ENTER", kKovTraceEnter)
KOVTRACE_LEVEL_FUNCTION(KovTRACE_PReturn, "RETURN", kKovTraceEnter)

#undef KOVTRACE_LEVEL_FUNCTION

// ---------------------------------------------------------------------------
// Start, end and level changes.

int KovTRACE_Init(const char* path, const char* levels, int format, const char* program,
                  int max_mib, int append, int proc_lock) {
    std::call_once(g_atfork_once, RegisterAtFork);
    std::lock_guard<std::mutex> init_lock(g_init_mutex);
    std::lock_guard<std::mutex> line_lock(g_line_mutex);
    if (g.inited) return 6;

    g.output = (format == kKovTraceText || format == kKovTraceCsv) ? format : kKovTraceXml;
    g.append = append != 0;
    g.program = ZelOS_strdup(program != nullptr ? program : "");
    g.max_size = max_mib > 0 ? static_cast<long long>(max_mib) << 20 : 0;
    g.log_size = 0;
    g.proc_lock = proc_lock;
    g.file[0] = '\0';
    std::memset(g.own, 0, sizeof g.own);
    KovTRACE_TraceArray = g.own;

    // The settings file, when named, decides the levels, the file, the
    // layout and the append flag.
    const char* settings_path = KovSET_Env(kKovSetTraceSettings);
    KovProfileBuffer settings = nullptr;
    if (settings_path != nullptr) KovPROF_ReadBuffer(settings_path, &settings, 1);
    std::string level_text = levels != nullptr ? levels : "";
    std::string trace_file, trace_format, append_text = kAbsent;
    if (settings_path != nullptr) {
        level_text = Setting(settings, "COMPONENT_LEVEL");
        trace_file = Setting(settings, "TRACE_FILE");
        trace_format = Setting(settings, "TRACE_FORMAT");
        append_text = Setting(settings, "APPEND", kAbsent);
    }
    std::free(settings);

    // The trace file: the caller's path, or TRACE_FILE as a plain name in
    // the private temporary directory.
    int rc = 0;
    if (path != nullptr) {
        if (std::strlen(path) > static_cast<std::size_t>(kKovTracePathMax)) {
            rc = 6;
        } else {
            std::strcpy(g.file, path);
        }
    } else if (!IsPlainName(trace_file)) {
        rc = 6;
    } else {
        char dir[kKovTracePathMax + 1];
        if (KovPRIV_TmpDir(dir, sizeof dir) == nullptr ||
            std::strlen(dir) + trace_file.size() > static_cast<std::size_t>(kKovTracePathMax)) {
            rc = 6;
        } else {
            std::snprintf(g.file, sizeof g.file, "%s%s", dir, trace_file.c_str());
        }
    }

    bool created = false;
    if (rc == 0 && proc_lock != 0) rc = AttachSharedLevels(&created);

    SetLevels(KovTRACE_TraceArray, level_text);
    if (ZelOS_stricmp(trace_format.c_str(), "TEXT") == 0) g.output = kKovTraceText;
    if (ZelOS_stricmp(trace_format.c_str(), "CSV") == 0) g.output = kKovTraceCsv;
    if (ZelOS_stricmp(trace_format.c_str(), "XML") == 0) g.output = kKovTraceXml;
    if (append_text != kAbsent) g.append = std::strtol(append_text.c_str(), nullptr, 10) != 0;
    if (created) g.append = true;  // the file just made for the key is continued

    if (g.file[0] != '\0' && SwitchLogFile(true) != 0) rc = 6;
    if (rc != 0) KovTRACE_TraceArray[kKovTraceOnByte] = 0;
    g.inited = true;
    if (KovTRACE_TraceArray[kKovTraceOnByte] != 0) {
        std::string text = "Trace function initiated";
        WriteLocked("INFO", "KovTRACE_Init", nullptr, &text);
    }
    return rc;
}

void KovTRACE_Term() {
    std::lock_guard<std::mutex> init_lock(g_init_mutex);
    std::lock_guard<std::mutex> line_lock(g_line_mutex);
    if (!g.inited) return;
    if (KovTRACE_TraceArray != nullptr && KovTRACE_TraceArray[kKovTraceOnByte] != 0) {
        std::string text = "Trace function terminated";
        WriteLocked("INFO", "KovTRACE_Term", nullptr, &text);
    }
    g.inited = false;
    KovTRACE_TraceArray = nullptr;
    if (g.proc_lock != 0) {
        close(g.proc_lock);
        g.proc_lock = 0;
    }
    if (g.shm != nullptr) {
        shmdt(g.shm);
        shmctl(g.shmid, IPC_RMID, nullptr);
        g.shm = nullptr;
        g.shmid = -1;
    }
    if (g.fd >= 0) close(g.fd);
    g.fd = -1;
    std::free(g.program);
    g.program = nullptr;
}

void KovTRACE_Update(const char* levels) {
    if (levels == nullptr) return;
    std::lock_guard<std::mutex> lock(g_init_mutex);
    unsigned char* array = KovTRACE_TraceArray;
    if (!g.inited || array == nullptr) return;
    std::memcpy(array + 1, levels + 1, kKovTraceComponents - 1);
    array[kKovTraceOnByte] = levels[0] != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Texts for callers.

char* KovTRACE_MaskPassword(const char* text, const char* keyword) {
    if (text == nullptr || keyword == nullptr || *keyword == '\0') return nullptr;
    std::string masked;
    if (!MaskAfter(text, keyword, &masked)) return nullptr;
    return ZelOS_strdup(masked.c_str());
}

char* KovTRACE_EscapeString(const char* text) {
    if (text == nullptr || g.output != kKovTraceXml) return nullptr;
    std::string escaped;
    AppendXml(&escaped, text, true);
    return ZelOS_strdup(escaped.c_str());
}

// ---------------------------------------------------------------------------
// The process-lock descriptor.

int KovTRACEP_CreateLockFile(const char* path) {
    int held = -1;
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        int made = KovPRIV_CreatePrivateFile(path);
        if (made < 0) break;
        ZelOS_unlink(path, nullptr);
        // Descriptor 0 means "no lock" to KovTRACE_Init: keep it taken while
        // the file is made again, so that the second one gets another number.
        if (made == 0) {
            held = made;
        } else {
            fd = made;
        }
    }
    if (held >= 0) close(held);
    return fd;
}

int KovTRACE_CreateProcessLock() {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/ZELTRACE%d", static_cast<int>(ZelOS_GetProcessID()));
    return KovTRACEP_CreateLockFile(path);
}
