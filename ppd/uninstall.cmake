# Removes the files listed in an install manifest (cmake -DMANIFEST=... -P),
# under $DESTDIR when it is set, as the install put them there.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} not found (run the install first)")
endif()
file(STRINGS "${MANIFEST}" files)
foreach(f IN LISTS files)
  set(path "$ENV{DESTDIR}${f}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()
