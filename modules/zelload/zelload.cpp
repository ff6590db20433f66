// zelload: stand-in for the installation's loader, as the server runs it to
// store an exported segment file in the "System Migration" group.
//
//   zelload -h INSTANCE -f -n -v -a APPLICATION -g GROUP -u USER -p "" -P NONCE FILE
//
// It reads the generic index file "FILE.ind" (a header naming the fields,
// then per piece the field values, the file, the offset and the length),
// connects to the instance's server on this machine (the loopback address
// and the port of the instance's section), logs on as USER with the loader
// credential (the nonce from the command line, the rest from
// ZEL_LOADER_TOKEN in its environment, which only the server that started
// it can have set) and adds one document per piece to GROUP under
// APPLICATION. The exit status is 0 when every piece was stored, else 1
// with one line on standard error saying which step failed.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/zelcfg.h"
#include "platform/zelicu.h"
#include "platform/zelvt.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_impexp.h"
#include "request/zelcs_session.h"
#include "request/zelcs_storage.h"
#include "server/zelcs_core.h"
#include "wire/zelxdr.h"
#include "wire/zelxdrcs_doc.h"
#include "wire/zelxport_client.h"

namespace {

constexpr std::uint32_t kChunk = 64 * 1024;

struct Options {
    std::string instance, appl, group, user, nonce, file;
};

// The arguments as the server passes them; false for anything else.
bool Parse(int argc, char** argv, Options* o) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string ignored;
        if (a == "-f" || a == "-n" || a == "-v") continue;
        if (a == "-h") {
            if (!value(&o->instance)) return false;
        } else if (a == "-a") {
            if (!value(&o->appl)) return false;
        } else if (a == "-g") {
            if (!value(&o->group)) return false;
        } else if (a == "-u") {
            if (!value(&o->user)) return false;
        } else if (a == "-p") {
            if (!value(&ignored)) return false;
        } else if (a == "-P") {
            if (!value(&o->nonce)) return false;
        } else {
            break;
        }
    }
    if (i != argc - 1) return false;
    o->file = argv[i];
    // An empty file would name the index ".ind" of the working directory.
    return !o->instance.empty() && !o->appl.empty() && !o->group.empty() && !o->user.empty() &&
           !o->nonce.empty() && !o->file.empty();
}

// One record of the index file.
struct Piece {
    std::string name;
    int sequence = 0;
    std::int32_t agid = 0;
    std::string appl_id;
    std::string path;
    long long offset = 0;
    long long length = 0;
};

// Reads a whole line as a decimal number within [low, high]: digits with
// an optional leading minus, nothing before or after them. strtoll alone
// would take an empty line (or leading blanks) as a number.
bool ParseWhole(const std::string& text, long long low, long long high, long long* value) {
    const std::size_t digits = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (text.size() == digits) return false;
    for (std::size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < low || number > high) return false;
    *value = number;
    return true;
}

// Reads the generic index file: its header, then seven lines per piece.
// false, with one line on standard error naming the file's line, for a
// missing header, a piece cut short, or a number that is empty, partial or
// out of range.
bool ReadIndex(const std::string& path, std::vector<Piece>* pieces) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "zelload: %s cannot be read\n", path.c_str());
        return false;
    }
    long line_number = 0;
    auto next = [&](std::string* line) {
        if (!std::getline(in, *line)) return false;
        ++line_number;
        return true;
    };
    auto refuse = [&](const char* what) {
        std::fprintf(stderr, "zelload: %s line %ld: %s\n", path.c_str(), line_number, what);
        return false;
    };
    std::string line;
    const char* header[] = {"FIELD NAMES BEGIN:", "obj_name", "sequence", "agid", "appl_id",
                            "FIELD NAMES END:"};
    for (const char* h : header) {
        if (!next(&line)) return refuse("the header is cut short");
        if (line != h) return refuse("not the expected header line");
    }
    // The number on the next line, in [low, high].
    auto number = [&](const char* what, long long low, long long high, long long* value) {
        if (!next(&line)) return refuse("the piece is cut short");
        if (!ParseWhole(line, low, high, value)) return refuse(what);
        return true;
    };
    for (;;) {
        Piece p;
        if (!next(&p.name)) break;
        long long seq = 0, agid = 0;
        if (!number("the sequence is not a number", INT16_MIN, INT16_MAX, &seq) ||
            !number("the application group id is not a number", INT32_MIN, INT32_MAX, &agid))
            return false;
        if (!next(&p.appl_id) || !next(&p.path)) return refuse("the piece is cut short");
        if (!number("the offset is not a number", 0, LLONG_MAX, &p.offset) ||
            !number("the length is not a number", 0, kKovSysMigrPieceSize, &p.length))
            return false;
        p.sequence = static_cast<int>(seq);
        p.agid = static_cast<std::int32_t>(agid);
        pieces->push_back(p);
    }
    return in.eof();
}

// Hands out one piece of the segment file in chunks.
struct Reader {
    std::FILE* file = nullptr;
    long long left = 0;
    bool failed = false;
};

int ReadChunk(void* data, char** bytes, std::uint32_t* length) {
    auto* r = static_cast<Reader*>(data);
    *bytes = nullptr;
    *length = 0;
    if (r->left <= 0 || r->failed) return 1;
    const auto n = static_cast<std::uint32_t>(std::min<long long>(kChunk, r->left));
    char* buffer = static_cast<char*>(std::malloc(n));
    if (buffer == nullptr || std::fread(buffer, 1, n, r->file) != n) {
        std::free(buffer);
        r->failed = true;
        return -2;
    }
    r->left -= n;
    *bytes = buffer;
    *length = n;
    return 1;
}

