// The report-distribution requests on a local connection against a real
// catalogue: what every add writes back, deletes of missing definitions,
// the row callbacks keeping or freeing records, the report add undone when
// its query row fails, bundle contents, the three kinds of distribution
// update, the load monitor, the id counter, the resolved recipients, and
// who may call them at all.

#include "distribution/zelrdcs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelfol.h"
#include "catalog/zelid.h"
#include "catalog/zelid_users.h"
#include "distribution/zelrdcs_int.h"
#include "distribution/zelrdfree.h"
#include "platform/zeldate.h"
#include "request/zelcs.h"
#include "request/zelcs_applgroups_cat.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_folders_cat.h"
#include "server/zelmsg.h"
#include "tests/catalog/cattest.h"

namespace zelrdcs_test {

namespace {

// Each test gets a fresh catalogue, console file and log file, with CALLER logged on. Tests can
// therefore count whole tables and search whole files without seeing rows or lines of another
// test.
class Requests : public ::testing::Test {
  protected:
    void SetUp() override {
        cat_ = std::make_unique<cattest::Catalog>("zelrdcs");
        // Registers process-wide state that does not belong to the fixture, which is why TearDown
        // sets the subsystems back to null.
        KovCS_RegisterSubsystems();
        console_ = cat_->dir + "/console";
        log_ = cat_->dir + "/rd.log";
        std::ofstream(console_).close();  // the log appends to an existing console only
        KovMsgP_SetConsolePath(console_.c_str());
        // Log() reads this path back, so the variable has to be set before a test makes its first
        // request. TearDown removes it again.
        setenv("ZEL_RD_LOG", log_.c_str(), 1);
        // The options row carries the id counter, which starts at 1, and the interval of 60 that
        // OptionsReadAndUpdate expects to read.
        ASSERT_EQ(cat_->Sql("INSERT INTO ROOT.ZELRDSYS VALUES ('E', 60, '', '', '', '', 3, NULL, "
                            "24, 'admin', 0, 1)"),
                  0);
        // The server record is opened on the catalogue's path, so the catalogue must exist first.
        // server() can be used only from here on.
        rec_ = std::make_unique<dbtest::Record>("", cat_->path.c_str());
        server()->conn.owner_uid = geteuid();
        server()->conn.owner_gid = getegid();
        system_.min_gid = 80001;
        // The server keeps a plain pointer to a fixture member, not a copy made here, so TearDown
        // has to clear it.
        server()->system = &system_;
        // Authority 0x4 is enough for every request in these tests. Tests about refusal log on
        // again with authority 0 or clear sec_id.
        LogOn(1, "CALLER", 0x4);
    }
    // Members are destroyed in reverse order, so system_ and caller_ go before rec_. Clearing the
    // pointers here keeps the server from holding addresses of dead objects, and row_user_data
    // from pointing at a collector local to the finished test body.
    void TearDown() override {
        unsetenv("ZEL_RD_LOG");
        server()->sec_id = nullptr;
        server()->system = nullptr;
        server()->row_user_data = nullptr;
        KovMsgP_SetConsolePath(nullptr);
        KovCS_SetSubsystems(nullptr);
    }
    KovServer* server() const { return rec_->server; }

    // Switches the acting user in the middle of a test. For uid 2 the list text becomes "= 2".
    // Assigning list_ may move its buffer, so caller_.list is taken again on every call. The name
    // goes into msg_info, and the tests expect to find it in created_by and updated_by.
    void LogOn(std::int32_t uid, const char* userid, std::uint16_t authority) {
        list_ = "= " + std::to_string(uid);
        caller_.user = uid;
        caller_.authority = authority;
        caller_.list = list_.data();
        server()->sec_id = &caller_;
        std::strcpy(server()->msg_info.user_id, userid);
    }
    // Reads the whole file afresh on each call, so the text is a snapshot of that moment. A file
    // that cannot be opened gives an empty string.
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string Log() const { return Read(log_); }
    std::string Console() const { return Read(console_); }
    // Truncates the log so that a line found afterwards can only come from a later request.
    void ClearLog() const { std::ofstream(log_, std::ios::trunc).close(); }
    std::string Value(const std::string& sql) {
        const auto rows = cat_->Rows(sql, 1);
        return rows.empty() ? "<none>" : rows[0][0];
    }

