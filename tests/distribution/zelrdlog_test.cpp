// The distribution log (only with ZEL_RD_LOG, one prefixed line per call),
// the debug line (standard error only, cut to its length) and the record
// printers (no credential ever printed).
#include "distribution/zelrdlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "distribution/zelrddb.h"
#include "platform/zeldate.h"
#include "platform/zelmsgs.h"
#include "tests/distribution/rdtest.h"

namespace zelrdlog_test {

namespace {

// What `write` puts on descriptor `fd` (1 or 2).
template <typename Write>
std::string Captured(int fd, Write write) {
    std::FILE* stream = fd == 1 ? stdout : stderr;
    std::fflush(stream);
    FILE* capture = std::tmpfile();
    const int saved = dup(fd);
    dup2(fileno(capture), fd);
    write();
    std::fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::string out;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) out.push_back(static_cast<char>(c));
    std::fclose(capture);
    return out;
}

template <typename Write>
std::string Stderr(Write write) {
    return Captured(2, write);
}
template <typename Write>
std::string Stdout(Write write) {
    return Captured(1, write);
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Sets ZEL_RD_LOG for the test's life.
class LogFile {
  public:
    explicit LogFile(const std::string& path) : path_(path) {
        std::remove(path.c_str());
        setenv("ZEL_RD_LOG", path.c_str(), 1);
    }
    ~LogFile() {
        unsetenv("ZEL_RD_LOG");
        std::remove(path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TEST(RDLog, NothingWithoutTheVariable) {
    rdtest::Distribution db("rd_log_unset");
    const std::string path = db.dir + "/rd.log";
    unsetenv("ZEL_RD_LOG");
    zelrdlog(db.server(), kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
    zelrdlogp(db.server(), kKovRDOpBannerAdd, kKovRDMsgAddOk, 1, 2, 3);
    EXPECT_FALSE(Exists(path));
    // A file that cannot be opened loses the line and nothing else.
    setenv("ZEL_RD_LOG", (db.dir + "/no/such/dir/rd.log").c_str(), 1);
    zelrdlog(db.server(), kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
    unsetenv("ZEL_RD_LOG");
}

TEST(RDLog, BannerAddByAdminLogsEnterSuccessLeave) {
    rdtest::Distribution db("rd_log_add");
    std::strcpy(db.server()->msg_info.user_id, "ADMIN");
    LogFile log(db.dir + "/rd.log");

    // What the banner add operation writes around its unit of work.
    KovServer* s = db.server();
    zelrdlog(s, kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
    std::int32_t id = 0;
    ASSERT_EQ(db.Unit([&](KovServer* srv) {
        KovRDBanner b{};
        int rc = KovDB_GetNextRDId(srv, &id);
        b.ban_id = id;
        std::strcpy(b.name, "Head");
        return rc ? rc : KovDB_BannerAdd(srv, &b);
    }),
              0);
    zelrdlog(s, kKovRDMsgAddOk, kKovRDLogRequest, kKovRDOpBannerAdd, std::to_string(id).c_str());
    zelrdlog(s, kKovRDMsgLeaves, kKovRDLogRequest, kKovRDOpBannerAdd);

    const std::vector<std::string> lines = Lines(log.path());
    ASSERT_EQ(lines.size(), 3u);
    const std::regex prefix(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d - \[:ADMIN\] - \[000:000\] - )");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    EXPECT_NE(lines[0].find("Enters function..."), std::string::npos);
    EXPECT_NE(lines[1].find("Add success: id = " + std::to_string(id)), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("Leaves function..."), std::string::npos);
}

TEST(RDLog, QueryOfThreeRowsLogsThreeSuccessLines) {
    rdtest::Distribution db("rd_log_query");
    LogFile log(db.dir + "/rd.log");
    KovServer* s = db.server();
    ASSERT_EQ(db.Unit([&](KovServer* srv) {
        int rc = 0;
        for (KovBanId id : {4, 5, 6}) {
            KovRDBanner b{};
            b.ban_id = id;
            if (!rc) rc = KovDB_BannerAdd(srv, &b);
        }
        return rc;
    }),
              0);
    zelrdlog(s, kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerQuery);
    ASSERT_EQ(db.Unit([&](KovServer* srv) {
        KovRDBanner b{};
        int rc = KovDB_BannerQuery(srv, 0, 0, &b);
        for (; rc == 0; rc = KovDB_BannerQueryNext(srv, &b))
            zelrdlog(s, kKovRDMsgQueryOk, kKovRDLogRequest, kKovRDOpBannerQuery,
                     std::to_string(b.ban_id).c_str());
        return rc == 11 ? 0 : rc;
    }),
              0);
    zelrdlog(s, kKovRDMsgLeaves, kKovRDLogRequest, kKovRDOpBannerQuery);

    const std::vector<std::string> lines = Lines(log.path());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines.front().find("[000:002] - Enters"), std::string::npos) << lines.front();
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_NE(lines[i].find("Query success: id = "), std::string::npos) << lines[i];
    EXPECT_NE(lines.back().find("Leaves"), std::string::npos);
}

// While an operation holds the log its lines go through one opening of the
// file: a file renamed away in the middle gets the rest of them. Lines of
// another record, and the first line after the hold, open the name
// afresh; a nested hold changes nothing; the lines are those written
// without a hold.
TEST(RDLog, HeldLogKeepsOneFileForTheOperation) {
    rdtest::Distribution db("rd_log_hold");
    std::strcpy(db.server()->msg_info.user_id, "ADMIN");
    LogFile log(db.dir + "/rd.log");
    const std::string moved = db.dir + "/rd.log.1";
    KovServer* s = db.server();
    auto other = std::make_unique<KovServer>();
    std::strcpy(other->msg_info.user_id, "OTHER");
    {
        const KovRDP_LogHold hold(s, false);
        zelrdlog(s, kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
        ASSERT_EQ(std::rename(log.path().c_str(), moved.c_str()), 0);
        {
            const KovRDP_LogHold nested(s, false);
            zelrdlogp(s, kKovRDOpBannerAdd, kKovRDMsgAddOk, 7, 0, 0);
        }
        zelrdlog(other.get(), kKovRDMsgQueryOk, kKovRDLogRequest, kKovRDOpBannerQuery, "1");
        zelrdlog(s, kKovRDMsgAddOk, kKovRDLogRequest, kKovRDOpBannerAdd, "7");
    }
    zelrdlog(s, kKovRDMsgLeaves, kKovRDLogRequest, kKovRDOpBannerAdd);

    const std::vector<std::string> held = Lines(moved);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_NE(held[0].find("[:ADMIN] - [000:000] - Enters function..."), std::string::npos)
        << held[0];
    EXPECT_NE(held[1].find("[:ADMIN] - [001:000] - Add success: id = 7"), std::string::npos)
        << held[1];
    EXPECT_NE(held[2].find("[:ADMIN] - [000:000] - Add success: id = 7"), std::string::npos)
        << held[2];
    const std::vector<std::string> fresh = Lines(log.path());
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_NE(fresh[0].find("[:OTHER] - [000:002] - Query success: id = 1"), std::string::npos)
        << fresh[0];
    EXPECT_NE(fresh[1].find("[:ADMIN] - [000:000] - Leaves function..."), std::string::npos)
        << fresh[1];
    std::remove(moved.c_str());
}

// A thread keeps its log file from one operation to the next only while
// it is still the log: whatever is done to the name between two
// operations, the second one's lines go where the name leads then (or
// nowhere, for a link), and the first file keeps only the first's. A
// file that lost its last name is given up at once, a renamed one once the name is looked
// up again (the test waits for that); a rename right before an operation
// loses none of its lines.
TEST(RDLog, NextOperationWritesWhereTheNameLeads) {
    rdtest::Distribution db("rd_log_kept");
    KovServer* s = db.server();
    const std::string path = db.dir + "/rd.log";
    const std::string moved = db.dir + "/rd.log.1";
    const std::string target = db.dir + "/target";
    const auto one_operation = [&](const char* id) {
        const KovRDP_LogHold hold(s, false);
        zelrdlog(s, kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
        zelrdlog(s, kKovRDMsgAddOk, kKovRDLogRequest, kKovRDOpBannerAdd, id);
        zelrdlog(s, kKovRDMsgLeaves, kKovRDLogRequest, kKovRDOpBannerAdd);
    };
    // The ids of the "Add success" lines of a file, in order.
    const auto ids = [](const std::string& file) {
        std::string out;
        for (const std::string& line : Lines(file)) {
            const std::size_t at = line.find("Add success: id = ");
            if (at != std::string::npos) out += line.substr(at + 18);
        }
        return out;
    };
    enum Between {
        kNothing, kRenamed, kRemoved, kReplaced, kOverwritten, kLinked, kEmptied, kRenamedAtOnce
    };
    struct Case {
        Between between;
        const char* moved_ids;  // in the first operation's file, moved away
        const char* name_ids;   // in what the name leads to afterwards
        std::size_t name_lines;
    } const cases[] = {
        {kNothing, "", "12", 6},  {kRenamed, "1", "2", 3}, {kRemoved, "", "2", 3},
        {kReplaced, "1", "2", 4}, {kOverwritten, "", "2", 4}, {kLinked, "1", "", 1},
        {kEmptied, "", "2", 3},
        {kRenamedAtOnce, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.between));
        for (const std::string& f : {moved, target}) std::remove(f.c_str());
        LogFile log(path);
        one_operation("1");
        switch (c.between) {
            case kNothing:
                break;
            case kRenamed:
            case kRenamedAtOnce:
                ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
                break;
            case kRemoved:
                ASSERT_EQ(std::remove(path.c_str()), 0);
                break;
            case kReplaced:
            case kLinked:
                { std::ofstream(target) << "other\n"; }
                ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
                if (c.between == kReplaced) {
                    ASSERT_EQ(std::rename(target.c_str(), path.c_str()), 0);
                } else {
                    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
                }
                break;
            case kOverwritten:
                { std::ofstream(target) << "other\n"; }
                ASSERT_EQ(std::rename(target.c_str(), path.c_str()), 0);
                break;
            case kEmptied:
                std::ofstream(path, std::ios::trunc).close();
                break;
        }
        // Longer than the look interval, for the renames the kept file
        // itself does not show.
        if (c.between == kRenamed || c.between == kReplaced || c.between == kLinked)
            std::this_thread::sleep_for(std::chrono::milliseconds(kKovRDLogLookMs + 50));
        one_operation("2");
        if (c.between == kRenamedAtOnce) {
            // Whether the name was looked up again by then depends on the
            // time taken; either way every line is in one of the files.
            EXPECT_EQ(Lines(moved).size() + Lines(path).size(), 6u);
            EXPECT_EQ(ids(moved) + ids(path), "12");
            for (const std::string& f : {moved, target}) std::remove(f.c_str());
            continue;
        }
        EXPECT_EQ(ids(moved), c.moved_ids);
        EXPECT_EQ(ids(path), c.name_ids);
        const std::vector<std::string> at_name = Lines(path);
        ASSERT_EQ(at_name.size(), c.name_lines);
        // A file put in the log's place keeps its own text ahead of the
        // lines; the file a link leads to gets none.
        if (c.between == kReplaced || c.between == kOverwritten || c.between == kLinked) {
            EXPECT_EQ(at_name.front(), "other");
        }
        if (c.between != kLinked) {
            EXPECT_NE(at_name.back().find("Leaves function..."), std::string::npos);
        }
        for (const std::string& f : {moved, target}) std::remove(f.c_str());
    }
}

// A descriptor that other code closed and reused for another file between
// two operations is neither written to nor closed: the next operation
// opens the name.
TEST(RDLog, KeptDescriptorReusedElsewhereIsLeftAlone) {
    rdtest::Distribution db("rd_log_reused");
    KovServer* s = db.server();
    LogFile log(db.dir + "/rd.log");
    const auto one_operation = [&] {
        const KovRDP_LogHold hold(s, false);
        zelrdlog(s, kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
        zelrdlog(s, kKovRDMsgLeaves, kKovRDLogRequest, kKovRDOpBannerAdd);
    };
    one_operation();
    // The descriptor the thread kept for the log.
    int kept = -1;
    for (int fd = 3; fd < 1024 && kept < 0; ++fd) {
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == log.path()) kept = fd;
    }
    ASSERT_GE(kept, 0);
    const std::string victim = db.dir + "/victim";
    { std::ofstream(victim) << "data\n"; }
    const int other = open(victim.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    ASSERT_EQ(dup2(other, kept), kept);
    close(other);
    one_operation();
    EXPECT_EQ(write(kept, "more\n", 5), 5);
    close(kept);
    EXPECT_EQ(Lines(victim), (std::vector<std::string>{"data", "more"}));
    EXPECT_EQ(Lines(log.path()).size(), 4u);
}

// The lines of an operation are in the file in the order they were made:
// none before its end but the first line of one that sends its request
// away, all of them no later than its end, and before any line the thread
// writes outside it. A process forked in the middle, whose copy of the
// operation ends too, writes none of them a second time.
TEST(RDLog, HeldLinesKeepTheirOrder) {
    for (const bool sends : {false, true}) {
        SCOPED_TRACE(sends);
        rdtest::Distribution db("rd_log_order");
        std::strcpy(db.server()->msg_info.user_id, "ADMIN");
        LogFile log(db.dir + "/rd.log");
        KovServer* s = db.server();
        auto other = std::make_unique<KovServer>();
        std::strcpy(other->msg_info.user_id, "OTHER");
        pid_t child = -1;
        {
            const KovRDP_LogHold hold(s, sends);
            zelrdlog(s, kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
            zelrdlog(s, kKovRDMsgAddOk, kKovRDLogRequest, kKovRDOpBannerAdd, "3");
            EXPECT_EQ(Lines(log.path()).size(), sends ? 1u : 0u);
            zelrdlog(other.get(), kKovRDMsgQueryOk, kKovRDLogRequest, kKovRDOpBannerQuery, "4");
            zelrdlog(s, kKovRDMsgAddOk, kKovRDLogRequest, kKovRDOpBannerAdd, "5");
            EXPECT_EQ(Lines(log.path()).size(), 3u);
            std::fflush(nullptr);
            child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The child's copy of the hold ends with the scope and
                // writes what the child gathered: its own line alone.
                zelrdlog(s, kKovRDMsgQueryOk, kKovRDLogRequest, kKovRDOpBannerAdd, "6");
            } else {
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                zelrdlog(s, kKovRDMsgLeaves, kKovRDLogRequest, kKovRDOpBannerAdd);
            }
        }
        if (child == 0) _exit(0);
        const std::vector<std::string> lines = Lines(log.path());
        const char* const expected[] = {"[:ADMIN] - [000:000] - Enters function...",
                                        "[:ADMIN] - [000:000] - Add success: id = 3",
                                        "[:OTHER] - [000:002] - Query success: id = 4",
                                        "[:ADMIN] - [000:000] - Add success: id = 5",
                                        "[:ADMIN] - [000:000] - Query success: id = 6",
                                        "[:ADMIN] - [000:000] - Leaves function..."};
        ASSERT_EQ(lines.size(), std::size(expected));
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << i << ": " << lines[i];
    }
}

// An operation of many lines writes them all, in order, however many there
// are.
TEST(RDLog, LongOperationWritesEveryLine) {
    rdtest::Distribution db("rd_log_long");
    LogFile log(db.dir + "/rd.log");
    KovServer* s = db.server();
    constexpr int kRows = 500;
    {
        const KovRDP_LogHold hold(s, false);
        for (int i = 0; i < kRows; ++i)
            zelrdlog(s, kKovRDMsgQueryOk, kKovRDLogRequest, kKovRDOpBannerQuery,
                     std::to_string(i).c_str());
    }
    const std::vector<std::string> lines = Lines(log.path());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) {
        const std::string tail = "Query success: id = " + std::to_string(i);
        ASSERT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail) << i;
    }
}

TEST(RDLog, DatabaseFormPrintsNumbersAtLayerOne) {
    rdtest::Distribution db("rd_log_db");
    LogFile log(db.dir + "/rd.log");
    zelrdlogp(db.server(), kKovRDOpBundleContents, kKovRDMsgBannerContentOk, 50, 7, 2);
    zelrdlogp(db.server(), kKovRDOpReportDelete, kKovRDMsgDeleteFailed, 11, -3, 0);
    const std::vector<std::string> lines = Lines(log.path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[001:027] - Adding a banner to the bundle content succeeded: "
                            "bundle id = 50, banner id = 7, sequence = 2"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("[001:005] - Delete failed: rc = 11, id = -3"), std::string::npos)
        << lines[1];
}

TEST(RDLog, FileIsPrivateAndNoLinkIsFollowed) {
    rdtest::Distribution db("rd_log_mode");
    {
        LogFile log(db.dir + "/rd.log");
        zelrdlog(db.server(), kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
        struct stat st {};
        ASSERT_EQ(stat(log.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // A link placed at the name: the line is lost, the target untouched.
    const std::string target = db.dir + "/target";
    { std::ofstream(target) << "kept\n"; }
    const std::string link = db.dir + "/link.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    setenv("ZEL_RD_LOG", link.c_str(), 1);
    zelrdlog(db.server(), kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
    unsetenv("ZEL_RD_LOG");
    EXPECT_EQ(Lines(target), (std::vector<std::string>{"kept"}));
}

// A line is the text the message subsystem's printer prints, however long
// its texts are; inserts end at the first null text; a row outside the
// table gives the "not found" line.
TEST(RDLog, LinesAreWhatTheMessagePrinterPrints) {
    rdtest::Distribution db("rd_log_text");
    LogFile log(db.dir + "/rd.log");
    const std::string long_id(3000, '7');
    struct Case {
        int message;
        const char* text1;
        const char* text2;
        const char* text3;
    };
    std::vector<Case> cases = {
        {kKovRDMsgUpdateFailed, "6", long_id.c_str(), nullptr},
        {kKovRDMsgUpdateFailed, nullptr, "12", nullptr},
        {kKovRDMsgBannerContentOk, "50", nullptr, "2"},
        {kKovRDMsgQueryOk, "5", nullptr, nullptr},
        {-5, "1", nullptr, nullptr},
    };
    // Lines of every length around 1 KB, where a line stops fitting the
    // first buffer it is made in.
    std::vector<std::string> ids;
    for (std::size_t n = 900; n <= 1100; ++n) ids.push_back(std::string(n, '8'));
    for (const std::string& id : ids) cases.push_back({kKovRDMsgQueryOk, id.c_str(), nullptr, nullptr});
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        zelrdlog(db.server(), c.message, kKovRDLogRequest, kKovRDOpBannerUpdate, c.text1, c.text2,
                 c.text3);
        const std::string prefix =
            KovRDP_LogPrefix(db.server(), kKovRDLogRequest, kKovRDOpBannerUpdate);
        const std::string printed = Stdout([&] {
            KovMSGS_PrintString(stdout, c.message, prefix.c_str(), c.text1, c.text2, c.text3,
                                static_cast<const char*>(nullptr));
        });
        expected.push_back(printed);
    }
    const std::vector<std::string> lines = Lines(log.path());
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The time in the prefix may have moved on by a second.
        const auto cut = [](const std::string& line) {
            const std::size_t at = line.find(" - [");
            return at == std::string::npos ? line : line.substr(at);
        };
        EXPECT_EQ(cut(lines[i]), cut(expected[i])) << i;
    }
    EXPECT_NE(lines[0].find("Update failed: rc = 6, id = " + long_id), std::string::npos);
    // The "not found" line carries no prefix.
    EXPECT_EQ(lines[4], std::string(KovMSGS_GetMessageText(-5)) + " (-5)");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& line = lines[5 + i];
        ASSERT_GE(line.size(), ids[i].size());
        EXPECT_EQ(line.substr(line.size() - ids[i].size() - 5), "id = " + ids[i]) << i;
    }
}

// The prefix is "<time> - [<client>:<user>] - [<layer>:<operation>] -"
// with both numbers as "%03d" prints them, whatever their size or sign,
// and the user's id as it stands.
TEST(RDLog, PrefixPrintsNumbersAsThreeDigitsOrMore) {
    rdtest::Distribution db("rd_log_prefix");
    KovServer* s = db.server();
    const std::string long_user(128, 'u');
    struct Case {
        int layer;
        int operation;
        const char* user;
        const char* numbers;  // what the prefix shows between the last brackets
    } const cases[] = {
        {0, 0, "ADMIN", "000:000"},          {1, 27, "ADMIN", "001:027"},
        {0, 999, "", "000:999"},             {12, 1000, "x", "012:1000"},
        {-1, -42, "ADMIN", "-01:-42"},       {0, 2147483647, "ADMIN", "000:2147483647"},
        {0, -2147483647 - 1, "a b", "000:-2147483648"},
        {5, 5, long_user.c_str(), "005:005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numbers);
        std::snprintf(s->msg_info.user_id, sizeof s->msg_info.user_id, "%s", c.user);
        const std::string prefix = KovRDP_LogPrefix(s, c.layer, c.operation);
        const std::size_t at = prefix.find(" - [");
        ASSERT_NE(at, std::string::npos) << prefix;
        EXPECT_EQ(prefix.substr(at),
                  std::string(" - [:") + c.user + "] - [" + c.numbers + "] -");
        char printed[512];
        std::snprintf(printed, sizeof printed, "%s - [%s:%s] - [%03d:%03d] -",
                      prefix.substr(0, at).c_str(), "", c.user, c.layer, c.operation);
        EXPECT_EQ(prefix, printed);
    }
}

// A line's time is the current time of type 'C' in that type's default
// format, inside an operation's hold and outside it alike; a date record
// with another format shows at the very next line, not a second later.
TEST(RDLog, TimeTextFollowsTheActiveFormat) {
    rdtest::Distribution db("rd_log_time");
    LogFile log(db.dir + "/rd.log");
    KovServer* s = db.server();
    struct Restore {
        ~Restore() { KovDate_SetInfo(nullptr); }
    } const restore;
    KovDateInfo dotted = *KovDate_SetInfo(nullptr);
    std::strcpy(dotted.timestamp_format, "%Y-%m-%d at %H.%M.%S");
    const std::regex plain(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)");
    const std::regex with_dots(R"(\d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d)");
    struct Case {
        const KovDateInfo* record;
        const std::regex* shape;
    } const cases[] = {{nullptr, &plain}, {&dotted, &with_dots}, {nullptr, &plain}};
    const auto now_text = [] {
        char text[KOVDATE_STRING_SIZE] = {};
        KovDate_DateToString(text, KovDate_GetCurrent('C'), nullptr, 'C');
        return std::string(text);
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        KovDate_SetInfo(c.record);
        const std::string first = now_text();
        {
            const KovRDP_LogHold hold(s, false);
            zelrdlog(s, kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
        }
        zelrdlog(s, kKovRDMsgLeaves, kKovRDLogRequest, kKovRDOpBannerAdd);
        const std::string last = now_text();
        const std::vector<std::string> lines = Lines(log.path());
        ASSERT_EQ(lines.size(), seen + 2);
        for (; seen < lines.size(); ++seen) {
            const std::string time = lines[seen].substr(0, lines[seen].find(" - ["));
            EXPECT_TRUE(std::regex_match(time, *c.shape)) << lines[seen];
            EXPECT_TRUE(time == first || time == last) << time << " not " << first;
        }
    }
}

TEST(RDLog, OutputMessageEndsTheLine) {
    FILE* f = std::tmpfile();
    KovRD_OutputMessage(f, kKovRDMsgUpdateFailed, "P", "6", "12", nullptr);
    KovRD_OutputMessage(nullptr, kKovRDMsgUpdateFailed, "P", "6", "12", nullptr);
    std::rewind(f);
    char buf[256] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "P Update failed: rc = 6, id = 12\n");
    std::fclose(f);
}

TEST(RDDebug, WritesOneCutLineToStandardErrorOnly) {
    struct stat before {};
    const bool existed = stat("/tmp/zelrd.debug", &before) == 0;

    EXPECT_EQ(Stderr([] { zelrddebug("zelrdcs.cpp", "120", "Entering"); }),
              "[zelrdcs.cpp:120]\t\tEntering \n");
    EXPECT_EQ(Stderr([] { zelrddebug(nullptr, nullptr, nullptr); }), "[:]\t\t \n");
    const std::string long_text(400, 'x');
    const std::string line = Stderr([&] { zelrddebug("f", "1", long_text.c_str()); });
    EXPECT_EQ(line, "[f:1]\t\t" + std::string(255 - 7, 'x') + " \n");

    // No file in the shared directory comes of it.
    struct stat after {};
    if (!existed) {
        EXPECT_NE(stat("/tmp/zelrd.debug", &after), 0);
    }
}

TEST(RDPrinters, NullRecordsPrintTheNullBlock) {
    const std::string out = Stdout([] {
        print_KovRDBanner(nullptr);
        print_KovRDReport(nullptr);
        print_KovRDBundle(nullptr);
        print_KovRDSchedule(nullptr);
        print_KovRDDistribution(nullptr);
        print_KovRDRecipient(nullptr);
        print_KovRDRecipInfo(nullptr);
        print_KovUser(nullptr);
        print_KovPrinter(nullptr);
        print_KovPrinterOptions(nullptr);
        print_KovRDSystemOptions(nullptr);
        printlist_KovRDRecipInfo(nullptr);
    });
    std::string expected;
    for (int i = 0; i < 11; ++i) expected += "\n\t>>>> POINTER NULL\n\n";
    EXPECT_EQ(out, expected);
}

TEST(RDPrinters, UserAndRecipientsNeverShowThePassword) {
    const char* hash = "$6$saltsalt$PLANTEDHASHVALUE0123456789";
    KovUser user{};
    user.uid = 17;
    std::strcpy(user.userid, "CLERK");
    std::strcpy(user.passwd, hash);
    std::strcpy(user.name, "A Clerk");
    std::strcpy(user.email, "clerk@example.org");
    KovPrinter printer{};
    printer.pid = 3;
    std::strcpy(printer.name, "Floor 2");
    std::strcpy(printer.queue, "lp2");
    printer.type = 'P';
    KovRDRecipInfo info{&user, &printer};
    KovRDRecipInfoNode second{&info, nullptr};
    KovRDRecipInfoNode first{&info, &second};
    KovRDRecipInfoList list{&first, &second};

    const std::string out = Stdout([&] {
        print_KovUser(&user);
        printlist_KovRDRecipInfo(&list);
    });
    EXPECT_EQ(out.find("PLANTEDHASH"), std::string::npos);
    EXPECT_EQ(out.find("saltsalt"), std::string::npos);
    EXPECT_NE(out.find("\t>>>> Print KovUser:\n"), std::string::npos);
    EXPECT_NE(out.find("\t**** userid:             CLERK\n"), std::string::npos) << out;
    EXPECT_NE(out.find("clerk@example.org"), std::string::npos);
    EXPECT_NE(out.find("lp2"), std::string::npos);
    // The list prints each of its two records.
    std::size_t users = 0;
    for (std::size_t at = 0; (at = out.find("Print KovUser:", at)) != std::string::npos; ++at)
        ++users;
    EXPECT_EQ(users, 3u);
}

TEST(RDPrinters, RecordFields) {
    KovRDSchedule s{};
    s.sched_id = 9;
    s.repeat = KOVRD_REPEAT_UNTIL | KOVRD_REPEAT_LOAD;
    s.retry = 1;
    KovRDRecipient recipients[] = {{5, 'E'}, {80001, 'D'}};
    KovRDDist d{};
    d.dis_id = 4;
    d.notify = 0x1f;
    d.num_recipients = 2;
    d.recipients = recipients;
    KovRDBanner banner{};
    banner.ban_id = 1;
    banner.sequence = 3;
    KovRDBundle b{};
    b.bun_id = 2;
    b.num_banners = 1;
    b.banners = &banner;
    KovRDSystemOptions o{};
    o.status = 'E';
    std::strcpy(o.smtp, "mail.example.org");
    const std::string out = Stdout([&] {
        print_KovRDSchedule(&s);
        print_KovRDDistribution(&d);
        print_KovRDBundle(&b);
        print_KovRDSystemOptions(&o);
    });
    EXPECT_NE(out.find("0x42 (KOVRD_REPEAT_UNTIL KOVRD_REPEAT_LOAD)"), std::string::npos) << out;
    EXPECT_NE(out.find("retry:              YES"), std::string::npos);
    EXPECT_NE(out.find("{ (5,E), (80001,D) }"), std::string::npos);
    EXPECT_NE(out.find("notify:             0x1F"), std::string::npos);
    EXPECT_NE(out.find("Print KovRDBanner:"), std::string::npos);
    EXPECT_NE(out.find("SMTP:               mail.example.org"), std::string::npos);
    EXPECT_NE(out.find("\t>>>> Print end...\n\n"), std::string::npos);
}

}  // namespace
}  // namespace zelrdlog_test
