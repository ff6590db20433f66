// Annotations in the catalogue: who sees which notes, the existence check,
// updates of text-only and graphic notes, pictures at and over their limit,
// cancels before and during a query, the batches of a delete by loads, and
// deletes by their conditions (never without an owner or a group).
#include "catalog/zelann.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/catalog/cattest.h"
#include "tests/catalog/sqlwatch.h"
#include "tests/db/faultshim.h"
#include "wire/zelcs_results.h"

namespace zelann_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A document of group 5001 and its location.
struct Place {
    KovApplGroup group{};
    KovDocHandle handle{};
    KovDoc doc{};
    explicit Place(const char* name = "1FAAA", std::uint32_t off = 100) {
        group.agid = 5001;
        std::strcpy(handle.doc_name, name);
        handle.doc_off = off;
        handle.doc_len = 50;
        handle.comp_off = 10;
        handle.comp_len = 20;
        std::strcpy(doc.table_name, "AAA1");
        // The document points into this same object, so a copied Place would still refer to the
        // handle of its source. Hand it on by reference, as the helpers below do.
        doc.handle = &handle;
    }
};

// The type stays zero, which makes a text-only note; tests of graphic notes set it themselves.
// Only the pointer to the text is kept, so the text must outlive the record. The first and last
// reserved bytes differ, so a block that comes back cut short or shifted shows up.
KovAnn Note(KovId id, const char* userid, KovDateType stamp, const char* text) {
    KovAnn a{};
    a.id = id;
    std::strcpy(a.userid, userid);
    a.time_stamp = stamp;
    a.page = 2;
    a.x_off = 11;
    a.y_off = 22;
    a.text_buf = const_cast<char*>(text);
    a.reserved[0] = 0x7F;
    a.reserved[31] = 0x01;
    std::strcpy(a.table_name, "AAA1");
    a.doc_exp_date = 900;
    return a;
}

int Add(cattest::Catalog& db, const Place& at, const KovAnn& ann) {
    return db.Unit([&](KovServer* s) { return KovDB_AnnAdd(s, &at.group, &at.doc, &ann); });
}

// One annotation a query delivered, its text ("(null)" for none) and
// picture taken out of the record.
struct Got {
    // Its two buffer pointers are nulled once the contents are copied out, but image_len keeps the
    // delivered length so that tests can compare it.
    KovAnn ann;
    std::string text;
    std::string picture;
};

// Every annotation a query delivers; the final result in *rc_out.
std::vector<Got> Query(cattest::Catalog& db, const Place& at, const char* ids,
                       int* rc_out = nullptr) {
    std::vector<Got> got;
    int rc = db.Unit([&](KovServer* s) {
        KovAnn a{};
        int rc = KovDB_AnnQuery(s, at.group.agid, &at.handle, ids, &a);
        // The same record is passed to every call, so the contents have to be taken out before the
        // next call refills it.
        for (; rc == 0; rc = KovDB_AnnQueryNext(s, &a)) {
            got.push_back({a, a.text_buf ? a.text_buf : "(null)",
                           std::string(static_cast<const char*>(a.image_buf), a.image_len)});
            // The buffers of a delivered note belong to the caller and are released with free, for
            // each note separately.
            std::free(a.text_buf);
            std::free(a.image_buf);
            // The stored copy of the record still holds the addresses just freed; clearing them
            // leaves text and picture as the only way to the contents.
            got.back().ann.text_buf = nullptr;
            got.back().ann.image_buf = nullptr;
        }
        // The normal end of the rows, 11, becomes 0. A query that matches nothing therefore
        // reports 0 with an empty vector, and a cancel or a failed read keeps its own code.
        return rc == 11 ? 0 : rc;
    });
    if (rc_out) *rc_out = rc;
    return got;
}

// Duplicates collapse in the set, so this compares who owns the notes and not how many there are;
// tests that care about the number check the size as well.
std::set<KovId> Owners(const std::vector<Got>& notes) {
    std::set<KovId> ids;
    for (const Got& g : notes) ids.insert(g.ann.id);
    return ids;
}

