// Print-option sets and server printing against scripted requests: the
// order of the set list, adding against updating, and the options text a
// print sends for the caller's texts.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/zelcsvdc.h"
#include "client/zelcsvht.h"
#include "client/zelcsvpr.h"
#include "content/zelparms.h"
#include "tests/client/csvtest.h"

namespace {

using zelcsvtest::ScriptedTest;

// Walks the list through the public getters and marks a public set with a star, so one comparison
// covers order, names and the public flag. A public and a private "Fax" read as "Fax*" and "Fax".
std::vector<std::string> SetNames(CsvServer* s) {
    std::vector<std::string> names;
    for (CsvPrintOptionSet* o = CsvGetFirstPrtOpt(s); o != nullptr; o = CsvGetNextPrtOpt(o))
        names.emplace_back(std::string(o->name) + (o->is_public ? "*" : ""));
    return names;
}

// Everything not set here stays zero, so sets made by this helper differ only in name and public
// flag until a test changes a field.
CsvPrintOptionSet NamedSet(const char* name, int is_public) {
    CsvPrintOptionSet set{};
    set.name = name;
    set.type = 'F';
    set.is_public = static_cast<unsigned char>(is_public);
    std::strcpy(set.recipient_attn, "Ann");
    std::strcpy(set.cover_page, "COVER1");
    return set;
}

// Records each change request as operation, name and id, in the order sent. The base class is set
// up before the logon because the logon runs against its script, and the logoff comes before the
// base is torn down for the same reason.
class OptionSets : public ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        s_ = LogOn();
        script_.printer_options_change = [this](const std::string& op, KovServer*,
                                                KovPrinterOptions* o) {
            // The id is taken as it stands in the record when the request arrives, before the
            // answer is given.
            sent_.push_back(op + " " + o->name + " " + std::to_string(o->id));
            return KovCS{0};
        };
    }
    void TearDown() override {
        CsvLogoff(s_, 0);
        ScriptedTest::TearDown();
    }
    CsvServer* s_ = nullptr;
    std::vector<std::string> sent_;
};

// The query delivers beta, Alpha, alpha, and the list holds Alpha, alpha, beta. Ignoring case
// affects only the order: names that differ in case alone remain separate sets.
TEST_F(OptionSets, SetsAreListedByNameWithoutRegardToCase) {
    script_.printer_options_query = [](KovServer* c, KovCSRowCallback row) -> KovCS {
        for (const char* name : {"beta", "Alpha", "alpha"}) {
            auto* o = static_cast<KovPrinterOptions*>(std::calloc(1, sizeof(KovPrinterOptions)));
            std::strcpy(o->name, name);
            o->id = 7;
            o->type = 'P';
            // The options text needs the full parameter capacity because the setter below edits it
            // in place. The fax number exists only in this text, so finding it in sender_fax later
            // shows that the text was unpacked.
            o->buf = static_cast<char*>(std::calloc(PARMS_BUFFER_SIZE, 1));
            ParmsSetPrtOptionsSenderFax(o->buf, "555");
            // A zero answer from the callback means it has taken the record. With any other answer
            // the record is still owned here and has to be freed.
            if (row(c->row_user_data, o) != 0) (void)KovCS_PrinterOptionsFree(o);
        }
        return 0;
    };
    ASSERT_EQ(CsvRetrievePrtOpts(s_).rc, 0);
    ASSERT_EQ(CsvRetrievePrtOpts(s_).rc, 0);  // once per session
    EXPECT_EQ(script_.calls["printer_options_query"], 1);
    EXPECT_EQ(SetNames(s_), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    EXPECT_EQ(CsvGetNumPrtOpts(s_), 3);
    EXPECT_STREQ(CsvGetLastPrtOpt(s_)->sender_fax, "555");
    EXPECT_EQ(CsvGetLastPrtOpt(s_)->type, 'P');
    EXPECT_EQ(CsvGetPrevPrtOpt(CsvGetLastPrtOpt(s_))->name, std::string("alpha"));

    // Deleting by item removes just that one, so "alpha" stays although it differs from the
    // deleted name only in case.
    ASSERT_EQ(CsvDeletePrtOpt(CsvGetFirstPrtOpt(s_)).rc, 0);
    EXPECT_EQ(SetNames(s_), (std::vector<std::string>{"alpha", "beta"}));
}

// A set is identified by its name together with its public flag. The first private save therefore
// finds no match and adds, and the second finds its own set and updates. The public set is listed
// before the private one.
TEST_F(OptionSets, APrivateSetNamedLikeAPublicOneIsAddedThenUpdated) {
    CsvPrintOptionSet pub = NamedSet("Fax", 1);
    ASSERT_EQ(CsvSavePrtOpt(s_, &pub, nullptr, 0).rc, 0);
    CsvPrintOptionSet mine = NamedSet("Fax", 0);
    ASSERT_EQ(CsvSavePrtOpt(s_, &mine, nullptr, 0).rc, 0);
    std::strcpy(mine.cover_page, "COVER2");
    ASSERT_EQ(CsvSavePrtOpt(s_, &mine, nullptr, 0).rc, 0);
    EXPECT_EQ(sent_,
              (std::vector<std::string>{"printer_options_add Fax 0", "printer_options_add Fax 7",
                                        "printer_options_update Fax 7"}));
    EXPECT_EQ(SetNames(s_), (std::vector<std::string>{"Fax*", "Fax"}));
    EXPECT_STREQ(CsvGetLastPrtOpt(s_)->cover_page, "COVER2");
    // The public set keeps COVER1, which shows that the update changed the private set and not the
    // first one of that name.
    EXPECT_STREQ(CsvGetFirstPrtOpt(s_)->cover_page, "COVER1");
    EXPECT_STREQ(CsvGetLastPrtOpt(s_)->recipient_attn, "Ann");
}

TEST_F(OptionSets, ASetNeedsANameAndAFailedSaveChangesNothing) {
    CsvPrintOptionSet unnamed = NamedSet("", 0);
    const CsvStatus st = CsvSavePrtOpt(s_, &unnamed, nullptr, 0);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 84);
    // This replaces the fixture's hook with one that refuses every change. The set must enter the
    // list only after the server has accepted it, so the count stays at zero.
    script_.printer_options_change = [](const std::string&, KovServer*, KovPrinterOptions*) {
        return KovCS{13};
    };
    CsvPrintOptionSet set = NamedSet("Fax", 0);
    EXPECT_NE(CsvSavePrtOpt(s_, &set, nullptr, 0).rc, 0);
    EXPECT_EQ(CsvGetNumPrtOpts(s_), 0);
}

