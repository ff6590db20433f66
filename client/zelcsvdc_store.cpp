// Storing documents into an application group of an open folder, deleting
// the documents of hits, the value positions and field look-ups a store
// needs, the texts of document handles and load ids (the whole load id
// read from the system log), and completing storage nodes from the
// server's storage sets.
//
// Both store calls run one routine (AddStore): find the group and the
// application, read every value text into the group's value slots by the
// group field's type, and only when all read send one add with the data
// file read piece by piece through the session's store buffer. Integers are
// read as 64-bit numbers and refused (reason 42) when they lie outside
// their type's range, or the folder field's range where the add checks it,
// before they are narrowed to the field's width, so that no other number
// than the one given is ever stored. A date field no folder field maps is
// read in its type's default format. A read error of the data file fails
// the store.

#include "client/zelcsvdc_store.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "client/zelcsv_ops.h"
#include "client/zelcsvdc.h"
#include "client/zelcsvfl.h"
#include "client/zelcsvfl_search.h"
#include "client/zelcsvht.h"
#include "request/zelcs.h"
#include "zelcsv/csv_perms.h"

namespace {

// Reasons of a store.
constexpr int kReasonNoMemory = 1;
constexpr int kReasonNoGroup = 37;
constexpr int kReasonMissing = 39;  // also: a field of a type no text reads as
constexpr int kReasonTooLong = 40;
constexpr int kReasonNotInteger = 42;
constexpr int kReasonNotDecimal = 43;
constexpr int kReasonNotDate = 44;
constexpr int kReasonNoAppl = 77;

// Inserts of a rejected value.
constexpr int kInsertValue = 0;
constexpr int kInsertField = 1;
constexpr int kInsertMinimum = 2;
constexpr int kInsertMaximum = 3;
constexpr int kInsertDecimals = 4;

// The most documents one delete request carries.
constexpr std::size_t kMaxDeleteCount = std::numeric_limits<std::uint16_t>::max();

// --- Numbers ----------------------------------------------------------------------

// Reads the whole text as a finite double, the application's decimal
// character standing for the point.
bool ReadDouble(const char* text, double* value) {
    std::string copy = text;
    CsUsePoint(copy.data());
    int places = 0;
    return CsReadDecimal(copy.c_str(), false, value, &places);
}

// Stores `number` into `slot` at the width of `type`; the caller checked
// that it fits.
void Narrow(char type, std::int64_t number, KovField* slot) {
    switch (type) {
        case 'I':
            slot->i32 = static_cast<std::int32_t>(number);
            break;
        case 'N':
            slot->i16 = static_cast<std::int16_t>(number);
            break;
        default:
            slot->i64 = number;
            break;
    }
}

// --- Inserts ----------------------------------------------------------------------

// Copies `text` into the session's message buffer at `slot` (0 to 2) and
// makes it insert `index`; the session's own insert text without a
// message buffer.
void InsertCopy(CsvServer* s, int index, int slot, const char* text) {
    char* at = s->message_buffer != nullptr
                   ? s->message_buffer + static_cast<std::size_t>(slot) * kCsMessageLowBound
                   : s->insert_text;
    const std::size_t size =
        s->message_buffer != nullptr ? kCsMessageLowBound : sizeof s->insert_text;
    CsCopyCut(at, size, text);
    CsSetInsertText(s, index, at);
}

// --- Finding ------------------------------------------------------------------------

// The first folder field whose first mapping onto group `group` is group
// field `number`, or -1.
int FolderFieldOf(const KovFolder* record, int group, int number) {
    for (int i = 0; i < record->field_count; ++i) {
        if (CsMappedField(record, group, i, 0) == number) return i;
    }
    return -1;
}

// The group field folder field `field` maps onto in group `group` when it
// is a used field of the group, else -1.
int UsedMapping(const KovFolder* record, int group, int field) {
    if (field < 0 || field >= record->field_count) return -1;
    const int number = CsMappedField(record, group, field, 0);
    if (number < 0 || !CsFieldIsUsed(static_cast<std::uint16_t>(number)) ||
        number >= record->applgroups[group].field_count)
        return -1;
    return number;
}

// An all-zero folder field, for positions no folder field maps onto.
const KovFieldInfo kNoFolderField{};

// What a store works on: the folder's record, the group and application.
struct Target {
    KovFolder* record = nullptr;
    int group_index = -1;
    KovApplGroup* group = nullptr;
    KovAppl* appl = nullptr;
};

// Finds the group by name (9/37), checks the add right (6/35) and finds the
// application by name (9/77); 0 with `t` filled, or the status's result.
bool FindTarget(CsvFolder* folder, const char* group_name, const char* appl_name, Target* t,
                CsvStatus* st) {
    t->record = CsFolderRecord(folder);
    t->group_index = t->record != nullptr && group_name != nullptr
                         ? CsFolderGroupIndex(t->record, group_name)
                         : -1;
    if (t->group_index < 0) {
        CsSetStatus(st, CSV_RC_FAILURE, kReasonNoGroup);
        return false;
    }
    if (CsvPermToAddDoc(folder, group_name) == 0) {
        CsSetStatus(st, CSV_RC_NOT_AUTHORISED, CSV_REASON_NOT_AUTHORISED);
        return false;
    }
    t->group = &t->record->applgroups[t->group_index];
    for (int a = 0; appl_name != nullptr && a < t->group->appl_count; ++a) {
        if (std::strcmp(t->group->appls[a].name, appl_name) == 0) {
            t->appl = &t->group->appls[a];
            return true;
        }
    }
    CsSetStatus(st, CSV_RC_FAILURE, kReasonNoAppl);
    return false;
}

// --- Reading value texts -------------------------------------------------------------

// The value slots of one store and the texts copied for them.
class Values {
  public:
    explicit Values(std::size_t count) : slots_(count, KovField{}), texts_(count, nullptr) {}
    ~Values() {
        for (char* t : texts_) std::free(t);
    }
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;

