// The logon a client asks for, with the extra servers of a logon: the
// connection's own logon (zelcs_logon.cpp, or the unified logon's token
// exchange in zelcs_version.cpp) first; after it succeeds, the server
// may name further servers (its ZEL_MIGR_SERVERS setting) that hold older
// data; the client logs on to each with the same user id and password and
// chains the connections to its own, so that logoff and disconnect reach
// them too. A server that cannot be reached never fails the logon; its name
// is listed in the connection's message text instead.
//
// An entry is words separated by single blanks: a name alone (the
// connection comes from the instance profile of that name), or name, host,
// kind (1 local, 2 TCP/IP), port or directory, unified-logon word and
// end-after-each-request word. Entries are separated by ",".

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelcfg.h"
#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelprof.h"
#include "request/zelcs_session.h"
#include "server/zelmsg.h"
#include "wire/zelxport_client.h"

namespace {

constexpr KovClientFlags kClientExtraServers = 0x1;

constexpr int kMsgExtraFailed = KovMSGS_IndexOf(2212);
constexpr int kMsgUnableToLogon = KovMSGS_IndexOf(2213);

// Capability and state bits a chained connection takes from its own.
constexpr KovConnectFlags1 kChainFlags1 = 0x800C0000;
constexpr KovConnectFlags2 kChainFlags2 = 0x480;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void Copy(char* out, const std::string& in, std::size_t size) {
    const std::size_t n = in.size() < size ? in.size() : size - 1;
    std::memcpy(out, in.data(), n);
    out[n] = '\0';
}

// Appends message `index` to the connection's message text when it fits
// whole with its terminator.
template <typename... Values>
void AppendMessage(KovServer* server, int index, Values... values) {
    KovMsgField fields[kKovMsgMaxFields] = {};
    int n = 0;
    (KovMsgP_Put(fields, &n, values), ...);
    char text[kKovMsgTextSize];
    KovMsgP_Format(server, index, n, fields, text, sizeof text);
    const std::size_t used = std::strlen(server->msg_text);
    if (used + std::strlen(text) + 1 <= sizeof server->msg_text) {
        std::strcpy(server->msg_text + used, text);
    }
}

// Fills the node's connection from the entry's words. 0, or non-zero when
// the entry cannot be used.
int Connect(KovServer* server, KovServerChain* node, const std::vector<std::string>& words) {
    KovConnectInfo& conn = node->server.conn;
    if (words.size() == 1) return KovPRIV_GetServerConnectionInfo(words[0].c_str(), 0, &conn);
    const int kind = words.size() > 2 ? std::atoi(words[2].c_str()) : 2;
    if (kind == kKovConnTcpIp) {
        conn.kind = kKovConnTcpIp;
        Copy(conn.host, words[1], sizeof conn.host);
        conn.port = server->conn.kind == kKovConnTcpIp ? server->conn.port : 0;
        if (words.size() > 3) conn.port = static_cast<std::uint16_t>(std::atoi(words[3].c_str()));
    } else if (kind == kKovConnLocal) {
        conn.kind = kKovConnLocal;
        Copy(conn.host, "LOCAL", sizeof conn.host);
        conn.instance = strdup(words[0].c_str());
        conn.cfg = server->conn.cfg != nullptr ? strdup(server->conn.cfg) : nullptr;
        if (conn.instance == nullptr || (server->conn.cfg != nullptr && conn.cfg == nullptr)) {
            return kKovCSNoMemory;
        }
        if (words.size() > 3) {
            char section[300];
            KovCFG_GetSectionName(words[0].c_str(), section, sizeof section);
            if (KovPROF_BufferWritePrivateProfileString(section, "DIRECTORY", words[3].c_str(),
                                                        &conn.cfg) != 0) {
                return kKovCSNoMemory;
            }
        }
    } else {
        return kKovCSFailed;
    }
    conn.flags1 = server->conn.flags1 & kChainFlags1;
    conn.flags2 = server->conn.flags2 & kChainFlags2;
    return 0;
}

}  // namespace

