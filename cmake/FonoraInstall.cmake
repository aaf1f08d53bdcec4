# SPDX-License-Identifier: MIT
# The library as applications get it: the shared library libfonora.so.0 made of the
# subsystems' objects, the public headers in their installed layout (<fonora/DIR/NAME.h>),
# and the install rules for the library, the headers, the CMake package (Fonora::fonora),
# fonora.pc, the tool, the demo and the man pages.
#
# Install components (one Debian package each): runtime (libfonora0), dev (libfonora-dev: no Qt),
# widgets (libfonora-widgets0), widgetsdev (libfonora-widgets-dev), tools (fonora-tools),
# demo (fonora-demo), doc (fonora-doc: the API reference and the examples).
# Libraries go to the multiarch folder (the top CMakeLists.txt sets CMAKE_INSTALL_LIBDIR).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FONORA_SOURCE_DIR ${PROJECT_SOURCE_DIR}/src)
set(FONORA_GENERATED_DIR ${PROJECT_BINARY_DIR}/src/generated)
# The public headers staged as they are installed; the library's users in this build (the tool,
# the header checks) see exactly what an installed application sees.
set(FONORA_STAGED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/public/include)

# --- public headers --------------------------------------------------------------------------
file(STRINGS ${FONORA_SOURCE_DIR}/public-headers.txt lines)
set(FONORA_PUBLIC_HEADERS)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line)
    list(APPEND FONORA_PUBLIC_HEADERS ${line})
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FONORA_SOURCE_DIR}/public-headers.txt)

