// The server-side transport (see zelxport_srv.h): the connection object's
// life, the hand-over to workers, reading requests and continuation pieces,
// sending final and partial responses, and the server's half of the
// acknowledgement protocol. The fragments themselves are
// zelxport_frag.cpp's; the callbacks that request operations stream through
// are zelxport_cb.cpp's.

#include "wire/zelxport_srv.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/zelicu.h"
#include "wire/zelsock.h"
#include "wire/zelxport_codes.h"

namespace {

constexpr int32_t kUcs2 = 13488;

// The level setters in the order of the fragment layer's switches.
using LevelSetter = ZelXdrStream* (*)(ZelXdrStream*, int);
constexpr LevelSetter kLevelSetters[kKovLvCount] = {
    ZelXDR_SetVersion2114, ZelXDR_SetVersion2208, ZelXDR_SetVersion2209, ZelXDR_SetVersion2210,
    ZelXDR_SetVersion2219, ZelXDR_SetVersion7100, ZelXDR_SetVersion7110, ZelXDR_SetVersion7112,
    ZelXDR_SetVersion7122, ZelXDR_SetVersion7123, ZelXDR_SetVersion7125, ZelXDR_SetVersion7128,
    ZelXDR_SetVersion8400,
};

KovXportRecord* Frag(KovXportPri* o) {
    return o->stream->record;
}

// 3 when the stream's last conversion failed, else 2.
int FailureCode(const KovXportPri* o) {
    return o->stream->conv_rc != 0 ? kKovCSConvertFailed : kKovCSNoConnection;
}

// The stream's level bits from the fragment layer's switches.
void LevelsFromSwitches(KovXportPri* o) {
    const KovXportRecord* r = Frag(o);
    for (int i = 0; i < kKovLvCount; ++i) kLevelSetters[i](o->stream, r->levels[i] != 0 ? 1 : 0);
}

// Passes the per-request option to the transport.
void ApplyOption(KovXportPri* o, int flag) {
    KovXportRecord* r = o->stream != nullptr ? Frag(o) : nullptr;
    if (r != nullptr && r->funcs.Options != nullptr) r->funcs.Options(r->handle, flag);
}

// Switches the option off when a request left it to be. A connection that
// ends after this exchange (the response says it closes) sends nothing
// after the final response: the option goes with the socket, and the call
// is saved.
void SettleOption(KovXportPri* o) {
    if (o == nullptr || o->option_off_pending == 0) return;
    o->option_off_pending = 0;
    if ((o->response_flags & kKovXPortRespClose) != 0) return;
    ApplyOption(o, 0);
}

// A worker's end of a lending: the connection reads its client alone
// again. It is woken by the worker's channel closing, which follows.
void EndLending(KovXportPri* o) {
    KovXportPri* conn = o->reader;
    if (conn == nullptr) return;
    o->reader = nullptr;
    o->lend_poke_fd = -1;
    conn->lent.store(0);
}

void Reset(KovXportPri* o) {
    o->record_closed = 1;
    o->response_mode = kKovXportModeIdle;
    o->broken.store(0);
    o->continuation = 0;
    o->cur_request = &o->request;
    o->cur_response = &o->response;
    o->message[0] = '\0';
}

// Frees the object and everything it holds but its records' members.
void Destroy(KovServer* server, KovXportPri* o) {
    EndLending(o);
    ZelXDR_Free(KovXPORTP_XDRRequestProc, &o->lent_request);
    if (o->stream != nullptr) {
        KovXportRecord* r = Frag(o);
        KovXPORTP_XDRDestroy(o->stream, 1);
        KovXPORTP_TermFunc(&r->funcs);
        KovXPORTP_XDRFree(o->stream);
    }
    if (server != nullptr && server->conn.xport_pri == o) server->conn.xport_pri = nullptr;
    delete o;
}

// The end of a connection that closes gracefully, waiting for the client
// to close its side: on a loaded server that takes as long as the client
// takes to be scheduled and read its answer, and every connection waiting
// so would otherwise keep its object, its stream's buffers and converters
// meanwhile (tens of KB each). They are given back first; only the
// transport's handle and table wait with the socket, and the table is let
// go once the handle has ended.
int TermGraceful(KovServer* server, KovXportPri* o) {
    KovXportRecord* r = Frag(o);
    KovCOMFuncs funcs = r->funcs;
    void* handle = r->handle;
    std::memset(&r->funcs, 0, sizeof r->funcs);
    r->handle = nullptr;
    Destroy(server, o);
    const int rc = funcs.ServerDisconnect != nullptr
                       ? funcs.ServerDisconnect(handle, kKovCOMCloseGraceful)
                       : 0;
    const int term = funcs.ServerTerm != nullptr ? funcs.ServerTerm(handle) : 0;
    KovXPORTP_TermFunc(&funcs);
    return rc != 0 ? rc : term;
}

// A new object with its stream, attached to the record. Null when out of
// memory.
KovXportPri* Create(KovServer* server) {
    auto* o = new (std::nothrow) KovXportPri{};
    if (o == nullptr) return nullptr;
    o->stream = KovXPORTP_XDRAllocate();
    if (o->stream == nullptr) {
        delete o;
        return nullptr;
    }
    o->owner = server;
    o->lend_wait_fd = -1;
    o->lend_client_fd = -1;
    o->lend_poke_fd = -1;
    server->conn.xport_pri = o;
    Reset(o);
    return o;
}

// While a callback runs, the owner's callback-data word holds the value it
// had before the request, so the connection loop sees its own data.
class SavedCallbackData {
  public:
    explicit SavedCallbackData(KovXportPri* o) : owner_(o->owner) {
        if (owner_ != nullptr) {
            current_ = owner_->row_user_data;
            owner_->row_user_data = o->saved_cb_data;
        }
    }
    ~SavedCallbackData() {
        if (owner_ != nullptr) owner_->row_user_data = current_;
    }
    SavedCallbackData(const SavedCallbackData&) = delete;
    SavedCallbackData& operator=(const SavedCallbackData&) = delete;

