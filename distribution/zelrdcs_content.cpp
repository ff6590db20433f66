// Request operations on banners (codes 122 to 125) and reports (126 to
// 129) of report distribution.
//
// A report of query type "S", or "L" with a query text, keeps its text in
// a SQL row of its own, written in a second unit of work after the report
// row; when that row cannot be written the report row is deleted again and
// the add answers 8, so that no report stands without its query.

#include <cstring>

#include "distribution/zelrdcs.h"
#include "distribution/zelrdcs_int.h"
#include "platform/zelmsgs.h"

namespace {

// Carries out the add, update, delete and query requests for banners and reports. Each public
// operation gives KovRDP_Op two lambdas: one does the local work with the rights result it
// receives, the other fills the arguments of the remote call. Local changes go on to KovRDP_Change
// with a check result, the database step, the change message and the id as text. Local queries go
// through KovRDP_QueryLoop, which is given a fetch step and the row callback. A report add differs
// in that it may need a second database step after its row.
constexpr int kMsgReportAdd = KovMSGS_IndexOf(8001);
// The message numbers become indexes at compile time; KovCSP_ChangeMsg is given the index, not the
// number 8003 itself.
constexpr int kMsgReportUpdate = KovMSGS_IndexOf(8003);
constexpr int kMsgBannerAdd = KovMSGS_IndexOf(8004);
constexpr int kMsgBannerUpdate = KovMSGS_IndexOf(8006);
constexpr int kMsgReportDelete = KovMSGS_IndexOf(8034);
constexpr int kMsgBannerDelete = KovMSGS_IndexOf(8035);

// Whether a new report's query text goes into a SQL row.
bool HasSqlRow(const KovRDReport* report) {
    // Type 'S' gets a SQL row even when its text is empty; type 'L' gets one only when the text
    // has at least one character.
    return report->qtype == 'S' || (report->qtype == 'L' && report->sqlstr[0] != '\0');
}

// The second step of a report add: the SQL row, or the report row removed
// again when it fails (then 8, or the failure of the removal).
KovCS AddSqlRow(KovServer* server, const KovRDReport* report) {
    // Records that the SQL row failed. The unit's result alone cannot tell this, since a
    // successful removal of the report row also ends in 0.
    bool undone = false;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        if (KovDB_SQLTblAdd(server, report->rep_id, report->sqlstr) == 0) return 0;
        undone = true;
        // The removal's result becomes the result of the step, so a removal that fails reaches the
        // caller with its own code.
        return KovDB_ReportDelete(server, report->rep_id);
    });
    // Example: the SQL insert fails and the delete returns 0, so `undone` is true and `rc` is 0,
    // and the answer is 8. Without this test the caller would be told that the report had been
    // added.
    if (undone && rc == 0) return kKovCSNotPossible;
    return rc;
}

KovCS ReportAddLocal(KovServer* server, KovRDReport* report, KovCS rights) {
    return KovRDP_Change(
        server, kKovRDOpReportAdd, KovRDChange::kAdd, KovRDP_Check(rights, report),
        [&] {
            // The add step gets the address of rep_id because the new id is written there.
            // AddSqlRow needs that id for its insert and for the removal, so it must come second
            // and only after a result of 0.
            KovCS rc = KovRDP_AddRow(server, report, &report->rep_id, KovDB_ReportAdd);
            if (rc == 0 && HasSqlRow(report)) rc = AddSqlRow(server, report);
            return rc;
        },
        [&] { KovCSP_ChangeMsg(server, kMsgReportAdd, report->name, report->rep_id); },
        [&] { return KovRDP_IdText(report ? report->rep_id : 0); });
}

}  // namespace

// --- Banners ----------------------------------------------------------------------

