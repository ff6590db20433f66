// Report-distribution requests against the real server program over
// TCP/IP: the administrator runs every one of them through its client stub
// (adds echo their new ids and stamps, queries stream their records, the
// options come back as a record, the recipients as users); a client that
// never logged on and a plain user who cannot see the distribution group
// change nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "distribution/zelrdcs.h"
#include "distribution/zelrdfree.h"
#include "platform/zeldate.h"
#include "request/zelcs_session.h"
#include "request/zelcs_users.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_client.h"

namespace zeldistribution_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

// The fixture supplies `admin_`, a client whose requests the server stamps as "admin", and
// `inst_`, whose port the tests use to connect further clients of their own.
class Distribution : public zele2e::AdminOnServer {};

// Counts the records a query streams and keeps the first id each record
// names, freeing every record through the callback's answer.
struct Seen {
    int count = 0;
    std::int32_t first = 0;
};

// The id field is a template argument, so each instance is a plain function with the callback's
// two-pointer signature. The cast from `void*` is unchecked: `Row` must be the very type that the
// query streams.
template <typename Row, std::int32_t Row::*Id>
int Count(void* data, void* row) {
    auto* seen = static_cast<Seen*>(data);
    // The count goes up for each record, but only the one that finds it at 0 stores its id. Ids 7
    // then 9 leave count 2 and first 7.
    if (seen->count++ == 0) seen->first = static_cast<Row*>(row)->*Id;
    return 1;
}

int CountRecipients(void* data, void* row) {
    auto* seen = static_cast<Seen*>(data);
    const auto* info = static_cast<KovRDRecipInfo*>(row);
    // The increment comes before the null test, so a first record without a user is still counted,
    // leaves `first` at 0, and no later record fills it.
    if (seen->count++ == 0 && info->user != nullptr) seen->first = info->user->uid;
    return 1;
}

int CountLoads(void* data, void*) {
    ++static_cast<Seen*>(data)->count;
    return 1;
}

