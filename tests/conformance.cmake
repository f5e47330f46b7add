# Conformance: pdxcat --format csv on real Paradox tables, and on tables of
# known content written by pxlib, an independent Paradox library.
if(NOT TARGET pdxcat)
  message(STATUS "Conformance tests: no pdxcat target, not built")
  return()
endif()

set(PDX_CONFORMANCE_DIR ${CMAKE_CURRENT_LIST_DIR}/conformance)

add_library(pdx_conformance_support STATIC ${PDX_CONFORMANCE_DIR}/pdxcat_run.cpp)
target_include_directories(pdx_conformance_support PUBLIC ${PDX_CONFORMANCE_DIR})
target_compile_definitions(pdx_conformance_support PRIVATE
  PDXCAT_PATH="$<TARGET_FILE:pdxcat>" PDXFILTER_PATH="$<TARGET_FILE:pdxfilter>")
target_link_libraries(pdx_conformance_support PUBLIC GTest::gtest)
target_compile_options(pdx_conformance_support PRIVATE ${PDX_WARNINGS})

# The real tables lie at PDX_REALDB_DIR (beside the clone, where CI always
# has them); they are read there and never copied.  One ctest test runs the binary, which takes its
# cases from the manifests present when it runs (a list made at build time,
# or cached by test discovery, would miss tables added later).  Without the
# tables the test is reported as skipped (failed when PDX_REALDB_REQUIRED is
# set, as CI sets it).
add_executable(pdx_realdb_test ${PDX_CONFORMANCE_DIR}/realdb_test.cpp)
target_compile_definitions(pdx_realdb_test PRIVATE REALDB_DIR="${PDX_REALDB_DIR}"
  PDXCAT_PATH="$<TARGET_FILE:pdxcat>" PDXFILTER_PATH="$<TARGET_FILE:pdxfilter>")
target_link_libraries(pdx_realdb_test PRIVATE pdx_conformance_support GTest::gtest_main)
target_compile_options(pdx_realdb_test PRIVATE ${PDX_WARNINGS})
add_dependencies(pdx_realdb_test pdxcat pdxfilter)
add_test(NAME conformance.RealTables COMMAND pdx_realdb_test)
set_tests_properties(conformance.RealTables PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# pxlib as the writer, where this build can link it (there is no 32-bit
# package).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(PXLIB QUIET IMPORTED_TARGET pxlib)
endif()
if(PXLIB_FOUND)
  include(CheckCSourceCompiles)
  set(CMAKE_REQUIRED_LIBRARIES PkgConfig::PXLIB)
  if(PDX_M32)
    set(CMAKE_REQUIRED_FLAGS -m32)
    set(CMAKE_REQUIRED_LINK_OPTIONS -m32)
  endif()
  check_c_source_compiles("#include <paradox.h>\nint main(void) { return PX_get_majorversion(); }"
    PDX_PXLIB_LINKS)
  unset(CMAKE_REQUIRED_LIBRARIES)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
endif()
if(PDX_PXLIB_LINKS)
  add_executable(pdx_pxlib_tables_test ${PDX_CONFORMANCE_DIR}/pxlib_tables_test.cpp)
  target_link_libraries(pdx_pxlib_tables_test PRIVATE
    pdx_conformance_support pdx_fixture PkgConfig::PXLIB GTest::gtest_main)
  target_compile_options(pdx_pxlib_tables_test PRIVATE ${PDX_WARNINGS})
  add_dependencies(pdx_pxlib_tables_test pdxcat pdxfilter)
  gtest_discover_tests(pdx_pxlib_tables_test TEST_PREFIX conformance. NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
else()
  add_test(NAME conformance.pxlib_tables
    COMMAND sh -c "echo 'pxlib (pkg-config pxlib) cannot be linked in this build: skipped'; exit 77")
  set_tests_properties(conformance.pxlib_tables PROPERTIES SKIP_RETURN_CODE 77)
endif()
