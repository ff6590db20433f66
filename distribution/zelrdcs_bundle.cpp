// Request operations on bundles (codes 139 to 142) and the writing of a
// bundle's contents.
//
// A bundle's row and its contents are written in units of work of their
// own: the row first, then (for an update) the removal of the old contents
// rows, then each banner and report as a contents row and a map row. A
// failed item leaves the items before it in place. A bundle holds at most
// kKovRDMaxBundleContents banners and reports together.

#include <string>

#include "distribution/zelrdcs.h"
#include "distribution/zelrdcs_int.h"
#include "platform/zelmsgs.h"

namespace {

constexpr int kMsgBundleAdd = KovMSGS_IndexOf(8010);
constexpr int kMsgBundleUpdate = KovMSGS_IndexOf(8012);
constexpr int kMsgBundleDelete = KovMSGS_IndexOf(8037);

// 0 when the bundle's arrays can be written: each count has its array and
// the two together stay within the cap; else 8.
KovCS CheckContents(const KovRDBundle* bundle) {
    if (bundle->num_banners > 0 && bundle->banners == nullptr) return kKovCSNotPossible;
    if (bundle->num_reports > 0 && bundle->reports == nullptr) return kKovCSNotPossible;
    if (bundle->num_banners + bundle->num_reports > kKovRDMaxBundleContents)
        return kKovCSNotPossible;
    return 0;
}

KovCS CheckBundle(KovCS rights, const KovRDBundle* bundle) {
    const KovCS rc = KovRDP_Check(rights, bundle);
    return rc != 0 ? rc : CheckContents(bundle);
}

// One item of the contents: its id, its sequence, and the map row that
// ties it to the contents row.
struct Item {
    std::int32_t id;
    std::int32_t seq;
    bool banner;
};

// Writes one item; the result of the last unit of work closed.
KovCS AddItem(KovServer* server, KovBundId bun_id, const Item& item) {
    std::int32_t mapid = 0;
    KovCS rc = KovCSP_UnitOfWork(server, [&] {
        // The id's own failure shows in the insert that follows.
        (void)KovDB_GetNextRDId(server, &mapid);
        return KovDB_BundleRefAdd(server, mapid, bun_id, item.seq);
    });
    const std::string bun = KovRDP_IdText(bun_id);
    const std::string id = KovRDP_IdText(item.id);
    const std::string seq = KovRDP_IdText(item.seq);
    if (rc != 0) {
        const std::string result = std::to_string(rc);
        zelrdlog(server, kKovRDMsgContentFailed, kKovRDLogRequest, kKovRDOpBundleContents,
                 result.c_str(), bun.c_str(), seq.c_str());
        return rc;
    }
    rc = KovCSP_UnitOfWork(server, [&] {
        return item.banner ? KovDB_BannerMappingAdd(server, mapid, item.id)
                           : KovDB_ReportMappingAdd(server, mapid, item.id);
    });
    if (rc != 0) {
        const std::string result = std::to_string(rc);
        zelrdlog(server, item.banner ? kKovRDMsgBannerContentFailed : kKovRDMsgReportContentFailed,
                 kKovRDLogRequest, kKovRDOpBundleContents, result.c_str(), bun.c_str(), id.c_str());
        return rc;
    }
    zelrdlog(server, item.banner ? kKovRDMsgBannerContentOk : kKovRDMsgReportContentOk,
             kKovRDLogRequest, kKovRDOpBundleContents, bun.c_str(), id.c_str(), seq.c_str());
    return 0;
}

// The steps of a bundle add or update after the rights check.
KovCS ChangeLocal(KovServer* server, KovRDBundle* bundle, bool add, KovCS rights) {
    return KovRDP_Change(
        server, add ? kKovRDOpBundleAdd : kKovRDOpBundleUpdate,
        add ? KovRDChange::kAdd : KovRDChange::kUpdate, CheckBundle(rights, bundle),
        [&] {
            KovCS rc = add ? KovRDP_AddRow(server, bundle, &bundle->bun_id, KovDB_BundleAdd)
                           : KovRDP_UpdateRow(server, bundle, KovDB_BundleUpdate);
            if (rc == 0 && !add) {
                rc = KovCSP_UnitOfWork(server, [&] {
                    return KovCSP_NoneIsSuccess(KovDB_BundleRefDelete(server, bundle->bun_id));
                });
            }
            if (rc == 0) rc = KovCSP_AddBannerReportMapping(server, bundle);
            return rc;
        },
        [&] {
            KovCSP_ChangeMsg(server, add ? kMsgBundleAdd : kMsgBundleUpdate, bundle->name,
                             bundle->bun_id);
        },
        [&] { return KovRDP_IdText(bundle ? bundle->bun_id : 0); });
}

}  // namespace

