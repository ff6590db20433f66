// zelinit: creates an archive instance in the install tree it runs from.
//
//   zelinit [INSTANCE]        (default instance "ARCHIVE")
//
// It writes the instance's section of config/zel.ini and the files that
// section names (the settings file and the cache file-system list, under
// config/<INSTANCE>/), lays out the instance's data directory (database,
// cache and temporary files under data/<INSTANCE>/), names the archive
// plug-in's root data/<INSTANCE>/archive in config/zelsmkesta.cfg unless
// an instance created earlier did so (the plug-in keeps each instance's
// objects apart below it), creates the database
// and every system table through the driver module, and seeds the system
// parameters row, the report-distribution options row and the administrator
// "admin". It also makes what the main road needs and no request creates:
// the storage set "Cache" with one node, the instance's disk cache, and the
// "System Log" application group in that set with its text application,
// so that the system log stores its messages as documents, and the "System
// Migration" group in the same set with its application "System Migration
// DB Table" (identifier "D"), where exported segment tables are kept. That
// group holds whole segment tables of every group, so it gets no row for
// everybody: only the administrator and system administrators reach it.
// Each application gets its own row (id 0) of logical views, as an
// application add makes it: the application queries find an application
// through that row. The settings file keeps the system-log command off
// (ZEL_DISABLE_ZELLOG=1) until the installation has one that records.
//
// The administrator's password is never built in: it is taken from
// ZEL_ADMIN_PASSWORD when that is set, else made from the kernel's random
// source, written to config/<INSTANCE>/admin.password (mode 0600) and
// printed once. Only its hash is stored.
//
// Running it again leaves an existing instance as it is: settings already
// in zel.ini are not rewritten, the tables are created only where missing,
// and rows that exist are not touched; rows that are missing (the system
// groups, their applications' own rows, the administrator) are added.
//
// The rows go through the catalogue modules and the database core, exactly
// as the server writes them: ids from the same counters, the two permission
// rows a group add makes (everybody as the record says, the creator with
// full rights). Everything is written in one unit of work, so a run that
// fails leaves no half-made instance behind; the request operations would
// commit each object on its own and need the running log.

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelcatrow.h"
#include "catalog/zelid.h"
#include "catalog/zelsm.h"
#include "db/zeldbdef.h"
#include "db/zelsys.h"
#include "platform/zelcfg.h"
#include "platform/zelcrypt.h"
#include "platform/zeldate.h"
#include "platform/zelos.h"
#include "platform/zelprof.h"
#include "platform/zelsettings.h"
#include "platform/zelvt.h"

