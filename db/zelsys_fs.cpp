// The database file systems: the directories an instance declares for the
// table spaces of its segment tables.
//
// The declaration (section "DBFS" of the instance configuration) is read
// once, when the database context is made; each file system must be a
// distinct file system. Later the segment tables ask here which file system
// takes a new single-container table space, or how the pages of a
// multi-container one are spread, and which emptied directories of a
// dropped table space may go. Making and dropping the table spaces is the
// segment tables' work.

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/zelsys.h"
#include "platform/zelos.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);
const int kMsgNoSms = KovMSGS_IndexOf(15);
const int kMsgNoDmsRoom = KovMSGS_IndexOf(16);
const int kMsgStatFailed = KovMSGS_IndexOf(123);
const int kMsgNotUnique = KovMSGS_IndexOf(172);
const int kMsgInvalidFs = KovMSGS_IndexOf(216);

void FreeList(KovDBContext* ctx) {
    for (int i = 0; i < ctx->fs_count; ++i) std::free(ctx->fs[i].path);
    std::free(ctx->fs);
    ctx->fs = nullptr;
    ctx->fs_count = 0;
}

// Free extents of one file system, counting only those of `type` (any
// type when negative). False when the file system cannot be measured.
bool Measure(KovServer* server, KovDBFileSystem* fs, int type, std::uint64_t extent) {
    fs->free_extents = 0;
    if (type >= 0 && fs->type != type) return true;
    ZelOSStatvfs stats{};
    if (ZelOS_statvfs(fs->path, nullptr, &stats) != 0) {
        int err = errno;
        KovDBP_Post(server, kMsgStatFailed, static_cast<const char*>(fs->path), err, kFile,
                    __LINE__);
        return false;
    }
    std::uint64_t pages = KovDBP_SegCalcBlocks(&stats);
    fs->free_extents = pages == 0 ? 0 : (pages - 1) / extent;
    return true;
}

bool EndsWith(const std::string& s, const char* tail) {
    std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

std::uint64_t KovDBP_ExtentSize(KovDBKind kind) {
    return kind == kKovDBMsSql || kind == kKovDBOracle ? 64 : 32;
}

std::uint64_t KovDBP_SegCalcBlocks(const ZelOSStatvfs* stats) {
    return static_cast<std::uint64_t>(stats->block_size) * stats->free_blocks / 4096;
}

int KovDBP_SegDBFSCompare(const void* a, const void* b) {
    auto* x = static_cast<const KovDBFileSystem*>(a);
    auto* y = static_cast<const KovDBFileSystem*>(b);
    if (x->free_extents == y->free_extents) return 0;
    return x->free_extents > y->free_extents ? -1 : 1;
}

void KovDBP_FSParseValue(KovDBKind kind, const std::string& value, std::string* path,
                         std::int32_t* type) {
    *path = value;
    *type = kKovDBFSTypeSms;
    if (value.size() <= 3) return;
    if (EndsWith(value, "DMS") && kind == kKovDBOrvex) *type = kKovDBFSTypeDms;
    const char before = value[value.size() - 4];
    std::string rest = value;
    if ((EndsWith(value, "SMS") || EndsWith(value, "DMS")) && (before == ' ' || before == ',')) {
        rest.resize(value.size() - 3);
    }
    // Blanks and a comma between the directory and its type, or at the end
    // of a value without one, are not part of the path.
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == ',')) rest.pop_back();
    *path = rest;
}

int KovDBP_FSInit(KovServer* server) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return kKovCSFailed;
    char number[32];
    KovPROF_BufferGetPrivateProfileString("DBFS", "DBFS_NUM", "0", number, sizeof number,
                                          server->conn.cfg);
    char* end = nullptr;
    long count = std::strtol(number, &end, 0);
    if (count <= 0) return 0;
    // More file systems than any machine mounts is a broken setting.
    if (count > 4096) return kKovCSFailed;
    ctx->fs = static_cast<KovDBFileSystem*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(KovDBFileSystem)));
    if (!ctx->fs) return kKovCSNoMemory;

    int rc = 0;
    for (long i = 0; i < count; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "DBFS%ld", i + 1);
        char value[1024];
        KovPROF_BufferGetPrivateProfileString("DBFS", key, "", value, sizeof value,
                                              server->conn.cfg);
        std::string path;
        std::int32_t type = kKovDBFSTypeSms;
        KovDBP_FSParseValue(ctx->kind, value, &path, &type);

        struct stat st {};
        ZelOSStatvfs vfs{};
        if (path.empty() || stat(path.c_str(), &st) != 0 ||
            ZelOS_statvfs(path.c_str(), nullptr, &vfs) != 0) {
            int err = path.empty() ? ENOENT : errno;
            KovDBP_Post(nullptr, kMsgInvalidFs, path.c_str(), err, kFile, __LINE__);
            rc = 6;
            break;
        }
        std::uint64_t fsid = vfs.fsid;
        for (int j = 0; j < ctx->fs_count; ++j) {
            if (ctx->fs[j].fsid == fsid) {
                KovDBP_Post(server, kMsgNotUnique, path.c_str(),
                            static_cast<const char*>(ctx->fs[j].path), kFile, __LINE__);
                rc = 6;
                break;
            }
        }
        KovDBFileSystem& fs = ctx->fs[ctx->fs_count];
        fs.path = strdup(path.c_str());
        if (!fs.path) {
            rc = 9;
            break;
        }
        ++ctx->fs_count;
        fs.type = type;
        fs.fsid = fsid;
        fs.uid = st.st_uid;
        fs.gid = st.st_gid;
    }
    if (rc == 0) rc = KovDBP_SegFSCalc(server, 0, 0);
    if (rc != 0) FreeList(ctx);
    return rc;
}

