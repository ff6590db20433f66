// Catalogue records of users, groups and their administration rights,
// printers and their option sets, storage nodes and storage sets, cabinets
// and named queries, with the permission and option words they use, and the
// routine that encodes, decodes or releases each (zelxdr.h form, 1 or 0).
//
// Members stored as rows of a system table carry the table's column names.
// Memory order is this unit's; the wire order is fixed by the member tables
// in zelxdrcs_users.cpp. Only KovPrinterOptions, KovStorageSet, KovCabinet
// and KovNamedQuery own memory once decoded (a text, the node array, the
// folder array); release them with ZelXDR_Free(ZelXDR_KovCabinet, cabinet)
// and the like.
#pragma once

#include <cstdint>

#include "wire/zelxdrcs_ident.h"

struct KovServer;

typedef std::uint32_t KovUsrGrpIdPerms;
typedef std::uint16_t KovFolderIdPerms;
typedef std::uint16_t KovApplGroupIdPerms;
typedef std::uint16_t KovDataPerms;
typedef std::uint32_t KovCabinetIdPerms;
typedef char KovPrinterType;  // 'P', 'I' or 'F' (fax)
typedef std::uint32_t KovNodeStatus;
typedef std::uint32_t KovStorageSetStatus;
typedef char KovStorageLoadType;
typedef std::uint32_t KovApplGroupMaintMask;
typedef std::uint32_t KovSMMaintMask;
typedef char KovFolderQueryType;

// A user: one row of the user table, in the table's column order.
struct KovUser {
    KovId uid;
    char userid[129];
    char passwd[129];
    char description[121];
    char acct_info[61];
    char name[61];
    char company[61];
    char title[61];
    char addr1[61];
    char addr2[61];
    char addr3[61];
    char addr4[61];
    char dept[61];
    char building[61];
    char room[61];
    char phone[33];
    char fax[33];
    char cover_page[61];
    KovPid pid;  // the user's printer
    KovUsrAdmin admin;
    KovDateType last_update;
    KovDateType time_out;  // seconds
    // The requesting user's rights on this user (0x1, 0x2; 3 all), set by
    // the server when it hands the row out; not stored.
    std::uint32_t permissions;
    char email[255];
    char upd_userid[129];
    KovDateType upd_date;
    std::int32_t passwd_exp;
    char uclass[2];
    char banner[2];
    char dest[9];
    char node[9];
    char writer[9];
    char pagedef[9];
    char formdef[9];
    char forms[9];
    char routing[25];
    char miscVarda[255];
};
static_assert(sizeof(KovUser) == kKovUserRowSize);

struct KovGroup {
    KovId gid;
    KovId id;  // owner
    char name[129];
    char description[121];
    char upd_userid[129];
    KovDateType upd_date;
};

// An administration right of a user or group over another.
struct KovUsrGrpId {
    KovId id;
    KovId owner_id;
    KovUsrGrpIdPerms perms;
};

struct KovPrinter {
    KovPid pid;
    char name[61];
    char description[121];
    char queue[61];
    KovPrinterType type;
    char upd_userid[129];
    KovDateType upd_date;
};

// A named print-option set.
struct KovPrinterOptions {
    KovId id;
    char name[61];
    char type;
    char* buf;  // the option text, heap
};

struct KovStorageNode {
    KovNid nid;
    KovNid sec_nid;
    KovNodeStatus status;
    char name[61];
    char description[121];
    char logon[129];
    char passwd[129];
    char server[255];
    char upd_userid[129];
    KovDateType upd_date;
    // Not on the wire: the connection that serves the node once a set read
    // gave it one (request/zelcs_storage.h), else null.
    KovServer* conn;
};

struct KovStorageSet {
    KovSid sid;
    char name[61];
    char description[121];
    KovStorageLoadType load_type;
    std::uint16_t num_nodes;
    KovStorageNode* nodes;  // heap array
    char upd_userid[129];
    KovDateType upd_date;
    std::uint32_t word_7128;  // carried unchanged
    // Not on the wire: the connection the set was read through, when the
    // reader named one (request/zelcs_storage.h), else null.
    KovServer* owner;
};

struct KovIdCabinet {
    KovId id;
    KovCabinetIdPerms perms;
};

struct KovCabinet {
    KovCid cid;
    char name[61];
    char description[121];
    char upd_userid[129];
    KovDateType upd_date;
    KovIdCabinet id_perms;  // an id and its rights on the cabinet
    std::uint16_t num_folders;
    KovFid* folders;  // heap array
};

struct KovNamedQuery {
    KovFid fid;
    KovId id;  // owner
    char name[61];
    char* buf;  // the saved query, heap
    // Not on the wire: the connection the query was read through, where
    // its changes go (request/zelcs_namedqueries.h), else null.
    KovServer* owner;
};

// Longest option text and saved query on the wire.
inline constexpr std::uint32_t kKovBufMax = 32701;

int ZelXDR_KovUsrGrpIdPerms(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovFolderIdPerms(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovApplGroupIdPerms(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovDataPerms(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovCabinetIdPerms(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovPrinterType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovNodeStatus(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovStorageSetStatus(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovStorageLoadType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovApplGroupMaintMask(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovSMMaintMask(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovFolderQueryType(ZelXdrStream* stream, void* value, uint32_t arg);

int ZelXDR_KovUser(ZelXdrStream* stream, void* user, uint32_t arg);
int ZelXDR_KovGroup(ZelXdrStream* stream, void* group, uint32_t arg);
int ZelXDR_KovUsrGrpId(ZelXdrStream* stream, void* right, uint32_t arg);
int ZelXDR_KovPrinter(ZelXdrStream* stream, void* printer, uint32_t arg);
int ZelXDR_KovPrinterOptions(ZelXdrStream* stream, void* options, uint32_t arg);
int ZelXDR_KovStorageNode(ZelXdrStream* stream, void* node, uint32_t arg);
int ZelXDR_KovStorageSet(ZelXdrStream* stream, void* set, uint32_t arg);
int ZelXDR_KovIdCabinet(ZelXdrStream* stream, void* id, uint32_t arg);
int ZelXDR_KovCabinet(ZelXdrStream* stream, void* cabinet, uint32_t arg);
int ZelXDR_KovNamedQuery(ZelXdrStream* stream, void* query, uint32_t arg);
