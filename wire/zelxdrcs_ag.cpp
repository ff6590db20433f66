// XDR routines of the field, application-group, application and folder
// records. The flat ones are member tables walked by ZelXdrRecord; written
// by hand are those whose shape depends on a type letter (field values,
// field limits and text details), the alias pairs of a group field, the
// folder's per-group field mappings and the chain of application groups.
#include "wire/zelxdrcs_ag.h"

#include <cstdlib>
#include <cstring>

#include "wire/zelxdrrec.h"

namespace {

// The count of an array travels as a 32-bit word but is kept in a uint16_t, so this ceiling is the
// largest value that survives the narrowing.
constexpr uint32_t kArrayMax = 65535;
// Shared by alias texts and default field values, and the ceiling that ZelXdrFieldTextCapacity
// clamps to.
constexpr uint32_t kFieldTextMax = 255;
constexpr uint32_t kParmsTextMax = 32701;

// Decides whether an integer field carries date formats and a date default after its limits. Both
// peers must agree on this set: the test picks which bytes follow, and nothing on the wire marks
// their presence.
bool IsDateQual(char qual) {
    return qual == 'C' || qual == 'D' || qual == 'T' || qual == 'Z';
}

// Takes a char* rather than a void*, so handing it a wider member by mistake does not compile.
int Byte(ZelXdrStream* s, char* c) {
    return ZelXdrByte(s, c);
}

// A text array element: a heap text of at most 255 bytes.
int AliasText(ZelXdrStream* s, void* text, uint32_t) {
    // The limit is fixed here because ZelXdrArray passes ZEL_XDR_NOMAX unless told otherwise, and
    // the argument is ignored. Elements of a decoded block start zeroed, so each text gets storage
    // of its own.
    return ZelXDR_string(s, static_cast<char**>(text), kFieldTextMax);
}

// Releases a block of `count` alias texts.
void FreeTexts(char** texts, uint16_t count) {
    // A null block is accepted whatever the count says, which is the state left when decoding
    // stopped before the block was made. Null entries are harmless to free().
    if (texts == nullptr) return;
    for (uint16_t i = 0; i < count; ++i) std::free(texts[i]);
    std::free(texts);
}

// --- Flat records ----------------------------------------------------------

constexpr ZelXdrMember kIdApplGroup[] = {
    ZelXdrM<&KovIdApplGroup::id>(),
    ZelXdrM<&KovIdApplGroup::id_perms>(),
    ZelXdrM<&KovIdApplGroup::doc_perms>(),
    ZelXdrM<&KovIdApplGroup::ann_perms>(),
    ZelXdrMStr<&KovIdApplGroup::q_restrict>(kParmsTextMax),
};

// Rows describe wire members, so adding, removing or moving one changes the bytes and needs the
// same change at the peer.
constexpr ZelXdrMember kApplGroupIndexField[] = {
    ZelXdrM<&KovApplGroupIndexField::ag_fld>(),
    ZelXdrM<&KovApplGroupIndexField::sort_type>(),
};

// The fields row names both the block and its count: the two change together, and releasing the
// block also resets field_count.
constexpr ZelXdrMember kApplGroupIndex[] = {
    ZelXdrM<&KovApplGroupIndex::iid>(),
    ZelXdrM<&KovApplGroupIndex::type>(),
    ZelXdrMArray<&KovApplGroupIndex::fields, &KovApplGroupIndex::field_count,
                 ZelXDR_KovApplGroupIndexField>(kArrayMax),
};

constexpr ZelXdrMember kIdAppl[] = {
    ZelXdrM<&KovIdAppl::id>(),
    ZelXdrMStr<&KovIdAppl::user_view>(kParmsTextMax),
};

// The alias row passes 'S' as the argument of ZelXDR_KovField, so the alias is handled as a text.
// The last rows are tied to a protocol level; a peer below it neither sends nor expects them.
constexpr ZelXdrMember kAppl[] = {
    ZelXdrM<&KovAppl::aid>(),
    ZelXdrMText<&KovAppl::name>(),
    ZelXdrMText<&KovAppl::description>(),
    ZelXdrMRecord<&KovAppl::alias, ZelXDR_KovField>('S'),
    ZelXdrM<&KovAppl::doc_type>(),
    ZelXdrM<&KovAppl::doc_comp_type>(),
    ZelXdrM<&KovAppl::res_comp_type>(),
    ZelXdrM<&KovAppl::idx_type>(),
    ZelXdrM<&KovAppl::comp_obj_size>(),
    ZelXdrM<&KovAppl::pid>(),
    ZelXdrMStr<&KovAppl::fixed_view>(kParmsTextMax),
    ZelXdrMStr<&KovAppl::indexer>(kParmsTextMax),
    ZelXdrMStr<&KovAppl::preprocessor>(kParmsTextMax),
    ZelXdrMRecord<&KovAppl::id_appl, ZelXDR_KovIdAppl>(),
    ZelXdrMText<&KovAppl::upd_userid>(0, ZEL_XDR_V7100),
    ZelXdrMDate<&KovAppl::upd_date>(ZEL_XDR_V7100),
    ZelXdrM<&KovAppl::db_exp_date>(ZEL_XDR_V8400),
};

// Rows tied to level 7100 come after the unconditional ones, and those of 7128 come last. A new
// row without a level would shift the bytes that follow it for peers of every level.
constexpr ZelXdrMember kApplGroup[] = {
    ZelXdrM<&KovApplGroup::agid>(),
    ZelXdrMText<&KovApplGroup::name>(),
    ZelXdrMText<&KovApplGroup::description>(),
    ZelXdrMText<&KovApplGroup::agid_name>(),
    ZelXdrM<&KovApplGroup::type>(),
    ZelXdrM<&KovApplGroup::db_seg>(),
    ZelXdrM<&KovApplGroup::seg_rows>(),
    ZelXdrM<&KovApplGroup::ann_type>(),
    ZelXdrM<&KovApplGroup::sid>(),
    ZelXdrM<&KovApplGroup::exp_type>(),
    ZelXdrM<&KovApplGroup::db_exp_date>(),
    ZelXdrM<&KovApplGroup::db_mgrt_date>(),
    ZelXdrM<&KovApplGroup::reimport_exp_date>(),
    ZelXdrM<&KovApplGroup::sm_cache_doc>(),
    ZelXdrM<&KovApplGroup::mgrt_cache_date>(),
    ZelXdrM<&KovApplGroup::log>(),
    ZelXdrM<&KovApplGroup::obj_size>(),
    ZelXdrM<&KovApplGroup::reserved>(),
    ZelXdrMArray<&KovApplGroup::fields, &KovApplGroup::field_count, ZelXDR_KovFieldFixedInfo>(
        kArrayMax),
    ZelXdrMArray<&KovApplGroup::appls, &KovApplGroup::appl_count, ZelXDR_KovAppl>(kArrayMax),
    ZelXdrMRecord<&KovApplGroup::id_applgroup, ZelXDR_KovIdApplGroup>(),
    ZelXdrMText<&KovApplGroup::upd_userid>(0, ZEL_XDR_V7100),
    ZelXdrMDate<&KovApplGroup::upd_date>(ZEL_XDR_V7100),
    ZelXdrMDate<&KovApplGroup::last_doc_date>(ZEL_XDR_V7100),
    ZelXdrMText<&KovApplGroup::migr_srvr_str>(0, ZEL_XDR_V7100),
    ZelXdrM<&KovApplGroup::sm_cache_delta>(ZEL_XDR_V7128),
    ZelXdrMText<&KovApplGroup::database_name>(0, ZEL_XDR_V7128),
};

constexpr ZelXdrMember kIdFolder[] = {
    ZelXdrM<&KovIdFolder::id>(),
    ZelXdrM<&KovIdFolder::perms>(),
    ZelXdrM<&KovIdFolder::hits>(),
};

// These rows own no memory, and the folder code relies on that: it releases a mapping block with a
// plain free() and does not visit the elements. A member that owns storage would need both release
// paths changed.
constexpr ZelXdrMember kFolAgFld[] = {
    ZelXdrM<&KovFolAgFld::appgrp_field1>(),
    ZelXdrM<&KovFolAgFld::appgrp_field2>(),
};

constexpr ZelXdrMember kFolderPartial[] = {
    ZelXdrM<&KovFolderPartial::fid>(),
    ZelXdrMText<&KovFolderPartial::name>(),
    ZelXdrMText<&KovFolderPartial::description>(),
    ZelXdrMRecord<&KovFolderPartial::id_folder, ZelXDR_KovIdFolder>(),
    ZelXdrMText<&KovFolderPartial::upd_userid>(0, ZEL_XDR_V7100),
    ZelXdrMDate<&KovFolderPartial::upd_date>(ZEL_XDR_V7100),
};

// The folder's members before its field and group arrays, and after the
// per-group mappings.
constexpr ZelXdrMember kFolderHead[] = {
    ZelXdrM<&KovFolder::fid>(),
    ZelXdrMText<&KovFolder::name>(),
    ZelXdrMText<&KovFolder::description>(),
    ZelXdrM<&KovFolder::ann_search>(),
    ZelXdrMRecord<&KovFolder::id_folder, ZelXDR_KovIdFolder>(),
    ZelXdrMArray<&KovFolder::fields, &KovFolder::field_count, ZelXDR_KovFieldInfo>(kArrayMax),
    ZelXdrMArray<&KovFolder::applgroups, &KovFolder::ag_count, ZelXDR_KovApplGroup>(kArrayMax),
};

// Kept apart from the head because the mapping arrays travel between the two, and they need the
// counts that the head delivers.
constexpr ZelXdrMember kFolderTail[] = {
    ZelXdrMText<&KovFolder::upd_userid>(0, ZEL_XDR_V7100),
    ZelXdrMDate<&KovFolder::upd_date>(ZEL_XDR_V7100),
};

// The folder's mapping table: one array of field_count mappings per
// application group. A decoded array must have exactly field_count entries,
// since that count is the only one kept for it.
int FolderMaps(ZelXdrStream* s, KovFolder* f) {
    // Without groups nothing is sent, not even a count; the decoder already knows ag_count from
    // the head. Otherwise there is one counted array per group: 2 groups and 3 fields give the
    // count 3 and three mappings, twice.
    if (f->ag_count == 0) return 1;
    if (s->op == ZEL_XDR_ENCODE) {
        for (uint16_t i = 0; i < f->ag_count; ++i) {
            // Without fields every array is empty, and no table is needed.
            KovFolAgFld* maps = f->ag_maps != nullptr ? f->ag_maps[i] : nullptr;
            // The array routine takes the count by pointer, so it gets a copy and the folder is
            // not written to while encoding.
            uint16_t n = f->field_count;
            if (!ZelXdrArray(s, &maps, &n, kArrayMax, ZelXDR_KovFolAgFld)) return 0;
        }
        return 1;
    }
    // Decode: the table is ours to make (one zeroed pointer per group).
    if (f->ag_maps != nullptr) return 0;
    // The table is not part of the wire data, so it is charged to the message budget here. With
    // 8-byte pointers, 1000 groups cost 8000 bytes. Comparing before subtracting matters because
    // alloc_left is unsigned and would wrap.
    const uint64_t table = uint64_t{f->ag_count} * sizeof(KovFolAgFld*);
    if (table > s->alloc_left) return 0;
    s->alloc_left -= table;
    // The entries must start null: ZelXdrArray refuses a non-null block, and a release after a
    // partial decode walks the full ag_count entries, including those not reached.
    f->ag_maps = static_cast<KovFolAgFld**>(std::calloc(f->ag_count, sizeof(KovFolAgFld*)));
    if (f->ag_maps == nullptr) return 0;
    for (uint16_t i = 0; i < f->ag_count; ++i) {
        uint16_t n = 0;
        int ok = ZelXdrArray(s, &f->ag_maps[i], &n, kArrayMax, ZelXDR_KovFolAgFld);
        // With field_count 3, an array of 2 mappings is refused, since later readers would index
        // it by field_count. The block is freed and its entry nulled at once; the arrays decoded
        // earlier stay in the table for ZelXDR_KovFolder to release.
        if (!ok || n != f->field_count) {
            std::free(f->ag_maps[i]);
            f->ag_maps[i] = nullptr;
            return 0;
        }
    }
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Values and field definitions typed by a letter.

int ZelXdrFieldSlot(ZelXdrStream* s, KovField* v, char type, uint32_t capacity) {
    // The letter selects the member of the value that is coded, and the letter itself is not sent
    // here, so both sides must know it beforehand. An unknown letter moves no bytes and still
    // succeeds. The capacity matters for texts alone.
    switch (type) {
        case 'A':
            // A text from level 7123 on; released whatever the level.
            if (s->op != ZEL_XDR_FREE && !(s->levels & ZEL_XDR_V7123)) return 1;
            // Below level 7123 the return above leaves the value untouched, so in a zeroed record
            // it stays null and the release has nothing to do.
            [[fallthrough]];
        case 'S':
        case 'T':
            return ZelXDR_string(s, &v->str, capacity);
        case 'B':
            return ZelXDR_I64(s, &v->i64);
        case 'D':
            return ZelXDR_double(s, &v->dbl);
        case 'I':
            return ZelXDR_I32(s, &v->i32);
        case 'N':
            return ZelXDR_I16(s, &v->i16);
        default:
            return 1;
    }
}

// The argument must be the type letter. The default ZEL_XDR_NOMAX turns into a char that matches
// no case, so a value coded with it would neither travel nor be released.
int ZelXDR_KovField(ZelXdrStream* s, void* value, uint32_t type) {
    // A text decodes into new storage: the element it lands in is zeroed.
    return ZelXdrFieldSlot(s, static_cast<KovField*>(value), static_cast<char>(type),
                           kFieldTextMax);
}

// The limits hold no heap memory, so free mode has nothing to do. In the other modes type and qual
// choose the layout: a plain 'I' field is two words, a plain 'B' field four, and a letter without
// a case sends nothing.
int ZelXDR_KovFieldTypeInfo(ZelXdrStream* s, KovFieldTypeInfo* info, char type, char qual) {
    if (s->op == ZEL_XDR_FREE) return 1;
    switch (type) {
        case 'I':
        case 'N':
        case 'B': {
            if (type == 'B') {
                if (!ZelXDR_I64(s, &info->min_int) || !ZelXDR_I64(s, &info->max_int)) return 0;
            } else {
                // 32-bit limits, sent from a copy so the record stays as it is.
                int32_t lo = static_cast<int32_t>(info->min_int);
                // The members are 64 bits wide, but 'I' and 'N' limits travel as 32-bit words,
                // even though an 'N' value itself is a 16-bit one.
                int32_t hi = static_cast<int32_t>(info->max_int);
                if (!ZelXDR_I32(s, &lo) || !ZelXDR_I32(s, &hi)) return 0;
                // Widening keeps the sign: the word 0xFFFFFFFF arrives as -1 in the 64-bit member.
                // Encoding skips the write-back, so threads can encode one record side by side.
                if (s->op == ZEL_XDR_DECODE) {
                    info->min_int = lo;
                    info->max_int = hi;
                }
            }
            // Reached for 'I', 'N' and 'B' alone; for the other types the qualifier has no effect
            // on the bytes.
            if (!IsDateQual(qual)) return 1;
            return ZelXdrFixedText(s, info->date_fmt, sizeof info->date_fmt) &&
                   ZelXdrFixedText(s, info->dspl_date_fmt, sizeof info->dspl_date_fmt) &&
                   Byte(s, &info->datedef_type) && ZelXDR_I32(s, &info->datedef_arg);
        }
        case 'D':
            return ZelXDR_double(s, &info->min_float) && ZelXDR_double(s, &info->max_float) &&
                   ZelXDR_U16(s, &info->decimal_pt_pos);
        case 'S':
            return Byte(s, &info->string_wild);
        default:
            return 1;
    }
}

// Type and qual come from the enclosing field and must already be decoded when this runs.
int ZelXDR_KovFieldIdInfo(ZelXdrStream* s, KovFieldIdInfo* info, char type, char qual) {
    if (s->op == ZEL_XDR_FREE) {
        // The two default values are the members here that can own memory, and only for the text
        // letters; for a numeric letter the call changes nothing. The cast to unsigned char keeps
        // the letter from being sign-extended on its way into the 32-bit argument.
        ZelXDR_KovField(s, &info->def_value1, static_cast<unsigned char>(type));
        ZelXDR_KovField(s, &info->def_value2, static_cast<unsigned char>(type));
        return 1;
    }
    // The && chain fixes the wire order and stops at the first failure. What was decoded up to
    // then stays in the record for the caller to release.
    return ZelXDR_KovFieldTypeInfo(s, &info->type_info, type, qual) &&
           ZelXDR_U16(s, &info->query_order) && ZelXDR_U16(s, &info->dspl_order) &&
           ZelXDR_U16(s, &info->sort_order) && Byte(s, &info->sort_type) &&
           ZelXDR_U16(s, &info->usr_mask) && ZelXDR_U16(s, &info->ops) &&
           ZelXDR_U16(s, &info->def_op) &&
           ZelXDR_KovField(s, &info->def_value1, static_cast<unsigned char>(type)) &&
           ZelXDR_KovField(s, &info->def_value2, static_cast<unsigned char>(type));
}

// Only 'S' fields have these details; other types send nothing. The reserved member travels from
// level 7100 on, and below it a decode leaves the member as it was.
int ZelXDR_KovFieldTypeFixedInfo(ZelXdrStream* s, void* record, uint32_t type) {
    if (s->op == ZEL_XDR_FREE || type != 'S') return 1;
    auto* info = static_cast<KovFieldTypeFixedInfo*>(record);
    return Byte(s, &info->string_type) && ZelXDR_U16(s, &info->string_len) &&
           Byte(s, &info->string_case) &&
           (!(s->levels & ZEL_XDR_V7100) || ZelXDR_U16(s, &info->reserved));
}

int ZelXDR_KovFieldFixedInfo(ZelXdrStream* s, void* record, uint32_t) {
    auto* f = static_cast<KovFieldFixedInfo*>(record);
    if (s->op == ZEL_XDR_FREE) {
        // Both blocks are walked by the one alias_count, which is cleared afterwards. Releasing
        // the first through ZelXdrArray would set the count to 0, and the texts of the second
        // would be lost.
        FreeTexts(f->int_alias, f->alias_count);
        FreeTexts(f->ext_alias, f->alias_count);
        f->int_alias = f->ext_alias = nullptr;
        f->alias_count = 0;
        return 1;
    }
    // The type has to be read before the fixed details, because its letter decides whether they
    // are present on the wire.
    if (!ZelXdrFixedText(s, f->name, sizeof f->name) || !Byte(s, &f->type) || !Byte(s, &f->qual) ||
        !ZelXDR_KovFieldTypeFixedInfo(s, &f->fixed_info, static_cast<unsigned char>(f->type)) ||
        !ZelXDR_U16(s, &f->mask)) {
        return 0;
    }
    if (s->op == ZEL_XDR_ENCODE) {
        // Each array sends its own count although the record keeps one: 2 pairs travel as the
        // count 2, two internal texts, the count 2 again and two external texts. The copy is
        // renewed before the second call and keeps the record unwritten.
        uint16_t n = f->alias_count;
        if (!ZelXdrArray(s, &f->int_alias, &n, kArrayMax, AliasText)) return 0;
        n = f->alias_count;
        if (!ZelXdrArray(s, &f->ext_alias, &n, kArrayMax, AliasText)) return 0;
    } else {
        // The two arrays are pairs sharing one count. The second must match
        // the first, or freeing by the shared count would walk past the
        // shorter block.
        if (!ZelXdrArray(s, &f->int_alias, &f->alias_count, kArrayMax, AliasText)) return 0;
        // Decoded into locals first, so the record does not take a block whose length may differ
        // from alias_count.
        uint16_t n = 0;
        char** ext = nullptr;
        // With 3 internal and 2 external aliases the second block is released by its own count of
        // 2 and the decode fails. The record keeps the 3 internal texts and, having started
        // zeroed, a null ext_alias, which the free branch accepts.
        if (!ZelXdrArray(s, &ext, &n, kArrayMax, AliasText) || n != f->alias_count) {
            FreeTexts(ext, n);
            return 0;
        }
        f->ext_alias = ext;
    }
    return ZelXdrFixedText(s, f->leading, sizeof f->leading) &&
           ZelXdrFixedText(s, f->strip, sizeof f->strip) &&
           ZelXdrFixedText(s, f->trailing, sizeof f->trailing);
}

// Free mode reads the type to find out whether the default values are texts, so the type of a
// decoded field must not change before its release. If decoding stopped before the type arrived,
// it is still zero in a zeroed record and nothing is released.
int ZelXDR_KovFieldInfo(ZelXdrStream* s, void* record, uint32_t) {
    auto* f = static_cast<KovFieldInfo*>(record);
    if (s->op == ZEL_XDR_FREE) return ZelXDR_KovFieldIdInfo(s, &f->id_info, f->type, f->qual);
    return ZelXdrFixedText(s, f->name, sizeof f->name) &&
           ZelXdrFixedText(s, f->description, sizeof f->description) && Byte(s, &f->type) &&
           Byte(s, &f->qual) && ZelXDR_U16(s, &f->map_type) &&
           ZelXDR_KovFieldIdInfo(s, &f->id_info, f->type, f->qual);
}

// Twice string_len plus one for the terminator, at most 255: a length of 20 gives 41, 127 gives
// 255, and 128 would give 257 and is cut to 255. The result 0 tells the caller that the field does
// not hold a text.
uint32_t ZelXdrFieldTextCapacity(const KovFieldFixedInfo* field) {
    switch (field->type) {
        case 'S': {
            uint32_t cap = 2u * field->fixed_info.string_len + 1;
            return cap < kFieldTextMax ? cap : kFieldTextMax;
        }
        case 'T':
        case 'A':
            return kFieldTextMax;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// Flat records.

int ZelXDR_KovIdApplGroup(ZelXdrStream* s, void* r, uint32_t) {
    // The third parameter is unnamed in these wrappers because the table says everything; it
    // exists to match ZelXdrProc, so they can serve as array element and pointer routines.
    return ZelXdrRecord(s, r, kIdApplGroup);
}

int ZelXDR_KovApplGroupIndexField(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kApplGroupIndexField);
}

int ZelXDR_KovApplGroupIndex(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kApplGroupIndex);
}

int ZelXDR_KovIdAppl(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kIdAppl);
}

int ZelXDR_KovAppl(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kAppl);
}

