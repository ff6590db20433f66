// Logon and logoff of a connection: the password check against the stored
// hash, the case rules, password expiry, the security exit, the logged-on
// user with its security-id list, the logon and logoff messages, and the
// hash of new passwords.
//
// On a remote connection a logon negotiates the protocol level and sends
// the logon request; on a local connection, which is how a server carries
// out a client's logon, it checks the user itself. The user and group rows
// come from the catalogue, which sits above this layer and hands its reads
// over in a table (KovCS_SetLogonReads, zelcs_logon_reads.cpp). The
// identity token that ties later requests to this logon is issued by the
// connection request loop from what this logon returns
// (server/zelsrvr_token.h).
//
// Passwords are compared as whole hashes in constant time, never traced and
// wiped from the buffers of this unit once used. The extra servers of
// ZEL_MIGR_SERVERS are logged on by zelcs_migr.cpp, which calls this
// unit's logon of one connection; this unit frees their chain.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "db/zelsys.h"
#include "platform/zelcrypt.h"
#include "platform/zeldate.h"
#include "platform/zelicu.h"
#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelsettings.h"
#include "platform/zeltrace.h"
#include "request/zelcs_impexp.h"
#include "request/zelcs_passwd.h"
#include "request/zelcs_session.h"
#include "request/zelcs_userlists.h"
#include "request/zelcs_users_int.h"
#include "server/zelcsx.h"
#include "server/zelldap.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_loop.h"
#include "server/zelsrvr_token.h"
#include "storage/zelcssm.h"
#include "wire/zelsock.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_srv.h"

