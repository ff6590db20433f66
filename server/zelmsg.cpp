// Message posting: the letter-tagged value lists, their conversion into
// message fields, and KovMsg, which formats the text, returns it to the
// client and records it in the system log.
//
// Formatting keeps no shared state: each call formats into its own
// buffers, so it runs in any connection thread or process. Values are
// turned into text with fixed formats only; the message text itself goes
// through the message module's formatter, which knows nothing but
// positional string inserts.
//
// The system log's process-wide state (the "System Log" group, whether
// "zellog" may run, where the console is, the request operations the log
// uses) is set by KovMsg_Init and KovMsg_SetLogOps and read under one
// mutex. "zellog" is looked up when the log opens and its path changes, so
// a missing command costs no spawn per message; the console is opened once
// and kept open. On the library server's own connection a logged message is stored
// in the group, as the class masks say; without a group it becomes one
// console line and one "zellog" run. On any other connection it is
// forwarded to the library server. "zellog" is started from an argument
// vector, never through a shell, so the message text cannot become a
// command, and by a runner thread of the process, one run at a time, so
// that messages never start it faster than it finishes (see "Runs of
// zellog" below). Text from clients (user ids, identity texts, inserts) can hold
// control characters; they are replaced before a line reaches the console,
// where they could forge lines or drive the terminal, and before they
// become arguments of "zellog", which may well write its arguments to a
// line-oriented log of its own.
//
// A message posted while this thread records one (by the forward's
// transport, say, or by the store) goes to the console and "zellog" only:
// it is never stored or forwarded, so recording cannot recurse.

#include "server/zelmsg.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/zeldate.h"
#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelsettings.h"
#include "platform/zeltrace.h"
#include "platform/zelvt.h"
#include "server/zelcs_info.h"
#include "server/zelsrvr_catgen.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_users.h"

namespace {

constexpr const char* kMessageError = "Message Error";
constexpr const char* kNoText = "Message has no text";

// A value's text keeps at most this many characters, the most the wire
// form carries.
constexpr std::size_t kWireTextMax = 32;

void SetText(KovMsgField* field, char kind, const char* text) {
    field->kind = kind;
    field->string = nullptr;
    std::size_t n = strnlen(text, kWireTextMax);
    std::memcpy(field->text, text, n);
    field->text[n] = '\0';
}

// Writes text to the standard error stream as it stands, with a line feed.
void ToStderr(const char* text) {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}

// Reads the letter-tagged list into fields: at most nine values are taken.
// Returns the number of fields, or -1 for a kind outside the list.
int ReadValues(int kind, std::va_list args, KovMsgField fields[kKovMsgMaxFields]) {
    int n = 0;
    while (kind != 'V' && n < kKovMsgMaxFields) {
        switch (kind) {
            case 'B':
                KovMsgP_SetField(&fields[n], va_arg(args, long long));
                break;
            case 'D':
                KovMsgP_SetField(&fields[n], va_arg(args, double));
                break;
            case 'I':
                KovMsgP_SetField(&fields[n], va_arg(args, int));
                break;
            case 'N':
                KovMsgP_SetField(&fields[n], static_cast<short>(va_arg(args, int)));
                break;
            case 'S':
                KovMsgP_SetField(&fields[n], va_arg(args, const char*));
                break;
            default:
                return -1;
        }
        ++n;
        kind = va_arg(args, int);
    }
    return n;
}

// --- System log state --------------------------------------------------------

constexpr const char* kDefaultConsole = "/dev/console";
// The longest message text a log entry keeps.
constexpr std::size_t kLogTextMax = 254;

// The "System Log" group with its storage set, as the group reader handed
// them out. Shared: a message being stored keeps the records alive even
// when the log is closed or opened again meanwhile.
struct LogGroup {
    KovApplGroup* group = nullptr;
    KovStorageSet* set = nullptr;
    char comp_type = 0;  // the text application's compression type

