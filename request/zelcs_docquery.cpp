// The document search (requests 59, 100, 112 and 162): the client stub,
// and the server handler that chooses the segment tables, runs the query
// and record exits, streams the hits one at a time to the row callback and
// logs the query and its timing. A group read through another connection
// (its owner link) is searched on that connection, with the row callback
// getting that connection's callback user data. The statement over the segment tables is
// the database layer's (KovDB_DocQuery); what happens to each hit after it
// is found (annotation search, details, text search) is
// zelcs_docsearch.cpp's.
//
// Memory stays flat however many hits there are: one hit record is filled
// at a time, reused when nobody kept it, and the unit of work is committed
// every 1,000 rows. Only a text search holds hits, up to one batch per
// storage node.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/zelseg.h"
#include "platform/zelcfg.h"
#include "platform/zelutils.h"
#include "request/zelcs.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_route.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Type bit of a group whose records go through the record exit.
constexpr std::uint16_t kRecordExit = 0x100;
// Mask bit of the group's application field.
constexpr std::uint16_t kApplField = 0x8;
// Option bit that asks for the stored-object status of each hit.
constexpr std::uint8_t kOptObjectStatus = 0x10;
// Record-exit operations: the query, and each hit (progress 1) or the end
// of the hits (progress 0).
constexpr std::int32_t kFrmQuery = 3;
constexpr std::int32_t kFrmHit = 7;
// The unit of work is committed after this many rows.
constexpr std::int32_t kCommitRows = 1000;
// Hits a text search sends to a node's server at once: one, or a hundred
// from the server's own connection records.
constexpr std::uint32_t kSmallBatch = 1;
constexpr std::uint32_t kLargeBatch = 100;

constexpr int kMsgQuery = KovMSGS_IndexOf(65);
constexpr int kMsgSegmentMissing = KovMSGS_IndexOf(168);
constexpr int kMsgQueryTime = KovMSGS_IndexOf(226);

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// The texts the query messages name, each absent one empty.
struct QueryTexts {
    const char* where;
    const char* restriction;
    const char* text_search;
    const char* order_by;
    std::string count;  // "*" for a count, else the hit limit or empty
};

