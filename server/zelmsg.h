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
// or any message raised while a log message is being stored). Storing it
// as a document of the "System Log" application group waits for document
// storage; until then, and whenever that group does not exist, a logged
// message is written to the console as one line and handed to the
// installation's "zellog" command (unless ZEL_DISABLE_ZELLOG says not to).
// Forwarding from other processes to the library server is not done yet.

#ifndef SERVER_ZELMSG_H_
#define SERVER_ZELMSG_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "wire/zelserver.h"

// The application whose data accompanies a message; the catalogue's record.
struct KovAppl;

// Longest formatted message, with its terminator.
inline constexpr int kKovMsgTextSize = 8192;
// Longest value put into a text; longer values are cut.
inline constexpr int kKovMsgValueMax = 512;

// Posts message `index` with values tagged by kind letters, ending with
// 'V'. Values after the ninth are not used. Result 0; 6 for a kind letter
// outside the list (nothing is posted) or when the client's message
// callback fails.
int KovCS_Msg(KovServer* server, int index, int kind, ...);
int KovCS_Msgv(KovServer* server, int index, int kind, std::va_list args);

// The same with application data or a data callback that supplies the text
// of a log document.
int KovCS_HandleMsg(KovServer* server, int index, KovAppl* appl, char doc_kind,
                    KovCSGetDataFunc data, int kind, ...);
int KovCS_HandleMsgv(KovServer* server, int index, KovAppl* appl, char doc_kind,
                     KovCSGetDataFunc data, int kind, std::va_list args);

// Formats message `index` with `count` values, returns it to the client and
// records it. Result: the first failure of recording (6 while there is no
// "System Log" group to store into, or when "zellog" cannot be started),
// else the client callback's result.
int KovMsg(KovServer* server, int index, int count, const KovMsgField* fields, KovAppl* appl,
           char doc_kind, KovCSGetDataFunc data);

// Formats message `index` with its values as KovMsg does (the server
// identity included) into `text` of `size` bytes; returns the row's message
// flags. Module-private, declared for tests.
int KovMsgP_Format(const KovServer* server, int index, int count, const KovMsgField* fields,
                   char* text, std::size_t size);

// --- The system log ---------------------------------------------------------

// Opens the system log for the process: once (again when `force` is not
// 0). Finds the "System Log" group (none yet: the log runs without one)
// and reads ZEL_DISABLE_ZELLOG from section "CFG" of the connection's
// configuration. Result 0.
int KovMsg_Init(KovServer* server, int force);
// Closes the system log; the next KovMsg_Init reads everything again (the
// "zellog" switch keeps its setting until then). Result 0.
int KovMsg_Term();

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
