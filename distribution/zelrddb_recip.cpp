// The resolution of a distribution's recipients into the users (with their
// printers) that the distribution runner delivers to: a user recipient is
// that user, a group recipient each of its members, every user at most
// once and never with a password. Also the list the resolution builds and
// its conversion into the array a request hands out.
//
// The users come from the identity catalogue's user query (catalog/zelid),
// the printers from ZELPRT; the recipient rows are zelrddb_distr's.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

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

// The packed form of a user (KovRDRecipients): the record read as 8-byte
// words, a mask bit for each word that is not zero, then those words.
constexpr std::size_t kUserWords = (sizeof(KovUser) + 7) / 8;
constexpr std::size_t kMaskWords = (kUserWords + 63) / 64;
static_assert(kMaskWords + kUserWords <= kKovRDPackBlock);

// The bytes of the record in word `w`: 8, fewer in a last word cut short.
constexpr std::size_t WordBytes(std::size_t w) {
    return w + 1 < kUserWords ? 8 : sizeof(KovUser) - 8 * w;
}

// The blocks a thread keeps between resolutions; a few, so that a group of
// a few thousand users needs no new memory, and nothing more is held.
constexpr std::size_t kKeptBlocks = 8;
thread_local std::vector<std::unique_ptr<std::uint64_t[]>> t_spare_blocks;

// Packs `user` at the end of the last block (a spare or a new one when the
// user might not fit) and returns where it starts.
const std::uint64_t* PackUser(const KovUser& user, KovRDRecipients::Blocks* blocks) {
    if (blocks->list.empty() || blocks->used + kMaskWords + kUserWords > kKovRDPackBlock) {
        std::unique_ptr<std::uint64_t[]> block;
        if (!t_spare_blocks.empty()) {
            block = std::move(t_spare_blocks.back());
            t_spare_blocks.pop_back();
        } else {
            block = std::make_unique_for_overwrite<std::uint64_t[]>(kKovRDPackBlock);
        }
        blocks->list.reserve(blocks->list.size() + 1);
        blocks->list.push_back(block.release());
        blocks->used = 0;
    }
    std::uint64_t* packed = blocks->list.back() + blocks->used;
    std::uint64_t* value = packed + kMaskWords;
    std::fill_n(packed, kMaskWords, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&user);
    const auto keep = [&](std::size_t w, std::uint64_t word) {
        if (word == 0) return;
        packed[w / 64] |= std::uint64_t{1} << (w % 64);
        *value++ = word;
    };
    constexpr std::size_t kLast = kUserWords - 1;
    for (std::size_t w = 0; w < kLast; ++w) {
        std::uint64_t word;
        std::memcpy(&word, bytes + 8 * w, 8);
        keep(w, word);
    }
    std::uint64_t last = 0;
    std::memcpy(&last, bytes + 8 * kLast, WordBytes(kLast));
    keep(kLast, last);
    blocks->used = static_cast<std::size_t>(value - blocks->list.back());
    return packed;
}

// Writes the packed user's non-zero words into `user`, which is zeroed.
void UnpackUser(const std::uint64_t* packed, KovUser* user) {
    auto* bytes = reinterpret_cast<unsigned char*>(user);
    const std::uint64_t* value = packed + kMaskWords;
    for (std::size_t m = 0; m < kMaskWords; ++m) {
        for (std::uint64_t bits = packed[m]; bits != 0; bits &= bits - 1) {
            const std::size_t w = 64 * m + static_cast<std::size_t>(std::countr_zero(bits));
            std::memcpy(bytes + 8 * w, value++, WordBytes(w));
        }
    }
}

// Adds the users that recipient `rec_id` stands for, each user once:
// `seen` holds the users resolved so far, so that a large group is not
// checked against them member by member. Each printer is read the first
// time a user names it.
void Resolve(KovServer* server, KovId rec_id, KovRDRecipients* out,
             std::unordered_set<KovId>* seen) {
    const std::string id = std::to_string(rec_id);
    const bool group = rec_id >= kFirstGroupId;
    auto user = std::make_unique<KovUser>();
    int rc =
        KovDB_UserQuery(server, group ? "0" : id.c_str(), group ? id.c_str() : "0", 0, user.get());
    try {
        while (rc == 0) {
            if (seen->insert(user->uid).second) {
                std::memset(user->passwd, 0, sizeof user->passwd);
                const KovPid pid = user->pid;
                if (pid != 0 && !out->printers.contains(pid)) {
                    KovPrinter printer{};
                    KovDBP_GetPrinterByPID(server, pid, &printer);
                    out->printers.emplace(pid, printer);
                }
                const std::uint64_t* packed = PackUser(*user, &out->blocks);
                out->users.push_back({packed, pid});
            }
            // else that user is resolved already.
            *user = KovUser{};
            rc = KovDB_UserQueryNext(server, user.get());
        }
    } catch (const std::bad_alloc&) {
        KovCS_Post(server, kMsgNoMemory, __FILE__, __LINE__);
    }
    // A query left open (memory ran out) is ended here.
    if (rc == 0)
        if (KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorUser)) cursor->Close(0);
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

}  // namespace

