// Server print and bulk text search (zelcssm_print.h): collecting the
// documents into print file records, the resources at the head of each
// file, the run of the bulk retrieval engine with this unit's writer,
// and the search or the submission with its control file and report.
//
// The pages a print asks for are extracted document by document (the
// writer counts each document's bytes in its file), so that a document
// whose pages cannot be extracted is left out with those after it while
// the documents before it are printed, and the report tells them apart.
//
// A large object gets a file of its own. Its data opens with its
// descriptor, which the request layer's reader takes; once the first run
// is done each further segment becomes an entry behind it in that file
// (a copy of the document with the segment's handle) and the engine runs
// again in supplier order. Only complete files are printed.
//
// The files themselves (names, exclusive creation, side files, the PDF
// conversion and the print command) are zelcssm_print_files.cpp's.

#include "storage/zelcssm_print.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/zelparms.h"
#include "platform/zelmsgs.h"
#include "platform/zelsettings.h"
#include "server/zelcs_core.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_bulk.h"
#include "storage/zelcssm_bulklog.h"
#include "storage/zelcssm_print_int.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdrcs_doc.h"

namespace {

using namespace zelcssm_print;

std::atomic<const KovCSSMPrintCalls*> g_print_calls{nullptr};

constexpr std::uint16_t kDocPrint = 0x10;  // document permissions: print

// Settings of section "CFG", each a decimal number.
struct Settings {
    long control_file = 0;
    long resources = 1;
    long unique = 1;
    long control_only = 0;
    long extra_info = 0;
};

// The state of one run.
struct Run {
    KovServer* server;
    int server_side;
    KovPrinter* printer;
    const char* options;
    const char* notes;
    int single_file;
    KovTextSearch* text_search;
    KovCSBulkPrintDocFunc print_supplier;
    KovCSBulkSearchDocFunc search_supplier;
    KovCSBulkFoundFunc found;
    void* bridge;
    const KovCSSMBulkCalls* bulk;
    const KovCSSMPrintCalls* calls;
    Settings cfg;

    char* options_text = nullptr;
    std::uint32_t options_length = 0;
    char* pages = nullptr;
    std::uint32_t pages_length = 0;

    Names names;
    KovPrintFile* files = nullptr;
    KovPrintFile* last_file = nullptr;
    std::uint32_t file_count = 0;
    std::vector<KovPrintItem> items;
    std::vector<KovApplGroup*> groups;  // delivered, each once
    // Documents delivered by a supplier that stopped or refused, with the
    // group each was read against.
    std::vector<std::pair<KovDoc*, KovApplGroup*>> stray;
    // The copies standing for further segments of large objects (the
    // record and its handle), freed at the end of every run.
    std::vector<std::pair<KovDoc*, KovDocHandle*>> segments;
    bool large = false;  // some document is a large object
    KovCSSMSetList* sets = nullptr;

