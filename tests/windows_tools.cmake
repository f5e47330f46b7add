# Programs of the Linux build that the Windows tests (tests/windows, under
# Wine) compare with, or make their inputs with.  The text decoder's view of
# every code page, which the Windows build's must equal, is built in both.
add_executable(pdx_code_page_dump ${PROJECT_SOURCE_DIR}/tests/host/code_page_dump.cpp
  ${PROJECT_SOURCE_DIR}/host/text_decoder.cpp ${PROJECT_SOURCE_DIR}/host/code_page_check.cpp
  ${PROJECT_SOURCE_DIR}/host/code_page_tables.cpp
  ${PROJECT_SOURCE_DIR}/host/${PDX_CODE_PAGE_SOURCE})
target_include_directories(pdx_code_page_dump PRIVATE ${PROJECT_SOURCE_DIR}/host)
target_compile_options(pdx_code_page_dump PRIVATE ${PDX_WARNINGS})

# The SQLite host of the extension, over the system's SQLite on Linux and the
# amalgamation (pdx_sqlite3) on Windows: the two print the same.
if(TARGET SQLite::SQLite3 AND TARGET pdxfilter_sqlite)
  add_executable(pdx_sqlite_host ${PROJECT_SOURCE_DIR}/tests/windows/sqlite_host.c)
  target_link_libraries(pdx_sqlite_host PRIVATE SQLite::SQLite3)
  target_compile_options(pdx_sqlite_host PRIVATE ${PDX_WARNINGS})
  set_target_properties(pdx_sqlite_host PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
  add_dependencies(pdx_sqlite_host pdxfilter_sqlite)
  if(WIN32)
    target_link_libraries(pdx_sqlite_host PRIVATE shell32)
  endif()
endif()

if(NOT WIN32)
  # The table past 2 GiB of the file-object test.
  add_executable(pdx_big_table ${PROJECT_SOURCE_DIR}/tests/windows/make_big_table.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/big_table.cpp)
  target_link_libraries(pdx_big_table PRIVATE pdx_fixture)
  target_compile_options(pdx_big_table PRIVATE ${PDX_WARNINGS})
endif()

# Once, in the 64-bit build: the Windows build's tests without the real tables.
if(NOT WIN32 AND NOT PDX_M32 AND NOT PDX_SANITIZE)
  add_test(NAME windows_build.realdb_skips
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/realdb-skip
            -P ${PROJECT_SOURCE_DIR}/tests/windows/realdb_skip.cmake)
  set_tests_properties(windows_build.realdb_skips PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: no MinGW-w64 or no Wine" TIMEOUT 120)
endif()
