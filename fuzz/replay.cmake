# The fuzz targets in the main build: each one linked with fuzz/replaymain.cpp (no
# libFuzzer, no sanitizers) against brenvo_core, so that a change of the code they fuzz
# that breaks them breaks the build. They are not tests (nothing is registered with
# ctest); build/fuzz/<target> FILE... replays inputs, such as a crash input of
# scripts/fuzz.sh or a seed corpus folder.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

# The targets use libFuzzer's FuzzedDataProvider.h, a header of clang's runtime package
# (libclang-rt-dev). Only that header is copied into the build: clang's include folder
# holds compiler headers of its own that g++ must not see.
# -DBRENVO_FUZZED_DATA_PROVIDER=PATH names another copy.
if(NOT BRENVO_FUZZED_DATA_PROVIDER)
  file(GLOB _brenvo_fdp_candidates
    /usr/lib/llvm-*/lib/clang/*/include/fuzzer/FuzzedDataProvider.h
    /usr/lib/clang/*/include/fuzzer/FuzzedDataProvider.h
    /usr/local/lib/clang/*/include/fuzzer/FuzzedDataProvider.h)
  if(_brenvo_fdp_candidates)
    list(SORT _brenvo_fdp_candidates COMPARE NATURAL ORDER DESCENDING)
    list(GET _brenvo_fdp_candidates 0 BRENVO_FUZZED_DATA_PROVIDER)
  endif()
endif()

if(NOT BRENVO_FUZZED_DATA_PROVIDER)
  message(WARNING "Fuzz targets not built: fuzzer/FuzzedDataProvider.h not found "
                  "(Debian package libclang-rt-dev; scripts/setup.sh installs it).")
  return()
endif()

set(_brenvo_fuzz_include ${CMAKE_BINARY_DIR}/fuzz/include)
configure_file(${BRENVO_FUZZED_DATA_PROVIDER} ${_brenvo_fuzz_include}/fuzzer/FuzzedDataProvider.h COPYONLY)

foreach(t IN LISTS BRENVO_FUZZ_TARGETS)
  add_executable(${t} ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzzcommon.h
                      ${CMAKE_CURRENT_LIST_DIR}/replaymain.cpp)
  target_include_directories(${t} SYSTEM PRIVATE ${_brenvo_fuzz_include})
  target_link_libraries(${t} PRIVATE brenvo_core)
  target_compile_options(${t} PRIVATE ${BRENVO_WARNINGS})
  set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
