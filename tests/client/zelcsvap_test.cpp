// Application groups and applications against a catalogue the scripted
// operations keep as a server would: what an add sends and a later read
// reports (letters, bits, the cache ages of level 7128, sizes), the list,
// the conditions a retrieval by name sends on both kinds of session,
// accessors given bad indexes, permissions asked for once, the loaded
// documents, copies to another server, and the applications of an entry.
#include "client/zelcsvap.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/client/csvtest.h"
#include "wire/zelxdr.h"

namespace zelcsvap_test {

using namespace zelcsvtest;

// A heap copy of a record as the request layer would hand one out.
template <typename Record>
Record* Copy(ZelXdrProc routine, const Record& from) {
    // The block comes zeroed from the C heap, and the caller owns it. It is released with the
    // KovCS free function that matches its record type, or passes to whoever receives it through a
    // row callback or an out pointer.
    auto* to = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    // This is EXPECT rather than ASSERT because a fatal assertion returns without a value, which a
    // function returning a pointer cannot do.
    EXPECT_EQ(ZelXDR_Copy(routine, &from, to), 1);
    return to;
}

// The groups, permission rows, indexes and views a server would keep.
struct Catalogue {
    // Owns its records. An update swaps the record for a new one, so a pointer or reference taken
    // earlier no longer holds afterwards.
    std::map<KovAgid, KovApplGroup*> groups;
    // Permission rows by group, then by holder id. Id 0 is the group's own row, written by Add;
    // other ids belong to single users or groups. The rows are owned here.
    std::map<KovAgid, std::map<KovId, KovIdApplGroup*>> perms;
    // The fields array of a stored index belongs to this list. Copying a KovApplGroupIndex copies
    // only the pointer, so whoever hands one out has to allocate a separate array first.
    std::map<KovAgid, std::vector<KovApplGroupIndex>> indexes;
    // View texts by application id, then by user id. The strings manage their own memory, so the
    // destructor has nothing to do for them.
    std::map<KovAid, std::map<KovId, std::string>> views;
    // Tests rely on this start: the first group added in a test is 5000 and the second 5001.
    KovAgid next_agid = 5000;
    // Starts at 1 because CsvGetApplId answers 0 for a name it does not find, so no stored
    // application may have that id.
    KovAid next_aid = 1;

    // Releases whatever the catalogue still holds. Rows and index lists of a group deleted by
    // applgroup_delete are released here too, since that operation removes only the group record.
    ~Catalogue() {
        for (auto& [agid, g] : groups) KovCS_ApplGroupFree(g);
        for (auto& [agid, rows] : perms) {
            for (auto& [id, row] : rows) KovCS_ApplGroupIdFree(row);
        }
        for (auto& [agid, list] : indexes) {
            for (KovApplGroupIndex& i : list) std::free(i.fields);
        }
    }

    // An unknown id throws instead of inserting a null record, as operator[] would. The reference
    // lasts until an update or delete of that group, which is why the tests call Group(5000) again
    // after an update.
    KovApplGroup& Group(KovAgid agid) { return *groups.at(agid); }

    // Stores `g` as a new group, as an add does.
    KovAgid Add(KovApplGroup* g, std::uint16_t count, const KovApplGroupIndex* list) {
        // The new id is written into the caller's record before the copy is taken, so the client
        // learns it and the stored record carries the same one: the first add gives agid 5000 and
        // agid_name "AG5000".
        g->agid = next_agid++;
        std::snprintf(g->agid_name, sizeof g->agid_name, "AG%d", g->agid);
        // Applications that come with the group get their ids before the copy as well, so both
        // records agree on them.
        for (std::uint16_t i = 0; i < g->appl_count; ++i) g->appls[i].aid = next_aid++;
        groups[g->agid] = Copy(ZelXDR_KovApplGroup, *g);
        // A group's own permissions travel inside the group record on an add, but a read asks for
        // them as a row. They are therefore also kept apart, under id 0.
        perms[g->agid][0] = Copy(ZelXDR_KovIdApplGroup, g->id_applgroup);
        StoreIndexes(g->agid, count, list);
        return g->agid;
    }

    // Replaces the whole index list of a group. The old field arrays are freed first, so the given
    // list must not point into the stored one. For a new group operator[] makes an empty list and
    // the first loop does nothing. With a count of 0 the given list is not touched and may be
    // null.
    void StoreIndexes(KovAgid agid, std::uint16_t count, const KovApplGroupIndex* list) {
        for (KovApplGroupIndex& i : indexes[agid]) std::free(i.fields);
        indexes[agid].clear();
        for (std::uint16_t i = 0; i < count; ++i) {
            // This copies the plain members but still shares the caller's fields pointer; the next
            // statement replaces it, so the catalogue keeps no pointer into the caller's memory.
            KovApplGroupIndex copy = list[i];
            // One element more than needed keeps the request above zero for an index without
            // fields, where calloc could otherwise return null.
            copy.fields = static_cast<KovApplGroupIndexField*>(
                std::calloc(copy.field_count + 1, sizeof(KovApplGroupIndexField)));
            std::copy(list[i].fields, list[i].fields + copy.field_count, copy.fields);
            indexes[agid].push_back(copy);
        }
    }

    // The scripted operations over this catalogue.
    void Serve(Script* s) {
        // The operations capture this catalogue by pointer, so it has to stay in place for as long
        // as the script may call them. A return of 0 reports success. A test may replace single
        // operations afterwards and leave the others working.
        s->applgroup_add = [this](KovServer*, KovApplGroup* g, KovSid, std::uint16_t n,
                                  KovApplGroupIndex* list) -> KovCS {
            Add(g, n, list);
            return 0;
        };
        s->applgroup_get_info = [this](KovServer*, KovAgid agid, const char*,
                                       KovApplGroup** out) -> KovCS {
            // These operations answer 11 for an id they do not hold. The check also keeps Group
            // from throwing for an unknown id.
            if (!groups.count(agid)) return 11;
            *out = Copy(ZelXDR_KovApplGroup, Group(agid));
            return 0;
        };
        s->applgroup_id_get_info = [this](KovServer*, KovAgid agid, KovId id,
                                          KovIdApplGroup** out) -> KovCS {
            // For an unknown group operator[] inserts an empty set of rows, so the count is 0 and
            // the answer is 11 just as for an unknown holder.
            if (!perms[agid].count(id)) return 11;
            *out = Copy(ZelXDR_KovIdApplGroup, *perms[agid][id]);
            return 0;
        };
        s->applgroup_index_get_info = [this](KovServer*, KovApplGroup* g, std::uint16_t* count,
                                             KovApplGroupIndex** out) -> KovCS {
            const std::vector<KovApplGroupIndex>& list = indexes[g->agid];
            *count = static_cast<std::uint16_t>(list.size());
            *out = nullptr;
            // A group without indexes is a success with a count of 0 and a null list, not an
            // error.
            if (list.empty()) return 0;
            *out = static_cast<KovApplGroupIndex*>(
                std::calloc(list.size(), sizeof(KovApplGroupIndex)));
            // Every index handed out gets its own field array, so the receiver can free the result
            // without touching the stored list.
            for (std::size_t i = 0; i < list.size(); ++i) {
                (*out)[i] = list[i];
                (*out)[i].fields = static_cast<KovApplGroupIndexField*>(
                    std::calloc(list[i].field_count + 1, sizeof(KovApplGroupIndexField)));
                std::copy(list[i].fields, list[i].fields + list[i].field_count, (*out)[i].fields);
            }
            return 0;
        };
        s->applgroup_update = [this](KovServer*, KovApplGroup* g, KovSid, std::uint16_t n,
                                     KovApplGroupIndex* list, std::int32_t) -> KovCS {
            // The stored record is freed and replaced, not edited in place. Permission rows stay
            // as they are: new permissions inside the given group record do not reach perms
            // through this operation.
            KovCS_ApplGroupFree(groups.at(g->agid));
            groups[g->agid] = Copy(ZelXDR_KovApplGroup, *g);
            StoreIndexes(g->agid, n, list);
            return 0;
        };
        // Takes away the group record only. The client's record is used just for its id and
        // remains the client's to free.
        s->applgroup_delete = [this](KovServer*, KovApplGroup* g) -> KovCS {
            KovCS_ApplGroupFree(groups.at(g->agid));
            groups.erase(g->agid);
            return 0;
        };
        // Delivers the whole catalogue in ascending id order and ignores the conditions. Tests
        // that care about the conditions install an operation of their own.
        s->applgroup_query = [this](KovServer* c, std::int32_t, const char*, const char*,
                                    const char*, KovCSRowCallback row) -> KovCS {
            for (auto& [agid, g] : groups) {
                KovApplGroup* copy = Copy(ZelXDR_KovApplGroup, *g);
                // A callback result of 0 means the receiver has taken over the record; with
                // another result it still belongs to the operation, which must free it. The other
                // scripted queries follow the same rule.
                if (row(c->row_user_data, copy) != 0) KovCS_ApplGroupFree(copy);
            }
            return 0;
        };
        s->appl_add = [this](KovServer*, KovAgid agid, KovAppl* a) -> KovCS {
            // The id goes into the caller's record first, so the client and the stored copy agree
            // on it.
            a->aid = next_aid++;
            KovApplGroup& g = Group(agid);
            // The array grows by one. Existing applications move over by plain assignment, their
            // text pointers included; only the new one is copied in depth. With one application
            // stored, two elements are allocated, slot 0 is moved and slot 1 receives the
            // addition.
            auto* appls = static_cast<KovAppl*>(std::calloc(g.appl_count + 1u, sizeof(KovAppl)));
            std::copy(g.appls, g.appls + g.appl_count, appls);
            EXPECT_EQ(ZelXDR_Copy(ZelXDR_KovAppl, a, &appls[g.appl_count]), 1);
            // Only the old array is freed. The texts its elements pointed to now belong to the new
            // array, so freeing the elements one by one would destroy them.
            std::free(g.appls);
            g.appls = appls;
            ++g.appl_count;
            return 0;
        };
        s->appl_update = [this](KovServer*, KovAgid agid, KovAppl* a) -> KovCS {
            KovApplGroup& g = Group(agid);
            for (std::uint16_t i = 0; i < g.appl_count; ++i) {
                // The application is found by its id, not by its name, so an update may rename it.
                if (g.appls[i].aid != a->aid) continue;
                (void)ZelXDR_Free(ZelXDR_KovAppl, &g.appls[i]);
                // Resets the slot so that the copy starts from a zeroed record, as it does in
                // Copy.
                g.appls[i] = KovAppl{};
                EXPECT_EQ(ZelXDR_Copy(ZelXDR_KovAppl, a, &g.appls[i]), 1);
                return 0;
            }
            return 11;
        };
        s->appl_delete = [this](KovServer*, KovApplGroup* group, KovAid aid) -> KovCS {
            // The deletion works on the stored record. The group passed in is the client's own and
            // supplies only the id.
            KovApplGroup& g = Group(group->agid);
            for (std::uint16_t i = 0; i < g.appl_count; ++i) {
                if (g.appls[i].aid != aid) continue;
                (void)ZelXDR_Free(ZelXDR_KovAppl, &g.appls[i]);
                // The later applications close the gap by plain assignment. After deleting slot 0
                // of two, the second sits in slot 0 and the count is 1; the leftover in slot 1
                // lies outside the count and must not be freed, since it shares its pointers with
                // slot 0.
                std::copy(g.appls + i + 1, g.appls + g.appl_count, g.appls + i);
                --g.appl_count;
                return 0;
            }
            return 11;
        };
    }
};

// A field of an information record.
CsvApplGroupField Field(const char* name, char type, std::uint16_t mask = 0) {
    // Builds a field with usable defaults. Type 'I' gets the qualifier 'D' and other types 'B';
    // only type 'S' gets a length, 20. The string letters are filled in for every type.
    CsvApplGroupField f{};
    std::strcpy(f.name, name);
    f.type = type;
    f.qual = type == 'I' ? 'D' : 'B';
    f.string.type = 'F';
    f.string.length = type == 'S' ? 20 : 0;
    f.string.string_case = 'M';
    f.mask = mask;
    return f;
}

// An information record of a group named `name` with fields Account and
// Date.
struct Info {
    // Declared before info because the constructor points info at this array.
    CsvApplGroupField fields[2] = {Field("Account", 'S', 0x1), Field("Date", 'I', 0x4)};
    CsvApplGroupInfo info{};

