// Wire forms of the records that describe a connection and its caller: the
// connection record (KovServer) that heads every request, the identity block
// (KovMsgInfo), the logged-on user (KovSecId), the system parameters
// (KovSystem), the server's version texts, the typed values of a system-log
// request, and the small scalar types every other record family uses.
//
// The records themselves (except KovServerVersion) are defined by
// wire/zelserver.h; only the members listed in each routine travel, in the
// routine's order. Every routine has the record-routine form of zelxdr.h,
// returns 1 or 0, and releases what a decoded record owns in free mode
// (ZelXDR_Free(ZelXDR_KovSecId, id) and the like); the record itself stays
// with its owner.
#pragma once

#include <cstdint>

#include "wire/zelcs_results.h"
#include "wire/zelserver.h"
#include "wire/zelxdrrec.h"

// Scalar types of the catalogue and the requests.
typedef std::int32_t KovPasswdRC;  // password-rule result of user add and update
typedef unsigned char KovByte;
typedef std::int32_t KovId;    // generic id
typedef std::int32_t KovFid;   // folder id
typedef std::int32_t KovAgid;  // application-group id
typedef std::int32_t KovAid;   // application id
typedef std::int32_t KovRid;   // resource id
typedef std::int32_t KovSid;   // storage-set id
typedef std::int32_t KovPid;   // printer id
typedef std::int32_t KovCDid;  // CD id
typedef std::int32_t KovCid;   // cabinet id
typedef std::int16_t KovNid;   // storage-node id
typedef std::uint16_t KovUsrAdmin;
typedef std::uint32_t KovConnectInfoPartial;  // the first capability word
typedef std::int32_t KovMsgLogId;
typedef std::uint32_t KovRetrieveType;

// The server's version texts (request "server version"). Owns no memory.
struct KovServerVersion {
    char version[33];
    char os_name[33];
    char os_level[1025];
    char db_engine[33];  // the ZEL_DB_ENGINE setting
    char db_version[1025];
    char sm_name[33];  // the ZEL_STORAGE_MANAGER setting
    char sm_version[1025];
};

// Scalars: nothing in free mode, otherwise their primitive. The record
// argument points at a value of the named type.
int ZelXDR_KovCS(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovPasswdRC(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovByte(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovId(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovFid(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovAgid(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovAid(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovRid(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovSid(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovPid(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovCDid(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovCid(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovNid(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovUsrAdmin(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovConnectFlags1(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovConnectFlags2(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovConnectInfoPartial(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovOS(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovMsgLogId(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovMsgLogMask(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovSystemMask(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovSystemMask2(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovClientFlags(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovRetrieveType(ZelXdrStream* stream, void* value, uint32_t arg);
// Nothing at all below level 2208.
int ZelXDR_KovServerSupport(ZelXdrStream* stream, void* value, uint32_t arg);
// 64 bits at level 2210, below it the low 32 bits (sign-extended on decode).
int ZelXDR_KovDateType(ZelXdrStream* stream, void* value, uint32_t arg);

// Records.
int ZelXDR_KovOSInfo(ZelXdrStream* stream, void* info, uint32_t arg);
// The identity block at the stream's levels (7100 wide user id, 7123 alias,
// 7125 log override and masks).
int ZelXDR_KovMsgInfo(ZelXdrStream* stream, void* info, uint32_t arg);
// The identity block with the three switches given: user id of 129 bytes
// (else 21, longer ids cut to 20 characters in a copy), the alias, the log
// override with its three masks.
int ZelXDRP_KovMsgInfo1(ZelXdrStream* stream, KovMsgInfo* info, int wide_userid, int with_alias,
                        int with_log_override);
int ZelXDR_KovSecId(ZelXdrStream* stream, void* id, uint32_t arg);
// The form inside KovServer: the date always as 32 bits.
int ZelXDR_KovSecIdOld(ZelXdrStream* stream, void* id, uint32_t arg);
int ZelXDR_KovSystem(ZelXdrStream* stream, void* system, uint32_t arg);
// The connection record's wire part: first capability word, client flags,
// this side's KovOSInfo, the short identity block, P<KovSecId> (old form).
// Free mode releases the security id and its list.
int ZelXDR_KovServer(ZelXdrStream* stream, void* server, uint32_t arg);
int ZelXDR_KovServerVersion(ZelXdrStream* stream, void* version, uint32_t arg);
// Kind letter, then for 'S' the string (a heap text when decoded), for the
// other kinds their text of at most 32 characters.
int ZelXDR_KovMsgField(ZelXdrStream* stream, void* field, uint32_t arg);
