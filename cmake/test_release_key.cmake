# cmake -DMINISIGN=minisign -DDIR=DIR -P test_release_key.cmake
# Makes the release tests' key pair in DIR (test.key without a password, test.pub) unless it is
# there, and DIR/test_release_key.cc, which makes a program trust test.pub.
if(NOT EXISTS ${DIR}/test.key OR NOT EXISTS ${DIR}/test.pub)
  file(MAKE_DIRECTORY ${DIR})
  file(REMOVE ${DIR}/test.key ${DIR}/test.pub)
  execute_process(COMMAND ${MINISIGN} -G -W -p ${DIR}/test.pub -s ${DIR}/test.key
    RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "test_release_key.cmake: minisign -G failed")
  endif()
endif()
file(STRINGS ${DIR}/test.pub key REGEX "^RW[A-Za-z0-9+/]+=*$")
file(WRITE ${DIR}/test_release_key.cc.tmp "#include \"files/release_signature.h\"

// The release tests' key, made in the build directory.
const char* trusted_release_key() {
    return \"${key}\";
}
")
file(RENAME ${DIR}/test_release_key.cc.tmp ${DIR}/test_release_key.cc)
