// Folder administration (csv_folderadmin.h): a folder's definition read
// into an editable record and built back into the catalogue's record for
// adds and updates, deletes, the folder's permission rows, the application
// groups and applications a folder searches, and copies to another server.
//
// A folder is named as the session's folder list shows it. Administration
// by name acts only on a folder of the session's own server: a folder a
// chained server delivered carries that server's id, which would name
// another folder here. The folder is opened through the open folders
// (CsOpenListedFolder) so that its list entry holds its full record; the
// permission rows live in that entry too.
//
// The folder conversions each serve both directions: every code the API
// and the catalogue share passes unchanged, and the few rules below drop
// or widen bits.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/zelcsv_ops.h"
#include "client/zelcsvap.h"
#include "client/zelcsvfl.h"
#include "request/zelcs.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdr.h"
#include "zelcsv/csv_folderadmin.h"

// A permission row of a folder, in delivery order.
struct CsvFolderPermsEntry {
    void* reserved;
    // Points back at the entry itself. PermsOf accepts a handle only while this holds, so the
    // field is set when the row is appended and cleared when it is freed.
    CsvFolderPermsEntry* self;
    // Copy of the delivered row's id. The value 0 marks the public row, which CsvGetFolderInfo
    // looks for and for which CsFolderPermsRecord gives no record.
    KovId id;
    KovIdFolder* row;    // as delivered (KovCS_FolderIdFree)
    KovFolder* folder;   // the folder as the row's holder sees it, or null
    CsvServer* session;  // the session the row was read through
    // The user and the group of another session the row is exported for
    // (CsvFolderPermsExport); nothing in the library sets them, so an
    // export finds the user or group of the row's id by name
    // (CsUserEntryFor, CsGroupEntryFor).
    CsvUserEntry* user;
    // Counterpart of the user field for a row held by a group. Both start null because the entry
    // comes zeroed from calloc, and both are handed to CsRowHolderOn on export.
    CsvGroupEntry* group;
    // Links of the list whose two ends the folder's list entry holds. Rows are appended at the
    // tail, so walking the next links gives delivery order.
    CsvFolderPermsEntry* prev;
    CsvFolderPermsEntry* next;
};

