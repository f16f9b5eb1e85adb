# cmake -DBUILD_DIR=DIR -DSOURCE_DIR=DIR -DNAME=NAME -DSTAGE=DIR -DOUTPUT_DIR=DIR
#       -DOBJDUMP=objdump -DCEILING=2.34 "-DPROGRAMS=bin/install ..." -P dist.cmake
# Installs the built tree into a fresh staging directory (STAGE/NAME) by the install rules and
# packs it as OUTPUT_DIR/NAME.tar.gz, with OUTPUT_DIR/SHA256SUMS beside it. Nothing left in the
# build's own tree/ gets in. Two runs on the same commit give the same bytes: every mtime is the
# commit's time (SOURCE_DATE_EPOCH when set), the names are sorted, the owner is 0, the modes
# are fixed and gzip stores no name or time.
foreach(variable BUILD_DIR SOURCE_DIR NAME STAGE OUTPUT_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "dist.cmake: ${variable} is not set")
  endif()
endforeach()

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_git ERROR_QUIET)
  if(no_git OR NOT epoch)
    # Sources without their history (an unpacked source tarball keeps its files' times).
    file(TIMESTAMP ${SOURCE_DIR}/CMakeLists.txt epoch "%s" UTC)
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "dist.cmake: the release time \"${epoch}\" is not seconds since 1970")
endif()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/${NAME})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component tree --prefix ${STAGE}/${NAME}
          --strip
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "dist.cmake: installing into ${STAGE}/${NAME} failed")
endif()

file(MAKE_DIRECTORY ${OUTPUT_DIR})
set(tarball ${OUTPUT_DIR}/${NAME}.tar.gz)
execute_process(
  COMMAND tar --format=gnu --sort=name --mtime=@${epoch} --owner=0 --group=0 --numeric-owner
          --mode=u=rwX,go=rX -C ${STAGE} -cf - ${NAME}
  COMMAND gzip -9 -n
  OUTPUT_FILE ${tarball}.tmp
  RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
  file(REMOVE ${tarball}.tmp)
  message(FATAL_ERROR "dist.cmake: packing ${tarball} failed (tar, gzip: ${results})")
endif()
file(RENAME ${tarball}.tmp ${tarball})
file(SHA256 ${tarball} sum)
file(WRITE ${OUTPUT_DIR}/SHA256SUMS "${sum}  ${NAME}.tar.gz\n")

separate_arguments(PROGRAMS UNIX_COMMAND "${PROGRAMS}")
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${CMAKE_COMMAND} -DPROGRAM=${STAGE}/${NAME}/${program}
    -DOBJDUMP=${OBJDUMP} -DCEILING=${CEILING} -P ${CMAKE_CURRENT_LIST_DIR}/glibc_needed.cmake)
endforeach()
file(REMOVE_RECURSE ${STAGE})
message(NOTICE "${tarball}\n${OUTPUT_DIR}/SHA256SUMS: ${sum}")