KovRDRecipients::Blocks::~Blocks() {
    for (std::uint64_t* block : list) {
        std::unique_ptr<std::uint64_t[]> owned(block);
        if (t_spare_blocks.size() < kKeptBlocks) {
            try {
                t_spare_blocks.push_back(std::move(owned));
            } catch (const std::bad_alloc&) {
                // the block is simply freed
            }
        }
    }
}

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

int KovDBP_ResolveRecipients(KovServer* server, KovDistId dis_id, KovRDRecipients* out) {
    static constexpr const char* kFn = "KovDBP_ResolveRecipients";
    KovDBP_TraceEntry(kFn, "Resolving recipients of distribution (dis_id=%d)", dis_id);
    return KovCAT_Guarded(server, kFn, out != nullptr, [&] {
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
        try {
            std::unordered_set<KovId> seen;
            for (std::int16_t i = 0; i < n; ++i)
                if (pairs.get()[i].state == 'E') Resolve(server, pairs.get()[i].rec_id, out, &seen);
        } catch (const std::bad_alloc&) {
            KovCS_Post(server, kMsgNoMemory, __FILE__, __LINE__);
        }
        return 0;  // the users stand whatever a recipient contributed
    });
}

KovRDRecipInfo* KovDBP_RecipientRecord(const KovRDRecipients& recipients, std::size_t i) {
    if (i >= recipients.users.size()) return nullptr;
    const KovRDRecipients::User& entry = recipients.users[i];
    auto* info = static_cast<KovRDRecipInfo*>(std::calloc(1, sizeof(KovRDRecipInfo)));
    if (info) {
        info->user = static_cast<KovUser*>(std::calloc(1, sizeof(KovUser)));
        info->printer = static_cast<KovPrinter*>(std::calloc(1, sizeof(KovPrinter)));
    }
    if (!info || !info->user || !info->printer) {
        KovCSP_KovRDRecipInfoFree(info);
        KovCS_Post(nullptr, kMsgNoMemory, __FILE__, __LINE__);
        return nullptr;
    }
    UnpackUser(entry.packed, info->user);
    if (entry.pid != 0) {
        const auto printer = recipients.printers.find(entry.pid);
        if (printer != recipients.printers.end()) *info->printer = printer->second;
    }
    return info;
}

KovRDRecipInfoList* KovDB_GetRecipInfoByDistributionID(KovServer* server, KovDistId dis_id) {
    static constexpr const char* kFn = "KovDB_GetRecipInfoByDistributionID";
    KovDBP_TraceEnter(kFn);
    auto* list = static_cast<KovRDRecipInfoList*>(std::calloc(1, sizeof(KovRDRecipInfoList)));
    if (!list) {
        KovCS_Post(server, kMsgNoMemory, __FILE__, __LINE__);
        KovDBP_TraceReturn(kFn, 9);
        return nullptr;
    }
    KovRDRecipients recipients;
    const int rc = KovDBP_ResolveRecipients(server, dis_id, &recipients);
    int count = 0;
    for (std::size_t i = 0; i < recipients.users.size(); ++i) {
        KovRDRecipInfo* info = KovDBP_RecipientRecord(recipients, i);
        if (!info) break;
        auto* node = static_cast<KovRDRecipInfoNode*>(std::calloc(1, sizeof(KovRDRecipInfoNode)));
        if (!node) {
            KovCSP_KovRDRecipInfoFree(info);
            KovCS_Post(nullptr, kMsgNoMemory, __FILE__, __LINE__);
            break;
        }
        node->info = info;
        Append(list, node, &count);
    }
    KovDBP_TraceReturn(kFn, rc);
    return list;  // the list stands whatever a recipient contributed
}
