# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads: Qt needs
# std::thread and friends, which the win32-thread flavour lacks).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TWC_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TWC_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TWC_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TWC_MINGW_TRIPLET}-windres)

# Libraries and headers only from MinGW's sysroot and the SDK prefix(es) given by the
# caller in CMAKE_PREFIX_PATH / CMAKE_FIND_ROOT_PATH; programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TWC_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
