# The Debian package, built by CPack from every install rule of the project:
#   cmake --build build/release --target package      (or: cd build/release && cpack)
# gives build/release/rastertozpl_<version>_<arch>.deb. The package installs
# under /usr: the filter into CUPS's filter folder and the PPDs into
# /usr/share/ppd/zpl-label, where Debian's printer driver packages put theirs
# and where CUPS lists drivers from.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rastertozpl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CUPS filter and drivers for ZPL II thermal label printers")
set(CPACK_PACKAGE_DESCRIPTION
    "rastertozpl is the last filter of a CUPS print queue for a thermal label\n\
printer that speaks ZPL II: it turns the job's raster pages into compressed\n\
graphics and the printer's setup and print formats. The package brings the\n\
filter and printer drivers (PPDs) for printers of 203, 300 and 600 dpi.")
set(CPACK_PACKAGE_CONTACT "rastertozpl maintainers <rastertozpl@localhost>" CACHE STRING
    "The Debian package's Maintainer field")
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

include(CPack)
