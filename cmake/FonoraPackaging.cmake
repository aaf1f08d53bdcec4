# Debian packages of one build (`make package`, CPack DEB), one per install component:
#   libfonora0     runtime  the shared library
#   libfonora-dev  dev      headers, the CMake package, fonora.pc, the linker name
#   fonora-tools   tools    the fonora command-line tool and its man pages
#   fonora-demo    demo     the Qt demo, its desktop entry and icon
# Dependencies on system libraries come from dpkg-shlibdeps. libfonora0 carries a shlibs file
# for packages built elsewhere; within this build dpkg-shlibdeps cannot see that file (CPack
# stages each package apart), so the packages that link the library name it through CPack's
# component dependencies, with the exact version.
set(CPACK_PACKAGE_NAME fonora)
set(CPACK_PACKAGE_VENDOR "Fonora developers")
set(CPACK_PACKAGE_CONTACT "Fonora developers <fonora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "data-aware sound recording for database applications")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
# Debug information stays in the build tree; packages carry stripped objects.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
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

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libfonora0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "data-aware sound recording library\n\
Records sound from an input device into a database blob field (SQLite or PostgreSQL),\n\
converts it through a codec manager (PCM, G.711, ADPCM, GSM 6.10, MP3, FLAC), plays it\n\
back, and imports and exports WAVE files.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libfonora-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "data-aware sound recording library - development files\n\
Headers, the CMake package (find_package(Fonora), Fonora::fonora) and the pkg-config file\n\
(fonora.pc) for building applications on libfonora.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME fonora-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "record, convert, play and store sound in databases\n\
The fonora command-line tool: lists codecs and devices, records and plays WAVE files,\n\
converts between formats, and keeps recordings in database tables.")

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME fonora-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_DEMO_DESCRIPTION "data-aware sound recording demonstration\n\
A Qt 6 application that records, plays and stores sound in a database table.")

include(CPack)