# The widgets library's headers are all public (widgets/NAME.h at the top of the tree).
set(FONORA_WIDGETS_HEADERS)
if(TARGET widgets)
  file(GLOB FONORA_WIDGETS_HEADERS RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/widgets/*.h)
endif()

set(staged)
foreach(h IN LISTS FONORA_PUBLIC_HEADERS FONORA_WIDGETS_HEADERS)
  if(EXISTS ${FONORA_SOURCE_DIR}/${h})
    set(in ${FONORA_SOURCE_DIR}/${h})
  elseif(EXISTS ${PROJECT_SOURCE_DIR}/${h})
    set(in ${PROJECT_SOURCE_DIR}/${h})
  else()
    set(in ${FONORA_GENERATED_DIR}/${h})
  endif()
  set(out ${FONORA_STAGED_INCLUDE_DIR}/fonora/${h})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -P ${CMAKE_CURRENT_LIST_DIR}/FonoraStageHeader.cmake
    DEPENDS ${in} ${CMAKE_CURRENT_LIST_DIR}/FonoraStageHeader.cmake
    COMMENT "Staging public header fonora/${h}" VERBATIM)
  list(APPEND staged ${out})
endforeach()
add_custom_target(fonora_public_headers ALL DEPENDS ${staged})
# The staged tree is installed whole: a header that left the lists since an earlier build leaves
# it too.
file(GLOB_RECURSE was_staged RELATIVE ${FONORA_STAGED_INCLUDE_DIR}/fonora
     ${FONORA_STAGED_INCLUDE_DIR}/fonora/*.h)
foreach(h IN LISTS was_staged)
  if(NOT h IN_LIST FONORA_PUBLIC_HEADERS AND NOT h IN_LIST FONORA_WIDGETS_HEADERS)
    file(REMOVE ${FONORA_STAGED_INCLUDE_DIR}/fonora/${h})
  endif()
endforeach()

# --- the shared library -----------------------------------------------------------------------
# Every subsystem the `fonora` interface target gathers, whole, in one shared object. Only
# symbols of the fonora namespace are exported (fonora.map); the third-party libraries stay
# private dependencies.
get_target_property(FONORA_SUBSYSTEMS fonora INTERFACE_LINK_LIBRARIES)
# A shared object must name every symbol it needs, except in sanitizer and fuzz builds: clang
# links the sanitizer runtime into executables only, so there the library's references to it
# are resolved by the program that loads it.
set(FONORA_SHARED_NO_UNDEFINED -Wl,--no-undefined)
if(FONORA_SANITIZE OR FONORA_BUILD_FUZZ)
  set(FONORA_SHARED_NO_UNDEFINED)
endif()
add_library(fonora_shared SHARED ${FONORA_SOURCE_DIR}/shared.cpp)
add_library(Fonora::fonora ALIAS fonora_shared)
foreach(s IN LISTS FONORA_SUBSYSTEMS)
  target_sources(fonora_shared PRIVATE $<TARGET_OBJECTS:${s}>)
endforeach()
# The archives add no objects (theirs are all in already); they bring the third-party
# libraries their subsystems link privately.
target_link_libraries(fonora_shared PRIVATE ${FONORA_SUBSYSTEMS})
target_link_options(fonora_shared PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/fonora.map ${FONORA_SHARED_NO_UNDEFINED})
set_target_properties(fonora_shared PROPERTIES
  OUTPUT_NAME fonora EXPORT_NAME fonora LINKER_LANGUAGE CXX
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fonora.map)
# In this build the tool and the demo may reach the private headers too; installed
# applications see the public ones only.
target_include_directories(fonora_shared INTERFACE
  $<BUILD_INTERFACE:${FONORA_SOURCE_DIR}> $<BUILD_INTERFACE:${FONORA_GENERATED_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(fonora_shared INTERFACE cxx_std_20)
add_dependencies(fonora_shared fonora_public_headers)

# The Qt widgets as libfonora-widgets.so.0 over libfonora.so.0, exported the same way.
if(TARGET widgets)
  add_library(fonora_widgets_shared SHARED ${FONORA_SOURCE_DIR}/shared.cpp)
  target_sources(fonora_widgets_shared PRIVATE $<TARGET_OBJECTS:widgets>)
  target_link_libraries(fonora_widgets_shared PUBLIC fonora_shared Qt6::Widgets)
  target_link_options(fonora_widgets_shared PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/fonora.map ${FONORA_SHARED_NO_UNDEFINED})
  set_target_properties(fonora_widgets_shared PROPERTIES
    OUTPUT_NAME fonora-widgets EXPORT_NAME widgets LINKER_LANGUAGE CXX
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fonora.map)
  target_include_directories(fonora_widgets_shared INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endif()

# Programs find the library next to them after installation into any prefix.
file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(FONORA_PROGRAM_RPATH "$ORIGIN/${bin_to_lib}")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(FONORA_PROGRAM_RPATH "")  # the system's library directory needs none
endif()

# --- install ----------------------------------------------------------------------------------
install(TARGETS fonora_shared EXPORT FonoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(DIRECTORY ${FONORA_STAGED_INCLUDE_DIR}/fonora DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev PATTERN widgets EXCLUDE)
if(FONORA_WIDGETS_HEADERS)
  install(DIRECTORY ${FONORA_STAGED_INCLUDE_DIR}/fonora/widgets
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/fonora COMPONENT widgetsdev)
endif()

set(FONORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Fonora)
install(EXPORT FonoraTargets NAMESPACE Fonora:: DESTINATION ${FONORA_CMAKE_DIR} COMPONENT dev)
if(TARGET fonora_widgets_shared)
  install(TARGETS fonora_widgets_shared EXPORT FonoraWidgetsTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT widgets NAMELINK_COMPONENT widgetsdev)
  install(EXPORT FonoraWidgetsTargets NAMESPACE Fonora:: DESTINATION ${FONORA_CMAKE_DIR}
    COMPONENT widgetsdev)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/FonoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/FonoraConfig.cmake INSTALL_DESTINATION ${FONORA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/FonoraConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/FonoraConfig.cmake ${PROJECT_BINARY_DIR}/FonoraConfigVersion.cmake
  DESTINATION ${FONORA_CMAKE_DIR} COMPONENT dev)

# fonora.pc finds its prefix from where it lies, so the package is relocatable.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${pc_dir} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/fonora.pc.in ${PROJECT_BINARY_DIR}/fonora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/fonora.pc DESTINATION ${pc_dir} COMPONENT dev)
if(TARGET fonora_widgets_shared)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/fonora-widgets.pc.in ${PROJECT_BINARY_DIR}/fonora-widgets.pc
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/fonora-widgets.pc DESTINATION ${pc_dir} COMPONENT widgetsdev)
endif()

if(TARGET fonora-cli)
  set_target_properties(fonora-cli PROPERTIES INSTALL_RPATH "${FONORA_PROGRAM_RPATH}")
  install(TARGETS fonora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
if(TARGET fonora-demo)
  set_target_properties(fonora-demo PROPERTIES INSTALL_RPATH "${FONORA_PROGRAM_RPATH}")
  install(TARGETS fonora-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
  install(FILES ${PROJECT_SOURCE_DIR}/data/fonora-demo.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT demo)
  install(FILES ${PROJECT_SOURCE_DIR}/data/fonora-demo.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT demo)
endif()
