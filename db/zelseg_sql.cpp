// The SQL texts of segment work, built without a database: the column
// types and fixed document columns of a segment table, CREATE TABLE and
// ALTER TABLE, the index statements, the statements that make a segment's
// own table space (or filegroup, or data file) on the database file
// systems, the size estimate that decides how much room that space needs,
// and the selection language of segment-catalogue queries (over the tokens
// of the shared condition lexer, zelcond.h).
//
// Everything here is a pure function of its arguments, so the texts for
// engines this system cannot run in its tests are still checked as text.
// Every name that becomes part of a statement is checked here first; a
// builder refuses (8) rather than emit a text a name could have changed.
// Running the statements is zelseg_table.cpp's and zelseg_cat.cpp's work.

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/zelcond.h"
#include "db/zeldbdef.h"
#include "db/zelseg.h"
#include "wire/zelcs_results.h"

// --- Names ---------------------------------------------------------------------

bool KovDBP_SegValidName(const char* name, std::size_t max) {
    if (!name || !*name) return false;
    // Bounded: a name member filled to its last byte has no terminator.
    std::size_t n = strnlen(name, max + 1);
    if (n > max) return false;
    unsigned char first = static_cast<unsigned char>(name[0]);
    if (!std::isalpha(first) && first != '_') return false;
    for (std::size_t i = 1; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) && c != '_' && c != '$' && c != '#' && c != '@') return false;
    }
    return true;
}

namespace {

// Text that may stand between single quotes of a DDL literal.
bool LiteralSafe(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '\\') return false;
    return true;
}

}  // namespace

