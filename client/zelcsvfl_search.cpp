// The criteria search of an open folder (CsvSearchFolder): the checks of
// the criteria the application filled in, one SQL condition per
// application group over the group's own field names, and the queries
// whose documents become the folder's hits; with the row callbacks and the
// query of one group, which the search with the caller's own condition
// (zelcsvfl_sql.cpp) shares.
//
// A condition is "WHERE", the condition on the group's segment date field,
// the criteria's conditions joined by AND (or OR) in parentheses, and in
// or-mode the conditions that always apply, joined by AND. Every value in
// it is a literal the library writes itself: numbers, decimals and dates
// from the values their texts read as, texts between single quotes with
// each quote inside doubled. No text of the application is copied into a
// condition any other way, so a value cannot change what the condition
// says. A condition that would outgrow what the server takes is refused
// (5/40), never cut.

#include "client/zelcsvfl_search.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "client/zelcsv_codes.h"
#include "client/zelcsv_ops.h"
#include "request/zelcs_docs.h"

namespace {

// Folder field usage-mask bits of a condition that, in or-mode, always
// applies (both bits).
constexpr std::uint16_t kMaskForced = kCsMaskDefaults | kCsMaskUsage;
// Application-group type bit of groups that are never searched.
constexpr std::uint16_t kGroupNotSearched = 0x2;
// Folder flag bits that together ask for the note search.
constexpr char kNoteSearchBits = 0x08 | 0x40;

// The texts a LIKE or NOT LIKE writes instead when its value has no
// wildcard: the same lengths, so that the condition keeps its shape.
constexpr const char* kLikeAsEqual = " =    ";
constexpr const char* kNotLikeAsNotEqual = " <>       ";

bool IsDateField(const KovFieldInfo& f) {
    return CsIsNumberType(f.type) && CsIsDateQual(f.qual);
}
bool IsBetween(std::uint32_t opr) {
    return opr == CSV_OPR_BETWEEN || opr == CSV_OPR_NOT_BETWEEN;
}
bool IsList(std::uint32_t opr) {
    return opr == CSV_OPR_IN || opr == CSV_OPR_NOT_IN;
}
bool IsLike(std::uint32_t opr) {
    return opr == CSV_OPR_LIKE || opr == CSV_OPR_NOT_LIKE;
}
bool Empty(const char* text) {
    return text == nullptr || text[0] == '\0';
}
std::string Decimal(double value, int places) {
    char text[400];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value,
                                            std::chars_format::fixed, std::max(places, 0));
    return error == std::errc{} ? std::string(text, end) : std::string("0");
}

// The group field number `f` of `group` when it names a field, else -1.
int UsedField(const KovApplGroup& group, int f) {
    return f >= 0 && f < group.field_count ? f : -1;
}

// --- The checks ---------------------------------------------------------------------------

// A criterion that takes part in the search, after the checks.
struct SearchCrit {
    int field;
    std::vector<CsvCritValue> values;  // none for a segment criterion
    CsvSegmentEntry* segment = nullptr;
};

struct Plan {
    std::vector<SearchCrit> crits;  // in query order
    std::vector<bool> in_search;    // by application group
    char doc_type = 0;              // the document type (API letter) a type E criterion chose
    int latest_field = -1;
};

// The outcome of the checks: 0, or the reason with the criterion's field
// and whether the second value is at fault.
struct CheckFailure {
    int reason = 0;
    int field = 0;
    bool second = false;
};

CheckFailure Fail(int reason, int field, bool second) {
    return CheckFailure{reason, field, second};
}

// The API letter of the document type whose display text is `name`, or 0.
char DocTypeNamed(const char* name) {
    const CsState& g = CsGlobals();
    for (int i = 0; i < g.doc_type_string_count; ++i) {
        const CsvDocumentTypeString& row = g.doc_type_strings[i];
        if (std::strncmp(row.text, name, sizeof row.text) == 0) return row.type;
    }
    return 0;
}

// Whether a choice `text` is among the values of group field `gf`: the
// stored ones, or the displayed ones.
bool ChoiceInList(const KovFieldFixedInfo& gf, bool stored, const char* text) {
    char** list = stored ? gf.int_alias : gf.ext_alias;
    if (list == nullptr) return false;
    for (std::uint16_t i = 0; i < gf.alias_count; ++i) {
        if (std::strcmp(CsOrEmpty(list[i]), text) == 0) return true;
    }
    return false;
}

// Reads the value texts of criterion `field` into `values`: 0 or a
// failure.
CheckFailure ReadValues(CsvServer* s, CsvFolder* folder, int field,
                        std::vector<CsvCritValue>* out) {
    CsvCriterion& crit = folder->crit[field];
    const KovFieldInfo& f = CsFolderRecord(folder)->fields[field];
    auto read = [&](char* text, bool second) -> CheckFailure {
        CsvCritValue value;
        const int reason = CsReadCritValue(s, folder, field, text, &value.read);
        if (reason != 0) return Fail(reason, field, second);
        value.text = text;
        out->push_back(std::move(value));
        return {};
    };
    if (IsBetween(crit.opr)) {
        if (Empty(crit.value1) || Empty(crit.value2)) {
            if (s != nullptr) CsSetInsertText(s, 1, f.name);
            return Fail(kCsReasonBetweenValues, field, !Empty(crit.value1));
        }
        if (CheckFailure r = read(crit.value1, false); r.reason != 0) return r;
        if (CheckFailure r = read(crit.value2, true); r.reason != 0) return r;
        if (CsGlobals().test_between_range) {
            const int reason = CsCheckBetweenOrder(s, &f, (*out)[0].text.c_str(), (*out)[0].read,
                                                   (*out)[1].text.c_str(), (*out)[1].read);
            if (reason != 0) return Fail(reason, field, true);
        }
        return {};
    }
    if (IsList(crit.opr)) {
        for (std::string& token : CsInListTokens(crit.value1)) {
            if (CheckFailure r = read(token.data(), false); r.reason != 0) return r;
        }
        return {};
    }
    return read(crit.value1, false);
}

