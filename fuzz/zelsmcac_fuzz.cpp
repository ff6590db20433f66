// fuzz-links: storage server wire platform
// Names and files of the disk cache, where anything may lie: a file system
// is shared with whoever can write to it, and its names come from stored
// handles and clients.
//  - names: a data file's or migration link's path taken apart, and a
//    group and object put together into a path; a name that is put
//    together names no place outside its group's directory;
//  - the tree: entries of any name and kind (directories, files, links
//    that point anywhere in the cache or at a file beside it) are walked by
//    the validation, the expiry (whose date directories have any name) and
//    the migration; whatever they hold, each walk ends, and nothing outside
//    the cache's tree is changed or removed;
//  - the window of a stored object: an object is stored, and ranges of it
//    read back whole or in pieces are exactly its bytes.
//
// Input: a mode byte (modulo 3), then the mode's fields: for names, texts
// cut at NUL bytes (path, group, object); for the tree, entries of a kind
// byte and a path cut at NUL bytes; for the window, a range count, ranges
// of 4-byte offsets and lengths, then the object's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "fuzz/fuzz_quiet_log.h"
#include "storage/zelsmcac.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxInput = 1 << 16;
constexpr const char* kCanaryText = "outside the cache";

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Cache {
    KovServer server{};
    KovCacheRoot* root = nullptr;
    std::string fs_root;   // the one file system
    std::string instance;  // its instance directory
    std::string outside;   // a file beside the cache that links may name
};

Cache& Setup() {
    static Cache* cache = [] {
        ZelFuzzQuietLog();
        auto* c = new Cache;
        const std::string& dir = ZelFuzzScratchDir();
        c->fs_root = dir + "/c1";
        c->instance = c->fs_root + "/inst1";
        c->outside = dir + "/outside";
        fs::create_directories(c->fs_root);
        std::ofstream(c->outside) << kCanaryText;
        const std::string cfg =
            "[CFG]\nZEL_DISABLE_ZELLOG=1\n[CACHE]\nSMFS_NUM=1\nSMFS1=" + c->fs_root + "\n";
        c->server.conn.kind = kKovConnLocal;
        c->server.conn.instance = strdup("inst1");
        c->server.conn.cfg = strdup(cfg.c_str());
        if (KovCACHE_Startup(&c->server, &c->root) != 0) std::abort();
        return c;
    }();
    return *cache;
}

// The instance directory, empty again, as the cache makes its
// directories: the owner's alone.
void Clear(const Cache& c) {
    std::error_code ec;
    fs::remove_all(c.instance, ec);
    mkdir(c.instance.c_str(), 0700);
}

void Names(const uint8_t* data, std::size_t size) {
    Cache& c = Setup();
    const std::vector<std::string> t = ZelFuzzSplit(data, size, 3);
    KovCacheName name;
    KovCACHEPri_ParseCacheFileName(t[0].c_str(), 0, &name);
    KovCacheName link;
    KovCACHEPri_ParseCacheFileName(t[0].c_str(), 1, &link);
    std::string path;
    if (KovCACHEPri_AssembleName(&c.server, t[1].c_str(), t[2].c_str(), &path) == 0) {
        Check(KovCACHEPri_ValidGroup(t[1].c_str()) && KovCACHEPri_ValidObject(t[2].c_str()));
        // "/<group>/DOC|RES/<object>": three components below the root,
        // none of them one that climbs.
        Check(path.rfind("/" + t[1] + "/", 0) == 0);
        int parts = 0;
        for (const auto& part : fs::path(path).relative_path()) {
            Check(part != ".." && part != "." && !part.empty());
            ++parts;
        }
        Check(parts == 3);
    }
    KovCACHEPri_ValidPattern(t[1].c_str());
    KovCACHEPri_IsResource(t[2].c_str());
}

// Makes the entry `rel` (each part made harmless: no part climbs) of kind
// `kind` below the instance directory.
void MakeEntry(const Cache& c, std::uint8_t kind, const std::string& rel) {
    std::string path = c.instance;
    std::string part;
    std::vector<std::string> parts;
    for (char ch : rel + "/") {
        if (ch != '/') {
            part += ch;
            continue;
        }
        if (part.empty() || part == "." || part == "..") part = "x";
        parts.push_back(part);
        part.clear();
    }
    if (parts.size() > 8) parts.resize(8);
    // Directories as the cache makes them, or (0x40) open to others too.
    const mode_t dir_mode = (kind & 0x40) != 0 ? 0755 : 0700;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        path += "/" + parts[i];
        mkdir(path.c_str(), dir_mode);
    }
    path += "/" + parts.back();
    // A file is only ever made anew: never through an entry made before,
    // which may be a link to the file beside the cache.
    auto write_new = [&path](const std::string& text, mode_t mode) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd < 0) return;
        if (write(fd, text.data(), text.size()) < 0) {
            // A file left short is an entry like any other.
        }
        close(fd);
    };
    switch (kind % 5) {
        case 0:
            mkdir(path.c_str(), dir_mode);
            break;
        case 1:
            write_new("stored data of " + rel, 0400);
            break;
        case 2:
            // A link to another entry, as migration and retrieve links are.
            symlink((c.instance + "/" + parts.front()).c_str(), path.c_str());
            break;
        case 3:
            symlink(c.outside.c_str(), path.c_str());
            break;
        default:
            // A file waiting for migration (owner write bit) or not.
            write_new(rel, (kind & 0x80) != 0 ? 0600 : 0400);
            break;
    }
}

