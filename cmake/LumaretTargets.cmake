# lumaret_test_suite(<name> SOURCES <files...> LIBRARIES <targets...>)
# One GoogleTest executable per source folder; every test case becomes a CTest test labelled <name>.
function(lumaret_test_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE lumaret_warnings)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} platform_testing lumaret_testing GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 600 LABELS ${name})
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
