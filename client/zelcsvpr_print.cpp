// Print-option sets and server printing: the session's list of named sets
// of print and fax options, the fax information stored with a document, and
// the printing of hits and documents through the server with an options
// text built from the caller's texts.
//
// Options texts are parameter texts of full size, written with the
// setters that never write past it; an edit that does not fit fails the
// whole call, so that no text is sent cut. The caller's texts are only
// read: address texts are split into lines in a copy.

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "client/zelcsv_ops.h"
#include "client/zelcsvdc.h"
#include "client/zelcsvht.h"
#include "client/zelcsvpr.h"
#include "content/zelparms.h"
#include "request/zelcs_printers.h"

namespace {

// Texts held this way come from calloc or from the options getters, so they have to go back
// through free, not delete. A null pointer never reaches the deleter, because unique_ptr skips the
// call.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

// An empty options text of full size, or null.
Text NewOptionsText() {
    // The setters are handed only the buffer, not its length, so it must really have
    // PARMS_BUFFER_SIZE bytes. The zero fill makes it an empty text that the first edit can
    // extend.
    return Text(static_cast<char*>(std::calloc(PARMS_BUFFER_SIZE, 1)));
}

// Whether the last edit of a parameter text was made.
bool Edited() {
    // Only the latest edit's result can be asked for, so callers check after every single setter.
    // A check after a series of edits would miss a failure in the middle.
    return ParmsLastEditResult() == PARMS_OK;
}

// --- Option sets ---------------------------------------------------------------------

// The eight texts of a set: the setters and getters of the options text,
// and the field of the set each fills.
struct SetText {
    // FillFromRecord goes through `get` and BuildRecord through `set`, so one row serves both
    // directions between a set's fields and its options text.
    char* (*set)(char*, const char*);
    char* (*get)(const char*);
    std::size_t offset;
    std::size_t size;
};

// The size is taken from the field itself, so the limit for the copy in FillFromRecord follows the
// struct when a field's length changes.
#define CS_SET_TEXT(set, get, field)                                                   \
    SetText {                                                                          \
        set, get, offsetof(CsvPrintOptionSet, field), sizeof(CsvPrintOptionSet::field) \
    }
// Both directions loop over this table. A text added here is read from and written to records
// without further code, while one left out would be lost when a set is saved and filled again.
const SetText kSetTexts[] = {
    CS_SET_TEXT(ParmsSetPrtOptionsRecipientAttn, ParmsGetPrtOptionsRecipientAttn, recipient_attn),
    CS_SET_TEXT(ParmsSetPrtOptionsRecipientCompany, ParmsGetPrtOptionsRecipientCompany,
                recipient_company),
    CS_SET_TEXT(ParmsSetPrtOptionsRecipientFax, ParmsGetPrtOptionsRecipientFax, recipient_fax),
    CS_SET_TEXT(ParmsSetPrtOptionsSenderFrom, ParmsGetPrtOptionsSenderFrom, sender_name),
    CS_SET_TEXT(ParmsSetPrtOptionsSenderCompany, ParmsGetPrtOptionsSenderCompany, sender_company),
    CS_SET_TEXT(ParmsSetPrtOptionsSenderTelephone, ParmsGetPrtOptionsSenderTelephone,
                sender_telephone),
    CS_SET_TEXT(ParmsSetPrtOptionsSenderFax, ParmsGetPrtOptionsSenderFax, sender_fax),
    CS_SET_TEXT(ParmsSetPrtOptionsSenderCoverpage, ParmsGetPrtOptionsSenderCoverpage, cover_page),
};
#undef CS_SET_TEXT

// The offset counts bytes from the start of the set, hence the cast to char before adding.
char* FieldOf(CsvPrintOptionSet* set, const SetText& t) {
    return reinterpret_cast<char*>(set) + t.offset;
}
const char* FieldOf(const CsvPrintOptionSet* set, const SetText& t) {
    return reinterpret_cast<const char*>(set) + t.offset;
}

// Narrower than the type of a printer item: a set is for printing or for fax, so 'I' becomes 0
// here like any other letter.
char SetType(char type) {
    return type == 'P' || type == 'F' ? type : '\0';
}

// Fills the set's name, type, flag and texts from its record.
void FillFromRecord(CsvPrintOptionSet* set) {
    KovPrinterOptions* r = set->record;
    // The name is not copied, it points into the record. Whoever replaces the record must call
    // this again, or the set keeps a pointer into freed memory.
    set->name = r->name;
    set->type = SetType(r->type);
    // A record's id is its owner, and owner 0 marks a public set. SavePrtOpt writes the same rule
    // in the other direction.
    set->is_public = r->id == 0;
    for (const SetText& t : kSetTexts) {
        // The getter's result belongs to the caller, so it is held in a Text and freed at the end
        // of each round. A record without an options text gives a null value for all the texts.
        Text value(r->buf != nullptr ? t.get(r->buf) : nullptr);
        CsCopyCut(FieldOf(set, t), t.size, value.get());
    }
}

// Inserts `set` in name order, after the sets of an equal name.
void InsertByName(CsvServer* s, CsvPrintOptionSet* set) {
    CsList<CsvPrintOptionSet>& list = s->print_options;
    // The search stops at the first set whose name sorts after the new one, ignoring case. With
    // "fax" and "Print" listed, a new "FAX" passes "fax" (equal) and stops at "Print", so it lands
    // between them.
    CsvPrintOptionSet* before = list.first;
    while (before != nullptr && strcasecmp(before->name, set->name) <= 0) before = before->next;
    // Set() accepts a handle only when `self` is its own address, so a set becomes a valid handle
    // here and not earlier.
    set->self = set;
    set->session = s;
    set->next = before;
    // With no later set the new one goes behind the last. In an empty list both neighbours are
    // null, and the two lines below then set the list's first and last to this set.
    set->prev = before != nullptr ? before->prev : list.last;
    (set->prev != nullptr ? set->prev->next : list.first) = set;
    (before != nullptr ? before->prev : list.last) = set;
    ++list.count;
}

// Makes a set of the list for `record`, which it keeps. False (the record
// untouched) when memory runs out.
bool AddSet(CsvServer* s, KovPrinterOptions* record) {
    auto* set = static_cast<CsvPrintOptionSet*>(std::calloc(1, sizeof(CsvPrintOptionSet)));
    if (set == nullptr) return false;
    // The record has to be in place before the fill, and the fill before the insertion, because
    // InsertByName compares the name that the fill takes from the record.
    set->record = record;
    FillFromRecord(set);
    InsertByName(s, set);
    return true;
}

int PrtOptionsQueryCallback(void* user, void* row) {
    auto* s = static_cast<CsvServer*>(user);
    // 0 tells the query that the set keeps the row's record; 1 says it was not kept.
    return AddSet(s, static_cast<KovPrinterOptions*>(row)) ? 0 : 1;
}

void FreeSet(CsvServer* s, CsvPrintOptionSet* set) {
    // Unlinking comes first because it needs the set's links, and the record is freed while the
    // set still holds the pointer to it.
    CsUnlink(&s->print_options, set);
    (void)KovCS_PrinterOptionsFree(set->record);
    std::free(set);
}

CsvPrintOptionSet* Set(CsvPrintOptionSet* handle) {
    // `self` is compared before the session is followed, so a struct the caller filled in without
    // a matching `self` is turned away. CsvSavePrtOpt takes such structs and therefore does not
    // call this.
    if (handle == nullptr || handle->self != handle || CsSession(handle->session) == nullptr)
        return nullptr;
    return handle;
}

// The owner of a private set: the logon of the server of the hit's or
// document's group, else the session's user.
KovId OwnerOf(CsvServer* s, void* hit_or_doc, int is_hit) {
    const KovApplGroup* group = nullptr;
    if (hit_or_doc != nullptr) {
        group = is_hit != 0 ? static_cast<CsvHit*>(hit_or_doc)->group
                            : CsDocApplGroup(static_cast<CsvDoc*>(hit_or_doc));
    }
    // Each link may be missing: no hit or document, a group without an owner, or an owner without
    // a logon id. All of these fall through to the session's own user number.
    if (group != nullptr && group->owner != nullptr && group->owner->sec_id != nullptr)
        return group->owner->sec_id->user;
    return s->user_number;
}

// A heap record of `set`'s contents for `owner`, its options text written;
// null when an edit does not fit (*too_long) or memory runs out.
KovPrinterOptions* BuildRecord(const CsvPrintOptionSet* set, KovId owner, bool* too_long) {
    *too_long = false;
    Text text = NewOptionsText();
    if (text == nullptr) return nullptr;
    for (const SetText& t : kSetTexts) {
        t.set(text.get(), FieldOf(set, t));
        // The result tells the two failures apart: out of memory leaves *too_long false, and
        // anything else means the text did not fit. SavePrtOpt picks its status from that flag.
        if (!Edited()) {
            *too_long = ParmsLastEditResult() != PARMS_NO_MEMORY;
            return nullptr;
        }
    }
    auto* r = static_cast<KovPrinterOptions*>(std::calloc(1, sizeof(KovPrinterOptions)));
    if (r == nullptr) return nullptr;
    r->id = owner;
    CsCopyCut(r->name, sizeof r->name, set->name);
    r->type = SetType(set->type);
    // The buffer is released only now that the record exists to take it. On the earlier returns
    // the Text still owns it and frees it.
    r->buf = text.release();
    return r;
}

// The new record is built completely before the server is asked, and the session's list changes
// only after the server has accepted it. A refused save therefore leaves the list as it was.
CsvStatus SavePrtOpt(CsvServer* s, const CsvPrintOptionSet* set, void* hit_or_doc, int is_hit) {
    CsvStatus st = CsStatusStart(s);
    if (set == nullptr || set->name == nullptr || set->name[0] == '\0')
        return CsSetStatus(&st, CSV_RC_FAILURE, CSV_REASON_OPTION_SET_NAME);
    // A public set is stored under owner 0 whatever hit or document is given; only a private one
    // needs an owner looked up.
    const KovId owner = set->is_public != 0 ? 0 : OwnerOf(s, hit_or_doc, is_hit);
    bool too_long = false;
    KovPrinterOptions* record = BuildRecord(set, owner, &too_long);
    if (record == nullptr) {
        return too_long ? CsSetStatus(&st, CSV_RC_FAILURE, CSV_REASON_OPTIONS_TOO_LONG)
                        : CsNoMemory(s);
    }
    // A set counts as the same when both are public or both private and the names match exactly,
    // case included, so "Fax" and "FAX" are two sets. The comparison uses the record's name, which
    // may have been cut, because the listed names come from records too.
    CsvPrintOptionSet* same = s->print_options.first;
    while (same != nullptr && ((same->is_public != 0) != (set->is_public != 0) ||
                               std::strcmp(same->name, record->name) != 0))
        same = same->next;
    KovCS rc;
    {
        CsRequest running(s);
        // The sets held in the session decide here between changing a stored set and adding a new
        // one.
        rc = same != nullptr ? CsOps().req.printer_options_update(&s->conn, record)
                             : CsOps().req.printer_options_add(&s->conn, record);
    }
    CsConvertReturnCode(&st, s, rc, kCsKindPrinterQuery);
    if (st.rc != CSV_RC_SUCCESS) {
        (void)KovCS_PrinterOptionsFree(record);
        return st;
    }
    if (same != nullptr) {
        (void)KovCS_PrinterOptionsFree(same->record);
        // The set's name still points into the record just freed until FillFromRecord sets it
        // again, so nothing may read it between these lines. The set keeps its address and its
        // place in the list, as the matching name is identical.
        same->record = record;
        FillFromRecord(same);
    } else if (!AddSet(s, record)) {
        (void)KovCS_PrinterOptionsFree(record);
        return CsNoMemory(s);
    }
    return st;
}

// --- Printing --------------------------------------------------------------------------

struct PrintEntry {
    // These pointers are borrowed from the hits or the document, which must stay alive until the
    // print call returns.
    KovApplGroup* group;
    KovAppl* appl;
    KovDoc* doc;
};

// The print list of the running server print on this thread, and its
// cursor: the bulk-print call-back reads it.
struct PrintList {
    std::vector<PrintEntry> entries;
    std::size_t next = 0;
};
// The call-back finds its list here rather than through its first argument, which it ignores.
// Being per thread, prints running on different threads do not disturb each other's cursor.
thread_local PrintList* t_print = nullptr;

int BulkPrintCallback(void*, KovApplGroup** group, KovAppl** appl, KovDoc** doc) {
    // A null document marks the end of the list; group and application are left untouched then.
    // The return value is 0 in both cases, so it does not signal the end.
    if (t_print == nullptr || t_print->next >= t_print->entries.size()) {
        *doc = nullptr;
        return 0;
    }
    const PrintEntry& e = t_print->entries[t_print->next++];
    *group = e.group;
    *appl = e.appl;
    *doc = e.doc;
    return 0;
}

// Filled by position in CsvPrintHits and CsvPrintDoc. All members have the same type, so a changed
// order here compiles without complaint and sends texts under the wrong options.
struct PrintTexts {
    const char* address1;
    const char* address2;
    const char* recipient_fax;
    const char* sender_name;
    const char* sender_company;
    const char* sender_telephone;
    const char* sender_fax;
    const char* cover_page;
    const char* subject;
    const char* notes;
    const char* print_class;
    const char* banner;
    const char* printer_id;
    const char* node;
    const char* writer;
    const char* page_definition;
    const char* form_definition;
    const char* forms;
    const char* routing;
};

// Writes up to six lines of `address` (split at line feeds, a carriage
// return before one dropped; an empty rest after the last adds no line)
// with `set`. The caller's text is only read.
bool WriteLines(char* options, const char* address, char* (*set)(char*, int, const char*)) {
    const std::string text = address;
    std::size_t start = 0;
    // Lines are numbered from 0 to 5, and text after the sixth line is dropped without failing the
    // call. For "A\r\nB\n" the first round writes "A" and moves to index 3, the second writes "B"
    // and moves to 5, the text's length, so the loop ends with two lines.
    for (int n = 0; n < 6 && start < text.size(); ++n) {
        std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        std::size_t cut = stop;
        // A carriage return goes only when a line feed follows it. The test against `start` keeps
        // an empty line from looking at the character before it.
        if (end != std::string::npos && cut > start && text[cut - 1] == '\r') --cut;
        set(options, n, text.substr(start, cut - start).c_str());
        if (!Edited()) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// Writes the options of a print into `options`: false when one would not
// fit.
bool WriteOptions(char* options, bool fax, std::int32_t copies, const PrintTexts& t,
                  const CsvPageRange* ranges) {
    ParmsSetPrtOptionsCopies(options, copies);
    if (!Edited()) return false;
    // The two addresses change meaning with the printer. For a fax they are the recipient's name
    // and company, each as one text; otherwise they are the sender's and the recipient's address,
    // split into lines.
    if (t.address1 != nullptr) {
        if (fax) {
            ParmsSetPrtOptionsRecipientAttn(options, t.address1);
            if (!Edited()) return false;
        } else if (!WriteLines(options, t.address1, ParmsSetPrtOptionsFrom)) {
            return false;
        }
    }
    if (t.address2 != nullptr) {
        if (fax) {
            ParmsSetPrtOptionsRecipientCompany(options, t.address2);
            if (!Edited()) return false;
        } else if (!WriteLines(options, t.address2, ParmsSetPrtOptionsTo)) {
            return false;
        }
    }
    // Pairs each plain text with its setter so that one loop can write and check them. They are
    // written for every printer type, the fax texts included. The notes are missing here because
    // PrintListOn passes them to the request on their own.
    struct Option {
        const char* value;
        char* (*set)(char*, const char*);
    };
    const Option rest[] = {
        {t.recipient_fax, ParmsSetPrtOptionsRecipientFax},
        {t.sender_name, ParmsSetPrtOptionsSenderFrom},
        {t.sender_company, ParmsSetPrtOptionsSenderCompany},
        {t.sender_telephone, ParmsSetPrtOptionsSenderTelephone},
        {t.sender_fax, ParmsSetPrtOptionsSenderFax},
        {t.cover_page, ParmsSetPrtOptionsSenderCoverpage},
        {t.subject, ParmsSetPrtOptionsSenderSubject},
        {t.print_class, ParmsSetPrtOptionsClass},
        {t.banner, ParmsSetPrtOptionsBanner},
        {t.printer_id, ParmsSetPrtOptionsPrinterId},
        {t.node, ParmsSetPrtOptionsNode},
        {t.writer, ParmsSetPrtOptionsWriter},
        {t.page_definition, ParmsSetPrtOptionsPagedef},
        {t.form_definition, ParmsSetPrtOptionsFormdef},
        {t.forms, ParmsSetPrtOptionsForms},
        {t.routing, ParmsSetPrtOptionsRouting},
    };
    for (const Option& o : rest) {
        // A null text means the caller gave no such option, so nothing is written for it. An empty
        // text is still handed to its setter.
        if (o.value == nullptr) continue;
        o.set(options, o.value);
        if (!Edited()) return false;
    }
    // Page ranges are numbered from 1, unlike the address lines, and follow the order of the
    // caller's list. No ranges leaves the option out.
    int n = 1;
    for (const CsvPageRange* r = ranges; r != nullptr; r = r->next, ++n) {
        ParmsSetPrtOptionsPageRange(options, r->start, r->end, n);
        if (!Edited()) return false;
    }
    return true;
}

CsvStatus PrintListOn(CsvServer* s, CsvPrinterItem* printer, PrintList* list, std::int32_t copies,
                      const PrintTexts& texts, const CsvPageRange* ranges) {
    CsvStatus st = CsStatusStart(s);
    Text options = NewOptionsText();
    if (options == nullptr) return CsNoMemory(s);
    // The options are built before the list is looked at, so a text that does not fit is reported
    // even when there is nothing to print.
    if (!WriteOptions(options.get(), printer->type == 'F', copies, texts, ranges))
        return CsSetStatus(&st, CSV_RC_FAILURE, CSV_REASON_OPTIONS_TOO_LONG);
    // An empty list ends here without a request. This also guards front() in the next line, which
    // must not be called on an empty vector.
    if (list->entries.empty()) return st;
    // The group of the first entry chooses the connection, and the whole list is sent over it.
    KovServer* conn = CsGroupServer(s, list->entries.front().group);
    KovCS rc;
    {
        CsRequest running(s);
        // The previous list is put back afterwards, so a print started on this thread while
        // another is running does not lose the outer one's cursor. The pointer must not outlive
        // the call, since the list is a local of the public function.
        PrintList* outer = t_print;
        t_print = list;
        rc = CsOps().req.doc_bulk_print(conn, printer->printer, options.get(), texts.notes,
                                        s->print_group_hits ? 1 : 0, BulkPrintCallback);
        t_print = outer;
    }
    return CsConvertReturnCode(&st, s, rc, kCsKindPrintInfo);
}

// --- Fax information ----------------------------------------------------------------

// The caller's outputs of the fax information, each null or at least its
// text's length plus the terminator.
struct FaxOutputs {
    char* recipient_attn;
    char* recipient_company;
    char* recipient_fax;
    char* sender_name;
    char* sender_company;
    char* sender_telephone;
    char* sender_fax;
    char* cover_page;
};

// Reads the print options stored with a document and gives each requested
// output its text, cut to its size.
CsvStatus GetFaxInfo(CsvServer* s, KovApplGroup* group, KovDoc* doc, const FaxOutputs& out) {
    CsvStatus st = CsStatusStart(s);
    char* raw = nullptr;
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.doc_printer_options(&s->conn, group, doc, &raw);
    }
    // Taken over before the status is checked, so the text is freed on the failure return as well.
    Text options(raw);
    CsConvertReturnCode(&st, s, rc, kCsKindPrintInfo);
    // A failed request returns before any output is written, so the caller's buffers keep what
    // they held.
    if (st.rc != CSV_RC_SUCCESS) return st;
    struct Output {
        char* field;
        std::size_t size;
        char* (*get)(const char*);
    };
    // The sizes include the terminator: 51 gives room for 50 characters, 33 for 32 and 9 for 8.
    // The caller's buffers must be at least this large, as nothing here can check them.
    const Output outputs[] = {
        {out.recipient_attn, 51, ParmsGetPrtOptionsRecipientAttn},
        {out.recipient_company, 51, ParmsGetPrtOptionsRecipientCompany},
        {out.recipient_fax, 33, ParmsGetPrtOptionsRecipientFax},
        {out.sender_name, 51, ParmsGetPrtOptionsSenderFrom},
        {out.sender_company, 51, ParmsGetPrtOptionsSenderCompany},
        {out.sender_telephone, 33, ParmsGetPrtOptionsSenderTelephone},
        {out.sender_fax, 33, ParmsGetPrtOptionsSenderFax},
        {out.cover_page, 9, ParmsGetPrtOptionsSenderCoverpage},
    };
    for (const Output& o : outputs) {
        // The caller passes null for a text it does not want.
        if (o.field == nullptr) continue;
        Text value(options != nullptr ? o.get(options.get()) : nullptr);
        CsCopyCut(o.field, o.size, value.get());
    }
    return st;
}

}  // namespace

// Frees the session's sets only; nothing is deleted on the server. Removing from the end works
// because FreeSet unlinks each set, which moves `last` back until the list is empty.
void DestroyPrtOpts(CsvServer* session) {
    while (session->print_options.last != nullptr) FreeSet(session, session->print_options.last);
    // Also clears the `retrieved` flag, so the next CsvRetrievePrtOpts asks the server again.
    session->print_options = CsList<CsvPrintOptionSet>{};
}

CsvStatus CsvRetrievePrtOpts(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus st = CsStatusStart(s);
    // Once the list has been retrieved, later calls send no request and return the fresh status.
    if (s == nullptr || s->print_options.retrieved) return st;
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.printer_options_query(&s->conn, PrtOptionsQueryCallback);
    }
    CsConvertReturnCode(&st, s, rc, kCsKindPrinterQuery);
    // Set only on success, so a call after a failed one asks the server again.
    if (st.rc == CSV_RC_SUCCESS) s->print_options.retrieved = true;
    return st;
}

