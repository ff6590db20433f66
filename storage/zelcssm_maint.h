// The steps of cache maintenance (KovCSSM_Maint, declared in zelcssm.h)
// that its tests reach one by one: finding an object's application group,
// the order of migration entries, and the report lines of the migration
// and expiry reports.

#ifndef STORAGE_ZELCSSM_MAINT_H_
#define STORAGE_ZELCSSM_MAINT_H_

#include <cstdint>

#include "storage/zelcssm_bulklog.h"
#include "wire/zelserver.h"

// One cache object due for migration.
struct KovMaintEntry {
    KovApplGroup* group;
    KovStorageSet* set;  // null: the group has none
    KovNid primary;
    KovNid secondary;
    char object[12];
    long long date;
    int migrated;
    double retrieve_seconds;
    double store_seconds;
    std::uint32_t size;
};

// The group of the list whose agid_name equals `dir` without regard to
// case, trying *last first; *last becomes the match. Null when none.
KovApplGroup* KovCSSMP_MaintFindApplGroup(const char* dir, KovApplGroupList* list,
                                          KovApplGroupList** last);

// Entries without a storage set first (equal among themselves), then by
// primary node id ascending: -1, 0 or 1.
int KovCSSMP_MigrateFileCmp(const KovMaintEntry* a, const KovMaintEntry* b);

// One line of the "CACHE OBJECT MIGRATION" or "CACHE OBJECT EXPIRATION"
// report, with a new page (form feed and header) every 60 lines. The
// log's status.
KovCS KovCSSMP_BulkLogPrintMaint(KovServer* server, KovBulkLog* log, const KovMaintEntry* entry);
KovCS KovCSSMP_BulkLogPrintExpire(KovServer* server, KovBulkLog* log, const KovApplGroup* group,
                                  const char* object, long long date);

#endif  // STORAGE_ZELCSSM_MAINT_H_
