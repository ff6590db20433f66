// Which row sender serves which request code. Several codes of one
// operation share an adapter, and the report-distribution queries share
// one adapter among operations, so the adapters look their row sender up
// by the code they carry out. The senders themselves are zelxport_cb.cpp's.
#include <initializer_list>

#include "wire/zelxport_cb.h"
#include "wire/zelxport_disp_int.h"

namespace zeldisp {

namespace {

struct RowSenders {
    KovCSRowCallback by_code[kKovXPortFuncCount];
};

constexpr RowSenders Build() {
    RowSenders s{};
    struct Row {
        std::initializer_list<int> codes;
        KovCSRowCallback sender;
    };
    const Row rows[] = {
        {{9, 171}, KovXPORTP_UserQueryFunc},
        {{13, 172}, KovXPORTP_GroupQueryFunc},
        {{19, 121}, KovXPORTP_FolderQueryFunc},
        {{24}, KovXPORTP_FolderIdQueryFunc},
        {{31, 152, 163}, KovXPORTP_ApplGroupQueryFunc},
        {{36}, KovXPORTP_ApplGroupIdQueryFunc},
        {{44}, KovXPORTP_ApplIdQueryFunc},
        {{52}, KovXPORTP_SSetQueryFunc},
        {{59, 100, 112, 162}, KovXPORTP_DocQueryFunc},
        {{65, 161}, KovXPORTP_ResHandleQueryFunc},
        {{69}, KovXPORTP_AnnQueryFunc},
        {{73}, KovXPORTP_NamedQueryFunc},
        {{74}, KovXPORTP_SegmentQueryFunc},
        {{78}, KovXPORTP_PrinterQueryFunc},
        {{82}, KovXPORTP_PrinterQueryOptionsFunc},
        {{120}, KovXPORTP_UserGroupIdQueryFunc},
        {{125}, KovXPORTP_RDBannerQueryFunc},
        {{129}, KovXPORTP_RDReportQueryFunc},
        {{133}, KovXPORTP_RDSchedQueryFunc},
        {{138}, KovXPORTP_RDLoadQueryFunc},
        {{142}, KovXPORTP_RDBundleQueryFunc},
        {{146}, KovXPORTP_RDDistQueryFunc},
        {{148}, KovXPORTP_RdExeQueryFunc},
        {{149}, KovXPORTP_RDRecipQueryFunc},
        {{176}, KovXPORTP_CabinetQueryFunc},
        {{182}, KovXPORTP_CabinetIdQueryFunc},
    };
    for (const Row& row : rows) {
        for (int code : row.codes) s.by_code[code] = row.sender;
    }
    return s;
}

constexpr RowSenders kRowSenders = Build();

}  // namespace

KovCSRowCallback RowSender(KovXPortFunc func) {
    return func >= 0 && func < kKovXPortFuncCount ? kRowSenders.by_code[func] : nullptr;
}

}  // namespace zeldisp
