// The public records seen from C and from C++ agree (csv_layout_c11.c
// asserts the fixed layouts themselves).
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "client/zelcsvlg.h"
#include "wire/zelxdrcs.h"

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
    };
    std::size_t count = 0;
    const std::size_t* c = CsvLayoutSeenFromC(&count);
    EXPECT_EQ(std::vector<std::size_t>(c, c + count), cpp);
}

}  // namespace csv_layout_test
