// Settings: the one table of every setting the programs read from outside
// (its key, its type, its default and where it may come from) and the one
// place that reads them.
//
// Most settings are environment variables: set by the user, or taken from
// the instance's settings file, whose KEY=VALUE lines the server puts into
// its environment while it starts (zelcfg.h). A few are keys of the
// instance's section in "zel.ini" or of a profile that zelcfg assembles;
// those are read by zelcfg and only listed here with their defaults.
//
// Callers name a setting by its KovSetting. Settings of the assembled
// profile (its section "CFG", built from the instance's settings file) are
// read with KovSET_CfgText and KovSET_CfgNumber from the profile a
// connection holds. KovSET_Env and the typed readers look at the
// environment at the moment of the call, so a caller that reads a setting
// for each operation sees a change made at run time, and a caller that
// reads it once keeps the value it read. KovSET_Read reads every setting
// at once into a KovSettings structure.

#ifndef PLATFORM_ZELSETTINGS_H_
#define PLATFORM_ZELSETTINGS_H_

#include <array>
#include <climits>
#include <cstdint>
#include <string>

// The port a server listens on and a client connects to when none is
// configured (a configured port of 0 means this one).
inline constexpr std::uint16_t kKovDefaultPort = 1445;

// Every setting; the order is the order of the table in zelsettings.cpp.
enum KovSetting : int {
    // Install, files and messages.
    kKovSetUserExitsDir,      // ZEL_USER_EXITS_DIR
    kKovSetTmp,               // ZEL_TMP: ':'-separated list of directories
    kKovSetPrintPath,         // ZEL_PRINT_PATH
    kKovSetTemp,              // TEMP
    kKovSetTmpAlt,            // TMP
    kKovSetTmpDir,            // TMPDIR
    kKovSetLocalePath,        // VTLOCPATH
    kKovSetIsLoad,            // IS_ZELLOAD: set in the load program
    kKovSetDllLoadFlags,      // ZEL_DLL_LOAD_FLAGS
    kKovSetUseMsgCatalog,     // ZEL_USE_MSG_CATALOG
    kKovSetMsgsLanguage,      // ZEL_MSGS_LANGUAGE (also of the instance's settings)
    kKovSetAlternateUnified,  // ZELHOLM_ALTERNATE_UNIFIED_LOGIN
    kKovSetTraceSettings,     // ZEL_TRACE_SETTINGS
    kKovSetConsole,           // ZEL_CONSOLE
    kKovSetAdminPassword,     // ZEL_ADMIN_PASSWORD
    // Transport.
    kKovSetPort,           // PORT (zel.ini / profile key)
    kKovSetSockDebugFile,  // ZELSOCK
    kKovSetSockNoBlockClnt,
    kKovSetSockNoBlockSrvr,
    kKovSetSockRecvClntShutdown,
    kKovSetSockRecvSrvrShutdown,
    kKovSetSockNoLinger,
    kKovSetSockLingerVal,
    kKovSetSockNoLingerSrvr,
    kKovSetSockLingerValSrvr,
    kKovSetSockShutdownClient,
    kKovSetSockShutdownServer,
    kKovSetSockSndbufSize,
    kKovSetSockRcvbufSize,
    kKovSetSockTcpNodelay,
    kKovSetSockResolveClientName,
    kKovSetSockSomaxconn,
    // Server.
    kKovSetRunAsDaemon,      // ZEL_RUN_AS_DAEMON
    kKovSetUseSemaphores,    // ZEL_USE_SEMAPHORES
    kKovSetSrvrUpdateTrace,  // ZEL_SRVR_UPDATE_TRACE
    kKovSetHonorUloadRc,     // ZEL_HONOR_ULOAD_RC
    kKovSetLoadLock,         // ZEL_LOAD_LOCK
    kKovSetLockNum,          // ZEL_LOCK_NUM
    kKovSetLockSemaphore,    // ZEL_LOCK_SEMAPHORE
    kKovSetCslNoEnq,         // ZEL_CSL_NOENQ
    kKovSetLdapServer,
    kKovSetLdapPort,
    kKovSetLdapBaseDn,
    kKovSetLdapBindDn,
    kKovSetLdapBindDnPwd,
    kKovSetLdapBindAttribute,
    kKovSetLdapMappedAttribute,
    kKovSetLdapAllowAnonymous,
    // Server: what a client may hold of it before and after its logon.
    kKovSetRequestDeadlinePrelogon,   // ZEL_REQUEST_DEADLINE_PRELOGON
    kKovSetRequestDeadline,           // ZEL_REQUEST_DEADLINE
    kKovSetMaxConnections,            // ZEL_MAX_CONNECTIONS
    kKovSetMaxConnectionsPerAddress,  // ZEL_MAX_CONNECTIONS_PER_ADDRESS
    kKovSetLogonFreeFailures,         // ZEL_LOGON_FREE_FAILURES
    kKovSetLogonDelayStepMs,          // ZEL_LOGON_DELAY_STEP_MS
    kKovSetLogonDelayMaxMs,           // ZEL_LOGON_DELAY_MAX_MS
    kKovSetLogonWaitMaxMs,            // ZEL_LOGON_WAIT_MAX_MS
    kKovSetLogonFailuresPerSecond,    // ZEL_LOGON_FAILURES_PER_SECOND
    // Server: from the instance's settings (the profile's "CFG" section).
    kKovSetDbEngine,               // ZEL_DB_ENGINE
    kKovSetDbEngineOld,            // DB_ENGINE, when ZEL_DB_ENGINE is not set
    kKovSetSrvrSupport,            // ZEL_SRVR_SUPPORT: support bits the server adds
    kKovSetDoNotChangeUserid,      // ZEL_DO_NOT_CHANGE_USERID
    kKovSetCodepage,               // ZEL_CODEPAGE
    kKovSetSrvr,                   // ZEL_SRVR: the library server
    kKovSetLocalSrvr,              // ZEL_LOCAL_SRVR
    kKovSetUseThreadsForRequest,   // ZEL_USE_THREADS_FOR_REQUEST
    kKovSetNumDbsrvr,              // ZEL_NUM_DBSRVR
    kKovSetNoMultiProcForRequest,  // ZEL_NO_MULTI_PROC_FOR_REQUEST
    kKovSetDbsrvrComm,             // ZEL_DBSRVR_COMM
    kKovSetMigrServers,            // ZEL_MIGR_SERVERS
    kKovSetDisableZellog,          // ZEL_DISABLE_ZELLOG
    kKovSetNosegUpdate,            // ZEL_NOSEG_UPDATE: System Log adds keep no segment counts
    // Database: from the instance's settings.
    kKovSetDbDocLoadCommitCnt,    // ZEL_DB_DOC_LOAD_COMMIT_CNT
    kKovSetDbDocUnloadCommitCnt,  // ZEL_DB_DOC_UNLOAD_COMMIT_CNT
    kKovSetDbTableShare,          // ZEL_DB_TABLE_SHARE
    kKovSetDbPartition,           // ZEL_DB_PARTITION
    kKovSetDbTablespaceUserexit,  // ZEL_DB_TABLESPACE_USEREXIT
    kKovSetDbImport,              // ZEL_DB_IMPORT
    kKovSetZelOracleHome,         // ZEL_ORACLE_HOME
    kKovSetOracleUserid,          // ZEL_ORACLE_USERID
    kKovSetOraclePasswd,          // ZEL_ORACLE_PASSWD
    // Storage: from the instance's settings.
    kKovSetStorageManager,          // ZEL_STORAGE_MANAGER
    kKovSetSmSingleLogin,           // ZEL_SM_SINGLE_LOGIN
    kKovSetMessageOfTheDay,         // ZEL_MESSAGE_OF_THE_DAY
    kKovSetServerPrintControlFile,  // ZEL_SERVER_PRINT_CONTROL_FILE
    kKovSetServerPrintResources,    // ZEL_SERVER_PRINT_RESOURCES
    kKovSetServerPrintUniqueDocs,   // ZEL_SERVER_PRINT_UNIQUE_DOCS
    kKovSetPrtControlOnly,          // ZELHOLM_PRT_CONTROL_ONLY
    kKovSetPrtControlExtraInfo,     // ZEL_PRT_CONTROL_EXTRA_INFO
    // Report distribution.
    kKovSetRdLog,  // ZEL_RD_LOG
    // Durability of what a request stores (platform/zelsync.h).
    kKovSetSyncCommit,  // ZEL_SYNC_COMMIT: 1 answered means on stable storage, 0 handed to the OS
    kKovSetSyncLog,     // ZEL_SYNC_LOG: file that gets a line for every sync made (tests)
    // Database engine client.
    kKovSetOracleHome,
    kKovSetOracleSid,
    kKovSetTwoTask,
    // Storage plug-in.
    kKovSetSmsRoot,
    kKovSetSmsFsync,
    kKovSetSmsRetentionDays,
    kKovSetSmsThreadSafe,
    kKovSetSmsServerKind,
    kKovSetSmsFaults,
    kKovSetCount
};

