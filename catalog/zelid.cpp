// The identity catalogue: the rows of users, groups, memberships and
// administration rights (see zelid.h). Statements, binding, error
// classification and cursors are the shared row access of zelcatrow; this
// unit holds the tables' column tables, the statement texts of its own
// queries and the rules of its families.
//
// Records and tables order their fields differently (a user's name comes
// before its account text in the record, after it in the table), so every
// bind and every copy goes through the column tables below, by field, never
// by position in the record.

#include "catalog/zelid.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"
#include "platform/zelsrcloc.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kUnit = "zelid";

// One write of this module. The call site's location goes along for the
// error check's message.
int WriteRow(KovServer* server, const char* fn, std::string sql, std::vector<KovDBParam> params,
             int direct, int default_rc, KovCatNoData no_data,
             ZelSrcLoc at = ZelSrcLoc::current()) {
    return KovCAT_Write(
        server, {kUnit, fn, std::move(sql), std::move(params), direct, default_rc, no_data, 0}, at);
}

// The user-number column has no literal name in this unit: kUserColumns leaves it null as well,
// and the name is asked of the connection. Statements here must splice in this result rather than
// spell the column out.
const char* UidColumn(KovServer* server) {
    return KovDBP_ColumnName(server, {nullptr, kKovDBInt, 0, 0});
}

// The WHERE condition of a query and the values of its markers, in marker
// order. Values are kept in deques so that the parameters keep pointing at
// them until they are bound.
struct Condition {
    // Parts are added without their markers' values, so a caller of Or has to follow it with one
    // Text or Id call per marker, in the order the markers stand in the text.
    std::string sql;
    // A deque leaves existing elements in place when it grows at the end. A vector would move
    // them, and the pointer taken from a short string's c_str() would then dangle.
    std::deque<std::string> texts;
    std::deque<std::int32_t> ids;
    // These point into the two deques of this same object. A copy of the vector, such as the one
    // put into a query, is good only while this Condition lives.
    std::vector<KovDBParam> params;

    // The first part goes in bare and later ones get " OR " before them, so parts a and b give "a
    // OR b". There are no parentheses around the whole: a term appended with AND would bind to the
    // last part only.
    void Or(const std::string& part) { sql += (sql.empty() ? "" : " OR ") + part; }
    void Text(const std::string& value, int size) {
        texts.push_back(value);
        params.push_back(KovDBParam::Text(texts.back().c_str(), size));
    }
    // The value is copied first, so a loop variable or a temporary may be passed; the parameter
    // refers to the copy.
    void Id(std::int32_t value) {
        ids.push_back(value);
        params.push_back(KovDBParam::Int(&ids.back()));
    }
};

// Adds the condition of one filter text: for an id list `id_column`, the
// markers and `id_close`; for a pattern `like_column`, " LIKE ?" and
// `like_close`. 6 for a text of neither form.
int AddFilter(const char* text, const std::string& id_column, const std::string& id_close,
              const std::string& like_column, const std::string& like_close, int like_size,
              Condition* cond) {
    // A text that does not parse returns before the condition is touched, so no marker is left
    // without its value.
    KovCatFilter filter;
    if (KovCAT_ParseFilter(text, &filter) != 0) return kKovCSFailed;
    if (filter.is_pattern) {
        cond->Or(like_column + " LIKE ?" + like_close);
        cond->Text(filter.pattern, like_size);
    } else {
        // With `id_column` "uid" and the text "7, 80001" this adds one condition with two markers,
        // then binds 7 and 80001 in list order. `id_close` closes whatever parentheses the caller
        // opened in `id_column`.
        cond->Or(id_column + KovCAT_IdMarkers(filter.ids.size()) + id_close);
        for (std::int32_t id : filter.ids) cond->Id(id);
    }
    return 0;
}

// --- Users ----------------------------------------------------------------------

