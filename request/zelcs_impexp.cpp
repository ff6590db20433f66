// Segment files in the "System Migration" group: the export through the
// loader program with its one-time credential, and the import that writes
// the stored pieces back into one file (see zelcs_impexp.h).
//
// The loader is started by argument vector with standard output on the
// null device; the credential travels in the child's environment only and
// this process's environment is never changed (a request thread's putenv
// would race every getenv of the other threads). The credential's key is
// derived from the run's identity-token secret (server/zelsrvr_token.h),
// so no second secret has to be made or kept, and a credential can never
// pass for an identity token or the other way round.

#include "request/zelcs_impexp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelpriv.h"
#include "platform/zelvt.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_storage.h"
#include "server/zelsrvr_token.h"
#include "wire/zelxdrcs_doc.h"

// Turns a segment file into numbered pieces held as documents, and joins such pieces into a file
// again. Export writes an index of the pieces, issues a credential with a marker file, runs the
// loader, then clears these away; KovCSIMPEXP_LoaderLogon is the other end, recomputing the MAC
// and using up the marker. Import finds the migration group, gathers the matching rows, sorts them
// by sequence and appends their data to a new file. Callbacks receive their state through the
// connection's row_user_data, so steps that set it must put it back and cannot overlap on one
// connection.
extern char** environ;

namespace {

constexpr const char* kFile = "zelcs_impexp";

constexpr int kMsgOpen = KovMSGS_IndexOf(114);
constexpr int kMsgStat = KovMSGS_IndexOf(116);
constexpr int kMsgWrite = KovMSGS_IndexOf(119);
constexpr int kMsgClose = KovMSGS_IndexOf(122);
constexpr int kMsgMigrationFailed = KovMSGS_IndexOf(169);
constexpr int kMsgCommand = KovMSGS_IndexOf(190);
constexpr int kMsgUnknown = KovMSGS_IndexOf(191);
constexpr int kMsgCreate = KovMSGS_IndexOf(192);
constexpr int kMsgLookup = KovMSGS_IndexOf(193);

// The authority of the group lookup: a system administrator's.
constexpr std::uint16_t kLookupAuthority = 0x4;
// The search's list grows by this many entries.
constexpr std::size_t kDocsStep = 100;

std::string ErrnoText(int error) {
    return std::to_string(error) + " (" + std::strerror(error) + ")";
}

// --- The outside calls ---------------------------------------------------------

KovCS RealApplGroupQuery(KovServer* server, const char* name_cond, KovCSRowCallback row) {
    // Read at call time, so under LookupScope this is the caller's own list, or null when the
    // scope had to supply a security id itself.
    const char* ids = server->sec_id != nullptr ? server->sec_id->list : nullptr;
    return KovCS_ApplGroupQuery(server, 1, 1, 1, ids, name_cond, nullptr, 0, row);
}

KovCS RealStorageSetGetInfo(KovServer* server, KovSid sid, KovStorageSet** set) {
    // KovCSP_SSetNodeServer gets its user data from the connection, so the pointer is borrowed for
    // this one call and put back on success and failure alike.
    void* const saved = server->row_user_data;
    server->row_user_data = server;
    const KovCS rc = KovCS_StorageSetGetInfo(server, sid, nullptr, KovCSP_SSetNodeServer, set);
    server->row_user_data = saved;
    return rc;
}

KovCS RealDocQuery(KovServer* server, KovApplGroup* group, const char* where,
                   KovCSRowCallback row) {
    return KovCS_DocQuery(server, group, where, nullptr, nullptr, nullptr, 0, 'N', nullptr, 0,
                          nullptr, 0, row);
}

KovCS RealDocGet(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageSet* set,
                 KovDoc* doc, KovCSDataCallback data) {
    // Without an application, or with one whose type is unset, the document is fetched as type
    // 'B'.
    const char type = appl != nullptr && appl->doc_type != '\0' ? appl->doc_type : 'B';
    return KovCS_DocGet(server, group, appl, set, doc, nullptr, type, 'N', 'N', 0, 1, data, nullptr,
                        0, 0, 0);
}

int RealRun(const char* path, char* const argv[], char* const envp[], int stdout_fd, int* status) {
    pid_t pid = 0;
    // The return value tells only whether the program could be started and waited for; how the
    // program itself ended is left in *status. The export reports the two cases with different
    // messages.
    const int rc = ZelOS_SpawnOwnedChild(&pid, path, argv, envp, stdout_fd);
    if (rc != 0) return rc;
    return ZelOS_WaitOwnedChild(pid, status);
}

constexpr KovCSIMPEXPCalls kRealCalls = {
    .applgroup_query = RealApplGroupQuery,
    .storage_set_get_info = RealStorageSetGetInfo,
    .doc_query = RealDocQuery,
    .doc_get = RealDocGet,
    .run = RealRun,
};
std::atomic<const KovCSIMPEXPCalls*> g_calls{&kRealCalls};

const KovCSIMPEXPCalls& Calls() {
    // The acquire load pairs with the release store in KovCSIMPEXPP_SetCalls, so a thread that
    // sees a new table also sees its contents. The table is looked up afresh at each use, so one
    // replaced during an export or import takes effect from the next outside call.
    return *g_calls.load(std::memory_order_acquire);
}

// --- Loader credential --------------------------------------------------------------

void Wipe(void* p, std::size_t n) {
    // Writing through a volatile pointer keeps the compiler from dropping the stores as dead when
    // the buffer is not read again.
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) q[i] = 0;
}

