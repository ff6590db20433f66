// The read-only accessors of open folders: the folder itself, its fields
// with their settings and date formats, the mappings of its fields onto
// the fields of its application groups, and the texts of segment entries.
//
// Accessors that take a folder permission entry read the folder as the
// entry's id sees it when the entry holds such a record (folder
// administration reads it), else as the user sees it. Settings go out as
// the record holds them, except the permission word, the field masks and
// the operator sets, whose API form keeps only the bits the API knows.

#include <cstdio>
#include <cstring>

#include "client/zelcsvfl.h"

namespace {

// Bits of the API form of a folder's permission word: 0x2 and 0x4 stand
// for each other.
constexpr std::uint16_t kPermsKept = 0x1 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400;
// Left out of kPermsKept on purpose: CsvGetIdPerms tests the two bits together and sets both when
// either is stored, so plain masking would lose the pairing.
constexpr std::uint16_t kPermsAdmin = 0x2 | 0x4;
// The low five bits. They cover the four named kCsMask bits and also 0x08, which the header gives
// no name; anything from 0x20 up is dropped.
constexpr std::uint16_t kMaskKept = 0x1F;
// The low twelve bits of an operator set; a stored 0x1003 goes out as 0x003.
constexpr std::uint32_t kOprsKept = 0xFFF;
// The location bit of the search-type byte.
constexpr char kLocationBit = 0x10;

// Field `field` of the folder's record, or null.
const KovFieldInfo* FieldOf(const KovFolder* record, std::int32_t field) {
    // The index is signed, so negatives must be refused here as well as indexes past the end; with
    // field_count 5, only 0 to 4 pass. Accepting a null record lets callers hand over the result
    // of CsFolderRecord unchecked.
    if (record == nullptr || field < 0 || field >= record->field_count) return nullptr;
    return &record->fields[field];
}

// A null or stale handle yields a null record, which the overload above turns into null, so
// accessors built on this need only one test.
const KovFieldInfo* FieldOf(CsvFolder* folder, std::int32_t field) {
    return FieldOf(CsFolderRecord(folder), field);
}

// Field `field` as the permission entry's id sees it, else as the user does.
const KovFieldInfo* FieldFor(CsvFolder* folder, CsvFolderPermsEntry* perms, std::int32_t field) {
    // Checked before the permission entry, so that a stale folder handle yields null even when the
    // entry holds a record of its own.
    if (CsFolderRecord(folder) == nullptr) return nullptr;
    if (perms != nullptr) {
        // Once the entry holds a record, its answer is final: an index out of range there gives
        // null and does not fall back to the user's record.
        if (const KovFolder* record = CsFolderPermsRecord(perms)) return FieldOf(record, field);
    }
    // Reached without a permission entry, or with one that holds no record for its id.
    return FieldOf(folder, field);
}

// The field whose query order is `n`, or null.
const KovFieldInfo* FieldInQueryOrder(CsvFolder* folder, std::int32_t n) {
    const KovFolder* record = CsFolderRecord(folder);
    if (record == nullptr || n < 0) return nullptr;
    for (std::uint16_t i = 0; i < record->field_count; ++i) {
        // Searches in record order, so if two fields carried the same query order the lower index
        // would win. The result is found by position in the query, not by field index, and the two
        // numbers can differ for the same field.
        if (record->fields[i].id_info.query_order == n) return &record->fields[i];
    }
    return nullptr;
}

// A date field whose formats the format accessors hand out.
bool HasShownFormats(const KovFieldInfo& f) {
    // The same condition as CsHasShownDateFormats in the header, so a change to one belongs in the
    // other. Type 'I' qualified 'T', type 'N' qualified 'C' and every 'B' field fail it, although
    // CsIsDateQual accepts those qualifiers.
    return (f.type == 'I' && (f.qual == 'C' || f.qual == 'D' || f.qual == 'Z')) ||
           (f.type == 'N' && (f.qual == 'D' || f.qual == 'T'));
}

// The caller's buffer must hold CSV_DATE_TEXT_SIZE bytes; a longer format is cut to fit and still
// terminated. A null buffer is skipped, which lets a caller ask for just one of two formats.
void CopyFormat(char* out, const char* format) {
    if (out == nullptr) return;
    std::snprintf(out, CSV_DATE_TEXT_SIZE, "%s", format);
}

void SettingText(CsvFolder* folder, CsvFolderPermsEntry* perms, std::int32_t field, char* out,
                 CsSetting which) {
    if (out == nullptr) return;
    // Emptied before the lookup, so a bad handle or field index leaves a valid empty text instead
    // of whatever the caller had there. The buffer must hold kCsValueTextSize bytes, the size
    // CsSettingText writes for.
    out[0] = '\0';
    if (const KovFieldInfo* f = FieldFor(folder, perms, field)) CsSettingText(*f, which, out);
}

// A date in the session's text buffer; an empty text when it cannot be
// rendered.
void AppendDate(char* buffer, KovDateType value, char type) {
    char text[KOVDATE_STRING_SIZE];
    // A failed rendering leaves the buffer as it was, so text appended earlier survives.
    if (KovDate_DateToString(text, value, nullptr, type) == nullptr) return;
    const std::size_t used = std::strlen(buffer);
    // Writes at the current end and passes only the room left, terminator included: with 11
    // characters in place the limit is kCsValueTextSize - 11.
    std::snprintf(buffer + used, kCsValueTextSize - used, "%s", text);
}

}  // namespace