namespace {

constexpr const char* kProgram = "zelinit";
constexpr const char* kAdmin = "admin";
constexpr std::int32_t kAdminUid = 1;
constexpr std::uint16_t kAdminAuthority = 0x4;  // system administrator

// System parameters of a new instance. User ids and passwords keep their
// case, so "admin" is the administrator's logon name as written.
constexpr std::int32_t kPasswordDays = 90;
constexpr std::int16_t kPasswordMinLength = 6;
constexpr std::int32_t kPasswordMaxLength = 8;  // what a logon accepts by default
constexpr std::int64_t kInactivitySeconds = 3600;
constexpr std::int32_t kSysMask = 0x1 | 0x2;
constexpr std::int32_t kFirstGroup = 80001;
// The object-id counter: the first id taken is 5000, so application groups
// use the current segment-table layout.
constexpr std::int32_t kFirstObjectIdCounter = 4999;

// The system log's group and the storage set of the instance's cache.
constexpr const char* kSystemLog = "System Log";
constexpr const char* kCacheSet = "Cache";
constexpr const char* kSystemMigration = "System Migration";
constexpr const char* kSystemMigrationAppl = "System Migration DB Table";
// A node served through the requesting connection (0x01) that takes loads
// (0x02) into the cache only (0x10).
constexpr KovNodeStatus kCacheNodeStatus = 0x01 | 0x02 | 0x10;
// Field masks: stored, indexed, the segment (date) field.
constexpr std::uint16_t kStored = 0x1;
constexpr std::uint16_t kIndexed = 0x2;
constexpr std::uint16_t kSegment = 0x4;
// How the system groups keep their documents: append objects of up to
// 10 MB, no migration, rows and data kept for ten years. The cache is their
// only storage, so its period is the rows' period: cache expiry deletes
// the only copy of a document whose cache period has passed.
constexpr std::uint32_t kLogObjectSize = 10 * 1000 * 1000;
constexpr std::uint32_t kLogKeepDays = 3650;

void Say(const char* format, const std::string& a = "", const std::string& b = "") {
    std::printf(format, a.c_str(), b.c_str());
    std::fflush(stdout);
}

void Fail(const char* format, const std::string& a = "", const std::string& b = "") {
    std::fprintf(stderr, "%s: ", kProgram);
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fputc('\n', stderr);
}

bool ValidInstance(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

bool MakeDir(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) == 0) return true;
    struct stat st {};
    return errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Replaces `path` with `text` in one step: a new file beside it, written
// and synced, then renamed over it.
bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::string tmp = path + ".new";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

std::string Lookup(const char* section, const char* key, KovProfileBuffer buffer) {
    char value[2049] = {};
    KovPROF_BufferGetPrivateProfileString(section, key, "", value, sizeof value, buffer);
    return value;
}

struct Paths {
    std::string base;        // the install tree, ending in '/'
    std::string ini;         // config/zel.ini
    std::string config;      // config/<INSTANCE>/
    std::string data;        // data/<INSTANCE>/
    std::string settings;    // config/<INSTANCE>/zel.cfg
    std::string cache_list;  // config/<INSTANCE>/zelsm.cfg
    std::string archive;     // config/zelsmkesta.cfg, the archive plug-in's
    std::string password;    // config/<INSTANCE>/admin.password
};

// The instance owner: the user running zelinit, in upper case (the server
// compares it without regard to case and the database uses it as the owner
// of the system tables, so it must be a plain identifier). Empty when the
// user has no usable name.
std::string InstanceOwner() {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return "";
    std::string owner = found->pw_name;
    if (owner.empty() || owner.size() > 30) return "";
    for (char& c : owner) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '_') return "";
        c = static_cast<char>(std::toupper(u));
    }
    return owner;
}

// Writes the instance's settings files and then its section of zel.ini,
// unless the section is there already. 0, or 1 after a reported failure.
int WriteConfiguration(const std::string& instance, const Paths& p, bool* created) {
    std::string section = "@SRV@_" + instance;
    KovProfileBuffer ini = nullptr;
    struct stat st {};
    if (stat(p.ini.c_str(), &st) == 0 && KovPROF_ReadBuffer(p.ini.c_str(), &ini, 1) != 0) {
        Fail("cannot read %s", p.ini);
        return 1;
    }
    if (!Lookup(section.c_str(), "SRVR_VT_CFG", ini).empty()) {
        std::free(ini);
        *created = false;
        return 0;
    }
    *created = true;

    if (!MakeDir(p.base + "config", 0755) || !MakeDir(p.config, 0700) ||
        !MakeDir(p.base + "data", 0755) || !MakeDir(p.data, 0700) ||
        !MakeDir(p.data + "cache", 0700) || !MakeDir(p.data + "tmp", 0700)) {
        std::free(ini);
        Fail("cannot make the directories of instance %s: %s", instance, std::strerror(errno));
        return 1;
    }
    // The system-log command stays off until the installation has one to
    // run: the stand-in in the build tree records nothing until it is told
    // where, and each run is a process (ZEL_DISABLE_ZELLOG=0 turns it on).
    std::string settings =
        "ZEL_DB_ENGINE=ORVEX\n"
        "ZEL_STORAGE_MANAGER=CACHE_ONLY\n"
        "ZEL_DISABLE_ZELLOG=1\n"
        "ZEL_TMP=" +
        p.data + "tmp\n";
    // The archive plug-in has one root for the install tree: the first
    // instance's archive directory.
    struct stat archive {};
    const bool archive_named = lstat(p.archive.c_str(), &archive) == 0;
    if (!WriteFile(p.settings, settings, 0644) ||
        !WriteFile(p.cache_list, p.data + "cache\n", 0644) ||
        (!archive_named && (!MakeDir(p.data + "archive", 0700) ||
                            !WriteFile(p.archive, "ROOT=" + p.data + "archive\n", 0644)))) {
        std::free(ini);
        Fail("cannot write the settings of instance %s: %s", instance, std::strerror(errno));
        return 1;
    }

    // The section last: an instance with a section is a configured one.
    const std::string owner = InstanceOwner();
    if (owner.empty()) {
        std::free(ini);
        Fail("the user running zelinit has no name usable as instance owner");
        return 1;
    }
    const std::string port = std::to_string(kKovDefaultPort);
    const std::pair<const char*, std::string> keys[] = {
        {"PROTOCOL", "2"},           {"PORT", port},
        {"SRVR_INSTANCE", instance}, {"SRVR_INSTANCE_OWNER", owner},
        {"SRVR_VT_CFG", p.settings}, {"SRVR_SM_CFG", p.cache_list},
    };
    for (const auto& [key, value] : keys) {
        if (KovPROF_BufferWritePrivateProfileString(section.c_str(), key, value.c_str(), &ini) !=
            0) {
            std::free(ini);
            Fail("out of memory");
            return 1;
        }
    }
    bool ok = WriteFile(p.ini, ini ? ini : "", 0644);
    std::free(ini);
    if (!ok) {
        Fail("cannot write %s: %s", p.ini, std::strerror(errno));
        return 1;
    }
    return 0;
}

