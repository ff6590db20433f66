// The loads of a group's document index (requests 57, 103, 58 and 151):
// the client stubs, and the server handlers that insert the index rows of
// a load segment table by segment table and remove whole loads again;
// with them the pieces the update and delete share (the load lock, the
// resolution of a client-named segment table) and the release of decoded
// document lists and arrays.
//
// The rows themselves are the database layer's (KovDB_DocLoad,
// KovDB_DocUnLoad); this unit chooses or makes the segment tables, keeps
// their catalogue rows up to date and commits after every step, each step
// under the group's load lock. Every table name that reaches the database
// is either one the server makes itself (the group's agid_name and a
// segment number or a load id) or one the segment catalogue holds for the
// group.

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelseg.h"
#include "db/zelsys.h"
#include "platform/zelcfg.h"
#include "platform/zeldate.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_route.h"
#include "server/zelcsl.h"
#include "server/zelmsg.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Document permissions of the caller's row: load, delete.
constexpr std::uint16_t kPermLoad = 0x2;
constexpr std::uint16_t kPermDelete = 0x4;
// Field mask bits: the segment (date) field, its date kinds.
constexpr std::uint16_t kFieldSegment = 0x4;
constexpr std::uint16_t kFieldDateKinds = 0x1 | 0x2;
// Record-exit operations.
constexpr std::int32_t kFrmLoadStart = 4;
constexpr std::int32_t kFrmLoadEnd = 9;
constexpr std::int32_t kFrmUnload = 10;

constexpr int kMsgLoad = KovMSGS_IndexOf(86);
constexpr int kMsgDocAdd = KovMSGS_IndexOf(103);
constexpr int kMsgUnload = KovMSGS_IndexOf(84);
constexpr int kMsgSegmentMissing = KovMSGS_IndexOf(168);

// The first document of a batch: the list's head, else the array's first.
const KovDoc* FirstDoc(const KovDocList* list, const KovDocArray* array) {
    if (list != nullptr) return &list->doc;
    if (array != nullptr && array->count != 0 && array->blocks != nullptr &&
        array->blocks[0] != nullptr)
        return &array->blocks[0][0];
    return nullptr;
}

// The rows of a batch: the list's length, else the array's count.
std::uint32_t BatchRows(const KovDocList* list, const KovDocArray* array) {
    if (list == nullptr) return array != nullptr ? array->count : 0;
    std::uint32_t n = 0;
    for (const KovDocList* l = list; l != nullptr; l = l->next) ++n;
    return n;
}

// The load's add date as the record exit gets it.
std::string ExitDate(const KovLoad* load) {
    if (load == nullptr) return "";
    char text[KOVDATE_STRING_SIZE] = "";
    // Day numbers and time stamps share the slot; a day number is small.
    const char type = load->exp_date <= KOVDATE_MAX_D ? 'D' : 'Z';
    if (KovDate_DateToString(text, load->exp_date, "%m-%d-%Y", type) == nullptr) return "";
    return text;
}

// One load on this server.
class Loader {
  public:
    Loader(KovServer* server, KovApplGroup* group, KovDocList* list, KovDocArray* array,
           KovLoad* load)
        : server_(server),
          group_(group),
          list_(list),
          array_(array),
          load_(load),
          system_log_(KovCSP_IsSystemLogGroup(group) ? 1 : 0),
          // The System Log's record carries the bit when ZEL_NOSEG_UPDATE
          // is set, but the group an add works on is the catalogue's row
          // (bound at the entry), so the log's setting is asked as well.
          current_segment_((group->type & kKovAGTypeCurrentSegment) != 0 ||
                           (system_log_ != 0 && KovMsg_NoSegUpdate())),
          locking_(KovDB_IsDatabase() != 0) {}

    KovCS Run(KovSegment* segment, std::uint32_t* rows);

  private:
    KovSegLoadStamp Stamp() const;
    bool MayTakeHint() const;
    KovCS Hinted(std::uint32_t remaining, KovSegment* seg, std::uint32_t* take);
    KovCS Step(const char* named, std::uint32_t remaining, KovSegment* seg, std::uint32_t* take);
    KovCS NewSegment(const std::string& name, std::uint32_t ins_rows, KovSegment* seg);
    KovCS Insert(KovSegment* seg, std::uint32_t take);