    KovBulkLog log{};
    double elapsed = 0;
};

bool Searching(const Run* r) {
    return r->text_search != nullptr;
}

void NoteGroup(Run* r, KovApplGroup* group) {
    if (group != nullptr && std::find(r->groups.begin(), r->groups.end(), group) == r->groups.end())
        r->groups.push_back(group);
}

bool IsLarge(const Run* r, const KovDoc* doc) {
    return doc != nullptr && doc->handle != nullptr && r->bulk->is_large_object(doc->handle) != 0;
}

bool CanTakeLarge(const Run* r) {
    return r->calls != nullptr && r->calls->lo_read != nullptr && r->calls->lo_free != nullptr &&
           r->calls->segment_info != nullptr;
}

// A new print file record at the end of the list, with its file made.
KovCS NewFile(Run* r, KovApplGroup* group, KovAppl* appl, KovDoc* doc, std::uint32_t index,
              KovPrintFile** out) {
    auto* f = static_cast<KovPrintFile*>(std::calloc(1, sizeof(KovPrintFile)));
    if (f == nullptr) return kKovCSNoMemory;
    f->group = group;
    f->appl = appl;
    f->rid = doc->handle->resource;
    char* server_options = ParmsGetServerQuentPrintOptions(appl->fixed_view);
    if (server_options != nullptr && server_options[0] == '\0') {
        std::free(server_options);
        server_options = nullptr;
    }
    f->server_options = server_options;
    const int copies = r->options != nullptr ? ParmsGetPrtOptionsCopies(r->options) : 1;
    std::snprintf(f->copies, sizeof f->copies, "%d", copies);
    f->options = r->options_text;
    f->options_length = r->options_length;
    f->notes = r->notes;
    f->notes_length = r->notes != nullptr ? static_cast<std::uint32_t>(std::strlen(r->notes)) : 0;
    f->search_index = index;
    char position[16];
    std::snprintf(position, sizeof position, "%u", static_cast<unsigned>(r->items.size()));
    // The print directories take the files in turn.
    const int dir = r->names.dirs > 0 ? static_cast<int>(r->file_count % r->names.dirs) + 1 : 1;
    const KovCS made =
        CreateExclusive(r->server, &r->names, dir, position, f->path, sizeof f->path);
    if (made != 0) {
        std::free(f->server_options);
        std::free(f);
        return made;
    }
    if (r->last_file != nullptr)
        r->last_file->next = f;
    else
        r->files = f;
    r->last_file = f;
    ++r->file_count;
    *out = f;
    return 0;
}

// Collects the supplier's documents into entries and print files.
KovCS Collect(Run* r) {
    KovServer* server = r->server;
    KovApplGroup* group = nullptr;
    KovAppl* appl = nullptr;
    for (;;) {
        KovApplGroup* g = nullptr;
        KovAppl* a = nullptr;
        KovDoc* doc = nullptr;
        std::uint32_t index = static_cast<std::uint32_t>(r->items.size());
        const int stop = Searching(r)
                             ? r->search_supplier(server->row_user_data, &g, &a, &doc, &index)
                             : r->print_supplier(server->row_user_data, &g, &a, &doc);
        if (r->server_side) NoteGroup(r, g);
        if (stop != 0) {
            if (doc != nullptr && r->server_side)
                r->stray.emplace_back(doc, g != nullptr ? g : group);
            return kKovCSCancelled;
        }
        const bool unchanged = g == nullptr && a == nullptr;
        if (g != nullptr) group = g;
        if (a != nullptr) appl = a;
        if (doc == nullptr) return 0;
        KovCS rc = 0;
        if (group == nullptr || appl == nullptr || doc->handle == nullptr) rc = 6;
        if (rc == 0) rc = KovCSSMP_CheckDocument(r->server, group, doc);
        const bool large = rc == 0 && IsLarge(r, doc);
        // A large object is taken apart only through the request layer's
        // descriptor reader.
        if (large && !CanTakeLarge(r)) rc = 6;
        if (rc != 0) {
            if (r->server_side) r->stray.emplace_back(doc, group);
            return rc;
        }
        bool join = false;
        // A large object never shares a file with another document: its
        // segments follow it there.
        if (!Searching(r) && !r->items.empty() && unchanged && !large && !r->items.back().large) {
            const KovPrintItem& prev = r->items.back();
            const char type = appl->doc_type;
            join = doc->handle->resource == prev.doc->handle->resource || type == 'M';
            if (join && !r->single_file) {
                join = (type == 'A' || type == 'M') && r->cfg.resources != 0 && r->cfg.unique == 0;
            }
        }
        KovPrintFile* file = join ? r->items.back().file : nullptr;
        if (file == nullptr) {
            rc = NewFile(r, group, appl, doc, index, &file);
            if (rc != 0) {
                if (r->server_side) r->stray.emplace_back(doc, group);
                return rc;
            }
        }
        KovPrintItem item{};
        item.doc = doc;
        item.file = file;
        item.direct = file->expected == 0;
        item.large = large ? 1 : 0;
        if (large) {
            file->large = 1;
            r->large = true;
        }
        ++file->expected;
        r->items.push_back(item);
    }
}

// --- Resources ------------------------------------------------------------------------

KovCS ReadResources(Run* r, KovPrintFile* f, KovPrintFileCtx* out) {
    if (r->calls == nullptr || r->calls->res_handle_get_info == nullptr) return kKovCSFailed;
    KovResHandle* handle = nullptr;
    KovCS rc =
        r->calls->res_handle_get_info(r->server, f->group->agid, f->group->owner, f->rid, &handle);
    KovStorageSet* set = nullptr;
    if (rc == 0)
        rc = KovCSSMP_StorageSetGet(r->server, f->group->sid, f->group->owner, &r->sets, &set);
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    if (rc == 0 && set != nullptr)
        rc = r->bulk->set_get_nodes(r->server, set, handle->pri_nid, handle->sec_nid, 0, &primary,
                                    &secondary);
    if (rc == 0) {
        void* saved = r->server->row_user_data;
        r->server->row_user_data = out;
        rc = KovCSSMP_ResGet(r->server, f->group, primary, 'N', handle, KovCSSMP_ResGetFunc);
        r->server->row_user_data = saved;
        if (rc == 0 && out->error != 0) {
            KovCS_Msg(r->server, KovMSGS_IndexOf(119), 'S', f->path, 'I', out->error, 'V');
            f->write_error = 1;
            rc = 6;
        }
    }
    if (handle != nullptr && r->calls->res_handle_free != nullptr)
        r->calls->res_handle_free(handle);
    return rc;
}

// Checks print permission on every distinct group and writes the
// resources at the head of the files.
KovCS Resources(Run* r) {
    std::vector<KovAgid> checked;
    for (KovPrintFile* f = r->files; f != nullptr; f = f->next) {
        // Every group whose documents are printed needs the print bit, also
        // when they all go into the first file.
        if (std::find(checked.begin(), checked.end(), f->group->agid) != checked.end()) continue;
        if (!(f->group->id_applgroup.doc_perms & kDocPrint)) {
            KovCS_Msg(r->server, KovMSGS_IndexOf(175), 'S', r->server->msg_info.user_id, 'S',
                      "zelcssm_print.cpp", 'I', __LINE__, 'V');
            return kKovCSNotAuthorised;
        }
        checked.push_back(f->group->agid);
    }
    const KovPrintFile* previous = nullptr;
    for (KovPrintFile* f = r->files; f != nullptr; f = f->next) {
        if (KovCS_IsCancelled(r->server)) return kKovCSCancelled;
        const bool wanted = r->cfg.resources != 0 && f->rid != 0 && f->appl->doc_type != 'M' &&
                            (!r->single_file || f == r->files);
        if (wanted) {
            KovPrintFileCtx out{};
            KovCS rc = OpenAppend(r->server, f->path, &out.fd);
            if (rc != 0) return rc;
            if (previous != nullptr && previous->group->agid == f->group->agid &&
                previous->rid == f->rid) {
                rc = KovCSSMP_ResCopy(r->server, previous->path, &out);
            } else {
                rc = ReadResources(r, f, &out);
            }
            const KovCS closed = CloseFile(r->server, f->path, out.fd);
            if (rc == 0) rc = closed;
            if (rc != 0) return rc;
        }
        previous = f;
    }
    return 0;
}

// --- Retrieval ---------------------------------------------------------------------------

// Runs the engine over the entries from `first` on.
KovCS RetrieveFrom(Run* r, std::size_t first, int keep_order) {
    KovPrintCtx ctx{};
    ctx.items = r->items.data() + first;
    ctx.count = static_cast<std::uint32_t>(r->items.size() - first);
    ctx.server = r->server;
    ctx.calls = r->calls;
    void* saved = r->server->row_user_data;
    r->server->row_user_data = &ctx;
    const auto start = std::chrono::steady_clock::now();
    KovCS rc = KovCSSMP_DocBulkProcess(r->server, 0, 0, keep_order, nullptr, KovCSSMP_PrintDocFunc,
                                       KovCSSMP_PrintHandleFunc, nullptr, KovCSSMP_PrintDocDataFunc,
                                       r->bridge);
    r->elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r->server->row_user_data = saved;
    if (rc == 0 && ctx.status != 0) rc = 6;
    std::free(ctx.headers);
    return rc;
}

// Adds one entry per further segment of each large object, behind it in
// its file. 0, 6 for a descriptor that was not read or a segment whose
// handle cannot be made, 9 no memory.
KovCS ExpandSegments(Run* r) {
    const std::size_t count = r->items.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!r->items[i].large) continue;
        const auto* lo = static_cast<const KovLargeObject*>(r->items[i].large_object);
        // A descriptor that never came (or broke off) leaves the file
        // incomplete: it is not printed.
        if (lo == nullptr || !r->items[i].lo_read) return kKovCSFailed;
        for (std::uint32_t seg = 1; seg < lo->seg_count; ++seg) {
            KovDoc* source = r->items[i].doc;
            auto* handle = static_cast<KovDocHandle*>(std::calloc(1, sizeof(KovDocHandle)));
            auto* doc = static_cast<KovDoc*>(std::malloc(sizeof(KovDoc)));
            if (handle == nullptr || doc == nullptr) {
                std::free(handle);
                std::free(doc);
                return kKovCSNoMemory;
            }
            r->segments.emplace_back(doc, handle);
            if (r->calls->segment_info(lo, seg, source->handle, handle) != 0) return kKovCSFailed;
            *doc = *source;
            doc->handle = handle;
            KovPrintItem item{};
            item.doc = doc;
            item.file = r->items[i].file;
            item.segment = 1;
            ++item.file->expected;
            // Entries are kept in file order: the copies go right behind the
            // object and its earlier segments.
            r->items.push_back(item);
        }
    }
    return 0;
}

