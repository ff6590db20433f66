// The fragment layer (see zelxport.h): the XDR stream's byte callbacks, the
// framing of outgoing bytes into plain or deflated fragments, and the
// reading, reassembly and inflation of incoming ones, with the skipping of
// fragments that belong to an earlier exchange. Which request id a message
// carries, and when a message begins and ends, is decided by the callers.

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "wire/zelsock.h"
#include "wire/zelxport.h"

static_assert(std::is_trivially_copyable_v<KovXportRecord>);

namespace {

constexpr uint32_t kPayloadMax = kKovXportFragMax - kKovXportPlainHeader;  // 8,184

// Most bytes a client's reader takes in one receive. A retrieval's data
// comes in chunks of 131,068 bytes, two to an acknowledgement interval;
// the server sends an interval in one go, and the next one as soon as the
// client acknowledges on reaching the second chunk, so up to three chunks
// wait on the socket. A window that holds them all takes them in one or
// two receives instead of one for each read window, each of which costs a
// call and, as it frees the socket's buffer, a window update to the
// sender. The buffer's pages are only touched by the bytes that arrive.
// A server's readers keep kKovXportReadWindow.
constexpr uint32_t kClientWindow = 8 * kKovXportReadWindow;

// The window of a client's stream that ended, kept for the next stream of
// the same thread: a connection made for one request would otherwise take
// the window from the allocator and give it back each time, which costs
// many client threads at once about a tenth of their CPU time (32 threads
// logging on and off, each request a connection of its own).
struct SpareWindow {
    unsigned char* buffer = nullptr;
    ~SpareWindow() { std::free(buffer); }
};
thread_local SpareWindow t_spare_window;

// How long a client's reader waits for an answer on its own before it
// leaves the wait to the transport. The transport's wait runs the caller's
// yield callback and notices a cancel once a second; this wait comes before
// that and only delays them by as much.
constexpr int kOwnWaitMs = 100;

KovXportRecord* RecordOf(ZelXdrStream* stream) {
    return stream != nullptr ? stream->record : nullptr;
}

// Copies the bytes a codec moves: mostly one word, which is copied inline
// rather than through a call.
inline void CopyBytes(void* to, const void* from, uint32_t count) {
    if (count == 4)
        std::memcpy(to, from, 4);
    else
        std::memcpy(to, from, count);
}

void ResetWriteBuffer(KovXportRecord* r) {
    r->fill = static_cast<int32_t>(kKovXportPlainHeader);
    r->free_space = kPayloadMax;
}

// Ends a compressed stream on the write side, whether it finished or failed.
// The buffer stays for the next stream: made and freed for every message,
// its pages went back to the system and were faulted in again each time.
void EndCompressedStream(KovXportRecord* r) {
    r->comp_stream = 0;
    r->comp_pending = 0;
    r->comp_base = kKovXportCompHeader;
}

// Sends the deflater's output collected behind the header: at most one
// fragment of 8,192 bytes, the overrun moved down behind the next header.
// `last` marks the fragment as the stream's last when it takes everything.
int SendCollected(KovXportRecord* r, uint32_t produced, bool finishing) {
    const uint32_t total = r->comp_base + produced;
    if (total > kKovXportFragMax) {
        r->frag_len = kKovXportFragMax;
        r->sending = r->comp_buf;
        if (!KovXPORTP_XDRFlushRecord(r)) return 0;
        r->comp_pending = total - kKovXportFragMax;
        std::memmove(r->comp_buf + kKovXportCompHeader, r->comp_buf + kKovXportFragMax,
                     r->comp_pending);
    } else {
        // Nothing may follow the fragment that carried the last flag.
        if (r->last_sent) return 0;
        if (finishing) r->write_flags |= kKovXportFlagLast;
        r->frag_len = total;
        r->sending = r->comp_buf;
        if (!KovXPORTP_XDRFlushRecord(r)) return 0;
        if (finishing) r->last_sent = true;
        r->comp_pending = 0;
    }
    r->write_flags |= kKovXportFlagCont;
    r->comp_base = kKovXportCompHeader + r->comp_pending;
    return 1;
}

// Runs the deflater on one input until it wants more (or, at the end of
// the data, until the stream ends), sending every output it reports.
int Deflate(KovXportRecord* r, const unsigned char* input, uint32_t length, bool finishing) {
    for (;;) {
        uint32_t produced = 0;
        const int state =
            KovCOMP_CompressData(r->deflater, input, length, r->comp_buf + r->comp_base,
                                 r->comp_size - r->comp_base, &produced);
        if (state == KOVCOMP_OUTPUT_READY) {
            if (!SendCollected(r, produced, finishing)) return 0;
            continue;
        }
        if (!finishing && state == KOVCOMP_MORE_INPUT) return 1;
        if (finishing && state == KOVCOMP_ENDED) return 1;
        return 0;
    }
}

// Makes the loaded fragment's bytes, or the next inflated bytes, available.
// Sets `need` to 1 when the next fragment must be read instead.
int Refill(KovXportRecord* r) {
    const uint32_t payload_len =
        static_cast<uint32_t>(r->announced) - static_cast<uint32_t>(r->payload_off);
    unsigned char* payload = r->read_buf + r->read_start + r->payload_off;
    if (!r->compressed) {
        r->serving = payload;
        r->serve_pos = 0;
        r->avail = r->payload_left;
        r->payload_left = 0;
        r->need = r->avail > 0 ? 0 : 1;
        return 1;
    }
    // A continuation fragment with no stream begun before it cannot be read.
    if (r->inflater == nullptr) return 0;

    int state;
    uint32_t produced = 0;
    if (r->payload_left > 0) {
        // After output ready the pipeline takes the same input again.
        state = KovCOMP_CompressData(r->inflater, payload, payload_len, r->inflate_buf,
                                     r->inflate_size, &produced);
        if (state == KOVCOMP_MORE_INPUT) {
            r->payload_left = 0;
            return 1;  // the flags decide on the next call
        }
    } else if ((r->read_flags & kKovXportFlagLast) != 0) {
        // The last fragment's input is used up: drain the inflater. A drain
        // must end the stream; asking for more input here is an error.
        state = KovCOMP_CompressData(r->inflater, nullptr, 0, r->inflate_buf, r->inflate_size,
                                     &produced);
        if (state == KOVCOMP_MORE_INPUT) return 0;
    } else {
        r->need = 1;
        return 1;
    }
    if (state == KOVCOMP_OUTPUT_READY) {
        if (produced == 0) return 0;
        r->serving = r->inflate_buf;
        r->serve_pos = 0;
        r->avail = produced;
        return 1;
    }
    if (state == KOVCOMP_ENDED) {
        // The stream has ended. When it ended in a fragment without the last
        // flag, the sender's closing fragment (flags 3) still follows: it is
        // read like any fragment and, its inflater having ended, drains to
        // the end at once, so it is consumed rather than taken for a message.
        r->inflating = false;
        r->need = 1;
        return 1;
    }
    return 0;
}

// Codecs kept between streams: as many of each kind as connections are
// likely to finish at once, so that steady traffic makes none and a burst
// keeps no more than this afterwards.
constexpr int kCodecsKept = 8;

struct CodecShelf {
    std::mutex mu;
    KovCompContext* kept[2][kCodecsKept] = {};
    int count[2] = {};
};

// Never destroyed: streams of threads still running at exit may use it.
CodecShelf& Shelf() {
    static CodecShelf* shelf = new CodecShelf;
    return *shelf;
}

}  // namespace

