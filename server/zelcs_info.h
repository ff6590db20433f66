// Small request operations that tell a client about the server, and two
// routines that many request operations use.
//
// KovCS_ServerVersion (request 150) and KovCS_FileGet (request 111) run
// inside the request-operation bracket (zelcs_core.h): on a local
// connection they are carried out here, on a TCP/IP connection they are
// sent to the server. KovCS_StringLength (request 110) is a computation on
// the connection's two code pages that the server's dispatcher answers.
// KovCS_GetLibraryServer picks the connection that does database work, and
// KovCS_ConvertCompRC maps compression results to result codes.
//
// A server file is fetched only for a logged-on user and only from the
// server's program directory, the directory that relative names are taken
// from: a name that is absolute, contains "..", or leads through a
// symbolic link to somewhere outside that directory is refused with 13.
// Reading the file is the storage layer's.

#ifndef SERVER_ZELCS_INFO_H_
#define SERVER_ZELCS_INFO_H_

#include <cstdint>
#include <string>

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxport_ops.h"

// The server's version report in a new zero-filled record, freed with
// KovCS_ServerVersionFree (request 150). 0 or a code; on failure *version
// is null.
KovCS KovCS_ServerVersion(KovServer* server, KovServerVersion** version);
void KovCS_ServerVersionFree(KovServerVersion* version);

// Streams the named server file to `data` (request 111). 0; kKovCSNotAuthorised without a
// logged-on user or for a name outside the program directory; kKovCSFailed when the
// file is not there; or the storage layer's result.
KovCS KovCS_FileGet(KovServer* server, const char* file_name, KovCSDataCallback data);

// The number of bytes `text` needs on the peer's side (request 110): its
// byte length, or more when its forms in the peer's code page or in UCS-2
// are longer. 0, kKovCSConvertFailed (converter or conversion failed), kKovCSNoMemory (no work
// buffer), kKovCSFailed (no place for the length).
KovCS KovCS_StringLength(KovServer* server, const char* text, std::uint32_t* length);

// The connection that does database work: the connection itself, or its
// library-server link, which then takes over the connection's callbacks
// and logged-on user and has its cancel mark cleared.
KovServer* KovCS_GetLibraryServer(KovServer* server);

// Makes `link` act for `server`: the caller's cancel poll, security ids, row
// and message callbacks, and the link's name on the caller's messages.
void KovCSP_PrimeLink(KovServer* server, KovServer* link);

// A compression pipeline's result as a result code: 0 -> 0, 5 (out of
// memory) -> kKovCSNoMemory, anything else -> kKovCSFailed.
KovCS KovCS_ConvertCompRC(int comp_rc);

// Module-private, declared for tests: checks `name` against the directory
// `root` and gives the file's real path in *resolved. 0; kKovCSNotAuthorised for a name that
// is empty, absolute, has a ".." part or resolves outside `root`; kKovCSFailed when the
// file does not exist or is not a regular file.
KovCS KovCSP_FileGetPath(const char* root, const char* name, std::string* resolved);

#endif  // SERVER_ZELCS_INFO_H_
