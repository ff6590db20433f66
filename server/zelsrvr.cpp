// The server context of a process and its copies: the process's handle,
// the copy a thread works on and its release, and the ownership of the
// context's locks.
//
// A context is a plain record and is copied byte for byte, so everything a
// copy must not share is repaired right after the copy: slots that hold the
// source's per-request state are cleared, pointers into the source's own
// block are moved into the copy's block, and the ownership bits of the
// locks are cleared so that a lock is destroyed only by the context that
// made it.

#include "server/zelsrvr.h"

#include <cstdlib>
#include <cstring>

KovServerContext* Handle = nullptr;

KovServerContext* KovSERVP_GetHandle() {
    return Handle;
}

namespace {

// The transport state of a record that a copy must not carry over.
void ClearTransport(KovServer* server) {
    std::memset(server->conn.transport, 0, sizeof server->conn.transport);
    server->conn.xport_pri = nullptr;
    server->conn.listener_word = 0;
}

}  // namespace

int KovSERVP_CopyContext(const KovServerContext* source, KovContextCopyKind kind, int stale_index,
                         KovServerContext** copy) {
    *copy = nullptr;
    auto* c = static_cast<KovServerContext*>(std::malloc(sizeof(KovServerContext)));
    if (!c) return 9;
    std::memcpy(c, source, sizeof *c);

    c->own.conn.xport_pri = nullptr;
    c->own.conn.listener_word = 0;
    if (source->own.library == &source->link) {
        c->own.library = &c->link;
        ClearTransport(&c->link);
    }

    if (kind == kKovCopyDbServer || source->pcb.is_object_server) {
        c->own.system = nullptr;  // a database server reads its own
    } else if (source->own.system) {
        std::memcpy(&c->system, source->own.system, sizeof c->system);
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

void KovSERVP_FreeContextCopy(KovServerContext* copy) {
    if (!copy) return;
    KovSERVP_DestroyContextLocks(copy);
    std::free(copy);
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
