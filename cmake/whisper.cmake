# whisper.cpp 1.9.1 with ggml, built from the pinned source tree that scripts/fetch-whisper unpacks into
# the user's cache (Debian does not package it). Only what we ship is built: the static libraries
# `whisper` and `ggml` (CPU back end) and the command-line tool `whisper-cli`. Programs we ship go to
# the resources folder's "bin" so that the application finds them there when run from the build tree, and
# are installed into the installed resources folder's "bin" (see platform/resources.h).

set(LUMARET_WHISPER_SOURCE_DIR "" CACHE PATH
    "whisper.cpp source tree; empty means the one scripts/fetch-whisper unpacks")
set(LUMARET_RESOURCES_BIN_DIR ${CMAKE_BINARY_DIR}/resources/bin)
# Relative to the installation prefix: the program in <prefix>/bin looks in <prefix>/lib/lumaret, whatever
# the platform's library folder is called.
set(LUMARET_INSTALL_RESOURCES_BIN_DIR lib/lumaret/bin)

function(lumaret_add_whisper)
  set(source ${LUMARET_WHISPER_SOURCE_DIR})
  if(NOT source)
    # The script is idempotent and prints the tree's path; it fetches only when the tree is missing.
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-whisper
                    OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "whisper.cpp source tree unavailable: scripts/fetch-whisper failed (${result})")
    endif()
  endif()
  if(NOT EXISTS ${source}/CMakeLists.txt OR NOT EXISTS ${source}/examples/cli/cli.cpp)
    message(FATAL_ERROR "not a whisper.cpp source tree: ${source}")
  endif()

  # Upstream options, honoured as plain variables in this function's scope only.
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(BUILD_SHARED_LIBS OFF)
  set(WHISPER_BUILD_TESTS OFF)
  set(WHISPER_BUILD_EXAMPLES OFF)
  set(WHISPER_BUILD_SERVER OFF)
  set(WHISPER_ALL_WARNINGS OFF)
  set(WHISPER_CURL OFF)
  set(WHISPER_SDL2 OFF)
  set(GGML_ALL_WARNINGS OFF)
  set(GGML_BACKEND_DL OFF)
  set(GGML_CPU ON)
  set(GGML_OPENMP OFF)
  set(GGML_CCACHE OFF)
  set(GGML_BUILD_TESTS OFF)
  set(GGML_BUILD_EXAMPLES OFF)

  # Third-party code builds with its own standard and without our warnings (lumaret_warnings), optimised even in
  # debug builds of ours (an unoptimised ggml makes every test transcription crawl).
  unset(CMAKE_CXX_STANDARD)
  unset(CMAKE_CXX_STANDARD_REQUIRED)
  unset(CMAKE_CXX_EXTENSIONS)
  foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
    set(CMAKE_C_FLAGS_${config} "-O3 -DNDEBUG")
    set(CMAKE_CXX_FLAGS_${config} "-O3 -DNDEBUG")
  endforeach()

  # The tree is an unpacked archive, not a repository: its build-info step asks a stand-in for git that answers
  # nothing, instead of git, which would print "fatal: not a git repository" on every configure.
  set(GIT_EXECUTABLE ${PROJECT_SOURCE_DIR}/cmake/quiet-git)

  add_subdirectory(${source} ${CMAKE_BINARY_DIR}/_deps/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)

  # Upstream's examples folder would configure a dozen programs; we need its command-line tool only.
  set(examples ${source}/examples)
  add_executable(whisper-cli ${examples}/cli/cli.cpp ${examples}/common.cpp ${examples}/common-ggml.cpp
                             ${examples}/common-whisper.cpp ${examples}/grammar-parser.cpp)
  target_include_directories(whisper-cli SYSTEM PRIVATE ${examples})
  target_compile_features(whisper-cli PRIVATE cxx_std_17)
  # The tool's own sources only read arguments and audio files (with header-only decoders that take minutes to
  # optimise at -O3); the work is done in whisper and ggml.
  target_compile_options(whisper-cli PRIVATE -w -g0 -O1)
  target_link_libraries(whisper-cli PRIVATE whisper Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(whisper-cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMARET_RESOURCES_BIN_DIR})
  install(TARGETS whisper-cli RUNTIME DESTINATION ${LUMARET_INSTALL_RESOURCES_BIN_DIR})
endfunction()

lumaret_add_whisper()
