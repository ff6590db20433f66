// User exits: shared libraries written by an installation, each with one
// fixed entry point, found in the exit directory (ZEL_USER_EXITS_DIR when set,
// else the install's bin/exits/).
//
// The security, permission, preview and record ("ZELUFRM") exits are loaded
// by KovCSX_Startup when their files exist and stay loaded until
// KovCSX_Shutdown; their entry points are then process-wide and are called
// from any connection thread or process at once, so those libraries must be
// reentrant. The fax-options, storage, table-space and update exits are
// loaded and unloaded around each call, in the calling thread. The load exit
// stays loaded between KovCSX_LoadExitInit and KovCSX_LoadExitTerm.
//
// Each exit is reached through one KovCSX_ wrapper that hands the exit its
// argument records, calls the entry point and maps its result. A library
// that exists but cannot be loaded or lacks its entry is reported as message
// 160 (with its path) and gives kKovCSFailed; an exit result the wrapper does not map is
// reported as message 161 (with the path and the result) and gives kKovCSFailed. An exit
// whose library is not there gives kKovCSNotAvailable ("not in use"), except the load exit,
// whose absence gives 0.
//
// The argument records below are laid out as the exits expect them in this
// process (LP64). The catalogue records they are built from (application
// group, application, document, field definitions) belong to the catalogue
// layer; until those exist the wrappers that need them take the argument
// records ready-made from the caller. Rolling back the caller's unit of work
// and writing print options into a parameter text belong to higher layers,
// which hand this module their functions (KovCSX_SetRollback,
// KovCSX_SetFaxOptionSetters).

#ifndef SERVER_ZELCSX_H_
#define SERVER_ZELCSX_H_

#include <cstddef>
#include <cstdint>

#include "wire/zelserver.h"

// Catalogue records, defined by the catalogue layer. The exits receive them
// by pointer only.
struct KovApplGroup;  // an application group with its fields
struct KovAppl;       // an application
union KovField;       // one field value (wire/zelxdrcs_ag.h)

// --- Argument records ------------------------------------------------------

struct KovExitApplGroupInfo {
    const char* name;        // the group's name
    std::int32_t agid;       // the group's id
    const char* short_name;  // short internal name, up to 8 characters
};

struct KovExitApplInfo {
    const char* name;
    std::int32_t aid;
    char data_type;      // the application's data-type letter
    char record_format;  // 0 fixed, 2 delimited, others as stored
    union {
        std::int32_t record_length;  // fixed records
        char delimiter[17];          // delimited records, NUL-terminated
    } record;
    char trc_present;
    std::int32_t lines_per_page;
    std::int32_t code_page;
    char carriage_control;  // 'N' none, 'A' ANSI, 'M' machine
    char printer_mode;      // 'N', '1', '2', '3'
};

// One index field of a document.
struct KovExitDocField {
    const KovField* field;  // the field's definition in the group
    char type;              // 'B', 'D', 'I', 'N', 'S', or 'T' for a qualifier 'T'
    char qualifier;         // 'B', 'C', 'D' or 'Z'; else 0
    union {
        std::int64_t b;
        double d;
        std::int32_t i;
        std::int16_t n;
        const char* s;
    } value;
};

struct KovExitDocInfo {
    std::int32_t count;       // number of field entries
    KovExitDocField* fields;  // null when there are none
    char object_name[12];     // from the document handle
    std::int32_t offset;
    std::int32_t length;
    std::int32_t comp_offset;
    std::int32_t comp_length;
};

// Request kinds of the permission exit.
enum KovExitPermKind : std::int32_t {
    kKovExitPermFolder = 1,
    kKovExitPermApplGroup = 2,
    kKovExitPermDocument = 3,
    kKovExitPermQuery = 4,
    kKovExitPermCabinet = 5,
};

struct KovExitPermRequest {
    std::int32_t kind;  // KovExitPermKind
    union {
        const char* name;            // folder or cabinet
        KovExitApplGroupInfo group;  // group, document, query
    } object;
    union {
        KovExitDocInfo doc;  // document
        struct {
            const char* where;        // the query's condition text
            const char* restriction;  // the query's restriction text
            char* new_where;          // null on entry; the exit's replacement
            char* new_restriction;    // null on entry; the exit's replacement
        } query;
    } detail;
};

