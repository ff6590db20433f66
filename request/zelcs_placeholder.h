// Placeholders of the request-operation families that are not built yet.
//
// Until a family is built, every slot of the dispatcher's call table that
// belongs to it points at that family's placeholder, which answers 8 (the
// request cannot be carried out) and writes one trace line naming the
// family and nothing else. The placeholder takes on the exact type of the
// slot it fills, so one template per family serves operations of every
// shape; the registration checks that the operation's declaration has the
// slot's type, so building the family later only swaps the placeholder for
// the operation. The family's builder removes its placeholder line by line.

#ifndef REQUEST_ZELCS_PLACEHOLDER_H_
#define REQUEST_ZELCS_PLACEHOLDER_H_

#include <type_traits>

#include "request/zelcs_bind.h"
#include "wire/zelxport_ops.h"

// The families of request operations, one per group of operations that is
// built at once.
enum class KovCSFamily : int {
    kSession,
    kUsers,
    kGroups,
    kRights,
    kCabinets,
    kFolders,
    kApplGroups,
    kAppls,
    kStorage,
    kDocs,
    kResources,
    kAnnotations,
    kNamedQueries,
    kPrinters,
    kSystem,
    kObjects,
    kBulk,
    kLargeObjects,
    kDistribution,
};

// The result every placeholder answers: the request cannot be carried out.
inline constexpr KovCS kKovCSNotBuilt = kKovCSNotPossible;

// The family's name for trace lines ("users", "documents", ...).
const char* KovCSP_FamilyName(KovCSFamily family);

// PLACEHOLDER: the one answer of a family that is not built yet. Writes
// "request family <name> is not built" to the trace (request component,
// warning level) and returns kKovCSNotBuilt.
KovCS KovCSP_NotBuilt(KovCSFamily family);

// The placeholder of `Family` in the shape of a slot type.
template <KovCSFamily Family, typename Slot>
struct KovCSP_Placeholder;

template <KovCSFamily Family, typename R, typename First, typename... Rest>
struct KovCSP_Placeholder<Family, R (*)(First, Rest...)> {
    static R Answer(First first, Rest...) {
        const KovCS rc = KovCSP_NotBuilt(Family);
        if constexpr (std::is_same_v<R, KovCS>) {
            return rc;
        } else {
            // The cancel operation hands back the connection it was given.
            static_assert(std::is_same_v<R, First>);
            return first;
        }
    }
};

// Fills `slot` of the table `ops` with the placeholder of `family`, after
// checking that the declared operation `op` has the slot's exact type.
#define KOVCS_NOT_BUILT(ops, family, slot, op)                                          \
    do {                                                                                \
        static_assert(std::is_same_v<decltype(&op), decltype(KovXportOps::slot)>,       \
                      #op " does not have the type of its call-table slot " #slot);     \
        (ops)->slot = &KovCSP_Placeholder<family, decltype(KovXportOps::slot)>::Answer; \
    } while (0)

// Fills `slot` with the built operation `op`, through the server entry that
// binds the records of the slot's requests to the catalogue when the slot
// is one that does (zelcs_bind.h).
#define KOVCS_BUILT(ops, slot, op) ((ops)->slot = KovCSP_ServerEntry<&KovXportOps::slot, &op>())

#endif  // REQUEST_ZELCS_PLACEHOLDER_H_