// Says which step failed; 1, the exit status.
int Fail(const char* what, int rc = 0) {
    if (rc != 0) {
        std::fprintf(stderr, "zelload: %s (result %d)\n", what, rc);
    } else {
        std::fprintf(stderr, "zelload: %s\n", what);
    }
    return 1;
}

int KeepFirstGroup(void* data, void* row) {
    auto** slot = static_cast<KovApplGroup**>(data);
    if (*slot != nullptr) return 1;
    *slot = static_cast<KovApplGroup*>(row);
    return 0;
}

// Stores each piece as a document. true when all were stored.
bool Store(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageSet* set,
           const std::vector<Piece>& pieces) {
    int name = -1, sequence = -1, agid = -1, appl_id = -1;
    for (std::uint16_t i = 0; i < group->field_count; ++i) {
        const std::string f = group->fields[i].name;
        if (f == "obj_name") name = i;
        if (f == "sequence") sequence = i;
        if (f == "agid") agid = i;
        if (f == "appl_id") appl_id = i;
    }
    if (name < 0 || sequence < 0 || agid < 0 || appl_id < 0) return false;
    for (const Piece& p : pieces) {
        std::vector<KovField> values(group->field_count);
        std::string n = p.name, id = p.appl_id;
        values[name].str = n.data();
        values[sequence].i16 = static_cast<std::int16_t>(p.sequence);
        values[agid].i32 = p.agid;
        values[appl_id].str = id.data();
        Reader reader;
        reader.file = std::fopen(p.path.c_str(), "rb");
        if (reader.file == nullptr) return false;
        reader.left = p.length;
        bool ok = std::fseek(reader.file, static_cast<long>(p.offset), SEEK_SET) == 0;
        if (ok) {
            KovDocHandle handle{};
            server->row_user_data = &reader;
            const char comp = appl->doc_comp_type != '\0' ? appl->doc_comp_type : 'N';
            ok = KovCS_DocAdd(server, group, set, values.data(), &handle, 'N', comp, ReadChunk) ==
                     0 &&
                 !reader.failed;
            server->row_user_data = nullptr;
            (void)ZelXDR_Free(ZelXDR_KovDocHandle, &handle);
        }
        std::fclose(reader.file);
        if (!ok) return false;
    }
    return true;
}

int Run(const Options& o) {
    const char* token = std::getenv(kKovLoaderTokenEnv);
    if (token == nullptr || *token == '\0') return Fail("no loader credential");
    std::vector<Piece> pieces;
    if (!ReadIndex(o.file + ".ind", &pieces)) return Fail("unusable index file");

    char locale[ZELVT_PATH_SIZE] = {};
    ZelVT_GetLocaleDir(locale, sizeof locale);
    KovIcuStartup* icu = nullptr;
    if (KovICU_Startup(&icu, locale) != 0) return Fail("no code-page layer");
    auto* server = new KovServer{};
    server->os.code_page = 819;
    server->cvt_cache = icu;
    int result = 1;
    if (KovPRIV_GetServerConnectionInfo(o.instance.c_str(), 0, &server->conn) != 0) {
        Fail("no connection settings for the instance");
    } else {
        // The server that started the loader is on this machine and takes
        // its credential only from there: the port is the instance's, the
        // host the loopback address whatever the section names.
        std::memset(server->conn.host, 0, sizeof server->conn.host);
        std::strcpy(server->conn.host, "127.0.0.1");
        std::string password = std::string(kKovLoaderPasswordPrefix) + o.nonce + ":" + token;
        KovUser row{};
        int rc = KovCS_ServerLogin(server, o.user.c_str(), password.c_str(), &row);
        std::fill(password.begin(), password.end(), '\0');
        KovApplGroup* group = nullptr;
        KovStorageSet* set = nullptr;
        if (rc == 0) {
            // The group has no row for everybody: it is found through the
            // user's own permission row.
            const std::string cond = "= '" + o.group + "'";
            const std::string ids = "= " + std::to_string(row.uid);
            server->row_user_data = &group;
            rc = KovCS_ApplGroupQuery(server, 1, 1, 1, ids.c_str(), cond.c_str(), nullptr, 0,
                                      KeepFirstGroup);
            server->row_user_data = nullptr;
            if (rc == 0 && group == nullptr) rc = 11;
        }
        KovAppl* appl = nullptr;
        for (std::uint16_t i = 0; rc == 0 && i < group->appl_count; ++i) {
            if (o.appl == group->appls[i].name) appl = &group->appls[i];
        }
        if (rc == 0 && appl == nullptr) rc = 11;
        if (rc == 0 && group->sid != 0)
            rc = KovCS_StorageSetGetInfo(server, group->sid, nullptr, nullptr, &set);
        if (rc != 0) {
            Fail("request failed", rc);
        } else if (Store(server, group, appl, set, pieces)) {
            result = 0;
        } else {
            Fail("storing a piece failed");
        }
        KovCS_StorageSetFree(set);
        KovCS_ApplGroupFree(group);
        if (rc == 0 || rc == 12) KovCS_ServerLogoff(server);
    }
    KovCSP_FreeChain(server);
    KovXPORT_ClientClose(server);
    if (server->sec_id != nullptr) {
        std::free(server->sec_id->list);
        std::free(server->sec_id);
    }
    std::free(server->system);
    KovPRIV_FreeServerConnectionInfo(&server->conn);
    delete server;
    KovICU_Shutdown(icu);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) return 1;
    return Run(o);
}
