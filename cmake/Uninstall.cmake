# Removes what `cmake --install` recorded in the build's install manifest, then the folders below
# the install's roots that became empty by it (a bundle's own, the preset folders), then the
# folders the install made itself (the roots among them, and their parents) where they are now
# empty; a folder that was there before the install stays, as does anything the install did not
# put there.
#
#   cmake -DMANIFEST=build/install_manifest.txt -DFOLDERS=build/install_folders.txt \
#       -P cmake/Uninstall.cmake
#
# FOLDERS is the install's own note of its roots and of the folders it made
# (cmake/InstallCheck.cmake). DESTDIR, as cmake --install takes it, applies to the files and the
# folders as it did to the install.
if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} is missing (run cmake --install first)")
endif()

set(roots)
set(created)
if(EXISTS "${FOLDERS}")
    file(STRINGS "${FOLDERS}" notes)
    foreach(note IN LISTS notes)
        if(note MATCHES "^root (.*)$")
            list(APPEND roots "$ENV{DESTDIR}${CMAKE_MATCH_1}")
        elseif(note MATCHES "^created (.*)$")
            list(APPEND created "$ENV{DESTDIR}${CMAKE_MATCH_1}")
        endif()
    endforeach()
endif()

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

# Deepest first, so that a made parent empties after its made children.
list(SORT created ORDER DESCENDING)
foreach(folder IN LISTS created)
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
        file(GLOB left "${folder}/*" "${folder}/.*")
        if(NOT left)
            file(REMOVE_RECURSE "${folder}")
        endif()
    endif()
endforeach()
file(REMOVE "${MANIFEST}" "${FOLDERS}")
message(STATUS "uninstalled ${removed} files")
