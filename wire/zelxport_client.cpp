// The client request call (see zelxport_client.h): opening and closing the
// connection, preparing and sending a request with its continuation
// pieces, and the loop that reads responses and acknowledges them. What a
// response of each request code hands back to the caller is
// zelxport_client_rsp.cpp's.

#include "wire/zelxport_client.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/zelcomp.h"
#include "platform/zelos.h"
#include "wire/zelxport_client_int.h"

namespace zelclient {

// ---------------------------------------------------------------------------
// Connection words, read and changed atomically: another thread's cancel
// sets bits of the first capability word and reads the mutex word.

KovConnectFlags1 Flags1(KovServer* server) {
    return std::atomic_ref<KovConnectFlags1>(server->conn.flags1).load();
}

KovConnectFlags2 Flags2(KovServer* server) {
    return std::atomic_ref<KovConnectFlags2>(server->conn.flags2).load();
}

bool IsCancelled(KovServer* server) {
    if (server->cancel_poll != nullptr) {
        while (server->cancel_poll() != 0) {
        }
    }
    return (Flags1(server) & kKovCF1Cancelled) != 0;
}

int StreamFailure(const ZelXdrStream* stream) {
    return stream->conv_rc != 0 ? kKovCSConvertFailed : kKovCSNoConnection;
}

}  // namespace zelclient

