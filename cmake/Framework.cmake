# Where the framework comes from. Debian's installed JUCE 7.0.5 is the default; another copy is
# taken from a folder or, when asked, downloaded at configure time (the systems Debian does not
# build the framework for need one of those):
#
#   -DVANTREL_JUCE_DIR=<folder>   a JUCE 7.0.5 checkout (its top-level CMakeLists.txt), or an
#                                 installed JUCE (a prefix or the folder of its JUCEConfig.cmake)
#   -DVANTREL_FETCH_JUCE=ON       upstream JUCE 7.0.5 from its Git repository, by tag
#
# Sets vantrel_codecs, an interface library that the plug-in library links: the FLAC and Ogg
# Vorbis libraries where the framework comes without the copies it bundles (Debian removes
# them), nothing where it has them.
set(VANTREL_JUCE_DIR "" CACHE PATH
    "A JUCE 7.0.5 checkout or installation to build with in place of the system's")
option(VANTREL_FETCH_JUCE "Download upstream JUCE 7.0.5 at configure time and build with it" OFF)
set(VANTREL_JUCE_VERSION 7.0.5)

if(VANTREL_JUCE_DIR AND VANTREL_FETCH_JUCE)
    message(FATAL_ERROR "VANTREL_JUCE_DIR and VANTREL_FETCH_JUCE each choose the framework: set one")
endif()

if(VANTREL_FETCH_JUCE)
    include(FetchContent)
    # Populated only, then added below like a checkout, so that its install rules stay out of
    # `cmake --install`.
    if(POLICY CMP0169)
        cmake_policy(SET CMP0169 OLD)
    endif()
    FetchContent_Declare(vantrel_juce
        GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
        GIT_TAG ${VANTREL_JUCE_VERSION}
        GIT_SHALLOW TRUE
        GIT_PROGRESS TRUE)
    FetchContent_GetProperties(vantrel_juce)
    if(NOT vantrel_juce_POPULATED)
        message(STATUS "Fetching JUCE ${VANTREL_JUCE_VERSION}")
        FetchContent_Populate(vantrel_juce)
    endif()
    set(vantrel_juce_source "${vantrel_juce_SOURCE_DIR}")
elseif(VANTREL_JUCE_DIR)
    get_filename_component(vantrel_juce_source "${VANTREL_JUCE_DIR}" ABSOLUTE)
    if(EXISTS "${vantrel_juce_source}/juce_core" OR
       (EXISTS "${vantrel_juce_source}/modules/juce_core" AND
        NOT EXISTS "${vantrel_juce_source}/CMakeLists.txt"))
        message(FATAL_ERROR "VANTREL_JUCE_DIR=${VANTREL_JUCE_DIR} holds the framework's modules "
                            "alone: give a JUCE checkout (with its CMakeLists.txt) or an installed "
                            "JUCE (with its JUCEConfig.cmake)")
    endif()
    if(NOT EXISTS "${vantrel_juce_source}/CMakeLists.txt")
        # An installed framework: its package configuration is searched for there alone.
        find_package(JUCE ${VANTREL_JUCE_VERSION} CONFIG REQUIRED
            PATHS "${vantrel_juce_source}" NO_DEFAULT_PATH)
        unset(vantrel_juce_source)
    endif()
else()
    find_package(JUCE ${VANTREL_JUCE_VERSION} CONFIG REQUIRED)
endif()

if(DEFINED vantrel_juce_source)
    if(NOT EXISTS "${vantrel_juce_source}/modules/juce_core")
        message(FATAL_ERROR "${vantrel_juce_source} is not a JUCE checkout (no modules/juce_core)")
    endif()
    file(STRINGS "${vantrel_juce_source}/CMakeLists.txt" vantrel_juce_project
        REGEX "^project\\(JUCE VERSION ")
    if(NOT vantrel_juce_project MATCHES "VERSION ${VANTREL_JUCE_VERSION}[ )]")
        message(FATAL_ERROR "${vantrel_juce_source} holds ${vantrel_juce_project}; "
                            "the plug-in is built with JUCE ${VANTREL_JUCE_VERSION}")
    endif()
    add_subdirectory("${vantrel_juce_source}" "${CMAKE_BINARY_DIR}/framework" EXCLUDE_FROM_ALL)
endif()

get_target_property(vantrel_framework_modules juce::juce_core INTERFACE_JUCE_MODULE_PATH)
set(vantrel_bundled_codecs FALSE)
if(EXISTS "${vantrel_framework_modules}/juce_audio_formats/codecs/flac")
    set(vantrel_bundled_codecs TRUE)
endif()

# The tests of the LV2 description find lilv through pkg-config too.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT vantrel_bundled_codecs)
    find_package(PkgConfig REQUIRED)
endif()
add_library(vantrel_codecs INTERFACE)
if(NOT vantrel_bundled_codecs)
    pkg_check_modules(VANTREL_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)
    target_link_libraries(vantrel_codecs INTERFACE PkgConfig::VANTREL_CODECS)
endif()
