// The per-code properties as the dispatcher and the client call hold them,
// walked over all 184 codes against the recorded rows of
// xport_codes_before.h.
#include <gtest/gtest.h>

#include "tests/wire/xport_codes_before.h"
#include "wire/zelxport_client_int.h"
#include "wire/zelxport_disp_int.h"
#include "wire/zelxport_hdr.h"

namespace {

using codeskit::Has;
using codeskit::kBefore;

TEST(XportCodes, EveryCodeAsBefore) {
    ASSERT_EQ(std::size(kBefore), size_t{kKovXPortFuncCount});
    for (KovXPortFunc code = 0; code < kKovXPortFuncCount; ++code) {
        const codeskit::Before& row = kBefore[code];
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.code, code);
        EXPECT_STREQ(KovTRACE_FUNC[code], row.name);
        const std::uint16_t flags = zeldisp::kEntries[code].flags;
        EXPECT_EQ((flags & zeldisp::kNoCompress) != 0, Has(row, "nocompress"));
        EXPECT_EQ((flags & zeldisp::kDoneIfNoData) != 0, Has(row, "doneifnodata"));
        EXPECT_EQ((flags & zeldisp::kDoneLater) != 0, Has(row, "donelater"));
        EXPECT_EQ((flags & zeldisp::kDocQuery) != 0, Has(row, "docquery"));
        EXPECT_EQ((flags & zeldisp::kEndsConnection) != 0, Has(row, "ends"));
        EXPECT_EQ(zelclient::IsUpload(code), Has(row, "upload"));
        EXPECT_EQ(zelclient::IsBulkPieces(code), Has(row, "bulkpieces"));
        EXPECT_EQ(zelclient::IsDocQuery(code), Has(row, "hits"));
        EXPECT_EQ(zeldisp::RowSender(code) != nullptr, Has(row, "rows") || Has(row, "hits"));
    }
}

}  // namespace
