// The session's printer list against scripted printer requests: read once,
// destroyed with the printer destruct exit, left as it was by a failed
// read, the lookups of names and ids that user records use, the user's
// printers of a document, printer administration, permitted ids, default
// printers and the fax information stored with a document.
#include "client/zelcsvpr.h"

#include <string>
#include <vector>

#include "client/zelcsvdc.h"
#include "client/zelcsvht.h"
#include "content/zelparms.h"
#include "request/zelcs_userlists.h"
#include "tests/client/csvtest.h"

namespace zelcsvpr_test {

using namespace zelcsvtest;

// The zeroed record and the copy of at most size minus one characters keep the name terminated
// even when it is cut. The record is on the heap because it is handed on to whoever receives the
// row.
KovPrinter* Printer(const char* name, KovPid pid, char type) {
    auto* p = static_cast<KovPrinter*>(std::calloc(1, sizeof(KovPrinter)));
    std::strncpy(p->name, name, sizeof p->name - 1);
    p->pid = pid;
    p->type = type;
    return p;
}

// Every read delivers the same three printers in the same order, the last with a type letter the
// list does not know. The tests log on themselves, so they can change the script first.
class Printers : public ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        script_.printer_query = [this](KovServer* c, KovCSRowCallback row) {
            Deliver(c, row, Printer("laser", 5, 'P'));
            Deliver(c, row, Printer("fax", 9, 'F'));
            Deliver(c, row, Printer("odd", 11, 'X'));
            // The answer comes after the rows, so a test that sets an error gets a read that fails
            // with three printers already delivered. It is looked up at each query and can be
            // changed between calls.
            return answer_;
        };
    }

    // Follows the raw links instead of the public getters and checks on the way that each item
    // points to itself and to its session. A type of zero is shown as a dash, as in "odd:-".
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
    // Static, so that the lambda can reach it without a capture and still be usable as a plain
    // exit function. It is cleared because its contents would outlive one run of the test.
    static std::vector<std::string> dropped;
    dropped.clear();
    CsvSetPrinterDestructExit([](CsvPrinterItem* p) { dropped.emplace_back(p->name); });
    CsvServer* s = LogOn();
    EXPECT_EQ(CsvRetrievePrinters(s).rc, 0);
    EXPECT_EQ(CsvRetrievePrinters(s).rc, 0);
    EXPECT_EQ(script_.calls["printer_query"], 1);
    EXPECT_EQ(Names(s), (std::vector<std::string>{"laser:P", "fax:F", "odd:-"}));
    CsvDestroyPrintersList(s);
    // Items are destroyed from last to first, and the exit is called while the item's name can
    // still be read.
    EXPECT_EQ(dropped, (std::vector<std::string>{"odd", "fax", "laser"}));
    EXPECT_EQ(s->printers.count, 0);
    // Destroying the list also forgets that it was read, so this call asks the server again and
    // the query count rises to 2.
    EXPECT_EQ(CsvRetrievePrinters(s).rc, 0);
    EXPECT_EQ(script_.calls["printer_query"], 2);
    // The exit is set without naming a session, so leaving it in place would make it run for the
    // lists of later tests.
    CsvSetPrinterDestructExit(nullptr);
}

// Three rows arrive before the error, and none may remain. The retrieved mark stays off as well,
// so a partial read is not taken for a complete one.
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
    // Id 0 stands for no printer and gives null, which differs from an id that is missing from the
    // list: 12 gives the unknown-printer text.
    EXPECT_EQ(CsPrinterNameForId(s, 0), nullptr);
    EXPECT_EQ(script_.calls["printer_query"], 0);  // no printer needs no list
    EXPECT_STREQ(CsPrinterNameForId(s, 9), "fax");
    EXPECT_STREQ(CsPrinterNameForId(s, 12), kCsUnknownPrinter);
    EXPECT_EQ(CsPrinterIdForName(s, "laser"), 5);
    EXPECT_EQ(CsPrinterIdForName(s, "LASER"), 0);  // names match exactly
    // The text shown for an unknown id does not turn back into an id, so a name that was only
    // displayed cannot select a printer.
    EXPECT_EQ(CsPrinterIdForName(s, kCsUnknownPrinter), 0);
    EXPECT_EQ(CsPrinterIdForName(s, nullptr), 0);
    // All the lookups above, found or not, share a single query.
    EXPECT_EQ(script_.calls["printer_query"], 1);
}

