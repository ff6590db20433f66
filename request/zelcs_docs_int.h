// The private routines of the document requests: the exits' view of a
// document and a document's values as text (zelcs_docrec.cpp) and the
// pieces of the document search
// (zelcs_docquery.cpp, zelcs_docsearch.cpp), declared for one another and
// for the tests.

#ifndef REQUEST_ZELCS_DOCS_INT_H_
#define REQUEST_ZELCS_DOCS_INT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "db/zeldoc.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "wire/zelxport_ops.h"

// --- Document values (zelcs_docrec.cpp) --------------------------------------

// How a field value of type 'D' is written as text: "%e", as application
// aliases are compared with it, or "%.2f", as messages and reports show
// it.
enum class KovCSP_DoubleText { kExponent, kTwoDecimals };

// Appends the value of a field of type letter `type` to *out as text: 'N'
// "%hd", 'I' "%d", 'B' "%lld", 'D' as `form` says, 'S' the text itself
// (nothing when absent). False, with nothing appended, for another type.
bool KovCSP_AppendFieldText(char type, const KovField& value, KovCSP_DoubleText form,
                            std::string* out);

// The application of a hit: with an application field (index
// `appl_field`, equal to the field count when there is none) and more than
// one application, the first whose alias equals the hit's value of that
// field as text (KovCSP_AppendFieldText, 'D' written "%e"); otherwise the
// first application. Null when none.
KovAppl* KovCSP_FindAppl(const KovApplGroup* group, std::uint16_t appl_field, const KovDoc* hit);

// --- Document search ----------------------------------------------------------

// Extra bytes that leave the hit records to the database layer.
inline constexpr std::uint32_t kKovDocNoHitRecords = 0xFFFFFFFF;

// Shortens, in place, every run of white space of a search condition to
// its first character; spans between backslashes (the values of the
// parameter form) stay as they are. Null is accepted.
void KovCSP_ModSql(char* where);

// Keeps a hit only when one of its annotations matches `search`: sets the
// hit's annotation flag from whether it has any ('Y' or 'N') and returns
// 0 when one matched, 11 when none did, or the annotation query's failure.
KovCS KovCSP_CheckAnnSearch(KovServer* server, KovApplGroup* group, KovAnnSearch* search,
                            KovDoc* hit);
// The annotation query's row callback of KovCSP_CheckAnnSearch; its data
// is a KovCSP_AnnMatch. Counts the annotation as seen and, when it
// matches, as matching; always 1 (the annotation is not kept).
struct KovCSP_AnnMatch {
    std::int32_t seen;
    std::int32_t matched;
    const KovAnnSearch* search;
};
int KovCSP_DocQueryAnnFunc(void* data, void* row);

// Fills in a hit's details before it is delivered: the annotation flag
// when `ann_wanted` is 'Y' and the flag is neither 'Y' nor 'N', and, with
// `options` bit 0x10 and a storage set, the stored-object status of a hit
// whose application keeps data. The status is cleared first; a failed
// status query leaves it 0. 0 or the annotation count's failure.
KovCS KovCSP_CheckDocInfo(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                          std::uint16_t appl_field, std::uint8_t options, char ann_wanted,
                          KovDoc* hit);

// The hits of a text search waiting for their storage node: one entry per
// primary node, the newest entry first. `hits` and `found` grow by the
// batch size.
struct KovDocNodeBatch {
    KovNid nid;
    std::uint32_t alloc;
    std::uint32_t used;
    KovDoc** hits;
    std::uint8_t* found;
    KovDocNodeBatch* next;
};

// Appends `hit` (kept by the list from now on) to the entry of its primary
// node, making the entry when there is none; arrays grow by `batch`. 0, or
// 9 when memory runs out (the hit then stays the caller's).
KovCS KovCSP_DocNodeListAdd(KovDocNodeBatch** list, KovDoc* hit, std::uint32_t batch);

// Runs the text search over every entry of *list and delivers the hits
// found (after KovCSP_CheckDocInfo) to `row`; frees the list and sets it
// null. Entries whose node is not in `set` are skipped. 0 or the first
// failure.
KovCS KovCSP_DocSearchNodeList(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                               KovTextSearch* text_search, std::uint16_t appl_field,
                               std::uint8_t options, char ann_wanted, KovCSRowCallback row,
                               KovDocNodeBatch** list);

// The state the storage layer's callbacks share during the search of one
// entry.
struct KovCSP_DocSearchData {
    KovApplGroup* group;
    KovApplGroup* send_group;  // handed over with the first hit only, then null
    KovDocNodeBatch* entry;
    std::uint16_t appl_field;
    std::uint32_t position;    // the next hit of the entry to look at
    const KovAppl* last_appl;  // the application handed over last
    std::uint32_t found;       // hits reported found
};
// Next-document callback: the entry's next hit of an application that
// keeps text ('A', 'L', 'R', 'S'; a hit without application goes too), its
// application when it differs from the last one handed over, the group
// with the first hit, and its position; a null hit at the end. Always 0.
int KovCSP_DocSearchFunc(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc,
                         std::uint32_t* index);
