// Wire order of the report-distribution records, as member tables run by
// the record visitor (zelxdrrec.h). Every member always travels.
#include "wire/zelxdrcs_rd.h"

namespace {

// The primitive is a template argument whose type includes T, so pairing uint32_t with the signed
// routine does not compile. The unnamed namespace keeps this helper apart from the one of the same
// name in the identity source.
template <typename T, int (*F)(ZelXdrStream*, T*)>
int Scalar(ZelXdrStream* s, void* v) {
    return s->op == ZEL_XDR_FREE ? 1 : F(s, static_cast<T*>(v));
}

// The order of the entries is the wire order, so moving one breaks every peer still using the old
// order. The format entry must stay opaque: as a text entry its raw bytes would be handled as
// characters.
constexpr ZelXdrMember kKovRDBanner[] = {
    ZelXdrM<&KovRDBanner::ban_id>(),          ZelXdrMText<&KovRDBanner::name>(),
    ZelXdrMText<&KovRDBanner::description>(), ZelXdrM<&KovRDBanner::type>(),
    ZelXdrM<&KovRDBanner::sequence>(),        ZelXdrMOpaque<&KovRDBanner::format>(),
    ZelXdrMText<&KovRDBanner::created_by>(),  ZelXdrMDate<&KovRDBanner::create_date>(),
    ZelXdrMText<&KovRDBanner::updated_by>(),  ZelXdrMDate<&KovRDBanner::update_date>(),
};

// Folder and application group each travel as an id followed by a name. Nothing here checks that
// the two agree, so a handler that changes one has to set the other as well.
constexpr ZelXdrMember kKovRDReport[] = {
    ZelXdrM<&KovRDReport::rep_id>(),          ZelXdrMText<&KovRDReport::name>(),
    ZelXdrMText<&KovRDReport::description>(), ZelXdrM<&KovRDReport::qtype>(),
    ZelXdrM<&KovRDReport::sequence>(),        ZelXdrM<&KovRDReport::nomatch>(),
    ZelXdrMText<&KovRDReport::sqlstr>(),      ZelXdrM<&KovRDReport::fid>(),
    ZelXdrMText<&KovRDReport::folder>(),      ZelXdrM<&KovRDReport::agid>(),
    ZelXdrMText<&KovRDReport::applgroup>(),   ZelXdrMText<&KovRDReport::created_by>(),
    ZelXdrMDate<&KovRDReport::create_date>(), ZelXdrMText<&KovRDReport::updated_by>(),
    ZelXdrMDate<&KovRDReport::update_date>(),
};

// The repeat member is a single word of KOVRD_REPEAT bits: forever (0x1) with daily (0x8) travels
// as 0x9. Conflicting bits, or an end date before the start date, pass through unchanged; the
// table only moves values.
constexpr ZelXdrMember kKovRDSchedule[] = {
    ZelXdrM<&KovRDSchedule::sched_id>(),        ZelXdrMText<&KovRDSchedule::name>(),
    ZelXdrMText<&KovRDSchedule::description>(), ZelXdrM<&KovRDSchedule::retry>(),
    ZelXdrM<&KovRDSchedule::repeat>(),          ZelXdrM<&KovRDSchedule::scday>(),
    ZelXdrM<&KovRDSchedule::schour>(),          ZelXdrM<&KovRDSchedule::scmin>(),
    ZelXdrMDate<&KovRDSchedule::startdate>(),   ZelXdrMDate<&KovRDSchedule::enddate>(),
    ZelXdrMText<&KovRDSchedule::created_by>(),  ZelXdrMDate<&KovRDSchedule::create_date>(),
    ZelXdrMText<&KovRDSchedule::updated_by>(),  ZelXdrMDate<&KovRDSchedule::update_date>(),
};

// Unlike the definition records, the options have no created_by or create_date, so only the update
// pair closes the table.
constexpr ZelXdrMember kKovRDSystemOptions[] = {
    ZelXdrM<&KovRDSystemOptions::status>(),          ZelXdrM<&KovRDSystemOptions::interval>(),
    ZelXdrM<&KovRDSystemOptions::load_window>(),     ZelXdrM<&KovRDSystemOptions::max_retry>(),
    ZelXdrMText<&KovRDSystemOptions::smtp>(),        ZelXdrMText<&KovRDSystemOptions::from_addr>(),
    ZelXdrMText<&KovRDSystemOptions::to_addr>(),     ZelXdrMText<&KovRDSystemOptions::attach>(),
    ZelXdrM<&KovRDSystemOptions::process_log>(),     ZelXdrMText<&KovRDSystemOptions::updated_by>(),
    ZelXdrMDate<&KovRDSystemOptions::update_date>(),
};

constexpr ZelXdrMember kKovRDRecipient[] = {
    ZelXdrM<&KovRDRecipient::rec_id>(),
    ZelXdrM<&KovRDRecipient::state>(),
};

// The two counts have no entries of their own. Each array entry names its pointer and its count
// together, so a separate count entry would put the number on the wire twice. The counts are
// 16-bit, which limits a bundle to 65535 banners and as many reports. When building a bundle to
// encode, set each count to match its array.
constexpr ZelXdrMember kKovRDBundle[] = {
    ZelXdrM<&KovRDBundle::bun_id>(),
    ZelXdrMText<&KovRDBundle::name>(),
    ZelXdrMText<&KovRDBundle::description>(),
    ZelXdrM<&KovRDBundle::notify>(),
    ZelXdrM<&KovRDBundle::notify_type>(),
    ZelXdrM<&KovRDBundle::notify_id>(),
    ZelXdrM<&KovRDBundle::transform>(),
    ZelXdrM<&KovRDBundle::manifest>(),
    ZelXdrMText<&KovRDBundle::lang>(),
    ZelXdrMArray<&KovRDBundle::banners, &KovRDBundle::num_banners, ZelXDR_KovRDBanner>(),
    ZelXdrMArray<&KovRDBundle::reports, &KovRDBundle::num_reports, ZelXDR_KovRDReport>(),
    ZelXdrMText<&KovRDBundle::created_by>(),
    ZelXdrMDate<&KovRDBundle::create_date>(),
    ZelXdrMText<&KovRDBundle::updated_by>(),
    ZelXdrMDate<&KovRDBundle::update_date>(),
};

// The bundle and the schedule are named only by id, while the recipients travel inside the record
// as an array with its count. Releasing a distribution therefore frees its recipients and leaves
// any bundle or schedule record alone.
constexpr ZelXdrMember kKovRDDist[] = {
    ZelXdrM<&KovRDDist::dis_id>(),
    ZelXdrM<&KovRDDist::bun_id>(),
    ZelXdrM<&KovRDDist::sched_id>(),
    ZelXdrM<&KovRDDist::sched_state>(),
    ZelXdrMText<&KovRDDist::name>(),
    ZelXdrMText<&KovRDDist::description>(),
    ZelXdrM<&KovRDDist::delivery>(),
    ZelXdrM<&KovRDDist::notify>(),
    ZelXdrM<&KovRDDist::notify_type>(),
    ZelXdrM<&KovRDDist::notify_id>(),
    ZelXdrMArray<&KovRDDist::recipients, &KovRDDist::num_recipients, ZelXDR_KovRDRecipient>(),
    ZelXdrMText<&KovRDDist::created_by>(),
    ZelXdrMDate<&KovRDDist::create_date>(),
    ZelXdrMText<&KovRDDist::updated_by>(),
    ZelXdrMDate<&KovRDDist::update_date>(),
};

constexpr ZelXdrMember kKovRDLoadInfo[] = {
    ZelXdrM<&KovRDLoadInfo::agid>(),
    ZelXdrMDate<&KovRDLoadInfo::load_date>(),
    ZelXdrMText<&KovRDLoadInfo::load_id>(),
};

constexpr ZelXdrMember kKovRDSchedInfo[] = {
    ZelXdrM<&KovRDSchedInfo::dis_id>(),
    ZelXdrM<&KovRDSchedInfo::sched_id>(),
    ZelXdrMDate<&KovRDSchedInfo::exetime>(),
};

// Both members are pointers that may be absent, so a recipient can carry a user, a printer, both
// or neither. The entries name the full record routines, which also release whatever the user or
// printer owns.
constexpr ZelXdrMember kKovRDRecipInfo[] = {
    ZelXdrMPointer<&KovRDRecipInfo::user, ZelXDR_KovUser>(),
    ZelXdrMPointer<&KovRDRecipInfo::printer, ZelXDR_KovPrinter>(),
};

}  // namespace

