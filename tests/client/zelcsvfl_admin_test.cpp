// Folder administration against scripted folder operations: what an add
// sends for a definition (names cut to the record, permissions, masks,
// operators and date defaults converted), a definition read back, the
// folders a name may reach (listed, of this server), application groups
// and applications in a folder (an unknown application sends nothing), a
// folder's permission rows, and copies to a server below level 7128.
#include <memory>
#include <string>
#include <vector>

#include "client/zelcsvap.h"
#include "client/zelcsvfl.h"
#include "tests/client/csvtest.h"
#include "wire/zelxdr.h"
#include "zelcsv/csv_folder.h"
#include "zelcsv/csv_folderadmin.h"

namespace zelcsvfl_admin_test {

using namespace zelcsvtest;

// A definition named `name` with the criteria Account (a string) and Date
// (a date of type 'I').
struct Definition {
    // def.fields points into this same object, so a Definition has to stay where it was built: a
    // copy's def.fields would still refer to the first object's array. The tests change fields[]
    // and def directly before a call, and both views see the change.
    CsvFolderFieldInfo fields[2] = {};
    CsvFolderDefinition def{};

    // The name is copied without a length check, so it has to fit CsvFolderDefinition::name. That
    // member is longer than the record's: one test passes 70 characters to see them cut to 60.
    explicit Definition(const char* name) {
        std::strcpy(def.name, name);
        std::strcpy(def.description, "test folder");
        def.search_type = 'D';
        def.perms = 0x1;
        def.hit_limit = 200;
        std::strcpy(fields[0].name, "Account");
        fields[0].type = 'S';
        fields[0].map_type = 1;
        fields[0].query_order = fields[0].dspl_order = 1;
        fields[0].ops = 0x1;
        fields[0].def_op = 0x1;
        fields[0].mask = 0x1;
        fields[0].limits.string_wild = 'N';
        std::strcpy(fields[1].name, "Date");
        fields[1].type = 'I';
        fields[1].qual = 'D';
        fields[1].map_type = 1;
        fields[1].query_order = fields[1].dspl_order = 2;
        // The default operator 0x400 is also among the allowed ones here, which makes 0x401 the
        // value a read-back must show. A test that changes ops has to set it anew as a whole.
        fields[1].ops = 0x1 | 0x400;
        fields[1].def_op = 0x400;
        fields[1].limits.integer.min = -5;
        fields[1].limits.integer.max = 100000;
        std::strcpy(fields[1].limits.integer.date_fmt, "%m/%d/%y");
        // 'M' is a date default that passes the conversion unchanged, so the plain definition
        // survives a round trip. Tests that want a rejected code overwrite it.
        fields[1].limits.integer.datedef_type = 'M';
        fields[1].limits.integer.datedef_arg = -1;
        def.field_count = 2;
        def.fields = fields;
    }
};

// Plays a server that holds folders_. Store() puts a folder there through a real add, the scripted
// query and read serve it to a session, and adds made by the test itself land in added_. Tests
// script the remaining operations themselves and check what reached them.
class FolderAdmin : public ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // The server's folders: the list delivers those the condition
        // names, a read delivers a copy of the stored record.
        script_.folder_query = [this](KovServer* c, const char*, const char* cond,
                                      KovCSRowCallback row) -> KovCS {
            for (auto& [name, folder] : folders_) {
                // A folder owned by another server is shown with that server's name: Claims owned
                // by "far" is listed as "Claims (far)". The map key stays the bare name.
                const std::string shown = folder->owner != nullptr
                                              ? name + " (" + folder->owner->server_name + ")"
                                              : name;
                // A null condition lists all folders. Otherwise the quoted name has to occur in
                // the condition, and the quotes make it a match of the whole name: 'Loans' does
                // not pick up a folder Loans2. The comparison respects case, so 'loans' finds
                // nothing.
                if (cond != nullptr &&
                    std::string(cond).find("'" + shown + "'") == std::string::npos)
                    continue;
                Deliver(c, row, Folder(name.c_str(), folder->fid, folder->owner));
            }
            return 0;
        };
        script_.folder_get_info = [this](KovServer*, KovFid fid, KovServer*, const char* sec_ids,
                                         KovFolder** out) -> KovCS {
            // The restriction is noted before the folder is looked up, so a read that finds
            // nothing still counts. A null becomes "<null>", because a std::string cannot be built
            // from a null pointer.
            read_with_.push_back(sec_ids != nullptr ? sec_ids : "<null>");
            for (auto& [name, folder] : folders_) {
                // The first match in name order wins and the owner is not looked at. With Claims
                // and Loans both stored under 3, a read of 3 would deliver Claims.
                if (folder->fid != fid) continue;
                *out = static_cast<KovFolder*>(std::calloc(1, sizeof(KovFolder)));
                // The copy is deep and goes into zeroed memory, so the receiver may change or free
                // it without touching the stored folder. The fixture does not free it.
                EXPECT_EQ(ZelXDR_Copy(ZelXDR_KovFolder, folder.get(), *out), 1);
                return 0;
            }
            return 11;
        };
        script_.folder_add = [this](KovServer*, KovFolder* f) -> KovCS {
            // The record belongs to the caller of the operation, so a deep copy is kept for checks
            // made after the add has returned.
            added_.push_back(Kept(f));
            return 0;
        };
    }
    void TearDown() override {
        // The shared pointers release just the KovFolder itself. The field arrays, texts and
        // groups inside were allocated apart and have to go through ZelXDR_Free first. A test that
        // drops a record from added_ early must do the same.
        for (auto& [name, folder] : folders_) (void)ZelXDR_Free(ZelXDR_KovFolder, folder.get());
        for (auto& f : added_) (void)ZelXDR_Free(ZelXDR_KovFolder, f.get());
        ScriptedTest::TearDown();
    }

    // A copy of a record the test keeps (texts of defaults are copied too).
    static std::shared_ptr<KovFolder> Kept(const KovFolder* f) {
        // make_shared value-initializes the record, so the copy starts from zeroed members.
        // Whoever keeps the result has to pass it to ZelXDR_Free before the last pointer goes.
        auto copy = std::make_shared<KovFolder>();
        EXPECT_EQ(ZelXDR_Copy(ZelXDR_KovFolder, f, copy.get()), 1);
        return copy;
    }

    // Stores a folder built from `def` under `fid`, with one application
    // group `group` (its applications `appls`) mapping both fields.
    void Store(CsvFolderDefinition* def, KovFid fid, const char* group = nullptr,
               std::vector<const char*> appls = {}, KovServer* owner = nullptr) {
        // The add runs in a session of its own that is closed again, so the session a test opens
        // later starts without any trace of it in its folder list.
        CsvServer* s = LogOn("other:1445");
        std::shared_ptr<KovFolder> stored;
        // The fixture's handler is set aside while a capturing one takes the record, which keeps
        // stored folders out of added_. It has to be put back before returning, because the
        // temporary handler refers to the local variable stored.
        const auto add = script_.folder_add;
        script_.folder_add = [&](KovServer*, KovFolder* f) -> KovCS {
            stored = Kept(f);
            return 0;
        };
        // Building the record through the client's own add means the stored folder has already
        // been converted: a definition with perms 0x4 is stored with 0x6, and a name over 60
        // characters is stored cut.
        ASSERT_EQ(CsvAddFolder(s, 0, def).rc, CSV_RC_SUCCESS);
        CsvLogoff(s, 0);
        script_.folder_add = add;
        // The id and owner are a server's to give, so they are filled in after the add has
        // delivered the record.
        stored->fid = fid;
        stored->owner = owner;
        if (group != nullptr) {
            stored->ag_count = 1;
            stored->applgroups = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
            KovApplGroup& g = stored->applgroups[0];
            std::strcpy(g.name, group);
            // The same id as in Group(), so that a session's group entry and the folder's group
            // are the same group to the code under test.
            g.agid = 5000;
            g.exp_type = 'S';
            g.db_seg = 'N';
            g.appl_count = static_cast<std::uint16_t>(appls.size());
            // A group without applications gets a null array instead of a zero-sized allocation,
            // so code that walks it has to go by appl_count.
            g.appls = appls.empty()
                          ? nullptr
                          : static_cast<KovAppl*>(std::calloc(appls.size(), sizeof(KovAppl)));
            for (std::size_t i = 0; i < appls.size(); ++i) std::strcpy(g.appls[i].name, appls[i]);
            // ag_maps runs parallel to applgroups: one array per group, and in it one entry per
            // folder field. Both allocations become part of the record and are released with it.
            stored->ag_maps = static_cast<KovFolAgFld**>(std::calloc(1, sizeof(KovFolAgFld*)));
            stored->ag_maps[0] =
                static_cast<KovFolAgFld*>(std::calloc(stored->field_count, sizeof(KovFolAgFld)));
            for (std::uint16_t i = 0; i < stored->field_count; ++i) {
                // Folder field i maps to group field i, with 0xffff in second place. For the two
                // criteria this gives {0, 0xffff} and {1, 0xffff}, which the tests expect to read
                // back.
                stored->ag_maps[0][i] = {i, 0xffff};
            }
        }
        // The key is the name in the record, after any cutting. Storing a name again replaces the
        // folder, whose contents are freed first: Loans stored under 3 and then under 4 leaves one
        // folder with id 4.
        auto& slot = folders_[stored->name];
        if (slot != nullptr) (void)ZelXDR_Free(ZelXDR_KovFolder, slot.get());
        slot = stored;
    }

    // An application group entry of `s` with id 5000 and applications
    // `appls` (ids 1, 2, ...).
    CsvApplGroupEntry* Group(CsvServer* s, std::vector<const char*> appls) {
        auto* g = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
        g->agid = 5000;
        std::strcpy(g->name, "Docs");
        g->appl_count = static_cast<std::uint16_t>(appls.size());
        // One element more than needed keeps the array non-null for an empty list, while
        // appl_count still says 0.
        g->appls = static_cast<KovAppl*>(std::calloc(appls.size() + 1, sizeof(KovAppl)));
        for (std::size_t i = 0; i < appls.size(); ++i) {
            std::strcpy(g->appls[i].name, appls[i]);
            // Numbering starts at 1 because id 0 stands for the whole group in the add and delete
            // operations. {"Text", "Image"} gives Text 1 and Image 2.
            g->appls[i].aid = static_cast<KovAid>(i + 1);
        }
        // The record is handed to the entry and the entry to the session's list; the fixture frees
        // neither afterwards.
        CsvApplGroupEntry* e = CsNewApplGroupEntry(s, g, false);
        CsAddApplGroup(s, e);
        return e;
    }

    // Opens folder `name` of `s` as administration does (the fixture's
    // folders have no application groups, which an application's open
    // refuses).
    CsvFolder* Open(CsvServer* s, const char* name) {
        // The query comes first because it puts the folder into the session's list, and the loop
        // below can open nothing that is not listed. A folder of a chained server would have to be
        // named with its suffix, as display_name carries it.
        EXPECT_EQ(CsvFolderQueryByName(s, name).rc, CSV_RC_SUCCESS);
        for (CsvFolderEntry* e = s->folders.first; e != nullptr; e = e->next) {
            if (std::strcmp(e->display_name, name) != 0) continue;
            // A failed open is reported but does not stop the test. Null comes back when no entry
            // has the name, so a caller that goes on to use the folder should assert on the
            // result.
            EXPECT_EQ(CsOpenListedFolder(s, e).rc, CSV_RC_SUCCESS);
            return e->open;
        }
        return nullptr;
    }

    // Keyed by bare folder name. The map owns the records' contents, which TearDown() and a
    // replacing Store() free.
    std::map<std::string, std::shared_ptr<KovFolder>> folders_;
    std::vector<std::shared_ptr<KovFolder>> added_;
    // The holder restriction of each folder read, in call order. Opening a folder adds an entry
    // too, so a test that counts reads has to clear this after Open().
    std::vector<std::string> read_with_;
};