namespace {

constexpr std::size_t kTextSize = 129;     // user id and password, NUL included
constexpr std::size_t kShortPassword = 8;  // longest password without 0x4000
constexpr std::uint32_t kAllPermissions = 3;
constexpr std::int32_t kCodePage819 = 819;
constexpr int kUserQueryLogon = 2;  // one user by exact user id, stored hash included

constexpr int kMsgLogin = KovMSGS_IndexOf(30);
constexpr int kMsgLoginFailed = KovMSGS_IndexOf(31);
constexpr int kMsgLogoff = KovMSGS_IndexOf(32);
constexpr int kMsgLogoffTimeout = KovMSGS_IndexOf(33);

// How the user was verified before the stored hash was looked at.
enum class Verified { kNo, kDirectory, kExit, kLoader };

// Copies `in` (null counts as empty) into a buffer of `size` bytes, cut.
void CopyText(char* out, const char* in, std::size_t size) {
    std::size_t n = in != nullptr ? std::strlen(in) : 0;
    if (n >= size) n = size - 1;
    if (n > 0) std::memcpy(out, in, n);
    out[n] = '\0';
}

bool SevenBit(const char* text) {
    if (text == nullptr) return true;
    for (; *text != '\0'; ++text) {
        if ((static_cast<unsigned char>(*text) & 0x80) != 0) return false;
    }
    return true;
}

void Trace(const char* function, const char* format, int value) {
    if (!KovTRACE_On(kKovTraceCompRequest, kKovTraceInfo)) return;
    KovTRACE_Function = function;
    KovTRACE_PInfo(format, value);
}

void TraceText(const char* function, const char* text) {
    if (!KovTRACE_On(kKovTraceCompRequest, kKovTraceInfo)) return;
    KovTRACE_Function = function;
    KovTRACE_PInfo("%s", text);
}

void FreeSecId(KovSecId* sec_id) {
    if (sec_id == nullptr) return;
    std::free(sec_id->list);
    std::free(sec_id);
}

// Whether a password whose expiry interval is `days` and which was changed
// at `changed` ("Z" time, 0 never) has expired.
bool Expired(std::int32_t days, KovDateType changed) {
    if (days <= 0) return changed == 0;
    if (changed == 0) return true;
    const KovDateType due = KovDate_DateAdd(changed, days, 0, 0, 0, 0, 0, 'Z');
    const KovDateType now = KovDate_GetCurrent('Z');
    if (due < 0 || now < 0) return false;
    return now >= due;
}

// The expiry rule: the user's own interval, negative for none, 0 for the
// system's. A system interval of 0 (or less) means passwords do not
// expire, as a user's negative one does: only a password never changed
// counts as expired.
bool PasswordExpired(const KovUser& row, const KovSystem& system) {
    const std::int32_t days = row.passwd_exp != 0 ? row.passwd_exp : system.passwd_exp;
    return Expired(days, row.last_update);
}

// Whether the client of this connection is on this machine: a loopback
// address or a local socket, as the connection's descriptor reports it.
bool FromLoopback(KovServer* server) {
    if ((server->conn.flags1 & kKovCF1OwnRecord) == 0) return false;
    std::uint32_t request_id = 0;
    int descriptor = -1;
    KovXPORT_ServerClientInfo(server, &request_id, &descriptor, nullptr);
    if (descriptor < 0) return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    if (peer.ss_family == AF_UNIX) return true;
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// The part of the logon that reads and checks the user inside the unit of
// work. Fills `row` and sets *verified; the result of the logon. A loader
// credential (`loader`, the password as the client sent it) replaces the
// password check: it holds only for the user it was made for, from this
// machine, once.
KovCS CheckUser(KovServer* server, const KovSystem& system, char* user_id, char* password,
                const std::string& loader, KovUser* row, Verified* verified, bool* exit_dropped,
                bool* exit_expired) {
    const KovCSLogonReads* reads = KovCSP_LogonReads();
    if (reads == nullptr || reads->user_query == nullptr) return kKovCSFailed;

    if (!loader.empty()) {
        *verified = Verified::kLoader;
        int rc = reads->user_query(server, user_id, nullptr, kUserQueryLogon, row);
        Trace("KovCSP_ServerLogin", "UserQuery: %d", rc);
        if (rc != 0)
            return rc == kKovCSNotFound || rc == kKovCSPasswordExpired ? kKovCSNotAuthorised : rc;
        row->permissions = kAllPermissions;
        if ((row->admin & kKovCSRevoked) != 0) return kKovCSNotAuthorised;
        rc = KovCSIMPEXP_LoaderLogon(loader.c_str(), row->uid, row->userid,
                                     static_cast<std::int64_t>(std::time(nullptr)),
                                     FromLoopback(server));
        return rc == 0 ? 0 : kKovCSNotAuthorised;
    }

    // A unified logon counts as verified only after a token exchange of
    // this connection for this very name; the security layer of this
    // platform never completes one, so such a logon is checked like any
    // other.
    // The three checks exclude each other: a configured directory that
    // does not vouch (down, user not in it) leaves the stored hash to
    // decide, without the security exit and without the eight-character
    // limit, which only a logon checked by nothing but the hash knows.
    *verified = Verified::kNo;
    if ((system.sys_mask & kKovSysLdap) != 0) {
        TraceText("KovCSP_ServerLogin", "Authenticating with LDAP...");
        char mapped[kTextSize] = {};
        const int rc = KovLDAP_Authenticate(user_id, password, mapped);
        if (rc == 0 && mapped[0] != '\0') {
            CopyText(user_id, mapped, kTextSize);
            *verified = Verified::kDirectory;
            TraceText("KovCSP_ServerLogin", "LDAP Authentication succeeded");
        } else {
            Trace("KovCSP_ServerLogin", "LDAP Authentication failed (%d)", rc);
            if (rc == 1) return kKovCSFailed;
        }
    } else if ((server->conn.flags1 & kKovCF1SecurityExit) != 0) {
        const std::string address = KovCSP_ClientAddress(server);
        const int rc = KovCSX_Security(server, nullptr, user_id, password, nullptr, nullptr, 0,
                                       address.c_str());
        if (rc == 0 || rc == kKovCSPasswordExpired) {
            *verified = Verified::kExit;
            *exit_expired = rc == kKovCSPasswordExpired;
        } else if (rc == kKovCSNotAvailable) {
            // No exit in use after all: the stored hash decides this logon.
            server->conn.flags1 &= ~kKovCF1SecurityExit;
            *exit_dropped = true;
        } else {
            return rc;
        }
    } else if ((server->conn.flags2 & kKovCF2LongPasswords) == 0 &&
               std::strlen(password) > kShortPassword) {
        return kKovCSNotAuthorised;
    }

    int rc = reads->user_query(server, user_id, nullptr, kUserQueryLogon, row);
    Trace("KovCSP_ServerLogin", "UserQuery: %d", rc);
    if (rc == kKovCSNotFound) return kKovCSNotAuthorised;
    // A 12 from the read counts only after a directory check; otherwise it
    // fails the logon, and as 6: a 12 would tell the client it is logged on.
    if (rc == kKovCSPasswordExpired && *verified != Verified::kDirectory) return kKovCSFailed;
    if (rc != 0 && rc != kKovCSPasswordExpired) return rc;
    row->permissions = kAllPermissions;
    if ((row->admin & kKovCSRevoked) != 0) return kKovCSNotAuthorised;

    if (*verified == Verified::kNo) {
        if (KovCSP_VerifyPasswd(server, system, user_id, password, row->passwd) != 0) {
            return kKovCSNotAuthorised;
        }
    }
    return 0;
}

// The logon of a local connection, steps inside KovCS_Startup/Shutdown.
KovCS LocalLogon(KovServer* server, char* user_id, char* password, KovUser* row,
                 char** migration_text) {
    if (server->msg_info.pid == 0) server->msg_info.pid = ZelOS_GetProcessID();
    std::memset(server->msg_info.identity, 0, sizeof server->msg_info.identity);

    KovCS rc = KovDB_Init(server);
    if (rc != 0) return rc;
    FreeSecId(server->sec_id);
    server->sec_id = nullptr;

    // The system parameters: the connection's cached ones, else a copy read
    // for this logon alone.
    KovSystem* read = nullptr;
    const KovSystem* system = server->system;
    if (system == nullptr) {
        read = static_cast<KovSystem*>(std::calloc(1, sizeof(KovSystem)));
        if (read == nullptr) {
            KovDB_Term(server, kKovCSNoMemory);
            return kKovCSNoMemory;
        }
        rc = KovDB_SystemGetInfo(server, read);
        if (rc != 0) {
            std::free(read);
            KovDB_Term(server, rc);
            return rc;
        }
        system = read;
    }
    // A loader credential is taken as it came, before any case rule.
    std::string loader;
    if (KovCSIMPEXP_IsLoaderPassword(password)) loader = password;
    if ((system->sys_mask & kKovSysUserIdCase) == 0) KovCSP_Upper(user_id);
    if ((system->sys_mask & kKovSysPasswordCase) == 0) KovCSP_Upper(password);

    const bool internal = (server->conn.flags1 & kKovCF1InternalLogon2) != 0;
    // Only a logon that accepted a loader credential leaves the loader's
    // mark, which the token of this logon then carries.
    server->conn.flags1 &= ~kKovCF1LoaderSession;
    Verified verified = Verified::kNo;
    bool exit_dropped = false;
    bool exit_expired = false;
    if (internal) {
        // The object server's logon to its library server: nobody is
        // logged on; the answer carries the server's id.
        std::memset(row, 0, sizeof *row);
        CopyText(row->userid, user_id, sizeof row->userid);
        rc = 0;
    } else {
        rc = CheckUser(server, *system, user_id, password, loader, row, &verified, &exit_dropped,
                       &exit_expired);
        KovCSP_Wipe(loader.data(), loader.size());
    }

    if (!internal && rc == 0) {
        char* list = nullptr;
        const KovCS ids = KovCSP_CreateSecIds(server, row->uid, &list);
        auto* sec_id =
            ids == 0 ? static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId))) : nullptr;
        if (sec_id == nullptr) {
            std::free(list);
            rc = ids != 0 ? ids : kKovCSNoMemory;
        } else {
            sec_id->user = row->uid;
            sec_id->list = list;
            sec_id->authority = row->admin;
            sec_id->last_activity = 0;
            sec_id->time_out = row->time_out;
            server->sec_id = sec_id;
            CopyText(server->msg_info.user_id, row->userid, sizeof server->msg_info.user_id);
            server->msg_info.pid = ZelOS_GetProcessID();
            CopyText(server->msg_info.identity, row->acct_info, sizeof server->msg_info.identity);
            // Expiry is the verifier's to judge when it was not the
            // stored hash.
            if (exit_expired || (verified == Verified::kNo && PasswordExpired(*row, *system))) {
                rc = kKovCSPasswordExpired;
            }
            if (verified == Verified::kLoader) server->conn.flags1 |= kKovCF1LoaderSession;
        }
    }
    KovCSP_Wipe(row->passwd, sizeof row->passwd);

    KovDB_Term(server, rc);
    if (exit_dropped) server->conn.flags1 |= kKovCF1SecurityExit;
    const bool unified = (server->conn.flags1 & kKovCF1UnifiedStep2) != 0;
    if (rc == 0 || rc == kKovCSPasswordExpired) {
        std::string servers;
        if (KovSET_CfgText(kKovSetMigrServers, server->conn.cfg, &servers) &&
            migration_text != nullptr) {
            *migration_text = strdup(servers.c_str());
        }
        KovCSSM_GetMessageOfTheDay(server);
        // The client's address is looked up only for a message that is kept.
        if (!internal && KovMsg_Heard(server, kMsgLogin)) {
            KovCS_Post(server, kMsgLogin, KovCSP_ClientAddress(server).c_str());
        }
        KovCS_ServerSupport(server);
    } else {
        if (rc == kKovCSNotAuthorised && !unified && KovMsg_Heard(server, kMsgLoginFailed)) {
            KovCS_Post(server, kMsgLoginFailed, KovCSP_ClientAddress(server).c_str());
        }
        FreeSecId(server->sec_id);
        server->sec_id = nullptr;
    }
    std::free(read);
    return rc;
}

}  // namespace