// Whether the latest value is allowed for criterion `field`: with "=", as
// the only latest criterion, on a field every group maps, that is not
// required (types B and I: no usage bit at all).
bool LatestAllowed(const KovFolder* record, const CsvCriterion& crit, int field, const Plan& plan,
                   const std::vector<CsvCritValue>& values) {
    const KovFieldInfo& f = record->fields[field];
    if (crit.opr != CSV_OPR_EQ || values.size() != 1 || plan.latest_field >= 0) return false;
    for (int g = 0; g < record->ag_count; ++g) {
        if (UsedField(record->applgroups[g], CsMappedField(record, g, field, 0)) < 0) return false;
    }
    const std::uint16_t mask = f.id_info.usr_mask;
    return f.type == 'N' ? (mask & kCsMaskRequired) == 0 : mask == 0;
}

// The checks of every criterion in query order; fills the plan.
CheckFailure CheckCriteria(CsvServer* s, CsvFolder* folder, Plan* plan) {
    const KovFolder* record = CsFolderRecord(folder);
    plan->in_search.assign(record->ag_count, true);
    // The criterion that last removed groups by its choice, for reason 46.
    int remover = -1;
    for (std::int32_t q = 0; q < folder->query_count; ++q) {
        const int field = folder->query_order[q];
        if (field < 0 || field >= folder->crit_count || field >= record->field_count) continue;
        CsvCriterion& crit = folder->crit[field];
        const KovFieldInfo& f = record->fields[field];
        const bool between = IsBetween(crit.opr);
        if ((CsIsNumberType(f.type) || f.type == 'D') && crit.kind != CSV_CRIT_CHOICE) {
            CsTrimBlanks(crit.value1);
            if (between) CsTrimBlanks(crit.value2);
        }
        bool has_value = false;
        if (crit.kind == CSV_CRIT_SEGMENT) {
            has_value = crit.segment != nullptr;
        } else if (between) {
            has_value = !Empty(crit.value1) || !Empty(crit.value2);
        } else if (IsList(crit.opr)) {
            has_value = !CsInListTokens(crit.value1).empty();
        } else {
            has_value = !Empty(crit.value1);
        }
        if (!has_value) {
            if ((f.id_info.usr_mask & kCsMaskRequired) != 0) {
                if (s != nullptr) CsSetInsertText(s, 1, f.name);
                return Fail(kCsReasonRequired, field, false);
            }
            continue;
        }
        // Dates are written with the comparisons and BETWEEN only: a list or
        // a pattern on a date field would write no value.
        if (GetOprInfoIndex(crit.opr) == kOprInfoRows || (crit.opr & crit.oprs) == 0 ||
            (IsDateField(f) && (IsList(crit.opr) || IsLike(crit.opr)))) {
            if (s != nullptr) CsSetInsertText(s, 1, f.name);
            return Fail(kCsReasonOperator, field, false);
        }
        if (crit.kind == CSV_CRIT_SEGMENT) {
            plan->crits.push_back(SearchCrit{field, {}, crit.segment});
            continue;
        }
        std::vector<CsvCritValue> values;
        if (CheckFailure r = ReadValues(s, folder, field, &values); r.reason != 0) return r;
        if (std::any_of(values.begin(), values.end(),
                        [](const CsvCritValue& v) { return v.read.latest; })) {
            if (!LatestAllowed(record, crit, field, *plan, values)) {
                if (s != nullptr) CsSetInsertText(s, 1, f.name);
                return Fail(kCsReasonLatest, field, false);
            }
            plan->latest_field = field;
            continue;
        }
        if (crit.kind == CSV_CRIT_CHOICE) {
            const char* choice = values[0].text.c_str();
            bool removed = false;
            if (f.type == 'E') {
                plan->doc_type = DocTypeNamed(choice);
            }
            for (int g = 0; g < record->ag_count; ++g) {
                if (!plan->in_search[g]) continue;
                const KovApplGroup& group = record->applgroups[g];
                bool keep = true;
                if (f.type == 'G') {
                    keep = std::strcmp(group.name, choice) == 0;
                } else if (f.type != 'E') {
                    const int f1 = UsedField(group, CsMappedField(record, g, field, 0));
                    keep = f1 >= 0 && group.fields[f1].alias_count > 0 &&
                           ChoiceInList(group.fields[f1],
                                        (f.id_info.usr_mask & kCsMaskStoredChoices) != 0, choice);
                }
                if (!keep) {
                    plan->in_search[g] = false;
                    removed = true;
                }
            }
            if (removed && std::find(plan->in_search.begin(), plan->in_search.end(), true) ==
                               plan->in_search.end()) {
                if (s != nullptr) {
                    CsSetInsertText(s, 1, f.name);
                    CsSetInsertText(s, 0, crit.value1);
                    if (remover >= 0 && remover != field) {
                        CsSetInsertText(s, 2, record->fields[remover].name);
                        CsSetInsertText(s, 3, folder->crit[remover].value1);
                    }
                }
                return Fail(kCsReasonNoGroupLeft, field, true);
            }
            if (removed) remover = field;
        }
        plan->crits.push_back(SearchCrit{field, std::move(values), nullptr});
    }
    if (plan->crits.empty()) {
        return Fail(kCsReasonNoCriterion, folder->query_count > 0 ? folder->query_order[0] : 0,
                    false);
    }
    return {};
}

// --- One group's condition ------------------------------------------------------------------

// What a group's query takes, as the criteria build it.
struct GroupQuery {
    std::string slot;    // the condition on the segment date field
    std::string main;    // the criteria's conditions
    std::string forced;  // in or-mode, the conditions that always apply
    KovDBSeg seg = CsEmptySegmentSelection();
    std::vector<std::pair<std::uint16_t, std::string>> terms;  // text search
    bool note = false;
    std::int32_t note_color_given = 0;
    char note_color = 0;
    std::string note_text;
    bool skip = false;  // no document of the group can match

