// The permission predicates (csv_perms.h): bit tests on the permission
// words the server delivered with the session's records, so that an
// application can grey out what the user may not do without asking the
// server. The server checks every operation on its own again.
//
// Words: the user's folder word (named queries); and of an application
// group the administration word (private logical views), the document word
// and the annotation word. A null or stale handle has no words: every
// predicate then answers 0.

#include <cstdint>

#include "client/zelcsvdc.h"
#include "client/zelcsvfl.h"
#include "client/zelcsvht.h"
#include "client/zelcsvlg.h"
#include "zelcsv/csv_perms.h"
#include "zelcsv/csv_session.h"

namespace {

// Folder word.
constexpr std::uint16_t kCreatePublicQueries = 0x20;
constexpr std::uint16_t kCreatePrivateQueries = 0x40;
constexpr std::uint16_t kRetrieveQueries = 0x80;
// Administration word.
constexpr std::uint16_t kPrivateViews = 0x08;
// Document and annotation words.
constexpr std::uint16_t kView = 0x01;
constexpr std::uint16_t kAdd = 0x02;
constexpr std::uint16_t kDelete = 0x04;
constexpr std::uint16_t kUpdate = 0x08;
constexpr std::uint16_t kPrint = 0x10;
constexpr std::uint16_t kCopy = 0x40;
// The share kind of adding a note.
constexpr int kShareAddNote = 3;

int AllOf(std::uint16_t word, std::uint16_t bits) {
    return (word & bits) == bits ? 1 : 0;
}

// The user's words on a group, or none.
struct Words {
    std::uint16_t admin = 0;
    std::uint16_t doc = 0;
    std::uint16_t notes = 0;
};

Words Of(const KovApplGroup* group) {
    if (group == nullptr) return Words{};
    const KovIdApplGroup& id = group->id_applgroup;
    return Words{id.id_perms, id.doc_perms, id.ann_perms};
}

Words OfHit(CsvHit* hit) {
    return Of(CsHitApplGroup(hit));
}

Words OfDoc(CsvDoc* doc) {
    return Of(CsDocApplGroup(CsDoc(doc)));
}

// The folder's group named exactly `name`, or null.
Words OfNamed(CsvFolder* folder, const char* name) {
    const KovFolder* record = CsFolderRecord(folder);
    if (record == nullptr || name == nullptr) return Words{};
    const int group = CsFolderGroupIndex(record, name);
    return group >= 0 ? Of(&record->applgroups[group]) : Words{};
}

std::uint16_t FolderWord(CsvFolder* folder) {
    const KovFolder* record = CsFolderRecord(folder);
    return record != nullptr ? record->id_folder.perms : 0;
}

}  // namespace

// --- Named queries ------------------------------------------------------------------

int CsvPermToRetrieveNQs(CsvFolder* folder) noexcept {
    return AllOf(FolderWord(folder), kRetrieveQueries);
}
int CsvPermToCreatePublicNQs(CsvFolder* folder) noexcept {
    return AllOf(FolderWord(folder), kCreatePublicQueries);
}
int CsvPermToCreatePrivateNQs(CsvFolder* folder) noexcept {
    return AllOf(FolderWord(folder), kCreatePrivateQueries);
}
int CsvPermToCreateNQs(CsvFolder* folder) noexcept {
    return (FolderWord(folder) & (kCreatePublicQueries | kCreatePrivateQueries)) != 0 ? 1 : 0;
}
int CsvPermToDeletePublicNQs(CsvFolder* folder) noexcept {
    return CsvPermToCreatePublicNQs(folder);
}
int CsvPermToDeletePrivateNQs(CsvFolder* folder) noexcept {
    return CsvPermToCreatePrivateNQs(folder);
}

// --- Logical views ----------------------------------------------------------------------