KovCS KovCS_BannerAdd(KovServer* server, KovRDBanner* banner) {
    // The local lambda captures the caller's pointer, so the id set by the add step lands in the
    // caller's own record, where the message and the id text then read it.
    return KovRDP_Op(
        server, kKovRDOpBannerAdd, XPORT_RD_BANNER_ADD, KovRDNeed::kManage,
        [&](KovCS rights) {
            return KovRDP_Change(
                server, kKovRDOpBannerAdd, KovRDChange::kAdd, KovRDP_Check(rights, banner),
                [&] { return KovRDP_AddRow(server, banner, &banner->ban_id, KovDB_BannerAdd); },
                [&] { KovCSP_ChangeMsg(server, kMsgBannerAdd, banner->name, banner->ban_id); },
                [&] { return KovRDP_IdText(banner ? banner->ban_id : 0); });
        },
        [&](KovXportClientArgs& args) { args.body.rd_banner = banner; });
}

KovCS KovCS_BannerUpdate(KovServer* server, KovRDBanner* banner) {
    return KovRDP_Op(
        server, kKovRDOpBannerUpdate, XPORT_RD_BANNER_UPDATE, KovRDNeed::kManage,
        [&](KovCS rights) {
            // The id text allows for a null record and gives 0 for it; the message lambda has no
            // such test and needs a record.
            return KovRDP_Change(
                server, kKovRDOpBannerUpdate, KovRDChange::kUpdate, KovRDP_Check(rights, banner),
                [&] { return KovRDP_UpdateRow(server, banner, KovDB_BannerUpdate); },
                [&] { KovCSP_ChangeMsg(server, kMsgBannerUpdate, banner->name, banner->ban_id); },
                [&] { return KovRDP_IdText(banner ? banner->ban_id : 0); });
        },
        [&](KovXportClientArgs& args) { args.body.rd_banner = banner; });
}

KovCS KovCS_BannerDelete(KovServer* server, KovBanId ban_id) {
    return KovRDP_Op(
        server, kKovRDOpBannerDelete, XPORT_RD_BANNER_DELETE, KovRDNeed::kManage,
        [&](KovCS rights) {
            // There is no record to check here, only an id, so the rights result is passed on as
            // it is, where add and update pass the result of KovRDP_Check.
            return KovRDP_Change(
                server, kKovRDOpBannerDelete, KovRDChange::kDelete, rights,
                [&] { return KovRDP_DeleteRow(server, ban_id, KovDB_BannerDelete); },
                [&] { KovCSP_ChangeMsg(server, kMsgBannerDelete, ban_id); },
                [&] { return KovRDP_IdText(ban_id); });
        },
        [&](KovXportClientArgs& args) { args.body.i1 = ban_id; });
}

// The query loop of the banners.
KovCS KovCSP_BannerQuery(KovServer* server, KovBanId ban_id, KovBundId bun_id, KovCSRowCallback row,
                         KovCS rights) {
    // The rights come in as a result already worked out; this function makes no test of its own
    // and leaves them to the loop.
    return KovRDP_QueryLoop<KovRDBanner>(
        server, kKovRDOpBannerQuery, rights, row, KovCS_KovRDBannerFree, KovCSP_KovRDBannerFree,
        KovRDP_IdText(ban_id),
        [&](KovRDBanner* banner, bool first) {
            // Only the first fetch carries the ids. Later ones pass just the server and the record
            // to fill, so they rely on the query which the first one started on that server.
            return first ? KovDB_BannerQuery(server, ban_id, bun_id, banner)
                         : KovDB_BannerQueryNext(server, banner);
        },
        [](const KovRDBanner* banner) { return KovRDP_IdText(banner->ban_id); });
}

KovCS KovCS_BannerQuery(KovServer* server, KovBanId ban_id, KovBundId bun_id,
                        KovCSRowCallback row) {
    // Reading asks only for a logged-on user (kLogon), where the changes above ask for kManage.
    return KovRDP_Op(
        server, kKovRDOpBannerQuery, XPORT_RD_BANNER_QUERY, KovRDNeed::kLogon,
        [&](KovCS rights) { return KovCSP_BannerQuery(server, ban_id, bun_id, row, rights); },
        [&](KovXportClientArgs& args) {
            // The banner id travels in i1 and the bundle id in i2. Both slots take plain ids, so
            // swapping them would still compile but would select by the wrong one.
            args.body.i1 = ban_id;
            args.body.i2 = bun_id;
            args.cb.row = row;
        });
}

