// Folders in the catalogue: the folder and field rows of add, update and
// delete, the folder query folded to the permission row that applies, its
// name conditions and the refused ones, the read of one folder with its
// fields and settings, and the reads of the folder's group mappings.
#include "catalog/zelfol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "tests/catalog/cattest.h"
#include "tests/db/dbtest.h"
#include "tests/db/faultshim.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdr.h"

namespace zelfol_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A folder named `name` with `count` text fields F0, F1, ...
struct Folder {
    // Name, description and user id are copied without a length check, so test names must fit
    // their arrays. The fixed user and date reappear as text in the first test's expected row.
    // id_info stays zero until a test sets it, and map_type equals the index, so a field can be
    // recognised after a read.
    Folder(KovFid fid, const char* name, int count) : fields(static_cast<std::size_t>(count)) {
        f.fid = fid;
        std::strcpy(f.name, name);
        std::strcpy(f.description, "about it");
        f.ann_search = 'Y';
        std::strcpy(f.upd_userid, "ADMIN");
        f.upd_date = 1700000000;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::snprintf(fields[i].name, sizeof fields[i].name, "F%zu", i);
            fields[i].type = 'S';
            fields[i].map_type = static_cast<std::uint16_t>(i);
        }
        f.field_count = static_cast<std::uint16_t>(fields.size());
        // The entries belong to the vector beside f. It must not be resized afterwards, and the
        // Folder must outlive each call that gets f.
        f.fields = fields.empty() ? nullptr : fields.data();
    }
    KovFolder f{};
    std::vector<KovFieldInfo> fields;
};

// Adds folders with the permission rows (holder, perms) each.
int AddFolder(cattest::Catalog& db, const Folder& folder,
              std::vector<std::pair<KovId, std::uint16_t>> perms) {
    // The folder row and its permission rows share one unit. Once a step has failed, the loop does
    // nothing more, so the first failure is the result returned.
    return db.Unit([&](KovServer* s) {
        int rc = KovDB_FolderAdd(s, &folder.f);
        for (auto [id, bits] : perms) {
            // The copy is shallow and shares the field array. It exists so that perms can be set
            // while the caller's folder stays const.
            KovFolder p = folder.f;
            p.id_folder.perms = bits;
            if (rc == 0) rc = KovDB_FolderIdAdd(s, &p, id);
        }
        return rc;
    });
}

// The defaulted comparison works member by member, which lets whole vectors of these be compared
// in one EXPECT_EQ.
struct Seen {
    KovFid fid;
    KovId perm_id;
    std::uint16_t perms;
    bool operator==(const Seen&) const = default;
};

// Every folder of a query as (fid, applying id, perms); the query's result
// (0 after a full run ending in 11).
int Query(cattest::Catalog& db, const char* folder_cond, const char* ag_cond, const char* ids,
          std::vector<Seen>* seen) {
    // Clearing first lets a test reuse one vector for query after query, and leaves it empty when
    // a condition is refused.
    seen->clear();
    return db.Unit([&](KovServer* s) {
        KovFolder f{};
        // The first call delivers the first folder, so f is recorded before the next one is
        // fetched. A query that matches nothing ends at once with 11, which counts as success with
        // an empty list.
        int rc = KovDB_FolderQuery(s, folder_cond, ag_cond, ids, &f);
        while (rc == 0) {
            seen->push_back({f.fid, f.id_folder.id, f.id_folder.perms});
            rc = KovDB_FolderQueryNext(s, &f);
        }
        return rc == 11 ? 0 : rc;
    });
}

TEST(Folders, AddWritesTheFolderAndNumberedFieldRows) {
    cattest::Catalog db("foladd");
    Folder folder(10, "Invoices", 3);
    ASSERT_EQ(AddFolder(db, folder, {}), 0);
    EXPECT_EQ(db.Rows("SELECT name, description, fid, ann_search, upd_userid, upd_date FROM "
                      "ROOT.ZELFOL",
                      6),
              (Rows{{"Invoices", "about it", "10", "Y", "ADMIN", "1700000000"}}));
    // The field number is the index in the array; nothing in the entry itself holds it.
    EXPECT_EQ(
        db.Rows("SELECT fid, field, name, type, map_type FROM ROOT.ZELFOLFLD ORDER BY field", 5),
        (Rows{{"10", "0", "F0", "S", "0"},
              {"10", "1", "F1", "S", "1"},
              {"10", "2", "F2", "S", "2"}}));
    // A duplicate folder id: 5 and no field row.
    Folder again(10, "Other", 5);
    // The second folder has five fields, so a field row written in spite of the refused folder row
    // would change the count of 3.
    EXPECT_EQ(AddFolder(db, again, {}), kKovCSExists);
    EXPECT_EQ(db.Count("ZELFOLFLD"), 3u);
}

