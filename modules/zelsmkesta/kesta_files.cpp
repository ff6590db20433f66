// The archive's files (kesta_files.h): storing a version, reading a range,
// and removing objects and versions under the directories' locks.

#include "modules/zelsmkesta/kesta_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "modules/zelsmkesta/kesta_names.h"

namespace {

constexpr const char* kOldDir = "/.old";
constexpr std::string_view kTmpPrefix = ".tmp.";

// errno, never 0: a failed call always reports a reason.
int Errno() {
    return errno != 0 ? errno : EIO;
}

// The exclusive lock of one directory, held while the object lives. flock
// locks belong to the open file, so threads of one process exclude each
// other as processes do.
class DirLock {
  public:
    explicit DirLock(const std::string& dir) {
        fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = Errno();
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = Errno();
                break;
            }
        }
    }
    ~DirLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;
    // 0 when locked; ENOENT when the directory does not exist.
    int error() const { return error_; }

  private:
    int fd_ = -1;
    int error_ = 0;
};

// A descriptor closed when the scope ends.
struct ClosedAtEnd {
    int fd;
    ~ClosedAtEnd() { close(fd); }
};

int SyncDir(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Errno();
    int rc = fsync(fd) == 0 ? 0 : Errno();
    close(fd);
    return rc;
}

int WriteAll(int fd, const char* data, std::uint32_t length) {
    std::uint32_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? Errno() : EIO;
        done += static_cast<std::uint32_t>(n);
    }
    return 0;
}

// 16 hexadecimal digits that no other store picks at the same moment.
std::string UniqueSuffix() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        value = (static_cast<std::uint64_t>(getpid()) << 40) ^
                static_cast<std::uint64_t>(now.tv_nsec) ^ (counter++ << 20);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Splits a version entry "<object>.<n>" of .old/; false for anything else.
bool ParseVersion(std::string_view entry, std::string_view* object, unsigned long* n) {
    std::size_t dot = entry.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == entry.size()) return false;
    std::string_view digits = entry.substr(dot + 1);
    unsigned long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || value > 100000000UL) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    *object = entry.substr(0, dot);
    *n = value;
    return KestaValidObject(*object);
}

// The names of the entries of `dir` (none when it cannot be read).
std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(d);
    return names;
}

// The highest version number of `object` in `old_dir`; 0 when none.
// Versions are numbered 1, 2, ... without gaps, as a removal takes every
// version of an object at once, so a few lookups find the last one (its
// number doubled until missing, then halved in between) where a listing of
// the whole directory would cost more with every object it holds. Should
// a failed removal ever leave a gap, the number found may be taken: the
// caller then moves on to the next free one.
unsigned long LastVersion(const std::string& old_dir, const std::string& object) {
    const std::string base = old_dir + "/" + object + ".";
    auto exists = [&](unsigned long n) {
        struct stat st {};
        return lstat((base + std::to_string(n)).c_str(), &st) == 0;
    };
    unsigned long present = 0;  // 0, or a version that exists
    unsigned long missing = 1;  // a version not yet known to exist
    while (exists(missing)) {
        present = missing;
        missing *= 2;
    }
    while (missing - present > 1) {
        const unsigned long middle = present + (missing - present) / 2;
        (exists(middle) ? present : missing) = middle;
    }
    return present;
}

// Under the directory's lock: keeps the active version (if any) as the
// next superseded one and renames the new version into place.
int Install(const std::string& dir, const std::string& object, const std::string& tmp, bool sync) {
    DirLock lock(dir);
    if (lock.error() != 0) return lock.error();
    const std::string active = dir + "/" + object;
    const std::string old_dir = dir + kOldDir;
    // The active version, if there is one, becomes the next superseded one.
    bool kept = false;
    bool made_old_dir = false;
    for (unsigned long n = LastVersion(old_dir, object) + 1;;) {
        const std::string version = old_dir + "/" + object + "." + std::to_string(n);
        if (link(active.c_str(), version.c_str()) == 0) {
            kept = true;
            break;
        }
        if (errno == EEXIST) {
            ++n;
            continue;
        }
        if (errno != ENOENT || made_old_dir) return Errno();
        // No active version (nothing to keep), or no .old/ yet.
        struct stat st {};
        if (lstat(active.c_str(), &st) != 0) {
            if (errno != ENOENT) return Errno();
            break;
        }
        if (mkdir(old_dir.c_str(), 0700) != 0 && errno != EEXIST) return Errno();
        made_old_dir = true;
    }
    if (rename(tmp.c_str(), active.c_str()) != 0) return Errno();
    if (!sync) return 0;
    int rc = SyncDir(dir);
    if (rc == 0 && kept) rc = SyncDir(old_dir);
    return rc;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// One file a removal takes.
struct Victim {
    std::string path;
    time_t mtime;
    bool active;
};

void Add(const std::string& path, bool active, std::vector<Victim>* victims) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) victims->push_back({path, st.st_mtime, active});
}

