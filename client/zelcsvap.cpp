// Application groups (csv_applgroup.h): the session's list of groups, the
// attributes of an entry, reading a group into an information record and
// adding, changing, deleting and copying groups from one, the count of
// loaded documents, and the permissions of users and groups on a group.
//
// The list holds what the server delivered, one entry per group, appended
// in delivery order; a retrieval never looks for a group that is listed
// already. An entry changes only after the server accepted the change.
//
// Codes cross between the API's letters and bits and the record's through
// the tables of zelcsv_codes.h. One rule needs more than a table: a server
// of protocol level 7128 keeps "no cache expiry" and "not cached" as type
// bits 0x200 and 0x200|0x400 with a stored age of 90 days, and the API
// shows them as the ages 0 and -1.
//
// The applications of an entry are zelcsvap_appl.cpp's.

#include "client/zelcsvap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/zelcsv_codes.h"
#include "client/zelcsv_ops.h"
#include "content/zelparms.h"
#include "request/zelcs.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdr.h"

namespace {

// Type bits of a level-7128 server: the cache expiry age is not used
// (0x200), and documents are not cached at all (with 0x400).
constexpr std::uint16_t kNoCacheExpiry = 0x200;
// This bit is set here only together with 0x200, and the reading side tests it only once 0x200 is
// found, so alone it changes nothing about the age shown.
constexpr std::uint16_t kNotCached = 0x400;
// The age stored with those bits.
constexpr std::int32_t kCacheAgeWithBits = 90;
// Longest group name a retrieval by name takes.
constexpr std::size_t kMaxGroupName = 60;
// Longest alias value.
constexpr std::size_t kMaxAlias = 254;

// --- Small helpers ------------------------------------------------------------------

// A heap copy of `text` cut to `limit` characters; null for null. Sets
// *failed when memory runs out.
char* Duplicate(const char* text, bool* failed, std::size_t limit = SIZE_MAX) {
    // The flag is raised here and not cleared, so one flag can gather the outcome of several
    // copies in a row. A null text is no failure: null comes back and the flag stays as it was.
    if (text == nullptr) return nullptr;
    // Bounding the scan as well as the copy keeps the cut exact. An alias of 300 characters gives
    // n = 254 and an allocation of 255 bytes, the last one for the terminator.
    const std::size_t n = strnlen(text, limit);
    auto* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy == nullptr) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// The pointer stays the connection's and must not be freed by the caller. Null goes to the request
// when the session holds no such list.
const char* SecIds(const CsvServer* s) {
    return s->conn.sec_id != nullptr ? s->conn.sec_id->list : nullptr;
}

// Frees what a group's field array owns, and the array.
void FreeFields(KovFieldFixedInfo* fields, std::uint16_t count) {
    // The array may be half built. BuildFields allocates it zeroed, so an element it did not reach
    // has an alias count of 0 and null pointers, and passing those through the loop and free does
    // nothing.
    for (std::uint16_t i = 0; fields != nullptr && i < count; ++i) {
        for (std::uint16_t a = 0; a < fields[i].alias_count; ++a) {
            if (fields[i].int_alias != nullptr) std::free(fields[i].int_alias[a]);
            if (fields[i].ext_alias != nullptr) std::free(fields[i].ext_alias[a]);
        }
        std::free(fields[i].int_alias);
        std::free(fields[i].ext_alias);
    }
    std::free(fields);
}

// A heap copy of `count` alias texts, each cut to 254 characters; null when
// there are none. Sets *failed when memory runs out or a text is missing.
char** CopyAliases(char* const* texts, std::int32_t count, bool* failed) {
    // A count of zero succeeds with null even when the array pointer is null too. Only a positive
    // count without an array is a failure.
    if (count <= 0) return nullptr;
    if (texts == nullptr) {
        *failed = true;
        return nullptr;
    }
    // The zeroed array lets the loop run on after a failed copy: the missing places stay null, and
    // the caller frees the whole array by its count.
    auto* copy = static_cast<char**>(std::calloc(count, sizeof(char*)));
    if (copy == nullptr) {
        *failed = true;
        return nullptr;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        // A null text inside the array becomes an empty string, so the count and the positions of
        // the other aliases stay as they were.
        copy[i] = Duplicate(texts[i] != nullptr ? texts[i] : "", failed, kMaxAlias);
    }
    return copy;
}

// --- Code conversions, API to record ------------------------------------------------

// Converts the values of an information record, remembering whether one
// cannot be taken (the record is then refused).
class ToRecord {
  public:
    // A letter no row of its table holds passes unchanged: the server
    // judges it, and a letter a record was stored with survives a read and
    // an update.
    char Letter(std::span<const CsLetterRow> table, char api) {
        // The letter is passed both as the key and as the fallback, so this conversion never
        // refuses the record. Only Refuse does that.
        return CsLetterToRecord(table, api, api);
    }
    // A refusal sticks for the life of the object. One converter therefore serves TakeSettings and
    // BuildFields in turn, and a single look at bad() covers both.
    void Refuse() { bad_ = true; }
    bool bad() const { return bad_; }

