// Saved hits: a hit written to text and read back (the hit buffer, which
// identifies the document completely, and the hit record, the separated
// line a load's index object is made of), a folder's hit list put aside
// and brought back, and hit lists built from a load's index object,
// among them the full-load list of every document of one load.
//
// The hit buffer's identifying part is joined by "-" and read back by
// splitting at runs of "-"; "l", "^" and the byte 0x02 stand for empty
// texts so that no field is ever empty. Texts stored by applications rely
// on that format, so it stays as it is, with what it implies: a handle
// text or table name holding "-", or a negative node id, does not come
// back whole. Readers work on a copy of the caller's text and never write
// into it.
//
// A load's index object is a zlib stream of UTF-8 lines, one hit record
// each (tab-separated), optionally after a header line ending in ">". It
// is fetched whole, inflated and converted to the application's code page
// before its lines are read; each line is appended to the list in O(1).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "client/zelcsv_ops.h"
#include "client/zelcsvdc.h"
#include "client/zelcsvfl.h"
#include "client/zelcsvfl_search.h"
#include "client/zelcsvht.h"
#include "client/zelcsvlg.h"
#include "platform/zelcomp.h"
#include "request/zelcs.h"
#include "wire/zelxdrcs_doc.h"

namespace {

constexpr const char* kBufferVersion = "v7126";
constexpr char kValueSeparator = '\x01';
constexpr char kEmptyValue = '\x02';
// Fields of the identifying part after the version: group id to
// secondary node id, then the optional handle text.
constexpr std::size_t kBufferFields = 14;
// Chunk of the inflated index object.
constexpr std::uint32_t kChunk = 65535;
// Code page of a load's index object (UTF-8).
constexpr std::int32_t kIndexCodePage = 1208;
// Capability of the server (word 2) that lets a folder step through a load.
constexpr std::uint32_t kCapFullLoad = 0x100000;
constexpr std::uint16_t kPermFullLoad = 0x200;

// Cuts `text` (the library's own copy, never the caller's) at runs of
// `separator` and returns the pieces.
std::vector<char*> SplitRuns(char* text, char separator) {
    std::vector<char*> pieces;
    pieces.reserve(16);
    char* p = text;
    while (*p != '\0') {
        while (*p == separator) *p++ = '\0';
        if (*p == '\0') break;
        pieces.push_back(p);
        while (*p != '\0' && *p != separator) ++p;
    }
    return pieces;
}

// The identifying fields of a hit buffer text held in `copy` (the version
// field dropped), and where its values start (null without them).
std::vector<char*> BufferFields(std::string& copy, char** values) {
    const std::size_t cut = copy.find(kValueSeparator);
    *values = nullptr;
    if (cut != std::string::npos) {
        copy[cut] = '\0';
        *values = copy.data() + cut + 1;
    }
    std::vector<char*> fields = SplitRuns(copy.data(), '-');
    if (!fields.empty() && fields[0][0] == 'v') fields.erase(fields.begin());
    return fields;
}

// Appends one value of field `field` as the hit buffer and the hit record
// write it; texts as they are (an absent one as empty).
void AppendValue(std::string* out, const KovFieldFixedInfo& field, const KovField& value) {
    char number[64];
    switch (field.type) {
        case 'B':
            std::snprintf(number, sizeof number, "%lld", static_cast<long long>(value.i64));
            break;
        case 'D':
            std::snprintf(number, sizeof number, "%f", value.dbl);
            break;
        case 'I':
            std::snprintf(number, sizeof number, "%ld", static_cast<long>(value.i32));
            break;
        case 'N':
            std::snprintf(number, sizeof number, "%hd", value.i16);
            break;
        default:
            if (CsIsTextType(field.type)) *out += CsOrEmpty(value.str);
            return;
    }
    *out += number;
}

// Reads one value text into slot `f` of a document prepared for `group`.
void ReadValue(KovDoc* doc, const KovApplGroup* group, int f, const char* text) {
    const KovFieldFixedInfo& field = group->fields[f];
    KovField& slot = doc->values[f];
    switch (field.type) {
        case 'B':
            slot.i64 = std::strtoll(text, nullptr, 10);
            return;
        case 'D':
            slot.dbl = std::strtod(text, nullptr);
            return;
        case 'I':
            slot.i32 = static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
            return;
        case 'N':
            slot.i16 = static_cast<std::int16_t>(std::strtol(text, nullptr, 10));
            return;
        default:
            break;
    }
    const std::uint32_t room = ZelXdrFieldTextCapacity(&field);
    if (CsIsTextType(field.type) && slot.str != nullptr && room > 0) {
        std::snprintf(slot.str, room, "%s", text);
    }
}

// The folder's application group with id `agid`, or -1.
int GroupIndexOf(const KovFolder* record, std::int64_t agid) {
    for (int g = 0; g < record->ag_count; ++g) {
        if (record->applgroups[g].agid == agid) return g;
    }
    return -1;
}

KovAppl* ApplOf(KovApplGroup* group, std::int64_t aid) {
    for (std::uint16_t i = 0; i < group->appl_count; ++i) {
        if (group->appls[i].aid == aid) return &group->appls[i];
    }
    return nullptr;
}

// A document of `group` with room for the hit node, or null.
KovDoc* NewDoc(KovApplGroup* group) {
    KovDoc* doc = nullptr;
    if (KovCS_DocAllocate(group, &doc, kCsHitRoom, ZEL_DOC_ALLOC_PREPARE) != 0) return nullptr;
    return doc;
}

void SetName(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::memcpy(field, text, strnlen(text, size - 1));
}

// Rebuilds the hit of `doc` at `position`, or frees the document.
CsvHit* Rebuild(CsvServer* s, CsvFolderEntry* entry, KovDoc* doc, KovApplGroup* group,
                int group_index, std::int64_t position) {
    CsvHit* hit = CsvRecreateHit(s, entry, doc, group_index, position);
    if (hit == nullptr) CsFreeKovDoc(doc, group);
    return hit;
}

}  // namespace

