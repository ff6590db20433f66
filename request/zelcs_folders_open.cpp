// Finding and opening folders: the folder query over every server of the
// caller (code 121), the open of one folder with the application groups it
// searches (20), and the routines they run (zelcs_folders_int.h): the
// folder permission check, the group query and completion, the
// application read and the narrowing of a group to the folder's
// applications.
//
// A folder names, per application group, the applications it shows. The
// open reduces each group to those and appends to the group's query
// restriction "<application field> IN (<values>)"; the requests on the
// group's documents later keep exactly that narrowing from the client's
// record (zelcs_bind.h), so values are written in the form that binding
// accepts: text values quoted with quotes doubled, numbers bare.
//
// A group whose documents another server of the caller's chain keeps (its
// migration server text names it) is looked up there by name and appended
// to the folder with that connection as its owner and a copy of the local
// group's field mapping, clipped to the fields the remote group has.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "request/zelcs_applgroups.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_folders.h"
#include "request/zelcs_folders_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_users_int.h"
#include "server/zelcsx.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Field number of a mapping entry that maps to no group field.
constexpr std::uint16_t kNoField = 0xffff;
// Chain names match at most this many characters when the chain node asks
// for short names (its second word).
constexpr std::size_t kShortName = 8;

std::atomic<KovCSChainedGroupQuery> g_chained_query{nullptr};

// What the permission exit answers beyond no (0) and no opinion (1).
constexpr std::int32_t kExitGrantsMore = 3;
constexpr std::int32_t kExitAdds400 = 0x4;
constexpr std::int32_t kExitAdds200 = 0x8;

