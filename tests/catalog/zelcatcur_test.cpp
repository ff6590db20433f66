// The query cursors of the catalogue families: each family has a cursor of
// its own in the database context, so that one family's open query is never
// closed by another's.
#include <gtest/gtest.h>

#include <set>

#include "catalog/zelapp.h"
#include "catalog/zelcatrow.h"
#include "catalog/zelfol.h"
#include "db/zelsys.h"

namespace zelcatcur_test {

namespace {

TEST(CatalogueCursors, EveryFamilyHasACursorOfItsOwn) {
    const int cursors[] = {
        kKovCatCursorUser,           kKovCatCursorGroup,      kKovCatCursorUsrGrpId,
        kKovCatCursorStorageSet,     kKovCatCursorApplGroup,  kKovCatCursorApplGroupId,
        kKovCatCursorNamedQuery,     kKovCatCursorPrinter,    kKovCatCursorPrinterId,
        kKovCatCursorPrinterOptions, kKovCatCursorResHandle,  kKovCatCursorAnn,
        kKovCatCursorCabinet,        kKovCatCursorCabinetId,  kKovCatCursorFolder,
        kKovCatCursorFolderId,       kKovCatCursorFolderAppl, kKovCatCursorAppl,
        kKovCatCursorApplId,
    };
    const std::set<int> distinct(std::begin(cursors), std::end(cursors));
    EXPECT_EQ(distinct.size(), std::size(cursors));
    EXPECT_GE(*distinct.begin(), 0);
    EXPECT_LT(*distinct.rbegin(), kKovDBQueryCursors);
}

}  // namespace
}  // namespace zelcatcur_test
