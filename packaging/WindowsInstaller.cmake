# The Windows installer, vellomar-VERSION-win64.exe, made on Linux with
# CPack's NSIS generator. It holds the folder scripts/windows-build.sh stages
# for the zip (the executable, its DLLs and plugins, the help page and the
# port check) and the marker that tells the program it is installed; that
# script runs `cpack -G NSIS` once the folder is staged. The installer puts
# it all under Program Files, adds a Start menu entry, the uninstaller and the
# entry in "Apps and features", and offers a logon entry (START HIDE) in the
# installing user's own Startup folder. The choice is kept for the next
# install: a silent one (/S) keeps it, /LOGON=1 or /LOGON=0 sets it, and a
# first silent install makes the entry. Over an installed version it ends the
# running instance (STOP) and removes that version first. The uninstaller
# ends the instance, removes all of that and leaves the user's own folder
# (%LOCALAPPDATA%\Vellomar) as it is.
set(installer_stage ${CMAKE_BINARY_DIR}/package/vellomar)
set(installer_marker ${CMAKE_CURRENT_BINARY_DIR}/installed)
# The name app/Platform_win.cpp looks for (Msg::InstalledMarkerFile).
file(WRITE ${installer_marker}/Vellomar.installed
"Laid here by the installer. Started from its Start menu or logon entry,
Vellomar keeps its table and logs in %LOCALAPPDATA%\\Vellomar.\r\n")

set(CPACK_GENERATOR NSIS)
# Values reach the NSIS script as written, $ and quotes included.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME vellomar)
set(CPACK_PACKAGE_VENDOR "Vellomar developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share this computer's printers over TCP ports")
set(CPACK_PACKAGE_FILE_NAME vellomar-${PROJECT_VERSION}-win64)
# One folder, one Start menu folder and one uninstall key for every version,
# so that a new version installs over the old one.
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vellomar)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Vellomar)
set(CPACK_NSIS_PACKAGE_NAME Vellomar)
set(CPACK_NSIS_DISPLAY_NAME Vellomar)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# The installed version is removed by the installer itself, before the files
# (VellomarBeforeInstall): not before its pages, which must still read the
# choice it kept.
set(CPACK_NSIS_INSTALLED_ICON_NAME vellomar.exe)
set(CPACK_NSIS_URL_INFO_ABOUT "https://vellomar.example.org/")
set(CPACK_NSIS_CONTACT "vellomar@example.org")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/copyright)

# No install rules: the staged folder and the marker, as they are.
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES "${installer_stage};.;${installer_marker};.")

set(CPACK_NSIS_DEFINES "!include \"${CMAKE_CURRENT_SOURCE_DIR}/vellomar.nsh\"")
# The page with the logon option, before the files are installed: CPack's
# script has its slot there for the components' page, which this installer
# (one part only) does not have.
set(CPACK_NSIS_PAGE_COMPONENTS "Page custom VellomarLogonPage VellomarLogonPageLeave")
set(CPACK_NSIS_CREATE_ICONS_EXTRA "!insertmacro VellomarCreateStartMenuEntry")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete \"$SMPROGRAMS\\$MUI_TEMP\\Vellomar.lnk\"")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "!insertmacro VellomarBeforeInstall")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro VellomarCreateLogonEntry")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro VellomarRemoveLogonEntry")
include(CPack)
