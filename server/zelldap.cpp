// LDAP logon: the directory exchange behind KovLDAP_Authenticate.
//
// Each call reads its settings from the environment, opens a handle for the
// service bind and the search, closes it, and opens a second handle for the
// bind that proves the user's password. Handles are never shared or kept, so
// calls from several connection threads run side by side. What a result means
// for the logon (refuse, or fall back to the server's own password check) is
// decided by the logon code.

#include "server/zelldap.h"

#include <ldap.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelos.h"
#include "platform/zelsettings.h"
#include "platform/zeltrace.h"

namespace {

std::atomic<int> g_timeout_seconds{kKovLDAPTimeoutSeconds};

// Level bits under the names of the level operations, for LDAP_TRACE.
constexpr unsigned char kLevelError = kKovTraceError;
constexpr unsigned char kLevelWarning = kKovTraceWarn;
constexpr unsigned char kLevelEnter = kKovTraceEnter;
constexpr unsigned char kLevelDebug = kKovTraceDebug;

// One trace line of component 27 at the given level, formatted only when the
// level is on.
#define LDAP_TRACE(level, ...)                               \
    do {                                                     \
        if (KovTRACE_On(kKovTraceCompLdap, kLevel##level)) { \
            KovTRACE_Function = "KovLDAP_Authenticate";      \
            KovTRACE_P##level(__VA_ARGS__);                  \
        }                                                    \
    } while (0)

struct Settings {
    std::string server;
    int port = static_cast<int>(KovSET_DefaultNumber(kKovSetLdapPort));
    bool port_ok = true;
    std::string base_dn;
    std::string bind_dn;
    std::string bind_pwd;
    std::string bind_attr;
    std::string mapped_attr;
    bool allow_anonymous = false;
};

std::string Env(KovSetting id) {
    const char* value = KovSET_Env(id);
    return value != nullptr ? std::string(value) : std::string();
}

bool EqualNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (ZelOS_toupper(static_cast<unsigned char>(a[i])) !=
            ZelOS_toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

Settings ReadSettings() {
    Settings s;
    s.server = Env(kKovSetLdapServer);
    std::string port = Env(kKovSetLdapPort);
    if (!port.empty()) {
        // A port that is not a plain decimal number in range is a broken
        // setting: the directory counts as unreachable rather than some other
        // port being tried.
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(port.c_str(), &end, 10);
        s.port_ok = errno == 0 && end != port.c_str() && *end == '\0' && value > 0 && value < 65536;
        s.port = s.port_ok ? static_cast<int>(value) : 0;
    }
    s.base_dn = Env(kKovSetLdapBaseDn);
    s.bind_dn = Env(kKovSetLdapBindDn);
    s.bind_pwd = Env(kKovSetLdapBindDnPwd);
    s.bind_attr = Env(kKovSetLdapBindAttribute);
    s.mapped_attr = Env(kKovSetLdapMappedAttribute);
    std::string anon = Env(kKovSetLdapAllowAnonymous);
    s.allow_anonymous =
        EqualNoCase(anon, "TRUE") || EqualNoCase(anon, "1") || EqualNoCase(anon, "ON");
    return s;
}

// Clears the service password once the call no longer needs it, so it does
// not linger in freed memory.
void WipeSecret(std::string& secret) {
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
    secret.clear();
}

// Owns one directory handle and unbinds it when it goes out of scope.
class Handle {
  public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }

    LDAP* get() const { return ld_; }

    // Makes the handle for host and port and gives it the timeouts. Nothing
    // is sent yet: the library connects on the first operation. Result 0 or
    // an operating-system error number.
    int Open(const std::string& host, int port) {
        std::string uri = "ldap://";
        // A literal IPv6 address must be bracketed inside a URL.
        if (host.find(':') != std::string::npos)
            uri += "[" + host + "]";
        else
            uri += host;
        uri += ":" + std::to_string(port);
        errno = 0;
        LDAP* ld = nullptr;
        if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS || ld == nullptr) {
            int err = errno != 0 ? errno : EINVAL;
            return err;
        }
        ld_ = ld;
        // Without both timeouts a directory that accepts the connection and
        // never answers would hold the logon (and its thread) forever.
        struct timeval tv = {g_timeout_seconds.load(), 0};
        ldap_set_option(ld_, LDAP_OPT_NETWORK_TIMEOUT, &tv);
        ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &tv);
        int limit = g_timeout_seconds.load();
        ldap_set_option(ld_, LDAP_OPT_TIMELIMIT, &limit);
        // Referrals would be followed with an anonymous bind to wherever the
        // directory points; the logon only trusts the configured directory.
        ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        return 0;
    }

    bool SetVersion3() {
        int version = LDAP_VERSION3;
        return ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS;
    }

