// Open folders: opening a folder of the session's folder list or the
// special folder of an application group, building its criteria (kinds,
// operators, choices, segments, widths) and orders and the columns of a
// hit-list layout, its named queries, the open-folder list, and closing.
//
// A folder-list entry is unbuilt (no folder), open (a folder, on the
// open-folder list) or kept (a folder, not on the list). Opening an unbuilt
// entry reads the full folder record once (KovCS_FolderGetInfo) and builds
// the CsvFolder; opening a built one only puts it back on the list. A build
// that fails releases the half-built CsvFolder at once, so that no folder
// is ever handed out incomplete; the record read stays in the entry and the
// next open builds again. A close with release makes the entry unbuilt.
//
// The choice texts of a criterion are copied into one block with its
// pointer array, so that they never depend on records the application may
// replace (the document-type texts) while the folder is open.

#include "client/zelcsvfl.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/zelcsv_ops.h"
#include "client/zelcsvht.h"
#include "content/zelparms.h"
#include "request/zelcs_folders.h"
#include "request/zelcs_namedqueries.h"
#include "wire/zelcs_results.h"

namespace {

// Bits of a folder field's usage mask.
constexpr std::uint16_t kMaskRequired = 0x01;
// BuildCriterion sets this bit itself on a segment field's record, whatever mask the server
// delivered.
constexpr std::uint16_t kMaskDefaults = 0x02;
constexpr std::uint16_t kMaskUsage = 0x04;
// Picks the list that ValueListChoices reads: int_alias with the bit set, ext_alias without it.
constexpr std::uint16_t kMaskStoredChoices = 0x10;
// Folder permission to retrieve named queries.
constexpr std::uint16_t kPermRetrieveNamedQueries = 0x80;
// A group field's mask bit of the segment date field.
constexpr std::uint16_t kFieldSegmentDate = 0x4;
// Reason of a folder without application groups.
constexpr long kReasonNoApplGroup = 37;

// Day numbers of the sample dates that size a date column: the first two
// give the longest rendering, the third shows whether every rendering is
// as long (fixed width).
constexpr KovDateType kWidthSample1 = 8309;
constexpr KovDateType kWidthSample2 = 9131;
constexpr KovDateType kWidthSample3 = 8887;
// Width of a date column whose rendering fails, and of a segment column.
constexpr int kDateFallbackWidth = 8;
constexpr int kSegmentWidth = 17;
// Extra width of a document-type column when a type shows a file extension.
constexpr int kExtensionWidth = 6;

// The security-id text that restricts the session's reads: the one an
// operation set, else the logged-on user's group list.
const char* GroupRestriction(const CsvServer* s) {
    // An operation's own restriction wins even when the user has a group list. The result is null
    // when neither exists, and it points into the session, so it is not the caller's to free.
    if (s->group_restriction != nullptr) return s->group_restriction;
    return s->conn.sec_id != nullptr ? s->conn.sec_id->list : nullptr;
}

// --- The open-folder list ---------------------------------------------------------------

CsvOpenFolderNode* NodeOf(CsvServer* s, const CsvFolderEntry* entry) {
    for (CsvOpenFolderNode* node = s->open_folders.first; node != nullptr; node = node->next) {
        if (node->entry == entry) return node;
    }
    return nullptr;
}

// The entry's is_open flag mirrors its membership of the list, so adding an entry twice is
// harmless and creates no second node. On false, memory ran out and neither the list nor the flag
// has changed.
bool AddToOpenFolders(CsvServer* s, CsvFolderEntry* entry) {
    if (entry->is_open) return true;
    auto* node = static_cast<CsvOpenFolderNode*>(std::calloc(1, sizeof(CsvOpenFolderNode)));
    if (node == nullptr) return false;
    node->entry = entry;
    CsList<CsvOpenFolderNode>& list = s->open_folders;
    // The zeroed node already ends the list, since its next is null. Only the link back to the old
    // tail and that tail's link forward have to be set.
    node->prev = list.last;
    if (list.last != nullptr) {
        list.last->next = node;
    } else {
        list.first = node;
    }
    list.last = node;
    ++list.count;
    entry->is_open = true;
    return true;
}

// Frees the list node but leaves the entry and its folder alone. A loop that stands on the node
// must not read its next afterwards. An entry without a node just has its flag cleared.
void RemoveFromOpenFolders(CsvServer* s, CsvFolderEntry* entry) {
    entry->is_open = false;
    CsvOpenFolderNode* node = NodeOf(s, entry);
    if (node == nullptr) return;
    CsList<CsvOpenFolderNode>& list = s->open_folders;
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list.first = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list.last = node->prev;
    }
    --list.count;
    std::free(node);
}

// Accepts a null node, so the first, last, next and previous getters can pass a list end straight
// through and return null.
CsvFolder* FolderOfNode(const CsvOpenFolderNode* node) {
    return node != nullptr ? node->entry->open : nullptr;
}

// --- Freeing what a build made ---------------------------------------------------------------

void FreeSegmentList(CsvSegmentEntry* entry) {
    while (entry != nullptr) {
        // The successor is read before the node is freed, because the link lies in the freed
        // memory.
        CsvSegmentEntry* next = entry->next;
        KovCS_SegmentFree(entry->segment);
        std::free(entry);
        entry = next;
    }
}

// Frees the criteria's choice blocks and segment entries, and the folder.
void FreeFolder(CsvFolder* folder) {
    // Walks the whole criteria array and not just crit_count. Criteria that were never built are
    // still zero from the calloc of the folder, so freeing their null pointers and looping over
    // zero segments does nothing.
    for (CsvCriterion& crit : folder->crit) {
        std::free(crit.choices);
        // The segments are reached through the pointer array, and their prev and next links are
        // not followed. segment_count must therefore count exactly the filled elements of the
        // array.
        for (std::int32_t i = 0; i < crit.segment_count; ++i) {
            KovCS_SegmentFree(crit.segments[i]->segment);
            std::free(crit.segments[i]);
        }
        std::free(crit.segments);
    }
    std::free(folder);
}

// Frees the entry's full folder record. A special folder's record was made
// here around an application group that is not the folder's: only what was
// made for it goes.
void FreeRecord(CsvFolderEntry* entry) {
    KovFolder* record = entry->full;
    // The entry lets go of the record before it is freed, so it never keeps a pointer to freed
    // memory.
    entry->full = nullptr;
    if (record == nullptr) return;
    if (entry->special) {
        // The flag tells how the current record has to be freed, so it is cleared together with
        // that record. If it stayed set, a later record read from the server would be taken apart
        // as if SpecialRecord had made it.
        entry->special = false;
        // SpecialRecord makes a single map, for its one group, so element 0 is the whole content
        // of ag_maps. The applgroups pointer is left alone because the group belongs to someone
        // else.
        if (record->ag_maps != nullptr) std::free(record->ag_maps[0]);
        std::free(record->ag_maps);
        std::free(record->fields);
        std::free(record);
        return;
    }
    KovCS_FolderFree(record);
}

