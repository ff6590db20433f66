// Notes of open documents against scripted note requests: what a retrieval
// lists and in which order, what adding, deleting and updating do to the
// list and to the note status of the hit's documents, and sorting.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/zelcsvdc.h"
#include "client/zelcsvht.h"
#include "tests/client/csvtest.h"

namespace {

using zelcsvtest::ScriptedTest;

// The 4 bit is the one a text note is sent with in the add test, and the 8 bit makes a record read
// back as CSV_NOTE_COMMENT.
constexpr std::uint32_t kText = 4 | 2;
constexpr std::uint32_t kComment = 8 | 2;

// A note record as the request layer delivers one: on the heap.
KovAnn* Ann(KovDateType stamp, std::uint32_t page, const char* text, std::uint32_t type = kText,
            const char* author = "alice") {
    // calloc leaves the fields not set here at zero, and later checks count on it: such a record
    // reads back with x 0 and colour 'D'.
    auto* a = static_cast<KovAnn*>(std::calloc(1, sizeof(KovAnn)));
    a->time_stamp = stamp;
    a->page = page;
    a->type = type;
    std::strcpy(a->userid, author);
    a->text_buf = strdup(text);
    return a;
}

// The notes as their texts, head first.
std::vector<std::string> Texts(CsvDoc* doc) {
    std::vector<std::string> out;
    for (CsvNoteItem* n = CsvGetFirstNote(doc); n != nullptr; n = CsvGetNextNote(n))
        out.emplace_back(n->text);
    return out;
}

// A hit of a group whose user may view, add, delete and update notes, and
// the documents opened for it.
class Notes : public ScriptedTest, protected zelcsvtest::HandMadeHit {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        s_ = LogOn();
        group_.agid = 5;
        // Each right is a bit here; the update test drops to 0x07, clearing only the 8 bit, to
        // take updating away.
        group_.id_applgroup.ann_perms = 0x0F;
        // 'U' means unknown, so the first retrieval asks the server; with 'N' it would succeed
        // without a request.
        handle_.annot = 'U';
    }
    // Most tests leave their documents open, so they are closed here while the session they were
    // opened on still exists.
    void TearDown() override {
        CsvCloseAllDocs(s_);
        if (s_ != nullptr) CsvLogoff(s_, 0);
        ScriptedTest::TearDown();
    }
    // Every document comes from the same hit, group and handle, which is why two open at once
    // share one note list and one status.
    CsvDoc* Open() { return CsAllocateDoc(s_, &hit_, &group_, &appl_, &kov_); }

    // The server answers a retrieval with `rows`, each delivered once.
    void Serves(std::vector<KovAnn*> rows) {
        // The capture copies the pointers, not the records, so the script still works after the
        // argument is gone but has only one set to give. A test that retrieves afresh calls Serves
        // again with new records.
        script_.ann_query = [rows](KovServer* c, KovAgid, KovServer*, KovDocHandle*,
                                   KovCSRowCallback row) -> KovCS {
            for (KovAnn* a : rows) {
                // A nonzero return means the callback did not keep the record, so it is freed
                // here; after zero it belongs to the client.
                if (row(c->row_user_data, a) != 0) (void)KovCS_AnnFree(a);
            }
            return 0;
        };
    }

    CsvServer* s_ = nullptr;
};

TEST_F(Notes, ANoNotesDocumentIsReadOnlyWhenItsStatusIsIgnored) {
    Serves({Ann(10, 1, "one")});
    handle_.annot = 'N';
    CsvDoc* doc = Open();
    EXPECT_EQ(CsvRetrieveNotes(doc).rc, 0);
    EXPECT_EQ(script_.calls["ann_query"], 0);
    EXPECT_EQ(CsvGetNumNotes(doc), 0);
    CsvSetIgnoreStatusForNoteRetrieval(doc, 1);
    EXPECT_EQ(CsvRetrieveNotes(doc).rc, 0);  // the list counts as read already
    EXPECT_EQ(script_.calls["ann_query"], 0);
    CsFreeDoc(doc);

    // Freeing the only document dropped the list that counted as read. This one starts unread, and
    // with the setting made before its first retrieval the 'N' still in the handle no longer stops
    // the request.
    CsvDoc* again = Open();
    CsvSetIgnoreStatusForNoteRetrieval(again, 1);
    EXPECT_EQ(CsvRetrieveNotes(again).rc, 0);
    EXPECT_EQ(script_.calls["ann_query"], 1);
    EXPECT_EQ(Texts(again), std::vector<std::string>{"one"});
    EXPECT_EQ(CsvGetDocNoteStatus(again), 'Y');
    EXPECT_EQ(handle_.annot, 'Y');  // the hit's flag follows
}