    KovField* data() { return slots_.data(); }
    KovField& operator[](std::size_t i) { return slots_[i]; }
    // Keeps a copy of `text` as the text of slot `i`; false when out of
    // memory.
    bool Text(std::size_t i, const char* text) {
        std::free(texts_[i]);
        texts_[i] = strdup(text);
        slots_[i].str = texts_[i];
        return texts_[i] != nullptr;
    }

  private:
    std::vector<KovField> slots_;
    std::vector<char*> texts_;
};

// One conversion: the session for the inserts, the store's mode and the
// folder's records.
struct Reader {
    CsvServer* s;
    const Target& t;
    bool add_mode;

    const KovFieldInfo* MappedFolderField(int number) const {
        const int f = FolderFieldOf(t.record, t.group_index, number);
        return f >= 0 ? &t.record->fields[f] : nullptr;
    }

    int NotInteger(const char* text, const KovFieldFixedInfo& field, std::int64_t low,
                   std::int64_t high) const {
        InsertCopy(s, kInsertValue, 0, text);
        CsSetInsertText(s, kInsertField, field.name);
        CsSetInsertBound(s, kInsertMinimum, field.type, low);
        CsSetInsertBound(s, kInsertMaximum, field.type, high);
        return kReasonNotInteger;
    }

    // A date text of group field `field`: in add mode with the display
    // format of the folder field mapped onto it (its type's default format
    // when none is) and that field's range, in store mode with the format
    // of the folder field at `position`.
    int Date(const char* text, const KovFieldFixedInfo& field, int number, int position,
             std::int64_t* value) const {
        KovDateType low = 0, high = 0;
        if (add_mode) {
            const KovFieldInfo* ff = MappedFolderField(number);
            if (ff == nullptr) {
                if (KovDate_StringToDate(text, nullptr, field.qual, &low, &high) == 0) {
                    *value = low;
                    return 0;
                }
                return CsNotDate(s, text, field.name, nullptr, nullptr, field.qual);
            }
            const KovFieldTypeInfo& limits = ff->id_info.type_info;
            const bool read =
                KovDate_StringToDate(text, limits.dspl_date_fmt, field.qual, &low, &high) == 0 ||
                CsTryShorthandForToday(text, limits.datedef_type, field.qual, limits.date_fmt, &low,
                                       &high) == 0;
            if (read && low >= limits.min_int && high <= limits.max_int) {
                *value = low;
                return 0;
            }
            return CsNotDate(s, text, field.name, &limits, limits.date_fmt, field.qual);
        }
        const KovFieldTypeInfo& limits = t.record->fields[position].id_info.type_info;
        if (KovDate_StringToDate(text, limits.date_fmt, field.qual, &low, &high) == 0 ||
            CsTryShorthandForToday(text, 'D', field.qual, nullptr, &low, &high) == 0) {
            *value = low;
            return 0;
        }
        return CsNotDate(s, text, field.name, &limits, limits.date_fmt, field.qual);
    }

    // An integer text of group field `field`: within its type's range, and
    // in add mode within the mapped folder field's range.
    int Integer(const char* text, const KovFieldFixedInfo& field, int number,
                std::int64_t* value) const {
        std::int64_t low = 0, high = 0;
        CsTypeRange(field.type, &low, &high);
        std::int64_t shown_low = low, shown_high = high;
        if (const KovFieldInfo* ff = add_mode ? MappedFolderField(number) : nullptr) {
            shown_low = ff->id_info.type_info.min_int;
            shown_high = ff->id_info.type_info.max_int;
            low = std::max(low, shown_low);
            high = std::min(high, shown_high);
        }
        if (CsReadInteger(text, false, value) && *value >= low && *value <= high) return 0;
        return NotInteger(text, field, shown_low, shown_high);
    }