TEST(Annotations, AUserSeesPublicOwnAndGroupNotes) {
    cattest::Catalog db("annsee");
    const Place at, other("1FAAB");
    ASSERT_EQ(Add(db, at, Note(0, "ann", 1000, "public")), 0);
    ASSERT_EQ(Add(db, at, Note(7, "ann", 1001, "mine")), 0);
    ASSERT_EQ(Add(db, at, Note(12, "bob", 1002, "group")), 0);
    ASSERT_EQ(Add(db, at, Note(99, "eve", 1003, "other")), 0);
    ASSERT_EQ(Add(db, other, Note(7, "ann", 1004, "elsewhere")), 0);

    // Owner 0 is the public one and is delivered although the list does not name it. Owner 99 is
    // left out here and appears only when no list is given.
    EXPECT_EQ(Owners(Query(db, at, "IN (7, 12)")), (std::set<KovId>{0, 7, 12}));
    EXPECT_EQ(Owners(Query(db, at, nullptr)), (std::set<KovId>{0, 7, 12, 99}));
    const auto mine = Query(db, at, "= 7");
    ASSERT_EQ(mine.size(), 2u);
    // Two notes match "= 7", the public one and the user's own, and no order is assumed between
    // them, so the one with id 7 is picked out.
    const Got& got = mine[0].ann.id == 7 ? mine[0] : mine[1];
    const KovAnn& a = got.ann;
    EXPECT_STREQ(a.userid, "ann");
    EXPECT_EQ(a.time_stamp, 1001);
    EXPECT_EQ(a.page, 2u);
    EXPECT_EQ(a.x_off, 11);
    EXPECT_EQ(a.y_off, 22);
    EXPECT_EQ(a.reserved[0], 0x7F);
    EXPECT_EQ(a.reserved[31], 0x01);
    EXPECT_EQ(got.text, "mine");
    EXPECT_EQ(a.image_len, 0u);
    EXPECT_STREQ(a.table_name, "AAA1");
    EXPECT_EQ(a.doc_exp_date, 900);

    // The existence check: without a list any note counts.
    auto count = [&](const Place& p, const char* ids, int* n) {
        return db.Unit([&](KovServer* s) { return KovDB_AnnCount(s, 5001, &p.handle, ids, n); });
    };
    int n = -1;
    EXPECT_EQ(count(other, nullptr, &n), 0);
    EXPECT_EQ(n, 1);
    // The only note at this place belongs to 7 and none is public, so id 8 finds nothing: the
    // result is 11 and the count is set to 0 instead of keeping the 1 from the call before.
    EXPECT_EQ(count(other, "= 8", &n), 11);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(count(other, "IN (8, 7)", &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(count(Place("9ZZZZ"), nullptr, &n), 11);
    // A list of more ids than a statement takes is refused.
    std::string many = "IN (7";
    // The list already holds 7, so adding kKovDBMaxListIds more ids makes it exactly one too long.
    for (int i = 1; i <= kKovDBMaxListIds; ++i) many += ", " + std::to_string(1000 + i);
    many += ")";
    // The answer is 8 even though 7 is in the list and has a note here, so the length is judged
    // before any match counts.
    EXPECT_EQ(count(other, many.c_str(), &n), 8);
    int too_many = 0;
    EXPECT_TRUE(Query(db, at, many.c_str(), &too_many).empty());
    EXPECT_EQ(too_many, 8);
    int rc = 0;
    EXPECT_TRUE(Query(db, Place("9ZZZZ"), nullptr, &rc).empty());
    EXPECT_EQ(rc, 0);
}

// One fetch buffer serves every note of a query and is not cleared in
// between: a note after a larger one shows only its own text, picture and
// reserved bytes.
TEST(Annotations, EachNoteShowsOnlyWhatItsOwnFetchWrote) {
    cattest::Catalog db("annreuse");
    const Place at;
    const std::string long_text(5000, 't'), big(4096, '\xEE'), small = "\x01\x02\x03";
    KovAnn a = Note(7, "ann", 1000, long_text.c_str());
    a.type = kKovAnnGraphic;
    std::memset(a.reserved, 0x7F, sizeof a.reserved);
    a.image_buf = const_cast<char*>(big.data());
    a.image_len = static_cast<std::uint32_t>(big.size());
    ASSERT_EQ(Add(db, at, a), 0);
    KovAnn b = Note(12, "bob", 1001, "ab");
    b.type = kKovAnnGraphic;
    b.image_buf = const_cast<char*>(small.data());
    b.image_len = static_cast<std::uint32_t>(small.size());
    ASSERT_EQ(Add(db, at, b), 0);
    ASSERT_EQ(Add(db, at, Note(0, "cy", 1002, "")), 0);
    // With NULL in both columns the fetch has nothing to copy for note 12. Its record must show
    // zeros and an empty name, not the 0x7F and "AAA1" it was added with or the bytes of another
    // note.
    ASSERT_EQ(db.Sql("UPDATE ROOT.ZELANN SET reserved = NULL, table_name = NULL WHERE id = 12"), 0);

    const auto notes = Query(db, at, nullptr);
    ASSERT_EQ(notes.size(), 3u);
    for (const Got& got : notes) {
        const unsigned char zeros[32] = {};
        SCOPED_TRACE(got.ann.id);
        // The notes are told apart by owner, since the query promises no order here.
        switch (got.ann.id) {
            case 7:
                EXPECT_EQ(got.text, long_text);
                EXPECT_TRUE(got.picture == big);
                EXPECT_EQ(got.ann.reserved[17], 0x7F);
                break;
            case 12:
                EXPECT_EQ(got.text, "ab");
                EXPECT_EQ(got.picture, small);
                EXPECT_EQ(std::memcmp(got.ann.reserved, zeros, sizeof zeros), 0);
                EXPECT_STREQ(got.ann.table_name, "");
                EXPECT_STREQ(got.ann.userid, "bob");
                break;
            default:
                EXPECT_EQ(got.ann.id, 0);
                // A note added with an empty text comes back with a null text pointer, which Query
                // turns into "(null)".
                EXPECT_EQ(got.text, "(null)");
                EXPECT_EQ(got.ann.image_len, 0u);
                EXPECT_STREQ(got.ann.userid, "cy");
                EXPECT_EQ(got.ann.reserved[0], 0x7F);
                // Note sets only bytes 0 and 31, while note 7 filled all 32 with 0x7F. A 0x7F at
                // this position would be left over from that larger note.
                EXPECT_EQ(got.ann.reserved[1], 0);
        }
    }
}

TEST(Annotations, UpdatesOfTextOnlyAndGraphicNotes) {
    cattest::Catalog db("annupd");
    const Place at;
    ASSERT_EQ(Add(db, at, Note(7, "ann", 1000, "kept")), 0);
    // For a text-only note the update takes the offsets and reserved bytes but not the text, so
    // this text must not replace "kept".
    KovAnn change = Note(7, "ann", 1000, "ignored");
    change.x_off = 300;
    change.reserved[0] = 0x22;
    ASSERT_EQ(
        db.Unit([&](KovServer* s) { return KovDB_AnnUpdate(s, &at.group, &at.doc, &change); }), 0);
    auto notes = Query(db, at, nullptr);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].ann.x_off, 300);
    EXPECT_EQ(notes[0].ann.reserved[0], 0x22);
    EXPECT_EQ(notes[0].text, "kept");

    // A graphic note rewrites its text and picture too.
    const std::string picture = "\x01\x00\x02 picture";
    // The type in the record passed to the update decides: the same record that left the text
    // alone before now replaces it and adds a picture.
    change.type = kKovAnnGraphic;
    change.text_buf = const_cast<char*>("rewritten");
    change.image_buf = const_cast<char*>(picture.data());
    change.image_len = static_cast<std::uint32_t>(picture.size());
    ASSERT_EQ(
        db.Unit([&](KovServer* s) { return KovDB_AnnUpdate(s, &at.group, &at.doc, &change); }), 0);
    notes = Query(db, at, nullptr);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, "rewritten");
    EXPECT_EQ(notes[0].picture, picture);

    // Another time stamp names no note.
    change.time_stamp = 1001;
    // Group, document, owner and author are unchanged, so the time stamp alone keeps the update
    // from finding the note stored with 1000.
    EXPECT_EQ(
        db.Unit([&](KovServer* s) { return KovDB_AnnUpdate(s, &at.group, &at.doc, &change); }),
        kKovCSNotFound);
}

