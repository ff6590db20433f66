// The distribution log and the debug output of report distribution.
//
// The distribution log is a plain-text file that the environment variable
// ZEL_RD_LOG names: one line per entry into and exit from a request
// operation and per success or failure, each headed by
// "<time> - [<client>:<user>] - [<layer>:<operation>] -". Without the
// variable nothing is written. Lines are appended whole, so lines of
// several processes interleave whole; a link at the name is not followed,
// and a file made here has mode 0600. A line is written through a file
// opened for it and closed after it, except while a request operation
// holds the log (KovRDP_LogHold). Then the operation's lines are gathered
// and appended together when it ends: one write for an operation the
// process carries out itself. An operation that sends its request to a
// server writes its first line at once, so that the line lands before the
// server's lines for that request: two writes. Gathered lines go earlier
// when they grow long, when the thread writes a line outside the hold,
// and when the process forks. A process that dies in the middle of an
// operation loses the lines it had gathered. The client text of a hold is
// asked of the transport once. The file of a hold is the one the name
// leads to at the hold's first line. The thread keeps that file open for
// its next hold, which uses it again while it is still the log: a file
// that lost its last name (removed, or another file renamed over it) is
// given up at the next operation, a file renamed away within
// kKovRDLogLookMs (the name is looked up no more often, since the lookup
// costs more than the line), its lines of that short time going to the
// renamed file. A file renamed or removed during
// an operation still gets the rest of that operation's lines.
//
// The debug line writer and the record printers are debugging aids that
// nothing in the server calls. Debug lines go to standard error only; the
// printers write to standard output and never print a password or any
// other credential.

#ifndef DISTRIBUTION_ZELRDLOG_H_
#define DISTRIBUTION_ZELRDLOG_H_

#include <cstdio>
#include <string>

#include "distribution/zelrdfree.h"
#include "platform/zelmsgs.h"
#include "wire/zelxdrcs_rd.h"
#include "wire/zelxdrcs_users.h"

struct KovServer;

// The layer of a log line: the request operations, or the database layer.
enum KovRDLogLayer : int {
    kKovRDLogRequest = 0,
    kKovRDLogDatabase = 1,
};

// Operation numbers of the log lines.
enum KovRDLogOp : int {
    kKovRDOpBannerAdd = 0,
    kKovRDOpBannerDelete = 1,
    kKovRDOpBannerQuery = 2,
    kKovRDOpBannerUpdate = 3,
    kKovRDOpReportAdd = 4,
    kKovRDOpReportDelete = 5,
    kKovRDOpReportQuery = 6,
    kKovRDOpReportUpdate = 7,
    kKovRDOpBundleAdd = 8,
    kKovRDOpBundleDelete = 9,
    kKovRDOpBundleQuery = 10,
    kKovRDOpBundleUpdate = 11,
    kKovRDOpScheduleAdd = 12,
    kKovRDOpScheduleDelete = 13,
    kKovRDOpScheduleQuery = 14,
    kKovRDOpScheduleUpdate = 15,
    kKovRDOpDistributionAdd = 16,
    kKovRDOpDistributionDelete = 17,
    kKovRDOpDistributionQuery = 18,
    kKovRDOpDistributionUpdate = 19,
    kKovRDOpExecuteQuery = 20,
    kKovRDOpLoadAdd = 21,
    kKovRDOpLoadDelete = 22,
    kKovRDOpLoadQuery = 23,
    kKovRDOpRecipients = 24,
    kKovRDOpOptionsRead = 25,
    kKovRDOpOptionsUpdate = 26,
    kKovRDOpBundleContents = 27,
};

// How often, at most, a thread looks up whether the log's name still leads
// to the file it keeps open (milliseconds).
inline constexpr int kKovRDLogLookMs = 100;

