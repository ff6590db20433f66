// Applications and their per-holder views in the catalogue: rows with and
// without texts, updates that keep the document type, the query in its
// short and full forms and with one holder's views, the pairing of a
// holder's row with the application's own, and the quiet deletes.
#include "catalog/zelapp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "tests/catalog/cattest.h"
#include "tests/db/dbtest.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdr.h"

namespace zelapp_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Builds a valid application record that the tests then vary. Value initialisation leaves alias,
// fixed_view, preprocessor and the id_appl text null and its id 0, so a plain record has no texts.
// Later expectations rest on doc_type 'A', pid 3 and the stamp. The strcpy calls are unchecked, so
// a name must fit the field.
KovAppl Appl(KovAid aid, const char* name) {
    KovAppl a{};
    a.aid = aid;
    std::strcpy(a.name, name);
    std::strcpy(a.description, "desc");
    a.doc_type = 'A';
    a.doc_comp_type = 'O';
    a.res_comp_type = 'O';
    a.idx_type = 'I';
    a.comp_obj_size = 100;
    a.pid = 3;
    std::strcpy(a.upd_userid, "ADMIN");
    a.upd_date = 1700000000;
    a.db_exp_date = 9;
    return a;
}

// Adds applications of group `agid` with their id-0 view rows.
int AddAppls(cattest::Catalog& db, KovAgid agid, std::vector<KovAppl> appls) {
    // Both rows of every application are written inside one unit. The first non-zero result ends
    // the loop and becomes the result, which is how a repeated aid surfaces as kKovCSExists.
    return db.Unit([&](KovServer* s) {
        for (const KovAppl& a : appls) {
            if (int rc = KovDB_ApplAdd(s, agid, &a); rc != 0) return rc;
            // The holder query needs this id-0 row: an application that has a holder's row but no
            // row of its own cannot be paired.
            if (int rc = KovDB_ApplIdAdd(s, agid, a.aid, 0, &a.id_appl); rc != 0) return rc;
        }
        return 0;
    });
}

int AddView(cattest::Catalog& db, KovAgid agid, KovAid aid, KovId id, const char* text) {
    // The record wants a mutable pointer, so the cast only satisfies the type. A null text is
    // allowed and is stored as an empty one.
    KovIdAppl v{id, const_cast<char*>(text)};
    return db.Unit([&](KovServer* s) { return KovDB_ApplIdAdd(s, agid, aid, id, &v); });
}

// The defaulted comparison lets whole result lists be compared, order included.
struct Seen {
    KovAid aid;
    KovId view_id;
    std::string view;
    bool operator==(const Seen&) const = default;
};

// Every application of a query as (aid, view id, view text); the result
// (0 after a full run ending in 11).
int Query(cattest::Catalog& db, KovAgid agid, const char* name, KovId id, int full,
          std::vector<KovAid> aids, std::vector<Seen>* seen, std::string* sql = nullptr) {
    // Cleared first, so that after a failing run the list holds just the applications delivered
    // before the failure.
    seen->clear();
    return db.Unit([&](KovServer* s) {
        KovAppl a{};
        int filter = 0;
        int rc = KovDB_ApplQuery(s, agid, name, id, full, 0,
                                 static_cast<std::uint16_t>(aids.size()), aids.data(), &filter, &a);
        // Taken right after the first call and whatever its result, so the statement text can be
        // checked even when no row matches.
        if (sql) *sql = KovCAT_Cursor(s, kKovCatCursorAppl)->stmt.sql();
        // The query must set filter to 1 exactly when aids were passed. A mismatch ends the run
        // with -1, which no test expects.
        if (filter != (aids.empty() ? 0 : 1)) return -1;
        while (rc == 0) {
            // The text is copied into a std::string before the record is freed. A null text
            // becomes "", so this list cannot tell a missing view from an empty one.
            seen->push_back({a.aid, a.id_appl.id, a.id_appl.user_view ? a.id_appl.user_view : ""});
            // Releases the texts of this record before the next call fills the same variable
            // again.
            ZelXDR_Free(ZelXDR_KovAppl, &a);
            rc = KovDB_ApplQueryNext(s, agid, name, id, full, 0, &a);
        }
        return rc == 11 ? 0 : rc;
    });
}

