// Checks, when the library is built, that the C mirrors of request-layer
// records in the public headers (zelcsv/csv_kov.h) lay every member out
// where the request layer's own record has it: an application fills a
// mirror, and the library reads it as the record.
//
// The mirror is read inside a namespace of its own, so that both
// definitions can be compared in this one unit.

#include <cstddef>
#include <cstdint>

#include "wire/zelxdrcs.h"

#undef ZELCSV_KOV_RECORDS_INTERNAL
namespace zelcsv_mirror {
#include "zelcsv/csv_kov.h"
}  // namespace zelcsv_mirror

namespace {

using Mirror = zelcsv_mirror::KovFolder;
using MirrorId = zelcsv_mirror::KovIdFolder;

#define ZELCSV_SAME(record, mirror, member) \
    static_assert(offsetof(record, member) == offsetof(mirror, member), #record "::" #member)

static_assert(sizeof(KovIdFolder) == sizeof(MirrorId));
ZELCSV_SAME(KovIdFolder, MirrorId, id);
ZELCSV_SAME(KovIdFolder, MirrorId, perms);
ZELCSV_SAME(KovIdFolder, MirrorId, hits);

static_assert(sizeof(KovFolder) == sizeof(Mirror));
ZELCSV_SAME(KovFolder, Mirror, fid);
ZELCSV_SAME(KovFolder, Mirror, name);
ZELCSV_SAME(KovFolder, Mirror, description);
ZELCSV_SAME(KovFolder, Mirror, ann_search);
ZELCSV_SAME(KovFolder, Mirror, id_folder);
ZELCSV_SAME(KovFolder, Mirror, field_count);
ZELCSV_SAME(KovFolder, Mirror, fields);
ZELCSV_SAME(KovFolder, Mirror, ag_count);
ZELCSV_SAME(KovFolder, Mirror, applgroups);
ZELCSV_SAME(KovFolder, Mirror, ag_maps);
ZELCSV_SAME(KovFolder, Mirror, upd_userid);
ZELCSV_SAME(KovFolder, Mirror, upd_date);
ZELCSV_SAME(KovFolder, Mirror, owner);
static_assert(sizeof(Mirror::name) == sizeof(KovFolder::name));
static_assert(sizeof(Mirror::description) == sizeof(KovFolder::description));
static_assert(sizeof(Mirror::upd_userid) == sizeof(KovFolder::upd_userid));
static_assert(sizeof(Mirror::upd_date) == sizeof(KovFolder::upd_date));

using MirrorRight = zelcsv_mirror::KovUsrGrpId;
static_assert(sizeof(KovUsrGrpId) == sizeof(MirrorRight));
ZELCSV_SAME(KovUsrGrpId, MirrorRight, id);
ZELCSV_SAME(KovUsrGrpId, MirrorRight, owner_id);
ZELCSV_SAME(KovUsrGrpId, MirrorRight, perms);

using MirrorCabinetId = zelcsv_mirror::KovIdCabinet;
static_assert(sizeof(KovIdCabinet) == sizeof(MirrorCabinetId));
ZELCSV_SAME(KovIdCabinet, MirrorCabinetId, id);
ZELCSV_SAME(KovIdCabinet, MirrorCabinetId, perms);
using MirrorLoad = zelcsv_mirror::KovLoad;
static_assert(sizeof(KovLoad) == sizeof(MirrorLoad));
ZELCSV_SAME(KovLoad, MirrorLoad, agid);
ZELCSV_SAME(KovLoad, MirrorLoad, pri_nid);
ZELCSV_SAME(KovLoad, MirrorLoad, sec_nid);
ZELCSV_SAME(KovLoad, MirrorLoad, name);
ZELCSV_SAME(KovLoad, MirrorLoad, first_date);
ZELCSV_SAME(KovLoad, MirrorLoad, last_date);
ZELCSV_SAME(KovLoad, MirrorLoad, exp_date);
ZELCSV_SAME(KovLoad, MirrorLoad, aid);
static_assert(sizeof(MirrorLoad::name) == sizeof(KovLoad::name));

#undef ZELCSV_SAME

}  // namespace
