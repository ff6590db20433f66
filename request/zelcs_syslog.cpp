// The system log's request operations: KovCS_SysLogAdd (request 91), by
// which a process that is not the library server hands a logged message
// to the library server, and KovCS_MsgInit, which finds the "System Log"
// application group for the log of a library server.
//
// Formatting, the class masks, the console line and "zellog" are the
// message module's (server/zelmsg.h); it reaches these two operations
// through the table that KovCS_RegisterSubsystems installs, since the
// request layer sits above it.
//
// A message that arrives by request 91 is recorded with KovMsg_Received,
// never forwarded again: a message makes at most one hop, so two servers
// whose links point at each other cannot pass one message back and forth.
// The data of a log document that a client uploads with the message is
// read to its end whatever the log does with it, so that no piece of the
// upload is left on the connection.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "db/zelsys.h"
#include "platform/zeltrace.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_folders_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_session.h"
#include "request/zelcs_storage.h"
#include "server/zelcs_core.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_catgen.h"
#include "wire/zelxport_client.h"

namespace {

// The upload of the request being recorded: the reader the dispatcher
// gave, and whether it has reached the end of the data.
struct Upload {
    KovCSGetDataFunc reader;
    bool ended;
    Upload* outer;
};
thread_local Upload* t_upload = nullptr;

// Passes the pieces on to the log and notes the end of the data.
int TrackedReader(void* callback_data, char** bytes, std::uint32_t* length) {
    Upload* u = t_upload;
    if (u == nullptr || u->ended) {
        if (bytes != nullptr) *bytes = nullptr;
        if (length != nullptr) *length = 0;
        return 1;
    }
    const int rc = u->reader(callback_data, bytes, length);
    if (rc < 0 || bytes == nullptr || *bytes == nullptr) u->ended = true;
    return rc;
}

// Reads and drops what is left of the upload.
void DrainUpload(void* callback_data, Upload* u) {
    while (!u->ended) {
        char* bytes = nullptr;
        std::uint32_t length = 0;
        const int rc = u->reader(callback_data, &bytes, &length);
        if (rc < 0 || bytes == nullptr) {
            u->ended = true;
        } else if (rc == 1) {
            std::free(bytes);
        }
    }
}

// Records a message forwarded to this process.
KovCS RecordHere(KovServer* server, int index, int count, const KovMsgField* fields,
                 KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data) {
    if (data == nullptr)
        return KovMsg_Received(server, index, count, fields, handle, doc_kind, nullptr);
    Upload upload{data, false, t_upload};
    t_upload = &upload;
    const KovCS rc = KovMsg_Received(server, index, count, fields, handle, doc_kind, TrackedReader);
    t_upload = upload.outer;
    DrainUpload(server->row_user_data, &upload);
    return rc;
}

// Sends the message to the server of the remote connection `server`. The
// values are copied so that a string value that is missing goes out as an
// empty one.
KovCS SendToServer(KovServer* server, int index, int count, const KovMsgField* fields,
                   KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data) {
    KovMsgField values[kKovMsgMaxFields] = {};
    for (int i = 0; i < count; ++i) {
        values[i] = fields[i];
        if (values[i].kind == 'S' && values[i].string == nullptr) values[i].string = "";
        values[i].text[sizeof values[i].text - 1] = '\0';
    }
    return KovCSP_Send(server, XPORT_SYSLOG_ADD, [&](KovXportClientArgs& args) {
        args.body.i1 = index;
        args.body.msg_field_count = static_cast<std::uint16_t>(count);
        args.body.msg_fields = count > 0 ? values : nullptr;
        args.body.doc_handle = handle;
        args.body.b1 = doc_kind;
        args.cb.get_data = data;
    });
}

}  // namespace

KovCS KovCS_SysLogAdd(KovServer* server, int index, int count, const KovMsgField* fields,
                      KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data) {
    if (server == nullptr) return kKovCSFailed;
    // At most nine values; values that are not there are not used.
    if (fields == nullptr || count < 0) count = 0;
    if (count > kKovMsgMaxFields) count = kKovMsgMaxFields;

    KovCS rc = KovCS_Startup(server);
    if (rc != 0) {
        if (server->conn.kind == kKovConnLocal && data != nullptr) {
            Upload upload{data, false, nullptr};
            DrainUpload(server->row_user_data, &upload);
        }
        return rc;
    }
    rc = KovCSP_LocalOrRemote(
        server, [&] { return RecordHere(server, index, count, fields, handle, doc_kind, data); },
        [&] { return SendToServer(server, index, count, fields, handle, doc_kind, data); });
    return KovCS_Shutdown(server, rc);
}

