# Cross build for macOS with Zig's clang, libc++ and macOS libc headers.
# scripts/macos/build.sh (make build-macos) sets it up and passes:
#
#   PELORIN_MACOS_TARGET   x86_64-macos or aarch64-macos
#   PELORIN_MACOS_TOOLS    directory with the cc, c++, ar and ranlib wrappers
#                          of that target (zig cc -target ..., zig ar, ...)
#   PELORIN_MACOS_PREFIX   libyaml built for that target (include/, lib/,
#                          lib/pkgconfig/yaml-0.1.pc)
#
# The programs link libc++ statically and only /usr/lib/libSystem.B.dylib
# dynamically; on arm64 the linker signs them ad hoc, as macOS requires.
set(CMAKE_SYSTEM_NAME Darwin)

foreach(var PELORIN_MACOS_TARGET PELORIN_MACOS_TOOLS PELORIN_MACOS_PREFIX)
  if(NOT ${var})
    message(FATAL_ERROR "zig-macos.cmake: ${var} is not set")
  endif()
endforeach()
# Test builds of the compiler checks read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     PELORIN_MACOS_TARGET PELORIN_MACOS_TOOLS PELORIN_MACOS_PREFIX)

if(PELORIN_MACOS_TARGET STREQUAL "x86_64-macos")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
elseif(PELORIN_MACOS_TARGET STREQUAL "aarch64-macos")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
else()
  message(FATAL_ERROR "zig-macos.cmake: unknown target ${PELORIN_MACOS_TARGET}")
endif()

set(CMAKE_C_COMPILER ${PELORIN_MACOS_TOOLS}/cc)
set(CMAKE_CXX_COMPILER ${PELORIN_MACOS_TOOLS}/c++)
set(CMAKE_AR ${PELORIN_MACOS_TOOLS}/ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${PELORIN_MACOS_TOOLS}/ranlib CACHE FILEPATH "Ranlib")

# Release programs leave out the debug map (stabs naming each object file
# and source by its path on the build machine); the symbol table stays.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-Wl,-S")

# Libraries and packages only from the target's prefix, never the host's.
set(CMAKE_FIND_ROOT_PATH ${PELORIN_MACOS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} ${PELORIN_MACOS_PREFIX}/lib/pkgconfig)
