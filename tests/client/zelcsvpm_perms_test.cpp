// The permission predicates: which bit of which word each one tests, for
// hits, open documents and folders, the note-sharing rule of adding notes,
// and the answers for a group the folder lacks. No request is sent.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/zelcsvdc.h"
#include "tests/client/csvfolderkit.h"
#include "zelcsv/csv_perms.h"

namespace zelcsvpm_perms_test {

using namespace zelcsvtest;

// A predicate of a hit or a document and the bits that must all be set.
template <typename Handle>
struct Rule {
    // Printed when an expectation fails, since the loop over the rules has no other way to tell
    // which one it was.
    const char* name;
    int (*predicate)(Handle*);
    int word;  // 0 administration, 1 document, 2 annotation
    // May hold more than one bit, as in 0x41 for retrieving a hit, where 0x40 and 0x01 are both
    // needed.
    std::uint16_t bits;
};

class Perms : public FolderTest, protected HandMadeHit {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        spec_.Field("Account", 'S');
        const int g = spec_.Group("Stmts", 5);
        spec_.GroupField(g, "acct", 'S', 12);
        spec_.Appl(g, "A", 'A');
        spec_.Map(g, 0, 0);
        // The folder's own group record: 0x08 is the administration word, 0x02 the document word
        // and 0x01 the annotation word. The last test reads the first two back.
        spec_.GroupRecord(g).id_applgroup = KovIdApplGroup{7, 0x08, 0x02, 0x01, nullptr};
        Serve(&spec_);
        s_ = LogOn();
    }
    void TearDown() override {
        // The documents the tests allocate are left open by them, so they are closed here while
        // the session still exists.
        CsvCloseAllDocs(s_);
        if (s_ != nullptr) CsvLogoff(s_, 0);
        FolderTest::TearDown();
    }

  public:
    // Sets word `word` of the group to `value`, the others to 0.
    void Only(int word, std::uint16_t value) {
        // Changes the group in place. The hit and the open document use this record, so the next
        // predicate call sees the new words without a new document. The method is public because
        // Check is not a member of the class.
        KovIdApplGroup& id = group_.id_applgroup;
        id.id_perms = word == 0 ? value : 0;
        id.doc_perms = word == 1 ? value : 0;
        id.ann_perms = word == 2 ? value : 0;
    }

  protected:
    FolderSpec spec_{"Loans"};
    CsvServer* s_ = nullptr;
};

const std::vector<Rule<CsvHit>> kHitRules = {
    {"CreatePrivateLogViewsForHit", CsvPermToCreatePrivateLogViewsForHit, 0, 0x08},
    {"ChangeDefaultLogViewForHit", CsvPermToChangeDefaultLogViewForHit, 0, 0x08},
    {"ViewHit", CsvPermToViewHit, 1, 0x01},
    {"RetrieveHit", CsvPermToRetrieveHit, 1, 0x41},
    {"PrintHit", CsvPermToPrintHit, 1, 0x10},
    {"DeleteHit", CsvPermToDeleteHit, 1, 0x04},
    {"UpdateHit", CsvPermToUpdateHit, 1, 0x08},
    {"ViewNotesForHit", CsvPermToViewNotesForHit, 2, 0x01},
    {"DeleteNotesForHit", CsvPermToDeleteNotesForHit, 2, 0x04},
    {"UpdateNotesForHit", CsvPermToUpdateNotesForHit, 2, 0x08},
};

const std::vector<Rule<CsvDoc>> kDocRules = {
    {"CreatePrivateLogViews", CsvPermToCreatePrivateLogViews, 0, 0x08},
    {"DeletePrivateLogViews", CsvPermToDeletePrivateLogViews, 0, 0x08},
    {"ResetLogView", CsvPermToResetLogView, 0, 0x08},
    {"ChangeDefaultLogView", CsvPermToChangeDefaultLogView, 0, 0x08},
    {"UpdateDoc", CsvPermToUpdateDoc, 1, 0x08},
    {"PrintDoc", CsvPermToPrintDoc, 1, 0x10},
    {"CopyFromDoc", CsvPermToCopyFromDoc, 1, 0x40},
    {"ViewNotes", CsvPermToViewNotes, 2, 0x01},
    {"DeleteNotes", CsvPermToDeleteNotes, 2, 0x04},
    {"UpdateNotes", CsvPermToUpdateNotes, 2, 0x08},
    {"CopyFromNotes", CsvPermToCopyFromNotes, 2, 0x40},
};

// Each predicate answers 1 with its bits, 0 with every other bit of its
// word and with its bits in another word.
template <typename Handle>
void Check(Perms* t, const std::vector<Rule<Handle>>& rules, Handle* handle) {
    for (const auto& r : rules) {
        // For retrieving a hit the three rounds are 0x41, then 0xFFBE, then all bits of the next
        // word. The second round clears both bits at once, so the case of only one missing is left
        // to a test below.
        t->Only(r.word, r.bits);
        EXPECT_EQ(r.predicate(handle), 1) << r.name;
        t->Only(r.word, static_cast<std::uint16_t>(~r.bits));
        EXPECT_EQ(r.predicate(handle), 0) << r.name;
        // Takes the next word, and after the annotation word wraps round to the administration
        // word. It catches a predicate that reads the wrong word.
        t->Only((r.word + 1) % 3, 0xFFFF);
        EXPECT_EQ(r.predicate(handle), 0) << r.name;
        EXPECT_EQ(r.predicate(nullptr), 0) << r.name;
    }
}

