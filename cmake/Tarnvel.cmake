# Helpers shared by every folder's CMakeLists.

# tarnvel_test(NAME SOURCES... LIBS ... [GUI] [WRAPPER program])
# A GoogleTest program registered with CTest. GUI tests link the Qt test main,
# which runs headless (offscreen platform) unless QT_QPA_PLATFORM says otherwise.
# WRAPPER runs the program (listing and tests), e.g. umockdev-wrapper.
function(tarnvel_test name)
  cmake_parse_arguments(T "GUI" "WRAPPER" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE tarnvel_testmain_gui ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE tarnvel_testmain ${T_LIBS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_WRAPPER)
    set(wrapper ${T_WRAPPER})
    if(TARNVEL_SANITIZE OR TARNVEL_FUZZ)
      # The wrapper preloads its library ahead of the ASan runtime.
      set(wrapper env ASAN_OPTIONS=verify_asan_link_order=0 ${T_WRAPPER})
    endif()
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${wrapper}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# tarnvel_bench(NAME SOURCES... LIBS ...)
# A benchmark program in build/bin named bench_<NAME>; `make bench` runs every
# bench_* program and keeps the lines of the form "BENCH <name> <value> <unit>".
function(tarnvel_bench name)
  if(NOT TARNVEL_BUILD_BENCH OR TARNVEL_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS})
endfunction()

# tarnvel_fuzz(NAME SOURCES... LIBS... [DRIVER_ARGS ...])
# One fuzz harness (it defines LLVMFuzzerTestOneInput, and its own main() unless
# TARNVEL_LIBFUZZER is defined). With TARNVEL_FUZZ it is a libFuzzer program over
# instrumented libraries, run by `make fuzz` on its corpus fuzz/corpus/NAME;
# otherwise a short random run with DRIVER_ARGS, registered as a test.
function(tarnvel_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;DRIVER_ARGS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(TARNVEL_FUZZ)
    target_compile_definitions(${name} PRIVATE TARNVEL_LIBFUZZER)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY TARNVEL_FUZZ_TARGETS ${name})
    set_property(GLOBAL APPEND PROPERTY TARNVEL_FUZZ_LIST
                 "${CMAKE_BINARY_DIR}/tests/${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}")
  else()
    add_test(NAME ${name} COMMAND ${name} ${F_DRIVER_ARGS})
  endif()
endfunction()