bool Blank(const char* text) {
    if (text == nullptr) return true;
    for (; *text != '\0'; ++text) {
        if (!std::isspace(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

std::string_view Text(const char* text, std::size_t size) {
    return {text, strnlen(text, size)};
}

// `value` as a quoted SQL text, a quote inside written twice.
std::string Quoted(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Whether `value` is a bare number as the restriction's literals take
// them: an optional "-", digits, and optionally "." and digits.
bool Number(std::string_view value) {
    std::size_t i = value.starts_with("-") ? 1 : 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]))) ++i;
        return i > from;
    };
    if (!digits()) return false;
    if (i < value.size() && value[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    return i == value.size();
}

// The position of the group's first field whose mask has `bit`, or -1.
int FieldWith(const KovApplGroup& group, std::uint16_t bit) {
    for (std::uint16_t i = 0; i < group.field_count; ++i) {
        if ((group.fields[i].mask & bit) != 0) return i;
    }
    return -1;
}

void FreeGroupParts(KovApplGroup* group) {
    (void)ZelXDR_Free(ZelXDR_KovApplGroup, group);
    *group = KovApplGroup{};
}

// --- Permission exit -------------------------------------------------------------

// The permission exit's answer on folder `name`: 0 denied, 1 no opinion,
// other values grant use. 10 when there is no exit.
KovCS AskFolderExit(KovServer* server, const char* name, std::int32_t* answer) {
    KovExitPermRequest request{};
    request.kind = kKovExitPermFolder;
    request.object.name = name;
    *answer = 1;
    return KovCSX_PermissionExit(server, &request, answer);
}

// --- Applications ----------------------------------------------------------------

// The application numbers folder `fid` lists for group `agid`. 0 (also
// when there are none) or the catalogue's failure.
KovCS FolderAppls(KovServer* server, const KovCSFolderCatalog& cat, KovFid fid, KovAgid agid,
                  std::vector<KovAid>* aids) {
    KovAid aid = 0;
    KovCS rc = cat.appl_query(server, fid, agid, &aid);
    while (rc == 0) {
        aids->push_back(aid);
        rc = cat.appl_query_next(server, &aid);
    }
    return KovCSP_NoneIsSuccess(rc);
}

// Removes entry `at` of the field's two value lists.
void DropValue(KovFieldFixedInfo* field, std::uint16_t at) {
    std::free(field->int_alias[at]);
    std::free(field->ext_alias[at]);
    for (std::uint16_t k = at; k + 1 < field->alias_count; ++k) {
        field->int_alias[k] = field->int_alias[k + 1];
        field->ext_alias[k] = field->ext_alias[k + 1];
    }
    --field->alias_count;
}

// Keeps in the field's value lists only the values `keep` accepts.
template <typename Keep>
void KeepValues(KovFieldFixedInfo* field, Keep&& keep) {
    if (field->int_alias == nullptr || field->ext_alias == nullptr) return;
    for (std::uint16_t k = field->alias_count; k-- > 0;) {
        const char* value = field->int_alias[k] != nullptr ? field->int_alias[k] : "";
        if (!keep(std::string_view(value))) DropValue(field, k);
    }
}

std::string_view ApplValue(const KovAppl& appl) {
    return appl.alias.str != nullptr ? std::string_view(appl.alias.str) : std::string_view();
}

// --- The chained group lookup ----------------------------------------------------

// The name condition that finds group `name` on a chained connection:
// "= '<name>'", cut to 8 characters when the chain node asks for short
// names.
std::string ChainedNameCond(const KovApplGroup& group, bool short_names) {
    std::string_view name = Text(group.name, sizeof group.name);
    if (short_names && name.size() > kShortName) name = name.substr(0, kShortName);
    return "= " + Quoted(name);
}

// The local group's mapping for a group of `fields` fields kept elsewhere:
// a group field number the remote group does not have maps to nothing. An
// entry whose first number is out of range maps to nothing at all.
void ClipMapping(KovFolAgFld* mapping, std::uint16_t count, std::uint16_t fields) {
    const auto out = [fields](std::uint16_t n) { return n != kNoField && n >= fields; };
    for (std::uint16_t i = 0; i < count; ++i) {
        KovFolAgFld& entry = mapping[i];
        if (out(entry.appgrp_field1)) entry = {kNoField, kNoField};
        if (out(entry.appgrp_field2)) entry.appgrp_field2 = kNoField;
    }
}

// Appends `group` (its parts move into the folder; *group is cleared) with
// `mapping` (taken over) to the folder's groups. 9 when memory runs out;
// the group's parts and the mapping are then freed.
KovCS AppendGroup(KovFolder* folder, KovApplGroup* group, KovFolAgFld* mapping) {
    const std::size_t n = folder->ag_count;
    auto* groups = static_cast<KovApplGroup*>(
        n < 0xffff ? std::realloc(folder->applgroups, (n + 1) * sizeof(KovApplGroup)) : nullptr);
    if (groups != nullptr) folder->applgroups = groups;
    auto* maps = static_cast<KovFolAgFld**>(
        groups != nullptr ? std::realloc(folder->ag_maps, (n + 1) * sizeof(KovFolAgFld*))
                          : nullptr);
    if (maps == nullptr) {
        FreeGroupParts(group);
        std::free(mapping);
        return kKovCSNoMemory;
    }
    folder->ag_maps = maps;
    folder->applgroups[n] = *group;
    folder->ag_maps[n] = mapping;
    folder->ag_count = static_cast<std::uint16_t>(n + 1);
    *group = KovApplGroup{};
    return 0;
}

// A mapping of the folder's `count` fields onto group `agid` as the
// catalogue holds it; fields without a row map to nothing. Null when
// memory runs out (*rc 9) or on the catalogue's failure (*rc).
KovFolAgFld* ReadMapping(KovServer* server, const KovCSFolderCatalog& cat, KovFid fid, KovAgid agid,
                         std::uint16_t count, KovCS* rc) {
    auto* mapping = static_cast<KovFolAgFld*>(std::malloc((count + 1u) * sizeof(KovFolAgFld)));
    if (mapping == nullptr) {
        *rc = kKovCSNoMemory;
        return nullptr;
    }
    std::fill(mapping, mapping + count, KovFolAgFld{kNoField, kNoField});
    *rc = count != 0 ? cat.map_fields(server, fid, agid, count, mapping) : 0;
    if (*rc == 0) return mapping;
    std::free(mapping);
    return nullptr;
}

// The groups of folder `fid` that `sec_ids` may use, each completed,
// reduced to the folder's applications and appended with its mapping.
KovCS ReadGroups(KovServer* server, const KovCSFolderCatalog& cat, KovFid fid, KovServer* link,
                 const char* sec_ids, KovFolder* folder) {
    const int database = KovDB_IsDatabase();
    const KovId user = server->sec_id->user;
    for (int first = 1;; first = 0) {
        KovApplGroup group{};
        int restriction = 0;
        KovCS rc =
            KovCSP_ApplGroupQuery(server, database, user, sec_ids, nullptr, nullptr, fid, link,
                                  first, 1, 1, 1, 1, 1, kKovCSPermsWiden, 1, &restriction, &group);
        if (rc == kKovCSNotFound) return 0;
        if (rc != 0) return rc;
        KovFolAgFld* mapping = ReadMapping(server, cat, fid, group.agid, folder->field_count, &rc);
        if (mapping == nullptr) {
            FreeGroupParts(&group);
            return rc;
        }
        rc = AppendGroup(folder, &group, mapping);
        if (rc == 0) {
            rc = KovCSP_FolderApplRemove(server, fid, restriction,
                                         &folder->applgroups[folder->ag_count - 1]);
        }
        if (rc != 0) return rc;
    }
}

// Looks each group of the folder that another server of the chain keeps up
// on that server and appends what it finds there (see the top of the file).
KovCS MergeChained(KovServer* server, KovFolder* folder) {
    const KovCSChainedGroupQuery chained_query = KovCSP_ChainedGroupQuery();
    for (std::uint16_t i = 0; i < folder->ag_count; ++i) {
        KovApplGroup& local = folder->applgroups[i];
        if (local.owner != nullptr || local.migr_srvr_str[0] == '\0') continue;
        KovServerChain* node = server->chain;
        while (node != nullptr && std::strncmp(node->server.server_name, local.migr_srvr_str,
                                               sizeof local.migr_srvr_str) != 0)
            node = node->next;
        if (node == nullptr) {
            local.last_doc_date = 0;
            continue;
        }
        KovServer* chained = &node->server;
        const std::string cond = ChainedNameCond(local, node->word2 != 0);
        const char* list = chained->sec_id != nullptr ? chained->sec_id->list : nullptr;
        KovApplGroup* found = nullptr;
        void* const saved = chained->row_user_data;
        chained->row_user_data = &found;
        const KovCS rc = chained_query(chained, 1, 1, 1, list, cond.c_str(), nullptr, 0,
                                       KovCSP_FolderGetInfoAGQueryFunc);
        chained->row_user_data = saved;
        if (rc != 0) {
            if (found != nullptr) (void)KovCSP_FreeOwned(found, ZelXDR_KovApplGroup);
            return rc;
        }
        if (found == nullptr) continue;

        found->last_doc_date = local.last_doc_date;
        local.last_doc_date = 0;
        found->owner = chained;
        const int flagged = FieldWith(local, kKovCSMergedField);
        if (node->word2 != 0 && flagged >= 0 && flagged < found->field_count)
            found->fields[flagged].mask |= kKovCSMergedField;
        const std::uint16_t count = folder->field_count;
        auto* mapping = static_cast<KovFolAgFld*>(std::malloc((count + 1u) * sizeof(KovFolAgFld)));
        KovCS step = kKovCSNoMemory;
        if (mapping != nullptr) {
            if (count != 0 && folder->ag_maps[i] != nullptr)
                std::memcpy(mapping, folder->ag_maps[i], count * sizeof(KovFolAgFld));
            else
                std::fill(mapping, mapping + count, KovFolAgFld{kNoField, kNoField});
            ClipMapping(mapping, count, found->field_count);
            step = AppendGroup(folder, found, mapping);  // `local` moves with the array
        } else {
            FreeGroupParts(found);
        }
        std::free(found);
        if (step != 0) return step;
    }
    return 0;
}

// A row callback that gives every delivered folder the chained connection
// it came from before the caller's callback sees it.
struct Stamped {
    KovCSRowCallback row;
    void* data;
    KovServer* link;
};

int StampedRow(void* data, void* row) {
    auto* stamp = static_cast<Stamped*>(data);
    static_cast<KovFolderPartial*>(row)->owner = stamp->link;
    return stamp->row(stamp->data, row);
}

void FreePartial(KovFolderPartial* folder) {
    (void)KovCSP_FreePlain(folder);
}

// The folders of this connection as `sec_ids` sees them, each handed to
// `row` as a KovFolderPartial.
KovCS QueryLocal(KovServer* server, const char* sec_ids, const char* applgroup_cond,
                 const char* folder_cond, KovFolderQueryType kind, KovServer* link,
                 std::uint32_t* count, KovCSRowCallback row) {
    if (KovCSP_FolderCatalog() == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCS rc = KovCSP_ForeignListCheck(server, sec_ids);
        if (rc != 0) return rc;
        KovFolder folder{};
        return KovCSP_QueryRows<KovFolderPartial>(
            server, row, FreePartial, [&](KovFolderPartial* partial, bool first) -> KovCS {
                (void)ZelXDR_Free(ZelXDR_KovFolder, &folder);
                const KovCS step =
                    KovCSP_FolderQuery(server, first ? 1 : 0, sec_ids, applgroup_cond, folder_cond,
                                       link, kind, count, &folder);
                if (step != 0) return step;
                partial->fid = folder.fid;
                std::memcpy(partial->name, folder.name, sizeof partial->name);
                std::memcpy(partial->description, folder.description, sizeof partial->description);
                partial->id_folder = folder.id_folder;
                std::memcpy(partial->upd_userid, folder.upd_userid, sizeof partial->upd_userid);
                partial->upd_date = folder.upd_date;
                partial->owner = folder.owner;
                return 0;
            });
    });
}

// Opens folder `fid` on this connection into a new record.
KovCS GetInfoLocal(KovServer* server, KovFid fid, KovServer* link, const char* sec_ids,
                   KovFolder** out) {
    const KovCSFolderCatalog* cat = KovCSP_FolderCatalog();
    if (cat == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCS rc = KovCSP_ForeignListCheck(server, sec_ids);
        if (rc != 0) return rc;
        return KovCSP_GetInfo<KovFolder>(
            out,
            [&](KovFolder* folder) -> KovCS {
                KovCS step = cat->get_info(server, fid, sec_ids, 0, folder);
                if (step == 0) {
                    step = KovCSP_FolderPermsCheck(server, KovDB_IsDatabase(), folder, fid, 0,
                                                   sec_ids, &folder->id_folder);
                }
                if (step == 0) step = ReadGroups(server, *cat, fid, link, sec_ids, folder);
                return step;
            },
            KovCS_FolderFree);
    });
}

}  // namespace

