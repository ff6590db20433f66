// Writing a database's log out ahead of its checkpoint.
//
// A checkpoint first makes the log durable and only then copies its pages
// into the database file. With ZEL_SYNC_COMMIT off nothing syncs the log
// of commits before that (with it on each commit does, and nothing is
// asked here), so that first sync can have to write out the whole log, a
// thousand pages, while the request whose commit ran the checkpoint waits:
// a few milliseconds every few hundred small commits. The connections
// therefore ask, each time their log grew by another stretch of pages,
// that the log be written out in the background; the
// checkpoint's sync then finds little left to write. Nothing here reports
// anything as durable: the checkpoint syncs exactly as before.
//
// One writeback thread per process, started on first use. It only opens,
// starts writing out and closes files, and never calls the engine, so a
// fork never finds it holding an engine lock; a child process starts a
// thread of its own when it first asks.
#pragma once

#include <cstdint>

namespace orvex {

// Asks the process's writeback thread to start writing out the dirty pages
// of the file at `path` and returns at once. A path that is still waiting
// is not queued twice; a null or empty path, or a thread that cannot be
// started, asks nothing (the checkpoint then writes the log out itself).
void StartWriteback(const char* path);

// The writebacks the thread of this process has finished so far.
uint64_t WritebacksDone();

}  // namespace orvex
