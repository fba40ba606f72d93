# cmake --install: the usual layout (GNUInstallDirs) and the Debian package (CPack).
#
#   bin/                      brenvod (service), brenvo (desktop)
#   libexec/brenvo/           brenvo-handheld (the waiters' terminal simulator)
#   share/brenvo/             brenvo.schema (the programs carry a copy; DataDir())
#   share/applications/       brenvo.desktop;  share/icons/hicolor/scalable/apps/brenvo.svg
#   share/doc/brenvo/         README.md, copyright, changelog.Debian.gz
#   share/man/man1/           brenvod.1, brenvo.1;  share/lintian/overrides/brenvo
#   SYSCONFDIR/brenvo/        System.ini, brenvod.env (0600)
#   SYSCONFDIR/xdg/autostart/ brenvo.desktop (the tray program at log-in)
#   the systemd unit folder   brenvod.service
# For the /usr prefix SYSCONFDIR is /etc; the state folder is /var/lib/brenvo (the
# unit's StateDirectory, whatever the prefix). The programs write nothing into these
# folders: the service's data lives in the state folder that the package's postinst
# creates for the user brenvo.

# The state folder is the unit's StateDirectory=, which systemd keeps under /var/lib.
set(BRENVO_STATE_DIR /var/lib/brenvo)
# The unit's folder: -DBRENVO_SYSTEMD_UNIT_DIR=..., else systemd's own for the /usr prefix
# (/lib/systemd/system on Debian 12), else PREFIX/lib/systemd/system.
if(BRENVO_SYSTEMD_UNIT_DIR)
  set(_brenvo_unit_dir ${BRENVO_SYSTEMD_UNIT_DIR})
else()
  set(_brenvo_unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_get_variable(_brenvo_pc_unit_dir systemd systemdsystemunitdir)
      if(_brenvo_pc_unit_dir)
        set(_brenvo_unit_dir ${_brenvo_pc_unit_dir})
      endif()
    endif()
  endif()
endif()

# The documentation under the package's name, as Debian has it.
set(BRENVO_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/brenvo)
set(BRENVO_FULL_DOCDIR ${CMAKE_INSTALL_PREFIX}/${BRENVO_DOCDIR})
# The Debian revision of the package (brenvo_VERSION-REVISION_ARCH.deb) and who answers
# for it (-DBRENVO_MAINTAINER="Name <address>").
set(BRENVO_DEB_RELEASE 1)
set(BRENVO_MAINTAINER "Brenvo developers <suporte@brenvo.invalid>" CACHE STRING "Maintainer of the Debian package")
set(_brenvo_pkg ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/brenvod.service.in ${_brenvo_pkg}/brenvod.service @ONLY)
foreach(script postinst prerm postrm conffiles)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${script} ${_brenvo_pkg}/debian/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
file(CHMOD ${_brenvo_pkg}/debian/conffiles PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${_brenvo_pkg}/changelog.Debian @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/man/brenvod.1 ${_brenvo_pkg}/brenvod.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/man/brenvo.1 ${_brenvo_pkg}/brenvo.1 @ONLY)
# Compressed as Debian wants them (-n: the same bytes on every build).
find_program(BRENVO_GZIP gzip)
if(BRENVO_GZIP)
  execute_process(COMMAND ${BRENVO_GZIP} -9nf ${_brenvo_pkg}/changelog.Debian ${_brenvo_pkg}/brenvod.1 ${_brenvo_pkg}/brenvo.1)
endif()

install(TARGETS brenvod brenvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS brenvo-handheld RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/brenvo)
install(FILES ${CMAKE_SOURCE_DIR}/schema/brenvo.schema DESTINATION ${CMAKE_INSTALL_DATADIR}/brenvo)
foreach(page brenvod.1 brenvo.1)
  if(EXISTS ${_brenvo_pkg}/${page}.gz)
    install(FILES ${_brenvo_pkg}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME brenvo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/brenvo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/brenvo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
  DESTINATION ${BRENVO_DOCDIR})
if(EXISTS ${_brenvo_pkg}/changelog.Debian.gz)
  install(FILES ${_brenvo_pkg}/changelog.Debian.gz DESTINATION ${BRENVO_DOCDIR})
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/System.ini DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/brenvo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/brenvod.env DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/brenvo
  PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/brenvo-autostart.desktop DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart
  RENAME brenvo.desktop)
install(FILES ${_brenvo_pkg}/brenvod.service DESTINATION ${_brenvo_unit_dir})

# The Debian package (scripts/package.sh builds it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brenvo")
set(CPACK_PACKAGE_CONTACT "${BRENVO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "restaurant order service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Brenvo reads the orders that waiters key in on handheld terminals from the
restaurant's database (SQLite or PostgreSQL), writes them on the open bills and
prints the production tickets on the kitchen and bar printers.

This package holds the headless service brenvod with its systemd unit, the
desktop program brenvo for the notification area, and the handheld simulator.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BRENVO_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries the programs link come from dpkg-shlibdeps; what Qt loads at run time (the
# database drivers, the desktop's platform plugin) and what the scripts call is named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite, libqt6sql6-psql, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql, cups")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_brenvo_pkg}/debian/postinst ${_brenvo_pkg}/debian/prerm ${_brenvo_pkg}/debian/postrm
  ${_brenvo_pkg}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
# The validators of the unit and the desktop entries (scripts/check-packaging.sh; with
# the built package, scripts/package.sh --check adds lintian). Skipped (77) without the
# tools outside CI.
add_test(NAME packaging/validators COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-packaging.sh ${CMAKE_BINARY_DIR})
set_tests_properties(packaging/validators PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
