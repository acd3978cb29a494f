# ONNX Runtime, the neural-model runtime of platform/neural: its shared library (from the npm package
# onnxruntime-node) and its C/C++ headers (from Debian trixie's libonnxruntime-dev), which
# scripts/fetch-onnxruntime unpacks into the user's cache, checked against pinned checksums.
#
# The library is linked by its full path and found at run time through the build tree's rpath, which CMake
# adds for it; an installed Lumaret finds the copy installed beside its resources (<prefix>/lib/lumaret)
# through an rpath relative to the program.
#
# The real model files that tests run on (scripts/fetch-test-models) are located here too.

set(LUMARET_ONNXRUNTIME_DIR "" CACHE PATH
    "ONNX Runtime folder holding lib/libonnxruntime.so.1 and include/onnxruntime; empty means the one scripts/fetch-onnxruntime unpacks")
set(LUMARET_TEST_MODELS_DIR "" CACHE PATH
    "Folder of the real model files tests run on; empty means the one scripts/fetch-test-models fills")

# lumaret_fetch(<script> <variable>): runs the idempotent script, which prints a folder, and stops the
# configuration with the script's own explanation when it fails.
function(lumaret_fetch script variable)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/${script}
                  OUTPUT_VARIABLE folder ERROR_VARIABLE explanation
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "scripts/${script} failed (${result}):\n${explanation}")
  endif()
  set(${variable} ${folder} PARENT_SCOPE)
endfunction()

set(onnxruntime_dir ${LUMARET_ONNXRUNTIME_DIR})
if(NOT onnxruntime_dir)
  lumaret_fetch(fetch-onnxruntime onnxruntime_dir)
endif()
set(LUMARET_ONNXRUNTIME_LIBRARY ${onnxruntime_dir}/lib/libonnxruntime.so.1)
if(NOT EXISTS ${LUMARET_ONNXRUNTIME_LIBRARY} OR
   NOT EXISTS ${onnxruntime_dir}/include/onnxruntime/onnxruntime_cxx_api.h)
  message(FATAL_ERROR "not an ONNX Runtime folder (lib/libonnxruntime.so.1, include/onnxruntime): ${onnxruntime_dir}")
endif()

add_library(lumaret_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(lumaret_onnxruntime PROPERTIES
  IMPORTED_LOCATION ${LUMARET_ONNXRUNTIME_LIBRARY}
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${onnxruntime_dir}/include/onnxruntime)

# Beside the installed resources, "<prefix>/lib/lumaret", where the installed programs' rpath points.
install(FILES ${LUMARET_ONNXRUNTIME_LIBRARY} DESTINATION lib/lumaret)
set(LUMARET_INSTALL_RPATH "$ORIGIN/../lib/lumaret")

set(test_models_dir ${LUMARET_TEST_MODELS_DIR})
if(NOT test_models_dir)
  lumaret_fetch(fetch-test-models test_models_dir)
endif()
set(LUMARET_REAL_TEST_MODELS ${test_models_dir})