    // Several tests compare against these values unchanged, such as the storage set id 3, 10000
    // segment rows, the cache age 30 and the description "test group". Changing one here means
    // changing those expectations too.
    explicit Info(const char* name) {
        std::strcpy(info.name, name);
        std::strcpy(info.description, "test group");
        info.db_seg = 'S';
        info.ann_type = 'N';
        info.exp_type = 'L';
        info.sid = 3;
        info.seg_rows = 10000;
        info.sm_cache_doc = 30;
        info.obj_size = 10;
        info.id_perms = 0x1;
        info.doc_perms = 0x01;
        info.field_count = 2;
        // The record borrows the array of this same object. A copied Info would still point into
        // the original, so the tests keep it in place and pass the address of its info member.
        info.fields = fields;
    }
};

// Joins a scripted session with a fresh catalogue for each test. A test drives the client calls,
// then looks at cat_ to see what was sent and at the entry or a new read to see what comes back.
class ApplGroups : public ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // Installed once the base fixture is ready and before the test body runs, so an operation
        // set by a test replaces the catalogue's one.
        cat_.Serve(&script_);
    }

    CsvServer* LogOnAt(bool level_7128, char type = 'T') {
        CsvServer* s = LogOn(type == 'L' ? "inst" : "srv:1445", type);
        // The capability bit is set by hand on the open connection, so the same logon script
        // serves for both levels. A failed logon is passed on as null.
        if (s != nullptr && level_7128) s->conn.conn.flags2 |= ZEL_CAP2_7128;
        return s;
    }

    // Adds `info` and hands out the new entry.
    CsvApplGroupEntry* Add(CsvServer* s, CsvApplGroupInfo* info) {
        // The new entry is found as the last of the list, which holds because a successful add
        // appends. After a failed add the last entry would be an older one or null, so the failure
        // is reported here first.
        const CsvStatus st = CsvApplGroupAdd(s, info);
        EXPECT_EQ(st.rc, CSV_RC_SUCCESS) << st.reason;
        return CsvGetLastApplGroup(s);
    }

    // The returned pointer frees the record through the API's own function when it goes out of
    // scope, and does nothing for null. A read also refreshes the entry, which is why tests that
    // change the catalogue directly read before they use the accessors.
    std::unique_ptr<CsvApplGroupInfo, void (*)(CsvApplGroupInfo*)> Read(CsvServer* s,
                                                                        CsvApplGroupEntry* e) {
        CsvApplGroupInfo* info = nullptr;
        const CsvStatus st = CsvGetApplGroupInfo(s, e, &info);
        EXPECT_EQ(st.rc, CSV_RC_SUCCESS) << st.reason;
        return {info, CsvApplGroupInfoFree};
    }

    Catalogue cat_;
};

TEST_F(ApplGroups, TypeAndLoggingBitsTravelExceptTheTypeBitThatIsNeverCarried) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    // Together 0x25. The bit 0x004 is the one not carried, so 0x21 is stored and comes back.
    in.info.type = 0x20 | 0x004 | 0x001;
    // Together 0x5020. The bit 0x4000 is dropped on the way out, which leaves 0x1020.
    in.info.log = 0x20 | 0x1000 | 0x4000;
    CsvApplGroupEntry* e = Add(s, &in.info);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(cat_.Group(5000).type, 0x21);
    EXPECT_EQ(cat_.Group(5000).log, 0x1020u);
    EXPECT_EQ(CsvGetApplGroupType(e), 0x21);
    auto out = Read(s, e);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->type, 0x21);
    EXPECT_EQ(out->log, 0x1020u);
}

TEST_F(ApplGroups, EitherAdministrationBitStandsForBoth) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    // Only one of the two administration bits is given. The stored row has 0x6, that is 0x2 and
    // 0x4 together, and a read reports both.
    in.info.id_perms = 0x2;
    CsvApplGroupEntry* e = Add(s, &in.info);
    EXPECT_EQ(cat_.perms[5000][0]->id_perms, 0x6);
    EXPECT_EQ(Read(s, e)->id_perms, 0x6u);
    // The permission row of an identifier converts alike.
    CsvIdApplGroupInfo row{};
    row.id = 7;
    // Here the other bit of the pair is given: 0x4 brings 0x2 with it, giving 0x6, and 0x100 is
    // dropped. In the line below 0xC1 loses 0x80 and arrives as 0x41.
    row.id_perms = 0x4 | 0x100;
    row.doc_perms = 0x41 | 0x80;
    KovIdApplGroup sent{};
    script_.applgroup_id_add = [&](KovServer*, KovAgid, KovId, KovIdApplGroup* r) -> KovCS {
        sent = *r;
        // The assignment above copies only the pointer, which belongs to the client and may be
        // gone after the call. Clearing it keeps the test from reading through it later.
        sent.q_restrict = nullptr;
        return 0;
    };
    EXPECT_EQ(CsvIdApplGroupAdd(s, e, &row).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(sent.id, 7);
    EXPECT_EQ(sent.id_perms, 0x6);
    EXPECT_EQ(sent.doc_perms, 0x41);
}

// The two special ages are told apart by the bits within 0x600: -1 sets both 0x200 and 0x400,
// while 0 sets only 0x200. A read turns them back into the age and hides them from the reported
// type.
TEST_F(ApplGroups, AtLevel7128TheCacheAgesZeroAndMinusOneAreTypeBits) {
    CsvServer* s = LogOnAt(true);
    Info in("Loans");
    in.info.sm_cache_doc = -1;
    CsvApplGroupEntry* e = Add(s, &in.info);
    KovApplGroup& stored = cat_.Group(5000);
    // The marker -1 is not stored as an age. A group added with it gets the age 90, and the type
    // bits say what was meant.
    EXPECT_EQ(stored.sm_cache_doc, 90);
    EXPECT_EQ(stored.type & 0x600, 0x600);
    auto out = Read(s, e);
    EXPECT_EQ(out->sm_cache_doc, -1);
    EXPECT_EQ(out->type & 0x600, 0);

    // An update with 0 keeps the stored age and reports 0 afterwards.
    out->sm_cache_doc = 0;
    EXPECT_EQ(CsvApplGroupUpdate(s, e, out.get()).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(cat_.Group(5000).sm_cache_doc, 90);
    // Going from -1 to 0 has to clear 0x400 as well as keep 0x200; with both left set the next
    // read would report -1 again.
    EXPECT_EQ(cat_.Group(5000).type & 0x600, 0x200);
    EXPECT_EQ(Read(s, e)->sm_cache_doc, 0);
}

TEST_F(ApplGroups, AChangedCacheAgeMovesTheStoredDeltaWithIt) {
    CsvServer* s = LogOnAt(true);
    Info in("Loans");
    in.info.sm_cache_doc = 30;
    CsvApplGroupEntry* e = Add(s, &in.info);
    // Set directly in the catalogue after the add, so the entry does not know it yet. The read on
    // the next line is needed before the update can work from it.
    cat_.Group(5000).sm_cache_delta = 5;
    auto out = Read(s, e);  // the entry takes the stored delta
    out->sm_cache_doc = 45;
    EXPECT_EQ(CsvApplGroupUpdate(s, e, out.get()).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(cat_.Group(5000).sm_cache_doc, 45);
    // The age rises from 30 to 45, so the delta moves by the same 15, from 5 to 20.
    EXPECT_EQ(cat_.Group(5000).sm_cache_delta, 20);
}

// The counterpart of the level 7128 test: the same -1 is given, but without the capability bit on
// the connection it is stored literally and no type bits are set.
TEST_F(ApplGroups, BelowLevel7128CacheAgesAreStoredAsGiven) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    in.info.sm_cache_doc = -1;
    CsvApplGroupEntry* e = Add(s, &in.info);
    EXPECT_EQ(cat_.Group(5000).sm_cache_doc, -1);
    EXPECT_EQ(cat_.Group(5000).type & 0x600, 0);
    EXPECT_EQ(Read(s, e)->sm_cache_doc, -1);
}

TEST_F(ApplGroups, ObjectSizesTravelInKilobytes) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    in.info.obj_size = 3;
    CsvApplGroupEntry* e = Add(s, &in.info);
    // 3 kilobytes become 3 * 1024 = 3072 in the stored record. The accessor on the entry answers
    // that stored value, while the information record converts it back to 3.
    EXPECT_EQ(cat_.Group(5000).obj_size, 3072u);
    EXPECT_EQ(CsvGetApplGroupObjSize(e), 3072);
    EXPECT_EQ(Read(s, e)->obj_size, 3);
}

