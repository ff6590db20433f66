// Message posting: every operational message of the system is posted by
// its row index in the message table with up to nine typed values.
//
// KovCS_Msg takes the values as a list tagged with kind letters ('B' 64-bit
// integer, 'D' double, 'I' 32-bit integer, 'N' 16-bit integer, 'S' string,
// 'V' end of the list). KovCS_Post is the same with the kinds taken from the
// C++ types of the values, so that a value of the wrong type does not
// compile; new code should use it.
//
// KovMsg turns the index and the values into the message text, formatted by
// the message module's own bounded formatter (texts are never handed to
// printf as formats), and returns the text to the client: through the
// connection's message callback, or on the standard error stream when there
// is no connection or no callback.
//
// KovMsg then records a logged message (message flag 0x1, severity 1 or 2,
// or any message raised while a log message is being stored). On the
// library server's own connection it is stored as a document of the
// "System Log" application group, as the class masks say; whenever that
// group does not exist, or the store fails, the message is written to the
// console as one line and handed to the installation's "zellog" command
// (unless ZEL_DISABLE_ZELLOG says not to), which runs beside the request,
// one run at a time per process (see kKovZelLogWaiting). On any other connection a
// logged message is forwarded to the library server (request 91). Reading
// the group, storing and forwarding are request operations, which sit
// above this layer: the request layer installs them with KovMsg_SetLogOps.
// A message raised while one is recorded is never stored or forwarded, and
// a message that arrived forwarded is never forwarded again.

#ifndef SERVER_ZELMSG_H_
#define SERVER_ZELMSG_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "wire/zelserver.h"

// The document a message concerns (its handle travels with request 91),
// the "System Log" group and its storage set: the wire layer's records.
struct KovDocHandle;
struct KovApplGroup;
struct KovStorageSet;

// Longest formatted message, with its terminator.
inline constexpr int kKovMsgTextSize = 8192;
// Longest value put into a text; longer values are cut.
inline constexpr int kKovMsgValueMax = 512;

// Posts message `index` with values tagged by kind letters, ending with
// 'V'. Values after the ninth are not used. Result 0; kKovCSFailed for a kind letter
// outside the list (nothing is posted) or when the client's message
// callback fails.
int KovCS_Msg(KovServer* server, int index, int kind, ...);
int KovCS_Msgv(KovServer* server, int index, int kind, std::va_list args);

// The same with application data or a data callback that supplies the text
// of a log document.
int KovCS_HandleMsg(KovServer* server, int index, KovDocHandle* handle, char doc_kind,
                    KovCSGetDataFunc data, int kind, ...);
int KovCS_HandleMsgv(KovServer* server, int index, KovDocHandle* handle, char doc_kind,
                     KovCSGetDataFunc data, int kind, std::va_list args);

// Formats message `index` with `count` values, returns it to the client and
// records it. Result: the first failure of recording (kKovCSFailed while there is no
// "System Log" group to store into, or when "zellog" cannot be started;
// a failed forward's result), else the client callback's result.
int KovMsg(KovServer* server, int index, int count, const KovMsgField* fields, KovDocHandle* handle,
           char doc_kind, KovCSGetDataFunc data);

// Whether KovMsg would return message `index` to the client or record it
// anywhere (store, forward, console or "zellog"); false lets a caller skip
// working out values that nobody would read.
bool KovMsg_Heard(const KovServer* server, int index);

// KovMsg for a message that another process forwarded here (request 91):
// it is recorded in this process and never forwarded again, so a message
// makes at most one hop whatever the servers' links say.
int KovMsg_Received(KovServer* server, int index, int count, const KovMsgField* fields,
                    KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data);

// Formats message `index` with its values as KovMsg does (the server
// identity included) into `text` of `size` bytes; returns the row's message
// flags. Module-private, declared for tests.
int KovMsgP_Format(const KovServer* server, int index, int count, const KovMsgField* fields,
                   char* text, std::size_t size);

// --- The system log ---------------------------------------------------------

// Opens the system log for the process: once (again when `force` is not
// 0). Finds the "System Log" group through the installed group reader on
// a local connection: no reader or no such group leaves the log without a
// group (result 0); a group without a text application ('T') gives kKovCSFailed, any
// other failure of the reader its result. Then reads ZEL_NOSEG_UPDATE and
// ZEL_DISABLE_ZELLOG from section "CFG" of the connection's configuration;
// with ZEL_NOSEG_UPDATE set, a group read now gets kKovAGTypeCurrentSegment
// in its type (its adds then go to the current segment and leave the
// segment's counts alone). Result 0 or the failure.
int KovMsg_Init(KovServer* server, int force);
// Whether the open log was opened with ZEL_NOSEG_UPDATE set: the adds to
// the System Log group ask it, as the group they work on is the
// catalogue's row, not the log's record.
bool KovMsg_NoSegUpdate();
// Closes the system log; the next KovMsg_Init reads everything again (the
// "zellog" switch keeps its setting until then). Result 0.
int KovMsg_Term();

