// Printers, printer users and option sets in the catalogue: duplicates that
// are "exists" and one that is a database error, the printer-user query's
// statement and rows, a printer-user query inside an open printer query,
// an option update that keeps the type letter, and the deletes' results.
#include "catalog/zelprt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/catalog/cattest.h"
#include "tests/catalog/sqlwatch.h"
#include "tests/db/faultshim.h"
#include "wire/zelcs_results.h"

namespace zelprt_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The record starts zeroed, so description is an empty string until a test fills it. The copies
// are unbounded, so a caller's name must fit its field with the terminator.
KovPrinter Printer(KovPid pid, const char* name) {
    KovPrinter p{};
    p.pid = pid;
    std::strcpy(p.name, name);
    std::strcpy(p.queue, "lp0");
    p.type = 'P';
    std::strcpy(p.upd_userid, "ADMIN");
    p.upd_date = 1700000000;
    return p;
}

// buf points straight at the caller's text instead of a copy, so the text must outlive the record
// and buf must not be freed. The string literals passed by the tests meet this. Records filled by
// a query differ: there the test frees buf.
KovPrinterOptions Options(KovId id, const char* name, char type, const char* text) {
    KovPrinterOptions o{};
    o.id = id;
    std::strcpy(o.name, name);
    o.type = type;
    o.buf = const_cast<char*>(text);
    return o;
}

// The ids a printer-user query of `printer` with `ids` delivers, in order.
std::vector<KovId> Users(KovServer* s, const KovPrinter& printer, const char* ids, int* rc_out) {
    std::vector<KovId> got;
    KovId id = -1;
    int rc = KovDB_PrinterIdQuery(s, &printer, ids, &id);
    // The first call delivers the first row and each Next call one more, so an id is stored only
    // after a result of 0. The first other result ends the loop and goes to the caller:
    // kKovCSNotFound (11) is the normal end, with or without rows, and anything else is an error
    // the caller has to check.
    for (; rc == 0; rc = KovDB_PrinterIdQueryNext(s, &id)) got.push_back(id);
    *rc_out = rc;
    return got;
}

TEST(Printers, ARoundTripInDatabaseOrderWithNullsReadAsEmpty) {
    cattest::Catalog db("prtround");
    // Neither the pids 30, 10, 20 nor the names zeta, alpha, mid are in sorted order, so a sort by
    // either would break the order checked below.
    const KovPrinter a = Printer(30, "zeta"), b = Printer(10, "alpha");
    KovPrinter c = Printer(20, "mid");
    std::strcpy(c.description, std::string(120, 'd').c_str());
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_PrinterAdd(s, &a);
        if (rc == 0) rc = KovDB_PrinterAdd(s, &b);
        return rc != 0 ? rc : KovDB_PrinterAdd(s, &c);
    }),
              0);
    // Just printer 30 gets the NULLs. Printer 20 keeps its values, so one scan covers both kinds
    // of row.
    ASSERT_EQ(db.Sql("UPDATE ROOT.ZELPRT SET description = NULL, upd_userid = NULL, upd_date = "
                     "NULL WHERE pid = 30"),
              0);
    std::vector<KovPrinter> got;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        KovPrinter p;
        // Every byte is set to x first, so the empty strings and the zero date expected for
        // printer 30 must be written by the query and cannot be left over from a cleared record.
        std::memset(&p, 'x', sizeof p);
        int rc = KovDB_PrinterQuery(s, &p);
        for (; rc == 0; rc = KovDB_PrinterQueryNext(s, &p)) got.push_back(p);
        // Result 11 means the rows ran out, which is success for a full scan. Any other result
        // passes through and fails the comparison with 0.
        return rc == 11 ? 0 : rc;
    }),
              0);
    // As inserted: no order is asked for.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].pid, 30);
    EXPECT_STREQ(got[0].name, "zeta");
    EXPECT_STREQ(got[0].description, "");
    EXPECT_STREQ(got[0].upd_userid, "");
    EXPECT_EQ(got[0].upd_date, 0);
    EXPECT_EQ(got[1].pid, 10);
    EXPECT_EQ(got[2].pid, 20);
    EXPECT_EQ(got[2].description, std::string(120, 'd'));
    EXPECT_STREQ(got[2].queue, "lp0");
    EXPECT_EQ(got[2].type, 'P');
    EXPECT_STREQ(got[2].upd_userid, "ADMIN");
    EXPECT_EQ(got[2].upd_date, 1700000000);

    // An update rewrites every column but pid.
    KovPrinter changed = Printer(10, "renamed");
    changed.type = 'F';
    std::strcpy(changed.queue, "fax1");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterUpdate(s, &changed); }), 0);
    // Plain SQL reads the row back, so this check does not depend on KovDB_PrinterQuery.
    EXPECT_EQ(db.Rows("SELECT name, queue, type FROM ROOT.ZELPRT WHERE pid = 10", 3),
              (Rows{{"renamed", "fax1", "F"}}));
    // No row has pid 99, and an update that matches nothing is reported as not found, not as
    // success.
    KovPrinter missing = Printer(99, "none");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterUpdate(s, &missing); }),
              kKovCSNotFound);
}

