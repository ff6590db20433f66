// The resolution of a distribution's recipients into the users (with their
// printers) that the distribution runner delivers to: a user recipient is
// that user, a group recipient each of its members, every user at most
// once and never with a password. Also the list the resolution builds and
// its conversion into the array a request hands out.
//
// The users come from the identity catalogue's user query (catalog/zelid),
// the printers from ZELPRT; the recipient rows are zelrddb_distr's.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "catalog/zelid.h"
#include "db/zeldbdef.h"
#include "distribution/zelrddb.h"
#include "distribution/zelrdfree.h"
#include "platform/zelmsgs.h"
#include "server/zelmsg.h"

namespace {

constexpr int kMsgNoMemory = KovMSGS_IndexOf(150);  // "Unable to allocate enough memory..."

// Recipient ids from this one on are groups.
constexpr KovId kFirstGroupId = 80000;

#define PRT_FIELD(f) offsetof(KovPrinter, f)
// The printer columns a recipient carries.
constexpr KovDBColumn kPrinterColumns[] = {
    {"name", kKovDBText, 60, PRT_FIELD(name)},
    {"description", kKovDBText, 120, PRT_FIELD(description)},
    {"pid", kKovDBInt, 0, PRT_FIELD(pid)},
    {"queue", kKovDBText, 60, PRT_FIELD(queue)},
    {"type", kKovDBByte, 1, PRT_FIELD(type)},
    {"upd_userid", kKovDBText, 128, PRT_FIELD(upd_userid)},
    {"upd_date", kKovDBDate, 0, PRT_FIELD(upd_date)},
};
#undef PRT_FIELD

// A new recipient record holding a copy of `user` (its password cleared)
// and that user's printer; null when memory runs out.
KovRDRecipInfo* NewRecipient(KovServer* server, const KovUser& user) {
    auto* info = static_cast<KovRDRecipInfo*>(std::calloc(1, sizeof(KovRDRecipInfo)));
    if (!info) return nullptr;
    info->user = static_cast<KovUser*>(std::calloc(1, sizeof(KovUser)));
    info->printer = static_cast<KovPrinter*>(std::calloc(1, sizeof(KovPrinter)));
    if (!info->user || !info->printer) {
        KovCSP_KovRDRecipInfoFree(info);
        return nullptr;
    }
    *info->user = user;
    std::memset(info->user->passwd, 0, sizeof info->user->passwd);
    if (info->user->pid != 0) KovDBP_GetPrinterByPID(server, info->user->pid, info->printer);
    return info;
}

// Appends `node` at the end of the list and counts it.
void Append(KovRDRecipInfoList* list, KovRDRecipInfoNode* node, int* count) {
    node->next = nullptr;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    if (count) ++*count;
}

// Appends the users that recipient `rec_id` stands for to the list, each
// user once: `seen` holds the users of the list so far, so that a large
// group is not checked against the whole list member by member.
void Resolve(KovServer* server, KovId rec_id, KovRDRecipInfoList* list, int* count,
             std::unordered_set<KovId>* seen) {
    const std::string id = std::to_string(rec_id);
    const bool group = rec_id >= kFirstGroupId;
    auto user = std::make_unique<KovUser>();
    int rc =
        KovDB_UserQuery(server, group ? "0" : id.c_str(), group ? id.c_str() : "0", 0, user.get());
    while (rc == 0) {
        if (!seen->insert(user->uid).second) {
            // That user is in the list already.
            *user = KovUser{};
            rc = KovDB_UserQueryNext(server, user.get());
            continue;
        }
        KovRDRecipInfo* info = NewRecipient(server, *user);
        if (!info) {
            KovCS_Post(server, kMsgNoMemory, __FILE__, __LINE__);
            break;
        }
        auto* node = static_cast<KovRDRecipInfoNode*>(std::calloc(1, sizeof(KovRDRecipInfoNode)));
        if (!node) {
            KovCSP_KovRDRecipInfoFree(info);
            KovCS_Post(nullptr, kMsgNoMemory, __FILE__, __LINE__);
            break;
        }
        node->info = info;
        Append(list, node, count);
        *user = KovUser{};
        rc = KovDB_UserQueryNext(server, user.get());
    }
    // A query left open (memory ran out) is ended here.
    if (rc == 0)
        if (KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorUser)) cursor->Close(0);
}

}  // namespace