  private:
    bool bad_ = false;
};

// The record's own fields from the API's; `stored` (null on add) gives the
// level-7100 values of the fields already stored. False when a letter has
// no row or memory runs out (nothing is then allocated).
bool BuildFields(const CsvApplGroupInfo& info, const KovApplGroup* stored, ToRecord* to,
                 KovFieldFixedInfo** out, bool* no_memory) {
    *out = nullptr;
    // A group without fields is valid and succeeds with a null array. The caller must have passed
    // CountsFit first, because the count and the array pointer are used below without a further
    // test.
    if (info.field_count == 0) return true;
    // Zeroed memory is needed, not just convenient: FreeFields walks the full count on failure and
    // must find null pointers in the elements that were not filled.
    auto* fields =
        static_cast<KovFieldFixedInfo*>(std::calloc(info.field_count, sizeof(KovFieldFixedInfo)));
    if (fields == nullptr) {
        *no_memory = true;
        return false;
    }
    bool failed = false;
    // The loop goes on after a bad field or a failed copy and the outcome is judged once at the
    // end, which leaves a single place that cleans up.
    for (std::int32_t i = 0; i < info.field_count; ++i) {
        const CsvApplGroupField& api = info.fields[i];
        KovFieldFixedInfo& f = fields[i];
        CsCopyCut(f.name, sizeof f.name, api.name);
        f.type = to->Letter(CsvToFieldTypes, api.type);
        f.qual = to->Letter(CsvToFieldQuals, api.qual);
        // Unlike the field's type and qualifier, an unknown string type or case does not pass
        // unchanged: it becomes 'F' or 'L'. FillField uses the same two defaults on the way back.
        f.fixed_info.string_type = CsLetterToRecord(CsvToStringTypes, api.string.type, 'F');
        f.fixed_info.string_len = api.string.length;
        f.fixed_info.string_case = CsLetterToRecord(CsvToCaseTypes, api.string.string_case, 'L');
        // Stored values are matched by position, not by name. With three stored fields, new fields
        // 0 to 2 take over the reserved value of the stored field at the same index and field 3
        // gets 0, so reordering fields moves these values to other names.
        f.fixed_info.reserved = stored != nullptr && i < stored->field_count
                                    ? stored->fields[i].fixed_info.reserved
                                    : 0;
        CsCopyCut(f.leading, sizeof f.leading, api.leading);
        CsCopyCut(f.strip, sizeof f.strip, api.strip);
        CsCopyCut(f.trailing, sizeof f.trailing, api.trailing);
        f.mask = CsBitsToRecord<std::uint16_t, std::uint16_t>(CsvToFieldMasks, api.mask);
        // The range is tested before the count is narrowed to 16 bits, since 65536 would turn into
        // 0 and drop the aliases unnoticed. Skipping the field leaves its alias count at 0, which
        // keeps FreeFields correct for it.
        if (api.alias_count < 0 || api.alias_count > UINT16_MAX ||
            (api.alias_count > 0 && (api.int_alias == nullptr || api.ext_alias == nullptr))) {
            to->Refuse();
            continue;
        }
        // The count is set before the copies are made, so that FreeFields reaches whatever texts
        // were copied if a later one fails.
        f.alias_count = static_cast<std::uint16_t>(api.alias_count);
        f.int_alias = CopyAliases(api.int_alias, api.alias_count, &failed);
        f.ext_alias = CopyAliases(api.ext_alias, api.alias_count, &failed);
    }
    // A refusal outranks a lack of memory: when both happened, no_memory stays false and the
    // caller reports the record as refused.
    if (failed || to->bad()) {
        *no_memory = failed && !to->bad();
        FreeFields(fields, static_cast<std::uint16_t>(info.field_count));
        return false;
    }
    *out = fields;
    return true;
}

// The index definitions of an information record in record form; the
// vectors own the storage for the call.
struct IndexDefinitions {
    // Each index points into the matching element of `fields`, so the object has to outlive the
    // request and neither vector may be changed once BuildIndexes has filled them.
    std::vector<KovApplGroupIndex> indexes;
    std::vector<std::vector<KovApplGroupIndexField>> fields;
};

// False means a bad count or a missing array, not a lack of memory. The vectors throw when memory
// runs out, so a caller that is noexcept has to catch.
bool BuildIndexes(const CsvApplGroupInfo& info, IndexDefinitions* out) {
    if (info.index_count < 0 || info.index_count > UINT16_MAX ||
        (info.index_count > 0 && info.indexes == nullptr)) {
        return false;
    }
    // Both vectors get their final size before any pointer is taken. Appending in the loop could
    // move the elements that earlier indexes already refer to.
    out->indexes.resize(info.index_count);
    out->fields.resize(info.index_count);
    for (std::int32_t i = 0; i < info.index_count; ++i) {
        const CsvApplGroupIndex& api = info.indexes[i];
        if (api.field_count < 0 || api.field_count > UINT16_MAX ||
            (api.field_count > 0 && api.fields == nullptr)) {
            return false;
        }
        KovApplGroupIndex& index = out->indexes[i];
        index.iid = static_cast<std::uint16_t>(api.id);
        // Only the two lowest type bits pass to the server; a type of 0x7 is sent as 0x3.
        // CsvGetApplGroupInfo applies the same mask when reading.
        index.type = ((api.type & 0x1) != 0 ? 0x1 : 0) | ((api.type & 0x2) != 0 ? 0x2 : 0);
        std::vector<KovApplGroupIndexField>& members = out->fields[i];
        for (std::int32_t m = 0; m < api.field_count; ++m) {
            // Any order letter other than 'A' counts as 'D', so an unset order is sent as 'D' and
            // not refused.
            members.push_back({static_cast<std::uint16_t>(api.fields[m].field),
                               api.fields[m].order == 'A' ? 'A' : 'D'});
        }
        index.field_count = static_cast<std::uint16_t>(members.size());
        // The address is taken after the last push_back, because growth moves the storage. An
        // index without members gets null, not whatever data() returns for an empty vector.
        index.fields = members.empty() ? nullptr : members.data();
    }
    return true;
}

// The settings an add and an update take alike from an information
// record into `group` (its name and texts, codes, counts, ages without the
// cache expiry age, logging, size and the public permissions). False when
// a letter has no row or memory runs out.
bool TakeSettings(const CsvApplGroupInfo& info, KovApplGroup* group, ToRecord* to,
                  bool* no_memory) {
    // Texts longer than the record's arrays are cut, not refused.
    CsCopyCut(group->name, sizeof group->name, info.name);
    CsCopyCut(group->description, sizeof group->description, info.description);
    CsCopyCut(group->database_name, sizeof group->database_name, info.database_name);
    // The type is assigned, not merged, so bits the group had before are lost here. Callers must
    // therefore set the cache bits 0x200 and 0x400 after this call, not before it.
    group->type = CsBitsToRecord<std::uint16_t, std::uint16_t>(CsvToApplGroupTypes, info.type);
    group->db_seg = to->Letter(CsvToApplGroupDBSegs, info.db_seg);
    group->ann_type = to->Letter(CsvToAnnTypes, info.ann_type);
    group->exp_type = to->Letter(CsvToExpireTypes, info.exp_type);
    group->seg_rows = static_cast<std::uint32_t>(info.seg_rows);
    group->sid = info.sid;
    group->db_exp_date = static_cast<std::uint32_t>(info.db_exp_date);
    group->db_mgrt_date = static_cast<std::int32_t>(info.db_mgrt_date);
    group->reimport_exp_date = static_cast<std::int32_t>(info.reimport_exp_date);
    group->mgrt_cache_date = static_cast<std::int32_t>(info.mgrt_cache_date);
    group->log = CsBitsToRecord<std::uint64_t, std::uint32_t>(CsvToApplGroupLogs, info.log);
    // The information record counts the object size in units of 1024 and the group record in
    // single units: 10 becomes 10240. CsvGetApplGroupInfo shifts it back by 10 bits.
    group->obj_size = static_cast<std::uint32_t>(info.obj_size * 1024);
    KovIdApplGroup& perms = group->id_applgroup;
    // Id 0 stands for the public, the same id under which CsvGetApplGroupInfo reads the
    // permissions it hands out.
    perms.id = 0;
    perms.id_perms =
        CsBitsToRecord<std::uint32_t, std::uint16_t>(CsvToApplGrpIdPerms, info.id_perms);
    perms.doc_perms = CsBitsToRecord<std::uint16_t, std::uint16_t>(CsvToDataPerms, info.doc_perms);
    perms.ann_perms = CsBitsToRecord<std::uint16_t, std::uint16_t>(CsvToDataPerms, info.ann_perms);
    // On an update the group is a deep copy that already owns a restriction text, which would leak
    // if it were just overwritten. On an add the pointer is still null and the free does nothing.
    std::free(perms.q_restrict);
    bool failed = false;
    // The result is stored even when the copy fails. It is then null and replaces the pointer just
    // freed, so freeing the group afterwards cannot free the old text twice.
    perms.q_restrict = Duplicate(info.q_restrict, &failed);
    *no_memory = failed;
    return !failed && !to->bad();
}

// Whether the counts of an information record can be taken.
bool CountsFit(const CsvApplGroupInfo& info) {
    // Only the field array is judged here. Index counts are checked by BuildIndexes and alias
    // counts by BuildFields, each before the arrays behind them are read.
    return info.field_count >= 0 && info.field_count <= UINT16_MAX &&
           (info.field_count == 0 || info.fields != nullptr);
}

// --- Code conversions, record to API -----------------------------------------------------

void FillField(const KovFieldFixedInfo& f, CsvApplGroupField* api, bool* failed) {
    // The target must be zeroed and belong to an information record. On a failed copy nothing is
    // undone here; CsvApplGroupInfoFree releases what the field already holds.
    CsCopyCut(api->name, sizeof api->name, f.name);
    // A letter without a row in the table is shown as stored. Together with ToRecord::Letter this
    // lets a record be read and written back without altering letters the tables do not know.
    api->type = CsLetterToApi(CsvToFieldTypes, f.type, f.type);
    api->qual = CsLetterToApi(CsvToFieldQuals, f.qual, f.qual);
    api->string.type = CsLetterToApi(CsvToStringTypes, f.fixed_info.string_type, 'F');
    api->string.length = f.fixed_info.string_len;
    api->string.string_case = CsLetterToApi(CsvToCaseTypes, f.fixed_info.string_case, 'L');
    api->string.reserved = f.fixed_info.reserved;
    api->mask = CsBitsToApi<std::uint16_t, std::uint16_t>(CsvToFieldMasks, f.mask);
    api->alias_count = f.alias_count;
    api->int_alias = CopyAliases(f.int_alias, f.alias_count, failed);
    api->ext_alias = CopyAliases(f.ext_alias, f.alias_count, failed);
    CsCopyCut(api->leading, sizeof api->leading, f.leading);
    CsCopyCut(api->strip, sizeof api->strip, f.strip);
    CsCopyCut(api->trailing, sizeof api->trailing, f.trailing);
}

// --- The list -------------------------------------------------------------------------------

void Unlink(CsvApplGroupEntry* e) {
    CsUnlink(&e->session->applgroups, e);
}

// Handles to the rows become invalid here, so a caller walking the list must not hold one across
// this call. The successor is read before its predecessor is freed.
void FreePerms(CsvApplGroupEntry* e) {
    for (CsvApplGroupPermsEntry* p = e->perms_first; p != nullptr;) {
        CsvApplGroupPermsEntry* next = p->next;
        KovCS_ApplGroupIdFree(p->row);
        std::free(p);
        p = next;
    }
    e->perms_first = e->perms_last = nullptr;
    // Clearing the mark makes the next CsvApplGroupPermsQuery ask the server again; with the mark
    // still set it would answer from the now empty list.
    e->perms_retrieved = false;
}

// The entry of a handle when it belongs to the session `s`.
CsvApplGroupEntry* EntryOf(CsvServer* s, CsvApplGroupEntry* handle) {
    // Besides the handle's own check, the entry must belong to this session and hold a record, so
    // functions that use this may read e->group at once. Borrowed entries pass; whoever cannot
    // take one has to test for it.
    CsvApplGroupEntry* e = CsApplGroupEntryOf(handle);
    return e != nullptr && e->session == s && e->group != nullptr ? e : nullptr;
}

// The record of an entry handle, or null.
const KovApplGroup* GroupOf(CsvApplGroupEntry* handle) {
    // No session is compared, since the attribute functions built on this are given only the
    // entry.
    CsvApplGroupEntry* e = CsApplGroupEntryOf(handle);
    return e != nullptr ? e->group : nullptr;
}

// The field `i` of an entry, or null for a bad index.
const KovFieldFixedInfo* FieldOf(CsvApplGroupEntry* handle, std::int32_t i) {
    const KovApplGroup* g = GroupOf(handle);
    // Indexes count from 0, so a group with three fields accepts 0 to 2.
    if (g == nullptr || i < 0 || i >= g->field_count || g->fields == nullptr) return nullptr;
    return &g->fields[i];
}

// Appends a delivered group to the session's list (`data` is the session,
// `row` a KovApplGroup); the entry keeps the row. Non-zero when the entry
// cannot be made (the request layer then frees the row).
int ApplGroupQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    CsvApplGroupEntry* e = CsNewApplGroupEntry(s, static_cast<KovApplGroup*>(row), false);
    // The last argument marks the record as owned: from here on, freeing the entry frees the row
    // too. That is why a zero result must be returned only when the entry exists.
    if (e == nullptr) return 1;
    CsAddApplGroup(s, e);
    return 0;
}

