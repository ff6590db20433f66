// Hit values: the text a hit shows for a folder field or a group field
// (dates, decimals, choice texts, document types), the re-sorting of a
// hit list, the change of index values on the server, and the small
// getters of what a hit's document (or an open document) is, its fixed-view
// fields and print overlays.
//
// Every value is written into the session's value buffer
// (kCsValueTextSize bytes), bounded by it: a display format set by an
// administrator or a huge decimal can only be cut, never overflow it. The
// next value request of the session overwrites the buffer.
//
// A change of index values reads every text the way the validation calls
// read it (CsCheckIndexValue): integers are parsed at full width and
// refused outside their type's range before they are narrowed into their
// slot, so a value that does not fit is reported, never stored wrapped.
// Documents are sent in batches of at most 65,535 (the request's count is
// 16-bit), one request per application group of a batch; only when every
// batch went through are the hits rebuilt in place.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/zelcsv_ops.h"
#include "client/zelcsvdc.h"
#include "client/zelcsvfl.h"
#include "client/zelcsvht.h"
#include "client/zelcsvlg.h"
#include "content/zelparms.h"
#include "platform/zelutils.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_largeobjects.h"
#include "request/zelcs_storage.h"
#include "wire/zelxdrcs_doc.h"

namespace {

// Most documents one update request carries.
constexpr std::int32_t kUpdateBatch = 65535;
// Reason of a value that cannot be applied to a hit.
constexpr long kReasonNotApplicable = 34;

// The session's value buffer, emptied; null when memory runs out.
char* ValueBuffer(CsvServer* s) {
    // The buffer is allocated on the first value request and kept in the session, so a pointer
    // returned earlier shows the new text after the next request. Writing the terminator first
    // means that a path which formats nothing still returns an empty text.
    if (s->value_buffer == nullptr) {
        s->value_buffer = static_cast<char*>(std::calloc(1, kCsValueTextSize));
        if (s->value_buffer == nullptr) return nullptr;
    }
    s->value_buffer[0] = '\0';
    return s->value_buffer;
}

// `out` must have kCsValueTextSize bytes. The size is fixed here and not passed in, so a smaller
// array must not be handed to this function or to the formatters built on it.
void Put(char* out, const char* text) {
    std::snprintf(out, kCsValueTextSize, "%s", CsOrEmpty(text));
}

// A date of type `qual` in `format` into `out`; empty when it cannot be
// shown.
void PutDate(char* out, KovDateType value, const char* format, char qual) {
    // The scratch text is a local array and Put copies it on, so the date routine never writes to
    // the session's buffer directly. Its result, not `text`, is passed on, because that result
    // tells whether a date could be made.
    char text[KOVDATE_STRING_SIZE];
    Put(out, KovDate_DateToString(text, value, format, qual));
}

// How a value is shown: its type, date qualifier, decimal places (-1:
// "%f") and date format.
struct Shape {
    char type = 0;
    char qual = 0;
    // Line data requests leave this at -1, since they take their shape from the group field and
    // have no folder field to give a number of decimal places.
    int precision = -1;
    const char* format = nullptr;
};

// Formats one stored value by its shape into `out`.
void FormatRaw(char* out, const Shape& shape, const KovField& value, const KovApplGroup* group) {
    const bool date = CsIsDateQual(shape.qual);
    switch (shape.type) {
        case 'B':
            if (date) {
                PutDate(out, value.i64, shape.format, shape.qual);
            } else {
                std::snprintf(out, kCsValueTextSize, "%lld", static_cast<long long>(value.i64));
            }
            return;
        case 'D':
            CsCreateFloatString(out, shape.precision, value.dbl);
            return;
        case 'I':
            if (date) {
                PutDate(out, value.i32, shape.format, shape.qual);
            } else {
                std::snprintf(out, kCsValueTextSize, "%ld", static_cast<long>(value.i32));
            }
            return;
        case 'N':
            if (date) {
                PutDate(out, value.i16, shape.format, shape.qual);
            } else {
                std::snprintf(out, kCsValueTextSize, "%hd", value.i16);
            }
            return;
        case 'S':
            Put(out, value.str);
            return;
        case 'G':
            // The value slot is not read for this type: the text is the name of the hit's
            // application group, so it is the same for every hit of that group.
            Put(out, group->name);
            return;
        default:
            // Type E ends here too. CsGetHitValue calls PutDocType after this function, so the
            // empty text written here is the result when no document type matches.
            out[0] = '\0';
            return;
    }
}

// The display text of stored text `raw` through the value list of
// `field`: the external value of the first internal value equal to it,
// else (type S) of the first internal value with "%" that matches it as a
// pattern. Whether one did.
bool ShowChoice(const KovFieldFixedInfo& field, char type, const char* raw, char* out) {
    // `out` is written only when a value matches. On false the caller must format the stored value
    // itself, which CsGetHitValue does.
    if (field.int_alias == nullptr || field.ext_alias == nullptr) return false;
    for (std::uint16_t i = 0; i < field.alias_count; ++i) {
        if (std::strcmp(CsOrEmpty(field.int_alias[i]), raw) == 0) {
            Put(out, field.ext_alias[i]);
            return true;
        }
    }
    if (type != 'S') return false;
    // Patterns are tried in a second pass, so an exact entry wins even when it stands later in the
    // list. With the internal values "A%" and "A1", the stored text "A1" shows the external value
    // of "A1", while "A2" falls to that of "A%".
    for (std::uint16_t i = 0; i < field.alias_count; ++i) {
        const char* pattern = field.int_alias[i];
        if (pattern != nullptr && std::strchr(pattern, '%') != nullptr &&
            KovUTIL_Substring(pattern, raw) == 1) {
            Put(out, field.ext_alias[i]);
            return true;
        }
    }
    return false;
}

// The extension of a document of type "U" of `appl` (a new text), else
// empty.
std::string Extension(const KovAppl* appl) {
    if (appl == nullptr || appl->doc_type != 'U') return {};
    // The text returned by the parser belongs to the caller. It is copied into the string before
    // it is freed, so nothing here has to be released by those who use the result.
    char* ext = ParmsGetExtension(CsOrEmpty(appl->fixed_view));
    std::string text = CsOrEmpty(ext);
    std::free(ext);
    return text;
}

// The display text of the hit's document type, with " ." and the
// extension for type "U".
void PutDocType(char* out, const CsvHit* hit) {
    const CsState& g = CsGlobals();
    // A hit without an application gets the letter '\0', which then goes through the same search
    // as a real letter.
    const char letter = hit->appl != nullptr ? hit->appl->doc_type : '\0';
    for (int i = 0; i < g.doc_type_string_count; ++i) {
        if (g.doc_type_strings[i].type != letter) continue;
        // One byte more than the table's text, all zero at first: a table text that fills its
        // field has no terminator of its own, and the extra byte supplies it.
        char text[sizeof g.doc_type_strings[i].text + 1] = {};
        std::memcpy(text, g.doc_type_strings[i].text, sizeof g.doc_type_strings[i].text);
        if (letter == 'U') {
            // An application whose extension cannot be found still gets the " ." after the text,
            // since Extension then returns an empty string.
            std::snprintf(out, kCsValueTextSize, "%s .%s", text, Extension(hit->appl).c_str());
        } else {
            Put(out, text);
        }
        return;
    }
}

// The "DateFormat" of the application's preprocessing of group field
// `field` (empty without one).
std::string PreProcessDateFormat(const KovAppl* appl, const char* field) {
    if (appl == nullptr || appl->preprocessor == nullptr) return {};
    ParmsPreProcessField* pre = ParmsGetPreProcessField(appl->preprocessor, field);
    // The format is copied before the record holding it is freed. The caller must keep the
    // returned string alive as long as a Shape points into it.
    std::string format = pre != nullptr ? pre->DateFormat : "";
    std::free(pre);
    return format;
}

// What the code below needs before it reads a hit: a document and a group. The document's values
// and the hit's application may still be null and are tested where they are used.
bool Usable(const CsvHit* hit) {
    return hit != nullptr && hit->doc != nullptr && hit->group != nullptr;
}

// The group field folder field `c` maps to for the hit, or -1.
int MappedOfHit(const KovFolder* record, const CsvHit* hit, int c) {
    // The mapped index is checked against the group's field count, so a result of 0 or more can
    // index both the group's fields and the document's values without another test.
    const int g = CsMappedField(record, hit->group_index, c, 0);
    return g >= 0 && g < hit->group->field_count ? g : -1;
}

}  // namespace

