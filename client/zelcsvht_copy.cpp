// Copied hits: a hit copied out of its list into a record the application
// provides, so that it stays readable after its list is freed.
//
// The record's room holds copies of the hit node, its application group,
// its application, its document and the document's handle, and every
// pointer among them points into the room, so that the copied node is a
// hit handle the getters take. What the copy allocates is its own: the
// group's field definitions, the value slots with a duplicate of every
// text value, the application's parameter text and the user's private
// view text, and the handle's text (a handle text kept by reference would
// dangle once the list is freed). The rest of what the group and the
// application point at (choice lists, the other application texts) stays
// the open folder's.

#include <cstdlib>
#include <cstring>

#include "client/zelcsvfl.h"
#include "client/zelcsvht.h"
#include "wire/zelxdrcs_doc.h"

namespace {

// What the record's room holds.
struct CopiedHitRoom {
    CsvHit node;
    KovApplGroup group;
    KovAppl appl;
    KovDoc doc;
    KovDocHandle handle;
};
static_assert(sizeof(CopiedHitRoom) <= sizeof(CsvCopiedHit::room),
              "the application's record has room for the copies");
static_assert(alignof(CopiedHitRoom) <= alignof(CsvCopiedHit), "the room is aligned for them");

CopiedHitRoom* RoomOf(CsvCopiedHit* copy) {
    return reinterpret_cast<CopiedHitRoom*>(copy->room.bytes);
}

// A duplicate of `text` into *out (null stays null); false when memory
// runs out.
bool Dup(const char* text, char** out) {
    *out = nullptr;
    return text == nullptr || (*out = strdup(text)) != nullptr;
}

// Frees what the copy in `room` allocated; its pointers become null.
void FreeCopies(CopiedHitRoom* room) {
    const KovApplGroup& group = room->group;
    if (KovField* values = room->doc.values) {
        for (int f = 0; group.fields != nullptr && f < group.field_count; ++f) {
            if (CsIsTextType(group.fields[f].type)) std::free(values[f].str);
        }
        std::free(values);
        room->doc.values = nullptr;
    }
    std::free(room->group.fields);
    room->group.fields = nullptr;
    std::free(room->appl.fixed_view);
    room->appl.fixed_view = nullptr;
    std::free(room->appl.id_appl.user_view);
    room->appl.id_appl.user_view = nullptr;
    std::free(room->handle.text);
    room->handle.text = nullptr;
}

// Fills the copy's own allocations; false when memory runs out (what was
// allocated is then in the room, for FreeCopies).
bool CopyAllocated(CopiedHitRoom* room, const CsvHit& hit) {
    KovApplGroup& group = room->group;
    const int count = hit.group->field_count;
    group.fields = nullptr;
    room->doc.values = nullptr;
    room->appl.fixed_view = room->appl.id_appl.user_view = nullptr;
    if (!Dup(hit.doc->handle != nullptr ? hit.doc->handle->text : nullptr, &room->handle.text))
        return false;
    if (hit.appl != nullptr && (!Dup(hit.appl->fixed_view, &room->appl.fixed_view) ||
                                !Dup(hit.appl->id_appl.user_view, &room->appl.id_appl.user_view)))
        return false;
    if (count <= 0 || hit.group->fields == nullptr) {
        group.field_count = 0;
        return true;
    }
    group.fields = static_cast<KovFieldFixedInfo*>(std::malloc(count * sizeof(KovFieldFixedInfo)));
    if (group.fields == nullptr) return false;
    std::memcpy(group.fields, hit.group->fields, count * sizeof(KovFieldFixedInfo));
    if (hit.doc->values == nullptr) return true;
    room->doc.values = static_cast<KovField*>(std::calloc(count, sizeof(KovField)));
    if (room->doc.values == nullptr) return false;
    for (int f = 0; f < count; ++f) {
        if (!CsIsTextType(group.fields[f].type)) {
            room->doc.values[f] = hit.doc->values[f];
        } else if (!Dup(hit.doc->values[f].str, &room->doc.values[f].str)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int CsvCopyHit(CsvHit* hit, CsvCopiedHit* copy) noexcept {
    if (copy == nullptr) return 0;
    std::memset(copy, 0, sizeof *copy);
    const CsvHit* h = hit != nullptr ? hit->self : nullptr;
    if (h == nullptr || h->doc == nullptr || h->group == nullptr) return 0;
    CopiedHitRoom* room = RoomOf(copy);
    room->node = *h;
    room->group = *h->group;
    if (h->appl != nullptr) room->appl = *h->appl;
    room->doc = *h->doc;
    if (h->doc->handle != nullptr) room->handle = *h->doc->handle;
    if (!CopyAllocated(room, *h)) {
        FreeCopies(room);
        std::memset(copy, 0, sizeof *copy);
        return 0;
    }
    // Every link points into the copy; the copy is in no list.
    room->doc.one_block = ZEL_DOC_PARTS;
    room->doc.handle = &room->handle;
    room->group.appls = h->appl != nullptr ? &room->appl : nullptr;
    room->group.appl_count = h->appl != nullptr ? 1 : 0;
    room->node.self = &room->node;
    room->node.group = &room->group;
    room->node.appl = h->appl != nullptr ? &room->appl : nullptr;
    room->node.doc = &room->doc;
    room->node.prev = room->node.next = nullptr;
    copy->hit = &room->node;
    return 1;
}

void CsvReleaseCopiedHit(CsvCopiedHit* copy) noexcept {
    if (copy == nullptr || copy->hit == nullptr) return;
    FreeCopies(RoomOf(copy));
    std::memset(copy, 0, sizeof *copy);
}
