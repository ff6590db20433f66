// Segment import (request 106): brings an exported segment table of an
// application group back into the database. The segment's data file is
// fetched from the "System Migration" group (zelcs_impexp.h) into a private
// temporary file and loaded by the database side (db/zelimexp.h), which
// recreates the table and rewrites the segment's catalogue row.
//
// The table name must name exactly one segment row of the group: a client
// can only bring back a segment the catalogue knows, never choose a table.
// Every failure after the segment rows were read is reported in message
// 171, a segment that simply does not exist included.

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "db/zeldoc.h"
#include "db/zelimexp.h"
#include "db/zelseg.h"
#include "platform/zeldate.h"
#include "platform/zelmsgs.h"
#include "platform/zelpriv.h"
#include "platform/zelutils.h"
#include "platform/zelvt.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_bulk.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_impexp.h"
#include "request/zelcs_route.h"
#include "request/zelcs_users_int.h"

namespace {

constexpr int kMsgImported = KovMSGS_IndexOf(167);
constexpr int kMsgImportFailed = KovMSGS_IndexOf(171);

// Rights in the group that allow the import: either administration bit.
constexpr std::uint16_t kImportPerms = 0x2 | 0x4;
// Characters of the table name that are used.
constexpr std::size_t kTableNameMax = 18;

// Reads the one segment row named `name` into `segment`: 11 without one, 8
// with several, 5 when its table is present.
KovCS FindSegment(KovServer* server, const KovApplGroup* group, const char* name,
                  KovSegment* segment) {
    KovDBSeg filter{};
    std::snprintf(filter.name, sizeof filter.name, "%.*s", static_cast<int>(kTableNameMax), name);
    if (filter.name[0] == '\0') return kKovCSNotFound;
    KovSegList* list = nullptr;
    KovCS rc = KovCS_SegListCreate(server, group->agid, 0, &filter, &list);
    if (rc != 0) return rc;
    if (list->count == 0) {
        rc = kKovCSNotFound;
    } else if (list->count > 1) {
        rc = kKovCSNotPossible;
    } else if ((list->segs[0].mask & kKovSegPresent) != 0) {
        rc = kKovCSExists;
    } else {
        *segment = list->segs[0];
    }
    KovCS_SegListFree(list);
    return rc;
}

KovCS ImportLocal(KovServer* server, KovApplGroup* group, const char* table_name) {
    if (group == nullptr || table_name == nullptr) return kKovCSFailed;
    if ((group->id_applgroup.id_perms & kImportPerms) == 0) return kKovCSNotAuthorised;

    KovSegment segment{};
    KovCS rc =
        KovCSP_UnitOfWork(server, [&] { return FindSegment(server, group, table_name, &segment); });
    std::uint16_t index_count = 0;
    KovApplGroupIndex* indexes = nullptr;
    if (rc == 0) rc = KovCS_ApplGroupIndexGetInfo(server, group, &index_count, &indexes);
    if (rc == 0) {
        segment.reimported_date = KovDate_GetCurrent('D');
        segment.last_stats = KovDate_GetCurrent('Z');
        segment.mask |= kKovSegPresent;

        char file[ZELVT_PATH_SIZE] = {};
        if (KovPRIV_CreateTmpFileName(file, sizeof file, group->agid_name, "seg_imp") == nullptr) {
            rc = kKovCSFailed;
        } else {
            rc = KovCSIMPEXP_SegmentImport(server, group, segment.table_name, file);
            if (rc == 0) {
                KovTimer timer{};
                KovUTIL_StartTime(&timer);
                rc = KovCSP_UnitOfWork(server, [&] {
                    return KovDB_SegmentImpExp(server, group, index_count, indexes, &segment, file,
                                               kKovSegImport);
                });
                const double seconds = KovUTIL_StopTime(&timer);
                if (rc == 0) {
                    char elapsed[32];
                    std::snprintf(elapsed, sizeof elapsed, "%.3f", seconds);
                    (void)KovCS_Post(server, kMsgImported, group->name,
                                     static_cast<int>(group->agid), segment.table_name, elapsed);
                }
            }
            unlink(file);
        }
    }
    KovCS_ApplGroupIndexFree(index_count, indexes);
    if (rc != 0) {
        (void)KovCS_Post(server, kMsgImportFailed, group->name, static_cast<int>(group->agid),
                         table_name, rc);
    }
    return rc;
}

}  // namespace

KovCS KovCS_SegmentImport(KovServer* server, KovApplGroup* group, const char* table_name) {
    return KovCSP_LocalOrSend(
        server, XPORT_SEGMENT_IMPORT, [&] { return ImportLocal(server, group, table_name); },
        [&](KovXportClientArgs& args) {
            args.body.applgroup = group;
            args.body.s1 = const_cast<char*>(table_name);
        });
}