KovCompContext* KovXPORTP_TakeCodec(KovXportCodecKind kind) {
    CodecShelf& shelf = Shelf();
    std::lock_guard<std::mutex> hold(shelf.mu);
    int& count = shelf.count[kind];
    return count > 0 ? shelf.kept[kind][--count] : nullptr;
}

void KovXPORTP_KeepCodec(KovXportCodecKind kind, KovCompContext** codec) {
    if (*codec == nullptr) return;
    KovCompContext* spare = *codec;
    *codec = nullptr;
    {
        CodecShelf& shelf = Shelf();
        std::lock_guard<std::mutex> hold(shelf.mu);
        int& count = shelf.count[kind];
        if (count < kCodecsKept) {
            shelf.kept[kind][count++] = spare;
            return;
        }
    }
    KovCOMP_CompressTerm(spare);
}

ZelXdrStream* KovXPORTP_XDRAllocate() {
    auto* stream = new (std::nothrow) ZelXdrStream;
    auto* r = static_cast<KovXportRecord*>(std::calloc(1, sizeof(KovXportRecord)));
    unsigned char* wbuf = static_cast<unsigned char*>(std::malloc(kKovXportFragMax));
    unsigned char* rbuf = static_cast<unsigned char*>(std::malloc(kKovXportFragMax));
    if (stream == nullptr || r == nullptr || wbuf == nullptr || rbuf == nullptr) {
        delete stream;
        std::free(r);
        std::free(wbuf);
        std::free(rbuf);
        return nullptr;
    }
    r->write_buf = wbuf;
    r->read_buf = rbuf;
    r->read_cap = kKovXportFragMax;
    r->waiting_fd = -1;
    stream->record = r;
    return stream;
}

int KovXPORTP_XDRCreate(ZelXdrStream* stream, KovIcuStartup* startup, int32_t local_cp,
                        int32_t peer_cp) {
    KovXportRecord* r = RecordOf(stream);
    if (r == nullptr) return 0;
    const int rc = ZelXDR_Create(stream, startup, local_cp, peer_cp);
    stream->get_bytes = KovXPORTP_XDRGetBytes;
    stream->put_bytes = KovXPORTP_XDRPutBytes;

    r->read_id = 0;
    r->need = 1;
    r->avail = 0;
    r->serve_pos = 0;
    r->received = 0;
    r->read_start = 0;
    r->ahead = 0;
    r->waiting_fd = -1;
    r->waiting_timed = false;
    r->take_arrived = false;
    r->ahead_open = false;
    r->answer_due = false;
    r->announced = 0;
    r->payload_left = 0;
    r->payload_off = static_cast<int32_t>(kKovXportPlainHeader);
    r->read_type = 'N';
    r->read_flags = 0;
    r->compressed = 0;
    KovXPORTP_KeepCodec(kKovXportInflater, &r->inflater);
    r->inflating = false;

    r->write_id = 0;
    r->hold = 0;
    r->held_len = 0;
    r->lent_count = 0;
    ResetWriteBuffer(r);
    EndCompressedStream(r);
    r->sent = 0;
    r->frag_len = kKovXportCompHeader;
    r->comp_size = kKovXportCompBuffer;
    r->write_type = 'O';
    KovXPORTP_KeepCodec(kKovXportDeflater, &r->deflater);
    r->write_flags = 0;
    r->last_sent = false;
    std::memset(r->levels, 0, sizeof r->levels);
    r->compression = 0;
    return rc;
}

int KovXPORTP_XDRDestroy(ZelXdrStream* stream, int /*flag*/) {
    if (stream == nullptr) return 0;
    return ZelXDR_Destroy(stream, 1);
}

void KovXPORTP_XDRFree(ZelXdrStream* stream) {
    if (stream == nullptr) return;
    if (KovXportRecord* r = stream->record) {
        KovXPORTP_KeepCodec(kKovXportInflater, &r->inflater);
        KovXPORTP_KeepCodec(kKovXportDeflater, &r->deflater);
        std::free(r->inflate_buf);
        if (r->read_cap == kClientWindow && t_spare_window.buffer == nullptr) {
            t_spare_window.buffer = r->read_buf;
        } else {
            std::free(r->read_buf);
        }
        std::free(r->write_buf);
        std::free(r->comp_buf);
        std::free(r->held);
        std::free(r);
        stream->record = nullptr;
    }
    // Converters a caller did not release are not left behind.
    if (stream->encode_conv != nullptr || stream->decode_conv != nullptr) {
        ZelXDR_Destroy(stream, 1);
    }
    delete stream;
}