    // Reads `text` (null: missing) for group field `number` at `position`
    // into `values`; 0 or the reason.
    int Convert(const char* text, int number, int position, Values& values) const {
        const KovFieldFixedInfo& field = t.group->fields[number];
        KovField& slot = values[static_cast<std::size_t>(number)];
        switch (field.type) {
            case 'B':
            case 'I':
            case 'N': {
                const bool date = CsIsDateQual(field.qual);
                if (text == nullptr && add_mode && date) {
                    CsSetInsertText(s, kInsertField, field.name);
                    return kReasonMissing;
                }
                std::int64_t number_read = 0;
                if (text != nullptr && text[0] != '\0') {
                    const int reason = date ? Date(text, field, number, position, &number_read)
                                            : Integer(text, field, number, &number_read);
                    if (reason != 0) return reason;
                    std::int64_t low = 0, high = 0;
                    CsTypeRange(field.type, &low, &high);
                    if (number_read < low || number_read > high)
                        return NotInteger(text, field, low, high);
                }
                Narrow(field.type, number_read, &slot);
                return 0;
            }
            case 'D': {
                if (text == nullptr) return 0;
                if (ReadDouble(text, &slot.dbl)) return 0;
                const KovFieldInfo* ff =
                    add_mode ? MappedFolderField(number) : &t.record->fields[position];
                InsertCopy(s, kInsertValue, 0, text);
                CsSetInsertText(s, kInsertField, field.name);
                CsSetInsertDouble(s, kInsertMinimum,
                                  ff != nullptr ? ff->id_info.type_info.min_float : -FLT_MAX);
                CsSetInsertDouble(s, kInsertMaximum,
                                  ff != nullptr ? ff->id_info.type_info.max_float : FLT_MAX);
                CsSetInsertNumber(s, kInsertDecimals,
                                  ff != nullptr ? ff->id_info.type_info.decimal_pt_pos : 0);
                return kReasonNotDecimal;
            }
            case 'S': {
                if (text == nullptr) return 0;
                if (std::strlen(text) > field.fixed_info.string_len) {
                    InsertCopy(s, kInsertValue, 0, text);
                    CsSetInsertText(s, kInsertField, field.name);
                    CsSetInsertNumber(s, kInsertMaximum, field.fixed_info.string_len);
                    return kReasonTooLong;
                }
                if (!values.Text(static_cast<std::size_t>(number), text)) return kReasonNoMemory;
                if (field.fixed_info.string_case == 'L') ZelOS_strlwr(slot.str);
                if (field.fixed_info.string_case == 'U') ZelOS_strupr(slot.str);
                return 0;
            }
            default:
                CsSetInsertText(s, kInsertField, field.name);
                return kReasonMissing;
        }
    }

    // The application's identifier into every application-id field.
    int ApplIds(Values& values) const {
        const char* id = t.appl->alias.str != nullptr ? t.appl->alias.str : "";
        for (int f = 0; f < t.group->field_count; ++f) {
            const KovFieldFixedInfo& field = t.group->fields[f];
            if ((field.mask & kCsFieldApplId) == 0) continue;
            KovField& slot = values[static_cast<std::size_t>(f)];
            if (CsIsNumberType(field.type)) {
                std::int64_t low = 0, high = 0, number = 0;
                CsTypeRange(field.type, &low, &high);
                if (!CsReadInteger(id, false, &number) || number < low || number > high)
                    return NotInteger(id, field, low, high);
                Narrow(field.type, number, &slot);
            } else if (field.type == 'D') {
                if (!ReadDouble(id, &slot.dbl)) slot.dbl = 0;
            } else if (!values.Text(static_cast<std::size_t>(f), id)) {
                return kReasonNoMemory;
            }
        }
        return 0;
    }
};

// The session's store run, in place for one store.
class StoreRun {
  public:
    StoreRun(CsvServer* s, std::FILE* file) : s_(s) {
        if (file == nullptr) return;
        run_.file = file;
        run_.buffer = static_cast<char*>(std::malloc(kCsStoreBufferSize));
        std::rewind(file);
        s_->store_run = &run_;
    }
    ~StoreRun() {
        s_->store_run = nullptr;
        std::free(run_.buffer);
    }
    StoreRun(const StoreRun&) = delete;
    StoreRun& operator=(const StoreRun&) = delete;
    bool ok() const { return run_.file == nullptr || run_.buffer != nullptr; }
    bool failed() const { return run_.failed; }

