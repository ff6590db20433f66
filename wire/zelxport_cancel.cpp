// The client's cancel exchange and asynchronous cancel, the delivery of
// received data through a decompression pipeline, the host-information
// call, and the accessors of the client connection's transport words (see
// zelxport_cancel.h). The request call that uses them is built on top.

#include "wire/zelxport_cancel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "wire/zelsock.h"

namespace {

// Returns a reference to the slot itself, so callers can assign through it or wrap it in an
// atomic_ref.
std::intptr_t& Word(KovServer* server, int slot) {
    return server->conn.transport[slot];
}

// The flag word is a plain field. Going through atomic_ref lets a cancel on another thread change
// one bit without losing concurrent atomic updates to the others.
std::atomic_ref<KovConnectFlags1> Flags1(KovServer* server) {
    return std::atomic_ref<KovConnectFlags1>(server->conn.flags1);
}

// The KovCS code of a pipeline result that is not a success.
int CompFailure(int state) {
    return state == KOVCOMP_NO_MEMORY ? kKovCSNoMemory : kKovCSFailed;
}

}  // namespace

ZelXdrStream* KovXPORTP_ClientStream(const KovServer* server) {
    return reinterpret_cast<ZelXdrStream*>(server->conn.transport[kKovXportWordStream]);
}

void KovXPORTP_SetClientStream(KovServer* server, ZelXdrStream* stream) {
    // A plain store, unlike the mutex word: KovXPORT_ClientCancel reads this slot only while it
    // holds the connection mutex.
    Word(server, kKovXportWordStream) = reinterpret_cast<std::intptr_t>(stream);
}

ZelOSMutex* KovXPORTP_ClientMutex(KovServer* server) {
    return reinterpret_cast<ZelOSMutex*>(
        std::atomic_ref<std::intptr_t>(Word(server, kKovXportWordMutex)).load());
}

void KovXPORTP_SetClientMutex(KovServer* server, ZelOSMutex* mutex) {
    std::atomic_ref<std::intptr_t>(Word(server, kKovXportWordMutex))
        .store(reinterpret_cast<std::intptr_t>(mutex));
}

bool KovXPORTP_CancelInProgress(KovServer* server) {
    return (Flags1(server).load() & kKovCF1CancelInProgress) != 0;
}

// ---------------------------------------------------------------------------
// The cancel exchange.

int KovXPORTP_CancelRequest(KovServer* server, ZelXdrStream* stream, int* cancelled,
                            KovApplGroup* body_context) {
    if (stream == nullptr || stream->record == nullptr) return kKovCSNoConnection;
    // Evaluated at the moment of failure, since conv_rc tells a conversion error from a lost
    // connection only after the failing call has run.
    auto failure = [&]() {
        return stream->conv_rc != 0 ? kKovCSConvertFailed : kKovCSNoConnection;
    };
    KovXPortRequest request;
    KovXPORTP_InitRequest(&request, 1, server, XPORT_CANCEL, 0, 0, 0);
    KovXportRecord* r = stream->record;
    stream->op = ZEL_XDR_ENCODE;
    // The short circuit stops at the first step that fails. With write_id 7 the cancel leaves as
    // record 8.
    if (!KovXPORTP_XDRNewRecord(stream, r->write_id + 1) ||
        !KovXPORTP_XDRRequest(stream, &request) || !KovXPORTP_XDREndRecord(stream)) {
        return failure();
    }

    // Answers of the interrupted exchange may still arrive under the new id
    // (the server had begun them when the cancel came): they are read and
    // dropped until the cancel's own answer.
    KovXPortResponse response;
    // Stays 1 unless a skip or decode fails, so leaving the loop on the cancel's answer reports
    // success.
    int result = 1;
    bool first = true;
    for (;;) {
        KovXPORTP_InitResponse(&response);
        response.applgroup = body_context;
        // Only the first pass skips a record; later passes go straight on to the next response.
        if (first && !KovXPORTP_XDRSkipRecord(stream)) {
            result = failure();
            break;
        }
        first = false;
        stream->op = ZEL_XDR_DECODE;
        if (!KovXPORTP_XDRResponse(stream, &response)) {
            result = failure();
            break;
        }
        // The answer is recognised by its function code, not by its position: two leftover
        // responses mean two passes that free and loop, and the third ends here.
        if (response.func == XPORT_CANCEL) {
            if ((response.flags & kKovXPortRespClose) != 0 && cancelled != nullptr) {
                *cancelled = 1;
            }
            break;
        }
        // Frees what this response decoded before the next pass initialises the same variable
        // again.
        ZelXDR_Free(KovXPORTP_XDRResponseProc, &response);
    }
    // Every break lands here, so the last response is freed after success and failure alike.
    ZelXDR_Free(KovXPORTP_XDRResponseProc, &response);
    return result;
}