TEST(Applications, MissingTextsAreStoredEmptyAndComeBackAsNone) {
    cattest::Catalog db("appltexts");
    KovAppl plain = Appl(1, "Plain");
    KovAppl full = Appl(2, "Full");
    // A long text, compared in full after the read, so that a cut or padded value would show.
    const std::string pre(32700, 'p');
    char alias[] = "al";
    char fixed[] = "fixed";
    full.alias.str = alias;
    full.fixed_view = fixed;
    full.preprocessor = const_cast<char*>(pre.c_str());
    ASSERT_EQ(AddAppls(db, 5001, {plain, full}), 0);
    // The table holds empty strings for the texts that were null. The checks on got[0] below show
    // the read turning them back into null pointers.
    EXPECT_EQ(db.Rows("SELECT aid, alias, fixed_view, indexer, doc_type, pid FROM ROOT.ZELAPP "
                      "WHERE aid = 1",
                      6),
              (Rows{{"1", "", "", "", "A", "3"}}));
    EXPECT_EQ(AddAppls(db, 5001, {plain}), kKovCSExists);

    std::vector<KovAppl> got;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        KovAppl a{};
        int rc = KovDB_ApplQuery(s, 5001, nullptr, 0, 1, 0, 0, nullptr, nullptr, &a);
        while (rc == 0) {
            // This copies pointers, not texts, so ownership passes to the list. Freeing inside the
            // loop would leave the list dangling; the records are freed after the last check
            // instead.
            got.push_back(a);
            rc = KovDB_ApplQueryNext(s, 5001, nullptr, 0, 1, 0, &a);
        }
        return rc == 11 ? 0 : rc;
    }),
              0);
    ASSERT_EQ(got.size(), 2u);
    // The query has no holder, and the statements checked for that form carry no ORDER BY, so the
    // rows are sorted before they are indexed.
    std::sort(got.begin(), got.end(),
              [](const KovAppl& a, const KovAppl& b) { return a.aid < b.aid; });
    EXPECT_EQ(got[0].alias.str, nullptr);
    EXPECT_EQ(got[0].fixed_view, nullptr);
    EXPECT_EQ(got[0].preprocessor, nullptr);
    EXPECT_EQ(got[0].comp_obj_size, 100u);
    EXPECT_EQ(got[0].db_exp_date, 9u);
    EXPECT_EQ(got[0].upd_date, 1700000000);
    EXPECT_STREQ(got[1].alias.str, "al");
    EXPECT_STREQ(got[1].fixed_view, "fixed");
    ASSERT_NE(got[1].preprocessor, nullptr);
    EXPECT_EQ(std::string(got[1].preprocessor), pre);
    for (KovAppl& a : got) ZelXDR_Free(ZelXDR_KovAppl, &a);

    // The short form reads names and stamps only.
    std::vector<Seen> seen;
    ASSERT_EQ(Query(db, 5001, "Full", 0, 0, {}, &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{2, 0, ""}}));
}

TEST(Applications, UpdatesNeverChangeTheDocumentType) {
    cattest::Catalog db("applupdate");
    ASSERT_EQ(AddAppls(db, 5001, {Appl(1, "One")}), 0);
    KovAppl changed = Appl(1, "Renamed");
    changed.doc_type = 'Z';
    // Zero is written like any other pid; it does not mean "leave as it is". Only doc_type keeps
    // its stored value.
    changed.pid = 0;
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplUpdate(s, 5001, &changed); }), 0);
    EXPECT_EQ(db.Rows("SELECT name, doc_type, pid FROM ROOT.ZELAPP", 3),
              (Rows{{"Renamed", "A", "0"}}));
    KovAppl missing = Appl(2, "None");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplUpdate(s, 5001, &missing); }),
              kKovCSNotFound);
}

