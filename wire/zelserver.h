// The connection record.
//
// Every request operation takes a KovServer first: on a client the
// connection to a server, on a server the connection of one client. The
// identity block (KovMsgInfo), the logged-on user (KovSecId), the system
// parameters (KovSystem) and a posted message value (KovMsgField) are
// defined here too, since the record holds them and the wire layer encodes
// them. A server process keeps its own state in a context around its
// records; that is the server layer's (server/zelsrvr.h), and the wire
// layer knows it only as the opaque data of its call-backs.
//
// These are plain records: zero-filled when made, copied byte for byte
// (every one is trivially copyable, checked below). What they point at is
// owned as follows:
//   - the connection block's instance copy and kept configuration belong to
//     whoever filled the block (zelcfg.h); in a server they belong to the
//     accepting process and are shared, read-only, by every context copy;
//   - the logged-on KovSecId and a cached KovSystem are freed by the logoff.
// The wire form of the records is the XDR layer's.

#ifndef WIRE_ZELSERVER_H_
#define WIRE_ZELSERVER_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/zelcfg.h"
#include "platform/zeldate.h"
#include "wire/zelxport_cbtypes.h"

// Operating-system information of one side of a connection.
typedef std::int32_t KovOS;
inline constexpr KovOS kKovOSThisServer = 15;
struct KovOSInfo {
    KovOS os;                 // operating-system kind
    std::uint32_t code_page;  // the code page that side's texts are in
};

typedef std::uint32_t KovMsgLogMask;
typedef std::uint32_t KovClientFlags;
typedef std::uint32_t KovServerSupport;

// Client flag bits.
inline constexpr KovClientFlags kKovClientMigrServers = 0x1;  // log on to ZEL_MIGR_SERVERS
inline constexpr KovClientFlags kKovClientNoStepDown = 0x20;  // no level below 2210

// The identity block that tags requests and system-log messages.
struct KovMsgInfo {
    char user_id[129];
    char identity[61];  // identity text
    std::int32_t pid;   // the client's process id
    char alias[129];    // user alias
    // When not 0 the masks below replace the system parameters' for this
    // connection; when negative the third replaces each group's log mask.
    std::int32_t log_override;
    KovMsgLogMask syslog_mask;
    KovMsgLogMask exitlog_mask;
    KovMsgLogMask applgrp_log_mask;
};

// The security-id list text: "= <user>" or "IN (<user>, <group>, ...)".
typedef char* KovSecIdList;

// The logged-on user of a connection (one heap block; the list is a heap
// text of its own).
struct KovSecId {
    std::int32_t user;          // user number
    KovSecIdList list;          // heap text
    std::uint16_t authority;    // the user's authority bits
    KovDateType last_activity;  // type "C", seconds
    // Seconds; 0: the system parameters' inactivity time; negative: none.
    KovDateType time_out;
};

typedef std::uint32_t KovSystemMask;
typedef std::uint32_t KovSystemMask2;

// Bits of KovSystem::sys_mask that the runtime reads.
inline constexpr KovSystemMask kKovSysUserIdCase = 0x1;    // user ids keep their case
inline constexpr KovSystemMask kKovSysPasswordCase = 0x2;  // passwords keep their case
inline constexpr KovSystemMask kKovSysLdap = 0x4;          // logons checked against LDAP

// The system parameters: one row of the system table.
struct KovSystem {
    std::int32_t passwd_exp;  // password expiry in days
    std::uint16_t passwd_min_len;
    KovDateType time_out;  // inactivity time, seconds
    KovMsgLogMask syslog_mask;
    KovMsgLogMask exitlog_mask;
    KovSystemMask sys_mask;
    char upd_userid[129];
    KovDateType upd_date;
    char buf_resv[32701];  // reserved text; the trace takes its settings from it
    KovSystemMask2 sys_mask2;
    std::int32_t min_gid;  // first group id
};

// One value of a posted message. Kind 'S' points at its string; every other
// kind holds its value as text (the wire carries at most 32 characters of
// it). Slots after the last value have kind 'V' and an empty text.
inline constexpr int kKovMsgMaxFields = 9;
struct KovMsgField {
    char kind;
    const char* string;
    char text[40];
};

struct KovServer;

// Cancel-poll callback: called by the cancelled test until it returns 0.
typedef int (*KovCancelPollFunc)();
// Message callback: gets the text of a message returned to the client; a
// non-zero answer makes the posting fail with 6.
typedef int (*KovMsgCallback)(void* user_data, const char* text);

// Kept by the connection; defined by the layers that make them.
struct KovServerChain;
struct KovGroup;
struct KovPrinter;

// One node of the logged-on user's group list or printer list kept in the
// connection; each node owns its record.
struct KovGroupNode {
    KovGroup* group;
    KovGroupNode* next;
};
struct KovPrinterNode {
    KovPrinter* printer;
    KovPrinterNode* next;
};

// Size of the logged-on user's row that a logon copies into the record.
inline constexpr std::size_t kKovUserRowSize = 1952;

// The connection record, in record order.
struct KovServer {
    char server_name[255];  // first: callbacks find it at the record's head
    char instance[255];
    KovConnectInfo conn;
    KovClientFlags client_flags;
    KovOSInfo os;       // this side
    KovOSInfo peer_os;  // user ids and passwords arrive in its code page
    KovMsgInfo msg_info;
    KovCancelPollFunc cancel_poll;
    KovSystem* system;    // cached system parameters, or null
    KovSecId* sec_id;     // null before logon
    KovServer* library;   // library-server link, or null
    KovServer* lib_conn;  // connection used for the library server by this operation
    void* row_user_data;
    KovMsgCallback msg_callback;
    void* msg_user_data;
    char msg_name[255];   // name for messages
    char msg_text[1025];  // message of the day or notes of a logon
    KovServerSupport server_support;
    char server_id[64];
    void* cvt_cache;        // code-page converter cache
    KovServerChain* chain;  // extra connections of ZEL_MIGR_SERVERS
    // The logged-on user's row, copied by a successful logon; its record
    // type is the user record's.
    alignas(8) unsigned char user_row[kKovUserRowSize];
    KovGroupNode* groups;      // the user's group list, or null
    KovPrinterNode* printers;  // the printers the user may use, or null
};

// One extra connection of the chain.
struct KovServerChain {
    std::int32_t word1;
    std::int32_t word2;
    KovServer server;
    KovServerChain* next;
};

// Records that are copied byte for byte must stay so.
static_assert(std::is_trivially_copyable_v<KovOSInfo>);
static_assert(std::is_trivially_copyable_v<KovMsgInfo>);
static_assert(std::is_trivially_copyable_v<KovSecId>);
static_assert(std::is_trivially_copyable_v<KovSystem>);
static_assert(std::is_trivially_copyable_v<KovMsgField>);
static_assert(std::is_trivially_copyable_v<KovConnectInfo>);
static_assert(std::is_trivially_copyable_v<KovServer>);
static_assert(std::is_trivially_copyable_v<KovServerChain>);
static_assert(sizeof(KovListenerBlock) == 66);
static_assert(offsetof(KovServer, server_name) == 0);

#endif  // WIRE_ZELSERVER_H_