// --- Values ------------------------------------------------------------------------------

const char* CsGetHitValue(CsvServer* session, CsvFolderEntry* entry, CsvHit* hit, int column,
                          bool line_data) {
    // Null means that the request itself could not be served. A column outside the range returns
    // the emptied buffer instead, so callers can tell a refused call from an empty value.
    if (session == nullptr || entry == nullptr || entry->full == nullptr || !Usable(hit)) {
        return nullptr;
    }
    char* out = ValueBuffer(session);
    if (out == nullptr) return nullptr;
    const KovFolder* record = entry->full;
    const KovApplGroup* group = hit->group;
    // From here `column` has two meanings: a group field index when `line_data` is set, a folder
    // field index otherwise. `g` is the group field whose stored value is read, and stays -1 for a
    // folder field that this hit's group does not map.
    Shape shape;
    int g = -1;
    // Declared outside the branch because shape.format points into it until the value is formatted
    // at the end.
    std::string line_format;
    if (line_data) {
        if (column < 0 || column >= group->field_count) return out;
        g = column;
        shape.type = group->fields[g].type;
        shape.qual = group->fields[g].qual;
        line_format = PreProcessDateFormat(hit->appl, group->fields[g].name);
        shape.format = line_format.c_str();
    } else {
        if (column < 0 || column >= record->field_count) return out;
        const KovFieldInfo& field = record->fields[column];
        // Type and qualifier come from the folder field while the value comes from the mapped
        // group field, so the folder's type selects which member of the stored value FormatRaw
        // reads.
        shape.type = field.type;
        shape.qual = field.qual;
        shape.precision = field.id_info.type_info.decimal_pt_pos;
        shape.format = field.id_info.type_info.dspl_date_fmt;
        g = MappedOfHit(record, hit, column);
    }
    if (g >= 0 && hit->doc->values != nullptr) {
        const KovField& value = hit->doc->values[g];
        const CsvFolder* folder = entry->open;
        bool shown = false;
        // Choice texts replace stored values only for a folder field shown as a choice in an open
        // folder, unless its mask asks for the stored ones. The criterion count is tested before
        // crit is indexed, as the open folder's criteria are counted separately from the record's
        // fields.
        if (!line_data && folder != nullptr && column < folder->crit_count &&
            folder->crit[column].kind == CSV_CRIT_CHOICE &&
            (record->fields[column].id_info.usr_mask & kCsMaskStoredChoices) == 0 &&
            shape.type != 'G') {
            // The stored text goes into its own array, because ShowChoice compares it while it
            // writes the external value to `out`.
            char raw[kCsValueTextSize];
            FormatRaw(raw, shape, value, group);
            const KovFieldFixedInfo& gf = group->fields[g];
            // Trailing blanks are cut for the comparison alone: "AB  " is looked up as "AB". If no
            // choice matches, the value is formatted again from the slot and keeps its blanks.
            if (shape.type == 'S' && gf.fixed_info.string_type == 'V') {
                std::size_t n = std::strlen(raw);
                while (n > 0 && raw[n - 1] == ' ') raw[--n] = '\0';
            }
            shown = ShowChoice(gf, shape.type, raw, out);
        }
        if (!shown) FormatRaw(out, shape, value, group);
    } else if (shape.type == 'G') {
        Put(out, group->name);
    }
    if (shape.type == 'E') PutDocType(out, hit);
    return out;
}

const char* CsvGetHitValue(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                           std::int32_t field) noexcept {
    try {
        CsvServer* s = CsSession(session);
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        if (s == nullptr || entry == nullptr || hit == nullptr) return nullptr;
        // The hit passed on is the one its `self` points to, as in the other entry points here.
        // CsGetHitValue tests it for null through Usable.
        return CsGetHitValue(s, entry, hit->self, field, false);
    } catch (...) {
        return nullptr;
    }
}

