// The application-group catalogue: the rows of groups, their fields and
// aliases, and their permissions (see zelag.h). Statements, binding, error
// classification and cursors are the shared row access of zelcatrow; this
// unit holds the tables' column tables and the rules of the families.
//
// The group row and the permission rows classify a failed execute with
// default 5 (a duplicate key is "exists") and trace it as a warning; the
// field and alias rows, which a group write adds many of through one
// prepared statement, classify with default 6 and trace as errors.

#include "catalog/zelag.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zelcond.h"
#include "db/zeldbdef.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kUnit = "zelag";

// --- Column tables -----------------------------------------------------------------

#define AG_FIELD(f) offsetof(KovApplGroup, f)
constexpr KovDBColumn kAgName{"name", kKovDBText, 60, AG_FIELD(name)};
constexpr KovDBColumn kAgDescription{"description", kKovDBText, 120, AG_FIELD(description)};
constexpr KovDBColumn kAgId{"agid", kKovDBInt, 0, AG_FIELD(agid)};
constexpr KovDBColumn kAgInternal{"agid_name", kKovDBText, 8, AG_FIELD(agid_name)};
constexpr KovDBColumn kAgDbSeg{"db_seg", kKovDBByte, 1, AG_FIELD(db_seg)};
constexpr KovDBColumn kAgAnnType{"ann_type", kKovDBByte, 1, AG_FIELD(ann_type)};
constexpr KovDBColumn kAgExpiry{"db_exp_date", kKovDBInt, 0, AG_FIELD(db_exp_date)};
constexpr KovDBColumn kAgMigration{"db_mgrt_date", kKovDBInt, 0, AG_FIELD(db_mgrt_date)};
constexpr KovDBColumn kAgCacheDoc{"sm_cache_doc", kKovDBInt, 0, AG_FIELD(sm_cache_doc)};
constexpr KovDBColumn kAgLog{"log", kKovDBInt, 0, AG_FIELD(log)};
constexpr KovDBColumn kAgCacheMigration{"mgrt_cache_date", kKovDBInt, 0, AG_FIELD(mgrt_cache_date)};
constexpr KovDBColumn kAgReimport{"reimport_exp_date", kKovDBInt, 0, AG_FIELD(reimport_exp_date)};
constexpr KovDBColumn kAgSid{"sid", kKovDBInt, 0, AG_FIELD(sid)};
constexpr KovDBColumn kAgExpiryType{"expiry_type", kKovDBByte, 1, AG_FIELD(exp_type)};
constexpr KovDBColumn kAgSegRows{"seg_rows", kKovDBInt, 0, AG_FIELD(seg_rows)};
constexpr KovDBColumn kAgObjSize{"obj_size", kKovDBInt, 0, AG_FIELD(obj_size)};
constexpr KovDBColumn kAgType{"type", kKovDBShort, 0, AG_FIELD(type)};
constexpr KovDBColumn kAgUpdUser{"upd_userid", kKovDBText, 128, AG_FIELD(upd_userid)};
constexpr KovDBColumn kAgUpdDate{"upd_date", kKovDBDate, 0, AG_FIELD(upd_date)};
constexpr KovDBColumn kAgLastDoc{"last_doc_date", kKovDBDate, 0, AG_FIELD(last_doc_date)};
constexpr KovDBColumn kAgMigrServer{"migr_srvr_str", kKovDBText, 254, AG_FIELD(migr_srvr_str)};
constexpr KovDBColumn kAgCacheDelta{"sm_cache_delta", kKovDBInt, 0, AG_FIELD(sm_cache_delta)};
constexpr KovDBColumn kAgDatabase{"database_name", kKovDBText, 8, AG_FIELD(database_name)};
#undef AG_FIELD

// The values of a new ZELAG row in table order: a marker for each bound
// column (kGroupInsert, in this order), and the starting values of the
// load number, the resource-id counter, the load-id suffix and the
// segment-id counter.
constexpr const char* kGroupValues[] = {"?", "?", "?", "?",     "?", "?", "?", "?", "?",
                                        "1", "1", "?", "'FAA'", "?", "?", "?", "?", "?",
                                        "0", "?", "?", "?",     "?", "?", "?", "?", "?"};
constexpr KovDBColumn kGroupInsert[] = {
    kAgName,    kAgDescription, kAgId,         kAgInternal,   kAgDbSeg,          kAgAnnType,
    kAgExpiry,  kAgMigration,   kAgCacheDoc,   kAgLog,        kAgCacheMigration, kAgReimport,
    kAgSid,     kAgExpiryType,  kAgSegRows,    kAgObjSize,    kAgType,           kAgUpdUser,
    kAgUpdDate, kAgLastDoc,     kAgMigrServer, kAgCacheDelta, kAgDatabase};
static_assert(std::size(kGroupValues) == 27 && std::size(kGroupInsert) == 23);

// The columns an update rewrites, after the key: the internal name, the
// database-segment option, the expiry type and the counters never change.
constexpr KovDBColumn kGroupUpdate[] = {
    kAgId,        kAgName,     kAgDescription, kAgAnnType,        kAgExpiry,
    kAgMigration, kAgCacheDoc, kAgLog,         kAgCacheMigration, kAgReimport,
    kAgSid,       kAgSegRows,  kAgObjSize,     kAgType,           kAgUpdUser,
    kAgUpdDate,   kAgLastDoc,  kAgMigrServer,  kAgCacheDelta,     kAgDatabase};
constexpr KovCatTable kGroupUpdates{kKovTblAg, kGroupUpdate, 1};

