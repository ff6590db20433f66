// Open folders against scripted folder reads: criteria and orders as the
// folder's fields and mappings make them (widths, choices, segments,
// layout), special folders, the open-folder list with reopen, close and
// release, named queries, failures and their statuses, and the accessors.
#include <string>
#include <vector>

#include "tests/client/csvfolderkit.h"

namespace zelcsvfl_test {

using namespace zelcsvtest;

// Copies an index array and its count into a vector, so that length and contents are compared at
// once.
std::vector<int> Order(const std::int32_t* order, std::int32_t count) {
    return std::vector<int>(order, order + count);
}

// Copies the choice texts, so comparison is by content and not by pointer.
std::vector<std::string> Choices(const CsvCriterion& c) {
    return std::vector<std::string>(c.choices, c.choices + c.choice_count);
}

using Folders = FolderTest;

// The criteria stop at 32 and the query order with them, while the folder's own field count stays
// at 40. A field beyond the limit can still be asked for its name, as F39 shows, so code that
// walks the fields must not use that count to index crit.
TEST_F(Folders, FortyFieldsGiveThirtyTwoCriteriaAndEveryFieldIsCounted) {
    FolderSpec spec;
    const int g = spec.Group("Stmts", 5001);
    for (int i = 0; i < 40; ++i) {
        spec.Field(("F" + std::to_string(i)).c_str(), 'S');
        spec.GroupField(g, ("f" + std::to_string(i)).c_str(), 'S', 8);
        spec.Map(g, i, static_cast<std::uint16_t>(i));
    }
    Serve(&spec);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->crit_count, 32);
    EXPECT_EQ(CsvGetNumFolderFields(f), 40);
    EXPECT_EQ(f->query_count, 32);
    EXPECT_STREQ(CsvGetCritName(f, 39), "F39");
    EXPECT_EQ(f->reserved, 0);
    EXPECT_EQ(f->entry, CsFolderEntryOf(f));
}

// B has query order 1 and comes first; A and C share 2 and stay in field order, which gives 1, 0,
// 2. D has the number 0 and is left out of the query order but not out of the display order.
// Amount has a number but no mapping and appears in neither.
TEST_F(Folders, OrdersKeepFieldOrderForEqualKeysAndDropUnmappedNumbers) {
    FolderSpec spec;
    const int g = spec.Group("Stmts", 5001);
    spec.GroupField(g, "a", 'S', 4);
    spec.Field("A", 'S').id_info.query_order = 2;
    spec.Field("B", 'S').id_info.query_order = 1;
    spec.Field("C", 'S').id_info.query_order = 2;
    spec.Field("D", 'S').id_info.query_order = 0;
    spec.Field("Amount", 'I').id_info.query_order = 3;  // mapped by no group
    // The four fields share group field 0, so each takes its width of 4.
    for (int i = 0; i < 4; ++i) spec.Map(g, i, 0);
    // The sort numbers run against the field order, so B has to be moved ahead of A, and the two
    // directions differ.
    spec.At(0).id_info.sort_order = 2;
    spec.At(1).id_info.sort_order = 1;
    spec.At(1).id_info.sort_type = 'D';
    Serve(&spec);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Order(f->query_order, f->query_count), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(Order(f->display_order, f->display_count), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(f->crit[3].value_width, 4);  // no query order, yet a criterion
    // No group maps Amount, so there is no width to take, yet its type still marks it as an
    // integer aligned to the right.
    EXPECT_EQ(f->crit[4].value_width, 0);
    EXPECT_EQ(f->crit[4].integer, 1);
    EXPECT_EQ(f->crit[4].right_aligned, 1);
    ASSERT_EQ(f->sort_count, 2);
    EXPECT_EQ(f->sort_order[0].field, 1);
    EXPECT_EQ(f->sort_order[0].ascending, 0);
    EXPECT_EQ(f->sort_order[1].field, 0);
    EXPECT_EQ(f->sort_order[1].ascending, 1);
}

// A string field takes the widest of its mapped group fields, here 30 over 10. A number takes the
// longer text of its two limits: "-5" has two characters and "1200" four.
TEST_F(Folders, WidthsComeFromTheMappedFieldsAndTheLimits) {
    FolderSpec spec;
    const int g1 = spec.Group("G1", 5001);
    const int g2 = spec.Group("G2", 5002);
    spec.Field("Name", 'S');
    spec.GroupField(g1, "name", 'S', 10);
    spec.GroupField(g2, "name", 'S', 30, 'V');
    spec.Map(g1, 0, 0);
    spec.Map(g2, 0, 0);
    KovFieldInfo& n = spec.Field("Count", 'N');
    n.id_info.type_info.min_int = -5;
    n.id_info.type_info.max_int = 1200;
    KovFieldInfo& d = spec.Field("Rate", 'D');
    d.id_info.type_info.min_float = -5;
    d.id_info.type_info.max_float = 123.5;
    // Three decimals count towards the width: 123.5 is written 123.500 and needs seven characters,
    // against six for -5.000.
    d.id_info.type_info.decimal_pt_pos = 3;
    spec.GroupField(g1, "count", 'N');
    spec.GroupField(g1, "rate", 'D');
    spec.Map(g1, 1, 1);
    spec.Map(g1, 2, 2);
    Serve(&spec);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->crit[0].value_width, 30);
    EXPECT_EQ(f->crit[0].display_width, 30);
    EXPECT_EQ(f->crit[1].value_width, 4);  // "1200"
    EXPECT_EQ(f->crit[2].value_width, 7);  // "123.500"
    EXPECT_EQ(f->crit[2].decimal, 1);
    EXPECT_EQ(f->crit[0].opr_count, 6);
    // The mask 0x3F has six bits set, which agrees with the operator count of six.
    EXPECT_EQ(f->crit[0].oprs, 0x3Fu);
}