TEST(Annotations, PicturesAtAndOverTheirLimit) {
    cattest::Catalog db("annpic");
    const Place at;
    std::string picture(kKovAnnImageMax, '\0');
    // Because 7 is odd, each run of 256 bytes holds every byte value once, zero included, so a
    // picture handled as text would come back short.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7);
    KovAnn a = Note(0, "ann", 1000, "");
    a.type = kKovAnnGraphic;
    a.image_buf = picture.data();
    a.image_len = kKovAnnImageMax;
    ASSERT_EQ(Add(db, at, a), 0);
    const auto notes = Query(db, at, nullptr);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].picture == picture);
    EXPECT_EQ(notes[0].ann.image_len, kKovAnnImageMax);
    EXPECT_EQ(notes[0].text, "(null)");

    // A longer picture, or a length without data, is refused before SQL.
    a.image_len = kKovAnnImageMax + 1;
    EXPECT_EQ(Add(db, at, a), kKovCSNotPossible);
    a.image_len = 10;
    a.image_buf = nullptr;
    EXPECT_EQ(Add(db, at, a), kKovCSNotPossible);
    // Still the one note from the first add: neither refused call left a row behind.
    EXPECT_EQ(db.Count("ZELANN"), 1u);

    // One the database holds all the same is not cut: the read fails.
    ASSERT_EQ(db.Sql("UPDATE ROOT.ZELANN SET image_buf = zeroblob(1048577)"), 0);
    // The statement above writes 1024 * 1024 + 1 bytes straight into the column, past the check
    // made on adding, so only the read can notice the length.
    int rc = 0;
    EXPECT_TRUE(Query(db, at, nullptr, &rc).empty());
    EXPECT_EQ(rc, kKovCSNotPossible);
}

