# SPDX-License-Identifier: MIT
# What a manual page and bash completion say about zirn, made from the
# program's own help so that they cannot drift from it:
#   cmake -DZIRN=path/to/zirn -DMAN_INCLUDE=out.h2m -DCOMPLETION=out.bash
#         -DTEMPLATE=zirn-completion.bash.in -P helpfiles.cmake
# MAN_INCLUDE gets a COMMANDS section for help2man (each command's help as
# it prints it); COMPLETION the template with the commands, their options
# and the choices of the options that have them.
cmake_minimum_required(VERSION 3.20)

function(help_of out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${ZIRN} ${ARGN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ZIRN} ${ARGN} answered ${status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The lines of a help text under a heading ("Options:"), up to the next
# empty line, one list element each.
function(section_lines out text heading)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(found "")
  set(inside FALSE)
  foreach(line IN LISTS lines)
    if(line STREQUAL heading)
      set(inside TRUE)
    elseif(inside AND line STREQUAL "")
      break()
    elseif(inside)
      list(APPEND found "${line}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Roff for a help text shown as printed: no filling, and nothing that roff
# would read as a request or an escape.
function(as_roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

help_of(overview --help)
section_lines(command_lines "${overview}" "Subcommands:")
set(commands "")
foreach(line IN LISTS command_lines)
  if(line MATCHES "^  ([a-z]+) ")
    list(APPEND commands "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT commands)
  message(FATAL_ERROR "${ZIRN} --help lists no commands")
endif()

set(man "[COMMANDS]\n")
set(option_cases "")
set(choice_cases "")
foreach(command IN LISTS commands)
  help_of(help ${command} --help)
  as_roff(roff "${help}")
  string(APPEND man ".SS \"zirn ${command}\"\n${roff}")

  section_lines(option_lines "${help}" "Options:")
  set(options "")
  set(with_values "")
  foreach(line IN LISTS option_lines)
    # "  -o,--output TEXT REQUIRED   Directory ...", "  --fit Excludes: --scale
    # the largest ...": the names, then the value's type (upper case) unless
    # the option is a flag, single spaces apart; two or more end them.
    if(NOT line MATCHES "^  (-[^ ]+( [^ ]+)*)")
      continue()
    endif()
    string(REPLACE " " ";" words "${CMAKE_MATCH_1}")
    list(GET words 0 names)
    string(REPLACE "," ";" names "${names}")
    list(APPEND options ${names})
    set(type "")
    list(LENGTH words count)
    if(count GREATER 1)
      list(GET words 1 type)
    endif()
    if(type MATCHES "^[A-Z]+([:=].*)?$" AND NOT type STREQUAL "REQUIRED")
      list(APPEND with_values ${names})
    endif()
    if(type MATCHES ":{([^}]*)}")
      string(REPLACE "," " " choices "${CMAKE_MATCH_1}")
      foreach(name IN LISTS names)
        string(APPEND choice_cases "        \"${command} ${name}\") choices=\"${choices}\" ;;\n")
      endforeach()
    endif()
  endforeach()
  list(JOIN options " " options)
  list(JOIN with_values " " with_values)
  string(APPEND option_cases
         "        ${command}) options=\"${options}\"; with_values=\"${with_values}\" ;;\n")
endforeach()

file(WRITE "${MAN_INCLUDE}" "${man}")
list(JOIN commands " " COMMANDS)
set(OPTION_CASES "${option_cases}")
set(CHOICE_CASES "${choice_cases}")
configure_file("${TEMPLATE}" "${COMPLETION}" @ONLY)
