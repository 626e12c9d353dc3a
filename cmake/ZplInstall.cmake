# Where the install puts things, and the uninstall target.
#
# The filter goes to CUPS's own filter folder, and the MIME type of ZPL II
# documents to CUPS's mime folder (<datadir>/mime); neither follows
# CMAKE_INSTALL_PREFIX: CUPS runs filters and reads types from there only.
# The PPDs go to
# <prefix>/share/ppd/zpl-label, one of the folders CUPS lists drivers from
# (/usr/share/ppd for the Debian package, /usr/local/share/ppd for an install
# from source with the default prefix). DESTDIR is honoured as usual.

find_program(ZPL_CUPS_CONFIG cups-config)
set(zpl_serverbin /usr/lib/cups)
set(zpl_datadir /usr/share/cups)
if(ZPL_CUPS_CONFIG)
  execute_process(COMMAND ${ZPL_CUPS_CONFIG} --serverbin
                  OUTPUT_VARIABLE zpl_serverbin OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${ZPL_CUPS_CONFIG} --datadir
                  OUTPUT_VARIABLE zpl_datadir OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# The system's own CUPS folders, for the tests that run CUPS's filter chain
# with a configuration of their own.
set(ZPL_SYSTEM_CUPS_SERVERBIN ${zpl_serverbin})
set(ZPL_SYSTEM_CUPS_DATADIR ${zpl_datadir})
set(ZPL_CUPS_SERVERBIN ${zpl_serverbin} CACHE PATH
    "CUPS server binaries directory; the filter goes to its filter/ folder")
set(ZPL_CUPS_DATADIR ${zpl_datadir} CACHE PATH "CUPS data directory")
set(ZPL_PPD_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/ppd/zpl-label CACHE PATH
    "Folder for the PPDs (relative: under CMAKE_INSTALL_PREFIX)")
# The packages' copyright files and changelogs (cmake/ZplPackage.cmake).
set(ZPL_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/doc/rastertozpl)
set(ZPL_APP_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/doc/zpl-printer-app)
# The printer application's systemd unit (relative: under the prefix;
# systemd reads /usr/lib/systemd/system, the package's, and
# /usr/local/lib/systemd/system, that of an install from source).
set(ZPL_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH
    "Folder for the printer application's systemd unit (relative: under CMAKE_INSTALL_PREFIX)")
# The same as an absolute path, for the tests that stage an install.
if(IS_ABSOLUTE "${ZPL_PPD_INSTALL_DIR}")
  set(ZPL_PPD_INSTALL_FULL_DIR ${ZPL_PPD_INSTALL_DIR})
else()
  set(ZPL_PPD_INSTALL_FULL_DIR ${CMAKE_INSTALL_PREFIX}/${ZPL_PPD_INSTALL_DIR})
endif()

# The uninstall removes what the last install wrote, and the folders that
# installs created once they are empty. ZPL_INSTALL_DIRS: the folders the
# install rules put files in (those of the filter, the MIME type, the PPDs,
# the packages' documents, of programs and manual pages, and the printer
# application's data, unit and PDF renderer: an install rule into a folder
# of its own adds that folder here); the record is kept in the build tree (or in
# $ZPL_INSTALL_RECORD_DIR when set, as the install test does). The
# "start" step runs before the subdirectories' install rules, the "finish"
# step (zpl_install_record_finish) after the last of them.
set(zpl_install_dirs
    ${ZPL_CUPS_SERVERBIN}/filter ${ZPL_CUPS_DATADIR}/mime ${ZPL_PPD_INSTALL_DIR}
    ${ZPL_DOC_INSTALL_DIR} ${ZPL_APP_DOC_INSTALL_DIR} ${CMAKE_INSTALL_BINDIR}
    ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATADIR}/zpl-printer-app ${ZPL_SYSTEMD_UNIT_DIR}
    ${CMAKE_INSTALL_LIBEXECDIR}/zpl-printer-app)
set(zpl_install_record ${CMAKE_CURRENT_LIST_DIR}/ZplInstallRecord.cmake)
install(CODE "
  set(ZPL_RECORD_STEP start)
  set(ZPL_BUILD_DIR \"${CMAKE_BINARY_DIR}\")
  set(ZPL_INSTALL_DIRS \"${zpl_install_dirs}\")
  include(\"${zpl_install_record}\")")
function(zpl_install_record_finish)
  install(CODE "
    set(ZPL_RECORD_STEP finish)
    set(ZPL_BUILD_DIR \"${CMAKE_BINARY_DIR}\")
    include(\"${zpl_install_record}\")")
endfunction()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DRECORD_DIR=${CMAKE_BINARY_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/ZplUninstall.cmake
  COMMENT "Removing the installed files"
  VERBATIM)
