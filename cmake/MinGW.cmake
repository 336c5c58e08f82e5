# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the posix thread model,
# so std::thread and std::mutex work). Used by scripts/windows.sh, for Qt and
# the libraries as for Pelvaro:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW.cmake -DPELVARO_WINDOWS_PREFIX=<libraries> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELVARO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELVARO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELVARO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELVARO_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot (zlib) and the prefix the
# script builds into; programs (cmake, awk) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${PELVARO_MINGW_TRIPLE} ${PELVARO_WINDOWS_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELVARO_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The shared MinGW runtime (libstdc++-6, libgcc_s_seh-1, libwinpthread-1), as Qt's
# DLLs use it: one C++ runtime in the process. The package ships the three DLLs.