// --- Choices --------------------------------------------------------------------------------

// The texts in one block behind their pointer array (one free).
char** ChoiceBlock(const std::vector<std::string>& texts) {
    // The pointers come first, then the texts with their terminators. With 8-byte pointers, "AB"
    // and "C" need 16 + 3 + 2 = 21 bytes. BuildCriterion calls this only with at least one text,
    // so a null result means that memory ran out.
    std::size_t size = texts.size() * sizeof(char*);
    for (const std::string& t : texts) size += t.size() + 1;
    auto* block = static_cast<char**>(std::calloc(1, size));
    if (block == nullptr) return nullptr;
    // The first text starts right behind the last pointer. Characters need no alignment, so the
    // texts can follow each other without padding.
    char* at = reinterpret_cast<char*>(block + texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        block[i] = at;
        std::memcpy(at, texts[i].c_str(), texts[i].size() + 1);
        at += texts[i].size() + 1;
    }
    return block;
}

void AddOnce(std::vector<std::string>* texts, const char* text) {
    // A null text counts as an empty one, so a null and an empty value in the lists give a single
    // empty choice between them. The first occurrence fixes a text's place in the choices.
    const std::string t = text != nullptr ? text : "";
    if (std::find(texts->begin(), texts->end(), t) == texts->end()) texts->push_back(t);
}

// The choices of a document-type field: the names of the document types
// the applications of the folder's groups have, in table order; *with_
// extension when one of them shows a file extension.
std::vector<std::string> DocTypeChoices(const KovFolder* record, bool* with_extension) {
    std::string types;
    for (std::uint16_t g = 0; g < record->ag_count; ++g) {
        const KovApplGroup& group = record->applgroups[g];
        for (std::uint16_t a = 0; a < group.appl_count; ++a) {
            // Gathers the types of all applications of all groups, duplicates included. Repeats do
            // no harm, since the string is only searched below.
            types += CsGetCsvDocType(group.appls[a].doc_type);
        }
    }
    *with_extension = types.find('U') != std::string::npos;
    std::vector<std::string> texts;
    const CsState& g = CsGlobals();
    // Looping over the table instead of the gathered types yields table order, and a row comes up
    // once however many applications share its type.
    for (int i = 0; i < g.doc_type_string_count; ++i) {
        const CsvDocumentTypeString& row = g.doc_type_strings[i];
        if (row.type != '\0' && types.find(row.type) != std::string::npos) {
            // The length is bounded by the array size because a row's text may fill its array
            // without a terminator.
            texts.emplace_back(row.text, strnlen(row.text, sizeof row.text));
        }
    }
    return texts;
}

// The choices of a field whose group fields carry value lists: each
// distinct stored or display value (as the field's mask says), in group
// order.
std::vector<std::string> ValueListChoices(const KovFolder* record, int field) {
    const bool stored = (record->fields[field].id_info.usr_mask & kMaskStoredChoices) != 0;
    std::vector<std::string> texts;
    for (int g = 0; g < record->ag_count; ++g) {
        const int f = CsMappedField(record, g, field, 0);
        const KovApplGroup& group = record->applgroups[g];
        // The mapping can name a number beyond the group's fields, which CsMappedField does not
        // check, so it is checked here before indexing. An unmapped group adds no choices.
        if (f < 0 || f >= group.field_count) continue;
        const KovFieldFixedInfo& gf = group.fields[f];
        char** list = stored ? gf.int_alias : gf.ext_alias;
        for (std::uint16_t i = 0; i < gf.alias_count; ++i) {
            AddOnce(&texts, list != nullptr ? list[i] : nullptr);
        }
    }
    return texts;
}

// --- Segments -------------------------------------------------------------------------------

// Keeps a delivered segment of the group the session is reading segments
// of, before the first kept segment closed earlier than it (open segments,
// closed date 0, come last).
int SegmentQueryCallback(void* data, void* row) {
    // Returns 0 when the segment was put on the session's list, and 1 when no node could be
    // allocated and the segment stays outside it. The group and the list come from s->search,
    // which ReadSegments fills in before each request.
    auto* s = static_cast<CsvServer*>(data);
    auto* node = static_cast<CsvSegmentEntry*>(std::calloc(1, sizeof(CsvSegmentEntry)));
    if (node == nullptr) return 1;
    node->segment = static_cast<KovSegment*>(row);
    // 'D' stands when there is no current group or none of its fields carries the segment date
    // bit. Otherwise the first such field supplies its qualifier.
    node->type = 'D';
    if (const KovApplGroup* group = s->search.group) {
        for (std::uint16_t f = 0; f < group->field_count; ++f) {
            if ((group->fields[f].mask & kFieldSegmentDate) != 0) {
                node->type = group->fields[f].qual;
                break;
            }
        }
    }
    CsvSegmentEntry* before = s->search.segments;
    CsvSegmentEntry* after = nullptr;
    // Keeps closed dates descending, and equal dates in order of arrival. With 300, 200 and 0
    // already kept, a new 200 passes 300 and the old 200 and lands before the 0.
    while (before != nullptr && before->segment->closed_date >= node->segment->closed_date) {
        after = before;
        before = before->next;
    }
    node->prev = after;
    node->next = before;
    if (after != nullptr) {
        after->next = node;
    } else {
        s->search.segments = node;
    }
    if (before != nullptr) before->prev = node;
    ++s->search.segment_count;
    return 0;
}

