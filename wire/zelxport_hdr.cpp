// Request and response headers, the whole-message routines that put header
// and body together, and the initialisers of the two records. The bodies
// themselves are zelxport_body*.cpp's; the fragment state whose level
// switches the headers set is zelxport_frag.cpp's.
#include "wire/zelxport_hdr.h"

#include <cstring>

#include "platform/zeltrace.h"
#include "wire/zelxport.h"

namespace {

// The fragment state of a stream that runs over the fragment layer, or
// null (a stream over memory, a release stream).
KovXportRecord* FragmentState(ZelXdrStream* s) {
    if (s->put_bytes != KovXPORTP_XDRPutBytes && s->get_bytes != KovXPORTP_XDRGetBytes) {
        return nullptr;
    }
    return s->record;
}

template <typename T, int (*F)(ZelXdrStream*, T*)>
int Scalar(ZelXdrStream* s, void* v) {
    return s->op == ZEL_XDR_FREE ? 1 : F(s, static_cast<T*>(v));
}

// One level switch: in the stream and in the fragment layer.
struct LevelSwitch {
    KovXportLevel slot;
    ZelXdrStream* (*set)(ZelXdrStream*, int);
    uint32_t cap_bit;  // in the second capability word
};

// The levels the second capability word carries, in the order they are set.
constexpr LevelSwitch kWord2Levels[] = {
    {kKovLv2209, ZelXDR_SetVersion2209, ZEL_CAP2_2209},
    {kKovLv2210, ZelXDR_SetVersion2210, ZEL_CAP2_2210},
    {kKovLv2219, ZelXDR_SetVersion2219, ZEL_CAP2_2219},
    {kKovLv7100, ZelXDR_SetVersion7100, ZEL_CAP2_7100},
    {kKovLv7110, ZelXDR_SetVersion7110, ZEL_CAP2_7110},
    {kKovLv7112, ZelXDR_SetVersion7112, ZEL_CAP2_7112},
    {kKovLv7122, ZelXDR_SetVersion7122, ZEL_CAP2_7122},
    {kKovLv7123, ZelXDR_SetVersion7123, ZEL_CAP2_7123},
    {kKovLv7125, ZelXDR_SetVersion7125, ZEL_CAP2_7125},
    {kKovLv7128, ZelXDR_SetVersion7128, ZEL_CAP2_7128},
    {kKovLv8400, ZelXDR_SetVersion8400, ZEL_CAP2_8400},
};

void SetLevel(ZelXdrStream* s, KovXportLevel slot, ZelXdrStream* (*set)(ZelXdrStream*, int),
              bool on) {
    set(s, on ? 1 : 0);
    if (KovXportRecord* r = FragmentState(s)) r->levels[slot] = on ? 1 : 0;
}

// The connection record's capability words decide the levels; the second
// word travels here, right after the first level it depends on, so that a
// decoder knows it before any member it gates.
int ExchangeLevels(ZelXdrStream* s, KovServer* server) {
    const uint32_t word1 = server->conn.flags1;
    SetLevel(s, kKovLv2114, ZelXDR_SetVersion2114, (word1 & ZEL_CAP1_2114) != 0);
    const bool v2208 = (word1 & ZEL_CAP1_2208) != 0;
    SetLevel(s, kKovLv2208, ZelXDR_SetVersion2208, v2208);
    // Without 2208 the second word does not travel, so the receiver sees it
    // as 0; the sender takes it as 0 too, or the two would disagree about
    // every member it gates.
    uint32_t word2 = 0;
    if (v2208) {
        if (!ZelXDR_U32(s, &server->conn.flags2)) return 0;
        word2 = server->conn.flags2;
    }
    for (const LevelSwitch& l : kWord2Levels) SetLevel(s, l.slot, l.set, (word2 & l.cap_bit) != 0);
    return 1;
}

bool On(const ZelXdrStream* s, uint32_t bit) {
    return (s->levels & bit) != 0;
}

// Members 8 to 11: the rest of the caller's identity block.
int Identity(ZelXdrStream* s, KovServer* server) {
    if (On(s, ZEL_XDR_V2219) &&
        !ZelXDR_opaque(s, server->server_id, static_cast<uint32_t>(sizeof server->server_id))) {
        return 0;
    }
    KovMsgInfo* info = &server->msg_info;
    if (On(s, ZEL_XDR_V7100) && !ZelXdrFixedText(s, info->user_id, sizeof info->user_id)) return 0;
    if (On(s, ZEL_XDR_V7123) && !ZelXdrFixedText(s, info->alias, sizeof info->alias)) return 0;
    if (On(s, ZEL_XDR_V7125)) {
        return ZelXDR_I32(s, &info->log_override) && ZelXDR_U32(s, &info->syslog_mask) &&
               ZelXDR_U32(s, &info->exitlog_mask) && ZelXDR_U32(s, &info->applgrp_log_mask);
    }
    return 1;
}

// A debug line with the body's summary (private bodies are withheld).
void TraceBody(const char* function, const ZelXdrStream* s, KovXPortFunc func, int direction,
               const KovXPortBody* body) {
    if (!KovTRACE_On(kKovTraceCompRequest, kKovTraceDebug)) return;
    char summary[512];
    KovXPORTP_BodySummary(func, direction, body, summary, sizeof summary);
    const char* name = KovXPORTP_FuncName(func);
    KovTRACE_Function = function;
    KovTRACE_PDebug("%s (%d) %s %s", s->op == ZEL_XDR_ENCODE ? "sent" : "received", func,
                    name != nullptr ? name : "<UNKNOWN>", summary);
}

}  // namespace

