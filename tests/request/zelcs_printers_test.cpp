// Printer and printer-option requests on a local connection against a real
// catalogue: the system administrator's authority on every printer change,
// the printers and holders a plain user sees, the row for everybody, the
// messages of public and holders' option sets and who may change them, and
// a printer delete that takes every reference along or nothing.

#include "request/zelcs_printers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/zelprt.h"
#include "request/zelcs_printers_cat.h"
#include "request/zelcs_userlists.h"
#include "tests/request/idtest.h"

namespace zelcs_printers_test {

namespace {

// Fields not set here stay zero or null. The names are copied without a length check, so they must
// fit the struct. The queue is q1 for each printer made here, which the expected console messages
// rely on.
KovPrinter MakePrinter(KovPid pid, const char* name) {
    KovPrinter p{};
    p.pid = pid;
    std::strcpy(p.name, name);
    std::strcpy(p.queue, "q1");
    p.type = 'P';
    return p;
}

// Puts printers straight into the catalogue, past the authority checks of the requests, and reads
// results back with SQL. A test can so set up rows its caller may not write, and check a request
// without using another one to do it.
class PrinterRequests : public idtest::Requests {
  protected:
    void SetUp() override {
        Requests::SetUp();
        // The requests reach the catalogue through a registered table, so it must be in place
        // before a test makes its first request.
        KovDB_RegisterPrinterCatalog();
        // Users 2 and 3 have no authority in their rows. Tests log on as 2, while 3 is the
        // stranger whose printers and option sets 2 must not see or change.
        Put(2, "PLAIN", 0);
        Put(3, "OTHER", 0);
    }
    void TearDown() override {
        // The registration is not tied to a server object and would outlast the test. Clearing it
        // also drops the altered copy that the failing-delete test installs.
        KovCS_SetPrintersCatalog(nullptr);
        Requests::TearDown();
    }
    // Puts a printer and its holder rows straight into the catalogue.
    void PutPrinter(KovPid pid, const char* name, const std::vector<KovId>& holders) {
        const KovPrinter p = MakePrinter(pid, name);
        // The first error stops the remaining adds and becomes the result of the unit. An empty
        // holder list leaves a printer without holder rows, which differs from holder 0, the row
        // for everybody. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            int rc = KovDB_PrinterAdd(s, &p);
            for (const KovId id : holders)
                if (rc == 0) rc = KovDB_PrinterIdAdd(s, &p, id);
            return rc;
        }),
                  0);
    }
    // Joins the first column of the rows, with a space after each value. That is why expected
    // strings end in a space, as in "0 2 ", and why no rows give an empty string.
    std::string Column(const std::string& sql) {
        std::string text;
        for (const auto& row : cat_->Rows(sql, 1)) text += row[0] + " ";
        return text;
    }
    // Sorting by id lets a test compare the whole string, whatever order the rows were added in.
    std::string Holders(KovPid pid) {
        return Column("SELECT id FROM ROOT.ZELPRTUSR WHERE pid = " + std::to_string(pid) +
                      " ORDER BY id");
    }
    std::vector<KovPid> Query() {
        std::vector<KovPid> pids;
        // The callback captures nothing and gets the vector through this pointer. It must be set
        // before the query and cleared after it, because the vector is local to this method.
        server()->row_user_data = &pids;
        EXPECT_EQ(KovCS_PrinterQuery(server(),
                                     [](void* data, void* row) {
                                         static_cast<std::vector<KovPid>*>(data)->push_back(
                                             static_cast<KovPrinter*>(row)->pid);
                                         return 1;
                                     }),
                  0);
        server()->row_user_data = nullptr;
        return pids;
    }
    std::vector<KovId> HolderQuery(KovPid pid) {
        std::vector<KovId> ids;
        // The name is left empty: the pid alone has to be enough to find the holders.
        KovPrinter p = MakePrinter(pid, "");
        server()->row_user_data = &ids;
        EXPECT_EQ(KovCS_PrinterIdQuery(server(), &p,
                                       [](void* data, std::int32_t id) {
                                           // The id arrives by value, so unlike the printer query
                                           // there is no row to cast or hand back.
                                           static_cast<std::vector<KovId>*>(data)->push_back(id);
                                           return 0;
                                       }),
                  0);
        server()->row_user_data = nullptr;
        return ids;
    }
};

