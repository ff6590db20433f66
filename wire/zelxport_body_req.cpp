// Request bodies by request code: one member table per distinct body, and
// the rows that give each code its table. Codes that no row names have an
// empty body; 94 and 98 have no body at all. The members are those of
// zelxport_body_members.h; how a table is run is zelxport_body.cpp's.
#include "wire/zelxport_body_members.h"

namespace zelbody {

namespace {

constexpr ZelXdrMember kVersion[] = {kU1};
constexpr ZelXdrMember kLogon[] = {kUserId, kPassword};
constexpr ZelXdrMember kTokenForm[] = {kData};
constexpr ZelXdrMember kUserIdForm[] = {kUserId};
constexpr ZelXdrMember kUserRecord[] = {kUser};
constexpr ZelXdrMember kUserUpdate[] = {kUser, kPassword, kI1};
constexpr ZelXdrMember kNameQuery[] = {kS1, kS2, kI1, kI2};
constexpr ZelXdrMember kNameQuery1[] = {kS1, kS2, kI1, kI2, kI3};
constexpr ZelXdrMember kGroupRecord[] = {kUsrGroup};
constexpr ZelXdrMember kGroupUpdate[] = {kUsrGroup, kI1};
constexpr ZelXdrMember kGroupUser[] = {kUsrGroup, kUser};
constexpr ZelXdrMember kFolderRecord[] = {kFolder};
constexpr ZelXdrMember kId[] = {kI1};
constexpr ZelXdrMember kTwoIds[] = {kI1, kI2};
constexpr ZelXdrMember kThreeIds[] = {kI1, kI2, kI3};
constexpr ZelXdrMember kFolderQuery[] = {kS1, kS2, kS3};
constexpr ZelXdrMember kFolderQuery1[] = {kS1, kS2, kS3, kB1};
constexpr ZelXdrMember kIdName[] = {kI1, kS1};
constexpr ZelXdrMember kFolderId[] = {kFolder, kI1};
constexpr ZelXdrMember kFolderAgAdd[] = {kI1, kI2, kI3, kAgFields};
constexpr ZelXdrMember kFolderAgUpdate[] = {kI1, kI2, kAgFields};
constexpr ZelXdrMember kGroupAndId[] = {kGroup, kI1};
constexpr ZelXdrMember kGroupIndexes[] = {kGroup, kI1, kIndexes, kI2};
constexpr ZelXdrMember kGroupOnly[] = {kGroup};
constexpr ZelXdrMember kAgQuery[] = {kI1, kS1, kS2, kI2};
constexpr ZelXdrMember kAgQuery1[] = {kI1, kS1, kS2, kS3, kI2};
constexpr ZelXdrMember kAgQuery2[] = {kI1, kS1, kS2, kS3, kI2, kI3, kI4};
constexpr ZelXdrMember kAgId[] = {kI1, kIdApplGroup, kI2};
constexpr ZelXdrMember kApplRecord[] = {kI1, kAppl};
constexpr ZelXdrMember kApplId[] = {kI1, kI2, kIdAppl, kI3};
constexpr ZelXdrMember kNodeRecord[] = {kNode, kI1};
constexpr ZelXdrMember kSetRecord[] = {kStorageSet};
// Document add: the full form, and the same with the date of code 96.
constexpr ZelXdrMember kDocAdd[] = {kGroup, kDocList, kNode, kNode2, kDocHandle, kB1, kB2, kI1};
constexpr ZelXdrMember kDocAdd2[] = {kGroup, kDocList, kNode, kNode2, kDocHandle,
                                     kD1,    kB1,      kB2,   kI1};
constexpr ZelXdrMember kGroupDoc[] = {kGroup, kDoc};
constexpr ZelXdrMember kGroupDocs[] = {kGroup, kDocs};
constexpr ZelXdrMember kDocUpdate[] = {kGroup, kDoc, kDocNew};
constexpr ZelXdrMember kDocUpdate1[] = {kGroup, kDocPairs};
constexpr ZelXdrMember kDocLoad[] = {kGroup, kDocList, kSegment, kLoad, kU1};
constexpr ZelXdrMember kDocLoad1[] = {kGroup, kDocList, kDocArray, kSegment, kLoad, kU1};
constexpr ZelXdrMember kDocUnload[] = {kGroup, kLoad};
constexpr ZelXdrMember kDocUnload1[] = {kI1, kGroup, kLoads};
constexpr ZelXdrMember kDocQuery[] = {kGroup, kS1, kDBSeg, kB1};
constexpr ZelXdrMember kDocQuery1[] = {kGroup, kS1, kDBSeg, kB1, kTextSearch, kB2};
constexpr ZelXdrMember kDocQuery2[] = {kGroup, kS1, kDBSeg, kB1, kTextSearch, kB2, kAnnSearch};
constexpr ZelXdrMember kDocQuery3[] = {kGroup, kS1,        kDBSeg, kB1, kTextSearch,
                                       kB2,    kAnnSearch, kS2,    kI1, kI2};
constexpr ZelXdrMember kDocGet[] = {kGroup, kDoc, kAppl, kNode, kResHandle, kB1, kB2, kB3};
constexpr ZelXdrMember kDocGet2[] = {kGroup, kDoc, kAppl, kNode, kResHandle, kB1, kB2, kB3, kI1};
constexpr ZelXdrMember kDocGet3[] = {kGroup, kDoc, kAppl, kNode, kResHandle, kB1,
                                     kB2,    kB3,  kI1,   kU1,   kU2,        kU3};
constexpr ZelXdrMember kResGet[] = {kGroup, kNode, kB1, kResHandle};
constexpr ZelXdrMember kResGet1[] = {kGroup, kNode, kB1, kResHandle, kU1};
constexpr ZelXdrMember kResHandleRecord[] = {kResHandle};
constexpr ZelXdrMember kResHandleDelete[] = {kI1, kRids};
constexpr ZelXdrMember kAnnRecord[] = {kGroup, kDoc, kAnn};
constexpr ZelXdrMember kAnnQuery[] = {kI1, kDocHandle, kI2};
constexpr ZelXdrMember kNamedQueryRecord[] = {kNamedQuery};
constexpr ZelXdrMember kNamedQueryDelete[] = {kI1, kI2, kS1};
constexpr ZelXdrMember kText[] = {kS1};
constexpr ZelXdrMember kPrinterRecord[] = {kPrinter};
constexpr ZelXdrMember kPrinterOptionsRecord[] = {kPrinterOptions};
constexpr ZelXdrMember kSystemRecord[] = {kSystem};
constexpr ZelXdrMember kSmStore[] = {kGroup, kNode, kNode2, kB1, kS1, kB2, kB3, kD1};
constexpr ZelXdrMember kSmRetrieve[] = {kGroup, kNode, kNode2, kB1, kS1, kU1, kU2};
constexpr ZelXdrMember kSmRetrieve1[] = {kGroup, kNode, kNode2, kB1, kS1, kU1, kU2, kU3};
constexpr ZelXdrMember kSmUnload[] = {kGroup, kNode, kLoad};
constexpr ZelXdrMember kLoadRecord[] = {kLoad};
constexpr ZelXdrMember kSyslogAdd[] = {kI1, kMsgFields, kDocHandle, kB1, kI2};
// Bulk requests: the kind != 0 forms and the document forms.
constexpr ZelXdrMember kBulkProcess[] = {kI1, kB1};
constexpr ZelXdrMember kBulkProcess2[] = {kI1, kB1, kI2};
constexpr ZelXdrMember kBulkProcessDoc[] = {kDoc, kU1};
constexpr ZelXdrMember kBulkPrint[] = {kPrinter, kS1, kS2};
constexpr ZelXdrMember kBulkPrint1[] = {kPrinter, kS1, kS2, kI1};
constexpr ZelXdrMember kBulkPrintDoc[] = {kAppl, kDoc};
constexpr ZelXdrMember kBulkSearch[] = {kTextSearch};
constexpr ZelXdrMember kBulkSearchDoc[] = {kAppl, kDoc, kU1};
constexpr ZelXdrMember kSmQuery[] = {kGroup, kNode, kNode2, kB1, kDoc, kS1, kU1, kU2};
constexpr ZelXdrMember kAgMaint[] = {kGroup, kU1, kD1};
constexpr ZelXdrMember kSegmentImport[] = {kGroup, kS1};
constexpr ZelXdrMember kSmMaint[] = {kGroupList, kI1, kU1, kD1, kI2, kI3, kI4};
constexpr ZelXdrMember kPrinterId[] = {kPrinter, kUser, kUsrGroup};
constexpr ZelXdrMember kUserGroupId[] = {kUser, kUser2, kUsrGroup, kU1};
constexpr ZelXdrMember kUserGroupIdDelete[] = {kUser, kUser2, kUsrGroup};
constexpr ZelXdrMember kRDBannerRecord[] = {kRDBanner};
constexpr ZelXdrMember kRDReportRecord[] = {kRDReport};
constexpr ZelXdrMember kRDScheduleRecord[] = {kRDSchedule};
constexpr ZelXdrMember kRDSystemRecord[] = {kRDSystem};
constexpr ZelXdrMember kRDLoadDelete[] = {kS1, kD1};
constexpr ZelXdrMember kRDLoadQuery[] = {kI1, kD1};
constexpr ZelXdrMember kRDBundleRecord[] = {kRDBundle};
constexpr ZelXdrMember kRDDistRecord[] = {kRDDist};
constexpr ZelXdrMember kRDDistUpdate[] = {kRDDist, kD1};
constexpr ZelXdrMember kDate[] = {kD1};
constexpr ZelXdrMember kLoSearch[] = {kGroup,     kDoc, kAppl, kI1,         kU1, kStorageSet,
                                      kResHandle, kB1,  kB2,   kTextSearch, kI2, kLargeObject};
constexpr ZelXdrMember kCabinetRecord[] = {kCabinet};
constexpr ZelXdrMember kCabinetQuery[] = {kI1, kS1, kS2};
constexpr ZelXdrMember kCabinetId[] = {kCabinet, kI1};

}  // namespace

constinit const std::array<BodyDef, kKovXPortFuncCount> kRequestBodies = Build({
    {{0}, Plain(kVersion)},
    {{3}, Plain(kLogon)},
    {{108}, Kind(kTokenForm, kUserIdForm)},
    {{6, 7}, Plain(kUserRecord)},
    {{8}, Plain(kUserUpdate)},
    {{9, 13}, Plain(kNameQuery)},
    {{171, 172}, Plain(kNameQuery1)},
    {{10, 11}, Plain(kGroupRecord)},
    {{12}, Plain(kGroupUpdate)},
    {{14, 15}, Plain(kGroupUser)},
    {{16, 18}, Plain(kFolderRecord)},
    {{17, 24, 36, 53, 66, 73, 86, 120, 124, 128, 132, 141, 145, 146, 149, 182}, Plain(kId)},
    {{19}, Plain(kFolderQuery)},
    {{121}, Plain(kFolderQuery1)},
    {{20, 32}, Plain(kIdName)},
    {{21, 23}, Plain(kFolderId)},
    {{22, 39}, Plain(kTwoIds)},
    {{25}, Plain(kFolderAgAdd)},
    {{26, 42, 45}, Plain(kThreeIds)},
    {{27}, Plain(kFolderAgUpdate)},
    {{28, 30, 160}, Plain(kGroupAndId)},
    {{167, 168}, Plain(kGroupIndexes)},
    {{29, 170, 183}, Plain(kGroupOnly)},
    {{31}, Plain(kAgQuery)},
    {{152}, Plain(kAgQuery1)},
    {{163}, Plain(kAgQuery2)},
    {{33, 35}, Plain(kAgId)},
    {{34, 37, 44, 64, 125, 129, 133, 142, 161, 169}, Plain(kTwoIds)},
    {{65, 116}, Plain(kId)},
    {{38, 40}, Plain(kApplRecord)},
    {{41, 43}, Plain(kApplId)},
    {{46, 47, 48}, Plain(kNodeRecord)},
    {{49, 50, 51}, Plain(kSetRecord)},
    {{54, 95}, Kind(kDocAdd, kTokenForm)},
    {{96}, Kind(kDocAdd2, kTokenForm)},
    {{55, 61}, Plain(kGroupDoc)},
    {{159}, Plain(kGroupDocs)},
    {{56}, Plain(kDocUpdate)},
    {{157}, Plain(kDocUpdate1)},
    {{57}, Plain(kDocLoad)},
    {{103}, Plain(kDocLoad1)},
    {{58}, Plain(kDocUnload)},
    {{151}, Plain(kDocUnload1)},
    {{59}, Plain(kDocQuery)},
    {{100}, Plain(kDocQuery1)},
    {{112}, Plain(kDocQuery2)},
    {{162}, Plain(kDocQuery3)},
    {{60, 101}, Plain(kDocGet)},
    {{158}, Plain(kDocGet2)},
    {{165}, Plain(kDocGet3)},
    {{62}, Plain(kResGet)},
    {{166}, Plain(kResGet1)},
    {{63}, Plain(kResHandleRecord)},
    {{154}, Plain(kResHandleDelete)},
    {{67, 68, 99}, Plain(kAnnRecord)},
    {{69}, Plain(kAnnQuery)},
    {{70, 71}, Plain(kNamedQueryRecord)},
    {{72}, Plain(kNamedQueryDelete)},
    {{74, 110, 111}, Plain(kText)},
    {{75, 76, 77, 115}, Plain(kPrinterRecord)},
    {{79, 80, 81}, Plain(kPrinterOptionsRecord)},
    {{83}, Plain(kSystemRecord)},
    {{87}, Kind(kSmStore, kTokenForm)},
    {{88}, Plain(kSmRetrieve)},
    {{164}, Plain(kSmRetrieve1)},
    {{89}, Plain(kSmUnload)},
    {{90, 136}, Plain(kLoadRecord)},
    {{91}, Kind(kSyslogAdd, kTokenForm)},
    {{92, 97}, Bulk(kBulkProcess, kBulkProcessDoc)},
    {{156}, Bulk(kBulkProcess2, kBulkProcessDoc)},
    {{93}, Bulk(kBulkPrint, kBulkPrintDoc)},
    {{155}, Bulk(kBulkPrint1, kBulkPrintDoc)},
    {{94, 98}, kNoBody},
    {{102}, Plain(kSmQuery)},
    {{104}, Bulk(kBulkSearch, kBulkSearchDoc)},
    {{105}, Plain(kAgMaint)},
    {{106}, Plain(kSegmentImport)},
    {{107}, Plain(kSmMaint)},
    {{113, 114}, Plain(kPrinterId)},
    {{117, 119}, Plain(kUserGroupId)},
    {{118}, Plain(kUserGroupIdDelete)},
    {{122, 123}, Plain(kRDBannerRecord)},
    {{126, 127}, Plain(kRDReportRecord)},
    {{130, 131}, Plain(kRDScheduleRecord)},
    {{134}, Plain(kRDSystemRecord)},
    {{137}, Plain(kRDLoadDelete)},
    {{138}, Plain(kRDLoadQuery)},
    {{139, 140}, Plain(kRDBundleRecord)},
    {{143}, Plain(kRDDistRecord)},
    {{144}, Plain(kRDDistUpdate)},
    {{148}, Plain(kDate)},
    {{153}, Plain(kLoSearch)},
    {{173, 174, 175}, Plain(kCabinetRecord)},
    {{176}, Plain(kCabinetQuery)},
    {{177, 178, 179, 180, 181}, Plain(kCabinetId)},
});

}  // namespace zelbody