  private:
    KovServer* owner_;
    void* current_ = nullptr;
};

// A send of the request failed: the operation learns it from the
// connection, as it learns of a cancel.
void MarkConnectionCancelled(KovXportPri* o) {
    if (o->owner == nullptr || o->continuation == 0) return;
    std::atomic_ref<KovConnectFlags1>(o->owner->conn.flags1).fetch_or(kKovCF1Cancelled);
}

// A copy of `size` bytes of `source` in a new block, or null.
unsigned char* Duplicate(const unsigned char* source, uint32_t size) {
    if (source == nullptr || size == 0) return nullptr;
    auto* copy = static_cast<unsigned char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, source, size);
    return copy;
}

// `p` moved from one buffer into its duplicate, or null when it pointed
// into neither.
unsigned char* Rebase(unsigned char* p, const unsigned char* from, uint32_t size,
                      unsigned char* to) {
    if (p == nullptr || from == nullptr || to == nullptr) return nullptr;
    if (p < from || p > from + size) return nullptr;
    return to + (p - from);
}

// Replaces the worker's buffer `*mine` (of `*my_size` bytes) with a
// duplicate of the parent's; keeps the worker's own when the parent has
// none or the copy cannot be made.
void TakeBuffer(unsigned char** mine, uint32_t* my_size, const unsigned char* theirs,
                uint32_t their_size) {
    unsigned char* copy = Duplicate(theirs, their_size);
    if (copy == nullptr) return;
    std::free(*mine);
    *mine = copy;
    *my_size = their_size;
}

// The worker's fragment state takes over the parent's: positions and
// lengths, duplicates of the buffers, and the two compressors (moved).
void TakeFragmentState(KovXportRecord* w, KovXportRecord* p) {
    w->read_id = p->read_id;
    w->need = p->need;
    w->avail = p->avail;
    w->serve_pos = p->serve_pos;
    w->compressed = p->compressed;
    w->received = p->received;
    w->announced = p->announced;
    w->payload_left = p->payload_left;
    w->payload_off = p->payload_off;
    w->read_type = p->read_type;
    w->inflating = p->inflating;
    w->read_flags = p->read_flags;
    w->read_start = p->read_start;
    // Of the bytes read ahead, the rest of the request goes to the worker;
    // those of later requests stay for the connection, which reads them.
    const uint32_t own = KovXPORTP_XDRAheadOwn(p);
    w->ahead = own;
    w->ahead_open = p->ahead_open;
    p->read_start += own;
    p->ahead -= own;

    w->write_id = p->write_id;
    w->free_space = p->free_space;
    w->fill = p->fill;
    w->comp_stream = p->comp_stream;
    w->sent = p->sent;
    w->frag_len = p->frag_len;
    w->comp_pending = p->comp_pending;
    w->comp_base = p->comp_base;
    w->write_type = p->write_type;
    w->write_flags = p->write_flags;
    w->last_sent = p->last_sent;

    TakeBuffer(&w->read_buf, &w->read_cap, p->read_buf, p->read_cap);
    uint32_t write_size = kKovXportFragMax;
    TakeBuffer(&w->write_buf, &write_size, p->write_buf, kKovXportFragMax);
    if (p->comp_buf != nullptr) TakeBuffer(&w->comp_buf, &w->comp_size, p->comp_buf, p->comp_size);

    // Positions inside the buffers follow them into the duplicates.
    unsigned char* serving = Rebase(p->serving, p->read_buf, p->read_cap, w->read_buf);
    if (serving == nullptr && p->serving != nullptr && p->inflate_buf != nullptr &&
        p->serving >= p->inflate_buf && p->serving <= p->inflate_buf + p->inflate_size) {
        serving = p->serving;
    }
    w->serving = serving;
    // The inflater's output buffer moves with the inflater, which may still
    // hold a message's expanded bytes there by address: a worker that reads
    // on in the message (the pieces of a bulk request) gets them from where
    // the inflater put them. The parent makes a new one when it needs one.
    if (p->inflate_buf != nullptr) {
        std::free(w->inflate_buf);
        w->inflate_buf = p->inflate_buf;
        w->inflate_size = p->inflate_size;
        p->inflate_buf = nullptr;
        p->inflate_size = 0;
    }
    unsigned char* sending = Rebase(p->sending, p->write_buf, kKovXportFragMax, w->write_buf);
    if (sending == nullptr) sending = Rebase(p->sending, p->comp_buf, p->comp_size, w->comp_buf);
    w->sending = sending;

    // The compressors change owner; nothing of a z_stream is copied.
    KovXPORTP_KeepCodec(kKovXportInflater, &w->inflater);
    KovXPORTP_KeepCodec(kKovXportDeflater, &w->deflater);
    w->inflater = p->inflater;
    w->deflater = p->deflater;
    p->inflater = nullptr;
    p->deflater = nullptr;
    p->inflating = false;
    p->comp_stream = 0;

    std::memcpy(w->levels, p->levels, sizeof w->levels);
    w->compression = p->compression;
}

