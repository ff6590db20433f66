// Stored-object and load requests against the real server program over
// TCP/IP, on its disk cache: a user with the rights stores, finds, reads
// and unloads an object, and the group's log flags bring the store and
// retrieval messages; a client that names no load, or a name that is not a
// load id, deletes nothing; a load row needs the add right. On an instance
// with the archive plug-in, only the system administrator starts a cache
// maintenance pass (request 107), and its migration moves the waiting
// object into archive storage.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelid.h"
#include "catalog/zelsm.h"
#include "db/zeldoc.h"
#include "db/zelsys.h"
#include "platform/zeldate.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_session.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zelobjects_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

constexpr KovAgid kAgid = 5001;

// Group 5001 "OBJECTS" (cache directory "OBJ") with one field; it keeps
// documents in the cache for 30 days, without migration, and logs stores
// and retrievals.
struct Group {
    Group() {
        std::strcpy(field.name, "DAY");
        field.type = 'I';
        g.agid = kAgid;
        std::strcpy(g.name, "OBJECTS");
        std::strcpy(g.agid_name, "OBJ");
        g.sm_cache_doc = 30;
        g.mgrt_cache_date = -1;
        g.log = 0x20 | 0x40;
        g.field_count = 1;
        g.fields = &field;
    }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    KovFieldFixedInfo field{};
    KovApplGroup g{};
};

class ObjectsOverTcp : public zele2e::ServerPerSuite<ObjectsOverTcp> {
  public:
    static int Seed(KovServer* s) {
        // "viewer" may only read the group's documents; "loader" may
        // also add and delete them.
        KovUser viewer = zele2e::MakeUser(41, "viewer", "pw41");
        KovUser loader = zele2e::MakeUser(42, "loader", "pw42");
        int rc = KovDB_UserAdd(s, &viewer);
        if (rc == 0) rc = KovDB_UserAdd(s, &loader);
        Group group;
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &group.g);
        KovIdApplGroup views{41, 0x1, 0x1, 0x0, nullptr};
        KovIdApplGroup loads{42, 0x1, 0x7, 0x0, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kAgid, 41, &views);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kAgid, 42, &loads);
        if (rc == 0) rc = zele2e::LogEveryClass(s);
        return rc;
    }
    static ::testing::AssertionResult Start(zele2e::StoppedServer& inst) {
        return inst.StartWithConsole();
    }
};

KovCS Store(KovServer* s, Group& group, const char* object, std::string text) {
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    s->row_user_data = &text;
    std::uint32_t size = 0;
    const KovCS rc = KovCSP_SMStore(s, &group.g, nullptr, nullptr, 0x1, object, 'N', 'N', 20250,
                                    &size, zele2e::Text);
    s->row_user_data = nullptr;
    if (rc == 0) {
        EXPECT_EQ(size, length);
    }
    return rc;
}

std::string Retrieve(KovServer* s, Group& group, const char* object, KovCS* rc,
                     std::uint32_t offset = 0, std::uint32_t length = 0) {
    std::string data;
    s->row_user_data = &data;
    KovSMLocationFlags tiers = 0x1;
    *rc = KovCSP_SMRetrieve(s, &group.g, nullptr, nullptr, &tiers, object, offset, length, 1,
                            zele2e::Collect);
    s->row_user_data = nullptr;
    return data;
}

char Where(KovServer* s, Group& group, const char* object) {
    char status = 9;
    EXPECT_EQ(
        KovCSP_SMQuery(s, &group.g, nullptr, nullptr, 0x1, nullptr, object, 0, 0, &status, nullptr),
        0);
    return status;
}

KovCS Unload(KovServer* s, Group& group, const char* name) {
    KovLoad load{};
    load.agid = kAgid;
    std::strcpy(load.name, name);
    return KovCSP_SMUnLoad(s, &group.g, nullptr, &load);
}

