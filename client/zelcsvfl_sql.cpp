// Searches with the caller's own condition (CsvSearchFolderWithSQL), the
// parameter form of search conditions (CsvConvertSqlString), and hits put
// back into a hit list (CsvRecreateHit).
//
// The parameter form is "count;names;values;SQL": every literal of a
// condition replaced by "?" in the SQL, listed with the group field it is
// compared with. The server splits the lists at commas and semicolons, and
// the way back (direction 0) does the same, so the form can carry a text
// literal exactly only when it holds none of those characters and no
// quote: a condition with any other text literal (an empty one, O''Brien,
// 'a,b', 'a;b') is not converted (-1), and the search sends its plain
// text, whose literals the server reads as they are written.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/zelcsvfl_search.h"

namespace {

// The segment range of group `g` from the caller's dates: 0 and the range
// in `seg`, 1 when the group has no field to read them for (it is not
// searched), or -1 with 9/44 in `status`.
int DateRange(CsvServer* s, CsvStatus* status, const KovFolder* record, int g, const char* from,
              const char* to, const char* date_format, KovDBSeg* seg) {
    const KovApplGroup& group = record->applgroups[g];
    int field = -1;
    int number = -1;
    for (int i = 0; i < record->field_count && field < 0; ++i) {
        const int f = CsMappedField(record, g, i, 0);
        if (f >= 0 && f < group.field_count && (group.fields[f].mask & kCsFieldSegmentDate) != 0) {
            field = i;
            number = f;
        }
    }
    bool own_format = true;
    if (field < 0) {
        // The last folder field stands in for it, without a format of its
        // own.
        field = record->field_count - 1;
        number = CsMappedField(record, g, field, 0);
        if (field < 0 || number < 0 || number >= group.field_count) return 1;
        own_format = false;
    }
    const KovFieldInfo& f = record->fields[field];
    const char type = group.fields[number].qual;
    const char* format = nullptr;
    if (date_format != nullptr && date_format[0] != '\0') {
        format = date_format;
    } else if (own_format && f.id_info.type_info.dspl_date_fmt[0] != '\0') {
        format = f.id_info.type_info.dspl_date_fmt;
    }
    KovDateType low = 0, high = 0, ignored = 0;
    if (KovDate_StringToDate(from, format, type, &low, &ignored) != 0) {
        CsSetStatus(status, CSV_RC_FAILURE,
                    CsNotDate(s, from, f.name, &f.id_info.type_info, format, type));
        return -1;
    }
    if (to == nullptr || to[0] == '\0' ||
        KovDate_StringToDate(to, format, type, &ignored, &high) != 0) {
        CsSetStatus(status, CSV_RC_FAILURE,
                    CsNotDate(s, to, f.name, &f.id_info.type_info, format, type));
        return -1;
    }
    seg->low.i64 = low < 1 ? 1 : low;
    seg->high.i64 = high < 1 ? 1 : high;
    return 0;
}

// Whether `name` (of `length` bytes) is a field name of the group.
bool IsFieldName(const KovApplGroup* group, const char* name, std::size_t length) {
    for (int f = 0; group != nullptr && f < group->field_count; ++f) {
        const char* field = group->fields[f].name;
        if (strnlen(field, sizeof group->fields[f].name) == length &&
            std::memcmp(field, name, length) == 0)
            return true;
    }
    return false;
}

bool IsLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The parameter form of `text`, or false when it has a text literal the
// form cannot carry, or one that does not end.
bool ToParameters(const char* text, const KovApplGroup* group, std::string* out) {
    std::string names, values, sql, current, token;
    int count = 0;
    enum class State { kOutside, kIdentifier, kNumber, kString } state = State::kOutside;
    auto list = [&](const std::string& value) {
        if (count > 0) {
            names += ',';
            values += ',';
        }
        names += current;
        values += value;
        ++count;
    };
    // The characters outside any token.
    auto outside = [&](char c) {
        if (sql.empty()) return;
        if (c == ' ' && sql.back() == ' ') return;
        sql += c;
    };
    for (const char* p = text;; ++p) {
        const char c = *p;
        switch (state) {
            case State::kIdentifier:
                if (c != ' ' && c != '\0') {
                    token += c;
                    sql += c;
                    continue;
                }
                // A quote inside a word would hide a literal from the form.
                if (token.find('\'') != std::string::npos) return false;
                if (IsFieldName(group, token.data(), token.size())) current = token;
                state = State::kOutside;
                break;
            case State::kNumber:
                if (c != ' ' && c != '\0') {
                    token += c;
                    continue;
                }
                // Only a plain number is listed as one.
                if (token.find_first_not_of("0123456789.") != std::string::npos) return false;
                list(token);
                state = State::kOutside;
                break;
            case State::kString:
                if (c == '\0') return false;
                token += c;
                if (c != '\'') continue;
                // A doubled quote, or an empty literal: not carried.
                if (p[1] == '\'' || token == "''") return false;
                if (token.find_first_of(",;") != std::string::npos) return false;
                list(token);
                state = State::kOutside;
                continue;
            case State::kOutside:
                break;
        }
        if (c == '\0') break;
        if (IsLetter(c)) {
            state = State::kIdentifier;
            token.assign(1, c);
            sql += c;
        } else if (IsDigit(c) || c == '.') {
            state = State::kNumber;
            token.assign(1, c);
            sql += '?';
        } else if (c == '\'') {
            state = State::kString;
            token.assign(1, c);
            sql += '?';
        } else {
            outside(c);
        }
    }
    *out = std::to_string(count) + ";" + names + ";" + values + ";" + sql;
    return true;
}

// The condition of a parameter form, or false when it is not one or has
// fewer values than markers.
bool FromParameters(const char* text, std::string* out) {
    const char* names = std::strchr(text, ';');
    const char* values = names != nullptr ? std::strchr(names + 1, ';') : nullptr;
    const char* sql = values != nullptr ? std::strchr(values + 1, ';') : nullptr;
    if (sql == nullptr) return false;
    const char* value = values + 1;
    out->clear();
    for (const char* p = sql + 1; *p != '\0'; ++p) {
        if (*p != '?') {
            *out += *p;
            continue;
        }
        if (value >= sql) return false;
        const std::size_t length = std::strcspn(value, ",;");
        out->append(value, length);
        value += length;
        if (*value == ',') ++value;
    }
    return true;
}

}  // namespace