// The number of rows of a table (those that `where`, a fixed condition of
// this program, selects), or -1 after a failure.
long CountRows(KovServer* server, int table, const char* where = nullptr) {
    KovDBStmt st(server, kProgram, "CountRows");
    std::int32_t count = -1;
    ZelSQLLEN indicator = 0;
    int rc = st.Alloc();
    if (rc == 0)
        rc = st.ExecDirect(std::string("SELECT COUNT(*) FROM ") + KovCAT_Table(server, table) +
                           (where != nullptr ? std::string(" WHERE ") + where : ""));
    if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_LONG, &count, 4, &indicator);
    if (rc == 0) rc = st.Fetch(kKovDBClassify);
    rc = st.Close(rc);
    return rc == 0 ? count : -1;
}

int SeedSystemRow(KovServer* server, KovDateType now) {
    const std::int32_t id = kFirstObjectIdCounter, cdid = 0, days = kPasswordDays;
    const std::int16_t nid = 0, min_len = kPasswordMinLength;
    const std::int64_t time_out = kInactivitySeconds;
    const std::int32_t syslog_mask = 0, exitlog_mask = 0, sys_mask = kSysMask, sys_mask2 = 0,
                       min_gid = kFirstGroup;
    KovCatWrite w{kProgram, "SeedSystemRow", "", {}, 1, 6, kKovCatNoDataCheck, 0};
    w.sql = std::string("INSERT INTO ") + KovDBP_Context(server)->tables[kKovTblSys] +
            " (id, nid, cdid, name, passwd_exp, passwd_min_len, time_out, syslog_mask, "
            "exitlog_mask, sys_mask, upd_userid, upd_date, buf_resv, sys_mask2, min_gid) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    w.params = {
        KovDBParam::Int(&id),        KovDBParam::Short(&nid),       KovDBParam::Int(&cdid),
        KovDBParam::Text("", 8),     KovDBParam::Int(&days),        KovDBParam::Short(&min_len),
        KovDBParam::Date(&time_out), KovDBParam::Int(&syslog_mask), KovDBParam::Int(&exitlog_mask),
        KovDBParam::Int(&sys_mask),  KovDBParam::Text(kAdmin, 128), KovDBParam::Date(&now),
        KovDBParam::LongText(""),    KovDBParam::Int(&sys_mask2),   KovDBParam::Int(&min_gid)};
    return KovCAT_Write(server, w);
}