#define USER_FIELD(f) offsetof(KovUser, f)
// The 36 columns of ZELUSER in table order; the user number is the key.
constexpr KovDBColumn kUserColumns[] = {
    {nullptr, kKovDBInt, 0, USER_FIELD(uid)},
    {"userid", kKovDBText, 128, USER_FIELD(userid)},
    {"passwd", kKovDBText, 128, USER_FIELD(passwd)},
    {"description", kKovDBText, 120, USER_FIELD(description)},
    {"admin", kKovDBShort, 0, USER_FIELD(admin)},
    {"last_update", kKovDBDate, 0, USER_FIELD(last_update)},
    {"pid", kKovDBInt, 0, USER_FIELD(pid)},
    {"acct_info", kKovDBText, 60, USER_FIELD(acct_info)},
    {"name", kKovDBText, 60, USER_FIELD(name)},
    {"company", kKovDBText, 60, USER_FIELD(company)},
    {"title", kKovDBText, 60, USER_FIELD(title)},
    {"addr1", kKovDBText, 60, USER_FIELD(addr1)},
    {"addr2", kKovDBText, 60, USER_FIELD(addr2)},
    {"addr3", kKovDBText, 60, USER_FIELD(addr3)},
    {"addr4", kKovDBText, 60, USER_FIELD(addr4)},
    {"dept", kKovDBText, 60, USER_FIELD(dept)},
    {"building", kKovDBText, 60, USER_FIELD(building)},
    {"room", kKovDBText, 60, USER_FIELD(room)},
    {"phone", kKovDBText, 32, USER_FIELD(phone)},
    {"fax", kKovDBText, 32, USER_FIELD(fax)},
    {"cover_page", kKovDBText, 60, USER_FIELD(cover_page)},
    {"time_out", kKovDBDate, 0, USER_FIELD(time_out)},
    {"email", kKovDBText, 254, USER_FIELD(email)},
    {"upd_userid", kKovDBText, 128, USER_FIELD(upd_userid)},
    {"upd_date", kKovDBDate, 0, USER_FIELD(upd_date)},
    {"passwd_exp", kKovDBInt, 0, USER_FIELD(passwd_exp)},
    {"uclass", kKovDBText, 1, USER_FIELD(uclass)},
    {"banner", kKovDBText, 1, USER_FIELD(banner)},
    {"dest", kKovDBText, 8, USER_FIELD(dest)},
    {"node", kKovDBText, 8, USER_FIELD(node)},
    {"writer", kKovDBText, 8, USER_FIELD(writer)},
    {"pagedef", kKovDBText, 8, USER_FIELD(pagedef)},
    {"formdef", kKovDBText, 8, USER_FIELD(formdef)},
    {"forms", kKovDBText, 8, USER_FIELD(forms)},
    {"routing", kKovDBText, 24, USER_FIELD(routing)},
    {"miscVarda", kKovDBText, 254, USER_FIELD(miscVarda)},
};
#undef USER_FIELD
// A column added to or dropped from the table above stops the build here. The indexes used below
// (0, 4 and 21 for the caller check, 2 for the untraced hash) are positions in that table and need
// checking at the same time.
static_assert(std::size(kUserColumns) == 36);
// The stored password hash (column 2) is never traced.
constexpr KovCatTable kUsers{kKovTblUser, kUserColumns, 1, 2};

// What the check of a caller reads of its row (KovDB_UserCheckRead): the
// user number, authority and time-out, at their places in the record. The
// whole row is 36 columns, a few hundred bytes of text among them, each
// bound, fetched and copied for every request that checks its caller.
constexpr KovDBColumn kUserCheckColumns[] = {kUserColumns[0], kUserColumns[4], kUserColumns[21]};

// A user query's option: a listing for clients, whose rows carry the
// stored hash blank.
constexpr std::uint32_t kUserNoHash = 0x1;

// Column 0 has to be the user number in every select that uses this function, since its null is
// what marks an empty result. MAX over no rows still yields one row, holding a null, which would
// otherwise pass for a found user.
int DeliverUser(const KovDBRow& row, void* record, std::uint32_t options) {
    if (row.null(0)) return kKovCSNotFound;  // the maximum over no rows
    auto* out = static_cast<KovUser*>(record);
    row.CopyTo(out);
    // Blanked after the copy, because CopyTo would write the hash back. The whole field is
    // cleared, not just its first byte, so no part of the hash stays in the record.
    if (options & kUserNoHash) std::memset(out->passwd, 0, sizeof out->passwd);
    return 0;
}

}  // namespace