TEST(Printers, DuplicatesAreExistsQuietlyButAnOptionSetIsAnError) {
    cattest::Catalog db("prtdup");
    const KovPrinter p = Printer(10, "lp");
    const KovPrinterOptions o = Options(7, "draft", 'P', "[Print]\nCopies=2\n");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_PrinterAdd(s, &p);
        if (rc == 0) rc = KovDB_PrinterIdAdd(s, &p, 7);
        return rc != 0 ? rc : KovDB_PrinterOptionsAdd(s, &o);
    }),
              0);
    // Watching begins after the first adds, so the messages collected belong to the duplicates.
    dbtest::WatchMessages();
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterAdd(s, &p); }), kKovCSExists);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterIdAdd(s, &p, 7); }), kKovCSExists);
    // This check has to stand before the duplicate option set, which does post a message.
    EXPECT_TRUE(dbtest::Messages().empty());
    // Unlike the two adds above, a repeated option set gives kKovCSFailed and posts exactly one
    // message, number 13.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterOptionsAdd(s, &o); }), kKovCSFailed);
    const auto posted = dbtest::Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].number, 13);
}

TEST(Printers, ThePrinterUserQueryStatementAndItsRows) {
    cattest::Catalog db("prtusr");
    const KovPrinter p = Printer(10, "lp"), other = Printer(11, "other");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = 0;
        // Printer 10 gets four user rows and printer 11 one, so an unfiltered query that ignored
        // the pid would deliver 5 rows where 4 are expected below. After a failed add the rest are
        // skipped and the first error is returned.
        for (KovId id : {0, 7, 12, 99})
            if (rc == 0) rc = KovDB_PrinterIdAdd(s, &p, id);
        return rc != 0 ? rc : KovDB_PrinterIdAdd(s, &other, 7);
    }),
              0);
    // The queries below run directly on the server and not through Unit, so this call must stay
    // paired with the KovDB_Term at the end.
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    int rc = 0;
    {
        cattest::SqlWatch watch(db.ctx());
        // The 7 is taken out of the text and bound to a marker, and id 0 joins the list. For
        // printer 10 that selects 0 and 7 and leaves out 12 and 99.
        EXPECT_EQ(Users(db.server(), p, "= 7", &rc), (std::vector<KovId>{0, 7}));
        EXPECT_EQ(rc, kKovCSNotFound);
        ASSERT_FALSE(watch.texts.empty());
        // The limit of 2 loses nothing: one row can match id 0 and one id 7, since a second row
        // for the same printer and id is refused as a duplicate.
        EXPECT_EQ(watch.texts[0],
                  "SELECT id FROM ROOT.ZELPRTUSR WHERE pid = ? AND id IN (0, ?) FETCH FIRST 2 "
                  "ROWS ONLY OPTIMIZE FOR 2 ROWS FOR READ ONLY");
    }
    // User 7 in group 12: at most three rows.
    const auto listed = Users(db.server(), p, "IN (7, 12)", &rc);
    // Comparing sets leaves the order of delivery open. User 99 is the row that must be missing.
    EXPECT_EQ(std::set<KovId>(listed.begin(), listed.end()), (std::set<KovId>{0, 7, 12}));
    // A null list sets no condition on the id, so all four users of printer 10 come back.
    EXPECT_EQ(Users(db.server(), p, nullptr, &rc).size(), 4u);
    // With no rows at all the first call already returns not found, and the loop in Users stores
    // nothing.
    EXPECT_EQ(Users(db.server(), Printer(50, "none"), "= 7", &rc).size(), 0u);
    EXPECT_EQ(rc, kKovCSNotFound);
    EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
}

