// Request and response headers: the bytes at the levels that change them,
// the levels an exchange takes from the connection record, the logon texts
// that travel complemented, codes without a body, and the trace that never
// shows a logon or user body.
#include "wire/zelxport_hdr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/zelicu.h"
#include "platform/zeltrace.h"
#include "zelxdrcs_testkit.h"

namespace zelxport_hdr_test {

namespace {

using xdrkit::Bytes;
using xdrkit::MemStream;
using xdrkit::Wire;

// A connection record at `level` with a recognisable identity.
KovServer Connection(uint32_t level) {
    // Value initialisation leaves everything not set below zero or null, so the expected bytes
    // need to name just the members given here.
    KovServer s{};
    ZelXDR_LevelCapabilities(level, &s.conn.flags1, &s.conn.flags2);
    s.client_flags = 0x20;
    s.os = {15, 13488};
    std::strcpy(s.msg_info.user_id, "alice");
    std::strcpy(s.msg_info.identity, "acct");
    s.msg_info.pid = 4242;
    std::strcpy(s.msg_info.alias, "al");
    s.msg_info.log_override = -1;
    s.msg_info.syslog_mask = 2;
    s.msg_info.exitlog_mask = 3;
    s.msg_info.applgrp_log_mask = 4;
    std::memset(s.server_id, 0x5A, sizeof s.server_id);
    return s;
}

// The record's wire part: first word, client flags, OS, short identity,
// no security id.
Wire& ServerPart(Wire& w, const KovServer& s) {
    // The leading 0 marks the record as present and the closing 1 marks the security id as null.
    // RequestWithoutRecord shows the same marker from the other side, where a null record is sent
    // as a single 1.
    return w.U32(0)
        .U32(s.conn.flags1)
        .U32(s.client_flags)
        .I32(15)
        .U32(13488)
        .Text("alice")
        .Text("acct")
        .I32(4242)
        .U32(1);
}

// Code 17 carries one id.
KovXPortRequest FolderDelete(KovServer* server) {
    KovXPortRequest r;
    // The second argument, 1, clears the body, so the id has to be set after this call and not
    // before it. The 0 and 25 are the request and response acknowledgement intervals.
    KovXPORTP_InitRequest(&r, 1, server, 17, 0, 25, kKovXPortChunkAny);
    r.body.i1 = 77;
    return r;
}

TEST(XportHeader, RequestAtLevel8400) {
    KovServer server = Connection(8400);
    KovXPortRequest r = FolderDelete(&server);
    // The stream starts with no level bits, so the bits checked after encoding can only have come
    // from the connection record.
    MemStream m(0);
    ASSERT_EQ(KovXPORTP_XDRRequest(m.Encoder(), &r), 1);

    Wire w;
    // The second capability word follows straight after the record's short part, but the record's
    // other newer members wait until behind the reserved text. The user id therefore travels
    // twice: once in the short identity and again in front of the alias. The one-word body comes
    // last.
    ServerPart(w, server)
        .U32(server.conn.flags2)
        .I32(17)
        .U32(0)
        .U32(25)
        .U32(0xFFFFFFFF)
        .U32(0)  // the reserved text, null
        .Raw(server.server_id, 64)
        .Text("alice")
        .Text("al")
        .I32(-1)
        .U32(2)
        .U32(3)
        .U32(4)
        .I32(77);
    EXPECT_EQ(m.out, w.b);
    EXPECT_EQ(m.xdr.levels, xdrkit::LevelBits(8400));

    // The receiver learns the levels from the record and reads it all back.
    MemStream d(0);
    // The request is zeroed first because the decoder allocates a record of its own and hangs it
    // on the server pointer.
    KovXPortRequest got{};
    ASSERT_EQ(KovXPORTP_XDRRequest(d.Decoder(m.out), &got), 1);
    // Position equal to length shows that the decoder consumed exactly what the encoder wrote,
    // with no member skipped or read twice.
    EXPECT_EQ(d.pos, m.out.size());
    EXPECT_EQ(d.xdr.levels, xdrkit::LevelBits(8400));
    ASSERT_NE(got.server, nullptr);
    EXPECT_EQ(got.func, 17);
    EXPECT_EQ(got.resp_ack, 25u);
    EXPECT_EQ(got.chunk_size, 0xFFFFFFFFu);
    EXPECT_STREQ(got.server->msg_info.alias, "al");
    EXPECT_EQ(got.server->msg_info.log_override, -1);
    EXPECT_EQ(got.server->msg_info.applgrp_log_mask, 4u);
    // The server id is 64 raw bytes without a terminator, so it is compared with memcmp and not as
    // text.
    EXPECT_EQ(std::memcmp(got.server->server_id, server.server_id, 64), 0);
    EXPECT_EQ(got.body.i1, 77);
    // Releasing is for the decoded request, whose record is on the heap. The request that was
    // encoded points at the local server and must not be passed here.
    ZelXDR_Free(KovXPORTP_XDRRequestProc, &got);
    EXPECT_EQ(got.server, nullptr);
}

// Without 2208 the second word stays off the wire and the receiver runs
// with 2114 at most, whatever the sender's second word says.
TEST(XportHeader, RequestAtLevel2114) {
    KovServer server = Connection(2114);
    server.conn.flags2 = ZEL_CAP2_8400 | ZEL_CAP2_7100;  // not sent, not used
    KovXPortRequest r = FolderDelete(&server);
    // Here the stream starts with every level on, the opposite of the 8400 test: the record has to
    // take levels away, not just add them.
    MemStream m(ZEL_XDR_V_ALL);
    ASSERT_EQ(KovXPORTP_XDRRequest(m.Encoder(), &r), 1);

    Wire w;
    ServerPart(w, server).I32(17).U32(0).U32(25).U32(0xFFFFFFFF).U32(0).I32(77);
    EXPECT_EQ(m.out, w.b);
    EXPECT_EQ(m.xdr.levels, ZEL_XDR_V2114);

    MemStream d(ZEL_XDR_V_ALL);
    KovXPortRequest got{};
    ASSERT_EQ(KovXPORTP_XDRRequest(d.Decoder(m.out), &got), 1);
    EXPECT_EQ(d.xdr.levels, ZEL_XDR_V2114);
    // The sender's record had bits in this word. A zero here shows that they neither travelled nor
    // were made up by the decoder.
    EXPECT_EQ(got.server->conn.flags2, 0u);
    ZelXDR_Free(KovXPORTP_XDRRequestProc, &got);
}

// A request without a record derives no level and skips the gated members.
TEST(XportHeader, RequestWithoutRecord) {
    KovXPortRequest r = FolderDelete(nullptr);
    MemStream m(ZEL_XDR_V_ALL);
    ASSERT_EQ(KovXPORTP_XDRRequest(m.Encoder(), &r), 1);
    Wire w;
    // The words are the null marker, the code, the two acknowledgement intervals, the null
    // reserved text and the body. The chunk size of 0xFFFFFFFF is absent although the stream has
    // every level on, because that member depends on the record.
    w.U32(1).I32(17).U32(0).U32(25).U32(0).I32(77);
    EXPECT_EQ(m.out, w.b);
    EXPECT_EQ(m.xdr.levels, static_cast<uint32_t>(ZEL_XDR_V_ALL));
}

// A response has no connection record to take levels from, so these tests set them on the stream
// themselves. With none set, the wire is three words: 11, 66 and 5.
TEST(XportHeader, ResponseBelow2114IsResultCodeAndBody) {
    KovXPortResponse r;
    KovXPORTP_InitResponse(&r);
    r.rc = 11;
    r.func = 66;
    r.flags = 1;  // not sent
    std::strcpy(r.message, "not sent");
    r.body.i1 = 5;
    MemStream m(0);
    ASSERT_EQ(KovXPORTP_XDRResponse(m.Encoder(), &r), 1);
    EXPECT_EQ(m.out, Wire().I32(11).I32(66).I32(5).b);

    KovXPortResponse got{};
    // A stale value is planted so that the zero checked below proves the decoder clears a member
    // that is not on the wire, instead of leaving what the caller had.
    got.flags = 9;
    MemStream d(0);
    ASSERT_EQ(KovXPORTP_XDRResponse(d.Decoder(m.out), &got), 1);
    EXPECT_EQ(got.flags, 0u);
    EXPECT_EQ(got.body.i1, 5);
}

TEST(XportHeader, ResponseAt2208CarriesFlagsAndMessage) {
    KovXPortResponse r{};
    r.func = 2;  // the answer to a cancelled request
    r.flags = kKovXPortRespClose;
    std::strcpy(r.message, "cancelled");
    MemStream m(ZEL_XDR_V2114 | ZEL_XDR_V2208);
    ASSERT_EQ(KovXPORTP_XDRResponse(m.Encoder(), &r), 1);
    // The result code comes first, then the code 2, the close flag as 1, and the message at the
    // end. Code 2 adds no body bytes behind the message.
    EXPECT_EQ(m.out, Wire().I32(0).I32(2).U32(1).U32(0).Text("cancelled").b);

    KovXPortResponse got{};
    MemStream d(ZEL_XDR_V2114 | ZEL_XDR_V2208);
    ASSERT_EQ(KovXPORTP_XDRResponse(d.Decoder(m.out), &got), 1);
    EXPECT_STREQ(got.message, "cancelled");
    EXPECT_EQ(got.flags, kKovXPortRespClose);
    ZelXDR_Free(KovXPORTP_XDRResponseProc, &got);
}

// Codes without a body never reach a table: encoding fails after the
// header, a decoder keeps the header (so a server can answer 8), and the
// release frees what the header holds.
TEST(XportHeader, CodesWithoutBody) {
    // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int
    // literal. Codes 94 and 98 have a name but no body; 184 is one above 183, the highest code
    // whose name is checked below.
    for (KovXPortFunc code : {-1, -2147483647 - 1, 94, 98, 184, 100000}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(KovXPORTP_FuncHasBody(code));
        KovServer server = Connection(8400);
        KovXPortRequest r = FolderDelete(&server);
        r.func = code;
        MemStream m(0);
        EXPECT_EQ(KovXPORTP_XDRRequest(m.Encoder(), &r), 0);
        MemStream h(0);
        // The header is encoded on its own because the full encoder refuses these codes. This
        // gives the decoder a complete header to stop behind.
        ASSERT_EQ(KovXPORTP_XDRRequestHeader(h.Encoder(), &r), 1);
        Bytes wire = h.out;
        wire.insert(wire.end(), {0xDE, 0xAD, 0xBE, 0xEF});  // a body nobody reads

        MemStream d(0);
        KovXPortRequest got{};
        EXPECT_EQ(KovXPORTP_XDRRequest(d.Decoder(wire), &got), 0);
        EXPECT_EQ(got.func, code);
        // Stopping exactly four bytes short of the end shows that the whole header was read and
        // none of the bytes behind it.
        EXPECT_EQ(d.pos, wire.size() - 4);
        ASSERT_NE(got.server, nullptr);
        EXPECT_STREQ(got.server->msg_info.user_id, "alice");
        // A failed decode still leaves the caller owning the record, and the release has to cope
        // with a code that has no body entry.
        ZelXDR_Free(KovXPORTP_XDRRequestProc, &got);

        KovXPortResponse resp{};
        resp.func = code;
        MemStream rm(ZEL_XDR_V_ALL);
        EXPECT_EQ(KovXPORTP_XDRResponse(rm.Encoder(), &resp), 0);
        // This compares pointers, not text: the name must be the table's own entry. The condition
        // also keeps the table from being indexed with a negative or too large code.
        EXPECT_EQ(KovXPORTP_FuncName(code),
                  code == 94 || code == 98 ? KovTRACE_FUNC[code] : nullptr);
    }
}

TEST(XportHeader, FuncNames) {
    EXPECT_STREQ(KovXPORTP_FuncName(0), "XPORT_VERSION");
    EXPECT_STREQ(KovXPORTP_FuncName(3), "XPORT_SERVER_LOGIN");
    EXPECT_STREQ(KovXPORTP_FuncName(108), "XPORT_SERVER_UNIFIED_LOGIN");
    EXPECT_STREQ(KovXPORTP_FuncName(183), "XPORT_GET_LOAD_ID");
    // Codes 86 and 183 share one name, so a name cannot be mapped back to a single code.
    EXPECT_STREQ(KovXPORTP_FuncName(86), "XPORT_GET_LOAD_ID");
    // Since strncmp accepts no null pointer, every entry below the count has to be a real string,
    // including those of codes without a body.
    for (int i = 0; i < kKovXPortFuncCount; ++i) {
        EXPECT_EQ(std::strncmp(KovTRACE_FUNC[i], "XPORT_", 6), 0) << i;
    }
}

TEST(XportHeader, InitRequestKeepsOrClearsBody) {
    KovXPortRequest r;
    // The junk fill makes a member that the initialiser forgets visible: a null reserved text or
    // document below can only come from the call.
    std::memset(&r, 0x7F, sizeof r);
    KovServer server{};
    KovXPORTP_InitRequest(&r, 1, &server, 59, 1, 25, 7);
    EXPECT_EQ(r.server, &server);
    EXPECT_EQ(r.func, 59);
    EXPECT_EQ(r.req_ack, 1u);
    EXPECT_EQ(r.resp_ack, 25u);
    EXPECT_EQ(r.chunk_size, 7u);
    EXPECT_EQ(r.reserved, nullptr);
    EXPECT_EQ(r.body.doc, nullptr);
    r.body.i1 = 3;
    // With 0 as the second argument the header is rewritten but the body stays, so the 3 stored
    // above survives while the code changes from 59 to 2.
    KovXPORTP_InitRequest(&r, 0, &server, 2, 0, 0, 0);
    EXPECT_EQ(r.body.i1, 3);
    EXPECT_EQ(r.func, 2);
}

// ---------------------------------------------------------------------------
// Logon texts against a UCS-2 peer.

class XportLogon : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last argument makes this value replace one already in the environment, and it is set
        // before the startup call.
        setenv("VTLOCPATH", ZEL_BUILD_TREE "/locale", 1);
        ASSERT_EQ(KovICU_Startup(&startup_, nullptr), 0);
    }
    void TearDown() override {
        // The stream was created from the startup object, so it is destroyed first.
        ZelXDR_Destroy(&m_.xdr, 1);
        KovICU_Shutdown(startup_);
    }
    KovIcuStartup* startup_ = nullptr;
    MemStream m_{ZEL_XDR_V_ALL};
};

