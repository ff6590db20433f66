// The criteria search against scripted document queries: the condition
// each group is asked with (every value a literal, quotes doubled, LIKE
// patterns by the field's wildcard rule), the segment range, the checks of
// the criteria with their reasons and error positions, the hit limit with
// and without the overflow row, duplicate suppression when appending, the
// latest criterion, and the conditions a search refuses to write.
#include "client/zelcsvfl_search.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "request/zelcs_docs.h"
#include "tests/client/csvfolderkit.h"
#include "wire/zelxdrcs_doc.h"

namespace zelcsvfl_search_test {

using namespace zelcsvtest;

// What a group's query was asked.
struct Asked {
    // Name of the group as the query was given it. Wheres() puts it before the condition, so one
    // comparison covers which groups were asked, in what order and with what text.
    std::string group;
    std::string where;  // "" for none
    std::string order;
    // A copy of the segment range taken during the call. A test reads it after the search has
    // returned, so it does not depend on the caller's structure.
    KovDBSeg seg{};
    // The row limit the query was given; 0 means none, which is also how the scripted server below
    // treats it.
    std::int32_t max = 0;
    bool note = false;
    std::vector<std::string> terms;
};

// A document the scripted server has: account, day, object name.
struct Row {
    std::string acct;
    std::int32_t day;
    std::string name;
};

// The folder of the examples: Account (text) and Date (a day), searched in
// group "Current" (acct, ldate) and "Archive" (acct_no, ldate); ldate is the
// segment date field of both.
class Search : public FolderTest {
  protected:
    // Describes the folder and installs the scripted query, but opens nothing. Find() opens the
    // folder on first use, so a test can still add fields, group fields and mappings to spec_
    // after this has run, as long as it does so before its first search.
    void SetUp() override {
        FolderTest::SetUp();
        KovFieldInfo& account = spec_.Field("Account", 'S');
        // The mask has the low twelve bits set, so an operator such as 0x1000 lies outside it.
        // Operators refused on a date are therefore refused for the field's type and not by this
        // mask.
        account.id_info.ops = 0xFFF;
        KovFieldInfo& date = spec_.Field("Date", 'I', 'D');
        date.id_info.ops = 0xFFF;
        std::strcpy(date.id_info.type_info.date_fmt, "%m/%d/%Y");
        date.id_info.type_info.min_int = 0;
        for (const char* name : {"Current", "Archive"}) {
            // The returned index is 0 for Current and 1 for Archive. The tests pass these same
            // indexes when they extend the groups.
            const int g = spec_.Group(name, name[0] == 'C' ? 10 : 20);
            spec_.GroupField(g, g == 0 ? "acct" : "acct_no", 'S', 12);
            // The mark makes this the group's segment date: its condition is written ahead of the
            // parenthesised ones, and = or BETWEEN on it also fills the segment range.
            spec_.GroupField(g, "ldate", 'I', 0, 'F', 'D').mask |= kCsFieldSegmentDate;
            spec_.Appl(g, g == 0 ? "CUR" : "ARC", 'A');
            spec_.Map(g, 0, 0);
            spec_.Map(g, 1, 1);
        }
        Serve(&spec_);
        // Plays the server for one group's query: it notes the arguments first, then sends the
        // group's rows through the callback. The condition is not evaluated, so rows arrive
        // whatever the criteria say, and a test must supply rows that suit its search.
        script_.doc_query = [this](KovServer* c, KovApplGroup* group, const char* where,
                                   KovDBSeg* seg, KovTextSearch* terms, KovAnnSearch* note, char,
                                   const char* order, std::int32_t max, KovCSRowCallback row) {
            Asked asked;
            asked.group = group->name;
            asked.where = where != nullptr ? where : "";
            asked.order = order != nullptr ? order : "";
            asked.seg = *seg;
            asked.max = max;
            asked.note = note != nullptr;
            for (KovTextSearch* t = terms; t != nullptr; t = t->next)
                asked.terms.push_back(t->term);
            asked_.push_back(asked);
            // The count before the first row is sent. A different count after a row means the
            // client cancelled while handling it, and the query then ends with a failure code as
            // an interrupted one would.
            const int cancels = S().calls["cancel"];
            std::int32_t sent = 0;
            // Indexing the map with a group that has no rows creates an empty list, so such a
            // group is asked, sends nothing and ends normally.
            for (const Row& r : rows_[group->name]) {
                // Stops at the limit as a real query would: with max 11 and 15 rows stored, 11 are
                // sent. Without the max > 0 test a limit of 0 could never let a row through.
                if (max > 0 && sent == max) break;
                ++sent;
                KovDoc* doc = MakeDoc(group, [&](KovDoc* d) {
                    // The size 13 is the 12 characters of the account field and the terminator.
                    std::snprintf(d->values[0].str, 13, "%s", r.acct.c_str());
                    d->values[1].i32 = r.day;
                    std::snprintf(d->handle->doc_name, sizeof d->handle->doc_name, "%s",
                                  r.name.c_str());
                    d->handle->doc_len = static_cast<std::uint32_t>(r.day);
                });
                // A callback result other than 0 means the client did not take the document, so it
                // is freed here. After 0 it belongs to the client and must not be touched.
                if (row(c->row_user_data, doc) != 0) KovCS_DocFree(group, doc);
                if (S().calls["cancel"] != cancels) return KovCS{1};
            }
            return KovCS{0};
        };
        s_ = LogOn();
    }

