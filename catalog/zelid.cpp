// The identity catalogue: the rows of users, groups, memberships and
// administration rights (see zelid.h). Statements, binding, error
// classification and cursors are the shared row access of zelcatrow; this
// unit holds the tables' column orders, the statement texts and the copying
// between rows and records.
//
// Records and tables order their fields differently (a user's name comes
// before its account text in the record, after it in the table), so every
// bind and every copy goes through the column tables below, by field, never
// by position in the record.

#include "catalog/zelid.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"
#include "platform/zelsrcloc.h"

namespace {

constexpr const char* kUnit = "zelid";

// --- Tables as data ------------------------------------------------------------

// One column of a catalogue table: its name, kind, text length and the
// record field it maps to.
struct Column {
    const char* name;  // null for the user key, whose name depends on the engine
    KovCatKind kind;
    int size;  // texts: the column length
    std::size_t offset;
};

#define USER_FIELD(f) offsetof(KovUser, f)
// The 36 columns of ZELUSER in table order.
constexpr Column kUserColumns[] = {
    {nullptr, kKovCatInt, 0, USER_FIELD(uid)},
    {"userid", kKovCatText, 128, USER_FIELD(userid)},
    {"passwd", kKovCatText, 128, USER_FIELD(passwd)},
    {"description", kKovCatText, 120, USER_FIELD(description)},
    {"admin", kKovCatShort, 0, USER_FIELD(admin)},
    {"last_update", kKovCatDate, 0, USER_FIELD(last_update)},
    {"pid", kKovCatInt, 0, USER_FIELD(pid)},
    {"acct_info", kKovCatText, 60, USER_FIELD(acct_info)},
    {"name", kKovCatText, 60, USER_FIELD(name)},
    {"company", kKovCatText, 60, USER_FIELD(company)},
    {"title", kKovCatText, 60, USER_FIELD(title)},
    {"addr1", kKovCatText, 60, USER_FIELD(addr1)},
    {"addr2", kKovCatText, 60, USER_FIELD(addr2)},
    {"addr3", kKovCatText, 60, USER_FIELD(addr3)},
    {"addr4", kKovCatText, 60, USER_FIELD(addr4)},
    {"dept", kKovCatText, 60, USER_FIELD(dept)},
    {"building", kKovCatText, 60, USER_FIELD(building)},
    {"room", kKovCatText, 60, USER_FIELD(room)},
    {"phone", kKovCatText, 32, USER_FIELD(phone)},
    {"fax", kKovCatText, 32, USER_FIELD(fax)},
    {"cover_page", kKovCatText, 60, USER_FIELD(cover_page)},
    {"time_out", kKovCatDate, 0, USER_FIELD(time_out)},
    {"email", kKovCatText, 254, USER_FIELD(email)},
    {"upd_userid", kKovCatText, 128, USER_FIELD(upd_userid)},
    {"upd_date", kKovCatDate, 0, USER_FIELD(upd_date)},
    {"passwd_exp", kKovCatInt, 0, USER_FIELD(passwd_exp)},
    {"uclass", kKovCatText, 1, USER_FIELD(uclass)},
    {"banner", kKovCatText, 1, USER_FIELD(banner)},
    {"dest", kKovCatText, 8, USER_FIELD(dest)},
    {"node", kKovCatText, 8, USER_FIELD(node)},
    {"writer", kKovCatText, 8, USER_FIELD(writer)},
    {"pagedef", kKovCatText, 8, USER_FIELD(pagedef)},
    {"formdef", kKovCatText, 8, USER_FIELD(formdef)},
    {"forms", kKovCatText, 8, USER_FIELD(forms)},
    {"routing", kKovCatText, 24, USER_FIELD(routing)},
    {"miscVarda", kKovCatText, 254, USER_FIELD(miscVarda)},
};
#undef USER_FIELD
constexpr int kUserColumnCount = 36;
static_assert(sizeof kUserColumns / sizeof kUserColumns[0] == kUserColumnCount);
constexpr int kPasswdColumn = 2;

#define GROUP_FIELD(f) offsetof(KovGroup, f)
// The columns of ZELGROUP in table order: the gid, then its owner, name,
// description and update stamp.
constexpr Column kGroupColumns[] = {
    {"gid", kKovCatInt, 0, GROUP_FIELD(gid)},
    {"id", kKovCatInt, 0, GROUP_FIELD(id)},
    {"name", kKovCatText, 128, GROUP_FIELD(name)},
    {"description", kKovCatText, 120, GROUP_FIELD(description)},
    {"upd_userid", kKovCatText, 128, GROUP_FIELD(upd_userid)},
    {"upd_date", kKovCatDate, 0, GROUP_FIELD(upd_date)},
};
#undef GROUP_FIELD
constexpr int kGroupColumnCount = 6;
static_assert(sizeof kGroupColumns / sizeof kGroupColumns[0] == kGroupColumnCount);

// The columns of ZELUSRGRPID: the right's object, its holder and the
// permission bits (bound as a 32-bit number).
static_assert(sizeof(KovUsrGrpIdPerms) == sizeof(std::int32_t));
constexpr Column kRightColumns[] = {
    {"id", kKovCatInt, 0, offsetof(KovUsrGrpId, id)},
    {"owner_id", kKovCatInt, 0, offsetof(KovUsrGrpId, owner_id)},
    {"perms", kKovCatInt, 0, offsetof(KovUsrGrpId, perms)},
};
constexpr int kRightColumnCount = 3;

// The engine's name of the user-number column.
const char* UidColumn(KovServer* server) {
    const char* uid = "uid";
    KovDBContext* ctx = KovDBP_Context(server);
    if (ctx) KovDBDEF_ReservedNames(ctx->kind, &uid, nullptr, nullptr, nullptr);
    return uid;
}

const char* Table(KovServer* server, int index) {
    return KovDBP_Context(server)->tables[index];
}

const char* ColumnName(KovServer* server, const Column& c) {
    return c.name ? c.name : UidColumn(server);
}

// Parameters of columns [first, end) from the record, in table order. The
// `secret` column (-1: none) is never traced.
void Params(const void* record, std::span<const Column> columns, int first, int secret,
            std::vector<KovCatParam>* out) {
    const auto* base = static_cast<const unsigned char*>(record);
    for (int i = first; i < static_cast<int>(columns.size()); ++i) {
        const Column& c = columns[static_cast<std::size_t>(i)];
        out->push_back({c.kind, base + c.offset, c.size, i == secret});
    }
}

// "INSERT INTO t VALUES (?, ?, ...)" with `count` markers.
std::string InsertSql(KovServer* server, int table, int count) {
    std::string sql = std::string("INSERT INTO ") + Table(server, table) + " VALUES (";
    for (int i = 0; i < count; ++i) sql += i ? ", ?" : "?";
    return sql + ")";
}

// "UPDATE t SET c1 = ?, c2 = ?, ... WHERE key = ?" over every column but the
// key (the first).
std::string UpdateSql(KovServer* server, int table, std::span<const Column> columns) {
    std::string sql = std::string("UPDATE ") + Table(server, table) + " SET ";
    for (std::size_t i = 1; i < columns.size(); ++i) {
        if (i > 1) sql += ", ";
        sql += std::string(columns[i].name) + " = ?";
    }
    return sql + " WHERE " + ColumnName(server, columns[0]) + " = ?";
}

// "SELECT c0, c1, ..." over every column.
std::string SelectSql(KovServer* server, std::span<const Column> columns) {
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += ColumnName(server, columns[i]);
    }
    return sql;
}

