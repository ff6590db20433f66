// bench-links: catalog request
// The user query with its per-row filters over 10,000 users, against one
// raw SELECT of the same rows (every column the user record carries)
// straight on the driver. An administrator's query delivers every row with
// no read per row; a plain user's reads its administration rights over each row (one indexed read), here holding a
// right over every user so that every row is delivered. Reports both times
// per query, their ratio (family / raw) and the speed (raw / family).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bench/benchdb.h"
#include "catalog/zelid.h"
#include "catalog/zelid_logon.h"
#include "catalog/zelid_users.h"
#include "request/zelcs.h"
#include "request/zelcs_users_cat.h"

namespace {

using benchdb::Die;

constexpr std::int32_t kUsers = 10000;
constexpr std::int32_t kPlainUser = kUsers + 1;

struct Users {
    benchdb::Database db{"zelcs_users_bench"};
    KovServer* server = db.server();
    KovServer frame{};
    KovSystem system{};
    KovSecId caller{};
    std::string list;
    long delivered = 0;

    Users() {
        for (std::int32_t uid = 1; uid <= kPlainUser; ++uid) {
            KovUser user{};
            user.uid = uid;
            std::snprintf(user.userid, sizeof user.userid, "USER%05d", uid);
            std::snprintf(user.name, sizeof user.name, "User number %d", uid);
            std::strcpy(user.passwd, "abcdefghijklm");
            if (int rc = KovDB_UserAdd(server, &user); rc != 0) Die("user", rc);
            const KovUsrGrpId right{uid, kPlainUser, 0x1};
            if (int rc = KovDB_UserGroupIdAdd(server, &right); rc != 0) Die("right", rc);
        }
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);

        KovCS_RegisterSubsystems();
        KovDB_RegisterLogonReads();
        KovDB_RegisterUsersCatalog();
        frame.conn.kind = kKovConnLocal;
        frame.conn.instance = server->conn.instance;
        frame.conn.owner_uid = geteuid();
        frame.conn.owner_gid = getegid();
        system.sys_mask = 0x3;
        system.min_gid = 80001;
        frame.system = &system;
        frame.row_user_data = &delivered;
        if (int rc = KovCS_InitSubSystem(&frame, kKovCSSubDatabase); rc != 0) Die("hold", rc);
    }
    ~Users() {
        KovCS_TermSubSystem(&frame, kKovCSSubDatabase);
        KovCS_SetUsersCatalog(nullptr);
        KovCS_SetLogonReads(nullptr);
        KovCS_SetSubsystems(nullptr);
    }
    void LogOn(std::int32_t uid, std::uint16_t authority) {
        list = "= " + std::to_string(uid);
        caller.user = uid;
        caller.authority = authority;
        caller.list = list.data();
        frame.sec_id = &caller;
    }
    bool Family() {
        delivered = 0;
        const int rc = KovCS_UserQuery(&frame, nullptr, nullptr, 0, 0, 0, [](void* data, void*) {
            ++*static_cast<long*>(data);
            return 1;  // not kept: the query frees it
        });
        return rc == 0 && delivered >= kUsers;
    }
    // The baseline reads the same columns into the same record the catalogue
    // fills, in the same order: the rows, not a few columns of them.
    bool Raw() {
        KovUser u{};
        auto text = [](auto& field) {
            return benchdb::RawStmt::Column{ZEL_SQL_C_CHAR, field, sizeof field};
        };
        auto date = [](KovDateType& field) {
            return benchdb::RawStmt::Column{ZEL_SQL_C_SBIGINT, &field, sizeof field};
        };
        benchdb::RawStmt s(server->conn.db);
        return s.Run("SELECT uid, userid, passwd, description, admin, last_update, pid, "
                     "acct_info, name, company, title, addr1, addr2, addr3, addr4, dept, "
                     "building, room, phone, fax, cover_page, time_out, email, upd_userid, "
                     "upd_date, passwd_exp, uclass, banner, dest, node, writer, pagedef, "
                     "formdef, forms, routing, miscVarda FROM ROOT.ZELUSER ORDER BY uid",
                     {{ZEL_SQL_C_LONG, &u.uid, 4},
                      text(u.userid),
                      text(u.passwd),
                      text(u.description),
                      {ZEL_SQL_C_SHORT, &u.admin, 2},
                      date(u.last_update),
                      {ZEL_SQL_C_LONG, &u.pid, 4},
                      text(u.acct_info),
                      text(u.name),
                      text(u.company),
                      text(u.title),
                      text(u.addr1),
                      text(u.addr2),
                      text(u.addr3),
                      text(u.addr4),
                      text(u.dept),
                      text(u.building),
                      text(u.room),
                      text(u.phone),
                      text(u.fax),
                      text(u.cover_page),
                      date(u.time_out),
                      text(u.email),
                      text(u.upd_userid),
                      date(u.upd_date),
                      {ZEL_SQL_C_LONG, &u.passwd_exp, 4},
                      text(u.uclass),
                      text(u.banner),
                      text(u.dest),
                      text(u.node),
                      text(u.writer),
                      text(u.pagedef),
                      text(u.formdef),
                      text(u.forms),
                      text(u.routing),
                      text(u.miscVarda)}) >= kUsers;
    }
};

void Compare(benchmark::State& state, std::uint16_t authority) {
    Users users;
    users.LogOn(kPlainUser, authority);
    benchdb::CompareWithRaw(
        state, 1, [&](long) { return users.Family(); }, [&](long) { return users.Raw(); });
    const double ratio = state.counters["ratio"];
    state.counters["speed"] = ratio > 0 ? 1 / ratio : 0;
}

void BM_UserQueryAdministrator(benchmark::State& state) {
    Compare(state, 0xc);
}
BENCHMARK(BM_UserQueryAdministrator)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UserQueryPlainUser(benchmark::State& state) {
    Compare(state, 0);
}
BENCHMARK(BM_UserQueryPlainUser)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