// --- Reports ----------------------------------------------------------------------

KovCS KovCS_ReportAdd(KovServer* server, KovRDReport* report) {
    // The local work sits in ReportAddLocal because this add can take two database steps; the
    // remote branch sends only the record, and both steps belong to the local side.
    return KovRDP_Op(
        server, kKovRDOpReportAdd, XPORT_RD_REPORT_ADD, KovRDNeed::kManage,
        [&](KovCS rights) { return ReportAddLocal(server, report, rights); },
        [&](KovXportClientArgs& args) { args.body.rd_report = report; });
}

KovCS KovCS_ReportUpdate(KovServer* server, KovRDReport* report) {
    return KovRDP_Op(
        server, kKovRDOpReportUpdate, XPORT_RD_REPORT_UPDATE, KovRDNeed::kManage,
        [&](KovCS rights) {
            // An update is a single database step here: HasSqlRow and AddSqlRow serve the add
            // alone.
            return KovRDP_Change(
                server, kKovRDOpReportUpdate, KovRDChange::kUpdate, KovRDP_Check(rights, report),
                [&] { return KovRDP_UpdateRow(server, report, KovDB_ReportUpdate); },
                [&] { KovCSP_ChangeMsg(server, kMsgReportUpdate, report->name, report->rep_id); },
                [&] { return KovRDP_IdText(report ? report->rep_id : 0); });
        },
        [&](KovXportClientArgs& args) { args.body.rd_report = report; });
}

KovCS KovCS_ReportDelete(KovServer* server, KovReptId rep_id) {
    return KovRDP_Op(
        server, kKovRDOpReportDelete, XPORT_RD_REPORT_DELETE, KovRDNeed::kManage,
        [&](KovCS rights) {
            // KovDB_ReportDelete is also what AddSqlRow uses to take back a new report, so a
            // change to it affects both paths.
            return KovRDP_Change(
                server, kKovRDOpReportDelete, KovRDChange::kDelete, rights,
                [&] { return KovRDP_DeleteRow(server, rep_id, KovDB_ReportDelete); },
                [&] { KovCSP_ChangeMsg(server, kMsgReportDelete, rep_id); },
                [&] { return KovRDP_IdText(rep_id); });
        },
        [&](KovXportClientArgs& args) { args.body.i1 = rep_id; });
}

// The query loop of the reports.
KovCS KovCSP_ReportQuery(KovServer* server, KovReptId rep_id, KovBundId bun_id,
                         KovCSRowCallback row, KovCS rights) {
    return KovRDP_QueryLoop<KovRDReport>(
        server, kKovRDOpReportQuery, rights, row, KovCS_KovRDReportFree, KovCSP_KovRDReportFree,
        KovRDP_IdText(rep_id),
        [&](KovRDReport* report, bool first) {
            // As with banners, `rep_id` and `bun_id` count only in the first fetch; changing the
            // selection means starting a new query.
            return first ? KovDB_ReportQuery(server, rep_id, bun_id, report)
                         : KovDB_ReportQueryNext(server, report);
        },
        [](const KovRDReport* report) { return KovRDP_IdText(report->rep_id); });
}

KovCS KovCS_ReportQuery(KovServer* server, KovReptId rep_id, KovBundId bun_id,
                        KovCSRowCallback row) {
    return KovRDP_Op(
        server, kKovRDOpReportQuery, XPORT_RD_REPORT_QUERY, KovRDNeed::kLogon,
        [&](KovCS rights) { return KovCSP_ReportQuery(server, rep_id, bun_id, row, rights); },
        [&](KovXportClientArgs& args) {
            // Same layout as the banner query: the record's own id in i1, the bundle id in i2.
            args.body.i1 = rep_id;
            args.body.i2 = bun_id;
            // The callback goes in `cb`, apart from the ids in `body`.
            args.cb.row = row;
        });
}
