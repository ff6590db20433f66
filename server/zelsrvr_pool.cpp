// The database-server pool: channels, pool locks, the hand-over exchange,
// the connection's side of a hand-over and the database server's loop. See
// zelsrvr_pool.h.
//
// Descriptors between processes travel as SCM_RIGHTS messages over the
// request and hand-over socket pairs. Each message carries one data byte:
// on a stream socket the control data rides on a byte, and a message
// without one passes nothing. A received message counts only when its
// control data arrived whole and holds exactly one descriptor; anything
// else it brought is closed. STREAMS pipes do not exist on this system; the
// "STREAM" setting falls back to a socket pair with a note in the trace.
//
// A database server that dies while idle has left the ends of its hand-over
// channel in the request channel: the connection that takes them finds
// nobody at the other end and takes the next pair. Pool semaphores are
// taken with SEM_UNDO so that a database server killed while it holds the
// pool lock does not keep it.

#include "server/zelsrvr_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zeltrace.h"
#include "server/zelcs_core.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_cancel.h"
#include "server/zelsrvr_proc.h"
#include "wire/zelcs_results.h"

namespace {

constexpr int kMsgOpenFile = KovMSGS_IndexOf(114);
constexpr int kMsgLockFile = KovMSGS_IndexOf(120);
constexpr int kMsgFork = KovMSGS_IndexOf(140);
constexpr int kMsgStreams = KovMSGS_IndexOf(143);
constexpr int kMsgSocket = KovMSGS_IndexOf(144);
constexpr int kMsgSend = KovMSGS_IndexOf(145);
constexpr int kMsgRecv = KovMSGS_IndexOf(146);
constexpr int kMsgCommInit = KovMSGS_IndexOf(149);
constexpr int kMsgNoMemory = KovMSGS_IndexOf(150);
constexpr int kMsgSendRequest = KovMSGS_IndexOf(156);
constexpr int kMsgDbInit = KovMSGS_IndexOf(158);
constexpr int kMsgDbTerm = KovMSGS_IndexOf(159);
constexpr int kMsgNoThread = KovMSGS_IndexOf(188);
constexpr int kMsgPipe = KovMSGS_IndexOf(189);
constexpr int kMsgSemaphore = KovMSGS_IndexOf(225);

// Thread mode: the context of the connection and of the database server
// taking part in the exchange in progress (each side writes its own under
// its pool lock and reads the other's once the exchange has begun).
std::atomic<KovServerContext*> g_exchange_connection{nullptr};
std::atomic<KovServerContext*> g_exchange_db_server{nullptr};

// The request loop the database servers run; set by the pool's start
// before any database server exists.
KovSERVPRequestLoop g_request_loop = nullptr;

// The accepting process, which alone removes the semaphore sets.
pid_t g_pool_owner = 0;
// Database-server threads still running: the pool's end waits for them, so
// that none is still closing its database while the process exits.
std::mutex g_threads_lock;
std::condition_variable g_threads_done;
int g_threads = 0;
int g_db_semaphore = -1;
int g_client_semaphore = -1;

void Trace(const char* function, const char* format, int a, long long b = 0) {
    if (!KovTRACE_On(kKovTraceCompServer, kKovTraceInfo)) return;
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    KovSERVP_TraceInfo(function, "%s", text);
}

bool ThreadMode(const KovServerContext* c) {
    return c->pcb.thread_mode != 0;
}

// Whether a descriptor travels as a number (threads share one table; pipes
// cannot carry descriptors).
bool PassesNumbers(const KovServerContext* c, int kind) {
    return ThreadMode(c) || kind == kKovChannelPipes;
}

// The longest step of a wait between two looks at the server's stop (a
// stop's signal interrupts the wait of one thread only).
constexpr int kStopCheckMs = 1000;

// Waits until `fd` is ready; `watch` (-1 none) readable means the other
// side is gone. A stop of the server ends the wait.
bool WaitReady(int fd, bool output, int watch) {
    for (;;) {
        pollfd p[2] = {{fd, static_cast<short>(output ? POLLOUT : (POLLIN | POLLPRI)), 0},
                       {watch, POLLIN, 0}};
        const int n = poll(p, watch >= 0 ? 2 : 1, kStopCheckMs);
        if (n < 0) {
            if (errno == EINTR && !KovSERVP_Stopping()) continue;
            return false;
        }
        if (n == 0) {
            if (KovSERVP_Stopping()) return false;
            continue;
        }
        if (watch >= 0 && p[1].revents != 0 && p[0].revents == 0) {
            errno = EPIPE;
            return false;
        }
        return true;
    }
}

// Moves up to `length` bytes over `fd` (a socket or a pipe), EINTR
// retried, until all moved, end of file or an error: the count moved.
std::int32_t ComXfer(int fd, bool send, void* data, std::int32_t length) {
    auto* bytes = static_cast<unsigned char*>(data);
    std::int32_t done = 0;
    while (done < length) {
        const auto left = static_cast<size_t>(length - done);
        ssize_t n =
            send ? ::send(fd, bytes + done, left, MSG_NOSIGNAL) : ::read(fd, bytes + done, left);
        if (n < 0 && send && errno == ENOTSOCK) n = ::write(fd, bytes + done, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EPIPE;
            break;
        }
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

// Moves exactly `length` bytes; false on end of file or error.
bool MoveAll(int fd, bool send, void* data, std::int32_t length) {
    return ComXfer(fd, send, data, length) == length;
}

bool SendDescriptor(int fd, int descriptor) {
    char byte = 'F';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
    for (;;) {
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Closes every descriptor a control message brought.
void CloseAllPassed(msghdr* msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (fd >= 0) close(fd);
        }
    }
}

bool RecvDescriptor(int fd, int* descriptor) {
    char byte = 0;
    iovec iov{&byte, 1};
    // Room for more than one, so that a message with extra descriptors is
    // seen whole and every one of them closed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n == 0) errno = EPIPE;
        return false;
    }
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    const bool one = (msg.msg_flags & MSG_CTRUNC) == 0 && c != nullptr &&
                     c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                     c->cmsg_len == CMSG_LEN(sizeof(int)) && CMSG_NXTHDR(&msg, c) == nullptr;
    if (!one) {
        CloseAllPassed(&msg);
        errno = EBADMSG;
        return false;
    }
    std::memcpy(descriptor, CMSG_DATA(c), sizeof(int));
    return true;
}

// --- Pool locks --------------------------------------------------------------

int MakeSemaphore(KovServerContext* c, key_t key, const char* type) {
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) {
        if (semctl(id, 0, SETVAL, 1) == 0) return id;
        semctl(id, 0, IPC_RMID);
    }
    const int err = errno;
    char key_text[24];
    std::snprintf(key_text, sizeof key_text, "%d", static_cast<int>(key));
    KovCS_Post(&c->own, kMsgSemaphore, type, static_cast<const char*>(key_text), err);
    return -1;
}

// A lock file that exists only as an open descriptor.
int MakeLockFile(KovServerContext* c) {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/ZEL%d", static_cast<int>(getpid()));
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        const int err = errno;
        KovCS_Post(&c->own, kMsgOpenFile, static_cast<const char*>(path), err);
        return -1;
    }
    unlink(path);
    return fd;
}

