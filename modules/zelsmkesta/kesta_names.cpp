// Checking archive path parts (kesta_names.h).

#include "modules/zelsmkesta/kesta_names.h"

#include "storage/zelsmsms.h"

namespace {

// Checks the parts of archive paths against allowed characters and lengths, without touching the
// file system. KestaParseName cuts a full name into three views, tests each and copies them into
// the caller's record last, so a false answer leaves that record as it was. The character tests
// compare ranges directly, so the process locale has no effect on them.
bool IsAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool Alnum(std::string_view s, std::size_t max) {
    if (s.empty() || s.size() > max) return false;
    for (char c : s)
        if (!IsAlnum(c)) return false;
    return true;
}

}  // namespace

bool KestaValidNode(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (char c : name)
        if (!IsAlnum(c) && c != '_' && c != '.' && c != '-') return false;
    return true;
}

bool KestaValidObject(std::string_view name) {
    return Alnum(name, 11);
}

bool KestaParseName(const ObjectName& name, KestaObjectForm form, KestaName* out) {
    const char* full = name.name();
    if (full == nullptr || full[0] != '/') return false;
    // Exactly three parts after the leading separator: a "/" inside any
    // part gives more, and fails below.
    std::string_view rest(full + 1);
    // For "/AAA/DOC/1FAA1" the rest is "AAA/DOC/1FAA1": first is 3 and second is 7, so the
    // location is the 3 characters from 4 and the object starts at 8.
    std::size_t first = rest.find('/');
    if (first == std::string_view::npos) return false;
    std::size_t second = rest.find('/', first + 1);
    if (second == std::string_view::npos) return false;
    std::string_view group = rest.substr(0, first);
    std::string_view location = rest.substr(first + 1, second - first - 1);
    std::string_view object = rest.substr(second + 1);

    if (!Alnum(group, 8) || (location != "DOC" && location != "RES")) return false;
    bool ok = KestaValidObject(object);
    // The star does not count towards the limit of 11: "1FA*" is checked as "1FA", and a lone "*"
    // passes with an empty prefix.
    if (!ok && form == KestaObjectForm::kPattern && !object.empty() && object.back() == '*') {
        std::string_view prefix = object.substr(0, object.size() - 1);
        ok = prefix.empty() || KestaValidObject(prefix);
    }
    if (!ok && form == KestaObjectForm::kOneOrNothing) ok = object.empty();
    if (!ok) return false;

    out->group.assign(group);
    out->location.assign(location);
    out->object.assign(object);
    return true;
}