TEST_F(XportLogon, UserIdAndPasswordTravelComplemented) {
    ASSERT_EQ(ZelXDR_Create(&m_.xdr, startup_, 1208, 13488), 1);
    KovXPortBody body{};
    std::strcpy(body.text1, "ab");
    std::strcpy(body.text2, "x");
    ASSERT_EQ(KovXPORTP_XDRBody(m_.Encoder(), 3, kKovXPortRequestBody, &body, nullptr), 1);
    // The flag must be back at 0 after the body, or later texts on the same stream would be
    // complemented too.
    EXPECT_EQ(m_.xdr.invert, 0);
    // Each text is a byte length, then two-byte characters with a two-byte terminator, padded to
    // four. For "ab" the length is 6: 0x0061 becomes 0xFF9E, 0x0062 becomes 0xFF9D, the terminator
    // stays 0 0, and two zero bytes pad. For "x" the length is 4, 0x0078 becomes 0xFF87, and no
    // padding is needed.
    const Bytes expected = {0, 0, 0, 6, 0xFF, 0x9E, 0xFF, 0x9D, 0, 0,
                            0, 0, 0, 0, 0,    4,    0xFF, 0x87, 0, 0};
    EXPECT_EQ(m_.out, expected);

    KovXPortBody got{};
    ASSERT_EQ(KovXPORTP_XDRBody(m_.Decoder(m_.out), 3, kKovXPortRequestBody, &got, nullptr), 1);
    EXPECT_STREQ(got.text1, "ab");
    EXPECT_STREQ(got.text2, "x");
    EXPECT_EQ(m_.xdr.invert, 0);
}

