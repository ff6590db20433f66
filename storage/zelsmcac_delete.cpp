// Deleting objects from the disk cache (see zelsmcac.h): one object, the
// objects whose names start with a prefix, or every object of a group,
// with their retrieve links, migration links and the group's append marker
// when it designates one of them.
//
// Other processes store and delete meanwhile: a problem on the way is
// posted and the walk goes on, and a directory that was filled again
// simply stays.

#include <cerrno>
#include <string>
#include <vector>

#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmcac_int.h"

namespace {

constexpr int kMsgUnlink = 106;
constexpr int kMsgUnknownFile = 107;
constexpr int kMsgReadLink = 111;

// The data file that the group's append marker designates (through a
// migration link when it names one); empty when there is none.
std::string AppendTarget(const KovCache* cache, const std::string& group) {
    std::string first;
    if (KovCACHEP_ReadLink(KovCACHEP_MarkerPath(cache, group), &first) != 0) return "";
    std::string second;
    return KovCACHEP_ReadLink(first, &second) == 0 ? second : first;
}

// Whether the migration link at `link` designates a data file of `group`
// whose object is `object` (or starts with it, with `prefix`). The link's
// name alone cannot tell: group and object are written together, so group
// "AAA" with object "1FAA1" and group "AAA1" with object "FAA1" give the
// same name.
bool LinkDesignates(const std::string& link, const std::string& group, const std::string& object,
                    bool prefix) {
    std::string target;
    KovCacheName name;
    if (KovCACHEP_ReadLink(link, &target) != 0) return false;
    if (KovCACHEPri_ParseCacheFileName(target.c_str(), 0, &name) != 0) return false;
    if (name.group != group) return false;
    return prefix ? name.object.starts_with(object) : name.object == object;
}

}  // namespace

int KovCACHE_Delete(KovServer* server, KovCache* cache, const char* group, const char* pattern,
                    std::int32_t* count) {
    if (count) *count = 0;
    if (!cache) return kKovCacheFailed;
    if (cache->usable != kKovCacheUsable) return kKovCacheNotUsable;
    if (!KovCACHEPri_ValidGroup(group) || !KovCACHEPri_ValidPattern(pattern)) {
        const char* shown = !KovCACHEPri_ValidGroup(group) ? group : pattern;
        KovCACHEP_Post(server, kMsgUnknownFile, shown ? shown : "");
        return kKovCacheFailed;
    }
    const std::string group_name = group;
    const std::string text = pattern;
    const bool all = text == "*";
    const bool prefix = !all && text.back() == '*';
    const std::string marker = KovCACHEP_MarkerPath(cache, group_name);
    const std::string append_target = AppendTarget(cache, group_name);
    const std::string group_dir = std::string(cache->primary) + "/retr/" + group_name;
    if (all) KovCACHEP_Unlink(server, marker);

    if (!all && !prefix) {
        KovCacheObjectNames names;
        if (KovCACHEP_CheckNames(server, group, pattern, &names) != kKovCacheOk)
            return kKovCacheFailed;
        const std::string retr = std::string(cache->primary) + "/retr" + names.relative;
        std::string path;
        if (KovCACHEP_ReadLink(retr, &path) != 0) return kKovCacheOk;
        KovCACHEP_Unlink(server, retr);
        if (path == append_target) KovCACHEP_Unlink(server, marker);
        KovCACHEP_Unlink(server, path);
        KovCACHEPri_RemoveDirs(path.c_str(), 3);
        KovCACHEPri_RemoveDirs(retr.c_str(), 3);
        const std::string name = group_name + names.object;
        KovCACHEP_RemoveMigrationLinks(
            server, cache, true, [&](const std::string& entry, const std::string& link) {
                return (entry == name || entry.starts_with(name + ".")) &&
                       LinkDesignates(link, group_name, names.object, false);
            });
        return kKovCacheOk;
    }

    const std::string head = prefix ? text.substr(0, text.size() - 1) : std::string();
    std::vector<std::string> kinds;
    if (all) {
        kinds = {"DOC", "RES"};
    } else {
        kinds = {KovCACHEPri_IsResource(text.c_str()) ? "RES" : "DOC"};
    }
    bool removed = false;
    std::vector<std::string> entries;
    for (const std::string& kind : kinds) {
        const std::string dir = group_dir + "/" + kind;
        if (!KovCACHEP_ListDir(server, dir, &entries)) continue;
        for (const std::string& entry : entries) {
            if (!entry.starts_with(head)) continue;
            const std::string link = dir + "/" + entry;
            std::string target;
            int err = KovCACHEP_ReadLink(link, &target);
            if (err != 0) {
                KovCACHEP_Post(server, kMsgReadLink, link.c_str(), err);
                target.clear();
            }
            KovCACHEP_Unlink(server, link);
            if (target.empty()) continue;
            if (!all && target == append_target) KovCACHEP_Unlink(server, marker);
            if (ZelOS_unlink(target.c_str(), nullptr) == 0) {
                removed = true;
                if (count) ++*count;
            } else if (errno != ENOENT) {
                KovCACHEP_Post(server, kMsgUnlink, target.c_str(), errno);
            }
            KovCACHEPri_RemoveDirs(target.c_str(), 3);
        }
        ZelOS_rmdir(dir.c_str());
    }
    ZelOS_rmdir(group_dir.c_str());
    ZelOS_rmdir((std::string(cache->primary) + "/retr").c_str());
    if (!removed) return kKovCacheOk;

    // Every migration link of the group ("*" gives an empty prefix) whose
    // target is one of its data files: the name alone would also take
    // those of groups whose names start with this one's.
    KovCACHEP_RemoveMigrationLinks(server, cache, false,
                                   [&](const std::string& entry, const std::string& link) {
                                       return entry.starts_with(group_name + head) &&
                                              LinkDesignates(link, group_name, head, true);
                                   });
    return kKovCacheOk;
}