KovCS KovCSP_ParseMigrServers(KovServer* server, const char* userid, const char* password,
                              const char* text) {
    KovCS result = 0;
    bool reported = false;
    for (const std::string& part : Split(text != nullptr ? text : "", ',')) {
        const std::string entry = Trim(part);
        if (entry.empty()) continue;
        const std::vector<std::string> words = Split(entry, ' ');
        auto* node = static_cast<KovServerChain*>(std::calloc(1, sizeof(KovServerChain)));
        if (node == nullptr) {
            result = kKovCSNoMemory;
            continue;
        }
        KovServer& s = node->server;
        Copy(s.server_name, words[0], sizeof s.server_name);
        Copy(s.instance, words[0], sizeof s.instance);
        // An extra server's own extra servers are not followed: a server
        // that names itself, or two that name each other, would otherwise
        // chain logons without end.
        s.client_flags = server->client_flags & ~kClientExtraServers;
        s.os = server->os;
        s.cancel_poll = server->cancel_poll;
        s.row_user_data = server->row_user_data;
        s.msg_callback = server->msg_callback;
        s.msg_user_data = server->msg_user_data;
        s.cvt_cache = server->cvt_cache;

        KovCS rc = Connect(server, node, words);
        if (rc == 0) {
            if (words.size() > 5 && words[5] == "1") {
                node->word2 = 1;
                s.conn.flags1 |= kKovCF1EndAfterExchange;
            }
            KovUser row{};
            rc = -1;
            if (words.size() > 4 && words[4] == "1") rc = KovCS_ServerUnifiedLogin(&s, &row);
            if (rc != 0 && rc != kKovCSPasswordExpired)
                rc = KovCS_ServerLogin(&s, userid, password, &row);
        }
        if (rc == 0 || rc == kKovCSPasswordExpired) {
            if (rc == kKovCSPasswordExpired) node->word1 = 1;
            KovServerChain** tail = &server->chain;
            while (*tail != nullptr) tail = &(*tail)->next;
            *tail = node;
            result = rc;
        } else {
            KovCSP_FreeChainNode(node);
            if (!reported) AppendMessage(server, kMsgExtraFailed);
            reported = true;
            AppendMessage(server, kMsgUnableToLogon, words[0].c_str());
            result = rc == kKovCSNoMemory ? kKovCSNoMemory : 0;
        }
    }
    return result;
}

KovCS KovCS_ServerLogin(KovServer* server, const char* userid, const char* password,
                        KovUser* user_row) {
    char* migration = nullptr;
    KovCS rc = KovCSP_ServerLogin(server, userid, password, user_row, &migration);
    if ((rc == 0 || rc == kKovCSPasswordExpired) && (server->conn.flags1 & kKovCF1OwnRecord) == 0 &&
        (server->client_flags & kClientExtraServers) != 0 && migration != nullptr) {
        if (KovCSP_ParseMigrServers(server, userid, password, migration) == kKovCSPasswordExpired) {
            rc = kKovCSPasswordExpired;
        }
    }
    std::free(migration);
    return rc;
}

KovCS KovCS_ServerUnifiedLogin(KovServer* server, KovUser* user_row) {
    char name[129] = {};
    char second[129] = {};
    if (ZelOS_GetUserName(name, second, sizeof name) != 0 || name[0] == '\0') {
        return kKovCSNotAuthorised;
    }
    char found[129] = {};
    KovCS rc = KovCSP_ServerUnifiedLogin(server, name, found, nullptr, nullptr);
    if (rc != 0 || user_row == nullptr) return rc;
    server->conn.flags1 |= kKovCF1UnifiedStep2;
    rc = KovCS_ServerLogin(server, found, nullptr, user_row);
    server->conn.flags1 &= ~kKovCF1UnifiedStep2;
    return rc;
}