// The distribution options in force, polled every 60 seconds, with loads
// of the last 24 hours counting for load-driven distributions (a window of
// 0 would leave those never due), and the id counter at 1.
int SeedDistributionRow(KovServer* server, KovDateType now) {
    const char status = 'E';
    const std::int32_t rdid = 1, zero = 0, interval = 60, process_log = 0xE0, load_window = 24;
    KovCatWrite w{kProgram, "SeedDistributionRow", "", {}, 1, 6, kKovCatNoDataCheck, 0};
    w.sql = std::string("INSERT INTO ") + KovDBP_Context(server)->tables[kKovTblRdSys] +
            " (status, interval, smtp, from_addr, to_addr, attach, max_retry, process_log, "
            "load_window, updated_by, update_date, rdid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?)";
    w.params = {
        KovDBParam::Byte(&status),     KovDBParam::Int(&interval),    KovDBParam::Text("", 254),
        KovDBParam::Text("", 254),     KovDBParam::Text("", 254),     KovDBParam::Text("", 254),
        KovDBParam::Int(&zero),        KovDBParam::Int(&process_log), KovDBParam::Int(&load_window),
        KovDBParam::Text(kAdmin, 128), KovDBParam::Date(&now),        KovDBParam::Int(&rdid)};
    return KovCAT_Write(server, w);
}

// A password of `length` letters and digits from the kernel's random
// source, each character drawn without bias.
bool MakePassword(std::string* out, int length) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kSize = sizeof kAlphabet - 1;  // 62
    out->clear();
    while (static_cast<int>(out->size()) < length) {
        unsigned char byte = 0;
        if (ZelOS_RandomBytes(&byte, 1) != 0) return false;
        if (byte >= 256 - 256 % kSize) continue;  // keep the draw uniform
        out->push_back(kAlphabet[byte % kSize]);
    }
    return true;
}

// Checks a password chosen through ZEL_ADMIN_PASSWORD: one that a logon
// could not use is refused before anything is written.
bool UsablePassword(const std::string& password) {
    bool printable = true;
    for (char c : password) printable = printable && c > ' ' && c < 0x7f;
    return printable && password.size() >= static_cast<std::size_t>(kPasswordMinLength) &&
           password.size() <= static_cast<std::size_t>(kPasswordMaxLength);
}

// Adds "admin" with `chosen` as its password, or with a new one when it is
// empty. 0, or 1 after a reported failure.
int AddAdministrator(KovServer* server, const Paths& p, const std::string& chosen, KovDateType now,
                     bool* printed) {
    std::string password = chosen;
    bool generated = chosen.empty();
    if (generated && !MakePassword(&password, kPasswordMaxLength)) {
        Fail("cannot read the random source");
        return 1;
    }
    char salt[3];
    char hash[kZelCryptResultSize] = {};
    if (zel_crypt_make_salt(salt) != 0 || !ZelOS_crypt(password.c_str(), salt, hash) ||
        std::strlen(hash) != static_cast<std::size_t>(kZelCryptHashLength)) {
        Fail("cannot hash the administrator's password");
        return 1;
    }
    KovUser admin{};
    admin.uid = kAdminUid;
    std::strcpy(admin.userid, kAdmin);
    std::strcpy(admin.passwd, hash);
    std::strcpy(admin.description, "Administrator");
    std::strcpy(admin.name, "Administrator");
    admin.admin = kAdminAuthority;
    admin.last_update = now;  // set just now: not expired at the first logon
    std::strcpy(admin.upd_userid, kAdmin);
    admin.upd_date = now;
    int rc = KovDB_UserAdd(server, &admin);
    std::memset(admin.passwd, 0, sizeof admin.passwd);
    if (rc != 0) {
        Fail("cannot add the administrator (result %s)", std::to_string(rc));
        return 1;
    }
    if (generated) {
        // Kept before the row is committed, so that a stored administrator
        // never lacks its password.
        if (!WriteFile(p.password, password + "\n", 0600)) {
            Fail("cannot write %s: %s", p.password, std::strerror(errno));
            return 1;
        }
        Say("Administrator \"admin\" has the password %s (kept in %s)\n", password, p.password);
        *printed = true;
    }
    return 0;
}

