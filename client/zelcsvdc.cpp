// The open-document record of a hit: made with its private copies of the
// hit's document and handle, completed with the view description the
// line-data view engine reads, put on the session's list, sharing the
// notes list of the hit's other open documents, and freed; and the
// session's storage sets, which every retrieval passes on (see
// zelcsvdc.h).

#include "client/zelcsvdc.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "client/zelcsv_ops.h"
#include "client/zelcsvfl.h"
#include "client/zelcsvht.h"
#include "content/zelparms.h"
#include "request/zelcs_largeobjects.h"
#include "request/zelcs_storage.h"

namespace {

// Another open document of the session for the same hit, or null.
CsvDoc* SiblingOf(const CsvDoc* doc) {
    // A document without a hit has no siblings; otherwise two such documents would match on null
    // and share notes.
    if (doc->hit == nullptr) return nullptr;
    for (CsvDoc* d = doc->session->open_docs.first; d != nullptr; d = d->next) {
        if (d != doc && d->hit == doc->hit) return d;
    }
    return nullptr;
}

// Another open document of the session that shares the document's notes
// list (its hit may have gone meanwhile), or null.
CsvDoc* NotesSharer(const CsvDoc* doc) {
    // Compares the notes pointer and not the hit, because CsForgetHitsInOpenDocs can clear the hit
    // while the list is still shared.
    for (CsvDoc* d = doc->session->open_docs.first; d != nullptr; d = d->next) {
        if (d != doc && d->notes == doc->notes) return d;
    }
    return nullptr;
}

// Decides whether a value holds a text pointer. CopyValues and FreeValues both go by it, so what
// one duplicates the other frees.
bool IsText(const KovApplGroup* group, int field) {
    return group != nullptr && group->fields != nullptr && field < group->field_count &&
           CsIsTextType(group->fields[field].type);
}

// Frees the document's copies of text values and its value array.
void FreeValues(CsvDoc* doc) {
    // The field types come from the group, so the group must still exist when a document's values
    // are freed. Texts not yet copied are null from calloc, which lets CopyValues call this
    // halfway through.
    if (doc->doc.values == nullptr) return;
    for (int i = 0; doc->group != nullptr && i < doc->group->field_count; ++i) {
        if (IsText(doc->group, i)) std::free(doc->doc.values[i].str);
    }
    std::free(doc->doc.values);
    doc->doc.values = nullptr;
}

// Copies the hit's values: its own array, texts duplicated, the others as
// they are. False when out of memory (nothing is left allocated).
bool CopyValues(CsvDoc* doc, const KovField* values) {
    const int count = doc->group != nullptr ? doc->group->field_count : 0;
    // Having nothing to copy is a success and leaves the value pointer as it was, so CsAllocateDoc
    // has to clear it beforehand.
    if (values == nullptr || count == 0) return true;
    doc->doc.values = static_cast<KovField*>(std::calloc(count, sizeof(KovField)));
    if (doc->doc.values == nullptr) return false;
    for (int i = 0; i < count; ++i) {
        if (!IsText(doc->group, i)) {
            doc->doc.values[i] = values[i];
        } else if (values[i].str != nullptr &&
                   (doc->doc.values[i].str = strdup(values[i].str)) == nullptr) {
            FreeValues(doc);
            return false;
        }
    }
    return true;
}

// Another open document of the session that holds the document's
// descriptor, or null.
CsvDoc* DescriptorSharer(const CsvDoc* doc) {
    // The large-object descriptor may be held by several open documents; CsFreeDoc uses this to
    // find out whether one is left.
    if (doc->large_object == nullptr) return nullptr;
    for (CsvDoc* d = doc->session->open_docs.first; d != nullptr; d = d->next) {
        if (d != doc && d->large_object == doc->large_object) return d;
    }
    return nullptr;
}

// Copies a text the caller frees into a field of `size` bytes, cut to fit.
void TakeText(char* field, std::size_t size, char* text) {
    // The ParmsGet texts passed in are used up here, so a caller must not touch them afterwards.
    CsCopyCut(field, size, text);
    std::free(text);
}

// The number after the first `flag` ("-c", "-l") of a command text, or 0.
std::int32_t NumberAfter(const char* command, const char* flag) {
    // Skips the two characters of the flag and reads digits from there: "-c80 -l66" gives 80 for
    // "-c" and 66 for "-l". Blanks before the number are accepted, and a flag without a number
    // gives 0.
    const char* at = std::strstr(command, flag);
    return at != nullptr ? static_cast<std::int32_t>(std::atoi(at + 2)) : 0;
}

// Matches the document's fixed-view fields against the open folder's
// criteria in query order and sets the highlight byte.
void MatchFields(CsvDoc* doc, CsvFolderEntry* entry) {
    CsvFolder* folder = entry != nullptr ? entry->open : nullptr;
    if (folder == nullptr || entry->full == nullptr) return;
    if (doc->fields != nullptr && doc->group != nullptr && doc->group->field_count > 0) {
        const char* parms = doc->appl != nullptr ? doc->appl->fixed_view : nullptr;
        // The parameter text is parsed again because the criteria are matched by `name`, while the
        // document's fields keep `name2`.
        ParmsField* parsed = parms != nullptr ? ParmsGetFields(parms) : nullptr;
        for (int i = 0; parsed != nullptr && i < doc->field_count; ++i) {
            const int g = CsViewFieldCriterion(entry, doc->group, doc->group_index, parsed[i].name);
            if (g >= 0) {
                doc->fields[i].criterion_match = 1;
                doc->fields[i].criterion_index = g;
                doc->highlight = 1;
            }
        }
        std::free(parsed);
    }
    // A text criterion in the query turns highlighting on by itself, even when no view field
    // matched a criterion above.
    for (int q = 0; q < folder->query_count; ++q) {
        const int g = folder->query_order[q];
        if (g >= 0 && g < folder->crit_count && folder->crit[g].kind == CSV_CRIT_TEXT) {
            doc->highlight = 1;
        }
    }
}

// The view description from the application's parameter text; false
// when out of memory.
bool BuildPhysicalView(CsvDoc* doc, CsvFolderEntry* entry) {
    const char* text =
        doc->appl != nullptr && doc->appl->fixed_view != nullptr ? doc->appl->fixed_view : "";
    // Cleared up front, so the document has no fields unless the text describes some.
    doc->fields = nullptr;
    doc->highlight = 0;
    doc->paper_width = ParmsGetPaperWidth(text);
    doc->paper_length = ParmsGetPaperLength(text);
    const int pages = ParmsGetPages(text);
    // The number picks the letter by position: 0 gives 'A', 1 gives 'C', 2 gives 'S'. Any other
    // number would read past the text and leaves the field unchanged. Carriage control and record
    // format below work the same way.
    if (pages >= 0 && pages <= 2) doc->page_selection = "ACS"[pages];
    const int orient = ParmsGetOrient(text);
    // Position again, not the digit itself: 0 gives '0', 1 gives '9', 2 gives '1' and 3 gives '2'.
    if (orient >= 0 && orient <= 3) doc->orientation = "0912"[orient];
    const int mode = ParmsGetPrMode(text);
    // Here the digit is kept, so mode 2 becomes '2', and a number outside 1 to 3 becomes 'N'.
    doc->print_mode = mode >= 1 && mode <= 3 ? static_cast<char>('0' + mode) : 'N';
    TakeText(doc->print_options, sizeof doc->print_options, ParmsGetPrintOptions(text));
    const int cc = ParmsGetCCType(text);
    if (cc >= 0 && cc <= 2) doc->carriage_control = "NAM"[cc];
    doc->table_reference = ParmsGetTrcPresent(text) != 0 ? 1 : 0;
    const int recfm = ParmsGetRecFm(text);
    if (recfm >= 0 && recfm <= 2) doc->record_format = "FVS"[recfm];
    doc->record_length = ParmsGetLrecl(text);
    TakeText(doc->record_delimiter, sizeof doc->record_delimiter, ParmsGetRecordDelimiter(text));
    doc->code_page = ParmsGetCodepage(text);
    doc->lines_per_page = ParmsGetLinecount(text);

    // Both stay 0 when the text has no such command or the command lacks the flag.
    doc->convert_columns = doc->convert_lines = 0;
    if (char* command = ParmsGetAfpToLineCommand(text)) {
        doc->convert_columns = NumberAfter(command, "-c");
        doc->convert_lines = NumberAfter(command, "-l");
        std::free(command);
    }

    doc->page_header_rows = ParmsGetNumPageHeaderRows(text);
    doc->field_header_rows = ParmsGetNumFieldHeaderRows(text);
    doc->validation_row = ParmsGetHeaderValidationRow(text);
    doc->validation_col = ParmsGetHeaderValidationCol(text);
    TakeText(doc->validation_value, sizeof doc->validation_value,
             ParmsGetHeaderValidationValue(text));

    doc->field_count = ParmsGetNumFields(text);
    // If the text yields a count but no field list, field_count stays positive while fields is
    // null, so readers must test the pointer as well as the count.
    if (doc->field_count >= 1) {
        if (ParmsField* parsed = ParmsGetFields(text)) {
            doc->fields =
                static_cast<CsvViewField*>(std::calloc(doc->field_count, sizeof(CsvViewField)));
            for (int i = 0; doc->fields != nullptr && i < doc->field_count; ++i) {
                doc->fields[i].start = parsed[i].start;
                doc->fields[i].end = parsed[i].end;
                CsCopyCut(doc->fields[i].name, 21, parsed[i].name2);
            }
            // Freed before the memory test, so the parsed list does not stay behind when the field
            // array could not be allocated.
            std::free(parsed);
            if (doc->fields == nullptr) return false;
        }
    }
    // Runs last because it marks entries of the field array built above.
    MatchFields(doc, entry);
    return true;
}

}  // namespace