    // A simple bind; a null or empty password with a null DN is the
    // anonymous bind.
    int Bind(const char* dn, const std::string& password) {
        struct berval cred;
        cred.bv_val = const_cast<char*>(password.c_str());
        cred.bv_len = password.size();
        return ldap_sasl_bind_s(ld_, dn, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    }

    // Unbinds and frees the handle; result the library's code.
    int Close() {
        if (ld_ == nullptr) return LDAP_SUCCESS;
        int rc = ldap_unbind_ext_s(ld_, nullptr, nullptr);
        ld_ = nullptr;
        return rc;
    }

  private:
    LDAP* ld_ = nullptr;
};

// Frees a search result when it goes out of scope.
struct MessageGuard {
    LDAPMessage* msg = nullptr;
    ~MessageGuard() {
        if (msg != nullptr) ldap_msgfree(msg);
    }
};

// What the search found about the user.
struct Found {
    bool found = false;
    std::string dn;
    std::string mapped;
};

// Takes the DN and the first value of the mapped attribute from the first
// entry of the result.
Found FirstEntry(LDAP* ld, LDAPMessage* result, const std::string& mapped_attr) {
    Found f;
    LDAPMessage* entry = ldap_first_entry(ld, result);
    if (entry == nullptr) return f;
    struct berval** values = ldap_get_values_len(ld, entry, mapped_attr.c_str());
    if (values == nullptr || values[0] == nullptr) {
        if (values != nullptr) ldap_value_free_len(values);
        return f;
    }
    f.mapped.assign(values[0]->bv_val, values[0]->bv_len);
    ldap_value_free_len(values);
    // An empty value, or one with a NUL inside, names no server user: the
    // entry counts as one without the attribute.
    if (f.mapped.empty() || f.mapped.find('\0') != std::string::npos) return f;
    char* dn = ldap_get_dn(ld, entry);
    if (dn != nullptr) {
        f.dn = dn;
        ldap_memfree(dn);
    }
    f.found = true;
    return f;
}

int Finish(int rc) {
    if (KovTRACE_On(kKovTraceCompLdap, kKovTraceEnter)) {
        KovTRACE_Function = "KovLDAP_Authenticate";
        KovTRACE_PReturn("RC=%d", rc);
    }
    return rc;
}

}  // namespace

std::string KovLDAPP_EscapeFilterValue(const char* value) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char* p = value; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '*' || c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void KovLDAPP_SetTimeout(int seconds) {
    g_timeout_seconds.store(seconds > 0 ? seconds : kKovLDAPTimeoutSeconds);
}

