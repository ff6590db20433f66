// Users and the logged-on user's password against scripted operations:
// the user list and what each query sends, user types and printer names
// both ways, password rules and their reasons, hashes set and compared,
// administration rights, and the condition texts refused before sending.
#include "client/zelcsvus.h"

#include <set>
#include <string>
#include <vector>

#include "client/zelcsvpr.h"
#include "tests/client/csvtest.h"

namespace zelcsvus_test {

using namespace zelcsvtest;

// Builds a user record by value. The record starts zeroed and each text copy stops a byte short of
// its field, so a long id is cut but still ends in a null. The description is derived from the id
// ("ANN" gives "about ANN"), which lets tests check it without passing it in.
KovUser Row(const char* userid, KovId uid, KovUsrAdmin admin = 0, KovPid pid = 0) {
    KovUser u{};
    std::strncpy(u.userid, userid, sizeof u.userid - 1);
    std::snprintf(u.description, sizeof u.description, "about %s", userid);
    u.uid = uid;
    u.admin = admin;
    u.pid = pid;
    return u;
}

// A user record as the request layer delivers one.
KovUser* User(const char* userid, KovId uid) {
    // The record is a malloc block of its own. Tests hand it to the row callback through Deliver
    // and do not free it afterwards.
    auto* u = static_cast<KovUser*>(std::malloc(sizeof(KovUser)));
    *u = Row(userid, uid);
    return u;
}

// Zeroed by calloc before the fields are filled, so the fields not set here read as 0 and the name
// stays terminated even when strncpy cuts it.
KovPrinter* Printer(const char* name, KovPid pid) {
    auto* p = static_cast<KovPrinter*>(std::calloc(1, sizeof(KovPrinter)));
    std::strncpy(p->name, name, sizeof p->name - 1);
    p->pid = pid;
    p->type = 'P';
    return p;
}

// Fixture for the user tests. Each helper installs a handler in script_ or prepares a session, so
// a test scripts the server's answers first and then calls the client functions on the session
// from LogOn.
class Users : public ScriptedTest {
  protected:
    // The user query delivers these users for any condition.
    void Delivers(std::vector<KovUser> users) {
        // The vector is captured by value because callers pass a temporary list that is gone by
        // the time the query runs. The condition is only recorded, not applied: a query for "10"
        // still gets every listed user.
        script_.user_query = [users](KovServer* c, const char* cond, const char*,
                                     KovCSRowCallback row) -> KovCS {
            last_condition = cond != nullptr ? cond : "(all)";
            // Read while the request is in progress, since the session's own flags are back to
            // normal once the call returns.
            flags_seen = c->conn.flags1;
            for (const KovUser& u : users) {
                // A fresh heap copy is made for each row of each query, so the captured list stays
                // intact and the same script can answer repeated retrievals.
                auto* copy = static_cast<KovUser*>(std::malloc(sizeof(KovUser)));
                *copy = u;
                Deliver(c, row, copy);
            }
            return 0;
        };
    }

    // The session caches system parameters whose mask is `mask`.
    static void CacheSystem(CsvServer* s, KovSystemMask mask, std::uint16_t min_length = 6) {
        // Writes straight into the session, so it must follow LogOn. It stands in for a server
        // answer and lets a test choose the case rule (mask) and the minimum length (6 unless
        // given).
        s->conn.system = static_cast<KovSystem*>(std::calloc(1, sizeof(KovSystem)));
        s->conn.system->sys_mask = mask;
        s->conn.system->passwd_min_len = min_length;
    }

    // The printer query delivers "laser" (id 5) and "fax" (id 9).
    void Printers() {
        script_.printer_query = [](KovServer* c, KovCSRowCallback row) {
            Deliver(c, row, Printer("laser", 5));
            Deliver(c, row, Printer("fax", 9));
            return 0;
        };
    }