TEST_F(PrinterRequests, PrinterChangesTakeTheSystemAdministrator) {
    // Gives the refused changes something to damage: a changed name, an added holder 3 or a lost
    // holder 0 would each show in the checks after the loop.
    PutPrinter(7, "KEPT", {0});
    KovUser holder = cattest::User(3, "OTHER");
    // Each entry asks for server() when it is called, so one list serves each logon of the loop
    // below.
    const std::vector<std::function<KovCS(KovPrinter*)>> changes = {
        [&](KovPrinter* p) { return KovCS_PrinterAdd(server(), p); },
        [&](KovPrinter* p) { return KovCS_PrinterDelete(server(), p); },
        [&](KovPrinter* p) { return KovCS_PrinterUpdate(server(), p); },
        [&](KovPrinter* p) { return KovCS_PrinterIdAdd(server(), p, &holder, nullptr); },
        [&](KovPrinter* p) { return KovCS_PrinterIdDelete(server(), p, nullptr, nullptr); },
    };
    // The bit 0x4 is missing on purpose of the check: it is the one the second half logs on with,
    // and none of these others may stand in for it.
    for (const std::uint16_t authority : {0x0, 0x8, 0x10, 0x20}) {
        SCOPED_TRACE(authority);
        LogOn(2, "PLAIN", authority);
        for (const auto& change : changes) {
            // Made anew for each change, since the requests take a pointer they can write through.
            KovPrinter p = MakePrinter(7, "CHANGED");
            EXPECT_EQ(change(&p), kKovCSNotAuthorised);
        }
    }
    EXPECT_EQ(Column("SELECT name FROM ROOT.ZELPRT"), "KEPT ");
    EXPECT_EQ(Holders(7), "0 ");

    LogOn(1, "CALLER", 0x4);
    // Pid 0 asks for a new number. The add writes the number, the changing user and the date back
    // into this struct, and the update below relies on that pid.
    KovPrinter added = MakePrinter(0, "NEW");
    ASSERT_EQ(KovCS_PrinterAdd(server(), &added), 0);
    EXPECT_GT(added.pid, 0);
    EXPECT_STREQ(added.upd_userid, "CALLER");
    EXPECT_NE(added.upd_date, 0);
    std::strcpy(added.queue, "q2");
    ASSERT_EQ(KovCS_PrinterUpdate(server(), &added), 0);
    const std::string pid = std::to_string(added.pid);
    EXPECT_EQ(Column("SELECT queue FROM ROOT.ZELPRT WHERE pid = " + pid), "q2 ");
    // Read once after both changes: the text still holds the add's message, with queue q1, beside
    // the update's, with q2.
    const std::string console = Console();
    EXPECT_NE(console.find("Printer Add: Name(NEW) Queue(q1) Pid(" + pid + ")"), std::string::npos);
    EXPECT_NE(console.find("Printer Update: Name(NEW) Queue(q2) Pid(" + pid + ")"),
              std::string::npos);
}

TEST_F(PrinterRequests, APlainUserListsPublicOwnAndGroupPrinters) {
    PutPrinter(11, "PUBLIC", {0});
    PutPrinter(12, "OWN", {2});
    PutPrinter(13, "GROUP", {80001});
    // Two holders, neither of them the caller or its group: 3 is another user and 80002 a group
    // that the logon below does not name.
    PutPrinter(14, "FOREIGN", {3, 80002});
    PutPrinter(15, "NOBODY", {});
    // The last argument makes the caller a member of group 80001, which is what brings printer 13
    // into the list.
    LogOn(2, "PLAIN", 0, ", 80001");
    EXPECT_EQ(Query(), (std::vector<KovPid>{11, 12, 13}));
    // A later query on the same connection finds the holder cursors closed.
    EXPECT_EQ(Query(), (std::vector<KovPid>{11, 12, 13}));
    LogOn(1, "CALLER", 0x4);
    // The administrator also gets 15, which has no holder row, so its list cannot depend on
    // holders.
    EXPECT_EQ(Query(), (std::vector<KovPid>{11, 12, 13, 14, 15}));
}