TEST_F(FolderAdmin, AnAddSendsTheDefinitionWithItsCodesConverted) {
    CsvServer* s = LogOn();
    Definition in(std::string(70, 'F').c_str());
    // A mix of bits that are changed, left out and kept: the record is expected to carry 0x6 |
    // 0x100, so 0x2 appears beside 0x4, 0x800 is absent and 0x100 is unchanged.
    in.def.perms = 0x4 | 0x800 | 0x100;
    // Of 0x30 only 0x10 is expected in the record.
    in.fields[0].mask = 0x30;
    in.fields[1].ops = 0x1 | 0x1000;
    in.fields[1].limits.integer.datedef_type = 'W';
    ASSERT_EQ(CsvAddFolder(s, 0, &in.def).rc, CSV_RC_SUCCESS);
    ASSERT_EQ(added_.size(), 1u);
    const KovFolder& f = *added_[0];
    EXPECT_EQ(std::string(f.name), std::string(60, 'F'));
    EXPECT_EQ(f.id_folder.perms, 0x6 | 0x100);
    EXPECT_EQ(f.ag_count, 0);
    ASSERT_EQ(f.field_count, 2);
    EXPECT_EQ(f.fields[0].id_info.usr_mask, 0x10);
    EXPECT_EQ(f.fields[0].id_info.type_info.string_wild, 'N');
    EXPECT_EQ(f.fields[1].id_info.ops, 0x1);
    // The default operator is sent as given even though the operators above no longer include
    // 0x400; the add does not check one against the other.
    EXPECT_EQ(f.fields[1].id_info.def_op, 0x400);
    // 'W' is not passed on and becomes 0, yet its argument -1 still goes out. The code alone is
    // dropped, and the add succeeds all the same.
    EXPECT_EQ(f.fields[1].id_info.type_info.datedef_type, 0);
    EXPECT_EQ(f.fields[1].id_info.type_info.datedef_arg, -1);
    EXPECT_STREQ(f.fields[1].id_info.type_info.date_fmt, "%m/%d/%y");
    EXPECT_EQ(f.fields[1].id_info.type_info.min_int, -5);

    // 'M' passes; a holder's settings go as an identifier's add.
    in.fields[1].limits.integer.datedef_type = 'M';
    KovId holder = 0;
    // A holder other than 0 sends the add down this second operation. That added_ still has one
    // record afterwards shows the plain folder add was not called as well.
    script_.folder_id_add = [&](KovServer*, KovFolder* folder, KovId id) -> KovCS {
        holder = id;
        EXPECT_EQ(folder->fields[1].id_info.type_info.datedef_type, 'M');
        return 0;
    };
    EXPECT_EQ(CsvAddFolder(s, 7, &in.def).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(holder, 7);
    EXPECT_EQ(added_.size(), 1u);
}

TEST_F(FolderAdmin, ADefinitionReadsBackAsItWasGiven) {
    Definition in("Loans");
    in.def.perms = 0x4;
    // The text may live on the stack because Store() keeps a deep copy of the record made from it.
    char text[] = "ACME";
    in.fields[0].default1.text = text;
    in.fields[1].default1.i64 = 12345;
    Store(&in.def, 3, "Docs");
    CsvServer* s = LogOn();
    // A value no open can return, and never dereferenced. The comparison with the first open
    // folder below then proves that the call really set it.
    CsvFolder* folder = reinterpret_cast<CsvFolder*>(1);
    CsvFolderDefinition* out = nullptr;
    const CsvStatus st = CsvGetFolderInfo(s, "Loans", nullptr, &folder, &out);
    ASSERT_EQ(st.rc, CSV_RC_SUCCESS) << st.reason;
    // Takes ownership at once, so the definition is freed even when one of the assertions below
    // leaves the test early.
    std::unique_ptr<CsvFolderDefinition, void (*)(CsvFolderDefinition*)> own(out,
                                                                             CsvFreeFolderInfo);
    // Read through an open of the folder, which stays open.
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder, CsvGetFirstOpenFolder(s));
    EXPECT_EQ(out->id, 3);
    EXPECT_STREQ(out->name, "Loans");
    // Permissions are the exception to the round trip: 0x4 was given, 0x6 was stored by the add,
    // and 0x6 comes back.
    EXPECT_EQ(out->perms, 0x6);
    EXPECT_EQ(out->hit_limit, 200);
    EXPECT_EQ(out->search_type, 'D');
    ASSERT_EQ(out->field_count, 2);
    EXPECT_STREQ(out->fields[0].name, "Account");
    EXPECT_STREQ(out->fields[0].default1.text, "ACME");
    EXPECT_EQ(out->fields[0].limits.string_wild, 'N');
    EXPECT_EQ(out->fields[1].default1.i64, 12345);
    EXPECT_EQ(out->fields[1].limits.integer.datedef_type, 'M');
    EXPECT_EQ(out->fields[1].limits.integer.max, 100000);
    EXPECT_EQ(out->fields[1].ops, 0x401u);
    ASSERT_EQ(out->applgroup_count, 1);
    EXPECT_STREQ(out->applgroup_names[0], "Docs");
    // The first index is the group, the second the folder field: the entry checked is the one
    // Store() made for Date.
    EXPECT_EQ(out->mappings[0][1].field1, 1);
    EXPECT_EQ(out->mappings[0][1].field2, 0xffff);
}

