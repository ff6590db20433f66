// The counters an application group keeps in its own ZELAG row: resource
// ids ("resgrp"), segment ids ("seg_id") and load ids ("load_id" with its
// three-letter "load_id_suffix"). Each value is read and written back
// through a locking cursor inside the caller's unit of work, so the row
// stays locked until the caller commits, and a roll-back gives the value
// back.
//
// A load id is the number (1 to 999,999) followed by the suffix: 1FAA,
// 2FAA, ..., 999999FAA, 1GAA. The suffix's first letter runs fastest, from
// F to Z; the other two run from A to Z; ZZZ is the last. The stored pair is
// the next id to hand out, and it is checked before anything is written:
// a stored number outside 1 to 999,999 or a suffix that is not three
// capital letters is refused (6), never formatted into the caller's buffer.

#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/zelag.h"
#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"
#include "platform/zelutils.h"
#include "server/zelcsl.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kUnit = "zelag_ids";

// The next value of counter `column` of the group's row.
int NextCounter(KovServer* server, const char* fn, const char* column, KovAgid agid,
                std::int32_t* id) {
    return KovCAT_Guarded(server, fn, id != nullptr, [&] {
        return KovDBP_NextId(server, id, nullptr, nullptr, 0, column,
                             KovCAT_Table(server, kKovTblAg), "WHERE agid = ?", agid);
    });
}

constexpr std::int32_t kLoadNumberMax = 999999;

// Holds the load lock of a group for as long as it lives.
class LoadLock {
  public:
    LoadLock(KovAgid agid, int is_system_log) : agid_(agid), system_log_(is_system_log) {
        KovCSL_Lock(1, agid_, system_log_, 0);
    }
    ~LoadLock() { KovCSL_Lock(0, agid_, system_log_, 0); }
    LoadLock(const LoadLock&) = delete;
    LoadLock& operator=(const LoadLock&) = delete;

  private:
    KovAgid agid_;
    int system_log_;
};

bool Capital(char c) {
    return c >= 'A' && c <= 'Z';
}

}  // namespace

int KovDB_GetNextAgRid(KovServer* server, KovAgid agid, std::int32_t* id) {
    static constexpr const char* kFn = "KovDB_GetNextAgRid";
    KovDBP_TraceEntry(kFn, "Generating a new resource id (agid=%d)", agid);
    return NextCounter(server, kFn, "resgrp", agid, id);
}

int KovDB_GetNextAgSegId(KovServer* server, KovAgid agid, std::int32_t* id) {
    static constexpr const char* kFn = "KovDB_GetNextAgSegId";
    KovDBP_TraceEntry(kFn, "Generating a new segment id (agid=%d)", agid);
    return NextCounter(server, kFn, "seg_id", agid, id);
}

int KovDBP_NextLoadId(std::int32_t* number, char suffix[4]) {
    if (*number < 1 || *number > kLoadNumberMax) return kKovCSFailed;
    if (!Capital(suffix[0]) || !Capital(suffix[1]) || !Capital(suffix[2]) || suffix[3] != '\0')
        return kKovCSFailed;
    if (*number < kLoadNumberMax) {
        ++*number;
        return 0;
    }
    // The number has run out: the suffix steps, first letter fastest.
    if (suffix[0] != 'Z') {
        suffix[0] = static_cast<char>(KovUTIL_GetNextChar(suffix[0]));
    } else if (suffix[1] != 'Z') {
        suffix[0] = 'F';
        suffix[1] = static_cast<char>(KovUTIL_GetNextChar(suffix[1]));
    } else if (suffix[2] != 'Z') {
        suffix[0] = 'F';
        suffix[1] = 'A';
        suffix[2] = static_cast<char>(KovUTIL_GetNextChar(suffix[2]));
    } else {
        return kKovCSFailed;  // ZZZ: every load id has been handed out
    }
    *number = 1;
    return 0;
}

int KovDB_GetNextAgLoadId(KovServer* server, KovAgid agid, int is_system_log, char* load_id) {
    static constexpr const char* kFn = "KovDB_GetNextAgLoadId";
    KovDBP_TraceEntry(kFn, "Generating a new next load id (agid=%d)", agid);
    return KovCAT_Guarded(server, kFn, load_id != nullptr, [&] {
        load_id[0] = '\0';
        // The group's load lock orders the callers of one process before
        // they reach the row; the row lock does the rest. Its result is
        // not acted on: with load locks off the row lock alone orders them.
        // It is released after the statements, on every way out.
        const LoadLock lock(agid, is_system_log);
        const char* table = KovCAT_Table(server, kKovTblAg);
        KovDBStmt sel(server, kUnit, kFn);
        KovDBStmt upd(server, kUnit, kFn);
        std::int32_t number = 0;
        char suffix[8] = {};
        ZelSQLLEN number_ind = 0;
        ZelSQLLEN suffix_ind = 0;
        int rc = sel.Alloc();
        if (rc == 0) rc = upd.Alloc();
        if (rc == 0) rc = sel.SetAttr(ZEL_SQL_ATTR_CONCURRENCY, ZEL_SQL_CONCUR_LOCK, 0);
        if (rc == 0) rc = sel.BindParam(KovDBParam::Int(&agid));
        if (rc == 0)
            rc = sel.ExecDirect(std::string("SELECT load_id, load_id_suffix FROM ") + table +
                                " WHERE agid = ? FOR UPDATE OF load_id, load_id_suffix");
        if (rc == 0) rc = sel.BindResult(1, ZEL_SQL_C_LONG, &number, 4, &number_ind);
        if (rc == 0) rc = sel.BindResult(2, ZEL_SQL_C_CHAR, suffix, sizeof suffix, &suffix_ind);
        if (rc == 0) rc = sel.Fetch(11);  // no such group
        std::string cursor;
        if (rc == 0) {
            // A NULL pair is as corrupt as any other that fails the check.
            if (number_ind == ZEL_SQL_NULL_DATA) number = 0;
            if (suffix_ind == ZEL_SQL_NULL_DATA) suffix[0] = '\0';
            const std::int32_t handed = number;
            char letters[4];
            std::memcpy(letters, suffix, 3);
            letters[3] = '\0';
            if (std::strlen(suffix) != 3) letters[0] = '\0';
            char next[4];
            std::memcpy(next, letters, 4);
            rc = KovDBP_NextLoadId(&number, next);
            if (rc != 0) {
                KovDBP_TraceError(kFn, "Invalid or exhausted load id (agid=%d, load_id=%d)", agid,
                                  handed);
            } else {
                std::snprintf(load_id, kKovLoadIdSize, "%d%s", handed, letters);
                std::memcpy(suffix, next, 4);
                rc = sel.CursorName(&cursor);
            }
        }
        if (rc == 0) rc = upd.BindParam(KovDBParam::Int(&number));
        if (rc == 0) rc = upd.BindParam(KovDBParam::Text(suffix, 3));
        if (rc == 0)
            rc = upd.ExecDirect(std::string("UPDATE ") + table +
                                " SET load_id = ?, load_id_suffix = ? WHERE CURRENT OF " + cursor);
        rc = upd.Close(sel.Close(rc));
        if (rc != 0) load_id[0] = '\0';
        return rc;
    });
}