// --- The hit buffer ------------------------------------------------------------------------

std::int64_t CsvSaveHitInBuffer(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                const char* table_name, std::uint32_t offset, std::uint32_t length,
                                std::uint32_t comp_offset, std::uint32_t comp_length, char* buffer,
                                int values) noexcept {
    try {
        CsvServer* s = CsSession(session);
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        if (s == nullptr || entry == nullptr || entry->full == nullptr || hit == nullptr) return 0;
        hit = hit->self;
        if (hit == nullptr || hit->doc == nullptr || hit->group == nullptr) return 0;
        const KovDoc& doc = *hit->doc;
        const KovDocHandle& h = *doc.handle;
        const bool own = table_name != nullptr;
        const std::string table =
            own ? table_name : std::string(doc.table_name, strnlen(doc.table_name, 19));
        const std::string object(h.doc_name, strnlen(h.doc_name, sizeof h.doc_name));
        char head[256];
        std::snprintf(head, sizeof head, "%s-%d-%d-%d-", kBufferVersion,
                      static_cast<int>(hit->group->agid),
                      static_cast<int>(hit->appl != nullptr ? hit->appl->aid : 0),
                      static_cast<int>(entry->full->fid));
        std::string text;
        text.reserve(256);
        text += head;
        text += table.empty() ? "l" : table;
        text += '-';
        text += object.empty() ? "^" : object;
        char numbers[256];
        std::snprintf(numbers, sizeof numbers, "-%u-%u-%u-%u-%d-%d-%d-%d-%d-",
                      own ? offset : h.doc_off, own ? length : h.doc_len,
                      own ? comp_offset : h.comp_off, own ? comp_length : h.comp_len,
                      static_cast<unsigned char>(h.annot), static_cast<unsigned char>(h.comp_type),
                      static_cast<int>(h.resource), static_cast<int>(h.pri_nid),
                      static_cast<int>(h.sec_nid));
        text += numbers;
        text += h.text != nullptr && h.text[0] != '\0' ? h.text : "^";
        if (values != 0) {
            for (int f = 0; f < hit->group->field_count; ++f) {
                text += kValueSeparator;
                const KovFieldFixedInfo& field = hit->group->fields[f];
                const std::size_t before = text.size();
                if (doc.values != nullptr) AppendValue(&text, field, doc.values[f]);
                if (text.size() == before) text += kEmptyValue;
            }
        }
        if (buffer != nullptr) std::memcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<std::int64_t>(text.size() + 1);
    } catch (...) {
        return 0;
    }
}