TEST_F(ObjectsOverTcp, AnObjectIsStoredFoundReadAndUnloaded) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "loader", "pw42"), 0);
    KovServer* s = &client.server;
    Group group;
    // The client claims no rights: the server uses the catalogue's.
    group.g.id_applgroup = {42, 0, 0, 0, nullptr};
    ASSERT_EQ(Store(s, group, "2FAA1", "payload"), 0);
    EXPECT_EQ(Where(s, group, "2FAA1"), 1);
    KovCS rc = 0;
    EXPECT_EQ(Retrieve(s, group, "2FAA1", &rc), "payload");
    EXPECT_EQ(rc, 0);

    // One store message for the one place stored in, and the retrieval's.
    const std::string console = zele2e::Logged(*inst_);
    EXPECT_NE(console.find("ApplGroup ObjStore: Name(OBJECTS) Agid(5001) NodeName(-CACHE-)"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("ObjStore", console.find("ObjStore") + 1), std::string::npos);
    EXPECT_NE(console.find("ApplGroup ObjRetrieve: Name(OBJECTS) Agid(5001) ObjName(2FAA1)"),
              std::string::npos)
        << console;

    // Names that are not load ids delete nothing.
    for (const char* name : {"", "../OBJ", "2F*", "2faa"})
        EXPECT_EQ(Unload(s, group, name), kKovCSFailed) << name;
    EXPECT_EQ(Where(s, group, "2FAA1"), 1);
    ASSERT_EQ(Unload(s, group, "2FAA"), 0);
    EXPECT_NE(zele2e::Logged(*inst_).find("LoadId(2FAA) Objects Deleted(1)"), std::string::npos);
    // Gone from the cache, and this server has no other place to look.
    EXPECT_EQ(Retrieve(s, group, "2FAA1", &rc), "");
    EXPECT_EQ(rc, kKovCSFailed);
    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
}

// Every path of the install tree outside the instance's cache directory,
// database journals aside (they come and go with each unit of work).
std::set<std::string> OutsideTheCache(const zele2e::Server& inst) {
    const std::filesystem::path root = inst.root;
    const std::filesystem::path cache = root / "data" / inst.instance / "cache";
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path() == cache) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = it->path().filename().string();
        if (name.ends_with("-journal") || name.ends_with("-wal") || name.ends_with("-shm"))
            continue;
        paths.insert(it->path().lexically_relative(root).string());
    }
    return paths;
}

// Every file below `dir` (the archive plug-in's tree).
std::vector<std::string> ArchiveFiles(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path().lexically_relative(dir));
    }
    return files;
}

// Whether an object file of that name lies below `dir`, and where.
std::vector<std::string> Found(const std::string& dir, const std::string& object) {
    std::vector<std::string> where;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() == object) where.push_back(it->path().lexically_relative(dir));
    }
    return where;
}

TEST_F(ObjectsOverTcp, StoreReadPartQueryAndDeleteWithAClientGroupNamingOtherDirectories) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "loader", "pw42"), 0);
    KovServer* s = &client.server;
    const std::string cache = inst_->root + "/data/" + inst_->instance + "/cache";
    const std::string text = "0123456789ABCDEFGHIJabcdefghij";
    for (const char* forged : {"OBJ", "../..", "../../..", "..", "OTHER"}) {
        SCOPED_TRACE(forged);
        // The body carries the group with a directory name of the client's
        // choosing; the server addresses storage with its catalogue row.
        Group group;
        std::strcpy(group.g.agid_name, forged);
        const auto before = OutsideTheCache(*inst_);
        ASSERT_EQ(Store(s, group, "1FAA1", text), 0);  // request 87
        const std::vector<std::string> where = Found(cache, "1FAA1");
        // The object, and its entry in the retrieval directory, under the
        // catalogue's directory name only.
        ASSERT_FALSE(where.empty());
        for (const std::string& path : where)
            EXPECT_TRUE(path.ends_with("/OBJ/DOC/1FAA1")) << testing::PrintToString(where);
        KovCS rc = -1;
        EXPECT_EQ(Retrieve(s, group, "1FAA1", &rc, 10, 10), "ABCDEFGHIJ");  // request 164
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(Where(s, group, "1FAA1"), 1);  // request 102
        ASSERT_EQ(Unload(s, group, "1FAA"), 0);  // request 89
        EXPECT_TRUE(Found(cache, "1FAA1").empty());
        EXPECT_EQ(Retrieve(s, group, "1FAA1", &rc), "");
        EXPECT_EQ(rc, kKovCSFailed);
        EXPECT_EQ(OutsideTheCache(*inst_), before);
    }
    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
}