// --- The record -----------------------------------------------------------------------

int CsViewFieldCriterion(CsvFolderEntry* entry, const KovApplGroup* group, int group_index,
                         const char* name) {
    CsvFolder* folder = entry != nullptr ? entry->open : nullptr;
    const KovFolder* record = entry != nullptr ? entry->full : nullptr;
    if (folder == nullptr || record == nullptr || group == nullptr || name == nullptr ||
        name[0] == '\0') {
        return -1;
    }
    // The name "1" is a special case: it matches the first criterion whose map type is not 1,
    // whatever the field is called. Any other name has to equal the mapped field's name exactly,
    // including case.
    const bool by_number = std::strcmp(name, "1") == 0;
    // Query order decides between several matches. If the order is 2, 0 and both criteria map to
    // the named field, the result is 2. Criteria or mapped fields outside their arrays are passed
    // over.
    for (int q = 0; q < folder->query_count; ++q) {
        const int g = folder->query_order[q];
        if (g < 0 || g >= record->field_count) continue;
        const int n = CsMappedField(record, group_index, g, by_number ? 1 : 0);
        if (n < 0 || n >= group->field_count) continue;
        const bool match = by_number ? record->fields[g].map_type != 1
                                     : std::strcmp(name, group->fields[n].name) == 0;
        if (match) return g;
    }
    return -1;
}

