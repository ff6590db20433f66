// fuzz-links: wire platform
// Bytes from a peer decoded as XDR primitives, texts, arrays, optional
// records and byte blocks. Decoding must neither crash nor read or write out
// of bounds nor leak, whatever lengths and counts arrive; what decoded is
// encoded again and then released.
//
// Input: a flags byte (bit 0: texts in UCS-2 through converters, bit 1:
// complemented texts, bits 2-7 and the next byte: level bits), then up to 64
// steps, each a kind byte followed by the bytes the decoder reads for it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/zelicu.h"
#include "wire/zelxdr.h"

namespace {

struct Input {
    ZelXdrStream xdr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t written = 0;

    bool Byte(uint8_t* b) {
        if (pos >= size) return false;
        *b = data[pos++];
        return true;
    }
};

Input* Of(ZelXdrStream* s) {
    return reinterpret_cast<Input*>(s->record);
}

int GetBytes(ZelXdrStream* s, void* buf, uint32_t n) {
    Input* in = Of(s);
    if (in->size - in->pos < n) return 0;
    std::memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    return 1;
}

int PutBytes(ZelXdrStream* s, const void*, uint32_t n) {
    Of(s)->written += n;
    return 1;
}

// A record with a bit of everything, nested one level through its list.
struct Item {
    int16_t small;
    uint64_t big;
    double ratio;
    char name[21];
    char* note;
    void* blob;
    uint32_t blob_len;
    Item* next;
    Item* list;
    uint16_t list_count;
    char** tags;
    uint16_t tag_count;
    uint32_t* ids;
    uint16_t id_count;
};

int U32Proc(ZelXdrStream* s, void* v, uint32_t arg) {
    return ZelXdrProcOf<uint32_t, ZelXDR_U32>(s, v, arg);
}

int LeafProc(ZelXdrStream* s, void* rec, uint32_t) {
    Item* it = static_cast<Item*>(rec);
    return ZelXDR_I16(s, &it->small) && ZelXDR_U64(s, &it->big) &&
           ZelXDR_opaque_string(s, it->name, sizeof it->name) &&
           ((s->levels & ZEL_XDR_V7123) == 0 || ZelXDR_string(s, &it->note, ZEL_XDR_NOMAX)) &&
           ZelXdrArray(s, &it->tags, &it->tag_count, 50, ZelXdrStringProc, 16);
}

int ItemProc(ZelXdrStream* s, void* rec, uint32_t) {
    Item* it = static_cast<Item*>(rec);
    return LeafProc(s, rec, 0) && ZelXDR_double(s, &it->ratio) &&
           ZelXdrData(s, &it->blob, &it->blob_len) && ZelXdrPointer(s, &it->next, LeafProc) &&
           ZelXdrArray(s, &it->list, &it->list_count, 1000, LeafProc) &&
           ZelXdrArray(s, &it->ids, &it->id_count, 65535, U32Proc);
}

KovIcuStartup* Startup() {
    static KovIcuStartup* startup = [] {
        KovIcuStartup* s = nullptr;
        return KovICU_Startup(&s, nullptr) == 0 ? s : nullptr;
    }();
    return startup;
}

// One step: decode a value of the chosen kind, encode it again, release it.
void Step(Input* in, uint8_t kind) {
    ZelXdrStream* s = &in->xdr;
    s->op = ZEL_XDR_DECODE;
    switch (kind % 8) {
        case 0: {
            int64_t v;
            double d;
            int16_t h;
            (void)(ZelXDR_I64(s, &v) && ZelXDR_double(s, &d) && ZelXDR_I16(s, &h));
            break;
        }
        case 1: {
            uint8_t n = 0;
            if (!in->Byte(&n)) return;
            unsigned char buf[32];
            if (ZelXDR_opaque(s, buf, n % 33)) {
                s->op = ZEL_XDR_ENCODE;
                ZelXDR_opaque(s, buf, n % 33);
            }
            break;
        }
        case 2: {
            char* text = nullptr;
            if (ZelXDR_string(s, &text, ZEL_XDR_NOMAX)) {
                s->op = ZEL_XDR_ENCODE;
                ZelXDR_string(s, &text, ZEL_XDR_NOMAX);
            }
            std::free(text);
            break;
        }
        case 3: {
            uint8_t n = 0;
            if (!in->Byte(&n)) return;
            // A field just big enough: a write past it is caught.
            std::vector<char> field(n % 130 + 1, 'x');
            if (ZelXDR_opaque_string(s, field.data(), static_cast<uint32_t>(field.size()))) {
                if (std::memchr(field.data(), 0, field.size()) == nullptr) std::abort();
                s->op = ZEL_XDR_ENCODE;
                ZelXDR_opaque_string(s, field.data(), static_cast<uint32_t>(field.size()));
            }
            break;
        }
        case 4: {
            char** texts = nullptr;
            uint16_t count = 0;
            if (ZelXdrArray(s, &texts, &count, 300, ZelXdrStringProc, 64)) {
                s->op = ZEL_XDR_ENCODE;
                ZelXdrArray(s, &texts, &count, 300, ZelXdrStringProc, 64);
            }
            s->op = ZEL_XDR_FREE;
            ZelXdrArray(s, &texts, &count, 300, ZelXdrStringProc, 64);
            break;
        }
        case 5: {
            void* blob = nullptr;
            uint32_t len = 0;
            if (ZelXDR_Data(s, &blob, &len)) {
                s->op = ZEL_XDR_ENCODE;
                ZelXDR_Data(s, &blob, &len);
            }
            std::free(blob);
            break;
        }
        default: {
            Item* item = nullptr;
            if (ZelXdrPointer(s, &item, ItemProc)) {
                s->op = ZEL_XDR_ENCODE;
                ZelXdrPointer(s, &item, ItemProc);
            }
            // What failed part way is released the same way.
            Item* holder[1] = {item};
            ZelXDR_Free(
                [](ZelXdrStream* fs, void* rec, uint32_t) {
                    return ZelXdrPointer(fs, static_cast<Item**>(rec), ItemProc);
                },
                holder);
            if (holder[0] != nullptr) std::abort();
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Input in;
    in.data = data + 2;
    in.size = size - 2;
    in.xdr.record = reinterpret_cast<KovXportRecord*>(&in);
    in.xdr.get_bytes = GetBytes;
    in.xdr.put_bytes = PutBytes;
    if ((data[0] & 1) != 0 && Startup() != nullptr) {
        if (!ZelXDR_Create(&in.xdr, Startup(), 1208, 13488)) return 0;
    }
    ZelXDR_Reset(&in.xdr);
    in.xdr.alloc_left = 16 << 20;
    in.xdr.invert = (data[0] >> 1) & 1;
    in.xdr.levels = (uint32_t{data[0]} >> 2 | uint32_t{data[1]} << 6) & ZEL_XDR_V_ALL;

    uint8_t kind = 0;
    for (int i = 0; i < 64 && in.Byte(&kind); ++i) Step(&in, kind);
    ZelXDR_Destroy(&in.xdr, 1);
    return 0;
}
