// Private directories and file names of a process and its threads.
//
// The temporary directory is the first entry of the colon-separated list in
// ZEL_TMP; without ZEL_TMP it is the whole value of TEMP, else of TMP (these
// two are single directories and are not split at colons), else "/tmp/".
// The print directories are the entries of ZEL_PRINT_PATH, counted from 1;
// without it there is exactly one, chosen from TEMP, TMP and "/tmp/" as
// above. Every directory is returned with a trailing '/'.
//
// A private file name is the directory followed by
// "ZEL.<pid>.<thread id as 16 upper-case hex digits>" and ".<suffix>" for
// each suffix given. Live threads and processes never share a name, and one
// thread gets the same name for the same suffixes every time, so the
// server can remove a thread's files by their prefix when it ends.
//
// Since such names are predictable and the directories are usually shared
// (/tmp), files under them are created with KovPRIV_CreatePrivateFile, which
// never follows a planted link and never opens a file that someone else made.
//
// The functions read only the environment and the caller's buffers and are
// safe in any thread. Install paths live in zelvt.h.

#ifndef PLATFORM_ZELPRIV_H_
#define PLATFORM_ZELPRIV_H_

#include <cstddef>

// Writes the private temporary directory (at most size - 2 characters of the
// entry, then '/' and the NUL) and returns the buffer. A size below 2 leaves
// no room for a directory: the result is null.
char* KovPRIV_TmpDir(char* buffer, std::size_t size);

// Writes the n-th print directory (n from 1) and returns the buffer, or
// returns null when there is no n-th print directory. Callers loop
// n = 1, 2, ... until null to visit them all.
char* KovPRIV_PrintDir(char* buffer, std::size_t size, int n);

// Writes this thread's private file name in the temporary directory, with
// the suffixes that are not null, and returns the buffer. A '/' inside a
// suffix is written as '_' so that the name stays inside its directory. A
// name that would not fit the buffer is not written cut short (it would
// name another thread's or suffix's file): the buffer gets the empty text
// and the result is null.
char* KovPRIV_CreateTmpFileName(char* buffer, std::size_t size, const char* suffix1,
                                const char* suffix2);

// The same name in the n-th print directory. When there is no n-th print
// directory the buffer gets the empty text and the result is null.
char* KovPRIV_CreatePrintFileName(char* buffer, std::size_t size, int n, const char* suffix1,
                                  const char* suffix2);

// Creates a private file for reading and writing, mode 0600, never
// following a symbolic link and never opening a file that already exists
// (O_CREAT|O_EXCL|O_NOFOLLOW). A regular file of ours left at that name by
// an earlier process or thread is removed first; anything else there (a
// link, or a file of another user) makes the call fail with EEXIST.
// Returns the open descriptor (close-on-exec), or -1 with errno set.
int KovPRIV_CreatePrivateFile(const char* path);

// Removes the files that KovPRIV_CreatePrivateFile made under the private
// names of thread `tid` of process `pid` ("ZEL.<pid>.<tid>." in any
// directory) and that are still there, and forgets them: the end of a
// connection removes what it left behind without reading a directory.
// With `remove` false they are only forgotten.
void KovPRIV_RemoveThreadFiles(long pid, unsigned long long tid, bool remove);

#endif  // PLATFORM_ZELPRIV_H_
