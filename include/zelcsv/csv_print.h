/* The printers of a server and printing on it.
 *
 * A session keeps a list of printers: every printer of its server once
 * CsvRetrievePrinters has run, until CsvDestroyPrintersList or the
 * session's end. A printer of the list is a handle (CsvPrinterItem) valid
 * until the list is destroyed.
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