// The uid is inserted as an ordinary column, so the caller must have chosen it beforehand; query
// type 5 of KovDB_UserQuery gives the highest one in use.
int KovDB_UserAdd(KovServer* server, const KovUser* user) {
    static constexpr const char* kFn = "KovDB_UserAdd";
    // The trace runs before the null check of the guard below, hence the substitutes for a null
    // `user`.
    KovDBP_TraceEntry(kFn, "Adding new user (uid=%d, userid=%s, name=%s) by user %s",
                      user ? user->uid : 0, user ? user->userid : "", user ? user->name : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, user != nullptr, [&] {
        return KovCAT_Insert(server, kUnit, kFn, kUsers, user, {.default_rc = 5});
    });
}

int KovDB_UserUpdate(KovServer* server, const KovUser* user) {
    static constexpr const char* kFn = "KovDB_UserUpdate";
    KovDBP_TraceEntry(kFn, "Updating user info (uid=%d, userid=%s, name=%s) by user %s",
                      user ? user->uid : 0, user ? user->userid : "", user ? user->name : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, user != nullptr, [&] {
        // The key column selects the row and the remaining 35 are rewritten from the record. A
        // caller that wants to change one field therefore starts from a fully read row, the hash
        // included, which a listing row does not carry.
        return KovCAT_Update(server, kUnit, kFn, kUsers, user,
                             {.default_rc = 5, .no_data = kKovCatNoData11});
    });
}

// Runs three writes in a fixed order and stops at the first failure. For user 7 it deletes the
// ZELUSER row, deletes the ZELUSRGRP rows of that user, then sets the owner to 0 in the groups
// owned by 7. What was already written is not undone here; that belongs to the caller's unit of
// work. Administration rights are left alone and go through KovDB_UserGroupIdDelete.
int KovDBP_IdDelete(KovServer* server, std::int32_t id, int table) {
    static constexpr const char* kFn = "KovDBP_IdDelete";
    KovDBP_TraceEntry(kFn, "Deleting a user (id=%d, by table_type=%d) by user %s", id, table,
                      KovDBP_TraceUser(server));
    // Checked up front because the column choice below treats whatever is not the user table as a
    // group, and would pair "gid" with the wrong table.
    const bool known = table == kKovIdDeleteUser || table == kKovIdDeleteGroup;
    return KovCAT_Guarded(server, kFn, known, [&] {
        // The object's own table and the membership table call this column by the same name, so
        // one column name and one key serve the first two statements.
        const std::string column = table == kKovIdDeleteUser ? UidColumn(server) : "gid";
        const std::vector<KovDBParam> key = {KovDBParam::Int(&id)};
        // The object itself: a missing one ends the delete here.
        int rc = WriteRow(
            server, kFn,
            std::string("DELETE FROM ") + KovCAT_Table(server, table) + " WHERE " + column + " = ?",
            key, 1, 6, kKovCatNoDataCheck);
        // Its memberships, then its ownership of groups; either may be
        // absent.
        if (rc == 0) {
            // Having no memberships is normal, so zero rows count as success here, unlike in the
            // delete before it.
            rc = WriteRow(server, kFn,
                          std::string("DELETE FROM ") + KovCAT_Table(server, kKovTblUsrGrp) +
                              " WHERE " + column + " = ?",
                          key, 1, 6, kKovCatNoDataOk);
        }
        if (rc == 0) {
            // "id" in ZELGROUP is the owner, not the group's own number. The statement runs for a
            // deleted group too, since a group may be recorded as owner of other groups.
            rc = WriteRow(server, kFn,
                          std::string("UPDATE ") + KovCAT_Table(server, kKovTblGroup) +
                              " SET id = 0 WHERE id = ?",
                          key, 1, 6, kKovCatNoDataOk);
        }
        return rc;
    });
}

int KovDB_UserDelete(KovServer* server, const KovUser* user) {
    static constexpr const char* kFn = "KovDB_UserDelete";
    KovDBP_TraceEnter(kFn);
    // Only the uid of the record is used; the other fields may be unset. A null record returns 6
    // without reaching the database.
    return KovDBP_TraceReturn(kFn, user ? KovDBP_IdDelete(server, user->uid, kKovIdDeleteUser) : 6);
}