    bool Produced() const {
        return !slot.empty() || !main.empty() || !forced.empty() || seg.name[0] != '\0' ||
               seg.low.i64 != -1 || !terms.empty();
    }
    // "WHERE", the segment date condition, the main part, the forced part;
    // empty when there is no condition. Blanks are reduced to one outside
    // the literals.
    std::string Close() const {
        std::string text;
        auto join = [&text](const std::string& part) {
            if (part.empty()) return;
            if (!text.empty()) text += " AND ";
            text += part;
        };
        join(slot);
        if (!main.empty()) join(" ( " + main + " ) ");
        if (!forced.empty()) join(" ( " + forced + " ) ");
        if (text.empty()) return text;
        text = "WHERE " + text;
        std::string out;
        bool quoted = false;
        for (char c : text) {
            if (c == '\'') quoted = !quoted;
            if (!quoted && c == ' ' && (out.empty() || out.back() == ' ')) continue;
            out += c;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
};

// A text value as group field `gf` takes it for operator `opr` of folder
// field `f`: case, stripped characters, and for LIKE and NOT LIKE the
// field's wildcard rule. False when the text is longer than the field, so
// that no document of the group can match. `*exact` is set when a LIKE
// pattern has no wildcard left and compares as equal.
bool PrepareText(std::string* text, const KovFieldInfo& f, const KovFieldFixedInfo& gf,
                 std::uint32_t opr, bool* exact) {
    const CsState& g = CsGlobals();
    const char case_rule = gf.fixed_info.string_case;
    if (case_rule == 'U' || case_rule == 'L') {
        if (g.icu != nullptr) {
            if (case_rule == 'U') {
                KovICU_cp_strupr(g.icu, g.gui_codepage, text->data());
            } else {
                KovICU_cp_strlwr(g.icu, g.gui_codepage, text->data());
            }
            text->resize(std::strlen(text->c_str()));
        } else {
            for (char& c : *text) {
                const auto u = static_cast<unsigned char>(c);
                c = static_cast<char>(case_rule == 'U' ? std::toupper(u) : std::tolower(u));
            }
        }
    }
    const std::string strip(gf.strip, strnlen(gf.strip, sizeof gf.strip));
    if (!strip.empty()) {
        text->erase(std::remove_if(text->begin(), text->end(),
                                   [&](char c) { return strip.find(c) != std::string::npos; }),
                    text->end());
    }
    const std::string leading(gf.leading, strnlen(gf.leading, sizeof gf.leading));
    if (!leading.empty()) {
        const std::size_t first = text->find_first_not_of(leading);
        text->erase(0, first == std::string::npos ? text->size() : first);
    }
    const std::string trailing(gf.trailing, strnlen(gf.trailing, sizeof gf.trailing));
    if (!trailing.empty()) {
        const std::size_t last = text->find_last_not_of(trailing);
        text->resize(last == std::string::npos ? 0 : last + 1);
    }
    const std::size_t limit = gf.fixed_info.string_len;  // 0: not set
    auto shorter = [&] {
        return limit == 0 || static_cast<std::size_t>(CsCharLength(text->c_str())) < limit;
    };
    *exact = false;
    if (IsLike(opr)) {
        char rule = f.id_info.type_info.string_wild;
        if (g.bidi && rule == 'A') {
            rule = 'P';
        } else if (g.bidi && rule == 'P') {
            rule = 'A';
        }
        if ((rule == 'B' || rule == 'A') && (text->empty() || text->back() != '%') && shorter()) {
            if (text->size() >= kCsMaxValueLength) {
                text->back() = '%';
            } else {
                *text += '%';
            }
        }
        if ((rule == 'B' || rule == 'P') && (text->empty() || text->front() != '%') && shorter()) {
            text->insert(text->begin(), '%');
        }
        *exact = text->find_first_of("%_") == std::string::npos;
    }
    return limit == 0 || static_cast<std::size_t>(CsCharLength(text->c_str())) <= limit;
}

// The stored values of a choice `choice` of folder field `f` in group
// field `gf`, converted by the folder field's type; `*like` is set when a
// stored text holds a "%" (it then stands alone).
std::vector<CsvCritValue> StoredValues(const KovFieldInfo& f, const KovFieldFixedInfo& gf,
                                       const char* choice, bool* like) {
    const bool stored = (f.id_info.usr_mask & kCsMaskStoredChoices) != 0;
    const KovFieldTypeInfo& limits = f.id_info.type_info;
    std::vector<CsvCritValue> values;
    bool pattern = false;
    *like = false;
    for (std::uint16_t i = 0; i < gf.alias_count; ++i) {
        const char* compared = CsOrEmpty(stored ? gf.int_alias[i] : gf.ext_alias[i]);
        if (std::strcmp(compared, choice) != 0) continue;
        CsvCritValue value;
        value.text = CsOrEmpty(gf.int_alias != nullptr ? gf.int_alias[i] : nullptr);
        const char* text = value.text.c_str();
        const char* end = text + value.text.size();
        if (IsDateField(f)) {
            if (CsReadDate(text, limits.date_fmt, f.qual, limits.datedef_type, &value.read.low,
                           &value.read.high) != 0)
                continue;
        } else if (CsIsNumberType(f.type)) {
            const auto [stop, error] = std::from_chars(text, end, value.read.number, 10);
            if (error != std::errc{} || stop != end) continue;
        } else if (f.type == 'D') {
            const auto [stop, error] = std::from_chars(text, end, value.read.decimal);
            if (error != std::errc{} || stop != end) continue;
        }
        values.push_back(std::move(value));
        pattern = pattern || (f.type == 'S' && values.back().text.find('%') != std::string::npos);
    }
    if (pattern) {
        CsvCritValue last = values.back();
        values.assign(1, std::move(last));
        *like = true;
    }
    return values;
}

// One criterion's condition on a group, as it is about to be written.
struct Condition {
    const KovFieldInfo* f;
    const KovFieldFixedInfo* first;   // the group field compared
    const KovFieldFixedInfo* second;  // a second group field, or null
    std::uint32_t opr;                // the operator written
    const char* opr_text;             // its SQL text (LIKE may compare as equal)
    std::vector<std::string> literals;
    const std::vector<CsvCritValue>* values;
    bool date;
};

// The comparison of a date field with its values: the operator and the
// internal values as numbers.
std::string DateComparison(std::uint32_t opr, const std::vector<CsvCritValue>& values) {
    const long long low = values.front().read.low;
    const long long high = values.front().read.high;
    const long long last_high = values.back().read.high;
    char text[96];
    const OprInfo& info = kOprInfo[GetOprInfoIndex(opr)];
    switch (opr) {
        case CSV_OPR_EQ:
        case CSV_OPR_NE:
            if (low == high) {
                std::snprintf(text, sizeof text, "%s%lld", info.sql, low);
            } else {
                std::snprintf(text, sizeof text, "%s%lld AND %lld",
                              opr == CSV_OPR_EQ ? " BETWEEN " : " NOT BETWEEN ", low, high);
            }
            break;
        case CSV_OPR_LT:
        case CSV_OPR_GE:
            std::snprintf(text, sizeof text, "%s%lld", info.sql, low);
            break;
        case CSV_OPR_LE:
        case CSV_OPR_GT:
            std::snprintf(text, sizeof text, "%s%lld", info.sql, high);
            break;
        case CSV_OPR_BETWEEN:
        case CSV_OPR_NOT_BETWEEN:
            if (low == last_high) {
                std::snprintf(text, sizeof text, "%s%lld", opr == CSV_OPR_BETWEEN ? " = " : " <> ",
                              low);
            } else {
                std::snprintf(text, sizeof text, "%s%lld AND %lld", info.sql, low, last_high);
            }
            break;
        default:
            text[0] = '\0';
            break;
    }
    return text;
}

// The operator and values of a condition after its field name.
std::string Comparison(const Condition& c, std::uint32_t opr, bool all_values) {
    if (c.date) return DateComparison(opr, *c.values);
    const OprInfo& info = kOprInfo[GetOprInfoIndex(opr)];
    std::string text = opr == c.opr ? c.opr_text : info.sql;
    if (!all_values) return text + c.literals.front();
    text += info.open;
    for (std::size_t i = 0; i < c.literals.size(); ++i) {
        if (i > 0) text += info.separator[0] != '\0' ? info.separator : " AND ";
        text += c.literals[i];
    }
    text += info.close;
    return text;
}

// The whole condition of one criterion on a group.
std::string WriteCondition(const Condition& c) {
    const KovFieldInfo& f = *c.f;
    const bool one_value = !IsList(c.opr) && !IsBetween(c.opr);
    if (f.map_type == 1) {
        return std::string(" ") + c.first->name + Comparison(c, c.opr, !one_value) + " ";
    }
    std::string text = " ( ";
    if (f.map_type == 2) {
        // The document's range [first, second] holds the value.
        const std::string upper = std::string(c.first->name) + Comparison(c, CSV_OPR_LE, false);
        if (c.second == nullptr) return text + upper + " ) ";
        std::string lower = std::string(c.second->name) + " >= ";
        if (c.date) {
            lower += std::to_string(static_cast<long long>(c.values->front().read.low));
        } else {
            lower += c.literals.back();
        }
        const std::string& value = c.values->back().text;
        if (f.type == 'S' && c.first->fixed_info.string_len != 0 &&
            static_cast<std::size_t>(CsCharLength(value.c_str())) <
                c.first->fixed_info.string_len) {
            // Or a value of the first field that begins with it.
            std::string prefix = c.literals.back();
            prefix.back() = '%';
            prefix += '\'';
            return text + " ( " + upper + " AND " + lower + " ) OR " + c.first->name + " LIKE " +
                   prefix + " ) ";
        }
        return text + upper + " AND " + lower + " ) ";
    }
    text += c.first->name + Comparison(c, c.opr, !one_value);
    if (c.second != nullptr) {
        text += std::string(" OR ") + c.second->name + Comparison(c, c.opr, !one_value);
    }
    return text + " ) ";
}

// Builds group `g`'s query from the plan. 0, or reason 40 when its
// condition would not fit.
int BuildGroupQuery(CsvFolder* folder, Plan* plan, int g, bool or_mode, GroupQuery* q,
                    int* failed_field) {
    const KovFolder* record = CsFolderRecord(folder);
    const KovApplGroup& group = record->applgroups[g];
    const CsState& globals = CsGlobals();
    const int appl_id = CsApplIdField(&group);
    const char* joiner = or_mode ? " OR " : " AND ";
    for (SearchCrit& sc : plan->crits) {
        const KovFieldInfo& f = record->fields[sc.field];
        CsvCriterion& crit = folder->crit[sc.field];
        const int f1 = UsedField(group, CsMappedField(record, g, sc.field, 0));
        const int f2 = UsedField(group, CsMappedField(record, g, sc.field, 1));
        if (f.type == 'G') continue;
        if (f.type == 'A') {
            q->note = true;
            q->note_text = sc.values.front().text;
            continue;
        }
        if (f.type == 'C') {
            q->note = true;
            q->note_color_given = 1;
            q->note_color = static_cast<char>(sc.values.front().read.color);
            continue;
        }
        if (f.type == 'T') {
            q->terms.emplace_back(static_cast<std::uint16_t>(f1 >= 0 ? f1 : 0xFFFF),
                                  sc.values.front().text);
            continue;
        }
        if (f.type != 'E' && f1 < 0) {
            if (globals.skip_group_if_crit_not_mapped) {
                q->skip = true;
                return 0;
            }
            continue;
        }
        if (f.type == 'R') {
            std::snprintf(q->seg.name, sizeof q->seg.name, "%s", sc.segment->segment->table_name);
            continue;
        }
        Condition c{};
        c.f = &f;
        c.opr = crit.opr;
        std::vector<CsvCritValue> stored;
        c.values = &sc.values;
        if (f.type == 'E') {
            // The applications of the chosen document type, by their
            // identifying values.
            for (std::uint16_t a = 0; a < group.appl_count; ++a) {
                if (plan->doc_type == 0 ||
                    CsGetCsvDocType(group.appls[a].doc_type) != plan->doc_type)
                    continue;
                c.literals.push_back(CsQuoted(group.appls[a].alias.str));
            }
            if (c.literals.empty()) {
                q->skip = true;
                return 0;
            }
            if (appl_id < 0) continue;
            c.first = &group.fields[appl_id];
            c.opr = CSV_OPR_IN;
        } else {
            c.first = &group.fields[f1];
            c.second = f.map_type != 1 && f2 >= 0 ? &group.fields[f2] : nullptr;
            if (crit.kind == CSV_CRIT_CHOICE && c.first->alias_count > 0) {
                bool like = false;
                stored = StoredValues(f, *c.first, sc.values.front().text.c_str(), &like);
                if (stored.empty()) {
                    q->skip = true;
                    return 0;
                }
                if (stored.size() > 1) {
                    crit.opr = CSV_OPR_IN;
                    c.opr = CSV_OPR_IN;
                } else if (like) {
                    c.opr = CSV_OPR_LIKE;
                }
                c.values = &stored;
            }
        }
        const bool segment_date = (c.first->mask & kCsFieldSegmentDate) != 0 && f1 >= 0;
        if (segment_date && (c.opr == CSV_OPR_EQ || c.opr == CSV_OPR_BETWEEN)) {
            q->seg.low.i64 = c.values->front().read.low;
            q->seg.high.i64 = c.values->back().read.high;
        }
        if (f.type != 'E' && (c.first->mask & kCsFieldQueryable) == 0) continue;
        if (f.map_type == 2) c.opr = CSV_OPR_LE;
        c.date = IsDateField(f) && f.type != 'E';
        c.opr_text = kOprInfo[GetOprInfoIndex(c.opr)].sql;
        if (!c.date && f.type != 'E') {
            for (const CsvCritValue& v : *c.values) {
                char number[32];
                switch (f.type) {
                    case 'B':
                        std::snprintf(number, sizeof number, "%lld",
                                      static_cast<long long>(v.read.number));
                        c.literals.emplace_back(number);
                        break;
                    case 'I':
                        std::snprintf(number, sizeof number, "%ld",
                                      static_cast<long>(static_cast<std::int32_t>(v.read.number)));
                        c.literals.emplace_back(number);
                        break;
                    case 'N':
                        std::snprintf(number, sizeof number, "%hd",
                                      static_cast<short>(v.read.number));
                        c.literals.emplace_back(number);
                        break;
                    case 'D':
                        c.literals.push_back(
                            Decimal(v.read.decimal, f.id_info.type_info.decimal_pt_pos));
                        break;
                    default: {
                        std::string text = v.text;
                        bool exact = false;
                        if (!PrepareText(&text, f, *c.first, crit.opr, &exact)) {
                            q->skip = true;
                            return 0;
                        }
                        if (exact && crit.opr == CSV_OPR_LIKE) c.opr_text = kLikeAsEqual;
                        if (exact && crit.opr == CSV_OPR_NOT_LIKE) c.opr_text = kNotLikeAsNotEqual;
                        c.literals.push_back(CsQuoted(text.c_str()));
                        break;
                    }
                }
            }
            if (c.literals.empty()) continue;
        }
        const std::string condition = WriteCondition(c);
        std::string* part = &q->main;
        if (segment_date) {
            part = &q->slot;
        } else if (or_mode && (f.id_info.usr_mask & kMaskForced) == kMaskForced) {
            part = &q->forced;
        }
        if (!part->empty()) *part += part == &q->main ? joiner : " AND ";
        *part += condition;
        if (q->slot.size() + q->main.size() + q->forced.size() + 32 > kCsConditionSize) {
            *failed_field = sc.field;
            return kCsReasonTooLong;
        }
    }
    return 0;
}

// The text-search terms of a query as the request layer takes them.
struct TermChain {
    std::vector<KovTextSearch> nodes;
    std::vector<std::string> texts;
    KovTextSearch* Build(const std::vector<std::pair<std::uint16_t, std::string>>& terms) {
        nodes.assign(terms.size(), KovTextSearch{});
        texts.clear();
        texts.reserve(terms.size());
        for (std::size_t i = 0; i < terms.size(); ++i) {
            texts.push_back(terms[i].second);
            nodes[i].options = terms[i].first;
            nodes[i].term = texts.back().data();
            nodes[i].next = i + 1 < terms.size() ? &nodes[i + 1] : nullptr;
        }
        return nodes.empty() ? nullptr : nodes.data();
    }
};

// Hands the documents held for the latest criterion to the hit list.
void FlushLatest(CsvServer* s) {
    CsSearchRun* run = s->search.run;
    std::vector<CsLatestDoc> held;
    held.swap(run->latest);
    for (const CsLatestDoc& l : held) {
        s->search.group = l.group;
        s->search.group_index = l.group_index;
        s->search.appl_id_field = l.appl_id_field;
        if (DocQueryCallback(s, l.doc) != 0) CsFreeKovDoc(l.doc, l.group);
    }
}

// Whether two documents of group `g` have the same values in every
// criterion field but the latest one.
bool SameKeys(const KovFolder* record, int g, int latest, const KovDoc* a, const KovDoc* b) {
    if (a->values == nullptr || b->values == nullptr) return false;
    const KovApplGroup& group = record->applgroups[g];
    for (int c = 0; c < record->field_count; ++c) {
        if (c == latest) continue;
        const int f = UsedField(group, CsMappedField(record, g, c, 0));
        if (f < 0) continue;
        const KovField& x = a->values[f];
        const KovField& y = b->values[f];
        switch (record->fields[c].type) {
            case 'B':
                if (x.i64 != y.i64) return false;
                break;
            case 'D':
                if (x.dbl != y.dbl) return false;
                break;
            case 'I':
                if (x.i32 != y.i32) return false;
                break;
            case 'N':
                if (x.i16 != y.i16) return false;
                break;
            case 'S':
                if (std::strcmp(CsOrEmpty(x.str), CsOrEmpty(y.str)) != 0) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

// The hash of a document is built a 64-bit word at a time: each word is
// folded in with one multiplication, so that hashing a hit costs a few
// cycles per field rather than a multiplication per byte.
std::uint64_t MixWord(std::uint64_t hash, std::uint64_t word) {
    hash ^= word;
    hash *= 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
}

// Mixes `size` bytes, eight at a time, the last word padded with zeros,
// then their number (texts never hold a zero byte, so "a" and "a\0" do not
// meet).
std::uint64_t MixBytes(std::uint64_t hash, const char* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        hash = MixWord(hash, word);
    }
    if (i < size) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, size - i);
        hash = MixWord(hash, word);
    }
    return MixWord(hash, size);
}

// Mixes the values of a document of `group` by their types, as
// KovCS_DocCmp compares them (an absent text as an empty one, both zeros
// of a double as one).
std::uint64_t MixValues(std::uint64_t hash, const KovApplGroup* group, const KovDoc* doc) {
    for (std::uint16_t i = 0; i < group->field_count; ++i) {
        const KovField& v = doc->values[i];
        switch (group->fields[i].type) {
            case 'B':
                hash = MixWord(hash, static_cast<std::uint64_t>(v.i64));
                break;
            case 'D': {
                const double d = v.dbl == 0 ? 0.0 : v.dbl;
                std::uint64_t bits;
                std::memcpy(&bits, &d, sizeof bits);
                hash = MixWord(hash, bits);
                break;
            }
            case 'I':
                hash = MixWord(hash, static_cast<std::uint32_t>(v.i32));
                break;
            case 'N':
                hash = MixWord(hash, static_cast<std::uint16_t>(v.i16));
                break;
            case 'S': {
                const char* text = CsOrEmpty(v.str);
                hash = MixBytes(hash, text, std::strlen(text));
                break;
            }
            default:
                break;
        }
    }
    return hash;
}

// The slots of the last hit index a thread dropped, kept for the next
// one: a search that appends onto a long list would otherwise take a fresh
// table from the system each time and fault in each of its pages again,
// which costs more than the rest of suppressing duplicates together. Only
// tables up to kSpareLimit bytes are kept, one per thread.
constexpr std::size_t kSpareLimit = std::size_t{4} << 20;
struct SpareSlots {
    void* slots = nullptr;
    std::size_t bytes = 0;
    ~SpareSlots() { std::free(slots); }
};
thread_local SpareSlots spare_slots;

}  // namespace

// --- Shared with the search by condition ------------------------------------------------

KovDBSeg CsEmptySegmentSelection() {
    KovDBSeg seg{};
    seg.type = 'B';
    seg.reserved = CSV_OPR_BETWEEN;
    seg.low.i64 = -1;
    return seg;
}

int CsApplIdField(const KovApplGroup* group) {
    for (int f = 0; group != nullptr && f < group->field_count; ++f) {
        if ((group->fields[f].mask & kCsFieldApplId) != 0) return f;
    }
    return -1;
}

CsHitIndex::~CsHitIndex() {
    const std::size_t bytes = size_ * sizeof(Slot);
    if (slots_ != nullptr && bytes <= kSpareLimit && bytes > spare_slots.bytes) {
        std::free(spare_slots.slots);
        spare_slots.slots = slots_;
        spare_slots.bytes = bytes;
    } else {
        std::free(slots_);
    }
}

void CsHitIndex::Reserve(std::size_t count) {
    std::size_t size = 64;
    while (size < 2 * count) size *= 2;
    if (size <= size_) return;
    // Zeroed slots are free ones; the thread's spare table serves when it
    // is large enough.
    Slot* slots = nullptr;
    if (spare_slots.bytes >= size * sizeof(Slot)) {
        slots = static_cast<Slot*>(spare_slots.slots);
        size = spare_slots.bytes / sizeof(Slot);
        spare_slots.slots = nullptr;
        spare_slots.bytes = 0;
        std::memset(static_cast<void*>(slots), 0, size * sizeof(Slot));
    } else {
        slots = static_cast<Slot*>(std::calloc(size, sizeof(Slot)));
    }
    if (slots == nullptr) throw std::bad_alloc();
    Slot* old = slots_;
    const std::size_t old_size = size_;
    slots_ = slots;
    size_ = size;
    used_ = 0;
    for (std::size_t i = 0; i < old_size; ++i) {
        if (old[i].hit != nullptr) Add(old[i].hash, old[i].hit);
    }
    std::free(old);
}

void CsHitIndex::Add(std::uint64_t hash, CsvHit* hit) {
    if (2 * (used_ + 1) > size_) Reserve(used_ + 1);
    const std::size_t mask = size_ - 1;
    std::size_t i = hash & mask;
    while (slots_[i].hit != nullptr) i = (i + 1) & mask;
    slots_[i] = Slot{hash, hit};
    ++used_;
}

std::uint64_t CsDocHash(const KovApplGroup* group, const KovDoc* doc) {
    std::uint64_t hash = MixWord(14695981039346656037ull,
                                 static_cast<std::uint32_t>(group != nullptr ? group->agid : 0));
    if (const KovDocHandle* h = doc->handle) {
        hash = MixWord(hash, std::uint64_t{h->doc_off} << 32 | h->doc_len);
        hash = MixWord(hash, std::uint64_t{h->comp_off} << 32 | h->comp_len);
        hash = MixBytes(hash, h->doc_name, strnlen(h->doc_name, sizeof h->doc_name));
    }
    if (group != nullptr && doc->values != nullptr) hash = MixValues(hash, group, doc);
    // The table takes its slot from the low bits: spread the high ones
    // into them.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return hash;
}

CsSearchRun* CsBeginSearch(CsvServer* s, CsvFolder* folder, bool append,
                           std::int32_t limit_override, CsvSearchHitCallback hit_callback) {
    auto run = std::make_unique<CsSearchRun>();
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    const CsState& g = CsGlobals();
    run->folder = folder;
    run->limit = limit_override != 0 ? limit_override : entry->full->id_folder.hits;
    run->hit_callback = hit_callback;
    run->sort_keys = g.hitlist_sort_during_search;
    run->suppress = append && g.suppress_duplicates_on_append;
    s->search.entry = entry;
    s->search.limit_reached = false;
    s->search.found = 0;
    s->search.group = nullptr;
    if (!append) CsDestroyHits(s, entry);
    if (run->suppress) {
        // Room for as many new hits again as the list holds.
        run->listed.Reserve(2 * static_cast<std::size_t>(CsGetNumHits(s, entry)));
        for (CsvHit* hit = CsGetFirstHit(s, entry); hit != nullptr; hit = hit->next) {
            run->listed.Add(CsDocHash(hit->group, hit->doc), hit);
        }
    }
    s->search.run = run.release();
    return s->search.run;
}

void CsEndSearch(CsvServer* s) {
    CsSearchRun* run = s->search.run;
    if (run == nullptr) return;
    for (const CsLatestDoc& l : run->latest) CsFreeKovDoc(l.doc, l.group);
    delete run;
    s->search.run = nullptr;
    s->search.group = nullptr;
    s->search.group_index = 0;
    s->search.appl_id_field = -1;
}

void CsSetSearchGroup(CsvServer* s, int index) {
    KovFolder* record = s->search.entry->full;
    s->search.group = &record->applgroups[index];
    s->search.group_index = index;
    s->search.appl_id_field = CsApplIdField(s->search.group);
}

std::int32_t CsRowLimit(CsvServer* s, bool no_overflow_row) {
    const CsState& g = CsGlobals();
    const CsSearchRun* run = s->search.run;
    if (run->suppress || !g.include_doc_type_none || run->limit <= 0) {
        return 0;
    }
    const std::int64_t rows =
        static_cast<std::int64_t>(run->limit) - s->search.found + (no_overflow_row ? 0 : 1);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(rows, 1, INT32_MAX));
}

