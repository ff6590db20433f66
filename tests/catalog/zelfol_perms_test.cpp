// Folder permission rows and the per-holder field settings: the row that
// applies to a caller, duplicates and quiet deletes, and each field type's
// settings written as a row and read back into its entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelfol.h"
#include "tests/catalog/cattest.h"
#include "tests/db/dbtest.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdr.h"

namespace zelfol_perms_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The struct starts zeroed, so a permission row built from it carries no field definitions:
// field_count is 0 and fields is null. The default of 100 hits serves the tests that look at perms
// alone.
KovFolder WithPerms(KovFid fid, std::uint16_t perms, std::int32_t hits = 100) {
    KovFolder f{};
    f.fid = fid;
    f.id_folder.perms = perms;
    f.id_folder.hits = hits;
    return f;
}

// Adds permission rows (holder, perms) to folder `fid`.
int AddPerms(cattest::Catalog& db, KovFid fid, std::vector<std::pair<KovId, std::uint16_t>> rows) {
    // All rows go into one unit, and the first failing add ends it with its own code. A test can
    // therefore expect kKovCSExists straight from this helper, and rows after the failing one are
    // not tried.
    return db.Unit([&](KovServer* s) {
        for (auto [id, perms] : rows) {
            const KovFolder f = WithPerms(fid, perms);
            if (int rc = KovDB_FolderIdAdd(s, &f, id); rc != 0) return rc;
        }
        return 0;
    });
}

// The perms of the row that applies, or -rc.
int Applying(cattest::Catalog& db, KovFid fid, const char* list, KovId id) {
    KovIdFolder got{};
    const int rc =
        db.Unit([&](KovServer* s) { return KovDB_FolderIdGetInfo(s, fid, list, id, &got); });
    // Both outcomes share one int: perms is an unsigned 16-bit value and so never negative, while
    // a failure shows as a negative code. A missing row gives -11 and a refused list gives -6.
    return rc == 0 ? got.perms : -rc;
}

// The two ways of asking differ. With a list, the lowest listed holder that has a row wins,
// whatever the list's order: "IN (9, 5)" gives holder 5's 0xb. If no listed holder has a row,
// holder 0's row applies, as with "= 4" on folder 1. With a null list the id must match exactly:
// holder 4 gets -11 there, although folder 1 has a row for holder 0.
TEST(FolderPerms, TheApplyingRowOfAListOrOfOneHolder) {
    cattest::Catalog db("folperms");
    ASSERT_EQ(AddPerms(db, 1, {{0, 0xa}, {5, 0xb}, {9, 0xc}}), 0);
    ASSERT_EQ(AddPerms(db, 2, {{9, 0xc}}), 0);
    // A case uses either list or id: where a list is given, id is 0.
    struct Case {
        KovFid fid;
        const char* list;
        KovId id;
        int expected;
    } const cases[] = {
        {1, "IN (9, 5)", 0, 0xb}, {1, "= 4", 0, 0xa},   {1, "IN (4, 9)", 0, 0xc},
        {2, "= 4", 0, -11},       {1, nullptr, 9, 0xc}, {1, nullptr, 4, -11},
        {2, "IN (9)", 0, 0xc},    {3, "= 9", 0, -11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Applying(db, c.fid, c.list, c.id), c.expected)
            << c.fid << " " << (c.list ? c.list : "(none)") << " " << c.id;
    // A list of neither form is refused.
    EXPECT_EQ(Applying(db, 1, "5; DROP", 0), -6);
}

// Holder 7 gets rows on two folders, so that the delete across folders further down has more than
// one row to remove.
TEST(FolderPerms, DuplicatesUpdatesAndQuietDeletes) {
    cattest::Catalog db("folpermsdup");
    ASSERT_EQ(AddPerms(db, 1, {{0, 1}, {7, 2}}), 0);
    ASSERT_EQ(AddPerms(db, 2, {{7, 3}}), 0);
    // The watch starts just before the failing add, so the empty check that follows shows that a
    // duplicate is reported by its return code alone.
    dbtest::WatchMessages();
    EXPECT_EQ(AddPerms(db, 1, {{7, 4}}), kKovCSExists);
    EXPECT_TRUE(dbtest::Messages().empty());

    // One struct serves both updates, because the holder is passed apart from it. 0x77 comes back
    // from the table as the decimal text "119".
    const KovFolder upd = WithPerms(1, 0x77, 5);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdUpdate(s, &upd, 7); }), 0);
    // Holder 8 has no row on folder 1. The update reports that and does not insert one.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdUpdate(s, &upd, 8); }),
              kKovCSNotFound);
    EXPECT_EQ(db.Rows("SELECT perms, hits FROM ROOT.ZELFOLPERMS WHERE fid = 1 AND id = 7", 2),
              (Rows{{"119", "5"}}));

    // An absent holder: 11, and the unit's other work stays.
    dbtest::WatchMessages();
    // The add comes first, so the unit has work that could be lost. The 11 is turned into 0, so
    // the unit ends as a success and the row of folder 3 can be looked for afterwards.
    EXPECT_EQ(db.Unit([&](KovServer* s) {
        const KovFolder f = WithPerms(3, 1);
        int rc = KovDB_FolderIdAdd(s, &f, 1);
        if (rc == 0) rc = KovDB_FolderIdDelete(s, 0, 42);
        return rc == 11 ? 0 : rc;
    }),
              0);
    EXPECT_TRUE(dbtest::Messages().empty());
    EXPECT_EQ(db.Rows("SELECT id FROM ROOT.ZELFOLPERMS WHERE fid = 3", 1), (Rows{{"1"}}));

    // A holder's rows on every folder; no key at all is refused.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdDelete(s, 0, 7); }), 0);
    // Folder id 0 stands for all folders here. Of the rows (1,0), (1,7), (2,7) and (3,1), both of
    // holder 7 are gone and the other two remain.
    EXPECT_EQ(db.Rows("SELECT fid, id FROM ROOT.ZELFOLPERMS ORDER BY fid", 2),
              (Rows{{"1", "0"}, {"3", "1"}}));
    // With folder and holder both 0 nothing would narrow the delete, so it must fail and leave the
    // two rows in place.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdDelete(s, 0, 0); }), kKovCSFailed);
    EXPECT_EQ(db.Count("ZELFOLPERMS"), 2u);
}