TEST_F(Perms, EachHitPredicateTestsItsBitsOfItsWord) {
    Check(this, kHitRules, &hit_);
}

TEST_F(Perms, EachDocumentPredicateTestsItsBitsOfItsWord) {
    CsvDoc* doc = CsAllocateDoc(s_, &hit_, &group_, &appl_, &kov_);
    ASSERT_NE(doc, nullptr);
    Check(this, kDocRules, doc);
}

TEST_F(Perms, AViewOnlyHitCannotBeRetrieved) {
    // Only one of the two bits that retrieving needs.
    Only(1, 0x01);
    EXPECT_EQ(CsvPermToViewHit(&hit_), 1);
    EXPECT_EQ(CsvPermToRetrieveHit(&hit_), 0);
    EXPECT_EQ(CsvGetDocPermsForHit(&hit_), 0x01);
    Only(2, 0x4F);
    EXPECT_EQ(CsvGetNotePermsForHit(&hit_), 0x4F);
}

TEST_F(Perms, LogicalViewsMayAlwaysBeRead) {
    Only(0, 0);
    // Takes no argument, so the empty words set above cannot influence it.
    EXPECT_EQ(CsvPermToRetrieveLogViews(), 1);
}

TEST_F(Perms, AddingNotesAlsoNeedsTheSharingRule) {
    // A local of this test lent to the session. It has to be taken off again before the test ends,
    // or the logoff in TearDown would find a pointer to a dead object.
    KovSystem system{};
    s_->conn.system = &system;
    CsvDoc* doc = CsAllocateDoc(s_, &hit_, &group_, &appl_, &kov_);
    Only(2, 0x02);
    EXPECT_EQ(CsvPermToAddNotes(doc), 1);
    EXPECT_EQ(CsvPermToAddNotesForHit(s_, &hit_), 1);
    // The note bit is still set, so only the sharing rule can turn the answer to 0.
    system.sys_mask2 = 0x7;  // no kind of share allowed
    EXPECT_EQ(CsvPermToAddNotes(doc), 0);
    EXPECT_EQ(CsvPermToAddNotesForHit(s_, &hit_), 0);
    system.sys_mask2 = 0;
    // All bits of the low byte except 0x02, now with sharing allowed again: neither condition is
    // enough alone.
    Only(2, 0xFD);
    EXPECT_EQ(CsvPermToAddNotes(doc), 0);
    EXPECT_EQ(CsvPermToAddNotesForHit(s_, &hit_), 0);
    s_->conn.system = nullptr;
}

TEST_F(Perms, FolderPredicatesReadTheFolderWord) {
    CsvFolder* f = Open(s_);
    ASSERT_NE(f, nullptr);
    const struct {
        std::uint16_t word;
        // In the last column either bit will do: 0x20 allows public queries, 0x40 private ones,
        // and both count for creating in general.
        int retrieve, create_public, create_private, create;
    } cases[] = {
        {0x00, 0, 0, 0, 0}, {0x80, 1, 0, 0, 0}, {0x20, 0, 1, 0, 1},
        {0x40, 0, 0, 1, 1}, {0xE0, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        // Written straight into the open folder's record, so the folder need not be opened again
        // for each case.
        CsFolderRecord(f)->id_folder.perms = c.word;
        EXPECT_EQ(CsvPermToRetrieveNQs(f), c.retrieve) << c.word;
        EXPECT_EQ(CsvPermToCreatePublicNQs(f), c.create_public) << c.word;
        // Deleting tests the same bit as creating, which is why both share a column.
        EXPECT_EQ(CsvPermToDeletePublicNQs(f), c.create_public) << c.word;
        EXPECT_EQ(CsvPermToCreatePrivateNQs(f), c.create_private) << c.word;
        EXPECT_EQ(CsvPermToDeletePrivateNQs(f), c.create_private) << c.word;
        EXPECT_EQ(CsvPermToCreateNQs(f), c.create) << c.word;
    }
    EXPECT_EQ(CsvPermToRetrieveNQs(nullptr), 0);
}

TEST_F(Perms, TheFoldersGroupIsFoundByItsExactName) {
    CsvFolder* f = Open(s_);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CsvPermToAddDoc(f, "Stmts"), 1);
    EXPECT_EQ(CsvGetAGDocPerms(f, "Stmts"), 0x02);
    EXPECT_EQ(CsvGetAGIdPerms(f, "Stmts"), 0x08);
    // A different case, an unknown name and an empty one: all of them answer 0, as a group without
    // permissions would.
    for (const char* other : {"stmts", "Other", ""}) {
        EXPECT_EQ(CsvPermToAddDoc(f, other), 0) << other;
        EXPECT_EQ(CsvGetAGDocPerms(f, other), 0) << other;
        EXPECT_EQ(CsvGetAGIdPerms(f, other), 0) << other;
    }
    EXPECT_EQ(CsvPermToAddDoc(f, nullptr), 0);
    // Sets the other bits of the low byte and leaves out 0x02, so the group is found but adding is
    // still refused.
    CsFolderRecord(f)->applgroups[0].id_applgroup.doc_perms = 0xFD;
    EXPECT_EQ(CsvPermToAddDoc(f, "Stmts"), 0);
}

}  // namespace zelcsvpm_perms_test
