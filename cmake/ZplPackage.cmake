# The Debian packages, built by CPack from every install rule of the project:
#   cmake --build build/release --target package      (or: cd build/release && cpack)
# gives, in build/release, one package per install component:
#   rastertozpl_<version>_<arch>.deb      the CUPS filter, the MIME type of
#       ZPL II documents and the PPDs in CUPS's folders under /usr (the PPDs
#       in /usr/share/ppd/zpl-label, where Debian's printer driver packages
#       put theirs and where CUPS lists drivers from), and the label preview;
#   zpl-printer-app_<version>_<arch>.deb  the printer application and its
#       systemd unit (enabled on install, started where systemd runs,
#       stopped and disabled on removal; packaging/zpl-printer-app/).
# Two packages, so that a CUPS queue's driver pulls in neither libpappl nor
# a network service of its own, and the application needs no CUPS. Each has
# its copyright file and changelog (packaging/) in /usr/share/doc/<package>,
# as Debian's policy wants.
#
# Whatever a subsystem installs goes into a package by itself: a new
# install rule needs nothing here (tests/package checks that the packages
# hold exactly what the install rules install), and lands in the package of
# its folder's component (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME: rastertozpl,
# or zpl-printer-app in zpl-printer-app/). Included before the install
# record's last step, so that the uninstall knows the documents too.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rastertozpl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description, its summary first (a summary of CPack's own
# would head both).
set(CPACK_DEBIAN_RASTERTOZPL_DESCRIPTION
    "CUPS filter and drivers for ZPL II thermal label printers\n\
rastertozpl is the last filter of a CUPS print queue for a thermal label\n\
printer that speaks ZPL II: it turns the job's raster pages into compressed\n\
graphics and the printer's setup and print formats. The package brings the\n\
filter and printer drivers (PPDs) for printers of 203, 300 and 600 dpi.")
set(ZPL_PACKAGE_MAINTAINER "rastertozpl developers <developers@rastertozpl.invalid>"
    CACHE STRING "The Debian package's Maintainer field, and its changelog's")
set(CPACK_PACKAGE_CONTACT ${ZPL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL rastertozpl zpl-printer-app)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RASTERTOZPL_PACKAGE_NAME rastertozpl)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries, found by dpkg-shlibdeps from the binaries; CUPS's
# scheduler, and its filters that render documents to raster for ours.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-daemon, cups-filters")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups-client")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# A postrm of its own keeps the package known to dpkg between a removal and
# a purge (packaging/rastertozpl/postrm).
set(CPACK_DEBIAN_RASTERTOZPL_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/rastertozpl/postrm)
set(CPACK_DEBIAN_RASTERTOZPL_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The package's documents: the copyright file (Debian's machine-readable
# format) and the changelog, compressed without name or time stamp so that
# builds give the same bytes.
find_program(ZPL_GZIP gzip REQUIRED)
set(zpl_doc_build ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${zpl_doc_build}/changelog @ONLY)
add_custom_command(
  OUTPUT ${zpl_doc_build}/changelog.gz
  COMMAND ${ZPL_GZIP} -9nc ${zpl_doc_build}/changelog > ${zpl_doc_build}/changelog.gz
  DEPENDS ${zpl_doc_build}/changelog
  COMMENT "Compressing the package changelog")
add_custom_target(zpl_package_docs ALL DEPENDS ${zpl_doc_build}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${zpl_doc_build}/changelog.gz
        DESTINATION ${ZPL_DOC_INSTALL_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The printer application: its libraries found by dpkg-shlibdeps, nothing of
# CUPS's; the avahi daemon announces its printers. libpappl only in the
# release it was built and tested with: the application mends its job
# scheduling by standing in for functions of libpappl's own
# (zpl-printer-app/jobs/job_thread.cpp), which another release may name,
# call or link differently.
set(CPACK_DEBIAN_ZPL-PRINTER-APP_PACKAGE_NAME zpl-printer-app)
set(CPACK_DEBIAN_ZPL-PRINTER-APP_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ZPL-PRINTER-APP_PACKAGE_DEPENDS "libpappl1 (>= 1.3.1), libpappl1 (<< 1.3.2~)")
set(CPACK_DEBIAN_ZPL-PRINTER-APP_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_ZPL-PRINTER-APP_DESCRIPTION
    "IPP Everywhere printers for ZPL II thermal label printers\n\
zpl-printer-app makes ZPL II label printers of 203, 300 and 600 dpi on the\n\
network, on USB or in a file into driverless (IPP Everywhere) printers that\n\
phones, computers and CUPS print to without a driver. It runs as a system\n\
service, and sends the printer the same commands as the CUPS filter.")
set(zpl_app_scripts ${CMAKE_SOURCE_DIR}/packaging/zpl-printer-app)
set(CPACK_DEBIAN_ZPL-PRINTER-APP_PACKAGE_CONTROL_EXTRA
    ${zpl_app_scripts}/postinst ${zpl_app_scripts}/prerm ${zpl_app_scripts}/postrm)
set(CPACK_DEBIAN_ZPL-PRINTER-APP_PACKAGE_CONTROL_STRICT_PERMISSION ON)
configure_file(${zpl_app_scripts}/changelog.in ${zpl_doc_build}/zpl-printer-app/changelog @ONLY)
add_custom_command(
  OUTPUT ${zpl_doc_build}/zpl-printer-app/changelog.gz
  COMMAND ${ZPL_GZIP} -9nc ${zpl_doc_build}/zpl-printer-app/changelog
          > ${zpl_doc_build}/zpl-printer-app/changelog.gz
  DEPENDS ${zpl_doc_build}/zpl-printer-app/changelog
  COMMENT "Compressing the printer application package's changelog")
add_custom_target(zpl_app_package_docs ALL DEPENDS ${zpl_doc_build}/zpl-printer-app/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${zpl_doc_build}/zpl-printer-app/changelog.gz
        DESTINATION ${ZPL_APP_DOC_INSTALL_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT zpl-printer-app)

include(CPack)
