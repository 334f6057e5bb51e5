# Cross build for Windows on x86-64 with Debian's mingw-w64 (the -posix
# compilers, whose C++ runtime has std::thread and std::mutex). Only the
# client side is built: pelorin-ask and libpelorin (pelorin.dll, its import
# library, libpelorin.a). The compiler's own runtime (libgcc, libstdc++,
# winpthread) is linked in, so the programs need only what Windows 10 has.
# Programs built here run under Wine (scripts/windows/wine-run.sh, which
# keeps each run's Wine prefix in a temp dir of its own).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The mingw-w64 headers and libraries, and what was built for it here
# (GoogleTest, by scripts/windows/build-gtest.sh), through CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Windows 10's API (inet_pton, if_indextoname, WSAPoll and the rest).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh)
