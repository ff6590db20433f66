// Named queries in the catalogue: a duplicate reported as a database error,
// the quiet and the classified "none" of the deletes, a delete without keys
// refused before any statement, the public and listed owners a user sees,
// and the text that an update changes alone.
#include "catalog/zelnq.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "tests/catalog/cattest.h"
#include "tests/db/faultshim.h"
#include "wire/zelcs_results.h"

namespace zelnq_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

KovNamedQuery Nq(KovFid fid, KovId id, const char* name, const char* text) {
    KovNamedQuery q{};
    q.fid = fid;
    q.id = id;
    std::strcpy(q.name, name);
    q.buf = const_cast<char*>(text);
    return q;
}

int AddAll(cattest::Catalog& db, std::initializer_list<KovNamedQuery> queries) {
    return db.Unit([&](KovServer* s) {
        for (const KovNamedQuery& q : queries)
            if (int rc = KovDB_NamedQueryAdd(s, &q); rc != 0) return rc;
        return 0;
    });
}

// Every (owner, name, text) that a query of folder `fid` with `ids` delivers;
// a null text as "(null)".
std::set<std::tuple<KovId, std::string, std::string>> Seen(cattest::Catalog& db, KovFid fid,
                                                           const char* ids, int* rc_out = nullptr) {
    std::set<std::tuple<KovId, std::string, std::string>> seen;
    int rc = db.Unit([&](KovServer* s) {
        KovNamedQuery q{};
        int rc = KovDB_NamedQueryQuery(s, fid, ids, &q);
        for (; rc == 0; rc = KovDB_NamedQueryQueryNext(s, &q)) {
            EXPECT_EQ(q.fid, fid);
            seen.emplace(q.id, q.name, q.buf ? q.buf : "(null)");
            std::free(q.buf);
        }
        return rc == 11 ? 0 : rc;
    });
    if (rc_out) *rc_out = rc;
    return seen;
}

TEST(NamedQueries, ADuplicateIsADatabaseErrorWithItsMessage) {
    cattest::Catalog db("nqdup");
    const KovNamedQuery q = Nq(30, 7, "Open invoices", "[Q]\nA=1\n");
    ASSERT_EQ(AddAll(db, {q}), 0);
    dbtest::WatchMessages();
    EXPECT_EQ(AddAll(db, {q}), kKovCSFailed);
    const auto posted = dbtest::Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].number, 13);
    // The same name of another owner or folder is another query.
    EXPECT_EQ(AddAll(db, {Nq(30, 0, "Open invoices", "x"), Nq(31, 7, "Open invoices", "y")}), 0);
}

TEST(NamedQueries, AUserSeesThePublicQueriesAndThoseOfItsIds) {
    cattest::Catalog db("nqsee");
    ASSERT_EQ(
        AddAll(db, {Nq(30, 0, "public", "P"), Nq(30, 7, "mine", "M"), Nq(30, 12, "group", "G"),
                    Nq(30, 99, "other", "O"), Nq(31, 7, "elsewhere", "E"), Nq(30, 8, "empty", "")}),
        0);
    using S = std::set<std::tuple<KovId, std::string, std::string>>;
    EXPECT_EQ(Seen(db, 30, "IN (7, 12)"),
              (S{{0, "public", "P"}, {7, "mine", "M"}, {12, "group", "G"}}));
    EXPECT_EQ(Seen(db, 30, "= 7"), (S{{0, "public", "P"}, {7, "mine", "M"}}));
    // No list: every query of the folder; an empty text comes back null.
    EXPECT_EQ(Seen(db, 30, nullptr).size(), 5u);
    EXPECT_EQ(Seen(db, 30, "= 8"), (S{{0, "public", "P"}, {8, "empty", "(null)"}}));
    EXPECT_TRUE(Seen(db, 32, nullptr).empty());
    // A list of neither form is refused.
    int rc = 0;
    EXPECT_TRUE(Seen(db, 30, "7 OR 1=1", &rc).empty());
    EXPECT_EQ(rc, kKovCSFailed);
    // A list longer than a statement takes is refused as too many ids.
    std::string many = "IN (1";
    for (int id = 2; id <= 1001; ++id) many += ", " + std::to_string(id);
    EXPECT_TRUE(Seen(db, 30, (many + ")").c_str(), &rc).empty());
    EXPECT_EQ(rc, kKovCSNotPossible);
}

TEST(NamedQueries, AnUpdateChangesOnlyTheText) {
    cattest::Catalog db("nqupd");
    ASSERT_EQ(AddAll(db, {Nq(30, 7, "mine", "old"), Nq(30, 0, "mine", "public")}), 0);
    KovNamedQuery q = Nq(30, 7, "mine", "new text");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_NamedQueryUpdate(s, &q); }), 0);
    EXPECT_EQ(db.Rows("SELECT fid, id, name, buf FROM ROOT.ZELNAMEQ ORDER BY id", 4),
              (Rows{{"30", "0", "mine", "public"}, {"30", "7", "mine", "new text"}}));
    KovNamedQuery missing = Nq(30, 7, "absent", "x");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_NamedQueryUpdate(s, &missing); }),
              kKovCSNotFound);
}

TEST(NamedQueries, DeletesByTheirKeys) {
    cattest::Catalog db("nqdel");
    ASSERT_EQ(AddAll(db, {Nq(30, 0, "a", "1"), Nq(30, 7, "a", "2"), Nq(30, 7, "b", "3"),
                          Nq(31, 7, "c", "4"), Nq(32, 0, "d", "5")}),
              0);
    dbtest::WatchMessages();
    // Every query of a folder, of an owner: none is a quiet 11.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_NamedQueryDelete(s, 0, 40, nullptr); }),
              kKovCSNotFound);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_NamedQueryDelete(s, 55, 0, nullptr); }),
              kKovCSNotFound);
    EXPECT_TRUE(dbtest::Messages().empty());
    // One missing query: 11 through the classification.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_NamedQueryDelete(s, 7, 30, "zz"); }),
              kKovCSNotFound);

    // The public query "a" only, with owner 0 and its name.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_NamedQueryDelete(s, 0, 30, "a"); }), 0);
    EXPECT_EQ(db.Rows("SELECT fid, id, name FROM ROOT.ZELNAMEQ ORDER BY fid, id, name", 3),
              (Rows{{"30", "7", "a"}, {"30", "7", "b"}, {"31", "7", "c"}, {"32", "0", "d"}}));
    // Every query of owner 7, then every one of folder 32.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_NamedQueryDelete(s, 7, 0, nullptr); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_NamedQueryDelete(s, 0, 32, nullptr); }), 0);
    EXPECT_EQ(db.Count("ZELNAMEQ"), 0u);
}

TEST(NamedQueries, ADeleteWithoutKeysMakesNoStatement) {
    cattest::Catalog db("nqnokey");
    ASSERT_EQ(AddAll(db, {Nq(30, 0, "a", "1")}), 0);
    dbtest::FaultShim shim(db.ctx());
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_NamedQueryDelete(s, 0, 0, nullptr); }),
              kKovCSFailed);
    EXPECT_EQ(shim.Calls(dbtest::FaultShim::kAlloc), 0);
    EXPECT_EQ(db.Count("ZELNAMEQ"), 1u);
}

}  // namespace
}  // namespace zelnq_test