// Choices are gathered across groups and each text is kept at its first appearance: A, null, A
// from the first group and A from the second leave A and the empty text.
TEST_F(Folders, ValueListsGiveEachChoiceOnceWithNullAsEmpty) {
    FolderSpec spec;
    const int g1 = spec.Group("G1", 5001);
    const int g2 = spec.Group("G2", 5002);
    spec.Field("Status", 'S');
    spec.GroupField(g1, "st", 'S', 1);
    spec.GroupField(g2, "st", 'S', 1);
    // The first list holds the stored values and the second the texts shown for them, pair by
    // pair; a null in the second is shown as an empty text.
    spec.Choices(g1, 0, {"a", "n", "a2"}, {"A", nullptr, "A"});
    spec.Choices(g2, 0, {"x"}, {"A"});
    spec.Map(g1, 0, 0);
    spec.Map(g2, 0, 0);
    // With this bit the choices are the stored values instead of the shown ones. The three stored
    // values differ, so none is dropped, although two of them share the text A.
    spec.Field("Stored", 'S').id_info.usr_mask = 0x10;
    spec.Map(g1, 1, 0);
    Serve(&spec);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s);
    ASSERT_NE(f, nullptr);
    const CsvCriterion& c = f->crit[0];
    EXPECT_EQ(c.kind, CSV_CRIT_CHOICE);
    EXPECT_EQ(Choices(c), (std::vector<std::string>{"A", ""}));
    // A value picked from a list can be compared for equality and nothing else, and that is also
    // the default operator.
    EXPECT_EQ(c.opr_count, 1);
    EXPECT_EQ(c.oprs, static_cast<std::uint32_t>(CSV_OPR_EQ));
    EXPECT_EQ(c.default_opr, static_cast<std::uint32_t>(CSV_OPR_EQ));
    // The longest choice sets the width: "A" has one character and the other choice none.
    EXPECT_EQ(c.value_width, 1);
    EXPECT_EQ(Choices(f->crit[1]), (std::vector<std::string>{"a", "n", "a2"}));
}

// Closed segments are ordered by closing date with the latest first. A closing date of 0 means
// still open and goes to the end, so 5, 0, 9 becomes 9, 5, 0.
TEST_F(Folders, SegmentsAreListedNewestClosedFirstAndOpenLast) {
    FolderSpec spec;
    const int g = spec.Group("Stmts", 5001);
    spec.GroupField(g, "rdate", 'I', 0, 'F', 'Z').mask = 0x5;
    spec.Field("Segment", 'R');
    spec.Map(g, 0, kCsSegmentOwner);
    KovServer chained{};
    std::string condition;
    // Starts as a pointer that is not null, so that finding null afterwards proves the query ran
    // and was passed no chained server.
    KovServer* owner = reinterpret_cast<KovServer*>(1);
    script_.segment_query = [&](KovServer* c, KovServer* on, const char* cond,
                                KovCSRowCallback row) {
        condition = cond;
        owner = on;
        // The rows arrive unsorted, so neither keeping the order of arrival nor simply reversing
        // it would pass.
        for (const KovDateType closed : {5, 0, 9}) {
            auto* seg = static_cast<KovSegment*>(std::calloc(1, sizeof(KovSegment)));
            seg->closed_date = closed;
            seg->start_date = 86400;
            Deliver(c, row, seg);
        }
        return 0;
    };
    Serve(&spec);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s);
    ASSERT_NE(f, nullptr);
    // The segments are asked for by the id of the application group, 5001 in this folder.
    EXPECT_EQ(condition, "AGID = 5001");
    EXPECT_EQ(owner, nullptr);
    const CsvCriterion& c = f->crit[0];
    EXPECT_EQ(c.kind, CSV_CRIT_SEGMENT);
    ASSERT_EQ(c.segment_count, 3);
    std::vector<KovDateType> closed;
    for (int i = 0; i < 3; ++i) closed.push_back(c.segments[i]->segment->closed_date);
    EXPECT_EQ(closed, (std::vector<KovDateType>{9, 5, 0}));
    // The segment carries the data type of the group's date field, which tells how its dates are
    // to be shown.
    EXPECT_EQ(c.segments[0]->type, 'Z');
    EXPECT_EQ(c.value_width, 17);
    EXPECT_EQ(CsvGetFolderFieldMask(f, nullptr, 0) & 0x02, 0x02);
    EXPECT_STREQ(CsvGetFolderFieldMappedApplGrp(f, 0), "Stmts");
    // The selection line has its columns split by tabs.
    const std::string line = CsvGetSegmentSelectionLineText(s, c.segments[0], 0);
    EXPECT_NE(line.find('\t'), std::string::npos);
    EXPECT_STRNE(CsvGetSegmentSelectedText(s, c.segments[0]), "");
    (void)chained;
}

