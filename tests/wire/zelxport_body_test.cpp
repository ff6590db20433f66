// The bodies of all request codes, both directions: a sample body made from
// each code's member tables round-trips at the levels that change bodies
// (encode, decode, encode again to the same bytes, release both without a
// leak), cut messages fail cleanly, and the hand-written bodies behave as
// their forms say.
#include "wire/zelxport_body.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/wire/xport_body_sample.h"
#include "wire/zelxport_hdr.h"
#include "zelxdrcs_testkit.h"

namespace zelxport_body_test {

namespace {

using bodykit::FillSample;
using xdrkit::Bytes;
using xdrkit::MemStream;
using xdrkit::Wire;

constexpr uint32_t kLevels[] = {2114, 7100, 8400};

void FreeBody(KovXPortFunc code, int direction, KovXPortBody* body, KovApplGroup* group) {
    ZelXdrStream s;
    s.op = ZEL_XDR_FREE;
    s.levels = ZEL_XDR_V_ALL;
    EXPECT_EQ(KovXPORTP_XDRBody(&s, code, direction, body, group), 1);
}

// The group a response's documents are shaped by.
struct Context {
    KovApplGroup group{};
};

void RoundTrip(KovXPortFunc code, int direction, int kind, uint32_t level) {
    SCOPED_TRACE(std::string(direction == kKovXPortRequestBody ? "request " : "response ") +
                 std::to_string(code) + " kind " + std::to_string(kind) + " at " +
                 std::to_string(level));
    const uint32_t levels = xdrkit::LevelBits(level);
    Context ctx;
    KovXPortBody sample{};
    FillSample(&sample, code, direction, kind);

    MemStream e(levels);
    ASSERT_EQ(KovXPORTP_XDRBody(e.Encoder(), code, direction, &sample, &ctx.group), 1);
    EXPECT_EQ(e.xdr.applgroup, nullptr);
    const Bytes first = e.out;

    KovXPortBody copy{};
    MemStream d(levels);
    ASSERT_EQ(KovXPORTP_XDRBody(d.Decoder(first), code, direction, &copy, &ctx.group), 1);
    EXPECT_EQ(d.pos, first.size());
    MemStream again(levels);
    ASSERT_EQ(KovXPORTP_XDRBody(again.Encoder(), code, direction, &copy, &ctx.group), 1);
    EXPECT_EQ(again.out, first);

    // Cut messages fail and free cleanly.
    for (size_t cut : {size_t{0}, first.size() / 2, first.size() - 1}) {
        if (first.empty()) break;
        Bytes part(first.begin(), first.begin() + static_cast<long>(cut));
        KovXPortBody half{};
        MemStream p(levels);
        EXPECT_EQ(KovXPORTP_XDRBody(p.Decoder(part), code, direction, &half, &ctx.group), 0)
            << "cut at " << cut;
        FreeBody(code, direction, &half, &ctx.group);
    }

    FreeBody(code, direction, &copy, &ctx.group);
    FreeBody(code, direction, &sample, &ctx.group);
    EXPECT_EQ(sample.applgroup, nullptr);
}

TEST(XportBody, EveryCodeRoundTripsBothDirections) {
    int coded = 0;
    for (KovXPortFunc code = 0; code < kKovXPortFuncCount; ++code) {
        if (!KovXPORTP_FuncHasBody(code)) continue;
        for (int direction : {kKovXPortRequestBody, kKovXPortResponseBody}) {
            for (uint32_t level : kLevels) {
                RoundTrip(code, direction, 1, level);
                if (KovXPORTP_BodyHasKind(code, direction)) RoundTrip(code, direction, 0, level);
            }
            ++coded;
        }
    }
    EXPECT_EQ(coded, 2 * 182);
}

// Whole requests and responses, header and body, for every code.
TEST(XportBody, EveryCodeAsWholeMessage) {
    KovServer server{};
    ZelXDR_LevelCapabilities(8400, &server.conn.flags1, &server.conn.flags2);
    for (KovXPortFunc code = 0; code < kKovXPortFuncCount; ++code) {
        if (!KovXPORTP_FuncHasBody(code)) continue;
        SCOPED_TRACE(code);
        KovXPortRequest r;
        KovXPORTP_InitRequest(&r, 1, &server, code, 0, 0, kKovXPortChunkAny);
        FillSample(&r.body, code, kKovXPortRequestBody, 1);
        MemStream m(0);
        ASSERT_EQ(KovXPORTP_XDRRequest(m.Encoder(), &r), 1);
        KovXPortRequest got{};
        MemStream d(0);
        ASSERT_EQ(KovXPORTP_XDRRequest(d.Decoder(m.out), &got), 1);
        EXPECT_EQ(got.func, code);
        MemStream again(0);
        ASSERT_EQ(KovXPORTP_XDRRequest(again.Encoder(), &got), 1);
        EXPECT_EQ(again.out, m.out);
        ZelXDR_Free(KovXPORTP_XDRRequestProc, &got);
        r.server = nullptr;  // the caller's own record stays
        ZelXDR_Free(KovXPORTP_XDRRequestProc, &r);

        KovApplGroup group{};
        KovXPortResponse resp;
        KovXPORTP_InitResponse(&resp);
        resp.func = code;
        resp.applgroup = &group;
        std::strcpy(resp.message, "done");
        FillSample(&resp.body, code, kKovXPortResponseBody, 1);
        MemStream rm(xdrkit::LevelBits(8400));
        ASSERT_EQ(KovXPORTP_XDRResponse(rm.Encoder(), &resp), 1);
        KovXPortResponse rgot{};
        rgot.applgroup = &group;
        MemStream rd(xdrkit::LevelBits(8400));
        ASSERT_EQ(KovXPORTP_XDRResponse(rd.Decoder(rm.out), &rgot), 1);
        EXPECT_STREQ(rgot.message, "done");
        ZelXDR_Free(KovXPORTP_XDRResponseProc, &rgot);
        ZelXDR_Free(KovXPORTP_XDRResponseProc, &resp);
    }
}

// Code 39 carries its two integers, though the dispatcher refuses it.
TEST(XportBody, ApplDeleteCarriesTwoIntegers) {
    KovXPortBody body{};
    body.i1 = 5001;
    body.i2 = 3;
    MemStream m(ZEL_XDR_V_ALL);
    ASSERT_EQ(KovXPORTP_XDRBody(m.Encoder(), 39, kKovXPortRequestBody, &body, nullptr), 1);
    EXPECT_EQ(m.out, Wire().I32(5001).I32(3).b);
}

// Code 159 with no documents sends the group and a zero count.
TEST(XportBody, DocDeleteWithoutDocuments) {
    KovApplGroup group{};
    KovXPortBody body{};
    body.applgroup = &group;
    MemStream m(ZEL_XDR_V_ALL);
    ASSERT_EQ(KovXPORTP_XDRBody(m.Encoder(), 159, kKovXPortRequestBody, &body, nullptr), 1);
    ASSERT_GE(m.out.size(), 8u);
    EXPECT_EQ(Bytes(m.out.begin(), m.out.begin() + 4), Wire().U32(0).b);  // group present
    EXPECT_EQ(Bytes(m.out.end() - 4, m.out.end()), Wire().U32(0).b);      // no documents
}

// Documents without any group fail; a bulk piece without a group uses the
// one the record holds.
TEST(XportBody, DocumentsNeedAGroup) {
    KovDoc doc{};
    KovXPortBody body{};
    body.doc = &doc;
    MemStream m(ZEL_XDR_V_ALL);
    EXPECT_EQ(KovXPORTP_XDRBody(m.Encoder(), 55, kKovXPortRequestBody, &body, nullptr), 0);
    // Code 92, document form, flag 0: the held group shapes the document.
    EXPECT_EQ(KovXPORTP_XDRBody(m.Encoder(), 92, kKovXPortRequestBody, &body, nullptr), 0);
    KovApplGroup group{};
    body.applgroup = &group;
    ASSERT_EQ(KovXPORTP_XDRBody(m.Encoder(), 92, kKovXPortRequestBody, &body, nullptr), 1);
    Bytes wire = m.out;
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), Wire().I32(0).I32(0).b);
    KovXPortBody got{};
    MemStream d(ZEL_XDR_V_ALL);
    EXPECT_EQ(KovXPORTP_XDRBody(d.Decoder(wire), 92, kKovXPortRequestBody, &got, nullptr), 0);
    FreeBody(92, kKovXPortRequestBody, &got, nullptr);
}