TEST(FolderPerms, QueryDeliversEveryRowThenEnds) {
    cattest::Catalog db("folpermsq");
    ASSERT_EQ(AddPerms(db, 4, {{0, 1}, {3, 2}, {8, 3}}), 0);
    std::vector<int> seen;
    EXPECT_EQ(db.Unit([&](KovServer* s) {
        KovIdFolder p{};
        // The first call already delivers a row, so the loop stores p before asking for the next
        // one. The 11 that ends the rows becomes 0 below; other codes come out unchanged.
        int rc = KovDB_FolderIdQuery(s, 4, &p);
        while (rc == 0) {
            seen.push_back(p.id);
            // A lookup between the calls does not disturb the query.
            KovIdFolder other{};
            // The lookup reads the same folder's rows while the query is still open, and it fills
            // a struct of its own so that p stays untouched. A failure leaves with -1, which is no
            // end of rows.
            if (KovDB_FolderIdGetInfo(s, 4, nullptr, 3, &other) != 0) return -1;
            rc = KovDB_FolderIdQueryNext(s, &p);
        }
        return rc == 11 ? 0 : rc;
    }),
              0);
    // Sorted because the test asks for a complete set of holders, not for an order.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 3, 8}));
}

// --- Field settings -------------------------------------------------------------------

// A folder of the given field types ("type letter, qualifier" pairs).
struct Folder {
    // Entry i gets query_order i + 1, so a stored order is never 0 and can be told from a zeroed
    // entry. ops gets the same nonzero start value in each entry, which lets a later change to one
    // of them show.
    Folder(KovFid fid, std::vector<std::pair<char, char>> kinds) : fields(kinds.size()) {
        f.fid = fid;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            std::snprintf(fields[i].name, sizeof fields[i].name, "F%zu", i);
            fields[i].type = kinds[i].first;
            fields[i].qual = kinds[i].second;
            fields[i].id_info.query_order = static_cast<std::uint16_t>(i + 1);
            fields[i].id_info.ops = 0x3f;
        }
        f.field_count = static_cast<std::uint16_t>(fields.size());
        // The pointer leads into this object's own vector. Resizing the vector would leave it
        // dangling, and a copied Folder would still point at the original's entries.
        f.fields = fields.empty() ? nullptr : fields.data();
    }
    KovFolder f{};
    std::vector<KovFieldInfo> fields;
};