// The storage set "Cache" with its one node, the instance's disk cache
// under `cache_dir`, stamped as `now`. 0 or the catalogue's failure.
int AddCacheSet(KovServer* server, const std::string& cache_dir, KovDateType now, KovSid* sid) {
    KovStorageSet set{};
    int rc = KovDB_GetNextSid(server, &set.sid);
    if (rc != 0) return rc;
    std::snprintf(set.name, sizeof set.name, "%s", kCacheSet);
    std::snprintf(set.description, sizeof set.description, "%s", "The disk cache of the instance");
    set.load_type = 'F';
    std::snprintf(set.upd_userid, sizeof set.upd_userid, "%s", kAdmin);
    set.upd_date = now;
    rc = KovDB_StorageSetAdd(server, &set);
    if (rc != 0) return rc;
    KovStorageNode node{};
    rc = KovDB_GetNextNid(server, &node);
    if (rc != 0) return rc;
    node.status = kCacheNodeStatus;
    std::snprintf(node.name, sizeof node.name, "%s", "Cache");
    std::snprintf(node.description, sizeof node.description, "%s", cache_dir.c_str());
    std::snprintf(node.upd_userid, sizeof node.upd_userid, "%s", kAdmin);
    node.upd_date = now;
    rc = KovDB_StorageNodeAdd(server, set.sid, &node);
    if (rc == 0) *sid = set.sid;
    return rc;
}

// One field of the log's group.
KovFieldFixedInfo LogField(const char* name, char type, char qual, std::uint16_t mask,
                           std::uint16_t text_length = 0, char text_kind = 'V') {
    KovFieldFixedInfo f{};
    std::snprintf(f.name, sizeof f.name, "%s", name);
    f.type = type;
    f.qual = qual;
    f.mask = mask;
    if (type == 'S') {
        f.fixed_info.string_type = text_kind;
        f.fixed_info.string_len = text_length;
        f.fixed_info.string_case = 'M';
    }
    return f;
}

// Adds one of the system's own groups in set `sid`: multiple segments, no
// annotations, expiry by segment, ten years in the database and in the
// cache, objects of the log's size; then the
// administrator's permission row with full rights. The group's application
// id is read into `aid`.
int AddSystemGroup(KovServer* server, KovApplGroup* group, KovSid sid, KovDateType now,
                   const char* name, const char* description,
                   std::vector<KovFieldFixedInfo>& fields, KovAid* aid) {
    int rc = KovDB_GetNextAgName(server, group->agid_name);
    if (rc != 0) return rc;
    std::snprintf(group->name, sizeof group->name, "%s", name);
    std::snprintf(group->description, sizeof group->description, "%s", description);
    group->db_seg = 'M';
    group->ann_type = 'N';
    group->sid = sid;
    group->exp_type = 'S';
    group->db_exp_date = kLogKeepDays;
    group->sm_cache_doc = kLogKeepDays;
    group->mgrt_cache_date = -1;
    group->obj_size = kLogObjectSize;
    group->field_count = static_cast<std::uint16_t>(fields.size());
    group->fields = fields.data();
    std::snprintf(group->upd_userid, sizeof group->upd_userid, "%s", kAdmin);
    group->upd_date = now;
    rc = KovDB_ApplGroupAdd(server, group);
    const KovIdApplGroup creator{kAdminUid, 0x0F, 0x77, 0x73, nullptr};
    if (rc == 0) rc = KovDB_ApplGroupIdAdd(server, group->agid, kAdminUid, &creator);
    if (rc == 0) rc = KovDB_GetNextAid(server, aid);
    return rc;
}

// Fills the parts of an application of the system's own groups that do not
// differ between them: document type `doc_type`, nothing compressed.
void SystemAppl(KovAppl* appl, const char* name, const char* description, char doc_type,
                KovDateType now) {
    std::snprintf(appl->name, sizeof appl->name, "%s", name);
    std::snprintf(appl->description, sizeof appl->description, "%s", description);
    appl->doc_type = doc_type;
    appl->doc_comp_type = 'N';
    appl->res_comp_type = 'N';
    appl->idx_type = 'N';
    std::snprintf(appl->upd_userid, sizeof appl->upd_userid, "%s", kAdmin);
    appl->upd_date = now;
}