    KovServer* server_;
    KovApplGroup* group_;
    KovDocList* list_;
    KovDocArray* array_;
    KovLoad* load_;
    int system_log_;
    bool current_segment_;  // every step takes the current segment; no counts kept
    bool locking_;
    std::uint32_t loaded_ = 0;
    // The current step's segment row has its dates and last_update already.
    bool stamped_ = false;
};

// Makes segment table `name` with its catalogue row, taking `ins_rows`
// rows for an 'M' group; committed.
KovCS Loader::NewSegment(const std::string& name, std::uint32_t ins_rows, KovSegment* seg) {
    if (!KovCSP_CapitalsName(name.c_str(), 18)) return kKovCSNotPossible;
    std::uint16_t count = 0;
    KovApplGroupIndex* indexes = nullptr;
    KovCS rc = KovDBP_ApplGroupIndexGet(server_, group_->agid, &count, &indexes);
    if (rc == kKovCSNotFound) rc = 0;
    if (rc == 0) {
        *seg = KovSegment{};
        seg->agid = group_->agid;
        std::snprintf(seg->table_name, sizeof seg->table_name, "%s", name.c_str());
        seg->start_date = LLONG_MAX;
        seg->stop_date = 1;
        seg->create_date = KovDate_GetCurrent('Z');
        seg->last_update = seg->create_date;
        seg->mask = kKovSegPresent;
        seg->ins_rows = group_->db_seg == 'M' ? ins_rows : 0;
        seg->max_rows = group_->seg_rows;
        const KovCSP_LoadLock special(group_, locking_, 1);
        rc = KovDB_SegmentAdd(server_, group_, count, indexes, seg);
    }
    rc = KovDB_Commit(server_, rc, __FILE__, __LINE__);
    ZelXDR_FreeApplGroupIndex(count, indexes);
    return rc;
}

// What the reservation writes into the segment row with the rows.
KovSegLoadStamp Loader::Stamp() const {
    KovSegLoadStamp stamp;
    if (load_ != nullptr) {
        stamp.first_date = load_->first_date;
        stamp.last_date = load_->last_date;
    } else {
        stamp.first_date = LLONG_MAX;
        stamp.last_date = LLONG_MIN;
    }
    stamp.last_update = KovDate_GetCurrent('Z');
    // One document added reads nothing of the row back (its caller drops
    // the record), so its reservation may skip reading the row.
    stamp.row_wanted = (server_->conn.flags2 & kKovCF2SingleDocAdd) == 0;
    return stamp;
}

// Whether the load may first try the segment its thread reserved in last
// without the group's load lock: one document added to a group that keeps
// several segments and reserves its rows in them.
bool Loader::MayTakeHint() const {
    return group_->db_seg == 'M' && !current_segment_ &&
           (server_->conn.flags2 & kKovCF2SingleDocAdd) != 0;
}

// The remembered segment's reservation, without the load lock. The lock
// keeps the group's steps of several units of work apart, but this one is
// a single unit of work: its rewrite takes the database's write lock,
// checks under it that the segment is still the group's current one with
// room to spare, and the row goes in and is committed before that lock is
// given back, so every other change of the group's segments comes wholly
// before or wholly after it. *take is 0 when the hint did not apply.
KovCS Loader::Hinted(std::uint32_t remaining, KovSegment* seg, std::uint32_t* take) {
    *take = 0;
    stamped_ = false;
    const KovSegLoadStamp stamp = Stamp();
    const KovCS rc = KovDB_SegmentLoadHinted(server_, group_->agid, remaining, &stamp, take, seg);
    stamped_ = rc == 0 && *take != 0;
    return rc;
}

