# Toolchain for 64-bit ARM Linux with Debian's cross compilers (crossbuild-essential-arm64);
# the framework's libraries come from Debian's arm64 packages beside the host's (multiarch),
# and what the build runs of its own goes through qemu. scripts/cross-check.sh uses it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The arm64 C library of the multiarch packages, as on an ARM64 machine: with qemu -L and the
# cross compiler's copy instead, tests that start threads never finished.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# pkg-config reads the arm64 packages' descriptions alone.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# Programs are the host's; libraries and headers the target's (the multiarch folders).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
