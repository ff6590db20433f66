// Annotations: the rows of "ZELANN" (see zelann.h). Statements, binding,
// error classification, batched deletes, the cancel protocol and the cursor
// are the shared row access of zelcatrow; this unit holds the table's
// columns, its statement texts, the binary columns (the 32 reserved bytes
// and the picture), which a column table does not describe and which are
// bound in place, and the conditions of its deletes.
//
// Lengths from outside are never trusted: a picture to store must be at
// most 1 MiB and present when its length says so, and a stored picture is
// copied out only up to the fetch buffer, a longer one (which the database
// may hold) failing the read with 8 rather than being cut.

#include "catalog/zelann.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kUnit = "zelann";
constexpr int kReservedSize = 32;

// One parameter of a write: a value bound by copy, or binary data bound in
// place (`binary` set) with its SQL type and length.
struct Param {
    KovDBParam value;
    const void* binary = nullptr;
    ZelSQLSMALLINT sql_type = 0;
    ZelSQLLEN length = 0;
};

Param Value(KovDBParam value) {
    return {value};
}

// A uint32 field bound as the INTEGER column it is stored in.
KovDBParam Word(const std::uint32_t* value) {
    return KovDBParam::Int(reinterpret_cast<const std::int32_t*>(value));
}

// The SQL type a picture is bound as on the record's engine.
ZelSQLSMALLINT PictureType(KovServer* server) {
    return KovDBP_Context(server)->kind == kKovDBOrvex ? ZEL_SQL_BLOB : ZEL_SQL_LONGVARBINARY;
}

// Binds the parameters of a write in their order.
int BindAll(KovDBStmt* st, const std::vector<Param>& params) {
    int number = 0;
    for (const Param& p : params) {
        ++number;
        int rc = p.binary
                     ? st->BindBuffer(
                           number, ZEL_SQL_C_BINARY, p.sql_type, static_cast<ZelSQLULEN>(p.length),
                           const_cast<void*>(p.binary), p.length, st->KeepIndicator(p.length))
                     : st->BindParam(number, p.value);
        if (rc != 0) return rc;
    }
    return 0;
}

// A picture as a write binds it: 8 for a length over 1 MiB or without data.
int PictureParam(KovServer* server, const KovAnn& ann, Param* out) {
    static const unsigned char kNone = 0;
    if (ann.image_len > kKovAnnImageMax || (ann.image_len > 0 && !ann.image_buf))
        return kKovCSNotPossible;
    *out = {KovDBParam::Int(nullptr), ann.image_len > 0 ? ann.image_buf : &kNone,
            PictureType(server), static_cast<ZelSQLLEN>(ann.image_len)};
    return 0;
}

Param Reserved(const KovAnn& ann) {
    return {KovDBParam::Int(nullptr), ann.reserved, ZEL_SQL_VARBINARY, kReservedSize};
}

// The document's location: object name, offsets and lengths.
void HandleParams(const KovDocHandle& h, std::vector<Param>* params) {
    params->push_back(Value(KovDBParam::Text(h.doc_name, 11)));
    for (const std::uint32_t* v : {&h.doc_off, &h.doc_len, &h.comp_off, &h.comp_len})
        params->push_back(Value(Word(v)));
}

constexpr const char* kLocation =
    "doc_name = ? AND doc_off = ? AND doc_len = ? AND comp_off = ? AND comp_len = ?";

// A fetched annotation: the record's fields at their offsets, then the text,
// the binary columns and their indicators. About 1.06 MB, allocated
// unzeroed once per open query: DeliverAnn reads the binary columns only as
// far as their indicators say the fetch wrote them.
struct AnnRow {
    KovAnn ann;
    char text[kKovDBLongTextMax + 1];
    ZelSQLLEN reserved_ind;
    ZelSQLLEN image_ind;
    unsigned char reserved[kReservedSize];
    unsigned char image[kKovAnnImageMax];
};
static_assert(offsetof(AnnRow, ann) == 0);

