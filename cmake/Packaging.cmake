# Installation into the standard places, and a Debian package built by CPack.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/resources/io.github.bildreigen.bildreigen.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/art/bildreigen.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/bildreigen-48.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME bildreigen.png)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/bildreigen-256.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME bildreigen.png)
# What software centres list.
install(FILES ${PROJECT_SOURCE_DIR}/resources/metainfo/io.github.bildreigen.bildreigen.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/bildreigen)

# The changelog and the manual pages go compressed, as Debian wants them: gzip -9, no name or time
# stamp in the header, so every build gives the same bytes.
find_program(GZIP gzip REQUIRED)
set(compressed_docs)
foreach(doc debian/changelog:changelog man/bildreigen.1:bildreigen.1 man/bildreigen.de.1:bildreigen.de.1)
    string(REPLACE ":" ";" parts ${doc})
    list(GET parts 0 source)
    list(GET parts 1 name)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/docs/${name}.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
                       COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/resources/${source} > ${PROJECT_BINARY_DIR}/docs/${name}.gz
                       DEPENDS ${PROJECT_SOURCE_DIR}/resources/${source} VERBATIM)
    list(APPEND compressed_docs ${PROJECT_BINARY_DIR}/docs/${name}.gz)
endforeach()
add_custom_target(bildreigen_docs ALL DEPENDS ${compressed_docs})
install(FILES ${PROJECT_BINARY_DIR}/docs/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/bildreigen)
install(FILES ${PROJECT_BINARY_DIR}/docs/bildreigen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/docs/bildreigen.de.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man1
        RENAME bildreigen.1.gz)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bildreigen)
set(CPACK_PACKAGE_VENDOR "Bildreigen")
set(CPACK_PACKAGE_CONTACT "Bildreigen Maintainers <maintainers@bildreigen.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture viewer with a slideshow (German user interface)")
# One paragraph, no line over 80 columns; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Bildreigen lists the JPEG pictures of a folder and shows the one selected,
fitted into its box, at once and sharp even for photos of many megapixels.
It offers a timed slideshow, a random picture, a search by file name,
delete with a question first, save-as in another format (PNG, TIFF, BMP and
more), the desktop's open-with chooser, a large view with the picture's
facts and zoom with the mouse wheel. Every function has a key.")
# The program goes without its debugging symbols.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the library scan cannot see them: the image readers Save As writes with
# (TIFF), libtiff and GIO (loaded on first use), the MIME database for "open with", Qt's German
# texts for its dialogs (part of the German user interface, so not merely recommended), bubblewrap
# (the decoder helpers' namespaces).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-image-formats-plugins, libtiff6, libglib2.0-0, shared-mime-info, qt6-translations-l10n, fonts-liberation2, bubblewrap")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# Only the program goes into the package, not the tests and tools built beside it.
set(CPACK_COMPONENTS_ALL Unspecified)
include(CPack)