TEST_F(ObjectsOverTcp, AViewerMayReadButNotStoreUnloadOrAddLoads) {
    Client loader(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(loader, "loader", "pw42"), 0);
    Group group;
    ASSERT_EQ(Store(&loader.server, group, "3FAA1", "payload"), 0);

    Client viewer(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(viewer, "viewer", "pw41"), 0);
    KovServer* s = &viewer.server;
    // Forged rights count for nothing.
    group.g.id_applgroup = {41, 0xF, 0xFF, 0xFF, nullptr};
    EXPECT_EQ(Store(s, group, "3FAA2", "payload"), kKovCSNotAuthorised);
    EXPECT_EQ(Unload(s, group, "3FAA"), kKovCSNotAuthorised);
    KovCS rc = 0;
    EXPECT_EQ(Retrieve(s, group, "3FAA1", &rc), "payload");
    EXPECT_EQ(rc, 0);

    KovLoad load{};
    load.agid = kAgid;
    load.pri_nid = 1;
    std::strcpy(load.name, "3FAA");
    EXPECT_EQ(KovCS_LoadAdd(s, &load), kKovCSNotAuthorised);
    std::strcpy(load.name, "");
    EXPECT_EQ(KovCS_LoadAdd(&loader.server, &load), kKovCSFailed);
    std::strcpy(load.name, "3FAA");
    EXPECT_EQ(KovCS_LoadAdd(&loader.server, &load), 0);

    std::vector<std::string> names;
    zele2e::ChangeCatalog(*inst_, [&](KovServer* record) {
        KovLoad read{};
        int found = KovDB_LoadQuery(record, kAgid, 0, 0, 1, &read);
        while (found == 0) {
            names.emplace_back(read.name, strnlen(read.name, sizeof read.name));
            found = KovDB_LoadQueryNext(record, &read);
        }
        return found == kKovCSNotFound ? 0 : found;
    });
    EXPECT_EQ(names, std::vector<std::string>{"3FAA"});
}

// --- Cache maintenance -----------------------------------------------------------------

constexpr KovAgid kMigratingAgid = 5002;

// Group 5002 "MIGRATES" (cache directory "MIG") on storage set 31, whose
// one node is this server's archive storage: a stored object waits in the
// cache for migration from its own date on.
struct MigratingGroup : Group {
    MigratingGroup() {
        g.agid = kMigratingAgid;
        std::strcpy(g.name, "MIGRATES");
        std::strcpy(g.agid_name, "MIG");
        g.sid = 31;
        g.mgrt_cache_date = 0;
        g.sm_cache_delta = 0;
        g.log = 0;
        node.nid = 1;
        node.status = 0x02 | 0x04;
        std::strcpy(node.name, "NODE1");
        std::strcpy(node.logon, "node1");
        list = {&g, nullptr};
    }
    KovStorageNode node{};
    KovApplGroupList list{};
};

class MaintInstance : public zele2e::StoppedServer {
  public:
    MaintInstance() {
        EXPECT_TRUE(UseArchiveStorage());
        archive = root + "/archive";
        std::filesystem::create_directories(archive);
    }
    std::string archive;
};

class CacheMaintOverTcp : public zele2e::ServerPerSuite<CacheMaintOverTcp, MaintInstance> {
  public:
    static int Seed(KovServer* s) {
        // "keeper" holds every document right on the group but no
        // authority.
        KovUser keeper = zele2e::MakeUser(43, "keeper", "pw43");
        int rc = KovDB_UserAdd(s, &keeper);
        MigratingGroup group;
        KovStorageSet set{};
        set.sid = 31;
        std::strcpy(set.name, "ARCHIVED");
        if (rc == 0) rc = KovDB_StorageSetAdd(s, &set);
        if (rc == 0) rc = KovDB_StorageNodeAdd(s, set.sid, &group.node);
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &group.g);
        KovIdApplGroup everybody{0, 0x1, 0x1, 0x0, nullptr};
        KovIdApplGroup keeps{43, 0x1, 0x7, 0x0, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kMigratingAgid, 0, &everybody);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kMigratingAgid, 43, &keeps);
        if (rc == 0) rc = zele2e::LogEveryClass(s);
        return rc;
    }
    static ::testing::AssertionResult Start(MaintInstance& inst) {
        return inst.StartWithConsole({"ZEL_SMS_ROOT=" + inst.archive});
    }
};

