// Workers of cancellable requests, their acknowledgement channel, and the
// signals between a connection process and its worker process or database
// server. See zelsrvr_cancel.h. The request loop (zelsrvr_request.cpp)
// decides which requests get a worker and passes acknowledgements and
// cancels on.
//
// Ownership while a worker runs: the connection owns the worker, peer and
// acknowledgement locks and its end of the channel; the worker borrows the
// worker and peer locks, owns its end of the channel, the request records
// (handed over by the transport) and the request's logged-on user. The
// worker holds the worker lock for its whole request, so taking that lock is
// how the connection waits for it.
//
// A worker thread is a thread of the server's pool (zelsrvr_threads.h),
// the same that serves connections: once its request is done it forgets
// what the request left in it and waits there for the next request or
// connection, whoever's.

#include "server/zelsrvr_cancel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "server/zelcs_core.h"
#include "server/zelcsl.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_proc.h"
#include "server/zelsrvr_request.h"
#include "server/zelsrvr_start.h"
#include "server/zelsrvr_threads.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxport_srv.h"

namespace {

constexpr int kMsgFork = KovMSGS_IndexOf(140);
constexpr int kMsgNoMemory = KovMSGS_IndexOf(150);
constexpr int kMsgNoThread = KovMSGS_IndexOf(188);

// Set by the connection process's handlers; acted on by
// KovSERVP_HandleSignals.
volatile sig_atomic_t g_child_signalled = 0;
volatile sig_atomic_t g_done_signalled = 0;

// The longest step of a wait between two looks at the server's stop.
constexpr int kStopCheckMs = 1000;

std::atomic<int> g_total_seconds{1800};
std::atomic<int> g_poll_ms{5000};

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

void FreeSecId(KovSecId* sec_id) {
    if (sec_id == nullptr) return;
    ZelXDR_Free(ZelXDR_KovSecId, sec_id);
    std::free(sec_id);
}

// Ends the pairing of a worker with its connection, under the peer lock.
void Unpair(KovServerContext* worker) {
    Under(worker, kKovLockPeer, [&] {
        if (KovServerContext* conn = worker->pcb.peer) conn->pcb.peer = nullptr;
        worker->pcb.peer = nullptr;
    });
}

// A worker that answers no more (bulk print) lets go of the client and of
// its connection before it acknowledges: once the connection has the byte
// it answers the client itself and destroys the locks the two share, so
// nothing of them may be touched after the byte is written.
void LetGo(KovServerContext* worker) {
    Unpair(worker);
    if (ZelOSMutex* held = Lock(worker, kKovLockWorker)) ZelOS_ReleaseMutex(held);
    worker->pcb.locks[kKovLockWorker] = nullptr;
    worker->pcb.locks[kKovLockPeer] = nullptr;
    // The descriptor is the connection's: a thread only forgets it, a
    // worker process closes its own copy, so that the client sees the end
    // of the connection when its connection ends.
    if (worker->pcb.thread_mode != 0) {
        KovXPORT_ServerThreadTerm(&worker->own, 0, 0, 0);
    } else {
        KovXPORT_ServerClientDisconnect(&worker->own, 0);
    }
}

bool MakeChannel(KovServerContext* c) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    c->pcb.worker_conn = KovChannel{fds[0], fds[0]};
    c->pcb.worker_own = KovChannel{fds[1], fds[1]};
    return true;
}

// Whether the other side of the connection's end of the worker channel is
// gone (end of file waiting).
bool ChannelGone(const KovServerContext* c) {
    const int fd = c->pcb.worker_conn.read_fd;
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if ((p.revents & (POLLHUP | POLLERR)) != 0) return true;
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool DoneSignalPending() {
    if (g_done_signalled) return true;
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGUSR1) == 1;
}

