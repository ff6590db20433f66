// The built-in transport's cache of resolved server addresses (see
// zelsock.h): a client connect that names the same host, port and address
// family as an earlier one takes the addresses resolved then instead of
// asking the resolver again, which costs a round of system calls (and
// perhaps a name server) per connect. The cache is process-wide, safe for
// any number of threads, and holds a few recent targets; the connect drops
// a target's addresses when none of them takes the connection, so that the
// next lookup asks the resolver afresh. The server side keeps the names of
// its clients' addresses the same way, so that accepting a connection does
// not read the hosts file or ask a name server each time. Connecting itself
// stays zelsock.cpp's.

#ifndef WIRE_ZELSOCK_ADDR_H_
#define WIRE_ZELSOCK_ADDR_H_

#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>
#include <vector>

// One resolved address with what a socket for it needs.
struct KovCOMAddress {
    int family = 0;
    int socktype = 0;
    int protocol = 0;
    socklen_t length = 0;
    sockaddr_storage address{};
};
using KovCOMAddressList = std::vector<KovCOMAddress>;

bool operator==(const KovCOMAddress& a, const KovCOMAddress& b);

// The resolver the cache asks (getaddrinfo's form and results).
using KovCOMResolveFunc = int (*)(const char* host, const char* service, const addrinfo* hints,
                                  addrinfo** list);

// Targets kept at most; the one used longest ago gives way to a new one.
inline constexpr int kKovCOMAddrCacheEntries = 16;

// The stream-socket TCP addresses of `host` and `service` for `family`
// (AF_UNSPEC, AF_INET or AF_INET6), as `resolve` gives them with
// AI_ADDRCONFIG: from the cache when an earlier call resolved the same
// three (*cached true), else from `resolve`, and then kept. 0, or the
// resolver's result (nothing kept; errno as the resolver left it);
// EAI_MEMORY when the list cannot be held.
int KovCOMP_ResolveClient(const char* host, const char* service, int family,
                          KovCOMResolveFunc resolve, KovCOMAddressList* out, bool* cached);
// Drops the addresses kept for the three, if any.
void KovCOMP_ForgetClient(const char* host, const char* service, int family);

// The reverse lookup the cache asks (getnameinfo's form and results).
using KovCOMNameInfoFunc = int (*)(const sockaddr* addr, socklen_t length, char* host,
                                   socklen_t host_size, char* service, socklen_t service_size,
                                   int flags);

// Peers whose names are kept at most; the one asked for longest ago gives
// way to a new one.
inline constexpr int kKovCOMPeerNameEntries = 64;

// The host name of the peer at `numeric` (the numeric form of `addr`) into
// `host` (`size` bytes), as `lookup` gives it with NI_NAMEREQD: from the
// cache when an earlier call asked for the same address (*cached true), else
// from `lookup`, and then kept, a failure too, so that a peer without a
// name costs one lookup, not one per connection. 0, or the lookup's result
// (errno as the lookup left it when not cached).
int KovCOMP_PeerName(const sockaddr* addr, socklen_t length, const char* numeric,
                     KovCOMNameInfoFunc lookup, char* host, size_t size, bool* cached);

#endif  // WIRE_ZELSOCK_ADDR_H_