CsvHit* CsvRestoreHitFromBuffer(CsvServer* session, CsvFolder* folder, const char* text, int values,
                                std::int64_t position) noexcept {
    try {
        CsvServer* s = CsSession(session);
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        if (s == nullptr || entry == nullptr || entry->full == nullptr || text == nullptr)
            return nullptr;
        // The caller's text stays as it is: the work is done on a copy.
        std::string copy = text;
        char* value_part = nullptr;
        const std::vector<char*> fields = BufferFields(copy, &value_part);
        if (fields.size() < kBufferFields) return nullptr;
        KovFolder* record = entry->full;
        const int gi = GroupIndexOf(record, std::strtoll(fields[0], nullptr, 10));
        if (gi < 0) return nullptr;
        KovApplGroup* group = &record->applgroups[gi];
        KovAppl* appl = ApplOf(group, std::strtoll(fields[1], nullptr, 10));
        if (appl == nullptr) return nullptr;
        KovDoc* doc = NewDoc(group);
        if (doc == nullptr) return nullptr;
        KovDocHandle& h = *doc->handle;
        SetName(doc->table_name, sizeof doc->table_name,
                std::strcmp(fields[3], "l") == 0 ? "" : fields[3]);
        SetName(h.doc_name, sizeof h.doc_name, std::strcmp(fields[4], "^") == 0 ? "" : fields[4]);
        h.doc_off = static_cast<std::uint32_t>(std::strtoul(fields[5], nullptr, 10));
        h.doc_len = static_cast<std::uint32_t>(std::strtoul(fields[6], nullptr, 10));
        h.comp_off = static_cast<std::uint32_t>(std::strtoul(fields[7], nullptr, 10));
        h.comp_len = static_cast<std::uint32_t>(std::strtoul(fields[8], nullptr, 10));
        h.annot = static_cast<char>(std::strtol(fields[9], nullptr, 10));
        h.comp_type = static_cast<char>(std::strtol(fields[10], nullptr, 10));
        h.resource = static_cast<std::int32_t>(std::strtol(fields[11], nullptr, 10));
        h.pri_nid = static_cast<std::int16_t>(std::strtol(fields[12], nullptr, 10));
        h.sec_nid = static_cast<std::int16_t>(std::strtol(fields[13], nullptr, 10));
        h.text = nullptr;
        if (fields.size() > kBufferFields && std::strcmp(fields[kBufferFields], "^") != 0) {
            h.text = strdup(fields[kBufferFields]);
            if (h.text == nullptr) {
                CsFreeKovDoc(doc, group);
                return nullptr;
            }
        }
        // Values: 0x01-separated, 0x02 an empty text; missing ones 0 or empty.
        std::vector<char*> given;
        if (values != 0 && value_part != nullptr) given = SplitRuns(value_part, kValueSeparator);
        for (int f = 0; f < group->field_count; ++f) {
            const KovFieldFixedInfo& field = group->fields[f];
            const char* value = "";
            const auto at = static_cast<std::size_t>(f);
            if (at < given.size() && given[at][0] != kEmptyValue) value = given[at];
            if (CsIsTextType(field.type) && (field.mask & kCsFieldApplId) != 0 &&
                appl->alias.str != nullptr) {
                value = appl->alias.str;
            }
            ReadValue(doc, group, f, value);
        }
        if (position == 0) CsvDestroyAllHits(s, folder);
        return Rebuild(s, entry, doc, group, gi, position);
    } catch (...) {
        return nullptr;
    }
}

int CsvGetValueFromDocId(const char* text, char* out, std::int32_t size,
                         std::int32_t field) noexcept {
    try {
        if (text == nullptr || out == nullptr || size < 1 || field < 1) return 0;
        std::string copy = text;
        char* value_part = nullptr;
        const std::vector<char*> fields = BufferFields(copy, &value_part);
        if (static_cast<std::size_t>(field) > fields.size()) return 0;
        CsCopyCut(out, static_cast<std::size_t>(size), fields[static_cast<std::size_t>(field) - 1]);
        return 1;
    } catch (...) {
        return 0;
    }
}

// --- The hit record ------------------------------------------------------------------------

void get_value(const char** cursor, char separator, std::string* out) {
    const char* p = *cursor;
    const char* start = p;
    while (*p != '\0' && *p != separator && *p != '\n') ++p;
    out->assign(start, static_cast<std::size_t>(p - start));
    *cursor = *p != '\0' ? p + 1 : p;
}