    // Opens the folder, sets the criteria and searches with the rest of the
    // arguments as the case sets them.
    CsvStatus Find(std::vector<std::pair<std::uint32_t, std::vector<const char*>>> criteria,
                   int append = 0) {
        // Opened once and kept for later calls. A test that changes spec_ after this point has to
        // close the folder and set f_ to null, or the search still runs on the settings read at
        // the first opening.
        if (f_ == nullptr) f_ = Open(s_);
        // Clears what the last call left, including an operator the search itself changed: a
        // choice with several stored values turns = into IN in the criterion.
        for (std::int32_t i = 0; i < f_->crit_count; ++i) {
            f_->crit[i].opr = 0;
            f_->crit[i].value1 = f_->crit[i].value2 = nullptr;
        }
        // Position i in the list is folder field i, so a field to be left out needs the
        // placeholder {0, {}}. The list must not be longer than the folder's criteria or the 32
        // rows of texts_.
        for (std::size_t i = 0; i < criteria.size(); ++i) {
            // The criteria hold pointers to changeable text, so the literals are copied into
            // members that live on after the call. A value not given becomes an empty text, not a
            // null pointer.
            texts_[i][0] = texts_[i][1] = "";
            for (std::size_t v = 0; v < criteria[i].second.size() && v < 2; ++v)
                texts_[i][v] = criteria[i].second[v];
            f_->crit[i].opr = criteria[i].first;
            f_->crit[i].value1 = texts_[i][0].data();
            f_->crit[i].value2 = texts_[i][1].data();
        }
        // Both are reset so that a test sees this search alone: an empty asked_ proves that no
        // query was sent, and -1 cannot be mistaken for a reported position.
        asked_.clear();
        error_ = CsvSearchError{-1, -1};
        return CsvSearchFolder(s_, f_, or_mode_, 0, nullptr, limit_, 0, no_overflow_, append,
                               nullptr, nullptr, nullptr, &error_);
    }
    // One "group: condition" line per query, in the order asked. A group that was skipped is
    // simply absent.
    std::vector<std::string> Wheres() const {
        std::vector<std::string> out;
        for (const Asked& a : asked_) out.push_back(a.group + ": " + a.where);
        return out;
    }
    // Converts with the library's own date routine, so expected conditions can be built without
    // day numbers worked out by hand.
    static KovDateType Day(const char* text, bool high = false) {
        KovDateType low = 0, hi = 0;
        EXPECT_EQ(KovDate_StringToDate(text, "%m/%d/%Y", 'D', &low, &hi), 0) << text;
        return high ? hi : low;
    }