CsvStatus CsvSavePrtOpt(CsvServer* session, const CsvPrintOptionSet* set, void* hit_or_doc,
                        int is_hit) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    // The function is noexcept, so an exception leaving it would end the program. It is turned
    // into the out-of-memory status instead.
    try {
        return SavePrtOpt(s, set, hit_or_doc, is_hit);
    } catch (...) {
        return CsNoMemory(s);
    }
}

CsvStatus CsvDeletePrtOpt(CsvPrintOptionSet* handle) noexcept {
    CsvPrintOptionSet* set = Set(handle);
    if (set == nullptr) return CsStatusStart(nullptr);
    // Taken from the set now, because the set may be freed before the session is last used.
    CsvServer* s = set->session;
    CsvStatus st = CsStatusStart(s);
    KovCS rc;
    {
        CsRequest running(s);
        rc = CsOps().req.printer_options_delete(&s->conn, set->record);
    }
    CsConvertReturnCode(&st, s, rc, kCsKindPrinterQuery);
    // The set leaves the list only once the server has deleted it. After success the handle is
    // gone and must not be used again, not even to step to the next set.
    if (st.rc == CSV_RC_SUCCESS) FreeSet(s, set);
    return st;
}

std::int32_t CsvGetNumPrtOpts(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->print_options.count : 0;
}