// A list that holds the user's printers of a document is searched as it
// is: items the application may hold are not replaced behind it.
TEST_F(Printers, AListOfTheUsersPrintersIsSearchedAsItIs) {
    CsvServer* s = LogOn();
    // The record lives on the stack, so the list must neither free it nor keep using it after the
    // test ends.
    KovPrinter own{};
    std::strcpy(own.name, "desk");
    own.pid = 3;
    // This mark tells the lookups to leave the list alone, and tells its destruction that the
    // records belong to someone else. It is set before the item is added.
    s->printers_of_user = true;
    ASSERT_NE(CsAppendPrinter(s, &own), nullptr);
    EXPECT_STREQ(CsPrinterNameForId(s, 3), "desk");
    // Printer 5 exists on the server but is not in this list. It stays unknown because the lookup
    // does not go to the server for it.
    EXPECT_STREQ(CsPrinterNameForId(s, 5), kCsUnknownPrinter);
    EXPECT_EQ(script_.calls["printer_query"], 0);
    // Reading every printer replaces it; the user's record is not freed.
    EXPECT_EQ(CsvRetrievePrinters(s).rc, 0);
    EXPECT_EQ(Names(s), (std::vector<std::string>{"laser:P", "fax:F", "odd:-"}));
    EXPECT_STREQ(own.name, "desk");
}

// The names of the printers of the public list, first to last.
std::vector<std::string> Listed(CsvServer* s) {
    std::vector<std::string> out;
    for (CsvPrinterItem* p = CsvGetFirstPrinter(s); p != nullptr; p = CsvGetNextPrinter(p))
        out.emplace_back(p->name);
    return out;
}

TEST_F(Printers, TheListIsWalkedBothWaysAndReadThroughItsGetters) {
    CsvServer* s = LogOn();
    // Asking for the first printer does not read the list by itself. A caller has to retrieve it
    // first.
    EXPECT_EQ(CsvGetFirstPrinter(s), nullptr);
    ASSERT_EQ(CsvRetrievePrinters(s).rc, 0);
    EXPECT_EQ(CsvGetNumPrinters(s), 3);
    EXPECT_EQ(Listed(s), (std::vector<std::string>{"laser", "fax", "odd"}));
    CsvPrinterItem* fax = CsvGetPrevPrinter(CsvGetLastPrinter(s));
    EXPECT_EQ(CsvGetPrinterPID(fax), 9);
    EXPECT_EQ(CsGetPrinterPID(nullptr), 0);
    // The texts are written straight into the record behind the item, so the getters below must
    // read from that record and not from a copy made when the list was read.
    std::strcpy(fax->printer->description, "second floor");
    std::strcpy(fax->printer->upd_userid, "admin");
    fax->printer->upd_date = 1700000000;
    EXPECT_STREQ(CsvGetPrinterDesc(fax), "second floor");
    EXPECT_STREQ(CsvGetPrinterUpdateUserid(fax), "admin");
    EXPECT_EQ(CsvGetPrinterUpdateDate(fax), 1700000000);
    // The info is filled from the item, so it carries the list's cleaned type and not the letter
    // 'X' that the server delivered.
    CsvPrinterInfo info{};
    CsvRetrievePrinterInfo(CsvGetLastPrinter(s), &info);
    EXPECT_STREQ(info.name, "odd");
    EXPECT_EQ(info.type, '\0');  // a letter the list does not know
    EXPECT_EQ(CsvGetNextPrinter(CsvGetLastPrinter(s)), nullptr);
    EXPECT_EQ(CsvGetPrinterDesc(nullptr), nullptr);
}

