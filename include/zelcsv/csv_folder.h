/* Open folders and their criteria, and the values an application types
 * into them.
 *
 * A folder is a search definition the server keeps: folder fields (the
 * search criteria), the application groups the folder searches, and for
 * each group a mapping of every folder field onto one or two fields of that
 * group. CsvOpenFolder reads a folder of the session's folder list and
 * builds the open folder, a CsvFolder with one CsvCriterion slot per folder
 * field; a special folder is the same built from one application group,
 * every field of the group a criterion. The application reads the criteria
 * (kind, operators, widths, choices), writes an operator and one or two
 * value texts into the slots it wants to search with, and searches.
 *
 * The open folder belongs to the library: it stays valid until the folder
 * is closed with release (CsvCloseFolder, CsvCloseAllOpenFolders,
 * CsvFolderDelete), the session's folder list is replaced, or the session
 * logs off. A folder closed without release keeps its record and comes
 * back unchanged at the next open. Texts the functions return belong to the
 * library; "the session's text buffer" holds one text at a time, valid
 * until the next function that writes it for that session.
 *
 * The criteria's operator, value and segment fields are the application's:
 * the library does not free the texts it points them at, keeps them between
 * searches, and changes them only where a search says so (blanks trimmed
 * from numbers, the decimal character turned into '.', the operator set to
 * IN). */
#ifndef ZELCSV_CSV_FOLDER_H_
#define ZELCSV_CSV_FOLDER_H_

#include "zelcsv/csv_base.h"
#include "zelcsv/csv_kov.h"

ZELCSV_BEGIN_DECLS

/* Records of the request layer the functions pass through unread by the
 * application, and library records reached only through functions. */
typedef struct KovApplGroup KovApplGroup;
typedef struct KovFieldFixedInfo KovFieldFixedInfo;
typedef struct CsvFolderEntry CsvFolderEntry;
typedef struct CsvSegmentEntry CsvSegmentEntry;
typedef struct CsvApplGroupEntry CsvApplGroupEntry;
typedef struct CsvFolderPermsEntry CsvFolderPermsEntry;

/* Size of the output of the functions that write a value, a default, a
 * minimum or a maximum as text into the caller's buffer. */
#define CSV_VALUE_TEXT_SIZE 512
/* Size of the outputs that receive a date format or a date text. */
#define CSV_DATE_TEXT_SIZE 128

/* --- Operators (the bits of a criterion's operator sets) ------------------- */

#define CSV_OPR_EQ 0x001
#define CSV_OPR_NE 0x002
#define CSV_OPR_LT 0x004
#define CSV_OPR_LE 0x008
#define CSV_OPR_GT 0x010
#define CSV_OPR_GE 0x020
#define CSV_OPR_IN 0x040 /* value 1 is a list, split at the IN delimiter */
#define CSV_OPR_NOT_IN 0x080
#define CSV_OPR_LIKE 0x100
#define CSV_OPR_NOT_LIKE 0x200
#define CSV_OPR_BETWEEN 0x400 /* value 1 and value 2 */
#define CSV_OPR_NOT_BETWEEN 0x800

/* --- The open folder ----------------------------------------------------------- */

/* Most criteria an open folder has: folder fields past the 32nd have none. */
#define CSV_MAX_CRITERIA 32

/* Criterion kinds. */
#define CSV_CRIT_VALUE 'N'   /* a typed value compared with the mapped field */
#define CSV_CRIT_NOTE 'A'    /* documents with a note matching the text */
#define CSV_CRIT_TEXT 'T'    /* text search in the documents' contents */
#define CSV_CRIT_COLOR 'Z'   /* note colour; "=" only */
#define CSV_CRIT_CHOICE 'C'  /* one of the choice values; "=" only */
#define CSV_CRIT_SEGMENT 'S' /* a segment of the segment entries; "=" only */

/* One criterion: slot i of an open folder describes folder field i. The
 * library fills everything up to `segments` when it opens the folder; the
 * application fills `opr`, `value1`, `value2` and `segment`. */
