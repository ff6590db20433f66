// The server entry of requests that echo catalogue records back, run on a
// stand-in operation against a real catalogue: forged permission words,
// restrictions, type, log and internal name are replaced by the stored
// ones, a caller without a row is refused, a changed field list is refused,
// an administrator's row for everybody is widened, a folder's narrowing is
// the one client text kept, applications and nodes come from the catalogue,
// and the client's records are back as they came once the entry returns.
// The answers kept by the process serve the next request of the same
// caller, on any thread, until a catalogue write or for a second at most,
// and no other caller. A session of the
// segment loader binds "System Migration" alone and keeps nothing.

#include "request/zelcs_bind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelsm.h"
#include "platform/zeldate.h"
#include "request/zelcs.h"
#include "request/zelcs_session.h"
#include "request/zelcs_system.h"
#include "server/zelsrvr_catgen.h"
#include "server/zelsrvr_token.h"
#include "tests/catalog/cattest.h"

namespace zelcs_bind_test {

namespace {

constexpr KovAgid kAgid = 5001;
constexpr KovSid kSid = 4;
constexpr KovAid kAid = 7;

// What the stand-in operation saw of its records.
struct Seen {
    int calls = 0;
    std::int32_t nesting = -1;  // operation brackets open around the call
    KovApplGroup group{};
    std::string restriction;
    std::vector<KovAid> group_appls;
    std::string fixed_view;
    char node_server[255] = "";
};
Seen g_seen;

// The clock the kept answers' age is read on: it stands still unless a
// test moves it, so a slow machine does not age them.
std::atomic<std::int64_t> g_now_ms{0};
std::int64_t FakeNow() {
    return g_now_ms.load();
}

KovCS StandInDocGet(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageNode* node,
                    KovDoc*, KovResHandle*, char, char, char, std::int32_t, std::uint32_t,
                    std::uint32_t, std::uint32_t, KovCSDataCallback) {
    ++g_seen.calls;
    g_seen.nesting = server->conn.nesting;
    g_seen.group = *group;
    const char* text = group->id_applgroup.q_restrict;
    g_seen.restriction = text != nullptr ? text : "(none)";
    g_seen.group_appls.clear();
    for (std::uint16_t i = 0; i < group->appl_count; ++i)
        g_seen.group_appls.push_back(group->appls[i].aid);
    if (appl != nullptr) g_seen.fixed_view = appl->fixed_view != nullptr ? appl->fixed_view : "";
    if (node != nullptr) std::memcpy(g_seen.node_server, node->server, sizeof node->server);
    return 0;
}

KovCS StandInUpdate(KovServer*, KovApplGroup*, KovSid, std::uint16_t, KovApplGroupIndex*,
                    std::int32_t) {
    return 0;
}

// The entry the dispatcher would call for a document retrieval.
constexpr auto kEntry = KovCSP_ServerEntry<&KovXportOps::doc_get, &StandInDocGet>();

// The group's two fields: the application field APP (text of 8) and NUM.
std::vector<KovFieldFixedInfo> Fields() {
    std::vector<KovFieldFixedInfo> fields(2);
    std::strcpy(fields[0].name, "APP");
    fields[0].type = 'S';
    fields[0].fixed_info.string_len = 8;
    fields[0].mask = 0x8;
    std::strcpy(fields[1].name, "NUM");
    fields[1].type = 'I';
    return fields;
}

class Binding : public ::testing::Test {
  protected:
    void SetUp() override {
        cat_ = std::make_unique<cattest::Catalog>("zelcs_bind");
        KovCS_RegisterSubsystems();
        KovDB_RegisterStorageCatalog();
        KovDB_RegisterApplGroupCatalog();
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return Seed(s); }), 0);
        rec_ = std::make_unique<dbtest::Record>("", cat_->path.c_str());
        server()->conn.owner_uid = geteuid();
        server()->conn.owner_gid = getegid();
        std::strcpy(server()->msg_info.user_id, "USER12");
        LogOn(0);
        g_seen = Seen{};
        // Answers kept from another test's catalogue are not this one's.
        KovCSP_BindCacheClear();
        g_now_ms = 0;
        KovSERVP_SetKeepClock(FakeNow);
    }
    void TearDown() override {
        KovSERVP_SetKeepClock(nullptr);
        KovCSP_BindCacheClear();
        server()->sec_id = nullptr;
        KovCS_SetApplGroupCatalog(nullptr);
        KovCS_SetStorageCatalog(nullptr);
        KovCS_SetSubsystems(nullptr);
    }
    KovServer* server() const { return rec_->server; }
    void LogOn(std::uint16_t authority) {
        user_.user = 12;
        user_.authority = authority;
        user_.list = list_;
        server()->sec_id = &user_;
    }

    // The group 5001 "PAYROLL" (type 0x100, log 0x3F, internal name "AAA")
    // on set 4 with nodes 1 ("objsrv") and 2, application 7 "A1", a row for
    // everybody that only sees and a row for user 12 with a restriction.
    static int Seed(KovServer* s) {
        std::vector<KovFieldFixedInfo> fields = Fields();
        KovApplGroup group{};
        group.agid = kAgid;
        std::strcpy(group.name, "PAYROLL");
        std::strcpy(group.agid_name, "AAA");
        group.type = 0x100;
        group.log = 0x3F;
        group.sid = kSid;
        group.db_seg = 'Y';
        group.exp_type = 'L';
        group.field_count = static_cast<std::uint16_t>(fields.size());
        group.fields = fields.data();
        int rc = KovDB_ApplGroupAdd(s, &group);
        KovIdApplGroup everybody{0, 0x1, 0x1, 0x1, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kAgid, 0, &everybody);
        char restriction[] = "NUM > 5";
        KovIdApplGroup own{12, 0x1, 0x3, 0x1, restriction};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kAgid, 12, &own);
        KovAppl appl{};
        appl.aid = kAid;
        std::strcpy(appl.name, "A1");
        char view[] = "stored view";
        appl.fixed_view = view;
        if (rc == 0) rc = KovDB_ApplAdd(s, kAgid, &appl);
        KovIdAppl own_view{0, nullptr};
        if (rc == 0) rc = KovDB_ApplIdAdd(s, kAgid, kAid, 0, &own_view);
        KovStorageSet set{};
        set.sid = kSid;
        std::strcpy(set.name, "SET4");
        set.load_type = 'F';
        if (rc == 0) rc = KovDB_StorageSetAdd(s, &set);
        for (KovNid nid : {1, 2}) {
            KovStorageNode node{};
            node.nid = static_cast<KovNid>(nid);
            std::snprintf(node.name, sizeof node.name, "N%d", nid);
            std::strcpy(node.server, "objsrv");
            if (rc == 0) rc = KovDB_StorageNodeAdd(s, kSid, &node);
        }
        return rc;
    }

    // Calls the entry with `group` (and `appl`, `node` when given).
    KovCS Call(KovApplGroup* group, KovAppl* appl = nullptr, KovStorageNode* node = nullptr) {
        return kEntry(server(), group, appl, node, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr);
    }

    // Binds `group`, `appl` and `node` once, so their answers are kept,
    // then lowers the caller's rights behind the catalogue's back (the
    // generation does not move): a later binding that shows the old rights
    // read nothing.
    void BindThenChangeBehind(KovApplGroup* group, KovAppl* appl, KovStorageNode* node) {
        ASSERT_EQ(Call(group, appl, node), 0);
        ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELAGPERMS SET doc_perms = 1 WHERE id = 12"), 0);
    }

    std::unique_ptr<cattest::Catalog> cat_;
    std::unique_ptr<dbtest::Record> rec_;
    char list_[32] = "= 12";
    KovSecId user_{};
};