// Reads the segments of every application group of the folder into the
// criterion of segment field `field`.
CsvStatus ReadSegments(CsvServer* s, KovFolder* record, CsvCriterion* crit) {
    // The call-back receives just the session, so the list under construction is parked in
    // s->search and reset before the first request. It is not reset between groups, so the
    // segments of all groups merge into one list ordered by closed date.
    CsvStatus status = CsStatusStart(s);
    s->search.segments = nullptr;
    s->search.segment_count = 0;
    KovCS rc = 0;
    const CsOpTable& ops = CsOps();
    // The first failing request ends the loop. The segments that earlier groups delivered are then
    // freed below and not offered in part.
    for (int g = 0; rc == 0 && g < record->ag_count; ++g) {
        KovApplGroup& group = record->applgroups[g];
        s->search.group = &group;
        s->search.group_index = g;
        char condition[40];
        std::snprintf(condition, sizeof condition, "AGID = %ld", static_cast<long>(group.agid));
        CsRequest running(s);
        rc = ops.req.segment_query != nullptr
                 ? ops.req.segment_query(&s->conn, group.owner, condition, SegmentQueryCallback)
                 : kKovCSNotPossible;
    }
    s->search.group = nullptr;
    s->search.group_index = 0;
    CsvSegmentEntry* list = s->search.segments;
    const std::int32_t count = s->search.segment_count;
    // The session gives up the list before any return, so from here on the local variable alone
    // owns it and each failure path has to free it.
    s->search.segments = nullptr;
    s->search.segment_count = 0;
    if (rc != 0) {
        FreeSegmentList(list);
        return CsConvertReturnCode(&status, s, rc, kCsKindSearch);
    }
    if (count > 0) {
        // Without segments the array stays null and the count 0. If the allocation fails,
        // segment_count is still 0, so FreeFolder does not touch the entries that are freed here.
        crit->segments = static_cast<CsvSegmentEntry**>(
            std::calloc(static_cast<std::size_t>(count), sizeof(CsvSegmentEntry*)));
        if (crit->segments == nullptr) {
            FreeSegmentList(list);
            return CsNoMemory(s);
        }
    }
    // The criterion now owns the entries. They keep their prev and next links, in the same order
    // as the array.
    for (CsvSegmentEntry* e = list; e != nullptr; e = e->next)
        crit->segments[crit->segment_count++] = e;
    return status;
}

// --- Building the folder ---------------------------------------------------------------------

// Inserts `entry` into `order` before the first listed entry whose key is
// greater (equal keys keep field order).
template <typename Entry, typename Key>
void InsertInOrder(Entry* order, std::int32_t* count, Entry entry, Key key) {
    // With keys 1 and 3 listed, an entry of key 2 stops at position 1, the 3 moves up one place
    // and the count becomes 3. Shifting from the end keeps entries from being overwritten before
    // they are copied.
    std::int32_t at = 0;
    while (at < *count && key(order[at]) <= key(entry)) ++at;
    for (std::int32_t i = *count; i > at; --i) order[i] = order[i - 1];
    order[at] = entry;
    ++*count;
}

// Fills the three order lists with criterion numbers, sorted by the order numbers in the record.
// Order number 0 means that the field is not part of that order. crit_count must be set and the
// list counts must be 0 before the call.
void BuildOrders(CsvFolder* folder, const KovFolder* record) {
    const KovFieldInfo* fields = record->fields;
    auto query = [&](std::int32_t f) { return fields[f].id_info.query_order; };
    auto display = [&](std::int32_t f) { return fields[f].id_info.dspl_order; };
    auto sort = [&](const CsvSortField& k) { return fields[k.field].id_info.sort_order; };
    for (std::int32_t i = 0; i < folder->crit_count; ++i) {
        const KovFieldIdInfo& id = fields[i].id_info;
        if (id.query_order != 0) InsertInOrder(folder->query_order, &folder->query_count, i, query);
        if (id.dspl_order != 0) {
            InsertInOrder(folder->display_order, &folder->display_count, i, display);
        }
        if (fields[i].type != 'R' && id.sort_order != 0) {
            // Sort type 'A' becomes 1 and anything else 0. Segment fields, type 'R', are kept out
            // of the sort order even when they have a sort number.
            const CsvSortField key = {i, static_cast<char>(id.sort_type == 'A' ? 1 : 0)};
            InsertInOrder(folder->sort_order, &folder->sort_count, key, sort);
        }
    }
}

// snprintf returns the number of characters, minus sign included, so -32768 gives 6 and 32767
// gives 5. The value is first narrowed to the size of its type: 70000 in a 16-bit field is
// measured as 4464 and gives 4.
int NumberWidth(char type, std::int64_t value) {
    char text[32];
    switch (type) {
        case 'B':
            return std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        case 'I':
            return std::snprintf(text, sizeof text, "%ld",
                                 static_cast<long>(static_cast<std::int32_t>(value)));
        default:
            return std::snprintf(text, sizeof text, "%hd", static_cast<short>(value));
    }
}

// The length of a sample day rendered in a date field's display format, or
// -1 when it cannot be rendered.
int DateSampleWidth(const KovFieldTypeInfo& info, char qual, KovDateType day) {
    // The sample is a day number, so it is first converted to the unit the field's qualifier asks
    // for. A negative result means that the conversion failed and there is nothing to render.
    const KovDateType value = KovDate_Convert(day, 'D', qual);
    char text[KOVDATE_STRING_SIZE];
    if (value < 0 || KovDate_DateToString(text, value, info.dspl_date_fmt, qual) == nullptr) {
        return -1;
    }
    return CsCharLength(text);
}