// Result columns [0, count) bound into a fetch buffer whose row in record
// form stands at `row` and whose indicators stand at `ind`.
void FetchColumns(std::span<const Column> columns, int count, std::size_t row, std::size_t ind,
                  std::vector<KovCatColumn>* out) {
    for (int i = 0; i < count; ++i) {
        const Column& c = columns[static_cast<std::size_t>(i)];
        out->push_back({c.kind, row + c.offset, ind + sizeof(ZelSQLLEN) * i, c.size});
    }
}

// The bytes of a number column in its record field.
std::size_t NumberWidth(KovCatKind kind) {
    switch (kind) {
        case kKovCatShort:
            return 2;
        case kKovCatDate:
            return 8;
        case kKovCatByte:
            return 1;
        default:
            return 4;
    }
}

// Copies the fetched columns [first, end) into the caller's record: a NULL
// number is 0, a NULL text empty.
void CopyColumns(std::span<const Column> columns, int first, const ZelSQLLEN* ind, const void* row,
                 void* record) {
    const auto* in = static_cast<const unsigned char*>(row);
    auto* to = static_cast<unsigned char*>(record);
    for (int i = first; i < static_cast<int>(columns.size()); ++i) {
        const Column& c = columns[static_cast<std::size_t>(i)];
        if (c.kind == kKovCatText || c.kind == kKovCatLongText) {
            KovCAT_CopyText(reinterpret_cast<char*>(to + c.offset),
                            static_cast<std::size_t>(c.size) + 1,
                            reinterpret_cast<const char*>(in + c.offset), ind[i]);
        } else if (ind[i] == ZEL_SQL_NULL_DATA) {
            std::memset(to + c.offset, 0, NumberWidth(c.kind));
        } else {
            std::memcpy(to + c.offset, in + c.offset, NumberWidth(c.kind));
        }
    }
}

