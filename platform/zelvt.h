// Install layout: where every program finds its own files.
//
// The install base is the parent of the directory that holds the running
// program, so a program started from <tree>/bin/ uses <tree>/config/,
// <tree>/bin/exits/ and so on, whether <tree> is /opt/vantrel or a build
// directory. When the running program's path cannot be learned, the base is
// "/opt/vantrel/".
//
// Each directory operation writes a NUL-terminated path, ending in '/', into
// the caller's buffer and returns its length. Callers pass buffers of at
// least ZELVT_PATH_SIZE bytes. A path that does not fit the buffer is never
// written cut short (a shortened path names some other file): the buffer gets
// the empty text and the result is 0.
//
// The command table resolves a small index to the full path of one of the
// installation's programs, user exits or files. Private temporary and print
// directories live in zelpriv.h; this module keeps no state.

#ifndef PLATFORM_ZELVT_H_
#define PLATFORM_ZELVT_H_

#include <cstddef>

// The buffer size that callers of this module and of zelpriv.h pass.
constexpr std::size_t ZELVT_PATH_SIZE = 1025;

// Rows of the command table (ZelVT_GetCommandPath). Indexes 6 and 11 have no
// row; asking for them, or for an index outside 0..27, aborts the process.
enum ZelVTCommand : int {
    ZELVT_CMD_ZELMORVA = 0,
    ZELVT_CMD_ZELADM = 1,
    ZELVT_CMD_ZELADMIN = 2,
    ZELVT_CMD_ZEL_INI = 3,  // the instance profile "zel.ini" in config/
    ZELVT_CMD_ZELLOAD = 4,
    ZELVT_CMD_ZELLOG = 5,
    ZELVT_CMD_ZELPDOCI = 7,
    ZELVT_CMD_ZELPDUMP = 8,
    ZELVT_CMD_ZELPPRNT = 9,
    ZELVT_CMD_ZELPRT = 10,
    ZELVT_CMD_ZELUFAX = 12,
    ZELVT_CMD_ZELULOAD = 13,
    ZELVT_CMD_ZELUPERM = 14,
    ZELVT_CMD_EXITS_DIR = 15,  // the exits directory itself (empty name)
    ZELVT_CMD_ZELUSDOC = 16,
    ZELVT_CMD_ZELUSEC = 17,
    ZELVT_CMD_ZELUSMXC = 18,
    ZELVT_CMD_ZELUSXCT = 19,
    ZELVT_CMD_ZELUTBL = 20,
    ZELVT_CMD_ZELUUPDT = 21,
    ZELVT_CMD_ZELUPREP = 22,
    ZELVT_CMD_ZELVIEW = 23,
    ZELVT_CMD_ZELZSMRE = 24,
    ZELVT_CMD_ZELRDPRT = 25,
    ZELVT_CMD_ZELUFRM = 26,
    ZELVT_CMD_ZELSOCKD = 27,  // the library-server program
};

// Makes `base` the install base of the process in place of the one the
// running program's location gives, for a library whose program is not
// one of the installation's (the client library names the installation at
// its start); the program directory is then its "bin/". Null or empty puts
// the program's own location back.
void ZelVT_SetBaseDir(const char* base);

// The directory of the running program, e.g. "/opt/vantrel/bin/".
int ZelVT_GetExecDir(char* buffer, std::size_t size);
// The install base: the parent of the program directory, e.g. "/opt/vantrel/".
int ZelVT_GetBaseDir(char* buffer, std::size_t size);
// base + "bin/"
int ZelVT_GetBinDir(char* buffer, std::size_t size);
// base + "config/"
int ZelVT_GetConfigDir(char* buffer, std::size_t size);
// bin directory + "exits/"
int ZelVT_GetExitDir(char* buffer, std::size_t size);
// base + "font/"
int ZelVT_GetFontDir(char* buffer, std::size_t size);
// font directory + "maps/"
int ZelVT_GetFontMapsDir(char* buffer, std::size_t size);
// base + "lib/"
int ZelVT_GetLibDir(char* buffer, std::size_t size);
// base + "locale/"
int ZelVT_GetLocaleDir(char* buffer, std::size_t size);
// "/dev/null" (no trailing '/').
int ZelVT_GetNullDir(char* buffer, std::size_t size);

// The full path of command-table row `index`: its directory followed by its
// name. Rows marked for user exits take their directory from
// ZEL_USER_EXITS_DIR when that is set and not empty (a '/' is added when it
// lacks one); otherwise from the bin or exits directory as the row says.
int ZelVT_GetCommandPath(int index, char* buffer, std::size_t size);

#endif  // PLATFORM_ZELVT_H_