    // Collects the ids of the records a query delivers; keeps them when
    // `keep` (they are freed with `release` afterwards) or lets the query
    // free them.
    template <typename Row>
    struct Collect {
        bool keep = false;
        std::vector<Row*> rows;
        // The return value decides who owns the record. With 0 the test owns it and must free it;
        // with 1 the query frees it, so the stored pointer is stale once the query is back and
        // only the number of rows may be used. The data argument is what the test placed in
        // row_user_data.
        static int Callback(void* data, void* row) {
            auto* self = static_cast<Collect*>(data);
            self->rows.push_back(static_cast<Row*>(row));
            return self->keep ? 0 : 1;
        }
    };

    std::unique_ptr<cattest::Catalog> cat_;
    // Declared after cat_ and therefore destroyed before it, as the record was opened on that
    // catalogue's path.
    std::unique_ptr<dbtest::Record> rec_;
    std::string console_;
    std::string log_;
    // Backs caller_.list, so it has to live as long as caller_ is in use and must change only
    // through LogOn.
    std::string list_;
    KovSecId caller_{};
    KovSystem system_{};
};

// Like the other builders below, it starts from a zeroed record, so the id is 0 and unset texts
// are empty. The name is copied without a length check and must fit the field.
KovRDBanner Banner(const char* name) {
    KovRDBanner b{};
    std::strcpy(b.name, name);
    b.type = 'H';
    return b;
}

// The query type decides whether the add also writes a query row: 'S' and 'L' with text give one,
// 'L' without text and 'N' give none, as QueryRowsByQueryType shows.
KovRDReport Report(const char* name, char qtype, const char* text) {
    auto r = KovRDReport{};
    std::strcpy(r.name, name);
    r.qtype = qtype;
    std::strcpy(r.sqlstr, text);
    r.nomatch = 'N';
    return r;
}

// The repeat value is a set of flags, so callers can join several with |, such as daily and
// forever.
KovRDSchedule Schedule(const char* name, KovRDScheduleRepeat repeat) {
    KovRDSchedule s{};
    std::strcpy(s.name, name);
    s.retry = 'N';
    s.repeat = repeat;
    s.scday = 0;
    s.schour = 1;
    s.scmin = 0;
    s.startdate = 1;
    return s;
}

// The contents counts are 0 and the arrays null, which is a valid empty bundle. Tests fill in both
// a count and its array when they want contents.
KovRDBundle Bundle(const char* name) {
    KovRDBundle b{};
    std::strcpy(b.name, name);
    b.notify = 'N';
    b.manifest = 'N';
    return b;
}

// No schedule and no recipients are set. With sched_id 0 an add leaves no execution row, which
// DistributionUpdateByExecutionTime relies on for its first two calls.
KovRDDist Dist(const char* name) {
    KovRDDist d{};
    std::strcpy(d.name, name);
    d.delivery = 'E';
    d.notify = 'N';
    d.sched_state = 'E';
    return d;
}

// What every add writes back into the caller's record.
template <typename Record>
void ExpectStamped(const Record& r, KovDateType before) {
    // A template serves here because the record types share these field names. Equal create and
    // update dates show that an add uses one stamp for both. The date must lie between the time
    // taken before the add and the present one, both read with the same 'Z' argument.
    EXPECT_STREQ(r.created_by, "CALLER");
    EXPECT_STREQ(r.updated_by, "CALLER");
    EXPECT_EQ(r.create_date, r.update_date);
    EXPECT_GE(r.create_date, before);
    EXPECT_LE(r.create_date, KovDate_GetCurrent('Z'));
}

// --- Adds, deletes ------------------------------------------------------------------

TEST_F(Requests, EveryAddReturnsItsNewIdStampedWithTheCaller) {
    KovServer* s = server();
    // Taken before the first add, as it is the lower bound for all five stamps.
    const KovDateType before = KovDate_GetCurrent('Z');
    KovRDBanner banner = Banner("head");
    KovRDReport report = Report("rep", 'N', "");
    KovRDSchedule schedule = Schedule("sched", KOVRD_REPEAT_DAILY | KOVRD_REPEAT_FOREVER);
    KovRDBundle bundle = Bundle("bun");
    KovRDDist dist = Dist("dist");
    ASSERT_EQ(KovCS_BannerAdd(s, &banner), 0);
    ASSERT_EQ(KovCS_ReportAdd(s, &report), 0);
    ASSERT_EQ(KovCS_ScheduleAdd(s, &schedule), 0);
    ASSERT_EQ(KovCS_BundleAdd(s, &bundle), 0);
    ASSERT_EQ(KovCS_DistributionAdd(s, &dist), 0);
    ExpectStamped(banner, before);
    ExpectStamped(report, before);
    ExpectStamped(schedule, before);
    ExpectStamped(bundle, before);
    ExpectStamped(dist, before);
    const std::vector<std::int32_t> ids = {banner.ban_id, report.rep_id, schedule.sched_id,
                                           bundle.bun_id, dist.dis_id};
    // Compares every pair, 10 for the five ids, so an id must be unique across the kinds of
    // definition and not just within its own table.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_GT(ids[i], 0);
        for (std::size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]);
    }
    EXPECT_EQ(
        Value("SELECT name FROM ROOT.ZELRDBANDT WHERE ban_id = " + std::to_string(banner.ban_id)),
        "head");
    const std::string console = Console();
    EXPECT_NE(
        console.find("Banner Add: Name(head) Banner ID(" + std::to_string(banner.ban_id) + ")"),
        std::string::npos)
        << console;
    EXPECT_NE(console.find("Distribution Add: Name(dist)"), std::string::npos);
    const std::string log = Log();
    EXPECT_NE(log.find("Enters function"), std::string::npos) << log;
    EXPECT_NE(log.find("Add success: id = " + std::to_string(dist.dis_id)), std::string::npos);
    EXPECT_NE(log.find("Leaves function"), std::string::npos);
}