TEST_F(Printers, AddUpdateAndDeleteSendCutTextsAndKeepTheListInStep) {
    std::vector<KovPrinter> sent;
    KovCS change_answer = 0;
    // Plays the server's part: an add gets id 40, and the answer can be switched by the test. Each
    // request is stored as a copy, so later changes to the same record do not alter what was
    // recorded.
    script_.printer_change = [&](const std::string& op, KovServer*, KovPrinter* p) -> KovCS {
        if (op == "printer_add") p->pid = 40;
        sent.push_back(*p);
        return change_answer;
    };
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrievePrinters(s).rc, 0);
    // A name of 70 characters is sent as its first 60. The missing description goes out as an
    // empty text, and the unknown type 'X' as zero.
    const std::string long_name(70, 'n');
    const CsvPrinterInfo added{long_name.c_str(), nullptr, "QUEUE1", 'X'};
    ASSERT_EQ(CsvPrinterAdd(s, &added).rc, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::string(sent[0].name), std::string(60, 'n'));
    EXPECT_STREQ(sent[0].description, "");
    EXPECT_STREQ(sent[0].queue, "QUEUE1");
    EXPECT_EQ(sent[0].type, '\0');
    CsvPrinterItem* item = CsvGetLastPrinter(s);
    EXPECT_EQ(CsvGetNumPrinters(s), 4);
    // The id the server put into the record during the add is what the new item reports, so later
    // changes can address the printer.
    EXPECT_EQ(CsvGetPrinterPID(item), 40);

    const CsvPrinterInfo changed{"fax2", "upstairs", nullptr, 'F'};
    ASSERT_EQ(CsvPrinterUpdate(s, item, &changed).rc, 0);
    // The caller's info has no id, so the update takes it from the item.
    EXPECT_EQ(sent.back().pid, 40);
    EXPECT_STREQ(item->name, "fax2");
    EXPECT_EQ(item->type, 'F');
    EXPECT_STREQ(CsvGetPrinterDesc(item), "upstairs");

    // Refused changes leave the list as it was.
    change_answer = 13;
    const CsvPrinterInfo refused{"other", nullptr, nullptr, 'P'};
    EXPECT_NE(CsvPrinterUpdate(s, item, &refused).rc, 0);
    EXPECT_STREQ(item->name, "fax2");
    EXPECT_NE(CsvPrinterDelete(s, item).rc, 0);
    EXPECT_NE(CsvPrinterAdd(s, &refused).rc, 0);
    EXPECT_EQ(CsvGetNumPrinters(s), 4);

    change_answer = 0;
    ASSERT_EQ(CsvPrinterDelete(s, item).rc, 0);
    EXPECT_EQ(sent.back().pid, 40);
    EXPECT_EQ(Listed(s), (std::vector<std::string>{"laser", "fax", "odd"}));
    // Nothing of another session, nor no contents, is sent.
    const std::size_t before = sent.size();
    EXPECT_EQ(CsvPrinterAdd(s, nullptr).rc, 9);
    EXPECT_EQ(CsvPrinterUpdate(s, nullptr, &changed).rc, 9);
    EXPECT_EQ(sent.size(), before);
}

// A printer added before the list is read is listed at once, and the
// reading that follows does not list it twice.
TEST_F(Printers, APrinterAddedBeforeTheListIsReadIsListedOnce) {
    // The new printer gets id 9, the id that the scripted query later delivers for "fax", so the
    // read meets a printer that is already listed.
    script_.printer_change = [](const std::string&, KovServer*, KovPrinter* p) -> KovCS {
        p->pid = 9;
        return 0;
    };
    CsvServer* s = LogOn();
    const CsvPrinterInfo added{"fax", nullptr, nullptr, 'F'};
    ASSERT_EQ(CsvPrinterAdd(s, &added).rc, 0);
    EXPECT_EQ(Listed(s), (std::vector<std::string>{"fax"}));
    ASSERT_EQ(CsvRetrievePrinters(s).rc, 0);
    // The item added first keeps its place at the front, and the read appends only the printers
    // not yet listed.
    EXPECT_EQ(Listed(s), (std::vector<std::string>{"fax", "laser", "odd"}));
}

// The query has no filter here and delivers every row, so the item's own row has to be picked out
// by id. Printer 9 takes the new name and type, while the row for printer 5 is dropped.
TEST_F(Printers, TheLatestRecordOfAPrinterReplacesItsContents) {
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrievePrinters(s).rc, 0);
    CsvPrinterItem* fax = CsvGetNextPrinter(CsvGetFirstPrinter(s));
    // The address is kept to show that the contents are written into the existing record. Pointers
    // that others hold to it stay valid.
    KovPrinter* record = fax->printer;
    script_.printer_query = [](KovServer* c, KovCSRowCallback row) -> KovCS {
        Deliver(c, row, Printer("laser-new", 5, 'P'));
        Deliver(c, row, Printer("fax-new", 9, 'P'));
        return 0;
    };
    ASSERT_EQ(CsvGetLatestPrinterInfo(s, fax).rc, 0);
    EXPECT_EQ(fax->printer, record);  // changed in place
    EXPECT_STREQ(fax->name, "fax-new");
    EXPECT_EQ(fax->type, 'P');
    EXPECT_STREQ(CsvGetFirstPrinter(s)->name, "laser");  // other rows are not kept
    EXPECT_EQ(CsvGetNumPrinters(s), 3);
}