bool KovDBP_SegValidPath(const char* path) {
    if (!path || path[0] != '/' || !LiteralSafe(path)) return false;
    std::string p = path;
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        if (p.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// --- Columns -------------------------------------------------------------------

std::string KovDBP_SegFieldType(const KovFieldFixedInfo& field) {
    switch (field.type) {
        case 'N':
            return "SMALLINT";
        case 'I':
            return "INTEGER";
        case 'B':
            return "BIGINT";
        case 'D':
            return "FLOAT";
        case 'S': {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%sCHAR(%hd)",
                          field.fixed_info.string_type != 'F' ? "VAR" : "",
                          static_cast<short>(field.fixed_info.string_len));
            return buf;
        }
        default:
            return "";
    }
}

int KovDBP_GetFieldSize(KovDBKind kind, const KovFieldFixedInfo& field) {
    const bool oracle = kind == kKovDBOracle;
    switch (field.type) {
        case 'B':
            return 8;
        case 'D':
            return oracle ? 22 : 8;
        case 'I':
            return oracle ? 22 : 4;
        case 'N':
            return oracle ? 22 : 2;
        case 'S':
            return field.fixed_info.string_len + (field.fixed_info.string_type != 'F' ? 4 : 0);
        default:
            return 0;
    }
}

void KovDBP_InitDocNameFld(KovFieldFixedInfo* field) {
    *field = KovFieldFixedInfo{};
    std::strcpy(field->name, "doc_name");
    field->type = 'S';
    field->fixed_info.string_type = 'V';
    field->fixed_info.string_len = 11;
    field->mask = 2;
}

namespace {

const char* FlagByteType(KovDBKind kind) {
    switch (kind) {
        case kKovDBOrvex:
            return "CHAR(1) FOR BIT DATA";
        case kKovDBMsSql:
            return "BINARY";
        case kKovDBOracle:
            return "RAW(1)";
        default:
            return "UNKNOWN";
    }
}

bool Stored(const KovFieldFixedInfo& f) {
    return (f.mask & 0x3) != 0;
}
bool Appended(const KovFieldFixedInfo& f) {
    return (f.mask & 0x4000) != 0;
}

// "name type[ NOT NULL]" of one field; false for a name that is not an
// identifier.
bool FieldColumn(const KovFieldFixedInfo& f, std::uint32_t mask, std::string* out) {
    if (!KovDBP_SegValidName(f.name, 18)) return false;
    *out = std::string(f.name) + " " + KovDBP_SegFieldType(f);
    if (mask & kKovSegNotNull) *out += " NOT NULL";
    return true;
}

}  // namespace

std::string KovDBP_SegFixedColumns(KovDBKind kind, std::int32_t agid, std::uint32_t mask) {
    const char* resource = nullptr;
    KovDBDEF_ReservedNames(kind, nullptr, nullptr, nullptr, &resource);
    const char* byte = FlagByteType(kind);
    char buf[768];
    if (agid < 5000) {
        std::snprintf(buf, sizeof buf,
                      "doc_name VARCHAR(%d), doc_off INTEGER, doc_len INTEGER, comp_off INTEGER, "
                      "comp_len INTEGER, annot %s, doc_type CHAR(1), comp_type %s, %s INTEGER, "
                      "res_comp_type CHAR(1), pri_nid SMALLINT, sec_nid SMALLINT ",
                      11, byte, byte, resource);
    } else {
        const char* nn = (mask & kKovSegNotNull) ? " NOT NULL" : "";
        std::snprintf(buf, sizeof buf,
                      "doc_name VARCHAR(%d)%s, doc_off INTEGER%s, doc_len INTEGER%s, comp_off "
                      "INTEGER%s, comp_len INTEGER%s, annot %s%s, comp_type %s%s, %s INTEGER%s, "
                      "pri_nid SMALLINT%s, sec_nid SMALLINT%s ",
                      11, nn, nn, nn, nn, nn, byte, nn, byte, nn, resource, nn, nn, nn);
    }
    return buf;
}

int KovDBP_SegCreateTableSql(const KovSegNames& names, const KovApplGroup& group,
                             std::uint32_t mask, const char* partition, std::string* sql) {
    if (!KovDBP_SegValidName(names.owner.c_str()) || !KovDBP_SegValidName(names.table.c_str(), 18))
        return kKovCSNotPossible;
    std::string text = "CREATE TABLE " + names.qualified() + " ( ";
    std::vector<std::string> appended;
    for (int i = 0; i < group.field_count; ++i) {
        const KovFieldFixedInfo& f = group.fields[i];
        if (!Stored(f)) continue;
        std::string column;
        if (!FieldColumn(f, mask, &column)) return kKovCSNotPossible;
        if (Appended(f)) {
            appended.push_back(column);
        } else {
            text += column + ", ";
        }
    }
    text += KovDBP_SegFixedColumns(names.kind, group.agid, mask);
    // Columns of fields added after the group's first tables follow the
    // fixed columns, in field order, as the loader binds them.
    if (!appended.empty()) {
        text += ", ";
        for (std::size_t i = 0; i < appended.size(); ++i) {
            if (i) text += ", ";
            text += appended[i];
        }
    }
    text += ")";

    if (mask & kKovSegOwnSpace) {
        switch (names.kind) {
            case kKovDBOrvex:
                text += " IN  " + names.space();
                break;
            case kKovDBMsSql:
                text += " ON " + names.space();
                break;
            case kKovDBOracle:
                text += " TABLESPACE " + names.space();
                break;
            default:
                break;
        }
    } else if (names.kind == kKovDBOrvex) {
        text += " IN USERSPACE1";
    } else if (names.kind == kKovDBMsSql) {
        text += " ON [PRIMARY]";
    }

    if (partition && std::strtol(partition, nullptr, 10) != 0) {
        int added = 0;
        for (int i = 0; i < group.field_count; ++i) {
            const KovFieldFixedInfo& f = group.fields[i];
            if (!(f.mask & 0x100)) continue;
            if (!KovDBP_SegValidName(f.name, 18)) return kKovCSNotPossible;
            text += added++ ? ", " : " PARTITIONING KEY ( ";
            text += f.name;
        }
        if (added) text += " )";
    }
    *sql = std::move(text);
    return 0;
}

int KovDBP_SegAlterAddSql(const KovSegNames& names, KovApplGroup* group, std::uint16_t old_count,
                          std::uint32_t mask, std::string* sql) {
    sql->clear();
    if (group->field_count == old_count) return 0;
    if (group->field_count < old_count) return kKovCSNotPossible;  // fields cannot be removed
    if (!KovDBP_SegValidName(names.owner.c_str()) || !KovDBP_SegValidName(names.table.c_str(), 18))
        return kKovCSNotPossible;
    for (int i = old_count; i < group->field_count; ++i)
        if (Stored(group->fields[i]) && !KovDBP_SegValidName(group->fields[i].name, 18))
            return kKovCSNotPossible;

    std::string text = "ALTER TABLE " + names.qualified();
    if (names.kind == kKovDBOracle) text += " ADD (";
    if (names.kind == kKovDBMsSql) text += " ADD";
    int added = 0;
    for (int i = old_count; i < group->field_count; ++i) {
        KovFieldFixedInfo& f = group->fields[i];
        if (!Stored(f)) continue;
        if (names.kind == kKovDBOrvex) {
            text += std::string(" ADD ") + f.name + " ";
        } else {
            text += std::string(added ? "," : "") + " " + f.name + " ";
        }
        text += KovDBP_SegFieldType(f);
        text += std::string(" DEFAULT ") + (f.type == 'S' ? "''" : "0");
        if (mask & kKovSegNotNull) text += " NOT NULL";
        f.mask |= 0x4000;
        ++added;
    }
    if (names.kind == kKovDBOracle) text += " )";
    if (added) *sql = std::move(text);
    return 0;
}

std::string KovDBP_SegIndexSql(KovDBKind kind, const std::string& index, const std::string& table,
                               const std::string& columns, bool unique, bool cluster,
                               const char* tablespace) {
    std::string text = std::string("CREATE ") + (unique ? "UNIQUE" : "") + " INDEX " + index +
                       " ON " + table + " ( " + columns + " )" + (cluster ? " CLUSTER" : "");
    if (kind == kKovDBOracle && tablespace) text += std::string(" TABLESPACE ") + tablespace;
    return text;
}

std::string KovDBP_SegDropIndexSql(const KovSegNames& names, const std::string& index) {
    if (names.kind == kKovDBMsSql)
        return "DROP INDEX " + names.owner + "." + names.table + "." + index;
    return "DROP INDEX " + index;
}

int KovDBP_SegTablespaceSql(const KovSegNames& names, bool single, const KovDBFileSystem* fs,
                            int count, std::vector<std::string>* sql) {
    sql->clear();
    if (!KovDBP_SegValidName(names.owner.c_str()) || !KovDBP_SegValidName(names.table.c_str(), 18))
        return kKovCSNotPossible;
    std::vector<const KovDBFileSystem*> chosen;
    for (int i = 0; i < count; ++i) {
        if (fs[i].pages == 0) continue;
        if (!KovDBP_SegValidPath(fs[i].path)) return kKovCSNotPossible;
        chosen.push_back(&fs[i]);
    }
    if (chosen.empty()) return kKovCSNotPossible;
    const std::string& O = names.owner;
    const std::string& T = names.table;
    const std::string& D = names.database;
    switch (names.kind) {
        case kKovDBOrvex: {
            if (!LiteralSafe(D)) return kKovCSNotPossible;
            std::string text = "CREATE TABLESPACE " + names.space() + " MANAGED BY " +
                               (single ? "SYSTEM" : "DATABASE") + " USING ( ";
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                if (i) text += ",";
                text += std::string(single ? "" : " FILE") + " '" + chosen[i]->path + "/" + D +
                        "/" + O + "/" + T + ". $N'";
                if (!single) text += " " + std::to_string(static_cast<long long>(chosen[i]->pages));
            }
            text += " )";
            sql->push_back(text);
            return 0;
        }
        case kKovDBMsSql: {
            if (!KovDBP_SegValidName(D.c_str())) return kKovCSNotPossible;
            sql->push_back("ALTER DATABASE " + D + " ADD FILEGROUP " + names.space());
            std::string text = "ALTER DATABASE " + D + " ADD FILE ";
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                // Each file needs its own logical name: the first is the
                // table's, the next ones carry their position.
                std::string logical = i == 0 ? T : T + "_" + std::to_string(i + 1);
                if (i) text += ", ";
                text += "( NAME = " + logical + ", FILENAME = '" + chosen[i]->path + "/" + D + "_" +
                        O + "_" + T + (i ? "_" + std::to_string(i + 1) : "") +
                        ".ndf', MAXSIZE = UNLIMITED ) ";
            }
            text += "TO FILEGROUP " + names.space();
            sql->push_back(text);
            return 0;
        }
        case kKovDBOracle: {
            for (const KovDBFileSystem* f : chosen)
                sql->push_back(std::string("ALTER SYSTEM SET DB_CREATE_FILE_DEST='") + f->path +
                               "'");
            sql->push_back("CREATE TABLESPACE " + names.space() + " DATAFILE '" +
                           chosen.back()->path + "/" + O + "_" + T +
                           ".dbf' SIZE 1M AUTOEXTEND ON MAXSIZE UNLIMITED EXTENT MANAGEMENT "
                           "LOCAL AUTOALLOCATE");
            return 0;
        }
        default:
            return kKovCSNotPossible;
    }
}

