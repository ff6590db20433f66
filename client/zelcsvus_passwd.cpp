// The logged-on user's password and user information: the session's user
// record as a CsvUserInfo, the record each connection of the session (its
// own and the chained ones) received at logon, changing its descriptive
// texts, changing the password on the server, and setting and checking a
// password against a hash kept in the session.
//
// Passwords are hashed as the server hashes them: folded to upper case
// unless the server keeps their case, converted to code page 819 and back
// by the request layer's password conversion, and hashed with the
// DES-based crypt through ZelOS_crypt. A hash is 13 characters of the
// crypt alphabet; anything else a hash routine hands back (an empty text,
// or a failure token beginning with "*") is a failure, never a hash, and a
// stored text that is no hash matches no password. Hashes are compared
// whole and in constant time; every buffer that held a password is wiped.

#include <cstdlib>
#include <cstring>
#include <new>

#include "client/zelcsvus.h"
#include "platform/zelcrypt.h"
#include "request/zelcs_passwd.h"
#include "request/zelcs_session.h"

namespace {

// A password or hash buffer of the request layer's conversion.
constexpr std::size_t kTextSize = 129;

// Wipes a password buffer when it goes.
struct Secret {
    char text[kTextSize] = {};
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { KovCSP_Wipe(text, sizeof text); }
};

// Whether `text` is a hash: 13 characters of the crypt alphabet.
bool IsHash(const char* text) {
    if (std::strlen(text) != static_cast<std::size_t>(kZelCryptHashLength)) return false;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        const bool in_alphabet = c == '.' || c == '/' || (c >= '0' && c <= '9') ||
                                 (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!in_alphabet) return false;
    }
    return true;
}

bool PasswordsKeepCase(const CsvServer* s) {
    return s->conn.system != nullptr && (s->conn.system->sys_mask & kKovSysPasswordCase) != 0;
}

// `password` as it is hashed: cut to its field and folded unless the
// server keeps the case of passwords.
void Folded(const CsvServer* s, const char* password, Secret* out) {
    CsCopyCut(out->text, sizeof out->text, password);
    if (!PasswordsKeepCase(s)) KovCSP_Upper(out->text);
}

// The user record the connection `conn` of the session received at logon:
// the session's own user, or a chained connection's row.
KovUser* ConnectionUser(CsvServer* s, KovServer* conn) {
    if (conn == &s->conn) return &s->user;
    return std::launder(reinterpret_cast<KovUser*>(conn->user_row));
}

void FillInfo(KovUser* user, CsvUserInfo* info) {
    *info = CsvUserInfo{};
    CsPointUserInfo(user, info);
    info->user_type = CsUserTypeBits(user->admin);
    info->passwd_exp = user->passwd_exp;
}

CsvStatus RetrieveFor(CsvServer* session, const KovApplGroup* group, bool given,
                      CsvUserInfo* info) {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    if (!given || info == nullptr) return CsRefused(s, kCsKindUserQuery);
    FillInfo(ConnectionUser(s, CsGroupServer(s, group)), info);
    return CsStatusStart(s);
}

// Sends the connection's user record with the descriptive texts of
// `changes`; on success the record takes them. The password field goes
// empty: the update changes no password, and the server keeps the stored
// one.
CsvStatus UpdateFor(CsvServer* session, const KovApplGroup* group, bool given,
                    const CsvUserInfo* changes) {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    if (!given || changes == nullptr) return CsRefused(s, kCsKindUserUpdate);
    KovServer* conn = CsGroupServer(s, group);
    KovUser* current = ConnectionUser(s, conn);
    KovUser copy = *current;
    CsCopyUserTexts(*changes, &copy);
    KovCSP_Wipe(copy.passwd, sizeof copy.passwd);
    KovPasswdRC rule = 0;
    KovCS rc = kKovCSNotPossible;
    if (CsOps().req.user_update != nullptr) {
        CsRequest running(s);
        rc = CsOps().req.user_update(conn, &copy, nullptr, &rule);
    }
    CsvStatus status = CsStatusStart(s);
    CsConvertReturnCode(&status, s, rc, kCsKindUserUpdate);
    if (status.rc == CSV_RC_SUCCESS) {
        std::memcpy(copy.passwd, current->passwd, sizeof copy.passwd);
        *current = copy;
    }
    KovCSP_Wipe(copy.passwd, sizeof copy.passwd);
    return status;
}

}  // namespace

