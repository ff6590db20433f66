// Connection, identity and system records: byte-exact wire forms at two
// levels, the cut of the short user id, dates across level 2210, and every
// record round-tripping at each level of the matrix without leaks.
#include "wire/zelxdrcs_ident.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zelxdrcs_testkit.h"

namespace zelxdrcs_ident_test {

namespace {

using namespace xdrkit;

// Levels are sets of bits here, where the document tests pass plain numbers. This set has the
// steps through 2209 and lacks the one for 2210.
constexpr uint32_t kBelow2210 = ZEL_XDR_V2114 | ZEL_XDR_V2208 | ZEL_XDR_V2209;

// ---------------------------------------------------------------------------
// Byte-exact forms.

KovSystem SampleSystem() {
    KovSystem s{};
    s.passwd_exp = 90;
    s.passwd_min_len = 8;
    // The value shows the narrowing: cut to 32 bits it becomes 0x10.
    s.time_out = 0x1'0000'0010;  // wider than 32 bits
    s.syslog_mask = 0x11;
    s.exitlog_mask = 0x22;
    s.sys_mask = 0x3;
    std::strcpy(s.upd_userid, "admin");
    s.upd_date = 1700000000;
    std::strcpy(s.buf_resv, "TRACE=1");
    s.sys_mask2 = 0x44;
    s.min_gid = 80001;
    return s;
}

// The six leading members keep their order at every level tested, and only the width of time_out
// changes among them. The members from upd_userid on are filled in at all three levels but may
// appear only at 8400.
TEST(XdrIdentWire, SystemAtEachLevel) {
    KovSystem s = SampleSystem();
    // Below 2210: 24 bytes, the date as its low 32 bits.
    EXPECT_EQ(Encode(ZelXDR_KovSystem, &s, kBelow2210),
              Wire().I32(90).U32(8).U32(0x10).U32(0x11).U32(0x22).U32(3).b);
    // At 2210 (below 7100): 28 bytes, the date whole.
    EXPECT_EQ(Encode(ZelXDR_KovSystem, &s, LevelBits(2210)),
              Wire().I32(90).U32(8).U64(0x1'0000'0010).U32(0x11).U32(0x22).U32(3).b);
    // At 8400 every member.
    EXPECT_EQ(Encode(ZelXDR_KovSystem, &s, LevelBits(8400)), Wire()
                                                                 .I32(90)
                                                                 .U32(8)
                                                                 .U64(0x1'0000'0010)
                                                                 .U32(0x11)
                                                                 .U32(0x22)
                                                                 .U32(3)
                                                                 .Text("admin")
                                                                 .U64(1700000000)
                                                                 .Text("TRACE=1")
                                                                 .U32(0x44)
                                                                 .I32(80001)
                                                                 .b);
}

TEST(XdrIdentWire, ServerCarriesShortIdentityAndOldSecurityId) {
    // The braces clear the whole record, so sec_id starts out null and the first encode takes the
    // branch without a security id.
    KovServer* server = new KovServer{};
    server->conn.flags1 = 0x50100000;
    server->client_flags = 0x20;
    server->os = {kKovOSThisServer, 13488};
    std::strcpy(server->msg_info.user_id, "ABCDEFGHIJKLMNOPQRSTUVWXY");  // 25 characters
    std::strcpy(server->msg_info.identity, "job7");
    server->msg_info.pid = 4242;
    // The alias is filled so that sending it by mistake would change the bytes.
    std::strcpy(server->msg_info.alias, "never sent here");
    // These seven members are the same with and without a security id, so each expectation below
    // is a copy of this head with its own ending.
    const Wire head = Wire()
                          .U32(0x50100000)
                          .U32(0x20)
                          .I32(15)
                          .U32(13488)
                          .Text("ABCDEFGHIJKLMNOPQRST")  // cut to 20 in a copy
                          .Text("job7")
                          .I32(4242);
    // Without a security id: the marker 1 ends the record.
    EXPECT_EQ(Encode(ZelXDR_KovServer, server, LevelBits(8400)), Wire(head).U32(1).b);
    // The cut must not be made in the caller's record: all 25 characters are still there after
    // encoding.
    EXPECT_STREQ(server->msg_info.user_id, "ABCDEFGHIJKLMNOPQRSTUVWXY");

    // With one: marker 0, then the id with its date as 32 bits even at 8400.
    KovSecId id{};
    id.user = 7;
    id.list = const_cast<char*>("= 7");
    id.authority = 0x5;
    // The low word is 0x80000001. The 2 above it is lost on the wire, and the sign bit of what
    // remains makes the date negative on arrival.
    id.last_activity = 0x2'8000'0001;
    // The id is a local variable and its list a literal, so this server must not be passed to
    // ZelXDR_Free. It is only deleted at the end.
    server->sec_id = &id;
    const Bytes with_id = Encode(ZelXDR_KovServer, server, LevelBits(8400));
    EXPECT_EQ(with_id, Wire(head).U32(0).I32(7).Text("= 7").U32(5).I32(int32_t(0x80000001)).b);

    // Decoding brings the id back with its date sign-extended.
    MemStream m(LevelBits(8400));
    KovServer* back = new KovServer{};
    ASSERT_EQ(ZelXDR_KovServer(m.Decoder(with_id), back, ZEL_XDR_NOMAX), 1);
    EXPECT_STREQ(back->msg_info.user_id, "ABCDEFGHIJKLMNOPQRST");
    ASSERT_NE(back->sec_id, nullptr);
    EXPECT_STREQ(back->sec_id->list, "= 7");
    // 0x80000001 read as a signed 32-bit number is -2147483648 + 1.
    EXPECT_EQ(back->sec_id->last_activity, -2147483647);
    // This releases the decoded id with its list and clears the pointer. The record itself came
    // from new, so delete follows.
    ZelXDR_Free(ZelXDR_KovServer, back);
    EXPECT_EQ(back->sec_id, nullptr);
    delete back;
    delete server;
}

TEST(XdrIdentWire, ServerWithoutSecurityIdDecodesNull) {
    KovServer* server = new KovServer{};
    const Bytes wire = Encode(ZelXDR_KovServer, server, LevelBits(2114));
    MemStream m(LevelBits(2114));
    KovServer* back = new KovServer{};
    ASSERT_EQ(ZelXDR_KovServer(m.Decoder(wire), back, ZEL_XDR_NOMAX), 1);
    EXPECT_EQ(back->sec_id, nullptr);
    // No release is needed before this, as the decode left sec_id null and the record owns nothing
    // else that was allocated.
    delete back;
    delete server;
}

TEST(XdrIdentWire, MsgInfoGrowsWithTheLevels) {
    KovMsgInfo info{};
    std::strcpy(info.user_id, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    std::strcpy(info.identity, "id");
    info.pid = 9;
    std::strcpy(info.alias, "al");
    info.log_override = -1;
    info.syslog_mask = 1;
    info.exitlog_mask = 2;
    info.applgrp_log_mask = 3;
    // Below the longer forms the user id is cut from 25 to 20 characters. At 7123 it goes out
    // whole, unlike in the server record, which cuts it even at 8400.
    EXPECT_EQ(Encode(ZelXDR_KovMsgInfo, &info, LevelBits(2114)),
              Wire().Text("ABCDEFGHIJKLMNOPQRST").Text("id").I32(9).b);
    EXPECT_EQ(Encode(ZelXDR_KovMsgInfo, &info, LevelBits(7123)),
              Wire().Text("ABCDEFGHIJKLMNOPQRSTUVWXY").Text("id").I32(9).Text("al").b);
    // The log override and the three masks come in together at this level, behind the unchanged
    // form of 7123.
    EXPECT_EQ(Encode(ZelXDR_KovMsgInfo, &info, LevelBits(7125)),
              Wire()
                  .Text("ABCDEFGHIJKLMNOPQRSTUVWXY")
                  .Text("id")
                  .I32(9)
                  .Text("al")
                  .I32(-1)
                  .U32(1)
                  .U32(2)
                  .U32(3)
                  .b);
}

TEST(XdrIdentWire, DatesAndGatedScalars) {
    // 2^31 seconds below 2210 arrives negative.
    int64_t date = 2147483648;
    const Bytes low = Encode(ZelXDR_KovDateType, &date, kBelow2210);
    EXPECT_EQ(low, Wire().U32(0x80000000).b);
    // Narrowing must work on a copy, as the caller's date keeps its full value.
    EXPECT_EQ(date, 2147483648);
    MemStream m(kBelow2210);
    int64_t back = 0;
    ASSERT_EQ(ZelXDR_KovDateType(m.Decoder(low), &back, 0), 1);
    // The word 0x80000000 is widened with its sign, so 2^31 comes back as -2^31.
    EXPECT_EQ(back, -2147483648LL);

    uint32_t support = 0x1234;
    // The peer at 2114 gets no bytes at all for this value, not a zero in its place.
    EXPECT_TRUE(Encode(ZelXDR_KovServerSupport, &support, ZEL_XDR_V2114).empty());
    EXPECT_EQ(Encode(ZelXDR_KovServerSupport, &support, LevelBits(2208)), Wire().U32(0x1234).b);

    int16_t nid = -2;
    // The 16-bit -2 is widened with its sign to a full word.
    EXPECT_EQ(Encode(ZelXDR_KovNid, &nid, 0), Wire().U32(0xFFFFFFFE).b);
    KovByte byte = 0xAB;
    // The byte stands first in its word with three zero bytes behind it, which read as one number
    // gives 0xAB000000.
    EXPECT_EQ(Encode(ZelXDR_KovByte, &byte, 0), Wire().U32(0xAB000000).b);
}

TEST(XdrIdentWire, MsgFieldByKind) {
    KovMsgField s{};
    // The kind decides which member is sent: 'S' takes the string pointer, 'I' the text held in
    // the record itself.
    s.kind = 'S';
    s.string = "hello";
    EXPECT_EQ(Encode(ZelXDR_KovMsgField, &s, 0), Wire().Byte('S').Text("hello").b);
    KovMsgField n{};
    n.kind = 'I';
    std::memset(n.text, '9', 39);  // longer than the wire's 32 characters
    EXPECT_EQ(Encode(ZelXDR_KovMsgField, &n, 0), Wire().Byte('I').Text(std::string(32, '9')).b);
}

TEST(XdrIdentWire, VersionTextsAreCutToTheirFields) {
    KovServerVersion* v = new KovServerVersion{};
    std::strcpy(v->version, "10.5");
    // With no terminator in the field, the encoder has to stop at the field's size; a plain strlen
    // would run on into the members behind it.
    std::memset(v->os_name, 'L', sizeof v->os_name);  // full, no terminator
    const Bytes wire = Encode(ZelXDR_KovServerVersion, v, 0);
    // The texts that were not filled are still sent, each as an empty one, so a reader finds all
    // seven in place.
    EXPECT_EQ(wire, Wire()
                        .Text("10.5")
                        .Text(std::string(32, 'L'))
                        .Text("")
                        .Text("")
                        .Text("")
                        .Text("")
                        .Text("")
                        .b);
    delete v;
}

// ---------------------------------------------------------------------------
// Every record at every level.

void FillServer(void* r) {
    KovServer* s = static_cast<KovServer*>(r);
    // The pattern is laid over the entire record, pointers included. The id and its list are set
    // after it, as the other order would overwrite them with bytes that are no addresses.
    Pattern(s, sizeof *s);
    s->sec_id = static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId)));
    Pattern(s->sec_id, sizeof(KovSecId));
    // Allocated with strdup, and the id with calloc, because the round trip ends in a release that
    // frees them.
    s->sec_id->list = strdup("IN (7, 8)");
}
void FillSecId(void* r) {
    Pattern(r, sizeof(KovSecId));
    static_cast<KovSecId*>(r)->list = strdup("= 12");
}
void FillMsgFieldString(void* r) {
    Pattern(r, sizeof(KovMsgField));
    // The kind is set after the pattern, since it decides whether the routine follows the string
    // pointer.
    static_cast<KovMsgField*>(r)->kind = 'S';
    static_cast<KovMsgField*>(r)->string = strdup("a string value");
}
void FillMsgFieldText(void* r) {
    Pattern(r, sizeof(KovMsgField));
    static_cast<KovMsgField*>(r)->kind = 'N';
    // Other kinds do not send the string, but the pattern has left stray bytes in the pointer, so
    // it is cleared before a release can see it.
    static_cast<KovMsgField*>(r)->string = nullptr;
}
// The size is a template argument so that each instance has the plain void(void*) form the table
// stores. It suits records without pointers, as nothing is put right after the pattern.
template <size_t N>
void FillPlain(void* r) {
    Pattern(r, N);
}