// A client's copy of the group, forged: every right, no restriction, type
// and log cleared, another internal name.
struct Forged {
    Forged() {
        g.agid = kAgid;
        std::strcpy(g.name, "PAYROLL");
        std::strcpy(g.agid_name, "ZZZ");
        g.sid = kSid;
        g.id_applgroup = {12, 0xFFFF, 0xFF, 0xFF, nullptr};
        g.field_count = static_cast<std::uint16_t>(fields.size());
        g.fields = fields.data();
    }
    std::vector<KovFieldFixedInfo> fields = Fields();
    KovApplGroup g{};
};

// A forged group with the application and node a request names beside it.
struct ForgedRequest : Forged {
    ForgedRequest() {
        appl.aid = kAid;
        node.nid = 2;
    }
    KovAppl appl{};
    KovStorageNode node{};
};

TEST_F(Binding, ForgedRightsRestrictionTypeLogAndNameComeFromTheCatalogue) {
    Forged client;
    ASSERT_EQ(Call(&client.g), 0);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.group.id_applgroup.id, 12);
    EXPECT_EQ(g_seen.group.id_applgroup.doc_perms, 0x3);
    EXPECT_EQ(g_seen.group.id_applgroup.id_perms, 0x1);
    EXPECT_EQ(g_seen.restriction, "NUM > 5");
    EXPECT_EQ(g_seen.group.type, 0x100);
    EXPECT_EQ(g_seen.group.log, 0x3Fu);
    EXPECT_STREQ(g_seen.group.agid_name, "AAA");
    // The client's record is back as it came.
    EXPECT_EQ(client.g.id_applgroup.doc_perms, 0xFF);
    EXPECT_STREQ(client.g.agid_name, "ZZZ");
    EXPECT_EQ(client.g.fields, client.fields.data());
}

TEST_F(Binding, RefusalsRunNothing) {
    struct Case {
        const char* name;
        std::int32_t user;  // the caller's number
        void (*change)(Forged*);
        KovCS result;
    };
    const Case cases[] = {
        {"a user without a row and no row for everybody", 13, [](Forged*) {}, kKovCSNotAuthorised},
        {"one field more", 12, [](Forged* f) { f->g.field_count = 1; }, kKovCSFailed},
        {"another field type", 12, [](Forged* f) { f->fields[1].type = 'D'; }, kKovCSFailed},
        {"another text length", 12, [](Forged* f) { f->fields[0].fixed_info.string_len = 200; },
         kKovCSFailed},
        {"a group that does not exist", 12, [](Forged* f) { f->g.agid = 5009; },
         kKovCSNotAuthorised},
    };
    // The row for everybody goes, so that a user without its own row has
    // none that applies.
    ASSERT_EQ(cat_->Sql("DELETE FROM ROOT.ZELAGPERMS WHERE id = 0"), 0);
    for (const Case& c : cases) {
        std::snprintf(list_, sizeof list_, "= %d", c.user);
        user_.user = c.user;
        Forged client;
        c.change(&client);
        g_seen = Seen{};
        EXPECT_EQ(Call(&client.g), c.result) << c.name;
        EXPECT_EQ(g_seen.calls, 0) << c.name;
        EXPECT_EQ(client.g.id_applgroup.doc_perms, 0xFF) << c.name;
    }
}

