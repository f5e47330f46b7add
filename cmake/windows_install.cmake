# Installation on Windows, the layout of the .zip that cpack makes: pdxcat.exe
# and the 64-bit pdxfilter.dll side by side (pdxcat loads the DLL from beside
# itself), the SQLite extension pdxfilter_sqlite.dll beside them, the 32-bit
# DLLs in x86/ (PDX_WINDOWS_X86_DLL names the library, from a build with
# cmake/mingw-i686.cmake), the header in include/, and the manual as
# text.  A host that links the DLL finds its import library in lib/.
install(TARGETS pdxfilter RUNTIME DESTINATION . ARCHIVE DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/pdxfilter.h DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-guide.md DESTINATION doc)

set(PDX_WINDOWS_X86_DLL "" CACHE FILEPATH "The 32-bit pdxfilter.dll, packed into x86/ of the .zip")
if(PDX_WINDOWS_X86_DLL)
  install(FILES ${PDX_WINDOWS_X86_DLL} DESTINATION x86)
  # And the SQLite extension built beside it, where that build had SQLite.
  cmake_path(REPLACE_FILENAME PDX_WINDOWS_X86_DLL pdxfilter_sqlite.dll OUTPUT_VARIABLE pdx_x86_sqlite_ext)
  if(EXISTS ${pdx_x86_sqlite_ext})
    install(FILES ${pdx_x86_sqlite_ext} DESTINATION x86)
  endif()
endif()

# The man page as plain text with Windows line ends, made with groff.
find_program(PDX_GROFF groff)
if(PDX_GROFF)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/pdxcat.txt
    COMMAND sh -c "\"${PDX_GROFF}\" -man -Tascii -P-cbou \"$0\" | sed 's/$/\\r/' > \"$1\""
            ${PROJECT_SOURCE_DIR}/docs/pdxcat.1 ${PROJECT_BINARY_DIR}/pdxcat.txt
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/pdxcat.1 VERBATIM)
  add_custom_target(pdx_manual_text ALL DEPENDS ${PROJECT_BINARY_DIR}/pdxcat.txt)
  install(FILES ${PROJECT_BINARY_DIR}/pdxcat.txt DESTINATION .)
else()
  message(STATUS "groff not found: the .zip has no pdxcat.txt")
endif()

function(pdx_install_pdxcat)
  if(TARGET pdxcat)
    install(TARGETS pdxcat RUNTIME DESTINATION .)
  endif()
endfunction()
cmake_language(DEFER CALL pdx_install_pdxcat)
