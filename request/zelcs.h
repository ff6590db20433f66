// Request operations: the KovCS_ operations that the lower layers call or
// hand to the dispatcher. Each is at once the client stub that sends its
// request over TCP/IP and the server handler that carries it out on a local
// connection. Every operation is declared once, in the header of its
// family, included here; the report-distribution operations, which sit
// above this layer, are declared in distribution/zelrdcs.h.
//
// The dispatcher reaches the operations through its call table
// (wire/zelxport_ops.h), which KovCS_RegisterOps fills.

#ifndef REQUEST_ZELCS_H_
#define REQUEST_ZELCS_H_

#include "wire/zelserver.h"
#include "wire/zelxport_ops.h"

// One line per family header, in alphabetical order.
#include "request/zelcs_annotations.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_appls.h"
#include "request/zelcs_bulk.h"
#include "request/zelcs_cabinets.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_folders.h"
#include "request/zelcs_groups.h"
#include "request/zelcs_largeobjects.h"
#include "request/zelcs_namedqueries.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_printers.h"
#include "request/zelcs_resources.h"
#include "request/zelcs_rights.h"
#include "request/zelcs_session.h"
#include "request/zelcs_storage.h"
#include "request/zelcs_system.h"
#include "request/zelcs_userlists.h"
#include "request/zelcs_users.h"

// Fills every slot of `ops` that belongs to this layer's families with its
// operation. The report-distribution slots are left as they are
// (KovCS_RDRegisterOps fills them). Also installs the subsystem table
// (KovCS_RegisterSubsystems), without which no local operation can run.
void KovCS_RegisterOps(KovXportOps* ops);

// Hands the request-operation bracket (server/zelcs_core.h) the entry
// points of the database core and of storage management, which sit above
// the server runtime. Every program that runs operations on a local
// connection calls it (or KovCS_RegisterOps) before the first one.
void KovCS_RegisterSubsystems();

#endif  // REQUEST_ZELCS_H_