KovCS Retrieve(Run* r) {
    KovCS rc = RetrieveFrom(r, 0, r->single_file);
    if (rc != 0 || !r->large) return rc;
    const std::size_t first = r->items.size();
    rc = ExpandSegments(r);
    if (rc != 0 || r->items.size() == first) return rc;
    // The first segment of a file whose object is complete writes straight
    // to it; the others wait behind it.
    for (std::size_t i = first; i < r->items.size(); ++i) {
        KovPrintItem& item = r->items[i];
        const bool first_of_file = i == first || r->items[i - 1].file != item.file;
        // The object is alone in its file before its segments join it.
        item.direct = first_of_file && item.file->written == 1 ? 1 : 0;
    }
    return RetrieveFrom(r, first, 1);
}

// --- Search --------------------------------------------------------------------------------

KovCS Search(Run* r) {
    KovCS rc = 0;
    for (KovPrintFile* f = r->files; f != nullptr; f = f->next) {
        const char type = f->appl->doc_type;
        const bool searchable = type == 'A' || type == 'L' || type == 'R' || type == 'S';
        if (rc == 0 && KovCS_IsCancelled(r->server)) rc = 1;
        if (rc == 0 && searchable) {
            if (r->calls == nullptr || r->calls->search == nullptr) {
                rc = 6;
            } else {
                std::int32_t found = 0;
                rc = r->calls->search(static_cast<KovIcuStartup*>(r->server->cvt_cache), f->group,
                                      f->appl, r->text_search, f->path, nullptr, 0, 0, 0, 0, &found,
                                      nullptr, nullptr);
                if (rc == 0) {
                    f->searched = 1;
                    if (found > 0) r->found(r->server->row_user_data, f->search_index, found);
                }
            }
        }
        unlink(f->path);
    }
    return rc;
}