// Appends a delivered permission row to the entry the session names.
int ApplGroupPermsCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    // CsvApplGroupPermsQuery names the entry in the session's target before it starts the request.
    // Without one there is no list to append to, and the row is declined.
    CsvApplGroupEntry* e = s->target.applgroup;
    if (e == nullptr) return 1;
    auto* p = static_cast<CsvApplGroupPermsEntry*>(std::calloc(1, sizeof(CsvApplGroupPermsEntry)));
    if (p == nullptr) {
        // The return value reaches only the request layer, so the loss is also noted in the
        // session's target.
        s->target.failed = true;
        return 1;
    }
    // An entry that points to itself is the mark PermsOf looks for when a caller passes the handle
    // back.
    p->self = p;
    p->row = static_cast<KovIdApplGroup*>(row);
    p->session = s;
    // Linking at the tail keeps the rows in delivery order. This matters to CsvApplGroupExport,
    // which takes its permissions from the first row.
    p->prev = e->perms_last;
    if (e->perms_last != nullptr) {
        e->perms_last->next = p;
    } else {
        e->perms_first = p;
    }
    e->perms_last = p;
    return 0;
}

// Adds the documents of one delivered segment row to the session's count;
// the row is not kept.
int SegmentQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    const auto* segment = static_cast<const KovSegment*>(row);
    // Both counts are widened before the subtraction, so the difference is signed and cannot wrap.
    // A segment with 1000 rows inserted and 40 deleted adds 960.
    s->target.loaded_docs +=
        static_cast<std::int64_t>(segment->ins_rows) - static_cast<std::int64_t>(segment->del_rows);
    // Non-zero is the answer for a row that was not kept, which leaves freeing it to the request
    // layer. It does not signal an error here.
    return 1;
}

// A quoted name literal ('name', optionally after "= ", quotes inside
// doubled) as the name itself; false for any other text.
bool UnquoteName(const char* text, std::string* name) {
    // For example, = 'A''B' gives the name A'B. Text after the closing quote, a missing closing
    // quote and the empty name '' give false. The output may hold part of a name in that case and
    // must not be used.
    const char* p = text;
    if (p[0] == '=' && p[1] == ' ') p += 2;
    if (*p++ != '\'') return false;
    name->clear();
    for (;; ++p) {
        if (*p == '\0') return false;
        if (*p == '\'') {
            // A quote followed by a second one is a quote inside the name: the first is skipped
            // and the second is appended below. A single one closes the literal and leaves p on
            // it.
            if (p[1] != '\'') break;
            ++p;
        }
        *name += *p;
    }
    // With p on the closing quote, the next character must be the end of the text. This turns away
    // conditions such as 'A' OR something else, which are more than one name.
    return p[1] == '\0' && !name->empty();
}

// The name condition that selects exactly `name`.
std::string NameCondition(const char* name) {
    return "= " + CsQuoted(name);
}

// The record of a permission-entry handle, or null.
CsvApplGroupPermsEntry* PermsOf(CsvApplGroupPermsEntry* handle) {
    // The handle is read to make the check, so it must point to an entry that has not been freed.
    return handle != nullptr && handle->self == handle ? handle : nullptr;
}

// Adds or changes the row of an information record.
CsvStatus ChangeIdRow(CsvServer* session, CsvApplGroupEntry* entry, const CsvIdApplGroupInfo* info,
                      int kind) {
    // Only the server's row changes. A permission list already loaded into the entry keeps its old
    // rows until CsvApplGroupPermsFree and a new CsvApplGroupPermsQuery.
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    if (e == nullptr || info == nullptr) return CsRefused(s, kind);
    // The row lives on the stack for the length of the request. Its restriction text is the only
    // part on the heap and has to be freed by hand below.
    KovIdApplGroup row{};
    row.id = info->id;
    row.id_perms =
        CsBitsToRecord<std::uint32_t, std::uint16_t>(CsvToApplGrpIdPerms, info->id_perms);
    row.doc_perms = CsBitsToRecord<std::uint16_t, std::uint16_t>(CsvToDataPerms, info->doc_perms);
    row.ann_perms = CsBitsToRecord<std::uint16_t, std::uint16_t>(CsvToDataPerms, info->ann_perms);
    bool failed = false;
    row.q_restrict = Duplicate(info->q_restrict, &failed);
    if (failed) return CsNoMemory(s);
    CsvStatus status = CsStatusStart(s);
    const KovXportOps& req = CsOps().req;
    KovCS rc;
    {
        // The inner block limits the life of the CsRequest object to the request itself; it is
        // gone before the return code is converted. The other requests here are built the same
        // way.
        CsRequest running(s);
        // The kind chooses the request and, further down, the operation that a failure is reported
        // for. A kind other than the add goes out as an update.
        rc = kind == kCsKindApplGroupIdAdd
                 ? req.applgroup_id_add(&s->conn, e->group->agid, info->id, &row)
                 : req.applgroup_id_update(&s->conn, e->group->agid, info->id, &row);
    }
    std::free(row.q_restrict);
    return CsConvertReturnCode(&status, s, rc, kind);
}

}  // namespace

// --- Shared with the other units --------------------------------------------------------

bool CsServerHas7128(const CsvServer* session) {
    return (session->conn.conn.flags2 & ZEL_CAP2_7128) != 0;
}

// The result is a deep copy that the caller frees with CsApplGroupFree. A field count above the
// group's own asks for extra empty fields at the end; 0 or a smaller count leaves the fields as
// copied.
KovApplGroup* CsCopyApplGroup(const KovApplGroup* group, std::uint16_t field_count) {
    auto* copy = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    if (copy == nullptr) return nullptr;
    if (ZelXDR_Copy(ZelXDR_KovApplGroup, group, copy) == 0) {
        std::free(copy);
        return nullptr;
    }
    // The owner pointer is assigned after the copy and is therefore shared by both records, not
    // duplicated.
    copy->owner = group->owner;
    if (field_count > copy->field_count) {
        auto* fields = static_cast<KovFieldFixedInfo*>(
            std::realloc(copy->fields, field_count * sizeof(KovFieldFixedInfo)));
        // A failed realloc leaves the old array in place and still owned by the copy, so freeing
        // the copy here releases it.
        if (fields == nullptr) {
            CsApplGroupFree(copy);
            return nullptr;
        }
        // The new tail must be zero, because freeing or reading a field follows its alias count
        // and pointers. Growing from 3 to 5 fields clears elements 3 and 4.
        std::memset(fields + copy->field_count, 0,
                    (field_count - copy->field_count) * sizeof(KovFieldFixedInfo));
        copy->fields = fields;
        copy->field_count = field_count;
    }
    return copy;
}

// Callers here also pass the null pointer they are left with when a request delivered no record.
void CsApplGroupFree(KovApplGroup* group) {
    KovCS_ApplGroupFree(group);
}

// The entry is not linked into the session's list; CsAddApplGroup does that. When null comes back
// the group still belongs to the caller, who has to free it.
CsvApplGroupEntry* CsNewApplGroupEntry(CsvServer* session, KovApplGroup* group, bool borrowed) {
    auto* e = static_cast<CsvApplGroupEntry*>(std::calloc(1, sizeof(CsvApplGroupEntry)));
    if (e == nullptr) return nullptr;
    e->self = e;
    e->group = group;
    e->session = session;
    e->borrowed = borrowed;
    // The record has to be in place before the slots are made, because their number follows from
    // its count of applications.
    if (!CsResetApplSlots(e)) {
        std::free(e);
        return nullptr;
    }
    return e;
}

