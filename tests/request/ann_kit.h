// The application group and the document the annotation tests use, on a
// local connection and over TCP/IP: group 5001 "PAYROLL" with the
// application field APP (text of 8) and DAY, the field that decides expiry,
// which keeps the annotation flag in its index (`ann_type` 'Y') and expires
// by date (`exp_type` 'A'); one document "1FAA1" of application "A1" on day
// 20250 in segment table "AAA1".
#pragma once

#include <cstring>
#include <vector>

#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

namespace annkit {

inline constexpr KovAgid kAgid = 5001;

struct Group {
    Group() {
        fields.resize(2);
        std::strcpy(fields[0].name, "APP");
        fields[0].type = 'S';
        fields[0].fixed_info.string_type = 'V';
        fields[0].fixed_info.string_len = 8;
        fields[0].mask = 0x8;
        std::strcpy(fields[1].name, "DAY");
        fields[1].type = 'I';
        fields[1].mask = 0x10;
        g.agid = kAgid;
        std::strcpy(g.name, "PAYROLL");
        std::strcpy(g.agid_name, "AAA");
        g.ann_type = 'Y';
        g.exp_type = 'A';
        g.field_count = 2;
        g.fields = fields.data();
    }
    std::vector<KovFieldFixedInfo> fields;
    KovApplGroup g{};
};

struct Document {
    Document() {
        values[0].str = app;
        values[1].i32 = 20250;
        std::strcpy(handle.doc_name, "1FAA1");
        handle.doc_len = 100;
        handle.comp_len = 50;
        handle.annot = 'N';
        handle.comp_type = 'O';
        handle.pri_nid = 1;
        std::strcpy(doc.table_name, "AAA1");
        doc.values = values;
        doc.handle = &handle;
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    char app[3] = "A1";
    KovField values[2] = {};
    KovDocHandle handle{};
    KovDoc doc{};
};

}  // namespace annkit