namespace {

// Folder permission bit 0x10: the holder has field settings of its own.
constexpr std::uint16_t kOwnFields = 0x10;
// A permission bit only servers of level 7128 carry.
constexpr std::uint16_t kPerms7128 = 0x400;

// --- Conversions: each works both ways --------------------------------------------

char CsConvertFolderFieldType(char type) {
    return type;
}
char CsConvertFolderFieldQual(char qual) {
    return qual;
}
std::uint16_t CsConvertFolderFieldMap(std::uint16_t map) {
    return map;
}
char CsConvertFolderFieldSort(char sort) {
    return sort;
}
char CsConvertFolderSearchType(char type) {
    return type;
}
char CsConvertFolderFieldWildcard(char wild) {
    return wild;
}
std::uint32_t CsConvertFolderFieldDefOpr(std::uint32_t op) {
    return op;
}

// Either of 0x2 and 0x4 stands for both; 0x1 and 0x8 to 0x400 pass.
std::uint16_t CsConvertFolderPerms(std::uint32_t perms) {
    // 0x7F8 covers the bits 0x8 to 0x400. For example, 0x13 first keeps 0x11; its 0x2 then brings
    // in the pair 0x6, and the result is 0x17. Applying the function again changes nothing, which
    // is what lets it serve both directions.
    std::uint16_t out = static_cast<std::uint16_t>(perms & (0x1 | 0x7F8));
    if ((perms & 0x6) != 0) out |= 0x6;
    return out;
}

// Keeps the five low bits and drops the rest, so 0x3F becomes 0x1F. The same cut is applied on
// reading and on building.
std::uint16_t CsConvertFolderFieldMask(std::uint32_t mask) {
    return static_cast<std::uint16_t>(mask & 0x1F);
}

// Keeps the twelve low bits, so 0x1003 becomes 0x3. The result therefore fits the record's 16-bit
// operator field when it is narrowed there.
std::uint32_t CsConvertFolderFieldOprs(std::uint32_t ops) {
    return ops & 0xFFF;
}

// The unit of a date default: D, H, I, M, S and Y pass, another is none.
char CsConvertFolderDateDefault(char kind) {
    // The match is case-sensitive: 'D' passes, while 'd' becomes 0. Callers copy the argument
    // beside it unchanged even when the unit is dropped.
    return kind != 0 && std::strchr("DHIMSY", kind) != nullptr ? kind : 0;
}

// These types share the integer part of the limits. 'B' is the one whose limits keep their 64
// bits; see CsXferFolderFieldMinMaxValues.
bool IsIntegerType(char type) {
    return type == 'B' || type == 'I' || type == 'N';
}
bool IsDateQualifier(char qual) {
    return qual == 'C' || qual == 'D' || qual == 'T' || qual == 'Z';
}
// Decides whether date formats and an interval default are carried for a field. Both the type and
// the qualifier must fit: type 'I' with qualifier 'D' has date data, type 'S' with qualifier 'D'
// has none.
bool HasDateData(const KovFieldInfo& f) {
    return IsIntegerType(f.type) && IsDateQualifier(f.qual);
}

// Reading (record to API) and building (API to record) one field: the
// same rules, each value converted by the same function.
void CsConvertFolderFieldIntervalData(const KovFieldTypeInfo& from, CsvFolderFieldInfo* to) {
    // An unknown unit is stored as 0 while its argument is still copied, so a reader has to look
    // at the unit before using the argument.
    to->limits.integer.datedef_type = CsConvertFolderDateDefault(from.datedef_type);
    to->limits.integer.datedef_arg = from.datedef_arg;
}
void CsConvertFolderFieldIntervalData(const CsvFolderFieldInfo& from, KovFieldTypeInfo* to) {
    to->datedef_type = CsConvertFolderDateDefault(from.limits.integer.datedef_type);
    to->datedef_arg = from.limits.integer.datedef_arg;
}

void CsXferFolderFieldDateFormats(const KovFieldTypeInfo& from, CsvFolderFieldInfo* to) {
    // Both buffers are bounded by the destination's size, so a format longer than the destination
    // is cut instead of running into the next member.
    CsCopyCut(to->limits.integer.date_fmt, sizeof to->limits.integer.date_fmt, from.date_fmt);
    CsCopyCut(to->limits.integer.dspl_date_fmt, sizeof to->limits.integer.dspl_date_fmt,
              from.dspl_date_fmt);
}
void CsXferFolderFieldDateFormats(const CsvFolderFieldInfo& from, KovFieldTypeInfo* to) {
    CsCopyCut(to->date_fmt, sizeof to->date_fmt, from.limits.integer.date_fmt);
    CsCopyCut(to->dspl_date_fmt, sizeof to->dspl_date_fmt, from.limits.integer.dspl_date_fmt);
}

// 'I' and 'N' keep 32-bit limits in the record.
void CsXferFolderFieldMinMaxValues(char type, const KovFieldTypeInfo& from,
                                   CsvFolderFieldInfo* to) {
    // Callers pass integer types or 'D' and nothing else, so the last branch handles exactly 'I'
    // and 'N'. A new numeric type would fall into it and have its limits narrowed to 32 bits.
    if (type == 'D') {
        to->limits.decimal.min = from.min_float;
        to->limits.decimal.max = from.max_float;
    } else if (type == 'B') {
        to->limits.integer.min = from.min_int;
        to->limits.integer.max = from.max_int;
    } else {
        // The cast takes the low 32 bits as a signed number, and the API's wider member then
        // receives it sign-extended. Stored bits 0xFFFFFFFF thus read as -1 and not as 4294967295.
        to->limits.integer.min = static_cast<std::int32_t>(from.min_int);
        to->limits.integer.max = static_cast<std::int32_t>(from.max_int);
    }
}
void CsXferFolderFieldMinMaxValues(char type, const CsvFolderFieldInfo& from,
                                   KovFieldTypeInfo* to) {
    if (type == 'D') {
        to->min_float = from.limits.decimal.min;
        to->max_float = from.limits.decimal.max;
    } else if (type == 'B') {
        to->min_int = from.limits.integer.min;
        to->max_int = from.limits.integer.max;
    } else {
        // The same narrowing when building: a limit of 4294967297 given for an 'I' field goes out
        // as 1. A caller that needs such limits has to use type 'B'.
        to->min_int = static_cast<std::int32_t>(from.limits.integer.min);
        to->max_int = static_cast<std::int32_t>(from.limits.integer.max);
    }
}

// A default value in the type's width; texts are shared, not copied.
void XferValue(char type, const KovField& from, CsvFolderFieldValue* to) {
    switch (type) {
        case 'A':
        case 'S':
        case 'T':
            // Only the pointer is passed on. A definition read from a folder therefore points at
            // text that the record holds, and such a default must not be used after that record
            // has been freed.
            to->text = from.str;
            break;
        case 'B':
            to->i64 = from.i64;
            break;
        case 'I':
            // The API has no 32-bit member in use here: an 'I' default is widened into the 64-bit
            // one, and the opposite function narrows it again.
            to->i64 = from.i32;
            break;
        case 'D':
            to->dbl = from.dbl;
            break;
        case 'N':
            to->i16 = from.i16;
            break;
        // A type without a case leaves the target as it was. The targets in this code start
        // zeroed, so the default then stays zero.
        default:
            break;
    }
}
void XferValue(char type, const CsvFolderFieldValue& from, KovField* to) {
    switch (type) {
        case 'A':
        case 'S':
        case 'T':
            // The record borrows the caller's text. The caller's definition has to stay alive
            // until the request that sends the record has returned.
            to->str = from.text;
            break;
        case 'B':
            to->i64 = from.i64;
            break;
        case 'I':
            // Narrowed to the record's width, so a default outside the 32-bit range does not
            // arrive as given.
            to->i32 = static_cast<std::int32_t>(from.i64);
            break;
        case 'D':
            to->dbl = from.dbl;
            break;
        case 'N':
            to->i16 = from.i16;
            break;
        default:
            break;
    }
}
// Moves both default values of the field. The same type code selects the member for each, so the
// two are always of one kind.
void CsXferFolderFieldDefaultValues(char type, const KovFieldIdInfo& from, CsvFolderFieldInfo* to) {
    XferValue(type, from.def_value1, &to->default1);
    XferValue(type, from.def_value2, &to->default2);
}
void CsXferFolderFieldDefaultValues(char type, const CsvFolderFieldInfo& from, KovFieldIdInfo* to) {
    XferValue(type, from.default1, &to->def_value1);
    XferValue(type, from.default2, &to->def_value2);
}

// --- The record from the API --------------------------------------------------------

// The catalogue's record of a definition, for one request. Its field array
// is its own; its text default values are the caller's.
struct BuiltFolder {
    // Begins zeroed, so whatever the conversion does not set goes out as zero or null. That
    // includes the application groups, which a definition may list but which are not built into
    // the record.
    KovFolder folder{};
    // The folder's field pointer aims into this vector. Resizing it, or destroying the object,
    // before the request is done would leave that pointer dangling.
    std::vector<KovFieldInfo> fields;
};

// False when the definition cannot be taken (counts out of range).
bool CsCreateKovFolderFromFolderInfo(const CsvFolderDefinition& def, BuiltFolder* out) {
    // The count is checked before anything is sized by it. The record counts in 16 bits: 65535
    // fields pass, while 65536 would turn into 0 in the cast at the end and is refused. A positive
    // count needs an array; a count of 0 accepts a null one.
    if (def.field_count < 0 || def.field_count > UINT16_MAX ||
        (def.field_count > 0 && def.fields == nullptr)) {
        return false;
    }
    KovFolder& f = out->folder;
    CsCopyCut(f.name, sizeof f.name, def.name);
    CsCopyCut(f.description, sizeof f.description, def.description);
    CsCopyCut(f.upd_userid, sizeof f.upd_userid, def.upd_userid);
    // The API's ids and hit limit are wider than the record's 32-bit members, so values are
    // narrowed here and in the casts below.
    f.fid = static_cast<std::int32_t>(def.id);
    f.upd_date = def.upd_date;
    f.ann_search = CsConvertFolderSearchType(def.search_type);
    f.id_folder.id = static_cast<std::int32_t>(def.identifier);
    f.id_folder.hits = static_cast<std::int32_t>(def.hit_limit);
    f.id_folder.perms = CsConvertFolderPerms(def.perms);
    // Sized once, before the loop takes references to elements and before the data pointer is
    // stored, so neither can be invalidated by a reallocation.
    out->fields.resize(def.field_count);
    for (std::int32_t i = 0; i < def.field_count; ++i) {
        const CsvFolderFieldInfo& api = def.fields[i];
        KovFieldInfo& field = out->fields[i];
        CsCopyCut(field.name, sizeof field.name, api.name);
        CsCopyCut(field.description, sizeof field.description, api.description);
        field.type = CsConvertFolderFieldType(api.type);
        field.qual = CsConvertFolderFieldQual(api.qual);
        field.map_type = CsConvertFolderFieldMap(api.map_type);
        KovFieldIdInfo& id = field.id_info;
        // The three order positions are narrowed to 16 bits without a range check; 65537 would be
        // stored as 1.
        id.query_order = static_cast<std::uint16_t>(api.query_order);
        id.dspl_order = static_cast<std::uint16_t>(api.dspl_order);
        id.sort_order = static_cast<std::uint16_t>(api.sort_order);
        id.sort_type = CsConvertFolderFieldSort(api.sort_type);
        id.usr_mask = CsConvertFolderFieldMask(api.mask);
        id.ops = static_cast<std::uint16_t>(CsConvertFolderFieldOprs(api.ops));
        id.def_op = static_cast<std::uint16_t>(CsConvertFolderFieldDefOpr(api.def_op));
        // Tests the record's field, so type and qualifier must have been stored above by now.
        // Asked earlier, the zeroed field would answer no and the date data would be lost.
        if (HasDateData(field)) {
            CsXferFolderFieldDateFormats(api, &id.type_info);
            CsConvertFolderFieldIntervalData(api, &id.type_info);
        }
        // Besides the integers, 'D' has limits as well. Text types skip this step, since their
        // part of the limits holds the wildcard and no numbers.
        if (IsIntegerType(field.type) || field.type == 'D') {
            CsXferFolderFieldMinMaxValues(field.type, api, &id.type_info);
        }
        if (field.type == 'D') id.type_info.decimal_pt_pos = api.limits.decimal.decimal_pt_pos;
        if (field.type == 'S') {
            id.type_info.string_wild = CsConvertFolderFieldWildcard(api.limits.string_wild);
        }
        CsXferFolderFieldDefaultValues(field.type, api, &id);
    }
    f.field_count = static_cast<std::uint16_t>(def.field_count);
    // An empty definition gets a null array, matching its count of 0, so the record does not
    // depend on what data() returns for an empty vector.
    f.fields = out->fields.empty() ? nullptr : out->fields.data();
    return true;
}

// --- The definition from the record ----------------------------------------------------

void FillField(const KovFieldInfo& field, CsvFolderFieldInfo* api) {
    // Mirror of the field loop in CsCreateKovFolderFromFolderInfo. A member or a condition added
    // to one of them has to be added to the other, or a folder read and written back would lose
    // it.
    CsCopyCut(api->name, sizeof api->name, field.name);
    CsCopyCut(api->description, sizeof api->description, field.description);
    api->type = CsConvertFolderFieldType(field.type);
    api->qual = CsConvertFolderFieldQual(field.qual);
    api->map_type = CsConvertFolderFieldMap(field.map_type);
    const KovFieldIdInfo& id = field.id_info;
    api->query_order = id.query_order;
    api->dspl_order = id.dspl_order;
    api->sort_order = id.sort_order;
    api->sort_type = CsConvertFolderFieldSort(id.sort_type);
    api->mask = CsConvertFolderFieldMask(id.usr_mask);
    api->ops = CsConvertFolderFieldOprs(id.ops);
    api->def_op = CsConvertFolderFieldDefOpr(id.def_op);
    if (HasDateData(field)) {
        CsXferFolderFieldDateFormats(id.type_info, api);
        CsConvertFolderFieldIntervalData(id.type_info, api);
    }
    if (IsIntegerType(field.type) || field.type == 'D') {
        CsXferFolderFieldMinMaxValues(field.type, id.type_info, api);
    }
    if (field.type == 'D') api->limits.decimal.decimal_pt_pos = id.type_info.decimal_pt_pos;
    if (field.type == 'S') {
        api->limits.string_wild = CsConvertFolderFieldWildcard(id.type_info.string_wild);
    }
    // Text defaults remain shared with the folder's record, so the filled field depends on that
    // record staying loaded.
    CsXferFolderFieldDefaultValues(field.type, id, api);
}

// --- Folders by name -------------------------------------------------------------------------

// The entry of the session's folder list named exactly `name` (its display
// name, or its folder name when it has none), asking the server for it when
// it is not listed, opened so that it holds its full record. A folder of a
// chained server is refused (9/77) like a name that is not listed.
CsvStatus OwnFolder(CsvServer* s, const char* name, CsvFolderEntry** out) {
    *out = nullptr;
    if (name == nullptr) name = "";
    // Makes sure the list has had its chance to hold the folder. Success here does not prove that
    // an entry of this name exists, which is why the list is searched below and a miss handled
    // separately.
    CsvStatus status = CsvFolderQueryByName(s, name);
    if (status.rc != CSV_RC_SUCCESS) return status;
    CsvFolderEntry* entry = nullptr;
    for (CsvFolderEntry* e = s->folders.first; e != nullptr; e = e->next) {
        // A folder with a display name is found by that name alone; its folder name does not match
        // then. With display name "Bills" and folder name "BILLS01", asking for "BILLS01" passes
        // this entry by.
        const char* shown = e->display_name[0] != '\0' ? e->display_name : e->delivered->name;
        if (std::strcmp(shown, name) == 0) {
            entry = e;
            break;
        }
    }
    // An owner on the delivered record marks a folder of a chained server. Its id is not valid on
    // this server, so continuing would aim a change or a delete at a different folder.
    if (entry == nullptr || entry->delivered->owner != nullptr) {
        return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NO_FOLDER_FOUND);
    }
    status = CsOpenListedFolder(s, entry);
    if (status.rc != CSV_RC_SUCCESS) return status;
    // Callers read the full record's id without a further check, so success must imply that the
    // record is there. The output stays null on each path that fails.
    if (entry->full == nullptr) return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NOT_FOUND);
    *out = entry;
    return status;
}