int MakeProcessLock(KovServerContext* c, bool for_db_servers) {
    const KovServerProcess& process = KovSERVP_Process();
    if (process.use_semaphores) {
        const int id = for_db_servers ? MakeSemaphore(c, process.db_semaphore_key, "DB Server")
                                      : MakeSemaphore(c, process.client_semaphore_key, "Client-DB");
        (for_db_servers ? g_db_semaphore : g_client_semaphore) = id;
        return id;
    }
    return MakeLockFile(c);
}

void DropProcessLock(int lock) {
    if (lock < 0 || KovSERVP_Process().use_semaphores) return;
    close(lock);
}

void RemoveSemaphores() {
    if (g_pool_owner != getpid()) return;
    for (int* id : {&g_db_semaphore, &g_client_semaphore}) {
        if (*id >= 0) semctl(*id, 0, IPC_RMID);
        *id = -1;
    }
}

// --- The database server -------------------------------------------------------

void SetTitle(const KovServerContext* c, const char* state) {
    if (c->pcb.is_thread == 0) ZelOS_SetProcTitle("%s: db (%s)", KovSERVP_Process().title, state);
}

// Whether every connection's end of the request channel is closed: the
// server has stopped.
bool ServerGone(const KovServerContext* c) {
    pollfd p{c->pcb.request_channel.read_fd, POLLIN, 0};
    return p.fd < 0 || poll(&p, 1, 0) != 0;
}

std::int32_t OwnId(const KovServerContext* c) {
    return ThreadMode(c) ? static_cast<std::int32_t>(ZelOS_GetThreadID())
                         : static_cast<std::int32_t>(getpid());
}