    // Static so that the handler in Delivers can write them while capturing nothing but the user
    // list. They carry over between tests, so read them only after a query made in the same test.
    static inline std::string last_condition;
    static inline KovConnectFlags1 flags_seen = 0;
};

// --- The user list -----------------------------------------------------------------------

TEST_F(Users, TwoRetrievalsSendOneRequestAndADestroyedListIsAskedForAgain) {
    // The second retrieval is answered from the list already held, which is why the call count
    // stays at 1. A retrieval of all users passes a null condition, recorded as "(all)".
    Delivers({Row("ANN", 10), Row("BOB", 11)});
    CsvServer* s = LogOn();
    EXPECT_EQ(CsvRetrieveUsers(s).rc, 0);
    EXPECT_EQ(CsvRetrieveUsers(s).rc, 0);
    EXPECT_EQ(script_.calls["user_query"], 1);
    EXPECT_EQ(last_condition, "(all)");
    // This one is an ASSERT because the array below has room for exactly two pairs, and the name
    // call is given no size to stop at.
    ASSERT_EQ(CsvGetNumUsers(s), 2);
    std::vector<CsvNamePair> names(2);
    EXPECT_EQ(CsvGetAllUserNames(s, names.data()).rc, 0);
    EXPECT_STREQ(names[0].name, "ANN");
    EXPECT_STREQ(names[1].description, "about BOB");
    EXPECT_EQ(CsvGetNextUser(CsvGetFirstUser(s)), CsvGetLastUser(s));
    EXPECT_EQ(CsvGetUserUID(CsvGetLastUser(s)), 11);

    // Destroying empties the list and also forgets that it was retrieved; otherwise the next
    // retrieval would send nothing and the count would stay at 0.
    CsvDestroyUsersList(s);
    EXPECT_EQ(CsvGetNumUsers(s), 0);
    EXPECT_EQ(CsvRetrieveUsers(s).rc, 0);
    EXPECT_EQ(script_.calls["user_query"], 2);
    EXPECT_EQ(CsvGetNumUsers(s), 2);
}

// The password flag is borrowed for a single request: set while the query runs, clear in the
// session afterwards. The later refresh passes 0, so its request goes out without the bit. The
// refresh selects the user by number, with the uid 10 turned into the condition text "10".
TEST_F(Users, PasswordsAreAskedForOnlyForTheOneRequest) {
    Delivers({Row("ANN", 10)});
    CsvServer* s = LogOn();
    EXPECT_EQ(CsvRetrieveUsersWithPassword(s, 1).rc, 0);
    EXPECT_NE(flags_seen & 0x08000000u, 0u);
    EXPECT_EQ(s->conn.conn.flags1 & 0x08000000u, 0u);
    CsvUserEntry* ann = CsvGetFirstUser(s);
    EXPECT_EQ(CsvGetLatestUserInfo(s, ann, 0).rc, 0);
    EXPECT_EQ(flags_seen & 0x08000000u, 0u);
    EXPECT_EQ(last_condition, "10");
}

// The id is wrapped in quotes, the quote inside it is doubled and its case is left as typed, so
// O'Brien becomes 'O''Brien'. Nothing looks for an existing entry, so two retrievals of the same
// user leave two entries.
TEST_F(Users, OneUserIsAppendedByAQuotedIdEvenWhenListedAlready) {
    Delivers({Row("O'BRIEN", 12)});
    CsvServer* s = LogOn();
    EXPECT_EQ(CsvRetrieveOneUser(s, "O'Brien").rc, 0);
    EXPECT_EQ(last_condition, "'O''Brien'");
    EXPECT_EQ(CsvRetrieveOneUser(s, "O'Brien").rc, 0);
    EXPECT_EQ(CsvGetNumUsers(s), 2);
}

// The handler delivers a row and then fails, so this covers a query that breaks off midway. The
// row already received must not appear in the list. The server's code 6 reaches the caller as rc 9
// with reason 21.
TEST_F(Users, AFailedQueryLeavesTheListAsItWas) {
    script_.user_query = [](KovServer* c, const char*, const char*, KovCSRowCallback row) {
        Deliver(c, row, User("ANN", 10));
        return 6;
    };
    CsvServer* s = LogOn();
    const CsvStatus st = CsvRetrieveUsers(s);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 21);
    EXPECT_EQ(CsvGetNumUsers(s), 0);
    EXPECT_EQ(CsvGetFirstUser(s), nullptr);
}

// --- User types and printers ---------------------------------------------------------

TEST_F(Users, UserTypesTravelThroughTheTableBothWays) {
    // The record and the API use different bits for the same user type. Here 0x0220 in the record
    // reads as 0x0100: 0x0200 is translated and 0x0020 is dropped. In the other direction, 0x0104
    // given to the add is sent as 0x0204, and the stored entry reads back as 0x0104.
    Delivers({Row("ANN", 10, 0x0200 | 0x0020)});
    KovUsrAdmin sent = 0;
    script_.user_change = [&](const std::string&, KovServer*, KovUser* u, const char*,
                              KovPasswdRC*) {
        sent = u->admin;
        return 0;
    };
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveUsers(s).rc, 0);
    const CsvUserInfo* info = CsvRetrieveUserInfo(CsvGetFirstUser(s));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->user_type, 0x0100);  // the record's 0x0020 does not reach the API
    EXPECT_STREQ(info->userid, "ANN");
    EXPECT_EQ(info->uid, 10);

    CsvUserInfo add{};
    add.userid = "CAROL";
    add.uid = 13;
    add.user_type = 0x0100 | 0x0004;
    ASSERT_EQ(CsvUserAdd(s, &add, 0).rc, 0);
    EXPECT_EQ(sent, 0x0200 | 0x0004);
    // The added user goes to the end of the list, so the last entry is the new one.
    EXPECT_EQ(CsvRetrieveUserInfo(CsvGetLastUser(s))->user_type, 0x0100 | 0x0004);
}