int CsvGetApplGroupFieldAndValue(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                 std::int32_t index, char** label, const char** value,
                                 int name_flag) noexcept {
    // Both results are cleared before anything can fail, so a caller that ignores the return value
    // still sees null and not an old pointer.
    try {
        if (label != nullptr) *label = nullptr;
        if (value != nullptr) *value = nullptr;
        CsvServer* s = CsSession(session);
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        if (s == nullptr || entry == nullptr || hit == nullptr || !Usable(hit->self)) return 0;
        hit = hit->self;
        if (index < 0 || index >= hit->group->field_count) return 0;
        const KovFieldFixedInfo& field = hit->group->fields[index];
        // `*value` points into the session's buffer and lasts until the next value request.
        // `*label` is a separate allocation that the caller has to free.
        if (value != nullptr) *value = CsGetHitValue(s, entry, hit, index, true);
        if (label == nullptr) return 1;
        // With name_flag the label is the group field's own name, cut to 20 bytes. Without it, the
        // field must be queryable and not the application id field, and the name from the
        // preprocessing is preferred. Other fields return 1 with a null label.
        if (name_flag != 0) {
            *label = static_cast<char*>(std::calloc(1, 20));
            if (*label != nullptr) CsCopyCut(*label, 20, field.name);
        } else if ((field.mask & kCsFieldApplId) == 0 && (field.mask & kCsFieldQueryable) != 0) {
            std::string name;
            if (hit->appl != nullptr && hit->appl->preprocessor != nullptr) {
                ParmsPreProcessField* pre =
                    ParmsGetPreProcessField(hit->appl->preprocessor, field.name);
                if (pre != nullptr) name = pre->FieldName;
                std::free(pre);
            }
            // An application without preprocessing for this field, or with an empty name there,
            // falls back to the group field's name.
            if (name.empty()) name = field.name;
            *label = static_cast<char*>(std::calloc(1, 102));
            if (*label != nullptr) CsCopyCut(*label, 102, name.c_str());
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

// --- Sorting -----------------------------------------------------------------------------

int CsvCompareHitsForSorting(CsvServer* session, CsvFolder* folder, CsvHit* a, CsvHit* b,
                             std::int32_t count, const CsvSortField* keys) noexcept {
    try {
        CsvServer* s = CsSession(session);
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        if (s == nullptr || entry == nullptr || a == nullptr || b == nullptr || keys == nullptr)
            return 0;
        // The comparison works on the `self` hits, the ones the sort links into its list. A 0 from
        // this function can therefore mean equal hits or a refused call.
        return CsCompareHitsForSorting(s, entry, a->self, b->self, count, keys);
    } catch (...) {
        return 0;
    }
}

void CsvSortHits(CsvServer* session, CsvFolder* folder, std::int32_t count,
                 const CsvSortField* keys, CsvSortProgressFunction progress,
                 CsvSortPositionFunction position) noexcept {
    CsvServer* s = CsSession(session);
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (s == nullptr || entry == nullptr) return;
    CsProgress& p = s->progress;
    // The cancel flag is cleared first, so a request left from an earlier operation does not stop
    // this sort. One that arrives later is seen after the next hit has been placed.
    p.cancel_requested.store(false);
    p.local_op_running.store(true);
    // The destructor resets the running flag on every way out, including the early returns for an
    // empty list and for a progress function that stops the sort.
    struct Done {
        CsProgress& p;
        ~Done() { p.local_op_running.store(false); }
    } done{p};
    CsvHitInfo* info = CsGetHitInfo(s, entry);
    if (info == nullptr || info->count == 0) return;
    const std::int64_t total = info->count;
    // A progress function that returns 0 here ends the call before any link has been changed, so
    // the list stays exactly as it was.
    if (progress != nullptr && progress(folder, total, 0) == 0) return;
    // The sorted list is built beside the old one with its own ends and fingers. Until the end of
    // the function, info->first and info->last still describe the old list.
    CsvHit* first = nullptr;
    CsvHit* last = nullptr;
    CsvHit* fingers[kCsFingers] = {};
    std::int64_t positions[kCsFingers] = {};
    std::int64_t placed = 0;
    CsvHit* rest = info->first;
    while (rest != nullptr) {
        CsvHit* hit = rest;
        // The next hit is read before the links are cleared. After that the hit belongs to no
        // list, and the insertion can set its links freely.
        rest = rest->next;
        hit->prev = hit->next = nullptr;
        const std::int64_t at =
            CsAddToHitlist(s, entry, hit, &first, &last, fingers, positions, placed, count, keys);
        ++placed;
        if (position != nullptr) position(folder, at);
        // Both stops come after a hit has been placed and counted, so no hit is lost between the
        // two lists when the loop ends.
        if (p.cancel_requested.load()) break;
        if (progress != nullptr && progress(folder, total, placed) == 0) break;
    }
    // The sorted hits, then those not yet taken in their old order.
    if (rest != nullptr) {
        // `last` cannot be null here, as the loop places at least one hit before it can break.
        // With hits 1 to 5 and a stop after three, 1 to 3 stand sorted, followed by 4 and 5, and
        // the old tail remains the tail. No hit is dropped, so info->count stays right.
        rest->prev = last;
        last->next = rest;
        last = info->last;
    }
    info->first = first;
    info->last = last;
    // The fingers kept in the list's record were taken from the old order, so they must be dropped
    // once the links have changed.
    CsInvalidateFingers(info);
}

// --- Changing index values ---------------------------------------------------------------

namespace {

// Copies `text` into text slot `f` of a document block prepared for
// `group`, cut to the room the block reserves for it.
void SetText(KovDoc* doc, const KovApplGroup* group, int f, const char* text) {
    // The text is copied into the block's own space and the slot's pointer is left alone.
    // Assigning a pointer instead would make two documents share one text. `room` includes the
    // terminator, so a room of 10 takes at most 9 bytes of text.
    KovField& slot = doc->values[f];
    const std::uint32_t room = ZelXdrFieldTextCapacity(&group->fields[f]);
    if (slot.str == nullptr || room == 0) return;
    std::snprintf(slot.str, room, "%s", CsOrEmpty(text));
}

// Copies the old document's location and every value into `doc`.
void CopyValues(KovDoc* doc, const KovDoc* old, const KovApplGroup* group) {
    doc->location = old->location;
    std::memcpy(doc->table_name, old->table_name, sizeof doc->table_name);
    // Text slots are copied through SetText because they point into each document's own block. The
    // other slots hold the value itself, so plain assignment is enough for them.
    for (int f = 0; f < group->field_count; ++f) {
        const char type = group->fields[f].type;
        if (CsIsTextType(type)) {
            SetText(doc, group, f, old->values != nullptr ? old->values[f].str : nullptr);
        } else if (old->values != nullptr) {
            doc->values[f] = old->values[f];
        }
    }
}

// Gives `doc` the old document's handle with its own copy of the text.
bool CopyHandle(KovDoc* doc, const KovDoc* old) {
    char* text = nullptr;
    // The text is duplicated before the handle is overwritten, so a failed allocation leaves `doc`
    // as it was and the caller can free it normally. Without the copy, both documents would hold
    // the same pointer and it would be freed twice.
    if (old->handle->text != nullptr) {
        text = strdup(old->handle->text);
        if (text == nullptr) return false;
    }
    *doc->handle = *old->handle;
    doc->handle->text = text;
    return true;
}

// Stores the value read from `text` into slot `f`, as the group field's
// type and width take it, after it was read.
void StoreValue(KovDoc* doc, const KovApplGroup* group, int f, const char* text,
                const CsCritValue& read) {
    const KovFieldFixedInfo& field = group->fields[f];
    KovField& slot = doc->values[f];
    if (CsIsNumberType(field.type) && CsIsDateQual(field.qual)) {
        // A date is kept at 1 or more: a reading of 0 is stored as 1, and 15000 stays 15000. The
        // date is taken from read.low, while plain integers below use read.number.
        const KovDateType date = std::max<KovDateType>(read.low, 1);
        if (field.type == 'B') {
            slot.i64 = date;
        } else if (field.type == 'I') {
            slot.i32 = static_cast<std::int32_t>(date);
        } else {
            slot.i16 = static_cast<std::int16_t>(date);
        }
        return;
    }
    // `read` must come from a check that accepted the text, since the casts below do not test the
    // range themselves. Each case writes the slot member that belongs to the field's type.
    switch (field.type) {
        case 'B':
            slot.i64 = read.number;
            return;
        case 'I':
            slot.i32 = static_cast<std::int32_t>(read.number);  // in range: checked
            return;
        case 'N':
            slot.i16 = static_cast<std::int16_t>(read.number);
            return;
        case 'D':
            slot.dbl = read.decimal;
            return;
        default:
            break;
    }
    // The text is stored first and the change of case then works in place on the document's copy,
    // so the caller's text is not modified.
    SetText(doc, group, f, text);
    if (slot.str == nullptr) return;
    const CsState& g = CsGlobals();
    const char case_letter = field.fixed_info.string_case;
    if (case_letter == 'L') {
        // With the ICU converter open, the case is changed by the rules of the client's code page.
        // Otherwise the platform routine is used. A field with another case letter keeps the text
        // as typed.
        if (g.icu != nullptr) {
            KovICU_cp_strlwr(g.icu, g.gui_codepage, slot.str);
        } else {
            ZelOS_strlwr(slot.str);
        }
    } else if (case_letter == 'U') {
        if (g.icu != nullptr) {
            KovICU_cp_strupr(g.icu, g.gui_codepage, slot.str);
        } else {
            ZelOS_strupr(slot.str);
        }
    }
}

}  // namespace

// Fills `doc` (prepared for the hit's group) from the hit's document and
// the `count` (group field, text) pairs: 0, or the reason of the first
// text that does not read, with its index in *failed and the inserts set.
int UpdateKovDoc(CsvServer* session, CsvFolderEntry* entry, CsvHit* hit, KovDoc* doc,
                 std::int32_t count, const std::int32_t* fields, const char* const* values,
                 std::int32_t* failed) {
    const KovApplGroup* group = hit->group;
    // All old values are copied first, so fields that are not named in the pairs go to the server
    // unchanged.
    CopyValues(doc, hit->doc, group);
    // Pairs are applied in order, so if a field is named twice the later text stands. At a failure
    // the earlier pairs are already in `doc`, which the caller must then discard.
    for (std::int32_t i = 0; i < count; ++i) {
        *failed = i;
        const int f = fields[i];
        if (f < 0 || f >= group->field_count) return static_cast<int>(kReasonNotApplicable);
        const char* text = CsOrEmpty(values[i]);
        CsCritValue read;
        const int reason =
            CsCheckIndexValue(session, entry->full, hit->group_index, f, text, false, &read);
        if (reason != 0) return reason;
        StoreValue(doc, group, f, text, read);
    }
    *failed = -1;
    return 0;
}

namespace {

// The old and the new document of one hit of a batch.
struct Pair {
    // The hit is borrowed from the folder's list. The new document is owned by whoever holds the
    // pair, until ReplaceHit takes it over or FreeNew releases it.
    CsvHit* hit;
    KovDoc* doc;
};

void FreeNew(std::vector<Pair>& pairs) {
    // The group is needed to free a document and is read from the old hit, so this must run while
    // the old hits still exist.
    for (Pair& p : pairs) CsFreeKovDoc(p.doc, p.hit->group);
    pairs.clear();
}

// Sends one batch, one request per application group in order of first
// appearance; the result of the first failure, else 0.
KovCS SendBatch(CsvServer* s, const std::vector<Pair>& pairs) {
    // Marks the pairs already put into a request. For hits of the groups A, B, A the first pass
    // sends documents 0 and 2 for A, the second sends document 1 for B, and the third is skipped.
    std::vector<bool> sent(pairs.size(), false);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (sent[i]) continue;
        KovApplGroup* group = pairs[i].hit->group;
        std::vector<KovDoc> old_docs;
        std::vector<KovDoc> new_docs;
        for (std::size_t j = i; j < pairs.size(); ++j) {
            if (sent[j] || pairs[j].hit->group != group) continue;
            sent[j] = true;
            // These are copies of the document structures alone, laid side by side as the request
            // expects. Their pointers still lead into the original documents, which must stay
            // alive during the call and remain the ones to free.
            old_docs.push_back(*pairs[j].hit->doc);
            new_docs.push_back(*pairs[j].doc);
        }
        const CsOpTable& ops = CsOps();
        if (ops.req.doc_update == nullptr) return kKovCSNotPossible;
        KovCS rc;
        {
            // The block keeps the request object alive for just this call, so each group's request
            // is started and ended separately.
            CsRequest running(s);
            rc = ops.req.doc_update(CsGroupServer(s, group), group,
                                    static_cast<std::uint16_t>(old_docs.size()), old_docs.data(),
                                    new_docs.data());
        }
        if (rc != kKovCSOk) return rc;
    }
    return kKovCSOk;
}

// Puts the hit rebuilt from `doc` in the place of `old`, which is freed
// (the hit destruct exit first), and returns it. The new hit takes the old
// one's links and fingers, so that each replacement costs the same however
// long the list is; null (with `doc` freed) when `old` is in no list.
CsvHit* ReplaceHit(CsvServer* s, CsvFolderEntry* entry, CsvHit* old, KovDoc* doc) {
    // `doc` belongs to this function from the call on: it ends up in the new hit or is freed here.
    // Callers must not free it afterwards, even when they get null.
    CsvHitInfo* info = CsGetHitInfo(s, entry);
    if (info == nullptr || info->count == 0) {
        CsFreeKovDoc(doc, old->group);
        return nullptr;
    }
    CsvHit* hit = CsMakeHit(doc, old->group, old->group_index, CsApplOfDoc(old->group, doc));
    hit->folder = old->folder;
    hit->prev = old->prev;
    hit->next = old->next;
    // Both neighbours are relinked, or the list's ends where there is no neighbour. The hit count
    // is not touched, because one hit takes the place of another.
    if (old->prev != nullptr) {
        old->prev->next = hit;
    } else {
        info->first = hit;
    }
    if (old->next != nullptr) {
        old->next->prev = hit;
    } else {
        info->last = hit;
    }
    // Fingers that point to the old hit are turned to the new one. Its position is the same, so
    // they stay valid and the list need not be walked again.
    for (CsvHit*& finger : info->fingers) {
        if (finger == old) finger = hit;
    }
    const CsvHitDestructExit exit = CsGlobals().hit_exit.load();
    // The exit runs while the old hit and its document still exist, so it can read them. Open
    // documents then drop their references, and the memory is released last. `old` must not be
    // used after that.
    if (exit != nullptr) exit(old);
    CsForgetHitsInOpenDocs(s, entry, old);
    CsFreeKovDoc(old->doc, old->group);
    return hit;
}

// A new document for `hit`'s group with room for the hit node; 9 when
// memory runs out.
KovCS NewDoc(const CsvHit* hit, KovDoc** doc) {
    *doc = nullptr;
    return KovCS_DocAllocate(hit->group, doc, kCsHitRoom, ZEL_DOC_ALLOC_PREPARE) == 0
               ? kKovCSOk
               : kKovCSNoMemory;
}

}  // namespace

CsvStatus CsvUpdateDoc(CsvServer* session, CsvFolder* folder, CsvHit** hits, std::int32_t hit_count,
                       std::int32_t field_count, const std::int32_t* fields,
                       const char* const* values, std::int32_t* failed_value,
                       std::int32_t* failed_hit) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus status = CsStatusStart(s);
    // -1 stands for "none" in both outputs, and is set before any check so that a refused call
    // does not leave old indexes behind.
    if (failed_value != nullptr) *failed_value = -1;
    if (failed_hit != nullptr) *failed_hit = -1;
    try {
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        if (s == nullptr || entry == nullptr || entry->full == nullptr || hits == nullptr ||
            hit_count < 0 || field_count < 0 ||
            (field_count > 0 && (fields == nullptr || values == nullptr))) {
            return CsRefused(s, kCsKindDocUpdate);
        }
        // All hits are checked before the first document is made, so one unusable hit refuses the
        // whole call with nothing sent to the server.
        for (std::int32_t i = 0; i < hit_count; ++i) {
            if (hits[i] == nullptr || !Usable(hits[i]->self)) return CsRefused(s, kCsKindDocUpdate);
        }
        // The new documents of the batches sent; a later failure frees
        // them with the batch's.
        std::vector<Pair> made;
        // Room for all pairs is reserved up front, so adding a sent batch later needs no
        // allocation at a point where the server has already been changed.
        made.reserve(static_cast<std::size_t>(hit_count));
        std::vector<Pair> batch;
        // With 100,000 hits the first round covers 0 to 65,534 and the second 65,535 to 99,999.
        // With no hits the loop does not run and the call returns the starting status.
        for (std::int32_t start = 0; start < hit_count; start += kUpdateBatch) {
            const std::int32_t end = std::min(hit_count, start + kUpdateBatch);
            batch.clear();
            batch.reserve(static_cast<std::size_t>(end - start));
            for (std::int32_t i = start; i < end; ++i) {
                if (failed_hit != nullptr) *failed_hit = i;
                CsvHit* hit = hits[i]->self;
                KovDoc* doc = nullptr;
                KovCS rc = NewDoc(hit, &doc);
                if (rc == kKovCSOk && !CopyHandle(doc, hit->doc)) rc = kKovCSNoMemory;
                if (rc != kKovCSOk) {
                    CsFreeKovDoc(doc, hit->group);
                    FreeNew(batch);
                    FreeNew(made);
                    return CsConvertReturnCode(&status, s, rc, kCsKindDocAllocate);
                }
                // The document joins the batch before its values are read, so FreeNew(batch) also
                // releases it when one of the texts is refused.
                batch.push_back(Pair{hit, doc});
                std::int32_t failed = -1;
                // The same fields and texts are applied to each hit, but they are read against
                // that hit's own group. A text accepted for one hit can therefore be refused for
                // another, which is why both indexes are reported.
                const int reason =
                    UpdateKovDoc(s, entry, hit, doc, field_count, fields, values, &failed);
                if (reason != 0) {
                    if (failed_value != nullptr) *failed_value = failed;
                    FreeNew(batch);
                    FreeNew(made);
                    return CsSetStatus(&status, CSV_RC_FAILURE, reason);
                }
            }
            const KovCS rc = SendBatch(s, batch);
            if (rc != kKovCSOk) {
                FreeNew(batch);
                FreeNew(made);
                return CsConvertReturnCode(&status, s, rc, kCsKindDocUpdate);
            }
            // Ownership of the new documents moves to `made`. The clear that follows drops the
            // pairs without freeing the documents.
            made.insert(made.end(), batch.begin(), batch.end());
            batch.clear();
            if (failed_hit != nullptr) *failed_hit = -1;
        }
        // Every batch went through: the hits take their new documents, each
        // at its place in the list.
        for (std::int32_t i = 0; i < hit_count; ++i) {
            // The pairs were added in the order of `hits`, so index i names the same hit in both
            // arrays.
            const Pair& p = made[static_cast<std::size_t>(i)];
            // The caller's array is updated with the new hits, since the old ones are freed. Other
            // copies of the old pointers are no longer valid after this call.
            hits[i] = ReplaceHit(s, entry, p.hit, p.doc);
        }
        return status;
    } catch (...) {
        return CsNoMemory(s);
    }
}

CsvStatus CsvChangeCritValueInHit(CsvServer* session, CsvFolder* folder, CsvHit** hit_handle,
                                  std::int32_t field, const char* value) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus status = CsStatusStart(s);
    try {
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        if (s == nullptr || entry == nullptr || entry->full == nullptr || hit_handle == nullptr ||
            *hit_handle == nullptr || !Usable((*hit_handle)->self)) {
            return CsRefused(s, kCsKindDocUpdate);
        }
        CsvHit* hit = (*hit_handle)->self;
        const KovFolder* record = entry->full;
        // `field` is a folder field here, unlike the group field indexes that CsvUpdateDoc takes.
        // It is translated by MappedOfHit, and a field that this hit's group does not map is
        // refused as not applicable.
        if (field < 0 || field >= record->field_count) {
            return CsSetStatus(&status, CSV_RC_VALUE_NOT_APPLICABLE, kReasonNotApplicable);
        }
        const int g = MappedOfHit(record, hit, field);
        if (g < 0) return CsSetStatus(&status, CSV_RC_VALUE_NOT_APPLICABLE, kReasonNotApplicable);
        KovDoc* doc = nullptr;
        KovCS rc = NewDoc(hit, &doc);
        if (rc == kKovCSOk && !CopyHandle(doc, hit->doc)) rc = kKovCSNoMemory;
        if (rc != kKovCSOk) {
            CsFreeKovDoc(doc, hit->group);
            return CsConvertReturnCode(&status, s, rc, kCsKindDocAllocate);
        }
        // As in UpdateKovDoc, the new document starts as a full copy, and just the one mapped
        // field is replaced afterwards.
        CopyValues(doc, hit->doc, hit->group);
        const KovFieldFixedInfo& gf = hit->group->fields[g];
        const KovFieldInfo& ff = record->fields[field];
        const char* text = CsOrEmpty(value);
        CsCritValue read;
        bool ok = true;
        if (CsIsNumberType(gf.type) && CsIsDateQual(ff.qual)) {
            // A date in the folder field's format or as a shorthand; no
            // bounds here.
            KovDateType high = 0;
            ok = CsReadDate(text, ff.id_info.type_info.date_fmt, ff.qual,
                            ff.id_info.type_info.datedef_type, &read.low, &high) == 0;
        } else if (CsIsNumberType(gf.type) || gf.type == 'D') {
            // Plain numbers and decimals go through the same check as in CsvUpdateDoc, but its
            // reason is not passed on: each refused value ends with the one "not applicable"
            // reason.
            ok = CsCheckIndexValue(s, record, hit->group_index, g, text, false, &read) == 0;
        } else {
            const CsvFolder* open = entry->open;
            // The width limit comes from the open folder's criterion. When the folder is not open,
            // or the field lies beyond its criteria, the general maximum is used. Length is
            // counted in characters, not bytes, so multi-byte text is measured as the user sees
            // it.
            const int width = open != nullptr && field < open->crit_count
                                  ? open->crit[field].value_width
                                  : static_cast<int>(kCsMaxValueLength);
            ok = CsCharLength(text) <= width;
        }
        if (!ok) {
            CsFreeKovDoc(doc, hit->group);
            // The status is started again before the refusal is set, so the caller gets the same
            // code and reason whichever of the three checks refused the value.
            status = CsStatusStart(s);
            return CsSetStatus(&status, CSV_RC_VALUE_NOT_APPLICABLE, kReasonNotApplicable);
        }
        StoreValue(doc, hit->group, g, text, read);
        const CsOpTable& ops = CsOps();
        // A copy of the structure alone, so its pointers still lead into the hit's document. That
        // document is freed later by ReplaceHit, after the request has ended.
        KovDoc old = *hit->doc;
        // Stays in force when the operation table has no update function, so that case takes the
        // same failure path as a refused request.
        rc = kKovCSNotPossible;
        if (ops.req.doc_update != nullptr) {
            CsRequest running(s);
            rc = ops.req.doc_update(CsGroupServer(s, hit->group), hit->group, 1, &old, doc);
        }
        if (rc != kKovCSOk) {
            CsFreeKovDoc(doc, hit->group);
            return CsConvertReturnCode(&status, s, rc, kCsKindDocUpdate);
        }
        *hit_handle = ReplaceHit(s, entry, hit, doc);
        return status;
    } catch (...) {
        return CsNoMemory(s);
    }
}