TEST(Printers, APrinterUserQueryRunsInsideAnOpenPrinterQuery) {
    cattest::Catalog db("prtnest");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = 0;
        for (KovPid pid : {1, 2, 3}) {
            const KovPrinter p = Printer(pid, "p");
            if (rc == 0) rc = KovDB_PrinterAdd(s, &p);
            // Printer 2 is for user 7 alone.
            if (rc == 0) rc = KovDB_PrinterIdAdd(s, &p, pid == 2 ? 7 : 0);
        }
        return rc;
    }),
              0);
    std::vector<std::pair<KovPid, std::size_t>> seen;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        KovPrinter p{};
        int rc = KovDB_PrinterQuery(s, &p);
        for (; rc == 0; rc = KovDB_PrinterQueryNext(s, &p)) {
            int users_rc = 0;
            // The inner query runs to its end on the same server while the outer one still stands
            // on this printer. User 8 has no row of its own, so the count is 1 where the printer
            // has the public id 0 and 0 where it does not.
            seen.emplace_back(p.pid, Users(s, p, "= 8", &users_rc).size());
            // An inner result other than the normal end stops the scan and becomes the Unit's
            // result, so the assertion fails with that code.
            if (users_rc != 11) return users_rc;
        }
        return rc == 11 ? 0 : rc;
    }),
              0);
    // Seeing each printer once and in order shows that the inner queries did not move or close the
    // outer one. Printer 2 counts 0 because its one row is for user 7.
    EXPECT_EQ(seen, (std::vector<std::pair<KovPid, std::size_t>>{{1, 1}, {2, 0}, {3, 1}}));
}

TEST(Printers, DeletesOfPrintersAndTheirUsers) {
    cattest::Catalog db("prtdel");
    const KovPrinter p = Printer(10, "lp"), q = Printer(11, "lq");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_PrinterAdd(s, &p);
        for (KovId id : {0, 7})
            if (rc == 0) rc = KovDB_PrinterIdAdd(s, &p, id);
        // Printer 11 has a user row but is itself not added, so ZELPRT holds one row and ZELPRTUSR
        // three: (10, 0), (10, 7) and (11, 7).
        return rc != 0 ? rc : KovDB_PrinterIdAdd(s, &q, 7);
    }),
              0);
    dbtest::WatchMessages();
    // None of a number or a printer: a quiet 11.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterIdDelete(s, nullptr, 55); }),
              kKovCSNotFound);
    // Here -1 stands for no number, so the printer alone selects the rows, just as a null printer
    // leaves the selection to the number.
    EXPECT_EQ(db.Unit([&](KovServer* s) {
        const KovPrinter none = Printer(77, "none");
        return KovDB_PrinterIdDelete(s, &none, -1);
    }),
              kKovCSNotFound);
    EXPECT_TRUE(dbtest::Messages().empty());
    // The public id 0 is a number of its own.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterIdDelete(s, &p, 0); }), 0);
    // Without a printer the delete reaches across printers: it removes (10, 7) and (11, 7), the
    // two rows left, and the table is empty.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterIdDelete(s, nullptr, 7); }), 0);
    EXPECT_EQ(db.Count("ZELPRTUSR"), 0u);
    {
        // Neither a printer nor a number: nothing is run.
        dbtest::FaultShim shim(db.ctx());
        EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterIdDelete(s, nullptr, -1); }),
                  kKovCSFailed);
        // No allocation was requested through the shim, so the refusal comes before any statement
        // is prepared.
        EXPECT_EQ(shim.Calls(dbtest::FaultShim::kAlloc), 0);
    }
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterDelete(s, 10); }), 0);
    // A pid no printer has: 11 through the classification.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterDelete(s, 10); }), kKovCSNotFound);
    EXPECT_EQ(db.Count("ZELPRT"), 0u);
}

