// The large-object descriptor (see zelcs_largeobjects.h): the streaming
// reader, the writer, the release of a record and its accessors.
//
// The reader is a state machine with one step per item of the descriptor.
// Each step names how many bytes it needs; an item split between calls is
// gathered in a 512-byte carry (no item is longer than 255 bytes), an item
// that lies whole in the caller's bytes is read where it lies. The bytes
// come from the network, so nothing is sized by a count before the entries
// it counts arrive: tables grow block by block as entries come, and the
// record's counts only ever cover what has been allocated, so that a record
// freed half-read releases exactly what it holds. The reader's state holds
// no memory of its own (a plain block, freed with free()).
//
// A descriptor has a page entry for every page, each with its values and
// texts: allocated one by one they would cost more than the reading. So
// the first page block carries, in a hidden header in front of its
// entries, the chunks that hold the names, value arrays and value texts of
// every page and the page blocks after the first; the record's public
// layout stays as the writer and the wire read it, and
// KovCS_LargeObjectFree releases the first block with its chunks. The
// largest chunks are kept for the next reader (see ChunkPool).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "platform/zelicu.h"
#include "request/zelcs_largeobjects.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_LODESC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_LODESC_ASAN 1
#endif
#endif
#ifdef ZEL_LODESC_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr std::uint32_t kDefaultCodePage = 850;
constexpr std::uint32_t kSegmentsPerBlock = 2000;
constexpr std::uint16_t kPagesPerBlock = 1000;
constexpr std::uint32_t kSuffixMax = 3;
// Index names the record can count (its count is a signed byte).
constexpr std::uint32_t kIndexNamesMax = 127;
constexpr std::uint32_t kCarrySize = 512;

enum class Step : std::uint8_t {
    kFlags,
    kCodePage,
    kTotal,
    kPerSegment,
    kSegOffset,
    kSegLength,
    kSegSuffixLength,
    kSegSuffix,
    kNameCount,
    kNameLength,
    kName,
    kPageNumber,
    kPageNameLength,
    kPageName,
    kValueCount,
    kValueIndex,
    kValueNumber,
    kValueTextLength,
    kValueText,
    kDone,
};

struct ReaderState {
    Step step;
    std::uint32_t need;  // bytes the step needs
    std::uint32_t have;  // bytes of it gathered in the carry
    unsigned char carry[kCarrySize];
    std::uint32_t entries;        // segment entries the descriptor announces
    std::uint32_t entry;          // the segment entry being read
    std::uint32_t blocks_cap;     // room of the block tables (segment, then page)
    std::uint32_t names_read;     // index names read
    std::uint32_t value;          // the value of the current page being read
    char suffix[kSuffixMax + 1];  // the last non-empty suffix
};
static_assert(std::is_trivially_copyable_v<ReaderState>);

std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Grows a table of block pointers to hold block `index`; false when out of
// memory.
template <typename E>
bool BlockRoom(E*** table, std::uint32_t* cap, std::uint32_t index) {
    if (index < *cap) return true;
    const std::uint32_t grown = std::max<std::uint32_t>(index + 1, *cap < 4 ? 4 : *cap * 2);
    auto* p = static_cast<E**>(std::realloc(*table, sizeof(E*) * grown));
    if (p == nullptr) return false;
    std::fill(p + *cap, p + grown, nullptr);
    *table = p;
    *cap = grown;
    return true;
}

// Writes `length` bytes and their terminator into `room` (null: out of
// memory, passed on).
char* PutText(void* room, const unsigned char* bytes, std::uint32_t length) {
    auto* text = static_cast<char*>(room);
    if (text == nullptr) return nullptr;
    if (length > 0) std::memcpy(text, bytes, length);
    text[length] = '\0';
    return text;
}

// One chunk of the page storage; its bytes follow it.
struct PageChunk {
    PageChunk* next;
    std::size_t used;
    std::size_t size;
};