// --- What a hit's document is ------------------------------------------------------------

namespace {

// A result that is not null also proves that the hit, its `self` and its document are not null.
// The getters below rely on this when they read hit->self again without a test.
const KovDocHandle* HandleOf(CsvHit* hit) {
    if (hit == nullptr || hit->self == nullptr || hit->self->doc == nullptr) return nullptr;
    return hit->self->doc->handle;
}

// Returns null for an unusable hit as well as for an index out of range, so both type getters need
// one test only.
const KovFieldFixedInfo* GroupField(CsvHit* hit, std::int32_t index) {
    if (hit == nullptr || !Usable(hit->self)) return nullptr;
    const KovApplGroup* group = hit->self->group;
    return index >= 0 && index < group->field_count ? &group->fields[index] : nullptr;
}

}  // namespace

int CsvGetHitDocLocation(CsvHit* hit) noexcept {
    if (hit == nullptr || hit->self == nullptr || hit->self->doc == nullptr) return 0;
    // Works on the byte already held in the hit and asks no server. The bytes 18, 34, 50, 66 and
    // 82 all give 2 here, while CsvGetDocLocationForHit tells them apart as 4 to 8.
    switch (hit->self->doc->location) {
        case 1:
            return 1;
        case 2:
        case 18:
        case 34:
        case 50:
        case 66:
        case 82:
            return 2;
        case 4:
            return 3;
        default:
            return 0;
    }
}

