# The PARADOX driver through GDAL's programs (gdal-bin), its Python bindings
# (python3-gdal), openpyxl and QGIS (python3-qgis), all with Debian's
# /usr/bin/python3 and its pytest: gdal/tests, run by python.cmake's
# runner.  Without GDAL (a 32-bit build has none) or those programs the
# test reports that it skipped and why; where the environment sets
# PDX_GDAL_REQUIRED (CI), a 64-bit build without them fails to configure.
function(pdx_gdal_skip reason)
  if(NOT PDX_M32 AND "$ENV{PDX_GDAL_REQUIRED}" STREQUAL "1")
    message(FATAL_ERROR "GDAL driver tests cannot run: ${reason}")
  endif()
  message(STATUS "GDAL driver tests skipped: ${reason}")
  add_test(NAME gdal.driver COMMAND sh -c "echo 'GDAL driver tests skipped: ${reason}'; exit 77")
  set_tests_properties(gdal.driver PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

if(NOT PDX_HAVE_GDAL)
  pdx_gdal_skip("the PARADOX driver is not built (no 64-bit GDAL; Debian: libgdal-dev)")
  return()
endif()
find_program(PDX_OGR2OGR ogr2ogr)
find_program(PDX_OGRINFO ogrinfo)
if(NOT PDX_OGR2OGR OR NOT PDX_OGRINFO)
  pdx_gdal_skip("no ogrinfo and ogr2ogr (Debian: gdal-bin)")
  return()
endif()
set(pdx_gdal_python /usr/bin/python3)
execute_process(COMMAND ${pdx_gdal_python} -c "import pytest, osgeo.ogr" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  pdx_gdal_skip("no /usr/bin/python3 with pytest and the GDAL bindings (Debian: python3-pytest, python3-gdal)")
  return()
endif()

set(pdx_gdal_bad_files ${CMAKE_CURRENT_BINARY_DIR}/gdal-bad-files)
set(pdx_gdal_env GDAL_DRIVER_PATH=$<TARGET_FILE_DIR:gdal_PARADOX> PDXCAT=$<TARGET_FILE:pdxcat>
  PDX_REALDB=${PDX_REALDB_DIR} PDX_BAD_FILES=${pdx_gdal_bad_files} PYTHONDONTWRITEBYTECODE=1
  PDX_GDAL_REQUIRED=$ENV{PDX_GDAL_REQUIRED} ${PDX_PRELOAD_ENV})
add_test(NAME gdal.write_bad_files COMMAND pdx_fuzz_seeds files ${pdx_gdal_bad_files})
set_tests_properties(gdal.write_bad_files PROPERTIES FIXTURES_SETUP pdx_gdal_bad_files)
add_test(NAME gdal.driver
  COMMAND ${CMAKE_COMMAND} -DPYTHON=${pdx_gdal_python} -DTESTS=${PROJECT_SOURCE_DIR}/gdal/tests
          -P ${CMAKE_CURRENT_LIST_DIR}/python.cmake)
set_tests_properties(gdal.driver PROPERTIES ENVIRONMENT "${pdx_gdal_env}" TIMEOUT 900
  FIXTURES_REQUIRED pdx_gdal_bad_files)
