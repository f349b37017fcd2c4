# trellivo_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# Labels: "unit" tests are portable and also run under ASan+UBSan and under Wine;
# "tsan" tests also run under ThreadSanitizer; "e2e" tests start real processes,
# displays or buses and run only in the native build.
function(trellivo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
  foreach(label ${T_LABELS})
    if(NOT TARGET ${label}-tests)
      add_custom_target(${label}-tests)
    endif()
    add_dependencies(${label}-tests ${name})
  endforeach()
endfunction()
