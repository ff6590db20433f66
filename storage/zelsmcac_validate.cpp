// Validation of the disk-cache tree (see zelsmcac.h): a depth-first walk of
// every file system down to four levels below its root, each path checked
// against the place it holds (KovCACHEP_ValidateFile), handing each valid
// entry's group to the caller so that it can tell whether the group exists.
//
// Validation only reports: it changes nothing in the tree. Copies in the
// making of a concurrent store (names beginning with ".") are reported as
// any other unknown entry.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmcac_int.h"

namespace {

constexpr int kMsgUnknownFile = 107;
constexpr int kMsgReadLink = 111;
constexpr int kMsgStat = 116;
constexpr int kMsgNoMemory = 150;
constexpr int kMsgOpenDir = 194;
constexpr int kMsgCloseDir = 195;
constexpr int kMsgOwnership = 198;
constexpr int kMsgEmptyDir = 199;

// The deepest level below a file system's root that the walk reaches.
constexpr std::size_t kDepth = 4;
// The highest date directory.
constexpr long long kDateMax = 199999;

// The limit of six characters also keeps std::stoll within range. "199999" is a date, "200000" and
// "" are not; leading zeros are accepted.
bool IsDate(const std::string& name) {
    if (name.empty() || name.size() > 6) return false;
    for (char c : name) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoll(name) <= kDateMax;
}

bool IsKind(const std::string& name) {
    return name == "DOC" || name == "RES";
}

// The group that a migration link's name begins with: 1 to 8 characters
// other than digits, followed by a digit. Empty when it does not.
std::string LinkGroup(const std::string& name) {
    std::size_t n = 0;
    while (n < name.size() && !(name[n] >= '0' && name[n] <= '9')) ++n;
    // Reaching the end of the name means that no digit follows, so "AB" gives "" while "AB123.0.1"
    // gives "AB".
    if (n == 0 || n > 8 || n == name.size()) return "";
    return name.substr(0, n);
}

}  // namespace

// The state of one validation run, kept in cache->validate between calls of KovCACHE_Validate.
// Each call hands out at most one entry and returns, so all that is needed to go on must be here.
// KovCACHEP_ValidateCleanUp closes the open directories and frees it; a pointer to it is dead
// after that.
struct KovCacheValidateIter {
    // One directory on the way from the root to the current entry. The read position of its handle
    // is the place where the walk resumes in it.
    struct Level {
        ZelOSDirHandle* dir = nullptr;
        std::string path;
    };
    // Index into the cache's list of roots; index 0 is the primary file system.
    std::size_t fs_index = 0;
    // Counts over all file systems. It does not stop the walk, but any value other than 0 makes
    // the last call return kKovCacheFailed.
    int failures = 0;
    bool examine = true;  // the current entry still has to be checked
    // Set by a failed check, by an entry without a subtree, or between two calls by
    // KovCACHE_ValidateFailed.
    bool skip = false;    // the current entry's subtree is not walked
    // Whether the root at fs_index has been made the current entry; reset when the walk moves on
    // to the next root.
    bool started = false;
    std::string path;  // the current entry
    // The chain of open directories, root first. Its size is the level of the entries being read.
    std::vector<Level> open;
    // The names of every migration link, read once per run when a data
    // file waiting for migration needs its link.
    bool links_read = false;
    std::set<std::string> links;
};

namespace {

// Whether some date directory of "migr" holds a link whose name starts
// with `head`.
bool HasMigrationLink(KovCache* cache, const std::string& head) {
    std::set<std::string> scanned;
    std::set<std::string>* links = &scanned;
    KovCacheValidateIter* it = cache->validate;
    if (it) links = &it->links;
    if (!it || !it->links_read) {
        const std::string migr = std::string(cache->primary) + "/migr";
        if (ZelOSDirHandle* dates = ZelOS_DirOpen(migr.c_str(), nullptr)) {
            char date[kZelOSNameMax];
            int rc;
            while ((rc = ZelOS_DirReadN(dates, date, sizeof date)) != -1) {
                if (rc != 0) continue;
                // Entries of "migr" are not checked for being dates here; one that cannot be
                // opened as a directory is passed over.
                ZelOSDirHandle* dir = ZelOS_DirOpen((migr + "/" + date).c_str(), nullptr);
                if (!dir) continue;
                char name[kZelOSNameMax];
                while ((rc = ZelOS_DirReadN(dir, name, sizeof name)) != -1) {
                    if (rc == 0) links->insert(name);
                }
                ZelOS_DirClose(dir);
            }
            ZelOS_DirClose(dates);
        }
        // Set even when "migr" could not be opened, so an absent directory is not tried again for
        // every data file.
        if (it) it->links_read = true;
    }
    // The set is sorted, so if any name starts with head, the first name not less than head does.
    // For "AB123." that finds "AB123.0.1" but not "AB1234.0.1".
    auto found = links->lower_bound(head);
    return found != links->end() && found->compare(0, head.size(), head) == 0;
}

// What an entry must be according to its path alone; lstat then has to confirm it. The two link
// kinds go through the same checks.
enum class Kind { kDirectory, kLink, kDataFile, kRetrieveLink, kUnknown };

}  // namespace