// The database server has told this connection that the request is done:
// it gets its acknowledgement and the channel is closed.
void DbServerDone(KovServerContext* c) {
    KovProcessControl& pcb = c->pcb;
    if (pcb.handed_over == 0) return;
    KovSERVP_SendAck(c);
    KovSERVP_AckDestroy(c);
    pcb.handed_over = 0;
    pcb.worker_pid = -1;
}

// The database server died with the request: the client would wait for
// ever for its answer, so the connection ends and the client sees it go.
void DbServerLost(KovServerContext* c) {
    KovProcessControl& pcb = c->pcb;
    KovSERVP_AckDestroy(c);
    pcb.handed_over = 0;
    pcb.worker_pid = -1;
    pcb.end_connection = 1;
    pcb.cancel_state = -1;
}

// The worker process has ended. One that was killed (it takes the stop
// signal in its cancel thread, so no signal of this server kills it) died
// in the middle of its request: its client would wait for ever for the
// rest of the answer, so the connection ends and the client sees it go.
void WorkerEnded(KovServerContext* c, bool killed) {
    KovProcessControl& pcb = c->pcb;
    KovSERVP_AckDestroy(c);
    pcb.worker_pid = -1;
    sigaction(SIGCHLD, &pcb.saved_sigchld, nullptr);
    if (killed) pcb.end_connection = 1;
}

// Reaps finished children; the worker among them ends its era.
void ReapWorker(KovServerContext* c) {
    KovProcessControl& pcb = c->pcb;
    bool worker_done = false;
    bool killed = false;
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == EINTR) continue;
        if (pid <= 0) break;
        if (pid == pcb.worker_pid) {
            worker_done = true;
            killed = WIFSIGNALED(status);
        }
    }
    if (!worker_done && pcb.worker_pid > 0 && pcb.handed_over == 0 &&
        kill(pcb.worker_pid, 0) != 0 && errno == ESRCH) {
        worker_done = true;  // reaped elsewhere
    }
    if (worker_done) WorkerEnded(c, killed);
}

// --- Cancel threads of database servers and worker processes ---------------

struct CancelThread {
    KovServerContext* context;
    sigset_t signals;
    pthread_t thread;
    std::atomic<bool> stop{false};
    int wake[2] = {-1, -1};  // a byte per signal taken, for the process's waits
};

// The read end of the cancel thread's wake-up pipe (-1 without one): an
// acknowledgement wait watches it, so that a cancel ends the wait at once
// rather than at its next poll step.
int g_cancel_wake_fd = -1;

void* CancelThreadBody(void* argument) {
    auto* t = static_cast<CancelThread*>(argument);
    KovServerContext* c = t->context;
    // Every other signal goes to the process's own thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    const timespec tick{0, 200 * 1000 * 1000};
    while (!t->stop.load()) {
        siginfo_t info;
        const int signal = sigtimedwait(&t->signals, &info, &tick);
        if (signal < 0) continue;
        const std::int32_t state = signal == SIGUSR1 ? -1 : 1;
        // The process's own thread marks its record when it next polls.
        if (c->pcb.cancel_state.CompareExchange(0, state)) KovCS_Interrupt(&c->own);
        // Last: whoever waits for the done signal finds the cancel complete.
        c->pcb.done_signal.store(1);
        const char byte = 'C';
        if (write(t->wake[1], &byte, 1) < 0) {
            // A full pipe already wakes the waiter.
        }
    }
    return nullptr;
}

// One cancel thread per process.
CancelThread* g_cancel_thread = nullptr;

