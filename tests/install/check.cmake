# The host developer's path, one step per test (cmake -P, STEP=...):
#   run          the minimal host of the build on the test tables
#   install      cmake --install into a scratch prefix, check what lies where,
#                and run the installed pdxcat, which must find its library
#   pkg-config   build the installed minimal_host.c with pkg-config's flags, run it
#   find-package build the installed example project with find_package, run it
# Variables: STEP, BUILD_DIR, WORK_DIR, CASES (triples: table, a file
# holding a record offset to pass as well or "-", the expected output),
# HOST (for run), C_COMPILER, HOST_FLAGS (the build's -m32 or sanitizer
# flags, blank-separated), PKG_CONFIG, GENERATOR, VERSION, PDXCAT (1 when
# the build has pdxcat), GDAL_PLUGIN_DIR (where the GDAL plugin goes,
# relative to the prefix or absolute; empty without one) and OGRINFO
# (GDAL's ogrinfo, to load the installed plugin; may be empty).

set(prefix ${WORK_DIR}/prefix)
set(docdir ${prefix}/share/doc/pdxfilter)
separate_arguments(host_flags UNIX_COMMAND "${HOST_FLAGS}")
unset(ENV{PDXFILTER})

function(run_or_fail)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Runs a host on every case and compares what it prints with the expected
# text; on a difference it keeps the output and shows the diff.
function(check_host host)
  set(cases ${CASES})
  while(cases)
    list(POP_FRONT cases table offset_file expected)
    set(offset "")
    if(NOT offset_file STREQUAL "-")
      file(READ ${offset_file} offset)
    endif()
    run_or_fail(${host} ${table} ${offset})
    file(READ ${expected} want)
    if(NOT run_output STREQUAL want)
      get_filename_component(name ${expected} NAME)
      set(got ${WORK_DIR}/${name}.${STEP}.got)
      file(WRITE ${got} "${run_output}")
      execute_process(COMMAND diff ${expected} ${got} OUTPUT_VARIABLE diff)
      string(SUBSTRING "${diff}" 0 2000 diff)
      message(FATAL_ERROR "${host} ${table}: output differs from ${expected} (kept in ${got}):\n${diff}")
    endif()
  endwhile()
endfunction()

if(STEP STREQUAL "run")
  check_host(${HOST})

elseif(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${prefix})
  run_or_fail(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  set(installed
    lib/libpdxfilter.so.${VERSION} lib/libpdxfilter.so.0 lib/libpdxfilter.so include/pdxfilter.h
    lib/pkgconfig/pdxfilter.pc lib/cmake/pdxfilter/pdxfilterConfig.cmake
    lib/cmake/pdxfilter/pdxfilterConfigVersion.cmake lib/cmake/pdxfilter/pdxfilterTargets.cmake
    share/doc/pdxfilter/host-guide.md share/doc/pdxfilter/examples/minimal_host.c
    share/doc/pdxfilter/examples/CMakeLists.txt)
  if(PDXCAT)
    list(APPEND installed bin/pdxcat share/man/man1/pdxcat.1)
  endif()
  foreach(f IN LISTS installed)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${prefix}/${f}")
    endif()
  endforeach()
  if(PDXCAT)
    # Without --filter or PDXFILTER, pdxcat must find the installed library.
    run_or_fail(${prefix}/bin/pdxcat --version)
    if(NOT run_output MATCHES "${VERSION}")
      message(FATAL_ERROR "pdxcat --version does not name ${VERSION}:\n${run_output}")
    endif()
    file(READ ${prefix}/share/man/man1/pdxcat.1 page)
    if(NOT page MATCHES "\"pdxfilter ${VERSION}\"")
      message(FATAL_ERROR "the man page does not carry version ${VERSION}")
    endif()
    # Every option of --help has its entry in the man page.
    run_or_fail(${prefix}/bin/pdxcat --help)
    string(REGEX MATCHALL "--[a-z]+" options "${run_output}")
    list(REMOVE_DUPLICATES options)
    foreach(option IN LISTS options)
      string(REPLACE "-" "\\-" roff "${option}")
      string(FIND "${page}" "${roff}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "the man page does not describe ${option}")
      endif()
    endforeach()
    list(GET CASES 0 table)
    run_or_fail(${prefix}/bin/pdxcat --format csv ${table})
  endif()
  if(SQLITE_EXT)
    foreach(f libpdxfilter_sqlite.so pdxfilter_sqlite.so)
      if(NOT EXISTS ${prefix}/lib/${f})
        message(FATAL_ERROR "not installed: ${prefix}/lib/${f}")
      endif()
    endforeach()
    if(SQLITE3)
      # The installed extension, by the name the README gives, finds the
      # installed library.
      list(GET CASES 0 table)
      run_or_fail(${SQLITE3} -cmd ".load ${prefix}/lib/pdxfilter_sqlite"
        -cmd "CREATE VIRTUAL TABLE t USING paradox('${table}')" :memory: "SELECT count(*) FROM t")
      if(NOT run_output MATCHES "^12\n")
        message(FATAL_ERROR "sqlite3 did not read ${table} through the installed extension:\n${run_output}")
      endif()
    endif()
  endif()
  if(GDAL_PLUGIN_DIR)
    cmake_path(ABSOLUTE_PATH GDAL_PLUGIN_DIR BASE_DIRECTORY ${prefix} OUTPUT_VARIABLE plugins)
    if(NOT EXISTS ${plugins}/gdal_PARADOX.so)
      message(FATAL_ERROR "not installed: ${plugins}/gdal_PARADOX.so")
    endif()
    if(OGRINFO)
      # The installed plugin finds the installed library.
      list(GET CASES 0 table)
      set(ENV{GDAL_DRIVER_PATH} ${plugins})
      run_or_fail(${OGRINFO} -ro -so ${table})
      if(NOT run_output MATCHES "using driver `PARADOX' successful")
        message(FATAL_ERROR "ogrinfo did not open ${table} with the installed plugin:\n${run_output}")
      endif()
    endif()
  endif()

elseif(STEP STREQUAL "pkg-config")
  if(NOT PKG_CONFIG)
    message(FATAL_ERROR "pkg-config is not installed")
  endif()
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
  run_or_fail(${PKG_CONFIG} --cflags pdxfilter)
  separate_arguments(cflags UNIX_COMMAND "${run_output}")
  run_or_fail(${PKG_CONFIG} --variable=filter pdxfilter)
  string(STRIP "${run_output}" filter)
  if(NOT EXISTS ${filter})
    message(FATAL_ERROR "pkg-config's filter ${filter} does not exist")
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config)
  run_or_fail(${C_COMPILER} ${host_flags} ${cflags} "-DPDXFILTER_LIBRARY=\"${filter}\""
    ${docdir}/examples/minimal_host.c -o ${WORK_DIR}/pkg-config/minimal_host -ldl)
  check_host(${WORK_DIR}/pkg-config/minimal_host)

elseif(STEP STREQUAL "find-package")
  set(build ${WORK_DIR}/find-package)
  file(REMOVE_RECURSE ${build})
  list(JOIN host_flags " " flags)
  run_or_fail(${CMAKE_COMMAND} -S ${docdir}/examples -B ${build} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
  file(STRINGS ${build}/CMakeCache.txt found REGEX "^pdxfilter_DIR:")
  if(NOT found STREQUAL "pdxfilter_DIR:PATH=${prefix}/lib/cmake/pdxfilter")
    message(FATAL_ERROR "find_package took another pdxfilter: ${found}")
  endif()
  run_or_fail(${CMAKE_COMMAND} --build ${build})
  check_host(${build}/minimal_host)

else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
