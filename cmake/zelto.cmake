# Shared build rules: warnings, the test helper, the Windows link flags.

function(zelto_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8)
    if(ZELTO_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
    if(ZELTO_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# zelto_library(name SOURCES ... [LIBS ...]): a static library of the tree,
# whose headers are included by their path from the repository root.
function(zelto_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  zelto_warnings(${name})
  zelto_library_headers()
  if(TARGET zelto_library_headers)
    target_precompile_headers(${name} REUSE_FROM zelto_library_headers)
  endif()
endfunction()

# The standard headers that the libraries' files include most, compiled once
# per build: parsing them was a third of a library file's compile time, in
# each of the four builds of the tests. Only where the tests are built: a
# release compiles every file on its own, exactly as it ships.
function(zelto_library_headers)
  if(NOT ZELTO_TESTS OR MSVC OR TARGET zelto_library_headers)
    return()
  endif()
  add_library(zelto_library_headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/library_headers.cpp)
  target_precompile_headers(zelto_library_headers PRIVATE
    <algorithm> <array> <chrono> <condition_variable> <cstddef> <cstdint> <cstring> <functional> <memory>
    <mutex> <optional> <span> <string> <string_view> <utility> <vector>)
  zelto_warnings(zelto_library_headers)
endfunction()

# The system and GoogleTest headers of the tests, compiled once per build:
# parsing them was half of each test file's compile time, and the tests are
# two thirds of a build. Only headers from outside the tree, so a change of
# ours never rebuilds it.
function(zelto_test_headers)
  if(NOT ZELTO_TESTS OR TARGET zelto_test_headers)
    return()
  endif()
  add_library(zelto_test_headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
  target_link_libraries(zelto_test_headers PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(zelto_test_headers PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <chrono> <functional> <future> <map> <mutex> <optional> <string> <thread> <vector>)
  zelto_warnings(zelto_test_headers)
  zelto_test_warnings(zelto_test_headers)
endfunction()

# GCC 12 reports std::string's own inlined copies at -O2 as out of bounds
# (GCC bugs 105329 and 105651), and with the headers precompiled it no
# longer mutes them as a system header's: in every test that builds a string
# from two literals. Only the tests' own files drop the two warnings; the
# host's code keeps them.
function(zelto_test_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
endfunction()

# zelto_test(name SOURCES ... [LIBS ...]): one GoogleTest executable, one CTest
# test. In the Windows build CTest runs it under Wine (the emulator).
function(zelto_test name)
  if(NOT ZELTO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  zelto_test_headers()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM zelto_test_headers)
  zelto_warnings(${name})
  zelto_test_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# zelto_machine_test(test...): under Wine, tests run side by side (CTest -j in
# scripts/test-all). A test that uses what the whole Wine session shares, the
# SCM's services, the Application log or HKLM, holds the lock "wine_machine"
# and so never runs beside another that does; the unit tests and the
# launcher's own processes and pipes run beside them. Tests that also write
# the host's key set both locks themselves.
function(zelto_machine_test)
  foreach(test ${ARGN})
    if(TEST ${test})
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK wine_machine)
    endif()
  endforeach()
endfunction()

# zelto_windows_tool(name SOURCES ... [LIBS ...]): a Windows program of the
# test rig, the demo or the benchmarks, which calls Win32 directly (through
# internal/platform/windows/real/win32.h) and is never linked into the host.
function(zelto_windows_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(NOT MSVC)
    target_link_options(${name} PRIVATE -municode)
  endif()
  zelto_warnings(${name})
endfunction()

if(WIN32 AND NOT MSVC)
  # Self-contained executables: no libstdc++/winpthread DLLs beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # Reproducible: no path of the checkout in an object (__FILE__, debug
  # information), so two clones in different directories build the same
  # bytes. The PE header's time stamp is the linker's: scripts/release sets
  # it through SOURCE_DATE_EPOCH.
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>)
endif()

# What a release ships: the executables that scripts/release packs, and only
# them (the release preset builds this target, not the tests or tools).
add_custom_target(shipped)

# zelto_shipped_size(target): the size options of a shipped executable.
function(zelto_shipped_size target)
  if(WIN32 AND NOT MSVC)
    # Unreached sections and the symbols go. The cost: no symbol names in the
    # file for a debugger or a crash dump. No -ffunction-sections: the linker
    # script keeps every .pdata/.xdata entry and so every function, and the
    # extra sections only add padding (2.5 KiB larger, measured).
    target_link_options(${target} PRIVATE -Wl,--gc-sections -s)
    # libstdc++'s default terminate handler prints the pending exception's
    # demangled type name to stderr; its demangler and the printf it uses are
    # 70 KiB, a fifth of the file. A service has no stderr, so the process
    # ends the same way without them: abort, exit code 3.
    target_link_options(${target} PRIVATE -Wl,--defsym=_ZN9__gnu_cxx27__verbose_terminate_handlerEv=abort)
  elseif(MSVC)
    target_link_options(${target} PRIVATE /OPT:REF /OPT:ICF)
  endif()
endfunction()

# zelto_shipped_executable(name DESCRIPTION text SOURCES ... LIBS ...): an
# executable of the release: built as a Windows tool, with its version
# resource and the size options, and a part of the target `shipped`.
function(zelto_shipped_executable name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  zelto_windows_tool(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  zelto_version_resource(${name} DESCRIPTION "${ARG_DESCRIPTION}")
  zelto_shipped_size(${name})
  add_dependencies(shipped ${name})
endfunction()

# zelto_version_resource(target DESCRIPTION text): the version resource of a
# shipped executable (cmake/version.rc.in), its numbers from VERSION (through
# project()), its file name the target's.
function(zelto_version_resource target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  foreach(part MAJOR MINOR PATCH)
    if(PROJECT_VERSION_${part} GREATER 65535)
      message(FATAL_ERROR "a version resource holds numbers up to 65535, not ${PROJECT_VERSION}")
    endif()
  endforeach()
  set(ZELTO_FILE_DESCRIPTION "${ARG_DESCRIPTION}")
  set(ZELTO_FILE_NAME "${target}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()