// The hidden header in front of the first page block's entries: the page
// storage of the whole record, the chunks (newest first) that hold every
// page name, value array and value text and the later page blocks.
struct alignas(std::max_align_t) PageStore {
    PageChunk* chunks;
};
static_assert(sizeof(PageStore) % alignof(KovLargeObjectPageInfo) == 0);

// Chunks double from the first size to the last, so that a small
// descriptor takes little and a large one few allocations; the largest
// item (a page block of 1,000 entries, 32 KB) always fits a fresh chunk.
constexpr std::size_t kFirstChunk = 16384;
constexpr std::size_t kLastChunk = 1u << 20;
static_assert(kPagesPerBlock * sizeof(KovLargeObjectPageInfo) + sizeof(PageChunk) <= kLastChunk);

// Chunks of the last size that freed records give back, kept for the next
// reader up to kPooledChunks (32 MiB, the storage of a descriptor of some
// 12 MiB). A large descriptor takes tens of megabytes, and memory fresh
// from the system costs a page fault for every page first touched: several
// times the reading itself. Shared by every thread, so under a lock (taken
// once a megabyte). Never destroyed: a reader on another thread may still
// give chunks back while the process ends.
constexpr std::size_t kPooledChunks = 32;

// A kept chunk's bytes after its header are marked unusable for the
// address checker, so that a record used after it was freed is still
// caught.
void MarkKept(PageChunk* c, bool kept) {
#ifdef ZEL_LODESC_ASAN
    if (kept) {
        ASAN_POISON_MEMORY_REGION(c + 1, kLastChunk - sizeof(PageChunk));
    } else {
        ASAN_UNPOISON_MEMORY_REGION(c + 1, kLastChunk - sizeof(PageChunk));
    }
#else
    (void)c;
    (void)kept;
#endif
}

class ChunkPool {
  public:
    // A chunk of kLastChunk bytes, kept or new; null when out of memory.
    PageChunk* Take() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (kept_ != nullptr) {
                PageChunk* c = kept_;
                kept_ = c->next;
                --count_;
                MarkKept(c, false);
                return c;
            }
        }
        return static_cast<PageChunk*>(std::malloc(kLastChunk));
    }
    // Keeps a chunk of kLastChunk bytes while there is room, else frees it.
    void Give(PageChunk* c) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (count_ < kPooledChunks) {
                MarkKept(c, true);
                c->next = kept_;
                kept_ = c;
                ++count_;
                return;
            }
        }
        std::free(c);
    }

  private:
    std::mutex mutex_;
    PageChunk* kept_ = nullptr;
    std::size_t count_ = 0;
};

ChunkPool& Pool() {
    static ChunkPool* const pool = new ChunkPool;
    return *pool;
}

// A chunk of `bytes` bytes (the pool's for the last size); null when out
// of memory.
PageChunk* NewChunk(std::size_t bytes) {
    return bytes == kLastChunk ? Pool().Take() : static_cast<PageChunk*>(std::malloc(bytes));
}

void FreeChunk(PageChunk* c) {
    if (sizeof(PageChunk) + c->size == kLastChunk) {
        Pool().Give(c);
    } else {
        std::free(c);
    }
}

PageStore* StoreOf(KovLargeObjectPageInfo* block) {
    return reinterpret_cast<PageStore*>(block) - 1;
}

// A page block of `entries` zeroed entries behind its header; null when
// out of memory.
KovLargeObjectPageInfo* NewPageBlock(std::uint32_t entries) {
    auto* store = static_cast<PageStore*>(
        std::calloc(1, sizeof(PageStore) + entries * sizeof(KovLargeObjectPageInfo)));
    return store != nullptr ? reinterpret_cast<KovLargeObjectPageInfo*>(store + 1) : nullptr;
}