// The table leads on to the fields, the applications and the id record, so one call codes or
// releases the whole tree below the group.
int ZelXDR_KovApplGroup(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kApplGroup);
}

int ZelXDR_KovIdFolder(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kIdFolder);
}

int ZelXDR_KovFolAgFld(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kFolAgFld);
}

int ZelXDR_KovFolderPartial(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kFolderPartial);
}

// ---------------------------------------------------------------------------
// Folders and chains.

int ZelXDR_KovFolder(ZelXdrStream* s, void* record, uint32_t) {
    // Head, mappings and tail run in this order when coding, since FolderMaps depends on
    // field_count and ag_count from the head.
    auto* f = static_cast<KovFolder*>(record);
    if (s->op == ZEL_XDR_FREE) {
        // The mappings own nothing but their blocks; the table has one
        // entry per group.
        if (f->ag_maps != nullptr) {
            // This has to come before the head is released: freeing the applgroups array sets
            // ag_count to 0, and the loop would then leave the mapping blocks behind. Entries that
            // were not decoded are null, which free() accepts.
            for (uint16_t i = 0; i < f->ag_count; ++i) std::free(f->ag_maps[i]);
            std::free(f->ag_maps);
            f->ag_maps = nullptr;
        }
        ZelXdrRecord(s, f, kFolderHead);
        return 1;
    }
    // Decoding the group array may fail part way with groups counted but no
    // table yet: the free above copes with a null table.
    return ZelXdrRecord(s, f, kFolderHead) && FolderMaps(s, f) && ZelXdrRecord(s, f, kFolderTail);
}