// ---------------------------------------------------------------------------
// Scalars.

int ZelXDR_KovDistId(ZelXdrStream* s, void* v, uint32_t) {
    // The id routines below share one wire form, a signed 32-bit word. Calling the wrong one
    // therefore goes unnoticed by both the compiler and the peer, so the name at the call is the
    // only guide to which id is meant.
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovBundId(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovBanId(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovReptId(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovSchedId(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovRDBannerType(ZelXdrStream* s, void* v, uint32_t) {
    // The one-character types go directly to ZelXdrByte, without Scalar's free-mode test. Any
    // character is passed on; whether it is a known type is for the caller to decide.
    return ZelXdrByte(s, v);
}
int ZelXDR_KovRDReportType(ZelXdrStream* s, void* v, uint32_t) {
    return ZelXdrByte(s, v);
}
int ZelXDR_KovRDOperation(ZelXdrStream* s, void* v, uint32_t) {
    return ZelXdrByte(s, v);
}
int ZelXDR_KovRDDeliveryType(ZelXdrStream* s, void* v, uint32_t) {
    return ZelXdrByte(s, v);
}
int ZelXDR_KovRDBundleFormat(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<int32_t, ZelXDR_I32>(s, v);
}
int ZelXDR_KovRDNotifyType(ZelXdrStream* s, void* v, uint32_t) {
    // Notify type and repeat are unsigned words, unlike the signed ids and bundle format above, so
    // a set top bit does not turn into a negative number.
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}
int ZelXDR_KovRDScheduleRepeat(ZelXdrStream* s, void* v, uint32_t) {
    return Scalar<uint32_t, ZelXDR_U32>(s, v);
}

// ---------------------------------------------------------------------------
// Records.

int ZelXDR_KovRDBanner(ZelXdrStream* s, void* r, uint32_t) {
    // The table is passed as an array with no count beside it, so an added entry takes effect here
    // without a change to this call. The same table serves encode, decode and free.
    return ZelXdrRecord(s, r, kKovRDBanner);
}
int ZelXDR_KovRDReport(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovRDReport);
}
int ZelXDR_KovRDSchedule(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovRDSchedule);
}
int ZelXDR_KovRDSystemOptions(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovRDSystemOptions);
}
int ZelXDR_KovRDRecipient(ZelXdrStream* s, void* r, uint32_t) {
    // The distribution table uses this routine for its array elements, so a change to the
    // recipient's wire form also changes every distribution.
    return ZelXdrRecord(s, r, kKovRDRecipient);
}
int ZelXDR_KovRDBundle(ZelXdrStream* s, void* r, uint32_t) {
    // In free mode this run releases the banner and report arrays but not the bundle itself, which
    // may be a local variable of the caller.
    return ZelXdrRecord(s, r, kKovRDBundle);
}
int ZelXDR_KovRDDist(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovRDDist);
}
int ZelXDR_KovRDLoadInfo(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovRDLoadInfo);
}
int ZelXDR_KovRDSchedInfo(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kKovRDSchedInfo);
}
int ZelXDR_KovRDRecipInfo(ZelXdrStream* s, void* r, uint32_t) {
    // Start from a record whose pointers are null or valid, since encode and free both follow
    // them. Free mode releases the user and the printer and leaves the record with its owner.
    return ZelXdrRecord(s, r, kKovRDRecipInfo);
}