TEST_F(Notes, ARetrievalListsNewestFirstKeepingTheArrivalOfEqualStamps) {
    Serves({Ann(10, 1, "old"), Ann(30, 1, "new"), Ann(20, 1, "mid-a"), Ann(20, 1, "mid-b")});
    CsvDoc* doc = Open();
    ASSERT_EQ(CsvRetrieveNotes(doc).rc, 0);
    EXPECT_EQ(Texts(doc), (std::vector<std::string>{"new", "mid-a", "mid-b", "old"}));
    std::vector<int> ordinals;
    for (CsvNoteItem* n = CsvGetFirstNote(doc); n != nullptr; n = CsvGetNextNote(n))
        ordinals.push_back(n->ordinal);
    // Ordinals count from the tail: "old" is 1 and "new" is 4. A note added at the head can thus
    // take the next number without renumbering the others.
    EXPECT_EQ(ordinals, (std::vector<int>{4, 3, 2, 1}));
    // The id is the time stamp. Two notes carry 20, and the one nearer the head is found.
    EXPECT_EQ(std::string(CsvGetNoteFromId(doc, 20)->text), "mid-a");
    EXPECT_EQ(CsvGetNoteFromId(doc, 99), nullptr);
    EXPECT_EQ(CsvGetLastNote(doc)->text, std::string("old"));
}

TEST_F(Notes, AFailedRetrievalStillCountsAsRead) {
    script_.ann_query = [](KovServer*, KovAgid, KovServer*, KovDocHandle*, KovCSRowCallback) {
        return KovCS{8};
    };
    CsvDoc* doc = Open();
    EXPECT_NE(CsvRetrieveNotes(doc).rc, 0);
    // Success here does not mean the notes were fetched: the failed attempt already marked the
    // list as read, so no second request goes out and the status stays 'U'.
    EXPECT_EQ(CsvRetrieveNotes(doc).rc, 0);
    EXPECT_EQ(script_.calls["ann_query"], 1);
    EXPECT_EQ(CsvGetDocNoteStatus(doc), 'U');
}

TEST_F(Notes, CommentsAreListedOnlyWhileSupported) {
    // The setting belongs to no document, so each pass makes it before retrieving. Fresh records
    // are needed too, as the earlier ones were handed over.
    for (int supported : {0, 1}) {
        CsvSetCommentsSupported(supported);
        Serves({Ann(10, 1, "note"), Ann(20, 1, "comment", kComment)});
        CsvDoc* doc = Open();
        ASSERT_EQ(CsvRetrieveNotes(doc).rc, 0);
        EXPECT_EQ(CsvGetNumNotes(doc), 1 + supported) << supported;
        if (supported) {
            EXPECT_EQ(CsvGetFirstNote(doc)->kind, CSV_NOTE_COMMENT);
        }
        // Without this the next pass would share the list already read and never ask the server.
        CsFreeDoc(doc);
    }
}

