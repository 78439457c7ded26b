# Sanitizer builds. Each needs a build folder of its own: the flags apply to every target,
# the framework's modules included.
option(VANTREL_FUZZ "Build the saved-state fuzz target with libFuzzer and AddressSanitizer (clang)" OFF)
option(VANTREL_TSAN "Build everything with ThreadSanitizer" OFF)

if(VANTREL_FUZZ AND VANTREL_TSAN)
    message(FATAL_ERROR "VANTREL_FUZZ and VANTREL_TSAN need separate build folders")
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
