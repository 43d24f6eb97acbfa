# Shared target helpers: every library, test and benchmark is declared through these.

set(TMV_WARNINGS -Wall -Wextra)
# GCC 12 reports -Wrestrict and -Warray-bounds inside the standard library's own string and vector code once it
# is inlined with optimisation (std::string's operator+, vector::insert); they name no fault of ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TMV_WARNINGS $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-restrict$<SEMICOLON>-Wno-array-bounds>)
endif()

# Log, fatal and assertion messages name a source by its path in the tree, whatever the checkout's folder.
# ccache (with CCACHE_BASEDIR) names sources relative to the build folder.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
file(RELATIVE_PATH TMV_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" TMV_SOURCE_FROM_BUILD "${TMV_SOURCE_FROM_BUILD}")
if(TMV_SOURCE_FROM_BUILD)
  add_compile_options(-fmacro-prefix-map=${TMV_SOURCE_FROM_BUILD}/=)
endif()

if(TMV_SANITIZE)
  # The sanitizers bring their own malloc: the engine's malloc interposition is switched off. Every report ends
  # the program, so a test or a fuzz run with undefined behaviour fails rather than printing a line and passing.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_definitions(TMV_NO_MALLOC_INTERPOSE=1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The list is named relative to the build folder, where Ninja runs the compiler, so that the command line is
    # the same in every checkout and ccache finds the objects another checkout compiled; ccache does not read the
    # list, so its hash goes on the command line and a changed list compiles afresh.
    set(ignore ${CMAKE_SOURCE_DIR}/cmake/sanitizerIgnore.txt)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ignore})
    file(SHA1 ${ignore} ignore_sha1)
    if(TMV_SOURCE_FROM_BUILD)
      add_compile_options(-fsanitize-ignorelist=${TMV_SOURCE_FROM_BUILD}/cmake/sanitizerIgnore.txt)
    else()
      add_compile_options(-fsanitize-ignorelist=cmake/sanitizerIgnore.txt)
    endif()
    add_compile_definitions(TMV_SANITIZER_IGNORE_SHA1=${ignore_sha1})
  endif()
endif()
if(TMV_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(TMV_NO_MALLOC_INTERPOSE=1)
endif()

# tmv_library(NAME SOURCES src... [DEPS lib...] [PRIVATE_DEPS lib...] [TYPE STATIC|OBJECT|INTERFACE])
function(tmv_library name)
  cmake_parse_arguments(A "" "TYPE" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_TYPE)
    set(A_TYPE STATIC)
  endif()
  # A folder whose sources are still to come is an interface target until its first source file.
  if(NOT A_SOURCES)
    set(A_TYPE INTERFACE)
  endif()
  if(A_TYPE STREQUAL "INTERFACE")
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tamroInclude ${A_DEPS})
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    return()
  endif()
  add_library(${name} ${A_TYPE} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TMV_WARNINGS})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC tamroInclude ${A_DEPS})
  if(A_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_DEPS})
  endif()
endfunction()

# tmv_test(NAME SOURCES src... [DEPS lib...] [PREFIX text]): one GoogleTest executable, its cases registered with
# CTest (their names preceded by PREFIX when given).
function(tmv_test name)
  if(NOT TMV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "PREFIX" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TMV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${A_PREFIX}" PROPERTIES TIMEOUT 300 ${A_PROPERTIES})
endfunction()

# tmv_bench(NAME SOURCES src... [DEPS lib...]): one Google Benchmark executable.
function(tmv_bench name)
  if(NOT TMV_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# tmv_fuzz_dir(DIR WHAT): adds the folder of libFuzzer targets when TMV_BUILD_FUZZ is on; they need clang and the
# sanitizer build (-DTMV_SANITIZE=ON).
function(tmv_fuzz_dir dir what)
  if(NOT TMV_BUILD_FUZZ)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TMV_SANITIZE)
    add_subdirectory(${dir})
  else()
    message(STATUS "${what} fuzz targets need clang and -DTMV_SANITIZE=ON; not built")
  endif()
endfunction()

# tmv_fuzz(NAME SOURCES src... DEPS lib... SEEDS dir [OPTIONS flag...]): one libFuzzer target, and a short run of
# it over its seeds as a test. New inputs go to a scratch folder in the build tree; the checked-in seeds are only
# read. OPTIONS are the target's own libFuzzer flags (an input length cap, say).
set(TMV_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz test runs")
function(tmv_fuzz name)
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;DEPS;OPTIONS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TMV_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/corpus_${name})
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${TMV_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 ${A_OPTIONS} ${scratch}
      ${A_SEEDS})
  # The run's own limit plus room for loading the seeds and the last input, so a long run is not cut by ctest.
  math(EXPR limit "${TMV_FUZZ_SECONDS} + 300")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit})
endfunction()
