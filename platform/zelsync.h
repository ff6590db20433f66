// Making written data durable: syncing a file's data or a directory's
// entries to stable storage, and group commit, which lets requests that
// wait for a sync of the same file at the same time share one.
//
// A request that stores something answers only after what it wrote is on
// stable storage (ZEL_SYNC_COMMIT, on by default). Syncs cost a disk
// flush each, so concurrent requests share them: a request asks for a sync
// of its file after its own write; when no sync of that file runs, it
// starts one; when one runs, it waits for the next, which starts as soon as
// the running one ends and covers every write made before it started. So
// however many requests write at once, at most two syncs of a file are
// ever outstanding (one running, one gathering).
//
// Requests share syncs on two levels: the threads of a process gather in
// the process's group for the file, and the thread that runs that group's
// round joins the round of every process of the server instance
// (ZelSync_SharedGrouped), so that a server running a process per
// connection shares its syncs as one running threads does. A process
// killed during its sync holds up the others only until they notice.
//
// Every sync made through here is written, when ZEL_SYNC_LOG names a file,
// as one line to that file after it succeeded, before the caller goes on:
//   data <path> <size>     the file's data up to <size> bytes is durable
//   dir <path>             the directory's entries are durable
// The log is how tests see that an answer was preceded by its syncs.

#ifndef PLATFORM_ZELSYNC_H_
#define PLATFORM_ZELSYNC_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// Whether requests sync what they store before they answer: the setting
// ZEL_SYNC_COMMIT as it stands now (on unless set to 0).
bool ZelSync_Wanted();

// Syncs the data of the open file `fd` (and the metadata needed to read it
// back, its size among them). 0 or the error number.
int ZelSync_Data(int fd);

// Syncs the entries of the directory `path`: names made, renamed or
// removed in it. 0 or the error number.
int ZelSync_Dir(const char* path);

// One group of requests that share syncs (one per file). A round is one
// sync and the requests it covers. A request that waits for its round
// waits on the round's own word, not on the group's lock: when a sync
// ends, every request it covered goes on at once, without queueing for
// the lock one after another.
struct ZelSyncRound {
    std::atomic<int> done{0};  // set (and waited on) once rc holds the result
    int rc = 0;
    bool started = false;  // its sync runs or ran (under the group's lock)
    bool starter = false;  // a member waits for the round before to start it
};
struct ZelSyncGroup {
    std::mutex mu;
    bool running = false;                   // a round's sync is under way
    std::shared_ptr<ZelSyncRound> current;  // that round
    std::shared_ptr<ZelSyncRound> next;     // the round new requests join
    std::uint64_t syncs = 0;                // rounds run so far
    std::atomic<std::uint64_t> waiting{0};  // callers in ZelSync_Grouped now
    std::uint64_t held = 0;                 // callers that hold it from the file table
};

// Joins the group's next round and returns when it ended: its sync ran
// `sync(arg)` after this call began. The caller that finds no sync running
// runs it on its own thread, and so does the first that came while one ran,
// once that one ended (unless a later caller found none running first).
// The round's result (0 or an error number).
int ZelSync_Grouped(ZelSyncGroup* group, int (*sync)(void* arg), void* arg);

// Joins the round of the file `dev`/`ino` that the processes of this
// server instance share (every process forked from the one that loaded
// this code), with the same promises as ZelSync_Grouped: it returns when
// a sync that began after this call began has ended, with that sync's
// result (0 or an error number), which only the callers it covered get.
// The caller that runs a round runs `sync(arg)` in its own process, so
// `sync` must make durable every write to the file, whoever made it (as
// fdatasync through any descriptor of the file does). A round whose
// process died during its sync is covered by the next one. When the
// shared table is full (or could not be made), `sync(arg)` runs alone.
int ZelSync_SharedGrouped(dev_t dev, ino_t ino, int (*sync)(void* arg), void* arg);

// The shared rounds of a file as they stand: syncs ended so far, and
// callers in ZelSync_SharedGrouped now (one killed inside stays counted).
// false when the file has none.
struct ZelSyncSharedCounts {
    std::uint64_t syncs = 0;
    std::uint64_t callers = 0;
};
bool ZelSync_SharedCounts(dev_t dev, ino_t ino, ZelSyncSharedCounts* counts);

// ZelSync_Data through the process's group for the file `fd` is open on
// (one per file, whatever descriptor names it), whose rounds join the
// instance's (ZelSync_SharedGrouped): every write made to the file before
// the call, by any process, is durable when it returns 0. The error number
// of the sync, or of the fstat that names the file.
int ZelSync_DataGrouped(int fd);

#endif  // PLATFORM_ZELSYNC_H_