TEST_F(Distribution, EveryRequestRunsThroughItsStub) {
    KovServer* s = &admin_.server;
    // Taken ahead of the adds, so that it is a lower bound for their creation stamps and a base
    // for the past time given to the distribution later.
    const KovDateType before = KovDate_GetCurrent('Z');

    KovUser user{};
    // The distribution's only recipient carries this same uid, and the resolved recipient must
    // come back with it.
    user.uid = 431;
    std::strcpy(user.userid, "reader");
    std::strcpy(user.passwd, "read1234");
    KovPasswdRC status = 0;
    ASSERT_EQ(KovCS_UserAdd(s, &user, &status), 0);

    // 130, 122, 126, 139, 143: each add echoes its id and stamps.
    KovRDSchedule schedule{};
    std::strcpy(schedule.name, "on load");
    schedule.retry = 'N';
    schedule.repeat = KOVRD_REPEAT_LOAD;
    schedule.startdate = 1;
    ASSERT_EQ(KovCS_ScheduleAdd(s, &schedule), 0);
    EXPECT_GT(schedule.sched_id, 0);
    // The struct started zeroed and the test never fills in this name, so "admin" can only have
    // come back through the add.
    EXPECT_STREQ(schedule.created_by, "admin");
    EXPECT_STREQ(schedule.updated_by, "admin");
    EXPECT_EQ(schedule.create_date, schedule.update_date);
    EXPECT_GE(schedule.create_date, before);

    KovRDBanner banner{};
    std::strcpy(banner.name, "head");
    banner.type = 'H';
    banner.sequence = 1;
    ASSERT_EQ(KovCS_BannerAdd(s, &banner), 0);
    // Expects ids to rise from one kind of object to the next: the banner, added after the
    // schedule, must have the larger one.
    EXPECT_GT(banner.ban_id, schedule.sched_id);

    auto* report = new KovRDReport{};
    std::strcpy(report->name, "monthly");
    report->qtype = 'S';
    report->nomatch = 'N';
    std::strcpy(report->sqlstr, "WHERE a = 1");
    report->sequence = 2;
    ASSERT_EQ(KovCS_ReportAdd(s, report), 0);
    EXPECT_GT(report->rep_id, 0);
    EXPECT_STREQ(report->created_by, "admin");

    KovRDBundle bundle{};
    std::strcpy(bundle.name, "pack");
    bundle.notify = 'N';
    bundle.manifest = 'N';
    bundle.num_banners = 1;
    // Single objects stand in for arrays of length 1, so the counts must stay 1. Both were added
    // first, so they already carry the ids the server gave them.
    bundle.banners = &banner;
    bundle.num_reports = 1;
    bundle.reports = report;
    ASSERT_EQ(KovCS_BundleAdd(s, &bundle), 0);
    EXPECT_GT(bundle.bun_id, 0);

    KovRDRecipient recipient{431, 'E'};
    KovRDDist dist{};
    std::strcpy(dist.name, "to readers");
    // The distribution refers to the bundle and the schedule by the ids their adds echoed, so it
    // has to be added after both.
    dist.bun_id = bundle.bun_id;
    dist.sched_id = schedule.sched_id;
    dist.sched_state = 'E';
    dist.delivery = 'E';
    dist.notify = 'N';
    dist.num_recipients = 1;
    dist.recipients = &recipient;
    ASSERT_EQ(KovCS_DistributionAdd(s, &dist), 0);
    EXPECT_GT(dist.dis_id, 0);
    EXPECT_STREQ(dist.created_by, "admin");

    // 123, 127, 131, 140, 144: updates echo the updater.
    std::strcpy(banner.description, "changed");
    // Emptied so that the "admin" checked after the update must come from the update's own answer,
    // not from what the struct held before.
    banner.updated_by[0] = '\0';
    EXPECT_EQ(KovCS_BannerUpdate(s, &banner), 0);
    EXPECT_STREQ(banner.updated_by, "admin");
    EXPECT_EQ(KovCS_ReportUpdate(s, report), 0);
    EXPECT_EQ(KovCS_ScheduleUpdate(s, &schedule), 0);
    EXPECT_EQ(KovCS_BundleUpdate(s, &bundle), 0);
    EXPECT_EQ(KovCS_DistributionUpdate(s, &dist, 0), 0);
    EXPECT_EQ(KovCS_DistributionUpdate(s, &dist, before - 10), 0);

    // 125, 129, 133, 142, 146: streamed queries.
    Seen seen;
    // One pointer serves all the streamed queries below. Assigning `seen = {}` between them resets
    // the counts but keeps the address, so it need not be set again.
    s->row_user_data = &seen;
    EXPECT_EQ(KovCS_BannerQuery(s, banner.ban_id, 0, Count<KovRDBanner, &KovRDBanner::ban_id>), 0);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.first, banner.ban_id);
    seen = {};
    // Here the first id is 0 and the second names the bundle, so the report is found through the
    // bundle that holds it rather than by its own id.
    EXPECT_EQ(KovCS_ReportQuery(s, 0, bundle.bun_id, Count<KovRDReport, &KovRDReport::rep_id>), 0);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.first, report->rep_id);
    seen = {};
    EXPECT_EQ(
        KovCS_ScheduleQuery(s, 0, dist.dis_id, Count<KovRDSchedule, &KovRDSchedule::sched_id>), 0);
    EXPECT_EQ(seen.first, schedule.sched_id);
    seen = {};
    EXPECT_EQ(KovCS_BundleQuery(s, 0, dist.dis_id, Count<KovRDBundle, &KovRDBundle::bun_id>), 0);
    EXPECT_EQ(seen.first, bundle.bun_id);
    seen = {};
    EXPECT_EQ(KovCS_DistributionQuery(s, 0, Count<KovRDDist, &KovRDDist::dis_id>), 0);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.first, dist.dis_id);

    // 148: due at once (its time was moved into the past).
    seen = {};
    EXPECT_EQ(KovCS_RDExecuteTblQuery(s, KovDate_GetCurrent('Z'),
                                      Count<KovRDSchedInfo, &KovRDSchedInfo::dis_id>),
              0);
    // 149: the resolved recipients.
    seen = {};
    EXPECT_EQ(KovCS_GetRTRecipientByDistributionID(s, dist.dis_id, CountRecipients), 0);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.first, 431);

    // 134, 135: the options row.
    KovRDSystemOptions* options = nullptr;
    ASSERT_EQ(KovCS_RDSystemGetInfo(s, &options), 0);
    ASSERT_NE(options, nullptr);
    std::strcpy(options->smtp, "mail.example");
    EXPECT_EQ(KovCS_RDSystemUpdate(s, options), 0);
    KovCS_RDSystemFree(options);
    // Cleared and fetched anew, so the mail server compared below is what the server kept, not the
    // struct that was edited here.
    options = nullptr;
    ASSERT_EQ(KovCS_RDSystemGetInfo(s, &options), 0);
    EXPECT_STREQ(options->smtp, "mail.example");
    EXPECT_STREQ(options->updated_by, "admin");
    KovCS_RDSystemFree(options);

    // 136, 138, 137: the load monitor.
    KovLoad load{};
    load.agid = 5001;
    load.pri_nid = 1;
    std::strcpy(load.name, "L7");
    load.first_date = 3;
    load.last_date = 4;
    EXPECT_EQ(KovCS_RDLoadAdd(s, &load), 0);
    // The query sees loads dated before its own second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    seen = {};
    EXPECT_EQ(KovCS_RDLoadQuery(s, 5001, 0, CountLoads), 0);
    EXPECT_EQ(seen.count, 1);
    // The key joins the load's values with dashes: agid 5001, pri_nid 1, a 0 for a part this test
    // never sets, name L7, first date 3, last date 4. Changing the load above means changing this
    // string too.
    EXPECT_EQ(KovCS_RDLoadDelete(s, "5001-1-0-L7-3-4", 0), 0);
    EXPECT_EQ(KovCS_RDLoadDelete(s, "5001-1-0-L7-3-4", 0), kKovCSNotFound);

    // 147: two values.
    KovId a = 0;
    KovId b = 0;
    EXPECT_EQ(KovCS_GetNextRDId(s, &a), 0);
    EXPECT_EQ(KovCS_GetNextRDId(s, &b), 0);
    // Both start at 0, so this also fails if neither call writes its value.
    EXPECT_NE(a, b);
    // `seen` is local to this test while the client belongs to the fixture, so the pointer is
    // dropped before it can dangle.
    s->row_user_data = nullptr;

    // 124, 128, 132, 141, 145; a second delete finds nothing.
    EXPECT_EQ(KovCS_DistributionDelete(s, dist.dis_id), 0);
    // Each object goes before those it refers to: the distribution, then its bundle, then the
    // bundle's report and banner, and the schedule last.
    EXPECT_EQ(KovCS_BundleDelete(s, bundle.bun_id), 0);
    EXPECT_EQ(KovCS_ReportDelete(s, report->rep_id), 0);
    EXPECT_EQ(KovCS_BannerDelete(s, banner.ban_id), 0);
    EXPECT_EQ(KovCS_ScheduleDelete(s, schedule.sched_id), 0);
    EXPECT_EQ(KovCS_ScheduleDelete(s, schedule.sched_id), kKovCSNotFound);
    delete report;
}