std::int64_t CsvSaveHitInRecord(CsvServer* session, CsvFolder* folder, CsvHit* hit, char separator,
                                char* text) noexcept {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr || CsFolderEntryOf(folder) == nullptr || hit == nullptr) return 0;
        hit = hit->self;
        if (hit == nullptr || hit->doc == nullptr || hit->group == nullptr) return 0;
        const char sep = separator != '\0' ? separator : '\t';
        const KovDoc& doc = *hit->doc;
        const KovDocHandle& h = *doc.handle;
        std::string line = std::to_string(hit->group->agid);
        line += sep;
        for (int f = 0; f < hit->group->field_count; ++f) {
            if (doc.values != nullptr) AppendValue(&line, hit->group->fields[f], doc.values[f]);
            line += sep;
        }
        const std::string object(h.doc_name, strnlen(h.doc_name, sizeof h.doc_name));
        line += object.empty() ? "^" : object;
        const char annot = h.annot == 'Y' || h.annot == 'N' ? h.annot : 'U';
        const char comp = h.comp_type != '\0' && std::strchr("345DLNZ", h.comp_type) != nullptr
                              ? h.comp_type
                              : 'O';
        char tail[160];
        std::snprintf(tail, sizeof tail, "%c%u%c%u%c%u%c%u%c%c%c%c%c%d%c%d%c%d", sep, h.doc_off,
                      sep, h.doc_len, sep, h.comp_off, sep, h.comp_len, sep, annot, sep, comp, sep,
                      static_cast<int>(h.resource), sep, static_cast<int>(h.pri_nid), sep,
                      static_cast<int>(h.sec_nid));
        line += tail;
        if (text != nullptr) std::memcpy(text + std::strlen(text), line.c_str(), line.size() + 1);
        return static_cast<std::int64_t>(line.size() + 1);
    } catch (...) {
        return 0;
    }
}

namespace {

// The location byte of a location kind.
std::uint8_t LocationByte(std::int32_t kind) {
    static const std::uint8_t kBytes[] = {0, 1, 2, 4, 18, 34, 50, 66, 82};
    return kind >= 1 && kind <= 8 ? kBytes[kind] : 0;
}

// A hit rebuilt from record `line` (from its first value on) of group
// `gi` of the folder, at `position`; null for a refused record.
CsvHit* RestoreRecord(CsvServer* s, CsvFolderEntry* entry, int gi, std::int32_t location,
                      std::int64_t position, char sep, const char* line) {
    KovApplGroup* group = &entry->full->applgroups[gi];
    KovDoc* doc = NewDoc(group);
    if (doc == nullptr) return nullptr;
    std::int64_t separators = 0;
    for (const char* p = line; *p != '\0' && *p != '\n'; ++p) separators += *p == sep ? 1 : 0;
    if (separators == 0) {
        CsFreeKovDoc(doc, group);
        return nullptr;
    }
    const std::int64_t count = separators - 9;
    const char* cursor = line;
    std::string value;
    for (std::int64_t i = 0; i < count; ++i) {
        get_value(&cursor, sep, &value);
        if (i < group->field_count) ReadValue(doc, group, static_cast<int>(i), value.c_str());
    }
    std::string parts[10];
    for (std::string& part : parts) {
        get_value(&cursor, sep, &part);
        if (part.empty()) {
            CsFreeKovDoc(doc, group);
            return nullptr;
        }
    }
    KovDocHandle& h = *doc->handle;
    std::memset(doc->table_name, 0, sizeof doc->table_name);
    SetName(h.doc_name, sizeof h.doc_name, parts[0] == "^" ? "" : parts[0].c_str());
    h.doc_off = static_cast<std::uint32_t>(std::strtoul(parts[1].c_str(), nullptr, 10));
    h.doc_len = static_cast<std::uint32_t>(std::strtoul(parts[2].c_str(), nullptr, 10));
    h.comp_off = static_cast<std::uint32_t>(std::strtoul(parts[3].c_str(), nullptr, 10));
    h.comp_len = static_cast<std::uint32_t>(std::strtoul(parts[4].c_str(), nullptr, 10));
    h.annot = parts[5][0] == 'Y' || parts[5][0] == 'N' ? parts[5][0] : 'U';
    h.comp_type = std::strchr("345DLNZ", parts[6][0]) != nullptr ? parts[6][0] : 'O';
    h.resource = static_cast<std::int32_t>(std::strtol(parts[7].c_str(), nullptr, 10));
    h.pri_nid = static_cast<std::int16_t>(std::strtol(parts[8].c_str(), nullptr, 10));
    h.sec_nid = static_cast<std::int16_t>(std::strtol(parts[9].c_str(), nullptr, 10));
    h.text = nullptr;
    doc->location = LocationByte(location);
    return Rebuild(s, entry, doc, group, gi, position);
}

}  // namespace

CsvHit* CsvRestoreHitFromRecord(CsvServer* session, CsvFolder* folder, KovApplGroup* group,
                                std::int32_t agid, std::int32_t location, std::int64_t position,
                                char separator, const char* record) noexcept {
    try {
        CsvServer* s = CsSession(session);
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        if (s == nullptr || entry == nullptr || entry->full == nullptr || record == nullptr)
            return nullptr;
        const int gi = group != nullptr ? 0 : GroupIndexOf(entry->full, agid);
        if (gi < 0 || gi >= entry->full->ag_count) return nullptr;
        return RestoreRecord(s, entry, gi, location, position, separator != '\0' ? separator : '\t',
                             record);
    } catch (...) {
        return nullptr;
    }
}