TEST_F(ApplGroups, FieldsAndIndexesTravelAndUnknownStringLettersReadAsTheFirstRow) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    // The alias members are arrays of writable char pointers, hence the casts. The two arrays run
    // in parallel: "A" belongs to "Active" and "B" to "Blocked".
    char* internal[] = {const_cast<char*>("A"), const_cast<char*>("B")};
    char* external[] = {const_cast<char*>("Active"), const_cast<char*>("Blocked")};
    in.fields[0].alias_count = 2;
    in.fields[0].int_alias = internal;
    in.fields[0].ext_alias = external;
    // Each member names a field by its position and gives an order. The 'x' is not a known order
    // and is stored as 'D'.
    CsvApplGroupIndexField members[2] = {{0, 'A'}, {1, 'x'}};
    // The type bits add up to 0x13. The 0x10 is dropped, so 0x3 is stored.
    CsvApplGroupIndex index{7, 0x1 | 0x2 | 0x10, 2, members};
    in.info.index_count = 1;
    in.info.indexes = &index;
    CsvApplGroupEntry* e = Add(s, &in.info);
    ASSERT_EQ(cat_.indexes[5000].size(), 1u);
    EXPECT_EQ(cat_.indexes[5000][0].type, 0x3u);
    EXPECT_EQ(cat_.indexes[5000][0].fields[1].sort_type, 'D');
    EXPECT_EQ(cat_.Group(5000).fields[0].fixed_info.reserved, 0);

    // Letters the tables do not know, as a server might have stored them.
    KovFieldFixedInfo& stored = cat_.Group(5000).fields[0];
    // Written straight into the stored record, past the conversion an add would apply. The read
    // that follows has to cope with them.
    stored.fixed_info.string_case = 'Q';
    stored.fixed_info.string_type = 'Q';
    stored.fixed_info.reserved = 40;
    auto out = Read(s, e);
    ASSERT_EQ(out->field_count, 2);
    // The unknown 'Q' falls back to the first row of each table, 'L' for the case and 'F' for the
    // string type, while the number 40 comes through as stored.
    EXPECT_EQ(out->fields[0].string.string_case, 'L');
    EXPECT_EQ(out->fields[0].string.type, 'F');
    EXPECT_EQ(out->fields[0].string.reserved, 40);
    EXPECT_EQ(CsvGetApplGrpFieldCase(e, 0), 'L');
    EXPECT_EQ(CsvGetApplGrpFieldStringType(e, 0), 'F');
    EXPECT_STREQ(CsvGetApplGrpFieldAliasExternal(e, 0, 1), "Blocked");
    ASSERT_EQ(out->index_count, 1);
    EXPECT_EQ(out->indexes[0].id, 7);
    EXPECT_EQ(out->indexes[0].fields[0].order, 'A');
    EXPECT_EQ(out->indexes[0].fields[1].order, 'D');

    // An update keeps the stored level-7100 value of each stored field and
    // gives an appended field 0.
    CsvApplGroupField more[3] = {out->fields[0], out->fields[1], Field("Branch", 'S')};
    out->fields[0].string.reserved = 99;  // not taken from the caller
    // The record's own array is remembered because the update is given a local array instead. It
    // has to be put back before out goes out of scope, or the release function would work on stack
    // memory and the real array would leak.
    CsvApplGroupField* own = out->fields;
    out->fields = more;
    out->field_count = 3;
    EXPECT_EQ(CsvApplGroupUpdate(s, e, out.get()).rc, CSV_RC_SUCCESS);
    out->fields = own;
    out->field_count = 2;
    EXPECT_EQ(cat_.Group(5000).field_count, 3);
    EXPECT_EQ(cat_.Group(5000).fields[0].fixed_info.reserved, 40);
    // The third field has no stored predecessor to take the value from, so it starts at 0.
    EXPECT_EQ(cat_.Group(5000).fields[2].fixed_info.reserved, 0);
    EXPECT_EQ(CsvGetNumApplGrpFields(e), 3);
}

// Every accessor by index answers null or 0 for an index outside the
// entry's counts, and for a null entry.
TEST_F(ApplGroups, AccessorsByIndexAnswerNothingOutsideTheirCounts) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    CsvApplGroupEntry* e = Add(s, &in.info);
    // The same checks run on a real entry and on a null one, which must give the same answers.
    for (CsvApplGroupEntry* entry : {e, static_cast<CsvApplGroupEntry*>(nullptr)}) {
        // The group has two fields, so 2 is the first index past the end and -1 the first before
        // the start. It has no applications, so these indexes are outside for the application
        // accessors too.
        for (std::int32_t i : {-1, 2, 1000}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(CsvGetApplGrpFieldName(entry, i), nullptr);
            EXPECT_EQ(CsvGetApplGrpFieldType(entry, i), 0);
            EXPECT_EQ(CsvGetApplGrpFieldQual(entry, i), 0);
            EXPECT_EQ(CsvGetApplGrpFieldMask(entry, i), 0);
            EXPECT_EQ(CsvGetApplGrpFieldCase(entry, i), 0);
            EXPECT_EQ(CsvGetApplGrpFieldStringType(entry, i), 0);
            EXPECT_EQ(CsvGetApplGrpFieldStringLen(entry, i), 0);
            EXPECT_EQ(CsvGetApplGrpFieldQLeading(entry, i), nullptr);
            EXPECT_EQ(CsvGetApplGrpFieldQTrailing(entry, i), nullptr);
            EXPECT_EQ(CsvGetApplGrpFieldQStrip(entry, i), nullptr);
            EXPECT_EQ(CsvGetApplGrpFieldAliasNum(entry, i), 0);
            EXPECT_EQ(CsvGetApplGrpFieldAliasInternal(entry, i, 0), nullptr);
            EXPECT_EQ(CsvGetApplName(entry, i), nullptr);
            EXPECT_EQ(CsvGetApplDocType(entry, i), 0);
        }
        // A field that exists, with an alias index outside its aliases.
        EXPECT_EQ(CsvGetApplGrpFieldAliasInternal(entry, 0, 0), nullptr);
        EXPECT_EQ(CsvGetApplGrpFieldAliasExternal(entry, 0, -1), nullptr);
    }
    // A valid index still answers, which shows that the empty answers above come from the range
    // check.
    EXPECT_STREQ(CsvGetApplGrpFieldName(e, 1), "Date");
    EXPECT_EQ(CsvGetApplGroupName(nullptr), nullptr);
    EXPECT_EQ(CsvGetApplGroupUpdateDate(nullptr), nullptr);
}

// The name is always sent as one quoted literal after "= ", on a local
// session as over TCP/IP; a name the catalogue cannot hold, or an
// application condition that is not one quoted name, sends nothing.
TEST_F(ApplGroups, ARetrievalByNameSendsOneQuotedLiteralOnEitherSession) {
    std::vector<std::string> names, appls;
    script_.applgroup_query = [&](KovServer*, std::int32_t full, const char*, const char* name_cond,
                                  const char* appl_cond, KovCSRowCallback) -> KovCS {
        EXPECT_EQ(full, 1);
        // A null condition is recorded as "<null>" so that it can be told apart from an empty
        // string; an empty application condition must arrive as null.
        names.push_back(name_cond != nullptr ? name_cond : "<null>");
        appls.push_back(appl_cond != nullptr ? appl_cond : "<null>");
        return 0;
    };
    // Both kinds of session run the same calls and must send identical conditions. The records are
    // emptied at the start of each round so that the counts stay comparable.
    for (char type : {'T', 'L'}) {
        SCOPED_TRACE(type);
        names.clear();
        appls.clear();
        CsvServer* s = LogOnAt(false, type);
        // The quote inside the name is doubled, so the condition becomes = 'O''Brien' and stays a
        // single literal. The empty application condition is sent as null.
        EXPECT_EQ(CsvRetrieveOneApplGroup(s, "O'Brien", "").rc, CSV_RC_SUCCESS);
        EXPECT_EQ(CsvRetrieveOneApplGroup(s, "Loans", "'Text'").rc, CSV_RC_SUCCESS);
        // An application condition may come with or without the leading "= ". It is sent as the
        // bare name with its quotes undone, so 'It''s' arrives as It's.
        EXPECT_EQ(CsvRetrieveOneApplGroup(s, "Loans", "= 'It''s'").rc, CSV_RC_SUCCESS);
        EXPECT_EQ(names, (std::vector<std::string>{"= 'O''Brien'", "= 'Loans'", "= 'Loans'"}));
        EXPECT_EQ(appls, (std::vector<std::string>{"<null>", "Text", "It's"}));

        // One character over the limit. The cases below cover a name that is too long, an empty
        // one, an unquoted application, text after the closing quote in two forms, and a quoted
        // empty name. All must be refused with reason 87.
        const std::string long_name(61, 'x');
        for (const auto& [name, appl] :
             std::vector<std::pair<std::string, const char*>>{{long_name, ""},
                                                              {"", ""},
                                                              {"Loans", "Text"},
                                                              {"Loans", "'a' OR 1=1"},
                                                              {"Loans", "= 'a'; DROP"},
                                                              {"Loans", "''"}}) {
            const CsvStatus st = CsvRetrieveOneApplGroup(s, name.c_str(), appl);
            EXPECT_EQ(st.rc, CSV_RC_FAILURE) << name << " " << appl;
            EXPECT_EQ(st.reason, 87);
        }
        // Still the three good calls from above, so none of the six refused ones reached the
        // server.
        EXPECT_EQ(names.size(), 3u);
        CsvLogoff(s, 0);
    }
    // Without a session the answer is the missing connection, asked here with a name of 60
    // characters, one fewer than the length refused above.
    EXPECT_EQ(CsvRetrieveOneApplGroup(nullptr, std::string(60, 'x').c_str(), "").reason,
              CSV_REASON_NO_CONNECTION);
}