CsvStatus CsvGetDocLocationForHit(CsvServer* session, CsvHit* hit, int cached,
                                  int* location) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus status = CsStatusStart(s);
    if (location != nullptr) *location = 0;
    if (s == nullptr || HandleOf(hit) == nullptr || hit->self->group == nullptr)
        return CsRefused(s, kCsKindStorageSet);
    CsvHit* h = hit->self;
    // With `cached` other than 0 the byte already in the hit is translated as it is. Otherwise the
    // server is asked first and the hit's byte is replaced, so later cached calls see the new
    // answer.
    if (cached == 0) {
        // Query flags: cache, primary node, external cache; not found is a
        // failure.
        constexpr KovSMLocationFlags kWhere = 0x13;
        KovApplGroup* group = h->group;
        KovServer* server = CsGroupServer(s, group);
        const CsOpTable& ops = CsOps();
        KovStorageSet* set = nullptr;
        KovCS rc = kKovCSNotPossible;
        // Declared at this level so that it covers both the storage set request and the location
        // query that uses its result.
        CsRequest running(s);
        if (ops.req.storage_set_get_info != nullptr) {
            rc = ops.req.storage_set_get_info(server, group->sid, group->owner, nullptr, &set);
        }
        if (rc != kKovCSOk) return CsConvertReturnCode(&status, s, rc, kCsKindStorageSet);
        const KovDocHandle& handle = *h->doc->handle;
        char place = 0;
        char* text = nullptr;
        rc = ops.sm_query_routed != nullptr
                 ? ops.sm_query_routed(server, group, set, kWhere, handle.pri_nid, handle.sec_nid,
                                       h->doc, handle.doc_name, handle.comp_off, handle.comp_len,
                                       &place, &text)
                 : kKovCSNotPossible;
        // The text and the storage set are released before the result is tested, so the failure
        // return below needs no cleanup of its own. The hit's location changes only after a
        // successful query.
        std::free(text);
        KovCS_StorageSetFree(set);
        if (rc != kKovCSOk) return CsConvertReturnCode(&status, s, rc, kCsKindDocStore);
        h->doc->location = static_cast<std::uint8_t>(place);
    }
    static const struct {
        std::uint8_t byte;
        int location;
    } kPlaces[] = {{1, 1}, {2, 2}, {4, 3}, {18, 4}, {34, 5}, {50, 6}, {66, 7}, {82, 8}};
    // A byte that is not in the table leaves the 0 set at the start, with a successful status. For
    // example, the byte 34 gives location 5.
    for (const auto& p : kPlaces) {
        if (p.byte == h->doc->location && location != nullptr) *location = p.location;
    }
    return status;
}