void CopyObject(KovXportPri* w, KovXportPri* p) {
    // The records change hands with the request: the parent clears its own
    // afterwards (KovXPORT_ServerThreadTerm with keep set) without freeing.
    w->request = p->request;
    w->response = p->response;
    w->cont_request = p->cont_request;
    w->cur_request = p->cur_request == &p->cont_request ? &w->cont_request : &w->request;
    w->cur_response = &w->response;
    w->ack_count = p->ack_count;
    w->resp_ack = p->resp_ack;
    w->req_ack = p->req_ack;
    w->ack_wait = p->ack_wait;
    w->done = p->done;
    w->done_called.store(p->done_called.load());
    w->response_send = p->response_send;
    w->user_data = nullptr;
    w->saved_cb_data = nullptr;
    w->record_closed = p->record_closed;
    w->response_mode = p->response_mode;
    w->broken.store(p->broken.load());
    w->continuation = p->continuation;
    w->response_flags = p->response_flags;
    std::memcpy(w->message, p->message, sizeof w->message);
    w->chunk_size = p->chunk_size;
    w->saved_func = p->saved_func;
    w->saved_applgroup = p->saved_applgroup;
    w->transfer_type = p->transfer_type;
    w->first_call = p->first_call;
    w->bulk_response = p->bulk_response;
    w->bulk_pending = p->bulk_pending;
    w->bulk_func = p->bulk_func;
    w->bulk_type = p->bulk_type;
    w->bulk_request = p->bulk_request;
    TakeFragmentState(Frag(w), Frag(p));
    LevelsFromSwitches(w);
}

// Clears a record before a decode; the bulk record keeps its group, which
// belongs to the operation and shapes the documents of later pieces.
void ClearForDecode(KovXportPri* o, KovXPortRequest* record) {
    KovApplGroup* keep = record == &o->bulk_request ? record->body.applgroup : nullptr;
    std::memset(record, 0, sizeof *record);
    record->body.applgroup = keep;
}

}  // namespace

KovXportPri* KovXPORTP_ServerObject(KovServer* server) {
    return server != nullptr ? server->conn.xport_pri : nullptr;
}

// ---------------------------------------------------------------------------
// Set-up and teardown.

int KovXPORT_ServerInit(KovServer* server, uint32_t first_request_id, int descriptor) {
    if (server == nullptr) return kKovCSNoConnection;
    KovXportPri* o = Create(server);
    if (o == nullptr) return kKovCSNoMemory;
    KovXportRecord* r = Frag(o);
    int rc = KovXPORTP_InitFunc(&server->conn, &r->funcs, 1);
    if (rc == 0 && !KovXPORTP_XDRCreate(o->stream, static_cast<KovIcuStartup*>(server->cvt_cache),
                                        static_cast<int32_t>(server->os.code_page), kUcs2)) {
        rc = kKovCSConvertFailed;
    }
    if (rc == 0) {
        if (first_request_id != 0) {
            // The first request read is the one with this id; until then
            // responses would go out under it.
            r->read_id = first_request_id;
            r->write_id = first_request_id - 1;
            rc = r->funcs.Info(&r->handle, &descriptor, nullptr, 0);
        } else {
            rc = r->funcs.ServerInit(&r->handle, &server->conn);
        }
    }
    if (rc != 0) {
        Destroy(server, o);
        return rc;
    }
    Reset(o);
    return 0;
}

int KovXPORT_ServerTerm(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return 0;
    KovXportRecord* r = Frag(o);
    const int rc = r->funcs.ServerTerm != nullptr ? r->funcs.ServerTerm(r->handle) : 0;
    r->handle = nullptr;
    Destroy(server, o);
    return rc;
}

int KovXPORT_ServerSpecialInit(KovServer* server, void* user_data, uint32_t request_id,
                               KovCOMRecvFunc recv, KovCOMSendFunc send) {
    if (server == nullptr) return kKovCSNoConnection;
    KovXportPri* o = Create(server);
    if (o == nullptr) return kKovCSNoMemory;
    // Both ends of the channel hold texts in the record's own code page.
    KovXPORTP_XDRCreate(o->stream, nullptr, 0, 0);
    KovXportRecord* r = Frag(o);
    r->funcs.Recv = recv;
    r->funcs.Send = send;
    r->handle = user_data;
    r->write_id = request_id;
    r->read_id = request_id;
    return 0;
}

int KovXPORT_ServerSpecialTerm(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return 0;
    Frag(o)->handle = nullptr;
    Destroy(server, o);
    return 0;
}

int KovXPORT_ServerThreadInit(KovServer* server, KovServer* worker, int copy) {
    KovXportPri* p = KovXPORTP_ServerObject(server);
    if (p == nullptr || worker == nullptr) return kKovCSNoConnection;
    KovXportRecord* r = Frag(p);
    int descriptor = -1;
    int rc = r->funcs.Info(&r->handle, &descriptor, nullptr, 1);
    if (rc != 0) return rc;
    // The worker's record was copied from the parent's and still names the
    // parent's object; it gets its own.
    worker->conn.xport_pri = nullptr;
    rc = KovXPORT_ServerInit(worker, 1, descriptor);
    if (rc != 0) return rc;
    if (copy != 0) CopyObject(KovXPORTP_ServerObject(worker), p);
    return 0;
}

