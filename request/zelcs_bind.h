// Binding the catalogue records a client sends back to the catalogue.
//
// Many requests carry an application group, an application, storage nodes
// or a storage set that the client read earlier and now echoes back. The
// server never acts on those echoes: at the server entry of each such
// request the records are replaced, for the time of the operation, by the
// rows the catalogue holds under their ids, read with the caller's own
// security-id list. So a client cannot forge its permission words, drop its
// query restriction, clear the group's type or log bits, name another
// group's internal name (cache and archive paths), set an application's
// commands or point a node at another server.
//
//   group:        read by `agid` with the caller's list and passed through
//                 the group permission check (13 when denied); the client's
//                 field list must equal the stored one in count, type,
//                 qualifier and text length (else 6), since the document
//                 value blocks of the request were decoded against it (a
//                 load id's request carries none and is not compared). The
//                 one client text kept is a folder's narrowing to its
//                 applications ("<field> IN (v1, v2)" at the end of the
//                 restriction), which is checked and ANDed to the stored
//                 restriction; anything else the client put there is
//                 dropped.
//   applications: each by `aid` within the bound group (else 6).
//   nodes:        by `nid` within the bound group's storage set (else 6).
//   storage set:  the bound group's set.
//   object names: of stored objects (they become parts of cache and
//                 archive paths) 1 to 11 letters, digits or '$' (else 6).
//
// Which requests bind is a flag of their rows in the request-code table
// (kKovCodeBindsRecords, wire/zelxport_codes.h), read per slot of the
// dispatcher's call table (KovCSP_SlotCodes below); the entry wraps the
// operation registered in the slot (KOVCS_BUILT), so a family built later
// is bound without doing anything. Callers inside the server call the
// operations directly and keep the records they made. The server's own
// internal connections (logon bit 0x8000000, which only the server sets)
// are trusted and not bound.
//
// The bound records belong to the entry: they are copies, and the
// operation is handed the copies in place of the client's records, which
// are not written. An in-process caller's callbacks that run during the
// operation still see the caller's own records, so nothing they take from
// them (an application of the group, say) points into a bound copy that
// is freed when the operation returns. After it returns the copies' parts
// are freed, so the request body is released as it was decoded.
//
// What the catalogue answered for a group and a caller is kept by the
// process (zelcs_bind_cache.h) until a catalogue write changes the
// catalogue generation, for a second at most; every request still gets
// records of its own, copied from the kept ones, and its own folder
// narrowing.

#ifndef REQUEST_ZELCS_BIND_H_
#define REQUEST_ZELCS_BIND_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "request/zelcs_bind_cache.h"
#include "server/zelcs_core.h"
#include "wire/zelxport_codes.h"
#include "wire/zelxport_ops.h"

// The catalogue calls of the request layer's application-group routines
// (the binding, the group permission check, the segment delete of
// zelcs_route.h and the annotations), filled by the catalogue at start-up
// (KovDB_RegisterApplGroupCatalog).
struct KovCSApplGroupCatalog {
    // One group by id with its fields and the permission row that applies
    // to the holders of `sec_ids` (with its restriction); 11 when the group
    // has no row for them or does not exist.
    int (*group_get_info)(KovServer* server, KovAgid agid, const char* sec_ids,
                          KovApplGroup* group);
    // The permission row that applies on `agid` among `id` and the ids of
    // `sec_ids`; the restriction with `with_text`. 11 when none.
    int (*group_id_get_info)(KovServer* server, KovAgid agid, const char* sec_ids, KovId id,
                             int with_text, KovIdApplGroup* perms);
    // The applications of `agid` limited to the `count` ids of `aids`, with
    // the view row of holder `id` (`full` set), one per call: first, then
    // next; 11 at the end.
    int (*appl_query)(KovServer* server, KovAgid agid, const char* name, KovId id, int full,
                      int unused, std::uint16_t count, const KovAid* aids, int* aid_filter,
                      KovAppl* appl);
    int (*appl_query_next)(KovServer* server, KovAgid agid, const char* name, KovId id, int full,
                           int unused, KovAppl* appl);
    // The annotations of a document (zelcs_annotations.h): add, update,
    // query (first, next; 11 at the end), whether there is one, delete.
    int (*ann_add)(KovServer* server, const KovApplGroup* group, const KovDoc* doc,
                   const KovAnn* ann);
    int (*ann_update)(KovServer* server, const KovApplGroup* group, const KovDoc* doc,
                      const KovAnn* ann);
    int (*ann_query)(KovServer* server, KovAgid agid, const KovDocHandle* handle,
                     const char* sec_ids, KovAnn* ann);
    int (*ann_query_next)(KovServer* server, KovAnn* ann);
    int (*ann_count)(KovServer* server, KovAgid agid, const KovDocHandle* handle,
                     const char* sec_ids, std::int32_t* count);
    int (*ann_delete)(KovServer* server, const KovApplGroup* group, std::uint16_t num_loads,
                      const KovLoad* loads, const KovDoc* doc, const KovAnn* ann,
                      const char* table_name, KovId id, KovDateType exp_limit);
};