// The request operations the log uses, installed by the request layer.
struct KovMsgLogOps {
    // Sends a message to the library server of `server` (KovCS_SysLogAdd).
    int (*forward)(KovServer* server, int index, int count, const KovMsgField* fields,
                   KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data);
    // Reads the "System Log" group with its fields and applications, and
    // its storage set (KovCS_MsgInit): 0, kKovCSNotFound when there is no such group,
    // or a failure. What it hands out is freed with ZelXDR_Free and free.
    int (*find_group)(KovServer* server, KovApplGroup** group, KovStorageSet** set);
    // Stores one message as a document of the group (KovCS_DocAdd): `row`
    // holds the index values in the group's field order, `doc_kind` is the
    // message's document kind letter, `comp_type` the text application's
    // compression type. 0 or a failure. The log marks the connection as
    // storing (KovConnectFlags1 0x4000) around the call.
    int (*store_row)(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                     const struct KovMsgLogRow* row, KovDocHandle* handle, char doc_kind,
                     char comp_type, KovCSGetDataFunc data);
};

// The index values of one "System Log" row.
struct KovMsgLogRow {
    std::int64_t time;  // seconds since the epoch
    char user[262];     // user id, "-" and alias; cased and cut as the group says
    char severity;      // '1' to '5'
    std::int16_t number;
    char text[255];  // at most 254 characters
    char doc_kind;   // 'A' application data, 'T' a text document, else 'N'
    std::int32_t pid;
    char identity[61];
};

// Installs `ops` (kept by pointer; null removes them). Without a forward,
// a message that would be forwarded fails with kKovCSFailed and goes to the console;
// without a group reader the log runs without a group.
void KovMsg_SetLogOps(const KovMsgLogOps* ops);

// "zellog" runs one at a time in each process, each waiting for the end
// of the one before; at most this many wait their turn, and a message that
// comes while as many wait does not start it (such messages are counted
// and the count written to the console once the waiting runs are done).
inline constexpr std::size_t kKovZelLogWaiting = 32;

// Waits up to `timeout_ms` for this process's runs of "zellog" to be done
// (none running, none waiting, none left to report); whether they are.
// Module-private, for tests and benchmarks.
bool KovMsgP_ZelLogSettle(int timeout_ms);

// The file console lines are written to; null restores the default: the
// file named by the environment variable ZEL_CONSOLE when that is set and
// not empty, else "/dev/console". Module-private, for tests.
void KovMsgP_SetConsolePath(const char* path);

// --- The typed front --------------------------------------------------------

// Fills one field from a value; the kind follows from the overload.
void KovMsgP_SetField(KovMsgField* field, long long value);    // 'B'
void KovMsgP_SetField(KovMsgField* field, double value);       // 'D'
void KovMsgP_SetField(KovMsgField* field, int value);          // 'I'
void KovMsgP_SetField(KovMsgField* field, short value);        // 'N'
void KovMsgP_SetField(KovMsgField* field, const char* value);  // 'S'

template <typename T>
struct KovMsgKindOf {
    // The types a value may have. Anything else (unsigned numbers, bool,
    // float, std::string, ...) is refused at compile time rather than
    // converted behind the caller's back.
    static constexpr bool kAllowed =
        std::is_same_v<T, long long> || (std::is_same_v<T, long> && sizeof(long) == 8) ||
        std::is_same_v<T, double> || std::is_same_v<T, int> || std::is_same_v<T, short> ||
        std::is_same_v<T, const char*> || std::is_same_v<T, char*>;
};

template <typename T>
inline void KovMsgP_Put(KovMsgField* fields, int* n, T value) {
    static_assert(KovMsgKindOf<T>::kAllowed,
                  "message values are long long/int64_t, double, int, short or C strings");
    if (*n >= kKovMsgMaxFields) return;  // values after the ninth are not used
    if constexpr (std::is_same_v<T, long>) {
        KovMsgP_SetField(&fields[*n], static_cast<long long>(value));
    } else if constexpr (std::is_same_v<T, char*>) {
        KovMsgP_SetField(&fields[*n], static_cast<const char*>(value));
    } else {
        KovMsgP_SetField(&fields[*n], value);
    }
    ++*n;
}

// Posts message `index` with the values, their kinds taken from their types.
template <typename... Values>
int KovCS_Post(KovServer* server, int index, Values... values) {
    KovMsgField fields[kKovMsgMaxFields] = {};
    int n = 0;
    (KovMsgP_Put(fields, &n, values), ...);
    return KovMsg(server, index, n, fields, nullptr, 'D', nullptr);
}

#endif  // SERVER_ZELMSG_H_