int KovXPORT_ServerThreadTerm(KovServer* server, int terminate, int graceful, int keep) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return 0;
    // The connection goes on with whoever reads its next request.
    SettleOption(o);
    if (keep != 0) {
        // The worker owns what the request record pointed at.
        std::memset(&o->request, 0, sizeof o->request);
        o->cur_request = &o->request;
        return 0;
    }
    EndLending(o);
    if (terminate != 0 && graceful != 0) return TermGraceful(server, o);
    KovXportRecord* r = Frag(o);
    int rc = 0;
    if (r->funcs.ServerDisconnect != nullptr) {
        rc = r->funcs.ServerDisconnect(r->handle,
                                       graceful != 0 ? kKovCOMCloseGraceful : kKovCOMForget);
    }
    if (terminate != 0) {
        const int term = KovXPORT_ServerTerm(server);
        if (rc == 0) rc = term;
    }
    return rc;
}

int KovXPORT_ServerRequestInit(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return kKovCSNoConnection;
    ZelXDR_Create(o->stream, nullptr, 0, 0);
    o->response_flags = 0;
    return 0;
}

int KovXPORT_ServerRequestTerm(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return kKovCSNoConnection;
    ZelXDR_Destroy(o->stream, 0);
    return 0;
}

int KovXPORT_ServerFlags(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return 0;
    KovXportRecord* r = Frag(o);
    if (r->funcs.Flags != nullptr) {
        r->funcs.Flags(r->handle, server->conn.flags1, server->conn.flags2, server->cancel_poll);
    }
    return 0;
}

void KovXPORTP_ServerReadLimit(KovServer* server, std::int64_t milliseconds,
                               int from_first_byte) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return;
    KovXportRecord* r = Frag(o);
    if (r->funcs.Recv == KovCOM_Recv && r->handle != nullptr)
        KovCOMP_ReadLimit(r->handle, milliseconds, from_first_byte != 0);
}

void KovXPORTP_ServerReadAhead(KovServer* server, int on) {
    if (KovXportPri* o = KovXPORTP_ServerObject(server)) o->read_ahead = on != 0 ? 1 : 0;
}

void KovXPORTP_ServerRequestForked(KovServer* server, int worker) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return;
    if (worker != 0) {
        o->read_ahead = 0;
        return;
    }
    KovXportRecord* r = Frag(o);
    const uint32_t own = KovXPORTP_XDRAheadOwn(r);
    r->read_start += own;
    r->ahead -= own;
}

// ---------------------------------------------------------------------------
// Connections.

int KovXPORT_ServerClientConnect(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr || Frag(o)->funcs.ServerConnect == nullptr) return kKovCSNoConnection;
    return Frag(o)->funcs.ServerConnect(Frag(o)->handle, nullptr);
}

int KovXPORT_ServerDisconnect(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr || Frag(o)->funcs.ServerDisconnect == nullptr) return 0;
    return Frag(o)->funcs.ServerDisconnect(Frag(o)->handle, kKovCOMCloseListeners);
}

int KovXPORT_ServerClientDisconnect(KovServer* server, int graceful) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr || Frag(o)->funcs.ServerDisconnect == nullptr) return 0;
    return Frag(o)->funcs.ServerDisconnect(Frag(o)->handle,
                                           graceful != 0 ? kKovCOMCloseGraceful : kKovCOMCloseHard);
}

int KovXPORT_ServerClientInfo(KovServer* server, uint32_t* request_id, int* descriptor,
                              char* host) {
    if (server == nullptr || (server->conn.flags1 & kKovCF1OwnRecord) == 0) return 0;
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return 0;
    KovXportRecord* r = Frag(o);
    if (request_id != nullptr) *request_id = r->write_id;
    if (r->funcs.Info == nullptr) return 0;
    int fd = -1;
    char* name = host != nullptr && host[0] == '\0' ? host : nullptr;
    const int rc = r->funcs.Info(&r->handle, &fd, name, 1);
    if (descriptor != nullptr) *descriptor = fd;
    return rc;
}

// ---------------------------------------------------------------------------
// Requests.