void CsDocTypeLetters(char appl_type, char* api, char* type_class) {
    static constexpr struct {
        char appl, api, cls;
    } kTypes[] = {
        {'A', 'A', 'A'}, {'B', 'B', 'A'}, {'E', 'E', 'L'}, {'G', 'G', 'A'},
        {'J', 'F', 'A'}, {'K', 'D', 'L'}, {'L', 'L', 'L'}, {'M', 'M', 'N'},
        {'O', 'O', 'O'}, {'P', 'X', 'A'}, {'Q', 'Q', 'A'}, {'R', 'P', 'P'},
        {'S', 'S', 'L'}, {'T', 'T', 'A'}, {'U', 'U', 'N'}, {'X', 'C', 'A'},
    };
    *api = *type_class = 'N';
    // A letter that is not listed, including the 0 of a document without an application, keeps the
    // 'N' set for both results. A listed one gives its pair: 'J' becomes 'F' with class 'A'.
    for (const auto& t : kTypes) {
        if (t.appl == appl_type) {
            *api = t.api;
            *type_class = t.cls;
            return;
        }
    }
}

// Makes the record in steps and undoes the earlier ones when a later one fails. It joins the
// session's list at the very end, so the list does not see a half-made document. Group and
// application are kept as pointers and must outlive it.
CsvDoc* CsAllocateDoc(CsvServer* session, CsvHit* hit, KovApplGroup* group, KovAppl* appl,
                      const KovDoc* kov) {
    auto* doc = static_cast<CsvDoc*>(std::calloc(1, sizeof(CsvDoc)));
    if (doc == nullptr) return nullptr;
    doc->session = session;
    doc->hit = hit;
    doc->group = group;
    doc->appl = appl;
    doc->attr_value = -1;
    if (hit != nullptr) doc->group_index = hit->group_index;
    if (kov != nullptr) {
        doc->doc = *kov;
        // The struct copy also brought the hit's value pointer. It has to go before CopyValues,
        // which may leave it untouched, or CsFreeDoc would later free the hit's values. The
        // handle's text is cleared below for the same reason.
        doc->doc.values = nullptr;
        if (kov->handle != nullptr) {
            doc->handle = *kov->handle;
            doc->handle.text = nullptr;
            if (kov->handle->text != nullptr &&
                (doc->handle.text = strdup(kov->handle->text)) == nullptr) {
                std::free(doc);
                return nullptr;
            }
        }
        if (!CopyValues(doc, kov->values)) {
            std::free(doc->handle.text);
            std::free(doc);
            return nullptr;
        }
    }
    // The struct copy left this pointing to the hit's handle; from here on the document uses its
    // own copy.
    doc->doc.handle = &doc->handle;
    // Filled in before the sibling is looked at, because a sibling's letter takes precedence.
    if (doc->handle.annot == '\0') doc->handle.annot = 'U';
    if (CsvDoc* sibling = SiblingOf(doc)) {
        // Documents of the same hit share one notes list and not copies, so a note added through
        // one is seen through the others. The last of them to be freed destroys it.
        doc->notes = sibling->notes;
        doc->handle.annot = sibling->handle.annot;
    } else if ((doc->notes = new (std::nothrow) CsvNoteList) == nullptr) {
        FreeValues(doc);
        std::free(doc->handle.text);
        std::free(doc);
        return nullptr;
    }
    CsLinkLast(&session->open_docs, doc);
    return doc;
}