#define ANN_FIELD(f) offsetof(KovAnn, f)
// What the query selects before its two binary columns (reserved,
// image_buf), the text last of all.
constexpr KovDBColumn kAnnRead[] = {
    {"id", kKovDBInt, 0, ANN_FIELD(id)},
    {"userid", kKovDBText, 128, ANN_FIELD(userid)},
    {"time_stamp", kKovDBDate, 0, ANN_FIELD(time_stamp)},
    {"page", kKovDBInt, 0, ANN_FIELD(page)},
    {"type", kKovDBInt, 0, ANN_FIELD(type)},
    {"x_off", kKovDBInt, 0, ANN_FIELD(x_off)},
    {"y_off", kKovDBInt, 0, ANN_FIELD(y_off)},
    {"table_name", kKovDBText, 18, ANN_FIELD(table_name)},
    {"doc_exp_date", kKovDBDate, 0, ANN_FIELD(doc_exp_date)},
    {"text_buf", kKovDBLongText, kKovDBLongTextMax, offsetof(AnnRow, text)},
};
// The existence check reads the owner alone.
constexpr KovDBColumn kAnnId[] = {kAnnRead[0]};
#undef ANN_FIELD
constexpr int kTextColumn = 9;
static_assert(sizeof(KovAnn::userid) == 129 && sizeof(KovAnn::table_name) == 19);
static_assert(sizeof(KovAnn::page) == 4 && sizeof(KovAnn::type) == 4);

int BindBinaryResults(KovDBStmt* st, void* buffer) {
    auto* row = static_cast<AnnRow*>(buffer);
    int rc = st->BindResult(kTextColumn + 2, ZEL_SQL_C_BINARY, row->reserved, kReservedSize,
                            &row->reserved_ind);
    if (rc == 0)
        rc = st->BindResult(kTextColumn + 3, ZEL_SQL_C_BINARY, row->image, kKovAnnImageMax,
                            &row->image_ind);
    return rc;
}

int DeliverAnn(const KovDBRow& row, void* record, std::uint32_t) {
    static constexpr const char* kFn = "KovDBP_AnnQuery";
    const auto* r = static_cast<const AnnRow*>(row.record());
    auto* out = static_cast<KovAnn*>(record);
    row.CopyTo(out, 0, kTextColumn);
    std::memset(out->reserved, 0, sizeof out->reserved);
    if (r->reserved_ind > 0)
        std::memcpy(out->reserved, r->reserved,
                    r->reserved_ind < kReservedSize ? static_cast<std::size_t>(r->reserved_ind)
                                                    : kReservedSize);
    const ZelSQLLEN length = r->image_ind > 0 ? r->image_ind : 0;
    if (length > static_cast<ZelSQLLEN>(kKovAnnImageMax)) {
        KovDBP_TraceError(kFn, "Stored picture too long (id=%d, length=%lld)", out->id,
                          static_cast<long long>(length));
        return kKovCSNotPossible;
    }
    if (int rc = KovCAT_HeapText(row, kTextColumn, r->text, &out->text_buf); rc != 0)
        return KovCAT_OutOfMemory(kFn);
    if (length > 0) {
        out->image_buf = std::malloc(static_cast<std::size_t>(length));
        if (!out->image_buf) {
            std::free(out->text_buf);
            out->text_buf = nullptr;
            return KovCAT_OutOfMemory(kFn);
        }
        std::memcpy(out->image_buf, r->image, static_cast<std::size_t>(length));
    }
    out->image_len = static_cast<std::uint32_t>(length);
    return 0;
}

int Found(const KovDBRow&, void*, std::uint32_t) {
    return 0;
}

}  // namespace