TEST_F(Notes, AnAddBeforeRetrievalLeavesTheListToTheNextRetrieval) {
    KovAnn sent{};
    script_.ann_change = [&](const std::string&, KovServer*, KovApplGroup*, KovDoc*,
                             KovAnn* a) -> KovCS {
        // This copies the text pointer but not the text, so the checks below read only plain
        // fields.
        sent = *a;
        return 0;
    };
    CsvDoc* doc = Open();
    ASSERT_EQ(CsvAddNote(doc, 1, 0, 3, 40, 50, 'R', "hello").rc, 0);
    // The list has not been read yet, so the new note is not linked in. The server will deliver it
    // with the retrieval below, and linking it here as well would list "hello" twice.
    EXPECT_EQ(CsvGetNumNotes(doc), 0);
    EXPECT_EQ(CsvGetDocNoteStatus(doc), 'Y');
    EXPECT_EQ(handle_.annot, 'Y');
    EXPECT_EQ(sent.id, 0);           // public
    EXPECT_EQ(sent.type, 1u | 4u);   // copying not allowed, a text note
    EXPECT_EQ(sent.reserved[0], 3);  // red
    EXPECT_EQ(sent.page, 3u);

    Serves({Ann(10, 3, "hello")});
    ASSERT_EQ(CsvRetrieveNotes(doc).rc, 0);
    EXPECT_EQ(Texts(doc), std::vector<std::string>{"hello"});
}

TEST_F(Notes, AnAddAfterRetrievalGoesToTheHeadAndAnUnknownColourReadsDefault) {
    std::vector<unsigned char> colours;
    script_.ann_change = [&](const std::string&, KovServer*, KovApplGroup*, KovDoc*,
                             KovAnn* a) -> KovCS {
        colours.push_back(a->reserved[0]);
        return 0;
    };
    Serves({Ann(10, 1, "old")});
    CsvDoc* doc = Open();
    ASSERT_EQ(CsvRetrieveNotes(doc).rc, 0);
    ASSERT_EQ(CsvAddNote(doc, 0, 1, 1, 0, 0, 'Z', "unknown").rc, 0);
    ASSERT_EQ(CsvAddNote(doc, 0, 1, 1, 0, 0, 'O', "orange").rc, 0);
    // 'Z' has no code and is sent as 0, which the item then shows as 'D'; 'O' is sent as 9 and
    // stays 'O'.
    EXPECT_EQ(colours, (std::vector<unsigned char>{0, 9}));
    EXPECT_EQ(Texts(doc), (std::vector<std::string>{"orange", "unknown", "old"}));
    EXPECT_EQ(CsvGetFirstNote(doc)->colour, 'O');
    EXPECT_EQ(CsvGetNextNote(CsvGetFirstNote(doc))->colour, 'D');
    // "old" has 1 and "unknown" took 2, so the second add gets 3.
    EXPECT_EQ(CsvGetFirstNote(doc)->ordinal, 3);
    EXPECT_EQ(CsvGetFirstNote(doc)->owner_id, 7);  // the user's own
}

TEST_F(Notes, AFailedAddChangesNothing) {
    script_.ann_change = [](const std::string&, KovServer*, KovApplGroup*, KovDoc*, KovAnn*) {
        return KovCS{13};
    };
    // An empty retrieval settles the status at 'N', so a failed add that wrongly set 'Y' would
    // show.
    Serves({});
    CsvDoc* doc = Open();
    ASSERT_EQ(CsvRetrieveNotes(doc).rc, 0);
    EXPECT_EQ(CsvGetDocNoteStatus(doc), 'N');
    EXPECT_NE(CsvAddComment(doc, 0, 0, 1, 0, 0, 'x', "c", "\1\2", 2).rc, 0);
    EXPECT_EQ(CsvGetNumNotes(doc), 0);
    EXPECT_EQ(CsvGetDocNoteStatus(doc), 'N');
}

