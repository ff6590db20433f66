// Response bodies by request code: one member table per distinct body, and
// the rows that give each code its table. Codes that no row names answer
// with an empty body; 94 and 98 have no body at all. A query answers with
// one response per row, each carrying the body shown for its code. The
// members are those of zelxport_body_members.h; how a table is run is
// zelxport_body.cpp's.
#include "wire/zelxport_body_members.h"

namespace zelbody {

namespace {

// The logon answer. The identity block and the user always travel; the
// security id and the system parameters only when the server has them.
constexpr ZelXdrMember kLogon[] = {kUserRec,  kMsgInfo,  kSecId,         kSystem,
                                   kServerOs, kServerId, kServerSupport, kMigrServers};
constexpr ZelXdrMember kTokenForm[] = {kData};
constexpr ZelXdrMember kUserIdForm[] = {kUserId};
constexpr ZelXdrMember kUserStored[] = {kUser, kI1};
constexpr ZelXdrMember kUserRow[] = {kUser};
constexpr ZelXdrMember kGroupRow[] = {kUsrGroup};
constexpr ZelXdrMember kText[] = {kS1};
// Echoes of adds and updates.
constexpr ZelXdrMember kIdEcho[] = {kI1, kEchoUser, kEchoDate};
constexpr ZelXdrMember kNidEcho[] = {kNid, kEchoUser, kEchoDate};
constexpr ZelXdrMember kAgEcho[] = {kI1, kAgidName, kEchoUser, kEchoDate};
constexpr ZelXdrMember kEcho[] = {kEchoUser, kEchoDate};
constexpr ZelXdrMember kCabinetEcho[] = {kI1, kAuditUser1, kD1};
constexpr ZelXdrMember kCabinetUpdateEcho[] = {kAuditUser1, kD1};
constexpr ZelXdrMember kRDAddEcho[] = {kI1, kAuditUser1, kD1, kAuditUser2, kD2};
constexpr ZelXdrMember kRDUpdateEcho[] = {kAuditUser1, kD1, kAuditUser2, kD2};
constexpr ZelXdrMember kRDSystemEcho[] = {kAuditUser1, kD1};
// Rows and records.
constexpr ZelXdrMember kFolderRow[] = {kFolderPartial};
constexpr ZelXdrMember kFolderRow1[] = {kFolderPartial, kCount};
constexpr ZelXdrMember kFolderRecord[] = {kFolder};
constexpr ZelXdrMember kIdFolderRow[] = {kIdFolder};
constexpr ZelXdrMember kGroupRecord[] = {kGroup};
constexpr ZelXdrMember kIdApplGroupRow[] = {kIdApplGroup};
constexpr ZelXdrMember kIdApplRow[] = {kIdAppl};
constexpr ZelXdrMember kSetRow[] = {kStorageSet};
constexpr ZelXdrMember kDocLoad[] = {kSegmentRec, kLoadRec, kU1};
constexpr ZelXdrMember kWord[] = {kU1};
constexpr ZelXdrMember kHit[] = {kDoc};
constexpr ZelXdrMember kHit3[] = {kDoc, kI1};
constexpr ZelXdrMember kDocData[] = {kB1, kB2, kData};
constexpr ZelXdrMember kDocData1[] = {kB1, kB2, kData, kB3};
constexpr ZelXdrMember kResData[] = {kB1, kData};
constexpr ZelXdrMember kResHandleRow[] = {kResHandle};
constexpr ZelXdrMember kId[] = {kI1};
constexpr ZelXdrMember kBulkFound[] = {kI1, kU1};
constexpr ZelXdrMember kAnnStamp[] = {kD1, kSegTable, ZelXdrMDate<&B::d2>(ZEL_XDR_V7100)};
constexpr ZelXdrMember kAnnRow[] = {kAnn, kB1};
constexpr ZelXdrMember kNamedQueryRow[] = {kNamedQuery};
constexpr ZelXdrMember kSegmentRow[] = {kSegment};
constexpr ZelXdrMember kPrinterRow[] = {kPrinter};
constexpr ZelXdrMember kPrinterOptionsRow[] = {kPrinterOptions};
constexpr ZelXdrMember kSystemRecord[] = {kSystem};
constexpr ZelXdrMember kNewLoadId[] = {kLoadId};
constexpr ZelXdrMember kDataOnly[] = {kData};
// Bulk retrieval: the document's values, or a piece of its data.
constexpr ZelXdrMember kBulkDocument[] = {kU1, kU2, kB1, kU3};
constexpr ZelXdrMember kBulkData1[] = {kData, kB1};
constexpr ZelXdrMember kHandle[] = {kHandleRec};
constexpr ZelXdrMember kSmQuery[] = {kB1, kS1};
constexpr ZelXdrMember kSupport[] = {kServerSupport};
constexpr ZelXdrMember kFileData[] = {kData, kB1};
constexpr ZelXdrMember kUsrGrpIdRow[] = {kUsrGrpId};
constexpr ZelXdrMember kRDBannerRow[] = {kRDBanner};
constexpr ZelXdrMember kRDReportRow[] = {kRDReport};
constexpr ZelXdrMember kRDScheduleRow[] = {kRDSchedule};
constexpr ZelXdrMember kRDSystemRecord[] = {kRDSystem};
constexpr ZelXdrMember kRDLoadInfoRow[] = {kRDLoadInfo};
constexpr ZelXdrMember kRDBundleRow[] = {kRDBundle};
constexpr ZelXdrMember kRDDistRow[] = {kRDDist};
constexpr ZelXdrMember kRDSchedInfoRow[] = {kRDSchedInfo};
constexpr ZelXdrMember kRDRecipInfoRecord[] = {kRDRecipInfo};
constexpr ZelXdrMember kServerVersionRecord[] = {kServerVersion};
constexpr ZelXdrMember kFoundLines[] = {kFound};
constexpr ZelXdrMember kIndexList[] = {kIndexes};
constexpr ZelXdrMember kCabinetRow[] = {kCabinet};
constexpr ZelXdrMember kIdCabinetRow[] = {kIdCabinet};

}  // namespace

constinit const std::array<BodyDef, kKovXPortFuncCount> kResponseBodies = Build({
    {{3}, Plain(kLogon)},
    {{108}, Kind(kTokenForm, kUserIdForm)},
    {{6, 8}, Plain(kUserStored)},
    {{9, 171}, Plain(kUserRow)},
    {{10, 12, 13, 172}, Plain(kGroupRow)},
    {{11, 14, 15, 61}, Plain(kText)},
    {{16, 38, 49, 75}, Plain(kIdEcho)},
    {{46}, Plain(kNidEcho)},
    {{28, 167}, Plain(kAgEcho)},
    {{18, 30, 168, 40, 48, 51, 77, 83}, Plain(kEcho)},
    {{173}, Plain(kCabinetEcho)},
    {{175}, Plain(kCabinetUpdateEcho)},
    {{19}, Plain(kFolderRow)},
    {{121}, Plain(kFolderRow1)},
    {{20}, Plain(kFolderRecord)},
    {{24}, Plain(kIdFolderRow)},
    {{31, 32, 152, 163}, Plain(kGroupRecord)},
    {{36, 37}, Plain(kIdApplGroupRow)},
    {{44, 45}, Plain(kIdApplRow)},
    {{52, 53}, Plain(kSetRow)},
    {{57, 103}, Plain(kDocLoad)},
    {{58, 151, 87, 110}, Plain(kWord)},
    {{59, 100, 112}, Plain(kHit)},
    {{162}, Plain(kHit3)},
    {{60}, Plain(kDocData)},
    {{101, 158, 165}, Plain(kDocData1)},
    {{62, 166}, Plain(kResData)},
    {{64, 65, 161}, Plain(kResHandleRow)},
    {{66, 85, 115, 116, 169, 147}, Plain(kId)},
    {{104}, Plain(kBulkFound)},
    {{67}, Plain(kAnnStamp)},
    {{69}, Plain(kAnnRow)},
    {{73}, Plain(kNamedQueryRow)},
    {{74}, Plain(kSegmentRow)},
    {{78}, Plain(kPrinterRow)},
    {{82}, Plain(kPrinterOptionsRow)},
    {{84}, Plain(kSystemRecord)},
    {{86, 183}, Plain(kNewLoadId)},
    {{88, 164}, Plain(kDataOnly)},
    {{92}, Kind(kBulkDocument, kDataOnly)},
    {{97, 156}, Kind(kBulkDocument, kBulkData1)},
    {{94, 98}, kNoBody},
    {{95, 96}, Plain(kHandle)},
    {{102}, Plain(kSmQuery)},
    {{109}, Plain(kSupport)},
    {{111}, Plain(kFileData)},
    {{120}, Plain(kUsrGrpIdRow)},
    {{122, 126, 130, 139, 143}, Plain(kRDAddEcho)},
    {{123, 127, 131, 140, 144}, Plain(kRDUpdateEcho)},
    {{134}, Plain(kRDSystemEcho)},
    {{125}, Plain(kRDBannerRow)},
    {{129}, Plain(kRDReportRow)},
    {{133}, Plain(kRDScheduleRow)},
    {{135}, Plain(kRDSystemRecord)},
    {{138}, Plain(kRDLoadInfoRow)},
    {{142}, Plain(kRDBundleRow)},
    {{146}, Plain(kRDDistRow)},
    {{148}, Plain(kRDSchedInfoRow)},
    {{149}, Plain(kRDRecipInfoRecord)},
    {{150}, Plain(kServerVersionRecord)},
    {{153}, Plain(kFoundLines)},
    {{170}, Plain(kIndexList)},
    {{176}, Plain(kCabinetRow)},
    {{182}, Plain(kIdCabinetRow)},
});

}  // namespace zelbody
