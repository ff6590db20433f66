// Logical views of an open document against a scripted store of the
// user's view text: names, reading, the reset and default views, saving,
// deleting and choosing the default.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/zelcsvdc.h"
#include "content/zelparms.h"
#include "tests/client/csvtest.h"

namespace {

using zelcsvtest::ScriptedTest;

// Builds the key for a lookup. The flag is part of it: 0 looks among the private views of the
// user, 1 among the public ones of the application.
CsvLogViewName Name(const char* name, int is_public = 0) {
    CsvLogViewName n{};
    // Copies at most one byte less than the field holds; the zeroed structure then supplies the
    // terminator.
    std::strncpy(n.name, name, sizeof n.name - 1);
    n.is_public = static_cast<unsigned char>(is_public);
    return n;
}

CsvLogView View(const std::string& name) {
    CsvLogView v{};
    std::strncpy(v.name, name.c_str(), sizeof v.name - 1);
    // These values, down to the display order, all differ from those of the reset view, so a
    // property lost in saving or reading shows up in a comparison.
    v.zoom = 120;
    v.copy_group = 2;
    v.contrast = 100;
    v.brightness = 90;
    v.grey_scale = 'C';
    v.background = 'X';
    v.heading = 'G';
    v.selected_area = 'O';
    v.image_colour = 'M';
    v.image_intensity = 'N';
    v.text_fidelity = '2';
    v.overstrike = 'F';
    v.lock_header_rows = 1;
    v.locked_fields = 2;
    // Only the first three entries of the order count; the rest stay 0 and are not read.
    v.display_count = 3;
    v.display_order[0] = 3;
    v.display_order[1] = 1;
    v.display_order[2] = 2;
    return v;
}

// What a view holds, without its name and public flag.
std::string Properties(const CsvLogView& v) {
    // Makes one comparable text, so that a failed expectation shows the differing values at once.
    // The view built above gives "120/2/100/90 CXGOMN2F 1/2 [3,1,2,3]", where the last number in
    // the brackets is the count and not a field.
    std::string out =
        std::to_string(v.zoom) + "/" + std::to_string(v.copy_group) + "/" +
        std::to_string(v.contrast) + "/" + std::to_string(v.brightness) + " " +
        std::string{v.grey_scale,   v.background,      v.heading,       v.selected_area,
                    v.image_colour, v.image_intensity, v.text_fidelity, v.overstrike} +
        " " + std::to_string(v.lock_header_rows) + "/" + std::to_string(v.locked_fields) + " [";
    // A count of 0 or -1 adds no entries, so a view without an order ends in "[0]" or "[-1]".
    for (int i = 0; i < v.display_count; ++i) out += std::to_string(v.display_order[i]) + ",";
    return out + std::to_string(v.display_count) + "]";
}

// A document of an application with public views, its user allowed private
// views; the server keeps what it is given.
class Views : public ScriptedTest {
  protected:
    void SetUp() override {
        // Comes first, because the logon needs the library started and the script in place.
        ScriptedTest::SetUp();
        s_ = LogOn();
        group_.agid = 5;
        // The bit that lets the user keep private views; a later test clears it to provoke
        // refusals.
        group_.id_applgroup.id_perms = 0x08;
        appl_.aid = 3;
        // Allocated with strdup because TearDown frees it. Of the two public views Empty has a
        // section without keys, and the default names a view that has no section at all.
        appl_.fixed_view = strdup(
            "[@_FIXED_@]\nFLD01=1,10,A,A\nVIEWS=Empty,Wide\nDEFVIEW=Gone\n[Empty]\n"
            "[Wide]\nZOOM=200\nBKCOL=BAR\n");
        // Serves both adding and updating; op tells which of the two the client chose.
        script_.appl_id_change = [this](const std::string& op, KovServer*, KovAgid agid, KovServer*,
                                        KovAid aid, KovIdAppl* row, KovId user) {
            EXPECT_EQ(agid, 5);
            EXPECT_EQ(aid, 3);
            EXPECT_EQ(user, 7);
            ops_.push_back(op);
            // Copies the text during the call and does so even when the answer is a refusal, so
            // stored_ holds what was last sent, not what was last accepted.
            stored_ = row->user_view;
            return refuse_ ? KovCS{13} : KovCS{0};
        };
        doc_ = CsAllocateDoc(s_, nullptr, &group_, &appl_, nullptr);
        doc_->user_view = CsUserViewFor(s_, &group_, &appl_);
        // With no fields, reading a view drops its locked fields and its order, so the round trips
        // need at least one.
        doc_->field_count = 1;
    }
    void TearDown() override {
        // The document goes before its session, and the texts of appl_ go last, because the
        // document was built on appl_.
        CsFreeDoc(doc_);
        CsvLogoff(s_, 0);
        ScriptedTest::TearDown();
        std::free(appl_.fixed_view);
        std::free(appl_.id_appl.user_view);
    }
    // Needs a stored text: before the first save the pointer is null, and a string cannot be built
    // from that.
    std::string Private() const { return appl_.id_appl.user_view; }