void Hex(const unsigned char* bytes, std::size_t count, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: the byte 0xa7 gives 'a' and then '7'. No terminator is written, so
        // callers build their strings with an explicit length.
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xf];
    }
}

bool IsHex(const std::string& text) {
    // Upper-case digits are refused, which is why the logon lowers its text first. An empty text
    // passes, so callers check the length themselves.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The credential key: an HMAC under the run's secret of a label no logon
// can produce (the identity token of user 0 at time 0 with a user id that
// begins with a control character), hashed once more under its own label.
// false without a secret.
bool LoaderKey(unsigned char key[32]) {
    char seed[kKovTokenSize] = {};
    // The arguments are constants because issuing and checking each derive the key anew and must
    // arrive at the same one. The escape \x01 ends only because 'l' is no hexadecimal digit; a
    // label starting with a to f would be swallowed into it.
    if (KovSERVP_TokenIssue(0, "\x01loader credential", 0, 0, 0, seed) != 0) return false;
    static const char kLabel[] = "zelload credential key";
    KovSERVP_TokenHmac(reinterpret_cast<const unsigned char*>(seed), std::strlen(seed), kLabel,
                       sizeof kLabel - 1, key);
    Wipe(seed, sizeof seed);
    return true;
}

// The MAC part of a credential (32 hexadecimal digits), or "" without a
// secret.
std::string LoaderMac(std::int32_t user, const char* user_id, const std::string& nonce,
                      std::uint64_t expiry) {
    unsigned char key[32];
    if (!LoaderKey(key)) return {};
    char head[96];
    // The fixed parts take at most 33 characters (3 for the tag, 11 for the user, 3 more
    // separators, 16 for the expiry), so a nonce of up to 62 digits fits. A longer one would make
    // n exceed what head holds.
    const int n = std::snprintf(head, sizeof head, "L1|%" PRId32 "|%s|%016" PRIx64 "|", user,
                                nonce.c_str(), expiry);
    std::string data(head, static_cast<std::size_t>(n));
    // The user id comes last, after fields of fixed form, so a '|' inside it cannot make two
    // different sets of values give the same text.
    data += user_id != nullptr ? user_id : "";
    unsigned char digest[32];
    KovSERVP_TokenHmac(key, sizeof key, data.data(), data.size(), digest);
    Wipe(key, sizeof key);
    char hex[32];
    // Only the first 16 of the 32 digest bytes are used, giving the 32 digits that the logon
    // compares.
    Hex(digest, 16, hex);
    return std::string(hex, sizeof hex);
}

// The marker file of a nonce in the private temporary directory.
std::string MarkerPath(const std::string& nonce) {
    char dir[ZELVT_PATH_SIZE] = {};
    if (KovPRIV_TmpDir(dir, sizeof dir) == nullptr) return {};
    // No separator is added here, so the directory text has to end with one already. An empty
    // result means there is no directory, and callers test for it before touching a file.
    return std::string(dir) + "zelload." + nonce;
}

// --- Lookup of the group ---------------------------------------------------------------

// The lookup runs with a system administrator's authority and its own row
// holder; the connection's authority and callback data are put back.
class LookupScope {
  public:
    explicit LookupScope(KovServer* server, void* holder)
        : server_(server), saved_(server->sec_id), saved_data_(server->row_user_data) {
        if (saved_ != nullptr) {
            saved_authority_ = saved_->authority;
            // The bit is added to what the caller has, for example 0x10 becomes 0x14, and the
            // destructor puts back the saved value rather than clearing the bit, since the caller
            // may have held it before.
            saved_->authority = static_cast<std::uint16_t>(saved_->authority | kLookupAuthority);
        } else {
            own_.authority = kLookupAuthority;
            // A connection without a security id borrows one that lives inside this object, so the
            // destructor must take the pointer out again before the object goes.
            server_->sec_id = &own_;
        }
        server_->row_user_data = holder;
    }
    ~LookupScope() {
        if (saved_ != nullptr) {
            saved_->authority = saved_authority_;
        } else {
            server_->sec_id = nullptr;
        }
        server_->row_user_data = saved_data_;
    }
    // A copy would undo the change a second time, and sec_id may point into this very object.
    LookupScope(const LookupScope&) = delete;
    LookupScope& operator=(const LookupScope&) = delete;

  private:
    KovServer* server_;
    KovSecId* saved_;
    void* saved_data_;
    std::uint16_t saved_authority_ = 0;
    KovSecId own_{};
};

// A text as an SQL string literal: in single quotes, each quote doubled.
std::string Literal(const char* text) {
    std::string out = "'";
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        out += *p;
        // For example, O'Neil becomes 'O''Neil', so a quote in a name stays part of the literal. A
        // null text gives the empty literal ''.
        if (*p == '\'') out += '\'';
    }
    return out + "'";
}