// Installs the table (kept by pointer; null removes it).
void KovCS_SetApplGroupCatalog(const KovCSApplGroupCatalog* catalog);
// The installed table, or null.
const KovCSApplGroupCatalog* KovCSP_ApplGroupCatalog();

// The narrowing a folder adds to a group's restriction for the folder's
// applications, taken from the end of the client's restriction `client`:
// "<field> IN (<literal>, ...)" standing alone or after ") AND ", where
// <field> is the group's application field (mask bit 0x8) and each literal
// a quoted text, a quote inside written twice (a text field), or a number.
// Empty when the text ends otherwise or the group has no application
// field.
std::string_view KovCSP_FolderNarrowing(const char* client, const KovApplGroup& group);

// Modes of the group permission check (`check_mode`): 0 widens the row for
// everybody to full rights for an administrator, 1 leaves it as it is.
inline constexpr int kKovCSPermsWiden = 0;
inline constexpr int kKovCSPermsAsStored = 1;

// Whose eyes a permission check looks through: an administrator's
// (authority 0x14), the caller's own (`sec_ids` is its own list), or
// another list's (any other list, or none).
enum class KovCSP_CheckMode { kAdministrator, kSelf, kOther };
KovCSP_CheckMode KovCSP_PermsCheckMode(const KovServer* server, const char* sec_ids);

// Whether the folder and group checks ask the permission exit for every
// row an administrator or the caller itself reads: the connection asks for
// the exit (0x800 of the second capability word) together with 0x1000000
// of that word and the option bit 0x1 of its client flags. Otherwise the
// exit is asked only about the caller's own row for everybody.
bool KovCSP_PermsExitForEveryRow(const KovServer* server, KovCSP_CheckMode mode);

// Checks the caller's rights on `group` through its permission row
// (`group->id_applgroup`), for the holders of `sec_ids`: with `database` 0
// the row that applies is read first. The caller is an administrator
// (authority 0x14), itself (`sec_ids` is its own list) or another. The
// permission exit is asked when the connection asks for it (bit 0x800 of
// the second capability word) for the caller's own row for everybody, or
// for every row (KovCSP_PermsExitForEveryRow). In self mode a row without
// any of the id bits 0x7 is denied, and so is an administrator's row of a
// particular holder without them when the option bit 0x1 is set. An
// administrator's row for everybody, with `check_mode` 0 and the exit not
// asked for every row, becomes full rights: no restriction, id 0xF,
// documents |= 0x77, annotations |= 0x73.
// 0 granted, 13 denied, or a failure (not found in self mode is 13); on 13
// and on failures the restriction text is freed.
KovCS KovCSP_ApplGroupPermsCheck(KovServer* server, int database, KovApplGroup* group,
                                 int check_mode, const char* sec_ids);

// The records of one request, collected from the operation's arguments,
// bound, and put back when the binding ends.
class KovCSP_Binding {
  public:
    // `names_object`: the request's text argument is a stored object's
    // name, which becomes part of cache and archive paths. `no_values`: the
    // request carries no document values, so the group's field list is
    // not compared.
    explicit KovCSP_Binding(KovServer* server, bool names_object = false, bool no_values = false)
        : server_(server), names_object_(names_object), no_values_(no_values) {}
    ~KovCSP_Binding() { Restore(); }
    KovCSP_Binding(const KovCSP_Binding&) = delete;
    KovCSP_Binding& operator=(const KovCSP_Binding&) = delete;

    void Collect(KovApplGroup* group);
    void Collect(KovApplGroupList* list);
    void Collect(KovAppl* appl);
    void Collect(KovStorageNode* node);
    void Collect(KovStorageSet* set);
    void Collect(const char* text);
    // Arguments of any other type carry no catalogue record.
    template <typename T>
    void Collect(T) {}

    // What the operation is handed for a collected record: its bound copy
    // while bound (a list: a copy of the list naming the bound groups),
    // else the record itself.
    KovApplGroup* Bound(KovApplGroup* group) { return BoundCopy(group); }
    KovAppl* Bound(KovAppl* appl) { return BoundCopy(appl); }
    KovStorageNode* Bound(KovStorageNode* node) { return BoundCopy(node); }
    KovStorageSet* Bound(KovStorageSet* set) { return BoundCopy(set); }
    KovApplGroupList* Bound(KovApplGroupList* list);
    template <typename T>
    T Bound(T arg) {
        return arg;
    }