// The open fails after the folder record has been read, while the segment criterion is being
// built. The half-built folder is given up but the record is kept, so the second open builds again
// from it.
TEST_F(Folders, ASegmentQueryFailureLeavesNoFolderAndTheNextOpenBuildsAgain) {
    FolderSpec spec;
    const int g = spec.Group("Stmts", 5001);
    spec.GroupField(g, "rdate", 'I', 0, 'F', 'D');
    spec.Field("Segment", 'R');
    Serve(&spec);
    script_.segment_query = [](KovServer*, KovServer*, const char*, KovCSRowCallback) { return 6; };
    CsvServer* s = LogOn();
    // Preset to something other than null, because a failed open has to write null into the
    // caller's pointer.
    CsvFolder* f = reinterpret_cast<CsvFolder*>(1);
    const CsvStatus st = CsvOpenFolder(s, "Loans", &f);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 9);  // kind 2
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(CsvGetNumOpenFolders(s), 0);
    script_.segment_query = [](KovServer*, KovServer*, const char*, KovCSRowCallback) { return 0; };
    EXPECT_NE(Open(s), nullptr);
    EXPECT_EQ(script_.calls["folder_get_info"], 1);  // the record read stays
}

// Columns start at 0 and each field takes the wider of its name and its value, followed by a gap
// of three. The narrower of the two is centred over the other: Acct has 4 characters over 10, so
// its heading starts at (10 - 4) / 2 = 3.
TEST_F(Folders, TheLayoutPlacesHeadingsAndValuesByWidth) {
    FolderSpec spec;
    const int g = spec.Group("Stmts", 5001);
    spec.Field("Acct", 'S');         // L 4, V 10, fixed: value 0, heading 0 + 6/2
    spec.Field("Amount", 'I');       // L 6, V 11, right-aligned
    spec.Field("Longer name", 'S');  // L 11, V 3
    spec.GroupField(g, "acct", 'S', 10);
    spec.GroupField(g, "amount", 'I');
    spec.GroupField(g, "code", 'S', 3, 'V');
    for (int i = 0; i < 3; ++i) spec.Map(g, i, static_cast<std::uint16_t>(i));
    Serve(&spec);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->crit[0].value_column, 0);
    EXPECT_EQ(f->crit[0].heading_column, 3);
    // Column 10 + 3: right-aligned, value width 11 ("-2147483648").
    EXPECT_EQ(f->crit[1].display_width, 11);
    EXPECT_EQ(f->crit[1].heading_column, 13 + 3);
    // For a field aligned to the right the value column is its last one: 11 columns from 13 on end
    // at 23.
    EXPECT_EQ(f->crit[1].value_column, 13 + 10);
    // Column 13 + 11 + 3: the name is wider than the value.
    EXPECT_EQ(f->crit[2].heading_column, 27);
    // The value has 3 characters under a name of 11, so it starts (11 - 3) / 2 = 4 columns in.
    EXPECT_EQ(f->crit[2].value_column, 27 + 4);
}

