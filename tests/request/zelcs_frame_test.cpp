// The query frame with a made-up family of rows: what the keeper keeps,
// what the frame frees (the sanitizer reports any row lost), how the end
// of the rows and a failure part way end the query, and which permission
// rows the holder filter lets through (against a made-up catalogue); the
// free operations' answers; the walk over the chained servers; and the
// values of a change message.

#include "request/zelcs_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelmsgs.h"
#include "request/zelcs_session.h"
#include "wire/zelxdrcs_users.h"

namespace zelcs_frame_test {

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

// A made-up catalogue for the holder filter. The caller is user 12 in
// group 80001. User 14 is seen through a right that the caller holds;
// group 80004 is owned by the caller's group, group 80005 by somebody
// else; reading group 80666 fails.
struct FakeCatalogue {
    std::vector<KovGroup> cursor;
    std::vector<KovUsrGrpId> rights;
    int reads = 0;
};
FakeCatalogue g_catalogue;

int FakeGroupNext(KovServer*, KovGroup* group) {
    if (g_catalogue.cursor.empty()) return kKovCSNotFound;
    *group = g_catalogue.cursor.front();
    g_catalogue.cursor.erase(g_catalogue.cursor.begin());
    return 0;
}

int FakeGroupQuery(KovServer* server, const char* group_filter, const char*, std::int32_t uid, int,
                   KovGroup* group) {
    ++g_catalogue.reads;
    g_catalogue.cursor.clear();
    auto make = [](std::int32_t gid, std::int32_t owner) {
        KovGroup g{};
        g.gid = gid;
        g.id = owner;
        return g;
    };
    if (group_filter == nullptr) {
        if (uid == 12) g_catalogue.cursor = {make(80001, 0)};
    } else if (std::string(group_filter) == "80666") {
        return kKovCSFailed;
    } else if (std::string(group_filter) == "80004") {
        g_catalogue.cursor = {make(80004, 80001)};
    } else if (std::string(group_filter) == "80005") {
        g_catalogue.cursor = {make(80005, 13)};
    } else if (std::string(group_filter) == "80001") {
        g_catalogue.cursor = {make(80001, 0)};
    }
    return FakeGroupNext(server, group);
}

int FakeRightNext(KovServer*, KovUsrGrpId* right) {
    if (g_catalogue.rights.empty()) return kKovCSNotFound;
    *right = g_catalogue.rights.front();
    g_catalogue.rights.erase(g_catalogue.rights.begin());
    return 0;
}

int FakeRightQuery(KovServer* server, std::int32_t id, const char*, KovUsrGrpId* right) {
    ++g_catalogue.reads;
    g_catalogue.rights.clear();
    if (id == 14) g_catalogue.rights = {{14, 12, 0x2}};
    return FakeRightNext(server, right);
}

const KovCSLogonReads kFakeReads = {
    .user_query = nullptr,
    .user_check = nullptr,
    .group_query = FakeGroupQuery,
    .group_query_next = FakeGroupNext,
    .user_group_id_query = FakeRightQuery,
    .user_group_id_query_next = FakeRightNext,
    .next_ag_load_id = nullptr,
};

// A permission-row query over rows held by `holders`, as caller 12 with
// `authority`; the holders of the rows the keeper kept.
struct HolderRun {
    KovCS result = -1;
    int fetches = 0;
    std::vector<int> kept;
};
HolderRun HolderQuery(const std::vector<int>& holders, std::uint16_t authority) {
    char list[] = "IN (12, 80001)";
    KovSecId caller{};
    caller.user = 12;
    caller.list = list;
    caller.authority = authority;
    KovServer server{};
    server.sec_id = &caller;
    Keeper keeper;
    server.row_user_data = &keeper;
    HolderRun run;
    std::size_t next = 0;
    run.result = KovCSP_QueryHolderRows<FakeRow>(
        &server, Callback, FreeFakeRow, [](FakeRow* row) { return row->n; },
        [&](FakeRow* row, bool) -> KovCS {
            ++run.fetches;
            row->owned = static_cast<int*>(std::malloc(sizeof(int)));
            if (next == holders.size()) return kKovCSNotFound;
            row->n = holders[next++];
            return 0;
        });
    for (const FakeRow* row : keeper.kept) run.kept.push_back(row->n);
    return run;
}

TEST(RequestFrame, HolderFilterDeliversOnlyVisibleHolders) {
    KovCS_SetLogonReads(&kFakeReads);
    const std::vector<int> holders = {0, 12, 13, 14, 80001, 80004, 80005};
    HolderRun run = HolderQuery(holders, 0);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.kept, (std::vector<int>{0, 12, 14, 80001, 80004}));

    // A failing visibility check ends the query; the rows delivered stay.
    run = HolderQuery({0, 12, 80666, 14}, 0);
    EXPECT_EQ(run.result, kKovCSFailed);
    EXPECT_EQ(run.kept, (std::vector<int>{0, 12}));
    EXPECT_EQ(run.fetches, 3);