enum class KovSettingType {
    kText,    // taken as it stands
    kNumber,  // a decimal whole number
    kFlag,    // a decimal number, on when not 0
    kSwitch,  // on when present at all, whatever its value
    kMask,    // a whole number written in C form: decimal, 0x hexadecimal, 0 octal
};

// Where a setting may come from (bits of KovSettingRow::sources).
inline constexpr unsigned kKovSetFromEnvironment = 0x1;  // environment or settings file
inline constexpr unsigned kKovSetFromProfileKey = 0x2;   // key of the assembled profile
inline constexpr unsigned kKovSetFromIni = 0x4;          // key of the instance's zel.ini section

struct KovSettingRow {
    KovSetting id;
    const char* key;
    KovSettingType type;
    const char* def;  // null: no default (the reader decides what absence means)
    unsigned sources;
    // The values a number may take; one outside them is not valid.
    long min = LONG_MIN;
    long max = LONG_MAX;
};

// The table row of a setting.
const KovSettingRow& KovSET_Row(KovSetting id);

// The setting's text in the environment now, as it stands (null when the
// variable is unset). Null for a setting that does not come from the
// environment.
const char* KovSET_Env(KovSetting id);

// The setting's text now: its environment text when set and not empty,
// else its default (which may be null).
const char* KovSET_Text(KovSetting id);

