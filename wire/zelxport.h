// The transport of the wire protocol: the call table through which every
// connection reaches its byte transport, and the fragment layer that carries
// one XDR message as a run of fragments over that transport.
//
// The call table (KovCOMFuncs) is filled for each connection object, either
// from the built-in TCP/IP transport (wire/zelsock.h) or from an alternative
// transport library that the connection record names. Loading and accepting
// such a library is zelxport_com.cpp's.
//
// The fragment layer (zelxport_frag.cpp) gives an XDR stream its byte
// callbacks. Outgoing bytes collect in an 8,192-byte write buffer and leave
// as fragments of at most 8,192 bytes; a message of more than 16 bytes is
// deflated (zlib format, level 1) when compression is on. Every fragment
// carries the request id of its exchange; a reader skips whole fragments of
// another id before a message and fails on one inside a message. A reader
// that needs more of a plain message than the fragment in hand holds takes
// the bytes it needs in the same receive, several fragments at a time; it
// never reads further than a reader of whole fragments would, so whenever
// it returns the socket can change hands (to a worker, a database server)
// with no byte left behind in this record. A client's reader, whose socket
// never changes hands, takes whatever has arrived; so does a server's reader
// where its object allows it (zelxport_srv.h), the bytes read ahead then
// going with the request wherever it changes hands.
//
//   plain fragment:      u32 request id | u32 length (header included) | payload
//   compressed fragment: u32 0xFFFFFFFF | u32 length | u32 request id |
//                        u32 type letter | u32 flags | payload
//
// Compressed-fragment flags: 1 the fragment continues a stream begun in an
// earlier fragment (the reader keeps its inflater), 2 the last fragment of
// the stream. Words are big-endian.
//
// The fragment functions return 1 for success and 0 for failure; the caller
// reports 3 when the stream's conversion status is set and 2 otherwise. The
// client request call, the dispatcher and the server-side operations that
// drive these functions live elsewhere in this unit's family.

#ifndef WIRE_ZELXPORT_H_
#define WIRE_ZELXPORT_H_

#include <cstddef>
#include <cstdint>

#include "platform/zelcfg.h"
#include "platform/zelcomp.h"
#include "platform/zelos.h"
#include "wire/zelcs_results.h"
#include "wire/zelsock_spin.h"
#include "wire/zelxdr.h"

// ---------------------------------------------------------------------------
// Transport call table.

// Yield callback of a waiting transfer: called once a second until it
// returns 0 (the connection record's cancel-poll callback).
typedef int (*KovCOMYieldFunc)();

// Signatures of the 16 transport entries. A handle is the transport's own
// connection object; the wire layer only passes it back.
typedef int (*KovCOMClientConnectFunc)(void** handle, KovConnectInfo* info, KovCOMYieldFunc yield);
typedef int (*KovCOMClientDisconnectFunc)(void* handle);
typedef int (*KovCOMServerInitFunc)(void** handle, KovConnectInfo* info);
typedef int (*KovCOMServerTermFunc)(void* handle);
typedef int (*KovCOMServerConnectFunc)(void* handle, char* client_name);
typedef int (*KovCOMServerDisconnectFunc)(void* handle, int mode);
typedef int32_t (*KovCOMRecvFunc)(void* handle, void* buffer, int32_t length);
typedef int32_t (*KovCOMSendFunc)(void* handle, const void* bytes, int32_t length);
typedef int (*KovCOMCancelFunc)(void* handle);
typedef void* (*KovCOMFlagsFunc)(void* handle, KovConnectFlags1 flags1, KovConnectFlags2 flags2,
                                 KovCOMYieldFunc yield);
typedef int (*KovCOMInfoFunc)(void** handle, int* descriptor, char* client_name, int mode);
typedef int (*KovCOMVersionFunc)();
typedef int (*KovCOMInitFunc)();
typedef int (*KovCOMTermFunc)();
typedef int (*KovCOMHostInfoFunc)(KovConnectInfo* info, char* name, char* address);
typedef int (*KovCOMOptionsFunc)(void* handle, int flag);