// --- A list put aside ----------------------------------------------------------------------

void CsvSaveHitlist(CsvServer* session, CsvFolder* folder) noexcept {
    CsvServer* s = CsSession(session);
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (s == nullptr || entry == nullptr) return;
    CsvHitInfo* info = CsAllocateHitInfo(s, entry);
    // One list can be put aside; a second save would lose the first.
    if (info == nullptr || info->saved_first != nullptr) return;
    info->saved_count = info->count;
    info->saved_first = info->first;
    info->saved_last = info->last;
    info->count = 0;
    info->first = info->last = nullptr;
    CsInvalidateFingers(info);
}

void CsvRestoreHitlist(CsvServer* session, CsvFolder* folder) noexcept {
    CsvServer* s = CsSession(session);
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (s == nullptr || entry == nullptr) return;
    CsvHitInfo* info = CsGetHitInfo(s, entry);
    if (info == nullptr) return;
    CsDestroyHits(s, entry);
    info->count = info->saved_count;
    info->first = info->saved_first;
    info->last = info->saved_last;
    info->saved_count = 0;
    info->saved_first = info->saved_last = nullptr;
    CsInvalidateFingers(info);
}

// --- Index objects -------------------------------------------------------------------------

int FullLoadCallback(void* session, char* data, std::uint32_t length) {
    auto* s = static_cast<CsvServer*>(session);
    if (s != nullptr && s->full_load_data != nullptr && data != nullptr) {
        try {
            s->full_load_data->append(data, length);
        } catch (...) {
            s->full_load_data = nullptr;  // the fetch then reports no memory
        }
    }
    return 1;  // the buffer stays with the request layer
}

namespace {

// Inflates a zlib ("O") stream into `out`: 0, 34 when it is damaged, 1
// when memory runs out.
int Inflate(const std::string& packed, std::string* out) {
    KovCompContext* context = nullptr;
    if (KovCOMP_CompressInit('O', 'N', 0, 0, nullptr, &context) != 0) return 34;
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunk]);
    const auto* input = reinterpret_cast<const unsigned char*>(packed.data());
    auto length = static_cast<std::uint32_t>(packed.size());
    int result = 0;
    for (;;) {
        std::uint32_t ready = 0;
        const int state = KovCOMP_CompressData(context, input, length, chunk.get(), kChunk, &ready);
        if (state == KOVCOMP_OUTPUT_READY || state == KOVCOMP_ENDED) {
            out->append(reinterpret_cast<const char*>(chunk.get()), ready);
        }
        if (state == KOVCOMP_OUTPUT_READY) continue;
        if (state == KOVCOMP_MORE_INPUT && length != 0) {
            // Everything was handed over: mark the end of the input.
            input = nullptr;
            length = 0;
            continue;
        }
        if (state == KOVCOMP_ENDED || state == 0) break;
        result = state == KOVCOMP_NO_MEMORY ? 1 : 34;
        break;
    }
    KovCOMP_CompressTerm(context);
    return result;
}

