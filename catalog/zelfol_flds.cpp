// The per-holder settings of a folder's fields in "ZELFOLFLDUSR": written
// for all fields of a folder at once, read back into the folder's field
// entries when a folder is opened, deleted through the permission rows'
// delete (see zelfol.h).
//
// A row is made from an entry by the entry's type letter: defaults become
// texts, the integer limits share two 64-bit columns, decimal limits two
// double columns, and the date settings are kept only for integer fields
// with a date qualifier. All rows of a write go through one statement whose
// 22 parameters are bound once to a staging row; only the row's contents
// change between executions.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "catalog/zelfol.h"
#include "db/zeldbdef.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kUnit = "zelfol";

// Room for a default text: VARCHAR(254) and its terminator.
constexpr int kDefaultSize = 255;
// The most decimal places a "D" default is printed with.
constexpr int kMaxPlaces = 31;

bool IsText(char type) {
    return type == 'S' || type == 'T' || type == 'A';
}

bool IsDateQual(char qual) {
    return qual == 'C' || qual == 'D' || qual == 'T' || qual == 'Z';
}

bool HasDate(const KovFieldInfo& f) {
    return (f.type == 'B' || f.type == 'I' || f.type == 'N') && IsDateQual(f.qual);
}

// One ZELFOLFLDUSR row, in table order: the staging row of a write, and
// (from the field number on) the fetch buffer of a read.
struct Staging {
    std::int32_t id;
    std::int32_t fid;
    std::int16_t field;
    std::uint16_t query_order;
    std::uint16_t dspl_order;
    std::uint16_t sort_order;
    char sort_type;
    std::uint16_t usr_mask;
    std::uint16_t ops;
    std::uint16_t def_op;
    char def_value1[kDefaultSize];
    char def_value2[kDefaultSize];
    std::int64_t min_int;
    std::int64_t max_int;
    char datefmt[61];
    char datedef_type;
    std::int32_t datedef_arg;
    double min_float;
    double max_float;
    std::uint16_t decimal_pt_pos;
    char string_wild;
    char dspl_datefmt[61];
};

// How each column of the staging row is bound.
enum class Kind { kInt, kShort, kByte, kText, kBig, kDouble };
struct Slot {
    Kind kind;
    std::size_t offset;
    int size;  // text columns
};
#define AT(f) offsetof(Staging, f)
constexpr Slot kSlots[22] = {
    {Kind::kInt, AT(id), 0},
    {Kind::kInt, AT(fid), 0},
    {Kind::kShort, AT(field), 0},
    {Kind::kShort, AT(query_order), 0},
    {Kind::kShort, AT(dspl_order), 0},
    {Kind::kShort, AT(sort_order), 0},
    {Kind::kByte, AT(sort_type), 1},
    {Kind::kShort, AT(usr_mask), 0},
    {Kind::kShort, AT(ops), 0},
    {Kind::kShort, AT(def_op), 0},
    {Kind::kText, AT(def_value1), 254},
    {Kind::kText, AT(def_value2), 254},
    {Kind::kBig, AT(min_int), 0},
    {Kind::kBig, AT(max_int), 0},
    {Kind::kText, AT(datefmt), 60},
    {Kind::kByte, AT(datedef_type), 1},
    {Kind::kInt, AT(datedef_arg), 0},
    {Kind::kDouble, AT(min_float), 0},
    {Kind::kDouble, AT(max_float), 0},
    {Kind::kShort, AT(decimal_pt_pos), 0},
    {Kind::kByte, AT(string_wild), 1},
    {Kind::kText, AT(dspl_datefmt), 60},
};
#undef AT
// The first column a read fetches: the field number.
constexpr int kReadFirst = 2;