// The entries of a read of holder `id`'s settings into a fresh copy of
// the folder's field definitions (types and qualifiers only).
int ReadBack(cattest::Catalog& db, const Folder& folder, KovId id, std::vector<KovFieldInfo>* out) {
    // Entries are zeroed first, so values found after the read came from stored rows and not from
    // the folder that was written. Type and qualifier are carried over because they decide how a
    // stored text is turned back into a value.
    out->assign(folder.fields.size(), KovFieldInfo{});
    for (std::size_t i = 0; i < out->size(); ++i) {
        (*out)[i].type = folder.fields[i].type;
        (*out)[i].qual = folder.fields[i].qual;
    }
    KovFolder f{};
    f.fid = folder.f.fid;
    f.field_count = static_cast<std::uint16_t>(out->size());
    // The entries are borrowed from *out, which must keep its size during the call. Default texts
    // set by the read belong to the caller, who releases them with FreeTexts.
    f.fields = out->data();
    return db.Unit([&](KovServer* s) { return KovDBP_FolderIdFieldsGet(s, &f, id); });
}

// Default values are pointers for the text types only; for the others the same members hold
// numbers and must not be freed. Null texts are fine for free. The pointers are not reset, so the
// entries must be discarded or refilled before they are used again.
void FreeTexts(std::vector<KovFieldInfo>* fields) {
    for (KovFieldInfo& f : *fields) {
        if (f.type != 'S' && f.type != 'T' && f.type != 'A') continue;
        std::free(f.id_info.def_value1.str);
        std::free(f.id_info.def_value2.str);
    }
}

TEST(FolderFieldSettings, FiveFieldsGiveFiveNumberedRowsAndNoneForNone) {
    cattest::Catalog db("folflds");
    Folder five(1, {{'S', 0}, {'S', 0}, {'I', 0}, {'N', 0}, {'D', 0}});
    Folder none(2, {});
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsAdd(s, &five.f, 0); }), 0);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsAdd(s, &none.f, 0); }), 0);
    // The select has no folder condition, so exactly five rows also proves that the folder without
    // fields wrote none.
    EXPECT_EQ(db.Rows("SELECT field, query_order FROM ROOT.ZELFOLFLDUSR ORDER BY field", 2),
              (Rows{{"0", "1"}, {"1", "2"}, {"2", "3"}, {"3", "4"}, {"4", "5"}}));

    // A holder without rows: the update stops at field 0.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsUpdate(s, &five.f, 9); }),
              kKovCSNotFound);
    // Changing just the last field shows that the update goes through to the end of the array.
    five.fields[4].id_info.ops = 7;
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsUpdate(s, &five.f, 0); }), 0);
    EXPECT_EQ(db.Rows("SELECT ops FROM ROOT.ZELFOLFLDUSR WHERE field = 4", 1), (Rows{{"7"}}));

    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsDelete(s, 1, 0); }), 0);
    EXPECT_EQ(db.Count("ZELFOLFLDUSR"), 0u);
    // The first delete took all five rows, so the same call now finds nothing and says so, unlike
    // the add of a folder without fields, which succeeds.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsDelete(s, 1, 0); }),
              kKovCSNotFound);
}