TEST_F(ApplGroups, TheListAppendsDeliveredGroupsAndDeletesThemFromTheEnd) {
    CsvServer* s = LogOnAt(false);
    Info a("A"), b("B");
    Add(s, &a.info);
    Add(s, &b.info);
    // Empties only the client's list. The catalogue keeps both groups, so the retrievals below can
    // deliver them again.
    CsvDestroyApplGroupsList(s);
    EXPECT_EQ(CsvGetNumApplGroups(s), 0);
    EXPECT_EQ(CsvRetrieveApplGroups(s).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvRetrieveApplGroups(s).rc, CSV_RC_SUCCESS);  // appends again
    ASSERT_EQ(CsvGetNumApplGroups(s), 4);
    std::vector<std::string> names;
    for (CsvApplGroupEntry* e = CsvGetFirstApplGroup(s); e; e = CsvGetNextApplGroup(e)) {
        names.push_back(CsvGetApplGroupName(e));
    }
    // Two retrievals of two groups give four entries in delivery order; entries for a group
    // already listed are not merged.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "A", "B"}));
    // Removing the first of A, B, A, B leaves B, A, B.
    CsvDeleteApplGroup(s, CsvGetFirstApplGroup(s));
    EXPECT_EQ(CsvGetNumApplGroups(s), 3);
    EXPECT_STREQ(CsvGetApplGroupName(CsvGetFirstApplGroup(s)), "B");
    // 5001 is the second group added, B. Its entry goes to the end even though B is already
    // listed, which brings the count back to 4.
    EXPECT_EQ(CsvRetrieveOneApplGroupFromId(s, 5001).rc, CSV_RC_SUCCESS);
    EXPECT_STREQ(CsvGetApplGroupName(CsvGetLastApplGroup(s)), "B");
    // The catalogue has no group 42 and answers 11. The call fails and the count below stays at 4.
    const CsvStatus none = CsvRetrieveOneApplGroupFromId(s, 42);
    EXPECT_EQ(none.rc, CSV_RC_FAILURE);
    EXPECT_EQ(CsvGetNumApplGroups(s), 4);
    // The session's end frees what is left (the sanitizer build checks it).
}

// The scripted operations are made to fail only after one group was added normally, so there is an
// entry that the failures could damage.
TEST_F(ApplGroups, FailedChangesLeaveTheListAsItWas) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    CsvApplGroupEntry* e = Add(s, &in.info);
    script_.applgroup_add = [](KovServer*, KovApplGroup*, KovSid, std::uint16_t,
                               KovApplGroupIndex*) -> KovCS { return 5; };
    script_.applgroup_update = [](KovServer*, KovApplGroup*, KovSid, std::uint16_t,
                                  KovApplGroupIndex*, std::int32_t) -> KovCS { return 13; };
    script_.applgroup_delete = [](KovServer*, KovApplGroup*) -> KovCS { return 5; };
    const CsvStatus add = CsvApplGroupAdd(s, &in.info);
    EXPECT_EQ(add.rc, CSV_RC_FAILURE);
    // The server's 5 is reported as reason 93. Below, a 13 from the update comes out as the return
    // code for a missing authorisation.
    EXPECT_EQ(add.reason, 93);
    EXPECT_EQ(CsvGetNumApplGroups(s), 1);
    std::strcpy(in.info.description, "changed");
    EXPECT_EQ(CsvApplGroupUpdate(s, e, &in.info).rc, CSV_RC_NOT_AUTHORISED);
    // The entry must take over new values only after the server has accepted them, so the old
    // description is still there although the record passed in says "changed".
    EXPECT_STREQ(CsvGetApplGroupDesc(e), "test group");
    EXPECT_EQ(CsvApplGroupDelete(s, e).rc, CSV_RC_FAILURE);
    EXPECT_EQ(CsvGetNumApplGroups(s), 1);
}

// A letter outside its table passes unchanged both ways, so that a group
// stored with one survives a read and an update.
// A read whose index definitions fail still hands out the record, with
// the failure in the status; one whose group row fails hands out none.
TEST_F(ApplGroups, AReadReportsAFailedIndexReadWithTheRecordAndAFailedRowWithout) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    CsvApplGroupEntry* e = Add(s, &in.info);
    script_.applgroup_index_get_info = [](KovServer*, KovApplGroup*, std::uint16_t* count,
                                          KovApplGroupIndex** out) -> KovCS {
        *count = 0;
        *out = nullptr;
        return 5;
    };
    CsvApplGroupInfo* info = nullptr;
    // The first part lets only the index read fail: the status carries the failure, but the record
    // is complete apart from its indexes and has to be freed as usual.
    const CsvStatus indexes = CsvGetApplGroupInfo(s, e, &info);
    EXPECT_NE(indexes.rc, CSV_RC_SUCCESS);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, "Loans");
    EXPECT_EQ(info->index_count, 0);
    CsvApplGroupInfoFree(info);

    // Removes the group's own permission row, so asking for it now answers 11. The row is freed
    // before the erase because the map holds only a plain pointer.
    KovCS_ApplGroupIdFree(cat_.perms[5000][0]);
    cat_.perms[5000].erase(0);
    // A non-null start value shows that the call itself resets the pointer. The value is never
    // read through. The index operation still fails as well, but as seen above that alone would
    // leave a record.
    info = reinterpret_cast<CsvApplGroupInfo*>(1);
    EXPECT_NE(CsvGetApplGroupInfo(s, e, &info).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(info, nullptr);
    EXPECT_STREQ(CsvGetApplGroupName(e), "Loans");
}

TEST_F(ApplGroups, ALetterOutsideItsTablePassesUnchanged) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    in.info.db_seg = 'N';
    // A zero letter counts as outside the table too and must come back as zero, not as a default.
    in.fields[1].qual = '\0';
    CsvApplGroupEntry* e = Add(s, &in.info);
    EXPECT_EQ(cat_.Group(5000).db_seg, 'N');
    EXPECT_EQ(cat_.Group(5000).fields[1].qual, '\0');
    auto out = Read(s, e);
    EXPECT_EQ(out->db_seg, 'N');
    EXPECT_EQ(out->fields[1].qual, '\0');
    EXPECT_EQ(CsvGetApplGroupDBSeg(e), 'N');
    // Gives the record back just as it was read. The stored letter has to survive the whole round
    // trip.
    EXPECT_EQ(CsvApplGroupUpdate(s, e, out.get()).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(cat_.Group(5000).db_seg, 'N');
}

TEST_F(ApplGroups, ASecondPermissionQuerySendsNothingUntilTheRowsAreFreed) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    CsvApplGroupEntry* e = Add(s, &in.info);
    script_.applgroup_id_query = [](KovServer* c, KovAgid, KovCSRowCallback row) -> KovCS {
        for (KovId id : {0, 7}) {
            KovIdApplGroup r{};
            r.id = id;
            r.id_perms = 0x2;
            // Casting away const is fine here because Copy duplicates the text; the record
            // delivered does not point at the literal.
            r.q_restrict = id == 7 ? const_cast<char*>("x = 1") : nullptr;
            KovIdApplGroup* copy = Copy(ZelXDR_KovIdApplGroup, r);
            if (row(c->row_user_data, copy) != 0) KovCS_ApplGroupIdFree(copy);
        }
        return 0;
    };
    EXPECT_EQ(CsvApplGroupPermsQuery(s, e).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvApplGroupPermsQuery(s, e).rc, CSV_RC_SUCCESS);
    // The second query was answered from the rows already held, so the script saw one call.
    EXPECT_EQ(script_.calls["applgroup_id_query"], 1);
    CsvApplGroupPermsEntry* p = CsvGetFirstApplGroupPerms(e);
    ASSERT_NE(p, nullptr);
    // The row was delivered with 0x2 alone and is listed with both administration bits, 0x6.
    EXPECT_EQ(CsvGetApplGrpPermsIdPerms(p), 0x6u);
    p = CsvGetNextApplGroupPerms(p);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(CsvGetApplGrpPermsQRestrict(p), "x = 1");
    EXPECT_EQ(CsvGetNextApplGroupPerms(p), nullptr);
    // Dropping the rows is what allows another request: the next query reaches the server and
    // raises the count to 2.
    CsvApplGroupPermsFree(e);
    EXPECT_EQ(CsvGetFirstApplGroupPerms(e), nullptr);
    EXPECT_EQ(CsvApplGroupPermsQuery(s, e).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(script_.calls["applgroup_id_query"], 2);
}