TEST_F(Distribution, AClientThatNeverLoggedOnIsRefused) {
    Client anonymous(inst_.port);
    // This must succeed without a logon, so that the refusal below is about the missing logon and
    // not a failed version call.
    ASSERT_EQ(KovXPORT_ClientVersion(&anonymous.server, 8400), 0);
    KovRDBanner banner{};
    std::strcpy(banner.name, "sneaky");
    EXPECT_EQ(KovCS_BannerAdd(&anonymous.server, &banner), kKovCSNotAuthorised);
    EXPECT_EQ(banner.ban_id, 0);
    Seen seen;
    // The administrator does the looking, with no id given. Finding none requires an empty banner
    // table, so a test sharing this server must delete the banners it adds, as the first one does.
    admin_.server.row_user_data = &seen;
    EXPECT_EQ(KovCS_BannerQuery(&admin_.server, 0, 0, Count<KovRDBanner, &KovRDBanner::ban_id>), 0);
    admin_.server.row_user_data = nullptr;
    EXPECT_EQ(seen.count, 0);
}

TEST_F(Distribution, APlainUserWithoutTheGroupChangesNothing) {
    KovUser user{};
    user.uid = 432;
    std::strcpy(user.userid, "plain");
    std::strcpy(user.passwd, "plain123");
    KovPasswdRC status = 0;
    ASSERT_EQ(KovCS_UserAdd(&admin_.server, &user, &status), 0);

    Client plain(inst_.port);
    // The expected answer is 12, not 0, yet the session is usable afterwards: the banner query
    // below succeeds on it.
    ASSERT_EQ(zele2e::LogOnAs(plain, "plain", "plain123"), 12);
    KovServer* p = &plain.server;
    KovRDBanner banner{};
    std::strcpy(banner.name, "mine");
    EXPECT_EQ(KovCS_BannerAdd(p, &banner), kKovCSNotAuthorised);
    KovRDSystemOptions options{};
    std::strcpy(options.smtp, "evil.example");
    EXPECT_EQ(KovCS_RDSystemUpdate(p, &options), kKovCSNotAuthorised);
    KovRDSystemOptions* read = nullptr;
    EXPECT_EQ(KovCS_RDSystemGetInfo(p, &read), kKovCSNotAuthorised);
    // A refused call must leave the pointer null, so there is nothing to free and it can be used
    // again for the administrator's read.
    EXPECT_EQ(read, nullptr);
    Seen seen;
    p->row_user_data = &seen;
    // This test made no distribution 1; the answer must still be the refusal, not kKovCSNotFound.
    EXPECT_EQ(KovCS_GetRTRecipientByDistributionID(p, 1, CountRecipients), kKovCSNotAuthorised);
    // Reading the definitions is every logged-on user's.
    EXPECT_EQ(KovCS_BannerQuery(p, 0, 0, Count<KovRDBanner, &KovRDBanner::ban_id>), 0);
    p->row_user_data = nullptr;

    // Nothing changed: the options keep their mail server.
    ASSERT_EQ(KovCS_RDSystemGetInfo(&admin_.server, &read), 0);
    // Compared only with the refused value, because this test never sets the mail server and
    // cannot say what it should be.
    EXPECT_STRNE(read->smtp, "evil.example");
    KovCS_RDSystemFree(read);
}

}  // namespace
}  // namespace zeldistribution_test