KovCS KovCSP_AddBannerReportMapping(KovServer* server, const KovRDBundle* bundle) {
    KovCS rc = 0;
    for (int i = 0; i < bundle->num_banners; ++i) {
        const KovRDBanner& b = bundle->banners[i];
        rc = AddItem(server, bundle->bun_id, Item{b.ban_id, b.sequence, true});
    }
    for (int i = 0; i < bundle->num_reports; ++i) {
        const KovRDReport& r = bundle->reports[i];
        rc = AddItem(server, bundle->bun_id, Item{r.rep_id, r.sequence, false});
    }
    return rc;
}

KovCS KovCS_BundleAdd(KovServer* server, KovRDBundle* bundle) {
    return KovRDP_Op(
        server, kKovRDOpBundleAdd, XPORT_RD_BUNDLE_ADD, KovRDNeed::kManage,
        [&](KovCS rights) { return ChangeLocal(server, bundle, true, rights); },
        [&](KovXportClientArgs& args) { args.body.rd_bundle = bundle; });
}

KovCS KovCS_BundleUpdate(KovServer* server, KovRDBundle* bundle) {
    return KovRDP_Op(
        server, kKovRDOpBundleUpdate, XPORT_RD_BUNDLE_UPDATE, KovRDNeed::kManage,
        [&](KovCS rights) { return ChangeLocal(server, bundle, false, rights); },
        [&](KovXportClientArgs& args) { args.body.rd_bundle = bundle; });
}

KovCS KovCS_BundleDelete(KovServer* server, KovBundId bun_id) {
    return KovRDP_Op(
        server, kKovRDOpBundleDelete, XPORT_RD_BUNDLE_DELETE, KovRDNeed::kManage,
        [&](KovCS rights) {
            return KovRDP_Change(
                server, kKovRDOpBundleDelete, KovRDChange::kDelete, rights,
                [&] { return KovRDP_DeleteRow(server, bun_id, KovDB_BundleDelete); },
                [&] { KovCSP_ChangeMsg(server, kMsgBundleDelete, bun_id); },
                [&] { return KovRDP_IdText(bun_id); });
        },
        [&](KovXportClientArgs& args) { args.body.i1 = bun_id; });
}

KovCS KovCSP_BundleQuery(KovServer* server, KovBundId bun_id, KovDistId dis_id,
                         KovCSRowCallback row, KovCS rights) {
    return KovRDP_QueryLoop<KovRDBundle>(
        server, kKovRDOpBundleQuery, rights, row, KovCS_KovRDBundleFree, KovCSP_KovRDBundleFree,
        KovRDP_IdText(bun_id),
        [&](KovRDBundle* bundle, bool first) {
            return first ? KovDB_BundleQuery(server, bun_id, dis_id, bundle)
                         : KovDB_BundleQueryNext(server, bundle);
        },
        [](const KovRDBundle* bundle) { return KovRDP_IdText(bundle->bun_id); });
}

KovCS KovCS_BundleQuery(KovServer* server, KovBundId bun_id, KovDistId dis_id,
                        KovCSRowCallback row) {
    return KovRDP_Op(
        server, kKovRDOpBundleQuery, XPORT_RD_BUNDLE_QUERY, KovRDNeed::kLogon,
        [&](KovCS rights) { return KovCSP_BundleQuery(server, bun_id, dis_id, row, rights); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = bun_id;
            args.body.i2 = dis_id;
            args.cb.row = row;
        });
}
