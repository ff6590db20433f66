/* What every header of the client library shares: the export and linkage
 * macros, the handles the library gives out, the status that most functions
 * return, the message inserts a status points at, the result codes, and the
 * application call-back types.
 *
 * Handles are addresses of library records that the application never
 * looks into; it passes them back to the library until the function that
 * ends them (CsvLogoff for a session) has run. Records whose layout the
 * application fills or reads (CsvInitParms, CsvStatus, CsvMsgInsert) are
 * complete types here; their layouts are fixed.
 *
 * Every exported function is a C function that never lets an exception
 * out; running out of memory inside one becomes result 9, reason 1. */
#ifndef ZELCSV_CSV_BASE_H_
#define ZELCSV_CSV_BASE_H_

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZELCSV_API __attribute__((visibility("default")))
#else
#define ZELCSV_API
#endif

#ifdef __cplusplus
#define ZELCSV_BEGIN_DECLS extern "C" {
#define ZELCSV_END_DECLS }
#define ZELCSV_NOEXCEPT noexcept
#else
#define ZELCSV_BEGIN_DECLS
#define ZELCSV_END_DECLS
#define ZELCSV_NOEXCEPT
#endif

ZELCSV_BEGIN_DECLS

/* --- Handles ------------------------------------------------------------- */

/* A logon session (CsvLogon .. CsvLogoff). */
typedef struct CsvServer CsvServer;
/* An open folder, a hit of its hit list, an open document, a cached
 * resource group, and the list entries and items the administration
 * functions hand out. */
typedef struct CsvFolder CsvFolder;
typedef struct CsvHit CsvHit;
typedef struct CsvDoc CsvDoc;
typedef struct CsvResourceGroup CsvResourceGroup;
typedef struct CsvNoteItem CsvNoteItem;
typedef struct CsvUserEntry CsvUserEntry;
typedef struct CsvGroupEntry CsvGroupEntry;
typedef struct CsvPrinterItem CsvPrinterItem;
/* The request layer's connection record of a session, for programs that
 * call request operations directly (CsvGetKovServer). */
typedef struct KovServer KovServer;

/* --- Status -------------------------------------------------------------- */

/* Kinds of a message insert: what its value holds. */
#define CSV_INSERT_TEXT 0   /* value.text: a text */
#define CSV_INSERT_INT16 4  /* value.ptr: a 16-bit integer */
#define CSV_INSERT_INT32 6  /* value.ptr: a 32-bit integer */
#define CSV_INSERT_DOUBLE 8 /* value.ptr: a double */
#define CSV_INSERT_NUMBER 9 /* value.number: the number itself */
#define CSV_INSERT_INT64 11 /* value.ptr: a 64-bit integer */

/* One message insert: a value word and its kind. */
typedef struct CsvMsgInsertItem {
    union {
        const char* text;
        const void* ptr;
        intptr_t number;
    } value;
    int32_t kind;
} CsvMsgInsertItem;

/* The five inserts of a session's last status. By convention the first is
 * the main text (a server name, a rejected value), the second the field the
 * message is about, the third and fourth a lower and an upper bound, the
 * fifth a precision. They stay until the session's next status that sets
 * them, and end with the session. */
typedef struct CsvMsgInsert {
    CsvMsgInsertItem insert[5];
} CsvMsgInsert;

/* The result of most functions, returned by value (five machine words).
 * `inserts` and `server_message` point into the session and are null for a
 * status made without one; the message is the server's last message text,
 * valid until the session's next status or its logoff. */
typedef struct CsvStatus {
    long rc;                    /* result code (CSV_RC_...) */
    long reason;                /* reason code, for result 9 and a few others */
    CsvMsgInsert* inserts;      /* the session's inserts, or null */
    long decimal_position;      /* 0, except after a decimal conversion error of a store */
    const char* server_message; /* the session's copy of the server's message, or null */
} CsvStatus;

/* Result codes. */
#define CSV_RC_SUCCESS 0
#define CSV_RC_VIEW_REFUSED 1         /* a logical-view request refused */
#define CSV_RC_CANCELLED 2            /* cancelled, or a search stopped at the hit limit */
#define CSV_RC_PASSWORD_EXPIRED 3     /* success; the password has expired */
#define CSV_RC_DATA_NOT_AVAILABLE 4   /* document data not available */
#define CSV_RC_CRITERION_INVALID 5    /* a search criterion or its value is not valid */
#define CSV_RC_NOT_AUTHORISED 6       /* not authorised, or refused by a password rule */
#define CSV_RC_TIMED_OUT 7            /* the session timed out */
#define CSV_RC_VALUE_NOT_APPLICABLE 8 /* a value of a hit update cannot be applied */
#define CSV_RC_FAILURE 9              /* failure; the reason says which */

/* Reason codes the library sets for failures that are not an operation's
 * own (an operation's failure carries a reason that names its kind). */
#define CSV_REASON_NO_MEMORY 1
#define CSV_REASON_NOT_SUPPORTED 2 /* not supported by the server */
#define CSV_REASON_NO_CONNECTION 4 /* first insert: the server's name */
#define CSV_REASON_NO_TRANSPORT 5  /* first insert: the transport library */
#define CSV_REASON_TIMED_OUT 6
#define CSV_REASON_NOT_FOUND 7
#define CSV_REASON_LOGON_REFUSED 28 /* user id or password not accepted */
#define CSV_REASON_CONVERSION 34    /* a text could not be converted */
#define CSV_REASON_NOT_AUTHORISED 35
#define CSV_REASON_DATA_NOT_AVAILABLE 49
#define CSV_REASON_NOT_APPLICABLE 50
#define CSV_REASON_NO_FOLDER_FOUND 77

/* --- Application call-backs ---------------------------------------------- */

/* Destruct exits: called with an object just before the library drops it,
 * so that the application can drop its own references to it. */
typedef void (*CsvFolderDestructExit)(CsvFolder* folder);
typedef void (*CsvHitDestructExit)(CsvHit* hit);
typedef void (*CsvDocDestructExit)(CsvDoc* doc);
typedef void (*CsvResGrpDestructExit)(CsvResourceGroup* group);
typedef void (*CsvNoteDestructExit)(CsvNoteItem* note);
typedef void (*CsvUserDestructExit)(CsvUserEntry* user);
typedef void (*CsvGroupDestructExit)(CsvGroupEntry* group);
typedef void (*CsvPrinterDestructExit)(CsvPrinterItem* printer);

/* Changes a text of a document's view in place (`length` bytes). */
typedef void (*CsvStringConversionExit)(CsvDoc* doc, char* text, int32_t length);

/* Called again and again while a long request runs, on the thread that
 * runs it; it may call CsvCancelOperation. */
typedef void (*CsvYieldFunction)(void);

/* Gets the text of a message that an operation of a local session returns
 * to its client; non-zero makes the posting fail. */
typedef int (*CsvLocalMessageFunction)(CsvServer* session, const char* text);

/* Gets retrieved data chunk by chunk: the open folder the data belongs to
 * (null when none), the bytes and their length. The bytes are valid for
 * the call only. Returns non-zero to go on, 0 to cancel the retrieval. */
typedef int (*CsvDataCallback)(CsvFolder* folder, const char* data, uint32_t length);

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_BASE_H_ */
