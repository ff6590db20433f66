// The public records seen from C and from C++ agree (csv_layout_c11.c
// asserts the fixed layouts themselves).
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "client/zelcsvlg.h"
#include "tests/client/csv_layout_list.h"
#include "wire/zelxdrcs.h"
#include "zelcsv/zelcsv.h"

extern "C" const std::size_t* CsvLayoutSeenFromC(std::size_t* count);

namespace csv_layout_test {

TEST(Layout, CAndCppAgreeOnThePublicRecords) {
#define SIZE(type) sizeof(type),
#define OFFSET(type, member) offsetof(type, member),
    const std::vector<std::size_t> cpp = {CSV_LAYOUT_LIST(SIZE, OFFSET)};
#undef SIZE
#undef OFFSET
    // A group's field sits as the catalogue's field record does.
    EXPECT_EQ(offsetof(CsvApplGroupField, int_alias), offsetof(KovFieldFixedInfo, int_alias));
    EXPECT_EQ(offsetof(CsvApplGroupField, leading), offsetof(KovFieldFixedInfo, leading));
    EXPECT_EQ(sizeof(CsvApplGroupField), sizeof(KovFieldFixedInfo));
    std::size_t count = 0;
    const std::size_t* c = CsvLayoutSeenFromC(&count);
    EXPECT_EQ(std::vector<std::size_t>(c, c + count), cpp);
}

}  // namespace csv_layout_test