inline constexpr std::size_t kKovExitPrepPathSize = 1032;

struct KovExitPrepRequest {
    const char* user_id;                // copy of the connection's user id
    char* path;                         // heap copy of the document file's path, or null
    char buffer[kKovExitPrepPathSize];  // the caller's path; the exit may change it
    const char* preview_parms;          // the application's preview-exit parameters
    const KovExitApplGroupInfo* group;
    const KovExitApplInfo* appl;
    const KovExitDocInfo* doc;  // all fields
    const char* instance;
};

struct KovExitLoadRequest {
    KovServer* server;
    void* arg4;
    std::uint32_t arg5_32;  // the fifth argument, or 0xFFFFFFFF when larger
    std::int32_t arg6;
    const KovExitApplGroupInfo* group;  // null without a group
    const KovExitApplInfo* appl;        // null without a group
    void* arg7;
    void* arg8;
    void* arg9;
    void* arg10;
    std::int32_t arg11;
    void* arg12;
    char arg13;
    std::uint64_t arg5;
    const char* instance;
};

// The fax-options buffer the exit fills (zero-filled before the call).
struct KovExitFaxOptions {
    char recipient_attn[51];
    char recipient_company[51];
    char recipient_fax[33];
    char sender_from[51];
    char sender_company[51];
    char sender_telephone[33];
    char sender_fax[33];
    char cover_page[9];
};

// The wrapper stores the instance name's address at this offset of the
// update exit's record, which is at least kKovExitUpdtRecordMin bytes.
inline constexpr std::size_t kKovExitUpdtInstanceOffset = 33200;
inline constexpr std::size_t kKovExitUpdtRecordMin = kKovExitUpdtInstanceOffset + sizeof(char*);

static_assert(sizeof(void*) == 8, "the exit records are laid out for 64-bit processes");
static_assert(sizeof(KovExitApplGroupInfo) == 24 &&
              offsetof(KovExitApplGroupInfo, short_name) == 16);
static_assert(sizeof(KovExitApplInfo) == 56);
static_assert(offsetof(KovExitApplInfo, record) == 16 &&
              offsetof(KovExitApplInfo, trc_present) == 36);
static_assert(offsetof(KovExitApplInfo, lines_per_page) == 40 &&
              offsetof(KovExitApplInfo, carriage_control) == 48 &&
              offsetof(KovExitApplInfo, printer_mode) == 49);
static_assert(sizeof(KovExitDocField) == 24 && offsetof(KovExitDocField, value) == 16);
static_assert(sizeof(KovExitDocInfo) == 48 && offsetof(KovExitDocInfo, object_name) == 16 &&
              offsetof(KovExitDocInfo, offset) == 28 &&
              offsetof(KovExitDocInfo, comp_length) == 40);
static_assert(offsetof(KovExitPermRequest, object) == 8 &&
              offsetof(KovExitPermRequest, detail) == 32 && sizeof(KovExitPermRequest) == 80);
static_assert(sizeof(KovExitPrepRequest) == 1088 &&
              offsetof(KovExitPrepRequest, preview_parms) == 1048 &&
              offsetof(KovExitPrepRequest, instance) == 1080);
static_assert(offsetof(KovExitLoadRequest, group) == 24 &&
              offsetof(KovExitLoadRequest, arg11) == 72 &&
              offsetof(KovExitLoadRequest, arg13) == 88 &&
              offsetof(KovExitLoadRequest, arg5) == 96 &&
              offsetof(KovExitLoadRequest, instance) == 104);
static_assert(sizeof(KovExitFaxOptions) == 312 &&
              offsetof(KovExitFaxOptions, recipient_fax) == 102 &&
              offsetof(KovExitFaxOptions, cover_page) == 303);

// --- Building the argument records ----------------------------------------------