// --- Print -------------------------------------------------------------------------------

bool WantsPostScript(const char* server_options) {
    if (server_options == nullptr) return false;
    for (const char* p = std::strstr(server_options, "DATATYPE="); p != nullptr;
         p = std::strstr(p + 1, "DATATYPE=")) {
        const char* v = p + 9;
        if ((v[0] == 'P' || v[0] == 'p') && (v[1] == 'S' || v[1] == 's')) return true;
    }
    return false;
}

// The documents that file `f` holds, in order: with the single-file flag
// the first file holds every one. A large object stands for itself and its
// further segments, which fill the rest of its file.
std::vector<KovPrintItem*> DocumentsOf(Run* r, const KovPrintFile* f) {
    const bool every = r->single_file && f == r->files;
    std::vector<KovPrintItem*> docs;
    for (KovPrintItem& item : r->items)
        if (!item.segment && (every || item.file == f)) docs.push_back(&item);
    return docs;
}

std::uint64_t BytesOf(const Run* r, const KovPrintItem& doc) {
    if (!doc.large) return doc.bytes;
    std::uint64_t bytes = 0;
    for (const KovPrintItem& item : r->items)
        if (item.file == doc.file) bytes += item.bytes;
    return bytes;
}

// Extracts the pages of the list from the documents of file `f`: 0, or a
// failure for one of them, which is left out of the file with every
// document after it (*any tells whether one is left to print).
KovCS ExtractFile(Run* r, KovPrintFile* f, bool* any) {
    const std::vector<KovPrintItem*> docs = DocumentsOf(r, f);
    std::vector<KovExtractDoc> extract;
    bool extractable = false;
    for (const KovPrintItem* doc : docs) {
        const KovAppl* appl = doc->file->appl;
        extractable = extractable || appl->doc_type == 'A' || appl->doc_type == 'L';
        extract.push_back({doc->file->group, appl, BytesOf(r, *doc)});
    }
    *any = true;
    if (!extractable) return 0;
    std::size_t done = 0;
    const KovCS rc = ExtractPages(r->server, r->calls, f->path, extract, r->pages, &done);
    for (std::size_t i = done; rc != 0 && i < docs.size(); ++i) docs[i]->unprinted = 1;
    *any = done != 0;
    return rc;
}