namespace {

// Reads (with `read` set) and decodes the next request into `record`. 0,
// or 2 or 3 with the record cleared.
int DecodeRequest(KovXportPri* o, KovXPortRequest* record, int read) {
    ClearForDecode(o, record);
    KovApplGroup* kept = record->body.applgroup;
    ZelXdrStream* s = o->stream;
    KovXportRecord* r = Frag(o);
    // While the reading is lent, the worker and the connection take turns
    // at the socket and look at it for bytes: none may wait in here.
    r->take_arrived = o->read_ahead != 0 && o->lent.load() == 0 && o->left.load() == 0;
    bool ok = true;
    if (read != 0) {
        Frag(o)->write_id += 1;
        ok = KovXPORTP_XDRSkipRecord(s) != 0;
    } else {
        ZelXDR_Reset(s);
    }
    s->op = ZEL_XDR_DECODE;
    ok = ok && KovXPORTP_XDRRequest(s, record) != 0;
    // A request that may go to a worker takes the fragments read ahead
    // that carry its id along: every one of them must show its id.
    if (ok && read != 0 && r->ahead_open && r->ahead > 0 &&
        KovXPORT_CodeInfo(record->func).worker != 0) {
        ok = KovXPORTP_XDRAheadHeaders(r) != 0;
    }
    if (ok) return 0;
    const int rc = FailureCode(o);
    // A group the operation already holds is not released with the rest,
    // though the documents decoded so far are in its shape.
    if (kept != nullptr && record->body.applgroup == kept) {
        KovXPORTP_RequestFreeBesideGroup(record);
    } else {
        ZelXDR_Free(KovXPORTP_XDRRequestProc, record);
        std::memset(record, 0, sizeof *record);
    }
    if (record == &o->bulk_request) record->body.applgroup = kept;
    return rc;
}

// Ticks of a connection standing aside while its worker reads the client.
constexpr int kLendTickMs = 50;

// Whether `fd` has bytes (or its end) to read now.
bool Readable(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Whether bytes read ahead wait in the object.
bool Buffered(KovXportPri* o) {
    const KovXportRecord* r = Frag(o);
    return r->ahead > 0 || r->received > 0;
}

// Takes the turn to read when nobody reads.
bool TakeTurn(KovXportPri* o, int32_t who) {
    int32_t free = kKovXportTurnFree;
    return o->turn.compare_exchange_strong(free, who);
}

// A connection whose client is lent to a worker: waits until the worker
// has left it a request (true: it is in `request` now), or it may read the
// client itself (false: the lending is over, or it holds the turn).
bool StandAside(KovXportPri* o) {
    for (;;) {
        if (o->left.load() != 0) {
            o->request = o->lent_request;
            std::memset(&o->lent_request, 0, sizeof o->lent_request);
            o->left.store(0);
            return true;
        }
        if (o->lent.load() == 0) return false;
        // The bytes read ahead are the reader's: the worker may be reading
        // into them, so they are looked at only with the turn held (a
        // worker that finds the turn taken tries again shortly).
        if (TakeTurn(o, kKovXportTurnConnection)) {
            const bool waiting = Buffered(o) || Readable(o->lend_client_fd);
            // Something the worker has not read: read it as usual, unless
            // the worker has left a request meanwhile.
            if (waiting && o->left.load() == 0) return false;
            o->turn.store(kKovXportTurnFree);
            if (waiting) continue;
        }
        pollfd p{o->lend_wait_fd, POLLIN, 0};
        const int n = poll(&p, o->lend_wait_fd >= 0 ? 1 : 0, kLendTickMs);
        if (n > 0) {
            char drain[16];
            while (recv(o->lend_wait_fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
            }
            // The worker's end closed: it is done with the client.
            if ((p.revents & (POLLHUP | POLLERR)) != 0) o->lent.store(0);
            continue;
        }
        // What the transport's own wait would do between its ticks: the
        // server's stop, a worker process's end.
        if (o->owner != nullptr && o->owner->cancel_poll != nullptr) {
            while (o->owner->cancel_poll() != 0) {
            }
        }
    }
}

}  // namespace

void KovXPORTP_RequestFreeBesideGroup(KovXPortRequest* record) {
    KovApplGroup* group = record->body.applgroup;
    record->body.applgroup = nullptr;
    // A copy of the group shapes the documents as they are released, and
    // goes with them.
    KovApplGroup* shape = nullptr;
    if (group != nullptr) {
        shape = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
        if (shape != nullptr && !ZelXDR_Copy(ZelXDR_KovApplGroup, group, shape)) {
            std::free(shape);
            shape = nullptr;
        }
        record->body.applgroup = shape;
    }
    ZelXDR_Free(KovXPORTP_XDRRequestProc, record);
    // A body without a group member (or a code without a body) leaves the
    // copy where it was put.
    if (shape != nullptr && record->body.applgroup == shape) {
        ZelXDR_Free(ZelXDR_KovApplGroup, shape);
        std::free(shape);
    }
    std::memset(record, 0, sizeof *record);
}

int KovXPORTP_ServerRequestGetCont2(KovXportPri* o, KovXPortRequest* record, int read) {
    if (o == nullptr || record == nullptr) return kKovCSNoConnection;
    KovXPORTP_SettleRespAck(o);
    KovXPortRequest* saved = o->cur_request;
    o->cur_request = record;
    const int rc = DecodeRequest(o, record, read);
    o->cur_request = saved;
    return rc;
}

int KovXPORTP_ServerRequestGetCont(KovXportPri* o, KovXPortRequest* record) {
    return KovXPORTP_ServerRequestGetCont2(o, record, 0);
}

int KovXPORT_ServerRequestGet(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return kKovCSNoConnection;
    SettleOption(o);
    if ((o->lent.load() != 0 || o->left.load() != 0) && o->continuation == 0 && StandAside(o)) {
        return 0;
    }
    const int rc = KovXPORTP_ServerRequestGetCont2(
        o, o->continuation != 0 ? &o->cont_request : &o->request, 1);
    if (o->turn.load() == kKovXportTurnConnection) {
        o->conn_reads.fetch_add(1);
        o->turn.store(kKovXportTurnFree);
    }
    return rc;
}

int KovXPORT_ServerRequestNextId(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return kKovCSNoConnection;
    Frag(o)->read_id += 1;
    return 0;
}

KovServer* KovXPORT_ServerRequestServer(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    return o != nullptr ? o->cur_request->server : nullptr;
}

KovXPortFunc KovXPORT_GetCurrentFunc(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return -1;
    return o->continuation != 0 ? o->cont_request.func : o->request.func;
}

int KovXPORT_RequestFree(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return 0;
    KovXPortRequest* record = o->continuation != 0 ? &o->cont_request : &o->request;
    ZelXDR_Free(KovXPORTP_XDRRequestProc, record);
    std::memset(record, 0, sizeof *record);
    return 0;
}

int KovXPORT_ServerRequestSend(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return kKovCSNoConnection;
    KovXPORTP_SettleRespAck(o);
    ZelXdrStream* s = o->stream;
    s->op = ZEL_XDR_ENCODE;
    const bool ok = KovXPORTP_XDRNewRecord(s, Frag(o)->write_id) &&
                    KovXPORTP_XDRRequest(s, o->cur_request) && KovXPORTP_XDREndRecord(s);
    return ok ? 0 : FailureCode(o);
}

int KovXPORT_ServerRequestCopy(KovServer* server, KovXportPri* source) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr || source == nullptr) return kKovCSNoConnection;
    std::memcpy(Frag(o)->levels, Frag(source)->levels, sizeof Frag(o)->levels);
    LevelsFromSwitches(o);
    o->request = source->request;
    return 0;
}

