// The application group the folder tests map into their folders, on a
// local connection and over TCP/IP: group 5001 "Statements" with the
// application field "appl" (text of 10, also flagged 0x4), whose values A,
// B and O'NEIL (shown as Alpha, Beta, Oneil) belong to applications 1 to 3,
// and a field F1; everybody may use it under a restriction the test names.
#pragma once

#include <cstdio>
#include <cstring>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "tests/db/dbtest.h"

namespace folderkit {

inline constexpr KovAgid kAgid = 5001;
// The group's last document date, which a merged group takes over.
inline constexpr KovDateType kLastDocDate = 777;

// Adds the group, its row for everybody with `restriction` and its three
// applications, inside the caller's unit of work; `migr_srvr` names the
// server that keeps its documents ("" for this one). 0 or the failure.
inline int AddGroup(KovServer* s, const char* restriction, const char* migr_srvr = "") {
    dbtest::Group g(kAgid, {dbtest::Field("appl", 'S', 0x8 | 0x4, 'V', 10),
                            dbtest::Field("F1", 'S', 1, 'V', 20)});
    std::strcpy(g.g.migr_srvr_str, migr_srvr);
    g.g.last_doc_date = kLastDocDate;
    char a[] = "A", b[] = "B", c[] = "O'NEIL", x[] = "Alpha", y[] = "Beta", z[] = "Oneil";
    char* values[] = {a, b, c};
    char* shown[] = {x, y, z};
    g.fields[0].alias_count = 3;
    g.fields[0].int_alias = values;
    g.fields[0].ext_alias = shown;
    g.Sync();
    int rc = KovDB_ApplGroupAdd(s, &g.g);
    KovIdApplGroup everybody{0, 1, 1, 1, const_cast<char*>(restriction)};
    if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kAgid, 0, &everybody);
    for (KovAid aid = 1; rc == 0 && aid <= 3; ++aid) {
        KovAppl appl{};
        appl.aid = aid;
        std::snprintf(appl.name, sizeof appl.name, "APP%d", aid);
        appl.alias.str = values[aid - 1];
        rc = KovDB_ApplAdd(s, kAgid, &appl);
        if (rc == 0) rc = KovDB_ApplIdAdd(s, kAgid, aid, 0, &appl.id_appl);
    }
    return rc;
}

}  // namespace folderkit
