// Reading the archive plug-in's settings (kesta_settings.h): environment
// variables, and the root from "zelsmkesta.cfg" in the config directory of
// the install tree that holds the plug-in (<base>/bin/exits/zelsmkesta gives
// <base>/config/zelsmkesta.cfg).

#include "modules/zelsmkesta/kesta_settings.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/zelsettings.h"
#include "storage/zelsmsms.h"

namespace {

// Fills a KestaSettings from the environment and finds and checks the archive root.
// KestaReadSettings reads the numbers first, then the forced answers, and the root last; the first
// step that fails ends the reading. Each failure passes through Fail, which fills the caller's
// error and returns false, so a helper can report and leave in one statement. Because the settings
// are written as they are read, a false answer can leave them partly filled.
bool Fail(SMSError* error, long reason, const std::string& text) {
    *error = SMSError(kSMSRCStorageManager, kKestaRcUnusable, reason);
    error->explanation(text.c_str());
    return false;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // A line from a file with CRLF ends still carries its '\r' after getline, so it is cut here
    // too.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A whole decimal number, or false.
bool ParseLong(std::string_view text, long* value) {
    // strtol needs a terminated string, and a view may end in the middle of a longer list, so the
    // text is copied first.
    std::string s(Trim(text));
    if (s.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older value would make
    // a good number fail.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

// An integer setting from the environment: its default when unset.
bool ReadNumber(KovSetting id, long* value, SMSError* error) {
    const char* name = KovSET_Row(id).key;
    const char* text = KovSET_Env(id);
    *value = KovSET_DefaultNumber(id);
    // Unset and empty count alike: the default stored just above stands.
    if (text == nullptr || *text == '\0') return true;
    if (!ParseLong(text, value)) return Fail(error, EINVAL, std::string(name) + " is not a number");
    return true;
}

// "op=rc[/reason]" or "retrieve=empty", separated by commas.
bool ReadFaults(KestaSettings* s, SMSError* error) {
    const char* text = KovSET_Env(kKovSetSmsFaults);
    std::string_view rest = text ? text : "";
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = Trim(rest.substr(0, comma));
        // Without the test for npos, comma + 1 would wrap to 0 and the last item would be read
        // again without end.
        rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
        if (item.empty()) continue;

        std::size_t eq = item.find('=');
        std::string_view op = Trim(item.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? "" : Trim(item.substr(eq + 1));
        // The table points into the settings being filled, so the matching entry is written in
        // place. An operation named twice keeps what both items set.
        const std::pair<const char*, KestaFault*> ops[] = {
            {"startup", &s->startup}, {"shutdown", &s->shutdown}, {"build", &s->build},
            {"store", &s->store},     {"retrieve", &s->retrieve}, {"query", &s->query},
            {"remove", &s->remove},
        };
        KestaFault* fault = nullptr;
        for (const auto& [name, f] : ops)
            if (op == name) fault = f;
        if (fault == nullptr)
            return Fail(error, EINVAL, "ZEL_SMS_FAULTS names an unknown operation");

        fault->set = true;
        if (fault == &s->retrieve && value == "empty") {
            fault->empty = true;
            continue;
        }
        // "store=2/28" gives rc 2 and reason 28; "store=2" has no slash and leaves the reason as
        // it was, 0 by default. An item without "=" has an empty value, which ParseLong rejects.
        std::size_t slash = value.find('/');
        bool ok = ParseLong(value.substr(0, slash), &fault->rc);
        if (ok && slash != std::string_view::npos)
            ok = ParseLong(value.substr(slash + 1), &fault->reason);
        if (!ok) return Fail(error, EINVAL, "ZEL_SMS_FAULTS has a value that is not rc[/reason]");
    }
    return true;
}

// The path of "zelsmkesta.cfg" beside this plug-in's install tree, or
// empty when the plug-in's own path cannot be learned.
std::string ConfigFile() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KestaReadSettings), &info) == 0 ||
        info.dli_fname == nullptr)
        return "";
    std::string path = info.dli_fname;
    // <base>/bin/exits/zelsmkesta: three levels up is the base.
    for (int level = 0; level < 3; ++level) {
        // "/opt/z/bin/exits/zelsmkesta" shrinks to "/opt/z/bin/exits", "/opt/z/bin" and then
        // "/opt/z". A path with fewer than three separators gives the empty answer.
        std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return "";
        path.erase(slash);
    }
    return path + "/config/zelsmkesta.cfg";
}

// ROOT= of the config file: true with the value (possibly empty), or
// false when the file cannot be read.
bool ReadRootFromFile(const std::string& file, std::string* root) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = Trim(line);
        // Reading goes on after a match, so the last ROOT= line wins, even when its value is
        // empty.
        if (l.substr(0, 5) == "ROOT=") *root = std::string(Trim(l.substr(5)));
    }
    return true;
}

bool ReadRoot(KestaSettings* s, SMSError* error) {
    const char* env = KovSET_Env(kKovSetSmsRoot);
    if (env != nullptr && *env != '\0') {
        s->root = env;
    } else {
        std::string file = ConfigFile();
        if (file.empty())
            return Fail(error, ENOENT, "the plug-in cannot find its config directory");
        if (!ReadRootFromFile(file, &s->root))
            return Fail(error, errno ? errno : ENOENT, "cannot read " + file);
        if (s->root.empty()) return Fail(error, ENOENT, "no ROOT= in " + file);
    }
    while (s->root.size() > 1 && s->root.back() == '/') s->root.pop_back();

    // Both branches above leave at least one character and the trimming stops at a single "/", so
    // front() has something to read.
    if (s->root.front() != '/')
        return Fail(error, EINVAL, "the archive root is not an absolute path");
    struct stat st {};
    // stat follows links, so the root itself may be a link to a directory.
    if (stat(s->root.c_str(), &st) != 0)
        return Fail(error, errno, "the archive root " + s->root + " cannot be examined");
    if (!S_ISDIR(st.st_mode))
        return Fail(error, ENOTDIR, "the archive root " + s->root + " is not a directory");
    // Creating entries in a directory takes both write and search permission.
    if (access(s->root.c_str(), W_OK | X_OK) != 0)
        return Fail(error, errno, "the archive root " + s->root + " is not writable");
    return true;
}

}  // namespace

bool KestaReadSettings(KestaSettings* s, SMSError* error) {
    *s = KestaSettings{};
    long fsync = 1, retention = 0, thread_safe = 1, kind = 0;
    if (!ReadNumber(kKovSetSmsFsync, &fsync, error) ||
        !ReadNumber(kKovSetSmsRetentionDays, &retention, error) ||
        !ReadNumber(kKovSetSmsThreadSafe, &thread_safe, error) ||
        !ReadNumber(kKovSetSmsServerKind, &kind, error) || !ReadFaults(s, error))
        return false;
    // Checked while still a long, so the later cast to int cannot change the value.
    if (retention < -1 || retention > 36500)
        return Fail(error, EINVAL, "ZEL_SMS_RETENTION_DAYS must be -1 to 36500");
    s->fsync = fsync != 0;
    s->retention_days = static_cast<int>(retention);
    s->thread_safe = thread_safe != 0;
    // Set before the root is checked: KovSMSP_Startup publishes the server kind even when this
    // function then fails on the root.
    s->server_kind = static_cast<int>(kind);
    return ReadRoot(s, error);
}