char CsvUseLocation(CsvFolder* folder) {
    const KovFolder* record = CsFolderRecord(folder);
    if (record == nullptr) return 0;
    char flags = record->ann_search;
    // Clears the bit in the local copy only; the record keeps it. A stored 0x13 becomes 0x03 when
    // the application does not show locations, and stays 0x13 when it does.
    if (!CsGlobals().hitlist_location_supported) flags = static_cast<char>(flags & ~kLocationBit);
    return flags;
}

// --- The folder ------------------------------------------------------------------------

const char* CsvGetFolderName(CsvFolder* folder) noexcept {
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (entry == nullptr) return nullptr;
    // The entry's display name wins, and the record's own name serves only when that is empty. The
    // text belongs to the entry or its full record, so it must be copied if it is needed after the
    // folder is released.
    return entry->display_name[0] != '\0' ? entry->display_name : entry->full->name;
}

const char* CsvGetFolderDescription(CsvFolder* folder) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    return record != nullptr ? record->description : nullptr;
}

const char* CsvGetFirstApplGroupNameForFolder(CsvFolder* folder) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    // The count is tested because a folder can be open without application groups; the answer is
    // then null, as for a bad handle.
    return record != nullptr && record->ag_count > 0 ? record->applgroups[0].name : nullptr;
}

const char* CsvGetFirstApplGrpName(CsvFolder* folder) noexcept {
    return CsvGetFirstApplGroupNameForFolder(folder);
}

int CsvIsVardaV2Folder(CsvFolder* folder) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    return record != nullptr && CsIsVardaV2Link(record->owner) ? 1 : 0;
}

std::int32_t CsvGetMaxHits(CsvFolder* folder) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    // 0 also stands for a null or stale handle, so a caller cannot tell that from a stored limit
    // of 0.
    return record != nullptr ? record->id_folder.hits : 0;
}

std::uint16_t CsvGetIdPerms(CsvFolder* folder) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    if (record == nullptr) return 0;
    const std::uint16_t perms = record->id_folder.perms;
    std::uint16_t api = perms & kPermsKept;
    // Either bit brings in both. A stored 0x1003 keeps 0x001 from the mask above, then gains 0x006
    // for its 0x2, and goes out as 0x007.
    if ((perms & kPermsAdmin) != 0) api |= kPermsAdmin;
    return api;
}

int CsvDocLocationShouldBeShown(CsvFolder* folder) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    // Reads the stored byte, so the application's hit list setting plays no part here;
    // CsvUseLocation is the function that applies it.
    return record != nullptr && (record->ann_search & kLocationBit) != 0 ? 1 : 0;
}

char CsvGetFolderSearchType(CsvFolder* folder) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    return record != nullptr ? record->ann_search : 0;
}

int CsvFolderHasApplsWithResGrp(CsvFolder* folder) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    // The null test sits in the loop condition, so a bad handle runs no pass and falls through to
    // 0. The search ends at the first application whose document type is 'A' or 'K'.
    for (int g = 0; record != nullptr && g < record->ag_count; ++g) {
        const KovApplGroup& group = record->applgroups[g];
        for (std::uint16_t a = 0; a < group.appl_count; ++a) {
            const char type = group.appls[a].doc_type;
            if (type == 'A' || type == 'K') return 1;
        }
    }
    return 0;
}

