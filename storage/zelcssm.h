// Storage management as the server runtime calls it: the storage state of
// a connection started and stopped around request operations, the version
// of the archive storage bridge, server files streamed to a client and the
// message of the day of a logon.
//
// The disk cache and the archive storage plug-in behind these operations
// are not part of this program yet. Until they are, the operations here
// answer from one placeholder (zelcssm.cpp) as storage that is not
// configured: starting and stopping succeed with nothing to start, a file
// cannot be fetched (10) and no message of the day is read. The version is
// the bridge's fixed "5.4.0" whatever is configured. The request-operation
// bracket (server/zelcs_core.h) reaches these through its subsystem table.

#ifndef STORAGE_ZELCSSM_H_
#define STORAGE_ZELCSSM_H_

#include "wire/zelserver.h"
#include "wire/zelxport_ops.h"

// Size of the version text that KovCSSM_Version writes.
inline constexpr int kKovCSSMVersionSize = 1025;

// The storage result of a part that is not configured, as a KovCS code.
inline constexpr KovCS kKovCSSMNotConfigured = 10;

// Streams the named file's bytes unchanged to `data`. 0 or a KovCS code.
KovCS KovCSSM_FileGet(KovServer* server, const char* file_name, KovCSDataCallback data);

// Reads the file that ZEL_MESSAGE_OF_THE_DAY names into the connection's
// message text. 0 or 6.
KovCS KovCSSM_GetMessageOfTheDay(KovServer* server);

// Stops what KovCSSM_Startup started and frees the connection's storage
// state. 0 or the first failure (no state: 0).
KovCS KovCSSM_Shutdown(KovServer* server);

// Starts the disk cache and the archive storage plug-in as configured,
// keeping their state in the connection (parts not configured are skipped).
// 0, 9 or the failure of a part.
KovCS KovCSSM_Startup(KovServer* server);

// Writes the archive storage bridge's version, "5.4.0", into `version`
// (kKovCSSMVersionSize bytes), emptied first. 0, or 6 without a buffer.
KovCS KovCSSM_Version(KovServer* server, char* version);

#endif  // STORAGE_ZELCSSM_H_
