# The library exports exactly the names in exported_symbols.txt.  Included by
# tests/CMakeLists.txt it adds the test; the test runs this same file as a
# script (cmake -P) that lists the library's defined dynamic symbols with nm
# (with -DOBJDUMP=... instead, a DLL's export table) and compares them with
# the checked-in list.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  find_program(PDX_NM NAMES ${CMAKE_NM} nm REQUIRED)
  add_test(NAME exported_symbols
    COMMAND ${CMAKE_COMMAND} -DNM=${PDX_NM} -DLIB=$<TARGET_FILE:pdxfilter>
            -DEXPECTED=${CMAKE_CURRENT_LIST_DIR}/exported_symbols.txt -P ${CMAKE_CURRENT_LIST_FILE})
  return()
endif()

if(OBJDUMP)
  set(lister ${OBJDUMP} -p)
  # The name pointer table's lines: "\t[   N] name".
  set(pattern "^\t\\[ *[0-9]+\\] ([^ ]+)$")
else()
  set(lister ${NM} -D --defined-only)
  # "address type name"; a version suffix (name@VER) is not part of the name.
  set(pattern "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
endif()
execute_process(COMMAND ${lister} ${LIB} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${lister} ${LIB} failed: ${status}")
endif()

set(actual "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "${pattern}")
    list(APPEND actual "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES actual)
list(SORT actual)

file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
list(SORT expected)

set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  list(JOIN missing " " missing)
  list(JOIN extra " " extra)
  message(FATAL_ERROR "exported names differ from ${EXPECTED}\n  missing: ${missing}\n  extra: ${extra}")
endif()
list(LENGTH actual count)
message(STATUS "${count} exported names, as listed")
