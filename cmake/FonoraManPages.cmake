# SPDX-License-Identifier: MIT
# Man pages of the fonora tool from its own help, through help2man:
#   cmake -DTOOL=path/to/fonora -DHELP2MAN=path -DVERSION=x.y.z -DOUT=dir -P this-file
# writes OUT/fonora.1.gz and one page per command and sub-command (fonora-db.1.gz,
# fonora-db-list.1.gz, ...), each named after what `fonora … --help` shows.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/wrappers)

# The commands listed in the "Subcommands:" block of a help text, each as NAME|DESCRIPTION.
function(list_commands help result)
  set(found)
  set(in_block FALSE)
  string(REPLACE "\n" ";" lines "${help}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[A-Za-z].*:$")
      set(in_block FALSE)
      if(line STREQUAL "Subcommands:" OR line STREQUAL "SUBCOMMANDS:")
        set(in_block TRUE)
      endif()
    elseif(in_block AND line MATCHES "^  ([a-z][a-z0-9-]*)( +(.*))?$")
      list(APPEND found "${CMAKE_MATCH_1}|${CMAKE_MATCH_3}")
    endif()
  endforeach()
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

# One page for the command WORDS (a list, empty for the tool itself), then its sub-commands.
function(make_page words description)
  list(JOIN words "-" stem)
  list(JOIN words " " spaced)
  if(stem)
    set(page fonora-${stem})
    set(program ${OUT}/wrappers/${page})
    file(WRITE ${program} "#!/bin/sh\nexec \"${TOOL}\" ${spaced} \"$@\"\n")
    file(CHMOD ${program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    set(page fonora)
    set(program ${TOOL})
  endif()
  if(NOT description)
    set(description "record, convert, play and store sound in databases")
  endif()
  execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --name=${description}
                          --version-string=${VERSION} --output=${OUT}/${page}.1 ${program}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${page}: ${err}")
  endif()
  # help2man names the page after the wrapper's path; a page's name is the command's.
  file(READ ${OUT}/${page}.1 text)
  string(REPLACE "${OUT}/wrappers/" "" text "${text}")
  file(WRITE ${OUT}/${page}.1 "${text}")
  execute_process(COMMAND gzip -9nf ${OUT}/${page}.1 RESULT_VARIABLE rc)

  execute_process(COMMAND ${TOOL} ${words} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  list_commands("${help}" commands)
  foreach(entry IN LISTS commands)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(LENGTH parts n)
    set(text "")
    if(n GREATER 1)
      list(GET parts 1 text)
    endif()
    set(sub ${words})
    list(APPEND sub ${name})
    make_page("${sub}" "${text}")
  endforeach()
endfunction()

make_page("" "")
file(REMOVE_RECURSE ${OUT}/wrappers)