// An id list restricts what the open reads for that call only; any other
// text sends nothing.
TEST_F(FolderAdmin, AnIdListRestrictsTheReadForOneCall) {
    Definition in("Loans");
    Store(&in.def, 3);
    CsvServer* s = LogOn();
    script_.folder_id_query = [](KovServer*, KovFid, KovCSRowCallback) -> KovCS { return 0; };
    // Accepted are numbers separated by commas, with blanks allowed after a comma. The refused
    // texts are an empty list, a wrong separator, a missing one, an empty element, a letter, and a
    // bracket, which would close the IN (...) the list is placed in.
    for (const char* bad : {"", "1;2", "1 2", "1,,2", "a", "1, 2)"}) {
        CsvFolderDefinition* out = nullptr;
        EXPECT_EQ(CsvGetFolderInfo(s, "Loans", bad, nullptr, &out).rc, CSV_RC_FAILURE) << bad;
        EXPECT_EQ(out, nullptr);
    }
    // Checked before the valid call, since that one adds its own entry: none of the refused lists
    // got as far as a read.
    EXPECT_TRUE(read_with_.empty());
    CsvFolderDefinition* out = nullptr;
    ASSERT_EQ(CsvGetFolderInfo(s, "Loans", "7, 80001", nullptr, &out).rc, CSV_RC_SUCCESS);
    CsvFreeFolderInfo(out);
    EXPECT_EQ(read_with_, (std::vector<std::string>{"IN (7, 80001)"}));
    // The restriction is kept in the session while the open runs. Left set, it would narrow the
    // reads of later opens as well.
    EXPECT_EQ(s->group_restriction, nullptr);
}

