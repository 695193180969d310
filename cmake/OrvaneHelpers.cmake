# Build helpers shared by every subsystem.
#
# orvane_library(NAME [DIRS d...] [DEPS t...])
#   One static library from the *.cpp files of the calling folder (and of the
#   listed sub-folders). Public include root is src/, so code includes
#   "si/crc32.h", "common/ini_file.h", ...
#
# orvane_test(SUBSYSTEM [DEPS t...] [LABELS l...] [GUI])
#   One GoogleTest executable test_<subsystem> from the *.cpp files of the
#   calling folder; every test is registered with CTest and labelled with the
#   subsystem. GUI tests are run under xvfb-run by the Makefile.
#
# orvane_bench(NAME SOURCES... DEPS ...) and orvane_fuzz(NAME SOURCE DEPS ...)

set(ORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB _more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND _src ${_more})
  endforeach()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(${name} PUBLIC Threads::Threads ${ARG_DEPS})
endfunction()

function(orvane_test subsystem)
  cmake_parse_arguments(ARG "GUI" "" "DEPS;LABELS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(_src ${ARG_SOURCES})
  else()
    file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(_exe test_${subsystem})
  add_executable(${_exe} ${_src})
  target_include_directories(${_exe} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${_exe} PRIVATE ${ORVANE_WARNINGS})
  target_compile_definitions(${_exe} PRIVATE
    ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${_exe} PRIVATE ${ARG_DEPS} orvane_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  set(_labels ${subsystem} ${ARG_LABELS})
  if(ARG_GUI)
    list(APPEND _labels gui)
  endif()
  # Tests never touch the real configuration folders: the default user and
  # common data folders point into the build folder.
  set(_env "ORVANE_COMMON_DATA_DIR=${PROJECT_BINARY_DIR}/test-config/common"
           "XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/test-config/user")
  gtest_discover_tests(${_exe}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    TEST_LIST ${_exe}_TESTS
    DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests flattens list-valued PROPERTIES (only the first label
  # and the first variable would arrive), so the labels and the environment
  # are set by a file that CTest reads after the discovered list.
  set(_props ${CMAKE_CURRENT_BINARY_DIR}/${_exe}_properties.cmake)
  file(WRITE ${_props}
    "foreach(_t IN LISTS ${_exe}_TESTS)\n"
    "  set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"${_labels}\" ENVIRONMENT \"${_env}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
endfunction()

function(orvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# Instrumentation of the whole build (every library, test and program), so
# that the code the tests and fuzz targets call is checked, not only their
# own files.
#   ORVANE_SANITIZE=address,undefined   make sanitize
#   ORVANE_SANITIZE=thread              make tsan
#   ORVANE_FUZZ=ON                      make fuzz: coverage feedback for
#     libFuzzer (fuzzer-no-link) plus ASan and UBSan everywhere; the harness
#     executables add the fuzzer itself (orvane_fuzz).
# Undefined behaviour ends the program at the first report, as a memory error does.
macro(orvane_sanitizer_flags)
  if(ORVANE_FUZZ AND ORVANE_SANITIZE)
    message(FATAL_ERROR "ORVANE_FUZZ brings its own sanitizers: leave ORVANE_SANITIZE empty")
  endif()
  if(ORVANE_SANITIZE)
    if(NOT ORVANE_SANITIZE MATCHES "^(address|undefined|thread)(,(address|undefined|thread))*$")
      message(FATAL_ERROR "ORVANE_SANITIZE: '${ORVANE_SANITIZE}' is not a list of address, undefined, thread")
    endif()
    add_compile_options(-fsanitize=${ORVANE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${ORVANE_SANITIZE})
  endif()
  if(ORVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "ORVANE_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
endmacro()

# Fuzz targets: built with libFuzzer when ORVANE_FUZZ is on (clang). Otherwise
# each target is built as a plain replay program over its seed corpus, so that
# `make test` replays every corpus once with any compiler.
#
# Every target is listed in build/fuzz-targets.txt ("name executable corpus", tab-separated,
# per line), which scripts/fuzz-run reads, and is a dependency of the target
# orvane_fuzz_targets.
function(orvane_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;CORPUS" ${ARGN})
  set(_exe fuzz_${name})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  # A target without seeds would replay nothing and start from nothing.
  file(GLOB_RECURSE _seeds LIST_DIRECTORIES false ${ARG_CORPUS}/*)
  if(NOT _seeds)
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus in ${ARG_CORPUS}")
  endif()
  if(ORVANE_FUZZ)
    add_executable(${_exe} ${ARG_SOURCES})
    target_compile_options(${_exe} PRIVATE -fsanitize=fuzzer)
    target_link_options(${_exe} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${_exe} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  endif()
  target_include_directories(${_exe} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${_exe} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ORVANE_FUZZ_TARGETS ${_exe})
  set_property(GLOBAL APPEND PROPERTY ORVANE_FUZZ_LINES "${name}\t$<TARGET_FILE:${_exe}>\t${ARG_CORPUS}")
  if(ORVANE_TESTS)
    if(ORVANE_FUZZ)
      # libFuzzer runs each input of the corpus once and stops.
      add_test(NAME fuzz_replay.${name} COMMAND ${_exe} -runs=0 ${ARG_CORPUS})
    else()
      add_test(NAME fuzz_replay.${name} COMMAND ${_exe} ${ARG_CORPUS})
    endif()
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS "fuzz")
  endif()
endfunction()

# After every fuzz folder: the list file and the target that builds them all.
function(orvane_fuzz_finish)
  get_property(_targets GLOBAL PROPERTY ORVANE_FUZZ_TARGETS)
  get_property(_lines GLOBAL PROPERTY ORVANE_FUZZ_LINES)
  list(JOIN _lines "\n" _text)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.txt CONTENT "${_text}\n")
  add_custom_target(orvane_fuzz_targets DEPENDS ${_targets})
endfunction()

# Writes build/layer-links.txt: "target source-folder dep dep ..." for each
# library built from src/, which the layer test reads (tests/layers).
function(orvane_write_link_table)
  set(_dirs ${PROJECT_SOURCE_DIR}/src)
  set(_lines "")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_subs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subs})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(NOT _type MATCHES "LIBRARY")
        continue()
      endif()
      get_target_property(_srcdir ${_t} SOURCE_DIR)
      file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR}/src ${_srcdir})
      get_target_property(_deps ${_t} LINK_LIBRARIES)
      if(NOT _deps)
        set(_deps "")
      endif()
      list(JOIN _deps " " _deps)
      # Platform adapters are built from platform/: name their own folder.
      if(_t STREQUAL "orvane_platform_sys")
        set(_folder platform/sys)
      elseif(_t STREQUAL "orvane_platform_qt")
        set(_folder platform/qt)
      endif()
      string(APPEND _lines "${_t} ${_folder} ${_deps}\n")
    endforeach()
  endwhile()
  file(WRITE ${PROJECT_BINARY_DIR}/layer-links.txt "${_lines}")
endfunction()
