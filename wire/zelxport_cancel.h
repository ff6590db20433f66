// The client's side of a cancel, the delivery of received data through a
// decompression pipeline, and the host-information call.
//
// A client connection keeps its exchange state in the transport words of
// its connect block: the client stream (with the fragment state, the
// transport handle and call table), the connection mutex and the busy
// flag. The accessors below are the only way to them, so that the cancel,
// which runs on another thread, and the request call agree on where they
// are and read the mutex word atomically. The request call itself (which
// sends requests, reads responses and runs the cancel exchange) is built on
// these.

#ifndef WIRE_ZELXPORT_CANCEL_H_
#define WIRE_ZELXPORT_CANCEL_H_

#include <cstdint>

#include "platform/zelcomp.h"
#include "platform/zelos.h"
#include "wire/zelxport.h"
#include "wire/zelxport_hdr.h"

// Slots of the client connection in KovConnectInfo::transport.
inline constexpr int kKovXportWordStream = 0;  // ZelXdrStream*, null while closed
inline constexpr int kKovXportWordMutex = 1;   // ZelOSMutex*, null when none
inline constexpr int kKovXportWordBusy = 2;    // 1 while an exchange is in progress

ZelXdrStream* KovXPORTP_ClientStream(const KovServer* server);
void KovXPORTP_SetClientStream(KovServer* server, ZelXdrStream* stream);
// Read and written atomically: another thread's cancel reads it.
ZelOSMutex* KovXPORTP_ClientMutex(KovServer* server);
void KovXPORTP_SetClientMutex(KovServer* server, ZelOSMutex* mutex);
// Whether a cancel is in progress (bit 0x400000 of KovConnectFlags1, read
// atomically): the request call waits for it to clear before it destroys
// the connection mutex.
bool KovXPORTP_CancelInProgress(KovServer* server);

// The client's cancel exchange: sends a cancel request (code 2) under the
// next request id and reads responses of that id (stale fragments of the
// interrupted exchange skipped first) until the cancel's answer. `cancelled`
// is set when that answer says the server ends the connection. 1 when the
// server answered, else 2 (connection failed) or 3 (conversion failed).
// `body_context` is the application group that shapes the documents of the
// interrupted request's responses.
int KovXPORTP_CancelRequest(KovServer* server, ZelXdrStream* stream, int* cancelled,
                            KovApplGroup* body_context);

// The data callback of a delivery: (callback data, buffer, length); 0 when
// it keeps the buffer, non-zero when the buffer stays with the caller.
typedef int (*KovXportDataFunc)(void* data, void* bytes, uint32_t length);

// Expands `size` bytes of `data` of type `type` and hands every output
// buffer to `callback`. With `start` set the pipeline (*pipeline, created
// when null) is reset from `type` to "N". For "D" and "N" the output is the
// source itself; otherwise it goes into *buffer, allocated at
// `buffer_size` bytes (32,767 when 0) when null. When the callback keeps a
// buffer: the source (*source_owner cleared, *source_kept 0) or *buffer
// (cleared, so the next output gets a new one). *produced counts the bytes
// delivered. A KovCS result: 0, 9 when a buffer cannot be had or the
// pipeline is out of memory, 6 for any other pipeline failure.
int KovXPORTP_DecompressData(KovCompressType type, void* data, uint32_t size, uint32_t* produced,
                             void* callback_data, KovXportDataFunc callback, int start,
                             KovCompContext** pipeline, void** source_owner, void** buffer,
                             uint32_t buffer_size, int* source_kept);

// Asks the transport to abort the exchange in progress on the connection.
// Safe from any thread; always returns.
void KovXPORT_ClientCancel(KovServer* server);

// Loads the transport the connect block names, asks it for the local host's
// name (into the record's server_name) and numeric address (into `out`,
// kKovCOMHostTextSize bytes), unloads it. The transport's result, or 4 when
// it cannot be loaded.
int KovXPORT_HostInfo(KovConnectInfo* info, KovServer* server, char* out);

#endif  // WIRE_ZELXPORT_CANCEL_H_
