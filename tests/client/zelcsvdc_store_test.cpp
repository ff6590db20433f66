// Storing and deleting documents against scripted requests: how each value
// text reads by its field's type in store and add mode (and the reason and
// position of one that does not, with nothing sent), the application's
// identifier, the data file read through the store call-back (a read
// error fails the store), the delete requests per group and the hits they
// remove, and the load-id, handle and storage-node texts.

#include "client/zelcsvdc_store.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/client/csvfolderkit.h"

namespace zelcsvdc_store_test {

using namespace zelcsvtest;

// What one scripted add was given.
struct Added {
    // Copying a KovField copies just its string pointer, so the string contents are kept
    // separately in texts, as copies that outlive the request.
    std::vector<KovField> values;
    std::vector<std::string> texts;  // of the 'S' fields, "<null>" for none
    std::string data;
    // Records whether a handle pointer came with the request, which is how a test tells
    // re-indexing a stored document from storing a new one.
    bool handle_given = false;
    char in_comp = 0;
};

// The folder of the cases: Account (B), Date (I, a day), Name (S), Small
// (N), Note (S, mapped nowhere), all mapped in order onto group "Stmts"
// (acct, rdate, name of 8 upper-cased characters, appid, small), whose
// application "Text" has the identifier "TX".
class Store : public FolderTest {
  protected:
    // The folder and group orders differ on purpose: appid sits at group position 3 with no folder
    // field, so Small is folder field 3 but group field 4. Store mode takes its texts in folder
    // order and add mode in group order, and many positions expected below depend on that shift.
    void SetUp() override {
        FolderTest::SetUp();
        spec_.Field("Account", 'B');
        KovFieldInfo& date = spec_.Field("Date", 'I', 'D');
        std::strcpy(date.id_info.type_info.date_fmt, "%m/%d/%y");
        std::strcpy(date.id_info.type_info.dspl_date_fmt, "%m/%d/%y");
        date.id_info.type_info.min_int = 0;
        spec_.Field("Name", 'S');
        KovFieldInfo& small = spec_.Field("Small", 'N');
        // This range is much narrower than the 16-bit type behind 'N', so a test can tell a range
        // refusal (101) from a type refusal (70000).
        small.id_info.type_info.min_int = -100;
        small.id_info.type_info.max_int = 100;
        spec_.Field("Note", 'S');
        // The 5 is the group's identifier, by which the look-up test finds it again; it is
        // unrelated to the group having five fields.
        const int g = spec_.Group("Stmts", 5);
        spec_.GroupField(g, "acct", 'B');
        spec_.GroupField(g, "rdate", 'I', 0, 'F', 'D');
        spec_.GroupField(g, "name", 'S', 8).fixed_info.string_case = 'U';
        // The mask bit marks this field as the one that receives the application's identifier,
        // here "TX" from the Appl call below, instead of a caller's text.
        spec_.GroupField(g, "appid", 'S', 10).mask |= kCsFieldApplId;
        spec_.GroupField(g, "small", 'N');
        spec_.Appl(g, "Text", 'T', "TX");
        spec_.Map(g, 0, 0);
        spec_.Map(g, 1, 1);
        spec_.Map(g, 2, 2);
        // Folder field 3 goes to group field 4, stepping over appid. Folder field 4, Note, gets no
        // mapping, so its text has nowhere to go.
        spec_.Map(g, 3, 4);
        // Storing needs this permission bit; the test of the checks replaces it with 0x01 and
        // expects a refusal.
        spec_.GroupRecord(g).id_applgroup.doc_perms = 0x02;
        Serve(&spec_);
        // Stands in for the server's add: it copies what it was given, then pulls the data through
        // the call-back until that ends or fails. Tests may replace it after the log-on, since it
        // is looked up when a request is made.
        script_.doc_add = [this](KovServer* c, KovApplGroup* group, KovStorageSet*, KovField* v,
                                 KovDocHandle* h, char in, char, KovCSGetDataFunc data) -> KovCS {
            Added a;
            // Relies on the store passing one value per group field, in group order, including
            // fields that no text was given for.
            a.values.assign(v, v + group->field_count);
            for (int f = 0; f < group->field_count; ++f) {
                const bool text = group->fields[f].type == 'S';
                // An entry is added for non-string fields too, so that texts and values share the
                // same index. "<null>" keeps a null pointer distinguishable from an empty string.
                a.texts.push_back(!text ? "" : v[f].str != nullptr ? v[f].str : "<null>");
            }
            a.handle_given = h != nullptr;
            a.in_comp = in;
            KovCS rc = 0;
            // With no call-back the loop is skipped and data stays empty, which is the case of a
            // store without a file.
            while (data != nullptr) {
                char* piece = nullptr;
                std::uint32_t length = 0;
                const int got = data(c->row_user_data, &piece, &length);
                // Both 0 and 1 are taken as a good read; any other result ends the add with code
                // 6, as a failing request would.
                if (got != 0 && got != 1) {
                    rc = 6;
                    break;
                }
                // A null piece or a zero length marks the end of the data, so the piece must be
                // tested before it is appended.
                if (piece == nullptr || length == 0) break;
                a.data.append(piece, length);
            }
            // The request is recorded even when reading failed, so the size of added_ counts
            // requests made, not documents stored.
            added_.push_back(a);
            return rc;
        };
        s_ = LogOn();
        f_ = Open(s_, "Loans");
    }
    void TearDown() override {
        // The session is ended before the base fixture takes down what it talks to. The null check
        // covers a SetUp that stopped before the log-on succeeded.
        if (s_ != nullptr) CsvLogoff(s_, 0);
        FolderTest::TearDown();
    }