TEST_F(PrinterRequests, AHolderRowWithoutHolderIsForEverybodyAndListsShowVisibleHolders) {
    PutPrinter(21, "SHARED", {2, 3, 80001, 80002});
    // The membership is set up twice: here in the catalogue, and on the connection by the group
    // text of the later logon.
    ASSERT_EQ(cat_->Unit([&](KovServer* s) {
        const KovGroup mine = cattest::Group(80001, "MINE");
        const KovGroup foreign = cattest::Group(80002, "FOREIGN", 3);
        const KovUser plain = cattest::User(2, "");
        int rc = KovDB_GroupAdd(s, &mine);
        if (rc == 0) rc = KovDB_GroupAdd(s, &foreign);
        return rc == 0 ? KovDB_UserAddToGroup(s, &plain, &mine) : rc;
    }),
              0);
    KovPrinter p = MakePrinter(21, "SHARED");
    // With neither a user nor a group given, the row is written with holder 0.
    ASSERT_EQ(KovCS_PrinterIdAdd(server(), &p, nullptr, nullptr), 0);
    EXPECT_EQ(Holders(21), "0 2 3 80001 80002 ");
    EXPECT_NE(Console().find("Printer ID Add: Name(SHARED) Queue(q1) Pid(21)"), std::string::npos);

    EXPECT_EQ(HolderQuery(21), (std::vector<KovId>{0, 2, 3, 80001, 80002}));
    LogOn(2, "PLAIN", 0, ", 80001");
    // Of the five holders the plain user gets 0, itself and its own group. User 3 and group 80002
    // are held back, though the printer itself is visible.
    EXPECT_EQ(HolderQuery(21), (std::vector<KovId>{0, 2, 80001}));

    LogOn(1, "CALLER", 0x4);
    KovGroup foreign = cattest::Group(80002, "FOREIGN");
    ASSERT_EQ(KovCS_PrinterIdDelete(server(), &p, nullptr, &foreign), 0);
    EXPECT_EQ(Holders(21), "0 2 3 80001 ");
    EXPECT_NE(Console().find("Printer ID Delete: Name(SHARED) Queue(q1) Pid(21) "
                             "IdName(FOREIGN) Id(80002)"),
              std::string::npos);
}

TEST_F(PrinterRequests, OptionSetsNameTheirHolderAndOthersSetsTakeTheAdministrator) {
    // Adding, changing and deleting a set follow one rule, so each case has one answer for all
    // three. A caller without authority may work on the public sets (holder 0), its own and those
    // of its group. Holder 3 comes twice: refused to user 2, allowed to the administrator.
    const struct {
        std::int32_t caller;
        std::uint16_t authority;
        KovId holder;
        KovCS rc;
        const char* added;  // the add's message, when it succeeds
    } cases[] = {
        {2, 0, 0, 0, "Printer Options Add: Name(SET0)"},
        {2, 0, 2, 0, "Id Printer Options Add: Id(2) Name(SET2)"},
        {2, 0, 80001, 0, "Id Printer Options Add: Id(80001) Name(SET80001)"},
        {2, 0, 3, kKovCSNotAuthorised, nullptr},
        {1, 0x4, 3, 0, "Id Printer Options Add: Id(3) Name(SET3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        LogOn(c.caller, c.caller == 2 ? "PLAIN" : "CALLER", c.authority,
              c.caller == 2 ? ", 80001" : "");
        KovPrinterOptions o{};
        o.id = c.holder;
        // The name follows from the holder, 80001 giving SET80001, so each message can be told
        // from those of the other cases.
        const std::string name = "SET" + std::to_string(c.holder);
        std::strcpy(o.name, name.c_str());
        o.type = 'P';
        // The field is not const, but the text is a literal and must not be written to.
        o.buf = const_cast<char*>("-o landscape");
        EXPECT_EQ(KovCS_PrinterOptionsAdd(server(), &o), c.rc);
        // In the refused case no set was added, yet the answer is still "not authorised" and not
        // "not found": the authority counts before the set is looked for.
        EXPECT_EQ(KovCS_PrinterOptionsUpdate(server(), &o), c.rc);
        EXPECT_EQ(KovCS_PrinterOptionsDelete(server(), &o), c.rc);
        if (c.added != nullptr) {
            EXPECT_NE(Console().find(c.added), std::string::npos);
        }
    }
    const std::string console = Console();
    EXPECT_NE(console.find("Printer Options Update: Name(SET0)"), std::string::npos);
    EXPECT_NE(console.find("Printer Options Delete: Name(SET0)"), std::string::npos);
    EXPECT_NE(console.find("Id Printer Options Update: Id(2) Name(SET2)"), std::string::npos);
    EXPECT_NE(console.find("Id Printer Options Delete: Id(2) Name(SET2)"), std::string::npos);
    // Each successful round deleted its own set and the refused one must not have added any, so
    // the table ends empty.
    EXPECT_EQ(cat_->Count("ZELPRTOPTS"), 0u);
}

