// The update and delete of single documents' index rows (requests 56, 157,
// 55 and 159): the client stubs, and the server handler that walks the
// documents in runs of one segment table, changes each row under the
// group's load lock and keeps the segment's catalogue row up to date.
//
// The row statements are the database layer's (KovDB_DocUpdate,
// KovDB_DocDelete). Each document names its segment table; that name comes
// from the client and is resolved through the segment catalogue of the
// group before any statement runs (KovCSP_SegmentByName). The unit of work
// is committed after every 5,000 documents of a run and at the run's end,
// so a failure rolls back only the documents since the last commit; the
// messages name only the documents of a request that succeeded.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/zelseg.h"
#include "platform/zelcfg.h"
#include "platform/zeldate.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_route.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Document permissions of the caller's row: delete, update.
constexpr std::uint16_t kPermDelete = 0x4;
constexpr std::uint16_t kPermUpdate = 0x8;
// Type bit of a group whose records go through the record exit.
constexpr std::uint16_t kTypeRecordExit = 0x100;
// Mask bit of the group's segment field.
constexpr std::uint16_t kFieldSegment = 0x4;
// Record-exit operations.
constexpr std::int32_t kFrmUpdate = 5;
constexpr std::int32_t kFrmDelete = 6;
// Capability bits of a peer that takes many documents in one request.
constexpr KovConnectFlags2 kPeerUpdateMany = 0x100000;
constexpr KovConnectFlags2 kPeerDeleteMany = 0x200000;
// Documents of a run between two commits.
constexpr std::uint32_t kCommitDocs = 5000;

constexpr int kMsgUpdate = KovMSGS_IndexOf(80);
constexpr int kMsgDelete = KovMSGS_IndexOf(79);

bool SameTable(const KovDoc& a, const KovDoc& b) {
    return std::strncmp(a.table_name, b.table_name, sizeof a.table_name) == 0;
}

// One update (with new documents) or delete on this server.
class Change {
  public:
    Change(KovServer* server, KovApplGroup* group, std::uint16_t count, KovDoc* docs,
           KovDoc* new_docs, bool updating)
        : server_(server),
          group_(group),
          count_(count),
          docs_(docs),
          new_docs_(new_docs),
          updating_(updating),
          system_log_(KovCSP_IsSystemLogGroup(group) ? 1 : 0),
          changed_(count, 0) {
        for (std::uint16_t i = 0; i < group->field_count; ++i) {
            if (group->fields[i].mask & kFieldSegment) {
                seg_field_ = i;
                break;
            }
        }
    }

    KovCS Run();

  private:
    bool Updating() const { return updating_; }
    KovCS Exit(std::vector<std::int32_t>* through);
    KovCS OneRun(std::uint16_t first, std::uint16_t end, const std::vector<std::int32_t>& through);
    KovCS Flush(KovSegment* seg, std::uint32_t* since);
    void Messages();

    KovServer* server_;
    KovApplGroup* group_;
    std::uint16_t count_;
    KovDoc* docs_;
    KovDoc* new_docs_;
    bool updating_;
    int system_log_;
    int seg_field_ = -1;
    std::vector<char> changed_;
    // The new segment-field values of the changes since the last commit.
    bool widened_ = false;
    KovDateType low_ = 0;
    KovDateType high_ = 0;
};

// The record exit's verdict on each document: non-zero lets it through.
KovCS Change::Exit(std::vector<std::int32_t>* through) {
    through->assign(count_, 1);
    if (!(group_->type & kTypeRecordExit)) return 0;
    std::fill(through->begin(), through->end(), 0);
    return KovCSX_FRM(server_, Updating() ? kFrmUpdate : kFrmDelete, group_, nullptr, nullptr,
                      nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                      static_cast<std::int16_t>(count_), docs_, new_docs_, nullptr,
                      through->data());
}

// Records the changes since the last commit in the segment's row and
// commits them.
KovCS Change::Flush(KovSegment* seg, std::uint32_t* since) {
    seg->last_update = KovDate_GetCurrent('Z');
    if (widened_) {
        if (low_ < seg->start_date) seg->start_date = low_;
        if (high_ > seg->stop_date) seg->stop_date = high_;
        widened_ = false;
    }
    const auto n = static_cast<std::int32_t>(*since);
    *since = 0;
    const KovCS rc =
        KovDB_SegmentUpdate(server_, seg, system_log_, 0, Updating() ? n : 0, Updating() ? 0 : n);
    return KovDB_Commit(server_, rc, __FILE__, __LINE__);
}