TEST(Applications, FullQueryPairsEachApplicationWithTheHoldersView) {
    cattest::Catalog db("applviews");
    ASSERT_EQ(AddAppls(db, 5001, {Appl(1, "One"), Appl(2, "Two"), Appl(3, "Three")}), 0);
    ASSERT_EQ(AddView(db, 5001, 2, 42, "mine"), 0);
    ASSERT_EQ(AddView(db, 5001, 3, 43, "other's"), 0);
    std::vector<Seen> seen;
    // For holder 42 the rows arrive by aid, then id descending: (1,0), (2,42), (2,0), (3,0).
    // Application 2 is delivered with the 42 row and its own row is consumed with it. Holder 43's
    // row on application 3 is not selected.
    ASSERT_EQ(Query(db, 5001, nullptr, 42, 1, {}, &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{1, 0, ""}, {2, 42, "mine"}, {3, 0, ""}}));
    ASSERT_EQ(Query(db, 5001, nullptr, 7, 1, {}, &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{1, 0, ""}, {2, 0, ""}, {3, 0, ""}}));

    // Application 2 loses its own row: the holder's row is followed by the
    // next application's id-0 row, which must not be swallowed.
    ASSERT_EQ(db.Sql("DELETE FROM ROOT.ZELAPPUSR WHERE aid = 2 AND id = 0"), 0);
    // The rows are now (1,0), (2,42), (3,0). The row after (2,42) belongs to application 3, so the
    // run stops there, with application 1 already delivered.
    EXPECT_EQ(Query(db, 5001, nullptr, 42, 1, {}, &seen), kKovCSNotPossible);
    EXPECT_EQ(seen, (std::vector<Seen>{{1, 0, ""}}));
    // ... or by the next application's row of the same holder.
    ASSERT_EQ(AddView(db, 5001, 3, 42, "three"), 0);
    // Now (2,42) is followed by (3,42): the id matches but the aid differs, so this is no pair
    // either.
    EXPECT_EQ(Query(db, 5001, nullptr, 42, 1, {}, &seen), kKovCSNotPossible);
    // The last application without its own row: the classified end (11,
    // which the helper counts as the end), that application not delivered.
    ASSERT_EQ(Query(db, 5001, nullptr, 43, 1, {1, 3}, &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{1, 0, ""}, {3, 43, "other's"}}));
    ASSERT_EQ(db.Sql("DELETE FROM ROOT.ZELAPPUSR WHERE aid = 3 AND id = 0"), 0);
    // The helper maps 11 to 0, so the result looks like a normal end. The single message and the
    // absent application 3 are what show the broken pair.
    dbtest::WatchMessages();
    EXPECT_EQ(Query(db, 5001, nullptr, 43, 1, {1, 3}, &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{1, 0, ""}}));
    EXPECT_EQ(dbtest::Messages().size(), 1u);
}

