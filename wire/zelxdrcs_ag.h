// Records that define how documents are indexed and searched: field values
// and field definitions, the application group with its applications,
// permissions and index definitions, and the folder that maps its own search
// fields onto the fields of several application groups; with one XDR routine
// for each (encode, decode or release by the stream's operation).
//
// The application group is also the key to every document record: its field
// list shapes the value block of a KovDoc (zelxdrcs_doc.h). The records that
// describe documents and the catalogue records of users, storage and the
// like are in the other zelxdrcs units; the memory of a decoded record is
// released with ZelXDR_Free and its routine.
//
// Record routines have the record-routine form of zelxdr.h and return 1 or
// 0. Routines typed by a field's letter take the letter (and qualifier) as
// arguments, since the letter itself is not part of the value on the wire.
#pragma once

#include <cstdint>

#include "wire/zelxdr.h"

typedef int64_t KovDateType;

// The connection a record was read through (zelserver.h).
struct KovServer;

// ---------------------------------------------------------------------------
// Memory forms.

// One field value, typed by a letter held elsewhere: 'N' i16, 'I' i32,
// 'B' i64, 'D' dbl, 'S', 'T' and 'A' a heap text or null.
union KovField {
    int16_t i16;
    int32_t i32;
    int64_t i64;
    double dbl;
    char* str;
};
static_assert(sizeof(KovField) == 8);

// Limits and formats of a folder field. `min_int` and `max_int` hold the
// 32-bit limits of 'I' and 'N' fields as well as the 64-bit ones of 'B'.
struct KovFieldTypeInfo {
    int64_t min_int;
    int64_t max_int;
    char date_fmt[61];
    char dspl_date_fmt[61];
    char datedef_type;
    int32_t datedef_arg;
    double min_float;
    double max_float;
    uint16_t decimal_pt_pos;
    char string_wild;
};

// A folder field's settings for one user or group.
struct KovFieldIdInfo {
    KovFieldTypeInfo type_info;
    uint16_t query_order;
    uint16_t dspl_order;
    uint16_t sort_order;
    char sort_type;
    uint16_t usr_mask;
    uint16_t ops;
    uint16_t def_op;
    KovField def_value1;
    KovField def_value2;
};

// A folder field.
struct KovFieldInfo {
    char name[61];
    char description[121];
    char type;
    char qual;
    uint16_t map_type;
    KovFieldIdInfo id_info;
};

// Text details of an application-group field of type 'S'. `reserved` is
// carried unchanged from level 7100 on.
struct KovFieldTypeFixedInfo {
    char string_type;
    uint16_t string_len;
    char string_case;
    uint16_t reserved;
};

// An application-group field. Internal and external alias values come in
// pairs, so both arrays hold `alias_count` texts.
struct KovFieldFixedInfo {
    char name[19];
    char type;
    char qual;
    KovFieldTypeFixedInfo fixed_info;
    uint16_t mask;
    uint16_t alias_count;
    char** int_alias;
    char** ext_alias;
    char leading[9];
    char strip[9];
    char trailing[9];
};

// Permissions of a user or group on an application group.
struct KovIdApplGroup {
    int32_t id;
    uint16_t id_perms;
    uint16_t doc_perms;
    uint16_t ann_perms;
    char* q_restrict;
};

// One field of an index; its position in the index is its sort order.
struct KovApplGroupIndexField {
    uint16_t ag_fld;
    char sort_type;
};

struct KovApplGroupIndex {
    uint16_t iid;
    uint32_t type;
    uint16_t field_count;
    KovApplGroupIndexField* fields;
};

// An application's logical view for a user or group.
struct KovIdAppl {
    int32_t id;
    char* user_view;
};

struct KovAppl {
    int32_t aid;
    char name[61];
    char description[121];
    KovField alias;  // type 'S'
    char doc_type;
    char doc_comp_type;
    char res_comp_type;
    char idx_type;
    uint32_t comp_obj_size;
    int32_t pid;
    char* fixed_view;
    char* indexer;
    char* preprocessor;
    KovIdAppl id_appl;
    char upd_userid[129];
    KovDateType upd_date;
    uint32_t db_exp_date;
};