  private:
    CsvServer* s_;
    CsStoreRun run_;
};

CsvStatus AddStore(CsvServer* s, CsvFolder* folder, const char* group_name, const char* appl_name,
                   char** texts, int compress, std::FILE* data, CsvHit* hit,
                   std::int32_t* failing_position, bool add_mode) {
    CsvStatus st = CsStatusStart(s);
    Target t;
    if (!FindTarget(folder, group_name, appl_name, &t, &st)) return st;
    Values values(t.group->field_count);
    const Reader reader{s, t, add_mode};
    int reason = reader.ApplIds(values);
    const int positions = add_mode ? t.group->field_count : t.record->field_count;
    for (int p = 0; reason == 0 && p < positions; ++p) {
        const int number = add_mode ? p : UsedMapping(t.record, t.group_index, p);
        if (number < 0 || (t.group->fields[number].mask & kCsFieldApplId) != 0) continue;
        reason = reader.Convert(texts != nullptr ? texts[p] : nullptr, number, p, values);
        if (reason != 0 && failing_position != nullptr) *failing_position = p;
    }
    if (reason != 0) return CsSetStatus(&st, CSV_RC_FAILURE, reason);

    StoreRun run(s, data);
    if (!run.ok()) return CsSetStatus(&st, CSV_RC_FAILURE, kReasonNoMemory);
    KovDocHandle handle{};
    KovDocHandle* given = nullptr;
    if (data == nullptr && add_mode && hit != nullptr && hit->doc != nullptr &&
        hit->doc->handle != nullptr) {
        handle = *hit->doc->handle;
        handle.text = nullptr;
        given = &handle;
    }
    const char in_comp = t.appl->doc_comp_type == 'D' ? 'D' : (compress != 0 ? 'N' : 'D');
    KovCS rc = 0;
    {
        CsRequest running(s);
        // The group's storage set from the session's cache: read once per
        // session, not once per store.
        const CsvStorageSetItem* item = CsGetStorageSet(s, t.group);
        if (item == nullptr) return CsSetStatus(&st, CSV_RC_FAILURE, kReasonNoMemory);
        rc = CsOps().doc_add_to_set(&s->conn, t.group, item->set, values.data(), given, in_comp,
                                    t.appl->doc_comp_type,
                                    data != nullptr ? StoreDocCallback : nullptr);
    }
    // In-process the add stops at the read error. A remote upload has no
    // way to say it failed: the server ends the add as usual (cancelling
    // would only cut the connection); the store fails all the same.
    if (run.failed()) rc = kKovCSFailed;
    return CsConvertReturnCode(&st, s, rc, kCsKindDocStore);
}

template <typename Call>
CsvStatus Guarded(CsvServer* session, Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

// Reads a decimal number at `p` into `value`; the position after it.
const char* ReadNumber(const char* p, std::int64_t* value) {
    if (*p == '+' && p[1] != '-') ++p;
    const auto [stop, error] = std::from_chars(p, p + std::strlen(p), *value, 10);
    return error == std::errc{} && stop != p ? stop : nullptr;
}

}  // namespace

// --- The store call-back ------------------------------------------------------------------

int StoreDocCallback(void* session, char** data, std::uint32_t* length) {
    auto* s = static_cast<CsvServer*>(session);
    *data = nullptr;
    *length = 0;
    CsStoreRun* run = s != nullptr ? s->store_run : nullptr;
    if (run == nullptr || run->file == nullptr) return 0;
    const std::size_t n = std::fread(run->buffer, 1, kCsStoreBufferSize, run->file);
    if (n > 0) {
        *data = run->buffer;
        *length = static_cast<std::uint32_t>(n);
        return 0;
    }
    if (std::ferror(run->file) != 0) {
        // A partial document must not count as stored: the store fails.
        run->failed = true;
        return -2;
    }
    std::rewind(run->file);
    return 0;
}

// --- Storing ------------------------------------------------------------------------------

CsvStatus CsvStoreDoc(CsvServer* session, CsvFolder* folder, const char* group_name,
                      const char* appl_name, char** values, int compress, std::FILE* data,
                      std::int32_t* failing_position) noexcept {
    return Guarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        return AddStore(s, folder, group_name, appl_name, values, compress, data, nullptr,
                        failing_position, false);
    });
}

CsvStatus CsvAddDoc(CsvServer* session, CsvFolder* folder, const char* group_name,
                    const char* appl_name, char** values, int compress, std::FILE* data,
                    CsvHit* hit, std::int32_t* failing_position) noexcept {
    return Guarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        return AddStore(s, folder, group_name, appl_name, values, compress, data, hit,
                        failing_position, true);
    });
}

