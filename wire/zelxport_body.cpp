// Runs the body tables of zelxport_body_req.cpp and zelxport_body_rsp.cpp:
// picks a code's definition (never for a code outside 0 to 183), keeps the
// stream's current application group for the documents, runs the two-form
// and bulk bodies, and releases a body documents first. Also the members
// that are not a plain kind (complemented logon texts, the server's
// operating system, found lines, paired document arrays), the privacy rule
// that keeps credentials out of the trace, and the trace summary.
#include "wire/zelxport_body.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "wire/zelxport_body_members.h"

namespace zelbody {

int GroupMember(ZelXdrStream* s, void* member, uint32_t) {
    auto** group = static_cast<KovApplGroup**>(member);
    if (s->op == ZEL_XDR_FREE) {
        if (s->applgroup == *group) ZelXDR_SetKovApplicationGroup(s, nullptr);
        return ZelXdrPointer(s, group, ZelXDR_KovApplGroup);
    }
    // A group that arrives is always one of its own: a group the body held
    // before (the one a bulk request's earlier pieces brought, which shapes
    // the documents of later ones) is someone else's and is never decoded
    // over.
    if (s->op == ZEL_XDR_DECODE) *group = nullptr;
    if (!ZelXdrPointer(s, group, ZelXDR_KovApplGroup)) return 0;
    // The documents after it are shaped by it (an absent group leaves them
    // none, and a document then fails).
    ZelXDR_SetKovApplicationGroup(s, *group);
    return 1;
}

int InvertedText(ZelXdrStream* s, void* field, uint32_t) {
    if (s->op == ZEL_XDR_FREE) return 1;
    const uint32_t width = (s->levels & ZEL_XDR_V7100) != 0 ? 129 : 21;
    ZelXDR_SetInvert(s, 1);
    const int ok = ZelXdrFixedText(s, static_cast<char*>(field), width);
    // Cleared at once, also on failure: no later text may travel inverted.
    ZelXDR_SetInvert(s, 0);
    return ok;
}

int ServerOs(ZelXdrStream* s, void* record, uint32_t) {
    auto* os = static_cast<KovOSInfo*>(record);
    if (s->op == ZEL_XDR_FREE) return 1;
    if ((s->levels & ZEL_XDR_V2209) != 0) return ZelXDR_KovOSInfo(s, os, ZEL_XDR_NOMAX);
    return ZelXDR_I32(s, &os->os);
}

int FoundLines(ZelXdrStream* s, void* record, uint32_t) {
    auto* found = static_cast<KovXPortFoundLines*>(record);
    if (s->op != ZEL_XDR_FREE && !ZelXDR_U32(s, &found->size)) return 0;
    const int ok = ZelXDR_KovFoundLineArray(s, found->size, &found->lines);
    if (s->op == ZEL_XDR_FREE) found->size = 0;
    return ok;
}

int DocPairs(ZelXdrStream* s, void* record, uint32_t) {
    auto* pairs = static_cast<KovXPortDocPairs*>(record);
    uint16_t n = pairs->count;
    switch (s->op) {
        case ZEL_XDR_ENCODE:
            // Each array sends the shared count.
            if (!ZelXdrArray(s, &pairs->old_docs, &n, kMaxArray, ZelXDR_KovDoc)) return 0;
            n = pairs->count;
            return ZelXdrArray(s, &pairs->new_docs, &n, kMaxArray, ZelXDR_KovDoc);
        case ZEL_XDR_DECODE: {
            if (!ZelXdrArray(s, &pairs->old_docs, &pairs->count, kMaxArray, ZelXDR_KovDoc)) {
                return 0;
            }
            // The second count must repeat the first, or the release by the
            // shared count would walk past the shorter array.
            KovDoc* docs = nullptr;
            n = 0;
            const int ok = ZelXdrArray(s, &docs, &n, kMaxArray, ZelXDR_KovDoc);
            if (ok && n == pairs->count) {
                pairs->new_docs = docs;
                return 1;
            }
            s->op = ZEL_XDR_FREE;
            ZelXdrArray(s, &docs, &n, kMaxArray, ZelXDR_KovDoc);
            s->op = ZEL_XDR_DECODE;
            return 0;
        }
        default:
            ZelXdrArray(s, &pairs->new_docs, &n, kMaxArray, ZelXDR_KovDoc);
            n = pairs->count;
            ZelXdrArray(s, &pairs->old_docs, &n, kMaxArray, ZelXDR_KovDoc);
            pairs->count = 0;
            return 1;
    }
}

}  // namespace zelbody

