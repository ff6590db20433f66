// Connection, identity and system records and the shared scalar types. The
// flat records are member tables run by the record visitor (zelxdrrec.h);
// the identity block, whose members depend on switches rather than only on
// the stream, the connection record, which carries a cut identity block and
// an old-form security id, and the typed message value are written by hand.
#include "wire/zelxdrcs_ident.h"

#include <cstring>

namespace {

// A scalar routine over primitive F: nothing in free mode.
template <typename T, int (*F)(ZelXdrStream*, T*)>
int Scalar(ZelXdrStream* s, void* v) {
    // Free mode is answered before F runs, since a scalar owns nothing to release. The 1 counts as
    // success, so a caller that chains routines goes on to its next member. The cast cannot be
    // checked through the void pointer: v has to point at a T.
    return s->op == ZEL_XDR_FREE ? 1 : F(s, static_cast<T*>(v));
}

// The security id with its date either by the date rule or as 32 bits.
int SecId(ZelXdrStream* s, KovSecId* id, bool old_form) {
    // The list is the only member with heap memory, so free mode touches nothing else.
    if (s->op == ZEL_XDR_FREE) return ZelXDR_string(s, &id->list, ZEL_XDR_NOMAX);
    // User, list, authority, date is the wire order, and the first failure stops the chain.
    // Nothing is undone here: a list decoded before authority fails stays in the record for its
    // owner to release.
    if (!ZelXDR_I32(s, &id->user) || !ZelXDR_string(s, &id->list, ZEL_XDR_NOMAX) ||
        !ZelXDR_U16(s, &id->authority)) {
        return 0;
    }
    if (!old_form) return ZelXdrDate(s, &id->last_activity);
    // The old form never widens: a stream without level 2210 sends 32 bits.
    const uint32_t levels = s->levels;
    // The date routine picks its width from the stream's levels, so clearing this one bit forces
    // the narrow form while the other levels stay set. A date of 0x100000005 then travels as 5,
    // and 32 bits of 0x80000000 decode to -2147483648.
    s->levels &= ~ZEL_XDR_V2210;
    int ok = ZelXdrDate(s, &id->last_activity);
    // The levels belong to the whole stream, so they are put back whether or not the date
    // succeeded. Otherwise every later date on a level 2210 stream would travel narrow and the two
    // sides would lose step.
    s->levels = levels;
    return ok;
}

constexpr ZelXdrMember kKovOSInfo[] = {
    ZelXdrM<&KovOSInfo::os>(),
    ZelXdrM<&KovOSInfo::code_page>(),
};

// The order of the entries is the wire order, and the members tied to a level stand after the six
// that carry none. A stream with level 7100 but neither 7125 nor 7128 carries eight members,
// ending at upd_date. A new member needs a level of its own at the end, or peers without it would
// misread what follows.
constexpr ZelXdrMember kKovSystem[] = {
    ZelXdrM<&KovSystem::passwd_exp>(),
    ZelXdrM<&KovSystem::passwd_min_len>(),
    ZelXdrMDate<&KovSystem::time_out>(),
    ZelXdrM<&KovSystem::syslog_mask>(),
    ZelXdrM<&KovSystem::exitlog_mask>(),
    ZelXdrM<&KovSystem::sys_mask>(),
    ZelXdrMText<&KovSystem::upd_userid>(0, ZEL_XDR_V7100),
    ZelXdrMDate<&KovSystem::upd_date>(ZEL_XDR_V7100),
    ZelXdrMText<&KovSystem::buf_resv>(0, ZEL_XDR_V7125),
    ZelXdrM<&KovSystem::sys_mask2>(ZEL_XDR_V7128),
    ZelXdrM<&KovSystem::min_gid>(ZEL_XDR_V7128),
};

constexpr ZelXdrMember kKovServerVersion[] = {
    ZelXdrMText<&KovServerVersion::version>(),    ZelXdrMText<&KovServerVersion::os_name>(),
    ZelXdrMText<&KovServerVersion::os_level>(),   ZelXdrMText<&KovServerVersion::db_engine>(),
    ZelXdrMText<&KovServerVersion::db_version>(), ZelXdrMText<&KovServerVersion::sm_name>(),
    ZelXdrMText<&KovServerVersion::sm_version>(),
};

// Width of a message value's text on the wire: 32 characters.
constexpr uint32_t kMsgFieldText = 33;

}  // namespace

// ---------------------------------------------------------------------------
// Scalars.

