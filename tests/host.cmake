# pdxcat's own value output, tested against the plain forms it replaces:
# its sources compiled into a test binary.
if(NOT TARGET pdxcat)
  return()
endif()
add_executable(pdx_host_tests ${CMAKE_CURRENT_LIST_DIR}/host/values_test.cpp
  ${PROJECT_SOURCE_DIR}/host/values.cpp ${PROJECT_SOURCE_DIR}/host/writers.cpp
  ${PROJECT_SOURCE_DIR}/host/code_page_tables.cpp ${PROJECT_SOURCE_DIR}/host/${PDX_CODE_PAGE_SOURCE})
target_include_directories(pdx_host_tests PRIVATE ${PROJECT_SOURCE_DIR}/host)
# The printf form of numbers is the conformance tests' own.
target_link_libraries(pdx_host_tests PRIVATE pdx_conformance_support GTest::gtest_main)
target_compile_options(pdx_host_tests PRIVATE ${PDX_WARNINGS})
gtest_discover_tests(pdx_host_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
