// The code tables of the client library: the letters and bit sets the API
// shows, against the letters and bits of the catalogue records and the
// codes of the application parameter buffer, with the two ways of looking
// them up.
//
// Letters: a table of rows (API letter, record letter or buffer code) is
// searched in order and the first match wins; a value no row holds gives
// the caller's stand-in. Bits: the result is the union of the target values
// of every row whose source value shares a bit with the given set, so a bit
// no row holds is dropped and a row of several bits is taken whole.
//
// The tables of application groups and their fields, of applications and
// of the parameter buffer live here together because several units convert
// through them (application groups, applications, folders, the parameter
// wrappers).

#ifndef CLIENT_ZELCSV_CODES_H_
#define CLIENT_ZELCSV_CODES_H_

#include <cstdint>
#include <span>

// A letter of the API and the letter of the record.
struct CsLetterRow {
    char api;
    char record;
};

// A letter of the API and the code the parameter buffer keeps.
struct CsCodeRow {
    char api;
    std::int32_t code;
};

// A bit set of the API and the bits of the record, in their own widths.
template <typename Api, typename Record>
struct CsBitRow {
    Api api;
    Record record;
};

// --- Lookups --------------------------------------------------------------------

inline char CsLetterToRecord(std::span<const CsLetterRow> table, char api, char unknown) {
    for (const CsLetterRow& row : table) {
        if (row.api == api) return row.record;
    }
    return unknown;
}

inline char CsLetterToApi(std::span<const CsLetterRow> table, char record, char unknown) {
    for (const CsLetterRow& row : table) {
        if (row.record == record) return row.api;
    }
    return unknown;
}

// The buffer code of an API letter; false when no row has the letter.
inline bool CsLetterToCode(std::span<const CsCodeRow> table, char api, std::int32_t* code) {
    for (const CsCodeRow& row : table) {
        if (row.api == api) {
            *code = row.code;
            return true;
        }
    }
    return false;
}

// The API letter of a buffer code; 0 when no row has the code.
inline char CsCodeToLetter(std::span<const CsCodeRow> table, std::int32_t code) {
    for (const CsCodeRow& row : table) {
        if (row.code == code) return row.api;
    }
    return 0;
}

template <typename Api, typename Record>
Record CsBitsToRecord(std::span<const CsBitRow<Api, Record>> table, std::uint64_t api) {
    Record out = 0;
    for (const auto& row : table) {
        if ((static_cast<std::uint64_t>(row.api) & api) != 0) out |= row.record;
    }
    return out;
}

template <typename Api, typename Record>
Api CsBitsToApi(std::span<const CsBitRow<Api, Record>> table, std::uint64_t record) {
    Api out = 0;
    for (const auto& row : table) {
        if ((static_cast<std::uint64_t>(row.record) & record) != 0) out |= row.api;
    }
    return out;
}

// --- Parameter buffer ----------------------------------------------------------------

inline constexpr CsCodeRow CsvToPagesTypes[] = {{'A', 0}, {'C', 1}, {'S', 2}};
inline constexpr CsCodeRow CsvToRecFmTypes[] = {{'F', 0}, {'V', 1}, {'S', 2}};
inline constexpr CsCodeRow CsvToOrientTypes[] = {{'0', 0}, {'9', 1}, {'1', 2}, {'2', 3}};
inline constexpr CsCodeRow CsvToPrModeTypes[] = {{'N', 0}, {'1', 1}, {'2', 2}, {'3', 3}};
inline constexpr CsCodeRow CsvToCarCtlTypes[] = {{'N', 0}, {'A', 1}, {'M', 2}};
inline constexpr CsCodeRow CsvToColorTypes[] = {{'N', 0}, {'W', 1}, {'B', 2},  {'R', 3},
                                                {'L', 4}, {'G', 5}, {'Y', 6},  {'M', 7},
                                                {'C', 8}, {'O', 9}, {'D', 10}, {'X', 11}};
inline constexpr CsCodeRow CsvToOverStrikeTypes[] = {{'S', 0}, {'M', 1}, {'F', 2}};
inline constexpr CsCodeRow CsvToIntensityTypes[] = {{'M', 0}, {'L', 1}, {'N', 2}};
inline constexpr CsCodeRow CsvToFidelityTypes[] = {
    {'L', 0}, {'W', 1}, {'C', 2}, {'D', 3}, {'2', 4}};
inline constexpr CsCodeRow CsvToGrayScaleTypes[] = {{'S', 0}, {'C', 1}};

// --- Application groups and their fields ---------------------------------------------