struct KovDoc;  // a document (wire/zelxdrcs_doc.h)

// Fills `info` for document `doc` of `group`: the object name, offsets and
// lengths of its handle, and, when the document carries field values, one
// entry for each field of the group whose definition flags have a bit of
// `mask` (0: every field) holding the document's value. The entries are
// heap memory freed by KovCSX_FreeDocInfo. 0, or kKovCSNoMemory when they cannot be
// allocated.
int KovCSX_InitDocInfo(const KovApplGroup* group, const KovDoc* doc, std::uint16_t mask,
                       KovExitDocInfo* info);
void KovCSX_FreeDocInfo(KovExitDocInfo* info);

// --- Entry points, as the exit libraries export them -------------------------

extern "C" {
// "SECURITY": function codes 0 logon, 1 user add, 2 user delete, 3 user
// update. The fourth and fifth slots carry what the calling operation puts
// there (the user operations pass the new user id and the new password).
typedef int (*KovExitSecurityFunc)(const char* acting_user, const char* user_id,
                                   const char* password, const void* first, const void* second,
                                   std::int32_t function, char* message, const char* client_info,
                                   const char* instance);
// "PERMEXIT"
typedef int (*KovExitPermFunc)(const char* user_id, KovExitPermRequest* request,
                               std::int32_t* permission, const char* instance);
// "PREPEXIT"
typedef int (*KovExitPrepFunc)(KovExitPrepRequest* request);
// "ZELUFRM": the wrapper's seventeen arguments unchanged.
typedef int (*KovExitFrmFunc)(KovServer* server, std::int32_t operation, KovApplGroup* group,
                              KovApplGroup* group2, KovAppl* appl, const char* where,
                              const char* restriction, std::int16_t count, void* load,
                              const char* date, void* doc_array, void* doc_list,
                              std::int16_t progress, void* doc, void* doc_array2, void* out1,
                              std::int32_t* out2);
// "FAXOPTS"
typedef int (*KovExitFaxFunc)(const KovExitApplGroupInfo* group, const KovExitDocInfo* doc,
                              KovExitFaxOptions* options);
// "SMEXTCAC"
typedef int (*KovExitSMFunc)(const KovExitApplGroupInfo* group, const KovExitDocInfo* doc,
                             char** data, std::uint32_t* length);
// "TBLSPCRT": action 1 table space, 2 table, 3 index, 4 the indexes of a new
// segment are done; *done set non-zero when the exit did the work itself.
typedef int (*KovExitTableSpaceFunc)(const KovExitApplGroupInfo* group, const char* table_space,
                                     const char* table, const char* index, const char* statement,
                                     std::int32_t action, std::int32_t* done, const char* instance);
// "UPDTEXIT"
typedef int (*KovExitUpdtFunc)(void* record);
// "LOADEXIT"
typedef int (*KovExitLoadFunc)(KovExitLoadRequest* request);
}

// --- Hooks filled by higher layers ------------------------------------------

// Ends the caller's unit of work with a rollback; returns the result to
// give (kKovCSFailed for a failure). Without one, kKovCSFailed is given as it stands.
typedef int (*KovCSXRollbackFunc)(KovServer* server, int rc);
void KovCSX_SetRollback(KovCSXRollbackFunc rollback);

// Sets one print option in a parameter text (edited in place, capacity
// kKovCSXParmsTextSize); returns the text.
typedef char* (*KovCSXParmSetter)(char* text, const char* value);
inline constexpr std::size_t kKovCSXParmsTextSize = 32701;
// The setters for recipient attention, recipient company, recipient fax,
// sender from, sender company, sender telephone, sender fax and cover page,
// in this order.
inline constexpr int kKovCSXFaxOptionCount = 8;
void KovCSX_SetFaxOptionSetters(const KovCSXParmSetter setters[kKovCSXFaxOptionCount]);

// --- Lifecycle ------------------------------------------------------------------