// Tells the connection of a thread-mode database server that its request
// is done: the connection's channel is closed and the worker lock, which
// the connection waits on, released.
void ReleaseConnectionThread(KovServerContext* c) {
    KovServerContext* conn = c->pcb.peer;
    if (conn == nullptr) return;
    if (ZelOSMutex* upload = conn->pcb.locks[kKovLockUpload]) {
        ZelOS_WaitForMutex(upload);
        ZelOS_ReleaseMutex(upload);
    }
    // The connection closes its own copies of the channel's descriptors.
    ZelOSMutex* ack = conn->pcb.locks[kKovLockAck];
    if (ack != nullptr) ZelOS_WaitForMutex(ack);
    conn->pcb.handed_over = 0;
    if (ack != nullptr) ZelOS_ReleaseMutex(ack);
    ZelOSMutex* peer_lock = c->pcb.locks[kKovLockPeer];
    ZelOSMutex* worker_lock = c->pcb.locks[kKovLockWorker];
    if (peer_lock != nullptr) ZelOS_WaitForMutex(peer_lock);
    conn->pcb.peer = nullptr;
    c->pcb.peer = nullptr;
    c->pcb.locks[kKovLockPeer] = nullptr;
    c->pcb.locks[kKovLockWorker] = nullptr;
    if (peer_lock != nullptr) ZelOS_ReleaseMutex(peer_lock);
    // Last: from here on the connection may destroy the locks.
    if (worker_lock != nullptr) ZelOS_ReleaseMutex(worker_lock);
}

// One hand-over: exchange, request, telling the connection. False when the
// database server must end.
bool ServeOne(KovServerContext* c) {
    KovProcessControl& pcb = c->pcb;
    SetTitle(c, "idle");
    if (KovSERVP_CreateFullDuplex(c, pcb.channel_kind, &pcb.handover_channel,
                                  &pcb.new_handover_end) != 0) {
        return false;
    }
    KovServerContext* conn = c;
    int rc = KovSERVP_SubSrvrRequest(c, 1, &conn);
    if (rc != 0) {
        KovSERVP_CloseChannel(&pcb.handover_channel);
        KovSERVP_CloseChannel(&pcb.new_handover_end);
        if (pcb.passed_fd >= 0 && !ThreadMode(c)) close(pcb.passed_fd);
        pcb.passed_fd = -1;
        // A connection that went away mid-exchange costs only that
        // exchange; a stopped server ends the database server.
        if (KovSERVP_Stopping() || ServerGone(c)) return false;
        usleep(100000);
        return true;
    }
    if (ThreadMode(c)) {
        // The connection's worker and peer locks become ours for the
        // request; holding the worker lock is what the connection waits on.
        pcb.peer = conn;
        KovSERVP_ShareContextLock(c, conn, kKovLockWorker);
        KovSERVP_ShareContextLock(c, conn, kKovLockPeer);
        ZelOS_WaitForMutex(pcb.locks[kKovLockWorker]);
        conn->pcb.worker_started = 1;
    }
    // The connection holds its own copy of the other end now.
    KovSERVP_CloseChannel(&pcb.new_handover_end);

    // The request comes over the hand-over channel under the connection's
    // id; the client is answered on its own socket.
    const auto word = static_cast<std::uint32_t>(pcb.handover_word);
    KovServer special{};
    special.conn = c->own.conn;
    special.conn.xport_pri = nullptr;
    special.conn.flags1 &= ~kKovCF1OwnRecord;
    int loop = KovXPORT_ServerSpecialInit(&special, &pcb.handover_channel, word - 1,
                                          KovSERVP_SubSrvrRecv, KovSERVP_SubSrvrSend);
    if (loop == 0) loop = KovXPORT_ServerInit(&c->own, word, pcb.passed_fd);
    if (loop != 0) {
        KovCS_Post(&c->own, kMsgCommInit, loop);
        // No transport took the client's socket: this process's copy goes.
        if (!ThreadMode(c) && pcb.passed_fd >= 0) close(pcb.passed_fd);
    } else {
        pcb.worker_own = pcb.handover_channel;
        loop = g_request_loop(c, &special, KovXPORTP_ServerObject(&special));
        // The client's socket goes back to the connection.
        if (ThreadMode(c)) {
            KovXPORT_ServerThreadTerm(&c->own, 0, 0, 0);
        } else {
            KovXPORT_ServerClientDisconnect(&c->own, 0);
        }
        KovXPORT_ServerTerm(&c->own);
    }
    pcb.passed_fd = -1;

    if (ThreadMode(c)) {
        ReleaseConnectionThread(c);
        // Nobody can reach this request any more: a cancel that came late
        // does not carry over to the next one.
        pcb.cancel_state = 0;
        KovCS_CancelClear(&c->own);
    } else {
        SetTitle(c, "waiting for ack");
        const pid_t conn_pid = static_cast<pid_t>(pcb.tid);
        if (conn_pid > 0) kill(conn_pid, SIGUSR1);
        if (loop == 0) {
            pcb.cancel_state = 0;
            pcb.ack_failed = 0;
            KovSERVP_RecvAck(c);
        }
        KovSERVP_CancelThreadSettle(c);
        KovCS_CancelClear(&c->own);
    }
    KovXPORT_ServerSpecialTerm(&special);
    pcb.worker_own = KovChannel{-1, -1};
    KovSERVP_CloseChannel(&pcb.handover_channel);
    KovSERVP_CleanExit(c, 0, 0);
    c->pcb.clean_exit_nesting = 0;
    if (!ThreadMode(c)) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    return true;
}

}  // namespace

