# What a host developer does: run the minimal host, install into a scratch
# prefix, and build the minimal host against the installed tree through
# pkg-config and through find_package.  The host builds get the options the
# whole build is compiled and linked with (-m32, sanitizers), so that they
# can load the library of this build.
set(PDX_HOST_CHECK ${CMAKE_CURRENT_BINARY_DIR}/host-check)
find_program(PDX_PKG_CONFIG pkg-config)
separate_arguments(pdx_host_compile UNIX_COMMAND "${CMAKE_C_FLAGS}")
get_directory_property(pdx_dir_compile DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
list(APPEND pdx_host_compile ${pdx_dir_compile})
get_directory_property(pdx_host_link DIRECTORY ${PROJECT_SOURCE_DIR} LINK_OPTIONS)
list(APPEND pdx_host_compile ${pdx_host_link})
list(REMOVE_DUPLICATES pdx_host_compile)
list(JOIN pdx_host_compile " " pdx_host_flags)

# The test tables: the sample table, and one that pages (250 records), with
# what the host prints for the whole table and for the table after one
# record read by its offset.
add_executable(pdx_paging_table install/paging_table.cpp)
target_link_libraries(pdx_paging_table PRIVATE pdx_fixture)
target_compile_options(pdx_paging_table PRIVATE ${PDX_WARNINGS})
set(pdx_tables ${PDX_HOST_CHECK}/tables)
set(pdx_host_cases ${PROJECT_SOURCE_DIR}/samples/parts.db - ${CMAKE_CURRENT_SOURCE_DIR}/install/parts.tsv
  ${pdx_tables}/paging.db - ${pdx_tables}/paging.tsv
  ${pdx_tables}/paging.db ${pdx_tables}/paging.offset ${pdx_tables}/paging-reread.tsv)
add_test(NAME host.paging_table COMMAND pdx_paging_table ${pdx_tables})
set_tests_properties(host.paging_table PROPERTIES FIXTURES_SETUP pdx_host_tables)

# The GDAL plugin's directory under the prefix, when the build has the
# plugin; GDAL's ogrinfo loads it there unless the plugin is sanitized.
set(pdx_gdal_plugin_dir "")
set(pdx_ogrinfo "")
if(PDX_HAVE_GDAL)
  set(pdx_gdal_plugin_dir ${PDX_GDAL_PLUGIN_DIR})
  find_program(PDX_OGRINFO ogrinfo)
  if(PDX_OGRINFO AND NOT PDX_SANITIZE)
    set(pdx_ogrinfo ${PDX_OGRINFO})
  endif()
endif()

# The sqlite3 shell loads the installed extension, unless the extension is
# sanitized or 32-bit.
set(pdx_sqlite3 "")
if(PDX_HAVE_SQLITE_EXT AND NOT PDX_SANITIZE AND NOT PDX_M32)
  find_program(PDX_SQLITE3_SHELL sqlite3)
  if(PDX_SQLITE3_SHELL)
    set(pdx_sqlite3 ${PDX_SQLITE3_SHELL})
  endif()
endif()

function(pdx_host_check name step)
  string(REPLACE ";" "\\;" cases "${pdx_host_cases}")
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DSTEP=${step} -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DWORK_DIR=${PDX_HOST_CHECK} -DCASES=${cases} -DHOST=$<TARGET_FILE:minimal_host>
    -DC_COMPILER=${CMAKE_C_COMPILER} -DHOST_FLAGS=${pdx_host_flags} -DPKG_CONFIG=${PDX_PKG_CONFIG}
    -DGENERATOR=${CMAKE_GENERATOR} -DVERSION=${PROJECT_VERSION} -DPDXCAT=$<TARGET_EXISTS:pdxcat>
    -DGDAL_PLUGIN_DIR=${pdx_gdal_plugin_dir} -DOGRINFO=${pdx_ogrinfo}
    -DSQLITE_EXT=$<TARGET_EXISTS:pdxfilter_sqlite> -DSQLITE3=${pdx_sqlite3}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check.cmake)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "pdx_host_tables;${ARGN}")
endfunction()

pdx_host_check(host.minimal_host run)
pdx_host_check(install.tree install)
set_tests_properties(install.tree PROPERTIES FIXTURES_SETUP pdx_installed)
pdx_host_check(install.pkg_config pkg-config pdx_installed)
pdx_host_check(install.find_package find-package pdx_installed)