// Sets the kind, operators, choices, segments and widths of criterion
// `field`; `fixed` receives whether every value has the same width.
CsvStatus BuildCriterion(CsvServer* s, CsvFolder* folder, KovFolder* record, int field,
                         bool* fixed) {
    // Works in three steps: kind and choices, then operators, then widths. The later steps depend
    // on the kind, which a value list can still change to a choice. On failure the parts already
    // attached to the criterion stay there, and BuildFolder frees them with the folder.
    CsvStatus status = CsStatusStart(s);
    CsvCriterion& crit = folder->crit[field];
    KovFieldInfo& info = record->fields[field];
    const KovFieldIdInfo& id = info.id_info;
    const char type = info.type;
    crit = CsvCriterion{};
    crit.kind = CSV_CRIT_VALUE;
    crit.usage = (id.usr_mask & kMaskUsage) != 0 ? 1 : 0;
    crit.required = (id.usr_mask & kMaskRequired) != 0 ? 1 : 0;
    crit.integer = CsIsNumberType(type) ? 1 : 0;
    crit.decimal = type == 'D' ? 1 : 0;
    // Numbers and decimals align right, but a number whose qualifier marks it as a date is shown
    // as text and aligns left.
    crit.right_aligned = (CsIsNumberType(type) || type == 'D') && !CsIsDateQual(info.qual) ? 1 : 0;
    *fixed = false;

    std::vector<std::string> choices;
    bool with_extension = false;
    switch (type) {
        case 'A':
            crit.kind = CSV_CRIT_NOTE;
            break;
        case 'T':
            crit.kind = CSV_CRIT_TEXT;
            break;
        case 'C':
            crit.kind = CSV_CRIT_COLOR;
            break;
        case 'E':
            crit.kind = CSV_CRIT_CHOICE;
            choices = DocTypeChoices(record, &with_extension);
            break;
        case 'G':
            crit.kind = CSV_CRIT_CHOICE;
            for (std::uint16_t g = 0; g < record->ag_count; ++g) {
                // Names are added in group order without removing duplicates, so choice number i
                // belongs to application group i.
                choices.emplace_back(record->applgroups[g].name);
            }
            break;
        case 'R':
            crit.kind = CSV_CRIT_SEGMENT;
            status = ReadSegments(s, record, &crit);
            if (status.rc != CSV_RC_SUCCESS) return status;
            // The bit is set in the record and not in the criterion, so it remains there as long
            // as the entry keeps the record.
            info.id_info.usr_mask |= kMaskDefaults;
            break;
        default:
            // An ordinary field becomes a choice as soon as one mapped group field has a value
            // list. Without any, it stays the plain value it was set to above.
            choices = ValueListChoices(record, field);
            if (!choices.empty()) crit.kind = CSV_CRIT_CHOICE;
            break;
    }
    if (!choices.empty()) {
        crit.choices = ChoiceBlock(choices);
        if (crit.choices == nullptr) return CsNoMemory(s);
        crit.choice_count = static_cast<std::int32_t>(choices.size());
    }

    if (crit.kind == CSV_CRIT_CHOICE || crit.kind == CSV_CRIT_SEGMENT ||
        crit.kind == CSV_CRIT_COLOR) {
        // These kinds offer a pick from a set, so equality is their single operator and the
        // operators stored in the record are ignored.
        crit.opr_count = 1;
        crit.oprs = CSV_OPR_EQ;
        crit.default_opr = CSV_OPR_EQ;
    } else {
        crit.oprs = id.ops;
        crit.default_opr = id.def_op;
        // Counts the table rows whose bit the field allows. A mask such as 0xFFFF may hold bits
        // without a row; these stay in oprs but do not add to the count.
        for (const OprInfo& row : kOprInfo) {
            if ((row.opr & id.ops) != 0) ++crit.opr_count;
        }
    }

    if (crit.kind == CSV_CRIT_CHOICE) {
        // The widest choice sets the width, and a second pass is needed to see whether all of them
        // reach it. "RED" and "BLUE" give width 4 and no fixed width; "RED" and "TAN" give width 3
        // and a fixed one.
        for (std::int32_t i = 0; i < crit.choice_count; ++i) {
            crit.value_width = std::max(crit.value_width, CsCharLength(crit.choices[i]));
        }
        *fixed = true;
        for (std::int32_t i = 0; i < crit.choice_count; ++i) {
            if (CsCharLength(crit.choices[i]) != crit.value_width) *fixed = false;
        }
        crit.display_width = crit.value_width + (with_extension ? kExtensionWidth : 0);
        if (type == 'S') {
            for (int g = 0; g < record->ag_count; ++g) {
                const int f = CsMappedField(record, g, field, 0);
                if (f < 0 || f >= record->applgroups[g].field_count) continue;
                // For a string field with choices, the group field's `reserved` member serves as a
                // display width. It can widen the column but never narrow it below the longest
                // choice.
                crit.display_width = std::max<std::int32_t>(
                    crit.display_width, record->applgroups[g].fields[f].fixed_info.reserved);
            }
        }
        return status;
    }

    const KovFieldTypeInfo& limits = id.type_info;
    switch (type) {
        case 'A':
        case 'C':
        case 'T':
            // Only the value width is set here. The display width stays 0, so in LayOut the
            // field's name alone decides how wide the column is.
            crit.value_width = static_cast<std::int32_t>(kCsMaxValueLength);
            break;
        case 'B':
        case 'I':
        case 'N':
            // A field that no group maps keeps value width 0, which is the mark by which
            // DropUnsized later removes it from the query and display orders.
            if (!CritMapsToApplGroup(record, field)) break;
            if (CsIsDateQual(info.qual)) {
                crit.value_width = static_cast<std::int32_t>(kCsMaxValueLength);
                const int first = DateSampleWidth(limits, info.qual, kWidthSample1);
                // Sample widths of 17, 18 and 14 give a display width of 18 and no fixed width,
                // while 10, 10 and 10 give 10 and a fixed one. A failed first sample gives the
                // fallback of 8.
                crit.display_width =
                    first < 0 ? kDateFallbackWidth
                              : std::max(first, DateSampleWidth(limits, info.qual, kWidthSample2));
                *fixed = DateSampleWidth(limits, info.qual, kWidthSample3) == crit.display_width;
            } else {
                // Both limits are measured because the smaller number can be the longer text: the
                // range -1000 to 500 gives widths 5 and 3, so the column takes 5.
                crit.value_width =
                    std::max(NumberWidth(type, limits.min_int), NumberWidth(type, limits.max_int));
                crit.display_width = crit.value_width;
            }
            break;
        case 'D':
            if (CritMapsToApplGroup(record, field)) {
                char text[kCsValueTextSize];
                const int decimals = limits.decimal_pt_pos;
                // Both limits are written into the same buffer, so the length of the first text
                // has to be taken before the second one replaces it.
                const int low = CsCharLength(CsCreateFloatString(text, decimals, limits.min_float));
                const int high =
                    CsCharLength(CsCreateFloatString(text, decimals, limits.max_float));
                crit.value_width = crit.display_width = std::max(low, high);
            }
            break;
        case 'R':
            crit.value_width = crit.display_width = kSegmentWidth;
            break;
        case 'S':
            *fixed = true;
            for (int g = 0; g < record->ag_count; ++g) {
                const int f = CsMappedField(record, g, field, 0);
                if (f < 0 || f >= record->applgroups[g].field_count) continue;
                const KovFieldTypeFixedInfo& text = record->applgroups[g].fields[f].fixed_info;
                // The widest group field counts. With a string_len of 20 and `reserved` 0 in one
                // group, and 10 and 30 in the next, the value width is 20 and the display width
                // grows from 20 to 30. A single group field of string type 'V' ends the fixed
                // width.
                crit.value_width = std::max<std::int32_t>(crit.value_width, text.string_len);
                if (text.reserved != 0 && text.reserved != text.string_len) {
                    crit.display_width = std::max<std::int32_t>(crit.display_width, text.reserved);
                } else {
                    crit.display_width = std::max(crit.display_width, crit.value_width);
                }
                if (text.string_type == 'V') *fixed = false;
            }
            break;
        default:
            break;
    }
    return status;
}