// Reading a definition for an id list leaves the permission rows the
// application asked for before in place.
TEST_F(FolderAdmin, AnIdListReadKeepsTheRowsAlreadyRetrieved) {
    Definition in("Loans");
    in.def.identifier = 0;
    Store(&in.def, 3);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s, "Loans");
    script_.folder_id_query = [](KovServer* c, KovFid, KovCSRowCallback row) -> KovCS {
        for (KovId id : {0, 7}) {
            auto* r = static_cast<KovIdFolder*>(std::calloc(1, sizeof(KovIdFolder)));
            *r = {id, 0x1, 20};
            Deliver(c, row, r);
        }
        return 0;
    };
    ASSERT_EQ(CsvFolderPermsQuery(s, f).rc, CSV_RC_SUCCESS);
    CsvFolderPermsEntry* held = CsvGetFirstFolderPerms(f);
    ASSERT_NE(held, nullptr);
    CsvFolderDefinition* out = nullptr;
    CsvFolder* opened = nullptr;
    ASSERT_EQ(CsvGetFolderInfo(s, "Loans", "7", &opened, &out).rc, CSV_RC_SUCCESS);
    CsvFreeFolderInfo(out);
    // The folder is already open, so the call hands back that open instead of making a second one.
    // This is what puts the rows at risk.
    ASSERT_EQ(opened, f);
    // The same pointer, not just an equal row: an application may still hold entries it got
    // earlier, so they must not be freed and built anew. The call count below shows that they were
    // not asked for again either.
    EXPECT_EQ(CsvGetFirstFolderPerms(f), held);
    EXPECT_EQ(CsvGetFolderPermsIdHits(held), 20);
    EXPECT_EQ(script_.calls["folder_id_query"], 1);
}

