// The request operations as the client library reaches them.
//
// Every Csv function calls its server through this table, never a KovCS_
// operation by name: the request layer fills the table once (the same
// operations the server's dispatcher calls, KovCS_RegisterOps), and a unit
// test puts in a table of scripted operations instead (CsSetOps), so that a
// family's logic is tested without a server while the end-to-end tests run
// the real ones over TCP/IP and in-process.
//
// A family that needs an operation the dispatcher does not call (one that
// spans the chain of connections, like the logon) adds a slot to CsOpTable
// and fills it in CsRealOps (zelcsv_ops.cpp). Freeing delivered records is
// not an operation: families call the request layer's free functions
// directly.

#ifndef CLIENT_ZELCSV_OPS_H_
#define CLIENT_ZELCSV_OPS_H_

#include <cstdarg>

#include "wire/zelxport_ops.h"

struct CsOpTable {
    // The request operations, as the dispatcher has them.
    KovXportOps req;

    // Operations of the whole chain of a connection (its extra servers
    // too), which the dispatcher never calls.
    KovCS (*login)(KovServer* server, const char* userid, const char* password, KovUser* row);
    KovCS (*unified_login)(KovServer* server, KovUser* row);
    KovCS (*group_query_special)(KovServer* server);
    // The inactivity check of a connection: 0, 1 or 15.
    KovCS (*server_timeout)(KovServer* server);
    // Reads a stored object from the nodes of a storage set, on the
    // connection that serves them (KovCS_SMRetrieve).
    KovCS (*sm_retrieve_routed)(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                                KovSMLocationFlags* tiers, KovNid primary_nid, KovNid secondary_nid,
                                const char* object_name, std::uint32_t offset, std::uint32_t length,
                                std::uint32_t option, KovCSDataCallback data);
    // Where a stored object lies, on the nodes of a storage set
    // (KovCS_SMQuery).
    KovCS (*sm_query_routed)(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                             KovSMLocationFlags flags, KovNid primary_nid, KovNid secondary_nid,
                             KovDoc* doc, const char* object_name, std::uint32_t offset,
                             std::uint32_t length, char* status, char** text);
    // Closes a remote connection's transport after its logoff or
    // disconnect (nothing for a local one).
    void (*close_transport)(KovServer* server);
    // Adds a document to a group through its storage set: chooses the
    // nodes, stores the data and writes the index row.
    KovCS (*doc_add_to_set)(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                            KovField* values, KovDocHandle* handle, char in_comp_type,
                            char store_comp_type, KovCSGetDataFunc data);

    // Retrievals from the nodes of a storage set (the dispatcher calls the
    // node-level forms in `req`): a document, or a segment of a large
    // object with its descriptor, and a resource group.
    KovCS (*doc_get)(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageSet* set,
                     KovDoc* doc, KovResHandle* res_handle, char data_type, char comp_type,
                     char ann_wanted, std::int32_t preview, std::uint32_t option,
                     KovCSDataCallback data, KovLargeObject* large_object, std::uint32_t segment,
                     std::uint32_t offset, std::uint32_t length);
    KovCS (*res_get)(KovServer* server, KovApplGroup* group, KovStorageSet* set, char comp_type,
                     KovResHandle* handle, std::uint32_t options, KovCSDataCallback data);
    // Posts a message about a document to the server's log: values tagged
    // by kind letters, ending with 'V'.
    int (*handle_msgv)(KovServer* server, int index, KovDocHandle* handle, char doc_kind,
                       KovCSGetDataFunc data, int kind, std::va_list args);
};

// The table in use: the request layer's, or a test's.
const CsOpTable& CsOps();

// For tests: makes `table` the table in use (kept by pointer); null puts
// the request layer's back.
void CsSetOps(const CsOpTable* table);

// The request layer's table.
const CsOpTable& CsRealOps();

// Hands the layers a local session runs in-process what the server
// program hands them at its start: the catalogue's tables, the reference
// checks of report distribution, the content layer's search and the
// storage layer's request calls. Once per process; CsvInit calls it.
void CsRegisterLocalServices();

#endif  // CLIENT_ZELCSV_OPS_H_
