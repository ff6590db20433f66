/* The printers of a server and printing on it.
 *
 * A session keeps a list of printers: every printer of its server once
 * CsvRetrievePrinters has run, or the printers the user may use on the
 * server of a document (CsvRetrievePrintersForHitOrDoc), until
 * CsvDestroyPrintersList or the session's end. A printer of the list is a
 * handle (CsvPrinterItem) valid until it is deleted or the list destroyed.
 *
 * It also keeps the named sets of print and fax options (CsvPrintOptionSet)
 * once CsvRetrievePrtOpts has run, in name order without regard to case,
 * until the session ends; a set is valid until it is deleted.
 *
 * Printing hands documents to the server's print with an options text
 * built from the caller's texts, which are only read. Address texts are
 * split into lines at line feeds (a carriage return before one is
 * dropped); a printer that is not a fax takes up to six lines of each. An
 * options text holds at most 32,700 bytes: texts that would not fit fail
 * the call with result 9, reason CSV_REASON_OPTIONS_TOO_LONG, and nothing
 * is sent. */
#ifndef ZELCSV_CSV_PRINT_H_
#define ZELCSV_CSV_PRINT_H_

#include "zelcsv/csv_base.h"

ZELCSV_BEGIN_DECLS

/* Fills the session's printer list with every printer of the server, once
 * (a list that held the printers of the user's document is replaced). */
ZELCSV_API CsvStatus CsvRetrievePrinters(CsvServer* session) ZELCSV_NOEXCEPT;
/* Empties the printer list, giving each printer to the printer destruct
 * exit before it goes. */
ZELCSV_API void CsvDestroyPrintersList(CsvServer* session) ZELCSV_NOEXCEPT;

/* The contents of a printer, given to CsvPrinterAdd and CsvPrinterUpdate
 * and filled by CsvRetrievePrinterInfo (then pointing into the printer's
 * record, valid until the printer is changed or the list destroyed). The
 * type is 'P' (printer), 'I' or 'F' (fax); any other letter is not kept. */
typedef struct CsvPrinterInfo {
    const char* name;        /* up to 60 characters are kept */
    const char* description; /* up to 120; null: none */
    const char* queue;       /* up to 60; null: none */
    char type;
} CsvPrinterInfo;

/* Fills the session's printer list with the printers the user may use on
 * the server of `hit_or_doc` (a CsvHit when `is_hit` is set, else a
 * CsvDoc), read again with the user's groups; the list is replaced. A
 * failure to read the user's groups is returned and leaves the list. */
ZELCSV_API CsvStatus CsvRetrievePrintersForHitOrDoc(CsvServer* session, void* hit_or_doc,
                                                    int is_hit) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetNumPrinters(CsvServer* session) ZELCSV_NOEXCEPT;