CsvStatus CsvGetObjectServerNameForHit(CsvServer* session, CsvHit* hit, char* name,
                                       int* flag) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus status = CsStatusStart(s);
    if (name != nullptr) name[0] = '\0';
    if (flag != nullptr) *flag = 0;
    if (s == nullptr || HandleOf(hit) == nullptr || hit->self->group == nullptr)
        return CsRefused(s, kCsKindStorageSet);
    const CsvHit* h = hit->self;
    KovApplGroup* group = h->group;
    const CsOpTable& ops = CsOps();
    KovStorageSet* set = nullptr;
    KovCS rc = kKovCSNotPossible;
    if (ops.req.storage_set_get_info != nullptr) {
        CsRequest running(s);
        rc = ops.req.storage_set_get_info(CsGroupServer(s, group), group->sid, group->owner,
                                          nullptr, &set);
    }
    // When no node of the set has the document's primary node id, the name stays empty and the
    // flag 0, yet the status is still that of the request.
    if (rc == kKovCSOk && set != nullptr) {
        // Node status bit: the node's objects are kept by another server.
        constexpr KovNodeStatus kNodeRemote = 0x10;
        for (std::uint16_t i = 0; i < set->num_nodes; ++i) {
            const KovStorageNode& node = set->nodes[i];
            if (node.nid != h->doc->handle->pri_nid) continue;
            // The copy is bounded by the size of the node's server field, so the caller's `name`
            // must have at least that many bytes.
            if (name != nullptr) CsCopyCut(name, sizeof node.server, node.server);
            if (flag != nullptr) *flag = (node.status & kNodeRemote) != 0 ? 1 : 0;
            break;
        }
    }
    KovCS_StorageSetFree(set);
    return CsConvertReturnCode(&status, s, rc, kCsKindStorageSet);
}

