# The program as a whole process under faults from outside. Each test runs a
# private CUPS scheduler of its own, which it stops, kills and restarts, so
# this test does not use the shared "cups" fixture.
# Included from tests/CMakeLists.txt.
add_executable(tst_faults ${CMAKE_CURRENT_LIST_DIR}/tst_faults.cpp)
target_link_libraries(tst_faults PRIVATE vellomar_testsupport)
add_dependencies(tst_faults vellomar)
add_test(NAME faults COMMAND tst_faults)
# The burst's own waits (all clients served, then the results) may add up to
# more than QtTest's 300 s per function on a slow or busy machine under a
# sanitizer: they decide, not the watchdog.
set_tests_properties(faults PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=600000"
                     TIMEOUT 1200)
