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

# The tray icon, the jobs window and the plain second start on a real X
# display: Xvfb (xvfb-run) and, where a test wants one, the XEmbed system
# tray "trayer", which the test starts itself. No session bus: the tray's
# messages come up as Qt's own balloons.
add_executable(tst_tray ${CMAKE_CURRENT_LIST_DIR}/tst_tray.cpp)
target_link_libraries(tst_tray PRIVATE vellomar_app vellomar_ui vellomar_testsupport Qt6::Test)
add_dependencies(tst_tray vellomar)
add_test(NAME tray COMMAND xvfb-run -a -s "-screen 0 1024x768x24" $<TARGET_FILE:tst_tray>)
set_tests_properties(tray PROPERTIES FIXTURES_REQUIRED cups TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;DBUS_SESSION_BUS_ADDRESS=disabled:;CUPS_SERVER=${VELLOMAR_CUPS_DIR}/cups.sock;VELLOMAR_CUPS_DIR=${VELLOMAR_CUPS_DIR}")
