// fuzz-links: wire platform
// Bytes from a peer decoded as one of the shared records. Decoding must
// neither crash nor read or write out of bounds nor leak, whatever arrives;
// a record that decoded is encoded again, that encoding decodes to the same
// bytes once more, and both records are released.
//
// Input: a family byte (index into kFamilies, modulo its size), two bytes of
// level bits (big-endian, masked to the thirteen levels), then the record's
// wire bytes. Texts travel without converters (their code-page paths are
// the stream's own target). Families are listed once each; add a record family
// with one line at the end of the table (seeds name families by index).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wire/zelxdrcs.h"
#include "wire/zelxport_hdr.h"

namespace {

// Documents take their shape from a group of every field type; the
// wrapper gives it to streams that have none (ZelXDR_Free's included).
KovFieldFixedInfo kShapeFields[7] = {};
KovApplGroup* ShapeGroup() {
    static KovApplGroup group = [] {
        const char types[] = "SIBDNTA";
        for (int i = 0; i < 7; ++i) {
            kShapeFields[i].type = types[i];
            kShapeFields[i].fixed_info.string_len = 10;
        }
        KovApplGroup g{};
        g.field_count = 7;
        g.fields = kShapeFields;
        return g;
    }();
    return &group;
}
template <ZelXdrProc P>
int Shaped(ZelXdrStream* s, void* record, uint32_t arg) {
    if (s->applgroup == nullptr) s->applgroup = ShapeGroup();
    return P(s, record, arg);
}

// Found lines come counted by the byte size read just before them.
struct FoundLineBlock {
    uint32_t size;
    KovFoundLine* lines;
};
int FoundLines(ZelXdrStream* s, void* record, uint32_t) {
    auto* b = static_cast<FoundLineBlock*>(record);
    return ZelXDR_U32(s, &b->size) && ZelXDR_KovFoundLineArray(s, b->size, &b->lines);
}

// Whole requests and responses: the code in the header picks the body. A
// response's documents are shaped like any other document here.
int Response(ZelXdrStream* s, void* record, uint32_t) {
    auto* response = static_cast<KovXPortResponse*>(record);
    response->applgroup = ShapeGroup();
    return KovXPORTP_XDRResponse(s, response);
}

struct Family {
    const char* name;
    ZelXdrProc proc;
    size_t size;
    // Optional: prepares the stream (an application group, say).
    void (*prepare)(ZelXdrStream* stream);
};

const Family kFamilies[] = {
    {"KovServer", ZelXDR_KovServer, sizeof(KovServer), nullptr},
    {"KovMsgInfo", ZelXDR_KovMsgInfo, sizeof(KovMsgInfo), nullptr},
    {"KovSecId", ZelXDR_KovSecId, sizeof(KovSecId), nullptr},
    {"KovSystem", ZelXDR_KovSystem, sizeof(KovSystem), nullptr},
    {"KovServerVersion", ZelXDR_KovServerVersion, sizeof(KovServerVersion), nullptr},
    {"KovMsgField", ZelXDR_KovMsgField, sizeof(KovMsgField), nullptr},
    {"KovUser", ZelXDR_KovUser, sizeof(KovUser), nullptr},
    {"KovGroup", ZelXDR_KovGroup, sizeof(KovGroup), nullptr},
    {"KovPrinter", ZelXDR_KovPrinter, sizeof(KovPrinter), nullptr},
    {"KovPrinterOptions", ZelXDR_KovPrinterOptions, sizeof(KovPrinterOptions), nullptr},
    {"KovStorageSet", ZelXDR_KovStorageSet, sizeof(KovStorageSet), nullptr},
    {"KovCabinet", ZelXDR_KovCabinet, sizeof(KovCabinet), nullptr},
    {"KovNamedQuery", ZelXDR_KovNamedQuery, sizeof(KovNamedQuery), nullptr},
    {"KovRDBanner", ZelXDR_KovRDBanner, sizeof(KovRDBanner), nullptr},
    {"KovRDReport", ZelXDR_KovRDReport, sizeof(KovRDReport), nullptr},
    {"KovRDSchedule", ZelXDR_KovRDSchedule, sizeof(KovRDSchedule), nullptr},
    {"KovRDSystemOptions", ZelXDR_KovRDSystemOptions, sizeof(KovRDSystemOptions), nullptr},
    {"KovRDBundle", ZelXDR_KovRDBundle, sizeof(KovRDBundle), nullptr},
    {"KovRDDist", ZelXDR_KovRDDist, sizeof(KovRDDist), nullptr},
    {"KovRDLoadInfo", ZelXDR_KovRDLoadInfo, sizeof(KovRDLoadInfo), nullptr},
    {"KovRDSchedInfo", ZelXDR_KovRDSchedInfo, sizeof(KovRDSchedInfo), nullptr},
    {"KovRDRecipInfo", ZelXDR_KovRDRecipInfo, sizeof(KovRDRecipInfo), nullptr},
    {"KovApplGroup", ZelXDR_KovApplGroup, sizeof(KovApplGroup), nullptr},
    {"KovApplGroupList", ZelXDR_KovApplGroupList, sizeof(KovApplGroupList), nullptr},
    {"KovApplGroupIndex", ZelXDR_KovApplGroupIndex, sizeof(KovApplGroupIndex), nullptr},
    {"KovFolder", ZelXDR_KovFolder, sizeof(KovFolder), nullptr},
    {"KovFolderPartial", ZelXDR_KovFolderPartial, sizeof(KovFolderPartial), nullptr},
    {"KovFieldInfo", ZelXDR_KovFieldInfo, sizeof(KovFieldInfo), nullptr},
    {"KovDoc", Shaped<ZelXDR_KovDoc>, sizeof(KovDoc), nullptr},
    {"KovDocList", Shaped<ZelXDR_KovDocList>, sizeof(KovDocList), nullptr},
    {"KovDocArray", Shaped<ZelXDR_KovDocArray>, sizeof(KovDocArray), nullptr},
    {"KovResHandle", ZelXDR_KovResHandle, sizeof(KovResHandle), nullptr},
    {"KovSegment", ZelXDR_KovSegment, sizeof(KovSegment), nullptr},
    {"KovDBSeg", ZelXDR_KovDBSeg, sizeof(KovDBSeg), nullptr},
    {"KovTextSearch", ZelXDR_KovTextSearch, sizeof(KovTextSearch), nullptr},
    {"KovAnn", ZelXDR_KovAnn, sizeof(KovAnn), nullptr},
    {"KovLoad", ZelXDR_KovLoad, sizeof(KovLoad), nullptr},
    {"KovFoundLines", FoundLines, sizeof(FoundLineBlock), nullptr},
    {"KovLargeObject", ZelXDR_KovLargeObject, sizeof(KovLargeObject), nullptr},
    {"KovXPortRequest", KovXPORTP_XDRRequestProc, sizeof(KovXPortRequest), nullptr},
    {"KovXPortResponse", Response, sizeof(KovXPortResponse), nullptr},
    {"KovConnectInfoPartial", ZelXDR_KovConnectInfoPartial, sizeof(uint32_t), nullptr},
    {"KovLargeObjectIdxNames", ZelXDR_KovLargeObjectIdxNames, sizeof(char*), nullptr},
    {"KovLargeObjectVersion", ZelXDR_KovLargeObjectVersion, sizeof(uint32_t), nullptr},
    {"KovDocLocation", ZelXDR_KovDocLocation, sizeof(uint8_t), nullptr},
    {"KovApplGroupDBSeg", ZelXDR_KovApplGroupDBSeg, sizeof(uint8_t), nullptr},
    {"KovAnnSearch", ZelXDR_KovAnnSearch, sizeof(KovAnnSearch), nullptr},
};
constexpr size_t kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

// A stream over memory: decoding reads `in`, encoding appends to `out`.
struct Mem {
    ZelXdrStream xdr;
    const uint8_t* in = nullptr;
    size_t size = 0;
    size_t pos = 0;
    std::vector<uint8_t> out;
};

Mem* Of(ZelXdrStream* s) {
    return reinterpret_cast<Mem*>(s->record);
}

int GetBytes(ZelXdrStream* s, void* buf, uint32_t n) {
    Mem* m = Of(s);
    if (m->size - m->pos < n) return 0;
    std::memcpy(buf, m->in + m->pos, n);
    m->pos += n;
    return 1;
}

int PutBytes(ZelXdrStream* s, const void* buf, uint32_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(buf);
    Of(s)->out.insert(Of(s)->out.end(), b, b + n);
    return 1;
}

void Open(Mem* m, const Family& f, uint32_t levels) {
    m->xdr.record = reinterpret_cast<KovXportRecord*>(m);
    m->xdr.get_bytes = GetBytes;
    m->xdr.put_bytes = PutBytes;
    m->xdr.levels = levels;
    m->xdr.alloc_left = 16 << 20;
    if (f.prepare != nullptr) f.prepare(&m->xdr);
}

// Decodes `size` bytes as the family's record into a new record; null when
// the decode failed (what it held is released).
void* Decode(const Family& f, uint32_t levels, const uint8_t* data, size_t size) {
    Mem m;
    Open(&m, f, levels);
    m.in = data;
    m.size = size;
    m.xdr.op = ZEL_XDR_DECODE;
    void* record = std::calloc(1, f.size);
    if (record == nullptr) return nullptr;
    if (!f.proc(&m.xdr, record, ZEL_XDR_NOMAX)) {
        ZelXDR_Free(f.proc, record);
        std::free(record);
        return nullptr;
    }
    return record;
}

std::vector<uint8_t> Encode(const Family& f, uint32_t levels, void* record) {
    Mem m;
    Open(&m, f, levels);
    m.xdr.op = ZEL_XDR_ENCODE;
    if (!f.proc(&m.xdr, record, ZEL_XDR_NOMAX)) std::abort();  // what decoded must encode
    return m.out;
}

void Release(const Family& f, void* record) {
    ZelXDR_Free(f.proc, record);
    std::free(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const Family& f = kFamilies[data[0] % kFamilyCount];
    const uint32_t levels = ((uint32_t{data[1]} << 8) | data[2]) & ZEL_XDR_V_ALL;

    void* first = Decode(f, levels, data + 3, size - 3);
    if (first == nullptr) return 0;
    const std::vector<uint8_t> bytes = Encode(f, levels, first);
    Release(f, first);

    // The re-encoding is canonical: it decodes and encodes to itself.
    void* second = Decode(f, levels, bytes.data(), bytes.size());
    if (second == nullptr) std::abort();
    if (Encode(f, levels, second) != bytes) std::abort();
    Release(f, second);
    return 0;
}
