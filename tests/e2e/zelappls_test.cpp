// Application and resource requests against the real server program over
// TCP/IP: a user with only its own private views changes its own view row
// and no other; the older application delete is refused; handles need the
// document rights of their group; a resource group stored in the disk cache
// is retrieved through the handle the catalogue holds, with message 67 only
// for a group that logs retrievals; a group administrator adds and deletes
// applications, but not those of a group whose documents an exit manages.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelid.h"
#include "request/zelcs_appls.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_resources.h"
#include "request/zelcs_session.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace zelappls_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

constexpr KovAgid kLogged = 5001;
constexpr KovAgid kQuiet = 5002;
constexpr KovAgid kExited = 5005;
constexpr KovAid kAid = 7001;

// A group kept in the disk cache for 30 days without migration; `log`
// its log flags.
struct Group {
    Group(KovAgid agid, const char* name, const char* dir, std::uint32_t log) {
        std::strcpy(field.name, "DAY");
        field.type = 'I';
        g.agid = agid;
        std::strcpy(g.name, name);
        std::strcpy(g.agid_name, dir);
        g.sm_cache_doc = 30;
        g.mgrt_cache_date = -1;
        g.log = log;
        g.field_count = 1;
        g.fields = &field;
    }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    KovFieldFixedInfo field{};
    KovApplGroup g{};
};

class ApplsOverTcp : public zele2e::ServerPerSuite<ApplsOverTcp> {
  public:
    static int Seed(KovServer* s) {
        // "viewer" may change its own view rows and nothing else;
        // "reader" may read documents, "loader" also add and delete
        // them, in both groups.
        KovUser viewer = zele2e::MakeUser(61, "viewer", "pw61");
        KovUser loader = zele2e::MakeUser(62, "loader", "pw62");
        KovUser reader = zele2e::MakeUser(63, "reader", "pw63");
        int rc = KovDB_UserAdd(s, &viewer);
        if (rc == 0) rc = KovDB_UserAdd(s, &loader);
        if (rc == 0) rc = KovDB_UserAdd(s, &reader);
        KovUser admin = zele2e::MakeUser(64, "manager", "pw64");
        if (rc == 0) rc = KovDB_UserAdd(s, &admin);
        Group logged(kLogged, "LOGGED", "LOG", 0x2);
        Group quiet(kQuiet, "QUIET", "QUI", 0x0);
        // The documents of the third group an exit manages.
        Group exited(kExited, "EXITED", "EXI", 0x0);
        exited.g.type = 0x100;
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &logged.g);
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &quiet.g);
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &exited.g);
        for (const KovAgid agid : {kLogged, kQuiet, kExited}) {
            KovIdApplGroup views{61, 0x08, 0x1, 0x0, nullptr};
            KovIdApplGroup loads{62, 0x1, 0x7, 0x0, nullptr};
            KovIdApplGroup reads{63, 0x1, 0x1, 0x0, nullptr};
            if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, agid, 61, &views);
            if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, agid, 63, &reads);
            KovIdApplGroup admins{64, 0x05, 0x1, 0x0, nullptr};
            if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, agid, 64, &admins);
            if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, agid, 62, &loads);
        }
        KovAppl appl{};
        appl.aid = kAid;
        std::strcpy(appl.name, "INVOICES");
        appl.doc_type = 'L';
        appl.doc_comp_type = 'N';
        appl.res_comp_type = 'N';
        if (rc == 0) rc = KovDB_ApplAdd(s, kLogged, &appl);
        if (rc == 0) rc = KovDB_ApplIdAdd(s, kLogged, kAid, 0, &appl.id_appl);
        if (rc == 0) rc = zele2e::LogEveryClass(s);
        return rc;
    }
    static ::testing::AssertionResult Start(zele2e::StoppedServer& inst) {
        return inst.StartWithConsole();
    }
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(ApplsOverTcp, AHolderOfItsOwnViewsChangesItsOwnRowOnly) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw61"), 0);
    KovServer* s = &client.server;
    char text[] = "mine";
    KovIdAppl mine{61, text};
    EXPECT_EQ(KovCS_ApplIdAdd(s, kLogged, nullptr, kAid, &mine, 61), 0);
    KovIdAppl theirs{62, text};
    EXPECT_EQ(KovCS_ApplIdAdd(s, kLogged, nullptr, kAid, &theirs, 62), kKovCSNotAuthorised);
    KovIdAppl* read = nullptr;
    ASSERT_EQ(KovCS_ApplIdGetInfo(s, kLogged, kAid, 61, &read), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->id, 61);
    EXPECT_STREQ(read->user_view, "mine");
    KovCS_ApplIdFree(read);
    EXPECT_EQ(KovCS_ApplIdDelete(s, kLogged, nullptr, kAid, 61), 0);
    EXPECT_EQ(KovCS_ApplIdGetInfo(s, kLogged, kAid, 61, &read), kKovCSNotFound);
    KovAppl appl{};
    std::strcpy(appl.name, "MINE");
    EXPECT_EQ(KovCS_ApplAdd(s, kLogged, &appl), kKovCSNotAuthorised);
    EXPECT_NE(zele2e::Logged(*inst_).find("Id to Appl Add: Id(61) Aid(7001) Agid(5001)"),
              std::string::npos);

    // The older delete request is not served.
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    args.body.i1 = kLogged;
    args.body.i2 = kAid;
    EXPECT_EQ(KovXPORT_ClientRequest(s, XPORT_APPL_DELETE, &args), kKovCSNotSupported);
    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
}

