// The system tables that a new database is created with: for each table its
// columns in stored order (inserts name no columns, so the order is part of
// the stored format) and the columns that address a row.
#pragma once

#include <vector>

namespace orvex {

struct ColumnDef {
    const char* name;
    const char* type;  // in the dialect the core speaks
};

struct TableDef {
    const char* name;
    std::vector<ColumnDef> columns;
    const char* unique_key;            // column list of the unique index, or nullptr
    std::vector<const char*> indexes;  // further non-unique column lists
};

// The 43 tables in the order of the core's table index.
const std::vector<TableDef>& SystemTables();

}  // namespace orvex