KovCS KovCSP_ConvertPasswd(KovServer* server, int to_peer, const char* userid, const char* password,
                           char* userid_out, char* password_out) {
    std::int32_t peer = static_cast<std::int32_t>(server->peer_os.code_page);
    if (peer == 0) peer = static_cast<std::int32_t>(server->os.code_page);
    // Seven-bit texts are the same bytes in UTF-8 as in code page 819.
    const bool seven_bit = SevenBit(userid) && SevenBit(password);
    if (peer == 0 || peer == kCodePage819 || KovICU_IsASCII(peer) ||
        (KovICU_IsUTF8(peer) && seven_bit)) {
        CopyText(userid_out, userid, kTextSize);
        CopyText(password_out, password, kTextSize);
        return 0;
    }
    KovIcuConverter* conv = nullptr;
    const std::int32_t from = to_peer != 0 ? kCodePage819 : peer;
    const std::int32_t to = to_peer != 0 ? peer : kCodePage819;
    if (KovICU_Init(static_cast<KovIcuStartup*>(server->cvt_cache), from, to, &conv) != 0) {
        return kKovCSConvertFailed;
    }
    KovCS rc = 0;
    const char* in[2] = {userid != nullptr ? userid : "", password != nullptr ? password : ""};
    char* out[2] = {userid_out, password_out};
    for (int i = 0; i < 2 && rc == 0; ++i) {
        std::size_t written = kTextSize;
        if (KovICU_Convert(conv, in[i], std::strlen(in[i]), out[i], &written) != 0 ||
            written >= kTextSize) {
            rc = kKovCSConvertFailed;
        } else {
            out[i][written] = '\0';
        }
    }
    KovICU_Term(conv);
    if (rc != 0) KovCSP_Wipe(password_out, kTextSize);
    return rc;
}

