# Removes what the last `cmake --install` of a build tree installed, as its
# install_manifest.txt lists it, then the directories of pelorin's own
# (PREFIX/share/doc/pelorin, PREFIX/share/pelorin) that are left empty.
#
#   cmake -DMANIFEST=BUILD/install_manifest.txt -P uninstall.cmake
#   (cmake --build BUILD --target uninstall runs this)

if(NOT DEFINED MANIFEST OR NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: no ${MANIFEST}: nothing was installed from this build tree")
endif()
file(STRINGS "${MANIFEST}" files)
set(dirs "")
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "uninstall: cannot remove ${file}")
    endif()
  else()
    message(STATUS "Not there: ${file}")
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  list(APPEND dirs "${dir}")
endforeach()
# An emptied examples/ goes first, then the pelorin/ above it.
foreach(dir IN LISTS dirs)
  while(dir MATCHES "/pelorin(/examples)?$" AND IS_DIRECTORY "${dir}")
    file(GLOB entries "${dir}/*" "${dir}/.*")
    if(entries)
      break()
    endif()
    message(STATUS "Removing: ${dir}")
    file(REMOVE_RECURSE "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