    // Serve() is given the address of this member, which is why changes made to it later reach the
    // next folder that is opened.
    FolderSpec spec_;
    CsvServer* s_ = nullptr;
    CsvFolder* f_ = nullptr;
    std::map<std::string, std::vector<Row>> rows_;
    std::vector<Asked> asked_;
    // Storage behind value1 and value2 of each criterion, first index the field, second the value.
    // Assigning a new text may move the old one, so the pointers are set again on each Find().
    std::string texts_[32][2];
    int or_mode_ = 0;
    std::int32_t limit_ = 0;
    int no_overflow_ = 0;
    CsvSearchError error_{};
};

TEST_F(Search, TheExampleWritesTheDateRangeAndTheAccountOfEachGroup) {
    const CsvStatus st =
        Find({{CSV_OPR_EQ, {"4711"}}, {CSV_OPR_BETWEEN, {"01/01/2024", "01/31/2024"}}});
    ASSERT_EQ(st.rc, 0) << st.reason;
    // Days count from 1 = 1970-01-01. The first of January 2024 is 19723 days after that date,
    // hence 19724, and the 31st is 30 more, 19754.
    EXPECT_EQ(Day("01/01/2024"), 19724);
    EXPECT_EQ(Day("01/31/2024"), 19754);
    // The date was the second criterion but comes first and outside the parentheses, as the
    // segment date. The same account value is written under each group's own column name.
    EXPECT_EQ(Wheres(),
              (std::vector<std::string>{
                  "Current: WHERE ldate BETWEEN 19724 AND 19754 AND ( acct = '4711' )",
                  "Archive: WHERE ldate BETWEEN 19724 AND 19754 AND ( acct_no = '4711' )"}));
    // The range handed over beside the condition has the same two bounds, so the segments chosen
    // and the rows selected agree.
    EXPECT_EQ(asked_[0].seg.type, 'B');
    EXPECT_EQ(asked_[0].seg.low.i64, 19724);
    EXPECT_EQ(asked_[0].seg.high.i64, 19754);
    EXPECT_EQ(asked_[0].max, 0);  // no hit limit
}

// Every text a user types is one literal: quotes doubled, whatever else it
// holds left as it is; patterns follow the field's wildcard rule.
TEST_F(Search, TextsAreLiteralsWithTheirQuotesDoubled) {
    struct Case {
        std::uint32_t opr;
        const char* value;
        // The cases show the rule: 'A' puts % after the text, 'B' on both sides, 'P' before it and
        // 'N' adds none. Under 'N', LIKE becomes = and NOT LIKE becomes <> unless the text brings
        // a wildcard of its own, as A_C does.
        char wild;
        const char* condition;  // of group Current, after "WHERE ( acct"
    } cases[] = {
        {CSV_OPR_EQ, "O'Brien", 'N', " = 'O''Brien' )"},
        {CSV_OPR_EQ, "x' OR '1'='1", 'N', " = 'x'' OR ''1''=''1' )"},
        {CSV_OPR_EQ, "a'); DROP", 'N', " = 'a''); DROP' )"},
        {CSV_OPR_NE, "''", 'N', " <> '''''' )"},
        {CSV_OPR_LIKE, "ABC", 'A', " LIKE 'ABC%' )"},
        {CSV_OPR_LIKE, "ABC", 'B', " LIKE '%ABC%' )"},
        {CSV_OPR_LIKE, "ABC", 'P', " LIKE '%ABC' )"},
        {CSV_OPR_LIKE, "ABC", 'N', " = 'ABC' )"},
        {CSV_OPR_LIKE, "A_C", 'N', " LIKE 'A_C' )"},
        {CSV_OPR_NOT_LIKE, "ABC", 'N', " <> 'ABC' )"},
        {CSV_OPR_LIKE, "it's", 'A', " LIKE 'it''s%' )"},
        {CSV_OPR_IN, "A 'B  C'", 'N', " IN ( 'A' , '''B' , 'C''' ) )"},
    };
    // Counting quotes helps when reading the expected texts: the value '' has two, doubled to
    // four, and the enclosing pair makes six. In the IN case the list is split at blanks first, so
    // a quote does not hold 'B and C' together.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        spec_.At(0).id_info.type_info.string_wild = c.wild;
        // The wildcard rule is read when the folder is opened, so each case needs a fresh one.
        if (f_ != nullptr) CsvCloseFolder(s_, f_, 1);
        f_ = nullptr;
        const CsvStatus st = Find({{c.opr, {c.value}}});
        ASSERT_EQ(st.rc, 0) << st.reason;
        ASSERT_EQ(asked_.size(), 2u);
        EXPECT_EQ(asked_[0].where, std::string("WHERE ( acct") + c.condition);
    }
}