KovCS KovCSP_crypt(KovServer* server, const char* password, char* hash) {
    char id[kTextSize] = {};
    char pw[kTextSize] = {};
    char salt[3] = {};
    char result[kZelCryptResultSize] = {};
    hash[0] = '\0';
    if (KovCSP_ConvertPasswd(server, 0, "", password, id, pw) != 0) return kKovCSConvertFailed;
    KovCS rc = 0;
    if (zel_crypt_make_salt(salt) != 0 || ZelOS_crypt(pw, salt, result) == nullptr) {
        rc = kKovCSFailed;
    } else {
        char unused[kTextSize] = {};
        rc = KovCSP_ConvertPasswd(server, 1, "", result, unused, hash);
    }
    KovCSP_Wipe(pw, sizeof pw);
    KovCSP_Wipe(result, sizeof result);
    return rc;
}

KovCS KovCSP_ServerLogin(KovServer* server, const char* userid, const char* password,
                         KovUser* user_row, char** migration_text) {
    if (migration_text != nullptr) *migration_text = nullptr;
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    char user_id[kTextSize];
    char pw[kTextSize];
    CopyText(user_id, userid, sizeof user_id);
    CopyText(pw, password, sizeof pw);
    CopyText(server->msg_info.user_id, user_id, sizeof server->msg_info.user_id);
    server->msg_info.log_override = 0;
    server->msg_info.syslog_mask = 0;
    server->msg_info.exitlog_mask = 0;
    server->msg_info.applgrp_log_mask = 0;

    KovUser local{};
    KovUser* row = user_row != nullptr ? user_row : &local;
    rc = KovCSP_LocalOrRemote(
        server,
        [&] {
            std::memset(row, 0, sizeof *row);
            return LocalLogon(server, user_id, pw, row, migration_text);
        },
        [&] {
            const KovCS spoken = KovCSP_Version(server, 0, 0);
            if (spoken != 0) return spoken;
            return KovXPORT_ClientLogon(server, user_id, pw, row, migration_text);
        });
    KovCSP_Wipe(pw, sizeof pw);
    if (rc == 0 || rc == kKovCSPasswordExpired) {
        static_assert(sizeof(KovUser) == sizeof server->user_row);
        std::memcpy(server->user_row, row, sizeof(KovUser));
    }
    return KovCS_Shutdown(server, rc);
}

