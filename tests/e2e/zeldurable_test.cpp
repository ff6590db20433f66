// Durable adds against the real server program over TCP/IP, on its disk
// cache and database. Every add that was answered 0 was on stable storage
// before its answer left: the sync log of the server shows, between the
// add and its answer, the sync of the document's bytes in their object
// and, after it, a sync of the database log that holds the index row; a
// new object also gets its directories synced. With ZEL_SYNC_COMMIT=0 no
// sync is made. A server killed (SIGKILL) while clients add at full speed
// comes back with every document it answered, found and byte-exact.
//
// A document larger than the server's memory limit is added whole, into a
// new object and appended to it, and retrieved again: the server streams
// it to the cache as it arrives and back out in pieces, its resident
// memory staying near idle. So is an object of a load stored into the
// cache.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelid.h"
#include "catalog/zelsm.h"
#include "db/zelsys.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_session.h"
#include "request/zelcs_storage.h"
#include "request/zelcs_users.h"
#include "storage/zelcssm_object.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zeldurable_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

constexpr std::int32_t kUid = 44;
constexpr const char* kUser = "loader";
constexpr const char* kPassword = "pw44";

// The group "DURABLE" with its application "DUR", appending to objects
// of up to `object_size` bytes.
struct Group : zele2e::TitleGroup {
    explicit Group(std::uint32_t object_size = 1000000)
        : TitleGroup("DURABLE", "DUR", object_size) {}
};

// The group and a user who may add to it and see it, in the set zelinit
// made; fills the group's ids and gives the set's.
KovSid MakeGroup(zele2e::Server& inst, Group* group) {
    const KovSid sid =
        zele2e::AddTitleGroupToTheCacheSet(inst, zele2e::MakeUser(kUid, kUser, kPassword), group);
    group->g.appl_count = 1;
    group->g.appls = &group->appl;
    return sid;
}

// A client logged on as the group's user, with the group's storage set.
struct Loader {
    explicit Loader(int port) : client(port) {}
    ~Loader() {
        if (set != nullptr) KovCS_StorageSetFree(set);
    }
    bool LogOn(KovSid sid) {
        return zele2e::LogOnAs(client, kUser, kPassword) == 0 &&
               KovCS_StorageSetGetInfo(&client.server, sid, nullptr, nullptr, &set) == 0;
    }
    KovCS Add(Group& group, const std::string& title, const std::string& body,
              KovDocHandle* handle) {
        char text[41] = {};
        std::snprintf(text, sizeof text, "%s", title.c_str());
        KovField values[1] = {};
        values[0].str = text;
        std::string data = body;
        client.server.row_user_data = &data;
        *handle = KovDocHandle{};
        const KovCS rc =
            KovCS_DocAdd(&client.server, &group.g, set, values, handle, 'N', 'N', zele2e::Text);
        client.server.row_user_data = nullptr;
        return rc;
    }
    Client client;
    KovStorageSet* set = nullptr;
};

// The body of document `n`: its size and bytes differ from every other's.
std::string Body(int n) {
    std::string body(static_cast<std::size_t>(200 + (n * 337) % 3000), '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(n) * 7) % 251);
    return body;
}

std::vector<std::string> LogLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A "data <path> <size>" line: its path and size.
bool DataLine(const std::string& line, std::string* path, unsigned long long* size) {
    if (line.rfind("data ", 0) != 0) return false;
    const std::size_t space = line.rfind(' ');
    *path = line.substr(5, space - 5);
    *size = std::strtoull(line.c_str() + space + 1, nullptr, 10);
    return true;
}

struct SyncCase {
    const char* name;
    const char* settings;  // lines of the instance's settings file
    bool synced;
};

class SyncLog : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncLog, EveryAnsweredAddWasSyncedBeforeItsAnswer) {
    zele2e::StoppedServer inst(GetParam().settings);
    Group group(8000);  // small objects: some adds start a new one
    const KovSid sid = MakeGroup(inst, &group);
    const std::string log = inst.root + "/sync.log";
    ASSERT_TRUE(inst.StartForeground(false, {"ZEL_SYNC_LOG=" + log}));
    Loader loader(inst.port);
    ASSERT_TRUE(loader.LogOn(sid));