int KovDBP_GetPrinterByPID(KovServer* server, KovPid pid, KovPrinter* printer) {
    static constexpr const char* kFn = "KovDBP_GetPrinterByPID";
    KovDBP_TraceEntry(kFn, "Querying printer (pid=%d)", pid);
    return KovCAT_Guarded(server, kFn, printer != nullptr, [&] {
        KovDBQueryCursor own;
        KovCatQuery q{kKovRDUnit, kFn, kKovCatCursorPrinter};
        q.open = 1;
        q.cursor = &own;
        q.single_row = 1;
        q.record = printer;
        q.sql = "SELECT " + KovRDP_SelectList(kPrinterColumns, "") + " FROM " +
                KovCAT_Table(server, kKovTblPrt) + " WHERE pid = " + std::to_string(pid);
        KovDBP_ReadOnly(server, &q.sql, 1, 1);
        q.columns = kPrinterColumns;
        q.record_size = sizeof(KovPrinter);
        return KovCAT_Query(server, &q);
    });
}

int KovDBP_RecipInfoNodeExist(const KovRDRecipInfoList* list, const KovRDRecipInfoNode* node) {
    if (!list || !node || !node->info || !node->info->user) return 0;
    for (const KovRDRecipInfoNode* n = list->first; n; n = n->next)
        if (n->info && n->info->user && n->info->user->uid == node->info->user->uid) return 1;
    return 0;
}

int KovDBP_KovRDRecipInfoAddToList(KovRDRecipInfoList* list, KovRDRecipInfoNode* node, int* count) {
    if (!node) {
        KovCS_Post(nullptr, kMsgNoMemory, __FILE__, __LINE__);
        return 9;
    }
    if (!list || KovDBP_RecipInfoNodeExist(list, node)) {
        // That user is in the list already.
        KovCSP_KovRDRecipInfo_ListNodeFree(node);
        return 0;
    }
    Append(list, node, count);
    return 0;
}

KovRDRecipInfo* KovDBP_KovRDRecipInfo_ListToArray(int count, KovRDRecipInfoList* list) {
    if (count <= 0) return nullptr;
    auto* array = static_cast<KovRDRecipInfo*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(KovRDRecipInfo)));
    if (!array) {
        KovCS_Post(nullptr, kMsgNoMemory, __FILE__, __LINE__);
        return nullptr;
    }
    // The array takes each node's user and printer; the node and its record
    // go, and the list moves on.
    for (int i = 0; i < count && list && list->first; ++i) {
        KovRDRecipInfoNode* node = list->first;
        list->first = node->next;
        if (!list->first) list->last = nullptr;
        if (node->info) {
            array[i] = *node->info;
            std::free(node->info);
        }
        std::free(node);
    }
    return array;
}

KovRDRecipInfoList* KovDB_GetRecipInfoByDistributionID(KovServer* server, KovDistId dis_id) {
    static constexpr const char* kFn = "KovDB_GetRecipInfoByDistributionID";
    KovDBP_TraceEntry(kFn, "Resolving recipients of distribution (dis_id=%d)", dis_id);
    auto* list = static_cast<KovRDRecipInfoList*>(std::calloc(1, sizeof(KovRDRecipInfoList)));
    if (!list) {
        KovCS_Post(server, kMsgNoMemory, __FILE__, __LINE__);
        KovDBP_TraceReturn(kFn, 9);
        return nullptr;
    }
    int rc = KovCAT_Guarded(server, kFn, true, [&] {
        const std::int16_t n =
            KovRDP_Count(server, kFn, kKovTblRdDrm, "dis_id = " + std::to_string(dis_id));
        if (n <= 0) return 0;
        std::unique_ptr<KovRDRecipient, decltype(&std::free)> pairs(
            static_cast<KovRDRecipient*>(
                std::calloc(static_cast<std::size_t>(n), sizeof(KovRDRecipient))),
            &std::free);
        if (!pairs) {
            KovCS_Post(server, kMsgNoMemory, __FILE__, __LINE__);
            return 9;
        }
        KovDBP_GetRecipientsByDistributionID2(server, dis_id, n, pairs.get());
        int count = 0;
        std::unordered_set<KovId> seen;
        for (std::int16_t i = 0; i < n; ++i)
            if (pairs.get()[i].state == 'E')
                Resolve(server, pairs.get()[i].rec_id, list, &count, &seen);
        return 0;
    });
    (void)rc;  // the list stands whatever a recipient contributed
    return list;
}
