# trellivo_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [PRIVATE_NET])
# Labels: "unit" tests are portable and also run under ASan+UBSan and under Wine;
# "tsan" tests also run under ThreadSanitizer; "e2e" tests start real processes,
# displays or buses and run only in the native build.
# PRIVATE_NET: the test starts the tray program or takes a fixed port; see trellivo_private_test.
function(trellivo_test name)
  cmake_parse_arguments(T "PRIVATE_NET" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  if(T_PRIVATE_NET)
    trellivo_private_test(${name} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
  foreach(label ${T_LABELS})
    if(NOT TARGET ${label}-tests)
      add_custom_target(${label}-tests)
    endif()
    add_dependencies(${label}-tests ${name})
  endforeach()
endfunction()

# trellivo_private_test(<name> <command> [<arg>...])
# For every test that starts the tray program or its front end (port 18357 on 127.0.0.1 and ::1)
# or takes another fixed port: tests/support/in-private-net runs it in a network namespace of its
# own, without the caller's display, session bus or folders, so that nothing else on the machine
# makes it fail and it disturbs nothing. Where no namespace can be made the test is skipped, with
# the reason in its output. In the Windows build the command (a script that runs Wine itself)
# shares the namespace scripts/with-desktop made for Wine's server, which makes every Windows
# program's sockets; tests on a fixed port there keep RESOURCE_LOCKs, as they share it.
function(trellivo_private_test name)
  set(wrapper ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests/support/in-private-net)
  if(WIN32)
    add_test(NAME ${name} COMMAND ${wrapper} --inherited ${ARGN})
  else()
    add_test(NAME ${name} COMMAND ${wrapper} ${ARGN})
  endif()
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