int CsvShowSearchStringShouldBeEnabled(CsvFolder* folder) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    if (record == nullptr) return 0;
    for (std::int32_t q = 0; q < folder->query_count; ++q) {
        // query_order turns a position in the query into a field index, and that index serves both
        // the criteria and the record's fields. Only fields listed there count; one text
        // criterion, or one field whose map type is not 1, is enough for 1.
        const std::int32_t i = folder->query_order[q];
        if (folder->crit[i].kind == CSV_CRIT_TEXT || record->fields[i].map_type != 1) return 1;
    }
    return 0;
}

// --- Folder fields ------------------------------------------------------------------------

std::int32_t CsvGetNumFolderFields(CsvFolder* folder) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    return record != nullptr ? record->field_count : 0;
}

const char* CsvGetCritName(CsvFolder* folder, std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldOf(folder, field);
    // The name is the record's own memory, not a copy, and goes away when the folder is released.
    // The index is the field's place in the record, not its query order.
    return f != nullptr ? f->name : nullptr;
}

const char* CsvGetFolderFieldName(CsvFolder* folder, std::int32_t field) noexcept {
    return CsvGetCritName(folder, field);
}

const char* CsvGetCritDescription(CsvFolder* folder, std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldOf(folder, field);
    return f != nullptr ? f->description : nullptr;
}

const char* CsvGetFolderFieldDesc(CsvFolder* folder, std::int32_t field) noexcept {
    return CsvGetCritDescription(folder, field);
}

int CsvGetCritDefaultAndDisplayFormats(CsvFolder* folder, std::int32_t field, char* date_format,
                                       char* date_type, char* display_format,
                                       char* display_type) noexcept {
    const KovFieldInfo* f = FieldOf(folder, field);
    // Wider than HasShownFormats: any integer type with any date qualifier passes, so an 'I' field
    // qualified 'T' gets its formats here but empty ones from CsvGetFolderFieldDefFmt. On -1 none
    // of the four outputs has been touched.
    if (f == nullptr || !CsIsNumberType(f->type) || !CsIsDateQual(f->qual)) return -1;
    CopyFormat(date_format, f->id_info.type_info.date_fmt);
    CopyFormat(display_format, f->id_info.type_info.dspl_date_fmt);
    // Both type outputs receive the field's one qualifier; only the format texts can differ
    // between default and display.
    if (date_type != nullptr) *date_type = f->qual;
    if (display_type != nullptr) *display_type = f->qual;
    return 0;
}

int CsvIsCritDataTypeDate(CsvFolder* folder, std::int32_t query_order) noexcept {
    const KovFieldInfo* f = FieldInQueryOrder(folder, query_order);
    // Takes a query order, unlike the accessors that take a field index, and looks at the
    // qualifier alone, not at the field's type.
    return f != nullptr && CsIsDateQual(f->qual) ? 1 : 0;
}

int CsvIsCritDataTypeApplGrp(CsvFolder* folder, std::int32_t query_order) noexcept {
    const KovFieldInfo* f = FieldInQueryOrder(folder, query_order);
    return f != nullptr && f->type == 'G' ? 1 : 0;
}

char CsvGetFolderFieldType(CsvFolder* folder, std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldOf(folder, field);
    return f != nullptr ? f->type : 0;
}

char CsvGetFolderFieldQual(CsvFolder* folder, std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldOf(folder, field);
    return f != nullptr ? f->qual : 0;
}

std::uint16_t CsvGetFolderFieldMapType(CsvFolder* folder, std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldOf(folder, field);
    return f != nullptr ? f->map_type : 0;
}

std::uint16_t CsvGetFolderFieldMask(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                    std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    // The mask applies before the choice, since & binds tighter than ?:. A stored 0x35 goes out as
    // 0x15.
    return f != nullptr ? f->id_info.usr_mask & kMaskKept : 0;
}

std::uint32_t CsvGetFolderFieldOps(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                   std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    return f != nullptr ? f->id_info.ops & kOprsKept : 0;
}

