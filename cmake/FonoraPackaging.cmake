# SPDX-License-Identifier: MIT
# Debian packages of one build (`make package`, CPack DEB), one per install component:
#   libfonora0             runtime     the shared library
#   libfonora-dev          dev         its headers, the CMake package, fonora.pc (no Qt)
#   libfonora-widgets0     widgets     the Qt widgets library (apart, so libfonora0 needs no Qt)
#   libfonora-widgets-dev  widgetsdev  the widgets' headers, CMake targets, fonora-widgets.pc
#   fonora-tools           tools       the fonora command-line tool and its man pages
#   fonora-demo            demo        the Qt demo, its desktop entry and icon
#   fonora-doc             doc         the API reference and the examples
# Dependencies on system libraries come from dpkg-shlibdeps. libfonora0 carries a shlibs file
# for packages built elsewhere; within this build dpkg-shlibdeps cannot see that file (CPack
# stages each package apart), so the packages that link the library name it through CPack's
# component dependencies, with the exact version.
set(CPACK_PACKAGE_NAME fonora)
set(CPACK_PACKAGE_VENDOR "Fonora developers")
set(CPACK_PACKAGE_CONTACT "Fonora developers <maintainers@fonora.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "data-aware sound recording for database applications")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
# Debug information stays in the build tree; packages carry stripped objects.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
if(TARGET fonora_api)
  list(APPEND CPACK_COMPONENTS_ALL doc)
endif()
if(TARGET fonora_widgets_shared)
  list(APPEND CPACK_COMPONENTS_ALL widgets widgetsdev)
endif()
if(TARGET fonora-demo)
  list(APPEND CPACK_COMPONENTS_ALL demo)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://fonora.invalid/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# Where dpkg-shlibdeps finds libfonora.so.0 of this build while it packages the tool and demo.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})

set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_WIDGETS_DEPENDS runtime)
set(CPACK_COMPONENT_WIDGETSDEV_DEPENDS widgets dev)
set(CPACK_COMPONENT_DEMO_DEPENDS widgets)
# The headers of the widgets include Qt's: their -dev package brings Qt's.
set(CPACK_DEBIAN_WIDGETSDEV_PACKAGE_DEPENDS "qt6-base-dev")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libfonora0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "data-aware sound recording library\n\
Records sound from an input device into a database blob field (SQLite or\n\
PostgreSQL), converts it through a codec manager (PCM, G.711, ADPCM,\n\
GSM 6.10, MP3, FLAC), plays it back, and imports and exports WAVE files.")

set(CPACK_DEBIAN_WIDGETS_PACKAGE_NAME libfonora-widgets0)
set(CPACK_DEBIAN_WIDGETS_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_WIDGETS_DESCRIPTION "data-aware sound recording library - Qt 6 widgets\n\
A ready recorder widget bound to a data source and field, a level meter, a\n\
waveform view, a format chooser and data-aware navigator and edit controls\n\
for Qt 6 Widgets applications.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libfonora-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "data-aware sound recording library - development files\n\
Headers, the CMake package (find_package(Fonora), Fonora::fonora) and the\n\
pkg-config file (fonora.pc) for building applications on libfonora. Needs\n\
no Qt; the Qt widgets are in libfonora-widgets-dev.")

set(CPACK_DEBIAN_WIDGETSDEV_PACKAGE_NAME libfonora-widgets-dev)
set(CPACK_DEBIAN_WIDGETSDEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_WIDGETSDEV_DESCRIPTION "data-aware sound recording library - Qt 6 widgets, development files\n\
Headers of the recorder widget, level meter, waveform view, format chooser\n\
and data-aware controls, the CMake component\n\
(find_package(Fonora COMPONENTS widgets), Fonora::widgets) and the\n\
pkg-config file (fonora-widgets.pc).")

set(CPACK_DEBIAN_DOC_PACKAGE_NAME fonora-doc)
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_DOC_DESCRIPTION "data-aware sound recording library - API reference and examples\n\
The reference of libfonora's public headers (HTML) and the example\n\
programs: a console recorder and a Qt window with the recorder widget.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME fonora-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "record, convert, play and store sound in databases\n\
The fonora command-line tool: lists codecs and devices, records and plays\n\
WAVE files, converts between formats, and keeps recordings in database\n\
tables.")

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME fonora-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_DEMO_DESCRIPTION "data-aware sound recording demonstration\n\
A Qt 6 application that records, plays and stores sound in a database table.")

# libfonora0 opens the codec libraries, libpq and PortAudio at their first use instead of linking
# them, so dpkg-shlibdeps does not see them: each one's entry in the shlibs file of the package
# that holds it (the package and its least version, as dpkg-shlibdeps would name them) is
# added by hand.
get_property(lazy_libraries GLOBAL PROPERTY FONORA_LAZY_LIBRARIES)
set(lazy_depends)
foreach(entry IN LISTS lazy_libraries)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 file)
  list(GET entry 1 soname)
  get_filename_component(real ${file} REALPATH)
  execute_process(COMMAND dpkg-query -S ${real} OUTPUT_VARIABLE owner ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE ": .*" "" qualified "${owner}")
  string(REGEX REPLACE ":.*" "" package "${qualified}")
  if(package STREQUAL "")
    message(WARNING "No Debian package holds ${real}: libfonora0 will not depend on it")
    continue()
  endif()
  set(depend ${package})
  execute_process(COMMAND dpkg-query --control-path ${qualified} shlibs
                  OUTPUT_VARIABLE shlibs_file ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(shlibs_file AND EXISTS "${shlibs_file}" AND soname MATCHES "^(.+)\\.so\\.(.+)$")
    file(STRINGS ${shlibs_file} lines REGEX "^${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
    if(lines)
      list(GET lines 0 line)
      string(REGEX MATCH "^[^ ]+ [^ ]+ (.+)$" _ "${line}")
      set(depend "${CMAKE_MATCH_1}")
    endif()
  endif()
  list(APPEND lazy_depends "${depend}")
endforeach()
string(JOIN ", " CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ${lazy_depends})
message(STATUS "libfonora0 depends on what it opens at first use: ${CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS}")

# The libraries' packages run ldconfig through a trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/data/debian/triggers)
set(CPACK_DEBIAN_WIDGETS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/data/debian/triggers)

# Every package carries its copyright file and a changelog in Debian's form (the full history
# is CHANGELOG.md in the sources).
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(dir ${PROJECT_BINARY_DIR}/debian-doc/${package})
  configure_file(${PROJECT_SOURCE_DIR}/data/debian/copyright.in ${dir}/copyright @ONLY)
  file(WRITE ${dir}/changelog "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n\
  * Release ${PROJECT_VERSION}: the first for application developers (installed\n\
    library, CMake and pkg-config packages, Debian packages, reference).\n\n\
 -- ${CPACK_PACKAGE_CONTACT}  Tue, 15 Dec 2026 12:00:00 +0000\n")
  execute_process(COMMAND gzip -9nf ${dir}/changelog)
  install(FILES ${dir}/copyright ${dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component})
endforeach()

include(CPack)