// A name that is not a folder of this server sends nothing and is no
// success: an unknown name, and a folder a chained server delivered.
TEST_F(FolderAdmin, OnlyAFolderOfThisServerIsDeletedByName) {
    Definition mine("Loans"), theirs("Claims");
    KovServer chain{};
    std::strcpy(chain.server_name, "far");
    Store(&mine.def, 3);
    // Both folders have id 3 on their own servers. A delete that went by the id of the chained
    // folder would hit Loans here, so the owner has to be checked before anything is sent.
    Store(&theirs.def, 3, nullptr, {}, &chain);
    CsvServer* s = LogOn();
    std::vector<KovFid> deleted;
    script_.folder_delete = [&](KovServer*, KovFid fid) -> KovCS {
        deleted.push_back(fid);
        return 0;
    };
    // An unknown name, the chained folder under the very name it is listed by, and a real folder
    // in the wrong case.
    for (const char* name : {"Nothing", "Claims (far)", "loans"}) {
        const CsvStatus st = CsvDeleteFolder(s, name, 0);
        EXPECT_EQ(st.rc, CSV_RC_FAILURE) << name;
        EXPECT_EQ(st.reason, 77) << name;
    }
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(CsvDeleteFolder(s, "Loans", 0).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(deleted, (std::vector<KovFid>{3}));
    // The deleted folder left the session's list.
    for (CsvFolderEntry* e = s->folders.first; e != nullptr; e = e->next) {
        EXPECT_STRNE(e->display_name, "Loans");
    }
    // The settings of one holder go by the holder's id.
    Definition again("Loans");
    // Replaces the stored Loans, now under id 4. The session has dropped its entry for the name,
    // so the next call has to look it up again.
    Store(&again.def, 4);
    KovId holder = 0;
    script_.folder_id_delete = [&](KovServer*, KovFid, KovId id) -> KovCS {
        holder = id;
        return 0;
    };
    // A holder id other than 0 selects the deletion of that holder's settings; with 0, as above,
    // the folder itself goes.
    EXPECT_EQ(CsvDeleteFolder(s, "Loans", 9).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(holder, 9);
}

// An application the group does not have would be id 0, which the server
// reads as the whole group: nothing is sent.
TEST_F(FolderAdmin, AnUnknownApplicationLeavesTheGroupInTheFolder) {
    Definition in("Loans");
    Store(&in.def, 3, "Docs");
    CsvServer* s = LogOn();
    CsvApplGroupEntry* g = Group(s, {"Text", "Image"});
    std::vector<KovAid> added, removed;
    script_.folder_applgroup_add = [&](KovServer*, KovFid, KovAgid, KovAid aid, std::uint16_t,
                                       KovFolAgFld*) -> KovCS {
        added.push_back(aid);
        return 0;
    };
    script_.folder_applgroup_delete = [&](KovServer*, KovFid, KovAgid, KovAid aid) -> KovCS {
        removed.push_back(aid);
        return 0;
    };
    // A misspelt name, an empty one and none at all have to end the same way, for removing as for
    // adding.
    for (const char* name : {"Txet", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(CsvRemoveApplFromApplGrpInFolder(s, "Loans", g, name).reason, 77);
        EXPECT_EQ(CsvAddApplToApplGrpInFolder(s, "Loans", g, name).reason, 77);
    }
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(removed.empty());
    // Application names match without regard to case, unlike folder names: "image" finds Image, id
    // 2, and "TEXT" finds Text, id 1.
    EXPECT_EQ(CsvRemoveApplFromApplGrpInFolder(s, "Loans", g, "image").rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvAddApplToApplGrpInFolder(s, "Loans", g, "TEXT").rc, CSV_RC_SUCCESS);
    EXPECT_EQ(removed, (std::vector<KovAid>{2}));
    EXPECT_EQ(added, (std::vector<KovAid>{1}));
}

TEST_F(FolderAdmin, AGroupGoesIntoAFolderWithOneMappingPerFolderField) {
    Definition in("Loans");
    Store(&in.def, 3);
    CsvServer* s = LogOn();
    CsvApplGroupEntry* g = Group(s, {});
    std::vector<std::pair<int, int>> sent;
    KovFid fid = 0;
    KovAgid agid = 0;
    script_.folder_applgroup_add = [&](KovServer*, KovFid f, KovAgid a, KovAid aid, std::uint16_t n,
                                       KovFolAgFld* maps) -> KovCS {
        fid = f;
        agid = a;
        // Id 0 says that the group as a whole is meant, not one of its applications.
        EXPECT_EQ(aid, 0);
        for (std::uint16_t i = 0; i < n; ++i)
            sent.emplace_back(maps[i].appgrp_field1, maps[i].appgrp_field2);
        return 0;
    };
    const CsvFolderFieldMap maps[2] = {{0, 65535}, {1, 65535}};
    EXPECT_EQ(CsvAddApplGroupToFolder(s, "Loans", g, 2, maps).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(fid, 3);
    EXPECT_EQ(agid, 5000);
    EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{0, 65535}, {1, 65535}}));
    // A negative count is refused with a reason of its own, before it could be narrowed to the
    // unsigned 16-bit count the operation takes.
    EXPECT_EQ(CsvAddApplGroupToFolder(s, "Loans", g, -1, maps).reason, 10);
    // Starts at -1 because the expected value is 0: a delete that never reached the handler would
    // otherwise look like a right one.
    KovAid removed = -1;
    script_.folder_applgroup_delete = [&](KovServer*, KovFid, KovAgid, KovAid aid) -> KovCS {
        removed = aid;
        return 0;
    };
    EXPECT_EQ(CsvRemoveApplGroupFromFolder(s, "Loans", g).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(removed, 0);
}

TEST_F(FolderAdmin, AnOpenFoldersGroupsAreReadByIndexAndByName) {
    Definition in("Loans"), empty("Empty");
    Store(&in.def, 3, "Docs");
    // Bare has no applications, so its array is null in the stored record. The lookup at the end
    // of the test has to cope with that.
    Store(&empty.def, 4, "Bare", {});
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s, "Loans");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CsvGetNumApplGroupsInFolder(f), 1);
    EXPECT_STREQ(CsvGetApplGroupNameFromFolder(f, 0), "Docs");
    // Valid indexes run from 0 to the group count less one. Both the first index past the end and
    // a negative one give null.
    EXPECT_EQ(CsvGetApplGroupNameFromFolder(f, 1), nullptr);
    EXPECT_EQ(CsvGetApplGroupNameFromFolder(f, -1), nullptr);
    EXPECT_EQ(CsvGetApplGrpExpireTypeFromFolder(f, "Docs"), 'S');
    // Not the stored value: Store() writes 'N' for db_seg, and the getter is expected to answer
    // 'S'.
    EXPECT_EQ(CsvGetApplGrpDBSegFromFolder(f, "Docs"), 'S');
    EXPECT_EQ(CsvGetApplGrpDBSegFromFolder(f, "None"), 0);
    EXPECT_EQ(CsvApplGrpIsValidForFolder(f, "Docs"), 1);
    // Group names are compared with case, so "docs" is not the group Docs.
    EXPECT_EQ(CsvApplGrpIsValidForFolder(f, "docs"), 0);
    EXPECT_EQ(CsvApplGrpAgidIsValidForFolder(f, 5000), 1);
    CsvFolder* bare = Open(s, "Empty");
    EXPECT_EQ(CsvApplIsValidForApplGrpInFolder(bare, "Bare", "Text"), 0);
    EXPECT_EQ(CsvGetNumApplGroupsInFolder(nullptr), 0);
}

