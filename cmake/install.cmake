# The installed layout: the executable with assets/, website/ and extension/
# beside it, where resource_path and the tab logger set-up look for them.
# Windows: everything in the installation folder (CPack builds an NSIS
# installer from it). Elsewhere: lib/tabfinch/ with a link in bin/, the data
# in share/tabfinch/ (cmake/linux-package.cmake links it in beside the program).
if(WIN32)
  set(TABFINCH_INSTALL_DIR ".")
  set(TABFINCH_DATA_DIR ".")
else()
  set(TABFINCH_INSTALL_DIR "lib/tabfinch")
  set(TABFINCH_DATA_DIR "share/tabfinch")
endif()

install(TARGETS tabfinch RUNTIME DESTINATION ${TABFINCH_INSTALL_DIR})
if(WIN32 AND TABFINCH_GUI)
  # Qt's DLLs, plugins and translations beside the executable (windeployqt).
  qt_generate_deploy_app_script(TARGET tabfinch OUTPUT_SCRIPT TABFINCH_DEPLOY_SCRIPT NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${TABFINCH_DEPLOY_SCRIPT})
endif()
install(FILES assets/tabfinch.ico assets/tabfinch-64.png assets/tabfinch.svg
        DESTINATION ${TABFINCH_DATA_DIR}/assets)
install(DIRECTORY website/ DESTINATION ${TABFINCH_DATA_DIR}/website)
install(DIRECTORY extension/ DESTINATION ${TABFINCH_DATA_DIR}/extension
        USE_SOURCE_PERMISSIONS)
if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/linux-package.cmake)
endif()

set(CPACK_PACKAGE_NAME "Tabfinch")
set(CPACK_PACKAGE_VENDOR "Veskaro")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finds lost Chrome tabs and opens them again")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Tabfinch")
set(CPACK_PACKAGE_EXECUTABLES "tabfinch" "Tabfinch")
set(CPACK_NSIS_DISPLAY_NAME "Tabfinch")
set(CPACK_NSIS_PACKAGE_NAME "Tabfinch")
set(CPACK_NSIS_MUI_ICON "${CMAKE_CURRENT_SOURCE_DIR}/assets/tabfinch.ico")
set(CPACK_NSIS_MUI_UNIICON "${CMAKE_CURRENT_SOURCE_DIR}/assets/tabfinch.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "tabfinch.exe")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_NSIS_MUI_FINISHPAGE_RUN "tabfinch.exe")
# The native messaging host is registered for the user who installs (the
# extension's own script: host manifest under LOCALAPPDATA, HKCU key), and
# removed again on uninstall.
# Double quotes inside a single-quoted NSIS string keep paths with spaces
# ("C:\\Program Files\\Tabfinch") whole on the command line.
set(TABFINCH_REGISTER_HOST
    "powershell.exe -NoProfile -ExecutionPolicy Bypass -File \\\"$INSTDIR\\\\extension\\\\native-host\\\\register-native-host.ps1\\\" -Exe \\\"$INSTDIR\\\\tabfinch.exe\\\"")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "nsExec::ExecToLog '${TABFINCH_REGISTER_HOST}'")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "nsExec::ExecToLog '${TABFINCH_REGISTER_HOST} -Uninstall'")
if(WIN32)
  set(CPACK_GENERATOR "NSIS")
else()
  set(CPACK_GENERATOR "TGZ")
endif()
include(CPack)