    CsvServer* s_ = nullptr;
    KovApplGroup group_{};
    KovAppl appl_{};
    CsvDoc* doc_ = nullptr;
    std::vector<std::string> ops_;
    std::string stored_;
    bool refuse_ = false;
};

TEST_F(Views, TheFirstSaveAddsTheTextAndLaterOnesUpdateIt) {
    // A null view argument saves the document's current view, which needs a name to be stored
    // under.
    std::strcpy(doc_->view.name, "Current");
    ASSERT_EQ(CsvSaveLogView(doc_, nullptr).rc, 0);  // the current view
    const CsvLogView wide = View("Mine");
    ASSERT_EQ(CsvSaveLogView(doc_, &wide).rc, 0);
    // No private text existed before the first save, so that one adds it. The second save finds
    // one and updates it.
    EXPECT_EQ(ops_, (std::vector<std::string>{"appl_id_add", "appl_id_update"}));
    EXPECT_EQ(stored_, Private());
    EXPECT_EQ(CsvGetNumPrivateLogViews(doc_), 2);
    EXPECT_EQ(CsvGetNumPublicLogViews(doc_), 2);
    EXPECT_EQ(CsvGetNumLogViews(doc_), 4);

    CsvLogView read{};
    const CsvLogViewName mine = Name("MINE");  // names ignore case
    ASSERT_EQ(CsvGetLogView(doc_, &mine, &read), 1);
    EXPECT_STREQ(read.name, "Mine");
    EXPECT_EQ(read.is_public, 0);
    EXPECT_EQ(Properties(read), Properties(wide));

    // Sized for all four views. The public names come first, in the order of their list, then the
    // private ones in the order they were saved.
    std::vector<CsvLogViewName> names(4);
    CsvGetLogViewNames(doc_, names.data());
    EXPECT_STREQ(names[0].name, "Empty");
    EXPECT_EQ(names[0].is_public, 1);
    EXPECT_STREQ(names[1].name, "Wide");
    EXPECT_STREQ(names[3].name, "Mine");
    EXPECT_EQ(names[3].is_public, 0);
}

TEST_F(Views, ALongNameIsCutBeforeEveryLookup) {
    // A name that fills its field to the end runs on into the public flag's
    // zero byte: 31 characters, cut to 30 wherever a name is looked up.
    CsvLogView v = View("");
    // Fills the field to its last byte and leaves no terminator inside it.
    std::memset(v.name, 'v', sizeof v.name);
    ASSERT_EQ(CsvSaveLogView(doc_, &v).rc, 0);
    CsvLogViewName lookup{};
    std::memset(lookup.name, 'v', sizeof lookup.name);
    CsvLogView read{};
    ASSERT_EQ(CsvGetLogView(doc_, &lookup, &read), 1);
    EXPECT_EQ(std::string(read.name), std::string(30, 'v'));
    EXPECT_EQ(read.zoom, 120);
    ASSERT_EQ(CsvSetDefaultLogView(doc_, 0, &lookup).rc, 0);
    // Reason 51 is the warning for deleting the default. Getting it proves that saving, choosing
    // the default and deleting all cut the name to the same 30 characters.
    ASSERT_EQ(CsvDeleteLogView(doc_, &lookup).reason, 51);
}

TEST_F(Views, AReSaveKeepsTheDefault) {
    CsvLogView v = View("Main");
    ASSERT_EQ(CsvSaveLogView(doc_, &v).rc, 0);
    const CsvLogViewName main = Name("Main");
    ASSERT_EQ(CsvSetDefaultLogView(doc_, 0, &main).rc, 0);
    v.zoom = 75;
    // The other spelling still means the same view, so the save replaces it and the number of
    // views stays at 1.
    std::strcpy(v.name, "MAIN");
    ASSERT_EQ(CsvSaveLogView(doc_, &v).rc, 0);
    EXPECT_EQ(CsvGetNumPrivateLogViews(doc_), 1);
    CsvLogView def{};
    CsvGetDefaultLogView(doc_, &def, 0);
    // The new zoom arrives through the default, so the replaced view is still the one chosen.
    EXPECT_EQ(def.zoom, 75);
    // Compared without case, so the test does not fix which of the two spellings is kept.
    EXPECT_EQ(strcasecmp(def.name, "main"), 0);
}

TEST_F(Views, TheTwentyFirstViewIsRefusedAndReplacingOneOfTwentyIsNot) {
    for (int i = 0; i < 20; ++i) {
        const CsvLogView v = View("V" + std::to_string(i));
        ASSERT_EQ(CsvSaveLogView(doc_, &v).rc, 0) << i;
    }
    // Remembered to show that the refusal comes before any request goes to the server.
    const std::size_t stores = ops_.size();
    const CsvLogView extra = View("V20");
    const CsvStatus st = CsvSaveLogView(doc_, &extra);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 52);
    EXPECT_EQ(st.inserts->insert[0].kind, CSV_INSERT_NUMBER);
    // The insert carries the limit, not the number of views that were asked for.
    EXPECT_EQ(st.inserts->insert[0].value.number, 20);
    EXPECT_EQ(ops_.size(), stores);
    // "v7" names the stored "V7", so this save replaces a view and the limit does not stand in its
    // way.
    const CsvLogView again = View("v7");
    EXPECT_EQ(CsvSaveLogView(doc_, &again).rc, 0);
    EXPECT_EQ(CsvGetNumPrivateLogViews(doc_), 20);
}