// What goes from one directory (see KestaRemoveSpec).
void Gather(const KestaRemoveSpec& spec, bool versions_only, std::vector<Victim>* victims) {
    const std::string& object = spec.object;
    const bool pattern = !object.empty() && object.back() == '*';
    const std::string_view prefix =
        pattern ? std::string_view(object).substr(0, object.size() - 1) : std::string_view();
    // Whether the object `name` is one the spec names.
    auto named = [&](std::string_view name) {
        if (pattern) return StartsWith(name, prefix);
        return object.empty() || name == object;
    };

    const std::string old_dir = spec.dir + kOldDir;
    for (const std::string& entry : List(old_dir)) {
        std::string_view name;
        unsigned long n = 0;
        if (ParseVersion(entry, &name, &n) && named(name))
            Add(old_dir + "/" + entry, false, victims);
    }
    if (versions_only) return;

    if (!pattern) {
        Add(spec.dir + "/" + object, true, victims);
        return;
    }
    for (const std::string& entry : List(spec.dir)) {
        if (KestaValidObject(entry) && named(entry)) {
            Add(spec.dir + "/" + entry, true, victims);
        } else if (StartsWith(entry, kTmpPrefix)) {
            // A store that never finished ".tmp.<object>.<hex>".
            std::string_view rest = std::string_view(entry).substr(kTmpPrefix.size());
            if (named(rest.substr(0, rest.find('.')))) Add(spec.dir + "/" + entry, false, victims);
        }
    }
}

bool Protected(const std::vector<Victim>& victims, int retention_days) {
    if (retention_days == 0 || victims.empty()) return false;
    if (retention_days < 0) return true;
    const time_t now = time(nullptr);
    const time_t keep = static_cast<time_t>(retention_days) * 24 * 60 * 60;
    for (const Victim& v : victims)
        if (now - v.mtime < keep) return true;
    return false;
}

}  // namespace

int KestaMakeDirs(const std::string& root, const std::string& dir) {
    if (dir.compare(0, root.size(), root) != 0 || dir.size() <= root.size() ||
        dir[root.size()] != '/')
        return EINVAL;
    std::size_t pos = root.size();
    for (;;) {
        std::size_t next = dir.find('/', pos + 1);
        const std::string part = dir.substr(0, next);
        if (mkdir(part.c_str(), 0700) != 0) {
            if (errno != EEXIST) return Errno();
            struct stat st {};
            if (lstat(part.c_str(), &st) != 0) return Errno();
            if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        }
        if (next == std::string::npos) return 0;
        pos = next;
    }
}

int KestaStoreFile(const std::string& dir, const std::string& object, const char* data,
                   std::uint32_t length, bool sync) {
    const std::string tmp = dir + "/" + std::string(kTmpPrefix) + object + "." + UniqueSuffix();
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Errno();
    int rc = WriteAll(fd, data, length);
    if (rc == 0 && sync && fsync(fd) != 0) rc = Errno();
    // Read-only before it appears under its name: an active version is
    // never written again.
    if (rc == 0 && fchmod(fd, 0400) != 0) rc = Errno();
    if (close(fd) != 0 && rc == 0) rc = Errno();
    if (rc == 0) rc = Install(dir, object, tmp, sync);
    if (rc != 0) unlink(tmp.c_str());
    return rc;
}

int KestaReadFile(const std::string& path, bool whole, std::uint32_t offset, std::uint32_t length,
                  char** data, std::uint32_t* count) {
    *data = nullptr;
    *count = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Errno();
    const ClosedAtEnd closer{fd};

    struct stat st {};
    if (fstat(fd, &st) != 0) return Errno();
    if (!S_ISREG(st.st_mode)) return EINVAL;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t from = whole ? 0 : offset;
    if (from > size) return ERANGE;
    const std::uint64_t n = whole || length == 0 ? size - from : length;
    if (n == 0 || from + n > size) return ERANGE;
    if (n > UINT32_MAX) return EFBIG;

    char* buffer = static_cast<char*>(std::malloc(n));
    if (buffer == nullptr) return ENOMEM;
    std::uint64_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, buffer + done, n - done, static_cast<off_t>(from + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            int rc = got < 0 ? Errno() : EIO;
            std::free(buffer);
            return rc;
        }
        done += static_cast<std::uint64_t>(got);
    }
    *data = buffer;
    *count = static_cast<std::uint32_t>(n);
    return 0;
}

int KestaRemove(const std::vector<KestaRemoveSpec>& specs, bool versions_only, int retention_days,
                bool sync, KestaRemoveOutcome* outcome) {
    *outcome = KestaRemoveOutcome{};
    // The locks are taken in the order of the specs, which callers give as
    // DOC before RES, so two removals never wait on each other.
    std::vector<std::unique_ptr<DirLock>> locks;
    std::vector<Victim> victims;
    std::vector<std::string> dirs;
    for (const KestaRemoveSpec& spec : specs) {
        auto lock = std::make_unique<DirLock>(spec.dir);
        if (lock->error() == ENOENT) continue;  // nothing was ever stored there
        if (lock->error() != 0) return lock->error();
        locks.push_back(std::move(lock));
        dirs.push_back(spec.dir);
        Gather(spec, versions_only, &victims);
    }
    if (Protected(victims, retention_days)) {
        outcome->refused = true;
        return 0;
    }
    for (const Victim& v : victims) {
        if (unlink(v.path.c_str()) != 0) {
            if (errno == ENOENT) continue;
            return Errno();
        }
        if (v.active) ++outcome->removed;
    }
    if (sync && !victims.empty()) {
        for (const std::string& dir : dirs) {
            int rc = SyncDir(dir);
            if (rc == 0 && access((dir + kOldDir).c_str(), F_OK) == 0) rc = SyncDir(dir + kOldDir);
            if (rc != 0) return rc;
        }
    }
    return 0;
}