// A query that fails after delivering rows keeps none of them: the next
// one lists each row once.
TEST_F(ApplGroups, AFailedPermissionQueryKeepsNoRows) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    CsvApplGroupEntry* e = Add(s, &in.info);
    script_.applgroup_id_query = [this](KovServer* c, KovAgid, KovCSRowCallback row) -> KovCS {
        for (KovId id : {0, 7}) {
            KovIdApplGroup r{};
            r.id = id;
            KovIdApplGroup* copy = Copy(ZelXDR_KovIdApplGroup, r);
            if (row(c->row_user_data, copy) != 0) KovCS_ApplGroupIdFree(copy);
        }
        // The counter is already 1 while the first call runs. Both rows have been delivered by
        // then, so the first query fails late and the second one succeeds.
        return script_.calls["applgroup_id_query"] == 1 ? kKovCSNoConnection : kKovCSOk;
    };
    EXPECT_NE(CsvApplGroupPermsQuery(s, e).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvGetFirstApplGroupPerms(e), nullptr);
    ASSERT_EQ(CsvApplGroupPermsQuery(s, e).rc, CSV_RC_SUCCESS);
    int rows = 0;
    for (CsvApplGroupPermsEntry* p = CsvGetFirstApplGroupPerms(e); p != nullptr;
         p = CsvGetNextApplGroupPerms(p)) {
        ++rows;
    }
    // Two rows, not four: those taken in before the failure must not show up beside the new ones.
    EXPECT_EQ(rows, 2);
}

// The row of one user or group: its bits converted on the way out and
// back (a bit no row of the tables holds is dropped), its restriction
// copied; a deleted row reads as none.
TEST_F(ApplGroups, AnIdentifiersRowIsChangedReadListedAndDeleted) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    CsvApplGroupEntry* e = Add(s, &in.info);
    script_.applgroup_id_update = [this](KovServer*, KovAgid agid, KovId id,
                                         KovIdApplGroup* r) -> KovCS {
        EXPECT_EQ(r->id, id);
        // A reference to the slot in the map, created as null when the holder has no row yet, so
        // that storing through it puts the new row in place.
        KovIdApplGroup*& slot = cat_.perms[agid][id];
        KovCS_ApplGroupIdFree(slot);
        slot = Copy(ZelXDR_KovIdApplGroup, *r);
        return 0;
    };
    script_.applgroup_id_delete = [this](KovServer*, KovAgid agid, KovId id) -> KovCS {
        auto& rows = cat_.perms[agid];
        // Deleting a row that is not there answers 11, which the second deletion at the end of the
        // test relies on.
        if (!rows.count(id)) return 11;
        KovCS_ApplGroupIdFree(rows[id]);
        rows.erase(id);
        return 0;
    };
    script_.applgroup_id_query = [this](KovServer* c, KovAgid agid,
                                        KovCSRowCallback deliver) -> KovCS {
        for (auto& [id, r] : cat_.perms[agid]) {
            KovIdApplGroup* copy = Copy(ZelXDR_KovIdApplGroup, *r);
            if (deliver(c->row_user_data, copy) != 0) KovCS_ApplGroupIdFree(copy);
        }
        return 0;
    };
    char restriction[] = "Account LIKE 'A%'";
    // The id bits 0x15 become 0x7, as 0x4 brings 0x2 with it and 0x10 is dropped. The document
    // bits 0x82 become 0x02 and the annotation bits 0x140 become 0x40.
    CsvIdApplGroupInfo row{7, 0x1 | 0x4 | 0x10, 0x02 | 0x80, 0x40 | 0x100, restriction};
    ASSERT_EQ(CsvIdApplGroupUpdate(s, e, &row).rc, CSV_RC_SUCCESS);
    const KovIdApplGroup& stored = *cat_.perms[5000][7];
    EXPECT_EQ(stored.id_perms, 0x7);
    EXPECT_EQ(stored.doc_perms, 0x02);
    EXPECT_EQ(stored.ann_perms, 0x40);
    EXPECT_STREQ(stored.q_restrict, restriction);

    CsvIdApplGroupInfo* read = nullptr;
    ASSERT_EQ(CsvGetIdApplGroupInfo(s, e, 7, &read).rc, CSV_RC_SUCCESS);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->id, 7);
    EXPECT_EQ(read->id_perms, 0x7u);
    EXPECT_EQ(read->doc_perms, 0x02);
    EXPECT_EQ(read->ann_perms, 0x40);
    EXPECT_STREQ(read->q_restrict, restriction);
    // The text is equal but the address is not: the record handed out holds its own copy, which
    // CsvIdApplGroupInfoFree releases.
    EXPECT_NE(read->q_restrict, restriction);
    CsvIdApplGroupInfoFree(read);

    // Listed after the group's own row (id 0).
    ASSERT_EQ(CsvApplGroupPermsQuery(s, e).rc, CSV_RC_SUCCESS);
    // The map delivers ids in ascending order, so the group's own row 0 comes first and the row of
    // 7 is the next one.
    CsvApplGroupPermsEntry* p = CsvGetNextApplGroupPerms(CsvGetFirstApplGroupPerms(e));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(CsvGetApplGrpPermsIdPerms(p), 0x7u);
    EXPECT_EQ(CsvGetApplGrpPermsDocPerms(p), 0x02);
    EXPECT_EQ(CsvGetApplGrpPermsAnnotPerms(p), 0x40);
    EXPECT_STREQ(CsvGetApplGrpPermsQRestrict(p), restriction);
    EXPECT_EQ(CsvGetNextApplGroupPerms(p), nullptr);
    CsvApplGroupPermsFree(e);

    ASSERT_EQ(CsvIdApplGroupDelete(s, e, 7).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(cat_.perms[5000].count(7), 0u);
    EXPECT_NE(CsvGetIdApplGroupInfo(s, e, 7, &read).rc, CSV_RC_SUCCESS);
    // The pointer still held the address freed earlier, so the failed read has to set it to null
    // to keep a caller from using it.
    EXPECT_EQ(read, nullptr);
    EXPECT_NE(CsvIdApplGroupDelete(s, e, 7).rc, CSV_RC_SUCCESS);
}

// What an entry answers without a request: the stored values as they are,
// the letters and bits through their tables.
TEST_F(ApplGroups, AnEntrysAttributesReadAsStoredWithTheirCodesConverted) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    in.info.ann_type = 'Y';
    in.info.exp_type = 'A';
    // Together 0x8801; the 0x8000 is dropped, which leaves 0x801.
    in.info.log = 0x1 | 0x800 | 0x8000;
    in.info.id_perms = 0x4;
    in.info.db_exp_date = 2555;
    in.info.db_mgrt_date = 400;
    in.info.reimport_exp_date = 60;
    in.info.mgrt_cache_date = 7;
    CsvApplGroupEntry* e = Add(s, &in.info);
    // With a single group in the list, the first entry and the one returned by the add must lead
    // to the same record.
    EXPECT_EQ(CsvGetKovApplGroup(e), CsvGetKovApplGroup(CsvGetFirstApplGroup(s)));
    ASSERT_NE(CsvGetKovApplGroup(e), nullptr);
    EXPECT_EQ(CsvGetKovApplGroup(nullptr), nullptr);
    EXPECT_EQ(CsvGetApplGroupSID(e), 3);
    EXPECT_EQ(CsvGetApplGroupSegRows(e), 10000);
    EXPECT_EQ(CsvGetApplGroupExpDate(e), 2555);
    EXPECT_EQ(CsvGetApplGroupMgrtDate(e), 400);
    EXPECT_EQ(CsvGetApplGroupReimportExpDate(e), 60);
    EXPECT_EQ(CsvGetApplGroupSMCacheExpDoc(e), 30);
    EXPECT_EQ(CsvGetApplGroupSMCacheMgrt(e), 7);
    EXPECT_EQ(CsvGetApplGroupAnnType(e), 'Y');
    EXPECT_EQ(CsvGetApplGroupExpType(e), 'A');
    EXPECT_EQ(CsvGetApplGroupDBSeg(e), 'S');
    EXPECT_EQ(CsvGetApplGroupLog(e), 0x801u);
    EXPECT_EQ(CsvGetApplGroupIdPerms(e), 0x6u);
    EXPECT_NE(CsvGetApplGroupUpdateUserid(e), nullptr);

    // An update takes the last document date and the migration server.
    auto out = Read(s, e);
    out->last_doc_date = 20000;
    std::strcpy(out->migr_srvr_str, "far:1445");
    ASSERT_EQ(CsvApplGroupUpdate(s, e, out.get()).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvGetApplGroupLastDocDate(e), 20000);
    EXPECT_STREQ(CsvGetApplGroupMigrSrvrStr(e), "far:1445");
    EXPECT_EQ(cat_.Group(5000).last_doc_date, 20000);
}

// No holder lists have been read on this session, so id 7 has no name to look up. The copy is
// refused with reason 77 before anything is sent.
TEST_F(ApplGroups, ACopiedPermissionRowNeedsAHolderOnTheTarget) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    CsvApplGroupEntry* e = Add(s, &in.info);
    script_.applgroup_id_query = [](KovServer* c, KovAgid, KovCSRowCallback row) -> KovCS {
        KovIdApplGroup r{};
        r.id = 7;
        KovIdApplGroup* copy = Copy(ZelXDR_KovIdApplGroup, r);
        if (row(c->row_user_data, copy) != 0) KovCS_ApplGroupIdFree(copy);
        return 0;
    };
    ASSERT_EQ(CsvApplGroupPermsQuery(s, e).rc, CSV_RC_SUCCESS);
    const CsvStatus st = CsvApplGroupPermsExport(s, e, 80000, CsvGetFirstApplGroupPerms(e));
    EXPECT_EQ(st.rc, CSV_RC_FAILURE);
    EXPECT_EQ(st.reason, 77);
    EXPECT_EQ(script_.calls["applgroup_id_add"], 0);
}