typedef struct CsvCriterion {
    char kind;              /* CSV_CRIT_... */
    int32_t opr_count;      /* operators in `oprs` */
    uint32_t oprs;          /* the operators allowed (CSV_OPR_ bits) */
    uint32_t default_opr;   /* one CSV_OPR_ bit */
    char usage;             /* 1 when the field's mask has bit 0x04 */
    char required;          /* 1 when a search needs a value */
    char right_aligned;     /* numbers without a date qualifier */
    int32_t value_width;    /* longest value text, in characters */
    int32_t display_width;  /* width of the value column of a hit line */
    int32_t heading_column; /* column of the name in a hit-list heading */
    int32_t value_column;   /* column of the value (its last character when right-aligned) */
    char integer;           /* types B, I and N */
    char decimal;           /* type D */
    int32_t choice_count;
    char** choices; /* kind 'C': the texts a value must be one of */
    int32_t segment_count;
    CsvSegmentEntry** segments; /* kind 'S': newest closed date first */
    uint32_t opr;               /* the operator to search with */
    char* value1;               /* first value (the list of IN and NOT IN) */
    char* value2;               /* second value of BETWEEN and NOT BETWEEN */
    CsvSegmentEntry* segment;   /* kind 'S': the segment to search, or null */
} CsvCriterion;

/* One key of a hit-list order: a folder field and its direction. */
typedef struct CsvSortField {
    int32_t field;  /* folder field number */
    char ascending; /* 1 ascending, 0 descending */
} CsvSortField;

/* An open folder. The orders list folder field numbers. */
typedef struct CsvFolder {
    int32_t crit_count; /* folder fields, at most CSV_MAX_CRITERIA */
    CsvCriterion crit[CSV_MAX_CRITERIA];
    int32_t query_count; /* the criteria a search uses, in query order */
    int32_t query_order[CSV_MAX_CRITERIA];
    int32_t display_count; /* the columns of a hit line, in order */
    int32_t display_order[CSV_MAX_CRITERIA];
    int32_t sort_count; /* the keys of the hit list, first key first */
    CsvSortField sort_order[CSV_MAX_CRITERIA];
    int64_t reserved;      /* 0 */
    CsvFolderEntry* entry; /* the session's folder-list entry of the folder */
} CsvFolder;

/* --- Opening and closing ----------------------------------------------------------- */

/* Opens the listed folder whose display name (or name, when the display name
 * is empty) is `name`, refreshing the folder list first. A folder opened
 * before is handed out again as it is. 9/77 when no listed folder has the
 * name; 9/37 when the folder has no application group and folders open only
 * with their groups (the default). On success *folder is the open folder. */
ZELCSV_API CsvStatus CsvOpenFolder(CsvServer* session, const char* name,
                                   CsvFolder** folder) ZELCSV_NOEXCEPT;

/* Opens the special folder of application group `group`: one criterion per
 * field of the group, each allowing every operator. The group record is the
 * caller's (or the library's cache's); it must stay until the folder is
 * closed with release. Reopening it empties its hit list. */
ZELCSV_API CsvStatus CsvOpenSpecialFolder(CsvServer* session, KovApplGroup* group,
                                          CsvFolder** folder) ZELCSV_NOEXCEPT;
/* The same for a group of the session's application-group list. */
ZELCSV_API CsvStatus CsvBuildFolderFromApplGrp(CsvServer* session, CsvApplGroupEntry* group,
                                               CsvFolder** folder) ZELCSV_NOEXCEPT;

/* Closes the folder: its open documents and hits go, the folder destruct
 * exit is called. With `release` non-zero the folder is freed as well (its
 * handle is not valid afterwards), with the session's cached printers,
 * print options, views and storage sets. */
ZELCSV_API void CsvCloseFolder(CsvServer* session, CsvFolder* folder, int release) ZELCSV_NOEXCEPT;
/* CsvCloseFolder for every open folder of the session. */
ZELCSV_API void CsvCloseAllOpenFolders(CsvServer* session, int release) ZELCSV_NOEXCEPT;
/* Deletes the folder on the server and, on success, closes it with release. */
ZELCSV_API CsvStatus CsvFolderDelete(CsvServer* session, CsvFolder* folder) ZELCSV_NOEXCEPT;

