// Saved hits: the hit buffer and the hit record written and read back
// (placeholders of empty texts, the version field, positions, the caller's
// text left alone), lists put aside, and hit lists built from a load's
// index object (a zlib stream of tab-separated records) and for a whole
// load.
#include <algorithm>
#include <string>
#include <vector>

#include "client/zelcsvdc.h"
#include "tests/client/csvfolderkit.h"
#include "tests/platform/deflated.h"

namespace zelcsvht_saved_test {

using namespace zelcsvtest;

// The stored index object the scripted retrieval hands out, and what it
// was asked for.
std::string g_index;
std::string g_asked;
// Reads of a storage set.
int g_set_reads = 0;

// `text` as a zlib ("O") stream.
std::string Deflate(const std::string& text) {
    std::string out = zeltest::Deflated(text);
    EXPECT_FALSE(out.empty());
    return out;
}

// A folder "Loans" (Account S, Amount I) over group "Stmts" 5001 (acct S
// 10, amount I, price D, appl S 4 the application-id field) with the
// applications STMT ("ST") and BILL ("BL").
class Saved : public FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        table_ = ScriptTable();
        g_set_reads = 0;
        table_.req.storage_set_get_info = [](KovServer*, KovSid, KovServer*, KovCSNodeServerFunc,
                                             KovStorageSet** set) -> KovCS {
            ++g_set_reads;
            *set = nullptr;
            return 0;
        };
        table_.sm_retrieve_routed = [](KovServer* c, KovApplGroup*, KovStorageSet*,
                                       KovSMLocationFlags*, KovNid, KovNid, const char* name,
                                       std::uint32_t, std::uint32_t, std::uint32_t,
                                       KovCSDataCallback data) -> KovCS {
            g_asked = name;
            // Two pieces, as a retrieval delivers them.
            const std::size_t half = g_index.size() / 2;
            data(c->row_user_data, g_index.data(), static_cast<std::uint32_t>(half));
            data(c->row_user_data, g_index.data() + half,
                 static_cast<std::uint32_t>(g_index.size() - half));
            return 0;
        };
        CsSetOps(&table_);
        spec_.Field("Account", 'S');
        spec_.Field("Amount", 'I');
        const int g = spec_.Group("Stmts", 5001);
        spec_.GroupField(g, "acct", 'S', 10);
        spec_.GroupField(g, "amount", 'I');
        spec_.GroupField(g, "price", 'D');
        spec_.GroupField(g, "appl", 'S', 4).mask = 0x8;
        spec_.Appl(g, "STMT", 'A', "ST");
        spec_.Appl(g, "BILL", 'A', "BL");
        spec_.Map(g, 0, 0);
        spec_.Map(g, 1, 1);
        Serve(&spec_);
        s_ = LogOn();
        folder_ = Open(s_);
        ASSERT_NE(folder_, nullptr);
        entry_ = folder_->entry;
        info_ = CsAllocateHitInfo(s_, entry_);
    }

    KovApplGroup* Group() { return &entry_->full->applgroups[0]; }

    // Appends a hit of BILL with the values and object name given.
    CsvHit* Add(const char* account, std::int32_t amount, const char* name = "1FAA1") {
        KovDoc* doc = MakeDoc(Group(), [&](KovDoc* d) {
            std::snprintf(d->values[0].str, 11, "%s", account);
            d->values[1].i32 = amount;
            d->values[2].dbl = 2.5;
            std::snprintf(d->values[3].str, 5, "BL");
            std::snprintf(d->handle->doc_name, sizeof d->handle->doc_name, "%s", name);
            d->handle->doc_off = 10;
            d->handle->doc_len = static_cast<std::uint32_t>(100 + amount);
            d->handle->comp_type = 'O';
            d->handle->annot = 'N';
            d->handle->pri_nid = 2;
        });
        CsvHit* hit = CsMakeHit(doc, Group(), 0, &Group()->appls[1]);
        AppendHit(s_, entry_, info_, hit);
        return hit;
    }

    std::string Buffer(CsvHit* hit, int values, const char* table = nullptr) {
        const std::int64_t size =
            CsvSaveHitInBuffer(s_, folder_, hit, table, 1, 2, 3, 4, nullptr, values);
        std::string text(static_cast<std::size_t>(size), '?');
        EXPECT_EQ(CsvSaveHitInBuffer(s_, folder_, hit, table, 1, 2, 3, 4, text.data(), values),
                  size);
        EXPECT_EQ(text.back(), '\0');
        text.pop_back();
        return text;
    }

    std::string Record(CsvHit* hit, char separator) {
        const std::int64_t size = CsvSaveHitInRecord(s_, folder_, hit, separator, nullptr);
        std::string text(static_cast<std::size_t>(size) + 3, '\0');
        std::memcpy(text.data(), "<>|", 3);
        EXPECT_EQ(CsvSaveHitInRecord(s_, folder_, hit, separator, text.data()), size);
        return text.substr(3, static_cast<std::size_t>(size) - 1);
    }

    // The accounts of the list from the head.
    std::vector<std::string> Accounts() {
        std::vector<std::string> out;
        for (CsvHit* h = CsvGetFirstHit(s_, folder_); h != nullptr; h = CsvGetNextHit(h)) {
            out.push_back(h->doc->values[0].str);
        }
        return out;
    }

    CsOpTable table_{};
    FolderSpec spec_;
    CsvServer* s_ = nullptr;
    CsvFolder* folder_ = nullptr;
    CsvFolderEntry* entry_ = nullptr;
    CsvHitInfo* info_ = nullptr;
};