namespace {

// The authority the log's own reading of its group runs with: a system
// administrator's, so that the group's row for everybody gives full rights.
constexpr std::uint16_t kReadAuthority = 0x4;

// The log reads its group with the authority of a system administrator,
// in place of the connection's own identity (none before a logon), and
// puts the connection's back when it is done.
class RaisedAuthority {
  public:
    explicit RaisedAuthority(KovServer* server) : server_(server), saved_(server->sec_id) {
        if (saved_ != nullptr) {
            saved_authority_ = saved_->authority;
            saved_->authority = kReadAuthority;
        } else {
            own_.authority = kReadAuthority;
            server_->sec_id = &own_;
        }
    }
    ~RaisedAuthority() {
        if (saved_ != nullptr) {
            saved_->authority = saved_authority_;
        } else {
            server_->sec_id = nullptr;
        }
    }
    RaisedAuthority(const RaisedAuthority&) = delete;
    RaisedAuthority& operator=(const RaisedAuthority&) = delete;

  private:
    KovServer* server_;
    KovSecId* saved_;
    std::uint16_t saved_authority_ = 0;
    KovSecId own_{};
};

// Reads the one "System Log" group into `group`: 11 when there is none, 6
// when a second one follows.
KovCS ReadLogGroup(KovServer* server, KovApplGroup* group) {
    const int database = KovDB_IsDatabase();
    int restriction = 0;
    KovCS rc =
        KovCSP_ApplGroupQuery(server, database, 0, nullptr, "= 'System Log'", nullptr, 0, nullptr,
                              1, 1, 1, 1, 0, 1, kKovCSPermsWiden, 0, &restriction, group);
    if (rc != 0) return rc;
    KovApplGroup second{};
    const KovCS next =
        KovCSP_ApplGroupQuery(server, database, 0, nullptr, "= 'System Log'", nullptr, 0, nullptr,
                              0, 0, 0, 0, 0, 0, kKovCSPermsWiden, 0, &restriction, &second);
    (void)ZelXDR_Free(ZelXDR_KovApplGroup, &second);
    if (next == kKovCSNotFound) return 0;
    (void)ZelXDR_Free(ZelXDR_KovApplGroup, group);
    *group = KovApplGroup{};
    return next == 0 ? kKovCSFailed : next;
}

// The log's values of `row` in one slot per field of the group, each at
// the width of its field's type, in the order time, user, severity,
// number, text, document kind, process id, identity; fields past the
// eighth stay empty. Texts point into `row` and the record.
struct LogValues {
    std::vector<KovField> slots;
    char severity[2] = "";
    char kind[2] = "";
};
void FillValues(const KovApplGroup& group, const KovMsgLogRow& row, LogValues* v) {
    v->severity[0] = row.severity;
    v->kind[0] = row.doc_kind;
    const struct {
        long long number;
        const char* text;
    } values[8] = {{row.time, nullptr}, {0, row.user}, {0, v->severity},   {row.number, nullptr},
                   {0, row.text},       {0, v->kind},  {row.pid, nullptr}, {0, row.identity}};
    v->slots.assign(group.field_count, KovField{});
    for (std::uint16_t i = 0; i < group.field_count && group.fields != nullptr; ++i) {
        KovField& slot = v->slots[i];
        const long long number = i < 8 ? values[i].number : 0;
        const char* text = i < 8 && values[i].text != nullptr ? values[i].text : "";
        switch (group.fields[i].type) {
            case 'N':
                slot.i16 = static_cast<std::int16_t>(number);
                break;
            case 'I':
                slot.i32 = static_cast<std::int32_t>(number);
                break;
            case 'D':
                slot.dbl = static_cast<double>(number);
                break;
            case 'S':
                slot.str = const_cast<char*>(text);
                break;
            default:
                slot.i64 = number;
                break;
        }
    }
}

}  // namespace

namespace {

// The last answer of the group reading, kept while the catalogue generation
// stays the same: the log is opened again at the start of every request of
// a connection that does not hold it, and the group seldom changes.
struct LogGroupCache {
    std::mutex mu;
    bool valid = false;
    std::uint64_t generation = 0;
    KovCS rc = 0;  // 0 with the records below, or 11: no group
    KovApplGroup group{};
    KovStorageSet set{};
    bool has_set = false;

