// Every shared record routine of the wire protocol: one include for the
// request layer, the headers and bodies. Each family lives in its own unit;
// the record framework they share is zelxdrrec.h.
#pragma once

// One line per family header, in alphabetical order.
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxdrcs_rd.h"
#include "wire/zelxdrcs_users.h"
#include "wire/zelxdrrec.h"