// Covers three printer ids: 9 is in the list and gives "fax", 77 is not and gives a marker of ten
// asterisks, and 0 means no printer and gives a null name. Callers must therefore expect null as
// well as text.
TEST_F(Users, PrinterNamesComeFromTheSessionsPrinterList) {
    Printers();
    Delivers({Row("ANN", 10, 0, 9), Row("BOB", 11, 0, 77), Row("CAL", 12, 0, 0)});
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveUsers(s).rc, 0);
    CsvUserEntry* ann = CsvGetFirstUser(s);
    CsvUserEntry* bob = CsvGetNextUser(ann);
    EXPECT_STREQ(CsvRetrieveUserInfo(ann)->printer_name, "fax");
    EXPECT_STREQ(CsvRetrieveUserInfo(bob)->printer_name, "**********");
    EXPECT_EQ(CsvRetrieveUserInfo(CsvGetLastUser(s))->printer_name, nullptr);
    EXPECT_EQ(script_.calls["printer_query"], 1);  // read once and kept

    // The marker given back keeps the printer; a name is looked up.
    KovPid sent = -1;
    script_.user_change = [&](const std::string&, KovServer*, KovUser* u, const char*,
                              KovPasswdRC*) {
        sent = u->pid;
        return 0;
    };
    // A shallow copy of the entry's information, with the marker still as its printer name.
    // Sending it back unchanged must not lose printer 77, although its name could not be found.
    CsvUserInfo change = *CsvRetrieveUserInfo(bob);
    EXPECT_EQ(CsvUserUpdate(s, bob, &change, nullptr, 0).rc, 0);
    EXPECT_EQ(sent, 77);
    change.printer_name = "laser";
    EXPECT_EQ(CsvUserUpdate(s, bob, &change, nullptr, 0).rc, 0);
    EXPECT_EQ(sent, 5);
    EXPECT_STREQ(CsvRetrieveUserInfo(bob)->printer_name, "laser");
    // An unknown name is not an error: the update succeeds and sends printer id 0, so the user
    // ends up with no printer.
    change.printer_name = "nowhere";
    EXPECT_EQ(CsvUserUpdate(s, bob, &change, nullptr, 0).rc, 0);
    EXPECT_EQ(sent, 0);
}

// --- Adding, changing, deleting -------------------------------------------------------------

// A refusal by a password rule: the rule result decides the reason.
TEST_F(Users, PasswordRuleRefusalsCarryTheirReasons) {
    struct Case {
        KovPasswdRC rule;
        int keep;
        bool cached;
        long reason;
    };
    // Rule 1 gives reason 29 whether or not the system parameters are cached, and rule 2 gives 30.
    // With rule result 0 the keep argument decides: 32 when it is 0, no reason when it is 1.
    const Case cases[] = {
        {1, 0, true, 29}, {1, 0, false, 29}, {2, 0, true, 30}, {0, 0, true, 32}, {0, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule << " keep " << c.keep);
        // The handler refers to the current case, so it is installed anew on each pass. The return
        // code 13 marks the refusal and becomes rc 6; the value written through the rule pointer
        // only selects the reason.
        script_.user_change = [&](const std::string&, KovServer*, KovUser*, const char*,
                                  KovPasswdRC* rule) {
            *rule = c.rule;
            return 13;
        };
        CsvServer* s = LogOn();
        if (c.cached) CacheSystem(s, 0, 6);
        CsvUserInfo add{};
        add.userid = "DAN";
        add.password = "abc";
        const CsvStatus st = CsvUserAdd(s, &add, c.keep);
        EXPECT_EQ(st.rc, 6);
        EXPECT_EQ(st.reason, c.reason);
        if (c.rule == 1) {
            // Reason 29 comes with the minimum length as its message insert. With parameters
            // cached, the insert is a 16-bit value, here 6. Without them the length is unknown and
            // the insert is a number with a null pointer, so check the kind before reading through
            // it.
            const CsvMsgInsertItem& insert = st.inserts->insert[0];
            if (c.cached) {
                EXPECT_EQ(insert.kind, CSV_INSERT_INT16);
                EXPECT_EQ(*static_cast<const std::uint16_t*>(insert.value.ptr), 6);
            } else {
                EXPECT_EQ(insert.kind, CSV_INSERT_NUMBER);
                EXPECT_EQ(insert.value.ptr, nullptr);
            }
        }
        // A refused add must leave no entry behind, so the list is still empty.
        EXPECT_EQ(CsvGetNumUsers(s), 0);
        CsvLogoff(s, 0);
    }
}

// With keep set to 1, the password goes out in the user record under the password flag. After
// success the entry keeps the description and uid but has an empty password, so a later read of
// the list cannot reveal it.
TEST_F(Users, AnAddedUserIsKeptWithoutThePasswordItWasSentWith) {
    std::string password;
    KovConnectFlags1 flags = 0;
    script_.user_change = [&](const std::string&, KovServer* c, KovUser* u, const char*,
                              KovPasswdRC*) {
        password = u->passwd;
        flags = c->conn.flags1;
        return 0;
    };
    CsvServer* s = LogOn();
    CsvUserInfo add{};
    add.userid = "ERIN";
    add.password = "s3cret";
    add.description = "auditor";
    add.uid = 14;
    ASSERT_EQ(CsvUserAdd(s, &add, 1).rc, 0);
    EXPECT_EQ(password, "s3cret");
    EXPECT_NE(flags & 0x08000000u, 0u);  // kept as given, asked for this request
    EXPECT_EQ(s->conn.conn.flags1 & 0x08000000u, 0u);
    ASSERT_EQ(CsvGetNumUsers(s), 1);
    const CsvUserInfo* info = CsvRetrieveUserInfo(CsvGetFirstUser(s));
    EXPECT_STREQ(info->password, "");
    EXPECT_STREQ(info->description, "auditor");
    EXPECT_EQ(info->uid, 14);
}

