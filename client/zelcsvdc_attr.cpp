// The page index a large object's descriptor carries for an open document:
// its attribute names, the values of one attribute with their pages, the
// page identifier of a page and the attribute value in effect at a page;
// the server-side text search over the document's segments (find lists);
// and the document-retrieved message of a hit written to the system log.
//
// The descriptor's texts are in its own code page. The first
// CsvGetFirstDocAttribute of a document converts them to the application's
// (the session keeps one converter and reopens it for another code page):
// attribute names are replaced in the descriptor, page texts are replaced
// by copies the document holds (zelcsvdc.h, held_texts), because the
// reader keeps the originals in its page blocks. Documents that share a
// descriptor share its conversion.

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "client/zelcsv_ops.h"
#include "client/zelcsvdc.h"
#include "client/zelcsvht.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_largeobjects.h"

namespace {

// Capability bit of a connection that writes a document-retrieved message
// for its client.
constexpr KovConnectFlags1 kLogDocGet = 0x800000;
// The message row of a document retrieval, and the source name the log
// line carries.
constexpr int kDocGetMessage = 49;
constexpr const char* kSourceName = "zelcsvdc";

const KovLargeObject* Descriptor(const CsvDoc* doc) {
    return doc != nullptr ? doc->large_object : nullptr;
}

// The number of values of a page entry.
unsigned ValueCount(const KovLargeObjectPageInfo* entry) {
    return static_cast<unsigned char>(entry->kind);
}

// Keeps a converted page text for the document to free.
bool Hold(CsvDoc* doc, char* text) {
    void* grown = std::realloc(doc->held_texts, (doc->held_count + 1) * sizeof(char*));
    if (grown == nullptr) return false;
    doc->held_texts = static_cast<char**>(grown);
    doc->held_texts[doc->held_count++] = text;
    return true;
}

// `*text` converted with the session's converter: a name of the descriptor
// is replaced (freed by the descriptor), a page text is replaced by a copy
// the document holds. False when it cannot be converted.
bool Convert(CsvDoc* doc, char** text, bool page_text) {
    if (*text == nullptr) return true;
    char* out = nullptr;
    std::size_t length = 0;
    if (KovICU_ConvertAndAlloc(doc->session->converter, *text, std::strlen(*text), &out, &length) !=
            0 ||
        out == nullptr) {
        return false;
    }
    // The converted bytes come without a terminator.
    char* converted = static_cast<char*>(std::malloc(length + 1));
    if (converted != nullptr) {
        std::memcpy(converted, out, length);
        converted[length] = '\0';
    }
    std::free(out);
    if ((out = converted) == nullptr) return false;
    if (page_text) {
        if (!Hold(doc, out)) {
            std::free(out);
            return false;
        }
    } else {
        std::free(*text);
    }
    *text = out;
    return true;
}

// Whether another open document holding the descriptor converted it.
bool ConvertedBySharer(const CsvDoc* doc) {
    for (CsvDoc* d = doc->session->open_docs.first; d != nullptr; d = d->next) {
        if (d != doc && d->large_object == doc->large_object && d->texts_converted) return true;
    }
    return false;
}

// Converts the descriptor's texts to the application's code page, once
// per descriptor; false when the converter or a text fails.
bool ConvertTexts(CsvDoc* doc) {
    if (doc->texts_converted) return true;
    if (ConvertedBySharer(doc)) {
        doc->texts_converted = true;
        return true;
    }
    KovLargeObject* lo = doc->large_object;
    CsvServer* s = doc->session;
    const std::int32_t from = static_cast<std::int32_t>(lo->value3);
    if (s->converter != nullptr && s->converter_codepage != from) {
        KovICU_Term(s->converter);
        s->converter = nullptr;
    }
    if (s->converter == nullptr) {
        if (KovICU_Init(CsGlobals().icu, from, CsGlobals().gui_codepage, &s->converter) != 0) {
            s->converter = nullptr;
            s->converter_codepage = 0;
            return false;
        }
        s->converter_codepage = from;
    }
    for (int i = 0; i < lo->idx_count; ++i) {
        if (!Convert(doc, &lo->idx_names[i], false)) return false;
    }
    for (std::uint32_t e = 0; e < lo->page_count; ++e) {
        KovLargeObjectPageInfo* entry = KovCS_LargeObjectPage(lo, e);
        if (entry == nullptr) break;
        if (doc->page_identifiers != 0 && !Convert(doc, &entry->text, true)) return false;
        for (unsigned v = 0; v < ValueCount(entry); ++v) {
            if (!Convert(doc, &entry->page_value[v].text, true)) return false;
        }
    }
    doc->texts_converted = true;
    return true;
}

// Fills `out` from value `v` of page entry `entry`.
void Fill(CsvAttributeValue* out, const KovLargeObjectPageInfo* entry, unsigned v) {
    out->text = entry->page_value[v].text;
    out->page = entry->value;
    out->number = entry->page_value[v].value;
}

}  // namespace