int CsvIsEmptyDoc(CsvHit* hit) noexcept {
    const KovDocHandle* h = HandleOf(hit);
    // A hit without a handle counts as not empty and returns 0. Only a handle whose object name is
    // blank from the first byte returns 1.
    return h != nullptr && h->doc_name[0] == '\0' ? 1 : 0;
}

int CsvIsHitForLargeObjectDoc(CsvHit* hit) noexcept {
    const KovDocHandle* h = HandleOf(hit);
    return h != nullptr && KovCS_DocIsLargeObject(h) != 0 ? 1 : 0;
}

int CsvHitHasResGrp(CsvHit* hit) noexcept {
    const KovDocHandle* h = HandleOf(hit);
    // The application is read only once the handle is known, because HandleOf has then shown that
    // hit->self can be followed. The handle's resource decides last, after the document type has
    // been accepted.
    const KovAppl* appl = h != nullptr ? hit->self->appl : nullptr;
    return appl != nullptr && (appl->doc_type == 'A' || appl->doc_type == 'K') && h->resource != 0
               ? 1
               : 0;
}

void CsvGetApplGroupAndApplNames(CsvHit* hit, const char** group, const char** appl) noexcept {
    // The names are not copied: the pointers lead into the group and application records and are
    // valid only as long as those are.
    const CsvHit* h = hit != nullptr ? hit->self : nullptr;
    if (group != nullptr) *group = h != nullptr && h->group != nullptr ? h->group->name : nullptr;
    if (appl != nullptr) *appl = h != nullptr && h->appl != nullptr ? h->appl->name : nullptr;
}

void CsvGetApplGroupAndApplIds(CsvHit* hit, std::int32_t* group, std::int32_t* appl) noexcept {
    const CsvHit* h = hit != nullptr ? hit->self : nullptr;
    if (group != nullptr) *group = h != nullptr && h->group != nullptr ? h->group->agid : 0;
    if (appl != nullptr) *appl = h != nullptr && h->appl != nullptr ? h->appl->aid : 0;
}

char CsvGetApplGroupFieldType(CsvHit* hit, std::int32_t index) noexcept {
    const KovFieldFixedInfo* f = GroupField(hit, index);
    // The test for '\0' is needed because strchr also finds the terminator of its list, so an
    // unset type would otherwise count as a known one. A letter outside the list is reported as
    // '\0'.
    return f != nullptr && f->type != '\0' && std::strchr("ABCDGINRST", f->type) != nullptr
               ? f->type
               : '\0';
}

char CsvGetApplGroupFieldTypeQual(CsvHit* hit, std::int32_t index) noexcept {
    const KovFieldFixedInfo* f = GroupField(hit, index);
    return f != nullptr && f->qual != '\0' && std::strchr("BCDTZ", f->qual) != nullptr ? f->qual
                                                                                       : '\0';
}

std::uint32_t CsvGetDocLenForHit(CsvHit* hit) noexcept {
    const KovDocHandle* h = HandleOf(hit);
    // 0 is returned both for a missing handle and for a stored length of 0, and the caller cannot
    // tell the two apart. The number getters that follow work the same way.
    return h != nullptr ? h->doc_len : 0;
}

std::uint32_t CsvGetDocOffForHit(CsvHit* hit) noexcept {
    const KovDocHandle* h = HandleOf(hit);
    return h != nullptr ? h->doc_off : 0;
}

std::uint32_t CsvGetDocCompLenForHit(CsvHit* hit) noexcept {
    const KovDocHandle* h = HandleOf(hit);
    return h != nullptr ? h->comp_len : 0;
}

std::uint32_t CsvGetDocCompOffForHit(CsvHit* hit) noexcept {
    const KovDocHandle* h = HandleOf(hit);
    return h != nullptr ? h->comp_off : 0;
}

std::int16_t CsvGetDocPrimaryNodeIdForHit(CsvHit* hit) noexcept {
    const KovDocHandle* h = HandleOf(hit);
    return h != nullptr ? h->pri_nid : 0;
}

std::int16_t CsvGetDocSecondaryNodeIdForHit(CsvHit* hit) noexcept {
    const KovDocHandle* h = HandleOf(hit);
    return h != nullptr ? h->sec_nid : 0;
}

void CsvGetDocInternalNameForHit(CsvHit* hit, char* out) noexcept {
    const KovDocHandle* h = HandleOf(hit);
    if (h == nullptr || out == nullptr) return;
    // A name that fills its field has no terminator, so its length is bounded by the field and the
    // terminator is added here. `out` needs one byte more than the field. Without a handle, `out`
    // is left untouched.
    const std::size_t n = strnlen(h->doc_name, sizeof h->doc_name);
    std::memcpy(out, h->doc_name, n);
    out[n] = '\0';
}

void CsvGetDocTableNameForHit(CsvHit* hit, char* out) noexcept {
    if (out == nullptr || HandleOf(hit) == nullptr) return;
    const KovDoc* doc = hit->self->doc;
    const std::size_t n = strnlen(doc->table_name, sizeof doc->table_name);
    std::memcpy(out, doc->table_name, n);
    out[n] = '\0';
}

void CsvGetDocSegmentDateForHit(CsvHit* hit, char* out, int as_date, const char* format) noexcept {
    if (out == nullptr || hit == nullptr || !Usable(hit->self)) return;
    const CsvHit* h = hit->self;
    if (h->doc->values == nullptr) return;
    // The first field marked as segment date decides the result. If it is not a number type, or no
    // field carries the mark, nothing is written to `out`, so the caller should prepare it
    // beforehand.
    for (int f = 0; f < h->group->field_count; ++f) {
        const KovFieldFixedInfo& field = h->group->fields[f];
        if ((field.mask & kCsFieldSegmentDate) == 0) continue;
        if (!CsIsNumberType(field.type)) return;
        const KovField& v = h->doc->values[f];
        // The value is read from the slot member that fits the type and widened to 64 bits, so
        // both the date and the plain number below work from one variable.
        const std::int64_t value = field.type == 'B' ? v.i64 : field.type == 'I' ? v.i32 : v.i16;
        char date[KOVDATE_STRING_SIZE];
        // If a date was asked for but cannot be made from the value, the stored number is written
        // instead, so `out` is filled either way.
        if (as_date != 0 && KovDate_DateToString(date, value, format, field.qual) != nullptr) {
            std::snprintf(out, CSV_DATE_TEXT_SIZE, "%s", date);
        } else {
            std::snprintf(out, CSV_DATE_TEXT_SIZE, "%lld", static_cast<long long>(value));
        }
        return;
    }
}

// The load name of an object name: up to three characters after its
// leading decimal number.
std::string CsLoadName(const char* object_name, std::size_t size) {
    const std::size_t n = strnlen(object_name, size);
    std::size_t digits = 0;
    while (digits < n && object_name[digits] >= '0' && object_name[digits] <= '9') ++digits;
    // For "123ABCD" there are three digits, so the first six characters, "123ABC", are returned. A
    // name shorter than that is returned whole, and one without leading digits gives its first
    // three characters.
    return std::string(object_name, std::min(n, digits + 3));
}