// The folder-list entry of an open folder with its full record, or null.
CsvFolderEntry* EntryOf(CsvFolder* folder) {
    CsvFolderEntry* entry = folder != nullptr ? CsFolderEntryOf(folder) : nullptr;
    // An entry without its full record counts as not open, so users of EntryOf may read the record
    // without testing it again.
    return entry != nullptr && entry->full != nullptr ? entry : nullptr;
}

// The record stays the property of the list entry. Pointers into it, such as group names handed to
// applications, last no longer than that record.
const KovFolder* RecordOf(CsvFolder* folder) {
    CsvFolderEntry* entry = EntryOf(folder);
    return entry != nullptr ? entry->full : nullptr;
}

// The folder's application group named exactly `name`, or null.
const KovApplGroup* GroupNamed(CsvFolder* folder, const char* name) {
    const KovFolder* f = RecordOf(folder);
    // The null tests sit in the loop condition: with no record or no name the loop does not start
    // and the result is null. The comparison is exact, including case.
    for (std::uint16_t i = 0; f != nullptr && name != nullptr && i < f->ag_count; ++i) {
        if (std::strcmp(f->applgroups[i].name, name) == 0) return &f->applgroups[i];
    }
    return nullptr;
}

// The mappings of the API as the record's 16-bit pairs; false for a count
// out of range.
bool Mappings(std::int32_t count, const CsvFolderFieldMap* maps, std::vector<KovFolAgFld>* out) {
    // The bound comes from the 16-bit count the server calls take. On refusal nothing has been
    // appended, and a count of 0 succeeds with an empty list even when the pointer is null.
    if (count < 0 || count > UINT16_MAX || (count > 0 && maps == nullptr)) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        // Both field numbers are cut to 16 bits; values up to 65535 pass unchanged.
        out->push_back({static_cast<std::uint16_t>(maps[i].field1),
                        static_cast<std::uint16_t>(maps[i].field2)});
    }
    return true;
}