CsvStatus CsvGetStoreDocFlds(CsvServer* session, CsvFolder* folder, const char* group_name,
                             const char* appl_name, CsvStoreDocField* fields, std::int32_t* count,
                             int add_mode) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus st = CsStatusStart(s);
    if (s == nullptr) return st;
    if (count != nullptr) *count = 0;
    Target t;
    if (!FindTarget(folder, group_name, appl_name, &t, &st) || fields == nullptr) return st;
    std::int32_t written = 0;
    if (add_mode != 0) {
        for (int k = 0; k < t.group->field_count; ++k) {
            const int f = FolderFieldOf(t.record, t.group_index, k);
            fields[written++] = CsvStoreDocField{&t.group->fields[k],
                                                 f >= 0 ? &t.record->fields[f] : &kNoFolderField};
        }
    } else {
        for (int k = 0; k < t.record->field_count; ++k) {
            const int number = UsedMapping(t.record, t.group_index, k);
            if (number < 0) continue;
            fields[written++] = CsvStoreDocField{&t.group->fields[number], &t.record->fields[k]};
        }
    }
    if (count != nullptr) *count = written;
    return st;
}

// --- Deleting ------------------------------------------------------------------------------

CsvStatus CsvDeleteDoc(CsvServer* session, CsvFolder* folder, std::int32_t count,
                       CsvHit** hits) noexcept {
    return Guarded(session, [&] {
        CsvServer* s = CsSession(session);
        CsvStatus st = CsStatusStart(s);
        if (s == nullptr || count <= 0 || hits == nullptr) return st;
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        if (entry == nullptr) return CsRefused(s, kCsKindDocDelete);
        // The groups in the order of their first hits, each with its hits.
        struct Batch {
            KovApplGroup* group;
            std::vector<CsvHit*> hits;
        };
        // Only hits of the folder's list are taken, each once: another's
        // would be unlinked from the wrong list, a repeated one freed twice.
        std::unordered_set<CsvHit*> listed;
        for (CsvHit* h = CsGetFirstHit(s, entry); h != nullptr; h = h->next) listed.insert(h);
        std::unordered_set<CsvHit*> taken;
        std::vector<Batch> batches;
        for (std::int32_t i = 0; i < count; ++i) {
            CsvHit* hit = hits[i];
            if (hit == nullptr || listed.count(hit) == 0 || hit->group == nullptr ||
                hit->doc == nullptr)
                return CsRefused(s, kCsKindDocDelete);
            if (!taken.insert(hit).second) continue;
            Batch* batch = nullptr;
            for (Batch& b : batches) {
                if (b.group->agid == hit->group->agid && b.group->owner == hit->group->owner)
                    batch = &b;
            }
            if (batch == nullptr) batch = &batches.emplace_back(Batch{hit->group, {}});
            batch->hits.push_back(hit);
        }
        for (Batch& b : batches) {
            KovCS rc = 0;
            for (std::size_t start = 0; rc == 0 && start < b.hits.size();
                 start += kMaxDeleteCount) {
                const std::size_t n = std::min(kMaxDeleteCount, b.hits.size() - start);
                std::vector<KovDoc> docs(n);
                for (std::size_t j = 0; j < n; ++j) docs[j] = *b.hits[start + j]->doc;
                CsRequest running(s);
                rc = CsOps().req.doc_delete(&s->conn, b.group, static_cast<std::uint16_t>(n),
                                            docs.data());
            }
            CsConvertReturnCode(&st, s, rc, kCsKindDocDelete);
            if (st.rc != CSV_RC_SUCCESS) return st;
            // The documents are gone: their hits go with them, also when a
            // later group fails.
            for (CsvHit* hit : b.hits) CsDeleteHit(s, entry, hit);
        }
        return st;
    });
}

// --- Fields of a group -----------------------------------------------------------------------

int CsvGetApplGroupFieldNameAndIndex(CsvServer*, CsvFolder* folder, std::int32_t agid,
                                     std::int32_t folder_field, std::int32_t* number_out,
                                     const KovFieldFixedInfo** field_out) noexcept {
    const KovFolder* record = CsFolderRecord(folder);
    if (record == nullptr) return 0;
    for (int g = 0; g < record->ag_count; ++g) {
        if (record->applgroups[g].agid != agid) continue;
        const int number = UsedMapping(record, g, folder_field);
        if (number < 0) return 0;
        if (number_out != nullptr) *number_out = number;
        if (field_out != nullptr) *field_out = &record->applgroups[g].fields[number];
        return 1;
    }
    return 0;
}

