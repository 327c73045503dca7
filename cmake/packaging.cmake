# The Linux desktop files and the Debian package (`cpack -G DEB` in a release build; scripts/package.sh deb).
#
# The package installs the launcher system-wide into /usr/bin. A launcher whose own folder is not writable keeps
# the game, its data and cache in the player's XDG folders and leaves its own updates to the package manager, so
# the package carries no updater.

# The release date in the software-centre entry: SOURCE_DATE_EPOCH when set (reproducible builds), else today.
string(TIMESTAMP VESSA_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VESSA_RELEASE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/resources/linux/vessa-launcher.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/generated/linux/com.vessa.Launcher.metainfo.xml @ONLY)
# Debian wants the changelog of a native package compressed, without a time stamp in the gzip header.
file(WRITE ${CMAKE_BINARY_DIR}/generated/linux/changelog
     "vessa-launcher (${PROJECT_VERSION}) stable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- Vessa <support@vessa.example>  ${VESSA_RELEASE_TIME}\n")
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/generated/linux/changelog RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip of the package's changelog failed")
endif()

install(FILES resources/vessa-launcher.desktop DESTINATION share/applications COMPONENT launcher)
install(FILES resources/vessa-launcher.png DESTINATION share/icons/hicolor/48x48/apps COMPONENT launcher)
foreach(size 64 128 256)
  install(FILES resources/icons/${size}x${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME vessa-launcher.png COMPONENT launcher)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/generated/linux/com.vessa.Launcher.metainfo.xml DESTINATION share/metainfo
        COMPONENT launcher)
install(FILES resources/linux/copyright ${CMAKE_BINARY_DIR}/generated/linux/changelog.gz
        DESTINATION share/doc/vessa-launcher COMPONENT launcher)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vessa-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vessa)
set(CPACK_PACKAGE_CONTACT "Vessa <support@vessa.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installs, updates and starts the Vessa game client")
set(CPACK_PACKAGE_DESCRIPTION "The Vessa Launcher downloads the game client from the studio's signed update\n\
channel, keeps it up to date, repairs damaged files and starts the game.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL launcher)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME vessa-launcher)
set(CPACK_DEBIAN_FILE_NAME vessa-launcher_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
# Not "games": that section is for the games themselves, installed in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vessa.example/)
# The libraries the program links, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