    // Stores one row in store mode: texts holds one entry per folder field, in folder order, and
    // an entry may be null. The 0 after the values asks for no compression.
    CsvStatus StoreRow(std::vector<const char*> texts, std::FILE* data = nullptr) {
        std::vector<char*> values;
        // The interface takes plain char pointers, but these point at string literals, so the call
        // must not write through them.
        for (const char* t : texts) values.push_back(const_cast<char*>(t));
        // No field has index -7, so finding it afterwards proves the call left the position alone.
        position_ = -7;
        return CsvStoreDoc(s_, f_, "Stmts", "Text", values.data(), 0, data, &position_);
    }
    // Stores one row in add mode: texts holds one entry per group field, in group order, so the
    // text for small is at 4 and not at 3. The 1 asks for compression, and a hit, if given,
    // supplies the document to re-index.
    CsvStatus AddRow(std::vector<const char*> texts, std::FILE* data = nullptr,
                     CsvHit* hit = nullptr) {
        std::vector<char*> values;
        for (const char* t : texts) values.push_back(const_cast<char*>(t));
        position_ = -7;
        return CsvAddDoc(s_, f_, "Stmts", "Text", values.data(), 1, data, hit, &position_);
    }
    // Gives an empty text when the insert is not a text or is null, so a test of the wrong kind of
    // insert fails its comparison instead of reading the wrong union member or a null pointer.
    std::string Insert(int i) const {
        const CsvMsgInsertItem& item = s_->inserts.insert[i];
        return item.kind == CSV_INSERT_TEXT && item.value.text != nullptr ? item.value.text : "";
    }

    FolderSpec spec_{"Loans"};
    CsvServer* s_ = nullptr;
    CsvFolder* f_ = nullptr;
    std::int32_t position_ = -7;
    std::vector<Added> added_;
};

TEST_F(Store, AStoreModeRowGoesToTheMappedFieldsWithTheApplicationsIdentifier) {
    // "-5" is given as folder field 3 and must arrive in group field 4, while "unmapped" belongs
    // to Note and must not arrive anywhere.
    const CsvStatus st = StoreRow({"4711", "01/15/24", "smith", "-5", "unmapped"});
    ASSERT_EQ(st.rc, 0) << st.reason;
    ASSERT_EQ(added_.size(), 1u);
    const Added& a = added_[0];
    EXPECT_EQ(a.values[0].i64, 4711);
    KovDateType low = 0, high = 0;
    // The expected day is computed with the same format as the folder field's; the lower end of
    // the converted range is the value stored.
    ASSERT_EQ(KovDate_StringToDate("01/15/24", "%m/%d/%y", 'D', &low, &high), 0);
    EXPECT_EQ(a.values[1].i32, low);
    EXPECT_EQ(a.texts[2], "SMITH");  // upper-cased by the field's case
    EXPECT_EQ(a.texts[3], "TX");
    EXPECT_EQ(a.values[4].i16, -5);
    EXPECT_FALSE(a.handle_given);
    EXPECT_EQ(a.in_comp, 'D');  // no compression asked for
    EXPECT_EQ(position_, -7);   // untouched on success
}

TEST_F(Store, TheApplicationIdFieldTakesTheIdentifierWhateverIsPassed) {
    // "ZZ" stands at the position of appid in group order, so it must be read past and replaced by
    // "TX".
    ASSERT_EQ(AddRow({"1", "01/15/24", "a", "ZZ", "0"}).rc, 0);
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].texts[3], "TX");
    EXPECT_EQ(added_[0].in_comp, 'N');  // compression asked for
}

// A value text that does not read: its reason and position, nothing sent.
struct Refused {
    // Chooses the call and with it the order of texts, so the same field has a different position
    // in the two modes.
    bool add_mode;
    std::vector<const char*> texts;
    long reason;
    std::int32_t position;
};

TEST_F(Store, ValuesThatDoNotReadFailAtTheirPositionAndNothingIsSent) {
    // Each row has one text that must stop it. 70000 exceeds 32767 and would wrap to 70000 - 65536
    // = 4464 if it were merely cut to 16 bits. 9223372036854775808 is one more than the largest
    // 64-bit value. TOOLONGNAME has 11 characters for a field of 8. The field small fails at
    // position 3 in store mode and 4 in add mode, because positions follow the order of the texts.
    const std::vector<Refused> cases = {
        {false, {"12a", "", "", "", ""}, 42, 0},
        {true, {"12a", "01/01/24", "", "", ""}, 42, 0},
        {false, {"1", "13/45/24", "", "", ""}, 44, 1},
        {false, {"1", "", "", "70000", ""}, 42, 3},  // not 4464
        {true, {"1", "01/01/24", "", "", "70000"}, 42, 4},
        {true, {"1", "01/01/24", "", "", "101"}, 42, 4},  // beyond the folder field's range
        {false, {"9223372036854775808", "", "", "", ""}, 42, 0},
        {false, {"1", "", "TOOLONGNAME", "", ""}, 40, 2},
        {true, {"1", nullptr, "", "", ""}, 39, 1},  // a missing date in add mode
    };
    for (const Refused& c : cases) {
        const CsvStatus st = c.add_mode ? AddRow(c.texts) : StoreRow(c.texts);
        EXPECT_EQ(st.rc, CSV_RC_FAILURE) << c.texts[0];
        EXPECT_EQ(st.reason, c.reason) << c.texts[0] << " " << c.reason;
        EXPECT_EQ(position_, c.position) << c.reason;
    }
    // Checked once after the loop, so it covers the whole table: a bad text is found before any
    // request goes out, even when the texts ahead of it were good.
    EXPECT_EQ(S().calls["doc_add"], 0);
}

TEST_F(Store, InsertsNameTheFieldAndTheLimit) {
    // The inserts live in the session and describe its latest failure, so they are read before the
    // next call replaces them.
    EXPECT_EQ(StoreRow({"1", "", "TOOLONGNAME", "", ""}).reason, 40);
    EXPECT_EQ(Insert(0), "TOOLONGNAME");
    EXPECT_EQ(Insert(1), "name");
    EXPECT_EQ(s_->inserts.insert[3].kind, CSV_INSERT_NUMBER);
    // The limit is the width of the group field name, 8, passed as a number and not as text.
    EXPECT_EQ(s_->inserts.insert[3].value.number, 8);
    EXPECT_EQ(AddRow({"1", nullptr, "", "", ""}).reason, 39);
    EXPECT_EQ(Insert(1), "rdate");
}

TEST_F(Store, NumbersAtTheEdgesOfTheirTypeAreStoredUnchanged) {
    // Both numbers are the lowest their types can hold. -32768 also lies far below the folder
    // field's minimum of -100, yet store mode lets it through.
    ASSERT_EQ(StoreRow({"-9223372036854775808", "", "", "-32768", ""}).rc, 0);
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].values[0].i64, INT64_MIN);
    EXPECT_EQ(added_[0].values[4].i16, -32768);  // store mode checks the type only
}