TEST_F(Printers, PermittedIdsGrowByHundredsAndGoToTheirHolder) {
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrievePrinters(s).rc, 0);
    CsvPrinterItem* laser = CsvGetFirstPrinter(s);
    script_.printer_id_query = [&](KovServer* c, KovPrinter* p, KovCSIdCallback id) -> KovCS {
        EXPECT_EQ(p, laser->printer);
        // The ids are the even numbers from 0, so the value reveals its position: index 149 holds
        // 298. With 150 ids the array grows past its first hundred to a capacity of 200.
        for (std::int32_t n = 0; n < 150; ++n) (void)id(c->row_user_data, n * 2);
        return 0;
    };
    ASSERT_EQ(CsvRetrieveIdsPrinter(s, laser).rc, 0);
    EXPECT_EQ(CsvGetNumIdsPrinter(laser), 150);
    EXPECT_EQ(laser->id_capacity, 200);
    EXPECT_EQ(CsvGetIdPrinter(laser, 149), 298);
    // An index at or beyond the count, or below zero, gives 0. The first valid id here is also 0,
    // so callers should go by the count.
    EXPECT_EQ(CsvGetIdPrinter(laser, 150), 0);
    EXPECT_EQ(CsvGetIdPrinter(laser, -1), 0);
    // Frees only the permitted ids. The printer item itself stays in the list and is used again
    // below.
    CsvIdsPrinterFree(laser);
    EXPECT_EQ(CsvGetNumIdsPrinter(laser), 0);

    zelcsvtest::ReadHolders(s, {{"ann", 21, false}, {"clerks", 70001, true}});
    std::vector<std::string> sent;
    // Writes down which holder each request names, with a dash for the one left null, so the
    // choice between user and group can be read from the text.
    script_.printer_id_change = [&](const std::string& op, KovServer*, KovPrinter* p, KovUser* u,
                                    KovGroup* g) -> KovCS {
        EXPECT_EQ(p, laser->printer);
        sent.push_back(op + " " + (u != nullptr ? "user:" + std::to_string(u->uid) : "-") + " " +
                       (g != nullptr ? "group:" + std::to_string(g->gid) : "-"));
        return 0;
    };
    CsvUserEntry* ann = CsvGetFirstUser(s);
    CsvGroupEntry* clerks = CsvGetFirstGroup(s);
    ASSERT_EQ(CsvIdPrinterAdd(s, laser, ann, nullptr).rc, 0);
    ASSERT_EQ(CsvIdPrinterAdd(s, laser, nullptr, clerks).rc, 0);
    // When both are given, the group wins and no user is sent. With neither, as in the delete
    // below, the request names a user with id 0.
    ASSERT_EQ(CsvIdPrinterAdd(s, laser, ann, clerks).rc, 0);
    ASSERT_EQ(CsvIdPrinterDelete(s, laser, nullptr, nullptr).rc, 0);
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "printer_id_add user:21 -", "printer_id_add - group:70001",
                        "printer_id_add - group:70001", "printer_id_delete user:0 -"}));
}

// The application's printer counts only if it is in the list. With {12, 5} the id 12 is not found
// and the user's printer 5, "laser", is taken. With {12, 0} neither is found and the result is
// null.
TEST_F(Printers, TheDefaultIsTheApplicationsPrinterElseTheUsers) {
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrievePrinters(s).rc, 0);
    KovAppl appl{};
    KovDoc doc{};
    CsvHit hit{};
    hit.self = &hit;
    hit.appl = &appl;
    hit.doc = &doc;
    struct Case {
        KovPid appl_printer;
        KovPid user_printer;
        const char* found;
    } cases[] = {
        {9, 5, "fax"}, {12, 5, "laser"}, {0, 11, "odd"}, {12, 0, nullptr}, {0, 0, nullptr},
    };
    for (const Case& c : cases) {
        appl.pid = c.appl_printer;
        s->user.pid = c.user_printer;
        CsvPrinterItem* found = CsvGetDefaultPrinterForHit(s, &hit);
        // A string comparison of two null pointers succeeds in GoogleTest, so the cases without a
        // printer need no separate check.
        EXPECT_STREQ(found != nullptr ? found->name : nullptr, c.found) << c.appl_printer;
    }
    KovApplGroup group{};
    KovDocHandle handle{};
    doc.handle = &handle;
    CsvDoc* open = CsAllocateDoc(s, nullptr, &group, &appl, &doc);
    // Set after the document was allocated, so the default has to be looked up through the
    // application at the time of the call. The user's printer is 0 after the last case, so the
    // match can only come from here.
    appl.pid = 9;
    EXPECT_EQ(CsvGetDefaultPrinterForDoc(open), CsvGetNextPrinter(CsvGetFirstPrinter(s)));
    CsFreeDoc(open);
}

