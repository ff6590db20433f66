// The built-in TCP/IP transport: the 16 KovCOM_ entries of the transport
// call table (wire/zelxport.h) over TCP on IPv4 and IPv6.
//
// A client handle connects to a server's host and port; a server handle
// listens on every local address of its port and holds the client it has
// accepted; an adopted handle serves a descriptor received from another
// process or thread. Transfers poll once a second, so that a long wait can
// yield to the caller (the connection's cancel-poll callback) and be ended
// by KovCOM_Cancel from another thread. Socket options, half-close and drain
// come from ZELSOCK_ environment variables, read once per handle.
//
// Failed system calls are appended to "zelsock.err" in the temporary
// directory (ZEL_TMP, else TEMP, else TMP, else /tmp/), and with debugging
// on (ZELSOCK names a file, or the connection's first capability word has
// the transport-debug bit) to a debug file too. Both files are opened per
// line without following a link and written only when they are regular
// files of this user.
//
// Where the connect block (KovConnectInfo) keeps the transport's state:
//   - flags1, flags2: the capability words; host: the server a client
//     reaches; port: the client's target port; listener.port: the port a
//     server listens on (0 means kKovDefaultPort on both sides);
//   - listener.rest: the numeric address of the last successful connect
//     (text of at most 62 characters) and, in its last byte, the
//     address-family memo (0 none, 4 IPv4, 6 IPv6, 1 other), so that later
//     connects of the same record go straight to that address (what a host
//     name or address text resolves to is kept process-wide besides, see
//     zelsock_addr.h);
//   - host, on a record that is not a TCP/IP client: the local host text
//     that KovCOM_HostInfo fills.

#ifndef WIRE_ZELSOCK_H_
#define WIRE_ZELSOCK_H_

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "platform/zelsettings.h"
#include "wire/zelxport.h"

// The port that port 0 stands for.
inline constexpr uint16_t kKovCOMDefaultPort = kKovDefaultPort;
// Client-name buffers hold at most this many characters and a NUL.
inline constexpr size_t kKovCOMClientNameMax = 284;
// Host-name and address buffers of KovCOM_HostInfo (254 characters, NUL).
inline constexpr size_t kKovCOMHostTextSize = 255;
// Listening sockets one server handle holds.
inline constexpr int kKovCOMMaxListeners = 10;
// Cached address text in the listener block, and the memo byte after it.
inline constexpr size_t kKovCOMAddrCacheSize = 63;
inline constexpr size_t kKovCOMAddrMemoAt = 63;

// Results.
inline constexpr int kKovCOMOk = 0;
inline constexpr int kKovCOMFailed = 2;
inline constexpr int kKovCOMWarning = 6;
inline constexpr int kKovCOMNoMemory = 9;

// KovCOM_ServerDisconnect modes.
inline constexpr int kKovCOMCloseListeners = 0;
inline constexpr int kKovCOMCloseGraceful = 1;
inline constexpr int kKovCOMCloseHard = -1;
inline constexpr int kKovCOMForget = -2;

