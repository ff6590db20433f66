// Folder searches as their two units share them: the state of the search a
// session runs, the row callbacks that turn delivered documents into hits,
// and the pieces of one group's query that both the criteria search
// (zelcsvfl_search.cpp) and the search with the caller's own condition
// (zelcsvfl_sql.cpp) send: the row limit, the sort text and the query
// itself.
//
// Values a user types reach the server only as literals: numbers and dates
// are written from the values they read as, never from their texts, and
// every text is written between single quotes with each quote inside
// doubled. The parameter form (CsvConvertSqlString) carries no literal it
// cannot give back exactly; such a condition goes in its plain form.

#ifndef CLIENT_ZELCSVFL_SEARCH_H_
#define CLIENT_ZELCSVFL_SEARCH_H_

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/zelcsvfl.h"
#include "client/zelcsvht.h"
#include "zelcsv/csv_search.h"

// One value of a criterion as a search writes it: a private copy of its
// text and what it reads as.
struct CsvCritValue {
    std::string text;
    CsCritValue read;
};

// A document held for the latest criterion until its group's query ends.
struct CsLatestDoc {
    KovDoc* doc;
    KovApplGroup* group;
    std::int32_t group_index;
    std::int32_t appl_id_field;
};

// The hits of a list by a hash of their handle and values: an open
// addressing table in one array, so that indexing a list and looking a
// document up cost a few memory reads and no allocation per hit.
class CsHitIndex {
  public:
    CsHitIndex() = default;
    CsHitIndex(const CsHitIndex&) = delete;
    CsHitIndex& operator=(const CsHitIndex&) = delete;
    ~CsHitIndex();

    // Makes room for `count` hits in all (std::bad_alloc when memory runs
    // out).
    void Reserve(std::size_t count);
    void Add(std::uint64_t hash, CsvHit* hit);
    // Calls `same(hit)` for each hit of the hash until it returns true;
    // whether one did.
    template <typename Same>
    bool Find(std::uint64_t hash, Same same) const {
        if (size_ == 0) return false;
        const std::size_t mask = size_ - 1;
        for (std::size_t i = hash & mask; slots_[i].hit != nullptr; i = (i + 1) & mask) {
            if (slots_[i].hash == hash && same(slots_[i].hit)) return true;
        }
        return false;
    }

  private:
    struct Slot {
        std::uint64_t hash;
        CsvHit* hit;  // null: free
    };
    // A power of two of them, at most half used.
    Slot* slots_ = nullptr;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};

// The search a session runs (CsSearchContext::run), from its start to its
// last group.
struct CsSearchRun {
    CsvFolder* folder = nullptr;
    std::int32_t limit = -1;  // the hit limit of this search; negative: none
    bool sort_keys = true;    // hits are inserted by the folder's sort order
    CsvSearchHitCallback hit_callback = nullptr;
    int latest_field = -1;            // folder field of the latest criterion, else -1
    std::vector<CsLatestDoc> latest;  // documents of the current group held for it
    // When appending with duplicate suppression: the listed hits by a hash
    // of their handle and values, so that a new document is compared only
    // with the hits that may equal it.
    bool suppress = false;
    CsHitIndex listed;
};

// Reasons of a search's own failures.
inline constexpr int kCsReasonNoCriterion = 38;
inline constexpr int kCsReasonRequired = 39;
inline constexpr int kCsReasonTooLong = 40;
inline constexpr int kCsReasonBetweenValues = 41;
inline constexpr int kCsReasonNoGroupLeft = 46;
inline constexpr int kCsReasonLatest = 47;
inline constexpr int kCsReasonHitLimit = 48;
inline constexpr int kCsReasonOperator = 78;

// Longest condition text a group's query takes.
inline constexpr std::size_t kCsConditionSize = 32000;

// The first group field whose mask has bit 0x8, or -1.
int CsApplIdField(const KovApplGroup* group);

// A hash of a document's group, handle and values: documents that
// KovCS_DocCmp finds equal have equal hashes.
std::uint64_t CsDocHash(const KovApplGroup* group, const KovDoc* doc);

// Starts a search of `folder` in the session: the run, the entry, the
// append flag (the folder's hits destroyed without it), the found counter,
// the hit callback and the limit (`limit_override` when non-zero, else the
// folder's). Returns the run, which CsEndSearch ends.
CsSearchRun* CsBeginSearch(CsvServer* session, CsvFolder* folder, bool append,
                           std::int32_t limit_override, CsvSearchHitCallback hit_callback);
void CsEndSearch(CsvServer* session);
// Makes group `index` of the folder the search's current group.
void CsSetSearchGroup(CsvServer* session, int index);

// The row limit of a group's query: the remaining hit limit, plus one row
// that shows an overflow unless `no_overflow_row`; 0 (none) when the client
// may drop rows or there is no limit.
std::int32_t CsRowLimit(CsvServer* session, bool no_overflow_row);

// Whether the server sorts a search's hits: the client sorts while hits
// arrive, and the caller (`asked`) or the folder asks the server to.
bool CsServerSorts(const KovFolder* record, bool asked);

// The sort text of group `group` from the folder's sort order (empty: the
// server does not sort); `*client_sorts` is set when a sort field of type
// G or E that the group does not map leaves the sorting to the client.
std::string CsSortText(CsvFolder* folder, int group, bool* client_sorts);

// Runs one group's query with the session's current group and converts its
// result (kind 2); result 2 of a reached limit becomes 2/48 with the
// limit as insert. `sorted_by_server` appends the group's hits in the
// server's order.
CsvStatus CsRunGroupQuery(CsvServer* session, const char* condition, KovDBSeg* segment,
                          KovTextSearch* terms, KovAnnSearch* note, char note_search,
                          const char* sort_text, bool sorted_by_server, bool no_overflow_row,
                          std::int32_t* count, CsvYieldFunction yield);

// The row callbacks of a search (KovCSRowCallback: 0 keeps the document).
int DocQueryCallback(void* session, void* doc);
int LatestDocQueryCallback(void* session, void* doc);

// A new segment selection: type 'B', BETWEEN, low -1.
KovDBSeg CsEmptySegmentSelection();

#endif  // CLIENT_ZELCSVFL_SEARCH_H_
