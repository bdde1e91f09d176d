# Where the window finds its side files. tst_sidefiles runs copies of
# sidefiles_probe from folders it lays out; scripts/package-test.sh runs it
# once more with the package installed. Included from tests/CMakeLists.txt.
add_executable(sidefiles_probe ${CMAKE_CURRENT_LIST_DIR}/sidefiles_probe.cpp)
target_link_libraries(sidefiles_probe PRIVATE vellomar_ui)
add_executable(tst_sidefiles ${CMAKE_CURRENT_LIST_DIR}/tst_sidefiles.cpp)
target_link_libraries(tst_sidefiles PRIVATE vellomar_ui vellomar_testsupport)
target_compile_definitions(tst_sidefiles PRIVATE
    VELLOMAR_SIDEFILES_PROBE="$<TARGET_FILE:sidefiles_probe>")
add_dependencies(tst_sidefiles sidefiles_probe)
add_test(NAME sidefiles COMMAND tst_sidefiles)
set_tests_properties(sidefiles PROPERTIES TIMEOUT 120)
