// Logical views of open documents: listing the application's and the
// user's views, reading one into a CsvLogView, and saving, deleting and
// choosing the default of the user's views.
//
// Views are sections of parameter texts: the application's text holds the
// public ones, the user's text for the application (kept in the session's
// CsvUserView, stored on the server with the user's per-application record)
// the private ones. Every change edits a full-size copy of the user's text,
// stores it, and only then puts it in place (SwitchViewBuffers), so that a
// failure leaves the text the session holds as it was. Letters of the API
// and codes of the text are turned into each other by the tables below.

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "client/zelcsv_ops.h"
#include "client/zelcsvdc.h"
#include "content/zelparms.h"
#include "zelcsv/csv_perms.h"

namespace {

// One property's letters and codes, in pairs; what an unknown letter saves
// as and what an unknown code reads as.
struct CodeTable {
    const char* letters;
    std::initializer_list<int> codes;
    int save_default;
    char read_default;
};

const CodeTable kBackground{"BGLORXY", {2, 5, 4, 9, 3, 11, 6}, 1, 'W'};
const CodeTable kHeading{"BGLORWY", {2, 5, 4, 9, 3, 1, 6}, 10, 'D'};
const CodeTable kSelectedArea{"BGLORW", {2, 5, 4, 9, 3, 1}, 6, 'Y'};
const CodeTable kImageColour{"BCGLMNORWY", {2, 8, 5, 4, 7, 0, 9, 3, 1, 6}, 10, 'D'};
const CodeTable kIntensity{"LN", {1, 2}, 0, 'M'};
const CodeTable kFidelity{"2CDW", {4, 2, 3, 1}, 0, 'L'};
const CodeTable kOverstrike{"MF", {1, 2}, 0, 'S'};

int ToCode(const CodeTable& t, char letter) {
    const int* code = t.codes.begin();
    for (const char* l = t.letters; *l != '\0'; ++l, ++code) {
        if (*l == letter) return *code;
    }
    return t.save_default;
}

char ToLetter(const CodeTable& t, int code) {
    const int* c = t.codes.begin();
    for (const char* l = t.letters; *l != '\0'; ++l, ++c) {
        if (*c == code) return *l;
    }
    return t.read_default;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

const char* PrivateText(const CsvDoc* doc) {
    return doc->user_view != nullptr && doc->user_view->text != nullptr ? doc->user_view->text : "";
}

const char* PublicText(const CsvDoc* doc) {
    return doc->appl != nullptr ? doc->appl->fixed_view : nullptr;
}

// `name` cut to the longest view name.
void CutName(char (&to)[CSV_LOG_VIEW_NAME_MAX + 1], const char* name) {
    CsCopyCut(to, sizeof to, name);
}

// The view names of `text` (at most PARMS_MAX_VIEWS), or none.
struct ViewNames {
    Owned<char*> block;
    int count = 0;
    explicit ViewNames(const char* text) {
        if (text == nullptr) return;
        count = ParmsGetNumViews(text);
        if (count > PARMS_MAX_VIEWS) count = PARMS_MAX_VIEWS;
        if (count > 0) block.reset(ParmsGetViewNames(text));
        if (block == nullptr) count = 0;
    }
    const char* operator[](int i) const { return block.get()[i]; }
    // The listed name equal to `name` without regard to case, or null.
    const char* Find(const char* name) const {
        for (int i = 0; i < count; ++i) {
            if (strcasecmp((*this)[i], name) == 0) return (*this)[i];
        }
        return nullptr;
    }
};

// The text of the view `record` names (the application's or the user's),
// when the view exists there; the name as the text lists it into `name`.
// Null otherwise.
const char* GetBufferForLogicalView(const CsvDoc* doc, const CsvLogViewName* record,
                                    char (&name)[CSV_LOG_VIEW_NAME_MAX + 1]) {
    CutName(name, record->name);
    const char* text = record->is_public != 0 ? PublicText(doc) : PrivateText(doc);
    if (text == nullptr) return nullptr;
    const ViewNames names(text);
    const char* listed = names.Find(name);
    if (listed == nullptr) return nullptr;
    CutName(name, listed);
    return text;
}

void ResetView(CsvLogView* v) {
    *v = CsvLogView{};
    v->zoom = 100;
    v->copy_group = 1;
    v->contrast = 128;
    v->brightness = 128;
    v->grey_scale = 'S';
    v->background = 'W';
    v->heading = 'D';
    v->selected_area = 'Y';
    v->image_colour = 'B';
    v->image_intensity = 'M';
    v->text_fidelity = 'L';
    v->overstrike = 'S';
    v->display_count = -1;
}

// Reads view `name` of `text` into `v` (name and public flag already set).
void BuildLogicalView(const CsvDoc* doc, const char* text, const char* name, CsvLogView* v) {
    v->zoom = ParmsGetViewZoom(text, name);
    v->copy_group = ParmsGetViewCopyGroup(text, name);
    v->contrast = ParmsGetViewContrast(text, name);
    v->brightness = ParmsGetViewBrightness(text, name);
    v->grey_scale = ParmsGetViewGrayscale(text, name) != 0 ? 'C' : 'S';
    v->background = ToLetter(kBackground, ParmsGetViewBackgroundColor(text, name));
    v->heading = ToLetter(kHeading, ParmsGetViewHeadingColor(text, name));
    v->selected_area = ToLetter(kSelectedArea, ParmsGetViewSelectedAreaColor(text, name));
    v->image_colour = ToLetter(kImageColour, ParmsGetViewImageColor(text, name));
    v->image_intensity = ToLetter(kIntensity, ParmsGetViewImageIntensity(text, name));
    v->text_fidelity = ToLetter(kFidelity, ParmsGetViewTextFidelity(text, name));
    v->overstrike = ToLetter(kOverstrike, ParmsGetViewOverstrike(text, name));
    v->lock_header_rows = static_cast<unsigned char>(ParmsGetViewLockHeaderRows(text, name));
    v->locked_fields = 0;
    v->display_count = 0;
    if (doc->field_count < 1) return;
    v->locked_fields = ParmsGetViewNumLockedFields(text, name);
    Owned<int> order(ParmsGetViewFieldDisplayOrder(text, name));
    int n = 0;
    while (order != nullptr && n < CSV_LOG_VIEW_MAX_FIELDS && order.get()[n] >= 0) {
        v->display_order[n] = order.get()[n];
        ++n;
    }
    v->display_count = n > 0 ? n : -1;
}

// Reads the view `record` names into `v`: 1, or 0 when there is none.
int ReadView(const CsvDoc* doc, const CsvLogViewName* record, CsvLogView* v) {
    char name[CSV_LOG_VIEW_NAME_MAX + 1];
    const char* text = GetBufferForLogicalView(doc, record, name);
    if (text == nullptr) return 0;
    ResetView(v);
    std::memcpy(v->name, name, sizeof name);
    v->is_public = record->is_public != 0;
    if (name[0] != '\0') BuildLogicalView(doc, text, name, v);
    return 1;
}

// A full-size working copy of the user's text, or null.
Owned<char> WorkingCopy(const char* text) {
    Owned<char> copy(static_cast<char*>(std::calloc(PARMS_BUFFER_SIZE, 1)));
    if (copy == nullptr) return copy;
    const std::size_t length = std::strlen(text);
    if (length >= PARMS_BUFFER_SIZE) return nullptr;
    std::memcpy(copy.get(), text, length + 1);
    return copy;
}

bool IsDefault(const char* text, const char* name) {
    Owned<char> current(ParmsGetDefaultViewName(text));
    return current != nullptr && strcasecmp(current.get(), name) == 0;
}

// Puts `text` in place of the user's text of the document's application.
void SwitchViewBuffers(CsvDoc* doc, Owned<char> text) {
    CsvUserView* uv = doc->user_view;
    KovAppl* appl = uv->appl;
    std::free(appl->id_appl.user_view);  // the entry's text too: they are one
    appl->id_appl.user_view = uv->text = text.release();
    uv->created_empty = false;
}

// Stores `text` as the user's text on the server, and on success puts it in
// place. The status of the store, converted with the view kind.
CsvStatus Store(CsvDoc* doc, CsvStatus* st, Owned<char> text) {
    CsvServer* s = doc->session;
    ParmsFixBuffer(text.get(), CsGlobals().gui_codepage);
    CsvUserView* uv = doc->user_view;
    KovIdAppl row = uv->appl->id_appl;
    row.user_view = text.get();
    KovServer* owner = doc->group != nullptr ? doc->group->owner : nullptr;
    const KovId user =
        owner != nullptr && owner->sec_id != nullptr ? owner->sec_id->user : s->user_number;
    row.id = user;
    const KovAgid agid = doc->group != nullptr ? doc->group->agid : 0;
    KovCS rc;
    {
        CsRequest running(s);
        rc = (uv->created_empty ? CsOps().req.appl_id_add : CsOps().req.appl_id_update)(
            &s->conn, agid, owner, uv->appl->aid, &row, user);
    }
    CsConvertReturnCode(st, s, rc, kCsKindLogView);
    if (st->rc == CSV_RC_SUCCESS) SwitchViewBuffers(doc, std::move(text));
    return *st;
}

// Whether the last edit of a parameter text was made.
bool Edited() {
    return ParmsLastEditResult() == PARMS_OK;
}

// Writes every property of `v` into view `name` of `text`.
bool WriteView(char* text, const char* name, const CsvLogView* v) {
    struct Number {
        char* (*set)(char*, const char*, int);
        int value;
    };
    const Number numbers[] = {
        {ParmsSetViewZoom, v->zoom},
        {ParmsSetViewCopyGroup, v->copy_group},
        {ParmsSetViewContrast, v->contrast},
        {ParmsSetViewBrightness, v->brightness},
        {ParmsSetViewGrayscale, v->grey_scale != 'S' ? 1 : 0},
        {ParmsSetViewBackgroundColor, ToCode(kBackground, v->background)},
        {ParmsSetViewHeadingColor, ToCode(kHeading, v->heading)},
        {ParmsSetViewSelectedAreaColor, ToCode(kSelectedArea, v->selected_area)},
        {ParmsSetViewImageColor, ToCode(kImageColour, v->image_colour)},
        {ParmsSetViewImageIntensity, ToCode(kIntensity, v->image_intensity)},
        {ParmsSetViewTextFidelity, ToCode(kFidelity, v->text_fidelity)},
        {ParmsSetViewOverstrike, ToCode(kOverstrike, v->overstrike)},
        {ParmsSetViewLockHeaderRows, v->lock_header_rows},
        {ParmsSetViewNumLockedFields, v->locked_fields},
    };
    for (const Number& n : numbers) {
        n.set(text, name, n.value);
        if (!Edited()) return false;
    }
    int count = v->display_count < 1 ? 0 : v->display_count;
    if (count > CSV_LOG_VIEW_MAX_FIELDS) count = CSV_LOG_VIEW_MAX_FIELDS;
    ParmsSetViewFieldDisplayOrder(text, name, count, v->display_order);
    return Edited();
}

CsvStatus Refused(CsvStatus* st) {
    return CsSetStatus(st, CSV_RC_FAILURE, CSV_REASON_VIEW_REFUSED);
}

template <typename Call>
CsvStatus Guarded(CsvDoc* handle, Call call) noexcept {
    CsvDoc* doc = CsDoc(handle);
    if (doc == nullptr || doc->user_view == nullptr) return CsStatusStart(nullptr);
    try {
        return call(doc);
    } catch (...) {
        return CsNoMemory(doc->session);
    }
}

CsvStatus SaveLogView(CsvDoc* doc, const CsvLogView* v) {
    CsvServer* s = doc->session;
    CsvStatus st = CsStatusStart(s);
    if (v->is_public != 0 || CsvPermToCreatePrivateLogViews(doc) == 0) return Refused(&st);
    char name[CSV_LOG_VIEW_NAME_MAX + 1];
    CutName(name, v->name);
    const char* current = PrivateText(doc);
    const ViewNames names(current);
    const char* listed = names.Find(name);
    bool was_default = false;
    if (listed != nullptr) {
        was_default = IsDefault(current, name);
    } else if (ParmsGetNumViews(current) >= CSV_MAX_PRIVATE_LOG_VIEWS) {
        s->inserts.insert[0].value.number = CSV_MAX_PRIVATE_LOG_VIEWS;
        s->inserts.insert[0].kind = CSV_INSERT_NUMBER;
        return CsSetStatus(&st, CSV_RC_FAILURE, CSV_REASON_TOO_MANY_VIEWS);
    }
    Owned<char> text = WorkingCopy(current);
    if (text == nullptr) return Refused(&st);
    if (listed != nullptr) {
        ParmsDeleteView(text.get(), listed);
        if (!Edited()) return Refused(&st);
    }
    ParmsAddView(text.get(), name);
    if (!Edited()) return Refused(&st);
    if (was_default) ParmsSetDefaultView(text.get(), name);
    if (!Edited() || !WriteView(text.get(), name, v)) return Refused(&st);
    return Store(doc, &st, std::move(text));
}

}  // namespace

CsvUserView* CsUserViewFor(CsvServer* s, const KovApplGroup* group, KovAppl* appl) {
    const std::int64_t agid = group != nullptr ? group->agid : 0;
    for (CsvUserView* uv = s->user_views.first; uv != nullptr; uv = uv->next) {
        if (uv->agid == agid && uv->aid == appl->aid) return uv;
    }
    auto* uv = static_cast<CsvUserView*>(std::calloc(1, sizeof(CsvUserView)));
    if (uv == nullptr) return nullptr;
    if (appl->id_appl.user_view == nullptr) {
        if ((appl->id_appl.user_view = static_cast<char*>(std::calloc(1, 1))) == nullptr) {
            std::free(uv);
            return nullptr;
        }
        uv->created_empty = true;
    }
    uv->appl = appl;
    uv->agid = agid;
    uv->aid = appl->aid;
    uv->text = appl->id_appl.user_view;
    CsLinkLast(&s->user_views, uv);
    return uv;
}

void DestroyUserViews(CsvServer* session) {
    CsvUserView* uv = session->user_views.first;
    while (uv != nullptr) {
        CsvUserView* next = uv->next;
        std::free(uv);  // the text is the application record's
        uv = next;
    }
    session->user_views = CsList<CsvUserView>{};
}

std::int32_t CsvGetNumPrivateLogViews(CsvDoc* handle) noexcept {
    CsvDoc* doc = CsDoc(handle);
    return doc != nullptr ? ParmsGetNumViews(PrivateText(doc)) : 0;
}

std::int32_t CsvGetNumPublicLogViews(CsvDoc* handle) noexcept {
    CsvDoc* doc = CsDoc(handle);
    return doc != nullptr && PublicText(doc) != nullptr ? ParmsGetNumViews(PublicText(doc)) : 0;
}

std::int32_t CsvGetNumLogViews(CsvDoc* doc) noexcept {
    return CsvGetNumPrivateLogViews(doc) + CsvGetNumPublicLogViews(doc);
}

void CsvGetLogViewNames(CsvDoc* handle, CsvLogViewName* out) noexcept {
    CsvDoc* doc = CsDoc(handle);
    if (doc == nullptr || out == nullptr) return;
    try {
        for (const bool is_public : {true, false}) {
            const ViewNames names(is_public ? PublicText(doc) : PrivateText(doc));
            for (int i = 0; i < names.count; ++i, ++out) {
                *out = CsvLogViewName{};
                CutName(out->name, names[i]);
                out->is_public = is_public;
            }
        }
    } catch (...) {
    }
}

int CsvGetLogView(CsvDoc* handle, const CsvLogViewName* name, CsvLogView* view) noexcept {
    CsvDoc* doc = CsDoc(handle);
    if (doc == nullptr || name == nullptr) return 0;
    return ReadView(doc, name, view != nullptr ? view : &doc->view);
}

void CsvGetResetLogView(CsvDoc* handle, CsvLogView* view) noexcept {
    CsvDoc* doc = CsDoc(handle);
    if (view == nullptr && doc == nullptr) return;
    ResetView(view != nullptr ? view : &doc->view);
}

void CsvGetDefaultLogView(CsvDoc* handle, CsvLogView* view, int ignore_private) noexcept {
    CsvDoc* doc = CsDoc(handle);
    if (doc == nullptr) return;
    CsvLogView* v = view != nullptr ? view : &doc->view;
    CsvLogViewName wanted{};
    if (ignore_private == 0) {
        Owned<char> name(ParmsGetDefaultViewName(PrivateText(doc)));
        if (name != nullptr && name.get()[0] != '\0') {
            CutName(wanted.name, name.get());
            if (ReadView(doc, &wanted, v) == 0) ResetView(v);
            return;
        }
    }
    const char* pub = PublicText(doc);
    Owned<char> name(pub != nullptr ? ParmsGetDefaultViewName(pub) : nullptr);
    if (name == nullptr || name.get()[0] == '\0') {
        ResetView(v);
        return;
    }
    CutName(wanted.name, name.get());
    wanted.is_public = 1;
    if (ReadView(doc, &wanted, v) == 0) ResetView(v);
}

CsvStatus CsvSaveLogView(CsvDoc* handle, const CsvLogView* view) noexcept {
    return Guarded(
        handle, [&](CsvDoc* doc) { return SaveLogView(doc, view != nullptr ? view : &doc->view); });
}

CsvStatus CsvDeleteLogView(CsvDoc* handle, const CsvLogViewName* record) noexcept {
    return Guarded(handle, [&](CsvDoc* doc) {
        CsvServer* s = doc->session;
        CsvStatus st = CsStatusStart(s);
        char name[CSV_LOG_VIEW_NAME_MAX + 1];
        if (record == nullptr || record->is_public != 0 ||
            CsvPermToDeletePrivateLogViews(doc) == 0 ||
            GetBufferForLogicalView(doc, record, name) == nullptr)
            return Refused(&st);
        const bool was_default = IsDefault(PrivateText(doc), name);
        Owned<char> text = WorkingCopy(PrivateText(doc));
        if (text == nullptr) return Refused(&st);
        ParmsDeleteView(text.get(), name);
        if (!Edited()) return Refused(&st);
        if (Store(doc, &st, std::move(text)).rc != CSV_RC_SUCCESS || !was_default) return st;
        CsCopyCut(s->insert_text, sizeof s->insert_text, name);
        CsSetInsertText(s, 0, s->insert_text);
        return CsSetStatus(&st, CSV_RC_VIEW_REFUSED, CSV_REASON_DEFAULT_VIEW_DELETED);
    });
}

CsvStatus CsvSetDefaultLogView(CsvDoc* handle, int clear, const CsvLogViewName* record) noexcept {
    return Guarded(handle, [&](CsvDoc* doc) {
        CsvStatus st = CsStatusStart(doc->session);
        if (CsvPermToChangeDefaultLogView(doc) == 0) return Refused(&st);
        char name[CSV_LOG_VIEW_NAME_MAX + 1] = "";
        if (clear == 0) {
            if (record == nullptr || record->is_public != 0 ||
                GetBufferForLogicalView(doc, record, name) == nullptr)
                return Refused(&st);
        }
        Owned<char> text = WorkingCopy(PrivateText(doc));
        if (text == nullptr) return Refused(&st);
        ParmsSetDefaultView(text.get(), name);
        if (!Edited()) return Refused(&st);
        return Store(doc, &st, std::move(text));
    });
}

CsvStatus CsvAddUpdateViewFromBuffer(CsvDoc* handle, const char* source) noexcept {
    return Guarded(handle, [&](CsvDoc* doc) {
        CsvStatus st = CsStatusStart(doc->session);
        // The caller's text is copied before the header fix-up, which
        // rewrites in place: a text in read-only memory must stay untouched.
        Owned<char> text = WorkingCopy(source != nullptr ? source : "");
        if (text == nullptr) return Refused(&st);
        return Store(doc, &st, std::move(text));
    });
}
