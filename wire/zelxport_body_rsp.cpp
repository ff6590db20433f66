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
// Mirrors the request: a nonzero kind answers with data, kind 0 with the complemented user id.
constexpr ZelXdrMember kTokenForm[] = {kData};
constexpr ZelXdrMember kUserIdForm[] = {kUserId};
constexpr ZelXdrMember kUserStored[] = {kUser, kI1};
constexpr ZelXdrMember kUserRow[] = {kUser};
// Group adds and updates answer with the group itself, just as the queries do, rather than with an
// id and an echo.
constexpr ZelXdrMember kGroupRow[] = {kUsrGroup};
constexpr ZelXdrMember kText[] = {kS1};
// Echoes of adds and updates.
constexpr ZelXdrMember kIdEcho[] = {kI1, kEchoUser, kEchoDate};
// As kIdEcho, but the new id is returned in the nid slot, so the caller of a storage node add must
// read nid and not i1.
constexpr ZelXdrMember kNidEcho[] = {kNid, kEchoUser, kEchoDate};
// The group's short name has no level limit, while the two echo members start at 7100. At level
// 2219, for example, the body is just kI1 and the name.
constexpr ZelXdrMember kAgEcho[] = {kI1, kAgidName, kEchoUser, kEchoDate};
// Both members are tied to level 7100, so below it this body is empty and text1 and d1 bring
// nothing back.
constexpr ZelXdrMember kEcho[] = {kEchoUser, kEchoDate};
// Uses the same slots as kIdEcho, text1 and d1, but through members without a level limit.
// Swapping in kEchoUser and kEchoDate would drop both below 7100.
constexpr ZelXdrMember kCabinetEcho[] = {kI1, kAuditUser1, kD1};
constexpr ZelXdrMember kCabinetUpdateEcho[] = {kAuditUser1, kD1};
// Two user and date pairs, text1 with d1 and then text2 with d2. Each user is followed directly by
// its own date.
constexpr ZelXdrMember kRDAddEcho[] = {kI1, kAuditUser1, kD1, kAuditUser2, kD2};
constexpr ZelXdrMember kRDUpdateEcho[] = {kAuditUser1, kD1, kAuditUser2, kD2};
constexpr ZelXdrMember kRDSystemEcho[] = {kAuditUser1, kD1};
// Rows and records.
constexpr ZelXdrMember kFolderRow[] = {kFolderPartial};
// The count is an optional U32 behind a pointer, so it may be absent even when the folder is
// present.
constexpr ZelXdrMember kFolderRow1[] = {kFolderPartial, kCount};
constexpr ZelXdrMember kFolderRecord[] = {kFolder};
constexpr ZelXdrMember kIdFolderRow[] = {kIdFolder};
constexpr ZelXdrMember kGroupRecord[] = {kGroup};
constexpr ZelXdrMember kIdApplGroupRow[] = {kIdApplGroup};
constexpr ZelXdrMember kIdApplRow[] = {kIdAppl};
constexpr ZelXdrMember kSetRow[] = {kStorageSet};
// Segment and load are plain records without a presence marker, whereas the request table of the
// same name sends them as optional pointers. The two forms are not interchangeable.
constexpr ZelXdrMember kDocLoad[] = {kSegmentRec, kLoadRec, kU1};
constexpr ZelXdrMember kWord[] = {kU1};
constexpr ZelXdrMember kHit[] = {kDoc};
constexpr ZelXdrMember kHit3[] = {kDoc, kI1};
constexpr ZelXdrMember kDocData[] = {kB1, kB2, kData};
// XPORT_DOC_GET and XPORT_DOC_GET1 share a request body but not an answer: from GET1 on, kB3
// follows the data.
constexpr ZelXdrMember kDocData1[] = {kB1, kB2, kData, kB3};
constexpr ZelXdrMember kResData[] = {kB1, kData};
constexpr ZelXdrMember kResHandleRow[] = {kResHandle};
constexpr ZelXdrMember kId[] = {kI1};
constexpr ZelXdrMember kBulkFound[] = {kI1, kU1};
// The second date is built in place because kD2 has no level limit. Below 7100 only kD1 travels;
// from 7100 the segment table name and d2 follow it.
constexpr ZelXdrMember kAnnStamp[] = {kD1, kSegTable, ZelXdrMDate<&B::d2>(ZEL_XDR_V7100)};
constexpr ZelXdrMember kAnnRow[] = {kAnn, kB1};
constexpr ZelXdrMember kNamedQueryRow[] = {kNamedQuery};
constexpr ZelXdrMember kSegmentRow[] = {kSegment};
constexpr ZelXdrMember kPrinterRow[] = {kPrinter};
constexpr ZelXdrMember kPrinterOptionsRow[] = {kPrinterOptions};
constexpr ZelXdrMember kSystemRecord[] = {kSystem};
// Held in short_text, the slot that also serves kAgidName and kSegTable with other widths, so one
// body can carry only one of the three.
constexpr ZelXdrMember kNewLoadId[] = {kLoadId};
constexpr ZelXdrMember kDataOnly[] = {kData};
// Bulk retrieval: the document's values, or a piece of its data.
constexpr ZelXdrMember kBulkDocument[] = {kU1, kU2, kB1, kU3};
// Adds a flag after the data for the two later bulk codes; XPORT_DOC_BULK_PROCESS keeps kDataOnly.
// The answers use Kind, not Bulk, so no group flag precedes the data.
constexpr ZelXdrMember kBulkData1[] = {kData, kB1};
// Only XPORT_DOC_ADD1 and XPORT_DOC_ADD2 return the handle. XPORT_DOC_ADD sends the same request
// as ADD1 but has no row below, so its answer is empty.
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
// FoundLines codes a byte size and then that many bytes, so the lines arrive as one block and not
// as a counted array of records.
constexpr ZelXdrMember kFoundLines[] = {kFound};
constexpr ZelXdrMember kIndexList[] = {kIndexes};
constexpr ZelXdrMember kCabinetRow[] = {kCabinet};
constexpr ZelXdrMember kIdCabinetRow[] = {kIdCabinet};

}  // namespace