// --- The session's user information ---------------------------------------------------

void CsFillUserInfo(CsvServer* session) {
    auto* info = static_cast<CsvUserInfo*>(std::calloc(1, sizeof(CsvUserInfo)));
    if (info != nullptr) {
        CsPointUserInfo(&session->user, info);
        info->user_type = CsUserTypeBits(session->user.admin);
    }
    session->user_info = info;
}

void CsFreeUserInfo(CsvServer* session) {
    std::free(session->user_info);
    session->user_info = nullptr;
}

CsvUserInfo* CsvGetUserInfo(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->user_info : nullptr;
}

CsvStatus CsvRetrieveUserInfoForHit(CsvServer* session, CsvHit* hit, CsvUserInfo* info) noexcept {
    return CsGuarded(session, [&] {
        return RetrieveFor(session, hit != nullptr ? CsHitApplGroup(hit) : nullptr, hit != nullptr,
                           info);
    });
}

CsvStatus CsvRetrieveUserInfoForDoc(CsvServer* session, CsvDoc* doc, CsvUserInfo* info) noexcept {
    return CsGuarded(session, [&] {
        return RetrieveFor(session, doc != nullptr ? CsDocApplGroup(doc) : nullptr, doc != nullptr,
                           info);
    });
}

CsvStatus CsvUpdateUserInfoForHit(CsvServer* session, CsvHit* hit,
                                  const CsvUserInfo* changes) noexcept {
    return CsGuarded(session, [&] {
        return UpdateFor(session, hit != nullptr ? CsHitApplGroup(hit) : nullptr, hit != nullptr,
                         changes);
    });
}

CsvStatus CsvUpdateUserInfoForDoc(CsvServer* session, CsvDoc* doc,
                                  const CsvUserInfo* changes) noexcept {
    return CsGuarded(session, [&] {
        return UpdateFor(session, doc != nullptr ? CsDocApplGroup(doc) : nullptr, doc != nullptr,
                         changes);
    });
}

// --- Passwords --------------------------------------------------------------------------------

CsvStatus CsvChangePassword(CsvServer* session, const char* old_password, const char* new_password,
                            const char* repeated) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        CsvStatus status = CsStatusStart(s);
        const char* fresh = new_password != nullptr ? new_password : "";
        const char* again = repeated != nullptr ? repeated : "";
        const bool differ = PasswordsKeepCase(s) ? std::strcmp(fresh, again) != 0
                                                 : ZelOS_stricmp(fresh, again) != 0;
        if (differ) {
            return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_PASSWORD_MISMATCH);
        }
        // The current password travels in a copy of the session's record,
        // wiped after the request: the session's record never holds it.
        KovUser copy = s->user;
        CsCopyCut(copy.passwd, sizeof copy.passwd, old_password);
        KovPasswdRC rule = 0;
        const KovCS rc = CsCall(s, CsOps().req.user_update, &copy, fresh, &rule);
        KovCSP_Wipe(copy.passwd, sizeof copy.passwd);
        CsConvertReturnCode(&status, s, rc, kCsKindUserUpdate);
        CsPasswordRuleReason(s, &status, rule, false);
        return status;
    });
}

int CsvSetPassword(CsvServer* session, const char* password) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || password == nullptr) return 1;
    Secret folded;
    Folded(s, password, &folded);
    Secret hash;
    if (KovCSP_crypt(&s->conn, folded.text, hash.text) != 0 || !IsHash(hash.text)) return 1;
    CsCopyCut(s->user.passwd, sizeof s->user.passwd, hash.text);
    return 0;
}

int CsvComparePassword(CsvServer* session, const char* password) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || password == nullptr || !IsHash(s->user.passwd)) return 1;
    Secret folded;
    Folded(s, password, &folded);
    Secret stored;
    Secret typed;
    if (KovCSP_ConvertPasswd(&s->conn, 0, s->user.passwd, folded.text, stored.text, typed.text) !=
        0) {
        return 1;
    }
    char result[kZelCryptResultSize] = {};
    const char* hash = ZelOS_crypt(typed.text, stored.text, result);
    const bool same = hash != nullptr && IsHash(hash) && zel_crypt_equal(hash, stored.text) != 0;
    KovCSP_Wipe(result, sizeof result);
    return same ? 0 : 1;
}
