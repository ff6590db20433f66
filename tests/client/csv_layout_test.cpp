// The public records seen from C and from C++ agree (csv_layout_c11.c
// asserts the fixed layouts themselves).
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "client/zelcsvlg.h"
#include "wire/zelxdrcs.h"
#include "zelcsv/zelcsv.h"

extern "C" const std::size_t* CsvLayoutSeenFromC(std::size_t* count);

namespace csv_layout_test {

TEST(Layout, CAndCppAgreeOnThePublicRecords) {
    const std::vector<std::size_t> cpp = {
        sizeof(CsvStatus),
        offsetof(CsvStatus, server_message),
        sizeof(CsvMsgInsert),
        sizeof(CsvInitParms),
        offsetof(CsvInitParms, install_path),
        sizeof(CsvDocumentTypeString),
        sizeof(CsvFolderName),
        offsetof(CsvFolderName, flag),
        sizeof(CsvGroupName),
        // The C mirror of the folder record, against the request layer's.
        sizeof(KovFolder),
        offsetof(KovFolder, owner),
        offsetof(KovFolder, upd_date),
        sizeof(KovIdFolder),
        sizeof(CsvParmsField),
        sizeof(CsvPreProcessField),
        sizeof(CsvApplGroupField),
        offsetof(CsvApplGroupField, int_alias),
        offsetof(CsvApplGroupField, trailing),
        sizeof(CsvApplGroupInfo),
        offsetof(CsvApplGroupInfo, indexes),
        sizeof(CsvApplGroupIndex),
        sizeof(CsvApplInfo),
        offsetof(CsvApplInfo, db_exp_date),
        sizeof(CsvFolderDefinition),
        sizeof(CsvFolderFieldInfo),
        offsetof(CsvFolderFieldInfo, default2),
        // The administration records; the mirrors of the rights and cabinet
        // permission rows against the request layer's.
        sizeof(CsvUserInfo),
        offsetof(CsvUserInfo, uid),
        sizeof(CsvGroupInfo),
        offsetof(CsvGroupInfo, owner),
        sizeof(CsvCabinetInfo),
        sizeof(CsvNamePair),
        sizeof(CsvUserGroupEntry),
        offsetof(CsvUserGroupEntry, group),
        sizeof(CsvGroupUserEntry),
        offsetof(CsvGroupUserEntry, user),
        sizeof(CsvIdApplGroupEntry),
        offsetof(CsvIdApplGroupEntry, q_restrict),
        sizeof(CsvIdFolderEntry),
        offsetof(CsvIdFolderEntry, hits),
        sizeof(CsvCabinetPermsEntry),
        offsetof(CsvCabinetPermsEntry, row),
        sizeof(KovUsrGrpId),
        offsetof(KovUsrGrpId, perms),
        sizeof(KovIdCabinet),
        // The open folder, and the C mirror of the load record.
        sizeof(CsvCriterion),
        offsetof(CsvCriterion, segment),
        sizeof(CsvFolder),
        offsetof(CsvFolder, entry),
        sizeof(KovLoad),
        offsetof(KovLoad, aid),
        // The error position of a search.
        sizeof(CsvSearchError),
    };
    // A group's field sits as the catalogue's field record does.
    EXPECT_EQ(offsetof(CsvApplGroupField, int_alias), offsetof(KovFieldFixedInfo, int_alias));
    EXPECT_EQ(offsetof(CsvApplGroupField, leading), offsetof(KovFieldFixedInfo, leading));
    EXPECT_EQ(sizeof(CsvApplGroupField), sizeof(KovFieldFixedInfo));
    std::size_t count = 0;
    const std::size_t* c = CsvLayoutSeenFromC(&count);
    EXPECT_EQ(std::vector<std::size_t>(c, c + count), cpp);
}

}  // namespace csv_layout_test
