// The transport's cache of resolved server addresses: one resolution per
// target, targets told apart by host, port and family, failures never kept,
// a forgotten target asked again, the target used longest ago giving way,
// and lookups from many threads at once. The resolver is a counting stand-in
// over the real one, asked only for numeric hosts.
#include "wire/zelsock_addr.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
