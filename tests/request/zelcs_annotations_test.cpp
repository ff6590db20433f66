// Annotation requests on a local connection against a real catalogue and a
// real segment table: rights and the system's restriction by kind of
// holder, what an added annotation is stamped with, the document's
// annotation flag kept in its index row, the query and the count, and the
// change messages the group's log flags ask for.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "server/zelmsg.h"
#include "tests/catalog/cattest.h"
#include "tests/request/ann_kit.h"

namespace zelcs_annotations_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

using annkit::Document;
using annkit::Group;
using annkit::kAgid;

// Each test starts from a catalogue with one stored group, its one segment AAA1 and one document
// loaded into it. The requests under test run on the connection of rec_ as user 12, while cat_
// reads the tables back, so a check sees what a request stored and not only what its record says.
class Annotations : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every change is logged; the caller holds every annotation right.
        group_.g.log = 0x400 | 0x800 | 0x1000;
        group_.g.id_applgroup = {12, 0x1, 0x1, 0x0E, nullptr};
        cat_ = std::make_unique<cattest::Catalog>("zelcs_ann");
        KovCS_RegisterSubsystems();
        KovDB_RegisterApplGroupCatalog();
        // The steps build on one another: the group is stored first, the segment add makes table
        // AAA1, and the load puts the document's row into that table. Each step runs only while rc
        // is 0, so the assertion shows the code of the first one that failed.
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            int rc = KovDB_ApplGroupAdd(s, &group_.g);
            KovSegment seg{};
            seg.agid = kAgid;
            std::strcpy(seg.table_name, "AAA1");
            seg.mask = kKovSegPresent;
            if (rc == 0) rc = KovDB_SegmentAdd(s, &group_.g, 0, nullptr, &seg);
            KovDocList list{doc_.doc, nullptr};
            std::int32_t committed = 0;
            if (rc == 0) rc = KovDB_DocLoad(s, &group_.g, &seg, &list, nullptr, 0, 1, &committed);
            return rc;
        }),
                  0);
        console_ = cat_->dir + "/console";
        std::ofstream(console_).close();
        KovMsgP_SetConsolePath(console_.c_str());
        rec_ = std::make_unique<dbtest::Record>("", cat_->path.c_str());
        cattest::ActAsUser12(server(), &user_, list_);
        // Holder numbers from 1000 up count as groups, so 12 and 44 in these tests are users; 0
        // stands for the public.
        system_.min_gid = 1000;
        server()->system = &system_;
    }
    // The server points at user_ and system_, and members are destroyed in reverse order, so both
    // go before rec_ does. The pointers are therefore cleared while everything still exists. The
    // console path and the registered catalogues are not part of the fixture object and would
    // otherwise stay set for the next test.
    void TearDown() override {
        server()->sec_id = nullptr;
        server()->system = nullptr;
        KovMsgP_SetConsolePath(nullptr);
        KovCS_SetApplGroupCatalog(nullptr);
        KovCS_SetSubsystems(nullptr);
    }
    KovServer* server() const { return rec_->server; }
    std::string Console() {
        std::ifstream in(console_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The userid is there to be replaced by the add. A stamp of 0 leaves the time to the server,
    // while any other stamp is kept.
    KovAnn Note(KovId holder, KovDateType stamp) {
        KovAnn ann{};
        ann.id = holder;
        std::strcpy(ann.userid, "FORGED");
        ann.time_stamp = stamp;
        ann.page = 1;
        return ann;
    }
    Rows Flag() { return cat_->Rows("SELECT annot FROM ROOT.AAA1", 1); }

    std::unique_ptr<cattest::Catalog> cat_;
    std::unique_ptr<dbtest::Record> rec_;
    std::string console_;
    Group group_;
    Document doc_;
    char list_[8] = "= 12";
    KovSecId user_{};
    KovSystem system_{};
};

TEST_F(Annotations, RightsAndTheSystemsRestrictionByKindOfHolder) {
    struct Case {
        const char* name;
        KovSystemMask2 restriction;
        std::uint16_t ann_perms;
        KovId holder;
        KovCS result;
    };
    // Each restriction bit forbids one kind of holder: 0x01 the public, 0x02 users, 0x04 groups.
    // An ann_perms of 0x0E contains the add right 0x02 and 0x0C does not, so the last case is
    // refused although its restriction is 0.
    const Case cases[] = {
        {"a user's note with users forbidden", 0x02, 0x0E, 12, kKovCSNotAuthorised},
        {"a public note with users forbidden", 0x02, 0x0E, 0, 0},
        {"the first group number is a group", 0x04, 0x0E, 1000, kKovCSNotAuthorised},
        {"a group's note with users forbidden", 0x02, 0x0E, 1000, 0},
        {"a public note with everybody forbidden", 0x01, 0x0E, 0, kKovCSNotAuthorised},
        {"no add right", 0, 0x0C, 12, kKovCSNotAuthorised},
    };
    // The stamps run from 101 to 106, which keeps the two public notes apart.
    KovDateType stamp = 100;
    for (const Case& c : cases) {
        system_.sys_mask2 = c.restriction;
        group_.g.id_applgroup.ann_perms = c.ann_perms;
        KovAnn ann = Note(c.holder, ++stamp);
        EXPECT_EQ(KovCS_AnnAdd(server(), &group_.g, &doc_.doc, &ann), c.result) << c.name;
    }
    // Only the second and the fourth case were accepted, so a refused add leaves no row behind.
    EXPECT_EQ(cat_->Rows("SELECT id FROM ROOT.ZELANN ORDER BY id", 1), (Rows{{"0"}, {"1000"}}));
}

TEST_F(Annotations, AnAddedNoteIsStampedByTheServer) {
    KovAnn ann = Note(12, 0);
    ASSERT_EQ(KovCS_AnnAdd(server(), &group_.g, &doc_.doc, &ann), 0);
    // Note filled in another userid and left table_name empty, so both values can only come from
    // the add.
    EXPECT_STREQ(ann.userid, "USER12");
    EXPECT_GT(ann.time_stamp, 0);
    EXPECT_STREQ(ann.table_name, "AAA1");
    EXPECT_EQ(ann.doc_exp_date, 20250);
    EXPECT_EQ(cat_->Rows("SELECT userid, table_name FROM ROOT.ZELANN", 2),
              (Rows{{"USER12", "AAA1"}}));
    // Another expiry type carries no expiry value.
    group_.g.exp_type = 'L';
    KovAnn other = Note(0, 7);
    ASSERT_EQ(KovCS_AnnAdd(server(), &group_.g, &doc_.doc, &other), 0);
    EXPECT_EQ(other.doc_exp_date, 0);
    EXPECT_EQ(other.time_stamp, 7);
}

TEST_F(Annotations, TheDocumentsFlagFollowsItsNotes) {
    KovAnn first = Note(12, 100);
    KovAnn second = Note(0, 200);
    ASSERT_EQ(KovCS_AnnAdd(server(), &group_.g, &doc_.doc, &first), 0);
    EXPECT_EQ(Flag(), (Rows{{"Y"}}));
    ASSERT_EQ(KovCS_AnnAdd(server(), &group_.g, &doc_.doc, &second), 0);
    ASSERT_EQ(KovCS_AnnDelete(server(), &group_.g, &doc_.doc, &first), 0);
    // The second note still belongs to the document, so a delete may turn the flag to N only when
    // no other note is left.
    EXPECT_EQ(Flag(), (Rows{{"Y"}})) << "one of two deleted";
    ASSERT_EQ(KovCS_AnnDelete(server(), &group_.g, &doc_.doc, &second), 0);
    EXPECT_EQ(Flag(), (Rows{{"N"}})) << "the last deleted";

    // A document named in a table that is not one of the group's segments
    // is refused before anything is written.
    std::strcpy(doc_.doc.table_name, "ZELUSER");
    KovAnn third = Note(0, 300);
    EXPECT_EQ(KovCS_AnnAdd(server(), &group_.g, &doc_.doc, &third), kKovCSNotFound);
    // Both earlier notes are deleted by now, so a row found here could only be the third one.
    EXPECT_EQ(cat_->Count("ZELANN"), 0u);
}

// Keeps the pointer and not a copy, so the test owns each delivered note and has to release it
// with KovCS_AnnFree.
int KeepNote(void* data, void* row) {
    auto* kept = static_cast<std::vector<KovAnn*>*>(data);
    kept->push_back(static_cast<KovAnn*>(row));
    return 0;
}

TEST_F(Annotations, TheQueryAndTheCount) {
    KovAnn mine = Note(12, 100);
    KovAnn others = Note(44, 200);
    ASSERT_EQ(KovCS_AnnAdd(server(), &group_.g, &doc_.doc, &mine), 0);
    ASSERT_EQ(KovCS_AnnAdd(server(), &group_.g, &doc_.doc, &others), 0);

    // Without a row callback only the handle's flag is set.
    KovDocHandle handle = doc_.handle;
    // The copy starts at N so that the Y below can only come from the query.
    handle.annot = 'N';
    ASSERT_EQ(KovCS_AnnQuery(server(), kAgid, nullptr, &handle, nullptr), 0);
    EXPECT_EQ(handle.annot, 'Y');

    // A caller without a row of its own sees its own holders' notes; an
    // administrator every note.
    std::vector<KovAnn*> kept;
    // The callback receives this pointer as its data. It refers to a local vector, so it is set
    // back to null before the test ends.
    server()->row_user_data = &kept;
    ASSERT_EQ(KovCS_AnnQuery(server(), kAgid, nullptr, &handle, KeepNote), 0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->id, 12);
    for (KovAnn* ann : kept) KovCS_AnnFree(ann);
    kept.clear();
    // The server reads the authority through its pointer to user_, so the change counts from the
    // next request on. The vector was emptied before, which makes the 2 below the administrator's
    // notes alone.
    user_.authority = 0x10;
    ASSERT_EQ(KovCS_AnnQuery(server(), kAgid, nullptr, &handle, KeepNote), 0);
    EXPECT_EQ(kept.size(), 2u);
    for (KovAnn* ann : kept) KovCS_AnnFree(ann);
    server()->row_user_data = nullptr;
}

TEST_F(Annotations, MessagesOnlyWhenTheLogFlagsAskForThem) {
    group_.g.log = 0x800;
    KovAnn ann = Note(12, 100);
    ASSERT_EQ(KovCS_AnnAdd(server(), &group_.g, &doc_.doc, &ann), 0);
    EXPECT_EQ(Console().find("Annotation"), std::string::npos);
    // A client's log override cannot switch logging off.
    server()->msg_info.log_override = -1;
    server()->msg_info.applgrp_log_mask = 0;
    // The client's mask is added to the group's flags and does not replace them: 0 still leaves
    // the group's 0x800, which asks for the delete message. With 0x400 from the client the add is
    // reported too.
    ASSERT_EQ(KovCS_AnnDelete(server(), &group_.g, &doc_.doc, &ann), 0);
    EXPECT_NE(Console().find("Annotation Id Delete: Id(12) Name(PAYROLL) Agid(5001)"),
              std::string::npos);
    // ... but it can ask for more.
    server()->msg_info.applgrp_log_mask = 0x400;
    KovAnn again = Note(0, 300);
    ASSERT_EQ(KovCS_AnnAdd(server(), &group_.g, &doc_.doc, &again), 0);
    // The public note is reported without a holder, whereas the delete of holder 12's note above
    // names its Id.
    EXPECT_NE(Console().find("Annotation Add: Name(PAYROLL) Agid(5001)"), std::string::npos);
}

}  // namespace
}  // namespace zelcs_annotations_test
