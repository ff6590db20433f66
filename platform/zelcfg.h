// Instance configuration: the settings of one archive instance assembled in
// memory, and the connection block that is filled from them.
//
// An instance is described by its section "@SRV@_<instance>" of the instance
// profile "zel.ini" in the install's config directory, and by up to three
// files that this section names: a settings file (key SRVR_VT_CFG, KEY=VALUE
// lines, built into section "CFG"), a list of database file systems
// (SRVR_DB_CFG, section "DBFS") and a list of cache file systems
// (SRVR_SM_CFG, section "CACHE"). KovCFG_InitEnvironment assembles all of it
// into one profile text (zelprof.h) that every later reader of settings
// looks keys up in.
//
// The connection block (KovConnectInfo) is the part of a connection record
// that the configuration fills: connection kind, host, port, the two
// capability words and the server flags. The block is defined here because
// this is the lowest layer that fills it; the whole connection record that
// embeds it is wire/zelserver.h's.
//
// The settings file's lines become environment variables of the process
// only in server mode, once, while the server starts and is still
// single-threaded: a client that opens a connection never changes the
// process environment. Posting a failure to the system log is left to the
// server layer, which installs its poster with KovCFG_SetMsgPoster.

#ifndef PLATFORM_ZELCFG_H_
#define PLATFORM_ZELCFG_H_

#include <cstddef>
#include <cstdint>

#include "platform/zelprof.h"

// The two 32-bit state and capability words of a connection.
typedef std::uint32_t KovConnectFlags1;
typedef std::uint32_t KovConnectFlags2;

// Bits of KovConnectFlags1.
inline constexpr KovConnectFlags1 kKovCF1EndAfterExchange = 0x1;  // end the connection after each
                                                                  // exchange
inline constexpr KovConnectFlags1 kKovCF1TimedOut = 0x2;          // inactivity limit exceeded
inline constexpr KovConnectFlags1 kKovCF1Cancelled = 0x4;         // running operation cancelled
inline constexpr KovConnectFlags1 kKovCF1OwnRecord = 0x8;         // a server's own record
inline constexpr KovConnectFlags1 kKovCF1ObjectServer = 0x10;
inline constexpr KovConnectFlags1 kKovCF1DbStarted = 0x20;
inline constexpr KovConnectFlags1 kKovCF1SmStarted = 0x40;
inline constexpr KovConnectFlags1 kKovCF1MsgStarted = 0x80;
inline constexpr KovConnectFlags1 kKovCF1DbHeld = 0x100;
inline constexpr KovConnectFlags1 kKovCF1MsgHeld = 0x200;
inline constexpr KovConnectFlags1 kKovCF1SmHeld = 0x400;
inline constexpr KovConnectFlags1 kKovCF1InternalLogon1 = 0x800;  // with 0x1000 and 0x2000
inline constexpr KovConnectFlags1 kKovCF1Internal = 0x1000;       // internal connection
inline constexpr KovConnectFlags1 kKovCF1InternalLogon2 = 0x2000;
inline constexpr KovConnectFlags1 kKovCF1StoringSysLog = 0x4000;  // a log message is being stored
inline constexpr KovConnectFlags1 kKovCF1Forwarded = 0x10000;     // the message came forwarded
inline constexpr KovConnectFlags1 kKovCF1SecurityExit = 0x20000;
inline constexpr KovConnectFlags1 kKovCF1ComDebug = 0x40000;      // transport debug trace
inline constexpr KovConnectFlags1 kKovCF1NoRecompress = 0x80000;  // documents not recompressed
inline constexpr KovConnectFlags1 kKovCF1Level2114 = 0x100000;
inline constexpr KovConnectFlags1 kKovCF1EndAfterRequest = 0x200000;  // one request per client
inline constexpr KovConnectFlags1 kKovCF1CancelInProgress = 0x400000;
inline constexpr KovConnectFlags1 kKovCF1ServingStorageSet = 0x1000000;
inline constexpr KovConnectFlags1 kKovCF1NotOwned = 0x2000000;  // node connection not owned
inline constexpr KovConnectFlags1 kKovCF1DbServers = 0x4000000;
inline constexpr KovConnectFlags1 kKovCF1InternalLogon = 0x8000000;
inline constexpr KovConnectFlags1 kKovCF1Level2207 = 0x10000000;
inline constexpr KovConnectFlags1 kKovCF1UnifiedStep2 = 0x20000000;
inline constexpr KovConnectFlags1 kKovCF1Level2208 = 0x40000000;
inline constexpr KovConnectFlags1 kKovCF1NoMsgCompress = 0x80000000;
// Every protocol-level bit of the first word (levels 2114, 2207, 2208).
inline constexpr KovConnectFlags1 kKovCF1AllLevels = 0x50100000;

