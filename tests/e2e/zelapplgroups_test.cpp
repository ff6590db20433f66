// Application-group requests against the real server program over TCP/IP:
// the administrator adds a group and gets its new id, internal name,
// updater and update time back; a plain user lists only the groups it has
// a permission row in, may not look through another user's eyes and may
// not add groups; the administrator's row changes, update and delete reach
// the catalogue; an update keeps the index definitions it does not name and
// leaves no field rows beyond its field count.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelid.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_session.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zelapplgroups_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

// A plain user beside the administrator.
int Seed(KovServer* s) {
    KovUser plain = zele2e::MakeUser(41, "plain", "pw41");
    return KovDB_UserAdd(s, &plain);
}

class ApplGroupsOverTcp : public zele2e::AdminOnSeededServer<Seed> {};

// A group record named `name` with two fields and no rights for everybody.
struct Record {
    explicit Record(const char* name) {
        std::strcpy(fields[0].name, "rdate");
        fields[0].type = 'D';
        fields[0].mask = 0x4001;
        std::strcpy(fields[1].name, "acct");
        fields[1].type = 'S';
        fields[1].mask = 0x1;
        fields[1].fixed_info.string_type = 'V';
        fields[1].fixed_info.string_len = 12;
        std::strcpy(g.name, name);
        g.ann_type = 'N';
        g.db_seg = 'N';
        g.field_count = 2;
        g.fields = fields;
        g.id_applgroup = {0, 0, 0, 0, nullptr};
    }
    KovFieldFixedInfo fields[2] = {};
    KovApplGroup g{};
};

KovCS Names(KovServer* s, const char* ids, std::vector<std::string>* names) {
    names->clear();
    s->row_user_data = names;
    const KovCS rc =
        KovCS_ApplGroupQuery(s, 0, 0, 1, ids, nullptr, nullptr, 0, [](void* data, void* row) {
            static_cast<std::vector<std::string>*>(data)->push_back(
                static_cast<KovApplGroup*>(row)->name);
            return 1;  // not kept: freed at once
        });
    s->row_user_data = nullptr;
    return rc;
}

TEST_F(ApplGroupsOverTcp, AnAddedGroupIsListedOnlyToItsHoldersAndChangedByItsAdministrator) {
    KovServer* s = &admin_.server;

    Record loans("Loans");
    Record closed("Closed");
    KovApplGroupIndexField member{0, 'A'};
    KovApplGroupIndex index{1, 0, 1, &member};
    ASSERT_EQ(KovCS_ApplGroupAdd(s, &loans.g, 0, 1, &index), 0);
    EXPECT_GE(loans.g.agid, 5000);
    EXPECT_NE(std::string(loans.g.agid_name), "");
    EXPECT_STREQ(loans.g.upd_userid, "admin");
    EXPECT_NE(loans.g.upd_date, 0);
    KovApplGroup* added = nullptr;
    ASSERT_EQ(KovCS_ApplGroupGetInfo(s, loans.g.agid, s->sec_id->list, &added), 0);
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(added->field_count, 2);
    EXPECT_EQ(added->fields[0].mask, 0x1);  // 0x4000 is not kept
    KovCS_ApplGroupFree(added);
    ASSERT_EQ(KovCS_ApplGroupAdd(s, &closed.g, 0, 0, nullptr), 0);
    EXPECT_GT(closed.g.agid, loans.g.agid);
    EXPECT_STRNE(closed.g.agid_name, loans.g.agid_name);

    KovIdApplGroup row{41, 0x1, 0x1, 0x1, nullptr};
    ASSERT_EQ(KovCS_ApplGroupIdAdd(s, loans.g.agid, 41, &row), 0);

    Client plain(inst_.port);
    ASSERT_EQ(zele2e::LogOnAs(plain, "plain", "pw41"), 0);
    KovServer* p = &plain.server;
    const std::string own = p->sec_id->list;
    std::vector<std::string> names;
    ASSERT_EQ(Names(p, own.c_str(), &names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"Loans"});
    EXPECT_EQ(Names(p, "= 1", &names), kKovCSNotAuthorised);
    Record mine("Mine");
    EXPECT_EQ(KovCS_ApplGroupAdd(p, &mine.g, 0, 0, nullptr), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_ApplGroupDelete(p, &loans.g), kKovCSNotAuthorised);

    KovIdApplGroup* read = nullptr;
    ASSERT_EQ(KovCS_ApplGroupIdGetInfo(p, loans.g.agid, 41, &read), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->id_perms, 0x1);
    KovCS_ApplGroupIdFree(read);

    std::strcpy(loans.g.description, "changed");
    ASSERT_EQ(KovCS_ApplGroupUpdate(s, &loans.g, 0, 1, &index, 0), 0);
    KovApplGroup* stored = nullptr;
    ASSERT_EQ(KovCS_ApplGroupGetInfo(s, loans.g.agid, s->sec_id->list, &stored), 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored->description, "changed");
    EXPECT_EQ(stored->field_count, 2);
    KovCS_ApplGroupFree(stored);

    ASSERT_EQ(KovCS_ApplGroupDelete(s, &loans.g), 0);
    ASSERT_EQ(Names(p, own.c_str(), &names), 0);
    EXPECT_TRUE(names.empty());
}