// --- Permission rows ---------------------------------------------------------------------------

CsvFolderPermsEntry* PermsOf(CsvFolderPermsEntry* handle) {
    // Gate for handles that come from the application: null, or an entry whose self pointer does
    // not match, yields null, and the public accessors turn that into a neutral result.
    return handle != nullptr && handle->self == handle ? handle : nullptr;
}

// Appends a delivered KovIdFolder to the entry the session names; the entry
// keeps the row.
int FolderPermsCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    // The row itself does not say which folder it belongs to. PermsQuery stores the entry in the
    // session's target before it sends the query, and this is where it is picked up.
    CsvFolderEntry* entry = s->target.folder;
    if (entry == nullptr) return 1;
    auto* p = static_cast<CsvFolderPermsEntry*>(std::calloc(1, sizeof(CsvFolderPermsEntry)));
    if (p == nullptr) {
        // Records on the target that a row was lost, besides the non-zero return, so that the
        // query as a whole can be reported as failed.
        s->target.failed = true;
        return 1;
    }
    p->self = p;
    p->row = static_cast<KovIdFolder*>(row);
    p->id = p->row->id;
    p->session = s;
    // Append at the tail: the first row sets both ends of the list, and a later one is linked
    // behind the last. Afterwards the first pointer is null exactly when the list is empty.
    p->prev = entry->perms_last;
    if (entry->perms_last != nullptr) {
        entry->perms_last->next = p;
    } else {
        entry->perms_first = p;
    }
    entry->perms_last = p;
    return 0;
}

CsvStatus PermsQuery(CsvServer* s, CsvFolderEntry* entry) {
    CsvStatus status = CsStatusStart(s);
    // Rows are fetched once per entry. The flag, not the list, is tested, so a folder that has no
    // rows is not asked for again either. CsFreeFolderPerms clears the flag and so forces a new
    // query.
    if (entry->perms_retrieved) return status;
    // Must come before the query: FolderPermsCallback reads the target to find the entry and takes
    // no row without it.
    CsNewTarget(s).folder = entry;
    KovCS rc;
    {
        // Lives for the inner block only, so the request has ended before its return code is
        // converted.
        CsRequest running(s);
        rc = CsOps().req.folder_id_query(&s->conn, entry->full->fid, FolderPermsCallback);
    }
    // A failed query keeps none of the rows it delivered.
    if (CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindFolderPermsQuery).rc ==
        CSV_RC_SUCCESS) {
        entry->perms_retrieved = true;
    } else {
        // Without this a retry would append its rows behind the partial ones and list holders
        // twice.
        CsFreeFolderPerms(entry);
    }
    return status;
}

// Whether an id list is decimal ids separated by commas (blanks allowed).
bool IsIdList(const char* text) {
    // Shows whether the current item has had a digit. It catches empty items: in "4,,7" the second
    // comma finds it still false, and the list is refused.
    bool digits = false;  // of the id being read
    bool any = false;
    for (const char* p = text;; ++p) {
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            // Looks back one character when a digit follows earlier digits. In "12 3" the '3'
            // comes after a blank with the flag still set, so the list fails, while in "12, 3" the
            // comma has cleared the flag. The flag is false at the first character, so nothing
            // before the text is read.
            if (digits && p[-1] == ' ') return false;  // two numbers without a comma
            digits = any = true;
        } else if (*p == ' ') {
            continue;
        } else if (*p == ',' || *p == '\0') {
            // Comma and end of text both close an item, which must have had a digit. An empty
            // text, one of blanks only, and "5," are therefore refused; "5 ,6 " is accepted.
            if (!digits) return false;
            if (*p == '\0') return any;
            digits = false;
        } else {
            return false;
        }
    }
}

// Sets the session's restriction text for the life of one call.
class Restriction {
  public:
    // The earlier text is saved in the initializer list, before the body replaces it. An empty
    // text changes nothing, so the session's own restriction, if it has one, stays in force for
    // the call.
    Restriction(CsvServer* s, std::string text)
        : s_(s), text_(std::move(text)), before_(s->group_restriction) {
        if (!text_.empty()) s_->group_restriction = text_.data();
    }
    // Runs on each way out of the scope, early returns and exceptions included, so the session is
    // not left pointing into a string that is about to be destroyed.
    ~Restriction() { s_->group_restriction = before_; }
    // Not copyable: the session points into this object's own string, and a copy would restore the
    // restriction a second time.
    Restriction(const Restriction&) = delete;
    Restriction& operator=(const Restriction&) = delete;

  private:
    CsvServer* s_;
    // Owns the characters the session points at; it must not change while the restriction is in
    // force.
    std::string text_;
    char* before_;
};

// Sends one change of an application group in a folder.
CsvStatus GroupInFolder(
    CsvServer* session, const char* name, CsvApplGroupEntry* entry, int kind,
    const std::function<KovCS(const KovXportOps&, KovServer*, KovFid, KovAgid)>& send) {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* group = CsApplGroupEntryOf(entry);
    // The group is checked before the folder is looked up, so an unusable entry is refused without
    // any request for the folder.
    if (group == nullptr || group->group == nullptr) return CsRefused(s, kind);
    CsvFolderEntry* folder = nullptr;
    CsvStatus status = OwnFolder(s, name, &folder);
    if (status.rc != CSV_RC_SUCCESS) return status;
    KovCS rc;
    {
        CsRequest running(s);
        // The helper supplies the connection and both ids, and the caller's function picks the
        // request. It is called right here and not stored, so the functions passed in may capture
        // locals of their caller by reference.
        rc = send(CsOps().req, &s->conn, folder->full->fid, group->group->agid);
    }
    return CsConvertReturnCode(&status, s, rc, kind);
}

// The id of the application `application` of a group entry, or 0.
KovAid ApplicationId(CsvApplGroupEntry* entry, const char* application) {
    // Bad handle, missing name and unknown application all give 0. Callers have to test for it
    // before sending, since 0 has a meaning of its own in the group requests.
    CsvApplGroupEntry* group = CsApplGroupEntryOf(entry);
    if (group == nullptr || group->group == nullptr || application == nullptr) return 0;
    const int i = CsApplIndexByName(group->group, application);
    return i >= 0 ? group->group->appls[i].aid : 0;
}

// Makes the status for a name or holder that was looked up and not found, with the same reason
// that OwnFolder gives, so the application sees one answer for both.
CsvStatus NoSuchName(CsvServer* s) {
    CsvStatus status = CsStatusStart(s);
    return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NO_FOLDER_FOUND);
}