// ---------------------------------------------------------------------------
// Responses.

int KovXPORT_ServerResponseFlags(KovServer* server, KovXPortResponseFlags flags) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return kKovCSNoConnection;
    o->response_flags = flags;
    return 0;
}

int KovXPORTP_ServerResponseSend(KovXportPri* o, int32_t mode) {
    if (o == nullptr) return kKovCSNoConnection;
    KovXPORTP_SettleRespAck(o);
    if (mode == kKovXportModeHeld) return KovXPORTP_ServerReleaseHeld(o);
    if (o->broken.load() != 0) return FailureCode(o);
    ZelXdrStream* s = o->stream;
    KovXportRecord* r = Frag(o);
    s->op = ZEL_XDR_ENCODE;
    bool ok = true;
    if (o->record_closed != 0 || mode == kKovXportModeOwn) {
        // A response of its own never drops the rows of a message still
        // open: that message is ended first.
        if (o->record_closed == 0) ok = KovXPORTP_XDREndRecord(s) != 0;
        o->record_closed = 0;
        ok = ok && KovXPORTP_XDRNewRecord(s, r->read_id) != 0;
    }
    if (ok) {
        KovXPortResponse* response = o->cur_response;
        response->flags = o->response_flags;
        response->reserved = nullptr;
        const size_t n = strnlen(o->message, sizeof o->message - 1);
        std::memcpy(response->message, o->message, n);
        response->message[n] = '\0';
        ok = KovXPORTP_XDRResponse(s, response) != 0;
    }
    if (ok && mode > 0) return 0;
    o->record_closed = 1;
    if (ok && KovXPORTP_XDREndRecord(s)) return 0;
    o->broken.store(1);
    MarkConnectionCancelled(o);
    return FailureCode(o);
}

namespace {

// The mode a response is sent in: an idle or ending mode ends the message.
int32_t SendMode(int32_t mode) {
    return mode < 0 && mode != kKovXportModeHeld ? kKovXportModeEnd : mode;
}

}  // namespace

int KovXPORT_ServerResponseSend(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return kKovCSNoConnection;
    const int rc = KovXPORTP_ServerResponseSend(o, SendMode(o->response_mode));
    // The final response is out (or will never be): the request's option
    // may go now.
    if (o->record_closed != 0) SettleOption(o);
    return rc;
}

int KovXPORTP_ServerResponseSendCont(KovXportPri* o, KovXPortResponse* response, int32_t mode) {
    if (o == nullptr || response == nullptr) return kKovCSNoConnection;
    // The wait runs here, outside the response-send callback, which may
    // hold signals back while it sends.
    KovXPORTP_SettleRespAck(o);
    KovXPortResponse* saved = o->cur_response;
    o->cur_response = response;
    o->response_mode = mode;
    int rc;
    if (o->response_send != nullptr) {
        SavedCallbackData swap(o);
        rc = o->response_send(o->user_data);
    } else {
        rc = KovXPORTP_ServerResponseSend(o, SendMode(mode));
    }
    o->cur_response = saved;
    return rc;
}

int KovXPORT_ServerResponseCopy(KovServer* server, const KovXPortResponse* response) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr || response == nullptr) return kKovCSNoConnection;
    o->response = *response;
    return 0;
}

KovCS KovXPORT_ResponseGetRC(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    return o != nullptr ? o->response.rc : kKovCSNoConnection;
}

int KovXPORT_ResponseFree(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return 0;
    ZelXDR_Free(KovXPORTP_XDRResponseProc, o->cur_response);
    std::memset(o->cur_response, 0, sizeof *o->cur_response);
    return 0;
}

int KovXPORT_SetCancelResponse(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    if (o == nullptr) return kKovCSNoConnection;
    o->cur_response->func = XPORT_CANCEL;
    return 0;
}

// ---------------------------------------------------------------------------
// Acknowledgements.