TEST_F(Binding, ARowWithoutIdRightsIsRefused) {
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELAGPERMS SET id_perms = 8 WHERE id = 12"), 0);
    Forged client;
    EXPECT_EQ(Call(&client.g), kKovCSNotAuthorised);
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(Binding, AnAdministratorWithTheRowForEverybodyGetsFullRights) {
    std::strcpy(list_, "= 30");
    user_.user = 30;
    LogOn(0x10);
    Forged client;
    client.g.id_applgroup = {30, 0, 0, 0, nullptr};
    ASSERT_EQ(Call(&client.g), 0);
    EXPECT_EQ(g_seen.group.id_applgroup.id, 0);
    EXPECT_EQ(g_seen.group.id_applgroup.id_perms, 0xF);
    EXPECT_EQ(g_seen.group.id_applgroup.doc_perms, 0x1 | 0x77);
    EXPECT_EQ(g_seen.group.id_applgroup.ann_perms, 0x1 | 0x73);
    EXPECT_EQ(g_seen.restriction, "(none)");
}

TEST_F(Binding, OnlyAFoldersNarrowingOfTheRestrictionIsKept) {
    struct Case {
        const char* client;
        const char* seen;
    };
    const Case cases[] = {
        {"(NUM > 5) AND APP IN ('A1', 'A2')", "(NUM > 5) AND APP IN ('A1', 'A2')"},
        {"(1 = 1) AND APP IN ('A1')", "(NUM > 5) AND APP IN ('A1')"},
        {"APP IN ('A1')", "(NUM > 5) AND APP IN ('A1')"},
        {"", "NUM > 5"},
        {"1 = 1", "NUM > 5"},
        {"(NUM > 5) AND APP IN ('A1') OR 1 = 1", "NUM > 5"},
        {"(NUM > 5) AND APP IN ('A1', 1 = 1)", "NUM > 5"},
        {"(NUM > 5) OR APP IN ('A1')", "NUM > 5"},
        {"(NUM > 5) AND APP IN ('A1'); DROP TABLE X)", "NUM > 5"},
        // A quote inside a value is written twice, and keeps what follows
        // inside the value; a lone one ends it.
        {"APP IN ('O''NEIL', 'A2')", "(NUM > 5) AND APP IN ('O''NEIL', 'A2')"},
        {"APP IN ('A1'') OR (1 = 1')", "(NUM > 5) AND APP IN ('A1'') OR (1 = 1')"},
        {"APP IN ('O'NEIL')", "NUM > 5"},
    };
    for (const Case& c : cases) {
        Forged client;
        std::string text = c.client;
        client.g.id_applgroup.q_restrict = text.data();
        ASSERT_EQ(Call(&client.g), 0) << c.client;
        EXPECT_EQ(g_seen.restriction, c.seen) << c.client;
        EXPECT_EQ(client.g.id_applgroup.q_restrict, text.data());
    }
}

TEST_F(Binding, ApplicationsAndNodesComeFromTheCatalogue) {
    Forged client;
    KovAppl listed{};
    listed.aid = kAid;
    client.g.appl_count = 1;
    client.g.appls = &listed;
    KovAppl appl{};
    appl.aid = kAid;
    char command[] = "rm -rf /";
    appl.fixed_view = command;
    KovStorageNode node{};
    node.nid = 2;
    std::strcpy(node.server, "evil.example");
    ASSERT_EQ(Call(&client.g, &appl, &node), 0);
    EXPECT_EQ(g_seen.group_appls, std::vector<KovAid>{kAid});
    EXPECT_EQ(g_seen.fixed_view, "stored view");
    EXPECT_STREQ(g_seen.node_server, "objsrv");
    EXPECT_EQ(appl.fixed_view, command);
    EXPECT_STREQ(node.server, "evil.example");

    // An application or a node the group does not have.
    appl.aid = 99;
    EXPECT_EQ(Call(&client.g, &appl, &node), kKovCSFailed);
    appl.aid = kAid;
    node.nid = 9;
    EXPECT_EQ(Call(&client.g, &appl, &node), kKovCSFailed);
    listed.aid = 99;
    node.nid = 1;
    EXPECT_EQ(Call(&client.g, &appl, &node), kKovCSFailed);
    EXPECT_EQ(g_seen.calls, 1);
}

// What an in-process caller's callback sees of the caller's own records
// while the operation runs (a search's row callback takes the hit's
// application from the caller's group), and whether the operation was
// handed those records themselves.
struct CallersView {
    const KovApplGroup* group = nullptr;
    const KovAppl* appl = nullptr;
    const KovAppl* group_appls = nullptr;
    std::uint16_t group_appl_count = 0;
    char appl_type = 0;
    char group_appl_type = 0;
    bool handed_callers_records = false;
    char bound_type = 0;
};
CallersView g_callers;

KovCS StandInLooksAtTheCaller(KovServer*, KovApplGroup* group, KovAppl* appl, KovStorageNode*,
                              KovDoc*, KovResHandle*, char, char, char, std::int32_t, std::uint32_t,
                              std::uint32_t, std::uint32_t, KovCSDataCallback) {
    g_callers.group_appls = g_callers.group->appls;
    g_callers.group_appl_count = g_callers.group->appl_count;
    g_callers.group_appl_type = g_callers.group->appls[0].doc_type;
    g_callers.appl_type = g_callers.appl->doc_type;
    g_callers.handed_callers_records = group == g_callers.group || appl == g_callers.appl;
    g_callers.bound_type = appl->doc_type;
    return 0;
}

// The caller's records are not written while the operation runs on the
// bound ones: what the caller takes from them during the request stays its
// own after it (before, a hit's application pointed into the bound group's
// array, freed when the request ended).
TEST_F(Binding, TheCallersRecordsStayItsOwnWhileTheOperationRuns) {
    constexpr auto entry = KovCSP_ServerEntry<&KovXportOps::doc_get, &StandInLooksAtTheCaller>();
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELAPP SET doc_type = 'L' WHERE aid = 7"), 0);
    Forged client;
    KovAppl listed[1] = {};
    listed[0].aid = kAid;
    listed[0].doc_type = 'T';
    client.g.appl_count = 1;
    client.g.appls = listed;
    KovAppl& appl = listed[0];
    g_callers = CallersView{&client.g, &appl};
    ASSERT_EQ(
        entry(server(), &client.g, &appl, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr),
        0);
    EXPECT_FALSE(g_callers.handed_callers_records);
    EXPECT_EQ(g_callers.bound_type, 'L');
    EXPECT_EQ(g_callers.group_appls, listed);
    EXPECT_EQ(g_callers.group_appl_count, 1);
    EXPECT_EQ(g_callers.group_appl_type, 'T');
    EXPECT_EQ(g_callers.appl_type, 'T');
    EXPECT_EQ(client.g.appls, listed);
    EXPECT_STREQ(client.g.agid_name, "ZZZ");
}

int g_stores = 0;
KovCS StandInStore(KovServer*, KovApplGroup*, KovStorageNode*, KovStorageNode*, KovSMLocationFlags,
                   const char*, char, char, KovDateType, std::uint32_t*, KovCSGetDataFunc) {
    ++g_stores;
    return 0;
}

TEST_F(Binding, StoredObjectNamesThatCouldLeaveTheirDirectoryAreRefused) {
    constexpr auto store = KovCSP_ServerEntry<&KovXportOps::sm_store, &StandInStore>();
    struct Case {
        const char* name;
        KovCS result;
    };
    const Case cases[] = {
        {"1FAA1", 0},
        {"12FAA$1", 0},
        {"../../etc", kKovCSFailed},
        {"", kKovCSFailed},
        {"A/B", kKovCSFailed},
        {"ABCDEFGHIJKL", kKovCSFailed},
        {"1FAA 1", kKovCSFailed},
    };
    for (const Case& c : cases) {
        Forged client;
        g_stores = 0;
        EXPECT_EQ(store(server(), &client.g, nullptr, nullptr, 0x1, c.name, 'N', 'N', 0, nullptr,
                        nullptr),
                  c.result)
            << c.name;
        EXPECT_EQ(g_stores, c.result == 0 ? 1 : 0) << c.name;
    }
}

TEST_F(Binding, TheServersOwnPeersAndSlotsThatDoNotBindPassRecordsOn) {
    server()->conn.flags1 |= kKovCF1InternalLogon;
    Forged client;
    ASSERT_EQ(Call(&client.g), 0);
    EXPECT_EQ(g_seen.group.id_applgroup.doc_perms, 0xFF);
    server()->conn.flags1 &= ~kKovCF1InternalLogon;

    // A slot whose group is a new definition gets the operation itself.
    constexpr auto update = KovCSP_ServerEntry<&KovXportOps::applgroup_update, &StandInUpdate>();
    EXPECT_EQ(update, &StandInUpdate);
    KovXportOps ops{};
    KovCS_RegisterOps(&ops);
    EXPECT_NE(ops.get_load_id, &KovCS_GetLoadId);
    EXPECT_EQ(ops.storage_node_add, &KovCS_StorageNodeAdd);
}

KovCS StandInSpoils(KovServer*, KovApplGroup* group, KovAppl* appl, KovStorageNode*, KovDoc*,
                    KovResHandle*, char, char, char, std::int32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t, KovCSDataCallback) {
    // An operation may change its records: it has copies of its own.
    std::free(group->id_applgroup.q_restrict);
    group->id_applgroup.q_restrict = strdup("1 = 1");
    group->id_applgroup.doc_perms = 0xFF;
    std::free(appl->fixed_view);
    appl->fixed_view = strdup("spoiled");
    return 0;
}

TEST_F(Binding, KeptAnswersServeTheNextRequestsUntilTheCatalogueChanges) {
    ForgedRequest client;
    KovAppl& appl = client.appl;
    KovStorageNode& node = client.node;
    // A change behind the catalogue's back: the kept answers stand, so the
    // second request read nothing.
    ASSERT_NO_FATAL_FAILURE(BindThenChangeBehind(&client.g, &appl, &node));
    ASSERT_EQ(Call(&client.g, &appl, &node), 0);
    EXPECT_EQ(g_seen.group.id_applgroup.doc_perms, 0x3);
    EXPECT_EQ(KovCSP_BindCacheSize(), 1u);

    // Each catalogue write is seen by the next request.
    struct Case {
        const char* name;
        int (*write)(KovServer*);
        bool (*seen)();
    };
    const Case cases[] = {
        {"group",
         [](KovServer* s) {
             KovApplGroup old{};
             old.agid = kAgid;
             KovApplGroup changed{};
             changed.agid = kAgid;
             std::strcpy(changed.name, "PAYROLL");
             std::strcpy(changed.agid_name, "AAA");
             changed.type = 0x100;
             changed.log = 0x1;
             changed.sid = kSid;
             return KovDB_ApplGroupUpdate(s, &changed, &old);
         },
         [] { return g_seen.group.log == 0x1u; }},
        {"permission row",
         [](KovServer* s) {
             KovIdApplGroup row{12, 0x1, 0x7, 0x1, nullptr};
             return KovDB_ApplGroupIdUpdate(s, kAgid, 12, &row);
         },
         [] {
             return g_seen.group.id_applgroup.doc_perms == 0x7 && g_seen.restriction == "(none)";
         }},
        {"the caller's row dropped",
         [](KovServer* s) { return KovDB_ApplGroupIdDelete(s, kAgid, 12); },
         [] {
             return g_seen.group.id_applgroup.id == 0 && g_seen.group.id_applgroup.doc_perms == 1;
         }},
        {"application",
         [](KovServer* s) {
             KovAppl changed{};
             changed.aid = kAid;
             std::strcpy(changed.name, "A1");
             char view[] = "new view";
             changed.fixed_view = view;
             return KovDB_ApplUpdate(s, kAgid, &changed);
         },
         [] { return g_seen.fixed_view == "new view"; }},
        {"node",
         [](KovServer* s) {
             KovStorageNode changed{};
             changed.nid = 2;
             std::strcpy(changed.name, "N2");
             std::strcpy(changed.server, "objsrv2");
             return KovDB_StorageNodeUpdate(s, kSid, &changed);
         },
         [] { return std::string(g_seen.node_server) == "objsrv2"; }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(cat_->Unit(c.write), 0) << c.name;
        g_seen = Seen{};
        ASSERT_EQ(Call(&client.g, &appl, &node), 0) << c.name;
        EXPECT_TRUE(c.seen()) << c.name;
    }
}

// Another program may change the catalogue without moving the generation:
// kept answers are read again once they are older than a second.
TEST_F(Binding, KeptAnswersHoldForASecondAtMost) {
    ForgedRequest client;
    KovAppl& appl = client.appl;
    KovStorageNode& node = client.node;
    ASSERT_NO_FATAL_FAILURE(BindThenChangeBehind(&client.g, &appl, &node));
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELNODE SET server = 'elsewhere' WHERE nid = 2"), 0);
    struct Case {
        std::int64_t at;
        std::int32_t nesting;  // 0: bound from kept answers
        std::uint16_t doc_perms;
        const char* server;
    };
    const Case cases[] = {
        {500, 0, 0x3, "objsrv"},
        {kKovSERVPKeepLimitMs, 0, 0x3, "objsrv"},
        {kKovSERVPKeepLimitMs + 1, 1, 0x1, "elsewhere"},  // read anew
        {kKovSERVPKeepLimitMs + 2, 0, 0x1, "elsewhere"},  // and kept from then on
    };
    for (const Case& c : cases) {
        g_now_ms = c.at;
        g_seen = Seen{};
        ASSERT_EQ(Call(&client.g, &appl, &node), 0) << c.at;
        EXPECT_EQ(g_seen.nesting, c.nesting) << c.at;
        EXPECT_EQ(g_seen.group.id_applgroup.doc_perms, c.doc_perms) << c.at;
        EXPECT_STREQ(g_seen.node_server, c.server) << c.at;
    }
    EXPECT_EQ(KovCSP_BindCacheSize(), 1u);
}

// The answers are the process's: the next connection's thread, or the
// worker a connection starts, binds the same caller's records from them
// without reading; a caller who differs in anything finds nothing kept.
TEST_F(Binding, KeptAnswersServeTheSameCallerOnAnotherThreadAndNoOneElse) {
    ForgedRequest client;
    KovAppl& appl = client.appl;
    KovStorageNode& node = client.node;
    // A change behind the catalogue's back shows whether anything was read.
    ASSERT_NO_FATAL_FAILURE(BindThenChangeBehind(&client.g, &appl, &node));
    std::thread([&] {
        g_seen = Seen{};
        EXPECT_EQ(Call(&client.g, &appl, &node), 0);
        EXPECT_EQ(g_seen.nesting, 0);
        EXPECT_EQ(g_seen.group.id_applgroup.doc_perms, 0x3);
        EXPECT_STREQ(g_seen.node_server, "objsrv");
    }).join();

    const std::uint64_t generation = KovSERVP_CatalogGeneration();
    EXPECT_NE(KovCSP_BindCacheFind(server(), kAgid, generation), nullptr);
    struct Case {
        const char* name;
        std::int32_t user;
        std::uint16_t authority;
        const char* list;
        KovClientFlags options;
    };
    const Case cases[] = {
        {"another user", 13, 0, "= 12", 0},
        {"another authority", 12, 0x10, "= 12", 0},
        {"another list", 12, 0, "IN (12, 90001)", 0},
        {"another option", 12, 0, "= 12", 1},
    };
    for (const Case& c : cases) {
        std::thread([&] {
            KovSecId other{};
            other.user = c.user;
            other.authority = c.authority;
            char list[32];
            std::snprintf(list, sizeof list, "%s", c.list);
            other.list = list;
            KovServer s{};
            s.sec_id = &other;
            s.client_flags = c.options;
            EXPECT_EQ(KovCSP_BindCacheFind(&s, kAgid, generation), nullptr) << c.name;
        }).join();
    }
    // Nor is it good under another generation.
    EXPECT_EQ(KovCSP_BindCacheFind(server(), kAgid, generation + 1), nullptr);
}

// A kept entry never changes under whoever holds it: what a binding reads
// beyond it goes into a copy that takes its place.
TEST_F(Binding, MoreAnswersGoIntoACopyOfTheKeptEntry) {
    Forged client;
    ASSERT_EQ(Call(&client.g), 0);
    const std::uint64_t generation = KovSERVP_CatalogGeneration();
    std::shared_ptr<const KovCSP_BindEntry> held =
        KovCSP_BindCacheFind(server(), kAgid, generation);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->has_group);
    EXPECT_TRUE(held->appls.empty());
    EXPECT_FALSE(held->has_set);

    g_now_ms = 700;  // the copy keeps the age of what it copies
    KovAppl appl{};
    appl.aid = kAid;
    KovStorageNode node{};
    node.nid = 2;
    ASSERT_EQ(Call(&client.g, &appl, &node), 0);
    EXPECT_TRUE(held->appls.empty());
    EXPECT_FALSE(held->has_set);
    std::shared_ptr<const KovCSP_BindEntry> now = KovCSP_BindCacheFind(server(), kAgid, generation);
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, held);
    EXPECT_EQ(now->appls.size(), 1u);
    EXPECT_TRUE(now->has_set);
    EXPECT_EQ(now->read_at, 0);
    EXPECT_EQ(KovCSP_BindCacheSize(), 1u);
}