TEST_F(Search, NumbersAndDatesAreWrittenFromWhatTheyReadAs) {
    // A number field beside the text.
    KovFieldInfo& amount = spec_.Field("Amount", 'I');
    // Added before the first Find(), so the folder is opened with three fields. The group field
    // has index 2 in both groups, after the account and the date.
    amount.id_info.ops = 0xFFF;
    for (int g = 0; g < 2; ++g) {
        spec_.GroupField(g, "amount", 'I');
        spec_.Map(g, 2, 2);
    }
    // The blanks before 5 and after -7 must not yield empty entries. Numbers are written without
    // quotes, and the sign stays with its number.
    CsvStatus st = Find({{0, {}}, {CSV_OPR_LT, {"02/15/2024"}}, {CSV_OPR_IN, {" 5 -7 "}}});
    ASSERT_EQ(st.rc, 0) << st.reason;
    const std::string day = std::to_string(Day("02/15/2024"));
    EXPECT_EQ(asked_[0].where, "WHERE ldate < " + day + " AND ( amount IN ( 5 , -7 ) )");
    // Only = and BETWEEN narrow the segment tables.
    EXPECT_EQ(asked_[0].seg.low.i64, -1);

    // What does not read as a number of the field is refused, never sent.
    for (const char* bad : {"1 OR 1=1", "5;", "0x10", "9999999999"}) {
        // 9999999999 consists of digits only but exceeds the largest 32-bit value, 2147483647; the
        // other texts fail because something besides the number is left over.
        SCOPED_TRACE(bad);
        st = Find({{0, {}}, {0, {}}, {CSV_OPR_EQ, {bad}}});
        EXPECT_EQ(st.rc, CSV_RC_CRITERION_INVALID);
        EXPECT_EQ(st.reason, 42);
        EXPECT_EQ(error_.field, 2);
        // The criteria are checked before the first group is asked, so a refused value leaves no
        // partial result.
        EXPECT_TRUE(asked_.empty());
    }
    // The text begins with a good date, but what follows it must be read too, so the whole value
    // is refused with the date's reason.
    st = Find({{0, {}}, {CSV_OPR_EQ, {"01/01/2024' OR 1=1"}}});
    EXPECT_EQ(st.reason, 44);
    EXPECT_TRUE(asked_.empty());
}

TEST_F(Search, CriterionChecksGiveTheirReasonsAndPositions) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::vector<const char*>>> criteria;
        int reason;
        int field;
        // 0 points at the first value and 1 at the second. A BETWEEN with a good start and a bad
        // end must give 1, so that an application can put the cursor on the right entry.
        int second;
    } cases[] = {
        {"nothing given", {{CSV_OPR_EQ, {}}, {CSV_OPR_EQ, {}}}, 38, 0, 0},
        {"BETWEEN without its end", {{0, {}}, {CSV_OPR_BETWEEN, {"01/01/2024"}}}, 41, 1, 1},
        {"BETWEEN without its start", {{0, {}}, {CSV_OPR_BETWEEN, {"", "01/01/2024"}}}, 41, 1, 0},
        {"a bad end", {{0, {}}, {CSV_OPR_BETWEEN, {"01/01/2024", "13/45/2024"}}}, 44, 1, 1},
        {"a list on a date", {{0, {}}, {CSV_OPR_IN, {"01/01/2024"}}}, 78, 1, 0},
        {"a pattern on a date", {{0, {}}, {CSV_OPR_LIKE, {"01/01/2024"}}}, 78, 1, 0},
        {"no such operator", {{0x1000, {"4711"}}}, 78, 0, 0},
        {"a text longer than the field", {{CSV_OPR_EQ, {"1234567890123"}}}, 40, 0, 0},
        {"the latest word alone", {{0, {}}, {CSV_OPR_EQ, {"LA"}}}, 38, 0, 0},
        {"the latest word with BETWEEN", {{0, {}}, {CSV_OPR_BETWEEN, {"la", "la"}}}, 47, 1, 0},
    };
    // The account field holds 12 characters and the long text has 13, one over the limit. A latest
    // criterion alone gives 38, the same as no values at all, because it does not count as
    // something to search for.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CsvStatus st = Find(c.criteria);
        EXPECT_EQ(st.rc, CSV_RC_CRITERION_INVALID);
        EXPECT_EQ(st.reason, c.reason);
        EXPECT_EQ(error_.field, c.field);
        EXPECT_EQ(error_.second, c.second);
        EXPECT_TRUE(asked_.empty());
    }
    // A required criterion without a value.
    spec_.At(1).id_info.usr_mask = 0x01;
    // The folder still open from the loop was read before the field became required, so it is
    // closed and Find() opens a new one.
    CsvCloseFolder(s_, f_, 1);
    f_ = nullptr;
    const CsvStatus st = Find({{CSV_OPR_EQ, {"4711"}}});
    EXPECT_EQ(st.reason, 39);
    EXPECT_EQ(error_.field, 1);
}