TEST_F(Views, AnEmptySectionOrAMissingDefaultGivesTheResetView) {
    CsvLogView reset{};
    CsvGetResetLogView(doc_, &reset);
    EXPECT_EQ(Properties(reset), "100/1/128/128 SWDYBMLS 0/0 [-1]");

    // Filled with other values first, so that anything the read fails to set would stand out.
    CsvLogView read = View("x");
    const CsvLogViewName empty = Name("empty", 1);
    ASSERT_EQ(CsvGetLogView(doc_, &empty, &read), 1);
    EXPECT_EQ(read.is_public, 1);
    CsvLogView expected = reset;
    expected.display_count = -1;
    EXPECT_EQ(Properties(read), Properties(expected));

    CsvLogView def = View("x");
    CsvGetDefaultLogView(doc_, &def, 0);  // no private default; the public one is gone
    // The result holds no trace of the values def started with, so a missing default overwrites
    // the whole view.
    EXPECT_EQ(Properties(def), Properties(reset));

    const CsvLogViewName wide = Name("Wide", 1);
    ASSERT_EQ(CsvGetLogView(doc_, &wide, nullptr), 1);  // into the current view
    EXPECT_EQ(doc_->view.zoom, 200);
    // The stored word BAR reads back as the letter 'X'.
    EXPECT_EQ(doc_->view.background, 'X');
    const CsvLogViewName missing = Name("Nope", 1);
    EXPECT_EQ(CsvGetLogView(doc_, &missing, nullptr), 0);
    EXPECT_EQ(doc_->view.zoom, 200);  // unchanged
}