// --- Channels ---------------------------------------------------------------------

int KovSERVP_CreateFullDuplex(KovServerContext* context, int kind, KovChannel* a, KovChannel* b) {
    *a = KovChannel{-1, -1};
    *b = KovChannel{-1, -1};
    if (kind == kKovChannelPipes) {
        int one[2], two[2];
        if (pipe2(one, O_CLOEXEC) != 0) {
            const int err = errno;
            Trace("KovSERVP_CreateFullDuplex", "Error creating FD pipe: errno = %d", err);
            KovCS_Post(&context->own, kMsgPipe, err);
            return kKovCSFailed;
        }
        if (pipe2(two, O_CLOEXEC) != 0) {
            const int err = errno;
            close(one[0]);
            close(one[1]);
            Trace("KovSERVP_CreateFullDuplex", "Error creating FD pipe: errno = %d", err);
            KovCS_Post(&context->own, kMsgPipe, err);
            return kKovCSFailed;
        }
        *a = KovChannel{one[0], two[1]};
        *b = KovChannel{two[0], one[1]};
        return 0;
    }
    if (kind == kKovChannelStreams) {
        // No STREAMS pipes here; the pool start chose a socket pair.
        Trace("KovSERVP_CreateFullDuplex", "Error creating FD stream 0: errno = %d", ENOSYS);
        KovCS_Post(&context->own, kMsgStreams, ENOSYS);
        return kKovCSFailed;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        const int err = errno;
        Trace("KovSERVP_CreateFullDuplex", "Error creating FD socket: errno = %d", err);
        KovCS_Post(&context->own, kMsgSocket, err);
        return kKovCSFailed;
    }
    *a = KovChannel{fds[0], fds[0]};
    *b = KovChannel{fds[1], fds[1]};
    return 0;
}

int KovSERVP_SubSrvrXferRequest(KovServerContext* context, int send, int kind,
                                const KovChannel* channel, int* descriptor, void* data,
                                std::int32_t length) {
    const int fd = send != 0 ? channel->write_fd : channel->read_fd;
    if (send == 0 && descriptor != nullptr) *descriptor = -1;
    // A database server waiting for its connection also watches the
    // request channel: its end of file means the server is gone.
    const int watch = context->pcb.is_db_server != 0 && channel != &context->pcb.request_channel
                          ? context->pcb.request_channel.read_fd
                          : -1;
    bool ok = fd >= 0 && WaitReady(fd, send != 0, watch);
    if (ok) {
        if (descriptor == nullptr) {
            ok = MoveAll(fd, send != 0, data, length);
        } else if (PassesNumbers(context, kind)) {
            std::int32_t number = send != 0 ? *descriptor : -1;
            ok = MoveAll(fd, send != 0, &number, sizeof number);
            if (ok && send == 0) *descriptor = number;
        } else {
            ok = send != 0 ? SendDescriptor(fd, *descriptor) : RecvDescriptor(fd, descriptor);
        }
    }
    if (ok) return 0;
    if (fd < 0) errno = EBADF;
    const int err = errno;
    if (!KovSERVP_Stopping()) KovCS_Post(&context->own, send != 0 ? kMsgSend : kMsgRecv, err);
    return kKovCSFailed;
}

std::int32_t KovSERVP_SubSrvrRecv(void* channel, void* buffer, std::int32_t length) {
    return ComXfer(static_cast<KovChannel*>(channel)->read_fd, false, buffer, length);
}

std::int32_t KovSERVP_SubSrvrSend(void* channel, const void* buffer, std::int32_t length) {
    return ComXfer(static_cast<KovChannel*>(channel)->write_fd, true, const_cast<void*>(buffer),
                   length);
}

// --- Locks ------------------------------------------------------------------------------