// Built at compile time like the request table, but the two are independent: a code can have a row
// in one and none in the other. XPORT_VERSION sends a number and gets an empty answer, while
// XPORT_SERVER_VERSION sends an empty body and gets a record. When adding a code, check both
// tables, since a forgotten row builds and simply yields an empty body.
constinit const std::array<BodyDef, kKovXPortFuncCount> kResponseBodies = Build({
    {{XPORT_SERVER_LOGIN}, Plain(kLogon)},
    {{XPORT_SERVER_UNIFIED_LOGIN}, Kind(kTokenForm, kUserIdForm)},
    {{XPORT_USER_ADD, XPORT_USER_UPDATE}, Plain(kUserStored)},
    {{XPORT_USER_QUERY, XPORT_USER_QUERY1}, Plain(kUserRow)},
    {{XPORT_GROUP_ADD, XPORT_GROUP_UPDATE, XPORT_GROUP_QUERY, XPORT_GROUP_QUERY1},
     Plain(kGroupRow)},
    {{XPORT_GROUP_DELETE, XPORT_GROUP_ADD_USER, XPORT_GROUP_DELETE_USER, XPORT_DOC_PRINTER_OPTIONS},
     Plain(kText)},
    {{XPORT_FOLDER_ADD, XPORT_APPL_ADD, XPORT_SSET_ADD, XPORT_PRINTER_ADD}, Plain(kIdEcho)},
    {{XPORT_SNODE_ADD}, Plain(kNidEcho)},
    {{XPORT_APPLGROUP_ADD, XPORT_APPLGROUP_ADD1}, Plain(kAgEcho)},
    {{XPORT_FOLDER_UPDATE, XPORT_APPLGROUP_UPDATE, XPORT_APPLGROUP_UPDATE1, XPORT_APPL_UPDATE,
      XPORT_SNODE_UPDATE, XPORT_SSET_UPDATE, XPORT_PRINTER_UPDATE, XPORT_SYSTEM_UPDATE},
     Plain(kEcho)},
    {{XPORT_CABINET_ADD}, Plain(kCabinetEcho)},
    {{XPORT_CABINET_UPDATE}, Plain(kCabinetUpdateEcho)},
    {{XPORT_FOLDER_QUERY}, Plain(kFolderRow)},
    {{XPORT_FOLDER_QUERY1}, Plain(kFolderRow1)},
    {{XPORT_FOLDER_GET_INFO}, Plain(kFolderRecord)},
    {{XPORT_FOLDER_ID_QUERY}, Plain(kIdFolderRow)},
    {{XPORT_APPLGROUP_QUERY, XPORT_APPLGROUP_GET_INFO, XPORT_APPLGROUP_QUERY1,
      XPORT_APPLGROUP_QUERY2},
     Plain(kGroupRecord)},
    {{XPORT_APPLGROUP_ID_QUERY, XPORT_APPLGROUP_ID_GET_INFO}, Plain(kIdApplGroupRow)},
    {{XPORT_APPL_ID_QUERY, XPORT_APPL_ID_GET_INFO}, Plain(kIdApplRow)},
    {{XPORT_SSET_QUERY, XPORT_SSET_GET_INFO}, Plain(kSetRow)},
    {{XPORT_DOC_LOAD, XPORT_DOC_LOAD1}, Plain(kDocLoad)},
    {{XPORT_DOC_UNLOAD, XPORT_DOC_UNLOAD1, XPORT_SM_STORE, XPORT_STRING_LENGTH}, Plain(kWord)},
    {{XPORT_DOC_QUERY, XPORT_DOC_QUERY1, XPORT_DOC_QUERY2}, Plain(kHit)},
    {{XPORT_DOC_QUERY3}, Plain(kHit3)},
    {{XPORT_DOC_GET}, Plain(kDocData)},
    {{XPORT_DOC_GET1, XPORT_DOC_GET2, XPORT_DOC_GET3}, Plain(kDocData1)},
    {{XPORT_RES_GET, XPORT_RES_GET1}, Plain(kResData)},
    {{XPORT_RES_HANDLE_GET_INFO, XPORT_RES_HANDLE_QUERY, XPORT_RES_HANDLE_QUERY1},
     Plain(kResHandleRow)},
    {{XPORT_RES_GET_ID, XPORT_GET_CDID, XPORT_PRINTER_ID_QUERY, XPORT_USER_GROUP_GET_ID,
      XPORT_USER_GROUP_GET_ID1, XPORT_RD_GET_ID},
     Plain(kId)},
    {{XPORT_DOC_BULK_SEARCH}, Plain(kBulkFound)},
    {{XPORT_ANN_ADD}, Plain(kAnnStamp)},
    {{XPORT_ANN_QUERY}, Plain(kAnnRow)},
    {{XPORT_NAMED_QUERY_QUERY}, Plain(kNamedQueryRow)},
    {{XPORT_SEGMENT_QUERY}, Plain(kSegmentRow)},
    {{XPORT_PRINTER_QUERY}, Plain(kPrinterRow)},
    {{XPORT_PRINTER_OPTIONS_QUERY}, Plain(kPrinterOptionsRow)},
    {{XPORT_SYSTEM_GET_INFO}, Plain(kSystemRecord)},
    {{XPORT_GET_LOAD_ID, XPORT_GET_LOAD_ID1}, Plain(kNewLoadId)},
    {{XPORT_SM_RETRIEVE, XPORT_SM_RETRIEVE1}, Plain(kDataOnly)},
    {{XPORT_DOC_BULK_PROCESS}, Kind(kBulkDocument, kDataOnly)},
    {{XPORT_DOC_BULK_PROCESS1, XPORT_DOC_BULK_PROCESS2}, Kind(kBulkDocument, kBulkData1)},
    {{XPORT_INSTALL, XPORT_INSTALL1}, kNoBody},
    {{XPORT_DOC_ADD1, XPORT_DOC_ADD2}, Plain(kHandle)},
    {{XPORT_SM_QUERY}, Plain(kSmQuery)},
    {{XPORT_SERVER_SUPPORT}, Plain(kSupport)},
    {{XPORT_FILE_GET}, Plain(kFileData)},
    {{XPORT_USER_GROUP_ID_QUERY}, Plain(kUsrGrpIdRow)},
    {{XPORT_RD_BANNER_ADD, XPORT_RD_REPORT_ADD, XPORT_RD_SCHEDULE_ADD, XPORT_RD_BUNDLE_ADD,
      XPORT_RD_DIST_ADD},
     Plain(kRDAddEcho)},
    {{XPORT_RD_BANNER_UPDATE, XPORT_RD_REPORT_UPDATE, XPORT_RD_SCHEDULE_UPDATE,
      XPORT_RD_BUNDLE_UPDATE, XPORT_RD_DIST_UPDATE},
     Plain(kRDUpdateEcho)},
    {{XPORT_RD_SYSTEM_UPDATE}, Plain(kRDSystemEcho)},
    {{XPORT_RD_BANNER_QUERY}, Plain(kRDBannerRow)},
    {{XPORT_RD_REPORT_QUERY}, Plain(kRDReportRow)},
    {{XPORT_RD_SCHEDULE_QUERY}, Plain(kRDScheduleRow)},
    {{XPORT_RD_SYSTEM_GET_INFO}, Plain(kRDSystemRecord)},
    {{XPORT_RD_LOAD_QUERY}, Plain(kRDLoadInfoRow)},
    {{XPORT_RD_BUNDLE_QUERY}, Plain(kRDBundleRow)},
    {{XPORT_RD_DIST_QUERY}, Plain(kRDDistRow)},
    {{XPORT_RD_EXE_QUERY}, Plain(kRDSchedInfoRow)},
    {{XPORT_RD_GET_RT_RECIPIENT}, Plain(kRDRecipInfoRecord)},
    {{XPORT_SERVER_VERSION}, Plain(kServerVersionRecord)},
    {{XPORT_LO_SEARCH}, Plain(kFoundLines)},
    {{XPORT_APPLGROUP_INDEX_GET_INFO}, Plain(kIndexList)},
    {{XPORT_CABINET_QUERY}, Plain(kCabinetRow)},
    {{XPORT_CABINET_ID_QUERY}, Plain(kIdCabinetRow)},
});

}  // namespace zelbody
