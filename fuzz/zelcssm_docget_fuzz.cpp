// fuzz-links: services distribution request catalog content storage db server wire platform
// fuzz-needs: zelinit zelorvex
// The window of a document that a stored handle names, read by the storage
// layer's retrieval (KovCSSM_DocGet) out of an object in the disk cache of
// an instance that zelinit made (fuzz_instance.h): the handle's offset,
// length, compressed part and type, the request's extra offset and length,
// the data type asked for and the transfer type. A handle is stored data
// of the archive, which a damaged or forged row may hold, and the extra
// offset and length come from a client. Whatever they say, the retrieval
// ends with a result, and the bytes it hands over in the stored form are
// the stored object's bytes of the window, inside the document.
//
// Input: the handle's document offset and length, compressed-part offset
// and length (4 bytes each), its type letter, the extra offset and length
// (4 bytes each), the data type and the transfer type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_instance.h"
#include "storage/zelcssm_docget.h"
#include "wire/zelxdr.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The "System Log" group and its text application as the catalogue holds
// them: the object directory "A" in the cache of storage set 5001.
struct SystemLog {
    KovFieldFixedInfo fields[8]{};
    KovApplGroup group{};
    KovAppl appl{};
    SystemLog() {
        const char types[] = "BSSNSSIS";
        for (int i = 0; i < 8; ++i) fields[i].type = types[i];
        group.agid = 5000;
        std::strcpy(group.name, "System Log");
        std::strcpy(group.agid_name, "A");
        group.sid = 5001;
        group.db_seg = 'M';
        group.sm_cache_doc = 3650;  // kept in the cache, as zelinit makes it
        group.field_count = 8;
        group.fields = fields;
        group.id_applgroup.doc_perms = 0xFFFF;
        appl.aid = 5002;
        std::strcpy(appl.name, "System Log");
        appl.doc_type = 'T';
        appl.doc_comp_type = 'N';
        appl.res_comp_type = 'N';
    }
};

// What the retrieval hands over.
std::string* g_out = nullptr;
int Collect(void*, char* bytes, std::uint32_t length) {
    if (g_out->size() < (1u << 20)) g_out->append(bytes, length);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 28) return 0;
    ZelFuzzInstance& instance = ZelFuzzInstance::Get();
    static SystemLog log;
    KovDocHandle handle{};
    std::strcpy(handle.doc_name, ZelFuzzInstance::kStoredObject);
    handle.doc_off = ZelXDR_GetU32(data);
    handle.doc_len = ZelXDR_GetU32(data + 4);
    handle.comp_off = ZelXDR_GetU32(data + 8);
    handle.comp_len = ZelXDR_GetU32(data + 12);
    handle.comp_type = static_cast<char>(data[16]);
    const std::uint32_t extra_offset = ZelXDR_GetU32(data + 17);
    const std::uint32_t length = ZelXDR_GetU32(data + 21);
    const char data_type = static_cast<char>(data[25]);
    const auto transfer = static_cast<KovCompressType>(data[26]);
    KovDoc doc{};
    doc.handle = &handle;

    std::string out;
    g_out = &out;
    KovSMLocationFlags flags = 0;
    const int rc = instance.WithDatabase([&](KovServer* server) {
        return KovCSSM_DocGet(server, &log.group, &log.appl, nullptr, &doc, data_type, transfer,
                              nullptr, 1, extra_offset, length, nullptr, &flags, Collect);
    });
    g_out = nullptr;
    // Stored plain and asked for as stored: the bytes of the window.
    const std::string& stored = instance.StoredText();
    // (A handle that names a stored part of its own counts its offsets
    // from that part.)
    if (rc == 0 && handle.comp_type == 'N' && transfer == 'N' && data_type == 'T' &&
        handle.comp_off == 0 && handle.comp_len == 0) {
        // (A window beyond the object's end hands over nothing.)
        const std::uint64_t from = std::uint64_t{handle.doc_off} + extra_offset;
        Check(out.empty() || (from <= stored.size() && out.size() <= stored.size() - from));
        Check(out.empty() || stored.compare(from, out.size(), out) == 0);
        // Never past the document's end.
        if (handle.doc_len != 0) Check(out.size() <= handle.doc_len - extra_offset);
    }
    return 0;
}