// The index definitions of group `agid` as "id:type:field/sort,... " lines.
std::string Indexes(KovServer* s, KovAgid agid, KovCS* rc) {
    KovApplGroup group{};
    group.agid = agid;
    std::uint16_t count = 0;
    KovApplGroupIndex* indexes = nullptr;
    *rc = KovCS_ApplGroupIndexGetInfo(s, &group, &count, &indexes);
    std::string text;
    for (std::uint16_t i = 0; i < count; ++i) {
        text += std::to_string(indexes[i].iid) + ":" + std::to_string(indexes[i].type) + ":";
        for (std::uint16_t f = 0; f < indexes[i].field_count; ++f)
            text += std::to_string(indexes[i].fields[f].ag_fld) + "/" +
                    indexes[i].fields[f].sort_type + ",";
        text += " ";
    }
    KovCS_ApplGroupIndexFree(count, indexes);
    return text;
}

TEST_F(ApplGroupsOverTcp, AnUpdateChangesOnlyWhatItIsGiven) {
    KovServer* s = &admin_.server;

    Record loans("Loans");
    KovApplGroupIndexField member{0, 'A'};
    KovApplGroupIndex index{1, 0, 1, &member};
    ASSERT_EQ(KovCS_ApplGroupAdd(s, &loans.g, 0, 1, &index), 0);
    KovCS rc = -1;
    EXPECT_EQ(Indexes(s, loans.g.agid, &rc), "1:0:0/A, ");
    ASSERT_EQ(rc, 0);

    // A change of the description that names no index definitions keeps
    // them.
    std::strcpy(loans.g.description, "changed");
    ASSERT_EQ(KovCS_ApplGroupUpdate(s, &loans.g, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(Indexes(s, loans.g.agid, &rc), "1:0:0/A, ");
    EXPECT_EQ(rc, 0);
    // So does one that changes every segment table.
    ASSERT_EQ(KovCS_ApplGroupUpdate(s, &loans.g, 0, 0, nullptr, 1), 0);
    EXPECT_EQ(Indexes(s, loans.g.agid, &rc), "1:0:0/A, ");

    // One field fewer: the group reads back with one field.
    loans.g.field_count = 1;
    ASSERT_EQ(KovCS_ApplGroupUpdate(s, &loans.g, 0, 0, nullptr, 0), 0);
    KovApplGroup* stored = nullptr;
    ASSERT_EQ(KovCS_ApplGroupGetInfo(s, loans.g.agid, s->sec_id->list, &stored), 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored->description, "changed");
    EXPECT_EQ(stored->field_count, 1);
    KovCS_ApplGroupFree(stored);
}

}  // namespace
}  // namespace zelapplgroups_test
