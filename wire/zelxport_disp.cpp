// The dispatcher's frame: the per-request set-up and completion around the
// adapter of a request code, the compression policy, and the two requests
// the connection itself answers before any operation runs (protocol
// version and logon). The adapters of the other codes are in
// zelxport_disp_ops.cpp; the streaming callbacks they pass are bridged in
// zelxport_disp_cb.cpp.
#include "wire/zelxport_disp.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/zeltrace.h"
#include "wire/zelxdrcs.h"
#include "wire/zelxport.h"
#include "wire/zelxport_cb.h"
#include "wire/zelxport_disp_int.h"
#include "wire/zelxport_hdr.h"

namespace {

std::atomic<const KovXportOps*> g_ops{nullptr};

// Client flags that forbid a logon on this connection.
constexpr KovClientFlags kLogonForbidden = 0x1E;

bool Level2208(const KovXportPri* pri) {
    const KovXportRecord* record = pri->stream != nullptr ? pri->stream->record : nullptr;
    return record != nullptr && record->levels[kKovLv2208] != 0;
}

void Compression(KovXportPri* pri, int on) {
    if (pri->stream != nullptr && pri->stream->record != nullptr) {
        KovXPORTP_XDRCompression(pri->stream, on);
    }
}

// Whether the done callback is due before the operation runs: for most
// codes at once; for uploads only when no data follows the first piece;
// for codes whose pieces always follow never (their readers report the end
// of the pieces).
bool DoneAtSetUp(const KovXPortCodeInfo& code, const KovXPortBody& body) {
    switch (code.pieces) {
        case kKovPiecesUpload:
            return zeldisp::DataFollows(code.code, body) == 0;
        case kKovPiecesUploadAlways:
        case kKovPiecesDocs:
            return false;
        default:
            return true;
    }
}

// Reads and drops the pieces of an upload that is not carried out, so that
// the client's stream stays in step with the requests and whoever waits for
// the pieces to be taken in learns of it (the readers call the done
// callback at the end of the data). False when they could not be read:
// the stream is then at an unknown place.
bool DropUpload(KovXportPri* pri, const KovXPortCodeInfo& code, const KovXPortBody& body) {
    if (code.pieces != kKovPiecesUpload || zeldisp::DataFollows(code.code, body) == 0) return true;
    const KovCSGetDataFunc read = code.code == XPORT_SM_STORE     ? KovXPORTP_SMStoreFunc
                                  : code.code == XPORT_SYSLOG_ADD ? KovXPORTP_SysLogAddFunc
                                                                  : KovXPORTP_DocAddFunc;
    for (;;) {
        char* bytes = nullptr;
        std::uint32_t length = 0;
        if (read(pri, &bytes, &length) != 1) return false;
        if (bytes == nullptr) return true;
        std::free(bytes);
    }
}

void FreeGroup(KovApplGroup* group) {
    if (group == nullptr) return;
    ZelXDR_Free(ZelXDR_KovApplGroup, group);
    std::free(group);
}

// Reads and drops the documents of a bulk request that is not carried out,
// up to the empty piece that ends them, so that the client's stream stays
// in step and the client, which waits for its pieces to be taken in, is
// answered. False when they could not be read: the stream is then at an
// unknown place.
bool DropBulkDocs(KovXportPri* pri, const KovXPortCodeInfo& code) {
    if (code.pieces != kKovPiecesDocs) return true;
    KovXPORTP_BulkReset(pri);
    pri->bulk_func = code.code;
    KovApplGroup* group = nullptr;  // the latest group a piece brought
    bool read = true;
    for (;;) {
        KovApplGroup* next_group = nullptr;
        KovAppl* appl = nullptr;
        KovDoc* doc = nullptr;
        std::uint32_t value = 0;
        int rc;
        if (code.code == XPORT_DOC_BULK_PRINT || code.code == XPORT_DOC_BULK_PRINT1) {
            rc = KovXPORTP_DocPrtFunc(pri, &next_group, &appl, &doc);
        } else if (code.code == XPORT_DOC_BULK_SEARCH) {
            rc = KovXPORTP_DocSearchFunc(pri, &next_group, &appl, &doc, &value);
        } else {
            rc = KovXPORTP_DocFunc(pri, &next_group, &doc, &value);
        }
        if (next_group != nullptr) {
            FreeGroup(group);
            group = next_group;
        }
        if (appl != nullptr) {
            ZelXDR_Free(ZelXDR_KovAppl, appl);
            std::free(appl);
        }
        if (rc != 0) {
            read = false;
            break;
        }
        if (doc == nullptr) break;
        KovCS_DocFree(group, doc);
    }
    KovXPORTP_BulkReset(pri);
    FreeGroup(group);
    return read;
}

// Responses that carry data are never deflated: the data travels in a
// compression of its own.
bool CarriesData(const KovXPortCodeInfo& code) {
    return code.reply == kKovReplyData || code.reply == kKovReplyRawData ||
           code.reply == kKovReplyBulkData;
}

void FreeSecId(KovSecId* sec_id) {
    if (sec_id == nullptr) return;
    ZelXDR_Free(ZelXDR_KovSecId, sec_id);
    std::free(sec_id);
}

void FreeSystem(KovSystem* system) {
    if (system == nullptr) return;
    ZelXDR_Free(ZelXDR_KovSystem, system);
    std::free(system);
}

}  // namespace