TEST_F(FolderAdmin, PermissionRowsAreAskedForOnceAndCopiedBelowLevel7128WithoutBit0x400) {
    Definition in("Loans");
    Store(&in.def, 3);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s, "Loans");
    script_.folder_id_query = [](KovServer* c, KovFid fid, KovCSRowCallback row) -> KovCS {
        EXPECT_EQ(fid, 3);
        // Holder 0 gets 0x401 and holder 7 gets 0x12. The first row serves the copy of the folder
        // below, the second the copy of a single row.
        for (auto [id, perms] : {std::pair{0, 0x400 | 0x1}, std::pair{7, 0x10 | 0x2}}) {
            auto* r = static_cast<KovIdFolder*>(std::calloc(1, sizeof(KovIdFolder)));
            *r = {id, static_cast<std::uint16_t>(perms), 50};
            Deliver(c, row, r);
        }
        return 0;
    };
    EXPECT_EQ(CsvFolderPermsQuery(s, f).rc, CSV_RC_SUCCESS);
    // The second query succeeds from the rows already held; the call count stays at 1.
    EXPECT_EQ(CsvFolderPermsQuery(s, f).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(script_.calls["folder_id_query"], 1);
    CsvFolderPermsEntry* first = CsvGetFirstFolderPerms(f);
    CsvFolderPermsEntry* second = CsvGetNextFolderPerms(first);
    ASSERT_NE(second, nullptr);
    // The server's 0x12 is presented as 0x16, with 0x4 added beside 0x2.
    EXPECT_EQ(CsvGetFolderPermsIdPerms(second), 0x16);
    EXPECT_EQ(CsvIdHasFolderFields(second), 1);
    EXPECT_EQ(CsvIdHasFolderFields(first), 0);
    EXPECT_EQ(CsvGetFolderPermsIdHits(first), 50);

    // The copy to a server without level 7128 (this session's is one).
    ASSERT_EQ(s->conn.conn.flags2 & ZEL_CAP2_7128, 0u);
    // The contents have to be freed before clear(), as TearDown() can no longer reach them
    // afterwards. Inside the loop f is a record and hides the folder of that name.
    for (auto& f : added_) (void)ZelXDR_Free(ZelXDR_KovFolder, f.get());
    added_.clear();
    EXPECT_EQ(CsvFolderExport(s, f).rc, CSV_RC_SUCCESS);
    ASSERT_EQ(added_.size(), 1u);
    // The source's id 3 is not sent, because the copy is a new folder on the target.
    EXPECT_EQ(added_[0]->fid, 0);
    EXPECT_EQ(added_[0]->id_folder.perms, 0x1);
    // Permissions and hits come from the row of holder 0, not from the definition: that row says
    // 50, while the definition's limit is 200. Its 0x401 loses 0x400 on the way to this server and
    // keeps it once the level flag is set below.
    EXPECT_EQ(added_[0]->id_folder.hits, 50);
    s->conn.conn.flags2 |= ZEL_CAP2_7128;
    EXPECT_EQ(CsvFolderExport(s, f).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(added_[1]->id_folder.perms, 0x401);

    // A row without a holder on the target is not copied.
    EXPECT_EQ(CsvFolderPermsExport(s, f, 80000, second).reason, 77);
    EXPECT_EQ(script_.calls["folder_id_add"], 0);

    // Once the user lists have it, the row goes to the user of the same
    // name on the target, for the target's folder.
    CsvServer* t = LogOn("other:1445");
    CsvFolder* there = Open(t, "Loans");
    // The two servers number the same user differently, so the name is the link: id 7 on the
    // source becomes CLERK and then id 12 on the target.
    ReadHolders(s, {{"CLERK", 7, false}});
    ReadHolders(t, {{"CLERK", 12, false}});
    KovId sent_to = 0;
    KovFid sent_fid = 0;
    script_.folder_id_add = [&](KovServer* c, KovFolder* record, KovId id) -> KovCS {
        EXPECT_EQ(c, &t->conn);
        // The id inside the record has to be changed along with the argument; a record still
        // saying 7 would name some other holder on the target.
        EXPECT_EQ(record->id_folder.id, id);
        sent_to = id;
        sent_fid = record->fid;
        return 0;
    };
    ASSERT_EQ(CsvFolderPermsExport(t, there, 80000, second).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(sent_to, 12);
    EXPECT_EQ(sent_fid, 3);
    EXPECT_EQ(CsvFolderPermsExport(t, there, 80000, first).reason, 77);  // no user 0
    // This releases the rows, so first and second must not be used from here on.
    CsvFolderPermsFree(f);
    EXPECT_EQ(CsvGetFirstFolderPerms(f), nullptr);
}

// An update sends the definition converted as an add does, under the
// definition's folder id, or as the settings of one holder; a missing
// definition sends nothing.
TEST_F(FolderAdmin, AnUpdateSendsTheDefinitionUnderItsIdOrAsAHoldersSettings) {
    CsvServer* s = LogOn();
    Definition in("Loans");
    in.def.id = 3;
    in.def.perms = 0x2 | 0x800;
    in.fields[0].mask = 0x30;
    std::vector<std::shared_ptr<KovFolder>> updated;
    std::vector<KovId> holders;
    script_.folder_update = [&](KovServer*, KovFolder* f) -> KovCS {
        updated.push_back(Kept(f));
        return 0;
    };
    script_.folder_id_update = [&](KovServer*, KovFolder* f, KovId id) -> KovCS {
        updated.push_back(Kept(f));
        holders.push_back(id);
        return 0;
    };
    ASSERT_EQ(CsvUpdateFolder(s, 0, &in.def).rc, CSV_RC_SUCCESS);
    ASSERT_EQ(CsvUpdateFolder(s, 9, &in.def).rc, CSV_RC_SUCCESS);
    // The missing definition is tried after the two good calls, so the count of two below also
    // shows that it sent nothing.
    EXPECT_NE(CsvUpdateFolder(s, 0, nullptr).rc, CSV_RC_SUCCESS);
    ASSERT_EQ(updated.size(), 2u);
    EXPECT_EQ(holders, (std::vector<KovId>{9}));
    for (const auto& f : updated) {
        EXPECT_EQ(f->fid, 3);
        EXPECT_STREQ(f->name, "Loans");
        // 0x2 | 0x800 goes out as 0x6, and the mask 0x30 as 0x10, in the plain update and the
        // holder's alike.
        EXPECT_EQ(f->id_folder.perms, 0x6);
        EXPECT_EQ(f->ag_count, 0);
        ASSERT_EQ(f->field_count, 2);
        EXPECT_EQ(f->fields[0].id_info.usr_mask, 0x10);
    }
    // These copies are not in added_, so TearDown() does not know them and the test frees them
    // itself.
    for (auto& f : updated) (void)ZelXDR_Free(ZelXDR_KovFolder, f.get());
    EXPECT_TRUE(added_.empty());
}

// A group's mappings in a folder change as given; a group of one folder is
// put into another with the first folder's mappings of it.
TEST_F(FolderAdmin, AGroupsMappingsChangeAndGoWithItIntoAnotherFolder) {
    Definition loans("Loans"), claims("Claims");
    Store(&loans.def, 3, "Docs");
    Store(&claims.def, 4);
    CsvServer* s = LogOn();
    CsvApplGroupEntry* g = Group(s, {});
    std::vector<std::pair<int, int>> sent;
    KovFid fid = 0;
    auto take = [&](KovFid f, std::uint16_t n, const KovFolAgFld* maps) {
        fid = f;
        // Emptied per call, so sent holds the mappings of the latest operation and not a running
        // total.
        sent.clear();
        for (std::uint16_t i = 0; i < n; ++i)
            sent.emplace_back(maps[i].appgrp_field1, maps[i].appgrp_field2);
    };
    script_.folder_applgroup_update = [&](KovServer*, KovFid f, KovAgid a, std::uint16_t n,
                                          KovFolAgFld* maps) -> KovCS {
        EXPECT_EQ(a, 5000);
        take(f, n, maps);
        return 0;
    };
    script_.folder_applgroup_add = [&](KovServer*, KovFid f, KovAgid a, KovAid aid, std::uint16_t n,
                                       KovFolAgFld* maps) -> KovCS {
        EXPECT_EQ(a, 5000);
        EXPECT_EQ(aid, 0);
        take(f, n, maps);
        return 0;
    };
    // Deliberately unlike the mappings Store() made, with a second field in one of them, so that
    // the check cannot pass on the stored ones.
    const CsvFolderFieldMap maps[2] = {{1, 65535}, {0, 2}};
    EXPECT_EQ(CsvUpdateApplGroupInFolder(s, "Loans", g, 2, maps).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(fid, 3);
    EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{1, 65535}, {0, 2}}));
    EXPECT_EQ(CsvUpdateApplGroupInFolder(s, "Nothing", g, 2, maps).reason, 77);
    EXPECT_EQ(script_.calls["folder_applgroup_update"], 1);

    CsvFolder* from = Open(s, "Loans");
    CsvFolder* to = Open(s, "Claims");
    EXPECT_EQ(CsvApplGroupToFolderExport(s, from, to, g, 0).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(fid, 4);
    // These are the mappings Store() gave Loans. The update above was merely recorded by its
    // handler and did not change the stored folder, so its {1, 65535} and {0, 2} do not show up
    // here.
    EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{0, 65535}, {1, 65535}}));
    // A group index the source folder does not have sends nothing.
    EXPECT_NE(CsvApplGroupToFolderExport(s, from, to, g, 1).rc, CSV_RC_SUCCESS);
    // The other way round, Claims is the source and has no groups at all, so even index 0 is out
    // of range.
    EXPECT_NE(CsvApplGroupToFolderExport(s, to, from, g, 0).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(script_.calls["folder_applgroup_add"], 1);
}

