# Unity builds: each target of ours compiles its sources in batches, one translation unit per batch, so that
# the headers every source shares (the standard library, nlohmann/json, GoogleTest, Qt) are parsed and their
# templates instantiated once a batch instead of once a source. It takes about a third of the processor time
# of a build with one compilation per source.
#
# CMake's own UNITY_BUILD includes every source by its absolute path, so the batch files, and __FILE__ in every
# test assertion, differ from one checkout to another and a compiler cache warmed in one folder misses in a
# clone in another. Our batches include their sources by a path relative to the batch file instead: a clone
# at any place with the same layout makes the same files, and the compiler cache (CCACHE_BASEDIR, set by the
# compiler launcher) serves it.
#
# A source is left out of its target's batches when it sets its own compile definitions or options, or when
# its property SKIP_UNITY_BUILD_INCLUSION is set.
#
# cmake/unity_batches.py keeps apart the sources whose names could reach each other's declarations in one
# translation unit (its comment says exactly when), so that a batch compiles to what its sources compile to
# alone. Batches are made when the build is configured; before a target compiles, the build checks its batches
# again whenever one of their sources or headers changed: an edit that makes two sources of one batch conflict
# fails that build, names them, and makes the next build configure again, which batches them anew.
option(LUMARET_UNITY_BUILD "Compile each target's sources in batches of LUMARET_UNITY_BATCH" ON)
set(LUMARET_UNITY_BATCH 16 CACHE STRING "How many sources a unity batch includes at most")
# The batcher's interpreter, which runs its tests (cmake/unity_batches_test.py) too.
find_program(LUMARET_PYTHON3 python3 REQUIRED)

function(lumaret_unity_target target)
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc) # moc finds the classes it compiles by scanning the sources themselves
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(batchable "")
  foreach(source ${sources})
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE ours)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${path} NORMALIZE generated)
    if(NOT ours OR generated)
      continue()
    endif()
    set(own "")
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS SKIP_UNITY_BUILD_INCLUSION GENERATED)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own ${property})
      endif()
    endforeach()
    if(NOT own)
      list(APPEND batchable ${path})
    endif()
  endforeach()
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  list(JOIN batchable ";" joined)
  set_property(GLOBAL APPEND_STRING PROPERTY LUMARET_UNITY_BATCH_DESCRIPTIONS "${target}\t${joined}\n")
  set_property(GLOBAL PROPERTY LUMARET_UNITY_SOURCES_${target} ${batchable})
endfunction()

# Every target of our folders, batched by cmake/unity_batches.py.
function(lumaret_unity_build)
  if(NOT LUMARET_UNITY_BUILD)
    return()
  endif()
  lumaret_our_targets(targets)
  foreach(target ${targets})
    lumaret_unity_target(${target})
  endforeach()
  set(unity ${CMAKE_BINARY_DIR}/unity)
  set(batcher ${PROJECT_SOURCE_DIR}/cmake/unity_batches.py)
  # One line per target: its name, a tab and its batchable sources.
  get_property(descriptions GLOBAL PROPERTY LUMARET_UNITY_BATCH_DESCRIPTIONS)
  file(WRITE ${unity}/targets.txt "${descriptions}")
  # A failed check touches this file, so that the next build configures again and makes new batches.
  set(stale ${unity}/stale)
  if(NOT EXISTS ${stale})
    file(WRITE ${stale} "")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${stale} ${batcher})
  execute_process(COMMAND ${LUMARET_PYTHON3} -B ${batcher} write ${LUMARET_UNITY_BATCH} ${unity} ${unity}/targets.txt
                  OUTPUT_VARIABLE batches COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" lines "${batches}")
  foreach(line ${lines})
    string(REGEX MATCH "^[^\t]+" target "${line}")
    string(REGEX REPLACE "^[^\t]+\t" "" files "${line}")
    string(REPLACE "|" ";" files "${files}")
    get_property(sources GLOBAL PROPERTY LUMARET_UNITY_SOURCES_${target})
    # The sources stay in the target (for editors and the dependency scan), compiled only through their batch;
    # in a batch every source but the first counts as a header, where GCC warns of a member whose type is
    # internal to the file.
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
    set_property(TARGET ${target} APPEND PROPERTY SOURCES ${files})
    # The batches are checked again, before the target compiles, whenever a file the check read has changed.
    set(checked ${unity}/${target}.checked)
    add_custom_command(OUTPUT ${checked}
                       COMMAND ${LUMARET_PYTHON3} -B ${batcher} check ${unity}/${target} ${checked}
                               ${checked}.d ${stale}
                       DEPENDS ${batcher} ${files}
                       DEPFILE ${checked}.d
                       COMMENT "Checking the unity batches of ${target}" VERBATIM)
    add_custom_target(${target}_unity_check DEPENDS ${checked})
    add_dependencies(${target} ${target}_unity_check)
  endforeach()
endfunction()
