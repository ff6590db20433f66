// The settings table and its readers. This is the one unit that reads the
// process environment; everything else asks it by KovSetting.

#include "platform/zelsettings.h"

#include <cerrno>
#include <cstdlib>

namespace {

using T = KovSettingType;
constexpr unsigned kEnv = kKovSetFromEnvironment;
constexpr unsigned kCfg = kKovSetFromProfileKey;
constexpr unsigned kIni = kKovSetFromIni | kCfg;

constexpr KovSettingRow kTable[] = {
    {kKovSetUserExitsDir, "ZEL_USER_EXITS_DIR", T::kText, nullptr, kEnv},
    {kKovSetTmp, "ZEL_TMP", T::kText, nullptr, kEnv},
    {kKovSetPrintPath, "ZEL_PRINT_PATH", T::kText, nullptr, kEnv},
    {kKovSetTemp, "TEMP", T::kText, nullptr, kEnv},
    {kKovSetTmpAlt, "TMP", T::kText, nullptr, kEnv},
    {kKovSetTmpDir, "TMPDIR", T::kText, "/tmp", kEnv},
    {kKovSetLocalePath, "VTLOCPATH", T::kText, nullptr, kEnv},
    {kKovSetIsLoad, "IS_ZELLOAD", T::kSwitch, nullptr, kEnv},
    {kKovSetDllLoadFlags, "ZEL_DLL_LOAD_FLAGS", T::kNumber, nullptr, kEnv},
    {kKovSetUseMsgCatalog, "ZEL_USE_MSG_CATALOG", T::kFlag, "0", kEnv},
    {kKovSetMsgsLanguage, "ZEL_MSGS_LANGUAGE", T::kText, nullptr, kEnv | kCfg},
    {kKovSetAlternateUnified, "ZELHOLM_ALTERNATE_UNIFIED_LOGIN", T::kFlag, "0", kEnv},
    {kKovSetTraceSettings, "ZEL_TRACE_SETTINGS", T::kText, nullptr, kEnv},
    {kKovSetConsole, "ZEL_CONSOLE", T::kText, nullptr, kEnv},
    {kKovSetAdminPassword, "ZEL_ADMIN_PASSWORD", T::kText, nullptr, kEnv},

    {kKovSetPort, "PORT", T::kNumber, "0", kIni},  // 0: kKovDefaultPort,
    {kKovSetSockDebugFile, "ZELSOCK", T::kText, nullptr, kEnv},
    {kKovSetSockNoBlockClnt, "ZELSOCK_NO_BLOCK_CLNT", T::kNumber, "0", kEnv},
    {kKovSetSockNoBlockSrvr, "ZELSOCK_NO_BLOCK_SRVR", T::kNumber, "0", kEnv},
    {kKovSetSockRecvClntShutdown, "ZELSOCK_RECV_CLNT_SHUTDOWN", T::kNumber, "1", kEnv},
    {kKovSetSockRecvSrvrShutdown, "ZELSOCK_RECV_SRVR_SHUTDOWN", T::kNumber, "1", kEnv},
    {kKovSetSockNoLinger, "ZELSOCK_NO_LINGER", T::kNumber, "1", kEnv},
    {kKovSetSockLingerVal, "ZELSOCK_LINGER_VAL", T::kNumber, "0", kEnv},
    {kKovSetSockNoLingerSrvr, "ZELSOCK_NO_LINGER_SRVR", T::kNumber, "0", kEnv},
    {kKovSetSockLingerValSrvr, "ZELSOCK_LINGER_VAL_SRVR", T::kNumber, "0", kEnv},
    {kKovSetSockShutdownClient, "ZELSOCK_SHUTDOWN_CLIENT", T::kNumber, "1", kEnv},
    {kKovSetSockShutdownServer, "ZELSOCK_SHUTDOWN_SERVER", T::kNumber, "0", kEnv},
    {kKovSetSockSndbufSize, "ZELSOCK_SNDBUF_SIZE", T::kNumber, "-1", kEnv},
    {kKovSetSockRcvbufSize, "ZELSOCK_RCVBUF_SIZE", T::kNumber, "-1", kEnv},
    {kKovSetSockTcpNodelay, "ZELSOCK_TCP_NODELAY", T::kNumber, "-1", kEnv},
    {kKovSetSockResolveClientName, "ZELSOCK_RESOLVE_CLIENT_NAME", T::kFlag, "1", kEnv},
    {kKovSetSockSomaxconn, "ZELSOCK_SOMAXCONN", T::kNumber, "128", kEnv},

    {kKovSetRunAsDaemon, "ZEL_RUN_AS_DAEMON", T::kFlag, "1", kEnv},
    {kKovSetUseSemaphores, "ZEL_USE_SEMAPHORES", T::kText, nullptr, kEnv},
    {kKovSetSrvrUpdateTrace, "ZEL_SRVR_UPDATE_TRACE", T::kSwitch, nullptr, kEnv},
    {kKovSetHonorUloadRc, "ZEL_HONOR_ULOAD_RC", T::kFlag, "0", kEnv},
    {kKovSetLoadLock, "ZEL_LOAD_LOCK", T::kFlag, nullptr, kEnv},
    {kKovSetLockNum, "ZEL_LOCK_NUM", T::kNumber, nullptr, kEnv},
    {kKovSetLockSemaphore, "ZEL_LOCK_SEMAPHORE", T::kNumber, nullptr, kEnv},
    {kKovSetCslNoEnq, "ZEL_CSL_NOENQ", T::kFlag, nullptr, kEnv},
    {kKovSetLdapServer, "ZEL_LDAP_SERVER", T::kText, nullptr, kEnv},
    {kKovSetLdapPort, "ZEL_LDAP_PORT", T::kNumber, "389", kEnv},
    {kKovSetLdapBaseDn, "ZEL_LDAP_BASE_DN", T::kText, nullptr, kEnv},
    {kKovSetLdapBindDn, "ZEL_LDAP_BIND_DN", T::kText, nullptr, kEnv},
    {kKovSetLdapBindDnPwd, "ZEL_LDAP_BIND_DN_PWD", T::kText, nullptr, kEnv},
    {kKovSetLdapBindAttribute, "ZEL_LDAP_BIND_ATTRIBUTE", T::kText, nullptr, kEnv},
    {kKovSetLdapMappedAttribute, "ZEL_LDAP_MAPPED_ATTRIBUTE", T::kText, nullptr, kEnv},
    {kKovSetLdapAllowAnonymous, "ZEL_LDAP_ALLOW_ANONYMOUS", T::kText, nullptr, kEnv},
    // Seconds a client has for the whole of a request message (from the
    // start of the wait for it) until its connection has logged on, and
    // after that from the message's first byte.
    {kKovSetRequestDeadlinePrelogon, "ZEL_REQUEST_DEADLINE_PRELOGON", T::kNumber, "30", kEnv, 1,
     3600},
    {kKovSetRequestDeadline, "ZEL_REQUEST_DEADLINE", T::kNumber, "300", kEnv, 1, 86400},
    // Connections open at once in all (0: as many as the descriptor limit
    // allows at three descriptors each, in process mode 1,000) and from
    // one client address (0: a quarter of those); one over either is
    // closed at once.
    {kKovSetMaxConnections, "ZEL_MAX_CONNECTIONS", T::kNumber, "0", kEnv, 0, 1000000},
    {kKovSetMaxConnectionsPerAddress, "ZEL_MAX_CONNECTIONS_PER_ADDRESS", T::kNumber, "0", kEnv, 0,
     1000000},
    // Failed logons of a user id, or from an address, before its logons
    // wait their turn; how far apart the turns are (growing by the step
    // with each further failure up to the most); the longest a logon waits
    // for its turn before it is refused; failed logons a second for the
    // whole server before logons from unknown places wait their turn too.
    {kKovSetLogonFreeFailures, "ZEL_LOGON_FREE_FAILURES", T::kNumber, "3", kEnv, 0, 1000},
    {kKovSetLogonDelayStepMs, "ZEL_LOGON_DELAY_STEP_MS", T::kNumber, "250", kEnv, 1, 3600000},
    {kKovSetLogonDelayMaxMs, "ZEL_LOGON_DELAY_MAX_MS", T::kNumber, "5000", kEnv, 1, 3600000},
    {kKovSetLogonWaitMaxMs, "ZEL_LOGON_WAIT_MAX_MS", T::kNumber, "10000", kEnv, 0, 600000},
    {kKovSetLogonFailuresPerSecond, "ZEL_LOGON_FAILURES_PER_SECOND", T::kNumber, "20", kEnv, 1,
     1000000},
    // The database engine ("ORVEX", "ORACLE", "Microsoft SQL Server"),
    // under its newer key or else its older one.
    {kKovSetDbEngine, "ZEL_DB_ENGINE", T::kText, nullptr, kCfg},
    {kKovSetDbEngineOld, "DB_ENGINE", T::kText, "ORVEX", kCfg},
    {kKovSetSrvrSupport, "ZEL_SRVR_SUPPORT", T::kMask, "0", kCfg},
    {kKovSetDoNotChangeUserid, "ZEL_DO_NOT_CHANGE_USERID", T::kFlag, "0", kCfg},
    {kKovSetCodepage, "ZEL_CODEPAGE", T::kNumber, "0", kCfg},
    {kKovSetSrvr, "ZEL_SRVR", T::kText, nullptr, kCfg},
    {kKovSetLocalSrvr, "ZEL_LOCAL_SRVR", T::kText, nullptr, kCfg},
    // 1 threads, 0 processes, 2 or more processes serving several requests.
    {kKovSetUseThreadsForRequest, "ZEL_USE_THREADS_FOR_REQUEST", T::kNumber, "1", kCfg},
    {kKovSetNumDbsrvr, "ZEL_NUM_DBSRVR", T::kNumber, "0", kCfg},
    {kKovSetNoMultiProcForRequest, "ZEL_NO_MULTI_PROC_FOR_REQUEST", T::kNumber, "0", kCfg},
    {kKovSetDbsrvrComm, "ZEL_DBSRVR_COMM", T::kText, nullptr, kCfg},
    {kKovSetMigrServers, "ZEL_MIGR_SERVERS", T::kText, nullptr, kCfg},
    {kKovSetDisableZellog, "ZEL_DISABLE_ZELLOG", T::kFlag, "0", kCfg},
    {kKovSetNosegUpdate, "ZEL_NOSEG_UPDATE", T::kFlag, "0", kCfg},

    // 5000 as documented. Larger counts load large tables faster (50,000:
    // 2-3 times at 1-2 million rows) and 0 keeps a load unseen until it
    // commits whole, both at the price of holding the database's write lock
    // longer (bench/zeldoc_load_bench BM_DocLoadGrowing; README).
    {kKovSetDbDocLoadCommitCnt, "ZEL_DB_DOC_LOAD_COMMIT_CNT", T::kNumber, "5000", kCfg},
    // 5000, but 0 (no commits between) on ORACLE when not set.
    {kKovSetDbDocUnloadCommitCnt, "ZEL_DB_DOC_UNLOAD_COMMIT_CNT", T::kNumber, "5000", kCfg},
    {kKovSetDbTableShare, "ZEL_DB_TABLE_SHARE", T::kText, nullptr, kCfg},
    {kKovSetDbPartition, "ZEL_DB_PARTITION", T::kText, nullptr, kCfg},
    {kKovSetDbTablespaceUserexit, "ZEL_DB_TABLESPACE_USEREXIT", T::kText, nullptr, kCfg},
    {kKovSetDbImport, "ZEL_DB_IMPORT", T::kFlag, "0", kCfg},
    {kKovSetZelOracleHome, "ZEL_ORACLE_HOME", T::kText, nullptr, kCfg},
    {kKovSetOracleUserid, "ZEL_ORACLE_USERID", T::kText, nullptr, kCfg},
    {kKovSetOraclePasswd, "ZEL_ORACLE_PASSWD", T::kText, nullptr, kCfg},

    {kKovSetStorageManager, "ZEL_STORAGE_MANAGER", T::kText, "KESTA", kCfg},
    {kKovSetSmSingleLogin, "ZEL_SM_SINGLE_LOGIN", T::kFlag, "1", kCfg},
    {kKovSetMessageOfTheDay, "ZEL_MESSAGE_OF_THE_DAY", T::kText, nullptr, kCfg},
    {kKovSetServerPrintControlFile, "ZEL_SERVER_PRINT_CONTROL_FILE", T::kFlag, "0", kCfg},
    {kKovSetServerPrintResources, "ZEL_SERVER_PRINT_RESOURCES", T::kFlag, "1", kCfg},
    {kKovSetServerPrintUniqueDocs, "ZEL_SERVER_PRINT_UNIQUE_DOCS", T::kFlag, "1", kCfg},
    {kKovSetPrtControlOnly, "ZELHOLM_PRT_CONTROL_ONLY", T::kFlag, "0", kCfg},
    {kKovSetPrtControlExtraInfo, "ZEL_PRT_CONTROL_EXTRA_INFO", T::kFlag, "0", kCfg},

    {kKovSetRdLog, "ZEL_RD_LOG", T::kText, nullptr, kEnv},

    {kKovSetSyncCommit, "ZEL_SYNC_COMMIT", T::kFlag, "1", kEnv},
    {kKovSetSyncLog, "ZEL_SYNC_LOG", T::kText, nullptr, kEnv},

    {kKovSetOracleHome, "ORACLE_HOME", T::kText, nullptr, kEnv},
    {kKovSetOracleSid, "ORACLE_SID", T::kText, nullptr, kEnv},
    {kKovSetTwoTask, "TWO_TASK", T::kText, nullptr, kEnv},

    {kKovSetSmsRoot, "ZEL_SMS_ROOT", T::kText, nullptr, kEnv},
    {kKovSetSmsFsync, "ZEL_SMS_FSYNC", T::kNumber, "1", kEnv},
    {kKovSetSmsRetentionDays, "ZEL_SMS_RETENTION_DAYS", T::kNumber, "0", kEnv},
    {kKovSetSmsThreadSafe, "ZEL_SMS_THREAD_SAFE", T::kNumber, "1", kEnv},
    {kKovSetSmsServerKind, "ZEL_SMS_SERVER_KIND", T::kNumber, "0", kEnv},
    {kKovSetSmsFaults, "ZEL_SMS_FAULTS", T::kText, nullptr, kEnv},
};

// Every setting has its row, at its own index.
constexpr bool InOrder() {
    int i = 0;
    for (const KovSettingRow& row : kTable) {
        if (row.id != i++) return false;
    }
    return i == kKovSetCount;
}
static_assert(InOrder(), "kTable must list every KovSetting in enum order");

// Parses a whole number (decimal, or in C form for a mask); false when the
// text is not one.
bool Parse(const char* text, long* value, KovSettingType type = KovSettingType::kNumber) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(text, &end, type == KovSettingType::kMask ? 0 : 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *value = n;
    return true;
}

}  // namespace

