// The query frame with a made-up family of rows: what the keeper keeps,
// what the frame frees (the sanitizer reports any row lost), how the end
// of the rows and a failure part way end the query; and the free
// operation's answer.

#include "request/zelcs_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct FakeRow {
    int n;
    int* owned;  // an owned part, so a lost row shows as a leak
};

void FreeFakeRow(FakeRow* row) {
    if (row == nullptr) return;
    std::free(row->owned);
    std::free(row);
}

struct Keeper {
    bool keep = true;
    int calls = 0;
    std::vector<FakeRow*> kept;
    ~Keeper() {
        for (FakeRow* row : kept) FreeFakeRow(row);
    }
};

int Callback(void* data, void* row) {
    auto* keeper = static_cast<Keeper*>(data);
    ++keeper->calls;
    if (!keeper->keep) return 1;
    keeper->kept.push_back(static_cast<FakeRow*>(row));
    return 0;
}

// A family that has `rows` rows and then ends with `end`.
KovCS Query(KovServer* server, int rows, KovCS end) {
    int given = 0;
    return KovCSP_QueryRows<FakeRow>(server, Callback, FreeFakeRow,
                                     [&](FakeRow* row, bool first) -> KovCS {
                                         if (first) given = 0;
                                         row->owned = static_cast<int*>(std::malloc(sizeof(int)));
                                         if (given == rows) return end;
                                         row->n = ++given;
                                         return 0;
                                     });
}

TEST(RequestFrame, QueryDeliversKeepsFreesAndEnds) {
    struct Case {
        const char* what;
        int rows;
        KovCS end;
        bool keep;
        KovCS result;
        int calls;
        std::size_t kept;
    };
    const Case cases[] = {
        {"no row", 0, kKovCSNotFound, true, 0, 0, 0},
        {"every row refused", 5, kKovCSNotFound, false, 0, 5, 0},
        {"every row kept", 4, kKovCSNotFound, true, 0, 4, 4},
        {"failure after three rows", 3, kKovCSFailed, true, kKovCSFailed, 3, 3},
    };
    for (const Case& c : cases) {
        KovServer server{};
        Keeper keeper;
        keeper.keep = c.keep;
        server.row_user_data = &keeper;
        EXPECT_EQ(Query(&server, c.rows, c.end), c.result) << c.what;
        EXPECT_EQ(keeper.calls, c.calls) << c.what;
        ASSERT_EQ(keeper.kept.size(), c.kept) << c.what;
        for (std::size_t i = 0; i < keeper.kept.size(); ++i) {
            EXPECT_EQ(keeper.kept[i]->n, static_cast<int>(i) + 1) << c.what;
        }
    }
}

TEST(RequestFrame, FreeHandsBackThePointerGiven) {
    EXPECT_EQ(KovCSP_FreePlain<KovSystem>(nullptr), nullptr);
    auto* row = static_cast<KovSystem*>(std::calloc(1, sizeof(KovSystem)));
    const auto given = reinterpret_cast<std::uintptr_t>(row);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(KovCSP_FreePlain(row)), given);
}

}  // namespace
