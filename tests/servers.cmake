# pdxcat --format sql loaded into PostgreSQL and MariaDB servers that the
# test starts and stops itself, and into sqlite3 beside --format sqlite (tests/servers/sql_servers_test.py says how);
# without a server's package its test reports that it skipped.
find_program(PDX_SERVER_TEST_PYTHON NAMES python3)
add_executable(pdx_server_tables ${CMAKE_CURRENT_LIST_DIR}/servers/make_tables.cpp)
target_link_libraries(pdx_server_tables PRIVATE pdx_fixture)
target_compile_options(pdx_server_tables PRIVATE ${PDX_WARNINGS})
# servers.NAME: the rows of the real tables; servers.schema.NAME: the
# constraints of the real sets' sibling files, read back from the catalog.
foreach(test sql_servers schema_servers)
  set(prefix servers)
  if(test STREQUAL "schema_servers")
    set(prefix servers.schema)
  endif()
  foreach(server postgres mariadb sqlite3)
    if(NOT PDX_SERVER_TEST_PYTHON OR NOT TARGET pdxcat)
      add_test(NAME ${prefix}.${server} COMMAND sh -c "echo 'no python3 or no pdxcat in this build: skipped'; exit 77")
    else()
      add_test(NAME ${prefix}.${server}
        COMMAND ${PDX_SERVER_TEST_PYTHON} -B ${CMAKE_CURRENT_LIST_DIR}/servers/${test}_test.py ${server})
      set_tests_properties(${prefix}.${server} PROPERTIES TIMEOUT 300 ENVIRONMENT
        "PDXCAT=$<TARGET_FILE:pdxcat>;PDXFILTER=$<TARGET_FILE:pdxfilter>;PDX_REALDB=${PDX_REALDB_DIR};PDX_SERVER_TABLES=$<TARGET_FILE:pdx_server_tables>")
    endif()
    set_tests_properties(${prefix}.${server} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
endforeach()