// Bits of an application group's type (`KovApplGroup::type`) that the
// adds and loads read.
enum KovApplGroupTypeBit : uint16_t {
    // Every add and load goes to the group's current segment, and the
    // segment's row counts are not kept up (for the System Log with
    // ZEL_NOSEG_UPDATE).
    kKovAGTypeCurrentSegment = 0x80,
    kKovAGTypeRecordExit = 0x100,  // the group's records go through the record exit
};

// The bits of an application group's log mask (`KovApplGroup::log`): what
// the document, stored-object and bulk operations record for the group,
// each with the system-log message it writes or the report it fills. A
// connection whose identity block carries its own mask uses that instead
// (KovCSP_GroupLogFlags).
enum KovApplGroupLogBit : uint32_t {
    kKovAGLogQuery = 0x1,            // a document search (message 65)
    kKovAGLogRetrieve = 0x2,         // a document or resource retrieval, timed (66, 67)
    kKovAGLogBulkPrint = 0x4,        // report lines of bulk print and search
    kKovAGLogBulkRetrieve = 0x8,     // report lines of bulk retrieval
    kKovAGLogUpdate = 0x10,          // a document update (80)
    kKovAGLogStore = 0x20,           // a stored-object store or append (82, 83)
    kKovAGLogObjectRetrieve = 0x40,  // a stored-object retrieval (81)
    kKovAGLogLoad = 0x80,            // a load (86)
    kKovAGLogDocAdd = 0x100,         // a load or a single-document add (86, 103)
    kKovAGLogDelete = 0x200,         // a document delete (79)
    kKovAGLogAnnAdd = 0x400,         // an annotation added (68, 69)
    kKovAGLogAnnDelete = 0x800,      // an annotation deleted (70, 71)
    kKovAGLogAnnUpdate = 0x1000,     // an annotation updated (173, 174)
    kKovAGLogQueryTime = 0x2000,     // the time a document search took (226)
};

struct KovApplGroup {
    int32_t agid;
    char name[61];
    char description[121];
    char agid_name[9];
    uint16_t type;
    char db_seg;
    uint32_t seg_rows;
    char ann_type;
    int32_t sid;
    char exp_type;
    uint32_t db_exp_date;
    int32_t db_mgrt_date;
    int32_t reimport_exp_date;
    int32_t sm_cache_doc;
    int32_t mgrt_cache_date;
    uint32_t log;  // KovApplGroupLogBit
    uint32_t obj_size;
    int32_t reserved;  // carried unchanged, not kept in the catalogue
    uint16_t field_count;
    KovFieldFixedInfo* fields;
    uint16_t appl_count;
    KovAppl* appls;
    KovIdApplGroup id_applgroup;
    char upd_userid[129];
    KovDateType upd_date;
    KovDateType last_doc_date;
    char migr_srvr_str[255];
    int32_t sm_cache_delta;
    char database_name[9];
    // Not on the wire: the chained connection the group was read through,
    // or null for the connection's own server.
    KovServer* owner;
};

// Permissions of a user or group on a folder.
struct KovIdFolder {
    int32_t id;
    uint16_t perms;
    int32_t hits;
};

// The application-group fields that one folder field searches.
struct KovFolAgFld {
    uint16_t appgrp_field1;
    uint16_t appgrp_field2;
};
static_assert(sizeof(KovFolAgFld) == 4);

struct KovFolderPartial {
    int32_t fid;
    char name[61];
    char description[121];
    KovIdFolder id_folder;
    char upd_userid[129];
    KovDateType upd_date;
    KovServer* owner;  // not on the wire: as in KovFolder
};

