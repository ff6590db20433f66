// The accept loop and the connection workers: listening, accepting, one
// thread of the pool (zelsrvr_threads.h) or one forked process per
// connection, the wake-up of the loop by a signal, and the wait for the
// connection threads at the end.
//
// The transport accepts inside a wait of its own that only a connection
// ends, so the SIGTERM handler wakes the loop by connecting to the server's
// own port on loopback (socket, connect and poll are safe in a handler); the
// loop then sees the stop and ends. The handler waits for the handshake
// before it closes its socket: on a loaded machine the kernel may not have
// got to it yet, and a socket closed before then takes the connection, and
// with it the wake-up, along. Running out of descriptors while
// accepting is met with a reserve descriptor: it is given up, the waiting
// connection accepted and closed at once, and the reserve taken again, so
// the loop neither spins on a pending connection nor stops serving.
//
// In thread mode over the built-in transport, the idle threads of the pool
// wait at the listeners themselves (zelsrvr_threads.h): the system hands a
// new client straight to one of them, which accepts it and serves it, and
// several accepts go on at once. Handing each accepted client from one
// accepting thread to a pool thread cost a wake-up and a switch of threads
// per connection, more than serving a short request. The accepting thread
// then only waits for the stop, reaps connection processes now and then,
// and keeps an idle thread at the listeners should every start of one
// have failed. What the accepting record did per connection (the library
// server's logon, the system parameters, the connection number) is done by
// the accepting thread under one lock, since the accepting context is
// shared. A pool that keeps no idle thread, and a transport loaded at run
// time, keep the single accepting thread.
//
// Each accepted connection takes a place under the connection caps
// (zelsrvr_admit.h) before anything is made for it, and is closed at once
// when a cap is full; a thread gives its place back as it ends, a process's
// is given back when the accepting loop finds it ended.
//
// The request loop each worker runs is in zelsrvr_request.cpp.

#include "server/zelsrvr_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelsettings.h"
#include "server/zelcsl.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_admit.h"
#include "server/zelsrvr_cancel.h"
#include "server/zelsrvr_proc.h"
#include "server/zelsrvr_session.h"
#include "server/zelsrvr_start.h"
#include "server/zelsrvr_threads.h"
#include "server/zelsrvr_token.h"
#include "wire/zelcs_results.h"
#include "wire/zelsock.h"
#include "wire/zelxdrcs_users.h"
#include "wire/zelxport_disp.h"
#include "wire/zelxport_srv.h"