TEST(Folders, UpdatesRenameFieldsAndDeletesTakeThemAlong) {
    cattest::Catalog db("folupdate");
    Folder folder(11, "Invoices", 2);
    ASSERT_EQ(AddFolder(db, folder, {}), 0);
    Folder renamed(11, "Bills", 2);
    std::strcpy(renamed.fields[1].name, "Amount");
    // The type is changed on purpose: the row must take the new name "Amount" yet keep type "S",
    // since an update does not rewrite a field's type.
    renamed.fields[1].type = 'D';
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderUpdate(s, &renamed.f); }), 0);
    EXPECT_EQ(db.Rows("SELECT name FROM ROOT.ZELFOL", 1), (Rows{{"Bills"}}));
    EXPECT_EQ(db.Rows("SELECT field, name, type FROM ROOT.ZELFOLFLD ORDER BY field", 3),
              (Rows{{"0", "F0", "S"}, {"1", "Amount", "S"}}));
    // A field that was never added.
    Folder wider(11, "Bills", 3);
    // The stored folder has fields 0 and 1, so the update of field 2 finds no row. An update does
    // not add fields.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderUpdate(s, &wider.f); }),
              kKovCSNotFound);
    // Having no fields, this folder can fail only on its own missing row. It is added further down
    // to test the delete of a folder without field rows.
    Folder missing(12, "None", 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderUpdate(s, &missing.f); }),
              kKovCSNotFound);

    // A missing folder: 11, and stray field rows of its id stay.
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELFOLFLD (fid, field, name) VALUES (99, 0, 'x')"), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderDelete(s, 99); }), kKovCSNotFound);
    EXPECT_EQ(db.Rows("SELECT fid FROM ROOT.ZELFOLFLD WHERE fid = 99", 1).size(), 1u);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderDelete(s, 11); }), 0);
    // The delete of folder 11 took both its field rows and left the stray row of folder 99, so it
    // is limited to its own id.
    EXPECT_EQ(db.Rows("SELECT fid FROM ROOT.ZELFOLFLD", 1), (Rows{{"99"}}));
    // A folder without fields.
    ASSERT_EQ(AddFolder(db, missing, {}), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderDelete(s, 12); }), 0);
    EXPECT_EQ(db.Count("ZELFOL"), 0u);
}

// The folders have different holders: 20 has 0, 7 and 12, 21 has only 0, and 22 has only 5. The
// lowest listed holder with a row wins, else holder 0's row applies, and a folder with neither is
// left out. So "IN (12, 7)" gives folder 20 with holder 7, folder 21 with holder 0, and no folder
// 22. Results are compared unsorted, so their order counts too.
TEST(Folders, QueryDeliversEachFolderOnceWithTheApplyingRow) {
    cattest::Catalog db("folquery");
    ASSERT_EQ(AddFolder(db, Folder(20, "INV-A", 1), {{0, 0x1}, {7, 0x7}, {12, 0xc}}), 0);
    ASSERT_EQ(AddFolder(db, Folder(21, "INVOICE", 1), {{0, 0x2}}), 0);
    ASSERT_EQ(AddFolder(db, Folder(22, "Letters", 1), {{5, 0x5}}), 0);
    std::vector<Seen> seen;
    ASSERT_EQ(Query(db, nullptr, nullptr, "IN (12, 7)", &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{20, 7, 0x7}, {21, 0, 0x2}}));
    ASSERT_EQ(Query(db, nullptr, nullptr, "= 3", &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{20, 0, 0x1}, {21, 0, 0x2}}));
    // An empty or blank condition counts as none. This list reaches all three folders, which is
    // why the name cases below use it again.
    ASSERT_EQ(Query(db, "", "  ", "IN (5, 12)", &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{20, 12, 0xc}, {21, 0, 0x2}, {22, 5, 0x5}}));
    // Without a list just the rows of holder 0 apply, so folder 22 is not delivered.
    ASSERT_EQ(Query(db, nullptr, nullptr, nullptr, &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{20, 0, 0x1}, {21, 0, 0x2}}));

    // The holder list is the same in each case, so differences come from the name condition alone.
    // Blanks around a condition are accepted, the order inside IN does not affect the result, and
    // a doubled quote is one quote within the text: that case is valid and simply matches no
    // folder.
    struct Case {
        const char* cond;
        std::vector<Seen> expected;
    } const cases[] = {
        {"LIKE 'INV%'", {{20, 12, 0xc}, {21, 0, 0x2}}},
        {" = 'INVOICE' ", {{21, 0, 0x2}}},
        {"IN ('Letters', 'INV-A')", {{20, 12, 0xc}, {22, 5, 0x5}}},
        {"= 'it''s'", {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Query(db, c.cond, nullptr, "IN (5, 12)", &seen), 0) << c.cond;
        EXPECT_EQ(seen, c.expected) << c.cond;
    }
}

