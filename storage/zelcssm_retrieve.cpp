// Retrieving and locating stored objects (zelcssm_object.h): the retrieval
// loop that hands pieces to an output function, its single steps over the
// cache, the storage exit and archive storage with the write-back of
// resources into the cache, and the location query.

#include <sys/uio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelmsgs.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_data.h"
#include "storage/zelcssm_object.h"
#include "storage/zelcssm_object_int.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmsms_bridge.h"
#include "wire/zelcs_results.h"
#include "wire/zelxport_cb.h"

namespace {

using namespace zelcssm;

constexpr int kMsgNotFound = KovMSGS_IndexOf(23);  // "Object >%1$s< in Application Group ..."
constexpr int kMsgNoRetrievePlace = KovMSGS_IndexOf(131);  // "No logical place to retrieve ..."

enum class Phase { kFirst, kNext, kLast };

// A cache read reads ahead at most this many pieces and bytes (the
// pieces of a transport's response buffer are smaller than the output
// limit).
constexpr int kAheadPieces = 64;
constexpr std::uint32_t kAheadBytes = kKovCSSMReadAhead;
static_assert(kAheadPieces <= kKovCacheMaxPieces);
// The pieces of one read when a transport sends them.
constexpr int kPiecesToTransport = 2;
// The largest range of a cache read whose block is made before the object
// is looked at (about 2 MB). A larger range read in pieces is checked
// against the object before its first piece.
constexpr std::uint32_t kReadBlockMost = 16 * kKovDataChunkLimit;

// The state of one retrieval.
struct Retrieval {
    KovServer* server;
    KovApplGroup* group;
    KovStorageNode* primary;
    KovStorageNode* secondary;
    KovDoc* doc;
    const char* name;  // without a trailing "$"
    const char* handle_text;
    void* bridge_value;
    bool cache_open = false;
    bool exit_asked = false;
    bool archive_open = false;
    KovStorageSession session{};
    // Bytes of the asked range from the next step's offset on, when the
    // cache may read pieces ahead (0: one piece per step).
    std::uint32_t rest = 0;
    // At most this many pieces in one read ahead (0: as many as fit).
    int most_pieces = 0;
    // The range read in pieces is checked against the cached object before
    // its first piece is read: a damaged handle's range then sends nothing.
    // A range to the end of the object (`rest` 0) learns its length so, and
    // keeps it in `resolved`; its pieces are `step` bytes.
    bool check_range = false;
    std::uint32_t step = 0;
    std::uint32_t resolved = 0;
    // Pieces read ahead from the cache by one read, handed out in order by
    // the next steps; `ahead_offset` is where the next one starts.
    char* ahead[kAheadPieces] = {};
    std::uint32_t ahead_length[kAheadPieces] = {};
    int ahead_next = 0;
    int ahead_count = 0;
    std::uint32_t ahead_offset = 0;
};

void DropAhead(Retrieval* r) {
    for (int i = r->ahead_next; i < r->ahead_count; ++i)
        KovCSSMP_PiecePut(r->ahead[i], r->ahead_length[i]);
    r->ahead_next = r->ahead_count = 0;
}

// Reads `asked` bytes at `offset` and as many of the following pieces of
// the rest of the range as one read takes, each in a block of its own:
// the pipeline passes whole blocks on without a copy, and one read of many
// pieces costs one system call instead of one per piece. The first piece
// is handed back, the others wait for the next steps. 0, 9 without
// memory, or the cache's failure.
KovCS ReadAhead(Retrieval* r, const std::string& group, std::uint32_t offset, std::uint32_t asked,
                char** data, std::uint32_t* length, int* complete) {
    const std::uint32_t rest = r->rest;
    const std::uint32_t most = std::max<std::uint32_t>(1, kAheadBytes / asked);
    int count = static_cast<int>(
        std::min<std::uint64_t>({(std::uint64_t{rest} + asked - 1) / asked, most, kAheadPieces}));
    if (r->most_pieces > 0) count = std::min(count, r->most_pieces);
    struct iovec pieces[kAheadPieces];
    for (int i = 0; i < count; ++i) {
        const std::uint32_t before = static_cast<std::uint32_t>(i) * asked;
        const std::uint32_t size = std::min(asked, rest - before);
        pieces[i].iov_base = KovCSSMP_PieceGet(size);
        pieces[i].iov_len = size;
        if (pieces[i].iov_base == nullptr) {
            for (int k = 0; k < i; ++k)
                KovCSSMP_PiecePut(static_cast<char*>(pieces[k].iov_base), pieces[k].iov_len);
            return kKovCSNoMemory;
        }
    }
    std::uint64_t got = 0;
    int whole = 0;
    const int rc = KovCACHE_RetrievePieces(r->server, r->session.cache, group.c_str(), r->name,
                                           offset, pieces, count, &got, &whole);
    // The pieces fill in order: those the read reached wait, shortened to
    // what it gave; the others are not needed.
    r->ahead_next = r->ahead_count = 0;
    std::uint64_t left = rc == kKovCacheOk ? got : 0;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t filled = std::min<std::uint64_t>(left, pieces[i].iov_len);
        left -= filled;
        if (filled == 0) {
            KovCSSMP_PiecePut(static_cast<char*>(pieces[i].iov_base), pieces[i].iov_len);
            continue;
        }
        r->ahead[r->ahead_count] = static_cast<char*>(pieces[i].iov_base);
        r->ahead_length[r->ahead_count] = static_cast<std::uint32_t>(filled);
        ++r->ahead_count;
    }
    *complete = whole;
    if (rc != kKovCacheOk) return KovCSSMP_ProcessSMRC(rc);
    *length = 0;
    if (r->ahead_count == 0) return 0;
    *data = r->ahead[0];
    *length = r->ahead_length[0];
    r->ahead_next = 1;
    r->ahead_offset = offset + *length;
    return 0;
}

