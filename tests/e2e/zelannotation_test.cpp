// Annotation requests against the real server program over TCP/IP, where
// the application group a client sends back is bound to the catalogue at
// the server entry: forged annotation rights, a caller without a row and a
// changed field list are refused; a user with the right adds a note that
// the server stamps with the user's own id, and the document's flag shows
// it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelid.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "db/zelsys.h"
#include "request/zelcs_annotations.h"
#include "request/zelcs_session.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/request/ann_kit.h"

namespace zelannotation_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

using annkit::Document;
using annkit::Group;
using annkit::kAgid;

class AnnotationsOverTcp : public zele2e::ServerPerSuite<AnnotationsOverTcp> {
  public:
    static int Seed(KovServer* s) {
        // "reader" may see the group but not annotate; "noter" may.
        KovUser reader = zele2e::MakeUser(31, "reader", "pw31");
        KovUser noter = zele2e::MakeUser(32, "noter", "pw32");
        KovUser stranger = zele2e::MakeUser(33, "stranger", "pw33");
        int rc = 0;
        for (KovUser* u : {&reader, &noter, &stranger}) {
            if (rc == 0) rc = KovDB_UserAdd(s, u);
        }
        Group group;
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &group.g);
        KovIdApplGroup reads{31, 0x1, 0x1, 0x0, nullptr};
        KovIdApplGroup notes{32, 0x1, 0x1, 0x0E, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kAgid, 31, &reads);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kAgid, 32, &notes);
        KovSegment seg{};
        seg.agid = kAgid;
        std::strcpy(seg.table_name, "AAA1");
        seg.mask = kKovSegPresent;
        if (rc == 0) rc = KovDB_SegmentAdd(s, &group.g, 0, nullptr, &seg);
        Document doc;
        KovDocList list{doc.doc, nullptr};
        std::int32_t committed = 0;
        if (rc == 0) rc = KovDB_DocLoad(s, &group.g, &seg, &list, nullptr, 0, 1, &committed);
        return rc;
    }
};

KovAnn Note(KovId holder) {
    KovAnn ann{};
    ann.id = holder;
    std::strcpy(ann.userid, "admin");
    ann.page = 1;
    return ann;
}

TEST_F(AnnotationsOverTcp, TheGroupAClientSendsBackIsTheCatalogues) {
    struct Case {
        const char* user;
        const char* password;
        void (*forge)(Group*);
        KovCS result;
    };
    const Case cases[] = {
        {"reader", "pw31",
         [](Group* g) {
             g->g.id_applgroup = {31, 0xF, 0xFF, 0xFF, nullptr};
         },
         kKovCSNotAuthorised},
        {"stranger", "pw33",
         [](Group* g) {
             g->g.id_applgroup = {33, 0xF, 0xFF, 0xFF, nullptr};
         },
         kKovCSNotAuthorised},
        {"noter", "pw32", [](Group* g) { g->g.field_count = 1; }, kKovCSFailed},
    };
    for (const Case& c : cases) {
        Client client(inst_->port);
        ASSERT_EQ(zele2e::LogOnAs(client, c.user, c.password), 0) << c.user;
        Group group;
        c.forge(&group);
        Document doc;
        KovAnn ann = Note(0);
        EXPECT_EQ(KovCS_AnnAdd(&client.server, &group.g, &doc.doc, &ann), c.result) << c.user;
        EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
    }
}

TEST_F(AnnotationsOverTcp, AUserWithTheRightAddsANoteInItsOwnName) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "noter", "pw32"), 0);
    // The client claims no rights and another author: the server uses the
    // catalogue's and the caller's.
    Group group;
    group.g.id_applgroup = {32, 0, 0, 0, nullptr};
    Document doc;
    KovAnn ann = Note(32);
    ASSERT_EQ(KovCS_AnnAdd(&client.server, &group.g, &doc.doc, &ann), 0);
    EXPECT_GT(ann.time_stamp, 0);
    EXPECT_STREQ(ann.table_name, "AAA1");
    EXPECT_EQ(ann.doc_exp_date, 20250);

    std::vector<KovAnn*> notes;
    client.server.row_user_data = &notes;
    ASSERT_EQ(KovCS_AnnQuery(&client.server, kAgid, nullptr, &doc.handle,
                             [](void* data, void* note) {
                                 static_cast<std::vector<KovAnn*>*>(data)->push_back(
                                     static_cast<KovAnn*>(note));
                                 return 0;
                             }),
              0);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_STREQ(notes[0]->userid, "noter");
    for (KovAnn* note : notes) KovCS_AnnFree(note);
    client.server.row_user_data = nullptr;

    doc.handle.annot = 'N';
    ASSERT_EQ(KovCS_AnnQuery(&client.server, kAgid, nullptr, &doc.handle, nullptr), 0);
    EXPECT_EQ(doc.handle.annot, 'Y');
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

}  // namespace
}  // namespace zelannotation_test