    std::size_t seen = LogLines(log).size();
    int new_objects = 0;
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        KovDocHandle handle{};
        ASSERT_EQ(loader.Add(group, "doc " + std::to_string(n), Body(n), &handle), 0);
        // What was synced between the add and its answer.
        const std::vector<std::string> lines = LogLines(log);
        const std::vector<std::string> mine(lines.begin() + static_cast<long>(seen), lines.end());
        seen = lines.size();
        if (!GetParam().synced) {
            EXPECT_TRUE(mine.empty()) << mine.front();
            continue;
        }
        const std::string object = std::string("/DOC/") + handle.doc_name;
        const unsigned long long end = handle.comp_off + handle.comp_len;
        int bytes_at = -1;
        int log_after = -1;
        bool dir_synced = false;
        for (int i = 0; i < static_cast<int>(mine.size()); ++i) {
            std::string path;
            unsigned long long size = 0;
            if (DataLine(mine[i], &path, &size)) {
                if (EndsWith(path, object) && size >= end && bytes_at < 0) bytes_at = i;
                if (EndsWith(path, "-wal") && bytes_at >= 0) log_after = i;
            } else if (EndsWith(mine[i], "/DOC")) {
                dir_synced = true;
            }
        }
        EXPECT_GE(bytes_at, 0) << "no sync of " << object << " up to " << end;
        EXPECT_GT(log_after, bytes_at) << "no sync of the database log after the bytes";
        // The first document of an object made the object: its directory
        // entry was synced too.
        if (handle.comp_off == 0) {
            ++new_objects;
            EXPECT_TRUE(dir_synced);
        }
    }
    if (GetParam().synced) {
        EXPECT_GE(new_objects, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Durable, SyncLog,
    ::testing::Values(SyncCase{"Threads", "", true},
                      SyncCase{"Processes", "ZEL_USE_THREADS_FOR_REQUEST=0\n", true},
                      SyncCase{"SyncOff", "ZEL_SYNC_COMMIT=0\n", false}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

// An answered document: its body and handle.
struct Answered {
    std::string body;
    KovDocHandle handle;
};

int OnHit(void* data, void* row) {
    const auto* doc = static_cast<const KovDoc*>(row);
    if (doc->values != nullptr && doc->values[0].str != nullptr && doc->handle != nullptr) {
        KovDocHandle handle = *doc->handle;
        handle.text = nullptr;
        (*static_cast<std::map<std::string, KovDocHandle>*>(data))[doc->values[0].str] = handle;
    }
    return 1;  // not kept
}

TEST(Crash, EveryAnsweredDocumentSurvivesAKill) {
    zele2e::Server inst;
    Group group(64000);
    const KovSid sid = MakeGroup(inst, &group);
    ASSERT_TRUE(inst.StartForeground(false));

    // Four clients add as fast as they can; the server is killed once 60
    // adds were answered, while the others are under way.
    constexpr int kClients = 4;
    constexpr std::size_t kBeforeKill = 60;
    std::mutex mu;
    std::condition_variable changed;
    std::map<std::string, Answered> answered;
    int ended = 0;
    std::atomic<bool> killed{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            Loader loader(inst.port);
            if (loader.LogOn(sid)) {
                for (int n = c; !killed.load(); n += kClients) {
                    const std::string title = "doc " + std::to_string(n);
                    KovDocHandle handle{};
                    if (loader.Add(group, title, Body(n), &handle) != 0) break;
                    std::lock_guard<std::mutex> hold(mu);
                    answered[title] = Answered{Body(n), handle};
                    changed.notify_all();
                }
            }
            std::lock_guard<std::mutex> hold(mu);
            ++ended;
            changed.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> hold(mu);
        changed.wait_for(hold, zele2e::kPatience,
                         [&] { return answered.size() >= kBeforeKill || ended == kClients; });
    }
    killed = true;
    ASSERT_EQ(kill(inst.child, SIGKILL), 0);
    ASSERT_EQ(waitpid(inst.child, nullptr, 0), inst.child);
    inst.child = 0;
    for (std::thread& t : clients) t.join();
    ASSERT_GE(answered.size(), kBeforeKill);

    // Back up: every answered document is found, and its bytes are whole.
    ASSERT_TRUE(inst.StartForeground(false));
    Loader reader(inst.port);
    ASSERT_TRUE(reader.LogOn(sid));
    KovServer* s = &reader.client.server;
    std::map<std::string, KovDocHandle> found;
    s->row_user_data = &found;
    ASSERT_EQ(KovCS_DocQuery(s, &group.g, nullptr, nullptr, nullptr, nullptr, 0, 'N', nullptr, 0,
                             nullptr, 0, OnHit),
              0);
    s->row_user_data = nullptr;
    for (auto& [title, doc] : answered) {
        SCOPED_TRACE(title);
        auto it = found.find(title);
        ASSERT_NE(it, found.end()) << "an answered document is not found";
        EXPECT_STREQ(it->second.doc_name, doc.handle.doc_name);
        EXPECT_EQ(it->second.comp_off, doc.handle.comp_off);
        char text[41] = {};
        std::snprintf(text, sizeof text, "%s", title.c_str());
        KovField values[1] = {};
        values[0].str = text;
        KovDoc row{};
        row.values = values;
        row.handle = &it->second;
        std::string got;
        s->row_user_data = &got;
        EXPECT_EQ(KovCS_DocGet(s, &group.g, &group.appl, reader.set, &row, nullptr, 'A', 'N', 'N',
                               0, 1, zele2e::Collect, nullptr, 0, 0, 0),
                  0);
        s->row_user_data = nullptr;
        EXPECT_TRUE(got == doc.body) << got.size() << " bytes back of " << doc.body.size();
    }
    KovCS_ServerLogoff(s);
    EXPECT_TRUE(inst.Stop());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // its allocator reserves and keeps memory of its own
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A "Vm...:" figure of a process's status, in KiB.
long StatusKiB(pid_t pid, const std::string& key) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// Sets the soft limit of the address space of `pid`.
bool LimitAddressSpace(pid_t pid, rlim_t bytes) {
    struct rlimit now {};
    if (prlimit(pid, RLIMIT_AS, nullptr, &now) != 0) return false;
    struct rlimit limit = now;
    limit.rlim_cur = std::min(bytes, now.rlim_max);
    return prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

// The resident memory of the server through one call. Before it, the
// server's address space is limited to what it maps then plus less room
// than the data the call moves, and its peak of resident memory is reset;
// after it, the peak's rise above the resident memory at the start is
// printed and given (KiB) and the limit lifted. A sanitized build's
// allocator keeps memory of its own: it is not watched (Rise gives 0).
class MemoryWatch {
  public:
    static constexpr rlim_t kHeadroom = 40u << 20;

    explicit MemoryWatch(pid_t server) : server_(server) {}
    ~MemoryWatch() {
        if (limited_) LimitAddressSpace(server_, RLIM_INFINITY);
    }
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;

    void Start() {
        idle_ = StatusKiB(server_, "VmRSS");
        if (kSanitized) return;
        const long mapped = StatusKiB(server_, "VmSize");
        ASSERT_GT(mapped, 0);
        ASSERT_TRUE(LimitAddressSpace(server_, static_cast<rlim_t>(mapped) * 1024 + kHeadroom));
        limited_ = true;
        zele2e::WriteFile("/proc/" + std::to_string(server_) + "/clear_refs", "5");
    }
    long Rise(const char* what) {
        if (kSanitized) return 0;
        const long peak = StatusKiB(server_, "VmHWM");
        std::printf("%s: server RSS idle %ld KiB, peak %ld KiB (+%ld KiB)\n", what, idle_, peak,
                    peak - idle_);
        EXPECT_TRUE(LimitAddressSpace(server_, RLIM_INFINITY));
        limited_ = false;
        return peak - idle_;
    }

  private:
    pid_t server_;
    long idle_ = 0;
    bool limited_ = false;
};

// What the server may take above idle while it moves a large document.
constexpr long kMostRiseKiB = 16 * 1024;

// 64 MiB whose bytes differ from one page to the next.
constexpr std::size_t kLargeSize = 64u << 20;
char LargeByte(std::size_t i) {
    return static_cast<char>((i * 131 + i / 4096) % 253);
}
std::string LargeBody() {
    std::string body(kLargeSize, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = LargeByte(i);
    return body;
}

// A data function giving the large body in pieces of 1 MiB made as they
// are asked for (the callback data counts the bytes given): whoever passes
// them on holds one at a time.
int LargePieces(void* data, char** bytes, std::uint32_t* length) {
    constexpr std::size_t kPiece = 1u << 20;
    auto* given = static_cast<std::size_t*>(data);
    *bytes = nullptr;
    *length = 0;
    if (*given >= kLargeSize) return 1;
    char* piece = static_cast<char*>(std::malloc(kPiece));
    if (piece == nullptr) return -2;
    for (std::size_t i = 0; i < kPiece; ++i) piece[i] = LargeByte(*given + i);
    *given += kPiece;
    *bytes = piece;
    *length = static_cast<std::uint32_t>(kPiece);
    return 1;  // handed over
}

TEST(LargeAdd, ADocumentLargerThanTheServersMemoryLimitIsStreamedToTheCache) {
    zele2e::StoppedServer inst;
    Group group(300000000);
    const KovSid sid = MakeGroup(inst, &group);
    ASSERT_TRUE(inst.StartForeground(false));
    Loader loader(inst.port);
    ASSERT_TRUE(loader.LogOn(sid));
    const std::string body = LargeBody();
    const std::uint32_t large = static_cast<std::uint32_t>(body.size());
    // The first goes into a new object, the second is appended to it.
    KovDocHandle handles[2] = {};
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        MemoryWatch watch(inst.child);
        ASSERT_NO_FATAL_FAILURE(watch.Start());
        ASSERT_EQ(loader.Add(group, "large " + std::to_string(n), body, &handles[n]), 0);
        EXPECT_LT(watch.Rise("add"), kMostRiseKiB) << "the document was held in memory";
        EXPECT_EQ(handles[n].comp_len, large);
    }
    EXPECT_STREQ(handles[1].doc_name, handles[0].doc_name);
    EXPECT_EQ(handles[0].comp_off, 0u);
    EXPECT_EQ(handles[1].comp_off, large);

    // Both come back whole, recompressed for the way out by the server's
    // choice, in pieces: the server holds neither whole.
    KovServer* s = &loader.client.server;
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        char title[41] = {};
        std::snprintf(title, sizeof title, "large %d", n);
        KovField values[1] = {};
        values[0].str = title;
        KovDoc row{};
        row.values = values;
        row.handle = &handles[n];
        std::string got;
        s->row_user_data = &got;
        MemoryWatch watch(inst.child);
        ASSERT_NO_FATAL_FAILURE(watch.Start());
        EXPECT_EQ(KovCS_DocGet(s, &group.g, &group.appl, loader.set, &row, nullptr, 'A', 'N', 'N',
                               0, 1, zele2e::Collect, nullptr, 0, 0, 0),
                  0);
        EXPECT_LT(watch.Rise("retrieval"), kMostRiseKiB) << "the document was held in memory";
        s->row_user_data = nullptr;
        EXPECT_TRUE(got == body) << got.size() << " bytes back";
    }
}

// An add that a process passes on to the group's own server (here the
// client library, whose request code a server that forwards an add runs
// too) goes on piece by piece as its data function gives them: neither the
// forwarding process nor the server holds the document.
TEST(LargeAdd, AnAddPassedOnToTheGroupsServerGoesOnInPieces) {
    zele2e::StoppedServer inst;
    Group group(300000000);
    const KovSid sid = MakeGroup(inst, &group);
    ASSERT_TRUE(inst.StartForeground(false));
    Loader loader(inst.port);
    ASSERT_TRUE(loader.LogOn(sid));
    KovServer* s = &loader.client.server;
    // The group as read through the connection to its server.
    group.g.owner = s;

    char title[41] = "passed on";
    KovField values[1] = {};
    values[0].str = title;
    KovDocHandle handle{};
    std::size_t given = 0;
    s->row_user_data = &given;
    MemoryWatch watch(inst.child);
    ASSERT_NO_FATAL_FAILURE(watch.Start());
    const long idle = StatusKiB(getpid(), "VmRSS");
    if (!kSanitized) zele2e::WriteFile("/proc/self/clear_refs", "5");
    ASSERT_EQ(KovCS_DocAdd(s, &group.g, loader.set, values, &handle, 'N', 'N', LargePieces), 0);
    if (!kSanitized) {
        const long peak = StatusKiB(getpid(), "VmHWM");
        std::printf("passing on: RSS idle %ld KiB, peak %ld KiB (+%ld KiB)\n", idle, peak,
                    peak - idle);
        EXPECT_LT(peak - idle, kMostRiseKiB) << "the document was held where it was passed on";
    }
    EXPECT_LT(watch.Rise("add passed on"), kMostRiseKiB) << "the document was held in memory";
    s->row_user_data = nullptr;
    EXPECT_EQ(handle.comp_len, kLargeSize);

    KovDoc row{};
    row.values = values;
    row.handle = &handle;
    std::string got;
    s->row_user_data = &got;
    EXPECT_EQ(KovCS_DocGet(s, &group.g, &group.appl, loader.set, &row, nullptr, 'A', 'N', 'N', 0, 1,
                           zele2e::Collect, nullptr, 0, 0, 0),
              0);
    s->row_user_data = nullptr;
    EXPECT_TRUE(got == LargeBody()) << got.size() << " bytes back";
}

// An object of a load, stored into the cache alone, is written as it
// arrives, and comes back whole in pieces.
TEST(LargeAdd, ALoadObjectLargerThanTheServersMemoryLimitIsStreamedToTheCache) {
    zele2e::StoppedServer inst;
    Group group;
    const KovSid sid = MakeGroup(inst, &group);
    ASSERT_TRUE(inst.StartForeground(false));
    Loader loader(inst.port);
    ASSERT_TRUE(loader.LogOn(sid));
    const std::string body = LargeBody();
    KovServer* s = &loader.client.server;

    std::string data = body;
    s->row_user_data = &data;
    std::uint32_t stored = 0;
    {
        MemoryWatch watch(inst.child);
        ASSERT_NO_FATAL_FAILURE(watch.Start());
        ASSERT_EQ(KovCSP_SMStore(s, &group.g, nullptr, nullptr, kKovSMCache | kKovSMPrimary,
                                 "9FAA1", 'N', 'N', 20250, &stored, zele2e::Text),
                  0);
        EXPECT_LT(watch.Rise("load object"), kMostRiseKiB) << "the object was held in memory";
    }
    EXPECT_EQ(stored, body.size());

    // Read back whole, to the end of the object, in pieces.
    std::string got;
    s->row_user_data = &got;
    KovSMLocationFlags tiers = kKovSMCache;
    {
        MemoryWatch watch(inst.child);
        ASSERT_NO_FATAL_FAILURE(watch.Start());
        EXPECT_EQ(KovCSP_SMRetrieve(s, &group.g, nullptr, nullptr, &tiers, "9FAA1", 0, 0, 0,
                                    zele2e::Collect),
                  0);
        EXPECT_LT(watch.Rise("load object retrieval"), kMostRiseKiB)
            << "the object was held in memory";
    }
    s->row_user_data = nullptr;
    EXPECT_TRUE(got == body) << got.size() << " bytes back";
}

}  // namespace

}  // namespace zeldurable_test