// Add mode: a date field no folder field maps reads in its type's default
// format, without a range; a text that does not read is refused, never
// stored as some earlier value.
TEST_F(Store, AnUnmappedDateFieldReadsInTheDefaultFormat) {
    // Removes the mapping of rdate in the folder already open, so no folder field is left to lend
    // it a format or a range.
    CsFolderRecord(f_)->ag_maps[0][1].appgrp_field1 = 0xFFFF;
    KovDateType low = 0, high = 0;
    ASSERT_EQ(KovDate_StringToDate("01/15/24", "%m/%d/%y", 'D', &low, &high), 0);
    char text[KOVDATE_STRING_SIZE];
    // A null format writes the day in the default format, so the text fed to the add is right
    // whatever that format is.
    ASSERT_NE(KovDate_DateToString(text, low, nullptr, 'D'), nullptr);
    ASSERT_EQ(AddRow({"1", text, "", "", "0"}).rc, 0);
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].values[1].i32, low);
    // Comes after a good add on purpose: if the refusal were overlooked, the day just stored could
    // slip through again, and added_ would grow to 2.
    const CsvStatus st = AddRow({"1", "no date", "", "", "0"});
    EXPECT_EQ(st.reason, 44);
    EXPECT_EQ(position_, 1);
    EXPECT_EQ(added_.size(), 1u);
}

TEST_F(Store, AMissingDateInStoreModeStoresZero) {
    // A null text is accepted for a date and a string alike here: the date becomes 0 and the
    // string stays a null pointer. Add mode refuses the same null date with reason 39.
    ASSERT_EQ(StoreRow({"1", nullptr, nullptr, nullptr, nullptr}).rc, 0);
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].values[1].i32, 0);
    EXPECT_EQ(added_[0].texts[2], "<null>");
}

TEST_F(Store, TheGroupTheRightAndTheApplicationAreCheckedFirst) {
    // With all values null, the reasons expected below can only come from checks made ahead of the
    // values. The position pointer may be null as well.
    std::vector<char*> none(5, nullptr);
    EXPECT_EQ(CsvStoreDoc(s_, f_, "Other", "Text", none.data(), 0, nullptr, nullptr).reason, 37);
    EXPECT_EQ(CsvStoreDoc(s_, f_, "Stmts", "Other", none.data(), 0, nullptr, nullptr).reason, 77);
    // Drops the 0x02 bit that SetUp granted, so the same group and application that were accepted
    // before now fail on the right alone.
    CsFolderRecord(f_)->applgroups[0].id_applgroup.doc_perms = 0x01;
    const CsvStatus st = CsvStoreDoc(s_, f_, "Stmts", "Text", none.data(), 0, nullptr, nullptr);
    EXPECT_EQ(st.rc, CSV_RC_NOT_AUTHORISED);
    EXPECT_EQ(st.reason, CSV_REASON_NOT_AUTHORISED);
    EXPECT_EQ(S().calls["doc_add"], 0);
}

TEST_F(Store, TheDataFileIsReadWholeInPiecesAndLeftRewound) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string bytes;
    // The repeating alphabet, together with the exact length, makes a lost, repeated or swapped
    // piece show in the comparison.
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    // Writing leaves the file position at 70000, so a store that read from the current position
    // would send nothing; it has to rewind first.
    std::fwrite(bytes.data(), 1, bytes.size(), file);  // left at the end
    ASSERT_EQ(StoreRow({"1", "", "", "", ""}, file).rc, 0);
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].data, bytes);
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
}

// Stores with data pass the group's storage set from the session's cache:
// read once for the session, without the nodes' logons.
TEST_F(Store, StoresTakeTheGroupsStorageSetFromTheSessionsCache) {
    // Gives the group a storage set to look up; the identifier has to come back in the set passed
    // to the add.
    CsFolderRecord(f_)->applgroups[0].sid = 3;
    script_.storage_set_get_info = [](KovServer*, KovSid sid, KovServer*,
                                      KovStorageSet** out) -> KovCS {
        // Zeroed memory leaves the fields not set here at 0. The block is handed over through out,
        // and the stub keeps no pointer to it.
        auto* set = static_cast<KovStorageSet*>(std::calloc(1, sizeof(KovStorageSet)));
        set->sid = sid;
        set->num_nodes = 1;
        set->nodes = static_cast<KovStorageNode*>(std::calloc(1, sizeof(KovStorageNode)));
        // Real-looking contents are needed here: the checks for empty texts below would prove
        // nothing if the set had arrived without a logon.
        std::strcpy(set->nodes[0].logon, "nodeuser");
        std::strcpy(set->nodes[0].passwd, "secret");
        *out = set;
        return 0;
    };
    std::vector<KovStorageSet*> sets;
    // The recording stub is copied before it is replaced, so the new one can note the set and pass
    // the rest on. The new one refers to locals of this test, so no add may run after the test
    // body ends.
    auto add = script_.doc_add;
    script_.doc_add = [&](KovServer* c, KovApplGroup* group, KovStorageSet* set, KovField* v,
                          KovDocHandle* h, char in, char out, KovCSGetDataFunc data) -> KovCS {
        // Keeps the pointer itself, since the test is about both stores getting the same object
        // and not merely equal ones.
        sets.push_back(set);
        return add(c, group, set, v, h, in, out, data);
    };
    for (int i = 0; i < 2; ++i) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fputs("report", file);
        ASSERT_EQ(StoreRow({"1", "", "", "", ""}, file).rc, 0);
        std::fclose(file);
    }
    // Two stores with data but one request for the set: the second store was served from the
    // cache.
    EXPECT_EQ(S().calls["storage_set_get_info"], 1);
    ASSERT_EQ(sets.size(), 2u);
    ASSERT_NE(sets[0], nullptr);
    EXPECT_EQ(sets[0], sets[1]);
    EXPECT_EQ(sets[0]->sid, 3);
    EXPECT_STREQ(sets[0]->nodes[0].logon, "");
    EXPECT_STREQ(sets[0]->nodes[0].passwd, "");
    EXPECT_EQ(added_[1].data, "report");
}

