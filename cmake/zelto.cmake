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
endfunction()

# zelto_test(name SOURCES ... [LIBS ...]): one GoogleTest executable, one CTest
# test. In the Windows build CTest runs it under Wine (the emulator).
function(zelto_test name)
  if(NOT ZELTO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  zelto_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
endfunction()

if(WIN32 AND NOT MSVC)
  # Self-contained executables: no libstdc++/winpthread DLLs beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
