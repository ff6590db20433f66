// The sessions of a server run and the failed logons by client address, in
// one table of memory shared by the run's processes (see
// zelsrvr_session.h).
//
// A session number is its slot's index in the low 16 bits and a
// generation in the high 16 bits, so that a slot used again gives a new
// number; the slot also keeps the user and logon time of the token, which a
// request's token must match too. A slot is claimed in two steps: its
// number is first set to kClaiming, which nothing else takes or ends, then
// its fields are written, then its number is published. Nobody holds the
// new session's token before the logon's answer, so no request can look
// at a slot while it is being filled.

#include "server/zelsrvr_session.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t kIndexMask = kKovSessionSlots - 1;
constexpr std::uint32_t kClaiming = 0xFFFFFFFFu;
constexpr std::uint32_t kGenerations = 0xFFFE;  // 1 .. 0xFFFE: never 0, never kClaiming
static_assert(kKovSessionSlots == 1 << 16, "the index is the number's low 16 bits");

constexpr int kAddressSlots = 4096;
constexpr int kAddressProbe = 8;

struct Slot {
    std::atomic<std::uint32_t> number;  // kKovNoSession when free
    std::atomic<std::int32_t> user;
    std::atomic<std::int64_t> logon_time;
    std::atomic<std::int64_t> last_activity;
    std::atomic<std::int64_t> limit;
};

struct Address {
    std::atomic<std::uint64_t> key;  // hash of the address text, 0 free
    std::atomic<std::uint32_t> failures;
    std::atomic<std::int64_t> last_failure;
};

struct Table {
    std::atomic<std::uint32_t> generation;
    std::atomic<std::uint32_t> cursor;
    Slot slots[kKovSessionSlots];
    Address addresses[kAddressSlots];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::atomic<Table*> g_table{nullptr};

bool IdlePast(const Slot& slot, std::int64_t now) {
    const std::int64_t limit = slot.limit.load();
    return limit > 0 && now - slot.last_activity.load() > limit;
}

// Claims a slot for a new session: a free one, or one idle past its limit,
// from where the last claim left off; else the one idle the longest. Its
// index, with the slot's number at kClaiming.
std::uint32_t Claim(Table* table, std::int64_t now) {
    const std::uint32_t start = table->cursor.fetch_add(1);
    for (;;) {
        std::uint32_t oldest = 0;
        std::uint32_t oldest_number = kKovNoSession;
        std::int64_t oldest_time = INT64_MAX;
        for (std::uint32_t i = 0; i < kKovSessionSlots; ++i) {
            const std::uint32_t index = (start + i) & kIndexMask;
            Slot& slot = table->slots[index];
            std::uint32_t number = slot.number.load();
            if (number == kClaiming) continue;
            if (number == kKovNoSession || IdlePast(slot, now)) {
                if (slot.number.compare_exchange_strong(number, kClaiming)) {
                    table->cursor.store(index + 1);
                    return index;
                }
                continue;
            }
            const std::int64_t last = slot.last_activity.load();
            if (last < oldest_time) {
                oldest_time = last;
                oldest = index;
                oldest_number = number;
            }
        }
        // Every slot holds a live session: the one idle the longest ends.
        if (oldest_number != kKovNoSession &&
            table->slots[oldest].number.compare_exchange_strong(oldest_number, kClaiming)) {
            return oldest;
        }
    }
}

// The slot that `session` names while it holds that session of `user`
// from `logon_time`; null otherwise.
Slot* Find(std::uint32_t session, std::int32_t user, std::int64_t logon_time) {
    Table* table = g_table.load();
    if (table == nullptr || session == kKovNoSession || session == kClaiming) return nullptr;
    Slot& slot = table->slots[session & kIndexMask];
    if (slot.number.load() != session || slot.user.load() != user ||
        slot.logon_time.load() != logon_time) {
        return nullptr;
    }
    // Read again: the fields belonged to this session, not to one that
    // took the slot meanwhile.
    return slot.number.load() == session ? &slot : nullptr;
}

// FNV-1a of the address text; never 0.
std::uint64_t AddressKey(const char* address) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char* p = address != nullptr ? address : ""; *p != '\0'; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 0x100000001b3ull;
    }
    return h | 1;
}