// Asks the storage exit for the document's data. 0 with *data and *length
// (0 when the exit has none), or the exit's failure.
KovCS AskExit(Retrieval* r, char** data, std::uint32_t* length) {
    const std::string name = GroupName(r->group);
    const std::string dir = GroupDir(r->group, nullptr);
    const KovExitApplGroupInfo group{name.c_str(), r->group->agid, dir.c_str()};
    *data = nullptr;
    *length = 0;
    KovExitDocInfo doc;
    KovCS rc = KovCSX_InitDocInfo(r->group, r->doc, 0, &doc);
    if (rc != 0) return rc;
    rc = KovCSX_SMExit(r->server, &group, &doc, data, length);
    KovCSX_FreeDocInfo(&doc);
    return rc;
}

}  // namespace

bool zelcssm::ExitHolds(KovServer* server, KovApplGroup* group, KovDoc* doc, const char* name) {
    if (doc == nullptr || !(group->type & kTypeExit)) return false;
    Retrieval r{server, group, nullptr, nullptr, doc, name, nullptr, nullptr};
    char* data = nullptr;
    std::uint32_t got = 0;
    const KovCS rc = AskExit(&r, &data, &got);
    std::free(data);
    return rc == 0 && got != 0;
}

namespace {

void CloseCache(Retrieval* r) {
    if (!r->cache_open) return;
    KovCACHE_Term(r->server, r->session.cache);
    r->session.cache = nullptr;
    r->cache_open = false;
}

// One step of a retrieval: reads [offset, offset + *length) into a new
// buffer *data; *length becomes the count read and *complete 1 when the
// object was read to its end. Phase "last" closes what the retrieval
// opened.
KovCS KovCSSMP_Retrieve(Retrieval* r, Phase phase, KovSMLocationFlags* flags, std::uint32_t offset,
                        char** data, std::uint32_t* length, int* complete) {
    KovServer* server = r->server;
    if (phase == Phase::kLast) {
        KovCS rc = 0;
        if (r->archive_open) rc = KovCSSMP_ProcessSMRC(KovSMS_Term(server, &r->session));
        r->archive_open = false;
        DropAhead(r);
        CloseCache(r);
        return rc;
    }
    const std::uint32_t asked = *length;
    *data = nullptr;
    *complete = 0;

    if (*flags & kKovSMCache) {
        if (!CacheStarted(server)) {
            Clear(flags, kKovSMCache);
        } else {
            if (!r->cache_open) {
                KovCS rc = KovCSSMP_ProcessSMRC(
                    KovCACHE_Init(server, server->conn.sm->cache, &r->session.cache));
                if (rc != 0) return rc;
                r->cache_open = true;
            }
            // A piece read ahead by the last read goes out as it is.
            if (r->ahead_next < r->ahead_count && r->ahead_offset == offset) {
                *data = r->ahead[r->ahead_next];
                *length = r->ahead_length[r->ahead_next];
                *complete = 1;
                ++r->ahead_next;
                r->ahead_offset += *length;
                *flags = kKovSMCache;
                return 0;
            }
            DropAhead(r);
            const std::string group = GroupDir(r->group, r->primary);
            *length = asked;
            // A range checked first and found wanting (or not found: 11)
            // reads nothing.
            KovCS rc = 0;
            std::uint32_t asked_here = asked;
            if (r->check_range) {
                r->check_range = false;
                std::uint64_t range = 0;
                rc = KovCSSMP_ProcessSMRC(KovCACHE_RetrieveCheck(
                    server, r->session.cache, group.c_str(), r->name, offset, r->rest, &range));
                if (rc == 0 && r->rest == 0 && range != 0 && range <= UINT32_MAX) {
                    r->rest = r->resolved = static_cast<std::uint32_t>(range);
                    asked_here = std::min(r->step, r->rest);
                    *length = asked_here;
                }
            }
            if (rc == 0 && asked_here != 0 && r->rest > asked_here) {
                rc = ReadAhead(r, group, offset, asked_here, data, length, complete);
            } else if (rc == 0) {
                // A known range is read into a block of its size made here:
                // the cache then need not look up the object's size first.
                // A range larger than objects mostly are is left to the
                // cache, which checks it against the object before it
                // makes a buffer: a damaged handle's length never costs
                // the memory it names.
                const bool made_here = asked_here != 0 && asked_here <= kReadBlockMost;
                char* block = made_here ? KovCSSMP_PieceGet(asked_here) : nullptr;
                if (made_here && block == nullptr) return kKovCSNoMemory;
                *data = block;
                rc = KovCSSMP_ProcessSMRC(KovCACHE_Retrieve(server, r->session.cache, group.c_str(),
                                                            r->name, r->handle_text, data, 0,
                                                            offset, length, complete));
                if (rc != 0) {
                    if (made_here) KovCSSMP_PiecePut(block, asked_here);
                    *data = nullptr;
                }
            }
            // The cache stays open for the next piece, which reads on from
            // the same open object; the last phase closes it. A resource
            // read elsewhere is written back into it too.
            if (rc == 0) {
                *flags = kKovSMCache;
                return 0;
            }
            if (rc != 11) return rc;
            Clear(flags, kKovSMCache);
            if (phase == Phase::kNext) return kKovCSFailed;  // the object vanished
        }
    }

    if ((*flags & kKovSMExit) && !r->exit_asked) {
        r->exit_asked = true;
        std::uint32_t got = 0;
        const KovCS rc = AskExit(r, data, &got);
        if (rc == 0 && got != 0) {
            *length = got;
            *complete = 1;
            *flags = kKovSMExit;
            return 0;
        }
        std::free(*data);
        *data = nullptr;
        if (rc != 0 && phase != Phase::kFirst) return rc;
        Clear(flags, kKovSMExit);
    }

    if (phase == Phase::kNext && !r->archive_open) {
        *length = 0;
        return 0;
    }
    const KovStorageNode* node = r->primary;
    KovSMLocationFlags served = kKovSMPrimary;
    if (!(*flags & kKovSMPrimary)) {
        if (!(*flags & kKovSMSecondary)) {
            KovCS_Post(server, kMsgNotFound, r->name, GroupName(r->group).c_str(), kSourceName,
                       __LINE__);
            return kKovCSFailed;
        }
        node = r->secondary;
        served = kKovSMSecondary;
    }
    if (!r->archive_open) {
        const KovCS rc = OpenArchive(server, node, &r->session);
        if (rc != 0) return rc;
        r->archive_open = true;
    }
    *length = asked;
    int whole = 0;
    const KovCS rc = KovCSSMP_ProcessSMRC(KovSMS_Retrieve(
        server, &r->session, GroupName(r->group).c_str(), GroupDir(r->group, node).c_str(), r->name,
        r->handle_text, data, 0, offset, r->bridge_value, length, &whole));
    if (rc != 0) return rc;
    *complete = whole;
    *flags = served;

    // A resource read from the primary node is copied into the cache.
    // Documents never are: they reach the cache only by being stored.
    const bool cache_off =
        (r->group->type & (kTypeNoCacheDocs | kTypeCacheOff)) == (kTypeNoCacheDocs | kTypeCacheOff);
    if (r->cache_open && KovCACHEPri_IsResource(r->name) && !cache_off && *length != 0 &&
        *complete && served == kKovSMPrimary && !(node->status & kNodeNamedGroup)) {
        KovCACHE_Store(server, r->session.cache, GroupDir(r->group, r->primary).c_str(), r->name,
                       *data, *length, 0, 0, 0, 0, 0);
    }
    return 0;
}

}  // namespace

