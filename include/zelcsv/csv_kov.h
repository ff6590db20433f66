/* The few records of the request layer that the client API takes from the
 * application, or hands to it, as they are. Each is laid out exactly as the request layer's
 * own record (the library checks every member's offset when it is built);
 * members the API does not read are there to keep that layout, and are
 * left zero by the application. Every other request-layer record the API
 * passes stays an incomplete type.
 *
 * The library itself, which has the request layer's own definitions,
 * defines ZELCSV_KOV_RECORDS_INTERNAL and sees only the names. */
#ifndef ZELCSV_CSV_KOV_H_
#define ZELCSV_CSV_KOV_H_

#include <stdint.h>

#ifdef ZELCSV_KOV_RECORDS_INTERNAL

struct KovFolder;
typedef struct KovFolder KovFolder;
struct KovUsrGrpId;
typedef struct KovUsrGrpId KovUsrGrpId;
struct KovIdCabinet;
typedef struct KovIdCabinet KovIdCabinet;
struct KovLoad;
typedef struct KovLoad KovLoad;

#else

#ifdef __cplusplus
extern "C" {
#endif

/* Permissions of a user or group on a folder. */
typedef struct KovIdFolder {
    int32_t id;
    uint16_t perms;
    int32_t hits;
} KovIdFolder;

/* A folder. CsvSpecialFolderQuery reads its fid, name and description. */
typedef struct KovFolder {
    int32_t fid;
    char name[61];
    char description[121];
    char ann_search;
    KovIdFolder id_folder;
    uint16_t field_count;
    struct KovFieldInfo* fields;
    uint16_t ag_count;
    struct KovApplGroup* applgroups;
    struct KovFolAgFld** ag_maps;
    char upd_userid[129];
    int64_t upd_date;
    struct KovServer* owner;
} KovFolder;

/* An administration right: `owner_id` (a user or a group) may administer
 * user `id` with the rights `perms` (0x2 change; either bit: see). */
typedef struct KovUsrGrpId {
    int32_t id;
    int32_t owner_id;
    uint32_t perms;
} KovUsrGrpId;

/* A permission row of a cabinet: holder `id` (0 everybody) and its rights
 * (bits 0x3 use it, 0x2 change it). */
typedef struct KovIdCabinet {
    int32_t id;
    uint32_t perms;
} KovIdCabinet;
/* A load. CsvRemoveNonLoadHitsFromHitlist reads its agid and name. */
typedef struct KovLoad {
    int32_t agid;
    int16_t pri_nid;
    int16_t sec_nid;
    char name[12];
    int64_t first_date;
    int64_t last_date;
    int64_t exp_date;
    int32_t aid;
} KovLoad;

#ifdef __cplusplus
}
#endif

#endif /* ZELCSV_KOV_RECORDS_INTERNAL */

#endif /* ZELCSV_CSV_KOV_H_ */