namespace {

// Logoff or disconnect of one connection of the chain: `code`
// XPORT_SERVER_LOGOFF or XPORT_SERVER_DISCONNECT.
KovCS EndOne(KovServer* s, KovXPortFunc code) {
    const KovConnectFlags1 flags1 = s->conn.flags1;
    const bool timed_out = (flags1 & kKovCF1TimedOut) != 0;
    s->conn.flags1 &= ~kKovCF1TimedOut;
    // The limits are lifted so that the entry does not refuse the logoff.
    // A server's own record has none checked, and the system parameters it
    // points at are shared with other connections, which go on reading
    // them: they are left alone there.
    const bool lift_system = s->system != nullptr && (flags1 & kKovCF1OwnRecord) == 0;
    KovDateType system_limit = 0, user_limit = 0;
    if (lift_system) std::swap(system_limit, s->system->time_out);
    if (s->sec_id != nullptr) std::swap(user_limit, s->sec_id->time_out);

    KovCS rc = KovCS_Startup(s);
    const bool started = rc == 0;
    if (started) {
        s->conn.flags1 |= kKovCF1EndAfterExchange;
        if (s->conn.kind == kKovConnLocal) {
            if (code == XPORT_SERVER_LOGOFF && (flags1 & kKovCF1Internal) == 0) {
                KovCS_Post(s, timed_out ? kMsgLogoffTimeout : kMsgLogoff);
            }
        } else if (code == XPORT_SERVER_LOGOFF || s->conn.transport[kKovXportWordStream] != 0) {
            rc = KovXPORT_ClientRequest(s, code, nullptr);
        }
    }
    if (lift_system) std::swap(system_limit, s->system->time_out);
    if (s->sec_id != nullptr) std::swap(user_limit, s->sec_id->time_out);
    if (code == XPORT_SERVER_LOGOFF) {
        FreeSecId(s->sec_id);
        s->sec_id = nullptr;
        KovCS_GroupListFree(s);
        KovCS_PrinterListFree(s);
    }
    if (started) rc = KovCS_Shutdown(s, rc);
    if (code == XPORT_SERVER_LOGOFF && (flags1 & kKovCF1OwnRecord) == 0 && s->system != nullptr) {
        std::free(s->system);
        s->system = nullptr;
    }
    s->conn.flags1 =
        (s->conn.flags1 & ~kKovCF1EndAfterExchange) | (flags1 & kKovCF1EndAfterExchange);
    if (code == XPORT_SERVER_LOGOFF) {
        s->conn.flags1 &= ~kKovCF1TimedOut;
    } else {
        s->conn.flags1 = (s->conn.flags1 & ~kKovCF1TimedOut) | (flags1 & kKovCF1TimedOut);
    }
    return rc;
}

KovCS EndChain(KovServer* server, KovXPortFunc code) {
    KovCS chained = 0;
    for (KovServerChain* node = server->chain; node != nullptr; node = node->next) {
        const KovCS rc = EndOne(&node->server, code);
        if (rc != 0) chained = rc;
    }
    const KovCS own = EndOne(server, code);
    return own != 0 ? own : chained;
}

}  // namespace

