// The disk cache (see zelsmcac.h for the tree): names and paths, start-up
// and the working object, free space, store, append, retrieve, query and
// delete.
//
// The tree is shared by every process and thread of the server without a
// lock. Creating a directory or link that already exists counts as done,
// removing a directory that someone filled again simply fails, and links
// that must change are replaced by renaming a fresh link over them, so that
// a reader always finds either the old or the new one. The one lock is an
// open-file-description lock on an object's data file: an append holds it
// for writing, and a store that replaces an object holds it for reading on
// the earlier copy, so that the two never overlap. It belongs to the
// descriptor, not the process, so threads of one server exclude each other
// as separate processes do.

#include "storage/zelsmcac.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/zelcfg.h"
#include "platform/zelmsgs.h"
#include "platform/zelsync.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac_int.h"
#include "wire/zelxdrcs_doc.h"

namespace {

// The messages of the cache, by number.
constexpr int kMsgCacheFull = 25;
constexpr int kMsgUnlink = 106;
constexpr int kMsgUnknownFile = 107;
constexpr int kMsgReadLink = 111;
constexpr int kMsgOpen = 114;
constexpr int kMsgStat = 116;
constexpr int kMsgRange = 117;
constexpr int kMsgRead = 118;
constexpr int kMsgWrite = 119;
constexpr int kMsgLock = 120;
constexpr int kMsgClose = 122;
constexpr int kMsgStatFs = 123;
constexpr int kMsgSymlink = 125;
constexpr int kMsgNoMemory = 150;
constexpr int kMsgOpenDir = 194;
constexpr int kMsgCloseDir = 195;

constexpr std::uint64_t kUnit = 4096;
constexpr std::size_t kGroupMax = 8;
constexpr std::size_t kObjectMax = 11;

template <typename... Values>
void Post(KovServer* server, int number, Values... values) {
    KovCS_Post(server, KovMSGS_IndexOf(number), values...);
}

// --- System calls that tests replace ------------------------------------------

const KovCacheOps kSystemOps = {
    .statvfs = ZelOS_statvfs,
    .write = [](int fd, const void* data, std::size_t length) { return ::write(fd, data, length); },
    .preadv = ::preadv,
};
std::atomic<const KovCacheOps*> g_ops{&kSystemOps};

const KovCacheOps& Ops() {
    return *g_ops.load(std::memory_order_acquire);
}

// --- Small file helpers ---------------------------------------------------------

// The target of the link at `path`: 0, or the error number (EINVAL: not a
// link).
int ReadLink(const std::string& path, std::string* target) {
    char buffer[kKovCachePathMax];
    ssize_t n = ZelOS_readlink(path.c_str(), nullptr, buffer, sizeof buffer);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
    target->assign(buffer, static_cast<std::size_t>(n));
    return 0;
}

// A name beside `path`, in its directory, that no object or other writer
// uses: "." and the last part of the path, then the process id and a count.
std::string TempName(const std::string& path) {
    static std::atomic<unsigned long> counter{0};
    std::size_t slash = path.rfind('/');
    std::string name = path.substr(0, slash + 1) + "." + path.substr(slash + 1);
    return name + "." + std::to_string(ZelOS_GetProcessID()) + "." +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

bool AllAlnum(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// The length of an object name without its one trailing "$".
std::size_t ObjectLength(const char* object) {
    std::size_t n = std::strlen(object);
    return n > 0 && object[n - 1] == '$' ? n - 1 : n;
}

// A whole decimal number (an optional "-", then digits) filling [start, end).
bool ParseNumber(const char* start, const char* end, long long* value) {
    if (start == end) return false;
    const char* digits = *start == '-' ? start + 1 : start;
    if (digits == end) return false;
    for (const char* p = digits; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    errno = 0;
    char* stop = nullptr;
    *value = std::strtoll(std::string(start, end).c_str(), &stop, 10);
    return errno == 0;
}

// The names of one object: checked, with the one trailing "$" dropped.
struct ObjectNames {
    std::string group;
    std::string object;
    std::string relative;  // "/<group>/DOC|RES/<object>"
};

int CheckNames(KovServer* server, const char* group, const char* object, ObjectNames* names) {
    const bool group_ok = KovCACHEPri_ValidGroup(group);
    if (!group_ok || !KovCACHEPri_ValidObject(object)) {
        const char* shown = !group_ok ? group : object;
        Post(server, kMsgUnknownFile, shown ? shown : "");
        return kKovCacheFailed;
    }
    names->group = group;
    names->object.assign(object, ObjectLength(object));
    const char* kind = KovCACHEPri_IsResource(names->object.c_str()) ? "RES" : "DOC";
    // Made in place: every cache operation names its object here.
    std::string& relative = names->relative;
    relative.reserve(names->group.size() + names->object.size() + 6);
    relative.assign("/")
        .append(names->group)
        .append("/")
        .append(kind)
        .append("/")
        .append(names->object);
    return kKovCacheOk;
}

std::string MarkerPath(const KovCache* cache, const std::string& group) {
    return std::string(cache->primary) + "/retr/" + group + "/APPEND";
}

std::string MigrationLinkPath(const KovCache* cache, long long date, const ObjectNames& names,
                              short primary_node, short secondary_node) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%hd.%hd", primary_node, secondary_node);
    return std::string(cache->primary) + "/migr/" + std::to_string(date) + "/" + names.group +
           names.object + tail;
}

// The data file that the group's append marker designates (through a
// migration link when it names one); empty when there is none.
std::string AppendTarget(const KovCache* cache, const std::string& group) {
    std::string first;
    if (ReadLink(MarkerPath(cache, group), &first) != 0) return "";
    std::string second;
    return ReadLink(first, &second) == 0 ? second : first;
}

// Puts a link at `link` to `target`: made new (creating missing
// directories), left alone when it already points there, else replaced by
// renaming a fresh link over it. `previous` gets the target it had before
// (empty when it was made new); `changed` whether anything was done. 0 or
// the error number.
int PlaceLink(const std::string& target, const std::string& link, std::string* previous,
              bool* changed) {
    previous->clear();
    *changed = false;
    if (ZelOS_symlink(target.c_str(), nullptr, link.c_str()) == 0) {
        *changed = true;
        return 0;
    }
    int err = errno;
    if (err == ENOENT && KovCACHEPri_MakeDirs(link.c_str(), err) == 0) {
        if (ZelOS_symlink(target.c_str(), nullptr, link.c_str()) == 0) {
            *changed = true;
            return 0;
        }
        err = errno;
    }
    if (err != EEXIST) return err;
    if (ReadLink(link, previous) == 0 && *previous == target) return 0;
    const std::string temp = TempName(link);
    if (ZelOS_symlink(target.c_str(), nullptr, temp.c_str()) != 0) return errno;
    if (ZelOS_rename(temp.c_str(), nullptr, link.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return err;
    }
    *changed = true;
    return 0;
}

// Writes all of `length` bytes, repeating partial writes. 0 or the error
// number.
int WriteAll(int fd, const void* data, std::uint64_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
        ssize_t n = Ops().write(fd, p, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        p += n;
        length -= static_cast<std::uint64_t>(n);
    }
    return 0;
}

// Creates `path` exclusively for writing with exactly `mode` (the mode
// tells whether the object still waits for migration, so no file-creation
// mask may change it), creating missing directories once. A descriptor, or
// -1 with errno set.
int CreateExclusive(const std::string& path, mode_t mode) {
    const int flags = O_WRONLY | O_EXCL | O_CLOEXEC;
    int fd = ZelOS_CreateFile(path.c_str(), flags, mode);
    if (fd < 0 && errno == ENOENT && KovCACHEPri_MakeDirs(path.c_str(), ENOENT) == 0) {
        fd = ZelOS_CreateFile(path.c_str(), flags, mode);
    }
    return fd;
}

// Removes the file and the directories it leaves empty.
void RemoveFile(const std::string& path, int levels) {
    ::unlink(path.c_str());
    KovCACHEPri_RemoveDirs(path.c_str(), levels);
}

// Lists the entries of a directory (without "." and ".."). Reading
// everything first lets the caller remove entries as it goes. False when
// it cannot be opened; a missing directory is not reported.
bool ListDir(KovServer* server, const std::string& dir, std::vector<std::string>* names) {
    names->clear();
    ZelOSDirHandle* handle = ZelOS_DirOpen(dir.c_str(), nullptr);
    if (!handle) {
        if (errno != ENOENT && errno != ENOTDIR) Post(server, kMsgOpenDir, dir.c_str(), errno);
        return false;
    }
    char name[kZelOSNameMax];
    int rc;
    while ((rc = ZelOS_DirReadN(handle, name, sizeof name)) != -1) {
        if (rc == 0) names->emplace_back(name);
    }
    if (ZelOS_DirClose(handle) != 0) Post(server, kMsgCloseDir, dir.c_str(), errno);
    return true;
}

void Unlink(KovServer* server, const std::string& path) {
    if (ZelOS_unlink(path.c_str(), nullptr) != 0 && errno != ENOENT) {
        Post(server, kMsgUnlink, path.c_str(), errno);
    }
}

// Walks the migration links of every date directory and removes those
// that `match(entry name, link path)` picks (with `first_only`, at most one
// per date directory); then the date directories and "migr" that are left
// empty.
template <typename Match>
void RemoveMigrationLinks(KovServer* server, const KovCache* cache, bool first_only,
                          const Match& match) {
    const std::string migr = std::string(cache->primary) + "/migr";
    std::vector<std::string> dates;
    if (!ListDir(server, migr, &dates)) return;
    std::vector<std::string> entries;
    for (const std::string& date : dates) {
        const std::string dir = migr + "/" + date;
        if (!ListDir(server, dir, &entries)) continue;
        for (const std::string& entry : entries) {
            const std::string link = dir + "/" + entry;
            if (!match(entry, link)) continue;
            Unlink(server, link);
            if (first_only) break;
        }
        ZelOS_rmdir(dir.c_str());
    }
    ZelOS_rmdir(migr.c_str());
}

// Whether the migration link at `link` designates a data file of `group`
// whose object is `object` (or starts with it, with `prefix`). The link's
// name alone cannot tell: group and object are written together, so group
// "AAA" with object "1FAA1" and group "AAA1" with object "FAA1" give the
// same name.
bool LinkDesignates(const std::string& link, const std::string& group, const std::string& object,
                    bool prefix) {
    std::string target;
    KovCacheName name;
    if (ReadLink(link, &target) != 0) return false;
    if (KovCACHEPri_ParseCacheFileName(target.c_str(), 0, &name) != 0) return false;
    if (name.group != group) return false;
    return prefix ? StartsWith(name.object, object) : name.object == object;
}

// Gives up a working object's hold of its append object (see below).
int ReleaseAppend(KovCache* cache);

}  // namespace

// --- Names -------------------------------------------------------------------------

bool KovCACHEPri_ValidGroup(const char* group) {
    if (!group) return false;
    const std::size_t n = std::strlen(group);
    return n >= 1 && n <= kGroupMax && AllAlnum(group, n);
}

bool KovCACHEPri_ValidObject(const char* object) {
    if (!object) return false;
    const std::size_t n = ObjectLength(object);
    return n >= 1 && n <= kObjectMax && AllAlnum(object, n);
}

bool KovCACHEPri_ValidPattern(const char* pattern) {
    if (!pattern) return false;
    const std::size_t n = std::strlen(pattern);
    if (n > 0 && pattern[n - 1] == '*') return n - 1 <= kObjectMax && AllAlnum(pattern, n - 1);
    return KovCACHEPri_ValidObject(pattern);
}

bool KovCACHEPri_IsResource(const char* object) {
    const std::size_t n = std::strlen(object);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return (n == 1 && digit(object[0])) || (n >= 2 && digit(object[n - 2]));
}

int KovCACHEPri_AssembleName(KovServer* server, const char* group, const char* object,
                             std::string* out) {
    ObjectNames names;
    int rc = CheckNames(server, group, object, &names);
    if (rc == kKovCacheOk && out) *out = names.relative;
    return rc;
}

char* KovCACHEPri_SearchForChar(char* start, char* end, char c) {
    for (char* p = end; p > start; --p) {
        if (p[-1] == c) return p - 1;
    }
    return nullptr;
}

int KovCACHEPri_ParseCacheFileName(const char* path, int migration_link, KovCacheName* name) {
    if (!path || !name) return 1;
    std::string copy = path;
    char* start = copy.data();
    char* end = start + copy.size();
    *name = KovCacheName{};
    long long value = 0;
    char* slash;
    if (migration_link) {
        // ".../<date>/<group><object>.<primary>.<secondary>"
        char* dot = KovCACHEPri_SearchForChar(start, end, '.');
        if (!dot || !ParseNumber(dot + 1, end, &value) || value < INT16_MIN || value > INT16_MAX) {
            return 1;
        }
        name->secondary_node = static_cast<short>(value);
        char* dot2 = KovCACHEPri_SearchForChar(start, dot, '.');
        if (!dot2 || !ParseNumber(dot2 + 1, dot, &value) || value < INT16_MIN ||
            value > INT16_MAX) {
            return 1;
        }
        name->primary_node = static_cast<short>(value);
        slash = KovCACHEPri_SearchForChar(start, dot2, '/');
        if (!slash || slash + 1 == dot2 || !AllAlnum(slash + 1, dot2 - slash - 1)) return 1;
    } else {
        // ".../<date>/<group>/<DOC|RES>/<object>"
        char* object = KovCACHEPri_SearchForChar(start, end, '/');
        if (!object) return 1;
        char* kind = KovCACHEPri_SearchForChar(start, object, '/');
        if (!kind) return 1;
        const std::string kind_text(kind + 1, object);
        if (kind_text != "DOC" && kind_text != "RES") return 1;
        slash = KovCACHEPri_SearchForChar(start, kind, '/');
        if (!slash) return 1;
        name->object.assign(object + 1, end);
        name->group.assign(slash + 1, kind);
        if (!KovCACHEPri_ValidGroup(name->group.c_str()) ||
            !KovCACHEPri_ValidObject(name->object.c_str()) || name->object.back() == '$') {
            return 1;
        }
    }
    char* date = KovCACHEPri_SearchForChar(start, slash, '/');
    if (!date || !ParseNumber(date + 1, slash, &value)) return 1;
    name->date = value;
    return 0;
}

// --- Directories ---------------------------------------------------------------

int KovCACHEPri_MakeDirs(const char* path, int last_error) {
    if (!path || last_error != ENOENT) return 1;
    const std::string text = path;
    const std::size_t last = text.rfind('/');
    if (last == std::string::npos || last == 0) return 1;
    std::size_t begin = 0;
    while (begin < last) {
        std::size_t next = text.find('/', begin + 1);
        if (next == std::string::npos || next > last) next = last;
        const std::string part = text.substr(begin + 1, next - begin - 1);
        if (!part.empty() && part != ".") {
            const std::string dir = text.substr(0, next);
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

// --- Life of the cache --------------------------------------------------------

int KovCACHE_Startup(KovServer* server, KovCacheRoot** root) {
    if (!root) return kKovCacheFailed;
    *root = nullptr;
    int count = 0;
    char** list = nullptr;
    if (KovCFG_ParseCfgBufferArgs(server ? server->conn.cfg : nullptr, "CACHE", "SMFS_NUM",
                                  "SMFS%d", &count, &list) != 0) {
        return kKovCacheFailed;
    }
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        ZelOSStatvfs sizes{};
        if (Ops().statvfs(list[i], nullptr, &sizes) != 0) {
            Post(server, kMsgStatFs, static_cast<const char*>(list[i]), errno);
            failed = true;
        }
    }
    if (failed || count == 0) {
        KovCFG_FreeCfgArgs(count, list);
        return failed ? kKovCacheFailed : kKovCacheNotUsable;
    }

    // The instance the roots are named after: the connection block's, else
    // the record's; none leaves the configured directories as they are.
    std::string instance;
    if (server && server->conn.instance) instance = server->conn.instance;
    if (server && instance.empty()) {
        instance.assign(server->instance, strnlen(server->instance, sizeof server->instance));
    }
    auto* made = new (std::nothrow) KovCacheRoot;
    if (!made) {
        Post(server, kMsgNoMemory, __FILE__, __LINE__);
        KovCFG_FreeCfgArgs(count, list);
        return kKovCacheFailed;
    }
    try {
        for (int i = 0; i < count; ++i) {
            std::string path = list[i];
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            if (!instance.empty()) {
                path += "/" + instance;
                KovCACHEPri_MakeDirs((path + "/").c_str(), ENOENT);
            }
            made->roots.push_back(path);
        }
    } catch (const std::bad_alloc&) {
        Post(server, kMsgNoMemory, __FILE__, __LINE__);
        delete made;
        KovCFG_FreeCfgArgs(count, list);
        return kKovCacheFailed;
    }
    KovCFG_FreeCfgArgs(count, list);
    *root = made;
    return kKovCacheOk;
}

int KovCACHE_Shutdown(KovServer*, KovCacheRoot* root) {
    delete root;
    return kKovCacheOk;
}

int KovCACHE_Init(KovServer* server, const KovCacheRoot* root, KovCache** cache) {
    if (!root || !cache) return kKovCacheFailed;
    *cache = nullptr;
    auto* made = new (std::nothrow) KovCache;
    if (!made) {
        Post(server, kMsgNoMemory, __FILE__, __LINE__);
        return kKovCacheFailed;
    }
    made->root = root;
    made->fs.reserve(root->roots.size());
    for (std::size_t i = 0; i < root->roots.size(); ++i) {
        made->fs.push_back(
            KovCacheFS{0, root->roots[i].c_str(), i == 0 ? kKovCacheFSPrimary : std::uint16_t{0}});
    }
    if (!made->fs.empty()) {
        made->primary = root->roots[0].c_str();
        made->usable = kKovCacheUsable;
    }
    *cache = made;
    return kKovCacheOk;
}

int KovCACHE_Term(KovServer* server, KovCache* cache) {
    if (!cache) return kKovCacheOk;
    ReleaseAppend(cache);
    if (cache->retrieve_fd >= 0) ::close(cache->retrieve_fd);
    int rc = KovCACHEP_ExpireCleanUp(server, cache);
    int next = KovCACHEP_MigrateCleanUp(server, cache);
    if (rc == kKovCacheOk) rc = next;
    next = KovCACHEP_ValidateCleanUp(server, cache);
    if (rc == kKovCacheOk) rc = next;
    delete cache;
    return rc;
}

// --- Free space ----------------------------------------------------------------

int KovCACHEPri_CalculateSizes(KovServer* server, KovCache* cache) {
    const std::size_t count = cache->fs.size();
    for (KovCacheFS& fs : cache->fs) {
        fs.flags = static_cast<std::uint16_t>((fs.flags & kKovCacheFSPrimary) | kKovCacheFSRoom);
        fs.free_units = 0;
        ZelOSStatvfs sizes{};
        if (Ops().statvfs(fs.root, nullptr, &sizes) != 0) {
            Post(server, kMsgStatFs, fs.root, errno);
            if (fs.flags & kKovCacheFSPrimary) {
                cache->usable = 0;
                return kKovCacheFailed;
            }
            fs.flags = kKovCacheFSStatFailed;
            continue;
        }
        // Block counts are in units of the fragment size that the layer
        // reports; the product is taken in 128 bits so that no size of
        // file system wraps it.
        const unsigned __int128 bytes =
            static_cast<unsigned __int128>(sizes.block_size) * sizes.free_blocks;
        const unsigned __int128 units = bytes / kUnit;
        fs.free_units = units > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(units);
        // With others to go to, the primary keeps its share of blocks free
        // for the links that only it holds.
        const bool keeps_free = (fs.flags & kKovCacheFSPrimary) && count > 1 &&
                                static_cast<unsigned __int128>(sizes.free_blocks) * 100 <
                                    static_cast<unsigned __int128>(sizes.total_blocks) *
                                        static_cast<unsigned>(cache->root->threshold);
        if (keeps_free) fs.free_units = 0;
        if (fs.free_units == 0) {
            fs.flags = static_cast<std::uint16_t>((fs.flags | kKovCacheFSFull) & ~kKovCacheFSRoom);
        }
    }
    cache->usable = kKovCacheUsable;
    return kKovCacheOk;
}

void KovCACHEPri_Sort(KovCache* cache) {
    std::stable_sort(
        cache->fs.begin(), cache->fs.end(),
        [](const KovCacheFS& a, const KovCacheFS& b) { return a.free_units > b.free_units; });
}

// --- Store -------------------------------------------------------------------------

namespace {

// What a store has changed so far, so that a failure can put it back.
struct StoreUndo {
    struct Link {
        std::string path;
        std::string previous;  // empty: the link was made new
        int levels;            // directories to remove with a new link
    };
    std::vector<Link> links;
    std::string data;  // a data file made new at its final name, or empty
    std::string temp;  // a written copy not yet renamed, or empty

    void Run() {
        for (auto it = links.rbegin(); it != links.rend(); ++it) {
            if (it->previous.empty()) {
                RemoveFile(it->path, it->levels);
            } else {
                std::string ignored;
                bool changed;
                PlaceLink(it->previous, it->path, &ignored, &changed);
            }
        }
        if (!temp.empty()) RemoveFile(temp, 3);
        if (!data.empty()) RemoveFile(data, 3);
    }
};

// Puts one link of a new copy in place, remembering how to undo it.
int StoreLink(KovServer* server, const std::string& target, const std::string& link, int levels,
              StoreUndo* undo) {
    std::string previous;
    bool changed = false;
    int err = PlaceLink(target, link, &previous, &changed);
    if (err != 0) {
        Post(server, kMsgSymlink, link.c_str(), target.c_str(), err);
        return kKovCacheFailed;
    }
    if (changed) undo->links.push_back({link, previous, levels});
    return kKovCacheOk;
}

// The earlier copy of an object that a store replaces, held under a read
// lock of its data file from before the new copy is written until the
// store ends. An append holds the write lock from its open to its commit:
// so the store waits for an append under way, and an append that comes
// meanwhile waits for the store and then finds the file replaced (no
// longer linked) and goes elsewhere; nothing is appended to a copy after
// the store has looked at it.
class EarlierCopy {
  public:
    EarlierCopy() = default;
    EarlierCopy(const EarlierCopy&) = delete;
    EarlierCopy& operator=(const EarlierCopy&) = delete;
    ~EarlierCopy() {
        if (fd_ >= 0) ::close(fd_);  // which releases the lock
    }

    // Opens and locks the data file `path`. A file that cannot be opened
    // (gone meanwhile) takes no appends either. 0 or the lock's error.
    int Lock(const std::string& path) {
        fd_ = ZelOS_open(path.c_str(), nullptr, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd_ < 0) return 0;
        const int err = KovCACHEP_WaitLock(fd_, F_RDLCK);
        if (err != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return err;
    }

    // The bytes appended to the earlier copy after the new data was taken
    // from it: when the copy is its group's append object (the marker
    // `marker` names it, directly or through its migration link) and holds
    // the new data followed by more, that rest; else none.
    std::uint64_t Appended(const std::string& marker, const std::string& path, const void* data,
                           std::uint64_t length) const {
        struct stat st;
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= length)
            return 0;
        std::string first;
        std::string second;
        if (ReadLink(marker, &first) != 0 ||
            (first != path && (ReadLink(first, &second) != 0 || second != path)))
            return 0;
        char buffer[kUnit];
        for (std::uint64_t at = 0; at < length;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kUnit, length - at));
            if (::pread(fd_, buffer, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
                std::memcmp(buffer, static_cast<const char*>(data) + at, n) != 0)
                return 0;
            at += n;
        }
        return static_cast<std::uint64_t>(st.st_size) - length;
    }

    // Writes bytes [from, from + count) of the earlier copy to `out`.
    // 0 or an error number.
    int CopyTo(int out, std::uint64_t from, std::uint64_t count) const {
        char buffer[kUnit];
        while (count > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kUnit, count));
            const ssize_t n = ::pread(fd_, buffer, want, static_cast<off_t>(from));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            if (const int err = WriteAll(out, buffer, static_cast<std::uint64_t>(n)); err != 0)
                return err;
            from += static_cast<std::uint64_t>(n);
            count -= static_cast<std::uint64_t>(n);
        }
        return 0;
    }

  private:
    int fd_ = -1;
};

// Writes the data of a new copy into `path` (made exclusively), followed by
// `appended` bytes of the earlier copy from the data's length on. 0 or 2;
// on failure nothing of the file is left.
int WriteCopy(KovServer* server, const std::string& path, int fd, const void* data,
              std::uint64_t length, const EarlierCopy& earlier, std::uint64_t appended) {
    int err = WriteAll(fd, data, length);
    if (err == 0 && appended != 0) err = earlier.CopyTo(fd, length, appended);
    // The bytes are on stable storage before any link names them.
    if (err == 0 && ZelSync_Wanted()) err = ZelSync_Data(fd);
    if (err != 0) {
        Post(server, kMsgWrite, path.c_str(), err);
        ::close(fd);
        RemoveFile(path, 3);
        return kKovCacheFailed;
    }
    if (::close(fd) != 0) {
        Post(server, kMsgClose, path.c_str(), errno);
        RemoveFile(path, 3);
        return kKovCacheFailed;
    }
    return kKovCacheOk;
}

// Makes the names of a new copy durable: the data file's entry and the
// links that lead to it (retrieve link, migration link, append marker),
// each with the directories that may have been made for it, up to the
// file system's root. 0 or 2 (message 119).
int SyncNames(KovServer* server, const std::string& path, const std::string& retr,
              const std::string& migr, const std::string& marker) {
    if (!ZelSync_Wanted()) return kKovCacheOk;
    // <root>/<date>/<group>/DOC|RES/<object>, <primary>/retr/<group>/DOC|RES/<object>,
    // <primary>/migr/<date>/<link>, <primary>/retr/<group>/APPEND.
    // Each directory is synced once, innermost first.
    const std::pair<const std::string*, int> names[] = {
        {&path, 4}, {&retr, 4}, {&migr, 3}, {&marker, 3}};
    std::vector<std::string> dirs;
    for (const auto& [name, levels] : names) {
        std::string dir = *name;
        for (int i = 0; i < levels; ++i) {
            const std::size_t slash = dir.rfind('/');
            if (slash == std::string::npos || slash == 0) break;
            dir.resize(slash);
            if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
        }
    }
    for (const std::string& dir : dirs) {
        if (const int err = ZelSync_Dir(dir.c_str()); err != 0) {
            Post(server, kMsgWrite, dir.c_str(), err);
            return kKovCacheFailed;
        }
    }
    return kKovCacheOk;
}

}  // namespace

int KovCACHE_Store(KovServer* server, KovCache* cache, const char* group, const char* object,
                   const void* data, std::uint64_t length, long long date_dir,
                   long long migration_date, short primary_node, short secondary_node, int append) {
    if (!cache) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    if (length > 0 && !data) return kKovCacheFailed;
    ObjectNames names;
    int rc = CheckNames(server, group, object, &names);
    if (rc != kKovCacheOk) return rc;
    if (KovCACHEPri_CalculateSizes(server, cache) != 0) return kKovCacheFailed;
    KovCACHEPri_Sort(cache);

    const std::string retr = std::string(cache->primary) + "/retr" + names.relative;
    const std::string migr = migration_date != 0 ? MigrationLinkPath(cache, migration_date, names,
                                                                     primary_node, secondary_node)
                                                 : std::string();

    const std::uint64_t needed = length > kUnit ? length / kUnit : 1;
    const KovCacheFS* chosen = nullptr;
    for (const KovCacheFS& fs : cache->fs) {
        if ((fs.flags & kKovCacheFSRoom) && fs.free_units > needed) {
            chosen = &fs;
            break;
        }
    }
    if (!chosen) {
        Post(server, kMsgCacheFull);
        return kKovCacheFailed;
    }
    const std::string path =
        std::string(chosen->root) + "/" + std::to_string(date_dir) + names.relative;

    // An earlier copy stays whole until the new one is complete: the data is
    // written under a temporary name beside its final one, and only a
    // complete copy replaces it. Without an earlier copy the data file is
    // made at its final name, which no link points at yet.
    std::string earlier;
    const bool restore = ReadLink(retr, &earlier) == 0;
    // Appends to the earlier copy wait until it is replaced; what was
    // appended after the new data was read from it goes into the new copy,
    // so that no document that an append stored is lost.
    EarlierCopy held;
    std::uint64_t appended = 0;
    if (restore) {
        if (const int err = held.Lock(earlier); err != 0) {
            Post(server, kMsgLock, earlier.c_str(), err);
            return kKovCacheFailed;
        }
        appended = held.Appended(MarkerPath(cache, names.group), earlier, data, length);
    }
    const mode_t mode = migration_date != 0 ? 0600 : 0400;
    StoreUndo undo;
    std::string written = restore ? TempName(path) : path;
    int fd = CreateExclusive(written, mode);
    if (fd < 0 && errno == EEXIST && !restore) {
        // A data file that no link names, left by a store that did not end.
        written = TempName(path);
        fd = CreateExclusive(written, mode);
    }
    if (fd < 0) {
        Post(server, kMsgOpen, written.c_str(), errno);
        return kKovCacheFailed;
    }
    if (WriteCopy(server, written, fd, data, length, held, appended) != kKovCacheOk)
        return kKovCacheFailed;
    (written == path ? undo.data : undo.temp) = written;

    // The links that only name the new copy come first; a failure of any
    // of them puts everything back as it was.
    if (!migr.empty() && StoreLink(server, path, migr, 2, &undo) != kKovCacheOk) {
        undo.Run();
        return kKovCacheFailed;
    }
    if (append && StoreLink(server, migr.empty() ? path : migr, MarkerPath(cache, names.group), 2,
                            &undo) != kKovCacheOk) {
        undo.Run();
        return kKovCacheFailed;
    }

    // The new copy takes the object's place: by renaming it over the
    // earlier copy's data file when both have one name, else by making it
    // the target of the retrieve link.
    if (!undo.temp.empty()) {
        if (ZelOS_rename(written.c_str(), nullptr, path.c_str()) != 0) {
            Post(server, kMsgOpen, path.c_str(), errno);
            undo.Run();
            return kKovCacheFailed;
        }
        undo.temp.clear();
        if (!restore || earlier != path) undo.data = path;
    }
    if ((!restore || earlier != path) && StoreLink(server, path, retr, 3, &undo) != kKovCacheOk) {
        undo.Run();
        return kKovCacheFailed;
    }
    if (SyncNames(server, path, retr, migr, append ? MarkerPath(cache, names.group) : "") !=
        kKovCacheOk) {
        undo.Run();
        return kKovCacheFailed;
    }
    if (!restore) return kKovCacheOk;

    // What is left of the earlier copy goes: its data file when it lay
    // elsewhere, its migration links, and the append marker when it
    // designated the earlier copy and this store did not set it anew.
    if (!append) {
        std::string first;
        std::string second;
        const std::string marker = MarkerPath(cache, names.group);
        if (ReadLink(marker, &first) == 0 &&
            (first == earlier || (ReadLink(first, &second) == 0 && second == earlier))) {
            Unlink(server, marker);
        }
    }
    if (earlier != path) {
        Unlink(server, earlier);
        KovCACHEPri_RemoveDirs(earlier.c_str(), 3);
    }
    const std::string name = names.group + names.object;
    RemoveMigrationLinks(server, cache, false,
                         [&](const std::string& entry, const std::string& link) {
                             if (link == migr || !(entry == name || StartsWith(entry, name + ".")))
                                 return false;
                             std::string target;
                             return ReadLink(link, &target) == 0 && target == earlier;
                         });
    return kKovCacheOk;
}

// --- Append ------------------------------------------------------------------------

namespace {

// The append object a thread wrote to last, left open (and unlocked) for
// its next append to the same group: the data file the group's marker named
// directly (between migrations, the usual case) and the marker's directory.
// The next append then locks the file it holds and reads the marker in its
// directory, instead of walking the marker's and the data file's full paths
// to open the file again. Whatever the checks under the lock find changed
// (the marker names something else, the file was removed or replaced, the
// directory is gone) drops it, and the append takes the full way.
//
// The lock is the open file's, so a description shared with a forked child
// would let both write at once: a child drops the forking thread's copy
// (the other threads' copies are never used there). A kept file that was
// removed meanwhile keeps its space until the thread's next append or end.
struct KeptAppend {
    std::string marker;      // the marker's full path
    std::string target;      // the data file it named, which `fd` is
    std::string file;        // the data file's name in its directory
    KovCacheName data_name;  // the target, parsed
    dev_t dev = 0;           // the data file's identity
    ino_t ino = 0;
    int marker_dir = -1;     // the two directories (path-only descriptors)
    int data_dir = -1;
    int fd = -1;             // the data file, opened for appending
    bool in_use = false;     // a working object holds it between append and commit

    void Drop() {
        for (int* open : {&fd, &marker_dir, &data_dir}) {
            if (*open >= 0) ::close(*open);
            *open = -1;
        }
        in_use = false;
        marker.clear();
        target.clear();
    }
    ~KeptAppend() { Drop(); }
};
thread_local KeptAppend t_kept;

void DropKeptInChild() {
    t_kept.Drop();
}

// Lets go of the lock on the open append object `fd`. 0 or the error
// number.
int UnlockAppend(int fd) {
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &unlock) == 0 ? 0 : errno;
}

// Gives up a working object's hold of its append object: a kept file is
// unlocked and stays open, any other is closed (which unlocks it).
// 0, or the error number of the unlock or the close.
int ReleaseAppend(KovCache* cache) {
    if (cache->append_fd < 0) return 0;
    const int fd = cache->append_fd;
    const bool kept = cache->append_kept;
    cache->append_fd = -1;
    cache->append_kept = false;
    if (kept) {
        // Dropped meanwhile (only a forked child drops a held one): closed.
        if (!t_kept.in_use || t_kept.fd != fd) return 0;
        t_kept.in_use = false;
        const int err = UnlockAppend(fd);
        if (err != 0) t_kept.Drop();
        return err;
    }
    return ::close(fd) == 0 ? 0 : errno;
}

// The kept append object of `marker`, locked and checked as the full way
// checks a fresh one, through the kept directories: the marker still names
// it, and the name is still this very file (not removed, replaced or taken
// by a link). Fills *st; false (nothing held, the kept file dropped) when it
// cannot serve.
bool LockKept(const std::string& marker, struct stat* st) {
    KeptAppend& kept = t_kept;
    if (kept.fd < 0 || kept.in_use || kept.marker != marker) return false;
    if (KovCACHEP_WaitLock(kept.fd, F_WRLCK) != 0) {
        kept.Drop();
        return false;
    }
    char now[kKovCachePathMax];
    const ssize_t n = ::readlinkat(kept.marker_dir, "APPEND", now, sizeof now);
    if (n > 0 && static_cast<std::size_t>(n) == kept.target.size() &&
        kept.target.compare(0, kept.target.size(), now, static_cast<std::size_t>(n)) == 0 &&
        ::fstatat(kept.data_dir, kept.file.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st->st_mode) && st->st_dev == kept.dev && st->st_ino == kept.ino &&
        st->st_nlink != 0) {
        kept.in_use = true;
        return true;
    }
    kept.Drop();  // closing the file unlocks it
    return false;
}

// Keeps `fd`, the data file `marker` names directly, for the thread's next
// append; false when it cannot be kept (the caller then closes it as
// before).
bool Keep(const std::string& marker, const std::string& target, const KovCacheName& data_name,
          int fd, const struct stat& st) {
    KeptAppend& kept = t_kept;
    if (kept.in_use) return false;
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, DropKeptInChild); });
    const std::size_t marker_slash = marker.rfind('/');
    const std::size_t target_slash = target.rfind('/');
    if (marker_slash == std::string::npos || marker_slash == 0 ||
        target_slash == std::string::npos || target_slash == 0 ||
        target_slash + 1 == target.size())
        return false;
    const int marker_dir =
        ::open(marker.substr(0, marker_slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (marker_dir < 0) return false;
    const int data_dir =
        ::open(target.substr(0, target_slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (data_dir < 0) {
        ::close(marker_dir);
        return false;
    }
    kept.Drop();
    kept.marker = marker;
    kept.target = target;
    kept.file = target.substr(target_slash + 1);
    kept.data_name = data_name;
    kept.dev = st.st_dev;
    kept.ino = st.st_ino;
    kept.marker_dir = marker_dir;
    kept.data_dir = data_dir;
    kept.fd = fd;
    kept.in_use = true;
    return true;
}

}  // namespace

int KovCACHE_StoreAppend(KovServer* server, KovCache* cache, const char* group,
                         KovDocHandle* handle, long long* date_dir, long long* migration_date,
                         short* primary_node, short* secondary_node, std::uint64_t* size) {
    if (!cache) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    if (!KovCACHEPri_ValidGroup(group)) {
        Post(server, kMsgUnknownFile, group ? group : "");
        return kKovCacheFailed;
    }
    ReleaseAppend(cache);

    const std::string marker = MarkerPath(cache, group);
    struct stat st;
    if (LockKept(marker, &st)) {
        const KeptAppend& kept = t_kept;
        if (handle)
            std::snprintf(handle->doc_name, sizeof handle->doc_name, "%s",
                          kept.data_name.object.c_str());
        if (date_dir) *date_dir = kept.data_name.date;
        if (migration_date) *migration_date = 0;
        if (primary_node) *primary_node = 0;
        if (secondary_node) *secondary_node = 0;
        if (size) *size = static_cast<std::uint64_t>(st.st_size);
        cache->append_fd = kept.fd;
        cache->append_kept = true;
        cache->append_size = static_cast<std::uint64_t>(st.st_size);
        cache->append_written = 0;
        std::snprintf(cache->append_path, sizeof cache->append_path, "%s", kept.target.c_str());
        return kKovCacheOk;
    }

    // The marker names the data file, or its migration link, whose name
    // carries the node ids and whose directory the migration date.
    std::string first;
    if (ReadLink(marker, &first) != 0) return kKovCacheNotFound;
    KovCacheName link_name;
    KovCacheName data_name;
    std::string path;
    // Between migrations the marker names the data file itself: a data file
    // name opened without following a link needs no look at the link. Any
    // other outcome (a migration link, a file that cannot be opened) takes
    // the full way below, with its messages.
    int fd = -1;
    if (first.size() < kKovCachePathMax &&
        KovCACHEPri_ParseCacheFileName(first.c_str(), 0, &data_name) == 0) {
        fd = ZelOS_open(first.c_str(), nullptr, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd >= 0) path = first;
    }
    bool opened_up = false;
    if (fd < 0) {
        int err = ReadLink(first, &path);
        if (err == 0) {
            if (KovCACHEPri_ParseCacheFileName(first.c_str(), 1, &link_name) != 0) {
                Post(server, kMsgUnknownFile, first.c_str());
                return kKovCacheNotFound;
            }
        } else if (err == EINVAL) {
            path = first;
        } else {
            return kKovCacheNotFound;
        }
        data_name = KovCacheName{};
        if (KovCACHEPri_ParseCacheFileName(path.c_str(), 0, &data_name) != 0 ||
            path.size() >= kKovCachePathMax) {
            Post(server, kMsgUnknownFile, path.c_str());
            return kKovCacheNotFound;
        }

        fd = ZelOS_open(path.c_str(), nullptr, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
        if (fd < 0 && errno == EACCES && ZelOS_chmod(path.c_str(), nullptr, 0600) == 0) {
            opened_up = true;
            fd = ZelOS_open(path.c_str(), nullptr, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
        }
    }
    // Every refusal closes the file unchanged (number 0: without a
    // message).
    auto refuse = [&](int number, int error) {
        if (number != 0) Post(server, number, path.c_str(), error);
        if (fd >= 0) ::close(fd);
        if (opened_up) ZelOS_chmod(path.c_str(), nullptr, 0400);
        return kKovCacheNotFound;
    };
    if (fd < 0) return refuse(kMsgOpen, errno);

    // The lock belongs to this open file, so that threads of one process
    // wait for each other too; it is held until the commit closes the file
    // (or unlocks the kept one).
    if (const int err = KovCACHEP_WaitLock(fd, F_WRLCK); err != 0) return refuse(kMsgLock, err);
    // A migration drops the marker before it reads the object under a read
    // lock; an append that found the marker earlier and got the lock only
    // now would write what the archive copy never gets.
    std::string now;
    if (ReadLink(marker, &now) != 0 || now != first) return refuse(0, 0);

    // The file is open for appending, so every write goes to its end; its
    // size now is where the document will start.
    if (::fstat(fd, &st) != 0) return refuse(kMsgStat, errno);
    // Removed while this call waited for the lock: nothing written here
    // could be read again.
    if (st.st_nlink == 0) return refuse(0, 0);
    // Already migrated: the archive copy would not have what is added.
    const bool pending = !opened_up && (st.st_mode & S_IWUSR);
    if (link_name.date != 0 && !pending) return refuse(0, 0);
    if (opened_up) ZelOS_chmod(path.c_str(), nullptr, 0400);

    if (handle)
        std::snprintf(handle->doc_name, sizeof handle->doc_name, "%s", data_name.object.c_str());
    if (date_dir) *date_dir = data_name.date;
    if (migration_date) *migration_date = link_name.date;
    if (primary_node) *primary_node = link_name.primary_node;
    if (secondary_node) *secondary_node = link_name.secondary_node;
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    cache->append_fd = fd;
    // A data file the marker names directly is kept for the next append.
    // So is one that had to be opened up (an object without migration is
    // read-only to its owner): the open file keeps its write access, so
    // the next append needs no change of mode.
    cache->append_kept =
        link_name.date == 0 && path == first && Keep(marker, first, data_name, fd, st);
    cache->append_size = static_cast<std::uint64_t>(st.st_size);
    cache->append_written = 0;
    std::snprintf(cache->append_path, sizeof cache->append_path, "%s", path.c_str());
    return kKovCacheOk;
}

namespace {

// Cuts the open append object back to its size at the open: a part of a
// document at the end would be read by no handle, but would shift every
// later one.
void CutBack(KovServer* server, KovCache* cache) {
    if (::ftruncate(cache->append_fd, static_cast<off_t>(cache->append_size)) != 0)
        Post(server, kMsgWrite, cache->append_path, errno);
    cache->append_written = 0;
}

}  // namespace

int KovCACHE_StoreAppendWrite(KovServer* server, KovCache* cache, const void* data,
                              std::uint64_t length) {
    if (!cache || cache->append_fd < 0) return kKovCacheFailed;
    if (length == 0) return kKovCacheOk;
    const int err = data ? WriteAll(cache->append_fd, data, length) : EINVAL;
    if (err == 0) {
        cache->append_written += length;
        return kKovCacheOk;
    }
    Post(server, kMsgWrite, cache->append_path, err);
    CutBack(server, cache);
    // A file that failed a write is not kept.
    if (cache->append_kept && t_kept.fd == cache->append_fd) {
        cache->append_fd = -1;
        cache->append_kept = false;
        t_kept.Drop();
    } else {
        ReleaseAppend(cache);
    }
    return kKovCacheFailed;
}

int KovCACHE_StoreAppendUndo(KovServer* server, KovCache* cache) {
    if (!cache || cache->append_fd < 0) return kKovCacheFailed;
    if (cache->append_written > 0) CutBack(server, cache);
    const int err = ReleaseAppend(cache);
    if (err == 0) return kKovCacheOk;
    Post(server, kMsgClose, cache->append_path, err);
    return kKovCacheFailed;
}

int KovCACHE_StoreAppendCommit(KovServer* server, KovCache* cache, const void* data,
                               std::uint64_t length) {
    if (!cache || cache->append_fd < 0) return kKovCacheFailed;
    if (KovCACHE_StoreAppendWrite(server, cache, data, length) != kKovCacheOk)
        return kKovCacheFailed;
    const int fd = cache->append_fd;
    int rc = kKovCacheOk;
    if (cache->append_written > 0 && ZelSync_Wanted()) {
        // The lock goes before the sync, so that the next append to the
        // object writes meanwhile and shares the sync after this one
        // (ReleaseAppend's unlock of a kept file then finds nothing left).
        (void)UnlockAppend(fd);
        if (const int err = ZelSync_DataGrouped(fd); err != 0) {
            Post(server, kMsgWrite, cache->append_path, err);
            rc = kKovCacheFailed;
        }
    }
    cache->append_written = 0;
    const int err = ReleaseAppend(cache);
    if (err != 0 && rc == kKovCacheOk) {
        Post(server, kMsgClose, cache->append_path, err);
        rc = kKovCacheFailed;
    }
    return rc;
}

// --- Retrieve and query ------------------------------------------------------------

namespace {

// The body of both retrieves: reads [offset, offset + asked) of the object.
// With `pieces` (their lengths summing to `asked`, which is then not 0) the
// bytes go into them in order, with one read; without, into a new buffer
// of `asked` bytes (0: the rest of the object) handed back through *made.
// *got becomes the count read and *complete 1 when all of it was read.
int ReadObject(KovServer* server, KovCache* cache, const char* group, const char* object,
               std::int64_t offset, std::uint64_t asked, const struct iovec* pieces, int count,
               char** made, std::uint64_t* got, int* complete) {
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    *complete = 0;
    ObjectNames names;
    int rc = CheckNames(server, group, object, &names);
    if (rc != kKovCacheOk) return rc;

    // The open follows the retrieve link; its target is read only when a
    // message must name the data file. Every retrieval comes here: the path
    // is made with one allocation.
    const std::size_t root = std::strlen(cache->primary);
    std::string retr;
    retr.reserve(root + 5 + names.relative.size());
    retr.append(cache->primary, root).append("/retr").append(names.relative);
    // The next piece of the object read last comes from the same open file:
    // a retrieval in pieces reads one copy even if a store replaces the
    // object meanwhile.
    const bool kept = cache->retrieve_fd >= 0 && cache->retrieve_link == retr;
    if (!kept && cache->retrieve_fd >= 0) {
        ::close(cache->retrieve_fd);
        cache->retrieve_fd = -1;
        cache->retrieve_link.clear();
    }
    const int fd =
        kept ? cache->retrieve_fd : ZelOS_open(retr.c_str(), nullptr, O_RDONLY | O_CLOEXEC, 0);
    std::string path;
    if (fd < 0) {
        const int open_error = errno;
        int err = ReadLink(retr, &path);
        if (err == ENOENT || err == ENOTDIR) return kKovCacheNotFound;
        if (err != 0) {
            Post(server, kMsgReadLink, retr.c_str(), err);
        } else {
            Post(server, kMsgOpen, path.c_str(), open_error);
        }
        return kKovCacheFailed;
    }
    auto data_path = [&] {
        if (path.empty() && ReadLink(retr, &path) != 0) path = retr;
        return path.c_str();
    };
    char* own = nullptr;
    auto fail = [&] {
        std::free(own);
        ::close(fd);
        if (kept) {
            cache->retrieve_fd = -1;
            cache->retrieve_link.clear();
        }
        return kKovCacheFailed;
    };

    // All of the range arithmetic is in 64 bits, and an offset past the
    // end is refused before a rest is worked out from it. The size is
    // looked at when the rest of the object is asked for or a buffer is
    // made for it; a range read into the caller's pieces learns that it
    // passed the end from a short read.
    const std::uint64_t start = static_cast<std::uint64_t>(offset);
    std::uint64_t want = asked;
    std::uint64_t file_size = 0;
    bool sized = false;
    auto measure = [&] {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            Post(server, kMsgStat, data_path(), errno);
            return false;
        }
        file_size = static_cast<std::uint64_t>(st.st_size);
        sized = true;
        return true;
    };
    auto outside = [&] { return offset < 0 || start > file_size || want > file_size - start; };
    auto refuse_range = [&] {
        Post(server, kMsgRange, static_cast<long long>(offset), static_cast<long long>(asked),
             data_path(), static_cast<long long>(file_size));
        return fail();
    };
    if (offset < 0 || pieces == nullptr) {
        if (!measure()) return fail();
        if (asked == 0 && offset >= 0 && start <= file_size) want = file_size - start;
        if (outside()) return refuse_range();
    }
    struct iovec whole;
    if (pieces == nullptr) {
        own = want <= UINT32_MAX ? static_cast<char*>(std::malloc(want > 0 ? want : 1)) : nullptr;
        if (!own) {
            Post(server, kMsgNoMemory, __FILE__, __LINE__);
            return fail();
        }
        whole = {own, static_cast<std::size_t>(want)};
        pieces = &whole;
        count = 1;
    }
    ssize_t n;
    do {
        n = Ops().preadv(fd, pieces, count, offset);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        Post(server, kMsgRead, data_path(), errno);
        return fail();
    }
    if (static_cast<std::uint64_t>(n) < want && !sized) {
        if (!measure()) return fail();
        if (outside()) return refuse_range();
    }
    *complete = static_cast<std::uint64_t>(n) == want ? 1 : 0;
    // A range that may go on keeps the file open for the next piece, until
    // another object is read or the working object ends; a read that met
    // the end closes it.
    const bool more = asked != 0 && *complete && (!sized || start + want < file_size);
    if (more) {
        cache->retrieve_fd = fd;
        if (!kept) cache->retrieve_link = std::move(retr);
    } else {
        if (kept) {
            cache->retrieve_fd = -1;
            cache->retrieve_link.clear();
        }
        if (::close(fd) != 0) {
            Post(server, kMsgClose, data_path(), errno);
            std::free(own);
            return kKovCacheFailed;
        }
    }
    if (made != nullptr) *made = own;
    *got = static_cast<std::uint64_t>(n);
    return kKovCacheOk;
}

}  // namespace

int KovCACHE_Retrieve(KovServer* server, KovCache* cache, const char* group, const char* object,
                      const char*, char** buffer, std::uint32_t, std::int64_t offset,
                      std::uint32_t* length, int* complete) {
    if (!cache || !buffer || !length || !complete) return kKovCacheFailed;
    std::uint64_t got = 0;
    int rc;
    if (*length != 0 && *buffer != nullptr) {
        const struct iovec into = {*buffer, *length};
        rc = ReadObject(server, cache, group, object, offset, *length, &into, 1, nullptr, &got,
                        complete);
    } else {
        char* made = nullptr;
        rc = ReadObject(server, cache, group, object, offset, *length, nullptr, 0, &made, &got,
                        complete);
        if (rc == kKovCacheOk) *buffer = made;
    }
    if (rc == kKovCacheOk) *length = static_cast<std::uint32_t>(got);
    return rc;
}

int KovCACHE_RetrievePieces(KovServer* server, KovCache* cache, const char* group,
                            const char* object, std::int64_t offset, const struct iovec* pieces,
                            int count, std::uint64_t* length, int* complete) {
    if (!cache || !pieces || count <= 0 || count > kKovCacheMaxPieces || !length || !complete)
        return kKovCacheFailed;
    std::uint64_t asked = 0;
    for (int i = 0; i < count; ++i) {
        if (pieces[i].iov_base == nullptr || pieces[i].iov_len == 0) return kKovCacheFailed;
        asked += pieces[i].iov_len;
    }
    return ReadObject(server, cache, group, object, offset, asked, pieces, count, nullptr, length,
                      complete);
}

int KovCACHE_Query(KovServer* server, KovCache* cache, const char* group, const char* object,
                   const char*, std::int64_t, std::uint32_t, int* pending) {
    if (!cache) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    ObjectNames names;
    int rc = CheckNames(server, group, object, &names);
    if (rc != kKovCacheOk) return rc;
    const std::string retr = std::string(cache->primary) + "/retr" + names.relative;
    struct stat st;
    if (ZelOS_stat(retr.c_str(), nullptr, &st) != 0) return kKovCacheNotFound;
    if (pending) *pending = (st.st_mode & S_IWUSR) ? 1 : 0;
    return kKovCacheOk;
}

// --- Delete ------------------------------------------------------------------------

int KovCACHE_Delete(KovServer* server, KovCache* cache, const char* group, const char* pattern,
                    std::int32_t* count) {
    if (count) *count = 0;
    if (!cache) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    if (!KovCACHEPri_ValidGroup(group) || !KovCACHEPri_ValidPattern(pattern)) {
        const char* shown = !KovCACHEPri_ValidGroup(group) ? group : pattern;
        Post(server, kMsgUnknownFile, shown ? shown : "");
        return kKovCacheFailed;
    }
    const std::string group_name = group;
    const std::string text = pattern;
    const bool all = text == "*";
    const bool prefix = !all && text.back() == '*';
    const std::string marker = MarkerPath(cache, group_name);
    const std::string append_target = AppendTarget(cache, group_name);
    const std::string group_dir = std::string(cache->primary) + "/retr/" + group_name;
    if (all) Unlink(server, marker);

    if (!all && !prefix) {
        ObjectNames names;
        if (CheckNames(server, group, pattern, &names) != kKovCacheOk) return kKovCacheFailed;
        const std::string retr = std::string(cache->primary) + "/retr" + names.relative;
        std::string path;
        if (ReadLink(retr, &path) != 0) return kKovCacheOk;
        Unlink(server, retr);
        if (path == append_target) Unlink(server, marker);
        Unlink(server, path);
        KovCACHEPri_RemoveDirs(path.c_str(), 3);
        KovCACHEPri_RemoveDirs(retr.c_str(), 3);
        const std::string name = group_name + names.object;
        RemoveMigrationLinks(server, cache, true,
                             [&](const std::string& entry, const std::string& link) {
                                 return (entry == name || StartsWith(entry, name + ".")) &&
                                        LinkDesignates(link, group_name, names.object, false);
                             });
        return kKovCacheOk;
    }

    const std::string head = prefix ? text.substr(0, text.size() - 1) : std::string();
    std::vector<std::string> kinds;
    if (all) {
        kinds = {"DOC", "RES"};
    } else {
        kinds = {KovCACHEPri_IsResource(text.c_str()) ? "RES" : "DOC"};
    }
    bool removed = false;
    std::vector<std::string> entries;
    for (const std::string& kind : kinds) {
        const std::string dir = group_dir + "/" + kind;
        if (!ListDir(server, dir, &entries)) continue;
        for (const std::string& entry : entries) {
            if (!StartsWith(entry, head)) continue;
            const std::string link = dir + "/" + entry;
            std::string target;
            int err = ReadLink(link, &target);
            if (err != 0) {
                Post(server, kMsgReadLink, link.c_str(), err);
                target.clear();
            }
            Unlink(server, link);
            if (target.empty()) continue;
            if (!all && target == append_target) Unlink(server, marker);
            if (ZelOS_unlink(target.c_str(), nullptr) == 0) {
                removed = true;
                if (count) ++*count;
            } else if (errno != ENOENT) {
                Post(server, kMsgUnlink, target.c_str(), errno);
            }
            KovCACHEPri_RemoveDirs(target.c_str(), 3);
        }
        ZelOS_rmdir(dir.c_str());
    }
    ZelOS_rmdir(group_dir.c_str());
    ZelOS_rmdir((std::string(cache->primary) + "/retr").c_str());
    if (!removed) return kKovCacheOk;

    // Every migration link of the group ("*" gives an empty prefix) whose
    // target is one of its data files: the name alone would also take
    // those of groups whose names start with this one's.
    RemoveMigrationLinks(server, cache, false,
                         [&](const std::string& entry, const std::string& link) {
                             return StartsWith(entry, group_name + head) &&
                                    LinkDesignates(link, group_name, head, true);
                         });
    return kKovCacheOk;
}

// --- Shared with the other units of the cache ----------------------------------

const KovCacheOps& KovCACHEP_Ops() {
    return Ops();
}

int KovCACHEP_WaitLock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    int locked;
    do {
        locked = ::fcntl(fd, F_OFD_SETLKW, &lock);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

int KovCACHEP_ReadLink(const std::string& path, std::string* target) {
    return ReadLink(path, target);
}

std::string KovCACHEP_MarkerPath(const KovCache* cache, const std::string& group) {
    return MarkerPath(cache, group);
}

std::string KovCACHEP_MigrationLinkPath(const KovCache* cache, long long date,
                                        const std::string& group, const std::string& object,
                                        short primary_node, short secondary_node) {
    ObjectNames names;
    names.group = group;
    names.object = object;
    return MigrationLinkPath(cache, date, names, primary_node, secondary_node);
}

// --- Test seam -----------------------------------------------------------------

void KovCACHEP_SetOps(const KovCacheOps* ops) {
    g_ops.store(ops ? ops : &kSystemOps, std::memory_order_release);
}
