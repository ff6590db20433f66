// Message posting: the letter-tagged value lists, their conversion into
// message fields, and the first half of KovMsg (formatting the text and
// returning it to the client).
//
// Posting keeps no shared state: each call formats into its own buffers, so
// it runs in any connection thread or process. Values are turned into text
// with fixed formats only; the message text itself goes through the message
// module's formatter, which knows nothing but positional string inserts.

#include "server/zelmsg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/zelmsgs.h"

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

}  // namespace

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

int KovCS_HandleMsgv(KovServer* server, int index, KovAppl* appl, char doc_kind,
                     KovCSGetDataFunc data, int kind, std::va_list args) {
    KovMsgField fields[kKovMsgMaxFields] = {};
    int n = ReadValues(kind, args, fields);
    if (n < 0) return 6;
    return KovMsg(server, index, n, fields, appl, doc_kind, data);
}

int KovCS_HandleMsg(KovServer* server, int index, KovAppl* appl, char doc_kind,
                    KovCSGetDataFunc data, int kind, ...) {
    std::va_list args;
    va_start(args, kind);
    int rc = KovCS_HandleMsgv(server, index, appl, doc_kind, data, kind, args);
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

int KovMsg(KovServer* server, int index, int count, const KovMsgField* fields, KovAppl*, char,
           KovCSGetDataFunc) {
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
    // Recording the message follows here once the system log is present.
    return rc;
}