    void Drop() {
        if (valid && rc == 0) {
            (void)ZelXDR_Free(ZelXDR_KovApplGroup, &group);
            if (has_set) (void)ZelXDR_Free(ZelXDR_KovStorageSet, &set);
        }
        group = KovApplGroup{};
        set = KovStorageSet{};
        has_set = false;
        valid = false;
    }
};
LogGroupCache& Cache() {
    static LogGroupCache* cache = new LogGroupCache;  // lives as long as the process
    return *cache;
}

// Copies of the kept answer into new records. 0, 11, or 9.
KovCS FromCache(const LogGroupCache& cache, KovApplGroup** group, KovStorageSet** set) {
    if (cache.rc != 0) return cache.rc;
    auto* g = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    auto* s = cache.has_set ? static_cast<KovStorageSet*>(std::calloc(1, sizeof(KovStorageSet)))
                            : nullptr;
    bool ok = g != nullptr && (!cache.has_set || s != nullptr) &&
              ZelXDR_Copy(ZelXDR_KovApplGroup, &cache.group, g) != 0;
    if (ok && s != nullptr && ZelXDR_Copy(ZelXDR_KovStorageSet, &cache.set, s) == 0) {
        (void)ZelXDR_Free(ZelXDR_KovApplGroup, g);
        ok = false;
    }
    if (!ok) {
        std::free(g);
        std::free(s);
        return kKovCSNoMemory;
    }
    *group = g;
    *set = s;
    return 0;
}

// Keeps the answer `rc` (0 with the records, or 11) read at `generation`.
void ToCache(std::uint64_t generation, KovCS rc, const KovApplGroup* group,
             const KovStorageSet* set) {
    LogGroupCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mu);
    cache.Drop();
    if (rc == 0) {
        if (ZelXDR_Copy(ZelXDR_KovApplGroup, group, &cache.group) == 0) return;
        if (set != nullptr) {
            if (ZelXDR_Copy(ZelXDR_KovStorageSet, set, &cache.set) == 0) {
                (void)ZelXDR_Free(ZelXDR_KovApplGroup, &cache.group);
                cache.group = KovApplGroup{};
                return;
            }
            cache.has_set = true;
        }
    }
    cache.rc = rc;
    cache.generation = generation;
    cache.valid = true;
}

}  // namespace

KovCS KovCSP_SysLogGroupRead(KovServer* server, KovApplGroup** group, KovStorageSet** set) {
    // A process without the catalogue's group reads has no group to find:
    // its log runs without one.
    if (KovCSP_FolderCatalog() == nullptr || KovCSP_ApplGroupCatalog() == nullptr)
        return kKovCSNotFound;
    // Noted before the reading: a change committed meanwhile moves it on.
    const std::uint64_t generation = KovSERVP_CatalogGeneration();
    {
        LogGroupCache& cache = Cache();
        std::lock_guard<std::mutex> lock(cache.mu);
        if (cache.valid && cache.generation == generation) return FromCache(cache, group, set);
    }
    auto* read = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    if (read == nullptr) return kKovCSNoMemory;
    KovCS rc;
    {
        const RaisedAuthority raised(server);
        rc = KovCSP_UnitOfWork(server, [&] { return ReadLogGroup(server, read); });
    }
    KovStorageSet* nodes = nullptr;
    if (rc == 0 && read->sid != 0) {
        // The set serves every connection of the process: its nodes keep
        // no connection of their own, so each add runs on its caller's.
        KovConnectFlags1& flags1 = server->conn.flags1;
        const bool was_set = (flags1 & kKovCF1ServingStorageSet) != 0;
        flags1 |= kKovCF1ServingStorageSet;
        rc = KovCS_StorageSetGetInfo(server, read->sid, nullptr, nullptr, &nodes);
        if (!was_set) flags1 &= ~kKovCF1ServingStorageSet;
    }
    if (rc == 0 || rc == kKovCSNotFound) ToCache(generation, rc, read, nodes);
    if (rc != 0) {
        (void)ZelXDR_Free(ZelXDR_KovApplGroup, read);
        std::free(read);
        return rc;
    }
    *group = read;
    *set = nodes;
    return 0;
}

KovCS KovCS_SysLogStore(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                        const KovMsgLogRow* row, KovDocHandle* handle, char /*doc_kind*/,
                        char comp_type, KovCSGetDataFunc data) {
    if (server == nullptr || group == nullptr || row == nullptr) return kKovCSFailed;
    LogValues values;
    FillValues(*group, *row, &values);
    // Text documents are handed over as they are and compressed as the text
    // application asks.
    const char in_comp_type = comp_type == 'D' ? 'D' : 'N';
    return KovCS_DocAdd(server, group, set, values.slots.data(), handle, in_comp_type, comp_type,
                        data);
}

KovCS KovCS_MsgInit(KovServer* server, KovApplGroup** group, KovStorageSet** set) {
    if (group == nullptr || set == nullptr) return kKovCSFailed;
    *group = nullptr;
    *set = nullptr;
    if (server == nullptr || server->conn.kind != kKovConnLocal) return kKovCSFailed;
    return KovCSP_SysLogGroupRead(server, group, set);
}
