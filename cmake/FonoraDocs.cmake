# SPDX-License-Identifier: MIT
# The reference: `docs` builds the API reference (Doxygen over the public headers, into
# docs/api/html of the build directory) and the man pages; the man pages are also part of
# every build of the tool, since they are installed with it.
find_program(HELP2MAN_EXECUTABLE help2man)
find_package(Doxygen QUIET)
find_package(Python3 COMPONENTS Interpreter QUIET)

add_custom_target(docs)

if(TARGET fonora-cli AND HELP2MAN_EXECUTABLE)
  set(FONORA_MAN_DIR ${PROJECT_BINARY_DIR}/man)
  add_custom_command(OUTPUT ${FONORA_MAN_DIR}/fonora.1.gz
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:fonora-cli> -DHELP2MAN=${HELP2MAN_EXECUTABLE}
            -DVERSION=${PROJECT_VERSION} -DOUT=${FONORA_MAN_DIR}
            -P ${CMAKE_CURRENT_LIST_DIR}/FonoraManPages.cmake
    DEPENDS fonora-cli ${CMAKE_CURRENT_LIST_DIR}/FonoraManPages.cmake
    COMMENT "Man pages of the fonora tool" VERBATIM)
  add_custom_target(fonora_man ALL DEPENDS ${FONORA_MAN_DIR}/fonora.1.gz)
  add_dependencies(docs fonora_man)
  install(DIRECTORY ${FONORA_MAN_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools
    FILES_MATCHING PATTERN "*.1.gz")
elseif(TARGET fonora-cli)
  message(STATUS "help2man not found: the tool's man pages are not built")
endif()

if(TARGET fonora-demo AND HELP2MAN_EXECUTABLE)
  set(page ${PROJECT_BINARY_DIR}/man-demo/fonora-demo.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man-demo
    COMMAND ${HELP2MAN_EXECUTABLE} --no-info --section=1 "--name=demonstration of the Fonora recorder"
            --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:fonora-demo>
    COMMAND gzip -9nf ${page}
    DEPENDS fonora-demo COMMENT "Man page of the demo" VERBATIM)
  add_custom_target(fonora_demo_man ALL DEPENDS ${page}.gz)
  add_dependencies(docs fonora_demo_man)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT demo)
endif()

if(DOXYGEN_FOUND AND Python3_Interpreter_FOUND)
  set(FONORA_API_DIR ${PROJECT_BINARY_DIR}/docs/api)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
  # Part of every build (about 8 s), so that the fonora-doc package always has it.
  add_custom_target(fonora_api ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FONORA_API_DIR}
    COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile
    DEPENDS fonora_public_headers ${PROJECT_SOURCE_DIR}/docs/api-main.md
    COMMENT "API reference (Doxygen) in ${FONORA_API_DIR}/html" VERBATIM)
  add_dependencies(docs fonora_api)
  install(DIRECTORY ${FONORA_API_DIR}/html
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fonora-doc COMPONENT doc)
else()
  message(STATUS "Doxygen or Python 3 not found: `docs` builds no API reference")
endif()

# The examples, as the reference's main page points to them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fonora-doc/examples COMPONENT doc)