const KovSettingRow& KovSET_Row(KovSetting id) {
    return kTable[id];
}

long KovSET_DefaultNumber(KovSetting id) {
    long n = 0;
    if (kTable[id].def != nullptr) Parse(kTable[id].def, &n, kTable[id].type);
    return n;
}

const char* KovSET_Env(KovSetting id) {
    const KovSettingRow& row = kTable[id];
    if ((row.sources & kKovSetFromEnvironment) == 0) return nullptr;
    return std::getenv(row.key);
}

const char* KovSET_Text(KovSetting id) {
    const char* text = KovSET_Env(id);
    return text != nullptr && *text != '\0' ? text : kTable[id].def;
}

bool KovSET_NumberOf(KovSetting id, const char* text, long* value) {
    *value = KovSET_DefaultNumber(id);
    if (text == nullptr || *text == '\0') return true;
    long n = 0;
    if (!Parse(text, &n, kTable[id].type) || n < kTable[id].min || n > kTable[id].max) {
        return false;
    }
    *value = n;
    return true;
}

bool KovSET_Number(KovSetting id, long* value) {
    return KovSET_NumberOf(id, KovSET_Env(id), value);
}

void KovSET_Read(KovSettings* settings) {
    for (const KovSettingRow& row : kTable) {
        KovSettingValue& v = settings->values[row.id];
        v = KovSettingValue{};
        const char* text = KovSET_Env(row.id);
        v.present = text != nullptr;
        if (row.type == KovSettingType::kSwitch) {
            v.number = v.present ? 1 : 0;
            if (v.present) v.text = text;
            continue;
        }
        v.text = text != nullptr && *text != '\0' ? text : (row.def != nullptr ? row.def : "");
        if (row.type != KovSettingType::kText) v.valid = KovSET_Number(row.id, &v.number);
    }
}
