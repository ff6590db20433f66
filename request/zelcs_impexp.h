// Segment files kept in the archive itself: an exported segment table's
// data file is stored as documents of the built-in group "System Migration"
// (application "System Migration DB Table", identifier "D") and written
// back into one file before the segment is imported again.
//
// The export writes the generic index file "<file>.ind" (one record per
// piece of at most 1,000,000 bytes) and runs the loader program "zelload"
// by argument vector, never through a shell. The loader logs on to this
// server as the exporting user with a one-time loader credential instead
// of a password: the credential is an HMAC under the run's secret over the
// user number, the user id, a random nonce and an expiry at most ten
// minutes ahead. Only the nonce goes on the loader's command line (which
// every local user can read); the credential itself and ZELSYSMIGR=1 go in
// the child's environment alone, never into the server's own. A nonce is
// good for one logon only: the export leaves a marker file named after it
// in the private temporary directory, and the logon that accepts the
// credential removes it, so a replayed credential finds none.
//
// The import searches the group for the segment's pieces, orders them by
// their sequence value and writes their data into the output file; a
// partial file is never left behind.

#ifndef REQUEST_ZELCS_IMPEXP_H_
#define REQUEST_ZELCS_IMPEXP_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "wire/zelxport_ops.h"

// The group, its application and the piece size.
inline constexpr const char* kKovSysMigrGroup = "System Migration";
inline constexpr const char* kKovSysMigrAppl = "System Migration DB Table";
inline constexpr const char* kKovSysMigrApplId = "D";
inline constexpr std::uint32_t kKovSysMigrPieceSize = 1000000;

// The loader's environment: the mark that it was started by the server and
// the variable that carries its credential.
inline constexpr const char* kKovSysMigrEnv = "ZELSYSMIGR";
// settings-check: not read here
inline constexpr const char* kKovLoaderTokenEnv = "ZEL_LOADER_TOKEN";
// Seconds a loader credential stays good.
inline constexpr std::int64_t kKovLoaderTokenLifetime = 600;
// The nonce as hexadecimal digits, and the credential (expiry and MAC).
inline constexpr std::size_t kKovLoaderNonceHex = 32;
inline constexpr std::size_t kKovLoaderTokenHex = 16 + 32;
// What the loader sends as its logon password: this prefix, the nonce, ":",
// the credential.
inline constexpr const char* kKovLoaderPasswordPrefix = "ZLT1:";

// Stores `segment_file` of `group`'s segment `segment_name` in "System
// Migration" through the loader. 0 or 6.
KovCS KovCSIMPEXP_SegmentExport(KovServer* server, KovApplGroup* group, const char* segment_name,
                                const char* segment_file);
// Writes the stored pieces of segment `segment_name` of `group` into
// `file`. 0, 6, 11, or the failing search's or retrieval's result.
KovCS KovCSIMPEXP_SegmentImport(KovServer* server, KovApplGroup* group, const char* segment_name,
                                const char* file);

// --- Loader credential --------------------------------------------------------

// Whether a logon password is a loader credential (then the logon checks it
// with KovCSIMPEXP_LoaderLogon instead of a stored hash).
bool KovCSIMPEXP_IsLoaderPassword(const char* password);
// Checks the loader password `password` for user `user` / `user_id` at
// `now` (seconds since 1970) from a client that is (`loopback`) on this
// machine, and uses its nonce up. 0, or 13 for a credential from another
// machine, of another user, forged, expired or already used.
KovCS KovCSIMPEXP_LoaderLogon(const char* password, std::int32_t user, const char* user_id,
                              std::int64_t now, bool loopback);

// --- Private steps (exposed for the tests) --------------------------------------

// Issues a credential for `user` / `user_id` at `now`: a fresh nonce
// (kKovLoaderNonceHex digits) and its credential (kKovLoaderTokenHex
// digits), and leaves the nonce's marker file. 0, or 6 without a secret, a
// random source or the marker.
KovCS KovCSIMPEXPP_LoaderTokenIssue(std::int32_t user, const char* user_id, std::int64_t now,
                                    std::string* nonce, std::string* token);
// Removes the nonce's marker file (a credential that was never used).
void KovCSIMPEXPP_LoaderTokenDrop(const std::string& nonce);

// Writes the generic index file `index_path` for a segment file of `size`
// bytes at `segment_file`; *opened says whether the file could be created.
// 0, or the errno of the failing step (a written file is then removed).
int KovCSIMPEXPP_WriteIndex(const char* index_path, const char* segment_name, std::int32_t agid,
                            const char* segment_file, long long size, bool* opened);

// Looks up the group "System Migration" (with its applications) and its
// storage set (null when it has none), with the authority of a system
// administrator for the lookup only. 0, 11 (no group; message 193), or the
// failing query's result (message 193).
KovCS KovCSIMPEXPP_SystemMigration(KovServer* server, KovApplGroup** group, KovStorageSet** set);
// Row callback of the lookup: keeps the first group in the holder
// (a KovApplGroup* slot); 0 keeps the row, 1 hands it back.
int KovCSIMPEXPP_SystemMigrationFunc(void* holder, void* row);

// The documents found by the import's search.
struct KovCSIMPEXPDocs {
    KovApplGroup* group = nullptr;  // the group the documents belong to
    int sequence_field = -1;        // index of the field "sequence"
    KovDoc** docs = nullptr;
    std::size_t count = 0;
    std::size_t alloc = 0;
    KovCS rc = 0;  // 9 once growing failed; later rows are refused
};
// Row callback of the search: appends the document, growing the list by
// 100 entries. 0 keeps the row; 1 (the list could not grow) hands it back.
int KovCSIMPEXPP_DocQueryFunc(void* docs, void* row);
// Order of two documents by their sequence values, read as 16-bit
// numbers: negative, 0 or positive.
int KovCSIMPEXPP_DocsCompare(const KovCSIMPEXPDocs* docs, const KovDoc* a, const KovDoc* b);
// The output of the import's retrieval.
struct KovCSIMPEXPOut {
    std::FILE* file = nullptr;
    int error = 0;  // errno of the first failed write; later data is dropped
};
// Data callback of the retrieval: writes every byte to the output file.
// Returns 1: the buffer stays with the caller.
int KovCSIMPEXPP_DocData(void* out, char* data, std::uint32_t length);
// Frees every document with KovCS_DocFree, then the list.
void KovCSIMPEXPP_DocsFree(KovCSIMPEXPDocs* docs);

// The outside calls of this unit. Tests put their own in place; null puts
// the real ones back.
struct KovCSIMPEXPCalls {
    KovCS (*applgroup_query)(KovServer* server, const char* name_cond, KovCSRowCallback row);
    KovCS (*storage_set_get_info)(KovServer* server, KovSid sid, KovStorageSet** set);
    KovCS (*doc_query)(KovServer* server, KovApplGroup* group, const char* where,
                       KovCSRowCallback row);
    KovCS (*doc_get)(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageSet* set,
                     KovDoc* doc, KovCSDataCallback data);
    // Starts `path` with `argv` and `envp`, standard output to `stdout_fd`,
    // and waits: 0 with its wait status, or the start's errno.
    int (*run)(const char* path, char* const argv[], char* const envp[], int stdout_fd,
               int* status);
};
void KovCSIMPEXPP_SetCalls(const KovCSIMPEXPCalls* calls);

#endif  // REQUEST_ZELCS_IMPEXP_H_