// An open folder asked for again gives the same pointer and no second place in the list. Closing
// without release takes it off the list but keeps what was read, so opening again costs no read
// and puts it at the end.
TEST_F(Folders, AReopenHandsOutTheSameFolderOnceOnTheOpenList) {
    FolderSpec a("A", 1), b("B", 2);
    for (FolderSpec* spec : {&a, &b}) {
        const int g = spec->Group("Stmts", 5001);
        spec->Field("Acct", 'S');
        spec->GroupField(g, "acct", 'S', 10);
        spec->Map(g, 0, 0);
    }
    // Two folders are needed here, so the listing and the read are scripted by hand, and the read
    // picks its folder by id.
    script_.folder_query = [&](KovServer* c, const char*, const char*, KovCSRowCallback row) {
        Deliver(c, row, a.Listed());
        Deliver(c, row, b.Listed());
        return 0;
    };
    script_.folder_get_info = [&](KovServer*, KovFid fid, KovServer*, const char*,
                                  KovFolder** out) {
        *out = (fid == 1 ? a : b).Heap();
        return 0;
    };
    CsvServer* s = LogOn();
    CsvFolder* fa = Open(s, "A");
    EXPECT_EQ(Open(s, "A"), fa);
    CsvFolder* fb = Open(s, "B");
    EXPECT_EQ(CsvGetNumOpenFolders(s), 2);
    // Three opens so far but two reads, one for A and one for B.
    EXPECT_EQ(script_.calls["folder_get_info"], 2);
    CsvCloseFolder(s, fa, 0);
    EXPECT_EQ(CsvGetNumOpenFolders(s), 1);
    EXPECT_EQ(Open(s, "A"), fa);  // kept: the same record, now last
    EXPECT_EQ(CsvGetFirstOpenFolder(s), fb);
    EXPECT_EQ(CsvGetLastOpenFolder(s), fa);
    EXPECT_EQ(CsvGetNextOpenFolder(fb), fa);
    EXPECT_EQ(CsvGetPrevOpenFolder(fa), fb);
    EXPECT_EQ(CsvGetNextOpenFolder(fa), nullptr);
    EXPECT_EQ(script_.calls["folder_get_info"], 2);
    // With release the kept records go as well, which is why the next open has to read A a third
    // time.
    CsvCloseAllOpenFolders(s, 1);
    EXPECT_EQ(CsvGetNumOpenFolders(s), 0);
    EXPECT_EQ(CsvGetFirstOpenFolder(s), nullptr);
    EXPECT_NE(Open(s, "A"), nullptr);  // released: read again
    EXPECT_EQ(script_.calls["folder_get_info"], 3);
}

// Such a chained server serves one open folder at a time: opening a second
// of its folders closes the first with release.
TEST_F(Folders, AVersionTwoMainframeServerKeepsOneFolderOpen) {
    FolderSpec a("A", 1), b("B", 2), c("C", 3);
    for (FolderSpec* spec : {&a, &b, &c}) {
        const int g = spec->Group("Stmts", 5001);
        spec->Field("Acct", 'S');
        spec->GroupField(g, "acct", 'S', 10);
        spec->Map(g, 0, 0);
    }
    KovServer mainframe{};
    std::strcpy(mainframe.server_name, "MF");
    // This level flag on the chained server is what makes its folders count as the version two
    // kind.
    mainframe.conn.flags1 = kKovCF1Level2114;
    script_.folder_query = [&](KovServer* conn, const char*, const char*, KovCSRowCallback row) {
        // A and B come through the chained server and C does not. A chained folder is opened by
        // its name with the server name in brackets after it, as in "A (MF)".
        Deliver(conn, row, Folder("A", 1, &mainframe));
        Deliver(conn, row, Folder("B", 2, &mainframe));
        Deliver(conn, row, Folder("C", 3));
        return 0;
    };
    script_.folder_get_info = [&](KovServer*, KovFid fid, KovServer* link, const char*,
                                  KovFolder** out) {
        *out = (fid == 1 ? a : fid == 2 ? b : c).Heap();
        (*out)->owner = link;
        // The record has to carry the server it was read through; the folder's chain is compared
        // with it at the end.
        return 0;
    };
    CsvServer* s = LogOn();
    CsvFolder* fa = Open(s, "A (MF)");
    EXPECT_EQ(CsvIsVardaV2Folder(fa), 1);
    CsvFolder* fc = Open(s, "C");
    EXPECT_EQ(CsvIsVardaV2Folder(fc), 0);
    // Opening B closes A because both are on the same chained server. C was opened in between and
    // stays, so the list is C and then B.
    CsvFolder* fb = Open(s, "B (MF)");
    EXPECT_EQ(CsvGetNumOpenFolders(s), 2);
    EXPECT_EQ(CsvGetFirstOpenFolder(s), fc);
    EXPECT_EQ(CsvGetLastOpenFolder(s), fb);
    EXPECT_EQ(CsFolderChain(fb), &mainframe);
}