TEST(PrinterOptions, UpdateKeepsTheTypeAndQueriesSeePublicAndListedSets) {
    cattest::Catalog db("prtopts");
    const KovPrinterOptions sets[] = {Options(0, "public", 'P', "pub"),
                                      Options(7, "mine", 'F', "old"), Options(12, "group", 'P', ""),
                                      Options(99, "other", 'P', "x")};
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        for (const KovPrinterOptions& o : sets)
            if (int rc = KovDB_PrinterOptionsAdd(s, &o); rc != 0) return rc;
        return 0;
    }),
              0);
    // The update names type 'P' but the set stays a fax set.
    KovPrinterOptions update = Options(7, "mine", 'P', "new");
    // The row is found by id and name together; the same id with the name "absent" is not found
    // below.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterOptionsUpdate(s, &update); }), 0);
    EXPECT_EQ(db.Rows("SELECT type, buf FROM ROOT.ZELPRTOPTS WHERE id = 7", 2),
              (Rows{{"F", "new"}}));
    KovPrinterOptions missing = Options(7, "absent", 'P', "x");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterOptionsUpdate(s, &missing); }),
              kKovCSNotFound);

    // Each set becomes one "name:type:text" string, so a single comparison covers all three values
    // and ignores the order of the rows.
    auto seen = [&](const char* ids) {
        std::set<std::string> names;
        EXPECT_EQ(db.Unit([&](KovServer* s) {
            KovPrinterOptions o{};
            int rc = KovDB_PrinterOptionsQuery(s, ids, &o);
            for (; rc == 0; rc = KovDB_PrinterOptionsQueryNext(s, &o)) {
                names.insert(std::string(o.name) + ":" + o.type + ":" + (o.buf ? o.buf : "(null)"));
                // The query hands over a buf for each row, and it must be freed before the next
                // call overwrites the pointer. A null buf is fine for free.
                std::free(o.buf);
            }
            return rc == 11 ? 0 : rc;
        }),
                  0);
        return names;
    };
    // The group's set was added with an empty text and reads back with a null buf, so a reader of
    // these records must test the pointer. The set of user 99 is left out.
    EXPECT_EQ(seen("IN (7, 12)"),
              (std::set<std::string>{"public:P:pub", "mine:F:new", "group:P:(null)"}));
    EXPECT_EQ(seen("= 99"), (std::set<std::string>{"public:P:pub", "other:P:x"}));
    EXPECT_EQ(seen(nullptr).size(), 4u);
}

TEST(PrinterOptions, DeletesByOwnerOrByName) {
    cattest::Catalog db("prtoptdel");
    // Sets a and b share owner 7 while c belongs to 0, so the delete by owner must take two rows
    // and the delete by name one.
    const KovPrinterOptions a = Options(7, "a", 'P', "1"), b = Options(7, "b", 'P', "2"),
                            c = Options(0, "c", 'P', "3");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        for (const KovPrinterOptions* o : {&a, &b, &c})
            if (int rc = KovDB_PrinterOptionsAdd(s, o); rc != 0) return rc;
        return 0;
    }),
              0);
    dbtest::WatchMessages();
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterOptionsDelete(s, 55, nullptr); }),
              kKovCSNotFound);
    EXPECT_TRUE(dbtest::Messages().empty());
    // When a record is passed, its name decides which set goes; no set is called "zz".
    KovPrinterOptions missing = Options(0, "zz", 'P', "");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterOptionsDelete(s, 0, &missing); }),
              kKovCSNotFound);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterOptionsDelete(s, 0, &c); }), 0);
    // With no record the owner alone selects, and one call removes both a and b.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterOptionsDelete(s, 7, nullptr); }), 0);
    EXPECT_EQ(db.Count("ZELPRTOPTS"), 0u);
    // Placed after the other deletes and the count, the shim sees just the refused call that
    // follows.
    dbtest::FaultShim shim(db.ctx());
    // Owner 0 without a record is refused, not read as all public sets. This differs from
    // KovDB_PrinterIdDelete, where 0 is a real number and -1 means none.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_PrinterOptionsDelete(s, 0, nullptr); }),
              kKovCSFailed);
    EXPECT_EQ(shim.Calls(dbtest::FaultShim::kAlloc), 0);
}

}  // namespace
}  // namespace zelprt_test