TEST(Folders, ConditionsOutsideTheFormsAreRefusedBeforeAnyStatement) {
    cattest::Catalog db("folrefuse");
    ASSERT_EQ(AddFolder(db, Folder(30, "A", 0), {{0, 1}}), 0);
    // posted separates two kinds of refusal. Conditions containing both "select" and "from", in
    // any case and even inside longer words of a quoted value such as 'Selected fromage', post a
    // message. Conditions that merely do not fit an accepted form are refused without one. The
    // return code is the same for both.
    struct Case {
        const char* folder_cond;
        const char* ag_cond;
        bool posted;
    } const cases[] = {
        {"= 'x' UNION sElEcT name FrOm ROOT.ZELUSER", nullptr, true},
        {nullptr, "= 'Selected fromage'", true},
        {"x = 'a'", nullptr, false},
        {"= 'a' OR 1=1", nullptr, false},
        {"LIKE", nullptr, false},
    };
    for (const Case& c : cases) {
        dbtest::WatchMessages();
        // Starts at -1 so that the later check for 0 can pass only if the counts were really
        // taken.
        int executed = -1;
        const int rc = db.Unit([&](KovServer* s) {
            // The shim lives inside the unit's function, so the calls must be counted before it
            // returns. Direct and prepared executions are added together, because either would
            // mean that a statement was run.
            dbtest::FaultShim shim(db.ctx());
            KovFolder f{};
            const int r = KovDB_FolderQuery(s, c.folder_cond, c.ag_cond, nullptr, &f);
            executed = shim.Calls(dbtest::FaultShim::kExecDirect) +
                       shim.Calls(dbtest::FaultShim::kExecute);
            return r;
        });
        EXPECT_EQ(rc, kKovCSNotPossible);
        EXPECT_EQ(executed, 0);
        const auto posted = dbtest::Messages();
        if (c.posted) {
            // An ASSERT, because posted[0] is read right after it.
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].number, 13);
            // The message carries both conditions as the caller gave them, with a null one shown
            // as an empty text.
            EXPECT_EQ(posted[0].values[0], c.folder_cond ? c.folder_cond : "");
            EXPECT_EQ(posted[0].values[1], c.ag_cond ? c.ag_cond : "");
            EXPECT_EQ(posted[0].values[3], "zelfol");
        } else {
            EXPECT_TRUE(posted.empty());
        }
    }
}

