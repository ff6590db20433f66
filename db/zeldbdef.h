// The names of the system tables and their table spaces, and the few SQL
// literals that differ between database engines.
//
// Every module names a system table by its index (KovDBTable), never by a
// literal; the database context (zelsys.h) turns each index into the name
// qualified by the table owner. Indexes 0 to 29 are the archive catalogue,
// 30 to 42 belong to report distribution.

#ifndef DB_ZELDBDEF_H_
#define DB_ZELDBDEF_H_

#include <cstddef>

enum KovDBTable : int {
    kKovTblAg = 0,
    kKovTblAg2Fol = 1,
    kKovTblAgFld = 2,
    kKovTblAgFldAlias = 3,
    kKovTblAgIndex = 4,
    kKovTblAgPerms = 5,
    kKovTblAnn = 6,
    kKovTblApp = 7,
    kKovTblAppUsr = 8,
    kKovTblCab = 9,
    kKovTblCab2Fol = 10,
    kKovTblCabPerms = 11,
    kKovTblFol = 12,
    kKovTblFolFld = 13,
    kKovTblFolFldUsr = 14,
    kKovTblFolPerms = 15,
    kKovTblGroup = 16,
    kKovTblLoad = 17,
    kKovTblNameQ = 18,
    kKovTblNode = 19,
    kKovTblPrt = 20,
    kKovTblPrtOpts = 21,
    kKovTblPrtUsr = 22,
    kKovTblRes = 23,
    kKovTblSeg = 24,
    kKovTblSet = 25,
    kKovTblSys = 26,
    kKovTblUser = 27,
    kKovTblUsrGrp = 28,
    kKovTblUsrGrpId = 29,
    kKovTblRdBundt = 30,
    kKovTblRdRepdt = 31,
    kKovTblRdSql = 32,
    kKovTblRdDisdt = 33,
    kKovTblRdSdt = 34,
    kKovTblRdSet = 35,
    kKovTblRdDrm = 36,
    kKovTblRdSys = 37,
    kKovTblRdBandt = 38,
    kKovTblRdBrf = 39,
    kKovTblRdBrm = 40,
    kKovTblRdBbm = 41,
    kKovTblRdLmt = 42,
    kKovTblCount = 43,
};

// The unqualified table name and the table-space name (at most 8
// characters) of an index; null outside 0 to 42.
const char* KovDBDEF_GetTable(int index);
const char* KovDBDEF_GetTablespace(int index);

// The engine's names of the columns uid, start, stop and resource (ORACLE
// reserves the plain names). Each output is optional. Returns kind.
int KovDBDEF_ReservedNames(int kind, const char** uid, const char** start, const char** stop,
                           const char** resource);

// Writes a one-byte hexadecimal literal in the engine's syntax into
// `buffer` (at least kKovDBDEFBitStringSize bytes). Returns kind.
inline constexpr std::size_t kKovDBDEFBitStringSize = 8;
int KovDBDEF_BitString(int kind, unsigned char byte, char* buffer);

// Sets *byte to 0 and `buffer` (at least 2 bytes) to a single blank.
// Returns value.
int KovDBDEF_BlankString(int value, char* byte, char* buffer);

// Copies `text` (the empty text when null) into `buffer` of `size` bytes,
// cut to fit. Returns value.
int KovDBDEF_MakeEmptyString(int value, char* buffer, std::size_t size, const char* text);

#endif  // DB_ZELDBDEF_H_