// The buffer type and byte length of a column.
ZelSQLSMALLINT CType(Kind kind) {
    switch (kind) {
        case Kind::kInt:
            return ZEL_SQL_C_LONG;
        case Kind::kShort:
            return ZEL_SQL_C_SHORT;
        case Kind::kByte:
            return ZEL_SQL_C_BINARY;
        case Kind::kText:
            return ZEL_SQL_C_CHAR;
        case Kind::kBig:
            return ZEL_SQL_C_SBIGINT;
        case Kind::kDouble:
            break;
    }
    return ZEL_SQL_C_DOUBLE;
}
ZelSQLLEN Length(const Slot& s) {
    switch (s.kind) {
        case Kind::kInt:
            return 4;
        case Kind::kShort:
            return 2;
        case Kind::kByte:
            return 1;
        case Kind::kText:
            return s.size + 1;
        default:
            return 8;
    }
}
// The update binds the settings (columns 4 to 22) first, then fid, id and
// the field number.
constexpr int kUpdateOrder[22] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                  14, 15, 16, 17, 18, 19, 20, 21, 1,  0,  2};

// The SQL type a column is bound as; 64-bit values as the context's type.
ZelSQLSMALLINT SqlType(Kind kind, ZelSQLSMALLINT bigint) {
    switch (kind) {
        case Kind::kInt:
            return ZEL_SQL_INTEGER;
        case Kind::kShort:
            return ZEL_SQL_SMALLINT;
        case Kind::kByte:
            return ZEL_SQL_BINARY;
        case Kind::kText:
            return ZEL_SQL_VARCHAR;
        case Kind::kBig:
            return bigint;
        case Kind::kDouble:
            break;
    }
    return ZEL_SQL_FLOAT;
}

// Binds the staging row's columns in `order` as parameters 1 to 22, in
// place: a write changes only the row's contents.
int BindStaging(KovDBStmt* st, Staging* row, const int* order, ZelSQLLEN* ind,
                ZelSQLSMALLINT bigint) {
    auto* base = reinterpret_cast<unsigned char*>(row);
    for (int p = 0; p < 22; ++p) {
        const Slot& s = kSlots[order[p]];
        ZelSQLLEN* indicator = nullptr;
        ZelSQLLEN length = 0;
        if (s.kind == Kind::kByte || s.kind == Kind::kText) {
            length = s.size;
            ind[p] = s.kind == Kind::kByte ? 1 : ZEL_SQL_NTS;
            indicator = &ind[p];
        }
        const int rc =
            st->BindBuffer(p + 1, CType(s.kind), SqlType(s.kind, bigint),
                           static_cast<ZelSQLULEN>(length), base + s.offset, length, indicator);
        if (rc != 0) return rc;
    }
    return 0;
}

// Prints a default of a non-text field; false when it does not fit.
bool PrintDefault(const KovFieldInfo& f, const KovField& value, char* out) {
    int n = 0;
    switch (f.type) {
        case 'B':
            n = std::snprintf(out, kDefaultSize, "%lld", static_cast<long long>(value.i64));
            break;
        case 'I':
            n = std::snprintf(out, kDefaultSize, "%d", value.i32);
            break;
        case 'N':
            n = std::snprintf(out, kDefaultSize, "%hd", value.i16);
            break;
        case 'D': {
            // The places come from the client: a precision past what a
            // double holds only pads, and the text must fit its column.
            int places = f.id_info.type_info.decimal_pt_pos;
            if (places > kMaxPlaces) places = kMaxPlaces;
            n = std::snprintf(out, kDefaultSize, "%.*f", places, value.dbl);
            break;
        }
        default:
            out[0] = '\0';
    }
    return n >= 0 && n < kDefaultSize;
}

