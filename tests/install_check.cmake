# Installs the build into a fresh prefix and checks that the programs and
# their manual pages arrive and that the installed programs run.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
foreach(file ${BINDIR}/tapegrab ${BINDIR}/tapefeed ${BINDIR}/tapewav
             ${MANDIR}/man1/tapegrab.1 ${MANDIR}/man1/tapefeed.1 ${MANDIR}/man1/tapewav.1)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(program tapegrab tapefeed)
  execute_process(COMMAND ${PREFIX}/${BINDIR}/${program} /? RESULT_VARIABLE status ERROR_VARIABLE usage)
  if(NOT status EQUAL 0 OR NOT usage MATCHES "Usage: ${program} ")
    message(FATAL_ERROR "the installed ${program} does not run: ${status} ${usage}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/${BINDIR}/tapewav --help RESULT_VARIABLE status OUTPUT_VARIABLE usage)
if(NOT status EQUAL 0 OR NOT usage MATCHES "^Usage: tapewav ")
  message(FATAL_ERROR "the installed tapewav does not run: ${status} ${usage}")
endif()
