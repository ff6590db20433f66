// The road every user takes, against the real server program over TCP/IP
// on an instance exactly as zelinit makes it (its cache storage set and the
// "System Log" group): a user adds two documents (request 96), finds both
// (162), and gets each one's bytes back as they were given (165). The index rows land in one
// segment table named after the group and its first segment id, whose catalogue row counts the two
// rows inserted.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelid.h"
#include "catalog/zelsm.h"
#include "db/zelseg.h"
#include "db/zelsys.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_session.h"
#include "request/zelcs_storage.h"
#include "request/zelcs_users.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zelmainroad_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

constexpr std::int32_t kRoadUid = 43;

// The group of the road: one text field, no segment field (documents are
// dated the day they are added), stored in the set that zelinit made.
struct RoadGroup : zele2e::TitleGroup {
    RoadGroup() : TitleGroup("ROAD", "ROAD", 1000000) {}
};

class RoadInstance : public zele2e::StoppedServer {
  public:
    explicit RoadInstance(const std::string& settings = "", const std::string& owner = "")
        : zele2e::StoppedServer(settings, owner) {}
};

// A hit of the search: its title and handle.
struct Hit {
    std::string title;
    KovDocHandle handle;
};
int OnHit(void* data, void* row) {
    const auto* doc = static_cast<const KovDoc*>(row);
    Hit hit{doc->values != nullptr && doc->values[0].str != nullptr ? doc->values[0].str : "",
            doc->handle != nullptr ? *doc->handle : KovDocHandle{}};
    hit.handle.text = nullptr;
    static_cast<std::vector<Hit>*>(data)->push_back(hit);
    return 1;  // not kept
}

// What the road's catalogue holds: the user "road" (password "pw43") with
// the rights to see and add in the group, the group with one application,
// in the set zelinit made.
struct Road {
    KovAgid agid = 0;
    KovSid sid = 0;
    KovAid aid = 0;
    std::string agid_name;
};
Road MakeRoad(zele2e::Server& inst) {
    Road road;
    RoadGroup group;
    road.sid = zele2e::AddTitleGroupToTheCacheSet(inst, zele2e::MakeUser(kRoadUid, "road", "pw43"),
                                                  &group);
    road.agid = group.g.agid;
    road.aid = group.appl.aid;
    road.agid_name = group.g.agid_name;
    return road;
}

// The "Uid:" or "Gid:" line of a process's status: real, effective, saved
// and file system ids.
std::string IdsOf(pid_t pid, const std::string& which) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(which, 0) == 0) return line;
    return "";
}

// The road on `inst`: its catalogue made, two documents added, found and
// read back, the segment's row count. With `owner`, the server must run
// with every id that user's.
void TravelTheRoad(RoadInstance& inst, const passwd* owner = nullptr) {
    const Road road = MakeRoad(inst);
    const KovAgid agid = road.agid;
    const KovSid sid = road.sid;
    const KovAid aid = road.aid;
    const std::string agid_name = road.agid_name;
    ASSERT_GE(agid, 5000);
    // The server's console lines go to a file of the tree.
    ASSERT_TRUE(inst.StartWithConsole());
    const std::string console = inst.root + "/console.txt";
    if (owner != nullptr) {
        const std::string uid = std::to_string(owner->pw_uid);
        const std::string gid = std::to_string(owner->pw_gid);
        EXPECT_EQ(IdsOf(inst.child, "Uid:"), "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
        EXPECT_EQ(IdsOf(inst.child, "Gid:"), "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid);
    }

    Client client(inst.port);
    ASSERT_EQ(zele2e::LogOnAs(client, "road", "pw43"), 0);
    KovServer* s = &client.server;
    KovStorageSet* set = nullptr;
    ASSERT_EQ(KovCS_StorageSetGetInfo(s, sid, nullptr, nullptr, &set), 0);

    RoadGroup group;
    group.g.agid = agid;
    group.g.sid = sid;
    group.appl.aid = aid;
    std::strcpy(group.g.agid_name, agid_name.c_str());
    group.g.appl_count = 1;
    group.g.appls = &group.appl;

    // Two documents, the second with every byte value.
    std::string second;
    for (int i = 0; i < 1024; ++i) second.push_back(static_cast<char>(i % 256));
    const std::string bodies[] = {"The first document of the road.\n", second};
    char titles[2][16] = {"first", "second"};
    KovDocHandle handles[2] = {};
    for (int i = 0; i < 2; ++i) {
        KovField values[1] = {};
        values[0].str = titles[i];
        std::string data = bodies[i];
        s->row_user_data = &data;
        ASSERT_EQ(KovCS_DocAdd(s, &group.g, set, values, &handles[i], 'N', 'N', zele2e::Text), 0)
            << i;
        s->row_user_data = nullptr;
    }
    // The first went into a new object, the second was appended to it.
    EXPECT_NE(handles[0].doc_name[0], '\0');
    EXPECT_STREQ(handles[1].doc_name, handles[0].doc_name);
    EXPECT_EQ(handles[0].comp_off, 0u);
    EXPECT_EQ(handles[0].comp_len, bodies[0].size());
    EXPECT_EQ(handles[1].comp_off, bodies[0].size());
    EXPECT_EQ(handles[1].comp_len, bodies[1].size());

    std::vector<Hit> hits;
    s->row_user_data = &hits;
    ASSERT_EQ(KovCS_DocQuery(s, &group.g, nullptr, nullptr, nullptr, nullptr, 0, 'N', nullptr, 0,
                             nullptr, 0, OnHit),
              0);
    s->row_user_data = nullptr;
    ASSERT_EQ(hits.size(), 2u);

    // Each hit's bytes come back exactly as they were added.
    for (Hit& hit : hits) {
        const int i = hit.title == "first" ? 0 : 1;
        SCOPED_TRACE(hit.title);
        EXPECT_EQ(hit.title, titles[i]);
        EXPECT_STREQ(hit.handle.doc_name, handles[i].doc_name);
        EXPECT_EQ(hit.handle.comp_off, handles[i].comp_off);
        EXPECT_EQ(hit.handle.comp_len, handles[i].comp_len);
        KovField values[1] = {};
        values[0].str = titles[i];
        KovDoc doc{};
        doc.values = values;
        doc.handle = &hit.handle;
        std::string got;
        s->row_user_data = &got;
        EXPECT_EQ(KovCS_DocGet(s, &group.g, &group.appl, set, &doc, nullptr, 'A', 'N', 'N', 0, 1,
                               zele2e::Collect, nullptr, 0, 0, 0),
                  0);
        s->row_user_data = nullptr;
        EXPECT_TRUE(got == bodies[i]) << got.size() << " bytes back of " << bodies[i].size() << "\n"
                                      << ReadFile(console);
    }

    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
    KovCS_StorageSetFree(set);
    ASSERT_TRUE(inst.Stop());

    // One segment table, named after the group and its first segment id,
    // holding the two rows.
    zele2e::ChangeCatalog(inst, [&](KovServer* db) {
        KovSegment seg{};
        int rc = KovDB_SegmentQuery(db, agid, 0, 0, 0, nullptr, nullptr, &seg);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(std::string(seg.table_name), agid_name + "1");
        EXPECT_EQ(seg.ins_rows, 2u);
        EXPECT_EQ(KovDB_SegmentQueryNext(db, &seg), kKovCSNotFound);
        return rc;
    });
}

TEST(MainRoad, TwoDocumentsAreAddedFoundAndRetrievedByteExact) {
    RoadInstance inst;
    TravelTheRoad(inst);
}

// Started by root for an instance of an unprivileged owner, the server
// becomes that owner before it serves, and the road goes as before. The
// object the documents went to is the owner's, and read-only to it (the
// group has no migration), yet both were appended to it.
TEST(MainRoad, AServerStartedByRootServesTheRoadAsTheInstanceOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only root starts a server for another owner";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    const passwd owner = *nobody;
    RoadInstance inst("", "nobody");
    ASSERT_NO_FATAL_FAILURE(TravelTheRoad(inst, &owner));
    int objects = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             inst.root + "/data/" + inst.instance + "/cache")) {
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            entry.path().string().find("/DOC/") == std::string::npos)
            continue;
        ++objects;
        EXPECT_EQ(st.st_uid, owner.pw_uid) << entry.path();
        EXPECT_EQ(st.st_mode & 07777, 0400u) << entry.path();
    }
    EXPECT_GE(objects, 1);
}