int KovDB_UserDeletePrinter(KovServer* server, std::int32_t pid) {
    static constexpr const char* kFn = "KovDB_UserDeletePrinter";
    KovDBP_TraceEntry(kFn, "Deleting user default printer (pid=%d) by user %s", pid,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // The users stay and only their default printer goes to 0. A printer that was nobody's
        // default gives 11, which a caller removing that printer has to tell apart from a database
        // failure.
        return WriteRow(server, kFn,
                        std::string("UPDATE ") + KovCAT_Table(server, kKovTblUser) +
                            " SET pid = 0 WHERE pid = ?",
                        {KovDBParam::Int(&pid)}, 1, 6, kKovCatNoData11);
    });
}

// Builds the statement in stages: the select list, the user condition, the group condition, the
// order. Each stage adds its markers' values as it adds its text, so both stay in step. Type 1
// skips all of it and fetches from the cursor an earlier call left open.
int KovDB_UserQuery(KovServer* server, const char* user_filter, const char* group_filter, int type,
                    KovUser* user) {
    static constexpr const char* kFn = "KovDB_UserQuery";
    KovDBP_TraceEntry(kFn, "Querying user info (usr_ids=%s, grp_ids=%s, query_type=%d)",
                      user_filter ? user_filter : "", group_filter ? group_filter : "", type);
    return KovCAT_Guarded(server, kFn, user != nullptr, [&] {
        KovCatQuery q{kUnit, kFn, kKovCatCursorUser};
        // The type alone decides between opening and continuing; the cursor's state is not looked
        // at, unlike in KovDB_GroupQuery.
        q.open = type != kKovUserQueryContinue;
        q.deliver = DeliverUser;
        q.record = user;
        q.single_row =
            type == kKovUserQueryLogon || type == kKovUserQueryFirst || type == kKovUserQueryMaxUid;
        // The filters are not read on a continuation, and the statement, parameters and columns
        // are built only on an open.
        if (!q.open) return KovCAT_Query(server, &q);

        const bool max_only = type == kKovUserQueryMaxUid;
        const std::string uid = UidColumn(server);
        q.sql = max_only ? "SELECT MAX(" + uid + ") FROM " + KovCAT_Table(server, kKovTblUser)
                         : KovCAT_SelectSql(server, kUsers);
        // User condition first, then the group condition: the markers are
        // bound in that order.
        Condition cond;
        int rc = 0;
        // The logon name is compared as plain text and not parsed as a filter. A user whose logon
        // name is "7" is found by that name here, whereas the same text in a listing selects the
        // user number 7.
        if (user_filter && type == kKovUserQueryLogon) {
            cond.Or("userid = ?");
            cond.Text(user_filter, 128);
        } else if (user_filter) {
            // An id list is matched against the user number and a pattern against the logon name,
            // so "7, 80001" and "'AD%'" test different columns.
            rc = AddFilter(user_filter, uid, "", "userid", "", 128, &cond);
        }
        if (rc == 0 && group_filter) {
            // Left open after "gid" so that both filter forms can finish it. An id list adds its
            // markers and one parenthesis. The pattern "'AD%'" adds " IN (SELECT gid FROM" the
            // group table " WHERE name LIKE ?" and two, closing the inner select on groups and the
            // outer one on memberships.
            const std::string members = uid + " IN (SELECT " + uid + " FROM " +
                                        KovCAT_Table(server, kKovTblUsrGrp) + " WHERE gid";
            rc = AddFilter(group_filter, members, ")",
                           members + " IN (SELECT gid FROM " + KovCAT_Table(server, kKovTblGroup) +
                               " WHERE name",
                           "))", 128, &cond);
        }
        if (rc != 0) return rc;
        // Filters narrow the type 5 read as well: the maximum is then the highest number among the
        // matching users, and "not found" if there are none.
        if (!cond.sql.empty()) q.sql += " WHERE " + cond.sql;
        // The maximum is left out because its select is an aggregate with a single row, in which
        // the bare user number cannot be sorted on.
        if (!user_filter && !group_filter && !max_only) q.sql += " ORDER BY " + uid;
        const int one = type == kKovUserQueryLogon ? 1 : 0;
        // Takes the statement by address, so it comes after the WHERE and ORDER BY parts are
        // complete.
        KovDBP_ReadOnly(server, &q.sql, one, one);
        // Copies pointers, not values: `cond` has to stay in scope until KovCAT_Query below has
        // returned.
        q.params = cond.params;
        q.prepare = 1;
        // The columns must match the select list one for one. The maximum yields a single value,
        // which goes into uid because that is the table's first column.
        q.columns = std::span(kUserColumns).first(max_only ? 1 : std::size(kUserColumns));
        q.record_size = sizeof(KovUser);
        // The stored hash leaves this module only for the server's own
        // single-row reads (the logon's, and the read before an update).
        if (!max_only && type != kKovUserQueryLogon && type != kKovUserQueryFirst)
            q.options = kUserNoHash;
        return KovCAT_Query(server, &q);
    });
}