TEST_F(Saved, AnEmptyTableNameAndHandleTextRoundTripThroughTheirPlaceholders) {
    CsvHit* hit = Add("acme", 7);
    const std::string text = Buffer(hit, 1);
    EXPECT_EQ(text.rfind("v7126-5001-2-1-l-1FAA1-10-107-0-0-78-79-0-2-0-^\x01"
                         "acme\x01"
                         "7\x01",
                         0),
              0u)
        << text;
    CsvHit* back = CsvRestoreHitFromBuffer(s_, folder_, text.c_str(), 1, 99);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(CsvGetLastHit(s_, folder_), back);
    EXPECT_STREQ(back->doc->table_name, "");
    EXPECT_EQ(back->doc->handle->text, nullptr);
    EXPECT_EQ(back->appl, &Group()->appls[1]);
    EXPECT_EQ(CsvCompareHits(hit, back), 0);
    EXPECT_DOUBLE_EQ(back->doc->values[2].dbl, 2.5);
}

TEST_F(Saved, ATextWithoutTheVersionFieldRestoresTheSameHit) {
    CsvHit* hit = Add("acme", 7);
    hit->doc->handle->text = strdup("handle");
    const std::string text = Buffer(hit, 1, "SEG1");
    const std::string old = text.substr(std::string("v7126-").size());
    CsvHit* back = CsvRestoreHitFromBuffer(s_, folder_, old.c_str(), 1, 99);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->doc->table_name, "SEG1");
    EXPECT_STREQ(back->doc->handle->text, "handle");
    EXPECT_EQ(back->doc->handle->doc_off, 1u);  // the caller's numbers with a table name
    EXPECT_EQ(back->doc->handle->comp_len, 4u);
    EXPECT_EQ(back->doc->values[1].i32, 7);
    char out[16];
    for (const std::string& t : {text, old}) {
        EXPECT_EQ(CsvGetValueFromDocId(t.c_str(), out, sizeof out, 1), 1);
        EXPECT_STREQ(out, "5001");
        EXPECT_EQ(CsvGetValueFromDocId(t.c_str(), out, sizeof out, 15), 1);
        EXPECT_STREQ(out, "handle");
        EXPECT_EQ(CsvGetValueFromDocId(t.c_str(), out, sizeof out, 16), 0);
    }
    EXPECT_EQ(CsvGetValueFromDocId(text.c_str(), out, 3, 1), 1);
    EXPECT_STREQ(out, "50");  // cut to fit
}

