// The archive's files: objects of one location directory
// (<node dir>/<group>/<DOC|RES>/) and their superseded versions.
//
//   <object>              the active version, mode 0400
//   .old/<object>.<n>     superseded versions, n counting up from 1
//   .tmp.<object>.<hex>   a store in progress (mode 0600)
//
// A store writes the new version under a temporary name and makes it
// durable, then, under the directory's lock, keeps the active version as
// the next superseded one (a hard link) and renames the new one into
// place. The previous version stays readable until the new one is
// complete; a reader holding the old file open keeps reading it whole.
// Stores and removals hold the lock of each directory they change (flock
// on the directory, so it holds between threads and processes alike) for
// their links, renames and unlinks, so that none loses another's version.
//
// Every function answers 0 or an errno value.

#ifndef MODULES_ZELSMKESTA_KESTA_FILES_H_
#define MODULES_ZELSMKESTA_KESTA_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

// Makes `dir` and its missing parents below `root` (mode 0700). A part
// that exists but is not a directory (a link, say) gives ENOTDIR.
int KestaMakeDirs(const std::string& root, const std::string& dir);

// Stores `length` bytes as `object` in `dir`; with `sync` the data and the
// directory are synced before it returns.
int KestaStoreFile(const std::string& dir, const std::string& object, const char* data,
                   std::uint32_t length, bool sync);

// Reads from the active version at `path` into a new malloc'ed buffer:
// with `whole` the whole object, else `length` bytes from `offset` (length
// 0: to the end). ENOENT when missing; ERANGE for a range past the end or
// one that holds no byte.
int KestaReadFile(const std::string& path, bool whole, std::uint32_t offset, std::uint32_t length,
                  char** data, std::uint32_t* count);

// One directory's part of a removal. `object` is
//   "name"     the object and all its versions;
//   "prefix*"  every object whose name begins with prefix ("*": every
//              object), with their versions and stores left unfinished;
//   ""         (with versions only) every object.
struct KestaRemoveSpec {
    std::string dir;
    std::string object;
};

// What a removal did.
struct KestaRemoveOutcome {
    bool refused = false;       // retention protection kept everything
    std::uint32_t removed = 0;  // active versions removed
};

// Removes what the specs name (with `versions_only`, superseded versions
// only) under the locks of all their directories. When retention keeps any
// of the files (days -1: all; N > 0: those younger than N days) nothing is
// removed and the outcome says refused. Missing directories and objects
// remove nothing.
int KestaRemove(const std::vector<KestaRemoveSpec>& specs, bool versions_only, int retention_days,
                bool sync, KestaRemoveOutcome* outcome);

#endif  // MODULES_ZELSMKESTA_KESTA_FILES_H_
