# The installed layout (`cmake --install`, and the Debian package made from it):
#
#   bin/KestrovaDesk and the user-facing command-line tools
#   lib/kestrova-desk/             the program's own shared libraries
#   lib/kestrova-desk/plugins/     the device plug-ins
#   share/kestrova-desk/Resources/ the shipped settings
#   share/kestrova-desk/translations/
#   share/applications, share/icons/hicolor, share/kestrova-desk/autostart
#
# The build tree keeps "Resources" and "plugins" beside the program; an
# installed program finds them through the relative paths below, which the
# build hands to SystemConfig.

include(GNUInstallDirs)

set(KESTROVA_INSTALL_LIBDIR lib/kestrova-desk CACHE STRING
    "Folder (relative to the prefix) of the program's own libraries and plug-ins")
set(KESTROVA_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/kestrova-desk CACHE STRING
    "Folder (relative to the prefix) of the program's resources and translations")
set(KESTROVA_INSTALL_PLUGINDIR ${KESTROVA_INSTALL_LIBDIR}/plugins)

# The same folders seen from the installed program's folder.
function(kestrova_path_from_bindir out folder)
    file(RELATIVE_PATH relative /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${folder})
    set(${out} ${relative} PARENT_SCOPE)
endfunction()
kestrova_path_from_bindir(KESTROVA_INSTALLED_LIBS ${KESTROVA_INSTALL_LIBDIR})
kestrova_path_from_bindir(KESTROVA_INSTALLED_PLUGINS ${KESTROVA_INSTALL_PLUGINDIR})
kestrova_path_from_bindir(KESTROVA_INSTALLED_RESOURCES ${KESTROVA_INSTALL_DATADIR}/Resources)
kestrova_path_from_bindir(KESTROVA_INSTALLED_TRANSLATIONS ${KESTROVA_INSTALL_DATADIR}/translations)
# The package's copyright file (the licence and the open-source notices).
kestrova_path_from_bindir(KESTROVA_INSTALLED_DOCS ${CMAKE_INSTALL_DATADIR}/doc/kestrova-desk)

# Installed programs find the libraries of their own package; the build tree
# keeps its absolute build paths. Libraries and plug-ins get theirs when they
# are installed (below).
set(CMAKE_INSTALL_RPATH "$ORIGIN/${KESTROVA_INSTALLED_LIBS}")

# Every target of one type in the given folder and its sub-folders.
function(kestrova_collect_targets out type folder)
    set(found)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(target_type ${target} TYPE)
        if(target_type STREQUAL type)
            list(APPEND found ${target})
        endif()
    endforeach()
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(child ${children})
        kestrova_collect_targets(child_found ${type} ${child})
        list(APPEND found ${child_found})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# kestrova_install_targets(PROGRAMS <targets...> SKIP <folders...>)
# Installs the named programs, every shared library and every plug-in of the
# project, except those in the SKIP folders (tests, simulated peers, benchmarks).
# Called once all targets exist; shared libraries are collected so that a new
# one cannot be left out of the package.
function(kestrova_install_targets)
    cmake_parse_arguments(ARG "" "" "PROGRAMS;SKIP" ${ARGN})
    set(libraries)
    set(plugins)
    get_property(folders DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
    foreach(folder ${folders})
        file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${folder})
        if(name IN_LIST ARG_SKIP)
            continue()
        endif()
        kestrova_collect_targets(shared SHARED_LIBRARY ${folder})
        kestrova_collect_targets(modules MODULE_LIBRARY ${folder})
        list(APPEND libraries ${shared})
        list(APPEND plugins ${modules})
    endforeach()

    foreach(program ${ARG_PROGRAMS})
        if(NOT TARGET ${program})
            message(FATAL_ERROR "kestrova_install_targets: no program ${program}")
        endif()
    endforeach()
    install(TARGETS ${ARG_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

    if(libraries)
        set_target_properties(${libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
        install(TARGETS ${libraries} LIBRARY DESTINATION ${KESTROVA_INSTALL_LIBDIR}
                                     RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    if(plugins)
        file(RELATIVE_PATH plugin_to_libs /prefix/${KESTROVA_INSTALL_PLUGINDIR} /prefix/${KESTROVA_INSTALL_LIBDIR})
        string(REGEX REPLACE "/$" "" plugin_to_libs "${plugin_to_libs}")
        set_target_properties(${plugins} PROPERTIES INSTALL_RPATH "$ORIGIN/${plugin_to_libs}")
        install(TARGETS ${plugins} LIBRARY DESTINATION ${KESTROVA_INSTALL_PLUGINDIR})
    endif()
endfunction()
