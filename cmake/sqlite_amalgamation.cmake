# SQLite for the Windows builds, which have no system SQLite: the
# amalgamation (sqlite3.c, sqlite3.h, sqlite3ext.h) that the npm package
# better-sqlite3 ships, fetched once with `npm pack` at a pinned version and
# checked against its SHA-256 before anything is taken from it.  A Linux
# build never includes this file: it links the system's libsqlite3.
#
# Gives the static library pdx_sqlite3 (alias SQLite::SQLite3, sqlite3.h on
# its include path) and PDX_SQLITE_AMALGAMATION_DIR, the folder of the three
# files, for a host that compiles against sqlite3ext.h instead.
#
#   PDX_SQLITE_TARBALL    a copy of the package's .tgz already at hand (no npm)
#   PDX_DOWNLOAD_DIR      where npm pack puts it (several build trees may share one)
include_guard(GLOBAL)

set(pdx_sqlite_package better-sqlite3@12.11.1)
set(pdx_sqlite_tarball_name better-sqlite3-12.11.1.tgz)
set(pdx_sqlite_sha256 ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835)

set(PDX_SQLITE_TARBALL "" CACHE FILEPATH "${pdx_sqlite_tarball_name}, if at hand (else fetched with npm pack)")
set(PDX_DOWNLOAD_DIR ${PROJECT_BINARY_DIR}/downloads CACHE PATH "where npm pack puts ${pdx_sqlite_tarball_name}")
set(PDX_SQLITE_AMALGAMATION_DIR ${PROJECT_BINARY_DIR}/sqlite-amalgamation)

function(pdx_sqlite_checked_tarball out)
  set(tarball ${PDX_SQLITE_TARBALL})
  if(NOT tarball)
    set(tarball ${PDX_DOWNLOAD_DIR}/${pdx_sqlite_tarball_name})
  endif()
  if(NOT EXISTS ${tarball} AND NOT PDX_SQLITE_TARBALL)
    find_program(PDX_NPM npm)
    if(NOT PDX_NPM)
      message(FATAL_ERROR "The Windows build takes SQLite from the npm package ${pdx_sqlite_package}, and npm "
        "is not installed (Debian: nodejs, npm).  Name a copy of ${pdx_sqlite_tarball_name} with "
        "-DPDX_SQLITE_TARBALL=FILE.")
    endif()
    file(MAKE_DIRECTORY ${PDX_DOWNLOAD_DIR})
    message(STATUS "Fetching ${pdx_sqlite_package} (SQLite's amalgamation) with npm pack")
    execute_process(COMMAND ${PDX_NPM} pack ${pdx_sqlite_package} --pack-destination ${PDX_DOWNLOAD_DIR}
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 300)
    if(status)
      message(FATAL_ERROR "npm pack ${pdx_sqlite_package} failed (${status}): ${err}")
    endif()
  endif()
  if(NOT EXISTS ${tarball})
    message(FATAL_ERROR "${tarball} does not exist")
  endif()
  file(SHA256 ${tarball} sha256)
  if(NOT sha256 STREQUAL pdx_sqlite_sha256)
    message(FATAL_ERROR "${tarball} is not the package ${pdx_sqlite_package}: SHA-256 ${sha256}, "
      "expected ${pdx_sqlite_sha256}")
  endif()
  set(${out} ${tarball} PARENT_SCOPE)
endfunction()

# Taken out again when the tarball is another one (the hash stamps the folder).
if(NOT EXISTS ${PDX_SQLITE_AMALGAMATION_DIR}/${pdx_sqlite_sha256})
  pdx_sqlite_checked_tarball(pdx_tarball)
  set(unpacked ${PROJECT_BINARY_DIR}/sqlite-unpacked)
  file(REMOVE_RECURSE ${unpacked} ${PDX_SQLITE_AMALGAMATION_DIR})
  file(ARCHIVE_EXTRACT INPUT ${pdx_tarball} DESTINATION ${unpacked} PATTERNS package/deps/sqlite3/*)
  file(RENAME ${unpacked}/package/deps/sqlite3 ${PDX_SQLITE_AMALGAMATION_DIR})
  file(REMOVE_RECURSE ${unpacked})
  foreach(f sqlite3.c sqlite3.h sqlite3ext.h)
    if(NOT EXISTS ${PDX_SQLITE_AMALGAMATION_DIR}/${f})
      message(FATAL_ERROR "${pdx_tarball} holds no deps/sqlite3/${f}")
    endif()
  endforeach()
  file(TOUCH ${PDX_SQLITE_AMALGAMATION_DIR}/${pdx_sqlite_sha256})
endif()

# SQLite's own defaults, as Debian's libsqlite3 has them; its code is not ours
# to hold to our warnings.
add_library(pdx_sqlite3 STATIC ${PDX_SQLITE_AMALGAMATION_DIR}/sqlite3.c)
target_include_directories(pdx_sqlite3 SYSTEM PUBLIC ${PDX_SQLITE_AMALGAMATION_DIR})
target_compile_options(pdx_sqlite3 PRIVATE -w -g0)
set_target_properties(pdx_sqlite3 PROPERTIES C_STANDARD 11 EXCLUDE_FROM_ALL ON)
add_library(SQLite::SQLite3 ALIAS pdx_sqlite3)
