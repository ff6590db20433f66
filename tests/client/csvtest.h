// What the client library's tests share: the library started and ended
// around each case, and request operations scripted by the case.
//
// A Script is a table of operations whose slots run the case's own
// functions (std::function members, unset ones answer 8) and count the
// calls; a ScriptedTest installs it for the library in place of the request
// layer's.
#ifndef TESTS_CLIENT_CSVTEST_H_
#define TESTS_CLIENT_CSVTEST_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/zelcsv_ops.h"
#include "client/zelcsvht.h"
#include "client/zelcsvlg.h"
#include "platform/zelicu.h"
#include "request/zelcs.h"
#include "tests/platform/testutil.h"
#include "zelcsv/zelcsv.h"

namespace zelcsvtest {

// The code-page layer of the tests, started once per process.
inline KovIcuStartup* Icu() {
    // The lambda runs on the first call and its result is kept, so later cases get the same
    // pointer and startup is not tried again. Nothing here shuts the layer down, so it outlives
    // each case's CsvInit and CsvTerm.
    static KovIcuStartup* icu = [] {
        KovIcuStartup* s = nullptr;
        // The path is formed by joining adjacent string literals, so ZEL_BUILD_TREE has to expand
        // to a literal, not a variable. A failed startup is reported against the case that
        // happened to call first, and the pointer is returned all the same.
        EXPECT_EQ(KovICU_Startup(&s, ZEL_BUILD_TREE "/locale"), 0);
        return s;
    }();
    return icu;
}

// An init record in English with the tests' code-page layer and the
// install base `install` (null: none given).
inline CsvInitParms Parms(const char* install) {
    // The braces zero the whole record. The abbreviation copies below depend on that for their
    // terminators, and a field not set here reads as zero or null.
    CsvInitParms p{};
    p.gui_type = 'A';
    p.folders_supported = 1;
    p.gui_codepage = 819;
    const char* months[12] = {"January",   "February", "March",    "April",
                              "May",       "June",     "July",     "August",
                              "September", "October",  "November", "December"};
    const char* days[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                           "Thursday", "Friday", "Saturday"};
    // The asserts in csv_layout_c11.c put 24 * 21 bytes between month_names and day_names, that is
    // 24 texts of 21 bytes for names and abbreviations. The longest name, "September", needs 10
    // bytes with its terminator, so the unchecked strcpy fits; a replacement name may have at most
    // 20 characters.
    for (int i = 0; i < 12; ++i) {
        std::strcpy(p.month_names[i], months[i]);
        // With a limit of 3, strncpy copies "Sep" from "September" and writes no terminator. The
        // string ends because the record was zeroed first.
        std::strncpy(p.month_abbrevs[i], months[i], 3);
    }
    for (int i = 0; i < 7; ++i) {
        std::strcpy(p.day_names[i], days[i]);
        std::strncpy(p.day_abbrevs[i], days[i], 3);
    }
    std::strcpy(p.am_text, "AM");
    std::strcpy(p.pm_text, "PM");
    std::strcpy(p.time_zone, "EST5EDT");
    std::strcpy(p.date_format, "%m/%d/%y");
    std::strcpy(p.time_format, "%H:%M:%S");
    std::strcpy(p.timestamp_format, "%m/%d/%y %H:%M:%S");
    std::strcpy(p.notes_datetime_format, "%m/%d/%y %H:%M");
    p.decimal_char = '.';
    p.thousands_char = ',';
    std::strcpy(p.today_chars, "t");
    std::strcpy(p.days_chars, "d");
    std::strcpy(p.months_chars, "m");
    std::strcpy(p.years_chars, "y");
    std::strcpy(p.latest_string, "la");
    p.icu_handle = Icu();
    // The pointer is stored, not the text, so the caller's string must stay alive for as long as
    // the record is used. ScriptedTest passes the text of its tree_ member for this reason, not
    // that of a temporary.
    p.install_path = install;
    return p;
}

// The case's request operations.
struct Script {
    // A logon function reports who logged on by filling the KovUser row as well as by its return
    // value. Accepts() below builds one that also gives the session its security-id list.
    std::function<KovCS(KovServer*, const char*, const char*, KovUser*)> login;
    std::function<KovCS(KovServer*, KovUser*)> unified_login;
    std::function<KovCS(KovServer*)> logoff;
    std::function<KovCS(KovServer*)> disconnect;
    std::function<KovCS(KovServer*, KovServerVersion**)> version;
    std::function<KovCS(KovServer*, const char*, KovCSDataCallback)> file_get;
    // The script's signatures are often shorter than the operations' own: the table's lambdas drop
    // arguments before calling these. To check a dropped argument in a case, widen the signature
    // here and the matching call in ScriptTable() together.
    std::function<KovCS(KovServer*, const char* sec_ids, const char* folder_cond, KovCSRowCallback)>
        folder_query;
    std::function<KovCS(KovServer*, const char* sec_ids, KovCSRowCallback)> cabinet_query;
    // This one sees the user condition alone. A case that needs the group condition too sets
    // groups_query, which then takes over the same slot.
    std::function<KovCS(KovServer*, const char* user_cond, KovCSRowCallback)> group_query;
    std::function<KovCS(KovServer*)> group_query_special;
    // When unset, this answers 0 and not 8, as do logoff and disconnect, so a case that does not
    // script these three sees them succeed.
    std::function<KovCS(KovServer*)> timeout;
    // There is no result to give: the slot returns the session it was passed whether or not this
    // function is set.
    std::function<void(KovServer*)> cancel;
    // Application groups, applications and folder administration: the
    // operations' own arguments.
    std::function<KovCS(KovServer*, std::int32_t full, const char* sec_ids, const char* name_cond,
                        const char* appl_cond, KovCSRowCallback)>
        applgroup_query;
    std::function<KovCS(KovServer*, KovAgid, const char* sec_ids, KovApplGroup**)>
        applgroup_get_info;
    std::function<KovCS(KovServer*, KovApplGroup*, std::uint16_t*, KovApplGroupIndex**)>
        applgroup_index_get_info;
    std::function<KovCS(KovServer*, KovApplGroup*, KovSid, std::uint16_t, KovApplGroupIndex*)>
        applgroup_add;
    std::function<KovCS(KovServer*, KovApplGroup*, KovSid, std::uint16_t, KovApplGroupIndex*,
                        std::int32_t)>
        applgroup_update;
    std::function<KovCS(KovServer*, KovApplGroup*)> applgroup_delete;
    std::function<KovCS(KovServer*, KovAgid, KovCSRowCallback)> applgroup_id_query;
    std::function<KovCS(KovServer*, KovAgid, KovId, KovIdApplGroup**)> applgroup_id_get_info;
    std::function<KovCS(KovServer*, KovAgid, KovId, KovIdApplGroup*)> applgroup_id_add;
    std::function<KovCS(KovServer*, KovAgid, KovId, KovIdApplGroup*)> applgroup_id_update;
    std::function<KovCS(KovServer*, KovAgid, KovId)> applgroup_id_delete;
    std::function<KovCS(KovServer*, KovAgid, KovAppl*)> appl_add;
    std::function<KovCS(KovServer*, KovAgid, KovAppl*)> appl_update;
    std::function<KovCS(KovServer*, KovApplGroup*, KovAid)> appl_delete;
    std::function<KovCS(KovServer*, KovAgid, KovAid, KovCSRowCallback)> appl_id_query;
    std::function<KovCS(KovServer*, KovAgid, KovAid, KovId, KovIdAppl**)> appl_id_get_info;
    std::function<KovCS(KovServer*, KovAgid, KovAid, KovIdAppl*, KovId)> appl_id_add;
    std::function<KovCS(KovServer*, KovAgid, KovAid, KovIdAppl*, KovId)> appl_id_update;
    std::function<KovCS(KovServer*, KovAgid, KovAid, KovId)> appl_id_delete;
    std::function<KovCS(KovServer*, KovFolder*)> folder_add;
    std::function<KovCS(KovServer*, KovFolder*)> folder_update;
    std::function<KovCS(KovServer*, KovFolder*, KovId)> folder_id_add;
    std::function<KovCS(KovServer*, KovFolder*, KovId)> folder_id_update;
    std::function<KovCS(KovServer*, KovFid, KovId)> folder_id_delete;
    std::function<KovCS(KovServer*, KovFid, KovCSRowCallback)> folder_id_query;
    std::function<KovCS(KovServer*, KovFid, KovAgid, KovAid, std::uint16_t, KovFolAgFld*)>
        folder_applgroup_add;
    std::function<KovCS(KovServer*, KovFid, KovAgid, std::uint16_t, KovFolAgFld*)>
        folder_applgroup_update;
    std::function<KovCS(KovServer*, KovFid, KovAgid, KovAid)> folder_applgroup_delete;
    // Users, groups and cabinets: the changes of each family share one
    // function, told which change by its slot name ("user_add", ...).
    std::function<KovCS(KovServer*, const char* user_cond, const char* group_cond,
                        KovCSRowCallback)>
        user_query;
    std::function<KovCS(KovServer*, const char* user_cond, const char* group_cond,
                        KovCSRowCallback)>
        groups_query;  // when set, in place of group_query
    // The password is null except for "user_update". The KovPasswdRC pointer is null for
    // "user_delete", so a function that serves all three changes has to look at the name before
    // writing through it.
    std::function<KovCS(const std::string& op, KovServer*, KovUser*, const char* new_password,
                        KovPasswdRC*)>
        user_change;
    std::function<KovCS(KovServer*, std::int32_t is_user, std::int32_t mode, KovId*)> get_id;
    std::function<KovCS(KovServer*, KovId, KovCSRowCallback)> rights_query;
    // After the user whose rights change come the holder as a user and the holder as a group,
    // passed on as the library gave them. For "rights_delete" the permissions are a plain 0,
    // because that operation has no such argument.
    std::function<KovCS(const std::string& op, KovServer*, KovUser*, KovUser*, KovGroup*,
                        KovUsrGrpIdPerms)>
        rights_change;
    // The user is null except for "group_add_user" and "group_delete_user", and the owner is 0
    // except for "group_update". A 0 owner under another name therefore says nothing about the
    // group.
    std::function<KovCS(const std::string& op, KovServer*, KovGroup*, KovUser*, KovId owner)>
        group_change;
    // The application groups a security-id list has rows for: when set, in
    // place of applgroup_query (the same request, counted under its name).
    std::function<KovCS(KovServer*, const char* sec_ids, KovCSRowCallback)> sec_id_applgroup_query;
    std::function<KovCS(KovServer*, KovCid, KovCSRowCallback)> cabinet_id_query;
    // What the number means depends on the name: a user or group id for the "cabinet_id_..."
    // changes, a folder id for the "cabinet_folder_..." ones, and a fixed 0 for adding, updating
    // or deleting the cabinet itself.
    std::function<KovCS(const std::string& op, KovServer*, KovCabinet*, std::int32_t number)>
        cabinet_change;
    std::function<KovCS(KovServer*, KovCSRowCallback)> printer_query;
    std::function<KovCS(KovServer*, KovSystem**)> system_get_info;
    std::function<KovCS(KovServer*, KovFid, KovServer* link, const char* sec_ids, KovFolder**)>
        folder_get_info;
    std::function<KovCS(KovServer*, KovFid)> folder_delete;
    std::function<KovCS(KovServer*, KovServer* owner, const char* condition, KovCSRowCallback)>
        segment_query;
    std::function<KovCS(KovServer*, KovFid, KovServer* owner, KovCSRowCallback)> named_query_query;
    std::function<KovCS(KovServer*, KovApplGroup*, const char* where, KovDBSeg*, KovTextSearch*,
                        KovAnnSearch*, char note_search, const char* order_by,
                        std::int32_t max_hits, KovCSRowCallback)>
        doc_query;
    // Notes and views: changes share one function, told which by slot name
    // ("ann_add", "ann_delete", "ann_update"; "appl_id_add", "appl_id_update").
    std::function<KovCS(KovServer*, KovAgid, KovServer* owner, KovDocHandle*, KovCSRowCallback)>
        ann_query;
    std::function<KovCS(const std::string& op, KovServer*, KovApplGroup*, KovDoc*, KovAnn*)>
        ann_change;
    // When set, this takes both changes and appl_id_add and appl_id_update are not run. It also
    // receives the owner session, which those two do not get.
    std::function<KovCS(const std::string& op, KovServer*, KovAgid, KovServer* owner, KovAid,
                        KovIdAppl*, KovId)>
        appl_id_change;
    // Option sets ("printer_options_add", "_update", "_delete") and printing.
    std::function<KovCS(KovServer*, KovCSRowCallback)> printer_options_query;
    std::function<KovCS(const std::string& op, KovServer*, KovPrinterOptions*)>
        printer_options_change;
    std::function<KovCS(KovServer*, KovPrinter*, const char* options, const char* notes,
                        std::int32_t option, KovCSBulkPrintDocFunc)>
        doc_bulk_print;
    // Printer administration: the changes share one function each, told
    // which by slot name ("printer_add", "_update", "_delete";
    // "printer_id_add", "printer_id_delete").
    std::function<KovCS(const std::string& op, KovServer*, KovPrinter*)> printer_change;
    std::function<KovCS(const std::string& op, KovServer*, KovPrinter*, KovUser*, KovGroup*)>
        printer_id_change;
    std::function<KovCS(KovServer*, KovPrinter*, KovCSIdCallback)> printer_id_query;
    std::function<KovCS(KovServer*, KovApplGroup*, KovDoc*, char** options)> doc_printer_options;