void KovXPORTP_XDRCompression(ZelXdrStream* stream, int on) {
    if (KovXportRecord* r = RecordOf(stream)) r->compression = on != 0 ? 1 : 0;
}

void KovXPORTP_XDRReadWaiting(ZelXdrStream* stream, int fd) {
    KovXportRecord* r = RecordOf(stream);
    if (r == nullptr) return;
    r->waiting_fd = fd >= 0 ? fd : -1;
    r->answer_spin = KovCOMSpin{};
    // The socket's receive timeout becomes the client's own wait for an
    // answer (FillWaiting); where it cannot be set, that wait polls.
    r->own_wait_ms = kOwnWaitMs;
    const timeval tv{kOwnWaitMs / 1000, (kOwnWaitMs % 1000) * 1000};
    r->waiting_timed = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

int KovXPORTP_XDRNewRecord(ZelXdrStream* stream, uint32_t request_id) {
    KovXportRecord* r = RecordOf(stream);
    if (r == nullptr) return 0;
    // Fragments lent by a message abandoned half-way name bytes that may be
    // gone: nothing held goes out behind such a message.
    if (r->lent_count != 0) KovXPORTP_XDRDropHeld(r);
    ZelXDR_Reset(stream);
    r->write_id = request_id;
    ResetWriteBuffer(r);
    r->frag_len = kKovXportCompHeader;
    r->write_type = 'O';
    // A message abandoned half-way leaves no compressed stream behind.
    EndCompressedStream(r);
    r->sent = 0;
    r->write_flags = 0;
    r->last_sent = false;
    return 1;
}

int KovXPORTP_XDREndRecord(ZelXdrStream* stream) {
    KovXportRecord* r = RecordOf(stream);
    if (r == nullptr) return 0;
    if (!KovXPORTP_XDRCompressRecord(r, 1)) return 0;
    // Lent fragments are the caller's bytes only until the message is done.
    return r->lent_count == 0 || KovXPORTP_XDRReleaseHeld(r) ? 1 : 0;
}

namespace {

// Holds back at most this many bytes: two data chunks of the storage
// layer's size (131,068 bytes, what a client of this system gets) with
// their fragment headers, so that an acknowledgement interval leaves in
// one send. A fragment that would pass it sends what is held first.
constexpr uint32_t kHeldMax = 2 * 17 * kKovXportFragMax;

// Room for `n` more bytes behind the held ones, within kHeldMax. False when
// there is none (or no memory for it).
bool MakeHeldRoom(KovXportRecord* r, uint32_t n) {
    if (r->held_len + n > kHeldMax) return false;
    if (r->held_len + n <= r->held_cap) return true;
    uint32_t cap = r->held_cap != 0 ? r->held_cap * 2 : 8192;
    while (cap < r->held_len + n) cap *= 2;
    if (cap > kHeldMax) cap = kHeldMax;
    auto* grown = static_cast<unsigned char*>(std::realloc(r->held, cap));
    if (grown == nullptr) return false;
    r->held = grown;
    r->held_cap = cap;
    return true;
}

// Keeps the fragment in hand (its header written) behind the held bytes.
// False when it cannot be kept; nothing is lost then, the caller sends.
bool HoldFragment(KovXportRecord* r) {
    const uint32_t n = r->frag_len;
    if (!MakeHeldRoom(r, n)) return false;
    std::memcpy(r->held + r->held_len, r->sending, n);
    r->held_len += n;
    return true;
}

// Puts a whole plain fragment of the next kPayloadMax bytes at `payload`
// straight behind the held bytes, with the header its flush would write:
// the large data of a held message (a retrieval's chunks) is copied once,
// from the caller's buffer to the held ones, instead of through the write
// buffer as well. Only where the flush would have held the same fragment:
// a held message that goes plain, with the write buffer empty (so nothing
// written before it would fall behind it), and room to hold it. False
// leaves everything as it was; the bytes then take the usual way.
bool HoldWholeFragment(KovXportRecord* r, const unsigned char* payload) {
    if (r->hold == 0 || r->compression != 0 || r->comp_stream != 0 || r->sent != 0 ||
        r->fill != static_cast<int32_t>(kKovXportPlainHeader) || r->funcs.Send == nullptr) {
        return false;
    }
    if (r->hold == kKovXportHoldLend && r->funcs.library == nullptr &&
        r->funcs.Send == KovCOM_Send && r->lent_count < kKovXportLentMax) {
        // Lent instead of copied: sent from the caller's bytes.
        KovXportLent& lent = r->lent[r->lent_count++];
        lent.held_at = r->held_len;
        ZelXDR_PutU32(lent.header, r->write_id);
        ZelXDR_PutU32(lent.header + 4, kKovXportFragMax);
        lent.payload = payload;
        r->write_type = 'N';
        return true;
    }
    const uint32_t n = kKovXportFragMax;
    if (!MakeHeldRoom(r, n)) return false;
    unsigned char* at = r->held + r->held_len;
    ZelXDR_PutU32(at, r->write_id);
    ZelXDR_PutU32(at + 4, n);
    std::memcpy(at + kKovXportPlainHeader, payload, kPayloadMax);
    r->held_len += n;
    r->write_type = 'N';
    return true;
}

// Most fragments one gathered send carries.
constexpr uint32_t kGatheredMax = 64;

// Sends the fragment begun in the write buffer, completed with the
// caller's next bytes at `payload`, and the whole fragments of the
// caller's bytes after it, as many as `count` holds (up to kGatheredMax
// fragments in all), straight from where they are in one vectored send
// with their headers: a large message that goes plain is neither copied
// through the write buffer nor sent a fragment per call, and the wire
// carries the same fragments as that way. Only where nothing would fall
// behind them (nothing held or half sent), for a message that goes plain,
// through the built-in transport, and when the caller's bytes complete at
// least one fragment. The caller's bytes sent, 0 when that way is not open
// (the bytes then take the usual one), or -1 when the send failed; the
// write buffer is empty after a send.
int64_t SendWholeFragments(KovXportRecord* r, const unsigned char* payload, uint32_t count) {
    if (r->hold != 0 || r->compression != 0 || r->comp_stream != 0 || r->sent != 0 ||
        r->held_len != 0 || r->lent_count != 0 || r->funcs.Send != KovCOM_Send ||
        r->funcs.library != nullptr || count < r->free_space) {
        return 0;
    }
    unsigned char headers[kGatheredMax][kKovXportPlainHeader];
    iovec iov[2 * kGatheredMax + 1];
    int pieces = 0;
    uint32_t frags = 0;
    uint32_t taken = 0;  // of the caller's bytes
    const uint32_t buffered = static_cast<uint32_t>(r->fill) - kKovXportPlainHeader;
    if (buffered > 0) {
        // The write buffer's fragment, its header in its own gap.
        ZelXDR_PutU32(r->write_buf, r->write_id);
        ZelXDR_PutU32(r->write_buf + 4, kKovXportFragMax);
        iov[pieces++] = {r->write_buf, static_cast<size_t>(r->fill)};
        iov[pieces++] = {const_cast<unsigned char*>(payload), r->free_space};
        taken = r->free_space;
        frags = 1;
    }
    while (frags < kGatheredMax && count - taken >= kPayloadMax) {
        ZelXDR_PutU32(headers[frags], r->write_id);
        ZelXDR_PutU32(headers[frags] + 4, kKovXportFragMax);
        iov[pieces++] = {headers[frags], kKovXportPlainHeader};
        iov[pieces++] = {const_cast<unsigned char*>(payload) + taken, kPayloadMax};
        taken += kPayloadMax;
        ++frags;
    }
    r->write_type = 'N';
    const int64_t total = int64_t{frags} * kKovXportFragMax;
    const int64_t sent = KovCOMP_SendVector(r->handle, iov, pieces);
    if (sent > 0) r->answer_due = true;
    ResetWriteBuffer(r);
    return sent == total ? int64_t{taken} : -1;
}

}  // namespace

int KovXPORTP_XDRPutBytes(ZelXdrStream* stream, const void* bytes, uint32_t count) {
    KovXportRecord* r = RecordOf(stream);
    if (r == nullptr) return 0;
    // Most calls put a word or a short text that fits the fragment being
    // written, without filling it.
    if (count < r->free_space) {
        CopyBytes(r->write_buf + r->fill, bytes, count);
        r->fill += static_cast<int32_t>(count);
        r->free_space -= count;
        return 1;
    }
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        if (count >= kPayloadMax && HoldWholeFragment(r, p)) {
            p += kPayloadMax;
            count -= kPayloadMax;
            continue;
        }
        if (count >= kPayloadMax || count >= r->free_space) {
            const int64_t sent = SendWholeFragments(r, p, count);
            if (sent < 0) return 0;
            if (sent > 0) {
                p += sent;
                count -= static_cast<uint32_t>(sent);
                continue;
            }
        }
        const uint32_t n = count < r->free_space ? count : r->free_space;
        std::memcpy(r->write_buf + r->fill, p, n);
        r->fill += static_cast<int32_t>(n);
        r->free_space -= n;
        p += n;
        count -= n;
        if (r->free_space == 0 && !KovXPORTP_XDRCompressRecord(r, 0)) return 0;
    }
    return 1;
}