// A file whose reads fail after `good` bytes.
struct Failing {
    // Counts down as bytes are delivered; at 0 the next read fails.
    std::size_t good;
};

// Read function for a custom stream: it returns the number of bytes delivered, or -1 with errno
// set for an error. Returning 0 would mean end of file, and the data would then look merely short
// instead of broken.
ssize_t FailingRead(void* cookie, char* buffer, std::size_t size) {
    auto* f = static_cast<Failing*>(cookie);
    if (f->good == 0) {
        errno = EIO;
        return -1;
    }
    // Never delivers more than the caller's buffer holds; asking for less than what is left leaves
    // the rest for the next read.
    const std::size_t n = std::min(size, f->good);
    std::memset(buffer, 'x', n);
    f->good -= n;
    return static_cast<ssize_t>(n);
}

TEST_F(Store, AReadErrorOfTheDataFileFailsTheStore) {
    // The first 40000 bytes read well, so the error strikes after the transfer has begun and not
    // at its first byte.
    Failing state{40000};
    cookie_io_functions_t io{FailingRead, nullptr, nullptr, nullptr};
    std::FILE* file = fopencookie(&state, "r", io);
    ASSERT_NE(file, nullptr);
    // The add ends as a remote one does, without hearing of the error.
    script_.doc_add = [](KovServer* c, KovApplGroup*, KovStorageSet*, KovField*, KovDocHandle*,
                         char, char, KovCSGetDataFunc data) -> KovCS {
        char* piece = nullptr;
        std::uint32_t length = 0;
        // The loop ends alike on an error and on the end of the data, and 0 is returned in both
        // cases. The failure expected below must therefore come from the store remembering what
        // its own call-back met.
        while (data(c->row_user_data, &piece, &length) == 0 && piece != nullptr) {
        }
        return 0;
    };
    const CsvStatus st = StoreRow({"1", "", "", "", ""}, file);
    EXPECT_EQ(st.rc, CSV_RC_FAILURE);
    std::fclose(file);
}

TEST_F(Store, AddModeReindexesAHitsStoredDocumentWithoutData) {
    KovDoc* doc = MakeDoc(&CsFolderRecord(f_)->applgroups[0],
                          [](KovDoc* d) { std::strcpy(d->handle->doc_name, "12AAA"); });
    // The hit is built by hand around the document, so no search is needed to get one with a
    // handle.
    CsvHit* hit = CsMakeHit(doc, &CsFolderRecord(f_)->applgroups[0], 0, nullptr);
    // No file is passed with the hit: the stored document is reused through its handle and just
    // its field values are new.
    ASSERT_EQ(AddRow({"1", "01/01/24", "", "", "0"}, nullptr, hit).rc, 0);
    ASSERT_EQ(StoreRow({"1", "", "", "", ""}).rc, 0);
    ASSERT_EQ(added_.size(), 2u);
    EXPECT_TRUE(added_[0].handle_given);
    EXPECT_FALSE(added_[1].handle_given);  // store mode passes no handle
    // The document was made by this test and not by a search, so it is freed here, after the last
    // use of the hit.
    CsFreeKovDoc(doc, &CsFolderRecord(f_)->applgroups[0]);
}

TEST_F(Store, APositionFieldListFollowsTheMode) {
    // Eight entries are more than either mode fills, and the count starts at -1 so that a value
    // left unwritten shows.
    std::vector<CsvStoreDocField> fields(8);
    std::int32_t count = -1;
    ASSERT_EQ(CsvGetStoreDocFlds(s_, f_, "Stmts", "Text", fields.data(), &count, 0).rc, 0);
    // Store mode lists the mapped folder fields, so index 3 is small; add mode lists all five
    // group fields, so index 3 is appid. These indexes match the positions at which the store
    // calls expect their texts.
    ASSERT_EQ(count, 4);  // Note maps nowhere
    EXPECT_STREQ(fields[3].applgroup_field->name, "small");
    EXPECT_STREQ(fields[3].folder_field->name, "Small");
    ASSERT_EQ(CsvGetStoreDocFlds(s_, f_, "Stmts", "Text", fields.data(), &count, 1).rc, 0);
    ASSERT_EQ(count, 5);
    EXPECT_STREQ(fields[3].applgroup_field->name, "appid");
    EXPECT_STREQ(fields[3].folder_field->name, "");  // no folder field maps it
    EXPECT_EQ(CsvGetStoreDocFlds(s_, f_, "None", "Text", fields.data(), &count, 1).reason, 37);
}

TEST_F(Store, GroupFieldLookUps) {
    std::int32_t number = -1;
    const KovFieldFixedInfo* field = nullptr;
    // Goes from a folder field to a group field: group 5, folder field 3 gives number 4. The
    // result is a found flag, 1 or 0, and not a status, so an unmapped field and an unknown group
    // both give 0.
    EXPECT_EQ(CsvGetApplGroupFieldNameAndIndex(s_, f_, 5, 3, &number, &field), 1);
    EXPECT_EQ(number, 4);
    EXPECT_STREQ(field->name, "small");
    EXPECT_EQ(CsvGetApplGroupFieldNameAndIndex(s_, f_, 5, 4, &number, &field), 0);  // Note
    EXPECT_EQ(CsvGetApplGroupFieldNameAndIndex(s_, f_, 6, 0, &number, &field), 0);
    std::int32_t folder_field = 0;
    // Goes the other way, from a group field to the folder field that maps it, with -1 when there
    // is none.
    ASSERT_EQ(CsvGetApplGroupFieldName(s_, f_, "Stmts", 3, &field, &folder_field).rc, 0);
    EXPECT_STREQ(field->name, "appid");
    EXPECT_EQ(folder_field, -1);
    // An index beyond the five fields is not an error: the status stays 0 and the field pointer
    // becomes null, so callers must test the pointer. An unknown group does fail.
    ASSERT_EQ(CsvGetApplGroupFieldName(s_, f_, "Stmts", 9, &field, &folder_field).rc, 0);
    EXPECT_EQ(field, nullptr);
    EXPECT_EQ(CsvGetApplGroupFieldName(s_, f_, "X", 0, &field, &folder_field).reason, 37);
}

// --- Deleting ----------------------------------------------------------------------