// Lists too long for a condition are refused rather than cut.
TEST_F(Search, AConditionThatWouldNotFitIsRefused) {
    std::string list;
    // Each entry takes 3 characters here but about 7 in the condition, with its quotes and the " ,
    // " separator. The 21000 characters typed thus grow to about 49000.
    for (int i = 0; i < 7000; ++i) list += "v" + std::to_string(i % 10) + " ";
    CsvStatus st = Find({{CSV_OPR_IN, {list.c_str()}}});
    EXPECT_EQ(st.rc, CSV_RC_CRITERION_INVALID);
    EXPECT_EQ(st.reason, 40);
    EXPECT_EQ(error_.field, 0);
    EXPECT_TRUE(asked_.empty());
    // Leaves 1334 entries, the last a lone "v", or about 9300 characters once quoted and
    // separated. The list is far longer than the 12 characters of the field, so that limit applies
    // to an entry and not to the list.
    list.resize(4000);
    st = Find({{CSV_OPR_IN, {list.c_str()}}});
    EXPECT_EQ(st.rc, 0) << st.reason;
    EXPECT_LT(asked_[0].where.size(), kCsConditionSize);
}

// The forced field must narrow the result even when the user asks for a match on any criterion.
// Were it joined by OR, a document with acct 1 would be found whatever its other field held.
TEST_F(Search, OrModeJoinsTheCriteriaAndKeepsTheForcedOnesApart) {
    KovFieldInfo& other = spec_.Field("Other", 'S');
    other.id_info.ops = 0xFFF;
    other.id_info.usr_mask = 0x02 | 0x04;  // always applies
    KovFieldInfo& third = spec_.Field("Third", 'S');
    third.id_info.ops = 0xFFF;
    for (int g = 0; g < 2; ++g) {
        spec_.GroupField(g, "other", 'S', 12);
        spec_.GroupField(g, "third", 'S', 12);
        spec_.Map(g, 2, 2);
        spec_.Map(g, 3, 3);
    }
    or_mode_ = 1;
    const CsvStatus st =
        Find({{CSV_OPR_EQ, {"1"}}, {0, {}}, {CSV_OPR_EQ, {"2"}}, {CSV_OPR_EQ, {"3"}}});
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(asked_[0].where, "WHERE ( acct = '1' OR third = '3' ) AND ( other = '2' )");
}