// A chain travels as an optional group and a marker word per node, where 1 means that no node
// follows: three nodes carry the markers 0, 0 and 1. Looping instead of recursing keeps the stack
// use independent of the chain's length.
int ZelXDR_KovApplGroupList(ZelXdrStream* s, void* record, uint32_t) {
    auto* node = static_cast<KovApplGroupList*>(record);
    switch (s->op) {
        case ZEL_XDR_ENCODE:
            for (; node != nullptr; node = node->next) {
                if (!ZelXdrPointer(s, &node->applgroup, ZelXDR_KovApplGroup)) return 0;
                uint32_t marker = node->next == nullptr ? 1 : 0;
                if (!ZelXDR_U32(s, &marker)) return 0;
            }
            return 1;
        case ZEL_XDR_DECODE:
            // The first node is the caller's and must arrive zeroed; the nodes after it are
            // allocated here.
            for (;;) {
                if (node->next != nullptr) return 0;  // a chain of unknown nodes
                if (!ZelXdrPointer(s, &node->applgroup, ZelXDR_KovApplGroup)) return 0;
                uint32_t marker = 0;
                if (!ZelXDR_U32(s, &marker)) return 0;
                // The value 1 alone ends the chain; any other word announces another node.
                if (marker == 1) return 1;
                // Charging the node before allocating it bounds the chain: a peer that keeps
                // sending 0 markers runs out of budget and the decode fails.
                if (s->alloc_left < sizeof(KovApplGroupList)) return 0;
                s->alloc_left -= sizeof(KovApplGroupList);
                // The new node is linked before its content is read, so after a failure the whole
                // chain can still be reached from the first node and released. Its zeroed next
                // pointer terminates the chain in the meantime.
                node->next = static_cast<KovApplGroupList*>(std::calloc(1, sizeof *node));
                if (node->next == nullptr) return 0;
                node = node->next;
            }
        default: {
            // The first node belongs to the caller; the rest to the chain.
            ZelXdrPointer(s, &node->applgroup, ZelXDR_KovApplGroup);
            KovApplGroupList* next = node->next;
            // Detaching the rest first leaves the caller's node as an empty list, so a second
            // release finds nothing more to free.
            node->next = nullptr;
            while (next != nullptr) {
                // Fetched before the node is freed, as its next pointer cannot be read afterwards.
                KovApplGroupList* after = next->next;
                ZelXdrPointer(s, &next->applgroup, ZelXDR_KovApplGroup);
                std::free(next);
                next = after;
            }
            return 1;
        }
    }
}