CsvPrintOptionSet* CsvGetFirstPrtOpt(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr && s->print_options.count > 0 ? s->print_options.first : nullptr;
}

CsvPrintOptionSet* CsvGetLastPrtOpt(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr && s->print_options.count > 0 ? s->print_options.last : nullptr;
}

CsvPrintOptionSet* CsvGetNextPrtOpt(CsvPrintOptionSet* set) noexcept {
    // The handle is checked before its link is read, so null or a foreign struct gives null, just
    // as the end of the list does.
    return Set(set) != nullptr ? set->next : nullptr;
}

CsvPrintOptionSet* CsvGetPrevPrtOpt(CsvPrintOptionSet* set) noexcept {
    return Set(set) != nullptr ? set->prev : nullptr;
}

CsvStatus CsvPrintHits(CsvPrinterItem* handle, CsvHit** hits, std::int32_t count,
                       std::int32_t copies, const char* address1, const char* address2,
                       const char* recipient_fax, const char* sender_name,
                       const char* sender_company, const char* sender_telephone,
                       const char* sender_fax, const char* cover_page, const char* subject,
                       const char* notes, const char* print_class, const char* banner,
                       const char* printer_id, const char* node, const char* writer,
                       const char* page_definition, const char* form_definition, const char* forms,
                       const char* routing) noexcept {
    CsvPrinterItem* printer = CsPrinter(handle);
    if (printer == nullptr) return CsStatusStart(nullptr);
    // The print runs in the session the printer belongs to, which is why the caller passes none.
    CsvServer* s = printer->session;
    try {
        PrintList list;
        // A null array or a count of 0 or less gives an empty list, and null entries are skipped.
        // If nothing remains, PrintListOn checks the options and sends no request.
        for (std::int32_t i = 0; hits != nullptr && i < count; ++i) {
            CsvHit* hit = hits[i];
            if (hit != nullptr) list.entries.push_back({hit->group, hit->appl, hit->doc});
        }
        const PrintTexts texts{
            address1,         address2,        recipient_fax, sender_name, sender_company,
            sender_telephone, sender_fax,      cover_page,    subject,     notes,
            print_class,      banner,          printer_id,    node,        writer,
            page_definition,  form_definition, forms,         routing};
        // Hits are printed whole: page ranges exist only for CsvPrintDoc.
        return PrintListOn(s, printer, &list, copies, texts, nullptr);
    } catch (...) {
        // Growing the list or copying an address text can throw for lack of memory, and this
        // function must not let that out.
        return CsNoMemory(s);
    }
}

