/* Administration of a server's users, groups and cabinets, and the
 * logged-on user's own password and user information.
 *
 * A session keeps a list of users and a list of groups, each filled on
 * first demand and kept until it is destroyed or the session ends; an
 * entry of either is a handle the application passes back (CsvUserEntry,
 * CsvGroupEntry), valid until the entry is deleted or its list destroyed.
 * Per entry the library keeps, on request, lists the application reads
 * directly: the groups of a user, the users of a group, and the
 * application groups and folders a user or group has permission rows for.
 * The cabinets are the session's cabinet list (csv_lists.h); a cabinet is
 * worked on through its open handle (CsvCabinet).
 *
 * Condition texts the application passes are checked before anything is
 * sent: a user or group condition is a quoted SQL string literal (a LIKE
 * pattern, a doubled quote standing for a quote: "'PAY%'") or one decimal
 * number; a security-id list is "= n" or "IN (n, n, ...)". Any other text
 * fails with result 9 and the operation's reason, and nothing is sent.
 *
 * Passwords are hashed on the client with the traditional DES-based crypt
 * scheme over code page 819, upper-cased first unless the server keeps the
 * case of passwords. No function writes a password or a hash to a trace, a
 * log or a message insert. */
#ifndef ZELCSV_CSV_ADMIN_H_
#define ZELCSV_CSV_ADMIN_H_

#include "zelcsv/csv_base.h"
#include "zelcsv/csv_kov.h"

ZELCSV_BEGIN_DECLS

/* Reasons of password refusals (with result 9 for a mismatched
 * repetition, 6 for the others). */
#define CSV_REASON_PASSWORD_TOO_SHORT 29 /* first insert: the minimum length */
#define CSV_REASON_PASSWORD_EXIT 30      /* refused by the security exit */
#define CSV_REASON_PASSWORD_MISMATCH 31  /* new password and repetition differ */
#define CSV_REASON_PASSWORD_REFUSED 32   /* refused by another rule */

/* --- Records ------------------------------------------------------------- */

/* A user as the API gives and takes it. Each text points at a
 * NUL-terminated string, or is null for "not given"; at most the number of
 * characters in brackets is carried. Filled by the library, the texts
 * point into the library's record of the user. */
typedef struct CsvUserInfo {
    const char* userid;       /* [128] */
    const char* password;     /* [128] */
    const char* description;  /* [120] */
    const char* acct_info;    /* [60] account information */
    const char* name;         /* [60] */
    const char* company;      /* [60] */
    const char* title;        /* [60] */
    const char* dept;         /* [60] department */
    const char* building;     /* [60] */
    const char* room;         /* [60] */
    const char* email;        /* [254] */
    const char* addr1;        /* [60] address lines 1 to 4 */
    const char* addr2;        /* [60] */
    const char* addr3;        /* [60] */
    const char* addr4;        /* [60] */
    const char* phone;        /* [32] */
    const char* fax;          /* [32] */
    const char* cover_page;   /* [60] */
    const char* printer_name; /* the name of a printer of the session's list */
    const char* uclass;       /* [1] user class */
    const char* banner;       /* [1] */
    const char* dest;         /* [8] destination */
    const char* node;         /* [8] */
    const char* writer;       /* [8] */
    const char* pagedef;      /* [8] page definition */
    const char* formdef;      /* [8] form definition */
    const char* forms;        /* [8] */
    const char* routing;      /* [24] */
    uint16_t user_type;       /* user-type bits, as the server defines them */
    int64_t uid;              /* user number */
    int64_t passwd_exp;       /* password expiry in days (0: the system's) */
    int64_t time_out;         /* inactivity limit in seconds */
} CsvUserInfo;

/* The printer name CsvRetrieveUserInfo reports for a printer id that no
 * printer of the session's list has; given back to CsvUserUpdate it keeps
 * the user's printer. */
#define CSV_UNKNOWN_PRINTER_NAME "**********"

/* A group as the API gives and takes it. */
typedef struct CsvGroupInfo {
    int64_t gid;             /* group number */
    const char* name;        /* [128] */
    const char* description; /* [120], or null */
    int64_t owner;           /* the owning user or group number */
} CsvGroupInfo;

