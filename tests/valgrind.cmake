# pdxcat under valgrind (memcheck, leaks counted as errors) over the sample
# table and over the catalogue of bad files written to the build tree.  Only
# in the plain build: the sanitizer build already watches the same things,
# and valgrind does not run sanitized programs.
#
# This file is also the catalogue's runner, as a script:
#   cmake -DVALGRIND=... -DPDXCAT=... -DDIR=... -P valgrind.cmake
# runs pdxcat on every table under DIR and fails on any valgrind error or a
# pdxcat that ends other than with one of its exit statuses (0 to 4).
set(PDX_VALGRIND_ARGS --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect)

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB_RECURSE tables LIST_DIRECTORIES false ${DIR}/*.DB)
  if(NOT tables)
    message(FATAL_ERROR "no tables under ${DIR}")
  endif()
  set(failures "")
  foreach(table IN LISTS tables)
    set(log ${DIR}/valgrind.log)
    execute_process(COMMAND ${VALGRIND} ${PDX_VALGRIND_ARGS} --log-file=${log} ${PDXCAT} ${table}
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    file(READ ${log} report)
    if(NOT report MATCHES "ERROR SUMMARY: 0 errors")
      string(APPEND failures "${table}: valgrind found errors\n${report}\n")
    elseif(NOT status MATCHES "^[0-4]$")
      string(APPEND failures "${table}: pdxcat ended with \"${status}\"\n")
    endif()
  endforeach()
  list(LENGTH tables count)
  if(failures)
    message(FATAL_ERROR "${failures}")
  endif()
  message(STATUS "${count} tables, no valgrind error")
  return()
endif()

if(PDX_SANITIZE OR PDX_M32 OR PDX_BUILD_FUZZ OR NOT TARGET pdxcat)
  return()
endif()
find_program(PDX_VALGRIND valgrind)
if(NOT PDX_VALGRIND)
  message(STATUS "valgrind not found: pdxcat is not run under valgrind")
  return()
endif()

set(PDX_SAMPLE ${PROJECT_SOURCE_DIR}/samples/parts.db)
if(EXISTS ${PDX_SAMPLE})
  foreach(form "csv;--format;csv" "table;--format;table" "jsonl;--format;jsonl;--offsets" "info;--info")
    list(POP_FRONT form name)
    add_test(NAME valgrind_sample_${name}
             COMMAND ${PDX_VALGRIND} ${PDX_VALGRIND_ARGS} $<TARGET_FILE:pdxcat> ${form} ${PDX_SAMPLE})
  endforeach()
endif()

set(PDX_CATALOGUE_DIR ${CMAKE_CURRENT_BINARY_DIR}/bad-files)
add_test(NAME valgrind_write_bad_files COMMAND pdx_fuzz_seeds files ${PDX_CATALOGUE_DIR})
set_tests_properties(valgrind_write_bad_files PROPERTIES FIXTURES_SETUP pdx_bad_files)
add_test(NAME valgrind_bad_files
         COMMAND ${CMAKE_COMMAND} -DVALGRIND=${PDX_VALGRIND} -DPDXCAT=$<TARGET_FILE:pdxcat>
                 -DDIR=${PDX_CATALOGUE_DIR} -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(valgrind_bad_files PROPERTIES FIXTURES_REQUIRED pdx_bad_files)