// Prepares and submits one ready file. A document whose pages cannot be
// extracted leaves the file with the documents before it: they are
// printed, and the failure is returned after the submission.
KovCS PrintFile(Run* r, KovPrintFile* f, bool control_only) {
    const char type = f->appl->doc_type;
    KovCS rc = 0;
    KovCS extracted = 0;
    if (r->pages_length != 0) {
        bool any = true;
        extracted = ExtractFile(r, f, &any);
        if (!any) rc = extracted;
    }
    if (rc == 0) rc = WriteSideFiles(r->server, f, r->printer);
    if (rc == 0 && type == 'R' && WantsPostScript(f->server_options))
        rc = KovCSSMP_ConvertPDFtoPS(r->server, f);
    if (rc != 0) {
        RemoveSideFiles(f);
        return rc;
    }
    if (control_only) {
        f->pid = 1;
        return extracted;
    }
    const char* queue = r->printer != nullptr ? r->printer->queue : "";
    const char* args[] = {
        queue,          f->copies,     r->server->msg_info.user_id,
        f->group->name, f->appl->name, f->server_options != nullptr ? f->server_options : "",
        f->path};
    rc = SubmitPrint(r->server, args, &f->pid);
    if (rc != 0) {
        unlink(f->path);
        RemoveSideFiles(f);
    }
    return rc != 0 ? rc : extracted;
}

KovCS Print(Run* r) {
    const bool control_only = r->cfg.control_file != 0 && r->cfg.control_only != 0;
    KovPrintFile* first = r->files;
    const auto ready = [](const KovPrintFile* f) {
        return f->written == f->expected && !f->write_error;
    };
    if (r->single_file && first != nullptr) {
        // With large objects the run prints only when every file is
        // complete: a part missing from the one file would go unnoticed.
        for (const KovPrintFile* f = first; f != nullptr; f = f->next)
            if (!ready(f)) return kKovCSFailed;
        // The other files go onto the first and share its submission.
        KovPrintFileCtx out{};
        KovCS rc = OpenAppend(r->server, first->path, &out.fd);
        if (rc != 0) return rc;
        for (KovPrintFile* f = first->next; rc == 0 && f != nullptr; f = f->next) {
            rc = KovCSSMP_ResCopy(r->server, f->path, &out);
            unlink(f->path);
            std::snprintf(f->path, sizeof f->path, "%s", first->path);
        }
        const KovCS closed = CloseFile(r->server, first->path, out.fd);
        if (rc == 0) rc = closed;
        if (rc != 0) return rc;
        rc = PrintFile(r, first, control_only);
        for (KovPrintFile* f = first->next; f != nullptr; f = f->next) {
            std::snprintf(f->path, sizeof f->path, "%s", first->path);
            f->pid = first->pid;
        }
        return rc;
    }
    for (KovPrintFile* f = r->files; f != nullptr; f = f->next) {
        if (!ready(f)) continue;
        const KovCS rc = PrintFile(r, f, control_only);
        if (rc != 0) return rc;
    }
    return 0;
}

