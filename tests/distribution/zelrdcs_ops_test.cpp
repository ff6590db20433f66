// The server's complete call table: every slot set, made once, and the
// report-distribution placeholders answering 8 while the family is not
// built.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "distribution/zelrdcs.h"
#include "request/zelcs.h"
#include "request/zelcs_placeholder.h"

namespace {

using Slot = void (*)();
constexpr std::size_t kSlots = sizeof(KovXportOps) / sizeof(Slot);

TEST(ServerOps, EverySlotIsSet) {
    const KovXportOps* ops = KovCS_ServerOps();
    ASSERT_NE(ops, nullptr);
    std::vector<Slot> slots(kSlots);
    std::memcpy(slots.data(), ops, sizeof *ops);
    for (std::size_t i = 0; i < kSlots; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

TEST(ServerOps, MadeOnceEvenWhenAskedFromSeveralThreads) {
    std::vector<const KovXportOps*> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = KovCS_ServerOps(); });
    for (auto& t : threads) t.join();
    for (const KovXportOps* s : seen) EXPECT_EQ(s, KovCS_ServerOps());
}

TEST(ServerOps, RequestLayerSlotsAreTheRequestLayers) {
    KovXportOps own{};
    KovCS_RegisterOps(&own);
    const KovXportOps* ops = KovCS_ServerOps();
    EXPECT_EQ(ops->user_add, own.user_add);
    EXPECT_EQ(ops->system_get_info, own.system_get_info);
    EXPECT_EQ(ops->large_object_search, own.large_object_search);
}

TEST(ServerOps, DistributionPlaceholdersAnswerEight) {
    const KovXportOps* ops = KovCS_ServerOps();
    KovServer server{};
    KovRDBanner banner{};
    KovRDSystemOptions* options = nullptr;
    KovId id = 41;
    const std::vector<std::function<KovCS()>> calls = {
        [&] { return ops->banner_add(&server, &banner); },
        [&] { return ops->banner_query(&server, 0, 0, nullptr); },
        [&] { return ops->rd_system_get_info(&server, &options); },
        [&] { return ops->rd_load_delete(&server, "1-2-3", 0); },
        [&] { return ops->distribution_update(&server, nullptr, -1); },
        [&] { return ops->get_next_rd_id(&server, &id); },
        [&] { return ops->get_rt_recipient(&server, 7, nullptr); },
    };
    for (const auto& call : calls) EXPECT_EQ(call(), kKovCSNotBuilt);
    EXPECT_EQ(options, nullptr);
    EXPECT_EQ(id, 41);
    const KovRDBanner zero{};
    EXPECT_EQ(std::memcmp(&banner, &zero, sizeof banner), 0);
}

}  // namespace
