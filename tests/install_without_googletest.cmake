# A machine without GoogleTest, simulated by disabling the search for it:
# with the tests on, the configure fails (so the simulation bites); with them
# off, the programs configure, build and install, and the installed ones run.
file(REMOVE_RECURSE ${WORK})
# The suite's own compiler and flags (a 32-bit or a sanitizer build), which
# the libraries that pkg-config finds for it must match.
set(no_googletest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
                  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DCMAKE_LIBRARY_ARCHITECTURE=${LIBRARY_ARCHITECTURE})

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/with-tests ${no_googletest}
                RESULT_VARIABLE configured OUTPUT_QUIET ERROR_QUIET)
if(configured EQUAL 0)
  message(FATAL_ERROR "the tests configured without GoogleTest: the simulation does not hide it")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/build ${no_googletest}
                        -DTAPETOOLS_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug
                RESULT_VARIABLE configured OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the programs alone do not configure without GoogleTest:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build -j 4
                RESULT_VARIABLE built OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the programs alone do not build:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${WORK}/build --prefix ${WORK}/prefix
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install after a build of the programs alone failed: ${installed}")
endif()

foreach(file ${MANDIR}/man1/tapegrab.1 ${MANDIR}/man1/tapefeed.1 ${MANDIR}/man1/tapewav.1)
  if(NOT EXISTS ${WORK}/prefix/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(program tapegrab tapefeed tapewav)
  execute_process(COMMAND ${WORK}/prefix/${BINDIR}/${program} --version
                  RESULT_VARIABLE status OUTPUT_VARIABLE version)
  if(NOT status EQUAL 0 OR NOT version STREQUAL "${program} ${VERSION}\n")
    message(FATAL_ERROR "the installed ${program} does not run: ${status} ${version}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