// The entry must already be out of the session's list, since its links are not touched here and
// its neighbours would keep pointing to it.
void CsFreeApplGroupEntry(CsvApplGroupEntry* e) {
    if (e == nullptr) return;
    FreePerms(e);
    for (std::int32_t i = 0; e->slots != nullptr && i < e->slot_count; ++i) {
        CsApplIdsFreeSlot(&e->slots[i]);
    }
    std::free(e->slots);
    // A borrowed entry leaves the record alone, as it belongs to somebody else; freeing it would
    // take it away from its owner.
    if (!e->borrowed) CsApplGroupFree(e->group);
    e->self = nullptr;
    std::free(e);
}

void CsAddApplGroup(CsvServer* session, CsvApplGroupEntry* e) {
    // Unlink finds the list through the entry's session, so this must name the session whose list
    // the entry joins.
    e->session = session;
    CsLinkLast(&session->applgroups, e);
}

void CsDestroyApplGroupsList(CsvServer* session) {
    CsList<CsvApplGroupEntry>& list = session->applgroups;
    // Entries leave from the tail. The loop ends only because Unlink moves list.last back each
    // time, so an entry must be unlinked before it is freed.
    while (CsvApplGroupEntry* e = list.last) {
        Unlink(e);
        CsFreeApplGroupEntry(e);
    }
    list = CsList<CsvApplGroupEntry>{};
}

// --- The list ----------------------------------------------------------------------------------

CsvStatus CsvRetrieveApplGroups(CsvServer* session) noexcept {
    // Call CsvDestroyApplGroupsList first for a fresh list: two calls in a row list each delivered
    // group twice. Entries appended before a request fails stay in the list as well.
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvStatus status = CsStatusStart(s);
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.applgroup_query(&s->conn, 0, 0, 0, SecIds(s), nullptr, nullptr, 0,
                                         ApplGroupQueryCallback);
    }
    return CsConvertReturnCode(&status, s, rc, kCsKindApplGroupQuery);
}

CsvStatus CsvRetrieveOneApplGroup(CsvServer* session, const char* name,
                                  const char* appl_condition) noexcept {
    // The function is noexcept but builds strings, which can throw when memory runs out. Without
    // the catch such an exception would end the program.
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsNoSession();
        // The name is always compared as one quoted literal, whatever the
        // kind of session: the catalogue takes nothing else.
        if (name == nullptr || name[0] == '\0' || std::strlen(name) > kMaxGroupName) {
            return CsRefused(s, kCsKindApplGroupQuery);
        }
        std::string appl;
        // The condition on the application is optional, and null and the empty string both mean
        // that none was given. Other text must be a single quoted name, otherwise the call is
        // refused before anything is sent.
        if (appl_condition != nullptr && appl_condition[0] != '\0' &&
            !UnquoteName(appl_condition, &appl)) {
            return CsRefused(s, kCsKindApplGroupQuery);
        }
        const std::string condition = NameCondition(name);
        CsvStatus status = CsStatusStart(s);
        KovCS rc;
        {
            CsRequest running(s);
            // The two names travel differently: the group's as a quoted condition with its
            // comparison, the application's as the bare name UnquoteName took out of its quotes.
            rc = CsOps().req.applgroup_query(&s->conn, 1, 1, 1, SecIds(s), condition.c_str(),
                                             appl.empty() ? nullptr : appl.c_str(), 0,
                                             ApplGroupQueryCallback);
        }
        return CsConvertReturnCode(&status, s, rc, kCsKindApplGroupQuery);
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvRetrieveOneApplGroupFromId(CsvServer* session, std::int32_t agid) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvStatus status = CsStatusStart(s);
    KovApplGroup* group = nullptr;
    KovCS rc;
    {
        CsRequest running(s);
        // This request hands its record back through a pointer and not through the callback, so
        // adding it to the list is done by hand below.
        rc = CsOps().req.applgroup_get_info(&s->conn, agid, SecIds(s), &group);
    }
    CsConvertReturnCode(&status, s, rc, kCsKindApplGroupQuery);
    // A success that delivers no record adds nothing and still returns the success, so the end of
    // the list need not have changed.
    if (status.rc == CSV_RC_SUCCESS && group != nullptr) {
        CsvApplGroupEntry* e = CsNewApplGroupEntry(s, group, false);
        if (e == nullptr) {
            // The entry was not made and did not take the record, which is still to be freed here.
            CsApplGroupFree(group);
            return CsNoMemory(s);
        }
        CsAddApplGroup(s, e);
    } else {
        CsApplGroupFree(group);
    }
    return status;
}

std::int32_t CsvGetNumApplGroups(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->applgroups.count : 0;
}

CsvApplGroupEntry* CsvGetFirstApplGroup(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->applgroups.first : nullptr;
}

CsvApplGroupEntry* CsvGetLastApplGroup(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->applgroups.last : nullptr;
}

CsvApplGroupEntry* CsvGetNextApplGroup(CsvApplGroupEntry* entry) noexcept {
    CsvApplGroupEntry* e = CsApplGroupEntryOf(entry);
    // A borrowed entry answers null whatever its links hold, so a walk through the list cannot
    // start from one.
    return e != nullptr && !e->borrowed ? e->next : nullptr;
}

void CsvDestroyApplGroupsList(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    if (s != nullptr) CsDestroyApplGroupsList(s);
}

void CsvDeleteApplGroup(CsvServer* session, CsvApplGroupEntry* entry) noexcept {
    CsvServer* s = CsSession(session);
    CsvApplGroupEntry* e = CsApplGroupEntryOf(entry);
    // Only the session's entry goes; the group on the server is left alone, unlike with
    // CsvApplGroupDelete. An entry of another session or a borrowed one is ignored without a
    // report.
    if (s == nullptr || e == nullptr || e->session != s || e->borrowed) return;
    Unlink(e);
    CsFreeApplGroupEntry(e);
}

// The record remains the entry's. CsvGetApplGroupInfo and CsvApplGroupUpdate replace and free it
// when they succeed, so the pointer must be fetched again after either.
KovApplGroup* CsvGetKovApplGroup(CsvApplGroupEntry* entry) noexcept {
    CsvApplGroupEntry* e = CsApplGroupEntryOf(entry);
    return e != nullptr ? e->group : nullptr;
}

// --- Attributes -------------------------------------------------------------------------------

// A member of an entry's record, or `none` without a record.
#define CSV_APPLGROUP_ATTRIBUTE(Name, Type, none, expression)       \
    Type CsvGetApplGroup##Name(CsvApplGroupEntry* entry) noexcept { \
        const KovApplGroup* g = GroupOf(entry);                     \
        return g != nullptr ? (expression) : (none);                \
    }

// Values come as stored, apart from letters and bits. ObjSize is not divided by 1024 as in the
// information record, and on a level-7128 server SMCacheExpDoc is the stored age, such as 90,
// where the information record shows 0 or -1. Text pointers, and the one to the update date, lead
// into the record and end with it.
CSV_APPLGROUP_ATTRIBUTE(Name, const char*, nullptr, g->name)
CSV_APPLGROUP_ATTRIBUTE(Desc, const char*, nullptr, g->description)
CSV_APPLGROUP_ATTRIBUTE(Id, std::int32_t, 0, g->agid)
CSV_APPLGROUP_ATTRIBUTE(AGIDName, const char*, nullptr, g->agid_name)
CSV_APPLGROUP_ATTRIBUTE(SID, std::int32_t, 0, g->sid)
CSV_APPLGROUP_ATTRIBUTE(SegRows, std::int64_t, 0, g->seg_rows)
CSV_APPLGROUP_ATTRIBUTE(ExpDate, std::int64_t, 0, g->db_exp_date)
CSV_APPLGROUP_ATTRIBUTE(MgrtDate, std::int64_t, 0, g->db_mgrt_date)
CSV_APPLGROUP_ATTRIBUTE(ReimportExpDate, std::int64_t, 0, g->reimport_exp_date)
CSV_APPLGROUP_ATTRIBUTE(SMCacheExpDoc, std::int64_t, 0, g->sm_cache_doc)
CSV_APPLGROUP_ATTRIBUTE(SMCacheMgrt, std::int64_t, 0, g->mgrt_cache_date)
CSV_APPLGROUP_ATTRIBUTE(ObjSize, std::int64_t, 0, g->obj_size)
CSV_APPLGROUP_ATTRIBUTE(LastDocDate, std::int64_t, 0, g->last_doc_date)
CSV_APPLGROUP_ATTRIBUTE(MigrSrvrStr, const char*, nullptr, g->migr_srvr_str)
CSV_APPLGROUP_ATTRIBUTE(UpdateUserid, const char*, nullptr, g->upd_userid)
CSV_APPLGROUP_ATTRIBUTE(UpdateDate, const std::int64_t*, nullptr, &g->upd_date)
CSV_APPLGROUP_ATTRIBUTE(Type, std::uint16_t, 0,
                        (CsBitsToApi<std::uint16_t, std::uint16_t>(CsvToApplGroupTypes, g->type)))
CSV_APPLGROUP_ATTRIBUTE(Log, std::uint64_t, 0,
                        (CsBitsToApi<std::uint64_t, std::uint32_t>(CsvToApplGroupLogs, g->log)))
