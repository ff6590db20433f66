// What the document add benchmarks share: their group (one stored text
// field, documents kept in the cache), its set-up on the instance's
// database together with the raw baseline's two tables, and the 1 KiB body
// an add lends the request.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "bench/benchdb.h"
#include "catalog/zelag.h"
#include "catalog/zelsm.h"
#include "db/zelstmt.h"
#include "db/zelsys.h"
#include "request/zelcs_storage.h"

namespace docaddbench {

using benchdb::Die;

inline constexpr KovAgid kAgid = 5100;

// The group: one stored text field, no segment field, documents kept in
// the cache and appended to objects of up to 100 MB.
struct Group {
    Group() {
        std::strcpy(field.name, "title");
        field.type = 'S';
        field.mask = 0x1;
        field.fixed_info.string_type = 'V';
        field.fixed_info.string_len = 40;
        g.agid = kAgid;
        std::strcpy(g.name, "Bench");
        std::strcpy(g.agid_name, "BEN");
        g.db_seg = 'M';
        g.ann_type = 'N';
        g.exp_type = 'S';
        g.sm_cache_doc = 30;
        g.mgrt_cache_date = -1;
        g.obj_size = 100000000;
        g.field_count = 1;
        g.fields = &field;
    }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    KovFieldFixedInfo field{};
    KovApplGroup g{};
};

inline int Exec(KovServer* s, const std::string& sql) {
    KovDBStmt st(s, "bench", "Exec");
    int rc = st.Alloc();
    if (rc == 0) rc = st.ExecDirect(sql);
    return st.Close(rc);
}

// Adds the group in the cache's storage set with a permission row for
// everybody that may add, and the raw baseline's two tables: one of the
// group table's columns with its index on the object name, and the segment
// row. The set's id.
inline KovSid Build(KovServer* s, Group& group) {
    if (int rc = KovDB_Init(s); rc != 0) Die("connect", rc);
    KovStorageSet set{};
    if (int rc = KovDB_StorageSetQuery(s, &set); rc != 0) Die("storage set", rc);
    const KovSid sid = set.sid;
    (void)ZelXDR_Free(ZelXDR_KovStorageSet, &set);
    group.g.sid = sid;
    if (int rc = KovDB_ApplGroupAdd(s, &group.g); rc != 0) Die("group", rc);
    const KovIdApplGroup everybody{0, 0x1, 0x1 | 0x2, 0x0, nullptr};
    if (int rc = KovDB_ApplGroupIdAdd(s, kAgid, 0, &everybody); rc != 0) Die("permission", rc);
    for (const char* sql :
         {"CREATE TABLE RAWDOCS (title VARCHAR(40) NOT NULL, doc_name VARCHAR(11) NOT NULL, "
          "doc_off INTEGER NOT NULL, doc_len INTEGER NOT NULL, comp_off INTEGER NOT NULL, "
          "comp_len INTEGER NOT NULL, annot CHAR(1) NOT NULL, comp_type CHAR(1) NOT NULL, "
          "resource INTEGER NOT NULL, pri_nid SMALLINT NOT NULL, sec_nid SMALLINT NOT NULL)",
          "CREATE INDEX RAWDOCS_1 ON RAWDOCS ( doc_name )",
          "CREATE TABLE RAWSEG (agid INTEGER, ins_rows INTEGER, last_update BIGINT)",
          "INSERT INTO RAWSEG VALUES (1, 0, 0)"}) {
        if (int rc = Exec(s, sql); rc != 0) Die(sql, rc);
    }
    if (int rc = KovDB_Term(s, 0); rc != 0) Die("commit", rc);
    return sid;
}

// The data of an add: the 1 KiB body once, lent.
struct Body {
    std::string bytes;
    bool given = false;
};
inline int Lend(void* data, char** bytes, std::uint32_t* length) {
    auto* body = static_cast<Body*>(data);
    *bytes = nullptr;
    *length = 0;
    if (body->given) return 0;
    body->given = true;
    *bytes = body->bytes.data();
    *length = static_cast<std::uint32_t>(body->bytes.size());
    return 0;
}

}  // namespace docaddbench