namespace {

// Whether the client acknowledges the partial response numbered `count`.
bool AckDue(const KovXportPri* o, uint32_t count) {
    const uint32_t n = o->resp_ack;
    if (n == 0) return false;
    return (n & (n - 1)) == 0 ? (count & (n - 1)) == 0 : count % n == 0;
}

}  // namespace

bool KovXPORTP_AckDueNext(const KovXportPri* o) {
    return o != nullptr && AckDue(o, o->ack_count + 1);
}

int KovXPORTP_ServerReleaseHeld(KovXportPri* o) {
    if (o == nullptr || o->stream == nullptr || o->stream->record == nullptr) return 0;
    KovXPORTP_SettleRespAck(o);
    const KovXportRecord* record = o->stream->record;
    if (record->held_len == 0 && record->lent_count == 0) return 0;
    if (o->broken.load() != 0) {
        KovXPORTP_XDRDropHeld(o->stream->record);
        return FailureCode(o);
    }
    if (KovXPORTP_XDRReleaseHeld(o->stream->record)) return 0;
    o->broken.store(1);
    MarkConnectionCancelled(o);
    return FailureCode(o);
}

namespace {

// Waits for the client's acknowledgement through the connection loop.
int WaitRespAck(KovXportPri* o) {
    // Nothing went out after a failed send, so there is nothing to
    // acknowledge: waiting would only hang on a peer that got nothing.
    if (o->ack_wait == nullptr || o->broken.load() != 0) return 0;
    SavedCallbackData swap(o);
    return o->ack_wait(o->user_data);
}

}  // namespace

int KovXPORTP_SettleRespAck(KovXportPri* o) {
    if (o == nullptr || o->ack_deferred == 0) return 0;
    o->ack_deferred = 0;
    return WaitRespAck(o);
}

int KovXPORTP_SendRespAck(KovXportPri* o) {
    if (o == nullptr || o->resp_ack == 0) return 0;
    KovXPORTP_SettleRespAck(o);
    ++o->ack_count;
    if (!AckDue(o, o->ack_count)) return 0;
    return WaitRespAck(o);
}

int KovXPORTP_CountRespAck(KovXportPri* o) {
    if (o == nullptr || o->resp_ack == 0) return 0;
    KovXPORTP_SettleRespAck(o);
    ++o->ack_count;
    if (AckDue(o, o->ack_count)) o->ack_deferred = 1;
    return 0;
}

int KovXPORTP_CheckReqAck(KovXportPri* o) {
    if (o == nullptr || o->req_ack == 0) return 0;
    ++o->ack_count;
    return o->ack_count % o->req_ack == 0 ? 1 : 0;
}

int KovXPORTP_SendBackRespAck(KovXportPri* o) {
    if (o == nullptr || o->done == nullptr) return 0;
    if (o->done_called.exchange(1) != 0) return 0;
    SavedCallbackData swap(o);
    o->done(o->user_data);
    return 0;
}

int KovXPORTP_ServerUnifiedLoginRecv(KovXportPri* o, void** token, uint32_t* length) {
    if (o == nullptr || token == nullptr || length == nullptr) return 1;
    KovXPortRequest request{};
    int result = 1;
    if (KovXPORTP_ServerRequestGetCont2(o, &request, 1) == 0 &&
        request.func == XPORT_SERVER_UNIFIED_LOGIN && request.body.kind != 0 &&
        request.body.data != nullptr) {
        *token = request.body.data;
        *length = request.body.data_len;
        request.body.data = nullptr;
        request.body.data_len = 0;
        result = 0;
    }
    ZelXDR_Free(KovXPORTP_XDRRequestProc, &request);
    return result;
}

int KovXPORTP_ServerUnifiedLoginSend(KovXportPri* o, const void* token, uint32_t length) {
    if (o == nullptr) return kKovCSNoConnection;
    KovXPortResponse response;
    KovXPORTP_InitResponse(&response);
    response.func = XPORT_SERVER_UNIFIED_LOGIN;
    response.body.kind = 1;
    response.body.data = const_cast<void*>(token);
    response.body.data_len = length;
    const int rc = KovXPORTP_ServerResponseSendCont(o, &response, kKovXportModeOwn);
    KovXPORTP_SendRespAck(o);
    return rc;
}

// ---------------------------------------------------------------------------
// Streaming state.

void KovXPORTP_StreamBegin(KovXportPri* o, void* user_data, KovXportAckWaitFunc ack_wait,
                           KovXportDoneFunc done, KovXportResponseSendFunc response_send) {
    if (o == nullptr) return;
    if (o->owner != nullptr) {
        o->saved_cb_data = o->owner->row_user_data;
        o->owner->row_user_data = o;
    }
    o->user_data = user_data;
    o->ack_wait = ack_wait;
    o->done = done;
    o->response_send = response_send;
    o->resp_ack = o->request.resp_ack;
    o->req_ack = o->request.req_ack;
    o->ack_count = 0;
    o->ack_deferred = 0;
    o->done_called.store(0);
    // An old client cannot ask (its header reads as 0) and gets 32,767. A
    // client of this system asks for no limit: the chunks are then as large
    // as the buffers the operation fills (the storage layer's are 131,068
    // bytes), which cuts the acknowledgement round trips of a retrieval
    // fourfold. Any wish is held to what one fragment reader accepts, since
    // buffers are sized from it.
    const uint32_t asked = o->request.chunk_size;
    if (asked == 0) {
        o->chunk_size = kKovXPortChunkDefault;
    } else {
        o->chunk_size = asked < kKovXportReadMax ? asked : kKovXportReadMax;
    }
    o->response_mode = kKovXportModeIdle;
    o->broken.store(0);
    // Hits a cancelled request held back never reach the next one.
    if (o->stream != nullptr && o->stream->record != nullptr) {
        o->stream->record->hold = 0;
        KovXPORTP_XDRDropHeld(o->stream->record);
    }
    o->continuation = 1;
    o->message[0] = '\0';
}