int KovSERVP_SemaphoreLock(KovServerContext* context, int semaphore, int take) {
    sembuf op{0, static_cast<short>(take != 0 ? -1 : 1), SEM_UNDO};
    while (semop(semaphore, &op, 1) != 0) {
        if (errno == EINTR && !KovSERVP_Stopping()) continue;
        const int err = errno;
        // A removed set means the server has ended the pool.
        const bool gone = err == EIDRM || err == EINVAL;
        if (!KovSERVP_Stopping() && !gone) {
            KovCS_Post(&context->own, kMsgLockFile, "Internal File", err);
        }
        return kKovCSFailed;
    }
    return 0;
}

int KovSERVP_ProcessLock(KovServerContext* context, int lock, int take) {
    if (lock < 0) return 0;
    if (KovSERVP_Process().use_semaphores) return KovSERVP_SemaphoreLock(context, lock, take);
    struct flock region {};
    region.l_type = static_cast<short>(take != 0 ? F_WRLCK : F_UNLCK);
    region.l_whence = SEEK_SET;
    while (fcntl(lock, F_SETLKW, &region) != 0) {
        if (errno == EINTR && !KovSERVP_Stopping()) continue;
        const int err = errno;
        if (!KovSERVP_Stopping()) KovCS_Post(&context->own, kMsgLockFile, "Internal File", err);
        return kKovCSFailed;
    }
    return 0;
}

int KovSERVP_Lock(KovServerContext* context, int lock, ZelOSMutex* thread_lock, int take) {
    if (take != 0) {
        if (thread_lock != nullptr) ZelOS_WaitForMutex(thread_lock);
        const int rc = KovSERVP_ProcessLock(context, lock, 1);
        if (rc != 0 && thread_lock != nullptr) ZelOS_ReleaseMutex(thread_lock);
        return rc;
    }
    const int rc = KovSERVP_ProcessLock(context, lock, 0);
    if (thread_lock != nullptr) ZelOS_ReleaseMutex(thread_lock);
    return rc;
}

// --- The exchange -------------------------------------------------------------------

int KovSERVP_SubSrvrRequest(KovServerContext* context, int side, KovServerContext** peer) {
    KovProcessControl& pcb = context->pcb;
    const int kind = pcb.channel_kind;
    ZelOSMutex* thread_lock = pcb.locks[kKovLockPoolThread];
    int rc = KovSERVP_Lock(context, pcb.pool_process_lock, thread_lock, 1);
    if (rc != 0) return rc;
    auto xfer_fd = [&](int send, const KovChannel* ch, int* fd) {
        return KovSERVP_SubSrvrXferRequest(context, send, kind, ch, fd, nullptr, 0);
    };
    auto xfer_word = [&](int send, const KovChannel* ch, std::int32_t* word) {
        return KovSERVP_SubSrvrXferRequest(context, send, kind, ch, nullptr, word, 4);
    };

    if (side == 1) {
        if (ThreadMode(context)) g_exchange_db_server.store(context);
        // Every side closes only descriptors of its own: where numbers
        // travel (threads), the connection is given duplicates, as
        // SCM_RIGHTS gives another process. They are the connection's once
        // it has this server's id; until that is sent they are still this
        // server's to close.
        const bool numbers = PassesNumbers(context, kind);
        int lent[2] = {pcb.new_handover_end.read_fd, pcb.new_handover_end.write_fd};
        if (numbers) {
            for (int& fd : lent) fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (lent[0] < 0 || lent[1] < 0) rc = 6;
        }
        if (rc == 0) rc = xfer_fd(1, &pcb.request_channel, &lent[0]);
        if (rc == 0) rc = xfer_fd(1, &pcb.request_channel, &lent[1]);
        if (rc == 0) rc = xfer_fd(0, &pcb.handover_channel, &pcb.passed_fd);
        if (rc == 0 && ThreadMode(context) && peer != nullptr) *peer = g_exchange_connection.load();
        std::int32_t id = OwnId(context);
        if (rc == 0) rc = xfer_word(1, &pcb.handover_channel, &id);
        if (numbers && rc != 0) {
            for (int fd : lent) {
                if (fd >= 0) close(fd);
            }
        }
        std::int32_t other = 0;
        if (rc == 0) rc = xfer_word(0, &pcb.handover_channel, &other);
        if (rc == 0) pcb.tid = static_cast<std::uint64_t>(static_cast<std::uint32_t>(other));
        std::int32_t word = 0;
        if (rc == 0) rc = xfer_word(0, &pcb.handover_channel, &word);
        if (rc == 0) pcb.handover_word = static_cast<std::uint32_t>(word);
    } else {
        if (ThreadMode(context)) g_exchange_connection.store(context);
        // A pair whose database server has died is dropped and the next
        // one taken; the pool holds at most one pair per database server.
        for (int attempt = 0; attempt <= pcb.num_db_servers; ++attempt) {
            KovChannel ends{-1, -1};
            rc = xfer_fd(0, &pcb.request_channel, &ends.read_fd);
            if (rc == 0) rc = xfer_fd(0, &pcb.request_channel, &ends.write_fd);
            if (rc != 0) {
                KovSERVP_CloseChannel(&ends);
                break;
            }
            pcb.handover_channel = ends;
            rc = xfer_fd(1, &pcb.handover_channel, &pcb.passed_fd);
            if (rc == 0 && ThreadMode(context) && peer != nullptr) {
                *peer = g_exchange_db_server.load();
            }
            std::int32_t other = 0;
            if (rc == 0) rc = xfer_word(0, &pcb.handover_channel, &other);
            if (rc == 0) {
                pcb.tid = static_cast<std::uint64_t>(static_cast<std::uint32_t>(other));
                break;
            }
            if (ThreadMode(context)) {
                // Without the server's id the duplicates are still the
                // database server's: forgotten here, closed there.
                pcb.handover_channel = KovChannel{-1, -1};
                break;
            }
            KovSERVP_CloseChannel(&pcb.handover_channel);
        }
        std::int32_t id = OwnId(context);
        if (rc == 0) rc = xfer_word(1, &pcb.handover_channel, &id);
        std::int32_t word = static_cast<std::int32_t>(pcb.handover_word);
        if (rc == 0) rc = xfer_word(1, &pcb.handover_channel, &word);
    }
    const int released = KovSERVP_Lock(context, pcb.pool_process_lock, thread_lock, 0);
    return rc != 0 ? rc : released;
}