// A row copied to another server goes to the user or group there that
// has the name its holder has here, by the lists of both sessions; a
// holder the target lacks is 9/77 and nothing is sent.
TEST_F(ApplGroups, ACopiedPermissionRowGoesToTheHolderOfTheSameNameOnTheTarget) {
    CsvServer* s = LogOnAt(false);
    CsvServer* t = LogOnAt(false);
    Info in("Loans");
    CsvApplGroupEntry* from = Add(s, &in.info);
    CsvApplGroupEntry* to = Add(t, &in.info);
    // ANN is there to show that a name alone is not enough. She is 8 with the flag false here,
    // while the target's ANN is 80009 with the flag true, so the two do not match. AUDIT is
    // missing on the target altogether.
    ReadHolders(
        s,
        {{"CLERK", 7, false}, {"ANN", 8, false}, {"CLERKS", 80001, true}, {"AUDIT", 80002, true}});
    ReadHolders(t, {{"CLERK", 12, false}, {"CLERKS", 80005, true}, {"ANN", 80009, true}});
    script_.applgroup_id_query = [](KovServer* c, KovAgid, KovCSRowCallback row) -> KovCS {
        for (const KovId id : {7, 8, 80001, 80002}) {
            KovIdApplGroup r{};
            r.id = id;
            r.id_perms = 0x6;
            KovIdApplGroup* copy = Copy(ZelXDR_KovIdApplGroup, r);
            if (row(c->row_user_data, copy) != 0) KovCS_ApplGroupIdFree(copy);
        }
        return 0;
    };
    ASSERT_EQ(CsvApplGroupPermsQuery(s, from).rc, CSV_RC_SUCCESS);
    std::vector<std::pair<KovAgid, KovId>> sent;
    script_.applgroup_id_add = [&](KovServer* c, KovAgid agid, KovId id,
                                   KovIdApplGroup* row) -> KovCS {
        // The row must go out on the target's connection, not on that of the session it was listed
        // from.
        EXPECT_EQ(c, &t->conn);
        EXPECT_EQ(row->id, id);
        sent.emplace_back(agid, id);
        return 0;
    };
    // In the order in which the script delivers the rows, since the loop steps through the list in
    // parallel: own id, expected reason, and the id expected on the target.
    const struct {
        KovId own;
        int reason;  // 0: copied
        KovId there;
    } cases[] = {{7, 0, 12}, {8, 77, 0}, {80001, 0, 80005}, {80002, 77, 0}};
    CsvApplGroupPermsEntry* p = CsvGetFirstApplGroupPerms(from);
    for (const auto& c : cases) {
        ASSERT_NE(p, nullptr);
        // Cleared for each case, so that one row sent means this export sent it.
        sent.clear();
        const CsvStatus st = CsvApplGroupPermsExport(t, to, 80000, p);
        EXPECT_EQ(st.reason, c.reason) << c.own;
        if (c.reason == 0) {
            EXPECT_EQ(st.rc, CSV_RC_SUCCESS) << c.own;
            ASSERT_EQ(sent.size(), 1u) << c.own;
            EXPECT_EQ(sent[0].first, to->group->agid);
            EXPECT_EQ(sent[0].second, c.there);
        } else {
            EXPECT_TRUE(sent.empty()) << c.own;
        }
        EXPECT_EQ(p->row->id, c.own);  // the row keeps its own holder
        p = CsvGetNextApplGroupPerms(p);
    }
}

TEST_F(ApplGroups, LoadedDocumentsAreInsertedLessDeletedRowsOfEverySegment) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    CsvApplGroupEntry* e = Add(s, &in.info);
    std::string condition;
    script_.segment_query = [&](KovServer* c, KovServer*, const char* cond,
                                KovCSRowCallback row) -> KovCS {
        condition = cond;
        // Two segments: (10 - 2) + (5 - 0) = 13.
        for (auto [ins, del] : {std::pair{10u, 2u}, std::pair{5u, 0u}}) {
            auto* seg = static_cast<KovSegment*>(std::calloc(1, sizeof(KovSegment)));
            seg->ins_rows = ins;
            seg->del_rows = del;
            // A segment is released with plain free here, because it was allocated as one block
            // and only its counters were set.
            if (row(c->row_user_data, seg) != 0) std::free(seg);
        }
        return 0;
    };
    // Starts at a value no sum of these segments can give, so a count that was not written would
    // be noticed.
    std::int64_t count = -1;
    EXPECT_EQ(CsvGetNumLoadedDocs(s, e, &count).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(count, 13);
    EXPECT_EQ(condition, "AGID = 5000");
}