#define FIELD(f) offsetof(KovFieldFixedInfo, f)
// The columns of a ZELAGFLD row after its group id and field number.
constexpr KovDBColumn kFieldColumns[] = {
    {"name", kKovDBText, 18, FIELD(name)},
    {"type", kKovDBByte, 1, FIELD(type)},
    {"qual", kKovDBByte, 1, FIELD(qual)},
    {"mask", kKovDBShort, 0, FIELD(mask)},
    {"string_type", kKovDBByte, 1, FIELD(fixed_info.string_type)},
    {"string_len", kKovDBShort, 0, FIELD(fixed_info.string_len)},
    {"string_case", kKovDBByte, 1, FIELD(fixed_info.string_case)},
    {"leading", kKovDBText, 8, FIELD(leading)},
    {"strip", kKovDBText, 8, FIELD(strip)},
    {"trailing", kKovDBText, 8, FIELD(trailing)},
};
// What an update of an existing field rewrites.
constexpr KovDBColumn kFieldUpdate[] = {
    {"mask", kKovDBShort, 0, FIELD(mask)},
    {"leading", kKovDBText, 8, FIELD(leading)},
    {"strip", kKovDBText, 8, FIELD(strip)},
    {"trailing", kKovDBText, 8, FIELD(trailing)},
};
#undef FIELD
constexpr KovCatTable kFields{kKovTblAgFld, kFieldColumns, 0};
constexpr KovCatTable kFieldUpdates{kKovTblAgFld, kFieldUpdate, 0};

// The group row: a duplicate is "exists", failures are warnings. Field and
// alias rows: default 6, failures are errors.
constexpr KovCatHow kGroupWrite{.default_rc = 5, .warn = 1};
constexpr KovCatHow kFieldWrite{};

}  // namespace

// --- Groups ---------------------------------------------------------------------------

int KovDB_GetNextAgid(KovServer* server, KovAgid* agid) {
    static constexpr const char* kFn = "KovDB_GetNextAgid";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, agid ? KovDBP_GetNextId(server, agid) : 6);
}

namespace {

// One pass over fields [from, to) of `group`: inserted with their group id
// and number, or their changeable columns rewritten.
int FieldPass(KovServer* server, const char* fn, bool insert, const KovApplGroup* group,
              std::size_t from, std::size_t to) {
    if (from >= to) return 0;
    const char* table = KovCAT_Table(server, kKovTblAgFld);
    std::int16_t number = 0;
    const std::string sql =
        insert ? KovDBP_InsertSql(table, 2 + static_cast<int>(std::size(kFieldColumns)))
               : std::string("UPDATE ") + table +
                     " SET mask = ?, leading = ?, strip = ?, trailing = ? WHERE agid = ? AND "
                     "field = ?";
    return KovCAT_WriteRows(server, kUnit, fn, sql, kFieldWrite, to - from, [&](std::size_t i) {
        number = static_cast<std::int16_t>(from + i);
        const KovFieldFixedInfo* field = &group->fields[from + i];
        std::vector<KovDBParam> params;
        if (insert) params = {KovDBParam::Int(&group->agid), KovDBParam::Short(&number)};
        for (const KovDBParam& p : KovCAT_Fields(insert ? kFields : kFieldUpdates, field))
            params.push_back(p);
        if (!insert) {
            params.push_back(KovDBParam::Int(&group->agid));
            params.push_back(KovDBParam::Short(&number));
        }
        return params;
    });
}

// Removes the field rows of the group from position `count` on: those of
// fields an update no longer has. Finding none is success.
int DropFieldsFrom(KovServer* server, const char* fn, const KovApplGroup* group,
                   std::int16_t count) {
    KovCatWrite drop{kUnit, fn, {}, {}};
    drop.sql = std::string("DELETE FROM ") + KovCAT_Table(server, kKovTblAgFld) +
               " WHERE agid = ? AND field >= ?";
    drop.params = {KovDBParam::Int(&group->agid), KovDBParam::Short(&count)};
    drop.direct = kFieldWrite.direct;
    drop.default_rc = kFieldWrite.default_rc;
    drop.no_data = kKovCatNoDataOk;
    return KovCAT_Write(server, drop);
}

// The field passes of a group write: every field of a new group; for an
// update the fields the old group had, then the ones it lacked, and the
// rows of fields beyond the new count go, so that the rows always match
// the group's fields.
int WriteFields(KovServer* server, const char* fn, int add, const KovApplGroup* group,
                const KovApplGroup* old) {
    const std::size_t count = group->field_count;
    if (add) return FieldPass(server, fn, true, group, 0, count);
    int rc = 0;
    if (old && old->field_count < count) {
        rc = FieldPass(server, fn, false, group, 0, old->field_count);
        if (rc == 0) rc = FieldPass(server, fn, true, group, old->field_count, count);
    } else {
        rc = FieldPass(server, fn, false, group, 0, count);
    }
    return rc != 0 ? rc : DropFieldsFrom(server, fn, group, static_cast<std::int16_t>(count));
}

}  // namespace

int KovDBP_ApplGroupAddUpdate(KovServer* server, int add, const KovApplGroup* group,
                              const KovApplGroup* old) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDBP_ApplGroupAddUpdate";
    KovDBP_TraceEntry(
        kFn,
        add ? "Adding an appl group (ag[%d, %s], agid_name=%s, flds_num=%d) by user %s"
            : "Updating an appl group (ag[%d, %s], agid_name=%s, flds_num=%d) by "
              "user %s",
        group ? group->agid : 0, group ? group->name : "", group ? group->agid_name : "",
        group ? group->field_count : 0, KovDBP_TraceUser(server));
    const bool ok = group && (group->field_count == 0 || group->fields);
    return KovCAT_Guarded(server, kFn, ok, [&] {
        int rc;
        if (add) {
            std::string sql =
                std::string("INSERT INTO ") + KovCAT_Table(server, kKovTblAg) + " VALUES (";
            for (std::size_t i = 0; i < std::size(kGroupValues); ++i)
                sql += std::string(i ? ", " : "") + kGroupValues[i];
            rc = KovCAT_Write(
                server, {kUnit, kFn, sql + ")", KovCAT_Fields({kKovTblAg, kGroupInsert, 0}, group),
                         kGroupWrite.direct, kGroupWrite.default_rc, kGroupWrite.no_data,
                         kGroupWrite.warn});
        } else {
            rc = KovCAT_Update(server, kUnit, kFn, kGroupUpdates, group, kGroupWrite);
        }
        if (rc != 0 || group->field_count == 0) return rc;
        if ((rc = WriteFields(server, kFn, add, group, old)) != 0) return rc;
        // The aliases are replaced whenever the fields are written.
        rc = KovDBP_ApplGroupFieldAliasesDelete(server, group->agid);
        return rc != 0 ? rc : KovDBP_ApplGroupFieldAliasesAdd(server, group);
    });
}

