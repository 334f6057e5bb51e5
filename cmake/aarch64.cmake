# Cross build for 64-bit Arm with Debian's aarch64 toolchain and the arm64
# multiarch packages (libyaml-dev:arm64, libgtest-dev:arm64). Programs built
# here run under qemu user-mode emulation, named below: ctest and test
# discovery put it in front of the test programs, and the tests in front of
# the programs they start, so nothing is registered with the kernel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Only the arm64 .pc files: the host's would hand out x86-64 libraries.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# The arm64 C and C++ runtimes come from the multiarch packages (libc6:arm64,
# libstdc++6:arm64), found by qemu at their usual paths. With the cross
# toolchain's own copy (-L /usr/aarch64-linux-gnu) a forked child hangs
# before its first system call under qemu 7.2, and the end-to-end tests fork.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
