// The archive storage classes: every member of the classes that the server
// and an archive storage plug-in share (zelsmsms.h), defined once here in
// the server program, from which a loaded plug-in takes them.
//
// Texts are held as malloc'ed copies. A copy that cannot be made leaves the
// part null, which every reader takes as empty: a failing allocation never
// turns into a crash.

#include "storage/zelsmsms.h"

#include <cstdlib>
#include <cstring>

namespace {

// A malloc'ed copy of `text`, or null for null (or when memory runs out).
char* Copy(const char* text) {
    return text ? strdup(text) : nullptr;
}

// Replaces *part by a copy of `text`, freeing the old one.
void Replace(char** part, const char* text) {
    // The copy is made before the old text is freed, so text may be the old part itself, as in
    // e.explanation(e.explanation()). If the copy fails, the part becomes null and the old text is
    // lost all the same.
    char* copy = Copy(text);
    std::free(*part);
    *part = copy;
}

bool SameText(const char* a, const char* b) {
    // Null equals only null: a null part and an empty one are different here, although
    // ObjectName::name() composes both alike.
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

}  // namespace

// --- SMSError ---------------------------------------------------------------

SMSError::SMSError(_RCType kind, long rc, long reason)
    : explanation_(nullptr), kind_(kind), rc_(rc), reason_(reason) {}

// The text is copied and not shared, since each object frees its own in the destructor.
SMSError::SMSError(const SMSError& other)
    : explanation_(Copy(other.explanation_)),
      kind_(other.kind_),
      rc_(other.rc_),
      reason_(other.reason_) {}

// The kind and the numbers are taken over even when the text cannot be copied, so a failed
// allocation costs only the explanation.
SMSError& SMSError::operator=(const SMSError& other) {
    if (this != &other) {
        Replace(&explanation_, other.explanation_);
        kind_ = other.kind_;
        rc_ = other.rc_;
        reason_ = other.reason_;
    }
    return *this;
}

SMSError::~SMSError() {
    std::free(explanation_);
}

// The pointer belongs to this object and may be null. It is valid until the text is replaced, the
// object is assigned to, or it is destroyed.
const char* SMSError::explanation() const {
    return explanation_;
}

// Null removes the explanation.
void SMSError::explanation(const char* text) {
    Replace(&explanation_, text);
}

long SMSError::rc() const {
    return rc_;
}

long SMSError::reason() const {
    return reason_;
}

void SMSError::reason(long reason) {
    reason_ = reason;
}

// --- ObjectName -------------------------------------------------------------

ObjectName::ObjectName(const char* group, const char* location, const char* object,
                       const char* fourth, const char* node, char separator)
    : group_(Copy(group)),
      location_(Copy(location)),
      name_(nullptr),
      object_(Copy(object)),
      fourth_(Copy(fourth)),
      node_(Copy(node)),
      separator_(separator) {}

// The composed name is not taken over; it starts as null and name() builds it from the copied
// parts when asked.
ObjectName::ObjectName(const ObjectName& other)
    : group_(Copy(other.group_)),
      location_(Copy(other.location_)),
      name_(nullptr),
      object_(Copy(other.object_)),
      fourth_(Copy(other.fourth_)),
      node_(Copy(other.node_)),
      separator_(other.separator_) {}

ObjectName& ObjectName::operator=(const ObjectName& other) {
    // Without this test, an assignment to itself would free name_ and so end the life of a pointer
    // that name() had returned.
    if (this != &other) {
        Replace(&group_, other.group_);
        Replace(&location_, other.location_);
        Replace(&object_, other.object_);
        Replace(&fourth_, other.fourth_);
        Replace(&node_, other.node_);
        separator_ = other.separator_;
        // The composed name is the old parts'; the next name() makes it anew.
        std::free(name_);
        name_ = nullptr;
    }
    return *this;
}

ObjectName::~ObjectName() {
    std::free(group_);
    std::free(location_);
    std::free(name_);
    std::free(object_);
    std::free(fourth_);
    std::free(node_);
}

// Leaves name_ alone: a pointer from an earlier name() stays valid with the old text, and the next
// name() uses the new object. The same holds for location below.
void ObjectName::object(const char* text) {
    Replace(&object_, text);
}

void ObjectName::location(const char* text) {
    Replace(&location_, text);
}

// Composes group, location and object anew at each call, so changed parts always show. Every call
// frees the result of the one before, and a caller that needs the text longer must copy it.
// Although const, it writes name_, so threads that share an object must not call it at the same
// time. Returns null when memory runs out.
const char* ObjectName::name() const {
    const char* parts[] = {group_ ? group_ : "", location_ ? location_ : "",
                           object_ ? object_ : ""};
    std::size_t size = 4;  // three separators and the terminator
    for (const char* part : parts) size += std::strlen(part);

    std::free(name_);
    name_ = static_cast<char*>(std::malloc(size));
    if (name_ == nullptr) return nullptr;
    char* out = name_;
    for (const char* part : parts) {
        // A part that brings its own separator gets no second one: with '/', the parts "G", "/loc"
        // and "obj" give "/G/loc/obj". An empty part still gets its separator, so without a
        // location the name is "/G//obj".
        if (*part != separator_) *out++ = separator_;
        std::size_t n = std::strlen(part);
        // Copied without its terminator; the one terminator is set after the loop. The 4 extra
        // bytes suffice even if every part needs a separator.
        std::memcpy(out, part, n);
        out += n;
    }
    *out = '\0';
    return name_;
}

// Compares the parts, not the composed name, so it needs no allocation. The node and fourth part
// count although name() leaves them out; the separator does not.
bool ObjectName::operator==(const ObjectName& other) const {
    return SameText(group_, other.group_) && SameText(location_, other.location_) &&
           SameText(object_, other.object_) && SameText(node_, other.node_) &&
           SameText(fourth_, other.fourth_);
}

// --- Results ----------------------------------------------------------------

SMSResult::SMSResult() = default;
// The copy goes member by member and so uses the copy operations of SMSError, which duplicate the
// text. Two results therefore never free the same explanation.
SMSResult::SMSResult(const SMSResult& other) = default;
SMSResult& SMSResult::operator=(const SMSResult& other) = default;
SMSResult::~SMSResult() = default;

// Returns a copy, which stays valid after the result has changed or gone.
SMSError SMSResult::error() const {
    return error_;
}

void SMSResult::error(const SMSError& error) {
    error_ = error;
}

StoreResult::StoreResult(const ObjectName& name, std::uint32_t stored)
    : stored_(stored), name_(name) {}
StoreResult::StoreResult(const StoreResult& other) = default;
StoreResult& StoreResult::operator=(const StoreResult& other) = default;
StoreResult::~StoreResult() = default;

std::uint32_t StoreResult::storedBytes() const {
    return stored_;
}

RetrieveResult::RetrieveResult(const ObjectName& name, std::uint32_t retrieved, KovSMSMedia medium)
    : retrieved_(retrieved), medium_(medium), name_(name) {}
RetrieveResult::RetrieveResult(const RetrieveResult& other) = default;
RetrieveResult& RetrieveResult::operator=(const RetrieveResult& other) = default;
RetrieveResult::~RetrieveResult() = default;

std::uint32_t RetrieveResult::retrievedBytes() const {
    return retrieved_;
}

QueryResult::QueryResult(const ObjectName& name, std::uint32_t q1, std::uint32_t q2,
                         std::uint32_t q3, std::uint32_t q4, std::uint32_t q5,
                         KovSMSLocation location)
    : qorder_{q1, q2, q3, q4, q5}, location_(location), name_(name) {}
QueryResult::QueryResult(const QueryResult& other) = default;
QueryResult& QueryResult::operator=(const QueryResult& other) = default;
QueryResult::~QueryResult() = default;

// n counts from 1: 1 gives q1 and 5 gives q5. Any other n gives 0, which a caller cannot tell from
// a stored 0.
std::uint32_t QueryResult::getQOrder(int n) const {
    return n >= 1 && n <= 5 ? qorder_[n - 1] : 0;
}

RemoveResult::RemoveResult() = default;
RemoveResult::RemoveResult(const RemoveResult& other) = default;
RemoveResult& RemoveResult::operator=(const RemoveResult& other) = default;
RemoveResult::~RemoveResult() = default;

TransactionResult::TransactionResult(std::uint8_t flag, std::int32_t value)
    : flag_(flag), value_(value) {}
TransactionResult::TransactionResult(const TransactionResult& other) = default;
TransactionResult& TransactionResult::operator=(const TransactionResult& other) = default;
TransactionResult::~TransactionResult() = default;

// --- SMS --------------------------------------------------------------------

SMS::SMS() = default;
SMS::~SMS() = default;