int KovDB_UserQueryNext(KovServer* server, KovUser* user) {
    // Hands on no filters, since type 1 returns before they would be read.
    return KovCAT_QueryNext(server, "KovDB_UserQueryNext", kKovCatCursorUser, [&] {
        return KovDB_UserQuery(server, nullptr, nullptr, kKovUserQueryContinue, user);
    });
}

// Works on the same cursor as KovDB_UserQuery, so it does not belong between the opening of a user
// listing and the calls that fetch its later rows.
int KovDB_UserCheckRead(KovServer* server, const char* user_id, KovUser* user) {
    static constexpr const char* kFn = "KovDB_UserCheckRead";
    KovDBP_TraceEntry(kFn, "Reading user for its check (usr_id=%s)", user_id ? user_id : "");
    return KovCAT_Guarded(server, kFn, user_id != nullptr && user != nullptr, [&] {
        KovCatQuery q{kUnit, kFn, kKovCatCursorUser};
        q.open = 1;
        q.deliver = DeliverUser;
        q.record = user;
        q.single_row = 1;
        // The select list is made from the same array that is bound below, so the order of the
        // three columns cannot drift apart. The user number stays first for the null test in
        // DeliverUser.
        q.sql = "SELECT " + KovDBP_ColumnList(server, kUserCheckColumns) + " FROM " +
                KovCAT_Table(server, kKovTblUser) + " WHERE userid = ?";
        KovDBP_ReadOnly(server, &q.sql, 1, 1);
        // Used only to hold the text and its parameter; the WHERE clause is already written out
        // above, so its own sql stays empty.
        Condition cond;
        cond.Text(user_id, 128);
        q.params = cond.params;
        q.prepare = 1;
        q.columns = kUserCheckColumns;
        // The size of the whole record although three fields are filled, because the column
        // offsets are those of a full KovUser.
        q.record_size = sizeof(KovUser);
        return KovCAT_Query(server, &q);
    });
}

// --- Groups and memberships ------------------------------------------------------

namespace {

// The field `id` holds the owner, a separate number from `gid`. KovDBP_IdDelete resets it to 0
// when the owner is deleted.
#define GROUP_FIELD(f) offsetof(KovGroup, f)
// The columns of ZELGROUP in table order: the gid (the key), then its
// owner, name, description and update stamp.
constexpr KovDBColumn kGroupColumns[] = {
    {"gid", kKovDBInt, 0, GROUP_FIELD(gid)},
    {"id", kKovDBInt, 0, GROUP_FIELD(id)},
    {"name", kKovDBText, 128, GROUP_FIELD(name)},
    {"description", kKovDBText, 120, GROUP_FIELD(description)},
    {"upd_userid", kKovDBText, 128, GROUP_FIELD(upd_userid)},
    {"upd_date", kKovDBDate, 0, GROUP_FIELD(upd_date)},
};
#undef GROUP_FIELD
// The 1 counts the key columns at the front of the table, so gid has to remain first; the same
// position lets the queries below bind it alone.
constexpr KovCatTable kGroups{kKovTblGroup, kGroupColumns, 1};

// The membership form and the highest-gid read bind the gid alone, also for
// the continuation calls.
int DeliverGroup(const KovDBRow& row, void* record, std::uint32_t) {
    if (row.null(0)) return kKovCSNotFound;  // the maximum over no rows
    row.CopyTo(record);
    return 0;
}

}  // namespace

