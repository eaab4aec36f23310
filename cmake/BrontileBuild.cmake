# Shared build settings and the helpers every folder uses.

find_program(BRONTILE_CCACHE ccache)
if(BRONTILE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${BRONTILE_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${BRONTILE_CCACHE}")
endif()

if(BRONTILE_WARNINGS)
  add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
  if(BRONTILE_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
  endif()
endif()
if(BRONTILE_BUILD_FUZZERS)
  # Every library carries coverage instrumentation, so harnesses are guided by the code under test.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(BRONTILE_SANITIZE)
  add_compile_options(-fsanitize=${BRONTILE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${BRONTILE_SANITIZE})
  if(BRONTILE_SANITIZE MATCHES "undefined")
    # libnode is built without the type information the vptr check needs.
    add_compile_options(-fno-sanitize=vptr)
    add_link_options(-fno-sanitize=vptr)
  endif()
endif()

find_package(Threads REQUIRED)

# The folders that hold the code a process of the executable runs when it starts. Their libraries
# are compiled with a section per function, so that the executable's link can place the functions a
# start runs side by side (runtime/startup/startup_order.txt): a process then maps a few megabytes
# of the executable's code in place of most of it. Start-up runs a little of graphics (the
# processor's routines chosen) and of render_common (the schemes, the page preferences), each
# function of which would otherwise map the 64 KiB of code around it. The other folders' code
# (media, WebGPU, RTC, shaders) runs at start hardly at all, or later, or not at all.
set(BRONTILE_STARTUP_FOLDERS base engine graphics ipc net platform render_common runtime tracing)

# brontile_library(NAME <target> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A library of the tree; its headers are included by their path from the top of the tree
# ("base/logging.h"). A library without sources becomes an interface library.
function(brontile_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
    file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REGEX MATCH "^[^/]+" folder "${folder}")
    if(folder IN_LIST BRONTILE_STARTUP_FOLDERS)
      target_compile_options(${ARG_NAME} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections>)
    endif()
    target_include_directories(${ARG_NAME} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/gen")
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/gen")
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
  add_library(brontile::${ARG_NAME} ALIAS ${ARG_NAME})
endfunction()

# brontile_test_environment(NAME <script> TESTS <tests> ENV <NAME=value>...)
# Sets each entry on the tests when ctest runs, and only when ctest's own environment has no
# variable of that name: `BRONTILE_X_CORPUS=<dir> ctest` runs the tests over <dir>, not over the
# in-tree default. TESTS is evaluated by ctest (it may name a variable of the discovery script).
function(brontile_test_environment)
  cmake_parse_arguments(ARG "" "NAME;TESTS" "ENV" ${ARGN})
  set(entries "")
  foreach(entry IN LISTS ARG_ENV)
    string(APPEND entries " [==[${entry}]==]")
  endforeach()
  set(env_script "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_environment.cmake")
  file(WRITE "${env_script}"
    "set(brontile_env \"\")\n"
    "foreach(brontile_env_entry IN ITEMS${entries})\n"
    "  string(REGEX MATCH \"^[^=]*\" brontile_env_name \"\${brontile_env_entry}\")\n"
    "  if(NOT DEFINED ENV{\${brontile_env_name}})\n"
    "    list(APPEND brontile_env \"\${brontile_env_entry}\")\n"
    "  endif()\n"
    "endforeach()\n"
    "if(brontile_env AND NOT \"${ARG_TESTS}\" STREQUAL \"\")\n"
    "  set_tests_properties(${ARG_TESTS} PROPERTIES ENVIRONMENT \"\${brontile_env}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_script}")
endfunction()

# brontile_corpus_test(NAME <test> LABEL <folder> VARIABLE <BRONTILE_X_CORPUS> DIR <dir> COMMAND <target> [args...])
# A ctest test running <target> with <VARIABLE> naming <dir> unless the caller's environment sets it
# (set empty, the corpus test skips). Unlike brontile_test_environment, whose script ctest reads before
# the directory's plain add_test tests exist, this works for a test added here.
function(brontile_corpus_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL;VARIABLE;DIR" "COMMAND" ${ARGN})
  list(POP_FRONT ARG_COMMAND target)
  add_test(NAME ${ARG_NAME}
    COMMAND /bin/sh -c "export ${ARG_VARIABLE}=\"\${${ARG_VARIABLE}-${ARG_DIR}}\"; exec \"\$@\""
            sh "$<TARGET_FILE:${target}>" ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS ${ARG_LABEL})
endfunction()

# brontile_tool_error_test(NAME <test> LABEL <folder> ERROR <regex> [WRITE <name> <text>]...
#                          COMMAND <target or program> [argument...])
# A ctest test that runs a tool of the tree on bad input in a fresh directory (the WRITE files in
# it): it must exit non-zero with nothing on standard output and its diagnostic, matching ERROR, as
# the first line of standard error.
function(brontile_tool_error_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL;ERROR" "WRITE;COMMAND" ${ARGN})
  if(NOT BRONTILE_BUILD_TESTS)
    return()
  endif()
  set(writes)
  while(ARG_WRITE)
    list(POP_FRONT ARG_WRITE name text)
    list(APPEND writes --write "${name}" "${text}")
  endwhile()
  list(POP_FRONT ARG_COMMAND program)
  if(TARGET ${program})
    set(program "$<TARGET_FILE:${program}>")
  endif()
  add_test(NAME ${ARG_NAME}
    COMMAND /bin/sh "${CMAKE_SOURCE_DIR}/cmake/check_tool_error.sh" ${writes} "${ARG_ERROR}"
            "${program}" ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 120)
endfunction()

# brontile_caller_corpus_test(NAME <test> LABEL <folder> VARIABLE <BRONTILE_X_CORPUS> TESTS <regex>
#                             [MAKE <shell command>])
# A ctest test that runs the tests matching <regex> through ctest with <VARIABLE> set by the
# caller: over the files MAKE writes into "{dir}" they must pass, over a missing directory fail.
function(brontile_caller_corpus_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL;VARIABLE;TESTS;MAKE" "" ${ARGN})
  if(NOT BRONTILE_BUILD_TESTS)
    return()
  endif()
  set(make_args)
  if(ARG_MAKE)
    set(make_args "${ARG_MAKE}")
  endif()
  add_test(NAME ${ARG_NAME}
    COMMAND /usr/bin/python3 "${CMAKE_SOURCE_DIR}/cmake/caller_corpus_check.py" "${CMAKE_CTEST_COMMAND}"
            "${CMAKE_BINARY_DIR}" ${ARG_VARIABLE} "${ARG_TESTS}" ${make_args})
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 600)
endfunction()

# brontile_test(NAME <target> LABEL <folder> SOURCES ... [DEPS ...] [TIMEOUT s] [ENV ...] [LOCK name])
# A GoogleTest program; each of its tests becomes a ctest test labelled with the folder, so that
# `ctest -L ipc` runs the IPC tests. Tests are listed when ctest runs, not at build time. Tests of
# the same LOCK never run at the same time (those that start a daemon one machine runs once).
function(brontile_test)
  cmake_parse_arguments(ARG "SERIAL" "NAME;LABEL;TIMEOUT;LOCK" "SOURCES;DEPS;ENV" ${ARGN})
  if(NOT BRONTILE_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The thread sanitizer runs a program several times slower: its tests get five times as long.
  if(BRONTILE_SANITIZE MATCHES "thread")
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 5")
  endif()
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${ARG_SERIAL} ${lock})
  # The discovery script flattens list-valued properties, so a second ENV entry would be lost.
  # The environment is set by a script of ours that ctest reads after the discovered tests.
  if(ARG_ENV)
    brontile_test_environment(NAME ${ARG_NAME} TESTS "\${${ARG_NAME}_TESTS}" ENV ${ARG_ENV})
  endif()
endfunction()
