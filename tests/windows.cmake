# The tests of the Windows build, cross-built and run under Wine by
# scripts/windows-test.sh (ctest does not run them: the scheduler they print
# into and Wine itself are set up by that script). Included from
# tests/CMakeLists.txt on Windows only.
option(VELLOMAR_WINDOWS_TESTS "Build the tests that run under Wine" OFF)
if(NOT VELLOMAR_WINDOWS_TESTS)
  return()
endif()

# The shared test helpers, without the scheduler's client library: under
# Wine the tests reach CUPS only through the Windows spooler and the
# printers' output files.
add_library(vellomar_testsupport STATIC TestSupport.cpp TestSupport.h ScriptedSpooler.h)
target_include_directories(vellomar_testsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vellomar_testsupport PUBLIC vellomar_service Qt6::Test ws2_32)
target_compile_definitions(vellomar_testsupport PUBLIC
    VELLOMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELLOMAR_BINARY_DIR="${CMAKE_BINARY_DIR}")

foreach(name winspooler winservice winstartup logs statuspage jobstore)
  add_executable(tst_${name} tst_${name}.cpp)
  target_link_libraries(tst_${name} PRIVATE vellomar_testsupport)
endforeach()
add_dependencies(tst_winstartup vellomar)
# The control pipe's guard and the checks of who is at its other end.
target_link_libraries(tst_winstartup PRIVATE vellomar_app)
