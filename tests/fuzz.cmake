# The fuzz targets without libFuzzer: each replays its committed corpus, so
# that every input a fuzzer ever found stays a test in every build.  The
# catalogue of bad files goes into the unit tests, and the seed tool writes
# the corpus (pdx_fuzz_seeds corpus fuzz/corpus) and the catalogue as files.
set(PDX_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)

add_library(pdx_fuzz_host STATIC ${PDX_FUZZ_DIR}/fuzz_host.cpp ${PDX_FUZZ_DIR}/bad_files.cpp)
target_include_directories(pdx_fuzz_host PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(pdx_fuzz_host PUBLIC pdxfilter pdx_fixture)
target_compile_options(pdx_fuzz_host PRIVATE ${PDX_WARNINGS})
if(TARGET pdx_unit_tests)
  target_link_libraries(pdx_unit_tests PRIVATE pdx_fuzz_host)
endif()

foreach(target table cells)
  add_executable(pdx_replay_${target} ${PDX_FUZZ_DIR}/${target}_fuzzer.cpp ${PDX_FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(pdx_replay_${target} PRIVATE pdx_fuzz_host)
  target_compile_options(pdx_replay_${target} PRIVATE ${PDX_WARNINGS})
  add_test(NAME fuzz_corpus_${target} COMMAND pdx_replay_${target} ${PDX_FUZZ_DIR}/corpus/${target})
endforeach()

add_executable(pdx_replay_siblings ${PDX_FUZZ_DIR}/siblings_fuzzer.cpp ${PDX_FUZZ_DIR}/replay_main.cpp)
target_link_libraries(pdx_replay_siblings PRIVATE pdx_host_layer)
target_compile_options(pdx_replay_siblings PRIVATE ${PDX_WARNINGS})
add_test(NAME fuzz_corpus_siblings COMMAND pdx_replay_siblings ${PDX_FUZZ_DIR}/corpus/siblings)

add_executable(pdx_fuzz_seeds ${PDX_FUZZ_DIR}/make_seeds.cpp)
target_link_libraries(pdx_fuzz_seeds PRIVATE pdx_fuzz_host)
target_compile_options(pdx_fuzz_seeds PRIVATE ${PDX_WARNINGS})