namespace {

// Sends the held bytes with the lent fragments among them, in order, in one
// vectored send (as few as the socket takes).
int ReleaseLent(KovXportRecord* r) {
    iovec iov[3 * kKovXportLentMax + 1];
    int n = 0;
    uint32_t at = 0;
    for (uint32_t i = 0; i < r->lent_count; ++i) {
        KovXportLent& lent = r->lent[i];
        if (lent.held_at > at) iov[n++] = {r->held + at, lent.held_at - at};
        iov[n++] = {lent.header, kKovXportPlainHeader};
        iov[n++] = {const_cast<unsigned char*>(lent.payload), kPayloadMax};
        at = lent.held_at;
    }
    if (r->held_len > at) iov[n++] = {r->held + at, r->held_len - at};
    const int64_t total = int64_t{r->held_len} + int64_t{r->lent_count} * kKovXportFragMax;
    const int64_t sent = KovCOMP_SendVector(r->handle, iov, n);
    if (sent > 0) r->answer_due = true;
    // What did not go out is not sent again: the stream is broken then.
    r->held_len = 0;
    r->lent_count = 0;
    return sent == total ? 1 : 0;
}

}  // namespace

int KovXPORTP_XDRReleaseHeld(KovXportRecord* r) {
    if (r->held_len == 0 && r->lent_count == 0) return 1;
    if (r->funcs.Send == nullptr) return 0;
    if (r->lent_count != 0) return ReleaseLent(r);
    uint32_t done = 0;
    while (done < r->held_len) {
        const int32_t n =
            r->funcs.Send(r->handle, r->held + done, static_cast<int32_t>(r->held_len - done));
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
        r->answer_due = true;
    }
    // What did not go out is not sent again: the stream is broken then.
    const bool ok = done == r->held_len;
    r->held_len = 0;
    return ok ? 1 : 0;
}

void KovXPORTP_XDRDropHeld(KovXportRecord* r) {
    if (r == nullptr) return;
    r->held_len = 0;
    r->lent_count = 0;
}