TEST_F(Views, ADocumentWithoutFieldsReadsNoLockedFieldsAndNoOrder) {
    const CsvLogView v = View("Mine");
    ASSERT_EQ(CsvSaveLogView(doc_, &v).rc, 0);
    // The stored text keeps two locked fields and an order of three. Only the reading depends on
    // the field count, and with no fields it answers 0 for both, not the -1 of a view without an
    // order.
    doc_->field_count = 0;
    CsvLogView read{};
    const CsvLogViewName mine = Name("Mine");
    ASSERT_EQ(CsvGetLogView(doc_, &mine, &read), 1);
    EXPECT_EQ(read.locked_fields, 0);
    EXPECT_EQ(read.display_count, 0);
}

TEST_F(Views, UnknownLettersSaveAsTheTablesSay) {
    CsvLogView v = View("Odd");
    // 'S' is a known letter, the one the reset view has. The other seven letters are unknown to
    // the tables.
    v.grey_scale = 'S';
    v.background = '?';
    v.heading = '?';
    v.selected_area = '?';
    v.image_colour = '?';
    v.image_intensity = '?';
    v.text_fidelity = '?';
    v.overstrike = '?';
    v.display_count = 0;
    ASSERT_EQ(CsvSaveLogView(doc_, &v).rc, 0);
    // Fetched after the save, since saving may put another text in its place.
    const char* text = appl_.id_appl.user_view;
    // Reads the stored numbers straight from the text, so the writing tables are checked apart
    // from the reading ones below.
    EXPECT_EQ(ParmsGetViewGrayscale(text, "Odd"), 0);
    EXPECT_EQ(ParmsGetViewBackgroundColor(text, "Odd"), 1);
    EXPECT_EQ(ParmsGetViewHeadingColor(text, "Odd"), 10);
    EXPECT_EQ(ParmsGetViewSelectedAreaColor(text, "Odd"), 6);
    EXPECT_EQ(ParmsGetViewImageColor(text, "Odd"), 10);
    EXPECT_EQ(ParmsGetViewImageIntensity(text, "Odd"), 0);
    EXPECT_EQ(ParmsGetViewTextFidelity(text, "Odd"), 0);
    EXPECT_EQ(ParmsGetViewOverstrike(text, "Odd"), 0);
    CsvLogView read{};
    const CsvLogViewName odd = Name("Odd");
    ASSERT_EQ(CsvGetLogView(doc_, &odd, &read), 1);
    // Takes the eight letters as one text, which relies on these fields lying next to each other
    // in this order. The result differs from the reset view in the image colour alone: 10 reads as
    // 'D', where the reset view has 'B'.
    EXPECT_EQ(std::string(&read.grey_scale, 8), "SWDYDMLS");
    // An order saved with a count of 0 comes back as -1.
    EXPECT_EQ(read.display_count, -1);
}

TEST_F(Views, DeletingTheDefaultSucceedsWithAWarning) {
    const CsvLogView v = View("Main");
    ASSERT_EQ(CsvSaveLogView(doc_, &v).rc, 0);
    const CsvLogView other = View("Other");
    ASSERT_EQ(CsvSaveLogView(doc_, &other).rc, 0);
    const CsvLogViewName main = Name("main");
    ASSERT_EQ(CsvSetDefaultLogView(doc_, 0, &main).rc, 0);

    const CsvLogViewName other_name = Name("Other");
    EXPECT_EQ(CsvDeleteLogView(doc_, &other_name).rc, 0);
    const CsvStatus st = CsvDeleteLogView(doc_, &main);
    // Result 1 is a success with a warning: the view is gone, as the count of 0 shows.
    EXPECT_EQ(st.rc, 1);
    EXPECT_EQ(st.reason, 51);
    // The insert has the stored spelling, although the call asked for "main".
    EXPECT_STREQ(st.inserts->insert[0].value.text, "Main");
    EXPECT_EQ(CsvGetNumPrivateLogViews(doc_), 0);
    EXPECT_EQ(ops_.back(), "appl_id_update");
    CsvLogView def = View("x");
    CsvGetDefaultLogView(doc_, &def, 0);  // the default's view is gone
    CsvLogView reset{};
    CsvGetResetLogView(doc_, &reset);
    EXPECT_EQ(Properties(def), Properties(reset));
}

