# Sanitizer builds. Each needs a build folder of its own: the flags apply to every target,
# the framework's modules included.
option(VANTREL_FUZZ "Build the saved-state fuzz target with libFuzzer and AddressSanitizer (clang)" OFF)
option(VANTREL_TSAN "Build everything with ThreadSanitizer" OFF)
option(VANTREL_ASAN "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if((VANTREL_FUZZ AND VANTREL_TSAN) OR (VANTREL_ASAN AND (VANTREL_FUZZ OR VANTREL_TSAN)))
    message(FATAL_ERROR "VANTREL_FUZZ, VANTREL_TSAN and VANTREL_ASAN need separate build folders")
endif()

if(VANTREL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "VANTREL_FUZZ needs clang: configure a new build folder with "
                            "CC=clang CXX=clang++")
    endif()
    add_compile_options(-fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address)
endif()

if(VANTREL_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=thread)

    # A function built in variants (target_clones) is picked by a resolver that the loader runs
    # before the sanitizer's runtime is up, and the function-entry hook put into the resolver
    # crashes every program at start. Files with such functions keep their memory accesses
    # checked and only lose their own frames from the reports. Found when configuring, which
    # an edit of any of these sources repeats.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        set(vantrel_no_entry_hooks -mllvm -tsan-instrument-func-entry-exit=0)
    else()
        set(vantrel_no_entry_hooks --param=tsan-instrument-func-entry-exit=0)
    endif()
    file(GLOB vantrel_core_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/engine/*.cpp"
         "${PROJECT_SOURCE_DIR}/keymodel/*.cpp")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vantrel_core_sources})
    foreach(source IN LISTS vantrel_core_sources)
        file(STRINGS "${source}" clones REGEX "target_clones")
        if(clones)
            set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS
                         ${vantrel_no_entry_hooks})
        endif()
    endforeach()
endif()

if(VANTREL_ASAN)
    # Line tables are all the reports need, and build faster than full debug information.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=address,undefined)
endif()
