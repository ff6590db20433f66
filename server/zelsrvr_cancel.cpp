// Worker threads of cancellable requests and their acknowledgement channel.
// See zelsrvr_cancel.h. The request loop (zelsrvr_request.cpp) decides which
// requests get a worker and passes acknowledgements and cancels on.
//
// Ownership while a worker runs: the connection owns the worker, peer and
// acknowledgement locks and its end of the channel; the worker borrows the
// worker and peer locks, owns its end of the channel, the request records
// (handed over by the transport) and the request's logged-on user. The
// worker holds the worker lock for its whole life, so taking that lock is
// how the connection waits for it.

#include "server/zelsrvr_cancel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "server/zelcs_core.h"
#include "server/zelmsg.h"
#include "server/zelsrvr.h"
#include "server/zelsrvr_loop.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxport_srv.h"

namespace {

constexpr int kMsgNoMemory = KovMSGS_IndexOf(150);
constexpr int kMsgNoThread = KovMSGS_IndexOf(188);

std::atomic<int> g_total_seconds{1800};
std::atomic<int> g_poll_ms{5000};

// Fields both threads touch.
std::atomic_ref<std::int32_t> CancelState(KovServerContext* c) {
    return std::atomic_ref<std::int32_t>(c->pcb.cancel_state);
}
std::atomic_ref<std::int32_t> AckFailed(KovServerContext* c) {
    return std::atomic_ref<std::int32_t>(c->pcb.ack_failed);
}
std::atomic_ref<std::int32_t> WorkerStarted(KovServerContext* c) {
    return std::atomic_ref<std::int32_t>(c->pcb.worker_started);
}

ZelOSMutex* Lock(KovServerContext* c, KovContextLock which) {
    return c->pcb.locks[which];
}

// Runs `f` holding lock `which` when the context has it.
template <typename F>
void Under(KovServerContext* c, KovContextLock which, F f) {
    ZelOSMutex* m = Lock(c, which);
    if (m != nullptr) ZelOS_WaitForMutex(m);
    f();
    if (m != nullptr) ZelOS_ReleaseMutex(m);
}

void CloseEnd(KovChannel* end) {
    if (end->read_fd >= 0) close(end->read_fd);
    if (end->write_fd >= 0 && end->write_fd != end->read_fd) close(end->write_fd);
    *end = KovChannel{-1, -1};
}

// Destroys the locks a connection made for its worker.
void DropWorkerLocks(KovServerContext* c) {
    for (KovContextLock which : {kKovLockWorker, kKovLockPeer, kKovLockAck}) {
        if ((c->pcb.owned_locks & (1u << which)) != 0 && c->pcb.locks[which] != nullptr) {
            ZelOS_DestroyMutex(c->pcb.locks[which]);
        }
        c->pcb.locks[which] = nullptr;
        c->pcb.owned_locks &= ~(1u << which);
    }
}

void FreeSecId(KovSecId* sec_id) {
    if (sec_id == nullptr) return;
    ZelXDR_Free(ZelXDR_KovSecId, sec_id);
    std::free(sec_id);
}

// A worker that answers no more (bulk print) lets go of the client and of
// its connection before it acknowledges: once the connection has the byte
// it answers the client itself and destroys the locks the two share, so
// nothing of them may be touched after the byte is written.
void LetGo(KovServerContext* worker) {
    Under(worker, kKovLockPeer, [&] {
        if (worker->pcb.peer != nullptr) worker->pcb.peer->pcb.peer = nullptr;
        worker->pcb.peer = nullptr;
    });
    if (ZelOSMutex* held = Lock(worker, kKovLockWorker)) ZelOS_ReleaseMutex(held);
    worker->pcb.locks[kKovLockWorker] = nullptr;
    worker->pcb.locks[kKovLockPeer] = nullptr;
    // The descriptor is the connection's; this object only forgets it.
    KovXPORT_ServerThreadTerm(&worker->own, 0, 0, 0);
}

bool MakeChannel(KovServerContext* c) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    c->pcb.worker_conn = KovChannel{fds[0], fds[0]};
    c->pcb.worker_own = KovChannel{fds[1], fds[1]};
    return true;
}

}  // namespace

void KovSERVP_SetAckLimits(int total_seconds, int poll_milliseconds) {
    g_total_seconds.store(total_seconds > 0 ? total_seconds : 1800);
    g_poll_ms.store(poll_milliseconds > 0 ? poll_milliseconds : 5000);
}

int KovSERVP_ThreadDoneMessageHandler() {
    return 0;
}