// A query that fails after delivering rows keeps none of them.
TEST_F(FolderAdmin, AFailedPermissionQueryKeepsNoRows) {
    Definition in("Loans");
    Store(&in.def, 3);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s, "Loans");
    script_.folder_id_query = [this](KovServer* c, KovFid, KovCSRowCallback row) -> KovCS {
        for (KovId id : {0, 7}) {
            auto* r = static_cast<KovIdFolder*>(std::calloc(1, sizeof(KovIdFolder)));
            *r = {id, 0x1, 20};
            Deliver(c, row, r);
        }
        // The call being served is already counted when the handler runs, so the first query fails
        // after its two rows and the second succeeds.
        return script_.calls["folder_id_query"] == 1 ? kKovCSNoConnection : kKovCSOk;
    };
    EXPECT_NE(CsvFolderPermsQuery(s, f).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvGetFirstFolderPerms(f), nullptr);
    // A failed query must not count as done, or this one would be answered from an empty list
    // without asking the server.
    ASSERT_EQ(CsvFolderPermsQuery(s, f).rc, CSV_RC_SUCCESS);
    int rows = 0;
    for (CsvFolderPermsEntry* p = CsvGetFirstFolderPerms(f); p != nullptr;
         p = CsvGetNextFolderPerms(p)) {
        ++rows;
    }
    // Two and not four: rows left over from the failed query would be counted here.
    EXPECT_EQ(rows, 2);
}