KovCS KovCSSMP_ObjectRetrieve(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                              KovStorageNode* secondary, KovSMLocationFlags* flags, KovDoc* doc,
                              const char* object, const char* handle_text, std::uint32_t offset,
                              std::uint32_t length, void* bridge_value, KovCSDataCallback out) {
    if (server == nullptr || group == nullptr || object == nullptr || out == nullptr)
        return kKovCSFailed;
    // Without flags every place may be asked; where the data came from is
    // then not told.
    KovSMLocationFlags any = kKovSMCache | kKovSMPrimary | kKovSMSecondary | kKovSMExit;
    if (flags == nullptr) flags = &any;
    char name[kKovSMObjectNameSize];
    KovCSSMP_ProcessObjName(object, name);

    if (!(doc != nullptr && (group->type & kTypeExit))) Clear(flags, kKovSMExit);
    if (group->sm_cache_doc == 0) group->type |= kTypeCacheOff;
    if (group->type & kTypeCacheOff) Clear(flags, kKovSMCache);
    if (CacheOnlyNode(primary)) Clear(flags, kKovSMPrimary);
    if (secondary == nullptr) Clear(flags, kKovSMSecondary);
    if ((*flags & (kKovSMCache | kKovSMPrimary | kKovSMSecondary | kKovSMExit)) == 0) {
        KovCS_Post(server, kMsgNoRetrievePlace, name, kSourceName, __LINE__);
        return kKovCSNotFound;
    }
    const bool parts = primary == nullptr || !(primary->status & kNodeWholeObjects);
    // The pipeline's sink owns every piece it is given; its context tells
    // when the converter has ended.
    const bool to_pipeline = out == KovCSSMP_DataProcess;
    const auto* pipeline =
        to_pipeline ? static_cast<const KovDataProcessCtx*>(server->row_user_data) : nullptr;
    // A pipeline that passes pieces on as they are does so only with pieces
    // no larger than its output chunks; a range is read in pieces of that
    // size, so that none of it is copied on the way to the consumer, and so
    // is a range sent straight to a transport. A converting pipeline gets
    // pieces of a size the piece stock keeps, which serve one retrieval
    // after another. Either way no range is ever held whole in memory,
    // whatever its size. A range larger than objects mostly are, or one to
    // the end of the object, is checked against the cached object before its
    // first piece: a damaged handle is refused before anything is read, and
    // the rest of the object is known before it is read in pieces.
    std::uint32_t step = 0;
    bool to_transport = false;
    if (parts && pipeline != nullptr) {
        step = KovCSSMP_DataPieceSize(pipeline);
        to_transport = KovCSSMP_DataToTransport(pipeline);
    } else if (parts) {
        step = KovXPORT_ServerResponseBufferSize(server->row_user_data, out);
        to_transport = step != 0;
    }
    const auto next_piece = [step](std::uint32_t rest) {
        return step != 0 ? std::min(rest, step) : rest;
    };

    Retrieval r{server, group, primary, secondary, doc, name, handle_text, bridge_value};
    // A transport sends two pieces together and then waits for its
    // client's acknowledgement, which it reads only when it next sends. Two
    // pieces a read, the first two leave at once instead of after the whole
    // range is read, each later two are read while the client takes in the
    // last ones, and each two are still in the processor's cache when the
    // transport copies them.
    if (step != 0 && to_transport) r.most_pieces = kPiecesToTransport;
    r.check_range = step != 0 && (length == 0 || length > kReadBlockMost);
    r.step = step;
    char* piece = nullptr;
    std::uint32_t got = next_piece(length);
    r.rest = step != 0 ? length : 0;
    int complete = 0;
    KovCS rc = KovCSSMP_Retrieve(&r, Phase::kFirst, flags, offset, &piece, &got, &complete);
    // Nothing delivered for a range that was asked is a failure, never an
    // empty answer.
    if (rc == 0 && got == 0 && length != 0) {
        KovCSSMP_PiecePut(piece, 0);
        rc = 6;
    }
    if (rc != 0) {
        KovCSSMP_Retrieve(&r, Phase::kLast, flags, 0, nullptr, nullptr, nullptr);
        return rc;
    }

    // A range to the end of a cached object is read as the range the
    // cache found it to be.
    if (length == 0 && r.resolved != 0) length = r.resolved;
    const std::uint32_t asked = length;
    bool ended = false;
    for (;;) {
        if (got == 0) {
            KovCSSMP_PiecePut(piece, 0);
            break;
        }
        if (parts && length != 0 && got >= offset + length && got > length) {
            // The storage gave the whole object: keep the asked range.
            if (offset != 0) std::memmove(piece, piece + offset, length);
            got = length;
        }
        const int kept = out(server->row_user_data, piece, got);
        if (kept != 0 && !to_pipeline) KovCSSMP_PiecePut(piece, got);
        piece = nullptr;
        if (to_pipeline && static_cast<KovDataProcessCtx*>(server->row_user_data)->ended) break;

        offset += got;
        if (length != 0 && parts) length = got < length ? length - got : 0;
        // A range that was asked ends when it is delivered; otherwise the
        // object ends when a step says it is complete.
        if ((parts && got != 0 && length == 0 && asked != 0) ||
            ((length == 0 || !parts) && complete)) {
            out(server->row_user_data, nullptr, 0);
            ended = true;
            break;
        }
        got = parts ? next_piece(length) : 0;
        r.rest = step != 0 ? length : 0;
        rc = KovCSSMP_Retrieve(&r, Phase::kNext, flags, offset, &piece, &got, &complete);
        if (rc != 0) break;
    }
    // However the data ended, the consumer hears of its end once.
    if (rc == 0 && !ended) out(server->row_user_data, nullptr, 0);
    const KovCS closed = KovCSSMP_Retrieve(&r, Phase::kLast, flags, 0, nullptr, nullptr, nullptr);
    return rc != 0 ? rc : closed;
}