// A printer of the session's list, and what a print sends.
class Printing : public ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        s_ = LogOn();
        // Stands in for the server's bulk print and keeps what it was sent, so the tests can take
        // the options text apart after the call has returned.
        script_.doc_bulk_print = [this](KovServer*, KovPrinter* p, const char* options,
                                        const char* notes, std::int32_t option,
                                        KovCSBulkPrintDocFunc next) -> KovCS {
            EXPECT_EQ(p, printer_->printer);
            options_ = options;
            notes_ = notes != nullptr ? notes : "(none)";
            option_ = option;
            // Documents are pulled one at a time through the callback, until it answers non-zero
            // or hands out no document.
            KovApplGroup* g = nullptr;
            KovAppl* a = nullptr;
            KovDoc* d = nullptr;
            while (next(nullptr, &g, &a, &d) == 0 && d != nullptr) docs_.push_back(d);
            return 0;
        };
    }
    void TearDown() override {
        CsvLogoff(s_, 0);
        ScriptedTest::TearDown();
    }
    // Has to run before Print, which uses the printer kept here. The type letter decides where the
    // address texts go.
    CsvPrinterItem* Printer(char type) {
        auto* r = static_cast<KovPrinter*>(std::calloc(1, sizeof(KovPrinter)));
        r->pid = 3;
        r->type = type;
        std::strcpy(r->name, "lp");
        printer_ = CsAppendPrinter(s_, r);
        return printer_;
    }
    // Prints `hits` with the two address texts and a subject.
    CsvStatus Print(std::vector<CsvHit*> hits, const char* from, const char* to,
                    const char* subject = nullptr, const char* routing = nullptr) {
        // Two copies and the notes text "note" are fixed for every hit print, and the tests check
        // for both values.
        return CsvPrintHits(printer_, hits.data(), static_cast<std::int32_t>(hits.size()), 2, from,
                            to, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, subject,
                            "note", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, routing);
    }
    std::string Option(const char* key) {
        char* v = ParmsGetPrtOptions(options_.c_str(), key);
        std::string out = v != nullptr ? v : "(none)";
        std::free(v);
        return out;
    }
    // Asks for eight lines, more than the six a text may yield, so surplus lines would be seen.
    // Missing and empty lines are dropped, so the result does not show at which number a line was
    // stored.
    std::vector<std::string> Lines(char* (*get)(const char*, int)) {
        std::vector<std::string> out;
        for (int n = 0; n < 8; ++n) {
            char* v = get(options_.c_str(), n);
            if (v != nullptr && v[0] != '\0') out.emplace_back(v);
            std::free(v);
        }
        return out;
    }

    CsvServer* s_ = nullptr;
    CsvPrinterItem* printer_ = nullptr;
    std::string options_;
    std::string notes_;
    // Starts at a value that neither print mode uses, so a test that expects 0 or 1 also proves
    // that the request was made.
    std::int32_t option_ = -1;
    std::vector<KovDoc*> docs_;
};

