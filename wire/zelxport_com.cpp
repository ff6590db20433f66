// The transport call table of a connection: filling it from the built-in
// TCP/IP transport or from an alternative transport library, the acceptance
// test for such a library, and unloading it again. The entries themselves
// are the transport's (wire/zelsock.cpp for the built-in one).

#include <cstring>
#include <string>

#include "wire/zelsock.h"
#include "wire/zelxport.h"

const char* const kKovCOMSlotNames[17] = {
    nullptr,
    "KovCOM_ClientConnect",
    "KovCOM_ClientDisconnect",
    "KovCOM_ServerInit",
    "KovCOM_ServerTerm",
    "KovCOM_ServerConnect",
    "KovCOM_ServerDisconnect",
    "KovCOM_Recv",
    "KovCOM_Send",
    "KovCOM_Cancel",
    "KovCOM_Flags",
    "KovCOM_Info",
    "KovCOM_Version",
    "KovCOM_Init",
    "KovCOM_Term",
    "KovCOM_HostInfo",
    "KovCOM_Options",
};

namespace {

// The table as an array of its 17 pointer-sized slots.
void** Slots(KovCOMFuncs* table) {
    return reinterpret_cast<void**>(table);
}

// The built-in entry of each slot, as the fallback of a lookup by name.
void* BuiltIn(int slot) {
    KovCOMFuncs builtin;
    KovCOM_GetFuncs(&builtin);
    return Slots(&builtin)[slot];
}

// The path to load for a library name: a bare name is looked for in the
// connect block's exit directory, the directory of transport libraries.
std::string LibraryPath(const KovConnectInfo* info, const char* name) {
    if (name == nullptr || *name == '\0') return "";
    if (std::strchr(name, '/') != nullptr) return name;
    const size_t dir_len = strnlen(info->exit_dir, sizeof info->exit_dir);
    if (dir_len == 0 || dir_len == sizeof info->exit_dir) return name;
    std::string path(info->exit_dir, dir_len);
    if (path.back() != '/') path += '/';
    return path + name;
}

}  // namespace

const char* KovXPORTP_LibraryName(const KovConnectInfo* info) {
    if (info == nullptr) return nullptr;
    const std::intptr_t word = info->kind == kKovConnTcpIp ? info->reserved2 : info->reserved1;
    return reinterpret_cast<const char*>(word);
}

void KovXPORTP_SetLibraryName(KovConnectInfo* info, const char* name) {
    if (info == nullptr) return;
    const auto word = reinterpret_cast<std::intptr_t>(name);
    if (info->kind == kKovConnTcpIp) {
        info->reserved2 = word;
    } else {
        info->reserved1 = word;
    }
}

int KovXPORTP_InitFunc(KovConnectInfo* info, KovCOMFuncs* table, int /*side*/) {
    if (table == nullptr) return kKovCSNoTransport;
    std::memset(table, 0, sizeof *table);
    const std::string path = info != nullptr ? LibraryPath(info, KovXPORTP_LibraryName(info)) : "";

    // An empty path gives a handle without a library: every lookup below
    // then yields the built-in entry.
    ZelOSLibHandle* lib = ZelOS_LoadLibrary(path.c_str(), nullptr);
    if (lib == nullptr) return kKovCSNoTransport;
    auto refuse = [&]() {
        std::memset(table, 0, sizeof *table);
        ZelOS_FreeLibrary(lib);
        return kKovCSNoTransport;
    };

    auto get_funcs = reinterpret_cast<KovCOMGetFuncsFunc>(ZelOS_GetProcAddress(
        lib, "KovCOM_GetFuncs", nullptr, reinterpret_cast<void*>(&KovCOM_GetFuncs)));
    if (get_funcs == nullptr) return refuse();
    get_funcs(table);
    // Whatever the library put in slot 0 is not its handle; ours goes there.
    table->library = nullptr;

    void** slots = Slots(table);
    for (int slot = 1; slot <= 16; ++slot) {
        if (slots[slot] == nullptr) {
            slots[slot] = ZelOS_GetProcAddress(lib, kKovCOMSlotNames[slot], nullptr, BuiltIn(slot));
        }
    }
    for (int slot = 1; slot <= 16; ++slot) {
        if (slots[slot] == nullptr) return refuse();
    }
    if (table->Version() != kKovCOMVersion) return refuse();

    if (lib->library == nullptr) {
        // The built-in transport: slot 0 stays empty.
        ZelOS_FreeLibrary(lib);
    } else {
        table->library = lib;
    }
    return 0;
}

void KovXPORTP_TermFunc(KovCOMFuncs* table) {
    if (table == nullptr) return;
    if (table->library != nullptr) ZelOS_FreeLibrary(table->library);
    std::memset(table, 0, sizeof *table);
}
