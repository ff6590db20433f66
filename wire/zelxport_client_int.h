// Internal to the client request call (zelxport_client*.cpp): the state of
// one exchange, and the per-code handling of a response that
// zelxport_client_rsp.cpp implements for the loop in zelxport_client.cpp.
#pragma once

#include <cstdint>

#include "platform/zelcomp.h"
#include "wire/zelxport_client.h"

namespace zelclient {

struct Exchange {
    KovServer* server = nullptr;
    KovXportClientArgs* args = nullptr;
    KovXPortFunc func = 0;  // as the caller asked
    KovXPortFunc sent = 0;  // as it went out (an older code for an older server)
    ZelXdrStream* stream = nullptr;
    KovServer* header = nullptr;  // the connection as the request headers carry it
    bool opened_here = false;
    bool close = false;    // close the connection after the exchange
    std::uint32_t id = 0;  // request id of the pass
    KovXPortAck resp_ack = 0;
    KovXPortAck req_ack = 0;
    KovApplGroup* group = nullptr;  // shapes the documents of the responses

    // Document query: the block each hit is decoded into.
    KovDoc* hit = nullptr;
    bool has_hit = false;

    // Data retrieval: the expanding pipeline and its output buffer.
    KovCompContext* pipeline = nullptr;
    void* out_buffer = nullptr;
    KovCompressType data_type = 'N';
    bool data_started = false;  // the pipeline has been set up
    bool data_seen = false;     // some data arrived
    bool in_document = false;   // bulk retrieval: a document has begun

    // Unified logon: the pass number and the token to send next.
    int pass = 0;
    bool next_pass = false;
    void* token = nullptr;
    std::uint32_t token_length = 0;
};

// What a handled response means for the loop.
struct Outcome {
    bool final = true;           // no further response of the request follows
    int result = 0;              // non-zero ends the exchange with it
    bool counted = true;         // a partial response that counts towards acknowledgements
    bool restart_count = false;  // restarts the acknowledgement count
};

// Handles a response of result 0 (or one of the results whose body is
// still handled) by its request code.
Outcome HandleResponse(Exchange& x, KovXPortResponse& response);

// What the code table says of a code, as the client call asks it.
inline bool IsDocQuery(KovXPortFunc f) {
    return KovXPORT_CodeInfo(f).reply == kKovReplyHits;
}
inline bool IsUpload(KovXPortFunc f) {
    const KovXPortPieces pieces = KovXPORT_CodeInfo(f).pieces;
    return pieces == kKovPiecesUpload || pieces == kKovPiecesUploadAlways;
}
inline bool IsBulkPieces(KovXPortFunc f) {
    return KovXPORT_CodeInfo(f).pieces == kKovPiecesDocs;
}

// Connection helpers shared by the units.
KovConnectFlags1 Flags1(KovServer* server);
KovConnectFlags2 Flags2(KovServer* server);
bool IsCancelled(KovServer* server);
int StreamFailure(const ZelXdrStream* stream);

}  // namespace zelclient