// The mode argument decides what happens to the new password. With 0 it is withheld even though
// "next1" was passed, with 1 it is sent, and with 2 it is sent under the password flag as well.
TEST_F(Users, AnUpdateReplacesTheEntrysRecordInPlace) {
    Delivers({Row("ANN", 10)});
    std::string new_password = "(none)";
    KovConnectFlags1 flags = 0;
    script_.user_change = [&](const std::string&, KovServer* c, KovUser*, const char* pw,
                              KovPasswdRC*) {
        new_password = pw != nullptr ? pw : "(none)";
        flags = c->conn.flags1;
        return 0;
    };
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveUsers(s).rc, 0);
    CsvUserEntry* ann = CsvGetFirstUser(s);
    const CsvUserInfo* info = CsvRetrieveUserInfo(ann);
    CsvUserInfo change = *info;
    change.description = "chief clerk";
    change.password = "current";
    ASSERT_EQ(CsvUserUpdate(s, ann, &change, "next1", 0).rc, 0);
    EXPECT_EQ(new_password, "(none)");  // mode 0 keeps the password
    // The information pointer was taken before the update and already shows the new description.
    // Callers may hold such a pointer across an update, so the entry's information has to be
    // changed where it is.
    EXPECT_STREQ(info->description, "chief clerk");
    EXPECT_STREQ(info->password, "");  // the current password sent is not kept
    ASSERT_EQ(CsvUserUpdate(s, ann, &change, "next1", 1).rc, 0);
    EXPECT_EQ(new_password, "next1");
    EXPECT_EQ(flags & 0x08000000u, 0u);
    ASSERT_EQ(CsvUserUpdate(s, ann, &change, "next2", 2).rc, 0);
    EXPECT_NE(flags & 0x08000000u, 0u);
}

TEST_F(Users, ADeleteGivesTheEntryToTheDestructExitOnlyOnSuccess) {
    Delivers({Row("ANN", 10), Row("BOB", 11)});
    // Static because the exit is a lambda without captures and can reach no local variable. It is
    // cleared first, as it would otherwise keep names from an earlier run in the same process.
    static std::vector<std::string> dropped;
    dropped.clear();
    CsvSetUserDestructExit([](CsvUserEntry* u) { dropped.emplace_back(CsvGetUserName(u)); });
    // Captured by reference, so changing it below turns the failing delete into a successful one
    // without installing a new handler.
    KovCS answer = 6;
    script_.user_change = [&](const std::string&, KovServer*, KovUser*, const char*, KovPasswdRC*) {
        return answer;
    };
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveUsers(s).rc, 0);
    CsvUserEntry* ann = CsvGetFirstUser(s);
    // The failed delete neither calls the exit nor unlinks the entry, so ann is still valid for
    // the second attempt.
    EXPECT_EQ(CsvUserDelete(s, ann).reason, 21);
    EXPECT_EQ(CsvGetNumUsers(s), 2);
    answer = 0;
    EXPECT_EQ(CsvUserDelete(s, ann).rc, 0);
    EXPECT_EQ(dropped, (std::vector<std::string>{"ANN"}));
    EXPECT_EQ(CsvGetNumUsers(s), 1);
    EXPECT_STREQ(CsvGetUserName(CsvGetFirstUser(s)), "BOB");
    // The exit is set without naming a session, so it has to be removed here or it would still be
    // called for entries dropped after this test.
    CsvSetUserDestructExit(nullptr);
}

// --- Numbers and rights ----------------------------------------------------------------------

TEST_F(Users, UserNumbersComeFromTheServer) {
    // The answer encodes the arguments it was given: a user request gives 100 plus the mode,
    // anything else gives -1. The first available number thus shows mode 0 (100) and the maximum
    // shows mode 1 (101).
    script_.get_id = [](KovServer*, std::int32_t is_user, std::int32_t mode, KovId* n) {
        *n = is_user == 1 ? 100 + mode : -1;
        return 0;
    };
    script_.system_get_info = [](KovServer*, KovSystem** system) {
        *system = static_cast<KovSystem*>(std::calloc(1, sizeof(KovSystem)));
        (*system)->min_gid = 1000;
        return 0;
    };
    CsvServer* s = LogOn();
    std::int64_t uid = 0;
    EXPECT_EQ(CsvGetFirstAvailUserUID(s, &uid).rc, 0);
    EXPECT_EQ(uid, 100);
    EXPECT_EQ(CsvGetMaxAvailUserUID(s, &uid).rc, 0);
    EXPECT_EQ(uid, 101);
    EXPECT_EQ(CsvGetLastUID(s, &uid).rc, 0);
    // The last user number is derived, not asked for: it is one below the lowest group number,
    // 1000 - 1 = 999.
    EXPECT_EQ(uid, 999);
}