// The 17 slots, in this order. Slot 0 is the loaded library, empty for the
// built-in transport.
struct KovCOMFuncs {
    ZelOSLibHandle* library;
    KovCOMClientConnectFunc ClientConnect;
    KovCOMClientDisconnectFunc ClientDisconnect;
    KovCOMServerInitFunc ServerInit;
    KovCOMServerTermFunc ServerTerm;
    KovCOMServerConnectFunc ServerConnect;
    KovCOMServerDisconnectFunc ServerDisconnect;
    KovCOMRecvFunc Recv;
    KovCOMSendFunc Send;
    KovCOMCancelFunc Cancel;
    KovCOMFlagsFunc Flags;
    KovCOMInfoFunc Info;
    KovCOMVersionFunc Version;
    KovCOMInitFunc Init;
    KovCOMTermFunc Term;
    KovCOMHostInfoFunc HostInfo;
    KovCOMOptionsFunc Options;
};
static_assert(sizeof(KovCOMFuncs) == 17 * sizeof(void*));

// The interface version a transport must report.
inline constexpr int kKovCOMVersion = 7;

// The exported name of each slot 1 to 16, in slot order (index 0 unused).
extern const char* const kKovCOMSlotNames[17];

// Exported by every transport library: clears the table and fills slots 1 to
// 16. Returns 0.
typedef int (*KovCOMGetFuncsFunc)(KovCOMFuncs* table);

// The results of this family are the request results of
// wire/zelcs_results.h: kKovCSCancelled, kKovCSNoConnection,
// kKovCSConvertFailed, kKovCSNoTransport and kKovCSNoMemory.

// Where a connect block names its transport library: a local (server-side)
// record in reserved1, a remote (client) record in reserved2, each a pointer
// to a NUL-terminated path or null. No code of this system fills them; an
// application that does selects a library. A name without a "/" is looked
// for in the block's exit directory.
const char* KovXPORTP_LibraryName(const KovConnectInfo* info);
void KovXPORTP_SetLibraryName(KovConnectInfo* info, const char* name);

// Fills the table: from the named library when the connect block names one,
// else with the built-in entries (slot 0 stays empty). A library is accepted
// only when all 16 entries are set and its version is 7. 0, or 4 when the
// library cannot be loaded or is refused (the table is then left empty).
// `side` (1 for a server) does not change the behaviour.
int KovXPORTP_InitFunc(KovConnectInfo* info, KovCOMFuncs* table, int side);
// Unloads the table's library (nothing for the built-in transport) and
// clears the table.
void KovXPORTP_TermFunc(KovCOMFuncs* table);

// ---------------------------------------------------------------------------
// Fragment layer.

inline constexpr uint32_t kKovXportFragMax = 8192;     // longest fragment a sender sends
inline constexpr uint32_t kKovXportPlainHeader = 8;    // plain header bytes
inline constexpr uint32_t kKovXportCompHeader = 20;    // compressed header bytes
inline constexpr uint32_t kKovXportCompBuffer = 8320;  // one fragment and deflate overrun
inline constexpr uint32_t kKovXportCompMarker = 0xFFFFFFFFu;
inline constexpr uint32_t kKovXportMinCompress = 16;  // messages this short go plain
inline constexpr uint32_t kKovXportFlagCont = 1;      // continues an earlier fragment's stream
inline constexpr uint32_t kKovXportFlagLast = 2;      // last fragment of the stream
// Most bytes a reader takes in one receive when it needs more of a plain
// message than the fragment in hand holds (the read buffer grows to this
// size for them).
inline constexpr uint32_t kKovXportReadWindow = 64 * 1024;
// Longest fragment a reader accepts. Senders never exceed 8,192 bytes; the
// reader takes longer ones up to this size, growing its buffer only as the
// bytes arrive, so an announced length alone never costs memory.
inline constexpr uint32_t kKovXportReadMax = 1u << 20;

// Protocol-level switches of a stream, in this order.
enum KovXportLevel : int {
    kKovLv2114 = 0,
    kKovLv2208,
    kKovLv2209,
    kKovLv2210,
    kKovLv2219,
    kKovLv7100,
    kKovLv7110,
    kKovLv7112,
    kKovLv7122,
    kKovLv7123,
    kKovLv7125,
    kKovLv7128,
    kKovLv8400,
    kKovLvCount
};

// A whole plain fragment of a held message whose payload stays where the
// caller put it: it goes out from there, behind the held bytes before it,
// when the message ends (see KovXportRecord::lent).
struct KovXportLent {
    uint32_t held_at;  // held bytes ahead of it
    unsigned char header[8];
    const unsigned char* payload;  // 8,184 bytes
};
// Most fragments lent per message: a data chunk of the storage layer's size
// (131,068 bytes) has 16.
inline constexpr uint32_t kKovXportLentMax = 17;
// KovXportRecord::hold: hold, and lend whole fragments.
inline constexpr int32_t kKovXportHoldLend = 2;