TEST_F(Requests, UpdateStampsTheUpdaterAndKeepsTheCreator) {
    KovServer* s = server();
    KovRDBanner banner = Banner("head");
    ASSERT_EQ(KovCS_BannerAdd(s, &banner), 0);
    // The banner still carries the stamps of the add, so changing the user now shows which of them
    // the update rewrites.
    LogOn(1, "OTHER", 0x4);
    std::strcpy(banner.description, "changed");
    ASSERT_EQ(KovCS_BannerUpdate(s, &banner), 0);
    EXPECT_STREQ(banner.created_by, "CALLER");
    EXPECT_STREQ(banner.updated_by, "OTHER");
    EXPECT_EQ(Value("SELECT description FROM ROOT.ZELRDBANDT WHERE ban_id = " +
                    std::to_string(banner.ban_id)),
              "changed");
    EXPECT_NE(Console().find("Banner Update: Name(head)"), std::string::npos);
}

// Nothing is added here, and 9999 is far above the id counter, which starts at 1, so none of the
// deletes can hit a row.
TEST_F(Requests, DeletingAMissingDefinitionAnswersElevenAndLogsIt) {
    KovServer* s = server();
    const std::vector<std::function<KovCS()>> deletes = {
        [&] { return KovCS_BannerDelete(s, 9999); },
        [&] { return KovCS_ReportDelete(s, 9999); },
        [&] { return KovCS_ScheduleDelete(s, 9999); },
        [&] { return KovCS_BundleDelete(s, 9999); },
        [&] { return KovCS_DistributionDelete(s, 9999); },
    };
    for (std::size_t i = 0; i < deletes.size(); ++i) {
        // All five deletes log the same text for the same id. Without clearing, the line of the
        // first would satisfy the check for the others.
        ClearLog();
        EXPECT_EQ(deletes[i](), kKovCSNotFound) << "delete " << i;
        EXPECT_NE(Log().find("Delete failed: rc = 11, id = 9999"), std::string::npos)
            << "delete " << i;
    }
    // The console message of a delete belongs to a successful one, so five failed deletes must
    // leave none.
    EXPECT_EQ(Console().find("Delete:"), std::string::npos);
}

TEST_F(Requests, DeleteRemovesTheRowAndPostsItsMessage) {
    KovServer* s = server();
    KovRDSchedule schedule = Schedule("gone", KOVRD_REPEAT_ONCE);
    ASSERT_EQ(KovCS_ScheduleAdd(s, &schedule), 0);
    ASSERT_EQ(KovCS_ScheduleDelete(s, schedule.sched_id), 0);
    // The whole table can be counted because this schedule is the only one in the fresh catalogue.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ROOT.ZELRDSDT"), "0");
    EXPECT_NE(
        Console().find("Schedule Delete: Schedule ID(" + std::to_string(schedule.sched_id) + ")"),
        std::string::npos);
    EXPECT_NE(Log().find("Delete success: id = " + std::to_string(schedule.sched_id)),
              std::string::npos);
}

// --- Queries ------------------------------------------------------------------------