int KovXDR_KovXPortFunc(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int KovXDRP_KovXPortAck(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int KovXDRP_KovXPortVersion(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int KovXDRP_KovXPortResponseFlags(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}

int KovXDRP_KovXPortResponseVersion(ZelXdrStream* s, KovXPortResponse* response) {
    bool v2114 = true;
    bool v2208 = true;
    if (s->op != ZEL_XDR_FREE) {
        if (const KovXportRecord* r = FragmentState(s)) {
            v2114 = r->levels[kKovLv2114] != 0;
            v2208 = r->levels[kKovLv2208] != 0;
        } else {
            v2114 = On(s, ZEL_XDR_V2114);
            v2208 = On(s, ZEL_XDR_V2208);
        }
    }
    const bool decoding = s->op == ZEL_XDR_DECODE;
    if (v2114) {
        if (!KovXDRP_KovXPortResponseFlags(s, &response->flags, 0)) return 0;
    } else if (decoding) {
        response->flags = 0;
    }
    if (v2208) {
        return ZelXDR_string(s, &response->reserved, ZEL_XDR_NOMAX) &&
               ZelXdrFixedText(s, response->message, sizeof response->message);
    }
    if (decoding) response->message[0] = '\0';
    return 1;
}

int KovXPORTP_XDRRequestHeader(ZelXdrStream* s, KovXPortRequest* request) {
    if (!ZelXdrPointer(s, &request->server, ZelXDR_KovServer)) return 0;
    if (s->op == ZEL_XDR_FREE) return ZelXDR_string(s, &request->reserved, ZEL_XDR_NOMAX);

    // Without a record no level is derived and the gated members stay off
    // the wire, whatever the stream's bits.
    KovServer* server = request->server;
    if (server != nullptr && !ExchangeLevels(s, server)) return 0;
    if (!KovXDR_KovXPortFunc(s, &request->func, 0) ||
        !KovXDRP_KovXPortAck(s, &request->req_ack, 0) ||
        !KovXDRP_KovXPortAck(s, &request->resp_ack, 0)) {
        return 0;
    }
    if (server != nullptr && On(s, ZEL_XDR_V2114) && !ZelXDR_U32(s, &request->chunk_size)) {
        return 0;
    }
    if (!ZelXDR_string(s, &request->reserved, ZEL_XDR_NOMAX)) return 0;
    return server == nullptr || Identity(s, server);
}

int KovXPORTP_XDRRequest(ZelXdrStream* s, KovXPortRequest* request) {
    if (!KovXPORTP_XDRRequestHeader(s, request)) return 0;
    // A code without a body never reaches a table. Releasing such a request
    // releases its header and succeeds.
    if (!KovXPORTP_FuncHasBody(request->func)) return s->op == ZEL_XDR_FREE ? 1 : 0;
    if (!KovXPORTP_XDRBody(s, request->func, kKovXPortRequestBody, &request->body, nullptr)) {
        return 0;
    }
    if (s->op != ZEL_XDR_FREE) {
        TraceBody("KovXPORTP_XDRRequest", s, request->func, kKovXPortRequestBody, &request->body);
    }
    return 1;
}

int KovXPORTP_XDRResponse(ZelXdrStream* s, KovXPortResponse* response) {
    if (s->op != ZEL_XDR_FREE && !ZelXDR_I32(s, &response->rc)) return 0;
    if (!KovXDR_KovXPortFunc(s, &response->func, 0) ||
        !KovXDRP_KovXPortResponseVersion(s, response)) {
        return 0;
    }
    if (!KovXPORTP_FuncHasBody(response->func)) return s->op == ZEL_XDR_FREE ? 1 : 0;
    if (!KovXPORTP_XDRBody(s, response->func, kKovXPortResponseBody, &response->body,
                           response->applgroup)) {
        return 0;
    }
    if (s->op != ZEL_XDR_FREE) {
        TraceBody("KovXPORTP_XDRResponse", s, response->func, kKovXPortResponseBody,
                  &response->body);
    }
    return 1;
}

int KovXPORTP_XDRRequestProc(ZelXdrStream* s, void* request, uint32_t) {
    return KovXPORTP_XDRRequest(s, static_cast<KovXPortRequest*>(request));
}

int KovXPORTP_XDRResponseProc(ZelXdrStream* s, void* response, uint32_t) {
    return KovXPORTP_XDRResponse(s, static_cast<KovXPortResponse*>(response));
}

void KovXPORTP_InitRequest(KovXPortRequest* request, int clear, KovServer* server,
                           KovXPortFunc func, KovXPortAck req_ack, KovXPortAck resp_ack,
                           uint32_t chunk_size) {
    if (clear != 0) std::memset(request, 0, sizeof *request);
    request->server = server;
    request->func = func;
    request->req_ack = req_ack;
    request->resp_ack = resp_ack;
    request->chunk_size = chunk_size;
}

void KovXPORTP_InitResponse(KovXPortResponse* response) {
    std::memset(response, 0, sizeof *response);
}