// Each row gives a name, the routine, the size of the record and its filler. The old security id
// shares the record and filler of the new one and differs in its routine, and the message field
// has a row for each way of carrying its value.
const RecordCase kCases[] = {
    {"KovOSInfo", ZelXDR_KovOSInfo, sizeof(KovOSInfo), FillPlain<sizeof(KovOSInfo)>},
    {"KovMsgInfo", ZelXDR_KovMsgInfo, sizeof(KovMsgInfo), FillPlain<sizeof(KovMsgInfo)>},
    {"KovSecId", ZelXDR_KovSecId, sizeof(KovSecId), FillSecId},
    {"KovSecIdOld", ZelXDR_KovSecIdOld, sizeof(KovSecId), FillSecId},
    {"KovSystem", ZelXDR_KovSystem, sizeof(KovSystem), FillPlain<sizeof(KovSystem)>},
    {"KovServer", ZelXDR_KovServer, sizeof(KovServer), FillServer},
    {"KovServerVersion", ZelXDR_KovServerVersion, sizeof(KovServerVersion),
     FillPlain<sizeof(KovServerVersion)>},
    {"KovMsgField S", ZelXDR_KovMsgField, sizeof(KovMsgField), FillMsgFieldString},
    {"KovMsgField N", ZelXDR_KovMsgField, sizeof(KovMsgField), FillMsgFieldText},
};

TEST(XdrIdentRecords, EveryRecordRoundTripsAtEveryLevel) {
    // A new record is covered at every level by adding a row to the table; its filler must replace
    // each pointer that the pattern has overwritten.
    RoundTripAll(kCases);
}

}  // namespace
}  // namespace zelxdrcs_ident_test