TEST(Applications, NameAndAidsLimitTheRows) {
    cattest::Catalog db("appllimit");
    ASSERT_EQ(AddAppls(db, 5001, {Appl(1, "One"), Appl(2, "Two"), Appl(3, "Three")}), 0);
    std::vector<Seen> seen;
    std::string sql;
    // A name within a group limits the fetch to one row, although three aids are passed.
    ASSERT_EQ(Query(db, 5001, "Two", 0, 1, {1, 2, 3}, &seen, &sql), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{2, 0, ""}}));
    EXPECT_EQ(sql,
              "SELECT ROOT.ZELAPP.* FROM ROOT.ZELAPP WHERE ROOT.ZELAPP.agid = ? AND "
              "ROOT.ZELAPP.name = ? AND ROOT.ZELAPP.aid IN (?, ?, ?) FETCH FIRST 1 ROW ONLY "
              "OPTIMIZE FOR 1 ROW FOR READ ONLY");
    // With a holder the limit doubles to two rows, since the application may come as the holder's
    // row plus its own.
    ASSERT_EQ(Query(db, 5001, "Two", 9, 1, {1, 2, 3}, &seen, &sql), 0);
    EXPECT_EQ(sql,
              "SELECT ROOT.ZELAPP.*, ROOT.ZELAPPUSR.id FROM ROOT.ZELAPP, ROOT.ZELAPPUSR WHERE "
              "ROOT.ZELAPP.agid = ? AND ROOT.ZELAPP.name = ? AND ROOT.ZELAPP.aid IN (?, ?, ?) AND "
              "ROOT.ZELAPP.agid = ROOT.ZELAPPUSR.agid AND ROOT.ZELAPP.aid = ROOT.ZELAPPUSR.aid AND "
              "ROOT.ZELAPPUSR.id IN (0, ?) ORDER BY ROOT.ZELAPP.aid, ROOT.ZELAPPUSR.id DESC FETCH "
              "FIRST 2 ROWS ONLY OPTIMIZE FOR 2 ROWS FOR READ ONLY");
    // Without a name the limit follows the number of aids, here two. No order is requested, so
    // only the count is compared.
    ASSERT_EQ(Query(db, 5001, nullptr, 0, 0, {3, 1}, &seen, &sql), 0);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(sql,
              "SELECT name, description, aid, upd_userid, upd_date FROM ROOT.ZELAPP WHERE agid "
              "= ? AND ROOT.ZELAPP.aid IN (?, ?) FETCH FIRST 2 ROWS ONLY OPTIMIZE FOR 2 ROWS FOR "
              "READ ONLY");
    // A name that is not there, and a group without applications.
    ASSERT_EQ(Query(db, 5001, "Nine'; --", 0, 1, {}, &seen), 0);
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(Query(db, 5002, nullptr, 0, 1, {}, &seen), 0);
    EXPECT_TRUE(seen.empty());
}

TEST(Applications, DeletesByGroupOrHolderAloneAreQuiet) {
    cattest::Catalog db("appldelete");
    ASSERT_EQ(AddAppls(db, 5001, {Appl(1, "One"), Appl(2, "Two")}), 0);
    ASSERT_EQ(AddView(db, 5001, 1, 42, "v"), 0);
    // The cases run in order on one database, and the last two really delete rows, so reordering
    // them can change the results.
    struct Case {
        KovAgid agid;
        KovAid aid;
        KovId id;
        int expected;
        bool posted;
    } const view_cases[] = {
        {0, 0, 0, 6, false},      // no key: refused before any statement
        {5009, 0, 0, 11, false},  // a group's clean-up that finds nothing
        {0, 0, 77, 11, false},    // a holder's clean-up that finds nothing
        {5001, 9, 0, 11, true},   // anything else missing is unexpected
        {0, 0, 42, 0, false},    {5001, 2, 0, 0, false},
    };
    for (const Case& c : view_cases) {
        // The watch is restarted for each case; otherwise the message of the fourth case would
        // count against the fifth.
        dbtest::WatchMessages();
        EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplIdDelete(s, c.agid, c.aid, c.id); }),
                  c.expected)
            << c.agid << " " << c.aid << " " << c.id;
        EXPECT_EQ(!dbtest::Messages().empty(), c.posted) << c.agid << " " << c.aid << " " << c.id;
    }
    // Of the rows (1,0), (2,0) and (1,42), the holder's delete removed the last and the delete for
    // application 2 removed the second.
    EXPECT_EQ(db.Rows("SELECT aid, id FROM ROOT.ZELAPPUSR", 2), (Rows{{"1", "0"}}));

    dbtest::WatchMessages();
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplDelete(s, 5009, 0); }), kKovCSNotFound);
    EXPECT_TRUE(dbtest::Messages().empty());
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplDelete(s, 0, 0); }), kKovCSFailed);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplDelete(s, 5001, 9); }), kKovCSNotFound);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplDelete(s, 5001, 2); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplDelete(s, 5001, 0); }), 0);
    EXPECT_EQ(db.Count("ZELAPP"), 0u);
}