int KovDB_ApplGroupAdd(KovServer* server, const KovApplGroup* group) {
    static constexpr const char* kFn = "KovDB_ApplGroupAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplGroupAddUpdate(server, 1, group, nullptr));
}

int KovDB_ApplGroupUpdate(KovServer* server, const KovApplGroup* group, const KovApplGroup* old) {
    static constexpr const char* kFn = "KovDB_ApplGroupUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplGroupAddUpdate(server, 0, group, old));
}

int KovDBP_ApplGroupFieldAliasesAdd(KovServer* server, const KovApplGroup* group) {
    static constexpr const char* kFn = "KovDBP_ApplGroupFieldAliasesAdd";
    KovDBP_TraceEntry(kFn, "Adding an appl group field alias (ag[%d, %s], flds_num=%d) by user %s",
                      group ? group->agid : 0, group ? group->name : "",
                      group ? group->field_count : 0, KovDBP_TraceUser(server));
    const bool ok = group && (group->field_count == 0 || group->fields);
    return KovCAT_Guarded(server, kFn, ok, [&] {
        // Every pair of every field, as (field, pair).
        std::vector<std::pair<std::int16_t, std::uint16_t>> pairs;
        for (std::uint16_t f = 0; f < group->field_count; ++f) {
            const KovFieldFixedInfo& field = group->fields[f];
            if (field.alias_count > 0 && (!field.int_alias || !field.ext_alias))
                return kKovCSFailed;
            for (std::uint16_t a = 0; a < field.alias_count; ++a)
                pairs.emplace_back(static_cast<std::int16_t>(f), a);
        }
        const std::string sql = KovDBP_InsertSql(KovCAT_Table(server, kKovTblAgFldAlias), 4);
        return KovCAT_WriteRows(
            server, kUnit, kFn, sql, kFieldWrite, pairs.size(), [&](std::size_t i) {
                const KovFieldFixedInfo& field = group->fields[pairs[i].first];
                const std::uint16_t a = pairs[i].second;
                return std::vector<KovDBParam>{KovDBParam::Int(&group->agid),
                                               KovDBParam::Short(&pairs[i].first),
                                               KovDBParam::Text(field.int_alias[a], 254),
                                               KovDBParam::Text(field.ext_alias[a], 254)};
            });
    });
}

int KovDBP_ApplGroupFieldAliasesDelete(KovServer* server, KovAgid agid) {
    static constexpr const char* kFn = "KovDBP_ApplGroupFieldAliasesDelete";
    KovDBP_TraceEntry(kFn, "Deleting an appl group field alias (agid=%d) by user %s", agid,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const KovCatKey key[] = {{"agid", &agid}};
        return KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblAgFldAlias, key,
                                   {.direct = 1, .no_data = kKovCatNoDataOk});
    });
}

int KovDB_ApplGroupDelete(KovServer* server, KovAgid agid) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDB_ApplGroupDelete";
    KovDBP_TraceEntry(kFn, "Deleting an application group (agid=%d) by user=%s", agid,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const KovCatKey key[] = {{"agid", &agid}};
        int rc = KovDBP_ApplGroupFieldAliasesDelete(server, agid);
        // A group that is not there: classified, 11.
        if (rc == 0) rc = KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblAg, key, {.direct = 1});
        if (rc == 0)
            rc = KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblAgFld, key,
                                     {.direct = 1, .no_data = kKovCatNoDataOk});
        return rc;
    });
}

// --- Permissions --------------------------------------------------------------------------

namespace {

// A permission row as read: the restriction (NULL read as empty), the three
// words and the holder.
struct PermRow {
    char q_restrict[kKovDBLongTextMax + 1];
    std::uint16_t id_perms;
    std::uint16_t doc_perms;
    std::uint16_t ann_perms;
    std::int32_t id;
};
#define PERM_FIELD(f) offsetof(PermRow, f)
constexpr KovDBColumn kPermColumns[] = {
    {"q_restrict", kKovDBLongText, kKovDBLongTextMax, PERM_FIELD(q_restrict)},
    {"id_perms", kKovDBShort, 0, PERM_FIELD(id_perms)},
    {"doc_perms", kKovDBShort, 0, PERM_FIELD(doc_perms)},
    {"ann_perms", kKovDBShort, 0, PERM_FIELD(ann_perms)},
    {"id", kKovDBInt, 0, PERM_FIELD(id)},
};
#undef PERM_FIELD
constexpr int kPermIdColumn = 4;

// The cursor's option: deliver the restriction text.
constexpr std::uint32_t kWithText = 0x1;

// Words of the condition language that are no column names.
bool Keyword(const std::string& upper) {
    for (const char* w : {"AND", "OR", "NOT", "IS", "NULL", "LIKE", "BETWEEN", "IN", "WHERE"})
        if (upper == w) return true;
    return false;
}

// 0 for a restriction the document search can take as its condition (a
// missing or blank one included), else 8: the text of the search
// language, without a leading WHERE and without markers, whose names are
// plain column names.
int CheckRestriction(const char* text) {
    if (!text) return 0;
    std::vector<KovCondToken> tokens;
    if (!KovDBP_CondLex(text, &tokens)) return kKovCSNotPossible;
    if (tokens.front().kind == KovCondTok::kWord && tokens.front().text == "WHERE")
        return kKovCSNotPossible;
    std::string sql;
    std::vector<KovCondValue> values;
    const KovCondNames names = [](const std::string& upper) {
        return Keyword(upper) ? std::string() : upper;
    };
    if (KovDBP_CondSearch(text, names, &sql, &values) != 0) return kKovCSNotPossible;
    for (const KovCondValue& v : values)
        if (v.kind == KovCondValue::kMarker) return kKovCSNotPossible;
    return 0;
}

}  // namespace