CsvStatus CsvGetApplGroupFieldName(CsvServer* session, CsvFolder* folder, const char* group_name,
                                   std::int32_t number, const KovFieldFixedInfo** field_out,
                                   std::int32_t* folder_field) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus st = CsStatusStart(s);
    const KovFolder* record = CsFolderRecord(folder);
    const int g =
        record != nullptr && group_name != nullptr ? CsFolderGroupIndex(record, group_name) : -1;
    if (g < 0) return CsSetStatus(&st, CSV_RC_FAILURE, kReasonNoGroup);
    const KovApplGroup& group = record->applgroups[g];
    if (field_out != nullptr)
        *field_out = number >= 0 && number < group.field_count ? &group.fields[number] : nullptr;
    if (folder_field != nullptr) *folder_field = FolderFieldOf(record, g, number);
    return st;
}

// --- Handles and load ids ---------------------------------------------------------------------

void CsvGetDocHandleString(CsvHit* hit, char* buffer, char sep) noexcept {
    if (hit == nullptr || buffer == nullptr || hit->doc == nullptr || hit->doc->handle == nullptr)
        return;
    const KovDocHandle& h = *hit->doc->handle;
    char name[sizeof h.doc_name + 1];
    CsCopyCut(name, sizeof name, h.doc_name);
    const char* kept = "DNL345Z";
    const char comp =
        h.comp_type != '\0' && std::strchr(kept, h.comp_type) != nullptr ? h.comp_type : 'O';
    std::snprintf(buffer, CSV_DOC_HANDLE_TEXT_SIZE, "%s%c%ld%c%ld%c%ld%c%ld%c%c%c%c%c%ld%c%hd%c%hd",
                  name, sep, static_cast<long>(h.doc_off), sep, static_cast<long>(h.doc_len), sep,
                  static_cast<long>(h.comp_off), sep, static_cast<long>(h.comp_len), sep,
                  h.annot == 'Y' ? 'N' : 'U', sep, comp, sep, static_cast<long>(h.resource), sep,
                  h.pri_nid, sep, h.sec_nid);
}

void CsLoadName(const char* object_name, char* out) {
    const std::size_t size = CSV_LOAD_NAME_MAX + 1;
    std::size_t digits = 0;
    while (digits < CSV_LOAD_NAME_MAX && object_name[digits] >= '0' && object_name[digits] <= '9')
        ++digits;
    std::size_t n = digits + 3;
    const std::size_t length = strnlen(object_name, CSV_LOAD_NAME_MAX);
    if (n > length) n = length;
    if (n >= size) n = size - 1;
    std::memcpy(out, object_name, n);
    out[n] = '\0';
}

void CsvGetLoadIDStringPartial(CsvHit* hit, char* text) noexcept {
    if (text == nullptr) return;
    text[0] = '\0';
    if (hit == nullptr || hit->group == nullptr || hit->doc == nullptr ||
        hit->doc->handle == nullptr)
        return;
    const KovApplGroup& g = *hit->group;
    char value[24] = "0";
    for (int f = 0; f < g.field_count; ++f) {
        const KovFieldFixedInfo& field = g.fields[f];
        if ((field.mask & kCsFieldSegmentDate) == 0) continue;
        const KovField* v = hit->doc->values != nullptr ? &hit->doc->values[f] : nullptr;
        if (v != nullptr && field.type == 'N') std::snprintf(value, sizeof value, "%hd", v->i16);
        if (v != nullptr && field.type == 'I')
            std::snprintf(value, sizeof value, "%ld", static_cast<long>(v->i32));
        if (v != nullptr && field.type == 'B')
            std::snprintf(value, sizeof value, "%lld", static_cast<long long>(v->i64));
        break;
    }
    const KovDocHandle& h = *hit->doc->handle;
    char name[CSV_LOAD_NAME_MAX + 1];
    char object[sizeof h.doc_name + 1];
    CsCopyCut(object, sizeof object, h.doc_name);
    CsLoadName(object, name);
    std::snprintf(text, CSV_LOAD_ID_TEXT_SIZE, "%ld-%hd-%hd-%s-%s-%s", static_cast<long>(g.agid),
                  h.pri_nid, h.sec_nid, name, value, value);
}

