# Installation: the library with its header, pdxcat with its man page, the
# host guide, a pkg-config file and a CMake package (pdxfilter::pdxfilter).
#
# The library goes to <prefix>/lib unless CMAKE_INSTALL_LIBDIR says otherwise:
# pdxcat looks for it in ../lib beside its own directory, and GNUInstallDirs
# would pick lib64 or lib/<multiarch> on some systems and prefixes.

if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Object code libraries (lib: where pdxcat looks)")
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
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# pkg-config: the prefix is found from the .pc file's own place, so that the
# tree works wherever it is installed (cmake --install --prefix, DESTDIR).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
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

# pdxcat is defined in host/, which is added after this file runs.
function(pdx_install_pdxcat)
  if(TARGET pdxcat)
    install(TARGETS pdxcat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/pdxcat.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()
cmake_language(DEFER CALL pdx_install_pdxcat)
