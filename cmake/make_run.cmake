# cmake -DTARBALL=NAME.tar.gz -DNAME=NAME -DOUTPUT=NAME.run -P make_run.cmake
# The self-extracting release: cmake/run_stub.sh with the tarball's size and SHA-256 written
# in, followed by the tarball as it is. The same tarball gives the same bytes.
foreach(variable TARBALL NAME OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "make_run.cmake: ${variable} is not set")
  endif()
endforeach()

set(stub ${CMAKE_CURRENT_LIST_DIR}/run_stub.sh)
file(READ ${stub} text)
string(REGEX MATCHALL "\n" line_ends "${text}")
list(LENGTH line_ends lines)
math(EXPR PAYLOAD_LINE "${lines} + 1")
file(SHA256 ${TARBALL} PAYLOAD_SHA256)
file(SIZE ${TARBALL} PAYLOAD_BYTES)
string(CONFIGURE "${text}" text @ONLY)
file(WRITE ${OUTPUT}.stub "${text}")
execute_process(COMMAND cat ${OUTPUT}.stub ${TARBALL} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE failed)
file(REMOVE ${OUTPUT}.stub)
if(failed)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "make_run.cmake: writing ${OUTPUT} failed")
endif()
file(CHMOD ${OUTPUT}.tmp PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