// Gives the position of the named field, or -1 when the group has no such field or no field table.
// The same position selects the field's value in a document's values, as KovCSIMPEXPP_DocsCompare
// does.
int FieldIndex(const KovApplGroup* group, const char* name) {
    for (std::uint16_t i = 0; group->fields != nullptr && i < group->field_count; ++i) {
        if (std::strcmp(group->fields[i].name, name) == 0) return i;
    }
    return -1;
}

}  // namespace

void KovCSIMPEXPP_SetCalls(const KovCSIMPEXPCalls* calls) {
    // Only the pointer is kept, so the table must outlive its use. Null brings back the real
    // calls.
    g_calls.store(calls != nullptr ? calls : &kRealCalls, std::memory_order_release);
}

// --- Loader credential --------------------------------------------------------------

KovCS KovCSIMPEXPP_LoaderTokenIssue(std::int32_t user, const char* user_id, std::int64_t now,
                                    std::string* nonce, std::string* token) {
    // Both results are emptied first and set only at the end, so after a failure the caller can
    // still pass the nonce to KovCSIMPEXPP_LoaderTokenDrop, which ignores an empty one.
    nonce->clear();
    token->clear();
    // The expiry is handled as an unsigned number, in which a negative time would turn into one
    // far in the future.
    if (now < 0) return kKovCSFailed;
    unsigned char random[kKovLoaderNonceHex / 2];
    if (ZelOS_RandomBytes(random, sizeof random) != 0) return kKovCSFailed;
    char hex[kKovLoaderNonceHex];
    Hex(random, sizeof random, hex);
    const std::string n(hex, sizeof hex);
    const auto expiry = static_cast<std::uint64_t>(now + kKovLoaderTokenLifetime);
    const std::string mac = LoaderMac(user, user_id, n, expiry);
    if (mac.empty()) return kKovCSFailed;
    // The marker is made after the MAC, so a run without a secret leaves no file behind.
    const std::string marker = MarkerPath(n);
    const int fd = marker.empty() ? -1 : KovPRIV_CreatePrivateFile(marker.c_str());
    if (fd < 0) return kKovCSFailed;
    // Only the marker's existence counts; it stays empty.
    close(fd);
    char when[17];
    // Sixteen digits and the terminator: an expiry of 1000 gives 00000000000003e8. The fixed width
    // lets the logon split the token by position.
    std::snprintf(when, sizeof when, "%016" PRIx64, expiry);
    *nonce = n;
    *token = std::string(when) + mac;
    return 0;
}