int KovLDAP_Authenticate(const char* user_id, const char* password, char* user_id_out) {
    if (user_id_out != nullptr) user_id_out[0] = '\0';
    if (user_id == nullptr || user_id_out == nullptr) return kKovLDAPBadPassword;
    if (password == nullptr) password = "";
    LDAP_TRACE(Enter, nullptr);

    Settings s = ReadSettings();
    LDAP_TRACE(Debug, "LDAP server: %s", s.server.c_str());
    LDAP_TRACE(Debug, "LDAP port: %d", s.port);
    LDAP_TRACE(Debug, "LDAP base DN: %s", s.base_dn.c_str());
    LDAP_TRACE(Debug, "LDAP bind DN: %s", s.bind_dn.c_str());
    LDAP_TRACE(Debug, "LDAP bind attribute: %s", s.bind_attr.c_str());
    LDAP_TRACE(Debug, "LDAP mapped attribute: %s", s.mapped_attr.c_str());
    LDAP_TRACE(Debug, "LDAP allow anonymous bind: %s", s.allow_anonymous ? "TRUE" : "FALSE");

    struct SecretGuard {
        std::string& secret;
        ~SecretGuard() { WipeSecret(secret); }
    } secret_guard{s.bind_pwd};

    if (EqualNoCase(user_id, "admin")) return Finish(kKovLDAPAdmin);
    if (s.bind_attr.empty()) {
        LDAP_TRACE(Error, "No LDAP bind attribute provided");
        return Finish(s.mapped_attr.empty() ? kKovLDAPNoMappedAttr : kKovLDAPNoBindAttr);
    }
    if (s.mapped_attr.empty()) {
        LDAP_TRACE(Error, "No LDAP mapped attribute provided");
        return Finish(kKovLDAPNoMappedAttr);
    }
    if (!s.port_ok) {
        LDAP_TRACE(Warning, "Unable to initialize LDAP connection: %d", EINVAL);
        return Finish(kKovLDAPUnreachable);
    }

    // Service bind and search.
    Found found;
    {
        Handle service;
        int err = service.Open(s.server, s.port);
        if (err != 0) {
            LDAP_TRACE(Warning, "Unable to initialize LDAP connection: %d", err);
            return Finish(kKovLDAPUnreachable);
        }
        LDAP_TRACE(Debug, "Initialization successful");

        if (s.allow_anonymous && s.bind_dn.empty()) {
            LDAP_TRACE(Debug, "Setting Protocol version to 3");
            if (!service.SetVersion3()) {
                LDAP_TRACE(Warning, "Unable to set version 3");
                return Finish(kKovLDAPNoVersion3);
            }
            int rc = service.Bind(nullptr, std::string());
            if (rc != LDAP_SUCCESS) {
                LDAP_TRACE(Error, "Failed simple bind as 'ANONYMOUS': %s", ldap_err2string(rc));
                return Finish(kKovLDAPUnreachable);
            }
            LDAP_TRACE(Debug, "Simple bind as 'ANONYMOUS' successful");
        } else {
            if (!service.SetVersion3()) {
                LDAP_TRACE(Warning, "Unable to set version 3");
                return Finish(kKovLDAPUnreachable);
            }
            // Without a bind DN, or with a DN but no password, a simple bind
            // is anonymous or unauthenticated and the directory may let it
            // "succeed": an anonymous search that was not allowed.
            if (s.bind_dn.empty() || s.bind_pwd.empty()) {
                LDAP_TRACE(Debug, "Failed simple bind as '%s': %s", s.bind_dn.c_str(),
                           s.bind_dn.empty() ? "no bind DN and anonymous bind not allowed"
                                             : "no bind DN password");
                return Finish(kKovLDAPUnreachable);
            }
            int rc = service.Bind(s.bind_dn.c_str(), s.bind_pwd);
            if (rc != LDAP_SUCCESS) {
                LDAP_TRACE(Debug, "Failed simple bind as '%s': %s", s.bind_dn.c_str(),
                           ldap_err2string(rc));
                return Finish(kKovLDAPUnreachable);
            }
            LDAP_TRACE(Debug, "Simple bind as '%s' successful", s.bind_dn.c_str());
        }
        WipeSecret(s.bind_pwd);

        std::string filter = s.bind_attr + "=" + KovLDAPP_EscapeFilterValue(user_id);
        LDAP_TRACE(Debug, "Searching with filter %s", filter.c_str());
        struct timeval tv = {g_timeout_seconds.load(), 0};
        MessageGuard result;
        int rc =
            ldap_search_ext_s(service.get(), s.base_dn.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                              nullptr, 0, nullptr, nullptr, &tv, 0, &result.msg);
        if (rc != LDAP_SUCCESS) {
            LDAP_TRACE(Debug, "LDAP search failed: %s", ldap_err2string(rc));
            return Finish(kKovLDAPOk);
        }
        LDAP_TRACE(Debug, "Done searching");
        int count = ldap_count_entries(service.get(), result.msg);
        LDAP_TRACE(Debug, "Number of search results: %d", count);
        if (count <= 0) return Finish(kKovLDAPOk);

        found = FirstEntry(service.get(), result.msg, s.mapped_attr);
        if (!found.found) return Finish(kKovLDAPOk);
        rc = service.Close();
        if (rc == LDAP_SUCCESS)
            LDAP_TRACE(Debug, "Unbind operation successful");
        else
            LDAP_TRACE(Debug, "Unbind failed: %s", ldap_err2string(rc));
        LDAP_TRACE(Debug, "Checking password on %s:%d for %s", s.server.c_str(), s.port,
                   found.dn.c_str());
    }

    // Password check: bind as the entry found.
    Handle check;
    int err = check.Open(s.server, s.port);
    if (err != 0) {
        LDAP_TRACE(Error, "Unable to initialize LDAP connection: %d", err);
        return Finish(kKovLDAPUnreachable);
    }
    // An empty password would make the bind an unauthenticated one, which a
    // directory may answer with success: it never reaches the directory.
    // Neither does an entry without a DN (an anonymous bind).
    const char* why = nullptr;
    if (found.dn.empty())
        why = "entry without a DN";
    else if (password[0] == '\0')
        why = "empty password";
    else if (!check.SetVersion3())
        why = "unable to set version 3";
    if (why == nullptr) {
        int rc = check.Bind(found.dn.c_str(), password);
        if (rc != LDAP_SUCCESS) why = ldap_err2string(rc);
    }
    if (why != nullptr) {
        LDAP_TRACE(Debug, "Password check bind failed: %s", why);
        return Finish(kKovLDAPBadPassword);
    }
    LDAP_TRACE(Debug, "Password check bind operation successful");
    LDAP_TRACE(Debug, "LDAP userid is %s", user_id);

    std::string mapped = found.mapped;
    for (char& c : mapped) c = static_cast<char>(ZelOS_toupper(static_cast<unsigned char>(c)));
    // The directory never speaks for the administrator, whose logon the
    // server always checks itself; and an id the server cannot hold whole is
    // refused rather than cut to some other user's id.
    if (mapped == "ADMIN" || mapped.size() >= static_cast<size_t>(kKovLDAPUserIdSize)) {
        LDAP_TRACE(Debug, "Password check bind failed: mapped user id %s refused", mapped.c_str());
        return Finish(kKovLDAPBadPassword);
    }
    std::memcpy(user_id_out, mapped.c_str(), mapped.size() + 1);
    LDAP_TRACE(Debug, "Vantrel userid is %s", user_id_out);
    return Finish(kKovLDAPOk);
}