// --- The connection's side ------------------------------------------------------------

int KovSERVP_HandToDbServer(KovServerContext* context) {
    KovProcessControl& pcb = context->pcb;
    KovServer* own = &context->own;
    const int code = pcb.request_code;
    const bool upload = KovXPORT_CodeInfo(code).pieces == kKovPiecesUpload;
    const bool threads = ThreadMode(context);
    KovXPORT_ServerFlags(own);
    if (threads) {
        if (KovSERVP_MakeContextLock(context, kKovLockWorker) != 0 ||
            KovSERVP_MakeContextLock(context, kKovLockPeer) != 0 ||
            KovSERVP_MakeContextLock(context, kKovLockAck) != 0 ||
            (upload && KovSERVP_MakeContextLock(context, kKovLockUpload) != 0)) {
            KovSERVP_DropWorkerLocks(context);
            KovCS_Post(own, kMsgNoMemory, __FILE__, __LINE__);
            return kKovCSNoMemory;
        }
        ZelOS_WaitForMutex(pcb.locks[kKovLockAck]);
        if (upload) ZelOS_WaitForMutex(pcb.locks[kKovLockUpload]);
        pcb.worker_started = 0;
    }
    auto give_up = [&](int rc) {
        if (threads) {
            ZelOS_ReleaseMutex(pcb.locks[kKovLockAck]);
            if (upload) ZelOS_ReleaseMutex(pcb.locks[kKovLockUpload]);
            KovSERVP_DropWorkerLocks(context);
            pcb.peer = nullptr;
        }
        KovSERVP_CloseChannel(&pcb.handover_channel);
        pcb.handed_over = 0;
        return rc;
    };

    std::uint32_t word = 0;
    int socket = -1;
    KovXPORT_ServerClientInfo(own, &word, &socket, nullptr);
    pcb.handover_word = word;
    pcb.passed_fd = socket;
    KovServerContext* db = context;
    int rc = KovSERVP_SubSrvrRequest(context, 0, &db);
    pcb.passed_fd = -1;
    if (rc != 0) return give_up(rc);
    if (threads) pcb.peer = db;

    KovServer special{};
    special.conn = own->conn;
    special.conn.xport_pri = nullptr;
    special.conn.flags1 &= ~kKovCF1OwnRecord;
    rc = KovXPORT_ServerSpecialInit(&special, &pcb.handover_channel, word, KovSERVP_SubSrvrRecv,
                                    KovSERVP_SubSrvrSend);
    if (rc != 0) {
        KovCS_Post(own, kMsgCommInit, rc);
        return give_up(rc);
    }
    rc = KovXPORT_ServerRequestCopy(&special, KovXPORTP_ServerObject(own));
    if (rc == 0) rc = KovXPORT_ServerRequestSend(&special);
    // The request record stays the connection's; the channel's object only
    // borrowed it.
    KovXPORT_ServerThreadTerm(&special, 0, 0, 1);
    KovXPORT_ServerSpecialTerm(&special);
    if (rc != 0) {
        KovCS_Post(own, kMsgSendRequest);
        return give_up(rc);
    }

    pcb.worker_conn = pcb.handover_channel;
    pcb.handover_channel = KovChannel{-1, -1};
    pcb.worker_pid = threads ? getpid() : static_cast<pid_t>(pcb.tid);
    pcb.handed_over = 1;
    if (threads) ZelOS_ReleaseMutex(pcb.locks[kKovLockAck]);
    if (upload) {
        // The client's uploaded pieces go to the database server: this
        // connection reads the client again only once they are read.
        KovSERVP_RecvAck(context);
        if (threads) ZelOS_ReleaseMutex(pcb.locks[kKovLockUpload]);
    }
    return 0;
}

