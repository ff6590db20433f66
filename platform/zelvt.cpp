// Install layout: the program, base and fixed subdirectories of the
// installation, and the table of named programs, exits and files.
//
// Every path is built afresh from the running program's location and the
// environment on each call; only the location is kept, read once, so the
// functions are safe in any thread. A library whose program is not one of
// the installation's names its install base instead (ZelVT_SetBaseDir);
// the base it set is kept under a lock. Private temporary and print
// directories are zelpriv.cpp's.

#include "platform/zelvt.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/zelos.h"
#include "platform/zelsettings.h"

namespace {

// Used when the running program's path cannot be learned.
constexpr std::string_view kFallbackExecDir = "/opt/vantrel/bin/";

// Writes `path` into the caller's buffer. A path that does not fit is not
// cut short, since a shortened path would name a different file: the
// buffer gets the empty text and the result is 0.
int ZelVTP_Put(std::string_view path, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    if (path.size() >= size) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, path.data(), path.size());
    buffer[path.size()] = '\0';
    return static_cast<int>(path.size());
}

// The install base a library set in place of its program's, empty when
// none.
std::mutex g_base_lock;
std::string g_base;

// The directory of the running program with a trailing '/'. Linux reports
// the program's path through /proc/self/exe; when that fails (no /proc, or a
// path too long for the link buffer) the fixed install location is used.
// A program does not move while it runs, and every message, database open
// and module load asks for its directory: it is read once.
std::string ZelVTP_ExecDir() {
    {
        std::lock_guard<std::mutex> hold(g_base_lock);
        if (!g_base.empty()) return g_base + "bin/";
    }
    static const std::string dir = [] {
        char link[4096];
        ssize_t n = ZelOS_readlink("/proc/self/exe", nullptr, link, sizeof link);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link || link[0] != '/') {
            return std::string(kFallbackExecDir);
        }
        std::string path(link, static_cast<std::size_t>(n));
        path.erase(path.rfind('/') + 1);
        return path;
    }();
    return dir;
}

// The parent of a directory given with a trailing '/', again with a
// trailing '/'. The root is its own parent.
std::string ZelVTP_Parent(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return "/";
    dir.erase(slash + 1);
    return dir;
}

std::string ZelVTP_BaseDir() {
    return ZelVTP_Parent(ZelVTP_ExecDir());
}
std::string ZelVTP_BinDir() {
    return ZelVTP_BaseDir() + "bin/";
}
std::string ZelVTP_ExitsDir() {
    return ZelVTP_BinDir() + "exits/";
}

// Where a row of the command table finds its file.
enum class Where { kBin, kConfig, kExits, kUserExitsElseBin, kUserExitsElseExits };

// The user-exit directory rule: ZEL_USER_EXITS_DIR, copied whole (it is one
// directory, not a list) with a '/' added when missing, or the row's own
// directory when the variable is unset or empty.
std::string ZelVTP_GetExitDir(Where otherwise) {
    const char* user = KovSET_Env(kKovSetUserExitsDir);
    if (user != nullptr && *user != '\0') {
        std::string dir(user);
        if (dir.back() != '/') dir += '/';
        return dir;
    }
    return otherwise == Where::kUserExitsElseBin ? ZelVTP_BinDir() : ZelVTP_ExitsDir();
}

struct Command {
    const char* name;  // null: no row at this index
    Where where;
};

