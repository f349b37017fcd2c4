# GoogleTest is built from Debian's sources (package googletest) in every build, so the
# native, sanitizer and mingw-w64 builds all test against the same framework.
if(BUILD_TESTING AND NOT TRELLIVO_FUZZ)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