TEST_F(Requests, QueryCallbacksKeepOrFreeEveryRecord) {
    KovServer* s = server();
    std::vector<KovRDBanner> banners = {Banner("a"), Banner("b"), Banner("c")};
    // The adds write the new ids into the vector's records. The bundle below points at these same
    // records, so they must be added first for its contents to name existing banners.
    for (auto& b : banners) ASSERT_EQ(KovCS_BannerAdd(s, &b), 0);
    KovRDReport report = Report("r", 'N', "");
    ASSERT_EQ(KovCS_ReportAdd(s, &report), 0);
    KovRDBundle bundle = Bundle("with contents");
    bundle.num_banners = 3;
    bundle.banners = banners.data();
    bundle.num_reports = 1;
    bundle.reports = &report;
    ASSERT_EQ(KovCS_BundleAdd(s, &bundle), 0);

    // Runs both queries once with the test as owner of the records and once with the query as
    // owner.
    for (const bool keep : {true, false}) {
        Collect<KovRDBanner> got;
        got.keep = keep;
        s->row_user_data = &got;
        // Id 0 selects no single banner: all three are delivered. The bundle query below passes a
        // real id and gets exactly one record.
        ASSERT_EQ(KovCS_BannerQuery(s, 0, 0, Collect<KovRDBanner>::Callback), 0);
        EXPECT_EQ(got.rows.size(), 3u);
        // Only kept records may be looked into; in the other pass the query has already freed
        // them.
        if (keep) {
            EXPECT_STREQ(got.rows[2]->name, "c");
            for (KovRDBanner* b : got.rows) KovCS_KovRDBannerFree(b);
        }
        // Bundles own their banner and report arrays.
        Collect<KovRDBundle> bundles;
        bundles.keep = keep;
        s->row_user_data = &bundles;
        ASSERT_EQ(KovCS_BundleQuery(s, bundle.bun_id, 0, Collect<KovRDBundle>::Callback), 0);
        ASSERT_EQ(bundles.rows.size(), 1u);
        if (keep) {
            EXPECT_EQ(bundles.rows[0]->num_banners, 3);
            EXPECT_EQ(bundles.rows[0]->num_reports, 1);
            // One call is enough for a kept bundle, since its banner and report arrays go with it.
            KovCS_KovRDBundleFree(bundles.rows[0]);
        }
    }
    const std::string log = Log();
    EXPECT_NE(log.find("Query success: id = " + std::to_string(banners[0].ban_id)),
              std::string::npos);
}

TEST_F(Requests, AnEmptyQueryAnswersZeroWithoutSuccessOrFailureLine) {
    KovServer* s = server();
    // One collector type serves queries of different row types. That works only because none of
    // them delivers a row, so the cast in Callback is never reached.
    Collect<KovRDBanner> got;
    s->row_user_data = &got;
    const std::vector<std::function<KovCS()>> queries = {
        [&] { return KovCS_BannerQuery(s, 77, 0, Collect<KovRDBanner>::Callback); },
        [&] { return KovCS_ReportQuery(s, 77, 0, Collect<KovRDBanner>::Callback); },
        [&] { return KovCS_ScheduleQuery(s, 77, 0, Collect<KovRDBanner>::Callback); },
        [&] { return KovCS_BundleQuery(s, 77, 0, Collect<KovRDBanner>::Callback); },
        [&] { return KovCS_DistributionQuery(s, 77, Collect<KovRDBanner>::Callback); },
        [&] { return KovCS_RDLoadQuery(s, 77, 0, Collect<KovRDBanner>::Callback); },
        [&] { return KovCS_RDExecuteTblQuery(s, 1000, Collect<KovRDBanner>::Callback); },
    };
    for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(queries[i](), 0) << i;
    EXPECT_TRUE(got.rows.empty());
    const std::string log = Log();
    // An empty result counts as neither outcome in the log. The leaving line is still expected,
    // which shows that the requests did log.
    EXPECT_EQ(log.find("Query success"), std::string::npos) << log;
    EXPECT_EQ(log.find("Query failed"), std::string::npos) << log;
    EXPECT_NE(log.find("Leaves function"), std::string::npos);
}

// Without a callback there is nobody to take the records, so the request answers
// kKovCSNotPossible, which is 8.
TEST_F(Requests, AQueryWithoutCallbackAnswersEight) {
    EXPECT_EQ(KovCS_BannerQuery(server(), 0, 0, nullptr), kKovCSNotPossible);
    EXPECT_EQ(KovCS_GetRTRecipientByDistributionID(server(), 1, nullptr), kKovCSNotPossible);
}

// --- Reports ------------------------------------------------------------------------