bool CsServerSorts(const KovFolder* record, bool asked) {
    // Folder permission bit: the server sorts the hits.
    constexpr std::uint16_t kPermServerSorts = 0x400;
    return CsGlobals().hitlist_sort_during_search &&
           (asked || (record->id_folder.perms & kPermServerSorts) != 0);
}

std::string CsSortText(CsvFolder* folder, int g, bool* client_sorts) {
    const KovFolder* record = CsFolderRecord(folder);
    const KovApplGroup& group = record->applgroups[g];
    std::string text;
    for (std::int32_t k = 0; k < folder->sort_count; ++k) {
        const CsvSortField& key = folder->sort_order[k];
        if (key.field < 0 || key.field >= record->field_count) continue;
        const int f = UsedField(group, CsMappedField(record, g, key.field, 0));
        if (f < 0) {
            const char type = record->fields[key.field].type;
            if (type == 'G' || type == 'E') {
                *client_sorts = true;
                return "";
            }
            continue;
        }
        if (!text.empty()) text += ", ";
        text += group.fields[f].name;
        if (key.ascending == 0) text += " DESC";
    }
    return text;
}

CsvStatus CsRunGroupQuery(CsvServer* s, const char* condition, KovDBSeg* segment,
                          KovTextSearch* terms, KovAnnSearch* note, char note_search,
                          const char* sort_text, bool sorted_by_server, bool no_overflow_row,
                          std::int32_t* count, CsvYieldFunction yield) {
    CsvStatus status = CsStatusStart(s);
    CsSearchRun* run = s->search.run;
    KovApplGroup* group = s->search.group;
    KovServer* server = CsGroupServer(s, group);
    const KovCSRowCallback row = run->latest_field >= 0 ? LatestDocQueryCallback : DocQueryCallback;
    const bool sort_keys = run->sort_keys;
    if (sorted_by_server) run->sort_keys = false;
    const std::int32_t rows = CsRowLimit(s, no_overflow_row);
    const auto location = static_cast<std::uint8_t>(CsvUseLocation(run->folder));
    KovCS rc = kKovCSNotPossible;
    {
        CsRequest running(s, yield);
        void* const saved = server->row_user_data;
        server->row_user_data = s;
        const CsOpTable& ops = CsOps();
        if (ops.req.doc_query != nullptr) {
            rc = ops.req.doc_query(server, group, condition, segment, terms, note, location,
                                   note_search, sort_text, rows, count, kCsHitRoom, row);
        }
        server->row_user_data = saved;
    }
    run->sort_keys = sort_keys;
    CsConvertReturnCode(&status, s, rc, kCsKindSearch);
    if (status.rc == CSV_RC_CANCELLED && s->search.limit_reached) {
        s->insert_numbers[0].i32 = run->limit;
        CsSetInsert(s, 0, &s->insert_numbers[0].i32, CSV_INSERT_INT32);
        CsSetStatus(&status, CSV_RC_CANCELLED, kCsReasonHitLimit);
    }
    return status;
}

