# pdxcat --serve started on a free loopback port by the test itself, driven
# over HTTP and by headless Chromium (tests/viewer/viewer_test.py says how);
# without --serve in this build or without chromium the test reports that
# it skipped (without chromium it fails where PDX_VIEWER_REQUIRED is set).  The screenshots of the browser's pages stay in the build
# directory, under viewer-screenshots.
find_program(PDX_VIEWER_TEST_PYTHON NAMES python3)
add_executable(pdx_viewer_tables ${CMAKE_CURRENT_LIST_DIR}/viewer/make_tables.cpp)
target_link_libraries(pdx_viewer_tables PRIVATE pdx_fixture)
target_compile_options(pdx_viewer_tables PRIVATE ${PDX_WARNINGS})
foreach(mode http browser)
  if(NOT PDX_VIEWER_TEST_PYTHON OR NOT TARGET pdxcat)
    add_test(NAME viewer.${mode} COMMAND sh -c "echo 'no python3 or no pdxcat in this build: skipped'; exit 77")
  elseif(NOT PDX_HAVE_VIEWER)
    # As in the 32-bit build, where there is no cpp-httplib to link.
    add_test(NAME viewer.${mode} COMMAND sh -c "echo 'pdxcat has no --serve in this build: skipped'; exit 77")
  else()
    add_test(NAME viewer.${mode}
      COMMAND ${PDX_VIEWER_TEST_PYTHON} -B ${CMAKE_CURRENT_LIST_DIR}/viewer/viewer_test.py ${mode})
    set_tests_properties(viewer.${mode} PROPERTIES TIMEOUT 600 ENVIRONMENT
      "PDXCAT=$<TARGET_FILE:pdxcat>;PDXFILTER=$<TARGET_FILE:pdxfilter>;PDX_REALDB=${PDX_REALDB_DIR};PDX_VIEWER_TABLES=$<TARGET_FILE:pdx_viewer_tables>;PDX_VIEWER_ARTIFACTS=${CMAKE_BINARY_DIR}/viewer-screenshots")
  endif()
  set_tests_properties(viewer.${mode} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

# The pages' escaping, on the viewer's own code.
if(TARGET pdx_viewer)
  add_executable(pdx_viewer_tests ${CMAKE_CURRENT_LIST_DIR}/viewer/html_test.cpp)
  target_link_libraries(pdx_viewer_tests PRIVATE pdx_viewer GTest::gtest_main)
  target_compile_options(pdx_viewer_tests PRIVATE ${PDX_WARNINGS})
  gtest_discover_tests(pdx_viewer_tests DISCOVERY_TIMEOUT 60)
endif()
