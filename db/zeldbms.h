// The call table between the database core and a database driver module.
//
// A driver module is a shared library in the exit directory. It exports
// KovDBMS_GetFuncs, which fills a KovDBMSFuncs table, and each entry by its
// own name. The ZelSQL entries follow the ODBC call-level interface: handle
// types, 16-bit return codes, deferred parameter and column buffers, SQLSTATE
// diagnostics. This header holds the types and constants that both sides
// share, and at its end the core's loader of a module (zeldbms.cpp); using
// the table belongs to the rest of the database core (zelsys.h).
#pragma once

#include <cstdint>

extern "C" {

typedef int16_t ZelSQLRETURN;
typedef int16_t ZelSQLSMALLINT;
typedef uint16_t ZelSQLUSMALLINT;
typedef int32_t ZelSQLINTEGER;
typedef uint32_t ZelSQLUINTEGER;
// Lengths and indicators are 32-bit on this interface.
typedef int32_t ZelSQLLEN;
typedef uint32_t ZelSQLULEN;
typedef void* ZelSQLPOINTER;
typedef void* ZelSQLHANDLE;
typedef ZelSQLHANDLE ZelSQLHENV;
typedef ZelSQLHANDLE ZelSQLHDBC;
typedef ZelSQLHANDLE ZelSQLHSTMT;
typedef unsigned char ZelSQLCHAR;

// The interface version a module must report through KovDBMS_Version.
enum { KOVDBMS_VERSION = 8 };

// Return codes.
enum {
    ZEL_SQL_SUCCESS = 0,
    ZEL_SQL_SUCCESS_WITH_INFO = 1,
    ZEL_SQL_NO_DATA = 100,
    ZEL_SQL_ERROR = -1,
    ZEL_SQL_INVALID_HANDLE = -2,
};

// Handle types.
enum {
    ZEL_SQL_HANDLE_ENV = 1,
    ZEL_SQL_HANDLE_DBC = 2,
    ZEL_SQL_HANDLE_STMT = 3,
};

// Length and indicator values.
enum {
    ZEL_SQL_NULL_DATA = -1,
    ZEL_SQL_NTS = -3,
    ZEL_SQL_IS_UINTEGER = -5,
};

// SQL data types (parameter and column descriptions).
enum {
    ZEL_SQL_CHAR = 1,
    ZEL_SQL_NUMERIC = 2,
    ZEL_SQL_DECIMAL = 3,
    ZEL_SQL_INTEGER = 4,
    ZEL_SQL_SMALLINT = 5,
    ZEL_SQL_FLOAT = 6,
    ZEL_SQL_REAL = 7,
    ZEL_SQL_DOUBLE = 8,
    ZEL_SQL_VARCHAR = 12,
    ZEL_SQL_LONGVARCHAR = -1,
    ZEL_SQL_BINARY = -2,
    ZEL_SQL_VARBINARY = -3,
    ZEL_SQL_LONGVARBINARY = -4,
    ZEL_SQL_BIGINT = -5,
    ZEL_SQL_TINYINT = -6,
    ZEL_SQL_BLOB = -98,
    ZEL_SQL_CLOB = -99,
};

// C buffer types.
enum {
    ZEL_SQL_C_CHAR = 1,
    ZEL_SQL_C_LONG = 4,
    ZEL_SQL_C_SHORT = 5,
    ZEL_SQL_C_FLOAT = 7,
    ZEL_SQL_C_DOUBLE = 8,
    ZEL_SQL_C_BINARY = -2,
    ZEL_SQL_C_TINYINT = -6,
    ZEL_SQL_C_SSHORT = -15,
    ZEL_SQL_C_SLONG = -16,
    ZEL_SQL_C_USHORT = -17,
    ZEL_SQL_C_ULONG = -18,
    ZEL_SQL_C_SBIGINT = -25,
    ZEL_SQL_C_STINYINT = -26,
    ZEL_SQL_C_UBIGINT = -27,
    ZEL_SQL_C_UTINYINT = -28,
};

// Attributes, options and information types the core uses.
enum {
    ZEL_SQL_ATTR_ODBC_VERSION = 200,
    ZEL_SQL_ATTR_AUTOCOMMIT = 102,
    ZEL_SQL_ATTR_ACCESS_MODE = 101,
    ZEL_SQL_MODE_READ_WRITE = 0,
    ZEL_SQL_MODE_READ_ONLY = 1,
    ZEL_SQL_ATTR_NOSCAN = 2,
    ZEL_SQL_ATTR_QUERY_TIMEOUT = 0,
    ZEL_SQL_ATTR_CURSOR_TYPE = 6,
    ZEL_SQL_ATTR_CONCURRENCY = 7,
    ZEL_SQL_CONCUR_READ_ONLY = 1,
    ZEL_SQL_CONCUR_LOCK = 2,
    ZEL_SQL_DATABASE_NAME = 16,  // the database file
    ZEL_SQL_DBMS_VER = 18,
    ZEL_SQL_PARAM_INPUT = 1,
    ZEL_SQL_COMMIT = 0,
    ZEL_SQL_ROLLBACK = 1,
    ZEL_SQL_CLOSE = 0,
    ZEL_SQL_DROP = 1,
    ZEL_SQL_UNBIND = 2,
    ZEL_SQL_RESET_PARAMS = 3,
};

// Entry-point types. The first argument of the KovDBMS entries is the core's
// database context, opaque to the module.
typedef int (*KovDBMS_CancelFn)(void* context);
typedef int (*KovDBMS_ConnectionOptionsFn)(void* context, ZelSQLHDBC connection);
typedef int (*KovDBMS_ExportFn)(void* context, const char* table, const char* data_file,
                                const char* message_file, int32_t* format, int32_t* rows,
                                int32_t* sql_code);
typedef int (*KovDBMS_GetCodePageFn)(void* context, int32_t* code_page);
typedef int (*KovDBMS_ImportFn)(void* context, const char* table, const char* data_file,
                                const char* message_file, const char* temp_dir, int32_t* format,
                                int32_t* sql_code, int32_t* rows);
typedef int (*KovDBMS_StatisticsFn)(void* context, const char* table, const char* index);
typedef int (*KovDBMS_VersionFn)(void);
// The administration entries. DatabaseCreate takes the database name, the
// table owner and the directory that will hold the database; the others take
// the database name and the object they act on.
typedef int (*KovDBMS_DatabaseCreateFn)(void* context, const char* database, const char* owner,
                                        const char* directory);
typedef int (*KovDBMS_AdminFn)(void* context, const char* database, const char* object);

typedef ZelSQLRETURN (*ZelSQLAllocHandleFn)(ZelSQLSMALLINT type, ZelSQLHANDLE input,
                                            ZelSQLHANDLE* output);
typedef ZelSQLRETURN (*ZelSQLBindColFn)(ZelSQLHSTMT stmt, ZelSQLUSMALLINT column,
                                        ZelSQLSMALLINT c_type, ZelSQLPOINTER value,
                                        ZelSQLLEN buffer_length, ZelSQLLEN* indicator);
typedef ZelSQLRETURN (*ZelSQLBindParameterFn)(ZelSQLHSTMT stmt, ZelSQLUSMALLINT number,
                                              ZelSQLSMALLINT io_type, ZelSQLSMALLINT c_type,
                                              ZelSQLSMALLINT sql_type, ZelSQLULEN column_size,
                                              ZelSQLSMALLINT decimal_digits, ZelSQLPOINTER value,
                                              ZelSQLLEN buffer_length, ZelSQLLEN* indicator);
typedef ZelSQLRETURN (*ZelSQLCancelFn)(ZelSQLHSTMT stmt);
typedef ZelSQLRETURN (*ZelSQLConnectFn)(ZelSQLHDBC dbc, ZelSQLCHAR* server,
                                        ZelSQLSMALLINT server_len, ZelSQLCHAR* user,
                                        ZelSQLSMALLINT user_len, ZelSQLCHAR* password,
                                        ZelSQLSMALLINT password_len);
typedef ZelSQLRETURN (*ZelSQLDisconnectFn)(ZelSQLHDBC dbc);
typedef ZelSQLRETURN (*ZelSQLEndTranFn)(ZelSQLSMALLINT type, ZelSQLHANDLE handle,
                                        ZelSQLSMALLINT completion);
typedef ZelSQLRETURN (*ZelSQLExecDirectFn)(ZelSQLHSTMT stmt, ZelSQLCHAR* text,
                                           ZelSQLINTEGER length);
typedef ZelSQLRETURN (*ZelSQLExecuteFn)(ZelSQLHSTMT stmt);
typedef ZelSQLRETURN (*ZelSQLFetchFn)(ZelSQLHSTMT stmt);
typedef ZelSQLRETURN (*ZelSQLFreeHandleFn)(ZelSQLSMALLINT type, ZelSQLHANDLE handle);
typedef ZelSQLRETURN (*ZelSQLFreeStmtFn)(ZelSQLHSTMT stmt, ZelSQLUSMALLINT option);
typedef ZelSQLRETURN (*ZelSQLGetCursorNameFn)(ZelSQLHSTMT stmt, ZelSQLCHAR* name,
                                              ZelSQLSMALLINT buffer_length,
                                              ZelSQLSMALLINT* name_length);
typedef ZelSQLRETURN (*ZelSQLGetDiagRecFn)(ZelSQLSMALLINT type, ZelSQLHANDLE handle,
                                           ZelSQLSMALLINT record, ZelSQLCHAR* state,
                                           ZelSQLINTEGER* native, ZelSQLCHAR* message,
                                           ZelSQLSMALLINT buffer_length,
                                           ZelSQLSMALLINT* message_length);
typedef ZelSQLRETURN (*ZelSQLGetInfoFn)(ZelSQLHDBC dbc, ZelSQLUSMALLINT info_type,
                                        ZelSQLPOINTER value, ZelSQLSMALLINT buffer_length,
                                        ZelSQLSMALLINT* length);
typedef ZelSQLRETURN (*ZelSQLPrepareFn)(ZelSQLHSTMT stmt, ZelSQLCHAR* text, ZelSQLINTEGER length);
typedef ZelSQLRETURN (*ZelSQLSetConnectAttrFn)(ZelSQLHDBC dbc, ZelSQLINTEGER attribute,
                                               ZelSQLPOINTER value, ZelSQLINTEGER length);
typedef ZelSQLRETURN (*ZelSQLSetEnvAttrFn)(ZelSQLHENV env, ZelSQLINTEGER attribute,
                                           ZelSQLPOINTER value, ZelSQLINTEGER length);
typedef ZelSQLRETURN (*ZelSQLSetStmtAttrFn)(ZelSQLHSTMT stmt, ZelSQLINTEGER attribute,
                                            ZelSQLPOINTER value, ZelSQLINTEGER length);
typedef ZelSQLRETURN (*ZelSQLTransactFn)(ZelSQLHENV env, ZelSQLHDBC dbc,
                                         ZelSQLUSMALLINT completion);

// The 38 entries in slot order.
typedef struct KovDBMSFuncs {
    KovDBMS_CancelFn KovDBMS_Cancel;
    KovDBMS_ConnectionOptionsFn KovDBMS_ConnectionOptions;
    KovDBMS_ExportFn KovDBMS_Export;
    KovDBMS_GetCodePageFn KovDBMS_GetCodePage;
    KovDBMS_ImportFn KovDBMS_Import;
    KovDBMS_StatisticsFn KovDBMS_Statistics;
    KovDBMS_VersionFn KovDBMS_Version;
    KovDBMS_AdminFn KovDBMS_DatabaseActivate;
    KovDBMS_AdminFn KovDBMS_DatabaseBackup;
    KovDBMS_AdminFn KovDBMS_DatabaseCleanLogs;
    KovDBMS_DatabaseCreateFn KovDBMS_DatabaseCreate;
    KovDBMS_AdminFn KovDBMS_DatabaseDeactivate;
    KovDBMS_AdminFn KovDBMS_DatabaseStart;
    KovDBMS_AdminFn KovDBMS_DatabaseStop;
    KovDBMS_AdminFn KovDBMS_DatabaseTableExport;
    KovDBMS_AdminFn KovDBMS_DatabaseTableImport;
    KovDBMS_AdminFn KovDBMS_DatabaseTableReorg;
    KovDBMS_AdminFn KovDBMS_DatabaseTableRunstat;
    ZelSQLAllocHandleFn ZelSQLAllocHandle;
    ZelSQLBindColFn ZelSQLBindCol;
    ZelSQLBindParameterFn ZelSQLBindParameter;
    ZelSQLCancelFn ZelSQLCancel;
    ZelSQLConnectFn ZelSQLConnect;
    ZelSQLDisconnectFn ZelSQLDisconnect;
    ZelSQLEndTranFn ZelSQLEndTran;
    ZelSQLExecDirectFn ZelSQLExecDirect;
    ZelSQLExecuteFn ZelSQLExecute;
    ZelSQLFetchFn ZelSQLFetch;
    ZelSQLFreeHandleFn ZelSQLFreeHandle;
    ZelSQLFreeStmtFn ZelSQLFreeStmt;
    ZelSQLGetCursorNameFn ZelSQLGetCursorName;
    ZelSQLGetDiagRecFn ZelSQLGetDiagRec;
    ZelSQLGetInfoFn ZelSQLGetInfo;
    ZelSQLPrepareFn ZelSQLPrepare;
    ZelSQLSetConnectAttrFn ZelSQLSetConnectAttr;
    ZelSQLSetEnvAttrFn ZelSQLSetEnvAttr;
    ZelSQLSetStmtAttrFn ZelSQLSetStmtAttr;
    ZelSQLTransactFn ZelSQLTransact;
} KovDBMSFuncs;

// Exported by every driver module: fills the table, returns 0 on success.
typedef int (*KovDBMS_GetFuncsFn)(KovDBMSFuncs* funcs);
#define KOVDBMS_GETFUNCS_NAME "KovDBMS_GetFuncs"

// The number of rows the last run of an INSERT, UPDATE or DELETE on the
// statement changed (-1 after any other statement).
typedef ZelSQLRETURN (*ZelSQLRowCountFn)(ZelSQLHSTMT stmt, ZelSQLLEN* rows);

// Entries a module may export beyond the table, each by its own name. The
// table and its version stay as every module knows them, so a module
// without these is still accepted; the core then does without them (a null
// entry) and takes the way it took before they existed.
typedef struct KovDBMSOptionalFuncs {
    ZelSQLRowCountFn ZelSQLRowCount;
} KovDBMSOptionalFuncs;
}

