// The disk cache: stored objects kept as plain files in directory trees on
// the server's cache file systems (section "CACHE" of the instance
// configuration, SMFS_NUM and SMFS1, SMFS2, ...).
//
// Everything the cache knows is in its tree; there is no database and no
// lock on the tree, only a lock on the one file an append writes to. Below
// each file system's root (the configured directory and the instance name):
//
//   <root>/<date>/<group>/DOC|RES/<object>     an object's data file
//   <primary>/retr/<group>/DOC|RES/<object>    retrieve link to the data file
//   <primary>/retr/<group>/APPEND              the group's append marker
//   <primary>/migr/<date>/<group><object>.<primary node>.<secondary node>
//                                              migration link, still to copy
//
// The primary root is the first file system's; the "retr" and "migr" trees
// exist only there. A data file is mode 0600 while it waits for migration
// and 0400 otherwise. Objects are "RES" (resources) when the name is one
// digit or its second-to-last character is a digit, else "DOC".
//
// Group and object names become path parts, so they are checked before any
// path is built: a group is 1 to 8 letters or digits, an object 1 to 11
// after one trailing "$" (a large object's mark) is dropped; anything else is
// refused with message 107 and 2.
//
// Every function returns a tier result: 0 success, 2 failure (posted to the
// system log), 4 not found or nothing to do, 5 the cache is not usable.
// Starting the cache on a connection and mapping these results onto request
// results is the storage front end's work. Expiry, migration and validation
// walk the same tree as iterators kept in the working object
// (zelsmcac_expire.cpp, zelsmcac_validate.cpp): each call hands back one
// object and a commit call changes the tree for it.

#ifndef STORAGE_ZELSMCAC_H_
#define STORAGE_ZELSMCAC_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/zelos.h"
#include "wire/zelserver.h"

struct KovDocHandle;
struct iovec;
struct KovCacheExpireIter;
struct KovCacheMigrateIter;
struct KovCacheValidateIter;
struct KovCacheStoreStream;

// Tier results.
inline constexpr int kKovCacheOk = 0;
inline constexpr int kKovCacheFailed = 2;
inline constexpr int kKovCacheNotFound = 4;
inline constexpr int kKovCacheNotUsable = 5;

// Flags of KovCacheFS.
inline constexpr std::uint16_t kKovCacheFSPrimary = 0x1;
inline constexpr std::uint16_t kKovCacheFSRoom = 0x2;
inline constexpr std::uint16_t kKovCacheFSStatFailed = 0x4;
inline constexpr std::uint16_t kKovCacheFSFull = 0x8;

// KovCache::usable when the cache has file systems and may be used.
inline constexpr int kKovCacheUsable = 2;

// Longest path the cache builds, terminator included.
inline constexpr std::size_t kKovCachePathMax = 1025;

// The cache configuration of a connection (KovCACHE_Startup .. Shutdown).
struct KovCacheRoot {
    int threshold = 5;               // percent of blocks the primary keeps free
    std::vector<std::string> roots;  // file-system roots, the primary first
};

// One cache file system as one operation sees it.
struct KovCacheFS {
    std::uint64_t free_units = 0;  // free space in units of 4,096 bytes
    const char* root = nullptr;    // its root, owned by the KovCacheRoot
    std::uint16_t flags = 0;       // kKovCacheFS*
};

// The working object of one operation (KovCACHE_Init .. Term).
struct KovCache {
    const KovCacheRoot* root = nullptr;
    int usable = 0;                    // kKovCacheUsable or 0
    const char* primary = nullptr;     // the primary root
    std::vector<KovCacheFS> fs;        // one per file system
    int append_fd = -1;                // the open append object, -1 when none
    bool append_kept = false;          // append_fd is the thread's kept one
    std::uint64_t append_size = 0;     // its size when it was opened
    std::uint64_t append_written = 0;  // bytes written to it since
    char append_path[kKovCachePathMax] = {};
    // The object the last retrieve read, kept open so that the next piece
    // of the same object needs no new open (closed by KovCACHE_Term or the
    // retrieve of another object); -1 when none.
    int retrieve_fd = -1;
    std::string retrieve_link;  // the retrieve link it was opened through
    // The store under way (KovCACHE_StoreBegin .. KovCACHE_StoreEnd), or
    // null; KovCACHE_Term discards one that did not end.
    KovCacheStoreStream* store = nullptr;
    // The iterators of expiry, migration and validation: none until first
    // used, freed by their last result or KovCACHE_Term.
    KovCacheExpireIter* expire = nullptr;
    KovCacheMigrateIter* migrate = nullptr;
    KovCacheValidateIter* validate = nullptr;
};

// --- Life of the cache --------------------------------------------------------

