// User exits: finding and loading the exit libraries, the process-wide
// start-up exits and the load exit, and the wrapper of each exit with its
// result mapping and failure reports.
//
// The start-up exits' handles and entry points are written only by
// KovCSX_Startup and KovCSX_Shutdown, before and after the connections run,
// and are only read in between. Per-call exits keep nothing: each call
// loads, calls and unloads in the calling thread.

#include "server/zelcsx.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelsettings.h"
#include "platform/zelvt.h"
#include "server/zelmsg.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

namespace {

// KovCS_Post is given the index that KovMSGS_IndexOf makes of the message number, not the number
// itself; being constexpr, both are worked out at compile time.
constexpr int kMsgCannotLoad = KovMSGS_IndexOf(160);  // "Unable to load module >%1$s<..."
constexpr int kMsgExitFailed = KovMSGS_IndexOf(161);  // "The userexit >%1$s< failed..."
constexpr const char* kSourceName = "zelcsx.cpp";

// One exit library: its command-table row, its entry, and once loaded its
// handle and entry point.
struct ExitLib {
    int row;
    const char* entry;
    // Null until a load succeeds; from then on this entry owns the handle, and
    // KovCSXP_UnLoadLibrary gives it back.
    ZelOSLibHandle* lib = nullptr;
    // The wrappers of the start-up and load exits test this pointer to learn whether their exit is
    // installed, so it must be null whenever lib is null.
    void* fn = nullptr;
    char path[ZELVT_PATH_SIZE] = "";
};

// The start-up exits, in loading order.
enum { kSecurity, kPerm, kPrep, kFrm, kStartupExits };
// The rows must stand in the order of the enum above, because each wrapper picks its exit by that
// index: swapping two rows would call one exit with the arguments of another.
ExitLib StartupExits[kStartupExits] = {
    {ZELVT_CMD_ZELUSEC, "SECURITY"},
    {ZELVT_CMD_ZELUPERM, "PERMEXIT"},
    {ZELVT_CMD_ZELUPREP, "PREPEXIT"},
    {ZELVT_CMD_ZELUFRM, "ZELUFRM"},
};
// Kept apart from StartupExits because it has its own init and term calls; KovCSX_Shutdown does
// not unload it.
ExitLib LoadExit = {ZELVT_CMD_ZELULOAD, "LOADEXIT"};

// A plain global without a lock, so it has to be set before threads that may call an exit are
// running. While it is null, RollBack hands the result code through unchanged.
KovCSXRollbackFunc Rollback = nullptr;
// Entry i writes the option held in fields[i] of KovCSX_DocPrinterOptions, so both arrays must
// keep the same order.
KovCSXParmSetter FaxSetters[kKovCSXFaxOptionCount] = {};

// Without a server the exits receive an empty string rather than a null pointer.
const char* Instance(const KovServer* server) {
    return server != nullptr ? server->instance : "";
}

// An empty path and any stat failure both count as "not there", so a library behind a directory
// that cannot be searched is treated as not installed, not as an error.
bool FileExists(const char* path) {
    struct stat st;
    return *path != '\0' && ZelOS_stat(path, nullptr, &st) == 0;
}

// The hook's own return value replaces rc, so callers must return what this gives back and not the
// code they passed in.
int RollBack(KovServer* server, int rc) {
    return Rollback != nullptr ? Rollback(server, rc) : rc;
}

// Message 161 for an exit answer the wrapper does not accept.
void ReportFailure(KovServer* server, const char* path, int answer, int line) {
    // `line` is the caller's __LINE__, which tells apart in the message the wrappers that share
    // ZeroOrReport.
    KovCS_Post(server, kMsgExitFailed, path, answer, kSourceName, line);
}

// Loads the library at `path` and finds `entry` (or, failing that,
// `second_entry` when given). On failure posts message 160 with the path
// and the system's reason, rolls the unit of work back when asked, and
// returns 6.
int KovCSXP_LoadLibrary(KovServer* server, const char* path, const char* entry,
                        const char* second_entry, bool rollback, ZelOSLibHandle** lib, void** fn) {
    *lib = nullptr;
    *fn = nullptr;
    ZelOSLibHandle* handle = ZelOS_LoadLibrary(path, nullptr);
    // A std::string, because dlerror's text may be overwritten by a later call of the dl family,
    // and the library is freed before the message is posted.
    std::string reason;
    if (handle == nullptr) {
        // dlerror returns null when it has no pending error, for instance when its text was
        // already read; the errno text then stands in.
        const char* error = dlerror();
        reason = error != nullptr ? error : std::strerror(errno);
    } else {
        void* found = ZelOS_GetProcAddress(handle, entry, nullptr, nullptr);
        if (found == nullptr && second_entry != nullptr)
            found = ZelOS_GetProcAddress(handle, second_entry, nullptr, nullptr);
        // From here the caller owns the handle and must release it with KovCSXP_UnLoadLibrary; on
        // the failure path both outputs stay null.
        if (found != nullptr) {
            *lib = handle;
            *fn = found;
            return 0;
        }
        // The reason has to be fetched before the library is freed, since closing it can replace
        // the pending error. With no error text, the name of the entry that was not found serves
        // as the reason.
        const char* error = dlerror();
        reason = error != nullptr ? error : entry;
        ZelOS_FreeLibrary(handle);
    }
    KovCS_Post(server, kMsgCannotLoad, path, reason.c_str());
    // Per-call exits ask for the rollback because they run inside a request's unit of work; the
    // start-up and load exits are loaded with it off and get plain kKovCSFailed.
    return rollback ? RollBack(server, kKovCSFailed) : kKovCSFailed;
}

// Clearing both pointers makes a second call do nothing, so this can run on an entry that was
// never loaded or is already unloaded. The path stays.
void KovCSXP_UnLoadLibrary(ExitLib* exit) {
    if (exit->lib != nullptr) ZelOS_FreeLibrary(exit->lib);
    exit->lib = nullptr;
    exit->fn = nullptr;
}

// A per-call exit, loaded for one call and unloaded by its destructor.
class PerCallExit {
  public:
    // exit_ names only its first two members; the others take their defaults, so the destructor
    // has nothing to free if Load is never called or fails.
    PerCallExit(int row, const char* entry) : exit_{row, entry} {
        ZelVT_GetCommandPath(row, exit_.path, sizeof exit_.path);
    }
    // The table-space exit may be named by an absolute path of its own.
    PerCallExit(const char* path, const char* entry) : exit_{-1, entry} {
        // strncpy adds no terminator when it fills its limit, but path starts out all zero and the
        // last byte is left alone, so a longer name is cut and still terminated.
        std::strncpy(exit_.path, path, sizeof exit_.path - 1);
    }
    // Every return from a wrapper unloads the library here. The entry point, and whatever lies in
    // the library's static storage, must not be used after that.
    ~PerCallExit() { KovCSXP_UnLoadLibrary(&exit_); }
    // Two copies would hold one handle and free it twice.
    PerCallExit(const PerCallExit&) = delete;
    PerCallExit& operator=(const PerCallExit&) = delete;