/* The ends of the printer list and the neighbours of a printer, or null. */
ZELCSV_API CsvPrinterItem* CsvGetFirstPrinter(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvPrinterItem* CsvGetLastPrinter(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvPrinterItem* CsvGetNextPrinter(CsvPrinterItem* printer) ZELCSV_NOEXCEPT;
ZELCSV_API CsvPrinterItem* CsvGetPrevPrinter(CsvPrinterItem* printer) ZELCSV_NOEXCEPT;
/* What the printer's record holds; the texts are valid as long as the
 * printer (null for no printer, 0 for the numbers). */
ZELCSV_API const char* CsvGetPrinterDesc(CsvPrinterItem* printer) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetPrinterPID(CsvPrinterItem* printer) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetPrinterUpdateUserid(CsvPrinterItem* printer) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetPrinterUpdateDate(CsvPrinterItem* printer) ZELCSV_NOEXCEPT;
/* Fills `info` with the printer's name, description, queue and type. */
ZELCSV_API void CsvRetrievePrinterInfo(CsvPrinterItem* printer,
                                       CsvPrinterInfo* info) ZELCSV_NOEXCEPT;
/* Adds a printer on the server and, when the list holds every printer, to
 * the list (its last printer). */
ZELCSV_API CsvStatus CsvPrinterAdd(CsvServer* session, const CsvPrinterInfo* info) ZELCSV_NOEXCEPT;
/* Gives the printer new contents on the server, then in the list. */
ZELCSV_API CsvStatus CsvPrinterUpdate(CsvServer* session, CsvPrinterItem* printer,
                                      const CsvPrinterInfo* info) ZELCSV_NOEXCEPT;
/* Deletes the printer on the server; the handle is then gone. */
ZELCSV_API CsvStatus CsvPrinterDelete(CsvServer* session, CsvPrinterItem* printer) ZELCSV_NOEXCEPT;
/* Reads the printer's record afresh from the server. */
ZELCSV_API CsvStatus CsvGetLatestPrinterInfo(CsvServer* session,
                                             CsvPrinterItem* printer) ZELCSV_NOEXCEPT;
/* The printer of the list that the document's (hit's) application names,
 * else the one the logged-on user has, else null. */
ZELCSV_API CsvPrinterItem* CsvGetDefaultPrinterForDoc(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API CsvPrinterItem* CsvGetDefaultPrinterForHit(CsvServer* session,
                                                      CsvHit* hit) ZELCSV_NOEXCEPT;

/* The users and groups permitted to use a printer, as ids (0: everybody).
 * CsvRetrieveIdsPrinter appends the server's ids to the printer's array,
 * which lives until CsvIdsPrinterFree or the printer's end. */
ZELCSV_API CsvStatus CsvRetrieveIdsPrinter(CsvServer* session,
                                           CsvPrinterItem* printer) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetNumIdsPrinter(CsvPrinterItem* printer) ZELCSV_NOEXCEPT;
/* The id at `index` (from 0), or 0 when there is none. */
ZELCSV_API int32_t CsvGetIdPrinter(CsvPrinterItem* printer, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvIdsPrinterFree(CsvPrinterItem* printer) ZELCSV_NOEXCEPT;
/* Permits the printer to `user`, else to `group`, else to everybody (both
 * null), or takes that permission away. */
ZELCSV_API CsvStatus CsvIdPrinterAdd(CsvServer* session, CsvPrinterItem* printer,
                                     CsvUserEntry* user, CsvGroupEntry* group) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvIdPrinterDelete(CsvServer* session, CsvPrinterItem* printer,
                                        CsvUserEntry* user, CsvGroupEntry* group) ZELCSV_NOEXCEPT;

#define CSV_REASON_OPTIONS_TOO_LONG 50 /* the options would not fit their text */
#define CSV_REASON_OPTION_SET_NAME 84  /* an option set needs a name */

/* A named set of print ("P") or fax ("F") options. The application reads
 * the sets of the list and fills one (name, type, is_public and the texts)
 * for CsvSavePrtOpt; the library sets the rest. */
typedef struct CsvPrintOptionSet {
    const char* name;
    char type;
    unsigned char is_public; /* 1: everybody's (owner 0) */
    char recipient_attn[51];
    char recipient_company[51];
    char recipient_fax[33];
    char sender_name[51];
    char sender_company[51];
    char sender_telephone[33];
    char sender_fax[33];
    char cover_page[9];
    struct CsvPrintOptionSet* self;
    struct KovPrinterOptions* record;
    CsvServer* session;
    struct CsvPrintOptionSet* prev;
    struct CsvPrintOptionSet* next;
} CsvPrintOptionSet;

/* A range of pages to print, numbered from 1; ranges are chained. */
typedef struct CsvPageRange {
    int32_t start;
    int32_t end;
    struct CsvPageRange* next;
} CsvPageRange;

/* Fills the session's option-set list from the server, once. */
ZELCSV_API CsvStatus CsvRetrievePrtOpts(CsvServer* session) ZELCSV_NOEXCEPT;
/* Stores `set` (copied): a set of the list with the same name and the same
 * public flag is updated, else a new one is added. `hit_or_doc` (a CsvHit
 * when `is_hit` is set, else a CsvDoc, or null) names the server whose
 * logon owns a private set. */
ZELCSV_API CsvStatus CsvSavePrtOpt(CsvServer* session, const CsvPrintOptionSet* set,
                                   void* hit_or_doc, int is_hit) ZELCSV_NOEXCEPT;
/* Deletes a set on the server and from the list. */
ZELCSV_API CsvStatus CsvDeletePrtOpt(CsvPrintOptionSet* set) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetNumPrtOpts(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvPrintOptionSet* CsvGetFirstPrtOpt(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvPrintOptionSet* CsvGetLastPrtOpt(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvPrintOptionSet* CsvGetNextPrtOpt(CsvPrintOptionSet* set) ZELCSV_NOEXCEPT;
ZELCSV_API CsvPrintOptionSet* CsvGetPrevPrtOpt(CsvPrintOptionSet* set) ZELCSV_NOEXCEPT;

/* The fax options stored with a document (with a hit's document): each
 * output not null gets its text, NUL-terminated and cut to its size
 * (attention, companies and sender name 51 bytes with the terminator, fax
 * numbers and telephone 33, cover page 9), or an empty text. */
ZELCSV_API CsvStatus CsvGetFaxInfoForDoc(CsvDoc* doc, char* recipient_attn, char* recipient_company,
                                         char* recipient_fax, char* sender_name,
                                         char* sender_company, char* sender_telephone,
                                         char* sender_fax, char* cover_page) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvGetFaxInfoForHit(CsvServer* session, CsvHit* hit, char* recipient_attn,
                                         char* recipient_company, char* recipient_fax,
                                         char* sender_name, char* sender_company,
                                         char* sender_telephone, char* sender_fax,
                                         char* cover_page) ZELCSV_NOEXCEPT;

/* Prints `count` hits on `printer`, in order, `copies` times. The texts
 * may each be null. For a fax printer `address1` and `address2` are the
 * recipient's attention and company; otherwise they are the from- and
 * to-lines. `notes` is handed to the server's print as it is. */
ZELCSV_API CsvStatus CsvPrintHits(CsvPrinterItem* printer, CsvHit** hits, int32_t count,
                                  int32_t copies, const char* address1, const char* address2,
                                  const char* recipient_fax, const char* sender_name,
                                  const char* sender_company, const char* sender_telephone,
                                  const char* sender_fax, const char* cover_page,
                                  const char* subject, const char* notes, const char* print_class,
                                  const char* banner, const char* printer_id, const char* node,
                                  const char* writer, const char* page_definition,
                                  const char* form_definition, const char* forms,
                                  const char* routing) ZELCSV_NOEXCEPT;
/* As CsvPrintHits for an open document, the pages of `ranges` (null: all
 * of them). */
ZELCSV_API CsvStatus CsvPrintDoc(CsvPrinterItem* printer, CsvDoc* doc, int32_t copies,
                                 const char* address1, const char* address2,
                                 const char* recipient_fax, const char* sender_name,
                                 const char* sender_company, const char* sender_telephone,
                                 const char* sender_fax, const char* cover_page,
                                 const char* subject, const char* notes, const char* print_class,
                                 const char* banner, const char* printer_id, const char* node,
                                 const char* writer, const char* page_definition,
                                 const char* form_definition, const char* forms,
                                 const char* routing, const CsvPageRange* ranges) ZELCSV_NOEXCEPT;
/* With `group` set, the server prints the hits of one document together. */
ZELCSV_API void CsvSetGroupHitsDuringServerPrint(CsvServer* session, int group) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_PRINT_H_ */