void KovCS_SetChainedGroupQuery(KovCSChainedGroupQuery query) {
    g_chained_query.store(query, std::memory_order_release);
}

KovCSChainedGroupQuery KovCSP_ChainedGroupQuery() {
    const KovCSChainedGroupQuery query = g_chained_query.load(std::memory_order_acquire);
    return query != nullptr ? query : KovCS_ApplGroupQuery;
}

KovCS KovCSP_FolderPermsCheck(KovServer* server, int database, const KovFolder* folder, KovFid fid,
                              int row_known, const char* sec_ids, KovIdFolder* perms) {
    const KovCSP_CheckMode mode = KovCSP_PermsCheckMode(server, sec_ids);
    const bool self = mode == KovCSP_CheckMode::kSelf;
    const bool admin = mode == KovCSP_CheckMode::kAdministrator;
    // The caller's own not-found answers are denials.
    const auto failed = [self](KovCS rc) {
        return self && rc == kKovCSNotFound ? kKovCSNotAuthorised : rc;
    };
    const bool read = row_known == 0 || database == 0;
    if (read) {
        const KovCSFolderCatalog* cat = KovCSP_FolderCatalog();
        if (cat == nullptr) return kKovCSFailed;
        *perms = KovIdFolder{};
        const KovCS rc = cat->id_get_info(server, fid, sec_ids, 0, perms);
        if (rc != 0) return failed(rc);
    }
    const bool every_row = KovCSP_PermsExitForEveryRow(server, mode);
    if ((server->conn.flags2 & kKovCF2FolderApplGrpExit) != 0 &&
        (every_row || (self && perms->id == 0))) {
        std::int32_t answer = 1;
        const KovCS rc = AskFolderExit(server, folder != nullptr ? folder->name : "", &answer);
        if (rc != 0 && rc != kKovCSNotAvailable) return failed(rc);
        if (rc == 0 && answer == 0) return kKovCSNotAuthorised;
        if (rc == 0 && answer != 1) {
            perms->hits = -1;
            perms->perms = answer == kExitGrantsMore ? 0x1F1 : 0xF1;
            if ((answer & kExitAdds400) != 0) perms->perms |= 0x400;
            if ((answer & kExitAdds200) != 0) perms->perms |= 0x200;
        }
    }
    if (self && (perms->perms & kKovFolderAccess) == 0) return kKovCSNotAuthorised;
    if (admin && (server->client_flags & kKovClientMigrServers) != 0 && perms->id != 0 &&
        (perms->perms & kKovFolderAccess) == 0)
        return kKovCSNotAuthorised;
    // An administrator reading the row for everybody gets every right of
    // this layer; the two bits only the exit grants stay as stored.
    if (read && !every_row && perms->id == 0 && admin) {
        perms->hits = -1;
        perms->perms = static_cast<KovFolderIdPerms>((perms->perms & 0x600) | 0xFF);
    }
    return 0;
}

