/* Library start and end, logon sessions, cancelling and yielding, the
 * application's call-backs, and the settings and server information of
 * sessions.
 *
 * The library is started once per process with CsvInit, before any other
 * function, and ended with CsvTerm. Each logon makes a session; a session
 * is used by one thread at a time, and only CsvCancelOperation may be
 * called for it from another thread. Texts the functions return belong to
 * the library and stay valid as each function says. */
#ifndef ZELCSV_CSV_SESSION_H_
#define ZELCSV_CSV_SESSION_H_

#include "zelcsv/csv_base.h"

ZELCSV_BEGIN_DECLS

/* --- Library start and end ------------------------------------------------ */

/* What CsvInit takes, in this order. Texts are NUL-terminated within their
 * fields. */
typedef struct CsvInitParms {
    char gui_type;          /* 'A' announces the sessions as client kind 32 */
    char folders_supported; /* feature bytes of the application (0 or 1) */
    char named_queries_supported;
    char annotations_supported;
    char logical_views_supported;
    char hitlist_sort_during_search;
    char reserved; /* not read */
    char hitlist_location_supported;
    int32_t gui_codepage;     /* code page of the application's texts */
    char month_names[12][21]; /* January first */
    char month_abbrevs[12][21];
    char day_names[7][21]; /* Sunday first */
    char day_abbrevs[7][21];
    char am_text[5];
    char pm_text[5];
    char time_zone[31]; /* e.g. "EST5EDT": standard name, hours, daylight name */
    char date_format[61];
    char time_format[61];
    char timestamp_format[61];
    char notes_datetime_format[61];
    char decimal_char;
    char thousands_char;
    char today_chars[3]; /* shorthand letters of dates, up to 2 characters */
    char days_chars[3];
    char months_chars[3];
    char years_chars[3];
    char latest_string[3];     /* the word for latest */
    const char* icu_data_path; /* code-page data directory (null: the install's locale/) */
    void* icu_handle;          /* a started code-page layer to use, or null */
    const char* install_path;  /* the install base, or null (see CsvInit) */
} CsvInitParms;

/* Starts the library for the process: the code-page layer (the given handle,
 * else a new one from icu_data_path), the locks, the date texts and the
 * defaults of every option. The install base, where local sessions find the
 * instance profile and the database driver, is install_path when given,
 * else the parent of the directory the library was loaded from when that
 * directory is "lib", else "/opt/vantrel". 1 on success, 0 on failure. */
ZELCSV_API int CsvInit(const CsvInitParms* parms) ZELCSV_NOEXCEPT;

/* Ends the library: logs off every session still open (also the records of
 * failed logons), drops the cached resource groups, releases the locks and
 * the code-page layer the library started. */
ZELCSV_API void CsvTerm(void) ZELCSV_NOEXCEPT;

/* --- Logon sessions ------------------------------------------------------- */

/* Logs on to a server. `server` is a name, or a name, ':' and a decimal port
 * ("srv:1445"); `host` the host to connect to (null or empty: the name, or
 * the instance profile's settings when no port is given either);
 * `connection_type` 'T' (TCP/IP) or 'L' (local: the operations run in this
 * process against the database of instance `server`, whose profile gets
 * `directory` as its DIRECTORY key); `port` the port when the server text
 * has none (0: the default). On result 0 or 3 *session is the new session;
 * otherwise it is null. A logon the server refused as not authorised is
 * result 6, reason 28. */
ZELCSV_API CsvStatus CsvLogon(const char* server, const char* host, const char* userid,
                              const char* password, char connection_type, uint16_t port,
                              const char* directory, CsvServer** session) ZELCSV_NOEXCEPT;

/* The same as the operating-system user, without a password. */
ZELCSV_API CsvStatus CsvUnifiedLogon(const char* server, const char* host, char connection_type,
                                     uint16_t port, const char* directory,
                                     CsvServer** session) ZELCSV_NOEXCEPT;