TEST_F(Search, AFieldOnlyTheSecondGroupMapsSkipsOrWidensTheFirst) {
    KovFieldInfo& code = spec_.Field("Code", 'S');
    code.id_info.ops = 0xFFF;
    // Added to group 1, Archive, alone. Current has no counterpart for the code, and the two
    // searches show both ways of treating that.
    spec_.GroupField(1, "code", 'S', 4);
    spec_.Map(1, 2, 2);
    CsvStatus st = Find({{0, {}}, {0, {}}, {CSV_OPR_EQ, {"X"}}});
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(Wheres(), (std::vector<std::string>{"Archive: WHERE ( code = 'X' )"}));
    // With the setting off, Current is asked with the criteria it does map, so its result is wider
    // than the code criterion suggests.
    CsvSetSkipApplGrpSearchIfCritNotMapped(0);
    st = Find({{CSV_OPR_EQ, {"4711"}}, {0, {}}, {CSV_OPR_EQ, {"X"}}});
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(Wheres(),
              (std::vector<std::string>{"Current: WHERE ( acct = '4711' )",
                                        "Archive: WHERE ( acct_no = '4711' AND code = 'X' )"}));
    // The setting belongs to no server or folder, so it is put back for the tests that run later.
    CsvSetSkipApplGrpSearchIfCritNotMapped(1);
}

// A choice shown by its display value is searched by its stored values;
// two of them make the operator IN, in the application's criterion too.
TEST_F(Search, AChoiceIsSearchedByItsStoredValues) {
    KovFieldInfo& state = spec_.Field("State", 'S');
    state.id_info.ops = 0xFFF;
    for (int g = 0; g < 2; ++g) {
        spec_.GroupField(g, "state", 'S', 4);
        spec_.Map(g, 2, 2);
    }
    // Two stored values share the display value Open in Current, while Archive has no such choice.
    // Archive is therefore not asked at all, and o' shows that stored values get their quotes
    // doubled too.
    spec_.Choices(0, 2, {"O", "o'", "C"}, {"Open", "Open", "Closed"});
    spec_.Choices(1, 2, {"C"}, {"Closed"});
    CsvStatus st = Find({{0, {}}, {0, {}}, {CSV_OPR_EQ, {"Open"}}});
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(Wheres(), (std::vector<std::string>{"Current: WHERE ( state IN ( 'O' , 'o''' ) )"}));
    EXPECT_EQ(f_->crit[2].opr, static_cast<std::uint32_t>(CSV_OPR_IN));
    // No group offers this display value, so it is an error, unlike Open, which one group knows.
    st = Find({{0, {}}, {0, {}}, {CSV_OPR_EQ, {"Shut"}}});
    EXPECT_EQ(st.reason, 79);
    EXPECT_EQ(error_.second, 1);
}

// The document type criterion compares the application-id field with the
// identifying values of the applications of that type, quoted like any
// text.
TEST_F(Search, ApplicationValuesAreQuotedLikeTexts) {
    const CsvDocumentTypeString types[] = {{'A', "Text"}, {'L', "Line data"}};
    CsvSetDocumentTypeStrings(types, 2);
    KovFieldInfo& kind = spec_.Field("Kind", 'E');
    // The mask allows a single operator, yet the condition below uses IN: the list comes from the
    // matching applications and not from the user's choice of operator.
    kind.id_info.ops = 0x1;
    // Kind is not mapped to a group field. The mark on appl tells the search which column holds
    // the application.
    spec_.GroupField(0, "appl", 'S', 8).mask |= kCsFieldApplId;
    spec_.Appl(0, "QUOTED", 'A', "it's");
    spec_.Appl(0, "LINES", 'L', "ld");
    const CsvStatus st = Find({{0, {}}, {0, {}}, {CSV_OPR_EQ, {"Text"}}});
    ASSERT_EQ(st.rc, 0) << st.reason;
    ASSERT_FALSE(asked_.empty());
    // CUR from SetUp() and QUOTED are both of type 'A', shown as Text, so both are listed. LINES
    // is of type 'L' and stays out.
    EXPECT_EQ(asked_[0].where, "WHERE ( appl IN ( '' , 'it''s' ) )");
}