// Bits of KovConnectFlags2.
inline constexpr KovConnectFlags2 kKovCF2StoreReplace = 0x2;
inline constexpr KovConnectFlags2 kKovCF2SingleArchiveLogin = 0x8;
inline constexpr KovConnectFlags2 kKovCF2KeepUserIds = 0x10;  // do not switch user ids
inline constexpr KovConnectFlags2 kKovCF2AllowUnified = 0x80;
inline constexpr KovConnectFlags2 kKovCF2HeaderServerId = 0x100;
inline constexpr KovConnectFlags2 kKovCF2NoDocQueryCompress = 0x400;
inline constexpr KovConnectFlags2 kKovCF2FolderApplGrpExit = 0x800;
inline constexpr KovConnectFlags2 kKovCF2DocumentExit = 0x1000;
inline constexpr KovConnectFlags2 kKovCF2SqlQueryExit = 0x2000;
inline constexpr KovConnectFlags2 kKovCF2LongPasswords = 0x4000;
inline constexpr KovConnectFlags2 kKovCF2PreviewExit = 0x8000;
inline constexpr KovConnectFlags2 kKovCF2StopSysLogEntry = 0x20000;
inline constexpr KovConnectFlags2 kKovCF2CabinetExit = 0x800000;
inline constexpr KovConnectFlags2 kKovCF2ForceSecurity = 0x1000000;
// One bit per accepted protocol level from 2209 up to 8400.
inline constexpr KovConnectFlags2 kKovCF2AllLevels = 0x027D0345;

// Connection kinds.
inline constexpr std::uint16_t kKovConnLocal = 1;  // operations run in this process
inline constexpr std::uint16_t kKovConnTcpIp = 2;  // operations are sent to a server

// Kept by the connection, made on demand by higher layers.
struct KovDBContext;
struct KovCSSMState;
struct KovXportPri;

// The 66-byte listener block; a library server copies it into its link.
struct KovListenerBlock {
    std::uint16_t port;  // 0: the default port (kKovDefaultPort)
    std::uint8_t rest[64];
};

// The connection block of a connection record, in record order.
struct KovConnectInfo {
    char exit_dir[512];  // user exits and transport libraries
    KovConnectFlags1 flags1;
    KovConnectFlags2 flags2;
    std::uint16_t kind;  // kKovConnLocal or kKovConnTcpIp
    // Host of a TCP/IP connection. A local connection or a server's own
    // record names its instance through `instance` instead; the two are
    // kept apart so that a host text is never read as a pointer.
    char host[255];
    char* instance;              // heap copy of the instance name, or null
    std::intptr_t transport[5];  // the transport's words; cleared for a client
    std::uint16_t port;          // 0: the default port (kKovDefaultPort)
    std::int32_t nesting;        // nesting count of request operations
    std::uint32_t saved_umask;   // saved by the outermost operation
    std::uint32_t owner_uid;     // instance owner that local operations run as
    std::uint32_t owner_gid;
    // Set by the outermost operation that found the process already running
    // as the owner (real and effective ids alike): its exit restores none.
    bool ids_unchanged;
    KovDBContext* db;  // made on demand by the first operation needing it
    KovCSSMState* sm;
    std::intptr_t reserved1;
    KovProfileBuffer cfg;             // kept instance configuration, or null
    std::uint16_t listener_protocol;  // 2: TCP/IP
    std::intptr_t listener_word;      // cleared in every context copy
    KovXportPri* xport_pri;           // transport record of the request being served
    KovListenerBlock listener;
    std::intptr_t reserved2;
};

// Result codes of this module besides 0.
inline constexpr int kKovCfgNoMemArray = 88;    // numbered list: array not allocated
inline constexpr int kKovCfgNoMemCopy = 105;    // numbered list: text not copied
inline constexpr int kKovCfgFileOpen = 143;     // a named file cannot be opened
inline constexpr int kKovCfgNoMemLines = 171;   // a file's lines cannot be kept
inline constexpr int kKovCfgNoMemLine = 180;    // one line cannot be copied
inline constexpr int kKovCfgKeyCopy = 282;      // an instance key cannot be written
inline constexpr int kKovCfgCountKey = 516;     // a count key cannot be written
inline constexpr int kKovCfgEnvCopy = 529;      // a setting cannot become a variable
inline constexpr int kKovCfgCfgKey = 547;       // a key of "CFG" cannot be written
inline constexpr int kKovCfgNumberedKey = 560;  // a numbered key cannot be written
inline constexpr int kKovCfgIniRead = 590;      // "zel.ini" exists but cannot be read