// Drops criteria without a value width from `order`.
void DropUnsized(const CsvFolder* folder, std::int32_t* order, std::int32_t* count) {
    // Compacts the list in place and keeps its order. With criterion 1 unsized, the list 3, 1, 4
    // becomes 3, 4 and the count drops to 2. Writing never gets ahead of reading, since kept is at
    // most i.
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < *count; ++i) {
        if (folder->crit[order[i]].value_width != 0) order[kept++] = order[i];
    }
    *count = kept;
}

// The columns of a hit-list heading and its values, in display order.
void LayOut(CsvFolder* folder, const KovFolder* record, const bool* fixed) {
    // Each column is as wide as the longer of the field's name and its values, and the shorter of
    // the two is placed inside it. DropUnsized must have run before, because every criterion left
    // in display_order gets a column.
    int column = 0;
    for (std::int32_t d = 0; d < folder->display_count; ++d) {
        const std::int32_t i = folder->display_order[d];
        CsvCriterion& crit = folder->crit[i];
        const int name = CsCharLength(record->fields[i].name);
        const int width = crit.display_width;
        const int gap = name > width ? name - width : width - name;
        if (width < name) {
            crit.heading_column = column;
            // The name is longer, so it starts the column and the values are centred under it. A
            // name of 10 and a width of 4 leave a gap of 6, so the values start 3 places in.
            crit.value_column = column + gap / 2;
        } else {
            crit.value_column = column;
            crit.heading_column = column;
            if (crit.right_aligned) {
                // An odd gap is rounded up here, moving the heading towards the right-aligned
                // values: a gap of 5 moves it by 3, where a centred heading would move by 2.
                // Left-aligned values of varying width keep their heading at the start of the
                // column.
                crit.heading_column = column + (gap + 1) / 2;
            } else if (fixed[i]) {
                crit.heading_column = column + gap / 2;
            }
        }
        // For right-aligned values, value_column is the position of the last character and not the
        // first. A width of 10 in a column that starts at 0 gives 9.
        if (crit.right_aligned) crit.value_column += width - 1;
        column += std::max(width, name) + CsGlobals().col_sep_chars;
    }
}

// Keeps a delivered named query whose text holds the query's own section
// in the folder entry the session is opening.
int FolderNamedQCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    auto* query = static_cast<KovNamedQuery*>(row);
    CsvFolderEntry* entry = s->search.entry;
    // Returns 1 for a query that is not kept: no entry is being opened, or the query's text has no
    // section under the query's own name. With 0 the entry owns the query, and DestroyNamedQs
    // frees it.
    if (entry == nullptr || ParmsGetNamedQuery(query->buf, query->name, nullptr, 0) == 0) return 1;
    auto* node = static_cast<CsvNamedQueryEntry*>(std::calloc(1, sizeof(CsvNamedQueryEntry)));
    if (node == nullptr) return 1;
    node->query = query;
    node->prev = entry->named_queries_last;
    if (entry->named_queries_last != nullptr) {
        entry->named_queries_last->next = node;
    } else {
        entry->named_queries = node;
    }
    entry->named_queries_last = node;
    ++entry->named_query_count;
    // A query with an id counts as private and one with id 0 as public, so the two counts add up
    // to named_query_count.
    if (query->id != 0) {
        ++entry->named_query_private;
    } else {
        ++entry->named_query_public;
    }
    return 0;
}

CsvStatus ReadNamedQueries(CsvServer* s, CsvFolderEntry* entry) {
    CsvStatus status = CsStatusStart(s);
    const KovFolder* record = entry->full;
    // Without support in the library or the permission in the folder, no request is made and the
    // start status is returned, so the folder still opens, just without named queries.
    if (!CsGlobals().named_queries_supported ||
        (record->id_folder.perms & kPermRetrieveNamedQueries) == 0) {
        return status;
    }
    const CsOpTable& ops = CsOps();
    KovCS rc = kKovCSNotPossible;
    // The call-back finds the entry through the session. The pointer is set for this request alone
    // and cleared afterwards, and the call-back refuses rows while it is null.
    s->search.entry = entry;
    if (ops.req.named_query_query != nullptr) {
        CsRequest running(s);
        rc = ops.req.named_query_query(&s->conn, record->fid, record->owner, FolderNamedQCallback);
    }
    s->search.entry = nullptr;
    return CsConvertReturnCode(&status, s, rc, kCsKindFolderOpen);
}

// Builds the open folder of an entry that holds its full record, and puts
// it on the open-folder list. On failure nothing of the build remains.
CsvStatus BuildFolder(CsvServer* s, CsvFolderEntry* entry) {
    KovFolder* record = entry->full;
    auto* folder = static_cast<CsvFolder*>(std::calloc(1, sizeof(CsvFolder)));
    if (folder == nullptr) return CsNoMemory(s);
    folder->entry = entry;
    folder->reserved = 0;
    // Hit infos, named queries and CD-ROM data that hang on the entry from earlier are dropped
    // first, so that the new build does not add to old lists.
    DestroyHitInfos(entry);
    DestroyNamedQs(entry);
    DestroyCDROMs(entry);
    if (CsAllocateHitInfo(s, entry) == nullptr) {
        std::free(folder);
        return CsNoMemory(s);
    }
    entry->open = folder;
    // Fields beyond CSV_MAX_CRITERIA get no criterion. The count has to be set before BuildOrders,
    // which loops over it and would otherwise find no fields.
    folder->crit_count = std::min<std::int32_t>(record->field_count, CSV_MAX_CRITERIA);
    BuildOrders(folder, record);
    bool fixed[CSV_MAX_CRITERIA] = {};
    CsvStatus status = CsStatusStart(s);
    for (std::int32_t i = 0; i < folder->crit_count && status.rc == CSV_RC_SUCCESS; ++i) {
        status = BuildCriterion(s, folder, record, i, &fixed[i]);
    }
    if (status.rc == CSV_RC_SUCCESS) {
        // The widths of all criteria must be known before unsized ones can be dropped, and the
        // columns are laid out from what is left.
        DropUnsized(folder, folder->query_order, &folder->query_count);
        DropUnsized(folder, folder->display_order, &folder->display_count);
        LayOut(folder, record, fixed);
        status = ReadNamedQueries(s, entry);
    }
    // Joining the list is the last step, so a failure in any earlier step needs no removal from
    // it.
    if (status.rc == CSV_RC_SUCCESS && !AddToOpenFolders(s, entry)) status = CsNoMemory(s);
    if (status.rc != CSV_RC_SUCCESS) {
        DestroyNamedQs(entry);
        DestroyHitInfos(entry);
        // The entry's pointer is cleared before the folder is freed, which makes the entry unbuilt
        // again. entry->full is kept, so the next open can build without another request.
        entry->open = nullptr;
        FreeFolder(folder);
    }
    return status;
}

