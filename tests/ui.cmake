# The main window and the about box, driven on the offscreen platform.
# Included from tests/CMakeLists.txt.
add_executable(tst_mainwindow ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow.cpp)
target_link_libraries(tst_mainwindow PRIVATE vellomar_app vellomar_ui Qt6::Test)
add_test(NAME mainwindow COMMAND tst_mainwindow)
set_tests_properties(mainwindow PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 300)

# The command line's keywords under a Turkish locale.
add_executable(tst_commandline ${CMAKE_CURRENT_LIST_DIR}/tst_commandline.cpp)
target_link_libraries(tst_commandline PRIVATE vellomar_app Qt6::Test)
add_test(NAME commandline COMMAND tst_commandline)
set_tests_properties(commandline PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 60)