// Loads the security, permission, preview and record exits whose files
// exist, in this order. 0, or kKovCSFailed when one of them cannot be loaded (message
// 160; every exit loaded so far is unloaded again).
int KovCSX_Startup(KovServer* server);
// Unloads the start-up exits.
void KovCSX_Shutdown();
// Loads the load exit when its file exists. 0 (also when there is none) or kKovCSFailed.
int KovCSX_LoadExitInit(KovServer* server);
int KovCSX_LoadExitTerm();

// --- Wrappers -------------------------------------------------------------------

// Result: 0 accepted, kKovCSNotAuthorised not authorised, kKovCSPasswordExpired password expired,
// kKovCSNotAvailable the exit does not handle this case (or there is no security exit); any other
// answer rolls the unit of work back, posts message 161 and gives the
// rollback's result.
int KovCSX_Security(KovServer* server, const char* acting_user, const char* user_id,
                    const char* password, const char* new_user_id, const char* new_password,
                    int action, const char* client_info);

// Asks the permission exit on behalf of the connection's user; *permission
// is in/out. For a query the exit's replacement texts are left in the
// request for the caller. 0, kKovCSNotAvailable without the exit, kKovCSFailed on a non-zero
// answer.
int KovCSX_PermissionExit(KovServer* server, KovExitPermRequest* request, std::int32_t* permission);

// Calls the preview exit for a document file. `path` (the caller's buffer,
// kKovExitPrepPathSize bytes, or null) is handed in and receives the file
// the exit names. 0, kKovCSNotAvailable without the exit, kKovCSFailed on a non-zero answer,
// kKovCSNoMemory out of memory.
int KovCSX_PrepExit(KovServer* server, const KovExitApplGroupInfo* group,
                    const KovExitApplInfo* appl, const KovExitDocInfo* doc,
                    const char* preview_parms, char* path);

// Calls the record exit with the arguments unchanged. 0, kKovCSNotAvailable without the
// exit, kKovCSFailed on a non-zero answer.
int KovCSX_FRM(KovServer* server, std::int32_t operation, KovApplGroup* group, KovApplGroup* group2,
               KovAppl* appl, const char* where, const char* restriction, std::int16_t count,
               void* load, const char* date, void* doc_array, void* doc_list, std::int16_t progress,
               void* doc, void* doc_array2, void* out1, std::int32_t* out2);

// Asks the fax-options exit; *text becomes a heap parameter text holding a
// print option for each field the exit filled (freed by the caller), or
// null when it filled none. 0, kKovCSNotAvailable without the exit, kKovCSFailed (message 160 or
// 161), kKovCSNoMemory out of memory.
int KovCSX_DocPrinterOptions(KovServer* server, const KovExitApplGroupInfo* group,
                             const KovExitDocInfo* flagged_fields, char** text);

// Calls the storage exit with the storage layer's in/out data and length.
int KovCSX_SMExit(KovServer* server, const KovExitApplGroupInfo* group, const KovExitDocInfo* doc,
                  char** data, std::uint32_t* length);

// Calls the table-space exit: the library is `exit_setting` when that is an
// absolute path, else "zelutbl" in the exit directory.
int KovCSX_DBTableSpaceCreate(KovServer* server, const KovExitApplGroupInfo* group,
                              const char* table_space, const char* table, const char* index,
                              const char* statement, int action, std::int32_t* done,
                              const char* exit_setting);

// Calls the update exit with the caller's record (kKovExitUpdtRecordMin
// bytes at least), in a thread of its own when `in_thread` is set (kKovCSFailed when
// that thread cannot be made or joined).
int KovCSX_UpdtExit(KovServer* server, void* record, int in_thread);

// Calls the load exit. 0 without it; a non-zero answer is reported and
// gives 6 only when ZEL_HONOR_ULOAD_RC is a non-zero number, else 0.
int KovCSX_LoadExit(KovServer* server, const KovExitApplGroupInfo* group,
                    const KovExitApplInfo* appl, void* arg4, std::uint64_t arg5, std::int32_t arg6,
                    void* arg7, void* arg8, void* arg9, void* arg10, std::int32_t arg11,
                    void* arg12, char arg13);

#endif  // SERVER_ZELCSX_H_
