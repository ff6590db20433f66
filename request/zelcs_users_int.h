// What the users, groups and administration-rights units of the request layer
// share: the authority and rights bits they test, the stored row of a user,
// whose authority reaches whom, the system parameters an operation reads,
// the password rules and the security exit.

#ifndef REQUEST_ZELCS_USERS_INT_H_
#define REQUEST_ZELCS_USERS_INT_H_

#include <cstdlib>
#include <memory>

#include "request/zelcs_frame.h"
#include "request/zelcs_users_cat.h"
#include "wire/zelcs_results.h"
#include "wire/zelserver.h"
#include "wire/zelxdrcs_users.h"
#include "wire/zelxport_client.h"

// Authority bits.
inline constexpr std::uint16_t kKovCSSystemAdmin = 0x4;
inline constexpr std::uint16_t kKovCSUserAdmins = 0xc;  // system or user administrator
inline constexpr KovUsrAdmin kKovCSRevoked = 0x100;     // the user may not log on

// Administration-right bits: 0x2 lets the holder change the user; either
// lets it see the user.
inline constexpr KovUsrGrpIdPerms kKovCSMayChange = 0x2;
inline constexpr KovUsrGrpIdPerms kKovCSAllRights = 0x3;

// The longest password without the long-password capability or the
// security exit.
inline constexpr std::size_t kKovCSShortPassword = 8;

// Status words of user add and update.
inline constexpr KovPasswdRC kKovCSPasswordTooShort = 1;
inline constexpr KovPasswdRC kKovCSExitRefused = 2;

// Actions the security exit is told of.
inline constexpr int kKovCSExitUserAdded = 1;
inline constexpr int kKovCSExitUserDeleted = 2;
inline constexpr int kKovCSExitUserUpdated = 3;

// The bracket of the user and group queries (codes 171 and 172), which
// send the same selection: the user and group conditions, the application
// group, folder and cabinet numbers, and the row callback.
template <typename Local>
KovCS KovCSP_UsersQueryOp(KovServer* server, KovXPortFunc code, Local&& local,
                          const char* user_cond, const char* group_cond, KovAgid agid, KovFid fid,
                          KovCid cid, KovCSRowCallback row) {
    return KovCSP_LocalOrSend(server, code, local, [&](KovXportClientArgs& args) {
        // The texts are only encoded.
        args.body.s1 = const_cast<char*>(user_cond);
        args.body.s2 = const_cast<char*>(group_cond);
        args.body.i1 = agid;
        args.body.i2 = fid;
        args.body.i3 = cid;
        args.cb.row = row;
    });
}

// Reads the stored row of user `uid` (its password hash included) into
// *row. 0, 11 when there is no such user, 6 without the catalogue, or the
// catalogue's failure. Runs inside the caller's unit of work.
KovCS KovCSP_StoredUser(KovServer* server, KovId uid, KovUser* row);

// Whether the caller's authority reaches a user whose stored authority
// bits are `admin`: a system administrator (0x4) is reached only by a
// system administrator, a holder of 0x10 only by a holder of 0x4 or 0x10.
// Without this a user administrator (0x8) could give itself rights over, or
// reset the password of, the administrators above it.
bool KovCSP_AuthorityReaches(const KovServer* server, KovUsrAdmin admin);

// The system parameters of an operation: the connection's cached ones, or
// a copy read in a unit of work of its own.
class KovCSP_UserSystem {
  public:
    explicit KovCSP_UserSystem(KovServer* server);
    // 0, or the failure of reading the parameters.
    KovCS status() const { return rc_; }
    const KovSystem* operator->() const { return system_; }
    const KovSystem& operator*() const { return *system_; }

  private:
    struct Free {
        void operator()(KovSystem* p) const { std::free(p); }
    };
    const KovSystem* system_;
    std::unique_ptr<KovSystem, Free> own_;
    KovCS rc_ = 0;
};

// True on a server's internal logon (0x8000000), whose passwords arrive
// already hashed. A client never sets the bit.
bool KovCSP_InternalLogon(const KovServer* server);

// 0 when `password` may be this long: at most 8 characters unless the
// connection takes long passwords or the security exit decides. Otherwise
// 6, with the text of message 2214 as the response's message text.
KovCS KovCSP_PasswordLength(KovServer* server, const char* password);

// The rules of a new password (a 129-byte buffer): folded to upper case
// unless the system keeps its case; shorter than the system's minimum
// gives 13 with *status 1 (so an empty one is refused unless the minimum
// is 0); then KovCSP_PasswordLength.
KovCS KovCSP_NewPasswordRules(KovServer* server, const KovSystem& system, char* password,
                              KovPasswdRC* status);

// Tells the security exit, when it is in use, of a user change by the
// logged-on user (`action` kKovCSExitUser...). 0 when there is no exit or
// it accepts; otherwise *status (when given) becomes 2 and the exit's
// result is returned (the exit has rolled the unit back and written
// message 161 where it failed).
KovCS KovCSP_SecurityExit(KovServer* server, const char* user_id, const char* password,
                          const char* new_user_id, const char* new_password, int action,
                          KovPasswdRC* status);

// Whether user or group `id` passes the holder filters of a user or group
// query, into *passes: a permission row on each of cabinet `cid`, folder
// `fid` and application group `agid` that is not 0. 0, or the first
// catalogue failure other than 11.
KovCS KovCSP_HolderFilters(KovServer* server, const KovCSUsersCatalog& cat, KovId id, KovAgid agid,
                           KovFid fid, KovCid cid, bool* passes);

// Removes user or group `id` from every permission table
// (KovCSUsersCatalog::holder_delete, in its order); a table without a row
// of it is no failure, the first other failure is returned. Runs inside the
// caller's unit of work.
KovCS KovCSP_IdDelete(KovServer* server, KovId id);

// Removes user or group `id` from the report-distribution settings when
// report distribution is installed (it installs its clean-up with
// KovCS_SetRDIdCleanup); 0 when it is not. Runs inside the caller's unit
// of work, whose rollback a failure brings.
KovCS KovCS_RDRefConst_UserDeleteOrGroupDelete(KovServer* server, KovId id);
void KovCS_SetRDIdCleanup(int (*cleanup)(KovServer* server, KovId id));

#endif  // REQUEST_ZELCS_USERS_INT_H_