int KovSERVP_AllowCancel(KovServerContext* context, int) {
    KovProcessControl& pcb = context->pcb;
    if (pcb.is_db_server != 0 || pcb.no_worker != 0 || pcb.thread_mode == 0) return -1;
    if (!MakeChannel(context)) return -1;
    // The locks come first: nothing has changed hands yet when they fail.
    KovServerContext* copy = nullptr;
    if (KovSERVP_MakeContextLock(context, kKovLockWorker) != 0 ||
        KovSERVP_MakeContextLock(context, kKovLockPeer) != 0 ||
        KovSERVP_MakeContextLock(context, kKovLockAck) != 0 ||
        KovSERVP_CopyContext(context, kKovCopyWorker, pcb.stale_index, &copy) != 0) {
        DropWorkerLocks(context);
        KovSERVP_AckDestroy(context);
        KovCS_Post(&context->own, kMsgNoMemory, __FILE__, __LINE__);
        return -1;
    }
    // The copy borrows the worker and peer locks and has no
    // acknowledgement lock: only the connection's side writes under it.
    for (int i = 0; i < kKovLockCount; ++i) copy->pcb.locks[i] = nullptr;
    KovSERVP_ShareContextLock(copy, context, kKovLockWorker);
    KovSERVP_ShareContextLock(copy, context, kKovLockPeer);
    copy->pcb.worker_own = pcb.worker_own;
    copy->pcb.worker_conn = KovChannel{-1, -1};
    copy->pcb.worker_pid = 0;
    copy->pcb.cancel_state = 0;
    copy->pcb.ack_failed = 0;
    copy->pcb.handed_over = 0;  // 1 below: the hand-over failed, the worker only ends
    copy->pcb.peer = context;
    WorkerStarted(context).store(0);

    // The thread starts before the request changes hands, so that a thread
    // that cannot start leaves the request with the connection. It waits
    // for the peer lock, which is held until the hand-over is complete.
    ZelOSMutex* peer_lock = Lock(context, kKovLockPeer);
    ZelOS_WaitForMutex(peer_lock);
    ZelOSThreadId thread{};
    const int err =
        ZelOS_ThreadCreate(KovSERVP_AllowCancelThread, kKovWorkerStackSize, copy, &thread);
    if (err != 0) {
        ZelOS_ReleaseMutex(peer_lock);
        KovSERVP_FreeContextCopy(copy);
        KovSERVP_AckDestroy(context);
        DropWorkerLocks(context);
        KovCS_Post(&context->own, kMsgNoThread, err);
        return -1;
    }
    pcb.peer = copy;
    pcb.worker_pid = getpid();
    if (KovXPORT_ServerThreadInit(&context->own, &copy->own, 1) != 0) {
        copy->pcb.handed_over = 1;
        copy->pcb.worker_own = KovChannel{-1, -1};  // closed with the connection's
        ZelOS_ReleaseMutex(peer_lock);
        KovSERVP_WaitForLastRequest(context, 0, 0);
        KovCS_Post(&context->own, kMsgNoMemory, __FILE__, __LINE__);
        return -1;
    }
    // The request's user goes with the request.
    copy->own.sec_id = context->own.sec_id;
    context->own.sec_id = nullptr;
    copy->pcb.worker_own = pcb.worker_own;
    pcb.worker_own = KovChannel{-1, -1};  // the worker closes its end
    KovXPORT_ServerThreadTerm(&context->own, 0, 0, 1);
    ZelOS_ReleaseMutex(peer_lock);
    return pcb.worker_pid;
}

void* KovSERVP_AllowCancelThread(void* argument) {
    auto* copy = static_cast<KovServerContext*>(argument);
    ZelOSMutex* worker_lock = Lock(copy, kKovLockWorker);
    ZelOS_WaitForMutex(worker_lock);
    copy->pcb.is_thread = 1;
    copy->pcb.tid = static_cast<std::uint64_t>(ZelOS_GetThreadID());
    bool abandoned = false;
    Under(copy, kKovLockPeer, [&] {
        if (copy->pcb.peer != nullptr) WorkerStarted(copy->pcb.peer).store(1);
        abandoned = copy->pcb.handed_over != 0;
    });
    if (!abandoned) {
        copy->pcb.end_connection = 1;
        copy->pcb.db_held = 0;
        KovSERVP_ProcessRequest(copy, nullptr, 0);
        KovXPORT_RequestFree(&copy->own);
        FreeSecId(copy->own.sec_id);
        copy->own.sec_id = nullptr;
        KovXPORT_ServerThreadTerm(&copy->own, 1, 0, 0);
    }
    Under(copy, kKovLockPeer, [&] {
        if (copy->pcb.peer != nullptr) copy->pcb.peer->pcb.peer = nullptr;
        copy->pcb.peer = nullptr;
    });
    KovSERVP_AckDestroy(copy);
    // A worker that let go of its connection no longer holds the lock.
    const bool holds = Lock(copy, kKovLockWorker) != nullptr;
    KovSERVP_FreeContextCopy(copy);  // borrowed locks are left alone
    if (holds) ZelOS_ReleaseMutex(worker_lock);
    return nullptr;
}