// Fetches the index object of the load of `object_name` for `group` and
// turns it into lines of the application's code page in *text. The
// status (the fetch converted with `kind`).
CsvStatus FetchIndex(CsvServer* s, KovApplGroup* group, const char* object_name, KovNid primary,
                     KovNid secondary, int kind, std::string* text) {
    CsvStatus status = CsStatusStart(s);
    const std::string name = CsLoadName(object_name, 12) + "1";
    const CsOpTable& ops = CsOps();
    KovServer* server = CsGroupServer(s, group);
    std::string packed;
    KovCS rc = kKovCSNotPossible;
    {
        CsRequest running(s);
        // The group's storage set as the session read it once.
        const CsvStorageSetItem* item = CsGetStorageSet(s, group);
        KovStorageSet* set = item != nullptr ? item->set : nullptr;
        rc = item != nullptr ? kKovCSOk : kKovCSNoMemory;
        if (rc == kKovCSOk && ops.sm_retrieve_routed != nullptr) {
            void* const saved = server->row_user_data;
            server->row_user_data = s;
            s->full_load_data = &packed;
            KovSMLocationFlags tiers = 3;
            rc = ops.sm_retrieve_routed(server, group, set, &tiers, primary, secondary,
                                        name.c_str(), 0, 0, 1, FullLoadCallback);
            if (rc == kKovCSOk && s->full_load_data == nullptr) rc = kKovCSNoMemory;
            s->full_load_data = nullptr;
            server->row_user_data = saved;
        } else if (rc == kKovCSOk) {
            rc = kKovCSNotPossible;
        }
    }
    if (rc != kKovCSOk) return CsConvertReturnCode(&status, s, rc, kind);
    std::string lines;
    const int inflated = Inflate(packed, &lines);
    packed.clear();
    packed.shrink_to_fit();
    if (inflated == 1) return CsSetStatus(&status, CSV_RC_FAILURE, 1);
    if (inflated != 0) return CsSetStatus(&status, CSV_RC_FAILURE, 34);
    const CsState& g = CsGlobals();
    KovIcuConverter* conv = nullptr;
    if (g.icu == nullptr || KovICU_Init(g.icu, kIndexCodePage, g.gui_codepage, &conv) != 0) {
        return CsSetStatus(&status, CSV_RC_FAILURE, 34);
    }
    char* converted = nullptr;
    std::size_t converted_length = 0;
    const int crc =
        KovICU_ConvertAndAlloc(conv, lines.data(), lines.size(), &converted, &converted_length);
    KovICU_Term(conv);
    if (crc != 0 || (converted == nullptr && !lines.empty())) {
        std::free(converted);
        return CsSetStatus(&status, CSV_RC_FAILURE, 34);
    }
    text->assign(converted != nullptr ? converted : "", converted_length);
    std::free(converted);
    return status;
}

// The lines of an index object: split at runs of newline and carriage
// return. *first is 1 when the first line, a header ending in ">", was
// dropped, else 0.
std::vector<std::string> IndexLines(const std::string& text, std::int64_t* first) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == '\n' || text[at] == '\r')) ++at;
        if (at >= text.size()) break;
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text, at, end - at);
        at = end;
    }
    *first = 0;
    if (!lines.empty() && lines[0].back() == '>') {
        lines.erase(lines.begin());
        *first = 1;
    }
    return lines;
}

// Restores every line into the folder's live list, positions from `first`
// on; 9/34 at the first refused line (hits before it stay). Sets
// *resgrp when a restored hit has a resource group.
CsvStatus RestoreLines(CsvServer* s, CsvFolderEntry* entry, int gi,
                       const std::vector<std::string>& lines, std::int64_t first, int* resgrp) {
    CsvStatus status = CsStatusStart(s);
    std::int64_t position = first;
    for (const std::string& line : lines) {
        CsvHit* hit = RestoreRecord(s, entry, gi, 0, position, '\t', line.c_str());
        if (hit == nullptr) return CsSetStatus(&status, CSV_RC_FAILURE, 34);
        ++position;
        if (resgrp != nullptr && CsvHitHasResGrp(hit) != 0) *resgrp = 1;
    }
    return status;
}

}  // namespace

CsvStatus CsBuildHitListFromIndexFile(CsvServer* s, CsvFolder* folder, KovApplGroup* group,
                                      const char* object_name, KovNid primary, KovNid secondary,
                                      int* resgrp) {
    CsvStatus status = CsStatusStart(s);
    if (resgrp != nullptr) *resgrp = 0;
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (entry == nullptr || entry->full == nullptr || group == nullptr || object_name == nullptr)
        return CsRefused(s, kCsKindLoadHitList);
    const int gi = GroupIndexOf(entry->full, group->agid);
    if (gi < 0) return CsRefused(s, kCsKindLoadHitList);
    std::string text;
    status = FetchIndex(s, group, object_name, primary, secondary, kCsKindLoadHitList, &text);
    if (status.rc != CSV_RC_SUCCESS) return status;
    std::int64_t first = 0;
    const std::vector<std::string> lines = IndexLines(text, &first);
    text.clear();
    return RestoreLines(s, entry, gi, lines, first, resgrp);
}

CsvStatus CsvBuildHitListFromIndexFile(CsvServer* session, CsvFolder* folder, KovApplGroup* group,
                                       const char* object_name, std::int16_t primary,
                                       std::int16_t secondary, int* resgrp) noexcept {
    CsvServer* s = CsSession(session);
    try {
        if (s == nullptr) return CsStatusStart(nullptr);
        return CsBuildHitListFromIndexFile(s, folder, group, object_name, primary, secondary,
                                           resgrp);
    } catch (...) {
        return CsNoMemory(s);
    }
}

// --- The full-load list --------------------------------------------------------------------