extern "C" {

// Connects to the block's host and port: 0, 9, or 2 when no address connects.
int KovCOM_ClientConnect(void** handle, KovConnectInfo* info, KovCOMYieldFunc yield);
// Half-closes and drains as set, closes and frees the handle. 0.
int KovCOM_ClientDisconnect(void* handle);
// Opens the listening sockets on the block's listener port: 0, 9, or 2.
int KovCOM_ServerInit(void** handle, KovConnectInfo* info);
// Frees a server handle (its listeners closed with mode 0 before). 0.
int KovCOM_ServerTerm(void* handle);
// Waits for and accepts one client; the client's name goes into client_name
// (kKovCOMClientNameMax + 1 bytes) when given. 0, or 2.
int KovCOM_ServerConnect(void* handle, char* client_name);
// Mode 0 closes the listeners; 1 closes the accepted socket gracefully, -1
// at once; -2 forgets it without closing. 0.
int KovCOM_ServerDisconnect(void* handle, int mode);
// Moves exactly `length` bytes unless the peer closes, an error occurs or a
// cancel ends the wait; the number of bytes moved.
int32_t KovCOM_Recv(void* handle, void* buffer, int32_t length);
// Receives as KovCOM_Recv does until `least` bytes have come, taking in the
// same calls whatever else has arrived, up to `length` bytes; the number of
// bytes received (fewer than `least` when the receive ended early).
int32_t KovCOMP_RecvArrived(void* handle, void* buffer, int32_t least, int32_t length);
// Limits how long the receives on the handle's connected socket may go
// on: `milliseconds` from now, or with `from_first_byte` from the first
// byte that a receive takes after this call. Once the limit has passed a
// receive ends at once with what it has, as if the peer had ended its
// stream, whether the peer is silent or keeps sending a little now and
// then (it is looked at before each wait, so at least once a tick). 0
// removes the limit. For a server that gives a request's message a
// deadline. Unlike the handle's other calls it may come from another
// thread than the one receiving (the connection's own thread arms it while
// a worker reads the client's acknowledgements): the limit is read and
// written whole.
void KovCOMP_ReadLimit(void* handle, int64_t milliseconds, bool from_first_byte);
int32_t KovCOM_Send(void* handle, const void* bytes, int32_t length);
// Sends the `count` pieces of `iov` in order as KovCOM_Send would send them
// one after another, in as few calls as the socket takes them; the number
// of bytes sent.
int64_t KovCOMP_SendVector(void* handle, const iovec* iov, int count);
// Raises the handle's cancel count (safe from any thread). 0.
int KovCOM_Cancel(void* handle);
// Resets the cancel count, reads the settings on the first call and stores
// the yield callback. Returns the handle.
void* KovCOM_Flags(void* handle, KovConnectFlags1 flags1, KovConnectFlags2 flags2,
                   KovCOMYieldFunc yield);
// Mode non-zero: *descriptor = the handle's connected socket. Mode 0: *handle
// = a new handle adopting *descriptor (9 when out of memory). Either way a
// given client_name receives the name of that socket's peer. 0 or 9.
int KovCOM_Info(void** handle, int* descriptor, char* client_name, int mode);
// 7.
int KovCOM_Version();
// 6: each handle does its own start-up and shut-down.
int KovCOM_Init();
int KovCOM_Term();
// The local host's name and numeric address into the two buffers
// (kKovCOMHostTextSize bytes each), and the local host text into the block.
// 0, or 6 with the "localhost" fallback.
int KovCOM_HostInfo(KovConnectInfo* info, char* name, char* address);
// Sets TCP_NODELAY to 1 (flag non-zero) or 0 unless ZELSOCK_TCP_NODELAY
// rules it. 0, or 6 when that fails.
int KovCOM_Options(void* handle, int flag);
// Clears the table and fills slots 1 to 16 with the entries above. 0.
int KovCOM_GetFuncs(KovCOMFuncs* table);

}  // extern "C"

// Several threads may wait on a server handle's listeners at once, each
// accepting for a connection of its own (the handle's own accepted socket
// is not touched). The listeners are made non-blocking, so that a thread
// woken for a client another thread took returns at once; the handle's own
// accept copes with that too. The listening sockets go into `fds` (at most
// `max`); their count, 0 when the handle listens on none or a listener
// cannot be made non-blocking.
int KovCOMP_ShareListeners(void* handle, int* fds, int max);
// Accepts a client waiting on `listener` (one of the handle's listeners)
// and applies the handle's settings for accepted sockets: the new socket,
// or -1 with errno set (EAGAIN when no client waits). Safe from several
// threads at once. The socket has the listener's receive timeout of a
// tick, which its adoption by the same thread (KovCOM_Info) right after
// takes as set; a socket accepted here that is not adopted is closed with
// KovCOMP_CloseAccepted.
int KovCOMP_AcceptOn(void* handle, int listener);
// Closes a socket from KovCOMP_AcceptOn that was not adopted, so that the
// next socket given the same number is not taken for it.
void KovCOMP_CloseAccepted(int fd);
// Whether an accept that failed with `err` only found no client to take:
// another thread took it, it left before it was taken, or the call was
// interrupted. Such a miss is no failure and is not logged.
bool KovCOMP_AcceptMissed(int err);

// The service text of a port: its decimal form, that of kKovDefaultPort for port 0. `out`
// holds at least 6 bytes.
void KovCOMP_PortText(uint16_t port, char* out);

#endif  // WIRE_ZELSOCK_H_