    // Runs `op` (a callable returning a result code) on the bound records:
    // with nothing to bind `op` runs as it is; otherwise inside one
    // operation bracket the records are bound in a unit of work of their
    // own, `op` runs only when all bound, and the client's records are put
    // back before the bracket closes. When every answer the records need
    // is kept, nothing is read: they are bound without a
    // bracket or unit of work, and `op` runs in its own bracket, which
    // makes the entry's checks. 0, 13, 6, the catalogue's failure or what
    // `op` returns.
    template <typename Op>
    KovCS Run(Op&& op) {
        if (!Needed()) return op();
        if (BindKept()) {
            const KovCS done = op();
            Restore();
            return done;
        }
        KovCS rc = KovCS_Startup(server_);
        if (rc != 0) return rc;
        rc = Bind();
        if (rc == 0) rc = op();
        Restore();
        return KovCS_Shutdown(server_, rc);
    }

    // Binds the records for good, in an operation bracket of its own: on
    // 0 they hold the catalogue's records and the client's parts are
    // freed; on a failure they are as the client sent them. Only for
    // records the server decoded itself and frees.
    KovCS Keep();

  private:
    struct Swap;  // one bound record: its copy, or the client's bytes it replaced
    // The bound copy of `record` (the last one made), or the record.
    template <typename T>
    T* BoundCopy(T* record) {
        return static_cast<T*>(CopyOf(record));
    }
    void* CopyOf(void* record) const;
    bool Needed() const;
    // The checks that need no catalogue, and the generation and time the
    // answers are read under (noted once per binding). 0, 6 or 13.
    KovCS Prepare();
    // Binds every record from the kept answers when all of
    // them are kept; true when bound, false (records as sent) when
    // something must be read or a binding step refused.
    bool BindKept();
    // Whether every answer the records need is kept.
    bool Kept();
    KovCS Bind();
    KovCS BindAll();
    void Restore();
    // Binds `record` to `bound`, whose parts it takes over: in place, or
    // into a copy. 0, or 9 with `bound`'s parts freed.
    KovCS Replace(void* record, void* bound, std::size_t size, ZelXdrProc owned);
    // The catalogue's answers for `agid` in this request, as far as they
    // are known: the kept entry, or one of the request's own.
    const KovCSP_BindEntry* Entry(KovAgid agid);
    // The entry of `agid` to read more into: a kept entry is copied first,
    // since others may hold it. Null when out of memory.
    KovCSP_BindEntry* Writable(KovAgid agid);
    // Keeps what was read into the entry of `agid` (when the caller's
    // answers may be kept); it is not changed after this. Once per binding,
    // after all its reads, so that an entry is copied at most once.
    void Publish(KovAgid agid);
    // Reads the group with the row that applies to the caller, unless it is
    // known: 0, 13 or the catalogue's failure. The row is checked each time
    // it is bound (BindGroup).
    KovCS ReadGroup(KovAgid agid);
    // Copies of the applications `aids` of the group, one per id in order,
    // read when missing: 0, 6 when the group lacks one, or a failure (`out`
    // empty).
    KovCS ApplsOf(KovAgid agid, std::span<const KovAid> aids, std::vector<KovAppl>* out);
    KovCS BindGroup(KovApplGroup* group);
    KovCS BindAppls(const KovApplGroup* group);
    KovCS BindStorage(const KovApplGroup* group);

    KovServer* server_;
    bool names_object_;
    bool no_values_;
    std::vector<const char*> object_names_;
    std::vector<KovApplGroup*> groups_;
    std::vector<KovAppl*> appls_;
    std::vector<KovStorageNode*> nodes_;
    std::vector<KovStorageSet*> sets_;
    std::vector<Swap*> swaps_;
    // Keep() binds into the records themselves; Run() into copies.
    bool in_place_ = false;
    // The list copies handed to the operation.
    std::vector<std::unique_ptr<KovApplGroupList>> lists_;
    std::uint64_t generation_ = 0;
    std::int64_t read_at_ = 0;
    bool prepared_ = false;
    struct Slot {
        std::shared_ptr<const KovCSP_BindEntry> entry;
        // The same entry while this binding may still change it: made here
        // and not yet kept.
        std::shared_ptr<KovCSP_BindEntry> own;
        bool keep = false;  // the caller's answers may be kept
    };
    std::map<KovAgid, Slot> entries_;
};