// The first open fails under the mode that demands application groups, and nothing is left on the
// open list. With mode 0 the same folder opens, but its one field is not in the query order.
TEST_F(Folders, AFolderWithoutApplicationGroupsIsRefusedUnlessAllowed) {
    FolderSpec spec;
    spec.Field("Acct", 'S');
    Serve(&spec);
    CsvServer* s = LogOn();
    CsvFolder* f = nullptr;
    CsvStatus st = CsvOpenFolder(s, "Loans", &f);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 37);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(CsvGetNumOpenFolders(s), 0);
    CsvSetOpenFolderWithApplGroupsMode(0);
    st = CsvOpenFolder(s, "Loans", &f);
    EXPECT_EQ(st.rc, 0);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(f->query_count, 0);  // nothing maps the field
}

// A name that is not listed and a null server both give reason 77, before anything is read. A
// failed read is converted by the kind of call: the server's 6 becomes 10 here, while the same 6
// becomes 9 for a segment query and 11 for named queries.
TEST_F(Folders, OpenFailuresCarryTheirStatus) {
    FolderSpec spec;
    Serve(&spec);
    CsvServer* s = LogOn();
    CsvFolder* f = nullptr;
    CsvStatus st = CsvOpenFolder(s, "Nothing", &f);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 77);
    script_.folder_get_info = [](KovServer*, KovFid, KovServer*, const char*, KovFolder**) {
        return 6;
    };
    st = CsvOpenFolder(s, "Loans", &f);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 10);  // kind 3
    EXPECT_EQ(CsvOpenFolder(nullptr, "Loans", &f).reason, 77);
}

// The ids go to the folder read as the text of an IN list, so the server can leave out what the
// user's groups may not see.
TEST_F(Folders, TheReadIsRestrictedToTheUsersGroups) {
    FolderSpec spec;
    Serve(&spec);
    std::string restriction;
    script_.folder_get_info = [&](KovServer*, KovFid fid, KovServer*, const char* ids,
                                  KovFolder** out) {
        restriction = ids != nullptr ? ids : "";
        EXPECT_EQ(fid, 1);
        *out = spec.Heap();
        return 0;
    };
    // The folder has no application groups, so the open would be refused unless the mode allows
    // it.
    CsvSetOpenFolderWithApplGroupsMode(0);
    CsvServer* s = LogOn();
    Open(s);
    EXPECT_EQ(restriction, "IN (7, 80001)");
}

// The special folder of a group with fields X and Y.
TEST_F(Folders, ASpecialFolderMakesEveryGroupFieldACriterion) {
    FolderSpec spec;
    const int g = spec.Group("Group", 5005);
    spec.GroupField(g, "X", 'S', 12);
    spec.GroupField(g, "Y", 'I');
    spec.GroupField(g, "Z", 'I', 0, 'F', 'Z');
    spec.Appl(g, "APP", 'A');
    spec.Record();
    KovApplGroup& group = spec.GroupRecord(g);
    CsvSetOpenFolderWithApplGroupsMode(1);
    CsvServer* s = LogOn();
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenSpecialFolder(s, &group, &f).rc, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->crit_count, 3);
    EXPECT_EQ(Order(f->query_order, f->query_count), (std::vector<int>{0, 1, 2}));
    // The query order is handed out counted from one, while the array inside the folder holds
    // indexes counted from zero.
    EXPECT_EQ(CsvGetFolderFieldQueryOrder(f, nullptr, 0), 1);
    EXPECT_EQ(CsvGetFolderFieldQueryOrder(f, nullptr, 1), 2);
    EXPECT_EQ(f->crit[0].oprs, 0xFFFFu);  // every operator there is, and more
    EXPECT_EQ(f->crit[0].opr_count, 12);
    EXPECT_EQ(f->crit[1].default_opr, static_cast<std::uint32_t>(CSV_OPR_EQ));
    // The accessor keeps the low twelve bits of the mask 0xFFFF, which matches the operator count
    // of twelve.
    EXPECT_EQ(CsvGetFolderFieldOps(f, nullptr, 1), 0xFFFu);
    EXPECT_STREQ(CsvGetFolderName(f), "Group");
    EXPECT_EQ(CsvGetMaxHits(f), -1);
    // The arguments after the folder are the group, the folder field and which of its mapped group
    // fields is wanted. Field 1 maps to group field 1 and to nothing else, so asking for a second
    // one gives -1.
    EXPECT_EQ(CsvFolderApplGrpFieldIndex(f, 0, 1, 0), 1);
    EXPECT_EQ(CsvFolderApplGrpFieldIndex(f, 0, 1, 1), -1);
    EXPECT_EQ(f->crit[0].value_width, 12);
    // Plain numbers keep the special folder's 0 to 32,767; a date in
    // seconds is searched over its type's range.
    char text[CSV_VALUE_TEXT_SIZE];
    CsvGetFolderFieldMinimum(f, nullptr, 1, text);
    EXPECT_STREQ(text, "0");
    CsvGetFolderFieldMaximum(f, nullptr, 1, text);
    EXPECT_STREQ(text, "32767");
    EXPECT_EQ(CsvIsCritValueValid(s, f, "Group", "40000", 2).reason, 0);  // no range here
    char year[] = "2024-03-15";
    CsCritValue v;
    // In seconds a date in 2024 is far above 32,767, so reading it succeeds because the date has
    // its type's range and not the one for plain numbers.
    EXPECT_EQ(CsReadCritValue(s, f, 2, year, &v), 0);
    char big[] = "40000";
    // Field Y is a plain number, so 40000 is over its maximum of 32767 and is refused with reason
    // 42.
    EXPECT_EQ(CsReadCritValue(s, f, 1, big, &v), 42);
    EXPECT_EQ(script_.calls["folder_get_info"], 0);

    // Reopening hands out the same folder without its hits; a release
    // leaves the group alone (the sanitizer sees a bad free).
    EXPECT_EQ(CsvOpenSpecialFolder(s, &group, &f).rc, 0);
    CsvCloseFolder(s, f, 1);
    EXPECT_STREQ(group.fields[0].name, "X");
    EXPECT_EQ(CsvOpenSpecialFolder(s, &group, &f).rc, 0);
}

