# The extension pdxfilter_sqlite loaded by a SQLite host (the SQLite library
# of the tests): fixtures, and every real table against pdxcat --format
# sqlite.  Skipped, saying so, in a build without either.
if(NOT PDX_HAVE_SQLITE OR NOT PDX_HAVE_SQLITE_EXT)
  add_test(NAME sqlite_ext COMMAND sh -c "echo 'no SQLite library or extension in this build: skipped'; exit 77")
  set_tests_properties(sqlite_ext PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()

add_executable(pdx_sqlite_ext_tests ${CMAKE_CURRENT_LIST_DIR}/sqlite_ext/extension_test.cpp)
target_link_libraries(pdx_sqlite_ext_tests PRIVATE pdx_sqlite_query pdx_fixture GTest::gtest_main)
target_include_directories(pdx_sqlite_ext_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(pdx_sqlite_ext_tests PRIVATE ${PDX_WARNINGS})
target_compile_definitions(pdx_sqlite_ext_tests PRIVATE PDX_SQLITE_EXTENSION="$<TARGET_FILE:pdxfilter_sqlite>"
  REALDB_DIR="${PDX_REALDB_DIR}")
add_dependencies(pdx_sqlite_ext_tests pdxfilter_sqlite pdxcat pdxfilter)
gtest_discover_tests(pdx_sqlite_ext_tests TEST_PREFIX sqlite_ext. NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)

# The same tables through ODBC: unixODBC's isql and python3-pyodbc with the
# SQLite ODBC driver loading the extension (tests/sqlite_ext/odbc_test.py
# says how); skipped, saying why, without them.  A sanitized extension
# needs its runtime preloaded into isql and Python.
find_program(PDX_ODBC_TEST_PYTHON NAMES python3)
if(PDX_ODBC_TEST_PYTHON)
  set(pdx_odbc_env PDXCAT=$<TARGET_FILE:pdxcat> PDXFILTER=$<TARGET_FILE:pdxfilter> PDX_REALDB=${PDX_REALDB_DIR}
    PDX_SERVER_TABLES=$<TARGET_FILE:pdx_server_tables> PDX_SQLITE_EXTENSION=$<TARGET_FILE:pdxfilter_sqlite>
    ${PDX_PRELOAD_ENV})
  add_test(NAME sqlite_ext.odbc COMMAND ${PDX_ODBC_TEST_PYTHON} -B ${CMAKE_CURRENT_LIST_DIR}/sqlite_ext/odbc_test.py)
  set_tests_properties(sqlite_ext.odbc PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT "${pdx_odbc_env}")
endif()

# The table fuzz target's inputs through the extension (under the sanitize
# build with AddressSanitizer, as every test there).
add_executable(pdx_replay_sqlite_ext ${PROJECT_SOURCE_DIR}/fuzz/sqlite_ext_fuzzer.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(pdx_replay_sqlite_ext PRIVATE SQLite::SQLite3)
target_compile_options(pdx_replay_sqlite_ext PRIVATE ${PDX_WARNINGS})
target_compile_definitions(pdx_replay_sqlite_ext PRIVATE PDX_SQLITE_EXTENSION="$<TARGET_FILE:pdxfilter_sqlite>")
add_dependencies(pdx_replay_sqlite_ext pdxfilter_sqlite)
add_test(NAME fuzz_corpus_sqlite_ext COMMAND pdx_replay_sqlite_ext ${PROJECT_SOURCE_DIR}/fuzz/corpus/table)
