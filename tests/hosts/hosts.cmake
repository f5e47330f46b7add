# Every host gives the same verdict on the same file (tests/hosts): pdxcat,
# the Python package on both its roads and the GDAL driver, on files that
# pdx_host_cases writes, run by pytest through python.cmake's runner, which
# includes this file once it has found an interpreter with pytest and made
# the preloaded library that fails the reads of one file in every host
# alike.
add_executable(pdx_host_cases ${CMAKE_CURRENT_LIST_DIR}/make_cases.cpp)
target_link_libraries(pdx_host_cases PRIVATE pdx_fixture)
target_compile_options(pdx_host_cases PRIVATE ${PDX_WARNINGS})

if(NOT TARGET pdxcat)
  add_test(NAME hosts.one_road COMMAND sh -c "echo 'no pdxcat in this build: skipped'; exit 77")
  set_tests_properties(hosts.one_road PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()
set(pdx_hosts_env PDXCAT=$<TARGET_FILE:pdxcat> PDXFILTER=$<TARGET_FILE:pdxfilter>
  PDX_HOST_CASES=$<TARGET_FILE:pdx_host_cases> PDX_FAIL_READS=$<TARGET_FILE:pdx_fail_reads>
  PYTHONPATH=${PROJECT_SOURCE_DIR}/python PYTHONDONTWRITEBYTECODE=1 ${PDX_PRELOAD_ENV})
if(TARGET gdal_PARADOX)
  list(APPEND pdx_hosts_env GDAL_DRIVER_PATH=$<TARGET_FILE_DIR:gdal_PARADOX>)
endif()
add_test(NAME hosts.one_road
  COMMAND ${CMAKE_COMMAND} -DPYTHON=${PDX_PYTEST_PYTHON} -DTESTS=${CMAKE_CURRENT_LIST_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/../python.cmake)
set_tests_properties(hosts.one_road PROPERTIES ENVIRONMENT "${pdx_hosts_env}" TIMEOUT 300)
add_dependencies(pdx_host_cases pdxcat)