// Hits of two groups ("One" 10 and "Two" 20) in an open folder's list.
class Delete : public FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        spec_.Field("Account", 'S').id_info.ops = 0xFFF;
        for (const char* name : {"One", "Two"}) {
            const int g = spec_.Group(name, name[0] == 'O' ? 10 : 20);
            spec_.GroupField(g, "acct", 'S', 12);
            spec_.Appl(g, "A", 'A');
            spec_.Map(g, 0, 0);
        }
        Serve(&spec_);
        // Answers each group's search with two documents, which makes four hits in all: One0,
        // One1, Two0 and Two1, at hits_[0] to hits_[3].
        script_.doc_query = [](KovServer* c, KovApplGroup* group, const char*, KovDBSeg*,
                               KovTextSearch*, KovAnnSearch*, char, const char*, std::int32_t,
                               KovCSRowCallback row) -> KovCS {
            for (int i = 0; i < 2; ++i) {
                KovDoc* doc = MakeDoc(group, [&](KovDoc* d) {
                    // The size of 13 is the field's 12 characters plus the terminator; the group
                    // name is cut to 8 to leave room for the digit.
                    std::snprintf(d->values[0].str, 13, "%.8s%d", group->name, i);
                });
                // A non-zero result means the call-back did not take the document, so it still
                // belongs to the stub and is freed here.
                if (row(c->row_user_data, doc) != 0) KovCS_DocFree(group, doc);
            }
            return KovCS{0};
        };
        // Notes the group and the number of documents before deciding the outcome, so deleted_
        // lists the requests sent, failed ones included.
        script_.doc_delete = [this](KovServer*, KovApplGroup* g, std::uint16_t n,
                                    KovDoc*) -> KovCS {
            deleted_.emplace_back(g->name, n);
            return std::string(g->name) == fail_ ? 6 : 0;
        };
        s_ = LogOn();
        f_ = Open(s_, "Loans");
        f_->crit[0].opr = CSV_OPR_LIKE;
        f_->crit[0].value1 = value_;
        // "%" under LIKE matches any text; the stub ignores the condition, so this only has to
        // make the search acceptable.
        f_->crit[0].value2 = value_;
        const CsvStatus st =
            CsvSearchFolder(s_, f_, 0, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(st.rc, 0) << st.reason;
        // The pointers are gathered before any deletion, while the whole list is intact; after a
        // delete, those of removed hits must not be followed.
        for (CsvHit* h = CsvGetFirstHit(s_, f_); h != nullptr; h = CsvGetNextHit(h))
            hits_.push_back(h);
        ASSERT_EQ(hits_.size(), 4u);
    }
    void TearDown() override {
        if (s_ != nullptr) CsvLogoff(s_, 0);
        FolderTest::TearDown();
    }

    FolderSpec spec_{"Loans"};
    CsvServer* s_ = nullptr;
    CsvFolder* f_ = nullptr;
    char value_[4] = "%";
    std::vector<CsvHit*> hits_;
    std::vector<std::pair<std::string, int>> deleted_;
    std::string fail_;
};

TEST_F(Delete, HitsOfTwoGroupsAreDeletedWithOneRequestEachInTheOrderOfTheirFirstHits) {
    // Two's hits are not adjacent here, yet they must go out in one request of 2. Two comes first
    // because hits_[3] is the first one chosen, whatever the order of the list.
    std::vector<CsvHit*> chosen = {hits_[3], hits_[0], hits_[2]};  // Two, One, Two
    ASSERT_EQ(CsvDeleteDoc(s_, f_, 3, chosen.data()).rc, 0);
    const std::vector<std::pair<std::string, int>> want = {{"Two", 2}, {"One", 1}};
    EXPECT_EQ(deleted_, want);
    EXPECT_EQ(CsvGetNumHits(s_, f_), 1);
    EXPECT_EQ(CsvGetFirstHit(s_, f_), hits_[1]);
}

TEST_F(Delete, AFailingGroupKeepsItsHitsAndThoseOfTheGroupsDeletedGo) {
    // The request for Two is still recorded but answers with an error, while that for One
    // succeeds: 4 hits less One's single one leaves 3.
    fail_ = "Two";
    std::vector<CsvHit*> chosen = {hits_[0], hits_[2]};  // One, Two
    const CsvStatus st = CsvDeleteDoc(s_, f_, 2, chosen.data());
    EXPECT_NE(st.rc, 0);
    EXPECT_EQ(deleted_.size(), 2u);
    EXPECT_EQ(CsvGetNumHits(s_, f_), 3);  // One's document is gone, its hit too
    EXPECT_EQ(CsvGetFirstHit(s_, f_), hits_[1]);
}

TEST_F(Delete, AHitGivenTwiceIsDeletedOnceAndAForeignOneRefusesTheCall) {
    std::vector<CsvHit*> twice = {hits_[1], hits_[1]};
    ASSERT_EQ(CsvDeleteDoc(s_, f_, 2, twice.data()).rc, 0);
    EXPECT_EQ(deleted_, (std::vector<std::pair<std::string, int>>{{"One", 1}}));
    EXPECT_EQ(CsvGetNumHits(s_, f_), 3);
    // A copy has the same contents but another address, so a hit counts as the folder's own by its
    // identity in the list.
    CsvHit foreign = *hits_[0];
    std::vector<CsvHit*> mixed = {hits_[0], &foreign};
    // hits_[0] is valid and comes first, yet it survives: the whole selection is checked before
    // the first request is sent.
    EXPECT_NE(CsvDeleteDoc(s_, f_, 2, mixed.data()).rc, 0);
    EXPECT_EQ(deleted_.size(), 1u);  // nothing more was sent
    EXPECT_EQ(CsvGetNumHits(s_, f_), 3);
}

TEST_F(Delete, NoHitsDoNothing) {
    EXPECT_EQ(CsvDeleteDoc(s_, f_, 0, hits_.data()).rc, 0);
    // A negative count is treated like 0 and succeeds without looking at the hits.
    EXPECT_EQ(CsvDeleteDoc(s_, f_, -1, hits_.data()).rc, 0);
    EXPECT_TRUE(deleted_.empty());
}

// --- Texts -------------------------------------------------------------------------------