// Waits (within the acknowledgement limit) until the done signal is set.
void WaitForDoneSignal(KovServerContext* c) {
    const auto limit = std::chrono::seconds(g_total_seconds.load());
    const auto start = std::chrono::steady_clock::now();
    while (c->pcb.done_signal.load() == 0 && std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A worker process: runs the request in the child of the connection.
int StartWorkerProcess(KovServerContext* context, int with_child_handler) {
    KovProcessControl& pcb = context->pcb;
    sigset_t chld, saved_mask;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &saved_mask);
    struct sigaction action {};
    action.sa_handler = with_child_handler != 0 ? KovSERVP_ChildHandler : SIG_IGN;
    sigfillset(&action.sa_mask);
    sigaction(SIGCHLD, &action, &pcb.saved_sigchld);
    g_child_signalled = 0;
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        KovSERVP_AckDestroy(context);
        sigaction(SIGCHLD, &pcb.saved_sigchld, nullptr);
        sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
        KovCS_Post(&context->own, kMsgFork, err, __FILE__, __LINE__);
        return -1;
    }
    if (pid == 0) {
        KovXPORTP_ServerRequestForked(&context->own, 1);
        KovSERVP_CloseChannel(&pcb.worker_conn);
        sigaction(SIGCHLD, &pcb.saved_sigchld, nullptr);
        sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
        pcb.end_connection = 1;
        // The connection's database connection is not this process's: the
        // request opens one of its own and never closes the parent's.
        pcb.db_held = 0;
        pcb.worker_pid = 0;
        pcb.pid = getpid();
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        if (KovSERVP_StartCancelThread(context, &term) != 0) {
            // Uncancellable, but the request still runs.
            pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
        }
        return 0;
    }
    KovSERVP_CloseChannel(&pcb.worker_own);
    KovXPORTP_ServerRequestForked(&context->own, 0);
    pcb.worker_pid = pid;
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    return pid;
}

}  // namespace

void KovSERVP_SetAckLimits(int total_seconds, int poll_milliseconds) {
    g_total_seconds.store(total_seconds > 0 ? total_seconds : 1800);
    g_poll_ms.store(poll_milliseconds > 0 ? poll_milliseconds : 5000);
}

namespace {

// What a worker thread is started with.
struct WorkerStart {
    KovServerContext* copy;  // the worker's context, which the thread frees
    KovSERVPRunRequest run;
};

// Forgets what a request left in the calling worker thread, as the accept
// loop does for a connection thread whose connection has ended: the
// cross-process slots it still holds, the request loop's wait state and
// kept user check, and what the layers above keep per thread for a caller.
void ForgetRequest() {
    KovCSL_UnlockThread();
    KovSERVP_ForgetThreadState();
    if (void (*forget)() = KovSERV_GetHooks()->connection_end) forget();
}

// Runs one request in a worker thread: the thread is a kept one of the
// server's pool (zelsrvr_threads.h), which hands it the next request once
// this one is done.
void RunWorker(void* argument) {
    const WorkerStart start = *static_cast<WorkerStart*>(argument);
    delete static_cast<WorkerStart*>(argument);
    KovServerContext* copy = start.copy;
    ZelOSMutex* worker_lock = Lock(copy, kKovLockWorker);
    ZelOS_WaitForMutex(worker_lock);
    copy->pcb.is_thread = 1;
    copy->pcb.tid = static_cast<std::uint64_t>(ZelOS_GetThreadID());
    bool abandoned = false;
    Under(copy, kKovLockPeer, [&] {
        if (KovServerContext* conn = copy->pcb.peer) conn->pcb.worker_started = 1;
        abandoned = copy->pcb.handed_over != 0;
    });
    if (!abandoned) {
        copy->pcb.end_connection = 1;
        copy->pcb.db_held = 0;
        start.run(copy);
        KovXPORT_RequestFree(&copy->own);
        FreeSecId(copy->own.sec_id);
        copy->own.sec_id = nullptr;
        KovXPORT_ServerThreadTerm(&copy->own, 1, 0, 0);
    }
    Unpair(copy);
    KovSERVP_AckDestroy(copy);
    // A worker that let go of its connection no longer holds the lock.
    const bool holds = Lock(copy, kKovLockWorker) != nullptr;
    KovSERVP_FreeContext(copy);  // borrowed locks are left alone
    // What the request left in the thread is forgotten before the
    // connection can go on, as a connection thread forgets its connection:
    // the next request this thread runs, whoever's, finds it as a newly
    // started thread would.
    ForgetRequest();
    if (holds) ZelOS_ReleaseMutex(worker_lock);
    KovSERVP_CountThread(kKovWorkerThread, -1);
}

// Starts a thread of the pool; the pool's contract is ZelOS_ThreadCreate's.
int StartPooled(void* (*body)(void*), std::size_t stack_size, void* argument) {
    ZelOSThreadId thread{};
    return ZelOS_ThreadCreate(body, stack_size, argument, &thread);
}

}  // namespace