TEST_F(Notes, DeletingTheLastNoteTurnsEveryDocumentOfTheHitToNone) {
    script_.ann_change = [](const std::string&, KovServer*, KovApplGroup*, KovDoc*, KovAnn*) {
        return KovCS{0};
    };
    Serves({Ann(10, 1, "a"), Ann(20, 1, "b")});
    CsvDoc* first = Open();
    CsvDoc* second = Open();  // shares the list
    ASSERT_EQ(CsvRetrieveNotes(first).rc, 0);
    EXPECT_EQ(CsvGetNumNotes(second), 2);
    EXPECT_EQ(CsvGetDocNoteStatus(second), 'Y');

    ASSERT_EQ(CsvDeleteNote(CsvGetFirstNote(second)).rc, 0);
    EXPECT_EQ(CsvGetDocNoteStatus(first), 'Y');
    // Deleting marks an item and leaves it linked, so the same note is still last on the next
    // line. That second call succeeds without a request, hence two deletes and not three.
    ASSERT_EQ(CsvDeleteNote(CsvGetLastNote(first)).rc, 0);
    ASSERT_EQ(CsvDeleteNote(CsvGetLastNote(first)).rc, 0);  // already deleted: left alone
    EXPECT_EQ(script_.calls["ann_delete"], 2);
    EXPECT_EQ(CsvGetDocNoteStatus(first), 'N');
    EXPECT_EQ(CsvGetDocNoteStatus(second), 'N');
    EXPECT_EQ(CsvGetHitNoteStatus(s_, &hit_), 'N');
    // The plain count includes deleted notes; only the other one leaves them out.
    EXPECT_EQ(CsvGetNumNotes(first), 2);
    EXPECT_EQ(CsvGetNumNotesNotDeleted(first), 0);

    CsFreeDoc(first);  // the survivor keeps the notes
    EXPECT_EQ(CsvGetNumNotes(second), 2);
    // The shared items pointed at a document that is now freed, so they must be moved over to the
    // one still open.
    EXPECT_EQ(CsvGetFirstNote(second)->doc, second);
}

TEST_F(Notes, SortingTwiceByAnEqualKeyGivesTheFirstOrderBack) {
    Serves({Ann(30, 2, "a"), Ann(20, 2, "b"), Ann(10, 2, "c")});
    CsvDoc* doc = Open();
    ASSERT_EQ(CsvRetrieveNotes(doc).rc, 0);
    const std::vector<std::string> first = Texts(doc);
    CsvSortNotes(doc, CSV_NOTE_SORT_PAGE, 1);
    // All three notes are on page 2, and a sort turns equal keys round: a, b, c becomes c, b, a,
    // and the next sort restores it. The tail has to follow, as the last check shows.
    EXPECT_EQ(Texts(doc), (std::vector<std::string>{"c", "b", "a"}));
    CsvSortNotes(doc, CSV_NOTE_SORT_PAGE, 1);
    EXPECT_EQ(Texts(doc), first);
    EXPECT_EQ(CsvGetLastNote(doc)->text, std::string("c"));
}

TEST_F(Notes, SortingOrdersByDatePageOrAuthor) {
    Serves({Ann(30, 1, "x", kText, "carol"), Ann(20, 3, "y", kText, "alice"),
            Ann(10, 2, "z", kText, "bob")});
    CsvDoc* doc = Open();
    ASSERT_EQ(CsvRetrieveNotes(doc).rc, 0);
    struct Case {
        char key;
        int ascending;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {CSV_NOTE_SORT_DATE, 1, {"z", "y", "x"}}, {CSV_NOTE_SORT_DATE, 0, {"x", "y", "z"}},
        {CSV_NOTE_SORT_PAGE, 1, {"x", "z", "y"}}, {CSV_NOTE_SORT_PAGE, 0, {"y", "z", "x"}},
        {CSV_NOTE_SORT_USER, 1, {"y", "z", "x"}}, {'?', 0, {"x", "z", "y"}},
    };
    // The sorts run on one list, each starting from the order the previous case left. Ascending by
    // author, alice, bob and carol give y, z, x; the unknown key '?' then ends at the reverse, x,
    // z, y.
    for (const Case& c : cases) {
        CsvSortNotes(doc, c.key, c.ascending);
        EXPECT_EQ(Texts(doc), c.texts) << c.key << c.ascending;
    }
}