// The setting as a whole number now. Its default (or 0 without one) when
// unset or empty; false, with *value the default, when the text is not a
// number, or not one within the row's range.
bool KovSET_Number(KovSetting id, long* value);

// The setting's default as a number (0 without one).
long KovSET_DefaultNumber(KovSetting id);

// `text` read as the setting's number, as KovSET_Number reads the
// environment's text.
bool KovSET_NumberOf(KovSetting id, const char* text, long* value);

// One setting read by KovSET_Read.
struct KovSettingValue {
    bool present = false;  // the source holds the setting
    bool valid = true;     // a number or flag parsed (true for text)
    std::string text;      // the text read, else the default's
    long number = 0;       // the number (kNumber, kFlag, kSwitch: 1 when present)
};

// Every setting, indexed by KovSetting.
struct KovSettings {
    std::array<KovSettingValue, kKovSetCount> values;
    const KovSettingValue& operator[](KovSetting id) const { return values[id]; }
};

// The profile's readers (zelsettings_cfg.cpp).
// The setting's text in the assembled profile `cfg` (section "CFG"): true
// with *text the profile's text when it holds the setting with a text that
// is not empty, else false with *text the default ("" without one).
bool KovSET_CfgText(KovSetting id, const char* cfg, std::string* text);

// The setting as a whole number from the profile `cfg`, as KovSET_Number
// reads the environment: the default (0 without one) when absent or empty;
// false, with *value the default, when not a number within the row's range.
bool KovSET_CfgNumber(KovSetting id, const char* cfg, long* value);

// The text and the number alone, for callers that take the default for a
// setting that is absent, empty or not valid.
std::string KovSET_CfgString(KovSetting id, const char* cfg);
long KovSET_CfgLong(KovSetting id, const char* cfg);

// The database engine the profile `cfg` names: ZEL_DB_ENGINE, else the
// older DB_ENGINE. True when either is set; else false with *engine the
// default ("ORVEX").
bool KovSET_CfgDbEngine(const char* cfg, std::string* engine);

// Reads every setting that comes from the environment into *settings;
// profile and zel.ini settings get their defaults.
void KovSET_Read(KovSettings* settings);

#endif  // PLATFORM_ZELSETTINGS_H_