void KovXPORT_SetServerOps(const KovXportOps* ops) {
    g_ops.store(ops, std::memory_order_release);
}

const KovXportOps* KovXPORT_GetServerOps() {
    return g_ops.load(std::memory_order_acquire);
}

bool KovXPORTP_VersionAccepted(std::uint32_t level) {
    switch (level) {
        case 8400:
        case 7100:
        case 7110:
        case 7112:
        case 7122:
        case 7123:
        case 7125:
        case 7128:
            return true;
        default:
            return false;
    }
}

namespace zeldisp {

std::int32_t DataFollows(KovXPortFunc func, const KovXPortBody& body) {
    // The closing 32-bit member of the first piece; a piece of the byte-block
    // form (kind 0) carries none.
    if (body.kind == 0) return 0;
    return func == XPORT_SYSLOG_ADD ? body.i2 : body.i1;
}

KovCS Version(Call& c) {
    if (KovXPORTP_VersionAccepted(c.in.u1)) {
        *c.end_connection = 0;
        return 0;
    }
    *c.end_connection = 1;
    return kKovCSNotSupported;
}

KovCS Logon(Call& c) {
    KovServer* server = c.server;
    KovSystem* const system_before = server->system;
    KovSecId* const sec_id_before = server->sec_id;
    KovCS rc = kKovCSNotSupported;
    if ((server->client_flags & kLogonForbidden) == 0) {
        rc = c.ops->server_login != nullptr
                 ? c.ops->server_login(server, c.in.text1, c.in.text2, &c.out.user_rec, &c.out.s1)
                 : kKovCSNotPossible;
    }
    if (rc == kKovCSOk || rc == kKovCSPasswordExpired) {
        // The answer takes over what the logon made: the identity block and,
        // when the logon produced them, the logged-on user and its own copy
        // of the system parameters. The connection's cached parameters are
        // never handed out (they would be freed twice).
        c.out.msg_info = server->msg_info;
        c.out.sec_id = server->sec_id;
        c.out.system = server->system != system_before ? server->system : nullptr;
        c.out.server_support = server->server_support;
        static_assert(sizeof(c.out.server_id) == sizeof(server->server_id));
        std::memcpy(c.out.server_id, server->server_id, sizeof(c.out.server_id));
    } else {
        // Nothing of a failed logon travels or stays behind.
        if (server->sec_id != sec_id_before) FreeSecId(server->sec_id);
        if (server->system != system_before) FreeSystem(server->system);
        std::free(c.out.s1);
        c.out.s1 = nullptr;
        ZelXDR_Free(ZelXDR_KovUser, &c.out.user_rec);
        std::memset(&c.out.user_rec, 0, sizeof(c.out.user_rec));
        std::memset(&c.out.msg_info, 0, sizeof(c.out.msg_info));
        c.out.sec_id = nullptr;
        c.out.system = nullptr;
        c.out.server_support = 0;
        std::memset(c.out.server_id, 0, sizeof(c.out.server_id));
        *c.end_connection = 1;
    }
    c.out.os_info = server->os;
    server->sec_id = nullptr;
    server->system = system_before;
    return rc;
}

}  // namespace zeldisp