// Adds or changes a folder (id 0) or the settings of one holder on it.
CsvStatus ChangeFolder(CsvServer* session, std::int64_t id, CsvFolderDefinition* def, bool add) {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsNoSession();
        const int kind =
            add ? (id == 0 ? kCsKindFolderAdd : kCsKindFolderPermsExport) : kCsKindFolderUpdate;
        // Declared outside the request block because the request reads the folder and its field
        // array through pointers into this object.
        BuiltFolder built;
        // The definition is converted in full before anything is sent; one that cannot be
        // converted leaves the server untouched.
        if (def == nullptr || !CsCreateKovFolderFromFolderInfo(*def, &built)) {
            return CsRefused(s, kind);
        }
        const KovXportOps& req = CsOps().req;
        const KovId holder = static_cast<KovId>(id);
        CsvStatus status = CsStatusStart(s);
        KovCS rc;
        {
            CsRequest running(s);
            // Four cases from two questions. With id 0 the folder itself is added or updated; with
            // another id, say 12, the same record is sent as the settings of holder 12 on the
            // folder.
            if (add) {
                rc = id == 0 ? req.folder_add(&s->conn, &built.folder)
                             : req.folder_id_add(&s->conn, &built.folder, holder);
            } else {
                rc = id == 0 ? req.folder_update(&s->conn, &built.folder)
                             : req.folder_id_update(&s->conn, &built.folder, holder);
            }
        }
        return CsConvertReturnCode(&status, s, rc, kind);
    } catch (...) {
        // The public functions are noexcept, so an exception leaving here would end the program.
        // It is turned into a status instead, as in the other functions with such a block.
        return CsNoMemory(CsSession(session));
    }
}

}  // namespace

// --- Shared with the frame and the folder accessors ------------------------------------------

KovFolder* CsFolderPermsRecord(CsvFolderPermsEntry* perms) {
    // Gives null for the public row, for a handle PermsOf rejects, and for a row whose folder has
    // not been read yet with CsvGetIdFolderFields. The record still belongs to the row.
    CsvFolderPermsEntry* p = PermsOf(perms);
    return p != nullptr && p->id != 0 ? p->folder : nullptr;
}

void CsFreeFolderPerms(CsvFolderEntry* entry) {
    for (CsvFolderPermsEntry* p = entry->perms_first; p != nullptr;) {
        // Taken before the row is freed, since the link lies in the memory being released.
        CsvFolderPermsEntry* next = p->next;
        KovCS_FolderIdFree(p->row);
        KovCS_FolderFree(p->folder);
        p->self = nullptr;
        std::free(p);
        p = next;
    }
    // Both ends are reset together. A last pointer left behind would make the next appended row
    // write into freed memory.
    entry->perms_first = entry->perms_last = nullptr;
    entry->perms_retrieved = false;
}

// --- Definitions ---------------------------------------------------------------------------

void CsvFreeFolderInfo(CsvFolderDefinition* def) noexcept {
    // Also used on definitions that were only partly filled. That works because they are allocated
    // zeroed: parts not reached are null, and freeing null does nothing. Text defaults are not
    // freed, as they belong to the folder's record.
    if (def == nullptr) return;
    for (std::int32_t g = 0; def->mappings != nullptr && g < def->applgroup_count; ++g) {
        std::free(def->mappings[g]);
    }
    std::free(def->mappings);
    std::free(def->applgroup_names);
    std::free(def->fields);
    std::free(def);
}