// The fragment state of one stream; the stream's record slot points to it.
struct KovXportRecord {
    // Read side.
    uint32_t read_id;            // request id of the last fragment read
    int32_t need;                // 1 read a fragment, -1 loaded (refill), 0 serving
    uint32_t avail;              // bytes left to serve
    int32_t serve_pos;           // position of the next byte to serve
    uint32_t compressed;         // the loaded fragment's payload goes through the inflater
    unsigned char* inflate_buf;  // kKovXportFragMax bytes, made on first use
    uint32_t inflate_size;
    uint32_t received;        // bytes at read_start not yet loaded (read ahead included)
    unsigned char* read_buf;  // grows with the fragments read
    uint32_t read_cap;
    int32_t announced;          // length the current fragment announced
    uint32_t payload_left;      // payload bytes not yet handed to the inflater
    int32_t payload_off;        // 8 or 20
    KovCompressType read_type;  // type letter of the loaded fragment ('N' plain)
    KovCompContext* inflater;
    bool inflating;          // the inflater holds a stream that has not ended
    unsigned char* serving;  // inflate_buf or read_buf
    uint32_t read_flags;     // flags of the loaded fragment (0 plain)
    uint32_t read_start;     // where the current fragment begins in read_buf
    uint32_t ahead;          // bytes read ahead behind the loaded fragment
    // A client's socket, -1 for every other reader. Nothing but its own
    // record ever reads a client's connection, so its reader takes whatever
    // has arrived, not only the bytes it needs: one receive then serves a
    // run of hits or rows, and bytes of the next message wait here for it.
    int32_t waiting_fd;
    // Bytes went out since this record last received any: the peer's
    // answer is still to come, so a client's reader waits for it through
    // the transport instead of first trying a receive that would fail.
    bool answer_due;
    // The receive timeout of waiting_fd is the client's own wait, so that
    // its reader waits for an answer in the receive itself.
    bool waiting_timed;
    // How long the client's own wait lasts (the receive timeout, or the
    // poll's where the socket does not block), in milliseconds.
    int32_t own_wait_ms;
    // How the reader looks for an answer before it waits (zelsock_spin.h).
    KovCOMSpin answer_spin;
    // A server's reader whose object keeps what it reads ahead (set for
    // each read by the object, zelxport_srv.cpp): the receives that bring
    // the bytes it needs take whatever else has arrived too, as far as the
    // read buffer has room, through the built-in transport. The next message then mostly
    // comes with the one before it (an upload's data with its request).
    bool take_arrived;
    // The bytes read ahead came with whatever had arrived: the next
    // fragment among them may begin another message.
    bool ahead_open;

    // Write side.
    uint32_t write_id;         // request id of the message being written
    uint32_t free_space;       // room left in the write buffer
    int32_t fill;              // bytes in the write buffer, header gap included
    unsigned char* write_buf;  // kKovXportFragMax bytes
    uint32_t comp_stream;      // a compressed stream is in progress
    uint32_t sent;             // bytes of the current fragment already sent
    uint32_t frag_len;         // length of the fragment being sent
    unsigned char* comp_buf;   // kKovXportCompBuffer bytes from the first compressed stream on
    uint32_t comp_size;
    uint32_t comp_pending;       // deflated bytes behind the header not yet sent
    uint32_t comp_base;          // where the deflater's current output began
    KovCompressType write_type;  // 'O' for a new message, 'N' when sent plain
    KovCompContext* deflater;
    unsigned char* sending;  // the fragment being sent
    uint32_t write_flags;    // flags of the current compressed fragment
    bool last_sent;          // the fragment with the last flag went out

    // Whole fragments held back while `hold` is set, sent ahead of the
    // next fragment that goes out unheld (or by KovXPORTP_XDRReleaseHeld):
    // the bytes and their order on the wire stay as they are, only the
    // number of sends shrinks.
    int32_t hold;  // 0, 1 or kKovXportHoldLend
    unsigned char* held;
    uint32_t held_len;
    uint32_t held_cap;
    // With `hold` at kKovXportHoldLend, whole fragments of the held message
    // in hand that are sent from the caller's bytes instead of copied behind
    // the held ones (the built-in transport only, which sends them with the
    // held bytes in one vectored send): the message and all held before it
    // go out as soon as it ends, while those bytes are still the caller's.
    // For a message after which the held bytes would go out anyway.
    KovXportLent lent[kKovXportLentMax];
    uint32_t lent_count;