// Fills the staging row from field entry `n`. 0, or 8 for a default that
// does not fit its column.
int FillStaging(KovServer* server, const KovFieldInfo& f, Staging* row) {
    const KovFieldIdInfo& s = f.id_info;
    const KovFieldTypeInfo& t = s.type_info;
    row->query_order = s.query_order;
    row->dspl_order = s.dspl_order;
    row->sort_order = s.sort_order;
    row->sort_type = s.sort_type;
    row->usr_mask = s.usr_mask;
    row->ops = s.ops;
    row->def_op = s.def_op;
    row->min_int = row->max_int = 0;
    row->min_float = row->max_float = 0;
    row->decimal_pt_pos = 0;
    row->string_wild = 0;
    row->datefmt[0] = row->dspl_datefmt[0] = '\0';
    row->datedef_type = 0;
    row->datedef_arg = 0;
    if (IsText(f.type)) {
        KovDBDEF_MakeEmptyString(0, row->def_value1, kDefaultSize, s.def_value1.str);
        KovDBDEF_MakeEmptyString(0, row->def_value2, kDefaultSize, s.def_value2.str);
        if (f.type == 'S') row->string_wild = t.string_wild;
        return 0;
    }
    if (!PrintDefault(f, s.def_value1, row->def_value1) ||
        !PrintDefault(f, s.def_value2, row->def_value2))
        return kKovCSNotPossible;
    switch (f.type) {
        case 'B':
            row->min_int = t.min_int;
            row->max_int = t.max_int;
            break;
        case 'I':
        case 'N':
            row->min_int = static_cast<std::int32_t>(t.min_int);
            row->max_int = static_cast<std::int32_t>(t.max_int);
            break;
        case 'D':
            row->min_float = t.min_float;
            row->max_float = t.max_float;
            row->decimal_pt_pos = t.decimal_pt_pos;
            break;
        default:
            break;
    }
    // That engine's integer column takes no -2,147,483,648.
    if (KovDBP_Context(server)->kind == kKovDBOracle && row->min_int == -2147483648LL)
        row->min_int = -2147483647LL;
    if (HasDate(f)) {
        KovDBDEF_MakeEmptyString(0, row->datefmt, sizeof row->datefmt, t.date_fmt);
        KovDBDEF_MakeEmptyString(0, row->dspl_datefmt, sizeof row->dspl_datefmt, t.dspl_date_fmt);
        row->datedef_type = t.datedef_type;
        row->datedef_arg = t.datedef_arg;
    }
    return 0;
}

}  // namespace

int KovDBP_FolderIdFldsAddUpdate(KovServer* server, int add, const KovFolder* folder, KovId id) {
    static constexpr const char* kFn = "KovDBP_FolderIdFldsAddUpdate";
    KovDBP_TraceEntry(kFn,
                      add ? "Adding folder user fields (id=%d, fid=%d) by user=%s"
                          : "Updating folder user fields (id=%d, fid=%d) by user=%s",
                      id, folder ? folder->fid : 0, KovDBP_TraceUser(server));
    const bool ok = folder && (folder->field_count == 0 || folder->fields);
    return KovCAT_Guarded(server, kFn, ok, [&] {
        if (folder->field_count == 0) return 0;
        const char* table = KovCAT_Table(server, kKovTblFolFldUsr);
        const std::string sql =
            add ? KovDBP_InsertSql(table, 22)
                : std::string("UPDATE ") + table +
                      " SET query_order = ?, dspl_order = ?, sort_order = ?, sort_type = ?, "
                      "usr_mask = ?, ops = ?, def_op = ?, def_value1 = ?, def_value2 = ?, "
                      "min_int = ?, max_int = ?, datefmt = ?, datedef_type = ?, datedef_arg = ?, "
                      "min_float = ?, max_float = ?, decimal_pt_pos = ?, string_wild = ?, "
                      "dspl_datefmt = ? WHERE fid = ? AND id = ? AND field = ?";
        static constexpr int kInsertOrder[22] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
        auto row = std::make_unique<Staging>();
        *row = Staging{};
        row->id = id;
        row->fid = folder->fid;
        ZelSQLLEN ind[22] = {};
        KovDBStmt st(server, kUnit, kFn);
        int rc = st.Alloc();
        if (rc != 0) return rc;
        // Prepared once; the rows differ only in the staging row's contents.
        rc = st.Prepare(sql);
        if (rc == 0)
            rc = BindStaging(&st, row.get(), add ? kInsertOrder : kUpdateOrder, ind,
                             KovDBP_Context(server)->bigint_sql_type);
        for (std::uint16_t n = 0; rc == 0 && n < folder->field_count; ++n) {
            row->field = static_cast<std::int16_t>(n);
            if ((rc = FillStaging(server, folder->fields[n], row.get())) != 0) {
                KovDBP_TraceError(kFn, "Default value does not fit (fid=%d, field=%d)", folder->fid,
                                  n);
                break;
            }
            // The text lengths are measured again for every row.
            for (int p = 0; p < 22; ++p)
                if (kSlots[(add ? kInsertOrder : kUpdateOrder)[p]].kind == Kind::kText)
                    ind[p] = ZEL_SQL_NTS;
            rc = st.Execute();
        }
        return st.Close(rc);
    });
}