TEST(FolderFieldSettings, EachTypeIsStoredAsTextAndReadBack) {
    cattest::Catalog db("folfldtypes");
    Folder folder(7, {{'D', 0}, {'N', 0}, {'S', 0}, {'T', 0}, {'I', 'D'}, {'I', 0}, {'B', 'Z'}});
    KovFieldInfo* f = folder.fields.data();
    // A decimal default is printed with decimal_pt_pos places: 12.5 with 2 becomes "12.50", and
    // the unset second default becomes "0.00". The limits are not padded this way: -1.5 stays
    // "-1.5".
    f[0].id_info.def_value1.dbl = 12.5;
    f[0].id_info.type_info.decimal_pt_pos = 2;
    f[0].id_info.type_info.min_float = -1.5;
    f[0].id_info.type_info.max_float = 99.25;
    f[1].id_info.def_value1.i16 = -3;
    f[1].id_info.type_info.min_int = -5;
    f[1].id_info.type_info.max_int = 300;
    // The folder merely points at this local array, so FreeTexts must never be run on
    // folder.fields, only on the entries read back.
    char text[] = "abc";
    f[2].id_info.def_value1.str = text;
    f[2].id_info.type_info.string_wild = 'W';
    // All three fields get the same date settings, but only those with a qualifier, 4 ('D') and 6
    // ('Z'), store them. Field 5 is a plain integer: its row has an empty format and type and an
    // argument of 0.
    for (int i : {4, 5, 6}) {
        std::strcpy(f[i].id_info.type_info.date_fmt, "%Y-%m-%d");
        std::strcpy(f[i].id_info.type_info.dspl_date_fmt, "%d.%m.%Y");
        f[i].id_info.type_info.datedef_type = 'T';
        f[i].id_info.type_info.datedef_arg = -2;
    }
    f[4].id_info.def_value1.i32 = 20000;
    // The lowest 32-bit value is stored unchanged here; the Oracle test below expects a different
    // text for it.
    f[4].id_info.type_info.min_int = -2147483648LL;
    // 1 << 40 and 1 << 50 have no bits set in their low 32, so a value cut to 32 bits anywhere on
    // the way would show up as 0.
    f[6].id_info.def_value1.i64 = 1LL << 40;
    f[6].id_info.type_info.max_int = 1LL << 50;
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsAdd(s, &folder.f, 0); }), 0);
    EXPECT_EQ(db.Rows("SELECT field, def_value1, def_value2, min_int, max_int, datefmt, "
                      "datedef_type, datedef_arg, min_float, decimal_pt_pos, string_wild FROM "
                      "ROOT.ZELFOLFLDUSR ORDER BY field",
                      11),
              (Rows{{"0", "12.50", "0.00", "0", "0", "", "", "0", "-1.5", "2", ""},
                    {"1", "-3", "0", "-5", "300", "", "", "0", "0", "0", ""},
                    {"2", "abc", "", "0", "0", "", "", "0", "0", "0", "W"},
                    {"3", "", "", "0", "0", "", "", "0", "0", "0", ""},
                    {"4", "20000", "0", "-2147483648", "0", "%Y-%m-%d", "T", "-2", "0", "0", ""},
                    {"5", "0", "0", "0", "0", "", "", "0", "0", "0", ""},
                    {"6", "1099511627776", "0", "0", "1125899906842624", "%Y-%m-%d", "T", "-2", "0",
                     "0", ""}}));

    std::vector<KovFieldInfo> got;
    ASSERT_EQ(ReadBack(db, folder, 0, &got), 0);
    EXPECT_DOUBLE_EQ(got[0].id_info.def_value1.dbl, 12.5);
    EXPECT_DOUBLE_EQ(got[0].id_info.type_info.max_float, 99.25);
    EXPECT_EQ(got[0].id_info.type_info.decimal_pt_pos, 2);
    EXPECT_EQ(got[1].id_info.def_value1.i16, -3);
    EXPECT_EQ(got[1].id_info.type_info.min_int, -5);
    EXPECT_EQ(got[1].id_info.type_info.max_int, 300);
    ASSERT_NE(got[2].id_info.def_value1.str, nullptr);
    EXPECT_STREQ(got[2].id_info.def_value1.str, "abc");
    // A null text is stored as an empty one and comes back as null, not as a pointer to an empty
    // string.
    EXPECT_EQ(got[2].id_info.def_value2.str, nullptr);
    EXPECT_EQ(got[2].id_info.type_info.string_wild, 'W');
    EXPECT_EQ(got[3].id_info.def_value1.str, nullptr);
    EXPECT_EQ(got[4].id_info.def_value1.i32, 20000);
    EXPECT_EQ(got[4].id_info.type_info.min_int, -2147483648LL);
    EXPECT_STREQ(got[4].id_info.type_info.date_fmt, "%Y-%m-%d");
    EXPECT_STREQ(got[4].id_info.type_info.dspl_date_fmt, "%d.%m.%Y");
    EXPECT_EQ(got[4].id_info.type_info.datedef_type, 'T');
    EXPECT_EQ(got[4].id_info.type_info.datedef_arg, -2);
    EXPECT_STREQ(got[5].id_info.type_info.date_fmt, "");
    EXPECT_EQ(got[6].id_info.def_value1.i64, 1LL << 40);
    EXPECT_EQ(got[6].id_info.type_info.max_int, 1LL << 50);
    // Index 6 was given order 7 by the constructor.
    EXPECT_EQ(got[6].id_info.query_order, 7);
    FreeTexts(&got);
}