TEST_F(Users, RightsRowsGrowByAHundredAndABadIndexGivesAZeroRow) {
    Delivers({Row("ANN", 10)});
    script_.rights_query = [](KovServer* c, KovId id, KovCSRowCallback row) {
        // 150 rows force the array to grow a second time, from 100 to 200. Owner ids run from 1000
        // to 1149, so the row at index 149 shows that order and contents survived the growth.
        for (int i = 0; i < 150; ++i) {
            auto* r = static_cast<KovUsrGrpId*>(std::calloc(1, sizeof(KovUsrGrpId)));
            *r = KovUsrGrpId{id, 1000 + i, 3};
            Deliver(c, row, r);
        }
        return 0;
    };
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveUsers(s).rc, 0);
    CsvUserEntry* ann = CsvGetFirstUser(s);
    ASSERT_EQ(CsvRetrieveIdsUser(s, ann).rc, 0);
    EXPECT_EQ(CsvGetNumIdsUser(ann), 150);
    EXPECT_EQ(ann->right_capacity, 200);
    EXPECT_EQ(CsvGetIdUser(ann, 149).owner_id, 1149);
    EXPECT_EQ(CsvGetIdUser(ann, 0).id, 10);
    // Index 150 is one past the last row and lies within the capacity of 200, so the check has to
    // be against the row count. A zero row comes back instead of an error, and -1 is treated the
    // same way.
    EXPECT_EQ(CsvGetIdUser(ann, 150).id, 0);
    EXPECT_EQ(CsvGetIdUser(ann, -1).perms, 0u);
    CsvIdsUserFree(ann);
    EXPECT_EQ(CsvGetNumIdsUser(ann), 0);
}

// When both a holder user and a holder group are given, the user wins and the group is not sent.
// The group is used only when the user is null, as in the update and the delete.
TEST_F(Users, ARightNamesTheUserAndItsHolderAUserElseAGroup) {
    Delivers({Row("ANN", 10), Row("BOB", 11)});
    script_.groups_query = [](KovServer* c, const char*, const char*, KovCSRowCallback row) {
        Deliver(c, row, Group("CLERKS", 80001));
        return 0;
    };
    struct Sent {
        std::string op;
        KovId user, holder_user, holder_group;
        KovUsrGrpIdPerms perms;
    };
    std::vector<Sent> sent;
    script_.rights_change = [&](const std::string& op, KovServer*, KovUser* u, KovUser* hu,
                                KovGroup* hg, KovUsrGrpIdPerms perms) {
        // Numbers are copied out during the call, with -1 recorded for a null holder, so "not
        // sent" can be told from a real id.
        sent.push_back(
            {op, u->uid, hu != nullptr ? hu->uid : -1, hg != nullptr ? hg->gid : -1, perms});
        return 0;
    };
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveUsers(s).rc, 0);
    ASSERT_EQ(CsvRetrieveGroups(s).rc, 0);
    CsvUserEntry* ann = CsvGetFirstUser(s);
    CsvUserEntry* bob = CsvGetLastUser(s);
    CsvGroupEntry* clerks = CsvGetFirstGroup(s);
    EXPECT_EQ(CsvIdUserAdd(s, ann, bob, clerks, 3).rc, 0);
    EXPECT_EQ(CsvIdUserUpdate(s, ann, nullptr, clerks, 2).rc, 0);
    EXPECT_EQ(CsvIdUserDelete(s, ann, nullptr, clerks).rc, 0);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].op, "rights_add");
    EXPECT_EQ(sent[0].user, 10);
    EXPECT_EQ(sent[0].holder_user, 11);
    EXPECT_EQ(sent[0].holder_group, -1);
    EXPECT_EQ(sent[0].perms, 3u);
    EXPECT_EQ(sent[1].holder_group, 80001);
    EXPECT_EQ(sent[2].op, "rights_delete");
    // No entry, or an entry of no session's list, sends nothing.
    const CsvStatus none = CsvIdUserAdd(s, nullptr, bob, nullptr, 3);
    EXPECT_EQ(none.rc, 9);
    EXPECT_EQ(none.reason, 86);
    EXPECT_EQ(sent.size(), 3u);
}

constexpr const char* kStamp = "%m/%d/%y %H:%M:%S";

