# The Windows program's toolchain: Debian's MinGW, finding the Windows SDK's packages (Qt,
# QCoro, QtKeychain, protobuf) in the prefix given as CMAKE_PREFIX_PATH; scripts/build-windows.sh
# passes it, with the SDK's host Qt as QT_HOST_PATH.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