    // Storing and deleting documents, and the storage sets they use.
    std::function<KovCS(KovServer*, KovApplGroup*, KovStorageSet*, KovField*, KovDocHandle*,
                        char in_comp, char store_comp, KovCSGetDataFunc)>
        doc_add;
    std::function<KovCS(KovServer*, KovApplGroup*, std::uint16_t, KovDoc*)> doc_delete;
    std::function<KovCS(KovServer*, KovCSRowCallback)> storage_set_query;

    // Documents and resource groups: retrievals from a storage set's nodes
    // (the case gets the session's data call-back and its argument) and
    // the reads of resource handles and storage sets.
    std::function<KovCS(KovServer*, KovApplGroup*, KovAppl*, KovStorageSet*, KovDoc*, KovResHandle*,
                        char data_type, char comp_type, char ann_wanted, KovCSDataCallback,
                        KovLargeObject*, std::uint32_t segment, std::uint32_t offset,
                        std::uint32_t length)>
        doc_get;
    std::function<KovCS(KovServer*, KovApplGroup*, KovStorageSet*, char comp_type, KovResHandle*,
                        KovCSDataCallback)>
        res_get;
    std::function<KovCS(KovServer*, KovAgid, KovServer* owner, KovRid, KovResHandle**)>
        res_handle_get_info;
    std::function<KovCS(KovServer*, KovSid, KovServer* owner, KovStorageSet**)>
        storage_set_get_info;
    // Some keys are shorter than the table's member names: "logoff" and "disconnect" lack the
    // "server_" prefix, user_group_get_id counts as "get_id", the user_group_id_... slots as
    // "rights_...", and doc_add_to_set as "doc_add". Reading a misspelt key with [] quietly yields
    // 0, so an expectation of no calls would pass for the wrong reason.
    std::map<std::string, int> calls;  // by slot name
};

// The script of the running case.
inline Script* g_script = nullptr;

// The pointer is set from SetUp to TearDown of a ScriptedTest and null otherwise. An operation of
// the script's table that runs outside that span would dereference null.
inline Script& S() {
    return *g_script;
}

// Counts the call of slot `op` and runs `f` with `args`, or answers 8
// when the case set no function.
template <typename F, typename... Args>
KovCS Run(const char* op, const F& f, Args&&... args) {
    // The count goes up before the function is looked at, so a call that fails, or that finds no
    // function set, is counted as well.
    ++S().calls[op];
    // Arguments are forwarded with their deduced types, so a missing pointer has to be passed as
    // nullptr. A literal 0 would arrive as an int and would not convert to a pointer parameter.
    return f ? f(std::forward<Args>(args)...) : 8;
}

// The slots of users, groups, cabinets, printers and system parameters.
inline void AddAdministration(KovXportOps* r) {
    // These lambdas capture nothing and find the case's function through S() at the time of the
    // call. One table can therefore serve all cases, and a case may set or replace a function
    // between two calls. The group, folder and cabinet ids of this query are not passed on.
    r->user_query = [](KovServer* c, const char* u, const char* g, KovAgid, KovFid, KovCid,
                       KovCSRowCallback row) {
        return Run("user_query", S().user_query, c, u, g, row);
    };
    r->user_add = [](KovServer* c, KovUser* u, KovPasswdRC* rc) {
        return Run("user_add", S().user_change, "user_add", c, u, nullptr, rc);
    };
    r->user_update = [](KovServer* c, KovUser* u, const char* pw, KovPasswdRC* rc) {
        return Run("user_update", S().user_change, "user_update", c, u, pw, rc);
    };
    r->user_delete = [](KovServer* c, KovUser* u) {
        return Run("user_delete", S().user_change, "user_delete", c, u, nullptr, nullptr);
    };
    // The count is kept under "get_id", not under the member's name. The case's function writes
    // the number through the pointer; when none is set, the pointed-to value stays as the caller
    // left it.
    r->user_group_get_id = [](KovServer* c, std::int32_t is_user, std::int32_t mode, KovId* n) {
        return Run("get_id", S().get_id, c, is_user, mode, n);
    };
    r->user_group_id_query = [](KovServer* c, KovId id, KovCSRowCallback row) {
        return Run("rights_query", S().rights_query, c, id, row);
    };
    r->user_group_id_add = [](KovServer* c, KovUser* u, KovUser* hu, KovGroup* hg,
                              KovUsrGrpIdPerms p) {
        return Run("rights_add", S().rights_change, "rights_add", c, u, hu, hg, p);
    };
    r->user_group_id_update = [](KovServer* c, KovUser* u, KovUser* hu, KovGroup* hg,
                                 KovUsrGrpIdPerms p) {
        return Run("rights_update", S().rights_change, "rights_update", c, u, hu, hg, p);
    };
    // The operation takes no permissions, but rights_change has a parameter for them, so 0 fills
    // the place.
    r->user_group_id_delete = [](KovServer* c, KovUser* u, KovUser* hu, KovGroup* hg) {
        return Run("rights_delete", S().rights_change, "rights_delete", c, u, hu, hg, 0u);
    };
    r->group_add = [](KovServer* c, KovGroup* g) {
        return Run("group_add", S().group_change, "group_add", c, g, nullptr, 0);
    };
    // Of the five group changes this is the one with an owner. The others pass 0 there, so a case
    // should test the name before it checks the value.
    r->group_update = [](KovServer* c, KovGroup* g, KovId owner) {
        return Run("group_update", S().group_change, "group_update", c, g, nullptr, owner);
    };
    r->group_delete = [](KovServer* c, KovGroup* g) {
        return Run("group_delete", S().group_change, "group_delete", c, g, nullptr, 0);
    };
    r->group_add_user = [](KovServer* c, KovGroup* g, KovUser* u) {
        return Run("group_add_user", S().group_change, "group_add_user", c, g, u, 0);
    };
    r->group_delete_user = [](KovServer* c, KovGroup* g, KovUser* u) {
        return Run("group_delete_user", S().group_change, "group_delete_user", c, g, u, 0);
    };
    r->cabinet_id_query = [](KovServer* c, KovCid cid, KovCSRowCallback row) {
        return Run("cabinet_id_query", S().cabinet_id_query, c, cid, row);
    };
    r->cabinet_add = [](KovServer* c, KovCabinet* cab) {
        return Run("cabinet_add", S().cabinet_change, "cabinet_add", c, cab, 0);
    };
    r->cabinet_update = [](KovServer* c, KovCabinet* cab) {
        return Run("cabinet_update", S().cabinet_change, "cabinet_update", c, cab, 0);
    };
    r->cabinet_delete = [](KovServer* c, KovCabinet* cab) {
        return Run("cabinet_delete", S().cabinet_change, "cabinet_delete", c, cab, 0);
    };
    r->cabinet_id_add = [](KovServer* c, KovCabinet* cab, KovId id) {
        return Run("cabinet_id_add", S().cabinet_change, "cabinet_id_add", c, cab, id);
    };
    r->cabinet_id_update = [](KovServer* c, KovCabinet* cab, KovId id) {
        return Run("cabinet_id_update", S().cabinet_change, "cabinet_id_update", c, cab, id);
    };
    r->cabinet_id_delete = [](KovServer* c, KovCabinet* cab, KovId id) {
        return Run("cabinet_id_delete", S().cabinet_change, "cabinet_id_delete", c, cab, id);
    };
    // The folder id travels in the parameter that carries a user or group id for the cabinet_id_
    // slots. The operation name is what tells the case the two apart.
    r->cabinet_folder_add = [](KovServer* c, KovCabinet* cab, KovFid fid) {
        return Run("cabinet_folder_add", S().cabinet_change, "cabinet_folder_add", c, cab, fid);
    };
    r->cabinet_folder_delete = [](KovServer* c, KovCabinet* cab, KovFid fid) {
        return Run("cabinet_folder_delete", S().cabinet_change, "cabinet_folder_delete", c, cab,
                   fid);
    };
    r->printer_query = [](KovServer* c, KovCSRowCallback row) {
        return Run("printer_query", S().printer_query, c, row);
    };
    // The result is cleared before the script runs, so a caller finds null and not an
    // uninitialised pointer when no function is set, or when the case's function fails without
    // writing.
    r->system_get_info = [](KovServer* c, KovSystem** system) {
        *system = nullptr;
        return Run("system_get_info", S().system_get_info, c, system);
    };
}

// The slots of notes (the user's view texts share the applications' slots).
inline void AddNotesAndViews(KovXportOps* r) {
    r->ann_query = [](KovServer* c, KovAgid agid, KovServer* owner, KovDocHandle* h,
                      KovCSRowCallback row) {
        return Run("ann_query", S().ann_query, c, agid, owner, h, row);
    };
    // The three note changes pass the same arguments in the same order, which lets one function
    // handle them all and branch on the name alone.
    r->ann_add = [](KovServer* c, KovApplGroup* g, KovDoc* d, KovAnn* a) {
        return Run("ann_add", S().ann_change, "ann_add", c, g, d, a);
    };
    r->ann_delete = [](KovServer* c, KovApplGroup* g, KovDoc* d, KovAnn* a) {
        return Run("ann_delete", S().ann_change, "ann_delete", c, g, d, a);
    };
    r->ann_update = [](KovServer* c, KovApplGroup* g, KovDoc* d, KovAnn* a) {
        return Run("ann_update", S().ann_change, "ann_update", c, g, d, a);
    };
}

// The slots of option sets and server printing.
inline void AddPrinting(KovXportOps* r) {
    r->printer_options_query = [](KovServer* c, KovCSRowCallback row) {
        return Run("printer_options_query", S().printer_options_query, c, row);
    };
    r->printer_options_add = [](KovServer* c, KovPrinterOptions* o) {
        return Run("printer_options_add", S().printer_options_change, "printer_options_add", c, o);
    };
    r->printer_options_update = [](KovServer* c, KovPrinterOptions* o) {
        return Run("printer_options_update", S().printer_options_change, "printer_options_update",
                   c, o);
    };
    r->printer_options_delete = [](KovServer* c, KovPrinterOptions* o) {
        return Run("printer_options_delete", S().printer_options_change, "printer_options_delete",
                   c, o);
    };
    // The document call-back is handed to the case, not run here. How many documents are fetched,
    // and whether any are, is up to the case's function; with none set the call answers 8 and the
    // call-back is never run.
    r->doc_bulk_print = [](KovServer* c, KovPrinter* p, const char* options, const char* notes,
                           std::int32_t option, KovCSBulkPrintDocFunc next) {
        return Run("doc_bulk_print", S().doc_bulk_print, c, p, options, notes, option, next);
    };
    r->printer_add = [](KovServer* c, KovPrinter* p) {
        return Run("printer_add", S().printer_change, "printer_add", c, p);
    };
    r->printer_update = [](KovServer* c, KovPrinter* p) {
        return Run("printer_update", S().printer_change, "printer_update", c, p);
    };
    r->printer_delete = [](KovServer* c, KovPrinter* p) {
        return Run("printer_delete", S().printer_change, "printer_delete", c, p);
    };
    // Both holder pointers are passed on untouched, so the case's function can check which of user
    // and group the library filled in.
    r->printer_id_add = [](KovServer* c, KovPrinter* p, KovUser* u, KovGroup* g) {
        return Run("printer_id_add", S().printer_id_change, "printer_id_add", c, p, u, g);
    };
    r->printer_id_delete = [](KovServer* c, KovPrinter* p, KovUser* u, KovGroup* g) {
        return Run("printer_id_delete", S().printer_id_change, "printer_id_delete", c, p, u, g);
    };
    // This query reports through a KovCSIdCallback, not the row call-back of the other queries, so
    // Deliver() does not fit it: that helper takes a KovCSRowCallback.
    r->printer_id_query = [](KovServer* c, KovPrinter* p, KovCSIdCallback id) {
        return Run("printer_id_query", S().printer_id_query, c, p, id);
    };
    // As with system_get_info, the text is set to null first, so an unscripted call leaves the
    // caller a null to test.
    r->doc_printer_options = [](KovServer* c, KovApplGroup* g, KovDoc* d, char** options) {
        *options = nullptr;
        return Run("doc_printer_options", S().doc_printer_options, c, g, d, options);
    };
}

// The slots of storing and deleting documents.
inline void AddStoring(CsOpTable* t) {
    // This function takes the whole table because its slots sit at two levels: this one directly
    // in CsOpTable, the two below in its req part. The call is counted as "doc_add", after the
    // script's member, not the table's.
    t->doc_add_to_set = [](KovServer* c, KovApplGroup* g, KovStorageSet* set, KovField* v,
                           KovDocHandle* h, char in, char store, KovCSGetDataFunc data) {
        return Run("doc_add", S().doc_add, c, g, set, v, h, in, store, data);
    };
    // The count comes before the array, and docs stands for n documents. A case that inspects them
    // must stay below n.
    t->req.doc_delete = [](KovServer* c, KovApplGroup* g, std::uint16_t n, KovDoc* docs) {
        return Run("doc_delete", S().doc_delete, c, g, n, docs);
    };
    t->req.storage_set_query = [](KovServer* c, KovCSRowCallback row) {
        return Run("storage_set_query", S().storage_set_query, c, row);
    };
    // The storage sets a store reads are the documents' slot.
}

// The slots of documents and resource groups.
inline void AddDocuments(CsOpTable* t) {
    // The two unnamed numbers between the note flag and the call-back are dropped, and the rest
    // keep their order. The segment, offset and length do reach the case, so it can check which
    // part of a large object was asked for.
    t->doc_get = [](KovServer* c, KovApplGroup* g, KovAppl* a, KovStorageSet* set, KovDoc* d,
                    KovResHandle* res, char type, char comp, char ann, std::int32_t, std::uint32_t,
                    KovCSDataCallback data, KovLargeObject* lo, std::uint32_t segment,
                    std::uint32_t offset, std::uint32_t length) -> KovCS {
        return Run("doc_get", S().doc_get, c, g, a, set, d, res, type, comp, ann, data, lo, segment,
                   offset, length);
    };
    // The data call-back goes to the case's function, which plays the server by calling it with
    // the bytes of the resource. The unnamed number before it is not passed on.
    t->res_get = [](KovServer* c, KovApplGroup* g, KovStorageSet* set, char comp,
                    KovResHandle* handle, std::uint32_t, KovCSDataCallback data) -> KovCS {
        return Run("res_get", S().res_get, c, g, set, comp, handle, data);
    };
    t->req.res_handle_get_info = [](KovServer* c, KovAgid agid, KovServer* owner, KovRid rid,
                                    KovResHandle** handle) -> KovCS {
        *handle = nullptr;
        return Run("res_handle_get_info", S().res_handle_get_info, c, agid, owner, rid, handle);
    };
    // The node-server function is dropped, so a scripted storage set has to be complete when the
    // case returns it. The result is cleared first, as in the handle read above.
    t->req.storage_set_get_info = [](KovServer* c, KovSid sid, KovServer* owner,
                                     KovCSNodeServerFunc, KovStorageSet** set) -> KovCS {
        *set = nullptr;
        return Run("storage_set_get_info", S().storage_set_get_info, c, sid, owner, set);
    };
}

// The table whose slots run the script: each counts its call and runs the
// case's function, or answers 8 when the case set none.
inline const CsOpTable& ScriptTable() {
    // Being static, the table keeps its address for the whole process, which CsSetOps needs
    // because it is given a pointer. Sharing it between cases is harmless: it holds no state of a
    // case, and its slots go through g_script.
    static const CsOpTable table = [] {
        // Slots that neither this function nor the Add... functions assign stay null. When the
        // library starts to use another operation, it needs a slot here first, or the tests will
        // call through a null pointer.
        CsOpTable t{};
        t.login = [](KovServer* c, const char* u, const char* p, KovUser* row) -> KovCS {
            ++S().calls["login"];
            return S().login ? S().login(c, u, p, row) : 8;
        };
        t.unified_login = [](KovServer* c, KovUser* row) -> KovCS {
            ++S().calls["unified_login"];
            return S().unified_login ? S().unified_login(c, row) : 8;
        };
        // An unscripted logoff succeeds with 0, so a case can end its sessions without scripting
        // it. The disconnect and timeout slots do the same.
        t.req.server_logoff = [](KovServer* c) -> KovCS {
            ++S().calls["logoff"];
            return S().logoff ? S().logoff(c) : 0;
        };
        t.req.server_disconnect = [](KovServer* c) -> KovCS {
            ++S().calls["disconnect"];
            return S().disconnect ? S().disconnect(c) : 0;
        };
        // The pointer is cleared before the script is asked, so the default answer of 8 comes with
        // a null version record.
        t.req.server_version = [](KovServer* c, KovServerVersion** v) -> KovCS {
            ++S().calls["version"];
            *v = nullptr;
            return S().version ? S().version(c, v) : 8;
        };
        t.req.file_get = [](KovServer* c, const char* name, KovCSDataCallback data) -> KovCS {
            ++S().calls["file_get"];
            return S().file_get ? S().file_get(c, name, data) : 8;
        };
        // Three of the operation's arguments are left out: the text between the security ids and
        // the folder condition, the query type and the number pointer. A case sees which ids and
        // which condition were asked for, and the call-back to deliver rows to.
        t.req.folder_query = [](KovServer* c, const char* sec_ids, const char*,
                                const char* folder_cond, KovFolderQueryType, std::uint32_t*,
                                KovCSRowCallback row) -> KovCS {
            ++S().calls["folder_query"];
            return S().folder_query ? S().folder_query(c, sec_ids, folder_cond, row) : 8;
        };
        t.req.cabinet_query = [](KovServer* c, KovCid, const char*, const char* sec_ids,
                                 KovCSRowCallback row) -> KovCS {
            ++S().calls["cabinet_query"];
            return S().cabinet_query ? S().cabinet_query(c, sec_ids, row) : 8;
        };
        t.req.group_query = [](KovServer* c, const char* user_cond, const char* group_cond, KovAgid,
                               KovFid, KovCid, KovCSRowCallback row) -> KovCS {
            ++S().calls["group_query"];
            // groups_query wins when both functions are set. Either way the call is counted once,
            // as "group_query", so a case that sets groups_query still looks under that key.
            if (S().groups_query) return S().groups_query(c, user_cond, group_cond, row);
            return S().group_query ? S().group_query(c, user_cond, row) : 8;
        };
        t.group_query_special = [](KovServer* c) -> KovCS {
            ++S().calls["group_query_special"];
            return S().group_query_special ? S().group_query_special(c) : 8;
        };
        t.server_timeout = [](KovServer* c) -> KovCS {
            ++S().calls["timeout"];
            return S().timeout ? S().timeout(c) : 0;
        };
        // Clearing the result first means a read that fails, or is not scripted, leaves null.
        // FolderTest::Serve scripts this slot with a fresh heap copy for each read.
        t.req.folder_get_info = [](KovServer* c, KovFid fid, KovServer* link, const char* sec_ids,
                                   KovFolder** folder) -> KovCS {
            ++S().calls["folder_get_info"];
            *folder = nullptr;
            return S().folder_get_info ? S().folder_get_info(c, fid, link, sec_ids, folder) : 8;
        };
        t.req.folder_delete = [](KovServer* c, KovFid fid) -> KovCS {
            ++S().calls["folder_delete"];
            return S().folder_delete ? S().folder_delete(c, fid) : 8;
        };
        t.req.segment_query = [](KovServer* c, KovServer* owner, const char* condition,
                                 KovCSRowCallback row) -> KovCS {
            ++S().calls["segment_query"];
            return S().segment_query ? S().segment_query(c, owner, condition, row) : 8;
        };
        t.req.named_query_query = [](KovServer* c, KovFid fid, KovServer* owner,
                                     KovCSRowCallback row) -> KovCS {
            ++S().calls["named_query_query"];
            return S().named_query_query ? S().named_query_query(c, fid, owner, row) : 8;
        };
        // The case gets the parts that shape a search: the where text, the segment, the text and
        // note searches, the order and the hit limit. The unnamed 8-bit value, number pointer and
        // 32-bit value are not shown to it.
        t.req.doc_query = [](KovServer* c, KovApplGroup* group, const char* where, KovDBSeg* seg,
                             KovTextSearch* terms, KovAnnSearch* note, std::uint8_t,
                             char note_search, const char* order_by, std::int32_t max_hits,
                             std::int32_t*, std::uint32_t, KovCSRowCallback row) -> KovCS {
            ++S().calls["doc_query"];
            return S().doc_query ? S().doc_query(c, group, where, seg, terms, note, note_search,
                                                 order_by, max_hits, row)
                                 : 8;
        };
        // A slot that counts its call and runs the case's function, or
        // answers 8.
#define CSVTEST_SLOT(slot, ...) \
    ++S().calls[#slot];         \
    return S().slot ? S().slot(__VA_ARGS__) : 8
        t.req.applgroup_query = [](KovServer* c, std::int32_t full, std::int32_t, std::int32_t,
                                   const char* sec_ids, const char* name_cond,
                                   const char* appl_cond, KovFid, KovCSRowCallback row) -> KovCS {
            // Run counts the call itself and the return skips the macro below, so a call is
            // counted once under "applgroup_query" whichever function answers it.
            if (S().sec_id_applgroup_query) {
                return Run("applgroup_query", S().sec_id_applgroup_query, c, sec_ids, row);
            }
            // The macro expands to two statements, a count and a return, so it must stand in a
            // braced block: as the body of an unbraced if, the return would run regardless. It
            // takes the count's key from the member's name, so renaming a Script member also
            // renames its key.
            CSVTEST_SLOT(applgroup_query, c, full, sec_ids, name_cond, appl_cond, row);
        };
        t.req.applgroup_get_info = [](KovServer* c, KovAgid agid, const char* sec_ids,
                                      KovApplGroup** group) -> KovCS {
            CSVTEST_SLOT(applgroup_get_info, c, agid, sec_ids, group);
        };
        t.req.applgroup_index_get_info = [](KovServer* c, KovApplGroup* g, std::uint16_t* count,
                                            KovApplGroupIndex** indexes) -> KovCS {
            CSVTEST_SLOT(applgroup_index_get_info, c, g, count, indexes);
        };
        // The number n is the length of the indexes array and is passed just before it, so the
        // case's function can walk the array without going past its end.
        t.req.applgroup_add = [](KovServer* c, KovApplGroup* g, KovSid sid, std::uint16_t n,
                                 KovApplGroupIndex* indexes) -> KovCS {
            CSVTEST_SLOT(applgroup_add, c, g, sid, n, indexes);
        };
        t.req.applgroup_update = [](KovServer* c, KovApplGroup* g, KovSid sid, std::uint16_t n,
                                    KovApplGroupIndex* indexes, std::int32_t force) -> KovCS {
            CSVTEST_SLOT(applgroup_update, c, g, sid, n, indexes, force);
        };
        t.req.applgroup_delete = [](KovServer* c, KovApplGroup* g) -> KovCS {
            CSVTEST_SLOT(applgroup_delete, c, g);
        };
        t.req.applgroup_id_query = [](KovServer* c, KovAgid agid, KovCSRowCallback row) -> KovCS {
            CSVTEST_SLOT(applgroup_id_query, c, agid, row);
        };
        t.req.applgroup_id_get_info = [](KovServer* c, KovAgid agid, KovId id,
                                         KovIdApplGroup** row) -> KovCS {
            CSVTEST_SLOT(applgroup_id_get_info, c, agid, id, row);
        };
        // Here the id comes before the row, while appl_id_add and appl_id_update of the script
        // take the row first and the id last.
        t.req.applgroup_id_add = [](KovServer* c, KovAgid agid, KovId id,
                                    KovIdApplGroup* row) -> KovCS {
            CSVTEST_SLOT(applgroup_id_add, c, agid, id, row);
        };
        t.req.applgroup_id_update = [](KovServer* c, KovAgid agid, KovId id,
                                       KovIdApplGroup* row) -> KovCS {
            CSVTEST_SLOT(applgroup_id_update, c, agid, id, row);
        };
        t.req.applgroup_id_delete = [](KovServer* c, KovAgid agid, KovId id) -> KovCS {
            CSVTEST_SLOT(applgroup_id_delete, c, agid, id);
        };
        t.req.appl_add = [](KovServer* c, KovAgid agid, KovAppl* a) -> KovCS {
            CSVTEST_SLOT(appl_add, c, agid, a);
        };
        t.req.appl_update = [](KovServer* c, KovAgid agid, KovAppl* a) -> KovCS {
            CSVTEST_SLOT(appl_update, c, agid, a);
        };
        t.req.appl_delete = [](KovServer* c, KovApplGroup* g, KovAid aid) -> KovCS {
            CSVTEST_SLOT(appl_delete, c, g, aid);
        };
        t.req.appl_id_query = [](KovServer* c, KovAgid agid, KovAid aid,
                                 KovCSRowCallback row) -> KovCS {
            CSVTEST_SLOT(appl_id_query, c, agid, aid, row);
        };
        t.req.appl_id_get_info = [](KovServer* c, KovAgid agid, KovAid aid, KovId id,
                                    KovIdAppl** row) -> KovCS {
            CSVTEST_SLOT(appl_id_get_info, c, agid, aid, id, row);
        };
        // The views' tests script both changes in one slot that is told
        // which; the applications' tests script each alone.
        t.req.appl_id_add = [](KovServer* c, KovAgid agid, KovServer* owner, KovAid aid,
                               KovIdAppl* row, KovId id) -> KovCS {
            // The check comes before the macro so that a call reaches one function and is counted
            // once. Both paths use the key "appl_id_add", so expectations on the count hold for
            // either style of script.
            if (S().appl_id_change)
                return Run("appl_id_add", S().appl_id_change, "appl_id_add", c, agid, owner, aid,
                           row, id);
            CSVTEST_SLOT(appl_id_add, c, agid, aid, row, id);
        };
        t.req.appl_id_update = [](KovServer* c, KovAgid agid, KovServer* owner, KovAid aid,
                                  KovIdAppl* row, KovId id) -> KovCS {
            if (S().appl_id_change)
                return Run("appl_id_update", S().appl_id_change, "appl_id_update", c, agid, owner,
                           aid, row, id);
            CSVTEST_SLOT(appl_id_update, c, agid, aid, row, id);
        };
        // The owner session is dropped, and appl_id_change is not consulted: a case that scripts
        // the other two changes through it still has to set appl_id_delete by itself.
        t.req.appl_id_delete = [](KovServer* c, KovAgid agid, KovServer*, KovAid aid,
                                  KovId id) -> KovCS {
            CSVTEST_SLOT(appl_id_delete, c, agid, aid, id);
        };
        t.req.folder_add = [](KovServer* c, KovFolder* f) -> KovCS {
            CSVTEST_SLOT(folder_add, c, f);
        };
        t.req.folder_update = [](KovServer* c, KovFolder* f) -> KovCS {
            CSVTEST_SLOT(folder_update, c, f);
        };
        t.req.folder_id_add = [](KovServer* c, KovFolder* f, KovId id) -> KovCS {
            CSVTEST_SLOT(folder_id_add, c, f, id);
        };
        t.req.folder_id_update = [](KovServer* c, KovFolder* f, KovId id) -> KovCS {
            CSVTEST_SLOT(folder_id_update, c, f, id);
        };
        t.req.folder_id_delete = [](KovServer* c, KovFid fid, KovId id) -> KovCS {
            CSVTEST_SLOT(folder_id_delete, c, fid, id);
        };
        t.req.folder_id_query = [](KovServer* c, KovFid fid, KovCSRowCallback row) -> KovCS {
            CSVTEST_SLOT(folder_id_query, c, fid, row);
        };
        // The maps array has n entries, pairs of group field numbers as FolderSpec::Map makes
        // them. The update below takes no application id, so the two script functions differ in
        // that argument.
        t.req.folder_applgroup_add = [](KovServer* c, KovFid fid, KovAgid agid, KovAid aid,
                                        std::uint16_t n, KovFolAgFld* maps) -> KovCS {
            CSVTEST_SLOT(folder_applgroup_add, c, fid, agid, aid, n, maps);
        };
        t.req.folder_applgroup_update = [](KovServer* c, KovFid fid, KovAgid agid, std::uint16_t n,
                                           KovFolAgFld* maps) -> KovCS {
            CSVTEST_SLOT(folder_applgroup_update, c, fid, agid, n, maps);
        };
        t.req.folder_applgroup_delete = [](KovServer* c, KovFid fid, KovAgid agid,
                                           KovAid aid) -> KovCS {
            CSVTEST_SLOT(folder_applgroup_delete, c, fid, agid, aid);
        };
#undef CSVTEST_SLOT
        // This slot returns a session, not a code, and hands back the one it got. A case can note
        // the cancel or act on the session, but cannot make the call fail.
        t.req.cancel = [](KovServer* c) -> KovServer* {
            ++S().calls["cancel"];
            if (S().cancel) S().cancel(c);
            return c;
        };
        // No slot is assigned twice among these five and the code above, so their order does not
        // matter. If two ever set the same slot, the later one would silently win.
        AddAdministration(&t.req);
        AddNotesAndViews(&t.req);
        AddPrinting(&t.req);
        AddStoring(&t);
        AddDocuments(&t);
        return t;
    }();
    return table;
}

// Delivers a heap record to a row callback as a request layer does: the
// callback keeps it (0) or hands it back, and then it is freed here.
template <typename Record>
int Deliver(KovServer* c, KovCSRowCallback row, Record* record) {
    // The call-back gets the session's row_user_data, so whoever issued the query must have set it
    // before rows are delivered. A result of 0 means the record was kept, whatever the variable's
    // name suggests; any other value means it was handed back.
    const int kept = row(c->row_user_data, record);
    // The record must come from the C allocator, as the makers below get theirs from calloc. Only
    // its own block is freed, so anything it points to on the heap would need separate care. In
    // both outcomes the caller must not touch the record after this function returns.
    if (kept != 0) std::free(record);
    return kept;
}

// Folder("Loans", 3) gives a record with fid 3, the name "Loans" and the description "about
// Loans". The owner is stored as a plain pointer and is not taken over.
inline KovFolderPartial* Folder(const char* name, std::int32_t fid = 1,
                                KovServer* owner = nullptr) {
    auto* f = static_cast<KovFolderPartial*>(std::calloc(1, sizeof(KovFolderPartial)));
    f->fid = fid;
    // The copy stops one byte short of the field, and calloc has zeroed that last byte, so a name
    // that is too long is cut but still terminated. The other makers here rely on the same
    // pairing.
    std::strncpy(f->name, name, sizeof f->name - 1);
    std::snprintf(f->description, sizeof f->description, "about %s", name);
    f->owner = owner;
    return f;
}

// The caller owns the new record until it passes it to Deliver(), which gives it to the library or
// frees it. Fields other than number, name and description are zero.
inline KovGroup* Group(const char* name, std::int32_t gid) {
    auto* g = static_cast<KovGroup*>(std::calloc(1, sizeof(KovGroup)));
    g->gid = gid;
    std::strncpy(g->name, name, sizeof g->name - 1);
    std::snprintf(g->description, sizeof g->description, "about %s", name);
    return g;
}

// A user or group of a server, by name and number.
struct Holder {
    // This is a borrowed pointer. ReadHolders copies the text into the records it delivers, so the
    // string has to last until that call returns and no longer.
    const char* name;
    KovId number;
    bool group;
};

// Reads every user and every group of `s` into its lists, the user and
// group queries delivering `holders`.
inline void ReadHolders(CsvServer* s, std::vector<Holder> holders) {
    // The lambdas may capture the local list by reference because the queries run further down in
    // this same function and both slots are emptied before it returns. Returning earlier would
    // leave the script with a dangling reference.
    S().user_query = [&](KovServer* c, const char*, const char*, KovCSRowCallback row) -> KovCS {
        for (const Holder& h : holders) {
            if (h.group) continue;
            // Every user needs a block of its own, because the call-back may keep the record it is
            // given.
            auto* u = static_cast<KovUser*>(std::calloc(1, sizeof(KovUser)));
            std::strncpy(u->userid, h.name, sizeof u->userid - 1);
            u->uid = h.number;
            Deliver(c, row, u);
        }
        return 0;
    };
    S().groups_query = [&](KovServer* c, const char*, const char*, KovCSRowCallback row) -> KovCS {
        for (const Holder& h : holders) {
            if (h.group) Deliver(c, row, Group(h.name, h.number));
        }
        return 0;
    };
    // The calls made here stay in the script's counts under "user_query" and "group_query". A case
    // that counts its own queries should compare with the value after this point, or reset it.
    EXPECT_EQ(CsvRetrieveUsers(s).rc, 0);
    EXPECT_EQ(CsvRetrieveGroups(s).rc, 0);
    // Functions the case had put in these two slots are lost, not restored, so it should script
    // its own after calling this. With groups_query empty, later group queries go to group_query
    // again, or answer 8.
    S().user_query = nullptr;
    S().groups_query = nullptr;
}

// Only the name is filled in, so the cabinet's number is 0. A case with several cabinets has to
// give each its number before delivering it.
inline KovCabinet* Cabinet(const char* name) {
    auto* c = static_cast<KovCabinet*>(std::calloc(1, sizeof(KovCabinet)));
    std::strncpy(c->name, name, sizeof c->name - 1);
    return c;
}

// A logon that succeeds as user 7 with authority `admin` and makes the
// security-id list a logon makes.
inline std::function<KovCS(KovServer*, const char*, const char*, KovUser*)> Accepts(
    std::uint16_t admin = 0) {
    // The authority is captured by value because the returned function is stored in the script and
    // runs long after this call has ended.
    return [admin](KovServer* c, const char* user, const char*, KovUser* row) -> KovCS {
        row->uid = 7;
        row->admin = admin;
        std::strncpy(row->userid, user, sizeof row->userid - 1);
        // The session receives a security-id record and a list text that are both heap blocks; the
        // text is a strdup copy and not the literal, so it can be changed or freed like one the
        // request layer made.
        c->sec_id = static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId)));
        c->sec_id->user = 7;
        // The 7 appears three times, as the row's uid, as the record's user and in this text, and
        // the authority twice. They describe one user, so change them together.
        c->sec_id->list = strdup("IN (7, 80001)");
        c->sec_id->authority = admin;
        return 0;
    };
}