int KovXPORTP_XDRFlushRecord(KovXportRecord* r) {
    if (r->sent == 0) {
        if (r->write_type == 'N') {
            ZelXDR_PutU32(r->sending, r->write_id);
            ZelXDR_PutU32(r->sending + 4, r->frag_len);
        } else {
            ZelXDR_PutU32(r->sending, kKovXportCompMarker);
            ZelXDR_PutU32(r->sending + 4, r->frag_len);
            ZelXDR_PutU32(r->sending + 8, r->write_id);
            ZelXDR_PutU32(r->sending + 12, static_cast<unsigned char>(r->write_type));
            ZelXDR_PutU32(r->sending + 16, r->write_flags);
        }
    }
    if (r->funcs.Send == nullptr) return 0;
    if (r->sent == 0 && r->hold != 0 && HoldFragment(r)) {
        r->frag_len = kKovXportCompHeader;
        return 1;
    }
    // Fragments held back go first, so the order on the wire stays; when
    // there is room this one goes with them, in the same send.
    const bool holding = r->held_len != 0 || r->lent_count != 0;
    if (holding && r->sent == 0 && HoldFragment(r)) {
        r->frag_len = kKovXportCompHeader;
        return KovXPORTP_XDRReleaseHeld(r);
    }
    if (holding && !KovXPORTP_XDRReleaseHeld(r)) return 0;
    const int32_t n =
        r->funcs.Send(r->handle, r->sending + r->sent, static_cast<int32_t>(r->frag_len - r->sent));
    if (n > 0) {
        r->sent += static_cast<uint32_t>(n);
        r->answer_due = true;
    }
    if (r->sent != r->frag_len) return 0;
    r->sent = 0;
    r->frag_len = kKovXportCompHeader;
    return 1;
}

int KovXPORTP_XDRCompressRecord(KovXportRecord* r, int end) {
    const uint32_t payload = static_cast<uint32_t>(r->fill) - kKovXportPlainHeader;
    if (!r->comp_stream) {
        if (r->compression == 0 || payload <= kKovXportMinCompress) {
            if (end && payload == 0) return 1;
            r->write_type = 'N';
            r->sending = r->write_buf;
            r->frag_len = static_cast<uint32_t>(r->fill);
            const int ok = KovXPORTP_XDRFlushRecord(r);
            ResetWriteBuffer(r);
            return ok;
        }
        // The message goes compressed from here to its end.
        r->write_type = 'O';
        r->write_flags = 0;
        r->last_sent = false;
        if (r->comp_buf == nullptr) {
            r->comp_buf = static_cast<unsigned char*>(std::malloc(kKovXportCompBuffer));
            if (r->comp_buf == nullptr) return 0;
        }
        r->comp_size = kKovXportCompBuffer;
        r->comp_pending = 0;
        r->comp_base = kKovXportCompHeader;
        // A small message that is whole in the write buffer is deflated in
        // one call by the thread's small encoder and goes as one fragment:
        // the pipeline's encoder clears 64 KB of hash table for each
        // message, more than deflating a short answer costs. The peer reads
        // the same stream format either way. Should the small encoder fail,
        // the message takes the pipeline.
        uint32_t produced = 0;
        if (end && payload <= kKovCompSmallMax &&
            KovCOMP_DeflateSmall(r->write_buf + kKovXportPlainHeader, payload,
                                 r->comp_buf + r->comp_base, r->comp_size - r->comp_base,
                                 &produced) == 0) {
            ResetWriteBuffer(r);
            const int ok = SendCollected(r, produced, true);
            EndCompressedStream(r);
            return ok;
        }
        // A stated "O" is deflated as "F": the same format at level 1.
        if (r->deflater == nullptr) r->deflater = KovXPORTP_TakeCodec(kKovXportDeflater);
        if (KovCOMP_CompressInit('N', 'F', 0, 0, nullptr, &r->deflater) != 0) {
            EndCompressedStream(r);
            return 0;
        }
        r->comp_stream = 1;
    }

    int ok = 1;
    if (payload > 0) ok = Deflate(r, r->write_buf + kKovXportPlainHeader, payload, false);
    ResetWriteBuffer(r);
    if (!ok) {
        EndCompressedStream(r);
        return 0;
    }
    if (!end) return 1;

    ok = Deflate(r, nullptr, 0, true);
    if (ok && !r->last_sent) {
        // The stream ended with no fragment marked last: one more carries
        // the flag, with whatever is still pending (possibly nothing).
        r->write_flags |= kKovXportFlagLast;
        r->frag_len = r->comp_base;
        r->sending = r->comp_buf;
        ok = KovXPORTP_XDRFlushRecord(r);
    }
    EndCompressedStream(r);
    return ok;
}