int KovDBP_ApplGroupIdAddUpdate(KovServer* server, int add, KovAgid agid, KovId id,
                                const KovIdApplGroup* perms) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDBP_ApplGroupIdAddUpdate";
    KovDBP_TraceEntry(kFn,
                      add ? "Adding an appl grp perms (agid=%d, id=%d, id_perms=%X) by user=%s"
                          : "Updating an appl grp perms (agid=%d, id=%d, id_perms=%X) by user=%s",
                      agid, id, perms ? perms->id_perms : 0u, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, perms != nullptr, [&] {
        if (int rc = CheckRestriction(perms->q_restrict); rc != 0) {
            KovDBP_TraceError(kFn, "Invalid query restriction (agid=%d, id=%d)", agid, id);
            return rc;
        }
        const char* table = KovCAT_Table(server, kKovTblAgPerms);
        const std::vector<KovDBParam> words = {
            KovDBParam::Short(&perms->id_perms), KovDBParam::Short(&perms->doc_perms),
            KovDBParam::Short(&perms->ann_perms), KovDBParam::LongText(perms->q_restrict)};
        KovCatWrite write{kUnit, kFn, {}, {}, 0, 5, kKovCatNoDataCheck, 1};
        if (add) {
            write.sql = KovDBP_InsertSql(table, 6);
            write.params = {KovDBParam::Int(&id), KovDBParam::Int(&agid)};
            write.params.insert(write.params.end(), words.begin(), words.end());
        } else {
            write.sql = std::string("UPDATE ") + table +
                        " SET id_perms = ?, doc_perms = ?, ann_perms = ?, q_restrict = ? WHERE id "
                        "= ? AND agid = ?";
            write.params = words;
            write.params.push_back(KovDBParam::Int(&id));
            write.params.push_back(KovDBParam::Int(&agid));
        }
        return KovCAT_Write(server, write);
    });
}

int KovDB_ApplGroupIdAdd(KovServer* server, KovAgid agid, KovId id, const KovIdApplGroup* perms) {
    static constexpr const char* kFn = "KovDB_ApplGroupIdAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplGroupIdAddUpdate(server, 1, agid, id, perms));
}

int KovDB_ApplGroupIdUpdate(KovServer* server, KovAgid agid, KovId id,
                            const KovIdApplGroup* perms) {
    static constexpr const char* kFn = "KovDB_ApplGroupIdUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplGroupIdAddUpdate(server, 0, agid, id, perms));
}

int KovDB_ApplGroupIdDelete(KovServer* server, KovAgid agid, KovId id) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDB_ApplGroupIdDelete";
    KovDBP_TraceEntry(kFn, "Deleting an appl group permissions (agid=%d, id=%d) by user=%s", agid,
                      id, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const KovCatKey keys[] = {{"agid", &agid}, {"id", &id}};
        // A holder without rows is a plain "not found"; a group without
        // rows is classified.
        return KovCAT_DeleteByKeys(
            server, kUnit, kFn, kKovTblAgPerms, keys,
            {.direct = 1, .no_data = id != 0 ? kKovCatNoData11 : kKovCatNoDataCheck});
    });
}

namespace {

// A read delivers into a working row (a PermRow), turned into the
// caller's record once the read is done.
int DeliverPerm(const KovDBRow& row, void* record, std::uint32_t) {
    row.CopyTo(record);
    return 0;
}

// Another candidate in a read of the applying row: it replaces the row held
// when it applies instead.
int MergePerm(const KovDBRow& row, void* record, std::uint32_t) {
    auto* held = static_cast<PermRow*>(record);
    if (KovCAT_Applies(held->id, row.Int(kPermIdColumn))) row.CopyTo(held);
    return 0;
}
constexpr KovCatFold kApplying{-1, MergePerm};

// A restriction as a record holds it: a copy when it is more than white
// space, else none. 0, or 9 (then none).
int RestrictionText(const char* text, char** out) {
    *out = nullptr;
    bool blank = true;
    for (const char* p = text; *p && blank; ++p)
        blank = std::isspace(static_cast<unsigned char>(*p)) != 0;
    if (blank) return 0;
    *out = strdup(text);
    return *out ? 0 : kKovCSNoMemory;
}

// The record of a row read: the restriction only when asked for.
// 0, or 9 (the record then without text).
int ToRecord(const PermRow& row, bool with_text, KovIdApplGroup* out) {
    out->id = row.id;
    out->id_perms = row.id_perms;
    out->doc_perms = row.doc_perms;
    out->ann_perms = row.ann_perms;
    out->q_restrict = nullptr;
    return with_text ? RestrictionText(row.q_restrict, &out->q_restrict) : 0;
}

}  // namespace

int KovDBP_ApplGroupIdQuery(KovServer* server, KovAgid agid, KovId id, const char* sec_ids,
                            int get_info, int with_text, KovIdApplGroup* perms) {
    static constexpr const char* kFn = "KovDBP_ApplGroupIdQuery";
    KovDBP_TraceEntry(kFn, "Querying application group perms id (agid=%d, id=%d, get_info=%d)",
                      agid, id, get_info);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorApplGroupId);
    return KovCAT_Guarded(server, kFn, perms && cursor, [&] {
        perms->q_restrict = nullptr;
        auto read = std::make_unique<PermRow>();
        KovDBQueryCursor one;
        KovCatQuery q{kUnit, kFn, kKovCatCursorApplGroupId};
        q.open = get_info || cursor->state != 1;
        q.deliver = DeliverPerm;
        q.record = read.get();
        std::vector<std::int32_t> ids;
        if (get_info) {
            // The applying row over every candidate; a read of its own.
            q.cursor = &one;
            q.single_row = 1;
            q.fold = &kApplying;
        }
        if (q.open) {
            q.sql = "SELECT " + KovDBP_ColumnList(server, kPermColumns) + " FROM " +
                    KovCAT_Table(server, kKovTblAgPerms) + " WHERE agid = ?";
            q.params = {KovDBParam::Int(&agid)};
            if (KovCAT_HolderRows(server, sec_ids, &id, &ids, get_info, &q) != 0)
                return kKovCSFailed;
            q.columns = kPermColumns;
            q.record_size = sizeof(PermRow);
            q.options = get_info && !with_text ? 0 : kWithText;
        }
        int rc = KovCAT_Query(server, &q);
        if (rc != 0) return rc;
        const std::uint32_t options = get_info ? q.options : cursor->options;
        rc = ToRecord(*read, (options & kWithText) != 0, perms);
        // A failed copy ends a query of the family as any failure does.
        if (rc != 0 && !get_info) cursor->Close(rc);
        return rc;
    });
}

