# Installing (cmake --install) and the Debian package (cpack).
include(GNUInstallDirs)

if(PELVARO_BUILD_APP)
  install(TARGETS pelvaro pelvaro-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(PELVARO_DATA ${CMAKE_CURRENT_SOURCE_DIR}/data)
install(FILES ${PELVARO_DATA}/pelvaro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(PELVARO_ICONS ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${PELVARO_DATA}/icons/pelvaro.svg DESTINATION ${PELVARO_ICONS}/scalable/apps)
install(FILES ${PELVARO_DATA}/icons/pelvaro-48.png DESTINATION ${PELVARO_ICONS}/48x48/apps
        RENAME pelvaro.png)
install(FILES ${PELVARO_DATA}/icons/pelvaro-256.png DESTINATION ${PELVARO_ICONS}/256x256/apps
        RENAME pelvaro.png)

# Debian ships manual pages compressed; -n keeps the name and time out, so the
# same page gives the same bytes.
find_program(PELVARO_GZIP gzip REQUIRED)
set(PELVARO_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/pelvaro-batch.1.gz)
add_custom_command(OUTPUT ${PELVARO_MAN_PAGE}
                   COMMAND ${PELVARO_GZIP} -9 -n -c ${PELVARO_DATA}/pelvaro-batch.1 > ${PELVARO_MAN_PAGE}
                   DEPENDS ${PELVARO_DATA}/pelvaro-batch.1 VERBATIM)
add_custom_target(pelvaro-man-page ALL DEPENDS ${PELVARO_MAN_PAGE})
install(FILES ${PELVARO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelvaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Make a batch of pictures, each labelled with a name")
set(CPACK_PACKAGE_DESCRIPTION
    "Pelvaro takes one picture (BMP, JPEG or PNG) and a list of names, and writes one copy of\n\
the picture per name with the name drawn on it, as BMP, JPEG or PNG. It has a Japanese\n\
window, pelvaro, and a command-line tool, pelvaro-batch, that writes the same files\n\
without a display.")
set(CPACK_PACKAGE_CONTACT "Pelvaro developers <pelvaro@localhost>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pelvaro developers <pelvaro@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# A fixed list rather than dpkg-shlibdeps: the package then does not depend on
# what else the building machine has installed. The libraries are the ones the
# programs link directly; the platform plugin, the fonts (Tahoma's stand-in,
# the Japanese and the fallback faces) and Qt's own translations are loaded at
# run time and so are invisible to dpkg-shlibdeps anyway.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, \
libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), qt6-qpa-plugins, \
libpng16-16 (>= 1.6), libjpeg62-turbo (>= 1:2.1), zlib1g (>= 1:1.2), libacl1 (>= 2.3), \
fonts-noto-cjk, fonts-dejavu-core, fonts-wine, qt6-translations-l10n")
include(CPack)
