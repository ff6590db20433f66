// Report-distribution records: byte-exact wire forms (raw banner formats,
// empty bundles, long report queries), and every record round-tripping at
// each level of the matrix without leaks.
#include "wire/zelxdrcs_rd.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zelxdrcs_testkit.h"

namespace zelxdrcs_rd_test {

namespace {

using namespace xdrkit;

// The audit members with the given dates, empty user ids.
Wire& Audit(Wire& w, bool wide, int64_t created, int64_t updated) {
    // Both users come first in their pair, then the date that belongs to them. The narrow form
    // keeps the low 32 bits of a date: 0x1'0000'0002 goes out as 2 at level 2114 and as the words
    // 1 and 2 when wide is true.
    w.Text("");
    wide ? w.U64(static_cast<uint64_t>(created)) : w.I32(static_cast<int32_t>(created));
    w.Text("");
    return wide ? w.U64(static_cast<uint64_t>(updated)) : w.I32(static_cast<int32_t>(updated));
}

TEST(XdrRdWire, BannerFormatIsRawBytes) {
    KovRDBanner b{};
    b.ban_id = 5;
    std::strcpy(b.name, "top");
    b.type = 'H';
    b.sequence = 2;
    // The bytes run from 0xFF down to 0x87, none of them zero or ASCII, so a format handled as
    // text, by conversion or by stopping at a terminator, would not match the expected bytes.
    for (int i = 0; i < 121; ++i) b.format[i] = static_cast<unsigned char>(0xFF - i);
    b.create_date = 1;
    b.update_date = 0x1'0000'0002;
    for (uint32_t level : {2114u, 8400u}) {
        // This mirrors the encoder's switch to 64-bit dates at 2210. The two levels tried lie on
        // either side of it.
        const bool wide = level >= 2210;
        Wire w;
        w.I32(5).Text("top").Text("").Byte('H').U32(2).Raw(b.format, 121);
        Audit(w, wide, 1, 0x1'0000'0002);
        const Bytes wire = Encode(ZelXDR_KovRDBanner, &b, LevelBits(level));
        EXPECT_EQ(wire, w.b) << level;
        // Banner id, name, description, type, sequence: 28 bytes; the format
        // 124 whatever it holds.
        EXPECT_EQ(std::memcmp(wire.data() + 28, b.format, 121), 0);
    }
}

TEST(XdrRdWire, BundleWithoutBannersOrReports) {
    // Value-initialisation leaves both counts zero and both array pointers null, which is the case
    // under test.
    KovRDBundle* b = new KovRDBundle{};
    b->bun_id = 1;
    std::strcpy(b->name, "daily");
    b->notify = 'Y';
    b->notify_type = 6;
    b->notify_id = 9;
    b->transform = 2;
    b->manifest = 1;
    std::strcpy(b->lang, "ENU");
    Wire w;
    w.I32(1).Text("daily").Text("").Byte('Y').U32(6).I32(9).I32(2).Byte(1).Text("ENU");
    w.U32(0).U32(0);  // two zero counts
    Audit(w, true, 0, 0);
    const Bytes wire = Encode(ZelXDR_KovRDBundle, b, LevelBits(7100));
    EXPECT_EQ(wire, w.b);
    KovRDBundle* back = new KovRDBundle{};
    MemStream m(LevelBits(7100));
    ASSERT_EQ(ZelXDR_KovRDBundle(m.Decoder(wire), back, 0), 1);
    // A zero count must leave the pointers null. Nothing was allocated by the decoder then, so a
    // plain delete is enough and ZelXDR_Free is not needed.
    EXPECT_EQ(back->banners, nullptr);
    EXPECT_EQ(back->reports, nullptr);
    delete back;
    delete b;
}

TEST(XdrRdWire, ReportQueryTravelsWhole) {
    KovRDReport* r = new KovRDReport{};
    // The record starts zeroed, so the byte after the 32700 letters ends the text for the encoder
    // and for strlen below.
    std::memset(r->sqlstr, 'x', 32700);
    const Bytes wire = Encode(ZelXDR_KovRDReport, r, LevelBits(8400));
    KovRDReport* back = new KovRDReport{};
    MemStream m(LevelBits(8400));
    ASSERT_EQ(ZelXDR_KovRDReport(m.Decoder(wire), back, 0), 1);
    EXPECT_EQ(std::strlen(back->sqlstr), 32700u);
    delete back;
    delete r;
}

TEST(XdrRdWire, DistributionWithRecipients) {
    KovRDDist d{};
    d.dis_id = 1;
    d.bun_id = 2;
    d.sched_id = 3;
    d.sched_state = 'A';
    d.delivery = 'E';
    d.notify = 'N';
    // The recipients live on the stack. That works because this record is encoded and not handed
    // to ZelXDR_Free, which releases what a record points to.
    KovRDRecipient rec[] = {{10, 'U'}, {11, 'G'}};
    d.recipients = rec;
    d.num_recipients = 2;
    Wire w;
    w.I32(1).I32(2).I32(3).Byte('A').Text("").Text("").Byte('E').Byte('N').U32(0).I32(0);
    // The array is its count followed by the elements with no framing between them: 4 bytes for
    // the count and 8 for each recipient, 20 in all.
    w.U32(2).I32(10).Byte('U').I32(11).Byte('G');
    Audit(w, false, 0, 0);
    EXPECT_EQ(Encode(ZelXDR_KovRDDist, &d, LevelBits(2114)), w.b);
}

TEST(XdrRdWire, RecipientDetailsAreOptional) {
    KovRDRecipInfo info{};
    // A null pointer travels as the single word 1, where 0 would announce a record that follows.
    // Two absent details therefore make 8 bytes.
    EXPECT_EQ(Encode(ZelXDR_KovRDRecipInfo, &info, LevelBits(8400)), Wire().U32(1).U32(1).b);
}

// ---------------------------------------------------------------------------
// Every record at every level.

template <size_t N>
void FillPlain(void* r) {
    // This suits records that hold no pointers, since a pointer filled with letters would be
    // followed by the encoder. The size is a template argument because RecordCase::fill receives
    // nothing but the record.
    Pattern(r, N);
}
void FillBundle(void* r) {
    KovRDBundle* b = static_cast<KovRDBundle*>(r);
    // The pattern has to come before the counts and pointers, which it would otherwise overwrite.
    // The arrays are heap blocks because RoundTrip releases the original through the record's
    // routine.
    Pattern(b, sizeof *b);
    b->num_banners = 2;
    b->banners = static_cast<KovRDBanner*>(std::calloc(2, sizeof(KovRDBanner)));
    Pattern(b->banners, 2 * sizeof(KovRDBanner));
    b->num_reports = 2;
    b->reports = static_cast<KovRDReport*>(std::calloc(2, sizeof(KovRDReport)));
    Pattern(b->reports, 2 * sizeof(KovRDReport));
}
void FillDist(void* r) {
    KovRDDist* d = static_cast<KovRDDist*>(r);
    Pattern(d, sizeof *d);
    d->num_recipients = 3;
    d->recipients = static_cast<KovRDRecipient*>(std::calloc(3, sizeof(KovRDRecipient)));
    Pattern(d->recipients, 3 * sizeof(KovRDRecipient));
}
void FillRecipInfo(void* r) {
    KovRDRecipInfo* i = static_cast<KovRDRecipInfo*>(r);
    // The record itself is not patterned: RoundTrip hands it over zeroed and both pointers are set
    // here.
    i->user = static_cast<KovUser*>(std::calloc(1, sizeof(KovUser)));
    Pattern(i->user, sizeof(KovUser));
    i->printer = static_cast<KovPrinter*>(std::calloc(1, sizeof(KovPrinter)));
    Pattern(i->printer, sizeof(KovPrinter));
}

const RecordCase kCases[] = {
    {"KovRDBanner", ZelXDR_KovRDBanner, sizeof(KovRDBanner), FillPlain<sizeof(KovRDBanner)>},
    {"KovRDReport", ZelXDR_KovRDReport, sizeof(KovRDReport), FillPlain<sizeof(KovRDReport)>},
    {"KovRDSchedule", ZelXDR_KovRDSchedule, sizeof(KovRDSchedule),
     FillPlain<sizeof(KovRDSchedule)>},
    {"KovRDSystemOptions", ZelXDR_KovRDSystemOptions, sizeof(KovRDSystemOptions),
     FillPlain<sizeof(KovRDSystemOptions)>},
    {"KovRDRecipient", ZelXDR_KovRDRecipient, sizeof(KovRDRecipient),
     FillPlain<sizeof(KovRDRecipient)>},
    {"KovRDBundle", ZelXDR_KovRDBundle, sizeof(KovRDBundle), FillBundle},
    {"KovRDDist", ZelXDR_KovRDDist, sizeof(KovRDDist), FillDist},
    {"KovRDLoadInfo", ZelXDR_KovRDLoadInfo, sizeof(KovRDLoadInfo),
     FillPlain<sizeof(KovRDLoadInfo)>},
    {"KovRDSchedInfo", ZelXDR_KovRDSchedInfo, sizeof(KovRDSchedInfo),
     FillPlain<sizeof(KovRDSchedInfo)>},
    {"KovRDRecipInfo", ZelXDR_KovRDRecipInfo, sizeof(KovRDRecipInfo), FillRecipInfo},
};

TEST(XdrRdRecords, EveryRecordRoundTripsAtEveryLevel) {
    // Ten records at the four matrix levels give 40 round trips, each followed by three decodes of
    // a cut message that must fail.
    RoundTripAll(kCases);
}

}  // namespace
}  // namespace zelxdrcs_rd_test