// Reads the cache file systems of the connection's configuration, checks
// that each can be examined and creates the instance directory on each.
// *root is then owned by the caller (free it with KovCACHE_Shutdown). 0; 5
// when no file system is configured; 2 when the list cannot be read or a
// file system cannot be examined (message 123).
int KovCACHE_Startup(KovServer* server, KovCacheRoot** root);
int KovCACHE_Shutdown(KovServer* server, KovCacheRoot* root);

// Makes the working object of one operation over `root`. 0, or 2 for a
// missing root or output.
int KovCACHE_Init(KovServer* server, const KovCacheRoot* root, KovCache** cache);
// Frees the working object; an append object still open is closed
// unchanged, and any open iterator is ended (its directories closed, the
// emptied ones removed). 0, or the first failure of ending an iterator.
int KovCACHE_Term(KovServer* server, KovCache* cache);

// --- Objects -------------------------------------------------------------------

// Stores `length` bytes as object `object` of `group` in date directory
// `date_dir` on the file system with the most room. With a migration date
// (not 0) the data file waits for migration (mode 0600) and gets a migration
// link naming the two node ids; with `append` it becomes the group's append
// object. An earlier copy of the object stays whole until the new copy is
// complete. With ZEL_SYNC_COMMIT on (zelsync.h), the data is synced before
// any link names it, and the new names with their directories before the
// call returns. 0 or 2 (message 25 when no file system has room).
int KovCACHE_Store(KovServer* server, KovCache* cache, const char* group, const char* object,
                   const void* data, std::uint64_t length, long long date_dir,
                   long long migration_date, short primary_node, short secondary_node, int append);

// The same store with its data in pieces as they come, so that an object
// is never held whole in memory: KovCACHE_StoreBegin (with the expected
// length for the room check, 0 when it is not known), any number of
// KovCACHE_StoreWrite, then KovCACHE_StoreEnd, which with `keep` makes the
// copy take the object's place as KovCACHE_Store does and without it
// removes what was written, leaving the object as it was. One store at a
// time per working object. A write that fails removes what was written;
// the end then answers 2. Each 0 or 2 (Begin also 5).
int KovCACHE_StoreBegin(KovServer* server, KovCache* cache, const char* group, const char* object,
                        std::uint64_t expected, long long date_dir, long long migration_date,
                        short primary_node, short secondary_node, int append);
int KovCACHE_StoreWrite(KovServer* server, KovCache* cache, const void* data, std::uint64_t length);
int KovCACHE_StoreEnd(KovServer* server, KovCache* cache, int keep);

// Opens the group's append object for appending and locks it against every
// other writer, thread or process, until KovCACHE_StoreAppendCommit. Gives
// its object name (into handle->doc_name), date directory, migration date,
// node ids and current size. 0; 4 when the group has no usable append object,
// the object is already migrated, or the marker moved while the lock was
// awaited (a migration took the object).
int KovCACHE_StoreAppend(KovServer* server, KovCache* cache, const char* group,
                         KovDocHandle* handle, long long* date_dir, long long* migration_date,
                         short* primary_node, short* secondary_node, std::uint64_t* size);
// Writes `length` bytes at the end of the open append object (none: nothing
// is written), then closes it, which releases the lock. A write that fails
// leaves the object as it was. With ZEL_SYNC_COMMIT on, the bytes are synced
// after the lock is released, in a sync shared with the appends to the
// object that wait at the same time (zelsync.h). 0 or 2.
int KovCACHE_StoreAppendCommit(KovServer* server, KovCache* cache, const void* data,
                               std::uint64_t length);
// Writes one piece of a document at the end of the open append object, so
// that a large document is stored as it arrives; KovCACHE_StoreAppendCommit
// (with or without a last piece) keeps the pieces written, and
// KovCACHE_StoreAppendUndo cuts them off again. A write that fails cuts
// them off and closes the object. 0 or 2.
int KovCACHE_StoreAppendWrite(KovServer* server, KovCache* cache, const void* data,
                              std::uint64_t length);
// Cuts off what KovCACHE_StoreAppendWrite wrote and closes the object,
// which is then as it was. 0 or 2.
int KovCACHE_StoreAppendUndo(KovServer* server, KovCache* cache);

// Reads `*length` bytes (0: the rest of the object) at `offset`. With
// `*buffer` given and a length asked, the bytes go there; otherwise into a
// new buffer (malloc) handed back through `*buffer`. `*length` becomes the
// count read and `*complete` 1 when all of it was read. `handle_text` and
// `read_size` are not used. 0; 4 when the object is not in the cache; 2
// (message 117 when the range passes the end of the object).
int KovCACHE_Retrieve(KovServer* server, KovCache* cache, const char* group, const char* object,
                      const char* handle_text, char** buffer, std::uint32_t read_size,
                      std::int64_t offset, std::uint32_t* length, int* complete);