// Meant for a fresh record: pointers such as `fields` and `edited_view` are set to null without
// freeing what they held. A false return leaves the document partly filled and still on the
// session's list.
bool CsCompleteDoc(CsvDoc* doc, CsvFolderEntry* entry, bool line_data) {
    doc->entry = entry;
    doc->attr_value = -1;
    doc->attr_index = 0;
    doc->line_data = line_data;
    CsDocTypeLetters(doc->appl != nullptr ? doc->appl->doc_type : 0, &doc->doc_type,
                     &doc->type_class);
    if (!BuildPhysicalView(doc, entry)) return false;
    if (doc->appl != nullptr) {
        doc->user_view = CsUserViewFor(doc->session, doc->group, doc->appl);
        if (doc->user_view == nullptr) return false;
        doc->appl_name = doc->appl->name;
    }
    if (CsGlobals().logical_views_supported) {
        CsvGetDefaultLogView(doc, &doc->view, 0);
    } else {
        CsvGetResetLogView(doc, &doc->view);
    }
    const KovLargeObject* lo = doc->large_object;
    if (lo != nullptr) {
        doc->segment_count = static_cast<std::int32_t>(lo->seg_count);
        doc->pages_per_segment = static_cast<std::int32_t>(lo->value2);
        // The full segments before the last are taken off the total. With value1 = 250, value2 =
        // 100 and 3 segments, that is 250 - 100 * 2 = 50 pages in the last one.
        doc->pages_in_last_segment =
            static_cast<std::int32_t>(lo->value1 - lo->value2 * (lo->seg_count - 1));
    } else {
        // Without a large object the document counts as one segment with no page numbers known.
        doc->segment_count = 1;
        doc->pages_per_segment = doc->pages_in_last_segment = 0;
    }
    const char* third = doc->appl != nullptr ? doc->appl->preprocessor : nullptr;
    // Needs the setting in the preprocessor text. A large object must also have a page count above
    // zero, while a document without one passes on the setting alone.
    doc->page_identifiers = (lo == nullptr || lo->page_count > 0) && third != nullptr &&
                                    ParmsGetLoadPageIdentifier(third) != 0
                                ? 1
                                : 0;
    doc->edited_view = nullptr;
    return true;
}

