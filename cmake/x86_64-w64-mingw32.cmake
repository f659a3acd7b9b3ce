# Cross build of the simulator for 64-bit Windows with Debian's mingw-w64
# (posix thread model: the code uses std::thread). Libraries come from the
# prefix that scripts/win64.sh builds (QV_WIN64_PREFIX) and from the
# mingw-w64 sysroot. No cache variables here: CMake reads this file again
# for its compiler checks, without the -D values of the command line.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)  # Debian's wine64, outside PATH

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(DEFINED ENV{QV_WIN64_PREFIX})
  list(PREPEND CMAKE_FIND_ROOT_PATH "$ENV{QV_WIN64_PREFIX}")
  set(ENV{PKG_CONFIG_LIBDIR} "$ENV{QV_WIN64_PREFIX}/lib/pkgconfig")
endif()
unset(ENV{PKG_CONFIG_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives before import libraries: the program is to need no DLL
# beyond the system's.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib .dll.a)