TEST_F(Notes, UpdatesWithoutRightOrOnDeletedNotesDoNothingAndSucceed) {
    script_.ann_change = [](const std::string&, KovServer*, KovApplGroup*, KovDoc*, KovAnn*) {
        return KovCS{0};
    };
    Serves({Ann(10, 1, "a"), Ann(20, 1, "b")});
    CsvDoc* doc = Open();
    ASSERT_EQ(CsvRetrieveNotes(doc).rc, 0);
    CsvNoteItem* newest = CsvGetFirstNote(doc);
    ASSERT_EQ(CsvDeleteNote(newest).rc, 0);
    EXPECT_EQ(CsvUpdateNote(newest, 1, 2, 'R').rc, 0);
    // Rights are looked up at the time of the call, so this change reaches a document already
    // open. The same note is updated once the right is back, so only the missing right stopped it.
    group_.id_applgroup.ann_perms = 0x07;  // no update right
    EXPECT_EQ(CsvUpdateNote(CsvGetLastNote(doc), 1, 2, 'R').rc, 0);
    EXPECT_EQ(script_.calls["ann_update"], 0);

    group_.id_applgroup.ann_perms = 0x0F;
    CsvNoteItem* oldest = CsvGetLastNote(doc);
    ASSERT_EQ(CsvUpdateNote(oldest, 11, 12, 'G').rc, 0);
    EXPECT_EQ(script_.calls["ann_update"], 1);
    // The new values go into the record that is sent: x 11, and 5 for 'G'.
    EXPECT_EQ(oldest->record->x_off, 11);
    EXPECT_EQ(oldest->record->reserved[0], 5);
    EXPECT_EQ(oldest->x, 0);  // the item keeps what it was read with
    EXPECT_EQ(oldest->colour, 'D');
}

TEST_F(Notes, ACommentUpdateSendsCopiesAndKeepsTheTextItWasReadWith) {
    std::string sent_text;
    std::string sent_data;
    script_.ann_change = [&](const std::string&, KovServer*, KovApplGroup*, KovDoc*,
                             KovAnn* a) -> KovCS {
        // Text and data are copied during the call, the data by its length because it need not end
        // in a zero byte.
        sent_text = a->text_buf;
        sent_data.assign(static_cast<const char*>(a->image_buf), a->image_len);
        return 0;
    };
    CsvSetCommentsSupported(1);
    Serves({Ann(10, 1, "before", kComment)});
    CsvDoc* doc = Open();
    ASSERT_EQ(CsvRetrieveNotes(doc).rc, 0);
    CsvNoteItem* note = CsvGetFirstNote(doc);
    const char* original = note->text;
    EXPECT_EQ(CsvNoteContainsOriginalServerText(note, original), 1);
    const char literal[] = "after";
    ASSERT_EQ(CsvUpdateComment(note, 1, 2, literal, "xyz", 3).rc, 0);
    // The second update replaces the copy the first one made, where the first replaced the
    // server's own text; that text must survive both, as note->text still points to it.
    ASSERT_EQ(CsvUpdateComment(note, 1, 2, "again", "uvw", 3).rc, 0);
    EXPECT_EQ(sent_text, "again");
    EXPECT_EQ(sent_data, "uvw");
    // The record holds its own copy, so the caller's buffer need not outlive the call.
    EXPECT_NE(note->record->text_buf, literal);
    EXPECT_STREQ(note->text, "before");
    EXPECT_EQ(CsvNoteContainsOriginalServerText(note, note->record->text_buf), 0);
}

TEST_F(Notes, TheHitStatusFallsBackOnAnOpenDocumentThenUnknown) {
    handle_.annot = 'U';
    EXPECT_EQ(CsvGetHitNoteStatus(s_, &hit_), 'U');
    script_.ann_query = [this](KovServer*, KovAgid, KovServer*, KovDocHandle* h,
                               KovCSRowCallback row) -> KovCS {
        // No row callback is passed: the request is for the status alone, and the answer comes
        // back in the handle's flag.
        EXPECT_EQ(row, nullptr);
        EXPECT_EQ(h, &handle_);
        h->annot = 'N';
        return 0;
    };
    char status = 0;
    ASSERT_EQ(CsvGetHitNoteStatusNoUnknown(s_, &hit_, &status).rc, 0);
    EXPECT_EQ(status, 'N');
    handle_.annot = 'U';
    CsvDoc* doc = Open();
    // The document's handle is separate from the hit's, which stays 'U', so the 'Y' below can only
    // come from the open document.
    doc->handle.annot = 'Y';
    EXPECT_EQ(CsvGetHitNoteStatus(s_, &hit_), 'Y');
}

}  // namespace
