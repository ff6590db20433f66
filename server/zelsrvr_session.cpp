// The sessions of a server run and the failed logons by user id and
// client address, in one table of memory shared by the run's processes
// (see zelsrvr_session.h).
//
// A session number is its slot's index in the low 16 bits and a
// generation in the high 16 bits, so that a slot used again gives a new
// number; the slot also keeps the user and logon time of the token, which a
// request's token must match too. A slot is claimed in two steps: its
// number is first set to kClaiming, which nothing else takes or ends, then
// its fields are written, then its number is published. Nobody holds the
// new session's token before the logon's answer, so no request can look
// at a slot while it is being filled.
//
// Failed logons are tallied in three small tables of the same memory: by
// user id, by client address, and by the pair of both, whose entries also
// remember that the user has logged on from that address. An entry is
// found by a hash of its text under a key made at random when the table
// is made, so that nobody can pick texts that push a given entry out;
// when its probes find no room an entry takes the place of the one whose
// last failure is oldest, one under attack last. Every field is a
// lock-free atomic, as for the sessions.

#include "server/zelsrvr_session.h"

#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "platform/zelsettings.h"
#include "wire/zelcs_results.h"

namespace {

constexpr std::uint32_t kIndexMask = kKovSessionSlots - 1;
constexpr std::uint32_t kClaiming = 0xFFFFFFFFu;
constexpr std::uint32_t kGenerations = 0xFFFE;  // 1 .. 0xFFFE: never 0, never kClaiming
static_assert(kKovSessionSlots == 1 << 16, "the index is the number's low 16 bits");

constexpr int kTallySlots = 4096;
constexpr int kTallyProbe = 8;

struct Slot {
    std::atomic<std::uint32_t> number;  // kKovNoSession when free
    std::atomic<std::int32_t> user;
    std::atomic<std::int64_t> logon_time;
    std::atomic<std::int64_t> last_activity;
    std::atomic<std::int64_t> limit;
};

// The logons of one user id, one address or one pair of both.
struct Tally {
    std::atomic<std::uint64_t> key;       // hash of the text, 0 free
    std::atomic<std::uint32_t> failures;  // failed logons remembered
    std::atomic<std::uint32_t> running;   // logons begun and not ended
    std::atomic<std::int64_t> last;       // ms of the last change of the two
    std::atomic<std::int64_t> next_turn;  // ms: the earliest the next queued logon runs
    std::atomic<std::int64_t> logged_on;  // pairs: ms of the last success, 0 none
    std::atomic<std::uint32_t> reported;  // the crossing of the limit was logged
};

struct Table {
    std::atomic<std::uint32_t> generation;
    std::atomic<std::uint32_t> cursor;
    Slot slots[kKovSessionSlots];
    std::uint64_t hash_key;  // written before any process shares the table
    Tally users[kTallySlots];
    Tally addresses[kTallySlots];
    Tally pairs[kTallySlots];
    // Failed logons of the whole server in the current second, and the
    // turn of the next logon that has to queue for the whole server.
    std::atomic<std::int64_t> second;
    std::atomic<std::uint32_t> second_failures;
    std::atomic<std::int64_t> next_turn;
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

// The hash of `text` (after `prefix`, a byte that keeps the three
// tables' keys apart) under the table's key: FNV-1a over the key's bytes
// and the text, upper-cased; never 0.
std::uint64_t TallyKey(const Table* table, char prefix, const char* text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ull;
    };
    for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(table->hash_key >> (8 * i)));
    mix(static_cast<unsigned char>(prefix));
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
        mix(static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(*p))));
    return h | 1;
}

// Whether the entry's failures are long enough ago to be forgotten.
bool Forgotten(const Tally& t, std::int64_t now, std::int64_t memory_ms) {
    return now - t.last.load() > memory_ms;
}

