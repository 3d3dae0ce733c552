# vantor_module(NAME folder-library DEPS ...): one static library per folder,
# built from every source file in it, so that adding a module never means
# editing a build file.
function(vantor_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    # A layer with no code yet still passes its dependencies on.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
endfunction()

# vantor_test_folder(folder DEPS ... [FIXTURES fixture ...]): one GoogleTest
# binary per test folder (a path such as tools/hubsim gives test_tools_hubsim),
# each test suite registered with CTest on its own.
function(vantor_test_folder folder)
  cmake_parse_arguments(T "" "" "DEPS;FIXTURES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REGEX REPLACE "[-/]" "_" target "test_${folder}")
  add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(${target} PRIVATE vantor_test_support ${T_DEPS} GTest::gtest GTest::gmock)
  vantor_register_test_suites(${target} "${T_FIXTURES}")
endfunction()

# vantor_register_test_suites(target fixtures): after each build of the test
# program its suites are listed, and CTest runs each suite as one test: the
# tests of a suite share one process. A sanitized process takes a good part
# of a second to start and end, more than most unit tests take; one process
# per suite instead of per test saves hundreds of them.
# `ctest -R <suite>` runs a suite; one test runs by the program itself:
#   build-test/tests/test_<folder> --gtest_filter=<suite>.<test>
set(VANTOR_SUITE_TIMEOUT 900)
function(vantor_register_test_suites target fixtures)
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  string(REPLACE ";" "|" fixture_text "${fixtures}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}> -D CTEST_FILE=${ctest_file}
            -D TIMEOUT=${VANTOR_SUITE_TIMEOUT} -D FIXTURES=${fixture_text}
            -P ${PROJECT_SOURCE_DIR}/cmake/ListTestSuites.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# vantor_static_libraries(out dir): every static library target defined in
# `dir` and the folders below it, tests/ left out.
function(vantor_static_libraries out dir)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    if(NOT sub MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      vantor_static_libraries(below ${sub})
      list(APPEND found ${below})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vantor_rule_checks(): the tree's own rules as tests. include_graph checks
# that every include of a production folder points down the layers;
# gcc_syntax that GCC compiles the tree without a warning;
# archive_symbols checks the library archives: no symbol defined twice (a
# copy left beside the one that replaced it), and each library uses exactly
# the libraries of ours its DEPS list.
function(vantor_rule_checks)
  add_test(NAME include_graph
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-include-graph ${PROJECT_SOURCE_DIR})
  # GCC, the default compiler, takes the tree without a warning: a parse of
  # every compile (no code generated); the longest single test of the suite
  # (README gives its cost). It runs alone, with as many compiles at once as
  # the test build (scripts/compile-jobs): beside it the other suites, which
  # wait on round trips far more than they compute, would wait behind its
  # compiles.
  add_test(NAME gcc_syntax
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-gcc-syntax ${PROJECT_SOURCE_DIR}
                   ${PROJECT_BINARY_DIR}/gcc-syntax)
  set_tests_properties(gcc_syntax PROPERTIES TIMEOUT 1800 RUN_SERIAL ON COST 1000)
  vantor_static_libraries(libraries ${PROJECT_SOURCE_DIR})
  set(specs "")
  foreach(lib ${libraries})
    get_target_property(dir ${lib} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    get_target_property(links ${lib} LINK_LIBRARIES)
    set(deps "")
    foreach(link ${links})
      if(link IN_LIST libraries)
        get_target_property(linkDir ${link} SOURCE_DIR)
        file(RELATIVE_PATH linkFolder ${PROJECT_SOURCE_DIR} ${linkDir})
        list(APPEND deps ${linkFolder})
      endif()
    endforeach()
    list(JOIN deps "," deps)
    list(APPEND specs "${folder}=$<TARGET_FILE:${lib}>=${deps}")
  endforeach()
  add_test(NAME archive_symbols
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-archive-symbols ${PROJECT_SOURCE_DIR} ${specs})
endfunction()

# Files that define a file-local name (in an anonymous namespace, or static)
# that another file of the same target defines too: a batch holding both
# would not compile, so they are compiled on their own. The list holds every
# such file of each target, not only those that share a batch today, so that
# a new file moving the batches' bounds breaks nothing. A new file that clashes
# so goes here (the compiler names the redefinition inside
# .../Unity/unity_N_cxx.cxx).
set(VANTOR_UNITY_EXCEPTIONS
  tests/zavt/s_file_test.cpp tests/zavt/zlib_file_test.cpp
  hub-sdk/kordex_event_channel.cpp hub-sdk/kordex_user_commands.cpp
  tools/hubsim/hub_file_service.cpp tools/hubsim/hub_user_commands.cpp
  utils/cBD_config_table.cpp utils/data_reader_bytea.cpp utils/data_reader_row_copy.cpp
  utils/data_reader_setters.cpp utils/data_reader_writes.cpp
  tools/hubsim/hub_journal.cpp
  vantor-server/sync/media_row_record.cpp vantor-server/sync/ns_cripto.cpp
  vantor-server/sync/sinc_data.cpp vantor-server/sync/user_delete_step.cpp
  vantor-server/events/live_events.cpp vantor-server/app/startup_sequence.cpp
  vantor-server/integrity/duplicate_hub_ids.cpp vantor-server/integrity/duplicate_media_numbers.cpp
  tests/e2e/server_process_test.cpp tests/e2e/startup_config_test.cpp
)

# vantor_all_targets(out dir): every target defined in `dir` and below.
function(vantor_all_targets out dir)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vantor_all_targets(below ${sub})
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vantor_unity_exceptions(): takes the files listed above out of the batches
# of every target that compiles them.
function(vantor_unity_exceptions)
  vantor_all_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source ${sources})
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
      if(path IN_LIST VANTOR_UNITY_EXCEPTIONS)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# The standard and third-party headers that nearly every batch reads: a
# batch of test files spends about a third of its compile time reading and
# instantiating them. With Clang (the test build) they are compiled once for
# the production code and once for the test programs, and every batch loads
# the result. The GCC build reads them itself, so a file that leans on them
# without including them still fails there.
set(VANTOR_SHARED_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <cstring> <filesystem> <functional> <map> <memory> <mutex> <optional> <set>
  <string> <string_view> <thread> <vector>
  <nlohmann/json.hpp> <spdlog/spdlog.h>)
set(VANTOR_SHARED_TEST_HEADERS ${VANTOR_SHARED_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# vantor_precompiled_headers(): the two header sets above, each compiled once
# by a target of its own with the flags its users have (the libraries every
# program of ours links; the test framework besides for the tests), and used
# by every target of the tree. The two test peers' libraries below our layers
# (tools/http, tools/pki) have other flags and read their few headers
# themselves.
function(vantor_precompiled_headers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(holder ${PROJECT_BINARY_DIR}/precompiled_headers.cpp)
  if(NOT EXISTS ${holder})
    file(WRITE ${holder} "// Holds the precompiled headers the targets share.\n")
  endif()
  set(code_libraries nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt PkgConfig::LIBPQ)
  add_library(vantor_headers OBJECT ${holder})
  target_link_libraries(vantor_headers PRIVATE ${code_libraries})
  target_precompile_headers(vantor_headers PRIVATE ${VANTOR_SHARED_HEADERS})
  set_target_properties(vantor_headers PROPERTIES UNITY_BUILD OFF)
  if(VANTOR_TESTS)
    find_package(GTest REQUIRED)
    add_library(vantor_test_headers OBJECT ${holder})
    target_link_libraries(vantor_test_headers PRIVATE ${code_libraries} GTest::gtest GTest::gmock)
    target_precompile_headers(vantor_test_headers PRIVATE ${VANTOR_SHARED_TEST_HEADERS})
    set_target_properties(vantor_test_headers PROPERTIES UNITY_BUILD OFF)
  endif()

  vantor_all_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR
       target MATCHES "^(vantor_test_http|vantor_test_pki|report-program-stand-in)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    if(dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      target_precompile_headers(${target} REUSE_FROM vantor_test_headers)
    else()
      target_precompile_headers(${target} REUSE_FROM vantor_headers)
    endif()
  endforeach()
endfunction()
