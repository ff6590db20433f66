// Wire order of the user, group, printer, storage and cabinet records, as
// member tables run by the record visitor (zelxdrrec.h). Every record here
// is flat; the permission and option words are scalars.
#include "wire/zelxdrcs_users.h"

namespace {

// Codes and releases the catalogue records, mostly by handing a constexpr member table to
// ZelXdrRecord, which walks it row by row. A row's place in its table is its place on the wire,
// whatever the struct's order, so moving, adding or re-gating a row changes the format for both
// peers. Storage sets and cabinets reach their nested records through those records' own routines,
// on the same stream and so under the same levels. The single-word routines need no table: they
// cast the untyped pointer and call a typed primitive, or return 1 at once in free mode.
template <typename T, int (*F)(ZelXdrStream*, T*)>
int Scalar(ZelXdrStream* s, void* v) {
    return s->op == ZEL_XDR_FREE ? 1 : F(s, static_cast<T*>(v));
}

// User ids, passwords, group names and node logons: 129 bytes from level
// 7100, 21 below it.
template <auto M>
constexpr ZelXdrMember UserIdText() {
    // Both widths count the terminator, and ZelXdrFixedText sends one byte less: at most 128 bytes
    // with level 7100 on, 20 without. A 30-byte id thus reaches an older peer as its first 20
    // bytes.
    return ZelXdrMText2<M>(129, 21);
}

// The gate test compares against the whole mask, so a stream with only one of the two levels on
// skips these members.
constexpr uint32_t k2210and7100 = ZEL_XDR_V2210 | ZEL_XDR_V7100;

// Text rows without a width take the size of their array, so resizing description[121] in the
// struct would also change its limit of 120 bytes sent. When a gate is closed, decoding leaves the
// field as the caller had it; clear the record first if those fields are read afterwards.
constexpr ZelXdrMember kKovUser[] = {
    ZelXdrM<&KovUser::uid>(),
    UserIdText<&KovUser::userid>(),
    UserIdText<&KovUser::passwd>(),
    ZelXdrMText<&KovUser::description>(),
    // The name travels before the accounting text.
    ZelXdrMText<&KovUser::name>(),
    ZelXdrMText<&KovUser::acct_info>(),
    ZelXdrMText<&KovUser::company>(),
    ZelXdrMText<&KovUser::title>(),
    ZelXdrMText<&KovUser::addr1>(),
    ZelXdrMText<&KovUser::addr2>(),
    ZelXdrMText<&KovUser::addr3>(),
    ZelXdrMText<&KovUser::addr4>(),
    ZelXdrMText<&KovUser::dept>(),
    ZelXdrMText<&KovUser::building>(),
    ZelXdrMText<&KovUser::room>(),
    ZelXdrMText<&KovUser::phone>(),
    ZelXdrMText<&KovUser::fax>(),
    ZelXdrMText<&KovUser::cover_page>(),
    ZelXdrM<&KovUser::pid>(),
    ZelXdrM<&KovUser::admin>(),
    ZelXdrMDate<&KovUser::last_update>(),
    ZelXdrMDate<&KovUser::time_out>(ZEL_XDR_V2210),
    ZelXdrM<&KovUser::permissions>(ZEL_XDR_V2210),
    ZelXdrMText<&KovUser::email>(0, k2210and7100),
    ZelXdrMText<&KovUser::upd_userid>(0, k2210and7100),
    ZelXdrMDate<&KovUser::upd_date>(k2210and7100),
    // Level 7125 alone decides these, whatever 2210 says.
    ZelXdrM<&KovUser::passwd_exp>(ZEL_XDR_V7125),
    ZelXdrMText<&KovUser::uclass>(0, ZEL_XDR_V7125),
    ZelXdrMText<&KovUser::banner>(0, ZEL_XDR_V7125),
    ZelXdrMText<&KovUser::dest>(0, ZEL_XDR_V7125),
    ZelXdrMText<&KovUser::node>(0, ZEL_XDR_V7125),
    ZelXdrMText<&KovUser::writer>(0, ZEL_XDR_V7125),
    ZelXdrMText<&KovUser::pagedef>(0, ZEL_XDR_V7125),
    ZelXdrMText<&KovUser::formdef>(0, ZEL_XDR_V7125),
    ZelXdrMText<&KovUser::forms>(0, ZEL_XDR_V7125),
    ZelXdrMText<&KovUser::routing>(0, ZEL_XDR_V7125),
    ZelXdrMText<&KovUser::miscVarda>(0, ZEL_XDR_V7125),
};

// The updater's id needs no narrow width here: it travels only with level 7100 on, where user ids
// have their full 129 bytes.
constexpr ZelXdrMember kKovGroup[] = {
    ZelXdrM<&KovGroup::gid>(),
    ZelXdrM<&KovGroup::id>(),
    UserIdText<&KovGroup::name>(),
    ZelXdrMText<&KovGroup::description>(),
    ZelXdrMText<&KovGroup::upd_userid>(0, ZEL_XDR_V7100),
    ZelXdrMDate<&KovGroup::upd_date>(ZEL_XDR_V7100),
};

// ZelXdrM derives the wire kind from the member's C++ type, so changing a typedef such as
// KovUsrGrpIdPerms changes the format without any edit to this table.
constexpr ZelXdrMember kKovUsrGrpId[] = {
    ZelXdrM<&KovUsrGrpId::id>(),
    ZelXdrM<&KovUsrGrpId::owner_id>(),
    ZelXdrM<&KovUsrGrpId::perms>(),
};

// The queue name has its own pair of widths: at most 60 bytes are sent from level 7100, 16 below
// it. The type is a char and therefore goes through ZelXdrByte.
constexpr ZelXdrMember kKovPrinter[] = {
    ZelXdrM<&KovPrinter::pid>(),
    ZelXdrMText<&KovPrinter::name>(),
    ZelXdrMText<&KovPrinter::description>(),
    ZelXdrMText2<&KovPrinter::queue>(61, 17),
    ZelXdrM<&KovPrinter::type>(),
    ZelXdrMText<&KovPrinter::upd_userid>(0, ZEL_XDR_V7100),
    ZelXdrMDate<&KovPrinter::upd_date>(ZEL_XDR_V7100),
};

// The option text is the one member here that owns memory, so it is all that free mode visits.
constexpr ZelXdrMember kKovPrinterOptions[] = {
    ZelXdrM<&KovPrinterOptions::id>(),
    ZelXdrMText<&KovPrinterOptions::name>(),
    ZelXdrM<&KovPrinterOptions::type>(),
    ZelXdrMStr<&KovPrinterOptions::buf>(kKovBufMax),
};

// The wire order departs from the struct: status and sec_nid follow the texts, and status comes
// first. The conn pointer has no row, so coding and release both leave it alone.
constexpr ZelXdrMember kKovStorageNode[] = {
    ZelXdrM<&KovStorageNode::nid>(),
    ZelXdrMText<&KovStorageNode::name>(),
    ZelXdrMText<&KovStorageNode::description>(),
    UserIdText<&KovStorageNode::logon>(),
    UserIdText<&KovStorageNode::passwd>(),
    ZelXdrMText<&KovStorageNode::server>(),
    ZelXdrM<&KovStorageNode::status>(),
    ZelXdrM<&KovStorageNode::sec_nid>(),
    ZelXdrMText<&KovStorageNode::upd_userid>(0, ZEL_XDR_V7100),
    ZelXdrMDate<&KovStorageNode::upd_date>(ZEL_XDR_V7100),
};

// Each node is coded by ZelXDR_KovStorageNode, so its texts and gates follow the level of the
// set's stream. The default maximum of 65535 is the most the uint16_t count can hold. The owner
// pointer has no row and is never touched here.
constexpr ZelXdrMember kKovStorageSet[] = {
    ZelXdrM<&KovStorageSet::sid>(),
    ZelXdrMText<&KovStorageSet::name>(),
    ZelXdrMText<&KovStorageSet::description>(),
    ZelXdrM<&KovStorageSet::load_type>(),
    ZelXdrMArray<&KovStorageSet::nodes, &KovStorageSet::num_nodes, ZelXDR_KovStorageNode>(),
    ZelXdrMText<&KovStorageSet::upd_userid>(0, ZEL_XDR_V7100),
    ZelXdrMDate<&KovStorageSet::upd_date>(ZEL_XDR_V7100),
    ZelXdrM<&KovStorageSet::word_7128>(ZEL_XDR_V7128),
};

constexpr ZelXdrMember kKovIdCabinet[] = {
    ZelXdrM<&KovIdCabinet::id>(),
    ZelXdrM<&KovIdCabinet::perms>(),
};

// The embedded id_perms is visited in free mode too, but its own table holds only scalars, so
// nothing is released there; the folder array is.
constexpr ZelXdrMember kKovCabinet[] = {
    ZelXdrM<&KovCabinet::cid>(),
    ZelXdrMText<&KovCabinet::name>(),
    ZelXdrMText<&KovCabinet::description>(),
    // Not gated: cabinets came with level 7100.
    ZelXdrMText<&KovCabinet::upd_userid>(),
    ZelXdrMDate<&KovCabinet::upd_date>(),
    ZelXdrMRecord<&KovCabinet::id_perms, ZelXDR_KovIdCabinet>(),
    ZelXdrMArray<&KovCabinet::folders, &KovCabinet::num_folders, ZelXDR_KovFid>(),
};

constexpr ZelXdrMember kKovNamedQuery[] = {
    ZelXdrM<&KovNamedQuery::fid>(),
    ZelXdrM<&KovNamedQuery::id>(),
    ZelXdrMText<&KovNamedQuery::name>(),
    ZelXdrMStr<&KovNamedQuery::buf>(kKovBufMax),
};

}  // namespace