// --- The database server -----------------------------------------------------------------

namespace {

// The database server's life: its database, its cancel thread in process
// mode, and one hand-over after another until the server stops.
int RunDbServer(KovServerContext* context) {
    KovProcessControl& pcb = context->pcb;
    pcb.is_db_server = 1;
    pcb.worker_pid = 0;
    pcb.passed_fd = -1;
    pcb.handover_channel = KovChannel{-1, -1};
    pcb.new_handover_end = KovChannel{-1, -1};
    const KovCS opened = KovCS_InitSubSystem(&context->own, kKovCSSubDatabase);
    if (opened != 0) {
        KovCS_Post(&context->own, kMsgDbInit, opened);
        return opened;
    }
    int rc = 0;
    if (!ThreadMode(context)) {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGUSR1);
        sigaddset(&signals, SIGUSR2);
        rc = KovSERVP_StartCancelThread(context, &signals);
    }
    while (rc == 0 && !KovSERVP_Stopping()) {
        if (!ServeOne(context)) break;
    }
    if (!ThreadMode(context)) KovSERVP_StopCancelThread(context);
    const KovCS closed = KovCS_TermSubSystem(&context->own, kKovCSSubDatabase);
    if (closed != 0) {
        KovCS_Post(&context->own, kMsgDbTerm, closed);
        if (rc == 0) rc = closed;
    }
    return rc;
}

// A database-server thread; `argument` is its context copy, which it frees.
void* DbServerThread(void* argument) {
    auto* copy = static_cast<KovServerContext*>(argument);
    copy->pcb.is_thread = 1;
    RunDbServer(copy);
    KovSERVP_CloseChannel(&copy->pcb.request_channel);
    KovSERVP_FreeContext(copy);
    std::lock_guard<std::mutex> hold(g_threads_lock);
    if (--g_threads == 0) g_threads_done.notify_all();
    return nullptr;
}

}  // namespace

// --- Start and end ----------------------------------------------------------------------------