// --- The row callbacks ---------------------------------------------------------------------

int DocQueryCallback(void* session, void* row) {
    auto* s = static_cast<CsvServer*>(session);
    auto* doc = static_cast<KovDoc*>(row);
    CsSearchRun* run = s != nullptr ? s->search.run : nullptr;
    if (run == nullptr || doc == nullptr || s->search.group == nullptr) return 1;
    try {
        KovApplGroup* group = s->search.group;
        CsvFolderEntry* entry = s->search.entry;
        CsvHitInfo* info = CsAllocateHitInfo(s, entry);
        if (info == nullptr) return 1;
        std::uint64_t hash = 0;
        if (run->suppress) {
            hash = CsDocHash(group, doc);
            if (run->listed.Find(hash, [&](const CsvHit* listed) {
                    return KovCS_DocCmp(listed->group, listed->doc, group, doc) == 0;
                })) {
                return 1;
            }
        }
        // A load's hit list being built takes every document of the load.
        if (!s->progress.full_load_running.load() && run->limit >= 0 && info->count >= run->limit) {
            s->search.limit_reached = true;
            CsvCancelOperation(s);
            return 1;
        }
        KovAppl* appl = CsApplOfDoc(group, doc);
        if (!CsGlobals().include_doc_type_none && appl != nullptr && appl->doc_type == 'N')
            return 1;
        CsvHit* hit = CsMakeHit(doc, group, s->search.group_index, appl);
        if (run->suppress) run->listed.Add(hash, hit);
        CsvFolder* folder = run->folder;
        const int keys = run->sort_keys ? folder->sort_count : 0;
        const std::int64_t position =
            CsAddToHitlist(s, entry, hit, &info->first, &info->last, info->fingers, info->positions,
                           info->count, keys, folder->sort_order);
        ++info->count;
        ++s->search.found;
        if (run->hit_callback != nullptr &&
            run->hit_callback(folder, hit, info->count, s->search.found, position) == 0) {
            CsvCancelOperation(s);
        }
        return 0;
    } catch (...) {
        return 1;
    }
}

