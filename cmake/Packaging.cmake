# Installation into the standard places, and a Debian package built by CPack.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/resources/bildreigen.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/art/bildreigen.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/bildreigen-48.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME bildreigen.png)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/bildreigen-256.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME bildreigen.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bildreigen)
set(CPACK_PACKAGE_VENDOR "Bildreigen")
set(CPACK_PACKAGE_CONTACT "Bildreigen <bildreigen@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bildbetrachter mit Bildreigen")
set(CPACK_PACKAGE_DESCRIPTION "Shows the JPEG pictures of a folder one by one, as a timed slideshow or at random, with search, delete, save-as and open-with.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the library scan cannot see them: the image readers Save As writes with
# (TIFF), the MIME database for "open with", Qt's German texts for its dialogs (part of the German
# user interface, so not merely recommended).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, shared-mime-info, qt6-translations-l10n, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# Only the program goes into the package, not the tests and tools built beside it.
set(CPACK_COMPONENTS_ALL Unspecified)
include(CPack)