TEST_F(Requests, AReportWhoseQueryRowFailsIsRemovedAgain) {
    KovServer* s = server();
    KovId last = 0;
    // Uses up one id to learn where the counter stands. If last were 5, the rows below would
    // occupy 6, 7 and 8, and the report's own query row would collide with one of them.
    ASSERT_EQ(KovCS_GetNextRDId(s, &last), 0);
    // Query rows already stand at the ids the report can get.
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(
            cat_->Sql("INSERT INTO ROOT.ZELRDSQL VALUES (" + std::to_string(last + i) + ", 'old')"),
            0);
    // The type has to be 'S' with a text, otherwise no query row would be written and the add
    // would not fail.
    KovRDReport report = Report("broken", 'S', "SELECT 1");
    EXPECT_EQ(KovCS_ReportAdd(s, &report), kKovCSNotPossible);
    // The report row is written along with the query row, so a count of 0 shows that the failed
    // add left no half of the report behind.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ROOT.ZELRDREPDT"), "0");
    EXPECT_EQ(Console().find("Report Add:"), std::string::npos);
    EXPECT_NE(Log().find("Add failed: rc = 8"), std::string::npos);
}

TEST_F(Requests, QueryRowsByQueryType) {
    struct Case {
        char qtype;
        const char* text;
        const char* rows;
    };
    // The expected count is kept as text because Value returns text. The 'N' case carries a text
    // on purpose, to show that the type alone rules out a query row.
    const Case cases[] = {
        {'S', "SELECT 1", "1"},
        {'L', "", "0"},
        {'L', "x = 1", "1"},
        {'N', "ignored", "0"},
    };
    for (const Case& c : cases) {
        KovRDReport report = Report("r", c.qtype, c.text);
        ASSERT_EQ(KovCS_ReportAdd(server(), &report), 0) << c.qtype;
        // Reports of earlier cases stay in the catalogue, so the count is limited to the id of
        // this one.
        EXPECT_EQ(Value("SELECT COUNT(*) FROM ROOT.ZELRDSQL WHERE rep_id = " +
                        std::to_string(report.rep_id)),
                  c.rows)
            << c.qtype << " " << c.text;
    }
}

// --- Bundles ------------------------------------------------------------------------

TEST_F(Requests, BundleUpdateReplacesTheContentsOrWritesNone) {
    KovServer* s = server();
    KovRDBundle bundle = Bundle("empty");
    ASSERT_EQ(KovCS_BundleAdd(s, &bundle), 0);
    // A bundle that never had contents.
    EXPECT_EQ(KovCS_BundleUpdate(s, &bundle), 0);
    KovRDBanner banner = Banner("b");
    ASSERT_EQ(KovCS_BannerAdd(s, &banner), 0);
    // The sequence belongs to the banner's place in the bundle; it is stored in the seq column of
    // the bundle's contents and checked there.
    banner.sequence = 4;
    bundle.num_banners = 1;
    bundle.banners = &banner;
    ASSERT_EQ(KovCS_BundleUpdate(s, &bundle), 0);
    // The same update a second time tells replacing from appending: the count below must stay at
    // 1, where appending would give 2.
    ASSERT_EQ(KovCS_BundleUpdate(s, &bundle), 0);
    const std::string where = " WHERE bun_id = " + std::to_string(bundle.bun_id);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ROOT.ZELRDBRF" + where), "1");
    EXPECT_EQ(Value("SELECT seq FROM ROOT.ZELRDBRF" + where), "4");
    EXPECT_NE(Log().find("Adding a banner to the bundle content succeeded: bundle id = " +
                         std::to_string(bundle.bun_id) +
                         ", banner id = " + std::to_string(banner.ban_id) + ", sequence = 4"),
              std::string::npos);
    EXPECT_NE(Console().find("Bundle Update: Name(empty)"), std::string::npos);
}

TEST_F(Requests, ABundlePastTheContentsCapIsRefused) {
    // One more than the cap is the smallest size that must be refused. The cap plus one also has
    // to fit the 16-bit count, or the cast below would shorten it.
    std::vector<KovRDBanner> banners(kKovRDMaxBundleContents + 1, Banner("b"));
    KovRDBundle bundle = Bundle("too big");
    bundle.num_banners = static_cast<std::uint16_t>(banners.size());
    bundle.banners = banners.data();
    EXPECT_EQ(KovCS_BundleAdd(server(), &bundle), kKovCSNotPossible);
    // A refused bundle must leave no row of its own, not even one without contents.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ROOT.ZELRDBUNDT"), "0");
    // A count without its array.
    bundle.num_banners = 1;
    bundle.banners = nullptr;
    EXPECT_EQ(KovCS_BundleAdd(server(), &bundle), kKovCSNotPossible);
}

// --- Distributions ------------------------------------------------------------------

