// Statuses: the conversion of a request-layer result into the library's
// result and reason, and the message inserts a status points at.
//
// The library's codes are its own: every request-layer result passes
// through CsConvertReturnCode with the kind of the operation that made it.
// The conversion never calls the server; with a session it also copies the
// connection's last server message into the session, where the status
// points at it until the session's next conversion or its logoff.

#include <cstring>

#include "client/zelcsvlg.h"
#include "wire/zelcs_results.h"
#include "wire/zelxport.h"

namespace {

// Reason of request-layer results 6 and 8 by operation kind; kinds beyond
// the table give 9.
constexpr long kReasonByKind[64] = {
    0,  8,  9,  10, 10, 10, 10, 10, 10, 10,  // 0-9
    10, 10, 13, 14, 15, 16, 1,  17, 22, 23,  // 10-19
    24, 24, 11, 12, 12, 18, 19, 88, 89, 20,  // 20-29
    90, 91, 21, 21, 21, 21, 25, 26, 86, 86,  // 30-39
    86, 27, 85, 85, 85, 85, 85, 85, 87, 87,  // 40-49
    87, 87, 87, 87, 87, 87, 87, 87, 87, 87,  // 50-59
    87, 87, 87, 94,                          // 60-63
};

long ReasonByKind(int kind) {
    return kind >= 0 && kind < 64 ? kReasonByKind[kind] : 9;
}

// Reason of result 5 (exists, duplicate, still referenced) by kind.
long ExistsReason(int kind) {
    switch (kind) {
        case 4:
        case 26:
        case 29:
        case 49:
        case 56:
            return 93;
        case 24:
            return 12;
        default:
            return CSV_REASON_NOT_FOUND;
    }
}

}  // namespace

CsvStatus CsStatusStart(CsvServer* session) {
    CsvStatus status{};
    status.inserts = session != nullptr ? &session->inserts : nullptr;
    return status;
}

void CsSetInsert(CsvServer* session, int index, const void* value, std::int32_t kind) {
    if (session == nullptr || index < 0 || index >= 5) return;
    session->inserts.insert[index].value.ptr = value;
    session->inserts.insert[index].kind = kind;
}

void CsSetInsertText(CsvServer* session, int index, const char* text) {
    CsSetInsert(session, index, text, CSV_INSERT_TEXT);
}

void CsSetInsertBound(CsvServer* session, int index, char type, std::int64_t value) {
    if (session == nullptr || index < 0 || index >= 5) return;
    auto& cell = session->insert_numbers[index];
    switch (type) {
        case 'I':
            cell.i32 = static_cast<std::int32_t>(value);
            CsSetInsert(session, index, &cell.i32, CSV_INSERT_INT32);
            break;
        case 'N':
            cell.i16 = static_cast<std::int16_t>(value);
            CsSetInsert(session, index, &cell.i16, CSV_INSERT_INT16);
            break;
        default:
            cell.i64 = value;
            CsSetInsert(session, index, &cell.i64, CSV_INSERT_INT64);
            break;
    }
}

void CsSetInsertDouble(CsvServer* session, int index, double value) {
    if (session == nullptr || index < 0 || index >= 5) return;
    session->insert_numbers[index].dbl = value;
    CsSetInsert(session, index, &session->insert_numbers[index].dbl, CSV_INSERT_DOUBLE);
}

void CsSetInsertNumber(CsvServer* session, int index, std::intptr_t number) {
    if (session == nullptr || index < 0 || index >= 5) return;
    session->inserts.insert[index].value.number = number;
    session->inserts.insert[index].kind = CSV_INSERT_NUMBER;
}

CsvStatus CsRefused(CsvServer* session, int kind) {
    CsvStatus status = CsStatusStart(session);
    return CsConvertReturnCode(&status, session, kKovCSNotPossible, kind);
}

CsvStatus CsConvertReturnCode(CsvStatus* status, CsvServer* session, KovCS result, int kind) {
    *status = CsStatusStart(session);
    switch (result) {
        case kKovCSOk:
            break;
        case kKovCSCancelled:
            CsSetStatus(status, CSV_RC_CANCELLED, 0);
            break;
        case kKovCSNoConnection:
            CsSetStatus(status, CSV_RC_FAILURE, CSV_REASON_NO_CONNECTION);
            if (session != nullptr) CsSetInsertText(session, 0, session->conn.msg_name);
            break;
        case kKovCSConvertFailed:
            CsSetStatus(status, CSV_RC_FAILURE, CSV_REASON_CONVERSION);
            break;
        case kKovCSNoTransport:
            CsSetStatus(status, CSV_RC_FAILURE, CSV_REASON_NO_TRANSPORT);
            if (session != nullptr) {
                // Copied: the name goes with the transport when the
                // connection closes.
                const char* name = KovXPORTP_LibraryName(&session->conn.conn);
                const std::size_t n =
                    name != nullptr ? strnlen(name, sizeof session->insert_text - 1) : 0;
                std::memcpy(session->insert_text, name != nullptr ? name : "", n);
                session->insert_text[n] = '\0';
                CsSetInsertText(session, 0, session->insert_text);
            }
            break;
        case kKovCSExists:
            CsSetStatus(status, CSV_RC_FAILURE, ExistsReason(kind));
            break;
        case kKovCSFailed:
        case kKovCSNotPossible:
            CsSetStatus(status, CSV_RC_FAILURE, ReasonByKind(kind));
            break;
        case kKovCSBusy:
            CsSetStatus(status, CSV_RC_FAILURE, 33);
            break;
        case kKovCSNoMemory:
            CsSetStatus(status, CSV_RC_FAILURE, CSV_REASON_NO_MEMORY);
            break;
        case kKovCSNotAvailable:
            if (kind == kCsKindDocGet) {
                CsSetStatus(status, CSV_RC_DATA_NOT_AVAILABLE, CSV_REASON_DATA_NOT_AVAILABLE);
            } else {
                CsSetStatus(status, CSV_RC_FAILURE, CSV_REASON_NOT_APPLICABLE);
            }
            break;
        case kKovCSNotFound:
            CsSetStatus(status, CSV_RC_FAILURE, CSV_REASON_NOT_FOUND);
            break;
        case kKovCSPasswordExpired:
            CsSetStatus(status, CSV_RC_PASSWORD_EXPIRED, 0);
            break;
        case kKovCSNotAuthorised:
            CsSetStatus(status, CSV_RC_NOT_AUTHORISED, CSV_REASON_NOT_AUTHORISED);
            break;
        case 14:
            CsSetStatus(status, CSV_RC_FAILURE, 36);
            break;
        case kKovCSTimedOut:
            CsSetStatus(status, CSV_RC_TIMED_OUT, CSV_REASON_TIMED_OUT);
            break;
        case kKovCSNotSupported:
            CsSetStatus(status, CSV_RC_FAILURE, CSV_REASON_NOT_SUPPORTED);
            break;
        default:
            // Negative and above 16: success, as the library has always read
            // them. A server never sends such a code (its dispatcher turns
            // one into 6), so only a local operation's internal code lands
            // here.
            break;
    }
    if (session != nullptr) {
        const std::size_t n = strnlen(session->conn.msg_text, sizeof session->server_message - 1);
        std::memcpy(session->server_message, session->conn.msg_text, n);
        session->server_message[n] = '\0';
        status->server_message = session->server_message;
    }
    return *status;
}

CsvStatus CsNoMemory(CsvServer* session) {
    CsvStatus status = CsStatusStart(session);
    return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NO_MEMORY);
}
