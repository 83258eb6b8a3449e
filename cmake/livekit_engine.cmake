# The LiveKit engine: our message definitions compiled into tarnwick_core, and the
# prebuilt engine file taken from LiveKit's Python package (a wheel is a zip archive
# holding livekit/rtc/resources/<engine file> and the licenses of what is built into it),
# checked against the pinned checksums in livekit_engine.sha256, and copied beside the
# programs that load it.
#
# Included by the top CMakeLists after tarnwick_core exists; also runs as a script
# (cmake -P) to fetch the engine at build time.

set(_twc_engine_pin_file ${CMAKE_CURRENT_LIST_DIR}/livekit_engine.sha256)

# The pinned platforms: the wheel's platform tag and the engine file it holds.
function(_twc_engine_platform system processor out_tag out_name)
    set(tag "")
    set(name "")
    if(system STREQUAL "Linux" AND processor MATCHES "^(x86_64|AMD64|amd64)$")
        set(tag manylinux_2_28_x86_64)
        set(name liblivekit_ffi.so)
    elseif(system STREQUAL "Windows" AND processor MATCHES "^(x86_64|AMD64|amd64)$")
        set(tag win_amd64)
        set(name livekit_ffi.dll)
    endif()
    set(${out_tag} ${tag} PARENT_SCOPE)
    set(${out_name} ${name} PARENT_SCOPE)
endfunction()

# Reads "<sha256>  <file name>" lines: one wheel and one engine file per pinned platform.
function(_twc_read_engine_pin tag engine_name out_wheel out_wheel_sha out_lib_sha)
    file(STRINGS ${_twc_engine_pin_file} lines REGEX "^[0-9a-f]+  ")
    set(wheel "")
    set(wheel_sha "")
    set(lib_sha "")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "^([0-9a-f]+)  (.+)$" _ "${line}")
        set(sha ${CMAKE_MATCH_1})
        set(name ${CMAKE_MATCH_2})
        if(name MATCHES "^livekit-[^-]+-py3-none-${tag}\\.whl$")
            set(wheel ${name})
            set(wheel_sha ${sha})
        elseif(name STREQUAL engine_name)
            set(lib_sha ${sha})
        endif()
    endforeach()
    if(wheel STREQUAL "" OR lib_sha STREQUAL "")
        message(FATAL_ERROR "${_twc_engine_pin_file} pins no wheel (${tag}) or no ${engine_name}.")
    endif()
    set(${out_wheel} ${wheel} PARENT_SCOPE)
    set(${out_wheel_sha} ${wheel_sha} PARENT_SCOPE)
    set(${out_lib_sha} ${lib_sha} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    # cmake -DOUTPUT=<engine file> -DWORK=<folder> -DPYTHON=<python> -DSYSTEM=<Linux|Windows>
    #       -DPROCESSOR=<x86_64|AMD64> [-DWHEEL=<local wheel>] -P livekit_engine.cmake
    # The licenses of the engine go to <engine file's folder>/LICENSE.md.
    _twc_engine_platform("${SYSTEM}" "${PROCESSOR}" platform engine_name)
    if(NOT platform)
        message(FATAL_ERROR "No pinned LiveKit engine for ${SYSTEM}/${PROCESSOR}.")
    endif()
    _twc_read_engine_pin(${platform} ${engine_name} wheel_name wheel_sha lib_sha)
    get_filename_component(out_dir ${OUTPUT} DIRECTORY)
    set(licenses ${out_dir}/LICENSE.md)
    if(EXISTS ${OUTPUT} AND EXISTS ${licenses})
        file(SHA256 ${OUTPUT} have)
        if(have STREQUAL lib_sha)
            return()
        endif()
    endif()
    string(REGEX MATCH "^livekit-([^-]+)-py3-none-" _ "${wheel_name}")
    set(version ${CMAKE_MATCH_1})
    file(MAKE_DIRECTORY ${WORK})
    if(WHEEL)
        set(wheel ${WHEEL})
    else()
        set(wheel ${WORK}/${wheel_name})
        if(NOT EXISTS ${wheel})
            message(STATUS "Fetching the LiveKit engine (livekit ${version}, ${platform})")
            execute_process(
                COMMAND ${PYTHON} -m pip download --no-deps --only-binary=:all: --platform ${platform}
                        --python-version 3.11 --disable-pip-version-check -d ${WORK} livekit==${version}
                RESULT_VARIABLE rc)
            if(NOT rc EQUAL 0 OR NOT EXISTS ${wheel})
                message(FATAL_ERROR "Could not download livekit ${version} (${wheel_name}) with pip.")
            endif()
        endif()
    endif()
    file(SHA256 ${wheel} have)
    if(NOT have STREQUAL wheel_sha)
        if(NOT WHEEL)
            file(REMOVE ${wheel})
        endif()
        message(FATAL_ERROR "Checksum mismatch for ${wheel_name}: ${have}, expected ${wheel_sha}.")
    endif()
    set(unpack ${WORK}/unpacked)
    file(REMOVE_RECURSE ${unpack})
    file(MAKE_DIRECTORY ${unpack})
    set(inside livekit/rtc/resources)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${wheel} ${inside}/${engine_name} ${inside}/LICENSE.md
                    WORKING_DIRECTORY ${unpack} RESULT_VARIABLE rc)
    set(extracted ${unpack}/${inside}/${engine_name})
    if(NOT rc EQUAL 0 OR NOT EXISTS ${extracted} OR NOT EXISTS ${unpack}/${inside}/LICENSE.md)
        message(FATAL_ERROR "${wheel_name} holds no ${inside}/${engine_name} and LICENSE.md.")
    endif()
    file(SHA256 ${extracted} have)
    if(NOT have STREQUAL lib_sha)
        message(FATAL_ERROR "Checksum mismatch for the engine in ${wheel_name}: ${have}, expected ${lib_sha}.")
    endif()
    file(MAKE_DIRECTORY ${out_dir})
    file(COPY_FILE ${unpack}/${inside}/LICENSE.md ${licenses})
    file(COPY_FILE ${extracted} ${OUTPUT})
    file(REMOVE_RECURSE ${unpack})
    return()