// --- Size estimate ---------------------------------------------------------------

namespace {

struct EngineSizes {
    std::uint64_t page;
    std::uint64_t extent;
    double row_factor;
    double index_factor;
};

EngineSizes Sizes(KovDBKind kind) {
    switch (kind) {
        case kKovDBMsSql:
            return {8192, 64, 1.2, 1.2};
        case kKovDBOracle:
            return {4096, 64, 1.2, 1.2};
        default:
            return {4096, 32, 1.5, 2.0};
    }
}

std::uint64_t RoundUp(std::uint64_t pages, std::uint64_t extent, std::uint64_t min_extents) {
    std::uint64_t n = (pages + extent - 1) / extent * extent;
    return n < min_extents * extent ? min_extents * extent : n;
}

}  // namespace

std::uint64_t KovDBP_SegDataPages(KovDBKind kind, std::uint64_t row_bytes, std::uint64_t rows) {
    EngineSizes e = Sizes(kind);
    auto pages =
        static_cast<std::uint64_t>(static_cast<double>(row_bytes) * e.row_factor *
                                   static_cast<double>(rows) / static_cast<double>(e.page)) +
        1;
    return RoundUp(pages, e.extent, 2);
}

KovSegEstimate KovDBP_SegEstimate(KovDBKind kind, const KovApplGroup& group,
                                  std::uint16_t index_count, const KovApplGroupIndex* indexes,
                                  const KovSegment& segment) {
    EngineSizes e = Sizes(kind);
    const bool mssql = kind == kKovDBMsSql;
    const bool nullable = !(segment.mask & kKovSegNotNull);
    KovSegEstimate r{};
    if (segment.closed_date != 0) {
        r.rows = segment.ins_rows >= segment.del_rows ? segment.ins_rows - segment.del_rows : 0;
    } else {
        r.rows = segment.max_rows ? segment.max_rows : 10000000;
    }

    KovFieldFixedInfo doc_name;
    KovDBP_InitDocNameFld(&doc_name);
    auto key_of = [&](const KovFieldFixedInfo& f) {
        std::uint64_t k =
            static_cast<std::uint64_t>(KovDBP_GetFieldSize(kind, f)) + (mssql ? 11 : 8);
        if (mssql && f.type == 'S' && f.fixed_info.string_type != 'F') ++k;
        return k;
    };

    std::uint64_t row = static_cast<std::uint64_t>(KovDBP_GetFieldSize(kind, doc_name)) + 37;
    r.key_bytes = key_of(doc_name);
    r.indexes = 1;
    for (int i = 0; i < group.field_count; ++i) {
        const KovFieldFixedInfo& f = group.fields[i];
        if (!Stored(f)) continue;
        row += static_cast<std::uint64_t>(KovDBP_GetFieldSize(kind, f));
        if (f.mask & 0x2) {
            r.key_bytes += key_of(f);
            ++r.indexes;
        }
    }
    if (group.agid < 5000) row += 2;
    if (nullable) row += group.field_count + (group.agid < 5000 ? 12 : 10);
    row += 8;
    r.row_bytes = row;

    for (int d = 0; d < index_count; ++d) {
        r.key_bytes += mssql ? 11 : 8;
        for (int m = 0; m < indexes[d].field_count; ++m) {
            std::uint16_t n = indexes[d].fields[m].ag_fld;
            if (n >= group.field_count) continue;
            const KovFieldFixedInfo& f = group.fields[n];
            r.key_bytes += static_cast<std::uint64_t>(KovDBP_GetFieldSize(kind, f));
            if (mssql && f.type == 'S' && f.fixed_info.string_type != 'F') ++r.key_bytes;
        }
        ++r.indexes;
    }
    if (nullable) r.key_bytes += r.indexes;

    r.data_pages = KovDBP_SegDataPages(kind, r.row_bytes, r.rows);
    if (r.key_bytes != 0) {
        auto pages =
            static_cast<std::uint64_t>(static_cast<double>(r.key_bytes) * e.index_factor *
                                       static_cast<double>(r.rows) / static_cast<double>(e.page)) +
            1;
        r.index_pages = RoundUp(pages, e.extent, r.indexes);
    }
    r.total_pages = r.data_pages + r.index_pages + 5 * e.extent;
    return r;
}