// Hands out the entry's folder: the one built before (back on the
// open-folder list), or a new build.
CsvStatus OpenEntry(CsvServer* s, CsvFolderEntry* entry, CsvFolder** out) {
    if (entry->open != nullptr) {
        if (!AddToOpenFolders(s, entry)) return CsNoMemory(s);
        if (out != nullptr) *out = entry->open;
        return CsStatusStart(s);
    }
    const CsvStatus status = BuildFolder(s, entry);
    if (status.rc == CSV_RC_SUCCESS && out != nullptr) *out = entry->open;
    return status;
}

CsvFolderEntry* ListedByName(CsvServer* s, const char* name) {
    for (CsvFolderEntry* e = s->folders.first; e != nullptr; e = e->next) {
        // The delivered name counts only when the entry has no display name. An entry that has one
        // cannot be found by its delivered name. If several entries show the same name, the first
        // in the list wins.
        const char* shown = e->display_name[0] != '\0' ? e->display_name : e->delivered->name;
        if (std::strcmp(shown, name) == 0) return e;
    }
    return nullptr;
}

CsvFolderEntry* ListedById(CsvServer* s, std::int32_t fid) {
    for (CsvFolderEntry* e = s->folders.first; e != nullptr; e = e->next) {
        if (e->delivered->fid == fid) return e;
    }
    return nullptr;
}

// Makes sure of the folder list first, then looks the name up in it. An entry that is already
// built skips the record request and the checks after it, and goes straight to OpenEntry.
CsvStatus OpenFolder(CsvServer* s, const char* name, CsvFolder** out) {
    CsvStatus status = CsvFolderQuery(s);
    if (status.rc != CSV_RC_SUCCESS) return status;
    CsvFolderEntry* entry = s != nullptr && name != nullptr ? ListedByName(s, name) : nullptr;
    if (entry == nullptr) return CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NO_FOLDER_FOUND);
    if (entry->open != nullptr) return OpenEntry(s, entry, out);

    if (entry->full == nullptr) {
        const CsOpTable& ops = CsOps();
        KovFolder* record = nullptr;
        KovCS rc = kKovCSNotPossible;
        if (ops.req.folder_get_info != nullptr) {
            CsRequest running(s);
            rc = ops.req.folder_get_info(&s->conn, entry->delivered->fid, entry->delivered->owner,
                                         GroupRestriction(s), &record);
        }
        if (rc != 0) {
            // The request may have delivered a record in spite of its error code. It is freed
            // here, since the entry takes over only the record of a successful read.
            KovCS_FolderFree(record);
            return CsConvertReturnCode(&status, s, rc, kCsKindFolderQuery);
        }
        // Stored before the checks below, so that an open which fails later does not lead to a
        // second request next time.
        entry->full = record;
    }
    // Such a server serves one open folder at a time.
    if (CsIsVardaV2Link(entry->full->owner)) {
        // Two folders belong to the same server when their records have the same owner pointer.
        // The loop must end after the close, because CsCloseFolder frees the node it stands on.
        for (CsvOpenFolderNode* node = s->open_folders.first; node != nullptr; node = node->next) {
            const KovFolder* other = node->entry->full;
            if (other != nullptr && other->owner == entry->full->owner) {
                CsCloseFolder(s, node->entry->open, true);
                break;
            }
        }
    }
    if (CsGlobals().open_folder_with_groups && entry->full->ag_count == 0) {
        return CsSetStatus(&status, CSV_RC_FAILURE, kReasonNoApplGroup);
    }
    return OpenEntry(s, entry, out);
}

// The folder record of application group `group`'s special folder: one
// criterion per group field, every operator allowed, each field mapped to
// the group field of its own number. The group is referred to, not copied.
KovFolder* SpecialRecord(KovApplGroup* group) {
    // The result refers to the caller's group, which must therefore outlive the record. Once
    // stored in an entry, the record needs the entry's `special` flag, or FreeRecord would free
    // the group along with it.
    auto* record = static_cast<KovFolder*>(std::calloc(1, sizeof(KovFolder)));
    if (record == nullptr) return nullptr;
    const std::uint16_t count = group->field_count;
    record->fid = group->agid;
    std::memcpy(record->name, group->name, sizeof record->name);
    std::memcpy(record->description, group->description, sizeof record->description);
    record->id_folder.hits = -1;
    record->ag_count = 1;
    record->applgroups = group;
    record->field_count = count;
    // One element more than needed is allocated, so that a group without fields does not ask for
    // zero bytes. calloc may answer that with null, which would be taken for a lack of memory.
    record->fields = static_cast<KovFieldInfo*>(std::calloc(count + 1u, sizeof(KovFieldInfo)));
    record->ag_maps = static_cast<KovFolAgFld**>(std::calloc(1, sizeof(KovFolAgFld*)));
    if (record->ag_maps != nullptr) {
        record->ag_maps[0] =
            static_cast<KovFolAgFld*>(std::calloc(count + 1u, sizeof(KovFolAgFld)));
    }
    if (record->fields == nullptr || record->ag_maps == nullptr || record->ag_maps[0] == nullptr) {
        if (record->ag_maps != nullptr) std::free(record->ag_maps[0]);
        std::free(record->ag_maps);
        std::free(record->fields);
        std::free(record);
        return nullptr;
    }
    for (std::uint16_t j = 0; j < count; ++j) {
        const KovFieldFixedInfo& from = group->fields[j];
        KovFieldInfo& f = record->fields[j];
        KovFieldIdInfo& id = f.id_info;
        std::memcpy(f.name, from.name, sizeof from.name);
        f.type = from.type;
        f.qual = from.qual;
        f.map_type = 1;
        // Orders count from 1 because BuildOrders treats 0 as absent. The criteria therefore
        // appear, are queried and are sorted in the order of the group's fields.
        id.query_order = id.dspl_order = id.sort_order = static_cast<std::uint16_t>(j + 1);
        id.sort_type = 'A';
        id.ops = 0xFFFF;
        id.def_op = CSV_OPR_EQ;
        KovFieldTypeInfo& limits = id.type_info;
        if (CsIsNumberType(f.type)) {
            limits.min_int = 0;
            // These limits also size the column: 0 gives width 1 and 32767 gives width 5, so a
            // plain number column is 5 wide.
            limits.max_int = 32767;
            if (CsIsDateQual(f.qual)) {
                // A date of a 32- or 64-bit field in seconds lies far past
                // 32,767: such a field is searched over its type's range.
                limits.max_int = f.type == 'B' ? INT64_MAX : f.type == 'I' ? INT32_MAX : 32767;
                std::strcpy(limits.date_fmt, "%Y-%m-%d");
                std::strcpy(limits.dspl_date_fmt, "%Y-%m-%d");
            }
        } else if (f.type == 'D') {
            limits.min_float = -1000000000.0;
            limits.max_float = 1000000000.0;
            limits.decimal_pt_pos = 2;
        } else if (f.type == 'S') {
            limits.string_wild = 'N';
        }
        record->ag_maps[0][j] = KovFolAgFld{j, 0xFFFF};
    }
    return record;
}

