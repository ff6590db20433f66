// Loading and accepting a database driver module.
//
// The module of an engine is a shared library in the exit directory. It is
// accepted only when its call table is complete and it speaks interface
// version 8; a refused module is unloaded at once. An accepted module is
// never unloaded: contexts come and go, but the code their handles point
// into must stay, so the loader keeps one handle per module path for the
// life of the process and hands that same handle to every later load.
// Entries beyond the table are optional: they are looked up by name once,
// when a module is first accepted, and kept beside its handle.
//
// Every database start-up of every connection asks for its module. Once a
// path is accepted, its filled table is kept too, and later loads of that
// path copy it without asking the dynamic loader again: the loader would
// only find the same, already loaded object by its name (a file replaced
// at the path is never mapped in its place), and each of its calls takes
// the loader's process-wide lock, which every connection thread would
// queue on. A path that was refused is tried afresh at every load, so a
// module installed while the process runs is still found.
// Using the table is the rest of the database core's (zelsys.h).

#include "db/zeldbms.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/zelsettings.h"
#include "platform/zelvt.h"

namespace {

// The 38 entry names in slot order of KovDBMSFuncs.
constexpr const char* kEntryNames[] = {
    "KovDBMS_Cancel",
    "KovDBMS_ConnectionOptions",
    "KovDBMS_Export",
    "KovDBMS_GetCodePage",
    "KovDBMS_Import",
    "KovDBMS_Statistics",
    "KovDBMS_Version",
    "KovDBMS_DatabaseActivate",
    "KovDBMS_DatabaseBackup",
    "KovDBMS_DatabaseCleanLogs",
    "KovDBMS_DatabaseCreate",
    "KovDBMS_DatabaseDeactivate",
    "KovDBMS_DatabaseStart",
    "KovDBMS_DatabaseStop",
    "KovDBMS_DatabaseTableExport",
    "KovDBMS_DatabaseTableImport",
    "KovDBMS_DatabaseTableReorg",
    "KovDBMS_DatabaseTableRunstat",
    "ZelSQLAllocHandle",
    "ZelSQLBindCol",
    "ZelSQLBindParameter",
    "ZelSQLCancel",
    "ZelSQLConnect",
    "ZelSQLDisconnect",
    "ZelSQLEndTran",
    "ZelSQLExecDirect",
    "ZelSQLExecute",
    "ZelSQLFetch",
    "ZelSQLFreeHandle",
    "ZelSQLFreeStmt",
    "ZelSQLGetCursorName",
    "ZelSQLGetDiagRec",
    "ZelSQLGetInfo",
    "ZelSQLPrepare",
    "ZelSQLSetConnectAttr",
    "ZelSQLSetEnvAttr",
    "ZelSQLSetStmtAttr",
    "ZelSQLTransact",
};
constexpr int kEntries = sizeof kEntryNames / sizeof kEntryNames[0];
static_assert(kEntries == 38 && sizeof(KovDBMSFuncs) == kEntries * sizeof(void*),
              "the call table has one pointer per entry name");

// The table seen as its slots. Every member is a function pointer of the
// same size, so slot i is entry i.
void** Slots(KovDBMSFuncs* funcs) {
    return reinterpret_cast<void**>(funcs);
}

// An accepted module: its handle and the table it filled.
struct KeptModule {
    ZelOSLibHandle* library;
    KovDBMSFuncs funcs;
};

// Accepted modules by path, and the optional entries of each.
std::mutex g_modules_mu;
std::map<std::string, KeptModule>& Modules() {
    static auto* modules = new std::map<std::string, KeptModule>;
    return *modules;
}
std::map<const ZelOSLibHandle*, KovDBMSOptionalFuncs>& Optional() {
    static auto* optional = new std::map<const ZelOSLibHandle*, KovDBMSOptionalFuncs>;
    return *optional;
}

// The directory modules are loaded from, with a trailing '/'.
std::string ExitDir() {
    const char* user = KovSET_Env(kKovSetUserExitsDir);
    if (user && *user) {
        std::string dir(user);
        if (dir.back() != '/') dir += '/';
        return dir;
    }
    char dir[ZELVT_PATH_SIZE];
    if (ZelVT_GetExitDir(dir, sizeof dir) == 0) return {};
    return dir;
}

// Puts name=value into the environment unless it is there already.
void SetIfDifferent(KovSetting id, const std::string& value) {
    const char* now = KovSET_Env(id);
    if (!now || value != now) setenv(KovSET_Row(id).key, value.c_str(), 1);
}

// The engine client library of ORACLE finds its home and instance through
// the environment.
void PrepareOracle(const char* database, KovProfileBuffer cfg) {
    SetIfDifferent(kKovSetOracleHome, KovSET_CfgString(kKovSetZelOracleHome, cfg));
    std::string sid = database ? database : "";
    for (char& c : sid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SetIfDifferent(kKovSetOracleSid, sid);
    SetIfDifferent(kKovSetTwoTask, sid);
}

}  // namespace

const char* KovDBMSP_ModuleName(int kind) {
    switch (kind) {
        case 0:
            return "zelorvex";
        case 2:
            return "zelorcle";
        default:
            return "";
    }
}

ZelOSLibHandle* KovDBMS_LoadDBMS(int kind, const char* database, KovProfileBuffer cfg,
                                 KovDBMSFuncs* funcs) {
    std::memset(funcs, 0, sizeof *funcs);
    // An engine without a module is refused here: "loading" an empty path
    // would hand back the running program, whose own symbols could then
    // pass for a driver.
    const char* name = KovDBMSP_ModuleName(kind);
    if (!*name) return nullptr;
    if (kind == 2) PrepareOracle(database, cfg);

    std::string dir = ExitDir();
    if (dir.empty()) return nullptr;
    std::string path = dir + name + ".so";
    {
        std::lock_guard<std::mutex> lock(g_modules_mu);
        auto kept = Modules().find(path);
        if (kept != Modules().end()) {
            *funcs = kept->second.funcs;
            return kept->second.library;
        }
    }
    ZelOSLibHandle* library = ZelOS_LoadLibrary(path.c_str(), nullptr);
    if (!library || !library->library) {
        ZelOS_FreeLibrary(library);
        return nullptr;
    }

    bool ok = false;
    auto get = reinterpret_cast<KovDBMS_GetFuncsFn>(
        ZelOS_GetProcAddress(library, KOVDBMS_GETFUNCS_NAME, nullptr, nullptr));
    if (get && get(funcs) == 0) {
        void** slots = Slots(funcs);
        ok = true;
        for (int i = 0; i < kEntries; ++i) {
            if (!slots[i])
                slots[i] = ZelOS_GetProcAddress(library, kEntryNames[i], nullptr, nullptr);
            if (!slots[i]) ok = false;
        }
        ok = ok && funcs->KovDBMS_Version() == KOVDBMS_VERSION;
    }
    if (!ok) {
        std::memset(funcs, 0, sizeof *funcs);
        ZelOS_FreeLibrary(library);
        return nullptr;
    }

    // The first accepted load of a path is kept; one that raced with it
    // gives its own reference back and uses the kept handle and table (the
    // code is the same).
    std::lock_guard<std::mutex> lock(g_modules_mu);
    auto [it, inserted] = Modules().emplace(path, KeptModule{library, *funcs});
    if (!inserted) {
        ZelOS_FreeLibrary(library);
        *funcs = it->second.funcs;
    } else {
        KovDBMSOptionalFuncs& optional = Optional()[library];
        optional.ZelSQLRowCount = reinterpret_cast<ZelSQLRowCountFn>(
            ZelOS_GetProcAddress(library, "ZelSQLRowCount", nullptr, nullptr));
    }
    return it->second.library;
}

KovDBMSOptionalFuncs KovDBMS_OptionalFuncs(const ZelOSLibHandle* library) {
    std::lock_guard<std::mutex> lock(g_modules_mu);
    auto it = Optional().find(library);
    return it != Optional().end() ? it->second : KovDBMSOptionalFuncs{};
}

void KovDBMS_UnLoadDBMS(ZelOSLibHandle* library) {
    if (!library) return;
    {
        std::lock_guard<std::mutex> lock(g_modules_mu);
        for (const auto& [path, kept] : Modules())
            if (kept.library == library) return;
    }
    ZelOS_FreeLibrary(library);
}