int KovDB_ApplGroupIdQuery(KovServer* server, KovAgid agid, KovIdApplGroup* perms) {
    static constexpr const char* kFn = "KovDB_ApplGroupIdQuery";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplGroupIdQuery(server, agid, 0, nullptr, 0, 1, perms));
}

int KovDB_ApplGroupIdQueryNext(KovServer* server, KovIdApplGroup* perms) {
    return KovCAT_QueryNext(server, "KovDB_ApplGroupIdQueryNext", kKovCatCursorApplGroupId, [&] {
        return KovDBP_ApplGroupIdQuery(server, 0, 0, nullptr, 0, 1, perms);
    });
}

int KovDB_ApplGroupIdGetInfo(KovServer* server, KovAgid agid, const char* sec_ids, KovId id,
                             int with_text, KovIdApplGroup* perms) {
    static constexpr const char* kFn = "KovDB_ApplGroupIdGetInfo";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(
        kFn, KovDBP_ApplGroupIdQuery(server, agid, id, sec_ids, 1, with_text, perms));
}

// --- Queries ------------------------------------------------------------------------------

namespace {

// A group row of a query as read: the group's columns (the record's own
// fields, at the record's offsets), the counters that are read but not
// delivered, and the permission row joined to it.
struct GroupRow {
    KovApplGroup group;
    std::int32_t load_id;
    std::int32_t resgrp;
    char load_id_suffix[4];
    std::int32_t seg_id;
    std::int32_t perm_id;
    std::int32_t perm_agid;
    std::uint16_t id_perms;
    std::uint16_t doc_perms;
    std::uint16_t ann_perms;
    std::int32_t q_length;
};
static_assert(offsetof(GroupRow, group) == 0);
#define ROW_FIELD(f) offsetof(GroupRow, f)
// ZELAG in table order, then the permission columns.
constexpr KovDBColumn kGroupRead[] = {
    kAgName,
    kAgDescription,
    kAgId,
    kAgInternal,
    kAgDbSeg,
    kAgAnnType,
    kAgExpiry,
    kAgMigration,
    kAgCacheDoc,
    {"load_id", kKovDBInt, 0, ROW_FIELD(load_id)},
    {"resgrp", kKovDBInt, 0, ROW_FIELD(resgrp)},
    kAgLog,
    {"load_id_suffix", kKovDBText, 3, ROW_FIELD(load_id_suffix)},
    kAgCacheMigration,
    kAgReimport,
    kAgSid,
    kAgExpiryType,
    kAgSegRows,
    {"seg_id", kKovDBInt, 0, ROW_FIELD(seg_id)},
    kAgObjSize,
    kAgType,
    kAgUpdUser,
    kAgUpdDate,
    kAgLastDoc,
    kAgMigrServer,
    kAgCacheDelta,
    kAgDatabase,
    {"id", kKovDBInt, 0, ROW_FIELD(perm_id)},
    {"agid", kKovDBInt, 0, ROW_FIELD(perm_agid)},
    {"id_perms", kKovDBShort, 0, ROW_FIELD(id_perms)},
    {"doc_perms", kKovDBShort, 0, ROW_FIELD(doc_perms)},
    {"ann_perms", kKovDBShort, 0, ROW_FIELD(ann_perms)},
    {"q_length", kKovDBInt, 0, ROW_FIELD(q_length)},
};
#undef ROW_FIELD
static_assert(std::size(kGroupRead) == 33);

// A row of a read of one group: the restriction text of the permission row
// comes in the same statement in place of its length, so that the row that
// applies needs no statement of its own.
struct GroupTextRow {
    GroupRow row;
    char q_restrict[kKovDBLongTextMax + 1];
};
static_assert(offsetof(GroupTextRow, row) == 0);
constexpr auto kGroupReadText = [] {
    std::array<KovDBColumn, std::size(kGroupRead)> columns{};
    for (std::size_t i = 0; i + 1 < columns.size(); ++i) columns[i] = kGroupRead[i];
    columns.back() = {"q_restrict", kKovDBLongText, kKovDBLongTextMax,
                      offsetof(GroupTextRow, q_restrict)};
    return columns;
}();
constexpr int kGroupAgidColumn = 2;
constexpr int kGroupPermIdColumn = 27;

// The cursor's options.
constexpr std::uint32_t kReadFields = 0x1;
constexpr std::uint32_t kReadAliases = 0x2;

int DeliverGroup(const KovDBRow& row, void* record, std::uint32_t) {
    row.CopyTo(record);
    return 0;
}

// A further permission row of the same group replaces the one held when it
// applies instead.
int MergeGroup(const KovDBRow& row, void* record, std::uint32_t) {
    auto* held = static_cast<GroupRow*>(record);
    if (KovCAT_Applies(held->perm_id, row.Int(kGroupPermIdColumn))) row.CopyTo(held);
    return 0;
}
constexpr KovCatFold kByGroup{kGroupAgidColumn, MergeGroup};

// The groups whose fields are user ids of 20 characters on the wire.
bool SystemGroup(const char* name) {
    for (const char* g : {"System Log", "System Data Distribution (F/G)",
                          "System Data Distribution (L)", "System Data Distribution (Plim)"})
        if (std::strcmp(name, g) == 0) return true;
    return false;
}

void FreeAliases(KovApplGroup* group) {
    for (std::uint16_t f = 0; group->fields && f < group->field_count; ++f) {
        KovFieldFixedInfo& field = group->fields[f];
        for (std::uint16_t a = 0; a < field.alias_count; ++a) {
            if (field.int_alias) std::free(field.int_alias[a]);
            if (field.ext_alias) std::free(field.ext_alias[a]);
        }
        std::free(field.int_alias);
        std::free(field.ext_alias);
        field.alias_count = 0;
        field.int_alias = nullptr;
        field.ext_alias = nullptr;
    }
}

void FreeFields(KovApplGroup* group) {
    FreeAliases(group);
    std::free(group->fields);
    group->fields = nullptr;
    group->field_count = 0;
}

// A field row as read: the field's columns at the record's offsets, then
// its number.
struct FieldRow {
    KovFieldFixedInfo field;
    std::int16_t number;
};
static_assert(offsetof(FieldRow, field) == 0);
constexpr KovDBColumn kFieldRead[] = {
    {"field", kKovDBShort, 0, offsetof(FieldRow, number)},
    kFieldColumns[0],
    kFieldColumns[1],
    kFieldColumns[2],
    kFieldColumns[3],
    kFieldColumns[4],
    kFieldColumns[5],
    kFieldColumns[6],
    kFieldColumns[7],
    kFieldColumns[8],
    kFieldColumns[9],
};

}  // namespace