// Shrinks a page block to `entries`; the block, moved or not.
KovLargeObjectPageInfo* ShrinkPageBlock(KovLargeObjectPageInfo* block, std::uint32_t entries) {
    auto* store = static_cast<PageStore*>(
        std::realloc(StoreOf(block), sizeof(PageStore) + entries * sizeof(KovLargeObjectPageInfo)));
    return store != nullptr ? reinterpret_cast<KovLargeObjectPageInfo*>(store + 1) : block;
}

// Frees a page block and the chunks its header holds.
void FreePageBlock(KovLargeObjectPageInfo* block) {
    if (block == nullptr) return;
    PageStore* store = StoreOf(block);
    for (PageChunk* c = store->chunks; c != nullptr;) {
        PageChunk* next = c->next;
        FreeChunk(c);
        c = next;
    }
    std::free(store);
}

// `size` bytes aligned to `align` from the page storage of the record whose
// first page block is `first`; null when out of memory.
void* PageBytes(KovLargeObjectPageInfo* first, std::size_t size, std::size_t align) {
    PageStore* store = StoreOf(first);
    PageChunk* c = store->chunks;
    std::size_t at = c != nullptr ? (c->used + align - 1) / align * align : 0;
    if (c == nullptr || at + size > c->size) {
        const std::size_t grown = c != nullptr ? 2 * (sizeof(PageChunk) + c->size) : kFirstChunk;
        std::size_t bytes = std::min(grown, kLastChunk);
        while (bytes - sizeof(PageChunk) < size) bytes *= 2;  // a page block, from few pages
        c = NewChunk(bytes);
        if (c == nullptr) return nullptr;
        *c = {store->chunks, 0, bytes - sizeof(PageChunk)};
        store->chunks = c;
        at = 0;
    }
    c->used = at + size;
    return reinterpret_cast<unsigned char*>(c + 1) + at;
}

// The suffix converter of one call, opened when first needed and closed
// with the call.
class SuffixConverter {
  public:
    explicit SuffixConverter(KovIcuStartup* icu) : icu_(icu) {}
    ~SuffixConverter() { KovICU_Term(cvt_); }
    SuffixConverter(const SuffixConverter&) = delete;
    SuffixConverter& operator=(const SuffixConverter&) = delete;

    // Converts `length` (1 to 3) bytes into `out` (4 bytes, terminated).
    // 0, or 3 when the converter cannot be opened or the text converted.
    KovCS Convert(const char* text, std::uint32_t length, char (&out)[kSuffixMax + 1]) {
        if (cvt_ == nullptr &&
            KovICU_Init(icu_, kDefaultCodePage, kDefaultCodePage, &cvt_) != KOVICU_RC_OK) {
            cvt_ = nullptr;
            return kKovCSConvertFailed;
        }
        std::size_t size = sizeof out;
        if (KovICU_Convert(cvt_, text, length, out, &size) != KOVICU_RC_OK || size > kSuffixMax) {
            return kKovCSConvertFailed;
        }
        out[size] = '\0';
        return 0;
    }

  private:
    KovIcuStartup* icu_;
    KovIcuConverter* cvt_ = nullptr;
};

// ---------------------------------------------------------------------------
// Reader.

class Reader {
  public:
    Reader(KovLargeObject* o, ReaderState* st, KovIcuStartup* icu) : o_(o), st_(st), cvt_(icu) {}

    // Consumes the bytes; 0 or a failure.
    KovCS Feed(const unsigned char* data, std::uint32_t length) {
        while (st_->step != Step::kDone) {
            if (st_->need == 0) {
                const KovCS rc = Item(nullptr);
                if (rc != 0) return rc;
                continue;
            }
            if (length == 0) break;
            if (st_->have == 0 && length >= st_->need) {
                // The whole item lies in the caller's bytes.
                const std::uint32_t n = st_->need;
                const KovCS rc = Item(data);
                if (rc != 0) return rc;
                data += n;
                length -= n;
                continue;
            }
            const std::uint32_t n = std::min(length, st_->need - st_->have);
            std::memcpy(st_->carry + st_->have, data, n);
            st_->have += n;
            data += n;
            length -= n;
            if (st_->have == st_->need) {
                st_->have = 0;
                const KovCS rc = Item(st_->carry);
                if (rc != 0) return rc;
            }
        }
        return 0;
    }

