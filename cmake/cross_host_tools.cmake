# What a cross build takes from the host: nlohmann-json's headers and protobuf's compiler.
# Included by the top CMakeLists when cross-compiling.

# The host's include folder cannot be searched whole (its C library would shadow the
# target's): a folder holding a link to nlohmann's headers alone stands in.
find_package(nlohmann_json QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
    find_path(TWC_HOST_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
              NO_DEFAULT_PATH REQUIRED)
    set(_twc_links ${CMAKE_BINARY_DIR}/host-include)
    file(MAKE_DIRECTORY ${_twc_links})
    file(CREATE_LINK ${TWC_HOST_NLOHMANN_INCLUDE}/nlohmann ${_twc_links}/nlohmann SYMBOLIC)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_twc_links})
endif()

if(NOT TARGET protobuf::protoc)
    find_program(TWC_HOST_PROTOC protoc REQUIRED)
    execute_process(COMMAND ${TWC_HOST_PROTOC} --version OUTPUT_VARIABLE _twc_protoc_version
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX MATCH "[0-9]+\\.[0-9]+(\\.[0-9]+)?$" _twc_protoc_version "${_twc_protoc_version}")
    # Generated code is tied to the runtime's version: protoc 3.21 writes for 3.21.
    if(DEFINED Protobuf_VERSION AND NOT Protobuf_VERSION MATCHES "^(3\\.)?${_twc_protoc_version}")
        message(FATAL_ERROR "The host's protoc ${_twc_protoc_version} does not match the target's "
                            "protobuf ${Protobuf_VERSION}.")
    endif()
    add_executable(protobuf::protoc IMPORTED)
    set_target_properties(protobuf::protoc PROPERTIES IMPORTED_LOCATION ${TWC_HOST_PROTOC})
endif()