// A folder with its fields and application groups. `ag_maps` has one entry
// per application group, each an array of `field_count` mappings (entry i
// maps folder field i).
struct KovFolder {
    int32_t fid;
    char name[61];
    char description[121];
    char ann_search;
    KovIdFolder id_folder;
    uint16_t field_count;
    KovFieldInfo* fields;
    uint16_t ag_count;
    KovApplGroup* applgroups;
    KovFolAgFld** ag_maps;
    char upd_userid[129];
    KovDateType upd_date;
    // Not on the wire: the chained connection the folder was read through,
    // or null for the connection's own server.
    KovServer* owner;
};

// A chain of application groups.
struct KovApplGroupList {
    KovApplGroup* applgroup;
    KovApplGroupList* next;
};

// ---------------------------------------------------------------------------
// Record routines.

// A field value by its type letter `type`.
int ZelXDR_KovField(ZelXdrStream* stream, void* value, uint32_t type);
// A field value that a decoder writes into a text slot of `capacity` bytes
// when the slot already holds storage (capacity ZEL_XDR_NOMAX: a non-null
// slot has no known size and fails). Documents use it for their slots.
int ZelXdrFieldSlot(ZelXdrStream* stream, KovField* value, char type, uint32_t capacity);
int ZelXDR_KovFieldTypeInfo(ZelXdrStream* stream, KovFieldTypeInfo* info, char type, char qual);
int ZelXDR_KovFieldIdInfo(ZelXdrStream* stream, KovFieldIdInfo* info, char type, char qual);
// Text details, sent only for type 'S'.
int ZelXDR_KovFieldTypeFixedInfo(ZelXdrStream* stream, void* info, uint32_t type);
int ZelXDR_KovFieldFixedInfo(ZelXdrStream* stream, void* field, uint32_t arg);
int ZelXDR_KovFieldInfo(ZelXdrStream* stream, void* field, uint32_t arg);
int ZelXDR_KovIdApplGroup(ZelXdrStream* stream, void* id, uint32_t arg);
int ZelXDR_KovApplGroupIndexField(ZelXdrStream* stream, void* field, uint32_t arg);
int ZelXDR_KovApplGroupIndex(ZelXdrStream* stream, void* index, uint32_t arg);
int ZelXDR_KovIdAppl(ZelXdrStream* stream, void* id, uint32_t arg);
int ZelXDR_KovAppl(ZelXdrStream* stream, void* appl, uint32_t arg);
int ZelXDR_KovApplGroup(ZelXdrStream* stream, void* group, uint32_t arg);
int ZelXDR_KovIdFolder(ZelXdrStream* stream, void* id, uint32_t arg);
int ZelXDR_KovFolAgFld(ZelXdrStream* stream, void* map, uint32_t arg);
int ZelXDR_KovFolderPartial(ZelXdrStream* stream, void* folder, uint32_t arg);
int ZelXDR_KovFolder(ZelXdrStream* stream, void* folder, uint32_t arg);
// Walks, builds and releases the chain without recursion.
int ZelXDR_KovApplGroupList(ZelXdrStream* stream, void* list, uint32_t arg);

// Releases `count` index definitions and their block.
int ZelXDR_FreeApplGroupIndex(uint16_t count, KovApplGroupIndex* indexes);

// The text capacity of a document slot for a field: what a one-block hit
// reserves for it. 'S' fields get twice their defined length and a
// terminator (converted texts can grow), at most 255 bytes; the other text
// letters, whose length is not defined, get 255; other letters none.
uint32_t ZelXdrFieldTextCapacity(const KovFieldFixedInfo* field);

// Scalar types: one-byte settings (B1), 16-bit and 32-bit words. Nothing in
// free mode.
int ZelXDR_KovFieldType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovFieldTypeQual(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovFieldDateDefault(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovFieldStringType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovFieldStringCase(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovFieldStringWild(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovSortType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovCompressType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovDocType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovIndexType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovApplGroupDBSeg(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovAnnType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovExpireType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovSMMask(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovSearchType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovOps(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovFldMask(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovFldIdMask(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovIndex(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovFieldMapType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovApplGroupType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovApplGroupLog(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovApplGroupIndexType(ZelXdrStream* stream, void* value, uint32_t arg);