// The entry of `key` in `tallies`: found, or (with `add`) a free one or the
// one among its probes whose last change is oldest, those with failures
// at or past `limit` last, taken for it. Null when not found and not
// added. An entry whose failures are forgotten starts afresh.
Tally* FindTally(Tally (&tallies)[kTallySlots], std::uint64_t key, bool add, std::uint32_t limit,
                 std::int64_t now, std::int64_t memory_ms) {
    Tally* victim = nullptr;
    auto weight = [&](const Tally& t) {
        const bool attacked = !Forgotten(t, now, memory_ms) && t.failures.load() >= limit;
        return std::pair<int, std::int64_t>(attacked ? 1 : 0, t.last.load());
    };
    Tally* found = nullptr;
    for (int i = 0; i < kTallyProbe && found == nullptr; ++i) {
        Tally& entry = tallies[(key + static_cast<std::uint64_t>(i)) % kTallySlots];
        std::uint64_t held = entry.key.load();
        if (held == key) {
            found = &entry;
            break;
        }
        if (!add) continue;
        if (held == 0) {
            if (entry.key.compare_exchange_strong(held, key) || held == key) {
                found = &entry;
                break;
            }
        }
        if (victim == nullptr || weight(entry) < weight(*victim)) victim = &entry;
    }
    if (found == nullptr) {
        if (victim == nullptr) return nullptr;
        victim->failures.store(0);
        victim->running.store(0);
        victim->next_turn.store(0);
        victim->logged_on.store(0);
        victim->reported.store(0);
        victim->last.store(now);
        victim->key.store(key);
        return victim;
    }
    if (Forgotten(*found, now, memory_ms)) {
        found->failures.store(0);
        found->running.store(0);
        found->reported.store(0);
    }
    return found;
}

// The entries of a logon: of its user id, of its address (none for an
// empty one) and of the pair of both. `add` takes entries for the id and
// the address where they have none, `add_pair` one for the pair.
struct Entries {
    Tally* user = nullptr;
    Tally* from = nullptr;
    Tally* pair = nullptr;
};

Entries FindEntries(Table* table, const char* user_id, const char* address, bool add, bool add_pair,
                    std::int64_t now, const KovLogonLimits& limits) {
    const std::int64_t memory = limits.memory_ms;
    const auto limit = static_cast<std::uint32_t>(limits.free_failures);
    const std::string pair_text =
        std::string(user_id != nullptr ? user_id : "") + '\n' + (address != nullptr ? address : "");
    Entries e;
    e.user = FindTally(table->users, TallyKey(table, 'U', user_id), add, limit, now, memory);
    if (address != nullptr && address[0] != '\0')
        e.from =
            FindTally(table->addresses, TallyKey(table, 'A', address), add, limit, now, memory);
    e.pair = FindTally(table->pairs, TallyKey(table, 'P', pair_text.c_str()), add_pair, limit, now,
                       memory);
    return e;
}

// The time between the turns of a user id's or an address's logons with
// `count` failed or running: none up to the free ones, then a step more
// with each, up to the most.
std::int64_t Spacing(std::uint32_t count, const KovLogonLimits& limits) {
    if (count < static_cast<std::uint32_t>(limits.free_failures)) return 0;
    const std::int64_t steps = count - limits.free_failures + 1;
    return std::min<std::int64_t>(steps * limits.step_ms, limits.max_ms);
}

// The turn a logon would get in the queue of `t`: when it may run.
std::int64_t TurnIn(const Tally* t, std::int64_t spacing, std::int64_t now) {
    if (t == nullptr || spacing <= 0) return now;
    return std::max(now, t->next_turn.load());
}

// Takes the turn from the queue of `t`: the next one comes `spacing` after
// it. The turn taken.
std::int64_t TakeTurn(std::atomic<std::int64_t>* next_turn, std::int64_t spacing,
                      std::int64_t now) {
    std::int64_t next = next_turn->load();
    for (;;) {
        const std::int64_t turn = std::max(now, next);
        if (next_turn->compare_exchange_weak(next, turn + spacing)) return turn;
    }
}

}  // namespace