int KovDB_AnnAdd(KovServer* server, const KovApplGroup* group, const KovDoc* doc,
                 const KovAnn* ann) {
    static constexpr const char* kFn = "KovDB_AnnAdd";
    KovDBP_TraceEntry(kFn, "Adding new annotation (id=%d, userid=%s, agid=%d) by user=%s",
                      ann ? ann->id : 0, ann ? ann->userid : "", group ? group->agid : 0,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, group && doc && doc->handle && ann, [&] {
        Param picture;
        if (int rc = PictureParam(server, *ann, &picture); rc != 0) return rc;
        std::vector<Param> params = {Value(KovDBParam::Int(&ann->id)),
                                     Value(KovDBParam::Text(ann->userid, 128)),
                                     Value(KovDBParam::Int(&group->agid))};
        HandleParams(*doc->handle, &params);
        params.push_back(Value(KovDBParam::Date(&ann->time_stamp)));
        params.push_back(Value(Word(&ann->page)));
        params.push_back(Value(Word(&ann->type)));
        params.push_back(Value(KovDBParam::Int(&ann->x_off)));
        params.push_back(Value(KovDBParam::Int(&ann->y_off)));
        params.push_back(Reserved(*ann));
        params.push_back(Value(KovDBParam::LongText(ann->text_buf)));
        params.push_back(picture);
        params.push_back(Value(KovDBParam::Text(ann->table_name, 18)));
        params.push_back(Value(KovDBParam::Date(&ann->doc_exp_date)));
        KovCatWrite write{kUnit, kFn, KovDBP_InsertSql(KovCAT_Table(server, kKovTblAnn), 18), {}};
        write.bind = [&](KovDBStmt* st) { return BindAll(st, params); };
        return KovCAT_Write(server, write);
    });
}

int KovDBP_AnnQuery(KovServer* server, const KovDocHandle* handle, KovAgid agid,
                    const char* sec_ids, int full, KovAnn* ann) {
    static constexpr const char* kFn = "KovDBP_AnnQuery";
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorAnn);
    const bool open = !full || !cursor || cursor->state != 1;
    if (open)
        KovDBP_TraceEntry(kFn, "Querying annotation %s (agid=%d, doc_name='%s', ids='%s')",
                          full ? "" : "id", agid, handle ? handle->doc_name : "null",
                          sec_ids ? sec_ids : "null");
    else
        KovDBP_TraceEnter(kFn);
    return KovCAT_Guarded(server, kFn, ann && cursor && (handle || !open), [&] {
        ann->text_buf = nullptr;
        ann->image_buf = nullptr;
        ann->image_len = 0;
        // The existence check runs in a cursor of its own, so a query left
        // open is not disturbed.
        KovDBQueryCursor one;
        KovCatQuery q{kUnit, kFn, kKovCatCursorAnn};
        q.open = open;
        q.record = ann;
        q.cancellable = 1;
        q.deliver = full ? DeliverAnn : Found;
        if (!full) {
            q.cursor = &one;
            q.single_row = 1;
        }
        std::vector<std::int32_t> ids;
        if (open) {
            q.sql = std::string("SELECT ") +
                    (full ? KovDBP_ColumnList(server, kAnnRead) + ", reserved, image_buf"
                          : std::string("id")) +
                    " FROM " + KovCAT_Table(server, kKovTblAnn) + " WHERE agid = ? AND " +
                    kLocation;
            // The public annotations and those of the listed ids; the
            // existence check wants one row.
            if (int n =
                    KovDBP_SplitIds(server, sec_ids, 0, &q.sql, 1, full ? 0 : -1, nullptr, &ids);
                n < 0)
                return KovDBP_SplitIdsRc(n);
            std::vector<Param> params = {Value(KovDBParam::Int(&agid))};
            HandleParams(*handle, &params);
            for (const Param& p : params) q.params.push_back(p.value);
            for (const std::int32_t& id : ids) q.params.push_back(KovDBParam::Int(&id));
            // The existence check runs once per document hit of a search:
            // executed directly, it saves the driver a second round.
            q.prepare = full;
            if (full) {
                q.columns = kAnnRead;
                q.record_size = sizeof(AnnRow);
                q.bind_more = BindBinaryResults;
            } else {
                q.columns = kAnnId;
                q.record_size = sizeof(KovAnn);
            }
        }
        return KovCAT_Query(server, &q);
    });
}

