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

# pdxcat's reading of a table file that fails: its session, file object and
# damage log compiled into a test host that loads the library as pdxcat does.
set(PDX_PDXCAT_DIR ${PROJECT_SOURCE_DIR}/pdxcat)
if(WIN32)
  set(pdx_system_source ${PDX_PDXCAT_DIR}/system_windows.cpp)
else()
  set(pdx_system_source ${PDX_PDXCAT_DIR}/system_posix.cpp)
endif()
foreach(window 65536 0)
  set(target pdx_read_fault_tests_${window})
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/host/read_fault_test.cpp
    ${PDX_PDXCAT_DIR}/filter_library.cpp ${pdx_system_source})
  target_include_directories(${target} PRIVATE ${PDX_PDXCAT_DIR})
  target_link_libraries(${target} PRIVATE pdx_host_layer ${CMAKE_DL_LIBS} GTest::gtest_main)
  target_compile_options(${target} PRIVATE ${PDX_WARNINGS})
  target_compile_definitions(${target} PRIVATE PDXCAT_BIN_TO_LIB="../lib"
    PDXCAT_FILE_WINDOW=${window} PDXFILTER_PATH="$<TARGET_FILE:pdxfilter>"
    SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples" REALDB_DIR="${PDX_REALDB_DIR}")
  add_dependencies(${target} pdxfilter)
  gtest_discover_tests(${target} TEST_PREFIX window${window}. DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endforeach()

# What pdxcat says of each kind of damage.
add_executable(pdx_damage_lines_test ${CMAKE_CURRENT_LIST_DIR}/host/damage_lines_test.cpp)
target_link_libraries(pdx_damage_lines_test PRIVATE pdx_host_layer GTest::gtest_main)
target_compile_options(pdx_damage_lines_test PRIVATE ${PDX_WARNINGS})
gtest_discover_tests(pdx_damage_lines_test DISCOVERY_TIMEOUT 60)