void Tree(const uint8_t* data, std::size_t size) {
    Cache& c = Setup();
    Clear(c);
    std::size_t at = 0;
    for (int n = 0; n < 64 && at < size; ++n) {
        const std::uint8_t kind = data[at++];
        std::size_t end = at;
        while (end < size && data[end] != 0) ++end;
        const std::string rel(reinterpret_cast<const char*>(data + at), end - at);
        at = end + 1;
        MakeEntry(c, kind, rel);
    }
    KovCache* cache = nullptr;
    if (KovCACHE_Init(&c.server, c.root, &cache) != 0) return;
    char group[300];
    char object[300];
    long long date_dir = 0;
    int steps = 0;
    int rc;
    while ((rc = KovCACHE_Validate(&c.server, cache, group)) == 0 && ++steps < 4096) {
        if (steps % 3 == 0) KovCACHE_ValidateFailed(&c.server, cache);
    }
    steps = 0;
    while ((rc = KovCACHE_Expire(&c.server, cache, 0, -1, -1, group, object, &date_dir)) == 0 &&
           ++steps < 4096) {
        if (steps % 2 == 0) KovCACHE_ExpireCommit(&c.server, cache);
    }
    short primary = 0;
    short secondary = 0;
    long long migration_date = 0;
    steps = 0;
    while ((rc = KovCACHE_Migrate(&c.server, cache, 0, group, object, &primary, &secondary,
                                  &migration_date)) == 0 &&
           ++steps < 4096) {
        KovCACHE_MigrateCommit(&c.server, cache, group, object, primary, secondary, migration_date,
                               steps % 2);
    }
    KovCACHE_Term(&c.server, cache);
    // Nothing outside the tree was touched through a link.
    std::ifstream in(c.outside);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Check(text == kCanaryText);
}

std::uint32_t Word(const uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

void Window(const uint8_t* data, std::size_t size) {
    if (size < 1) return;
    Cache& c = Setup();
    Clear(c);
    const std::size_t ranges = std::min<std::size_t>(data[0] % 8, (size - 1) / 8);
    const uint8_t* object = data + 1 + ranges * 8;
    const std::size_t length = size - 1 - ranges * 8;
    KovCache* cache = nullptr;
    if (KovCACHE_Init(&c.server, c.root, &cache) != 0) return;
    if (KovCACHE_Store(&c.server, cache, "AAA", "1AAA", object, length, 19000, 0, 0, 0, 0) == 0) {
        for (std::size_t i = 0; i < ranges; ++i) {
            const std::uint32_t offset = Word(data + 1 + i * 8) % (length + 16);
            std::uint32_t asked = Word(data + 5 + i * 8) % (length + 16);
            char* buffer = nullptr;
            int complete = 0;
            std::uint32_t got = asked;
            const int rc = KovCACHE_Retrieve(&c.server, cache, "AAA", "1AAA", nullptr, &buffer, 0,
                                             offset, &got, &complete);
            if (rc == 0) {
                Check(offset <= length && got <= length - offset);
                Check(std::memcmp(buffer, object + offset, got) == 0);
            }
            std::free(buffer);
            // The same range into three pieces of one read.
            std::vector<char> a(asked / 3 + 1), b(asked / 3 + 1), d(asked - asked / 3 * 2 + 1);
            iovec pieces[3] = {{a.data(), a.size()}, {b.data(), b.size()}, {d.data(), d.size()}};
            std::uint64_t read = 0;
            if (KovCACHE_RetrievePieces(&c.server, cache, "AAA", "1AAA", offset, pieces, 3, &read,
                                        &complete) == 0) {
                Check(offset <= length && read <= length - offset);
                std::vector<char> joined(a.begin(), a.end());
                joined.insert(joined.end(), b.begin(), b.end());
                joined.insert(joined.end(), d.begin(), d.end());
                Check(std::memcmp(joined.data(), object + offset, read) == 0);
            }
        }
    }
    KovCACHE_Term(&c.server, cache);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    switch (data[0] % 3) {
        case 0:
            Names(data + 1, size - 1);
            break;
        case 1:
            Tree(data + 1, size - 1);
            break;
        default:
            Window(data + 1, size - 1);
            break;
    }
    return 0;
}