namespace {

// Grows the read buffer to `cap` bytes. False when out of memory.
bool GrowReadBuffer(KovXportRecord* r, uint32_t cap) {
    auto* grown = static_cast<unsigned char*>(std::realloc(r->read_buf, cap));
    if (grown == nullptr) return false;
    r->read_buf = grown;
    r->read_cap = cap;
    return true;
}

// Fill for a client's reader (KovXportRecord::waiting_fd): the bytes of
// the fragment in hand move to the front of a buffer of kClientWindow, and
// each receive takes whatever has arrived, up to the room left. Only when
// nothing has arrived does the reader wait, through the transport, for the
// bytes it still needs (the transport also reports an end or a failure).
// Right after a send nothing has arrived yet as a rule (the peer has still
// to read and answer it), so a receive tried first would only fail and add
// a call to every exchange. The reader waits for the answer to arrive
// instead, briefly on its own, and then takes all of it that has arrived
// with one receive; the transport's wait would have asked for the bytes it
// needs only (a fragment header), leaving the rest to a second receive.
// The buffer grows beyond the window for `need` only as the bytes arrive.
bool FillWaiting(KovXportRecord* r, uint32_t need) {
    if (r->read_start > 0) {
        std::memmove(r->read_buf, r->read_buf + r->read_start, r->received);
        r->read_start = 0;
    }
    if (r->read_cap < kClientWindow) {
        if (unsigned char* spare = t_spare_window.buffer) {
            t_spare_window.buffer = nullptr;
            if (r->received > 0) std::memcpy(spare, r->read_buf, r->received);
            std::free(r->read_buf);
            r->read_buf = spare;
            r->read_cap = kClientWindow;
        } else if (!GrowReadBuffer(r, kClientWindow)) {
            return false;
        }
    }
    while (r->received < need) {
        if (r->received == r->read_cap) {
            uint32_t cap = r->read_cap * 2;
            if (cap > need) cap = need;
            if (!GrowReadBuffer(r, cap)) return false;
        }
        unsigned char* at = r->read_buf + r->received;
        const uint32_t room = r->read_cap - r->received;
        // The answer to a small request mostly comes within moments: the
        // reader looks for it before it waits (zelsock_spin.h).
        if (r->answer_due && KovCOM_SpinWait(&r->answer_spin, r->waiting_fd, kKovCOMSpinAnswerUs)) {
            r->answer_due = false;
        }
        if (r->answer_due && r->waiting_timed) {
            // The own wait is a receive that the socket's timeout ends. An
            // end, a failure, a signal or the timeout leave the wait and the
            // report to the transport, as a poll that found no bytes would.
            const auto start = std::chrono::steady_clock::now();
            const ssize_t n = recv(r->waiting_fd, at, room, 0);
            if (n > 0) {
                r->received += static_cast<uint32_t>(n);
                r->answer_due = false;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                std::chrono::steady_clock::now() - start <
                    std::chrono::milliseconds(r->own_wait_ms / 2)) {
                // Back at once: the socket does not block (a setting made
                // it so). The own wait polls from now on.
                r->waiting_timed = false;
                continue;
            }
        } else if (r->answer_due) {
            // Readable (or ended, or failed: the receive below finds out
            // and leaves the report to the transport) within the own wait.
            pollfd p{r->waiting_fd, POLLIN, 0};
            if (poll(&p, 1, r->own_wait_ms) > 0) r->answer_due = false;
        }
        if (!r->answer_due) {
            const ssize_t n = recv(r->waiting_fd, at, room, MSG_DONTWAIT);
            if (n > 0) {
                r->received += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
        }
        const uint32_t missing = need - r->received;
        const auto want = static_cast<int32_t>(missing < room ? missing : room);
        const int32_t got = r->funcs.Recv(r->handle, at, want);
        if (got > 0) {
            r->received += static_cast<uint32_t>(got);
            r->answer_due = false;
        }
        if (got != want) return false;
    }
    return true;
}

// Fill for a server's reader that takes what has arrived (see
// KovXportRecord::take_arrived): as FillWaiting, the bytes of the fragment
// in hand move to the front of the buffer and each receive takes what has
// arrived up to the room left, but it waits, as any other of the server's,
// only for the bytes still needed. The buffer is not made larger for bytes
// that may come: a request and its data mostly fit in the 8,192 bytes that
// every connection has, and a larger one for each would cost more than the
// receives it saves.
bool FillArrived(KovXportRecord* r, uint32_t need) {
    if (r->read_start > 0) {
        std::memmove(r->read_buf, r->read_buf + r->read_start, r->received);
        r->read_start = 0;
    }
    while (r->received < need) {
        if (r->received == r->read_cap) {
            uint32_t cap = r->read_cap * 2;
            if (cap > need) cap = need;
            if (!GrowReadBuffer(r, cap)) return false;
        }
        const uint32_t room = r->read_cap - r->received;
        const uint32_t missing = need - r->received;
        const auto least = static_cast<int32_t>(missing < room ? missing : room);
        const int32_t got = KovCOMP_RecvArrived(r->handle, r->read_buf + r->received, least,
                                                static_cast<int32_t>(room));
        if (got > 0) r->received += static_cast<uint32_t>(got);
        if (got < least) return false;
    }
    r->ahead_open = true;
    return true;
}

// Makes at least `need` bytes from the start of the fragment in hand
// (read_start) present in the read buffer, taking up to `target` bytes in
// the same receives. A fragment that does not fit behind the bytes before
// it moves to the front; the buffer grows for `need` only as the bytes
// arrive, never ahead of them. A fragment already read in whole (with the
// bytes read ahead of it) stays where it is: moving the rest of a window
// to the front for each of its fragments would copy the window over and
// over for no receive at all.
bool Fill(KovXportRecord* r, uint32_t need, uint32_t target) {
    if (r->received >= need) return true;
    if (r->waiting_fd >= 0) return FillWaiting(r, need);
    if (r->take_arrived && r->funcs.Recv == KovCOM_Recv) return FillArrived(r, need);
    if (r->read_start > 0 && r->read_start + target > r->read_cap) {
        std::memmove(r->read_buf, r->read_buf + r->read_start, r->received);
        r->read_start = 0;
    }
    while (r->received < need) {
        if (r->read_start + r->received == r->read_cap) {
            uint32_t cap = r->read_cap * 2;
            if (cap > need) cap = need;
            if (!GrowReadBuffer(r, cap)) return false;
        }
        uint32_t stop = r->read_cap - r->read_start;
        if (stop > target) stop = target;
        const int32_t want = static_cast<int32_t>(stop - r->received);
        const int32_t n = r->funcs.Recv(r->handle, r->read_buf + r->read_start + r->received, want);
        if (n > 0) r->received += static_cast<uint32_t>(n);
        if (n != want) return false;
    }
    return true;
}

// Reads one whole fragment and loads it. `wanted` is the number of bytes
// the reader still needs from the message in hand. A plain fragment carries
// them unchanged, so the next `wanted` bytes on the wire behind its header
// belong to this message for certain: they come in the same receive as the
// fragment (up to kKovXportReadWindow bytes), and the fragments among them
// are then loaded without a receive of their own. Nothing beyond them is
// read, so a reader that returns has taken no byte that a reader of whole
// fragments would not have taken: the socket can change hands (to a worker,
// a database server) whenever a reader returns, with nothing left behind.
int ReadFragment(KovXportRecord* r, uint32_t wanted) {
    if (r->funcs.Recv == nullptr) return 0;
    // The next fragment begins behind the loaded one, whose bytes have all
    // been served; with nothing read ahead the buffer starts afresh. (Bytes
    // of a fragment cut short by a failed or cancelled read stay where they
    // are and the fragment is finished first.)
    const bool read_ahead = r->ahead > 0;
    if (read_ahead) {
        r->read_start += static_cast<uint32_t>(r->announced);
        r->received = r->ahead;
        r->ahead = 0;
    } else {
        r->ahead_open = false;
        if (r->received == 0) r->read_start = 0;
    }
    if (!Fill(r, kKovXportPlainHeader, kKovXportPlainHeader)) return 0;
    const unsigned char* head = r->read_buf + r->read_start;
    const uint32_t first = ZelXDR_GetU32(head);
    const uint32_t length = ZelXDR_GetU32(head + 4);
    const bool comp = first == kKovXportCompMarker;
    const uint32_t header = comp ? kKovXportCompHeader : kKovXportPlainHeader;
    if (length < header || length > kKovXportReadMax) return 0;
    // Bytes were read ahead because the message went on in plain fragments,
    // which carry what the reader wants unchanged. A compressed fragment in
    // such a message breaks the rule that a message is plain or deflated as
    // a whole, and some of what was read ahead may be the next message's.
    // (A reader that takes whatever arrived may find any fragment next.)
    if (read_ahead && comp && r->waiting_fd < 0 && !r->ahead_open) return 0;

    uint32_t target = length;
    if (!comp && wanted > length - header) {
        target = wanted > kKovXportReadWindow - header ? kKovXportReadWindow : header + wanted;
        if (target < length) target = length;
        // The room for bytes the reader is sure to want is made at once.
        if (target > r->read_cap && target <= kKovXportReadWindow) {
            uint32_t cap = r->read_cap * 2;
            if (cap < target) cap = target;
            if (cap > kKovXportReadWindow) cap = kKovXportReadWindow;
            if (!GrowReadBuffer(r, cap)) return 0;
        }
    }
    if (!Fill(r, length, target)) {
        // The fragment came whole and only bytes read ahead are missing: it
        // is dropped and the next one starts with what came of them, as
        // separate reads of the fragments would have left it.
        if (r->received >= length) {
            r->read_start += length;
            r->received -= length;
        }
        return 0;
    }
    r->ahead = r->received - length;
    r->received = 0;
    r->announced = static_cast<int32_t>(length);
    r->payload_off = static_cast<int32_t>(header);
    r->payload_left = length - header;
    r->avail = 0;
    r->serve_pos = 0;
    r->need = -1;
    if (!comp) {
        r->read_id = first;
        r->read_flags = 0;
        r->read_type = 'N';
        r->compressed = 0;
        return 1;
    }
    head = r->read_buf + r->read_start;
    r->read_id = ZelXDR_GetU32(head + 8);
    r->read_type = static_cast<KovCompressType>(head[15]);
    r->read_flags = ZelXDR_GetU32(head + 16);
    const int compresses = KovCOMP_DoICompress(r->read_type);
    if (compresses < 0) return 0;
    r->compressed = static_cast<uint32_t>(compresses);
    if (!compresses) return 1;
    if (r->inflate_buf == nullptr) {
        r->inflate_buf = static_cast<unsigned char*>(std::malloc(kKovXportFragMax));
        if (r->inflate_buf == nullptr) return 0;
        r->inflate_size = kKovXportFragMax;
    }
    if ((r->read_flags & kKovXportFlagCont) == 0) {
        if (r->inflater == nullptr) r->inflater = KovXPORTP_TakeCodec(kKovXportInflater);
        if (KovCOMP_CompressInit(r->read_type, 'N', 0, 0, nullptr, &r->inflater) != 0) return 0;
        r->inflating = true;
    }
    return 1;
}

// Reads the next fragments of a plain message straight into the caller's
// buffer `out`, which wants `count` more bytes of it: one receive scatters
// the fragments that the wanted bytes fill whole, their payloads to the
// caller and their headers aside, where a reader of whole fragments would
// receive them into the read buffer and copy their payloads out. The
// layout assumed is that of full fragments, which every fragment but a
// message's last is as a rule; the wanted bytes span at least as many
// bytes on the wire as that layout (a shorter fragment adds a header), so
// the receive never takes a byte of the next message. Each header is then
// checked: from the first that is not a full plain fragment of the
// message, the bytes received go to the read buffer, in their order on the
// wire, for the usual way to read. Only for a reader that reads no more
// than it needs (no read-ahead kept, no client's window), in a message that
// goes plain, through the built-in transport. The payload bytes delivered,
// 0 when that way is not open, or -1 when the receive failed.
int64_t ReadWholeFragments(KovXportRecord* r, unsigned char* out, uint32_t count) {
    if (r->need != 1 || r->ahead != 0 || r->received != 0 || r->waiting_fd >= 0 ||
        r->take_arrived || r->compressed != 0 || r->read_type != 'N' ||
        r->funcs.Recv != KovCOM_Recv || r->funcs.library != nullptr || count < kPayloadMax) {
        return 0;
    }
    int fd = -1;
    void* handle = r->handle;
    if (KovCOM_Info(&handle, &fd, nullptr, 1) != kKovCOMOk || fd < 0) return 0;
    uint32_t n = count / kPayloadMax;
    if (n > kGatheredMax) n = kGatheredMax;
    unsigned char headers[kGatheredMax][kKovXportPlainHeader];
    iovec iov[2 * kGatheredMax];
    for (uint32_t i = 0; i < n; ++i) {
        iov[2 * i] = {headers[i], kKovXportPlainHeader};
        iov[2 * i + 1] = {out + int64_t{i} * kPayloadMax, kPayloadMax};
    }
    const uint32_t total = n * kKovXportFragMax;
    uint32_t got = 0;
    int piece = 0;  // the iov piece the next byte goes to
    while (got < total) {
        msghdr m{};
        m.msg_iov = iov + piece;
        m.msg_iovlen = static_cast<size_t>(2 * n) - static_cast<size_t>(piece);
        ssize_t k = recvmsg(fd, &m, MSG_DONTWAIT);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing has come: the transport waits for the piece in hand,
            // with its ticks, cancels and reports.
            k = KovCOMP_RecvArrived(r->handle, iov[piece].iov_base, 1,
                                    static_cast<int32_t>(iov[piece].iov_len));
            if (k < 1) return -1;
        } else if (k <= 0) {
            // An end or a failure: the transport reports it as it would.
            const int32_t one = KovCOMP_RecvArrived(r->handle, iov[piece].iov_base, 1,
                                                    static_cast<int32_t>(iov[piece].iov_len));
            if (one < 1) return -1;
            k = one;
        }
        got += static_cast<uint32_t>(k);
        // Past the pieces filled, into the one in hand.
        auto left = static_cast<size_t>(k);
        while (left > 0 && left >= iov[piece].iov_len) {
            left -= iov[piece].iov_len;
            iov[piece].iov_len = 0;
            ++piece;
        }
        if (left > 0) {
            iov[piece].iov_base = static_cast<unsigned char*>(iov[piece].iov_base) + left;
            iov[piece].iov_len -= left;
        }
    }
    uint32_t good = 0;
    while (good < n && ZelXDR_GetU32(headers[good]) == r->write_id &&
           ZelXDR_GetU32(headers[good] + 4) == kKovXportFragMax) {
        ++good;
    }
    r->read_id = r->write_id;
    if (good < n) {
        // The rest as it came on the wire, for the usual way.
        const uint32_t rest = total - good * kKovXportFragMax;
        if (rest > r->read_cap && !GrowReadBuffer(r, rest)) return -1;
        unsigned char* to = r->read_buf;
        for (uint32_t i = good; i < n; ++i) {
            std::memcpy(to, headers[i], kKovXportPlainHeader);
            std::memcpy(to + kKovXportPlainHeader, out + int64_t{i} * kPayloadMax, kPayloadMax);
            to += kKovXportFragMax;
        }
        r->read_start = 0;
        r->received = rest;
    }
    return int64_t{good} * kPayloadMax;
}

}  // namespace