// ---------------------------------------------------------------------------
// Data delivery.

int KovXPORTP_DecompressData(KovCompressType type, void* data, uint32_t size, uint32_t* produced,
                             void* callback_data, KovXportDataFunc callback, int start,
                             KovCompContext** pipeline, void** source_owner, void** buffer,
                             uint32_t buffer_size, int* source_kept) {
    // The outputs get their defaults before any check, so an early return still tells the caller
    // that the source is its own and nothing was delivered.
    if (source_kept != nullptr) *source_kept = 1;
    if (produced != nullptr) *produced = 0;
    if (pipeline == nullptr || buffer == nullptr) return kKovCSFailed;
    // With `start` 0 the existing pipeline carries on, so data arriving over several calls expands
    // as one stream.
    if (start != 0) {
        const int rc = KovCOMP_CompressInit(type, 'N', 0, 0, nullptr, pipeline);
        if (rc != 0) {
            *pipeline = nullptr;
            return CompFailure(rc);
        }
    }
    if (*pipeline == nullptr) return kKovCSFailed;
    const bool in_place = type == 'D' || type == 'N';
    const uint32_t out_size = buffer_size != 0 ? buffer_size : kKovXPortChunkDefault;
    int result = 0;
    // Each pass offers the same input again and takes one output buffer, until the pipeline wants
    // more input, ends or fails.
    for (;;) {
        uint32_t room = out_size;
        if (in_place) {
            // The bytes pass unchanged: the source itself is the output.
            *buffer = data;
            // The output is as long as the input here, so a 100-byte source gives a room of 100
            // whatever buffer_size says.
            room = size;
        } else if (*buffer == nullptr) {
            *buffer = std::malloc(out_size);
            if (*buffer == nullptr) {
                result = kKovCSNoMemory;
                break;
            }
        }
        uint32_t out = 0;
        const int state =
            KovCOMP_CompressData(*pipeline, static_cast<const unsigned char*>(data), size,
                                 static_cast<unsigned char*>(*buffer), room, &out);
        if (state == KOVCOMP_OUTPUT_READY) {
            // Adds up over the passes: outputs of 32,767 and 1,000 bytes leave 33,767. Bytes count
            // even without a callback.
            if (produced != nullptr) *produced += out;
            if (callback != nullptr && callback(callback_data, *buffer, out) == 0) {
                // The callback keeps the buffer.
                if (*buffer == data) {
                    if (source_owner != nullptr) *source_owner = nullptr;
                    if (source_kept != nullptr) *source_kept = 0;
                }
                *buffer = nullptr;
            }
            continue;
        }
        // Both states are normal ends of this input, so the result stays 0.
        if (state == KOVCOMP_MORE_INPUT || state == KOVCOMP_ENDED) break;
        result = CompFailure(state);
        break;
    }
    // The caller frees its buffer; the source is never freed through it.
    if (*buffer == data) *buffer = nullptr;
    return result;
}

// ---------------------------------------------------------------------------
// Asynchronous cancel and host information.

void KovXPORT_ClientCancel(KovServer* server) {
    if (server == nullptr) return;
    // Raised before the mutex word is read: a request call that sees the bit waits, so the mutex
    // cannot be destroyed between the load and the release below.
    Flags1(server).fetch_or(kKovCF1CancelInProgress);
    if (ZelOSMutex* mutex = KovXPORTP_ClientMutex(server)) {
        ZelOS_WaitForMutex(mutex);
        // Read only under the mutex, and checked for null because the connection may be closed by
        // the time the wait ends.
        ZelXdrStream* stream = KovXPORTP_ClientStream(server);
        if (stream != nullptr && stream->record != nullptr) {
            ZelXDR_SetInvert(stream, 0);
            KovXportRecord* r = stream->record;
            // The call table entry is optional; a transport without one is left alone.
            if (r->funcs.Cancel != nullptr) r->funcs.Cancel(r->handle);
        }
        ZelOS_ReleaseMutex(mutex);
    }
    // Cleared last, after the mutex is released, and also when there was no mutex, so a waiting
    // request call can go on.
    Flags1(server).fetch_and(~kKovCF1CancelInProgress);
}

int KovXPORT_HostInfo(KovConnectInfo* info, KovServer* server, char* out) {
    KovCOMFuncs funcs;
    // On failure the function returns without KovXPORTP_TermFunc; only a successful load is paired
    // with it.
    if (KovXPORTP_InitFunc(info, &funcs, 1) != 0) return kKovCSNoTransport;
    // A null `server` is allowed: the transport then gets a null name buffer.
    const int rc = funcs.HostInfo(info, server != nullptr ? server->server_name : nullptr, out);
    KovXPORTP_TermFunc(&funcs);
    return rc;
}
