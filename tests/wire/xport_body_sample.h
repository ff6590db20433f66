// A sample body for any request code and direction, made from the code's
// member tables: every member of every form is filled with a value derived
// from its position. The round-trip tests code these samples, and the
// recorded-bytes test compares their wire form with bytes recorded once, so
// the values here must not change.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "wire/zelxport_body.h"

namespace bodykit {

inline void FillMember(KovXPortBody* body, const ZelXdrMember& m, int n) {
    void* at = m.at(body);
    if (at == &body->applgroup) {
        if (body->applgroup == nullptr) {
            body->applgroup = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
        }
        body->applgroup->agid = 5001;
        return;
    }
    if (at == body->text1 || at == body->text2) {
        std::strcpy(static_cast<char*>(at), "user");
        return;
    }
    if (at == &body->doc_pairs) {
        body->doc_pairs.count = 2;
        body->doc_pairs.old_docs = static_cast<KovDoc*>(std::calloc(2, sizeof(KovDoc)));
        body->doc_pairs.new_docs = static_cast<KovDoc*>(std::calloc(2, sizeof(KovDoc)));
        return;
    }
    if (at == &body->found) {
        body->found.size = 2 * sizeof(KovFoundLine);
        body->found.lines = static_cast<KovFoundLine*>(std::calloc(2, sizeof(KovFoundLine)));
        body->found.lines[1].line = strdup("found");
        body->found.lines[1].length = 5;
        return;
    }
    switch (m.kind) {
        case ZelXdrKind::kI16:
            *static_cast<int16_t*>(at) = static_cast<int16_t>(100 + n);
            break;
        case ZelXdrKind::kI32:
        case ZelXdrKind::kU32:
            *static_cast<int32_t*>(at) = 1000 + n;
            break;
        case ZelXdrKind::kByte:
            *static_cast<char*>(at) = static_cast<char>('A' + n);
            break;
        case ZelXdrKind::kDate:
            *static_cast<int64_t*>(at) = 86400 + n;
            break;
        case ZelXdrKind::kText:
            std::strcpy(static_cast<char*>(at), "name");
            break;
        case ZelXdrKind::kStr:
            if (*static_cast<char**>(at) == nullptr) *static_cast<char**>(at) = strdup("text");
            break;
        case ZelXdrKind::kData:
            if (*static_cast<void**>(at) == nullptr) {
                *static_cast<void**>(at) = strdup("data!");
                *static_cast<uint32_t*>(m.at2(body)) = 5;
            }
            break;
        case ZelXdrKind::kPointer:
            // A present record with zero members: every record takes it.
            if (*static_cast<void**>(at) == nullptr)
                *static_cast<void**>(at) = std::calloc(1, m.size);
            break;
        case ZelXdrKind::kArray:
            if (*static_cast<void**>(at) == nullptr) {
                *static_cast<void**>(at) = std::calloc(2, m.size);
                *static_cast<uint16_t*>(m.at2(body)) = 2;
            }
            break;
        default:
            break;  // embedded records stay zero; opaque bytes zero
    }
}

// A sample body for `code`: every member of every form filled; `kind`
// selects the form that travels.
inline void FillSample(KovXPortBody* body, KovXPortFunc code, int direction, int kind) {
    std::span<const ZelXdrMember> tables[2];
    const int n = KovXPORTP_BodyTables(code, direction, tables, 2);
    int i = 0;
    for (int t = 0; t < n; ++t) {
        for (const ZelXdrMember& m : tables[t]) FillMember(body, m, i++);
    }
    if (KovXPORTP_BodyHasKind(code, direction)) body->kind = kind;
    if (KovXPORTP_BodyHasGroupFlag(code, direction) && kind == 0) {
        body->group_flag = 1;
        FillMember(body, ZelXdrMRecord<&KovXPortBody::applgroup, ZelXDR_void>(), 0);
    }
}

}  // namespace bodykit
