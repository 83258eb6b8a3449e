# Makes the self-contained folder of the Windows program: the launcher, the Qt libraries it
# loads, the Windows platform plugin and TLS backend, the QML modules its screen imports
# (and theirs), the MinGW runtime, and LiveKit's engine checked against its pin. Every DLL
# that any of these imports is either shipped or a library of Windows itself: anything
# else stops the deployment.
#
# cmake -DEXE=<launcher .exe> -DENGINE=<livekit_ffi.dll> -DENGINE_LICENSES=<LICENSE.md>
#       -DPIN_FILE=<livekit_engine.sha256> -DPREFIX=<SDK prefix> -DHOST=<host Qt>
#       -DQML_ROOT=<the screen's QML folder> -DOBJDUMP=<MinGW objdump> -DSTRIP=<MinGW strip>
#       -DRUNTIME_DIRS=<MinGW runtime folders, |-separated> -DSYSTEM_LIBS=<MinGW import libraries>
#       -DOUT=<folder> -DNSIS_FILES=<install list> -DNSIS_UNFILES=<uninstall list>
#       -P windows_deploy.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var EXE ENGINE ENGINE_LICENSES PIN_FILE PREFIX HOST QML_ROOT OBJDUMP STRIP RUNTIME_DIRS SYSTEM_LIBS OUT)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "windows_deploy.cmake: ${var} is not set")
    endif()
endforeach()

string(REPLACE "|" ";" RUNTIME_DIRS "${RUNTIME_DIRS}")
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${EXE} DESTINATION ${OUT})

# The engine, as pinned.
file(STRINGS ${PIN_FILE} pin REGEX "  livekit_ffi\\.dll$")
string(REGEX MATCH "^[0-9a-f]+" pinned "${pin}")
file(SHA256 ${ENGINE} have)
if(NOT pinned OR NOT have STREQUAL pinned)
    message(FATAL_ERROR "${ENGINE} is not the pinned engine: ${have}, expected ${pinned}")
endif()
file(COPY ${ENGINE} DESTINATION ${OUT})
file(COPY_FILE ${ENGINE_LICENSES} ${OUT}/livekit-engine-licenses.md)

# Qt's plugins: the platform and the TLS backend (HTTPS through Windows' schannel).
set(libraries)
foreach(plugin platforms/qwindows.dll tls/qschannelbackend.dll)
    get_filename_component(dir ${plugin} DIRECTORY)
    file(COPY ${PREFIX}/plugins/${plugin} DESTINATION ${OUT}/plugins/${dir})
    list(APPEND libraries ${OUT}/plugins/${plugin})
endforeach()