  private:
    void Next(Step step, std::uint32_t need) {
        st_->step = step;
        st_->need = need;
    }

    KovLargeObjectSegment* CurrentSegment() const {
        return &o_->seg_blocks[st_->entry / o_->segs_per_block][st_->entry % o_->segs_per_block];
    }
    KovLargeObjectPageInfo* CurrentPage() const {
        const std::uint32_t i = o_->page_count - 1;
        return &o_->page_blocks[i / kPagesPerBlock][i % kPagesPerBlock];
    }
    // A terminated copy of a page's name or value text in the page storage.
    char* PageText(const unsigned char* bytes, std::uint32_t length) {
        return PutText(PageBytes(o_->page_blocks[0], length + 1, 1), bytes, length);
    }
    KovLargeObjectPageValue* CurrentValue() const { return &CurrentPage()->page_value[st_->value]; }

    // Starts segment entry st_->entry: its block is made when the entry is
    // the block's first, and the record counts it from now on.
    KovCS BeginSegment() {
        const std::uint32_t per = o_->segs_per_block;
        const std::uint32_t b = st_->entry / per;
        if (st_->entry % per == 0) {
            if (!BlockRoom(&o_->seg_blocks, &st_->blocks_cap, b)) return kKovCSNoMemory;
            const std::uint32_t n = std::min(per, st_->entries - st_->entry);
            o_->seg_blocks[b] =
                static_cast<KovLargeObjectSegment*>(std::calloc(n, sizeof(KovLargeObjectSegment)));
            if (o_->seg_blocks[b] == nullptr) return kKovCSNoMemory;
        }
        o_->seg_count = st_->entry + 2;
        const bool has_offset = st_->entry == 0 || (o_->version & kKovLOFirstOffset) == 0;
        Next(has_offset ? Step::kSegOffset : Step::kSegLength, 4);
        return 0;
    }

    // After the segment table (or in place of it).
    void BeginNames() {
        st_->blocks_cap = 0;  // from here on: the page table's
        Next(Step::kNameCount, 1);
    }

    // Ends segment entry st_->entry once its suffix is known.
    KovCS EndSegment(const unsigned char* text, std::uint32_t length) {
        KovLargeObjectSegment* seg = CurrentSegment();
        if (length > 0) {
            char converted[kSuffixMax + 1] = {};
            const KovCS rc = cvt_.Convert(reinterpret_cast<const char*>(text), length, converted);
            if (rc != 0) return rc;
            if (st_->entry > 0 && (o_->version & kKovLOFirstOffset) != 0 &&
                std::strcmp(converted, st_->suffix) != 0) {
                // A new stored object begins.
                seg->value1 = 0;
            }
            std::memcpy(st_->suffix, converted, sizeof st_->suffix);
        }
        std::memcpy(seg->text, st_->suffix, sizeof seg->text);
        if (++st_->entry < st_->entries) return BeginSegment();
        BeginNames();
        return 0;
    }

    KovCS BeginPage(std::uint32_t number) {
        const std::uint32_t i = o_->page_count;
        const std::uint32_t b = i / kPagesPerBlock;
        if (i % kPagesPerBlock == 0) {
            if (!BlockRoom(&o_->page_blocks, &st_->blocks_cap, b)) return kKovCSNoMemory;
            if (b == 0) {
                o_->page_blocks[0] = NewPageBlock(kPagesPerBlock);
            } else {
                // Later blocks are cut from the page storage, like the rest.
                constexpr std::size_t size = kPagesPerBlock * sizeof(KovLargeObjectPageInfo);
                void* room = PageBytes(o_->page_blocks[0], size, alignof(KovLargeObjectPageInfo));
                if (room != nullptr) std::memset(room, 0, size);
                o_->page_blocks[b] = static_cast<KovLargeObjectPageInfo*>(room);
            }
            if (o_->page_blocks[b] == nullptr) return kKovCSNoMemory;
        }
        ++o_->page_count;
        CurrentPage()->value = number;
        if (o_->version & kKovLOPageNames) {
            Next(Step::kPageNameLength, 1);
        } else {
            Next(Step::kValueCount, 1);
        }
        return 0;
    }