// The documents first .. end - 1, all of one segment table.
KovCS Change::OneRun(std::uint16_t first, std::uint16_t end,
                     const std::vector<std::int32_t>& through) {
    KovSegment seg{};
    KovCS rc = KovCSP_SegmentByName(server_, group_, docs_[first].table_name, &seg);
    if (rc != 0) return KovDB_Commit(server_, rc, __FILE__, __LINE__);
    const KovCSP_LoadLock lock(group_, KovDB_IsDatabase() != 0);
    const KovCSApplGroupCatalog* catalog = KovCSP_ApplGroupCatalog();
    std::uint32_t done = 0;
    std::uint32_t since = 0;
    for (std::uint16_t i = first; i < end; ++i) {
        if (through[i] == 0) continue;
        if (Updating()) {
            rc = KovDB_DocUpdate(server_, group_, &seg, &docs_[i], &new_docs_[i]);
        } else {
            rc = KovDB_DocDelete(server_, group_, &seg, &docs_[i]);
            if (rc == 0) {
                rc = catalog == nullptr || catalog->ann_delete == nullptr
                         ? kKovCSFailed
                         : KovCSP_NoneIsSuccess(catalog->ann_delete(
                               server_, group_, 0, nullptr, &docs_[i], nullptr, nullptr, 0, 0));
            }
        }
        if (rc != 0) return KovDB_Commit(server_, rc, __FILE__, __LINE__);
        changed_[i] = 1;
        ++since;
        if (Updating() && seg_field_ >= 0 && docs_[i].values != nullptr &&
            new_docs_[i].values != nullptr) {
            const char type = group_->fields[seg_field_].type;
            const KovDateType before = KovCSP_SegFilterValue(type, docs_[i].values[seg_field_]);
            const KovDateType after = KovCSP_SegFilterValue(type, new_docs_[i].values[seg_field_]);
            if (after != before) {
                if (!widened_ || after < low_) low_ = after;
                if (!widened_ || after > high_) high_ = after;
                widened_ = true;
            }
        }
        if (++done % kCommitDocs == 0) {
            rc = Flush(&seg, &since);
            if (rc != 0) return rc;
        }
    }
    return since != 0 ? Flush(&seg, &since) : 0;
}

void Change::Messages() {
    const std::uint32_t log = KovCSP_GroupLogFlags(server_, group_);
    if (!(log & (Updating() ? kKovAGLogUpdate : kKovAGLogDelete))) return;
    const auto* name = static_cast<const char*>(group_->name);
    const int agid = static_cast<int>(group_->agid);
    for (std::uint16_t i = 0; i < count_; ++i) {
        if (!changed_[i]) continue;
        char before[kKovCSLogFieldsSize];
        KovCSP_LogFields(group_, &docs_[i], before);
        if (Updating()) {
            char after[kKovCSLogFieldsSize];
            KovCSP_LogFields(group_, &new_docs_[i], after);
            KovCSP_DocMsg(server_, kMsgUpdate, docs_[i].handle, name, agid,
                          static_cast<const char*>(before), static_cast<const char*>(after));
        } else {
            KovCSP_DocMsg(server_, kMsgDelete, docs_[i].handle, name, agid,
                          static_cast<const char*>(before));
        }
    }
}

KovCS Change::Run() {
    const std::uint16_t right = Updating() ? kPermUpdate : kPermDelete;
    if (!(group_->id_applgroup.doc_perms & right)) return kKovCSNotAuthorised;
    if (count_ == 0) return 0;
    if (docs_ == nullptr || (Updating() && new_docs_ == nullptr)) return kKovCSNotPossible;
    KovCS rc = KovDB_Init(server_);
    if (rc != 0) return rc;
    std::vector<std::int32_t> through;
    rc = Exit(&through);
    for (std::uint16_t first = 0; rc == 0 && first < count_;) {
        std::uint16_t end = first + 1;
        while (end < count_ && SameTable(docs_[end], docs_[first])) ++end;
        rc = OneRun(first, end, through);
        first = end;
    }
    rc = KovDB_Term(server_, rc);
    if (rc == 0) Messages();
    return rc;
}

// The request on a remote connection: all documents at once when the
// peer takes them, else one request per document until one fails.
KovCS Send(KovServer* server, KovApplGroup* group, std::uint16_t count, KovDoc* docs,
           KovDoc* new_docs, bool updating) {
    const KovConnectFlags2 many = updating ? kPeerUpdateMany : kPeerDeleteMany;
    const std::uint16_t step = (server->conn.flags2 & many) ? count : 1;
    KovCS rc = 0;
    for (std::uint16_t i = 0; rc == 0 && (i < count || (i == 0 && count == 0)); i += step) {
        const std::uint16_t n = count == 0 ? 0 : std::min<std::uint16_t>(step, count - i);
        rc = KovCSP_SendWithGroup(server, updating ? XPORT_DOC_UPDATE1 : XPORT_DOC_DELETE1, group,
                                  [&](KovXportClientArgs& args) {
                                      if (updating) {
                                          args.body.doc_pairs = {n, docs + i, new_docs + i};
                                      } else {
                                          args.body.doc_count = n;
                                          args.body.docs = docs + i;
                                      }
                                  });
        if (step == 0) break;
    }
    return rc;
}

KovCS Run(KovServer* server, KovApplGroup* group, std::uint16_t count, KovDoc* docs,
          KovDoc* new_docs, bool updating) {
    // The entry and exit are the requesting connection's; the work runs on
    // the group's server.
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    KovServer* on = group->owner != nullptr ? group->owner : server;
    rc = KovCSP_LocalOrRemote(
        on,
        [&] {
            Change change(on, group, count, docs, new_docs, updating);
            return change.Run();
        },
        [&] { return Send(on, group, count, docs, new_docs, updating); });
    rc = KovCS_Shutdown(server, rc);
    KovCS_CancelClear(server);
    return rc;
}

}  // namespace

KovCS KovCS_DocUpdate(KovServer* server, KovApplGroup* group, std::uint16_t count, KovDoc* old_docs,
                      KovDoc* new_docs) {
    return Run(server, group, count, old_docs, new_docs, true);
}

KovCS KovCS_DocDelete(KovServer* server, KovApplGroup* group, std::uint16_t count, KovDoc* docs) {
    return Run(server, group, count, docs, nullptr, false);
}
