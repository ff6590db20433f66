// The distribution log, the debug line and the record printers of report
// distribution (see zelrdlog.h).

#include "distribution/zelrdlog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/zeldate.h"
#include "platform/zelsettings.h"
#include "request/zelcs_passwd.h"
#include "wire/zelserver.h"

// --- The distribution log -------------------------------------------------------

namespace {

// The client's host as the transport knows it; empty on a connection that
// is not the server's own.
std::string ClientText(KovServer* server) {
    return server ? KovCSP_ClientAddress(server) : std::string();
}

// The time text of a line: the current time of type 'C' in that type's
// default format. Lines come many to the second, and making the text (the
// zone's offset, then the format) costs about as much as the rest of the
// line, so the thread keeps its last text with the second (UTC) and the
// format it was made for, and makes it anew when either moves. A process
// that changes its date record's names in place sees them from the next
// second on.
const char* TimeText() {
    struct Kept {
        time_t second = -1;
        std::string format;
        char text[KOVDATE_STRING_SIZE] = {};
    };
    thread_local Kept kept;
    const time_t now = time(nullptr);
    const char* format = KovDate_GetDefaultFormat(nullptr, 'C');
    if (now == kept.second && kept.format == format) return kept.text;
    const KovDateType wall = KovDate_Convert(static_cast<KovDateType>(now), 'Z', 'C');
    if (wall < 0 || !KovDate_DateToString(kept.text, wall, nullptr, 'C')) {
        kept.text[0] = '\0';
        kept.second = -1;  // no text is kept for the next line
        return kept.text;
    }
    kept.second = now;
    kept.format = format;
    return kept.text;
}

// The longest prefix a line gets, as the 512-byte buffer it was first
// printed into allowed.
constexpr std::size_t kPrefixMax = 511;

// Appends `n` as "%03d" prints it: three digits with leading zeros for the
// layer and operation numbers there are, printf for any other.
void AppendNumber(std::string* out, int n) {
    if (n >= 0 && n <= 999) {
        const char digits[3] = {static_cast<char>('0' + n / 100),
                                static_cast<char>('0' + n / 10 % 10),
                                static_cast<char>('0' + n % 10)};
        out->append(digits, 3);
        return;
    }
    char text[16];
    const int len = std::snprintf(text, sizeof text, "%03d", n);
    out->append(text, static_cast<std::size_t>(len));
}

// Replaces *out with "<time> - [<client>:<user>] - [<layer>:<operation>] -".
// Put together piece by piece: a format to print it took as long as making
// the rest of the line, and every line needs one.
void MakePrefix(std::string* out, KovServer* server, const std::string& client, int layer,
                int operation) {
    const char* user = server ? server->msg_info.user_id : "";
    out->clear();
    out->append(TimeText());
    out->append(" - [");
    out->append(client);
    out->push_back(':');
    out->append(user);
    out->append("] - [");
    AppendNumber(out, layer);
    out->push_back(':');
    AppendNumber(out, operation);
    out->append("] -");
    if (out->size() > kPrefixMax) out->resize(kPrefixMax);
}

std::string Prefix(KovServer* server, const std::string& client, int layer, int operation) {
    std::string prefix;
    MakePrefix(&prefix, server, client, layer, operation);
    return prefix;
}

// Appends `text` to `fd` with as few writes as the system allows; a part
// that cannot be written is lost.
void Append(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

// What a descriptor or a name leads to, as far as telling files apart
// needs: device, inode, link count and whether it is a plain file.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    nlink_t nlink = 0;
    bool regular = false;
};

// Fills *id for `name` under `dir` (fstatat's arguments); false when it
// cannot be looked at. The file's times are never asked for: on a file
// system with fine-grained time stamps, a look at them makes the next write
// stamp the file anew, which dirties the inode and costs a journal update
// for every line (each thread and process that appends to the log looks
// at it before every operation).
bool Identify(int dir, const char* name, int flags, FileId* id) {
#if defined(__linux__) && defined(STATX_INO)
    struct statx sx {};
    constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_NLINK;
    const int rc = statx(dir, name, flags, kWanted, &sx);
    if (rc == 0 && (sx.stx_mask & kWanted) == kWanted) {
        id->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        id->ino = static_cast<ino_t>(sx.stx_ino);
        id->nlink = static_cast<nlink_t>(sx.stx_nlink);
        id->regular = S_ISREG(sx.stx_mode);
        return true;
    }
    // A system without statx, or a file system that did not give those
    // fields, gets the plain look.
    if (rc != 0 && errno != ENOSYS) return false;
#endif
    struct stat st {};
    if (fstatat(dir, name, &st, flags) != 0) return false;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    id->nlink = st.st_nlink;
    id->regular = S_ISREG(st.st_mode);
    return true;
}

int OpenLog(const char* path) {
    // Appended to by every process, so never created exclusively; but a
    // link planted at the name is not followed, and a new file is the
    // owner's alone (the lines name users and their hosts).
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

constexpr auto kLookEvery = std::chrono::milliseconds(kKovRDLogLookMs);

// Gathered lines are written once they reach this size, so that a query of
// many rows neither holds them all nor writes a line at a time.
constexpr std::size_t kFlushAt = 4096;

// The log of this thread: the file its holds write to, kept open from one
// hold to the next together with the name it was opened by and what that
// name led to then, and the hold in progress: its connection record, its
// client text and its lines not yet written. Per thread, since the
// operations of a connection run on one thread.
struct ThreadLog {
    int fd = -1;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    std::chrono::steady_clock::time_point next_look{};  // of the name

    const KovServer* server = nullptr;
    bool sends = false;     // the hold's operation sends its request away
    bool attached = false;  // a line of the hold found its file
    bool started = false;   // the hold has made its first line
    std::string client;
    std::string pending;
    std::string prefix;  // of the line being made, kept for its room

    void Flush() {
        if (!pending.empty() && fd >= 0) Append(fd, pending);
        pending.clear();
    }
    void CloseFile() {
        if (fd >= 0) close(fd);
        fd = -1;
        path.clear();
    }
    // Makes `fd` the file `name` leads to: the kept one while it is still
    // the log, a new opening otherwise. False when it cannot be opened.
    //
    // The kept descriptor is looked at every time (cheap): a file that lost
    // its last name, removed or with another file renamed over it, is given
    // up at once, and so is a number that other code closed and reused,
    // which is neither written to nor closed.
    // Whether the name still leads to the kept file is looked up (which
    // walks the path and costs several times more) at most once per
    // kKovRDLogLookMs; a file renamed away meanwhile gets the lines of that
    // short time, so none are lost.
    bool Attach(const char* name) {
        FileId kept;
        if (fd >= 0 && (!Identify(fd, "", AT_EMPTY_PATH, &kept) || kept.dev != dev ||
                        kept.ino != ino)) {
            // Not ours any more: forgotten, never closed.
            fd = -1;
            path.clear();
        }
        FileId named;
        if (fd >= 0 && kept.nlink > 0 && path == name) {
            const auto now = std::chrono::steady_clock::now();
            if (now < next_look) return true;
            next_look = now + kLookEvery;
            if (Identify(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, &named) && named.regular &&
                named.dev == dev && named.ino == ino)
                return true;
        }
        CloseFile();
        const int opened = OpenLog(name);
        if (opened < 0) return false;
        FileId made;
        if (!Identify(opened, "", AT_EMPTY_PATH, &made)) {
            close(opened);
            return false;
        }
        fd = opened;
        path = name;
        dev = made.dev;
        ino = made.ino;
        next_look = std::chrono::steady_clock::now() + kLookEvery;
        return true;
    }
    void EndHold() {
        Flush();
        server = nullptr;
        sends = attached = started = false;
        client.clear();
    }
    ~ThreadLog() {
        EndHold();
        CloseFile();
    }
};
thread_local ThreadLog t_log;

// Before a fork the forking thread writes what it has gathered, so that
// the child neither loses the lines nor writes them a second time.
void FlushBeforeFork() {
    t_log.Flush();
}

void WatchForks() {
    static const bool registered = pthread_atfork(FlushBeforeFork, nullptr, nullptr) == 0;
    (void)registered;
}

}  // namespace

std::string KovRDP_LogPrefix(KovServer* server, int layer, int operation) {
    return Prefix(server, ClientText(server), layer, operation);
}

KovRDP_LogHold::KovRDP_LogHold(KovServer* server, bool sends)
    : holds_(server != nullptr && t_log.server == nullptr) {
    if (!holds_) return;
    t_log.server = server;
    t_log.sends = sends;
}

KovRDP_LogHold::~KovRDP_LogHold() {
    if (holds_) t_log.EndHold();
}

namespace {

// Set once a line has been made while no message catalogue was open: the
// row lookup's attempt to open one has been made in this process.
std::atomic<bool> g_catalogue_tried{false};

// The text of message row `message` for a line, null outside the table. A
// process without a catalogue (a client, mostly) tries to open one for the
// first line only, not for every line: when that fails the built-in texts
// are what every lookup gives. With a catalogue open the row is read
// through it as always.
const char* LineText(int message) {
    if (KovMSGS_GetHandle()->catd.load(std::memory_order_acquire) != nullptr ||
        !g_catalogue_tried.exchange(true, std::memory_order_acq_rel)) {
        KovMsgsInfo row;
        return KovMSGS_GetMessage(message, &row) == 0 ? row.text : nullptr;
    }
    // Outside the table the lookup gives the one "not found" text.
    const char* text = KovMSGS_GetMessageText(message);
    return text == KovMSGS_GetMessageText(-1) ? nullptr : text;
}

// Appends message row `message` with `prefix` and the texts inserted, as
// KovRD_OutputMessage prints it, newline included, to *out.
void AppendLine(std::string* out, int message, const char* prefix, const char* text1,
                const char* text2, const char* text3) {
    const char* text = LineText(message);
    if (text == nullptr) {
        *out += std::string(KovMSGS_GetMessageText(message)) + " (" + std::to_string(message) +
                ")\n";
        return;
    }
    // The inserts end at the first null text.
    const char* values[9] = {prefix, text1, text1 ? text2 : nullptr,
                             text1 && text2 ? text3 : nullptr};
    // Nearly every line fits the buffer on the stack; a longer one is made
    // again with room to spare.
    char first[1024];
    auto n = static_cast<std::size_t>(KovMSGS_FormatString(first, sizeof first, text, values));
    if (n + 1 < sizeof first) {
        out->append(first, n);
        out->push_back('\n');
        return;
    }
    std::string line(sizeof first * 4, '\0');
    for (;;) {
        n = static_cast<std::size_t>(KovMSGS_FormatString(line.data(), line.size(), text, values));
        if (n + 1 < line.size()) break;
        line.resize(line.size() * 4);  // it may have been cut: again with room
    }
    out->append(line, 0, n);
    out->push_back('\n');
}

std::string LogLine(int message, const char* prefix, const char* text1, const char* text2,
                    const char* text3) {
    std::string line;
    AppendLine(&line, message, prefix, text1, text2, text3);
    return line;
}

}  // namespace

void KovRD_OutputMessage(std::FILE* stream, int message, const char* prefix, const char* text1,
                         const char* text2, const char* text3) {
    if (!stream) return;
    std::fputs(LogLine(message, prefix ? prefix : "", text1, text2, text3).c_str(), stream);
}

void zelrdlog(KovServer* server, int message, int layer, int operation, const char* text1,
              const char* text2, const char* text3) {
    const char* path = KovSET_Env(kKovSetRdLog);
    if (!path || !*path) return;
    ThreadLog& log = t_log;
    if (log.server == nullptr || log.server != server) {
        // A line outside the hold: after the hold's lines so far, through a
        // file opened for it alone.
        log.Flush();
        const int fd = OpenLog(path);
        if (fd < 0) return;
        Append(fd, LogLine(message, KovRDP_LogPrefix(server, layer, operation).c_str(), text1,
                           text2, text3));
        close(fd);
        return;
    }
    // A line of the hold goes with the hold's other lines to the file the
    // name led to at the first of them; when the name itself changes, the
    // lines so far go to the old file and the rest to the new one.
    if (log.attached && log.path != path) {
        log.Flush();
        log.attached = false;
    }
    bool first = false;
    if (!log.attached) {
        WatchForks();
        if (!log.Attach(path)) return;
        first = !log.started;
        log.attached = log.started = true;
        log.client = ClientText(server);
    }
    MakePrefix(&log.prefix, server, log.client, layer, operation);
    AppendLine(&log.pending, message, log.prefix.c_str(), text1, text2, text3);
    // The first line of an operation that sends its request away is
    // written at once, ahead of the server's lines for that request.
    if ((first && log.sends) || log.pending.size() >= kFlushAt) log.Flush();
}

void zelrdlogp(KovServer* server, int operation, int message, int number1, int number2,
               int number3) {
    const std::string a = std::to_string(number1);
    const std::string b = std::to_string(number2);
    const std::string c = std::to_string(number3);
    zelrdlog(server, message, kKovRDLogDatabase, operation, a.c_str(), b.c_str(), c.c_str());
}

// --- The debug line ---------------------------------------------------------------

void zelrddebug(const char* file, const char* line, const char* text) {
    std::string out = std::string("[") + (file ? file : "") + ":" + (line ? line : "") + "]\t\t" +
                      (text ? text : "");
    if (out.size() > 255) out.resize(255);
    out += " \n";
    std::fwrite(out.data(), 1, out.size(), stderr);
}

// --- The printers -----------------------------------------------------------------

namespace {

// The column where every value starts, behind "\t**** " and the label.
constexpr int kLabelWidth = 20;

bool Head(const char* record, const void* pointer) {
    if (!pointer) {
        std::fputs("\n\t>>>> POINTER NULL\n\n", stdout);
        return false;
    }
    std::printf("\n\t>>>> Print %s:\n", record);
    return true;
}

void End() {
    std::fputs("\t>>>> Print end...\n\n", stdout);
}

void Line(const char* label, const std::string& value) {
    const std::string tag = std::string(label) + ":";
    std::printf("\t**** %-*s%s\n", kLabelWidth, tag.c_str(), value.c_str());
}

// A fixed text field, never read past its end.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}
template <std::size_t N>
std::string Text(const unsigned char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// Numbers and dates as 32-bit decimals, as the printers always showed them.
std::string Num(std::int64_t v) {
    return std::to_string(static_cast<std::int32_t>(v));
}
std::string Char(char c) {
    return std::string(1, c);
}
std::string Flag(char c) {
    return c ? "YES" : "NO";
}
std::string Hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

void Audit(const char* created_by, KovDateType create_date, const char* updated_by,
           KovDateType update_date, std::size_t size) {
    Line("create userid", std::string(created_by, strnlen(created_by, size)));
    Line("create date", Num(create_date));
    Line("update userid", std::string(updated_by, strnlen(updated_by, size)));
    Line("update date", Num(update_date));
}

void BannerFields(const KovRDBanner& b) {
    Line("id", Num(b.ban_id));
    Line("name", Text(b.name));
    Line("description", Text(b.description));
    Audit(b.created_by, b.create_date, b.updated_by, b.update_date, sizeof b.created_by);
    Line("type", Char(b.type));
    Line("sequence", Num(b.sequence));
    Line("format", Text(b.format));
}

void ReportFields(const KovRDReport& r) {
    Line("id", Num(r.rep_id));
    Line("name", Text(r.name));
    Line("description", Text(r.description));
    Audit(r.created_by, r.create_date, r.updated_by, r.update_date, sizeof r.created_by);
    Line("sequence", Num(r.sequence));
    Line("type", Char(r.qtype));
    Line("query", Text(r.sqlstr));
    Line("folder ID", Num(r.fid));
    Line("folder name", Text(r.folder));
    Line("applgroup ID", Num(r.agid));
    Line("applgroup name", Text(r.applgroup));
    Line("must match", Flag(r.nomatch));
}

}  // namespace

void print_KovRDBanner(const KovRDBanner* banner) {
    if (!Head("KovRDBanner", banner)) return;
    BannerFields(*banner);
    End();
}

void print_KovRDReport(const KovRDReport* report) {
    if (!Head("KovRDReport", report)) return;
    ReportFields(*report);
    End();
}

void print_KovRDBundle(const KovRDBundle* bundle) {
    if (!Head("KovRDBundle", bundle)) return;
    const KovRDBundle& b = *bundle;
    Line("id", Num(b.bun_id));
    Line("name", Text(b.name));
    Line("description", Text(b.description));
    Audit(b.created_by, b.create_date, b.updated_by, b.update_date, sizeof b.created_by);
    Line("notify", Hex(static_cast<unsigned char>(b.notify)));
    Line("notify_mask", Hex(b.notify_type));
    Line("notify_id", Num(b.notify_id));
    Line("format", Num(b.transform));
    Line("include manifest", Flag(b.manifest));
    Line("language", Text(b.lang));
    Line("banners", Num(b.num_banners));
    for (std::uint16_t i = 0; b.banners && i < b.num_banners; ++i) print_KovRDBanner(&b.banners[i]);
    Line("reports", Num(b.num_reports));
    for (std::uint16_t i = 0; b.reports && i < b.num_reports; ++i) print_KovRDReport(&b.reports[i]);
    End();
}

void print_KovRDSchedule(const KovRDSchedule* schedule) {
    if (!Head("KovRDSchedule", schedule)) return;
    const KovRDSchedule& s = *schedule;
    Line("id", Num(s.sched_id));
    Line("name", Text(s.name));
    Line("description", Text(s.description));
    Audit(s.created_by, s.create_date, s.updated_by, s.update_date, sizeof s.created_by);
    Line("retry", Flag(s.retry));
    static constexpr struct {
        KovRDScheduleRepeat bit;
        const char* name;
    } kFlags[] = {
        {KOVRD_REPEAT_FOREVER, "KOVRD_REPEAT_FOREVER"},
        {KOVRD_REPEAT_UNTIL, "KOVRD_REPEAT_UNTIL"},
        {KOVRD_REPEAT_ONCE, "KOVRD_REPEAT_ONCE"},
        {KOVRD_REPEAT_DAILY, "KOVRD_REPEAT_DAILY"},
        {KOVRD_REPEAT_WEEKLY, "KOVRD_REPEAT_WEEKLY"},
        {KOVRD_REPEAT_MONTHLY, "KOVRD_REPEAT_MONTHLY"},
        {KOVRD_REPEAT_LOAD, "KOVRD_REPEAT_LOAD"},
    };
    std::string repeat = Hex(s.repeat) + " (";
    bool first = true;
    for (const auto& f : kFlags) {
        if ((s.repeat & f.bit) == 0) continue;
        repeat += std::string(first ? "" : " ") + f.name;
        first = false;
    }
    Line("repeat", repeat + ")");
    Line("sc_day", Num(s.scday));
    Line("sc_hour", Num(s.schour));
    Line("sc_min", Num(s.scmin));
    Line("start date", Num(s.startdate));
    Line("end date", Num(s.enddate));
    End();
}

void print_KovRDDistribution(const KovRDDist* dist) {
    if (!Head("KovRDDist", dist)) return;
    const KovRDDist& d = *dist;
    std::fputs("\t----------------------------------------------------------------\n", stdout);
    Line("id", Num(d.dis_id));
    Line("bun_id", Num(d.bun_id));
    Line("sched_id", Num(d.sched_id));
    Line("sched_state", Char(d.sched_state));
    Line("name", Text(d.name));
    Line("description", Text(d.description));
    Audit(d.created_by, d.create_date, d.updated_by, d.update_date, sizeof d.created_by);
    Line("notify", Hex(static_cast<unsigned char>(d.notify)));
    Line("notify_mask", Hex(d.notify_type));
    Line("notify_id", Num(d.notify_id));
    Line("delivery", Char(d.delivery));
    Line("recipients", Num(d.num_recipients));
    std::string list = "{";
    for (std::uint16_t i = 0; d.recipients && i < d.num_recipients; ++i) {
        char pair[48];
        std::snprintf(pair, sizeof pair, "%s (%d,%c)", i ? "," : "", d.recipients[i].rec_id,
                      d.recipients[i].state);
        list += pair;
    }
    Line("recipient list", list + " }");
    End();
}

void print_KovRDRecipient(const KovRDRecipient* recipient) {
    if (!Head("KovRDRecipient", recipient)) return;
    Line("id", Num(recipient->rec_id));
    Line("state", Char(recipient->state));
    End();
}

void print_KovRDRecipInfo(const KovRDRecipInfo* info) {
    if (!Head("KovRDRecipInfo", info)) return;
    print_KovUser(info->user);
    print_KovPrinter(info->printer);
    End();
}

void print_KovUser(const KovUser* user) {
    if (!Head("KovUser", user)) return;
    // No password line: the record's password (or its hash) is never shown.
    Line("uid", Num(user->uid));
    Line("userid", Text(user->userid));
    Line("name", Text(user->name));
    Line("company", Text(user->company));
    Line("phone", Text(user->phone));
    Line("email", Text(user->email));
    Line("description", Text(user->description));
    End();
}

void print_KovPrinter(const KovPrinter* printer) {
    if (!Head("KovPrinter", printer)) return;
    Line("pid", Num(printer->pid));
    Line("name", Text(printer->name));
    Line("queue", Text(printer->queue));
    Line("type", Char(printer->type));
    Line("description", Text(printer->description));
    End();
}

void print_KovPrinterOptions(const KovPrinterOptions* options) {
    if (!Head("KovPrinterOptions", options)) return;
    Line("pid", Num(options->id));
    Line("name", Text(options->name));
    Line("type", Char(options->type));
    Line("option text", options->buf ? options->buf : "");
    End();
}

void print_KovRDSystemOptions(const KovRDSystemOptions* options) {
    if (!Head("KovRDSystemOptions", options)) return;
    const KovRDSystemOptions& o = *options;
    Line("run_state", Char(o.status));
    Line("interval", Num(o.interval));
    Line("max retries", Num(o.max_retry));
    Line("SMTP", Text(o.smtp));
    Line("from", Text(o.from_addr));
    Line("replyto", Text(o.to_addr));
    Line("attach", Text(o.attach));
    Line("processlog_mask", Hex(o.process_log));
    Line("upd_userid", Text(o.updated_by));
    Line("upd_date", Num(o.update_date));
    End();
}

void printlist_KovRDRecipInfo(const KovRDRecipInfoList* list) {
    if (!list) return;
    for (const KovRDRecipInfoNode* node = list->first; node; node = node->next)
        print_KovRDRecipInfo(node->info);
}