CSV_APPLGROUP_ATTRIBUTE(IdPerms, std::uint32_t, 0,
                        (CsBitsToApi<std::uint32_t, std::uint16_t>(CsvToApplGrpIdPerms,
                                                                   g->id_applgroup.id_perms)))
CSV_APPLGROUP_ATTRIBUTE(DBSeg, char, 0, CsLetterToApi(CsvToApplGroupDBSegs, g->db_seg, g->db_seg))
CSV_APPLGROUP_ATTRIBUTE(AnnType, char, 0, CsLetterToApi(CsvToAnnTypes, g->ann_type, g->ann_type))
CSV_APPLGROUP_ATTRIBUTE(ExpType, char, 0, CsLetterToApi(CsvToExpireTypes, g->exp_type, g->exp_type))
#undef CSV_APPLGROUP_ATTRIBUTE

std::int32_t CsvGetNumApplGrpFields(CsvApplGroupEntry* entry) noexcept {
    const KovApplGroup* g = GroupOf(entry);
    return g != nullptr ? g->field_count : 0;
}

// A member of field `field` of an entry's record, or `none` for a bad index.
#define CSV_APPLGROUP_FIELD(Name, Type, none, expression)                                  \
    Type CsvGetApplGrpField##Name(CsvApplGroupEntry* entry, std::int32_t field) noexcept { \
        const KovFieldFixedInfo* f = FieldOf(entry, field);                                \
        return f != nullptr ? (expression) : (none);                                       \
    }

// Type and qualifier show an unknown letter as stored, while case and string type fall back to 'L'
// and 'F', as in FillField. Text pointers are valid until the entry's record is replaced.
CSV_APPLGROUP_FIELD(Name, const char*, nullptr, f->name)
CSV_APPLGROUP_FIELD(Type, char, 0, CsLetterToApi(CsvToFieldTypes, f->type, f->type))
CSV_APPLGROUP_FIELD(Qual, char, 0, CsLetterToApi(CsvToFieldQuals, f->qual, f->qual))
CSV_APPLGROUP_FIELD(Mask, std::uint16_t, 0,
                    (CsBitsToApi<std::uint16_t, std::uint16_t>(CsvToFieldMasks, f->mask)))
CSV_APPLGROUP_FIELD(Case, char, 0, CsLetterToApi(CsvToCaseTypes, f->fixed_info.string_case, 'L'))
CSV_APPLGROUP_FIELD(StringType, char, 0,
                    CsLetterToApi(CsvToStringTypes, f->fixed_info.string_type, 'F'))
CSV_APPLGROUP_FIELD(StringLen, std::int32_t, 0, f->fixed_info.string_len)
CSV_APPLGROUP_FIELD(QLeading, const char*, nullptr, f->leading)
CSV_APPLGROUP_FIELD(QTrailing, const char*, nullptr, f->trailing)
CSV_APPLGROUP_FIELD(QStrip, const char*, nullptr, f->strip)
CSV_APPLGROUP_FIELD(AliasNum, std::int32_t, 0, f->alias_count)
#undef CSV_APPLGROUP_FIELD

const char* CsvGetApplGrpFieldAliasInternal(CsvApplGroupEntry* entry, std::int32_t field,
                                            std::int32_t alias) noexcept {
    const KovFieldFixedInfo* f = FieldOf(entry, field);
    // Aliases count from 0. A record can hold one kind of alias without the other, so the array is
    // tested as well as the number.
    if (f == nullptr || f->int_alias == nullptr || alias < 0 || alias >= f->alias_count) {
        return nullptr;
    }
    return f->int_alias[alias];
}

const char* CsvGetApplGrpFieldAliasExternal(CsvApplGroupEntry* entry, std::int32_t field,
                                            std::int32_t alias) noexcept {
    const KovFieldFixedInfo* f = FieldOf(entry, field);
    if (f == nullptr || f->ext_alias == nullptr || alias < 0 || alias >= f->alias_count) {
        return nullptr;
    }
    return f->ext_alias[alias];
}

// --- Information records -------------------------------------------------------------------

void CsvApplGroupInfoFree(CsvApplGroupInfo* info) noexcept {
    // Records that are only partly filled are accepted: they start zeroed, and CsvGetApplGroupInfo
    // raises a count only once the memory behind it exists.
    if (info == nullptr) return;
    std::free(info->q_restrict);
    // The counts steer what is freed, so a caller who shortens an array by lowering its count has
    // to free the dropped elements' own memory first.
    for (std::int32_t i = 0; info->fields != nullptr && i < info->field_count; ++i) {
        CsvApplGroupField& f = info->fields[i];
        for (std::int32_t a = 0; a < f.alias_count; ++a) {
            if (f.int_alias != nullptr) std::free(f.int_alias[a]);
            if (f.ext_alias != nullptr) std::free(f.ext_alias[a]);
        }
        std::free(f.int_alias);
        std::free(f.ext_alias);
    }
    std::free(info->fields);
    for (std::int32_t i = 0; info->indexes != nullptr && i < info->index_count; ++i) {
        std::free(info->indexes[i].fields);
    }
    std::free(info->indexes);
    std::free(info);
}