TEST_F(PrinterRequests, APlainUserListsPublicOwnAndGroupOptionSets) {
    ASSERT_EQ(cat_->Unit([&](KovServer* s) {
        int rc = 0;
        // The four sets share one name and differ just in their holder, so the holder ids are
        // enough to tell which of them a query delivered.
        for (const KovId id : {0, 2, 3, 80001}) {
            KovPrinterOptions o{};
            o.id = id;
            std::strcpy(o.name, "SET");
            o.type = 'P';
            o.buf = const_cast<char*>("-o duplex");
            if (rc == 0) rc = KovDB_PrinterOptionsAdd(s, &o);
        }
        return rc;
    }),
              0);
    const auto query = [&] {
        std::vector<KovId> ids;
        server()->row_user_data = &ids;
        EXPECT_EQ(
            KovCS_PrinterOptionsQuery(server(),
                                      [](void* data, void* row) {
                                          auto* o = static_cast<KovPrinterOptions*>(row);
                                          static_cast<std::vector<KovId>*>(data)->push_back(o->id);
                                          // The option text is compared inside the callback, while
                                          // the row is certain to be there. Only the id is kept
                                          // for later.
                                          EXPECT_STREQ(o->buf, "-o duplex");
                                          return 1;
                                      }),
            0);
        server()->row_user_data = nullptr;
        return ids;
    };
    LogOn(2, "PLAIN", 0, ", 80001");
    EXPECT_EQ(query(), (std::vector<KovId>{0, 2, 80001}));
    LogOn(1, "CALLER", 0x4);
    EXPECT_EQ(query(), (std::vector<KovId>{0, 2, 3, 80001}));
}

// Gives printer 31 a reference of each kind the delete must clear: two holder rows, one user's
// default and one application's default. References() therefore starts as "1 2 1 1 ".
class PrinterDeletes : public PrinterRequests {
  protected:
    void SetUp() override {
        PrinterRequests::SetUp();
        PutPrinter(31, "GONE", {0, 2});
        // User 2 was put in by the base set-up, which must run first or this update would find no
        // row.
        ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELUSER SET pid = 31 WHERE uid = 2"), 0);
        ASSERT_EQ(cat_->Sql("INSERT INTO ROOT.ZELAPP (name, agid, aid, pid) "
                            "VALUES ('APP', 5001, 1, 31)"),
                  0);
    }
    // The references to printer 31 that are left: its row, holder rows,
    // users' and applications' default printers.
    std::string References() {
        // The order of the four counts is fixed, and the tests compare the joined text as a whole.
        return Column("SELECT COUNT(*) FROM ROOT.ZELPRT WHERE pid = 31") +
               Column("SELECT COUNT(*) FROM ROOT.ZELPRTUSR WHERE pid = 31") +
               Column("SELECT COUNT(*) FROM ROOT.ZELUSER WHERE pid = 31") +
               Column("SELECT COUNT(*) FROM ROOT.ZELAPP WHERE pid = 31");
    }
};

TEST_F(PrinterDeletes, EveryReferenceGoesWithThePrinter) {
    KovPrinter p = MakePrinter(31, "GONE");
    ASSERT_EQ(KovCS_PrinterDelete(server(), &p), 0);
    EXPECT_EQ(References(), "0 0 0 0 ");
    EXPECT_NE(Console().find("Printer Delete: Name(GONE) Queue(q1) Pid(31)"), std::string::npos);
    // A printer that is not there.
    EXPECT_EQ(KovCS_PrinterDelete(server(), &p), kKovCSNotFound);
}

TEST_F(PrinterDeletes, AFailingCleanUpLeavesEverything) {
    // The real catalogue but for the last clean-up, which fails.
    static KovCSPrintersCatalog failing;
    failing = *KovCSP_PrintersCatalog();
    // The other entries still do their real work, so rows have already been deleted when this one
    // fails. The unchanged counts below show that the whole unit was rolled back.
    failing.appl_delete_printer = [](KovServer*, std::int32_t) { return kKovCSFailed; };
    KovCS_SetPrintersCatalog(&failing);
    KovPrinter p = MakePrinter(31, "GONE");
    EXPECT_EQ(KovCS_PrinterDelete(server(), &p), kKovCSFailed);
    EXPECT_EQ(References(), "1 2 1 1 ");
    // A delete that was taken back must not be reported as done.
    EXPECT_EQ(Console().find("Printer Delete:"), std::string::npos);
}

}  // namespace
}  // namespace zelcs_printers_test