    void NextValueOrPage() {
        if (st_->value < static_cast<unsigned char>(CurrentPage()->kind)) {
            Next(Step::kValueIndex, 1);
        } else {
            Next(Step::kPageNumber, 4);
        }
    }

    // The end mark: a first page block that is the only one shrinks to its
    // use (later blocks lie in the page storage and stay as they are).
    KovCS Finish() {
        const std::uint32_t n = o_->page_count;
        if (n > 0 && n <= kPagesPerBlock) {
            o_->page_blocks[0] = ShrinkPageBlock(o_->page_blocks[0], n);
            o_->pages_per_block = static_cast<std::uint16_t>(n);
        }
        Next(Step::kDone, 0);
        return 0;
    }

    // Takes the item the current step gathered (null for an empty text).
    KovCS Item(const unsigned char* p) {
        switch (st_->step) {
            case Step::kFlags:
                o_->version = BigEndian32(p);
                o_->value3 = kDefaultCodePage;
                Next((o_->version & kKovLOCodePage) ? Step::kCodePage : Step::kTotal, 4);
                return 0;
            case Step::kCodePage:
                o_->value3 = BigEndian32(p);
                Next(Step::kTotal, 4);
                return 0;
            case Step::kTotal:
                o_->value1 = BigEndian32(p);
                Next(Step::kPerSegment, 4);
                return 0;
            case Step::kPerSegment: {
                o_->value2 = BigEndian32(p);
                if (o_->value2 == 0) return kKovCSFailed;
                const std::uint32_t segments =
                    o_->value1 / o_->value2 + (o_->value1 % o_->value2 != 0 ? 1 : 0);
                o_->seg_count = segments < 2 ? segments : 1;
                if (segments < 2) {
                    BeginNames();
                    return 0;
                }
                st_->entries = segments - 1;
                o_->segs_per_block =
                    static_cast<std::uint16_t>(std::min(st_->entries, kSegmentsPerBlock));
                return BeginSegment();
            }
            case Step::kSegOffset:
                CurrentSegment()->value1 = BigEndian32(p);
                Next(Step::kSegLength, 4);
                return 0;
            case Step::kSegLength: {
                KovLargeObjectSegment* seg = CurrentSegment();
                seg->value2 = BigEndian32(p);
                if (st_->entry > 0 && (o_->version & kKovLOFirstOffset) != 0) {
                    const KovLargeObjectSegment* prev =
                        KovCS_LargeObjectSegment(o_, st_->entry - 1);
                    seg->value1 = prev->value1 + prev->value2;
                }
                Next(Step::kSegSuffixLength, 1);
                return 0;
            }
            case Step::kSegSuffixLength:
                if (p[0] > kSuffixMax) return kKovCSFailed;
                Next(Step::kSegSuffix, p[0]);
                return 0;
            case Step::kSegSuffix:
                return EndSegment(p, st_->need);
            case Step::kNameCount:
                if (p[0] > kIndexNamesMax) return kKovCSFailed;
                if (p[0] > 0) {
                    o_->idx_names = static_cast<char**>(std::calloc(p[0], sizeof(char*)));
                    if (o_->idx_names == nullptr) return kKovCSNoMemory;
                    o_->idx_count = static_cast<std::int8_t>(p[0]);
                    Next(Step::kNameLength, 1);
                } else {
                    Next(Step::kPageNumber, 4);
                }
                return 0;
            case Step::kNameLength:
                Next(Step::kName, p[0]);
                return 0;
            case Step::kName:
                o_->idx_names[st_->names_read] = PutText(std::malloc(st_->need + 1), p, st_->need);
                if (o_->idx_names[st_->names_read] == nullptr) return kKovCSNoMemory;
                if (++st_->names_read < static_cast<std::uint32_t>(o_->idx_count)) {
                    Next(Step::kNameLength, 1);
                } else {
                    Next(Step::kPageNumber, 4);
                }
                return 0;
            case Step::kPageNumber: {
                const std::uint32_t number = BigEndian32(p);
                return number == 0 ? Finish() : BeginPage(number);
            }
            case Step::kPageNameLength:
                Next(Step::kPageName, p[0]);
                return 0;
            case Step::kPageName:
                CurrentPage()->text = PageText(p, st_->need);
                if (CurrentPage()->text == nullptr) return kKovCSNoMemory;
                Next(Step::kValueCount, 1);
                return 0;
            case Step::kValueCount:
                st_->value = 0;
                if (p[0] > 0) {
                    const std::size_t size = p[0] * sizeof(KovLargeObjectPageValue);
                    void* values =
                        PageBytes(o_->page_blocks[0], size, alignof(KovLargeObjectPageValue));
                    if (values == nullptr) return kKovCSNoMemory;
                    std::memset(values, 0, size);
                    CurrentPage()->page_value = static_cast<KovLargeObjectPageValue*>(values);
                    CurrentPage()->kind = static_cast<char>(p[0]);
                }
                NextValueOrPage();
                return 0;
            case Step::kValueIndex:
                CurrentValue()->kind = static_cast<char>(p[0]);
                Next(Step::kValueNumber, 4);
                return 0;
            case Step::kValueNumber:
                CurrentValue()->value = BigEndian32(p);
                Next(Step::kValueTextLength, 1);
                return 0;
            case Step::kValueTextLength:
                Next(Step::kValueText, p[0]);
                return 0;
            case Step::kValueText:
                CurrentValue()->text = PageText(p, st_->need);
                if (CurrentValue()->text == nullptr) return kKovCSNoMemory;
                ++st_->value;
                NextValueOrPage();
                return 0;
            case Step::kDone:
                return 0;
        }
        return 0;
    }