// The process keeps a bounded number of entries however many callers come.
TEST_F(Binding, TheKeptEntriesAreBounded) {
    std::size_t most = 0;
    for (int user = 100; user < 400; ++user) {
        std::snprintf(list_, sizeof list_, "= %d", user);
        user_.user = user;
        Forged client;
        ASSERT_EQ(Call(&client.g), 0) << user;
        most = std::max(most, KovCSP_BindCacheSize());
    }
    EXPECT_GT(most, 1u);
    EXPECT_LE(most, 128u);
}

// The reads of a binding reuse a thread's buffers and statement texts from
// one request to the next: what one request read never shows through in
// the next, whichever came first.
TEST_F(Binding, ReadsOneAfterAnotherLeaveNothingOfTheOneBefore) {
    const std::string long_text = "NUM > 5 AND (" + std::string(3000, ' ') + "NUM < 900)";
    struct Case {
        const char* name;
        std::int32_t user;
        KovAgid agid;
        std::string sql;  // a change behind the catalogue's back, or empty
        KovCS result;
        std::string restriction;
    };
    const Case cases[] = {
        {"the caller's row with its restriction", 12, kAgid, "", 0, "NUM > 5"},
        {"the row for everybody, none", 13, kAgid, "", 0, "(none)"},
        {"a group that does not exist", 12, 5009, "", kKovCSNotAuthorised, ""},
        {"a long restriction", 12, kAgid,
         "UPDATE ROOT.ZELAGPERMS SET q_restrict = '" + long_text + "' WHERE id = 12", 0, long_text},
        {"a shorter one after it", 12, kAgid,
         "UPDATE ROOT.ZELAGPERMS SET q_restrict = 'NUM > 1' WHERE id = 12", 0, "NUM > 1"},
        {"a blank one", 12, kAgid, "UPDATE ROOT.ZELAGPERMS SET q_restrict = '  ' WHERE id = 12", 0,
         "(none)"},
        {"none at all", 12, kAgid, "UPDATE ROOT.ZELAGPERMS SET q_restrict = NULL WHERE id = 12", 0,
         "(none)"},
    };
    for (const Case& c : cases) {
        if (!c.sql.empty()) {
            ASSERT_EQ(cat_->Sql(c.sql), 0) << c.name;
        }
        // Nothing kept: every request reads.
        KovCSP_BindCacheClear();
        std::snprintf(list_, sizeof list_, "= %d", c.user);
        user_.user = c.user;
        Forged client;
        client.g.agid = c.agid;
        KovAppl appl{};
        appl.aid = kAid;
        KovStorageNode node{};
        node.nid = 2;
        g_seen = Seen{};
        ASSERT_EQ(Call(&client.g, &appl, &node), c.result) << c.name;
        if (c.result != 0) {
            EXPECT_EQ(g_seen.calls, 0) << c.name;
            continue;
        }
        EXPECT_EQ(g_seen.restriction, c.restriction) << c.name;
        EXPECT_EQ(g_seen.group.agid, kAgid) << c.name;
        EXPECT_STREQ(g_seen.group.agid_name, "AAA") << c.name;
        EXPECT_EQ(g_seen.fixed_view, "stored view") << c.name;
        EXPECT_STREQ(g_seen.node_server, "objsrv") << c.name;
    }
}