std::uint32_t CsvGetFolderFieldDefOp(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                     std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    // A single operator, handed out as stored; kOprsKept is applied to the allowed set only.
    return f != nullptr ? f->id_info.def_op : 0;
}

char CsvGetFolderFieldSortType(CsvFolder* folder, CsvFolderPermsEntry* perms,
                               std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    return f != nullptr ? f->id_info.sort_type : 0;
}

std::int32_t CsvGetFolderFieldQueryOrder(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                         std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    // 0 is returned for a missing field too, yet FieldInQueryOrder accepts 0 as an order, so 0
    // alone does not show that the lookup failed.
    return f != nullptr ? f->id_info.query_order : 0;
}

std::int32_t CsvGetFolderFieldDisplayOrder(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                           std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    return f != nullptr ? f->id_info.dspl_order : 0;
}

std::int32_t CsvGetFolderFieldSortOrder(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                        std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    return f != nullptr ? f->id_info.sort_order : 0;
}

std::int32_t CsvGetFolderFieldPrecision(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                        std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    return f != nullptr ? f->id_info.type_info.decimal_pt_pos : 0;
}

char CsvGetFolderFieldStrWild(CsvFolder* folder, CsvFolderPermsEntry* perms,
                              std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    return f != nullptr ? f->id_info.type_info.string_wild : 0;
}

void CsvGetFolderFieldDefault1(CsvFolder* folder, CsvFolderPermsEntry* perms, std::int32_t field,
                               char* out) noexcept {
    // This and the next three accessors differ only in the setting they name; SettingText handles
    // the null buffer, the lookup and the empty result for all of them.
    SettingText(folder, perms, field, out, CsSetting::kDefault1);
}

void CsvGetFolderFieldDefault2(CsvFolder* folder, CsvFolderPermsEntry* perms, std::int32_t field,
                               char* out) noexcept {
    SettingText(folder, perms, field, out, CsSetting::kDefault2);
}

void CsvGetFolderFieldMinimum(CsvFolder* folder, CsvFolderPermsEntry* perms, std::int32_t field,
                              char* out) noexcept {
    SettingText(folder, perms, field, out, CsSetting::kMinimum);
}

void CsvGetFolderFieldMaximum(CsvFolder* folder, CsvFolderPermsEntry* perms, std::int32_t field,
                              char* out) noexcept {
    SettingText(folder, perms, field, out, CsSetting::kMaximum);
}

void CsvGetFolderFieldDefFmt(CsvFolder* folder, CsvFolderPermsEntry* perms, std::int32_t field,
                             char* out) noexcept {
    if (out == nullptr) return;
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    // A missing field, or one without shown formats, gets an empty text, so a non-null buffer is
    // terminated in every case.
    CopyFormat(out, f != nullptr && HasShownFormats(*f) ? f->id_info.type_info.date_fmt : "");
}

void CsvGetFolderFieldDsplFmt(CsvFolder* folder, CsvFolderPermsEntry* perms, std::int32_t field,
                              char* out) noexcept {
    if (out == nullptr) return;
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    CopyFormat(out, f != nullptr && HasShownFormats(*f) ? f->id_info.type_info.dspl_date_fmt : "");
}

char CsvGetFolderFieldIntervalUnit(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                   std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    if (f == nullptr || !CsIsNumberType(f->type)) return 0;
    const char unit = f->id_info.type_info.datedef_type;
    // strchr also matches the terminating zero, so a zero unit is sorted out first. A letter
    // outside the six, such as 'W', reads as 0, meaning no unit.
    return unit != '\0' && std::strchr("DMYHIS", unit) != nullptr ? unit : 0;
}

std::int32_t CsvGetFolderFieldIntervalValue(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                            std::int32_t field) noexcept {
    const KovFieldInfo* f = FieldFor(folder, perms, field);
    // Not tied to the unit check above: a number field whose unit letter is refused there still
    // returns its stored count here.
    return f != nullptr && CsIsNumberType(f->type) ? f->id_info.type_info.datedef_arg : 0;
}

// --- Field mappings ---------------------------------------------------------------------------

