// Folder requests against the real server program over TCP/IP: the
// administrator adds a folder, maps a group with two of its three
// applications into it and gives a plain user a row; the user finds the
// folder with its count, opens it with the group narrowed to the two
// applications, may not look through another user's eyes nor change the
// folder; after the administrator deletes it the user finds nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelid.h"
#include "request/zelcs_folders.h"
#include "request/zelcs_session.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/request/folder_kit.h"

namespace zelfolders_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

using folderkit::kAgid;

// A plain user, and the folder tests' group open to everybody.
int Seed(KovServer* s) {
    KovUser plain = zele2e::MakeUser(41, "plain", "pw41");
    const int rc = KovDB_UserAdd(s, &plain);
    return rc != 0 ? rc : folderkit::AddGroup(s, "");
}

int CollectFolders(void* data, void* row) {
    static_cast<std::vector<KovFid>*>(data)->push_back(static_cast<KovFolderPartial*>(row)->fid);
    return 1;  // not kept: freed at once
}

KovCS Query(KovServer* s, const char* ids, KovFolderQueryType kind, std::uint32_t* count,
            std::vector<KovFid>* found) {
    found->clear();
    s->row_user_data = found;
    const KovCS rc = KovCS_FolderQuery(s, ids, nullptr, nullptr, kind, count, CollectFolders);
    s->row_user_data = nullptr;
    return rc;
}

class FoldersOverTcp : public zele2e::AdminOnSeededServer<Seed> {};

TEST_F(FoldersOverTcp, AUserFindsAndOpensTheFolderItIsGivenAndNothingMore) {
    KovServer* s = &admin_.server;

    KovFieldInfo fields[2] = {};
    std::strcpy(fields[0].name, "Account");
    std::strcpy(fields[1].name, "Branch");
    fields[0].type = fields[1].type = 'S';
    KovFolder folder{};
    std::strcpy(folder.name, "Loans");
    folder.field_count = 2;
    folder.fields = fields;
    folder.id_folder = {0, 0x100, 50};  // nobody may open it but by its own row
    ASSERT_EQ(KovCS_FolderAdd(s, &folder), 0);
    const KovFid fid = folder.fid;
    ASSERT_GT(fid, 0);
    EXPECT_STREQ(folder.upd_userid, "admin");
    KovFolAgFld map[] = {{0, 1}, {1, 0xffff}};
    ASSERT_EQ(KovCS_FolderApplGroupAdd(s, fid, kAgid, 0, 2, map), 0);
    for (const KovAid aid : {1, 3})
        ASSERT_EQ(KovCS_FolderApplGroupAdd(s, fid, kAgid, aid, 0, nullptr), 0);
    folder.id_folder = {41, 0x101, -1};
    ASSERT_EQ(KovCS_FolderIdAdd(s, &folder, 41), 0);

    Client plain(inst_.port);
    ASSERT_EQ(zele2e::LogOnAs(plain, "plain", "pw41"), 0);
    KovServer* p = &plain.server;
    const std::string own = p->sec_id->list;
    std::vector<KovFid> found;
    std::uint32_t count = 9;
    ASSERT_EQ(Query(p, own.c_str(), 1, &count, &found), 0);
    EXPECT_EQ(found, std::vector<KovFid>{fid});
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(Query(p, own.c_str(), 3, &count, &found), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Query(p, "= 1", 3, &count, &found), kKovCSNotAuthorised);

    KovFolder* opened = nullptr;
    ASSERT_EQ(KovCS_FolderGetInfo(p, fid, nullptr, own.c_str(), &opened), 0);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->id_folder.id, 41);
    ASSERT_EQ(opened->ag_count, 1);
    const KovApplGroup& g = opened->applgroups[0];
    EXPECT_EQ(g.appl_count, 2);
    const std::string restriction =
        g.id_applgroup.q_restrict != nullptr ? g.id_applgroup.q_restrict : "";
    EXPECT_TRUE(restriction == "appl IN ('A', 'O''NEIL')" ||
                restriction == "appl IN ('O''NEIL', 'A')")
        << restriction;
    EXPECT_EQ(opened->ag_maps[0][0].appgrp_field2, 1);
    KovCS_FolderFree(opened);
    EXPECT_EQ(KovCS_FolderGetInfo(p, fid, nullptr, "= 1", &opened), kKovCSNotAuthorised);
    EXPECT_EQ(opened, nullptr);

    EXPECT_EQ(KovCS_FolderUpdate(p, &folder), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_FolderDelete(p, fid), kKovCSNotAuthorised);
    ASSERT_EQ(KovCS_FolderDelete(s, fid), 0);
    ASSERT_EQ(Query(p, own.c_str(), 3, &count, &found), 0);
    EXPECT_TRUE(found.empty());
    EXPECT_NE(KovCS_FolderGetInfo(p, fid, nullptr, own.c_str(), &opened), 0);
    EXPECT_EQ(opened, nullptr);
}

}  // namespace
}  // namespace zelfolders_test
