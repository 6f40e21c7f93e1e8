# The program on Linux and other systems without the Windows API: the
# executable in lib/tabfinch/ with a link in bin/, and assets/, website/ and
# extension/ in share/tabfinch/, linked in beside the executable, where
# resource_path and the tab logger set-up look for them.
#
# TABFINCH_LINUX_PACKAGE (scripts/build-deb.sh turns it on) adds the desktop
# entry, the hicolor icons rendered from assets/tabfinch.svg, the AppStream
# metainfo and Debian's documentation files, and sets up CPack's DEB
# generator. It needs rsvg-convert (librsvg2-bin) and gzip.
option(TABFINCH_LINUX_PACKAGE "Install the desktop integration and set up the .deb (Linux)" OFF)

install(CODE "
  set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${prefix}/bin\")
  file(CREATE_LINK ../${TABFINCH_INSTALL_DIR}/tabfinch \"\${prefix}/bin/tabfinch\" SYMBOLIC)
  foreach(folder assets website extension)
    file(CREATE_LINK ../../${TABFINCH_DATA_DIR}/\${folder}
         \"\${prefix}/${TABFINCH_INSTALL_DIR}/\${folder}\" SYMBOLIC)
  endforeach()")

if(NOT TABFINCH_LINUX_PACKAGE)
  return()
endif()

set(TABFINCH_APP_ID "com.veskaro.tabfinch")
set(packaging ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux)
set(generated ${CMAKE_CURRENT_BINARY_DIR}/linux-package)

# packaging/linux/changelog is the one record of releases: its newest entry
# must be this version, and the metainfo takes the release date from it.
file(STRINGS ${packaging}/changelog changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^tabfinch \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/linux/changelog: the first line is not a Debian changelog entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/linux/changelog: the newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(release_date "")
foreach(line ${changelog_lines})
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${CMAKE_MATCH_2} month)
    math(EXPR month "${month} + 1")
    string(LENGTH "${day}" day_digits)
    if(day_digits EQUAL 1)
      set(day "0${day}")
    endif()
    if(month LESS 10)
      set(month "0${month}")
    endif()
    set(release_date "${year}-${month}-${day}")
    break()
  endif()
endforeach()
if(release_date STREQUAL "")
  message(FATAL_ERROR "packaging/linux/changelog: no trailer line with a date")
endif()

configure_file(${packaging}/${TABFINCH_APP_ID}.metainfo.xml.in
               ${generated}/${TABFINCH_APP_ID}.metainfo.xml @ONLY)
configure_file(${packaging}/tabfinch.1.in ${generated}/tabfinch.1 @ONLY)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)
set(icon_sizes 16 22 24 32 48 64 128 256)
set(icon_files)
foreach(size ${icon_sizes})
  set(icon ${generated}/icons/${size}/tabfinch.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${CMAKE_CURRENT_SOURCE_DIR}/assets/tabfinch.svg -o ${icon}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/tabfinch.svg
    VERBATIM)
  list(APPEND icon_files ${icon})
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
# Debian keeps changelogs and manual pages compressed at the highest level,
# without a time stamp.
add_custom_command(OUTPUT ${generated}/changelog.gz
  COMMAND ${GZIP} -9nc ${packaging}/changelog > ${generated}/changelog.gz
  DEPENDS ${packaging}/changelog
  VERBATIM)
add_custom_command(OUTPUT ${generated}/tabfinch.1.gz
  COMMAND ${GZIP} -9nc ${generated}/tabfinch.1 > ${generated}/tabfinch.1.gz
  DEPENDS ${generated}/tabfinch.1
  VERBATIM)
add_custom_target(linux_package_files ALL
  DEPENDS ${icon_files} ${generated}/changelog.gz ${generated}/tabfinch.1.gz)

install(FILES assets/tabfinch.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${packaging}/${TABFINCH_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${generated}/${TABFINCH_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${generated}/tabfinch.1.gz DESTINATION share/man/man1)
install(FILES ${packaging}/copyright ${generated}/changelog.gz DESTINATION share/doc/tabfinch)
install(FILES ${packaging}/lintian-overrides DESTINATION share/lintian/overrides RENAME tabfinch)

set(CPACK_DEBIAN_PACKAGE_NAME "tabfinch")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tabfinch maintainers <maintainers@tabfinch.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack puts first.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tabfinch finds the pages you had open or visited in Google Chrome over a
chosen look-back period and reopens the ones you pick. It reads Chrome's
History databases, session files and extension backups, merges them newest
first without duplicates, and never writes to Chrome's files.
.
It has a desktop window with page previews and a command line (tabfinch
profiles, scan, apply, logger-status).")
# Dependencies from the libraries the executable links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window opens folders and web pages with xdg-open; previews are taken by
# a headless Chrome or Chromium.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium")
set(CPACK_STRIP_FILES ON)