namespace {

// The messages of a load and of a failed load.
constexpr int kLoadMessage = 87;
constexpr int kFailedLoadMessage = 88;
// The fields of a system-log row: its time, message number and text.
constexpr int kLogTimeField = 0;
constexpr int kLogNumberField = 3;
constexpr int kLogTextField = 4;
// The windows of the log searched, newest first.
constexpr std::int64_t kLastHour = 3600;
constexpr std::int64_t kDayBefore = 86401;
constexpr std::int64_t kQuarter = 7776001;
constexpr std::int64_t kQuartersDownTo = 788943599;

// The row call-back of the load-id search: the text between "LoadId(" and
// the next ")" of the row's message text; the row is never kept.
int LoadIdCallback(void* session, void* row) {
    auto* s = static_cast<CsvServer*>(session);
    auto* doc = static_cast<KovDoc*>(row);
    if (s->load_id != nullptr && s->load_id->empty() && doc->values != nullptr) {
        const char* text = doc->values[kLogTextField].str;
        const char* start = text != nullptr ? std::strstr(text, "LoadId(") : nullptr;
        const char* end = start != nullptr ? std::strchr(start + 7, ')') : nullptr;
        if (end != nullptr) s->load_id->assign(start + 7, end);
    }
    return 1;
}

// The condition of one window in the parameter form, so that the pattern
// and the bounds travel as values; empty when the form cannot carry the
// pattern (then nothing is searched).
std::string WindowCondition(const KovApplGroup& log, const std::string& pattern, std::int64_t from,
                            std::int64_t to) {
    // Every token stands between blanks, as the form's reader wants them.
    const std::string text = "WHERE " + std::string(log.fields[kLogNumberField].name) + " IN ( " +
                             std::to_string(kLoadMessage) + " , " +
                             std::to_string(kFailedLoadMessage) + " ) AND " +
                             log.fields[kLogTextField].name + " LIKE '%" + pattern + "%' AND " +
                             log.fields[kLogTimeField].name + " BETWEEN " + std::to_string(from) +
                             " AND " + std::to_string(to);
    const std::int32_t size = CsvConvertSqlString(text.c_str(), nullptr, 1, &log);
    if (size <= 0) return std::string();
    std::string form(static_cast<std::size_t>(size), '\0');
    CsvConvertSqlString(text.c_str(), form.data(), 1, &log);
    form.resize(static_cast<std::size_t>(size - 1));
    return form;
}

}  // namespace

CsvStatus CsvGetLoadIDString(CsvServer* session, CsvFolder* syslog_folder, CsvHit* hit,
                             char* text) noexcept {
    return Guarded(session, [&] {
        CsvServer* s = CsSession(session);
        CsvStatus st = CsStatusStart(s);
        KovFolder* record = CsFolderRecord(syslog_folder);
        if (s == nullptr || text == nullptr) return st;
        if (record == nullptr || record->ag_count < 1 || hit == nullptr || hit->group == nullptr ||
            hit->doc == nullptr || hit->doc->handle == nullptr)
            return CsRefused(s, kCsKindSearch);
        KovApplGroup& log = record->applgroups[0];
        if (log.field_count <= kLogTextField) return CsRefused(s, kCsKindSearch);
        const KovDocHandle& h = *hit->doc->handle;
        char object[sizeof h.doc_name + 1];
        CsCopyCut(object, sizeof object, h.doc_name);
        char name[CSV_LOAD_NAME_MAX + 1];
        CsLoadName(object, name);
        const std::string pattern = "LoadId(" + std::to_string(hit->group->agid) + "-" +
                                    std::to_string(h.pri_nid) + "-" + std::to_string(h.sec_nid) +
                                    "-" + name;
        std::string found;
        const std::int64_t now = CsNow('Z');
        std::int64_t from = now - kLastHour;
        std::int64_t to = now;
        for (int window = 0;; ++window) {
            const std::string condition = WindowCondition(log, pattern, from, to);
            if (condition.empty()) return CsRefused(s, kCsKindSearch);
            KovDBSeg seg = CsEmptySegmentSelection();
            std::int32_t count = 0;
            KovCS rc;
            {
                CsRequest running(s);
                s->load_id = &found;
                rc = CsOps().req.doc_query(&s->conn, &log, condition.c_str(), &seg, nullptr,
                                           nullptr, 0, 'N', nullptr, 0, &count, 0, LoadIdCallback);
                s->load_id = nullptr;
            }
            CsConvertReturnCode(&st, s, rc, kCsKindSearch);
            if (st.rc != CSV_RC_SUCCESS) return st;
            if (!found.empty() || from <= 1) break;
            to = from - 1;
            const std::int64_t span = window == 0 ? kDayBefore : kQuarter;
            from = from - span > kQuartersDownTo ? from - span : 1;
        }
        CsCopyCut(text, CSV_LOAD_ID_TEXT_SIZE, found.c_str());
        return st;
    });
}