namespace {

using zelbody::BodyDef;
using zelbody::Form;

const BodyDef& Definition(KovXPortFunc func, int direction) {
    return direction == kKovXPortResponseBody ? zelbody::kResponseBodies[func]
                                              : zelbody::kRequestBodies[func];
}

// Releases members last to first, so that documents go before the group
// that precedes them on the wire and shapes them.
void FreeMembers(ZelXdrStream* s, KovXPortBody* body, std::span<const ZelXdrMember> members) {
    for (size_t i = members.size(); i > 0; --i) ZelXdrRecord(s, body, members.subspan(i - 1, 1));
}

int FreeBody(ZelXdrStream* s, const BodyDef& def, KovXPortBody* body) {
    FreeMembers(s, body, def.zero);
    FreeMembers(s, body, def.members);
    if (def.form == Form::kBulk) zelbody::GroupMember(s, &body->applgroup, 0);
    body->kind = 0;
    body->group_flag = 0;
    return 1;
}

int CodeBody(ZelXdrStream* s, const BodyDef& def, KovXPortBody* body) {
    if (def.form == Form::kNone) return 0;
    if (def.form == Form::kPlain) return ZelXdrRecord(s, body, def.members);
    if (!ZelXDR_I32(s, &body->kind)) return 0;
    if (body->kind != 0) return ZelXdrRecord(s, body, def.members);
    if (def.form == Form::kBulk) {
        if (!ZelXDR_I32(s, &body->group_flag)) return 0;
        if (body->group_flag != 0) {
            // A piece that brings a group gets it allocated afresh; the
            // group of an earlier piece stays with whoever held it.
            if (s->op == ZEL_XDR_DECODE) body->applgroup = nullptr;
            if (!zelbody::GroupMember(s, &body->applgroup, 0)) return 0;
        }
    }
    return ZelXdrRecord(s, body, def.zero);
}

// Members whose values are credentials: passwords, user records (which
// hold the stored password), storage nodes (which hold a logon and a
// password) and everything that holds one of those.
bool PrivateMember(const ZelXdrMember& m) {
    return m.proc == zelbody::InvertedText || m.proc == ZelXDR_KovUser ||
           m.proc == ZelXDR_KovStorageNode || m.proc == ZelXDR_KovStorageSet ||
           m.proc == ZelXDR_KovRDRecipInfo;
}

bool PrivateTable(std::span<const ZelXdrMember> members) {
    for (const ZelXdrMember& m : members) {
        if (PrivateMember(m)) return true;
    }
    return false;
}

bool PrivateDef(const BodyDef& def) {
    return PrivateTable(def.members) || PrivateTable(def.zero);
}

// Appends to a bounded buffer.
struct Out {
    char* p;
    size_t left;
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (left <= 1) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(p, left, format, args);
        va_end(args);
        if (n < 0) return;
        const size_t used = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left - 1;
        p += used;
        left -= used;
    }
};

void Summarise(Out& out, const KovXPortBody* body, std::span<const ZelXdrMember> members) {
    void* record = const_cast<KovXPortBody*>(body);
    for (const ZelXdrMember& m : members) {
        const void* at = m.at(record);
        switch (m.kind) {
            case ZelXdrKind::kI16:
                out.Add(" %d", *static_cast<const int16_t*>(at));
                break;
            case ZelXdrKind::kI32:
                out.Add(" %d", *static_cast<const int32_t*>(at));
                break;
            case ZelXdrKind::kU32:
                out.Add(" %u", *static_cast<const uint32_t*>(at));
                break;
            case ZelXdrKind::kByte:
                out.Add(" 0x%02x", *static_cast<const unsigned char*>(at));
                break;
            case ZelXdrKind::kDate:
                out.Add(" %" PRId64, *static_cast<const int64_t*>(at));
                break;
            case ZelXdrKind::kStr: {
                const char* text = *static_cast<char* const*>(at);
                if (text == nullptr) {
                    out.Add(" null");
                } else {
                    out.Add(" \"%.64s\"", text);
                }
                break;
            }
            case ZelXdrKind::kText:
                out.Add(" \"%.*s\"", static_cast<int>(m.width), static_cast<const char*>(at));
                break;
            case ZelXdrKind::kPointer:
                out.Add(*static_cast<void* const*>(at) != nullptr ? " P" : " -");
                break;
            case ZelXdrKind::kArray:
                out.Add(" A[%u]", *static_cast<const uint16_t*>(m.at2(record)));
                break;
            case ZelXdrKind::kData:
                out.Add(" D[%u]", *static_cast<const uint32_t*>(m.at2(record)));
                break;
            default:
                out.Add(" R");
                break;
        }
    }
}

}  // namespace