TEST_F(Requests, DistributionUpdateByExecutionTime) {
    KovServer* s = server();
    KovRDDist dist = Dist("d");
    ASSERT_EQ(KovCS_DistributionAdd(s, &dist), 0);
    // No execution row: neither removed nor moved.
    EXPECT_EQ(KovCS_DistributionUpdate(s, &dist, -1), kKovCSNotFound);
    EXPECT_EQ(KovCS_DistributionUpdate(s, &dist, 5000), kKovCSNotFound);
    EXPECT_NE(Log().find("Update failed: rc = 11, id = " + std::to_string(dist.dis_id)),
              std::string::npos);

    KovRDSchedule schedule = Schedule("s", KOVRD_REPEAT_LOAD);
    ASSERT_EQ(KovCS_ScheduleAdd(s, &schedule), 0);
    dist.sched_id = schedule.sched_id;
    // Now that a load schedule is set, 0 creates the missing execution row. Its time is the
    // update's own stamp, so dist.update_date must be read after the call has written it.
    ASSERT_EQ(KovCS_DistributionUpdate(s, &dist, 0), 0);
    const std::string where = " WHERE dis_id = " + std::to_string(dist.dis_id);
    EXPECT_EQ(Value("SELECT exetime FROM ROOT.ZELRDSET" + where), std::to_string(dist.update_date));
    // The same call that answered 11 above succeeds here, because the update before it left a row
    // to move.
    ASSERT_EQ(KovCS_DistributionUpdate(s, &dist, 5000), 0);
    EXPECT_EQ(Value("SELECT exetime FROM ROOT.ZELRDSET" + where), "5000");
    ASSERT_EQ(KovCS_DistributionUpdate(s, &dist, -1), 0);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ROOT.ZELRDSET" + where), "0");
    EXPECT_NE(Console().find("Distribution Update: Name(d)"), std::string::npos);
}

TEST_F(Requests, ALoadScheduleRunsFromTheCreationDate) {
    KovServer* s = server();
    KovRDSchedule schedule = Schedule("on load", KOVRD_REPEAT_LOAD);
    ASSERT_EQ(KovCS_ScheduleAdd(s, &schedule), 0);
    KovRDDist dist = Dist("d");
    dist.sched_id = schedule.sched_id;
    ASSERT_EQ(KovCS_DistributionAdd(s, &dist), 0);
    // On an add the execution time equals create_date; an update with 0 takes update_date instead,
    // as the test above checks.
    EXPECT_EQ(
        Value("SELECT exetime FROM ROOT.ZELRDSET WHERE dis_id = " + std::to_string(dist.dis_id)),
        std::to_string(dist.create_date));
}

TEST_F(Requests, UpdateWithoutRecipientsKeepsTheStoredOnes) {
    KovServer* s = server();
    KovRDRecipient recipients[] = {{11, 'E'}, {12, 'E'}};
    KovRDDist dist = Dist("d");
    dist.num_recipients = 2;
    dist.recipients = recipients;
    ASSERT_EQ(KovCS_DistributionAdd(s, &dist), 0);
    const std::string count =
        "SELECT COUNT(*) FROM ROOT.ZELRDDRM WHERE dis_id = " + std::to_string(dist.dis_id);
    EXPECT_EQ(Value(count), "2");
    // A count of 0 with a null array means "leave the recipients alone", so an update cannot be
    // used in this way to empty the list.
    dist.num_recipients = 0;
    dist.recipients = nullptr;
    ASSERT_EQ(KovCS_DistributionUpdate(s, &dist, 0), 0);
    EXPECT_EQ(Value(count), "2");
    // With recipients they are replaced.
    dist.num_recipients = 1;
    // Only the first array element counts now. The stored pair gives way to it, so the count
    // becomes 1 and not 3.
    dist.recipients = recipients;
    ASSERT_EQ(KovCS_DistributionUpdate(s, &dist, 0), 0);
    EXPECT_EQ(Value(count), "1");
}