// Chooses the segment of the next step and the rows it takes.
KovCS Loader::Step(const char* named, std::uint32_t remaining, KovSegment* seg,
                   std::uint32_t* take) {
    *take = remaining;
    stamped_ = false;
    if (group_->db_seg != 'M') {
        if (named != nullptr && named[0] != '\0')
            return KovCSP_SegmentByName(server_, group_, named, seg);
        // One table per load, named by the server from its own parts.
        if (load_ == nullptr || !KovCSP_LoadIdName(load_->name)) return kKovCSNotPossible;
        return NewSegment(std::string(group_->agid_name) + load_->name, 0, seg);
    }
    KovCS rc;
    if (current_segment_) {
        rc = KovDB_SegmentGetCurrent(server_, group_->agid, seg);
    } else {
        // The reservation also stamps the row with the load's dates, so that
        // a load into a segment it does not fill rewrites the row once.
        const KovSegLoadStamp stamp = Stamp();
        std::uint32_t granted = 0;
        int stamped = 0;
        rc = KovDB_SegmentLoadStamped(server_, group_->agid, system_log_, remaining, &stamp,
                                      &granted, seg, &stamped);
        stamped_ = stamped != 0;
        if (rc == 0 && granted == 0) rc = kKovCSNotFound;  // the current one is full
        *take = granted;
    }
    if (rc != kKovCSNotFound) return rc;
    std::int32_t id = 0;
    rc = KovDBP_NextId(server_, &id, nullptr, nullptr, 0, "seg_id",
                       KovDBP_Context(server_)->tables[kKovTblAg], "WHERE agid = ?", group_->agid);
    rc = KovDB_Commit(server_, rc, __FILE__, __LINE__);
    if (rc != 0) return rc;
    *take = group_->seg_rows != 0 && group_->seg_rows < remaining ? group_->seg_rows : remaining;
    return NewSegment(std::string(group_->agid_name) + std::to_string(id), *take, seg);
}

// Inserts the next `take` rows into `seg` and brings its catalogue row up
// to date; committed.
KovCS Loader::Insert(KovSegment* seg, std::uint32_t take) {
    std::int32_t committed = 0;
    KovCS rc =
        KovDB_DocLoad(server_, group_, seg, list_, array_, static_cast<std::int32_t>(loaded_),
                      static_cast<std::int32_t>(take), &committed);
    if (rc != 0) {
        loaded_ += static_cast<std::uint32_t>(committed);  // those rows stay
        return KovDB_Commit(server_, rc, __FILE__, __LINE__);
    }
    loaded_ += take;
    // The reservation rewrote the row with the rows it granted; the rows
    // went in with that rewrite in one commit.
    if (stamped_) return 0;
    seg->last_update = KovDate_GetCurrent('Z');
    if (load_ != nullptr) {
        if (load_->first_date < seg->start_date) seg->start_date = load_->first_date;
        if (load_->last_date > seg->stop_date) seg->stop_date = load_->last_date;
    }
    if (seg->max_rows != 0 && seg->ins_rows >= seg->max_rows) {
        const KovFieldFixedInfo* date_field = nullptr;
        for (std::uint16_t i = 0; i < group_->field_count; ++i) {
            const KovFieldFixedInfo& f = group_->fields[i];
            if ((f.mask & kFieldSegment) && (f.mask & kFieldDateKinds)) {
                date_field = &f;
                break;
            }
        }
        rc = KovDB_SegmentMinMax(server_, seg, date_field != nullptr ? date_field->name : nullptr);
        if (rc == 0) {
            const char from =
                date_field != nullptr && date_field->qual != 0 ? date_field->qual : 'D';
            const KovDateType closed = KovDate_Convert(seg->stop_date, from, 'D');
            seg->closed_date = closed > 0 ? closed : 1;
            rc = KovDB_SegmentUpdate(server_, seg, system_log_, 0, 0, 0);
        }
    } else if (!current_segment_) {
        const std::int32_t inserted = group_->db_seg == 'M' ? 0 : static_cast<std::int32_t>(take);
        rc = KovDB_SegmentUpdate(server_, seg, system_log_, inserted, 0, 0);
    }
    return KovDB_Commit(server_, rc, __FILE__, __LINE__);
}