// The exit is called once for each close that really closes something, with or without release,
// and also for a folder that a logoff finds open.
TEST_F(Folders, CloseWithReleaseCallsTheExitAndFreesTheFolder) {
    FolderSpec spec;
    const int g = spec.Group("Stmts", 5001);
    spec.Field("Acct", 'S');
    spec.GroupField(g, "acct", 'S', 10);
    spec.Map(g, 0, 0);
    Serve(&spec);
    // Static because the exit is a lambda without captures; it outlives the test body, so it is
    // emptied first.
    static std::vector<CsvFolder*> closed;
    closed.clear();
    CsvSetFolderDestructExit([](CsvFolder* f) { closed.push_back(f); });
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s);
    CsvCloseFolder(s, f, 0);
    CsvCloseFolder(s, f, 0);  // closed already: no second exit
    EXPECT_EQ(closed, std::vector<CsvFolder*>{f});
    f = Open(s);
    CsvCloseFolder(s, f, 1);
    EXPECT_EQ(closed.size(), 2u);
    // After a release the entry in the folder list remains, so the folder can be opened by name
    // again, but it holds neither the open folder nor the full record.
    EXPECT_EQ(s->folders.first->open, nullptr);  // the entry holds no folder
    EXPECT_EQ(s->folders.first->full, nullptr);
    // Logoff closes what is still open.
    f = Open(s);
    CsvLogoff(s, 0);
    EXPECT_EQ(closed.size(), 3u);
    // The exit is set without naming a server and would still be called for folders closed later,
    // so it has to be taken out again.
    CsvSetFolderDestructExit(nullptr);
}

// The server is asked first. When it refuses with 5, the status carries reason 7 and the folder
// stays open and usable; once it agrees, the folder is closed.
TEST_F(Folders, DeleteClosesOnlyWhenTheServerDeleted) {
    FolderSpec spec;
    const int g = spec.Group("Stmts", 5001);
    spec.Field("Acct", 'S');
    spec.GroupField(g, "acct", 'S', 10);
    spec.Map(g, 0, 0);
    Serve(&spec);
    KovFid deleted = 0;
    script_.folder_delete = [&](KovServer*, KovFid fid) {
        deleted = fid;
        return 5;
    };
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s);
    CsvStatus st = CsvFolderDelete(s, f);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 7);  // kind 5
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(CsvGetNumOpenFolders(s), 1);
    script_.folder_delete = [](KovServer*, KovFid) { return 0; };
    EXPECT_EQ(CsvFolderDelete(s, f).rc, 0);
    EXPECT_EQ(CsvGetNumOpenFolders(s), 0);
}