CsvStatus CsvGetFolderInfo(CsvServer* session, const char* name, const char* id_list,
                           CsvFolder** folder, CsvFolderDefinition** out) noexcept {
    try {
        // Outputs are cleared first, so a caller that ignores the status finds null and not an old
        // pointer.
        if (folder != nullptr) *folder = nullptr;
        if (out != nullptr) *out = nullptr;
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsNoSession();
        // The list is pasted unchanged into the condition, so it has to pass IsIdList first. "12,
        // 7" becomes "IN (12, 7)". A null list means no restriction of its own; an empty one is
        // refused.
        if (out == nullptr || (id_list != nullptr && !IsIdList(id_list))) {
            return CsRefused(s, kCsKindFolderQuery);
        }
        // The folder as the listed ids see it: they restrict what the
        // folder query and the open read, for this call only.
        Restriction restricted(s, id_list != nullptr ? "IN (" + std::string(id_list) + ")" : "");
        CsvFolderEntry* entry = nullptr;
        CsvStatus status = OwnFolder(s, name, &entry);
        if (status.rc != CSV_RC_SUCCESS) return status;
        const KovFolder& f = *entry->full;

        auto* def = static_cast<CsvFolderDefinition*>(std::calloc(1, sizeof(CsvFolderDefinition)));
        if (def == nullptr) return CsNoMemory(s);
        def->id = f.fid;
        CsCopyCut(def->name, sizeof def->name, f.name);
        CsCopyCut(def->description, sizeof def->description, f.description);
        CsCopyCut(def->upd_userid, sizeof def->upd_userid, f.upd_userid);
        def->upd_date = f.upd_date;
        def->search_type = CsConvertFolderSearchType(f.ann_search);
        def->identifier = f.id_folder.id;
        def->hit_limit = f.id_folder.hits;
        def->perms = CsConvertFolderPerms(f.id_folder.perms);
        // The public row is consulted only when ids were listed and the record came back with
        // holder 0. Without a list, the record's own permissions and limit stand.
        if (id_list != nullptr && f.id_folder.id == 0) {
            // The public row of the folder, when it has one. Rows the
            // application asked for before stay; rows read here go again.
            const bool kept = entry->perms_retrieved;
            status = PermsQuery(s, entry);
            for (CsvFolderPermsEntry* p = entry->perms_first; p != nullptr; p = p->next) {
                if (p->id != 0) continue;
                // The first row with id 0 replaces the values taken from the record, and the
                // search stops there. Without such a row those values stay.
                def->perms = CsConvertFolderPerms(p->row->perms);
                def->hit_limit = p->row->hits;
                break;
            }
            if (!kept) CsFreeFolderPerms(entry);
            // Tested after the rows have been released, so the failing path leaves neither rows
            // nor the half-built definition behind.
            if (status.rc != CSV_RC_SUCCESS) {
                CsvFreeFolderInfo(def);
                return status;
            }
        }
        bool failed = false;
        if (f.field_count != 0) {
            def->fields = static_cast<CsvFolderFieldInfo*>(
                std::calloc(f.field_count, sizeof(CsvFolderFieldInfo)));
            failed = def->fields == nullptr;
            for (std::uint16_t i = 0; !failed && i < f.field_count; ++i) {
                FillField(f.fields[i], &def->fields[i]);
                // Counts fields as they are filled, so the definition does not claim more fields
                // than are ready.
                ++def->field_count;
            }
        }
        if (!failed && f.ag_count != 0) {
            // One block of fixed 61-character names, one per group, so a single free releases them
            // all. The mapping table, in contrast, has a separate array for each group.
            def->applgroup_names = static_cast<char(*)[61]>(std::calloc(f.ag_count, 61));
            def->mappings = static_cast<CsvFolderFieldMap**>(
                std::calloc(f.ag_count, sizeof(CsvFolderFieldMap*)));
            failed = def->applgroup_names == nullptr || def->mappings == nullptr;
            for (std::uint16_t g = 0; !failed && g < f.ag_count; ++g) {
                CsCopyCut(def->applgroup_names[g], sizeof def->applgroup_names[g],
                          f.applgroups[g].name);
                // Raised before the group's mappings are allocated. If that allocation fails, the
                // slot is null and CsvFreeFolderInfo passes over it without harm.
                ++def->applgroup_count;
                // The group keeps its name and a null mapping slot, so a reader has to test the
                // slot before using it.
                if (f.field_count == 0 || f.ag_maps == nullptr) continue;
                def->mappings[g] = static_cast<CsvFolderFieldMap*>(
                    std::calloc(f.field_count, sizeof(CsvFolderFieldMap)));
                failed = def->mappings[g] == nullptr;
                for (std::uint16_t i = 0; !failed && i < f.field_count; ++i) {
                    // Position i is the folder's field i. With two groups and three fields there
                    // are two arrays of three pairs, and mappings[1][2] tells how the third field
                    // maps in the second group.
                    def->mappings[g][i] = {f.ag_maps[g][i].appgrp_field1,
                                           f.ag_maps[g][i].appgrp_field2};
                }
            }
        }
        if (failed) {
            CsvFreeFolderInfo(def);
            return CsNoMemory(s);
        }
        // The outputs are set last, once nothing can fail any more. The open folder belongs to the
        // list entry; the definition passes to the caller, who releases it with CsvFreeFolderInfo.
        if (folder != nullptr) *folder = entry->open;
        *out = def;
        return status;
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvAddFolder(CsvServer* session, std::int64_t id, CsvFolderDefinition* def) noexcept {
    return ChangeFolder(session, id, def, true);
}

CsvStatus CsvUpdateFolder(CsvServer* session, std::int64_t id, CsvFolderDefinition* def) noexcept {
    return ChangeFolder(session, id, def, false);
}

CsvStatus CsvDeleteFolder(CsvServer* session, const char* name, std::int64_t id) noexcept {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsNoSession();
        // A name that names no folder of this server is no folder deleted:
        // 9/77, nothing sent.
        CsvFolderEntry* entry = nullptr;
        CsvStatus status = OwnFolder(s, name, &entry);
        if (status.rc != CSV_RC_SUCCESS) return status;
        // Kept in a local, so the request does not depend on the entry's record while it runs.
        const KovFid fid = entry->full->fid;
        KovCS rc;
        {
            CsRequest running(s);
            // Id 0 deletes the folder; another id deletes just that holder's settings on it, and
            // the folder remains.
            rc = id == 0 ? CsOps().req.folder_delete(&s->conn, fid)
                         : CsOps().req.folder_id_delete(&s->conn, fid, static_cast<KovId>(id));
        }
        CsConvertReturnCode(&status, s, rc, kCsKindFolderDelete);
        // A failed delete, or one of a single holder, leaves the entry listed. After removal the
        // entry, its open folder and its permission rows must not be used again.
        if (status.rc == CSV_RC_SUCCESS && id == 0) {
            // The folder is gone: its open folder closes and its entry
            // leaves the list.
            CsFreeFolderEntry(s, entry);
        }
        return status;
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

void CsvDestroyFoldersList(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    // Returns no status: a session that is not valid is passed over silently.
    if (s != nullptr) CsDestroyFolderList(s);
}

CsvStatus CsvFolderExport(CsvServer* target, CsvFolder* source) noexcept {
    try {
        CsvServer* t = CsSession(target);
        if (t == nullptr) return CsNoSession();
        CsvFolderEntry* entry = EntryOf(source);
        if (entry == nullptr) return CsRefused(t, kCsKindFolderAdd);
        KovFolder copy{};
        // A deep copy, because the steps below free and overwrite parts of it. The source's record
        // is still in use by its own session and must stay as it is.
        if (ZelXDR_Copy(ZelXDR_KovFolder, entry->full, &copy) == 0) return CsNoMemory(t);
        // A new folder of the target without the source's groups.
        for (std::uint16_t g = 0; g < copy.ag_count; ++g) {
            (void)ZelXDR_Free(ZelXDR_KovApplGroup, &copy.applgroups[g]);
            // Each group has its own mapping array, so these go one by one before the table that
            // holds them.
            if (copy.ag_maps != nullptr) std::free(copy.ag_maps[g]);
        }
        std::free(copy.applgroups);
        std::free(copy.ag_maps);
        // The pointers and the count are cleared together: the release of the whole copy at the
        // end would otherwise visit the groups a second time.
        copy.applgroups = nullptr;
        copy.ag_maps = nullptr;
        copy.ag_count = 0;
        // Folder id and owner are meaningful on the source's server only, so neither goes along to
        // the target.
        copy.fid = 0;
        copy.owner = nullptr;
        if (entry->perms_first != nullptr) {
            // Rows are used when the application has read them before; this function does not
            // fetch them. The first one in delivery order supplies permissions and hit limit, and
            // its holder is replaced by 0. Without rows the record's own values are sent.
            const KovIdFolder& first = *entry->perms_first->row;
            copy.id_folder = {0, first.perms, first.hits};
            if (!CsServerHas7128(t))
                copy.id_folder.perms &= static_cast<std::uint16_t>(~kPerms7128);
        }
        CsvStatus status = CsStatusStart(t);
        KovCS rc;
        {
            CsRequest running(t);
            rc = CsOps().req.folder_add(&t->conn, &copy);
        }
        (void)ZelXDR_Free(ZelXDR_KovFolder, &copy);
        return CsConvertReturnCode(&status, t, rc, kCsKindFolderAdd);
    } catch (...) {
        return CsNoMemory(CsSession(target));
    }
}

// --- Permission rows -----------------------------------------------------------------------

CsvStatus CsvFolderPermsQuery(CsvServer* session, CsvFolder* folder) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvFolderEntry* entry = EntryOf(folder);
    if (entry == nullptr) return CsRefused(s, kCsKindFolderPermsQuery);
    // A second call for the same folder returns at once with the rows already held. To see changes
    // made on the server, release them with CsvFolderPermsFree first.
    return PermsQuery(s, entry);
}

CsvFolderPermsEntry* CsvGetFirstFolderPerms(CsvFolder* folder) noexcept {
    CsvFolderEntry* entry = EntryOf(folder);
    // Null both for a folder without rows and for one whose rows have not been queried, so the
    // query has to come first.
    return entry != nullptr ? entry->perms_first : nullptr;
}

CsvFolderPermsEntry* CsvGetNextFolderPerms(CsvFolderPermsEntry* perms) noexcept {
    CsvFolderPermsEntry* p = PermsOf(perms);
    // The end of the list and a rejected handle both give null, so a loop over the rows needs a
    // single test.
    return p != nullptr ? p->next : nullptr;
}

std::uint16_t CsvGetFolderPermsIdPerms(CsvFolderPermsEntry* perms) noexcept {
    CsvFolderPermsEntry* p = PermsOf(perms);
    // Passes through the shared conversion: a row delivered with 0x2 alone is reported as 0x6.
    return p != nullptr ? CsConvertFolderPerms(p->row->perms) : 0;
}

std::int32_t CsvGetFolderPermsIdHits(CsvFolderPermsEntry* perms) noexcept {
    CsvFolderPermsEntry* p = PermsOf(perms);
    return p != nullptr ? p->row->hits : 0;
}

int CsvIdHasFolderFields(CsvFolderPermsEntry* perms) noexcept {
    CsvFolderPermsEntry* p = PermsOf(perms);
    // Tests the delivered bits directly. It tells whether reading the holder's fields with
    // CsvGetIdFolderFields is worthwhile; it does not tell whether they have been read.
    return p != nullptr && (p->row->perms & kOwnFields) != 0 ? 1 : 0;
}

CsvStatus CsvGetIdFolderFields(CsvServer* session, CsvFolder* folder,
                               CsvFolderPermsEntry* perms) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvFolderEntry* entry = EntryOf(folder);
    CsvFolderPermsEntry* p = PermsOf(perms);
    if (entry == nullptr || p == nullptr) return CsRefused(s, kCsKindFolderQuery);
    char condition[24];
    // Selects the folder as one holder sees it: id 12 gives "= 12". The longest case, "=
    // -2147483648", needs 14 bytes with its terminator, well within the buffer.
    std::snprintf(condition, sizeof condition, "= %d", p->id);
    KovFolder* read = nullptr;
    CsvStatus status = CsStatusStart(s);
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.folder_get_info(&s->conn, entry->full->fid, entry->full->owner, condition,
                                         &read);
    }
    if (CsConvertReturnCode(&status, s, rc, kCsKindFolderQuery).rc == CSV_RC_SUCCESS) {
        // The earlier record is replaced only after the new one has arrived, so a failed call
        // keeps what was there. On success, pointers obtained from the old record become invalid.
        KovCS_FolderFree(p->folder);
        p->folder = read;
    } else {
        // A failed request may still have delivered something; it is released here and not
        // attached to the row.
        KovCS_FolderFree(read);
    }
    return status;
}