CsvStatus CsvGetApplGroupInfo(CsvServer* session, CsvApplGroupEntry* entry,
                              CsvApplGroupInfo** out) noexcept {
    // The result is cleared before the first check, so after an early return the caller finds null
    // and not a leftover pointer.
    if (out != nullptr) *out = nullptr;
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    if (e == nullptr || out == nullptr) return CsRefused(s, kCsKindApplGroupQuery);
    const CsOpTable& ops = CsOps();
    CsvStatus status = CsStatusStart(s);

    // The group afresh, as the public sees it, and its public row.
    KovApplGroup* fresh = nullptr;
    KovIdApplGroup* row = nullptr;
    KovCS rc;
    {
        CsRequest running(s);
        rc = ops.req.applgroup_get_info(&s->conn, e->group->agid, "=0", &fresh);
    }
    if (CsConvertReturnCode(&status, s, rc, kCsKindApplGroupQuery).rc != CSV_RC_SUCCESS) {
        CsApplGroupFree(fresh);
        return status;
    }
    {
        CsRequest running(s);
        rc = ops.req.applgroup_id_get_info(&s->conn, e->group->agid, 0, &row);
    }
    // A success without a row ends here too, with *out still null. Callers therefore have to look
    // at the pointer as well as the status.
    if (CsConvertReturnCode(&status, s, rc, kCsKindApplGroupIdQuery).rc != CSV_RC_SUCCESS ||
        row == nullptr) {
        CsApplGroupFree(fresh);
        KovCS_ApplGroupIdFree(row);
        return status;
    }

    // The entry takes the fresh record. Its table of applications is
    // remade when the number of applications changed meanwhile: the table
    // has a slot per application of the record.
    KovApplGroup* old = e->group;
    // The owner is kept from the record being replaced, because CsvGetNumLoadedDocs passes it with
    // its segment query.
    fresh->owner = old->owner;
    e->group = fresh;
    // The entry must point to the fresh record before the slots are remade, since they are counted
    // from it. When the number is unchanged the slots stay, together with what they hold.
    if (fresh->appl_count != e->slot_count && !CsResetApplSlots(e)) {
        // The old record goes back into the entry before the fresh one is freed, so the entry does
        // not point to freed memory.
        e->group = old;
        CsApplGroupFree(fresh);
        KovCS_ApplGroupIdFree(row);
        return CsNoMemory(s);
    }
    // Only now is the old record given up. Text pointers obtained earlier from the attribute
    // functions end at this point, even if building the information record fails below.
    CsApplGroupFree(old);
    const KovApplGroup& g = *fresh;

    auto* info = static_cast<CsvApplGroupInfo*>(std::calloc(1, sizeof(CsvApplGroupInfo)));
    bool failed = info == nullptr;
    if (info != nullptr) {
        CsCopyCut(info->name, sizeof info->name, g.name);
        CsCopyCut(info->description, sizeof info->description, g.description);
        CsCopyCut(info->database_name, sizeof info->database_name, g.database_name);
        // These functions read through the entry, which already holds the fresh record, so their
        // values agree with those taken from g directly.
        info->type = CsvGetApplGroupType(e);
        info->db_seg = CsvGetApplGroupDBSeg(e);
        info->ann_type = CsvGetApplGroupAnnType(e);
        info->exp_type = CsvGetApplGroupExpType(e);
        info->log = CsvGetApplGroupLog(e);
        info->seg_rows = g.seg_rows;
        info->sid = g.sid;
        info->db_exp_date = g.db_exp_date;
        info->db_mgrt_date = g.db_mgrt_date;
        info->reimport_exp_date = g.reimport_exp_date;
        info->sm_cache_doc = g.sm_cache_doc;
        info->mgrt_cache_date = g.mgrt_cache_date;
        info->last_doc_date = g.last_doc_date;
        CsCopyCut(info->migr_srvr_str, sizeof info->migr_srvr_str, g.migr_srvr_str);
        // The inverse of the multiplication in TakeSettings: 10240 is shown as 10, and a remainder
        // below 1024 is dropped.
        info->obj_size = g.obj_size >> 10;
        // With type bits 0x600 the age becomes -1, with 0x200 alone 0, replacing the age copied
        // above. The bits are removed as well; otherwise a caller who sets the age to 30 and
        // updates would send "no cache expiry" along with it.
        if (CsServerHas7128(s) && (info->type & kNoCacheExpiry) != 0) {
            if ((info->type & kNotCached) != 0) {
                info->type &= static_cast<std::uint16_t>(~(kNoCacheExpiry | kNotCached));
                info->sm_cache_doc = -1;
            } else {
                info->type &= static_cast<std::uint16_t>(~kNoCacheExpiry);
                info->sm_cache_doc = 0;
            }
        }
        // The permissions come from the separately read public row, not from the group record.
        info->id_perms =
            CsBitsToApi<std::uint32_t, std::uint16_t>(CsvToApplGrpIdPerms, row->id_perms);
        info->doc_perms = CsBitsToApi<std::uint16_t, std::uint16_t>(CsvToDataPerms, row->doc_perms);
        info->ann_perms = CsBitsToApi<std::uint16_t, std::uint16_t>(CsvToDataPerms, row->ann_perms);
        info->q_restrict = Duplicate(row->q_restrict, &failed);
        if (g.field_count != 0) {
            info->fields = static_cast<CsvApplGroupField*>(
                std::calloc(g.field_count, sizeof(CsvApplGroupField)));
            if (info->fields == nullptr) {
                failed = true;
            } else {
                // The count is set only after the array exists. CsvApplGroupInfoFree walks by it,
                // even when a field copy fails further on.
                info->field_count = g.field_count;
                for (std::uint16_t i = 0; i < g.field_count; ++i) {
                    FillField(g.fields[i], &info->fields[i], &failed);
                }
            }
        }
    }
    KovCS_ApplGroupIdFree(row);
    if (failed) {
        CsvApplGroupInfoFree(info);
        return CsNoMemory(s);
    }

    // The indexes. Their failure is reported while the record is handed out.
    std::uint16_t count = 0;
    KovApplGroupIndex* indexes = nullptr;
    {
        CsRequest running(s);
        rc = ops.req.applgroup_index_get_info(&s->conn, fresh, &count, &indexes);
    }
    // The status now tells of the indexes alone; the earlier results were successes. A failure
    // skips the block below and leaves the record without indexes.
    CsConvertReturnCode(&status, s, rc, kCsKindApplGroupQuery);
    if (status.rc == CSV_RC_SUCCESS && count != 0 && indexes != nullptr) {
        info->indexes =
            static_cast<CsvApplGroupIndex*>(std::calloc(count, sizeof(CsvApplGroupIndex)));
        failed = info->indexes == nullptr;
        for (std::uint16_t i = 0; !failed && i < count; ++i) {
            const KovApplGroupIndex& from = indexes[i];
            CsvApplGroupIndex& to = info->indexes[i];
            // Counting the index before it is filled lets CsvApplGroupInfoFree reach its field
            // array if a later allocation fails. The element is zeroed, so an unfilled one does no
            // harm.
            ++info->index_count;
            to.id = from.iid;
            to.type = from.type & 0x3;
            if (from.field_count != 0) {
                to.fields = static_cast<CsvApplGroupIndexField*>(
                    std::calloc(from.field_count, sizeof(CsvApplGroupIndexField)));
                if (to.fields == nullptr) {
                    failed = true;
                    break;
                }
                to.field_count = from.field_count;
                for (std::uint16_t m = 0; m < from.field_count; ++m) {
                    to.fields[m].field = from.fields[m].ag_fld;
                    to.fields[m].order = from.fields[m].sort_type == 'A' ? 'A' : 'D';
                }
            }
        }
    }
    // The delivered indexes are released before the outcome is judged, so both ways out below have
    // them freed.
    KovCS_ApplGroupIndexFree(count, indexes);
    if (failed) {
        CsvApplGroupInfoFree(info);
        return CsNoMemory(s);
    }
    *out = info;
    // The status can be a failure although *out is set, so the caller has to free the record
    // whenever the pointer is not null.
    return status;
}

CsvStatus CsvApplGroupAdd(CsvServer* session, CsvApplGroupInfo* info) noexcept {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsNoSession();
        // Everything about counts is refused before the group is allocated or the server is asked,
        // so these returns have nothing to clean up.
        if (info == nullptr || !CountsFit(*info)) return CsRefused(s, kCsKindApplGroupAdd);
        IndexDefinitions indexes;
        if (!BuildIndexes(*info, &indexes)) return CsRefused(s, kCsKindApplGroupAdd);

        auto* group = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
        if (group == nullptr) return CsNoMemory(s);
        ToRecord to;
        bool no_memory = false;
        bool ok = TakeSettings(*info, group, &to, &no_memory);
        group->sm_cache_doc = static_cast<std::int32_t>(info->sm_cache_doc);
        // An age of -1 is sent as age 90 with type bits 0x600, an age of 0 as age 90 with 0x200.
        // On a server below that level the test fails and 0 or -1 goes out as the age itself.
        if (CsServerHas7128(s) && (info->sm_cache_doc == 0 || info->sm_cache_doc == -1)) {
            group->sm_cache_doc = kCacheAgeWithBits;
            group->type |= info->sm_cache_doc == 0 ? kNoCacheExpiry : (kNoCacheExpiry | kNotCached);
        }
        if (ok) {
            // Writing straight into the group is fine here because it has no fields yet. On
            // failure the pointer stays null and the count 0, so the group can be freed as it is.
            ok = BuildFields(*info, nullptr, &to, &group->fields, &no_memory);
            if (ok) group->field_count = static_cast<std::uint16_t>(info->field_count);
        }
        if (!ok) {
            CsApplGroupFree(group);
            return no_memory ? CsNoMemory(s) : CsRefused(s, kCsKindApplGroupAdd);
        }

        CsvStatus status = CsStatusStart(s);
        KovCS rc;
        {
            CsRequest running(s);
            rc = CsOps().req.applgroup_add(
                &s->conn, group, info->sid, static_cast<std::uint16_t>(indexes.indexes.size()),
                indexes.indexes.empty() ? nullptr : indexes.indexes.data());
        }
        if (CsConvertReturnCode(&status, s, rc, kCsKindApplGroupAdd).rc != CSV_RC_SUCCESS) {
            CsApplGroupFree(group);
            return status;
        }
        CsvApplGroupEntry* e = CsNewApplGroupEntry(s, group, false);
        // The server has the group by now. The caller sees a lack of memory and no entry, and a
        // later retrieval will deliver the group.
        if (e == nullptr) {
            CsApplGroupFree(group);
            return CsNoMemory(s);
        }
        CsAddApplGroup(s, e);
        return status;
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvApplGroupUpdate(CsvServer* session, CsvApplGroupEntry* entry,
                             CsvApplGroupInfo* info) noexcept {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsNoSession();
        CsvApplGroupEntry* e = EntryOf(s, entry);
        if (e == nullptr || info == nullptr || !CountsFit(*info)) {
            return CsRefused(s, kCsKindApplGroupUpdate);
        }
        IndexDefinitions indexes;
        if (!BuildIndexes(*info, &indexes)) return CsRefused(s, kCsKindApplGroupUpdate);

        const KovApplGroup& stored = *e->group;
        // The changes are made on a deep copy, so that a refused record or a failed request leaves
        // the entry exactly as it was.
        KovApplGroup* group = CsCopyApplGroup(&stored, 0);
        if (group == nullptr) return CsNoMemory(s);
        ToRecord to;
        bool no_memory = false;
        bool ok = TakeSettings(*info, group, &to, &no_memory);
        // TakeSettings has just replaced the type, so the bits must be added again on each update,
        // even when the stored group already carried them.
        if (CsServerHas7128(s) && (info->sm_cache_doc == 0 || info->sm_cache_doc == -1)) {
            // The stored age stays; the bits say what the API's age means.
            group->type |= info->sm_cache_doc == 0 ? kNoCacheExpiry : (kNoCacheExpiry | kNotCached);
        } else {
            group->sm_cache_doc = static_cast<std::int32_t>(info->sm_cache_doc);
            if (CsServerHas7128(s)) {
                // The delta gathers the changes of the age. With a stored age of 90 and delta 0, a
                // new age of 30 gives -60; if the stored delta was 5, it gives -55.
                group->sm_cache_delta =
                    group->sm_cache_doc - stored.sm_cache_doc + stored.sm_cache_delta;
            }
        }
        group->upd_userid[0] = '\0';
        group->upd_date = 0;
        // This date and the migration string are taken only on an update; CsvApplGroupAdd leaves
        // both at zero.
        group->last_doc_date = info->last_doc_date;
        CsCopyCut(group->migr_srvr_str, sizeof group->migr_srvr_str, info->migr_srvr_str);
        // The new fields are built aside. BuildFields sets its output to null at the start, which
        // would lose the array that the copied group still owns.
        KovFieldFixedInfo* fields = nullptr;
        if (ok) ok = BuildFields(*info, &stored, &to, &fields, &no_memory);
        if (!ok) {
            CsApplGroupFree(group);
            return no_memory ? CsNoMemory(s) : CsRefused(s, kCsKindApplGroupUpdate);
        }
        // The old array has to be freed with its old count, before the new pointer and count take
        // their places.
        FreeFields(group->fields, group->field_count);
        group->fields = fields;
        group->field_count = static_cast<std::uint16_t>(info->field_count);

        CsvStatus status = CsStatusStart(s);
        KovCS rc;
        {
            CsRequest running(s);
            rc = CsOps().req.applgroup_update(
                &s->conn, group, info->sid, static_cast<std::uint16_t>(indexes.indexes.size()),
                indexes.indexes.empty() ? nullptr : indexes.indexes.data(), info->seg_change);
        }
        if (CsConvertReturnCode(&status, s, rc, kCsKindApplGroupUpdate).rc != CSV_RC_SUCCESS) {
            CsApplGroupFree(group);
            return status;
        }
        // The entry changes hands only after the server's success, and `stored` refers to freed
        // memory from here on. The slots need no remaking, since the copy has the same
        // applications as the record it replaces.
        CsApplGroupFree(e->group);
        e->group = group;
        return status;
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvApplGroupDelete(CsvServer* session, CsvApplGroupEntry* entry) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    // A borrowed entry is not in the session's list, so the unlinking and freeing below must not
    // be applied to it.
    if (e == nullptr || e->borrowed) return CsRefused(s, kCsKindApplGroupDelete);
    CsvStatus status = CsStatusStart(s);
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.applgroup_delete(&s->conn, e->group);
    }
    if (CsConvertReturnCode(&status, s, rc, kCsKindApplGroupDelete).rc == CSV_RC_SUCCESS) {
        // After a success the handle is no longer valid. After a failure the entry stays listed
        // and usable.
        Unlink(e);
        CsFreeApplGroupEntry(e);
    }
    return status;
}

