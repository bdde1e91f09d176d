# The tests of the Windows build, cross-built and run under Wine by
# scripts/windows-test.sh (ctest does not run them: the scheduler they print
# into and Wine itself are set up by that script). Included from
# tests/CMakeLists.txt on Windows only.
option(VELLOMAR_WINDOWS_TESTS "Build the tests that run under Wine" OFF)
if(NOT VELLOMAR_WINDOWS_TESTS)
  return()
endif()