int LatestDocQueryCallback(void* session, void* row) {
    auto* s = static_cast<CsvServer*>(session);
    auto* doc = static_cast<KovDoc*>(row);
    CsSearchRun* run = s != nullptr ? s->search.run : nullptr;
    if (run == nullptr || doc == nullptr || s->search.group == nullptr) return 1;
    try {
        const KovFolder* record = s->search.entry->full;
        const int g = s->search.group_index;
        const int latest = run->latest_field;
        for (CsLatestDoc& held : run->latest) {
            if (!SameKeys(record, g, latest, held.doc, doc)) continue;
            const int f = UsedField(record->applgroups[g], CsMappedField(record, g, latest, 0));
            const char type = record->fields[latest].type;
            bool newer = false;
            if (f >= 0 && held.doc->values != nullptr && doc->values != nullptr) {
                const KovField& old_value = held.doc->values[f];
                const KovField& new_value = doc->values[f];
                newer = (type == 'B' && old_value.i64 < new_value.i64) ||
                        (type == 'I' && old_value.i32 < new_value.i32) ||
                        (type == 'N' && old_value.i16 < new_value.i16);
            }
            if (!newer) return 1;
            CsFreeKovDoc(held.doc, held.group);
            held.doc = doc;
            return 0;
        }
        run->latest.push_back(
            CsLatestDoc{doc, s->search.group, s->search.group_index, s->search.appl_id_field});
        return 0;
    } catch (...) {
        return 1;
    }
}

