# Run at install time (install(CODE) in CMakeLists.txt): writes a service
# file with the paths of the prefix given to the install, which may differ
# from the one the build was configured with (cmake --install --prefix).
#
# In: PELORIN_TEMPLATE, PELORIN_OUTPUT_NAME, PELORIN_DESTINATION (relative
# to the prefix or absolute), PELORIN_PREFIXES (ANY, SYSTEM: only for the
# prefixes /usr, /usr/local and /, whose unit directories systemd reads,
# or OTHER: only for the others), PELORIN_STAGING (a scratch directory), the
# GNUInstallDirs relative dirs PELORIN_SBINDIR, PELORIN_BINDIR,
# PELORIN_SYSCONFDIR, PELORIN_DOCDIR, and PELORIN_REPLACE: a list of FROM=KIND
# pairs, KIND one of SBIN (pelorin), BIN (pelorin-check), CONF, DOC.

set(prefix "${CMAKE_INSTALL_PREFIX}")

if(prefix MATCHES "^(/?|/usr/?|/usr/local/?)$")
  set(prefix_kind SYSTEM)
else()
  set(prefix_kind OTHER)
endif()
if(NOT PELORIN_PREFIXES STREQUAL "ANY" AND NOT PELORIN_PREFIXES STREQUAL prefix_kind)
  return()
endif()

function(pelorin_full dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

pelorin_full("${PELORIN_SBINDIR}" sbin)
pelorin_full("${PELORIN_BINDIR}" bin)
pelorin_full("${PELORIN_DOCDIR}" doc)
# GNUInstallDirs' own rule for the configuration directory.
if(IS_ABSOLUTE "${PELORIN_SYSCONFDIR}")
  set(conf "${PELORIN_SYSCONFDIR}")
elseif(prefix MATCHES "^/(usr/?)?$" AND PELORIN_SYSCONFDIR STREQUAL "etc")
  set(conf "/etc")
elseif(prefix MATCHES "^/opt/(.*)$" AND PELORIN_SYSCONFDIR STREQUAL "etc")
  set(conf "/etc/opt/${CMAKE_MATCH_1}")
else()
  set(conf "${prefix}/${PELORIN_SYSCONFDIR}")
endif()

file(READ "${PELORIN_TEMPLATE}" text)
foreach(pair IN LISTS PELORIN_REPLACE)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 kind)
  if(kind STREQUAL "SBIN")
    set(to "${sbin}/pelorin")
  elseif(kind STREQUAL "BIN")
    set(to "${bin}/pelorin-check")
  elseif(kind STREQUAL "CONF")
    set(to "${conf}/pelorin")
  else()
    set(to "${doc}")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
endforeach()

file(MAKE_DIRECTORY "${PELORIN_STAGING}")
file(WRITE "${PELORIN_STAGING}/${PELORIN_OUTPUT_NAME}" "${text}")
pelorin_full("${PELORIN_DESTINATION}" destination)
file(INSTALL DESTINATION "${destination}" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${PELORIN_STAGING}/${PELORIN_OUTPUT_NAME}")
