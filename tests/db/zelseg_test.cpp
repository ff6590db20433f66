// Segments on the embedded database: catalogue rows reserved, rewritten,
// closed, queried and deleted; segment tables created, extended and
// dropped; the application-group reads.
#include "db/zelseg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/db/zelseg_fixture.h"
#include "wire/zelcs_results.h"

namespace zelseg_test {

namespace {

using namespace segtest;

// The stamp of one document added (dates 150, at 3000), which reads
// nothing of the segment row back.
KovSegLoadStamp OneAddStamp() {
    KovSegLoadStamp stamp;
    stamp.first_date = stamp.last_date = 150;
    stamp.last_update = 3000;
    stamp.row_wanted = false;
    return stamp;
}

TEST_F(Seg, ReservationUpdateAndClosing) {
    // Reservations: the grant is what fits below max_rows.
    struct Case {
        std::int32_t agid;
        std::uint32_t max_rows, ins_rows, wanted, granted;
    } cases[] = {{5001, 1000, 950, 100, 50},
                 {5002, 1000, 1000, 100, 0},
                 {5003, 1000, 1200, 100, 0},
                 {5004, 0, 5, 100, 100}};
    for (const Case& c : cases) {
        AddRow(Segment(c.agid, "AAA1", c.max_rows, c.ins_rows));
        KovSegment seg{};
        std::uint32_t granted = 99;
        ASSERT_EQ(KovDB_SegmentLoad(server(), c.agid, 0, c.wanted, &granted, &seg), 0) << c.agid;
        EXPECT_EQ(granted, c.granted) << c.agid;
        EXPECT_EQ(seg.ins_rows, c.ins_rows + c.granted);
        EXPECT_EQ(Stored(c.agid, "AAA1").ins_rows, c.ins_rows + c.granted) << c.agid;
    }
    std::uint32_t granted = 7;
    KovSegment none{};
    EXPECT_EQ(KovDB_SegmentLoad(server(), 4242, 0, 10, &granted, &none), kKovCSNotFound);
    EXPECT_EQ(granted, 0u);

    // Rewrites: deltas add up, dates only move forward, statistics reset
    // the changed-rows count, last_update is always written.
    KovSegment seg = Stored(5001, "AAA1");
    seg.last_update = 2000;
    ASSERT_EQ(KovDB_SegmentUpdate(server(), &seg, 0, 10, 2, 1), 0);
    KovSegment now = Stored(5001, "AAA1");
    EXPECT_EQ(now.ins_rows, 1010u);
    EXPECT_EQ(now.upd_rows, 2u);
    EXPECT_EQ(now.del_rows, 1u);
    EXPECT_EQ(now.mod_rows, 13u);
    EXPECT_EQ(now.last_update, 2000);

    seg = now;
    seg.closed_date = 500;
    seg.start_date = 50;
    ASSERT_EQ(KovDB_SegmentUpdate(server(), &seg, 0, 0, 0, 0), 0);
    EXPECT_EQ(Stored(5001, "AAA1").closed_date, 500);
    EXPECT_EQ(Stored(5001, "AAA1").start_date, 50);
    KovSegment current{};
    EXPECT_EQ(KovDB_SegmentGetCurrent(server(), 5001, &current), kKovCSNotFound);  // closed now

    seg.closed_date = 100;  // an older record never lowers the closed date
    seg.last_stats = 900;
    ASSERT_EQ(KovDB_SegmentUpdate(server(), &seg, 0, 0, 0, 0), 0);
    now = Stored(5001, "AAA1");
    EXPECT_EQ(now.closed_date, 500);
    EXPECT_EQ(now.last_stats, 900);
    EXPECT_EQ(now.mod_rows, 0u);

    KovSegment missing = Segment(5001, "NOSUCH");
    EXPECT_EQ(KovDB_SegmentUpdate(server(), &missing, 0, 1, 0, 0), kKovCSNotFound);
}

// A reservation with the load's stamp writes its dates and last_update in
// the same rewrite, unless the grant fills the segment (the loader then
// recounts it) or grants nothing; the record tells which.
TEST_F(Seg, StampedReservationWritesTheLoadsDatesUnlessItFills) {
    struct Case {
        std::int32_t agid;
        std::uint32_t max_rows, ins_rows, wanted;
        KovDateType first, last;
        int stamped;
        KovDateType start, stop, last_update;  // stored afterwards
    } cases[] = {
        {5021, 0, 5, 1, 150, 150, 1, 100, 200, 4000},       // inside the range
        {5022, 0, 5, 1, 50, 300, 1, 50, 300, 4000},         // widens both ends
        {5023, 1000, 10, 1, 0, 0, 1, 0, 200, 4000},         // a dateless add
        {5024, 1000, 999, 1, 50, 300, 0, 100, 200, 1000},   // the grant fills it
        {5025, 1000, 1000, 1, 50, 300, 0, 100, 200, 1000},  // nothing granted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agid);
        AddRow(Segment(c.agid, "AAC1", c.max_rows, c.ins_rows));
        KovSegLoadStamp stamp;
        stamp.first_date = c.first;
        stamp.last_date = c.last;
        stamp.last_update = 4000;
        KovSegment seg{};
        std::uint32_t granted = 0;
        int stamped = -1;
        ASSERT_EQ(KovDB_SegmentLoadStamped(server(), c.agid, 0, c.wanted, &stamp, &granted, &seg,
                                           &stamped),
                  0);
        EXPECT_EQ(stamped, c.stamped);
        const KovSegment now = Stored(c.agid, "AAC1");
        EXPECT_EQ(now.ins_rows, c.ins_rows + granted);
        EXPECT_EQ(now.start_date, c.start);
        EXPECT_EQ(now.stop_date, c.stop);
        EXPECT_EQ(now.last_update, c.last_update);
        EXPECT_EQ(seg.start_date, c.start);
        EXPECT_EQ(seg.stop_date, c.stop);
        EXPECT_EQ(seg.last_update, c.last_update);
    }
}

// A single add's reservation (the row not wanted back) goes straight to the
// segment the thread reserved in last, but only while that one is still the
// one the locking read would choose and keeps room below its maximum;
// otherwise it takes the read. Either way the rows, dates and last_update
// stored are those of the read's way.
TEST_F(Seg, HintedReservationGoesWhereTheLockingReadWould) {
    enum Change { kNone, kEarlier, kSameTimeLower, kSameTimeHigher, kLater, kClosed,
                  kEarlierClosed, kFills, kRowWanted, kRecreated };
    struct Case {
        Change change;
        KovDateType first, last;  // the second add's dates
        const char* target;       // where its row goes
        int stamped;
        bool read;                // the record came from the read
        KovDateType start, stop;  // the target's dates afterwards
    } cases[] = {
        {kNone, 50, 300, "AAD5", 1, false, 50, 300},
        {kNone, 150, 160, "AAD5", 1, false, 100, 200},
        {kEarlier, 50, 300, "AAD9", 1, true, 50, 300},
        {kSameTimeLower, 50, 300, "AAD0", 1, true, 50, 300},
        {kSameTimeHigher, 50, 300, "AAD5", 1, false, 50, 300},
        {kLater, 50, 300, "AAD5", 1, false, 50, 300},
        {kClosed, 50, 300, "AAD8", 1, true, 50, 300},
        {kEarlierClosed, 50, 300, "AAD5", 1, false, 50, 300},
        {kFills, 50, 300, "AAD5", 0, true, 100, 200},
        {kRowWanted, 50, 300, "AAD5", 1, true, 50, 300},
        // The remembered name now stands for a later segment: the earlier
        // open one is current.
        {kRecreated, 50, 300, "AAD3", 1, true, 50, 300},
    };
    std::int32_t agid = 5030;
    for (const Case& c : cases) {
        ++agid;
        SCOPED_TRACE(agid);
        const std::uint32_t max_rows = c.change == kFills ? 1000 : 0;
        KovSegment hinted = Segment(agid, "AAD5", max_rows, c.change == kFills ? 998 : 5);
        hinted.create_date = 2000;
        AddRow(hinted);
        // The first add reads the row and leaves the hint.
        KovSegLoadStamp stamp = OneAddStamp();
        KovSegment seg{};
        std::uint32_t granted = 0;
        int stamped = -1;
        ASSERT_EQ(KovDB_SegmentLoadStamped(server(), agid, 0, 1, &stamp, &granted, &seg, &stamped),
                  0);
        ASSERT_EQ(granted, 1u);
        ASSERT_EQ(stamped, 1);
        const std::uint32_t before = Stored(agid, "AAD5").ins_rows;

        auto add = [&](const char* table, KovDateType created, KovDateType closed) {
            KovSegment other = Segment(agid, table);
            other.create_date = created;
            other.closed_date = closed;
            AddRow(other);
        };
        switch (c.change) {
            case kEarlier: add("AAD9", 1500, 0); break;
            case kSameTimeLower: add("AAD0", 2000, 0); break;
            case kSameTimeHigher: add("AAD7", 2000, 0); break;
            case kLater: add("AAD1", 3000, 0); break;
            case kEarlierClosed: add("AAD9", 1500, 10); break;
            case kClosed: {
                KovSegment closing = Stored(agid, "AAD5");
                closing.closed_date = 10;
                ASSERT_EQ(KovDB_SegmentUpdate(server(), &closing, 0, 0, 0, 0), 0);
                add("AAD8", 3000, 0);
                break;
            }
            case kRecreated: {
                dbtest::RawStmt later(db_.ctx()->funcs, db_.ctx()->hdbc);
                ASSERT_EQ(later.ExecDirect(std::string("UPDATE ") + db_.ctx()->tables[kKovTblSeg] +
                                           " SET create_date = 5000 WHERE agid = " +
                                           std::to_string(agid) + " AND table_name = 'AAD5'"),
                          0);
                add("AAD3", 3000, 0);
                break;
            }
            default: break;
        }

        stamp.first_date = c.first;
        stamp.last_date = c.last;
        stamp.last_update = 4000;
        stamp.row_wanted = c.change == kRowWanted;
        // Taken alone (without the load lock), the direct way does not
        // apply where the read is needed, and changes nothing then.
        if (c.read) {
            std::uint32_t direct = 99;
            KovSegment unused{};
            ASSERT_EQ(KovDB_SegmentLoadHinted(server(), agid, 1, &stamp, &direct, &unused), 0);
            EXPECT_EQ(direct, 0u);
            EXPECT_EQ(Stored(agid, "AAD5").ins_rows, before);
        }
        seg = KovSegment{};
        granted = 0;
        stamped = -1;
        ASSERT_EQ(KovDB_SegmentLoadStamped(server(), agid, 0, 1, &stamp, &granted, &seg, &stamped),
                  0);
        EXPECT_EQ(granted, 1u);
        EXPECT_EQ(stamped, c.stamped);
        EXPECT_STREQ(seg.table_name, c.target);
        EXPECT_EQ(seg.agid, agid);
        EXPECT_EQ(seg.ins_rows != 0, c.read);  // a row read has its rows
        const KovSegment now = Stored(agid, c.target);
        const std::uint32_t was = std::strcmp(c.target, "AAD5") == 0 ? before : 0;
        EXPECT_EQ(now.ins_rows, was + 1);
        EXPECT_EQ(now.start_date, c.start);
        EXPECT_EQ(now.stop_date, c.stop);
        EXPECT_EQ(now.last_update, c.stamped ? 4000 : 3000);
        if (std::strcmp(c.target, "AAD5") != 0) {
            EXPECT_EQ(Stored(agid, "AAD5").ins_rows, before);
        }
        EXPECT_EQ(db_.ctx()->seg_depth, 0);
    }
}

// The direct way on its own: all rows to the remembered segment with the
// stamp written, the record holding what the add needs; a group other than
// the remembered one, or a caller that wants the row back, gets nothing.
TEST_F(Seg, DirectReservationAloneGoesToTheRememberedSegment) {
    AddRow(Segment(5051, "AAE5"));
    AddRow(Segment(5052, "AAF5"));
    KovSegLoadStamp stamp = OneAddStamp();
    KovSegment seg{};
    std::uint32_t granted = 0;
    int stamped = -1;
    ASSERT_EQ(KovDB_SegmentLoadStamped(server(), 5051, 0, 1, &stamp, &granted, &seg, &stamped), 0);
    ASSERT_EQ(stamped, 1);
    const std::uint32_t before = Stored(5051, "AAE5").ins_rows;

    stamp.first_date = 50;
    stamp.last_date = 300;
    stamp.last_update = 4000;
    seg = KovSegment{};
    ASSERT_EQ(KovDB_SegmentLoadHinted(server(), 5051, 3, &stamp, &granted, &seg), 0);
    EXPECT_EQ(granted, 3u);
    EXPECT_STREQ(seg.table_name, "AAE5");
    EXPECT_EQ(seg.agid, 5051);
    EXPECT_EQ(seg.mask & kKovSegPresent, kKovSegPresent);
    KovSegment now = Stored(5051, "AAE5");
    EXPECT_EQ(now.ins_rows, before + 3);
    EXPECT_EQ(now.start_date, 50);
    EXPECT_EQ(now.stop_date, 300);
    EXPECT_EQ(now.last_update, 4000);

    const struct {
        std::int32_t agid;
        bool row_wanted;
    } misses[] = {{5052, false}, {5051, true}};
    for (const auto& m : misses) {
        SCOPED_TRACE(m.agid);
        stamp.row_wanted = m.row_wanted;
        granted = 99;
        ASSERT_EQ(KovDB_SegmentLoadHinted(server(), m.agid, 1, &stamp, &granted, &seg), 0);
        EXPECT_EQ(granted, 0u);
    }
    EXPECT_EQ(Stored(5051, "AAE5").ins_rows, before + 3);
    EXPECT_EQ(Stored(5052, "AAF5").ins_rows, 0u);
    EXPECT_EQ(db_.ctx()->seg_depth, 0);
}

TEST_F(Seg, SeveralOpenSegmentsGiveOneCurrent) {
    KovSegment b = Segment(5010, "AAB2");
    b.create_date = 3000;
    KovSegment a = Segment(5010, "AAB1");
    a.create_date = 2000;
    KovSegment c = Segment(5010, "AAB0");
    c.create_date = 3000;
    AddRow(b);
    AddRow(a);
    AddRow(c);
    KovSegment cur{};
    ASSERT_EQ(KovDB_SegmentGetCurrent(server(), 5010, &cur), 0);
    EXPECT_STREQ(cur.table_name, "AAB1");  // the earliest created
    a.closed_date = 10;
    ASSERT_EQ(KovDB_SegmentUpdate(server(), &a, 0, 0, 0, 0), 0);
    ASSERT_EQ(KovDB_SegmentGetCurrent(server(), 5010, &cur), 0);
    EXPECT_STREQ(cur.table_name, "AAB0");  // same time: the lower name
    EXPECT_EQ(db_.ctx()->seg_depth, 0);
}

TEST_F(Seg, QueriesByRangeAndSelection) {
    KovSegment s1 = Segment(5020, "AAC1");
    s1.start_date = 100, s1.stop_date = 200;
    KovSegment s2 = Segment(5020, "AAC2");
    s2.start_date = 300, s2.stop_date = 400;
    std::strcpy(s2.database_name, "DB2");
    AddRow(s1);
    AddRow(s2);
    ASSERT_EQ(db_.Exec("UPDATE ROOT.ZELSEG SET database_name = NULL WHERE table_name = 'AAC1'"), 0);

    struct Case {
        KovDateType low, high;
        std::vector<std::string> tables;
    } cases[] = {{150, 150, {"AAC1"}},
                 {150, 350, {"AAC1", "AAC2"}},
                 {50, 500, {"AAC1", "AAC2"}},
                 {250, 260, {}},
                 {0, 0, {"AAC1", "AAC2"}}};
    for (const Case& c : cases) {
        std::vector<std::string> got;
        KovSegment s{};
        int rc = KovDB_SegmentQuery(server(), 5020, 0, c.low, c.high, nullptr, nullptr, &s);
        while (rc == 0) {
            got.emplace_back(s.table_name);
            if (got.back() == "AAC1") {
                EXPECT_STREQ(s.database_name, "");  // NULL reads as empty
            }
            rc = KovDB_SegmentQueryNext(server(), &s);
        }
        EXPECT_EQ(rc, kKovCSNotFound);
        EXPECT_EQ(got, c.tables) << c.low << "-" << c.high;
    }

    // A selection over the catalogue's columns: values travel as
    // parameters, so a quote inside a value is a value.
    KovSegment s{};
    ASSERT_EQ(KovDB_SegmentQuery(server(), 0, 0, 0, 0, nullptr,
                                 "AGID = 5020 AND database_name = 'DB2'", &s),
              0);
    EXPECT_STREQ(s.table_name, "AAC2");
    EXPECT_EQ(KovDB_SegmentQueryNext(server(), &s), kKovCSNotFound);
    EXPECT_EQ(
        KovDB_SegmentQuery(server(), 0, 0, 0, 0, nullptr, "table_name = 'x'' OR ''1''=''1'", &s),
        kKovCSNotFound);
    EXPECT_EQ(KovDB_SegmentQuery(server(), 0, 0, 0, 0, nullptr, "agid = 5020 OR 1=1", &s),
              kKovCSNotPossible);
    EXPECT_EQ(db_.ctx()->seg_depth, 0);
    EXPECT_EQ(Stored(5020, "AAC2").agid, 5020);
}

TEST_F(Seg, FirstSegmentTableWithColumnsAndIndexes) {
    Group group = Statements(5100);
    KovApplGroupIndexField members[2] = {{1, 'A'}, {0, 'D'}};
    KovApplGroupIndex def{1, 2, 2, members};
    KovSegment seg = Segment(5100, "AAA1", 1000);
    ASSERT_EQ(KovDB_SegmentAdd(server(), &group.g, 1, &def, &seg), 0);
    EXPECT_EQ(Columns("AAA1"),
              (std::vector<std::string>{"rdate", "acct", "note", "doc_name", "doc_off", "doc_len",
                                        "comp_off", "comp_len", "annot", "comp_type", "resource",
                                        "pri_nid", "sec_nid"}));
    EXPECT_EQ(Indexes("AAA1"), (std::vector<std::string>{"AAA1_0", "AAA1_1", "AAA1_3", "AAA1_C1"}));
    KovSegment cur{};
    ASSERT_EQ(KovDB_SegmentGetCurrent(server(), 5100, &cur), 0);
    EXPECT_STREQ(cur.table_name, "AAA1");
    EXPECT_EQ(cur.mask, kKovSegPresent | kKovSegNotNull);
    EXPECT_EQ(cur.max_rows, 1000u);

    // The legacy layout of a group below 5000.
    Group old = Statements(4999);
    KovSegment legacy = Segment(4999, "AAL1");
    ASSERT_EQ(KovDB_SegmentAdd(server(), &old.g, 0, nullptr, &legacy), 0);
    std::vector<std::string> cols = Columns("AAL1");
    ASSERT_EQ(cols.size(), 3u + 12u);
    EXPECT_EQ(cols[9], "doc_type");
    EXPECT_EQ(cols[12], "res_comp_type");

    // Counting and deleting.
    ASSERT_EQ(db_.Exec("INSERT INTO ROOT.AAA1 (rdate, acct, note, doc_name, doc_off, doc_len, "
                       "comp_off, comp_len, annot, comp_type, resource, pri_nid, sec_nid) VALUES "
                       "(7, 'a', 1, 'D1', 0, 1, 0, 1, x'00', x'00', 1, 0, 0), (9, 'b', 1, 'D2', 0, "
                       "1, 0, 1, x'00', x'00', 1, 0, 0)"),
              0);
    cur.del_rows = 3;
    ASSERT_EQ(KovDB_SegmentMinMax(server(), &cur, "rdate"), 0);
    EXPECT_EQ(cur.ins_rows, 5u);
    EXPECT_EQ(cur.start_date, 7);
    EXPECT_EQ(cur.stop_date, 9);
    EXPECT_EQ(KovDB_SegmentMinMax(server(), &cur, "rdate) FROM x --"), kKovCSNotPossible);
    std::int32_t deleted = 9;
    ASSERT_EQ(KovDB_SegmentDelete(server(), &cur, 1, &deleted), 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(TableExists("AAA1"));
    ASSERT_EQ(KovDB_SegmentDelete(server(), &cur, 0, &deleted), 0);
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(TableExists("AAA1"));
    EXPECT_EQ(KovDB_SegmentGetCurrent(server(), 5100, &cur), kKovCSNotFound);
}

TEST_F(Seg, FieldsAddedLaterAndRemovedFields) {
    Group group = Statements(5200);
    KovSegment seg = Segment(5200, "AAB1");
    ASSERT_EQ(KovDB_SegmentAdd(server(), &group.g, 0, nullptr, &seg), 0);
    ASSERT_EQ(db_.Exec("INSERT INTO ROOT.AAB1 (rdate, acct, note, doc_name, doc_off, doc_len, "
                       "comp_off, comp_len, annot, comp_type, resource, pri_nid, sec_nid) VALUES "
                       "(7, 'a', 1, 'D1', 0, 1, 0, 1, x'00', x'00', 1, 0, 0)"),
              0);

    Group grown = Statements(5200);
    grown.fields.push_back(Field("amount", 'I', 2));
    grown.fields.push_back(Field("memo", 'S', 1, 'V', 20));
    grown.Sync();
    ASSERT_EQ(KovDB_SegmentModify(server(), &seg, &grown.g, &group.g, 0, nullptr, 0, nullptr, 1),
              0);
    EXPECT_EQ(grown.fields[3].mask, 0x4002);
    EXPECT_EQ(grown.fields[4].mask, 0x4001);
    EXPECT_EQ(Column("SELECT amount FROM ROOT.AAB1"), std::vector<std::string>{"0"});
    EXPECT_EQ(Column("SELECT memo FROM ROOT.AAB1"), std::vector<std::string>{""});
    std::vector<std::string> idx = Indexes("AAB1");
    EXPECT_NE(std::find(idx.begin(), idx.end(), "AAB1_4"), idx.end());  // amount, shifted by one

    // A later segment of the grown group puts the appended columns last.
    KovSegment next = Segment(5200, "AAB2");
    ASSERT_EQ(KovDB_SegmentAdd(server(), &grown.g, 0, nullptr, &next), 0);
    std::vector<std::string> cols = Columns("AAB2");
    ASSERT_EQ(cols.size(), 15u);
    EXPECT_EQ(cols[12], "sec_nid");
    EXPECT_EQ(cols[13], "amount");

    // Fields cannot be taken away.
    EXPECT_EQ(KovDB_SegmentModify(server(), &seg, &group.g, &grown.g, 0, nullptr, 0, nullptr, 1),
              kKovCSNotPossible);
    EXPECT_EQ(Columns("AAB1").size(), 15u);
}

TEST_F(Seg, DroppingWhileAnOuterQueryIsOpen) {
    Group group = Statements(5300);
    KovSegment a = Segment(5300, "AAD1");
    KovSegment b = Segment(5300, "AAD2");
    ASSERT_EQ(KovDB_SegmentAdd(server(), &group.g, 0, nullptr, &a), 0);
    ASSERT_EQ(KovDB_SegmentAdd(server(), &group.g, 0, nullptr, &b), 0);

    KovSegment row{};
    std::vector<std::string> seen;
    int rc = KovDB_SegmentQuery(server(), 5300, 0, 0, 0, nullptr, nullptr, &row);
    while (rc == 0) {
        seen.emplace_back(row.table_name);
        // An export clears bit 1: the rewrite drops the table under the
        // open outer query.
        KovSegment exported = row;
        exported.mask &= ~kKovSegPresent;
        exported.mask |= kKovSegExported;
        ASSERT_EQ(KovDB_SegmentUpdate(server(), &exported, 0, 0, 0, 0), 0);
        EXPECT_FALSE(TableExists(row.table_name));
        rc = KovDB_SegmentQueryNext(server(), &row);
    }
    EXPECT_EQ(rc, kKovCSNotFound);
    EXPECT_EQ(seen, (std::vector<std::string>{"AAD1", "AAD2"}));
    EXPECT_EQ(Stored(5300, "AAD2").mask & (kKovSegPresent | kKovSegExported), kKovSegExported);
    EXPECT_EQ(db_.ctx()->seg_depth, 0);
}

TEST_F(Seg, RefusedNamesChangeNothing) {
    Group group(5400, {Field("ok", 'I', 1), Field("bad name", 'I', 2)});
    KovSegment seg = Segment(5400, "AAE1");
    EXPECT_EQ(KovDB_SegmentAdd(server(), &group.g, 0, nullptr, &seg), kKovCSNotPossible);
    EXPECT_FALSE(TableExists("AAE1"));
    KovSegment cur{};
    EXPECT_EQ(KovDB_SegmentGetCurrent(server(), 5400, &cur), kKovCSNotFound);

    Group fine = Statements(5400);
    KovSegment evil = Segment(5400, "X; DROP TABLE Y");
    EXPECT_EQ(KovDB_SegmentAdd(server(), &fine.g, 0, nullptr, &evil), kKovCSNotPossible);
    std::int32_t deleted = 0;
    EXPECT_EQ(KovDB_SegmentDelete(server(), &evil, 0, &deleted), kKovCSNotPossible);
}

TEST_F(Seg, LockConflictRetryEndsWithinItsBudget) {
    // A second connection holds the write lock; the DDL gives up as a
    // failure once the budget is spent instead of sleeping for a minute.
    dbtest::Record other("", db_.path.c_str());
    ASSERT_EQ(KovDB_Startup(other.server), 0);
    ASSERT_EQ(KovDB_Init(other.server), 0);
    ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    KovDBContext* octx = other.ctx();
    auto s = std::make_unique<dbtest::RawStmt>(octx->funcs, octx->hdbc);
    ASSERT_TRUE(*s);
    ASSERT_EQ(s->ExecDirect("LOCK TABLE ROOT.ZELSEG IN EXCLUSIVE MODE"), 0);
    KovDBP_SegSetRetryBudget(1500);
    dbtest::WatchMessages();
    int rc =
        KovDBP_SegSQLRetried(server(), "CREATE TABLE ROOT.LOCKED ( a INTEGER )", 0, 0, __LINE__);
    EXPECT_EQ(rc, kKovCSFailed);
    s.reset();
    KovDB_Term(other.server, 0);
    EXPECT_FALSE(TableExists("LOCKED"));
}

class SegSpace : public Seg {
  protected:
    SegSpace() : Seg(Config()) {}
    static std::string Config() {
        static std::string dir = zeltest::MakeScratchDir("segfs");
        return "[DBFS]\nDBFS_NUM=1\nDBFS1=" + dir + "\n";
    }
};

TEST_F(SegSpace, FailedIndexCreationLeavesNoTableOrSpace) {
    ASSERT_EQ(db_.ctx()->fs_count, 1);
    Group group = Statements(5500, 0x10);
    // An index of the same name already stands on another table: the
    // field index of the new segment cannot be made.
    ASSERT_EQ(db_.Exec("CREATE TABLE ROOT.OTHER ( x INTEGER )"), 0);
    ASSERT_EQ(db_.Exec("CREATE INDEX ROOT.AAF1_1 ON ROOT.OTHER ( x )"), 0);
    ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);

    KovSegment seg = Segment(5500, "AAF1");
    EXPECT_NE(KovDB_SegmentAdd(server(), &group.g, 0, nullptr, &seg), 0);
    EXPECT_FALSE(TableExists("AAF1"));
    EXPECT_TRUE(Column("SELECT name FROM ZELORVEX_SPACE").empty());
    KovSegment cur{};
    EXPECT_EQ(KovDB_SegmentGetCurrent(server(), 5500, &cur), kKovCSNotFound);

    // With the obstacle gone the segment gets its own space.
    ASSERT_EQ(db_.Exec("DROP INDEX ROOT.AAF1_1"), 0);
    ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    seg = Segment(5500, "AAF1");
    ASSERT_EQ(KovDB_SegmentAdd(server(), &group.g, 0, nullptr, &seg), 0);
    EXPECT_EQ(seg.mask & kKovSegOwnSpace, kKovSegOwnSpace);
    EXPECT_EQ(Column("SELECT name FROM ZELORVEX_SPACE"), std::vector<std::string>{"ROOT_AAF1"});
    ASSERT_EQ(KovDBP_SegmentDelete(server(), &seg, 0), 0);
    EXPECT_FALSE(TableExists("AAF1"));
}

TEST_F(Seg, ApplicationGroupReadsAreTheCataloguesOrFailWithout) {
    KovApplGroup g{};
    std::uint16_t count = 7;
    KovApplGroupIndex* defs = nullptr;
    // None installed: no group is read at all.
    KovDB_SetApplGroupReads(nullptr);
    EXPECT_EQ(KovDBP_ApplGroupGet(server(), 5600, &g), kKovCSFailed);
    EXPECT_EQ(KovDBP_ApplGroupIndexGet(server(), 5600, &count, &defs), kKovCSFailed);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(defs, nullptr);

    // The catalogue layer's reads answer.
    static int calls = 0;
    KovDBApplGroupReads mine = {
        [](KovServer*, std::int32_t agid, KovApplGroup*) { return ++calls, agid == 5600 ? 0 : 11; },
        [](KovServer*, std::int32_t, std::uint16_t* n, KovApplGroupIndex** d) {
            *n = 0;
            *d = nullptr;
            return 0;
        }};
    KovDB_SetApplGroupReads(&mine);
    EXPECT_EQ(KovDBP_ApplGroupGet(server(), 5600, &g), 0);
    EXPECT_EQ(KovDBP_ApplGroupGet(server(), 4711, &g), kKovCSNotFound);
    EXPECT_EQ(KovDBP_ApplGroupIndexGet(server(), 5600, &count, &defs), 0);
    EXPECT_EQ(calls, 2);
    KovDB_SetApplGroupReads(nullptr);
}

}  // namespace
}  // namespace zelseg_test