inline constexpr CsLetterRow CsvToApplGroupDBSegs[] = {{'M', 'M'}, {'S', 'S'}};
inline constexpr CsLetterRow CsvToAnnTypes[] = {{'N', 'N'}, {'Y', 'Y'}, {'U', 'U'}};
inline constexpr CsLetterRow CsvToExpireTypes[] = {{'L', 'L'}, {'A', 'A'}, {'S', 'S'}, {'M', 'M'}};
inline constexpr CsLetterRow CsvToFieldTypes[] = {{'A', 'A'}, {'B', 'B'}, {'C', 'C'}, {'D', 'D'},
                                                  {'G', 'G'}, {'I', 'I'}, {'N', 'N'}, {'R', 'R'},
                                                  {'S', 'S'}, {'T', 'T'}};
inline constexpr CsLetterRow CsvToFieldQuals[] = {
    {'B', 'B'}, {'C', 'C'}, {'D', 'D'}, {'T', 'T'}, {'Z', 'Z'}};
// An unknown case or string type is the table's first row.
inline constexpr CsLetterRow CsvToCaseTypes[] = {{'L', 'L'}, {'M', 'M'}, {'U', 'U'}};
inline constexpr CsLetterRow CsvToStringTypes[] = {{'F', 'F'}, {'V', 'V'}};

// Type bit 0x004 is not carried either way.
inline constexpr CsBitRow<std::uint16_t, std::uint16_t> CsvToApplGroupTypes[] = {
    {0x001, 0x001}, {0x010, 0x010}, {0x020, 0x020}, {0x002, 0x002}, {0x008, 0x008},
    {0x040, 0x040}, {0x080, 0x080}, {0x100, 0x100}, {0x200, 0x200}, {0x400, 0x400}};
inline constexpr CsBitRow<std::uint64_t, std::uint32_t> CsvToApplGroupLogs[] = {
    {0x1, 0x1},     {0x20, 0x20},   {0x2, 0x2},      {0x4, 0x4},     {0x8, 0x8},
    {0x10, 0x10},   {0x40, 0x40},   {0x80, 0x80},    {0x100, 0x100}, {0x200, 0x200},
    {0x400, 0x400}, {0x800, 0x800}, {0x1000, 0x1000}};
// Either of 0x2 and 0x4 stands for both.
inline constexpr CsBitRow<std::uint32_t, std::uint16_t> CsvToApplGrpIdPerms[] = {
    {0x1, 0x1}, {0x6, 0x6}, {0x8, 0x8}};
inline constexpr CsBitRow<std::uint16_t, std::uint16_t> CsvToDataPerms[] = {
    {0x01, 0x01}, {0x02, 0x02}, {0x04, 0x04}, {0x08, 0x08},
    {0x10, 0x10}, {0x20, 0x20}, {0x40, 0x40}};
inline constexpr CsBitRow<std::uint16_t, std::uint16_t> CsvToFieldMasks[] = {
    {0x0001, 0x0001}, {0x0002, 0x0002}, {0x0004, 0x0004}, {0x0008, 0x0008},
    {0x0010, 0x0010}, {0x0020, 0x0020}, {0x0040, 0x0040}, {0x0080, 0x0080},
    {0x0100, 0x0100}, {0x0200, 0x0200}, {0x0400, 0x0400}, {0x0800, 0x0800},
    {0x1000, 0x1000}, {0x2000, 0x2000}, {0x8000, 0x8000}, {0x4000, 0x4000}};

// --- Applications -----------------------------------------------------------------------

// The one table whose letters differ: API F, D, X, P, C are kept as J, K,
// P, R, X.
inline constexpr CsLetterRow CsvToDocTypes[] = {
    {'A', 'A'}, {'B', 'B'}, {'E', 'E'}, {'G', 'G'}, {'F', 'J'}, {'L', 'L'},
    {'M', 'M'}, {'D', 'K'}, {'N', 'N'}, {'O', 'O'}, {'X', 'P'}, {'P', 'R'},
    {'Q', 'Q'}, {'S', 'S'}, {'C', 'X'}, {'T', 'T'}, {'U', 'U'}};
inline constexpr CsLetterRow CsvToCompTypes[] = {{'D', 'D'}, {'N', 'N'}, {'L', 'L'},
                                                 {'3', '3'}, {'4', '4'}, {'5', '5'},
                                                 {'Z', 'Z'}, {'O', 'O'}, {'F', 'F'}};
inline constexpr CsLetterRow CsvToIdxTypes[] = {{'A', 'A'}, {'3', '3'}, {'4', '4'}, {'G', 'G'},
                                                {'N', 'N'}, {'P', 'P'}, {'X', 'X'}};

// The API letter of an application's stored document type.
inline char CsGetCsvDocType(char stored) {
    return CsLetterToApi(CsvToDocTypes, stored, stored);
}

#endif  // CLIENT_ZELCSV_CODES_H_