int KovSERVP_SubSrvrInit(KovServerContext* context, KovSERVPRequestLoop serve) {
    KovProcessControl& pcb = context->pcb;
    g_request_loop = serve;
    pcb.pool_process_lock = -1;
    pcb.locks[kKovLockPoolThread] = nullptr;
    pcb.request_channel = KovChannel{-1, -1};
    if (ThreadMode(context)) {
        pcb.channel_kind = kKovChannelPipes;
    } else if (pcb.channel_kind == kKovChannelStreams) {
        KovSERVP_TraceInfo("KovSERVP_SubSrvrInit",
                           "STREAMS pipes are not available: using a socket pair");
        pcb.channel_kind = kKovChannelSocketPair;
    }
    if (pcb.num_db_servers <= 0) return 0;

    KovChannel end_b{-1, -1};
    if (KovSERVP_CreateFullDuplex(context, pcb.channel_kind, &pcb.request_channel, &end_b) != 0) {
        return kKovCSFailed;
    }
    auto fail = [&](int rc) {
        KovSERVP_CloseChannel(&pcb.request_channel);
        KovSERVP_CloseChannel(&end_b);
        return rc;
    };

    if (!ThreadMode(context)) {
        g_pool_owner = getpid();
        const int db_lock = MakeProcessLock(context, true);
        if (db_lock < 0) return fail(6);
        struct sigaction cancel {
        }, old1{}, old2{};
        cancel.sa_handler = KovSERVP_SubSrvrCancelHandler;
        sigfillset(&cancel.sa_mask);
        sigaction(SIGUSR1, &cancel, &old1);
        sigaction(SIGUSR2, &cancel, &old2);
        int rc = 0;
        for (int i = 1; i <= pcb.num_db_servers && rc == 0; ++i) {
            const pid_t pid = fork();
            if (pid < 0) {
                const int err = errno;
                KovCS_Post(&context->own, kMsgFork, err, __FILE__, __LINE__);
                rc = 6;
                break;
            }
            if (pid == 0) {
                KovSERVP_CloseChannel(&pcb.request_channel);
                pcb.request_channel = end_b;
                pcb.pool_process_lock = db_lock;
                pcb.pid = getpid();
                pcb.stale_index = 0;
                Trace("KovSERVP_SubSrvrInit", "DB Server %d PID: %lld", i,
                      static_cast<long long>(pcb.pid));
                const int status = RunDbServer(context);
                KovSERVP_CleanExit(context, 1, status & 0xff);
                _exit(status & 0xff);
            }
        }
        sigaction(SIGUSR1, &old1, nullptr);
        sigaction(SIGUSR2, &old2, nullptr);
        KovSERVP_CloseChannel(&end_b);
        DropProcessLock(db_lock);
        if (rc != 0) return fail(rc);
        pcb.pool_process_lock = MakeProcessLock(context, false);
        if (pcb.pool_process_lock < 0) return fail(6);
        return 0;
    }

    // The database-server threads share one lock for the life of the
    // process: the last of them cannot know when the others are done with
    // it.
    static ZelOSMutex* const db_mutex = ZelOS_CreateMutex();
    if (db_mutex == nullptr) {
        KovCS_Post(&context->own, kMsgNoMemory, __FILE__, __LINE__);
        return fail(9);
    }
    for (int i = 1; i <= pcb.num_db_servers; ++i) {
        KovServerContext* copy = nullptr;
        if (KovSERVP_CopyContext(context, kKovCopyDbServer, i, &copy) != 0) {
            KovCS_Post(&context->own, kMsgNoMemory, __FILE__, __LINE__);
            return fail(9);
        }
        for (int l = 0; l < kKovLockCount; ++l) copy->pcb.locks[l] = nullptr;
        copy->pcb.locks[kKovLockPoolThread] = db_mutex;
        copy->pcb.pool_process_lock = -1;
        // Each end of a pipe channel is two descriptors the threads share:
        // every database-server thread gets its own duplicates so that each
        // closes only its own.
        copy->pcb.request_channel = KovChannel{dup(end_b.read_fd), dup(end_b.write_fd)};
        KovSERVP_MarkStale(i);
        ZelOSThreadId thread{};
        {
            std::lock_guard<std::mutex> hold(g_threads_lock);
            ++g_threads;
        }
        const int err = ZelOS_ThreadCreate(DbServerThread, kKovWorkerStackSize, copy, &thread);
        if (err != 0) {
            {
                std::lock_guard<std::mutex> hold(g_threads_lock);
                --g_threads;
            }
            KovSERVP_CloseChannel(&copy->pcb.request_channel);
            KovSERVP_FreeContext(copy);
            KovCS_Post(&context->own, kMsgNoThread, 6);
            return fail(6);
        }
        Trace("KovSERVP_SubSrvrInit", "DB Server %d TID: %016llX", i,
              static_cast<long long>(thread));
    }
    KovSERVP_CloseChannel(&end_b);
    ZelOSMutex* conn_mutex = ZelOS_CreateMutex();
    if (conn_mutex == nullptr) {
        KovCS_Post(&context->own, kMsgNoMemory, __FILE__, __LINE__);
        return fail(9);
    }
    pcb.locks[kKovLockPoolThread] = conn_mutex;
    pcb.owned_locks |= 1u << kKovLockPoolThread;
    return 0;
}

void KovSERVP_SubSrvrTerm(KovServerContext* context) {
    KovProcessControl& pcb = context->pcb;
    DropProcessLock(pcb.pool_process_lock);
    pcb.pool_process_lock = -1;
    KovSERVP_CloseChannel(&pcb.request_channel);
    if (pcb.locks[kKovLockPoolThread] != nullptr &&
        (pcb.owned_locks & (1u << kKovLockPoolThread)) != 0) {
        ZelOS_DestroyMutex(pcb.locks[kKovLockPoolThread]);
    }
    pcb.locks[kKovLockPoolThread] = nullptr;
    pcb.owned_locks &= ~(1u << kKovLockPoolThread);
    RemoveSemaphores();
    // With the request channel closed every idle database-server thread
    // sees the end and stops; a busy one finishes its request first (its
    // connection, which the accept loop waited for, is already done).
    std::unique_lock<std::mutex> hold(g_threads_lock);
    g_threads_done.wait_for(hold, std::chrono::seconds(30), [] { return g_threads == 0; });
}