endif()

# ---- the engine's messages -------------------------------------------------

set(TWC_ENGINE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(_twc_engine_proto ${CMAKE_SOURCE_DIR}/src/voice/engine/livekit_engine.proto)
set(_twc_engine_pb_cc ${TWC_ENGINE_GENERATED_DIR}/voice/engine/livekit_engine.pb.cc)
set(_twc_engine_pb_h ${TWC_ENGINE_GENERATED_DIR}/voice/engine/livekit_engine.pb.h)
add_custom_command(
    OUTPUT ${_twc_engine_pb_cc} ${_twc_engine_pb_h}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TWC_ENGINE_GENERATED_DIR}
    COMMAND protobuf::protoc --cpp_out=${TWC_ENGINE_GENERATED_DIR} -I ${CMAKE_SOURCE_DIR}/src ${_twc_engine_proto}
    DEPENDS ${_twc_engine_proto} protobuf::protoc
    COMMENT "Compiling the engine's message definitions"
    VERBATIM)
set_source_files_properties(${_twc_engine_pb_cc} ${_twc_engine_pb_h} PROPERTIES GENERATED ON SKIP_AUTOMOC ON
                            SKIP_AUTOUIC ON)
target_sources(tarnwick_core PRIVATE ${_twc_engine_pb_cc} ${_twc_engine_pb_h})
# Only the engine's own folder includes the generated header; tests of the converter add it.
target_include_directories(tarnwick_core PRIVATE ${TWC_ENGINE_GENERATED_DIR})
target_compile_definitions(tarnwick_core PRIVATE TWC_ENGINE_SDK_VERSION="${PROJECT_VERSION}")

# ---- the engine file ---------------------------------------------------------

set(TWC_LIVEKIT_WHEEL "" CACHE FILEPATH "A local copy of the pinned livekit wheel (else pip downloads it)")
find_package(Python3 COMPONENTS Interpreter)
_twc_engine_platform("${CMAKE_SYSTEM_NAME}" "${CMAKE_SYSTEM_PROCESSOR}" _twc_engine_platform_tag _twc_engine_name)
if(_twc_engine_platform_tag)
    set(TWC_LIVEKIT_ENGINE_FILE ${CMAKE_BINARY_DIR}/livekit_engine/${_twc_engine_name})
    set(TWC_LIVEKIT_ENGINE_LICENSES ${CMAKE_BINARY_DIR}/livekit_engine/LICENSE.md)
    add_custom_command(
        OUTPUT ${TWC_LIVEKIT_ENGINE_FILE} ${TWC_LIVEKIT_ENGINE_LICENSES}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${TWC_LIVEKIT_ENGINE_FILE} -DWORK=${CMAKE_BINARY_DIR}/livekit_engine/download
                -DPYTHON=${Python3_EXECUTABLE} -DWHEEL=${TWC_LIVEKIT_WHEEL} -DSYSTEM=${CMAKE_SYSTEM_NAME}
                -DPROCESSOR=${CMAKE_SYSTEM_PROCESSOR} -P ${CMAKE_CURRENT_LIST_FILE}
        DEPENDS ${_twc_engine_pin_file} ${CMAKE_CURRENT_LIST_FILE}
        COMMENT "Fetching and checking the LiveKit engine"
        VERBATIM)
    add_custom_target(livekit_engine DEPENDS ${TWC_LIVEKIT_ENGINE_FILE})
else()
    if(APPLE)
        set(_twc_engine_name liblivekit_ffi.dylib)
    else()
        set(_twc_engine_name liblivekit_ffi.so)
    endif()
    set(TWC_LIVEKIT_ENGINE_FILE ${CMAKE_BINARY_DIR}/livekit_engine/${_twc_engine_name})
    message(WARNING "No pinned LiveKit engine for ${CMAKE_SYSTEM_NAME}/${CMAKE_SYSTEM_PROCESSOR}: voice will say "
                    "that its engine is missing.")
    add_custom_target(livekit_engine)
endif()

# Copies the engine next to target's executable after each build. It is installed there
# too, except on Linux, where it goes to the package's private library folder
# (cmake/packaging.cmake).
function(twc_install_engine_beside target)
    add_dependencies(${target} livekit_engine)
    if(EXISTS ${TWC_LIVEKIT_ENGINE_FILE} OR TARGET livekit_engine)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TWC_LIVEKIT_ENGINE_FILE} $<TARGET_FILE_DIR:${target}>
            VERBATIM)
        if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
            install(FILES ${TWC_LIVEKIT_ENGINE_FILE} DESTINATION bin OPTIONAL)
        endif()
    endif()
endfunction()