// Indexed by ZelVTCommand; indexes 6 and 11 are holes.
constexpr Command kCommands[] = {
    {"zelmorva", Where::kBin},                 // 0
    {"zeladm", Where::kBin},                   // 1
    {"zeladmin", Where::kBin},                 // 2
    {"zel.ini", Where::kConfig},               // 3
    {"zelload", Where::kBin},                  // 4
    {"zellog", Where::kUserExitsElseBin},      // 5
    {nullptr, Where::kBin},                    // 6
    {"zelpdoci", Where::kBin},                 // 7
    {"zelpdump", Where::kBin},                 // 8
    {"zelpprnt", Where::kBin},                 // 9
    {"zelprt", Where::kUserExitsElseBin},      // 10
    {nullptr, Where::kBin},                    // 11
    {"zelufax", Where::kUserExitsElseExits},   // 12
    {"zeluload", Where::kUserExitsElseExits},  // 13
    {"zeluperm", Where::kUserExitsElseExits},  // 14
    {"", Where::kExits},                       // 15
    {"zelusdoc", Where::kExits},               // 16
    {"zelusec", Where::kUserExitsElseExits},   // 17
    {"zelusmxc", Where::kUserExitsElseExits},  // 18
    {"zelusxct", Where::kExits},               // 19
    {"zelutbl", Where::kUserExitsElseExits},   // 20
    {"zeluupdt", Where::kUserExitsElseExits},  // 21
    {"zeluprep", Where::kUserExitsElseExits},  // 22
    {"zelview", Where::kBin},                  // 23
    {"zelzsmre", Where::kBin},                 // 24
    {"zelrdprt", Where::kBin},                 // 25
    {"zelufrm", Where::kUserExitsElseExits},   // 26
    {"zelsockd", Where::kBin},                 // 27
};

}  // namespace

void ZelVT_SetBaseDir(const char* base) {
    std::lock_guard<std::mutex> hold(g_base_lock);
    g_base = base != nullptr ? base : "";
    if (!g_base.empty() && g_base.back() != '/') g_base += '/';
}

int ZelVT_GetExecDir(char* buffer, std::size_t size) {
    return ZelVTP_Put(ZelVTP_ExecDir(), buffer, size);
}

int ZelVT_GetBaseDir(char* buffer, std::size_t size) {
    return ZelVTP_Put(ZelVTP_BaseDir(), buffer, size);
}

int ZelVT_GetBinDir(char* buffer, std::size_t size) {
    return ZelVTP_Put(ZelVTP_BinDir(), buffer, size);
}

int ZelVT_GetConfigDir(char* buffer, std::size_t size) {
    return ZelVTP_Put(ZelVTP_BaseDir() + "config/", buffer, size);
}

int ZelVT_GetExitDir(char* buffer, std::size_t size) {
    return ZelVTP_Put(ZelVTP_ExitsDir(), buffer, size);
}

int ZelVT_GetFontDir(char* buffer, std::size_t size) {
    return ZelVTP_Put(ZelVTP_BaseDir() + "font/", buffer, size);
}

int ZelVT_GetFontMapsDir(char* buffer, std::size_t size) {
    return ZelVTP_Put(ZelVTP_BaseDir() + "font/maps/", buffer, size);
}

int ZelVT_GetLibDir(char* buffer, std::size_t size) {
    return ZelVTP_Put(ZelVTP_BaseDir() + "lib/", buffer, size);
}

int ZelVT_GetLocaleDir(char* buffer, std::size_t size) {
    return ZelVTP_Put(ZelVTP_BaseDir() + "locale/", buffer, size);
}

int ZelVT_GetNullDir(char* buffer, std::size_t size) {
    return ZelVTP_Put("/dev/null", buffer, size);
}

int ZelVT_GetCommandPath(int index, char* buffer, std::size_t size) {
    constexpr int kRows = static_cast<int>(sizeof kCommands / sizeof kCommands[0]);
    // A missing row is a programming error in the caller, not a condition
    // to recover from: there is no sensible path to hand back.
    if (index < 0 || index >= kRows || kCommands[index].name == nullptr) std::abort();

    const Command& row = kCommands[index];
    std::string dir;
    switch (row.where) {
        case Where::kBin:
            dir = ZelVTP_BinDir();
            break;
        case Where::kConfig:
            dir = ZelVTP_BaseDir() + "config/";
            break;
        case Where::kExits:
            dir = ZelVTP_ExitsDir();
            break;
        case Where::kUserExitsElseBin:
        case Where::kUserExitsElseExits:
            dir = ZelVTP_GetExitDir(row.where);
            break;
    }
    return ZelVTP_Put(dir + row.name, buffer, size);
}