CsvStatus OpenSpecialFolder(CsvServer* s, KovApplGroup* group, CsvFolder** out) {
    CsvStatus status = CsStatusStart(s);
    // A special folder is listed under its group's application group id, which serves as its
    // folder id, so opening the same group again finds the same entry.
    CsvFolderEntry* entry = ListedById(s, group->agid);
    if (entry == nullptr) {
        KovFolder listed{};
        listed.fid = group->agid;
        std::memcpy(listed.name, group->name, sizeof listed.name);
        // The record on the stack serves just to add the group to the folder list. Whether that
        // worked is decided by looking the id up again, not by the returned status.
        std::memcpy(listed.description, group->description, sizeof listed.description);
        (void)CsvSpecialFolderQuery(s, &listed);
        entry = ListedById(s, group->agid);
        if (entry == nullptr) return CsNoMemory(s);
    }
    if (entry->open != nullptr) {
        status = OpenEntry(s, entry, out);
        // The folder is reused from an earlier opening, so hits left over from that time are
        // dropped before the caller gets to work with it.
        CsDestroyHits(s, entry);
        return status;
    }
    if (entry->full == nullptr) {
        entry->full = SpecialRecord(group);
        if (entry->full == nullptr) return CsNoMemory(s);
        // Tells FreeRecord that the group inside this record is borrowed and must not be freed
        // with it.
        entry->special = true;
    }
    return OpenEntry(s, entry, out);
}

}  // namespace

// --- Shared with the other folder units --------------------------------------------------------

CsvFolderEntry* CsFolderEntryOf(CsvFolder* folder) {
    // The folder and its entry must point at each other, otherwise the folder is treated as
    // unknown. The check reads the folder itself, so the pointer must still refer to existing
    // memory; it cannot recognise a folder that was already freed.
    if (folder == nullptr || folder->entry == nullptr || folder->entry->open != folder) {
        return nullptr;
    }
    return folder->entry;
}

KovFolder* CsFolderRecord(CsvFolder* folder) {
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    return entry != nullptr ? entry->full : nullptr;
}

// Returns the number of the group field that a folder field maps to, or -1 for any index out of
// range, a missing map or an unused slot. `which` 0 asks for the first mapped field, any other
// value for the second. The number is not checked against the group's field_count, so callers do
// that before indexing.
int CsMappedField(const KovFolder* record, int group, int field, int which) {
    if (record == nullptr || group < 0 || group >= record->ag_count || field < 0 ||
        field >= record->field_count || record->ag_maps == nullptr ||
        record->ag_maps[group] == nullptr) {
        return -1;
    }
    const KovFolAgFld& map = record->ag_maps[group][field];
    const std::uint16_t number = which == 0 ? map.appgrp_field1 : map.appgrp_field2;
    return CsFieldIsUsed(number) ? number : -1;
}

bool CritMapsToApplGroup(const KovFolder* record, int field) {
    for (int g = 0; record != nullptr && g < record->ag_count; ++g) {
        if (CsMappedField(record, g, field, 0) >= 0) return true;
    }
    return false;
}

int CsFolderGroupIndex(const KovFolder* record, const char* name) {
    if (record == nullptr || name == nullptr) return -1;
    for (int g = 0; g < record->ag_count; ++g) {
        if (std::strcmp(record->applgroups[g].name, name) == 0) return g;
    }
    return -1;
}

bool CsIsVardaV2Link(const KovServer* link) {
    if (link == nullptr) return false;
    const KovConnectFlags1 word = link->conn.flags1;
    // True when the link reports level 2114 but not level 2207. With both bits set, or without the
    // first one, the result is false.
    return (word & kKovCF1Level2114) != 0 && (word & kKovCF1Level2207) == 0;
}

KovServer* CsFolderChain(CsvFolder* folder) {
    const KovFolder* record = CsFolderRecord(folder);
    return record != nullptr ? record->owner : nullptr;
}

void DestroyNamedQs(CsvFolderEntry* entry) {
    // Takes nodes off the front until the list is empty and then resets the tail and the counts.
    // The entry is left ready for a new read, and a second call finds nothing to do.
    while (CsvNamedQueryEntry* node = entry->named_queries) {
        entry->named_queries = node->next;
        KovCS_NamedQueryFree(node->query);
        std::free(node);
    }
    entry->named_queries_last = nullptr;
    entry->named_query_count = 0;
    entry->named_query_private = 0;
    entry->named_query_public = 0;
}

// Closing has two stages. The first ends the use of an open folder, the second frees what was
// built and is done only with `release`. A kept folder that is no longer on the list skips the
// first stage and can still be released later.
void CsCloseFolder(CsvServer*, CsvFolder* folder, bool release) {
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (entry == nullptr) return;
    // The folder's own session: its hits and its place in the open-folder
    // list are that session's.
    CsvServer* s = entry->session;
    if (entry->is_open) {
        // Documents and hits go while the folder is still whole. The exit is called last, with the
        // folder off the list but not yet freed, and since it is tied to is_open it runs once per
        // opening.
        CsCloseDocsOfFolder(s, folder);
        CsDestroyHits(s, entry);
        RemoveFromOpenFolders(s, entry);
        if (const CsvFolderDestructExit exit = CsGlobals().folder_exit.load()) exit(folder);
    }
    if (!release) return;
    DestroyNamedQs(entry);
    DestroyCDROMs(entry);
    DestroyHitInfos(entry);
    // Printers, print options, user views and storage sets are lists of the session, not of this
    // folder, so releasing one folder clears them for the session's other folders too.
    CsDestroyPrintersList(s);
    DestroyPrtOpts(s);
    DestroyUserViews(s);
    DestroyStorageSets(s);
    // After these steps the entry is unbuilt: no folder and no record, so the next open asks the
    // server again.
    entry->open = nullptr;
    FreeFolder(folder);
    FreeRecord(entry);
}

