# The program as a whole process under faults from outside. Each test runs a
# private CUPS scheduler of its own, which it stops, kills and restarts, so
# this test does not use the shared "cups" fixture.
# Included from tests/CMakeLists.txt.
add_executable(tst_faults ${CMAKE_CURRENT_LIST_DIR}/tst_faults.cpp)
target_link_libraries(tst_faults PRIVATE vellomar_testsupport)
add_dependencies(tst_faults vellomar)
add_test(NAME faults COMMAND tst_faults)
set_tests_properties(faults PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 900)