// A query is kept when its text has a section named like the query itself. Broken has the section
// [Other] and is dropped, which leaves two.
TEST_F(Folders, NamedQueriesWithTheirOwnSectionAreKeptAndCounted) {
    FolderSpec spec;
    const int g = spec.Group("Stmts", 5001);
    spec.Field("Acct", 'S');
    spec.GroupField(g, "acct", 'S', 10);
    spec.Map(g, 0, 0);
    // The folder grants this permission bit before it is served, since the open reads the record
    // as it stands then.
    spec.Record().id_folder.perms = 0x80;
    Serve(&spec);
    // A setting for the whole process, turned off again on the last line so that later opens do
    // not ask for named queries.
    CsGlobals().named_queries_supported = true;
    // Allocates the record with calloc and its text with strdup, so each query is a heap object
    // whose ownership can pass to the callback.
    auto query = [](const char* name, KovId owner, const char* text) {
        auto* q = static_cast<KovNamedQuery*>(std::calloc(1, sizeof(KovNamedQuery)));
        std::strcpy(q->name, name);
        q->id = owner;
        q->buf = strdup(text);
        return q;
    };
    script_.named_query_query = [&](KovServer* c, KovFid fid, KovServer*, KovCSRowCallback row) {
        EXPECT_EQ(fid, 1);
        for (KovNamedQuery* q :
             {query("Mine", 7, "[Mine]\n0=1\tAcct\t42\t\n"), query("Public", 0, "[Public]\n"),
              query("Broken", 0, "[Other]\n")}) {
            // As with documents, a result other than zero leaves the query with the sender, who
            // has to free it.
            if (row(c->row_user_data, q) != 0) KovCS_NamedQueryFree(q);
        }
        return 0;
    };
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s);
    ASSERT_NE(f, nullptr);
    const CsvFolderEntry* e = f->entry;
    EXPECT_EQ(e->named_query_count, 2);
    // A query with an owner, here 7, counts as private, and one with owner 0 as public.
    EXPECT_EQ(e->named_query_private, 1);
    EXPECT_EQ(e->named_query_public, 1);
    EXPECT_STREQ(e->named_queries->query->name, "Mine");
    EXPECT_EQ(s->search.entry, nullptr);

    // A failure is converted with the open's kind and leaves no folder.
    CsvCloseFolder(s, f, 1);
    script_.named_query_query = [](KovServer*, KovFid, KovServer*, KovCSRowCallback) { return 6; };
    const CsvStatus st = CsvOpenFolder(s, "Loans", &f);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 11);  // kind 22
    EXPECT_EQ(CsvGetNumOpenFolders(s), 0);
    CsGlobals().named_queries_supported = false;
}

TEST_F(Folders, AccessorsReadTheFolderRecord) {
    FolderSpec spec;
    const int g = spec.Group("Stmts", 5001);
    spec.Appl(g, "APP", 'K');
    spec.Field("Acct", 'S').id_info.type_info.string_wild = 'B';
    KovFieldInfo& date = spec.Field("Date", 'I', 'D');
    // The two formats differ on purpose: the default one and the one for display are separate
    // fields, and the accessors must not mix them up.
    std::strcpy(date.id_info.type_info.date_fmt, "%m/%d/%y");
    std::strcpy(date.id_info.type_info.dspl_date_fmt, "%Y-%m-%d");
    date.id_info.type_info.datedef_type = 'W';
    date.id_info.usr_mask = 0x3F;
    date.id_info.ops = 0x1FFF;
    date.map_type = 2;
    spec.GroupField(g, "acct", 'S', 10);
    spec.GroupField(g, "ldate", 'I', 0, 'F', 'D');
    spec.Map(g, 0, 0);
    // Date is mapped to two group fields, ldate first and acct second. Its mapped fields are
    // numbered 0 and 1, and asking for number 2 gives -1 or null.
    spec.Map(g, 1, 1, 0);
    KovFolder& record = spec.Record();
    // The last number is the limit on hits, which comes back as 250.
    record.id_folder = {7, 0x4 | 0x800, 250};
    record.ann_search = 0x10;
    Serve(&spec);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CsvGetIdPerms(f), 0x6);
    EXPECT_EQ(CsvGetMaxHits(f), 250);
    EXPECT_EQ(CsvDocLocationShouldBeShown(f), 1);
    EXPECT_EQ(CsvUseLocation(f), 0);  // the application shows no locations
    EXPECT_EQ(CsvFolderHasApplsWithResGrp(f), 1);
    EXPECT_EQ(CsvShowSearchStringShouldBeEnabled(f), 1);  // map type 2
    EXPECT_STREQ(CsvGetFirstApplGrpName(f), "Stmts");
    EXPECT_STREQ(CsvGetFolderDescription(f), "about Loans");
    EXPECT_EQ(CsvGetFolderFieldStrWild(f, nullptr, 0), 'B');
    // One bit more is set in the record than is handed out: 0x3F comes back as 0x1F, and the
    // operators 0x1FFF come back as 0xFFF.
    EXPECT_EQ(CsvGetFolderFieldMask(f, nullptr, 1), 0x1F);
    EXPECT_EQ(CsvGetFolderFieldOps(f, nullptr, 1), 0xFFFu);
    EXPECT_EQ(CsvGetFolderFieldIntervalUnit(f, nullptr, 1), 0);
    // Criteria are counted from one here, so 2 is Date and 1 is Acct; a number outside the range
    // is answered with 0.
    EXPECT_EQ(CsvIsCritDataTypeDate(f, 2), 1);
    EXPECT_EQ(CsvIsCritDataTypeDate(f, 1), 0);
    EXPECT_EQ(CsvIsCritDataTypeDate(f, -1), 0);
    char format[CSV_DATE_TEXT_SIZE], shown[CSV_DATE_TEXT_SIZE], type = 0;
    EXPECT_EQ(CsvGetCritDefaultAndDisplayFormats(f, 1, format, &type, shown, nullptr), 0);
    EXPECT_STREQ(format, "%m/%d/%y");
    EXPECT_STREQ(shown, "%Y-%m-%d");
    EXPECT_EQ(type, 'D');
    // A field that is not a date has no formats, and the call says so with -1.
    EXPECT_EQ(CsvGetCritDefaultAndDisplayFormats(f, 0, format, &type, shown, nullptr), -1);
    CsvGetFolderFieldDsplFmt(f, nullptr, 1, shown);
    EXPECT_STREQ(shown, "%Y-%m-%d");
    CsvGetFolderFieldDefFmt(f, nullptr, 0, shown);
    EXPECT_STREQ(shown, "");
    EXPECT_EQ(CsvFolderApplGrpFieldsMapped(f, 0, 1, 1), 1);
    EXPECT_EQ(CsvFolderApplGrpFieldIndex(f, 0, 1, 2), -1);
    // The folder has one group, so group index 1 does not exist.
    EXPECT_EQ(CsvFolderApplGrpFieldIndex(f, 1, 1, 0), -1);
    const KovFieldFixedInfo* db = CsvGetFolderFldDBName(f, 0, 1, 0);
    ASSERT_NE(db, nullptr);
    EXPECT_STREQ(db->name, "ldate");
    EXPECT_EQ(CsvGetFolderFldDBName(f, 0, 1, 2), nullptr);
    EXPECT_EQ(CsvGetFolderFieldMappedApplGrp(f, 0), nullptr);  // not a segment field
    EXPECT_EQ(CsFolderChain(f), nullptr);
    // The folder has two fields; an index past them gives null.
    EXPECT_EQ(CsvGetCritName(f, 5), nullptr);
}

