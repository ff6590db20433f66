// The parameter form of search conditions in both directions and the
// literals it refuses to carry, the search with the caller's own condition
// (the group it names, its date range and a date that does not read), and
// hits put back into a hit list.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/zelcsvfl_search.h"
#include "tests/client/csvfolderkit.h"

namespace zelcsvfl_sql_test {

using namespace zelcsvtest;

// A group with the fields the conditions below name.
struct Fields {
    // The group points into this object's own array, so a Fields must stay in place while its
    // group is in use: a copy's group would still point at the first object's fields.
    Fields() {
        const char* names[] = {"ldate", "acct", "code", "amount"};
        for (int i = 0; i < 4; ++i) std::strcpy(fields[i].name, names[i]);
        group.field_count = 4;
        group.fields = fields;
    }
    // Value-initialised, so apart from the names set above each field is zero.
    KovFieldFixedInfo fields[4] = {};
    KovApplGroup group{};
};

// Turns plain text into the parameter form (direction 1) in two calls: the first has no buffer and
// gives the size, the second must fill a buffer of just that size and return the same number. A
// refusal comes back as the text "-1", so a caller can compare strings alone.
std::string ToForm(const char* text, const KovApplGroup* group, std::int32_t* size = nullptr) {
    const std::int32_t n = CsvConvertSqlString(text, nullptr, 1, group);
    if (size != nullptr) *size = n;
    if (n < 0) return "-1";
    // The filler is not a zero byte, so the check on the last character fails if the conversion
    // leaves out its terminator.
    std::string out(static_cast<std::size_t>(n), '#');
    EXPECT_EQ(CsvConvertSqlString(text, out.data(), 1, group), n);
    EXPECT_EQ(out.back(), '\0');
    // The size counts the terminator, which a std::string holding the text must not carry.
    out.pop_back();
    return out;
}

// The way back, direction 0, needs no group: the field names and values are read from the form
// itself. The size is measured first and checked against the second call, as in ToForm.
std::string FromForm(const char* text) {
    const std::int32_t n = CsvConvertSqlString(text, nullptr, 0, nullptr);
    if (n < 0) return "-1";
    std::string out(static_cast<std::size_t>(n), '#');
    EXPECT_EQ(CsvConvertSqlString(text, out.data(), 0, nullptr), n);
    out.pop_back();
    return out;
}

// The form has four parts split by semicolons: the number of values, the fields, the values, and
// the text with a marker for each value. A field compared with two values is listed twice, so
// ldate, ldate, acct line up with 19724, 19754 and '4711'.
TEST(ParameterForm, TheExampleGoesBothWays) {
    Fields f;
    const char* plain = "WHERE ldate BETWEEN 19724 AND 19754 AND ( acct = '4711' )";
    const char* form =
        "3;ldate,ldate,acct;19724,19754,'4711';WHERE ldate BETWEEN ? AND ? AND ( acct = ? )";
    std::int32_t size = 0;
    EXPECT_EQ(ToForm(plain, &f.group, &size), form);
    // The size is the length of the text plus one for the terminator, which is what a caller has
    // to allocate.
    EXPECT_EQ(size, static_cast<std::int32_t>(std::strlen(form) + 1));
    EXPECT_EQ(FromForm(form), plain);
}

// The field list and the value list run in parallel. Blanks outside quotes shrink to one and
// leading ones go, while 'a  b' keeps both of its blanks. A minus sign stays in the text, so -3
// gives the value 3 and the marker -?. A name the group lacks, such as other, leaves an empty
// place in the field list.
TEST(ParameterForm, LiteralsAreListedWithTheFieldTheyAreComparedWith) {
    Fields f;
    struct Case {
        const char* plain;
        const char* form;
    } cases[] = {
        {"WHERE code IN ( 'A' , 'B' )", "2;code,code;'A','B';WHERE code IN ( ? , ? )"},
        {"WHERE amount > 5", "1;amount;5;WHERE amount > ?"},
        {"WHERE amount = 2.50 ", "1;amount;2.50;WHERE amount = ? "},
        {"  WHERE  acct  =  'a  b'", "1;acct;'a  b';WHERE acct = ?"},
        {"WHERE ( acct LIKE 'ab%' OR amount <= -3 )",
         "2;acct,amount;'ab%',3;WHERE ( acct LIKE ? OR amount <= -? )"},
        {"WHERE other = 7", "1;;7;WHERE other = ?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(ToForm(c.plain, &f.group), c.form);
    }
}

// Literals the form cannot give back exactly are not converted, so that
// the plain text goes: the empty one, a quote inside, a comma or a
// semicolon; and texts whose literals the scan would lose.
TEST(ParameterForm, LiteralsItCannotCarryAreRefused) {
    Fields f;
    // Several of these would break the form's own separators: 'a,b' would read back as two values
    // and 'a;b' would end the value part early. The last text has one literal that could be
    // carried and one that could not, and the whole text is refused.
    for (const char* text : {"WHERE acct = ''", "WHERE acct = 'O''Brien'", "WHERE acct = 'a,b'",
                             "WHERE acct = 'a;b'", "WHERE acct = 'unended", "WHERE acct='x'",
                             "WHERE code IN (1,2)", "WHERE acct = '' OR acct = 'b'"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CsvConvertSqlString(text, nullptr, 1, &f.group), -1);
    }
    // A null text is refused in both directions with the same -1 and is not read.
    EXPECT_EQ(CsvConvertSqlString(nullptr, nullptr, 1, &f.group), -1);
    EXPECT_EQ(CsvConvertSqlString(nullptr, nullptr, 0, nullptr), -1);
    // A text without the four parts, or with fewer values than markers.
    EXPECT_EQ(CsvConvertSqlString("WHERE acct = ?", nullptr, 0, nullptr), -1);
    // The count says two and the text has two markers, but one value is listed, so the second
    // marker would have nothing to take.
    EXPECT_EQ(CsvConvertSqlString("2;acct,acct;'x';WHERE acct IN ( ? , ? )", nullptr, 0, nullptr),
              -1);
}

// The search with the application's own condition: the folder of the
// criteria search's examples, two groups with ldate as segment date field.
class SqlSearch : public FolderTest {
  protected:
    // Builds the folder before logging on, because the logon and the open read what the script
    // serves. In both groups field 0 is acct and field 1 is ldate, mapped to the folder fields
    // Account and Date in the same order.
    void SetUp() override {
        FolderTest::SetUp();
        spec_.Field("Account", 'S');
        KovFieldInfo& date = spec_.Field("Date", 'I', 'D');
        // The dates the tests pass are read in this format, so 01/31/2024 is 31 January and
        // 13/01/2024 has no valid month.
        std::strcpy(date.id_info.type_info.dspl_date_fmt, "%m/%d/%Y");
        date.id_info.type_info.min_int = 0;
        for (const char* name : {"Current", "Archive"}) {
            const int g = spec_.Group(name, name[0] == 'C' ? 10 : 20);
            spec_.GroupField(g, "acct", 'S', 12);
            // The segment date bit marks ldate as the field whose range picks the segment tables;
            // the date bounds given to a search end up in the KovDBSeg of the query.
            spec_.GroupField(g, "ldate", 'I', 0, 'F', 'D').mask |= kCsFieldSegmentDate;
            spec_.Appl(g, "APP", 'A');
            spec_.Map(g, 0, 0);
            spec_.Map(g, 1, 1);
        }
        Serve(&spec_);
        // Stands in for the server's document query: it notes what the call was given and then
        // delivers one hit named after the group, so the hit list shows which groups were asked
        // and in what order.
        script_.doc_query = [this](KovServer* c, KovApplGroup* group, const char* where,
                                   KovDBSeg* seg, KovTextSearch*, KovAnnSearch*, char,
                                   const char* order, std::int32_t, KovCSRowCallback row) {
            groups_.emplace_back(group->name);
            wheres_.emplace_back(where != nullptr ? where : "");
            orders_.emplace_back(order != nullptr ? order : "");
            // Copied by value, since the tests look at the bounds after the search has returned.
            segs_.push_back(*seg);
            KovDoc* doc = MakeDoc(group, [&](KovDoc* d) {
                std::strcpy(d->values[0].str, "4711");
                std::snprintf(d->handle->doc_name, sizeof d->handle->doc_name, "%.11s",
                              group->name);
            });
            // A result other than zero means the callback did not take the document, so it is
            // still owned here and has to be freed.
            if (row(c->row_user_data, doc) != 0) KovCS_DocFree(group, doc);
            return KovCS{0};
        };
        s_ = LogOn();
        f_ = Open(s_);
    }
    // Runs one search with a fixed condition and empties the logs the tests compare, so that they
    // hold the calls of this run alone. The condition has a doubled quote, which the parameter
    // form refuses, so the plain text has to arrive as it was written.
    CsvStatus Run(const char* from, const char* to, const char* group) {
        groups_.clear();
        wheres_.clear();
        segs_.clear();
        return CsvSearchFolderWithSQL(s_, f_, "WHERE acct = 'a''b'", from, to, nullptr, group,
                                      nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr);
    }

    FolderSpec spec_;
    CsvServer* s_ = nullptr;
    CsvFolder* f_ = nullptr;
    std::vector<std::string> groups_, wheres_, orders_;
    std::vector<KovDBSeg> segs_;
};

// Without a group name the groups are asked in folder order and each receives the identical text.
// Without dates the low bound is -1.
TEST_F(SqlSearch, TheConditionGoesUnchangedToEachGroupOrTheNamedOne) {
    CsvStatus st = Run(nullptr, nullptr, nullptr);
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(groups_, (std::vector<std::string>{"Current", "Archive"}));
    EXPECT_EQ(wheres_, (std::vector<std::string>{"WHERE acct = 'a''b'", "WHERE acct = 'a''b'"}));
    EXPECT_EQ(segs_[0].low.i64, -1);
    EXPECT_EQ(CsvGetNumHits(s_, f_), 2);

    st = Run(nullptr, nullptr, "Archive");
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(groups_, (std::vector<std::string>{"Archive"}));
    // One hit and not three: a new search replaces the hits of the one before.
    EXPECT_EQ(CsvGetNumHits(s_, f_), 1);
    EXPECT_STREQ(CsvGetFirstHit(s_, f_)->doc->handle->doc_name, "Archive");
}

// Days are counted with 1 January 1970 as day 1, so 1 January 2024 is 19724 and 31 January, 30
// days later, is 19754.
TEST_F(SqlSearch, TheDatesChooseTheSegmentTablesAndABadOneEndsTheSearch) {
    CsvStatus st = Run("01/01/2024", "01/31/2024", "Current");
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(segs_[0].low.i64, 19724);
    EXPECT_EQ(segs_[0].high.i64, 19754);
    // A bad month in the first date, a bad day in the second, and an empty second date beside a
    // good first one.
    for (auto [from, to] : {std::pair{"13/01/2024", "01/31/2024"},
                            std::pair{"01/01/2024", "01/99/2024"}, std::pair{"01/01/2024", ""}}) {
        SCOPED_TRACE(std::string(from) + " " + to);
        st = Run(from, to, nullptr);
        EXPECT_EQ(st.rc, CSV_RC_FAILURE);
        EXPECT_EQ(st.reason, 44);
        // Both groups are in question here, yet none was queried: the dates are read before the
        // first query goes out.
        EXPECT_TRUE(groups_.empty());
        // The date that does not read, and the field it is read for.
        const char* bad = std::strcmp(from, "13/01/2024") == 0 ? from : to;
        EXPECT_STREQ(s_->inserts.insert[0].value.text, bad);
        EXPECT_STREQ(s_->inserts.insert[1].value.text, "Date");
    }
}

// Starts from the two hits Current and Archive and puts a third between them.
TEST_F(SqlSearch, ARecreatedHitTakesItsPlace) {
    ASSERT_EQ(Run(nullptr, nullptr, nullptr).rc, 0);
    CsvFolderEntry* entry = f_->entry;
    KovApplGroup* group = &entry->full->applgroups[1];
    KovDoc* doc = MakeDoc(group, [](KovDoc* d) { std::strcpy(d->handle->doc_name, "BACK"); });
    // The fourth argument is the index of the group and the fifth the place in the list, both
    // counted from zero. Place 1 is therefore after Current and before Archive.
    CsvHit* hit = CsvRecreateHit(s_, entry, doc, 1, 1);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->group, group);
    EXPECT_EQ(CsvGetNumHits(s_, f_), 3);
    std::vector<std::string> names;
    for (CsvHit* h = CsvGetFirstHit(s_, f_); h != nullptr; h = CsvGetNextHit(h))
        names.emplace_back(h->doc->handle->doc_name);
    EXPECT_EQ(names, (std::vector<std::string>{"Current", "BACK", "Archive"}));
    EXPECT_EQ(CsvRecreateHit(s_, entry, doc, 2, 0), nullptr);  // no such group
}

}  // namespace zelcsvfl_sql_test