// The body every entry shares: 6 when `ok` is false or there is no
// database context, 9 when memory runs out, else what `run` returns; the
// result is traced on the way out.
template <typename Run>
int Guarded(KovServer* server, const char* fn, bool ok, Run run) {
    int rc = 6;
    if (ok && KovDBP_Context(server)) {
        try {
            rc = run();
        } catch (const std::bad_alloc&) {
            rc = 9;
        }
    }
    KovCAT_TraceReturn(fn, rc);
    return rc;
}

// One write of this module. The call site's location goes along for the
// error check's message.
int WriteRow(KovServer* server, const char* fn, std::string sql, std::vector<KovCatParam> params,
             int direct, int default_rc, KovCatNoData no_data,
             ZelSrcLoc at = ZelSrcLoc::current()) {
    KovCatWrite w{kUnit, fn, std::move(sql), std::move(params), direct, default_rc, no_data, 0};
    return KovCAT_Write(server, w, at);
}

// --- Users ---------------------------------------------------------------------

// The fetch buffer of the user query: one row in record form, the column
// indicators, and what the open asked for.
struct UserFetch {
    KovUser row;
    ZelSQLLEN ind[kUserColumnCount];
    std::int32_t max_only;     // type 5: only the highest uid
    std::int32_t with_passwd;  // the server's own single-row reads
};

void InitUserFetch(void* buffer, const void* user) {
    auto* f = static_cast<UserFetch*>(buffer);
    int type = *static_cast<const int*>(user);
    f->max_only = type == kKovUserQueryMaxUid;
    f->with_passwd = type == kKovUserQueryLogon || type == kKovUserQueryFirst;
}

int DeliverUser(const void* buffer, void* record, const void*) {
    const auto* f = static_cast<const UserFetch*>(buffer);
    auto* out = static_cast<KovUser*>(record);
    if (f->ind[0] == ZEL_SQL_NULL_DATA) return 11;  // the maximum over no rows
    out->uid = f->row.uid;
    if (f->max_only) return 0;
    CopyColumns(kUserColumns, 1, f->ind, &f->row, out);
    // The stored hash leaves this module only for the server's own reads.
    if (!f->with_passwd) std::memset(out->passwd, 0, sizeof out->passwd);
    return 0;
}

// The WHERE condition of a query and the values of its markers, in marker
// order. Values are kept in deques so that the parameters keep pointing at
// them.
struct Condition {
    std::string sql;
    std::deque<std::string> texts;
    std::deque<std::int32_t> ids;
    std::vector<KovCatParam> params;

    void Or(const std::string& part) { sql += (sql.empty() ? "" : " OR ") + part; }
    void Text(const std::string& value, int size) {
        texts.push_back(value);
        params.push_back(KovCAT_Text(texts.back().c_str(), size));
    }
    void Id(std::int32_t value) {
        ids.push_back(value);
        params.push_back(KovCAT_Int(&ids.back()));
    }
};

