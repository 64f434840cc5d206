# Strict warnings on the project's own targets only.
function(plenfold_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    # designated initialisers leave the rest to their defaults on purpose
    -Wno-missing-field-initializers
    # g++ 12 at -O3 reports std::string concatenation in libstdc++ as overlapping copies
    # (a known false positive of that release)
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()

# A library of our own with its sources; tests beside it are added by plenfold_tests.
function(plenfold_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT PLENFOLD_TESTS OR NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  plenfold_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE PLENFOLD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "PLENFOLD_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