// Rows of the built-in message table that the log writes.
inline constexpr int kKovRDMsgEnters = KovMSGS_IndexOf(8017);
inline constexpr int kKovRDMsgLeaves = KovMSGS_IndexOf(8018);
inline constexpr int kKovRDMsgQueryOk = KovMSGS_IndexOf(8019);
inline constexpr int kKovRDMsgQueryFailed = KovMSGS_IndexOf(8020);
inline constexpr int kKovRDMsgDeleteOk = KovMSGS_IndexOf(8021);
inline constexpr int kKovRDMsgDeleteFailed = KovMSGS_IndexOf(8022);
inline constexpr int kKovRDMsgAddOk = KovMSGS_IndexOf(8023);
inline constexpr int kKovRDMsgAddFailed = KovMSGS_IndexOf(8024);
inline constexpr int kKovRDMsgUpdateOk = KovMSGS_IndexOf(8025);
inline constexpr int kKovRDMsgUpdateFailed = KovMSGS_IndexOf(8026);
inline constexpr int kKovRDMsgContentFailed = KovMSGS_IndexOf(8144);
inline constexpr int kKovRDMsgBannerContentFailed = KovMSGS_IndexOf(8145);
inline constexpr int kKovRDMsgBannerContentOk = KovMSGS_IndexOf(8146);
inline constexpr int kKovRDMsgReportContentFailed = KovMSGS_IndexOf(8147);
inline constexpr int kKovRDMsgReportContentOk = KovMSGS_IndexOf(8148);

// Writes one log line: message row `message` with the prefix as its first
// insert and up to three texts as the next (a null text ends them). Layer
// and operation are printed as three digits. Nothing happens without
// ZEL_RD_LOG or when its file cannot be opened.
void zelrdlog(KovServer* server, int message, int layer, int operation, const char* text1 = nullptr,
              const char* text2 = nullptr, const char* text3 = nullptr);
// The database layer's form: the three numbers as "%d" texts, layer 1.
void zelrdlogp(KovServer* server, int operation, int message, int number1, int number2,
               int number3);
// Prints message row `message` with the prefix and the texts to `stream`,
// then a newline.
void KovRD_OutputMessage(std::FILE* stream, int message, const char* prefix, const char* text1,
                         const char* text2, const char* text3);
// The prefix of a log line as zelrdlog makes it (declared for tests).
std::string KovRDP_LogPrefix(KovServer* server, int layer, int operation);

// Holds the distribution log for the lines of one request operation on
// `server` made by this thread while the object lives (see above);
// `sends` says that the operation sends its request to a server. An
// operation nested in one that holds the log already, or on another
// connection record, takes nothing over: its lines go as they would
// without it.
class KovRDP_LogHold {
  public:
    KovRDP_LogHold(KovServer* server, bool sends);
    ~KovRDP_LogHold();
    KovRDP_LogHold(const KovRDP_LogHold&) = delete;
    KovRDP_LogHold& operator=(const KovRDP_LogHold&) = delete;

  private:
    bool holds_;
};

// Writes "[file:line]", two tabs and `text`, cut to 255 characters and
// followed by " \n", to standard error. Nothing is written to a file: a
// fixed name in a shared directory is open to anyone who places a link
// there first. Null texts count as empty.
void zelrddebug(const char* file, const char* line, const char* text);

// Debug printers: one record (null prints a "POINTER NULL" block) to
// standard output, a line per field.
void print_KovRDBanner(const KovRDBanner* banner);
void print_KovRDReport(const KovRDReport* report);
void print_KovRDBundle(const KovRDBundle* bundle);
void print_KovRDSchedule(const KovRDSchedule* schedule);
void print_KovRDDistribution(const KovRDDist* dist);
void print_KovRDRecipient(const KovRDRecipient* recipient);
void print_KovRDRecipInfo(const KovRDRecipInfo* info);
// The user's identity and contact fields; never its password.
void print_KovUser(const KovUser* user);
void print_KovPrinter(const KovPrinter* printer);
void print_KovPrinterOptions(const KovPrinterOptions* options);
void print_KovRDSystemOptions(const KovRDSystemOptions* options);
// Every record of the list, in order.
void printlist_KovRDRecipInfo(const KovRDRecipInfoList* list);

#endif  // DISTRIBUTION_ZELRDLOG_H_
