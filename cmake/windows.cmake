# The Windows program: its icon, manifest and version information; the self-contained
# folder (target "deploy", in <build>/tarnwick-dudevod) and the per-user installer
# (target "installer", <build>/tarnwick-dudevod-<version>-setup.exe).
# Included by the top CMakeLists on Windows, after the launcher target exists.

set(_twc_win ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows)
set(_twc_win_out ${CMAKE_BINARY_DIR}/windows)
set(_twc_logo ${CMAKE_CURRENT_LIST_DIR}/../assets/icons/tarnwick_logo.png)

# ---- icon, manifest and version information --------------------------------

enable_language(RC)
find_program(TWC_MAGICK convert REQUIRED)
set(TWC_WINDOWS_ICON ${_twc_win_out}/tarnwick-dudevod.ico)
set(TWC_WINDOWS_MANIFEST ${_twc_win}/tarnwick-dudevod.manifest)
add_custom_command(OUTPUT ${TWC_WINDOWS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_twc_win_out}
    COMMAND ${TWC_MAGICK} ${_twc_logo} -depth 8 -define icon:auto-resize=256,64,48,32,24,16 ${TWC_WINDOWS_ICON}
    DEPENDS ${_twc_logo}
    VERBATIM)
configure_file(${_twc_win}/tarnwick-dudevod.rc.in ${_twc_win_out}/tarnwick-dudevod.rc @ONLY)
set_source_files_properties(${_twc_win_out}/tarnwick-dudevod.rc PROPERTIES
    OBJECT_DEPENDS "${TWC_WINDOWS_ICON};${TWC_WINDOWS_MANIFEST}")
target_sources(tarnwick-dudevod PRIVATE ${_twc_win_out}/tarnwick-dudevod.rc)

# ---- the folder ------------------------------------------------------------

if(NOT CMAKE_CROSSCOMPILING OR NOT DEFINED QT_HOST_PATH)
    return()
endif()
get_filename_component(TWC_WINDOWS_SDK ${Qt6_DIR}/../../.. ABSOLUTE)
find_program(TWC_MINGW_OBJDUMP ${TWC_MINGW_TRIPLET}-objdump REQUIRED)
find_program(TWC_MINGW_STRIP ${TWC_MINGW_TRIPLET}-strip REQUIRED)
# MinGW's runtime DLLs: libstdc++ and libgcc beside the compiler, winpthreads in its sysroot.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _twc_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_twc_gcc_runtime ${_twc_libstdcxx} DIRECTORY)
set(TWC_MINGW_RUNTIME_DIRS ${_twc_gcc_runtime} /usr/${TWC_MINGW_TRIPLET}/lib)

set(TWC_DEPLOY_DIR ${CMAKE_BINARY_DIR}/tarnwick-dudevod)
set(_twc_nsis_files ${_twc_win_out}/installer-files.nsh)
set(_twc_nsis_unfiles ${_twc_win_out}/uninstaller-files.nsh)
string(REPLACE ";" "|" _twc_runtime_arg "${TWC_MINGW_RUNTIME_DIRS}")
add_custom_target(deploy
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:tarnwick-dudevod> -DENGINE=${TWC_LIVEKIT_ENGINE_FILE}
            -DENGINE_LICENSES=${TWC_LIVEKIT_ENGINE_LICENSES}
            -DPIN_FILE=${CMAKE_CURRENT_LIST_DIR}/livekit_engine.sha256 -DPREFIX=${TWC_WINDOWS_SDK}
            -DHOST=${QT_HOST_PATH} -DQML_ROOT=${CMAKE_SOURCE_DIR}/src/ui -DOBJDUMP=${TWC_MINGW_OBJDUMP}
            -DSTRIP=${TWC_MINGW_STRIP} "-DRUNTIME_DIRS=${_twc_runtime_arg}" -DSYSTEM_LIBS=/usr/${TWC_MINGW_TRIPLET}/lib
            -DOUT=${TWC_DEPLOY_DIR} -DNSIS_FILES=${_twc_nsis_files} -DNSIS_UNFILES=${_twc_nsis_unfiles}
            -P ${CMAKE_CURRENT_LIST_DIR}/windows_deploy.cmake
    DEPENDS tarnwick-dudevod livekit_engine
    BYPRODUCTS ${_twc_nsis_files} ${_twc_nsis_unfiles}
    COMMENT "Making the self-contained folder ${TWC_DEPLOY_DIR}"
    VERBATIM)

# ---- the installer -----------------------------------------------------------

find_program(TWC_MAKENSIS makensis)
if(NOT TWC_MAKENSIS)
    message(STATUS "No makensis: no installer (scripts/install-deps.sh installs nsis)")
    return()
endif()
set(TWC_INSTALLER_FILE ${CMAKE_BINARY_DIR}/tarnwick-dudevod-${PROJECT_VERSION}-setup.exe)
set(TWC_INSTALLER_FILES ${_twc_nsis_files})
set(TWC_UNINSTALLER_FILES ${_twc_nsis_unfiles})
configure_file(${_twc_win}/installer.nsi.in ${_twc_win_out}/installer.nsi @ONLY)
add_custom_target(installer
    COMMAND ${TWC_MAKENSIS} -V2 -NOCD ${_twc_win_out}/installer.nsi
    COMMAND ${CMAKE_COMMAND} -E echo "Installer: ${TWC_INSTALLER_FILE}"
    COMMAND sh -c "echo \"   size: $(du -k \"$0\" | cut -f1) KiB ($(stat -c %s \"$0\") bytes)\"" ${TWC_INSTALLER_FILE}
    DEPENDS deploy ${TWC_WINDOWS_ICON}
    BYPRODUCTS ${TWC_INSTALLER_FILE}
    WORKING_DIRECTORY ${_twc_win_out}
    VERBATIM)