void CsCloseAllOpenFolders(CsvServer* session, bool release) {
    if (session == nullptr) return;
    // Goes through the folder list and not the open-folder list, because each close frees a node
    // of the latter while the entries stay in place.
    for (CsvFolderEntry* e = session->folders.first; e != nullptr; e = e->next) {
        if (e->is_open && e->open != nullptr) CsCloseFolder(session, e->open, release);
    }
}

void CsReleaseEntryFolder(CsvServer* session, CsvFolderEntry* entry) {
    if (entry->open != nullptr) {
        CsCloseFolder(session, entry->open, true);
    } else {
        // An entry without a folder can still hold a record, namely when a build failed after the
        // record was read. FreeRecord does nothing if there is none.
        FreeRecord(entry);
    }
}

// --- Opening and closing ----------------------------------------------------------------------

CsvStatus CsvOpenFolder(CsvServer* session, const char* name, CsvFolder** folder) noexcept {
    try {
        // Cleared before anything can fail, so the caller finds null after each unsuccessful open.
        if (folder != nullptr) *folder = nullptr;
        return OpenFolder(CsSession(session), name, folder);
    } catch (...) {
        // The strings and vectors used in building can throw when memory runs out. The function is
        // noexcept, so an exception that left it would end the program; it becomes a no-memory
        // status instead.
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvOpenSpecialFolder(CsvServer* session, KovApplGroup* group,
                               CsvFolder** folder) noexcept {
    try {
        if (folder != nullptr) *folder = nullptr;
        CsvServer* s = CsSession(session);
        CsvStatus status = CsStatusStart(s);
        if (s == nullptr) return status;
        if (group == nullptr) return CsSetStatus(&status, CSV_RC_FAILURE, kReasonNoApplGroup);
        return OpenSpecialFolder(s, group, folder);
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvBuildFolderFromApplGrp(CsvServer* session, CsvApplGroupEntry* group,
                                    CsvFolder** folder) noexcept {
    // A null group entry is passed on as a null group, which the special-folder open answers with
    // the reason for missing application groups.
    return CsvOpenSpecialFolder(session, group != nullptr ? CsApplGroupEntryGroup(group) : nullptr,
                                folder);
}

void CsvCloseFolder(CsvServer* session, CsvFolder* folder, int release) noexcept {
    // Just the low byte of `release` counts: 1 releases the folder, while 256 has a low byte of 0
    // and does not.
    CsCloseFolder(CsSession(session), folder, (release & 0xFF) != 0);
}

void CsvCloseAllOpenFolders(CsvServer* session, int release) noexcept {
    CsCloseAllOpenFolders(CsSession(session), (release & 0xFF) != 0);
}

CsvStatus CsvFolderDelete(CsvServer* session, CsvFolder* folder) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus status = CsStatusStart(s);
    const KovFolder* record = CsFolderRecord(folder);
    // Without a session, or with a folder its entry no longer holds, no request is made and the
    // start status is returned.
    if (s == nullptr || record == nullptr) return status;
    const CsOpTable& ops = CsOps();
    KovCS rc = kKovCSNotPossible;
    if (ops.req.folder_delete != nullptr) {
        CsRequest running(s);
        rc = ops.req.folder_delete(&s->conn, record->fid);
    }
    CsConvertReturnCode(&status, s, rc, kCsKindFolderDelete);
    // The local folder is released only after the server has confirmed the deletion; after an
    // error it stays open and usable. The close also frees the record, so nothing may read
    // `record` from here on.
    if (status.rc == CSV_RC_SUCCESS) CsCloseFolder(s, folder, true);
    return status;
}

// --- The open-folder list ------------------------------------------------------------------------

std::int32_t CsvGetNumOpenFolders(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->open_folders.count : 0;
}

CsvFolder* CsvGetFirstOpenFolder(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? FolderOfNode(s->open_folders.first) : nullptr;
}

CsvFolder* CsvGetLastOpenFolder(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? FolderOfNode(s->open_folders.last) : nullptr;
}

CsvFolder* CsvGetNextOpenFolder(CsvFolder* folder) noexcept {
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    // A folder that is kept but closed has no place in the list and therefore no neighbours. A
    // caller that closes folders while walking the list must fetch the next one first, because a
    // closed folder yields null here.
    if (entry == nullptr || !entry->is_open) return nullptr;
    const CsvOpenFolderNode* node = NodeOf(entry->session, entry);
    return node != nullptr ? FolderOfNode(node->next) : nullptr;
}

CsvFolder* CsvGetPrevOpenFolder(CsvFolder* folder) noexcept {
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (entry == nullptr || !entry->is_open) return nullptr;
    const CsvOpenFolderNode* node = NodeOf(entry->session, entry);
    return node != nullptr ? FolderOfNode(node->prev) : nullptr;
}

KovFolder* CsvGetKovFolder(CsvServer* session, const char* name) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || name == nullptr) return nullptr;
    for (CsvFolderEntry* e = s->folders.first; e != nullptr; e = e->next) {
        // Compares the display name alone, whereas opening a folder by name falls back on the
        // delivered name when there is no display name.
        if (std::strcmp(e->display_name, name) != 0) continue;
        // The full record is preferred once it has been read, so the same name can return a
        // different pointer after the folder was opened. Both records belong to the entry, and the
        // full one is freed when the folder is released.
        if (e->full != nullptr) return e->full;
        if (e->known == nullptr) {
            // What the folder list knows, as a folder record without fields.
            const KovFolderPartial* from = e->delivered;
            // Fields that are not copied below stay zero, so the record shows no fields and no
            // application groups. It is made once per entry and returned again by later calls.
            auto* known = static_cast<KovFolder*>(std::calloc(1, sizeof(KovFolder)));
            if (known == nullptr) return nullptr;
            known->fid = from->fid;
            std::memcpy(known->name, from->name, sizeof known->name);
            std::memcpy(known->description, from->description, sizeof known->description);
            known->id_folder = from->id_folder;
            std::memcpy(known->upd_userid, from->upd_userid, sizeof known->upd_userid);
            known->upd_date = from->upd_date;
            known->owner = from->owner;
            e->known = known;
        }
        return e->known;
    }
    return nullptr;
}

void CsvDestroyAllHits(CsvServer* session, CsvFolder* folder) noexcept {
    CsvServer* s = CsSession(session);
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (s != nullptr && entry != nullptr) CsDestroyHits(s, entry);
}