int ZelXDR_KovCS(ZelXdrStream* s, void* v, uint32_t) {
    // The unnamed third parameter is not used; it gives the scalars the same signature as the
    // record routines, so either kind can be passed where a member routine is expected.
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovPasswdRC(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovByte(ZelXdrStream* s, void* v, uint32_t) {
    // This bypasses Scalar, so ZelXdrByte is called in free mode too and its result is returned as
    // it is.
    return ZelXdrByte(s, v);
}
int ZelXDR_KovId(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovFid(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovAgid(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovAid(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovRid(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovSid(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovPid(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovCDid(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovCid(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovNid(ZelXdrStream* s, void* v, uint32_t) {
    // The node id is a 16-bit value. The 32-bit primitive used for the other ids would write past
    // it on decode.
    return Scalar<int16_t, ZelXDR_I16>(s, v);
}
int ZelXDR_KovUsrAdmin(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint16_t, ZelXDR_U16>(s, v);
}
int ZelXDR_KovConnectFlags1(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovConnectFlags2(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovConnectInfoPartial(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovOS(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovMsgLogId(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovMsgLogMask(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovSystemMask(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovSystemMask2(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovClientFlags(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovRetrieveType(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovServerSupport(ZelXdrStream* s, void* v, uint32_t) {
    // Below level 2208 this reports success without reading or writing, so on decode the value
    // keeps what the caller had in it. Set it beforehand if it will be read.
    if ((s->levels & ZEL_XDR_V2208) == 0) return 1;
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovDateType(ZelXdrStream* s, void* v, uint32_t) {
    // The value must be a full 64-bit variable even on streams where only 32 bits travel.
    return ZelXdrDate(s, static_cast<int64_t*>(v));
}

// ---------------------------------------------------------------------------
// Records.

int ZelXDR_KovOSInfo(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovOSInfo);
}

// The switches are not sent, so both sides must arrive at the same three values or the decoder
// takes one member for another. They are parameters, rather than read from the levels here,
// because the connection record needs the short form at any level.
int ZelXDRP_KovMsgInfo1(ZelXdrStream* s, KovMsgInfo* info, int wide_userid, int with_alias,
                        int with_log_override) {
    if (s->op == ZEL_XDR_FREE) return 1;  // owns no memory
    // The narrow form is cut to 20 characters by the fixed-text encoder,
    // which works on a copy.
    if (!ZelXdrFixedText(s, info->user_id, wide_userid ? sizeof info->user_id : 21) ||
        !ZelXdrFixedText(s, info->identity, sizeof info->identity) || !ZelXDR_I32(s, &info->pid)) {
        return 0;
    }
    // With the switch off, a decode leaves alias as it was.
    if (with_alias && !ZelXdrFixedText(s, info->alias, sizeof info->alias)) return 0;
    if (with_log_override) {
        // These four words travel together or not at all, so a decoded override is never without
        // its masks.
        return ZelXDR_I32(s, &info->log_override) && ZelXDR_U32(s, &info->syslog_mask) &&
               ZelXDR_U32(s, &info->exitlog_mask) && ZelXDR_U32(s, &info->applgrp_log_mask);
    }
    return 1;
}

int ZelXDR_KovMsgInfo(ZelXdrStream* s, void* r, uint32_t) {
    // Each level bit is tested alone; a higher level does not imply a lower one. A stream with
    // 7100 and 7125 but not 7123 carries the wide user id and the masks with no alias between
    // them.
    return ZelXDRP_KovMsgInfo1(s, static_cast<KovMsgInfo*>(r), (s->levels & ZEL_XDR_V7100) != 0,
                               (s->levels & ZEL_XDR_V7123) != 0, (s->levels & ZEL_XDR_V7125) != 0);
}

int ZelXDR_KovSecId(ZelXdrStream* s, void* r, uint32_t) {
    return SecId(s, static_cast<KovSecId*>(r), false);
}

int ZelXDR_KovSecIdOld(ZelXdrStream* s, void* r, uint32_t) {
    return SecId(s, static_cast<KovSecId*>(r), true);
}

int ZelXDR_KovSystem(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovSystem);
}

int ZelXDR_KovServer(ZelXdrStream* s, void* r, uint32_t) {
    KovServer* server = static_cast<KovServer*>(r);
    // The members in this block own no memory, so free mode skips straight to the security id. The
    // zero switches keep the identity block short whatever the stream's levels are, which cuts a
    // 25-character user id to its first 20.
    if (s->op != ZEL_XDR_FREE) {
        if (!ZelXDR_U32(s, &server->conn.flags1) || !ZelXDR_U32(s, &server->client_flags) ||
            !ZelXDR_KovOSInfo(s, &server->os, ZEL_XDR_NOMAX) ||
            !ZelXDRP_KovMsgInfo1(s, &server->msg_info, 0, 0, 0)) {
            return 0;
        }
    }
    // This step runs in every mode, because in free mode it is what releases the security id and
    // its list. The old-form routine must be used for both directions, or the date's width would
    // differ at level 2210.
    return ZelXdrPointer(s, &server->sec_id, ZelXDR_KovSecIdOld);
}

int ZelXDR_KovServerVersion(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovServerVersion);
}

int ZelXDR_KovMsgField(ZelXdrStream* s, void* r, uint32_t) {
    KovMsgField* f = static_cast<KovMsgField*>(r);
    // The kind goes first because the branch below depends on it: a decode has to read the letter
    // before it knows which form follows. In free mode the letter left in the record selects the
    // branch, so it must not be changed between decode and release.
    if (!ZelXdrByte(s, &f->kind)) return 0;
    if (f->kind == 'S') {
        // A decoded string is the record's own heap text; an encoded one
        // is only read.
        char* text = const_cast<char*>(f->string);
        // The string routine works through the address of a pointer to writable text, hence the
        // local copy. It is stored back before the result is returned, even on failure, so the
        // record holds whatever pointer the routine left.
        int ok = ZelXDR_string(s, &text, ZEL_XDR_NOMAX);
        f->string = text;
        return ok;
    }
    // Every letter other than S ends here, with no check against a list of known kinds. The width
    // of 33 includes the terminator.
    return ZelXdrFixedText(s, f->text, kMsgFieldText);
}