    // Everybody is seen by a user and group administrator, without a read.
    g_catalogue.reads = 0;
    run = HolderQuery(holders, 0xc | 0x24);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.kept, holders);
    EXPECT_EQ(g_catalogue.reads, 0);

    // The caller's groups cannot be read: no row is fetched.
    KovCS_SetLogonReads(nullptr);
    run = HolderQuery(holders, 0);
    EXPECT_EQ(run.result, kKovCSFailed);
    EXPECT_EQ(run.fetches, 0);
    EXPECT_TRUE(run.kept.empty());
}

TEST(RequestFrame, GetInfoHandsOutTheRecordOnlyOnSuccess) {
    for (const KovCS result : {0, kKovCSNotFound, kKovCSFailed}) {
        FakeRow* out = reinterpret_cast<FakeRow*>(&g_catalogue);  // any stale value
        int released = 0;
        const KovCS rc = KovCSP_GetInfo(
            &out,
            [&](FakeRow* row) {
                row->owned = static_cast<int*>(std::malloc(sizeof(int)));
                row->n = 5;
                return result;
            },
            [&](FakeRow* row) {
                ++released;
                FreeFakeRow(row);
            });
        EXPECT_EQ(rc, result);
        EXPECT_EQ(released, result == 0 ? 0 : 1) << result;
        if (result == 0) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->n, 5);
            FreeFakeRow(out);
        } else {
            EXPECT_EQ(out, nullptr) << result;
        }
    }
}

TEST(RequestFrame, FreeOfARecordWithOwnedParts) {
    EXPECT_EQ(KovCSP_FreeOwned<KovCabinet>(nullptr, ZelXDR_KovCabinet), nullptr);
    auto* cabinet = static_cast<KovCabinet*>(std::calloc(1, sizeof(KovCabinet)));
    cabinet->num_folders = 3;
    cabinet->folders = static_cast<KovFid*>(std::calloc(3, sizeof(KovFid)));
    const auto given = reinterpret_cast<std::uintptr_t>(cabinet);
    // The sanitizer reports the folder array if it is not released.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(KovCSP_FreeOwned(cabinet, ZelXDR_KovCabinet)),
              given);
}

TEST(RequestFrame, EveryServerRunsTheChainFirstAndStopsAtAFailure) {
    KovServer server{};
    KovServerChain second{};
    KovServerChain first{};
    first.next = &second;
    server.chain = &first;
    const struct {
        KovServer* failing;
        KovCS result;
        std::vector<KovServer*> ran;
    } cases[] = {
        {nullptr, 0, {&first.server, &second.server, &server}},
        {&second.server, kKovCSNotAuthorised, {&first.server, &second.server}},
        {&server, kKovCSNotAuthorised, {&first.server, &second.server, &server}},
    };
    for (const auto& c : cases) {
        std::vector<KovServer*> ran;
        EXPECT_EQ(KovCSP_EveryServer(&server,
                                     [&](KovServer* s) -> KovCS {
                                         ran.push_back(s);
                                         return s == c.failing ? kKovCSNotAuthorised : 0;
                                     }),
                  c.result);
        EXPECT_EQ(ran, c.ran);
    }
    KovServer alone{};
    int runs = 0;
    EXPECT_EQ(KovCSP_EveryServer(&alone, [&](KovServer*) { return ++runs, 0; }), 0);
    EXPECT_EQ(runs, 1);
}

// The values of the last message forwarded to the library server, as text.
std::vector<std::string> g_forwarded;

int RecordForward(KovServer*, int, int count, const KovMsgField* fields, KovDocHandle*, char,
                  KovCSGetDataFunc) {
    g_forwarded.clear();
    for (int i = 0; i < count; ++i) {
        g_forwarded.emplace_back(fields[i].kind == 'S' ? fields[i].string : fields[i].text);
    }
    return 0;
}

TEST(RequestFrame, ChangeMessageNamesTheObjectThenTheSourceAndLine) {
    static const KovMsgLogOps ops = {
        .forward = RecordForward, .find_group = nullptr, .store_row = nullptr};
    KovMsg_SetLogOps(&ops);
    KovServer server{};
    char name[61] = "MONTHLY";

    const int line = __LINE__ + 1;
    KovCSP_ChangeMsg(&server, KovMSGS_IndexOf(73), 80001, name, 7);
    EXPECT_EQ(g_forwarded,
              (std::vector<std::string>{"80001", "MONTHLY", "7", "zelcs", std::to_string(line)}));

    // A message without inserts carries the source and line alone.
    KovCSP_ChangeMsg(&server, KovMSGS_IndexOf(78));
    ASSERT_EQ(g_forwarded.size(), 2u);
    EXPECT_EQ(g_forwarded[0], "zelcs");
    EXPECT_EQ(g_forwarded[1], std::to_string(__LINE__ - 3));
    KovMsg_SetLogOps(nullptr);
}

}  // namespace
}  // namespace zelcs_frame_test
