// What the units of the disk cache share among themselves and no caller
// sees: the replaceable system calls, link reading and the paths of the
// "retr" and "migr" trees, so that expiry, migration and validation build
// the same names as store, append and delete.
#pragma once

#include <string>

#include "storage/zelsmcac.h"

// The system calls in force (the system's, or a test's).
const KovCacheOps& KovCACHEP_Ops();
// The target of the link at `path`: 0, or the error number (EINVAL: not a
// link).
int KovCACHEP_ReadLink(const std::string& path, std::string* target);
// Takes a lock of `type` (F_RDLCK or F_WRLCK) on the whole of `fd`, owned
// by the open file and waiting for other holders. 0, or the error number.
int KovCACHEP_WaitLock(int fd, short type);
// The group's append marker: "<primary>/retr/<group>/APPEND".
std::string KovCACHEP_MarkerPath(const KovCache* cache, const std::string& group);
// The migration link "<primary>/migr/<date>/<group><object>.<p>.<s>".
std::string KovCACHEP_MigrationLinkPath(const KovCache* cache, long long date,
                                        const std::string& group, const std::string& object,
                                        short primary_node, short secondary_node);