int KovSERVP_AllowCancel(KovServerContext* context, int with_child_handler,
                         KovSERVPRunRequest run) {
    KovProcessControl& pcb = context->pcb;
    if (pcb.is_db_server != 0 || pcb.no_worker != 0) return -1;
    if (!MakeChannel(context)) return -1;
    if (pcb.thread_mode == 0) return StartWorkerProcess(context, with_child_handler);
    // The locks come first: nothing has changed hands yet when they fail.
    KovServerContext* copy = nullptr;
    auto* start = new (std::nothrow) WorkerStart{nullptr, run};
    if (start == nullptr || KovSERVP_MakeContextLock(context, kKovLockWorker) != 0 ||
        KovSERVP_MakeContextLock(context, kKovLockPeer) != 0 ||
        KovSERVP_MakeContextLock(context, kKovLockAck) != 0 ||
        KovSERVP_CopyContext(context, kKovCopyWorker, pcb.stale_index, &copy) != 0) {
        delete start;
        KovSERVP_DropWorkerLocks(context);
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
    if (KovSERVP_WorkerClass(pcb.request_code) == kKovWorkerBulkPrint) {
        // A print goes on after its connection has answered, and the
        // connection may then do database work of its own or end and
        // release its database: the print opens a connection of its own.
        copy->own.conn.db = nullptr;
        copy->own.conn.flags1 &= ~(kKovCF1DbStarted | kKovCF1DbHeld);
    }
    context->pcb.worker_started.store(0);

    // The thread starts before the request changes hands, so that a thread
    // that cannot start leaves the request with the connection. It waits
    // for the peer lock, which is held until the hand-over is complete.
    ZelOSMutex* peer_lock = Lock(context, kKovLockPeer);
    ZelOS_WaitForMutex(peer_lock);
    KovSERVP_CountThread(kKovWorkerThread, 1);
    start->copy = copy;
    // A kept thread when one is idle: creating a thread for every streamed
    // request (its stack faulted in afresh and handed back at its end) cost
    // more than a short retrieval's own work.
    const int err = KovSERVP_PoolRun(RunWorker, start, StartPooled, kKovWorkerStackSize);
    if (err != 0) {
        KovSERVP_CountThread(kKovWorkerThread, -1);
        ZelOS_ReleaseMutex(peer_lock);
        delete start;
        KovSERVP_FreeContext(copy);
        KovSERVP_AckDestroy(context);
        KovSERVP_DropWorkerLocks(context);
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
    // A document query or retrieval streams its answer and reads the
    // client's acknowledgements itself (zelxport_srv.h): the connection
    // stands aside instead of passing each one on.
    if (KovSERVP_WorkerClass(pcb.request_code) == kKovWorkerCancellable) {
        KovXPORTP_LendReading(&context->own, &copy->own, pcb.worker_conn.read_fd,
                              copy->pcb.worker_own.write_fd);
    }
    ZelOS_ReleaseMutex(peer_lock);
    return pcb.worker_pid;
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
            // A thread-mode database server's channel is a pipe.
            if (n < 0 && errno == ENOTSOCK) n = write(fd, &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) rc = 2;
    });
    if (close_after) KovSERVP_AckDestroy(context);
    return rc;
}

