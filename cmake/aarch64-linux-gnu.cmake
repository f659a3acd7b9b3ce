# Cross build for 64-bit Arm Linux with Debian's cross compiler and the
# :arm64 library packages (multiarch). Test programs run under qemu-user.
# No cache variables here: CMake reads this file again for its compiler
# checks, without the -D values of the command line.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Not -L /usr/aarch64-linux-gnu: with libc6:arm64 installed the emulator
# finds the Arm loader and libraries in their multiarch places; pointing it
# at the cross toolchain's copies would mix two glibc builds.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Libraries and headers of the :arm64 packages; programs of the build host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config must see the Arm .pc files only; a caller may prepend more
# (scripts/arm64.sh adds the unpacked libmariadb-dev:arm64).
set(_qv_arm64_pc /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
if(DEFINED ENV{QV_ARM64_PKG_CONFIG_PATH})
  set(ENV{PKG_CONFIG_LIBDIR} "$ENV{QV_ARM64_PKG_CONFIG_PATH}:${_qv_arm64_pc}")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "${_qv_arm64_pc}")
endif()
unset(ENV{PKG_CONFIG_PATH})
