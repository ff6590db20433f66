// fuzz-links: request catalog db server wire platform
// Lists and names that a client or a setting supplies, read where they
// decide what a caller may see or reach:
//  - a security-id list ("= n", "IN (n, m, ...)"): the check of a foreign
//    list a client sends, the SQL restriction made of a list, and the
//    check of an id against the caller's list. A list the foreign check
//    lets through must be one the restriction reads, and an id the id
//    check finds in a list the restriction reads must be among its ids;
//  - the extra servers of a logon (ZEL_MIGR_SERVERS): the entries are
//    parsed and each connection made is chained to the caller's; nothing
//    here reaches the network (names resolve to nothing) or a database
//    (no driver to load);
//  - the segment loader's one-time credential: a text of its own, or one
//    issued by the server and changed, which logs on exactly when it is
//    the issued one, unused, for the caller and in time;
//  - the filters and name conditions of the catalogue queries: what they
//    accept yields as many markers as values, and no name text reaches the
//    SQL;
//  - a value put into a directory filter: escaped, it holds no filter
//    character of its own and reads back as it came.
//
// Input: a mode byte (its value modulo 6 picks the mode), then the mode's
// fields in order (numbers big-endian; texts up to a NUL or the end).
#include <netdb.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zelsys.h"
#include "fuzz/fuzz_kit.h"
#include "fuzz/fuzz_quiet_log.h"
#include "request/zelcs_impexp.h"
#include "request/zelcs_secid.h"
#include "request/zelcs_session.h"
#include "server/zelldap.h"
#include "server/zelsrvr_token.h"

// Host names never resolve in this process: an extra-server entry may name
// any host, and a fuzzer must not reach the network.
extern "C" int getaddrinfo(const char*, const char*, const struct addrinfo*,
                           struct addrinfo** result) {
    if (result != nullptr) *result = nullptr;
    return EAI_NONAME;
}

