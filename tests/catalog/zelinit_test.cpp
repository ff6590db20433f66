// zelinit run as a program against a staged install tree of its own (the
// built program and driver module linked into a scratch directory), with
// the database read back both directly and through the catalogue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/zelid.h"
#include "db/zeldbdef.h"
#include "platform/zelcrypt.h"
#include "tests/db/dbtest.h"
#include "tests/platform/testowner.h"

namespace zelinit_test {

namespace {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string out;
};

// An install tree with the program and the driver module in it.
class Tree {
  public:
    Tree() {
        root = zeltest::MakeScratchDir("zelinit");
        fs::create_directories(root + "/bin/exits");
        fs::create_directories(root + "/config");
        Link(ZEL_BUILD_TREE "/bin/zelinit", root + "/bin/zelinit");
        Link(ZEL_BUILD_TREE "/bin/exits/zelorvex.so", root + "/bin/exits/zelorvex.so");
    }

    // Runs zelinit with `args` from another directory; `password` set or
    // not in its environment.
    Result Run(std::vector<std::string> args, const char* password) const {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return {-1, ""};
        std::string program = root + "/bin/zelinit";
        pid_t pid = fork();
        if (pid == 0) {
            dup2(pipe_fds[1], 1);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            if (chdir("/") != 0) _exit(99);
            unsetenv("ZEL_USER_EXITS_DIR");
            if (password) {
                setenv("ZEL_ADMIN_PASSWORD", password, 1);
            } else {
                unsetenv("ZEL_ADMIN_PASSWORD");
            }
            std::vector<char*> argv{program.data()};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(98);
        }
        close(pipe_fds[1]);
        std::string out;
        char buf[512];
        ssize_t n;
        while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(pipe_fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }

    std::string Db(const std::string& instance) const {
        return root + "/data/" + instance + "/db/" + instance + ".db";
    }

    std::string root;

  private:
    static void Link(const std::string& from, const std::string& to) {
        if (link(from.c_str(), to.c_str()) != 0) fs::copy_file(from, to);
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rows of a query as text, one line per row.
std::string Dump(const std::string& db, const std::string& sql) {
    sqlite3* h = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return "<no database>";
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                out += (i ? "|" : "");
                out += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out += "\n";
        }
    } else {
        out = std::string("<error: ") + sqlite3_errmsg(h) + ">";
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

std::string Columns(const std::string& db, const std::string& table) {
    std::string rows = Dump(db, "SELECT name FROM pragma_table_info('" + table + "')");
    for (char& c : rows)
        if (c == '\n') c = ' ';
    return rows;
}

TEST(Zelinit, CreatesAnInstanceOnceWithTheChosenPassword) {
    Tree tree;
    Result first = tree.Run({"INITA"}, "Secr3t!");
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.out.find("Secr3t!"), std::string::npos);
    const std::string db = tree.Db("INITA");

    // Every system table, and the ones written here in the order their
    // rows are bound.
    for (int i = 0; i < kKovTblCount; ++i) {
        std::string name = KovDBDEF_GetTable(i);
        EXPECT_EQ(Dump(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                               name + "'"),
                  "1\n")
            << name;
    }
    EXPECT_EQ(Columns(db, "ZELUSER"),
              "uid userid passwd description admin last_update pid acct_info name company title "
              "addr1 addr2 addr3 addr4 dept building room phone fax cover_page time_out email "
              "upd_userid upd_date passwd_exp uclass banner dest node writer pagedef formdef forms "
              "routing miscVarda ");
    EXPECT_EQ(Columns(db, "ZELGROUP"), "gid id name description upd_userid upd_date ");
    EXPECT_EQ(Columns(db, "ZELUSRGRP"), "gid uid ");
    EXPECT_EQ(Columns(db, "ZELUSRGRPID"), "id owner_id perms ");

    // One system row: ids from 5000 on (the "System Log" group took 5000,
    // its storage set 5001 and its application 5002, the cache node 1 and
    // the group's internal name the first name "A"; the "System Migration"
    // group 5003 with the name "B" and its application 5004), groups from
    // 80001, a password expiry that a fresh logon passes.
    EXPECT_EQ(Dump(db,
                   "SELECT id, nid, cdid, name IS NOT NULL, name, passwd_exp, sys_mask, min_gid "
                   "FROM ZELSYS"),
              "5004|1|0|1|B|90|3|80001\n");
    // The storage set of the instance's cache with its one node, served
    // here, taking loads into the cache only.
    EXPECT_EQ(Dump(db, "SELECT sid, name, load_type FROM ZELSET"), "5001|Cache|F\n");
    EXPECT_EQ(Dump(db, "SELECT sid, nid, name, status, description FROM ZELNODE"),
              "5001|1|Cache|19|" + tree.root + "/data/INITA/cache\n");
    // The "System Log" group in that set, its eight fields in the order the
    // log hands over a message's values, a row for everybody without
    // rights and one for the administrator with all, and its text
    // application.
    EXPECT_EQ(Dump(db, "SELECT agid, name, agid_name, sid, db_seg FROM ZELAG ORDER BY agid"),
              "5000|System Log|A|5001|M\n5003|System Migration|B|5001|M\n");
    // Their documents live only in the cache: they stay there as long as
    // their rows.
    EXPECT_EQ(Dump(db, "SELECT count(*) FROM ZELAG WHERE sm_cache_doc <> db_exp_date"), "0\n");
    EXPECT_EQ(Dump(db, "SELECT name, type FROM ZELAGFLD WHERE agid = 5000 ORDER BY field"),
              "time_stamp|B\nuserid|S\nmsg_sev|S\nmsg_num|N\nmsg_text|S\ndoc_type|S\npid|I\n"
              "identity|S\n");
    EXPECT_EQ(Dump(db,
                   "SELECT id, id_perms, doc_perms, ann_perms FROM ZELAGPERMS WHERE agid = 5000 "
                   "ORDER BY id"),
              "0|0|0|0\n1|15|119|115\n");
    // The "System Migration" group: the four values of a piece, the
    // application field last; the administrator's row and none for
    // everybody (its documents are whole segment tables of every group);
    // its application with the identifier "D" and the application's view
    // of the data as stored, which grants nothing by itself.
    EXPECT_EQ(Dump(db, "SELECT name, type, mask FROM ZELAGFLD WHERE agid = 5003 ORDER BY field"),
              "obj_name|S|3\nsequence|N|3\nagid|I|3\nappl_id|S|11\n");
    EXPECT_EQ(
        Dump(db, "SELECT id, id_perms, doc_perms, ann_perms FROM ZELAGPERMS WHERE agid = 5003"),
        "1|15|119|115\n");
    EXPECT_EQ(Dump(db, "SELECT agid, aid, name, doc_type, alias FROM ZELAPP ORDER BY aid"),
              "5000|5002|System Log|T|\n5003|5004|System Migration DB Table|B|D\n");
    // Each application has its own row, through which the application
    // queries find it.
    EXPECT_EQ(Dump(db, "SELECT agid, aid, id FROM ZELAPPUSR ORDER BY agid"),
              "5000|5002|0\n5003|5004|0\n");
    // The distribution options: in force, a load window of a day, texts
    // empty, the id counter at 1.
    EXPECT_EQ(Dump(db,
                   "SELECT status, interval, smtp, attach, max_retry, process_log, load_window, "
                   "rdid FROM ZELRDSYS"),
              "E|60|||0|224|24|1\n");

    // The administrator, read as the logon reads it, with a hash that
    // verifies the chosen password and no other.
    dbtest::UseBuiltModule();
    dbtest::Record rec(zeltest::OwnerSettings(), db.c_str());
    ASSERT_EQ(KovDB_Startup(rec.server), 0);
    ASSERT_EQ(KovDB_Init(rec.server), 0);
    KovUser admin{};
    EXPECT_EQ(KovDB_UserQuery(rec.server, "admin", nullptr, 2, &admin), 0);
    EXPECT_EQ(KovDB_Term(rec.server, 0), 0);
    EXPECT_EQ(admin.uid, 1);
    EXPECT_EQ(admin.admin, 0x4);
    EXPECT_NE(admin.last_update, 0);
    EXPECT_EQ(std::strlen(admin.passwd), 13u);
    EXPECT_EQ(zel_crypt_verify("Secr3t!", admin.passwd), 1);
    EXPECT_EQ(zel_crypt_verify("secr3t!", admin.passwd), 0);
    EXPECT_FALSE(fs::exists(tree.root + "/config/INITA/admin.password"));

    // A second run changes nothing, even with another password.
    const std::string ini = ReadFile(tree.root + "/config/zel.ini");
    const std::string cfg = ReadFile(tree.root + "/config/INITA/zel.cfg");
    const auto all_rows = [&] {
        std::string text;
        for (const char* table : {"ZELSYS", "ZELUSER", "ZELRDSYS", "ZELSET", "ZELNODE", "ZELAG",
                                  "ZELAGFLD", "ZELAGPERMS", "ZELAPP", "ZELAPPUSR"})
            text += Dump(db, std::string("SELECT * FROM ") + table);
        return text;
    };
    const std::string rows = all_rows();
    Result again = tree.Run({"INITA"}, "Other99");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("nothing was changed"), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile(tree.root + "/config/zel.ini"), ini);
    EXPECT_EQ(ReadFile(tree.root + "/config/INITA/zel.cfg"), cfg);
    EXPECT_EQ(all_rows(), rows);
    EXPECT_NE(cfg.find("ZEL_DB_ENGINE=ORVEX\n"), std::string::npos);
    EXPECT_NE(cfg.find("ZEL_STORAGE_MANAGER=CACHE_ONLY\n"), std::string::npos);
    // The system-log command stays off until the installation has one.
    EXPECT_NE(cfg.find("ZEL_DISABLE_ZELLOG=1\n"), std::string::npos);
}

TEST(Zelinit, GeneratesAPasswordWhenNoneIsGiven) {
    Tree tree;
    Result r = tree.Run({"INITB"}, nullptr);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string file = tree.root + "/config/INITB/admin.password";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string password = ReadFile(file);
    ASSERT_FALSE(password.empty());
    password.pop_back();  // the line feed
    EXPECT_EQ(password.size(), 8u);

    // Printed once.
    std::size_t at = r.out.find(password);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(password, at + 1), std::string::npos);