namespace {

// The lowest and highest value of the group's segment date field among
// the hits from `hit` on (-1 as low bound without such a field).
void SegmentRange(const KovApplGroup* group, const CsvHit* hit, std::int64_t* low,
                  std::int64_t* high) {
    *low = -1;
    *high = 0;
    int f = -1;
    for (int i = 0; i < group->field_count && f < 0; ++i) {
        if ((group->fields[i].mask & kCsFieldSegmentDate) != 0) f = i;
    }
    if (f < 0) return;
    const char type = group->fields[f].type;
    bool any = false;
    for (; hit != nullptr; hit = hit->next) {
        if (hit->doc->values == nullptr) continue;
        const KovField& v = hit->doc->values[f];
        const std::int64_t value = type == 'B' ? v.i64 : type == 'I' ? v.i32 : v.i16;
        *low = any ? std::min(*low, value) : value;
        *high = any ? std::max(*high, value) : value;
        any = true;
    }
}

// Searches the group for the documents of the load still in the archive;
// they land in the folder's live list.
CsvStatus SearchLoad(CsvServer* s, CsvFolder* folder, int gi, const std::string& load,
                     KovNid primary, std::int64_t low, std::int64_t high) {
    CsBeginSearch(s, folder, false, 0, nullptr);
    struct End {
        CsvServer* s;
        ~End() {
            s->progress.full_load_running.store(false);
            CsEndSearch(s);
        }
    } end{s};
    s->search.run->limit = -1;
    CsSetSearchGroup(s, gi);
    const std::string condition = "WHERE doc_name LIKE " + CsQuoted((load + "%").c_str()) +
                                  " AND pri_nid = " + std::to_string(primary);
    KovDBSeg segment = CsEmptySegmentSelection();
    segment.low.i64 = low;
    segment.high.i64 = high;
    s->progress.full_load_running.store(true);
    return CsRunGroupQuery(s, condition.c_str(), &segment, nullptr, nullptr, 'N', nullptr, false,
                           true, nullptr, nullptr);
}

}  // namespace

CsvStatus CsvCreateHitlistForLoad(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                  CsvHit** first_hit, int* full_load) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus status = CsStatusStart(s);
    if (first_hit != nullptr) *first_hit = nullptr;
    if (full_load != nullptr) *full_load = 0;
    try {
        CsvFolderEntry* entry = CsFolderEntryOf(folder);
        if (s == nullptr || entry == nullptr || entry->full == nullptr || hit == nullptr ||
            hit->self == nullptr || hit->self->doc == nullptr || hit->self->group == nullptr) {
            return CsRefused(s, kCsKindStorageSet);
        }
        hit = hit->self;
        KovApplGroup* group = hit->group;
        if (group->owner != nullptr && CsIsVardaV2Link(group->owner)) return status;
        const KovDocHandle& h = *hit->doc->handle;
        const int gi = GroupIndexOf(entry->full, group->agid);
        if (gi < 0) return CsRefused(s, kCsKindStorageSet);
        std::string text;
        status = FetchIndex(s, group, h.doc_name, h.pri_nid, h.sec_nid, kCsKindStorageSet, &text);
        if (status.rc != CSV_RC_SUCCESS) return status;
        std::int64_t first = 0;
        const std::vector<std::string> lines = IndexLines(text, &first);
        text.clear();
        const std::string load = CsLoadName(h.doc_name, sizeof h.doc_name);
        const KovNid primary = h.pri_nid;
        // The hits of the load are built in the live list, which is put
        // aside meanwhile; `hit` may be in it and must not be read after.
        CsvSaveHitlist(s, folder);
        status = RestoreLines(s, entry, gi, lines, first, nullptr);
        if (status.rc != CSV_RC_SUCCESS) {
            CsvRestoreHitlist(s, folder);
            return status;
        }
        CsvHitInfo* info = CsGetHitInfo(s, entry);
        const std::int64_t counter = first + static_cast<std::int64_t>(lines.size());
        if (info == nullptr || counter <= 1) {
            CsvRestoreHitlist(s, folder);
            return status;
        }
        auto* held = static_cast<CsvFullLoadHits*>(std::calloc(1, sizeof(CsvFullLoadHits)));
        if (held == nullptr) {
            CsvRestoreHitlist(s, folder);
            return CsNoMemory(s);
        }
        held->info = *info;
        held->info.saved_count = 0;
        held->info.saved_first = held->info.saved_last = nullptr;
        held->info.prev = held->info.next = nullptr;
        held->info.fingers[0] = nullptr;
        info->count = 0;
        info->first = info->last = nullptr;
        CsInvalidateFingers(info);
        if (CsvFullLoadHits* old = entry->full_load_hits) {
            for (CsvHit* h2 = old->info.first; h2 != nullptr;) {
                CsvHit* next = h2->next;
                CsFreeKovDoc(h2->doc, h2->group);
                h2 = next;
            }
            std::free(old);
        }
        entry->full_load_hits = held;
        std::int64_t low = 0, high = 0;
        SegmentRange(group, held->info.first, &low, &high);
        status = SearchLoad(s, folder, gi, load, primary, low, high);
        if (status.rc == CSV_RC_SUCCESS) {
            // Keep the load's hits the archive still has; drop each found
            // document's twin from the results.
            CsHitIndex found;
            found.Reserve(static_cast<std::size_t>(CsGetNumHits(s, entry)));
            for (CsvHit* f = CsGetFirstHit(s, entry); f != nullptr; f = f->next) {
                found.Add(CsDocHash(f->group, f->doc), f);
            }
            CsvHitInfo& kept = held->info;
            std::unordered_set<const CsvHit*> taken;
            for (CsvHit* l = kept.first; l != nullptr;) {
                CsvHit* next = l->next;
                const bool still = found.Find(CsDocHash(l->group, l->doc), [&](CsvHit* f) {
                    return taken.count(f) == 0 && CsvCompareHits(l, f) == 0 &&
                           taken.insert(f).second;
                });
                if (!still) {
                    if (l->prev != nullptr) {
                        l->prev->next = l->next;
                    } else {
                        kept.first = l->next;
                    }
                    if (l->next != nullptr) {
                        l->next->prev = l->prev;
                    } else {
                        kept.last = l->prev;
                    }
                    --kept.count;
                    CsFreeKovDoc(l->doc, l->group);
                }
                l = next;
            }
            if (kept.count > 1) {
                if (full_load != nullptr) *full_load = 1;
                if (first_hit != nullptr) *first_hit = kept.first;
            }
        }
        // The search results go with the live list; the list put aside
        // comes back.
        CsvRestoreHitlist(s, folder);
        return status;
    } catch (...) {
        return CsNoMemory(s);
    }
}