// Of eight lines only the first six are sent. In "to1\r\nto2\r\n" the carriage returns vanish and
// the closing newline produces no third line.
TEST_F(Printing, AddressTextsBecomeAtMostSixLinesWithoutCarriageReturns) {
    Printer('P');
    KovDoc d1{}, d2{};
    CsvHit h1{}, h2{};
    h1.doc = &d1;
    h2.doc = &d2;
    // The lines have to be split in a copy, since cutting them in the caller's text would write to
    // a string literal.
    const char* eight = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8";  // read-only memory
    ASSERT_EQ(Print({&h1, &h2}, eight, "to1\r\nto2\r\n", "Hello").rc, 0);
    EXPECT_EQ(Lines(ParmsGetPrtOptionsFrom),
              (std::vector<std::string>{"l1", "l2", "l3", "l4", "l5", "l6"}));
    EXPECT_EQ(Lines(ParmsGetPrtOptionsTo), (std::vector<std::string>{"to1", "to2"}));
    EXPECT_EQ(ParmsGetPrtOptionsCopies(options_.c_str()), 2);
    EXPECT_EQ(docs_, (std::vector<KovDoc*>{&d1, &d2}));
    EXPECT_EQ(notes_, "note");
    EXPECT_EQ(option_, 0);
    char* subject = ParmsGetPrtOptionsSenderSubject(options_.c_str());
    EXPECT_STREQ(subject, "Hello");
    std::free(subject);
}

TEST_F(Printing, AFaxPrinterTakesTheAddressesAsRecipient) {
    Printer('F');
    KovDoc d{};
    CsvHit h{};
    h.doc = &d;
    // Grouping is a setting of the session and must be made before the print. It reaches the
    // server as option 1, where the test above gets 0 without it.
    CsvSetGroupHitsDuringServerPrint(s_, 1);
    ASSERT_EQ(Print({&h}, "Attention", "Company").rc, 0);
    char* attn = ParmsGetPrtOptionsRecipientAttn(options_.c_str());
    char* company = ParmsGetPrtOptionsRecipientCompany(options_.c_str());
    EXPECT_STREQ(attn, "Attention");
    EXPECT_STREQ(company, "Company");
    std::free(attn);
    std::free(company);
    // For a fax the texts replace the address lines and are not sent twice.
    EXPECT_TRUE(Lines(ParmsGetPrtOptionsFrom).empty());
    EXPECT_EQ(option_, 1);
}

TEST_F(Printing, TextsThatWouldOverflowTheOptionsFailTheCall) {
    Printer('P');
    KovDoc d{};
    CsvHit h{};
    h.doc = &d;
    // Subject and routing come to 40,000 characters together. The call fails before anything is
    // sent, so no print goes out with shortened texts.
    const std::string huge(20000, 'r');
    const std::string subject(20000, 's');
    const CsvStatus st = Print({&h}, nullptr, nullptr, subject.c_str(), huge.c_str());
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, CSV_REASON_OPTIONS_TOO_LONG);
    EXPECT_EQ(script_.calls["doc_bulk_print"], 0);
    // Longer than the old 2,000 bytes, within the text: sent whole.
    const std::string long_subject(5000, 's');
    ASSERT_EQ(Print({&h}, nullptr, nullptr, long_subject.c_str()).rc, 0);
    EXPECT_NE(options_.find(long_subject), std::string::npos);
}

TEST_F(Printing, ADocumentPrintsItsPageRanges) {
    Printer('P');
    KovApplGroup group{};
    KovAppl appl{};
    KovDocHandle handle{};
    KovDoc kov{};
    kov.handle = &handle;
    CsvDoc* doc = CsAllocateDoc(s_, nullptr, &group, &appl, &kov);
    // The ranges form a linked list, so the second has to exist before the first can point to it.
    // Only the head is passed to the print.
    CsvPageRange second{7, 9, nullptr};
    CsvPageRange first{1, 2, &second};
    ASSERT_EQ(CsvPrintDoc(printer_, doc, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, &first)
                  .rc,
              0);
    int lo = 0, hi = 0;
    // Ranges are counted from 1 here, so number 2 returns 7 to 9, the second in the chain.
    ParmsGetPrtOptionsPageRange(options_.c_str(), &lo, &hi, 2);
    EXPECT_EQ(lo, 7);
    EXPECT_EQ(hi, 9);
    // What is printed is the record inside the opened document and not the one it was allocated
    // from.
    EXPECT_EQ(docs_, std::vector<KovDoc*>{&doc->doc});
    CsFreeDoc(doc);
}

}  // namespace