// The most pieces one KovCACHE_RetrievePieces takes.
inline constexpr int kKovCacheMaxPieces = 64;

// Reads the range of the object that starts at `offset` and is as long as
// the `count` pieces together into those pieces, in order, with one read.
// Every piece has a buffer and a length. `*length` becomes the count read
// (the pieces fill in order, so a short read leaves the last ones short or
// empty) and `*complete` 1 when all of it was read. 0; 4 when the object is
// not in the cache; 2 (message 117 when the range passes the end of the
// object, or bad pieces).
int KovCACHE_RetrievePieces(KovServer* server, KovCache* cache, const char* group,
                            const char* object, std::int64_t offset, const struct iovec* pieces,
                            int count, std::uint64_t* length, int* complete);

// Checks, before any of it is read, that the range of `length` bytes (0:
// the rest of the object) at `offset` lies within the object, gives its
// length in *range and keeps the object open for the retrieves of the
// range that follow, as a retrieve in pieces does. A range read in many
// pieces is so refused whole when a damaged handle names more than the
// object holds, before any piece goes out, and the rest of an object can
// be read in pieces of a known number. 0; 4 when the object is not in the
// cache; 2 (message 117 when the range passes the end).
int KovCACHE_RetrieveCheck(KovServer* server, KovCache* cache, const char* group,
                           const char* object, std::int64_t offset, std::uint64_t length,
                           std::uint64_t* range);

// Whether the object is in the cache: 0 present, 4 absent. With `pending`
// given, 1 there when the object still waits for migration. The handle
// text, offset and length are not used.
int KovCACHE_Query(KovServer* server, KovCache* cache, const char* group, const char* object,
                   const char* handle_text, std::int64_t offset, std::uint32_t length,
                   int* pending);

// Deletes one object (`pattern` an object name), the objects whose names
// start with a prefix ("prefix*"), or every object of the group ("*"), with
// their links. *count is the number of data files removed by a pattern (an
// exact name leaves it 0). 0 once started: problems on the way are posted
// and the walk goes on.
int KovCACHE_Delete(KovServer* server, KovCache* cache, const char* group, const char* pattern,
                    std::int32_t* count);

// --- Expiry, migration, validation and statistics ----------------------------
//
// Each iterator is made by its first call, keeps its open directories in the
// working object between calls and is freed by its last result (4 or 2).
// Group outputs take at least 9 bytes, object outputs at least 12.

// The next object to expire, oldest date directory first, on a file system
// whose used data percent is above `high_pct` (starting) or still above
// `low_pct` (going on): the fill is measured when a file system starts and
// again after each commit, so the caller's commits lower it. Objects still to be migrated (owner
// write bit) and resources (date directory 0) are never returned. `date` is not read. 0 with the
// object; 4 when none is left; 2; 5.
int KovCACHE_Expire(KovServer* server, KovCache* cache, long long date, int low_pct, int high_pct,
                    char* group, char* object, long long* date_dir);
// Removes the object last returned by KovCACHE_Expire: the append marker
// when it designates it, its retrieve link, its data file. 0 or 2.
int KovCACHE_ExpireCommit(KovServer* server, KovCache* cache);

// The next migration link (every one; `date` is not read): the object's
// group and name, the node ids and the migration date. Links that cannot be
// understood or whose data file is gone are posted (107, 111) and passed
// over. 0; 4 when none is left; 2; 5.
int KovCACHE_Migrate(KovServer* server, KovCache* cache, long long date, char* group, char* object,
                     short* primary_node, short* secondary_node, long long* migration_date);
// Ends the migration step of one object. The group's append marker is
// dropped when it points at the object's migration link, so that no append
// goes on while the object is copied. With `done` set the data file becomes
// 0400 and the link goes. 0 or 2.
int KovCACHE_MigrateCommit(KovServer* server, KovCache* cache, const char* group,
                           const char* object, short primary_node, short secondary_node,
                           long long migration_date, int done);
// Reads the whole of an object for its copy to archive storage, holding a
// read lock on the data file: an append that was under way when the marker
// was dropped finishes first, and none starts while it is held. *data is
// malloc'd (free it). 0; 4 when the object is not in the cache; 2.
int KovCACHE_MigrateRead(KovServer* server, KovCache* cache, const char* group, const char* object,
                         char** data, std::uint64_t* length);

// Checks the tree entry by entry. 0 with the group of each valid entry that
// belongs to one; at the end 2 when any entry was invalid, else 4.
int KovCACHE_Validate(KovServer* server, KovCache* cache, char* group);
// The caller's verdict that the group of the entry just returned is not
// valid: counted as a failure, its subtree skipped, message 107. 0.
int KovCACHE_ValidateFailed(KovServer* server, KovCache* cache);