// The caller's text is read, never written into: a string literal restores.
TEST_F(Saved, TheCallersTextIsLeftAlone) {
    const char* literal =
        "v7126-5001-1-1-l-1FAB1-0-5-0-5-78-79-0-2-0-^\x01"
        "lit\x01"
        "3";
    CsvHit* back = CsvRestoreHitFromBuffer(s_, folder_, literal, 1, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->doc->values[0].str, "lit");
    EXPECT_EQ(back->doc->values[1].i32, 3);
    // The application-id field takes the application's own value.
    EXPECT_STREQ(back->doc->values[3].str, "ST");
    EXPECT_EQ(back->appl, &Group()->appls[0]);
    // Malformed texts and unknown groups or applications restore nothing.
    for (const char* bad :
         {"", "v7126", "v7126-5001-1-1-l-^-0-5", "v7126-9-1-1-l-^-0-5-0-5-78-79-0-2-0",
          "v7126-5001-7-1-l-^-0-5-0-5-78-79-0-2-0"}) {
        EXPECT_EQ(CsvRestoreHitFromBuffer(s_, folder_, bad, 1, 0), nullptr) << bad;
    }
}

TEST_F(Saved, PositionZeroEmptiesTheListAndAPositionPastTheEndAppends) {
    const std::string text = Buffer(Add("new", 1), 1);
    Add("b", 2);
    Add("c", 3);
    ASSERT_NE(CsvRestoreHitFromBuffer(s_, folder_, text.c_str(), 1, 5), nullptr);
    EXPECT_EQ(Accounts(), (std::vector<std::string>{"new", "b", "c", "new"}));
    ASSERT_NE(CsvRestoreHitFromBuffer(s_, folder_, text.c_str(), 1, 0), nullptr);
    EXPECT_EQ(Accounts(), (std::vector<std::string>{"new"}));
}

TEST_F(Saved, EmptyTextsTravelAsTheByte2AndValuesCanBeLeftOut) {
    CsvHit* hit = Add("", 9);
    const std::string text = Buffer(hit, 1);
    EXPECT_NE(text.find("\x01\x02\x01"
                        "9\x01"),
              std::string::npos);
    CsvHit* back = CsvRestoreHitFromBuffer(s_, folder_, text.c_str(), 1, 99);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->doc->values[0].str, "");
    EXPECT_EQ(back->doc->values[1].i32, 9);
    CsvHit* bare = CsvRestoreHitFromBuffer(s_, folder_, text.c_str(), 0, 99);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->doc->values[1].i32, 0);
    EXPECT_STREQ(bare->doc->values[3].str, "BL");  // the application's value
}