int CsvPermToRetrieveLogViews() noexcept {
    return 1;
}
int CsvPermToCreatePrivateLogViews(CsvDoc* doc) noexcept {
    return AllOf(OfDoc(doc).admin, kPrivateViews);
}
int CsvPermToCreatePrivateLogViewsForHit(CsvHit* hit) noexcept {
    return AllOf(OfHit(hit).admin, kPrivateViews);
}
int CsvPermToDeletePrivateLogViews(CsvDoc* doc) noexcept {
    return CsvPermToCreatePrivateLogViews(doc);
}
int CsvPermToResetLogView(CsvDoc* doc) noexcept {
    return CsvPermToCreatePrivateLogViews(doc);
}
int CsvPermToChangeDefaultLogView(CsvDoc* doc) noexcept {
    return CsvPermToCreatePrivateLogViews(doc);
}
int CsvPermToChangeDefaultLogViewForHit(CsvHit* hit) noexcept {
    return CsvPermToCreatePrivateLogViewsForHit(hit);
}

// --- Documents ------------------------------------------------------------------------

int CsvPermToViewHit(CsvHit* hit) noexcept {
    return AllOf(OfHit(hit).doc, kView);
}
int CsvPermToRetrieveHit(CsvHit* hit) noexcept {
    return AllOf(OfHit(hit).doc, kView | kCopy);
}
int CsvPermToPrintHit(CsvHit* hit) noexcept {
    return AllOf(OfHit(hit).doc, kPrint);
}
int CsvPermToDeleteHit(CsvHit* hit) noexcept {
    return AllOf(OfHit(hit).doc, kDelete);
}
int CsvPermToUpdateHit(CsvHit* hit) noexcept {
    return AllOf(OfHit(hit).doc, kUpdate);
}
int CsvPermToUpdateDoc(CsvDoc* doc) noexcept {
    return AllOf(OfDoc(doc).doc, kUpdate);
}
int CsvPermToPrintDoc(CsvDoc* doc) noexcept {
    return AllOf(OfDoc(doc).doc, kPrint);
}
int CsvPermToCopyFromDoc(CsvDoc* doc) noexcept {
    return AllOf(OfDoc(doc).doc, kCopy);
}
int CsvPermToAddDoc(CsvFolder* folder, const char* group_name) noexcept {
    return AllOf(OfNamed(folder, group_name).doc, kAdd);
}

// --- Notes -------------------------------------------------------------------------------

int CsvPermToViewNotes(CsvDoc* doc) noexcept {
    return AllOf(OfDoc(doc).notes, kView);
}
int CsvPermToViewNotesForHit(CsvHit* hit) noexcept {
    return AllOf(OfHit(hit).notes, kView);
}
int CsvPermToAddNotes(CsvDoc* doc) noexcept {
    CsvDoc* d = CsDoc(doc);
    if (d == nullptr || AllOf(OfDoc(d).notes, kAdd) == 0) return 0;
    return CsvAllowsAddingAnnToDocWithShare(d->session, d, kShareAddNote) != 0 ? 1 : 0;
}
int CsvPermToAddNotesForHit(CsvServer* session, CsvHit* hit) noexcept {
    if (AllOf(OfHit(hit).notes, kAdd) == 0) return 0;
    return CsvAllowsAddingAnnToHitWithShare(session, hit, kShareAddNote) != 0 ? 1 : 0;
}
int CsvPermToDeleteNotes(CsvDoc* doc) noexcept {
    return AllOf(OfDoc(doc).notes, kDelete);
}
int CsvPermToDeleteNotesForHit(CsvHit* hit) noexcept {
    return AllOf(OfHit(hit).notes, kDelete);
}
int CsvPermToUpdateNotes(CsvDoc* doc) noexcept {
    return AllOf(OfDoc(doc).notes, kUpdate);
}
int CsvPermToUpdateNotesForHit(CsvHit* hit) noexcept {
    return AllOf(OfHit(hit).notes, kUpdate);
}
int CsvPermToCopyFromNotes(CsvDoc* doc) noexcept {
    return AllOf(OfDoc(doc).notes, kCopy);
}

// --- Whole words ------------------------------------------------------------------------

std::uint16_t CsvGetAGDocPerms(CsvFolder* folder, const char* group_name) noexcept {
    return OfNamed(folder, group_name).doc;
}
std::uint16_t CsvGetAGIdPerms(CsvFolder* folder, const char* group_name) noexcept {
    return OfNamed(folder, group_name).admin;
}
std::uint16_t CsvGetDocPermsForHit(CsvHit* hit) noexcept {
    return OfHit(hit).doc;
}
std::uint16_t CsvGetNotePermsForHit(CsvHit* hit) noexcept {
    return OfHit(hit).notes;
}
