# cpack: a Debian package from a Linux build configured for /usr, a .zip from
# a Windows build (see the README):
#   cmake -S . -B out/deb -DCMAKE_INSTALL_PREFIX=/usr && cmake --build out/deb -j8
#   cd out/deb && cpack            (pdxfilter_<version>_<arch>.deb)
set(CPACK_PACKAGE_NAME pdxfilter)
set(CPACK_PACKAGE_VENDOR "pdxfilter")
set(CPACK_PACKAGE_CONTACT "pdxfilter developers <pdxfilter@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Paradox table input filter for document viewers, and pdxcat")
set(CPACK_PACKAGE_DESCRIPTION "A shared library that reads Paradox tables (versions 3 to 7) for a host program, \
with pdxcat, which prints them as text, CSV or JSON lines or writes them into SQLite, and a Python package.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME pdxfilter-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # Depends from the programs' own libraries (dpkg-shlibdeps); the library's
  # shlibs file and the ldconfig trigger.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas")
  # Python leaves __pycache__ beside the package's modules once root imports
  # it; dpkg knows nothing of it, so the package's prerm takes it away.
  if(PDX_PYTHON_SITE_DIR)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/prerm CONTENT "#!/bin/sh
set -e
rm -rf '${CMAKE_INSTALL_PREFIX}/${PDX_PYTHON_SITE_DIR}/pdxfilter/__pycache__'
" @ONLY)
    file(CHMOD ${PROJECT_BINARY_DIR}/debian/prerm PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/prerm)
  endif()
  # The GDAL plugin, where it is built, in a package of its own beside the
  # library's, so that pdxfilter does not pull in GDAL: pdxfilter-gdal.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME pdxfilter)
  if(TARGET gdal_PARADOX)
    list(APPEND CPACK_COMPONENTS_ALL gdal)
    set(CPACK_DEBIAN_GDAL_PACKAGE_NAME pdxfilter-gdal)
    set(CPACK_DEBIAN_GDAL_PACKAGE_DEPENDS "pdxfilter (= ${PROJECT_VERSION})")
    # dpkg-shlibdeps finds the plugin's libpdxfilter.so.0 in the build tree.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
    set(CPACK_DEBIAN_GDAL_PACKAGE_SECTION science)
    set(CPACK_DEBIAN_GDAL_DESCRIPTION "OGR driver PARADOX: GDAL and QGIS read Paradox tables through pdxfilter")
    if(PDX_SYSTEM_PACKAGE)
      install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pdxfilter-gdal
        COMPONENT gdal)
    endif()
  endif()
endif()
include(CPack)
