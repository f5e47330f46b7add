# End-to-end tests: pdxcat run as a process on tables the fixture builder
# writes into a scratch directory, and the sample tool checked against the
# committed sample table.
file(GLOB PDX_E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/*.cpp)
add_executable(pdx_e2e_tests ${PDX_E2E_SOURCES})
add_library(pdx_e2e_no_entry_point SHARED e2e/no_entry_point.c)
# The benchmark's launcher, which reports a process's own peak memory.
add_executable(pdx_e2e_launch ${PROJECT_SOURCE_DIR}/bench/launch.c)
target_compile_options(pdx_e2e_launch PRIVATE ${PDX_WARNINGS})
target_sources(pdx_e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/big_table.cpp)
target_link_libraries(pdx_e2e_tests PRIVATE pdx_fixture GTest::gtest_main)
target_include_directories(pdx_e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(pdx_e2e_tests PRIVATE ${PDX_WARNINGS})
# Large-file offsets: a test writes a table file past 2 GiB.
target_compile_definitions(pdx_e2e_tests PRIVATE _FILE_OFFSET_BITS=64
  PDXCAT_PATH="$<TARGET_FILE:pdxcat>"
  PDXFILTER_PATH="$<TARGET_FILE:pdxfilter>"
  NO_ENTRY_POINT_PATH="$<TARGET_FILE:pdx_e2e_no_entry_point>"
  LAUNCH_PATH="$<TARGET_FILE:pdx_e2e_launch>"
  MAKE_SAMPLE_PATH="$<TARGET_FILE:make_sample>"
  SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples"
  PDXCAT_VERSION="${PROJECT_VERSION}"
  PDX_HAVE_SQLITE=$<BOOL:${PDX_HAVE_SQLITE}> PDX_HAVE_VIEWER=$<BOOL:${PDX_HAVE_VIEWER}>)
add_dependencies(pdx_e2e_tests pdxcat make_sample pdx_e2e_no_entry_point pdx_e2e_launch)
gtest_discover_tests(pdx_e2e_tests DISCOVERY_TIMEOUT 120)
