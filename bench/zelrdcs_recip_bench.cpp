// bench-links: distribution SQLite::SQLite3
// Request 149 (KovCS_GetRTRecipientByDistributionID) on a local connection
// for a distribution whose recipients are a group of 1,000 users and one
// of its members again: the request's entry and exit, its unit of work,
// the resolution into (user, printer) records with every user once, and
// the delivery of each record to a row callback that frees it. The raw
// baseline is SQLite alone on its own connection to the same file: the
// join of users and memberships for the group, each row's columns copied
// out, the users kept once by a hash set. Reports both times per request
// and their ratio (target 2 or less).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/benchdb.h"
#include "catalog/zelid.h"
#include "distribution/zelrdcs.h"
#include "distribution/zelrddb.h"
#include "request/zelcs.h"

namespace {

constexpr int kMembers = 1000;
constexpr KovId kGroup = 80001;
constexpr KovDistId kDist = 1;

using benchdb::Die;

struct Recipients {
    benchdb::Database db{"zelrdcs_recip_bench"};
    sqlite3* raw = nullptr;
    sqlite3_stmt* join = nullptr;
    KovSecId caller{};
    KovSystem system{};
    std::string list = "= 1";

    Recipients() {
        KovServer* s = db.server();
        KovGroup group{};
        group.gid = kGroup;
        std::strcpy(group.name, "readers");
        if (int rc = KovDB_GroupAdd(s, &group); rc != 0) Die("group", rc);
        for (int uid = 1; uid <= kMembers; ++uid) {
            KovUser user{};
            user.uid = uid;
            std::snprintf(user.userid, sizeof user.userid, "READER%04d", uid);
            std::snprintf(user.name, sizeof user.name, "Reader number %d", uid);
            std::snprintf(user.email, sizeof user.email, "reader%d@example.org", uid);
            std::strcpy(user.passwd, "hash0123456");
            if (int rc = KovDB_UserAdd(s, &user); rc != 0) Die("user", rc);
            if (int rc = KovDB_UserAddToGroup(s, &user, &group); rc != 0) Die("member", rc);
        }
        KovRDRecipient recipients[] = {{kGroup, 'E'}, {5, 'E'}};
        KovRDDist dist{};
        dist.dis_id = kDist;
        dist.num_recipients = 2;
        dist.recipients = recipients;
        if (int rc = KovDB_DistrRecipientMapAdd(s, &dist); rc != 0) Die("recipients", rc);
        if (int rc = KovDB_Commit(s, 0, "bench", __LINE__); rc != 0) Die("commit", rc);

        // The request runs as the system administrator on a connection of
        // its own (the fixture's keeps a unit of work open).
        KovCS_RegisterSubsystems();
        caller.user = 1;
        caller.authority = 0x4;
        caller.list = list.data();
        system.min_gid = kGroup;

        if (sqlite3_open_v2(db.path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            Die("raw open", 6);
        sqlite3_busy_timeout(raw, 5000);
        if (sqlite3_prepare_v2(raw,
                               "SELECT u.* FROM ZELUSER u, ZELUSRGRP m WHERE m.gid = ? AND "
                               "u.uid = m.uid",
                               -1, &join, nullptr) != SQLITE_OK)
            Die(sqlite3_errmsg(raw), 6);
    }
    ~Recipients() {
        sqlite3_finalize(join);
        sqlite3_close(raw);
    }

    static int Free(void* data, void* row) {
        const auto* info = static_cast<KovRDRecipInfo*>(row);
        if (info->user != nullptr) ++*static_cast<int*>(data);
        return 1;
    }
    int Family(KovServer* s) {
        int n = 0;
        s->row_user_data = &n;
        const KovCS rc = KovCS_GetRTRecipientByDistributionID(s, kDist, Free);
        s->row_user_data = nullptr;
        return rc == 0 ? n : -rc;
    }
    int Raw() {
        std::unordered_set<int> seen;
        std::vector<std::string> row;
        sqlite3_bind_int(join, 1, kGroup);
        const int columns = sqlite3_column_count(join);
        while (sqlite3_step(join) == SQLITE_ROW) {
            if (!seen.insert(sqlite3_column_int(join, 0)).second) continue;
            row.clear();
            for (int c = 0; c < columns; ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(join, c));
                row.emplace_back(text != nullptr ? text : "");
            }
            benchmark::DoNotOptimize(row.data());
        }
        sqlite3_reset(join);
        return static_cast<int>(seen.size());
    }
};

void BM_RecipientsOfAGroupVsRaw(benchmark::State& state) {
    Recipients r;
    benchdb::Local local(r.db.path());
    KovServer* s = &local.server;
    // Cache-only storage, as zelinit configures an instance: the request's
    // start-up then loads no archive storage plug-in.
    local.settings += "[CFG]\nZEL_STORAGE_MANAGER=CACHE_ONLY\n";
    s->conn.cfg = local.settings.data();
    s->conn.owner_uid = geteuid();
    s->conn.owner_gid = getegid();
    s->sec_id = &r.caller;
    s->system = &r.system;
    std::strcpy(s->msg_info.user_id, "admin");
    // The fixture's unit of work ends so that the request sees its rows.
    KovDB_Term(r.db.server(), 0);
    const int family = r.Family(s), raw = r.Raw();
    std::fprintf(stderr, "recipients: %d (request), %d (raw)\n", family, raw);
    if (family != kMembers || raw != kMembers) {
        state.SkipWithError("wrong recipient count");
    } else {
        benchdb::CompareWithRaw(
            state, 5, [&](long) { return r.Family(s) == kMembers; },
            [&](long) { return r.Raw() == kMembers; });
    }
    s->sec_id = nullptr;
    s->system = nullptr;
    KovDB_Init(r.db.server());
}

BENCHMARK(BM_RecipientsOfAGroupVsRaw)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

}  // namespace