CsvStatus CsvGetNumLoadedDocs(CsvServer* session, CsvApplGroupEntry* entry,
                              std::int64_t* count) noexcept {
    if (count != nullptr) *count = 0;
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = CsApplGroupEntryOf(entry);
    if (e == nullptr || e->group == nullptr) return CsRefused(s, kCsKindSearch);
    // The longest text fits: 7 characters before the number, at most 20 for a 64-bit value with
    // its sign, and the terminator make 28.
    char condition[32];
    std::snprintf(condition, sizeof condition, "AGID = %ld", static_cast<long>(e->group->agid));
    // SegmentQueryCallback only adds to the session's sum, so a new target has to be set up before
    // the request or the sum of an earlier call would be counted in.
    CsNewTarget(s);
    CsvStatus status = CsStatusStart(s);
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.segment_query(&s->conn, e->group->owner, condition, SegmentQueryCallback);
    }
    CsConvertReturnCode(&status, s, rc, kCsKindSearch);
    // The sum is handed out even when the query failed and then covers just the segments delivered
    // so far. It is meaningful only with a successful status.
    if (count != nullptr) *count = s->target.loaded_docs;
    return status;
}

CsvStatus CsvApplGroupExport(CsvServer* target, CsvApplGroupEntry* source,
                             std::int32_t sid) noexcept {
    try {
        CsvServer* t = CsSession(target);
        if (t == nullptr) return CsNoSession();
        CsvApplGroupEntry* from = CsApplGroupEntryOf(source);
        if (from == nullptr || from->group == nullptr) return CsRefused(t, kCsKindApplGroupAdd);
        const KovApplGroup& original = *from->group;

        // The copy as the target server gets it: a new group on `sid`, without
        // applications (added one by one below) and without the source's own
        // restriction, index definitions or cache delta.
        KovApplGroup* copy = CsCopyApplGroup(&original, 0);
        if (copy == nullptr) return CsNoMemory(t);
        // The copied applications still carry the source's numbers and permissions, so they are
        // dropped here and copied again one at a time. Pointer and count are reset together to
        // keep the record consistent.
        for (std::uint16_t i = 0; i < copy->appl_count; ++i)
            (void)ZelXDR_Free(ZelXDR_KovAppl, &copy->appls[i]);
        std::free(copy->appls);
        copy->appls = nullptr;
        copy->appl_count = 0;
        copy->agid = 0;
        copy->sid = sid;
        copy->agid_name[0] = '\0';
        copy->db_seg = 'M';
        copy->sm_cache_delta = 0;
        // CsCopyApplGroup carried over the source record's owner pointer, which has no meaning for
        // a group on the target.
        copy->owner = nullptr;
        // Only a server of that kind keeps the database name (CsvGetServerOS 13).
        constexpr KovOS kKeepsDatabaseName = 19;
        if (t->conn.peer_os.os != kKeepsDatabaseName) copy->database_name[0] = '\0';
        KovIdApplGroup& perms = copy->id_applgroup;
        // The source's restriction is removed in any case. It is replaced below only when the
        // source has its permission rows loaded.
        std::free(perms.q_restrict);
        perms.q_restrict = nullptr;
        perms.id = 0;
        // With permissions loaded by CsvApplGroupPermsQuery, the first row supplies the new
        // group's own permissions. Otherwise the permission bits of the source record stay and the
        // restriction is null.
        if (from->perms_first != nullptr) {
            const KovIdApplGroup& first = *from->perms_first->row;
            perms.id_perms = first.id_perms;
            perms.doc_perms = first.doc_perms;
            perms.ann_perms = first.ann_perms;
            bool failed = false;
            perms.q_restrict = Duplicate(first.q_restrict, &failed);
            if (failed) {
                CsApplGroupFree(copy);
                return CsNoMemory(t);
            }
        }

        CsvStatus status = CsStatusStart(t);
        const CsOpTable& ops = CsOps();
        KovCS rc;
        {
            CsRequest running(t);
            rc = ops.req.applgroup_add(&t->conn, copy, sid, 0, nullptr);
        }
        if (CsConvertReturnCode(&status, t, rc, kCsKindApplGroupAdd).rc != CSV_RC_SUCCESS) {
            CsApplGroupFree(copy);
            return status;
        }
        CsvApplGroupEntry* e = CsNewApplGroupEntry(t, copy, false);
        if (e == nullptr) {
            CsApplGroupFree(copy);
            return CsNoMemory(t);
        }
        // From here on the listed entry owns the copy. The later returns therefore do not free it,
        // and the new group stays in the target's list even if an application fails.
        CsAddApplGroup(t, e);
        if (original.appl_count == 0) return status;
        // The array is sized for every application of the source while the count stays 0 and grows
        // with each one accepted, so the record never claims an application the server did not
        // take.
        copy->appls = static_cast<KovAppl*>(std::calloc(original.appl_count, sizeof(KovAppl)));
        if (copy->appls == nullptr) return CsNoMemory(t);

        for (std::uint16_t i = 0; i < original.appl_count; ++i) {
            KovAppl& appl = copy->appls[copy->appl_count];
            if (ZelXDR_Copy(ZelXDR_KovAppl, &original.appls[i], &appl) == 0) return CsNoMemory(t);
            appl.aid = 0;
            // The source's view text must be freed before the permission row is overwritten with
            // an empty one, or it would leak.
            std::free(appl.id_appl.user_view);
            appl.id_appl = KovIdAppl{};
            // The value comes from the source entry's slot of the same position, and 0 is used
            // where no such slot exists.
            appl.pid = i < from->slot_count ? from->slots[i].pid : 0;
            if (appl.fixed_view != nullptr)
                ParmsFixBuffer(appl.fixed_view, CsGlobals().gui_codepage);
            if (appl.preprocessor != nullptr) {
                ParmsFixBuffer(appl.preprocessor, CsGlobals().gui_codepage);
            }
            {
                CsRequest running(t);
                // The copy's number was set to 0 before the add, so this relies on applgroup_add
                // having written the new group's number into the record.
                rc = ops.req.appl_add(&t->conn, copy->agid, &appl);
            }
            // The first failure ends the copying and its status is what the caller gets.
            // Applications added before it remain, both on the server and in the entry.
            if (CsConvertReturnCode(&status, t, rc, kCsKindApplAdd).rc != CSV_RC_SUCCESS) {
                (void)ZelXDR_Free(ZelXDR_KovAppl, &appl);
                // Emptying the place after freeing it leaves no stale pointers in the array. The
                // count was not raised, so the record does not include it.
                appl = KovAppl{};
                break;
            }
            ++copy->appl_count;
        }
        // One slot per application the copy holds.
        if (!CsResetApplSlots(e)) return CsNoMemory(t);
        return status;
    } catch (...) {
        return CsNoMemory(CsSession(target));
    }
}