/* A cabinet as the API gives and takes it (CsvCabinetAdd and
 * CsvCabinetUpdate read only the name and the description). */
typedef struct CsvCabinetInfo {
    int64_t cid;             /* cabinet id */
    const char* name;        /* [60] */
    const char* description; /* [120], or null */
} CsvCabinetInfo;

/* One element of the name arrays (CsvGetAllUserNames: the user id). The
 * texts are the library's, valid until the list they come from changes. */
typedef struct CsvNamePair {
    const char* name;
    const char* description;
} CsvNamePair;

/* The lists the application reads directly. Each entry carries a pointer
 * to itself and the previous and next entries of its list, in the order
 * the server delivered them; they live until their list is freed. */

/* A group of a user (CsvUserGroupQuery). */
typedef struct CsvUserGroupEntry {
    char name[129];
    struct KovGroup* group; /* the delivered record */
    struct CsvUserGroupEntry* self;
    struct CsvUserGroupEntry* prev;
    struct CsvUserGroupEntry* next;
} CsvUserGroupEntry;

/* A user of a group (CsvGroupUserQuery, CsvGroupUserAdd). */
typedef struct CsvGroupUserEntry {
    char userid[129];
    struct KovUser* user; /* the delivered record */
    struct CsvGroupUserEntry* self;
    struct CsvGroupUserEntry* prev;
    struct CsvGroupUserEntry* next;
} CsvGroupUserEntry;

/* An application group a user or group has its own permission row for,
 * with the row's permissions as the server holds them. */
typedef struct CsvIdApplGroupEntry {
    char name[61];
    uint32_t id_perms;  /* identifier permissions */
    uint16_t doc_perms; /* document permissions */
    uint16_t ann_perms; /* annotation permissions */
    char* q_restrict;   /* query restriction, or null */
    struct CsvIdApplGroupEntry* self;
    struct CsvIdApplGroupEntry* prev;
    struct CsvIdApplGroupEntry* next;
} CsvIdApplGroupEntry;
typedef CsvIdApplGroupEntry CsvUserApplGroupEntry;
typedef CsvIdApplGroupEntry CsvGroupApplGroupEntry;

/* A folder a user or group has its own permission row for. */
typedef struct CsvIdFolderEntry {
    char name[61];
    uint16_t perms;
    int32_t hits; /* hit limit */
    struct CsvIdFolderEntry* self;
    struct CsvIdFolderEntry* prev;
    struct CsvIdFolderEntry* next;
} CsvIdFolderEntry;
typedef CsvIdFolderEntry CsvUserFolderEntry;
typedef CsvIdFolderEntry CsvGroupFolderEntry;

/* An open cabinet (CsvOpenCabinet .. CsvCloseCabinet). */
typedef struct CsvCabinet CsvCabinet;

/* A permission row of a cabinet (CsvCabinetPermsQuery). */
typedef struct CsvCabinetPermsEntry {
    int32_t id;
    KovIdCabinet* row;
    struct CsvCabinetPermsEntry* self;
    struct CsvCabinetPermsEntry* prev;
    struct CsvCabinetPermsEntry* next;
} CsvCabinetPermsEntry;

/* --- The logged-on user: password and user information -------------------- */

/* The session's user as a CsvUserInfo (without printer name, password
 * expiry and time-out), valid until the session's logoff. Its password is
 * the hash CsvSetPassword stored, or empty. */
ZELCSV_API CsvUserInfo* CsvGetUserInfo(CsvServer* session) ZELCSV_NOEXCEPT;

/* Fills `info` with the logged-on user as the server that holds the hit or
 * document knows it (a chained server's, or the session's own); the texts
 * point into the session and stay valid until that record changes. */
ZELCSV_API CsvStatus CsvRetrieveUserInfoForHit(CsvServer* session, CsvHit* hit,
                                               CsvUserInfo* info) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvRetrieveUserInfoForDoc(CsvServer* session, CsvDoc* doc,
                                               CsvUserInfo* info) ZELCSV_NOEXCEPT;

/* Changes the logged-on user's descriptive texts on the server that holds
 * the hit or document: every text `changes` gives, other than the user id,
 * the password and the printer name. The password is not changed. */