KovCS KovCS_ServerLogoff(KovServer* server) {
    return EndChain(server, XPORT_SERVER_LOGOFF);
}

KovCS KovCS_ServerDisconnect(KovServer* server) {
    const KovCS rc = EndChain(server, XPORT_SERVER_DISCONNECT);
    // The extra connections end with this one.
    KovCSP_FreeChain(server);
    return rc;
}

void KovCSP_FreeChainNode(KovServerChain* node) {
    KovXPORT_ClientClose(&node->server);
    if (node->server.sec_id != nullptr) {
        std::free(node->server.sec_id->list);
        std::free(node->server.sec_id);
    }
    std::free(node->server.system);
    KovPRIV_FreeServerConnectionInfo(&node->server.conn);
    std::free(node);
}

void KovCSP_FreeChain(KovServer* server) {
    KovServerChain* node = server->chain;
    server->chain = nullptr;
    while (node != nullptr) {
        KovServerChain* next = node->next;
        KovCSP_FreeChainNode(node);
        node = next;
    }
}

void KovCSP_Wipe(void* p, std::size_t n) {
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) q[i] = 0;
}

void KovCSP_Upper(char* text) {
    for (; *text != '\0'; ++text) {
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
    }
}

std::string KovCSP_ClientAddress(KovServer* server) {
    char host[kKovCOMClientNameMax + 1] = {};
    std::uint32_t request_id = 0;
    int descriptor = -1;
    if ((server->conn.flags1 & kKovCF1OwnRecord) != 0) {
        KovXPORT_ServerClientInfo(server, &request_id, &descriptor, host);
    }
    return host;
}

KovCS KovCSP_VerifyPasswd(KovServer* server, const KovSystem& system, const char* user_id,
                          const char* typed, const char* stored_hash) {
    if (stored_hash[0] == '\0' && system.passwd_min_len != 0) return kKovCSNotAuthorised;
    return KovCSP_CheckPasswd(server, user_id, typed, stored_hash);
}

KovCS KovCSP_CheckPasswd(KovServer* server, const char* user_id, const char* typed,
                         const char* stored_hash) {
    if (stored_hash[0] == '\0') return typed[0] == '\0' ? 0 : kKovCSNotAuthorised;
    char id819[kTextSize] = {};
    char pw819[kTextSize] = {};
    const KovCS rc = KovCSP_ConvertPasswd(server, 0, user_id, typed, id819, pw819);
    // The whole stored hash must match, compared in constant time.
    const int match = rc == 0 ? zel_crypt_verify(pw819, stored_hash) : 0;
    KovCSP_Wipe(pw819, sizeof pw819);
    if (rc != 0) return rc;
    return match == 1 ? 0 : kKovCSNotAuthorised;
}
