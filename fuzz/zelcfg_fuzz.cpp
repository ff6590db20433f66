// fuzz-links: platform
// Instance configuration files as an administrator (or a damaged disk)
// leaves them: the instance profile "zel.ini", read as a profile file, and
// the settings file and the two file-system lists its section names. The
// configuration is assembled from them for a client or a server, and the
// server's read back as it reads its file-system lists; any content must
// give a clean result, a connection block whose texts are terminated, and
// lists as long as they say.
//
// Input: a selector byte (bit 0 server mode, bits 1-2 the instance name),
// then four texts separated by NUL bytes: the profile, the settings file,
// the database file-system list and the cache file-system list. The files
// are written to a scratch directory; "$D" in the profile stands for its
// path, so "SRVR_VT_CFG=$D/vt.cfg" names the settings file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "platform/zelcfg.h"

namespace {

constexpr std::size_t kMaxInput = 16384;
constexpr const char* kFiles[] = {"zel.ini", "vt.cfg", "db.cfg", "sm.cfg"};

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string Path(const std::string& dir, const char* name) {
    return dir + "/" + name;
}

int IgnorePost(int, int, const char*, int) {
    return 0;
}

// The scratch directory, once a server's one filling of the process
// environment from its settings file is spent on an empty configuration,
// so that no input becomes environment variables of this process.
const std::string& Scratch() {
    static const bool spent = [] {
        KovCFG_SetMsgPoster(IgnorePost);
        KovConnectInfo block{};
        KovPRIVP_GetServerConnectionInfo(Path(ZelFuzzScratchDir(), "none.ini").c_str(), "FUZZ", 1,
                                         &block);
        KovPRIV_FreeServerConnectionInfo(&block);
        return true;
    }();
    (void)spent;
    return ZelFuzzScratchDir();
}

void Write(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Reads a numbered list as the server does and checks its length.
void ReadList(const char* cfg, const char* section, const char* count_key, const char* format) {
    int count = -1;
    char** list = nullptr;
    if (KovCFG_ParseCfgBufferArgs(cfg, section, count_key, format, &count, &list) == 0) {
        Check(count >= 0 && (count == 0 || list != nullptr));
        for (int i = 0; i < count; ++i) Check(list[i] != nullptr);
    } else {
        Check(count == 0 && list == nullptr);
    }
    KovCFG_FreeCfgArgs(count, list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const std::string& dir = Scratch();
    const int server_mode = data[0] & 1;
    static const char* const kInstances[] = {nullptr, "ARCHIVE", "TEST", "A"};
    const char* instance = kInstances[(data[0] >> 1) & 3];

    std::vector<std::string> parts = ZelFuzzSplit(data + 1, size - 1, 4);
    for (std::size_t at = 0; (at = parts[0].find("$D", at)) != std::string::npos;) {
        parts[0].replace(at, 2, dir);
        at += dir.size();
    }
    for (std::size_t i = 0; i < 4; ++i) Write(Path(dir, kFiles[i]), parts[i]);
    const std::string ini = Path(dir, kFiles[0]);

    // A server keeps the configuration and reads its file-system lists from
    // it; a client keeps only the connection block.
    KovConnectInfo block{};
    if (KovPRIVP_GetServerConnectionInfo(ini.c_str(), instance, server_mode, &block) == 0) {
        Check(std::memchr(block.host, '\0', sizeof block.host) != nullptr);
        if (block.cfg != nullptr) {
            ReadList(block.cfg, "DBFS", "DBFS_NUM", "DBFS%d");
            ReadList(block.cfg, "CACHE", "SMFS_NUM", "SMFS%d");
        }
    }
    KovPRIV_FreeServerConnectionInfo(&block);
    return 0;
}