CsvStatus CsvPrintDoc(CsvPrinterItem* handle, CsvDoc* doc_handle, std::int32_t copies,
                      const char* address1, const char* address2, const char* recipient_fax,
                      const char* sender_name, const char* sender_company,
                      const char* sender_telephone, const char* sender_fax, const char* cover_page,
                      const char* subject, const char* notes, const char* print_class,
                      const char* banner, const char* printer_id, const char* node,
                      const char* writer, const char* page_definition, const char* form_definition,
                      const char* forms, const char* routing, const CsvPageRange* ranges) noexcept {
    CsvPrinterItem* printer = CsPrinter(handle);
    CsvDoc* doc = CsDoc(doc_handle);
    if (printer == nullptr || doc == nullptr) return CsStatusStart(nullptr);
    CsvServer* s = printer->session;
    try {
        PrintList list;
        // The entry points at the record inside the open document, so the document must stay open
        // for the whole call.
        list.entries.push_back({doc->group, doc->appl, &doc->doc});
        const PrintTexts texts{
            address1,         address2,        recipient_fax, sender_name, sender_company,
            sender_telephone, sender_fax,      cover_page,    subject,     notes,
            print_class,      banner,          printer_id,    node,        writer,
            page_definition,  form_definition, forms,         routing};
        return PrintListOn(s, printer, &list, copies, texts, ranges);
    } catch (...) {
        return CsNoMemory(s);
    }
}