// --- Loading a driver module -------------------------------------------------

#include "platform/zelos.h"
#include "platform/zelprof.h"

// Loads the driver module of engine `kind` (0 "zelorvex", 2 "zelorcle"; the
// other kinds have none) from the exit directory (ZEL_USER_EXITS_DIR when it
// is set, else the install's exits directory) and fills `funcs`: first
// through the module's KovDBMS_GetFuncs, which must exist and return 0, then
// every entry it left empty by its own name. The module is accepted only
// when all 38 entries are set and KovDBMS_Version returns 8. Returns the
// library handle, or null (funcs cleared). An accepted module stays loaded
// for the life of the process; loading it again gives the same handle and
// the same table, without asking the dynamic loader again.
ZelOSLibHandle* KovDBMS_LoadDBMS(int kind, const char* database, KovProfileBuffer cfg,
                                 KovDBMSFuncs* funcs);

// Unloads a module that was loaded but refused. An accepted module is kept.
void KovDBMS_UnLoadDBMS(ZelOSLibHandle* library);

// The optional entries of an accepted module, found by name when it was
// accepted; all null for any other handle.
KovDBMSOptionalFuncs KovDBMS_OptionalFuncs(const ZelOSLibHandle* library);

// The file name of the driver module of engine `kind`, or the empty text.
const char* KovDBMSP_ModuleName(int kind);