TEST(FolderFieldSettings, OracleMinimumAndOverlongDecimalDefaults) {
    cattest::Catalog db("folfldoracle");
    Folder folder(3, {{'I', 0}});
    folder.fields[0].id_info.type_info.min_int = -2147483648LL;
    // The kind is switched for the add alone and put back before the unit ends, so the rest of the
    // unit and the select below run under the usual kind. The stored minimum is one higher than
    // the given one, -2147483647.
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        db.ctx()->kind = kKovDBOracle;
        const int rc = KovDB_FolderIdFldsAdd(s, &folder.f, 0);
        db.ctx()->kind = kKovDBOrvex;
        return rc;
    }),
              0);
    EXPECT_EQ(db.Rows("SELECT min_int FROM ROOT.ZELFOLFLDUSR", 1), (Rows{{"-2147483647"}}));

    // 1e308 printed with any number of places does not fit 254 characters:
    // refused, nothing written past the slot.
    Folder big(4, {{'S', 0}, {'D', 0}});
    // 1e308 has 309 digits before the point, so it is too long even without decimals.
    big.fields[1].id_info.def_value1.dbl = 1e308;
    big.fields[1].id_info.type_info.decimal_pt_pos = 65535;
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsAdd(s, &big.f, 0); }),
              kKovCSNotPossible);
    // Field 0 holds a plain text and comes before the refused field, yet no row of it may remain
    // either.
    EXPECT_EQ(db.Rows("SELECT fid FROM ROOT.ZELFOLFLDUSR WHERE fid = 4", 1).size(), 0u);
    // A wide but fitting precision is clamped.
    big.fields[1].id_info.def_value1.dbl = 0.5;
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsAdd(s, &big.f, 0); }), 0);
    // 65535 places are cut to 31. The expression builds 31 zeros and replaces the first by 5,
    // giving "0.5" followed by 30 zeros.
    EXPECT_EQ(db.Rows("SELECT def_value1 FROM ROOT.ZELFOLFLDUSR WHERE fid = 4 AND field = 1", 1),
              (Rows{{"0." + std::string(31, '0').replace(0, 1, "5")}}));
}

TEST(FolderFieldSettings, StoredRowsOfMissingFieldsAreSkipped) {
    cattest::Catalog db("folfldrange");
    Folder folder(5, {{'S', 0}, {'S', 0}});
    char t1[] = "one";
    folder.fields[1].id_info.def_value1.str = t1;
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsAdd(s, &folder.f, 0); }), 0);
    // The rows are inserted by SQL because the add numbers fields from the array. With two
    // entries, -1 and 2 lie just outside on either side, and their order 9 would be visible if one
    // landed in an entry.
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELFOLFLDUSR (id, fid, field, query_order, def_value1) "
                     "VALUES (0, 5, -1, 9, 'x'), (0, 5, 2, 9, 'y')"),
              0);
    std::vector<KovFieldInfo> got;
    ASSERT_EQ(ReadBack(db, folder, 0, &got), 0);
    EXPECT_EQ(got[0].id_info.query_order, 1);
    EXPECT_STREQ(got[1].id_info.def_value1.str, "one");
    FreeTexts(&got);

    // A holder without rows leaves the entries as they were, texts cleared.
    got.assign(2, KovFieldInfo{});
    got[0].type = 'S';
    got[0].id_info.query_order = 44;
    char stale[] = "stale";
    // The pointer leads to a local array, so the read must drop it without freeing it.
    got[0].id_info.def_value1.str = stale;
    // Built by hand because ReadBack would zero the entries, and the 44 that has to survive would
    // be lost.
    KovFolder f{};
    f.fid = 5;
    f.field_count = 2;
    f.fields = got.data();
    // Having no settings rows is a success for the read, whereas the update reports kKovCSNotFound
    // for such a holder.
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDBP_FolderIdFieldsGet(s, &f, 77); }), 0);
    EXPECT_EQ(got[0].id_info.query_order, 44);
    EXPECT_EQ(got[0].id_info.def_value1.str, nullptr);
}

}  // namespace
}  // namespace zelfol_perms_test