// Adds the condition of one filter text: for an id list `id_column`, the
// markers and `id_close`; for a pattern `like_column`, " LIKE ?" and
// `like_close`. 6 for a text of neither form.
int AddFilter(const char* text, const std::string& id_column, const std::string& id_close,
              const std::string& like_column, const std::string& like_close, int like_size,
              Condition* cond) {
    KovCatFilter filter;
    if (KovCAT_ParseFilter(text, &filter) != 0) return 6;
    if (filter.is_pattern) {
        cond->Or(like_column + " LIKE ?" + like_close);
        cond->Text(filter.pattern, like_size);
    } else {
        cond->Or(id_column + KovCAT_IdMarkers(filter.ids.size()) + id_close);
        for (std::int32_t id : filter.ids) cond->Id(id);
    }
    return 0;
}

}  // namespace

int KovDB_UserAdd(KovServer* server, const KovUser* user) {
    static constexpr const char* kFn = "KovDB_UserAdd";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Adding new user (uid=%d, userid=%s, name=%s) by user %s",
                     user ? user->uid : 0, user ? user->userid : "", user ? user->name : "",
                     KovCAT_ActingUser(server));
    return Guarded(server, kFn, user != nullptr, [&] {
        std::vector<KovCatParam> params;
        Params(user, kUserColumns, 0, kPasswdColumn, &params);
        return WriteRow(server, kFn, InsertSql(server, kKovTblUser, kUserColumnCount),
                        std::move(params), 0, 5, kKovCatNoDataCheck);
    });
}

int KovDB_UserUpdate(KovServer* server, const KovUser* user) {
    static constexpr const char* kFn = "KovDB_UserUpdate";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Updating user info (uid=%d, userid=%s, name=%s) by user %s",
                     user ? user->uid : 0, user ? user->userid : "", user ? user->name : "",
                     KovCAT_ActingUser(server));
    return Guarded(server, kFn, user != nullptr, [&] {
        std::vector<KovCatParam> params;
        Params(user, kUserColumns, 1, kPasswdColumn, &params);
        params.push_back(KovCAT_Int(&user->uid));
        return WriteRow(server, kFn, UpdateSql(server, kKovTblUser, kUserColumns),
                        std::move(params), 0, 5, kKovCatNoData11);
    });
}

int KovDBP_IdDelete(KovServer* server, std::int32_t id, int table) {
    static constexpr const char* kFn = "KovDBP_IdDelete";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Deleting a user (id=%d, by table_type=%d) by user %s", id, table,
                     KovCAT_ActingUser(server));
    const bool known = table == kKovIdDeleteUser || table == kKovIdDeleteGroup;
    return Guarded(server, kFn, known, [&] {
        const char* column = table == kKovIdDeleteUser ? UidColumn(server) : "gid";
        // The object itself: a missing one ends the delete here.
        int rc = WriteRow(
            server, kFn,
            std::string("DELETE FROM ") + Table(server, table) + " WHERE " + column + " = ?",
            {KovCAT_Int(&id)}, 1, 6, kKovCatNoDataCheck);
        // Its memberships, then its ownership of groups; either may be
        // absent.
        if (rc == 0) {
            rc = WriteRow(server, kFn,
                          std::string("DELETE FROM ") + Table(server, kKovTblUsrGrp) + " WHERE " +
                              column + " = ?",
                          {KovCAT_Int(&id)}, 1, 6, kKovCatNoDataOk);
        }
        if (rc == 0) {
            rc = WriteRow(
                server, kFn,
                std::string("UPDATE ") + Table(server, kKovTblGroup) + " SET id = 0 WHERE id = ?",
                {KovCAT_Int(&id)}, 1, 6, kKovCatNoDataOk);
        }
        return rc;
    });
}

int KovDB_UserDelete(KovServer* server, const KovUser* user) {
    static constexpr const char* kFn = "KovDB_UserDelete";
    KovCAT_TraceEnter(kFn);
    int rc = user ? KovDBP_IdDelete(server, user->uid, kKovIdDeleteUser) : 6;
    KovCAT_TraceReturn(kFn, rc);
    return rc;
}

int KovDB_UserDeletePrinter(KovServer* server, std::int32_t pid) {
    static constexpr const char* kFn = "KovDB_UserDeletePrinter";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Deleting user default printer (pid=%d) by user %s", pid,
                     KovCAT_ActingUser(server));
    return Guarded(server, kFn, true, [&] {
        return WriteRow(
            server, kFn,
            std::string("UPDATE ") + Table(server, kKovTblUser) + " SET pid = 0 WHERE pid = ?",
            {KovCAT_Int(&pid)}, 1, 6, kKovCatNoData11);
    });
}

