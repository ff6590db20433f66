// Which row sender serves which request code. Several codes of one
// operation share an adapter, and the report-distribution queries share
// one adapter among operations, so the adapters look their row sender up
// by the code they carry out. The senders themselves are zelxport_cb.cpp's.
#include <initializer_list>

#include "wire/zelxport_cb.h"
#include "wire/zelxport_disp_int.h"

namespace zeldisp {

namespace {

// Expands a short list of code groups into an array indexed by request code, so that finding the
// function that sends a code's rows is a single array read. Build runs in the compiler,
// kRowSenders holds its result as a constant, and RowSender is the range-checked way in. Nothing
// is written at run time, so requests on different threads can look senders up without a lock.
struct RowSenders {
    KovCSRowCallback by_code[kKovXPortFuncCount];
};

constexpr RowSenders Build() {
    // Value-initialised, so a code that no row names keeps a null sender, and RowSender returns
    // that null for it.
    RowSenders s{};
    struct Row {
        std::initializer_list<KovXPortFunc> codes;
        KovCSRowCallback sender;
    };
    const Row rows[] = {
        {{XPORT_USER_QUERY, XPORT_USER_QUERY1}, KovXPORTP_UserQueryFunc},
        {{XPORT_GROUP_QUERY, XPORT_GROUP_QUERY1}, KovXPORTP_GroupQueryFunc},
        {{XPORT_FOLDER_QUERY, XPORT_FOLDER_QUERY1}, KovXPORTP_FolderQueryFunc},
        {{XPORT_FOLDER_ID_QUERY}, KovXPORTP_FolderIdQueryFunc},
        {{XPORT_APPLGROUP_QUERY, XPORT_APPLGROUP_QUERY1, XPORT_APPLGROUP_QUERY2},
         KovXPORTP_ApplGroupQueryFunc},
        {{XPORT_APPLGROUP_ID_QUERY}, KovXPORTP_ApplGroupIdQueryFunc},
        {{XPORT_APPL_ID_QUERY}, KovXPORTP_ApplIdQueryFunc},
        {{XPORT_SSET_QUERY}, KovXPORTP_SSetQueryFunc},
        {{XPORT_DOC_QUERY, XPORT_DOC_QUERY1, XPORT_DOC_QUERY2, XPORT_DOC_QUERY3},
         KovXPORTP_DocQueryFunc},
        {{XPORT_RES_HANDLE_QUERY, XPORT_RES_HANDLE_QUERY1}, KovXPORTP_ResHandleQueryFunc},
        {{XPORT_ANN_QUERY}, KovXPORTP_AnnQueryFunc},
        {{XPORT_NAMED_QUERY_QUERY}, KovXPORTP_NamedQueryFunc},
        {{XPORT_SEGMENT_QUERY}, KovXPORTP_SegmentQueryFunc},
        {{XPORT_PRINTER_QUERY}, KovXPORTP_PrinterQueryFunc},
        {{XPORT_PRINTER_OPTIONS_QUERY}, KovXPORTP_PrinterQueryOptionsFunc},
        {{XPORT_USER_GROUP_ID_QUERY}, KovXPORTP_UserGroupIdQueryFunc},
        {{XPORT_RD_BANNER_QUERY}, KovXPORTP_RDBannerQueryFunc},
        {{XPORT_RD_REPORT_QUERY}, KovXPORTP_RDReportQueryFunc},
        {{XPORT_RD_SCHEDULE_QUERY}, KovXPORTP_RDSchedQueryFunc},
        {{XPORT_RD_LOAD_QUERY}, KovXPORTP_RDLoadQueryFunc},
        {{XPORT_RD_BUNDLE_QUERY}, KovXPORTP_RDBundleQueryFunc},
        {{XPORT_RD_DIST_QUERY}, KovXPORTP_RDDistQueryFunc},
        {{XPORT_RD_EXE_QUERY}, KovXPORTP_RdExeQueryFunc},
        {{XPORT_RD_GET_RT_RECIPIENT}, KovXPORTP_RDRecipQueryFunc},
        {{XPORT_CABINET_QUERY}, KovXPORTP_CabinetQueryFunc},
        {{XPORT_CABINET_ID_QUERY}, KovXPORTP_CabinetIdQueryFunc},
    };
    for (const Row& row : rows) {
        // Two rows naming the same code are not reported here: the later one wins. A code outside
        // the array stops the build, because constant evaluation rejects the write.
        for (KovXPortFunc code : row.codes) s.by_code[code] = row.sender;
    }
    return s;
}

constexpr RowSenders kRowSenders = Build();

}  // namespace

KovCSRowCallback RowSender(KovXPortFunc func) {
    // The range test comes before the index, so a negative or too large code gives null instead of
    // a read outside the array.
    return func >= 0 && func < kKovXPortFuncCount ? kRowSenders.by_code[func] : nullptr;
}

}  // namespace zeldisp
