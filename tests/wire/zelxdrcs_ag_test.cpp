// Field, application-group, application and folder records: byte-exact
// wire forms at two levels, round trips of every record across the level
// matrix, releases that leave nothing behind (AddressSanitizer reports
// leaks at exit), and peers whose counts disagree with each other.
#include "wire/zelxdrcs_ag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zelxdrcs_agdoc_support.h"

namespace zelxdrcs_ag_test {

namespace {

// --- Builders of fully populated records (every member that owns memory
// owns some, every level-gated member is set). Released by ZelXDR_Free.

void SetText(char* field, size_t size, const char* text) {
    // The "%s" matters because some texts, such as the date format "%m/%d/%y", contain percent
    // signs that must be copied literally. A text longer than the field is cut to size - 1
    // characters and still terminated.
    std::snprintf(field, size, "%s", text);
}

// Builds one field by value. The caller takes over the alias arrays, so storing the result in a
// group's field array hands them to that group. The field number goes into the name, length and
// mask, so neighbouring fields differ and a swapped or repeated one shows in the wire bytes.
KovFieldFixedInfo MakeFixedField(int i, char type, int aliases) {
    KovFieldFixedInfo f{};
    std::snprintf(f.name, sizeof f.name, "fld%d", i);
    f.type = type;
    f.qual = type == 'I' ? 'D' : 0;
    f.fixed_info = {'M', static_cast<uint16_t>(10 + i), 'U', 7};
    f.mask = static_cast<uint16_t>(0x20 | i);
    f.alias_count = static_cast<uint16_t>(aliases);
    // One count serves both arrays, so they must have equal lengths. With no aliases both pointers
    // stay null from the zeroed record.
    if (aliases > 0) {
        f.int_alias = Alloc<char*>(aliases);
        f.ext_alias = Alloc<char*>(aliases);
        for (int a = 0; a < aliases; ++a) {
            f.int_alias[a] = Dup(("in" + std::to_string(a)).c_str());
            f.ext_alias[a] = Dup(("external " + std::to_string(a)).c_str());
        }
    }
    SetText(f.leading, sizeof f.leading, "<");
    SetText(f.strip, sizeof f.strip, " ");
    SetText(f.trailing, sizeof f.trailing, ">");
    return f;
}

// Returns the application by value along with its heap strings; whoever stores it owns them. The
// strings come from Dup because ZelXDR_Free releases them, so a literal must not be put here.
KovAppl MakeAppl(int i) {
    KovAppl a{};
    a.aid = 100 + i;
    std::snprintf(a.name, sizeof a.name, "appl %d", i);
    SetText(a.description, sizeof a.description, "an application");
    a.alias.str = Dup("alias");
    a.doc_type = 'L';
    a.doc_comp_type = 'O';
    a.res_comp_type = 'F';
    a.idx_type = 'N';
    a.comp_obj_size = 100000;
    a.pid = -1;
    a.fixed_view = Dup("[VIEW]\nA=1");
    a.indexer = Dup("[INDEX]");
    a.preprocessor = Dup("[PRE]");
    a.id_appl = {7, Dup("view of 7")};
    SetText(a.upd_userid, sizeof a.upd_userid, "admin");
    // Needs more than 32 bits: the high word is 1 and the low one 0x23456789, so a wire form that
    // kept one word would lose part of it.
    a.upd_date = 0x123456789;
    a.db_exp_date = 42;
    return a;
}

// A group with one field per letter of `types` (the first 'S' field has
// two alias pairs) and `appls` applications.
KovApplGroup* MakeGroup(const char* types, int appls = 2) {
    // Alloc zeroes the record, so members not set below are zero or null. Release the result with
    // FreeGroup, since both the record and what it points to are on the heap.
    auto* g = Alloc<KovApplGroup>(1);
    g->agid = 5001;
    SetText(g->name, sizeof g->name, "Group");
    SetText(g->description, sizeof g->description, "a group");
    SetText(g->agid_name, sizeof g->agid_name, "AAA");
    g->type = 3;
    g->db_seg = 'Y';
    g->seg_rows = 10000000;
    g->ann_type = 'A';
    g->sid = 9;
    g->exp_type = 'S';
    g->db_exp_date = 2555;
    g->db_mgrt_date = -1;
    g->reimport_exp_date = 30;
    g->sm_cache_doc = 60;
    g->mgrt_cache_date = 0;
    g->log = 0x7F;
    g->obj_size = 1 << 20;
    g->reserved = -7;
    // An empty `types` gives a count of 0 and a zero-sized allocation, which may be null or a
    // unique pointer; both can be passed to free.
    g->field_count = static_cast<uint16_t>(std::strlen(types));
    g->fields = Alloc<KovFieldFixedInfo>(g->field_count);
    bool aliased = false;
    for (int i = 0; i < g->field_count; ++i) {
        // The flag latches on the first 'S'. For "SIBDNTA" field 0 gets two alias pairs and fields
        // 1 to 6 get none, so a single group covers fields with and without alias arrays.
        int aliases = !aliased && types[i] == 'S' ? 2 : 0;
        aliased = aliased || aliases > 0;
        g->fields[i] = MakeFixedField(i, types[i], aliases);
    }
    g->appl_count = static_cast<uint16_t>(appls);
    g->appls = Alloc<KovAppl>(appls);
    for (int i = 0; i < appls; ++i) g->appls[i] = MakeAppl(i);
    g->id_applgroup = {0, 0x3FF, 0xFF, 0x1F, Dup("fld0 = 'X'")};
    SetText(g->upd_userid, sizeof g->upd_userid, "admin");
    g->upd_date = 1700000000;
    g->last_doc_date = 19000;
    SetText(g->migr_srvr_str, sizeof g->migr_srvr_str, "migr1,migr2");
    g->sm_cache_delta = 5;
    SetText(g->database_name, sizeof g->database_name, "ZELDB");
    return g;
}

// ZelXDR_Free releases what the record points to but not the record itself, which is why the free
// of `g` follows it. In the opposite order the walk would read freed memory.
void FreeGroup(KovApplGroup* g) {
    ZelXDR_Free(ZelXDR_KovApplGroup, g);
    std::free(g);
}

// Builds one folder field by value; for type 'S' the caller also takes over two heap strings. The
// `type` letter decides which member of the default values is filled, and it has to be the member
// ZelXDR_KovField picks for the same letter.
KovFieldInfo MakeFieldInfo(int i, char type, char qual) {
    KovFieldInfo f{};
    std::snprintf(f.name, sizeof f.name, "Folder field %d", i);
    SetText(f.description, sizeof f.description, "searches something");
    f.type = type;
    f.qual = qual;
    f.map_type = 1;
    KovFieldIdInfo& id = f.id_info;
    // Limits for several types are filled side by side, but ZelXDR_KovFieldTypeInfo sends just
    // those chosen by type and qualifier: an 'I' with qualifier 'D' sends the integer limits and
    // the date settings, an 'S' only string_wild.
    id.type_info.min_int = -5;
    id.type_info.max_int = 5;
    SetText(id.type_info.date_fmt, sizeof id.type_info.date_fmt, "%m/%d/%y");
    SetText(id.type_info.dspl_date_fmt, sizeof id.type_info.dspl_date_fmt, "%Y-%m-%d");
    id.type_info.datedef_type = 'T';
    id.type_info.datedef_arg = -30;
    id.type_info.min_float = -1.5;
    id.type_info.max_float = 1e9;
    id.type_info.decimal_pt_pos = 2;
    id.type_info.string_wild = 'Y';
    id.query_order = static_cast<uint16_t>(i);
    id.dspl_order = static_cast<uint16_t>(i + 1);
    id.sort_order = static_cast<uint16_t>(i + 2);
    id.sort_type = 'A';
    id.usr_mask = 3;
    id.ops = 0x1FF;
    id.def_op = 1;
    // The members of a default value share storage, so only the one matching the letter may be
    // written. 'T' and 'A' also travel as text; a folder field of either type would need the 'S'
    // branch, because the default branch would leave integer bits where a string pointer is read.
    switch (type) {
        case 'S':
            id.def_value1.str = Dup("low");
            id.def_value2.str = Dup("high");
            break;
        case 'B':
            // Minus 2^40 has the words 0xFFFFFF00 and 0, so the value survives only if both halves
            // travel in the right order.
            id.def_value1.i64 = -(int64_t{1} << 40);
            id.def_value2.i64 = int64_t{1} << 40;
            break;
        case 'D':
            id.def_value1.dbl = 0.25;
            id.def_value2.dbl = 2.5;
            break;
        case 'N':
            id.def_value1.i16 = -3;
            id.def_value2.i16 = 3;
            break;
        default:
            id.def_value1.i32 = -1;
            id.def_value2.i32 = 1;
    }
    return f;
}

// A folder of fields "S", "I" (a date), "B", "D", "N" over `groups` groups.
KovFolder* MakeFolder(int groups) {
    auto* f = Alloc<KovFolder>(1);
    f->fid = 77;
    SetText(f->name, sizeof f->name, "Folder");
    SetText(f->description, sizeof f->description, "all of it");
    f->ann_search = 'Y';
    f->id_folder = {0, 0xFFFF, 200};
    const char types[] = "SIBDN";
    // The count is fixed at 5 here, in the loops and in the mapping arrays below, and must match
    // the five letters of `types`. Tests that compute mapping sizes rely on it too.
    f->field_count = 5;
    f->fields = Alloc<KovFieldInfo>(5);
    for (int i = 0; i < 5; ++i)
        f->fields[i] = MakeFieldInfo(i, types[i], types[i] == 'I' ? 'D' : 0);
    f->ag_count = static_cast<uint16_t>(groups);
    f->applgroups = Alloc<KovApplGroup>(groups);
    // The table of mapping arrays holds one pointer per group and stays null for a folder without
    // groups, which is also what decoding such a folder yields.
    f->ag_maps = groups > 0 ? Alloc<KovFolAgFld*>(groups) : nullptr;
    for (int g = 0; g < groups; ++g) {
        // The struct copy moves ownership of the group's fields, applications and strings into the
        // folder's array. Only the emptied shell is freed; calling FreeGroup here would release
        // memory the folder still points to.
        KovApplGroup* made = MakeGroup("SIBDN", 1);
        f->applgroups[g] = *made;
        std::free(made);
        f->ag_maps[g] = Alloc<KovFolAgFld>(5);
        for (int i = 0; i < 5; ++i) {
            // Each entry pairs a folder field with a group field. Group 0 maps every field to
            // itself, while later groups map all five to field 0, so mapping arrays sent in the
            // wrong order give different bytes.
            f->ag_maps[g][i] = {static_cast<uint16_t>(i), static_cast<uint16_t>(g == 0 ? i : 0)};
        }
    }
    SetText(f->upd_userid, sizeof f->upd_userid, "admin");
    f->upd_date = 1700000001;
    return f;
}

// Releases in the same two steps as FreeGroup. The groups were copied into the folder, so the one
// walk covers them and they must not be freed separately.
void FreeFolder(KovFolder* f) {
    ZelXDR_Free(ZelXDR_KovFolder, f);
    std::free(f);
}

using AgRecords = XdrMem;

// ---------------------------------------------------------------------------
// Wire forms.

TEST_F(AgRecords, FieldValuesByTheirLetter) {
    // One row of the table: a value, the letter and level it is sent with, and the bytes expected.
    // An empty `wire` means the routine must succeed without sending anything.
    struct Case {
        char type;
        uint32_t level;
        KovField value;
        Bytes wire;
    };
    Bytes text, big, dbl, i32, i16;
    // Becomes the length 6, counting the two-byte terminator, then 00 61 00 62 00 00 and two zero
    // bytes of padding: 12 bytes in all.
    Text(text, "ab");
    W64(big, (uint64_t{1} << 32) + 2);
    W64(dbl, 0x3FF0000000000000);
    W(i32, 0xFFFFFFFF);
    // A 16-bit value fills a whole word with its sign extended, so -2 travels as 0xFFFFFFFE and
    // not as 0x0000FFFE.
    W(i16, 0xFFFFFFFE);
    KovField s{}, b{}, d{}, i{}, n{};
    s.str = const_cast<char*>("ab");
    b.i64 = (int64_t{1} << 32) + 2;
    d.dbl = 1.0;
    i.i32 = -1;
    n.i16 = -2;
    // 'A' appears twice because it depends on the level: text at 7123, nothing at 7100. The
    // unknown letter 'X' sends nothing even at 8400 and is still not an error.
    const Case cases[] = {
        {'S', 2114, s, text}, {'T', 2114, s, text}, {'A', 7123, s, text},
        {'A', 7100, s, {}},   {'B', 2114, b, big},  {'D', 2114, d, dbl},
        {'I', 2114, i, i32},  {'N', 2114, n, i16},  {'X', 8400, i, {}},
    };
    for (const Case& c : cases) {
        KovField v = c.value;
        ASSERT_EQ(ZelXDR_KovField(Encoder(c.level), &v, c.type), 1) << c.type;
        EXPECT_EQ(out_, c.wire) << c.type << " at " << c.level;
        KovField back{};
        back.i64 = 0x5A5A;  // a value the decoder must leave when nothing travels
        if (c.wire.empty()) {
            ASSERT_EQ(ZelXDR_KovField(Decoder({}, c.level), &back, c.type), 1);
            EXPECT_EQ(back.i64, 0x5A5A) << c.type;
            continue;
        }
        // The members share storage, so the marker value would look like a non-null string pointer
        // to the text types. Decoding starts from a null one instead.
        back.i64 = 0;
        ASSERT_EQ(ZelXDR_KovField(Decoder(c.wire, c.level), &back, c.type), 1);
        EXPECT_EQ(pos_, c.wire.size());
        // Decoded text is a heap copy that belongs to the receiving value, so it is freed here.
        if (c.type == 'S' || c.type == 'T' || c.type == 'A') {
            EXPECT_STREQ(back.str, "ab");
            std::free(back.str);
        } else if (c.type == 'N') {
            EXPECT_EQ(back.i16, v.i16);
        } else if (c.type == 'I') {
            EXPECT_EQ(back.i32, v.i32);
        } else {
            EXPECT_EQ(back.i64, v.i64);  // 'B', and the bits of 'D'
        }
    }
}

// The type and qualifier are passed as arguments, so one filled record can be encoded under
// several combinations and checked for which members each one selects.
TEST_F(AgRecords, FieldLimitsFollowTypeAndQualifier) {
    KovFieldTypeInfo info{};
    info.min_int = -1;
    info.max_int = 7;
    SetText(info.date_fmt, sizeof info.date_fmt, "%m");
    SetText(info.dspl_date_fmt, sizeof info.dspl_date_fmt, "%d");
    info.datedef_type = 'T';
    info.datedef_arg = 3;

    Bytes date;
    W(date, 0xFFFFFFFF);
    W(date, 7);
    // Taken while only the two limits have been written, so it is exactly the prefix an integer
    // without the date qualifier should send.
    Bytes plain = date;
    Text(date, "%m");
    Text(date, "%d");
    Byte(date, 'T');
    W(date, 3);
    ASSERT_EQ(ZelXDR_KovFieldTypeInfo(Encoder(2114), &info, 'I', 'D'), 1);
    EXPECT_EQ(out_, date);
    ASSERT_EQ(ZelXDR_KovFieldTypeInfo(Encoder(2114), &info, 'I', 0), 1);
    EXPECT_EQ(out_, plain);

    KovFieldTypeInfo back{};
    ASSERT_EQ(ZelXDR_KovFieldTypeInfo(Decoder(date, 2114), &back, 'I', 'D'), 1);
    EXPECT_EQ(back.min_int, -1);
    EXPECT_EQ(back.max_int, 7);
    EXPECT_STREQ(back.dspl_date_fmt, "%d");
    EXPECT_EQ(back.datedef_arg, 3);

    Bytes big;
    // The same min_int and max_int that took one word each for 'I' take 64 bits each for 'B', so
    // -1 must extend into the high word.
    W64(big, static_cast<uint64_t>(int64_t{-1}));
    W64(big, 7);
    ASSERT_EQ(ZelXDR_KovFieldTypeInfo(Encoder(2114), &info, 'B', 'Q'), 1);
    EXPECT_EQ(out_, big);
    Bytes wild;
    Byte(wild, 0);
    ASSERT_EQ(ZelXDR_KovFieldTypeInfo(Encoder(2114), &info, 'S', 0), 1);
    EXPECT_EQ(out_, wild);
}

// A whole application at the oldest and the newest level: the update user
// and date arrive with 7100, the database expiry with 8400 only.
TEST_F(AgRecords, ApplicationAtTwoLevels) {
    KovAppl a{};
    a.aid = 3;
    SetText(a.name, sizeof a.name, "A");
    a.doc_type = 'L';
    a.doc_comp_type = 'O';
    a.res_comp_type = 'N';
    a.idx_type = 'N';
    a.comp_obj_size = 0x10000;
    a.pid = -1;
    // A literal, so this record is only encoded and must never go to ZelXDR_Free.
    a.indexer = const_cast<char*>("x");
    a.id_appl.id = 2;
    SetText(a.upd_userid, sizeof a.upd_userid, "u");
    a.upd_date = (int64_t{1} << 32) + 1;
    a.db_exp_date = 9;

    Bytes head;
    W(head, 3);
    Text(head, "A");
    Text(head, "");  // empty description
    // Null and empty text differ on the wire: null is the single word 0, while the empty
    // description above is the length 2 followed by a zero word.
    W(head, 0);      // null alias
    Byte(head, 'L');
    Byte(head, 'O');
    Byte(head, 'N');
    Byte(head, 'N');
    W(head, 0x10000);
    W(head, 0xFFFFFFFF);
    W(head, 0);  // fixed view
    Text(head, "x");
    W(head, 0);  // preprocessor
    W(head, 2);  // KovIdAppl
    W(head, 0);
    EXPECT_EQ(Encode(ZelXDR_KovAppl, &a, 2114), head);

    Bytes at8400 = head;
    Text(at8400, "u");
    W64(at8400, (uint64_t{1} << 32) + 1);
    // Copied before the expiry is appended. Level 7128 lies between the two gates, so it carries
    // the user and date but not the expiry.
    Bytes at7128 = at8400;
    W(at8400, 9);
    EXPECT_EQ(Encode(ZelXDR_KovAppl, &a, 8400), at8400);
    EXPECT_EQ(Encode(ZelXDR_KovAppl, &a, 7128), at7128);
}

TEST_F(AgRecords, FolderSendsOneMappingArrayPerGroupAfterTheGroups) {
    KovFolder* f = MakeFolder(2);
    Bytes all = Encode(ZelXDR_KovFolder, f, 2114);
    Bytes maps;
    for (int g = 0; g < 2; ++g) {
        W(maps, 5);
        for (int i = 0; i < 5; ++i) {
            W(maps, static_cast<uint32_t>(i));
            W(maps, static_cast<uint32_t>(g == 0 ? i : 0));
        }
    }
    // Guards the next line, where stepping back further than the start of `all` would be
    // undefined. The two arrays take 2 * (4 + 5 * 8) = 88 bytes.
    ASSERT_GT(all.size(), maps.size());
    EXPECT_EQ(Bytes(all.end() - maps.size(), all.end()), maps);

    // Without groups there is no table and nothing after the group count.
    KovFolder* lone = MakeFolder(0);
    Bytes none = Encode(ZelXDR_KovFolder, lone, 2114);
    Bytes tail;
    W(tail, 0);
    EXPECT_EQ(Bytes(none.end() - 4, none.end()), tail);
    KovFolder back{};
    ASSERT_EQ(ZelXDR_KovFolder(Decoder(none, 2114), &back, 0), 1);
    EXPECT_EQ(back.ag_maps, nullptr);
    ZelXDR_Free(ZelXDR_KovFolder, &back);
    FreeFolder(lone);
    FreeFolder(f);
}

// ---------------------------------------------------------------------------
// Round trips across the level matrix, and releases.

TEST_F(AgRecords, EveryRecordRoundTripsAtEveryLevel) {
    KovApplGroup* g = MakeGroup("SIBDNTA");
    KovFolder* f = MakeFolder(2);
    KovFolderPartial part{};
    part.fid = 4;
    SetText(part.name, sizeof part.name, "P");
    part.id_folder = {1, 2, 3};
    SetText(part.upd_userid, sizeof part.upd_userid, "someone with a long user id");
    part.upd_date = -5;
    // These records live on the stack. That works because RoundTrip releases only the copy it
    // decodes, never the record it is given.
    KovApplGroupIndexField idx_fields[2] = {{1, 'A'}, {3, 'D'}};
    KovApplGroupIndex index{9, 0x11, 2, idx_fields};

    for (uint32_t level : kMatrix) {
        SCOPED_TRACE(level);
        RoundTrip(ZelXDR_KovApplGroup, g, level);
        RoundTrip(ZelXDR_KovFolder, f, level);
        RoundTrip(ZelXDR_KovFolderPartial, &part, level);
        RoundTrip(ZelXDR_KovApplGroupIndex, &index, level);
        RoundTrip(ZelXDR_KovAppl, &g->appls[0], level);
        RoundTrip(ZelXDR_KovFieldFixedInfo, &g->fields[0], level);
        RoundTrip(ZelXDR_KovIdApplGroup, &g->id_applgroup, level);
        RoundTrip(ZelXDR_KovIdAppl, &g->appls[0].id_appl, level);
        // Field 0 is the string, with heap default values; field 1 is the integer with the date
        // qualifier. Together they take different branches for both the limits and the defaults.
        RoundTrip(ZelXDR_KovFieldInfo, &f->fields[0], level);
        RoundTrip(ZelXDR_KovFieldInfo, &f->fields[1], level);
        RoundTrip(ZelXDR_KovIdFolder, &f->id_folder, level);
        RoundTrip(ZelXDR_KovFolAgFld, &f->ag_maps[0][1], level);
    }

    // The decoded group carries what was sent.
    Bytes wire = Encode(ZelXDR_KovApplGroup, g, 8400);
    KovApplGroup back{};
    ASSERT_EQ(ZelXDR_KovApplGroup(Decoder(wire, 8400), &back, 0), 1);
    // RoundTrip compares encodings only, so a member skipped in both directions would go unnoticed
    // there; the values are checked here. The count is asserted first because the lines below
    // index up to field 6.
    ASSERT_EQ(back.field_count, 7);
    EXPECT_EQ(back.fields[0].alias_count, 2);
    EXPECT_STREQ(back.fields[0].ext_alias[1], "external 1");
    EXPECT_EQ(back.fields[0].fixed_info.reserved, 7);
    EXPECT_EQ(back.fields[6].type, 'A');
    EXPECT_STREQ(back.appls[1].fixed_view, "[VIEW]\nA=1");
    EXPECT_STREQ(back.id_applgroup.q_restrict, "fld0 = 'X'");
    EXPECT_STREQ(back.database_name, "ZELDB");
    EXPECT_EQ(back.reserved, -7);
    ZelXDR_Free(ZelXDR_KovApplGroup, &back);

    FreeGroup(g);
    FreeFolder(f);
}

TEST_F(AgRecords, ACopyOwnsEverythingOfItsOwnAndEncodesAlike) {
    KovApplGroup* g = MakeGroup("SIBDNTA");
    KovApplGroup copy{};
    ASSERT_EQ(ZelXDR_Copy(ZelXDR_KovApplGroup, g, &copy), 1);
    // Encode returns its bytes by value, so the second call clearing the shared output buffer does
    // not disturb the first result.
    EXPECT_EQ(Encode(ZelXDR_KovApplGroup, &copy, 8400), Encode(ZelXDR_KovApplGroup, g, 8400));
    EXPECT_NE(copy.fields, g->fields);
    EXPECT_NE(copy.appls[1].fixed_view, g->appls[1].fixed_view);
    EXPECT_NE(copy.id_applgroup.q_restrict, g->id_applgroup.q_restrict);
    // Each is released on its own (the sanitizer sees a double free).
    FreeGroup(g);
    // Reads through the copy after the original is gone, so an alias still shared between them
    // would be a use after free.
    EXPECT_STREQ(copy.fields[0].ext_alias[1], "external 1");
    ZelXDR_Free(ZelXDR_KovApplGroup, &copy);

    // A record that cannot be sent gives no copy and leaves nothing owned.
    KovApplGroup broken{};
    broken.field_count = 2;  // and no fields
    KovApplGroup none{};
    EXPECT_EQ(ZelXDR_Copy(ZelXDR_KovApplGroup, &broken, &none), 0);
    EXPECT_EQ(none.fields, nullptr);
}

TEST_F(AgRecords, GroupChainsTravelAndReleaseWithoutRecursion) {
    // A chain longer than any stack would take recursively.
    constexpr int kNodes = 20000;
    // All the nodes point to this one group. Encoding only reads it, but the borrowed chain must
    // not go to ZelXDR_Free, which would release the group once per node.
    KovApplGroup* shared = MakeGroup("", 0);
    Bytes wire;
    {
        std::vector<KovApplGroupList> nodes(kNodes);
        for (int i = 0; i < kNodes; ++i) {
            nodes[i].applgroup = shared;
            nodes[i].next = i + 1 < kNodes ? &nodes[i + 1] : nullptr;
        }
        wire = Encode(ZelXDR_KovApplGroupList, nodes.data(), 2114);
        ASSERT_FALSE(wire.empty());
    }
    // Decoded as an optional record, as request bodies carry it.
    Bytes with_marker;
    // A marker word of 0 says that a record follows, and 1 that there is none. ZelXdrPointer reads
    // it and allocates the first node.
    W(with_marker, 0);
    with_marker.insert(with_marker.end(), wire.begin(), wire.end());
    KovApplGroupList* back = nullptr;
    ASSERT_EQ(ZelXdrPointer(Decoder(with_marker, 2114), &back, ZelXDR_KovApplGroupList), 1);
    int n = 0;
    for (KovApplGroupList* p = back; p != nullptr; p = p->next) {
        ASSERT_NE(p->applgroup, nullptr);
        EXPECT_EQ(p->applgroup->agid, 5001);
        ++n;
    }
    EXPECT_EQ(n, kNodes);
    EXPECT_EQ(Encode(ZelXDR_KovApplGroupList, back, 2114), wire);
    // In the decoded chain each node has its own group. The call releases everything behind the
    // first node, whose own memory is then freed separately.
    ZelXDR_Free(ZelXDR_KovApplGroupList, back);
    std::free(back);
    FreeGroup(shared);
}

// Unlike ZelXDR_Free, this call also takes the array itself, so no free of `idx` follows. A count
// of 0 with a null array is accepted and reports success.
TEST_F(AgRecords, IndexArraysReleaseOnTheirOwnStream) {
    auto* idx = Alloc<KovApplGroupIndex>(2);
    for (int i = 0; i < 2; ++i) {
        idx[i].iid = static_cast<uint16_t>(i);
        idx[i].field_count = 3;
        idx[i].fields = Alloc<KovApplGroupIndexField>(3);
    }
    EXPECT_EQ(ZelXDR_FreeApplGroupIndex(2, idx), 1);  // leaks would show at exit
    EXPECT_EQ(ZelXDR_FreeApplGroupIndex(0, nullptr), 1);
}

// ---------------------------------------------------------------------------
// Peers that lie.

TEST_F(AgRecords, AliasArraysOfDifferentLengthsAreRefused) {
    Bytes wire;
    Text(wire, "F");
    Byte(wire, 'S');
    Byte(wire, 0);
    Byte(wire, 'M');  // text details: type, length, case
    W(wire, 10);
    Byte(wire, 'U');
    W(wire, 0x20);  // mask
    // The remaining strings and the three closing texts are all supplied, so the decoder cannot
    // fail for lack of bytes; the unequal counts, 1 against 3, are what it has to refuse.
    W(wire, 1);     // one internal alias ...
    Text(wire, "a");
    W(wire, 3);  // ... three external ones
    Text(wire, "b");
    Text(wire, "c");
    Text(wire, "d");
    Text(wire, "");
    Text(wire, "");
    Text(wire, "");
    KovFieldFixedInfo f{};
    EXPECT_EQ(ZelXDR_KovFieldFixedInfo(Decoder(wire, 2114), &f, 0), 0);
    // The count from the first array stays although the second was never allocated, so the release
    // has to cope with one alias counted and a null ext_alias.
    EXPECT_EQ(f.alias_count, 1);
    EXPECT_EQ(f.ext_alias, nullptr);
    ZelXDR_Free(ZelXDR_KovFieldFixedInfo, &f);  // walks one alias of each kind
}

TEST_F(AgRecords, MappingArraysMustCoverEveryFolderField) {
    KovFolder* f = MakeFolder(2);
    Bytes wire = Encode(ZelXDR_KovFolder, f, 2114);
    // The first group's mapping count sits 2 * (4 + 5 * 8) bytes from the end.
    const size_t at = wire.size() - 2 * (4 + 5 * 8);
    // Confirms that the offset really lands on a mapping count before it is overwritten; a change
    // to the folder's tail would otherwise make the test alter some other word.
    ASSERT_EQ(ZelXDR_GetU32(&wire[at]), 5u);
    for (uint32_t lie : {4u, 6u}) {
        Bytes bad = wire;
        ZelXDR_PutU32(&bad[at], lie);
        KovFolder back{};
        EXPECT_EQ(ZelXDR_KovFolder(Decoder(bad, 2114), &back, 0), 0) << lie;
        // Decoding stopped at the first mapping array, after both groups had arrived, so this
        // releases a folder that is only partly filled.
        ZelXDR_Free(ZelXDR_KovFolder, &back);
    }
    FreeFolder(f);
}

TEST_F(AgRecords, HostileCountsCostOnlyWhatArrives) {
    KovApplGroup* g = MakeGroup("", 0);
    Bytes wire = Encode(ZelXDR_KovApplGroup, g, 2114);
    FreeGroup(g);
    // Cut the record after the field count and claim the largest count.
    Bytes head;
    W(head, 5001);
    Text(head, "Group");
    Text(head, "a group");
    Text(head, "AAA");
    ASSERT_EQ(Bytes(wire.begin(), wire.begin() + head.size()), head);
    // Fourteen words, 56 bytes, lie between the three texts and the field count at level 2114. A
    // member added to that stretch shifts the offset.
    const size_t count_at = head.size() + 14 * 4;
    ASSERT_EQ(ZelXDR_GetU32(&wire[count_at]), 0u);
    Bytes bad(wire.begin(), wire.begin() + count_at);
    W(bad, 65535);
    Text(bad, "only one field name");
    KovApplGroup back{};
    ZelXdrStream* s = Decoder(bad, 2114);
    EXPECT_EQ(ZelXDR_KovApplGroup(s, &back, 0), 0);
    // Decoding may use less than 65536 bytes of the message's allocation budget. Allocating all
    // 65535 claimed fields at once would break this: with 8-byte pointers the two alias pointers
    // alone make 16 bytes per field, or 1048560 bytes.
    EXPECT_GT(s->alloc_left, ZEL_XDR_MESSAGE_ALLOC_MAX - (64u << 10));
    ZelXDR_Free(ZelXDR_KovApplGroup, &back);

    // A chain that ends in the middle of a node frees what came.
    KovApplGroupList list{};
    Bytes chain;
    W(chain, 1);  // no group
    W(chain, 0);  // a next node ...
    W(chain, 1);
    // The second node says it has no group, and the input ends before its marker for a next node,
    // so the call fails with that node already linked to `list`.
    EXPECT_EQ(ZelXDR_KovApplGroupList(Decoder(chain, 2114), &list, 0), 0);
    ZelXDR_Free(ZelXDR_KovApplGroupList, &list);
}

}  // namespace
}  // namespace zelxdrcs_ag_test