int KovDBP_ApplGroupFieldAliasQuery(KovServer* server, KovApplGroup* group, int read_aliases) {
    static constexpr const char* kFn = "KovDBP_ApplGroupFieldAliasQuery";
    KovDBP_TraceEntry(kFn,
                      "Querying application group field alias (agid=%d, name='%s', "
                      "get_field_intext=%d)",
                      group ? group->agid : 0, group ? group->name : "", read_aliases);
    return KovCAT_Guarded(server, kFn, group != nullptr, [&] {
        for (std::uint16_t f = 0; group->fields && f < group->field_count; ++f) {
            group->fields[f].alias_count = 0;
            group->fields[f].int_alias = nullptr;
            group->fields[f].ext_alias = nullptr;
        }
        if (!read_aliases || group->field_count == 0 || !group->fields) return 0;
        const bool mssql = KovDBP_Context(server)->kind == kKovDBMsSql;
        std::string sql = std::string("SELECT field, internal, ") +
                          (mssql ? "[external]" : "external") + " FROM " +
                          KovCAT_Table(server, kKovTblAgFldAlias) + " WHERE agid = ?";
        KovDBP_ReadOnly(server, &sql, 0, 0);

        // The pairs of each field, gathered before they become the record's.
        std::vector<std::vector<std::pair<std::string, std::string>>> pairs(group->field_count);
        KovDBStmt st(server, kUnit, kFn);
        std::int16_t field = 0;
        std::vector<char> internal(255), external(255);
        ZelSQLLEN ind[3] = {};
        int rc = st.Alloc();
        if (rc == 0) rc = st.BindParam(KovDBParam::Int(&group->agid));
        if (rc == 0) rc = st.ExecDirect(std::move(sql));
        if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_SHORT, &field, 2, &ind[0]);
        if (rc == 0) rc = st.BindResult(2, ZEL_SQL_C_CHAR, internal.data(), 255, &ind[1]);
        if (rc == 0) rc = st.BindResult(3, ZEL_SQL_C_CHAR, external.data(), 255, &ind[2]);
        if (rc == 0) {
            rc = KovDBP_EachRow(&st, [&] {
                // A row of a field the group does not have is left out.
                if (field < 0 || field >= group->field_count) {
                    KovDBP_TraceWarn(kFn,
                                     "Alias of a field out of range skipped (agid=%d, field=%d)",
                                     group->agid, field);
                    return 0;
                }
                char in[255], ex[255];
                KovDBP_CopyText(in, sizeof in, internal.data(), ind[1]);
                KovDBP_CopyText(ex, sizeof ex, external.data(), ind[2]);
                pairs[static_cast<std::size_t>(field)].emplace_back(in, ex);
                return 0;
            });
        }
        if ((rc = st.Close(rc)) != 0) return rc;
        for (std::size_t f = 0; f < pairs.size(); ++f) {
            const std::size_t n = pairs[f].size();
            if (n == 0) continue;
            KovFieldFixedInfo& out = group->fields[f];
            out.int_alias = static_cast<char**>(std::calloc(n, sizeof(char*)));
            out.ext_alias = static_cast<char**>(std::calloc(n, sizeof(char*)));
            bool ok = out.int_alias && out.ext_alias;
            for (std::size_t a = 0; ok && a < n; ++a) {
                out.int_alias[a] = strdup(pairs[f][a].first.c_str());
                out.ext_alias[a] = strdup(pairs[f][a].second.c_str());
                out.alias_count = static_cast<std::uint16_t>(a + 1);
                ok = out.int_alias[a] && out.ext_alias[a];
            }
            if (!ok) {
                if (out.alias_count == 0) {
                    std::free(out.int_alias);
                    std::free(out.ext_alias);
                    out.int_alias = out.ext_alias = nullptr;
                }
                FreeAliases(group);
                return KovCAT_OutOfMemory(kFn);
            }
        }
        return 0;
    });
}