TEST_F(Requests, ResolvedRecipientsAreHandedOutOneByOne) {
    KovServer* s = server();
    KovUser user = cattest::User(21, "READER", "reader");
    // The recipient below refers to user 21, whose record must be in the catalogue for the request
    // to resolve it.
    ASSERT_EQ(cat_->Unit([&](KovServer* c) { return KovDB_UserAdd(c, &user); }), 0);
    KovRDRecipient recipients[] = {{21, 'E'}};
    KovRDDist dist = Dist("d");
    dist.num_recipients = 1;
    dist.recipients = recipients;
    ASSERT_EQ(KovCS_DistributionAdd(s, &dist), 0);
    for (const bool keep : {true, false}) {
        Collect<KovRDRecipInfo> got;
        got.keep = keep;
        s->row_user_data = &got;
        ASSERT_EQ(
            KovCS_GetRTRecipientByDistributionID(s, dist.dis_id, Collect<KovRDRecipInfo>::Callback),
            0);
        ASSERT_EQ(got.rows.size(), 1u);
        if (keep) {
            // Checked with ASSERT because the next lines follow the pointer. The password must
            // arrive blank, so a caller never sees it in the resolved record.
            ASSERT_NE(got.rows[0]->user, nullptr);
            EXPECT_STREQ(got.rows[0]->user->userid, "READER");
            EXPECT_EQ(got.rows[0]->user->passwd[0], '\0');
            KovCS_KovRDRecipInfoFree(got.rows[0]);
        }
    }
}

// --- Load monitor, options, ids -----------------------------------------------------

TEST_F(Requests, LoadMonitorAddAndDelete) {
    KovServer* s = server();
    KovLoad load{};
    load.agid = 5012;
    load.pri_nid = 1;
    load.sec_nid = 0;
    std::strcpy(load.name, "L1");
    load.first_date = 10;
    load.last_date = 20;
    ASSERT_EQ(KovCS_RDLoadAdd(s, &load), 0);
    // The load id is built from the record's fields in order: group 5012, nodes 1 and 0, name L1,
    // dates 10 and 20, joined by hyphens. The delete below has to pass exactly this text.
    EXPECT_EQ(Value("SELECT load_id FROM ROOT.ZELRDLMT"), "5012-1-0-L1-10-20");
    EXPECT_NE(Console().find("Load Monitor Table Add: Agid(5012) LoadId(5012-1-0-L1-10-20)"),
              std::string::npos);
    ASSERT_EQ(KovCS_RDLoadDelete(s, "5012-1-0-L1-10-20", 0), 0);
    EXPECT_NE(Console().find("Load Monitor Table Delete: Agid(5012) LoadId(5012-1-0-L1-10-20)"),
              std::string::npos);

    // By expiration date: a success line with the date and no message.
    ASSERT_EQ(KovCS_RDLoadAdd(s, &load), 0);
    // Lies 100 past the present time, and so after the load that was just added again.
    const KovDateType expiration = KovDate_GetCurrent('Z') + 100;
    // Taken after the second add, whose own message is already in it, so the comparison below
    // concerns the delete alone.
    const std::string before = Console();
    ASSERT_EQ(KovCS_RDLoadDelete(s, "", expiration), 0);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ROOT.ZELRDLMT"), "0");
    EXPECT_EQ(Console(), before);
    EXPECT_NE(Log().find("Delete success: id = " + std::to_string(expiration)), std::string::npos);
    // The first delete by date has emptied the table, so the same call now finds nothing and
    // answers 11.
    EXPECT_EQ(KovCS_RDLoadDelete(s, "", expiration), kKovCSNotFound);
    EXPECT_NE(Log().find("Delete failed: rc = 11, id = " + std::to_string(expiration)),
              std::string::npos);
}

TEST_F(Requests, OptionsReadAndUpdate) {
    KovServer* s = server();
    // The request allocates the record and hands it over through the pointer. The caller owns it
    // and must release it with KovCS_RDSystemFree, here only after the update has used it.
    KovRDSystemOptions* options = nullptr;
    ASSERT_EQ(KovCS_RDSystemGetInfo(s, &options), 0);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->interval, 60);
    std::strcpy(options->smtp, "mail.example");
    ASSERT_EQ(KovCS_RDSystemUpdate(s, options), 0);
    EXPECT_STREQ(options->updated_by, "CALLER");
    KovCS_RDSystemFree(options);
    EXPECT_EQ(Value("SELECT smtp FROM ROOT.ZELRDSYS"), "mail.example");
    EXPECT_NE(Console().find("Report Distribution Options Update"), std::string::npos);
    // The options have no id, so the line ends right after the equals sign; the newline in the
    // search text pins that down.
    EXPECT_NE(Log().find("Update success: id = \n"), std::string::npos);
}

TEST_F(Requests, TheIdRequestGivesANewValueEachTime) {
    KovId first = 0;
    KovId second = 0;
    ASSERT_EQ(KovCS_GetNextRDId(server(), &first), 0);
    ASSERT_EQ(KovCS_GetNextRDId(server(), &second), 0);
    // Only a difference is asked for, not a step of one, so the check does not depend on how the
    // counter moves.
    EXPECT_NE(first, second);
    EXPECT_EQ(KovCS_GetNextRDId(server(), nullptr), kKovCSNotPossible);
}