void CsFreeDoc(CsvDoc* doc) {
    if (doc == nullptr) return;
    // The exit runs first, while the record is still whole and on the list. It is loaded once, so
    // the pointer tested is the pointer called.
    if (const CsvDocDestructExit exit = CsGlobals().doc_exit.load()) exit(doc);
    // Looked up before anything is released: the descriptor is freed with the last document that
    // holds it, and the held texts are released with the heir known.
    CsvDoc* heir = DescriptorSharer(doc);
    CsReleaseHeldTexts(doc, heir);
    if (doc->large_object != nullptr && heir == nullptr) {
        KovCS_LargeObjectFree(doc->large_object, 1);
    }
    if (CsvDoc* sibling = NotesSharer(doc)) {
        // Notes that name this document are handed to one that stays open, as their pointer would
        // otherwise lead to freed memory. The list itself remains in use.
        for (CsvNoteItem* n = doc->notes->first; n != nullptr; n = n->next) {
            if (n->doc == doc) n->doc = sibling;
        }
    } else {
        DestroyNotes(doc->notes);
        delete doc->notes;
    }
    // Taken off the list before its parts are freed, so a walk of the list does not reach a record
    // that is half gone.
    CsUnlink(&doc->session->open_docs, doc);
    FreeValues(doc);
    std::free(doc->fields);
    std::free(doc->edited_view);
    std::free(doc->handle.text);
    while (CsvHit* hit = doc->load_first) {
        // The next link is read before the hit's document is freed.
        doc->load_first = hit->next;
        CsFreeKovDoc(hit->doc, hit->group);
    }
    std::free(doc);
}

CsvDoc* CsDoc(CsvDoc* handle) {
    // A handle counts when it points to itself and its session is still a valid one; both have to
    // hold before the record is used.
    if (handle == nullptr || handle->self != handle) return nullptr;
    return CsSession(handle->session) != nullptr ? handle : nullptr;
}

KovServer* CsDocConnection(CsvDoc* doc) {
    return CsGroupServer(doc->session, doc->group);
}

KovApplGroup* CsDocApplGroup(CsvDoc* doc) {
    return doc != nullptr ? doc->group : nullptr;
}

std::uint16_t CsDocAdminPerms(const CsvDoc* doc) {
    // A document without a group has no permissions, given as 0. Unlike CsDocApplGroup, this does
    // not accept a null document.
    return doc->group != nullptr ? doc->group->id_applgroup.id_perms : 0;
}