// The two document arrays of code 157 share a count: a second count that
// differs fails the decode and leaks nothing.
TEST(XportBody, DocPairsMustAgree) {
    KovApplGroup group{};
    KovDoc docs[2] = {};
    KovXPortBody body{};
    body.applgroup = &group;
    body.doc_pairs = {2, docs, docs};
    MemStream m(ZEL_XDR_V_ALL);
    ASSERT_EQ(KovXPORTP_XDRBody(m.Encoder(), 157, kKovXPortRequestBody, &body, nullptr), 1);
    Bytes wire = m.out;
    // The second count follows the first array's two documents.
    body.doc_pairs.count = 1;
    MemStream one(ZEL_XDR_V_ALL);
    ASSERT_EQ(KovXPORTP_XDRBody(one.Encoder(), 157, kKovXPortRequestBody, &body, nullptr), 1);
    const size_t doc_bytes = (wire.size() - one.out.size()) / 2;
    const size_t second = wire.size() - 4 - 2 * doc_bytes;
    wire[second + 3] = 1;
    KovXPortBody got{};
    MemStream d(ZEL_XDR_V_ALL);
    EXPECT_EQ(KovXPORTP_XDRBody(d.Decoder(wire), 157, kKovXPortRequestBody, &got, nullptr), 0);
    EXPECT_EQ(got.doc_pairs.new_docs, nullptr);
    FreeBody(157, kKovXPortRequestBody, &got, nullptr);
}

// The logon answer below 2209 carries only the server's KovOS; at 2209 its
// code page too.
TEST(XportBody, LogonAnswerServerOs) {
    KovXPortBody body{};
    body.os_info = {15, 1208};
    MemStream low(ZEL_XDR_V2114 | ZEL_XDR_V2208);
    ASSERT_EQ(KovXPORTP_XDRBody(low.Encoder(), 3, kKovXPortResponseBody, &body, nullptr), 1);
    MemStream high(ZEL_XDR_V2114 | ZEL_XDR_V2208 | ZEL_XDR_V2209);
    ASSERT_EQ(KovXPORTP_XDRBody(high.Encoder(), 3, kKovXPortResponseBody, &body, nullptr), 1);
    EXPECT_EQ(high.out.size(), low.out.size() + 4);
}

TEST(XportBody, Summary) {
    KovXPortBody body{};
    body.i1 = 7;
    body.i2 = 9;
    char out[64];
    KovXPORTP_BodySummary(22, kKovXPortRequestBody, &body, out, sizeof out);
    EXPECT_STREQ(out, "body: 7 9");
    KovXPORTP_BodySummary(-3, kKovXPortRequestBody, &body, out, sizeof out);
    EXPECT_STREQ(out, "(no body)");
    char tiny[6];
    KovXPORTP_BodySummary(22, kKovXPortRequestBody, &body, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "body:");
}

}  // namespace
}  // namespace zelxport_body_test