namespace {
// `gave_up` is set when the wait ended by its time limit or a poll
// failure rather than by the other side.
int RecvAckOnce(KovServerContext* context, bool* gave_up) {
    KovProcessControl& pcb = context->pcb;
    if (context->pcb.cancel_state.load() != 0) return 1;
    if (context->pcb.ack_failed != 0) return 2;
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
    // A worker thread that was lent its client reads the acknowledgement
    // there itself; the channel still brings one its connection read.
    std::uint32_t reads = 0;
    int client = pcb.worker_pid == 0 ? KovXPORTP_LentDescriptor(&context->own, &reads) : -1;
    bool client_busy = false;
    const auto limit = std::chrono::seconds(g_total_seconds.load());
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        // A stopping server waits for nobody: the other side is stopping
        // too, and may never answer.
        if (std::chrono::steady_clock::now() - start > limit || KovSERVP_Stopping()) {
            context->pcb.ack_failed = 1;
            *gave_up = true;
            return context->pcb.cancel_state.load() != 0 ? 1 : 2;
        }
        const int wake = g_cancel_wake_fd;
        pollfd p[3] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}, {client, POLLIN, 0}};
        // While the connection reads what came, its word comes soon.
        const bool watch_client = client >= 0 && !client_busy;
        const int step = std::min(g_poll_ms.load(), kStopCheckMs);
        int n = poll(p, watch_client ? 3 : 2, client_busy ? std::min(step, 2) : step);
        client_busy = false;
        if (n > 0 && wake >= 0 && p[1].revents != 0) {
            char drain[16];
            while (read(wake, drain, sizeof drain) > 0) {
            }
            if (p[0].revents == 0 && p[2].revents == 0) n = 0;  // as an interrupted poll step
        }
        if (n > 0 && p[0].revents == 0 && watch_client && p[2].revents != 0 &&
            context->pcb.cancel_state.load() == 0) {
            switch (KovXPORTP_ReadLent(&context->own, reads)) {
                case kKovXportLentAck:
                    return 0;
                case kKovXportLentLeft:
                    // A cancel or another request: the connection acts on
                    // it and tells this worker over the channel.
                    client = -1;
                    break;
                case kKovXportLentFailed:
                    context->pcb.ack_failed = 1;
                    return 2;
                default:
                    client_busy = true;
                    break;
            }
            // The count the next read compares against, and the descriptor
            // while the lending lasts.
            if (client >= 0) client = KovXPORTP_LentDescriptor(&context->own, &reads);
            continue;
        }
        const bool cancelled = context->pcb.cancel_state.load() != 0;
        if (n < 0 && (errno != EINTR || cancelled)) {
            context->pcb.ack_failed = 1;
            *gave_up = !cancelled;
            return cancelled ? 1 : 2;
        }
        if (cancelled) return 1;
        if (n <= 0 || p[0].revents == 0) continue;
        char byte = 0;
        const ssize_t got = read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) {
            start = std::chrono::steady_clock::now();
            continue;
        }
        if (got == 1 && byte == 'O') return 0;
        if (got == 1 && byte == '*') {
            // The other side is cancelling: its signal comes first.
            if (pcb.thread_mode == 0) WaitForDoneSignal(context);
            return 0;
        }
        context->pcb.ack_failed = 1;
        return 2;
    }
}

}  // namespace

int KovSERVP_RecvAck(void* data) {
    auto* context = static_cast<KovServerContext*>(data);
    bool gave_up = false;
    const int rc = RecvAckOnce(context, &gave_up);
    const KovProcessControl& pcb = context->pcb;
    if (rc != 0 && pcb.worker_pid == 0 && pcb.is_db_server == 0 && pcb.thread_mode == 0) {
        // A worker process whose client stopped acknowledging is done. Its
        // request stays unanswered, and its connection, which only reads
        // the client, cannot know: the client's socket is shut down, which
        // ends the connection too, so that the client sees an error
        // instead of waiting for ever. (A cancelled worker, or one whose
        // connection closed the channel, leaves the answer to the
        // connection.)
        if (gave_up && context->pcb.cancel_state.load() == 0) {
            int fd = -1;
            KovXPORT_ServerClientInfo(&context->own, nullptr, &fd, nullptr);
            if (fd >= 0) shutdown(fd, SHUT_RDWR);
        }
        KovSERVP_CleanExit(context, 1, rc);
    }
    return rc;
}

