// User, group, printer, storage and cabinet records: byte-exact wire forms
// at two levels, widths that change with level 7100, arrays, and every
// record round-tripping at each level of the matrix without leaks.
#include "wire/zelxdrcs_users.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zelxdrcs_testkit.h"

namespace zelxdrcs_users_test {

namespace {

using namespace xdrkit;

// ---------------------------------------------------------------------------
// Byte-exact forms.

TEST(XdrUsersWire, PrinterAtTwoLevels) {
    KovPrinter p{};
    p.pid = 3;
    std::strcpy(p.name, "lp");
    std::strcpy(p.description, "");
    // Twenty characters is longer than the old field and fits the new one. On the wire the text
    // takes 4 bytes of length, 21 with its terminator and 3 of fill, 28 in all.
    std::strcpy(p.queue, "QUEUE-NAME-OF-20-CHR");
    p.type = 'P';
    std::strcpy(p.upd_userid, "root");
    p.upd_date = 5;
    const Bytes high = Encode(ZelXDR_KovPrinter, &p, LevelBits(7100));
    EXPECT_EQ(high, Wire()
                        .I32(3)
                        .Text("lp")
                        .Text("")
                        .Text("QUEUE-NAME-OF-20-CHR")
                        .Byte('P')
                        .Text("root")
                        .U64(5)
                        .b);
    // Below 7100 the queue fits a 17-byte field and no update members go.
    EXPECT_EQ(Encode(ZelXDR_KovPrinter, &p, LevelBits(2114)),
              Wire().I32(3).Text("lp").Text("").Text("QUEUE-NAME-OF-20").Byte('P').b);

    // A 20-character queue sent at 7100 survives; a receiver below 7100 cuts
    // it to its 17-byte field.
    KovPrinter back{};
    // The third argument of the decode is 0 where RoundTrip passes ZEL_XDR_NOMAX. The calls on
    // single records in these tests succeed with either.
    MemStream m(LevelBits(7100));
    ASSERT_EQ(ZelXDR_KovPrinter(m.Decoder(high), &back, 0), 1);
    EXPECT_STREQ(back.queue, "QUEUE-NAME-OF-20-CHR");
    const Bytes old_form =
        Wire().I32(3).Text("lp").Text("").Text("QUEUE-NAME-OF-20-CHR").Byte('P').b;
    // The encoder cuts the queue itself at 2114, so a long queue at that level can be had only
    // from bytes written by hand. The decode must still succeed and end the text after 16
    // characters.
    KovPrinter cut{};
    MemStream o(LevelBits(2114));
    ASSERT_EQ(ZelXDR_KovPrinter(o.Decoder(old_form), &cut, 0), 1);
    EXPECT_STREQ(cut.queue, "QUEUE-NAME-OF-20");
}

KovUser* SampleUser() {
    // The caller owns the record and deletes it. Members not set here stay zero and show up as
    // empty texts in the expected bytes, and the three dates differ (100, 200, 300) so that one
    // sent in another's place is noticed.
    KovUser* u = new KovUser{};
    u->uid = 12;
    std::strcpy(u->userid, "ALONGUSERIDOFTWENTYFIVE12");  // 25 characters
    std::strcpy(u->name, "Name");
    std::strcpy(u->acct_info, "Acct");
    u->pid = 4;
    u->admin = 0x3;
    u->last_update = 100;
    u->time_out = 200;
    u->permissions = 3;
    std::strcpy(u->email, "a@b");
    std::strcpy(u->upd_userid, "adm");
    u->upd_date = 300;
    u->passwd_exp = 30;
    std::strcpy(u->uclass, "A");
    std::strcpy(u->miscVarda, "misc");
    return u;
}

// The user record up to and including last_update, user id of `uid`.
Wire UserHead(const std::string& uid, bool wide_date) {
    Wire w;
    // These values repeat what SampleUser sets, so the two functions have to change together. The
    // two empty texts after the user id stand for members SampleUser leaves unset.
    w.I32(12).Text(uid).Text("").Text("").Text("Name").Text("Acct");
    for (int i = 0; i < 9; ++i) w.Text("");  // company .. room
    w.Text("").Text("").Text("");            // phone, fax, cover_page
    w.I32(4).U32(3);
    // The date width is a parameter of its own because it does not follow the user id: with the
    // 7100 bit and no 2210 bit the id is wide while the date still takes 32 bits.
    return wide_date ? w.U64(100) : w.I32(100);
}

TEST(XdrUsersWire, UserMembersFollowTheirLevels) {
    // The members are gated by single level bits and not by the highest level present. The cases
    // below therefore combine bits by hand as well as through LevelBits, which gives the full set
    // a connection has at that level.
    KovUser* u = SampleUser();
    // 2114: narrow user id, 32-bit date, nothing gated.
    EXPECT_EQ(Encode(ZelXDR_KovUser, u, LevelBits(2114)),
              UserHead("ALONGUSERIDOFTWENTYF", false).b);
    // 7100 without 2210: wide user id, but neither time_out nor the e-mail
    // and update members.
    EXPECT_EQ(Encode(ZelXDR_KovUser, u, ZEL_XDR_V2114 | ZEL_XDR_V7100),
              UserHead("ALONGUSERIDOFTWENTYFIVE12", false).b);
    // 7100 (with 2210): all but the level-7125 members.
    const Wire at7100 = Wire(UserHead("ALONGUSERIDOFTWENTYFIVE12", true))
                            .U64(200)
                            .U32(3)
                            .Text("a@b")
                            .Text("adm")
                            .U64(300);
    // LevelBits(7100) brings the 2210 bit along, which turns the date wide and adds time_out, the
    // permissions, the e-mail and the update members after the head.
    EXPECT_EQ(Encode(ZelXDR_KovUser, u, LevelBits(7100)), at7100.b);
    // 7125: everything.
    Wire at7125(at7100);
    // The new members are appended to a copy of the 7100 form, so everything past at7100's length
    // is exactly what level 7125 adds. The case with that level alone depends on this.
    at7125.I32(30).Text("A").Text("");
    for (int i = 0; i < 7; ++i) at7125.Text("");  // dest .. routing
    at7125.Text("misc");
    EXPECT_EQ(Encode(ZelXDR_KovUser, u, LevelBits(7125)), at7125.b);
    // Level 7125 alone still brings its members, after the narrow head.
    Wire alone = UserHead("ALONGUSERIDOFTWENTYF", false);
    // The tail is cut out of at7125 by offset: passwd_exp in 4 bytes, "A" in 8, eight empty texts
    // in 64 and "misc" in 12, together 88 bytes. It can be joined to another head unchanged
    // because the wire form is built of whole 4-byte words.
    alone.b.insert(alone.b.end(), at7125.b.begin() + static_cast<long>(at7100.b.size()),
                   at7125.b.end());
    EXPECT_EQ(Encode(ZelXDR_KovUser, u, ZEL_XDR_V7125), alone.b);
    delete u;
}

TEST(XdrUsersWire, StorageSetWithoutNodes) {
    KovStorageSet set{};
    set.sid = 2;
    std::strcpy(set.name, "s");
    set.load_type = 'L';
    set.word_7128 = 0xCAFE;
    // Level 7128 is not a row of the matrix, so its extra word is checked here. It comes last,
    // after the update members.
    const Bytes wire = Encode(ZelXDR_KovStorageSet, &set, LevelBits(7128));
    EXPECT_EQ(wire,
              Wire().I32(2).Text("s").Text("").Byte('L').U32(0).Text("").U64(0).U32(0xCAFE).b);
    // At 2114 the message ends with the node count: neither the update members nor the 7128 word
    // are sent.
    EXPECT_EQ(Encode(ZelXDR_KovStorageSet, &set, LevelBits(2114)),
              Wire().I32(2).Text("s").Text("").Byte('L').U32(0).b);
    KovStorageSet back{};
    MemStream m(LevelBits(7128));
    ASSERT_EQ(ZelXDR_KovStorageSet(m.Decoder(wire), &back, 0), 1);
    EXPECT_EQ(back.nodes, nullptr);
    EXPECT_EQ(back.num_nodes, 0);
    EXPECT_EQ(back.word_7128, 0xCAFEu);
}

TEST(XdrUsersWire, CabinetWithFolders) {
    KovCabinet c{};
    c.cid = 1;
    std::strcpy(c.name, "cab");
    std::strcpy(c.upd_userid, "u");
    c.upd_date = 9;
    c.id_perms = {77, 0xF};
    // The folder array is on the stack, so this record is encoded and not released through its
    // routine. Its ids follow the count as bare words.
    KovFid folders[] = {10, 20};
    c.folders = folders;
    c.num_folders = 2;
    // The update members travel at every level.
    EXPECT_EQ(Encode(ZelXDR_KovCabinet, &c, LevelBits(2114)), Wire()
                                                                  .I32(1)
                                                                  .Text("cab")
                                                                  .Text("")
                                                                  .Text("u")
                                                                  .I32(9)
                                                                  .I32(77)
                                                                  .U32(0xF)
                                                                  .U32(2)
                                                                  .I32(10)
                                                                  .I32(20)
                                                                  .b);
}

TEST(XdrUsersWire, ArrayCountsAreChecked) {
    // A node count the bytes cannot hold fails before anything is kept.
    const Bytes wire = Wire().I32(2).Text("s").Text("").Byte('L').U32(5).b;
    // The message stops right after the count, so five nodes are promised and no bytes remain for
    // them.
    KovStorageSet back{};
    MemStream m(LevelBits(2114));
    EXPECT_EQ(ZelXDR_KovStorageSet(m.Decoder(wire), &back, 0), 0);
    // A record whose decode failed can still be passed to ZelXDR_Free, and has to be whenever the
    // decoder might have allocated something before it gave up. Afterwards the pointer must be
    // null.
    ZelXDR_Free(ZelXDR_KovStorageSet, &back);
    EXPECT_EQ(back.nodes, nullptr);
}

// ---------------------------------------------------------------------------
// Every record at every level.

template <size_t N>
void FillPlain(void* r) {
    Pattern(r, N);
}
void FillPrinterOptions(void* r) {
    // Pattern also writes letters over buf, so the heap text is assigned after it. The text comes
    // from strdup because the round trip releases it through the record's routine.
    Pattern(r, sizeof(KovPrinterOptions));
    static_cast<KovPrinterOptions*>(r)->buf = strdup("COPIES=2");
}
void FillStorageSet(void* r) {
    KovStorageSet* s = static_cast<KovStorageSet*>(r);
    Pattern(s, sizeof *s);
    // The count is set after the pattern, which would leave a huge number made of letters there,
    // and must match the three nodes allocated below.
    s->num_nodes = 3;
    s->nodes = static_cast<KovStorageNode*>(std::calloc(3, sizeof(KovStorageNode)));
    Pattern(s->nodes, 3 * sizeof(KovStorageNode));
}
void FillCabinet(void* r) {
    KovCabinet* c = static_cast<KovCabinet*>(r);
    Pattern(c, sizeof *c);
    c->num_folders = 4;
    c->folders = static_cast<KovFid*>(std::calloc(4, sizeof(KovFid)));
    // The ids 100 to 103 differ from one another, unlike a fill with one value, so the second
    // encoding differs if the decoder mixes up elements.
    for (int i = 0; i < 4; ++i) c->folders[i] = 100 + i;
}
void FillNamedQuery(void* r) {
    Pattern(r, sizeof(KovNamedQuery));
    // As with the printer options, the pointer must be replaced after the pattern and own heap
    // memory.
    static_cast<KovNamedQuery*>(r)->buf = strdup("WHERE a = 1");
}

// A record that owns memory needs a filler of its own. Adding a pointer to a record that uses
// FillPlain means writing one, or the encoder would follow an address made of letters.
const RecordCase kCases[] = {
    {"KovUser", ZelXDR_KovUser, sizeof(KovUser), FillPlain<sizeof(KovUser)>},
    {"KovGroup", ZelXDR_KovGroup, sizeof(KovGroup), FillPlain<sizeof(KovGroup)>},
    {"KovUsrGrpId", ZelXDR_KovUsrGrpId, sizeof(KovUsrGrpId), FillPlain<sizeof(KovUsrGrpId)>},
    {"KovPrinter", ZelXDR_KovPrinter, sizeof(KovPrinter), FillPlain<sizeof(KovPrinter)>},
    {"KovPrinterOptions", ZelXDR_KovPrinterOptions, sizeof(KovPrinterOptions), FillPrinterOptions},
    {"KovStorageNode", ZelXDR_KovStorageNode, sizeof(KovStorageNode),
     FillPlain<sizeof(KovStorageNode)>},
    {"KovStorageSet", ZelXDR_KovStorageSet, sizeof(KovStorageSet), FillStorageSet},
    {"KovIdCabinet", ZelXDR_KovIdCabinet, sizeof(KovIdCabinet), FillPlain<sizeof(KovIdCabinet)>},
    {"KovCabinet", ZelXDR_KovCabinet, sizeof(KovCabinet), FillCabinet},
    {"KovNamedQuery", ZelXDR_KovNamedQuery, sizeof(KovNamedQuery), FillNamedQuery},
};

TEST(XdrUsersRecords, EveryRecordRoundTripsAtEveryLevel) {
    // Both directions go through the same routine here, so a mistake made alike in encoding and
    // decoding passes. The byte-exact tests above are what pins the layout itself.
    RoundTripAll(kCases);
}

}  // namespace
}  // namespace zelxdrcs_users_test