CsvStatus CsvGetFaxInfoForDoc(CsvDoc* doc_handle, char* recipient_attn, char* recipient_company,
                              char* recipient_fax, char* sender_name, char* sender_company,
                              char* sender_telephone, char* sender_fax, char* cover_page) noexcept {
    CsvDoc* doc = CsDoc(doc_handle);
    if (doc == nullptr) return CsStatusStart(nullptr);
    // The outputs are matched by position with FaxOutputs, so the order here has to follow its
    // members.
    return GetFaxInfo(doc->session, doc->group, &doc->doc,
                      {recipient_attn, recipient_company, recipient_fax, sender_name,
                       sender_company, sender_telephone, sender_fax, cover_page});
}

CsvStatus CsvGetFaxInfoForHit(CsvServer* session, CsvHit* hit, char* recipient_attn,
                              char* recipient_company, char* recipient_fax, char* sender_name,
                              char* sender_company, char* sender_telephone, char* sender_fax,
                              char* cover_page) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    // With a valid session the missing hit is reported as a refused call of that session, unlike
    // the session-less status above.
    if (hit == nullptr) return CsRefused(s, kCsKindPrintInfo);
    return GetFaxInfo(s, hit->self->group, hit->self->doc,
                      {recipient_attn, recipient_company, recipient_fax, sender_name,
                       sender_company, sender_telephone, sender_fax, cover_page});
}

void CsvSetGroupHitsDuringServerPrint(CsvServer* session, int group) noexcept {
    // Any non-zero value switches it on. PrintListOn reads the flag at each print, so a change
    // applies from the next one.
    if (CsvServer* s = CsSession(session)) s->print_group_hits = group != 0;
}
