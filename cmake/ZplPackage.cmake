# The Debian package, built by CPack from every install rule of the project:
#   cmake --build build/release --target package      (or: cd build/release && cpack)
# gives build/release/rastertozpl_<version>_<arch>.deb. The package installs
# under /usr: the filter into CUPS's filter folder, the MIME type of ZPL II
# documents into CUPS's mime folder, the PPDs into /usr/share/ppd/zpl-label,
# where Debian's printer driver packages put theirs and where CUPS lists
# drivers from, and the package's copyright file and changelog
# (packaging/) into /usr/share/doc/rastertozpl, as Debian's policy wants.
#
# Whatever a subsystem installs goes into the package by itself: a new
# install rule needs nothing here (tests/package checks that the package
# holds exactly what the install rules install). Included before the install
# record's last step, so that the uninstall knows the documents too.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rastertozpl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CUPS filter and drivers for ZPL II thermal label printers")
set(CPACK_PACKAGE_DESCRIPTION
    "rastertozpl is the last filter of a CUPS print queue for a thermal label\n\
printer that speaks ZPL II: it turns the job's raster pages into compressed\n\
graphics and the printer's setup and print formats. The package brings the\n\
filter and printer drivers (PPDs) for printers of 203, 300 and 600 dpi.")
set(ZPL_PACKAGE_MAINTAINER "rastertozpl developers <developers@rastertozpl.invalid>"
    CACHE STRING "The Debian package's Maintainer field, and its changelog's")
set(CPACK_PACKAGE_CONTACT ${ZPL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries, found by dpkg-shlibdeps from the binaries; CUPS's
# scheduler, and its filters that render documents to raster for ours.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-daemon, cups-filters")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups-client")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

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

include(CPack)