KovCS Loader::Run(KovSegment* segment, std::uint32_t* rows) {
    const std::uint32_t closing_exit = rows != nullptr ? *rows : 0;
    if (rows != nullptr) *rows = 0;
    if (!(group_->id_applgroup.doc_perms & kPermLoad)) return kKovCSNotAuthorised;
    const std::uint32_t total = BatchRows(list_, array_);
    const bool record_exit = (group_->type & kKovAGTypeRecordExit) != 0;
    KovAppl* appl = nullptr;
    std::string date;

    KovCS rc = KovDB_Init(server_);
    if (rc != 0) return rc;
    if (record_exit) {
        appl = KovCSP_FindApplFromDoc(group_, list_, array_);
        date = ExitDate(load_);
        rc = KovCSX_FRM(server_, kFrmLoadStart, group_, nullptr, appl, nullptr, nullptr, 1, load_,
                        date.c_str(), array_, list_, 0, nullptr, nullptr, nullptr, nullptr);
    }
    // The name a client gave is resolved once; later steps of a load into
    // a named table keep to that table.
    std::string named = segment != nullptr ? segment->table_name : "";
    KovSegment seg{};
    if (rc == 0 && loaded_ < total && MayTakeHint()) {
        std::uint32_t take = 0;
        rc = Hinted(total - loaded_, &seg, &take);
        if (rc == 0 && take != 0) {
            rc = Insert(&seg, take);
        } else {
            // A missed hint may have begun the unit of work and with it
            // holds the database's write lock: that ends before the load
            // lock is waited for, which everywhere else is taken first.
            rc = KovDB_Commit(server_, rc, __FILE__, __LINE__);
        }
    }
    while (rc == 0 && loaded_ < total) {
        const KovCSP_LoadLock lock(group_, locking_);
        std::uint32_t take = 0;
        rc = Step(named.c_str(), total - loaded_, &seg, &take);
        if (rc == 0 && take == 0) rc = kKovCSNotPossible;
        if (rc == 0) {
            rc = Insert(&seg, take);
        } else {
            rc = KovDB_Commit(server_, rc, __FILE__, __LINE__);
        }
    }
    if (rows != nullptr) *rows = loaded_;
    if (segment != nullptr && seg.table_name[0] != '\0') *segment = seg;
    if (record_exit && closing_exit != 0) {
        const KovCS end =
            KovCSX_FRM(server_, kFrmLoadEnd, group_, nullptr, appl, nullptr, nullptr, 1, load_,
                       date.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        if (rc == 0) rc = end;
    }
    rc = KovDB_Term(server_, rc);
    if (rc != 0 || loaded_ == 0) return rc;

    const std::uint32_t log = KovCSP_GroupLogFlags(server_, group_);
    if (!(log & (kKovAGLogLoad | kKovAGLogDocAdd))) return 0;
    const bool single_add = (server_->conn.flags2 & kKovCF2SingleDocAdd) != 0;
    const KovDoc* first = FirstDoc(list_, array_);
    if (single_add && (log & kKovAGLogDocAdd) && loaded_ == 1 && first != nullptr) {
        char fields[kKovCSLogFieldsSize];
        KovCSP_DocMsg(server_, kMsgDocAdd, first->handle, static_cast<const char*>(group_->name),
                      static_cast<int>(group_->agid), KovCSP_LogFields(group_, first, fields));
    } else {
        KovCSP_ChangeMsg(server_, kMsgLoad, static_cast<const char*>(group_->name),
                         static_cast<int>(group_->agid), static_cast<int>(loaded_));
    }
    return 0;
}

// Appends the segment rows that `filter` selects to `segs`.
KovCS AddSegments(KovServer* server, const KovApplGroup* group, const KovDBSeg& filter,
                  std::vector<KovSegment>* segs) {
    KovSegList* list = nullptr;
    const KovCS rc = KovCS_SegListCreate(server, group->agid, 0, &filter, &list);
    if (rc != 0) return rc;
    segs->insert(segs->end(), list->segs, list->segs + list->count);
    KovCS_SegListFree(list);
    return 0;
}

// The segments an unload looks at: each load's own table for an 'S'
// group, else those whose dates overlap the loads' dates.
KovCS UnloadSegments(KovServer* server, const KovApplGroup* group, std::uint16_t count,
                     const KovLoad* loads, std::vector<KovSegment>* segs) {
    KovDBSeg filter{};
    if (group->db_seg == 'S') {
        for (std::uint16_t i = 0; i < count; ++i) {
            // Only a table of the group's own making can be named here.
            if (!KovCSP_LoadIdName(loads[i].name)) return kKovCSNotPossible;
            const std::string name = std::string(group->agid_name) + loads[i].name;
            if (!KovCSP_CapitalsName(name.c_str(), 18)) return kKovCSNotPossible;
            std::snprintf(filter.name, sizeof filter.name, "%s", name.c_str());
            const KovCS rc = AddSegments(server, group, filter, segs);
            if (rc != 0) return rc;
        }
        return 0;
    }
    KovDateType low = loads[0].first_date;
    KovDateType high = loads[0].last_date;
    for (std::uint16_t i = 1; i < count; ++i) {
        if (loads[i].first_date < low) low = loads[i].first_date;
        if (loads[i].last_date > high) high = loads[i].last_date;
    }
    filter.type = 'B';
    filter.reserved = 0x400;  // the range operator
    filter.low.i64 = low;
    filter.high.i64 = high;
    return AddSegments(server, group, filter, segs);
}

// One unload on this server; *rows receives the rows deleted. The load
// rows of a group that expires by load go too when `load_rows` is set.
KovCS Unload(KovServer* server, std::int32_t ann_only, KovApplGroup* group, std::uint16_t count,
             KovLoad* loads, std::uint32_t* rows, bool load_rows) {
    *rows = 0;
    if (!(group->id_applgroup.doc_perms & kPermDelete)) return kKovCSNotAuthorised;
    if (count == 0 && loads != nullptr) count = 1;
    if (count == 0) return 0;
    // Every load named must be one of this group's: a load of another
    // group would reach that group's tables and rows.
    for (std::uint16_t i = 0; i < count; ++i)
        if (loads[i].agid != group->agid) return kKovCSNotPossible;
    const int system_log = KovCSP_IsSystemLogGroup(group) ? 1 : 0;
    const bool locking = KovDB_IsDatabase() != 0;

    KovCS rc = KovDB_Init(server);
    if (rc != 0) return rc;
    std::vector<KovLoad> kept(loads, loads + count);
    if (group->type & kKovAGTypeRecordExit) {
        std::vector<std::int32_t> flags(count, 0);
        rc = KovCSX_FRM(server, kFrmUnload, group, nullptr, nullptr, nullptr, nullptr,
                        static_cast<std::int16_t>(count), loads, nullptr, nullptr, nullptr, 0,
                        nullptr, nullptr, nullptr, flags.data());
        if (rc == 0) {
            kept.clear();
            for (std::uint16_t i = 0; i < count; ++i)
                if (flags[i] != 0) kept.push_back(loads[i]);
            if (kept.empty()) rc = kKovCSNotAuthorised;
        }
    }
    std::uint32_t deleted = 0;
    int unavailable = 0;
    const auto n = static_cast<std::uint16_t>(kept.size());
    if (rc == 0 && ann_only == 0) {
        std::vector<KovSegment> segs;
        rc = UnloadSegments(server, group, n, kept.data(), &segs);
        for (std::size_t i = 0; rc == 0 && i < segs.size(); ++i) {
            KovSegment& seg = segs[i];
            if (!(seg.mask & kKovSegPresent) || (seg.mask & kKovSegExported)) {
                ++unavailable;
                rc = KovCS_Post(server, kMsgSegmentMissing, group->name,
                                static_cast<int>(group->agid), seg.table_name, "zelcs", __LINE__);
                continue;
            }
            const KovCSP_LoadLock lock(group, locking);
            if (group->db_seg == 'S') {
                rc = KovCSP_SegmentDelete(server, group, &seg, 1, 0);
                if (rc == 0 && seg.ins_rows > seg.del_rows) deleted += seg.ins_rows - seg.del_rows;
            } else {
                std::int32_t gone = 0;
                rc = KovDB_DocUnLoad(server, &seg, n, kept.data(), &gone);
                if (gone > 0) {
                    deleted += static_cast<std::uint32_t>(gone);
                    seg.last_update = KovDate_GetCurrent('Z');
                    const KovCS updated = KovDB_SegmentUpdate(server, &seg, system_log, 0, 0, gone);
                    if (rc == 0) rc = updated;
                }
            }
            rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
        }
        // Segments the unload emptied go; the open one stays.
        for (std::size_t i = 0; rc == 0 && group->db_seg != 'S' && i < segs.size(); ++i) {
            KovSegment& seg = segs[i];
            if (!(seg.mask & kKovSegPresent) || (seg.mask & kKovSegExported)) continue;
            const KovCSP_LoadLock lock(group, locking);
            rc = KovCSP_SegmentDelete(server, group, &seg, 0, 1);
            rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
        }
    }
    // The load rows go only after all their index rows went: a load row
    // left behind lets a later unload find the documents again.
    if (rc == 0 && unavailable == 0 && load_rows && group->exp_type == 'L')
        rc = KovCSP_NoneIsSuccess(KovDB_LoadDelete(server, n, kept.data()));
    if (rc == 0 && unavailable != 0) rc = kKovCSNotAvailable;
    if (rc == 0) {
        const KovCSApplGroupCatalog* catalog = KovCSP_ApplGroupCatalog();
        if (catalog == nullptr || catalog->ann_delete == nullptr) {
            rc = kKovCSFailed;
        } else {
            rc = KovCSP_NoneIsSuccess(catalog->ann_delete(server, group, n, kept.data(), nullptr,
                                                          nullptr, nullptr, 0, 0));
        }
    }
    rc = KovDB_Term(server, rc);
    *rows = deleted;
    if (rc == 0 || deleted != 0) {
        for (const KovLoad& load : kept) {
            char name[sizeof load.name + 1] = "";
            std::memcpy(name, load.name, sizeof load.name);
            KovCSP_ChangeMsg(server, kMsgUnload, static_cast<const char*>(group->name),
                             static_cast<int>(group->agid), static_cast<const char*>(name),
                             static_cast<long long>(load.first_date),
                             static_cast<long long>(load.last_date), static_cast<int>(deleted));
        }
    }
    return rc;
}

// The connection a group's requests run on.
KovServer* GroupServer(KovServer* server, const KovApplGroup* group) {
    return group->owner != nullptr ? group->owner : server;
}

}  // namespace