int KovXPORT_ServerRequestProcess(KovServer* server, void* callback_data, int refuse,
                                  KovXportAckWaitFunc ack_wait, KovXportDoneFunc done,
                                  KovXportResponseSendFunc response_send, int* end_connection) {
    KovXportPri* pri = server != nullptr ? KovXPORTP_ServerObject(server) : nullptr;
    if (pri == nullptr) return kKovCSNoConnection;
    int ignored_end = 0;
    if (end_connection == nullptr) end_connection = &ignored_end;

    KovXPortRequest* request = &pri->request;
    const KovXPortFunc func = request->func;
    const KovXPortCodeInfo& code = KovXPORT_CodeInfo(func);

    // Set-up: the streaming state (callbacks, intervals, chunk size, the
    // callback-data slot pointed at the object), the compression of the
    // responses, the done callback when it is due now, a clean response.
    KovXPORTP_StreamBegin(pri, callback_data, ack_wait, done, response_send);
    if (Level2208(pri) && (server->conn.flags1 & kKovCF1NoMsgCompress) == 0) Compression(pri, 1);
    if (DoneAtSetUp(code, request->body)) KovXPORTP_SendBackRespAck(pri);

    KovXPortResponse* response = &pri->response;
    ZelXDR_Free(KovXPORTP_XDRResponseProc, response);  // whatever a previous answer left
    KovXPORTP_InitResponse(response);
    response->func = func;
    pri->saved_func = func;
    pri->saved_applgroup = nullptr;

    KovCS rc = kKovCSNotPossible;  // a code without an operation
    const KovXportOps* ops = KovXPORT_GetServerOps();
    const zeldisp::Adapter run =
        func >= 0 && func < kKovXPortFuncCount ? zeldisp::kAdapters[func] : nullptr;
    if (refuse != 0 || zeldisp::Lacks(func, request->body)) {
        // Not carried out: a refusal (6), or a body without a record the
        // operation needs (8). Data that follows is read and dropped.
        rc = refuse != 0 ? kKovCSFailed : kKovCSNotPossible;
        if (!DropUpload(pri, code, request->body) || !DropBulkDocs(pri, code)) {
            *end_connection = 1;
        }
    } else if (run != nullptr) {
        static const KovXportOps kNoOps{};
        zeldisp::Call call{server,        pri,           ops != nullptr ? ops : &kNoOps,
                           func,          request->body, response->body,
                           end_connection};
        if (CarriesData(code)) Compression(pri, 0);
        if (code.reply == kKovReplyHits && Level2208(pri) &&
            (server->conn.flags2 & kKovCF2NoDocQueryCompress) != 0) {
            Compression(pri, 0);
        }
        rc = run(call);
        if (code.flags & kKovCodeEndsConnection) *end_connection = 1;
    }

    // Completion.
    KovXPORTP_StreamEnd(pri);
    if (rc < kKovCSOk || rc > kKovCSNotSupported) {
        // Only the codes of the protocol may go out. A client reads every
        // other code as success, so an internal one (a catalogue's, the
        // storage layer's or an exit's own number) would make a failed
        // store look stored: it goes out as the general failure it is.
        if (KovTRACE_On(kKovTraceCompRequest, kKovTraceError)) {
            KovTRACE_Function = "KovXPORT_ServerRequestProcess";
            KovTRACE_PError("Request %d ended with internal code %d, answered as 6", func, rc);
        }
        rc = kKovCSFailed;
    }
    int result = 0;
    if (rc == kKovCSNoConnection) {
        rc = kKovCSFailed;
        result = kKovCSNoConnection;
    }
    response->rc = rc;
    const std::size_t length = strnlen(server->msg_text, sizeof(pri->message) - 1);
    std::memcpy(pri->message, server->msg_text, length);
    pri->message[length] = '\0';
    std::memcpy(response->message, pri->message, sizeof(response->message));
    pri->saved_applgroup = nullptr;
    return result;
}
