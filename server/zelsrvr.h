// The server context of a process and its copies.
//
// A server process keeps its state in a KovServerContext: the server's own
// connection record, the record of its link to the library server, its
// hold on the system parameters and the process-control block of the
// server runtime. The accepting process's context is made once by the
// program (zelsrvmn.h); every connection thread, database-server thread and
// worker thread works on a heap copy of a context, made here, and frees
// that copy when it ends. A copy shares with its source only what the
// source owns and outlives it (the kept configuration, the instance copy,
// the cached user and system records of a connection) and the system
// parameters, which it holds itself; it owns its own block and the locks
// it makes itself, and nothing else. The channels of the block (a read and
// a write descriptor) are closed here too. What the whole process shares
// is zelsrvr_proc.h's.
//
// System parameters. The record a context's `own.system` points at is the
// parameters as last read, shared read-only by the context and its copies
// and freed with the last of them: a connection copy takes a hold on it
// instead of copying its 32 KB, which every connection alive at once would
// otherwise have had of its own. A change made through a connection's
// record (a system update) goes to a record of that connection's own
// while others share the parameters (KovSERVP_ChangeSystem), so that no
// other connection sees it before it reads the parameters again, as
// before.
//
// Threads. Each context belongs to one thread, its owner, and a field of
// its block is the owner's alone unless the block lists it as shared. A
// connection and the worker or database server that has its request reach
// into each other's blocks through `peer`; every field they touch there is
// atomic (KovAtomic) or guarded by a lock of the block, as each field says.

#ifndef SERVER_ZELSRVR_H_
#define SERVER_ZELSRVR_H_

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "platform/zelos.h"
#include "wire/zelserver.h"

// A field that more than one thread reads or writes: every access is
// atomic (sequentially consistent). It reads and assigns like the plain
// value, so the code that uses it reads as before; copying a block copies
// the value the field holds at that moment.
template <typename T>
class KovAtomic {
  public:
    constexpr KovAtomic(T value = T{}) noexcept : value_(value) {}
    KovAtomic(const KovAtomic& other) noexcept : value_(other.load()) {}
    KovAtomic& operator=(const KovAtomic& other) noexcept {
        store(other.load());
        return *this;
    }
    KovAtomic& operator=(T value) noexcept {
        store(value);
        return *this;
    }
    operator T() const noexcept { return load(); }

    T load() const noexcept { return value_.load(); }
    void store(T value) noexcept { value_.store(value); }
    T exchange(T value) noexcept { return value_.exchange(value); }
    // Sets `desired` when the field holds `expected`; true when it did.
    bool CompareExchange(T expected, T desired) noexcept {
        return value_.compare_exchange_strong(expected, desired);
    }

  private:
    std::atomic<T> value_;
    static_assert(std::atomic<T>::is_always_lock_free, "signal handlers write these fields");
};

// Channel kinds of the database-server pool.
inline constexpr std::int32_t kKovChannelSocketPair = 0;
inline constexpr std::int32_t kKovChannelStreams = 1;
inline constexpr std::int32_t kKovChannelPipes = 2;

// A read and a write descriptor (-1 when closed).
struct KovChannel {
    int read_fd;
    int write_fd;
};

// Closes both descriptors of a channel end once and sets them to -1.
void KovSERVP_CloseChannel(KovChannel* end);

// Locks of the process-control block. Each is a heap mutex (zelos.h) held by
// pointer; bit (1 << index) of `owned_locks` marks the ones this context
// made and destroys.
enum KovContextLock : int {
    kKovLockPoolThread = 0,  // thread lock of the database-server pool
    kKovLockWorker,          // held by a running worker or database server
    kKovLockPeer,            // guards the pairing of the two `peer` pointers
    kKovLockAck,             // held while the connection's side of a hand-over is written
    kKovLockUpload,          // held while an upload is with a database server
    kKovLockCount
};

struct KovServerContext;

// The process-control block of one context.
struct KovProcessControl {
    // --- Set by the start-up in the accepting process's block and copied
    // into every context; the owner's alone afterwards.
    std::int32_t channel_kind;  // kKovChannel*
    std::int32_t is_object_server;
    std::int32_t thread_mode;
    std::int32_t no_worker;  // ZEL_NO_MULTI_PROC_FOR_REQUEST
    std::int32_t num_db_servers;

