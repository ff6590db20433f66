// Instance configuration: assembling "zel.ini" and the files it names into
// one profile text, reading numbered lists out of it, and filling a
// connection block from it.
//
// The assembly builds its text only through the profile change operation,
// so the result reads exactly as any profile does. Lines of the named files
// are taken whole or not at all: a line too long for the line limit is
// skipped rather than cut into pieces that would read as further settings.
// Environment variables are set only when the caller asks (server start-up),
// with setenv, never with a pointer into memory that could be freed.

#include "platform/zelcfg.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelsettings.h"
#include "platform/zelvt.h"

namespace {

constexpr const char* kDefaultInstance = "ARCHIVE";
constexpr const char* kSourceName = "zelcfg.cpp";

// Longest usable line of a named file, without its line feed.
constexpr std::size_t kLineMax = 2047;

// Values are looked up into buffers of the profile's own line limit.
constexpr std::size_t kValueSize = 32767;

// A numbered list longer than this is refused rather than allocated.
constexpr int kMaxListCount = 65535;

// Message 147: "Unable to initialize server environment.  rc=%1$s".
constexpr int kMsgInitEnvFailed = KovMSGS_IndexOf(147);

// Keys of the instance section copied into the configuration, in order.
constexpr const char* kInstanceKeys[] = {
    "HOST",
    "PROTOCOL",
    "PORT",
    "COMPRESS",
    "DISCONNECT",
    "DIRECTORY",
    "SRVR_INSTANCE",
    "SRVR_INSTANCE_OWNER",
    "SRVR_VT_CFG",
    "SRVR_DB_CFG",
    "SRVR_SM_CFG",
    "SRVR_FLAGS_DISCONNECT",
    "SRVR_FLAGS_SECURITY_EXIT",
    "SRVR_FLAGS_COM_DEBUG",
    "COMPRESS_MISC",
    "SRVR_FLAGS_ALLOW_UNIFIED_KIRN",
    "COMPRESS_DOCQ",
    "SRVR_FLAGS_FOLDER_APPLGRP_EXIT",
    "SRVR_FLAGS_DOCUMENT_EXIT",
    "SRVR_FLAGS_SQL_QUERY_EXIT",
    "SRVR_FLAGS_IGNORE_PASSWD_MAX",
    "SRVR_FLAGS_PREVIEW_EXIT",
    "SRVR_FLAGS_STOP_SYSLOG_ENTRY",
    "SRVR_FLAGS_CABINET_EXIT",
    "SRVR_FLAGS_FORCE_SECURITY",
};
static_assert(sizeof kInstanceKeys / sizeof kInstanceKeys[0] == 25);

// The three named files, in the order they are processed.
enum class FileKind { kSettings, kList };
struct FileInfo {
    const char* key;      // key of the instance section naming the file
    const char* section;  // section built from it
    FileKind kind;
    const char* count_key;    // list files: the count key
    const char* name_prefix;  // list files: numbered keys are prefix + number
};
constexpr FileInfo kFiles[] = {
    {"SRVR_VT_CFG", "CFG", FileKind::kSettings, nullptr, nullptr},
    {"SRVR_DB_CFG", "DBFS", FileKind::kList, "DBFS_NUM", "DBFS"},
    {"SRVR_SM_CFG", "CACHE", FileKind::kList, "SMFS_NUM", "SMFS"},
};

// The server flags read for a local connection: key, word, bit, default.
struct FlagSetting {
    const char* key;
    int word;  // 1 or 2
    std::uint32_t bit;
    const char* def;
};
constexpr FlagSetting kServerFlags[] = {
    {"SRVR_FLAGS_DISCONNECT", 1, kKovCF1EndAfterRequest, "1"},
    {"SRVR_FLAGS_SECURITY_EXIT", 1, kKovCF1SecurityExit, "0"},
    {"SRVR_FLAGS_FORCE_SECURITY", 2, kKovCF2ForceSecurity, "0"},
    {"SRVR_FLAGS_FOLDER_APPLGRP_EXIT", 2, kKovCF2FolderApplGrpExit, "0"},
    {"SRVR_FLAGS_DOCUMENT_EXIT", 2, kKovCF2DocumentExit, "0"},
    {"SRVR_FLAGS_SQL_QUERY_EXIT", 2, kKovCF2SqlQueryExit, "0"},
    {"SRVR_FLAGS_PREVIEW_EXIT", 2, kKovCF2PreviewExit, "0"},
    {"SRVR_FLAGS_STOP_SYSLOG_ENTRY", 2, kKovCF2StopSysLogEntry, "0"},
    {"SRVR_FLAGS_CABINET_EXIT", 2, kKovCF2CabinetExit, "0"},
    {"SRVR_FLAGS_COM_DEBUG", 1, kKovCF1ComDebug, "0"},
    {"SRVR_FLAGS_IGNORE_PASSWD_MAX", 2, kKovCF2LongPasswords, "0"},
    {"SRVR_FLAGS_ALLOW_UNIFIED_KIRN", 2, kKovCF2AllowUnified, "0"},
};
static_assert(sizeof kServerFlags / sizeof kServerFlags[0] == 12,
              "SRVR_FLAGS_DISCONNECT and eleven further flags, plus SRVR_INSTANCE");

std::atomic<KovCFGMsgPoster> g_poster{nullptr};

// The process environment is filled from the settings file only once.
std::atomic<bool> g_env_done{false};

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A profile value as a std::string.
std::string Lookup(const char* section, const char* key, const char* def, const char* buffer) {
    std::string value(kValueSize, '\0');
    int n = KovPROF_BufferGetPrivateProfileString(section, key, def, value.data(), value.size(),
                                                  buffer);
    value.resize(static_cast<std::size_t>(n));
    return value;
}

// Decimal value of a text; text that is not a number counts as 0. Values
// beyond the range of int are clamped, so an absurd setting cannot wrap
// around into a plausible one.
long Number(const std::string& text) {
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return v;
}

long NumberSetting(const char* section, const char* key, const char* def, const char* cfg) {
    return Number(Lookup(section, key, def, cfg));
}

// Reads the usable lines of a named file. Result 0, 143 when it cannot be
// opened, 171 or 180 when memory runs out.
int ReadFileLines(const std::string& path, std::vector<std::string>* lines) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return kKovCfgFileOpen;
    int rc = 0;
    try {
        std::string line;
        bool eof = false;
        while (!eof) {
            line.clear();
            bool too_long = false;
            bool newline = false;
            int c;
            while ((c = std::getc(file)) != EOF) {
                if (c == '\n') {
                    newline = true;
                    break;
                }
                if (line.size() < kLineMax) {
                    line.push_back(static_cast<char>(c));
                } else {
                    too_long = true;
                }
            }
            if (c == EOF) eof = true;
            if (!newline && line.empty() && !too_long) break;
            if (too_long) continue;
            // Lines counted with their line feed: a single character at the
            // end of the file is too short, as is an empty line.
            if (line.size() + (newline ? 1 : 0) < 2) continue;
            if (line.empty() || line[0] == '#' || IsSpace(line[0])) continue;
            while (!line.empty() && IsSpace(line.back())) line.pop_back();
            try {
                lines->push_back(line);
            } catch (const std::bad_alloc&) {
                rc = kKovCfgNoMemLines;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        rc = kKovCfgNoMemLine;
    }
    // A file that opens but cannot be read (a directory, an I/O error) is
    // no more usable than one that does not open.
    if (rc == 0 && std::ferror(file)) rc = kKovCfgFileOpen;
    std::fclose(file);
    return rc;
}

// Writes one key into the configuration; false when memory runs out.
bool Write(const char* section, const char* key, const char* value, KovProfileBuffer* cfg) {
    return KovPROF_BufferWritePrivateProfileString(section, key, value, cfg) == 0;
}

// A settings line is used when its first '=' is not its first character
// and has no white space right before or after it.
bool SplitSetting(const std::string& line, std::string* key, std::string* value) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    if (IsSpace(line[eq - 1])) return false;
    if (eq + 1 < line.size() && IsSpace(line[eq + 1])) return false;
    *key = line.substr(0, eq);
    *value = line.substr(eq + 1);
    return true;
}

int ProcessFile(const FileInfo& info, const std::string& path, KovProfileBuffer* cfg, int set_env) {
    std::vector<std::string> lines;
    int rc = ReadFileLines(path, &lines);
    if (rc != 0) return rc;
    if (info.kind == FileKind::kList) {
        std::string count = std::to_string(lines.size());
        if (!Write(info.section, info.count_key, count.c_str(), cfg)) return kKovCfgCountKey;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string key = info.name_prefix + std::to_string(i + 1);
            if (!Write(info.section, key.c_str(), lines[i].c_str(), cfg)) {
                return kKovCfgNumberedKey;
            }
        }
        return 0;
    }
    for (const std::string& line : lines) {
        std::string key, value;
        if (!SplitSetting(line, &key, &value)) continue;
        if (set_env && ::setenv(key.c_str(), value.c_str(), 1) != 0) return kKovCfgEnvCopy;
        if (!Write(info.section, key.c_str(), value.c_str(), cfg)) return kKovCfgCfgKey;
    }
    return 0;
}

