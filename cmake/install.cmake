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
  install(TARGETS tabfinch_console RUNTIME DESTINATION ${TABFINCH_INSTALL_DIR})
  if(CMAKE_CROSSCOMPILING)
    # No windeployqt for a cross build: lay out what it would, from the
    # imported targets (Qt's DLLs beside the program, plugins in their
    # folders, Qt's own German words from Debian's translations).
    install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
            DESTINATION ${TABFINCH_INSTALL_DIR})
    install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION ${TABFINCH_INSTALL_DIR}/platforms)
    install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION ${TABFINCH_INSTALL_DIR}/styles)
    install(FILES $<TARGET_FILE:Qt6::QICOPlugin> DESTINATION ${TABFINCH_INSTALL_DIR}/imageformats)
    set(TABFINCH_QT_TRANSLATIONS "/usr/share/qt6/translations" CACHE PATH
        "Folder with Qt's qtbase_*.qm files for the Windows layout")
    install(FILES ${TABFINCH_QT_TRANSLATIONS}/qtbase_de.qm DESTINATION ${TABFINCH_INSTALL_DIR}/translations)
  else()
    # Qt's DLLs, plugins and translations beside the executable (windeployqt).
    qt_generate_deploy_app_script(TARGET tabfinch OUTPUT_SCRIPT TABFINCH_DEPLOY_SCRIPT NO_UNSUPPORTED_PLATFORM_ERROR)
    install(SCRIPT ${TABFINCH_DEPLOY_SCRIPT})
  endif()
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
if(WIN32)
  # A per-user NSIS installer from our own template (cmake/packaging): no
  # administrator rights, the native host registered with the installer's own
  # registry and file operations, the user's data kept on uninstall.
  set(CPACK_GENERATOR "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "tabfinch-setup-${PROJECT_VERSION}")
  list(PREPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_SOURCE_DIR}/cmake/packaging")
  set(CPACK_NSIS_PACKAGE_NAME "Tabfinch")
  set(CPACK_NSIS_DISPLAY_NAME "Tabfinch")
  set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
  set(CPACK_NSIS_MUI_ICON "${CMAKE_CURRENT_SOURCE_DIR}/assets/tabfinch.ico")
  set(CPACK_NSIS_MUI_UNIICON "${CMAKE_CURRENT_SOURCE_DIR}/assets/tabfinch.ico")
  # The host manifest's name, description and allowed origins come from the
  # extension's own template, as NSIS defines in a file the installer includes.
  file(READ "${CMAKE_CURRENT_SOURCE_DIR}/extension/native-host/com.veskaro.tabfinch.json" host_manifest)
  string(JSON host_name GET "${host_manifest}" name)
  string(JSON host_description GET "${host_manifest}" description)
  string(JSON origin_count LENGTH "${host_manifest}" allowed_origins)
  set(host_origins "")
  math(EXPR last_origin "${origin_count} - 1")
  foreach(i RANGE ${last_origin})
    string(JSON origin GET "${host_manifest}" allowed_origins ${i})
    if(NOT origin MATCHES "^chrome-extension://[a-p]+/$")
      message(FATAL_ERROR "unexpected allowed origin in the host manifest: ${origin}")
    endif()
    if(i GREATER 0)
      string(APPEND host_origins ",$\\r$\\n")
    endif()
    string(APPEND host_origins "    \"${origin}\"")
  endforeach()
  if(NOT host_name MATCHES "^[a-z0-9._]+$" OR host_description MATCHES "[\"'`$]")
    message(FATAL_ERROR "unexpected name or description in the host manifest")
  endif()
  set(CPACK_TABFINCH_HOST_DEFINES "${CMAKE_BINARY_DIR}/generated/native_host.nsh")
  file(WRITE "${CPACK_TABFINCH_HOST_DEFINES}"
    "!define HOST_NAME \"${host_name}\"\n"
    "!define HOST_DESCRIPTION \"${host_description}\"\n"
    "!define HOST_ORIGINS '${host_origins}'\n")
else()
  set(CPACK_GENERATOR "TGZ")
endif()
include(CPack)