// The folder as one holder sees it is read for that holder's row alone.
TEST_F(FolderAdmin, AHoldersFolderIsReadForItsRowAlone) {
    Definition in("Loans");
    Store(&in.def, 3);
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s, "Loans");
    script_.folder_id_query = [](KovServer* c, KovFid, KovCSRowCallback row) -> KovCS {
        auto* r = static_cast<KovIdFolder*>(std::calloc(1, sizeof(KovIdFolder)));
        *r = {7, 0x10 | 0x1, 20};
        Deliver(c, row, r);
        return 0;
    };
    ASSERT_EQ(CsvFolderPermsQuery(s, f).rc, CSV_RC_SUCCESS);
    CsvFolderPermsEntry* row = CsvGetFirstFolderPerms(f);
    ASSERT_NE(row, nullptr);
    // Open() has already read the folder once; clearing leaves the holder's reads alone in the
    // list.
    read_with_.clear();
    EXPECT_EQ(CsvGetIdFolderFields(s, f, row).rc, CSV_RC_SUCCESS);
    // A single holder is asked for with an equality, not with the IN list that a definition read
    // builds.
    EXPECT_EQ(read_with_, (std::vector<std::string>{"= 7"}));
    // Read again, the kept record is replaced (the sanitizer build checks
    // that the first is freed).
    EXPECT_EQ(CsvGetIdFolderFields(s, f, row).rc, CSV_RC_SUCCESS);
    EXPECT_NE(CsvGetIdFolderFields(s, f, nullptr).rc, CSV_RC_SUCCESS);
    // The two good calls each read the folder, so the record is not served from the first read;
    // the call without a row sent nothing.
    EXPECT_EQ(read_with_.size(), 2u);
    CsvFolderPermsFree(f);
}

// A folder administration opened is closed once, whether its deletion or
// the logoff ends it, with its permission rows.
TEST_F(FolderAdmin, DeleteAndLogoffCloseTheOpenFolderOnce) {
    Definition loans("Loans"), claims("Claims");
    Store(&loans.def, 3);
    Store(&claims.def, 4);
    // Static because the exit is a lambda without captures and cannot reach a local variable. It
    // is set to 0 separately, since a static keeps its value when the test is repeated in one
    // process.
    static int closed;
    closed = 0;
    CsvSetFolderDestructExit([](CsvFolder*) { ++closed; });
    script_.folder_id_query = [](KovServer* c, KovFid, KovCSRowCallback row) -> KovCS {
        auto* r = static_cast<KovIdFolder*>(std::calloc(1, sizeof(KovIdFolder)));
        *r = {7, 0x2, 50};
        Deliver(c, row, r);
        return 0;
    };
    script_.folder_delete = [](KovServer*, KovFid) -> KovCS { return 0; };
    CsvServer* s = LogOn();
    CsvFolder* f = Open(s, "Loans");
    ASSERT_NE(f, nullptr);
    // Gives the folder rows to release, so that closing it covers them too.
    EXPECT_EQ(CsvFolderPermsQuery(s, f).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvDeleteFolder(s, "Loans", 0).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(CsvGetNumOpenFolders(s), 0);

    // The earlier folder went with the deletion, so f is set anew before it is used again.
    f = Open(s, "Claims");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CsvFolderPermsQuery(s, f).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvGetNumOpenFolders(s), 1);
    CsvLogoff(s, 0);
    // One more than before: the logoff closes Claims and does not run the exit for Loans a second
    // time.
    EXPECT_EQ(closed, 2);
    // The exit is not tied to a session, so it is taken out again to keep later tests from calling
    // it.
    CsvSetFolderDestructExit(nullptr);
}

}  // namespace zelcsvfl_admin_test
