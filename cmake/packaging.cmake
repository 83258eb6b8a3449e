# Installation layout and the Debian package (scripts/package.sh drives it).
#
#   /usr/bin/tarnwick-dudevod                 the launcher, run path $ORIGIN/../lib/tarnwick-dudevod
#   /usr/lib/tarnwick-dudevod/liblivekit_ffi.so   LiveKit's engine, private to the launcher
#   /usr/share/applications, metainfo, icons/hicolor, man, doc   desktop integration
#
# Included by the top CMakeLists after the launcher target exists.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

set(TWC_APP_ID fr.tarnwick.Dudevod)
set(TWC_PACKAGE_NAME tarnwick-dudevod)
set(TWC_PRIVATE_LIB_DIR lib/${TWC_PACKAGE_NAME})
set(TWC_PACKAGE_MAINTAINER "Tarnwick <dudevod@tarnwick.fr>" CACHE STRING "Maintainer field of the Debian package")
set(TWC_SCREENSHOT_URL "${TWC_BACKEND_BASE_URL}/dudevod/screenshot.png" CACHE STRING
    "Address of the launcher's screenshot named by the AppStream description")
set(_twc_pkg ${CMAKE_CURRENT_LIST_DIR}/../packaging)
set(_twc_pkg_out ${CMAKE_BINARY_DIR}/packaging)

# The engine is not linked: the launcher looks for it in the folders the dynamic loader
# searches for it, this run path among them (src/voice/engine/engine_library.cpp).
set_target_properties(tarnwick-dudevod PROPERTIES INSTALL_RPATH "\$ORIGIN/../${TWC_PRIVATE_LIB_DIR}")
install(TARGETS tarnwick-dudevod RUNTIME DESTINATION bin)
if(TARGET livekit_engine AND DEFINED TWC_LIVEKIT_ENGINE_LICENSES)
    install(FILES ${TWC_LIVEKIT_ENGINE_FILE} DESTINATION ${TWC_PRIVATE_LIB_DIR})
endif()

# Icons in the hicolor sizes, made from the logo; the changelog and the manual page
# compressed without a time stamp, so that two builds give the same files.
find_program(TWC_MAGICK convert REQUIRED)
find_program(TWC_GZIP gzip REQUIRED)
set(_twc_logo ${CMAKE_CURRENT_LIST_DIR}/../assets/icons/tarnwick_logo.png)
set(_twc_generated)
foreach(size 16 22 24 32 48 64 128 256)
    set(icon ${_twc_pkg_out}/icons/${size}x${size}/${TWC_APP_ID}.png)
    add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_twc_pkg_out}/icons/${size}x${size}
        COMMAND ${TWC_MAGICK} ${_twc_logo} -resize ${size}x${size} -depth 8 -strip PNG32:${icon}
        DEPENDS ${_twc_logo}
        VERBATIM)
    install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
    list(APPEND _twc_generated ${icon})
endforeach()
# The manual page is French, as the launcher is; an English one serves English locales.
set(_twc_compressed "${_twc_pkg}/changelog|changelog.gz" "${_twc_pkg}/${TWC_PACKAGE_NAME}.1|${TWC_PACKAGE_NAME}.1.gz"
    "${_twc_pkg}/en/${TWC_PACKAGE_NAME}.1|en/${TWC_PACKAGE_NAME}.1.gz")
if(TARGET livekit_engine AND DEFINED TWC_LIVEKIT_ENGINE_LICENSES)
    list(APPEND _twc_compressed "${TWC_LIVEKIT_ENGINE_LICENSES}|livekit-engine-licenses.md.gz")
endif()
foreach(pair IN LISTS _twc_compressed)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    add_custom_command(OUTPUT ${_twc_pkg_out}/${to}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_twc_pkg_out}/en
        COMMAND sh -c "${TWC_GZIP} -9nc < \"$0\" > \"$1\"" ${from} ${_twc_pkg_out}/${to}
        DEPENDS ${from}
        VERBATIM)
    list(APPEND _twc_generated ${_twc_pkg_out}/${to})
endforeach()
add_custom_target(twc_desktop_files ALL DEPENDS ${_twc_generated})

configure_file(${_twc_pkg}/${TWC_APP_ID}.metainfo.xml.in ${_twc_pkg_out}/${TWC_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_twc_pkg}/${TWC_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${_twc_pkg_out}/${TWC_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${_twc_pkg_out}/${TWC_PACKAGE_NAME}.1.gz DESTINATION share/man/man1)
install(FILES ${_twc_pkg_out}/en/${TWC_PACKAGE_NAME}.1.gz DESTINATION share/man/en/man1)
install(FILES ${_twc_pkg_out}/changelog.gz ${_twc_pkg}/copyright DESTINATION share/doc/${TWC_PACKAGE_NAME})
if(TARGET livekit_engine AND DEFINED TWC_LIVEKIT_ENGINE_LICENSES)
    install(FILES ${_twc_pkg_out}/livekit-engine-licenses.md.gz DESTINATION share/doc/${TWC_PACKAGE_NAME})
endif()
# Every lintian warning or error left is explained there.
install(FILES ${_twc_pkg}/lintian-overrides DESTINATION share/lintian/overrides RENAME ${TWC_PACKAGE_NAME})

# A build that trusts an extra CA is a test or demo build: it gets no package.
if(TWC_EXTRA_CA_FILE)
    message(STATUS "No package: this build trusts an extra CA (${TWC_EXTRA_CA_FILE})")
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TWC_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${TWC_COMPANY_NAME})
set(CPACK_PACKAGE_CONTACT ${TWC_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher of the Tarnwick event on Luanti, with voice chat")
set(CPACK_PACKAGE_DESCRIPTION
    "Paste the event token the organisers gave you: the launcher asks the\n"
    "event's backend for the game server and your game login, starts Luanti\n"
    "straight into that server, and runs voice chat beside the game. Voice\n"
    "follows the room your player stands in. Its screen is in French.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": the package holds no game (lintian), it starts one.
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TWC_BACKEND_BASE_URL})
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no linked library says: the QML modules the screen imports, the X11 platform
# plugin, and libsecret, which QtKeychain opens at run time without depending on it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-window, \
qml6-module-qtquick-templates, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, \
qt6-qpa-plugins, libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "minetest")
# Any Secret Service keeps the token and password; without one the launcher still runs.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
include(CPack)