TEST_F(Users, APasswordCountsAsExpiredFromItsLastChangeOn) {
    KovUser u = Row("ANN", 10);
    KovDateType low = 0, high = 0;
    ASSERT_EQ(KovDate_StringToDate("03/15/24 12:00:00", kStamp, 'Z', &low, &high), 0);
    // The record's last update is set to noon on 15 March 2024, and the comparisons below are made
    // around that moment.
    u.last_update = low;
    Delivers({u});
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveUsers(s).rc, 0);
    CsvUserEntry* ann = CsvGetFirstUser(s);
    // The limit is inclusive: a time equal to the last change counts as expired, while one second
    // earlier does not. Text that does not fit the format gives 0, the same answer as "not
    // expired", so callers cannot tell the two apart.
    EXPECT_EQ(CsvUserExpired(ann, "03/15/24 12:00:00", kStamp), 1);
    EXPECT_EQ(CsvUserExpired(ann, "03/15/24 11:59:59", kStamp), 0);
    EXPECT_EQ(CsvUserExpired(ann, "03/16/24", "%m/%d/%y"), 1);
    EXPECT_EQ(CsvUserExpired(ann, "03/14/24", "%m/%d/%y"), 0);
    EXPECT_EQ(CsvUserExpired(ann, "not a date", "%m/%d/%y"), 0);
}

// --- Lists of a user and the texts they take ---------------------------------------------------

TEST_F(Users, ConditionTextsOfAnotherFormAreRefusedUnsent) {
    struct Case {
        const char* text;
        bool condition_ok;
        bool list_ok;
    };
    // No text passes both checks. A condition is one quoted text, with inner quotes doubled, or
    // one number. An id list is "= 7" or "IN (...)" with commas. Anything after a complete form,
    // such as OR 1=1, causes a refusal, as do the empty text and null.
    const Case cases[] = {
        {"'ANN'", true, false},
        {"'O''BRIEN%'", true, false},
        {"10", true, false},
        {"10, 11", false, false},
        {"'ANN' OR 1=1", false, false},
        {"ANN", false, false},
        {"= 7", false, true},
        {"IN (7, 80001)", false, true},
        {"IN (7; 8)", false, false},
        {"7) OR (1=1", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CsConditionOk(c.text), c.condition_ok);
        EXPECT_EQ(CsSecIdListOk(c.text), c.list_ok);
    }
    EXPECT_FALSE(CsConditionOk(nullptr));
    EXPECT_FALSE(CsSecIdListOk(nullptr));

    Delivers({Row("ANN", 10)});
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveUsers(s).rc, 0);
    CsvUserEntry* ann = CsvGetFirstUser(s);
    const CsvStatus groups = CsvUserGroupQuery(s, ann, "'ANN' OR 1=1");
    EXPECT_EQ(groups.rc, 9);
    EXPECT_EQ(groups.reason, 85);
    const CsvStatus folders = CsvUserFolderQuery(s, ann, "IN (7; 8)");
    EXPECT_EQ(folders.rc, 9);
    EXPECT_EQ(folders.reason, 10);
    // "7" would pass as a condition, but this call takes an id list and so refuses it. Each of the
    // three calls has its own reason: 85 for groups, 10 for folders and 87 for application groups.
    EXPECT_EQ(CsvUserApplGroupQuery(s, ann, "7").reason, 87);
    EXPECT_EQ(script_.calls["group_query"], 0);
    EXPECT_EQ(script_.calls["folder_query"], 0);
    EXPECT_EQ(script_.calls["applgroup_query"], 0);
}