// --- Permissions ---------------------------------------------------------------------------

CsvStatus CsvApplGroupPermsQuery(CsvServer* session, CsvApplGroupEntry* entry) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    if (e == nullptr) return CsRefused(s, kCsKindApplGroupIdQuery);
    CsvStatus status = CsStatusStart(s);
    // Rows once loaded are not asked for again, so changes made on the server since then show only
    // after CsvApplGroupPermsFree.
    if (e->perms_retrieved) return status;
    // The callback is given only the session, so the entry to fill is named in its target. This
    // has to happen before the request starts.
    CsNewTarget(s).applgroup = e;
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.applgroup_id_query(&s->conn, e->group->agid, ApplGroupPermsCallback);
    }
    // A failed query keeps none of the rows it delivered, so that the next
    // one does not add them again.
    if (CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindApplGroupIdQuery).rc ==
        CSV_RC_SUCCESS) {
        e->perms_retrieved = true;
    } else {
        FreePerms(e);
    }
    return status;
}

CsvApplGroupPermsEntry* CsvGetFirstApplGroupPerms(CsvApplGroupEntry* entry) noexcept {
    // Null means an empty list, whether the group has no rows or CsvApplGroupPermsQuery has not
    // been called yet; the permissions are not fetched from here.
    CsvApplGroupEntry* e = CsApplGroupEntryOf(entry);
    return e != nullptr ? e->perms_first : nullptr;
}

CsvApplGroupPermsEntry* CsvGetNextApplGroupPerms(CsvApplGroupPermsEntry* perms) noexcept {
    CsvApplGroupPermsEntry* p = PermsOf(perms);
    return p != nullptr ? p->next : nullptr;
}

std::uint32_t CsvGetApplGrpPermsIdPerms(CsvApplGroupPermsEntry* perms) noexcept {
    CsvApplGroupPermsEntry* p = PermsOf(perms);
    return p != nullptr
               ? CsBitsToApi<std::uint32_t, std::uint16_t>(CsvToApplGrpIdPerms, p->row->id_perms)
               : 0;
}

std::uint16_t CsvGetApplGrpPermsDocPerms(CsvApplGroupPermsEntry* perms) noexcept {
    CsvApplGroupPermsEntry* p = PermsOf(perms);
    return p != nullptr
               ? CsBitsToApi<std::uint16_t, std::uint16_t>(CsvToDataPerms, p->row->doc_perms)
               : 0;
}

std::uint16_t CsvGetApplGrpPermsAnnotPerms(CsvApplGroupPermsEntry* perms) noexcept {
    CsvApplGroupPermsEntry* p = PermsOf(perms);
    return p != nullptr
               ? CsBitsToApi<std::uint16_t, std::uint16_t>(CsvToDataPerms, p->row->ann_perms)
               : 0;
}

const char* CsvGetApplGrpPermsQRestrict(CsvApplGroupPermsEntry* perms) noexcept {
    CsvApplGroupPermsEntry* p = PermsOf(perms);
    // The text belongs to the row and lasts until the entry's permissions are freed. Null can mean
    // a bad handle or a row without a restriction.
    return p != nullptr ? p->row->q_restrict : nullptr;
}

void CsvApplGroupPermsFree(CsvApplGroupEntry* entry) noexcept {
    CsvApplGroupEntry* e = CsApplGroupEntryOf(entry);
    if (e != nullptr) FreePerms(e);
}

CsvStatus CsvGetIdApplGroupInfo(CsvServer* session, CsvApplGroupEntry* entry, std::int32_t id,
                                CsvIdApplGroupInfo** out) noexcept {
    if (out != nullptr) *out = nullptr;
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    if (e == nullptr || out == nullptr) return CsRefused(s, kCsKindApplGroupIdQuery);
    CsvStatus status = CsStatusStart(s);
    KovIdApplGroup* row = nullptr;
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.applgroup_id_get_info(&s->conn, e->group->agid, id, &row);
    }
    // A success that delivers no row returns with *out null, so the status alone does not show
    // that there is a record to read.
    if (CsConvertReturnCode(&status, s, rc, kCsKindApplGroupIdQuery).rc != CSV_RC_SUCCESS ||
        row == nullptr) {
        KovCS_ApplGroupIdFree(row);
        return status;
    }
    auto* info = static_cast<CsvIdApplGroupInfo*>(std::calloc(1, sizeof(CsvIdApplGroupInfo)));
    bool failed = info == nullptr;
    if (info != nullptr) {
        // The id is the one asked for, not one read from the delivered row.
        info->id = id;
        info->id_perms =
            CsBitsToApi<std::uint32_t, std::uint16_t>(CsvToApplGrpIdPerms, row->id_perms);
        info->doc_perms = CsBitsToApi<std::uint16_t, std::uint16_t>(CsvToDataPerms, row->doc_perms);
        info->ann_perms = CsBitsToApi<std::uint16_t, std::uint16_t>(CsvToDataPerms, row->ann_perms);
        info->q_restrict = Duplicate(row->q_restrict, &failed);
    }
    // The restriction has been copied by now, so the row can go before the outcome is judged and
    // is freed on success and failure alike.
    KovCS_ApplGroupIdFree(row);
    if (failed) {
        CsvIdApplGroupInfoFree(info);
        return CsNoMemory(s);
    }
    *out = info;
    return status;
}

void CsvIdApplGroupInfoFree(CsvIdApplGroupInfo* info) noexcept {
    if (info == nullptr) return;
    std::free(info->q_restrict);
    std::free(info);
}

CsvStatus CsvIdApplGroupAdd(CsvServer* session, CsvApplGroupEntry* entry,
                            CsvIdApplGroupInfo* info) noexcept {
    return ChangeIdRow(session, entry, info, kCsKindApplGroupIdAdd);
}

CsvStatus CsvIdApplGroupUpdate(CsvServer* session, CsvApplGroupEntry* entry,
                               CsvIdApplGroupInfo* info) noexcept {
    return ChangeIdRow(session, entry, info, kCsKindApplGroupIdUpdate);
}

CsvStatus CsvIdApplGroupDelete(CsvServer* session, CsvApplGroupEntry* entry,
                               std::int32_t id) noexcept {
    // The row is removed on the server only; a permission list already loaded into the entry still
    // shows it.
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsNoSession();
    CsvApplGroupEntry* e = EntryOf(s, entry);
    if (e == nullptr) return CsRefused(s, kCsKindApplGroupIdDelete);
    CsvStatus status = CsStatusStart(s);
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.applgroup_id_delete(&s->conn, e->group->agid, id);
    }
    return CsConvertReturnCode(&status, s, rc, kCsKindApplGroupIdDelete);
}

CsvStatus CsvApplGroupPermsExport(CsvServer* target, CsvApplGroupEntry* target_entry,
                                  std::int32_t first_group_id,
                                  CsvApplGroupPermsEntry* perms) noexcept {
    CsvServer* t = CsSession(target);
    if (t == nullptr) return CsNoSession();
    // The receiving entry must belong to the target session, while the permission row may come
    // from another one, which is how rows move between servers.
    CsvApplGroupEntry* e = EntryOf(t, target_entry);
    CsvApplGroupPermsEntry* p = PermsOf(perms);
    if (e == nullptr || p == nullptr) return CsRefused(t, kCsKindApplGroupIdAdd);
    // The holder on the target server: the user or group the entry refers
    // to, else the one of the same name as the row's holder. Without one
    // the row has no holder there.
    KovIdApplGroup& row = *p->row;
    KovId holder = 0;
    if (!CsRowHolderOn(t, p->session, row.id, first_group_id, p->user, p->group, &holder)) {
        // Without a holder nothing is sent, and the failure is set by hand because there is no
        // return code to convert.
        CsvStatus status = CsStatusStart(t);
        return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NO_FOLDER_FOUND);
    }
    // The row belongs to the source's list and is only lent to this request. If its id is 7 and
    // the holder on the target is 12, it carries 12 during the call and 7 again afterwards,
    // whether or not the server accepted it. A source list left with 12 would name the wrong
    // holder.
    const KovId own = row.id;
    row.id = holder;
    CsvStatus status = CsStatusStart(t);
    KovCS rc;
    {
        CsRequest running(t);
        rc = CsOps().req.applgroup_id_add(&t->conn, e->group->agid, holder, &row);
    }
    row.id = own;
    return CsConvertReturnCode(&status, t, rc, kCsKindApplGroupIdAdd);
}