// Before the open the list knows the folder by name and id and its field count is 0. Code that
// needs the fields must open the folder first and then ask for the record again.
TEST_F(Folders, TheKnownRecordOfAFolderIsFullOnlyOnceOpened) {
    FolderSpec spec;
    const int g = spec.Group("Stmts", 5001);
    spec.Field("Acct", 'S');
    spec.GroupField(g, "acct", 'S', 10);
    spec.Map(g, 0, 0);
    Serve(&spec);
    CsvServer* s = LogOn();
    EXPECT_EQ(CsvGetNumFolders(s), 1);
    const KovFolder* known = CsvGetKovFolder(s, "Loans");
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->fid, 1);
    EXPECT_EQ(known->field_count, 0);
    Open(s);
    const KovFolder* full = CsvGetKovFolder(s, "Loans");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->field_count, 1);
    // Names are compared with regard to case, so "loans" does not find "Loans".
    EXPECT_EQ(CsvGetKovFolder(s, "loans"), nullptr);
}

// The choices follow the order of the table of type strings, not that of the applications, and
// keep the types that some application has. Bitmap has none and is left out.
TEST_F(Folders, DocumentTypeChoicesNameTheTypesOfTheApplications) {
    FolderSpec spec;
    const int g = spec.Group("Stmts", 5001);
    spec.Appl(g, "A1", 'A');
    spec.Appl(g, "U1", 'U');
    // Neither field is mapped by the group: their choices come from the applications' types and
    // the group's name.
    spec.Field("Type", 'E');
    spec.Field("Group", 'G');
    Serve(&spec);
    const CsvDocumentTypeString rows[] = {{'U', "User defined"}, {'B', "Bitmap"}, {'A', "AFP"}};
    CsvSetDocumentTypeStrings(rows, 3);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Choices(f->crit[0]), (std::vector<std::string>{"User defined", "AFP"}));
    // The 12 is the length of "User defined", the longest choice.
    EXPECT_EQ(f->crit[0].display_width, 12 + 6);
    EXPECT_EQ(Choices(f->crit[1]), (std::vector<std::string>{"Stmts"}));
    // The choices are the folder's own copies.
    CsvSetDocumentTypeStrings(nullptr, 0);
    EXPECT_STREQ(f->crit[0].choices[1], "AFP");
}

}  // namespace zelcsvfl_test