TEST_F(Users, AUsersListsHoldWhatItsIdsHaveRowsOfTheirOwnFor) {
    Delivers({Row("ANN", 10)});
    std::string user_condition;
    script_.groups_query = [&](KovServer* c, const char* u, const char*, KovCSRowCallback row) {
        user_condition = u != nullptr ? u : "(none)";
        Deliver(c, row, Group("CLERKS", 80001));
        return 0;
    };
    script_.sec_id_applgroup_query = [](KovServer* c, const char*, KovCSRowCallback row) {
        // Two of these four rows carry ids that belong to no user or group of the query, 0 and -1.
        // They must be left out, so only group10 and group80001 end up in the list, in the order
        // delivered.
        for (const KovId id : {0, 10, -1, 80001}) {
            auto* g = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
            std::snprintf(g->name, sizeof g->name, "group%d", id);
            g->id_applgroup.id = id;
            g->id_applgroup.id_perms = 0x7;
            g->id_applgroup.doc_perms = 0x1f;
            Deliver(c, row, g);
        }
        return 0;
    };
    script_.folder_query = [](KovServer* c, const char*, const char*, KovCSRowCallback row) {
        // The row with id 0 is delivered after the user's own. If it were kept, "public" would be
        // the last entry and the check that first and last are the same would fail.
        for (const KovId id : {10, 0}) {
            KovFolderPartial* f = Folder(id == 0 ? "public" : "own");
            f->id_folder = KovIdFolder{id, 0x3, 500};
            Deliver(c, row, f);
        }
        return 0;
    };
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveUsers(s).rc, 0);
    CsvUserEntry* ann = CsvGetFirstUser(s);

    ASSERT_EQ(CsvUserGroupQuery(s, ann, "10").rc, 0);
    EXPECT_EQ(user_condition, "10");
    ASSERT_NE(CsvGetFirstUserGroup(ann), nullptr);
    EXPECT_STREQ(CsvGetFirstUserGroup(ann)->name, "CLERKS");
    EXPECT_EQ(CsvGetNextUserGroup(CsvGetFirstUserGroup(ann)), nullptr);

    ASSERT_EQ(CsvUserApplGroupQuery(s, ann, "IN (10, 80001)").rc, 0);
    std::vector<std::string> groups;
    for (CsvUserApplGroupEntry* g = CsvGetFirstUserApplGroup(ann); g != nullptr;
         g = CsvGetNextUserApplGroup(g)) {
        groups.emplace_back(g->name);
        // Each entry carries a pointer to itself, so it has to be set for the address where the
        // entry finally lives; one copied from elsewhere would still point at the old place.
        EXPECT_EQ(g->self, g);
        EXPECT_EQ(g->doc_perms, 0x1f);
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"group10", "group80001"}));
    EXPECT_STREQ(CsvGetLastUserApplGroup(ann)->name, "group80001");

    ASSERT_EQ(CsvUserFolderQuery(s, ann, "= 10").rc, 0);
    ASSERT_NE(CsvGetFirstUserFolder(ann), nullptr);
    EXPECT_STREQ(CsvGetFirstUserFolder(ann)->name, "own");
    EXPECT_EQ(CsvGetFirstUserFolder(ann)->hits, 500);
    EXPECT_EQ(CsvGetLastUserFolder(ann), CsvGetFirstUserFolder(ann));

    // Each list is asked for once until freed.
    EXPECT_EQ(CsvUserFolderQuery(s, ann, "= 10").rc, 0);
    EXPECT_EQ(script_.calls["folder_query"], 1);
    CsvUserFolderFree(ann);
    EXPECT_EQ(CsvGetFirstUserFolder(ann), nullptr);
    EXPECT_EQ(CsvUserFolderQuery(s, ann, "= 10").rc, 0);
    EXPECT_EQ(script_.calls["folder_query"], 2);
    CsvUserGroupFree(ann);
    CsvUserApplGroupFree(ann);
    EXPECT_EQ(CsvGetFirstUserGroup(ann), nullptr);
}

// --- The logged-on user's password ---------------------------------------------------------

class Passwords : public Users {
  protected:
    // The user update records what it was sent.
    void Records() {
        // The texts are copied while the request runs, because the password is not kept in the
        // session afterwards. Capturing this ties the handler to the fixture object that holds the
        // copies.
        script_.user_change = [this](const std::string&, KovServer*, KovUser* u, const char* pw,
                                     KovPasswdRC*) {
            sent_current_ = u->passwd;
            sent_new_ = pw != nullptr ? pw : "(none)";
            return 0;
        };
    }
    // Ordinary members, so they start empty in each test, unlike the static ones in the base
    // fixture.
    std::string sent_current_;
    std::string sent_new_;
};

TEST_F(Passwords, TheSessionsUserInformationIsMadeAtLogon) {
    // The logon grants two bits, 0x4 and 0x8, to show that only the first one appears in the user
    // type.
    script_.login = Accepts(0x4 | 0x8);
    CsvServer* s = LogOn();
    const CsvUserInfo* info = CsvGetUserInfo(s);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->userid, "user");
    EXPECT_EQ(info->uid, 7);
    EXPECT_EQ(info->user_type, 0x4);  // the system administrator's bit alone
    EXPECT_STREQ(info->password, "");
    EXPECT_EQ(info->printer_name, nullptr);
    // Without a hit or document there is no server to ask.
    CsvUserInfo out{};
    EXPECT_EQ(CsvRetrieveUserInfoForDoc(s, nullptr, &out).reason, 21);
    EXPECT_EQ(CsvRetrieveUserInfoForHit(s, nullptr, &out).reason, 21);
    EXPECT_EQ(CsvUpdateUserInfoForDoc(s, nullptr, info).reason, 21);
    EXPECT_EQ(script_.calls["user_update"], 0);
    CsvLogoff(s, 0);
    EXPECT_EQ(CsvGetUserInfo(s), nullptr);
}

TEST_F(Passwords, TheRepetitionIsComparedAsTheServerComparesPasswords) {
    struct Case {
        KovSystemMask mask;
        const char* fresh;
        const char* again;
        long rc, reason;
    };
    // With mask 0, "abc" and "ABC" count as the same password and the change is sent. With the
    // case bit set, the same pair is refused with rc 9, reason 31. The last row shows that folding
    // case does not hide a real difference.
    const Case cases[] = {
        {0, "abc", "ABC", 0, 0},
        {kKovSysPasswordCase, "abc", "ABC", 9, 31},
        {kKovSysPasswordCase, "abc", "abc", 0, 0},
        {0, "abc", "abd", 9, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fresh << "/" << c.again << " mask " << c.mask);
        // The counts are cleared on each pass because the check below expects 0 or 1 requests for
        // this case alone.
        script_.calls.clear();
        Records();
        CsvServer* s = LogOn();
        CacheSystem(s, c.mask);
        const CsvStatus st = CsvChangePassword(s, "old", c.fresh, c.again);
        EXPECT_EQ(st.rc, c.rc);
        EXPECT_EQ(st.reason, c.reason);
        EXPECT_EQ(script_.calls["user_update"], c.rc == 0 ? 1 : 0);
        if (c.rc == 0) {
            // The new password goes out as typed even when case was ignored in the comparison. It
            // is checked only after success, since a refused case would leave the text from an
            // earlier pass.
            EXPECT_EQ(sent_new_, c.fresh);
        }
        CsvLogoff(s, 0);
    }
}