// Writes "@SRV@_<instance>" into `section` (size bytes, at least 7 +
// strlen(instance) + 1 to hold it whole) and returns the instance name
// used: "ARCHIVE" for a null or empty name. A name that does not fit gives
// an empty section text.
const char* KovCFG_GetSectionName(const char* instance, char* section, std::size_t size);

// Assembles the instance configuration from "zel.ini" of the config
// directory and the files its section names. Result 0 with *cfg owned by
// the caller (free()); otherwise a code above, with *cfg null. A missing
// "zel.ini" gives an empty configuration. Never changes the environment.
int KovCFG_InitEnvironment(const char* instance, KovProfileBuffer* cfg);

// Reads a numbered list (as SMFS_NUM with "SMFS%d") from `section` of
// `cfg`: the count is the decimal value of `count_key` (default 0), and
// for 1 to the count the key made from `name_format` (whose first "%d"
// takes the number) is copied into a new heap array. Result 0; 88 when the
// array cannot be allocated (also for a count above 65,535); 105 when a
// copy cannot be made. On failure the count is 0 and the array null.
int KovCFG_ParseCfgBufferArgs(const char* cfg, const char* section, const char* count_key,
                              const char* name_format, int* count, char*** array);

// Frees each text of the array and the array; returns the count.
int KovCFG_FreeCfgArgs(int count, char** array);

// Fills `block` from the configuration of `instance`. In server mode
// (server_mode non-zero) the block becomes a local connection that keeps
// the configuration, and the settings file's lines become environment
// variables of the process (once per process; call this only while the
// process is single-threaded). Mode kKovCfgLocalClient makes the same
// local connection for a client that runs operations in its own process,
// without touching the environment. In client mode (0) the block becomes a
// connection of the kind PROTOCOL names. Result 0; 6 when the server's
// configuration cannot be assembled (message 147 is posted) or a setting
// is unusable (protocol, port, host); 9 out of memory. The block owns the
// instance copy and the kept configuration it gets; release them with
// KovPRIV_FreeServerConnectionInfo.
inline constexpr int kKovCfgLocalClient = 2;
int KovPRIV_GetServerConnectionInfo(const char* instance, int server_mode, KovConnectInfo* block);

// Frees the block's instance copy and kept configuration and clears them.
void KovPRIV_FreeServerConnectionInfo(KovConnectInfo* block);

// The node callback that the request layer passes when it reads a storage
// set. `user_data` is the current connection record (a KovServer, whose
// head is its server name) or null. When it names the node's server
// (without regard to case) and node_flag is 0, it is returned and the node
// reuses the current connection; otherwise `block` is filled in client mode
// from the section of the instance that `server_name` names, and null is
// returned.
void* KovPRIV_SSetGetInfoFunc(void* user_data, const char* server_name, KovConnectInfo* block,
                              int node_flag);
// Fills `block` in client mode for `instance`; always 0.
int KovPRIV_SSetGetInfoFunc2(void* ignored, const char* instance, KovConnectInfo* block);

// How a server-mode failure reaches the system log: the server layer
// installs a poster that posts message `msg_index` with the result code,
// the source name and the line. Without one the message is printed to the
// standard error stream.
typedef int (*KovCFGMsgPoster)(int msg_index, int rc, const char* file, int line);
void KovCFG_SetMsgPoster(KovCFGMsgPoster poster);

// --- Module-private routines, declared for tests --------------------------

// The assembly from the profile at `ini_path`. With set_env non-zero the
// settings file's lines are also put into the environment (setenv).
int KovCFGP_InitEnvironmentIniFile(const char* ini_path, const char* instance,
                                   KovProfileBuffer* cfg, int set_env);
// The worker of the KovPRIV_ operations, reading the profile at `ini_path`.
int KovPRIVP_GetServerConnectionInfo(const char* ini_path, const char* instance, int server_mode,
                                     KovConnectInfo* block);

#endif  // PLATFORM_ZELCFG_H_