KovCS KovCSP_FolderQuery(KovServer* server, int first, const char* sec_ids,
                         const char* applgroup_cond, const char* folder_cond, KovServer* link,
                         KovFolderQueryType kind, std::uint32_t* count, KovFolder* folder) {
    const KovCSFolderCatalog* cat = KovCSP_FolderCatalog();
    if (cat == nullptr) return kKovCSFailed;
    const int database = KovDB_IsDatabase();
    for (;; first = 0) {
        *folder = KovFolder{};
        KovCS rc = first != 0
                       ? cat->folder_query(server, folder_cond, applgroup_cond, sec_ids, folder)
                       : cat->folder_query_next(server, folder);
        if (rc != 0) return rc;
        rc = KovCSP_FolderPermsCheck(server, database, folder, folder->fid, 1, sec_ids,
                                     &folder->id_folder);
        if (rc == kKovCSNotAuthorised) {
            (void)ZelXDR_Free(ZelXDR_KovFolder, folder);
            continue;
        }
        if (rc != 0) return rc;
        folder->owner = link;
        const bool marked = (folder->id_folder.perms & kKovFolderExitGrant) != 0;
        const int wanted = kind & 0x3;
        if (count != nullptr && ((wanted == 1 && marked) || (wanted == 2 && !marked))) ++*count;
        return 0;
    }
}