// Found callback: records the found flag of the hit at `index` (ignored
// beyond the entry's hits) and counts it. Always 0.
int KovCSP_DocSearchFoundFunc(void* data, std::uint32_t index, std::int32_t hits);
// The bulk search each node's hits are handed to: KovCS_DocBulkSearch
// unless another is installed (null puts it back). Lets the batches be
// watched without the disk cache and the stored objects a real search
// reads.
using KovCSP_DocBulkSearchFunc = KovCS (*)(KovServer* server, KovTextSearch* text_search,
                                           KovCSBulkSearchDocFunc next_doc,
                                           KovCSBulkFoundFunc found);
void KovCSP_SetDocBulkSearch(KovCSP_DocBulkSearchFunc search);

// Frees every hit still in the list, the arrays and the entries; null is
// accepted.
void KovCSP_DocNodeListFree(KovApplGroup* group, KovDocNodeBatch* list);

// --- Index changes (zelcs_docload.cpp, zelcs_docchange.cpp) ---------------

// Whether `group` is the "System Log" group (the load lock serves it from a
// slot of its own).
bool KovCSP_IsSystemLogGroup(const KovApplGroup* group);

// Holds the load lock of a group (or, with `special`, the special lock)
// for as long as it lives; `take` false holds nothing (a connection
// without a database).
class KovCSP_LoadLock {
  public:
    KovCSP_LoadLock(const KovApplGroup* group, bool take, int special = 0);
    ~KovCSP_LoadLock();
    KovCSP_LoadLock(const KovCSP_LoadLock&) = delete;
    KovCSP_LoadLock& operator=(const KovCSP_LoadLock&) = delete;

  private:
    int agid_;
    int system_log_;
    int special_;
    bool held_;
};

// Whether `name` has the form of a load id: 1 to 6 digits, then three
// capitals, at most 9 characters in all (what may follow a group's
// agid_name in a segment table's name).
bool KovCSP_LoadIdName(const char* name);

// The segment row of a table that a client named: a name of 1 to 18
// capitals and digits that the segment catalogue holds exactly once for
// the group (none: 11; more than one: 6), present and not exported (else
// message 168 and 10). Nothing else is run before the name is checked.
// Runs inside the caller's unit of work.
KovCS KovCSP_SegmentByName(KovServer* server, const KovApplGroup* group, const char* table_name,
                           KovSegment* segment);

// KovCS_DocUnLoad on this server without the load rows: the index rows
// and annotations of the loads go, their rows in the load table stay for
// the caller, which deletes them (KovDB_LoadDelete) only once the loads'
// stored objects are gone too, so that a failed removal of the objects
// leaves the loads to be found again. Runs inside the caller's operation.
KovCS KovCSP_DocUnLoadIndex(KovServer* server, KovApplGroup* group, std::uint16_t count,
                            KovLoad* loads, std::uint32_t* rows);

// Posts message `index` of one document after its change has been
// committed: the values (typed as KovCS_Post takes them), attached to the
// document's handle with document flag 'D'. The message's own result is
// not looked at: the change stands.
template <typename... Inserts>
void KovCSP_DocMsg(KovServer* server, int index, KovDocHandle* handle, Inserts... inserts) {
    KovMsgField fields[kKovMsgMaxFields] = {};
    int n = 0;
    (KovMsgP_Put(fields, &n, inserts), ...);
    (void)KovMsg(server, index, n, fields, handle, 'D', nullptr);
}

// --- Document retrieval -------------------------------------------------------

// The storage layer's document retrieval (KovCSSM_DocGet) as the request
// operation calls it; a test may put a stand-in in its place (null puts the
// storage layer's back).
typedef KovCS (*KovCSDocReader)(KovServer* server, KovApplGroup* group, KovAppl* appl,
                                KovStorageNode* node, KovDoc* doc, char data_type, char transfer,
                                KovResHandle* res_handle, int no_exit, std::uint32_t extra_offset,
                                std::uint32_t length_override, void* bridge_value,
                                KovSMLocationFlags* flags, KovCSDataCallback out);
void KovCS_SetDocReader(KovCSDocReader reader);
// The retrieval's check that the caller may have the bytes a hit's handle
// names (from `offset` for `length`) as the request operation makes it; a
// test of the retrieval's other steps may put a stand-in in its place
// (null puts the real one back). 0, 13 or a failure.
typedef KovCS (*KovCSDocBytesCheck)(KovServer* server, KovApplGroup* group, KovAppl* appl,
                                    KovStorageNode* node, const KovDoc* doc, std::uint32_t offset,
                                    std::uint32_t length);
void KovCSP_SetDocBytesCheck(KovCSDocBytesCheck check);

#endif  // REQUEST_ZELCS_DOCS_INT_H_