int KovSERVP_SessionsInit() {
    if (g_table.load() != nullptr) return 0;
    void* memory =
        mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return kKovCSNoMemory;
    auto* table = new (memory) Table();
    std::uint64_t key = 0;
    if (getrandom(&key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        key = static_cast<std::uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15ull ^
              static_cast<std::uint64_t>(now.tv_sec);
    }
    table->hash_key = key;
    g_table.store(table);
    return 0;
}

void KovSERVP_SessionsClear() {
    Table* table = g_table.load();
    if (table == nullptr) return;
    for (Slot& slot : table->slots) slot.number.store(kKovNoSession);
    for (Tally(*tallies)[kTallySlots] : {&table->users, &table->addresses, &table->pairs}) {
        for (Tally& entry : *tallies) {
            entry.key.store(0);
            entry.failures.store(0);
            entry.running.store(0);
            entry.next_turn.store(0);
            entry.logged_on.store(0);
            entry.reported.store(0);
            entry.last.store(0);
        }
    }
    table->second.store(0);
    table->second_failures.store(0);
    table->next_turn.store(0);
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
    if (table == nullptr) return kKovCSFailed;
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
    if (slot == nullptr) return kKovCSNotAuthorised;
    if (IdlePast(*slot, now)) {
        slot->number.compare_exchange_strong(session, kKovNoSession);
        return kKovCSNotAuthorised;
    }
    slot->last_activity.store(now);
    return 0;
}

void KovSERVP_SessionEnd(std::uint32_t session, std::int32_t user, std::int64_t logon_time) {
    if (Slot* slot = Find(session, user, logon_time)) {
        slot->number.compare_exchange_strong(session, kKovNoSession);
    }
}

std::int64_t KovSERVP_LogonClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

KovLogonLimits KovSERVP_LogonLimits() {
    KovLogonLimits limits;
    long value = 0;
    KovSET_Number(kKovSetLogonFreeFailures, &value);
    limits.free_failures = value;
    KovSET_Number(kKovSetLogonDelayStepMs, &value);
    limits.step_ms = value;
    KovSET_Number(kKovSetLogonDelayMaxMs, &value);
    limits.max_ms = value;
    KovSET_Number(kKovSetLogonWaitMaxMs, &value);
    limits.wait_max_ms = value;
    KovSET_Number(kKovSetLogonFailuresPerSecond, &value);
    limits.failures_per_second = value;
    return limits;
}

KovLogonTurn KovSERVP_LogonBegin(const char* user_id, const char* address, std::int64_t now,
                                 const KovLogonLimits& limits) {
    KovLogonTurn turn;
    Table* table = g_table.load();
    if (table == nullptr) return turn;
    const auto limit = static_cast<std::uint32_t>(limits.free_failures);
    const Entries found = FindEntries(table, user_id, address, true, false, now, limits);
    Tally* user = found.user;
    Tally* from = found.from;
    Tally* pair = found.pair;

    // Each logon counts as failed until it ends otherwise, so that logons
    // sent side by side queue behind each other from the first on.
    auto charge = [&](Tally* t) -> std::uint32_t {
        if (t == nullptr) return 0;
        const std::uint32_t before = t->failures.load() + t->running.fetch_add(1);
        t->last.store(now);
        return before;
    };
    const std::uint32_t user_count = charge(user);
    const std::uint32_t from_count = charge(from);
    // A user id that has logged on from this address, and has not failed
    // there since, is not held up by an attack on the id from elsewhere,
    // nor by the server's rate: only its address's own queue applies.
    const bool known = pair != nullptr && pair->logged_on.load() != 0 &&
                       pair->failures.load() < limit &&
                       pair->running.load() < kKovLogonKnownSideBySide;
    if (pair != nullptr) charge(pair);

    turn.user_failures = user_count;
    turn.address_failures = from_count;
    const std::int64_t user_spacing = known ? 0 : Spacing(user_count, limits);
    const std::int64_t from_spacing = Spacing(from_count, limits);
    std::int64_t server_spacing = 0;
    if (!known) {
        const std::int64_t second = now / 1000;
        if (table->second.load() == second &&
            table->second_failures.load() >= static_cast<std::uint32_t>(limits.failures_per_second))
            server_spacing = std::max<std::int64_t>(1000 / limits.failures_per_second, 1);
    }
    const std::int64_t wanted =
        std::max({TurnIn(user, user_spacing, now), TurnIn(from, from_spacing, now),
                  server_spacing > 0 ? std::max(now, table->next_turn.load()) : now});
    // The first logon held up after the free failures is reported, once
    // until the failures are forgotten, whether it then waits for its turn
    // or is refused because its turn is too far off.
    std::uint32_t unreported = 0;
    turn.user_crossed = user != nullptr && user_spacing > 0 &&
                        user->reported.compare_exchange_strong(unreported, 1);
    unreported = 0;
    turn.address_crossed = from != nullptr && from_spacing > 0 &&
                           from->reported.compare_exchange_strong(unreported, 1);
    if (wanted - now > limits.wait_max_ms) {
        // Its turn is too far off: no turn is taken for it.
        turn.too_far = true;
        return turn;
    }
    std::int64_t at = now;
    if (user_spacing > 0) at = std::max(at, TakeTurn(&user->next_turn, user_spacing, now));
    if (from_spacing > 0) at = std::max(at, TakeTurn(&from->next_turn, from_spacing, now));
    if (server_spacing > 0) at = std::max(at, TakeTurn(&table->next_turn, server_spacing, now));
    turn.wait_ms = at - now;
    return turn;
}

KovLogonStanding KovSERVP_LogonStanding(const char* user_id, const char* address, std::int64_t now,
                                        const KovLogonLimits& limits) {
    KovLogonStanding standing;
    Table* table = g_table.load();
    if (table == nullptr) return standing;
    const auto limit = static_cast<std::uint32_t>(limits.free_failures);
    const Entries found = FindEntries(table, user_id, address, false, false, now, limits);
    const Tally* user = found.user;
    const Tally* from = found.from;
    const Tally* pair = found.pair;
    standing.known = pair != nullptr && pair->logged_on.load() != 0 &&
                     pair->failures.load() < limit &&
                     pair->running.load() <= kKovLogonKnownSideBySide;
    standing.user_failures = user != nullptr ? user->failures.load() : 0;
    standing.address_failures = from != nullptr ? from->failures.load() : 0;
    return standing;
}

void KovSERVP_LogonEnd(const char* user_id, const char* address, KovLogonOutcome outcome,
                       std::int64_t now, const KovLogonLimits& limits) {
    Table* table = g_table.load();
    if (table == nullptr) return;
    const Entries found = FindEntries(table, user_id, address, false,
                                      outcome == KovLogonOutcome::kLoggedOn, now, limits);
    Tally* pair = found.pair;
    const bool failed = outcome == KovLogonOutcome::kFailed;
    for (Tally* t : {found.user, found.from, pair}) {
        if (t == nullptr) continue;
        // Back from running: a failure stays counted, anything else not.
        std::uint32_t running = t->running.load();
        while (running > 0 && !t->running.compare_exchange_weak(running, running - 1)) {
        }
        if (failed) t->failures.fetch_add(1);
        t->last.store(now);
    }
    if (pair != nullptr && outcome == KovLogonOutcome::kLoggedOn) pair->logged_on.store(now);
    if (failed) {
        const std::int64_t second = now / 1000;
        std::int64_t seen = table->second.load();
        if (seen != second && table->second.compare_exchange_strong(seen, second))
            table->second_failures.store(0);
        table->second_failures.fetch_add(1);
    }
}
