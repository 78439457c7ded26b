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
endif()

if(VANTREL_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
endif()