// The "System Log" group in set `sid`: its row and fields, the two
// permission rows of a group add, and its text application. The fields
// follow the order in which the log hands over a message's values.
int AddSystemLog(KovServer* server, KovAgid agid, KovSid sid, KovDateType now) {
    std::vector<KovFieldFixedInfo> fields = {
        LogField("time_stamp", 'B', 'Z', kStored | kIndexed | kSegment),
        LogField("userid", 'S', 0, kStored | kIndexed, 261),
        LogField("msg_sev", 'S', 0, kStored, 1, 'F'),
        LogField("msg_num", 'N', 0, kStored | kIndexed),
        LogField("msg_text", 'S', 0, kStored, 254),
        LogField("doc_type", 'S', 0, kStored, 1, 'F'),
        LogField("pid", 'I', 0, kStored),
        LogField("identity", 'S', 0, kStored, 60),
    };
    KovApplGroup group{};
    group.agid = agid;
    KovAppl appl{};
    int rc = AddSystemGroup(server, &group, sid, now, kSystemLog,
                            "Messages of the archive's system log", fields, &appl.aid);
    // Everybody as the record says (no rights).
    const KovIdApplGroup everybody{0, 0, 0, 0, nullptr};
    if (rc == 0) rc = KovDB_ApplGroupIdAdd(server, group.agid, 0, &everybody);
    if (rc != 0) return rc;
    SystemAppl(&appl, kSystemLog, "Text documents of the log", 'T', now);
    rc = KovDB_ApplAdd(server, group.agid, &appl);
    // The application's own row: the application queries find an
    // application through it, so without it the group would show none and
    // its documents could not be read.
    const KovIdAppl view{0, nullptr};
    if (rc == 0) rc = KovDB_ApplIdAdd(server, group.agid, appl.aid, 0, &view);
    return rc;
}

// The "System Migration" group in set `sid`: the four index values of a
// piece of a segment file, the administrator's permission row (no row for
// everybody: the pieces are whole segment tables of every group), and its
// application "System Migration DB Table" with the identifier "D" and its
// view of the data as stored.
int AddSystemMigration(KovServer* server, KovAgid agid, KovSid sid, KovDateType now) {
    constexpr std::uint16_t kApplField = 0x8;
    std::vector<KovFieldFixedInfo> fields = {
        LogField("obj_name", 'S', 0, kStored | kIndexed, 18),
        LogField("sequence", 'N', 0, kStored | kIndexed),
        LogField("agid", 'I', 0, kStored | kIndexed),
        LogField("appl_id", 'S', 0, kStored | kIndexed | kApplField, 1, 'F'),
    };
    KovApplGroup group{};
    group.agid = agid;
    KovAppl appl{};
    int rc = AddSystemGroup(server, &group, sid, now, kSystemMigration,
                            "Exported segment tables of the application groups", fields, &appl.aid);
    if (rc != 0) return rc;
    char alias[] = "D";
    SystemAppl(&appl, kSystemMigrationAppl, "Pieces of segment files", 'B', now);
    appl.alias.str = alias;
    rc = KovDB_ApplAdd(server, group.agid, &appl);
    // The application's view for everybody: the data as stored. It grants
    // nothing by itself; who reaches the documents is the group's rows'
    // to say, and there the administrator's is the only one.
    const KovIdAppl view{0, nullptr};
    if (rc == 0) rc = KovDB_ApplIdAdd(server, group.agid, appl.aid, 0, &view);
    return rc;
}

// The storage set of the "System Log" group, or -1 when it cannot be read.
long LogSetId(KovServer* server) {
    KovDBStmt st(server, kProgram, "LogSetId");
    std::int32_t sid = -1;
    ZelSQLLEN indicator = 0;
    int rc = st.Alloc();
    if (rc == 0)
        rc = st.ExecDirect(std::string("SELECT sid FROM ") + KovCAT_Table(server, kKovTblAg) +
                           " WHERE name = 'System Log'");
    if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_LONG, &sid, 4, &indicator);
    if (rc == 0) rc = st.Fetch(kKovDBClassify);
    rc = st.Close(rc);
    return rc == 0 ? sid : -1;
}