// The count and the pointer are taken by value, so the caller's own copies are not reset and must
// not be used again. The indexes must come from malloc, as decoded ones do, because the block
// itself is released too.
int ZelXDR_FreeApplGroupIndex(uint16_t count, KovApplGroupIndex* indexes) {
    ZelXdrStream s;
    s.op = ZEL_XDR_FREE;
    // Opening every level follows ZelXDR_Free: a member tied to a level is then released no matter
    // which level it was decoded at.
    s.levels = ZEL_XDR_V_ALL;
    void* block = indexes;
    return ZelXDR_array(&s, &block, &count, kArrayMax, sizeof(KovApplGroupIndex),
                        ZelXDR_KovApplGroupIndex, ZEL_XDR_NOMAX);
}

// ---------------------------------------------------------------------------
// Scalar types.

#define ZEL_XDR_BYTE_TYPE(name)                                 \
    int ZelXDR_##name(ZelXdrStream* s, void* value, uint32_t) { \
        return ZelXdrByte(s, value);                            \
    }
// The type must match the width of the value behind the pointer, since the primitive reads and
// writes through it: a uint32_t primitive on a 16-bit value would touch the bytes next to it.
#define ZEL_XDR_WORD_TYPE(name, prim, type)                     \
    int ZelXDR_##name(ZelXdrStream* s, void* value, uint32_t) { \
        return prim(s, static_cast<type*>(value));              \
    }