bool KovCSP_IsSystemLogGroup(const KovApplGroup* group) {
    return std::strcmp(group->name, "System Log") == 0;
}

KovCSP_LoadLock::KovCSP_LoadLock(const KovApplGroup* group, bool take, int special)
    : agid_(group->agid),
      system_log_(KovCSP_IsSystemLogGroup(group) ? 1 : 0),
      special_(special),
      held_(take) {
    // A lock that cannot be had (load locks switched off) leaves the step
    // to the database's own locking, as the segment routines do.
    if (held_) (void)KovCSL_Lock(1, agid_, system_log_, special_);
}

KovCSP_LoadLock::~KovCSP_LoadLock() {
    if (held_) (void)KovCSL_Lock(0, agid_, system_log_, special_);
}

bool KovCSP_LoadIdName(const char* name) {
    const std::size_t length = strnlen(name, 10);
    if (length < 4 || length > 9) return false;
    const std::size_t digits = length - 3;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool ok = i < digits ? (c >= '0' && c <= '9') : (c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return true;
}

KovCS KovCSP_SegmentByName(KovServer* server, const KovApplGroup* group, const char* table_name,
                           KovSegment* segment) {
    if (!KovCSP_CapitalsName(table_name, 18)) return kKovCSNotFound;
    KovDBSeg filter{};
    std::snprintf(filter.name, sizeof filter.name, "%s", table_name);
    KovSegList* segs = nullptr;
    KovCS rc = KovCS_SegListCreate(server, group->agid, 0, &filter, &segs);
    if (rc != 0) return rc;
    if (segs->count == 0) {
        rc = kKovCSNotFound;
    } else if (segs->count > 1) {
        rc = kKovCSFailed;
    } else if (!(segs->segs[0].mask & kKovSegPresent) || (segs->segs[0].mask & kKovSegExported)) {
        rc = KovCS_Post(server, kMsgSegmentMissing, group->name, static_cast<int>(group->agid),
                        table_name, "zelcs", __LINE__);
        if (rc == 0) rc = kKovCSNotAvailable;
    } else {
        *segment = segs->segs[0];
    }
    KovCS_SegListFree(segs);
    return rc;
}

KovAppl* KovCSP_FindApplFromDoc(const KovApplGroup* group, const KovDocList* list,
                                const KovDocArray* array) {
    if (group->appl_count == 1 && group->appls != nullptr) return &group->appls[0];
    std::uint16_t appl_field = group->field_count;
    for (std::uint16_t i = 0; i < group->field_count; ++i) {
        if (group->fields[i].mask & 0x8) {
            appl_field = i;
            break;
        }
    }
    const KovDoc* first = FirstDoc(list, array);
    if (appl_field == group->field_count || first == nullptr || group->appl_count == 0)
        return nullptr;
    return KovCSP_FindAppl(group, appl_field, first);
}

void KovCS_DocListFree(KovApplGroup* group, KovDocList* list) {
    (void)ZelXDR_FreeDocList(list, group);
}

void KovCS_DocArrayFree(KovApplGroup* group, KovDocArray* array) {
    (void)ZelXDR_FreeDocArray(array, group);
}

KovCS KovCS_DocLoad(KovServer* server, KovApplGroup* group, KovDocList* list, KovDocArray* array,
                    KovSegment* segment, KovLoad* load, std::uint32_t* rows) {
    // The entry and exit are the requesting connection's; the work runs on
    // the group's server.
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    KovServer* on = GroupServer(server, group);
    rc = KovCSP_LocalOrRemote(
        on,
        [&] {
            Loader loader(on, group, list, array, load);
            return loader.Run(segment, rows);
        },
        [&] {
            std::int32_t loaded = 0;
            const KovCS sent =
                KovCSP_SendWithGroup(on, XPORT_DOC_LOAD1, group, [&](KovXportClientArgs& args) {
                    args.body.doc_list = list;
                    args.body.doc_array = array;
                    args.body.segment = segment;
                    args.body.load = load;
                    args.body.u1 = rows != nullptr ? *rows : 0;
                    args.out.word = &loaded;
                });
            if (rows != nullptr) *rows = static_cast<std::uint32_t>(loaded);
            return sent;
        });
    rc = KovCS_Shutdown(server, rc);
    KovCS_CancelClear(server);
    return rc;
}

KovCS KovCS_DocUnLoad(KovServer* server, std::int32_t ann_only, KovApplGroup* group,
                      std::uint16_t count, KovLoad* loads, std::uint32_t* rows) {
    std::uint32_t none = 0;
    if (rows == nullptr) rows = &none;
    // The entry and exit are the requesting connection's; the work runs on
    // the group's server.
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    KovServer* on = GroupServer(server, group);
    rc = KovCSP_LocalOrRemote(
        on, [&] { return Unload(on, ann_only, group, count, loads, rows, true); },
        [&] {
            std::int32_t deleted = 0;
            const KovCS sent =
                KovCSP_SendWithGroup(on, XPORT_DOC_UNLOAD1, group, [&](KovXportClientArgs& args) {
                    args.body.i1 = ann_only;
                    args.body.load_count = count != 0 || loads == nullptr ? count : 1;
                    args.body.loads = loads;
                    args.out.word = &deleted;
                });
            *rows = static_cast<std::uint32_t>(deleted);
            return sent;
        });
    rc = KovCS_Shutdown(server, rc);
    KovCS_CancelClear(server);
    return rc;
}

KovCS KovCSP_DocUnLoadIndex(KovServer* server, KovApplGroup* group, std::uint16_t count,
                            KovLoad* loads, std::uint32_t* rows) {
    std::uint32_t none = 0;
    return Unload(server, 0, group, count, loads, rows != nullptr ? rows : &none, false);
}
