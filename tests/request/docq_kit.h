// The application group and documents of the document-search tests, on a
// local connection and over TCP/IP: group 5002 "LEDGER" with the
// application field APP (text of 8), DAY and NOTE (text of 20), and
// applications "A1" (data 'A') and "A2" (no data).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "server/zelmsg.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

namespace docqkit {

inline constexpr KovAgid kSearchAgid = 5002;
inline constexpr std::uint16_t kApplFieldIndex = 0;

// The group, with every field stored in the segment tables.
struct Ledger {
    Ledger() {
        fields.resize(3);
        std::strcpy(fields[0].name, "APP");
        fields[0].type = 'S';
        fields[0].fixed_info.string_type = 'V';
        fields[0].fixed_info.string_len = 8;
        fields[0].mask = 0x8 | 0x1;
        std::strcpy(fields[1].name, "DAY");
        fields[1].type = 'I';
        fields[1].mask = 0x1;
        std::strcpy(fields[2].name, "NOTE");
        fields[2].type = 'S';
        fields[2].mask = 0x1;
        fields[2].fixed_info.string_type = 'V';
        fields[2].fixed_info.string_len = 20;
        appls.resize(2);
        appls[0].aid = 1;
        appls[0].alias.str = alias1;
        appls[0].doc_type = 'A';
        appls[1].aid = 2;
        appls[1].alias.str = alias2;
        appls[1].doc_type = 'N';
        g.agid = kSearchAgid;
        std::strcpy(g.name, "LEDGER");
        std::strcpy(g.agid_name, "LDG");
        g.ann_type = 'N';
        g.field_count = 3;
        g.fields = fields.data();
        g.appl_count = 2;
        g.appls = appls.data();
        g.id_applgroup = {12, 0x1, 0x1, 0x0E, nullptr};
    }
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;
    std::vector<KovFieldFixedInfo> fields;
    std::vector<KovAppl> appls;
    char alias1[3] = "A1";
    char alias2[3] = "A2";
    KovApplGroup g{};
};

// One document of the ledger.
struct Entry {
    Entry(const char* app, int day, const std::string& note) : note_text(note) {
        std::strcpy(app_text, app);
        values[0].str = app_text;
        values[1].i32 = day;
        values[2].str = note_text.data();
        std::snprintf(handle.doc_name, sizeof handle.doc_name, "%dFAA1", day);
        handle.doc_off = static_cast<std::uint32_t>(day) * 10;
        handle.doc_len = 10;
        handle.comp_len = 10;
        handle.annot = 'U';
        handle.comp_type = 'O';
        handle.pri_nid = 1;
        doc.values = values;
        doc.handle = &handle;
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    char app_text[3] = "";
    std::string note_text;
    KovField values[3] = {};
    KovDocHandle handle{};
    KovDoc doc{};
};

// The documents of segment table `table`, chained for a load: `count`
// entries on days first, first + 1, ... (starting again after 100),
// application A1 for even ones and A2 for odd ones, notes "<table>-<i>".
struct Load {
    Load(const std::string& table, int first, int count) {
        for (int i = 0; i < count; ++i)
            entries.emplace_back(i % 2 == 0 ? "A1" : "A2", first + i % 100,
                                 table + "-" + std::to_string(i));
        list.resize(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            list[i] = {entries[i].doc, i + 1 < entries.size() ? &list[i + 1] : nullptr};
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    std::deque<Entry> entries;
    std::vector<KovDocList> list;
};

// The system log of the tests: what each stored message says and the
// document it was stored as, and the answer the store gives. Install with
// KovMsg_SetLogOps(&kLogOps) after pointing g_log at a store.
struct LogStore {
    std::vector<std::string> texts;
    std::vector<std::string> handles;
    int answer = 0;
};
inline LogStore* g_log = nullptr;

// A "System Log" group with one text application and no storage set.
inline int FindLogGroup(KovServer*, KovApplGroup** group, KovStorageSet** set) {
    auto* g = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    std::strcpy(g->name, "System Log");
    g->appl_count = 1;
    g->appls = static_cast<KovAppl*>(std::calloc(1, sizeof(KovAppl)));
    g->appls[0].doc_type = 'T';
    *group = g;
    *set = nullptr;
    return 0;
}

inline int StoreLog(KovServer*, KovApplGroup*, KovStorageSet*, const KovMsgLogRow* row,
                    KovDocHandle* handle, char, char, KovCSGetDataFunc) {
    g_log->texts.emplace_back(row->text);
    g_log->handles.emplace_back(handle != nullptr ? handle->doc_name : "");
    return g_log->answer;
}

inline const KovMsgLogOps kLogOps = {
    .forward = nullptr, .find_group = FindLogGroup, .store_row = StoreLog};

}  // namespace docqkit