TEST_F(ApplsOverTcp, AGroupAdministratorAddsAndDeletesApplications) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "manager", "pw64"), 0);
    KovServer* s = &client.server;
    for (const KovAgid agid : {kLogged, kExited}) {
        SCOPED_TRACE(agid);
        KovAppl appl{};
        std::strcpy(appl.name, "REPORTS");
        appl.doc_type = 'L';
        appl.doc_comp_type = 'N';
        appl.res_comp_type = 'N';
        ASSERT_EQ(KovCS_ApplAdd(s, agid, &appl), 0);
        EXPECT_GT(appl.aid, 0);
        EXPECT_STREQ(appl.upd_userid, "manager");
        // The client's group claims no exit; the server reads the stored
        // type.
        Group group(agid, agid == kLogged ? "LOGGED" : "EXITED", agid == kLogged ? "LOG" : "EXI",
                    0);
        EXPECT_EQ(KovCS_ApplDelete(s, &group.g, appl.aid),
                  agid == kLogged ? 0 : kKovCSNotAuthorised);
        KovIdAppl* read = nullptr;
        EXPECT_EQ(KovCS_ApplIdGetInfo(s, agid, appl.aid, 0, &read),
                  agid == kLogged ? kKovCSNotFound : 0);
        KovCS_ApplIdFree(read);
    }
    EXPECT_NE(zele2e::Logged(*inst_).find("Appl to ApplGroup Delete: Aid("), std::string::npos);
}

TEST_F(ApplsOverTcp, ResourceGroupsAreRetrievedThroughTheStoredHandle) {
    Client loader(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(loader, "loader", "pw62"), 0);
    KovServer* s = &loader.server;
    Client reader(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(reader, "reader", "pw63"), 0);
    // The reader's log override asks for no logging: it cannot switch the
    // group's off.
    reader.server.msg_info.log_override = -1;
    reader.server.msg_info.applgrp_log_mask = 0;

    for (const KovAgid agid : {kLogged, kQuiet}) {
        SCOPED_TRACE(agid);
        Group group(agid, agid == kLogged ? "LOGGED" : "QUIET", agid == kLogged ? "LOG" : "QUI", 0);
        KovRid rid = 0;
        ASSERT_EQ(KovCS_ResGetId(s, agid, &rid), 0);
        const std::string name = std::to_string(rid);
        std::string payload = "resource";
        s->row_user_data = &payload;
        std::uint32_t size = 0;
        ASSERT_EQ(KovCSP_SMStore(s, &group.g, nullptr, nullptr, 0x1, name.c_str(), 'N', 'N', 20250,
                                 &size, zele2e::Text),
                  0);
        s->row_user_data = nullptr;

        KovResHandle handle{};
        handle.agid = agid;
        handle.rid = rid;
        handle.comp_type = 'N';
        handle.comp_size = size;
        handle.decomp_size = size;
        // Handles take the group's add and delete rights.
        EXPECT_EQ(KovCS_ResHandleAdd(&reader.server, &handle), kKovCSNotAuthorised);
        EXPECT_EQ(KovCSP_ResHandleDelete(&reader.server, agid, 1, &rid), kKovCSNotAuthorised);
        ASSERT_EQ(KovCS_ResHandleAdd(s, &handle), 0);

        // The handle the client sends is taken for its resource id only.
        KovResHandle sent = handle;
        sent.comp_type = 'X';
        std::string data;
        reader.server.row_user_data = &data;
        ASSERT_EQ(KovCSP_ResGet(&reader.server, &group.g, nullptr, 'N', &sent, 1, zele2e::Collect),
                  0);
        reader.server.row_user_data = nullptr;
        EXPECT_EQ(data, "resource");
        // A resource id the group has no handle for.
        sent.rid = 999999;
        EXPECT_EQ(KovCSP_ResGet(&reader.server, &group.g, nullptr, 'N', &sent, 1, zele2e::Collect),
                  kKovCSNotFound);

        KovResHandle* read = nullptr;
        ASSERT_EQ(KovCS_ResHandleGetInfo(s, agid, nullptr, rid, &read), 0);
        EXPECT_EQ(KovCS_ResHandleCmp(read, &handle), 0);
        KovCS_ResHandleFree(read);
    }
    // Only the group whose log flags ask for it logs the retrieval.
    const std::string console = zele2e::Logged(*inst_);
    EXPECT_EQ(Count(console, "ApplGroup ResGet: Name(LOGGED) Agid(5001) NodeName(-CACHE-)"), 1u)
        << console;
    EXPECT_EQ(Count(console, "ApplGroup ResGet: Name(QUIET)"), 0u) << console;
}

TEST_F(ApplsOverTcp, TheHandleQueryStopsAtTheCountAsked) {
    Client loader(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(loader, "loader", "pw62"), 0);
    KovServer* s = &loader.server;
    for (KovRid rid = 901; rid <= 905; ++rid) {
        KovResHandle handle{};
        handle.agid = kQuiet;
        handle.rid = rid;
        handle.comp_type = 'N';
        ASSERT_EQ(KovCS_ResHandleAdd(s, &handle), 0);
    }
    auto query = [&](std::int32_t count) {
        int rows = 0;
        s->row_user_data = &rows;
        EXPECT_EQ(KovCS_ResHandleQuery(s, kQuiet, count,
                                       [](void* data, void* handle) {
                                           ++*static_cast<int*>(data);
                                           KovCS_ResHandleFree(static_cast<KovResHandle*>(handle));
                                           return 0;
                                       }),
                  0);
        s->row_user_data = nullptr;
        return rows;
    };
    EXPECT_EQ(query(3), 3);
    EXPECT_GE(query(0), 5);
    KovRid rids[] = {901, 902, 903, 904, 905};
    EXPECT_EQ(KovCSP_ResHandleDelete(s, kQuiet, 5, rids), 0);
}

}  // namespace
}  // namespace zelappls_test