// --- Who may call -------------------------------------------------------------------

TEST_F(Requests, WithoutLogonNothingRuns) {
    KovServer* s = server();
    // A null sec_id stands for a connection on which nobody has logged on. Adds, queries and the
    // id request then all answer 13.
    s->sec_id = nullptr;
    KovRDBanner banner = Banner("b");
    Collect<KovRDBanner> got;
    s->row_user_data = &got;
    KovId id = 0;
    EXPECT_EQ(KovCS_BannerAdd(s, &banner), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_BannerQuery(s, 0, 0, Collect<KovRDBanner>::Callback), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_GetNextRDId(s, &id), kKovCSNotAuthorised);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ROOT.ZELRDBANDT"), "0");
    // The refused add is still logged with its code, so the refusal leaves a trace although no row
    // is written.
    EXPECT_NE(Log().find("Add failed: rc = 13"), std::string::npos);
}

TEST_F(Requests, APlainUserReadsDefinitionsButChangesNone) {
    KovServer* s = server();
    KovRDBanner banner = Banner("b");
    // Added while CALLER is still logged on, so that the plain user has a stored banner to read
    // and to fail to delete.
    ASSERT_EQ(KovCS_BannerAdd(s, &banner), 0);
    LogOn(2, "PLAIN", 0);
    Collect<KovRDBanner> got;
    s->row_user_data = &got;
    EXPECT_EQ(KovCS_BannerQuery(s, 0, 0, Collect<KovRDBanner>::Callback), 0);
    EXPECT_EQ(got.rows.size(), 1u);
    KovRDSystemOptions* options = nullptr;
    KovLoad load{};
    // Not only changes are refused: reading the options and the resolved recipients needs the
    // authority as well, unlike reading the banners above.
    const std::vector<std::function<KovCS()>> refused = {
        [&] { return KovCS_BannerAdd(s, &banner); },
        [&] { return KovCS_BannerUpdate(s, &banner); },
        [&] { return KovCS_BannerDelete(s, banner.ban_id); },
        [&] { return KovCS_RDSystemGetInfo(s, &options); },
        [&] { return KovCS_RDLoadAdd(s, &load); },
        [&] { return KovCS_GetRTRecipientByDistributionID(s, 1, Collect<KovRDBanner>::Callback); },
    };
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(refused[i](), kKovCSNotAuthorised) << i;
    // The refused read must leave the pointer untouched, so there is nothing to free. The count of
    // 1 below shows that neither the add nor the delete got through.
    EXPECT_EQ(options, nullptr);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ROOT.ZELRDBANDT"), "1");
}

TEST_F(Requests, APlainUserWhoSeesTheDistributionGroupMayChange) {
    // The access check for a plain user needs the group catalogue, which the fixture does not
    // register. These hooks are process-wide and are set back to null at the end of the test.
    KovDB_RegisterFolderCatalog();
    KovDB_RegisterApplGroupCatalog();
    KovApplGroup group{};
    group.agid = 5001;
    std::strcpy(group.name, "System Report Distribution");
    // The row is for user 2, the uid PLAIN logs on with below; the same 2 is passed to the call
    // that stores it.
    const KovIdApplGroup row{2, 0x1, 0x1, 0x1, nullptr};
    ASSERT_EQ(cat_->Unit([&](KovServer* c) {
        int rc = KovDB_ApplGroupAdd(c, &group);
        // The group has to exist before a user row can refer to it. Both are written in one unit,
        // and a failed first step skips the second.
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(c, group.agid, 2, &row);
        return rc;
    }),
              0);
    KovServer* s = server();
    KovRDBanner banner = Banner("b");
    LogOn(2, "PLAIN", 0);
    EXPECT_EQ(KovCS_BannerAdd(s, &banner), 0);
    EXPECT_STREQ(banner.created_by, "PLAIN");
    // A user without a row on the group still may not.
    LogOn(3, "OTHER", 0);
    // The banner exists, so 13 and not 11 shows that the refusal comes from the missing group row
    // and not from a missing banner.
    EXPECT_EQ(KovCS_BannerDelete(s, banner.ban_id), kKovCSNotAuthorised);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ROOT.ZELRDBANDT"), "1");
    KovCS_SetApplGroupWrites(nullptr);
    KovCS_SetApplGroupCatalog(nullptr);
    KovCS_SetFolderCatalog(nullptr);
}

}  // namespace
}  // namespace zelrdcs_test