int KovXPORTP_XDRGetRecord(KovXportRecord* r) {
    return ReadFragment(r, 0);
}

int KovXPORTP_XDRGetBytes(ZelXdrStream* stream, void* buffer, uint32_t count) {
    KovXportRecord* r = RecordOf(stream);
    if (r == nullptr) return 0;
    // Most calls take a word or a short text from within the fragment in
    // hand, without using it up.
    if (r->need == 0 && count < r->avail) {
        CopyBytes(buffer, r->serving + r->serve_pos, count);
        r->avail -= count;
        r->serve_pos += static_cast<int32_t>(count);
        return 1;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        if (r->need == 1) {
            const int64_t direct = ReadWholeFragments(r, out, count);
            if (direct < 0) return 0;
            if (direct > 0) {
                out += direct;
                count -= static_cast<uint32_t>(direct);
                continue;
            }
            if (!ReadFragment(r, count)) return 0;
            // Inside a message every fragment carries the message's id.
            if (r->read_id != r->write_id) return 0;
            continue;
        }
        if (r->avail > 0) {
            const uint32_t n = count < r->avail ? count : r->avail;
            std::memcpy(out, r->serving + r->serve_pos, n);
            out += n;
            count -= n;
            r->avail -= n;
            r->serve_pos += static_cast<int32_t>(n);
            if (r->avail == 0 && r->need == 0) r->need = 1;
            continue;
        }
        if (!Refill(r)) return 0;
    }
    return 1;
}