int KovDB_GroupAdd(KovServer* server, const KovGroup* group) {
    static constexpr const char* kFn = "KovDB_GroupAdd";
    KovDBP_TraceEntry(kFn, "Adding new group (gid=%d, id=%d, name=%s), by user %s",
                      group ? group->gid : 0, group ? group->id : 0, group ? group->name : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, group != nullptr, [&] {
        return KovCAT_Insert(server, kUnit, kFn, kGroups, group, {.default_rc = 5});
    });
}

int KovDB_GroupUpdate(KovServer* server, const KovGroup* group) {
    static constexpr const char* kFn = "KovDB_GroupUpdate";
    KovDBP_TraceEntry(kFn, "Updating group info (gid=%d, id=%d, name=%s) by user %s",
                      group ? group->gid : 0, group ? group->id : 0, group ? group->name : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, group != nullptr, [&] {
        // Everything but the gid is rewritten, the owner included: a record with `id` left at 0
        // takes the group away from its owner.
        return KovCAT_Update(server, kUnit, kFn, kGroups, group, {.default_rc = 5});
    });
}

int KovDB_GroupDelete(KovServer* server, const KovGroup* group) {
    static constexpr const char* kFn = "KovDB_GroupDelete";
    KovDBP_TraceEnter(kFn);
    // Shares KovDBP_IdDelete with the users, so the group's memberships and its ownership of other
    // groups go with it. Only the gid is read.
    return KovDBP_TraceReturn(kFn,
                              group ? KovDBP_IdDelete(server, group->gid, kKovIdDeleteGroup) : 6);
}

int KovDB_UserAddToGroup(KovServer* server, const KovUser* user, const KovGroup* group) {
    static constexpr const char* kFn = "KovDB_UserAddToGroup";
    KovDBP_TraceEntry(kFn, "Adding user to group (uid= %d, gid=%d) by user %s",
                      user ? user->uid : 0, group ? group->gid : 0, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, user && group, [&] {
        // The insert text is built from the table and a count of two, without column names, so the
        // values must come in the table's order, gid before uid. Both are integers, and a swap
        // would raise no type error.
        return WriteRow(server, kFn, KovDBP_InsertSql(KovCAT_Table(server, kKovTblUsrGrp), 2),
                        {KovDBParam::Int(&group->gid), KovDBParam::Int(&user->uid)}, 1, 5,
                        kKovCatNoDataCheck);
    });
}

int KovDB_UserDeleteFromGroup(KovServer* server, const KovUser* user, const KovGroup* group) {
    static constexpr const char* kFn = "KovDB_UserDeleteFromGroup";
    KovDBP_TraceEntry(kFn, " Deleting user from group (uid=%d, gid=%d) by user %s",
                      user ? user->uid : 0, group ? group->gid : 0, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, user && group, [&] {
        // Both keys are needed: the gid alone would empty the group, the user number alone would
        // take the user out of all groups. The parameters follow the order of the markers.
        return WriteRow(server, kFn,
                        std::string("DELETE FROM ") + KovCAT_Table(server, kKovTblUsrGrp) +
                            " WHERE gid = ? AND " + UidColumn(server) + " = ?",
                        {KovDBParam::Int(&group->gid), KovDBParam::Int(&user->uid)}, 1, 6,
                        kKovCatNoDataCheck);
    });
}