void CsvFolderPermsFree(CsvFolder* folder) noexcept {
    CsvFolderEntry* entry = EntryOf(folder);
    // Frees the rows together with the folders read for them. Handles from CsvGetFirstFolderPerms
    // and CsvGetNextFolderPerms are not to be used afterwards.
    if (entry != nullptr) CsFreeFolderPerms(entry);
}

CsvStatus CsvFolderPermsExport(CsvServer* target, CsvFolder* target_folder,
                               std::int32_t first_group_id, CsvFolderPermsEntry* perms) noexcept {
    try {
        CsvServer* t = CsSession(target);
        if (t == nullptr) return CsNoSession();
        CsvFolderEntry* entry = EntryOf(target_folder);
        CsvFolderPermsEntry* p = PermsOf(perms);
        if (entry == nullptr || p == nullptr) return CsRefused(t, kCsKindFolderPermsExport);
        // The holder on the target server: the user or group the entry refers
        // to, else the one of the same name as the row's holder. Without one
        // the row has no holder there.
        KovId holder = 0;
        // The row's id counts on its own server alone, so it is translated through the row's
        // session and the target before anything is built or sent.
        if (!CsRowHolderOn(t, p->session, p->id, first_group_id, p->user, p->group, &holder)) {
            return NoSuchName(t);
        }

        KovFolder record{};
        // Two forms of record. When the holder's view has been read, a copy of it goes out with
        // its fields; otherwise the record is nearly empty and carries just the folder's name, id
        // and the row's settings.
        if (p->folder != nullptr) {
            if (ZelXDR_Copy(ZelXDR_KovFolder, p->folder, &record) == 0) return CsNoMemory(t);
            for (std::uint16_t g = 0; g < record.ag_count; ++g) {
                (void)ZelXDR_Free(ZelXDR_KovApplGroup, &record.applgroups[g]);
                if (record.ag_maps != nullptr) std::free(record.ag_maps[g]);
            }
            std::free(record.applgroups);
            std::free(record.ag_maps);
            // As in CsvFolderExport, cleared so that the final release does not free the groups
            // again. The target's groups are attached separately.
            record.applgroups = nullptr;
            record.ag_maps = nullptr;
            record.ag_count = 0;
            record.owner = nullptr;
        } else {
            CsCopyCut(record.name, sizeof record.name, entry->full->name);
        }
        // Whichever form was built, the id is that of the target's folder; an id copied from the
        // source would name another folder there.
        record.fid = entry->full->fid;
        // The member order is holder, permissions, hit limit. The delivered permissions go out
        // without the API's conversion, as both ends are catalogue records.
        record.id_folder = {holder, p->row->perms, p->row->hits};
        // An older target does not know this bit, so it is removed: 0x417 is sent as 0x17, and the
        // other bits are untouched.
        if (!CsServerHas7128(t)) record.id_folder.perms &= static_cast<std::uint16_t>(~kPerms7128);
        CsvStatus status = CsStatusStart(t);
        KovCS rc;
        {
            CsRequest running(t);
            rc = CsOps().req.folder_id_add(&t->conn, &record, holder);
        }
        (void)ZelXDR_Free(ZelXDR_KovFolder, &record);
        return CsConvertReturnCode(&status, t, rc, kCsKindFolderPermsExport);
    } catch (...) {
        return CsNoMemory(CsSession(target));
    }
}

// --- Application groups of a folder ---------------------------------------------------------

std::int32_t CsvGetNumApplGroupsInFolder(CsvFolder* folder) noexcept {
    const KovFolder* f = RecordOf(folder);
    // A folder that is not open also gives 0, so 0 alone does not prove that the folder has no
    // groups.
    return f != nullptr ? f->ag_count : 0;
}

const char* CsvGetApplGroupNameFromFolder(CsvFolder* folder, std::int32_t index) noexcept {
    const KovFolder* f = RecordOf(folder);
    // Valid indexes run from 0 to one less than CsvGetNumApplGroupsInFolder. The returned name
    // lies in the folder's record, and the caller must not free it.
    if (f == nullptr || index < 0 || index >= f->ag_count) return nullptr;
    return f->applgroups[index].name;
}

char CsvGetApplGrpExpireTypeFromFolder(CsvFolder* folder, const char* name) noexcept {
    const KovApplGroup* g = GroupNamed(folder, name);
    if (g == nullptr) return 0;
    // The four known codes pass unchanged. Any other value gives 0, the same answer as for a group
    // that is not in the folder.
    return g->exp_type == 'A' || g->exp_type == 'L' || g->exp_type == 'S' || g->exp_type == 'M'
               ? g->exp_type
               : 0;
}