// Works in two steps: the parts of the path below fs_root give the expected kind and the group,
// then the entry on disk is compared with them. group needs room for 9 bytes and is "" on failure
// or where the place belongs to no group. *skip becomes 0 only for a directory that passed. Apart
// from missing arguments, each failure is posted here, so the caller only has to count it.
int KovCACHEP_ValidateFile(KovServer* server, KovCache* cache, const char* fs_root, int primary,
                           const char* path, char* group, int* skip) {
    if (!cache || !fs_root || !path || !group || !skip) return kKovCacheFailed;
    group[0] = '\0';
    *skip = 1;
    const std::string root = fs_root;
    const std::string full = path;
    std::vector<std::string> parts;
    if (full != root) {
        // The prefix alone is not enough: with root "/c1", the path "/c1x/5" also starts with it,
        // hence the test for the slash. The size is tested first, so that the index stays inside
        // the string and at least one character follows the slash.
        if (full.compare(0, root.size(), root) != 0 || full.size() <= root.size() + 1 ||
            full[root.size()] != '/') {
            KovCACHEP_Post(server, kMsgUnknownFile, path);
            return kKovCacheFailed;
        }
        std::size_t begin = root.size() + 1;
        for (;;) {
            const std::size_t slash = full.find('/', begin);
            // For the last part slash is npos, and the oversized count makes substr take the rest.
            // Root "/c1" and path "/c1/12/AB/DOC/7" give the parts "12", "AB", "DOC" and "7". A
            // doubled slash gives an empty part.
            parts.push_back(full.substr(begin, slash - begin));
            if (slash == std::string::npos) break;
            begin = slash + 1;
        }
    }

    // The place of the path decides what it must be and its group.
    Kind kind = Kind::kUnknown;
    std::string owner;
    const std::size_t level = parts.size();
    // Date directories may lie on every file system, "retr" only on the primary one. Both have the
    // same layout below: group, then DOC or RES, then the object.
    const bool tree = level >= 1 && (IsDate(parts[0]) || (primary && parts[0] == "retr"));
    if (level == 0) {
        kind = Kind::kDirectory;
    } else if (level == 1) {
        // Made by the file system itself, so it is accepted without a look at its owner or mode
        // and is not walked.
        if (parts[0] == "lost+found") {
            *skip = 1;
            return kKovCacheOk;
        }
        if (IsDate(parts[0]) || (primary && (parts[0] == "retr" || parts[0] == "migr"))) {
            kind = Kind::kDirectory;
        }
    } else if (primary && parts[0] == "migr") {
        if (level == 2 && IsDate(parts[1])) {
            kind = Kind::kDirectory;
        } else if (level == 3 && IsDate(parts[1])) {
            KovCacheName name;
            owner = LinkGroup(parts[2]);
            if (!owner.empty() && KovCACHEPri_ParseCacheFileName(path, 1, &name) == 0) {
                kind = Kind::kLink;
            }
        }
    } else if (tree && KovCACHEPri_ValidGroup(parts[1].c_str())) {
        // parts[1] exists here, as levels 0 and 1 were dealt with above.
        owner = parts[1];
        const bool retr = parts[0] == "retr";
        if (level == 2) {
            kind = Kind::kDirectory;
        } else if (level == 3 && IsKind(parts[2])) {
            kind = Kind::kDirectory;
        } else if (level == 3 && parts[2] == "APPEND") {
            kind = Kind::kLink;
        } else if (level == 4 && IsKind(parts[2])) {
            kind = retr ? Kind::kRetrieveLink : Kind::kDataFile;
        }
    }
    if (kind == Kind::kUnknown) {
        KovCACHEP_Post(server, kMsgUnknownFile, path);
        return kKovCacheFailed;
    }

    struct stat st;
    // lstat and not stat, since the checks below concern a link itself and not what it points to.
    if (::lstat(path, &st) != 0) {
        KovCACHEP_Post(server, kMsgStat, path, errno);
        return kKovCacheFailed;
    }
    const uid_t me = ::geteuid();
    switch (kind) {
        case Kind::kDirectory: {
            if (!S_ISDIR(st.st_mode)) {
                KovCACHEP_Post(server, kMsgUnknownFile, path);
                return kKovCacheFailed;
            }
            // The mask 07777 takes in the set-id and sticky bits, so the mode must be exactly
            // 0700.
            if ((st.st_mode & 07777) != 0700 || st.st_uid != me) {
                KovCACHEP_Post(server, kMsgOwnership, path);
                return kKovCacheFailed;
            }
            // Only a root may be empty. Below it an empty directory is a failure;
            // KovCACHEP_RemoveMigrationLinks and KovCACHEPri_RemoveDirs take away the directories
            // they leave empty.
            if (level > 0) {
                ZelOSDirHandle* dir = ZelOS_DirOpen(path, nullptr);
                if (!dir) {
                    KovCACHEP_Post(server, kMsgOpenDir, path, errno);
                    return kKovCacheFailed;
                }
                char name[kZelOSNameMax];
                const bool empty = ZelOS_DirReadN(dir, name, sizeof name) == -1;
                ZelOS_DirClose(dir);
                if (empty) {
                    KovCACHEP_Post(server, kMsgEmptyDir, path);
                    return kKovCacheFailed;
                }
            }
            *skip = 0;
            break;
        }
        case Kind::kDataFile: {
            if (!S_ISREG(st.st_mode)) {
                KovCACHEP_Post(server, kMsgUnknownFile, path);
                return kKovCacheFailed;
            }
            const mode_t mode = st.st_mode & 07777;
            // Nothing for group or others, no execute and at least read for the owner: 0600 and
            // 0400 pass, 0640, 0700 and 0200 do not.
            if ((mode & 077) != 0 || (mode & S_IXUSR) || !(mode & S_IRUSR) || st.st_uid != me) {
                KovCACHEP_Post(server, kMsgOwnership, path);
                return kKovCacheFailed;
            }
            // Owner write permission marks a file that waits for migration, so 0600 needs a link
            // in "migr" while 0400 does not. The dot at the end of the name keeps object "12" from
            // being matched by a link of object "123".
            if ((mode & S_IWUSR) && !HasMigrationLink(cache, owner + parts[3] + ".")) {
                KovCACHEP_Post(server, kMsgOwnership, path);
                return kKovCacheFailed;
            }
            const std::string retr =
                std::string(cache->primary) + "/retr/" + owner + "/" + parts[2] + "/" + parts[3];
            std::string target;
            const int err = KovCACHEP_ReadLink(retr, &target);
            // The link under "retr" must lead back to exactly this path; a link to another copy
            // fails as well. In that case err is 0 and the message carries no system error.
            if (err != 0 || target != full) {
                KovCACHEP_Post(server, kMsgReadLink, path, err);
                return kKovCacheFailed;
            }
            break;
        }
        case Kind::kLink:
        case Kind::kRetrieveLink: {
            if (!S_ISLNK(st.st_mode)) {
                KovCACHEP_Post(server, kMsgUnknownFile, path);
                return kKovCacheFailed;
            }
            if (st.st_uid != me) {
                KovCACHEP_Post(server, kMsgOwnership, path);
                return kKovCacheFailed;
            }
            std::string target;
            const int err = KovCACHEP_ReadLink(full, &target);
            if (err != 0) {
                KovCACHEP_Post(server, kMsgReadLink, path, err);
                return kKovCacheFailed;
            }
            struct stat there;
            // stat follows the link, so a link whose target is gone fails here. The message names
            // the target, not the link.
            if (ZelOS_stat(target.c_str(), nullptr, &there) != 0) {
                KovCACHEP_Post(server, kMsgStat, target.c_str(), errno);
                return kKovCacheFailed;
            }
            break;
        }
        case Kind::kUnknown:
            break;
    }
    // Directories from the group level down, data files and links carry a group; the upper
    // directories leave it "". 9 bytes hold the 8 characters of a group and the terminator.
    std::snprintf(group, 9, "%s", owner.c_str());
    return kKovCacheOk;
}