std::int32_t CsvConvertSqlString(const char* text, char* out, int to_parameters,
                                 const KovApplGroup* group) noexcept {
    if (text == nullptr) return -1;
    try {
        std::string converted;
        const bool ok = to_parameters != 0 ? ToParameters(text, group, &converted)
                                           : FromParameters(text, &converted);
        if (!ok || converted.size() >= INT32_MAX) return -1;
        if (out != nullptr) std::memcpy(out, converted.c_str(), converted.size() + 1);
        return static_cast<std::int32_t>(converted.size() + 1);
    } catch (...) {
        return -1;
    }
}

CsvStatus CsvSearchFolderWithSQL(CsvServer* session, CsvFolder* folder, const char* condition,
                                 const char* from_date, const char* to_date,
                                 const char* date_format, const char* group_name,
                                 const char* sort_text, std::int32_t* count, std::int32_t hit_limit,
                                 int sort_on_server, int no_overflow_row, int append,
                                 CsvSearchHitCallback hit, CsvYieldFunction yield) noexcept {
    CsvServer* s = CsSession(session);
    try {
        CsvStatus status = CsStatusStart(s);
        KovFolder* record = CsFolderRecord(folder);
        if (s == nullptr || record == nullptr || s->search.run != nullptr) {
            return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NOT_FOUND);
        }
        CsBeginSearch(s, folder, append != 0, hit_limit, hit);
        struct End {
            CsvServer* s;
            ~End() { CsEndSearch(s); }
        } end{s};
        const bool server_sorts = CsServerSorts(record, sort_on_server != 0);
        bool server_sorted_once = false;
        for (int gi = 0; gi < record->ag_count; ++gi) {
            CsSetSearchGroup(s, gi);
            const KovApplGroup& group = record->applgroups[gi];
            if (group_name != nullptr && std::strcmp(group.name, group_name) != 0) continue;
            KovDBSeg seg = CsEmptySegmentSelection();
            if (from_date != nullptr && from_date[0] != '\0') {
                const int range =
                    DateRange(s, &status, record, gi, from_date, to_date, date_format, &seg);
                if (range < 0) return status;
                if (range > 0) continue;
            }
            std::string sort;
            bool sorted_by_server = false;
            if (sort_text != nullptr && sort_text[0] != '\0') {
                sort = sort_text;
                sorted_by_server = true;
            } else if (server_sorts) {
                bool client_sorts = false;
                sort = CsSortText(folder, gi, &client_sorts);
                if (client_sorts) sort.clear();
                sorted_by_server = !sort.empty() && !server_sorted_once;
                if (sorted_by_server) server_sorted_once = true;
            }
            status = CsRunGroupQuery(s, condition, &seg, nullptr, nullptr, 'N',
                                     sort.empty() ? nullptr : sort.c_str(), sorted_by_server,
                                     no_overflow_row != 0, count, yield);
            if (status.rc != CSV_RC_SUCCESS) return status;
        }
        return status;
    } catch (...) {
        return CsNoMemory(s);
    }
}

CsvHit* CsvRecreateHit(CsvServer* session, CsvFolderEntry* entry, KovDoc* doc,
                       std::int32_t group_index, std::int64_t position) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || entry == nullptr || entry->full == nullptr || doc == nullptr ||
        group_index < 0 || group_index >= entry->full->ag_count || s->search.run != nullptr) {
        return nullptr;
    }
    s->search.entry = entry;
    CsSetSearchGroup(s, group_index);
    s->search.found = 0;
    CsvHit* hit = InsertDocIntoHitlist(s, doc, position);
    s->search.group = nullptr;
    return hit;
}