void PostFailure(int rc, int line) {
    KovCFGMsgPoster poster = g_poster.load();
    if (poster) {
        poster(kMsgInitEnvFailed, rc, kSourceName, line);
        return;
    }
    std::string rc_text = std::to_string(rc);
    KovMSGS_PrintString(stderr, kMsgInitEnvFailed, rc_text.c_str(), nullptr);
    std::fputc('\n', stderr);
}

// A port setting; false for a value outside 0 to 65535.
bool ReadPort(const char* section, const char* cfg, std::uint16_t* port) {
    const KovSettingRow& row = KovSET_Row(kKovSetPort);
    long v = NumberSetting(section, row.key, row.def, cfg);
    if (v < 0 || v > 65535) return false;
    *port = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

const char* KovCFG_GetSectionName(const char* instance, char* section, std::size_t size) {
    const char* used = (instance && *instance) ? instance : kDefaultInstance;
    if (section && size > 0) {
        std::size_t need = std::strlen("@SRV@_") + std::strlen(used) + 1;
        if (need > size) {
            section[0] = '\0';
        } else {
            std::snprintf(section, size, "@SRV@_%s", used);
        }
    }
    return used;
}

int KovCFGP_InitEnvironmentIniFile(const char* ini_path, const char* instance,
                                   KovProfileBuffer* cfg, int set_env) {
    *cfg = nullptr;
    const char* used = (instance && *instance) ? instance : kDefaultInstance;
    std::string section = std::string("@SRV@_") + used;

    KovProfileBuffer ini = nullptr;
    if (KovPROF_ReadBuffer(ini_path, &ini, 0) != 0) return kKovCfgIniRead;

    KovProfileBuffer out = nullptr;
    int rc = 0;
    for (const char* key : kInstanceKeys) {
        std::string value = Lookup(section.c_str(), key, "", ini);
        if (value.empty()) continue;
        if (!Write(section.c_str(), key, value.c_str(), &out)) {
            rc = kKovCfgKeyCopy;
            break;
        }
    }
    if (rc == 0 && !Lookup(section.c_str(), "SRVR_VT_CFG", "", out).empty()) {
        for (const FileInfo& info : kFiles) {
            std::string path = Lookup(section.c_str(), info.key, "", ini);
            if (path.empty()) continue;
            rc = ProcessFile(info, path, &out, set_env);
            if (rc != 0) break;
        }
    }
    std::free(ini);
    if (rc != 0) {
        std::free(out);
        return rc;
    }
    *cfg = out;
    return 0;
}

int KovCFG_InitEnvironment(const char* instance, KovProfileBuffer* cfg) {
    char path[ZELVT_PATH_SIZE];
    if (ZelVT_GetCommandPath(ZELVT_CMD_ZEL_INI, path, sizeof path) == 0) {
        *cfg = nullptr;
        return kKovCfgIniRead;
    }
    return KovCFGP_InitEnvironmentIniFile(path, instance, cfg, 0);
}

int KovCFG_ParseCfgBufferArgs(const char* cfg, const char* section, const char* count_key,
                              const char* name_format, int* count, char*** array) {
    *count = 0;
    *array = nullptr;
    long n = NumberSetting(section, count_key, "0", cfg);
    if (n <= 0) return 0;
    if (n > kMaxListCount) return kKovCfgNoMemArray;

    // The number takes the place of the format's first "%d"; the format is
    // never handed to printf.
    std::string format = name_format ? name_format : "";
    std::size_t at = format.find("%d");

    char** list = static_cast<char**>(std::calloc(static_cast<std::size_t>(n), sizeof(char*)));
    if (!list) return kKovCfgNoMemArray;
    for (long i = 0; i < n; ++i) {
        std::string key = format;
        if (at != std::string::npos) key.replace(at, 2, std::to_string(i + 1));
        std::string value = Lookup(section, key.c_str(), "", cfg);
        list[i] = ZelOS_strdup(value.c_str());
        if (!list[i]) {
            KovCFG_FreeCfgArgs(static_cast<int>(n), list);
            return kKovCfgNoMemCopy;
        }
    }
    *count = static_cast<int>(n);
    *array = list;
    return 0;
}

int KovCFG_FreeCfgArgs(int count, char** array) {
    if (array) {
        for (int i = 0; i < count; ++i) std::free(array[i]);
        std::free(array);
    }
    return count;
}

void KovCFG_SetMsgPoster(KovCFGMsgPoster poster) {
    g_poster.store(poster);
}

int KovPRIVP_GetServerConnectionInfo(const char* ini_path, const char* instance, int server_mode,
                                     KovConnectInfo* block) {
    const char* used = (instance && *instance) ? instance : kDefaultInstance;
    std::string section = std::string("@SRV@_") + used;
    std::uint16_t remembered_port = block->kind == kKovConnTcpIp ? block->port : 0;

    // A local client's block is a server's, but the environment is never
    // touched for it: it runs in an application's process.
    const bool local_client = server_mode == kKovCfgLocalClient;
    const bool server = server_mode != 0 && !local_client;
    // Only a server fills the environment, and only the first time.
    int set_env = server && !g_env_done.load() ? 1 : 0;
    KovProfileBuffer cfg = nullptr;
    int rc = KovCFGP_InitEnvironmentIniFile(ini_path, instance, &cfg, set_env);
    if (rc != 0) {
        if (server) {
            PostFailure(rc, __LINE__);
            return 6;
        }
        cfg = nullptr;  // a client goes on with every default
    } else if (set_env) {
        g_env_done.store(true);
    }

    const char* sec = section.c_str();
    long protocol = NumberSetting(sec, "PROTOCOL", "0", cfg);
    block->flags1 |= kKovCF1AllLevels;
    block->flags2 |= kKovCF2AllLevels;

    long kind = 0;
    if (server || local_client) {
        kind = kKovConnLocal;
    } else {
        kind = protocol == 0 ? kKovConnTcpIp : protocol;
        if (NumberSetting(sec, "COMPRESS", "1", cfg) == 0) block->flags1 |= kKovCF1NoRecompress;
        if (NumberSetting(sec, "COMPRESS_MISC", "1", cfg) == 0) {
            block->flags1 |= kKovCF1NoMsgCompress;
        }
        if (NumberSetting(sec, "COMPRESS_DOCQ", "0", cfg) == 0) {
            block->flags2 |= kKovCF2NoDocQueryCompress;
        }
        if (NumberSetting(sec, "DISCONNECT", "0", cfg) != 0) {
            block->flags1 |= kKovCF1EndAfterExchange;
        }
    }
    // A kind outside 16 bits is no kind at all (and fails below).
    block->kind = (kind >= 0 && kind <= 65535) ? static_cast<std::uint16_t>(kind) : 0;

    if (block->kind == kKovConnLocal) {
        std::string srvr_instance = Lookup(sec, "SRVR_INSTANCE", used, cfg);
        char* copy = nullptr;
        if (ZelOS_stricmp(srvr_instance.c_str(), kDefaultInstance) != 0) {
            copy = ZelOS_strdup(srvr_instance.c_str());
            if (!copy) {
                std::free(cfg);
                return 9;
            }
        }
        for (const FlagSetting& f : kServerFlags) {
            if (NumberSetting(sec, f.key, f.def, cfg) == 0) continue;
            if (f.word == 1) {
                block->flags1 |= f.bit;
            } else {
                block->flags2 |= f.bit;
            }
        }
        long listener = (protocol == 0 || protocol == 1) ? kKovConnTcpIp : protocol;
        std::uint16_t port = 0;
        if (listener != kKovConnTcpIp || !ReadPort(sec, cfg, &port)) {
            std::free(copy);
            std::free(cfg);
            return 6;
        }
        if (copy) block->instance = copy;
        block->cfg = cfg;
        block->listener_protocol = kKovConnTcpIp;
        block->listener.port = port;
        return 0;
    }

    // A client over TCP/IP: the host from the settings, else from HOST.
    rc = 0;
    std::string host = KovSET_CfgString(kKovSetSrvr, cfg);
    if (host.empty()) {
        host = Lookup(sec, "HOST", used, cfg);
        if (host == used && ZelOS_stricmp(used, kDefaultInstance) == 0) host = "localhost";
    }
    std::uint16_t port = remembered_port;
    if (host.size() >= sizeof block->host) {
        rc = 6;  // a cut host name would name some other host
    } else if (block->kind != kKovConnTcpIp) {
        rc = 6;
    } else if (port == 0 && !ReadPort(sec, cfg, &port)) {
        rc = 6;
    }
    if (rc == 0) {
        std::memset(block->host, 0, sizeof block->host);
        std::memcpy(block->host, host.data(), host.size());
        std::memset(block->transport, 0, sizeof block->transport);
        block->port = port;
    }
    std::free(cfg);
    return rc;
}

int KovPRIV_GetServerConnectionInfo(const char* instance, int server_mode, KovConnectInfo* block) {
    char path[ZELVT_PATH_SIZE];
    if (ZelVT_GetCommandPath(ZELVT_CMD_ZEL_INI, path, sizeof path) == 0) path[0] = '\0';
    return KovPRIVP_GetServerConnectionInfo(path, instance, server_mode, block);
}

void KovPRIV_FreeServerConnectionInfo(KovConnectInfo* block) {
    if (!block) return;
    std::free(block->instance);
    block->instance = nullptr;
    std::free(block->cfg);
    block->cfg = nullptr;
}

void* KovPRIV_SSetGetInfoFunc(void* user_data, const char* server_name, KovConnectInfo* block,
                              int node_flag) {
    if (user_data && server_name && node_flag == 0) {
        // The connection record begins with its server name, 255 bytes.
        const char* name = static_cast<const char*>(user_data);
        std::string own(name, strnlen(name, 255));
        if (ZelOS_stricmp(own.c_str(), server_name) == 0) return user_data;
    }
    KovPRIV_GetServerConnectionInfo(server_name, 0, block);
    return nullptr;
}

int KovPRIV_SSetGetInfoFunc2(void*, const char* instance, KovConnectInfo* block) {
    KovPRIV_GetServerConnectionInfo(instance, 0, block);
    return 0;
}
