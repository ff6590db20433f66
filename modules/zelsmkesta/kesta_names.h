// The names that become parts of archive paths, checked before any file is
// touched: an instance or node directory name, and the group, location and
// object parts of an ObjectName's full name ("/group/DOC/object").
//
// Only names the server makes pass: a node or instance of 1 to 64 letters,
// digits, "_", "." or "-", not starting with "."; a group of 1 to 8 letters
// or digits; "DOC" or "RES"; an object of 1 to 11 letters or digits. No
// part can hold "/" or be "..", and no object can collide with the
// plug-in's own entries (".old", ".tmp.*", ".lock").

#ifndef MODULES_ZELSMKESTA_KESTA_NAMES_H_
#define MODULES_ZELSMKESTA_KESTA_NAMES_H_

#include <string>
#include <string_view>

class ObjectName;

// What the object part of a name may be.
enum class KestaObjectForm {
    kOne,           // exactly one object
    kPattern,       // one object, "*" or a name followed by "*"
    kOneOrNothing,  // one object or empty (the whole group)
};

// The parts of a checked name.
struct KestaName {
    std::string group;
    std::string location;  // "DOC" or "RES"
    std::string object;    // may end in "*" for a pattern, or be empty
};

bool KestaValidNode(std::string_view name);
bool KestaValidObject(std::string_view name);

// Splits and checks the full name of `name`. False for any part that does
// not pass.
bool KestaParseName(const ObjectName& name, KestaObjectForm form, KestaName* out);

#endif  // MODULES_ZELSMKESTA_KESTA_NAMES_H_
