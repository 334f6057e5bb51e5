# Runs at install time (install(CODE) in lib/CMakeLists.txt): writes
# pelorin.pc for the prefix installed to, which cmake --install --prefix
# may set then. Takes PELORIN_TEMPLATE, PELORIN_STAGING, PELORIN_LIBDIR,
# PELORIN_INCLUDEDIR, PELORIN_VERSION and PELORIN_CXX_RUNTIME.
set(PELORIN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${PELORIN_${dir}}")
    set(PELORIN_PC_${dir} "${PELORIN_${dir}}")
    set(PELORIN_FULL_${dir} "${PELORIN_${dir}}")
  else()
    set(PELORIN_PC_${dir} "\${prefix}/${PELORIN_${dir}}")
    set(PELORIN_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${PELORIN_${dir}}")
  endif()
endforeach()
configure_file("${PELORIN_TEMPLATE}" "${PELORIN_STAGING}/pelorin.pc" @ONLY)
file(INSTALL "${PELORIN_STAGING}/pelorin.pc" DESTINATION "${PELORIN_FULL_LIBDIR}/pkgconfig")