// --- The public function --------------------------------------------------------------------

CsvStatus CsvSearchFolder(CsvServer* session, CsvFolder* folder, int or_mode, int /*reserved*/,
                          std::int32_t* count, std::int32_t hit_limit, int sort_on_server,
                          int no_overflow_row, int append, CsvSearchStartCallback start,
                          CsvSearchHitCallback hit, CsvYieldFunction yield,
                          CsvSearchError* error) noexcept {
    CsvServer* s = CsSession(session);
    try {
        CsvStatus status = CsStatusStart(s);
        KovFolder* record = CsFolderRecord(folder);
        if (s == nullptr || record == nullptr || s->search.run != nullptr) {
            return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NOT_FOUND);
        }
        Plan plan;
        const CheckFailure failure = CheckCriteria(s, folder, &plan);
        if (failure.reason != 0) {
            // Reasons that concern the pair of values, the choice or the
            // groups it leaves count as the second value's.
            const bool second = failure.second || failure.reason == 45 ||
                                failure.reason == kCsReasonNoGroupLeft || failure.reason == 79;
            if (error != nullptr) *error = CsvSearchError{failure.field, second ? 1 : 0};
            return CsSetStatus(&status, CSV_RC_CRITERION_INVALID, failure.reason);
        }
        const CsState& g = CsGlobals();
        CsBeginSearch(s, folder, append != 0, hit_limit, hit);
        s->search.run->latest_field = plan.latest_field;
        struct End {
            CsvServer* s;
            ~End() { CsEndSearch(s); }
        } end{s};
        if (start != nullptr) start(folder);
        bool server_sorts = CsServerSorts(record, sort_on_server != 0);
        bool server_sorted_once = false;
        const char note_search =
            g.annotations_supported && (record->ann_search & kNoteSearchBits) == kNoteSearchBits
                ? 'Y'
                : 'N';
        for (int gi = 0; gi < record->ag_count; ++gi) {
            KovApplGroup& group = record->applgroups[gi];
            if (!plan.in_search[gi] || group.appl_count == 0) continue;
            GroupQuery q;
            int failed_field = 0;
            const int reason = BuildGroupQuery(folder, &plan, gi, or_mode != 0, &q, &failed_field);
            if (reason != 0) {
                if (error != nullptr) *error = CsvSearchError{failed_field, 0};
                return CsSetStatus(&status, CSV_RC_CRITERION_INVALID, reason);
            }
            if (q.skip || !q.Produced()) continue;
            std::string condition = q.Close();
            CsSetSearchGroup(s, gi);
            if ((group.type & kGroupNotSearched) != 0) continue;
            if (g.tokenize_sql && group.owner == nullptr && !condition.empty() &&
                CsvServerSupportsTokenizedSQL(s) != 0) {
                const std::int32_t size =
                    CsvConvertSqlString(condition.c_str(), nullptr, 1, &group);
                if (size > 0) {
                    std::string form(static_cast<std::size_t>(size), '\0');
                    CsvConvertSqlString(condition.c_str(), form.data(), 1, &group);
                    form.resize(static_cast<std::size_t>(size - 1));
                    condition = std::move(form);
                }
            }
            std::string sort_text;
            bool client_sorts = false;
            if (server_sorts) {
                sort_text = CsSortText(folder, gi, &client_sorts);
                if (client_sorts) server_sorts = false;
            }
            const bool sorted_by_server = !sort_text.empty() && !server_sorted_once;
            if (sorted_by_server) server_sorted_once = true;
            TermChain chain;
            KovTextSearch* terms = chain.Build(q.terms);
            KovAnnSearch note{q.note_color_given, q.note_color, q.note_text.data()};
            status = CsRunGroupQuery(s, condition.empty() ? nullptr : condition.c_str(), &q.seg,
                                     terms, q.note ? &note : nullptr, note_search,
                                     sort_text.empty() ? nullptr : sort_text.c_str(),
                                     sorted_by_server, no_overflow_row != 0, count, yield);
            if (status.rc != CSV_RC_SUCCESS) return status;
            FlushLatest(s);
        }
        return status;
    } catch (...) {
        return CsNoMemory(s);
    }
}
