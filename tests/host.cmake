# pdxcat's own value output, tested against the plain forms it replaces:
# its sources compiled into a test binary.
if(NOT TARGET pdxcat)
  return()
endif()
add_executable(pdx_host_tests ${CMAKE_CURRENT_LIST_DIR}/host/values_test.cpp ${PROJECT_SOURCE_DIR}/pdxcat/writers.cpp)
target_include_directories(pdx_host_tests PRIVATE ${PROJECT_SOURCE_DIR}/pdxcat)
# The printf form of numbers is the conformance tests' own.
target_link_libraries(pdx_host_tests PRIVATE pdx_host_layer pdx_conformance_support GTest::gtest_main)
target_compile_options(pdx_host_tests PRIVATE ${PDX_WARNINGS})
gtest_discover_tests(pdx_host_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

# The host layer's reading of a table whose file fails, in a test host that
# loads the library as pdxcat does.
set(PDX_PDXCAT_DIR ${PROJECT_SOURCE_DIR}/pdxcat)
if(WIN32)
  set(pdx_system_source ${PDX_PDXCAT_DIR}/system_windows.cpp)
else()
  set(pdx_system_source ${PDX_PDXCAT_DIR}/system_posix.cpp)
endif()
add_executable(pdx_read_fault_tests ${CMAKE_CURRENT_LIST_DIR}/host/read_fault_test.cpp
  ${PDX_PDXCAT_DIR}/filter_library.cpp ${pdx_system_source})
target_include_directories(pdx_read_fault_tests PRIVATE ${PDX_PDXCAT_DIR})
target_link_libraries(pdx_read_fault_tests PRIVATE pdx_host_layer ${CMAKE_DL_LIBS} GTest::gtest_main)
target_compile_options(pdx_read_fault_tests PRIVATE ${PDX_WARNINGS})
target_compile_definitions(pdx_read_fault_tests PRIVATE PDXCAT_BIN_TO_LIB="../lib"
  PDXFILTER_PATH="$<TARGET_FILE:pdxfilter>" SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples" REALDB_DIR="${PDX_REALDB_DIR}")
add_dependencies(pdx_read_fault_tests pdxfilter)
gtest_discover_tests(pdx_read_fault_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

# What every host says of each kind of damage, in the library's words.
add_executable(pdx_damage_lines_test ${CMAKE_CURRENT_LIST_DIR}/host/damage_lines_test.cpp)
target_link_libraries(pdx_damage_lines_test PRIVATE pdx_host_layer pdxfilter GTest::gtest_main)
target_compile_options(pdx_damage_lines_test PRIVATE ${PDX_WARNINGS})
gtest_discover_tests(pdx_damage_lines_test DISCOVERY_TIMEOUT 60)

# The files a table opens beside it, with the library linked as the GDAL
# driver links it.
add_executable(pdx_sibling_files_test ${CMAKE_CURRENT_LIST_DIR}/host/sibling_files_test.cpp)
target_link_libraries(pdx_sibling_files_test PRIVATE pdx_host_layer pdxfilter GTest::gtest_main)
target_compile_options(pdx_sibling_files_test PRIVATE ${PDX_WARNINGS})
target_compile_definitions(pdx_sibling_files_test PRIVATE SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
gtest_discover_tests(pdx_sibling_files_test DISCOVERY_TIMEOUT 60)

# The files beside a table, read by the host layer: small fixtures of each
# decision, and the real sets where they are.
add_executable(pdx_table_siblings_test ${CMAKE_CURRENT_LIST_DIR}/host/table_siblings_test.cpp)
target_link_libraries(pdx_table_siblings_test PRIVATE pdx_host_layer pdxfilter pdx_test_support GTest::gtest_main)
gtest_discover_tests(pdx_table_siblings_test DISCOVERY_TIMEOUT 60)

# A password's file: its first line, bounded.
add_executable(pdx_first_line_test ${CMAKE_CURRENT_LIST_DIR}/host/first_line_test.cpp)
target_link_libraries(pdx_first_line_test PRIVATE pdx_host_layer GTest::gtest_main)
target_compile_options(pdx_first_line_test PRIVATE ${PDX_WARNINGS})
gtest_discover_tests(pdx_first_line_test DISCOVERY_TIMEOUT 60)