// --- Selection language of catalogue queries -------------------------------------

namespace {

enum class ColKind { kInt, kText };

struct Column {
    const char* name;
    ColKind kind;
};

const Column kColumns[17] = {
    {"agid", ColKind::kInt},
    {"table_name", ColKind::kText},
    {"start_date", ColKind::kInt},
    {"stop_date", ColKind::kInt},
    {"create_date", ColKind::kInt},
    {"closed_date", ColKind::kInt},
    {"reimported_date", ColKind::kInt},
    {"last_update", ColKind::kInt},
    {"last_backup", ColKind::kInt},
    {"last_stats", ColKind::kInt},
    {"mask", ColKind::kInt},
    {"ins_rows", ColKind::kInt},
    {"upd_rows", ColKind::kInt},
    {"del_rows", ColKind::kInt},
    {"mod_rows", ColKind::kInt},
    {"max_rows", ColKind::kInt},
    {"database_name", ColKind::kText},
};

using Tok = KovCondTok;
using Token = KovCondToken;

class Parser {
  public:
    Parser(std::vector<Token> t, std::string* sql, std::vector<KovSegCondValue>* values)
        : t_(std::move(t)), sql_(sql), values_(values) {}

    bool Parse() {
        if (!Expr(0)) return false;
        return t_[pos_].kind == Tok::kEnd;
    }

