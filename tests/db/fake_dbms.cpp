// A stand-in driver module for the loader's tests. Built several times, each
// variant breaking one rule a module must keep (or, "good", keeping them all
// while its KovDBMS_GetFuncs fills only part of the table, so the loader must
// find the rest by name). Its entries do nothing.
#include "db/zeldbms.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int KovDBMS_Cancel(void*) {
    return 0;
}
EXPORT int KovDBMS_ConnectionOptions(void*, ZelSQLHDBC) {
    return 0;
}
EXPORT int KovDBMS_Export(void*, const char*, const char*, const char*, int32_t*, int32_t*,
                          int32_t*) {
    return 0;
}
EXPORT int KovDBMS_GetCodePage(void*, int32_t* cp) {
    *cp = 1208;
    return 0;
}
EXPORT int KovDBMS_Import(void*, const char*, const char*, const char*, const char*, int32_t*,
                          int32_t*, int32_t*) {
    return 0;
}
EXPORT int KovDBMS_Statistics(void*, const char*, const char*) {
    return 0;
}
EXPORT int KovDBMS_Version() {
#if defined(FAKE_DBMS_V7)
    return 7;
#elif defined(FAKE_DBMS_V9)
    return 9;
#else
    return 8;
#endif
}
EXPORT int KovDBMS_DatabaseCreate(void*, const char*, const char*, const char*) {
    return 0;
}
#define ADMIN(name)                                    \
    EXPORT int name(void*, const char*, const char*) { \
        return 0;                                      \
    }
ADMIN(KovDBMS_DatabaseActivate)
ADMIN(KovDBMS_DatabaseBackup)
ADMIN(KovDBMS_DatabaseCleanLogs)
ADMIN(KovDBMS_DatabaseDeactivate)
ADMIN(KovDBMS_DatabaseStart)
ADMIN(KovDBMS_DatabaseStop)
ADMIN(KovDBMS_DatabaseTableExport)
ADMIN(KovDBMS_DatabaseTableImport)
ADMIN(KovDBMS_DatabaseTableReorg)
ADMIN(KovDBMS_DatabaseTableRunstat)

EXPORT ZelSQLRETURN ZelSQLAllocHandle(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLHANDLE*) {
    return -1;
}
EXPORT ZelSQLRETURN ZelSQLBindCol(ZelSQLHSTMT, ZelSQLUSMALLINT, ZelSQLSMALLINT, ZelSQLPOINTER,
                                  ZelSQLLEN, ZelSQLLEN*) {
    return -1;
}
EXPORT ZelSQLRETURN ZelSQLBindParameter(ZelSQLHSTMT, ZelSQLUSMALLINT, ZelSQLSMALLINT,
                                        ZelSQLSMALLINT, ZelSQLSMALLINT, ZelSQLULEN, ZelSQLSMALLINT,
                                        ZelSQLPOINTER, ZelSQLLEN, ZelSQLLEN*) {
    return -1;
}
EXPORT ZelSQLRETURN ZelSQLCancel(ZelSQLHSTMT) {
    return 0;
}
EXPORT ZelSQLRETURN ZelSQLConnect(ZelSQLHDBC, ZelSQLCHAR*, ZelSQLSMALLINT, ZelSQLCHAR*,
                                  ZelSQLSMALLINT, ZelSQLCHAR*, ZelSQLSMALLINT) {
    return -1;
}
EXPORT ZelSQLRETURN ZelSQLDisconnect(ZelSQLHDBC) {
    return 0;
}
EXPORT ZelSQLRETURN ZelSQLEndTran(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLSMALLINT) {
    return 0;
}
EXPORT ZelSQLRETURN ZelSQLExecDirect(ZelSQLHSTMT, ZelSQLCHAR*, ZelSQLINTEGER) {
    return -1;
}
EXPORT ZelSQLRETURN ZelSQLExecute(ZelSQLHSTMT) {
    return -1;
}
EXPORT ZelSQLRETURN ZelSQLFetch(ZelSQLHSTMT) {
    return 100;
}
EXPORT ZelSQLRETURN ZelSQLFreeHandle(ZelSQLSMALLINT, ZelSQLHANDLE) {
    return 0;
}
EXPORT ZelSQLRETURN ZelSQLFreeStmt(ZelSQLHSTMT, ZelSQLUSMALLINT) {
    return 0;
}
EXPORT ZelSQLRETURN ZelSQLGetCursorName(ZelSQLHSTMT, ZelSQLCHAR*, ZelSQLSMALLINT, ZelSQLSMALLINT*) {
    return -1;
}
EXPORT ZelSQLRETURN ZelSQLGetDiagRec(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLSMALLINT, ZelSQLCHAR*,
                                     ZelSQLINTEGER*, ZelSQLCHAR*, ZelSQLSMALLINT, ZelSQLSMALLINT*) {
    return 100;
}
EXPORT ZelSQLRETURN ZelSQLGetInfo(ZelSQLHDBC, ZelSQLUSMALLINT, ZelSQLPOINTER, ZelSQLSMALLINT,
                                  ZelSQLSMALLINT*) {
    return -1;
}
EXPORT ZelSQLRETURN ZelSQLPrepare(ZelSQLHSTMT, ZelSQLCHAR*, ZelSQLINTEGER) {
    return -1;
}
EXPORT ZelSQLRETURN ZelSQLSetConnectAttr(ZelSQLHDBC, ZelSQLINTEGER, ZelSQLPOINTER, ZelSQLINTEGER) {
    return 0;
}
EXPORT ZelSQLRETURN ZelSQLSetEnvAttr(ZelSQLHENV, ZelSQLINTEGER, ZelSQLPOINTER, ZelSQLINTEGER) {
    return 0;
}
EXPORT ZelSQLRETURN ZelSQLSetStmtAttr(ZelSQLHSTMT, ZelSQLINTEGER, ZelSQLPOINTER, ZelSQLINTEGER) {
    return 0;
}
#if !defined(FAKE_DBMS_INCOMPLETE)
EXPORT ZelSQLRETURN ZelSQLTransact(ZelSQLHENV, ZelSQLHDBC, ZelSQLUSMALLINT) {
    return 0;
}
#endif

// How often the loader asked for the table: a kept module is asked once.
extern "C" __attribute__((visibility("default"))) int FakeDbms_GetFuncsCalls;
int FakeDbms_GetFuncsCalls = 0;

#if !defined(FAKE_DBMS_NOGETFUNCS)
// Fills the first half of the table only; the loader finds the rest by name.
EXPORT int KovDBMS_GetFuncs(KovDBMSFuncs* f) {
    ++FakeDbms_GetFuncsCalls;
    f->KovDBMS_Cancel = KovDBMS_Cancel;
    f->KovDBMS_ConnectionOptions = KovDBMS_ConnectionOptions;
    f->KovDBMS_Version = KovDBMS_Version;
    f->ZelSQLAllocHandle = ZelSQLAllocHandle;
#if defined(FAKE_DBMS_GETFUNCSFAILS)
    return 1;
#else
    return 0;
#endif
}
#endif