KovCS KovCSSM_ObjectRetrieve(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                             KovStorageNode* secondary, KovSMLocationFlags* flags,
                             const char* object, const char* handle_text, std::uint32_t offset,
                             std::uint32_t length, void* bridge_value, KovCSDataCallback out) {
    return KovCSSMP_ObjectRetrieve(server, group, primary, secondary, flags, nullptr, object,
                                   handle_text, offset, length, bridge_value, out);
}

// --- Locating -------------------------------------------------------------------------

KovCS KovCSSM_ObjectQuery(KovServer* server, KovApplGroup* group, KovStorageNode* node, void*,
                          KovSMLocationFlags flags, KovDoc* doc, const char* object,
                          const char* handle_text, std::uint32_t offset, std::uint32_t length,
                          std::uint8_t* location, char** text) {
    if (location != nullptr) *location = 0;
    if (text != nullptr) *text = nullptr;
    if (server == nullptr || group == nullptr || object == nullptr || location == nullptr)
        return kKovCSFailed;
    const bool must_find = flags & kKovSMMustFind;
    if (CacheOnlyNode(node)) Clear(&flags, kKovSMPrimary);
    if (!(doc != nullptr && (group->type & kTypeExit))) Clear(&flags, kKovSMExit);
    if (group->sm_cache_doc == 0) group->type |= kTypeCacheOff;
    char name[kKovSMObjectNameSize];
    KovCSSMP_ProcessObjName(object, name);

    const KovSMLocationFlags places = flags & (kKovSMCache | kKovSMPrimary | kKovSMExit);
    if (places == 0 || (places == kKovSMCache && (group->type & kTypeCacheOff))) {
        KovCS_Post(server, kMsgNoRetrievePlace, name, kSourceName, __LINE__);
        return kKovCSFailed;
    }
    if ((flags & kKovSMCache) && !(group->type & kTypeCacheOff) && CacheStarted(server)) {
        KovCache* cache = nullptr;
        KovCS rc = KovCSSMP_ProcessSMRC(KovCACHE_Init(server, server->conn.sm->cache, &cache));
        if (rc != 0) return rc;
        rc = KovCSSMP_ProcessSMRC(KovCACHE_Query(server, cache, GroupDir(group, node).c_str(), name,
                                                 handle_text, offset, length, nullptr));
        KovCACHE_Term(server, cache);
        if (rc == 0) {
            *location = 1;
            return 0;
        }
        if (rc != 11) return rc;
    }

    Retrieval r{server, group, node, nullptr, doc, name, handle_text, nullptr};
    // The storage exit knows the object when it answers 0.
    const auto exit_has_it = [&r]() {
        char* data = nullptr;
        std::uint32_t got = 0;
        const KovCS rc = AskExit(&r, &data, &got);
        std::free(data);
        return rc == 0;
    };
    const auto not_found = [&]() -> KovCS {
        if (must_find && (flags & kKovSMExit) && exit_has_it()) {
            *location = 4;
            return 0;
        }
        KovCS_Post(server, kMsgNotFound, name, GroupName(group).c_str(), kSourceName, __LINE__);
        return kKovCSFailed;
    };
    if ((flags & kKovSMExit) && !must_find && exit_has_it()) {
        *location = 4;
        return 0;
    }
    if (!(flags & kKovSMPrimary)) return not_found();

    KovStorageSession session{};
    KovCS rc = OpenArchive(server, node, &session);
    if (rc != 0) return rc;
    std::uint32_t qorder[5] = {};
    std::uint8_t where = 0;
    rc = KovCSSMP_ProcessSMRC(KovSMS_Query(server, &session, GroupName(group).c_str(),
                                           GroupDir(group, node).c_str(), name, handle_text, offset,
                                           length, 1, qorder, &where));
    const KovCS closed = KovCSSMP_ProcessSMRC(KovSMS_Term(server, &session));
    if (rc == 11) return must_find ? not_found() : closed;
    if (rc != 0) return rc;
    *location = 2;
    if (text != nullptr) {
        char values[5 * 11 + 5];
        std::snprintf(values, sizeof values, "%lu %lu %lu %lu %lu",
                      static_cast<unsigned long>(qorder[0]), static_cast<unsigned long>(qorder[1]),
                      static_cast<unsigned long>(qorder[2]), static_cast<unsigned long>(qorder[3]),
                      static_cast<unsigned long>(qorder[4]));
        *text = strdup(values);
        if (*text == nullptr) return kKovCSNoMemory;
    }
    return closed;
}