// Posts the fill of every file system (message 124 with `report`) and
// message 129 for each at or above `threshold_pct`. 0 or 2.
int KovCACHE_Statistics(KovServer* server, KovCache* cache, int report, int threshold_pct);

// One numeric directory of a date list: its value and its name.
struct KovCacheDate {
    long long value = 0;
    std::string name;
};
using KovCacheDateList = std::vector<KovCacheDate>;

// Lists the numeric subdirectories of `directory` other than "0", sorted
// ascending ("migr", "retr" and "lost+found" passed over). A directory that
// cannot be opened gives an empty list and 0 with `quiet`, else message 194
// and 2; any other entry gives message 107 and 2. `date` is not read.
int KovCACHEP_DateFileCreate(KovServer* server, long long date, const char* directory,
                             KovCacheDateList** list, int quiet);
void KovCACHEP_DateFileDestroy(KovCacheDateList* list);
// Order of two dates: negative, 0 or positive.
int KovCACHEP_DateCompare(const KovCacheDate* a, const KovCacheDate* b);

// Used data and inode percents of the file system of `path`, truncated; a
// file system reporting no blocks or no inodes counts as 0 % used there. 0,
// or 2 with message 123.
int KovCACHEP_GetPctFull(KovServer* server, const char* path, int* data_pct, int* inode_pct);

// Checks one path of file system `fs_root` (primary when `primary` is set)
// by its place below the root. 0 valid, with its group in `group` ("" when
// it has none); 2 invalid, its message posted. `*skip` is set when its
// subtree is not to be walked.
int KovCACHEP_ValidateFile(KovServer* server, KovCache* cache, const char* fs_root, int primary,
                           const char* path, char* group, int* skip);

// The clean-ups: close the iterator's directories (the expiry one also
// removes the emptied ones, the migration one the emptied date directory
// and "migr") and free it. 0, or 2 after message 195.
int KovCACHEP_ExpireCleanUp(KovServer* server, KovCache* cache);
int KovCACHEP_MigrateCleanUp(KovServer* server, KovCache* cache);
int KovCACHEP_ValidateCleanUp(KovServer* server, KovCache* cache);

// --- Module-private steps, declared for tests ----------------------------------

// Checks the names and writes the relative name "/<group>/DOC|RES/<object>"
// into `out` (one trailing "$" of the object dropped). 0; 2 with message 107
// for a missing or unsafe name.
int KovCACHEPri_AssembleName(KovServer* server, const char* group, const char* object,
                             std::string* out);
// Whether the text is a safe group name, object name (after one trailing
// "$" is dropped) or delete pattern.
bool KovCACHEPri_ValidGroup(const char* group);
bool KovCACHEPri_ValidObject(const char* object);
bool KovCACHEPri_ValidPattern(const char* pattern);
// Whether an object name is a resource's (one digit, or a digit as its
// second-to-last character).
bool KovCACHEPri_IsResource(const char* object);

// Measures every file system (free units, room, full). 0, or 2 when the
// primary cannot be examined (the cache is then not usable).
int KovCACHEPri_CalculateSizes(KovServer* server, KovCache* cache);
// Sorts the file systems by free units, most first.
void KovCACHEPri_Sort(KovCache* cache);
// Creates the missing directories of `path` up to its last "/" (mode 0700)
// when `last_error` says something was missing (ENOENT). 0 when every
// directory of the path now exists, else 1.
int KovCACHEPri_MakeDirs(const char* path, int last_error);
// Removes up to `levels` emptied directories above the end of `path`,
// stopping at the first that cannot go.
void KovCACHEPri_RemoveDirs(const char* path, int levels);
// The last `c` in [start, end), or null.
char* KovCACHEPri_SearchForChar(char* start, char* end, char c);

// The parts of a cache path.
struct KovCacheName {
    std::string group;   // data files only
    std::string object;  // data files only
    long long date = 0;
    short primary_node = 0;  // migration links only
    short secondary_node = 0;
};
// Parses a data file's path (`migration_link` 0) or a migration link's path
// (1). 0, or 1 when it is not of that form.
int KovCACHEPri_ParseCacheFileName(const char* path, int migration_link, KovCacheName* name);

// The system calls the cache makes that tests need to fail on purpose or
// count. The default calls the system; null restores the default.
struct KovCacheOps {
    int (*statvfs)(const char* path, const char* unused, ZelOSStatvfs* out);
    ssize_t (*write)(int fd, const void* data, std::size_t length);
    ssize_t (*preadv)(int fd, const struct iovec* pieces, int count, off_t offset);
};
void KovCACHEP_SetOps(const KovCacheOps* ops);

#endif  // STORAGE_ZELSMCAC_H_