TEST(LoadIds, ACompleteLoadIdIsReadIntoItsParts) {
    CsvLoadId load{};
    // The name is given in lower case and comes back in upper case, so a comparison with the
    // parsed name must not expect the original spelling.
    ASSERT_EQ(CsvLoadIDValid("12-3-4-aaa-100-200", &load), 1);
    EXPECT_EQ(load.agid, 12);
    EXPECT_EQ(load.pri_nid, 3);
    EXPECT_EQ(load.sec_nid, 4);
    EXPECT_STREQ(load.name, "AAA");
    EXPECT_EQ(load.first_value, 100);
    EXPECT_EQ(load.last_value, 200);
    // The limits sit between neighbours: a name of 11 characters passes and one of 12 does not,
    // and 32768 is one above what a 16-bit node identifier holds. Text after the last number and
    // an empty name are refused too. The parts may be left out by passing null.
    const struct {
        const char* text;
        int valid;
    } cases[] = {
        {"12-3-4-AAA-100-200", 1},     {"12-3-4-ABCDEFGHIJKL-1-2", 0}, {"12-3-4-AAA-100", 0},
        {"12-3-4--100-200", 0},        {"12-3-4-AAA-100-200x", 0},     {"12-32768-4-AAA-1-2", 0},
        {"12-3--4-AAA-1-2", 0},        {"x-3-4-AAA-1-2", 0},           {"", 0},
        {"12-3-4-ABCDEFGHIJK-1-2", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvLoadIDValid(c.text, nullptr), c.valid) << c.text;
}

TEST(LoadIds, NodeIdsEndWhereAsked) {
    std::int16_t pri = 0, sec = 0;
    const char* end = nullptr;
    // Without an end pointer the text must stop right after the second number, so "3-4" reads and
    // "3-4-" does not.
    EXPECT_EQ(CsParseSNodeId("3-4", nullptr, &pri, &sec), 1);
    EXPECT_EQ(pri, 3);
    EXPECT_EQ(sec, 4);
    EXPECT_EQ(CsParseSNodeId("3-4-", nullptr, &pri, &sec), 0);
    const char* text = "3-4-X";
    // With an end pointer the rule turns round: a dash must follow the second number, and end is
    // left on that dash, not past it. "3-4" alone then fails, which lets a longer load id be read
    // on from there.
    EXPECT_EQ(CsParseSNodeId(text, &end, &pri, &sec), 1);
    EXPECT_EQ(end, text + 3);
    EXPECT_EQ(CsParseSNodeId("3-4", &end, &pri, &sec), 0);
    EXPECT_EQ(CsParseSNodeId("-1-4", nullptr, &pri, &sec), 0);  // bit 0x8000
    EXPECT_EQ(CsParseSNodeId("3--4", nullptr, &pri, &sec), 0);
}

TEST(LoadIds, TheLoadNameIsTheLeadingDigitsAndThreeCharacters) {
    char name[CSV_LOAD_NAME_MAX + 1];
    // Digits do not count towards the three characters: "123ABCD" gives "123ABC". A text that runs
    // out early, such as "12A", is taken as it is.
    const struct {
        const char* object;
        const char* name;
    } cases[] = {{"123ABCD", "123ABC"}, {"ABCD", "ABC"}, {"12A", "12A"}, {"", ""}};
    for (const auto& c : cases) {
        CsLoadName(c.object, name);
        EXPECT_STREQ(name, c.name) << c.object;
    }
}

// A hit of a group with a segment date field of type `type` holding 777.
class HitTexts : public ::testing::Test {
  protected:
    // Wires group, document, handle and hit together out of members, so nothing needs a session or
    // freeing. It can be called again for another type, because it resets the fields and the value
    // first.
    void Make(char type) {
        fields_[0] = KovFieldFixedInfo{};
        fields_[1] = KovFieldFixedInfo{};
        fields_[1].type = type;
        fields_[1].mask = kCsFieldSegmentDate;
        group_.agid = 12;
        group_.field_count = 2;
        group_.fields = fields_;
        // Clears the whole 64-bit value before a narrower one is set, so nothing from an earlier
        // call remains. Type 'S' keeps this 0.
        values_[1].i64 = 0;
        if (type == 'N') values_[1].i16 = 777;
        if (type == 'I') values_[1].i32 = 777;
        if (type == 'B') values_[1].i64 = 777;
        std::strcpy(handle_.doc_name, "45ABCDE");
        handle_.pri_nid = 3;
        handle_.sec_nid = 4;
        doc_.values = values_;
        doc_.handle = &handle_;
        hit_.group = &group_;
        hit_.doc = &doc_;
    }
    KovFieldFixedInfo fields_[2]{};
    KovApplGroup group_{};
    KovField values_[2]{};
    KovDocHandle handle_{};
    KovDoc doc_{};
    CsvHit hit_{};
};

TEST_F(HitTexts, ThePartialLoadIdCarriesTheSegmentValueTwice) {
    char text[CSV_LOAD_ID_TEXT_SIZE];
    for (char type : {'N', 'I', 'B'}) {
        Make(type);
        // Object 45ABCDE is shortened to the load name 45ABC, and the single value 777 serves as
        // both first and last, since the hit alone does not tell the load's full range.
        CsvGetLoadIDStringPartial(&hit_, text);
        EXPECT_STREQ(text, "12-3-4-45ABC-777-777") << type;
        CsvLoadId load{};
        // Reads the text back, so the writer and the parser cannot drift apart unnoticed.
        EXPECT_EQ(CsvLoadIDValid(text, &load), 1);
    }
    Make('S');
    CsvGetLoadIDStringPartial(&hit_, text);
    // A segment field that is not a number gives 0 for both values, so the text keeps its shape.
    EXPECT_STREQ(text, "12-3-4-45ABC-0-0");
    CsvGetLoadIDStringPartial(nullptr, text);
    EXPECT_STREQ(text, "");
}

TEST_F(HitTexts, TheHandleTextWritesOtherCompressionsAsO) {
    Make('N');
    // The numbers are all different, so two columns written in the wrong order would show in the
    // comparison.
    handle_.doc_off = 10;
    handle_.doc_len = 20;
    handle_.comp_off = 30;
    handle_.comp_len = 40;
    handle_.resource = 5;
    char text[CSV_DOC_HANDLE_TEXT_SIZE];
    const struct {
        char comp;
        char annot;
        const char* want;
    } cases[] = {
        {'F', 'Y', "45ABCDE|10|20|30|40|N|O|5|3|4"},
        {'D', 'N', "45ABCDE|10|20|30|40|U|D|5|3|4"},
        {'Z', 'U', "45ABCDE|10|20|30|40|U|Z|5|3|4"},
        {'\0', 'U', "45ABCDE|10|20|30|40|U|O|5|3|4"},
    };
    for (const auto& c : cases) {
        handle_.comp_type = c.comp;
        handle_.annot = c.annot;
        CsvGetDocHandleString(&hit_, text, '|');
        EXPECT_STREQ(text, c.want);
    }
    // A null hit leaves the buffer as it was, unlike the partial load id, which empties it;
    // callers must not count on an empty text here.
    std::strcpy(text, "kept");
    CsvGetDocHandleString(nullptr, text, '|');
    EXPECT_STREQ(text, "kept");
}

// --- The full load id ---------------------------------------------------------------------

// The system log's folder over the group "System Log" (time, user,
// severity, message number, message text), whose scripted searches find a
// load message in the window `hit_window` (0 the last hour), and a hit of
// group 12 of the object 45ABCDE on nodes 3 and 4.
class LoadIdSearch : public FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        spec_.Field("Time", 'I', 'Z');
        const int g = spec_.Group("System Log", 1);
        spec_.GroupField(g, "time_stamp", 'I', 0, 'F', 'Z');
        spec_.GroupField(g, "userid", 'S', 20);
        spec_.GroupField(g, "sev", 'S', 1);
        spec_.GroupField(g, "msg_num", 'N');
        spec_.GroupField(g, "msg_text", 'S', 254);
        spec_.Appl(g, "Log", 'T');
        spec_.Map(g, 0, 0);
        Serve(&spec_);
        // Each search is one time window, so the number of conditions noted so far, less one, is
        // the index of the current window. The tests choose by that index which window fails or
        // finds the message.
        script_.doc_query = [this](KovServer* c, KovApplGroup* group, const char* where, KovDBSeg*,
                                   KovTextSearch*, KovAnnSearch*, char, const char*, std::int32_t,
                                   KovCSRowCallback row) -> KovCS {
            wheres_.emplace_back(where != nullptr ? where : "");
            if (static_cast<int>(wheres_.size()) - 1 == fail_window_) return 6;
            if (static_cast<int>(wheres_.size()) - 1 == hit_window_) {
                KovDoc* doc = MakeDoc(group, [](KovDoc* d) {
                    // Puts the load id into field 4, the message text. Its last value, 888,
                    // differs from what a hit alone could supply, so the result must have been
                    // read from the message.
                    std::strcpy(d->values[4].str,
                                "ApplGroup Load: Name(G) LoadId(12-3-4-45ABC-777-888) File(f)");
                });
                if (row(c->row_user_data, doc) != 0) KovCS_DocFree(group, doc);
            }
            return 0;
        };
        // Fixes the present moment so that the window bounds can be compared exactly. The lambda
        // captures nothing, which lets it pass as a plain function.
        CsSetClock([](char) -> KovDateType { return 1700000000; });
        s_ = LogOn();
        f_ = Open(s_, "SysLog");
        // This group is not served by the folder; it only has to carry the identifier that begins
        // the load id searched for.
        group_.agid = 12;
        std::strcpy(handle_.doc_name, "45ABCDE");
        handle_.pri_nid = 3;
        handle_.sec_nid = 4;
        doc_.handle = &handle_;
        hit_.group = &group_;
        hit_.doc = &doc_;
    }
    void TearDown() override {
        if (s_ != nullptr) CsvLogoff(s_, 0);
        // The clock is set without naming a session, so it would otherwise stay fixed for tests
        // that run later.
        CsSetClock(nullptr);
        FolderTest::TearDown();
    }
    // The bounds of window `i` as the condition's last two values.
    std::pair<long long, long long> Bounds(std::size_t i) const {
        // The noted condition is a list of values, a semicolon and the SQL. Searching from the
        // back finds the last two values however many precede them: "x,100,200;sql" has commas at
        // 1 and 5, giving 100 and 200. A window that was not searched makes at() throw.
        const std::string& w = wheres_.at(i);
        const std::size_t sql = w.rfind(';');
        const std::string values = w.substr(0, sql);
        const std::size_t last = values.rfind(',');
        const std::size_t before = values.rfind(',', last - 1);
        return {std::stoll(values.substr(before + 1, last - before - 1)),
                std::stoll(values.substr(last + 1))};
    }

    FolderSpec spec_{"SysLog"};
    CsvServer* s_ = nullptr;
    CsvFolder* f_ = nullptr;
    KovApplGroup group_{};
    KovDocHandle handle_{};
    KovDoc doc_{};
    CsvHit hit_{};
    std::vector<std::string> wheres_;
    int hit_window_ = -1;
    int fail_window_ = -1;
};

