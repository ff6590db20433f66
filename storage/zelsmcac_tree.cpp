// Paths, links and directories of the disk cache's tree (see zelsmcac.h):
// the append marker and migration link of an object, reading links,
// listing and unlinking, removing migration links, and making and removing
// the directories of a path.
//
// The tree is shared by every process and thread of the server without a
// lock: creating a directory that already exists counts as done, and
// removing a directory that someone filled again simply fails.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmcac_int.h"

namespace {

constexpr int kMsgUnlink = 106;
constexpr int kMsgOpenDir = 194;
constexpr int kMsgCloseDir = 195;

}  // namespace

// Returns 0 or an errno value, so callers can post the result directly. *target is written only on
// success.
int KovCACHEP_ReadLink(const std::string& path, std::string* target) {
    char buffer[kKovCachePathMax];
    ssize_t n = ZelOS_readlink(path.c_str(), nullptr, buffer, sizeof buffer);
    if (n < 0) return errno;
    // readlink cuts a long target short without an error, so a result that fills the whole buffer
    // may be incomplete and is refused.
    if (static_cast<std::size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
    target->assign(buffer, static_cast<std::size_t>(n));
    return 0;
}

std::string KovCACHEP_MarkerPath(const KovCache* cache, const std::string& group) {
    return std::string(cache->primary) + "/retr/" + group + "/APPEND";
}

// Group and object are joined without a separator: group "AB", object "123" and nodes 0 and 1 give
// "AB123.0.1". LinkGroup in the validation finds the group again by the first digit, so this form
// and that parser must change together.
std::string KovCACHEP_MigrationLinkPath(const KovCache* cache, long long date,
                                        const std::string& group, const std::string& object,
                                        short primary_node, short secondary_node) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%hd.%hd", primary_node, secondary_node);
    return std::string(cache->primary) + "/migr/" + std::to_string(date) + "/" + group + object +
           tail;
}

// Clears names first, so a false return leaves the list empty. A directory that does not exist
// gives false without a message; a failing close is posted, but the names read still count.
bool KovCACHEP_ListDir(KovServer* server, const std::string& dir, std::vector<std::string>* names) {
    names->clear();
    ZelOSDirHandle* handle = ZelOS_DirOpen(dir.c_str(), nullptr);
    if (!handle) {
        if (errno != ENOENT && errno != ENOTDIR)
            KovCACHEP_Post(server, kMsgOpenDir, dir.c_str(), errno);
        return false;
    }
    char name[kZelOSNameMax];
    int rc;
    while ((rc = ZelOS_DirReadN(handle, name, sizeof name)) != -1) {
        // Other results than 0 and -1 are passed over; only 0 adds a name.
        if (rc == 0) names->emplace_back(name);
    }
    if (ZelOS_DirClose(handle) != 0) KovCACHEP_Post(server, kMsgCloseDir, dir.c_str(), errno);
    return true;
}

void KovCACHEP_Unlink(KovServer* server, const std::string& path) {
    // A link that is already gone counts as removed, since another process may have unlinked it
    // first.
    if (ZelOS_unlink(path.c_str(), nullptr) != 0 && errno != ENOENT) {
        KovCACHEP_Post(server, kMsgUnlink, path.c_str(), errno);
    }
}

void KovCACHEP_RemoveMigrationLinks(
    KovServer* server, const KovCache* cache, bool first_only,
    const std::function<bool(const std::string& entry, const std::string& link)>& match) {
    const std::string migr = std::string(cache->primary) + "/migr";
    std::vector<std::string> dates;
    // The names are read in full before anything is unlinked, so the removals cannot disturb a
    // directory that is still being read.
    if (!KovCACHEP_ListDir(server, migr, &dates)) return;
    std::vector<std::string> entries;
    for (const std::string& date : dates) {
        const std::string dir = migr + "/" + date;
        if (!KovCACHEP_ListDir(server, dir, &entries)) continue;
        for (const std::string& entry : entries) {
            const std::string link = dir + "/" + entry;
            // match gets the bare name and the full path, so it can decide by the name alone or
            // read the link's target.
            if (!match(entry, link)) continue;
            KovCACHEP_Unlink(server, link);
            // Leaves only the current date directory; the later dates are still searched.
            if (first_only) break;
        }
        // rmdir succeeds only on an empty directory, so a date that still holds links stays. Its
        // result is ignored for that reason, and the same goes for "migr" below.
        ZelOS_rmdir(dir.c_str());
    }
    ZelOS_rmdir(migr.c_str());
}

// --- Directories ---------------------------------------------------------------

int KovCACHEPri_MakeDirs(const char* path, int last_error) {
    if (!path || last_error != ENOENT) return 1;
    const std::string text = path;
    const std::size_t last = text.rfind('/');
    if (last == std::string::npos || last == 0) return 1;
    std::size_t begin = 0;
    // Makes one directory per slash, from the top down. For "/c/12/G/DOC/x" these are "/c",
    // "/c/12", "/c/12/G" and "/c/12/G/DOC"; the last part, "x", is never made.
    while (begin < last) {
        std::size_t next = text.find('/', begin + 1);
        if (next == std::string::npos || next > last) next = last;
        const std::string part = text.substr(begin + 1, next - begin - 1);
        if (!part.empty() && part != ".") {
            const std::string dir = text.substr(0, next);
            // The mode 0700 is what KovCACHEP_ValidateFile demands of a directory. EACCES does not
            // end the loop, as an upper directory may exist in a place where this user cannot
            // create; the stat at the end decides.
            if (ZelOS_MakeDir(dir.c_str(), 0700) != 0 && errno != EEXIST && errno != EACCES) {
                return 1;
            }
        }
        begin = next;
    }
    struct stat st;
    return ZelOS_stat(text.substr(0, last).c_str(), nullptr, &st) == 0 && S_ISDIR(st.st_mode) ? 0
                                                                                              : 1;
}

// Begins with the parent of path, not with path itself: "/c/12/G/DOC/x" with 2 levels removes
// "/c/12/G/DOC" and then "/c/12/G". The first directory that cannot be removed, for instance
// because it is not empty, ends the climb, as those above it cannot be empty either.
void KovCACHEPri_RemoveDirs(const char* path, int levels) {
    if (!path) return;
    std::string dir = path;
    for (int i = 0; i < levels; ++i) {
        const std::size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) return;
        dir.resize(slash);
        if (ZelOS_rmdir(dir.c_str()) != 0) return;
    }
}