    // 0 with the entry point loaded; 10 when the library is not there; 6
    // when it cannot be loaded.
    int Load(KovServer* server) {
        // The missing library is sorted out before loading, so an exit that is not installed gives
        // kKovCSNotAvailable with no message and no rollback; only a library that is there but
        // does not load is reported.
        if (!FileExists(exit_.path)) return kKovCSNotAvailable;
        return KovCSXP_LoadLibrary(server, exit_.path, exit_.entry, nullptr, true, &exit_.lib,
                                   &exit_.fn);
    }
    template <typename Fn>
    Fn Entry() const {
        // Nothing checks Fn against the real entry point: the type has to match the exit named in
        // the constructor. Valid only after Load has returned 0.
        return reinterpret_cast<Fn>(exit_.fn);
    }
    // Points into this object, so it lives no longer than the exit itself.
    const char* path() const { return exit_.path; }

  private:
    ExitLib exit_;
};

// The common tail of the wrappers whose exits answer 0 for success.
int ZeroOrReport(KovServer* server, const char* path, int answer, int line) {
    // Unlike the failure branch of KovCSX_Security, this tail does not roll back; a caller that
    // gets kKovCSFailed has to deal with the unit of work itself.
    if (answer == 0) return 0;
    ReportFailure(server, path, answer, line);
    return kKovCSFailed;
}

// The update exit's thread.
struct UpdtCall {
    KovExitUpdtFunc fn;
    void* record;
    int answer;
};

// The answer travels back through the UpdtCall record, not through the thread's return value; the
// join in KovCSXP_DoThreadUpdtExit orders this write before the caller's read.
void* KovCSXP_UpdtExitThread(void* argument) {
    auto* call = static_cast<UpdtCall*>(argument);
    call->answer = call->fn(call->record);
    return nullptr;
}

// Runs the update exit in a joinable thread and waits for it. 0 with
// *answer, or 6 when the thread cannot be made or joined.
int KovCSXP_DoThreadUpdtExit(UpdtCall* call) {
    ZelOSThreadId thread{};
    // The new thread works on the caller's stack record and in the caller's loaded library, which
    // is why it is joinable and waited for before the wrapper returns.
    if (ZelOS_ThreadCreateJoinable(KovCSXP_UpdtExitThread, 0, call, &thread) != 0)
        return kKovCSFailed;
    return ZelOS_ThreadJoin(thread) == 0 ? 0 : kKovCSFailed;
}

// A fax-options field as text: the exit may fill a field to its last byte
// without a terminator, so the copy stops at the field's end.
std::string FaxField(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

// --- Hooks ----------------------------------------------------------------------

void KovCSX_SetRollback(KovCSXRollbackFunc rollback) {
    Rollback = rollback;
}

// The pointers are copied, so the caller's array need not outlive the call. A null array clears
// all setters, after which a non-empty fax option makes KovCSX_DocPrinterOptions fail.
void KovCSX_SetFaxOptionSetters(const KovCSXParmSetter setters[kKovCSXFaxOptionCount]) {
    for (int i = 0; i < kKovCSXFaxOptionCount; ++i)
        FaxSetters[i] = setters != nullptr ? setters[i] : nullptr;
}

// --- Lifecycle ------------------------------------------------------------------

int KovCSX_Startup(KovServer* server) {
    for (ExitLib& exit : StartupExits) {
        ZelVT_GetCommandPath(exit.row, exit.path, sizeof exit.path);
        // A library that is not there leaves fn null, and its wrapper then answers
        // kKovCSNotAvailable; start-up goes on with the next exit.
        if (!FileExists(exit.path)) continue;
        if (KovCSXP_LoadLibrary(server, exit.path, exit.entry, nullptr, false, &exit.lib,
                                &exit.fn) != 0) {
            // It is all or nothing: if the third library fails to load, the first two are unloaded
            // again, and the entries not yet reached are skipped because their handles are null.
            KovCSX_Shutdown();
            return kKovCSFailed;
        }
    }
    return 0;
}

void KovCSX_Shutdown() {
    for (ExitLib& exit : StartupExits) KovCSXP_UnLoadLibrary(&exit);
}

int KovCSX_LoadExitInit(KovServer* server) {
    // Repeated calls keep the library already loaded, so its handle is not overwritten and lost.
    if (LoadExit.fn != nullptr) return 0;
    ZelVT_GetCommandPath(LoadExit.row, LoadExit.path, sizeof LoadExit.path);
    // A load exit that is not installed counts as success, and KovCSX_LoadExit then returns 0
    // without doing anything.
    if (!FileExists(LoadExit.path)) return 0;
    return KovCSXP_LoadLibrary(server, LoadExit.path, LoadExit.entry, nullptr, false, &LoadExit.lib,
                               &LoadExit.fn);
}

int KovCSX_LoadExitTerm() {
    KovCSXP_UnLoadLibrary(&LoadExit);
    return 0;
}

// --- Start-up exits ---------------------------------------------------------------

int KovCSX_Security(KovServer* server, const char* acting_user, const char* user_id,
                    const char* password, const char* new_user_id, const char* new_password,
                    int action, const char* client_info) {
    const ExitLib& exit = StartupExits[kSecurity];
    if (exit.fn == nullptr) return kKovCSNotAvailable;
    // The exit gets the server's own msg_text buffer and not a copy, or null when there is no
    // server, so it has to check the pointer before writing.
    char* message = server != nullptr ? server->msg_text : nullptr;
    int answer = reinterpret_cast<KovExitSecurityFunc>(exit.fn)(
        acting_user, user_id, password, new_user_id, new_password, action, message, client_info,
        Instance(server));
    // Answers 1, 2 and 4 are regular outcomes and are passed on without a message or rollback; 4
    // gives the same result as an exit that is not installed. Anything else, such as 3 or a
    // negative number, is a failure.
    switch (answer) {
        case 0:
            return 0;
        case 1:
            return kKovCSNotAuthorised;
        case 2:
            return kKovCSPasswordExpired;
        case 4:
            return kKovCSNotAvailable;
        default: {
            // The rollback's result is kept and returned after the report, so the hook decides the
            // final code.
            int rc = RollBack(server, kKovCSFailed);
            ReportFailure(server, exit.path, answer, __LINE__);
            return rc;
        }
    }
}

int KovCSX_PermissionExit(KovServer* server, KovExitPermRequest* request,
                          std::int32_t* permission) {
    const ExitLib& exit = StartupExits[kPerm];
    if (exit.fn == nullptr) return kKovCSNotAvailable;
    const char* user = server != nullptr ? server->msg_info.user_id : "";
    // These two are the exit's outputs for a query. Clearing them first lets the caller see null
    // when the exit sets nothing, instead of a value left from earlier use of the request.
    if (request->kind == kKovExitPermQuery) {
        request->detail.query.new_where = nullptr;
        request->detail.query.new_restriction = nullptr;
    }
    int answer =
        reinterpret_cast<KovExitPermFunc>(exit.fn)(user, request, permission, Instance(server));
    return ZeroOrReport(server, exit.path, answer, __LINE__);
}

int KovCSX_PrepExit(KovServer* server, const KovExitApplGroupInfo* group,
                    const KovExitApplInfo* appl, const KovExitDocInfo* doc,
                    const char* preview_parms, char* path) {
    const ExitLib& exit = StartupExits[kPrep];
    if (exit.fn == nullptr) return kKovCSNotAvailable;

    // sizeof does not evaluate its operand, so this holds for a null server too. The exit sees
    // this copy, forced to end in a null byte, and not the session's own user id.
    char user[sizeof server->msg_info.user_id] = "";
    if (server != nullptr) std::memcpy(user, server->msg_info.user_id, sizeof user);
    user[sizeof user - 1] = '\0';

    // The zeroed memory matters: members not set below reach the exit as zero, and the buffer
    // stays terminated after the shorter copy of the path.
    auto* request = static_cast<KovExitPrepRequest*>(std::calloc(1, sizeof(KovExitPrepRequest)));
    if (request == nullptr) return kKovCSNoMemory;
    request->user_id = user;
    if (path != nullptr) {
        // At most kKovExitPrepPathSize - 1 bytes are taken, leaving room for the terminator. The
        // exit gets the path twice, as a string of its own and as the starting content of the
        // buffer.
        std::size_t n = strnlen(path, kKovExitPrepPathSize - 1);
        request->path = ZelOS_strdup(std::string(path, n).c_str());
        if (request->path == nullptr) {
            std::free(request);
            return kKovCSNoMemory;
        }
        std::memcpy(request->buffer, path, n);
    }
    request->preview_parms = preview_parms;
    request->group = group;
    request->appl = appl;
    request->doc = doc;
    request->instance = Instance(server);

    int answer = reinterpret_cast<KovExitPrepFunc>(exit.fn)(request);
    int rc = ZeroOrReport(server, exit.path, answer, __LINE__);
    // Only the buffer carries the new path back; changes to request->path are not read. An exit
    // that leaves the buffer alone therefore returns the old path, and after a failure the
    // caller's path is untouched.
    if (rc == 0 && path != nullptr) {
        // The exit may have written up to the buffer's end: keep the copy
        // terminated inside the caller's buffer of the same size.
        request->buffer[kKovExitPrepPathSize - 1] = '\0';
        // Copies the full size whatever the length of the name, so the caller's path must be a
        // buffer of kKovExitPrepPathSize bytes even when it holds a short string.
        std::memcpy(path, request->buffer, kKovExitPrepPathSize);
    }
    // Whatever the exit leaves in request->path is passed to free, so it must be the original
    // string, null, or memory from malloc.
    std::free(request->path);
    std::free(request);
    return rc;
}

int KovCSX_FRM(KovServer* server, std::int32_t operation, KovApplGroup* group, KovApplGroup* group2,
               KovAppl* appl, const char* where, const char* restriction, std::int16_t count,
               void* load, const char* date, void* doc_array, void* doc_list, std::int16_t progress,
               void* doc, void* doc_array2, void* out1, std::int32_t* out2) {
    const ExitLib& exit = StartupExits[kFrm];
    if (exit.fn == nullptr) return kKovCSNotAvailable;
    // This exit gets the server pointer itself in place of the instance name, and the remaining
    // arguments pass through unchanged and unchecked.
    int answer = reinterpret_cast<KovExitFrmFunc>(exit.fn)(
        server, operation, group, group2, appl, where, restriction, count, load, date, doc_array,
        doc_list, progress, doc, doc_array2, out1, out2);
    return ZeroOrReport(server, exit.path, answer, __LINE__);
}

// --- Argument records ----------------------------------------------------------------

int KovCSX_InitDocInfo(const KovApplGroup* group, const KovDoc* doc, std::uint16_t mask,
                       KovExitDocInfo* info) {
    *info = KovExitDocInfo{};
    // A missing document is not an error: the record stays empty, with count 0 and no field array.
    if (doc == nullptr) return 0;
    if (const KovDocHandle* handle = doc->handle; handle != nullptr) {
        std::memcpy(info->object_name, handle->doc_name, sizeof info->object_name);
        info->object_name[sizeof info->object_name - 1] = '\0';
        info->offset = static_cast<std::int32_t>(handle->doc_off);
        info->length = static_cast<std::int32_t>(handle->doc_len);
        info->comp_offset = static_cast<std::int32_t>(handle->comp_off);
        info->comp_length = static_cast<std::int32_t>(handle->comp_len);
    }
    // doc->values must run parallel to group->fields, with field_count entries, as the loop below
    // reads both with one index.
    if (group == nullptr || doc->values == nullptr || group->field_count == 0) return 0;
    // Sized for all fields of the group, so the mask can only leave entries unused and the packed
    // index below cannot pass the end.
    auto* fields =
        static_cast<KovExitDocField*>(std::calloc(group->field_count, sizeof(KovExitDocField)));
    if (fields == nullptr) return kKovCSNoMemory;
    std::int32_t count = 0;
    for (std::uint16_t i = 0; i < group->field_count; ++i) {
        const KovFieldFixedInfo& field = group->fields[i];
        // Mask 0 takes every field; otherwise one common bit is enough. With mask 4, a field with
        // mask 6 is kept and one with mask 1 is skipped.
        if (mask != 0 && !(field.mask & mask)) continue;
        // Entries are packed while values keep their place in the group: if fields 0 and 2 of
        // three match, entries 0 and 1 hold values[0] and values[2].
        KovExitDocField& entry = fields[count++];
        // Points into the group, so the group must outlive the record.
        entry.field = reinterpret_cast<const KovField*>(&field);
        entry.type = field.qual == 'T' ? 'T' : field.type;
        // strchr also finds the terminating null of its string, so without the first test an empty
        // qualifier would count as a match.
        if (field.qual != '\0' && std::strchr("BCDZ", field.qual) != nullptr)
            entry.qualifier = field.qual;
        const KovField& value = doc->values[i];
        switch (field.type) {
            case 'B':
                entry.value.b = value.i64;
                break;
            case 'D':
                entry.value.d = value.dbl;
                break;
            case 'I':
                entry.value.i = value.i32;
                break;
            case 'N':
                entry.value.n = value.i16;
                break;
            default:
                // Strings are not duplicated: the entry points at the document's own value, which
                // must stay alive as long as the record is in use.
                entry.value.s = value.str;
                break;
        }
    }
    // No field passed the mask, so the array is dropped and the record keeps fields null, the same
    // as for a group without fields.
    if (count == 0) {
        std::free(fields);
        return 0;
    }
    info->count = count;
    info->fields = fields;
    return 0;
}

void KovCSX_FreeDocInfo(KovExitDocInfo* info) {
    // Frees the array alone, since the names and strings in it belong to the group and the
    // document. Resetting fields and count lets it be called again or on an empty record.
    std::free(info->fields);
    info->fields = nullptr;
    info->count = 0;
}

// --- Per-call exits ---------------------------------------------------------------

int KovCSX_DocPrinterOptions(KovServer* server, const KovExitApplGroupInfo* group,
                             const KovExitDocInfo* flagged_fields, char** text) {
    *text = nullptr;
    PerCallExit exit(ZELVT_CMD_ZELUFAX, "FAXOPTS");
    if (int rc = exit.Load(server); rc != 0) return rc;
    KovExitFaxOptions options = {};
    int answer = exit.Entry<KovExitFaxFunc>()(group, flagged_fields, &options);
    // The path passed on belongs to the exit object, which is still alive here; the library is
    // unloaded when the function returns.
    if (int rc = ZeroOrReport(server, exit.path(), answer, __LINE__); rc != 0) return rc;

    const std::string fields[kKovCSXFaxOptionCount] = {
        FaxField(options.recipient_attn, sizeof options.recipient_attn),
        FaxField(options.recipient_company, sizeof options.recipient_company),
        FaxField(options.recipient_fax, sizeof options.recipient_fax),
        FaxField(options.sender_from, sizeof options.sender_from),
        FaxField(options.sender_company, sizeof options.sender_company),
        FaxField(options.sender_telephone, sizeof options.sender_telephone),
        FaxField(options.sender_fax, sizeof options.sender_fax),
        FaxField(options.cover_page, sizeof options.cover_page),
    };
    bool any = false;
    for (const std::string& field : fields) any = any || !field.empty();
    // With no option filled in the result is 0 and *text stays null, so callers must test the
    // pointer as well as the return code.
    if (!any) return 0;

    // The setters are given no size, so they must keep the whole parameter text, terminator
    // included, within kKovCSXParmsTextSize bytes.
    auto* buffer = static_cast<char*>(std::calloc(1, kKovCSXParmsTextSize));
    if (buffer == nullptr) return kKovCSNoMemory;
    for (int i = 0; i < kKovCSXFaxOptionCount; ++i) {
        // Empty options need no setter. If the exit fills in just recipient_fax, only
        // FaxSetters[2] is called and the other entries may be null.
        if (fields[i].empty()) continue;
        if (FaxSetters[i] == nullptr) {  // no parameter-text layer in this program
            std::free(buffer);
            return kKovCSFailed;
        }
        FaxSetters[i](buffer, fields[i].c_str());
    }
    std::size_t length = strnlen(buffer, kKovCSXParmsTextSize - 1);
    // Trims the buffer to the text plus its terminator. A failed realloc leaves the old block
    // valid, so the larger buffer is returned instead. Either way the caller owns the text and
    // releases it with free.
    char* shrunk = static_cast<char*>(std::realloc(buffer, length + 1));
    *text = shrunk != nullptr ? shrunk : buffer;
    (*text)[length] = '\0';
    return 0;
}

int KovCSX_SMExit(KovServer* server, const KovExitApplGroupInfo* group, const KovExitDocInfo* doc,
                  char** data, std::uint32_t* length) {
    PerCallExit exit(ZELVT_CMD_ZELUSMXC, "SMEXTCAC");
    if (int rc = exit.Load(server); rc != 0) return rc;
    // The exit fills the caller's data and length directly. As the library is unloaded on return,
    // the data must not lie in the library's own storage.
    int answer = exit.Entry<KovExitSMFunc>()(group, doc, data, length);
    return ZeroOrReport(server, exit.path(), answer, __LINE__);
}

int KovCSX_DBTableSpaceCreate(KovServer* server, const KovExitApplGroupInfo* group,
                              const char* table_space, const char* table, const char* index,
                              const char* statement, int action, std::int32_t* done,
                              const char* exit_setting) {
    // Only a setting that starts with a slash names a library; null, an empty text or a relative
    // name falls back to the command-table path.
    bool own_path = exit_setting != nullptr && exit_setting[0] == '/';
    // PerCallExit cannot be copied, yet this compiles: both arms are temporaries, and since C++17
    // the chosen one is built directly in exit.
    PerCallExit exit = own_path ? PerCallExit(exit_setting, "TBLSPCRT")
                                : PerCallExit(ZELVT_CMD_ZELUTBL, "TBLSPCRT");
    if (int rc = exit.Load(server); rc != 0) return rc;
    int answer = exit.Entry<KovExitTableSpaceFunc>()(group, table_space, table, index, statement,
                                                     action, done, Instance(server));
    return ZeroOrReport(server, exit.path(), answer, __LINE__);
}

int KovCSX_UpdtExit(KovServer* server, void* record, int in_thread) {
    PerCallExit exit(ZELVT_CMD_ZELUUPDT, "UPDTEXIT");
    if (int rc = exit.Load(server); rc != 0) return rc;
    const char* instance = Instance(server);
    // Stores the pointer, not the text, at a fixed byte offset; memcpy does this without assuming
    // that the spot is aligned. The record must reach at least sizeof(char*) bytes past that
    // offset.
    std::memcpy(static_cast<char*>(record) + kKovExitUpdtInstanceOffset, &instance,
                sizeof instance);
    UpdtCall call = {exit.Entry<KovExitUpdtFunc>(), record, 0};
    if (in_thread) {
        if (KovCSXP_DoThreadUpdtExit(&call) != 0) return kKovCSFailed;
    } else {
        call.answer = call.fn(record);
    }
    return ZeroOrReport(server, exit.path(), call.answer, __LINE__);
}

// --- The load exit ------------------------------------------------------------------

int KovCSX_LoadExit(KovServer* server, const KovExitApplGroupInfo* group,
                    const KovExitApplInfo* appl, void* arg4, std::uint64_t arg5, std::int32_t arg6,
                    void* arg7, void* arg8, void* arg9, void* arg10, std::int32_t arg11,
                    void* arg12, char arg13) {
    // Unlike the other wrappers, an exit that is not loaded counts as success here, so loading
    // goes on as if the exit had agreed.
    if (LoadExit.fn == nullptr) return 0;
    KovExitLoadRequest request = {};
    request.server = server;
    request.arg4 = arg4;
    // The 32-bit field is capped instead of wrapped: 5 stays 5, while 0x100000000 becomes
    // 0xFFFFFFFF and not 0. The full value is in request.arg5.
    request.arg5_32 = arg5 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(arg5);
    request.arg6 = arg6;
    request.group = group;
    // The application is passed only together with its group; without a group the exit sees null
    // for both.
    request.appl = group != nullptr ? appl : nullptr;
    request.arg7 = arg7;
    request.arg8 = arg8;
    request.arg9 = arg9;
    request.arg10 = arg10;
    request.arg11 = arg11;
    request.arg12 = arg12;
    request.arg13 = arg13;
    request.arg5 = arg5;
    request.instance = Instance(server);
    int answer = reinterpret_cast<KovExitLoadFunc>(LoadExit.fn)(&request);
    if (answer == 0) return 0;

    const char* honor = KovSET_Env(kKovSetHonorUloadRc);
    char* end = nullptr;
    long value = honor != nullptr ? std::strtol(honor, &end, 10) : 0;
    // A non-zero answer is ignored unless the setting starts with a non-zero number: unset, "0"
    // and "yes" all return 0 with no message, while "1" makes the answer a reported failure.
    if (honor == nullptr || end == honor || value == 0) return 0;
    ReportFailure(server, LoadExit.path, answer, __LINE__);
    return kKovCSFailed;
}
