// The transport's cache of resolved server addresses: one resolution per
// target, targets told apart by host, port and family, failures never kept,
// a forgotten target asked again, the target used longest ago giving way,
// and lookups from many threads at once; peer names looked up once per
// address, failures included. The resolver is a counting stand-in over the
// real one, asked only for numeric hosts; the reverse lookup a stand-in
// that names addresses by their last byte.
#include "wire/zelsock_addr.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace zelsock_addr_test {

namespace {

std::atomic<int> resolutions{0};

int CountingResolve(const char* host, const char* service, const addrinfo* hints, addrinfo** list) {
    ++resolutions;
    return getaddrinfo(host, service, hints, list);
}

int FailingResolve(const char*, const char*, const addrinfo*, addrinfo**) {
    ++resolutions;
    return EAI_NONAME;
}

// The port of the first address, or 0.
int PortOf(const KovCOMAddressList& list) {
    if (list.empty() || list[0].family != AF_INET) return 0;
    return ntohs(reinterpret_cast<const sockaddr_in*>(&list[0].address)->sin_port);
}

// Resolves 127.0.0.1 with the counting resolver; the calls it cost.
int Lookup(const char* service, int family, bool* cached, KovCOMAddressList* out = nullptr) {
    KovCOMAddressList list;
    const int before = resolutions.load();
    EXPECT_EQ(KovCOMP_ResolveClient("127.0.0.1", service, family, CountingResolve, &list, cached),
              0);
    EXPECT_EQ(PortOf(list), std::stoi(service));
    if (out != nullptr) *out = list;
    return resolutions.load() - before;
}

// Each test uses services of its own: the cache is the process's.
TEST(SockAddrCache, ATargetIsResolvedOnceAndToldApartByPortAndFamily) {
    bool cached = true;
    KovCOMAddressList first, again;
    EXPECT_EQ(Lookup("101", AF_UNSPEC, &cached, &first), 1);
    EXPECT_FALSE(cached);
    EXPECT_EQ(Lookup("101", AF_UNSPEC, &cached, &again), 0);
    EXPECT_TRUE(cached);
    EXPECT_TRUE(first == again);
    EXPECT_EQ(Lookup("102", AF_UNSPEC, &cached), 1);
    EXPECT_EQ(Lookup("101", AF_INET, &cached), 1);
    EXPECT_EQ(Lookup("101", AF_INET, &cached), 0);
}

TEST(SockAddrCache, FailuresAreNotKeptAndAForgottenTargetIsAskedAgain) {
    KovCOMAddressList list;
    bool cached = true;
    const int before = resolutions.load();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            KovCOMP_ResolveClient("127.0.0.1", "111", AF_UNSPEC, FailingResolve, &list, &cached),
            EAI_NONAME);
        EXPECT_FALSE(cached);
    }
    EXPECT_EQ(resolutions.load() - before, 2);

    EXPECT_EQ(Lookup("112", AF_UNSPEC, &cached), 1);
    KovCOMP_ForgetClient("127.0.0.1", "112", AF_UNSPEC);
    EXPECT_EQ(Lookup("112", AF_UNSPEC, &cached), 1);
    EXPECT_FALSE(cached);
    EXPECT_EQ(Lookup("112", AF_UNSPEC, &cached), 0);
}

TEST(SockAddrCache, TheTargetUsedLongestAgoGivesWay) {
    bool cached = false;
    std::vector<std::string> services;
    for (int i = 0; i <= kKovCOMAddrCacheEntries; ++i) services.push_back(std::to_string(200 + i));
    for (int i = 0; i < kKovCOMAddrCacheEntries; ++i)
        Lookup(services[i].c_str(), AF_UNSPEC, &cached);
    // The first is used again, so the second is now the oldest.
    EXPECT_EQ(Lookup(services[0].c_str(), AF_UNSPEC, &cached), 0);
    EXPECT_EQ(Lookup(services.back().c_str(), AF_UNSPEC, &cached), 1);
    EXPECT_EQ(Lookup(services[0].c_str(), AF_UNSPEC, &cached), 0);
    EXPECT_EQ(Lookup(services[1].c_str(), AF_UNSPEC, &cached), 1);
}

TEST(SockAddrCache, ManyThreadsLookUpAtOnce) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string service = std::to_string(300 + (i * 7 + t) % 24);
                KovCOMAddressList list;
                bool cached = false;
                const int rc = KovCOMP_ResolveClient("127.0.0.1", service.c_str(), AF_UNSPEC,
                                                     CountingResolve, &list, &cached);
                if (rc != 0 || PortOf(list) != std::stoi(service)) ++wrong;
                if (i % 50 == 0) KovCOMP_ForgetClient("127.0.0.1", service.c_str(), AF_UNSPEC);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Names 10.0.0.N "host-N", and has no name for 10.0.0.99.
std::atomic<int> reverse_lookups{0};
int CountingNameInfo(const sockaddr* addr, socklen_t, char* host, socklen_t size, char*, socklen_t,
                     int flags) {
    ++reverse_lookups;
    EXPECT_EQ(flags, NI_NAMEREQD);
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    const int last = static_cast<int>(ntohl(in->sin_addr.s_addr) & 0xff);
    if (last == 99) return EAI_NONAME;
    std::snprintf(host, size, "host-%d", last);
    return 0;
}

// The name of 10.0.0.`last` through the cache; the lookups it cost.
int PeerName(int last, int expect_rc, const char* expect_name) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x0a000000u | static_cast<uint32_t>(last));
    const std::string numeric = "10.0.0." + std::to_string(last);
    char host[64] = "stale";
    bool cached = false;
    const int before = reverse_lookups.load();
    EXPECT_EQ(KovCOMP_PeerName(reinterpret_cast<const sockaddr*>(&a), sizeof a, numeric.c_str(),
                               CountingNameInfo, host, sizeof host, &cached),
              expect_rc);
    if (expect_rc == 0) {
        EXPECT_STREQ(host, expect_name);
    }
    const int cost = reverse_lookups.load() - before;
    EXPECT_EQ(cached, cost == 0);
    return cost;
}

TEST(SockPeerNames, EachAddressIsLookedUpOnceFailuresIncludedAndTheOldestGivesWay) {
    EXPECT_EQ(PeerName(1, 0, "host-1"), 1);
    EXPECT_EQ(PeerName(1, 0, "host-1"), 0);
    EXPECT_EQ(PeerName(2, 0, "host-2"), 1);
    EXPECT_EQ(PeerName(99, EAI_NONAME, nullptr), 1);
    EXPECT_EQ(PeerName(99, EAI_NONAME, nullptr), 0);
    // A full table of newer peers pushes 1 out; 2 stays, being asked for.
    for (int last = 100; last < 100 + kKovCOMPeerNameEntries - 1; ++last) {
        PeerName(last, 0, ("host-" + std::to_string(last)).c_str());
        PeerName(2, 0, "host-2");
    }
    EXPECT_EQ(PeerName(2, 0, "host-2"), 0);
    EXPECT_EQ(PeerName(1, 0, "host-1"), 1);
}

}  // namespace
}  // namespace zelsock_addr_test