KovCS KovCSP_ApplGroupQuery(KovServer* server, int database, KovId user, const char* sec_ids,
                            const char* name_cond, const char* appl_name, KovFid fid,
                            KovServer* link, int first, int full, int with_appls, int extra_info,
                            int logical_view, int with_fields, int check_mode,
                            int restrict_to_folder, int* restriction, KovApplGroup* group) {
    const KovCSFolderCatalog* cat = KovCSP_FolderCatalog();
    if (cat == nullptr) return kKovCSFailed;
    for (;; first = 0) {
        *group = KovApplGroup{};
        KovCS rc = first != 0
                       ? cat->group_query(server, name_cond, fid, sec_ids, with_fields, full, group)
                       : cat->group_query_next(server, group);
        if (rc != 0) return rc;
        rc = KovCSP_ApplGroupPermsCheck(server, database, group, check_mode, sec_ids);
        if (rc == 0) break;
        FreeGroupParts(group);
        if (rc != kKovCSNotAuthorised) return rc;
    }
    group->owner = link;
    if (full == 0 && with_appls == 0) return 0;
    const KovCS rc = KovCSP_ApplGroupGetInfo(server, database, group->agid, sec_ids, appl_name,
                                             user, full, with_appls, extra_info, logical_view,
                                             restrict_to_folder != 0 ? fid : 0, restriction, group);
    if (rc != 0) FreeGroupParts(group);
    return rc;
}

KovCS KovCSP_ApplGroupGetInfo(KovServer* server, int database, KovAgid agid, const char* sec_ids,
                              const char* appl_name, KovId user, int full, int with_appls,
                              int extra_info, int logical_view, KovFid fid, int* restriction,
                              KovApplGroup* group) {
    const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
    const KovCSFolderCatalog* cat = KovCSP_FolderCatalog();
    if (reads == nullptr || cat == nullptr) return kKovCSFailed;
    if (database == 0 && full != 0) {
        // The definition is read afresh; the permission row stays the one
        // the check passed.
        KovApplGroup fresh{};
        const KovCS rc = reads->group_get_info(server, agid, sec_ids, &fresh);
        if (rc != 0) return rc;
        std::swap(fresh.id_applgroup, group->id_applgroup);
        fresh.owner = group->owner;
        FreeGroupParts(group);
        *group = fresh;
    }
    if (with_appls == 0) return 0;
    std::vector<KovAid> aids;
    if (fid != 0 && FieldWith(*group, kKovCSApplField) >= 0) {
        const KovCS rc = FolderAppls(server, *cat, fid, agid, &aids);
        if (rc != 0) return rc;
        if (aids.size() > 0xffff) return kKovCSNoMemory;
    }
    std::uint16_t count = 0;
    KovAppl* appls = nullptr;
    const KovCS rc =
        KovCSP_ApplQuery(server, agid, appl_name, user, extra_info, logical_view,
                         static_cast<std::uint16_t>(aids.size()),
                         aids.empty() ? nullptr : aids.data(), restriction, &count, &appls);
    if (rc != 0) return rc;
    for (std::uint16_t i = 0; i < group->appl_count; ++i)
        (void)ZelXDR_Free(ZelXDR_KovAppl, &group->appls[i]);
    std::free(group->appls);
    group->appls = appls;
    group->appl_count = count;
    return 0;
}