void KovDBP_FSTerm(KovServer* server) {
    if (KovDBContext* ctx = KovDBP_Context(server)) FreeList(ctx);
}

void KovDBP_SegFSSpread(KovDBFileSystem* fs, int count, std::uint64_t needed, int users,
                        std::uint64_t extent) {
    std::uint64_t share = users > 0 ? needed / static_cast<std::uint64_t>(users) : 0;
    for (int i = 0; i < count; ++i) {
        KovDBFileSystem& f = fs[i];
        if (f.free_extents == 0) {
            f.pages = 0;
            continue;
        }
        std::uint64_t m = std::min(f.free_extents, share);
        f.pages = m * extent + 1;
        f.free_extents -= m;
        needed -= m;
    }
    while (needed != 0) {
        bool gave = false;
        for (int i = 0; i < count && needed != 0; ++i) {
            KovDBFileSystem& f = fs[i];
            if (f.free_extents == 0) continue;
            if (f.pages == 0) f.pages = 1;
            f.pages += extent;
            f.free_extents -= 1;
            needed -= 1;
            gave = true;
        }
        if (!gave) break;  // cannot happen when needed <= available
    }
}

int KovDBP_SegFSCalc(KovServer* server, int single, std::uint64_t pages) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return kKovCSFailed;
    const std::uint64_t extent = KovDBP_ExtentSize(ctx->kind);
    if (ctx->fs_count == 0) {
        if (pages == 0) return 0;
        if (single) {
            KovDBP_Post(server, kMsgNoSms);
        } else {
            long long need = static_cast<long long>(pages / extent + (pages % extent ? 1 : 0));
            KovDBP_Post(server, kMsgNoDmsRoom, need, 0LL, static_cast<long long>(extent));
        }
        return kKovCSFailed;
    }

    const int type = pages == 0 ? -1 : (single ? kKovDBFSTypeSms : kKovDBFSTypeDms);
    for (int i = 0; i < ctx->fs_count; ++i) {
        ctx->fs[i].pages = 0;
        if (!Measure(server, &ctx->fs[i], type, extent)) return kKovCSFailed;
    }
    int users = 0;
    std::uint64_t available = 0;
    for (int i = 0; i < ctx->fs_count; ++i) {
        if (ctx->fs[i].free_extents == 0) continue;
        ++users;
        available += ctx->fs[i].free_extents;
    }
    std::qsort(ctx->fs, static_cast<std::size_t>(ctx->fs_count), sizeof(KovDBFileSystem),
               KovDBP_SegDBFSCompare);
    if (pages == 0) return 0;

    if (single) {
        if (users == 0) {
            KovDBP_Post(server, kMsgNoSms);
            return kKovCSFailed;
        }
        ctx->fs[0].pages = 1;
        return 0;
    }
    std::uint64_t needed = pages / extent + (pages % extent ? 1 : 0);
    if (needed > available) {
        KovDBP_Post(server, kMsgNoDmsRoom, static_cast<long long>(needed),
                    static_cast<long long>(available), static_cast<long long>(extent));
        return kKovCSFailed;
    }
    KovDBP_SegFSSpread(ctx->fs, ctx->fs_count, needed, users, extent);
    return 0;
}

int KovDBP_SegRemoveDirs(KovServer* server, const char* path, int levels) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!path) return 0;
    std::string dir;
    try {
        dir = path;
    } catch (...) {
        return 1;
    }
    for (int i = 0; i < levels; ++i) {
        std::size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;  // the root is never removed
        dir.resize(slash);
        bool declared = false;
        for (int j = 0; ctx && j < ctx->fs_count; ++j) {
            const char* fs = ctx->fs[j].path;
            if (std::strlen(fs) >= dir.size() && strncasecmp(fs, dir.c_str(), dir.size()) == 0) {
                declared = true;
                break;
            }
        }
        if (declared) continue;  // a file system's directory or one above it
        if (rmdir(dir.c_str()) != 0) return -1;
    }
    return 0;
}