ZELCSV_API CsvStatus CsvUpdateUserInfoForHit(CsvServer* session, CsvHit* hit,
                                             const CsvUserInfo* changes) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvUpdateUserInfoForDoc(CsvServer* session, CsvDoc* doc,
                                             const CsvUserInfo* changes) ZELCSV_NOEXCEPT;

/* Changes the logged-on user's password on its server and the servers
 * chained to it. The new password and its repetition must be equal (with
 * regard to case only where the server keeps it): otherwise result 9,
 * reason 31, and nothing is sent. A refusal by the server's rules is result
 * 6 with reason 29 (too short: the first insert points at the minimum
 * length, or is empty when the session holds no system parameters), 30
 * (refused by the security exit) or 32 (any other). */
ZELCSV_API CsvStatus CsvChangePassword(CsvServer* session, const char* old_password,
                                       const char* new_password,
                                       const char* repeated) ZELCSV_NOEXCEPT;

/* Stores the hash of `password` (with a fresh random salt) as the session
 * user's password. 0 when it was stored; non-zero, with nothing stored,
 * when it could not be converted or hashed. */
ZELCSV_API int CsvSetPassword(CsvServer* session, const char* password) ZELCSV_NOEXCEPT;

/* 0 when `password` matches the hash CsvSetPassword stored; non-zero
 * otherwise, and always before the first CsvSetPassword of the session
 * (a logon hands the client no hash). */
ZELCSV_API int CsvComparePassword(CsvServer* session, const char* password) ZELCSV_NOEXCEPT;

/* --- Users ----------------------------------------------------------------- */

/* Fills the session's user list once (until CsvDestroyUsersList). With
 * `with_password` the entries carry the stored password hashes where the
 * server hands them out: a session run in this process against the
 * instance's database does; a server never does to a remote client. */