namespace {

using namespace zelclient;

constexpr std::int32_t kUcs2 = 13488;

std::atomic_ref<std::intptr_t> BusyWord(KovServer* server) {
    return std::atomic_ref<std::intptr_t>(server->conn.transport[kKovXportWordBusy]);
}

void Lock(ZelOSMutex* mutex) {
    if (mutex != nullptr) ZelOS_WaitForMutex(mutex);
}
void Unlock(ZelOSMutex* mutex) {
    if (mutex != nullptr) ZelOS_ReleaseMutex(mutex);
}

// Destroys a mutex that has been cleared from the connection, once no
// cancel can still be holding or about to take it.
void RetireMutex(KovServer* server, ZelOSMutex* mutex) {
    if (mutex == nullptr) return;
    while (KovXPORTP_CancelInProgress(server)) ZelOS_Sleep(1);
    ZelOS_DestroyMutex(mutex);
}

// A copy of the connection record for encoding request headers. The first
// capability word is read atomically, the rest as it is: the header is
// written while another thread may be marking a cancel in that word.
void Snapshot(KovServer* out, KovServer* server) {
    static_assert(std::is_trivially_copyable_v<KovServer>);
    constexpr std::size_t at = offsetof(KovServer, conn) + offsetof(KovConnectInfo, flags1);
    constexpr std::size_t width = sizeof(KovConnectFlags1);
    auto* dst = reinterpret_cast<unsigned char*>(out);
    const auto* src = reinterpret_cast<const unsigned char*>(server);
    std::memcpy(dst, src, at);
    std::memcpy(dst + at + width, src + at + width, sizeof(KovServer) - at - width);
    out->conn.flags1 = Flags1(server);
}

// ---------------------------------------------------------------------------
// Opening and closing.

int Open(Exchange& x) {
    KovServer* server = x.server;
    x.stream = KovXPORTP_ClientStream(server);
    if (x.stream != nullptr) return 0;

    ZelXdrStream* stream = KovXPORTP_XDRAllocate();
    if (stream == nullptr) return kKovCSNoMemory;
    ZelOSMutex* mutex = ZelOS_CreateMutex();  // the call goes on without one
    KovCOMFuncs& funcs = stream->record->funcs;
    Lock(mutex);
    KovXPORTP_SetClientStream(server, stream);
    KovXPORTP_SetClientMutex(server, mutex);
    int rc = 0;
    bool created = false;
    bool loaded = false;
    if (IsCancelled(server)) {
        rc = kKovCSCancelled;
    } else if (!KovXPORTP_XDRCreate(stream, static_cast<KovIcuStartup*>(server->cvt_cache),
                                    static_cast<std::int32_t>(server->os.code_page), kUcs2)) {
        rc = kKovCSConvertFailed;
    } else {
        created = true;
        rc = KovXPORTP_InitFunc(&server->conn, &funcs, 0);
        loaded = rc == 0;
    }
    if (rc == 0) {
        // Connecting may take long: a cancel must be able to get in.
        Unlock(mutex);
        void* handle = nullptr;
        rc = funcs.ClientConnect(&handle, &server->conn, server->cancel_poll);
        Lock(mutex);
        stream->record->handle = handle;
        stream->record->option_on = false;  // a new connection starts with it off
        if (rc == 0 && IsCancelled(server)) {
            funcs.ClientDisconnect(handle);
            stream->record->handle = nullptr;
            rc = kKovCSCancelled;
        }
        // The built-in transport's socket is this stream's alone: its
        // reader may take whatever has arrived (a loaded transport is left
        // to move its bytes its own way).
        int fd = -1;
        if (rc == 0 && funcs.library == nullptr && funcs.Info != nullptr &&
            funcs.Info(&handle, &fd, nullptr, 1) == 0) {
            KovXPORTP_XDRReadWaiting(stream, fd);
        }
    }
    if (rc != 0) {
        KovXPORTP_SetClientMutex(server, nullptr);
        if (loaded) KovXPORTP_TermFunc(&funcs);
        if (created) KovXPORTP_XDRDestroy(stream, 1);
        KovXPORTP_SetClientStream(server, nullptr);
        KovXPORTP_XDRFree(stream);
        Unlock(mutex);
        RetireMutex(server, mutex);
        return rc;
    }
    Unlock(mutex);
    x.stream = stream;
    x.opened_here = true;
    return 0;
}

// Closes the connection: disconnect, transport, converters, stream, all
// under the mutex, which is first cleared from the connection. The result
// of the exchange, adjusted when it was 0.
int Close(KovServer* server, int result) {
    ZelXdrStream* stream = KovXPORTP_ClientStream(server);
    if (stream == nullptr) return result;
    ZelOSMutex* mutex = KovXPORTP_ClientMutex(server);
    KovXPORTP_SetClientMutex(server, nullptr);
    Lock(mutex);
    KovXportRecord* r = stream->record;
    const int disconnected =
        r->funcs.ClientDisconnect != nullptr ? r->funcs.ClientDisconnect(r->handle) : 0;
    r->handle = nullptr;
    if (result == 0) result = IsCancelled(server) ? kKovCSCancelled : disconnected;
    KovXPORTP_TermFunc(&r->funcs);
    if (!KovXPORTP_XDRDestroy(stream, 1) && result == 0) result = kKovCSConvertFailed;
    KovXPORTP_SetClientStream(server, nullptr);
    KovXPORTP_XDRFree(stream);
    Unlock(mutex);
    RetireMutex(server, mutex);
    return result;
}

// ---------------------------------------------------------------------------
// Request preparation.

struct Intervals {
    KovXPortAck resp_ack;
    KovXPortAck req_ack;
};

// The acknowledgement intervals a request asks for: how many partial
// responses the client takes per acknowledgement, and how many pieces it
// sends per acknowledgement of the server.
Intervals IntervalsOf(KovXPortFunc func, bool compressed) {
    const KovXPortAck bulk = compressed ? 2500 : 50;
    const KovXPortCodeInfo& code = KovXPORT_CodeInfo(func);
    if (IsBulkPieces(func)) return {code.reply == kKovReplyFound ? 100u : 2u, bulk};
    if (IsUpload(func)) return {0, 2};
    switch (code.reply) {
        case kKovReplyHits:
            return {25, 0};
        case kKovReplyData:
        case kKovReplyRawData:
            return {2, 0};
        default:
            return {0, 0};
    }
}

// Applies the body changes an older code needs.
void AdaptBody(KovXPortFunc from, KovXPortFunc to, KovXPortBody& body) {
    if (from == to) return;
    if (to == XPORT_APPL_DELETE) {
        // The old form names the group by id and the application.
        body.i2 = body.i1;
        body.i1 = body.applgroup != nullptr ? body.applgroup->agid : 0;
    } else if (to == XPORT_DOC_DELETE) {
        body.doc = body.docs;
    } else if (to == XPORT_DOC_UPDATE) {
        body.doc = body.doc_pairs.old_docs;
        body.doc_new = body.doc_pairs.new_docs;
    } else if (to == XPORT_DOC_UNLOAD) {
        body.load = body.loads;
    }
}

// Sends the client's acknowledgement of partial responses: code 1 under
// the next request id, which the exchange keeps from then on.
int SendAck(Exchange& x) {
    ZelXdrStream* s = x.stream;
    KovXPortRequest ack;
    KovXPORTP_InitRequest(&ack, 1, x.header, XPORT_ACK, 0, 0, kKovXPortChunkAny);
    s->op = ZEL_XDR_ENCODE;
    if (!KovXPORTP_XDRNewRecord(s, s->record->write_id + 1) || !KovXPORTP_XDRRequest(s, &ack) ||
        !KovXPORTP_XDREndRecord(s)) {
        return StreamFailure(s);
    }
    return 0;
}

// The acknowledgement of a data chunk sent as soon as the chunk's length is
// known, before its bytes are read. The server waits for it before its next
// chunks, and until now waited while the client took in the whole chunk:
// sent early, the next chunks come while the client still copies and hands
// on this one. The bytes on the wire and their order stay as they are; only
// the moment the acknowledgement leaves moves earlier.
//
// It is armed only for the response whose count the acknowledgement falls
// due on, and sent only when that response is a success of the request's
// own code carrying data (what makes it a counted partial response). The
// rest of the chunk still carries the old request id, so the stream keeps
// reading under that id until the response is decoded (Settle); from then
// on the exchange goes on under the acknowledgement's id, as it would have.
struct EarlyAck {
    Exchange* x = nullptr;
    KovXPortResponse* response = nullptr;
    std::uint32_t acked_id = 0;  // non-zero once the acknowledgement went out

