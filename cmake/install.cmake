# Installation: the library with its header, pdxcat with its man page, the
# host guide, a pkg-config file, a CMake package (pdxfilter::pdxfilter) and
# the Python package.
#
# The library goes to <prefix>/lib unless CMAKE_INSTALL_LIBDIR says otherwise:
# pdxcat looks for it in ../lib beside its own directory, and GNUInstallDirs
# would pick lib64 or lib/<multiarch> on some systems and prefixes.  Under
# /usr (the Debian package) it goes to the multiarch directory, as Debian's
# libraries do; pdxcat then finds it through the system's loader.
set(PDX_SYSTEM_PACKAGE OFF)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(PDX_SYSTEM_PACKAGE ON)
endif()
if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(pdx_default_libdir lib)
  if(PDX_SYSTEM_PACKAGE AND CMAKE_LIBRARY_ARCHITECTURE)
    set(pdx_default_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  set(CMAKE_INSTALL_LIBDIR ${pdx_default_libdir} CACHE PATH "Object code libraries (lib: where pdxcat looks)")
endif()
# GNUInstallDirs changes the cached value by itself when a later configure
# moves the prefix to /usr; a value given on the command line stays.
set(pdx_libdir "${CMAKE_INSTALL_LIBDIR}")
include(GNUInstallDirs)
set_property(CACHE CMAKE_INSTALL_LIBDIR PROPERTY VALUE "${pdx_libdir}")
include(CMakePackageConfigHelpers)

set(PDX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pdxfilter)

install(TARGETS pdxfilter EXPORT pdxfilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/pdxfilter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(PDX_SYSTEM_PACKAGE)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# pkg-config: the prefix is found from the .pc file's own place, so that the
# tree works wherever it is installed (cmake --install --prefix, DESTDIR);
# a system package names its paths as they are (no "pkgconfig/../.."), so
# that pkg-config leaves out the system's own directories.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR PDX_SYSTEM_PACKAGE)
  set(PDX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH PDX_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  set(PDX_PC_PREFIX "\${pcfiledir}/${PDX_PC_UP}")
  string(REGEX REPLACE "/$" "" PDX_PC_PREFIX "${PDX_PC_PREFIX}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(PDX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(PDX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/pdxfilter.pc.in ${PROJECT_BINARY_DIR}/pdxfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pdxfilter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake package: find_package(pdxfilter) gives pdxfilter::pdxfilter.
install(EXPORT pdxfilterTargets NAMESPACE pdxfilter:: DESTINATION ${PDX_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pdxfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pdxfilterConfig.cmake INSTALL_DESTINATION ${PDX_CMAKE_PACKAGE_DIR})
# The soname carries the major version: hosts built for 0.x load any 0.y.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pdxfilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pdxfilterConfig.cmake ${PROJECT_BINARY_DIR}/pdxfilterConfigVersion.cmake
  DESTINATION ${PDX_CMAKE_PACKAGE_DIR})

# The Python package under the prefix's site directory, in the layout of
# Python's posix_prefix scheme (lib/python3.X/site-packages, where pip
# install --prefix puts packages); under /usr, where Debian's python3 looks
# (its deb_system scheme: lib/python3/dist-packages), so that the .deb's
# package imports.  _installed.py tells the package where the library lies,
# relative to itself, so that the tree may move.
find_program(PDX_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(PDX_PYTHON NAMES python3)
set(pdx_python_site "")
if(PDX_PYTHON)
  execute_process(COMMAND ${PDX_PYTHON} -c
    "import sysconfig; s = 'deb_system' if '${CMAKE_INSTALL_PREFIX}' == '/usr' and 'deb_system' in sysconfig.get_scheme_names() else 'posix_prefix'; print(sysconfig.get_path('purelib', s, {'base': '', 'platbase': ''}).lstrip('/'))"
    OUTPUT_VARIABLE pdx_python_site OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(PDX_PYTHON_SITE_DIR "${pdx_python_site}" CACHE PATH
  "Where the Python package pdxfilter is installed, under the prefix (empty: not installed)")
if(PDX_PYTHON_SITE_DIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pdx_package_to_lib "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH pdx_package_to_lib "/${PDX_PYTHON_SITE_DIR}/pdxfilter" "/${CMAKE_INSTALL_LIBDIR}")
    string(REGEX REPLACE "/$" "" pdx_package_to_lib "${pdx_package_to_lib}")
  endif()
  set(pdx_installed_py "\"\"\"Installed beside the package: the library, from this directory.\"\"\"\n")
  string(APPEND pdx_installed_py "LIBRARY = \"${pdx_package_to_lib}/libpdxfilter.so.${PROJECT_VERSION_MAJOR}\"\n")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/python/_installed.py CONTENT "${pdx_installed_py}")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/pdxfilter/ DESTINATION ${PDX_PYTHON_SITE_DIR}/pdxfilter
    FILES_MATCHING PATTERN "*.py" PATTERN __pycache__ EXCLUDE)
  install(FILES ${PROJECT_BINARY_DIR}/python/_installed.py DESTINATION ${PDX_PYTHON_SITE_DIR}/pdxfilter)
else()
  message(STATUS "No python3 found: the Python package is not installed (set PDX_PYTHON_SITE_DIR)")
endif()

# pdxcat is defined in pdxcat/, which is added after this file runs.
function(pdx_install_pdxcat)
  if(TARGET pdxcat)
    install(TARGETS pdxcat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Beside pdxcat, where --serve looks for it.
    if(TARGET pdxcat-serve)
      install(TARGETS pdxcat-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    if(PDX_SYSTEM_PACKAGE)
      # Debian's man pages are gzipped (-n: no name or time, the same bytes every build).
      find_program(PDX_GZIP gzip REQUIRED)
      add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/pdxcat.1.gz
        COMMAND ${PDX_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/pdxcat.1 > ${PROJECT_BINARY_DIR}/pdxcat.1.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/pdxcat.1 VERBATIM)
      add_custom_target(pdx_man_page ALL DEPENDS ${PROJECT_BINARY_DIR}/pdxcat.1.gz)
      install(FILES ${PROJECT_BINARY_DIR}/pdxcat.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      install(FILES ${PROJECT_SOURCE_DIR}/docs/pdxcat.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endif()
endfunction()
cmake_language(DEFER CALL pdx_install_pdxcat)
