# pdxcat --format sqlite, read back through the SQLite library: fixtures
# end to end, and every real table against its expected CSV.  A build
# without SQLite (there is no 32-bit package) has no such format; the tests
# then report that they skipped.
if(NOT PDX_HAVE_SQLITE)
  foreach(name sqlite.format conformance.sqlite.realdb)
    add_test(NAME ${name} COMMAND sh -c "echo 'pdxcat has no --format sqlite in this build: skipped'; exit 77")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
  return()
endif()

find_package(SQLite3 REQUIRED)
set(PDX_SQLITE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/sqlite)
add_library(pdx_sqlite_query STATIC ${PDX_SQLITE_TEST_DIR}/query.cpp)
target_include_directories(pdx_sqlite_query PUBLIC ${PDX_SQLITE_TEST_DIR})
target_link_libraries(pdx_sqlite_query PUBLIC SQLite::SQLite3 pdx_conformance_support GTest::gtest)
target_compile_options(pdx_sqlite_query PRIVATE ${PDX_WARNINGS})

add_executable(pdx_sqlite_tests ${PDX_SQLITE_TEST_DIR}/sqlite_test.cpp ${CMAKE_CURRENT_LIST_DIR}/e2e/process.cpp)
target_link_libraries(pdx_sqlite_tests PRIVATE pdx_sqlite_query pdx_fixture GTest::gtest_main)
target_include_directories(pdx_sqlite_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(pdx_sqlite_tests PRIVATE ${PDX_WARNINGS})
target_compile_definitions(pdx_sqlite_tests PRIVATE PDXCAT_PATH="$<TARGET_FILE:pdxcat>")
add_dependencies(pdx_sqlite_tests pdxcat pdxfilter)
gtest_discover_tests(pdx_sqlite_tests TEST_PREFIX sqlite. DISCOVERY_TIMEOUT 60)

add_executable(pdx_realdb_sqlite_test ${PDX_SQLITE_TEST_DIR}/realdb_sqlite_test.cpp)
target_compile_definitions(pdx_realdb_sqlite_test PRIVATE REALDB_DIR="${PDX_REALDB_DIR}")
target_link_libraries(pdx_realdb_sqlite_test PRIVATE pdx_conformance_support pdx_sqlite_query GTest::gtest_main)
target_compile_options(pdx_realdb_sqlite_test PRIVATE ${PDX_WARNINGS})
add_dependencies(pdx_realdb_sqlite_test pdxcat pdxfilter)
gtest_discover_tests(pdx_realdb_sqlite_test TEST_PREFIX conformance.sqlite. NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)