    LogGroup() = default;
    LogGroup(const LogGroup&) = delete;
    LogGroup& operator=(const LogGroup&) = delete;
    ~LogGroup() {
        if (group) {
            ZelXDR_Free(ZelXDR_KovApplGroup, group);
            std::free(group);
        }
        if (set) {
            ZelXDR_Free(ZelXDR_KovStorageSet, set);
            std::free(set);
        }
    }
};

struct LogState {
    std::mutex mu;
    bool open = false;
    bool zellog_disabled = false;
    bool noseg_update = false;  // ZEL_NOSEG_UPDATE as the last open read it
    // "zellog" as last looked up (empty: switched off) and the command to
    // run, empty when it is not there: a missing command costs nothing per
    // message and is reported once per lookup, not on every message.
    bool zellog_known = false;
    std::string zellog_looked_up;
    std::string zellog_command;
    std::string console;  // set for tests; empty: ZEL_CONSOLE, else /dev/console
    const KovMsgLogOps* ops = nullptr;
    std::shared_ptr<const LogGroup> group;  // null: the log runs without one
    // What the last open found, kept over its close: the next open reads
    // the group again only when the catalogue generation noted before that
    // reading has moved since (a change of any process moves it), so an
    // operation of an unchanged catalogue opens the log without a read.
    bool found_kept = false;
    std::uint64_t found_generation = 0;
    std::shared_ptr<const LogGroup> found_group;  // null: none was found
};

LogState& Log() {
    static LogState state;
    return state;
}

// Set while this thread records a message: a message raised meanwhile (by
// storing it, say) goes to the console and "zellog" only, never back into
// storing, even when it is posted without a connection.
thread_local bool t_recording = false;

// The fields of one log entry, as texts.
struct LogEntry {
    std::string instance;
    std::string date;
    std::string pid;
    std::string user;
    std::string identity;
    std::string severity;
    std::string number;
    std::string text;
};

std::string Bounded(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

// The instance of the connection's library server: the connection's own on
// a local connection, else its link's; "ARCHIVE" when there is none.
std::string InstanceName(const KovServer* server) {
    const KovServer* lib = server;
    if (lib && lib->conn.kind != kKovConnLocal && lib->library) lib = lib->library;
    std::string name;
    if (lib && lib->conn.instance) name = lib->conn.instance;
    if (lib && name.empty()) name = Bounded(lib->instance, sizeof lib->instance);
    return name.empty() ? "ARCHIVE" : name;
}

LogEntry MakeEntry(const KovServer* server, const KovMsgsInfo& row, const char* text) {
    LogEntry e;
    e.instance = InstanceName(server);
    char date[KOVDATE_STRING_SIZE];
    const char* shown = KovDate_DateToString(date, KovDate_GetCurrent('Z'), nullptr, 'Z');
    e.date = shown ? shown : "N/A";
    if (server) {
        const KovMsgInfo& info = server->msg_info;
        e.pid = std::to_string(info.pid);
        e.user = Bounded(info.user_id, sizeof info.user_id);
        std::string alias = Bounded(info.alias, sizeof info.alias);
        if (!alias.empty()) e.user += "-" + alias;
        e.identity = Bounded(info.identity, sizeof info.identity);
    } else {
        e.pid = "0";
        e.user = "ZELMSG";
    }
    e.severity = std::string(
        1, row.severity >= 1 && row.severity <= 4 ? static_cast<char>('0' + row.severity) : '5');
    e.number = std::to_string(row.msg_num);
    e.text = Bounded(text, kLogTextMax);
    return e;
}

// A copy of `text` fit for one console line or one "zellog" argument:
// control characters (line breaks, escapes, DEL) become '?'.
std::string ForConsole(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return out;
}

// The console, opened once and kept open: a line costs one write, not an
// open and a close. It is opened again when its path changes or the file
// it names was removed (a rotated console file).
struct Console {
    std::mutex mu;
    std::string path;
    int fd = -1;
};

Console& TheConsole() {
    static Console console;
    return console;
}

// The console's descriptor for `path`, opened when needed; -1 when it
// cannot be opened (tried again at the next line). Called with the
// console's lock held.
int ConsoleFd(Console& c, const std::string& path) {
    struct stat st {};
    if (c.fd >= 0 && c.path == path && fstat(c.fd, &st) == 0 && st.st_nlink > 0) return c.fd;
    if (c.fd >= 0) close(c.fd);
    c.fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    c.path = c.fd >= 0 ? path : "";
    return c.fd;
}

// Writes the entry to the console as one line, with one write so that
// lines of concurrent messages do not interleave. A console that cannot be
// written loses the line; there is nowhere better to report that.
void KovMSGP_Console(const LogEntry& e) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(Log().mu);
        path = Log().console;
    }
    if (path.empty()) {
        // The environment may name another console: test runs and
        // installations without a system console point it at a file.
        const char* env = KovSET_Env(kKovSetConsole);
        path = env && *env ? env : kDefaultConsole;
    }
    std::string line = "zelsockd (" + ForConsole(e.instance) + "): " + ForConsole(e.date) + " " +
                       ForConsole(e.pid) + " " + ForConsole(e.user) + " " + ForConsole(e.identity) +
                       " " + e.severity + " " + e.number + " " + ForConsole(e.text) + "\n";
    Console& console = TheConsole();
    std::lock_guard<std::mutex> lock(console.mu);
    const int fd = ConsoleFd(console, path);
    if (fd < 0) return;
    ssize_t n;
    do {
        n = write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

bool ZelLogDisabled() {
    std::lock_guard<std::mutex> lock(Log().mu);
    return Log().zellog_disabled;
}

// Looks "zellog" up when it was not looked up yet or its path changed
// (another exits directory, or switched on or off): the command to run, or
// none when it is switched off or not there; a missing command goes to the
// trace once. Called with the log's lock held.
void LookUpZelLog(LogState& log) {
    char path[ZELVT_PATH_SIZE] = {};
    if (log.zellog_disabled || ZelVT_GetCommandPath(ZELVT_CMD_ZELLOG, path, sizeof path) == 0) {
        path[0] = '\0';
    }
    if (log.zellog_known && log.zellog_looked_up == path) return;
    log.zellog_known = true;
    log.zellog_looked_up = path;
    log.zellog_command.clear();
    if (path[0] == '\0') return;
    if (access(path, X_OK) == 0) {
        log.zellog_command = path;
    } else if (KovTRACE_On(kKovTraceCompServer, kKovTraceWarn)) {
        KovTRACE_Function = "KovMsg_Init";
        KovTRACE_PWarning("zellog not started: %s cannot be run (errno %d)", path, errno);
    }
}

// --- Runs of "zellog" ---------------------------------------------------------
//
// The command runs beside the requests and never faster than it finishes:
// a message hands its run to the process's runner thread and goes on, and
// the runner starts one run at a time, waiting for its end before it
// starts the next. A message can come with every request, and every
// refused request posts one, so a command started per message would let
// any client make the server start processes at will. Up to
// kKovZelLogWaiting runs wait their turn; a run that comes while as many
// wait is not made, only counted, and once the waiting runs are done the
// count goes to the console (and the trace) as one line.
//
// The runner is the process's own: a child of fork starts one of its own
// for its messages (the atfork handlers leave it a fresh, empty state),
// and runs still waiting when a process ends are not made. The runner's
// thread blocks every signal, so that a signal meant for the process
// reaches the thread that waits for it; the command starts with none
// blocked.

struct ZelLogRun {
    std::vector<std::string> args;  // the path first, a stored document's last
    std::string instance;
};

// A run that is not made leaves no stored document behind: the command
// would have removed it.
void DropDocument(const ZelLogRun& run) {
    if (!run.args.empty() && !run.args.back().empty()) unlink(run.args.back().c_str());
}

struct ZelLogRunner {
    std::mutex mu;
    std::condition_variable cv;  // a run queued, or the runner idle
    std::deque<ZelLogRun> waiting;
    bool busy = false;     // a run is being started or waited for
    bool started = false;  // the runner thread lives
    int dropped = 0;       // runs not made since the last report
    std::string dropped_instance;
    // The parent's runner, left as the fork found it but still reachable.
    ZelLogRunner* inherited = nullptr;
};

// The process's runner. A child of fork gets a new one: the parent's
// condition may be waited on by threads the child does not have. The
// forking thread holds the parent's lock across the fork and lets go of it
// on both sides: a lock the child kept would stay held by its thread for
// good, and every lock it took later would seem to be taken under it.
ZelLogRunner* g_runner = new ZelLogRunner;
const int g_runner_forks =
    pthread_atfork([] { g_runner->mu.lock(); }, [] { g_runner->mu.unlock(); },
                   [] {
                       g_runner->mu.unlock();
                       auto* fresh = new ZelLogRunner;
                       fresh->inherited = g_runner;
                       g_runner = fresh;
                   });

// Starts one run and waits for its end. Under an ignored SIGCHLD (the
// server's) the system reaps the command and the wait ends with ECHILD.
void RunOne(const ZelLogRun& run) {
    std::vector<std::string> args = run.args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The command gets no descriptor of ours beyond the standard three.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        if (KovTRACE_On(kKovTraceCompServer, kKovTraceWarn)) {
            KovTRACE_Function = "KovMSGP_ZelLog";
            KovTRACE_PWarning("zellog not started: %s (errno %d)", argv[0], err);
        }
        DropDocument(run);
        return;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reports the runs that were not made, as one console line.
void ReportDropped(int count, const std::string& instance) {
    if (KovTRACE_On(kKovTraceCompServer, kKovTraceWarn)) {
        KovTRACE_Function = "KovMSGP_ZelLog";
        KovTRACE_PWarning("zellog was busy: %d messages were not given to it", count);
    }
    LogEntry e;
    e.instance = instance;
    char date[KOVDATE_STRING_SIZE];
    const char* shown = KovDate_DateToString(date, KovDate_GetCurrent('Z'), nullptr, 'Z');
    e.date = shown ? shown : "N/A";
    e.pid = std::to_string(getpid());
    e.user = "ZELMSG";
    e.severity = "3";
    e.number = "0";
    e.text = "zellog was busy: " + std::to_string(count) + " messages were not given to it";
    KovMSGP_Console(e);
}

void RunZelLogs(ZelLogRunner* r) {
    std::unique_lock<std::mutex> lock(r->mu);
    for (;;) {
        if (r->waiting.empty()) {
            if (r->dropped > 0) {
                const int count = std::exchange(r->dropped, 0);
                const std::string instance = r->dropped_instance;
                lock.unlock();
                ReportDropped(count, instance);
                lock.lock();
                continue;  // runs may have come meanwhile
            }
            r->busy = false;
            r->cv.notify_all();
            r->cv.wait(lock, [r] { return !r->waiting.empty(); });
        }
        ZelLogRun run = std::move(r->waiting.front());
        r->waiting.pop_front();
        r->busy = true;
        lock.unlock();
        RunOne(run);
        lock.lock();
    }
}

// Hands a run to the runner, starting its thread when it has none. False
// when the run is not made (as many wait already, or no thread could be
// started): it is counted for the report.
bool QueueZelLog(ZelLogRun run) {
    ZelLogRunner* r = g_runner;
    std::lock_guard<std::mutex> lock(r->mu);
    if (!r->started) {
        // The thread blocks every signal; the mask is the creator's for the
        // moment of the creation.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            std::thread(RunZelLogs, r).detach();
            r->started = true;
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (!r->started || r->waiting.size() >= kKovZelLogWaiting) {
        ++r->dropped;
        r->dropped_instance = run.instance;
        DropDocument(run);
        return false;
    }
    r->waiting.push_back(std::move(run));
    r->busy = true;
    r->cv.notify_all();
    return true;
}

// Hands "zellog" with the entry's fields and the path of the stored log
// document (empty when there is none) to the runner. 0, also for a run
// that is only counted because the command is busy; 6 when there is no
// command to run.
int KovMSGP_ZelLog(const LogEntry& e, const char* doc_file) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(Log().mu);
        // A message posted before the log was ever opened looks it up.
        if (!Log().zellog_known) LookUpZelLog(Log());
        path = Log().zellog_command;
    }
    if (path.empty()) return kKovCSFailed;
    ZelLogRun run{{path, ForConsole(e.instance), ForConsole(e.date), ForConsole(e.pid),
                   ForConsole(e.user), ForConsole(e.identity), e.severity, e.number,
                   ForConsole(e.text), doc_file ? doc_file : ""},
                  e.instance};
    (void)QueueZelLog(std::move(run));
    return 0;
}

const KovMsgLogOps* Ops() {
    std::lock_guard<std::mutex> lock(Log().mu);
    return Log().ops;
}

// The connection that speaks for `server` to the library server: its
// link, or the connection itself when it has none.
const KovServer* LibraryOf(const KovServer* server) {
    return server->library && server->library != server ? server->library : server;
}

// Whether messages of `server` are recorded in this process: without a
// connection, or when the library server is reached locally.
bool OnLibraryServer(const KovServer* server) {
    return !server || LibraryOf(server)->conn.kind == kKovConnLocal;
}

// The class masks that decide what is stored (first) and what is given to
// "zellog" (second): the identity block's when its log override is set,
// else the system parameters'.
struct Masks {
    KovMsgLogMask store;
    KovMsgLogMask exit;
};
Masks MasksOf(const KovMsgInfo& block, const KovSystem& system) {
    if (block.log_override != 0) return {block.syslog_mask, block.exitlog_mask};
    return {system.syslog_mask, system.exitlog_mask};
}

// The row values of a stored message, the user cased and cut as the
// group's second field says.
KovMsgLogRow MakeRow(const KovServer* server, const KovMsgsInfo& row, const LogEntry& e,
                     const KovApplGroup* group, bool appl_data, bool text_data) {
    KovMsgLogRow r{};
    r.time = KovDate_GetCurrent('Z');
    std::string user = e.user;
    if (group->field_count > 1 && group->fields) {
        const KovFieldTypeFixedInfo& f = group->fields[1].fixed_info;
        for (char& c : user) {
            if (f.string_case == 'L')
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (f.string_case == 'U')
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (f.string_len > 0 && user.size() > f.string_len) user.resize(f.string_len);
    }
    std::snprintf(r.user, sizeof r.user, "%s", user.c_str());
    r.severity = e.severity[0];
    r.number = static_cast<std::int16_t>(row.msg_num);
    std::snprintf(r.text, sizeof r.text, "%s", e.text.c_str());
    r.doc_kind = appl_data ? 'A' : text_data ? 'T' : 'N';
    r.pid = server ? server->msg_info.pid : 0;
    std::snprintf(r.identity, sizeof r.identity, "%s", e.identity.c_str());
    return r;
}

// What one message carries besides its text.
struct Attachments {
    KovDocHandle* handle;
    char doc_kind;
    KovCSGetDataFunc data;
};

// Stores the message in the group, the connection marked as storing
// meanwhile. 6 when nothing can store it.
int Store(KovServer* server, const KovMsgsInfo& row, const LogEntry& e, const Attachments& a) {
    const KovMsgLogOps* ops = Ops();
    std::shared_ptr<const LogGroup> g;
    {
        std::lock_guard<std::mutex> lock(Log().mu);
        g = Log().group;
    }
    if (!g || !ops || !ops->store_row) return kKovCSFailed;
    const KovMsgLogRow values =
        MakeRow(server, row, e, g->group, a.handle != nullptr, a.data != nullptr);
    const KovConnectFlags1 before = server ? server->conn.flags1 : 0;
    if (server) server->conn.flags1 |= kKovCF1StoringSysLog;
    int rc = ops->store_row(server, g->group, g->set, &values, a.handle, a.doc_kind, g->comp_type,
                            a.data);
    if (server && !(before & kKovCF1StoringSysLog)) server->conn.flags1 &= ~kKovCF1StoringSysLog;
    return rc;
}

// Forwards the message to the library server of `server`. 0; 6 when there
// is nothing to forward with; else the forward's result.
int Forward(KovServer* server, int index, int count, const KovMsgField* fields,
            const KovMsgsInfo& row, const Attachments& a) {
    const KovMsgLogOps* ops = Ops();
    if (!ops || !ops->forward) return kKovCSFailed;
    KovServer* lib = KovCS_GetLibraryServer(server);
    // A message that names its server is marked on the link, so that the
    // library server names the sending server rather than itself.
    const bool mark = (row.flags & kKovMsgFlagServerId) && !(lib->conn.flags1 & kKovCF1Forwarded);
    if (mark) lib->conn.flags1 |= kKovCF1Forwarded;
    int rc = ops->forward(lib, index, count, fields, a.handle, a.doc_kind, a.data);
    if (mark) lib->conn.flags1 &= ~kKovCF1Forwarded;
    return rc;
}

// Whether recording a logged message (`row`, not severe, none being stored
// meanwhile) would do nothing: on the library server's own connection, with
// the group there to store into, when the class masks neither store it nor
// give it to "zellog"; on another connection of the server's own, when they
// would not have it forwarded. Record decides each case the same way; a
// message that does nothing there needs no text and no entry.
bool RecordsNothing(const KovServer* server, const KovMsgsInfo& row, bool may_forward) {
    if (!server || !server->system) return false;
    if (OnLibraryServer(server) || !may_forward) {
        {
            std::lock_guard<std::mutex> lock(Log().mu);
            if (Log().group == nullptr) return false;
        }
        const Masks m = MasksOf(server->msg_info, *server->system);
        return (row.log_class & (m.store | m.exit)) == 0;
    }
    const Masks m = MasksOf(LibraryOf(server)->msg_info, *server->system);
    return (server->conn.flags1 & kKovCF1OwnRecord) && !(row.log_class & (m.store | m.exit));
}

// Records a logged message. `storing` says a log message is already being
// stored: this one then goes to the console and "zellog" only. `may_forward`
// is false for a message that was itself forwarded here. Result 0 or the
// first failure (above 1).
int Record(KovServer* server, int index, int count, const KovMsgField* fields,
           const KovMsgsInfo& row, const char* text, bool storing, bool may_forward,
           const Attachments& a) {
    const LogEntry entry = MakeEntry(server, row, text);
    const bool zellog = !ZelLogDisabled();
    if (storing) {
        KovMSGP_Console(entry);
        return zellog ? KovMSGP_ZelLog(entry, nullptr) : 0;
    }

    const bool severe = row.severity == 1 || row.severity == 2;
    int rc = 0;
    bool zellog_started = false;
    auto run_zellog = [&] {
        zellog_started = true;
        int z = KovMSGP_ZelLog(entry, nullptr);
        if (rc <= 1 && z > 1) rc = z;
    };
    if ((row.flags & kKovMsgFlagSysLog) && (OnLibraryServer(server) || !may_forward)) {
        bool have_group;
        {
            std::lock_guard<std::mutex> lock(Log().mu);
            have_group = Log().group != nullptr;
        }
        if (!have_group) {
            rc = 6;
        } else if (!server || !server->system) {
            // No system parameters to consult: everything is stored.
            rc = Store(server, row, entry, a);
            if (zellog) run_zellog();
        } else {
            const Masks m = MasksOf(server->msg_info, *server->system);
            const bool in_store = (row.log_class & m.store) != 0;
            const bool in_exit = (row.log_class & m.exit) != 0;
            if (in_store || (in_exit && a.data)) {
                rc = Store(server, row, entry, a);
                if (zellog && in_exit) run_zellog();
            } else if (in_exit && zellog) {
                run_zellog();
            }
        }
    } else if (row.flags & kKovMsgFlagSysLog) {
        bool forward = true;
        if (server->system) {
            const Masks m = MasksOf(LibraryOf(server)->msg_info, *server->system);
            if ((server->conn.flags1 & kKovCF1OwnRecord) && !(row.log_class & (m.store | m.exit)) &&
                !severe) {
                forward = false;
            }
        }
        if (forward) {
            rc = Forward(server, index, count, fields, row, a);
            // A connection whose database work goes to database servers
            // leaves the rest to the library server it forwarded to.
            if (rc == 0 && (server->conn.flags1 & kKovCF1DbServers)) return 0;
        }
    }
    if (rc > 1 || severe) {
        KovMSGP_Console(entry);
        if (zellog && !zellog_started) run_zellog();
    }
    return rc;
}

}  // namespace

namespace {

bool ZelLogDisabled(const KovServer* server) {
    return KovSET_CfgLong(kKovSetDisableZellog, server ? server->conn.cfg : nullptr) != 0;
}

bool NoSegUpdate(const KovServer* server) {
    return KovSET_CfgLong(kKovSetNosegUpdate, server ? server->conn.cfg : nullptr) != 0;
}

}  // namespace

int KovMsg_Init(KovServer* server, int force) {
    LogState& log = Log();
    const KovMsgLogOps* ops;
    {
        std::lock_guard<std::mutex> lock(log.mu);
        if (log.open && !force) return 0;
        ops = log.ops;
    }

    const bool looks_up = ops && ops->find_group && server && server->conn.kind == kKovConnLocal;
    // Noted before the reading: a change committed meanwhile moves it on.
    const std::uint64_t generation = KovSERVP_CatalogGeneration();
    if (looks_up && !force) {
        std::lock_guard<std::mutex> lock(log.mu);
        if (log.found_kept && log.found_generation == generation) {
            log.group = log.found_group;
            log.zellog_disabled = ZelLogDisabled(server);
            log.noseg_update = NoSegUpdate(server);
            LookUpZelLog(log);
            log.open = true;
            return 0;
        }
    }

    // The group is read outside the mutex: the reading is a request
    // operation, and a message it posts must not wait for the log.
    auto found = std::make_shared<LogGroup>();
    int rc = 0;
    if (looks_up) {
        rc = ops->find_group(server, &found->group, &found->set);
        if (rc == 11) rc = 0;  // no "System Log" group: the log runs without one
    }
    const KovApplGroup* group = found->group;
    if (rc == 0 && group) {
        const KovAppl* text_appl = nullptr;
        for (int i = 0; i < group->appl_count && group->appls && !text_appl; ++i) {
            if (group->appls[i].doc_type == 'T') text_appl = &group->appls[i];
        }
        if (text_appl) {
            found->comp_type = text_appl->doc_comp_type;
        } else {
            rc = 6;
        }
        // Marked before anyone else sees the record; a kept record keeps
        // the mark it got when it was read.
        if (rc == 0 && NoSegUpdate(server)) found->group->type |= kKovAGTypeCurrentSegment;
    }

    std::lock_guard<std::mutex> lock(log.mu);
    log.group.reset();
    if (rc == 0 && group) log.group = std::move(found);
    // Only a reading that succeeded is kept, and only while the operations
    // it was made with stay installed.
    log.found_kept = looks_up && rc == 0 && log.ops == ops;
    log.found_generation = generation;
    log.found_group = log.found_kept ? log.group : nullptr;
    if (rc != 0) return rc;
    log.zellog_disabled = ZelLogDisabled(server);
    log.noseg_update = NoSegUpdate(server);
    LookUpZelLog(log);
    log.open = true;
    return 0;
}

bool KovMsg_NoSegUpdate() {
    LogState& log = Log();
    std::lock_guard<std::mutex> lock(log.mu);
    return log.open && log.noseg_update;
}

int KovMsg_Term() {
    LogState& log = Log();
    std::lock_guard<std::mutex> lock(log.mu);
    // The switch keeps its last setting: other connections of the process
    // may still post messages, and a switched-off "zellog" must not start
    // in the moment between one connection's close and the next open.
    log.open = false;
    log.group.reset();
    return 0;
}

void KovMsg_SetLogOps(const KovMsgLogOps* ops) {
    std::lock_guard<std::mutex> lock(Log().mu);
    Log().ops = ops;
    Log().found_kept = false;
    Log().found_group.reset();
}

void KovMsgP_SetConsolePath(const char* path) {
    std::lock_guard<std::mutex> lock(Log().mu);
    Log().console = path ? path : "";
}

void KovMsgP_SetField(KovMsgField* field, long long value) {
    char text[40];
    std::snprintf(text, sizeof text, "%lld", value);
    SetText(field, 'B', text);
}

void KovMsgP_SetField(KovMsgField* field, double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.3f", value);
    // Only a very large value is longer than the wire carries; it is shown
    // in exponent form rather than cut into a wrong number.
    if (std::strlen(text) > kWireTextMax) std::snprintf(text, sizeof text, "%.6g", value);
    SetText(field, 'D', text);
}

void KovMsgP_SetField(KovMsgField* field, int value) {
    char text[40];
    std::snprintf(text, sizeof text, "%d", value);
    SetText(field, 'I', text);
}

void KovMsgP_SetField(KovMsgField* field, short value) {
    char text[40];
    std::snprintf(text, sizeof text, "%hd", value);
    SetText(field, 'N', text);
}

void KovMsgP_SetField(KovMsgField* field, const char* value) {
    field->kind = 'S';
    field->string = value;
    field->text[0] = '\0';
}

int KovCS_HandleMsgv(KovServer* server, int index, KovDocHandle* handle, char doc_kind,
                     KovCSGetDataFunc data, int kind, std::va_list args) {
    KovMsgField fields[kKovMsgMaxFields] = {};
    int n = ReadValues(kind, args, fields);
    if (n < 0) return kKovCSFailed;
    return KovMsg(server, index, n, fields, handle, doc_kind, data);
}

int KovCS_HandleMsg(KovServer* server, int index, KovDocHandle* handle, char doc_kind,
                    KovCSGetDataFunc data, int kind, ...) {
    std::va_list args;
    va_start(args, kind);
    int rc = KovCS_HandleMsgv(server, index, handle, doc_kind, data, kind, args);
    va_end(args);
    return rc;
}

int KovCS_Msgv(KovServer* server, int index, int kind, std::va_list args) {
    return KovCS_HandleMsgv(server, index, nullptr, 'D', nullptr, kind, args);
}

int KovCS_Msg(KovServer* server, int index, int kind, ...) {
    std::va_list args;
    va_start(args, kind);
    int rc = KovCS_HandleMsgv(server, index, nullptr, 'D', nullptr, kind, args);
    va_end(args);
    return rc;
}

int KovMsgP_Format(const KovServer* server, int index, int count, const KovMsgField* fields,
                   char* text, std::size_t size) {
    KovMsgsInfo row;
    if (KovMSGS_GetMessage(index, &row) != 0) {
        // An index outside the table still reaches the log, under its own
        // number, so that the failing caller can be found.
        row = KovMsgsInfo{index, index, 4, kKovMsgClassGeneral, kKovMsgFlagSysLog, kMessageError};
    } else if (!row.text || !*row.text) {
        row.text = kNoText;
    }
    if (!text || size == 0) return row.flags;

    // The inserts: each value's text, cut to 512 characters; missing ones
    // are empty.
    std::string values[kKovMsgMaxFields];
    const char* inserts[kKovMsgMaxFields];
    if (count > kKovMsgMaxFields) count = kKovMsgMaxFields;
    if (!fields || count < 0) count = 0;
    for (int i = 0; i < kKovMsgMaxFields; ++i) {
        const char* v = "";
        if (i < count) v = fields[i].kind == 'S' ? fields[i].string : fields[i].text;
        if (!v) v = "";
        values[i].assign(v, strnlen(v, kKovMsgValueMax));
        inserts[i] = values[i].c_str();
    }
    std::size_t len = static_cast<std::size_t>(KovMSGS_FormatString(text, size, row.text, inserts));

    if ((row.flags & kKovMsgFlagServerId) && server) {
        // A forwarded message names the server it came from by the client
        // information of the connection; any other names this server.
        const KovConnectFlags1 f1 = server->conn.flags1;
        bool forwarded = (f1 & kKovCF1Forwarded) && !(f1 & kKovCF1ObjectServer);
        const char* who = forwarded ? server->msg_info.identity : server->server_name;
        std::size_t who_size =
            forwarded ? sizeof server->msg_info.identity : sizeof server->server_name;
        std::string tail = "  Srvr->" + std::string(who, strnlen(who, who_size)) + "<-";
        std::size_t n = std::min(tail.size(), size - 1 - len);
        std::memcpy(text + len, tail.data(), n);
        text[len + n] = '\0';
    }
    return row.flags;
}

namespace {

// The table's row of message `index`, as posting uses it: an index outside
// the table is a logged message of its own number.
KovMsgsInfo RowOf(int index) {
    KovMsgsInfo row;
    if (KovMSGS_GetMessage(index, &row) != 0) {
        row = KovMsgsInfo{index, index, 4, kKovMsgClassGeneral, kKovMsgFlagSysLog, nullptr};
    }
    return row;
}

// Whether posting `row` on `server` returns text to the client or records
// it anywhere.
bool Heard(const KovServer* server, const KovMsgsInfo& row, bool may_forward) {
    if (row.flags & kKovMsgFlagClient) return true;
    const bool storing = t_recording || (server && (server->conn.flags1 & kKovCF1StoringSysLog));
    const bool severe = row.severity == 1 || row.severity == 2;
    if (storing || severe) return true;
    return (row.flags & kKovMsgFlagSysLog) && !RecordsNothing(server, row, may_forward);
}

int Post(KovServer* server, int index, int count, const KovMsgField* fields, KovDocHandle* handle,
         char doc_kind, KovCSGetDataFunc data, bool may_forward) {
    // A message nobody takes is not formatted (most logons and logoffs).
    KovMsgsInfo row = RowOf(index);
    if (!Heard(server, row, may_forward)) return 0;
    char text[kKovMsgTextSize];
    int flags = KovMsgP_Format(server, index, count, fields, text, sizeof text);

    int rc = 0;
    if (flags & kKovMsgFlagClient) {
        if (!server) {
            ToStderr(text);
        } else if (server->conn.flags1 & kKovCF1OwnRecord) {
            // A server's own record has no client to return the text to.
        } else if (server->msg_callback) {
            if (server->msg_callback(server->msg_user_data, text) != 0) rc = 6;
        } else {
            ToStderr(text);
        }
    }

    row.flags = static_cast<std::uint8_t>(flags);
    const bool storing = t_recording || (server && (server->conn.flags1 & kKovCF1StoringSysLog));
    const bool severe = row.severity == 1 || row.severity == 2;
    if (!(flags & kKovMsgFlagSysLog) && !severe && !storing) return rc;

    const bool outer = !t_recording;
    t_recording = true;
    int log_rc = Record(server, index, count, fields, row, text, storing, may_forward,
                        Attachments{handle, doc_kind, data});
    if (outer) t_recording = false;
    return log_rc > 1 ? log_rc : rc;
}

}  // namespace

int KovMsg(KovServer* server, int index, int count, const KovMsgField* fields, KovDocHandle* handle,
           char doc_kind, KovCSGetDataFunc data) {
    return Post(server, index, count, fields, handle, doc_kind, data, true);
}

bool KovMsg_Heard(const KovServer* server, int index) {
    return Heard(server, RowOf(index), true);
}

int KovMsg_Received(KovServer* server, int index, int count, const KovMsgField* fields,
                    KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data) {
    return Post(server, index, count, fields, handle, doc_kind, data, false);
}

bool KovMsgP_ZelLogSettle(int timeout_ms) {
    ZelLogRunner* r = g_runner;
    std::unique_lock<std::mutex> lock(r->mu);
    return r->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [r] { return r->waiting.empty() && !r->busy && r->dropped == 0; });
}