void KovCSIMPEXPP_LoaderTokenDrop(const std::string& nonce) {
    // The nonce becomes part of a path that is removed, so anything but the exact number of
    // hexadecimal digits is turned away. A marker already used up by the logon is no error.
    if (nonce.size() != kKovLoaderNonceHex || !IsHex(nonce)) return;
    const std::string marker = MarkerPath(nonce);
    if (!marker.empty()) unlink(marker.c_str());
}

bool KovCSIMPEXP_IsLoaderPassword(const char* password) {
    if (password == nullptr) return false;
    const std::size_t n = std::strlen(kKovLoaderPasswordPrefix);
    // Case is ignored because the logon may have changed it. Only the prefix is tested here; the
    // rest is judged by KovCSIMPEXP_LoaderLogon.
    return strncasecmp(password, kKovLoaderPasswordPrefix, n) == 0;
}

KovCS KovCSIMPEXP_LoaderLogon(const char* password, std::int32_t user, const char* user_id,
                              std::int64_t now, bool loopback) {
    if (!loopback || !KovCSIMPEXP_IsLoaderPassword(password) || now < 0) {
        return kKovCSNotAuthorised;
    }
    // The logon may have turned the password to upper case: the digits are
    // read in lower case whatever came.
    std::string text(password + std::strlen(kKovLoaderPasswordPrefix));
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The text must be the nonce, a colon and the token, with nothing before or after. This length
    // check is what makes the fixed positions used below valid.
    if (text.size() != kKovLoaderNonceHex + 1 + kKovLoaderTokenHex ||
        text[kKovLoaderNonceHex] != ':') {
        return kKovCSNotAuthorised;
    }
    const std::string nonce = text.substr(0, kKovLoaderNonceHex);
    const std::string token = text.substr(kKovLoaderNonceHex + 1);
    if (!IsHex(nonce) || !IsHex(token)) return kKovCSNotAuthorised;
    // The first 16 digits are the expiry, which just fills 64 bits and so cannot overflow; the MAC
    // starts at position 16.
    const std::uint64_t expiry = std::strtoull(token.substr(0, 16).c_str(), nullptr, 16);
    const auto at = static_cast<std::uint64_t>(now);
    // Expired, or made for longer than a credential lives.
    if (at > expiry || expiry - at > static_cast<std::uint64_t>(kKovLoaderTokenLifetime) + 60) {
        return kKovCSNotAuthorised;
    }
    const std::string expected = LoaderMac(user, user_id, nonce, expiry);
    // The MAC is empty when there is no secret; refusing here also keeps the loop below from
    // reading past its end.
    if (expected.size() != 32) return kKovCSNotAuthorised;
    unsigned char diff = 0;
    // All 32 digits are compared even after a difference, so the time taken does not tell how many
    // of them matched.
    for (std::size_t i = 0; i < 32; ++i) {
        diff |= static_cast<unsigned char>(expected[i] ^ token[16 + i]);
    }
    if (diff != 0) return kKovCSNotAuthorised;
    // One logon per nonce: only the logon that removes the marker counts.
    const std::string marker = MarkerPath(nonce);
    // Of two logons racing with the same credential, unlink succeeds for one only. It comes after
    // the MAC check so that a wrong credential cannot use up the marker of a right one.
    if (marker.empty() || unlink(marker.c_str()) != 0) return kKovCSNotAuthorised;
    return 0;
}