// Below 7100 the logon texts are 21-byte fields: longer ones are cut.
TEST(XportLogonNarrow, TwentyCharactersBelow7100) {
    KovXPortBody body{};
    std::strcpy(body.text1, "abcdefghijklmnopqrstuvwxyz");
    MemStream m(ZEL_XDR_V2114);
    ASSERT_EQ(KovXPORTP_XDRBody(m.Encoder(), 108, kKovXPortRequestBody, &body, nullptr), 1);
    KovXPortBody got{};
    MemStream d(ZEL_XDR_V2114);
    ASSERT_EQ(KovXPORTP_XDRBody(d.Decoder(m.out), 108, kKovXPortRequestBody, &got, nullptr), 1);
    // Of the 26 letters sent, 20 arrive, a to t, because the 21st byte holds the terminator.
    EXPECT_STREQ(got.text1, "abcdefghijklmnopqrst");
    EXPECT_EQ(got.kind, 0);
}

// ---------------------------------------------------------------------------
// The trace.

std::string ReadAll(const std::string& path) {
    // A file that cannot be opened reads as an empty string. The trace test then fails on the
    // lines it expects to find, instead of passing because no secret was found.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(XportTrace, LogonAndUserBodiesAreNeverTraced) {
    const char* tmp = std::getenv("ZEL_TEST_TMP");
    ASSERT_NE(tmp, nullptr);
    // The process id keeps test processes running at the same time from writing to one file.
    const std::string path =
        std::string(tmp) + "/xport_hdr_trace." + std::to_string(getpid()) + ".trc";
    ASSERT_EQ(KovTRACE_Init(path.c_str(), "0", kKovTraceText, "test", 0, 0, 0), 0);
    // The initialiser sets the first entry alone; the rest are 0 until the request component is
    // raised on the next line.
    char levels[50] = {1};
    levels[kKovTraceCompRequest] = static_cast<char>(0x1F);
    KovTRACE_Update(levels);
    // Without debug tracing really on, the absence of the secrets would prove nothing.
    ASSERT_TRUE(KovTRACE_On(kKovTraceCompRequest, kKovTraceDebug));

    KovServer server = Connection(8400);
    KovXPortRequest logon;
    KovXPORTP_InitRequest(&logon, 1, &server, 3, 0, 0, kKovXPortChunkAny);
    std::strcpy(logon.body.text1, "mallory");
    std::strcpy(logon.body.text2, "Sup3rSecret");
    MemStream m(0);
    ASSERT_EQ(KovXPORTP_XDRRequest(m.Encoder(), &logon), 1);
    KovXPortRequest got{};
    MemStream d(0);
    // Decoding runs under the trace as well, so the receiving side is held to the same rule as the
    // sending side.
    ASSERT_EQ(KovXPORTP_XDRRequest(d.Decoder(m.out), &got), 1);
    ZelXDR_Free(KovXPORTP_XDRRequestProc, &got);

    KovUser user{};
    std::strcpy(user.userid, "bob");
    std::strcpy(user.passwd, "HashOfBob");
    KovXPortRequest update;
    KovXPORTP_InitRequest(&update, 1, &server, 8, 0, 0, kKovXPortChunkAny);
    update.body.user = &user;
    std::strcpy(update.body.text2, "NewSecret");
    ASSERT_EQ(KovXPORTP_XDRRequest(m.Encoder(), &update), 1);

    // This request is the counterpart: its body is not private, so its text must show up in the
    // trace, which proves that bodies are written at this level.
    KovXPortRequest segment;
    char name[] = "SEGQUERY";
    KovXPORTP_InitRequest(&segment, 1, &server, 74, 0, 0, kKovXPortChunkAny);
    segment.body.s1 = name;
    ASSERT_EQ(KovXPORTP_XDRRequest(m.Encoder(), &segment), 1);
    // The trace is ended before the file is read, so that the checks see it complete.
    KovTRACE_Term();

    const std::string trace = ReadAll(path);
    // The file goes before the checks, so a failed check does not leave it behind.
    std::remove(path.c_str());
    EXPECT_NE(trace.find("XPORT_SERVER_LOGIN (not traced)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("XPORT_USER_UPDATE (not traced)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"SEGQUERY\""), std::string::npos) << trace;
    // User ids count as secrets here, not just passwords. The record's own "alice" is not in the
    // list, so the test says nothing about the identity in the header.
    for (const char* secret : {"mallory", "Sup3rSecret", "bob", "HashOfBob", "NewSecret"}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }
    EXPECT_TRUE(KovXPORTP_BodyIsPrivate(3));
    EXPECT_TRUE(KovXPORTP_BodyIsPrivate(108));
    EXPECT_TRUE(KovXPORTP_BodyIsPrivate(6));
    EXPECT_TRUE(KovXPORTP_BodyIsPrivate(9));   // answers with user rows
    EXPECT_TRUE(KovXPORTP_BodyIsPrivate(46));  // storage-node logon and password
    EXPECT_FALSE(KovXPORTP_BodyIsPrivate(74));
}

}  // namespace
}  // namespace zelxport_hdr_test
