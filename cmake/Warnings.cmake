# Warnings apply to the project's own sources only: the framework's module sources are
# compiled into the same targets and are not ours to fix.
set(VANTREL_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wcast-align -Wunused -Wnull-dereference -Wdouble-promotion -Wformat=2
    -Wimplicit-fallthrough)
# MSVC reads -Wall as all of its warnings, the standard library's included, and knows no others.
if(MSVC)
    set(VANTREL_WARNING_FLAGS /W4)
endif()

function(vantrel_warnings target)
    foreach(file IN LISTS ARGN)
        set_property(SOURCE "${file}" TARGET_DIRECTORY ${target}
            APPEND PROPERTY COMPILE_OPTIONS ${VANTREL_WARNING_FLAGS})
    endforeach()
endfunction()

function(vantrel_target_warnings target)
    target_compile_options(${target} PRIVATE ${VANTREL_WARNING_FLAGS})
endfunction()