    std::string hash = Dump(tree.Db("INITB"), "SELECT passwd FROM ZELUSER WHERE userid = 'admin'");
    ASSERT_FALSE(hash.empty());
    hash.pop_back();
    EXPECT_EQ(zel_crypt_verify(password.c_str(), hash.c_str()), 1);
    EXPECT_EQ(hash.find(password), std::string::npos);

    // A second instance in the same tree gets a section of its own; the
    // first one's stays.
    Result other = tree.Run({"INITC"}, "Passw0rd");
    ASSERT_EQ(other.status, 0) << other.out;
    const std::string ini = ReadFile(tree.root + "/config/zel.ini");
    EXPECT_NE(ini.find("[@SRV@_INITB]"), std::string::npos);
    EXPECT_NE(ini.find("[@SRV@_INITC]"), std::string::npos);
}

TEST(Zelinit, RefusesBadInputAndRecoversFromIt) {
    Tree tree;
    // Names that could leave the tree or break a section are refused
    // before anything is written.
    for (const char* bad : {"../x", "A/B", "a b", "[X]", ""})
        EXPECT_EQ(tree.Run({bad}, "Secr3t!").status, 2) << bad;
    EXPECT_EQ(tree.Run({"A", "B"}, "Secr3t!").status, 2);
    EXPECT_FALSE(fs::exists(tree.root + "/config/zel.ini"));

    // A password a logon could not use is refused before anything is
    // written; a later run with a good one makes the instance.
    for (const char* bad : {"abc", "waytoolong9", "has blank"})
        EXPECT_EQ(tree.Run({"INITD"}, bad).status, 1) << bad;
    EXPECT_FALSE(fs::exists(tree.root + "/config/zel.ini"));
    Result good = tree.Run({"INITD"}, "Secr3t!");
    ASSERT_EQ(good.status, 0) << good.out;
    EXPECT_EQ(Dump(tree.Db("INITD"), "SELECT userid FROM ZELUSER"), "admin\n");

    // An instance that lost its administrator gets one again, and only that.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(tree.Db("INITD").c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "DELETE FROM ZELUSER", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    const std::string sys = Dump(tree.Db("INITD"), "SELECT * FROM ZELSYS");
    Result again = tree.Run({"INITD"}, nullptr);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(Dump(tree.Db("INITD"), "SELECT userid FROM ZELUSER"), "admin\n");
    EXPECT_EQ(Dump(tree.Db("INITD"), "SELECT * FROM ZELSYS"), sys);
    EXPECT_TRUE(fs::exists(tree.root + "/config/INITD/admin.password"));
}

TEST(Zelinit, GivesTheSystemApplicationsTheirOwnRowsOnAnExistingInstance) {
    // An instance made before the system applications got their own rows
    // (or one that lost them) gets them on the next run, and nothing else
    // changes.
    Tree tree;
    ASSERT_EQ(tree.Run({"INITE"}, "Secr3t!").status, 0);
    const std::string db = tree.Db("INITE");
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "DELETE FROM ZELAPPUSR", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    const std::string groups = Dump(db, "SELECT * FROM ZELAG") + Dump(db, "SELECT * FROM ZELAPP") +
                               Dump(db, "SELECT * FROM ZELAGPERMS") +
                               Dump(db, "SELECT * FROM ZELSYS");

    Result again = tree.Run({"INITE"}, nullptr);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out.find("nothing was changed"), std::string::npos) << again.out;
    EXPECT_EQ(Dump(db, "SELECT agid, aid, id, user_view FROM ZELAPPUSR ORDER BY agid"),
              "5000|5002|0|\n5003|5004|0|\n");
    EXPECT_EQ(Dump(db, "SELECT * FROM ZELAG") + Dump(db, "SELECT * FROM ZELAPP") +
                  Dump(db, "SELECT * FROM ZELAGPERMS") + Dump(db, "SELECT * FROM ZELSYS"),
              groups);
    EXPECT_FALSE(fs::exists(tree.root + "/config/INITE/admin.password"));

    // A third run finds nothing missing.
    Result third = tree.Run({"INITE"}, nullptr);
    ASSERT_EQ(third.status, 0) << third.out;
    EXPECT_NE(third.out.find("nothing was changed"), std::string::npos) << third.out;
}

}  // namespace
}  // namespace zelinit_test