// --- Export -----------------------------------------------------------------------------

int KovCSIMPEXPP_WriteIndex(const char* index_path, const char* segment_name, std::int32_t agid,
                            const char* segment_file, long long size, bool* opened) {
    // Cleared so that a failure which sets no errno is reported as EIO and not with a stale code.
    errno = 0;
    // Readable by the owner alone, whatever the process's mask.
    const int fd = ZelOS_CreateFile(index_path, O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    std::FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr && fd >= 0) close(fd);
    // Lets the caller tell a failed open from a failed write, as the returned error number alone
    // does not.
    if (opened != nullptr) *opened = f != nullptr;
    if (f == nullptr) return errno != 0 ? errno : EIO;
    bool ok =
        std::fputs("FIELD NAMES BEGIN:\nobj_name\nsequence\nagid\nappl_id\nFIELD NAMES END:\n",
                   f) >= 0;
    int sequence = 1;
    // With a piece size P, a file of 2P + 1 bytes gives records 1, 2 and 3 at offsets 0, P and 2P
    // with lengths P, P and 1. An empty file gives the header and no records.
    for (long long offset = 0; ok && offset < size; offset += kKovSysMigrPieceSize, ++sequence) {
        const long long length = std::min<long long>(kKovSysMigrPieceSize, size - offset);
        // The first four lines are the values of the fields named in the header, in that order;
        // the file, the offset and the length of the piece follow. FindPieces later searches by
        // the name, agid and appl_id values.
        ok = std::fprintf(f, "%s\n%d\n%d\n%s\n%s\n%lld\n%lld\n", segment_name, sequence,
                          static_cast<int>(agid), kKovSysMigrApplId, segment_file, offset,
                          length) > 0;
    }
    int error = ok ? 0 : (errno != 0 ? errno : EIO);
    // Buffered text may reach the disk only at the close, so a full disk can show up here. An
    // earlier error is kept in preference to this one.
    if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) unlink(index_path);
    return error;
}