// The control file: one line per entry, then, with control-only, the one
// print command for it.
KovCS ControlFile(Run* r) {
    char path[kKovPrintPathSize];
    KovCS rc = CreateExclusive(r->server, &r->names, 1, "cntl", path, sizeof path);
    if (rc != 0) return rc;
    std::string text;
    for (const KovPrintItem& item : r->items) {
        // One line per document the supplier gave, not per segment.
        if (item.segment) continue;
        AppendControlLine(&text, item, r->cfg.extra_info != 0);
    }
    rc = WriteWhole(r->server, path, text);
    if (rc != 0) {
        unlink(path);
        return rc;
    }
    if (r->cfg.control_only != 0) {
        const char* queue = r->printer != nullptr ? r->printer->queue : "";
        const char* args[] = {queue, "", r->server->msg_info.user_id, "", "", "", path};
        pid_t pid = 0;
        rc = SubmitPrint(r->server, args, &pid);
        if (rc != 0) unlink(path);
    }
    return rc;
}

// --- Report and clean-up ---------------------------------------------------------------------

void Report(Run* r, KovCS rc) {
    bool submitted = false;  // some file went to the printer
    for (const KovPrintItem& item : r->items) {
        if (item.segment) continue;
        KovApplGroup* group = item.file->group;
        submitted = submitted || item.file->pid > 0;
        if (group->log & kKovAGLogBulkPrint) {
            const int processed =
                Searching(r) ? item.file->searched : item.file->pid > 0 && !item.unprinted;
            KovCSSMP_BulkLogPrint(&r->log, group, item.doc, processed);
        } else {
            KovCSSMP_BulkLogPrint(&r->log, group, nullptr, 0);
        }
    }
    // A run that failed after printing some of its documents reports which.
    const KovCS rewound = KovCSSMP_BulkLogProcess(&r->log, kKovBulkLogRewind);
    if ((rc == 0 || (submitted && !Searching(r))) && rewound == 0 &&
        r->log.lines > r->log.disabled_lines) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", r->elapsed);
        const int message = KovMSGS_IndexOf(Searching(r) ? 212 : 91);
        void* saved = r->server->row_user_data;
        r->server->row_user_data = &r->log;
        (void)KovCS_HandleMsg(r->server, message, nullptr, 'D', KovCSSMP_BulkLogFunc, 'S', seconds,
                              'V');
        r->server->row_user_data = saved;
    }
}

void CleanUp(Run* r) {
    // The documents (each once, with the group they were read against)
    // before the file records that name their groups go.
    if (r->server_side) {
        std::vector<std::pair<KovDoc*, KovApplGroup*>> docs = r->stray;
        for (const KovPrintItem& item : r->items)
            if (!item.segment) docs.emplace_back(item.doc, item.file->group);
        std::sort(docs.begin(), docs.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        const KovDoc* last = nullptr;
        for (const auto& [doc, group] : docs) {
            if (doc == last) continue;
            last = doc;
            KovCS_DocFree(group, doc);
        }
    }
    for (KovPrintItem& item : r->items) {
        std::free(item.buffer);
        item.buffer = nullptr;
        // The descriptors go whether or not the run got as far as using them.
        if (item.large_object != nullptr && r->calls != nullptr && r->calls->lo_free != nullptr)
            r->calls->lo_free(static_cast<KovLargeObject*>(item.large_object), 1);
        item.large_object = nullptr;
    }
    for (auto& [doc, handle] : r->segments) {
        std::free(doc);
        std::free(handle);
    }
    r->segments.clear();
    for (KovPrintFile* f = r->files; f != nullptr;) {
        KovPrintFile* next = f->next;
        if (f->pid < 1) unlink(f->path);
        std::free(f->server_options);
        std::free(f);
        f = next;
    }
    r->files = r->last_file = nullptr;
    if (r->server_side && r->bulk->group_free != nullptr)
        for (KovApplGroup* group : r->groups) r->bulk->group_free(group);
    r->items.clear();
    r->groups.clear();
    KovCSSMP_StorageSetFree(&r->sets);
    std::free(r->options_text);
    std::free(r->pages);
}

}  // namespace