int KovDB_AnnQuery(KovServer* server, KovAgid agid, const KovDocHandle* handle, const char* sec_ids,
                   KovAnn* ann) {
    static constexpr const char* kFn = "KovDB_AnnQuery";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_AnnQuery(server, handle, agid, sec_ids, 1, ann));
}

int KovDB_AnnQueryNext(KovServer* server, KovAnn* ann) {
    return KovCAT_QueryNext(server, "KovDB_AnnQueryNext", kKovCatCursorAnn,
                            [&] { return KovDBP_AnnQuery(server, nullptr, 0, nullptr, 1, ann); });
}

int KovDB_AnnCount(KovServer* server, KovAgid agid, const KovDocHandle* handle, const char* sec_ids,
                   std::int32_t* count) {
    static constexpr const char* kFn = "KovDB_AnnCount";
    KovDBP_TraceEnter(kFn);
    KovAnn scratch{};
    const int rc = KovDBP_AnnQuery(server, handle, agid, sec_ids, 0, &scratch);
    if (count) *count = rc == 0 ? 1 : 0;
    return KovDBP_TraceReturn(kFn, count ? rc : 6);
}

int KovDB_AnnUpdate(KovServer* server, const KovApplGroup* group, const KovDoc* doc,
                    const KovAnn* ann) {
    static constexpr const char* kFn = "KovDB_AnnUpdate";
    KovDBP_TraceEntry(kFn, "Updating an annotation (id=%d, userid=%s, agid=%d) by user=%s",
                      ann ? ann->id : 0, ann ? ann->userid : "", group ? group->agid : 0,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, group && doc && doc->handle && ann, [&] {
        const bool graphic = (ann->type & kKovAnnGraphic) != 0;
        std::vector<Param> params = {Value(KovDBParam::Int(&ann->x_off)),
                                     Value(KovDBParam::Int(&ann->y_off))};
        if (graphic) {
            Param picture;
            if (int rc = PictureParam(server, *ann, &picture); rc != 0) return rc;
            params.push_back(Value(KovDBParam::LongText(ann->text_buf)));
            params.push_back(picture);
        }
        params.push_back(Reserved(*ann));
        params.push_back(Value(KovDBParam::Text(ann->userid, 128)));
        params.push_back(Value(KovDBParam::Int(&ann->id)));
        params.push_back(Value(KovDBParam::Int(&group->agid)));
        HandleParams(*doc->handle, &params);
        params.push_back(Value(KovDBParam::Date(&ann->time_stamp)));
        KovCatWrite write{kUnit,
                          kFn,
                          std::string("UPDATE ") + KovCAT_Table(server, kKovTblAnn) +
                              " SET x_off = ?, y_off = ?, " +
                              (graphic ? "text_buf = ?, image_buf = ?, " : "") +
                              "reserved = ? WHERE userid = ? AND id = ? AND agid = ? AND " +
                              kLocation + " AND time_stamp = ?",
                          {}};
        write.no_data = kKovCatNoData11;
        write.bind = [&](KovDBStmt* st) { return BindAll(st, params); };
        return KovCAT_Write(server, write);
    });
}

