// The code table walked over all 184 codes against the properties each code
// had before they were gathered into it (the recorded rows of
// xport_codes_before.h): names, the server's lists and worker classes, the
// dispatcher's flags and the client's handling of pieces and responses.
#include "wire/zelxport_codes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/wire/xport_codes_before.h"
#include "wire/zelxport_disp_int.h"

namespace zelxport_codes_test {

namespace {

using codeskit::Has;
using codeskit::kBefore;
using codeskit::WorkerOf;

KovXPortReply ReplyOf(const codeskit::Before& row) {
    static constexpr struct {
        const char* word;
        KovXPortReply reply;
    } kWords[] = {
        {"none", kKovReplyNotSent},      {"rows", kKovReplyRows},   {"ids", kKovReplyIds},
        {"hits", kKovReplyHits},         {"data", kKovReplyData},   {"raw", kKovReplyRawData},
        {"bulkdata", kKovReplyBulkData}, {"found", kKovReplyFound},
    };
    for (const auto& w : kWords) {
        if (Has(row, w.word)) return w.reply;
    }
    return kKovReplyFinal;
}

TEST(XportCodes, EveryCodeAsBefore) {
    ASSERT_EQ(std::size(kBefore), size_t{kKovXPortFuncCount});
    for (KovXPortFunc code = 0; code < kKovXPortFuncCount; ++code) {
        const codeskit::Before& row = kBefore[code];
        const KovXPortCodeInfo& info = KovXPORT_CodeInfo(code);
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.code, code);
        EXPECT_EQ(info.code, code);
        EXPECT_STREQ(info.name, row.name);
        EXPECT_STREQ(KovTRACE_FUNC[code], row.name);
        EXPECT_STREQ(KovXPORTP_FuncName(code), row.name);

        EXPECT_EQ(KovXPORT_CodeHas(code, kKovCodePreLogon), Has(row, "pre"));
        EXPECT_EQ(KovXPORT_CodeHas(code, kKovCodeDatabase), Has(row, "db"));
        EXPECT_EQ(KovXPORT_CodeHas(code, kKovCodeStorage), Has(row, "sm"));
        EXPECT_EQ(KovXPORT_CodeHas(code, kKovCodeAnyServerId), Has(row, "anyid"));
        EXPECT_EQ(KovXPORT_CodeHas(code, kKovCodeEndsConnection), Has(row, "ends"));
        EXPECT_EQ(info.worker, WorkerOf(row));
        EXPECT_EQ(info.reply, ReplyOf(row));

        // What follows the request, as the client sent it and the
        // dispatcher waited for it.
        EXPECT_EQ(info.pieces == kKovPiecesUpload || info.pieces == kKovPiecesUploadAlways,
                  Has(row, "upload"));
        EXPECT_EQ(info.pieces == kKovPiecesDocs, Has(row, "bulkpieces"));
        EXPECT_EQ(info.pieces == kKovPiecesUpload, Has(row, "doneifnodata"));
        EXPECT_EQ(info.pieces == kKovPiecesUploadAlways || info.pieces == kKovPiecesDocs,
                  Has(row, "donelater"));

        // The dispatcher's compression: never for responses with data; hits
        // uncompressed on request.
        const bool data = info.reply == kKovReplyData || info.reply == kKovReplyRawData ||
                          info.reply == kKovReplyBulkData;
        EXPECT_EQ(data, Has(row, "nocompress"));
        EXPECT_EQ(info.reply == kKovReplyHits, Has(row, "docquery"));
    }
}

TEST(XportCodes, CodesOutsideTheTable) {
    for (KovXPortFunc code : {-1, kKovXPortFuncCount, 1000}) {
        const KovXPortCodeInfo& info = KovXPORT_CodeInfo(code);
        EXPECT_EQ(info.name, nullptr) << code;
        EXPECT_EQ(info.flags, kKovCodeDatabase) << code;
        EXPECT_EQ(info.worker, kKovWorkerNone) << code;
        EXPECT_EQ(info.pieces, kKovPiecesNone) << code;
        EXPECT_EQ(info.reply, kKovReplyFinal) << code;
        EXPECT_EQ(KovXPORTP_FuncName(code), nullptr) << code;
    }
}

// The dispatcher has a row sender for exactly the codes whose rows or hits
// the client call takes as partial responses: a family that fills its row
// but forgets its sender, or the other way round, fails here.
TEST(XportCodes, RowSendersFollowTheReplies) {
    for (KovXPortFunc code = 0; code < kKovXPortFuncCount; ++code) {
        const KovXPortReply reply = KovXPORT_CodeInfo(code).reply;
        EXPECT_EQ(zeldisp::RowSender(code) != nullptr,
                  reply == kKovReplyRows || reply == kKovReplyHits)
            << KovXPORTP_FuncName(code);
    }
}

// The trace names stay 35-byte fields, each one terminated.
TEST(XportCodes, TraceNamesAreFields) {
    static_assert(sizeof KovTRACE_FUNC == kKovXPortFuncCount * kKovTraceFuncNameSize);
    for (KovXPortFunc code = 0; code < kKovXPortFuncCount; ++code) {
        EXPECT_LT(strnlen(KovTRACE_FUNC[code], kKovTraceFuncNameSize), kKovTraceFuncNameSize);
    }
}

}  // namespace
}  // namespace zelxport_codes_test