int KovDB_FolderIdFldsAdd(KovServer* server, const KovFolder* folder, KovId id) {
    static constexpr const char* kFn = "KovDB_FolderIdFldsAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_FolderIdFldsAddUpdate(server, 1, folder, id));
}

int KovDB_FolderIdFldsUpdate(KovServer* server, const KovFolder* folder, KovId id) {
    static constexpr const char* kFn = "KovDB_FolderIdFldsUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_FolderIdFldsAddUpdate(server, 0, folder, id));
}

int KovDB_FolderIdFldsDelete(KovServer* server, KovFid fid, KovId id) {
    static constexpr const char* kFn = "KovDB_FolderIdFldsDelete";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_FolderIdDelete(server, fid, id, 1));
}

// --- Reading ------------------------------------------------------------------------

namespace {

// A malloc'd copy of a default text; null for an empty one. False when
// memory ran out.
bool CopyDefault(const char* text, KovField* out) {
    out->str = nullptr;
    if (text[0] == '\0') return true;
    out->str = strdup(text);
    return out->str != nullptr;
}

// Puts a row into its entry by the entry's type letter. 0, or 9.
int ToEntry(const Staging& r, KovFieldInfo* f) {
    KovFieldIdInfo& s = f->id_info;
    KovFieldTypeInfo& t = s.type_info;
    s.query_order = r.query_order;
    s.dspl_order = r.dspl_order;
    s.sort_order = r.sort_order;
    s.sort_type = r.sort_type;
    s.usr_mask = r.usr_mask;
    s.ops = r.ops;
    s.def_op = r.def_op;
    switch (f->type) {
        case 'S':
        case 'T':
        case 'A':
            if (!CopyDefault(r.def_value1, &s.def_value1) ||
                !CopyDefault(r.def_value2, &s.def_value2))
                return kKovCSNoMemory;
            t.string_wild = r.string_wild;
            return 0;
        case 'B':
            s.def_value1.i64 = std::strtoll(r.def_value1, nullptr, 10);
            s.def_value2.i64 = std::strtoll(r.def_value2, nullptr, 10);
            t.min_int = r.min_int;
            t.max_int = r.max_int;
            break;
        case 'I':
            s.def_value1.i32 = static_cast<std::int32_t>(std::strtol(r.def_value1, nullptr, 10));
            s.def_value2.i32 = static_cast<std::int32_t>(std::strtol(r.def_value2, nullptr, 10));
            t.min_int = static_cast<std::int32_t>(r.min_int);
            t.max_int = static_cast<std::int32_t>(r.max_int);
            break;
        case 'N':
            s.def_value1.i16 = static_cast<std::int16_t>(std::strtol(r.def_value1, nullptr, 10));
            s.def_value2.i16 = static_cast<std::int16_t>(std::strtol(r.def_value2, nullptr, 10));
            t.min_int = static_cast<std::int16_t>(r.min_int);
            t.max_int = static_cast<std::int16_t>(r.max_int);
            break;
        case 'D':
            s.def_value1.dbl = std::strtod(r.def_value1, nullptr);
            s.def_value2.dbl = std::strtod(r.def_value2, nullptr);
            t.min_float = r.min_float;
            t.max_float = r.max_float;
            t.decimal_pt_pos = r.decimal_pt_pos;
            return 0;
        default:
            return 0;
    }
    if (HasDate(*f)) {
        std::memcpy(t.date_fmt, r.datefmt, sizeof t.date_fmt);
        std::memcpy(t.dspl_date_fmt, r.dspl_datefmt, sizeof t.dspl_date_fmt);
        t.datedef_type = r.datedef_type;
        t.datedef_arg = r.datedef_arg;
    }
    return 0;
}

void ClearTextDefaults(KovFolder* folder, bool release) {
    for (std::uint16_t n = 0; n < folder->field_count; ++n) {
        KovFieldInfo& f = folder->fields[n];
        if (!IsText(f.type)) continue;
        if (release) {
            std::free(f.id_info.def_value1.str);
            std::free(f.id_info.def_value2.str);
        }
        f.id_info.def_value1.str = nullptr;
        f.id_info.def_value2.str = nullptr;
    }
}

}  // namespace

