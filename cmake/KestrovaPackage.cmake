# The Debian package: `cpack -G DEB` in the build folder makes
# kestrova-desk_<version>_<architecture>.deb from what `cmake --install` puts
# in place. dpkg-shlibdeps works out the libraries it depends on.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova-desk)
set(CPACK_PACKAGE_VENDOR "Kestrova")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrova Desk team <desk@kestrova.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for personal navigation devices")
# Lines of the long description as Debian wants them: short, wrapped by hand.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "While a navigation device is plugged in by USB, Kestrova Desk detects it,"
    "links it to the maker's web page in the browser, downloads the content"
    "that waits for it into a resumable, checksum-validated cache and hands"
    "that content to the device.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME kestrova-desk)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are private to the package; dpkg-shlibdeps finds them
# through the programs' run paths and leaves them out of the dependencies.

# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's display
# platforms (the desktop's and the offscreen one); e2fsck, which checks an
# in-dash unit's card image before anything touches it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, e2fsprogs")
# udisks2 mounts a unit's volume that the desktop left unmounted and ejects
# it safely after the install; without it a volume is only flushed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2")
# A secret service keeps the proxy password; Qt's own texts in other languages.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring, qt6-translations-l10n")

# What Debian asks of every package besides its programs: the copyright
# file, the changelog and a manual page for each program in bin/, the last
# two compressed as Debian compresses them (gzip -9n: best compression, no
# name or time stamp, so the same sources give the same package).
find_program(KESTROVA_GZIP gzip REQUIRED)
set(kestrova_doc_dir ${CMAKE_BINARY_DIR}/doc)
set(kestrova_doc_files)
function(kestrova_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${kestrova_doc_dir}/man
        COMMAND ${KESTROVA_GZIP} -9n -c ${source} > ${output}
        DEPENDS ${source}
        COMMENT "Compressing ${source}"
        VERBATIM)
    set(kestrova_doc_files ${kestrova_doc_files} ${output} PARENT_SCOPE)
endfunction()

kestrova_gzip(${CMAKE_SOURCE_DIR}/cmake/debian/changelog ${kestrova_doc_dir}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${kestrova_doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrova-desk)
foreach(page KestrovaDesk kestrova-info kestrova-fetch kestrova-serve cargobox)
    kestrova_gzip(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${kestrova_doc_dir}/man/${page}.1.gz)
    install(FILES ${kestrova_doc_dir}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(KestrovaDeskDocs ALL DEPENDS ${kestrova_doc_files})

# cpack makes postinst and postrm call ldconfig as soon as a shared library
# lies anywhere below /usr/lib. Ours are private to the package, found
# through the programs' run paths, and need no ldconfig: a script run after
# cpack takes those two scripts out of the package again.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/DropLdconfig.cmake)

# the package_source target would otherwise pack build folders and the history too.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/")

include(CPack)
