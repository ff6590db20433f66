// The application-group reads of segment work, reached through one call
// table that the catalogue layer fills at start-up
// (KovDB_SetApplGroupReads): the group by id with its fields, aliases and
// index definitions, as the catalogue stores them. The database layer
// reads no catalogue table of its own for this; until the reads are
// installed every read answers 6, so that nothing works from a half-read
// group.

#include <atomic>

#include "db/zelseg.h"
#include "wire/zelcs_results.h"

namespace {

int NoGroup(KovServer*, std::int32_t, KovApplGroup*) {
    return kKovCSFailed;
}

int NoIndexes(KovServer*, std::int32_t, std::uint16_t* count, KovApplGroupIndex** indexes) {
    *count = 0;
    *indexes = nullptr;
    return kKovCSFailed;
}

const KovDBApplGroupReads kNoReads = {NoGroup, NoIndexes};
std::atomic<const KovDBApplGroupReads*> g_reads{&kNoReads};

}  // namespace

void KovDB_SetApplGroupReads(const KovDBApplGroupReads* reads) {
    g_reads.store(reads && reads->get && reads->get_indexes ? reads : &kNoReads);
}

int KovDBP_ApplGroupGet(KovServer* server, std::int32_t agid, KovApplGroup* group) {
    return g_reads.load()->get(server, agid, group);
}

int KovDBP_ApplGroupIndexGet(KovServer* server, std::int32_t agid, std::uint16_t* count,
                             KovApplGroupIndex** indexes) {
    return g_reads.load()->get_indexes(server, agid, count, indexes);
}
