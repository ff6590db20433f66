// The fixed lists of system-table and table-space names, and the engine
// literals. Nothing here touches a database.

#include "db/zeldbdef.h"

#include <cstdio>
#include <cstring>

namespace {

// Answers from constants what differs between tables and engines: names by table index, and column
// names and literals by engine kind. The functions keep no state and return pointers to static
// strings or fill the caller's buffer. Several hand their first argument back unchanged, so that
// result reports no success or failure.
struct TableName {
    const char* table;
    const char* tablespace;
};

// Rows are found by position and must follow the order of KovDBTable: kKovTblSeg is 24, and the
// row at 24 is ZELSEG. A row inserted in the middle would shift all later names without a compile
// error.
constexpr TableName kTables[kKovTblCount] = {
    {"ZELAG", "ZELAGT"},           {"ZELAG2FOL", "ZELAG2FT"},  {"ZELAGFLD", "ZELAGFLT"},
    {"ZELAGFLDALIAS", "ZELAGFAT"}, {"ZELAGINDEX", "ZELAGIDT"}, {"ZELAGPERMS", "ZELAGPET"},
    {"ZELANN", "ZELANNT"},         {"ZELAPP", "ZELAPPT"},      {"ZELAPPUSR", "ZELAPPUT"},
    {"ZELCAB", "ZELCABT"},         {"ZELCAB2FOL", "ZELCABFT"}, {"ZELCABPERMS", "ZELCABPT"},
    {"ZELFOL", "ZELFOLT"},         {"ZELFOLFLD", "ZELFOLFT"},  {"ZELFOLFLDUSR", "ZELFOLUT"},
    {"ZELFOLPERMS", "ZELFOLPT"},   {"ZELGROUP", "ZELGROUT"},   {"ZELLOAD", "ZELLOADT"},
    {"ZELNAMEQ", "ZELNAMET"},      {"ZELNODE", "ZELNODET"},    {"ZELPRT", "ZELPRTT"},
    {"ZELPRTOPTS", "ZELPRTOT"},    {"ZELPRTUSR", "ZELPRUST"},  {"ZELRES", "ZELREST"},
    {"ZELSEG", "ZELSEGT"},         {"ZELSET", "ZELSETT"},      {"ZELSYS", "ZELSYST"},
    {"ZELUSER", "ZELUSERT"},       {"ZELUSRGRP", "ZELUSRGT"},  {"ZELUSRGRPID", "ZELUSGIT"},
    {"ZELRDBUNDT", "ZELRBUNT"},    {"ZELRDREPDT", "ZELRRPDT"}, {"ZELRDSQL", "ZELRSQLT"},
    {"ZELRDDISDT", "ZELRDIST"},    {"ZELRDSDT", "ZELRSDTT"},   {"ZELRDSET", "ZELRSETT"},
    {"ZELRDDRM", "ZELRDRMT"},      {"ZELRDSYS", "ZELRSYST"},   {"ZELRDBANDT", "ZELRBANT"},
    {"ZELRDBRF", "ZELRBRFT"},      {"ZELRDBRM", "ZELRBRMT"},   {"ZELRDBBM", "ZELRBBMT"},
    {"ZELRDLMT", "ZELRLMTT"},
};

// These numbers select the driver as well: KovDBMSP_ModuleName gives a module for 0 and 2, and an
// empty name for 1.
constexpr int kOracle = 2;
constexpr int kMsSql = 1;
constexpr int kOrvex = 0;

}  // namespace

// The index is a plain int, so both ends are checked; -1 and kKovTblCount give null.
const char* KovDBDEF_GetTable(int index) {
    return index >= 0 && index < kKovTblCount ? kTables[index].table : nullptr;
}

const char* KovDBDEF_GetTablespace(int index) {
    return index >= 0 && index < kKovTblCount ? kTables[index].tablespace : nullptr;
}

int KovDBDEF_ReservedNames(int kind, const char** uid, const char** start, const char** stop,
                           const char** resource) {
    // Any kind other than ORACLE, unknown ones included, gets the plain names.
    const bool oracle = kind == kOracle;
    if (uid) *uid = oracle ? "user_uid" : "uid";
    if (start) *start = oracle ? "start_date" : "start";
    if (stop) *stop = oracle ? "stop_date" : "stop";
    if (resource) *resource = oracle ? "res_id" : "resource";
    return kind;
}

// Byte 10 becomes x'0A', 0x0A or '0A' for kinds 0, 1 and 2. The longest form is five characters
// plus the terminator, within the 8 bytes required. An unknown kind gets the raw byte as a
// one-character text.
int KovDBDEF_BitString(int kind, unsigned char byte, char* buffer) {
    switch (kind) {
        case kOrvex:
            std::snprintf(buffer, kKovDBDEFBitStringSize, "x'%02X'", byte);
            break;
        case kMsSql:
            // The engine's binary literal of 0 would end a text: a blank
            // stands in for it.
            if (byte == 0) {
                std::snprintf(buffer, kKovDBDEFBitStringSize, "0x20");
            } else {
                std::snprintf(buffer, kKovDBDEFBitStringSize, "0x%02X", byte);
            }
            break;
        case kOracle:
            std::snprintf(buffer, kKovDBDEFBitStringSize, "'%02X'", byte);
            break;
        default:
            std::snprintf(buffer, kKovDBDEFBitStringSize, "%c", byte);
            break;
    }
    return kind;
}

int KovDBDEF_BlankString(int value, char* byte, char* buffer) {
    if (byte) *byte = 0;
    if (buffer) std::strcpy(buffer, " ");
    return value;
}

int KovDBDEF_MakeEmptyString(int value, char* buffer, std::size_t size, const char* text) {
    if (!buffer || size == 0) return value;
    // The copy is cut to size - 1 characters and terminated: size 4 turns "abcdef" into "abc".
    // Passing the text through "%s" keeps percent signs in it from being read as formats.
    std::snprintf(buffer, size, "%s", text ? text : "");
    return value;
}