    void* handle;  // transport connection handle
    // A client's transport option (TCP_NODELAY with the built-in one) is
    // on: an upload left it on for the next, and the next request that is
    // no upload switches it off again.
    bool option_on;
    uint32_t levels[kKovLvCount];
    uint32_t compression;  // outgoing messages are deflated when non-zero
    KovCOMFuncs funcs;
};

// A new stream with its record and both 8,192-byte buffers, no transport
// handle; null when an allocation fails (nothing is left allocated).
ZelXdrStream* KovXPORTP_XDRAllocate();
// Opens the stream's converters for the two code pages (a local code page
// of 0 keeps the ones it has), installs the fragment callbacks and resets
// the record. The XDR stream's result.
int KovXPORTP_XDRCreate(ZelXdrStream* stream, KovIcuStartup* startup, int32_t local_cp,
                        int32_t peer_cp);
// Releases the stream's converters.
int KovXPORTP_XDRDestroy(ZelXdrStream* stream, int flag);
// Frees both pipelines, every buffer, the record and the stream.
void KovXPORTP_XDRFree(ZelXdrStream* stream);
// Compression of the messages written from now on.
void KovXPORTP_XDRCompression(ZelXdrStream* stream, int on);
// Lets the stream's reader take whatever has arrived on socket `fd` (see
// KovXportRecord::waiting_fd); only for a client's connection, whose bytes
// no other reader takes. -1 turns it off.
void KovXPORTP_XDRReadWaiting(ZelXdrStream* stream, int fd);
// Starts a message under `request_id`.
int KovXPORTP_XDRNewRecord(ZelXdrStream* stream, uint32_t request_id);
// Sends what is pending as the end of the message.
int KovXPORTP_XDREndRecord(ZelXdrStream* stream);
// Reads whole fragments until one carries the stream's write id (finishing a
// fragment that was only partly read first).
int KovXPORTP_XDRSkipRecord(ZelXdrStream* stream);
// The stream's byte callbacks.
int KovXPORTP_XDRPutBytes(ZelXdrStream* stream, const void* bytes, uint32_t count);
int KovXPORTP_XDRGetBytes(ZelXdrStream* stream, void* buffer, uint32_t count);

// Internal steps, exposed for the rest of the unit: send one fragment,
// flush the write buffer plain or through the deflater, read one fragment.
int KovXPORTP_XDRFlushRecord(KovXportRecord* record);
// Sends the fragments held back (see KovXportRecord::hold). 1 when they all
// went out (or there were none), 0 when the send failed.
int KovXPORTP_XDRReleaseHeld(KovXportRecord* record);
// Of the bytes read ahead behind the loaded fragment, how many belong to
// the fragments at their front that carry the loaded fragment's request id
// (the rest of its exchange): where the exchange changes hands, those go
// with it and the bytes behind them stay. A fragment cut off at the end of
// the run is counted whole with it.
uint32_t KovXPORTP_XDRAheadOwn(const KovXportRecord* record);
// Reads the rest of a fragment header that the bytes read ahead end in, so
// that KovXPORTP_XDRAheadOwn knows whose every fragment among them is. The
// header's sender is sending it: the wait is only for its last bytes. 1, or
// 0 when the read failed.
int KovXPORTP_XDRAheadHeaders(KovXportRecord* record);
// Forgets the fragments held back without sending them.
void KovXPORTP_XDRDropHeld(KovXportRecord* record);
int KovXPORTP_XDRCompressRecord(KovXportRecord* record, int end);
int KovXPORTP_XDRGetRecord(KovXportRecord* record);

// The deflaters and inflaters of streams that are done with them, kept for
// the next message of any stream of the process: a zlib state costs a
// quarter of a MiB to make and its pages to fault in and give back, and a
// connection often carries a single request. A kept one is reset by
// KovCOMP_CompressInit like a stream's own.
enum KovXportCodecKind { kKovXportDeflater, kKovXportInflater };
// A kept codec of the kind, or null (KovCOMP_CompressInit makes a new one).
KovCompContext* KovXPORTP_TakeCodec(KovXportCodecKind kind);
// Keeps *codec (or ends it when enough are kept) and clears *codec.
void KovXPORTP_KeepCodec(KovXportCodecKind kind, KovCompContext** codec);

#endif  // WIRE_ZELXPORT_H_