int KovDB_UserQuery(KovServer* server, const char* user_filter, const char* group_filter, int type,
                    KovUser* user) {
    static constexpr const char* kFn = "KovDB_UserQuery";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Querying user info (usr_ids=%s, grp_ids=%s, query_type=%d)",
                     user_filter ? user_filter : "", group_filter ? group_filter : "", type);
    return Guarded(server, kFn, user != nullptr, [&] {
        int rc = 0;
        KovCatQuery q{};
        q.unit = kUnit;
        q.function = kFn;
        q.family = kKovCatCursorUser;
        q.open = type != kKovUserQueryContinue;
        q.deliver = DeliverUser;
        q.init_buffer = InitUserFetch;
        q.user = &type;
        q.record = user;
        q.single_row =
            type == kKovUserQueryLogon || type == kKovUserQueryFirst || type == kKovUserQueryMaxUid;
        Condition cond;
        if (q.open) {
            const std::string uid = UidColumn(server);
            q.sql = type == kKovUserQueryMaxUid ? "SELECT MAX(" + uid + ")"
                                                : SelectSql(server, kUserColumns);
            q.sql += std::string(" FROM ") + Table(server, kKovTblUser);

            // User condition first, then the group condition: the markers
            // are bound in that order.
            if (user_filter && type == kKovUserQueryLogon) {
                cond.Or("userid = ?");
                cond.Text(user_filter, 128);
            } else if (user_filter) {
                rc = AddFilter(user_filter, uid, "", "userid", "", 128, &cond);
            }
            if (rc == 0 && group_filter) {
                const std::string members = uid + " IN (SELECT " + uid + " FROM " +
                                            Table(server, kKovTblUsrGrp) + " WHERE gid";
                rc = AddFilter(
                    group_filter, members, ")",
                    members + " IN (SELECT gid FROM " + Table(server, kKovTblGroup) + " WHERE name",
                    "))", 128, &cond);
            }
            if (rc == 0) {
                if (!cond.sql.empty()) q.sql += " WHERE " + cond.sql;
                if (!user_filter && !group_filter && type != kKovUserQueryMaxUid)
                    q.sql += " ORDER BY " + uid;
                if (type == kKovUserQueryLogon) {
                    KovDBP_ReadOnly(server, &q.sql, 1, 1);
                } else {
                    KovDBP_ReadOnly(server, &q.sql, 0, 0);
                }
            }
            q.params = cond.params;
            q.prepare = 1;
            q.buffer_size = sizeof(UserFetch);
            FetchColumns(kUserColumns, type == kKovUserQueryMaxUid ? 1 : kUserColumnCount,
                         offsetof(UserFetch, row), offsetof(UserFetch, ind), &q.columns);
        }
        if (rc == 0) rc = KovCAT_Query(server, &q);
        return rc;
    });
}

int KovDB_UserQueryNext(KovServer* server, KovUser* user) {
    static constexpr const char* kFn = "KovDB_UserQueryNext";
    KovCAT_TraceEnter(kFn);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorUser);
    KovCAT_TraceInfo(kFn, "Fetches the next rowset of data from the result set (current cnt = %d)",
                     cursor ? cursor->rows : 0);
    int rc = KovDB_UserQuery(server, nullptr, nullptr, kKovUserQueryContinue, user);
    KovCAT_TraceReturn(kFn, rc);
    return rc;
}

// --- Groups and memberships ----------------------------------------------------

namespace {

// The fetch buffer of the group query. `fields` is set by each open: 0 for
// the membership form and the highest-gid read, whose rows carry the gid
// only, also on the continuation calls.
struct GroupFetch {
    KovGroup row;
    ZelSQLLEN ind[kGroupColumnCount];
    std::int32_t fields;
};

struct GroupOpen {
    int fields;
};

void InitGroupFetch(void* buffer, const void* user) {
    static_cast<GroupFetch*>(buffer)->fields = static_cast<const GroupOpen*>(user)->fields;
}

int DeliverGroup(const void* buffer, void* record, const void*) {
    const auto* f = static_cast<const GroupFetch*>(buffer);
    auto* out = static_cast<KovGroup*>(record);
    if (f->ind[0] == ZEL_SQL_NULL_DATA) return 11;  // the maximum over no rows
    out->gid = f->row.gid;
    if (!f->fields) return 0;
    CopyColumns(kGroupColumns, 1, f->ind, &f->row, out);
    return 0;
}

}  // namespace

