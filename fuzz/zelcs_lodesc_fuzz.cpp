// fuzz-links: request
// A large-object descriptor as it arrives from the network, fed to the
// streaming reader in pieces. Reading must neither crash nor read or write
// out of bounds nor leak, whatever arrives; a descriptor that was read to
// its end is written again, and what is written reads back when the flags
// make the writer and the reader agree on the offsets (exactly one of 0x1
// and 0x2).
//
// Input: one byte choosing the piece size (its value + 1), then the
// descriptor bytes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/zelicu.h"
#include "request/zelcs_largeobjects.h"

namespace {

KovIcuStartup* Startup() {
    static KovIcuStartup* startup = [] {
        KovIcuStartup* s = nullptr;
        KovICU_Startup(&s, nullptr);  // the tree's locale directory, or VTLOCPATH
        return s;
    }();
    return startup;
}

void Append(void* user, const char* bytes, std::uint32_t length) {
    static_cast<std::string*>(user)->append(bytes, length);
}

// Reads `bytes` in pieces of `piece` bytes; the record, or null.
KovLargeObject* Read(const char* bytes, std::size_t size, std::size_t piece) {
    KovLargeObject* object = nullptr;
    std::size_t at = 0;
    bool first = true;
    do {
        const std::size_t n = std::min(piece, size - at);
        if (KovCS_DocGetLargeObject(Startup(), bytes + at, static_cast<std::uint32_t>(n), first,
                                    &object) != 0) {
            return nullptr;
        }
        first = false;
        at += n;
    } while (at < size);
    return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (Startup() == nullptr || size < 1) return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    KovLargeObject* object = Read(bytes, size - 1, piece);
    if (object != nullptr && object->reserved == nullptr) {
        std::string written;
        const bool agree = ((object->version & 0x1) != 0) != ((object->version & 0x2) != 0);
        if (KovCS_DocPutLargeObject(Startup(), object, &written, Append) == 0 && agree) {
            KovLargeObject* again = Read(written.data(), written.size(), written.size() + 1);
            if (again == nullptr || again->reserved != nullptr) __builtin_trap();
            KovCS_LargeObjectFree(again, 1);
        }
    }
    KovCS_LargeObjectFree(object, 1);
    return 0;
}