    KovLargeObject* o_;
    ReaderState* st_;
    SuffixConverter cvt_;
};

// Frees the first page block with its chunks, which hold every page name,
// value array and value text and the page blocks after the first.
void FreePages(KovLargeObject* o) {
    if (o->page_blocks != nullptr) FreePageBlock(o->page_blocks[0]);
    std::free(o->page_blocks);
    o->page_blocks = nullptr;
    o->page_count = 0;
}

// ---------------------------------------------------------------------------
// Writer.

// The output buffer: handed to the callback whenever it asks for room it
// no longer has, and at the end.
class Output {
  public:
    Output(std::size_t size, void* user_data, KovCSLargeObjectOutFunc out)
        : buf_(static_cast<char*>(std::malloc(size))), size_(size), user_(user_data), out_(out) {}
    ~Output() { std::free(buf_); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    bool ok() const { return buf_ != nullptr; }

    void Flush() {
        if (used_ > 0) out_(user_, buf_, static_cast<std::uint32_t>(used_));
        used_ = 0;
    }
    // Makes room for `n` more bytes (the writer asks for at most 512).
    void Room(std::size_t n) {
        if (size_ - used_ < n) Flush();
    }
    void U32(std::uint32_t v) {
        const unsigned char b[4] = {
            static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        Bytes(b, 4);
    }
    void Byte(unsigned char b) { Bytes(&b, 1); }
    // A length byte and the text (at most 255 bytes, checked before).
    void Text(std::string_view text) {
        Byte(static_cast<unsigned char>(text.size()));
        Bytes(text.data(), text.size());
    }

  private:
    void Bytes(const void* p, std::size_t n) {
        std::memcpy(buf_ + used_, p, n);
        used_ += n;
    }
    char* buf_;
    std::size_t size_;
    std::size_t used_ = 0;
    void* user_;
    KovCSLargeObjectOutFunc out_;
};

std::string_view View(const char* text) {
    return text != nullptr ? std::string_view(text) : std::string_view();
}

bool Writable(const char* text) {
    return View(text).size() <= 255;
}

// True when every part the writer reads is there and every text fits its
// length byte.
bool CanWrite(const KovLargeObject* o) {
    const std::uint32_t entries = o->seg_count < 2 ? 0 : o->seg_count - 1;
    if (entries > 0 && (o->seg_blocks == nullptr || o->segs_per_block == 0)) return false;
    if (o->idx_count > 0 && o->idx_names == nullptr) return false;
    for (int i = 0; i < o->idx_count; ++i) {
        if (!Writable(o->idx_names[i])) return false;
    }
    if (o->page_count > 0 && (o->page_blocks == nullptr || o->pages_per_block == 0)) return false;
    for (std::uint32_t i = 0; i < o->page_count; ++i) {
        const KovLargeObjectPageInfo* page = KovCS_LargeObjectPage(o, i);
        if (!Writable(page->text)) return false;
        const unsigned count = static_cast<unsigned char>(page->kind);
        if (count > 0 && page->page_value == nullptr) return false;
        for (unsigned v = 0; v < count; ++v) {
            if (!Writable(page->page_value[v].text)) return false;
        }
    }
    return true;
}

}  // namespace

KovCS KovCS_DocGetLargeObject(KovIcuStartup* icu, const char* data, std::uint32_t length,
                              std::int32_t first, KovLargeObject** object) {
    if (first != 0) {
        *object = static_cast<KovLargeObject*>(std::calloc(1, sizeof(KovLargeObject)));
        if (*object == nullptr) return kKovCSNoMemory;
        (*object)->pages_per_block = kPagesPerBlock;
        auto* st = static_cast<ReaderState*>(std::calloc(1, sizeof(ReaderState)));
        if (st == nullptr) {
            KovCS_LargeObjectFree(*object, 1);
            *object = nullptr;
            return kKovCSNoMemory;
        }
        st->step = Step::kFlags;
        st->need = 4;
        (*object)->reserved = st;
    }
    KovLargeObject* o = *object;
    if (o == nullptr || o->reserved == nullptr) return 0;
    auto* st = static_cast<ReaderState*>(o->reserved);
    KovCS rc = 0;
    {
        Reader reader(o, st, icu);
        rc =
            reader.Feed(reinterpret_cast<const unsigned char*>(data), data != nullptr ? length : 0);
    }
    if (rc != 0) {
        KovCS_LargeObjectFree(o, 1);
        *object = nullptr;
        return rc;
    }
    if (st->step == Step::kDone) {
        std::free(st);
        o->reserved = nullptr;
    }
    return 0;
}

KovCS KovCS_DocPutLargeObject(KovIcuStartup* icu, const KovLargeObject* o, void* user_data,
                              KovCSLargeObjectOutFunc out) {
    if (o == nullptr || out == nullptr || !CanWrite(o)) return kKovCSFailed;
    // Room for items 1 to 4 and one whole block of the segment table, at
    // most 12 bytes an entry.
    const std::size_t size = std::max<std::size_t>(32767, 12u * o->segs_per_block + 16);
    Output w(size, user_data, out);
    if (!w.ok()) return kKovCSNoMemory;
    SuffixConverter cvt(icu);

    w.U32(o->version);
    if (o->version & kKovLOCodePage) w.U32(o->value3);
    w.U32(o->value1);
    w.U32(o->value2);

    const std::uint32_t entries = o->seg_count < 2 ? 0 : o->seg_count - 1;
    char previous[kSuffixMax + 1] = "";
    for (std::uint32_t i = 0; i < entries; ++i) {
        const KovLargeObjectSegment* seg = KovCS_LargeObjectSegment(o, i);
        if (i == 0 || (o->version & kKovLOEveryOffset)) w.U32(seg->value1);
        w.U32(seg->value2);
        const std::string_view suffix(seg->text, strnlen(seg->text, kSuffixMax));
        if (suffix == previous) {
            w.Byte(0);
        } else {
            char converted[kSuffixMax + 1] = {};
            if (!suffix.empty()) {
                const KovCS rc = cvt.Convert(suffix.data(),
                                             static_cast<std::uint32_t>(suffix.size()), converted);
                if (rc != 0) return rc;
            }
            w.Text(converted);
            std::memcpy(previous, suffix.data(), suffix.size());
            previous[suffix.size()] = '\0';
        }
        if ((i + 1) % o->segs_per_block == 0 || i + 1 == entries) w.Flush();
    }

    constexpr std::size_t kRoom = 512;
    const int names = o->idx_count > 0 ? o->idx_count : 0;
    w.Room(kRoom);
    w.Byte(static_cast<unsigned char>(names));
    for (int i = 0; i < names; ++i) {
        w.Room(kRoom);
        w.Text(View(o->idx_names[i]));
    }
    const bool named = (o->version & kKovLOPageNames) != 0;
    for (std::uint32_t i = 0; i < o->page_count; ++i) {
        const KovLargeObjectPageInfo* page = KovCS_LargeObjectPage(o, i);
        const unsigned count = static_cast<unsigned char>(page->kind);
        if (count == 0 && !(named && page->text != nullptr)) continue;
        w.Room(kRoom);
        w.U32(page->value);
        if (named) w.Text(View(page->text));
        w.Byte(static_cast<unsigned char>(count));
        for (unsigned v = 0; v < count; ++v) {
            const KovLargeObjectPageValue& value = page->page_value[v];
            w.Room(kRoom);
            w.Byte(static_cast<unsigned char>(value.kind));
            w.U32(value.value);
            w.Text(View(value.text));
        }
    }
    w.Room(kRoom);
    w.U32(0);
    w.Flush();
    return 0;
}

void KovCS_LargeObjectFree(KovLargeObject* o, std::int32_t whole) {
    if (o == nullptr) return;
    FreePages(o);
    if (o->idx_names != nullptr) {
        for (int i = 0; i < o->idx_count; ++i) std::free(o->idx_names[i]);
        std::free(o->idx_names);
    }
    o->idx_names = nullptr;
    o->idx_count = 0;
    std::free(o->reserved);
    o->reserved = nullptr;
    if (whole == 0) return;
    const std::uint32_t entries = o->seg_count < 2 ? 0 : o->seg_count - 1;
    const std::uint32_t per = o->segs_per_block;
    if (o->seg_blocks != nullptr && per != 0) {
        for (std::uint32_t b = 0; b < (entries + per - 1) / per; ++b) std::free(o->seg_blocks[b]);
    }
    std::free(o->seg_blocks);
    std::free(o);
}

std::int32_t KovCS_DocIsLargeObject(const KovDocHandle* handle) {
    return handle != nullptr &&
                   std::memchr(handle->doc_name, '$', sizeof handle->doc_name) != nullptr
               ? 1
               : 0;
}

KovLargeObjectSegment* KovCS_LargeObjectSegment(const KovLargeObject* o, std::uint32_t index) {
    const std::uint32_t entries = o->seg_count < 2 ? 0 : o->seg_count - 1;
    if (index >= entries || o->seg_blocks == nullptr || o->segs_per_block == 0) return nullptr;
    return &o->seg_blocks[index / o->segs_per_block][index % o->segs_per_block];
}

KovLargeObjectPageInfo* KovCS_LargeObjectPage(const KovLargeObject* o, std::uint32_t index) {
    if (index >= o->page_count || o->page_blocks == nullptr || o->pages_per_block == 0) {
        return nullptr;
    }
    return &o->page_blocks[index / o->pages_per_block][index % o->pages_per_block];
}
