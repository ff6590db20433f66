/* The client library of the archive: an application program starts it with
 * CsvInit, logs on to one or more archive servers (over TCP/IP, or locally
 * against an instance's database) and works through the sessions it gets.
 * This header includes every header of the library.
 *
 * Build with `pkg-config --cflags --libs zelcsv`, or in CMake with
 * find_package(zelcsv) and the target zelcsv::zelcsv. */
#ifndef ZELCSV_ZELCSV_H_
#define ZELCSV_ZELCSV_H_

/* The version of the library's interface: the major number changes with
 * every change that breaks programs built against an earlier one (it is
 * the number in the shared library's name, libzelcsv.so.1). */
#define ZELCSV_VERSION_MAJOR 1
#define ZELCSV_VERSION_MINOR 0
#define ZELCSV_VERSION_PATCH 0
#define ZELCSV_VERSION_NUMBER \
    (ZELCSV_VERSION_MAJOR * 10000 + ZELCSV_VERSION_MINOR * 100 + ZELCSV_VERSION_PATCH)

/* One line per header, in alphabetical order. */
#include "zelcsv/clv.h"
#include "zelcsv/csv_admin.h"
#include "zelcsv/csv_applgroup.h"
#include "zelcsv/csv_base.h"
#include "zelcsv/csv_doc.h"
#include "zelcsv/csv_folder.h"
#include "zelcsv/csv_folderadmin.h"
#include "zelcsv/csv_hit.h"
#include "zelcsv/csv_kov.h"
#include "zelcsv/csv_lists.h"
#include "zelcsv/csv_note.h"
#include "zelcsv/csv_parms.h"
#include "zelcsv/csv_perms.h"
#include "zelcsv/csv_print.h"
#include "zelcsv/csv_search.h"
#include "zelcsv/csv_session.h"
#include "zelcsv/csv_store.h"

#endif /* ZELCSV_ZELCSV_H_ */