int CsParseSNodeId(const char* text, const char** end, std::int16_t* primary,
                   std::int16_t* secondary) {
    if (text == nullptr) return 0;
    std::int64_t pri = 0, sec = 0;
    const char* p = ReadNumber(text, &pri);
    if (p == nullptr || *p != '-' || pri < std::numeric_limits<std::int16_t>::min() ||
        pri > std::numeric_limits<std::int16_t>::max() || (pri & 0x8000) != 0)
        return 0;
    p = ReadNumber(p + 1, &sec);
    if (p == nullptr || sec < 0 || sec > std::numeric_limits<std::int16_t>::max()) return 0;
    if (end != nullptr) {
        if (*p != '-') return 0;
        *end = p;
    } else if (*p != '\0') {
        return 0;
    }
    if (primary != nullptr) *primary = static_cast<std::int16_t>(pri);
    if (secondary != nullptr) *secondary = static_cast<std::int16_t>(sec);
    return 1;
}

int CsvLoadIDValid(const char* text, CsvLoadId* load) noexcept {
    if (text == nullptr) return 0;
    CsvLoadId read{};
    std::int64_t number = 0;
    const char* p = ReadNumber(text, &number);
    if (p == nullptr || *p != '-' || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return 0;
    read.agid = static_cast<std::int32_t>(number);
    const char* nodes_end = nullptr;
    if (CsParseSNodeId(p + 1, &nodes_end, &read.pri_nid, &read.sec_nid) == 0) return 0;
    const char* name = nodes_end + 1;
    const char* dash = std::strchr(name, '-');
    if (dash == nullptr || dash == name || dash - name > CSV_LOAD_NAME_MAX) return 0;
    for (const char* c = name; c < dash; ++c)
        read.name[c - name] = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    p = ReadNumber(dash + 1, &read.first_value);
    if (p == nullptr || *p != '-') return 0;
    p = ReadNumber(p + 1, &read.last_value);
    if (p == nullptr || *p != '\0') return 0;
    if (load != nullptr) *load = read;
    return 1;
}

// --- Storage nodes -------------------------------------------------------------------------------

int QueryStorageSetCallback(void* session, void* row) {
    auto* s = static_cast<CsvServer*>(session);
    auto* set = static_cast<KovStorageSet*>(row);
    auto* node = static_cast<CsQueriedSet*>(std::calloc(1, sizeof(CsQueriedSet)));
    if (node == nullptr) {
        s->target.failed = true;
        return 1;
    }
    CsForgetNodeLogons(set);
    node->set = set;
    CsLinkLast(&s->queried_sets, node);
    return 0;
}

void CsDestroyQueriedSets(CsvServer* session) {
    CsTrimTo(&session->queried_sets, static_cast<CsQueriedSet*>(nullptr), [](CsQueriedSet* n) {
        KovCS_StorageSetFree(n->set);
        std::free(n);
    });
    session->queried_sets = CsList<CsQueriedSet>{};
}

CsvStatus CsvCompleteStorageNode(CsvServer* session, int* found, CsvStorageNodeRef* ref) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus st = CsStatusStart(s);
    if (s == nullptr || ref == nullptr) return st;
    if (s->queried_sets.count == 0) {
        CsNewTarget(s);
        KovCS rc;
        {
            CsRequest running(s);
            rc = CsWithRows(s, CsOps().req.storage_set_query(&s->conn, QueryStorageSetCallback));
        }
        CsConvertReturnCode(&st, s, rc, kCsKindStorageSet);
        if (st.rc != CSV_RC_SUCCESS) {
            CsDestroyQueriedSets(s);
            return st;
        }
    }
    const bool by_name = ref->node_name[0] != '\0';
    const bool on_server = ref->server[0] != '\0';
    for (int pass = on_server ? 0 : 1; pass < 2; ++pass) {
        for (CsQueriedSet* q = s->queried_sets.first; q != nullptr; q = q->next) {
            const KovStorageSet& set = *q->set;
            if (ref->set_name[0] != '\0' && std::strcmp(set.name, ref->set_name) != 0) continue;
            for (std::uint16_t n = 0; n < set.num_nodes; ++n) {
                const KovStorageNode& node = set.nodes[n];
                if (by_name ? std::strcmp(node.name, ref->node_name) != 0
                            : node.nid != ref->node_id)
                    continue;
                if (pass == 0 && std::strcmp(node.server, ref->server) != 0) continue;
                CsCopyCut(ref->set_name, sizeof ref->set_name, set.name);
                CsCopyCut(ref->node_name, sizeof ref->node_name, node.name);
                CsCopyCut(ref->server, sizeof ref->server, node.server);
                ref->node_id = static_cast<std::int16_t>(node.nid);
                ref->sec_node_id = static_cast<std::int16_t>(node.sec_nid);
                if (found != nullptr) *found = 1;
                return st;
            }
        }
    }
    if (found != nullptr) *found = 0;
    return st;
}
