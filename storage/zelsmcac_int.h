// What the units of the disk cache share among themselves and no caller
// sees: the replaceable system calls and the lock on a data file
// (zelsmcac_files.cpp), the checked names of an object (zelsmcac_names.cpp),
// the paths, links and directories of the tree (zelsmcac_tree.cpp) and the
// working object's hold of its append object (zelsmcac_append.cpp), so that
// every unit builds the same names and takes the same lock as store, append
// and delete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac.h"

// The unit in which free space is counted and data is copied.
inline constexpr std::uint64_t kKovCacheUnit = 4096;

// Posts message `number` of the catalogue with its inserts on `server`.
template <typename... Values>
void KovCACHEP_Post(KovServer* server, int number, Values... values) {
    KovCS_Post(server, KovMSGS_IndexOf(number), values...);
}

// --- System calls and the lock (zelsmcac_files.cpp) ---------------------------

// The system calls in force (the system's, or a test's).
const KovCacheOps& KovCACHEP_Ops();
// Writes all of `length` bytes, repeating partial writes. 0 or the error
// number.
int KovCACHEP_WriteAll(int fd, const void* data, std::uint64_t length);
// Takes a lock of `type` (F_RDLCK or F_WRLCK) on the whole of `fd`, owned
// by the open file and waiting for other holders. 0, or the error number.
int KovCACHEP_WaitLock(int fd, short type);

// --- Names (zelsmcac_names.cpp) ------------------------------------------------

// The names of one object: checked, with the one trailing "$" dropped.
struct KovCacheObjectNames {
    std::string group;
    std::string object;
    std::string relative;  // "/<group>/DOC|RES/<object>"
};
// Checks the names of an object and fills `names`. 0; 2 with message 107
// for a missing or unsafe name.
int KovCACHEP_CheckNames(KovServer* server, const char* group, const char* object,
                         KovCacheObjectNames* names);

// --- Paths, links and directories (zelsmcac_tree.cpp) -------------------------

// The target of the link at `path`: 0, or the error number (EINVAL: not a
// link).
int KovCACHEP_ReadLink(const std::string& path, std::string* target);
// The group's append marker: "<primary>/retr/<group>/APPEND".
std::string KovCACHEP_MarkerPath(const KovCache* cache, const std::string& group);
// The migration link "<primary>/migr/<date>/<group><object>.<p>.<s>".
std::string KovCACHEP_MigrationLinkPath(const KovCache* cache, long long date,
                                        const std::string& group, const std::string& object,
                                        short primary_node, short secondary_node);
// Lists the entries of a directory (without "." and ".."). Reading
// everything first lets the caller remove entries as it goes. False when
// it cannot be opened; a missing directory is not reported.
bool KovCACHEP_ListDir(KovServer* server, const std::string& dir, std::vector<std::string>* names);
// Removes the file or link at `path`; a missing one is not reported.
void KovCACHEP_Unlink(KovServer* server, const std::string& path);
// Walks the migration links of every date directory and removes those
// that `match(entry name, link path)` picks (with `first_only`, at most one
// per date directory); then the date directories and "migr" that are left
// empty.
void KovCACHEP_RemoveMigrationLinks(
    KovServer* server, const KovCache* cache, bool first_only,
    const std::function<bool(const std::string& entry, const std::string& link)>& match);

// --- Append (zelsmcac_append.cpp) ---------------------------------------------

// Gives up a working object's hold of its append object: a kept file is
// unlocked and stays open, any other is closed (which unlocks it).
// 0, or the error number of the unlock or the close.
int KovCACHEP_ReleaseAppend(KovCache* cache);

// --- Store (zelsmcac_store.cpp) ------------------------------------------------

// Discards a store of the working object that did not end: what it wrote
// goes, the object stays as it was.
void KovCACHEP_StoreAbort(KovCache* cache);
