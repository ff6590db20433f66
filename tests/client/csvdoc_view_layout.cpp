// The offsets of the view description as the line-data view engine reads
// it (ClvDocDesc), for the comparison with the head of the client
// library's open document in zelcsvdc_test.cpp. A unit of its own: the
// engine's header and the library's public one both name a CsvLogView.

#include <cstddef>
#include <vector>

#include "content/zelclv.h"

std::vector<std::size_t> ClvViewDescriptionLayout() {
    return {
        offsetof(ClvDocDesc, has_resources),    offsetof(ClvDocDesc, resource_group),
        offsetof(ClvDocDesc, doc_type),         offsetof(ClvDocDesc, type_class),
        offsetof(ClvDocDesc, segment_count),    offsetof(ClvDocDesc, pages_in_last_segment),
        offsetof(ClvDocDesc, orientation),      offsetof(ClvDocDesc, print_options),
        offsetof(ClvDocDesc, paper_width),      offsetof(ClvDocDesc, record_format),
        offsetof(ClvDocDesc, record_delimiter), offsetof(ClvDocDesc, carriage_control),
        offsetof(ClvDocDesc, code_page),        offsetof(ClvDocDesc, convert_columns),
        offsetof(ClvDocDesc, page_selection),   offsetof(ClvDocDesc, validation_value),
        offsetof(ClvDocDesc, field_count),      offsetof(ClvDocDesc, fields),
        offsetof(ClvDocDesc, highlight),        offsetof(ClvDocDesc, page_identifiers),
        offsetof(ClvDocDesc, log_view),         offsetof(ClvDocDesc, appl_name),
        offsetof(ClvDocDesc, edited_view),      sizeof(ClvViewField),
    };
}