TEST(Folders, AGroupConditionDeliversAFolderOnceWhateverItsMappings) {
    cattest::Catalog db("folagcond");
    ASSERT_EQ(AddFolder(db, Folder(40, "Mapped", 3), {{0, 1}}), 0);
    ASSERT_EQ(AddFolder(db, Folder(41, "Unmapped", 3), {{0, 1}}), 0);
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELAG (name, agid) VALUES ('Bank-1', 5001), ('Bank-2', "
                     "5002), ('Other', 5003)"),
              0);
    const KovFolAgFld map[3] = {{1, 0}, {2, 0}, {3, 0}};
    // Folder 40 is mapped to both Bank groups, and for each of them under 0 and under 77. Several
    // mapping rows thus match "LIKE 'Bank%'", and a plain join would deliver the folder once per
    // row. Folder 41 is tied to 'Other' alone.
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = 0;
        for (KovAgid agid : {5001, 5002}) {
            if (rc == 0) rc = KovDB_FolderApplGroupAdd(s, agid, 40, 0, map, 3);
            if (rc == 0) rc = KovDB_FolderApplGroupAdd(s, agid, 40, 77, nullptr, 0);
        }
        if (rc == 0) rc = KovDB_FolderApplGroupAdd(s, 5003, 41, 0, map, 3);
        return rc;
    }),
              0);
    std::vector<Seen> seen;
    ASSERT_EQ(Query(db, nullptr, "LIKE 'Bank%'", nullptr, &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{40, 0, 1}}));
    // Both conditions must hold: folder 41 has the right name, but its group is not a Bank one.
    ASSERT_EQ(Query(db, "= 'Unmapped'", "LIKE 'Bank%'", nullptr, &seen), 0);
    EXPECT_TRUE(seen.empty());
    // '%apped' fits both names. Folder 40 qualifies through 'Bank-2' and folder 41 through
    // 'Other'.
    ASSERT_EQ(Query(db, "LIKE '%apped'", "IN ('Other', 'Bank-2')", nullptr, &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{40, 0, 1}, {41, 0, 1}}));
}

// --- One folder -----------------------------------------------------------------------

TEST(FolderGetInfo, FieldsSettingsAndTheApplyingRow) {
    cattest::Catalog db("folgetinfo");
    Folder folder(50, "Forty", 40);
    ASSERT_EQ(AddFolder(db, folder, {{0, 0x1}, {8, 0x10 | 0x2}}), 0);
    // The folder's own settings and holder 8's.
    for (std::size_t i = 0; i < 40; ++i) folder.fields[i].id_info.query_order = 100;
    char own[] = "own";
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsAdd(s, &folder.f, 0); }), 0);
    // The text is set after holder 0's settings were written, so it exists in holder 8's rows
    // alone. Together with order 100 against 800 it shows whose settings a read returned.
    folder.fields[3].id_info.def_value1.str = own;
    for (std::size_t i = 0; i < 40; ++i) folder.fields[i].id_info.query_order = 800;
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsAdd(s, &folder.f, 8); }), 0);

    // ids chooses the permission row, and id_for_flds chooses whose settings are read. With 0 the
    // settings follow the applying row: "= 8" leads to holder 8 and 800, "= 3" falls back to
    // holder 0 and 100. A nonzero id_for_flds overrides that and leaves the applying row as it is.
    struct Case {
        const char* ids;
        KovId id_for_flds;
        KovId applying;
        std::uint16_t order;
    } const cases[] = {
        {"= 8", 0, 8, 800},   // the applying row has settings of its own
        {"= 3", 0, 0, 100},   // the public row
        {"= 3", 8, 0, 800},   // the caller's choice
        {"= 8", 77, 8, 100},  // a holder without rows: entries as they were
    };
    for (const Case& c : cases) {
        KovFolder got{};
        ASSERT_EQ(db.Unit([&](KovServer* s) {
            return KovDB_FolderGetInfo(s, 50, c.ids, c.id_for_flds, &got);
        }),
                  0)
            << c.ids;
        EXPECT_EQ(got.id_folder.id, c.applying);
        // An ASSERT, since index 39 is read next.
        ASSERT_EQ(got.field_count, 40);
        EXPECT_STREQ(got.fields[39].name, "F39");
        EXPECT_EQ(got.fields[39].map_type, 39);
        // Holder 77 has no settings rows, so the order listed for that case is not compared.
        if (c.id_for_flds != 77) {
            EXPECT_EQ(got.fields[0].id_info.query_order, c.order);
        }
        if (c.order == 800) {
            EXPECT_STREQ(got.fields[3].id_info.def_value1.str, "own");
        }
        // The read allocates the field array and its texts, and the caller releases them. The call
        // also resets the pointer, so got no longer refers to freed memory.
        ZelXDR_Free(ZelXDR_KovFolder, &got);
        EXPECT_EQ(got.fields, nullptr);
    }
    KovFolder none{};
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderGetInfo(s, 51, "= 8", 0, &none); }),
              kKovCSNotFound);
    // Folder id 0 is looked up like any other id and finds nothing; it does not stand for all
    // folders here.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderGetInfo(s, 0, "= 8", 0, &none); }),
              kKovCSNotFound);
}

