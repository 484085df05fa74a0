# Shared compile settings and the layered library helpers of the project.
add_library(tavrin_options INTERFACE)
target_compile_options(tavrin_options INTERFACE -Wall -Wextra -Wsuggest-override)
if(TAVRIN_WERROR)
  target_compile_options(tavrin_options INTERFACE -Werror)
endif()

# SSE up to SSE4.2 is the project's baseline in every build.
target_compile_options(tavrin_options INTERFACE -march=x86-64-v2)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  # One optimisation level: CMake's own release flags are replaced in the top CMakeLists.txt.
  target_compile_options(tavrin_options INTERFACE -O3)
  # GCC 12 at -O3 warns falsely inside libstdc++'s std::string (memcpy "may overlap").
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(tavrin_options INTERFACE -Wno-restrict)
  endif()
  target_compile_definitions(tavrin_options INTERFACE NDEBUG)
endif()

if(TAVRIN_SANITIZE)
  target_compile_options(tavrin_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tavrin_options INTERFACE -fsanitize=address,undefined)
endif()
if(TAVRIN_TSAN)
  target_compile_options(tavrin_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tavrin_options INTERFACE -fsanitize=thread)
endif()

# Layering. TAVRIN_LAYERS (top CMakeLists.txt) lists the library folders, lowest layer first. A library
# links only libraries of earlier layers, and its sources see, through an include view of symbolic links,
# only the headers of its own folder and of the libraries it links (directly or through them). Includes
# name headers from the source root ("geometry/Ray.h"), so a header outside the view does not compile.

# The folders of every library, for excluding a sub-library's folder from its parent.
function(_tavrin_layer_index folder out)
  list(FIND TAVRIN_LAYERS ${folder} index)
  if(index LESS 0)
    message(FATAL_ERROR "Folder '${folder}' is not in TAVRIN_LAYERS.")
  endif()
  set(${out} ${index} PARENT_SCOPE)
endfunction()

# Files below folder matching the globs, leaving out the sub-folders that hold libraries of their own.
function(_tavrin_folder_files folder out)
  set(globs)
  foreach(pattern IN LISTS ARGN)
    list(APPEND globs ${CMAKE_SOURCE_DIR}/${folder}/${pattern})
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${globs})
  foreach(other IN LISTS TAVRIN_LAYERS)
    string(FIND "${other}" "${folder}/" prefix)
    if(prefix EQUAL 0)
      list(FILTER files EXCLUDE REGEX "^${other}/")
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Makes <binary>/include_views/<view>/ holding links to the headers of the given library folders.
function(_tavrin_make_view view folders out)
  set(root ${CMAKE_BINARY_DIR}/include_views/${view})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS folders)
    _tavrin_folder_files(${folder} headers *.h *.hpp *.inc)
    foreach(header IN LISTS headers)
      get_filename_component(dir ${root}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
    endforeach()
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# The library folders a list of targets sees: theirs and those of everything they link.
function(_tavrin_visible_folders out)
  set(folders)
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep})
      get_target_property(dep_folders ${dep} TAVRIN_VISIBLE_FOLDERS)
      if(dep_folders)
        list(APPEND folders ${dep_folders})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# tavrin_add_library(<name> [DEPS <targets>...])
# One static library from the sources of the calling folder (sub-libraries' folders left out).
function(tavrin_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  _tavrin_layer_index(${folder} my_index)
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep})
      get_target_property(dep_folder ${dep} TAVRIN_FOLDER)
      if(dep_folder)
        _tavrin_layer_index(${dep_folder} dep_index)
        if(NOT dep_index LESS my_index)
          message(FATAL_ERROR "${name} (${folder}) may not link ${dep} (${dep_folder}): not a lower layer.")
        endif()
      endif()
    endif()
  endforeach()
  _tavrin_folder_files(${folder} sources *.cpp *.c)
  list(TRANSFORM sources PREPEND ${CMAKE_SOURCE_DIR}/)
  if(NOT sources)
    # A folder that has only headers so far still builds a library.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${name} STATIC ${sources})
  _tavrin_visible_folders(visible ${ARG_DEPS})
  list(PREPEND visible ${folder})
  set_target_properties(${name} PROPERTIES TAVRIN_FOLDER ${folder} TAVRIN_VISIBLE_FOLDERS "${visible}")
  _tavrin_make_view(${name} "${visible}" view)
  target_include_directories(${name} PRIVATE ${view})
  target_link_libraries(${name} PUBLIC tavrin_options ${ARG_DEPS})
endfunction()

# Gives a program or test target the include view of the libraries it links (plus extra folders).
function(tavrin_target_view target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA" ${ARGN})
  _tavrin_visible_folders(visible ${ARG_DEPS})
  _tavrin_make_view(${target} "${visible}" view)
  foreach(extra IN LISTS ARG_EXTRA)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${extra} ${view}/${extra} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
endfunction()

# tavrin_add_test_folder(<folder> [DEPS <targets>...])
# One GoogleTest program per test folder, from every *_test.cpp in it; it sees what its libraries see
# and the shared test helpers under tests/.
function(tavrin_add_test_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_fixtures.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe ${folder}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE tavrin_options ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  tavrin_target_view(${exe} DEPS ${ARG_DEPS} EXTRA tests)
  set(require_shared 0)
  if(TAVRIN_REQUIRE_SHARED)
    set(require_shared 1)
  endif()
  target_compile_definitions(${exe} PRIVATE
    TAVRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVRIN_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared"
    TAVRIN_REQUIRE_SHARED=${require_shared})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# tavrin_add_bench_folder(<folder> [DEPS <targets>...])
# One Google Benchmark program per bench folder, from every *_bench.cpp in it; it sees what its libraries
# see and the test helpers under tests/.
function(tavrin_add_bench_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(bench_${folder} ${sources})
  target_link_libraries(bench_${folder} PRIVATE tavrin_options ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  # Benchmarks may build their inputs with the test suite's scene builders.
  tavrin_target_view(bench_${folder} DEPS ${ARG_DEPS} EXTRA tests)
endfunction()