int KovDB_GroupAdd(KovServer* server, const KovGroup* group) {
    static constexpr const char* kFn = "KovDB_GroupAdd";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Adding new group (gid=%d, id=%d, name=%s), by user %s",
                     group ? group->gid : 0, group ? group->id : 0, group ? group->name : "",
                     KovCAT_ActingUser(server));
    return Guarded(server, kFn, group != nullptr, [&] {
        std::vector<KovCatParam> params;
        Params(group, kGroupColumns, 0, -1, &params);
        return WriteRow(server, kFn, InsertSql(server, kKovTblGroup, kGroupColumnCount),
                        std::move(params), 0, 5, kKovCatNoDataCheck);
    });
}

int KovDB_GroupUpdate(KovServer* server, const KovGroup* group) {
    static constexpr const char* kFn = "KovDB_GroupUpdate";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Updating group info (gid=%d, id=%d, name=%s) by user %s",
                     group ? group->gid : 0, group ? group->id : 0, group ? group->name : "",
                     KovCAT_ActingUser(server));
    return Guarded(server, kFn, group != nullptr, [&] {
        std::vector<KovCatParam> params;
        Params(group, kGroupColumns, 1, -1, &params);
        params.push_back(KovCAT_Int(&group->gid));
        return WriteRow(server, kFn, UpdateSql(server, kKovTblGroup, kGroupColumns),
                        std::move(params), 0, 5, kKovCatNoDataCheck);
    });
}

int KovDB_GroupDelete(KovServer* server, const KovGroup* group) {
    static constexpr const char* kFn = "KovDB_GroupDelete";
    KovCAT_TraceEnter(kFn);
    int rc = group ? KovDBP_IdDelete(server, group->gid, kKovIdDeleteGroup) : 6;
    KovCAT_TraceReturn(kFn, rc);
    return rc;
}

int KovDB_UserAddToGroup(KovServer* server, const KovUser* user, const KovGroup* group) {
    static constexpr const char* kFn = "KovDB_UserAddToGroup";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Adding user to group (uid= %d, gid=%d) by user %s", user ? user->uid : 0,
                     group ? group->gid : 0, KovCAT_ActingUser(server));
    return Guarded(server, kFn, user && group, [&] {
        return WriteRow(server, kFn, InsertSql(server, kKovTblUsrGrp, 2),
                        {KovCAT_Int(&group->gid), KovCAT_Int(&user->uid)}, 1, 5,
                        kKovCatNoDataCheck);
    });
}

int KovDB_UserDeleteFromGroup(KovServer* server, const KovUser* user, const KovGroup* group) {
    static constexpr const char* kFn = "KovDB_UserDeleteFromGroup";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, " Deleting user from group (uid=%d, gid=%d) by user %s",
                     user ? user->uid : 0, group ? group->gid : 0, KovCAT_ActingUser(server));
    return Guarded(server, kFn, user && group, [&] {
        return WriteRow(server, kFn,
                        std::string("DELETE FROM ") + Table(server, kKovTblUsrGrp) +
                            " WHERE gid = ? AND " + UidColumn(server) + " = ?",
                        {KovCAT_Int(&group->gid), KovCAT_Int(&user->uid)}, 1, 6,
                        kKovCatNoDataCheck);
    });
}