namespace {

// The load id of a document of `group` with `handle` into `out` (64 bytes).
void WriteLoadId(const KovApplGroup* group, const KovDocHandle& handle, char* out) {
    try {
        // Group id 5000, primary node 2, secondary node 0 and the object name "7FAA1" give
        // "5000-2-0-7FAA". The output is bounded to 64 bytes, which is also what the caller's
        // buffer must hold.
        std::snprintf(out, 64, "%d-%d-%d-%s", static_cast<int>(group->agid),
                      static_cast<int>(handle.pri_nid), static_cast<int>(handle.sec_nid),
                      CsLoadName(handle.doc_name, sizeof handle.doc_name).c_str());
    } catch (...) {
        out[0] = '\0';
    }
}

// The extension of a document of type "U" of `appl`, valid until the next
// one on this thread; else null.
const char* ExtensionText(const KovAppl* appl) {
    try {
        if (appl == nullptr || appl->doc_type != 'U') return nullptr;
        // One string per thread keeps the returned pointer valid after the call. Hits and open
        // documents share it, so asking for the extension of a document replaces the text returned
        // earlier for a hit.
        thread_local std::string extension;
        extension = Extension(appl);
        return extension.c_str();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void CsvRetrieveLoadIdForHit(CsvHit* hit, char* out) noexcept {
    const KovDocHandle* h = HandleOf(hit);
    if (h == nullptr || out == nullptr || hit->self->group == nullptr) return;
    WriteLoadId(hit->self->group, *h, out);
}

const char* CsvGetExtensionForHit(CsvHit* hit) noexcept {
    const CsvHit* h = hit != nullptr ? hit->self : nullptr;
    return h != nullptr ? ExtensionText(h->appl) : nullptr;
}

const char* CsvGetFixedView(CsvHit* hit) noexcept {
    const CsvHit* h = hit != nullptr ? hit->self : nullptr;
    return h != nullptr && h->appl != nullptr ? h->appl->fixed_view : nullptr;
}

int CsvGetNumLinedataFieldsForHit(CsvHit* hit) noexcept {
    const char* view = CsvGetFixedView(hit);
    // This is the parser's full number, while LinedataFields stops at PARMS_MAX_FIELDS. An array
    // sized by this result is therefore large enough, but fewer records may be filled.
    return view != nullptr ? ParmsGetNumFields(view) : 0;
}

namespace {

// The field records of `hit`'s fixed view into `fields`; their number.
std::int32_t LinedataFields(CsvFolderEntry* entry, const CsvHit* hit, CsvLinedataField* fields) {
    const char* view = hit->appl != nullptr ? hit->appl->fixed_view : nullptr;
    // The count is capped at PARMS_MAX_FIELDS before it is used to index the parsed records. No
    // view or no fields gives 0, and `fields` is then not written.
    const int count = view != nullptr ? std::min(ParmsGetNumFields(view), PARMS_MAX_FIELDS) : 0;
    if (count < 1) return 0;
    ParmsField* parsed = ParmsGetFields(view);
    if (parsed == nullptr) return 0;
    for (int i = 0; i < count; ++i) {
        CsvLinedataField& out = fields[i];
        // Each record is reset first, so a field without a matching criterion leaves
        // criterion_match at its initial value and not at what the caller's array held before.
        out = CsvLinedataField{};
        out.start = parsed[i].start;
        out.end = parsed[i].end;
        CsCopyCut(out.name, 21, parsed[i].name2);
        // The criterion is looked up by the field's `name`, while the text handed to the caller is
        // `name2`. The two must not be exchanged.
        const int g = CsViewFieldCriterion(entry, hit->group, hit->group_index, parsed[i].name);
        if (g >= 0) {
            out.criterion_match = 1;
            out.criterion_index = g;
        }
    }
    std::free(parsed);
    return count;
}

}  // namespace

std::int32_t CsvGetLinedataFieldsForHit(CsvFolder* folder, CsvHit* hit,
                                        CsvLinedataField* fields) noexcept {
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (entry == nullptr || fields == nullptr || hit == nullptr || !Usable(hit->self)) return 0;
    return LinedataFields(entry, hit->self, fields);
}

void CsvRetrievePrintOverlayInfo(int is_hit, void* hit_or_doc,
                                 CsvPrintOverlayFunction function) noexcept {
    const KovAppl* appl = nullptr;
    // The flag is the only thing that tells what the untyped pointer is, so it must fit the
    // pointer: a hit is followed through its `self`, an open document is looked up through CsDoc.
    if (is_hit != 0) {
        const auto* hit = static_cast<CsvHit*>(hit_or_doc);
        if (hit != nullptr && hit->self != nullptr) appl = hit->self->appl;
    } else if (const CsvDoc* doc = CsDoc(static_cast<CsvDoc*>(hit_or_doc))) {
        appl = doc->appl;
    }
    if (appl == nullptr || appl->fixed_view == nullptr || function == nullptr) return;
    // Overlays are asked for by number from 1 until one comes back without a name or a file. An
    // incomplete pair also ends the loop, and whatever part of it was returned is freed.
    for (int n = 1;; ++n) {
        char* name = nullptr;
        char* file = nullptr;
        ParmsGetLocalPrintImageOverlay(appl->fixed_view, &name, &file, n);
        if (name == nullptr || file == nullptr) {
            std::free(name);
            std::free(file);
            return;
        }
        // Both texts are freed right after the call, so the function must copy what it wants to
        // keep.
        function(name, file);
        std::free(name);
        std::free(file);
    }
}

// --- What an open document is ------------------------------------------------------------

void CsvGetApplGroupAndApplNamesForDoc(CsvDoc* doc, const char** group,
                                       const char** appl) noexcept {
    // The document is taken through CsDoc before it is read. As with hits, the names returned
    // belong to the group and application records.
    const CsvDoc* d = CsDoc(doc);
    if (group != nullptr) *group = d != nullptr && d->group != nullptr ? d->group->name : nullptr;
    if (appl != nullptr) *appl = d != nullptr && d->appl != nullptr ? d->appl->name : nullptr;
}

std::uint32_t CsvGetLenForDoc(CsvDoc* doc) noexcept {
    const CsvDoc* d = CsDoc(doc);
    return d != nullptr ? d->handle.doc_len : 0;
}

void CsvRetrieveLoadIdForDoc(CsvDoc* doc, char* out) noexcept {
    const CsvDoc* d = CsDoc(doc);
    if (d == nullptr || out == nullptr || d->group == nullptr) return;
    // An open document carries its own handle, so the id is built without a hit, in the same form
    // as for hits. If a check above fails, `out` is left as it was.
    WriteLoadId(d->group, d->handle, out);
}

const char* CsvGetExtensionForDoc(CsvDoc* doc) noexcept {
    const CsvDoc* d = CsDoc(doc);
    return d != nullptr ? ExtensionText(d->appl) : nullptr;
}