void KovXPORTP_StreamEnd(KovXportPri* o) {
    if (o == nullptr) return;
    // An acknowledgement still due is read by the operation's own thread,
    // before the done callback hands the connection on.
    KovXPORTP_SettleRespAck(o);
    KovXPORTP_SendBackRespAck(o);
    o->response_mode = kKovXportModeIdle;
    o->broken.store(0);
    o->continuation = 0;
    if (o->owner != nullptr) o->owner->row_user_data = o->saved_cb_data;
}

bool KovXPORTP_ServerBroken(const KovXportPri* o) {
    return o != nullptr && o->broken.load() != 0;
}

void KovXPORTP_StreamOption(KovXportPri* o, int flag) {
    if (o == nullptr) return;
    if (flag == 0) {
        o->option_off_pending = 1;
        return;
    }
    // Still on from a request whose final response has gone out.
    if (o->option_off_pending != 0) {
        o->option_off_pending = 0;
        return;
    }
    ApplyOption(o, flag);
}

// ---------------------------------------------------------------------------
// Reading lent to a worker.

int KovXPORTP_LendReading(KovServer* connection, KovServer* worker, int wait_fd, int poke_fd) {
    KovXportPri* c = KovXPORTP_ServerObject(connection);
    KovXportPri* w = KovXPORTP_ServerObject(worker);
    if (c == nullptr || w == nullptr || wait_fd < 0 || poke_fd < 0) return -1;
    KovXportRecord* r = Frag(c);
    int fd = -1;
    if (r->funcs.Info == nullptr || r->funcs.Info(&r->handle, &fd, nullptr, 1) != 0 || fd < 0) {
        return -1;
    }
    ZelXDR_Free(KovXPORTP_XDRRequestProc, &c->lent_request);
    std::memset(&c->lent_request, 0, sizeof c->lent_request);
    c->lend_client_fd = fd;
    c->lend_wait_fd = wait_fd;
    c->left.store(0);
    c->turn.store(kKovXportTurnFree);
    w->reader = c;
    w->lend_poke_fd = poke_fd;
    c->lent.store(1);
    return 0;
}

int KovXPORTP_LentDescriptor(KovServer* worker, uint32_t* reads) {
    KovXportPri* w = KovXPORTP_ServerObject(worker);
    if (w == nullptr || w->reader == nullptr || w->reader->lent.load() == 0) return -1;
    if (reads != nullptr) *reads = w->reader->conn_reads.load();
    return w->reader->lend_client_fd;
}

int KovXPORTP_ReadLent(KovServer* worker, uint32_t reads) {
    KovXportPri* w = KovXPORTP_ServerObject(worker);
    KovXportPri* c = w != nullptr ? w->reader : nullptr;
    if (c == nullptr) return kKovXportLentFailed;
    // One request at a time waits for the connection.
    if (c->left.load() != 0 || !TakeTurn(c, kKovXportTurnWorker)) return kKovXportLentBusy;
    // The connection may have read what the worker saw: then only a look
    // tells whether anything is left, and a read must not wait.
    if (c->conn_reads.load() != reads && !Readable(c->lend_client_fd)) {
        c->turn.store(kKovXportTurnFree);
        return kKovXportLentBusy;
    }
    // The connection's own cur_request stays as it is: its thread may be
    // looking at the request it read last.
    const int rc = DecodeRequest(c, &c->lent_request, 1);
    int result;
    if (rc != 0) {
        // The stream is at an unknown place or the client is gone: the
        // connection's next read must fail as this one did.
        shutdown(c->lend_client_fd, SHUT_RDWR);
        result = kKovXportLentFailed;
    } else if (c->lent_request.func == XPORT_ACK) {
        result = kKovXportLentAck;
    } else {
        result = kKovXportLentLeft;
    }
    if (result != kKovXportLentLeft) {
        ZelXDR_Free(KovXPORTP_XDRRequestProc, &c->lent_request);
        std::memset(&c->lent_request, 0, sizeof c->lent_request);
    } else {
        c->left.store(1);
    }
    c->turn.store(kKovXportTurnFree);
    if (result != kKovXportLentAck && w->lend_poke_fd >= 0) {
        const char byte = 'L';
        (void)!send(w->lend_poke_fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return result;
}

void KovXPORTP_EndLending(KovServer* worker) {
    KovXportPri* w = KovXPORTP_ServerObject(worker);
    if (w == nullptr || w->reader == nullptr) return;
    const int poke = w->lend_poke_fd;
    EndLending(w);
    if (poke >= 0) {
        const char byte = 'E';
        // A connection that closed its end is not waiting.
        (void)!send(poke, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

void KovXPORTP_ForgetLendWait(KovServer* connection) {
    KovXportPri* c = KovXPORTP_ServerObject(connection);
    if (c != nullptr) c->lend_wait_fd = -1;
}