int KovDB_GroupQuery(KovServer* server, const char* group_filter, const char* user_filter,
                     std::int32_t uid, int mode, KovGroup* group) {
    static constexpr const char* kFn = "KovDB_GroupQuery";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Querying group info (grp_ids=%s, usr_ids=%s, uid=%d)",
                     group_filter ? group_filter : "", user_filter ? user_filter : "", uid);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorGroup);
    return Guarded(server, kFn, group && cursor, [&] {
        int rc = 0;
        GroupOpen open{0};
        KovCatQuery q{};
        q.unit = kUnit;
        q.function = kFn;
        q.family = kKovCatCursorGroup;
        q.open = cursor->state != 1;
        cursor->state = 0;
        q.deliver = DeliverGroup;
        q.init_buffer = InitGroupFetch;
        q.user = &open;
        q.record = group;
        q.single_row = q.open && uid == 0 && mode == 1;
        q.buffer_size = sizeof(GroupFetch);
        Condition cond;
        if (q.open) {
            const std::string uid_column = UidColumn(server);
            int columns = 1;
            if (uid != 0) {
                // The groups of one user.
                q.sql = "SELECT gid FROM " + std::string(Table(server, kKovTblUsrGrp)) + " WHERE " +
                        uid_column + " = ?";
                cond.Id(uid);
            } else {
                q.sql = mode == 1 ? "SELECT MAX(gid)" : SelectSql(server, kGroupColumns);
                q.sql += std::string(" FROM ") + Table(server, kKovTblGroup);
                if (mode != 1) {
                    open.fields = 1;
                    columns = kGroupColumnCount;
                }
                if (group_filter) rc = AddFilter(group_filter, "gid", "", "name", "", 128, &cond);
                if (rc == 0 && user_filter) {
                    const std::string groups = "gid IN (SELECT gid FROM " +
                                               std::string(Table(server, kKovTblUsrGrp)) +
                                               " WHERE " + uid_column;
                    rc = AddFilter(user_filter, groups, ")",
                                   groups + " IN (SELECT " + uid_column + " FROM " +
                                       Table(server, kKovTblUser) + " WHERE userid",
                                   "))", 128, &cond);
                }
                if (!cond.sql.empty()) q.sql += " WHERE " + cond.sql;
                if (!group_filter && !user_filter && mode != 1) q.sql += " ORDER BY gid";
            }
            KovDBP_ReadOnly(server, &q.sql, 0, 0);
            q.params = cond.params;
            FetchColumns(kGroupColumns, columns, offsetof(GroupFetch, row),
                         offsetof(GroupFetch, ind), &q.columns);
        }
        if (rc == 0) rc = KovCAT_Query(server, &q);
        return rc;
    });
}

int KovDB_GroupQueryNext(KovServer* server, KovGroup* group) {
    static constexpr const char* kFn = "KovDB_GroupQueryNext";
    KovCAT_TraceEnter(kFn);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorGroup);
    if (cursor) cursor->state = 1;
    KovCAT_TraceInfo(kFn, "Fetches the next rowset of data from the result set (current cnt = %d)",
                     cursor ? cursor->rows : 0);
    int rc = KovDB_GroupQuery(server, nullptr, nullptr, 0, 0, group);
    KovCAT_TraceReturn(kFn, rc);
    return rc;
}

// --- Administration rights -------------------------------------------------------

namespace {

struct RightFetch {
    KovUsrGrpId row;
    ZelSQLLEN ind[kRightColumnCount];
};

int DeliverRight(const void* buffer, void* record, const void*) {
    const auto* f = static_cast<const RightFetch*>(buffer);
    CopyColumns(kRightColumns, 0, f->ind, &f->row, record);
    return 0;
}

}  // namespace

int KovDB_UserGroupIdAdd(KovServer* server, const KovUsrGrpId* right) {
    static constexpr const char* kFn = "KovDB_UserGroupIdAdd";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Adding user group perms (id=%d, owner_id=%d, perms=%d) by user %s",
                     right ? right->id : 0, right ? right->owner_id : 0,
                     right ? static_cast<int>(right->perms) : 0, KovCAT_ActingUser(server));
    return Guarded(server, kFn, right != nullptr, [&] {
        std::vector<KovCatParam> params;
        Params(right, kRightColumns, 0, -1, &params);
        return WriteRow(server, kFn, InsertSql(server, kKovTblUsrGrpId, kRightColumnCount),
                        std::move(params), 1, 5, kKovCatNoDataCheck);
    });
}

int KovDB_UserGroupIdUpdate(KovServer* server, const KovUsrGrpId* right) {
    static constexpr const char* kFn = "KovDB_UserGroupIdUpdate";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Updating user grp perms (id=%d, owner_id=%d, perms=%d) by user %s",
                     right ? right->id : 0, right ? right->owner_id : 0,
                     right ? static_cast<int>(right->perms) : 0, KovCAT_ActingUser(server));
    return Guarded(server, kFn, right != nullptr, [&] {
        auto* perms = reinterpret_cast<const std::int32_t*>(&right->perms);
        return WriteRow(server, kFn,
                        std::string("UPDATE ") + Table(server, kKovTblUsrGrpId) +
                            " SET perms = ? WHERE id = ? AND owner_id = ?",
                        {KovCAT_Int(perms), KovCAT_Int(&right->id), KovCAT_Int(&right->owner_id)},
                        1, 6, kKovCatNoDataCheck);
    });
}