// A case with the library started (its install base an empty scratch
// tree) and the script installed; the library is ended after the case.
class ScriptedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The script goes in before its table, and the table before CsvInit, so an operation that
        // runs during the start already finds both. Reversing the first two steps would open a gap
        // in which a slot meets a null script.
        g_script = &script_;
        CsSetOps(&ScriptTable());
        tree_ = zeltest::MakeScratchDir("csv");
        const CsvInitParms p = Parms(tree_.c_str());
        // CsvInit answers 1 for success, unlike the operations, where 0 is success. A failure here
        // is fatal: googletest then skips the body of the case but still runs TearDown.
        ASSERT_EQ(CsvInit(&p), 1);
    }
    void TearDown() override {
        // The library ends while the table and script are still in place, so operations it runs on
        // the way out reach the script. The table is taken out before g_script becomes null, which
        // mirrors the order in SetUp.
        CsvTerm();
        CsSetOps(nullptr);
        g_script = nullptr;
    }

    // Logs on with the script's logon (Accepts() unless the case set one).
    CsvServer* LogOn(const char* server = "srv:1445", char type = 'T') {
        // The default is stored in the script, so it also serves later logons of the case, and
        // each of them is user 7 with authority 0. A case that wants another authority sets
        // Accepts(n) before its first logon.
        if (!script_.login) script_.login = Accepts();
        CsvServer* s = nullptr;
        // The check below does not stop the case, and s starts out null. After a failed logon a
        // case may therefore go on with a null session, and the recorded failure shows the reason
        // why.
        const CsvStatus st = CsvLogon(server, nullptr, "user", "pw", type, 0, "/data", &s);
        EXPECT_EQ(st.rc, CSV_RC_SUCCESS) << st.reason;
        return s;
    }

    // googletest makes a new fixture object for each case, so the functions and counts start empty
    // and nothing a case scripts leaks into the next.
    Script script_;
    std::string tree_;
};

// A hit made by hand, outside any folder or list: its group, application,
// handle and document, linked as a listed hit links them. Fixtures that
// hand a single hit or its documents to the library take it as a base.
struct HandMadeHit {
    // The members are already zeroed when this body runs, so what remains is to point the document
    // at its handle and the hit at its document and group. The application is linked to nothing
    // here; a fixture that needs it in the record sets that itself.
    HandMadeHit() {
        kov_.handle = &handle_;
        hit_.doc = &kov_;
        hit_.group = &group_;
    }
    // The hit and the document hold addresses of members of this same object. A copy would still
    // point into the original, and dangle once that is gone, so copying is ruled out, and moving
    // with it.
    HandMadeHit(const HandMadeHit&) = delete;
    HandMadeHit& operator=(const HandMadeHit&) = delete;

    KovApplGroup group_{};
    KovAppl appl_{};
    KovDocHandle handle_{};
    KovDoc kov_{};
    CsvHit hit_{};
};

}  // namespace zelcsvtest

#endif  // TESTS_CLIENT_CSVTEST_H_