// These scalars own no memory, so free mode leaves nothing to release. A 16-bit type still takes a
// full word on the wire: the value 5 travels as the bytes 00 00 00 05. Moving a name from one
// macro to the other changes how much storage its routine touches.
ZEL_XDR_BYTE_TYPE(KovFieldType)
ZEL_XDR_BYTE_TYPE(KovFieldTypeQual)
ZEL_XDR_BYTE_TYPE(KovFieldDateDefault)
ZEL_XDR_BYTE_TYPE(KovFieldStringType)
ZEL_XDR_BYTE_TYPE(KovFieldStringCase)
ZEL_XDR_BYTE_TYPE(KovFieldStringWild)
ZEL_XDR_BYTE_TYPE(KovSortType)
ZEL_XDR_BYTE_TYPE(KovCompressType)
ZEL_XDR_BYTE_TYPE(KovDocType)
ZEL_XDR_BYTE_TYPE(KovIndexType)
ZEL_XDR_BYTE_TYPE(KovApplGroupDBSeg)
ZEL_XDR_BYTE_TYPE(KovAnnType)
ZEL_XDR_BYTE_TYPE(KovExpireType)
ZEL_XDR_BYTE_TYPE(KovSMMask)
ZEL_XDR_BYTE_TYPE(KovSearchType)
ZEL_XDR_WORD_TYPE(KovOps, ZelXDR_U16, uint16_t)
ZEL_XDR_WORD_TYPE(KovFldMask, ZelXDR_U16, uint16_t)
ZEL_XDR_WORD_TYPE(KovFldIdMask, ZelXDR_U16, uint16_t)
ZEL_XDR_WORD_TYPE(KovIndex, ZelXDR_U16, uint16_t)
ZEL_XDR_WORD_TYPE(KovFieldMapType, ZelXDR_U16, uint16_t)
ZEL_XDR_WORD_TYPE(KovApplGroupType, ZelXDR_U16, uint16_t)
ZEL_XDR_WORD_TYPE(KovApplGroupLog, ZelXDR_U32, uint32_t)
ZEL_XDR_WORD_TYPE(KovApplGroupIndexType, ZelXDR_U32, uint32_t)