// One of three statements is opened: the gids of one user's groups, a full listing, or the highest
// gid. Only the full listing fills more than `gid`, so the caller must not rely on the other
// fields after the remaining two.
int KovDB_GroupQuery(KovServer* server, const char* group_filter, const char* user_filter,
                     std::int32_t uid, int mode, KovGroup* group) {
    static constexpr const char* kFn = "KovDB_GroupQuery";
    KovDBP_TraceEntry(kFn, "Querying group info (grp_ids=%s, usr_ids=%s, uid=%d)",
                      group_filter ? group_filter : "", user_filter ? user_filter : "", uid);
    // Fetched outside the guard because its result is part of the guard's condition; a null cursor
    // is refused there before `state` is read.
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorGroup);
    return KovCAT_Guarded(server, kFn, group && cursor, [&] {
        KovCatQuery q{kUnit, kFn, kKovCatCursorGroup};
        // The cursor's state decides, not an argument. While it is 1, a call fetches the next row
        // and ignores the filters, `uid` and `mode`, so new filters take effect only once the
        // previous listing is no longer open.
        q.open = cursor->state != 1;
        q.deliver = DeliverGroup;
        q.record = group;
        q.single_row = q.open && uid == 0 && mode == 1;
        if (!q.open) return KovCAT_Query(server, &q);

        Condition cond;
        int rc = 0;
        const std::string uid_column = UidColumn(server);
        // Decides three things that must agree: the select list, whether an order is added, and
        // how many columns are bound.
        const bool all_fields = uid == 0 && mode != 1;
        if (uid != 0) {
            // The groups of one user.
            q.sql = "SELECT gid FROM " + std::string(KovCAT_Table(server, kKovTblUsrGrp)) +
                    " WHERE " + uid_column + " = ?";
            // The only marker of this form. The filters are never parsed here, so even a malformed
            // one goes unnoticed when `uid` is given.
            cond.Id(uid);
        } else {
            q.sql = all_fields
                        ? KovCAT_SelectSql(server, kGroups)
                        : "SELECT MAX(gid) FROM " + std::string(KovCAT_Table(server, kKovTblGroup));
            if (group_filter) rc = AddFilter(group_filter, "gid", "", "name", "", 128, &cond);
            if (rc == 0 && user_filter) {
                // Mirrors the group condition of KovDB_UserQuery with the roles exchanged. "7"
                // selects the groups user 7 belongs to; "'AD%'" first finds the users by logon
                // name, then their memberships, then the groups, hence the two closing
                // parentheses.
                const std::string groups = "gid IN (SELECT gid FROM " +
                                           std::string(KovCAT_Table(server, kKovTblUsrGrp)) +
                                           " WHERE " + uid_column;
                rc = AddFilter(user_filter, groups, ")",
                               groups + " IN (SELECT " + uid_column + " FROM " +
                                   KovCAT_Table(server, kKovTblUser) + " WHERE userid",
                               "))", 128, &cond);
            }
            if (rc != 0) return rc;
            if (!cond.sql.empty()) q.sql += " WHERE " + cond.sql;
            if (!group_filter && !user_filter && all_fields) q.sql += " ORDER BY gid";
        }
        KovDBP_ReadOnly(server, &q.sql, 0, 0);
        q.params = cond.params;
        // For the other two forms the select list is the gid or its maximum, and both land in the
        // record's `gid`.
        q.columns = std::span(kGroupColumns).first(all_fields ? std::size(kGroupColumns) : 1);
        q.record_size = sizeof(KovGroup);
        return KovCAT_Query(server, &q);
    });
}

int KovDB_GroupQueryNext(KovServer* server, KovGroup* group) {
    return KovCAT_QueryNext(server, "KovDB_GroupQueryNext", kKovCatCursorGroup, [&] {
        // The null and zero arguments go unread as long as the cursor is open. On a cursor that is
        // not, they would describe a new unfiltered listing.
        return KovDB_GroupQuery(server, nullptr, nullptr, 0, 0, group);
    });
}

// --- Administration rights -----------------------------------------------------------

namespace {

// The columns of ZELUSRGRPID: the right's object and its holder (the key)
// and the permission bits (bound as a 32-bit number).
static_assert(sizeof(KovUsrGrpIdPerms) == sizeof(std::int32_t));
constexpr KovDBColumn kRightColumns[] = {
    {"id", kKovDBInt, 0, offsetof(KovUsrGrpId, id)},
    {"owner_id", kKovDBInt, 0, offsetof(KovUsrGrpId, owner_id)},
    {"perms", kKovDBInt, 0, offsetof(KovUsrGrpId, perms)},
};
// Two key columns, `id` and `owner_id`, which must stay in front. An update thus finds the row by
// both and has only the permission bits left to set.
constexpr KovCatTable kRights{kKovTblUsrGrpId, kRightColumns, 2};

}  // namespace

int KovDB_UserGroupIdAdd(KovServer* server, const KovUsrGrpId* right) {
    static constexpr const char* kFn = "KovDB_UserGroupIdAdd";
    KovDBP_TraceEntry(kFn, "Adding user group perms (id=%d, owner_id=%d, perms=%d) by user %s",
                      right ? right->id : 0, right ? right->owner_id : 0,
                      right ? static_cast<int>(right->perms) : 0, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, right != nullptr, [&] {
        return KovCAT_Insert(server, kUnit, kFn, kRights, right, {.direct = 1, .default_rc = 5});
    });
}

