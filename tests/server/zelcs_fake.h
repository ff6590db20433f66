// A stand-in for the layers that the request-operation bracket opens: each
// entry counts its calls and can be told to fail, and the first entry of an
// operation can run a probe (to look at the ids and the mask inside it).
// Tests install it with Install() and remove it when the fixture ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server/zelcs_core.h"

namespace zelcsfake {

struct Layers {
    int db_startup = 0, db_shutdown = 0, db_init = 0, db_term = 0;
    int db_cancel_set = 0, db_cancel_clear = 0;
    int msg_init = 0, msg_term = 0;
    int sm_startup = 0, sm_shutdown = 0, sm_version = 0, sm_file_get = 0;
    int db_startup_rc = 0, db_init_rc = 0, msg_init_rc = 0, sm_startup_rc = 0, sm_version_rc = 0;
    int sm_file_get_rc = 0;
    std::string file_got;         // the path that the storage layer was asked for
    std::function<void()> probe;  // run by db_startup
};

inline Layers& L() {
    static Layers layers;
    return layers;
}

inline int DbStartup(KovServer*) {
    ++L().db_startup;
    if (L().probe) L().probe();
    return L().db_startup_rc;
}
inline int DbShutdown(KovServer*) {
    ++L().db_shutdown;
    return 0;
}
inline int DbInit(KovServer*) {
    ++L().db_init;
    return L().db_init_rc;
}
inline int DbTerm(KovServer*, int) {
    ++L().db_term;
    return 0;
}
inline void DbCancel(KovServer*, int flag) {
    ++(flag ? L().db_cancel_set : L().db_cancel_clear);
}
inline int DbCodePage(KovServer*, std::int32_t* cp) {
    *cp = 1208;
    return 0;
}
inline int DbVersion(KovServer*, char* buffer) {
    std::strcpy(buffer, "3.99.1");
    return 0;
}
inline int MsgInit(KovServer*, int) {
    ++L().msg_init;
    return L().msg_init_rc;
}
inline void MsgTerm() {
    ++L().msg_term;
}
inline KovCS SmStartup(KovServer*) {
    ++L().sm_startup;
    return L().sm_startup_rc;
}
inline KovCS SmShutdown(KovServer*) {
    ++L().sm_shutdown;
    return 0;
}
inline KovCS SmVersion(KovServer*, char* version) {
    ++L().sm_version;
    std::strcpy(version, "5.4.0");
    return L().sm_version_rc;
}
inline KovCS SmFileGet(KovServer* server, const char* name, KovCSDataCallback data) {
    ++L().sm_file_get;
    L().file_got = name;
    if (data != nullptr) {
        static char bytes[] = "abc";
        data(server->row_user_data, bytes, 3);
    }
    return L().sm_file_get_rc;
}

inline const KovCSSubsystems kTable = {
    DbStartup, DbShutdown, DbInit,    DbTerm,     DbCancel,  DbCodePage, DbVersion,
    MsgInit,   MsgTerm,    SmStartup, SmShutdown, SmVersion, SmFileGet,
};

inline void Install() {
    L() = Layers{};
    KovCS_SetSubsystems(&kTable);
}
inline void Remove() {
    KovCS_SetSubsystems(nullptr);
    L() = Layers{};
}

// The current file-creation mask, read without changing it.
inline mode_t CurrentUmask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

}  // namespace zelcsfake