// Binds one group record that a client sent outside the arguments of its
// request (the groups the bulk requests' callbacks deliver), for good, as
// the server entry binds a group: on 0 the record holds the catalogue's
// group with the caller's checked row and the client's parts are freed, so
// the caller frees it as it frees a decoded record; on 13, 6 or the
// catalogue's failure it is as the client sent it. Records of the server's
// own peers stay as they are.
KovCS KovCSP_BindClientGroup(KovServer* server, KovApplGroup* group);

// Whether the text argument of the slot's operation is a stored object's
// name (stored-object store 87, retrieval 88 and 164, query 102).
template <auto Slot>
inline constexpr bool kKovCSP_NamesObject = false;
template <>
inline constexpr bool kKovCSP_NamesObject<&KovXportOps::sm_store> = true;
template <>
inline constexpr bool kKovCSP_NamesObject<&KovXportOps::sm_retrieve> = true;
template <>
inline constexpr bool kKovCSP_NamesObject<&KovXportOps::sm_query> = true;

// Whether the slot's requests carry no document values that were decoded
// against the group's fields: a load id's request (the older code 86 names
// the group by its id alone and has no field list to compare) and the
// cache maintenance, whose groups count by their ids alone.
template <auto Slot>
inline constexpr bool kKovCSP_NoValues = false;
template <>
inline constexpr bool kKovCSP_NoValues<&KovXportOps::get_load_id> = true;
template <>
inline constexpr bool kKovCSP_NoValues<&KovXportOps::sm_maint> = true;

// The server entry of slot `Slot`'s operation `Op`, whose records are
// bound.
template <auto Slot, auto Op>
struct KovCSP_Bound;
template <auto Slot, typename... A, KovCS (*Op)(KovServer*, A...)>
struct KovCSP_Bound<Slot, Op> {
    static KovCS Call(KovServer* server, A... args) {
        KovCSP_Binding binding(server, kKovCSP_NamesObject<Slot>, kKovCSP_NoValues<Slot>);
        (binding.Collect(args), ...);
        return binding.Run([&] { return Op(server, binding.Bound(args)...); });
    }
};

// The request codes that reach each call-table slot whose operation takes
// a catalogue record (the dispatcher's adapters route them there). Whether
// a slot binds is read from the rows of its codes in the request-code
// table (kKovCodeBindsRecords): all of them bind or none does, and a slot
// that takes a record without its codes listed here does not build.
template <KovXPortFunc... Codes>
struct KovCSP_Codes {
    static constexpr int kCount = sizeof...(Codes);
    static constexpr int kBinding = (0 + ... + (KovXPORT_CodeHas(Codes, kKovCodeBindsRecords)));
};
template <auto Slot>
struct KovCSP_SlotCodes {
    using type = KovCSP_Codes<>;
};
#define KOVCS_SLOT_CODES(slot, ...)               \
    template <>                                   \
    struct KovCSP_SlotCodes<&KovXportOps::slot> { \
        using type = KovCSP_Codes<__VA_ARGS__>;   \
    }

