// The server context of a process and its copies: a new context, the copy
// a thread works on and its release, the ownership of the context's locks,
// and the closing of a channel.
//
// A copy starts as a member-wise copy of its source (the records are plain
// and copied byte for byte; the shared fields of the block are read
// atomically), so everything a copy must not share is repaired right after
// the copy: slots that hold the source's per-request state are cleared,
// pointers into the source's own block are moved into the copy's block,
// and the ownership bits of the locks are cleared so that a lock is
// destroyed only by the context that made it.

#include "server/zelsrvr.h"

#include <unistd.h>

#include <cstring>
#include <new>

namespace {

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
    if (!c) return 9;

    c->own.conn.xport_pri = nullptr;
    c->own.conn.listener_word = 0;
    if (source->own.library == &source->link) {
        c->own.library = &c->link;
        ClearTransport(&c->link);
    }

    if (kind == kKovCopyDbServer || source->pcb.is_object_server) {
        c->own.system = nullptr;  // a database server reads its own
    } else if (source->own.system) {
        // The source's record points at its own copy once the parameters
        // have been read, and the member-wise copy above already brought
        // that along: 32 KB not copied a second time for every connection.
        if (source->own.system != &source->system) {
            std::memcpy(&c->system, source->own.system, sizeof c->system);
        }
        c->own.system = &c->system;
    } else {
        c->own.system = nullptr;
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
    delete context;
}

int KovSERVP_MakeContextLock(KovServerContext* context, KovContextLock lock) {
    ZelOSMutex* m = ZelOS_CreateMutex();
    if (!m) return 9;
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