int KovDBP_ApplGroupFieldGetInfo(KovServer* server, KovApplGroup* group, int read_aliases) {
    static constexpr const char* kFn = "KovDBP_ApplGroupFieldGetInfo";
    KovDBP_TraceEntry(kFn, "Querying application group fields info (agid=%d, name='%s')",
                      group ? group->agid : 0, group ? group->name : "");
    return KovCAT_Guarded(server, kFn, group != nullptr, [&] {
        group->field_count = 0;
        group->fields = nullptr;
        thread_local KovCatKeptText t_text;
        const std::string table = KovCAT_Table(server, kKovTblAgFld);
        std::string sql = KovCAT_KeptText(server, &t_text, table, [&] {
            std::string text = "SELECT " + KovDBP_ColumnList(server, kFieldRead) + " FROM " +
                               table + " WHERE agid = ?";
            KovDBP_ReadOnly(server, &text, 0, 0);
            return text;
        });
        KovDBStmt st(server, kUnit, kFn);
        KovDBRow row;
        std::vector<KovFieldFixedInfo> read;
        int rc = st.Alloc();
        if (rc == 0) rc = st.BindParam(KovDBParam::Int(&group->agid));
        if (rc == 0) rc = st.ExecDirect(std::move(sql));
        if (rc == 0 && row.Make(kFieldRead, sizeof(FieldRow)) != 0) rc = KovCAT_OutOfMemory(kFn);
        if (rc == 0) rc = row.Bind(&st);
        const bool system = SystemGroup(group->name);
        if (rc == 0) {
            rc = KovDBP_EachRow(&st, [&] {
                FieldRow r{};
                row.CopyTo(&r);
                // A negative number names no position of the array.
                if (r.number < 0) {
                    KovDBP_TraceError(kFn, "Invalid field number (agid=%d, field=%d)", group->agid,
                                      r.number);
                    return kKovCSNotPossible;
                }
                const auto at = static_cast<std::size_t>(r.number);
                if (read.size() <= at) read.resize(at + 1, KovFieldFixedInfo{});
                KovFieldFixedInfo& f = read[at];
                f = r.field;
                f.alias_count = 0;
                f.int_alias = f.ext_alias = nullptr;
                f.fixed_info.reserved = f.fixed_info.string_len;
                if (system &&
                    (std::strcmp(f.name, "userid") == 0 || std::strcmp(f.name, "dd_userid") == 0))
                    f.fixed_info.reserved = 20;
                return 0;
            });
        }
        if ((rc = st.Close(rc)) != 0 || read.empty()) return rc;
        auto* fields =
            static_cast<KovFieldFixedInfo*>(std::malloc(read.size() * sizeof(KovFieldFixedInfo)));
        if (!fields) return KovCAT_OutOfMemory(kFn);
        std::memcpy(fields, read.data(), read.size() * sizeof(KovFieldFixedInfo));
        group->fields = fields;
        group->field_count = static_cast<std::uint16_t>(read.size());
        rc = KovDBP_ApplGroupFieldAliasQuery(server, group, read_aliases);
        if (rc != 0) FreeFields(group);
        return rc;
    });
}