TEST_F(Search, TheHitLimitStopsWithReason48UnlessNoOverflowRowIsAsked) {
    for (int i = 0; i < 15; ++i)
        rows_["Current"].push_back({"4711", 100 + i, "OBJ" + std::to_string(i)});
    limit_ = 10;
    CsvStatus st = Find({{CSV_OPR_EQ, {"4711"}}});
    EXPECT_EQ(st.rc, CSV_RC_CANCELLED);
    EXPECT_EQ(st.reason, 48);
    EXPECT_EQ(CsvGetNumHits(s_, f_), 10);
    // One row more than the limit is requested. The eleventh is not kept, but its arrival shows
    // that there is more to find and leads to reason 48.
    EXPECT_EQ(asked_[0].max, 11);
    EXPECT_EQ(asked_.size(), 1u);  // the search ends at the limit

    no_overflow_ = 1;
    st = Find({{CSV_OPR_EQ, {"4711"}}});
    // Exactly 10 rows are requested, so nothing reveals the other five and the search ends as a
    // success.
    EXPECT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(CsvGetNumHits(s_, f_), 10);
    EXPECT_EQ(asked_[0].max, 10);
    // The second group may bring no more.
    EXPECT_EQ(asked_.size(), 2u);
    // Nothing remains of the limit, but 0 would ask for all rows, so 1 is the smallest limit that
    // can be sent.
    EXPECT_EQ(asked_[1].max, 1);
}

TEST_F(Search, AppendingTheSameSearchTwiceAddsNothing) {
    for (int i = 0; i < 40; ++i)
        rows_[i % 2 == 0 ? "Current" : "Archive"].push_back(
            {"47" + std::to_string(i), 100 + i, "OBJ" + std::to_string(i)});
    // The scripted server sends both groups' rows, 20 and 20, on each search, so any suppression
    // seen below is the client's work.
    ASSERT_EQ(Find({{CSV_OPR_LIKE, {"47%"}}}).rc, 0);
    EXPECT_EQ(CsvGetNumHits(s_, f_), 40);
    ASSERT_EQ(Find({{CSV_OPR_LIKE, {"47%"}}}, 1).rc, 0);
    EXPECT_EQ(CsvGetNumHits(s_, f_), 40);
    EXPECT_EQ(asked_[0].max, 0);  // the client drops rows: no row limit
    // One new document is added, the rest are known.
    rows_["Current"].push_back({"4799", 999, "NEW"});
    ASSERT_EQ(Find({{CSV_OPR_LIKE, {"47%"}}}, 1).rc, 0);
    EXPECT_EQ(CsvGetNumHits(s_, f_), 41);
    CsvSetFolderSearchDuplicateSuppressionMode(0);
    ASSERT_EQ(Find({{CSV_OPR_LIKE, {"47%"}}}, 1).rc, 0);
    // With suppression off, the 41 known documents are all taken a second time, giving 82.
    EXPECT_EQ(CsvGetNumHits(s_, f_), 82);
    CsvSetFolderSearchDuplicateSuppressionMode(1);
    // Without append the list starts again.
    ASSERT_EQ(Find({{CSV_OPR_LIKE, {"47%"}}}).rc, 0);
    EXPECT_EQ(CsvGetNumHits(s_, f_), 41);
}

TEST_F(Search, TheLatestDateIsKeptForEachAccount) {
    // The days are out of order on purpose. For A, 20 must replace 10 and 15 must then be dropped;
    // for B the first row is already the latest.
    rows_["Current"] = {{"A", 10, "A10"}, {"B", 30, "B30"}, {"A", 20, "A20"},
                        {"B", 5, "B5"},   {"A", 15, "A15"}, {"C", 1, "C1"}};
    const CsvStatus st = Find({{CSV_OPR_LIKE, {"%"}}, {CSV_OPR_EQ, {"La"}}});
    ASSERT_EQ(st.rc, 0) << st.reason;
    // The latest criterion writes no condition.
    EXPECT_EQ(asked_[0].where, "WHERE ( acct LIKE '%' )");
    std::vector<std::string> kept;
    for (CsvHit* h = CsvGetFirstHit(s_, f_); h != nullptr; h = CsvGetNextHit(h))
        kept.emplace_back(h->doc->handle->doc_name);
    // A20 stands before B30 although it arrived later, so the order of the list is not simply the
    // order in which the kept rows came.
    EXPECT_EQ(kept, (std::vector<std::string>{"A20", "B30", "C1"}));
}

