# lumaret_test_suite(<name> SOURCES <files...> LIBRARIES <targets...>)
# One GoogleTest executable per source folder; every test case becomes a CTest test labelled <name>.
function(lumaret_test_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE lumaret_warnings)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} platform_testing lumaret_testing GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  lumaret_discover_tests(${name} PROPERTIES LABELS ${name})
endfunction()

# lumaret_discover_tests(<test program> [FILTER <gtest filter>] [PROPERTIES <name> <value>...])
# Registers a GoogleTest program's tests with CTest when CTest runs (the program lists them): one CTest test per
# test suite (TEST(Suite, ...)), named after the suite, which runs the suite's cases in one process; a failure
# is reported under the suite's name, and GoogleTest's output names each failed case. Starting a test program
# costs more than most of its cases (it loads the whole engine and its libraries), so one process per case would
# spend most of a test run loading. A program that runs under an emulator (a private X server per test) keeps
# one CTest test per case. FILTER narrows the suites listed (GoogleTest's --gtest_filter syntax).
function(lumaret_discover_tests target)
  cmake_parse_arguments(ARG "" "FILTER" "PROPERTIES" ${ARGN})
  set(properties TIMEOUT 1200 ${ARG_PROPERTIES})
  get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
  if(emulator)
    if(ARG_FILTER)
      set(filter TEST_FILTER ${ARG_FILTER})
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
                         PROPERTIES TIMEOUT 600 ${ARG_PROPERTIES})
    return()
  endif()
  get_property(counter DIRECTORY PROPERTY LUMARET_TEST_LISTS)
  math(EXPR counter "${counter} + 1")
  set_property(DIRECTORY PROPERTY LUMARET_TEST_LISTS ${counter})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_${counter}.cmake)
  set(arguments "")
  if(ARG_FILTER)
    set(arguments "--gtest_filter=${ARG_FILTER}")
  endif()
  string(REPLACE ";" " " properties "${properties}")
  string(CONFIGURE [=[
set(program "$<TARGET_FILE:@target@>")
if(NOT EXISTS "${program}")
  add_test("@target@ (not built)" "${program}")
  return()
endif()
execute_process(COMMAND "${program}" --gtest_list_tests @arguments@ OUTPUT_VARIABLE listing RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
  add_test("@target@ (listing failed)" "${program}" --gtest_list_tests @arguments@)
  return()
endif()
# A suite's line starts in the first column ("Suite." or "Instance/Suite.", maybe with a comment); its cases are
# indented below it.
string(REGEX MATCHALL "
[^ 
#][^ 
]*[.]" suites "
${listing}")
foreach(suite IN LISTS suites)
  string(STRIP "${suite}" suite)
  string(REGEX REPLACE "[.]$" "" suite "${suite}")
  add_test("${suite}" "${program}" "--gtest_filter=${suite}.*")
  set_tests_properties("${suite}" PROPERTIES @properties@)
endforeach()
]=] content @ONLY)
  file(GENERATE OUTPUT ${script} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# lumaret_benchmark(<name> SOURCES <files...> LIBRARIES <targets...>)
# Benchmarks build with the target "benchmarks", not with "all", and run only when asked (scripts/bench).
# scripts/test builds them while the tests run, whose processes mostly wait, so that they keep compiling
# without lengthening the run.
add_custom_target(benchmarks)
function(lumaret_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  add_dependencies(benchmarks ${name})
  target_link_libraries(${name} PRIVATE lumaret_warnings)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY LUMARET_BENCHMARKS ${name})
endfunction()

# lumaret_add_folder(<library> <test-suite> [LIBRARIES <targets...>] [EXCLUDE <tests...>])
# Adds the folder's sources to <library> and its *_test.cpp files to a test suite of their own, but for the
# EXCLUDE tests, which the folder builds into a suite of its own (one that needs a desktop, say).
# Files are found by name so that adding a file needs no edit here.
function(lumaret_add_folder library suite)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    target_sources(${library} PRIVATE ${sources})
  endif()
  if(tests)
    lumaret_test_suite(${suite} SOURCES ${tests} LIBRARIES ${library} ${ARG_LIBRARIES} PkgConfig::HTTPLIB)
  endif()
endfunction()

# lumaret_our_targets(<variable>)
# Sets <variable> to every target that compiles or links something in our folders (third-party folders, as
# whisper.cpp's, are not ours), for the checks and settings that apply to all of them.
function(lumaret_our_targets variable)
  set(found "")
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        list(APPEND found ${target})
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(subfolder ${subfolders})
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${subfolder} NORMALIZE ours)
      if(ours)
        list(APPEND folders ${subfolder})
      endif()
    endforeach()
  endwhile()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

# lumaret_test_code_flags()
# Test code (the test programs, the doubles and helper programs of testing/, and the benchmarks when
# LUMARET_OPTIMIZE_BENCHMARKS is off) compiles at -Og in every optimised build: in about half the time of -O2,
# most of a test program's compile time being spent optimising code that runs once. What the tests exercise, the
# libraries and programs they link or start, keeps the build's own optimisation. A benchmark built so says so
# in its report.
function(lumaret_test_code_flags)
  set(testing ${PROJECT_SOURCE_DIR}/testing)
  lumaret_our_targets(targets)
  foreach(target ${targets})
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    cmake_path(IS_PREFIX testing ${folder} NORMALIZE test_code)
    if(GTest::gtest IN_LIST libraries OR lumaret_qt_test_main IN_LIST libraries)
      set(test_code ON)
    endif()
    if(NOT LUMARET_OPTIMIZE_BENCHMARKS AND folder STREQUAL "${PROJECT_SOURCE_DIR}/bench")
      set(test_code ON)
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/bench/unoptimized_notice.cpp)
    endif()
    if(test_code)
      # At -Og GCC 12 warns falsely of values that may be used uninitialized (in std::stop_source, say).
      target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og -Wno-maybe-uninitialized>)
    endif()
  endforeach()
endfunction()