int KovDB_UserGroupIdUpdate(KovServer* server, const KovUsrGrpId* right) {
    static constexpr const char* kFn = "KovDB_UserGroupIdUpdate";
    KovDBP_TraceEntry(kFn, "Updating user grp perms (id=%d, owner_id=%d, perms=%d) by user %s",
                      right ? right->id : 0, right ? right->owner_id : 0,
                      right ? static_cast<int>(right->perms) : 0, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, right != nullptr, [&] {
        return KovCAT_Update(server, kUnit, kFn, kRights, right, {.direct = 1});
    });
}

int KovDB_UserGroupIdDelete(KovServer* server, const KovUsrGrpId* right) {
    static constexpr const char* kFn = "KovDB_UserGroupIdDelete";
    KovDBP_TraceEntry(kFn, "Deleting user group perms (id=%d, owner_id=%d) by user %s",
                      right ? right->id : 0, right ? right->owner_id : 0, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, right != nullptr, [&] {
        // The same call serves three deletes. With id 0 and owner_id 7 it removes the rights user
        // or group 7 holds; with id 7 and owner_id 0, the rights others hold over 7. Clearing out
        // a deleted object takes both calls, because setting both keys to 7 would match just the
        // one row.
        const KovCatKey keys[] = {{"id", &right->id}, {"owner_id", &right->owner_id}};
        return KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblUsrGrpId, keys,
                                   {.direct = 1, .no_data = kKovCatNoData11});
    });
}

int KovDB_UserGroupIdQuery(KovServer* server, std::int32_t id, const char* holders,
                           KovUsrGrpId* right) {
    static constexpr const char* kFn = "KovDB_UserGroupIdQuery";
    KovDBP_TraceEntry(kFn, "Querying user group perms (id=%d, owner_ids=%s) by user %s", id,
                      holders ? holders : "", KovDBP_TraceUser(server));
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorUsrGrpId);
    return KovCAT_Guarded(server, kFn, right && cursor, [&] {
        KovCatQuery q{kUnit, kFn, kKovCatCursorUsrGrpId};
        // As in KovDB_GroupQuery, an open cursor makes this a fetch of the next row, and `id` and
        // `holders` are then ignored.
        q.open = cursor->state != 1;
        q.record = right;
        if (!q.open) return KovCAT_Query(server, &q);

        Condition cond;
        q.sql = KovCAT_SelectSql(server, kRights);
        // The id's value is added before the holders' values because its marker comes first in the
        // statement.
        if (id != 0) {
            q.sql += " WHERE id = ?";
            cond.Id(id);
        }
        if (!holders) {
            KovDBP_ReadOnly(server, &q.sql, 0, 0);
        } else {
            // Ends with a space because the list form follows directly. With id 5 and holders "IN
            // (7, 9)" the condition becomes "WHERE id = ? AND owner_id IN (?, ?)", bound to 5, 7,
            // 9.
            q.sql += id != 0 ? " AND owner_id " : " WHERE owner_id ";
            // The plain form: "= ?" or "IN (?, ...)", every holder bound. The
            // user number given is one no list holds, so that a single
            // holder is always bound rather than dropped.
            std::vector<std::int32_t> ids;
            // The count of holders, or a negative code that is translated. A list without any
            // holder fails instead of being dropped, since leaving the condition off would return
            // the rights of all holders.
            if (const int n =
                    KovDBP_SplitIds(server, holders, INT32_MIN, &q.sql, -1, 0, nullptr, &ids);
                n <= 0)
                return n < 0 ? KovDBP_SplitIdsRc(n) : kKovCSFailed;
            for (std::int32_t h : ids) cond.Id(h);
        }
        q.params = cond.params;
        q.columns = kRightColumns;
        q.record_size = sizeof(KovUsrGrpId);
        return KovCAT_Query(server, &q);
    });
}

int KovDB_UserGroupIdQueryNext(KovServer* server, KovUsrGrpId* right) {
    return KovCAT_QueryNext(server, "KovDB_UserGroupIdQueryNext", kKovCatCursorUsrGrpId,
                            [&] { return KovDB_UserGroupIdQuery(server, 0, nullptr, right); });
}