    // --- The owner's alone.
    std::int32_t pool_process_lock;  // semaphore id or lock-file descriptor
    KovChannel request_channel;      // the pool's shared request channel
    KovChannel new_handover_end;     // a database server's end it lends out
    KovChannel handover_channel;
    int passed_fd;                // the passed client socket
    pid_t pid;                    // own process id
    std::uint64_t tid;            // own process or thread id (a hand-over sets the peer's)
    std::intptr_t handover_word;  // the transport's connection word
    std::int32_t is_db_server;
    std::int32_t is_thread;
    std::int32_t request_code;  // current request code
    std::int32_t conn_number;   // process id, or from 10,000 in thread mode
    std::int32_t db_held;
    std::int32_t end_connection;
    std::int32_t ack_failed;
    std::int32_t close_after_ack;
    std::int32_t stale_index;  // stale flag of the system parameters (zelsrvr_proc.h), -1 none
    KovChannel worker_conn;    // the connection's ends of the worker channel
    KovChannel worker_own;     // the worker's ends
    std::int32_t wait_ack;     // acknowledge with "*" instead of "O"
    pid_t worker_pid;          // -1 no worker, 0 this is the worker or a database server
    pid_t tmp_owner_pid;       // owner of the private temporary files
    std::uint64_t tmp_owner_tid;
    std::int32_t clean_exit_nesting;
    struct sigaction saved_sigchld;
    std::uint32_t owned_locks;  // bit per lock this context destroys
    // The lock pointers are written by the owner only while no other
    // thread can reach them: before it hands a request over, and after the
    // other side has let go of the worker lock.
    ZelOSMutex* locks[kKovLockCount];

    // --- Shared: the other side of a hand-over, a cancel thread or a
    // signal handler writes them.
    // 0 none, 1 cancel, -1 the client went away: set by the connection in
    // its worker's block, by the cancel thread of a worker process or
    // database server, and read by the request that runs.
    KovAtomic<std::int32_t> cancel_state;
    // The cancel thread (or, before it runs, a signal handler) has taken a
    // cancel signal.
    KovAtomic<std::int32_t> done_signal;
    // Set by the worker or database server in its connection's block once
    // it holds the worker lock, which the connection then waits on.
    KovAtomic<std::int32_t> worker_started;
    // A database server has the connection's request (cleared by the
    // database server in thread mode); in a worker's block, the hand-over
    // failed and the worker only ends.
    KovAtomic<std::int32_t> handed_over;
    // Worker (or database server) and connection point at each other while
    // a request is with the worker. Changed only under the peer lock,
    // which also keeps the other block alive while it is used.
    KovAtomic<KovServerContext*> peer;
};

// A server process's context.
struct KovServerContext {
    KovServer own;
    KovServer link;  // the library-server link
    // The shared system parameters this context holds (null: none), which
    // `own.system` points at unless a change gave the record its own.
    KovSystem* system;
    KovProcessControl pcb;
};

// A zero-filled context (every channel closed, no lock), or null when
// memory runs out. Freed with KovSERVP_FreeContext.
KovServerContext* KovSERVP_NewContext();

// Whom a context copy is for.
enum KovContextCopyKind : int {
    kKovCopyConnection = 0,  // a connection thread
    kKovCopyDbServer = 1,    // a database-server thread
    kKovCopyWorker = 2,      // the worker of a cancellable request
};

// Makes a heap copy of `source` for a thread: the transport-record slot and
// the transport word are cleared; a link pointer that pointed at the
// source's own link record points at the copy's, whose transport state is
// cleared; for a connection or worker on a library server the system
// parameters pointer points at the parameters the source's record points
// at, which the copy holds too (a record that is not shared yet, such as
// one a change gave the source, is shared first), and is null on an
// object server and for a database server; `stale_index` becomes the
// copy's stale-flag index (-1 for a connection thread). The copy owns no
// lock of the source. Result 0 with *copy, or kKovCSNoMemory when memory runs out
// (*copy null).
int KovSERVP_CopyContext(const KovServerContext* source, KovContextCopyKind kind, int stale_index,
                         KovServerContext** copy);

// Ends a context made by KovSERVP_NewContext or KovSERVP_CopyContext:
// destroys the locks it owns, lets go of the system parameters it holds
// and frees its block. What a copy shares with its source is left alone.
// Null is ignored.
void KovSERVP_FreeContext(KovServerContext* context);

// Gives `context` a shared record of the system parameters `values`
// (copied), which `own.system` then points at, and `link.system` too when
// the link is the context's own; what it held before is let go. 0, or kKovCSNoMemory
// when memory runs out (the context keeps what it had).
int KovSERVP_SetSystem(KovServerContext* context, const KovSystem* values);

// Lets go of the system parameters `context` holds, with the records that
// pointed at them.
void KovSERVP_DropSystem(KovServerContext* context);

// Writes `values` into the system parameters `*record` points at, as the
// request that changed them does for its connection's record. Parameters
// shared with another holder are left as they are: *record then points at
// a new record of the connection's own with the values, which its context
// lets go of when it ends or takes other parameters. A record that is not
// a shared one is written in place. 0, or kKovCSNoMemory when memory runs out (nothing
// changed).
int KovSERVP_ChangeSystem(KovSystem** record, const KovSystem* values);

// Shared records of system parameters alive in the process.
int KovSERVP_SharedSystems();

// Makes lock `lock` of `context` (owned by it); 0, or kKovCSNoMemory when out of memory.
int KovSERVP_MakeContextLock(KovServerContext* context, KovContextLock lock);

// Lets `to` use the lock `lock` of `from` without owning it.
void KovSERVP_ShareContextLock(KovServerContext* to, const KovServerContext* from,
                               KovContextLock lock);

// Destroys the locks that `context` owns and clears every lock slot.
void KovSERVP_DestroyContextLocks(KovServerContext* context);

#endif  // SERVER_ZELSRVR_H_