void CsReleaseHeldTexts(CsvDoc* doc, CsvDoc* heir) {
    if (heir != nullptr && doc->held_count > 0) {
        // A text the heir cannot take stays unfreed rather than leave the
        // descriptor pointing at freed memory.
        for (std::uint32_t i = 0; i < doc->held_count; ++i) (void)Hold(heir, doc->held_texts[i]);
        heir->texts_converted = heir->texts_converted || doc->texts_converted;
    } else {
        for (std::uint32_t i = 0; i < doc->held_count; ++i) std::free(doc->held_texts[i]);
    }
    std::free(doc->held_texts);
    doc->held_texts = nullptr;
    doc->held_count = 0;
}

// --- Attributes ------------------------------------------------------------------------

std::int32_t CsvGetNumDocAttributes(CsvDoc* doc) noexcept {
    const KovLargeObject* lo = Descriptor(CsDoc(doc));
    return lo != nullptr ? lo->idx_count : 0;
}

const char* CsvGetFirstDocAttribute(CsvDoc* doc) noexcept {
    CsvDoc* d = CsDoc(doc);
    const KovLargeObject* lo = Descriptor(d);
    if (lo == nullptr) return nullptr;
    d->attr_index = 0;
    if (!ConvertTexts(d)) return nullptr;
    return lo->idx_count > 0 ? lo->idx_names[0] : nullptr;
}

const char* CsvGetNextDocAttribute(CsvDoc* doc) noexcept {
    CsvDoc* d = CsDoc(doc);
    const KovLargeObject* lo = Descriptor(d);
    if (lo == nullptr || d->attr_index + 1 >= lo->idx_count) return nullptr;
    ++d->attr_index;
    return lo->idx_names[d->attr_index];
}

CsvAttributeValue* CsvGetFirstDocAttributeValue(CsvDoc* doc, const char* name) noexcept {
    CsvDoc* d = CsDoc(doc);
    const KovLargeObject* lo = Descriptor(d);
    if (lo == nullptr || name == nullptr) return nullptr;
    for (int i = 0; i < lo->idx_count; ++i) {
        if (lo->idx_names[i] != nullptr && std::strcmp(lo->idx_names[i], name) == 0) {
            d->attr_index = static_cast<std::uint8_t>(i);
            d->attr_value = -1;
            d->attr_entry = 0;
            return CsvGetNextDocAttributeValue(d);
        }
    }
    return nullptr;
}

CsvAttributeValue* CsvGetNextDocAttributeValue(CsvDoc* doc) noexcept {
    CsvDoc* d = CsDoc(doc);
    const KovLargeObject* lo = Descriptor(d);
    if (lo == nullptr) return nullptr;
    while (d->attr_entry >= 0 && static_cast<std::uint64_t>(d->attr_entry) < lo->page_count) {
        const KovLargeObjectPageInfo* entry =
            KovCS_LargeObjectPage(lo, static_cast<std::uint32_t>(d->attr_entry));
        if (entry == nullptr) break;
        for (unsigned v = static_cast<unsigned>(d->attr_value + 1); v < ValueCount(entry); ++v) {
            if (static_cast<unsigned char>(entry->page_value[v].kind) == d->attr_index) {
                d->attr_value = static_cast<std::int32_t>(v);
                Fill(&d->session->attr_value, entry, v);
                return &d->session->attr_value;
            }
        }
        ++d->attr_entry;
        d->attr_value = -1;
    }
    return nullptr;
}

// --- Pages --------------------------------------------------------------------------------

const char* CsvGetPageIdentifierForPage(CsvDoc* doc, std::uint32_t page) noexcept {
    CsvDoc* d = CsDoc(doc);
    const KovLargeObject* lo = Descriptor(d);
    if (lo == nullptr || d->page_identifiers == 0 || page < 1 || page > lo->value1 ||
        lo->page_count == 0) {
        return nullptr;
    }
    const std::uint64_t entries = lo->page_count;
    std::uint64_t at = entries * (page - 1) / lo->value1;
    if (at >= entries) at = entries - 1;
    const KovLargeObjectPageInfo* entry = KovCS_LargeObjectPage(lo, static_cast<std::uint32_t>(at));
    if (entry == nullptr) return nullptr;
    if (entry->value < page) {
        for (++at; at < entries; ++at) {
            entry = KovCS_LargeObjectPage(lo, static_cast<std::uint32_t>(at));
            if (entry == nullptr || entry->value > page) return nullptr;
            if (entry->value == page) return entry->text;
        }
        return nullptr;
    }
    while (entry->value > page) {
        if (at == 0) return nullptr;
        entry = KovCS_LargeObjectPage(lo, static_cast<std::uint32_t>(--at));
        if (entry == nullptr || entry->value < page) return nullptr;
    }
    return entry->text;
}