/* Logs on once, only to obtain a log id from the server, and ends that
 * logon at once. *log_id is set only on success. The status's inserts stay
 * valid until CsvTerm. */
ZELCSV_API CsvStatus CsvGetNewLogId(const char* server, const char* host, const char* userid,
                                    char connection_type, uint16_t port, const char* directory,
                                    int32_t* log_id) ZELCSV_NOEXCEPT;

/* Non-zero when the session is one of the library's and logged on. */
ZELCSV_API int CsvLoggedOn(CsvServer* session) ZELCSV_NOEXCEPT;
/* Non-zero when, in addition, it is a local session. */
ZELCSV_API int CsvLoggedOnToLocalServer(CsvServer* session) ZELCSV_NOEXCEPT;

/* Ends the session and frees it with everything it cached; with
 * `disconnect` non-zero the connection is dropped without a logoff request.
 * The handle is not valid afterwards. A null handle does nothing. */
ZELCSV_API void CsvLogoff(CsvServer* session, int disconnect) ZELCSV_NOEXCEPT;

/* The session's connection record, for direct request-layer calls; null for
 * a null session. Valid until the session's logoff. */
ZELCSV_API KovServer* CsvGetKovServer(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API KovServer* CsvGetSpecialServerInfo(CsvServer* session) ZELCSV_NOEXCEPT;

/* The logged-on session whose host is `server_name` (without regard to
 * case) and whose user is `userid` (without regard to case unless the
 * server keeps the case of user ids); null when there is none. */
ZELCSV_API CsvServer* CsvGetServer(const char* server_name, const char* userid) ZELCSV_NOEXCEPT;

/* Cancels the request the session is running (from another thread, its
 * yield function or a call-back of the request), or asks a running hit-list
 * sort to stop. The request then ends with result 2. */
ZELCSV_API void CsvCancelOperation(CsvServer* session) ZELCSV_NOEXCEPT;

/* --- Application call-backs (process-wide; null removes one) -------------- */

ZELCSV_API void CsvSetFolderDestructExit(CsvFolderDestructExit exit) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetHitDestructExit(CsvHitDestructExit exit) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetDocDestructExit(CsvDocDestructExit exit) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetResGrpDestructExit(CsvResGrpDestructExit exit) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetNoteDestructExit(CsvNoteDestructExit exit) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetUserDestructExit(CsvUserDestructExit exit) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetGroupDestructExit(CsvGroupDestructExit exit) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetPrinterDestructExit(CsvPrinterDestructExit exit) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetStringConversionExit(CsvStringConversionExit exit) ZELCSV_NOEXCEPT;
/* Used by local sessions that log on after the call. */
ZELCSV_API void CsvSetLocalMessageFunction(CsvLocalMessageFunction function) ZELCSV_NOEXCEPT;
/* With a non-zero flag no yield function is called. */
ZELCSV_API void CsvSetIgnoreYieldControlCallback(int flag) ZELCSV_NOEXCEPT;

/* The code-page layer handle the library uses. */
ZELCSV_API void* CsvGetIcuHandle(void) ZELCSV_NOEXCEPT;

/* --- Process-wide options (any time after CsvInit) ------------------------- */

/* Folder search: drop a hit equal to one already listed when appending
 * (default 1); keep hits of document type "N" (default 1); open folders
 * with their application groups (default 1); sort hits while they arrive
 * (from CsvInitParms); skip a group a used criterion is not mapped to
 * (default 1); send the search in parameter form when the server takes it
 * (default 1). */
ZELCSV_API void CsvSetFolderSearchDuplicateSuppressionMode(int flag) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetFolderSearchIncludeDocTypeNoneMode(int flag) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetOpenFolderWithApplGroupsMode(int flag) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetHitlistSortDuringSearchSupported(int flag) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetSkipApplGrpSearchIfCritNotMapped(int flag) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvTokenizeSQLIfServerSupports(int flag) ZELCSV_NOEXCEPT;
/* Notes carry comments (default 0). */
ZELCSV_API void CsvSetCommentsSupported(int flag) ZELCSV_NOEXCEPT;
/* Criteria: check that a BETWEEN range is ordered (default 0); the
 * character between the values of an IN criterion (default a blank). */
ZELCSV_API void CsvSetTestBetweenOprRange(int flag) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetInOperatorDelimiter(char delimiter) ZELCSV_NOEXCEPT;
/* Characters between the columns of a hit-list display (default 3). */
ZELCSV_API void CsvSetNumHitlistColumnSeparationChars(int count) ZELCSV_NOEXCEPT;
/* Bidirectional text display (default 0). */
ZELCSV_API void CsvSetBidiState(int state) ZELCSV_NOEXCEPT;

/* A display text of a document type. */
typedef struct CsvDocumentTypeString {
    char type;      /* the document type letter */
    char text[101]; /* its display text */
} CsvDocumentTypeString;

/* Replaces the table of document-type display texts with a copy of `count`
 * rows (0: an empty table). */
ZELCSV_API void CsvSetDocumentTypeStrings(const CsvDocumentTypeString* rows,
                                          int count) ZELCSV_NOEXCEPT;

/* --- Session options (0 at logon) ------------------------------------------ */

/* A pattern folder query adds to the folder list instead of replacing it,
 * and drops folders whose display name is listed already. */
ZELCSV_API void CsvSetSuppressFolderListDestroyDuringQuery(CsvServer* session,
                                                           int flag) ZELCSV_NOEXCEPT;
/* Hits are inserted into a hit list walking from its head. */
ZELCSV_API void CsvSetSuppressHitlistSortOptimization(CsvServer* session, int flag) ZELCSV_NOEXCEPT;
/* CsvFolderQueryByName always queries with a pattern. */
ZELCSV_API void CsvSetForceLikeOprDuringFolderQuery(CsvServer* session, int flag) ZELCSV_NOEXCEPT;

/* --- Capability words of connections ----------------------------------------
 * With a session, these change that session's connection; with null, the
 * words that later logons start with. */

/* End the connection after each exchange. */
ZELCSV_API void CsvSetServerDisconnectMode(CsvServer* session, int on) ZELCSV_NOEXCEPT;
/* Compression of requests, of responses, and of hit lists (each on or off). */
ZELCSV_API void CsvSetServerCompressionMode(CsvServer* session, int request_compression,
                                            int response_compression,
                                            int third_compression) ZELCSV_NOEXCEPT;
/* The transport's debug trace. */
ZELCSV_API void CsvSetServerDebugMode(CsvServer* session, int on) ZELCSV_NOEXCEPT;
/* One logon to the archive storage for all nodes. */
ZELCSV_API void CsvSetServerSingleNodeLogin(CsvServer* session, int on) ZELCSV_NOEXCEPT;
/* No system-log message for the logons and logoffs of later sessions. */
ZELCSV_API void CsvSetServerNoLoginMsgMode(int on) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetServerNoLogoffMsgMode(int on) ZELCSV_NOEXCEPT;

/* --- Server information ------------------------------------------------------
 * Texts are the library's, valid until the session's logoff (the product
 * texts for the life of the process). */

ZELCSV_API const char* CsvGetProductVersionString(void) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetProductCopyrightYearString(void) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetProductProgramNumberString(void) ZELCSV_NOEXCEPT;

/* The server's version texts; empty when the server gave none. */
ZELCSV_API const char* CsvGetServerVersionString(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetServerOSString(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetServerOS_LevelString(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetServerDBString(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetServerDB_LevelString(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetServerSMString(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetServerSM_LevelString(CsvServer* session) ZELCSV_NOEXCEPT;

/* The server's operating system as the library numbers it (0 to 13), or
 * `default_os` for a kind it does not know. `unused` is not read. */
ZELCSV_API int CsvGetServerOS(CsvServer* session, int unused, int default_os) ZELCSV_NOEXCEPT;
/* The connection's instance name. */
ZELCSV_API const char* CsvGetInstanceName(CsvServer* session) ZELCSV_NOEXCEPT;

/* Whether the server supports something, by kind (0 to 3 for the session's
 * server; 0 to 5 for the server that holds a hit or document). */
ZELCSV_API int CsvServerSupport(CsvServer* session, int kind) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvServerHitSupport(CsvServer* session, CsvHit* hit, int kind) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvServerDocSupport(CsvServer* session, CsvDoc* doc, int kind) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvServerSupportsTextSearch(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvServerSupportsTokenizedSQL(CsvServer* session) ZELCSV_NOEXCEPT;

/* Whether the session's server (or the chained server that holds a hit or
 * document, or a folder's record came from) is a mainframe-edition server
 * of version 2. */
ZELCSV_API int CsvIsVardaV2(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvHitIsFromVTVardaV2Server(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvDocIsFromVTVardaV2Server(CsvDoc* doc) ZELCSV_NOEXCEPT;
/* Whether the folder's record came from a chained server. */
ZELCSV_API int CsvIsMigrationFolder(CsvFolder* folder) ZELCSV_NOEXCEPT;

/* Non-zero when the server keeps the case of user ids. */
ZELCSV_API int CsvGetUseridCaseSensitivity(CsvServer* session) ZELCSV_NOEXCEPT;
/* The system parameters' second mask word. */
ZELCSV_API uint32_t CsvGetSysMask2(CsvServer* session) ZELCSV_NOEXCEPT;
/* How notes are shared when added, by default (0, 1 or 2), and whether a
 * note of sharing kind `kind` (0 to 3) may be added to a hit or document. */
ZELCSV_API int CsvGetAnnAddShareDefault(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvAllowsAddingAnnToHitWithShare(CsvServer* session, CsvHit* hit,
                                                int kind) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvAllowsAddingAnnToDocWithShare(CsvServer* session, CsvDoc* doc,
                                                int kind) ZELCSV_NOEXCEPT;

/* The log id the session's requests carry. */
ZELCSV_API int32_t CsvGetLogId(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetLogId(CsvServer* session, int32_t log_id) ZELCSV_NOEXCEPT;
/* The session's own system-log masks: with `use` not 0, masks 1 and 2
 * replace the system's; with `use` negative, mask 3 replaces every
 * application group's. */
ZELCSV_API void CsvSetMsgLogMask(CsvServer* session, uint32_t mask1, uint32_t mask2, uint32_t mask3,
                                 int32_t use) ZELCSV_NOEXCEPT;

/* Non-zero when the session has been idle longer than its limit. */
ZELCSV_API int CsvServerHasTimedout(CsvServer* session) ZELCSV_NOEXCEPT;
/* The time the session was last used; setting it, or making the session
 * never count as idle. */
ZELCSV_API int64_t CsvGetServerLastUsed(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetServerLastUsed(CsvServer* session, int64_t time) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetServerNoTimeOut(CsvServer* session) ZELCSV_NOEXCEPT;

/* The user alias the session's requests carry (up to 128 characters); an
 * empty alias changes nothing. */
ZELCSV_API const char* CsvGetUserAlias(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetUserAlias(CsvServer* session, const char* alias) ZELCSV_NOEXCEPT;

/* Fetches a file of the server's program directory, handing its bytes to
 * `data` (with a null folder) chunk by chunk; `data` answering 0 cancels the
 * fetch (result 2). */
ZELCSV_API CsvStatus CsvGetFile(CsvServer* session, const char* file_name,
                                CsvDataCallback data) ZELCSV_NOEXCEPT;

/* 1 when version text `a` is at least `b`, comparing up to four
 * dot-separated numbers in turn; a number missing in either ends the
 * comparison as less (8.4.0 and 8.4.0.1 give 0 both ways). */
ZELCSV_API int CsvCompareVersions(const char* a, const char* b) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_SESSION_H_ */