// The user's printers of a document come from the printer list the logon
// keeps with the connection; the items share its records.
class UsersPrinters : public Printers {
  protected:
    void SetUp() override {
        Printers::SetUp();
        script_.group_query_special = [this](KovServer* c) -> KovCS {
            // Fails before the old list is touched, so an error leaves the connection's earlier
            // records in place.
            if (groups_answer_ != 0) return groups_answer_;
            // The query may run more than once on a connection. Freeing the old list first keeps
            // the printers from piling up.
            KovCS_PrinterListFree(c);
            // Null only while the first node is being linked. That node becomes the head at the
            // connection, and later ones hang on the tail, which keeps the order desk, hall.
            KovPrinterNode* tail = nullptr;
            for (const char* name : {"desk", "hall"}) {
                auto* node = static_cast<KovPrinterNode*>(std::calloc(1, sizeof(KovPrinterNode)));
                node->printer = Printer(name, name[0] == 'd' ? 3 : 4, 'P');
                (tail != nullptr ? tail->next : c->printers) = node;
                tail = node;
            }
            return 0;
        };
    }
    KovCS groups_answer_ = 0;
};

TEST_F(UsersPrinters, AFailedGroupReadLeavesTheListAndTheRecordsStayTheConnections) {
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrievePrinters(s).rc, 0);
    // Set after the logon and the first read, so that only the retrieval for the hit fails. The
    // full list read before must survive it.
    groups_answer_ = 6;
    KovDoc doc{};
    CsvHit hit{};
    hit.self = &hit;
    hit.doc = &doc;
    EXPECT_NE(CsvRetrievePrintersForHitOrDoc(s, &hit, 1).rc, 0);
    EXPECT_EQ(Listed(s), (std::vector<std::string>{"laser", "fax", "odd"}));

    groups_answer_ = 0;
    ASSERT_EQ(CsvRetrievePrintersForHitOrDoc(s, &hit, 1).rc, 0);
    EXPECT_EQ(Listed(s), (std::vector<std::string>{"desk", "hall"}));
    EXPECT_TRUE(s->printers_of_user);
    // Comparing addresses proves that the item points to the connection's own record. Hence the
    // list must not free it, and a change through the item is seen by the connection.
    EXPECT_EQ(CsvGetFirstPrinter(s)->printer, s->conn.printers->printer);

    // A change is made in the connection's record; an added printer waits
    // for the next retrieval.
    script_.printer_change = [](const std::string&, KovServer*, KovPrinter*) { return KovCS{0}; };
    const CsvPrinterInfo changed{"desk2", nullptr, nullptr, 'P'};
    ASSERT_EQ(CsvPrinterUpdate(s, CsvGetFirstPrinter(s), &changed).rc, 0);
    EXPECT_STREQ(s->conn.printers->printer->name, "desk2");
    ASSERT_EQ(CsvPrinterAdd(s, &changed).rc, 0);
    // The add itself succeeds, but the user's list does not grow. It still holds the two printers
    // retrieved for the document.
    EXPECT_EQ(CsvGetNumPrinters(s), 2);
    // Removes the item from the session's list only. The connection's second node keeps its
    // record, which is why it can be read on the next line.
    ASSERT_EQ(CsvPrinterDelete(s, CsvGetLastPrinter(s)).rc, 0);
    EXPECT_STREQ(s->conn.printers->next->printer->name, "hall");  // not freed

    // Every printer replaces the user's; the connection keeps its records.
    ASSERT_EQ(CsvRetrievePrinters(s).rc, 0);
    EXPECT_EQ(Listed(s), (std::vector<std::string>{"laser", "fax", "odd"}));
    EXPECT_STREQ(s->conn.printers->printer->name, "desk2");
    CsvLogoff(s, 0);
}

