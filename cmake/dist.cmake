# cmake -DBUILD_DIR=DIR -DSOURCE_DIR=DIR -DNAME=NAME -DSTAGE=DIR -DOUTPUT_DIR=DIR
#       -DOBJDUMP=objdump -DCEILING=2.34 "-DPROGRAMS=bin/install ..."
#       [-DSIGNING_KEY=FILE -DPUBLIC_KEY=BASE64 -DMINISIGN=minisign]
#       [-DINSTALLER=PROGRAM -DSTRIP=strip] -P dist.cmake
# Installs the built tree into a fresh staging directory (STAGE/NAME) by the install rules,
# writes the tree's list of its files (share/release/files.sha256) and packs it as
# OUTPUT_DIR/NAME.tar.gz and OUTPUT_DIR/NAME.run (the tarball behind cmake/run_stub.sh), with
# OUTPUT_DIR/SHA256SUMS of both beside them. With a signing key (SIGNING_KEY or the environment's
# RELEASE_SIGNING_KEY, a minisign secret key) the list and SHA256SUMS get their minisign
# signatures (.minisig beside them); PUBLIC_KEY, the key the installer trusts, must verify them.
# Nothing left in the build's own tree/ gets in. Two runs on the same commit give the same
# bytes: every mtime is the commit's time (SOURCE_DATE_EPOCH when set), the names are sorted,
# the owner is 0, the modes are fixed, gzip stores no name or time and the signatures carry no
# time. INSTALLER replaces bin/install, for the release's tests only.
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

# A test's own installer in place of the built one (the release's tests, for their key; the
# dist target never passes it).
if(INSTALLER)
  execute_process(COMMAND cp ${INSTALLER} ${STAGE}/${NAME}/bin/install RESULT_VARIABLE failed)
  if(NOT failed AND STRIP)
    execute_process(COMMAND ${STRIP} ${STAGE}/${NAME}/bin/install RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "dist.cmake: putting ${INSTALLER} in as bin/install failed")
  endif()
endif()

# The tree's list of its own files, share/release/files.sha256: "HEX  ./PATH" (sha256sum's
# format) for every regular file but the list and its signature, sorted bytewise.
set(list_dir ${STAGE}/${NAME}/share/release)
set(file_list ${list_dir}/files.sha256)
file(GLOB_RECURSE tree_files LIST_DIRECTORIES false RELATIVE ${STAGE}/${NAME}
  ${STAGE}/${NAME}/*)
list(SORT tree_files)
set(listing "")
foreach(path ${tree_files})
  if(IS_SYMLINK ${STAGE}/${NAME}/${path} OR path STREQUAL "share/release/files.sha256"
     OR path STREQUAL "share/release/files.sha256.minisig")
    continue()
  endif()
  # sha256sum writes such names escaped; the installer's reader takes plain ones only.
  if(path MATCHES "[\\\n\r]")
    message(FATAL_ERROR "dist.cmake: the tree's file \"${path}\" has a backslash or line end")
  endif()
  file(SHA256 ${STAGE}/${NAME}/${path} digest)
  string(APPEND listing "${digest}  ./${path}\n")
endforeach()
file(MAKE_DIRECTORY ${list_dir})
file(WRITE ${file_list} "${listing}")
file(CHMOD ${file_list} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The signing key: SIGNING_KEY, or the environment's RELEASE_SIGNING_KEY (a path either way).
if(NOT SIGNING_KEY AND DEFINED ENV{RELEASE_SIGNING_KEY})
  set(SIGNING_KEY $ENV{RELEASE_SIGNING_KEY})
endif()
if(SIGNING_KEY)
  if(NOT MINISIGN)
    find_program(MINISIGN minisign)
  endif()
  if(NOT MINISIGN)
    message(FATAL_ERROR "dist.cmake: signing needs minisign (Debian: minisign)")
  endif()
  if(NOT PUBLIC_KEY)
    message(FATAL_ERROR "dist.cmake: a signed release needs an installer that trusts its key: "
      "configure with -DRELEASE_PUBLIC_KEY=FILE.pub")
  endif()
elseif(PUBLIC_KEY)
  # Its own installer would refuse it: a tree without a signature is not signed by that key.
  message(FATAL_ERROR "dist.cmake: the installer trusts a key (RELEASE_PUBLIC_KEY) and refuses "
    "a release that is not signed by it: give the signing key (RELEASE_SIGNING_KEY)")
endif()

# The tests' key (cmake/test_release_key.cmake) never goes into a release of the install rules.
if(PUBLIC_KEY AND NOT INSTALLER AND EXISTS ${BUILD_DIR}/test-release-key/test.pub)
  file(STRINGS ${BUILD_DIR}/test-release-key/test.pub test_key REGEX "^RW")
  if(PUBLIC_KEY STREQUAL test_key)
    message(FATAL_ERROR "dist.cmake: the installer trusts the tests' key "
      "(${BUILD_DIR}/test-release-key/test.pub); configure RELEASE_PUBLIC_KEY with the release key")
  endif()
endif()

# Signs FILE into FILE.minisig. The trusted comment names the file and the release, and no
# time, so that the signature is the same bytes at every build (Ed25519 is deterministic).
function(sign file what)
  execute_process(COMMAND ${MINISIGN} -S -s ${SIGNING_KEY} -m ${file} -x ${file}.minisig
            -c "signature from the ${NAME} release key"
            -t "${NAME} ${what}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dist.cmake: signing ${file} with ${SIGNING_KEY} failed")
  endif()
  execute_process(COMMAND ${MINISIGN} -V -q -P ${PUBLIC_KEY} -m ${file} -x ${file}.minisig
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "dist.cmake: ${SIGNING_KEY} is not the key the installer trusts "
      "(RELEASE_PUBLIC_KEY ${PUBLIC_KEY})")
  endif()
  file(CHMOD ${file}.minisig PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

if(SIGNING_KEY)
  sign(${file_list} share/release/files.sha256)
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
set(run ${OUTPUT_DIR}/${NAME}.run)
execute_process(COMMAND ${CMAKE_COMMAND} -DTARBALL=${tarball} -DNAME=${NAME} -DOUTPUT=${run}
  -P ${CMAKE_CURRENT_LIST_DIR}/make_run.cmake RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "dist.cmake: making ${run} failed")
endif()
file(SHA256 ${tarball} sum)
file(SHA256 ${run} run_sum)
file(WRITE ${OUTPUT_DIR}/SHA256SUMS "${run_sum}  ${NAME}.run\n${sum}  ${NAME}.tar.gz\n")
file(REMOVE ${OUTPUT_DIR}/SHA256SUMS.minisig)
if(SIGNING_KEY)
  sign(${OUTPUT_DIR}/SHA256SUMS SHA256SUMS)
endif()

separate_arguments(PROGRAMS UNIX_COMMAND "${PROGRAMS}")
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${CMAKE_COMMAND} -DPROGRAM=${STAGE}/${NAME}/${program}
    -DOBJDUMP=${OBJDUMP} -DCEILING=${CEILING} -P ${CMAKE_CURRENT_LIST_DIR}/glibc_needed.cmake)
endforeach()
file(REMOVE_RECURSE ${STAGE})
if(SIGNING_KEY)
  message(NOTICE "${tarball}\n${run}\n${OUTPUT_DIR}/SHA256SUMS: ${sum}\n"
    "signed with ${SIGNING_KEY}")
else()
  message(NOTICE "${tarball}\n${run}\n${OUTPUT_DIR}/SHA256SUMS: ${sum}\n"
    "unsigned: no signing key (RELEASE_SIGNING_KEY)")
endif()
