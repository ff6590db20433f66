// The built-in TCP/IP transport (see zelsock.h): connection handles, their
// settings, the once-a-second transfer loop with cancel and yield, the
// listener set-up and accept, disconnects, host information and the error
// log. What travels over the sockets is the fragment layer's business.

#include "wire/zelsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>

#include "platform/zelsettings.h"
#include "wire/zelsock_addr.h"
#include "wire/zelsock_spin.h"

namespace {

// Settings from the environment; see ReadSettings for their defaults.
struct Settings {
    int32_t no_block_clnt;
    int32_t no_block_srvr;
    int32_t recv_clnt_shutdown;
    int32_t recv_srvr_shutdown;
    int32_t no_linger;
    int32_t linger_val;
    int32_t no_linger_srvr;
    int32_t linger_val_srvr;
    int32_t shutdown_client;
    int32_t shutdown_server;
    int32_t sndbuf_size;
    int32_t rcvbuf_size;
    int32_t tcp_nodelay;
};

}  // namespace

// One connection handle: a client connection, a listening server with the
// client it accepted, or an adopted descriptor.
struct KovCOMHandle {
    bool initialised = false;  // settings read
    bool socket_open = false;
    bool connected = false;  // a connect or adoption succeeded: a half-close applies
    // Raised by KovCOM_Cancel from any thread, reset by KovCOM_Flags.
    std::atomic<uint32_t> cancel{0};
    bool debug = false;
    std::string debug_file;
    char error_file[1025] = {};
    int fd = -1;
    int listeners[kKovCOMMaxListeners] = {};
    int listener_count = 0;
    KovCOMYieldFunc yield = nullptr;
    Settings settings{};
    bool last_received = false;  // the last transfer that moved bytes was a receive
    bool peer_closed = false;    // a receive found the peer's stream ended (or reset)
    bool fresh = false;          // accepted or adopted, and nothing moved on it yet
    // The client's name, looked up for the connected socket `named_fd` (-1:
    // none yet); every new socket on the handle sets `named_fd` back.
    int named_fd = -1;
    char client_name[kKovCOMClientNameMax + 1] = {};
    // A client's own connection (made by KovCOM_ClientConnect): its reader
    // waits for answers its own way and may set the socket's receive
    // timeout for that, so the transfer loop leaves the timeout alone.
    bool client = false;
    // The socket whose receive timeout is a tick (-1: none), set by the
    // transfer loop or taken over from the listener it was accepted on, and
    // whether its waits go through the poll instead (set when the timeout
    // could not be set or a timed receive did not wait).
    int timed_fd = -1;
    bool timed_off = false;
    // How the socket's receives look before they wait (zelsock_spin.h).
    KovCOMSpin spin{};
    // Every listener carries the tick as its receive timeout, which the
    // sockets accepted on it take over.
    bool listeners_timed = false;
    // The read limit (KovCOMP_ReadLimit): how long receives may go on, the
    // time it counts from (none yet while it waits for a first byte), and
    // when the receive that began last looked at the clock for it. The
    // connection's own thread arms it while a worker may be reading the
    // client's acknowledgements, so each is read and written whole.
    std::atomic<std::int64_t> read_limit_ms{0};
    std::atomic<std::chrono::steady_clock::time_point> limit_start{};
    std::atomic<bool> limit_started{false};
};

namespace {

constexpr const char* kProductName = "Vantrel";
constexpr const char* kDefaultDebugFile = "ZELSOCK.DBG";
constexpr int kTickMs = 1000;
constexpr int kDrainTicks = 10;

// The socket this thread accepted last on a handle's listeners that carry
// the tick (-1: none): adopted next (KovCOM_Info), it has its timeout
// already. Only the adoption right after the accept takes it.
thread_local int t_timed_accept = -1;

// Call sites named in log lines.
enum Site : int {
    kSiteResolve = 1,
    kSiteSocket,
    kSiteNameInfo,
    kSiteSndBuf,
    kSiteRcvBuf,
    kSiteNoBlock,
    kSiteLinger,
    kSiteKeepAlive,
    kSiteNoDelay,
    kSiteGetSndBuf,  // no longer logged; the numbers after it stay
    kSiteReuseAddr,
    kSiteBind,
    kSiteListen,
    kSiteAccept,
    kSitePoll,
    kSiteShutdown,
    kSiteClose,
    kSiteRead,
    kSiteWrite,
    kSiteConnect,
    kSiteV6Only,
    kSiteDeferAccept,
};

// ---------------------------------------------------------------------------
// Settings

// A decimal setting, or its default when the variable is unset, empty or
// not a number.
int32_t EnvNumber(KovSetting id) {
    const auto def = static_cast<int32_t>(KovSET_DefaultNumber(id));
    const char* text = KovSET_Env(id);
    if (text == nullptr || *text == '\0') return def;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno != 0) return def;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

void ReadSettings(Settings* s) {
    s->no_block_clnt = EnvNumber(kKovSetSockNoBlockClnt);
    s->no_block_srvr = EnvNumber(kKovSetSockNoBlockSrvr);
    s->recv_clnt_shutdown = EnvNumber(kKovSetSockRecvClntShutdown);
    s->recv_srvr_shutdown = EnvNumber(kKovSetSockRecvSrvrShutdown);
    s->no_linger = EnvNumber(kKovSetSockNoLinger);
    s->linger_val = EnvNumber(kKovSetSockLingerVal);
    s->no_linger_srvr = EnvNumber(kKovSetSockNoLingerSrvr);
    s->linger_val_srvr = EnvNumber(kKovSetSockLingerValSrvr);
    s->shutdown_client = EnvNumber(kKovSetSockShutdownClient);
    s->shutdown_server = EnvNumber(kKovSetSockShutdownServer);
    s->sndbuf_size = EnvNumber(kKovSetSockSndbufSize);
    s->rcvbuf_size = EnvNumber(kKovSetSockRcvbufSize);
    s->tcp_nodelay = EnvNumber(kKovSetSockTcpNodelay);
}

// Whether client names are looked up: read once per process.
bool ResolveClientNames() {
    static const bool resolve = EnvNumber(kKovSetSockResolveClientName) != 0;
    return resolve;
}

// "<temporary directory>/zelsock.err" into the handle.
void SetErrorFile(KovCOMHandle* h) {
    std::string dir;
    for (KovSetting id : {kKovSetTmp, kKovSetTemp, kKovSetTmpAlt}) {
        const char* v = KovSET_Env(id);
        if (v != nullptr && *v != '\0') {
            dir = v;
            if (dir.back() != '/') dir += '/';
            break;
        }
    }
    if (dir.empty()) dir = "/tmp/";
    std::string path = dir + "zelsock.err";
    // A path that does not fit is no path: nothing is logged rather than
    // writing to a cut name.
    if (path.size() < sizeof h->error_file) {
        std::memcpy(h->error_file, path.c_str(), path.size() + 1);
    } else {
        h->error_file[0] = '\0';
    }
}

// ---------------------------------------------------------------------------
// Logging

// Appends one line to `path`. The file is opened without following a link
// and written only when it is a regular file owned by this user, so that a
// link or someone else's file in a shared directory never receives it.
void AppendLine(const char* path, const std::string& line) {
    if (path == nullptr || *path == '\0') return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        ssize_t n = write(fd, line.data(), line.size());
        (void)n;
    }
    close(fd);
}

