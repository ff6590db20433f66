// The bodies of requests and responses. After its header every request and
// every response carries a body whose members depend on the request code;
// this unit knows, for each of the 184 codes and both directions, which
// members travel and in what order, and encodes, decodes or releases them.
//
// Memory form: one record, KovXPortBody, with a named slot for every member
// any body carries. A body uses the slots its code names and leaves the rest
// zero; the same slot always holds the same kind of value, so a client can
// fill a body from an operation's arguments and a server can hand the slots
// to the operation without a record type per code. Scalars that only have a
// position in the wire order are numbered in that order (i1 is a body's
// first 32-bit signed member, i2 its second, and so on); records are named
// by their type.
//
// Wire form: each code's body is a member table (zelxdrrec.h) over those
// slots, written in zelxport_body_req.cpp and zelxport_body_rsp.cpp like the
// lists they implement. A few bodies are not a fixed list and are written by
// hand in zelxport_body.cpp: bodies whose first word selects between two
// forms, the bulk pieces whose application group travels only when a flag
// says so, the two document arrays that share one count, the found lines
// sized by the word before them, and the texts of the logon requests, which
// travel bit-complemented.
//
// Documents are shaped by an application group. While a body is processed
// the stream's current group is the body's own group member (for requests)
// or the group the response record holds as context (for responses); a
// group decoded in the body becomes current from there on, and the stream's
// group is cleared when the body ends. A body is released documents first,
// group last.
//
// The headers that precede a body, and the request and response records
// that hold both, are zelxport_hdr.h's.
#pragma once

#include <cstdint>
#include <span>

#include "wire/zelxdrcs.h"
#include "wire/zelxport_codes.h"

// The found lines of a text search: `size` bytes of 24-byte lines.
struct KovXPortFoundLines {
    std::uint32_t size;
    KovFoundLine* lines;
};

// Old and new documents of a batched update: two arrays, one count.
struct KovXPortDocPairs {
    std::uint16_t count;
    KovDoc* old_docs;
    KovDoc* new_docs;
};

// The body of a request or a response. Cleared to zero before use; what a
// decoder allocates is released with KovXPORTP_XDRBody in free mode (or by
// releasing the whole request or response).
struct KovXPortBody {
    // Selector of the two-form bodies, and the group flag of bulk pieces.
    std::int32_t kind;
    std::int32_t group_flag;

    // Scalars, numbered in wire order within a body.
    std::int32_t i1, i2, i3, i4, i5;
    std::int16_t nid;  // a storage-node id (node add echo)
    std::uint32_t u1, u2, u3, u4;
    char b1, b2, b3, b4;
    KovDateType d1, d2;
    char* s1;  // heap texts
    char* s2;
    char* s3;
    char* s4;
    // Texts in fixed fields: user ids and passwords (129 bytes, 21 below
    // level 7100), the acting users of the echoes, and the short names (an
    // application group's agid_name, a load id, a segment table name).
    char text1[129];
    char text2[129];
    char short_text[20];
    // A byte block: an upload piece, document or resource data, a token.
    void* data;
    std::uint32_t data_len;

    // Optional records (absent when null).
    KovApplGroup* applgroup;
    KovApplGroupList* applgroup_list;
    KovAppl* appl;
    KovDoc* doc;
    KovDoc* doc_new;
    KovDocList* doc_list;
    KovDocArray* doc_array;
    KovDocHandle* doc_handle;
    KovResHandle* res_handle;
    KovStorageNode* node;
    KovStorageNode* node2;
    KovStorageSet* storage_set;
    KovSegment* segment;
    KovLoad* load;
    KovDBSeg* db_seg;
    KovTextSearch* text_search;
    KovAnnSearch* ann_search;
    KovAnn* ann;
    KovLargeObject* large_object;
    KovUser* user;
    KovUser* user2;
    KovGroup* group;
    KovUsrGrpId* usr_grp_id;
    KovFolder* folder;
    KovFolderPartial* folder_partial;
    KovIdFolder* id_folder;
    KovIdApplGroup* id_applgroup;
    KovIdAppl* id_appl;
    KovPrinter* printer;
    KovPrinterOptions* printer_options;
    KovNamedQuery* named_query;
    KovCabinet* cabinet;
    KovIdCabinet* id_cabinet;
    KovSystem* system;
    KovSecId* sec_id;
    KovServerVersion* server_version;
    KovRDBanner* rd_banner;
    KovRDReport* rd_report;
    KovRDSchedule* rd_schedule;
    KovRDSystemOptions* rd_system;
    KovRDBundle* rd_bundle;
    KovRDDist* rd_dist;
    KovRDLoadInfo* rd_load_info;
    KovRDSchedInfo* rd_sched_info;
    KovRDRecipInfo* rd_recip_info;
    std::uint32_t* count;  // an optional count word

    // Counted arrays.
    std::uint16_t ag_field_count;
    KovFolAgFld* ag_fields;
    std::uint16_t index_count;
    KovApplGroupIndex* indexes;
    std::uint16_t doc_count;
    KovDoc* docs;
    std::uint16_t load_count;
    KovLoad* loads;
    std::uint16_t rid_count;
    KovRid* rids;
    std::uint16_t msg_field_count;
    KovMsgField* msg_fields;
    KovXPortDocPairs doc_pairs;
    KovXPortFoundLines found;

    // Records that travel without a presence marker.
    KovUser user_rec;
    KovMsgInfo msg_info;
    KovOSInfo os_info;
    KovSegment segment_rec;
    KovLoad load_rec;
    KovDocHandle handle_rec;
    unsigned char server_id[64];
    KovServerSupport server_support;
};

// Direction of a body.
enum : int {
    kKovXPortRequestBody = 0,
    kKovXPortResponseBody = 1,
};

// True for the codes that have a body routine: 0 to 183 except 94 and 98.
// Any other value, negative ones included, never reaches a table.
bool KovXPORTP_FuncHasBody(KovXPortFunc func);

// Encodes, decodes or releases the body of `func` in `direction`. `group` is
// the application group that shapes the documents of a response body (the
// one the request was sent with; not on the wire); requests use their own
// group member and ignore it. 0 for a code without a body routine.
int KovXPORTP_XDRBody(ZelXdrStream* stream, KovXPortFunc func, int direction, KovXPortBody* body,
                      KovApplGroup* group);

// True when the body of `func` must never be written to a trace or a log,
// in either direction: the logon requests, and every code whose request or
// response carries a user, a password or storage-node credentials.
bool KovXPORTP_BodyIsPrivate(KovXPortFunc func);

// A one-line summary of a body for the trace: the code's scalar members and
// heap texts and which records are present. Private bodies give only
// "(not traced)". Writes at most `size` bytes, terminated.
void KovXPORTP_BodySummary(KovXPortFunc func, int direction, const KovXPortBody* body, char* out,
                           std::size_t size);

// The member tables of a body, for tests and tools that walk them: every
// table the body of `func` in `direction` may use (a two-form body has one
// per form). Returns how many were stored in `tables` (at most `max`).
int KovXPORTP_BodyTables(KovXPortFunc func, int direction, std::span<const ZelXdrMember>* tables,
                         int max);

// Whether the body of `func` in `direction` is one of the hand-written ones
// whose first word (`kind`) selects its form.
bool KovXPORTP_BodyHasKind(KovXPortFunc func, int direction);
// Whether the body carries the bulk group flag (`group_flag`) in its kind-0
// form.
bool KovXPORTP_BodyHasGroupFlag(KovXPortFunc func, int direction);
