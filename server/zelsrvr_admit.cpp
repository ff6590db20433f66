// Connection caps (see zelsrvr_admit.h): the places taken, by key and by
// address, under one lock, and the refusals counted for the log.

#include "server/zelsrvr_admit.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "platform/zelsettings.h"

namespace {

// Descriptors a connection holds (its socket, the database, one to spare)
// and those the server keeps for itself, for the total cap's default.
constexpr long kDescriptorsPerConnection = 3;
constexpr long kDescriptorsKept = 64;
// The total cap's default in process mode, where each connection is a
// process of its own (some megabytes of its own memory, more than the
// descriptors it holds would say).
constexpr long kProcessesDefault = 1000;

using Clock = std::chrono::steady_clock;

struct Places {
    std::mutex lock;
    KovSERVPConnectionCaps caps;
    std::unordered_map<std::uint64_t, std::string> by_key;
    std::unordered_map<std::string, long> by_address;
    // Refusals since the last message, and when it was written.
    long refused = 0;
    bool logged_once = false;
    Clock::time_point logged_at{};
};
Places g_places;

long Setting(KovSetting id) {
    long value = 0;
    KovSET_Number(id, &value);  // a value out of range is the default
    return value;
}

}  // namespace

KovSERVPConnectionCaps KovSERVP_ConnectionCapsInit(bool processes) {
    KovSERVPConnectionCaps caps;
    caps.total = Setting(kKovSetMaxConnections);
    if (caps.total <= 0 && processes) caps.total = kProcessesDefault;
    if (caps.total <= 0) {
        rlimit limit{};
        const long descriptors = getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
                                         limit.rlim_cur != RLIM_INFINITY &&
                                         limit.rlim_cur < static_cast<rlim_t>(1) << 30
                                     ? static_cast<long>(limit.rlim_cur)
                                     : 1 << 20;
        caps.total = (descriptors - kDescriptorsKept) / kDescriptorsPerConnection;
    }
    caps.total = std::max(caps.total, 1L);
    caps.per_address = Setting(kKovSetMaxConnectionsPerAddress);
    if (caps.per_address <= 0) caps.per_address = caps.total / 4;
    caps.per_address = std::max(caps.per_address, 1L);
    std::lock_guard<std::mutex> hold(g_places.lock);
    g_places.caps = caps;
    g_places.by_key.clear();
    g_places.by_address.clear();
    g_places.refused = 0;
    g_places.logged_once = false;
    return caps;
}

bool KovSERVP_ConnectionTake(const char* address, std::uint64_t key, KovSERVPRefusal* refusal) {
    *refusal = KovSERVPRefusal{};
    const std::string from = address != nullptr ? address : "";
    std::lock_guard<std::mutex> hold(g_places.lock);
    const KovSERVPConnectionCaps& caps = g_places.caps;
    long& at_address = g_places.by_address[from];
    const bool total_full = static_cast<long>(g_places.by_key.size()) >= caps.total;
    if (!total_full && at_address < caps.per_address && g_places.by_key.count(key) == 0) {
        ++at_address;
        g_places.by_key.emplace(key, from);
        return true;
    }
    if (at_address == 0) g_places.by_address.erase(from);
    ++g_places.refused;
    const Clock::time_point now = Clock::now();
    if (!g_places.logged_once || now - g_places.logged_at >= std::chrono::seconds(1)) {
        refusal->log = true;
        refusal->cap = std::to_string(total_full ? caps.total : caps.per_address) +
                       (total_full ? " connections" : " connections from one address") + " (" +
                       std::to_string(g_places.refused) + " refused)";
        refusal->address = from;
        g_places.refused = 0;
        g_places.logged_once = true;
        g_places.logged_at = now;
    }
    return false;
}

void KovSERVP_ConnectionGive(std::uint64_t key) {
    std::lock_guard<std::mutex> hold(g_places.lock);
    const auto it = g_places.by_key.find(key);
    if (it == g_places.by_key.end()) return;
    const auto at = g_places.by_address.find(it->second);
    if (at != g_places.by_address.end() && --at->second <= 0) g_places.by_address.erase(at);
    g_places.by_key.erase(it);
}

void KovSERVP_ConnectionRekey(std::uint64_t from, std::uint64_t to) {
    std::lock_guard<std::mutex> hold(g_places.lock);
    const auto it = g_places.by_key.find(from);
    if (it == g_places.by_key.end() || from == to) return;
    std::string address = std::move(it->second);
    g_places.by_key.erase(it);
    const auto [placed, added] = g_places.by_key.emplace(to, address);
    (void)placed;
    if (added) return;
    // `to` held a place already: the moved one is given back.
    const auto at = g_places.by_address.find(address);
    if (at != g_places.by_address.end() && --at->second <= 0) g_places.by_address.erase(at);
}

void KovSERVP_PeerAddress(int fd, char (&out)[NI_MAXHOST]) {
    out[0] = '\0';
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, out, sizeof out, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
        out[0] = '\0';
    }
}