int KovSERVP_SendAck(KovServerContext* context) {
    KovProcessControl& pcb = context->pcb;
    if (pcb.worker_pid == -1) return 0;
    const char byte = pcb.wait_ack != 0 ? '*' : 'O';
    const bool close_after = pcb.close_after_ack != 0;
    if (close_after && pcb.worker_pid == 0 && pcb.is_db_server == 0) LetGo(context);
    int rc = 0;
    Under(context, kKovLockAck, [&] {
        const int fd = pcb.worker_pid == 0 ? pcb.worker_own.write_fd : pcb.worker_conn.write_fd;
        if (fd < 0) {
            rc = 2;
            return;
        }
        ssize_t n;
        do {
            n = send(fd, &byte, 1, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n != 1) rc = 2;
    });
    if (close_after) KovSERVP_AckDestroy(context);
    return rc;
}

int KovSERVP_RecvAck(void* data) {
    auto* context = static_cast<KovServerContext*>(data);
    KovProcessControl& pcb = context->pcb;
    if (CancelState(context).load() != 0) return 1;
    if (AckFailed(context).load() != 0) return 2;
    int fd;
    if (pcb.worker_pid == 0) {
        // The client's acknowledgement came under the next request id: the
        // worker's responses follow it there.
        KovXPORT_ServerRequestNextId(&context->own);
        fd = pcb.worker_own.read_fd;
    } else {
        fd = pcb.worker_conn.read_fd;
    }
    if (fd < 0) return 2;
    const auto limit = std::chrono::seconds(g_total_seconds.load());
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (std::chrono::steady_clock::now() - start > limit) {
            AckFailed(context).store(1);
            return CancelState(context).load() != 0 ? 1 : 2;
        }
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, g_poll_ms.load());
        const bool cancelled = CancelState(context).load() != 0;
        if (n < 0 && (errno != EINTR || cancelled)) {
            AckFailed(context).store(1);
            return cancelled ? 1 : 2;
        }
        if (cancelled) return 1;
        if (n <= 0) continue;
        char byte = 0;
        const ssize_t got = read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) {
            start = std::chrono::steady_clock::now();
            continue;
        }
        if (got == 1 && (byte == 'O' || byte == '*')) return 0;
        AckFailed(context).store(1);
        return 2;
    }
}

void KovSERVP_AckDestroy(KovServerContext* context) {
    if (context->pcb.is_db_server != 0) return;
    Under(context, kKovLockAck, [&] {
        CloseEnd(&context->pcb.worker_conn);
        CloseEnd(&context->pcb.worker_own);
    });
}

int KovSERVP_WaitForLastRequest(KovServerContext* context, int new_request, int signal) {
    KovProcessControl& pcb = context->pcb;
    if (pcb.worker_pid == -1) return 0;
    const int code = pcb.request_code;
    if (new_request != 0 && (code == 0 || code == 1 || code == 2)) return 0;
    if (signal != 0) KovSERVP_CancelWorker(context, 1);
    // Wakes a worker that waits for an acknowledgement; its end of file
    // follows when the channel closes.
    KovSERVP_SendAck(context);
    KovSERVP_AckDestroy(context);
    if (Lock(context, kKovLockWorker) != nullptr) {
        while (WorkerStarted(context).load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ZelOS_WaitForMutex(Lock(context, kKovLockWorker));
        ZelOS_ReleaseMutex(Lock(context, kKovLockWorker));
    }
    DropWorkerLocks(context);
    pcb.peer = nullptr;
    pcb.worker_pid = -1;
    return 0;
}

void KovSERVP_CancelWorker(KovServerContext* context, std::int32_t state) {
    Under(context, kKovLockPeer, [&] {
        KovServerContext* worker = context->pcb.peer;
        if (worker == nullptr) return;
        std::int32_t none = 0;
        CancelState(worker).compare_exchange_strong(none, state);
        KovCS_Cancel(&worker->own);
    });
}

int KovSERVP_WorkerClass(int code) {
    switch (code) {
        case 59:
        case 60:
        case 62:
        case 100:
        case 101:
        case 112:
        case 158:
        case 162:
        case 165:
        case 166:
            return kKovWorkerCancellable;
        case 92:
        case 97:
        case 104:
        case 156:
            return kKovWorkerBulk;
        case 93:
        case 155:
            return kKovWorkerBulkPrint;
        default:
            return 0;
    }
}
