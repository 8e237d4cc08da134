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
# platforms (the desktop's and the offscreen one).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# A secret service keeps the proxy password; Qt's own texts in other languages.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring, qt6-translations-l10n")

# the package_source target would otherwise pack build folders and the history too.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/")

include(CPack)