/* The session's open folders, in the order they were opened; null at either
 * end, for a null session or without open folders. */
ZELCSV_API int32_t CsvGetNumOpenFolders(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvFolder* CsvGetFirstOpenFolder(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvFolder* CsvGetLastOpenFolder(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvFolder* CsvGetNextOpenFolder(CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API CsvFolder* CsvGetPrevOpenFolder(CsvFolder* folder) ZELCSV_NOEXCEPT;

/* The folder record of the listed folder whose display name is exactly
 * `name`: the full record once the folder has been opened, else one holding
 * what the folder list knows (id, names, the user's permission row, no
 * fields). Valid while the folder list keeps the folder; null when none. */
ZELCSV_API KovFolder* CsvGetKovFolder(CsvServer* session, const char* name) ZELCSV_NOEXCEPT;

/* Destroys the hits of the folder's hit list. */
ZELCSV_API void CsvDestroyAllHits(CsvServer* session, CsvFolder* folder) ZELCSV_NOEXCEPT;

/* --- The folder ------------------------------------------------------------------------ */

/* Display name (the folder's name when it has none) and description. */
ZELCSV_API const char* CsvGetFolderName(CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetFolderDescription(CsvFolder* folder) ZELCSV_NOEXCEPT;
/* The name of the folder's first application group; null without one. */
ZELCSV_API const char* CsvGetFirstApplGroupNameForFolder(CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetFirstApplGrpName(CsvFolder* folder) ZELCSV_NOEXCEPT;
/* Whether the folder came from a chained mainframe-edition server of
 * version 2. */
ZELCSV_API int CsvIsVardaV2Folder(CsvFolder* folder) ZELCSV_NOEXCEPT;
/* The hit limit of the user's permission row (negative: none). */
ZELCSV_API int32_t CsvGetMaxHits(CsvFolder* folder) ZELCSV_NOEXCEPT;
/* The user's permissions on the folder, as API bits. */
ZELCSV_API uint16_t CsvGetIdPerms(CsvFolder* folder) ZELCSV_NOEXCEPT;
/* Whether hit lists show where documents are stored (search-type bit 0x10). */
ZELCSV_API int CsvDocLocationShouldBeShown(CsvFolder* folder) ZELCSV_NOEXCEPT;
/* The folder's search-type byte. */
ZELCSV_API char CsvGetFolderSearchType(CsvFolder* folder) ZELCSV_NOEXCEPT;
/* Whether an application of the folder's groups has documents with
 * resource groups (document types 'A' and 'K'). */
ZELCSV_API int CsvFolderHasApplsWithResGrp(CsvFolder* folder) ZELCSV_NOEXCEPT;
/* Whether the search string should be offered: a criterion in query order
 * searches text, or its field maps onto two group fields. */
ZELCSV_API int CsvShowSearchStringShouldBeEnabled(CsvFolder* folder) ZELCSV_NOEXCEPT;

/* --- Folder fields ---------------------------------------------------------------------
 * `field` is a folder field number (from 0). The functions that take a
 * permission entry read the folder as that entry's id sees it when the
 * entry holds such a record (folder administration), else as the user sees
 * it; the entry may be null. Out-of-range numbers give 0, null or an empty
 * text. */

/* The number of folder fields (not cut to CSV_MAX_CRITERIA). */
ZELCSV_API int32_t CsvGetNumFolderFields(CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetCritName(CsvFolder* folder, int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetFolderFieldName(CsvFolder* folder, int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetCritDescription(CsvFolder* folder, int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetFolderFieldDesc(CsvFolder* folder, int32_t field) ZELCSV_NOEXCEPT;

/* For a date field of type B, I or N: copies the date format and the
 * display format (CSV_DATE_TEXT_SIZE bytes each) and the qualifier letter
 * into the non-null outputs and returns 0; -1 for other fields. */
ZELCSV_API int CsvGetCritDefaultAndDisplayFormats(CsvFolder* folder, int32_t field,
                                                  char* date_format, char* date_type,
                                                  char* display_format,
                                                  char* display_type) ZELCSV_NOEXCEPT;
/* Whether the field whose query order is `query_order` is a date, or an
 * application-group choice (type G). */
ZELCSV_API int CsvIsCritDataTypeDate(CsvFolder* folder, int32_t query_order) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvIsCritDataTypeApplGrp(CsvFolder* folder, int32_t query_order) ZELCSV_NOEXCEPT;

/* Type letter, qualifier letter and mapping type (1 one group field, 2 a
 * range over two, 3 either of two). */
ZELCSV_API char CsvGetFolderFieldType(CsvFolder* folder, int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetFolderFieldQual(CsvFolder* folder, int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API uint16_t CsvGetFolderFieldMapType(CsvFolder* folder, int32_t field) ZELCSV_NOEXCEPT;

/* The field's settings: usage mask (0x01 required, 0x02 defaults apply,
 * 0x04 an application's own mark, 0x08, 0x10 choices are stored values),
 * operators, default operator, sort type ('A' or 'D'), the three orders,
 * decimal places and wildcard rule ('A', 'B', 'N', 'P'). */
ZELCSV_API uint16_t CsvGetFolderFieldMask(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                          int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API uint32_t CsvGetFolderFieldOps(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                         int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API uint32_t CsvGetFolderFieldDefOp(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                           int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetFolderFieldSortType(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                          int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetFolderFieldQueryOrder(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                               int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetFolderFieldDisplayOrder(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                                 int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetFolderFieldSortOrder(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                              int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetFolderFieldPrecision(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                              int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetFolderFieldStrWild(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                         int32_t field) ZELCSV_NOEXCEPT;

/* The field's default values, minimum and maximum as text into `out`
 * (CSV_VALUE_TEXT_SIZE bytes): dates in the field's date format, decimals
 * with the field's decimal places and a '.'; empty when the setting holds
 * its type's "no value" mark. */
ZELCSV_API void CsvGetFolderFieldDefault1(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                          int32_t field, char* out) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGetFolderFieldDefault2(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                          int32_t field, char* out) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGetFolderFieldMinimum(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                         int32_t field, char* out) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGetFolderFieldMaximum(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                         int32_t field, char* out) ZELCSV_NOEXCEPT;
/* The date format and the display format (CSV_DATE_TEXT_SIZE bytes) of an
 * I field qualified C, D or Z or an N field qualified D or T; else empty. */
ZELCSV_API void CsvGetFolderFieldDefFmt(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                        int32_t field, char* out) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGetFolderFieldDsplFmt(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                         int32_t field, char* out) ZELCSV_NOEXCEPT;
/* The interval of a BETWEEN default of a B, I or N field: its unit ('D',
 * 'M', 'Y', 'H', 'I' minutes, 'S'; 0 for none) and its count. */
ZELCSV_API char CsvGetFolderFieldIntervalUnit(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                              int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetFolderFieldIntervalValue(CsvFolder* folder, CsvFolderPermsEntry* perms,
                                                  int32_t field) ZELCSV_NOEXCEPT;

/* --- Field mappings ---------------------------------------------------------------------
 * `group` is the number of an application group of the folder (from 0),
 * `which` 0 or 1 for the first or second group field a folder field maps. */

/* For a segment field (type R): the name of the first group that owns the
 * segments; null otherwise. */
ZELCSV_API const char* CsvGetFolderFieldMappedApplGrp(CsvFolder* folder,
                                                      int32_t field) ZELCSV_NOEXCEPT;
/* The group field number the folder field maps to, -1 when none. */
ZELCSV_API int32_t CsvFolderApplGrpFieldIndex(CsvFolder* folder, int32_t group, int32_t field,
                                              int32_t which) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvFolderApplGrpFieldsMapped(CsvFolder* folder, int32_t group, int32_t field,
                                            int32_t which) ZELCSV_NOEXCEPT;
/* The definition of that group field; null when there is none. Valid while
 * the folder is open. */
ZELCSV_API KovFieldFixedInfo* CsvGetFolderFldDBName(CsvFolder* folder, int32_t group, int32_t field,
                                                    int32_t which) ZELCSV_NOEXCEPT;
/* An application-group entry for group `group` of the folder, referring to
 * the folder's record of the group; freed with CsvApplGrpFromFolderFree,
 * which leaves the record alone. Null when `group` is out of range. */
ZELCSV_API CsvApplGroupEntry* CsvGetApplGrpFromFolder(CsvFolder* folder,
                                                      int32_t group) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvApplGrpFromFolderFree(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;

/* --- Segments ---------------------------------------------------------------------------
 * Texts of a segment entry of a kind 'S' criterion, in the session's text
 * buffer. */

/* The segment's closed date, as a timestamp in its default format. */
ZELCSV_API const char* CsvGetSegmentSelectedText(CsvServer* session,
                                                 CsvSegmentEntry* segment) ZELCSV_NOEXCEPT;
/* Mode 1 the start date, mode 2 the closed date, any other mode both,
 * separated by a tab. */
ZELCSV_API const char* CsvGetSegmentSelectionLineText(CsvServer* session, CsvSegmentEntry* segment,
                                                      int mode) ZELCSV_NOEXCEPT;

/* --- Criterion values -------------------------------------------------------------------
 * Values are read in the application's notation: numbers with its decimal
 * character, dates in the field's date format or as a shorthand relative to
 * today (CsvInitParms: T alone, T-7, T+1M, T-1Y, or M/01/Y with the day,
 * month and year letters standing for today's), and the word for latest.
 * A value that does not read gives result 9 (5 in a search) with a reason:
 *   37 the folder has no application group of that name,
 *   40 too long (insert 0 the value, insert 3 the limit as a number),
 *   42 not an integer of the field's type, or out of its range,
 *   43 not a decimal, out of range, or too many decimal places,
 *   44 not a date, or out of range,
 *   79 not one of the choices;
 * insert 0 is the value, insert 1 the field (its name first), inserts 2 and
 * 3 the minimum and maximum, insert 4 the decimal places. */

/* Checks `value` for the folder field whose query order is `query_order`,
 * as the field maps onto the group named `group_name`. Success when no
 * field has that query order or the field does not map onto the group. */
ZELCSV_API CsvStatus CsvIsCritValueValid(CsvServer* session, CsvFolder* folder,
                                         const char* group_name, const char* value,
                                         int32_t query_order) ZELCSV_NOEXCEPT;
/* Checks `value` for field number `group_field` of the group named
 * `group_name`, dates in the display format of the first folder field that
 * maps to it. */
ZELCSV_API CsvStatus CsvIsIndexValueValid(CsvServer* session, CsvFolder* folder,
                                          const char* group_name, const char* value,
                                          int32_t group_field) ZELCSV_NOEXCEPT;
/* Writes the internal value of date text `date` for the field named
 * `field_name` of the group named `group_name` as a decimal number into
 * `out` (at least 21 bytes); "0" when the field is no date or the text does
 * not read (result 9, reason 44). Nothing is written when the group has no
 * such field. */
ZELCSV_API CsvStatus CsvGetInternalDate(CsvServer* session, CsvFolder* folder,
                                        const char* group_name, const char* field_name,
                                        const char* date, char* out) ZELCSV_NOEXCEPT;

/* The second date of a BETWEEN criterion on date field `field` whose first
 * date is `start`: `start` moved by the field's interval (with *negative 1
 * for a negative interval), else the field's second default; written in
 * the field's date format into `out` (CSV_DATE_TEXT_SIZE bytes), which is
 * returned. `out` stays empty for other fields or a start that is not one
 * day, moment or time. */
ZELCSV_API const char* CsvGetBetweenEndingText(CsvFolder* folder, int32_t field, const char* start,
                                               char* out, int* negative) ZELCSV_NOEXCEPT;
/* The default value text (`which` 0: first, 1: second) of a criterion in
 * query order whose defaults apply, in the session's text buffer; empty
 * otherwise. A choice criterion shows the default's display value. */
ZELCSV_API const char* CsvGetCritDefaultValue(CsvServer* session, CsvFolder* folder, int32_t field,
                                              int32_t which) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_FOLDER_H_ */