// A hit of a group that lives on a chained connection lists the printers
// that connection's logon keeps.
TEST_F(UsersPrinters, AHitOnAChainedConnectionListsThatConnectionsPrinters) {
    CsvServer* s = LogOn();
    // A bare connection that was not logged on, given a list of one printer. The group's owner
    // pointer alone leads from the hit to it.
    KovServer chained{};
    auto* node = static_cast<KovPrinterNode*>(std::calloc(1, sizeof(KovPrinterNode)));
    node->printer = Printer("remote", 8, 'I');
    chained.printers = node;
    KovApplGroup group{};
    group.owner = &chained;
    KovDoc doc{};
    CsvHit hit{};
    hit.self = &hit;
    hit.group = &group;
    hit.doc = &doc;
    ASSERT_EQ(CsvRetrievePrintersForHitOrDoc(s, &hit, 1).rc, 0);
    // The fixture's group query would have put desk and hall in place of this list. Finding
    // "remote" shows that the chained connection's list was used as it stood.
    EXPECT_EQ(Listed(s), (std::vector<std::string>{"remote"}));
    EXPECT_EQ(CsvGetFirstPrinter(s)->type, 'I');
    // The items share the records of the chained connection, so they have to go before the records
    // are freed on the next line.
    CsvDestroyPrintersList(s);
    KovCS_PrinterListFree(&chained);
}

// The fax information stored with a hit's document, cut to each output.
TEST_F(Printers, FaxInformationFillsTheRequestedOutputsCut) {
    CsvServer* s = LogOn();
    KovApplGroup group{};
    KovDoc doc{};
    CsvHit hit{};
    hit.self = &hit;
    hit.group = &group;
    hit.doc = &doc;
    // Longer than its output, as are the fax number and the cover page. Each is cut to the array
    // less its terminator: 80 characters to 50, 40 digits to 32, and ten characters to 8.
    const std::string long_attn(80, 'a');
    script_.doc_printer_options = [&](KovServer*, KovApplGroup* g, KovDoc* d,
                                      char** options) -> KovCS {
        EXPECT_EQ(g, &group);
        EXPECT_EQ(d, &doc);
        *options = static_cast<char*>(std::calloc(PARMS_BUFFER_SIZE, 1));
        ParmsSetPrtOptionsRecipientAttn(*options, long_attn.c_str());
        ParmsSetPrtOptionsRecipientFax(*options, "0123456789012345678901234567890123456789");
        ParmsSetPrtOptionsSenderCoverpage(*options, "COVERPAGE1");
        return 0;
    };
    // The company starts with old text because the stored options have none. An output that was
    // asked for must be emptied, not left as it was, while outputs passed as null are skipped.
    char attn[51], company[51] = "stale", fax[33], cover[9];
    ASSERT_EQ(
        CsvGetFaxInfoForHit(s, &hit, attn, company, fax, nullptr, nullptr, nullptr, nullptr, cover)
            .rc,
        0);
    EXPECT_EQ(std::string(attn), std::string(50, 'a'));
    EXPECT_STREQ(company, "");
    EXPECT_EQ(std::string(fax), std::string("01234567890123456789012345678901"));
    EXPECT_STREQ(cover, "COVERPAG");
    script_.doc_printer_options = [](KovServer*, KovApplGroup*, KovDoc*, char**) {
        return KovCS{13};
    };
    EXPECT_NE(CsvGetFaxInfoForHit(s, &hit, attn, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr)
                  .rc,
              0);
    EXPECT_EQ(CsvGetFaxInfoForHit(s, nullptr, attn, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr)
                  .rc,
              9);
    // Two requests were made, the good one and the refused one. The call without a hit failed
    // before it asked.
    EXPECT_EQ(script_.calls["doc_printer_options"], 2);

    // An open document asks for its own record's options.
    KovAppl appl{};
    KovDocHandle handle{};
    doc.handle = &handle;
    CsvDoc* open = CsAllocateDoc(s, nullptr, &group, &appl, &doc);
    // Replaces the refusing hook and checks which record is asked about: the one inside the open
    // document, not the one it was allocated from.
    script_.doc_printer_options = [&](KovServer*, KovApplGroup* g, KovDoc* d,
                                      char** options) -> KovCS {
        EXPECT_EQ(g, &group);
        EXPECT_EQ(d, &open->doc);
        *options = static_cast<char*>(std::calloc(PARMS_BUFFER_SIZE, 1));
        ParmsSetPrtOptionsSenderCompany(*options, "Acme");
        return 0;
    };
    char company_of_sender[51] = "stale";
    ASSERT_EQ(CsvGetFaxInfoForDoc(open, nullptr, nullptr, nullptr, nullptr, company_of_sender,
                                  nullptr, nullptr, nullptr)
                  .rc,
              0);
    EXPECT_STREQ(company_of_sender, "Acme");
    CsFreeDoc(open);
}

}  // namespace zelcsvpr_test
