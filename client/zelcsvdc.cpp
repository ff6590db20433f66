// The open-document record of a hit: made with its private copies of the
// hit's document and handle, put on the session's list, sharing the notes
// list of the hit's other open documents, and freed (see zelcsvdc.h).

#include "client/zelcsvdc.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "client/zelcsvht.h"

namespace {

// Another open document of the session for the same hit, or null.
CsvDoc* SiblingOf(const CsvDoc* doc) {
    if (doc->hit == nullptr) return nullptr;
    for (CsvDoc* d = doc->session->open_docs.first; d != nullptr; d = d->next) {
        if (d != doc && d->hit == doc->hit) return d;
    }
    return nullptr;
}

}  // namespace

CsvDoc* CsAllocateDoc(CsvServer* session, CsvHit* hit, KovApplGroup* group, KovAppl* appl,
                      const KovDoc* kov) {
    auto* doc = static_cast<CsvDoc*>(std::calloc(1, sizeof(CsvDoc)));
    if (doc == nullptr) return nullptr;
    doc->session = session;
    doc->hit = hit;
    doc->group = group;
    doc->appl = appl;
    if (hit != nullptr) {
        doc->entry = nullptr;
        doc->group_index = hit->group_index;
    }
    if (kov != nullptr) {
        doc->doc = *kov;
        doc->doc.values = nullptr;  // the values stay the hit's
        if (kov->handle != nullptr) {
            doc->handle = *kov->handle;
            doc->handle.text = nullptr;
            if (kov->handle->text != nullptr &&
                (doc->handle.text = strdup(kov->handle->text)) == nullptr) {
                std::free(doc);
                return nullptr;
            }
        }
    }
    doc->doc.handle = &doc->handle;
    if (doc->handle.annot == '\0') doc->handle.annot = 'U';
    if (CsvDoc* sibling = SiblingOf(doc)) {
        doc->notes = sibling->notes;
        doc->handle.annot = sibling->handle.annot;
    } else if ((doc->notes = new (std::nothrow) CsvNoteList) == nullptr) {
        std::free(doc->handle.text);
        std::free(doc);
        return nullptr;
    }
    CsLinkLast(&session->open_docs, doc);
    return doc;
}

void CsFreeDoc(CsvDoc* doc) {
    if (doc == nullptr) return;
    if (CsvDoc* sibling = SiblingOf(doc)) {
        for (CsvNoteItem* n = doc->notes->first; n != nullptr; n = n->next) {
            if (n->doc == doc) n->doc = sibling;
        }
    } else {
        DestroyNotes(doc->notes);
        delete doc->notes;
    }
    CsUnlink(&doc->session->open_docs, doc);
    std::free(doc->handle.text);
    std::free(doc);
}

CsvDoc* CsDoc(CsvDoc* handle) {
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
    return doc->group != nullptr ? doc->group->id_applgroup.id_perms : 0;
}

std::uint16_t CsDocNotePerms(const CsvDoc* doc) {
    return doc->group != nullptr ? doc->group->id_applgroup.ann_perms : 0;
}