TEST(FolderGetInfo, StoredFieldNumbersOutsideTheArray) {
    cattest::Catalog db("folgetbad");
    ASSERT_EQ(AddFolder(db, Folder(60, "Gap", 2), {{0, 1}}), 0);
    // A gap: field 4 after 0 and 1 gives five entries, 2 and 3 zeroed.
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELFOLFLD (fid, field, name, type) VALUES (60, 4, 'F4', "
                     "X'49')"),
              0);
    KovFolder got{};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderGetInfo(s, 60, nullptr, 0, &got); }),
              0);
    // The count is the highest field number plus one, 4 + 1, and not the number of rows, which is
    // three.
    ASSERT_EQ(got.field_count, 5);
    EXPECT_STREQ(got.fields[4].name, "F4");
    // X'49' in the insert is the character 'I'.
    EXPECT_EQ(got.fields[4].type, 'I');
    EXPECT_STREQ(got.fields[2].name, "");
    EXPECT_EQ(got.fields[3].type, 0);
    // Released here because the same struct is handed to the next read.
    ZelXDR_Free(ZelXDR_KovFolder, &got);

    // A negative number is refused and leaves no fields.
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELFOLFLD (fid, field, name) VALUES (60, -1, 'bad')"), 0);
    // The valid rows 0, 1 and 4 are still stored, so one bad number makes the whole read fail
    // instead of being skipped, as it is in the settings read.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderGetInfo(s, 60, nullptr, 0, &got); }),
              kKovCSNotPossible);
    EXPECT_EQ(got.field_count, 0);
    EXPECT_EQ(got.fields, nullptr);
}

TEST(FolderGetInfo, AFailingSettingsReadLeavesNoFieldsAndNoText) {
    cattest::Catalog db("folgetfail");
    Folder folder(80, "F", 3);
    char text[] = "default";
    // A stored default text gives the settings read something to allocate, so a failure in a later
    // row has a text to release along with the fields.
    folder.fields[1].id_info.def_value1.str = text;
    ASSERT_EQ(AddFolder(db, folder, {{0, 1}}), 0);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderIdFldsAdd(s, &folder.f, 0); }), 0);
    // Fetches: two of the folder query, four of the field read (the last
    // finding the end), then the settings rows: each of them fails once.
    for (int nth : {6, 7, 8, 9}) {
        KovFolder got{};
        const int rc = db.Unit([&](KovServer* s) {
            dbtest::FaultShim shim(db.ctx());
            shim.Fail(dbtest::FaultShim::kFetch, nth, ZEL_SQL_ERROR);
            const int r = KovDB_FolderGetInfo(s, 80, nullptr, 0, &got);
            // Checked before the shim goes out of scope. It is an EXPECT because ASSERT macros
            // return without a value and cannot be used in a function that returns int.
            EXPECT_EQ(shim.Open(), 0);
            return r;
        });
        EXPECT_EQ(rc, kKovCSFailed) << nth;
        // The folder and its fields were already read when the fault came, so these checks show
        // that the partial result is taken back and the caller has nothing to free.
        EXPECT_EQ(got.field_count, 0) << nth;
        EXPECT_EQ(got.fields, nullptr) << nth;
    }
}

TEST(FolderGetInfo, DoesNotDisturbAnOpenQuery) {
    cattest::Catalog db("folgetopen");
    // The three folders share one name, so they can be told apart by id only.
    for (KovFid fid : {70, 71, 72}) ASSERT_EQ(AddFolder(db, Folder(fid, "F", 1), {{0, 1}}), 0);
    std::vector<KovFid> seen;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        KovFolder f{};
        int rc = KovDB_FolderQuery(s, nullptr, nullptr, nullptr, &f);
        while (rc == 0) {
            seen.push_back(f.fid);
            KovFolder one{};
            // The inner read runs a folder query of its own between two fetches of the outer one.
            // If both shared a cursor, the outer run would end early or repeat folder 71. Its
            // result goes into a separate struct and is released in each round.
            if (KovDB_FolderGetInfo(s, 71, nullptr, 0, &one) != 0) return -1;
            ZelXDR_Free(ZelXDR_KovFolder, &one);
            rc = KovDB_FolderQueryNext(s, &f);
        }
        // After the end the next call ends too.
        if (rc == 11) rc = KovDB_FolderQueryNext(s, &f) == 11 ? 0 : -2;
        return rc;
    }),
              0);
    EXPECT_EQ(seen, (std::vector<KovFid>{70, 71, 72}));
}