KovCS KovCSIMPEXP_SegmentExport(KovServer* server, KovApplGroup* group, const char* segment_name,
                                const char* segment_file) {
    if (server == nullptr || group == nullptr || segment_name == nullptr ||
        segment_file == nullptr) {
        return kKovCSFailed;
    }
    struct stat st {};
    if (stat(segment_file, &st) != 0) {
        KovCS_Post(server, kMsgStat, segment_file, ErrnoText(errno).c_str(), kFile, __LINE__);
        return kKovCSFailed;
    }
    const std::string index = std::string(segment_file) + ".ind";
    bool opened = false;
    const int written =
        KovCSIMPEXPP_WriteIndex(index.c_str(), segment_name, group->agid, segment_file,
                                static_cast<long long>(st.st_size), &opened);
    if (!opened) {
        KovCS_Post(server, kMsgOpen, index.c_str(), ErrnoText(written).c_str(), kFile, __LINE__);
        return kKovCSFailed;
    }
    if (written != 0) {
        KovCS_Post(server, kMsgWrite, index.c_str(), ErrnoText(written).c_str(), kFile, __LINE__);
        return kKovCSFailed;
    }

    // The loader logs on as this connection's user with a credential made
    // for it alone.
    KovCS rc = 0;
    std::string nonce;
    std::string token;
    if (server->sec_id == nullptr) {
        // Failure does not return from here on: the index exists, so control has to reach the
        // clean-up at the end.
        rc = kKovCSFailed;
    } else {
        rc =
            KovCSIMPEXPP_LoaderTokenIssue(server->sec_id->user, server->msg_info.user_id,
                                          static_cast<std::int64_t>(time(nullptr)), &nonce, &token);
    }
    char path[ZELVT_PATH_SIZE] = {};
    ZelVT_GetCommandPath(ZELVT_CMD_ZELLOAD, path, sizeof path);
    std::vector<std::string> args = {path,
                                     "-h",
                                     server->instance,
                                     "-f",
                                     "-n",
                                     "-v",
                                     "-a",
                                     kKovSysMigrAppl,
                                     "-g",
                                     kKovSysMigrGroup,
                                     "-u",
                                     server->msg_info.user_id,
                                     "-p",
                                     "",
                                     "-P",
                                     nonce,
                                     segment_file};
    // This text goes into messages. It may show the nonce, but not the token, without which the
    // nonce admits no one.
    std::string command;
    for (const std::string& a : args) command += (command.empty() ? "" : " ") + a;
    if (rc != 0) {
        KovCS_Post(server, kMsgCommand, command.c_str(), ErrnoText(EPERM).c_str(), kFile, __LINE__);
    } else {
        std::vector<char*> argv;
        // The pointers refer to the strings in args, so that vector must not change or go away
        // until the child has been started.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child's environment: ours without any earlier mark or
        // credential, then the mark and this run's credential.
        std::vector<std::string> own = {std::string(kKovSysMigrEnv) + "=1",
                                        std::string(kKovLoaderTokenEnv) + "=" + token};
        std::vector<char*> envp;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string entry(*e);
            // The '=' is part of the comparison, so a variable whose name merely begins with one
            // of these names is passed on.
            if (entry.rfind(std::string(kKovSysMigrEnv) + "=", 0) == 0 ||
                entry.rfind(std::string(kKovLoaderTokenEnv) + "=", 0) == 0) {
                continue;
            }
            envp.push_back(*e);
        }
        for (std::string& e : own) envp.push_back(e.data());
        envp.push_back(nullptr);

        char null_dir[ZELVT_PATH_SIZE] = {};
        ZelVT_GetNullDir(null_dir, sizeof null_dir);
        const int out = open(null_dir, O_WRONLY | O_CLOEXEC);
        int status = 0;
        // Failing to open the null device counts as failing to start the loader and is reported
        // with its own error number.
        const int started =
            out < 0 ? errno : Calls().run(path, argv.data(), envp.data(), out, &status);
        if (out >= 0) close(out);
        // Index 1 is the entry with the credential, so the order of the list above matters. The
        // wipe waits until the run is over, because envp points at this string.
        Wipe(own[1].data(), own[1].size());
        if (started != 0) {
            KovCS_Post(server, kMsgCommand, command.c_str(), ErrnoText(started).c_str(), kFile,
                       __LINE__);
            rc = kKovCSFailed;
        } else if (status != 0) {
            // A loader ended by a signal is reported as the shell does it: signal 9 gives 137,
            // while a normal exit gives its own code.
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            KovCS_Post(server, kMsgMigrationFailed, group->name, static_cast<int>(group->agid),
                       segment_name, code, kFile, __LINE__);
            rc = kKovCSFailed;
        }
    }
    Wipe(token.data(), token.size());
    // Needed when the loader never logged on and its marker is still there. If issuing failed, the
    // nonce is empty and nothing happens.
    KovCSIMPEXPP_LoaderTokenDrop(nonce);
    unlink(index.c_str());
    return rc;
}

// --- Import -----------------------------------------------------------------------------

int KovCSIMPEXPP_SystemMigrationFunc(void* holder, void* row) {
    auto** slot = static_cast<KovApplGroup**>(holder);
    // Keeps the first row and refuses further ones, returning 0 for a row it took and 1 for one it
    // did not. The slot must therefore start out null.
    if (slot == nullptr || *slot != nullptr) return 1;
    *slot = static_cast<KovApplGroup*>(row);
    return 0;
}

// On success the caller owns both results and frees them; after a failure both are null. A group
// without a storage set succeeds with *set null.
KovCS KovCSIMPEXPP_SystemMigration(KovServer* server, KovApplGroup** group, KovStorageSet** set) {
    *group = nullptr;
    *set = nullptr;
    KovApplGroup* found = nullptr;
    KovCS rc;
    {
        // The inner block ends the raised authority right after the group query, so the storage
        // set below is read with the caller's own.
        const LookupScope scope(server, &found);
        rc = Calls().applgroup_query(server, "= 'System Migration'",
                                     KovCSIMPEXPP_SystemMigrationFunc);
    }
    // A query may succeed without delivering a row, which counts here as not found.
    if (rc == 0 && found == nullptr) rc = kKovCSNotFound;
    if (rc != 0) {
        KovCS_ApplGroupFree(found);
        KovCS_Post(server, kMsgLookup, rc, kFile, __LINE__);
        return rc;
    }
    if (found->sid != 0) {
        rc = Calls().storage_set_get_info(server, found->sid, set);
        if (rc != 0) {
            KovCS_ApplGroupFree(found);
            *set = nullptr;
            return rc;
        }
    }
    *group = found;
    return 0;
}

