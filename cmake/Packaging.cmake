# Installing like a desktop program (the program, its menu entry, icon, software-centre
# data, man page; the catalogs come from Translations.cmake) and the Debian package.
if(NOT TARGET orvanta)
  return()
endif()
include(GNUInstallDirs)
set(ORV_APP_ID org.orvanta.Orvanta)
set(ORV_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS orvanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ORV_PACKAGING}/${ORV_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ORV_PACKAGING}/${ORV_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ORV_PACKAGING}/orvanta.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The render service's unit, installed but not enabled (no maintainer script enables it).
install(FILES ${ORV_PACKAGING}/orvanta-render.service DESTINATION lib/systemd/system)

# Debian ships man pages compressed.
find_program(ORV_GZIP gzip REQUIRED)
set(ORV_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/packaging/orvanta.1.gz)
add_custom_command(OUTPUT ${ORV_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND ${ORV_GZIP} -9n -c ${ORV_PACKAGING}/orvanta.1 > ${ORV_MAN_PAGE}
  DEPENDS ${ORV_PACKAGING}/orvanta.1
  COMMENT "Compressing the man page")
add_custom_target(orv_man_page ALL DEPENDS ${ORV_MAN_PAGE})
install(FILES ${ORV_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB: the dependencies on the libraries the program links are computed by
# dpkg-shlibdeps (dpkg-dev). Qt loads its platform plugin at run time, which no linker
# sees, so that one is named; Qt's own translations are recommended for the file dialog.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvanta developers")
set(CPACK_PACKAGE_CONTACT "Orvanta developers <orvanta@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a web map into a picture file of an exact size")
set(CPACK_PACKAGE_DESCRIPTION
  "Orvanta lays a web map page out at exactly the chosen picture size in an embedded\n\
browser (Qt WebEngine) and saves the whole page, also the parts scrolled out of\n\
view, as PNG, JPEG or BMP, and from the command line also as GeoTIFF.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
include(CPack)