int CsvGetAttributeAndValueForPage(CsvDoc* doc, std::uint32_t page, const char** name,
                                   CsvAttributeValue* value) noexcept {
    CsvDoc* d = CsDoc(doc);
    const KovLargeObject* lo = Descriptor(d);
    if (lo == nullptr || lo->page_count == 0) return 0;
    // The first entry that starts a block at or after the page, else the
    // last entry; then back to the last entry at or before the page.
    const std::uint32_t step = lo->pages_per_block != 0 ? lo->pages_per_block : 1;
    std::uint32_t at = lo->page_count - 1;
    for (std::uint32_t b = 0; b < lo->page_count; b += step) {
        const KovLargeObjectPageInfo* entry = KovCS_LargeObjectPage(lo, b);
        if (entry != nullptr && entry->value >= page) {
            at = b;
            break;
        }
    }
    const KovLargeObjectPageInfo* entry = KovCS_LargeObjectPage(lo, at);
    while (entry != nullptr && entry->value > page) {
        if (at == 0) return 0;
        entry = KovCS_LargeObjectPage(lo, --at);
    }
    if (entry == nullptr || ValueCount(entry) == 0) return 0;
    const unsigned last = ValueCount(entry) - 1;
    const unsigned index = static_cast<unsigned char>(entry->page_value[last].kind);
    if (name != nullptr) {
        *name = static_cast<int>(index) < lo->idx_count ? lo->idx_names[index] : nullptr;
    }
    if (value != nullptr) Fill(value, entry, last);
    return 1;
}

// --- Find lists and the retrieval message --------------------------------------------------

CsvStatus CsvCreateFindList(CsvServer* session, CsvDoc* doc, const char* text, int,
                            std::uint32_t first_segment, char option, KovFoundLine** lines,
                            std::uint32_t* size) noexcept {
    CsvServer* s = CsSession(session);
    CsvDoc* d = CsDoc(doc);
    if (lines != nullptr) *lines = nullptr;
    if (size != nullptr) *size = 0;
    if (s == nullptr || d == nullptr || text == nullptr || lines == nullptr || size == nullptr) {
        return CsRefused(s, kCsKindSearch);
    }
    try {
        CsvStatus st = CsStatusStart(s);
        std::string term = text;
        KovTextSearch search{0, term.data(), nullptr};
        d->res_handle.comp_type = 'N';
        CsvStorageSetItem* item = CsGetStorageSet(s, d->group);
        KovCS rc = 0;
        {
            CsRequest running(s);
            rc = CsOps().req.large_object_search(&s->conn, d->group, d->appl, 1, first_segment,
                                                 item != nullptr ? item->set : nullptr, &d->doc,
                                                 &d->res_handle,
                                                 d->appl != nullptr ? d->appl->doc_type : 'A', 'N',
                                                 &search, option, d->large_object, lines, size);
        }
        return CsConvertReturnCode(&st, s, rc, kCsKindSearch);
    } catch (...) {
        return CsNoMemory(s);
    }
}

namespace {

int HandleMsg(KovServer* server, KovDocHandle* handle, int kind, ...) {
    std::va_list args;
    va_start(args, kind);
    const int rc = CsOps().handle_msgv(server, kDocGetMessage, handle, 'D', nullptr, kind, args);
    va_end(args);
    return rc;
}

}  // namespace

CsvStatus CsvLogDocGetToSystemLog(CsvServer* session, CsvHit* hit) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || hit == nullptr || hit->self != hit || hit->doc == nullptr ||
        hit->group == nullptr) {
        return CsRefused(s, kCsKindDocGet);
    }
    CsvStatus st = CsStatusStart(s);
    char fields[kKovCSLogFieldsSize] = {};
    KovCSP_LogFields(hit->group, hit->doc, fields);
    const KovAppl* appl = hit->appl;
    s->conn.conn.flags1 |= kLogDocGet;
    const int rc =
        HandleMsg(&s->conn, hit->doc->handle, 'S', hit->group->name, 'I',
                  static_cast<int>(hit->group->agid), 'S', appl != nullptr ? appl->name : "", 'I',
                  appl != nullptr ? static_cast<int>(appl->aid) : 0, 'S', "", 'S', "0", 'S',
                  "-Wexo-", 'D', 0.0, 'S', fields, 'S', kSourceName, 'I', __LINE__, 'V');
    s->conn.conn.flags1 &= ~kLogDocGet;
    return CsConvertReturnCode(&st, s, rc, kCsKindDocGet);
}