namespace {

constexpr int kMsgCannotFork = KovMSGS_IndexOf(140);
constexpr int kMsgNoMemory = KovMSGS_IndexOf(150);
constexpr int kMsgNoNetwork = KovMSGS_IndexOf(154);
constexpr int kMsgCannotReceive = KovMSGS_IndexOf(155);
constexpr int kMsgNoThreadConn = KovMSGS_IndexOf(187);
constexpr int kMsgNoThread = KovMSGS_IndexOf(188);
constexpr int kMsgConnectionLimit = KovMSGS_IndexOf(1014);

// Consecutive accept failures, each retried with the reserve descriptor
// given up, after which the listener is taken to be broken.
constexpr int kAcceptFailureLimit = 50;

// The port the accept loop listens on, for the handler's wake-up (0: none).
// Lock-free, so the handler may read it.
std::atomic<int> g_wake_port{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Written by the SIGTERM handler when the pool's threads accept (-1: they
// do not): the accepting thread waits on it for the stop.
std::atomic<int> g_stop_event{-1};
// Handlers between taking the stop event and being done with it.
std::atomic<int> g_stop_event_users{0};

// Connection processes started and not yet reaped.
std::mutex g_children_lock;
std::set<pid_t> g_children;

int DefaultStarter(void* (*start)(void*), std::size_t stack_size, void* argument) {
    ZelOSThreadId thread;
    return ZelOS_ThreadCreate(start, stack_size, argument, &thread);
}
std::atomic<KovSERVPThreadStarter> g_starter{nullptr};

// The four titles of the accepting process and its connection processes.
struct Titles {
    char accepting[300];
    char initializing[300];
    char processing[300];
    char terminating[300];
};

void SetTitle(const KovServerContext* context, const char* title) {
    // Threads share the process's title; only the accepting process and
    // connection processes show theirs.
    if (context->pcb.is_thread == 0) ZelOS_SetProcTitle("%s", title);
}

// How long the wake-up waits at most for its handshake: past one retry of
// a connection request the listener's full queue dropped.
constexpr int kWakeHandshakeMs = 3000;

// Starts a connection to the own port on loopback; the socket, or -1.
int ConnectToOwnPort(int port, bool v6) {
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    if (v6) {
        sockaddr_in6 b{};
        b.sin6_family = AF_INET6;
        b.sin6_port = htons(static_cast<std::uint16_t>(port));
        b.sin6_addr = in6addr_loopback;
        rc = connect(fd, reinterpret_cast<sockaddr*>(&b), sizeof b);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connects to the own port on loopback so that the accept wait returns.
// Only calls that are safe in a signal handler.
void WakeAcceptLoop() {
    const int port = g_wake_port.load();
    if (port == 0) return;
    const int saved = errno;
    int fd = ConnectToOwnPort(port, false);
    if (fd < 0) fd = ConnectToOwnPort(port, true);
    if (fd >= 0) {
        // Connected, the socket can be closed: the listener, which defers
        // a connection until its first bytes, takes the close's end of
        // stream for them and is found ready at once.
        pollfd p{fd, POLLOUT, 0};
        while (poll(&p, 1, kWakeHandshakeMs) < 0 && errno == EINTR) {
        }
        close(fd);
    }
    errno = saved;
}

// Wakes the accepting thread that waits for the stop. Safe in a handler.
// The handler counts itself in while it holds the event's descriptor, so
// that the accepting thread, which takes the event away and closes it,
// never closes it under a write (the number could then name another file).
void WakeStopWait() {
    g_stop_event_users.fetch_add(1);
    const int fd = g_stop_event.load();
    if (fd >= 0) {
        const int saved = errno;
        const std::uint64_t one = 1;
        while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        errno = saved;
    }
    g_stop_event_users.fetch_sub(1);
}

// The key of a connection's place (zelsrvr_admit.h) from its accept until
// it has a thread's context or a process: its socket, which no other
// connection has meanwhile. Then the context's address, or the process id.
std::uint64_t AcceptedKey(int fd) {
    return 1ull << 63 | static_cast<std::uint32_t>(fd);
}
std::uint64_t ContextKey(const KovServerContext* copy) {
    return reinterpret_cast<std::uintptr_t>(copy);
}

// Takes a place for the connection accepted on `fd` (key AcceptedKey), or
// logs the refusal on `record` (message 1014) as the caps ask: false when
// the connection is to be closed at once.
bool Admit(KovServer* record, int fd) {
    char address[NI_MAXHOST];
    KovSERVP_PeerAddress(fd, address);
    KovSERVPRefusal refusal;
    if (KovSERVP_ConnectionTake(address, AcceptedKey(fd), &refusal)) return true;
    if (refusal.log)
        KovCS_Post(record, kMsgConnectionLimit, refusal.cap.c_str(), refusal.address.c_str());
    return false;
}

// The socket of the connection the accepting record holds.
int HeldSocket(KovServerContext* context) {
    int fd = -1;
    KovXPORT_ServerClientInfo(&context->own, nullptr, &fd, nullptr);
    return fd;
}

void ReapChildren() {
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == EINTR) continue;
        if (pid <= 0) break;
        std::lock_guard<std::mutex> hold(g_children_lock);
        if (g_children.erase(pid) != 0) KovSERVP_ConnectionGive(static_cast<std::uint64_t>(pid));
    }
    // With SIGCHLD ignored, as the server runs, the system reaps connection
    // processes itself and waitpid never names them: whatever is no longer
    // a child of this process is dropped here, so the list neither grows
    // with every connection nor keeps ids the system may hand to others.
    std::lock_guard<std::mutex> hold(g_children_lock);
    for (auto it = g_children.begin(); it != g_children.end();) {
        int status = 0;
        const pid_t r = waitpid(*it, &status, WNOHANG);
        if (r != 0 && !(r < 0 && errno == EINTR)) {
            KovSERVP_ConnectionGive(static_cast<std::uint64_t>(*it));
            it = g_children.erase(it);
        } else {
            ++it;
        }
    }
}

bool SigchldIgnored() {
    struct sigaction current {};
    sigaction(SIGCHLD, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

void SetHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// The client socket of the connection this thread is closing (-1 none).
thread_local int t_closing_fd = -1;

// The cancel-poll callback while a connection closes: a graceful close
// waits for the client to close its side (up to ten seconds), and a
// stopping server does not wait: the socket is shut down both ways, which
// ends the wait at once.
int ClosingPoll() {
    if (t_closing_fd >= 0 && KovSERVP_Stopping()) shutdown(t_closing_fd, SHUT_RDWR);
    return 0;
}

// Readies the record of a connection whose request loop has ended for its
// graceful close: the close's waits end when the server stops, before or
// during them.
void PrepareClose(KovServer* record) {
    t_closing_fd = -1;
    KovXPORT_ServerClientInfo(record, nullptr, &t_closing_fd, nullptr);
    record->cancel_poll = ClosingPoll;
    KovXPORT_ServerFlags(record);
    ClosingPoll();
}

// The connection process: serves the accepted connection and ends.
[[noreturn]] void RunConnectionProcess(KovServerContext* context, const Titles& titles) {
    SetTitle(context, titles.initializing);
    g_wake_port.store(0);
    SetHandler(SIGTERM, KovSERVP_ClientServerHandler);
    if (context->pcb.num_db_servers > 0) {
        SetHandler(SIGUSR1, KovSERVP_SubSrvrDoneHandler);
        SetHandler(SIGINT, SIG_IGN);
        context->pcb.stale_index = -1;
        context->own.conn.flags1 |= kKovCF1DbHeld | kKovCF1DbServers;
    }
    context->pcb.is_db_server = 0;
    context->pcb.pid = getpid();
    context->pcb.conn_number = static_cast<std::int32_t>(context->pcb.pid);
    const int listeners = KovXPORT_ServerDisconnect(&context->own);
    const int loop = KovSERVP_WaitForRequest(context, &context->own, nullptr);
    SetTitle(context, titles.terminating);
    PrepareClose(&context->own);
    const int closed = KovXPORT_ServerClientDisconnect(&context->own, 1);
    const int status = loop != 0 ? loop : (listeners != 0 ? listeners : closed);
    // The private files this process made are named after it; they go with
    // it.
    KovSERVP_OwnPrivateFiles(context);
    KovSERVP_CleanExit(context, 1, status & 0xff);
    _exit(status & 0xff);
}

// Forgets what this thread kept for the connection it has served, so that
// the next connection it serves from the pool finds it as a newly started
// thread would. The connection's own state (its record, with the caller's
// identity, code page, client flags and log settings; its cancel state;
// its database, held and released by the request loop) lives in the context
// copy, which is freed; what is left lives in the thread: the closing
// socket here, the request loop's wait state and kept user check, and what
// the layers above keep per connection (the program's hook).
void ForgetConnection() {
    t_closing_fd = -1;
    KovCSL_UnlockThread();
    KovSERVP_ForgetThreadState();
    if (void (*forget)() = KovSERV_GetHooks()->connection_end) forget();
}

// Body of a connection thread for one connection; `argument` is a context
// copy that the thread owns and frees. The thread then waits in the pool
// for the next connection.
void ServeConnection(void* argument) {
    auto* copy = static_cast<KovServerContext*>(argument);
    copy->pcb.is_thread = 1;
    if (copy->pcb.num_db_servers > 0) copy->own.conn.flags1 |= kKovCF1DbHeld | kKovCF1DbServers;
    copy->pcb.is_db_server = 0;
    copy->pcb.tid = static_cast<std::uint64_t>(ZelOS_GetThreadID());
    KovSERVP_WaitForRequest(copy, &copy->own, nullptr);
    PrepareClose(&copy->own);
    KovXPORT_ServerThreadTerm(&copy->own, 1, 1, 0);
    KovSERVP_ConnectionGive(ContextKey(copy));
    t_closing_fd = -1;
    // A thread's private files carry its thread id, which its next
    // connection (or a later thread) has too: they are removed when the
    // connection ends, like a process's when it exits.
    KovSERVP_OwnPrivateFiles(copy);
    KovSERVP_CleanUpTmpDirs(copy);
    KovSERVP_CleanExit(copy, 0, 0);
    KovSERVP_FreeContext(copy);
    ForgetConnection();
    KovSERVP_CountThread(kKovConnectionThread, -1);
}

// Refuses the connection the accepting record holds: closed at once.
void Refuse(KovServerContext* context) {
    KovXPORT_ServerClientDisconnect(&context->own, 0);
}

// Hands the accepted connection to a thread of the pool, started for it
// when none is idle. 0, or the code of the step that failed (the
// connection has then been refused).
int StartConnectionThread(KovServerContext* context) {
    const int fd = HeldSocket(context);
    if (!Admit(&context->own, fd)) {
        Refuse(context);
        return 0;
    }
    context->pcb.conn_number = KovSERVP_NextConnNumber(context->pcb.conn_number);
    KovServerContext* copy = nullptr;
    if (KovSERVP_CopyContext(context, kKovCopyConnection, -1, &copy) != 0) {
        KovCS_Post(&context->own, kMsgNoMemory, __FILE__, __LINE__);
        KovSERVP_ConnectionGive(AcceptedKey(fd));
        Refuse(context);
        return kKovCSNoMemory;
    }
    KovSERVP_ConnectionRekey(AcceptedKey(fd), ContextKey(copy));
    copy->pcb.conn_number = context->pcb.conn_number;
    int rc = KovXPORT_ServerThreadInit(&context->own, &copy->own, 0);
    if (rc != 0) {
        KovSERVP_ConnectionGive(ContextKey(copy));
        KovSERVP_FreeContext(copy);
        KovCS_Post(&context->own, kMsgNoThreadConn, rc);
        Refuse(context);
        return rc;
    }
    KovSERVP_CountThread(kKovConnectionThread, 1);
    KovSERVPThreadStarter starter = g_starter.load();
    if (starter == nullptr) starter = DefaultStarter;
    rc = KovSERVP_PoolRun(ServeConnection, copy, starter, kKovWorkerStackSize);
    if (rc != 0) {
        KovSERVP_CountThread(kKovConnectionThread, -1);
        // The copy's object forgets the descriptor; the accepting record
        // still holds it and closes it.
        KovXPORT_ServerThreadTerm(&copy->own, 1, 0, 0);
        KovSERVP_ConnectionGive(ContextKey(copy));
        KovSERVP_FreeContext(copy);
        KovCS_Post(&context->own, kMsgNoThread, 6);
        Refuse(context);
        return kKovCSFailed;
    }
    // The thread owns the connection now.
    KovXPORT_ServerThreadTerm(&context->own, 0, 0, 0);
    return 0;
}

// Accepts the next connection. 0 with a connection held by the accepting
// record; 1 when a connection came and was refused for want of
// descriptors; else the transport's failure.
int Accept(KovServerContext* context, int* reserve) {
    int rc = KovXPORT_ServerClientConnect(&context->own);
    if (rc == 0) return 0;
    KovCS_Post(&context->own, kMsgCannotReceive, rc);
    if (KovSERVP_Stopping()) return rc;
    // The usual cause is a full descriptor table: free the reserve so the
    // waiting client can be taken off the queue and turned away.
    if (*reserve >= 0) {
        close(*reserve);
        *reserve = -1;
    }
    const int again = KovXPORT_ServerClientConnect(&context->own);
    if (again == 0) Refuse(context);
    *reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return again == 0 ? 1 : rc;
}

// What the pool's threads share while they accept for the accepting
// thread. `lock` guards the accepting context (its connection number,
// system parameters and library-server logon), the reserve descriptor and
// the failure count.
struct SharedAccept {
    std::mutex lock;
    KovServerContext* context = nullptr;
    void* handle = nullptr;  // the transport's listening handle
    int reserve = -1;
    int failures = 0;
    int rc = 0;  // what stopped the server, when something did
};
SharedAccept g_shared;

// Stops the server from a pool thread because of `rc`.
void StopFromPool(int rc) {
    if (g_shared.rc == 0) g_shared.rc = rc;
    KovSERVP_Stop();
    WakeStopWait();
}

// An accept that failed for want of descriptors: the reserve is given up so
// that the waiting client can be taken off the queue and turned away, and
// the listener is not found ready again at once. Called with the lock held.
void RefuseForWantOfDescriptors(int listener) {
    if (g_shared.reserve >= 0) {
        close(g_shared.reserve);
        g_shared.reserve = -1;
    }
    const int fd = KovCOMP_AcceptOn(g_shared.handle, listener);
    KovCOMP_CloseAccepted(fd);
    g_shared.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The pool's take: accepts a client waiting on `listener` and readies its
// connection (a context copy that owns the socket) for ServeConnection.
// 0 with *argument set; else no client was taken or it was refused.
int TakeConnection(int listener, void** argument) {
    const int fd = KovCOMP_AcceptOn(g_shared.handle, listener);
    if (fd < 0) {
        const int err = errno;
        if (KovCOMP_AcceptMissed(err)) return 1;
        {
            std::lock_guard<std::mutex> hold(g_shared.lock);
            KovServerContext* context = g_shared.context;
            KovCS_Post(&context->own, kMsgCannotReceive, kKovCOMFailed);
            if (KovSERVP_Stopping()) return 1;
            if (err == EMFILE || err == ENFILE) {
                RefuseForWantOfDescriptors(listener);
                return 1;
            }
            if (++g_shared.failures >= kAcceptFailureLimit) {
                StopFromPool(kKovCOMFailed);
                return 1;
            }
        }
        // The listener would be found ready again at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 1;
    }
    if (KovSERVP_Stopping()) {
        KovCOMP_CloseAccepted(fd);
        return 1;
    }
    KovServerContext* copy = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_shared.lock);
        KovServerContext* context = g_shared.context;
        g_shared.failures = 0;
        if (!Admit(&context->own, fd)) {
            KovCOMP_CloseAccepted(fd);
            return 1;
        }
        // A failure leaves the id unknown; the next connection tries again.
        KovSERVP_LibraryServerLogon(context);
        const int rc = KovSERVP_GetSystemInfo(context);
        if (rc != 0) {
            KovSERVP_ConnectionGive(AcceptedKey(fd));
            KovCOMP_CloseAccepted(fd);
            StopFromPool(rc);
            return 1;
        }
        context->pcb.conn_number = KovSERVP_NextConnNumber(context->pcb.conn_number);
        if (KovSERVP_CopyContext(context, kKovCopyConnection, -1, &copy) != 0) {
            KovCS_Post(&context->own, kMsgNoMemory, __FILE__, __LINE__);
            KovSERVP_ConnectionGive(AcceptedKey(fd));
            KovCOMP_CloseAccepted(fd);
            StopFromPool(9);
            return 1;
        }
        KovSERVP_ConnectionRekey(AcceptedKey(fd), ContextKey(copy));
        copy->pcb.conn_number = context->pcb.conn_number;
    }
    // The copy still names the accepting record's transport object; it
    // gets its own, which adopts the socket.
    copy->own.conn.xport_pri = nullptr;
    const int rc = KovXPORT_ServerInit(&copy->own, 1, fd);
    if (rc != 0) {
        KovSERVP_ConnectionGive(ContextKey(copy));
        KovSERVP_FreeContext(copy);
        {
            std::lock_guard<std::mutex> hold(g_shared.lock);
            KovCS_Post(&g_shared.context->own, kMsgNoThreadConn, rc);
        }
        KovCOMP_CloseAccepted(fd);
        return 1;
    }
    KovSERVP_CountThread(kKovConnectionThread, 1);
    *argument = copy;
    return 0;
}

// The transport's listening handle of the accepting record when it is the
// built-in one, whose listeners several threads may wait on; else null.
void* BuiltInListeners(KovServerContext* context) {
    KovXportPri* o = KovXPORTP_ServerObject(&context->own);
    if (o == nullptr || o->stream == nullptr || o->stream->record == nullptr) return nullptr;
    const KovXportRecord* r = o->stream->record;
    if (r->funcs.ServerConnect != KovCOM_ServerConnect || r->handle == nullptr) return nullptr;
    return r->handle;
}

// How often the accepting thread looks at the pool while the pool's threads
// accept: that someone waits at the listeners, and for connection
// processes to reap.
constexpr int kPoolCheckMs = 1000;

// Thread mode with the pool's threads at the listeners: waits until the
// server stops. 0, or what stopped it. -1 when the pool's threads cannot
// accept here (nothing was started; the accepting thread accepts itself).
int ServeFromPool(KovServerContext* context, int* reserve) {
    if (!KovSERVP_PoolCanListen()) return -1;
    void* handle = BuiltInListeners(context);
    if (handle == nullptr) return -1;
    int fds[kKovCOMMaxListeners];
    const int count = KovCOMP_ShareListeners(handle, fds, kKovCOMMaxListeners);
    if (count == 0) return -1;
    const int stop_event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_event < 0) return -1;
    {
        std::lock_guard<std::mutex> hold(g_shared.lock);
        g_shared.context = context;
        g_shared.handle = handle;
        g_shared.reserve = *reserve;
        g_shared.failures = 0;
        g_shared.rc = 0;
    }
    *reserve = -1;
    g_stop_event.store(stop_event);
    // The handler's wake-up by a connection is not needed: the event is.
    const int port = g_wake_port.exchange(0);
    KovSERVPPoolListen listen;
    listen.fds = fds;
    listen.count = count;
    listen.take = TakeConnection;
    listen.body = ServeConnection;
    KovSERVPThreadStarter starter = g_starter.load();
    listen.starter = starter != nullptr ? starter : DefaultStarter;
    listen.stack_size = kKovWorkerStackSize;
    // A stop that came before the event was there is seen here.
    while (!KovSERVP_Stopping()) {
        // Starts a thread at the listeners when none waits there.
        KovSERVP_PoolListen(&listen);
        if (!SigchldIgnored()) ReapChildren();
        pollfd p{stop_event, POLLIN, 0};
        if (poll(&p, 1, kPoolCheckMs) > 0) {
            std::uint64_t count_read = 0;
            while (read(stop_event, &count_read, sizeof count_read) < 0 && errno == EINTR) {
            }
        }
    }
    // No thread takes a client from here on, so the listeners may close.
    KovSERVP_PoolListen(nullptr);
    g_wake_port.store(port);
    g_stop_event.store(-1);
    while (g_stop_event_users.load() != 0) sched_yield();
    close(stop_event);
    std::lock_guard<std::mutex> hold(g_shared.lock);
    *reserve = g_shared.reserve;
    g_shared.reserve = -1;
    g_shared.context = nullptr;
    g_shared.handle = nullptr;
    return g_shared.rc;
}

}  // namespace

int KovSERVP_LibraryServerLogon(KovServerContext* context) {
    if (context->pcb.is_object_server == 0 || KovSERVP_Process().server_id_known) return 0;
    const KovXportOps* ops = KovXPORT_GetServerOps();
    if (ops == nullptr || ops->server_login == nullptr || ops->server_logoff == nullptr)
        return kKovCSFailed;
    KovServer* link = &context->link;
    constexpr KovConnectFlags1 kInternal =
        kKovCF1InternalLogon1 | kKovCF1InternalLogon2 | kKovCF1Internal;
    link->conn.flags1 |= kInternal;
    KovUser row{};
    char* migration_text = nullptr;
    // The single connection's logon: an internal logon has no user to take
    // to the library server's extra servers.
    const KovCS rc = ops->server_login(link, "ZELOBJD", nullptr, &row, &migration_text);
    std::free(migration_text);
    if (rc == 0) {
        // Set before any connection that is started after it: a process
        // copies it with the fork, a thread is ordered after this write.
        char id[sizeof link->server_id + 1] = {};
        std::memcpy(id, link->server_id, sizeof link->server_id);
        KovSERVP_SetServerId(id);
        std::memcpy(context->own.server_id, link->server_id, sizeof context->own.server_id);
        ops->server_logoff(link);
    }
    link->conn.flags1 &= ~kInternal;
    return rc;
}

void KovSERVP_SetThreadStarter(KovSERVPThreadStarter starter) {
    g_starter.store(starter);
}

std::int32_t KovSERVP_NextConnNumber(std::int32_t current) {
    return current >= 10000000 || current < 10000 ? 10000 : current + 1;
}

void KovSERVP_TermHandler(int signal) {
    KovSERVP_Stop();
    if (signal != 0) {
        WakeStopWait();
        WakeAcceptLoop();
        return;
    }
    // Called by the accept loop once it has stopped: the rest of the
    // server's processes are told to end. Only a process that leads its
    // group signals the group, so a server started from a shell or a test
    // never signals its starter.
    if (getpgrp() == getpid()) {
        kill(0, SIGTERM);
        return;
    }
    std::lock_guard<std::mutex> hold(g_children_lock);
    for (pid_t pid : g_children) {
        if (pid > 1) kill(pid, SIGTERM);
    }
}

void KovSERVP_ClientServerHandler(int) {
    KovSERVP_Stop();
}

int KovSERVP_Srvr(KovServerContext* context) {
    SetHandler(SIGTERM, KovSERVP_TermHandler);
    // The secret of the identity tokens and the session table exist
    // before any worker does.
    int rc = KovSERVP_SessionsInit();
    if (rc == 0) rc = KovSERVP_TokenInit(0);
    if (rc != 0) return rc;
    KovSERVP_ConnectionCapsInit(context->pcb.thread_mode == 0);

    rc = KovXPORT_ServerInit(&context->own, 0, 0);
    if (rc != 0) {
        KovCS_Post(&context->own, kMsgNoNetwork, rc);
        return rc;
    }
    const std::uint16_t port =
        context->own.conn.listener.port != 0 ? context->own.conn.listener.port : kKovDefaultPort;
    g_wake_port.store(port);

    Titles titles;
    const char* title = KovSERVP_Process().title;
    std::snprintf(titles.accepting, sizeof titles.accepting, "%s: (accepting)", title);
    std::snprintf(titles.initializing, sizeof titles.initializing, "%s: (initializing)", title);
    std::snprintf(titles.processing, sizeof titles.processing, "%s: (processing)", title);
    std::snprintf(titles.terminating, sizeof titles.terminating, "%s: (terminating)", title);
    context->pcb.conn_number =
        10000 + static_cast<std::int32_t>(static_cast<unsigned>(ZelOS_RandomNumber()) % 9990001u);

    int reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int failures = 0;
    rc = 0;
    const bool threads = context->pcb.thread_mode != 0;
    if (threads) {
        SetTitle(context, titles.accepting);
        const int pooled = ServeFromPool(context, &reserve);
        if (pooled >= 0) rc = pooled;
    }
    while (!KovSERVP_Stopping()) {
        if (!threads || !SigchldIgnored()) ReapChildren();
        SetTitle(context, titles.accepting);

        const int accepted = Accept(context, &reserve);
        if (KovSERVP_Stopping()) {
            if (accepted == 0) Refuse(context);
            break;
        }
        if (accepted == 1) continue;
        if (accepted != 0) {
            if (++failures >= kAcceptFailureLimit) {
                rc = accepted;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        failures = 0;
        // A failure leaves the id unknown; the next connection tries again.
        KovSERVP_LibraryServerLogon(context);
        SetTitle(context, titles.processing);

        rc = KovSERVP_GetSystemInfo(context);
        if (rc != 0) {
            Refuse(context);
            break;
        }

        if (!threads) {
            // Processes that ended during the accept give their places
            // back first.
            ReapChildren();
            const int fd = HeldSocket(context);
            if (!Admit(&context->own, fd)) {
                Refuse(context);
                continue;
            }
            const pid_t pid = fork();
            if (pid < 0) {
                const int err = errno;
                KovSERVP_ConnectionGive(AcceptedKey(fd));
                KovCS_Post(&context->own, kMsgCannotFork, err, __FILE__, __LINE__);
                KovXPORT_ServerClientDisconnect(&context->own, 1);
                continue;
            }
            if (pid == 0) RunConnectionProcess(context, titles);
            {
                std::lock_guard<std::mutex> hold(g_children_lock);
                g_children.insert(pid);
                KovSERVP_ConnectionRekey(AcceptedKey(fd), static_cast<std::uint64_t>(pid));
            }
            // The child has the connection; this process closes its copy.
            KovXPORT_ServerClientDisconnect(&context->own, 0);
            continue;
        }
        // A thread that cannot be started refuses only its connection.
        if (StartConnectionThread(context) == 9) {
            rc = 9;
            break;
        }
    }

    g_wake_port.store(0);
    if (reserve >= 0) close(reserve);
    KovXPORT_ServerDisconnect(&context->own);
    KovXPORT_ServerTerm(&context->own);
    SetHandler(SIGTERM, SIG_IGN);
    KovSERVP_TermHandler(0);
    // Connection threads see the stop at their next wait and end; the
    // threads of the pool then end too.
    KovSERVP_WaitForThreads();
    KovSERVP_PoolDrain();
    if (!threads) ReapChildren();
    return rc;
}
