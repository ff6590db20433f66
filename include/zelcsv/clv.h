/* Logical views of line-data documents: which named view of the document's
 * fixed-view fields is shown, at what zoom, in which colours, with which
 * rows and fields locked and in which field order.
 *
 * Public views live in the application's parameter text; private views of
 * the user in the user's own text for the application, stored on the
 * server. A user keeps at most CSV_MAX_PRIVATE_LOG_VIEWS private views per
 * application. View names are compared without regard to case and cut to
 * CSV_LOG_VIEW_NAME_MAX characters. */
#ifndef ZELCSV_CLV_H_
#define ZELCSV_CLV_H_

#include "zelcsv/csv_base.h"

ZELCSV_BEGIN_DECLS

#define CSV_LOG_VIEW_NAME_MAX 30
#define CSV_MAX_PRIVATE_LOG_VIEWS 20
#define CSV_LOG_VIEW_MAX_FIELDS 30

/* Reasons of the view functions: result 1 with CSV_REASON_DEFAULT_VIEW_DELETED
 * (insert: the view's name) when the deleted view was the default; result 9
 * with CSV_REASON_TOO_MANY_VIEWS (insert: the limit) or CSV_REASON_VIEW_REFUSED
 * (the view is public, not allowed, not found, or its text would not fit). */
#define CSV_REASON_DEFAULT_VIEW_DELETED 51
#define CSV_REASON_TOO_MANY_VIEWS 52
#define CSV_REASON_VIEW_REFUSED 82

/* A view's name and where it lives; also the head of every CsvLogView. */
typedef struct CsvLogViewName {
    char name[CSV_LOG_VIEW_NAME_MAX + 1];
    unsigned char is_public; /* 1: the application's view, 0: the user's */
} CsvLogViewName;

/* A whole view (188 bytes). The letters: grey scale "C" on, "S" off;
 * colours B blue, C cyan, D default, G green, L lime, M magenta, N none,
 * O orange, R red, W white, X grey, Y yellow; intensity L low, M medium,
 * N normal; text fidelity L, W, C, D, 2; overstrike S, M, F. */
typedef struct CsvLogView {
    char name[CSV_LOG_VIEW_NAME_MAX + 1];
    unsigned char is_public;
    int32_t zoom;
    int32_t copy_group;
    int32_t contrast;
    int32_t brightness;
    char grey_scale;
    char background;
    char heading;
    char selected_area;
    char image_colour;
    char image_intensity;
    char text_fidelity;
    char overstrike;
    unsigned char lock_header_rows;
    int32_t locked_fields;
    int32_t display_count; /* -1: the view gives no field order */
    int32_t display_order[CSV_LOG_VIEW_MAX_FIELDS];
} CsvLogView;

/* The number of views of the document's application: the user's, the
 * application's, and both. */
ZELCSV_API int32_t CsvGetNumPrivateLogViews(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetNumPublicLogViews(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetNumLogViews(CsvDoc* doc) ZELCSV_NOEXCEPT;
/* Fills `names` (room for CsvGetNumLogViews entries): the application's
 * views first, then the user's. */
ZELCSV_API void CsvGetLogViewNames(CsvDoc* doc, CsvLogViewName* names) ZELCSV_NOEXCEPT;
/* Reads the named view into `view` (null: the document's current view):
 * 1, or 0 when there is no such view (`view` unchanged). An empty name
 * gives the reset view. */
ZELCSV_API int CsvGetLogView(CsvDoc* doc, const CsvLogViewName* name,
                             CsvLogView* view) ZELCSV_NOEXCEPT;
/* The reset view, into `view` (null: the document's current view). */
ZELCSV_API void CsvGetResetLogView(CsvDoc* doc, CsvLogView* view) ZELCSV_NOEXCEPT;
/* The default view: the user's default unless `ignore_private` is set,
 * else the application's, else the reset view. */
ZELCSV_API void CsvGetDefaultLogView(CsvDoc* doc, CsvLogView* view,
                                     int ignore_private) ZELCSV_NOEXCEPT;
/* Stores `view` (null: the current view) as a view of the user; a view of
 * the same name is replaced and stays the default when it was. */
ZELCSV_API CsvStatus CsvSaveLogView(CsvDoc* doc, const CsvLogView* view) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvDeleteLogView(CsvDoc* doc, const CsvLogViewName* name) ZELCSV_NOEXCEPT;
/* Makes the user's view `name` the default, or with `clear` set removes
 * the default. */
ZELCSV_API CsvStatus CsvSetDefaultLogView(CsvDoc* doc, int clear,
                                          const CsvLogViewName* name) ZELCSV_NOEXCEPT;
/* Stores `text` (copied, never written) as the user's whole view text for
 * the document's application. */
ZELCSV_API CsvStatus CsvAddUpdateViewFromBuffer(CsvDoc* doc, const char* text) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CLV_H_ */