TEST_F(ApplGroups, AnExportCopiesTheGroupThenItsApplicationsWithTheirPrinters) {
    CsvServer* s = LogOnAt(false);
    Info in("Loans");
    std::strcpy(in.info.database_name, "LOANSDB");
    CsvApplGroupEntry* e = Add(s, &in.info);
    // Added through the catalogue's own operations, before the test replaces them to watch the
    // export.
    for (const char* name : {"One", "Two"}) {
        CsvApplInfo appl{};
        std::strcpy(appl.name, name);
        appl.doc_type = 'T';
        appl.doc_comp_type = appl.res_comp_type = 'O';
        appl.idx_type = 'N';
        ASSERT_EQ(CsvApplAdd(s, e, &appl).rc, CSV_RC_SUCCESS);
    }
    // Gives only the second application a printer. The export has to carry it over, so the
    // printers sent are 0 and 44.
    CsvSetApplPID(e, 1, 44);
    std::vector<KovPid> pids;
    std::vector<KovAid> aids;
    KovApplGroup sent{};
    script_.applgroup_add = [&](KovServer*, KovApplGroup* g, KovSid sid, std::uint16_t n,
                                KovApplGroupIndex*) -> KovCS {
        EXPECT_EQ(sid, 9);
        EXPECT_EQ(n, 0);
        // A shallow copy: its pointers belong to the client, so after the call only the plain
        // members and the name arrays are looked at.
        sent = *g;
        g->agid = 6000;
        return 0;
    };
    script_.appl_add = [&](KovServer*, KovAgid agid, KovAppl* a) -> KovCS {
        EXPECT_EQ(agid, 6000);
        pids.push_back(a->pid);
        // Recorded before the new id is written on the next line. The source's ids must not be
        // sent, so both are expected as 0.
        aids.push_back(a->aid);
        // The size already includes this application, so the ids given are 71 and 72.
        a->aid = 70 + static_cast<KovAid>(pids.size());
        return 0;
    };
    EXPECT_EQ(CsvApplGroupExport(s, e, 9).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(sent.agid, 0);
    EXPECT_EQ(sent.appl_count, 0);
    // The source was added with 'S', yet the copy is sent with 'M': the letter is not simply
    // carried over.
    EXPECT_EQ(sent.db_seg, 'M');
    EXPECT_STREQ(sent.database_name, "");  // kept only for one kind of server
    EXPECT_EQ(pids, (std::vector<KovPid>{0, 44}));
    EXPECT_EQ(aids, (std::vector<KovAid>{0, 0}));
    CsvApplGroupEntry* copy = CsvGetLastApplGroup(s);
    // The export goes to the same session here, so the copy shows up as a new last entry beside
    // its source.
    ASSERT_NE(copy, e);
    EXPECT_EQ(CsvGetApplGroupId(copy), 6000);
    EXPECT_EQ(CsvGetNumAppls(copy), 2);
    // The second application got 72, and the lookup by name ignores case.
    EXPECT_EQ(CsvGetApplId(copy, "two"), 72);

    // A server of the kind that keeps database names keeps it; the copy
    // takes the permissions of the source's first listed row.
    script_.applgroup_id_query = [](KovServer* c, KovAgid, KovCSRowCallback row) -> KovCS {
        KovIdApplGroup r{};
        r.id_perms = 0x8;
        r.doc_perms = 0x5;
        r.q_restrict = const_cast<char*>("Account = 'A'");
        KovIdApplGroup* held = Copy(ZelXDR_KovIdApplGroup, r);
        if (row(c->row_user_data, held) != 0) KovCS_ApplGroupIdFree(held);
        return 0;
    };
    ASSERT_EQ(CsvApplGroupPermsQuery(s, e).rc, CSV_RC_SUCCESS);
    std::string restriction;
    script_.applgroup_add = [&](KovServer*, KovApplGroup* g, KovSid, std::uint16_t,
                                KovApplGroupIndex*) -> KovCS {
        sent = *g;
        // The text is taken into a string during the call because the record only lends it.
        restriction = g->id_applgroup.q_restrict != nullptr ? g->id_applgroup.q_restrict : "";
        g->agid = 6001;
        return 0;
    };
    script_.appl_add = nullptr;  // the first application fails: the group stays
    // This is the value of the peer's system for which the database name is kept. The first export
    // ran without it and sent an empty name.
    s->conn.peer_os.os = 19;
    const CsvStatus st = CsvApplGroupExport(s, e, 9);
    EXPECT_NE(st.rc, CSV_RC_SUCCESS);
    EXPECT_STREQ(sent.database_name, "LOANSDB");
    EXPECT_EQ(sent.id_applgroup.id, 0);
    EXPECT_EQ(sent.id_applgroup.id_perms, 0x8);
    EXPECT_EQ(sent.id_applgroup.doc_perms, 0x5);
    EXPECT_EQ(restriction, "Account = 'A'");
    EXPECT_EQ(CsvGetApplGroupId(CsvGetLastApplGroup(s)), 6001);
    // The group was created before its first application failed. It stays in the list under its
    // new id, without applications.
    EXPECT_EQ(CsvGetNumAppls(CsvGetLastApplGroup(s)), 0);
}

// --- Applications ------------------------------------------------------------------------

class Applications : public ApplGroups {
  protected:
    // Every test here starts with one group, number 5000, already added and listed, and with no
    // applications. The session and the entry are kept in members so that the bodies can use them
    // directly.
    void SetUp() override {
        ApplGroups::SetUp();
        s_ = LogOnAt(false);
        e_ = Add(s_, &group_.info);
    }

    // A complete application with plain settings; a test changes only the members it is about. The
    // texts behind pointers, such as alias and indexer, stay null.
    CsvApplInfo Appl(const char* name, char doc_type) {
        CsvApplInfo a{};
        std::strcpy(a.name, name);
        std::strcpy(a.description, "an application");
        a.doc_type = doc_type;
        a.doc_comp_type = 'O';
        a.res_comp_type = 'N';
        a.idx_type = 'N';
        return a;
    }

    Info group_{"Loans"};
    CsvServer* s_ = nullptr;
    CsvApplGroupEntry* e_ = nullptr;
};

TEST_F(Applications, DocumentTypesAreStoredUnderTheirOwnLettersAndReadBack) {
    // The API letter comes first, the stored one second. Several letters occur on both sides with
    // different partners: 'X' is stored as 'P', while 'P' is stored as 'R'. A value must therefore
    // be converted exactly once in each direction; converting 'X' twice would give 'R'.
    const std::pair<char, char> types[] = {{'F', 'J'}, {'D', 'K'}, {'X', 'P'}, {'P', 'R'},
                                           {'C', 'X'}, {'T', 'T'}, {'A', 'A'}};
    for (auto [api, record] : types) {
        SCOPED_TRACE(api);
        const std::string name(1, api);
        CsvApplInfo a = Appl(name.c_str(), api);
        ASSERT_EQ(CsvApplAdd(s_, e_, &a).rc, CSV_RC_SUCCESS);
        // A new application goes to the end, so its index is the count less one, in the entry and
        // in the catalogue alike.
        const std::int32_t i = CsvGetNumAppls(e_) - 1;
        EXPECT_EQ(cat_.Group(5000).appls[i].doc_type, record);
        EXPECT_EQ(CsvGetApplDocType(e_, i), api);
        CsvApplInfo* info = nullptr;
        ASSERT_EQ(CsvGetApplInfo(s_, e_, name.c_str(), &info).rc, CSV_RC_SUCCESS);
        EXPECT_EQ(info->doc_type, api);
        CsvApplInfoFree(info);
    }
    // A letter outside the table passes unchanged.
    CsvApplInfo other = Appl("other", 'Z');
    ASSERT_EQ(CsvApplAdd(s_, e_, &other).rc, CSV_RC_SUCCESS);
    // Seven types were added before it, so this one has index 7.
    EXPECT_EQ(cat_.Group(5000).appls[7].doc_type, 'Z');
    EXPECT_EQ(CsvGetApplDocType(e_, 7), 'Z');
}

// An application whose printer the session does not know reads as the
// marker, and the marker given back keeps the printer; no printer is none.
TEST_F(Applications, AnUnknownPrinterSurvivesAReadAndUpdateRoundTrip) {
    CsvApplInfo a = Appl("Text", 'T');
    ASSERT_EQ(CsvApplAdd(s_, e_, &a).rc, CSV_RC_SUCCESS);
    // A printer the session's list does not have, on the server and in the
    // entry alike.
    cat_.Group(5000).appls[0].pid = 12;
    // The entry's own record is changed as well, because the client works from the entry while the
    // catalogue stands for the server.
    CsvGetKovAppl(e_, "Text")->pid = 12;
    CsvApplInfo* info = nullptr;
    ASSERT_EQ(CsvGetApplInfo(s_, e_, "TEXT", &info).rc, CSV_RC_SUCCESS);
    // The marker stands in for a printer name the session cannot supply. Sent back unchanged it
    // must mean "keep what is stored", otherwise changing just the description would lose printer
    // 12.
    EXPECT_STREQ(info->printer, "**********");
    std::strcpy(info->description, "changed");
    ASSERT_EQ(CsvApplUpdate(s_, e_, info, 0).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(cat_.Group(5000).appls[0].pid, 12);
    EXPECT_STREQ(cat_.Group(5000).appls[0].description, "changed");
    EXPECT_STREQ(CsvGetApplDesc(e_, 0), "changed");
    CsvApplInfoFree(info);

    cat_.Group(5000).appls[0].pid = 0;
    ASSERT_EQ(CsvGetApplInfo(s_, e_, "Text", &info).rc, CSV_RC_SUCCESS);
    // A printer id of 0 means there is none, which reads as null and not as the marker.
    EXPECT_EQ(info->printer, nullptr);
    CsvApplInfoFree(info);

    const CsvStatus none = CsvGetApplInfo(s_, e_, "Other", &info);
    EXPECT_EQ(none.rc, CSV_RC_FAILURE);
    EXPECT_EQ(none.reason, CSV_REASON_NOT_FOUND);
    // The pointer still held the record freed above, so the failed lookup has to reset it.
    EXPECT_EQ(info, nullptr);
}

// The update must change the entry's own record, since the lookups that follow are answered from
// it without a new read of the group, as the call count at the end shows.
TEST_F(Applications, ARenamedApplicationIsFoundByItsNewNameAtOnce) {
    CsvApplInfo a = Appl("Old", 'T');
    ASSERT_EQ(CsvApplAdd(s_, e_, &a).rc, CSV_RC_SUCCESS);
    std::strcpy(a.name, "New");
    ASSERT_EQ(CsvApplUpdate(s_, e_, &a, 0).rc, CSV_RC_SUCCESS);
    EXPECT_STREQ(CsvGetApplName(e_, 0), "New");
    EXPECT_NE(CsvGetKovAppl(e_, "new"), nullptr);
    EXPECT_EQ(CsvGetKovAppl(e_, "Old"), nullptr);
    EXPECT_EQ(script_.calls["applgroup_get_info"], 0);
}

// A view row copied to another server goes to the user there of the name
// its user has here.
TEST_F(Applications, ACopiedViewRowGoesToTheUserOfTheSameNameOnTheTarget) {
    CsvApplInfo a = Appl("Text", 'T');
    ASSERT_EQ(CsvApplAdd(s_, e_, &a).rc, CSV_RC_SUCCESS);
    CsvServer* t = LogOnAt(false);
    Info other("Loans");
    CsvApplGroupEntry* to = Add(t, &other.info);
    ASSERT_EQ(CsvApplAdd(t, to, &a).rc, CSV_RC_SUCCESS);
    ReadHolders(s_, {{"CLERK", 7, false}, {"ANN", 8, false}});
    ReadHolders(t, {{"CLERK", 12, false}});
    script_.appl_id_query = [](KovServer* c, KovAgid, KovAid, KovCSRowCallback row) -> KovCS {
        for (KovId id : {7, 8}) {
            auto* r = static_cast<KovIdAppl*>(std::calloc(1, sizeof(KovIdAppl)));
            r->id = id;
            // Duplicated because the row owns its text, and KovCS_ApplIdFree or the receiver will
            // release it.
            r->user_view = strdup("[@_FIXED_@]\nVIEWS=Mine\n");
            if (row(c->row_user_data, r) != 0) KovCS_ApplIdFree(r);
        }
        return 0;
    };
    ASSERT_EQ(CsvApplIdsQuery(s_, e_, 0).rc, CSV_RC_SUCCESS);
    std::vector<KovId> sent;
    script_.appl_id_add = [&](KovServer* c, KovAgid, KovAid, KovIdAppl* row, KovId id) -> KovCS {
        EXPECT_EQ(c, &t->conn);
        // The id in the row and the id passed beside it must both be the target's.
        EXPECT_EQ(row->id, id);
        sent.push_back(id);
        return 0;
    };
    CsvApplIdsEntry* clerk = CsvGetFirstApplIds(e_, 0);
    ASSERT_NE(clerk, nullptr);
    EXPECT_EQ(CsvApplIdsExport(t, to, 0, clerk).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(sent, std::vector<KovId>{12});
    // The listed row keeps the source's id 7. Changing it would break a second copy of the same
    // row to another server.
    EXPECT_EQ(clerk->row->id, 7);
    // ANN has no counterpart on the target, so the row is refused with 77, and the count below
    // shows that nothing more was sent.
    EXPECT_EQ(CsvApplIdsExport(t, to, 0, CsvGetNextApplIds(clerk)).reason, 77);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Applications, AddingAndDeletingRemakeTheTableOfSlots) {
    CsvApplInfo one = Appl("One", 'T'), two = Appl("Two", 'T');
    ASSERT_EQ(CsvApplAdd(s_, e_, &one).rc, CSV_RC_SUCCESS);
    // Puts a mark in slot 0. After the next add it is back to 0, which shows that the table was
    // built again and not extended.
    CsvSetApplPID(e_, 0, 5);
    ASSERT_EQ(CsvApplAdd(s_, e_, &two).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(e_->slot_count, 2);
    EXPECT_EQ(e_->slots[0].pid, 0);  // the table was made anew
    EXPECT_EQ(CsvGetApplName(e_, 2), nullptr);
    ASSERT_EQ(CsvApplDelete(s_, e_, 0).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvGetNumAppls(e_), 1);
    // The application that was second has moved to index 0, so an index kept from before a
    // deletion may now mean another application.
    EXPECT_STREQ(CsvGetApplName(e_, 0), "Two");
    EXPECT_EQ(e_->slot_count, 1);
    ASSERT_EQ(CsvApplDelete(s_, e_, 0).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvGetNumAppls(e_), 0);
    // When the last application goes, the table goes with it: a null pointer and a count of 0
    // together.
    EXPECT_EQ(e_->slots, nullptr);
    EXPECT_EQ(e_->slot_count, 0);
    EXPECT_EQ(CsvApplDelete(s_, e_, 0).reason, 87);
}

TEST_F(Applications, AFailedViewQueryKeepsNoRows) {
    CsvApplInfo a = Appl("Text", 'T');
    ASSERT_EQ(CsvApplAdd(s_, e_, &a).rc, CSV_RC_SUCCESS);
    script_.appl_id_query = [this](KovServer* c, KovAgid, KovAid, KovCSRowCallback row) -> KovCS {
        for (KovId id : {0, 7}) {
            auto* r = static_cast<KovIdAppl*>(std::calloc(1, sizeof(KovIdAppl)));
            r->id = id;
            if (row(c->row_user_data, r) != 0) KovCS_ApplIdFree(r);
        }
        // The first call fails after both rows were delivered, the second succeeds. The count of 2
        // at the end shows that nothing from the first was kept.
        return script_.calls["appl_id_query"] == 1 ? kKovCSNoConnection : kKovCSOk;
    };
    EXPECT_NE(CsvApplIdsQuery(s_, e_, 0).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvGetFirstApplIds(e_, 0), nullptr);
    ASSERT_EQ(CsvApplIdsQuery(s_, e_, 0).rc, CSV_RC_SUCCESS);
    int rows = 0;
    for (CsvApplIdsEntry* ids = CsvGetFirstApplIds(e_, 0); ids != nullptr;
         ids = CsvGetNextApplIds(ids)) {
        ++rows;
    }
    EXPECT_EQ(rows, 2);
}

TEST_F(Applications, ViewRowsAreAskedForOnceAndAViewRowNeedsAHolderToBeCopied) {
    CsvApplInfo a = Appl("Text", 'T');
    ASSERT_EQ(CsvApplAdd(s_, e_, &a).rc, CSV_RC_SUCCESS);
    script_.appl_id_query = [](KovServer* c, KovAgid, KovAid, KovCSRowCallback row) -> KovCS {
        for (KovId id : {0, 7}) {
            auto* r = static_cast<KovIdAppl*>(std::calloc(1, sizeof(KovIdAppl)));
            r->id = id;
            // The two rows carry different views, so the check below can tell that the text
            // belongs to the second one.
            r->user_view = strdup(id == 0 ? "[@_FIXED_@]\n" : "[@_FIXED_@]\nVIEWS=Mine\n");
            if (row(c->row_user_data, r) != 0) KovCS_ApplIdFree(r);
        }
        return 0;
    };
    EXPECT_EQ(CsvApplIdsQuery(s_, e_, 0).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvApplIdsQuery(s_, e_, 0).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(script_.calls["appl_id_query"], 1);
    CsvApplIdsEntry* ids = CsvGetNextApplIds(CsvGetFirstApplIds(e_, 0));
    ASSERT_NE(ids, nullptr);
    EXPECT_STREQ(CsvGetApplIdView(ids), "[@_FIXED_@]\nVIEWS=Mine\n");
    // No holder lists were read on this session, so id 7 has no name to match and the request
    // stops before appl_id_add.
    const CsvStatus st = CsvApplIdsExport(s_, e_, 0, ids);
    EXPECT_EQ(st.reason, 77);
    EXPECT_EQ(script_.calls["appl_id_add"], 0);
    CsvApplIdsFree(e_, 0);
    EXPECT_EQ(CsvGetFirstApplIds(e_, 0), nullptr);
    // There is only one application, so index 1 is outside and answers null as well.
    EXPECT_EQ(CsvGetFirstApplIds(e_, 1), nullptr);
}

// An application's values read by index as the API writes them: its
// letters through their tables, its texts and size as stored; names are
// looked up without regard to case.
TEST_F(Applications, AnApplicationsAttributesReadByIndexAndByName) {
    CsvApplInfo a = Appl("Text", 'D');
    a.doc_comp_type = 'Z';
    a.res_comp_type = '3';
    a.idx_type = 'G';
    a.comp_obj_size = 100;
    // Writable arrays, because the text members of the record are plain char pointers. The record
    // only borrows them, so they have to outlive the calls that use it.
    char alias[] = "txt", fixed[] = "[@_FIXED_@]\nRECFM=V\n", indexer[] = "CODEPAGE:850",
         pre[] = "[Account]\nSTRIP= \n";
    a.alias = alias;
    a.fixed_view = fixed;
    a.indexer = indexer;
    a.preprocessor = pre;
    ASSERT_EQ(CsvApplAdd(s_, e_, &a).rc, CSV_RC_SUCCESS);
    // Refers into the stored array, which a later appl_add would replace. No application is added
    // after this point.
    const KovAppl& stored = cat_.Group(5000).appls[0];
    EXPECT_EQ(stored.doc_type, 'K');
    EXPECT_EQ(stored.doc_comp_type, 'Z');
    EXPECT_EQ(stored.idx_type, 'G');
    EXPECT_EQ(CsvGetApplDocType(e_, 0), 'D');
    EXPECT_EQ(CsvGetApplDocCompType(e_, 0), 'Z');
    EXPECT_EQ(CsvGetApplResCompType(e_, 0), '3');
    EXPECT_EQ(CsvGetApplIndexerType(e_, 0), 'G');
    EXPECT_EQ(CsvGetApplCompObjSize(e_, 0), 100);
    EXPECT_STREQ(CsvGetApplAlias(e_, 0), "txt");
    EXPECT_STREQ(CsvGetApplFixedView(e_, 0), fixed);
    EXPECT_STREQ(CsvGetApplIndexer(e_, 0), indexer);
    EXPECT_STREQ(CsvGetApplPreprocessor(e_, 0), pre);
    EXPECT_EQ(CsvGetApplPID(e_, 0), 0);
    EXPECT_EQ(CsvGetApplId(e_, "TEXT"), stored.aid);
    EXPECT_NE(CsvGetApplUpdateUserid(e_, "text"), nullptr);
    EXPECT_NE(CsvGetApplUpdateDate(e_, "text"), nullptr);
    // For an unknown name the id is 0 and the texts are null.
    EXPECT_EQ(CsvGetApplId(e_, "Other"), 0);
    EXPECT_EQ(CsvGetApplUpdateUserid(e_, "Other"), nullptr);
    EXPECT_EQ(CsvGetApplUpdateDate(e_, "Other"), nullptr);
    // With one application, 1 is the first index past the end.
    for (std::int32_t i : {-1, 1}) {
        EXPECT_EQ(CsvGetApplAlias(e_, i), nullptr);
        EXPECT_EQ(CsvGetApplFixedView(e_, i), nullptr);
        EXPECT_EQ(CsvGetApplCompObjSize(e_, i), 0);
        EXPECT_EQ(CsvGetApplIndexerType(e_, i), 0);
    }
    // A null text of the information record is none.
    a.alias = nullptr;
    a.indexer = nullptr;
    // The record describes the whole application, so a text left null is removed and not kept. The
    // fixed view survives because its pointer is still set.
    ASSERT_EQ(CsvApplUpdate(s_, e_, &a, 0).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(CsvGetApplAlias(e_, 0), nullptr);
    EXPECT_EQ(CsvGetApplIndexer(e_, 0), nullptr);
    EXPECT_STREQ(CsvGetApplFixedView(e_, 0), fixed);
}

// A user's view row goes to the application at the index, is read back
// as a copy and deleted; a row the server does not have reads as none.
TEST_F(Applications, AUsersViewRowIsAddedReadChangedAndDeleted) {
    CsvApplInfo one = Appl("One", 'T'), two = Appl("Two", 'T');
    ASSERT_EQ(CsvApplAdd(s_, e_, &one).rc, CSV_RC_SUCCESS);
    ASSERT_EQ(CsvApplAdd(s_, e_, &two).rc, CSV_RC_SUCCESS);
    // Taken from the stored group so that the checks can show the row landed with the second
    // application, the one at index 1.
    const KovAid second = cat_.Group(5000).appls[1].aid;
    // Adds and updates share this operation: both simply overwrite the text under the application
    // and user. A null view is kept as "<null>" so that it differs from an empty one.
    auto store = [this](KovServer*, KovAgid agid, KovAid aid, KovIdAppl* row, KovId id) -> KovCS {
        EXPECT_EQ(agid, 5000);
        EXPECT_EQ(row->id, id);
        cat_.views[aid][id] = row->user_view != nullptr ? row->user_view : "<null>";
        return 0;
    };
    script_.appl_id_add = store;
    script_.appl_id_update = store;
    script_.appl_id_get_info = [this](KovServer*, KovAgid, KovAid aid, KovId id,
                                      KovIdAppl** out) -> KovCS {
        if (!cat_.views[aid].count(id)) return 11;
        *out = static_cast<KovIdAppl*>(std::calloc(1, sizeof(KovIdAppl)));
        (*out)->id = id;
        (*out)->user_view = strdup(cat_.views[aid][id].c_str());
        return 0;
    };
    script_.appl_id_delete = [this](KovServer*, KovAgid, KovAid aid, KovId id) -> KovCS {
        // The erase returns how many entries it removed, so a missing row answers 11.
        return cat_.views[aid].erase(id) == 1 ? 0 : 11;
    };
    char view[] = "[@_FIXED_@]\nVIEWS=Mine\n";
    CsvIdApplInfo row{7, view};
    ASSERT_EQ(CsvIdApplAdd(s_, e_, 1, &row).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(cat_.views[second][7], view);
    char changed[] = "[@_FIXED_@]\nVIEWS=Other\n";
    row.view = changed;
    ASSERT_EQ(CsvIdApplUpdate(s_, e_, 1, &row).rc, CSV_RC_SUCCESS);

    CsvIdApplInfo* read = nullptr;
    ASSERT_EQ(CsvGetIdApplInfo(s_, e_, 1, 7, &read).rc, CSV_RC_SUCCESS);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->user_id, 7);
    // The changed text comes back, so the update replaced the view stored by the add.
    EXPECT_STREQ(read->view, changed);
    CsvIdApplInfoFree(read);

    ASSERT_EQ(CsvIdApplDelete(s_, e_, 1, 7).rc, CSV_RC_SUCCESS);
    EXPECT_TRUE(cat_.views[second].empty());
    EXPECT_NE(CsvGetIdApplInfo(s_, e_, 1, 7, &read).rc, CSV_RC_SUCCESS);
    // The record was freed above; the failed read must leave null and not the old address.
    EXPECT_EQ(read, nullptr);
    // An index outside the applications sends nothing.
    EXPECT_NE(CsvIdApplAdd(s_, e_, 2, &row).rc, CSV_RC_SUCCESS);
    // Neither 2 nor -1 names one of the two applications. The counts below stay at 1 each, from
    // the good calls earlier, so both bad ones were refused before reaching the server.
    EXPECT_NE(CsvIdApplDelete(s_, e_, -1, 7).rc, CSV_RC_SUCCESS);
    EXPECT_EQ(script_.calls["appl_id_add"], 1);
    EXPECT_EQ(script_.calls["appl_id_delete"], 1);
}

}  // namespace zelcsvap_test
