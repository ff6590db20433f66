// Internal to the body units (zelxport_body*.cpp): the members a body table
// is written with, one constant per slot of KovXPortBody and per way a slot
// travels, and the form of a per-code body definition. The request and the
// response tables are built from these, so each table row reads like the
// list of members it encodes.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "wire/zelxport_body.h"

namespace zelbody {

using B = KovXPortBody;

// Member routines of the hand-written members (zelxport_body.cpp).
// An optional application group that becomes the stream's current group.
int GroupMember(ZelXdrStream* stream, void* member, uint32_t arg);
// A user id or password in 129 bytes (21 below level 7100), complemented.
int InvertedText(ZelXdrStream* stream, void* field, uint32_t arg);
// The server's operating system: KovOSInfo at level 2209, else its KovOS.
int ServerOs(ZelXdrStream* stream, void* info, uint32_t arg);
// U32 byte size, then that many bytes of found lines.
int FoundLines(ZelXdrStream* stream, void* found, uint32_t arg);
// Old and new documents sharing one count.
int DocPairs(ZelXdrStream* stream, void* pairs, uint32_t arg);

// How a body is laid out.
enum class Form : uint8_t {
    kPlain,  // `members`
    kNone,   // no body routine: coding fails
    kKind,   // I32 kind; kind != 0: `members`; kind = 0: `zero`
    kBulk,   // as kKind, but the kind-0 form is the group flag, the group
             // when the flag is not 0, then `zero`
};

struct BodyDef {
    Form form = Form::kPlain;
    std::span<const ZelXdrMember> members;
    std::span<const ZelXdrMember> zero;
};

struct Row {
    std::initializer_list<KovXPortFunc> codes;
    BodyDef def;
};

void CodeListedTwice();  // not constexpr: reaching it stops the build

// The per-code table from rows of codes sharing a body; unlisted codes get
// the empty body.
constexpr std::array<BodyDef, kKovXPortFuncCount> Build(std::initializer_list<Row> rows) {
    std::array<BodyDef, kKovXPortFuncCount> table{};
    std::array<bool, kKovXPortFuncCount> seen{};
    for (const Row& row : rows) {
        for (KovXPortFunc code : row.codes) {
            if (seen[code]) CodeListedTwice();
            seen[code] = true;
            table[code] = row.def;
        }
    }
    return table;
}

// The two tables, one entry per code.
extern const std::array<BodyDef, kKovXPortFuncCount> kRequestBodies;
extern const std::array<BodyDef, kKovXPortFuncCount> kResponseBodies;

// ---------------------------------------------------------------------------
// Members.

inline constexpr uint32_t kMaxArray = 65535;

inline constexpr ZelXdrMember kI1 = ZelXdrM<&B::i1>();
inline constexpr ZelXdrMember kI2 = ZelXdrM<&B::i2>();
inline constexpr ZelXdrMember kI3 = ZelXdrM<&B::i3>();
inline constexpr ZelXdrMember kI4 = ZelXdrM<&B::i4>();
inline constexpr ZelXdrMember kI5 = ZelXdrM<&B::i5>();
inline constexpr ZelXdrMember kNid = ZelXdrM<&B::nid>();
inline constexpr ZelXdrMember kU1 = ZelXdrM<&B::u1>();
inline constexpr ZelXdrMember kU2 = ZelXdrM<&B::u2>();
inline constexpr ZelXdrMember kU3 = ZelXdrM<&B::u3>();
inline constexpr ZelXdrMember kU4 = ZelXdrM<&B::u4>();
inline constexpr ZelXdrMember kB1 = ZelXdrM<&B::b1>();
inline constexpr ZelXdrMember kB2 = ZelXdrM<&B::b2>();
inline constexpr ZelXdrMember kB3 = ZelXdrM<&B::b3>();
inline constexpr ZelXdrMember kB4 = ZelXdrM<&B::b4>();
inline constexpr ZelXdrMember kD1 = ZelXdrMDate<&B::d1>();
inline constexpr ZelXdrMember kD2 = ZelXdrMDate<&B::d2>();
inline constexpr ZelXdrMember kS1 = ZelXdrMStr<&B::s1>();
inline constexpr ZelXdrMember kS2 = ZelXdrMStr<&B::s2>();
inline constexpr ZelXdrMember kS3 = ZelXdrMStr<&B::s3>();
inline constexpr ZelXdrMember kS4 = ZelXdrMStr<&B::s4>();
inline constexpr ZelXdrMember kData = ZelXdrMData<&B::data, &B::data_len>();

// Complemented user id (text1) and password (text2), S129|21.
inline constexpr ZelXdrMember kUserId = ZelXdrMRecord<&B::text1, InvertedText>();
inline constexpr ZelXdrMember kPassword = ZelXdrMRecord<&B::text2, InvertedText>();
// The echo of adds and updates: the acting user and the time, from 7100.
inline constexpr ZelXdrMember kEchoUser = ZelXdrMText<&B::text1>(129, ZEL_XDR_V7100);
inline constexpr ZelXdrMember kEchoDate = ZelXdrMDate<&B::d1>(ZEL_XDR_V7100);
// The same two members at every level, and the second pair of the audit.
inline constexpr ZelXdrMember kAuditUser1 = ZelXdrMText<&B::text1>(129);
inline constexpr ZelXdrMember kAuditUser2 = ZelXdrMText<&B::text2>(129);
// Short names: an application group's agid_name (S9), a load id (S12), a
// segment table name (S19, from 7100).
inline constexpr ZelXdrMember kAgidName = ZelXdrMText<&B::short_text>(9);
inline constexpr ZelXdrMember kLoadId = ZelXdrMText<&B::short_text>(12);
inline constexpr ZelXdrMember kSegTable = ZelXdrMText<&B::short_text>(19, ZEL_XDR_V7100);

// Optional records.
inline constexpr ZelXdrMember kGroup = ZelXdrMRecord<&B::applgroup, GroupMember>();
inline constexpr ZelXdrMember kGroupList =
    ZelXdrMPointer<&B::applgroup_list, ZelXDR_KovApplGroupList>();
inline constexpr ZelXdrMember kAppl = ZelXdrMPointer<&B::appl, ZelXDR_KovAppl>();
inline constexpr ZelXdrMember kDoc = ZelXdrMPointer<&B::doc, ZelXDR_KovDoc>();
inline constexpr ZelXdrMember kDocNew = ZelXdrMPointer<&B::doc_new, ZelXDR_KovDoc>();
inline constexpr ZelXdrMember kDocList = ZelXdrMPointer<&B::doc_list, ZelXDR_KovDocList>();
inline constexpr ZelXdrMember kDocArray = ZelXdrMPointer<&B::doc_array, ZelXDR_KovDocArray>();
inline constexpr ZelXdrMember kDocHandle = ZelXdrMPointer<&B::doc_handle, ZelXDR_KovDocHandle>();
inline constexpr ZelXdrMember kResHandle = ZelXdrMPointer<&B::res_handle, ZelXDR_KovResHandle>();
inline constexpr ZelXdrMember kNode = ZelXdrMPointer<&B::node, ZelXDR_KovStorageNode>();
inline constexpr ZelXdrMember kNode2 = ZelXdrMPointer<&B::node2, ZelXDR_KovStorageNode>();
inline constexpr ZelXdrMember kStorageSet = ZelXdrMPointer<&B::storage_set, ZelXDR_KovStorageSet>();
inline constexpr ZelXdrMember kSegment = ZelXdrMPointer<&B::segment, ZelXDR_KovSegment>();
inline constexpr ZelXdrMember kLoad = ZelXdrMPointer<&B::load, ZelXDR_KovLoad>();
inline constexpr ZelXdrMember kDBSeg = ZelXdrMPointer<&B::db_seg, ZelXDR_KovDBSeg>();
inline constexpr ZelXdrMember kTextSearch = ZelXdrMPointer<&B::text_search, ZelXDR_KovTextSearch>();
inline constexpr ZelXdrMember kAnnSearch = ZelXdrMPointer<&B::ann_search, ZelXDR_KovAnnSearch>();
inline constexpr ZelXdrMember kAnn = ZelXdrMPointer<&B::ann, ZelXDR_KovAnn>();
inline constexpr ZelXdrMember kLargeObject =
    ZelXdrMPointer<&B::large_object, ZelXDR_KovLargeObject>();
inline constexpr ZelXdrMember kUser = ZelXdrMPointer<&B::user, ZelXDR_KovUser>();
inline constexpr ZelXdrMember kUser2 = ZelXdrMPointer<&B::user2, ZelXDR_KovUser>();
inline constexpr ZelXdrMember kUsrGroup = ZelXdrMPointer<&B::group, ZelXDR_KovGroup>();
inline constexpr ZelXdrMember kUsrGrpId = ZelXdrMPointer<&B::usr_grp_id, ZelXDR_KovUsrGrpId>();
inline constexpr ZelXdrMember kFolder = ZelXdrMPointer<&B::folder, ZelXDR_KovFolder>();
inline constexpr ZelXdrMember kFolderPartial =
    ZelXdrMPointer<&B::folder_partial, ZelXDR_KovFolderPartial>();
inline constexpr ZelXdrMember kIdFolder = ZelXdrMPointer<&B::id_folder, ZelXDR_KovIdFolder>();
inline constexpr ZelXdrMember kIdApplGroup =
    ZelXdrMPointer<&B::id_applgroup, ZelXDR_KovIdApplGroup>();
inline constexpr ZelXdrMember kIdAppl = ZelXdrMPointer<&B::id_appl, ZelXDR_KovIdAppl>();
inline constexpr ZelXdrMember kPrinter = ZelXdrMPointer<&B::printer, ZelXDR_KovPrinter>();
inline constexpr ZelXdrMember kPrinterOptions =
    ZelXdrMPointer<&B::printer_options, ZelXDR_KovPrinterOptions>();
inline constexpr ZelXdrMember kNamedQuery = ZelXdrMPointer<&B::named_query, ZelXDR_KovNamedQuery>();
inline constexpr ZelXdrMember kCabinet = ZelXdrMPointer<&B::cabinet, ZelXDR_KovCabinet>();
inline constexpr ZelXdrMember kIdCabinet = ZelXdrMPointer<&B::id_cabinet, ZelXDR_KovIdCabinet>();
inline constexpr ZelXdrMember kSystem = ZelXdrMPointer<&B::system, ZelXDR_KovSystem>();
inline constexpr ZelXdrMember kSecId = ZelXdrMPointer<&B::sec_id, ZelXDR_KovSecId>();
inline constexpr ZelXdrMember kServerVersion =
    ZelXdrMPointer<&B::server_version, ZelXDR_KovServerVersion>();
inline constexpr ZelXdrMember kRDBanner = ZelXdrMPointer<&B::rd_banner, ZelXDR_KovRDBanner>();
inline constexpr ZelXdrMember kRDReport = ZelXdrMPointer<&B::rd_report, ZelXDR_KovRDReport>();
inline constexpr ZelXdrMember kRDSchedule = ZelXdrMPointer<&B::rd_schedule, ZelXDR_KovRDSchedule>();
inline constexpr ZelXdrMember kRDSystem =
    ZelXdrMPointer<&B::rd_system, ZelXDR_KovRDSystemOptions>();
inline constexpr ZelXdrMember kRDBundle = ZelXdrMPointer<&B::rd_bundle, ZelXDR_KovRDBundle>();
inline constexpr ZelXdrMember kRDDist = ZelXdrMPointer<&B::rd_dist, ZelXDR_KovRDDist>();
inline constexpr ZelXdrMember kRDLoadInfo =
    ZelXdrMPointer<&B::rd_load_info, ZelXDR_KovRDLoadInfo>();
inline constexpr ZelXdrMember kRDSchedInfo =
    ZelXdrMPointer<&B::rd_sched_info, ZelXDR_KovRDSchedInfo>();
inline constexpr ZelXdrMember kRDRecipInfo =
    ZelXdrMPointer<&B::rd_recip_info, ZelXDR_KovRDRecipInfo>();
inline constexpr ZelXdrMember kCount =
    ZelXdrMPointer<&B::count, ZelXdrProcOf<uint32_t, ZelXDR_U32>>();

// Counted arrays.
inline constexpr ZelXdrMember kAgFields =
    ZelXdrMArray<&B::ag_fields, &B::ag_field_count, ZelXDR_KovFolAgFld>(kMaxArray);
inline constexpr ZelXdrMember kIndexes =
    ZelXdrMArray<&B::indexes, &B::index_count, ZelXDR_KovApplGroupIndex>(kMaxArray);
inline constexpr ZelXdrMember kDocs =
    ZelXdrMArray<&B::docs, &B::doc_count, ZelXDR_KovDoc>(kMaxArray);
inline constexpr ZelXdrMember kLoads =
    ZelXdrMArray<&B::loads, &B::load_count, ZelXDR_KovLoad>(kMaxArray);
inline constexpr ZelXdrMember kRids =
    ZelXdrMArray<&B::rids, &B::rid_count, ZelXDR_KovRid>(kMaxArray);
// A posted message has at most nine values.
inline constexpr ZelXdrMember kMsgFields =
    ZelXdrMArray<&B::msg_fields, &B::msg_field_count, ZelXDR_KovMsgField>(kKovMsgMaxFields);
inline constexpr ZelXdrMember kDocPairs = ZelXdrMRecord<&B::doc_pairs, DocPairs>();
inline constexpr ZelXdrMember kFound = ZelXdrMRecord<&B::found, FoundLines>();

// Records without a presence marker.
inline constexpr ZelXdrMember kUserRec = ZelXdrMRecord<&B::user_rec, ZelXDR_KovUser>();
inline constexpr ZelXdrMember kMsgInfo = ZelXdrMRecord<&B::msg_info, ZelXDR_KovMsgInfo>();
inline constexpr ZelXdrMember kServerOs = ZelXdrMRecord<&B::os_info, ServerOs>();
inline constexpr ZelXdrMember kSegmentRec = ZelXdrMRecord<&B::segment_rec, ZelXDR_KovSegment>();
inline constexpr ZelXdrMember kLoadRec = ZelXdrMRecord<&B::load_rec, ZelXDR_KovLoad>();
inline constexpr ZelXdrMember kHandleRec = ZelXdrMRecord<&B::handle_rec, ZelXDR_KovDocHandle>();
inline constexpr ZelXdrMember kServerId = ZelXdrMOpaque<&B::server_id>(ZEL_XDR_V2219);
inline constexpr ZelXdrMember kServerSupport =
    ZelXdrMRecord<&B::server_support, ZelXDR_KovServerSupport>();
// The logon's migration-server list, from 7100.
inline constexpr ZelXdrMember kMigrServers = ZelXdrMStr<&B::s1>(ZEL_XDR_NOMAX, ZEL_XDR_V7100);

// Row helpers.
constexpr BodyDef Plain(std::span<const ZelXdrMember> members) {
    return {Form::kPlain, members, {}};
}
constexpr BodyDef Kind(std::span<const ZelXdrMember> nonzero, std::span<const ZelXdrMember> zero) {
    return {Form::kKind, nonzero, zero};
}
constexpr BodyDef Bulk(std::span<const ZelXdrMember> nonzero, std::span<const ZelXdrMember> zero) {
    return {Form::kBulk, nonzero, zero};
}
inline constexpr BodyDef kNoBody = {Form::kNone, {}, {}};

}  // namespace zelbody