TEST_F(LoadIdSearch, TheNewestWindowThatNamesTheLoadGivesItsId) {
    // Windows 0 and 1 find nothing and window 2 does, so exactly three searches are expected and
    // no older one.
    hit_window_ = 2;
    char text[CSV_LOAD_ID_TEXT_SIZE] = "x";
    const CsvStatus st = CsvGetLoadIDString(s_, f_, &hit_, text);
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_STREQ(text, "12-3-4-45ABC-777-888");
    ASSERT_EQ(wheres_.size(), 3u);
    // The windows touch without overlapping: the first is 1699996400 to 1700000000, the second
    // ends at 1699996399 and starts 86400 seconds earlier at 1699909999, and the third ends at
    // 1699909998. A message on a boundary is thus seen once.
    EXPECT_EQ(Bounds(0), (std::pair<long long, long long>{1700000000 - 3600, 1700000000}));
    EXPECT_EQ(Bounds(1),
              (std::pair<long long, long long>{1700000000 - 3600 - 86401, 1700000000 - 3601}));
    EXPECT_EQ(Bounds(2).second, Bounds(1).first - 1);
    EXPECT_EQ(Bounds(2).first, Bounds(1).first - 7776001);
    // The pattern travels as a value, the condition with "?" in its place.
    EXPECT_NE(wheres_[0].find("%LoadId(12-3-4-45ABC%"), std::string::npos) << wheres_[0];
    // Whatever follows the last semicolon is the SQL alone, which must not contain the pattern.
    const std::string sql = wheres_[0].substr(wheres_[0].rfind(';') + 1);
    EXPECT_EQ(sql.find("LoadId"), std::string::npos) << sql;
}