KovCS KovCSP_ApplQuery(KovServer* server, KovAgid agid, const char* appl_name, KovId user,
                       int extra_info, int logical_view, std::uint16_t count, const KovAid* aids,
                       int* restriction, std::uint16_t* out_count, KovAppl** out) {
    *out_count = 0;
    *out = nullptr;
    const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
    if (reads == nullptr || reads->appl_query == nullptr) return kKovCSFailed;
    std::vector<KovAppl> read;
    const auto release = [&read] {
        for (KovAppl& appl : read) (void)ZelXDR_Free(ZelXDR_KovAppl, &appl);
    };
    int filter = 0;
    KovAppl appl{};
    KovCS rc = reads->appl_query(server, agid, appl_name, user, extra_info, logical_view, count,
                                 aids, &filter, &appl);
    try {
        while (rc == 0) {
            read.push_back(appl);
            appl = KovAppl{};
            if (read.size() > 0xffff) {
                rc = kKovCSNoMemory;
                break;
            }
            rc = reads->appl_query_next(server, agid, appl_name, user, extra_info, logical_view,
                                        &appl);
        }
    } catch (const std::bad_alloc&) {
        (void)ZelXDR_Free(ZelXDR_KovAppl, &appl);
        rc = kKovCSNoMemory;
    }
    if (rc != kKovCSNotFound) {
        release();
        return rc;
    }
    if (restriction != nullptr) *restriction = filter;
    if (read.empty()) return 0;
    *out = static_cast<KovAppl*>(std::malloc(read.size() * sizeof(KovAppl)));
    if (*out == nullptr) {
        release();
        return kKovCSNoMemory;
    }
    std::copy(read.begin(), read.end(), *out);
    *out_count = static_cast<std::uint16_t>(read.size());
    return 0;
}

KovCS KovCSP_FolderApplRemove(KovServer* server, KovFid fid, int all_appls, KovApplGroup* group) {
    const KovCSFolderCatalog* cat = KovCSP_FolderCatalog();
    if (cat == nullptr) return kKovCSFailed;
    const int at = FieldWith(*group, kKovCSApplField);
    if (at < 0) return 0;
    if (group->appl_count < 2 && !(all_appls != 0 && group->appl_count == 1)) return 0;
    KovFieldFixedInfo& field = group->fields[at];
    std::vector<bool> keep(group->appl_count, true);
    if (all_appls == 0) {
        std::vector<KovAid> listed;
        const KovCS rc = FolderAppls(server, *cat, fid, group->agid, &listed);
        if (rc != 0) return rc;
        for (std::uint16_t i = 0; i < group->appl_count; ++i) {
            keep[i] = std::find(listed.begin(), listed.end(), group->appls[i].aid) != listed.end();
        }
        // A folder that names none of the group's applications narrows
        // nothing, as one that names none at all.
        if (std::find(keep.begin(), keep.end(), true) == keep.end()) return 0;
    }

    std::string text;
    try {
        if (!Blank(group->id_applgroup.q_restrict))
            text = "(" + std::string(group->id_applgroup.q_restrict) + ") AND ";
        text += std::string(Text(field.name, sizeof field.name)) + " IN (";
        bool more = false;
        for (std::uint16_t i = 0; i < group->appl_count; ++i) {
            if (!keep[i]) continue;
            const std::string_view value = ApplValue(group->appls[i]);
            if (field.type != 'S' && !Number(value)) return kKovCSNotPossible;
            if (more) text += ", ";
            text += field.type == 'S' ? Quoted(value) : std::string(value);
            more = true;
        }
        text += ")";
    } catch (const std::bad_alloc&) {
        return kKovCSNoMemory;
    }
    char* copy = strdup(text.c_str());
    if (copy == nullptr) return kKovCSNoMemory;
    std::free(group->id_applgroup.q_restrict);
    group->id_applgroup.q_restrict = copy;
    group->reserved = 1;  // the restriction marker the client library reads

    std::uint16_t kept = 0;
    for (std::uint16_t i = 0; i < group->appl_count; ++i) {
        KovAppl& appl = group->appls[i];
        if (keep[i]) {
            group->appls[kept++] = appl;
            continue;
        }
        const std::string value(ApplValue(appl));
        bool dropped = false;
        KeepValues(&field, [&](std::string_view stored) {
            if (dropped || stored != value) return true;
            dropped = true;
            return false;
        });
        (void)ZelXDR_Free(ZelXDR_KovAppl, &appl);
    }
    group->appl_count = kept;
    if (all_appls != 0) {
        KeepValues(&field, [&](std::string_view stored) {
            for (std::uint16_t i = 0; i < group->appl_count; ++i) {
                if (ApplValue(group->appls[i]) == stored) return true;
            }
            return false;
        });
    }
    return 0;
}

