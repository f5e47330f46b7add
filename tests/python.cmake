# The Python package's tests (python/tests, pytest) against this build's
# library and pdxcat.  The interpreter must have pytest: /usr/bin/python3
# (Debian's python3-pytest) first, then python3 on the path.  Without one,
# and in a 32-bit build, whose library a 64-bit interpreter cannot load, the
# test reports that it skipped and why.
#
# This file is also the test's runner, as a script:
#   cmake -DPYTHON=... -DTESTS=... -P python.cmake
# runs pytest; its exit 5 (no test collected) fails, as every other failure.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${PYTHON} -B -m pytest -p no:cacheprovider -rs -q ${TESTS} RESULT_VARIABLE status)
  if(status EQUAL 5)
    message(FATAL_ERROR "pytest collected no test from ${TESTS}")
  elseif(NOT status EQUAL 0)
    message(FATAL_ERROR "pytest failed: ${status}")
  endif()
  return()
endif()

function(pdx_python_skip reason)
  message(STATUS "Python tests skipped: ${reason}")
  foreach(name python.package hosts.one_road)
    add_test(NAME ${name} COMMAND sh -c "echo 'Python tests skipped: ${reason}'; exit 77")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
endfunction()

if(PDX_M32)
  pdx_python_skip("a 64-bit interpreter cannot load the library of a 32-bit build")
  return()
endif()
find_program(PDX_PYTEST_PYTHON_PATH NAMES python3)
set(PDX_PYTEST_PYTHON "")
foreach(candidate /usr/bin/python3 ${PDX_PYTEST_PYTHON_PATH})
  if(EXISTS ${candidate})
    execute_process(COMMAND ${candidate} -c "import pytest" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      set(PDX_PYTEST_PYTHON ${candidate})
      break()
    endif()
  endif()
endforeach()
if(NOT PDX_PYTEST_PYTHON)
  pdx_python_skip("no python3 with pytest (Debian: python3-pytest)")
  return()
endif()

set(pdx_python_env PDXFILTER=$<TARGET_FILE:pdxfilter> PDX_REALDB=${PDX_REALDB_DIR} PDX_BUILD_DIR=${PROJECT_BINARY_DIR}
  PDX_CMAKE=${CMAKE_COMMAND} PYTHONDONTWRITEBYTECODE=1 ${PDX_PRELOAD_ENV})
if(TARGET pdxcat)
  list(APPEND pdx_python_env PDXCAT=$<TARGET_FILE:pdxcat>)
endif()
# A library that makes the reads of one file fail, preloaded into pdxcat and
# python -m pdxfilter alike.
if(NOT WIN32)
  add_library(pdx_fail_reads MODULE ${PROJECT_SOURCE_DIR}/tests/support/fail_reads.c)
  target_compile_options(pdx_fail_reads PRIVATE ${PDX_WARNINGS})
  target_link_libraries(pdx_fail_reads PRIVATE ${CMAKE_DL_LIBS})
  list(APPEND pdx_python_env PDX_FAIL_READS=$<TARGET_FILE:pdx_fail_reads>)
endif()
# The catalogue of bad files, which the package must read as pdxcat does.
set(pdx_python_bad_files ${CMAKE_CURRENT_BINARY_DIR}/python-bad-files)
add_test(NAME python.write_bad_files COMMAND pdx_fuzz_seeds files ${pdx_python_bad_files})
set_tests_properties(python.write_bad_files PROPERTIES FIXTURES_SETUP pdx_python_bad_files)
list(APPEND pdx_python_env PDX_BAD_FILES=${pdx_python_bad_files})

add_test(NAME python.package
  COMMAND ${CMAKE_COMMAND} -DPYTHON=${PDX_PYTEST_PYTHON} -DTESTS=${PROJECT_SOURCE_DIR}/python/tests
          -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(python.package PROPERTIES ENVIRONMENT "${pdx_python_env}" TIMEOUT 600
  FIXTURES_REQUIRED pdx_python_bad_files)

# Every host's verdict on the same files, beside pdxcat's, with the same
# interpreter.
include(${CMAKE_CURRENT_LIST_DIR}/hosts/hosts.cmake)
