# Writes a gzip-compressed manual page of one program from its --help text
# (help2man), so that the page always says what the program says.
#   -DHELP2MAN=... -DPROGRAM=<path> -DNAME=<name> -DVERSION=<x.y>
#   -DDESCRIPTION=<one line> -DOUTPUT=<file.1.gz> [-DSUBCOMMANDS="kml;demo"]
#   [-DENVIRONMENT=QT_QPA_PLATFORM=offscreen]
set(include_file "${OUTPUT}.h2m")
set(text "[SEE ALSO]\nkinepost(1), kinepost-cli(1), kinepost-sim(1); the README in /usr/share/doc/kinepost.\n")
foreach(sub IN LISTS SUBCOMMANDS)
  execute_process(COMMAND "${PROGRAM}" ${sub} --help
                  OUTPUT_VARIABLE sub_help ERROR_VARIABLE sub_err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${sub} --help failed: ${sub_err}")
  endif()
  string(TOUPPER "${sub}" title)
  # help2man include text is roff: keep the help text verbatim in a
  # no-fill block, with backslashes and leading dots escaped.
  string(REPLACE "\\" "\\e" sub_help "${sub_help}")
  string(REGEX REPLACE "\n\\." "\n\\\\&." sub_help "${sub_help}")
  string(APPEND text "[${title} COMMAND]\n.nf\n${sub_help}\n.fi\n")
endforeach()
file(WRITE "${include_file}" "${text}")
string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
set(env_cmd)
if(ENVIRONMENT)
  set(env_cmd ${CMAKE_COMMAND} -E env ${ENVIRONMENT})
endif()
execute_process(
  COMMAND ${env_cmd} "${HELP2MAN}" --no-info --no-discard-stderr
          "--version-string=${VERSION}" "--name=${DESCRIPTION}"
          "--include=${include_file}" "--output=${page}" "${PROGRAM}"
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}: ${err}")
endif()
# Debian wants manual pages compressed with maximal compression and no
# time stamp in the gzip header (reproducible packages).
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${page}")
endif()