// Ends a run at any point and may be called when none is active. The next KovCACHE_Validate then
// begins again at the first root.
int KovCACHEP_ValidateCleanUp(KovServer* server, KovCache* cache) {
    if (!cache || !cache->validate) return kKovCacheOk;
    int rc = kKovCacheOk;
    for (auto& level : cache->validate->open) {
        // The close comes before the test of rc, so every handle is closed even after a failure;
        // only the first failure is posted. A null handle was already closed by the walk.
        if (level.dir && ZelOS_DirClose(level.dir) != 0 && rc == kKovCacheOk) {
            KovCACHEP_Post(server, kMsgCloseDir, level.path.c_str(), errno);
            rc = kKovCacheFailed;
        }
    }
    delete cache->validate;
    cache->validate = nullptr;
    return rc;
}

// Call it repeatedly: each kKovCacheOk hands one entry's group to the caller, who may answer with
// KovCACHE_ValidateFailed before the next call. kKovCacheNotFound ends a run without failures,
// kKovCacheFailed one that had some or could not go on. A caller that stops earlier leaves the
// state and open directories to KovCACHEP_ValidateCleanUp. group needs room for 9 bytes.
int KovCACHE_Validate(KovServer* server, KovCache* cache, char* group) {
    if (!cache || !group) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    if (!cache->validate) {
        cache->validate = new (std::nothrow) KovCacheValidateIter;
        if (!cache->validate) {
            KovCACHEP_Post(server, kMsgNoMemory, __FILE__, __LINE__);
            return kKovCacheFailed;
        }
    }
    KovCacheValidateIter* it = cache->validate;
    // For errors that stop the walk. The state is deleted here, so nothing may use `it`
    // afterwards.
    auto fail = [&] {
        KovCACHEP_ValidateCleanUp(server, cache);
        return kKovCacheFailed;
    };
    const std::vector<std::string>& roots = cache->root->roots;
    char name[kZelOSNameMax];
    while (it->fs_index < roots.size()) {
        const std::string& fs_root = roots[it->fs_index];
        if (!it->started) {
            it->started = true;
            it->path = fs_root;
            it->examine = true;
            it->skip = false;
        }
        if (it->examine) {
            // Cleared before the check, because the return below leaves in the middle of the loop.
            // The next call then skips the check and goes on with the descent into the same entry.
            it->examine = false;
            int skip = 1;
            char owner[9];
            if (KovCACHEP_ValidateFile(server, cache, fs_root.c_str(), it->fs_index == 0,
                                       it->path.c_str(), owner, &skip) != kKovCacheOk) {
                // A bad entry is counted and its subtree left out, but the walk goes on with its
                // neighbours.
                ++it->failures;
                it->skip = true;
            } else {
                it->skip = skip != 0;
                if (owner[0] != '\0') {
                    std::snprintf(group, 9, "%s", owner);
                    return kKovCacheOk;
                }
            }
        }
        // Down into the entry just checked, unless it has no subtree to
        // walk or lies at the deepest level.
        if (!it->skip && it->open.size() < kDepth) {
            ZelOSDirHandle* dir = ZelOS_DirOpen(it->path.c_str(), nullptr);
            if (!dir) {
                KovCACHEP_Post(server, kMsgOpenDir, it->path.c_str(), errno);
                return fail();
            }
            it->open.push_back({dir, it->path});
        }
        it->skip = false;
        // The next entry of the deepest open directory, going back up as
        // directories are read to their end.
        bool found = false;
        while (!it->open.empty()) {
            KovCacheValidateIter::Level& top = it->open.back();
            int rc;
            // A result of 1 is an entry that is reported and counted but never examined.
            while ((rc = ZelOS_DirReadN(top.dir, name, sizeof name)) == 1) {
                ++it->failures;
                KovCACHEP_Post(server, kMsgUnknownFile, (top.path + "/" + name).c_str());
            }
            if (rc == 0) {
                it->path = top.path + "/" + name;
                it->examine = true;
                found = true;
                break;
            }
            const int closed = ZelOS_DirClose(top.dir);
            // Cleared before the failure return, so that the clean-up does not close the handle a
            // second time.
            top.dir = nullptr;
            if (closed != 0) {
                KovCACHEP_Post(server, kMsgCloseDir, top.path.c_str(), errno);
                return fail();
            }
            it->open.pop_back();
        }
        if (found) continue;
        // No directory is left open, so this file system is done.
        ++it->fs_index;
        it->started = false;
    }
    // Taken before the clean-up, which deletes the counter.
    const int rc = it->failures != 0 ? kKovCacheFailed : kKovCacheNotFound;
    KovCACHEP_ValidateCleanUp(server, cache);
    return rc;
}

// The caller's verdict on the entry that KovCACHE_Validate returned last, for instance that its
// group does not exist. Setting skip keeps the next call out of its subtree, so a bad group
// directory is reported once and not again for each file in it. The walk itself goes on.
int KovCACHE_ValidateFailed(KovServer* server, KovCache* cache) {
    if (!cache || !cache->validate) return kKovCacheFailed;
    ++cache->validate->failures;
    cache->validate->skip = true;
    KovCACHEP_Post(server, kMsgUnknownFile, cache->validate->path.c_str());
    return kKovCacheOk;
}
