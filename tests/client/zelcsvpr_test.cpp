// The session's printer list against a scripted printer query: read once,
// destroyed with the printer destruct exit, left as it was by a failed
// read, and the lookups of names and ids that user records use.
#include "client/zelcsvpr.h"

#include <string>
#include <vector>

#include "tests/client/csvtest.h"

namespace zelcsvpr_test {

using namespace zelcsvtest;

KovPrinter* Printer(const char* name, KovPid pid, char type) {
    auto* p = static_cast<KovPrinter*>(std::calloc(1, sizeof(KovPrinter)));
    std::strncpy(p->name, name, sizeof p->name - 1);
    p->pid = pid;
    p->type = type;
    return p;
}

class Printers : public ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        script_.printer_query = [this](KovServer* c, KovCSRowCallback row) {
            Deliver(c, row, Printer("laser", 5, 'P'));
            Deliver(c, row, Printer("fax", 9, 'F'));
            Deliver(c, row, Printer("odd", 11, 'X'));
            return answer_;
        };
    }

    static std::vector<std::string> Names(CsvServer* s) {
        std::vector<std::string> out;
        for (const CsvPrinterItem* i = s->printers.first; i != nullptr; i = i->next) {
            EXPECT_EQ(i->self, i);
            EXPECT_EQ(i->session, s);
            out.push_back(std::string(i->name) + ":" + (i->type != 0 ? i->type : '-'));
        }
        return out;
    }

    KovCS answer_ = 0;
};

TEST_F(Printers, EveryPrinterIsReadOnceUntilTheListIsDestroyed) {
    static std::vector<std::string> dropped;
    dropped.clear();
    CsvSetPrinterDestructExit([](CsvPrinterItem* p) { dropped.emplace_back(p->name); });
    CsvServer* s = LogOn();
    EXPECT_EQ(CsvRetrievePrinters(s).rc, 0);
    EXPECT_EQ(CsvRetrievePrinters(s).rc, 0);
    EXPECT_EQ(script_.calls["printer_query"], 1);
    EXPECT_EQ(Names(s), (std::vector<std::string>{"laser:P", "fax:F", "odd:-"}));
    CsvDestroyPrintersList(s);
    EXPECT_EQ(dropped, (std::vector<std::string>{"odd", "fax", "laser"}));
    EXPECT_EQ(s->printers.count, 0);
    EXPECT_EQ(CsvRetrievePrinters(s).rc, 0);
    EXPECT_EQ(script_.calls["printer_query"], 2);
    CsvSetPrinterDestructExit(nullptr);
}

TEST_F(Printers, AFailedReadLeavesTheListAsItWas) {
    answer_ = 6;
    CsvServer* s = LogOn();
    const CsvStatus st = CsvRetrievePrinters(s);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 26);
    EXPECT_TRUE(Names(s).empty());
    EXPECT_FALSE(s->printers.retrieved);
}

TEST_F(Printers, NamesAndIdsAreLookedUpInTheListReadOnce) {
    CsvServer* s = LogOn();
    EXPECT_EQ(CsPrinterNameForId(s, 0), nullptr);
    EXPECT_EQ(script_.calls["printer_query"], 0);  // no printer needs no list
    EXPECT_STREQ(CsPrinterNameForId(s, 9), "fax");
    EXPECT_STREQ(CsPrinterNameForId(s, 12), kCsUnknownPrinter);
    EXPECT_EQ(CsPrinterIdForName(s, "laser"), 5);
    EXPECT_EQ(CsPrinterIdForName(s, "LASER"), 0);  // names match exactly
    EXPECT_EQ(CsPrinterIdForName(s, kCsUnknownPrinter), 0);
    EXPECT_EQ(CsPrinterIdForName(s, nullptr), 0);
    EXPECT_EQ(script_.calls["printer_query"], 1);
}

// A list that holds the user's printers of a document is searched as it
// is: items the application may hold are not replaced behind it.
TEST_F(Printers, AListOfTheUsersPrintersIsSearchedAsItIs) {
    CsvServer* s = LogOn();
    KovPrinter own{};
    std::strcpy(own.name, "desk");
    own.pid = 3;
    s->printers_of_user = true;
    ASSERT_NE(CsAppendPrinter(s, &own), nullptr);
    EXPECT_STREQ(CsPrinterNameForId(s, 3), "desk");
    EXPECT_STREQ(CsPrinterNameForId(s, 5), kCsUnknownPrinter);
    EXPECT_EQ(script_.calls["printer_query"], 0);
    // Reading every printer replaces it; the user's record is not freed.
    EXPECT_EQ(CsvRetrievePrinters(s).rc, 0);
    EXPECT_EQ(Names(s), (std::vector<std::string>{"laser:P", "fax:F", "odd:-"}));
    EXPECT_STREQ(own.name, "desk");
}

}  // namespace zelcsvpr_test