// ---------------------------------------------------------------------------
// Permission and option words.

int ZelXDR_KovUsrGrpIdPerms(ZelXdrStream* s, void* v, uint32_t) {
    // The pointer arrives untyped, so the compiler cannot check that it addresses a 32-bit word;
    // the type named here must stay in step with the typedef in the header.
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovFolderIdPerms(ZelXdrStream* s, void* v, uint32_t) {
    // Folder, application group and data permissions are 16-bit words, unlike the 32-bit rights of
    // user groups and cabinets; the address of the wrong kind would be read or written at the
    // wrong width.
    return Scalar<uint16_t, ZelXDR_U16>(s, v);
}
int ZelXDR_KovApplGroupIdPerms(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint16_t, ZelXDR_U16>(s, v);
}
int ZelXDR_KovDataPerms(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint16_t, ZelXDR_U16>(s, v);
}
int ZelXDR_KovCabinetIdPerms(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovPrinterType(ZelXdrStream* s, void* v, uint32_t) {
    // ZelXdrByte does its own free mode test, so the Scalar wrapper is not needed.
    return ZelXdrByte(s, v);
}
int ZelXDR_KovNodeStatus(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovStorageSetStatus(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovStorageLoadType(ZelXdrStream* s, void* v, uint32_t) {
    return ZelXdrByte(s, v);
}
int ZelXDR_KovApplGroupMaintMask(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovSMMaintMask(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovFolderQueryType(ZelXdrStream* s, void* v, uint32_t) {
    return ZelXdrByte(s, v);
}

// ---------------------------------------------------------------------------
// Records.

int ZelXDR_KovUser(ZelXdrStream* s, void* r, uint32_t) {
    // The unnamed third argument is there only to fit the ZelXdrProc form, which lets a record
    // routine serve as an array element or embedded member.
    return ZelXdrRecord(s, r, kKovUser);
}
int ZelXDR_KovGroup(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovGroup);
}
int ZelXDR_KovUsrGrpId(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovUsrGrpId);
}
int ZelXDR_KovPrinter(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovPrinter);
}
int ZelXDR_KovPrinterOptions(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovPrinterOptions);
}
int ZelXDR_KovStorageNode(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovStorageNode);
}
int ZelXDR_KovStorageSet(ZelXdrStream* s, void* r, uint32_t) {
    // A decode can fail after the nodes were allocated, for instance at upd_userid. ZelXdrRecord
    // returns 0 without undoing them, so the array is still the caller's to release.
    return ZelXdrRecord(s, r, kKovStorageSet);
}
int ZelXDR_KovIdCabinet(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovIdCabinet);
}
int ZelXDR_KovCabinet(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovCabinet);
}
int ZelXDR_KovNamedQuery(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovNamedQuery);
}