TEST(Annotations, ACancelEndsTheQueryBeforeOrDuringItsCalls) {
    cattest::Catalog db("anncancel");
    const Place at;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        for (int i = 0; i < 300; ++i) {
            // Owner, author and document are the same for all 300 notes; the time stamps 1000 to
            // 1299 keep them distinct.
            const KovAnn a = Note(0, "ann", 1000 + i, "note");
            if (int rc = KovDB_AnnAdd(s, &at.group, &at.doc, &a); rc != 0) return rc;
        }
        return 0;
    }),
              0);
    // Init and Term are called directly here, because the cancel has to be set and cleared on the
    // same server between calls of one query.
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    KovDB_Cancel(db.server(), 1);
    KovAnn a{};
    {
        dbtest::FaultShim shim(db.ctx());
        EXPECT_EQ(KovDB_AnnQuery(db.server(), 5001, &at.handle, nullptr, &a), 1);
        EXPECT_EQ(shim.Calls(dbtest::FaultShim::kExecute), 0);
        EXPECT_EQ(shim.Open(), 0);
    }
    // The cancel stays in force until it is withdrawn; without this the next query would end at
    // once as well.
    KovDB_Cancel(db.server(), 0);

    // From another thread, while the rows are being read.
    std::atomic<bool> started{false};
    // The thread waits for the first delivered row and then another 50 ms, so the cancel arrives
    // during the reads and not before the query has begun.
    std::thread canceller([&] {
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        KovDB_Cancel(db.server(), 1);
    });
    const auto begin = std::chrono::steady_clock::now();
    int rc = KovDB_AnnQuery(db.server(), 5001, &at.handle, nullptr, &a);
    int rows = 0;
    for (; rc == 0; rc = KovDB_AnnQueryNext(db.server(), &a)) {
        started = true;
        ++rows;
        std::free(a.text_buf);
        // At 5 ms a row, all 300 rows would take at least 1.5 seconds. Ending in under one second
        // therefore shows that the cancel cut the reading short.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    canceller.join();
    // A cancelled query ends with 1, which sets it apart from the 11 of a query that ran out of
    // rows.
    EXPECT_EQ(rc, 1);
    EXPECT_LT(rows, 300);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    KovDB_Cancel(db.server(), 0);
    EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
}