int KovDBP_AnnDelete(KovServer* server, const KovApplGroup* group, const KovLoad* load,
                     const KovDoc* doc, const KovAnn* ann, const char* table_name, KovId id,
                     KovDateType exp_limit) {
    static constexpr const char* kFn = "KovDBP_AnnDelete";
    KovDBP_TraceEntry(kFn,
                      "Deleting ann (id=%d, agid=%d, load_name=%s, table_name=%s, exp_date=%lld) "
                      "by user %s",
                      id, group ? group->agid : 0, load ? load->name : "",
                      table_name ? table_name : "", static_cast<long long>(exp_limit),
                      KovDBP_TraceUser(server));
    const KovDocHandle* handle = doc ? doc->handle : nullptr;
    // An owner or a group must narrow the delete: load ids and segment
    // tables repeat in every group.
    const bool by_owner = id != 0 || ann;
    const bool ok = (by_owner || group) && (!doc || handle) && (!ann || handle);
    return KovCAT_Guarded(server, kFn, ok, [&] {
        KovCatWrite write{
            kUnit,
            kFn,
            std::string("DELETE FROM ") + KovCAT_Table(server, kKovTblAnn) + " WHERE ",
            {}};
        bool first = true;
        auto add = [&](const char* condition) {
            write.sql += std::string(first ? "" : "AND ") + condition;
            first = false;
        };
        std::string pattern;
        if (by_owner) {
            add("id = ? ");
            write.params.push_back(KovDBParam::Int(&id));
        }
        if (group) {
            add("agid = ? ");
            write.params.push_back(KovDBParam::Int(&group->agid));
        }
        if (load) {
            // The object names of a load start with its name.
            pattern = std::string(load->name) + "%";
            add("doc_name LIKE ? ");
            write.params.push_back(KovDBParam::Text(pattern.c_str(), 12));
        }
        if (table_name) {
            add("table_name = ? ");
            write.params.push_back(KovDBParam::Text(table_name, 18));
        }
        if (exp_limit != 0) {
            add("doc_exp_date BETWEEN 0 AND ? ");
            write.params.push_back(KovDBParam::Date(&exp_limit));
        }
        if (handle) {
            add((std::string(kLocation) + " ").c_str());
            std::vector<Param> location;
            HandleParams(*handle, &location);
            for (const Param& p : location) write.params.push_back(p.value);
        }
        if (ann) {
            add("userid = ? AND time_stamp = ? ");
            write.params.push_back(KovDBParam::Text(ann->userid, 128));
            write.params.push_back(KovDBParam::Date(&ann->time_stamp));
        }
        write.direct = 1;
        write.no_data = kKovCatNoData11;
        return KovCAT_Write(server, write);
    });
}

int KovDBP_AnnDeleteLoads(KovServer* server, const KovApplGroup* group, std::uint16_t num_loads,
                          const KovLoad* loads) {
    static constexpr const char* kFn = "KovDBP_AnnDeleteLoads";
    KovDBP_TraceEntry(kFn, "Deleting annotation with loads (agid=%d, num_loads=%d) by user=%s",
                      group ? group->agid : 0, num_loads, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, group && loads && num_loads > 0, [&] {
        KovCatBatch batch{kUnit, kFn};
        batch.head = std::string("DELETE FROM ") + KovCAT_Table(server, kKovTblAnn) +
                     " WHERE agid = ? AND (";
        batch.fixed = {KovDBParam::Int(&group->agid)};
        batch.count = num_loads;
        batch.size = KovCAT_BatchRuns;
        batch.clause = [](std::size_t n) {
            std::string terms;
            for (std::size_t i = 0; i < n; ++i)
                terms += i ? " OR doc_name LIKE ?" : "doc_name LIKE ?";
            return terms + ")";
        };
        batch.bind = [&](KovDBStmt* st, std::size_t i) {
            const std::string pattern = std::string(loads[i].name) + "%";
            return st->BindParam(KovDBParam::Text(pattern.c_str(), 12));
        };
        return KovCAT_BatchDelete(server, batch);
    });
}

int KovDB_AnnDelete(KovServer* server, const KovApplGroup* group, std::uint16_t num_loads,
                    const KovLoad* loads, const KovDoc* doc, const KovAnn* ann,
                    const char* table_name, KovId id, KovDateType exp_limit) {
    static constexpr const char* kFn = "KovDB_AnnDelete";
    KovDBP_TraceEnter(kFn);
    if (num_loads > 1)
        return KovDBP_TraceReturn(kFn, KovDBP_AnnDeleteLoads(server, group, num_loads, loads));
    const KovLoad* load = num_loads == 1 ? loads : nullptr;
    return KovDBP_TraceReturn(
        kFn, KovDBP_AnnDelete(server, group, load, doc, ann, table_name, id, exp_limit));
}
