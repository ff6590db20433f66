// fuzz-links: server wire platform
// The identity token a request header carries, as the server checks it:
// its text (KovSERVP_TokenVerify, with the reading of its hexadecimal
// time and session), and the whole check of a request's header before
// anything runs (KovSERVP_ServerSetup: token, session, loader limits, the
// caller it lets in). A fuzzer cannot make a MAC, so besides texts of its
// own each input may take a token the server issued and change it: a
// token verifies exactly when it is one issued for the caller and time it
// is checked against, unchanged; and a header whose token does not verify
// is refused with 13 and lets nobody in.
//
// Input: a mode byte, then fields read in order (missing bytes read as 0):
//   user (4 bytes), issued time (8), session (4), kind (1), check time
//   offset (4, signed seconds), request code (1), then texts cut at NUL
//   bytes: user id, the user id checked against, and a patch.
// Mode bit 0 clear: the patch is the token itself. Set: the token is issued
// for the fields, and the patch is pairs of (position, byte) written into
// it. Bit 1: the check is the request header's (KovSERVP_ServerSetup),
// with a live session (bit 2 ends it first); clear, the token alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fuzz/fuzz_kit.h"
#include "fuzz/fuzz_quiet_log.h"
#include "server/zelsrvr.h"
#include "server/zelsrvr_request.h"
#include "server/zelsrvr_session.h"
#include "server/zelsrvr_token.h"
#include "wire/zelxport_codes.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Reads the fixed fields in order; past the end they read as 0.
struct Fields {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint64_t Take(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | (at < size ? data[at++] : 0);
        return v;
    }
};

bool Initialised() {
    static const bool done = [] {
        ZelFuzzQuietLog();
        return KovSERVP_TokenInit(0) == 0 && KovSERVP_SessionsInit() == 0;
    }();
    return done;
}

// Whether the header check let the caller in, and the header's token is
// gone from the record either way.
int SetUp(const std::string& token, std::int32_t user, const std::string& user_id, int code) {
    KovServerContext* context = KovSERVP_NewContext();
    Check(context != nullptr);
    context->pcb.request_code = code;
    KovServer header{};
    std::snprintf(header.msg_info.identity, sizeof header.msg_info.identity, "%s", token.c_str());
    std::snprintf(header.msg_info.user_id, sizeof header.msg_info.user_id, "%s", user_id.c_str());
    header.msg_info.log_override = 1;
    KovSecId claimed{};
    claimed.user = user;
    header.sec_id = &claimed;
    const int rc = KovSERVP_ServerSetup(context, &header);
    KovServer& own = context->own;
    for (char c : own.msg_info.identity) Check(c == '\0');
    Check(rc != 0 || KovSERVP_IsPreLogonCall(code) || own.sec_id != nullptr);
    Check(rc == 0 || own.sec_id == nullptr);
    if (own.sec_id != nullptr) {
        Check(own.sec_id->user == user);
        std::free(own.sec_id->list);
        std::free(own.sec_id);
        own.sec_id = nullptr;
    }
    KovSERVP_FreeContext(context);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !Initialised()) return 0;
    const std::uint8_t mode = data[0];
    Fields f{data + 1, size - 1};
    const auto user = static_cast<std::int32_t>(f.Take(4));
    const auto issued_at = static_cast<std::int64_t>(f.Take(8) & 0x3FFFFFFFFFFFFFFF);
    const auto session = static_cast<std::uint32_t>(f.Take(4));
    const int kind = static_cast<int>(f.Take(1) % 4);  // 3: no such kind
    const auto offset = static_cast<std::int32_t>(f.Take(4));
    const int code = static_cast<int>(f.Take(1));
    const std::vector<std::string> texts =
        ZelFuzzSplit(f.data + std::min(f.at, f.size), f.size - std::min(f.at, f.size), 3);
    const std::string& user_id = texts[0];
    const std::string& checked_id = texts[1];
    const std::string& patch = texts[2];

    const bool issue = (mode & 1) != 0;
    const bool header = (mode & 2) != 0;
    std::string token = patch;
    bool unchanged = false;
    std::int64_t logon_time = issued_at;
    std::uint32_t live_session = session;
    if (issue) {
        // For the header check the token names a session begun for it.
        if (header) {
            logon_time = static_cast<std::int64_t>(std::time(nullptr));
            if (KovSERVP_SessionBegin(user, logon_time, 0, KovSERVP_SessionClock(),
                                      &live_session) != 0) {
                return 0;
            }
            if ((mode & 4) != 0) KovSERVP_SessionEnd(live_session, user, logon_time);
        }
        char issued[kKovTokenSize];
        if (KovSERVP_TokenIssue(user, user_id.c_str(), logon_time, kind, live_session, issued) !=
            0) {
            Check(kind == 3 || logon_time < 0);
            if (header) KovSERVP_SessionEnd(live_session, user, logon_time);
            return 0;
        }
        token = issued;
        for (std::size_t i = 0; i + 1 < patch.size(); i += 2) {
            const std::size_t at = static_cast<unsigned char>(patch[i]) % token.size();
            token[at] = patch[i + 1];
        }
        token = token.c_str();  // a NUL written in ends it
        unchanged = token == issued;
    }

    if (!header) {
        const std::int64_t now = logon_time + offset;
        KovTokenFacts facts;
        const int rc = KovSERVP_TokenVerify(token.c_str(), user, checked_id.c_str(), now, &facts);
        Check(rc == 0 || rc == 13);
        if (issue) {
            const bool in_time =
                now >= 0 && logon_time <= now + 60 && now - logon_time <= kKovTokenLifetime;
            const bool expected = unchanged && checked_id == user_id && in_time;
            Check((rc == 0) == expected);
            if (rc == 0) {
                Check(facts.session == live_session && facts.logon_time == logon_time);
                Check(facts.internal == (kind == kKovLogonInternal ? 1 : 0));
                Check(facts.loader == (kind == kKovLogonLoader ? 1 : 0));
            }
        }
        return 0;
    }

    const int rc = SetUp(token, user, checked_id, code);
    if (!KovSERVP_IsPreLogonCall(code)) {
        // Nobody is let in on a token that is not the server's for them,
        // or whose session is over.
        const bool valid = issue && unchanged && checked_id == user_id && (mode & 4) == 0;
        if (!valid) Check(rc == kKovCSNotAuthorised);
    } else {
        Check(rc == 0);
    }
    if (issue) KovSERVP_SessionEnd(live_session, user, logon_time);
    return 0;
}
