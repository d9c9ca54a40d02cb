# Shared build rules: language levels, sanitizers, and the helpers every directory uses to
# declare libraries, tests, fuzz targets and benchmarks.
include_guard(GLOBAL)

set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

add_compile_options(-Wall -Wextra -Wno-unused-parameter -fno-omit-frame-pointer -g)

if(SV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SV_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=vptr)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
elseif(SV_SANITIZER STREQUAL "address")
  # vptr checks are off: the driver is built without RTTI and its objects cross into tests.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-sanitize=vptr)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
elseif(SV_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()

find_package(GTest REQUIRED)
include(GoogleTest)
find_package(Threads REQUIRED)
find_package(benchmark QUIET)

# Aggregate targets: the ThreadSanitizer and fuzz flavours build only what they run.
if(NOT TARGET sv_tsan_tests)
  add_custom_target(sv_tsan_tests)
  add_custom_target(sv_fuzzers)
endif()

# sv_kernel_style(<target>)
# Kernel-style C++17 for driver code: no exceptions, no RTTI.
function(sv_kernel_style target)
  set_target_properties(${target} PROPERTIES CXX_STANDARD 17)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# sv_add_gtest(<name> SOURCES <files...> [DEPS <targets...>] [TSAN] [LABELS <labels...>])
# A GoogleTest executable registered with CTest, one CTest test per test case.
# TSAN: the suite exercises threads and also runs in the ThreadSanitizer build.
function(sv_add_gtest name)
  cmake_parse_arguments(ARG "TSAN" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(SV_FUZZ)
    return()
  endif()
  if(SV_SANITIZER STREQUAL "thread" AND NOT ARG_TSAN)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(labels ${ARG_LABELS})
  if(ARG_TSAN)
    list(APPEND labels tsan)
    add_dependencies(sv_tsan_tests ${name})
  endif()
  if(NOT labels)
    set(labels unit)
  endif()
  # gtest_discover_tests flattens a list-valued property, so several labels travel as one
  # comma-joined label; ctest -L takes a regular expression and still finds each name.
  string(JOIN "," labels ${labels})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()

# sv_add_fuzz(<name> SOURCES <files...> [DEPS <targets...>] [SEEDS <dir>])
# A libFuzzer target; in the fuzz build it is run for a bounded time as a CTest test,
# starting from the seed folder.
function(sv_add_fuzz name)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;DEPS" ${ARGN})
  if(NOT SV_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(sv_fuzzers ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(seeds "")
  if(ARG_SEEDS)
    set(seeds ${ARG_SEEDS})
  endif()
  add_test(NAME fuzz.${name}
           COMMAND ${CMAKE_COMMAND} -E env ${CMAKE_SOURCE_DIR}/tools/ci/run_fuzzer.sh
                   $<TARGET_FILE:${name}> ${work} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# sv_add_benchmark(<name> SOURCES <files...> [DEPS <targets...>])
# A Google Benchmark executable; the test build runs it briefly to prove it works, not to time it.
function(sv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(SV_FUZZ OR SV_SANITIZER STREQUAL "thread" OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} sv_paired_benchmark benchmark::benchmark
                                          Threads::Threads)
  add_test(NAME bench.${name} COMMAND ${name} --benchmark_min_time=0.001)
  # A benchmark that stops (its product and reference disagree, its set-up failed) exits 0 all
  # the same: its report line fails the test.
  set_tests_properties(bench.${name} PROPERTIES LABELS bench TIMEOUT 300
                       FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
endfunction()

# sv_add_subdirectories_below(<dir>)
# Adds every folder below <dir> (at any depth) that holds a CMakeLists.txt, in path order. A folder's own
# CMakeLists.txt never adds its children, so that parallel work can add folders without editing a parent.
function(sv_add_subdirectories_below dir)
  file(GLOB_RECURSE lists RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file ${lists})
    get_filename_component(sub ${list_file} DIRECTORY)
    if(NOT sub MATCHES "(^|/)(node_modules|build)(/|$)")
      add_subdirectory(${dir}/${sub} ${CMAKE_CURRENT_BINARY_DIR}/${sub})
    endif()
  endforeach()
endfunction()
