# Configures the project once for each way of choosing the framework (cmake/Framework.cmake)
# that must work or must stop before anything is built, each in a folder of its own below WORK.
# Nothing is downloaded: the download option is only given beside a folder, which is refused
# first.
#
#   cmake -DSOURCE=<project> -DWORK=<scratch folder> -DJUCE_CONFIG=<folder of JUCEConfig.cmake>
#       -DMODULES=<the framework's modules folder> -DGENERATOR=<generator>
#       -P cmake/CheckFrameworkChoice.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/empty" "${WORK}/older/modules/juce_core")
file(WRITE "${WORK}/older/CMakeLists.txt" "project(JUCE VERSION 7.0.4 LANGUAGES C CXX)\n")
get_filename_component(modules_parent "${MODULES}" DIRECTORY)

# name | the choice (its arguments apart by ^) | "ok", or what configuring must stop with
set(cases
    "installed|-DVANTREL_JUCE_DIR=${JUCE_CONFIG}|ok"
    "modules alone|-DVANTREL_JUCE_DIR=${modules_parent}|holds the framework's modules alone"
    "nothing there|-DVANTREL_JUCE_DIR=${WORK}/empty|Could not find a package configuration file provided by \"JUCE\""
    "another version|-DVANTREL_JUCE_DIR=${WORK}/older|the plug-in is built with JUCE 7.0.5"
    "folder and download|-DVANTREL_JUCE_DIR=${JUCE_CONFIG}^-DVANTREL_FETCH_JUCE=ON|VANTREL_JUCE_DIR and VANTREL_FETCH_JUCE each choose the framework")

set(failures)
set(index 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 choice)
    list(GET fields 2 expected)
    string(REPLACE "^" ";" choice "${choice}")
    math(EXPR index "${index} + 1")
    set(build "${WORK}/${index}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${build}" -G "${GENERATOR}"
            -DVANTREL_TESTS=OFF -DVANTREL_BENCHMARKS=OFF ${choice}
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    # CMake wraps its messages to the terminal's width.
    string(REGEX REPLACE "[ \t\n]+" " " output "${output}")
    if(expected STREQUAL "ok")
        set(found "")
        if(EXISTS "${build}/CMakeCache.txt")
            file(STRINGS "${build}/CMakeCache.txt" found REGEX "^JUCE_DIR:PATH=")
        endif()
        if(NOT status EQUAL 0)
            list(APPEND failures "${name}: configuring failed: ${output}")
        elseif(NOT found STREQUAL "JUCE_DIR:PATH=${JUCE_CONFIG}")
            list(APPEND failures "${name}: took the framework from '${found}'")
        endif()
    else()
        string(FIND "${output}" "${expected}" at)
        if(status EQUAL 0)
            list(APPEND failures "${name}: configured where it must stop")
        elseif(at EQUAL -1)
            list(APPEND failures "${name}: stopped without saying '${expected}': ${output}")
        endif()
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
if(failures)
    list(JOIN failures "\n" failures)
    message(FATAL_ERROR "${failures}")
endif()