KOVCS_SLOT_CODES(applgroup_add, XPORT_APPLGROUP_ADD, XPORT_APPLGROUP_ADD1);
KOVCS_SLOT_CODES(applgroup_delete, XPORT_APPLGROUP_DELETE);
KOVCS_SLOT_CODES(applgroup_update, XPORT_APPLGROUP_UPDATE, XPORT_APPLGROUP_UPDATE1);
KOVCS_SLOT_CODES(applgroup_get_info, XPORT_APPLGROUP_GET_INFO);
KOVCS_SLOT_CODES(applgroup_index_get_info, XPORT_APPLGROUP_INDEX_GET_INFO);
KOVCS_SLOT_CODES(applgroup_maint, XPORT_APPL_GROUP_MAINT);
KOVCS_SLOT_CODES(appl_add, XPORT_APPL_ADD);
KOVCS_SLOT_CODES(appl_delete, XPORT_APPL_DELETE1);
KOVCS_SLOT_CODES(appl_update, XPORT_APPL_UPDATE);
KOVCS_SLOT_CODES(storage_node_add, XPORT_SNODE_ADD);
KOVCS_SLOT_CODES(storage_node_delete, XPORT_SNODE_DELETE);
KOVCS_SLOT_CODES(storage_node_update, XPORT_SNODE_UPDATE);
KOVCS_SLOT_CODES(storage_set_add, XPORT_SSET_ADD);
KOVCS_SLOT_CODES(storage_set_delete, XPORT_SSET_DELETE);
KOVCS_SLOT_CODES(storage_set_update, XPORT_SSET_UPDATE);
KOVCS_SLOT_CODES(storage_set_get_info, XPORT_SSET_GET_INFO);
KOVCS_SLOT_CODES(doc_add, XPORT_DOC_ADD, XPORT_DOC_ADD1, XPORT_DOC_ADD2);
KOVCS_SLOT_CODES(doc_delete, XPORT_DOC_DELETE, XPORT_DOC_DELETE1);
KOVCS_SLOT_CODES(doc_update, XPORT_DOC_UPDATE, XPORT_DOC_UPDATE1);
KOVCS_SLOT_CODES(doc_load, XPORT_DOC_LOAD, XPORT_DOC_LOAD1);
KOVCS_SLOT_CODES(doc_unload, XPORT_DOC_UNLOAD, XPORT_DOC_UNLOAD1);
KOVCS_SLOT_CODES(doc_query, XPORT_DOC_QUERY, XPORT_DOC_QUERY1, XPORT_DOC_QUERY2, XPORT_DOC_QUERY3);
KOVCS_SLOT_CODES(doc_get, XPORT_DOC_GET, XPORT_DOC_GET1, XPORT_DOC_GET2, XPORT_DOC_GET3);
KOVCS_SLOT_CODES(doc_printer_options, XPORT_DOC_PRINTER_OPTIONS);
KOVCS_SLOT_CODES(res_get, XPORT_RES_GET, XPORT_RES_GET1);
KOVCS_SLOT_CODES(ann_add, XPORT_ANN_ADD);
KOVCS_SLOT_CODES(ann_delete, XPORT_ANN_DELETE);
KOVCS_SLOT_CODES(ann_update, XPORT_ANN_UPDATE);
KOVCS_SLOT_CODES(get_load_id, XPORT_GET_LOAD_ID, XPORT_GET_LOAD_ID1);
KOVCS_SLOT_CODES(sm_store, XPORT_SM_STORE);
KOVCS_SLOT_CODES(sm_retrieve, XPORT_SM_RETRIEVE, XPORT_SM_RETRIEVE1);
KOVCS_SLOT_CODES(sm_unload, XPORT_SM_UNLOAD);
KOVCS_SLOT_CODES(sm_query, XPORT_SM_QUERY);
KOVCS_SLOT_CODES(sm_maint, XPORT_SM_MAINT);
KOVCS_SLOT_CODES(segment_import, XPORT_SEGMENT_IMPORT);
KOVCS_SLOT_CODES(large_object_search, XPORT_LO_SEARCH);

// Whether an argument of type T is a catalogue record the binding replaces.
template <typename T>
inline constexpr bool kKovCSP_IsRecord =
    std::is_same_v<T, KovApplGroup*> || std::is_same_v<T, KovApplGroupList*> ||
    std::is_same_v<T, KovAppl*> || std::is_same_v<T, KovStorageNode*> ||
    std::is_same_v<T, KovStorageSet*>;
// Whether operation type F takes a catalogue record.
template <typename F>
inline constexpr bool kKovCSP_TakesRecord = false;
template <typename... A>
inline constexpr bool kKovCSP_TakesRecord<KovCS (*)(KovServer*, A...)> = (kKovCSP_IsRecord<A> ||
                                                                          ...);

// Whether the call-table slot `Slot` binds the records of its requests.
template <auto Slot>
inline constexpr bool kKovCSP_Binds = KovCSP_SlotCodes<Slot>::type::kBinding > 0;

// What goes into slot `Slot` for operation `Op`: the bound entry when the
// slot binds, else the operation itself.
template <auto Slot, auto Op>
constexpr auto KovCSP_ServerEntry() {
    using Codes = typename KovCSP_SlotCodes<Slot>::type;
    static_assert(!kKovCSP_TakesRecord<decltype(Op)> || Codes::kCount > 0,
                  "a slot whose operation takes a catalogue record lists its request codes");
    static_assert(Codes::kBinding == 0 || Codes::kBinding == Codes::kCount,
                  "the request codes of one slot all bind their records or none does");
    if constexpr (kKovCSP_Binds<Slot>) {
        return &KovCSP_Bound<Slot, Op>::Call;
    } else {
        return Op;
    }
}

// Fills `slot` of the call table `ops` with the operation `op`, through the
// server entry that binds the records of the slot's requests to the
// catalogue when the slot is one that does.
#define KOVCS_BUILT(ops, slot, op) ((ops)->slot = KovCSP_ServerEntry<&KovXportOps::slot, &op>())

#endif  // REQUEST_ZELCS_BIND_H_