TEST_F(Binding, KeptAnswersBindWithoutABracketOrUnitOfWork) {
    Forged client;
    KovAppl appl{};
    appl.aid = kAid;
    KovStorageNode node{};
    node.nid = 2;
    // The first request reads, inside the binding's own bracket; the next
    // ones read nothing and the operation runs in its own bracket alone.
    ASSERT_EQ(Call(&client.g, &appl, &node), 0);
    EXPECT_EQ(g_seen.nesting, 1);
    for (int i = 0; i < 2; ++i) {
        g_seen = Seen{};
        ASSERT_EQ(Call(&client.g, &appl, &node), 0);
        EXPECT_EQ(g_seen.nesting, 0);
        EXPECT_EQ(g_seen.group.id_applgroup.doc_perms, 0x3);
        EXPECT_EQ(g_seen.restriction, "NUM > 5");
        EXPECT_EQ(g_seen.fixed_view, "stored view");
        EXPECT_STREQ(g_seen.node_server, "objsrv");
    }
    EXPECT_EQ(client.g.id_applgroup.doc_perms, 0xFF);
    EXPECT_STREQ(client.g.agid_name, "ZZZ");
    EXPECT_EQ(server()->conn.nesting, 0);

    // An application or node not yet kept is read, in a bracket again.
    KovStorageNode other{};
    other.nid = 1;
    g_seen = Seen{};
    ASSERT_EQ(Call(&client.g, &appl, &other), 0);
    EXPECT_EQ(g_seen.nesting, 0);  // the set is kept whole
    KovAppl missing{};
    missing.aid = kAid + 1;
    g_seen = Seen{};
    EXPECT_EQ(Call(&client.g, &missing), kKovCSFailed);
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(Binding, KeptAnswersRefuseAsReadOnes) {
    Forged client;
    ASSERT_EQ(Call(&client.g), 0);
    struct Case {
        const char* name;
        void (*change)(Forged*);
        KovCS result;
    };
    const Case cases[] = {
        {"one field more", [](Forged* f) { f->g.field_count = 1; }, kKovCSFailed},
        {"another field type", [](Forged* f) { f->fields[1].type = 'D'; }, kKovCSFailed},
        {"a node outside the set", [](Forged*) {}, kKovCSFailed},
    };
    for (const Case& c : cases) {
        Forged forged;
        c.change(&forged);
        KovStorageNode node{};
        node.nid = std::string(c.name) == "a node outside the set" ? 9 : 2;
        g_seen = Seen{};
        EXPECT_EQ(Call(&forged.g, nullptr, &node), c.result) << c.name;
        EXPECT_EQ(g_seen.calls, 0) << c.name;
        EXPECT_EQ(forged.g.id_applgroup.doc_perms, 0xFF) << c.name;
        EXPECT_EQ(server()->conn.nesting, 0) << c.name;
    }
    // A row that loses its id rights, changed by another connection, is
    // refused at the next request.
    ASSERT_EQ(cat_->Unit([](KovServer* s) {
        KovIdApplGroup row{12, 0x0, 0x3, 0x1, nullptr};
        return KovDB_ApplGroupIdUpdate(s, kAgid, 12, &row);
    }),
              0);
    g_seen = Seen{};
    EXPECT_EQ(Call(&client.g), kKovCSNotAuthorised);
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(Binding, ATimedOutCallerWithKeptAnswersIsToldSoFirst) {
    Forged client;
    ASSERT_EQ(Call(&client.g), 0);
    // The connection is idle past its limit; the kept binding refuses the
    // changed field list, and the entry's time-out is what the caller hears.
    KovSystem system{};
    KovSystem* had = server()->system;
    if (had == nullptr) server()->system = &system;
    user_.time_out = 60;
    user_.last_activity = KovDate_GetCurrent('C') - 3600;
    client.g.field_count = 1;
    g_seen = Seen{};
    EXPECT_EQ(Call(&client.g), kKovCSTimedOut);
    EXPECT_EQ(g_seen.calls, 0);
    server()->system = had;
}

TEST_F(Binding, ALoaderSessionBindsSystemMigrationAloneAndKeepsNothing) {
    constexpr KovAgid kMigration = 5002;
    ASSERT_EQ(cat_->Unit([](KovServer* s) {
        std::vector<KovFieldFixedInfo> fields = Fields();
        KovApplGroup group{};
        group.agid = kMigration;
        std::strcpy(group.name, "System Migration");
        std::strcpy(group.agid_name, "AAB");
        group.sid = kSid;
        group.db_seg = 'Y';
        group.exp_type = 'L';
        group.field_count = static_cast<std::uint16_t>(fields.size());
        group.fields = fields.data();
        int rc = KovDB_ApplGroupAdd(s, &group);
        KovIdApplGroup own{12, 0x1, 0x3, 0x1, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kMigration, 12, &own);
        return rc;
    }),
              0);
    Forged payroll;
    Forged migration;
    migration.g.agid = kMigration;
    std::strcpy(migration.g.name, "System Migration");
    std::strcpy(migration.g.agid_name, "AAB");

    // A plain user and an administrator alike: the one group, nothing kept.
    server()->conn.flags1 |= kKovCF1LoaderSession;
    for (const std::uint16_t authority : {std::uint16_t{0}, std::uint16_t{0x14}}) {
        LogOn(authority);
        EXPECT_EQ(Call(&migration.g), 0) << authority;
        EXPECT_STREQ(g_seen.group.name, "System Migration");
        const int calls = g_seen.calls;
        EXPECT_EQ(Call(&payroll.g), kKovCSNotAuthorised) << authority;
        EXPECT_EQ(g_seen.calls, calls);
    }
    EXPECT_EQ(KovCSP_BindCacheSize(), 0u);

    // The same user's ordinary session binds the other group and keeps the
    // answer; the loader session is not served from it.
    server()->conn.flags1 &= ~kKovCF1LoaderSession;
    LogOn(0);
    EXPECT_EQ(Call(&payroll.g), 0);
    EXPECT_EQ(KovCSP_BindCacheSize(), 1u);
    server()->conn.flags1 |= kKovCF1LoaderSession;
    EXPECT_EQ(Call(&payroll.g), kKovCSNotAuthorised);
    server()->conn.flags1 &= ~kKovCF1LoaderSession;
}

TEST_F(Binding, KeptAnswersAreTheCallersOwn) {
    Forged client;
    ASSERT_EQ(Call(&client.g), 0);
    ASSERT_EQ(g_seen.group.id_applgroup.doc_perms, 0x3);
    struct Case {
        const char* list;
        std::int32_t user;
        std::uint16_t authority;
        KovId row;
        std::uint16_t doc_perms;
    };
    const Case cases[] = {
        {"= 30", 30, 0, 0, 0x1},             // another user: the row for everybody
        {"IN (12, 90001)", 12, 0, 12, 0x3},  // another list
        {"= 30", 30, 0x10, 0, 0x1 | 0x77},   // an administrator
        {"= 12", 12, 0, 12, 0x3},            // the first caller again
    };
    for (const Case& c : cases) {
        std::snprintf(list_, sizeof list_, "%s", c.list);
        user_.user = c.user;
        user_.authority = c.authority;
        g_seen = Seen{};
        ASSERT_EQ(Call(&client.g), 0) << c.list;
        EXPECT_EQ(g_seen.group.id_applgroup.id, c.row) << c.list;
        EXPECT_EQ(g_seen.group.id_applgroup.doc_perms, c.doc_perms) << c.list;
    }
    EXPECT_EQ(KovCSP_BindCacheSize(), 4u);
}

TEST_F(Binding, KeptAnswersAreTheConnectionOptionsOwn) {
    // An administrator's own row without id rights is refused only under
    // the option bit 0x1 of the client flags.
    ASSERT_EQ(cat_->Unit([](KovServer* s) {
        KovIdApplGroup row{30, 0x8, 0x1, 0x1, nullptr};
        return KovDB_ApplGroupIdAdd(s, kAgid, 30, &row);
    }),
              0);
    std::strcpy(list_, "= 30");
    user_.user = 30;
    LogOn(0x10);
    for (KovClientFlags options : {0u, 1u, 0u}) {
        server()->client_flags = options;
        Forged client;
        EXPECT_EQ(Call(&client.g), options != 0 ? kKovCSNotAuthorised : 0) << options;
    }
    server()->client_flags = 0;
}

TEST_F(Binding, EveryRequestGetsRecordsOfItsOwn) {
    constexpr auto spoil = KovCSP_ServerEntry<&KovXportOps::doc_get, &StandInSpoils>();
    Forged client;
    KovAppl appl{};
    appl.aid = kAid;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(spoil(server(), &client.g, &appl, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0,
                        nullptr),
                  0);
    }
    ASSERT_EQ(Call(&client.g, &appl), 0);
    EXPECT_EQ(g_seen.group.id_applgroup.doc_perms, 0x3);
    EXPECT_EQ(g_seen.restriction, "NUM > 5");
    EXPECT_EQ(g_seen.fixed_view, "stored view");
}

TEST_F(Binding, AConnectionThatAsksThePermissionExitKeepsNothing) {
    server()->conn.flags2 |= kKovCF2FolderApplGrpExit;
    Forged client;
    ASSERT_EQ(Call(&client.g), 0);
    EXPECT_EQ(KovCSP_BindCacheSize(), 0u);
}

// A group as a bulk request's callback delivers it: decoded, owning its
// parts, forged.
KovApplGroup DecodedForgedGroup(const char* restriction) {
    KovApplGroup g{};
    g.agid = kAgid;
    std::strcpy(g.agid_name, "ZZZ");
    g.id_applgroup = {12, 0xFFFF, 0xFF, 0xFF, strdup(restriction)};
    const std::vector<KovFieldFixedInfo> fields = Fields();
    g.fields = static_cast<KovFieldFixedInfo*>(std::calloc(fields.size(), sizeof fields[0]));
    std::memcpy(g.fields, fields.data(), fields.size() * sizeof fields[0]);
    g.field_count = static_cast<std::uint16_t>(fields.size());
    return g;
}

TEST_F(Binding, ACallbacksGroupIsBoundForGood) {
    struct Case {
        const char* name;
        std::int32_t user;
        bool internal;
        KovCS result;
        std::uint16_t doc_perms;
        const char* agid_name;
        const char* restriction;
    };
    const Case cases[] = {
        {"the caller's row", 12, false, 0, 0x3, "AAA", "(NUM > 5) AND APP IN ('A1')"},
        {"a caller without a row", 13, false, kKovCSNotAuthorised, 0xFF, "ZZZ",
         "(1 = 1) AND APP IN ('A1')"},
        {"the server's own peer", 12, true, 0, 0xFF, "ZZZ", "(1 = 1) AND APP IN ('A1')"},
    };
    ASSERT_EQ(cat_->Sql("DELETE FROM ROOT.ZELAGPERMS WHERE id = 0"), 0);
    for (const Case& c : cases) {
        std::snprintf(list_, sizeof list_, "= %d", c.user);
        user_.user = c.user;
        if (c.internal) server()->conn.flags1 |= kKovCF1InternalLogon;
        KovApplGroup g = DecodedForgedGroup("(1 = 1) AND APP IN ('A1')");
        EXPECT_EQ(KovCSP_BindClientGroup(server(), &g), c.result) << c.name;
        EXPECT_EQ(g.id_applgroup.doc_perms, c.doc_perms) << c.name;
        EXPECT_STREQ(g.agid_name, c.agid_name) << c.name;
        EXPECT_STREQ(g.id_applgroup.q_restrict, c.restriction) << c.name;
        EXPECT_EQ(g.field_count, 2) << c.name;
        // Freed as a decoded record is (the sanitizer checks what it owns).
        (void)ZelXDR_Free(ZelXDR_KovApplGroup, &g);
        server()->conn.flags1 &= ~kKovCF1InternalLogon;
    }
}

int g_load_flag = -1;
int RecordLoadId(KovServer*, KovAgid, int is_system_log, char* load_id) {
    g_load_flag = is_system_log;
    std::strcpy(load_id, "1FAA");
    return 0;
}

TEST_F(Binding, ALoadIdsGroupIsNamedByTheCatalogue) {
    ASSERT_EQ(cat_->Unit([](KovServer* s) {
        std::vector<KovFieldFixedInfo> fields = Fields();
        KovApplGroup group{};
        group.agid = 5002;
        std::strcpy(group.name, "System Log");
        std::strcpy(group.agid_name, "SL");
        group.sid = kSid;
        group.field_count = static_cast<std::uint16_t>(fields.size());
        group.fields = fields.data();
        int rc = KovDB_ApplGroupAdd(s, &group);
        KovIdApplGroup everybody{0, 0x1, 0x1, 0x1, nullptr};
        return rc != 0 ? rc : KovDB_ApplGroupIdAdd(s, 5002, 0, &everybody);
    }),
              0);
    KovCSLogonReads reads{};
    reads.next_ag_load_id = RecordLoadId;
    KovCS_SetLogonReads(&reads);
    constexpr auto entry = KovCSP_ServerEntry<&KovXportOps::get_load_id, &KovCS_GetLoadId>();
    struct Case {
        KovAgid agid;
        const char* name;  // what the client sent: nothing with the older code
        int flag;
    };
    const Case cases[] = {
        {5002, "", 1},
        {5002, "System Log", 1},
        {5001, "System Log", 0},
        {5001, "", 0},
    };
    for (const Case& c : cases) {
        KovApplGroup group{};
        group.agid = c.agid;
        std::strcpy(group.name, c.name);
        char load_id[13] = "";
        g_load_flag = -1;
        EXPECT_EQ(entry(server(), &group, load_id), 0) << c.agid << c.name;
        EXPECT_EQ(g_load_flag, c.flag) << c.agid << c.name;
        EXPECT_STREQ(load_id, "1FAA");
        EXPECT_STREQ(group.name, c.name);
    }
    KovCS_SetLogonReads(nullptr);
}

// What the cache maintenance saw of its groups: "<agid_name>:<log>:<type>"
// each.
std::vector<std::string> g_maint_groups;

KovCS RecordMaintGroups(KovServer*, KovApplGroupList* list, std::int32_t, KovSMMaintMask,
                        KovDateType, std::int32_t, std::int32_t, std::int32_t) {
    for (; list != nullptr; list = list->next) {
        const KovApplGroup& g = *list->applgroup;
        g_maint_groups.push_back(std::string(g.agid_name) + ":" + std::to_string(g.log) + ":" +
                                 std::to_string(g.type));
    }
    return 0;
}

TEST_F(Binding, AMaintenanceListIsTheCataloguesGroupsNamedByTheirIds) {
    LogOn(0);
    constexpr auto entry = KovCSP_ServerEntry<&KovXportOps::sm_maint, &RecordMaintGroups>();
    // Only the id counts: another internal name, no log, no type and no
    // fields at all.
    Forged forged;
    forged.g.log = 0;
    forged.g.field_count = 0;
    forged.g.fields = nullptr;
    KovApplGroupList list{&forged.g, nullptr};
    g_maint_groups.clear();
    EXPECT_EQ(entry(server(), &list, 0, 0x1, 100, 0, 100, 101), 0);
    EXPECT_EQ(g_maint_groups, std::vector<std::string>{"AAA:63:256"});
    EXPECT_STREQ(forged.g.agid_name, "ZZZ");  // the client's record, as it came
    // A group the caller has no row in is not one it may name.
    KovApplGroup unknown{};
    unknown.agid = 9999;
    KovApplGroupList other{&unknown, nullptr};
    g_maint_groups.clear();
    EXPECT_EQ(entry(server(), &other, 0, 0x1, 100, 0, 100, 101), kKovCSNotAuthorised);
    EXPECT_TRUE(g_maint_groups.empty());
}

}  // namespace
}  // namespace zelcs_bind_test