bool KovXPORTP_FuncHasBody(KovXPortFunc func) {
    return func >= 0 && func < kKovXPortFuncCount && func != XPORT_INSTALL &&
           func != XPORT_INSTALL1;
}

int KovXPORTP_XDRBody(ZelXdrStream* s, KovXPortFunc func, int direction, KovXPortBody* body,
                      KovApplGroup* group) {
    if (!KovXPORTP_FuncHasBody(func) ||
        (direction != kKovXPortRequestBody && direction != kKovXPortResponseBody)) {
        return 0;
    }
    const BodyDef& def = Definition(func, direction);
    // A request's documents follow its own group (or, in a bulk piece
    // without one, the group it already holds); a response's follow the
    // group its request was sent with.
    ZelXDR_SetKovApplicationGroup(s, direction == kKovXPortResponseBody ? group : body->applgroup);
    const int ok = s->op == ZEL_XDR_FREE ? FreeBody(s, def, body) : CodeBody(s, def, body);
    ZelXDR_SetKovApplicationGroup(s, nullptr);
    return ok;
}

bool KovXPORTP_BodyIsPrivate(KovXPortFunc func) {
    if (func == XPORT_SERVER_LOGIN || func == XPORT_SERVER_UNIFIED_LOGIN) return true;
    if (!KovXPORTP_FuncHasBody(func)) return false;
    return PrivateDef(Definition(func, kKovXPortRequestBody)) ||
           PrivateDef(Definition(func, kKovXPortResponseBody));
}

void KovXPORTP_BodySummary(KovXPortFunc func, int direction, const KovXPortBody* body, char* out,
                           size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    Out o{out, size};
    if (!KovXPORTP_FuncHasBody(func)) {
        o.Add("(no body)");
        return;
    }
    if (KovXPORTP_BodyIsPrivate(func)) {
        o.Add("(not traced)");
        return;
    }
    const BodyDef& def = Definition(func, direction);
    o.Add("body:");
    if (def.form == Form::kKind || def.form == Form::kBulk) {
        o.Add(" kind %d", body->kind);
        if (body->kind != 0) {
            Summarise(o, body, def.members);
            return;
        }
        if (def.form == Form::kBulk) o.Add(" group %s", body->group_flag != 0 ? "P" : "-");
        Summarise(o, body, def.zero);
        return;
    }
    Summarise(o, body, def.members);
}

int KovXPORTP_BodyTables(KovXPortFunc func, int direction, std::span<const ZelXdrMember>* tables,
                         int max) {
    if (!KovXPORTP_FuncHasBody(func) || max <= 0) return 0;
    const BodyDef& def = Definition(func, direction);
    int n = 0;
    tables[n++] = def.members;
    if ((def.form == Form::kKind || def.form == Form::kBulk) && n < max) tables[n++] = def.zero;
    return n;
}

bool KovXPORTP_BodyHasKind(KovXPortFunc func, int direction) {
    if (!KovXPORTP_FuncHasBody(func)) return false;
    const Form form = Definition(func, direction).form;
    return form == Form::kKind || form == Form::kBulk;
}

bool KovXPORTP_BodyHasGroupFlag(KovXPortFunc func, int direction) {
    return KovXPORTP_FuncHasBody(func) && Definition(func, direction).form == Form::kBulk;
}