    // Whether the exchange's responses are data chunks that the client
    // acknowledges by count.
    static bool Applies(const Exchange& x) {
        if (x.resp_ack == 0 || x.sent == XPORT_SERVER_LOGIN ||
            x.sent == XPORT_SERVER_UNIFIED_LOGIN) {
            return false;
        }
        const KovXPortReply reply = KovXPORT_CodeInfo(x.sent).reply;
        return reply == kKovReplyData || reply == kKovReplyRawData;
    }
    void Arm(ZelXdrStream* s) {
        s->block_length_hook = &EarlyAck::Hook;
        s->block_length_arg = this;
    }
    static int Hook(void* arg, std::uint32_t length) {
        auto* e = static_cast<EarlyAck*>(arg);
        const KovXPortResponse& r = *e->response;
        if (length == 0 || r.rc != 0 || r.func != e->x->sent) return 1;
        ZelXdrStream* s = e->x->stream;
        // Starting the acknowledgement's message renews the stream's
        // per-message state; the response being decoded keeps its own.
        const std::uint32_t reading = s->record->write_id;
        const std::uint64_t budget = s->alloc_left;
        const std::int32_t invert = ZelXDR_Invert(s);
        if (SendAck(*e->x) != 0) return 0;
        e->acked_id = s->record->write_id;
        s->record->write_id = reading;
        s->alloc_left = budget;
        ZelXDR_SetInvert(s, invert);
        s->op = ZEL_XDR_DECODE;
        return 1;
    }
    // After the response's decoding, whatever its outcome.
    void Settle(ZelXdrStream* s) {
        s->block_length_hook = nullptr;
        s->block_length_arg = nullptr;
        if (acked_id != 0) s->record->write_id = acked_id;
    }
};

// Reads the server's acknowledgement of uploaded pieces: result 0, code 1.
int ReadServerAck(Exchange& x) {
    ZelXdrStream* s = x.stream;
    if (!KovXPORTP_XDRSkipRecord(s)) return StreamFailure(s);
    KovXPortResponse response;
    KovXPORTP_InitResponse(&response);
    s->op = ZEL_XDR_DECODE;
    int rc = 0;
    if (!KovXPORTP_XDRResponse(s, &response)) {
        rc = StreamFailure(s);
        x.close = true;
    } else if (response.rc != 0 || response.func != XPORT_ACK) {
        rc = kKovCSFailed;
    }
    ZelXDR_Free(KovXPORTP_XDRResponseProc, &response);
    return rc;
}

// ---------------------------------------------------------------------------
// Continuation pieces.

class Pieces {
  public:
    explicit Pieces(Exchange& x) : x_(x) {}

    int Begin() {
        ZelXdrStream* s = x_.stream;
        s->op = ZEL_XDR_ENCODE;
        return KovXPORTP_XDRNewRecord(s, x_.id) ? 0 : StreamFailure(s);
    }
    // Appends one piece; every n-th counted piece ends the message and
    // waits for the server's acknowledgement.
    int Send(KovXPortRequest* piece, bool counted) {
        ZelXdrStream* s = x_.stream;
        s->op = ZEL_XDR_ENCODE;
        if (!KovXPORTP_XDRRequest(s, piece)) return StreamFailure(s);
        if (!counted || x_.req_ack == 0 || ++count_ % x_.req_ack != 0) return 0;
        if (!KovXPORTP_XDREndRecord(s)) return StreamFailure(s);
        if (const int rc = ReadServerAck(x_); rc != 0) return rc;
        return Begin();
    }
    int End() { return KovXPORTP_XDREndRecord(x_.stream) ? 0 : StreamFailure(x_.stream); }

    // A piece of the sent code, kind 0.
    void Init(KovXPortRequest* piece) {
        KovXPORTP_InitRequest(piece, 1, x_.header, x_.sent, 0, 0, kKovXPortChunkAny);
        piece->body.kind = 0;
    }
    int SendData(void* data, std::uint32_t length) {
        KovXPortRequest piece;
        Init(&piece);
        piece.body.data = data;
        piece.body.data_len = length;
        return Send(&piece, length > 0);
    }