// --- Mapping reads --------------------------------------------------------------------

TEST(FolderMappingReads, FieldMapFillsEntriesByFolderField) {
    cattest::Catalog db("folmapread");
    // Rows stored out of order, and one of a field the folder lacks.
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELAG2FOL VALUES (1, 5001, 0, 2, 1, 0), (1, 5001, 0, 0, "
                     "3, 0), (1, 5001, 0, 3, 2, 0), (1, 5001, 0, 1, 5, 6), (1, 5001, 0, 9, 7, "
                     "7), (1, 5001, 0, -2, 7, 7), (1, 5001, 4, 0, 0, 0)"),
              0);
    KovFolAgFld map[4];
    // 0xFFFF occurs in none of the stored rows, so an entry the read did not fill can be
    // recognised.
    std::fill(std::begin(map), std::end(map), KovFolAgFld{0xFFFF, 0xFFFF});
    ASSERT_EQ(
        db.Unit([&](KovServer* s) { return KovDB_FolderApplGroupFields(s, 1, 5001, 4, map); }), 0);
    // Entry i comes from the row whose fourth value is i: the first row inserted, with 2, 1, 0,
    // fills entry 2 with {1, 0}. Rows for fields 9 and -2 fall outside the four entries and are
    // ignored. The last row has 4 as its third value, not 0, and must not overwrite entry 0 with
    // zeros.
    const KovFolAgFld expected[4] = {{3, 0}, {5, 6}, {1, 0}, {2, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(map[i].appgrp_field1, expected[i].appgrp_field1) << i;
        EXPECT_EQ(map[i].appgrp_field2, expected[i].appgrp_field2) << i;
    }
    // No rows: the entries stay as the caller put them.
    std::fill(std::begin(map), std::end(map), KovFolAgFld{0xFFFF, 0xFFFF});
    ASSERT_EQ(
        db.Unit([&](KovServer* s) { return KovDB_FolderApplGroupFields(s, 1, 5002, 4, map); }), 0);
    EXPECT_EQ(map[0].appgrp_field1, 0xFFFF);
    EXPECT_EQ(map[3].appgrp_field2, 0xFFFF);
}

TEST(FolderMappingReads, ApplicationsNamedForAGroup) {
    cattest::Catalog db("folmapappl");
    // The mapping itself is stored under application 0, and applications 4 and 9 are added without
    // a map.
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        const KovFolAgFld map[1] = {{1, 0}};
        int rc = KovDB_FolderApplGroupAdd(s, 5001, 1, 0, map, 1);
        for (KovAid aid : {4, 9})
            if (rc == 0) rc = KovDB_FolderApplGroupAdd(s, 5001, 1, aid, nullptr, 0);
        return rc;
    }),
              0);
    auto list = [&](KovFid fid) {
        std::vector<KovAid> aids;
        const int rc = db.Unit([&](KovServer* s) {
            KovAid aid = 0;
            int r = KovDB_FolderApplQuery(s, fid, 5001, &aid);
            while (r == 0) {
                aids.push_back(aid);
                r = KovDB_FolderApplQueryNext(s, &aid);
            }
            return r == 11 ? 0 : r;
        });
        // Must be an EXPECT, as this lambda returns a vector and an ASSERT needs a function
        // returning void.
        EXPECT_EQ(rc, 0);
        std::sort(aids.begin(), aids.end());
        return aids;
    };
    // Application 0, which carries the field map, is not among the delivered ones.
    EXPECT_EQ(list(1), (std::vector<KovAid>{4, 9}));
    // Folder 2 has no rows for the group, so the first call already gives 11, which the lambda
    // counts as a normal end.
    EXPECT_TRUE(list(2).empty());
}

}  // namespace
}  // namespace zelfol_test