int KovCSP_FolderGetInfoAGQueryFunc(void* holder, void* group) {
    auto** keep = static_cast<KovApplGroup**>(holder);
    if (*keep != nullptr) return 1;
    *keep = static_cast<KovApplGroup*>(group);
    return 0;
}

KovCS KovCS_FolderQuery(KovServer* server, const char* sec_ids, const char* applgroup_cond,
                        const char* folder_cond, KovFolderQueryType kind, std::uint32_t* count,
                        KovCSRowCallback row) {
    if (count != nullptr) *count = 0;
    return KovCSP_EveryServer(server, [&](KovServer* each) -> KovCS {
        KovServer* link = each == server ? nullptr : each;
        std::uint32_t mine = 0;
        Stamped stamp{row, each->row_user_data, link};
        const KovCS rc = KovCSP_Operation(
            each,
            [&] {
                return QueryLocal(each, sec_ids, applgroup_cond, folder_cond, kind, link, &mine,
                                  row);
            },
            [&] {
                std::int32_t word = 0;
                each->row_user_data = &stamp;
                const KovCS sent =
                    KovCSP_Send(each, XPORT_FOLDER_QUERY1, [&](KovXportClientArgs& args) {
                        // The texts are only encoded.
                        args.body.s1 = const_cast<char*>(sec_ids);
                        args.body.s2 = const_cast<char*>(applgroup_cond);
                        args.body.s3 = const_cast<char*>(folder_cond);
                        args.body.b1 = kind;
                        args.cb.row = StampedRow;
                        args.out.word = &word;
                    });
                each->row_user_data = stamp.data;
                mine = static_cast<std::uint32_t>(word);
                return sent;
            });
        if (rc == 0 && count != nullptr) *count += mine;
        return rc;
    });
}

KovCS KovCS_FolderGetInfo(KovServer* server, KovFid fid, KovServer* link, const char* sec_ids,
                          KovFolder** folder) {
    *folder = nullptr;
    KovServer* on = link != nullptr ? link : server;
    KovFolder* opened = nullptr;
    KovCS rc = KovCSP_LocalOrSend(
        on, XPORT_FOLDER_GET_INFO, [&] { return GetInfoLocal(on, fid, link, sec_ids, &opened); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = fid;
            args.body.s1 = const_cast<char*>(sec_ids);  // only encoded
            args.out.record = reinterpret_cast<void**>(&opened);
        });
    if (rc == 0 && opened != nullptr) {
        opened->owner = link;
        for (std::uint16_t i = 0; i < opened->ag_count; ++i) opened->applgroups[i].owner = link;
        if (link == nullptr && (server->conn.flags1 & kKovCF1OwnRecord) == 0 &&
            (server->client_flags & kKovClientMigrServers) != 0)
            rc = MergeChained(server, opened);
    }
    if (rc == 0 && opened == nullptr) rc = kKovCSFailed;
    if (rc != 0) {
        KovCS_FolderFree(opened);
    } else {
        *folder = opened;
    }
    KovCS_CancelClear(server);
    return rc;
}