int KovCSIMPEXPP_DocQueryFunc(void* data, void* row) {
    auto* docs = static_cast<KovCSIMPEXPDocs*>(data);
    // Once an allocation has failed, later rows are refused too; the reason stays in docs->rc,
    // where FindPieces picks it up.
    if (docs == nullptr || docs->rc != 0) return 1;
    if (docs->count == docs->alloc) {
        const std::size_t more = docs->alloc + kDocsStep;
        // Growth goes from 0 to 100 to 200 entries and so on. The result is held separately
        // because a failed realloc leaves the old list valid, and KovCSIMPEXPP_DocsFree still has
        // to release it.
        auto* grown = static_cast<KovDoc**>(std::realloc(docs->docs, more * sizeof(KovDoc*)));
        if (grown == nullptr) {
            docs->rc = kKovCSNoMemory;
            return 1;
        }
        docs->docs = grown;
        docs->alloc = more;
    }
    docs->docs[docs->count++] = static_cast<KovDoc*>(row);
    return 0;
}

int KovCSIMPEXPP_DocsCompare(const KovCSIMPEXPDocs* docs, const KovDoc* a, const KovDoc* b) {
    const int i = docs->sequence_field;
    // Documents that cannot be compared count as equal, and the stable sort leaves equal ones in
    // the order the search delivered them.
    if (i < 0 || a->values == nullptr || b->values == nullptr) return 0;
    const std::int16_t x = a->values[i].i16;
    const std::int16_t y = b->values[i].i16;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int KovCSIMPEXPP_DocData(void* data, char* bytes, std::uint32_t length) {
    auto* out = static_cast<KovCSIMPEXPOut*>(data);
    if (out == nullptr || out->error != 0 || out->file == nullptr || length == 0) return 1;
    // Every path returns 1, so a write error travels only in out->error, which WritePieces checks
    // after each piece. The first error stops further writing.
    if (std::fwrite(bytes, 1, length, out->file) != length) out->error = errno != 0 ? errno : EIO;
    return 1;
}

void KovCSIMPEXPP_DocsFree(KovCSIMPEXPDocs* docs) {
    // Freeing a document takes its group, so this has to run before the group is freed. Resetting
    // the fields makes a second call do nothing.
    for (std::size_t i = 0; i < docs->count; ++i) KovCS_DocFree(docs->group, docs->docs[i]);
    std::free(docs->docs);
    docs->docs = nullptr;
    docs->count = 0;
    docs->alloc = 0;
}

namespace {

// Searches `migration` for the pieces of the segment; 0 with the list.
KovCS FindPieces(KovServer* server, KovApplGroup* migration, const KovApplGroup* group,
                 const char* segment_name, KovCSIMPEXPDocs* docs) {
    // Set before the checks, since the caller frees the list even when this search fails.
    docs->group = migration;
    docs->sequence_field = FieldIndex(migration, "sequence");
    if (docs->sequence_field < 0 || migration->appl_count == 0 || migration->appls == nullptr) {
        return kKovCSFailed;
    }
    const char* alias = migration->appls[0].alias.str;
    // For segment SEG1, agid 5 and alias X the condition reads: obj_name = 'SEG1' AND agid = 5 AND
    // appl_id = 'X'.
    const std::string where = "obj_name = " + Literal(segment_name) +
                              " AND agid = " + std::to_string(group->agid) +
                              " AND appl_id = " + Literal(alias != nullptr ? alias : "");
    void* const saved = server->row_user_data;
    server->row_user_data = docs;
    KovCS rc = Calls().doc_query(server, migration, where.c_str(), KovCSIMPEXPP_DocQueryFunc);
    server->row_user_data = saved;
    // A group without segment tables yet has no pieces: no hit, not a
    // failure of the search.
    if (rc == kKovCSNotFound && docs->count == 0) rc = 0;
    // The query itself may report success although the callback ran out of memory; a shortened
    // list must not be taken for the whole segment.
    if (rc == 0) rc = docs->rc;
    return rc;
}

// Writes the pieces in order into `file`. 0, or the result (the file is
// then removed).
KovCS WritePieces(KovServer* server, KovApplGroup* migration, KovStorageSet* set,
                  KovCSIMPEXPDocs* docs, const char* file) {
    const int fd = KovPRIV_CreatePrivateFile(file);
    std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        const int error = errno;
        // A valid descriptor means the file was created here and is removed again; otherwise
        // whatever stands at that path is left alone.
        if (fd >= 0) {
            close(fd);
            unlink(file);
        }
        KovCS_Post(server, kMsgCreate, file, ErrnoText(error).c_str(), kFile, __LINE__);
        return kKovCSFailed;
    }
    KovCSIMPEXPOut out;
    out.file = f;
    KovCS rc = 0;
    void* const saved = server->row_user_data;
    for (std::size_t i = 0; rc == 0 && i < docs->count; ++i) {
        server->row_user_data = &out;
        // FindPieces has checked that a first application exists, and it searched by that one's
        // alias.
        rc = Calls().doc_get(server, migration, &migration->appls[0], set, docs->docs[i],
                             KovCSIMPEXPP_DocData);
        server->row_user_data = saved;
        if (out.error != 0) {
            KovCS_Post(server, kMsgWrite, file, ErrnoText(out.error).c_str(), kFile, __LINE__);
            // The result of the fetch, when it failed as well, takes precedence over the write
            // error.
            if (rc == 0) rc = kKovCSFailed;
        }
    }
    // The last buffered bytes are written here, so a failed close means an incomplete file and
    // fails the import.
    if (std::fclose(f) != 0) {
        const int error = errno;
        KovCS_Post(server, kMsgClose, file, ErrnoText(error).c_str(), kFile, __LINE__);
        if (rc == 0) rc = kKovCSFailed;
    }
    if (rc != 0) unlink(file);
    return rc;
}

}  // namespace

