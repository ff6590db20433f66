// Settings of the archive plug-in, read once when it starts.
//
//   ZEL_SMS_ROOT            the archive's root directory; when unset, ROOT=
//                           in "zelsmkesta.cfg" of the install's config
//                           directory (found from the plug-in's own path).
//   ZEL_SMS_FSYNC           1 (default): data and directories are synced
//                           before a store reports success; 0: not.
//   ZEL_SMS_RETENTION_DAYS  0 (default) off; N from 1 to 36500 refuses to
//                           remove an object or version younger than N
//                           days; -1 refuses every removal.
//   ZEL_SMS_THREAD_SAFE     0 makes the plug-in ask the server to serialise
//                           its sessions; anything else: thread-safe.
//   ZEL_SMS_SERVER_KIND     the server kind reported (0, 3 or 4; default 0).
//   ZEL_SMS_FAULTS          for tests only: answers forced on operations,
//                           "op=rc[/reason]" or "retrieve=empty", separated
//                           by commas; ops: startup, shutdown, build, store,
//                           retrieve, query, remove.
//
// The server puts the lines of an instance's settings file into its
// environment, so these may be set there as well.

#ifndef MODULES_ZELSMKESTA_KESTA_SETTINGS_H_
#define MODULES_ZELSMKESTA_KESTA_SETTINGS_H_

#include <string>

class SMSError;

// An answer forced on one operation.
struct KestaFault {
    bool set = false;
    bool empty = false;  // retrieve: rc 0 with no data
    long rc = 0;
    long reason = 0;
};

struct KestaSettings {
    std::string root;  // absolute, without a trailing '/'
    bool fsync = true;
    int retention_days = 0;
    bool thread_safe = true;
    int server_kind = 0;
    KestaFault startup, shutdown, build, store, retrieve, query, remove;
};

// The start-up failure of an unusable root or setting.
inline constexpr long kKestaRcUnusable = 10001;

// Reads the settings and checks the root: a directory this process can
// write into. True, or false with rc 10001 and the reason in `error`.
bool KestaReadSettings(KestaSettings* settings, SMSError* error);

#endif  // MODULES_ZELSMKESTA_KESTA_SETTINGS_H_