// The entry of `address`: found, or (with `add`) a free one or the one
// whose last failure is oldest among its probes, taken for it. Null when
// not found and not added, or without a table.
Address* FindAddress(const char* address, bool add) {
    Table* table = g_table.load();
    if (table == nullptr) return nullptr;
    const std::uint64_t key = AddressKey(address);
    Address* oldest = nullptr;
    for (int i = 0; i < kAddressProbe; ++i) {
        Address& entry = table->addresses[(key + static_cast<std::uint64_t>(i)) % kAddressSlots];
        std::uint64_t held = entry.key.load();
        if (held == key) return &entry;
        if (!add) continue;
        if (held == 0) {
            if (entry.key.compare_exchange_strong(held, key)) return &entry;
            if (held == key) return &entry;
        }
        if (oldest == nullptr || entry.last_failure.load() < oldest->last_failure.load()) {
            oldest = &entry;
        }
    }
    if (oldest == nullptr) return nullptr;
    oldest->failures.store(0);
    oldest->key.store(key);
    return oldest;
}

}  // namespace

int KovSERVP_SessionsInit() {
    if (g_table.load() != nullptr) return 0;
    void* memory =
        mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 9;
    g_table.store(new (memory) Table());
    return 0;
}

void KovSERVP_SessionsClear() {
    Table* table = g_table.load();
    if (table == nullptr) return;
    for (Slot& slot : table->slots) slot.number.store(kKovNoSession);
    for (Address& entry : table->addresses) {
        entry.key.store(0);
        entry.failures.store(0);
    }
}

std::int64_t KovSERVP_SessionClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

int KovSERVP_SessionBegin(std::int32_t user, std::int64_t logon_time, std::int64_t limit,
                          std::int64_t now, std::uint32_t* session) {
    *session = kKovNoSession;
    Table* table = g_table.load();
    if (table == nullptr) return 6;
    const std::uint32_t index = Claim(table, now);
    const std::uint32_t generation = table->generation.fetch_add(1) % kGenerations + 1;
    Slot& slot = table->slots[index];
    slot.user.store(user);
    slot.logon_time.store(logon_time);
    slot.last_activity.store(now);
    slot.limit.store(limit > 0 ? limit : 0);
    *session = generation << 16 | index;
    slot.number.store(*session);
    return 0;
}

int KovSERVP_SessionTouch(std::uint32_t session, std::int32_t user, std::int64_t logon_time,
                          std::int64_t now) {
    Slot* slot = Find(session, user, logon_time);
    if (slot == nullptr) return 13;
    if (IdlePast(*slot, now)) {
        slot->number.compare_exchange_strong(session, kKovNoSession);
        return 13;
    }
    slot->last_activity.store(now);
    return 0;
}

void KovSERVP_SessionEnd(std::uint32_t session, std::int32_t user, std::int64_t logon_time) {
    if (Slot* slot = Find(session, user, logon_time)) {
        slot->number.compare_exchange_strong(session, kKovNoSession);
    }
}

void KovSERVP_LogonFailed(const char* address, std::int64_t now) {
    Address* entry = FindAddress(address, true);
    if (entry == nullptr) return;
    if (now - entry->last_failure.load() > kKovLogonFailureMemory) entry->failures.store(0);
    entry->last_failure.store(now);
    entry->failures.fetch_add(1);
}

std::int64_t KovSERVP_LogonDelay(const char* address, std::int64_t now) {
    const Address* entry = FindAddress(address, false);
    if (entry == nullptr || now - entry->last_failure.load() > kKovLogonFailureMemory) return 0;
    return std::min<std::int64_t>(kKovLogonDelayStepMs * entry->failures.load(),
                                  kKovLogonDelayCapMs);
}