namespace {

constexpr std::size_t kMaxInput = 1 << 16;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Initialised() {
    static const bool done = [] {
        ZelFuzzQuietLog();
        // Marker files of loader credentials, and no driver for a local
        // extra server.
        setenv("ZEL_TMP", ZelFuzzScratchDir().c_str(), 1);
        setenv("ZEL_USER_EXITS_DIR", ZelFuzzScratchDir().c_str(), 1);
        return KovSERVP_TokenInit(0) == 0;
    }();
    return done;
}

std::uint64_t Take(const uint8_t*& p, const uint8_t* end, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | (p < end ? *p++ : 0);
    return v;
}

// The caller: user 2 in group 80005, who may see every user and group.
struct Caller {
    KovServer server{};
    KovSecId id{};
    char list[32] = "IN (2, 80005)";
    explicit Caller(char* own_list = nullptr) {
        id.user = 2;
        id.list = own_list != nullptr ? own_list : list;
        id.authority = 0x2c;
        server.sec_id = &id;
    }
};

void Lists(const uint8_t* p, const uint8_t* end) {
    const auto probe = static_cast<std::int32_t>(Take(p, end, 4));
    const int mode = static_cast<int>(Take(p, end, 1) % 3);
    std::string text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    text = text.c_str();

    Caller caller;
    std::string sql;
    std::vector<std::int32_t> ids;
    const int split = KovDBP_SplitIds(&caller.server, text.c_str(), 2, &sql, mode, 0, "", &ids);
    Check(split >= -2);
    const KovCS foreign = KovCSP_ForeignListCheck(&caller.server, text.c_str());
    if (text != caller.list) {
        // The caller sees everybody: the foreign check only reads the list,
        // and what it lets through the restriction must read too (it may
        // read more: the check is the gate).
        Check(foreign == 0 || foreign == kKovCSNotPossible);
        Check(foreign != 0 || split >= 0);
    }
    // The id check on the text as the caller's own list.
    Caller owner(text.data());
    if (KovCSP_CheckSecIdToId(&owner.server, probe) == 0 && split >= 0 && mode == 0) {
        Check(std::find(ids.begin(), ids.end(), probe) != ids.end() || (ids.empty() && probe == 2));
    }
}

void MigrServers(const uint8_t* p, const uint8_t* end) {
    std::string text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    text = text.c_str();
    Caller caller;
    caller.server.conn.kind = kKovConnTcpIp;
    const KovCS rc = KovCSP_ParseMigrServers(&caller.server, "fuzzer", "Fuzz3r!x", text.c_str());
    Check(rc == 0 || rc == kKovCSNoMemory || rc == kKovCSPasswordExpired);
    // Nothing can log on here: no entry may have been chained.
    Check(caller.server.chain == nullptr);
    KovCSP_FreeChain(&caller.server);
}

// With `issue` (bit 7 of the mode byte) the credential is issued by the
// server and changed by the patch: pairs of (position, byte).
void LoaderLogon(const uint8_t* p, const uint8_t* end, bool issue) {
    const auto user = static_cast<std::int32_t>(Take(p, end, 4));
    const auto offset = static_cast<std::int32_t>(Take(p, end, 4));
    const bool loopback = (Take(p, end, 1) & 1) == 0;
    const std::vector<std::string> texts = ZelFuzzSplit(p, static_cast<std::size_t>(end - p), 3);
    const std::string& user_id = texts[0];
    const std::string& checked_id = texts[1];
    const std::string& patch = texts[2];
    const auto issued_at = static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t now = issued_at + offset;
    if (!issue) {
        const KovCS rc =
            KovCSIMPEXP_LoaderLogon(patch.c_str(), user, checked_id.c_str(), now, loopback);
        Check(rc == 0 || rc == kKovCSNotAuthorised);
        return;
    }
    std::string nonce, token;
    if (KovCSIMPEXPP_LoaderTokenIssue(user, user_id.c_str(), issued_at, &nonce, &token) != 0)
        return;
    const std::string issued = std::string(kKovLoaderPasswordPrefix) + nonce + ":" + token;
    std::string password = issued;
    for (std::size_t i = 0; i + 1 < patch.size(); i += 2) {
        password[static_cast<unsigned char>(patch[i]) % password.size()] = patch[i + 1];
    }
    password = password.c_str();
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const KovCS rc =
        KovCSIMPEXP_LoaderLogon(password.c_str(), user, checked_id.c_str(), now, loopback);
    const KovCS again =
        KovCSIMPEXP_LoaderLogon(password.c_str(), user, checked_id.c_str(), now, loopback);
    const bool same = lower(password) == lower(issued);
    // Not expired, and not made for longer than a credential lives (a
    // minute's clock skew allowed).
    const bool in_time = now >= issued_at - 60 && now <= issued_at + kKovLoaderTokenLifetime;
    const bool expected = same && loopback && checked_id == user_id && in_time;
    Check((rc == 0) == expected);
    Check(again == kKovCSNotAuthorised);  // a nonce logs on once
    KovCSIMPEXPP_LoaderTokenDrop(nonce);
}

void Filter(const uint8_t* p, const uint8_t* end) {
    std::string text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    text = text.c_str();
    KovCatFilter filter;
    if (KovCAT_ParseFilter(text.c_str(), &filter) != 0) return;
    Check(filter.is_pattern != 0 || !filter.ids.empty());
    if (filter.is_pattern == 0) {
        const std::string markers = KovCAT_IdMarkers(filter.ids.size());
        Check(static_cast<std::size_t>(std::count(markers.begin(), markers.end(), '?')) ==
              filter.ids.size());
    }
}

void NameCond(const uint8_t* p, const uint8_t* end) {
    const std::size_t max = 1 + Take(p, end, 1) % 80;
    std::string text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    text = text.c_str();
    KovCatNameCond cond;
    const int rc = KovCAT_ParseNameCond(text.c_str(), &cond, max);
    Check(rc == 0 || rc == 8);
    if (rc != 0) return;
    Check(cond.op == "=" || cond.op == "LIKE" || cond.op == "IN");
    Check(!cond.values.empty() && (cond.op == "IN" || cond.values.size() == 1));
    for (const std::string& v : cond.values) Check(v.size() <= max);
    const std::string sql = KovCAT_NameCondSql(cond);
    Check(static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?')) == cond.values.size());
    Check(sql.find('\'') == std::string::npos);
    std::vector<KovDBParam> params;
    KovCAT_NameCondParams(cond, &params);
    Check(params.size() == cond.values.size());
}

void LdapValue(const uint8_t* p, const uint8_t* end) {
    std::string text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    text = text.c_str();
    const std::string escaped = KovLDAPP_EscapeFilterValue(text.c_str());
    std::string back;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        Check(c != '*' && c != '(' && c != ')');
        if (c == '\\') {
            Check(i + 2 < escaped.size());
            back += static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            back += c;
        }
    }
    Check(back == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput || !Initialised()) return 0;
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    switch (data[0] % 6) {
        case 0:
            Lists(p, end);
            break;
        case 1:
            MigrServers(p, end);
            break;
        case 2:
            LoaderLogon(p, end, (data[0] & 0x80) != 0);
            break;
        case 3:
            Filter(p, end);
            break;
        case 4:
            NameCond(p, end);
            break;
        default:
            LdapValue(p, end);
            break;
    }
    return 0;
}