void KovCSSM_SetPrintCalls(const KovCSSMPrintCalls* calls) {
    g_print_calls.store(calls);
}

KovCS KovCSSM_DocBulkPrint(KovServer* server, int server_side, KovPrinter* printer,
                           const char* options, const char* notes, int single_file,
                           KovCSBulkPrintDocFunc supplier) {
    return KovCSSMP_DocBulkPrintSearch(server, server_side, printer, options, notes, single_file,
                                       nullptr, supplier, nullptr, nullptr,
                                       reinterpret_cast<void*>(2));
}

KovCS KovCSSM_DocBulkSearch(KovServer* server, int server_side, KovTextSearch* text_search,
                            KovCSBulkSearchDocFunc supplier, KovCSBulkFoundFunc found) {
    if (text_search == nullptr || found == nullptr) return kKovCSFailed;
    return KovCSSMP_DocBulkPrintSearch(server, server_side, nullptr, nullptr, nullptr, 0,
                                       text_search, nullptr, supplier, found,
                                       reinterpret_cast<void*>(1));
}

KovCS KovCSSMP_DocBulkPrintSearch(KovServer* server, int server_side, KovPrinter* printer,
                                  const char* options, const char* notes, int single_file,
                                  KovTextSearch* text_search, KovCSBulkPrintDocFunc print_supplier,
                                  KovCSBulkSearchDocFunc search_supplier, KovCSBulkFoundFunc found,
                                  void* bridge_value) {
    const KovCSSMBulkCalls* bulk = KovCSSMP_BulkCalls();
    if (server == nullptr || bulk == nullptr) return kKovCSFailed;
    if (text_search == nullptr ? print_supplier == nullptr : search_supplier == nullptr)
        return kKovCSFailed;
    Run r;
    r.server = server;
    r.server_side = server_side;
    r.printer = printer;
    r.options = options;
    r.notes = notes != nullptr && notes[0] != '\0' ? notes : nullptr;
    r.single_file = single_file;
    r.text_search = text_search;
    r.print_supplier = print_supplier;
    r.search_supplier = search_supplier;
    r.found = found;
    r.bridge = bridge_value;
    r.bulk = bulk;
    r.calls = g_print_calls.load();
    r.cfg.control_file = KovSET_CfgLong(kKovSetServerPrintControlFile, server->conn.cfg);
    r.cfg.resources = KovSET_CfgLong(kKovSetServerPrintResources, server->conn.cfg);
    r.cfg.unique = KovSET_CfgLong(kKovSetServerPrintUniqueDocs, server->conn.cfg);
    r.cfg.control_only = KovSET_CfgLong(kKovSetPrtControlOnly, server->conn.cfg);
    r.cfg.extra_info = KovSET_CfgLong(kKovSetPrtControlExtraInfo, server->conn.cfg);

    KovCS rc = 0;
    if (!Searching(&r)) {
        r.options_text = KovCSSMP_InitPrintOptions(&r.options_length, options, printer);
        r.pages = KovCSSMP_InitPrintPages(&r.pages_length, options);
        if (r.options_text == nullptr || r.pages == nullptr) rc = 9;
    }
    if (rc == 0) rc = InitNames(&r.names);
    if (rc == 0) rc = Collect(&r);
    if (rc == 0 && !Searching(&r)) rc = Resources(&r);

    r.log.server = server;
    KovCS logged = KovCSSMP_BulkLogProcess(&r.log, kKovBulkLogInit);
    if (logged == 0) logged = KovCSSMP_BulkLogProcess(&r.log, kKovBulkLogOpen);
    if (rc == 0 && !r.items.empty()) rc = Retrieve(&r);
    if (Searching(&r)) {
        if (rc == 0) rc = Search(&r);
        Report(&r, rc);
    } else {
        if (rc == 0) rc = Print(&r);
        if (rc == 0 && r.cfg.control_file != 0 && !r.items.empty()) rc = ControlFile(&r);
        Report(&r, rc);
    }
    const KovCS closed = KovCSSMP_BulkLogProcess(&r.log, kKovBulkLogClose);
    const KovCS ended = KovCSSMP_BulkLogProcess(&r.log, kKovBulkLogEnd);
    (void)closed;
    (void)ended;
    CleanUp(&r);
    return rc;
}

