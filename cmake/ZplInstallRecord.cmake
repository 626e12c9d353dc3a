# Runs at install time (see ZplInstall.cmake) and keeps what the uninstall
# needs, in the build tree ZPL_BUILD_DIR or $ZPL_INSTALL_RECORD_DIR:
# - ZPL_RECORD_STEP "start", before the first file is installed: in
#   install_dirs.txt, each of the folders ZPL_INSTALL_DIRS (relative ones
#   under CMAKE_INSTALL_PREFIX) and of their parents that does not exist yet,
#   as the install is about to create it, plus those an earlier install
#   created that still hold its files;
# - "finish", after the last file: in install_files.txt, every file the
#   install wrote.
# Paths are as written, $DESTDIR included. Installs into staging folders of
# CPack's or inside the build tree (the tests') are not recorded: they would
# replace the record of the real install.

set(ZPL_RECORD_DIR "${ZPL_BUILD_DIR}")
if(DEFINED ENV{ZPL_INSTALL_RECORD_DIR})
  set(ZPL_RECORD_DIR "$ENV{ZPL_INSTALL_RECORD_DIR}")
endif()
set(zpl_target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
string(FIND "${zpl_target}" "${ZPL_BUILD_DIR}/" zpl_at)
if(zpl_target MATCHES "/_CPack_Packages/" OR zpl_at EQUAL 0)
  return()
endif()
file(MAKE_DIRECTORY "${ZPL_RECORD_DIR}")

if(ZPL_RECORD_STEP STREQUAL "start")
  set(zpl_dirs_record "${ZPL_RECORD_DIR}/install_dirs.txt")
  set(zpl_new_dirs)
  # An earlier install's folders stay noted while files of it are still in
  # them (an install over an install); anything else there is not ours.
  set(zpl_files_record "${ZPL_RECORD_DIR}/install_files.txt")
  if(EXISTS "${zpl_dirs_record}" AND EXISTS "${zpl_files_record}")
    file(STRINGS "${zpl_dirs_record}" zpl_noted)
    file(STRINGS "${zpl_files_record}" zpl_installed)
    foreach(dir IN LISTS zpl_noted)
      foreach(f IN LISTS zpl_installed)
        string(FIND "${f}" "${dir}/" zpl_at)
        if(zpl_at EQUAL 0 AND EXISTS "${f}")
          list(APPEND zpl_new_dirs "${dir}")
          break()
        endif()
      endforeach()
    endforeach()
  endif()
  foreach(dir IN LISTS ZPL_INSTALL_DIRS)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    cmake_path(NORMAL_PATH dir)
    string(REGEX REPLACE "(.)/+$" "\\1" dir "${dir}")
    while(NOT dir STREQUAL "/" AND NOT EXISTS "$ENV{DESTDIR}${dir}")
      list(APPEND zpl_new_dirs "$ENV{DESTDIR}${dir}")
      cmake_path(GET dir PARENT_PATH dir)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES zpl_new_dirs)
  list(JOIN zpl_new_dirs "\n" zpl_text)
  file(WRITE "${zpl_dirs_record}" "${zpl_text}\n")
elseif(ZPL_RECORD_STEP STREQUAL "finish")
  set(zpl_files)
  foreach(f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    list(APPEND zpl_files "$ENV{DESTDIR}${f}")
  endforeach()
  list(JOIN zpl_files "\n" zpl_text)
  file(WRITE "${ZPL_RECORD_DIR}/install_files.txt" "${zpl_text}\n")
endif()
