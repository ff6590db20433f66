# Small functions that keep the per-folder CMake files to a line or two.

# zel_library(NAME [DEPS lib...]): the static library of one subsystem folder,
# made of every .cpp file in it. A folder without sources yields an interface
# library, so later folders can name it before it has code.
function(zel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zel_program(NAME SOURCES... [LIBS lib...]): a program in the tree's bin/.
# Programs export their symbols so that loaded modules can call back.
function(zel_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEL_TREE}/bin ENABLE_EXPORTS ON)
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# zel_module(NAME SOURCES... [LIBS lib...]): a module loaded with dlopen from
# the tree's bin/exits/, named without the "lib" prefix.
function(zel_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${ZEL_TREE}/bin/exits)
  install(TARGETS ${name} LIBRARY DESTINATION bin/exits)
endfunction()

# zel_tests(LIB [LIBS extra...] [CROWDS regex]): one test program for the current folder,
# made of every *_test.cpp file in it and linked with LIB and GoogleTest; each
# suite is a CTest test of its own. The program is named after the folder
# ("<folder>_tests") and its name is left in ZEL_TEST_TARGET, so the folder's
# CMake file can add libraries, definitions and dependencies to it. One
# program per folder keeps the links few: linking dominates a cold build.
# Suites whose names match CROWDS drive hundreds of connections or threads
# at one server each; they take turns (see ZelTestSuites.cmake).
function(zel_tests lib)
  cmake_parse_arguments(ARG "" "CROWDS" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(name ${folder}_tests)
  add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/tests/testenv.cpp)
  target_link_libraries(${name} PRIVATE ${lib} ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ZEL_BUILD_TREE="${ZEL_TREE}"
                             ZEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  # Parsing the test framework and the standard library took most of each
  # test file's compile time, so test files are compiled eight to a unit.
  # Each file keeps its code in a namespace named after it (zelfoo_test.cpp:
  # namespace zelfoo_test), so that helpers of one file never meet another's;
  # what others must find by name (main, symbols a test exit looks up,
  # environ) stays outside it.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # The tests' own code is never optimised, whatever the build type: with the
  # sanitizers that takes almost half of a test file's compile time, and the
  # code under test keeps the build's optimisation.
  target_compile_options(${name} PRIVATE -O0)
  # Tests may load the database driver module from the tree.
  if(TARGET zelorvex)
    add_dependencies(${name} zelorvex)
  endif()
  # Each suite of the program is a CTest test of its own ("<folder>/<suite>"),
  # registered when ctest starts from the program's own list of its cases
  # (see ZelTestSuites.cmake).
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(ZEL_SUITES_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(ZEL_SUITES_FOLDER [==[${folder}]==])
set(ZEL_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(ZEL_SUITES_ENV [==[ZEL_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp]==])
set(ZEL_SUITES_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
set(ZEL_SUITES_CROWDS [==[${ARG_CROWDS}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/ZelTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  set(ZEL_TEST_TARGET ${name} PARENT_SCOPE)
endfunction()