// --- Engine callbacks ------------------------------------------------------------------------

int KovCSSMP_PrintDocFunc(void* data, KovApplGroup** group, KovDoc** doc, std::uint32_t* index) {
    auto* ctx = static_cast<KovPrintCtx*>(data);
    *group = nullptr;
    *doc = nullptr;
    if (ctx->next >= ctx->count) return 0;
    const KovPrintItem& item = ctx->items[ctx->next];
    if (ctx->next == 0 || ctx->items[ctx->next - 1].file != item.file) *group = item.file->group;
    *doc = item.doc;
    *index = ctx->next++;
    return 0;
}

int KovCSSMP_PrintHandleFunc(void* data, std::uint32_t, std::uint32_t length, char,
                             std::uint32_t index) {
    auto* ctx = static_cast<KovPrintCtx*>(data);
    if (index >= ctx->count) {
        ctx->status = EINVAL;
        return 0;
    }
    if (ctx->header_count == ctx->header_capacity) {
        const std::uint32_t grown = ctx->header_capacity + 10;
        auto* h = static_cast<KovPrintHeader*>(
            std::realloc(ctx->headers, grown * sizeof(KovPrintHeader)));
        if (h == nullptr) {
            ctx->status = 12;
            return 0;
        }
        ctx->headers = h;
        ctx->header_capacity = grown;
    }
    ctx->headers[ctx->header_count++] = KovPrintHeader{index, length, 0, 0};
    return 0;
}

void KovCSSMP_PrintSetWhole(void* data, int whole) {
    static_cast<KovPrintCtx*>(data)->whole = whole;
}

int KovCSSMP_PrintDocDataFunc(void* data, char* bytes, std::uint32_t length) {
    auto* ctx = static_cast<KovPrintCtx*>(data);
    while (ctx->current < ctx->header_count && ctx->headers[ctx->current].done) ++ctx->current;
    if (bytes == nullptr) {
        // The end of a document whose length the headers do not tell.
        if (ctx->current < ctx->header_count) CompleteDocument(ctx, ctx->current);
        return 1;
    }
    while (length > 0 && ctx->current < ctx->header_count) {
        KovPrintHeader& h = ctx->headers[ctx->current];
        KovPrintItem* item = &ctx->items[h.item];
        const std::uint32_t descriptor = item->large ? item->doc->handle->doc_len : 0;
        if (h.lo_taken < descriptor) {
            // A large object's first bytes are its descriptor, not data.
            const std::uint32_t take = std::min(length, descriptor - h.lo_taken);
            auto* lo = static_cast<KovLargeObject*>(item->large_object);
            const KovCS rc =
                ctx->calls != nullptr && ctx->calls->lo_read != nullptr
                    ? ctx->calls->lo_read(static_cast<KovIcuStartup*>(ctx->server->cvt_cache),
                                          bytes, take, h.lo_taken == 0 ? 1 : 0, &lo)
                    : 6;
            item->large_object = lo;
            if (rc != 0) {
                // The run fails; the rest is not read as a descriptor again.
                ctx->status = rc == 9 ? 12 : EINVAL;
                h.lo_taken = descriptor;
                return 1;
            }
            h.lo_taken += take;
            if (h.lo_taken == descriptor) item->lo_read = 1;
            bytes += take;
            length -= take;
            if (h.remaining != 0 && !ctx->whole) h.remaining -= std::min(h.remaining, take);
            continue;
        }
        const bool open_ended = ctx->whole || h.remaining == 0;
        const std::uint32_t take = open_ended ? length : std::min(length, h.remaining);
        WriteDocument(ctx, item, bytes, take);
        bytes += take;
        length -= take;
        if (open_ended) break;
        h.remaining -= take;
        if (h.remaining == 0) {
            CompleteDocument(ctx, ctx->current);
            while (ctx->current < ctx->header_count && ctx->headers[ctx->current].done)
                ++ctx->current;
        }
    }
    return 1;
}