int CsvFullLoadViewPermitted(CsvServer* session, CsvFolder* folder) noexcept {
    CsvServer* s = CsSession(session);
    const KovFolder* record = CsFolderRecord(folder);
    if (s == nullptr || record == nullptr) return 0;
    if ((s->conn.conn.flags2 & kCapFullLoad) == 0) return 0;
    return (record->id_folder.perms & kPermFullLoad) != 0 ? 1 : 0;
}

// --- Handing the full-load list to a document ----------------------------------------------

namespace {

// Frees the hits of a document's full-load list; a document that showed
// one of them (through its copy) is left without a hit.
void FreeLoadList(CsvDoc* doc) {
    if (doc->hit == &doc->load_hit) doc->hit = nullptr;
    while (CsvHit* hit = doc->load_first) {
        doc->load_first = hit->next;
        CsFreeKovDoc(hit->doc, hit->group);
    }
    doc->load_last = nullptr;
    doc->load_count = 0;
}

}  // namespace

void CsvPrepareDocForFullLoad(CsvFolder* folder, CsvDoc* document) noexcept {
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    CsvDoc* doc = CsDoc(document);
    if (entry == nullptr || doc == nullptr) return;
    CsvFullLoadHits* held = entry->full_load_hits;
    if (held == nullptr) return;
    // A list the document held before is replaced, never leaked.
    FreeLoadList(doc);
    doc->load_count = held->info.count;
    doc->load_first = held->info.first;
    doc->load_last = held->info.last;
    entry->full_load_hits = nullptr;
    std::free(held);
}

CsvHit* CsvUnlinkNextHit(CsvDoc* document, CsvHit* hit) noexcept {
    CsvDoc* doc = CsDoc(document);
    if (doc == nullptr || hit == nullptr || hit->self == nullptr) return nullptr;
    // The hit is one of the document's full-load list, or the copy of one
    // handed out before: the list's node of the same stored document.
    const KovDoc* kov = hit->self->doc;
    CsvHit* node = doc->load_first;
    while (node != nullptr && node != hit->self && node->doc != kov) node = node->next;
    if (node == nullptr || node->next == nullptr) return nullptr;
    doc->load_hit = *node->next;
    doc->load_hit.self = &doc->load_hit;
    doc->load_hit.prev = doc->load_hit.next = nullptr;
    doc->hit = &doc->load_hit;
    return &doc->load_hit;
}
