# Shared compile settings for every target of the project.
add_library(tavrin_options INTERFACE)
target_compile_options(tavrin_options INTERFACE -Wall -Wextra)
target_include_directories(tavrin_options INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(tavrin_options INTERFACE -O2 -march=x86-64-v2)
  target_compile_definitions(tavrin_options INTERFACE NDEBUG)
else()
  # SSE up to SSE4.2 is the project's baseline in every build.
  target_compile_options(tavrin_options INTERFACE -march=x86-64-v2)
endif()

if(TAVRIN_SANITIZE)
  target_compile_options(tavrin_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tavrin_options INTERFACE -fsanitize=address,undefined)
endif()
if(TAVRIN_TSAN)
  target_compile_options(tavrin_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tavrin_options INTERFACE -fsanitize=thread)
endif()

# tavrin_add_library(<name> [DEPS <targets>...])
# One static library from every .cpp below the calling folder.
function(tavrin_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # A folder that has only headers so far still builds a library.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC tavrin_options ${ARG_DEPS})
endfunction()

# tavrin_add_test_folder(<folder> [DEPS <targets>...])
# One GoogleTest program per test folder, from every *_test.cpp in it.
function(tavrin_add_test_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_fixtures.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe ${folder}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE tavrin_options ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${exe} PRIVATE
    TAVRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVRIN_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# tavrin_add_bench_folder(<folder> [DEPS <targets>...])
# One Google Benchmark program per bench folder, from every *_bench.cpp in it.
function(tavrin_add_bench_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(bench_${folder} ${sources})
  target_link_libraries(bench_${folder} PRIVATE tavrin_options ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
