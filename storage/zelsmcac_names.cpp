// Names in the disk cache (see zelsmcac.h for the tree): checking group and
// object names before they become path parts, the relative name of an
// object, whether it is a resource, and parsing the paths of data files
// and migration links back into their parts.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmcac_int.h"

namespace {

constexpr int kMsgUnknownFile = 107;

// An object name is measured against this after its trailing "$" is dropped, so a caller may pass
// 12 characters.
constexpr std::size_t kGroupMax = 8;
constexpr std::size_t kObjectMax = 11;

// Compares against ASCII ranges, so the locale plays no part and "/", "." and "$" are refused. An
// empty text passes: callers that need at least one character test the length themselves.
bool AllAlnum(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// The length of an object name without its one trailing "$".
std::size_t ObjectLength(const char* object) {
    std::size_t n = std::strlen(object);
    // "AB$" gives 2 and "$" gives 0. "AB$$" gives 3, and the "$" still inside that length then
    // fails AllAlnum.
    return n > 0 && object[n - 1] == '$' ? n - 1 : n;
}

// A whole decimal number (an optional "-", then digits) filling [start, end).
bool ParseNumber(const char* start, const char* end, long long* value) {
    if (start == end) return false;
    const char* digits = *start == '-' ? start + 1 : start;
    if (digits == end) return false;
    // strtoll would also take leading blanks, a "+" or trailing text, so the digits are checked
    // first.
    for (const char* p = digits; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    // strtoll reports overflow only through errno and leaves it alone on success, so an old ERANGE
    // must be cleared. On overflow *value is written even though the result is false.
    errno = 0;
    char* stop = nullptr;
    *value = std::strtoll(std::string(start, end).c_str(), &stop, 10);
    return errno == 0;
}

}  // namespace

int KovCACHEP_CheckNames(KovServer* server, const char* group, const char* object,
                         KovCacheObjectNames* names) {
    // The group is judged first, so the message shows the group when both names are bad. A null
    // name is shown as an empty text, and `names` is left untouched on failure.
    const bool group_ok = KovCACHEPri_ValidGroup(group);
    if (!group_ok || !KovCACHEPri_ValidObject(object)) {
        const char* shown = !group_ok ? group : object;
        KovCACHEP_Post(server, kMsgUnknownFile, shown ? shown : "");
        return kKovCacheFailed;
    }
    names->group = group;
    names->object.assign(object, ObjectLength(object));
    // The kind depends on the second to last character, so it must be taken from the name without
    // its "$": "A1B$" is a RES through its "1", whereas counting the "$" would test the "B".
    const char* kind = KovCACHEPri_IsResource(names->object.c_str()) ? "RES" : "DOC";
    // Made in place: every cache operation names its object here.
    std::string& relative = names->relative;
    // The 6 is three slashes and the three letters of the kind.
    relative.reserve(names->group.size() + names->object.size() + 6);
    relative.assign("/")
        .append(names->group)
        .append("/")
        .append(kind)
        .append("/")
        .append(names->object);
    return kKovCacheOk;
}

bool KovCACHEPri_ValidGroup(const char* group) {
    if (!group) return false;
    const std::size_t n = std::strlen(group);
    return n >= 1 && n <= kGroupMax && AllAlnum(group, n);
}

bool KovCACHEPri_ValidObject(const char* object) {
    if (!object) return false;
    const std::size_t n = ObjectLength(object);
    return n >= 1 && n <= kObjectMax && AllAlnum(object, n);
}

bool KovCACHEPri_ValidPattern(const char* pattern) {
    if (!pattern) return false;
    const std::size_t n = std::strlen(pattern);
    // A lone "*" passes, with nothing before it to check. A "$" before the "*" is refused, while a
    // pattern without "*" may end in one.
    if (n > 0 && pattern[n - 1] == '*') return n - 1 <= kObjectMax && AllAlnum(pattern, n - 1);
    return KovCACHEPri_ValidObject(pattern);
}

bool KovCACHEPri_IsResource(const char* object) {
    const std::size_t n = std::strlen(object);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return (n == 1 && digit(object[0])) || (n >= 2 && digit(object[n - 2]));
}

int KovCACHEPri_AssembleName(KovServer* server, const char* group, const char* object,
                             std::string* out) {
    KovCacheObjectNames names;
    int rc = KovCACHEP_CheckNames(server, group, object, &names);
    if (rc == kKovCacheOk && out) *out = names.relative;
    return rc;
}

// Finds the last `c` in [start, end). As `end` is excluded, passing the previous hit as `end`
// steps leftwards through a path.
char* KovCACHEPri_SearchForChar(char* start, char* end, char c) {
    for (char* p = end; p > start; --p) {
        if (p[-1] == c) return p - 1;
    }
    return nullptr;
}

// Returns 0, or 1 when the path doesn't fit. It parses from the right, so the root may have any
// depth. Fields are filled along the way, so after a 1 `name` may be partly set.
int KovCACHEPri_ParseCacheFileName(const char* path, int migration_link, KovCacheName* name) {
    if (!path || !name) return 1;
    std::string copy = path;
    char* start = copy.data();
    char* end = start + copy.size();
    *name = KovCacheName{};
    long long value = 0;
    char* slash;
    if (migration_link) {
        // ".../<date>/<group><object>.<primary>.<secondary>"
        char* dot = KovCACHEPri_SearchForChar(start, end, '.');
        // The range is checked before the cast, as 40000 would not fit a short.
        if (!dot || !ParseNumber(dot + 1, end, &value) || value < INT16_MIN || value > INT16_MAX) {
            return 1;
        }
        name->secondary_node = static_cast<short>(value);
        // For "/c/migr/7/G1AB.12.-1" the last dot gave secondary -1; this one gives primary 12.
        char* dot2 = KovCACHEPri_SearchForChar(start, dot, '.');
        if (!dot2 || !ParseNumber(dot2 + 1, dot, &value) || value < INT16_MIN ||
            value > INT16_MAX) {
            return 1;
        }
        name->primary_node = static_cast<short>(value);
        slash = KovCACHEPri_SearchForChar(start, dot2, '/');
        // Group and object run together with no separator, so only their characters are checked
        // and neither field is filled.
        if (!slash || slash + 1 == dot2 || !AllAlnum(slash + 1, dot2 - slash - 1)) return 1;
    } else {
        // ".../<date>/<group>/<DOC|RES>/<object>"
        char* object = KovCACHEPri_SearchForChar(start, end, '/');
        if (!object) return 1;
        char* kind = KovCACHEPri_SearchForChar(start, object, '/');
        if (!kind) return 1;
        const std::string kind_text(kind + 1, object);
        if (kind_text != "DOC" && kind_text != "RES") return 1;
        slash = KovCACHEPri_SearchForChar(start, kind, '/');
        if (!slash) return 1;
        name->object.assign(object + 1, end);
        name->group.assign(slash + 1, kind);
        // ValidObject tolerates a trailing "$", but names in the tree are built without it, so it
        // is refused here. back() is reached only once the object is known not to be empty.
        if (!KovCACHEPri_ValidGroup(name->group.c_str()) ||
            !KovCACHEPri_ValidObject(name->object.c_str()) || name->object.back() == '$') {
            return 1;
        }
    }
    // In both forms `slash` now ends the date part: "/c/7/G1/DOC/AB" yields 7. A slash must also
    // precede the date, so "7/G1/DOC/AB" is refused.
    char* date = KovCACHEPri_SearchForChar(start, slash, '/');
    if (!date || !ParseNumber(date + 1, slash, &value)) return 1;
    name->date = value;
    return 0;
}
