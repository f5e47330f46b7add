# The Windows build's tests of the real tables, configured without them
# (cmake -P, from the Linux build): they report that they skipped, and read
# the folder named by -DPDX_REALDB_DIR or else the Linux build's.
#   -DSOURCE=DIR -DWORK=DIR
find_program(mingw x86_64-w64-mingw32-g++-posix)
find_program(wine NAMES wine64 wine PATHS /usr/lib/wine)
if(NOT mingw OR NOT wine)
  message("skipped: no MinGW-w64 or no Wine")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
set(empty ${WORK}/no-tables)
file(MAKE_DIRECTORY ${empty} ${WORK}/linux)
foreach(case "given" "the Linux build's")
  # A Linux build as the Windows build sees it: its cache names the tables.
  set(options -DPDX_LINUX_BUILD=${WORK}/linux)
  if(case STREQUAL "given")
    list(APPEND options -DPDX_REALDB_DIR=${empty})
    file(WRITE ${WORK}/linux/CMakeCache.txt "PDX_REALDB_DIR:PATH=${SOURCE}/../shared/realdb\n")
  else()
    file(WRITE ${WORK}/linux/CMakeCache.txt "PDX_REALDB_DIR:PATH=${empty}\n")
  endif()
  set(tree ${WORK}/windows)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${tree} --toolchain ${SOURCE}/cmake/mingw-x86_64.cmake
                          ${options}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(status)
    message(FATAL_ERROR "the Windows build (${case}) does not configure: ${err}")
  endif()
  # CI requires the real tables; here they are absent on purpose.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PDX_REALDB_REQUIRED
                          ${CMAKE_CTEST_COMMAND} --test-dir ${tree} -V -R "^windows\\.(realdb|many_jobs)$"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  foreach(wanted "windows.realdb \\(Skipped\\)" "windows.many_jobs \\(Skipped\\)"
                 "skipped: no real tables in ${empty}\n.*skipped: no real tables in ${empty}\n")
    if(status OR NOT out MATCHES "${wanted}")
      message(FATAL_ERROR "tables ${case}: exit ${status}, no match for ${wanted} in:\n${out}${err}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK})