TEST(Applications, PrinterDeleteClearsThePrinterEverywhere) {
    cattest::Catalog db("applprinter");
    KovAppl other = Appl(2, "Two");
    // A different printer, to show that only rows with the deleted pid are reset.
    other.pid = 4;
    ASSERT_EQ(AddAppls(db, 5001, {Appl(1, "One"), other}), 0);
    ASSERT_EQ(AddAppls(db, 5002, {Appl(1, "One")}), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplDeletePrinter(s, 3); }), 0);
    EXPECT_EQ(db.Rows("SELECT agid, aid, pid FROM ROOT.ZELAPP ORDER BY agid, aid", 3),
              (Rows{{"5001", "1", "0"}, {"5001", "2", "4"}, {"5002", "1", "0"}}));
    // The first call set the matching pids to 0 and kept the rows, so a second one finds nothing
    // to change.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplDeletePrinter(s, 3); }), kKovCSNotFound);
}

// --- Views ------------------------------------------------------------------------------

// The view that applies to `id`: "<id>:<text>", or the result code.
std::string GetInfo(cattest::Catalog& db, KovAid aid, KovId id) {
    KovIdAppl v{};
    const int rc = db.Unit([&](KovServer* s) { return KovDB_ApplIdGetInfo(s, 5001, aid, id, &v); });
    std::string out = rc != 0 ? "rc " + std::to_string(rc)
                              : std::to_string(v.id) + ":" + (v.user_view ? v.user_view : "(none)");
    // The caller owns the returned text. The record starts zeroed, so after a failed lookup that
    // leaves it untouched this frees null, which does nothing.
    std::free(v.user_view);
    return out;
}

TEST(ApplicationViews, TheApplyingViewAndTheQueryOfAll) {
    cattest::Catalog db("applidget");
    KovAppl a = Appl(1, "One");
    char own[] = "the application's own";
    a.id_appl.user_view = own;
    ASSERT_EQ(AddAppls(db, 5001, {a}), 0);
    ASSERT_EQ(AddView(db, 5001, 1, 42, "mine"), 0);
    ASSERT_EQ(AddView(db, 5001, 1, 43, nullptr), 0);
    EXPECT_EQ(AddView(db, 5001, 1, 42, "again"), kKovCSExists);
    EXPECT_EQ(db.Rows("SELECT id, user_view FROM ROOT.ZELAPPUSR ORDER BY id", 2),
              (Rows{{"0", "the application's own"}, {"42", "mine"}, {"43", ""}}));

    EXPECT_EQ(GetInfo(db, 1, 42), "42:mine");
    // A holder without a row falls back to the id-0 row. Its text comes back as none, although the
    // table holds one.
    EXPECT_EQ(GetInfo(db, 1, 7), "0:(none)");
    EXPECT_EQ(GetInfo(db, 1, 0), "0:(none)");
    // A holder's row applies even when its text is empty; there is no fallback to id 0.
    EXPECT_EQ(GetInfo(db, 1, 43), "43:(none)");
    EXPECT_EQ(GetInfo(db, 2, 42), "rc 11");

    KovIdAppl v{42, const_cast<char*>("changed")};
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplIdUpdate(s, 5001, 1, 42, &v); }), 0);
    // An update does not create a missing row.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplIdUpdate(s, 5001, 1, 44, &v); }),
              kKovCSNotFound);

    std::vector<std::string> all;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        KovIdAppl row{};
        int rc = KovDB_ApplIdQuery(s, 5001, 1, &row);
        while (rc == 0) {
            all.push_back(std::to_string(row.id) + ":" + (row.user_view ? row.user_view : ""));
            std::free(row.user_view);
            // A read of one view between the calls leaves the query alone.
            KovIdAppl one{};
            // This lookup runs while the query is still open; if the two shared a cursor, the next
            // call would lose its place.
            if (KovDB_ApplIdGetInfo(s, 5001, 1, 42, &one) != 0) return -1;
            std::free(one.user_view);
            rc = KovDB_ApplIdQueryNext(s, &row);
        }
        return rc == 11 ? 0 : rc;
    }),
              0);
    std::sort(all.begin(), all.end());
    // The id-0 text is withheld here too, while holder 42 shows the updated text.
    EXPECT_EQ(all, (std::vector<std::string>{"0:", "42:changed", "43:"}));
}

}  // namespace
}  // namespace zelapp_test