  private:
    const Token& Peek() const { return t_[pos_]; }
    bool IsWord(const char* w) const { return Peek().kind == Tok::kWord && Peek().text == w; }
    bool IsPunct(const char* p) const { return Peek().kind == Tok::kPunct && Peek().text == p; }
    void Emit(const std::string& s) { KovDBP_CondEmit(sql_, s); }

    bool Expr(int depth) {
        if (depth > 32) return false;  // nesting is bounded
        if (!Term(depth)) return false;
        while (IsWord("OR")) {
            ++pos_;
            Emit("OR");
            if (!Term(depth)) return false;
        }
        return true;
    }
    bool Term(int depth) {
        if (!Factor(depth)) return false;
        while (IsWord("AND")) {
            ++pos_;
            Emit("AND");
            if (!Factor(depth)) return false;
        }
        return true;
    }
    bool Factor(int depth) {
        if (IsWord("NOT")) {
            ++pos_;
            Emit("NOT");
            return Factor(depth + 1);
        }
        if (IsPunct("(")) {
            ++pos_;
            Emit("(");
            if (!Expr(depth + 1) || !IsPunct(")")) return false;
            ++pos_;
            Emit(")");
            return true;
        }
        return Predicate();
    }
    bool Value(int column) {
        const Token& v = Peek();
        KovSegCondValue value{column, 0, {}};
        if (kColumns[column].kind == ColKind::kInt) {
            if (v.kind != Tok::kNumber) return false;
            value.number = v.number;
            if (column != 2 && column != 3 && (column < 4 || column > 9) &&
                (v.number < INT32_MIN || v.number > static_cast<std::int64_t>(UINT32_MAX)))
                return false;
        } else {
            if (v.kind != Tok::kText) return false;
            if (v.text.size() > (column == 1 ? 18u : 8u)) return false;
            value.text = v.text;
        }
        ++pos_;
        Emit("?");
        values_->push_back(std::move(value));
        return true;
    }
    bool Predicate() {
        if (Peek().kind != Tok::kWord) return false;
        int column = -1;
        for (int i = 0; i < 17; ++i) {
            std::string upper = kColumns[i].name;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (upper == Peek().text) column = i;
        }
        if (column < 0) return false;
        ++pos_;
        Emit(kColumns[column].name);
        if (IsWord("IS")) {
            ++pos_;
            Emit("IS");
            if (IsWord("NOT")) {
                ++pos_;
                Emit("NOT");
            }
            if (!IsWord("NULL")) return false;
            ++pos_;
            Emit("NULL");
            return true;
        }
        if (IsWord("NOT")) {
            ++pos_;
            Emit("NOT");
            if (!IsWord("BETWEEN") && !IsWord("IN")) return false;
        }
        if (IsWord("BETWEEN")) {
            ++pos_;
            Emit("BETWEEN");
            if (!Value(column) || !IsWord("AND")) return false;
            ++pos_;
            Emit("AND");
            return Value(column);
        }
        if (IsWord("IN")) {
            ++pos_;
            Emit("IN");
            if (!IsPunct("(")) return false;
            ++pos_;
            Emit("(");
            for (int n = 0;; ++n) {
                if (n >= 256 || !Value(column)) return false;
                if (IsPunct(")")) break;
                if (!IsPunct(",")) return false;
                ++pos_;
                Emit(",");
            }
            ++pos_;
            Emit(")");
            return true;
        }
        static const char* const kComparisons[] = {"=", "<>", "!=", "<", "<=", ">", ">="};
        bool comparison = false;
        for (const char* op : kComparisons) comparison = comparison || IsPunct(op);
        if (!comparison) return false;
        Emit(Peek().text == "!=" ? "<>" : Peek().text);
        ++pos_;
        return Value(column);
    }

    std::vector<Token> t_;
    std::size_t pos_ = 0;
    std::string* sql_;
    std::vector<KovSegCondValue>* values_;
};

}  // namespace

int KovDBP_SegCondition(const char* condition, std::string* sql,
                        std::vector<KovSegCondValue>* values) {
    sql->clear();
    values->clear();
    if (!condition) return 0;
    std::string text = condition;
    if (text.size() > 4096) return kKovCSNotPossible;
    std::vector<Token> tokens;
    if (!KovDBP_CondLex(text, &tokens)) return kKovCSNotPossible;
    if (tokens.size() == 1) return 0;  // blank: no condition
    Parser parser(std::move(tokens), sql, values);
    if (!parser.Parse()) {
        sql->clear();
        values->clear();
        return kKovCSNotPossible;
    }
    return 0;
}