// The search's state on the server, released by its destructor on every
// way out.
class Search {
  public:
    Search(KovServer* server, KovApplGroup* group) : server_(server), group_(group) {
        saved_restriction_ = group->id_applgroup.q_restrict;
    }
    ~Search() {
        KovCS_DocFree(group_, hit_);
        KovCS_SegListFree(segs_);
        KovCSP_DocNodeListFree(group_, pending_);
        KovCS_StorageSetFree(set_);
        group_->id_applgroup.q_restrict = saved_restriction_;
        std::free(exit_where_);
        std::free(exit_restriction_);
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    KovCS Run(const char* where, KovDBSeg* segment, KovTextSearch* text_search,
              KovAnnSearch* ann_search, std::uint8_t options, char ann_wanted, const char* order_by,
              std::int32_t max_hits, std::int32_t* count, std::uint32_t extra,
              KovCSRowCallback row);

  private:
    KovCS QueryExit(const char** where);
    KovCS ListSegments(KovDBSeg* segment, int* missing);
    KovCS HitExits(const char* where, bool* dropped);

    KovServer* server_;
    KovApplGroup* group_;
    char* saved_restriction_;
    char* exit_where_ = nullptr;
    char* exit_restriction_ = nullptr;
    KovDoc* hit_ = nullptr;
    KovSegList* segs_ = nullptr;
    KovDocNodeBatch* pending_ = nullptr;
    KovStorageSet* set_ = nullptr;
};

// The query permission exit: its answer, and its replacement texts in
// place of the condition and the restriction for this search.
KovCS Search::QueryExit(const char** where) {
    KovExitPermRequest request{};
    request.kind = kKovExitPermQuery;
    request.object.group = {group_->name, group_->agid, group_->agid_name};
    request.detail.query.where = *where;
    request.detail.query.restriction = group_->id_applgroup.q_restrict;
    std::int32_t permission = 1;
    const KovCS rc = KovCSX_PermissionExit(server_, &request, &permission);
    exit_where_ = request.detail.query.new_where;
    exit_restriction_ = request.detail.query.new_restriction;
    if (rc != 0) return rc;
    if (exit_where_ != nullptr) *where = exit_where_;
    if (exit_restriction_ != nullptr) group_->id_applgroup.q_restrict = exit_restriction_;
    return 0;
}

// The segment tables of the criterion; each listed table that is not in
// the database is reported (message 168) and counted in *missing.
KovCS Search::ListSegments(KovDBSeg* segment, int* missing) {
    KovCS rc = KovCS_SegListCreate(server_, group_->agid, 0, segment, &segs_);
    for (std::uint16_t i = 0; rc == 0 && i < segs_->count; ++i) {
        const KovSegment& seg = segs_->segs[i];
        if (seg.mask & kKovSegPresent) continue;
        ++*missing;
        rc = KovCS_Post(server_, kMsgSegmentMissing, group_->name, static_cast<int>(group_->agid),
                        seg.table_name, "zelcs", __LINE__);
    }
    return rc;
}

// The per-hit exits: the document permission exit when the connection asks
// for it, then the record exit of a group marked for it. *dropped when
// either drops the hit.
KovCS Search::HitExits(const char* where, bool* dropped) {
    *dropped = false;
    if (server_->conn.flags2 & kKovCF2DocumentExit) {
        KovExitPermRequest request{};
        request.kind = kKovExitPermDocument;
        request.object.group = {group_->name, group_->agid, group_->agid_name};
        KovCS rc = KovCSX_InitDocInfo(group_, hit_, 0, &request.detail.doc);
        if (rc != 0) return rc;
        std::int32_t permission = 1;
        rc = KovCSX_PermissionExit(server_, &request, &permission);
        KovCSX_FreeDocInfo(&request.detail.doc);
        if (rc != 0) return rc;
        if (permission == 0) {
            *dropped = true;
            return 0;
        }
    }
    if (group_->type & kRecordExit) {
        std::int32_t keep = 1;
        const KovCS rc = KovCSX_FRM(server_, kFrmHit, group_, nullptr, nullptr, where,
                                    group_->id_applgroup.q_restrict, 0, nullptr, nullptr, nullptr,
                                    nullptr, 1, hit_, nullptr, nullptr, &keep);
        if (rc != 0) return rc;
        *dropped = keep == 0;
    }
    return 0;
}

KovCS Search::Run(const char* where, KovDBSeg* segment, KovTextSearch* text_search,
                  KovAnnSearch* ann_search, std::uint8_t options, char ann_wanted,
                  const char* order_by, std::int32_t max_hits, std::int32_t* count,
                  std::uint32_t extra, KovCSRowCallback row) {
    if (count != nullptr) *count = 0;
    KovCS rc = 0;
    if (server_->conn.flags2 & kKovCF2SqlQueryExit) {
        rc = QueryExit(&where);
        if (rc != 0) return rc;
    }
    if (group_->type & kRecordExit) {
        rc = KovCSX_FRM(server_, kFrmQuery, group_, nullptr, nullptr, where,
                        group_->id_applgroup.q_restrict, 0, nullptr, nullptr, nullptr, nullptr, 0,
                        nullptr, nullptr, nullptr, nullptr);
        if (rc != 0) return rc;
    }

    // The condition as the database receives it and the messages name it.
    const std::uint32_t log = KovCSP_GroupLogFlags(server_, group_);
    std::string condition = OrEmpty(where);
    if (log & (kKovAGLogQuery | kKovAGLogQueryTime)) KovCSP_ModSql(condition.data());
    const char* condition_text = where != nullptr ? condition.c_str() : nullptr;
    QueryTexts texts{condition.c_str(), OrEmpty(group_->id_applgroup.q_restrict),
                     text_search != nullptr ? OrEmpty(text_search->term) : "", OrEmpty(order_by),
                     count != nullptr ? "*"
                     : max_hits != 0  ? std::to_string(max_hits)
                                      : ""};
    if (log & kKovAGLogQuery) {
        const int colour = ann_search != nullptr && ann_search->number != 0
                               ? static_cast<int>(ann_search->flag)
                               : -1;
        rc = KovCS_Post(server_, kMsgQuery, group_->name, static_cast<int>(group_->agid),
                        texts.where, texts.restriction, texts.text_search, colour,
                        OrEmpty(ann_search != nullptr ? ann_search->text : nullptr), texts.order_by,
                        texts.count.c_str());
        if (rc != 0) return rc;
    }
    if (group_->sid != 0 && (text_search != nullptr || (options & kOptObjectStatus))) {
        void* saved = server_->row_user_data;
        server_->row_user_data = server_;
        rc = KovCS_StorageSetGetInfo(server_, group_->sid, nullptr, KovCSP_SSetNodeServer, &set_);
        server_->row_user_data = saved;
        if (rc != 0) return rc;
    }

    rc = KovDB_Init(server_);
    if (rc != 0) return rc;
    KovTimer timer{};
    if (log & kKovAGLogQueryTime) KovUTIL_StartTime(&timer);
    std::uint16_t appl_field = group_->field_count;
    for (std::uint16_t i = 0; i < group_->field_count; ++i) {
        if (group_->fields[i].mask & kApplField) {
            appl_field = i;
            break;
        }
    }
    if (ann_wanted == 'Y' && group_->ann_type == 'Y') ann_wanted = 'N';
    const std::uint32_t batch =
        (server_->conn.flags1 & kKovCF1OwnRecord) ? kLargeBatch : kSmallBatch;

    int missing = 0;
    rc = ListSegments(segment, &missing);
    if (rc == 0 && segs_->count != 0 && missing == segs_->count) rc = 10;
    std::int32_t rows = 0;
    std::uint32_t pending_hits = 0;
    std::int32_t slot = 0;
    if (rc == 0 && extra != kKovDocNoHitRecords && count == nullptr)
        rc = KovCS_DocAllocate(group_, &hit_, extra, ZEL_DOC_ALLOC_PREPARE);
    if (rc == 0)
        rc = KovDB_DocQuery(server_, group_, segs_, condition_text, order_by, max_hits,
                            count != nullptr ? nullptr : &hit_, count != nullptr ? &slot : nullptr);
    while (rc == 0) {
        if (count != nullptr) {
            *count += slot;
            rc = KovDB_DocQueryNext(server_, group_, nullptr, &slot);
            continue;
        }
        if (++rows % kCommitRows == 0) {
            rc = KovDB_Commit(server_, 0, __FILE__, __LINE__);
            if (rc != 0) break;
        }
        bool dropped = false;
        rc = HitExits(condition_text, &dropped);
        if (rc != 0) break;
        if (!dropped && ann_search != nullptr) {
            rc = KovCSP_CheckAnnSearch(server_, group_, ann_search, hit_);
            if (rc == kKovCSNotFound) {
                dropped = true;
                rc = 0;
            }
            if (rc != 0) break;
        }
        if (!dropped && text_search == nullptr) {
            if (extra != 0 && extra != kKovDocNoHitRecords) {
                rc = KovCS_DocAllocate(group_, &hit_, extra, ZEL_DOC_ALLOC_COMPACT);
                if (rc != 0) break;
            }
            rc = KovCSP_CheckDocInfo(server_, group_, set_, appl_field, options, ann_wanted, hit_);
            if (rc != 0) break;
            if (row(server_->row_user_data, hit_) == 0) hit_ = nullptr;  // kept
        } else if (!dropped) {
            rc = KovCS_DocAllocate(group_, &hit_, extra, ZEL_DOC_ALLOC_COMPACT);
            if (rc == 0) rc = KovCSP_DocNodeListAdd(&pending_, hit_, batch);
            if (rc != 0) break;
            hit_ = nullptr;  // the pending list holds it now
            if (++pending_hits >= batch) {
                pending_hits = 0;
                rc = KovCSP_DocSearchNodeList(server_, group_, set_, text_search, appl_field,
                                              options, ann_wanted, row, &pending_);
                if (rc != 0) break;
            }
        }
        // A hit nobody kept is prepared again in place when it is still the
        // block this loop made; anything else is released, so that no
        // block someone else holds is ever written again.
        if (hit_ != nullptr && (extra != 0 || hit_->one_block != ZEL_DOC_BLOCK)) {
            KovCS_DocFree(group_, hit_);
            hit_ = nullptr;
        }
        if (extra != kKovDocNoHitRecords) {
            rc = KovCS_DocAllocate(group_, &hit_, extra, ZEL_DOC_ALLOC_PREPARE);
            if (rc != 0) break;
        }
        rc = KovDB_DocQueryNext(server_, group_, &hit_, nullptr);
    }
    if (rc == kKovCSNotFound) rc = missing != 0 ? 10 : 0;
    KovCS_DocFree(group_, hit_);
    hit_ = nullptr;
    KovCS_SegListFree(segs_);
    segs_ = nullptr;
    if (group_->type & kRecordExit) {
        const KovCS end = KovCSX_FRM(server_, kFrmHit, group_, nullptr, nullptr, condition_text,
                                     group_->id_applgroup.q_restrict, 0, nullptr, nullptr, nullptr,
                                     nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        if (rc == 0) rc = end;
    }
    rc = KovDB_Term(server_, rc);
    if (rc == 0 && pending_ != nullptr)
        rc = KovCSP_DocSearchNodeList(server_, group_, set_, text_search, appl_field, options,
                                      ann_wanted, row, &pending_);

    if (log & kKovAGLogQueryTime) {
        const double seconds = KovUTIL_StopTime(&timer);
        const int hits = count != nullptr ? *count : rows;
        const KovCS posted = KovCS_Post(
            server_, kMsgQueryTime, group_->name, static_cast<int>(group_->agid), seconds, hits,
            texts.count.c_str(), texts.where, texts.restriction, texts.order_by, texts.text_search);
        if (rc == 0) rc = posted;
    }
    return rc;
}

// The request on a remote connection. The group goes without its
// applications unless the server needs them (text search, object status).
KovCS Send(KovServer* server, KovApplGroup* group, const char* where, KovDBSeg* segment,
           KovTextSearch* text_search, KovAnnSearch* ann_search, std::uint8_t options,
           char ann_wanted, const char* order_by, std::int32_t max_hits, std::int32_t* count,
           std::uint32_t extra, KovCSRowCallback row) {
    auto fill = [&](KovXportClientArgs& args) {
        // The hits arrive with the room behind them that the caller asked
        // for, as they do from a local search.
        args.hit_room = extra != kKovDocNoHitRecords ? extra : 0;
        args.body.s1 = const_cast<char*>(where);
        args.body.db_seg = segment;
        args.body.b2 = ann_wanted;
        args.body.text_search = text_search;
        args.body.b1 = static_cast<char>(options);
        args.body.ann_search = ann_search;
        args.body.s2 = const_cast<char*>(order_by);
        args.body.i1 = max_hits;
        args.body.i2 = count != nullptr ? 1 : 0;
        args.cb.row = row;
        args.out.word = count;
    };
    if (text_search == nullptr && !(options & kOptObjectStatus))
        return KovCSP_SendWithGroup(server, XPORT_DOC_QUERY3, group, fill);
    return KovCSP_Send(server, XPORT_DOC_QUERY3, [&](KovXportClientArgs& args) {
        fill(args);
        args.body.applgroup = group;
    });
}

}  // namespace

void KovCSP_ModSql(char* where) {
    if (where == nullptr) return;
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    char* out = where;
    const char* in = where;
    while (*in != '\0') {
        if (*in == '\\') {
            // A value: copied up to and with its closing backslash.
            *out++ = *in++;
            while (*in != '\0' && *in != '\\') *out++ = *in++;
            if (*in != '\0') *out++ = *in++;
        } else if (space(*in)) {
            *out++ = *in++;
            while (space(*in)) ++in;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

KovCS KovCS_DocQuery(KovServer* server, KovApplGroup* group, const char* where, KovDBSeg* segment,
                     KovTextSearch* text_search, KovAnnSearch* ann_search, std::uint8_t options,
                     char ann_wanted, const char* order_by, std::int32_t max_hits,
                     std::int32_t* count, std::uint32_t extra, KovCSRowCallback row) {
    // Records the database layer makes cannot be compacted into a pending
    // list: a text search needs records of this layer's own.
    if (extra == kKovDocNoHitRecords && text_search != nullptr) return kKovCSNotPossible;
    // Nothing can be found after the group's newest document.
    if (group->last_doc_date != 0 && segment != nullptr) {
        const KovDateType first = KovCSP_SegFilterValue(segment->type, segment->low);
        if (first > 0 && first > group->last_doc_date) {
            if (count != nullptr) *count = 0;
            return 0;
        }
    }
    // A group read through another connection is searched there.
    KovServer* on = KovCSP_GroupServer(server, group);
    // Not KovCSP_OperationOn: an entry that fails on `on` returns at once,
    // leaving the requesting connection's cancel state as it is.
    KovCS rc = KovCS_Startup(on);
    if (rc != 0) return rc;
    rc = KovCSP_LocalOrRemote(
        on,
        [&] {
            Search search(on, group);
            return search.Run(where, segment, text_search, ann_search, options, ann_wanted,
                              order_by, max_hits, count, extra, row);
        },
        [&] {
            return Send(on, group, where, segment, text_search, ann_search, options, ann_wanted,
                        order_by, max_hits, count, extra, row);
        });
    rc = KovCS_Shutdown(on, rc);
    KovCS_CancelClear(server);
    return rc;
}
