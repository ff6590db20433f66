// The free operations of the distribution records. Every block they must
// release is made here with malloc, so a block they miss is a leak that the
// sanitizer build reports, and a block they free twice or wrongly is an
// error there.
#include "distribution/zelrdfree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "wire/zelxdr.h"

namespace zelrdfree_test {

namespace {

template <typename T>
T* Block(std::size_t count = 1) {
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

KovRDRecipInfo* RecipInfo(bool with_user, bool with_printer) {
    KovRDRecipInfo* info = Block<KovRDRecipInfo>();
    if (with_user) info->user = Block<KovUser>();
    if (with_printer) info->printer = Block<KovPrinter>();
    return info;
}

TEST(RDFree, HandedOutRecordsReleaseWhatTheyOwn) {
    // A bundle as a query hands it out: both arrays filled.
    KovRDBundle* bundle = Block<KovRDBundle>();
    bundle->num_banners = 2;
    bundle->banners = Block<KovRDBanner>(2);
    bundle->num_reports = 3;
    bundle->reports = Block<KovRDReport>(3);
    KovCS_KovRDBundleFree(bundle);

    KovRDDist* dist = Block<KovRDDist>();
    dist->num_recipients = 4;
    dist->recipients = Block<KovRDRecipient>(4);
    KovCS_KovRDDistFree(dist);

    KovCS_KovRDRecipInfoFree(RecipInfo(true, true));
    KovCS_KovRDRecipInfoFree(RecipInfo(false, true));
    KovCS_KovRDBannerFree(Block<KovRDBanner>());
    KovCS_KovRDReportFree(Block<KovRDReport>());
    KovCS_KovRDScheduleFree(Block<KovRDSchedule>());
    KovCS_KovRDRecipientFree(Block<KovRDRecipient>());
    KovCS_KovRDLoadInfoFree(Block<KovRDLoadInfo>());
    KovCS_KovRDSchedInfoFree(Block<KovRDSchedInfo>());
    KovCS_RDSystemFree(Block<KovRDSystemOptions>());
}

TEST(RDFree, OwnRecordsReleaseTheirBlocks) {
    // Never filled: no arrays, or arrays without counts.
    KovCSP_KovRDBundleFree(Block<KovRDBundle>());
    KovRDBundle* bundle = Block<KovRDBundle>();
    bundle->banners = Block<KovRDBanner>(2);
    bundle->reports = Block<KovRDReport>(1);
    KovCSP_KovRDBundleFree(bundle);
    KovRDDist* dist = Block<KovRDDist>();
    dist->recipients = Block<KovRDRecipient>(3);
    KovCSP_KovRDDistFree(dist);
    KovCSP_KovRDRecipInfoFree(RecipInfo(true, true));
    KovCSP_KovRDRecipInfoFree(RecipInfo(true, false));
    KovCSP_KovRDBannerFree(Block<KovRDBanner>());
    KovCSP_KovRDReportFree(Block<KovRDReport>());
    KovCSP_KovRDScheduleFree(Block<KovRDSchedule>());
    KovCSP_KovRDRecipientFree(Block<KovRDRecipient>());
    KovCSP_KovRDLoadInfoFree(Block<KovRDLoadInfo>());
    KovCSP_KovRDSchedInfoFree(Block<KovRDSchedInfo>());
}

TEST(RDFree, NullRecordsAreAccepted) {
    KovCS_KovRDBannerFree(nullptr);
    KovCS_KovRDReportFree(nullptr);
    KovCS_KovRDScheduleFree(nullptr);
    KovCS_KovRDRecipientFree(nullptr);
    KovCS_KovRDLoadInfoFree(nullptr);
    KovCS_KovRDSchedInfoFree(nullptr);
    KovCS_RDSystemFree(nullptr);
    KovCS_KovRDBundleFree(nullptr);
    KovCS_KovRDDistFree(nullptr);
    KovCS_KovRDRecipInfoFree(nullptr);
    KovCSP_KovRDBannerFree(nullptr);
    KovCSP_KovRDReportFree(nullptr);
    KovCSP_KovRDScheduleFree(nullptr);
    KovCSP_KovRDRecipientFree(nullptr);
    KovCSP_KovRDLoadInfoFree(nullptr);
    KovCSP_KovRDSchedInfoFree(nullptr);
    KovCSP_KovRDBundleFree(nullptr);
    KovCSP_KovRDDistFree(nullptr);
    KovCSP_KovRDRecipInfoFree(nullptr);
    KovCSP_KovRDRecipInfo_ListNodeFree(nullptr);
    KovCSP_KovRDRecipInfo_ListFree(nullptr);
}

TEST(RDFree, ListFreeLeavesTheRecords) {
    KovRDRecipInfo* kept[3];
    KovRDRecipInfoList* list = Block<KovRDRecipInfoList>();
    for (KovRDRecipInfo*& info : kept) {
        info = RecipInfo(true, true);
        std::strcpy(info->user->userid, "KEPT");
        KovRDRecipInfoNode* node = Block<KovRDRecipInfoNode>();
        node->info = info;
        if (list->last) {
            list->last->next = node;
        } else {
            list->first = node;
        }
        list->last = node;
    }
    KovCSP_KovRDRecipInfo_ListFree(list);
    // The records are still whole; their receiver frees them.
    for (KovRDRecipInfo* info : kept) {
        EXPECT_STREQ(info->user->userid, "KEPT");
        KovCSP_KovRDRecipInfoFree(info);
    }
    KovCSP_KovRDRecipInfo_ListFree(Block<KovRDRecipInfoList>());  // an empty list

    // A node goes with its record.
    KovRDRecipInfoNode* node = Block<KovRDRecipInfoNode>();
    node->info = RecipInfo(true, false);
    KovCSP_KovRDRecipInfo_ListNodeFree(node);
}

}  // namespace
}  // namespace zelrdfree_test
