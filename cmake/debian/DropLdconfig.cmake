# Run by cpack once it has made the Debian package (CPACK_POST_BUILD_SCRIPTS):
# takes out the postinst and postrm scripts that cpack wrote for ldconfig.
# The package's libraries are private (below /usr/lib/kestrova-desk, found
# through run paths), so nothing needs ldconfig. A script that does more than
# call ldconfig stops the build: it was not cpack's, and must stay.

find_program(DPKG_DEB dpkg-deb REQUIRED)

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND ${DPKG_DEB} --raw-extract ${deb} ${tree} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
    endif()
    set(changed FALSE)
    foreach(script postinst postrm)
        set(path ${tree}/DEBIAN/${script})
        if(NOT EXISTS ${path})
            continue()
        endif()
        file(READ ${path} text)
        # cpack's script: a shell line, set -e, and one if around ldconfig.
        string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi|[ \t\r\n]"
               "" rest "${text}")
        if(NOT rest STREQUAL "")
            message(FATAL_ERROR "${deb}: ${script} does more than call ldconfig:\n${text}")
        endif()
        file(REMOVE ${path})
        set(changed TRUE)
    endforeach()
    if(changed)
        execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${deb}
                        OUTPUT_QUIET RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "dpkg-deb could not pack ${deb} again")
        endif()
    endif()
    file(REMOVE_RECURSE ${tree})
endforeach()