int KovDB_UserGroupIdDelete(KovServer* server, const KovUsrGrpId* right) {
    static constexpr const char* kFn = "KovDB_UserGroupIdDelete";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Deleting user group perms (id=%d, owner_id=%d) by user %s",
                     right ? right->id : 0, right ? right->owner_id : 0, KovCAT_ActingUser(server));
    // With neither key nothing is deleted: a delete of the whole table is
    // never what a caller means.
    const bool keyed = right && (right->id != 0 || right->owner_id != 0);
    return Guarded(server, kFn, keyed, [&] {
        std::string sql = std::string("DELETE FROM ") + Table(server, kKovTblUsrGrpId) + " WHERE";
        std::vector<KovCatParam> params;
        if (right->id != 0) {
            sql += " id = ?";
            params.push_back(KovCAT_Int(&right->id));
        }
        if (right->owner_id != 0) {
            sql += right->id != 0 ? " AND owner_id = ?" : " owner_id = ?";
            params.push_back(KovCAT_Int(&right->owner_id));
        }
        return WriteRow(server, kFn, std::move(sql), std::move(params), 1, 6, kKovCatNoData11);
    });
}

int KovDB_UserGroupIdQuery(KovServer* server, std::int32_t id, const char* holders,
                           KovUsrGrpId* right) {
    static constexpr const char* kFn = "KovDB_UserGroupIdQuery";
    KovCAT_TraceEnter(kFn);
    KovCAT_TraceInfo(kFn, "Querying user group perms (id=%d, owner_ids=%s) by user %s", id,
                     holders ? holders : "", KovCAT_ActingUser(server));
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorUsrGrpId);
    return Guarded(server, kFn, right && cursor, [&] {
        int rc = 0;
        KovCatQuery q{};
        q.unit = kUnit;
        q.function = kFn;
        q.family = kKovCatCursorUsrGrpId;
        q.open = cursor->state != 1;
        cursor->state = 0;
        q.deliver = DeliverRight;
        q.record = right;
        q.buffer_size = sizeof(RightFetch);
        Condition cond;
        if (q.open) {
            q.sql = SelectSql(server, kRightColumns) + " FROM " + Table(server, kKovTblUsrGrpId);
            if (id != 0) {
                q.sql += " WHERE id = ?";
                cond.Id(id);
            }
            if (!holders) {
                KovDBP_ReadOnly(server, &q.sql, 0, 0);
            } else {
                q.sql += id != 0 ? " AND owner_id " : " WHERE owner_id ";
                // The plain form: "= ?" or "IN (?, ...)", every holder bound.
                // The user number given is one no list holds, so that a
                // single holder is always bound rather than dropped.
                std::vector<std::int32_t> ids;
                int n = KovDBP_SplitIds(server, holders, INT32_MIN, &q.sql, -1, 0, nullptr, &ids);
                if (n <= 0) rc = 6;
                for (std::int32_t h : ids) cond.Id(h);
            }
            q.params = cond.params;
            FetchColumns(kRightColumns, kRightColumnCount, offsetof(RightFetch, row),
                         offsetof(RightFetch, ind), &q.columns);
        }
        if (rc == 0) rc = KovCAT_Query(server, &q);
        return rc;
    });
}

int KovDB_UserGroupIdQueryNext(KovServer* server, KovUsrGrpId* right) {
    static constexpr const char* kFn = "KovDB_UserGroupIdQueryNext";
    KovCAT_TraceEnter(kFn);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorUsrGrpId);
    if (cursor) cursor->state = 1;
    KovCAT_TraceInfo(kFn, "Fetches the next rowset of data from the result set (current cnt = %d)",
                     cursor ? cursor->rows : 0);
    int rc = KovDB_UserGroupIdQuery(server, 0, nullptr, right);
    KovCAT_TraceReturn(kFn, rc);
    return rc;
}
