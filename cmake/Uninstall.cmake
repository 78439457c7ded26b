# Removes what `cmake --install` recorded in the build's install manifest, then the folders below
# the install's roots that became empty by it (a bundle's own, the preset folders); the roots
# stay, and nothing the install did not put there goes.
#
#   cmake -DMANIFEST=build/install_manifest.txt -DROOTS="dir|dir|..." -P cmake/Uninstall.cmake
#
# DESTDIR, as cmake --install takes it, applies to the files and the roots as it did to the
# install.
if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} is missing (run cmake --install first)")
endif()

string(REPLACE "|" ";" root_list "${ROOTS}")
set(roots)
foreach(root IN LISTS root_list)
    get_filename_component(root "$ENV{DESTDIR}${root}" ABSOLUTE)
    list(APPEND roots "${root}")
endforeach()

file(STRINGS "${MANIFEST}" installed)
set(removed 0)
foreach(path IN LISTS installed)
    # The manifest names the files as installed without DESTDIR.
    set(path "$ENV{DESTDIR}${path}")
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
        file(REMOVE "${path}")
        math(EXPR removed "${removed} + 1")
    endif()
    get_filename_component(folder "${path}" DIRECTORY)
    while(IS_DIRECTORY "${folder}")
        # Only folders below a root can be the install's own.
        set(below_root FALSE)
        foreach(root IN LISTS roots)
            string(FIND "${folder}" "${root}/" at)
            if(at EQUAL 0)
                set(below_root TRUE)
            endif()
        endforeach()
        file(GLOB left "${folder}/*" "${folder}/.*")
        if(NOT below_root OR left)
            break()
        endif()
        file(REMOVE_RECURSE "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()
file(REMOVE "${MANIFEST}")
message(STATUS "uninstalled ${removed} files")