// The current password travels in the request alone: the session's record
// and its user information never hold it.
TEST_F(Passwords, AChangeLeavesNoPasswordInTheSession) {
    Records();
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvChangePassword(s, "Old1pass", "New1pass", "New1pass").rc, 0);
    EXPECT_EQ(sent_current_, "Old1pass");
    EXPECT_EQ(sent_new_, "New1pass");
    EXPECT_STREQ(s->user.passwd, "");
    EXPECT_STREQ(CsvGetUserInfo(s)->password, "");
    // With nothing stored to compare against, even the password just used for the change does not
    // match.
    EXPECT_NE(CsvComparePassword(s, "Old1pass"), 0);
}

TEST_F(Passwords, ARuleRefusalOfAChangeCarriesTheMinimumLength) {
    script_.user_change = [](const std::string&, KovServer*, KovUser*, const char*,
                             KovPasswdRC* rule) {
        *rule = 1;
        return 13;
    };
    CsvServer* s = LogOn();
    // The length 8 differs from the helper's default of 6, so the insert checked below can only
    // have come from this session's parameters. The two new passwords match, so the request gets
    // as far as the server's refusal.
    CacheSystem(s, 0, 8);
    const CsvStatus st = CsvChangePassword(s, "old", "ab", "ab");
    EXPECT_EQ(st.rc, 6);
    EXPECT_EQ(st.reason, 29);
    EXPECT_EQ(st.inserts->insert[0].kind, CSV_INSERT_INT16);
    EXPECT_EQ(*static_cast<const std::uint16_t*>(st.inserts->insert[0].value.ptr), 8);
}

TEST_F(Passwords, ASetPasswordComparesEqualAndEachSetTakesAFreshSalt) {
    CsvServer* s = LogOn();
    std::set<std::string> hashes;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(CsvSetPassword(s, "Secr3t"), 0);
        EXPECT_EQ(std::strlen(s->user.passwd), 13u);
        EXPECT_EQ(CsvComparePassword(s, "Secr3t"), 0);
        EXPECT_EQ(CsvComparePassword(s, "secr3t"), 0);  // the server folds case
        EXPECT_NE(CsvComparePassword(s, "Secr3u"), 0);
        // The set keeps distinct hashes of one and the same password. More than one is enough to
        // show that the salt varies; requiring all eight to differ would fail whenever two random
        // salts happened to coincide.
        hashes.insert(s->user.passwd);
    }
    EXPECT_GT(hashes.size(), 1u);
    // The user information follows the session's record: after a set, its password field shows the
    // hash, not the text that was given.
    EXPECT_STREQ(CsvGetUserInfo(s)->password, s->user.passwd);
}

TEST_F(Passwords, WithCaseKeptTheCaseCounts) {
    CsvServer* s = LogOn();
    // Cached before the password is set, so that the hash and the comparisons are made under the
    // same case rule.
    CacheSystem(s, kKovSysPasswordCase);
    ASSERT_EQ(CsvSetPassword(s, "Secr3t"), 0);
    EXPECT_EQ(CsvComparePassword(s, "Secr3t"), 0);
    EXPECT_NE(CsvComparePassword(s, "SECR3T"), 0);
}

// A logon hands the client no hash, and what is not a hash (a failure
// token of a crypt routine, a cut hash) matches no password.
TEST_F(Passwords, NothingButAWholeHashMatches) {
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvSetPassword(s, "Secr3t"), 0);
    // Kept as a separate string because the loop overwrites the field it came from.
    const std::string hash = s->user.passwd;
    // The cut hashes have 2 and 12 of the 13 characters. The last value has the full length but
    // starts with an asterisk, so a check of length alone would not be enough to refuse it.
    for (const std::string& stored :
         {std::string(""), std::string("*"), std::string("*0"), std::string("*1"),
          hash.substr(0, 2), hash.substr(0, 12), "*" + hash.substr(1)}) {
        SCOPED_TRACE(stored);
        // Writes the field directly, since CsvSetPassword would store a proper hash. The empty
        // password is tried too: it must not match even when the stored text is empty.
        CsCopyCut(s->user.passwd, sizeof s->user.passwd, stored.c_str());
        EXPECT_NE(CsvComparePassword(s, "Secr3t"), 0);
        EXPECT_NE(CsvComparePassword(s, ""), 0);
    }
    EXPECT_NE(CsvComparePassword(nullptr, "Secr3t"), 0);
    EXPECT_NE(CsvSetPassword(nullptr, "Secr3t"), 0);
}

}  // namespace zelcsvus_test