const char* CsvGetFolderFieldMappedApplGrp(CsvFolder* folder, std::int32_t field) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    const KovFieldInfo* f = FieldOf(record, field);
    // Only type 'R' fields are looked up. The table of mappings may be absent altogether, and the
    // loop below also allows for a single group without a row.
    if (f == nullptr || f->type != 'R' || record->ag_maps == nullptr) return nullptr;
    for (int g = 0; g < record->ag_count; ++g) {
        // The marker 65534 lies above kCsLastFieldNumber, so it cannot be mistaken for a real
        // group field number. The first group carrying it gives the name.
        if (record->ag_maps[g] != nullptr &&
            record->ag_maps[g][field].appgrp_field1 == kCsSegmentOwner) {
            return record->applgroups[g].name;
        }
    }
    return nullptr;
}

std::int32_t CsvFolderApplGrpFieldIndex(CsvFolder* folder, std::int32_t group, std::int32_t field,
                                        std::int32_t which) noexcept {
    // Refused before the mapping is consulted, so any `which` other than 0 or 1 reads as not
    // mapped in all three mapping accessors.
    if (which != 0 && which != 1) return -1;
    return CsMappedField(CsFolderRecord(folder), group, field, which);
}

int CsvFolderApplGrpFieldsMapped(CsvFolder* folder, std::int32_t group, std::int32_t field,
                                 std::int32_t which) noexcept {
    return CsvFolderApplGrpFieldIndex(folder, group, field, which) >= 0 ? 1 : 0;
}

KovFieldFixedInfo* CsvGetFolderFldDBName(CsvFolder* folder, std::int32_t group, std::int32_t field,
                                         std::int32_t which) noexcept {
    const int number = CsvFolderApplGrpFieldIndex(folder, group, field, which);
    // This exit also guards the next line, which uses the record and group without testing them
    // again: a number of 0 or more counts as proof that both exist.
    if (number < 0) return nullptr;
    KovApplGroup& g = CsFolderRecord(folder)->applgroups[group];
    // The mapped number is checked against the group's own field count before it indexes. The
    // result points into the folder record and is not the caller's to free.
    return number < g.field_count ? &g.fields[number] : nullptr;
}

CsvApplGroupEntry* CsvGetApplGrpFromFolder(CsvFolder* folder, std::int32_t group) noexcept {
    KovFolder* record = CsFolderRecord(folder);
    if (record == nullptr || group < 0 || group >= record->ag_count) return nullptr;
    // The entry is made for the group inside the folder's record; callers hand it back through
    // CsvApplGrpFromFolderFree, which accepts null.
    return CsApplGroupEntryFor(&record->applgroups[group]);
}

void CsvApplGrpFromFolderFree(CsvApplGroupEntry* entry) noexcept {
    if (entry != nullptr) CsApplGroupEntryFree(entry);
}

// --- Segments ------------------------------------------------------------------------------------

const char* CsvGetSegmentSelectedText(CsvServer* session, CsvSegmentEntry* segment) noexcept {
    CsvServer* s = CsSession(session);
    // CsTextBuffer empties and hands out the one buffer of the session, so each call to either
    // segment accessor overwrites the text the previous one returned.
    char* buffer = s != nullptr ? CsTextBuffer(s) : nullptr;
    // One exit for two cases: null when there is no session or buffer, an empty text when only the
    // segment is missing.
    if (buffer == nullptr || segment == nullptr) return buffer;
    AppendDate(buffer, segment->segment->closed_date, 'C');
    return buffer;
}

const char* CsvGetSegmentSelectionLineText(CsvServer* session, CsvSegmentEntry* segment,
                                           int mode) noexcept {
    CsvServer* s = CsSession(session);
    char* buffer = s != nullptr ? CsTextBuffer(s) : nullptr;
    if (buffer == nullptr || segment == nullptr) return buffer;
    const KovSegment& row = *segment->segment;
    if (mode == 1) {
        // The start date is rendered in the type of the group's segment date field, kept in the
        // entry, while the closed date is rendered as 'C' in every mode.
        AppendDate(buffer, row.start_date, segment->type);
    } else if (mode == 2) {
        AppendDate(buffer, row.closed_date, 'C');
    } else {
        // Any mode other than 1 and 2 gives both dates, parted by a tab. The tab is written even
        // when a date cannot be rendered, so a failed start date gives an empty first column and
        // the closed date stays in the second.
        AppendDate(buffer, row.start_date, segment->type);
        std::strcat(buffer, "\t");
        AppendDate(buffer, row.closed_date, 'C');
    }
    return buffer;
}