TEST_F(LoadIdSearch, WithoutAMessageEveryWindowDownToTheFirstSecondIsSearched) {
    char text[CSV_LOAD_ID_TEXT_SIZE] = "x";
    ASSERT_EQ(CsvGetLoadIDString(s_, f_, &hit_, text).rc, 0);
    // Finding no message is a success with an empty text, so callers must test the text and not
    // just the status.
    EXPECT_STREQ(text, "");
    // After the third window starts at 1692133998, about 116 steps of 7776001 seconds fit above
    // 788943599, which explains a total near 120. The last window then covers everything from
    // there down to 1.
    EXPECT_GT(wheres_.size(), 100u);
    EXPECT_LT(wheres_.size(), 130u);
    EXPECT_EQ(Bounds(wheres_.size() - 1).first, 1);
    EXPECT_GT(Bounds(wheres_.size() - 2).first, 788943599);
}

TEST_F(LoadIdSearch, AFailingSearchIsReturnedAndTheTextIsNotWritten) {
    // The second search fails, and the count of 2 shows that no older window is tried after it.
    fail_window_ = 1;
    char text[CSV_LOAD_ID_TEXT_SIZE] = "kept";
    EXPECT_NE(CsvGetLoadIDString(s_, f_, &hit_, text).rc, 0);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(wheres_.size(), 2u);
}

// --- Storage nodes ------------------------------------------------------------------------

class Nodes : public ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // Serves two sets of two nodes, all named NODE: Cache0 and Cache1 with identifiers 1 and
        // 2, Tape0 and Tape1 with 3 and 4. The shared name means that only the server or the
        // identifier can tell them apart.
        script_.storage_set_query = [](KovServer* c, KovCSRowCallback row) -> KovCS {
            for (const char* set_name : {"Cache", "Tape"}) {
                auto* set = static_cast<KovStorageSet*>(std::calloc(1, sizeof(KovStorageSet)));
                std::strcpy(set->name, set_name);
                set->num_nodes = 2;
                set->nodes = static_cast<KovStorageNode*>(std::calloc(2, sizeof(KovStorageNode)));
                for (int n = 0; n < 2; ++n) {
                    KovStorageNode& node = set->nodes[n];
                    node.nid = static_cast<KovNid>(set_name[0] == 'C' ? 1 + n : 3 + n);
                    node.sec_nid = 9;
                    std::strcpy(node.name, "NODE");
                    std::snprintf(node.server, sizeof node.server, "%s%d", set_name, n);
                    std::strcpy(node.passwd, "secret");
                }
                // As with the documents, a set the call-back refuses is still the stub's to free.
                if (row(c->row_user_data, set) != 0) KovCS_StorageSetFree(set);
            }
            return KovCS{0};
        };
        s_ = LogOn();
    }
    void TearDown() override {
        if (s_ != nullptr) CsvLogoff(s_, 0);
        ScriptedTest::TearDown();
    }
    CsvServer* s_ = nullptr;
};

TEST_F(Nodes, ANodeIsFoundByNamePreferringItsServerThenById) {
    CsvStorageNodeRef ref{};
    int found = -1;
    std::strcpy(ref.node_name, "NODE");
    // Three earlier nodes have the same name, so reaching node 4 shows that the server decides
    // before the order of the list does.
    std::strcpy(ref.server, "Tape1");
    ASSERT_EQ(CsvCompleteStorageNode(s_, &found, &ref).rc, 0);
    EXPECT_EQ(found, 1);
    EXPECT_STREQ(ref.set_name, "Tape");
    EXPECT_EQ(ref.node_id, 4);
    EXPECT_EQ(ref.sec_node_id, 9);

    CsvStorageNodeRef other{};
    std::strcpy(other.node_name, "NODE");
    std::strcpy(other.server, "Elsewhere");  // the name alone on the second pass
    ASSERT_EQ(CsvCompleteStorageNode(s_, &found, &other).rc, 0);
    EXPECT_EQ(found, 1);
    // The server asked for is overwritten with that of the node chosen, the first one with the
    // name, so the caller can see that it got another.
    EXPECT_STREQ(other.server, "Cache0");

    // With no name given, the identifier is what is searched for.
    CsvStorageNodeRef by_id{};
    by_id.node_id = 2;
    ASSERT_EQ(CsvCompleteStorageNode(s_, &found, &by_id).rc, 0);
    EXPECT_EQ(found, 1);
    EXPECT_STREQ(by_id.server, "Cache1");

    CsvStorageNodeRef missing{};
    // Node 1 exists, but in Cache; the set name narrows the search, so nothing is found. That is
    // reported through found, with the status still 0.
    std::strcpy(missing.set_name, "Tape");
    missing.node_id = 1;
    ASSERT_EQ(CsvCompleteStorageNode(s_, &found, &missing).rc, 0);
    EXPECT_EQ(found, 0);
    EXPECT_STREQ(missing.set_name, "Tape");        // unchanged
    EXPECT_EQ(S().calls["storage_set_query"], 1);  // read once per session
    // The library keeps no node credentials.
    EXPECT_STREQ(s_->queried_sets.first->set->nodes[0].passwd, "");
}

TEST_F(Nodes, AFailedReadIsReturnedAndFoundIsNotWritten) {
    // Replacing the stub after the log-on still takes effect, because the sets are not read until
    // the first look-up.
    script_.storage_set_query = [](KovServer*, KovCSRowCallback) -> KovCS { return 6; };
    CsvStorageNodeRef ref{};
    int found = -1;
    EXPECT_NE(CsvCompleteStorageNode(s_, &found, &ref).rc, 0);
    // On a failure found keeps its old value, so the status has to be checked before found is
    // used.
    EXPECT_EQ(found, -1);
}

}  // namespace zelcsvdc_store_test