// Gives each application of the system groups that lacks it its own row
// (id 0) in ZELAPPUSR, through which the application queries find it: an
// instance made before zelinit wrote that row for the "System Log"
// application gets it now. 0 or the catalogue's failure.
int AddMissingApplRows(KovServer* server, bool* changed) {
    std::vector<std::pair<std::int32_t, std::int32_t>> appls;
    {
        KovDBStmt st(server, kProgram, "AddMissingApplRows");
        std::int32_t agid = 0, aid = 0;
        ZelSQLLEN agid_ind = 0, aid_ind = 0;
        int rc = st.Alloc();
        if (rc == 0)
            rc = st.ExecDirect(
                std::string("SELECT agid, aid FROM ") + KovCAT_Table(server, kKovTblApp) +
                " WHERE agid IN (SELECT agid FROM " + KovCAT_Table(server, kKovTblAg) +
                " WHERE name = '" + kSystemLog + "' OR name = '" + kSystemMigration + "')");
        if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_LONG, &agid, 4, &agid_ind);
        if (rc == 0) rc = st.BindResult(2, ZEL_SQL_C_LONG, &aid, 4, &aid_ind);
        while (rc == 0 && (rc = st.Fetch()) == 0) appls.emplace_back(agid, aid);
        if (rc == 11) rc = 0;
        rc = st.Close(rc);
        if (rc != 0) return rc;
    }
    for (const auto& [agid, aid] : appls) {
        const std::string own =
            "agid = " + std::to_string(agid) + " AND aid = " + std::to_string(aid) + " AND id = 0";
        const long rows = CountRows(server, kKovTblAppUsr, own.c_str());
        if (rows < 0) return 6;
        if (rows > 0) continue;
        const KovIdAppl view{0, nullptr};
        const int rc = KovDB_ApplIdAdd(server, agid, aid, 0, &view);
        if (rc != 0) return rc;
        *changed = true;
    }
    return 0;
}