std::uint16_t CsDocNotePerms(const CsvDoc* doc) {
    return doc->group != nullptr ? doc->group->id_applgroup.ann_perms : 0;
}

// --- Open documents of a folder and of a hit -------------------------------------------

void CsCloseDocsOfFolder(CsvServer* session, CsvFolder* folder) {
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (session == nullptr || entry == nullptr) return;
    CsvDoc* d = session->open_docs.first;
    while (d != nullptr) {
        // The next link is read first, because CsFreeDoc frees the record. Matching goes by the
        // folder entry, so documents whose hit was already forgotten are closed as well.
        CsvDoc* next = d->next;
        if (d->entry == entry) CsFreeDoc(d);
        d = next;
    }
}

void CsForgetHitsInOpenDocs(CsvServer* session, CsvFolderEntry* entry, CsvHit* hit) {
    if (session == nullptr) return;
    for (CsvDoc* d = session->open_docs.first; d != nullptr; d = d->next) {
        if (d->hit == nullptr) continue;
        // With a hit, the documents of that hit are changed; with null, those of the whole entry.
        // They stay open and keep sharing their notes, but SiblingOf no longer finds them, so a
        // later hit at the same address is not mistaken for the old one.
        if (hit != nullptr ? d->hit == hit : d->entry == entry) d->hit = nullptr;
    }
}

// --- Storage sets -----------------------------------------------------------------------

CsvStorageSetItem* CsGetStorageSet(CsvServer* session, KovApplGroup* group) {
    const KovSid sid = group != nullptr ? group->sid : 0;
    KovServer* owner = group != nullptr ? group->owner : nullptr;
    for (CsvStorageSetItem* item = session->storage_sets.first; item != nullptr;
         item = item->next) {
        // Id 0, which also stands for no group, has one item without a set, whatever the owner.
        // Other ids must match together with the owner, so the same id on two servers gives two
        // items.
        if (sid == 0 ? item->set == nullptr && item->sid == 0
                     : item->sid == sid && item->owner == owner) {
            return item;
        }
    }
    auto* item = static_cast<CsvStorageSetItem*>(std::calloc(1, sizeof(CsvStorageSetItem)));
    if (item == nullptr) return nullptr;
    item->sid = sid;
    item->owner = owner;
    if (sid != 0) {
        // A failed read leaves the item without a set, and it is not read
        // again for this id and link in the session.
        KovCS rc =
            CsOps().req.storage_set_get_info(&session->conn, sid, owner, nullptr, &item->set);
        // A pointer left by a failed read is not kept, so the set is either complete or null for
        // those who use the item.
        if (rc != 0) item->set = nullptr;
        // The set is kept for the session; the nodes' logons are not.
        CsForgetNodeLogons(item->set);
    }
    // Linked after a failed read as well, which is what keeps the next call from asking again.
    CsLinkLast(&session->storage_sets, item);
    return item;
}

void CsForgetNodeLogons(KovStorageSet* set) {
    // A null set has no nodes to clear. Logon and password are overwritten with zeros in place,
    // and the rest of the node stays usable.
    for (std::uint16_t n = 0; set != nullptr && n < set->num_nodes; ++n) {
        std::memset(set->nodes[n].logon, 0, sizeof set->nodes[n].logon);
        std::memset(set->nodes[n].passwd, 0, sizeof set->nodes[n].passwd);
    }
}

void DestroyStorageSets(CsvServer* session) {
    // Takes the first item until none is left, so no link is read from a freed item. Items without
    // a set, from id 0 or a failed read, free just themselves.
    while (CsvStorageSetItem* item = session->storage_sets.first) {
        CsUnlink(&session->storage_sets, item);
        if (item->set != nullptr) KovCS_StorageSetFree(item->set);
        std::free(item);
    }
    session->storage_sets = CsList<CsvStorageSetItem>{};
}
