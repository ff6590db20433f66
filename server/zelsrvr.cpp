// The server context of a process and its copies: a new context, the copy
// a thread works on and its release, the ownership of the context's locks,
// and the closing of a channel.
//
// A copy starts as a member-wise copy of its source (the records are plain
// and copied byte for byte; the shared fields of the block are read
// atomically), so everything a copy must not share is repaired right after
// the copy: slots that hold the source's per-request state are cleared,
// pointers into the source's own block are moved into the copy's block,
// the system parameters get the copy's own hold, and the ownership bits of
// the locks are cleared so that a lock is destroyed only by the context
// that made it.
//
// Shared system parameters are a record with a count of its holders. Taking
// and letting go of a hold is one atomic step, done for every connection;
// the records in use are also listed, under a lock, for what is rare: to
// tell a shared record from any other a record may point at, when a
// change is written or a context that had one ends.

#include "server/zelsrvr.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "wire/zelcs_results.h"

namespace {

// Shared system parameters; the record comes first, so that its address is
// the block's. A record a change made (KovSERVP_ChangeSystem) is held
// through the record pointer of its holders rather than through their
// contexts' `system`.
struct SharedSystem {
    KovSystem values;
    std::atomic<int> holders{1};
    bool change = false;
};
static_assert(offsetof(SharedSystem, values) == 0);

// The shared records alive. Never destroyed: a detached thread may let go
// of its last hold while the process exits.
struct SharedList {
    std::mutex lock;
    std::vector<SharedSystem*> records;
};

SharedList& Shared() {
    static SharedList* list = new SharedList;
    return *list;
}

// The shared block of `record`, or null when it is not a shared record.
SharedSystem* SharedOf(const KovSystem* record) {
    if (record == nullptr) return nullptr;
    SharedList& list = Shared();
    std::lock_guard<std::mutex> hold(list.lock);
    for (SharedSystem* block : list.records) {
        if (&block->values == record) return block;
    }
    return nullptr;
}

// A new shared record holding `values`, held once; null when memory runs
// out.
KovSystem* NewShared(const KovSystem* values, bool change) {
    auto* block = new (std::nothrow) SharedSystem;
    if (block == nullptr) return nullptr;
    std::memcpy(&block->values, values, sizeof block->values);
    block->change = change;
    SharedList& list = Shared();
    std::lock_guard<std::mutex> hold(list.lock);
    try {
        list.records.push_back(block);
    } catch (const std::bad_alloc&) {
        delete block;
        return nullptr;
    }
    return &block->values;
}

// One more hold on the shared record `record`.
void Hold(KovSystem* record) {
    reinterpret_cast<SharedSystem*>(record)->holders.fetch_add(1, std::memory_order_relaxed);
}

// Lets go of a hold on the shared record `record` (null ignored); the last
// holder frees it.
void Release(KovSystem* record) {
    if (record == nullptr) return;
    auto* block = reinterpret_cast<SharedSystem*>(record);
    if (block->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    SharedList& list = Shared();
    {
        std::lock_guard<std::mutex> hold(list.lock);
        list.records.erase(std::find(list.records.begin(), list.records.end(), block));
    }
    delete block;
}

// The record of a change that `context`'s own record points at besides its
// shared parameters: a shared record it holds too, or null.
KovSystem* ChangedRecord(const KovServerContext* context) {
    KovSystem* record = context->own.system;
    if (record == nullptr || record == context->system) return nullptr;
    return SharedOf(record) != nullptr ? record : nullptr;
}

// The transport state of a record that a copy must not carry over.
void ClearTransport(KovServer* server) {
    std::memset(server->conn.transport, 0, sizeof server->conn.transport);
    server->conn.xport_pri = nullptr;
    server->conn.listener_word = 0;
}

}  // namespace

void KovSERVP_CloseChannel(KovChannel* end) {
    if (end->read_fd >= 0) close(end->read_fd);
    if (end->write_fd >= 0 && end->write_fd != end->read_fd) close(end->write_fd);
    *end = KovChannel{-1, -1};
}

KovServerContext* KovSERVP_NewContext() {
    auto* c = new (std::nothrow) KovServerContext{};
    if (c == nullptr) return nullptr;
    KovProcessControl& pcb = c->pcb;
    for (KovChannel* end : {&pcb.request_channel, &pcb.new_handover_end, &pcb.handover_channel,
                            &pcb.worker_conn, &pcb.worker_own}) {
        *end = KovChannel{-1, -1};
    }
    pcb.passed_fd = -1;
    pcb.pool_process_lock = -1;
    pcb.worker_pid = -1;
    return c;
}

int KovSERVP_CopyContext(const KovServerContext* source, KovContextCopyKind kind, int stale_index,
                         KovServerContext** copy) {
    *copy = nullptr;
    auto* c = new (std::nothrow) KovServerContext(*source);
    if (!c) return kKovCSNoMemory;

    c->own.conn.xport_pri = nullptr;
    c->own.conn.listener_word = 0;
    if (source->own.library == &source->link) {
        c->own.library = &c->link;
        ClearTransport(&c->link);
    }

    if (kind == kKovCopyDbServer || source->pcb.is_object_server) {
        // A database server reads its own; neither it nor an object
        // server's connection holds the source's.
        c->own.system = nullptr;
        c->system = nullptr;
        if (c->link.system == source->system) c->link.system = nullptr;
    } else if (source->own.system != nullptr && source->own.system != source->system &&
               SharedOf(source->own.system) == nullptr) {
        // A record the source's own points at that is not shared (a test's,
        // or one read before the context held any): the copy gets it as a
        // shared record of its own.
        c->system = NewShared(source->own.system, false);
        if (c->system == nullptr) {
            delete c;
            return kKovCSNoMemory;
        }
        c->own.system = c->system;
    } else {
        // The copy holds what the source holds: its shared parameters and
        // the record a change gave it.
        if (c->system != nullptr) Hold(c->system);
        if (c->own.system != nullptr && c->own.system != c->system) Hold(c->own.system);
    }
    c->pcb.stale_index = stale_index;
    c->pcb.owned_locks = 0;
    *copy = c;
    return 0;
}

void KovSERVP_DestroyContextLocks(KovServerContext* context) {
    for (int i = 0; i < kKovLockCount; ++i) {
        if ((context->pcb.owned_locks & (1u << i)) && context->pcb.locks[i]) {
            ZelOS_DestroyMutex(context->pcb.locks[i]);
        }
        context->pcb.locks[i] = nullptr;
    }
    context->pcb.owned_locks = 0;
}

void KovSERVP_FreeContext(KovServerContext* context) {
    if (!context) return;
    KovSERVP_DestroyContextLocks(context);
    KovSERVP_DropSystem(context);
    delete context;
}

int KovSERVP_SetSystem(KovServerContext* context, const KovSystem* values) {
    KovSystem* record = NewShared(values, false);
    if (record == nullptr) return kKovCSNoMemory;
    KovSystem* const held = context->system;
    Release(ChangedRecord(context));
    if (context->own.library == &context->link || context->link.system == held) {
        context->link.system = record;
    }
    context->system = record;
    context->own.system = record;
    Release(held);
    return 0;
}

void KovSERVP_DropSystem(KovServerContext* context) {
    KovSystem* const held = context->system;
    KovSystem* const changed = ChangedRecord(context);
    if (changed != nullptr || context->own.system == held) context->own.system = nullptr;
    if (held != nullptr && context->link.system == held) context->link.system = nullptr;
    context->system = nullptr;
    Release(changed);
    Release(held);
}

int KovSERVP_SharedSystems() {
    SharedList& list = Shared();
    std::lock_guard<std::mutex> hold(list.lock);
    return static_cast<int>(list.records.size());
}

int KovSERVP_ChangeSystem(KovSystem** record, const KovSystem* values) {
    SharedSystem* block = SharedOf(*record);
    // A record nobody else holds is written in place: no other thread
    // reads it, and no other can take a hold on it meanwhile, since only
    // a copy of its holder's context could.
    if (block == nullptr || block->holders.load(std::memory_order_acquire) == 1) {
        if (*record != values) std::memcpy(*record, values, sizeof **record);
        return 0;
    }
    KovSystem* own = NewShared(values, true);
    if (own == nullptr) return kKovCSNoMemory;
    // The context keeps its hold on the shared parameters and lets go of
    // them when it ends; the hold on a record of an earlier change, which
    // its record held, passes to the new one.
    if (block->change) Release(*record);
    *record = own;
    return 0;
}

int KovSERVP_MakeContextLock(KovServerContext* context, KovContextLock lock) {
    ZelOSMutex* m = ZelOS_CreateMutex();
    if (!m) return kKovCSNoMemory;
    if ((context->pcb.owned_locks & (1u << lock)) && context->pcb.locks[lock]) {
        ZelOS_DestroyMutex(context->pcb.locks[lock]);
    }
    context->pcb.locks[lock] = m;
    context->pcb.owned_locks |= 1u << lock;
    return 0;
}

void KovSERVP_ShareContextLock(KovServerContext* to, const KovServerContext* from,
                               KovContextLock lock) {
    if ((to->pcb.owned_locks & (1u << lock)) && to->pcb.locks[lock]) {
        ZelOS_DestroyMutex(to->pcb.locks[lock]);
    }
    to->pcb.locks[lock] = from->pcb.locks[lock];
    to->pcb.owned_locks &= ~(1u << lock);
}