namespace {

// Which permission rows a group read joins: those of a caller's list (and
// the public row), or none at all.
enum class Holders { kJoined, kNone };

// The body of the group reads (see KovDBP_ApplGroupQuery). With
// Holders::kNone the one group `agid` is read with `single` set, whether or
// not any permission row names it, and its permission row is left empty.
int QueryGroups(KovServer* server, const char* name_cond, KovAgid agid, KovFid fid,
                const char* sec_ids, int single, int read_fields, int read_aliases, Holders holders,
                KovApplGroup* group) {
    static constexpr const char* kFn = "KovDBP_ApplGroupQuery";
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorApplGroup);
    const bool open = single || !cursor || cursor->state != 1;
    if (open)
        KovDBP_TraceEntry(kFn,
                          "Querying application group (ag_ws='%s', agid=%d, fid=%d, ids='%s', "
                          "get_fields=%d, get_field_intext=%d)",
                          name_cond ? name_cond : "", agid, fid, sec_ids ? sec_ids : "",
                          read_fields, read_aliases);
    else
        KovDBP_TraceEnter(kFn);
    return KovCAT_Guarded(server, kFn, group && cursor, [&] {
        group->field_count = 0;
        group->fields = nullptr;
        group->id_applgroup.q_restrict = nullptr;
        // A read of one group with its permission rows takes the restriction
        // text with the row (the text part needs no clearing: every fetch
        // writes it).
        const bool with_text = single && holders == Holders::kJoined;
        // The text row is about 33 KB, and so is the fetch buffer of its
        // cursor: taken from the heap and given back on every read of a
        // group (each request's binding makes one) they cost more than the
        // read's own columns. Each thread keeps one of each; a single read
        // ends before it returns, so no read of this thread finds them in
        // use.
        thread_local const std::unique_ptr<GroupTextRow> t_text_row(new GroupTextRow);
        std::unique_ptr<GroupRow> plain_row;
        GroupTextRow* text_row = with_text ? t_text_row.get() : nullptr;
        GroupRow* read = nullptr;
        if (with_text) {
            text_row->row = GroupRow{};
            read = &text_row->row;
        } else {
            plain_row = std::make_unique<GroupRow>();
            read = plain_row.get();
        }
        // A read of one group runs in a cursor of its own, so a query of the
        // family left open is not disturbed.
        thread_local KovDBQueryCursor t_one;
        KovDBQueryCursor& one = t_one;
        // Every way out of a single read leaves the kept cursor closed, so
        // no statement of it stays open until the thread's next read.
        struct Closed {
            KovDBQueryCursor* cursor;
            ~Closed() {
                if (cursor != nullptr && (cursor->stmt.is_open() || cursor->row.made()))
                    cursor->Close(0);
            }
        } closed{single ? &one : nullptr};
        KovCatQuery q{kUnit, kFn, kKovCatCursorApplGroup};
        q.open = open;
        q.deliver = DeliverGroup;
        q.record = read;
        q.fold = &kByGroup;
        if (single) {
            q.cursor = &one;
            q.single_row = 1;
        }
        KovCatNameCond cond;
        std::vector<std::int32_t> ids;
        static constexpr std::int32_t kPublic = 0;
        if (open) {
            bool has_name = false;
            if (name_cond) {
                for (const char* p = name_cond; *p && !has_name; ++p)
                    has_name = !std::isspace(static_cast<unsigned char>(*p));
            }
            if (has_name && KovCAT_ParseNameCond(name_cond, &cond) != 0) {
                KovDBP_TraceError(kFn, "Invalid name condition");
                return kKovCSNotPossible;
            }
            const std::string ag = KovCAT_Table(server, kKovTblAg);
            if (with_text) {
                q.columns = kGroupReadText;
                q.record_size = sizeof(GroupTextRow);
            } else {
                q.columns = kGroupRead;
                q.record_size = sizeof(GroupRow);
            }
            q.options = (read_fields ? kReadFields : 0) | (read_aliases ? kReadAliases : 0);
            if (holders == Holders::kNone) {
                // The permission columns stand empty, in their places.
                q.sql = "SELECT " + ag + ".*, 0, " + ag + ".agid, 0, 0, 0, 0 FROM " + ag +
                        " WHERE " + ag + ".agid = ?";
                q.params.push_back(KovDBParam::Int(&agid));
            } else {
                const std::string perms = KovCAT_Table(server, kKovTblAgPerms);
                const std::string map = KovCAT_Table(server, kKovTblAg2Fol);
                const std::string fol = KovCAT_Table(server, kKovTblFol);
                std::string& sql = q.sql;
                sql = "SELECT " + ag + ".*, " + perms + ".id, " + perms + ".agid, " + perms +
                      ".id_perms, " + perms + ".doc_perms, " + perms + ".ann_perms, ";
                if (with_text)
                    sql += perms + ".q_restrict";
                else
                    sql +=
                        (KovDBP_Context(server)->kind == kKovDBMsSql ? "DATALENGTH(" : "LENGTH(") +
                        perms + ".q_restrict)";
                sql += " FROM " + ag + ", " + perms;
                if (fid != 0) sql += ", " + map + ", " + fol;
                sql += " WHERE";
                bool condition = true;
                if (fid != 0) {
                    if (has_name) sql += " " + ag + ".name " + KovCAT_NameCondSql(cond) + " AND";
                    sql += " " + ag + ".agid = " + map + ".agid AND " + map + ".fid = " + fol +
                           ".fid AND " + fol + ".fid = ? AND " + map + ".aid = 0 AND " + map +
                           ".folder_field = 0";
                } else if (has_name) {
                    sql += " " + ag + ".name " + KovCAT_NameCondSql(cond);
                } else if (agid != 0) {
                    sql += " " + ag + ".agid = ?";
                } else {
                    condition = false;
                }
                sql += std::string(condition ? " AND " : " ") + ag + ".agid = " + perms + ".agid";
                // The rows of a group must come together to be folded. The
                // rows of one group need no order: the row that applies is
                // the same in any order (KovCAT_Applies), and an unordered
                // read spares the engine its sort.
                const bool one_group = fid == 0 && !has_name && agid != 0;
                const std::string tail =
                    one_group ? std::string() : " ORDER BY " + perms + ".agid, " + perms + ".id";
                if (const int n =
                        KovDBP_SplitIds(server, sec_ids, kPublic, &sql, 0, 0, tail.c_str(), &ids);
                    n < 0)
                    return KovDBP_SplitIdsRc(n);
                if (has_name) KovCAT_NameCondParams(cond, &q.params);
                if (fid != 0) {
                    q.params.push_back(KovDBParam::Int(&fid));
                } else if (!has_name && agid != 0) {
                    q.params.push_back(KovDBParam::Int(&agid));
                }
                q.params.push_back(KovDBParam::Int(&kPublic));
                for (const std::int32_t& id : ids) q.params.push_back(KovDBParam::Int(&id));
            }
        }
        int rc = KovCAT_Query(server, &q);
        if (rc != 0) return rc;
        const std::uint32_t options = single ? q.options : cursor->options;

        *group = read->group;
        group->field_count = 0;
        group->fields = nullptr;
        group->appl_count = 0;
        group->appls = nullptr;
        KovIdApplGroup& applying = group->id_applgroup;
        applying = {read->perm_id, read->id_perms, read->doc_perms, read->ann_perms, nullptr};
        if (with_text) {
            if (RestrictionText(text_row->q_restrict, &applying.q_restrict) != 0)
                rc = KovCAT_OutOfMemory(kFn);
        } else if (read->q_length != 0) {
            KovIdApplGroup text{};
            if (KovDB_ApplGroupIdGetInfo(server, read->group.agid, nullptr, read->perm_id, 1,
                                         &text) != 0) {
                rc = 6;
            } else {
                applying.q_restrict = text.q_restrict;
            }
        }
        if (rc == 0 && (options & kReadFields))
            rc = KovDBP_ApplGroupFieldGetInfo(server, group, (options & kReadAliases) != 0);
        if (rc != 0) {
            std::free(applying.q_restrict);
            applying.q_restrict = nullptr;
            if (!single) cursor->Close(rc);
        }
        return rc;
    });
}

}  // namespace

int KovDBP_ApplGroupQuery(KovServer* server, const char* name_cond, KovAgid agid, KovFid fid,
                          const char* sec_ids, int single, int read_fields, int read_aliases,
                          KovApplGroup* group) {
    return QueryGroups(server, name_cond, agid, fid, sec_ids, single, read_fields, read_aliases,
                       Holders::kJoined, group);
}

int KovDB_ApplGroupQuery(KovServer* server, const char* name_cond, KovFid fid, const char* sec_ids,
                         int read_fields, int read_aliases, KovApplGroup* group) {
    static constexpr const char* kFn = "KovDB_ApplGroupQuery";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ApplGroupQuery(server, name_cond, 0, fid, sec_ids, 0,
                                                         read_fields, read_aliases, group));
}

int KovDB_ApplGroupQueryNext(KovServer* server, KovApplGroup* group) {
    return KovCAT_QueryNext(server, "KovDB_ApplGroupQueryNext", kKovCatCursorApplGroup, [&] {
        return KovDBP_ApplGroupQuery(server, nullptr, 0, 0, nullptr, 0, 0, 0, group);
    });
}

int KovDB_ApplGroupGetInfo(KovServer* server, KovAgid agid, const char* sec_ids,
                           KovApplGroup* group) {
    static constexpr const char* kFn = "KovDB_ApplGroupGetInfo";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(
        kFn, KovDBP_ApplGroupQuery(server, nullptr, agid, 0, sec_ids, 1, 1, 1, group));
}

int KovDB_ApplGroupDefinition(KovServer* server, KovAgid agid, KovApplGroup* group) {
    static constexpr const char* kFn = "KovDB_ApplGroupDefinition";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(
        kFn, QueryGroups(server, nullptr, agid, 0, nullptr, 1, 1, 1, Holders::kNone, group));
}