  private:
    Exchange& x_;
    std::uint32_t count_ = 0;
};

// The compression letter of an upload's data lives in a byte member that
// depends on the code; so does the word saying that data follows.
char* UploadLetter(KovXPortFunc func, KovXPortBody& body) {
    return func == XPORT_SM_STORE ? &body.b2 : &body.b1;
}
std::int32_t* DataFollowsWord(KovXPortFunc func, KovXPortBody& body) {
    if (KovXPORT_CodeInfo(func).pieces != kKovPiecesUpload) return nullptr;
    return func == XPORT_SYSLOG_ADD ? &body.i2 : &body.i1;
}

// The caller's upload buffers, one at a time. A data function that fails
// (an answer of -2 or less, as the dispatcher's reader gives for a failed
// upload) ends the feed as failed, not as the end of the data: the upload
// must not reach the server as complete.
struct Feed {
    Exchange& x;
    char* buffer = nullptr;
    std::uint32_t length = 0;
    bool owned = false;
    bool failed = false;

    void Next() {
        Release();
        KovCSGetDataFunc get = x.args->cb.get_data;
        const int rc = get(x.server->row_user_data, &buffer, &length);
        owned = rc == 1;
        if (buffer == nullptr) length = 0;
        if (rc < -1) {
            failed = true;
            Release();
        }
    }
    void Release() {
        if (owned) std::free(buffer);
        buffer = nullptr;
        length = 0;
        owned = false;
    }
    ~Feed() { Release(); }
};

// Uploads the data of an upload request after the request went out. When
// the caller's data function fails part-way, the end of the data is never
// sent: the caller closes the connection, and the server, whose upload
// breaks off, stores nothing.
int SendUpload(Exchange& x, Feed& feed, char letter) {
    Pieces pieces(x);
    if (const int rc = pieces.Begin(); rc != 0) return rc;
    if (letter != 'O') {
        // The data passes unchanged, one piece per buffer.
        while (feed.length > 0) {
            if (const int rc = pieces.SendData(feed.buffer, feed.length); rc != 0) return rc;
            feed.Next();
        }
        if (feed.failed) return kKovCSFailed;
    } else {
        KovCompContext* pipeline = nullptr;
        int rc = KovCOMP_CompressInit('N', 'O', 0, 0, nullptr, &pipeline);
        if (rc != 0) return rc == KOVCOMP_NO_MEMORY ? kKovCSNoMemory : kKovCSFailed;
        std::unique_ptr<unsigned char, decltype(&std::free)> out(
            static_cast<unsigned char*>(std::malloc(kKovXPortChunkDefault)), &std::free);
        if (out == nullptr) rc = kKovCSNoMemory;
        bool ended = false;
        while (rc == 0) {
            std::uint32_t produced = 0;
            const int state =
                KovCOMP_CompressData(pipeline, reinterpret_cast<unsigned char*>(feed.buffer),
                                     feed.length, out.get(), kKovXPortChunkDefault, &produced);
            if (state == KOVCOMP_OUTPUT_READY) {
                if (produced > 0) rc = pieces.SendData(out.get(), produced);
            } else if (state == KOVCOMP_MORE_INPUT) {
                if (ended) break;
                ended = feed.length == 0;
                if (!ended) {
                    feed.Next();
                    if (feed.failed) rc = kKovCSFailed;
                    ended = false;
                }
            } else if (state == KOVCOMP_ENDED) {
                break;
            } else {
                rc = state == KOVCOMP_NO_MEMORY ? kKovCSNoMemory : kKovCSFailed;
            }
        }
        KovCOMP_CompressTerm(pipeline);
        if (rc != 0) return rc;
    }
    if (const int rc = pieces.SendData(nullptr, 0); rc != 0) return rc;
    return pieces.End();
}

// The pieces of the bulk requests: one per document the caller's callback
// returns, then a last piece without a document.
int SendBulk(Exchange& x) {
    const KovXportClientCallbacks& cb = x.args->cb;
    void* data = x.server->row_user_data;
    Pieces pieces(x);
    if (const int rc = pieces.Begin(); rc != 0) return rc;
    KovApplGroup* last_group = nullptr;
    KovAppl* last_appl = nullptr;
    for (;;) {
        KovApplGroup* group = nullptr;
        KovAppl* appl = nullptr;
        KovDoc* doc = nullptr;
        std::uint32_t value = 0;
        int rc = 0;
        if (x.sent == XPORT_DOC_BULK_SEARCH) {
            rc = cb.bulk_search != nullptr ? cb.bulk_search(data, &group, &appl, &doc, &value) : 0;
        } else if (x.sent == XPORT_DOC_BULK_PRINT || x.sent == XPORT_DOC_BULK_PRINT1) {
            rc = cb.bulk_print != nullptr ? cb.bulk_print(data, &group, &appl, &doc) : 0;
        } else {
            rc = cb.bulk_doc != nullptr ? cb.bulk_doc(data, &group, &doc, &value) : 0;
        }
        if (rc != 0) {
            // The server is left waiting for pieces: the connection cannot
            // serve another exchange.
            x.close = true;
            return kKovCSCancelled;
        }
        KovXPortRequest piece;
        pieces.Init(&piece);
        if (doc == nullptr) {
            piece.body.group_flag = 0;
            piece.body.applgroup = last_group;
            rc = pieces.Send(&piece, false);
            return rc != 0 ? rc : pieces.End();
        }
        if (group != nullptr && (last_group == nullptr || group->agid != last_group->agid)) {
            piece.body.group_flag = 1;
            last_group = group;
        }
        piece.body.applgroup = last_group;  // shapes the document either way
        if (appl != nullptr && (last_appl == nullptr || appl->aid != last_appl->aid)) {
            piece.body.appl = appl;
            last_appl = appl;
        }
        piece.body.doc = doc;
        piece.body.u1 = value;
        if (const int sent = pieces.Send(&piece, true); sent != 0) return sent;
    }
}

// ---------------------------------------------------------------------------
// One pass: a request and its responses.

int ReadResponses(Exchange& x) {
    KovServer* server = x.server;
    ZelXdrStream* s = x.stream;
    const bool doc_query = IsDocQuery(x.sent);
    if (doc_query) {
        if (KovCS_DocAllocate(x.group, &x.hit, x.args->hit_room, ZEL_DOC_ALLOC_PREPARE) != 0) {
            return kKovCSNoMemory;
        }
    }
    bool first = true;
    std::uint32_t partials = 0;
    int result = 0;
    const bool early_acks = EarlyAck::Applies(x);
    for (;;) {
        KovXPortResponse response;
        KovXPORTP_InitResponse(&response);
        response.applgroup = x.group;
        if (doc_query) {
            if (!first &&
                KovCS_DocAllocate(x.group, &x.hit, x.args->hit_room, ZEL_DOC_ALLOC_PREPARE) != 0) {
                result = kKovCSNoMemory;
                break;
            }
            response.body.doc = x.hit;
        }
        if (IsCancelled(server)) {
            KovXportRecord* r = s->record;
            if (r->funcs.Cancel != nullptr) r->funcs.Cancel(r->handle);
            int close = 0;
            KovXPORTP_CancelRequest(server, s, &close, x.group);
            if (close != 0) x.close = true;
            result = kKovCSCancelled;
            break;
        }
        if (first && !KovXPORTP_XDRSkipRecord(s)) {
            result = StreamFailure(s);
            x.close = true;
            break;
        }
        first = false;
        s->op = ZEL_XDR_DECODE;
        EarlyAck early{&x, &response};
        const bool acks_now = early_acks && (partials + 1) % x.resp_ack == 0;
        if (acks_now) early.Arm(s);
        const bool decoded = KovXPORTP_XDRResponse(s, &response) != 0;
        if (acks_now) early.Settle(s);
        if (doc_query) {
            // The hit block stays the call's: the response only borrows it.
            x.has_hit = response.body.doc != nullptr;
            response.body.doc = nullptr;
        }
        if (!decoded) {
            // Whatever this call did or did not open, the stream is now
            // somewhere inside a message: only a new connection is sound.
            result = StreamFailure(s);
            x.close = true;
            ZelXDR_Free(KovXPORTP_XDRResponseProc, &response);
            break;
        }
        if ((response.flags & kKovXPortRespClose) != 0) x.close = true;
        std::memcpy(server->msg_text, response.message, sizeof(server->msg_text));
        server->msg_text[sizeof(server->msg_text) - 1] = '\0';

        const KovCS rc = response.rc;
        const bool handled_anyway = (rc == kKovCSPasswordExpired && x.sent == XPORT_SERVER_LOGIN) ||
                                    (rc == kKovCSNotAuthorised &&
                                     (x.sent == XPORT_USER_ADD || x.sent == XPORT_USER_UPDATE));
        Outcome outcome{true, static_cast<int>(rc)};
        if (rc == 0 || handled_anyway) {
            outcome = HandleResponse(x, response);
            if (outcome.result == 0 && handled_anyway) outcome.result = rc;
        }
        ZelXDR_Free(KovXPORTP_XDRResponseProc, &response);
        if (outcome.final || outcome.result != 0) {
            result = outcome.result;
            break;
        }
        if (x.resp_ack != 0 && outcome.counted) {
            if (++partials % x.resp_ack == 0 && early.acked_id == 0) {
                if (const int ack = SendAck(x); ack != 0) {
                    result = ack;
                    x.close = true;
                    break;
                }
            }
        } else if (outcome.restart_count) {
            partials = 0;
        }
    }
    return result;
}

// Switches the transport's per-request option on or off unless it is so.
void SetOption(KovXportRecord* r, bool on) {
    if (r->option_on == on || r->funcs.Options == nullptr) return;
    r->funcs.Options(r->handle, on ? 1 : 0);
    r->option_on = on;
}

int RunPass(Exchange& x) {
    KovServer* server = x.server;
    ZelXdrStream* s = x.stream;
    KovXportRecord* r = s->record;
    KovXportClientArgs* args = x.args;
    const KovConnectFlags1 f1 = Flags1(server);
    const KovConnectFlags2 f2 = Flags2(server);

    // The code that goes out, and the body it carries.
    KovXPortRequest request;
    KovXPORTP_InitRequest(&request, 1, x.header, 0, 0, 0, kKovXPortChunkAny);
    request.body = args->body;
    if (x.func == XPORT_SERVER_UNIFIED_LOGIN && x.pass > 0) {
        request.body.kind = 1;
        request.body.data = x.token;
        request.body.data_len = x.token_length;
    }
    x.sent = KovXPORTP_ClientFallback(x.func, f1, f2, request.body);
    if (x.sent < 0) return kKovCSFailed;
    AdaptBody(x.func, x.sent, request.body);
    request.func = x.sent;
    x.group = request.body.applgroup;
    x.close = x.close || (f1 & kKovCF1EndAfterExchange) != 0;

    Lock(KovXPORTP_ClientMutex(server));
    if (r->funcs.Flags != nullptr) r->funcs.Flags(r->handle, f1, f2, server->cancel_poll);
    Unlock(KovXPORTP_ClientMutex(server));

    const bool compressed = (f1 & 0xC0000000u) == kKovCF1Level2208;
    KovXPORTP_XDRCompression(s, compressed && !IsUpload(x.sent) ? 1 : 0);
    const Intervals iv = IntervalsOf(x.sent, compressed);
    request.resp_ack = x.resp_ack = iv.resp_ack;
    request.req_ack = x.req_ack = iv.req_ack;

    // Uploads: the first buffer decides whether the data is compressed.
    Feed feed{x};
    char letter = 'D';
    bool upload_pieces = false;
    if (IsUpload(x.sent)) {
        request.body.kind = 1;
        const bool has_data = args->cb.get_data != nullptr;
        if (std::int32_t* follows = DataFollowsWord(x.sent, request.body)) {
            *follows = has_data ? 1 : 0;
        }
        if (has_data) feed.Next();
        // Nothing has gone out yet: a data function failing at once ends
        // the request here.
        if (feed.failed) return kKovCSFailed;
        char* stated = UploadLetter(x.sent, request.body);
        if (*stated == 'N') {
            *stated = !has_data || KovCOMP_DoICompressWithSize('O', feed.length) == 1 ? 'O' : 'N';
            letter = *stated;
        }
        upload_pieces = has_data || KovXPORT_CodeInfo(x.sent).pieces == kKovPiecesUploadAlways;
    }
    const bool bulk = IsBulkPieces(x.sent);
    if (bulk) request.body.kind = 1;

    // The pieces follow the request at once, before anything comes back:
    // with the small-segment delay on, a piece that leaves in a send of its
    // own would wait for the server's delayed acknowledgement of the bytes
    // before it. The option stays on afterwards, so that a run of uploads
    // (one document added after another) switches it once, not twice each.
    // Any other request goes out as it always did, with the option off.
    const bool pieces_follow = upload_pieces || bulk;
    SetOption(r, pieces_follow);
    x.id = r->write_id + 1;
    s->op = ZEL_XDR_ENCODE;
    // An upload's request is held back and leaves with the first fragment
    // of its data in one send, so that a server reading what has arrived
    // takes both in one receive: a send and a receive fewer per upload.
    // (A bulk request's pieces come from the caller's callbacks one by one
    // and may be slow to come: its request leaves at once, as before.)
    r->hold = upload_pieces ? 1 : 0;
    const bool encoded = KovXPORTP_XDRNewRecord(s, x.id) && KovXPORTP_XDRRequest(s, &request) &&
                         KovXPORTP_XDREndRecord(s);
    r->hold = 0;
    if (!encoded) {
        KovXPORTP_XDRDropHeld(r);
        x.close = true;
        return StreamFailure(s);
    }
    if (pieces_follow) {
        int rc = upload_pieces ? SendUpload(x, feed, letter) : SendBulk(x);
        // The data's messages have sent the request with them; a failure
        // before they did leaves nothing held behind for a later message.
        if (rc == 0 && !KovXPORTP_XDRReleaseHeld(r)) rc = StreamFailure(s);
        if (rc != 0) {
            KovXPORTP_XDRDropHeld(r);
            x.close = true;
            return rc;
        }
    }
    feed.Release();
    return ReadResponses(x);
}

void EndPass(Exchange& x) {
    if (x.hit != nullptr) {
        KovCS_DocFree(x.group, x.hit);
        x.hit = nullptr;
    }
    if (x.pipeline != nullptr) {
        KovCOMP_CompressTerm(x.pipeline);
        x.pipeline = nullptr;
    }
    std::free(x.out_buffer);
    x.out_buffer = nullptr;
    x.data_started = false;
    x.data_seen = false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points.

void KovXPORT_ClientArgsInit(KovXportClientArgs* args) {
    if (args != nullptr) std::memset(args, 0, sizeof *args);
}

KovXPortFunc KovXPORTP_ClientFallback(KovXPortFunc func, KovConnectFlags1 flags1,
                                      KovConnectFlags2 flags2, const KovXPortBody& body) {
    const bool has2114 = (flags1 & kKovCF1Level2114) != 0;
    auto has = [&](KovConnectFlags2 bit) { return (flags2 & bit) != 0; };
    constexpr KovConnectFlags2 k22014 = 0x4, k2219 = 0x100, k7112 = 0x40000, k7123 = 0x100000,
                               k7125 = 0x200000, k7128 = 0x400000;
    switch (func) {
        case XPORT_USER_GROUP_GET_ID1:
            return has(k7128) ? func : XPORT_USER_GROUP_GET_ID;
        case XPORT_USER_QUERY1:
            return has(k7128) ? func : XPORT_USER_QUERY;
        case XPORT_GROUP_QUERY1:
            return has(k7128) ? func : XPORT_GROUP_QUERY;
        case XPORT_APPLGROUP_ADD1:
            return has(k7128) ? func : XPORT_APPLGROUP_ADD;
        case XPORT_APPLGROUP_UPDATE1:
            return has(k7128) ? func : XPORT_APPLGROUP_UPDATE;
        case XPORT_RES_HANDLE_QUERY1:
            return has(k7128) ? func : XPORT_RES_HANDLE_QUERY;
        case XPORT_SM_RETRIEVE1:
            return has(k7128) ? func : XPORT_SM_RETRIEVE;
        case XPORT_RES_GET1:
            return has(k7128) ? func : XPORT_RES_GET;
        case XPORT_APPLGROUP_QUERY1:
        case XPORT_APPLGROUP_QUERY2: {
            KovXPortFunc f = has(k7128) ? func : XPORT_APPLGROUP_QUERY1;
            return has(k7112) ? f : XPORT_APPLGROUP_QUERY;
        }
        case XPORT_FOLDER_QUERY1:
            return has(k2219) ? func : XPORT_FOLDER_QUERY;
        case XPORT_APPL_DELETE1:
            return has(k7125) ? func : XPORT_APPL_DELETE;
        case XPORT_DOC_DELETE1:
            if (has(k7125)) return func;
            return body.doc_count == 1 ? XPORT_DOC_DELETE : -1;
        case XPORT_DOC_UPDATE1:
            if (has(k7123)) return func;
            return body.doc_pairs.count == 1 ? XPORT_DOC_UPDATE : -1;
        case XPORT_DOC_UNLOAD1:
            if (has(k7112)) return func;
            return body.i1 == 0 && body.load_count == 1 ? XPORT_DOC_UNLOAD : -1;
        case XPORT_DOC_QUERY1:
        case XPORT_DOC_QUERY2:
        case XPORT_DOC_QUERY3: {
            KovXPortFunc f = func;
            if (f == XPORT_DOC_QUERY3 && !has(k7128)) f = XPORT_DOC_QUERY2;
            if (f == XPORT_DOC_QUERY2 && !has(k22014)) f = XPORT_DOC_QUERY1;
            if (f == XPORT_DOC_QUERY1 && !has2114) f = XPORT_DOC_QUERY;
            return f;
        }
        case XPORT_DOC_GET1:
        case XPORT_DOC_GET2:
        case XPORT_DOC_GET3: {
            KovXPortFunc f = func;
            if (f == XPORT_DOC_GET3 && !has(k7128)) f = XPORT_DOC_GET2;
            if (f == XPORT_DOC_GET2 && !has(k7123)) f = XPORT_DOC_GET1;
            if (f == XPORT_DOC_GET1 && !has2114) f = XPORT_DOC_GET;
            return f;
        }
        case XPORT_DOC_BULK_PROCESS:
        case XPORT_DOC_BULK_PROCESS1:
        case XPORT_DOC_BULK_PROCESS2:
            return has(k7123) ? func : XPORT_DOC_BULK_PROCESS1;
        case XPORT_DOC_BULK_PRINT:
        case XPORT_DOC_BULK_PRINT1:
            return has(k7123) ? func : XPORT_DOC_BULK_PRINT;
        case XPORT_DOC_LOAD1:
            return body.doc_array == nullptr && !has2114 ? XPORT_DOC_LOAD : func;
        default:
            return func;
    }
}

int KovXPORT_ClientRequest(KovServer* server, KovXPortFunc func, KovXportClientArgs* args) {
    if (server == nullptr) return kKovCSNoConnection;
    KovXportClientArgs none;
    if (args == nullptr) {
        KovXPORT_ClientArgsInit(&none);
        args = &none;
    }
    server->msg_text[0] = '\0';
    // One exchange at a time: the flag is taken atomically, so that two
    // threads can never both believe they hold the connection.
    std::intptr_t idle = 0;
    if (!BusyWord(server).compare_exchange_strong(idle, 1)) return kKovCSBusy;

    Exchange x;
    x.server = server;
    x.args = args;
    x.func = func;
    int result = Open(x);
    if (result == 0) {
        // Every byte is the snapshot's before a pass encodes from it.
        auto header = std::make_unique_for_overwrite<KovServer>();
        x.header = header.get();
        for (;;) {
            Snapshot(x.header, server);
            x.next_pass = false;
            result = RunPass(x);
            EndPass(x);
            if (result != 0 || !x.next_pass) break;
            ++x.pass;
        }
        std::free(x.token);
        x.token = nullptr;
        if (result != kKovCSCancelled && IsCancelled(server)) result = kKovCSCancelled;
        const bool failed_logon =
            func == XPORT_SERVER_LOGIN && result != 0 && result != kKovCSPasswordExpired;
        const bool failed_setup =
            (func == XPORT_VERSION || func == XPORT_SERVER_UNIFIED_LOGIN) && result != 0;
        if (x.close || failed_logon || failed_setup) result = Close(server, result);
    }
    BusyWord(server).store(0);
    return result;
}

void KovXPORT_ClientClose(KovServer* server) {
    if (server == nullptr) return;
    std::intptr_t idle = 0;
    if (!BusyWord(server).compare_exchange_strong(idle, 1)) return;
    Close(server, 0);
    BusyWord(server).store(0);
}

// ---------------------------------------------------------------------------
// Typed wrappers.

int KovXPORT_ClientVersion(KovServer* server, std::uint32_t level) {
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    args.body.u1 = level;
    return KovXPORT_ClientRequest(server, XPORT_VERSION, &args);
}

int KovXPORT_ClientLogon(KovServer* server, const char* userid, const char* password, KovUser* user,
                         char** text) {
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    if (userid != nullptr) std::strncpy(args.body.text1, userid, sizeof(args.body.text1) - 1);
    if (password != nullptr) std::strncpy(args.body.text2, password, sizeof(args.body.text2) - 1);
    args.out.user = user;
    args.out.text = text;
    const int rc = KovXPORT_ClientRequest(server, XPORT_SERVER_LOGIN, &args);
    // The password stays in no buffer of the call.
    volatile char* p = args.body.text2;
    for (std::size_t i = 0; i < sizeof(args.body.text2); ++i) p[i] = 0;
    return rc;
}

int KovXPORT_ClientServerSupport(KovServer* server) {
    return KovXPORT_ClientRequest(server, XPORT_SERVER_SUPPORT, nullptr);
}

int KovXPORT_ClientDocQuery(KovServer* server, KovApplGroup* group, const char* where,
                            std::int32_t max_hits, std::int32_t* count, KovCSRowCallback hit) {
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    args.body.applgroup = group;
    args.body.s1 = const_cast<char*>(where);
    args.body.i1 = max_hits;
    args.body.i2 = count != nullptr ? 1 : 0;
    args.cb.row = hit;
    args.out.word = count;
    return KovXPORT_ClientRequest(server, XPORT_DOC_QUERY3, &args);
}

int KovXPORT_ClientDocGet(KovServer* server, KovApplGroup* group, KovDoc* doc, char comp_type,
                          KovCSDataCallback data) {
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    args.body.applgroup = group;
    args.body.doc = doc;
    args.body.b1 = 'D';
    args.body.b2 = comp_type;
    args.body.b3 = 'N';
    args.body.u3 = 1;
    args.cb.data = data;
    return KovXPORT_ClientRequest(server, XPORT_DOC_GET3, &args);
}

int KovXPORT_ClientSMStore(KovServer* server, KovApplGroup* group, const char* object_name,
                           char comp_type, KovCSGetDataFunc data, std::int32_t* stored) {
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    args.body.applgroup = group;
    args.body.s1 = const_cast<char*>(object_name);
    args.body.b2 = comp_type;
    args.body.b3 = comp_type;
    args.cb.get_data = data;
    args.out.word = stored;
    return KovXPORT_ClientRequest(server, XPORT_SM_STORE, &args);
}