# The QML modules the screen imports, and those they import, as Qt's own scanner finds
# them; each module's own files only (a module's subfolders are often modules of their own).
execute_process(COMMAND ${HOST}/libexec/qmlimportscanner -rootPath ${QML_ROOT} -importPath ${PREFIX}/qml
                OUTPUT_VARIABLE imports RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qmlimportscanner failed on ${QML_ROOT}")
endif()
string(JSON count LENGTH "${imports}")
math(EXPR last "${count} - 1")
set(modules)
foreach(i RANGE ${last})
    string(JSON type ERROR_VARIABLE no GET "${imports}" ${i} type)
    string(JSON path ERROR_VARIABLE no_path GET "${imports}" ${i} path)
    if(NOT type STREQUAL "module" OR no_path)
        continue()  # our own module lives inside the launcher
    endif()
    file(REAL_PATH ${path} path)
    file(RELATIVE_PATH rel ${PREFIX}/qml ${path})
    if(rel MATCHES "^\\.\\.")
        message(FATAL_ERROR "QML module outside the SDK: ${path}")
    endif()
    # QtQuick.Controls imports every style, optionally, for whichever is chosen; the
    # launcher always chooses Material, which builds on Basic.
    if(rel MATCHES "^QtQuick/Controls/([^/]+)" AND NOT CMAKE_MATCH_1 MATCHES "^(Material|Basic|impl)$")
        continue()
    endif()
    list(APPEND modules ${rel})
    file(GLOB entries LIST_DIRECTORIES true ${path}/*)
    foreach(entry IN LISTS entries)
        if(IS_DIRECTORY ${entry})
            # Qt Design Studio's descriptions are not read at run time.
            get_filename_component(name ${entry} NAME)
            if(NOT EXISTS ${entry}/qmldir AND NOT name STREQUAL "designer")
                file(COPY ${entry} DESTINATION ${OUT}/qml/${rel})
            endif()
        else()
            file(COPY ${entry} DESTINATION ${OUT}/qml/${rel})
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES modules)
file(GLOB_RECURSE qml_plugins ${OUT}/qml/*.dll)
list(APPEND libraries ${qml_plugins})

# Plugins and QML modules where the launcher looks for them, beside it.
file(WRITE ${OUT}/qt.conf "[Paths]\nPrefix = .\nPlugins = plugins\nQmlImports = qml\n")

# The DLLs all of these import, from the SDK and MinGW's runtime; the others must be
# Windows' own (MinGW has an import library for each of those).
# Windows' names are matched without case, and CMake asks for lower-case ones: a folder
# of lower-case links to the candidates stands in for their folders.
set(lookup ${OUT}.lookup)
file(REMOVE_RECURSE ${lookup})
file(MAKE_DIRECTORY ${lookup})
foreach(dir ${PREFIX}/bin ${RUNTIME_DIRS})
    file(GLOB dlls ${dir}/*.dll)
    foreach(dll IN LISTS dlls)
        get_filename_component(name ${dll} NAME)
        string(TOLOWER ${name} lower)
        if(NOT EXISTS ${lookup}/${lower})
            file(CREATE_LINK ${dll} ${lookup}/${lower} SYMBOLIC)
        endif()
    endforeach()
endforeach()
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})
file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES ${OUT}/tarnwick-dudevod.exe
    LIBRARIES ${libraries} ${OUT}/livekit_ffi.dll
    DIRECTORIES ${lookup}
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    PRE_EXCLUDE_REGEXES "^api-ms-win-" "^ext-ms-")
# Windows' own DLLs for which MinGW has no import library.
set(windows_without_import_library bcryptprimitives)
set(missing)
foreach(name IN LISTS unresolved)
    string(TOLOWER ${name} lower)
    string(REGEX REPLACE "\\.dll$" "" base ${lower})
    if(NOT EXISTS ${SYSTEM_LIBS}/lib${base}.a AND NOT base IN_LIST windows_without_import_library)
        list(APPEND missing ${name})
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "Neither shipped nor part of Windows: ${missing}")
endif()
set(shipped)
foreach(dll IN LISTS resolved)
    file(REAL_PATH ${dll} dll)
    file(COPY ${dll} DESTINATION ${OUT})
    get_filename_component(name ${dll} NAME)
    list(APPEND shipped ${name})
endforeach()
file(REMOVE_RECURSE ${lookup})

# Without their debugging sections (MinGW's runtime carries them: libstdc++ shrinks from
# 23 MB to 2 MB); the engine stays as pinned.
file(GLOB_RECURSE binaries ${OUT}/*.dll ${OUT}/*.exe)
list(REMOVE_ITEM binaries ${OUT}/livekit_ffi.dll)
execute_process(COMMAND ${STRIP} --strip-debug ${binaries} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed")
endif()
list(SORT shipped)
list(JOIN shipped ", " shipped)
list(JOIN modules ", " modules)
message(STATUS "Deployed ${OUT}\n   DLLs: ${shipped}\n   QML: ${modules}")

# The installer's lists: every file deployed, and the same for the uninstaller (files,
# then folders deepest first).
if(NSIS_FILES)
    file(GLOB_RECURSE files RELATIVE ${OUT} ${OUT}/*)
    list(SORT files)
    set(install "")
    set(uninstall "")
    set(dirs)
    set(current "-")
    foreach(f IN LISTS files)
        get_filename_component(dir ${f} DIRECTORY)
        string(REPLACE "/" "\\" wdir "${dir}")
        string(REPLACE "/" "\\" wf "${f}")
        if(NOT dir STREQUAL current)
            if(dir STREQUAL "")
                string(APPEND install "SetOutPath \"$INSTDIR\"\n")
            else()
                string(APPEND install "SetOutPath \"$INSTDIR\\${wdir}\"\n")
            endif()
            set(current "${dir}")
        endif()
        string(APPEND install "File \"${OUT}/${f}\"\n")
        string(APPEND uninstall "Delete \"$INSTDIR\\${wf}\"\n")
        while(NOT dir STREQUAL "")
            list(APPEND dirs ${dir})
            get_filename_component(dir ${dir} DIRECTORY)
        endwhile()
    endforeach()
    string(APPEND install "SetOutPath \"$INSTDIR\"\n")
    list(REMOVE_DUPLICATES dirs)
    list(SORT dirs)
    list(REVERSE dirs)
    foreach(dir IN LISTS dirs)
        string(REPLACE "/" "\\" wdir "${dir}")
        string(APPEND uninstall "RMDir \"$INSTDIR\\${wdir}\"\n")
    endforeach()
    file(WRITE ${NSIS_FILES} "${install}")
    file(WRITE ${NSIS_UNFILES} "${uninstall}")
endif()