namespace {

// Where the fragment that starts `at` bytes into the read-ahead bytes
// names its request id, and how long it is. False when its header is cut
// off; `missing` then tells how many bytes of it are still to come.
bool AheadHeader(const KovXportRecord* r, uint32_t at, uint32_t* id, uint32_t* length,
                 uint32_t* missing) {
    const unsigned char* p = r->read_buf + r->read_start + r->announced + at;
    const uint32_t left = r->ahead - at;
    *missing = 0;
    if (left < kKovXportPlainHeader) {
        *missing = kKovXportPlainHeader - left;
        return false;
    }
    *id = ZelXDR_GetU32(p);
    *length = ZelXDR_GetU32(p + 4);
    if (*id == kKovXportCompMarker) {
        if (left < 12) {
            *missing = 12 - left;
            return false;
        }
        *id = ZelXDR_GetU32(p + 8);
    }
    return true;
}

}  // namespace

uint32_t KovXPORTP_XDRAheadOwn(const KovXportRecord* r) {
    uint32_t at = 0;
    while (at < r->ahead) {
        uint32_t id = 0;
        uint32_t length = 0;
        uint32_t missing = 0;
        if (!AheadHeader(r, at, &id, &length, &missing)) return r->ahead;
        if (id != r->read_id) return at;
        // A fragment cut off at the end, or one no reader takes (the
        // reader that gets it fails on it as it would have).
        if (length < kKovXportPlainHeader || length >= r->ahead - at) return r->ahead;
        at += length;
    }
    return at;
}

int KovXPORTP_XDRAheadHeaders(KovXportRecord* r) {
    uint32_t at = 0;
    while (at < r->ahead) {
        uint32_t id = 0;
        uint32_t length = 0;
        uint32_t missing = 0;
        if (AheadHeader(r, at, &id, &length, &missing)) {
            if (length < kKovXportPlainHeader || length >= r->ahead - at) return 1;
            at += length;
            continue;
        }
        const uint32_t end = r->read_start + static_cast<uint32_t>(r->announced) + r->ahead;
        if (end + missing > r->read_cap) {
            // The buffer moves: the loaded fragment's bytes still to serve
            // go with it.
            const bool in_buffer = r->serving >= r->read_buf && r->serving < r->read_buf + end;
            const auto offset = in_buffer ? r->serving - r->read_buf : 0;
            if (!GrowReadBuffer(r, end + missing)) return 0;
            if (in_buffer) r->serving = r->read_buf + offset;
        }
        const auto want = static_cast<int32_t>(missing);
        const int32_t got = r->funcs.Recv(r->handle, r->read_buf + end, want);
        if (got > 0) r->ahead += static_cast<uint32_t>(got);
        if (got != want) return 0;
    }
    return 1;
}

int KovXPORTP_XDRSkipRecord(ZelXdrStream* stream) {
    KovXportRecord* r = RecordOf(stream);
    if (r == nullptr) return 0;
    do {
        if (!KovXPORTP_XDRGetRecord(r)) return 0;
    } while (r->read_id != r->write_id);
    ZelXDR_Reset(stream);
    return 1;
}