void KovSERVP_DropWorkerLocks(KovServerContext* c) {
    for (KovContextLock which : {kKovLockWorker, kKovLockPeer, kKovLockAck, kKovLockUpload}) {
        if ((c->pcb.owned_locks & (1u << which)) != 0 && c->pcb.locks[which] != nullptr) {
            ZelOS_DestroyMutex(c->pcb.locks[which]);
        }
        c->pcb.locks[which] = nullptr;
        c->pcb.owned_locks &= ~(1u << which);
    }
}

void KovSERVP_AckDestroy(KovServerContext* context) {
    if (context->pcb.is_db_server != 0) return;
    // A worker that read its client itself gives it back while the
    // connection can still be woken through the channel; a connection
    // stops waiting on its end.
    KovXPORTP_EndLending(&context->own);
    KovXPORTP_ForgetLendWait(&context->own);
    Under(context, kKovLockAck, [&] {
        KovSERVP_CloseChannel(&context->pcb.worker_conn);
        KovSERVP_CloseChannel(&context->pcb.worker_own);
    });
}

namespace {

// Process mode: stops (with `signal`) and waits for the worker process or
// the database server that has the connection's request.
void WaitForWorkerProcess(KovServerContext* context, int signal) {
    KovProcessControl& pcb = context->pcb;
    const bool db = pcb.handed_over != 0;
    const int waited = db ? SIGUSR1 : SIGCHLD;
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, waited);
    sigprocmask(SIG_BLOCK, &block, &saved);
    KovSERVP_HandleSignals(context);
    if (pcb.worker_pid > 0) {
        // A worker waiting for an acknowledgement sees end of file.
        if (!db) KovSERVP_AckDestroy(context);
        if (signal != 0) {
            const int stop = !db ? SIGTERM : pcb.cancel_state == -1 ? SIGUSR1 : SIGUSR2;
            if (db) pcb.wait_ack = 1;
            kill(pcb.worker_pid, stop);
        }
        sigset_t during;
        KovSERVP_SignalFillSet(&during);
        sigdelset(&during, waited);
        while (pcb.worker_pid > 0) {
            pollfd p{db ? pcb.worker_conn.read_fd : -1, POLLIN, 0};
            const timespec tick{1, 0};
            ppoll(&p, 1, &tick, &during);
            KovSERVP_HandleSignals(context);
        }
        pcb.wait_ack = 0;
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

int KovSERVP_WaitForLastRequest(KovServerContext* context, int new_request, int signal) {
    KovProcessControl& pcb = context->pcb;
    if (pcb.worker_pid == -1 || pcb.is_db_server != 0) return 0;
    const int code = pcb.request_code;
    if (new_request != 0 && (code == XPORT_VERSION || code == XPORT_ACK || code == XPORT_CANCEL)) {
        return 0;
    }
    if (pcb.thread_mode == 0) {
        if (pcb.worker_pid > 0) WaitForWorkerProcess(context, signal);
        return 0;
    }
    if (signal != 0) KovSERVP_CancelWorker(context, 1);
    // Wakes a worker that waits for an acknowledgement; its end of file
    // follows when the channel closes.
    KovSERVP_SendAck(context);
    KovSERVP_AckDestroy(context);
    if (Lock(context, kKovLockWorker) != nullptr) {
        while (context->pcb.worker_started.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ZelOS_WaitForMutex(Lock(context, kKovLockWorker));
        ZelOS_ReleaseMutex(Lock(context, kKovLockWorker));
    }
    KovSERVP_DropWorkerLocks(context);
    pcb.peer = nullptr;
    pcb.worker_pid = -1;
    return 0;
}

void KovSERVP_CancelWorker(KovServerContext* context, std::int32_t state) {
    Under(context, kKovLockPeer, [&] {
        KovServerContext* worker = context->pcb.peer;
        if (worker == nullptr) return;
        // The worker marks its record when it next polls.
        worker->pcb.cancel_state.CompareExchange(0, state);
        KovCS_Interrupt(&worker->own);
    });
}

int KovSERVP_WorkerClass(int code) {
    return KovXPORT_CodeInfo(code).worker;
}

// --- Process mode ---------------------------------------------------------------

void KovSERVP_ChildHandler(int) {
    g_child_signalled = 1;
}

void KovSERVP_SubSrvrDoneHandler(int) {
    g_done_signalled = 1;
}

void KovSERVP_SubSrvrCancelHandler(int) {
    // Between the fork of a database server and the start of its cancel
    // thread a signal is only noted; the thread takes the later ones.
    if (KovServerContext* c = KovSERVP_GetHandle()) c->pcb.done_signal = 1;
}

void KovSERVP_HandleSignals(KovServerContext* context) {
    KovProcessControl& pcb = context->pcb;
    if (pcb.thread_mode != 0) return;
    // A signal that is pending while blocked is taken here: a wait that
    // lets it through ends early when a descriptor is ready, and then the
    // signal stays pending instead of reaching its handler.
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGUSR1);
    sigaddset(&waited, SIGCHLD);
    const timespec now{0, 0};
    for (;;) {
        const int taken = sigtimedwait(&waited, nullptr, &now);
        if (taken == SIGUSR1) {
            g_done_signalled = 1;
        } else if (taken == SIGCHLD) {
            g_child_signalled = 1;
        } else {
            break;
        }
    }
    if (g_done_signalled) {
        g_done_signalled = 0;
        DbServerDone(context);
    }
    if (g_child_signalled) {
        g_child_signalled = 0;
        ReapWorker(context);
    }
    if (pcb.worker_pid <= 0) return;
    if (pcb.handed_over != 0) {
        if (ChannelGone(context) && !DoneSignalPending()) DbServerLost(context);
    } else {
        // A worker whose SIGCHLD went elsewhere is still seen to end.
        int status = 0;
        const pid_t r = waitpid(pcb.worker_pid, &status, WNOHANG);
        if (r == pcb.worker_pid || (r < 0 && errno == ECHILD)) {
            WorkerEnded(context, r == pcb.worker_pid && WIFSIGNALED(status));
        }
    }
}

int KovSERVP_StartCancelThread(KovServerContext* context, const sigset_t* signals) {
    if (g_cancel_thread != nullptr) return 0;
    auto* t = new (std::nothrow) CancelThread;
    if (t == nullptr) return kKovCSFailed;
    t->context = context;
    t->signals = *signals;
    if (pipe2(t->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int err = errno;
        delete t;
        KovCS_Post(&context->own, kMsgNoThread, err);
        return kKovCSFailed;
    }
    pthread_sigmask(SIG_BLOCK, signals, nullptr);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kKovWorkerStackSize);
    const int err = pthread_create(&t->thread, &attr, CancelThreadBody, t);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        close(t->wake[0]);
        close(t->wake[1]);
        delete t;
        KovCS_Post(&context->own, kMsgNoThread, err);
        return kKovCSFailed;
    }
    g_cancel_thread = t;
    g_cancel_wake_fd = t->wake[0];
    return 0;
}

void KovSERVP_StopCancelThread(KovServerContext*) {
    CancelThread* t = g_cancel_thread;
    if (t == nullptr) return;
    t->stop.store(true);
    pthread_join(t->thread, nullptr);
    g_cancel_wake_fd = -1;
    close(t->wake[0]);
    close(t->wake[1]);
    delete t;
    g_cancel_thread = nullptr;
}

void KovSERVP_CancelThreadSettle(KovServerContext* context) {
    context->pcb.done_signal.store(0);
    context->pcb.cancel_state.store(0);
    context->pcb.wait_ack = 0;
}
