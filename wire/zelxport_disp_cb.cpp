// The streaming callbacks as the dispatcher's adapters hand them to request
// operations: which row sender serves which request code, and small bridges
// where an operation's callback form differs from the sender's own only in
// how it types the bytes it passes (char against void) or in passing a
// holder number by value. The senders themselves are zelxport_cb.cpp's.
#include <initializer_list>

#include "wire/zelxport_cb.h"
#include "wire/zelxport_disp_int.h"

namespace zeldisp {

namespace {

int DocGet(void* d, char* b, std::uint32_t n) {
    return KovXPORTP_DocGetFunc(d, b, n);
}
int ResGet(void* d, char* b, std::uint32_t n) {
    return KovXPORTP_ResGetFunc(d, b, n);
}
int SMRetrieve(void* d, char* b, std::uint32_t n) {
    return KovXPORTP_SMRetrieveFunc(d, b, n);
}
int FileGet(void* d, char* b, std::uint32_t n) {
    return KovXPORTP_FileGetFunc(d, b, n);
}
int BulkSend(void* d, char* b, std::uint32_t n) {
    return KovXPORTP_SendFunc(d, b, n);
}

// The readers hand over a piece the operation owns from then on.
template <int (*Reader)(void*, void**, std::uint32_t*)>
int Upload(void* d, char** bytes, std::uint32_t* length) {
    void* piece = nullptr;
    const int rc = Reader(d, &piece, length);
    *bytes = static_cast<char*>(piece);
    return rc;
}

// The printer holder query delivers bare numbers; the sender takes a row.
int QueryId(void* d, std::int32_t id) {
    return KovXPORTP_QueryIdFunc(d, &id);
}

constexpr Senders Build() {
    Senders s{};
    struct Row {
        std::initializer_list<int> codes;
        RowFn sender;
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
        for (int code : row.codes) s.rows[code] = row.sender;
    }
    s.query_id = QueryId;
    s.doc_get = DocGet;
    s.res_get = ResGet;
    s.sm_retrieve = SMRetrieve;
    s.file_get = FileGet;
    s.bulk_send = BulkSend;
    s.doc_add = Upload<KovXPORTP_DocAddFunc>;
    s.sm_store = Upload<KovXPORTP_SMStoreFunc>;
    s.syslog_add = Upload<KovXPORTP_SysLogAddFunc>;
    s.bulk_doc = KovXPORTP_DocFunc;
    s.bulk_print_doc = KovXPORTP_DocPrtFunc;
    s.bulk_search_doc = KovXPORTP_DocSearchFunc;
    s.bulk_handle = KovXPORTP_HandleFunc;
    s.bulk_comp = KovXPORTP_CompFunc;
    s.bulk_found = KovXPORTP_DocSearchFoundFunc;
    return s;
}

}  // namespace

const Senders kSenders = Build();

void BulkReset(KovXportPri* pri) {
    KovXPORTP_BulkReset(pri);
}

}  // namespace zeldisp
