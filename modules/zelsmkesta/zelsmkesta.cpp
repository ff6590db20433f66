// The archive storage plug-in "zelsmkesta": a small, durable, versioned
// archive of objects kept as files under one directory tree, loaded by the
// server's archive storage bridge from its exit directory.
//
// This file holds the entry points, the only symbols the plug-in exports
// (zelsmkesta.map): KovSMSP_GetFuncs and the five it fills in. Start-up
// reads the settings (kesta_settings.h) and keeps them in the word of the
// plug-in record that the server leaves to the plug-in, so that every
// session built on that record, and nothing else, shares them; each
// session (kesta_sms.h) works on the files of one storage node
// (kesta_files.h).
//
// Test-only builds of the same source change what the server sees of it:
// ZELSMKESTA_VERSION (the interface version reported),
// ZELSMKESTA_NO_GETFUNCS (no KovSMSP_GetFuncs), ZELSMKESTA_GETFUNCS_SLOTS
// (how many slots it fills, in table order) and ZELSMKESTA_GETFUNCS_RC (its
// answer). They are built into test directories and never installed.

#include <errno.h>

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "modules/zelsmkesta/kesta_names.h"
#include "modules/zelsmkesta/kesta_settings.h"
#include "modules/zelsmkesta/kesta_sms.h"
#include "storage/zelsmsms.h"

#ifndef ZELSMKESTA_VERSION
#define ZELSMKESTA_VERSION kKovSMSPVersion
#endif
#ifndef ZELSMKESTA_GETFUNCS_SLOTS
#define ZELSMKESTA_GETFUNCS_SLOTS 5
#endif
#ifndef ZELSMKESTA_GETFUNCS_RC
#define ZELSMKESTA_GETFUNCS_RC 0
#endif

namespace {

constexpr int kKindTeglo = 4;

// The server kind of the last start-up: KovSMSP_Server takes no record.
std::atomic<int> g_server_kind{0};

KestaSettings* SettingsOf(const KovSMSPlugin* plugin) {
    return plugin ? static_cast<KestaSettings*>(plugin->plugin_word) : nullptr;
}

void Put(SMSError* error, long rc, long reason, const char* explanation) {
    if (error == nullptr) return;
    *error = SMSError(kSMSRCStorageManager, rc, reason);
    error->explanation(explanation);
}

}  // namespace

extern "C" {

int KovSMSP_Version() {
    return ZELSMKESTA_VERSION;
}

int KovSMSP_Server() {
    return g_server_kind;
}

int KovSMSP_Startup(SMSError* error, KovSMSPlugin* plugin) {
    if (plugin == nullptr) {
        Put(error, kKestaRcUnusable, EINVAL, "no plug-in record");
        return 0;
    }
    try {
        auto settings = std::make_unique<KestaSettings>();
        SMSError failure;
        const bool read = KestaReadSettings(settings.get(), &failure);
        g_server_kind = settings->server_kind;
        if (!read) {
            if (error) *error = failure;
            return 0;
        }
        if (settings->startup.set) {
            Put(error, settings->startup.rc, settings->startup.reason, "forced answer of startup");
            return 0;
        }
        const bool thread_safe = settings->thread_safe;
        delete SettingsOf(plugin);
        plugin->plugin_word = settings.release();
        return thread_safe ? 1 : 0;
    } catch (const std::exception&) {
        Put(error, kKestaRcUnusable, ENOMEM, "out of memory");
        return 0;
    }
}

int KovSMSP_Shutdown(SMSError* error, KovSMSPlugin* plugin) {
    std::unique_ptr<KestaSettings> settings(SettingsOf(plugin));
    if (plugin) plugin->plugin_word = nullptr;
    if (settings && settings->shutdown.set) {
        Put(error, settings->shutdown.rc, settings->shutdown.reason, "forced answer of shutdown");
        return static_cast<int>(settings->shutdown.rc);
    }
    return 0;
}

// The session's node directory is named by the node's logon (text 1) on
// server kinds 0 and 3, by the node name (text 4) on kind 4; "default" when
// empty. The password (text 2) is not used: the archive is a local tree.
SMS* KovSMSP_BuildSMS(int node_kind, const char* text1, const char*, const char*, SMSError* error,
                      const char* text4, KovSMSPlugin* plugin) {
    const KestaSettings* settings = SettingsOf(plugin);
    if (settings == nullptr) {
        Put(error, 2, EINVAL, "the plug-in is not started");
        return nullptr;
    }
    if (settings->build.set) {
        Put(error, settings->build.rc, settings->build.reason, "forced answer of build");
        return nullptr;
    }
    try {
        const char* node = settings->server_kind == kKindTeglo ? text4 : text1;
        const std::string node_dir = node && *node ? node : "default";
        const std::string instance = plugin->instance && *plugin->instance ? plugin->instance : "_";
        if (!KestaValidNode(node_dir) || !KestaValidNode(instance)) {
            Put(error, 2, EINVAL, "the node or instance name cannot name a directory");
            return nullptr;
        }
        SMS* sms =
            new KestaSMS(*settings, settings->root + "/" + instance + "/" + node_dir, node_kind);
        Put(error, 0, 0, nullptr);
        return sms;
    } catch (const std::exception&) {
        Put(error, 2, ENOMEM, "out of memory");
        return nullptr;
    }
}

#ifndef ZELSMKESTA_NO_GETFUNCS
int KovSMSP_GetFuncs(KovSMSPFuncs* funcs) {
    if (funcs == nullptr) return 1;
    funcs->KovSMSP_Version = KovSMSP_Version;
    funcs->KovSMSP_Startup = KovSMSP_Startup;
#if ZELSMKESTA_GETFUNCS_SLOTS > 2
    funcs->KovSMSP_Shutdown = KovSMSP_Shutdown;
    funcs->KovSMSP_BuildSMS = KovSMSP_BuildSMS;
    funcs->KovSMSP_Server = KovSMSP_Server;
#endif
    return ZELSMKESTA_GETFUNCS_RC;
}
#endif

}  // extern "C"
