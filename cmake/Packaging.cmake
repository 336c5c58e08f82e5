# Installing (cmake --install) and the Debian package (cpack).
include(GNUInstallDirs)

set(PELVARO_DATA ${CMAKE_CURRENT_SOURCE_DIR}/data)

if(PELVARO_BUILD_APP)
  install(TARGETS pelvaro pelvaro-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PELVARO_DATA}/pelvaro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(PELVARO_ICONS ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${PELVARO_DATA}/icons/pelvaro.svg DESTINATION ${PELVARO_ICONS}/scalable/apps)
install(FILES ${PELVARO_DATA}/icons/pelvaro-48.png DESTINATION ${PELVARO_ICONS}/48x48/apps
        RENAME pelvaro.png)
install(FILES ${PELVARO_DATA}/icons/pelvaro-256.png DESTINATION ${PELVARO_ICONS}/256x256/apps
        RENAME pelvaro.png)

# Debian ships manual pages and changelogs compressed; -n keeps the name and
# time out, so the same file gives the same bytes.
find_program(PELVARO_GZIP gzip REQUIRED)
set(PELVARO_GZIPPED)
foreach(file pelvaro.1 pelvaro-batch.1 changelog)
  set(gzipped ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz)
  add_custom_command(OUTPUT ${gzipped}
                     COMMAND ${PELVARO_GZIP} -9 -n -c ${PELVARO_DATA}/${file} > ${gzipped}
                     DEPENDS ${PELVARO_DATA}/${file} VERBATIM)
  list(APPEND PELVARO_GZIPPED ${gzipped})
endforeach()
add_custom_target(pelvaro-gzipped-docs ALL DEPENDS ${PELVARO_GZIPPED})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pelvaro.1.gz ${CMAKE_CURRENT_BINARY_DIR}/pelvaro-batch.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The package's own folder is named after the package, not the CMake project.
set(PELVARO_DOCS ${CMAKE_INSTALL_DATADIR}/doc/pelvaro)
install(FILES ${PELVARO_DATA}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${PELVARO_DOCS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelvaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Make a batch of pictures, each labelled with a name")
# Debian's extended description: lines within 80 columns with the leading space.
set(CPACK_PACKAGE_DESCRIPTION
    "Pelvaro takes one picture (BMP, JPEG or PNG) and a list of names, and\n\
writes one copy of the picture per name with the name drawn on it, as BMP,\n\
JPEG or PNG. It has a Japanese window, pelvaro, and a command-line tool,\n\
pelvaro-batch, that writes the same files without a display.")
# The project's contact; also in the copyright file, the changelog and the README.
set(CPACK_PACKAGE_CONTACT "Pelvaro developers <pelvaro@pelvaro.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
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
