// The system tables a new database gets: each table's columns in stored
// order, checked against the list below (kept apart from the module's own).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db/zeldbms.h"

namespace zelorvex_tables_test {

namespace {

// One system table as the test expects it. Only the names and order of the columns are held, so a
// changed type, width or default does not show up here.
struct Expected {
    // Goes into SQL text as it stands, once inside quotes and once after "ROOT.", so it must be a
    // plain identifier without an owner.
    const char* table;
    std::vector<const char*> columns;
};

// The test walks from this list to the database, so a table the driver creates but nobody lists
// here goes unnoticed. The order of the tables is free, that of the columns is not: {"fid", "cid"}
// for ZELCAB2FOL would fail.
const std::vector<Expected> kTables = {
    {"ZELAG",
     {"name",
      "description",
      "agid",
      "agid_name",
      "db_seg",
      "ann_type",
      "db_exp_date",
      "db_mgrt_date",
      "sm_cache_doc",
      "load_id",
      "resgrp",
      "log",
      "load_id_suffix",
      "mgrt_cache_date",
      "reimport_exp_date",
      "sid",
      "expiry_type",
      "seg_rows",
      "seg_id",
      "obj_size",
      "type",
      "upd_userid",
      "upd_date",
      "last_doc_date",
      "migr_srvr_str",
      "sm_cache_delta",
      "database_name"}},
    {"ZELAG2FOL", {"fid", "agid", "aid", "folder_field", "appgrp_field1", "appgrp_field2"}},
    {"ZELAGFLD",
     {"agid", "field", "name", "type", "qual", "mask", "string_type", "string_len", "string_case",
      "leading", "strip", "trailing"}},
    {"ZELAGFLDALIAS", {"agid", "field", "internal", "external"}},
    {"ZELAGINDEX", {"agid", "iid", "type", "sort_order", "ag_fld", "sort_type"}},
    {"ZELAGPERMS", {"id", "agid", "id_perms", "doc_perms", "ann_perms", "q_restrict"}},
    {"ZELANN",
     {"id", "userid", "agid", "doc_name", "doc_off", "doc_len", "comp_off", "comp_len",
      "time_stamp", "page", "type", "x_off", "y_off", "reserved", "text_buf", "image_buf",
      "table_name", "doc_exp_date"}},
    {"ZELAPP",
     {"name", "description", "agid", "aid", "doc_type", "doc_comp_type", "res_comp_type",
      "idx_type", "comp_obj_size", "pid", "alias", "fixed_view", "indexer", "preprocessor",
      "upd_userid", "upd_date", "db_exp_date"}},
    {"ZELAPPUSR", {"agid", "aid", "id", "user_view"}},
    {"ZELCAB", {"name", "description", "cid", "upd_userid", "upd_date"}},
    {"ZELCAB2FOL", {"cid", "fid"}},
    {"ZELCABPERMS", {"id", "cid", "perms"}},
    {"ZELFOL", {"name", "description", "fid", "ann_search", "upd_userid", "upd_date"}},
    {"ZELFOLFLD", {"fid", "field", "name", "description", "type", "qual", "map_type"}},
    {"ZELFOLFLDUSR", {"id",           "fid",         "field",     "query_order", "dspl_order",
                      "sort_order",   "sort_type",   "usr_mask",  "ops",         "def_op",
                      "def_value1",   "def_value2",  "min_int",   "max_int",     "datefmt",
                      "datedef_type", "datedef_arg", "min_float", "max_float",   "decimal_pt_pos",
                      "string_wild",  "dspl_datefmt"}},
    {"ZELFOLPERMS", {"id", "fid", "perms", "hits"}},
    {"ZELGROUP", {"gid", "id", "name", "description", "upd_userid", "upd_date"}},
    {"ZELLOAD",
     {"agid", "pri_nid", "sec_nid", "name", "start_date", "stop_date", "exp_date", "aid"}},
    {"ZELNAMEQ", {"fid", "id", "name", "buf"}},
    {"ZELNODE",
     {"sid", "nid", "name", "description", "logon", "passwd", "server", "status", "sec_nid",
      "upd_userid", "upd_date"}},
    {"ZELPRT", {"pid", "name", "description", "queue", "type", "upd_userid", "upd_date"}},
    {"ZELPRTOPTS", {"id", "name", "type", "buf"}},
    {"ZELPRTUSR", {"pid", "id"}},
    {"ZELRES",
     {"rid", "agid", "pri_nid", "sec_nid", "comp_type", "add_date", "comp_size", "decomp_size"}},
    {"ZELSEG",
     {"agid", "table_name", "start_date", "stop_date", "create_date", "closed_date",
      "reimported_date", "last_update", "last_backup", "last_stats", "mask", "ins_rows", "upd_rows",
      "del_rows", "mod_rows", "max_rows", "database_name"}},
    {"ZELSET", {"sid", "name", "description", "load_type", "upd_userid", "upd_date"}},
    {"ZELSYS",
     {"id", "nid", "cdid", "name", "passwd_exp", "passwd_min_len", "time_out", "syslog_mask",
      "exitlog_mask", "sys_mask", "upd_userid", "upd_date", "buf_resv", "sys_mask2", "min_gid"}},
    {"ZELUSER", {"uid",      "userid",     "passwd",     "description", "admin",    "last_update",
                 "pid",      "acct_info",  "name",       "company",     "title",    "addr1",
                 "addr2",    "addr3",      "addr4",      "dept",        "building", "room",
                 "phone",    "fax",        "cover_page", "time_out",    "email",    "upd_userid",
                 "upd_date", "passwd_exp", "uclass",     "banner",      "dest",     "node",
                 "writer",   "pagedef",    "formdef",    "forms",       "routing",  "miscVarda"}},
    {"ZELUSRGRP", {"gid", "uid"}},
    {"ZELUSRGRPID", {"id", "owner_id", "perms"}},
    {"ZELRDBUNDT",
     {"bun_id", "name", "description", "manifest", "transform", "lang", "notify", "notify_id",
      "notify_type", "created_by", "create_date", "updated_by", "update_date"}},
    {"ZELRDREPDT",
     {"rep_id", "name", "description", "qtype", "nameq", "fid", "agid", "nomatch", "created_by",
      "create_date", "updated_by", "update_date"}},
    {"ZELRDSQL", {"rep_id", "sqlstr"}},
    {"ZELRDDISDT",
     {"dis_id", "bun_id", "name", "description", "delivery", "notify", "notify_id", "notify_type",
      "created_by", "create_date", "updated_by", "update_date"}},
    {"ZELRDSDT",
     {"sched_id", "name", "description", "retry", "repeat", "scday", "schour", "scmin", "startdate",
      "enddate", "created_by", "create_date", "updated_by", "update_date"}},
    {"ZELRDSET", {"dis_id", "sched_id", "exetime", "repeat", "state"}},
    {"ZELRDDRM", {"dis_id", "rec_id", "state"}},
    {"ZELRDSYS",
     {"status", "interval", "smtp", "from_addr", "to_addr", "attach", "max_retry", "process_log",
      "load_window", "updated_by", "update_date", "rdid"}},
    {"ZELRDBANDT",
     {"ban_id", "name", "description", "type", "format", "created_by", "create_date", "updated_by",
      "update_date"}},
    {"ZELRDBRF", {"mapid", "bun_id", "seq"}},
    {"ZELRDBRM", {"mapid", "rep_id"}},
    {"ZELRDBBM", {"mapid", "ban_id"}},
    {"ZELRDLMT", {"lmt_id", "agid", "load_date", "load_id"}},
};

// The call table takes non-const text. The cast holds only while the driver does not write through
// the pointer, and the string must outlive the call.
ZelSQLCHAR* U(const char* s) {
    return reinterpret_cast<ZelSQLCHAR*>(const_cast<char*>(s));
}

TEST(OrvexTables, EveryTableHasItsColumnsInOrder) {
    // A row lost from the list would merely go unchecked, so the count is pinned. Adding a table
    // means changing both.
    ASSERT_EQ(kTables.size(), 43u);
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of the test; RTLD_LOCAL
    // keeps the module's symbols out of the global scope.
    void* lib = dlopen(ZEL_BUILD_TREE "/bin/exits/zelorvex.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Zeroed first, so a slot the driver does not fill is null and not garbage.
    KovDBMSFuncs f{};
    // The only symbol looked up by name. It fills the table, and every later driver call goes
    // through f.
    ASSERT_EQ(reinterpret_cast<KovDBMS_GetFuncsFn>(dlsym(lib, KOVDBMS_GETFUNCS_NAME))(&f), 0);
    // The directory can be set from outside; without the variable it is /tmp, so process 4711 uses
    // /tmp/orvex_tables_4711.db.
    const char* tmp = getenv("ZEL_TEST_TMP");
    std::string path =
        std::string(tmp ? tmp : "/tmp") + "/orvex_tables_" + std::to_string(getpid()) + ".db";
    // Process ids come round again, and creating keeps an existing database, so a leftover file
    // would be checked in place of a new one. The result is ignored because the file is usually
    // absent.
    unlink(path.c_str());
    ASSERT_EQ(f.KovDBMS_DatabaseCreate(nullptr, path.c_str(), "ROOT", nullptr), 0);
    // Creating again keeps what is there.
    ASSERT_EQ(f.KovDBMS_DatabaseCreate(nullptr, path.c_str(), "ROOT", nullptr), 0);
    ZelSQLHENV env;
    ZelSQLHDBC dbc;
    ZelSQLHSTMT st;
    // Each handle is made from the one before: environment, connection, then statement once the
    // connection is open.
    ASSERT_EQ(f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_ENV, nullptr, &env), 0);
    ASSERT_EQ(f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_DBC, env, &dbc), 0);
    ASSERT_EQ(f.ZelSQLConnect(dbc, U(path.c_str()), ZEL_SQL_NTS, nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, dbc, &st), 0);
    // One statement handle serves all the tables, so each round must leave it closed and unbound
    // for the next.
    for (const Expected& t : kTables) {
        // SQLite's table function gives one row per column, with cid as its position. A missing
        // table gives no rows and no error, so it shows as an empty list in the comparison and not
        // as a failed execute.
        std::string sql =
            std::string("SELECT name FROM pragma_table_info('") + t.table + "') ORDER BY cid";
        ASSERT_EQ(f.ZelSQLExecDirect(st, U(sql.c_str()), ZEL_SQL_NTS), 0) << t.table;
        // Room for 63 characters and the terminator. A longer name would be cut and the fetch
        // would return 1, ending the loop early and failing the comparison.
        char name[64];
        ZelSQLLEN ind;
        // Each fetch overwrites this one buffer, so the loop copies the name out before fetching
        // again.
        f.ZelSQLBindCol(st, 1, ZEL_SQL_C_CHAR, name, sizeof name, &ind);
        std::vector<std::string> got;
        while (f.ZelSQLFetch(st) == 0) got.emplace_back(name);
        // Comparing const char* would compare addresses; as strings the names compare by content.
        std::vector<std::string> want(t.columns.begin(), t.columns.end());
        // Expected, not asserted, so one wrong table does not hide the state of those after it.
        EXPECT_EQ(got, want) << t.table;
        // Every table is reachable under its owner-qualified name.
        std::string count = std::string("SELECT COUNT(*) FROM ROOT.") + t.table + " FOR READ ONLY";
        // The count is never fetched; success alone shows that the name resolves. SQLite has no
        // FOR READ ONLY clause, so this also shows the driver accepting it.
        EXPECT_EQ(f.ZelSQLExecDirect(st, U(count.c_str()), ZEL_SQL_NTS), 0) << t.table;
        f.ZelSQLFreeStmt(st, ZEL_SQL_CLOSE);
        // name and ind end with this round, and a binding left behind would let a later fetch
        // write to dead stack memory.
        f.ZelSQLFreeStmt(st, ZEL_SQL_UNBIND);
    }
    // Released in the reverse order of creation, with the connection closed before its handle is
    // freed.
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, st);
    f.ZelSQLDisconnect(dbc);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_DBC, dbc);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_ENV, env);
}

}  // namespace
}  // namespace zelorvex_tables_test