char CsvGetApplGrpDBSegFromFolder(CsvFolder* folder, const char* name) noexcept {
    const KovApplGroup* g = GroupNamed(folder, name);
    if (g == nullptr) return 0;
    // Two answers for a group that is found: 'M' stays 'M', and whatever else is stored is
    // reported as 'S'. 0 is left to mean that the folder has no such group.
    return g->db_seg == 'M' ? 'M' : 'S';
}

int CsvApplGrpIsValidForFolder(CsvFolder* folder, const char* name) noexcept {
    return GroupNamed(folder, name) != nullptr ? 1 : 0;
}

int CsvApplGrpAgidIsValidForFolder(CsvFolder* folder, std::int32_t agid) noexcept {
    const KovFolder* f = RecordOf(folder);
    for (std::uint16_t i = 0; f != nullptr && i < f->ag_count; ++i) {
        // Compares the id with those in the loaded record and sends no request, so a group
        // attached on the server after the folder was opened is not seen.
        if (f->applgroups[i].agid == agid) return 1;
    }
    return 0;
}

int CsvApplIsValidForApplGrpInFolder(CsvFolder* folder, const char* group,
                                     const char* application) noexcept {
    const KovApplGroup* g = GroupNamed(folder, group);
    // An unknown group, a missing name and a group without applications all skip the loop and give
    // 0.
    for (std::uint16_t i = 0; g != nullptr && application != nullptr && i < g->appl_count; ++i) {
        if (std::strcmp(g->appls[i].name, application) == 0) return 1;
    }
    return 0;
}

CsvStatus CsvAddApplGroupToFolder(CsvServer* session, const char* name, CsvApplGroupEntry* entry,
                                  std::int32_t count, const CsvFolderFieldMap* mappings) noexcept {
    try {
        std::vector<KovFolAgFld> maps;
        if (!Mappings(count, mappings, &maps)) {
            return CsRefused(CsSession(session), kCsKindFolderGroupAdd);
        }
        return GroupInFolder(session, name, entry, kCsKindFolderGroupAdd,
                             [&](const KovXportOps& req, KovServer* c, KovFid fid, KovAgid agid) {
                                 // Application id 0 stands for the whole group. The mappings
                                 // vector is captured by reference, which holds because
                                 // GroupInFolder sends before it returns. A count of 0 sends a
                                 // null array.
                                 return req.folder_applgroup_add(
                                     c, fid, agid, 0, static_cast<std::uint16_t>(maps.size()),
                                     maps.empty() ? nullptr : maps.data());
                             });
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvUpdateApplGroupInFolder(CsvServer* session, const char* name, CsvApplGroupEntry* entry,
                                     std::int32_t count,
                                     const CsvFolderFieldMap* mappings) noexcept {
    try {
        std::vector<KovFolAgFld> maps;
        if (!Mappings(count, mappings, &maps)) {
            return CsRefused(CsSession(session), kCsKindFolderGroupUpdate);
        }
        return GroupInFolder(session, name, entry, kCsKindFolderGroupUpdate,
                             [&](const KovXportOps& req, KovServer* c, KovFid fid, KovAgid agid) {
                                 // The update takes no application id, so the mappings given here
                                 // are those of the group as a whole.
                                 return req.folder_applgroup_update(
                                     c, fid, agid, static_cast<std::uint16_t>(maps.size()),
                                     maps.empty() ? nullptr : maps.data());
                             });
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvRemoveApplGroupFromFolder(CsvServer* session, const char* name,
                                       CsvApplGroupEntry* entry) noexcept {
    try {
        return GroupInFolder(session, name, entry, kCsKindFolderGroupRemove,
                             [](const KovXportOps& req, KovServer* c, KovFid fid, KovAgid agid) {
                                 // Application id 0 takes the whole group out of the folder;
                                 // CsvRemoveApplFromApplGrpInFolder uses the same request with a
                                 // real id.
                                 return req.folder_applgroup_delete(c, fid, agid, 0);
                             });
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

// An application of the group in a folder. Application id 0 would mean the
// whole group to the server (attach it without mappings, or remove it with
// all its mappings), so an unknown name sends nothing.
CsvStatus CsvAddApplToApplGrpInFolder(CsvServer* session, const char* name,
                                      CsvApplGroupEntry* entry, const char* application) noexcept {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsNoSession();
        const KovAid aid = ApplicationId(entry, application);
        // Has to precede the request: an id of 0 passed on would attach the whole group instead of
        // one application.
        if (aid == 0) return NoSuchName(s);
        return GroupInFolder(s, name, entry, kCsKindFolderGroupAdd,
                             [aid](const KovXportOps& req, KovServer* c, KovFid fid, KovAgid agid) {
                                 // No mappings go with a single application, hence the count of 0
                                 // and the null array.
                                 return req.folder_applgroup_add(c, fid, agid, aid, 0, nullptr);
                             });
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvRemoveApplFromApplGrpInFolder(CsvServer* session, const char* name,
                                           CsvApplGroupEntry* entry,
                                           const char* application) noexcept {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsNoSession();
        const KovAid aid = ApplicationId(entry, application);
        // The same guard matters more here, since an id of 0 would remove the group with its
        // mappings where one application was meant.
        if (aid == 0) return NoSuchName(s);
        return GroupInFolder(s, name, entry, kCsKindFolderGroupRemove,
                             [aid](const KovXportOps& req, KovServer* c, KovFid fid, KovAgid agid) {
                                 return req.folder_applgroup_delete(c, fid, agid, aid);
                             });
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvApplGroupToFolderExport(CsvServer* target, CsvFolder* source, CsvFolder* target_folder,
                                     CsvApplGroupEntry* target_entry, std::int32_t index) noexcept {
    CsvServer* t = CsSession(target);
    if (t == nullptr) return CsNoSession();
    // Two servers meet here: the mappings come from the source's record, the folder id and the
    // group id from the target's. The index counts the source folder's groups, and the caller
    // supplies the matching group entry of the target.
    const KovFolder* from = RecordOf(source);
    const KovFolder* to = RecordOf(target_folder);
    CsvApplGroupEntry* group = CsApplGroupEntryOf(target_entry);
    if (from == nullptr || to == nullptr || group == nullptr || group->group == nullptr ||
        index < 0 || index >= from->ag_count || from->ag_maps == nullptr) {
        return CsRefused(t, kCsKindFolderGroupAdd);
    }
    CsvStatus status = CsStatusStart(t);
    KovCS rc;
    {
        CsRequest running(t);
        // The source's pairs are sent as they stand, one for each field of the source folder, so
        // the count is the source's field count. They are borrowed from its record for the length
        // of the request and not copied first.
        rc = CsOps().req.folder_applgroup_add(&t->conn, to->fid, group->group->agid, 0,
                                              from->field_count, from->ag_maps[index]);
    }
    return CsConvertReturnCode(&status, t, rc, kCsKindFolderGroupAdd);
}
