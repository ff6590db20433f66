// A user-exit library for the tests: every entry records its call in the
// test program's state and answers what the test asked for.

#include "tests/server/zelcsx_testexit.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "server/zelcsx.h"

namespace {

// Stands in for all nine user exits: each entry does as much of its exit's work as the tests look
// at, then ends in Record, which notes the call and returns the answer the test chose. Outputs are
// written whatever that answer is, so a test can see whether a wrapper passes on the results of a
// failed exit. The instance is kept as a pointer, not a copy, and is valid only as long as the
// caller's string.
int Record(const char* entry, const char* instance) {
    ++ZelTestExit.calls;
    std::strncpy(ZelTestExit.entry, entry, sizeof ZelTestExit.entry - 1);
    ZelTestExit.instance = instance;
    return ZelTestExit.answer;
}

// Null leaves the field as the caller prepared it. A longer value is cut at size, and no
// terminator is ever added: "555-0100" writes 8 bytes and leaves the rest alone.
void Fill(char* field, std::size_t size, const char* value) {
    if (value != nullptr) std::memcpy(field, value, std::min(std::strlen(value), size));
}

}  // namespace

extern "C" {

int SECURITY(const char*, const char*, const char*, const void* first, const void*,
             std::int32_t function, char* message, const char*, const char* instance) {
    ZelTestExit.action = function;
    ZelTestExit.slot4 = first;
    if (message != nullptr) std::strcpy(message, "from the exit");
    return Record("SECURITY", instance);
}

int PERMEXIT(const char*, KovExitPermRequest* request, std::int32_t* permission,
             const char* instance) {
    if (request->kind == kKovExitPermQuery) {
        // Allocated with strdup because the receiver releases them with free.
        request->detail.query.new_where = strdup("fld = 1");
        request->detail.query.new_restriction = strdup("fld > 0");
    }
    *permission = 2;
    if (request->kind == kKovExitPermDocument) {
        // Counts even when nothing is refused. With drop_every 3, documents 3, 6 and 9 get
        // permission 0 and those between keep 2.
        const int n = ++ZelTestExit.documents;
        if (ZelTestExit.drop_every > 0 && n % ZelTestExit.drop_every == 0) *permission = 0;
    }
    return Record("PERMEXIT", instance);
}

int PREPEXIT(KovExitPrepRequest* request) {
    std::strcpy(request->buffer, "/new/path");
    return Record("PREPEXIT", request->instance);
}

int ZELUFRM(KovServer* server, std::int32_t operation, KovApplGroup*, KovApplGroup*, KovAppl*,
            const char*, const char*, std::int16_t, void*, const char*, void*, void*, std::int16_t,
            void*, void*, void*, std::int32_t* out2) {
    ZelTestExit.action = operation;
    if (out2 != nullptr) *out2 = ZelTestExit.frm_refuses != 0 ? 0 : 1;
    return Record("ZELUFRM", server != nullptr ? server->instance : nullptr);
}

int FAXOPTS(const KovExitApplGroupInfo*, const KovExitDocInfo*, KovExitFaxOptions* o) {
    const char** v = ZelTestExit.fax;
    // The indexes must match the order of the setters the tests install.
    Fill(o->recipient_attn, sizeof o->recipient_attn, v[0]);
    Fill(o->recipient_company, sizeof o->recipient_company, v[1]);
    Fill(o->recipient_fax, sizeof o->recipient_fax, v[2]);
    Fill(o->sender_from, sizeof o->sender_from, v[3]);
    Fill(o->sender_company, sizeof o->sender_company, v[4]);
    Fill(o->sender_telephone, sizeof o->sender_telephone, v[5]);
    Fill(o->sender_fax, sizeof o->sender_fax, v[6]);
    Fill(o->cover_page, sizeof o->cover_page, v[7]);
    return Record("FAXOPTS", nullptr);
}

// Leaves the data pointer untouched; the length alone says whether there is anything.
int SMEXTCAC(const KovExitApplGroupInfo*, const KovExitDocInfo*, char**, std::uint32_t* length) {
    *length = ZelTestExit.sm_has_none != 0 ? 0 : 5;
    return Record("SMEXTCAC", nullptr);
}

int TBLSPCRT(const KovExitApplGroupInfo*, const char*, const char*, const char*, const char*,
             std::int32_t action, std::int32_t* done, const char* instance) {
    ZelTestExit.action = action;
    *done = 1;
    return Record("TBLSPCRT", instance);
}

int UPDTEXIT(void* record) {
    const char* instance = nullptr;
    // Copied byte by byte, since a raw record promises no alignment for a pointer.
    std::memcpy(&instance, static_cast<char*>(record) + kKovExitUpdtInstanceOffset,
                sizeof instance);
    ZelTestExit.thread = static_cast<std::uint64_t>(pthread_self());
    return Record("UPDTEXIT", instance);
}

int LOADEXIT(KovExitLoadRequest* request) {
    ZelTestExit.arg5_32 = request->arg5_32;
    ZelTestExit.arg5 = request->arg5;
    return Record("LOADEXIT", request->instance);
}
}
