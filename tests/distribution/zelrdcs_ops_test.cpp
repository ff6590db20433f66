// The server's complete call table: every slot set, made once, and the
// report-distribution slots holding the family's operations.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "distribution/zelrdcs.h"
#include "request/zelcs.h"

namespace zelrdcs_ops_test {

namespace {

using Slot = void (*)();
// The table is treated as an array of plain function pointers, so its size divided by one pointer
// gives the slot count. This holds only while KovXportOps contains nothing but function pointers.
constexpr std::size_t kSlots = sizeof(KovXportOps) / sizeof(Slot);

TEST(ServerOps, EverySlotIsSet) {
    const KovXportOps* ops = KovCS_ServerOps();
    ASSERT_NE(ops, nullptr);
    std::vector<Slot> slots(kSlots);
    // Copying the bytes into a vector lets the loop walk the slots by index, so a failure names
    // the slot number. A slot added to the struct is covered without a change here.
    std::memcpy(slots.data(), ops, sizeof *ops);
    for (std::size_t i = 0; i < kSlots; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

TEST(ServerOps, MadeOnceEvenWhenAskedFromSeveralThreads) {
    std::vector<const KovXportOps*> seen(4);
    std::vector<std::thread> threads;
    // Every thread writes its own element of seen, so no lock is needed; the joins below must
    // finish before the elements are compared.
    for (auto& s : seen) threads.emplace_back([&s] { s = KovCS_ServerOps(); });
    for (auto& t : threads) t.join();
    for (const KovXportOps* s : seen) EXPECT_EQ(s, KovCS_ServerOps());
}

TEST(ServerOps, RequestLayerSlotsAreTheRequestLayers) {
    KovXportOps own{};
    // A zeroed table filled by the request layer alone gives the pointers to compare with.
    KovCS_RegisterOps(&own);
    const KovXportOps* ops = KovCS_ServerOps();
    EXPECT_EQ(ops->user_add, own.user_add);
    EXPECT_EQ(ops->system_get_info, own.system_get_info);
    EXPECT_EQ(ops->large_object_search, own.large_object_search);
}

TEST(ServerOps, DistributionSlotsAreTheBuiltOperations) {
    const KovXportOps* ops = KovCS_ServerOps();
    EXPECT_EQ(ops->banner_add, &KovCS_BannerAdd);
    EXPECT_EQ(ops->report_query, &KovCS_ReportQuery);
    EXPECT_EQ(ops->rd_system_get_info, &KovCS_RDSystemGetInfo);
    EXPECT_EQ(ops->rd_load_delete, &KovCS_RDLoadDelete);
    EXPECT_EQ(ops->distribution_update, &KovCS_DistributionUpdate);
    EXPECT_EQ(ops->get_next_rd_id, &KovCS_GetNextRDId);
    EXPECT_EQ(ops->get_rt_recipient, &KovCS_GetRTRecipientByDistributionID);
}

}  // namespace
}  // namespace zelrdcs_ops_test