TEST(Annotations, ADeleteByLoadsRunsBatchesOfRuns) {
    cattest::Catalog db("annloads");
    // The last of the 347 generated load names is "L346", and this document name begins with it.
    const Place late("L346A");
    ASSERT_EQ(Add(db, late, Note(0, "ann", 1000, "x")), 0);
    ASSERT_EQ(Add(db, Place("L346B"), Note(0, "ann", 1001, "y")), 0);
    ASSERT_EQ(Add(db, Place("OTHER"), Note(0, "ann", 1002, "z")), 0);
    std::vector<KovLoad> loads(347);
    for (std::size_t i = 0; i < loads.size(); ++i)
        std::strcpy(loads[i].name, ("L" + std::to_string(i)).c_str());
    KovApplGroup group{};
    group.agid = 5001;
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    {
        cattest::SqlWatch watch(db.ctx());
        // Only the last batch finds notes ("L346...").
        EXPECT_EQ(KovDB_AnnDelete(db.server(), &group, 347, loads.data(), nullptr, nullptr, nullptr,
                                  0, 0),
                  0);
        // Each load takes one parameter marker and the group one more, hence the minus one: 301,
        // 41 and 8 markers stand for 300, 40 and 7 loads, together 347.
        std::vector<std::size_t> terms;
        for (const std::string& t : watch.texts)
            terms.push_back(static_cast<std::size_t>(std::count(t.begin(), t.end(), '?')) - 1);
        EXPECT_EQ(terms, (std::vector<std::size_t>{300, 40, 7}));
    }
    EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
    EXPECT_EQ(db.Rows("SELECT doc_name FROM ROOT.ZELANN", 1), (Rows{{"OTHER"}}));
    // Nothing left of those loads.
    EXPECT_EQ(db.Unit([&](KovServer* s) {
        // The first run returned 0 although its earlier batches matched nothing. Not found is
        // reported only when no batch deletes a note, as in this second run.
        return KovDB_AnnDelete(s, &group, 347, loads.data(), nullptr, nullptr, nullptr, 0, 0);
    }),
              kKovCSNotFound);
}

TEST(Annotations, DeletesByTheirConditions) {
    cattest::Catalog db("anndel");
    // Both places share the document name and differ only in the offset, 100 against 200, so a
    // delete by document must compare more than the name.
    const Place at, second("1FAAA", 200);
    ASSERT_EQ(Add(db, at, Note(7, "ann", 1000, "a")), 0);
    ASSERT_EQ(Add(db, at, Note(7, "ann", 1001, "b")), 0);
    ASSERT_EQ(Add(db, second, Note(12, "bob", 1002, "c")), 0);
    KovApplGroup group{};
    group.agid = 5001;
    KovLoad load{};
    std::strcpy(load.name, "1FA");
    dbtest::WatchMessages();
    auto del = [&](const KovApplGroup* g, std::uint16_t n, const KovLoad* l, const KovDoc* doc,
                   const KovAnn* ann, const char* table, KovId id, KovDateType limit) {
        return db.Unit(
            [&](KovServer* s) { return KovDB_AnnDelete(s, g, n, l, doc, ann, table, id, limit); });
    };
    {
        // A load alone would reach every group's notes: refused before SQL.
        dbtest::FaultShim shim(db.ctx());
        // The refusal, 6, comes before any statement is allocated, which the shim's count below
        // confirms.
        EXPECT_EQ(del(nullptr, 1, &load, nullptr, nullptr, nullptr, 0, 0), 6);
        EXPECT_EQ(del(nullptr, 0, nullptr, nullptr, nullptr, "AAA1", 0, 0), 6);
        EXPECT_EQ(shim.Calls(dbtest::FaultShim::kAlloc), 0);
    }
    // None matched: a quiet 11.
    EXPECT_EQ(del(&group, 0, nullptr, nullptr, nullptr, "ZZZ9", 0, 0), 11);
    // The notes carry expiry date 900 and time stamps from 1000 on, so a limit of 899 lies below
    // them all.
    EXPECT_EQ(del(&group, 0, nullptr, nullptr, nullptr, "AAA1", 0, 899), 11);
    // Watching began before the refused calls, so this covers them as well as the two that matched
    // nothing.
    EXPECT_TRUE(dbtest::Messages().empty());
    // One note: owner, group, document, author and time stamp.
    const KovAnn one = Note(7, "ann", 1001, "");
    // Owner 7 has two notes at this place, stamped 1000 and 1001. Only the second matches the
    // record, so two of the three notes remain.
    EXPECT_EQ(del(&group, 0, nullptr, &at.doc, &one, nullptr, 7, 0), 0);
    EXPECT_EQ(db.Count("ZELANN"), 2u);
    // Every note of an owner; then of a group's load.
    EXPECT_EQ(del(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 7, 0), 0);
    // The delete by owner has already taken the note stamped 1000. What is left is the one of
    // owner 12 in "1FAAA", which load "1FA" reaches although the document name is longer.
    EXPECT_EQ(del(&group, 1, &load, nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(db.Count("ZELANN"), 0u);
}

}  // namespace
}  // namespace zelann_test