std::string Now() {
    time_t t = time(nullptr);
    char buf[64];
    if (ctime_r(&t, buf) == nullptr) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

std::string FormatLine(int site, const char* op, int err, int rc) {
    char buf[512];
    snprintf(buf, sizeof buf, "%s: %s(%d) -> %s errno = %d rc = %d\n", Now().c_str(), kProductName,
             site, op, err, rc);
    return buf;
}

// A failed system call or resolver call: to the error log and, with
// debugging on, to the debug file. A debug-only failure goes to the debug
// file alone.
void LogFailure(const KovCOMHandle* h, int site, const char* op, int err, int rc,
                bool debug_only = false) {
    std::string line = FormatLine(site, op, err, rc);
    if (!debug_only) {
        if (h != nullptr) {
            AppendLine(h->error_file, line);
        } else {
            KovCOMHandle tmp;
            SetErrorFile(&tmp);
            AppendLine(tmp.error_file, line);
        }
    }
    if (h != nullptr && h->debug) AppendLine(h->debug_file.c_str(), line);
}

// A debug note (only with debugging on).
void LogDebug(const KovCOMHandle* h, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogDebug(const KovCOMHandle* h, const char* format, ...) {
    if (h == nullptr || !h->debug) return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    AppendLine(h->debug_file.c_str(), Now() + ": " + kProductName + ": " + text + "\n");
}

// Writes `first`, and when given a blank and `second`, into `out` of `size`
// bytes, cut to fit and always terminated.
void PutText(char* out, size_t size, const char* first, const char* second = nullptr) {
    std::string text = first;
    if (second != nullptr) {
        text += ' ';
        text += second;
    }
    const size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// ---------------------------------------------------------------------------
// Handles and socket options

KovCOMHandle* NewHandle() {
    auto* h = new (std::nothrow) KovCOMHandle;
    if (h == nullptr) return nullptr;
    for (int& fd : h->listeners) fd = -1;
    SetErrorFile(h);
    return h;
}

void ApplyLinger(KovCOMHandle* h, int fd, int32_t value) {
    struct linger lg;
    lg.l_onoff = value >= 0 ? 1 : 0;
    lg.l_linger = value >= 0 ? value : (value == INT32_MIN ? INT32_MAX : -value);
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
        LogFailure(h, kSiteLinger, "setsockopt linger", errno, -1);
    }
}

void SetIntOption(KovCOMHandle* h, int fd, int level, int option, int value, int site,
                  const char* op) {
    if (setsockopt(fd, level, option, &value, sizeof value) != 0) {
        LogFailure(h, site, op, errno, -1);
    }
}

// A configured buffer size or TCP_NODELAY, logged with its read-back value
// when debugging.
void SetConfigured(KovCOMHandle* h, int fd, int level, int option, int32_t value, int site,
                   const char* op, const char* name) {
    if (value < 0) return;
    SetIntOption(h, fd, level, option, value, site, op);
    if (!h->debug) return;
    int got = 0;
    socklen_t len = sizeof got;
    if (getsockopt(fd, level, option, &got, &len) != 0) {
        LogDebug(h, "getsockopt %s", name);
    } else {
        LogDebug(h, "%s req = %d, got = %d", name, value, got);
    }
}

void ApplyBuffers(KovCOMHandle* h, int fd) {
    SetConfigured(h, fd, SOL_SOCKET, SO_SNDBUF, h->settings.sndbuf_size, kSiteSndBuf,
                  "setsockopt sndbuf_size", "sndbuf_size");
    SetConfigured(h, fd, SOL_SOCKET, SO_RCVBUF, h->settings.rcvbuf_size, kSiteRcvBuf,
                  "setsockopt rcvbuf_size", "rcvbuf_size");
}

void ApplyNoDelay(KovCOMHandle* h, int fd) {
    SetConfigured(h, fd, IPPROTO_TCP, TCP_NODELAY, h->settings.tcp_nodelay, kSiteNoDelay,
                  "setsockopt tcp_nodelay", "tcp_nodelay");
}

bool SetNonBlocking(KovCOMHandle* h, int fd) {
    int on = 1;
    if (ioctl(fd, FIONBIO, &on) != 0) {
        LogFailure(h, kSiteNoBlock, "ioctl", errno, -1);
        return false;
    }
    return true;
}

void CloseSocket(KovCOMHandle* h, int fd) {
    if (fd >= 0 && close(fd) != 0 && errno != EINTR) {
        LogFailure(h, kSiteClose, "close", errno, -1);
    }
}

// The peer's name of a connected socket: "UNKNOWN CLIENT" when names are not
// looked up, else "<host name> <numeric address>" (the name alone when the
// numeric form cannot be had), empty when the peer or its name cannot be
// found.
void LookUpClientName(KovCOMHandle* h, int fd, char* out) {
    out[0] = '\0';
    if (!ResolveClientNames()) {
        PutText(out, kKovCOMClientNameMax + 1, "UNKNOWN CLIENT");
        return;
    }
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return;
    const sockaddr* addr = reinterpret_cast<sockaddr*>(&peer);
    char numeric[NI_MAXHOST];
    const bool have_numeric =
        getnameinfo(addr, len, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) == 0;
    char host[NI_MAXHOST];
    bool cached = false;
    // The name of an address is looked up once and then kept; without the
    // numeric form there is no key to keep it under.
    int rc = have_numeric
                 ? KovCOMP_PeerName(addr, len, numeric, getnameinfo, host, sizeof host, &cached)
                 : getnameinfo(addr, len, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        // A failure kept from an earlier connection was logged then.
        if (!cached) LogFailure(h, kSiteNameInfo, "getnameinfo", errno, rc);
        return;
    }
    host[254] = '\0';
    if (!have_numeric) {
        PutText(out, kKovCOMClientNameMax + 1, host);
        return;
    }
    PutText(out, kKovCOMClientNameMax + 1, host, numeric);
}

// The client's name into `out` (when given), looked up once per connection:
// a server that names its client in every log line asks at every request.
void ClientName(KovCOMHandle* h, int fd, char* out) {
    if (out == nullptr) return;
    if (h->named_fd != fd) {
        LookUpClientName(h, fd, h->client_name);
        h->named_fd = fd;
    }
    std::memcpy(out, h->client_name, sizeof h->client_name);
}

// ---------------------------------------------------------------------------
// The transfer loop

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Runs the yield callback until it returns 0.
void RunYield(KovCOMHandle* h) {
    if (h->yield != nullptr) {
        while (h->yield() != 0) {
        }
    }
}

// One idle tick of a wait: the yield callback runs, and the wait goes on
// (true) unless the tick limit is reached or a cancel came that ends it.
bool Tick(KovCOMHandle* h, uint32_t noted, int tick_limit, int* ticks) {
    RunYield(h);
    ++*ticks;
    if (tick_limit > 0 && *ticks >= tick_limit) return false;
    if (noted <= 1 && h->cancel.load() != 0) return false;
    return true;
}

// Whether the read limit of the handle has passed at `now`. A limit that
// counts from the first byte starts counting when bytes have come.
bool LimitPassed(KovCOMHandle* h, TimePoint now) {
    const std::int64_t limit = h->read_limit_ms.load(std::memory_order_relaxed);
    if (limit <= 0 || !h->limit_started.load(std::memory_order_relaxed)) return false;
    return now - h->limit_start.load(std::memory_order_relaxed) >= std::chrono::milliseconds(limit);
}

// Sets a tick as the receive timeout of `fd`; whether it could.
bool SetTick(int fd) {
    timeval tv{kTickMs / 1000, (kTickMs % 1000) * 1000};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// Whether a receive that must wait may block in the receive itself, ended
// after a tick by the socket's receive timeout, which is set here once per
// socket (a socket accepted on a listener that carries it has it from
// there). Not on a client's own connection: its reader sets a timeout of
// its own (KovXPORTP_XDRReadWaiting). Every other receive on a socket of
// this transport either polls first or does not block, so a timeout set
// on it changes nothing for them, whoever holds the socket.
bool TimedWait(KovCOMHandle* h) {
    if (h->client || h->timed_off) return false;
    if (h->timed_fd == h->fd) return true;
    if (!SetTick(h->fd)) {
        h->timed_off = true;
        return false;
    }
    h->timed_fd = h->fd;
    return true;
}

// Moves `length` bytes (receiving or sending) with a poll of one second per
// tick. Between ticks the yield callback runs until it returns 0; a tick
// limit (> 0) ends the wait after that many idle seconds; a cancel raised
// during the wait ends it when the count noted before the wait was 0 or 1.
// Returns the bytes moved. A receive with `least` below `length` returns as
// soon as `least` bytes have come: it takes whatever has arrived, up to
// `length`, in the calls that wait for those.
//
// The poll is there to wait; where no wait is likely the call is tried
// first without blocking and the poll comes only when it would block. A
// send mostly finds room in the socket's buffer, and the rest of a message
// whose first bytes were just received (a fragment's payload behind its
// header) has mostly arrived with them; a receive after a send waits for
// the peer's answer and polls first, as a failed try would only add a call.
// A drain waits for the peer to close, which it has mostly not done yet
// when the drain begins: it is not tried first either. The first receive on a
// connection just accepted is tried first: a client sends its request as
// soon as its connect returns, and the request has mostly arrived by the
// time the server has accepted the connection and passed it on.
//
// A receive that waits for the peer's next message on the server's side of
// a connection (see TimedWait), and a drain there that waits for the peer
// to close after the last response, block in the receive itself instead,
// the socket's receive timeout ending it after a tick: one call where the
// poll and the receive made two, with the same ticks, yields and cancels.
//
// Before a receive waits, it looks for a moment whether the bytes come
// (zelsock_spin.h): for the answer on a client's connection, for the
// client's next request on the server's side. A drain does not look: the
// peer's end mostly comes later.
//
// A receive on a handle with a read limit (KovCOMP_ReadLimit) ends, with
// what it has, once the limit has passed: it looks at the clock before
// each wait, so after a tick at the latest, also while the peer keeps
// sending a byte now and then.
int32_t Transfer(KovCOMHandle* h, bool sending, unsigned char* buffer, int32_t length,
                 int tick_limit, bool draining, int32_t least) {
    if (h == nullptr || h->fd < 0 || length <= 0) return 0;
    int32_t done = 0;
    int ticks = 0;
    bool try_first = !draining && (sending || h->last_received || h->fresh);
    h->fresh = false;
    bool looked = draining || sending;  // once per call: not again after each tick
    const bool limited = !sending && !draining && h->read_limit_ms.load(std::memory_order_relaxed) > 0;
    while (done < least) {
        if (limited && LimitPassed(h, Clock::now())) {
            // Nothing more is taken from this peer: its stream ends here.
            h->peer_closed = true;
            return done;
        }
        if (!try_first && !looked) {
            looked = true;
            try_first = KovCOM_SpinWait(&h->spin, h->fd,
                                        h->client ? kKovCOMSpinAnswerUs : kKovCOMSpinNextUs);
        }
        // Set when this round's receive blocks until data, an end, a signal
        // or the socket's timeout of a tick, with no poll before it.
        bool timed = false;
        TimePoint timed_start{};
        uint32_t noted = 0;
        if (!try_first && !sending && TimedWait(h)) {
            timed = true;
            noted = h->cancel.load();
            timed_start = Clock::now();
        } else if (!try_first) {  // wait until the call will not block
            noted = h->cancel.load();
            pollfd p{h->fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
            int rc = poll(&p, 1, kTickMs);
            if (rc == 0) {
                if (!Tick(h, noted, tick_limit, &ticks)) return done;
                continue;
            }
            if (rc < 0) {
                if (errno == EINTR) {
                    RunYield(h);
                    continue;
                }
                LogFailure(h, kSitePoll, "select", errno, -1, true);
                if (errno == EAGAIN) continue;
                return done;
            }
        }
        const int flags = try_first ? MSG_DONTWAIT : 0;
        const ssize_t n =
            sending ? send(h->fd, buffer + done, static_cast<size_t>(length - done),
                           MSG_NOSIGNAL | flags)
                    : recv(h->fd, buffer + done, static_cast<size_t>(length - done), flags);
        if (n < 0) {
            if (timed && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The timeout ended the wait: a tick. A receive that came
                // back at once did not wait (the socket was made
                // non-blocking, here or by a process sharing it): this
                // socket's waits go through the poll from now on.
                if (Clock::now() - timed_start < std::chrono::milliseconds(kTickMs / 2)) {
                    h->timed_off = true;
                    continue;
                }
                if (!Tick(h, noted, tick_limit, &ticks)) return done;
                continue;
            }
            if (timed && errno == EINTR) {
                RunYield(h);
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                try_first = false;  // it would block: wait for it in the poll
                continue;
            }
            const int err = errno;
            if (!(draining && err == ECONNRESET)) {
                LogFailure(h, sending ? kSiteWrite : kSiteRead, sending ? "write" : "read", err,
                           -1, true);
            }
            // A connection that is gone (reset, mostly) has ended the
            // stream as the peer's end would.
            if (!sending && (err == ECONNRESET || err == ECONNABORTED || err == ETIMEDOUT ||
                             err == ENOTCONN)) {
                h->peer_closed = true;
            }
            errno = err;
            return done;
        }
        if (n == 0) {  // the peer closed
            if (!sending) h->peer_closed = true;
            return done;
        }
        done += static_cast<int32_t>(n);
        h->last_received = !sending;
        if (limited && !h->limit_started.load(std::memory_order_relaxed)) {
            h->limit_start.store(Clock::now(), std::memory_order_relaxed);
            h->limit_started.store(true, std::memory_order_relaxed);
        }
    }
    return done;
}

// Half-close and drain as set, then close the connected socket.
void CloseConnected(KovCOMHandle* h, bool shut, bool drain) {
    if (h->fd < 0) return;
    if (h->connected) {
        if (shut && shutdown(h->fd, SHUT_WR) != 0) {
            LogFailure(h, kSiteShutdown, "shutdown", errno, -1);
        }
        // A peer whose end of stream has been read has closed already:
        // there is nothing left to wait for.
        if (drain && !h->peer_closed) {
            unsigned char byte;
            Transfer(h, false, &byte, 1, kDrainTicks, true, 1);
        }
    }
    CloseSocket(h, h->fd);
    h->fd = -1;
    h->named_fd = -1;
    h->timed_fd = -1;
    h->timed_off = false;
    h->read_limit_ms.store(0, std::memory_order_relaxed);
    h->spin = KovCOMSpin{};
    h->socket_open = false;
    h->connected = false;
    h->last_received = false;
    h->peer_closed = false;
    h->fresh = false;
}

void CloseListeners(KovCOMHandle* h) {
    for (int i = 0; i < h->listener_count; ++i) {
        CloseSocket(h, h->listeners[i]);
        h->listeners[i] = -1;
    }
    h->listener_count = 0;
}

char* AddrCache(KovConnectInfo* info) {
    return reinterpret_cast<char*>(info->listener.rest);
}
uint8_t& AddrMemo(KovConnectInfo* info) {
    return info->listener.rest[kKovCOMAddrMemoAt];
}

void ClearMemo(KovConnectInfo* info) {
    AddrMemo(info) = 0;
}

// Connects a socket to the first of `addresses` that takes it, noting each
// address tried in the block's memo (a failed one clears it again). The
// socket, or -1 when none connects.
int ConnectFirst(KovCOMHandle* h, KovConnectInfo* info, const KovCOMAddressList& addresses,
                 const char* service) {
    for (const KovCOMAddress& a : addresses) {
        const auto* addr = reinterpret_cast<const sockaddr*>(&a.address);
        int fd = socket(a.family, a.socktype | SOCK_CLOEXEC, a.protocol);
        if (fd < 0) {
            LogFailure(h, kSiteSocket, "socket", errno, -1);
            continue;
        }
        if (AddrMemo(info) == 0) {
            char numeric[NI_MAXHOST];
            int nrc =
                getnameinfo(addr, a.length, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST);
            char* cache = AddrCache(info);
            std::memset(cache, 0, kKovCOMAddrCacheSize);
            if (nrc == 0 && std::strlen(numeric) < kKovCOMAddrCacheSize) {
                std::memcpy(cache, numeric, std::strlen(numeric));
                AddrMemo(info) = a.family == AF_INET6 ? 6 : a.family == AF_INET ? 4 : 1;
            } else if (nrc != 0) {
                LogFailure(h, kSiteNameInfo, "getnameinfo", errno, nrc);
            }
        }
        ApplyBuffers(h, fd);
        if (connect(fd, addr, a.length) != 0) {
            char note[128];
            snprintf(note, sizeof note, "connect %s, %s", service, AddrCache(info));
            LogFailure(h, kSiteConnect, note, errno, -1, true);
            ClearMemo(info);
            close(fd);
            continue;
        }
        if (h->settings.no_block_clnt != 0 && !SetNonBlocking(h, fd)) {
            ClearMemo(info);
            close(fd);
            continue;
        }
        return fd;
    }
    return -1;
}

}  // namespace

void KovCOMP_PortText(uint16_t port, char* out) {
    snprintf(out, 6, "%u", static_cast<unsigned>(port == 0 ? kKovCOMDefaultPort : port));
}

extern "C" {

void* KovCOM_Flags(void* handle, KovConnectFlags1 flags1, KovConnectFlags2, KovCOMYieldFunc yield) {
    auto* h = static_cast<KovCOMHandle*>(handle);
    if (h == nullptr) return nullptr;
    h->cancel.store(0);
    if (!h->initialised) {
        h->initialised = true;
        ReadSettings(&h->settings);
        const char* file = KovSET_Env(kKovSetSockDebugFile);
        if (file != nullptr) {
            h->debug = true;
            h->debug_file = *file != '\0' ? file : kDefaultDebugFile;
        } else if ((flags1 & kKovCF1ComDebug) != 0) {
            h->debug = true;
            h->debug_file = kDefaultDebugFile;
        }
    }
    h->yield = yield;
    return h;
}

int KovCOM_ClientConnect(void** handle, KovConnectInfo* info, KovCOMYieldFunc yield) {
    if (handle == nullptr || info == nullptr) return kKovCOMFailed;
    *handle = nullptr;
    KovCOMHandle* h = NewHandle();
    if (h == nullptr) return kKovCOMNoMemory;
    KovCOM_Flags(h, info->flags1, info->flags2, nullptr);
    KovCOM_Flags(h, info->flags1, info->flags2, yield);

    const uint8_t memo = AddrMemo(info);
    const int family = memo == 6 ? AF_INET6 : memo == 4 ? AF_INET : AF_UNSPEC;
    char cached[kKovCOMAddrCacheSize];
    std::memcpy(cached, AddrCache(info), sizeof cached);
    cached[sizeof cached - 1] = '\0';
    char host[sizeof info->host];
    std::memcpy(host, info->host, sizeof host);
    host[sizeof host - 1] = '\0';
    const char* target = memo != 0 ? cached : host;
    char service[8];
    KovCOMP_PortText(info->port, service);

    // Addresses kept from an earlier connect that no longer take one may be
    // out of date: they are dropped, and a fresh answer that differs is
    // tried at once.
    KovCOMAddressList tried;
    for (int pass = 0; pass < 2; ++pass) {
        KovCOMAddressList addresses;
        bool kept = false;
        const int rc =
            KovCOMP_ResolveClient(target, service, family, getaddrinfo, &addresses, &kept);
        if (rc != 0) {
            LogFailure(h, kSiteResolve, "getaddrinfo", errno, rc);
            break;
        }
        if (pass > 0 && addresses == tried) break;
        h->fd = ConnectFirst(h, info, addresses, service);
        h->named_fd = -1;
        h->timed_fd = -1;
        h->timed_off = false;
        h->spin = KovCOMSpin{};
        if (h->fd >= 0) break;
        KovCOMP_ForgetClient(target, service, family);
        if (!kept) break;
        tried = std::move(addresses);
    }
    if (h->fd < 0) {
        delete h;
        return kKovCOMFailed;
    }
    h->socket_open = true;
    h->connected = true;
    h->client = true;
    if (h->settings.no_linger != 0) ApplyLinger(h, h->fd, h->settings.linger_val);
    SetIntOption(h, h->fd, SOL_SOCKET, SO_KEEPALIVE, 1, kSiteKeepAlive, "setsockopt keepalive");
    ApplyNoDelay(h, h->fd);
    *handle = h;
    return kKovCOMOk;
}

int KovCOM_ClientDisconnect(void* handle) {
    auto* h = static_cast<KovCOMHandle*>(handle);
    if (h == nullptr) return kKovCOMOk;
    CloseConnected(h, h->settings.shutdown_client != 0, h->settings.recv_clnt_shutdown != 0);
    delete h;
    return kKovCOMOk;
}

int KovCOM_ServerInit(void** handle, KovConnectInfo* info) {
    if (handle == nullptr || info == nullptr) return kKovCOMFailed;
    *handle = nullptr;
    KovCOMHandle* h = NewHandle();
    if (h == nullptr) return kKovCOMNoMemory;
    KovCOM_Flags(h, info->flags1, info->flags2, nullptr);
    const int backlog = EnvNumber(kKovSetSockSomaxconn);

    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE | AI_ADDRCONFIG;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char service[8];
    KovCOMP_PortText(info->listener.port, service);
    addrinfo* list = nullptr;
    int rc = getaddrinfo(nullptr, service, &hints, &list);
    if (rc != 0) {
        LogFailure(h, kSiteResolve, "getaddrinfo", errno, rc);
        delete h;
        return kKovCOMFailed;
    }
    bool failed = false;
    for (addrinfo* ai = list; ai != nullptr && h->listener_count < kKovCOMMaxListeners;
         ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            LogFailure(h, kSiteSocket, "socket", errno, -1);
            failed = true;
            break;
        }
        SetIntOption(h, fd, SOL_SOCKET, SO_KEEPALIVE, 1, kSiteKeepAlive, "setsockopt keepalive");
        SetIntOption(h, fd, SOL_SOCKET, SO_REUSEADDR, 1, kSiteReuseAddr, "setsockopt reuseaddr");
        // Each family gets its own listener. A dual-stack IPv6 socket would
        // collide with the IPv4 one bound before it on the same port and be
        // dropped, leaving IPv6 clients nothing to reach.
        if (ai->ai_family == AF_INET6) {
            SetIntOption(h, fd, IPPROTO_IPV6, IPV6_V6ONLY, 1, kSiteV6Only, "setsockopt v6only");
        }
        ApplyBuffers(h, fd);
        ApplyNoDelay(h, fd);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            const int err = errno;
            LogFailure(h, kSiteBind, "bind", err, -1);
            close(fd);
            if (err == EADDRINUSE) continue;
            failed = true;
            break;
        }
        if (listen(fd, backlog) != 0) {
            LogFailure(h, kSiteListen, "listen", errno, -1);
            close(fd);
            failed = true;
            break;
        }
#ifdef __linux__
        // A client sends its request as soon as its connect returns. The
        // listener is found ready once that request has come (or the client
        // closed), not at the handshake: the thread that accepts finds the
        // request there and reads it at once, where it would otherwise wait
        // for it and be woken a second time. A client that sends nothing is
        // accepted all the same, about a second later.
        SetIntOption(h, fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, 1, kSiteDeferAccept,
                     "setsockopt defer accept");
        // Linux gives an accepted socket the listener's receive timeout: set
        // here once, it spares each connection the call that sets it for the
        // wait for the client's next request. An accept is only tried once
        // the listener was found ready, so the timeout never ends a wait of
        // its own; a client gone by then costs that accept a tick at most.
        if (h->listener_count == 0) h->listeners_timed = true;
        if (!SetTick(fd)) h->listeners_timed = false;
#endif
        if (h->settings.no_block_srvr != 0 && !SetNonBlocking(h, fd)) {
            close(fd);
            failed = true;
            break;
        }
        h->listeners[h->listener_count++] = fd;
    }
    freeaddrinfo(list);
    if (h->listener_count == 0) h->listeners_timed = false;
    // A listener without a single socket would wait forever in its accept.
    if (failed || h->listener_count == 0) {
        CloseListeners(h);
        delete h;
        return kKovCOMFailed;
    }
    h->socket_open = true;
    *handle = h;
    return kKovCOMOk;
}

int KovCOM_ServerTerm(void* handle) {
    auto* h = static_cast<KovCOMHandle*>(handle);
    if (h == nullptr) return kKovCOMOk;
    // Whatever is still open is closed here rather than leaked.
    CloseListeners(h);
    if (h->fd >= 0) CloseSocket(h, h->fd);
    delete h;
    return kKovCOMOk;
}

int KovCOM_ServerConnect(void* handle, char* client_name) {
    auto* h = static_cast<KovCOMHandle*>(handle);
    if (h == nullptr || h->listener_count == 0) return kKovCOMFailed;
    pollfd polls[kKovCOMMaxListeners];
    for (;;) {
        for (int i = 0; i < h->listener_count; ++i) {
            polls[i] = pollfd{h->listeners[i], POLLIN, 0};
        }
        int rc = poll(polls, static_cast<nfds_t>(h->listener_count), -1);
        if (rc < 0) {
            if (errno != EINTR) LogFailure(h, kSitePoll, "select", errno, -1);
            continue;
        }
        int ready = -1;
        for (int i = 0; i < h->listener_count; ++i) {
            if ((polls[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
                ready = polls[i].fd;
                break;
            }
        }
        if (ready < 0) continue;
        const int fd = KovCOMP_AcceptOn(h, ready);
        if (fd < 0) {
            if (KovCOMP_AcceptMissed(errno)) continue;
            return kKovCOMFailed;
        }
        // An accepted socket inherits no non-blocking mode here; the
        // transfer loop copes with either.
        t_timed_accept = -1;
        h->fd = fd;
        h->named_fd = -1;
        h->timed_fd = h->listeners_timed ? fd : -1;
        h->timed_off = false;
        h->spin = KovCOMSpin{};
        h->socket_open = true;
        h->connected = true;
        h->last_received = false;
        h->peer_closed = false;
        h->fresh = true;
        ClientName(h, fd, client_name);
        return kKovCOMOk;
    }
}

int KovCOM_ServerDisconnect(void* handle, int mode) {
    auto* h = static_cast<KovCOMHandle*>(handle);
    if (h == nullptr) return kKovCOMOk;
    switch (mode) {
        case kKovCOMCloseListeners:
            CloseListeners(h);
            break;
        case kKovCOMCloseGraceful:
            CloseConnected(h, h->settings.shutdown_server != 0,
                           h->settings.recv_srvr_shutdown != 0);
            break;
        case kKovCOMForget:
            h->fd = -1;
            h->named_fd = -1;
            h->timed_fd = -1;
            h->timed_off = false;
            h->read_limit_ms.store(0, std::memory_order_relaxed);
            h->connected = false;
            break;
        default:
            CloseConnected(h, false, false);
            break;
    }
    return kKovCOMOk;
}

int32_t KovCOM_Recv(void* handle, void* buffer, int32_t length) {
    return Transfer(static_cast<KovCOMHandle*>(handle), false, static_cast<unsigned char*>(buffer),
                    length, 0, false, length);
}

int32_t KovCOMP_RecvArrived(void* handle, void* buffer, int32_t least, int32_t length) {
    if (least > length) least = length;
    return Transfer(static_cast<KovCOMHandle*>(handle), false, static_cast<unsigned char*>(buffer),
                    length, 0, false, least);
}

void KovCOMP_ReadLimit(void* handle, int64_t milliseconds, bool from_first_byte) {
    auto* h = static_cast<KovCOMHandle*>(handle);
    if (h == nullptr) return;
    // The start is set before the flag that makes it count.
    const bool started = milliseconds > 0 && !from_first_byte;
    if (started) h->limit_start.store(Clock::now(), std::memory_order_relaxed);
    h->limit_started.store(started, std::memory_order_relaxed);
    h->read_limit_ms.store(milliseconds > 0 ? milliseconds : 0, std::memory_order_relaxed);
}

int32_t KovCOM_Send(void* handle, const void* bytes, int32_t length) {
    return Transfer(static_cast<KovCOMHandle*>(handle), true,
                    const_cast<unsigned char*>(static_cast<const unsigned char*>(bytes)), length, 0,
                    false, length);
}

int64_t KovCOMP_SendVector(void* handle, const iovec* iov, int count) {
    auto* h = static_cast<KovCOMHandle*>(handle);
    if (h == nullptr || h->fd < 0) return 0;
    constexpr int kMost = 64;  // pieces per call
    int64_t done = 0;
    size_t off = 0;  // bytes of iov[0] already sent
    while (count > 0) {
        // Tried first as a whole: a send mostly finds room in the socket's
        // buffer. Where it would block or fails, the piece in hand takes
        // the transfer loop's way, which waits and reports.
        iovec rest[kMost];
        const int n = count < kMost ? count : kMost;
        for (int i = 0; i < n; ++i) rest[i] = iov[i];
        rest[0].iov_base = static_cast<unsigned char*>(rest[0].iov_base) + off;
        rest[0].iov_len -= off;
        msghdr m{};
        m.msg_iov = rest;
        m.msg_iovlen = static_cast<size_t>(n);
        ssize_t sent = sendmsg(h->fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            const auto length = static_cast<int32_t>(rest[0].iov_len);
            sent = Transfer(h, true, static_cast<unsigned char*>(rest[0].iov_base), length, 0,
                            false, length);
            if (sent != length) return done + sent;
        }
        done += sent;
        auto left = static_cast<size_t>(sent);
        while (count > 0 && left >= iov[0].iov_len - off) {
            left -= iov[0].iov_len - off;
            off = 0;
            ++iov;
            --count;
        }
        off += left;
    }
    return done;
}

int KovCOM_Cancel(void* handle) {
    auto* h = static_cast<KovCOMHandle*>(handle);
    if (h != nullptr) h->cancel.fetch_add(1);
    return kKovCOMOk;
}

int KovCOM_Info(void** handle, int* descriptor, char* client_name, int mode) {
    if (handle == nullptr || descriptor == nullptr) return kKovCOMFailed;
    if (mode != 0) {
        auto* h = static_cast<KovCOMHandle*>(*handle);
        if (h == nullptr) return kKovCOMFailed;
        *descriptor = h->fd;
        if (h->fd >= 0) ClientName(h, h->fd, client_name);
        return kKovCOMOk;
    }
    KovCOMHandle* h = NewHandle();
    if (h == nullptr) return kKovCOMNoMemory;
    KovCOM_Flags(h, 0, 0, nullptr);
    h->fd = *descriptor;
    h->named_fd = -1;
    h->timed_fd = h->fd >= 0 && h->fd == t_timed_accept ? h->fd : -1;
    t_timed_accept = -1;
    h->timed_off = false;
    h->socket_open = true;
    h->connected = true;
    h->fresh = true;
    ClientName(h, h->fd, client_name);
    *handle = h;
    return kKovCOMOk;
}

int KovCOM_Version() {
    return kKovCOMVersion;
}

int KovCOM_Init() {
    return kKovCOMWarning;
}

int KovCOM_Term() {
    return kKovCOMWarning;
}

int KovCOM_HostInfo(KovConnectInfo* info, char* name, char* address) {
    // The local host text goes into the block's host field only where that
    // field names no server to reach.
    char* local = info != nullptr && info->kind != kKovConnTcpIp ? info->host : nullptr;
    auto fallback = [&]() {
        if (name != nullptr) PutText(name, kKovCOMHostTextSize, "localhost");
        if (local != nullptr) PutText(local, kKovCOMHostTextSize, "localhost");
        if (address != nullptr) PutText(address, kKovCOMHostTextSize, "localhost 127.0.0.1");
        return kKovCOMWarning;
    };
    char host[kKovCOMHostTextSize + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        LogFailure(nullptr, kSiteResolve, "gethostname", errno, -1);
        return fallback();
    }
    host[kKovCOMHostTextSize - 1] = '\0';
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0) {
        LogFailure(nullptr, kSiteResolve, "getaddrinfo", errno, rc);
        return fallback();
    }
    const addrinfo* pick = nullptr;
    for (int family : {AF_INET6, AF_INET}) {
        for (const addrinfo* ai = list; ai != nullptr && pick == nullptr; ai = ai->ai_next) {
            if (ai->ai_family == family) pick = ai;
        }
    }
    if (pick == nullptr) pick = list;
    char numeric[NI_MAXHOST];
    rc = getnameinfo(pick->ai_addr, pick->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                     NI_NUMERICHOST);
    freeaddrinfo(list);
    if (rc != 0) {
        LogFailure(nullptr, kSiteNameInfo, "getnameinfo", errno, rc);
        return fallback();
    }
    numeric[kKovCOMHostTextSize - 1] = '\0';
    if (name != nullptr) PutText(name, kKovCOMHostTextSize, host);
    if (address != nullptr) PutText(address, kKovCOMHostTextSize, numeric);
    if (local != nullptr) {
        if (std::strlen(host) > 252) {
            PutText(local, kKovCOMHostTextSize, host);
        } else {
            PutText(local, kKovCOMHostTextSize, host, numeric);
        }
    }
    return kKovCOMOk;
}

int KovCOM_Options(void* handle, int flag) {
    auto* h = static_cast<KovCOMHandle*>(handle);
    if (h == nullptr || h->settings.tcp_nodelay >= 0 || !h->socket_open || h->fd < 0) {
        return kKovCOMOk;
    }
    int value = flag != 0 ? 1 : 0;
    if (setsockopt(h->fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
        LogFailure(h, kSiteNoDelay, "setsockopt tcp_nodelay", errno, -1);
        return kKovCOMWarning;
    }
    return kKovCOMOk;
}

int KovCOM_GetFuncs(KovCOMFuncs* table) {
    if (table == nullptr) return kKovCOMFailed;
    std::memset(table, 0, sizeof *table);
    table->ClientConnect = KovCOM_ClientConnect;
    table->ClientDisconnect = KovCOM_ClientDisconnect;
    table->ServerInit = KovCOM_ServerInit;
    table->ServerTerm = KovCOM_ServerTerm;
    table->ServerConnect = KovCOM_ServerConnect;
    table->ServerDisconnect = KovCOM_ServerDisconnect;
    table->Recv = KovCOM_Recv;
    table->Send = KovCOM_Send;
    table->Cancel = KovCOM_Cancel;
    table->Flags = KovCOM_Flags;
    table->Info = KovCOM_Info;
    table->Version = KovCOM_Version;
    table->Init = KovCOM_Init;
    table->Term = KovCOM_Term;
    table->HostInfo = KovCOM_HostInfo;
    table->Options = KovCOM_Options;
    return kKovCOMOk;
}

}  // extern "C"

int KovCOMP_ShareListeners(void* handle, int* fds, int max) {
    auto* h = static_cast<KovCOMHandle*>(handle);
    if (h == nullptr || fds == nullptr) return 0;
    int count = 0;
    for (int i = 0; i < h->listener_count && count < max; ++i) {
        if (!SetNonBlocking(h, h->listeners[i])) return 0;
        fds[count++] = h->listeners[i];
    }
    return count;
}

int KovCOMP_AcceptOn(void* handle, int listener) {
    auto* h = static_cast<KovCOMHandle*>(handle);
    if (h == nullptr || listener < 0) {
        errno = EBADF;
        return -1;
    }
    t_timed_accept = -1;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (!KovCOMP_AcceptMissed(err)) LogFailure(h, kSiteAccept, "accept", err, -1);
        errno = err;
        return -1;
    }
    t_timed_accept = h->listeners_timed ? fd : -1;
    if (h->settings.no_linger_srvr != 0) ApplyLinger(h, fd, h->settings.linger_val_srvr);
#ifndef __linux__
    // Linux gives an accepted socket the listener's keep-alive, which every
    // listener here has; elsewhere it is set on each.
    SetIntOption(h, fd, SOL_SOCKET, SO_KEEPALIVE, 1, kSiteKeepAlive, "setsockopt keepalive");
#endif
    return fd;
}

void KovCOMP_CloseAccepted(int fd) {
    if (fd < 0) return;
    if (t_timed_accept == fd) t_timed_accept = -1;
    close(fd);
}

bool KovCOMP_AcceptMissed(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED ||
           err == EPROTO;
}