// Request 107 with fill marks 0 and 100 and the statistics threshold 101.
KovCS Maint(KovServer* s, MigratingGroup& group, KovSMMaintMask mask, KovDateType date) {
    return KovCS_SMMaint(s, nullptr, &group.list, 0, mask, date, 0, 100, 101);
}

TEST_F(CacheMaintOverTcp, OnlyTheAdministratorMigratesAndTheArchiveCopyIsTheCaches) {
    const KovDateType today = KovDate_GetCurrent('D');
    Client keeper(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(keeper, "keeper", "pw43"), 0);
    MigratingGroup group;
    // Into the cache only, waiting for migration to node 1.
    std::string text = "migrated bytes";
    keeper.server.row_user_data = &text;
    std::uint32_t size = 0;
    ASSERT_EQ(KovCSP_SMStore(&keeper.server, &group.g, &group.node, nullptr, 0x1 | 0x2, "4FAA1",
                             'N', 'N', 20250, &size, zele2e::Text),
              0)
        << zele2e::Logged(*inst_);
    keeper.server.row_user_data = nullptr;
    const std::string cache = inst_->root + "/data/" + inst_->instance + "/cache";
    ASSERT_FALSE(Found(cache, "4FAA1").empty());
    EXPECT_TRUE(ArchiveFiles(inst_->archive).empty());

    // A user with every document right, a forged authority or a forged
    // group record is still no administrator.
    group.g.id_applgroup = {43, 0xF, 0xFF, 0xFF, nullptr};
    EXPECT_EQ(Maint(&keeper.server, group, 0x2, today), kKovCSNotAuthorised);
    keeper.server.sec_id->authority = 0x4;
    EXPECT_EQ(Maint(&keeper.server, group, 0x1 | 0x2, today), kKovCSNotAuthorised);
    EXPECT_TRUE(ArchiveFiles(inst_->archive).empty());
    ASSERT_FALSE(Found(cache, "4FAA1").empty());
    EXPECT_EQ(KovCS_ServerLogoff(&keeper.server), 0);

    Client admin(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(admin, "admin", zele2e::kAdminPassword), 0);
    // A date after today, or fill marks out of order, start nothing.
    EXPECT_EQ(Maint(&admin.server, group, 0x2, today + 1), kKovCSFailed);
    EXPECT_EQ(KovCS_SMMaint(&admin.server, nullptr, &group.list, 0, 0x1, today, 90, 10, 101),
              kKovCSFailed);
    EXPECT_TRUE(ArchiveFiles(inst_->archive).empty());
    ASSERT_EQ(Maint(&admin.server, group, 0x2, today), 0) << zele2e::Logged(*inst_);
    EXPECT_FALSE(ArchiveFiles(inst_->archive).empty());
    EXPECT_EQ(zele2e::Logged(*inst_).find("Cache Migration Failed"), std::string::npos)
        << zele2e::Logged(*inst_);

    // Read back from archive storage alone.
    std::string got;
    admin.server.row_user_data = &got;
    KovSMLocationFlags tiers = 0x2;
    EXPECT_EQ(KovCSP_SMRetrieve(&admin.server, &group.g, &group.node, nullptr, &tiers, "4FAA1", 0,
                                0, 1, zele2e::Collect),
              0);
    admin.server.row_user_data = nullptr;
    EXPECT_EQ(got, "migrated bytes");
    EXPECT_EQ(KovCS_ServerLogoff(&admin.server), 0);
}

}  // namespace
}  // namespace zelobjects_test
