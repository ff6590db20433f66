# The functions the client library exports, read from its public headers:
# every declaration that begins with ZELCSV_API. Run as a script:
#
#   cmake -DMODE=map   -DHEADER_DIR=dir -DOUT=file -P ZelCsvSymbols.cmake
#       writes the linker version script (node ZELCSV_1: exactly those
#       functions global, everything else local); the file is rewritten
#       only when its text changes, so the library relinks only then.
#   cmake -DMODE=list  -DHEADER_DIR=dir -DOUT=file -P ZelCsvSymbols.cmake
#       writes the sorted list of names, one a line: the checked-in list
#       (client/zelcsv.symbols) is refreshed this way, through the build
#       target zelcsv_symbols, when a header gains or loses a function.
#   cmake -DMODE=check -DHEADER_DIR=dir -DLIST=file -DLIBRARY=file -DNM=nm
#         -P ZelCsvSymbols.cmake
#       fails unless the headers, the checked-in list and the library's
#       dynamic symbol table (nm -D --defined-only) name the same functions.

# The names declared in the headers of HEADER_DIR, sorted, into `out`.
function(zelcsv_header_names out)
  file(GLOB headers ${HEADER_DIR}/*.h)
  set(names "")
  foreach(header ${headers})
    file(STRINGS ${header} lines)
    # Preprocessor lines (the macro's own definition among them) are left
    # out; a declaration may run over several lines, so the rest is read as
    # one text.
    set(text "")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*#")
        string(APPEND text " ${line}")
      endif()
    endforeach()
    string(REGEX MATCHALL "ZELCSV_API[^;(]*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\\(" found "${text}")
    foreach(declaration IN LISTS found)
      string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\\($" "\\1" name "${declaration}")
      list(APPEND names ${name})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Writes `text` to `path` only when it differs from what is there.
function(zelcsv_write path text)
  set(tmp "${path}.tmp")
  file(WRITE ${tmp} "${text}")
  configure_file(${tmp} ${path} COPYONLY)
  file(REMOVE ${tmp})
endfunction()

if(MODE STREQUAL "map")
  zelcsv_header_names(names)
  set(text "ZELCSV_1 {\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  zelcsv_write(${OUT} "${text}")
elseif(MODE STREQUAL "list")
  zelcsv_header_names(names)
  list(JOIN names "\n" text)
  zelcsv_write(${OUT} "${text}\n")
elseif(MODE STREQUAL "check")
  zelcsv_header_names(declared)
  file(STRINGS ${LIST} listed)
  list(SORT listed)
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                  OUTPUT_VARIABLE table RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} cannot read ${LIBRARY}")
  endif()
  # Lines "address type name@@version"; the version node itself is an
  # absolute symbol (type A) and not a function.
  string(REPLACE "\n" ";" rows "${table}")
  set(exported "")
  foreach(row IN LISTS rows)
    if(row MATCHES "^[0-9a-fA-F]* +([A-Za-z]) +([^@ ]+)")
      if(NOT CMAKE_MATCH_1 STREQUAL "A")
        list(APPEND exported ${CMAKE_MATCH_2})
      endif()
    endif()
  endforeach()
  list(SORT exported)
  set(problems "")
  if(NOT declared STREQUAL listed)
    set(extra ${declared})
    list(REMOVE_ITEM extra ${listed})
    set(gone ${listed})
    list(REMOVE_ITEM gone ${declared})
    string(APPEND problems "The headers and ${LIST} differ: declared, not listed: ${extra}; "
           "listed, not declared: ${gone}. After a deliberate change of the interface, "
           "refresh the list with the build target zelcsv_symbols.\n")
  endif()
  if(NOT exported STREQUAL listed)
    set(extra ${exported})
    list(REMOVE_ITEM extra ${listed})
    set(gone ${listed})
    list(REMOVE_ITEM gone ${exported})
    string(APPEND problems "${LIBRARY} exports what ${LIST} does not list: ${extra}; "
           "and lacks what it lists: ${gone}.\n")
  endif()
  if(problems)
    message(FATAL_ERROR "${problems}")
  endif()
  list(LENGTH listed count)
  message(STATUS "The library exports exactly the ${count} listed functions.")
else()
  message(FATAL_ERROR "MODE must be map, list or check")
endif()