int KovDBP_FolderIdFieldsGet(KovServer* server, KovFolder* folder, KovId id) {
    static constexpr const char* kFn = "KovDBP_FolderIdFieldsGet";
    KovDBP_TraceEntry(kFn, "Querying folder user fields (fid=%d, id=%d)", folder ? folder->fid : 0,
                      id);
    const bool ok = folder && (folder->field_count == 0 || folder->fields);
    return KovCAT_Guarded(server, kFn, ok, [&] {
        // No stale text remains, nor is one freed that the record does not own.
        ClearTextDefaults(folder, false);
        std::string sql =
            "SELECT field, query_order, dspl_order, sort_order, sort_type, usr_mask, ops, def_op, "
            "def_value1, def_value2, min_int, max_int, datefmt, datedef_type, datedef_arg, "
            "min_float, max_float, decimal_pt_pos, string_wild, dspl_datefmt FROM " +
            std::string(KovCAT_Table(server, kKovTblFolFldUsr)) + " WHERE fid = ? AND id = ?";
        // The field count only as the optimizer's hint: a stray row must not
        // crowd out a real one.
        KovDBP_ReadOnly(server, &sql, 0, folder->field_count);
        Staging row{};
        Staging* r = &row;
        ZelSQLLEN ind[22] = {};
        auto* base = reinterpret_cast<unsigned char*>(r);
        KovDBStmt st(server, kUnit, kFn);
        int rc = st.Alloc();
        if (rc == 0) rc = st.BindParam(KovDBParam::Int(&folder->fid));
        if (rc == 0) rc = st.BindParam(KovDBParam::Int(&id));
        if (rc == 0) rc = st.ExecDirect(std::move(sql));
        for (int c = kReadFirst; rc == 0 && c < 22; ++c)
            rc = st.BindResult(c - kReadFirst + 1, CType(kSlots[c].kind), base + kSlots[c].offset,
                               Length(kSlots[c]), &ind[c]);
        if (rc == 0) {
            rc = KovDBP_EachRow(&st, [&] {
                // A NULL column reads as zero or the empty text.
                for (int c = kReadFirst; c < 22; ++c)
                    if (ind[c] == ZEL_SQL_NULL_DATA)
                        std::memset(base + kSlots[c].offset, 0,
                                    static_cast<std::size_t>(Length(kSlots[c])));
                if (r->field < 0 || r->field >= folder->field_count) {
                    KovDBP_TraceWarn(kFn,
                                     "Settings of a field out of range skipped (fid=%d, field=%d)",
                                     folder->fid, r->field);
                    return 0;
                }
                return ToEntry(*r, &folder->fields[r->field]) == 0 ? 0 : KovCAT_OutOfMemory(kFn);
            });
        }
        rc = st.Close(rc);
        if (rc != 0) ClearTextDefaults(folder, true);
        return rc;
    });
}
