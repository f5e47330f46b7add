# The text decoder's view of every code page, which the Windows build's must
# equal (tests/windows, under Wine).
add_executable(pdx_code_page_dump ${PROJECT_SOURCE_DIR}/tests/host/code_page_dump.cpp
  ${PROJECT_SOURCE_DIR}/host/values.cpp ${PROJECT_SOURCE_DIR}/host/code_page_tables.cpp
  ${PROJECT_SOURCE_DIR}/host/${PDX_CODE_PAGE_SOURCE})
target_include_directories(pdx_code_page_dump PRIVATE ${PROJECT_SOURCE_DIR}/host)
target_compile_options(pdx_code_page_dump PRIVATE ${PDX_WARNINGS})
