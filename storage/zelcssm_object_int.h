// What the stored-object operations share between their two source files
// (zelcssm_object.cpp, zelcssm_retrieve.cpp): the bits they test, the
// group directory of a node, the tiers' started flags and opening an
// archive session on a node.

#ifndef STORAGE_ZELCSSM_OBJECT_INT_H_
#define STORAGE_ZELCSSM_OBJECT_INT_H_

#include <cstring>
#include <string>

#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_object.h"
#include "storage/zelsmsms_bridge.h"
#include "wire/zelcs_results.h"

namespace zelcssm {

inline constexpr const char* kSourceName = "zelcssm";

inline constexpr int kMsgCacheOnly = KovMSGS_IndexOf(26);  // "Unable to perform action ..."

// Group type bits the storage layer sets: the cache keeps no documents.
inline constexpr std::uint16_t kTypeNoCacheDocs = 0x200;  // sm_cache_doc -1
inline constexpr std::uint16_t kTypeCacheOff = 0x400;     // sm_cache_doc 0
inline constexpr std::uint16_t kTypeExit = 0x8;           // the storage exit may serve documents

// Node status bits.
inline constexpr KovNodeStatus kNodeCacheOnly = 0x10;
inline constexpr KovNodeStatus kNodeNamedGroup = 0x80;
inline constexpr KovNodeStatus kNodeWholeObjects = 0x100 | 0x200 | 0x400;

inline void Clear(KovSMLocationFlags* f, int bits) {
    *f = static_cast<KovSMLocationFlags>(*f & ~bits);
}

inline bool CacheStarted(const KovServer* server) {
    return server->conn.sm != nullptr && (server->conn.sm->flags & kKovCSSMCacheStarted);
}
inline bool ArchiveStarted(const KovServer* server) {
    return server->conn.sm != nullptr && (server->conn.sm->flags & kKovCSSMArchiveStarted);
}

// No node, or one that keeps its objects in the cache only.
inline bool CacheOnlyNode(const KovStorageNode* node) {
    return node == nullptr || (node->status & kNodeCacheOnly);
}

// The group's directory in both tiers as seen through `node`: the text
// after the last "-" of the node's name for a node with status 0x80, else
// the group's agid_name. Both tiers check it before it becomes a path.
inline std::string GroupDir(const KovApplGroup* group, const KovStorageNode* node) {
    if (node != nullptr && (node->status & kNodeNamedGroup)) {
        const std::string name(node->name, strnlen(node->name, sizeof node->name));
        const std::size_t dash = name.rfind('-');
        return dash == std::string::npos ? name : name.substr(dash + 1);
    }
    return std::string(group->agid_name, strnlen(group->agid_name, sizeof group->agid_name));
}

inline std::string GroupName(const KovApplGroup* group) {
    return std::string(group->name, strnlen(group->name, sizeof group->name));
}

// Opens an archive session on `node` into `session`. 0, kKovCSFailed (message 26 when
// the archive storage is off) or the bridge's failure.
inline KovCS OpenArchive(KovServer* server, const KovStorageNode* node,
                         KovStorageSession* session) {
    if (!ArchiveStarted(server)) {
        KovCS_Post(server, kMsgCacheOnly, kSourceName, __LINE__);
        return kKovCSFailed;
    }
    return KovCSSMP_ProcessSMRC(KovSMS_Init(server, server->conn.sm, session,
                                            KovCSSMP_GetSMType(node), server->msg_info.user_id,
                                            node->name, node->logon, node->passwd));
}

// Whether the storage exit holds the object of `doc` in `group` (a group
// whose type lets the exit serve documents): it answers with its data.
// Any failure of the exit counts as no.
bool ExitHolds(KovServer* server, KovApplGroup* group, KovDoc* doc, const char* name);

}  // namespace zelcssm

#endif  // STORAGE_ZELCSSM_OBJECT_INT_H_