TEST_F(Views, RefusalsAndFailedStoresLeaveTheTextAlone) {
    const CsvLogView v = View("Mine");
    ASSERT_EQ(CsvSaveLogView(doc_, &v).rc, 0);
    const std::string before = Private();
    const std::size_t stores = ops_.size();

    CsvLogView pub = View("Wide");
    pub.is_public = 1;
    const CsvLogViewName wide = Name("Wide", 1);
    const CsvLogViewName missing = Name("Nope");
    struct Case {
        const char* what;
        CsvStatus status;
    };
    // The five calls run here, while the array is filled. The loop only compares the numbers, so
    // it does not matter whether a later call reuses the inserts of an earlier one.
    const Case cases[] = {
        {"save a public view", CsvSaveLogView(doc_, &pub)},
        {"delete a public view", CsvDeleteLogView(doc_, &wide)},
        {"delete a missing view", CsvDeleteLogView(doc_, &missing)},
        {"default a missing view", CsvSetDefaultLogView(doc_, 0, &missing)},
        {"default a public view", CsvSetDefaultLogView(doc_, 0, &wide)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status.rc, 9) << c.what;
        EXPECT_EQ(c.status.reason, 82) << c.what;
    }
    // Without the bit even a valid private view is refused, with the same reason as the cases
    // above.
    group_.id_applgroup.id_perms = 0;
    EXPECT_EQ(CsvSaveLogView(doc_, &v).reason, 82);
    const CsvLogViewName mine = Name("Mine");
    EXPECT_EQ(CsvDeleteLogView(doc_, &mine).reason, 82);
    EXPECT_EQ(CsvSetDefaultLogView(doc_, 1, nullptr).reason, 82);
    // None of the eight refused calls reached the server.
    EXPECT_EQ(ops_.size(), stores);

    // The permission is given back, so that the next failures come from the server's answer and
    // not from the check before the request.
    group_.id_applgroup.id_perms = 0x08;
    refuse_ = true;
    EXPECT_NE(CsvDeleteLogView(doc_, &mine).rc, 0);
    EXPECT_NE(CsvAddUpdateViewFromBuffer(doc_, "").rc, 0);
    // Still the text from before: a store that the server refuses must not change the copy the
    // client holds.
    EXPECT_EQ(Private(), before);
}

TEST_F(Views, AWholeTextIsStoredFromACopy) {
    static const char kText[] = "[@_FIXED_@]\nVIEWS=A\n[A]\nZOOM=50\n";
    ASSERT_EQ(CsvAddUpdateViewFromBuffer(doc_, kText).rc, 0);  // read-only memory
    EXPECT_EQ(Private(), kText);
    // Checked here, before the two changes of the default below send requests of their own.
    EXPECT_EQ(ops_, std::vector<std::string>{"appl_id_add"});
    const CsvLogViewName a = Name("a");
    CsvLogView read{};
    ASSERT_EQ(CsvGetLogView(doc_, &a, &read), 1);
    EXPECT_EQ(read.zoom, 50);
    ASSERT_EQ(CsvSetDefaultLogView(doc_, 0, &a).rc, 0);
    // A set first argument with no name clears the default. The zoom of 100 below is then that of
    // the reset view, not the 50 of view A.
    ASSERT_EQ(CsvSetDefaultLogView(doc_, 1, nullptr).rc, 0);
    CsvLogView def = View("x");
    CsvGetDefaultLogView(doc_, &def, 0);
    EXPECT_EQ(def.zoom, 100);
}

}  // namespace
