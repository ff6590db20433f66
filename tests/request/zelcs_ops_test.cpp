// The request layer's part of the dispatcher's call table: every slot of
// this layer is filled, the report-distribution slots are left to the layer
// above, and the server runtime's operations and the layers of its
// request-operation bracket are in place.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/zelsys.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "storage/zelcssm.h"

namespace zelcs_ops_test {

namespace {

using Slot = void (*)();
// SlotsOf copies the table as an array of pointers, which works only if its size is a whole number
// of them.
static_assert(sizeof(KovXportOps) % sizeof(Slot) == 0, "the table holds only function pointers");
constexpr std::size_t kSlots = sizeof(KovXportOps) / sizeof(Slot);
// The report-distribution slots close the table.
constexpr std::size_t kFirstDistributionSlot = offsetof(KovXportOps, banner_add) / sizeof(Slot);

// Turns the named members into a list that can be walked by index, so a slot added to the table is
// checked without being named here. The pointers lose their real signatures on the way and are
// only compared with null, not called.
std::vector<Slot> SlotsOf(const KovXportOps& ops) {
    std::vector<Slot> slots(kSlots);
    std::memcpy(slots.data(), &ops, sizeof ops);
    return slots;
}

TEST(RequestOps, FillsEverySlotOfThisLayerAndNoOther) {
    // The braces set each slot to null, so a slot that the registration skips is still null
    // afterwards.
    KovXportOps ops{};
    KovCS_RegisterOps(&ops);
    const std::vector<Slot> slots = SlotsOf(ops);
    // Both ends count: 149 - 122 + 1 is 28. A slot added or removed after banner_add changes this
    // number and stops the test before the loop.
    ASSERT_EQ(kSlots - kFirstDistributionSlot, 28u);  // codes 122 to 149
    for (std::size_t i = 0; i < kSlots; ++i) {
        // The position alone decides which is expected: filled before banner_add, null from there
        // on. A report-distribution slot that this layer fills by mistake fails as surely as one
        // of its own left empty.
        if (i < kFirstDistributionSlot) {
            EXPECT_NE(slots[i], nullptr) << "slot " << i;
        } else {
            EXPECT_EQ(slots[i], nullptr) << "slot " << i;
        }
    }
}

TEST(RequestOps, CacheMaintenanceIsBuiltAndBindsItsGroups) {
    KovXportOps ops{};
    KovCS_RegisterOps(&ops);
    // The slot holds the wrapper made for this slot and this function, not KovCSP_SMMaint itself.
    // Naming the same template arguments gives the same function address. The extra parentheses
    // keep the comma between the arguments from splitting the macro's own.
    EXPECT_EQ(ops.sm_maint, (KovCSP_ServerEntry<&KovXportOps::sm_maint, &KovCSP_SMMaint>()));
}

// Which slots bind the catalogue records of their requests follows the
// request-code table's flag: the deletes of groups and applications, the
// group maintenance, the documents, resources, annotations, stored
// objects, segment import, large objects and load ids; never the slots
// whose records are new definitions or the catalogue's own answers.
TEST(RequestOps, TheSlotsThatBindFollowTheCodeTable) {
    using O = KovXportOps;
    // Each flag is a compile-time constant taken from the member pointer, so no table has to be
    // registered for this test; the name is there only for the failure message.
    struct Case {
        const char* slot;
        bool binds;
    } const cases[] = {
        {"applgroup_delete", kKovCSP_Binds<&O::applgroup_delete>},
        {"applgroup_maint", kKovCSP_Binds<&O::applgroup_maint>},
        {"appl_delete", kKovCSP_Binds<&O::appl_delete>},
        {"doc_add", kKovCSP_Binds<&O::doc_add>},
        {"doc_delete", kKovCSP_Binds<&O::doc_delete>},
        {"doc_update", kKovCSP_Binds<&O::doc_update>},
        {"doc_load", kKovCSP_Binds<&O::doc_load>},
        {"doc_unload", kKovCSP_Binds<&O::doc_unload>},
        {"doc_query", kKovCSP_Binds<&O::doc_query>},
        {"doc_get", kKovCSP_Binds<&O::doc_get>},
        {"doc_printer_options", kKovCSP_Binds<&O::doc_printer_options>},
        {"res_get", kKovCSP_Binds<&O::res_get>},
        {"ann_add", kKovCSP_Binds<&O::ann_add>},
        {"ann_delete", kKovCSP_Binds<&O::ann_delete>},
        {"ann_update", kKovCSP_Binds<&O::ann_update>},
        {"sm_store", kKovCSP_Binds<&O::sm_store>},
        {"sm_retrieve", kKovCSP_Binds<&O::sm_retrieve>},
        {"sm_unload", kKovCSP_Binds<&O::sm_unload>},
        {"sm_query", kKovCSP_Binds<&O::sm_query>},
        {"sm_maint", kKovCSP_Binds<&O::sm_maint>},
        {"segment_import", kKovCSP_Binds<&O::segment_import>},
        {"large_object_search", kKovCSP_Binds<&O::large_object_search>},
        {"get_load_id", kKovCSP_Binds<&O::get_load_id>},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.binds) << c.slot;
    // The counterpart to the list above: a flag that was true for every slot would pass the first
    // loop and fail here. This is a sample of the slots that do not bind, not the full list.
    const Case others[] = {
        {"applgroup_add", kKovCSP_Binds<&O::applgroup_add>},
        {"applgroup_update", kKovCSP_Binds<&O::applgroup_update>},
        {"applgroup_get_info", kKovCSP_Binds<&O::applgroup_get_info>},
        {"applgroup_index_get_info", kKovCSP_Binds<&O::applgroup_index_get_info>},
        {"appl_add", kKovCSP_Binds<&O::appl_add>},
        {"appl_update", kKovCSP_Binds<&O::appl_update>},
        {"storage_node_add", kKovCSP_Binds<&O::storage_node_add>},
        {"storage_set_update", kKovCSP_Binds<&O::storage_set_update>},
        {"storage_set_get_info", kKovCSP_Binds<&O::storage_set_get_info>},
        {"user_add", kKovCSP_Binds<&O::user_add>},
    };
    for (const Case& c : others) EXPECT_FALSE(c.binds) << c.slot;
}

TEST(RequestOps, TheBulkRequestsAreBuilt) {
    KovXportOps ops{};
    KovCS_RegisterOps(&ops);
    // These three slots hold their functions directly, with no binding wrapper around them.
    EXPECT_EQ(ops.doc_bulk_process, &KovCSP_DocBulkProcess);
    EXPECT_EQ(ops.doc_bulk_print, &KovCS_DocBulkPrint);
    EXPECT_EQ(ops.doc_bulk_search, &KovCS_DocBulkSearch);
}

TEST(RequestOps, TheServerRuntimesOperationsAreBuilt) {
    KovXportOps ops{};
    KovCS_RegisterOps(&ops);
    // A plain address means that the request goes straight to the function. Where a
    // KovCSP_ServerEntry is compared instead, the wrapper stands in the slot, and registering the
    // bare function there would fail the check.
    EXPECT_EQ(ops.cancel, &KovCS_Cancel);
    EXPECT_EQ(ops.server_version, &KovCS_ServerVersion);
    EXPECT_EQ(ops.string_length, &KovCS_StringLength);
    EXPECT_EQ(ops.file_get, &KovCS_FileGet);
    EXPECT_EQ(ops.server_login, &KovCSP_ServerLogin);
    EXPECT_EQ(ops.server_logoff, &KovCS_ServerLogoff);
    EXPECT_EQ(ops.server_disconnect, &KovCS_ServerDisconnect);
    EXPECT_EQ(ops.server_unified_login, &KovCSP_ServerUnifiedLogin);
    EXPECT_EQ(ops.server_support, &KovCS_ServerSupport);
    EXPECT_EQ(ops.syslog_add, &KovCS_SysLogAdd);
    EXPECT_EQ(ops.system_get_info, &KovCS_SystemGetInfo);
    EXPECT_EQ(ops.system_update, &KovCS_SystemUpdate);
    EXPECT_EQ(ops.get_cdid, &KovCS_GetCDid);
    // Load ids for a group bind the group first (zelcs_bind.h).
    EXPECT_EQ(ops.get_load_id, (KovCSP_ServerEntry<&KovXportOps::get_load_id, &KovCS_GetLoadId>()));
    // Application-group maintenance and segment import bind the group
    // first.
    EXPECT_EQ(ops.applgroup_maint,
              (KovCSP_ServerEntry<&KovXportOps::applgroup_maint, &KovCS_ApplGroupMaint>()));
    EXPECT_EQ(ops.segment_import,
              (KovCSP_ServerEntry<&KovXportOps::segment_import, &KovCS_SegmentImport>()));
    EXPECT_EQ(ops.storage_set_query, &KovCS_StorageSetQuery);
    EXPECT_EQ(ops.ann_query, &KovCS_AnnQuery);
    // Adding an annotation goes through the wrapper while querying them, one line up, does not:
    // the choice is made per slot and not per kind of object.
    EXPECT_EQ(ops.ann_add, (KovCSP_ServerEntry<&KovXportOps::ann_add, &KovCS_AnnAdd>()));
    EXPECT_EQ(ops.storage_set_get_info, &KovCS_StorageSetGetInfo);
    EXPECT_EQ(ops.user_add, &KovCS_UserAdd);
    EXPECT_EQ(ops.user_delete, &KovCS_UserDelete);
    EXPECT_EQ(ops.user_update, &KovCS_UserUpdate);
    EXPECT_EQ(ops.user_query, &KovCS_UserQuery);
    EXPECT_EQ(ops.user_group_get_id, &KovCSP_UserGroupGetId);
    EXPECT_EQ(ops.user_group_id_add, &KovCS_UserGroupIdAdd);
    EXPECT_EQ(ops.user_group_id_delete, &KovCS_UserGroupIdDelete);
    EXPECT_EQ(ops.user_group_id_update, &KovCS_UserGroupIdUpdate);
    EXPECT_EQ(ops.user_group_id_query, &KovCS_UserGroupIdQuery);
    EXPECT_EQ(ops.printer_query, &KovCS_PrinterQuery);
    EXPECT_EQ(ops.printer_options_add, &KovCS_PrinterOptionsAdd);
    EXPECT_EQ(ops.cabinet_query, &KovCS_CabinetQuery);
    EXPECT_EQ(ops.cabinet_id_delete, &KovCS_CabinetIdDelete);
    EXPECT_EQ(ops.named_query_add, &KovCS_NamedQueryAdd);
    EXPECT_EQ(ops.named_query_delete, &KovCS_NamedQueryDelete);
    EXPECT_EQ(ops.segment_query, &KovCS_SegmentQuery);
    // The large-object search binds its group, application and set first.
    EXPECT_EQ(ops.large_object_search,
              (KovCSP_ServerEntry<&KovXportOps::large_object_search, &KovCS_LargeObjectSearch>()));
    // The one operation here that is also run, through its slot. A zeroed connection is enough for
    // it: it returns the server it was given and sets the cancelled bit in flags1, which starts at
    // 0.
    KovServer server{};
    EXPECT_EQ(ops.cancel(&server), &server);
    EXPECT_EQ(server.conn.flags1 & kKovCF1Cancelled, kKovCF1Cancelled);
    // Registering the operations also installs the layers below them, and that setting is shared
    // by the whole process, so it is taken back before the next test.
    KovCS_SetSubsystems(nullptr);
}

TEST(RequestOps, RegisteringTheOperationsInstallsTheLayersOfTheBracket) {
    // Whatever an earlier test installed is removed first, so the functions found below can come
    // only from the registration in this test.
    KovCS_SetSubsystems(nullptr);
    KovXportOps ops{};
    KovCS_RegisterOps(&ops);
    // Read after the registration. The four checks take two functions of the database layer and
    // two of the storage layer, which shows that both were installed by the single call.
    const KovCSSubsystems* s = KovCS_GetSubsystems();
    EXPECT_EQ(s->db_startup, &KovDB_Startup);
    EXPECT_EQ(s->db_init, &KovDB_Init);
    EXPECT_EQ(s->sm_startup, &KovCSSM_Startup);
    EXPECT_EQ(s->sm_file_get, &KovCSSM_FileGet);
    KovCS_SetSubsystems(nullptr);
}

}  // namespace
}  // namespace zelcs_ops_test