ZELCSV_API CsvStatus CsvRetrieveUsers(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvRetrieveUsersWithPassword(CsvServer* session,
                                                  int with_password) ZELCSV_NOEXCEPT;
/* Appends the users whose id matches `userid` (a LIKE pattern) as new
 * entries, also when they are listed already. */
ZELCSV_API CsvStatus CsvRetrieveOneUser(CsvServer* session, const char* userid) ZELCSV_NOEXCEPT;
/* Deletes every entry, each after the user destruct exit got it. */
ZELCSV_API void CsvDestroyUsersList(CsvServer* session) ZELCSV_NOEXCEPT;

ZELCSV_API int32_t CsvGetNumUsers(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvUserEntry* CsvGetFirstUser(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvUserEntry* CsvGetLastUser(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvUserEntry* CsvGetNextUser(CsvUserEntry* user) ZELCSV_NOEXCEPT;
/* Retrieves the users, then writes one element per entry, in list order,
 * into `names`, which has room for CsvGetNumUsers elements. */
ZELCSV_API CsvStatus CsvGetAllUserNames(CsvServer* session, CsvNamePair* names) ZELCSV_NOEXCEPT;

/* The entry's user id, number, last updater and update time. */
ZELCSV_API const char* CsvGetUserName(CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetUserUID(CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetUserUpdateUserid(CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetUserUpdateDate(CsvUserEntry* user) ZELCSV_NOEXCEPT;

/* The entry's user as a CsvUserInfo, kept in the entry: valid until the
 * entry's record is replaced or the entry deleted. Its printer name is null
 * for no printer, CSV_UNKNOWN_PRINTER_NAME for a printer id that no printer
 * of the session's list has (the list is retrieved first when the session
 * has none), else the printer's name, valid until the printer list
 * changes. */
ZELCSV_API CsvUserInfo* CsvRetrieveUserInfo(CsvUserEntry* user) ZELCSV_NOEXCEPT;

/* Adds a user and, on success, an entry for it. The printer is the first
 * printer of the session's list with exactly that name (none when no
 * printer has it). With `keep_password` the password is asked to be stored
 * as given (a hash, without upper-casing or length rules); only a session
 * run in this process grants it, a server applies its rules. A password
 * shorter than the server's minimum is result 6, reason 29 (the first
 * insert points at the minimum, or is empty when the session holds no
 * system parameters); a refusal by the security exit 6/30; another
 * refusal 6/32 (6/0 with `keep_password`). */
ZELCSV_API CsvStatus CsvUserAdd(CsvServer* session, const CsvUserInfo* info,
                                int keep_password) ZELCSV_NOEXCEPT;

/* Changes the entry's user to `info` (its password field: the current
 * password where the server checks it). `password_mode` 0 keeps the
 * password; otherwise `new_password` becomes it (mode 2 asks, as
 * `keep_password` does, for it to be stored as given). A printer name of
 * CSV_UNKNOWN_PRINTER_NAME keeps the user's printer. Refusals as for
 * CsvUserAdd. On success the entry holds the new record. */
ZELCSV_API CsvStatus CsvUserUpdate(CsvServer* session, CsvUserEntry* user, const CsvUserInfo* info,
                                   const char* new_password, int password_mode) ZELCSV_NOEXCEPT;

/* Deletes the user; on success the user destruct exit gets the entry, which
 * is then deleted. */
ZELCSV_API CsvStatus CsvUserDelete(CsvServer* session, CsvUserEntry* user) ZELCSV_NOEXCEPT;

/* The first free user number, the highest used plus one, and the highest
 * a user may have (the server's first group number less one). */
ZELCSV_API CsvStatus CsvGetFirstAvailUserUID(CsvServer* session, int64_t* uid) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvGetMaxAvailUserUID(CsvServer* session, int64_t* uid) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvGetLastUID(CsvServer* session, int64_t* uid) ZELCSV_NOEXCEPT;

/* Reads the entry's user again; the entry's record is replaced. */
ZELCSV_API CsvStatus CsvGetLatestUserInfo(CsvServer* session, CsvUserEntry* user,
                                          int with_password) ZELCSV_NOEXCEPT;

/* The groups of the user `user_condition` names, into the entry's group
 * list, once until CsvUserGroupFree. */
ZELCSV_API CsvStatus CsvUserGroupQuery(CsvServer* session, CsvUserEntry* user,
                                       const char* user_condition) ZELCSV_NOEXCEPT;
ZELCSV_API CsvUserGroupEntry* CsvGetFirstUserGroup(CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API CsvUserGroupEntry* CsvGetNextUserGroup(CsvUserGroupEntry* group) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvUserGroupFree(CsvUserEntry* user) ZELCSV_NOEXCEPT;

/* The application groups and folders that the security-id list `sec_ids`
 * has its own permission rows for, into the entry's lists, once until
 * freed. */
ZELCSV_API CsvStatus CsvUserApplGroupQuery(CsvServer* session, CsvUserEntry* user,
                                           const char* sec_ids) ZELCSV_NOEXCEPT;
ZELCSV_API CsvUserApplGroupEntry* CsvGetFirstUserApplGroup(CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API CsvUserApplGroupEntry* CsvGetLastUserApplGroup(CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API CsvUserApplGroupEntry* CsvGetNextUserApplGroup(CsvUserApplGroupEntry* group)
    ZELCSV_NOEXCEPT;
ZELCSV_API void CsvUserApplGroupFree(CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvUserFolderQuery(CsvServer* session, CsvUserEntry* user,
                                        const char* sec_ids) ZELCSV_NOEXCEPT;
ZELCSV_API CsvUserFolderEntry* CsvGetFirstUserFolder(CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API CsvUserFolderEntry* CsvGetLastUserFolder(CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API CsvUserFolderEntry* CsvGetNextUserFolder(CsvUserFolderEntry* folder) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvUserFolderFree(CsvUserEntry* user) ZELCSV_NOEXCEPT;

/* Administration rights over the entry's user: CsvRetrieveIdsUser appends
 * the server's rows to the entry's rows (free them with CsvIdsUserFree
 * before asking again). CsvGetIdUser gives row `index` (0 up to the count),
 * or a zero row for an index outside them. */
ZELCSV_API CsvStatus CsvRetrieveIdsUser(CsvServer* session, CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetNumIdsUser(CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API KovUsrGrpId CsvGetIdUser(CsvUserEntry* user, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvIdsUserFree(CsvUserEntry* user) ZELCSV_NOEXCEPT;
/* Gives the holder (the user `holder_user`, else the group `holder_group`)
 * the rights `perms` over `user`, changes them, or takes them away. */
ZELCSV_API CsvStatus CsvIdUserAdd(CsvServer* session, CsvUserEntry* user, CsvUserEntry* holder_user,
                                  CsvGroupEntry* holder_group, uint32_t perms) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvIdUserUpdate(CsvServer* session, CsvUserEntry* user,
                                     CsvUserEntry* holder_user, CsvGroupEntry* holder_group,
                                     uint32_t perms) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvIdUserDelete(CsvServer* session, CsvUserEntry* user,
                                     CsvUserEntry* holder_user,
                                     CsvGroupEntry* holder_group) ZELCSV_NOEXCEPT;

/* 1 when the date `date` (read with `format`, null for the default
 * timestamp format) is not earlier than the user's last password change;
 * else 0, also for a date that cannot be read. */
ZELCSV_API int CsvUserExpired(CsvUserEntry* user, const char* date,
                              const char* format) ZELCSV_NOEXCEPT;

/* --- Groups ---------------------------------------------------------------- */

/* Fills the session's group list once (until CsvDestroyGroupsList). */
ZELCSV_API CsvStatus CsvRetrieveGroups(CsvServer* session) ZELCSV_NOEXCEPT;
/* Appends the groups whose name matches `name` (a LIKE pattern) as new
 * entries, also when they are listed already. */
ZELCSV_API CsvStatus CsvRetrieveOneGroup(CsvServer* session, const char* name) ZELCSV_NOEXCEPT;
/* Deletes every entry, each after the group destruct exit got it. */
ZELCSV_API void CsvDestroyGroupsList(CsvServer* session) ZELCSV_NOEXCEPT;

ZELCSV_API int32_t CsvGetNumGroups(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvGroupEntry* CsvGetFirstGroup(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvGroupEntry* CsvGetLastGroup(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvGroupEntry* CsvGetNextGroup(CsvGroupEntry* group) ZELCSV_NOEXCEPT;
/* Retrieves the groups, then writes one element per entry, in list order,
 * into `names`, which has room for CsvGetNumGroups elements. */
ZELCSV_API CsvStatus CsvGetAllGroupNames(CsvServer* session, CsvNamePair* names) ZELCSV_NOEXCEPT;

ZELCSV_API const char* CsvGetGroupName(CsvGroupEntry* group) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetGroupGID(CsvGroupEntry* group) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetGroupUpdateUserid(CsvGroupEntry* group) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetGroupUpdateDate(CsvGroupEntry* group) ZELCSV_NOEXCEPT;

/* The entry's group as a CsvGroupInfo into *info, kept in the entry: valid
 * until the entry's record is replaced or the entry deleted. */
ZELCSV_API void CsvRetrieveGroupInfo(CsvGroupEntry* group, CsvGroupInfo** info) ZELCSV_NOEXCEPT;

/* Adds a group and, on success, an entry for it. */
ZELCSV_API CsvStatus CsvGroupAdd(CsvServer* session, const CsvGroupInfo* info) ZELCSV_NOEXCEPT;
/* Changes the entry's group to `info`; the server checks the rights of the
 * administering user or group `administering` with it. */
ZELCSV_API CsvStatus CsvGroupUpdate(CsvServer* session, CsvGroupEntry* group,
                                    const CsvGroupInfo* info,
                                    int64_t administering) ZELCSV_NOEXCEPT;
/* Deletes the group; on success the group destruct exit gets the entry,
 * which is then deleted. */
ZELCSV_API CsvStatus CsvGroupDelete(CsvServer* session, CsvGroupEntry* group) ZELCSV_NOEXCEPT;

/* The first free group number, and the highest used plus one. */
ZELCSV_API CsvStatus CsvGetFirstAvailGroupGID(CsvServer* session, int64_t* gid) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvGetMaxAvailGroupGID(CsvServer* session, int64_t* gid) ZELCSV_NOEXCEPT;

/* Reads the entry's group again; the entry's record is replaced. */
ZELCSV_API CsvStatus CsvGetLatestGroupInfo(CsvServer* session,
                                           CsvGroupEntry* group) ZELCSV_NOEXCEPT;

/* The users of the group `group_condition` names, into the entry's user
 * list, once until CsvGroupUserFree. */
ZELCSV_API CsvStatus CsvGroupUserQuery(CsvServer* session, CsvGroupEntry* group,
                                       const char* group_condition) ZELCSV_NOEXCEPT;
ZELCSV_API CsvGroupUserEntry* CsvGetFirstGroupUser(CsvGroupEntry* group) ZELCSV_NOEXCEPT;
ZELCSV_API CsvGroupUserEntry* CsvGetNextGroupUser(CsvGroupUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGroupUserFree(CsvGroupEntry* group) ZELCSV_NOEXCEPT;

/* Makes the user a member of the group (on success appended to the
 * group's user list), or ends its membership (on success the first entry
 * of the group's user list with exactly its user id leaves the list). */
ZELCSV_API CsvStatus CsvGroupUserAdd(CsvServer* session, CsvGroupEntry* group,
                                     CsvUserEntry* user) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvGroupUserDelete(CsvServer* session, CsvGroupEntry* group,
                                        CsvUserEntry* user) ZELCSV_NOEXCEPT;

/* As for users. */
ZELCSV_API CsvStatus CsvGroupApplGroupQuery(CsvServer* session, CsvGroupEntry* group,
                                            const char* sec_ids) ZELCSV_NOEXCEPT;
ZELCSV_API CsvGroupApplGroupEntry* CsvGetFirstGroupApplGroup(CsvGroupEntry* group) ZELCSV_NOEXCEPT;
ZELCSV_API CsvGroupApplGroupEntry* CsvGetLastGroupApplGroup(CsvGroupEntry* group) ZELCSV_NOEXCEPT;
ZELCSV_API CsvGroupApplGroupEntry* CsvGetNextGroupApplGroup(CsvGroupApplGroupEntry* entry)
    ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGroupApplGroupFree(CsvGroupEntry* group) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvGroupFolderQuery(CsvServer* session, CsvGroupEntry* group,
                                         const char* sec_ids) ZELCSV_NOEXCEPT;
ZELCSV_API CsvGroupFolderEntry* CsvGetFirstGroupFolder(CsvGroupEntry* group) ZELCSV_NOEXCEPT;
ZELCSV_API CsvGroupFolderEntry* CsvGetLastGroupFolder(CsvGroupEntry* group) ZELCSV_NOEXCEPT;
ZELCSV_API CsvGroupFolderEntry* CsvGetNextGroupFolder(CsvGroupFolderEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGroupFolderFree(CsvGroupEntry* group) ZELCSV_NOEXCEPT;

/* --- Cabinets ----------------------------------------------------------------
 * The functions that take a session retrieve the cabinet list first
 * (CsvRetrieveCabinets); unknown cabinet and folder names and missing
 * permission rows are result 9, reason 77. */

ZELCSV_API int32_t CsvGetNumCabinets(CsvServer* session) ZELCSV_NOEXCEPT;
/* One element per cabinet, in list order, into `names`, which has room for
 * CsvGetNumCabinets elements. */
ZELCSV_API CsvStatus CsvGetAllCabinetNames(CsvServer* session, CsvNamePair* names) ZELCSV_NOEXCEPT;

/* The handle of the cabinet named exactly `name`: the one already open, or
 * a new one. */
ZELCSV_API CsvStatus CsvOpenCabinet(CsvServer* session, const char* name,
                                    CsvCabinet** cabinet) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvCloseCabinet(CsvServer* session, CsvCabinet* cabinet) ZELCSV_NOEXCEPT;
/* Closes every open cabinet and empties the cabinet list. */
ZELCSV_API void CsvDestroyCabinetsList(CsvServer* session) ZELCSV_NOEXCEPT;

/* The handles of the first, last and next cabinet of the list; null at the
 * end and for a cabinet that is not open. */
ZELCSV_API CsvCabinet* CsvGetFirstCabinet(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvCabinet* CsvGetLastCabinet(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvCabinet* CsvGetNextCabinet(CsvCabinet* cabinet) ZELCSV_NOEXCEPT;

ZELCSV_API const char* CsvGetCabinetName(CsvCabinet* cabinet) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetCabinetDesc(CsvCabinet* cabinet) ZELCSV_NOEXCEPT;
/* The cabinet as a CsvCabinetInfo into *info, valid until the cabinet list
 * is destroyed. */
ZELCSV_API void CsvRetrieveCabinetInfo(CsvCabinet* cabinet, CsvCabinetInfo** info) ZELCSV_NOEXCEPT;

/* The number of folders of the cabinet. */
ZELCSV_API int32_t CsvGetNumFoldersInCabinet(CsvCabinet* cabinet) ZELCSV_NOEXCEPT;
/* Reads the session's folder list, then writes one element per folder of
 * the cabinet that the list holds, in the cabinet's order, into `names`,
 * which has room for CsvGetNumFoldersInCabinet elements (never more are
 * written); *count is the number written. Returns the cabinet's number of
 * folders. */
ZELCSV_API int32_t CsvGetFolderNamesInCabinet(CsvServer* session, CsvCabinet* cabinet,
                                              int32_t* count, CsvNamePair* names) ZELCSV_NOEXCEPT;
/* The id of the first folder of the session's folder list whose name is
 * `name` without regard to case into *fid (0 when none: 9/77). */
ZELCSV_API CsvStatus CsvFolderNameToFid(CsvServer* session, const char* name,
                                        int32_t* fid) ZELCSV_NOEXCEPT;

/* The cabinet's permission rows, once until CsvCabinetPermsFree. */
ZELCSV_API CsvStatus CsvCabinetPermsQuery(CsvServer* session, CsvCabinet* cabinet) ZELCSV_NOEXCEPT;
ZELCSV_API CsvCabinetPermsEntry* CsvGetFirstCabinetPerms(CsvCabinet* cabinet) ZELCSV_NOEXCEPT;
ZELCSV_API CsvCabinetPermsEntry* CsvGetNextCabinetPerms(CsvCabinetPermsEntry* entry)
    ZELCSV_NOEXCEPT;
ZELCSV_API void CsvCabinetPermsFree(CsvCabinet* cabinet) ZELCSV_NOEXCEPT;
/* The permissions of holder `id` (0 everybody) into *perms, after
 * CsvCabinetPermsQuery. */
ZELCSV_API CsvStatus CsvCabinetIdRetrieve(CsvServer* session, CsvCabinet* cabinet, int32_t id,
                                          uint32_t* perms) ZELCSV_NOEXCEPT;
/* Gives holder `id` the permissions `perms`, changes them, or removes its
 * row (`perms` not read). */
ZELCSV_API CsvStatus CsvCabinetIdAdd(CsvServer* session, CsvCabinet* cabinet, int32_t id,
                                     uint32_t perms) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvCabinetIdUpdate(CsvServer* session, CsvCabinet* cabinet, int32_t id,
                                        uint32_t perms) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvCabinetIdDelete(CsvServer* session, CsvCabinet* cabinet, int32_t id,
                                        uint32_t perms) ZELCSV_NOEXCEPT;
/* Puts the folder named `folder_name` (CsvFolderNameToFid) into the
 * cabinet, or takes it out. */
ZELCSV_API CsvStatus CsvCabinetFolderAdd(CsvServer* session, CsvCabinet* cabinet,
                                         const char* folder_name) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvCabinetFolderDelete(CsvServer* session, CsvCabinet* cabinet,
                                            const char* folder_name) ZELCSV_NOEXCEPT;

/* Adds a cabinet (closed to everybody but its creator until permission
 * rows are added) and, on success, appends it to the cabinet list. */
ZELCSV_API CsvStatus CsvCabinetAdd(CsvServer* session, const CsvCabinetInfo* info) ZELCSV_NOEXCEPT;
/* Changes the cabinet's name and description; who may use it stays as it
 * is. The cabinet list is not changed: destroy and retrieve it to see the
 * change. */
ZELCSV_API CsvStatus CsvCabinetUpdate(CsvServer* session, CsvCabinet* cabinet,
                                      const CsvCabinetInfo* info) ZELCSV_NOEXCEPT;
/* Deletes the cabinet; the cabinet list is not changed. */
ZELCSV_API CsvStatus CsvCabinetDelete(CsvServer* session, CsvCabinet* cabinet) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_ADMIN_H_ */