// Creates the database and seeds what is missing. 0 or 1.
int CreateDatabase(const std::string& instance, const Paths& p, const std::string& password,
                   bool* changed) {
    KovServer* server = new KovServer{};
    std::snprintf(server->instance, sizeof server->instance, "%s", instance.c_str());
    std::snprintf(server->msg_info.user_id, sizeof server->msg_info.user_id, "%s", kAdmin);
    int rc = KovPRIV_GetServerConnectionInfo(instance.c_str(), 1, &server->conn);
    if (rc != 0) {
        Fail("cannot read the configuration of instance %s (result %s)", instance,
             std::to_string(rc));
        delete server;
        return 1;
    }
    int result = 1;
    bool printed = false;
    if ((rc = KovDB_Startup(server)) != 0) {
        Fail("cannot load the database driver (result %s)", std::to_string(rc));
    } else {
        KovDBContext* ctx = KovDBP_Context(server);
        std::string dir = p.data + "db";
        if (!MakeDir(dir, 0700)) {
            Fail("cannot make %s: %s", dir, std::strerror(errno));
        } else if (ctx->funcs.KovDBMS_DatabaseCreate(ctx, ctx->database, ctx->owner, dir.c_str()) !=
                   0) {
            Fail("cannot create the database of instance %s", instance);
        } else if (KovDB_Init(server) != 0) {
            Fail("cannot connect to the database of instance %s", instance);
        } else {
            KovDateType now = KovDate_GetCurrent('Z');
            rc = 0;
            long sys = CountRows(server, kKovTblSys);
            long rd = CountRows(server, kKovTblRdSys);
            if (sys < 0 || rd < 0) rc = 6;
            if (rc == 0 && sys == 0 && (rc = SeedSystemRow(server, now)) == 0) *changed = true;
            if (rc == 0 && rd == 0 && (rc = SeedDistributionRow(server, now)) == 0) *changed = true;
            if (rc != 0) Fail("cannot seed the system rows (result %s)", std::to_string(rc));
            if (rc == 0) {
                const long logs = CountRows(server, kKovTblAg, "name = 'System Log'");
                if (logs < 0) rc = 6;
                if (rc == 0 && logs == 0) {
                    // The group takes the first id of the shared counter
                    // (5000), its set and application the ones after it.
                    KovAgid agid = 0;
                    KovSid sid = 0;
                    rc = KovDB_GetNextAgid(server, &agid);
                    if (rc == 0) rc = AddCacheSet(server, p.data + "cache", now, &sid);
                    if (rc == 0) rc = AddSystemLog(server, agid, sid, now);
                    if (rc == 0) *changed = true;
                }
                if (rc != 0)
                    Fail("cannot create the System Log group and its storage set (result %s)",
                         std::to_string(rc));
            }
            if (rc == 0) {
                // In the log's set; an instance made before the group
                // existed gets it on the next run.
                const long groups = CountRows(server, kKovTblAg, "name = 'System Migration'");
                const long sid = groups == 0 ? LogSetId(server) : 0;
                if (groups < 0 || sid < 0) rc = 6;
                KovAgid agid = 0;
                if (rc == 0 && groups == 0) {
                    rc = KovDB_GetNextAgid(server, &agid);
                    if (rc == 0)
                        rc = AddSystemMigration(server, agid, static_cast<KovSid>(sid), now);
                    if (rc == 0) *changed = true;
                }
                if (rc != 0)
                    Fail("cannot create the System Migration group (result %s)",
                         std::to_string(rc));
            }
            if (rc == 0) {
                rc = AddMissingApplRows(server, changed);
                if (rc != 0)
                    Fail("cannot give the system applications their rows (result %s)",
                         std::to_string(rc));
            }
            KovUser existing{};
            int found = rc == 0 ? KovDB_UserQuery(server, kAdmin, nullptr, 2, &existing) : rc;
            std::memset(existing.passwd, 0, sizeof existing.passwd);
            if (found == 11) {
                rc = AddAdministrator(server, p, password, now, &printed);
                if (rc == 0) *changed = true;
            } else if (found != 0) {
                if (rc == 0) Fail("cannot read the users (result %s)", std::to_string(found));
                rc = found;
            }
            int failed = rc;
            rc = KovDB_Term(server, rc);
            if (rc == 0) {
                result = 0;
            } else {
                if (failed == 0)
                    Fail("the database changes of instance %s were not kept (result %s)", instance,
                         std::to_string(rc));
                if (printed) unlink(p.password.c_str());
            }
        }
    }
    KovDB_Shutdown(server);
    KovPRIV_FreeServerConnectionInfo(&server->conn);
    delete server;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: %s [INSTANCE]\n", kProgram);
        return 2;
    }
    std::string instance = argc == 2 ? argv[1] : "ARCHIVE";
    if (!ValidInstance(instance)) {
        Fail("invalid instance name \"%s\": use 1 to 32 letters, digits or _", instance);
        return 2;
    }
    char base[ZELVT_PATH_SIZE] = {};
    if (ZelVT_GetBaseDir(base, sizeof base) == 0 || !*base) {
        Fail("cannot find the install tree");
        return 1;
    }
    Paths p;
    p.base = base;
    if (p.base.back() != '/') p.base += '/';
    p.ini = p.base + "config/zel.ini";
    p.config = p.base + "config/" + instance + "/";
    p.data = p.base + "data/" + instance + "/";
    p.settings = p.config + "zel.cfg";
    p.cache_list = p.config + "zelsm.cfg";
    p.archive = p.base + "config/zelsmkesta.cfg";
    p.password = p.config + "admin.password";

    const char* chosen = KovSET_Env(kKovSetAdminPassword);
    std::string password = chosen ? chosen : "";
    if (!password.empty() && !UsablePassword(password)) {
        Fail("ZEL_ADMIN_PASSWORD must be %s printable characters without blanks",
             std::to_string(kPasswordMinLength) + " to " + std::to_string(kPasswordMaxLength));
        return 1;
    }

    bool configured = false;
    if (WriteConfiguration(instance, p, &configured) != 0) return 1;
    bool changed = false;
    if (CreateDatabase(instance, p, password, &changed) != 0) return 1;
    if (configured || changed) {
        Say("Instance %s is ready in %s\n", instance, p.base);
    } else {
        Say("Instance %s exists already; nothing was changed\n", instance);
    }
    return 0;
}
