// Report-distribution records: banners, reports, bundles, schedules,
// distributions and their recipients, the distribution system options, the
// load monitor and the list of due executions, with the routine that
// encodes, decodes or releases each (zelxdr.h form, 1 or 0). No member is
// gated by a protocol level. Only KovRDBundle (its banner and report
// arrays), KovRDDist (its recipients) and KovRDRecipInfo (its user and
// printer) own memory once decoded; the distribution handlers release them
// with ZelXDR_Free and these routines.
#pragma once

#include <cstdint>

#include "wire/zelxdrcs_ident.h"
#include "wire/zelxdrcs_users.h"

typedef std::int32_t KovDistId;
typedef std::int32_t KovBundId;
typedef std::int32_t KovBanId;
typedef std::int32_t KovReptId;
typedef std::int32_t KovSchedId;
typedef char KovRDBannerType;
typedef char KovRDReportType;
typedef char KovRDOperation;
typedef char KovRDDeliveryType;
typedef std::int32_t KovRDBundleFormat;
typedef std::uint32_t KovRDNotifyType;
typedef std::uint32_t KovRDScheduleRepeat;

inline constexpr KovRDScheduleRepeat KOVRD_REPEAT_FOREVER = 0x1;
inline constexpr KovRDScheduleRepeat KOVRD_REPEAT_UNTIL = 0x2;
inline constexpr KovRDScheduleRepeat KOVRD_REPEAT_ONCE = 0x4;
inline constexpr KovRDScheduleRepeat KOVRD_REPEAT_DAILY = 0x8;
inline constexpr KovRDScheduleRepeat KOVRD_REPEAT_WEEKLY = 0x10;
inline constexpr KovRDScheduleRepeat KOVRD_REPEAT_MONTHLY = 0x20;
inline constexpr KovRDScheduleRepeat KOVRD_REPEAT_LOAD = 0x40;

// Every definition record ends with the same audit members: created_by,
// create_date, updated_by, update_date.

struct KovRDBanner {
    KovBanId ban_id;
    char name[61];
    char description[121];
    KovRDBannerType type;
    std::uint16_t sequence;
    unsigned char format[121];  // raw bytes, never converted
    char created_by[129];
    KovDateType create_date;
    char updated_by[129];
    KovDateType update_date;
};

struct KovRDReport {
    KovReptId rep_id;
    char name[61];
    char description[121];
    KovRDReportType qtype;
    std::uint16_t sequence;
    char nomatch;        // match flag
    char sqlstr[32701];  // the report's query
    KovFid fid;
    char folder[61];  // folder name
    KovAgid agid;
    char applgroup[61];  // application-group name
    char created_by[129];
    KovDateType create_date;
    char updated_by[129];
    KovDateType update_date;
};

struct KovRDSchedule {
    KovSchedId sched_id;
    char name[61];
    char description[121];
    char retry;
    KovRDScheduleRepeat repeat;
    std::int32_t scday;
    std::int32_t schour;
    std::int32_t scmin;
    KovDateType startdate;
    KovDateType enddate;
    char created_by[129];
    KovDateType create_date;
    char updated_by[129];
    KovDateType update_date;
};

struct KovRDSystemOptions {
    char status;  // run state
    std::int32_t interval;
    std::int32_t load_window;
    std::uint16_t max_retry;
    char smtp[255];
    char from_addr[255];
    char to_addr[255];  // reply-to address
    char attach[1025];
    std::uint32_t process_log;  // process-log mask
    char updated_by[129];
    KovDateType update_date;
};

struct KovRDRecipient {
    KovId rec_id;
    char state;
};

struct KovRDBundle {
    KovBundId bun_id;
    char name[61];
    char description[121];
    char notify;
    KovRDNotifyType notify_type;
    KovId notify_id;
    KovRDBundleFormat transform;
    char manifest;  // include a manifest
    char lang[4];
    std::uint16_t num_banners;
    std::uint16_t num_reports;
    KovRDBanner* banners;  // heap array
    KovRDReport* reports;  // heap array
    char created_by[129];
    KovDateType create_date;
    char updated_by[129];
    KovDateType update_date;
};

struct KovRDDist {
    KovDistId dis_id;
    KovBundId bun_id;
    KovSchedId sched_id;
    char sched_state;
    char name[61];
    char description[121];
    KovRDDeliveryType delivery;
    char notify;
    KovRDNotifyType notify_type;
    KovId notify_id;
    std::uint16_t num_recipients;
    KovRDRecipient* recipients;  // heap array
    char created_by[129];
    KovDateType create_date;
    char updated_by[129];
    KovDateType update_date;
};

// A load-monitor entry.
struct KovRDLoadInfo {
    KovAgid agid;
    KovDateType load_date;
    char load_id[61];
};

// A due execution.
struct KovRDSchedInfo {
    KovDistId dis_id;
    KovSchedId sched_id;
    KovDateType exetime;
};

// The details of a real-time recipient.
struct KovRDRecipInfo {
    KovUser* user;        // optional, heap
    KovPrinter* printer;  // optional, heap
};

int ZelXDR_KovDistId(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovBundId(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovBanId(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovReptId(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovSchedId(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovRDBannerType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovRDReportType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovRDOperation(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovRDDeliveryType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovRDBundleFormat(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovRDNotifyType(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovRDScheduleRepeat(ZelXdrStream* stream, void* value, uint32_t arg);

int ZelXDR_KovRDBanner(ZelXdrStream* stream, void* banner, uint32_t arg);
int ZelXDR_KovRDReport(ZelXdrStream* stream, void* report, uint32_t arg);
int ZelXDR_KovRDSchedule(ZelXdrStream* stream, void* schedule, uint32_t arg);
int ZelXDR_KovRDSystemOptions(ZelXdrStream* stream, void* options, uint32_t arg);
int ZelXDR_KovRDRecipient(ZelXdrStream* stream, void* recipient, uint32_t arg);
int ZelXDR_KovRDBundle(ZelXdrStream* stream, void* bundle, uint32_t arg);
int ZelXDR_KovRDDist(ZelXdrStream* stream, void* dist, uint32_t arg);
int ZelXDR_KovRDLoadInfo(ZelXdrStream* stream, void* info, uint32_t arg);
int ZelXDR_KovRDSchedInfo(ZelXdrStream* stream, void* info, uint32_t arg);
int ZelXDR_KovRDRecipInfo(ZelXdrStream* stream, void* info, uint32_t arg);
