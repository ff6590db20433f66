// Binding the catalogue records a client sends back to the catalogue rows
// under their ids, and the application-group permission check the binding
// runs (see zelcs_bind.h).

#include "request/zelcs_bind.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/zelcfg.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_storage_int.h"
#include "server/zelcsx.h"
#include "server/zelsrvr_catgen.h"
#include "server/zelsrvr_token.h"

namespace {

const KovCSApplGroupCatalog* g_reads = nullptr;

// Authority bits of system and application-group administrators.
constexpr std::uint16_t kAdminAuthority = 0x14;
// Bit of a field's mask that makes it the group's application field.
constexpr std::uint16_t kApplField = 0x8;

std::string_view Text(const char* text, std::size_t size) {
    return {text, strnlen(text, size)};
}

bool Blank(const char* text) {
    if (text == nullptr) return true;
    for (; *text != '\0'; ++text) {
        if (!std::isspace(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

void DropRestriction(KovIdApplGroup* row) {
    std::free(row->q_restrict);
    row->q_restrict = nullptr;
}

// Whether the two field lists shape document values alike: the same count
// and, field by field, the same type letter, qualifier and text length.
bool SameFields(const KovApplGroup& client, const KovApplGroup& stored) {
    if (client.field_count != stored.field_count) return false;
    for (std::uint16_t i = 0; i < stored.field_count; ++i) {
        const KovFieldFixedInfo& a = client.fields[i];
        const KovFieldFixedInfo& b = stored.fields[i];
        if (a.type != b.type || a.qual != b.qual ||
            a.fixed_info.string_len != b.fixed_info.string_len)
            return false;
    }
    return true;
}

// One literal of an IN list at `p`: a quoted text, a quote inside written
// twice, for a text field, else a number. Moves `p` past it; false when
// there is none.
bool Literal(std::string_view text, std::size_t* p, bool quoted) {
    std::size_t i = *p;
    if (quoted) {
        if (i >= text.size() || text[i] != '\'') return false;
        for (std::size_t from = i + 1;;) {
            const std::size_t end = text.find('\'', from);
            if (end == std::string_view::npos) return false;
            if (end + 1 < text.size() && text[end + 1] == '\'') {
                from = end + 2;
                continue;
            }
            *p = end + 1;
            return true;
        }
    }
    if (i < text.size() && text[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits) return false;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fraction = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == fraction) return false;
    }
    *p = i;
    return true;
}

// The stored restriction ANDed with the client's folder narrowing, into a
// new text in `row` (the stored one is freed). 9 when out of memory.
KovCS AddNarrowing(KovIdApplGroup* row, std::string_view narrowing) {
    if (narrowing.empty()) return 0;
    std::string text;
    if (!Blank(row->q_restrict)) text = "(" + std::string(row->q_restrict) + ") AND ";
    text += narrowing;
    char* copy = strdup(text.c_str());
    if (copy == nullptr) return kKovCSNoMemory;
    std::free(row->q_restrict);
    row->q_restrict = copy;
    return 0;
}

// Whether `name` can be a stored object's name: 1 to 11 letters, digits or
// '$', nothing that could climb out of a cache or archive directory.
bool ObjectName(const char* name) {
    const std::size_t length = strnlen(name, 12);
    if (length == 0 || length > 11) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '$') return false;
    }
    return true;
}

using Mode = KovCSP_CheckMode;

Mode CheckMode(const KovServer* server, const char* sec_ids) {
    return KovCSP_PermsCheckMode(server, sec_ids);
}

// The permission exit's answer on `group`: 0 denied, 1 no opinion, other
// values grant use. 10 when there is no exit.
KovCS AskPermissionExit(KovServer* server, const KovApplGroup& group, std::int32_t* answer) {
    KovExitPermRequest request{};
    request.kind = kKovExitPermApplGroup;
    request.object.group = {group.name, group.agid, group.agid_name};
    *answer = 1;
    return KovCSX_PermissionExit(server, &request, answer);
}

const KovAppl* FindAppl(const std::vector<KovAppl>& appls, KovAid aid);

}  // namespace

std::string_view KovCSP_FolderNarrowing(const char* client, const KovApplGroup& group) {
    if (client == nullptr) return {};
    const KovFieldFixedInfo* field = nullptr;
    for (std::uint16_t i = 0; i < group.field_count && field == nullptr; ++i) {
        if (group.fields[i].mask & kApplField) field = &group.fields[i];
    }
    if (field == nullptr) return {};
    const std::string_view text(client);
    const std::string head = std::string(Text(field->name, sizeof field->name)) + " IN (";
    const std::size_t start = text.rfind(head);
    if (start == std::string_view::npos) return {};
    static constexpr std::string_view kAnd = ") AND ";
    if (start != 0 &&
        (start < kAnd.size() || text.substr(start - kAnd.size(), kAnd.size()) != kAnd))
        return {};
    std::size_t p = start + head.size();
    for (;;) {
        if (!Literal(text, &p, field->type == 'S')) return {};
        if (text.substr(p, 2) == ", ") {
            p += 2;
            continue;
        }
        if (p + 1 == text.size() && text[p] == ')') return text.substr(start);
        return {};
    }
}

KovCSP_CheckMode KovCSP_PermsCheckMode(const KovServer* server, const char* sec_ids) {
    if (KovCSP_HasAuthority(server, kAdminAuthority)) return Mode::kAdministrator;
    const KovSecId* me = server->sec_id;
    if (me != nullptr && me->list != nullptr && sec_ids != nullptr &&
        (sec_ids == me->list || std::strcmp(sec_ids, me->list) == 0))
        return Mode::kSelf;
    return Mode::kOther;
}

bool KovCSP_PermsExitForEveryRow(const KovServer* server, KovCSP_CheckMode mode) {
    return (server->conn.flags2 & kKovCF2FolderApplGrpExit) != 0 &&
           (server->conn.flags2 & kKovCF2ForceSecurity) != 0 &&
           (server->client_flags & kKovClientMigrServers) != 0 && mode != Mode::kOther;
}

void KovCS_SetApplGroupCatalog(const KovCSApplGroupCatalog* catalog) {
    g_reads = catalog;
}

const KovCSApplGroupCatalog* KovCSP_ApplGroupCatalog() {
    return g_reads;
}

KovCS KovCSP_ApplGroupPermsCheck(KovServer* server, int database, KovApplGroup* group,
                                 int check_mode, const char* sec_ids) {
    KovIdApplGroup* row = &group->id_applgroup;
    const Mode mode = CheckMode(server, sec_ids);
    // The caller's own not-found answers are denials.
    const auto failed = [&](KovCS rc) {
        DropRestriction(row);
        return mode == Mode::kSelf && rc == kKovCSNotFound ? kKovCSNotAuthorised : rc;
    };
    if (!KovCSP_SessionSeesGroup(server, group->name)) return failed(kKovCSNotAuthorised);
    if (database == 0) {
        if (g_reads == nullptr || g_reads->group_id_get_info == nullptr)
            return failed(kKovCSFailed);
        DropRestriction(row);
        const KovCS rc = g_reads->group_id_get_info(server, group->agid, sec_ids, 0, 1, row);
        if (rc != 0) return failed(rc);
    }
    const bool every_row = KovCSP_PermsExitForEveryRow(server, mode);
    if ((server->conn.flags2 & kKovCF2FolderApplGrpExit) &&
        (every_row || (mode == Mode::kSelf && row->id == 0))) {
        std::int32_t answer = 1;
        const KovCS rc = AskPermissionExit(server, *group, &answer);
        if (rc != 0 && rc != 10) return failed(rc);
        if (rc == 0 && answer == 0) return failed(kKovCSNotAuthorised);
        if (rc == 0 && answer != 1) {
            DropRestriction(row);
            row->id_perms = 0x9;
            row->doc_perms = 0x71;
            row->ann_perms = 0x73;
        }
    }
    if (mode == Mode::kSelf && (row->id_perms & 0x7) == 0) return failed(kKovCSNotAuthorised);
    if (mode == Mode::kAdministrator && (server->client_flags & kKovClientMigrServers) != 0 &&
        row->id != 0 && (row->id_perms & 0x7) == 0)
        return failed(kKovCSNotAuthorised);
    if (check_mode == kKovCSPermsWiden && mode == Mode::kAdministrator && row->id == 0 &&
        !every_row) {
        DropRestriction(row);
        row->id_perms = 0xF;
        row->doc_perms |= 0x77;
        row->ann_perms |= 0x73;
    }
    return 0;
}

// --- The binding ---------------------------------------------------------------

struct KovCSP_Binding::Swap {
    void* record;
    ZelXdrProc owned;                   // releases the bound record's parts, or null
    std::vector<unsigned char> client;  // bound in place: the client's bytes
    void* copy;                         // bound into a copy: the copy
};

void KovCSP_Binding::Collect(KovApplGroup* group) {
    if (group != nullptr) groups_.push_back(group);
}
void KovCSP_Binding::Collect(KovApplGroupList* list) {
    for (; list != nullptr; list = list->next) Collect(list->applgroup);
}
void KovCSP_Binding::Collect(KovAppl* appl) {
    if (appl != nullptr) appls_.push_back(appl);
}
void KovCSP_Binding::Collect(KovStorageNode* node) {
    if (node != nullptr) nodes_.push_back(node);
}
void KovCSP_Binding::Collect(KovStorageSet* set) {
    if (set != nullptr) sets_.push_back(set);
}

void KovCSP_Binding::Collect(const char* text) {
    if (names_object_ && text != nullptr) object_names_.push_back(text);
}

bool KovCSP_Binding::Needed() const {
    if (groups_.empty() && appls_.empty() && nodes_.empty() && sets_.empty() &&
        object_names_.empty())
        return false;
    // Requests that come from the server's own peers carry records the
    // server made.
    return KovCSP_IsLocal(server_) && (server_->conn.flags1 & kKovCF1InternalLogon) == 0;
}

KovCS KovCSP_Binding::Replace(void* record, void* bound, std::size_t size, ZelXdrProc owned) {
    if (in_place_) {
        auto* swap = new Swap{record, owned, std::vector<unsigned char>(size), nullptr};
        std::memcpy(swap->client.data(), record, size);
        std::memcpy(record, bound, size);
        swaps_.push_back(swap);
        return 0;
    }
    void* copy = std::malloc(size);
    if (copy == nullptr) {
        if (owned != nullptr) (void)ZelXDR_Free(owned, bound);
        return kKovCSNoMemory;
    }
    std::memcpy(copy, bound, size);
    swaps_.push_back(new Swap{record, owned, {}, copy});
    return 0;
}

void* KovCSP_Binding::CopyOf(void* record) const {
    for (auto it = swaps_.rbegin(); it != swaps_.rend(); ++it) {
        if ((*it)->record == record && (*it)->copy != nullptr) return (*it)->copy;
    }
    return record;
}

KovApplGroupList* KovCSP_Binding::Bound(KovApplGroupList* list) {
    if (list == nullptr || swaps_.empty()) return list;
    KovApplGroupList* head = nullptr;
    KovApplGroupList** tail = &head;
    for (; list != nullptr; list = list->next) {
        lists_.push_back(
            std::make_unique<KovApplGroupList>(KovApplGroupList{Bound(list->applgroup), nullptr}));
        *tail = lists_.back().get();
        tail = &(*tail)->next;
    }
    return head;
}

void KovCSP_Binding::Restore() {
    for (auto it = swaps_.rbegin(); it != swaps_.rend(); ++it) {
        Swap* swap = *it;
        if (swap->copy != nullptr) {
            if (swap->owned != nullptr) (void)ZelXDR_Free(swap->owned, swap->copy);
            std::free(swap->copy);
        } else {
            if (swap->owned != nullptr) (void)ZelXDR_Free(swap->owned, swap->record);
            std::memcpy(swap->record, swap->client.data(), swap->client.size());
        }
        delete swap;
    }
    swaps_.clear();
    lists_.clear();
}

KovCS KovCSP_Binding::Keep() {
    if (!Needed()) return 0;
    in_place_ = true;
    if (BindKept()) {
        for (Swap* swap : swaps_) {
            if (swap->owned != nullptr) (void)ZelXDR_Free(swap->owned, swap->client.data());
            delete swap;
        }
        swaps_.clear();
        return 0;
    }
    KovCS rc = KovCS_Startup(server_);
    if (rc != 0) return rc;
    rc = Bind();
    if (rc != 0) {
        Restore();
    } else {
        for (Swap* swap : swaps_) {
            if (swap->owned != nullptr) (void)ZelXDR_Free(swap->owned, swap->client.data());
            delete swap;
        }
        swaps_.clear();
    }
    return KovCS_Shutdown(server_, rc);
}

KovCS KovCSP_BindClientGroup(KovServer* server, KovApplGroup* group) {
    KovCSP_Binding binding(server);
    binding.Collect(group);
    return binding.Keep();
}

KovCS KovCSP_Binding::Prepare() {
    for (const char* name : object_names_) {
        if (!ObjectName(name)) return kKovCSFailed;
    }
    if (server_->sec_id == nullptr || server_->sec_id->list == nullptr) return kKovCSNotAuthorised;
    if (g_reads == nullptr) return kKovCSFailed;
    // Applications and storage belong to a group: without one they cannot
    // be checked.
    if (groups_.empty()) return kKovCSFailed;
    if (!prepared_) {
        // The generation and time are noted before anything is read: a
        // write committed meanwhile moves the generation on, and what was
        // read now is not used again.
        generation_ = KovSERVP_CatalogGeneration();
        read_at_ = KovSERVP_KeepClock();
        prepared_ = true;
    }
    return 0;
}

bool KovCSP_Binding::Kept() {
    for (const KovApplGroup* group : groups_) {
        const KovCSP_BindEntry* entry = Entry(group->agid);
        if (!entry->has_group) return false;
        if (group->appls != nullptr) {
            for (std::uint32_t i = 0; i < group->appl_count; ++i) {
                if (FindAppl(entry->appls, group->appls[i].aid) == nullptr) return false;
            }
        }
    }
    const KovCSP_BindEntry* first = Entry(groups_.front()->agid);
    for (const KovAppl* appl : appls_) {
        if (FindAppl(first->appls, appl->aid) == nullptr) return false;
    }
    return (nodes_.empty() && sets_.empty()) || first->has_set;
}

bool KovCSP_Binding::BindKept() {
    // A refusal is left to the bracketed binding, whose entry checks come
    // first.
    if (Prepare() != 0 || !Kept()) return false;
    if (BindAll() == 0) return true;
    Restore();
    return false;
}

KovCS KovCSP_Binding::Bind() {
    const KovCS rc = Prepare();
    if (rc != 0) return rc;
    return KovCSP_UnitOfWork(server_, [&] { return BindAll(); });
}

KovCS KovCSP_Binding::BindAll() {
    KovCS rc = 0;
    for (KovApplGroup* group : groups_) {
        rc = BindGroup(group);
        if (rc != 0) break;
    }
    if (rc == 0) rc = BindAppls(groups_.front());
    if (rc == 0) rc = BindStorage(groups_.front());
    // What was read is kept, even when a later step refused.
    for (const auto& entry : entries_) Publish(entry.first);
    return rc;
}

const KovCSP_BindEntry* KovCSP_Binding::Entry(KovAgid agid) {
    auto it = entries_.find(agid);
    if (it != entries_.end()) return it->second.entry.get();
    Slot slot;
    // The permission exit may answer otherwise on every request: a
    // connection that asks it keeps nothing. Nor does a loader session: its
    // narrower view must not be served from answers kept for the same
    // user's ordinary sessions, nor leave answers behind for them.
    slot.keep = (server_->conn.flags2 & kKovCF2FolderApplGrpExit) == 0 &&
                (server_->conn.flags1 & kKovCF1LoaderSession) == 0 &&
                KovCSP_BindCacheKeeps(server_);
    if (slot.keep) slot.entry = KovCSP_BindCacheFind(server_, agid, generation_);
    if (slot.entry == nullptr) {
        slot.own = std::make_shared<KovCSP_BindEntry>();
        slot.own->generation = generation_;
        slot.own->read_at = read_at_;
        slot.entry = slot.own;
    }
    return entries_.emplace(agid, std::move(slot)).first->second.entry.get();
}

KovCSP_BindEntry* KovCSP_Binding::Writable(KovAgid agid) {
    (void)Entry(agid);
    Slot& slot = entries_[agid];
    if (slot.own == nullptr) {
        // The copy keeps the generation and time of what it copies: the
        // oldest answer in it says how long it holds.
        slot.own = KovCSP_BindEntryCopy(*slot.entry);
        if (slot.own == nullptr) return nullptr;
        slot.entry = slot.own;
    }
    return slot.own.get();
}

void KovCSP_Binding::Publish(KovAgid agid) {
    Slot& slot = entries_[agid];
    if (!slot.keep || slot.own == nullptr) return;
    KovCSP_BindCachePut(server_, agid, slot.entry);
    slot.own.reset();
}

KovCS KovCSP_Binding::ReadGroup(KovAgid agid) {
    if (Entry(agid)->has_group) return 0;
    const char* list = server_->sec_id->list;
    KovApplGroup stored{};
    KovCS rc = g_reads->group_get_info(server_, agid, list, &stored);
    if (rc == kKovCSNotFound) {
        // No row applies: the caller itself is denied; others learn that
        // nothing was found.
        return CheckMode(server_, list) == Mode::kSelf ? kKovCSNotAuthorised : rc;
    }
    KovCSP_BindEntry* entry = rc == 0 ? Writable(agid) : nullptr;
    if (rc == 0 && entry == nullptr) rc = kKovCSNoMemory;
    if (rc != 0) {
        (void)ZelXDR_Free(ZelXDR_KovApplGroup, &stored);
        return rc;
    }
    const bool kept = ZelXDR_Encode(ZelXDR_KovApplGroup, &stored, &entry->group) != 0;
    (void)ZelXDR_Free(ZelXDR_KovApplGroup, &stored);
    if (!kept) return kKovCSNoMemory;
    entry->has_group = true;
    return 0;
}

namespace {

// Reads the applications of `agid` among `aids` and appends them to `out`;
// 0, or the catalogue's failure with nothing appended.
KovCS ReadAppls(KovServer* server, const KovCSApplGroupCatalog* reads, KovAgid agid,
                std::span<const KovAid> aids, std::vector<KovAppl>* out) {
    KovId user = server->sec_id->user;
    int filter = 0;
    std::vector<KovAppl> read;
    KovAppl appl{};
    KovCS rc =
        reads->appl_query(server, agid, nullptr, user, 1, 0,
                          static_cast<std::uint16_t>(aids.size()), aids.data(), &filter, &appl);
    while (rc == 0) {
        read.push_back(appl);
        appl = KovAppl{};
        rc = reads->appl_query_next(server, agid, nullptr, user, 1, 0, &appl);
    }
    if (rc == kKovCSNotFound) {
        out->insert(out->end(), read.begin(), read.end());
        return 0;
    }
    for (KovAppl& done : read) (void)ZelXDR_Free(ZelXDR_KovAppl, &done);
    return rc;
}

const KovAppl* FindAppl(const std::vector<KovAppl>& appls, KovAid aid) {
    auto it = std::find_if(appls.begin(), appls.end(),
                           [&](const KovAppl& appl) { return appl.aid == aid; });
    return it == appls.end() ? nullptr : &*it;
}

void FreeAppls(std::vector<KovAppl>* appls) {
    for (KovAppl& appl : *appls) (void)ZelXDR_Free(ZelXDR_KovAppl, &appl);
    appls->clear();
}

}  // namespace

KovCS KovCSP_Binding::ApplsOf(KovAgid agid, std::span<const KovAid> aids,
                              std::vector<KovAppl>* out) {
    std::vector<KovAid> missing;
    for (KovAid aid : aids) {
        if (FindAppl(Entry(agid)->appls, aid) == nullptr &&
            std::find(missing.begin(), missing.end(), aid) == missing.end())
            missing.push_back(aid);
    }
    KovCS rc = 0;
    if (!missing.empty()) {
        KovCSP_BindEntry* writable = Writable(agid);
        rc = writable == nullptr ? kKovCSNoMemory
                                 : ReadAppls(server_, g_reads, agid, missing, &writable->appls);
    }
    const KovCSP_BindEntry* entry = Entry(agid);
    for (std::size_t i = 0; rc == 0 && i < aids.size(); ++i) {
        // An application the group does not have is not one the caller may
        // name.
        const KovAppl* stored = FindAppl(entry->appls, aids[i]);
        KovAppl copy{};
        if (stored == nullptr)
            rc = kKovCSFailed;
        else if (!ZelXDR_Copy(ZelXDR_KovAppl, stored, &copy))
            rc = kKovCSNoMemory;
        else
            out->push_back(copy);
    }
    if (rc != 0) FreeAppls(out);
    return rc;
}

KovCS KovCSP_Binding::BindGroup(KovApplGroup* group) {
    KovCS rc = ReadGroup(group->agid);
    KovApplGroup stored{};
    if (rc == 0 && !ZelXDR_Decode(ZelXDR_KovApplGroup, Entry(group->agid)->group, &stored))
        rc = kKovCSNoMemory;
    if (rc != 0) return rc;
    // The rights are checked on every request, with the connection's own
    // list, whether the row was read now or kept.
    rc = KovCSP_ApplGroupPermsCheck(server_, 1, &stored, kKovCSPermsWiden, server_->sec_id->list);
    if (rc != 0) {
        (void)ZelXDR_Free(ZelXDR_KovApplGroup, &stored);
        return rc;
    }
    if (!no_values_ && !SameFields(*group, stored)) rc = kKovCSFailed;
    if (rc == 0)
        rc = AddNarrowing(&stored.id_applgroup,
                          KovCSP_FolderNarrowing(group->id_applgroup.q_restrict, stored));
    // The applications the client's record lists, each as stored.
    if (rc == 0 && group->appl_count != 0 && group->appls != nullptr) {
        std::vector<KovAid> aids;
        for (std::uint16_t i = 0; i < group->appl_count; ++i) aids.push_back(group->appls[i].aid);
        std::vector<KovAppl> read;
        rc = ApplsOf(stored.agid, aids, &read);
        if (rc == 0) {
            stored.appls = static_cast<KovAppl*>(std::calloc(read.size(), sizeof(KovAppl)));
            if (stored.appls == nullptr) {
                FreeAppls(&read);
                rc = kKovCSNoMemory;
            } else {
                std::copy(read.begin(), read.end(), stored.appls);
                stored.appl_count = static_cast<std::uint16_t>(read.size());
            }
        }
    }
    if (rc == 0) {
        stored.reserved = group->reserved;  // carried unchanged, not catalogued
        rc = Replace(group, &stored, sizeof stored, ZelXDR_KovApplGroup);
    } else {
        (void)ZelXDR_Free(ZelXDR_KovApplGroup, &stored);
    }
    return rc;
}

KovCS KovCSP_Binding::BindAppls(const KovApplGroup* group) {
    if (appls_.empty()) return 0;
    std::vector<KovAid> aids;
    for (const KovAppl* appl : appls_) aids.push_back(appl->aid);
    std::vector<KovAppl> read;
    const KovCS rc = ApplsOf(group->agid, aids, &read);
    if (rc != 0) return rc;
    KovCS done = 0;
    for (std::size_t i = 0; i < appls_.size(); ++i) {
        // The same record passed twice is bound once.
        if (done != 0 || std::find(appls_.begin(), appls_.begin() + static_cast<long>(i),
                                   appls_[i]) != appls_.begin() + static_cast<long>(i)) {
            (void)ZelXDR_Free(ZelXDR_KovAppl, &read[i]);
            continue;
        }
        done = Replace(appls_[i], &read[i], sizeof read[i], ZelXDR_KovAppl);
    }
    return done;
}

KovCS KovCSP_Binding::BindStorage(const KovApplGroup* group) {
    if (nodes_.empty() && sets_.empty()) return 0;
    if (!Entry(group->agid)->has_set) {
        const KovCSStorageCatalog* catalog = KovCSP_StorageCatalog();
        if (catalog == nullptr || catalog->set_get_info == nullptr) return kKovCSFailed;
        KovStorageSet read{};
        const KovCS rc = catalog->set_get_info(server_, group->sid, &read);
        if (rc != 0) {
            (void)ZelXDR_Free(ZelXDR_KovStorageSet, &read);
            // A node that is not in the group's set is not one the group may
            // use.
            return rc == kKovCSNotFound ? kKovCSFailed : rc;
        }
        KovCSP_BindEntry* entry = Writable(group->agid);
        if (entry == nullptr) {
            (void)ZelXDR_Free(ZelXDR_KovStorageSet, &read);
            return kKovCSNoMemory;
        }
        entry->set = read;
        entry->has_set = true;
    }
    const KovStorageSet& stored = Entry(group->agid)->set;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        KovStorageNode* node = nodes_[i];
        const KovStorageNode* match = nullptr;
        for (std::uint16_t n = 0; n < stored.num_nodes && match == nullptr; ++n) {
            if (stored.nodes[n].nid == node->nid) match = &stored.nodes[n];
        }
        if (match == nullptr) return kKovCSFailed;
        if (std::find(nodes_.begin(), nodes_.begin() + static_cast<long>(i), node) !=
            nodes_.begin() + static_cast<long>(i))
            continue;                   // the same record passed twice
        KovStorageNode bound = *match;  // a node owns no parts
        bound.conn = node->conn;        // not on the wire: the server's own link
        if (const KovCS rc = Replace(node, &bound, sizeof bound, nullptr); rc != 0) return rc;
    }
    for (KovStorageSet* set : sets_) {
        KovStorageSet copy{};
        if (!ZelXDR_Copy(ZelXDR_KovStorageSet, &stored, &copy)) return kKovCSNoMemory;
        copy.owner = set->owner;
        if (const KovCS rc = Replace(set, &copy, sizeof copy, ZelXDR_KovStorageSet); rc != 0)
            return rc;
    }
    return 0;
}