KovCS KovCSIMPEXP_SegmentImport(KovServer* server, KovApplGroup* group, const char* segment_name,
                                const char* file) {
    if (server == nullptr || group == nullptr || segment_name == nullptr || file == nullptr) {
        return kKovCSFailed;
    }
    KovApplGroup* migration = nullptr;
    KovStorageSet* set = nullptr;
    KovCS rc = KovCSIMPEXPP_SystemMigration(server, &migration, &set);
    // Nothing has to be freed on this path, because both results are null after a failure.
    if (rc != 0) return rc;
    KovCSIMPEXPDocs docs;
    rc = FindPieces(server, migration, group, segment_name, &docs);
    // The search treats no hits as success, so an unknown segment is recognised here, before a
    // file is created.
    if (rc == 0 && docs.count == 0) {
        KovCS_Post(server, kMsgUnknown, segment_name, kFile, __LINE__);
        rc = kKovCSFailed;
    }
    if (rc == 0) {
        // Pieces are appended without regard to any offset, so this order alone decides the file's
        // contents: hits with sequences 3, 1, 2 must be written as 1, 2, 3.
        std::stable_sort(docs.docs, docs.docs + docs.count, [&](const KovDoc* a, const KovDoc* b) {
            return KovCSIMPEXPP_DocsCompare(&docs, a, b) < 0;
        });
        rc = WritePieces(server, migration, set, &docs, file);
    }
    // The documents go first because freeing them uses the migration group, which the next line
    // releases.
    KovCSIMPEXPP_DocsFree(&docs);
    KovCS_ApplGroupFree(migration);
    KovCS_StorageSetFree(set);
    return rc;
}
