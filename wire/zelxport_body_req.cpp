// Request bodies by request code: one member table per distinct body, and
// the rows that give each code its table. Codes that no row names have an
// empty body; 94 and 98 have no body at all. The members are those of
// zelxport_body_members.h; how a table is run is zelxport_body.cpp's.
#include "wire/zelxport_body_members.h"

namespace zelbody {

namespace {

// BodyDef holds only a span over an array, never a copy, so each of these tables needs static
// storage for as long as the program runs. The order of the elements is the order of the body:
// moving a member changes the wire form for every code that uses the table.
constexpr ZelXdrMember kVersion[] = {kU1};
// Both members go through InvertedText, which fills fixed text slots: user id in text1, password
// in text2. The response unit has its own kLogon with quite different members; both are local to
// their units.
constexpr ZelXdrMember kLogon[] = {kUserId, kPassword};
// Used on both sides of Kind: it is the nonzero form of the unified login, but the kind-0 form of
// document add, storage store and system log add. What a kind of 0 means therefore depends on the
// row, not on this table.
constexpr ZelXdrMember kTokenForm[] = {kData};
constexpr ZelXdrMember kUserIdForm[] = {kUserId};
constexpr ZelXdrMember kUserRecord[] = {kUser};
// The password is a member of its own after the user, taken from text2, so a caller fills that
// slot as well as the user pointer.
constexpr ZelXdrMember kUserUpdate[] = {kUser, kPassword, kI1};
constexpr ZelXdrMember kNameQuery[] = {kS1, kS2, kI1, kI2};
// kNameQuery with kI3 added at the end. The numbered variants here are separate codes with
// separate tables, so a new member goes into a new table and the older code keeps its layout.
constexpr ZelXdrMember kNameQuery1[] = {kS1, kS2, kI1, kI2, kI3};
constexpr ZelXdrMember kGroupRecord[] = {kUsrGroup};
constexpr ZelXdrMember kGroupUpdate[] = {kUsrGroup, kI1};
constexpr ZelXdrMember kGroupUser[] = {kUsrGroup, kUser};
constexpr ZelXdrMember kFolderRecord[] = {kFolder};
// Shared by many unrelated codes, among them folder delete, load id and cabinet id queries. To
// extend one of them, give that code a new table and row; adding a member here would change all of
// them at once.
constexpr ZelXdrMember kId[] = {kI1};
constexpr ZelXdrMember kTwoIds[] = {kI1, kI2};
constexpr ZelXdrMember kThreeIds[] = {kI1, kI2, kI3};
constexpr ZelXdrMember kFolderQuery[] = {kS1, kS2, kS3};
constexpr ZelXdrMember kFolderQuery1[] = {kS1, kS2, kS3, kB1};
constexpr ZelXdrMember kIdName[] = {kI1, kS1};
constexpr ZelXdrMember kFolderId[] = {kFolder, kI1};
// The add has a third number before the field array and the update does not, so the array starts
// one member earlier in kFolderAgUpdate. The array brings its own count and may hold up to
// kMaxArray entries.
constexpr ZelXdrMember kFolderAgAdd[] = {kI1, kI2, kI3, kAgFields};
constexpr ZelXdrMember kFolderAgUpdate[] = {kI1, kI2, kAgFields};
constexpr ZelXdrMember kGroupAndId[] = {kGroup, kI1};
// kI2 comes after the counted array, so its place in the body depends on how many indexes were
// sent. Both sides have to agree on the array before this number can be read.
constexpr ZelXdrMember kGroupIndexes[] = {kGroup, kI1, kIndexes, kI2};
constexpr ZelXdrMember kGroupOnly[] = {kGroup};
constexpr ZelXdrMember kAgQuery[] = {kI1, kS1, kS2, kI2};
// kS3 goes in before kI2 rather than at the end, so this body is not kAgQuery with a tail: the
// fourth member is a string here and a number there. kAgQuery2 does extend this one, by kI3 and
// kI4.
constexpr ZelXdrMember kAgQuery1[] = {kI1, kS1, kS2, kS3, kI2};
constexpr ZelXdrMember kAgQuery2[] = {kI1, kS1, kS2, kS3, kI2, kI3, kI4};
constexpr ZelXdrMember kAgId[] = {kI1, kIdApplGroup, kI2};
constexpr ZelXdrMember kApplRecord[] = {kI1, kAppl};
constexpr ZelXdrMember kApplId[] = {kI1, kI2, kIdAppl, kI3};
constexpr ZelXdrMember kNodeRecord[] = {kNode, kI1};
constexpr ZelXdrMember kSetRecord[] = {kStorageSet};
// Document add: the full form, and the same with the date of XPORT_DOC_ADD2.
constexpr ZelXdrMember kDocAdd[] = {kGroup, kDocList, kNode, kNode2, kDocHandle, kB1, kB2, kI1};
// The date sits between the document handle and the flags, not at the end. The first five members
// match kDocAdd and everything after them is shifted by one.
constexpr ZelXdrMember kDocAdd2[] = {kGroup, kDocList, kNode, kNode2, kDocHandle,
                                     kD1,    kB1,      kB2,   kI1};
// kGroup comes first because GroupMember makes its group the stream's current one; the document
// after it is then coded with that group in place. Keep this order in the other tables that pair a
// group with documents.
constexpr ZelXdrMember kGroupDoc[] = {kGroup, kDoc};
constexpr ZelXdrMember kGroupDocs[] = {kGroup, kDocs};
constexpr ZelXdrMember kDocUpdate[] = {kGroup, kDoc, kDocNew};
// Sends old and new documents as pairs under a single count, where kDocUpdate carries one optional
// old and one optional new document. The two lists must therefore be equally long.
constexpr ZelXdrMember kDocUpdate1[] = {kGroup, kDocPairs};
constexpr ZelXdrMember kDocLoad[] = {kGroup, kDocList, kSegment, kLoad, kU1};
// kDocArray is inserted after kDocList, ahead of the segment and the load, so the bodies of
// XPORT_DOC_LOAD and XPORT_DOC_LOAD1 part company at the third member.
constexpr ZelXdrMember kDocLoad1[] = {kGroup, kDocList, kDocArray, kSegment, kLoad, kU1};
constexpr ZelXdrMember kDocUnload[] = {kGroup, kLoad};
// Here the number precedes the group, unlike kDocUnload, and the single optional load becomes a
// counted array of loads.
constexpr ZelXdrMember kDocUnload1[] = {kI1, kGroup, kLoads};
constexpr ZelXdrMember kDocQuery[] = {kGroup, kS1, kDBSeg, kB1};
constexpr ZelXdrMember kDocQuery1[] = {kGroup, kS1, kDBSeg, kB1, kTextSearch, kB2};
constexpr ZelXdrMember kDocQuery2[] = {kGroup, kS1, kDBSeg, kB1, kTextSearch, kB2, kAnnSearch};
// The query tables grow only at the end: kDocQuery has four members, kDocQuery1 six, kDocQuery2
// seven and this one ten. Each is a prefix of the next, which holds only while new members are
// appended.
constexpr ZelXdrMember kDocQuery3[] = {kGroup, kS1,        kDBSeg, kB1, kTextSearch,
                                       kB2,    kAnnSearch, kS2,    kI1, kI2};
constexpr ZelXdrMember kDocGet[] = {kGroup, kDoc, kAppl, kNode, kResHandle, kB1, kB2, kB3};
constexpr ZelXdrMember kDocGet2[] = {kGroup, kDoc, kAppl, kNode, kResHandle, kB1, kB2, kB3, kI1};
// Adds the three U32 slots to kDocGet2, which in turn adds kI1 to kDocGet. The first eight members
// are the same in all three.
constexpr ZelXdrMember kDocGet3[] = {kGroup, kDoc, kAppl, kNode, kResHandle, kB1,
                                     kB2,    kB3,  kI1,   kU1,   kU2,        kU3};
constexpr ZelXdrMember kResGet[] = {kGroup, kNode, kB1, kResHandle};
constexpr ZelXdrMember kResGet1[] = {kGroup, kNode, kB1, kResHandle, kU1};
constexpr ZelXdrMember kResHandleRecord[] = {kResHandle};
// Deletes by a number and a counted list of rids, while kResHandleRecord, used for the add, sends
// one optional handle record.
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
// kMsgFields is bounded by kKovMsgMaxFields instead of kMaxArray, so a longer value list does not
// fit this body. The table is the nonzero-kind form; with kind 0 the code sends kTokenForm.
constexpr ZelXdrMember kSyslogAdd[] = {kI1, kMsgFields, kDocHandle, kB1, kI2};
// Bulk requests: the kind != 0 forms and the document forms.
constexpr ZelXdrMember kBulkProcess[] = {kI1, kB1};
constexpr ZelXdrMember kBulkProcess2[] = {kI1, kB1, kI2};
// The group is not listed because Form::kBulk codes it itself. With kind 0 and a group flag of 1
// the body is kind, flag, group, kDoc, kU1; with flag 0 the group drops out. With kind 5 it is the
// kind followed by kBulkProcess or kBulkProcess2. Listing kGroup here would send it a second time.
constexpr ZelXdrMember kBulkProcessDoc[] = {kDoc, kU1};
constexpr ZelXdrMember kBulkPrint[] = {kPrinter, kS1, kS2};
constexpr ZelXdrMember kBulkPrint1[] = {kPrinter, kS1, kS2, kI1};
constexpr ZelXdrMember kBulkPrintDoc[] = {kAppl, kDoc};
constexpr ZelXdrMember kBulkSearch[] = {kTextSearch};
constexpr ZelXdrMember kBulkSearchDoc[] = {kAppl, kDoc, kU1};
constexpr ZelXdrMember kSmQuery[] = {kGroup, kNode, kNode2, kB1, kDoc, kS1, kU1, kU2};
constexpr ZelXdrMember kAgMaint[] = {kGroup, kU1, kD1};
constexpr ZelXdrMember kSegmentImport[] = {kGroup, kS1};
// Takes a list of groups through its own pointer slot, applgroup_list, so GroupMember is not the
// routine that codes it.
constexpr ZelXdrMember kSmMaint[] = {kGroupList, kI1, kU1, kD1, kI2, kI3, kI4};
constexpr ZelXdrMember kPrinterId[] = {kPrinter, kUser, kUsrGroup};
// kUser and kUser2 use different slots, which lets one body carry two user records. The delete
// form leaves out the trailing kU1.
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
// Both the group and the document are optional here, as are the other records; the flags and
// numbers between them always hold their places.
constexpr ZelXdrMember kLoSearch[] = {kGroup,     kDoc, kAppl, kI1,         kU1, kStorageSet,
                                      kResHandle, kB1,  kB2,   kTextSearch, kI2, kLargeObject};
constexpr ZelXdrMember kCabinetRecord[] = {kCabinet};
constexpr ZelXdrMember kCabinetQuery[] = {kI1, kS1, kS2};
constexpr ZelXdrMember kCabinetId[] = {kCabinet, kI1};

}  // namespace

// constinit makes Build run at compile time, so the table is ready before any dynamic
// initialization reads it. Row order has no effect, and one body may appear in several rows, as
// kId and kTwoIds do, but a code may appear only once. A code left out compiles without complaint
// and gets a plain, empty body. That differs from kNoBody, where coding fails, so a new code that
// carries data must be given a row here.
constinit const std::array<BodyDef, kKovXPortFuncCount> kRequestBodies = Build({
    {{XPORT_VERSION}, Plain(kVersion)},
    {{XPORT_SERVER_LOGIN}, Plain(kLogon)},
    {{XPORT_SERVER_UNIFIED_LOGIN}, Kind(kTokenForm, kUserIdForm)},
    {{XPORT_USER_ADD, XPORT_USER_DELETE}, Plain(kUserRecord)},
    {{XPORT_USER_UPDATE}, Plain(kUserUpdate)},
    {{XPORT_USER_QUERY, XPORT_GROUP_QUERY}, Plain(kNameQuery)},
    {{XPORT_USER_QUERY1, XPORT_GROUP_QUERY1}, Plain(kNameQuery1)},
    {{XPORT_GROUP_ADD, XPORT_GROUP_DELETE}, Plain(kGroupRecord)},
    {{XPORT_GROUP_UPDATE}, Plain(kGroupUpdate)},
    {{XPORT_GROUP_ADD_USER, XPORT_GROUP_DELETE_USER}, Plain(kGroupUser)},
    {{XPORT_FOLDER_ADD, XPORT_FOLDER_UPDATE}, Plain(kFolderRecord)},
    {{XPORT_FOLDER_DELETE, XPORT_FOLDER_ID_QUERY, XPORT_APPLGROUP_ID_QUERY, XPORT_SSET_GET_INFO,
      XPORT_RES_GET_ID, XPORT_NAMED_QUERY_QUERY, XPORT_GET_LOAD_ID, XPORT_USER_GROUP_ID_QUERY,
      XPORT_RD_BANNER_DELETE, XPORT_RD_REPORT_DELETE, XPORT_RD_SCHEDULE_DELETE,
      XPORT_RD_BUNDLE_DELETE, XPORT_RD_DIST_DELETE, XPORT_RD_DIST_QUERY, XPORT_RD_GET_RT_RECIPIENT,
      XPORT_CABINET_ID_QUERY},
     Plain(kId)},
    {{XPORT_FOLDER_QUERY}, Plain(kFolderQuery)},
    {{XPORT_FOLDER_QUERY1}, Plain(kFolderQuery1)},
    {{XPORT_FOLDER_GET_INFO, XPORT_APPLGROUP_GET_INFO}, Plain(kIdName)},
    {{XPORT_FOLDER_ID_ADD, XPORT_FOLDER_ID_UPDATE}, Plain(kFolderId)},
    {{XPORT_FOLDER_ID_DELETE, XPORT_APPL_DELETE}, Plain(kTwoIds)},
    {{XPORT_FOLDER_APPLGROUP_ADD}, Plain(kFolderAgAdd)},
    {{XPORT_FOLDER_APPLGROUP_DELETE, XPORT_APPL_ID_DELETE, XPORT_APPL_ID_GET_INFO},
     Plain(kThreeIds)},
    {{XPORT_FOLDER_APPLGROUP_UPDATE}, Plain(kFolderAgUpdate)},
    {{XPORT_APPLGROUP_ADD, XPORT_APPLGROUP_UPDATE, XPORT_APPL_DELETE1}, Plain(kGroupAndId)},
    {{XPORT_APPLGROUP_ADD1, XPORT_APPLGROUP_UPDATE1}, Plain(kGroupIndexes)},
    {{XPORT_APPLGROUP_DELETE, XPORT_APPLGROUP_INDEX_GET_INFO, XPORT_GET_LOAD_ID1},
     Plain(kGroupOnly)},
    {{XPORT_APPLGROUP_QUERY}, Plain(kAgQuery)},
    {{XPORT_APPLGROUP_QUERY1}, Plain(kAgQuery1)},
    {{XPORT_APPLGROUP_QUERY2}, Plain(kAgQuery2)},
    {{XPORT_APPLGROUP_ID_ADD, XPORT_APPLGROUP_ID_UPDATE}, Plain(kAgId)},
    {{XPORT_APPLGROUP_ID_DELETE, XPORT_APPLGROUP_ID_GET_INFO, XPORT_APPL_ID_QUERY,
      XPORT_RES_HANDLE_GET_INFO, XPORT_RD_BANNER_QUERY, XPORT_RD_REPORT_QUERY,
      XPORT_RD_SCHEDULE_QUERY, XPORT_RD_BUNDLE_QUERY, XPORT_RES_HANDLE_QUERY1,
      XPORT_USER_GROUP_GET_ID1},
     Plain(kTwoIds)},
    {{XPORT_RES_HANDLE_QUERY, XPORT_USER_GROUP_GET_ID}, Plain(kId)},
    {{XPORT_APPL_ADD, XPORT_APPL_UPDATE}, Plain(kApplRecord)},
    {{XPORT_APPL_ID_ADD, XPORT_APPL_ID_UPDATE}, Plain(kApplId)},
    {{XPORT_SNODE_ADD, XPORT_SNODE_DELETE, XPORT_SNODE_UPDATE}, Plain(kNodeRecord)},
    {{XPORT_SSET_ADD, XPORT_SSET_DELETE, XPORT_SSET_UPDATE}, Plain(kSetRecord)},
    {{XPORT_DOC_ADD, XPORT_DOC_ADD1}, Kind(kDocAdd, kTokenForm)},
    {{XPORT_DOC_ADD2}, Kind(kDocAdd2, kTokenForm)},
    {{XPORT_DOC_DELETE, XPORT_DOC_PRINTER_OPTIONS}, Plain(kGroupDoc)},
    {{XPORT_DOC_DELETE1}, Plain(kGroupDocs)},
    {{XPORT_DOC_UPDATE}, Plain(kDocUpdate)},
    {{XPORT_DOC_UPDATE1}, Plain(kDocUpdate1)},
    {{XPORT_DOC_LOAD}, Plain(kDocLoad)},
    {{XPORT_DOC_LOAD1}, Plain(kDocLoad1)},
    {{XPORT_DOC_UNLOAD}, Plain(kDocUnload)},
    {{XPORT_DOC_UNLOAD1}, Plain(kDocUnload1)},
    {{XPORT_DOC_QUERY}, Plain(kDocQuery)},
    {{XPORT_DOC_QUERY1}, Plain(kDocQuery1)},
    {{XPORT_DOC_QUERY2}, Plain(kDocQuery2)},
    {{XPORT_DOC_QUERY3}, Plain(kDocQuery3)},
    {{XPORT_DOC_GET, XPORT_DOC_GET1}, Plain(kDocGet)},
    {{XPORT_DOC_GET2}, Plain(kDocGet2)},
    {{XPORT_DOC_GET3}, Plain(kDocGet3)},
    {{XPORT_RES_GET}, Plain(kResGet)},
    {{XPORT_RES_GET1}, Plain(kResGet1)},
    {{XPORT_RES_HANDLE_ADD}, Plain(kResHandleRecord)},
    {{XPORT_RES_HANDLE_DELETE}, Plain(kResHandleDelete)},
    {{XPORT_ANN_ADD, XPORT_ANN_DELETE, XPORT_ANN_UPDATE}, Plain(kAnnRecord)},
    {{XPORT_ANN_QUERY}, Plain(kAnnQuery)},
    {{XPORT_NAMED_QUERY_ADD, XPORT_NAMED_QUERY_UPDATE}, Plain(kNamedQueryRecord)},
    {{XPORT_NAMED_QUERY_DELETE}, Plain(kNamedQueryDelete)},
    {{XPORT_SEGMENT_QUERY, XPORT_STRING_LENGTH, XPORT_FILE_GET}, Plain(kText)},
    {{XPORT_PRINTER_ADD, XPORT_PRINTER_DELETE, XPORT_PRINTER_UPDATE, XPORT_PRINTER_ID_QUERY},
     Plain(kPrinterRecord)},
    {{XPORT_PRINTER_OPTIONS_ADD, XPORT_PRINTER_OPTIONS_DELETE, XPORT_PRINTER_OPTIONS_UPDATE},
     Plain(kPrinterOptionsRecord)},
    {{XPORT_SYSTEM_UPDATE}, Plain(kSystemRecord)},
    {{XPORT_SM_STORE}, Kind(kSmStore, kTokenForm)},
    {{XPORT_SM_RETRIEVE}, Plain(kSmRetrieve)},
    {{XPORT_SM_RETRIEVE1}, Plain(kSmRetrieve1)},
    {{XPORT_SM_UNLOAD}, Plain(kSmUnload)},
    {{XPORT_LOAD_ADD, XPORT_RD_LOAD_ADD}, Plain(kLoadRecord)},
    {{XPORT_SYSLOG_ADD}, Kind(kSyslogAdd, kTokenForm)},
    {{XPORT_DOC_BULK_PROCESS, XPORT_DOC_BULK_PROCESS1}, Bulk(kBulkProcess, kBulkProcessDoc)},
    {{XPORT_DOC_BULK_PROCESS2}, Bulk(kBulkProcess2, kBulkProcessDoc)},
    {{XPORT_DOC_BULK_PRINT}, Bulk(kBulkPrint, kBulkPrintDoc)},
    {{XPORT_DOC_BULK_PRINT1}, Bulk(kBulkPrint1, kBulkPrintDoc)},
    {{XPORT_INSTALL, XPORT_INSTALL1}, kNoBody},
    {{XPORT_SM_QUERY}, Plain(kSmQuery)},
    {{XPORT_DOC_BULK_SEARCH}, Bulk(kBulkSearch, kBulkSearchDoc)},
    {{XPORT_APPL_GROUP_MAINT}, Plain(kAgMaint)},
    {{XPORT_SEGMENT_IMPORT}, Plain(kSegmentImport)},
    {{XPORT_SM_MAINT}, Plain(kSmMaint)},
    {{XPORT_PRINTER_ID_ADD, XPORT_PRINTER_ID_DELETE}, Plain(kPrinterId)},
    {{XPORT_USER_GROUP_ID_ADD, XPORT_USER_GROUP_ID_UPDATE}, Plain(kUserGroupId)},
    {{XPORT_USER_GROUP_ID_DELETE}, Plain(kUserGroupIdDelete)},
    {{XPORT_RD_BANNER_ADD, XPORT_RD_BANNER_UPDATE}, Plain(kRDBannerRecord)},
    {{XPORT_RD_REPORT_ADD, XPORT_RD_REPORT_UPDATE}, Plain(kRDReportRecord)},
    {{XPORT_RD_SCHEDULE_ADD, XPORT_RD_SCHEDULE_UPDATE}, Plain(kRDScheduleRecord)},
    {{XPORT_RD_SYSTEM_UPDATE}, Plain(kRDSystemRecord)},
    {{XPORT_RD_LOAD_DELETE}, Plain(kRDLoadDelete)},
    {{XPORT_RD_LOAD_QUERY}, Plain(kRDLoadQuery)},
    {{XPORT_RD_BUNDLE_ADD, XPORT_RD_BUNDLE_UPDATE}, Plain(kRDBundleRecord)},
    {{XPORT_RD_DIST_ADD}, Plain(kRDDistRecord)},
    {{XPORT_RD_DIST_UPDATE}, Plain(kRDDistUpdate)},
    {{XPORT_RD_EXE_QUERY}, Plain(kDate)},
    {{XPORT_LO_SEARCH}, Plain(kLoSearch)},
    {{XPORT_CABINET_ADD, XPORT_CABINET_DELETE, XPORT_CABINET_UPDATE}, Plain(kCabinetRecord)},
    {{XPORT_CABINET_QUERY}, Plain(kCabinetQuery)},
    {{XPORT_CABINET_FOLDER_ADD, XPORT_CABINET_FOLDER_DELETE, XPORT_CABINET_ID_ADD,
      XPORT_CABINET_ID_DELETE, XPORT_CABINET_ID_UPDATE},
     Plain(kCabinetId)},
});

}  // namespace zelbody