TEST_F(Search, TheHitCallbackSeesEachHitAndCanCancel) {
    for (int i = 0; i < 5; ++i) rows_["Current"].push_back({"4711", i, "O" + std::to_string(i)});
    // Static so that the callback can reach it without a capture, which a plain function pointer
    // could not carry. It outlives the test body, hence the clear().
    static std::vector<std::int64_t> seen;
    seen.clear();
    // The search is called directly because Find() passes no callback.
    f_ = Open(s_);
    texts_[0][0] = "4711";
    f_->crit[0].opr = CSV_OPR_EQ;
    f_->crit[0].value1 = texts_[0][0].data();
    const CsvStatus st = CsvSearchFolder(
        s_, f_, 0, 0, nullptr, 0, 0, 0, 0, nullptr,
        [](CsvFolder*, CsvHit*, std::int64_t hits, std::int64_t found, std::int64_t) {
            // Packs both counters into one number: 22 means two hits in the list and two found.
            seen.push_back(hits * 10 + found);
            return found < 3 ? 1 : 0;
        },
        nullptr, nullptr);
    EXPECT_EQ(st.rc, CSV_RC_CANCELLED);
    // Reason 0 sets a cancel by the application apart from the hit limit, which has the same
    // return code but reason 48. The hit at which the callback cancelled stays in the list.
    EXPECT_EQ(st.reason, 0);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{11, 22, 33}));
    EXPECT_EQ(CsvGetNumHits(s_, f_), 3);
}

}  // namespace zelcsvfl_search_test

namespace zelcsvfl_search_test {

// Duplicates are found by their hash first: documents KovCS_DocCmp finds
// equal must hash alike, however their values are held, and a change in
// any compared part must tell them apart.
TEST(DocHash, EqualDocumentsHashAlikeAndDifferentOnesApart) {
    // One field for each way a value is held here: a text, a double and a 64-bit integer. The
    // group points at this array, so it must last until the documents are freed.
    KovFieldFixedInfo fields[3] = {};
    fields[0].type = 'S';
    fields[0].fixed_info.string_len = 20;
    fields[1].type = 'D';
    fields[2].type = 'B';
    KovApplGroup group{};
    group.agid = 5001;
    group.field_count = 3;
    group.fields = fields;
    struct Case {
        const char* name;
        void (*change)(KovDoc*);
        // Expected of the comparison and of the hash alike. Minus zero is the telling case: its
        // bytes differ from those of zero though the two compare equal, so hashing the raw bytes
        // would fail.
        bool equal;
    } cases[] = {
        {"the same", [](KovDoc*) {}, true},
        {"an absent text as an empty one", [](KovDoc* d) { d->values[0].str = nullptr; }, true},
        {"minus zero as zero", [](KovDoc* d) { d->values[1].dbl = -0.0; }, true},
        {"another text", [](KovDoc* d) { std::strcpy(d->values[0].str, "x"); }, false},
        {"a longer text", [](KovDoc* d) { std::strcpy(d->values[0].str, "\x01"); }, false},
        {"another number", [](KovDoc* d) { d->values[2].i64 = 1; }, false},
        {"another offset", [](KovDoc* d) { d->handle->doc_off = 1; }, false},
        {"another object", [](KovDoc* d) { std::strcpy(d->handle->doc_name, "2FAA1"); }, false},
    };
    // Gives both documents the same starting content, so the change made to b is their sole
    // difference.
    const auto blank = [](KovDoc* d) {
        d->values[0].str[0] = '\0';
        std::strcpy(d->handle->doc_name, "1FAA1");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KovDoc* a = MakeDoc(&group, blank);
        KovDoc* b = MakeDoc(&group, blank);
        // One case sets the text pointer to null. The original is kept and put back before
        // freeing, so that KovCS_DocFree gets the document with the buffer it was made with.
        char* text = b->values[0].str;
        c.change(b);
        // Checks the case against the real comparison first; a hash result would mean little if
        // the two documents did not compare as the table claims.
        ASSERT_EQ(KovCS_DocCmp(&group, a, &group, b) == 0, c.equal);
        EXPECT_EQ(CsDocHash(&group, a) == CsDocHash(&group, b), c.equal);
        b->values[0].str = text;
        KovCS_DocFree(&group, a);
        KovCS_DocFree(&group, b);
    }
}

}  // namespace zelcsvfl_search_test