// A record with n values has n + 9 separators after its group id; read
// back from its first value on, it is the same hit (its table name empty).
TEST_F(Saved, ARecordHasNPlusNineSeparatorsAndRestoresTheHit) {
    CsvHit* hit = Add("acme", 7);
    const std::string record = Record(hit, '|');
    EXPECT_EQ(record, "5001|acme|7|2.500000|BL|1FAA1|10|107|0|0|N|O|0|2|0");
    const std::string from_values = record.substr(record.find('|') + 1);
    EXPECT_EQ(std::count(from_values.begin(), from_values.end(), '|'), 4 + 9);
    CsvHit* back =
        CsvRestoreHitFromRecord(s_, folder_, nullptr, 5001, 4, 99, '|', from_values.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(CsvCompareHits(hit, back), 0);
    EXPECT_EQ(back->doc->location, 18);
    // A missing handle part, or no separator at all, refuses the record.
    EXPECT_EQ(CsvRestoreHitFromRecord(s_, folder_, nullptr, 5001, 0, 99, '|', "acme|7||1FAA1|10"),
              nullptr);
    EXPECT_EQ(CsvRestoreHitFromRecord(s_, folder_, nullptr, 5001, 0, 99, '|', "acme"), nullptr);
    EXPECT_EQ(CsvRestoreHitFromRecord(s_, folder_, nullptr, 77, 0, 99, '|', from_values.c_str()),
              nullptr);
}

TEST_F(Saved, AListPutAsideComesBackAndTheTemporaryOneGoes) {
    Add("a", 1);
    Add("b", 2);
    CsvSaveHitlist(s_, folder_);
    EXPECT_EQ(CsvGetNumHits(s_, folder_), 0);
    Add("tmp", 3);
    CsvRestoreHitlist(s_, folder_);
    EXPECT_EQ(Accounts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(info_->saved_first, nullptr);
}

// Lines of an index object: a header ending in ">" is skipped and the
// hits are placed from position 1 on; without it from position 0.
TEST_F(Saved, AnIndexObjectsHeaderMakesPositionsStartAtOne) {
    const std::string lines =
        "x\t11\t1.0\tBL\t1FAA1\t0\t5\t0\t5\tN\tO\t0\t2\t0\r\n"
        "y\t12\t1.0\tBL\t1FAA1\t5\t5\t0\t5\tY\tZ\t0\t2\t0\n";
    for (const bool header : {true, false}) {
        CsvDestroyAllHits(s_, folder_);
        Add("a", 1);
        Add("b", 2);
        g_index = Deflate((header ? "<load 1FAA>\n" : "") + lines);
        int resgrp = 7;
        const CsvStatus st =
            CsvBuildHitListFromIndexFile(s_, folder_, Group(), "1FAA1", 2, 0, &resgrp);
        ASSERT_EQ(st.rc, CSV_RC_SUCCESS) << st.reason;
        EXPECT_EQ(g_asked, "1FAA1");
        EXPECT_EQ(resgrp, 0);
        EXPECT_EQ(Accounts(), header ? (std::vector<std::string>{"a", "x", "y", "b"})
                                     : (std::vector<std::string>{"x", "y", "a", "b"}));
    }
    // A damaged object, and a refused line, give 9/34; hits before it stay.
    g_index = "not a zlib stream";
    CsvStatus st = CsvBuildHitListFromIndexFile(s_, folder_, Group(), "1FAA1", 2, 0, nullptr);
    EXPECT_EQ(st.rc, CSV_RC_FAILURE);
    EXPECT_EQ(st.reason, 34);
    CsvDestroyAllHits(s_, folder_);
    g_index = Deflate(lines + "broken line\n");
    st = CsvBuildHitListFromIndexFile(s_, folder_, Group(), "1FAA1", 2, 0, nullptr);
    EXPECT_EQ(st.reason, 34);
    EXPECT_EQ(Accounts(), (std::vector<std::string>{"x", "y"}));
}

// A load "1FAA" of three documents p, q, r; the server still finds those
// of `still`.
class FullLoad : public Saved {
  protected:
    void SetUp() override {
        Saved::SetUp();
        g_index = Deflate(
            "p\t1\t1.0\tBL\t1FAA1\t0\t5\t0\t5\tN\tO\t0\t2\t0\n"
            "q\t2\t1.0\tBL\t1FAA1\t5\t5\t0\t5\tN\tO\t0\t2\t0\n"
            "r\t3\t1.0\tBL\t1FAA1\t10\t5\t0\t5\tN\tO\t0\t2\t0\n");
        script_.doc_query = [this](KovServer* c, KovApplGroup* group, const char* w, KovDBSeg*,
                                   KovTextSearch*, KovAnnSearch*, char, const char*, std::int32_t,
                                   KovCSRowCallback row) -> KovCS {
            where_ = w;
            for (const std::string& account : still_) {
                const int n = account == "p" ? 1 : account == "q" ? 2 : 3;
                KovDoc* doc = MakeDoc(group, [&](KovDoc* d) {
                    std::snprintf(d->values[0].str, 11, "%s", account.c_str());
                    d->values[1].i32 = n;
                    d->values[2].dbl = 1.0;
                    std::snprintf(d->values[3].str, 5, "BL");
                    std::snprintf(d->handle->doc_name, sizeof d->handle->doc_name, "1FAA1");
                    d->handle->doc_off = static_cast<std::uint32_t>((n - 1) * 5);
                    d->handle->doc_len = 5;
                    d->handle->comp_len = 5;
                    d->handle->annot = 'N';
                    d->handle->comp_type = 'O';
                    d->handle->pri_nid = 2;
                });
                if (row(c->row_user_data, doc) != 0) KovCS_DocFree(group, doc);
            }
            return 0;
        };
    }
    std::vector<std::string> still_ = {"r", "p"};
    std::string where_;
};

// The full-load list keeps the load's hits the server still finds; the
// folder's own list is as it was.
TEST_F(FullLoad, AFullLoadListKeepsOnlyTheHitsTheServerStillHas) {
    CsvHit* mine = Add("mine", 1, "1FAA2");
    Group()->sid = 3;
    CsvHit* first = nullptr;
    int full = 0;
    CsvStatus st = CsvCreateHitlistForLoad(s_, folder_, mine, &first, &full);
    ASSERT_EQ(st.rc, CSV_RC_SUCCESS) << st.reason;
    EXPECT_EQ(where_, "WHERE doc_name LIKE '1FAA%' AND pri_nid = 2");
    EXPECT_EQ(full, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->doc->values[0].str, "p");
    ASSERT_NE(first->next, nullptr);
    EXPECT_STREQ(first->next->doc->values[0].str, "r");
    EXPECT_EQ(first->next->next, nullptr);
    ASSERT_NE(entry_->full_load_hits, nullptr);
    EXPECT_EQ(entry_->full_load_hits->info.count, 2);
    EXPECT_EQ(Accounts(), (std::vector<std::string>{"mine"}));
    // With one document left the flag stays clear.
    still_ = {"q"};
    st = CsvCreateHitlistForLoad(s_, folder_, mine, &first, &full);
    ASSERT_EQ(st.rc, CSV_RC_SUCCESS);
    EXPECT_EQ(full, 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(Accounts(), (std::vector<std::string>{"mine"}));
    // The group's storage set was read once, for the session.
    EXPECT_EQ(g_set_reads, 1);
}

// An open document takes the folder's full-load list and steps through
// it with unlinked copies of its hits; closing it frees the list.
TEST_F(FullLoad, ADocumentTakesTheFullLoadListAndStepsThroughIt) {
    CsvHit* mine = Add("mine", 1, "1FAA2");
    CsvHit* first = nullptr;
    int full = 0;
    ASSERT_EQ(CsvCreateHitlistForLoad(s_, folder_, mine, &first, &full).rc, CSV_RC_SUCCESS);
    ASSERT_EQ(full, 1);
    CsvDoc* doc = CsAllocateDoc(s_, mine, mine->group, mine->appl, mine->doc);
    ASSERT_NE(doc, nullptr);
    CsvDoc* other = CsAllocateDoc(s_, mine, mine->group, mine->appl, mine->doc);
    ASSERT_NE(other, nullptr);
    CsvPrepareDocForFullLoad(folder_, doc);
    EXPECT_EQ(entry_->full_load_hits, nullptr);
    EXPECT_EQ(doc->load_count, 2);
    EXPECT_EQ(doc->load_first, first);
    // Nothing is left for a second document.
    CsvPrepareDocForFullLoad(folder_, other);
    EXPECT_EQ(other->load_first, nullptr);

    CsvHit* next = CsvUnlinkNextHit(doc, first);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, first->next);  // a copy, held by the document
    EXPECT_EQ(next->self, next);
    EXPECT_EQ(next->prev, nullptr);
    EXPECT_EQ(next->next, nullptr);
    EXPECT_EQ(next->doc, first->next->doc);
    EXPECT_STREQ(next->doc->values[0].str, "r");
    EXPECT_EQ(CsvGetHitForDoc(doc), next);
    // The copy of the last hit has no next one; hits the list does not
    // hold have none either.
    EXPECT_EQ(CsvUnlinkNextHit(doc, next), nullptr);
    EXPECT_EQ(CsvUnlinkNextHit(doc, mine), nullptr);
    EXPECT_EQ(CsvUnlinkNextHit(other, first), nullptr);
    EXPECT_EQ(CsvUnlinkNextHit(nullptr, first), nullptr);
    // A second list replaces the first; the copy of a hit of the first
    // goes with it.
    ASSERT_EQ(CsvCreateHitlistForLoad(s_, folder_, mine, &first, &full).rc, CSV_RC_SUCCESS);
    CsvPrepareDocForFullLoad(folder_, doc);
    EXPECT_EQ(CsvGetHitForDoc(doc), nullptr);
    EXPECT_EQ(doc->load_count, 2);
    EXPECT_EQ(doc->load_first, first);
    CsvCloseDoc(other);
    CsvCloseDoc(doc);  // frees the list (the sanitizer build checks it)
    EXPECT_EQ(Accounts(), (std::vector<std::string>{"mine"}));
}

}  // namespace zelcsvht_saved_test