// A connection kept for many adds checks its caller once: its own adds
// change no user or right, so they leave the kept check good. A removal
// of the caller by another connection still counts from the very next add,
// also when it falls between two of the kept connection's adds.
TEST(MainRoad, AKeptConnectionsAddsSeeTheCallerRemovedElsewhere) {
    RoadInstance inst;
    inst.KeepConnections();
    const Road road = MakeRoad(inst);
    ASSERT_GE(road.agid, 5000);
    ASSERT_TRUE(inst.StartForeground(false));

    Client admin(inst.port);
    ASSERT_EQ(zele2e::LogOn(admin), 0);
    Client client(inst.port);
    ASSERT_EQ(zele2e::LogOnAs(client, "road", "pw43"), 0);
    KovServer* s = &client.server;
    KovStorageSet* set = nullptr;
    ASSERT_EQ(KovCS_StorageSetGetInfo(s, road.sid, nullptr, nullptr, &set), 0);
    RoadGroup group;
    group.g.agid = road.agid;
    group.g.sid = road.sid;
    group.appl.aid = road.aid;
    std::strcpy(group.g.agid_name, road.agid_name.c_str());
    group.g.appl_count = 1;
    group.g.appls = &group.appl;

    auto add = [&](int n) {
        char title[16];
        std::snprintf(title, sizeof title, "doc %d", n);
        KovField values[1] = {};
        values[0].str = title;
        std::string data = "body of " + std::string(title);
        s->row_user_data = &data;
        KovDocHandle handle{};
        const KovCS rc = KovCS_DocAdd(s, &group.g, set, values, &handle, 'N', 'N', zele2e::Text);
        s->row_user_data = nullptr;
        return rc;
    };
    for (int n = 0; n < 4; ++n) ASSERT_EQ(add(n), 0) << n;
    // Another connection's write between two adds (a user of its own
    // added) leaves the next add served as before, from a check read again.
    KovPasswdRC status = -1;
    KovUser other{};
    other.uid = kRoadUid + 1;
    std::strcpy(other.userid, "other");
    std::strcpy(other.passwd, "other44");
    std::strcpy(other.name, "other");
    ASSERT_EQ(KovCS_UserAdd(&admin.server, &other, &status), 0);
    ASSERT_EQ(add(4), 0);

    KovUser gone{};
    gone.uid = kRoadUid;
    std::strcpy(gone.userid, "road");
    ASSERT_EQ(KovCS_UserDelete(&admin.server, &gone), 0);
    EXPECT_EQ(add(5), kKovCSNotAuthorised);
    EXPECT_EQ(add(6), kKovCSNotAuthorised);
    KovCS_StorageSetFree(set);
}

}  // namespace
}  // namespace zelmainroad_test
