# The public header compiled as plain C99 and C11 by a tiny C host that pins
# the shared records' layout and checks it against the library's own view.
foreach(pdx_c_std 99 11)
  add_executable(pdx_c_header_c${pdx_c_std} ${CMAKE_CURRENT_LIST_DIR}/c_header_test.c)
  set_target_properties(pdx_c_header_c${pdx_c_std} PROPERTIES
    C_STANDARD ${pdx_c_std} C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(pdx_c_header_c${pdx_c_std} PRIVATE ${PDX_WARNINGS} -pedantic-errors)
  target_link_libraries(pdx_c_header_c${pdx_c_std} PRIVATE pdxfilter)
  add_test(NAME c_header_c${pdx_c_std} COMMAND pdx_c_header_c${pdx_c_std})
endforeach()
