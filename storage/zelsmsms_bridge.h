// The archive storage bridge: the only road from the server to the archive
// storage plug-in.
//
// The plug-in is chosen by the ZEL_STORAGE_MANAGER setting, loaded from the
// exit directory as "zelsmkesta" and started once per storage state
// (KovSMS_Startup). Each storage operation on an archive node opens one
// session (KovSMS_Init), runs store, retrieve, query or delete through the
// session's SMS object and closes it (KovSMS_Term). Each call turns the
// SMSError of the plug-in's answer into a small bridge code and a
// system-log message:
//   0 success; 2 failure (already reported); 4 not found (query only);
//   5 archive storage not configured (the server runs cache-only).
// A plug-in that does not call itself thread-safe serves one session at a
// time in the whole process: its mutex is held from KovSMS_Init to
// KovSMS_Term.
//
// Names that become parts of archive paths are checked here before the
// plug-in sees them, by the rules the disk cache applies to the same names
// (zelsmcac.h): a group part of 1 to 8 letters or digits, an object name of
// 1 to 11 (one trailing "$" of a large object is dropped first), and for
// deletes the pattern "*" or such a name followed by "*". Anything else
// posts message 107 and fails with 2. Objects are "RES" or "DOC" by the
// cache's rule too.
//
// The classes and the plug-in's entry points are zelsmsms.h's; the
// connection's storage state (KovCSSMState) and the storage session of one
// operation (KovStorageSession) are defined here, where the storage layer
// first needs them: the storage front end starts both tiers into the state.

#ifndef STORAGE_ZELSMSMS_BRIDGE_H_
#define STORAGE_ZELSMSMS_BRIDGE_H_

#include <cstddef>
#include <cstdint>

#include "storage/zelsmsms.h"
#include "wire/zelserver.h"

struct KovCacheRoot;
struct KovCache;

// Bits of KovCSSMState::flags.
inline constexpr std::uint8_t kKovCSSMCacheStarted = 0x1;
inline constexpr std::uint8_t kKovCSSMArchiveStarted = 0x2;

// The storage state of one connection.
struct KovCSSMState {
    std::uint8_t flags;   // kKovCSSM*Started
    KovCacheRoot* cache;  // the disk cache's configuration, or null
    KovSMSPlugin* sms;    // the loaded archive plug-in, or null
};

// One open archive session. The texts are owned copies.
struct KovSMSSession {
    SMS* sms;
    char* user_id;
    char* node_name;
    char* logon;
    char* password;  // cleared before it is freed
    const KovSMSPFuncs* funcs;
    KovSMSPlugin* plugin;
};

// The storage session of one storage operation: its disk-cache working
// object and its archive session, each null while not open.
struct KovStorageSession {
    KovCache* cache;
    KovSMSSession* sms;
};

// Bridge codes.
inline constexpr int kKovSMSOk = 0;
inline constexpr int kKovSMSFailed = 2;
inline constexpr int kKovSMSNotFound = 4;
inline constexpr int kKovSMSNotConfigured = 5;

// The bridge's version text "5.4.0" needs this many bytes.
inline constexpr std::size_t kKovSMSVersionSize = 16;

// Selects, loads and starts the plug-in that ZEL_STORAGE_MANAGER of section
// "CFG" names (default "KESTA"), and hangs it in `state`. 0; 5 for
// "CACHE_ONLY" or a name the bridge does not know (no message); 2 when the
// plug-in cannot be loaded (message 160) or started (27 or 20).
int KovSMS_Startup(KovServer* server, KovCSSMState* state);

// Stops and unloads the plug-in of `state`. 0, or 2 when the plug-in
// reported a failure (message 20; the shutdown goes on).
int KovSMS_Shutdown(KovServer* server, KovCSSMState* state);

// Opens an archive session on a storage node of kind `node_kind` into
// session->sms. 0; 5 cache-only; 2 for a missing argument or a session the
// plug-in cannot build (message 20), leaving no session and no lock.
int KovSMS_Init(KovServer* server, KovCSSMState* state, KovStorageSession* session, int node_kind,
                const char* user_id, const char* node_name, const char* logon,
                const char* password);

// Closes the archive session of `session` (none open: nothing). 0.
int KovSMS_Term(KovServer* server, KovStorageSession* session);

// Stores `length` bytes as object `object` of the group whose full name is
// `group_name` and whose directory is `agid_name`, replacing an earlier
// copy. 0 or 2.
int KovSMS_Store(KovServer* server, KovStorageSession* session, const char* group_name,
                 const char* agid_name, const char* object, const char* data, std::uint32_t length);

// Reads `*length` bytes (0: to the end) from `offset` of an object into a
// new buffer in *data (the caller frees it); *length receives the count
// read and *archive 1. `handle`, `unused` and `bridge_value` are not read.
// 0; 2; 5 when a plug-in of server kind 4 answers 5. Reading 0 bytes posts
// message 24.
int KovSMS_Retrieve(KovServer* server, KovStorageSession* session, const char* group_name,
                    const char* group_part, const char* object, const char* handle, char** data,
                    int unused, std::uint32_t offset, void* bridge_value, std::uint32_t* length,
                    int* archive);

// Asks where an object lies: the five query-order values go to
// qorder[0..4] and *location becomes 2 (archive storage). `handle` is not
// read. 0; 4 when not found and `quiet` is set (no message); else 2.
int KovSMS_Query(KovServer* server, KovStorageSession* session, const char* group_name,
                 const char* group_part, const char* object, const char* handle,
                 std::uint32_t offset, std::uint32_t length, int quiet, std::uint32_t* qorder,
                 std::uint8_t* location);

// Deletes an object, or the objects a pattern ("*", "prefix*") matches;
// `count` (may be null) receives the number removed. A delete refused by
// the storage manager's retention protection posts message 222 and counts
// as done. 0 or 2.
int KovSMS_Delete(KovServer* server, KovStorageSession* session, const char* group_name,
                  const char* agid_name, const char* object, std::uint32_t* count);

// 0 when the plug-in serves long sessions on nodes of `node_kind` (its
// server kind is 0), else 2; `option` must be 0.
int KovSMS_Support(KovServer* server, KovCSSMState* state, int option, int node_kind);

// Writes the bridge's version text "5.4.0" into `text` (`size` bytes,
// kKovSMSVersionSize is enough). 0.
int KovSMS_GetSMSVersion(KovServer* server, char* text, std::size_t size);

// --- Module-private routines, declared for tests ----------------------------

// KovSMS_Startup loading its plug-in from `exit_dir` (ending in '/')
// instead of the program's exit directory.
int KovSMSPri_StartupFrom(KovServer* server, KovCSSMState* state, const char* exit_dir);

// "RES" when the object name is one digit or its second-to-last character
// is a digit, else "DOC".
const char* KovSMSPri_Location(const char* object);

#endif  // STORAGE_ZELSMSMS_BRIDGE_H_
