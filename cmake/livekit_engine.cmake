# The LiveKit engine: our message definitions compiled into tarnwick_core, and the
# prebuilt engine file taken from LiveKit's Python package (a wheel is a zip archive
# holding livekit/rtc/resources/liblivekit_ffi.so), checked against the pinned
# checksums in livekit_engine.sha256, and copied beside the programs that load it.
#
# Included by the top CMakeLists after tarnwick_core exists; also runs as a script
# (cmake -P) to fetch the engine at build time.

set(_twc_engine_pin_file ${CMAKE_CURRENT_LIST_DIR}/livekit_engine.sha256)

# Reads "<sha256>  <file name>" lines: the wheel's, then the engine's.
function(_twc_read_engine_pin out_wheel out_wheel_sha out_lib_sha)
    file(STRINGS ${_twc_engine_pin_file} lines REGEX "^[0-9a-f]+  ")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "^([0-9a-f]+)  (.+)$" _ "${line}")
        set(sha ${CMAKE_MATCH_1})
        set(name ${CMAKE_MATCH_2})
        if(name MATCHES "\\.whl$")
            set(${out_wheel} ${name} PARENT_SCOPE)
            set(${out_wheel_sha} ${sha} PARENT_SCOPE)
        else()
            set(${out_lib_sha} ${sha} PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    # cmake -DOUTPUT=<engine file> -DWORK=<folder> -DPYTHON=<python> [-DWHEEL=<local wheel>] -P livekit_engine.cmake
    _twc_read_engine_pin(wheel_name wheel_sha lib_sha)
    if(EXISTS ${OUTPUT})
        file(SHA256 ${OUTPUT} have)
        if(have STREQUAL lib_sha)
            return()
        endif()
    endif()
    string(REGEX MATCH "^livekit-([^-]+)-py3-none-([^.]+)\\.whl$" _ "${wheel_name}")
    set(version ${CMAKE_MATCH_1})
    set(platform ${CMAKE_MATCH_2})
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
        file(REMOVE ${wheel})
        message(FATAL_ERROR "Checksum mismatch for ${wheel_name}: ${have}, expected ${wheel_sha}.")
    endif()
    set(unpack ${WORK}/unpacked)
    file(REMOVE_RECURSE ${unpack})
    file(MAKE_DIRECTORY ${unpack})
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${wheel} livekit/rtc/resources/liblivekit_ffi.so
                    WORKING_DIRECTORY ${unpack} RESULT_VARIABLE rc)
    set(extracted ${unpack}/livekit/rtc/resources/liblivekit_ffi.so)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${extracted})
        message(FATAL_ERROR "${wheel_name} holds no livekit/rtc/resources/liblivekit_ffi.so.")
    endif()
    file(SHA256 ${extracted} have)
    if(NOT have STREQUAL lib_sha)
        message(FATAL_ERROR "Checksum mismatch for the engine in ${wheel_name}: ${have}, expected ${lib_sha}.")
    endif()
    get_filename_component(out_dir ${OUTPUT} DIRECTORY)
    file(MAKE_DIRECTORY ${out_dir})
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
if(WIN32)
    set(_twc_engine_name livekit_ffi.dll)
elseif(APPLE)
    set(_twc_engine_name liblivekit_ffi.dylib)
else()
    set(_twc_engine_name liblivekit_ffi.so)
endif()
set(TWC_LIVEKIT_ENGINE_FILE ${CMAKE_BINARY_DIR}/livekit_engine/${_twc_engine_name})
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    add_custom_command(
        OUTPUT ${TWC_LIVEKIT_ENGINE_FILE}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${TWC_LIVEKIT_ENGINE_FILE} -DWORK=${CMAKE_BINARY_DIR}/livekit_engine/download
                -DPYTHON=${Python3_EXECUTABLE} -DWHEEL=${TWC_LIVEKIT_WHEEL} -P ${CMAKE_CURRENT_LIST_FILE}
        DEPENDS ${_twc_engine_pin_file} ${CMAKE_CURRENT_LIST_FILE}
        COMMENT "Fetching and checking the LiveKit engine"
        VERBATIM)
    add_custom_target(livekit_engine DEPENDS ${TWC_LIVEKIT_ENGINE_FILE})
else()
    message(WARNING "No pinned LiveKit engine for ${CMAKE_SYSTEM_NAME}/${CMAKE_SYSTEM_PROCESSOR}: voice will say "
                    "that its engine is missing.")
    add_custom_target(livekit_engine)
endif()

# Copies the engine next to target's executable after each build, and installs it there.
function(twc_install_engine_beside target)
    add_dependencies(${target} livekit_engine)
    if(EXISTS ${TWC_LIVEKIT_ENGINE_FILE} OR TARGET livekit_engine)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TWC_LIVEKIT_ENGINE_FILE} $<TARGET_FILE_DIR:${target}>
            VERBATIM)
        install(FILES ${TWC_LIVEKIT_ENGINE_FILE} DESTINATION bin OPTIONAL)
    endif()
endfunction()
