# `dist`: the release tarball NAME.tar.gz (NAME is tembrel-frt-agent-PRODUCT_VERSION) and
# SHA256SUMS in the build directory, made by cmake/dist.cmake from the install rules of the
# tree's parts (component "tree"), never from build/tree as it stands. The tests of the release
# come with it.

set(DIST_NAME tembrel-frt-agent-${PRODUCT_VERSION})

# Signing: the secret key's path is given at build time and never kept in the sources; the
# environment's RELEASE_SIGNING_KEY, read when dist runs, does as well.
set(RELEASE_SIGNING_KEY "" CACHE FILEPATH "minisign secret key that dist signs the release with")
find_program(MINISIGN minisign)
# The public key the installer trusts: a minisign public key file, or its base64 line.
set(RELEASE_PUBLIC_KEY "" CACHE STRING
  "minisign public key (file or base64) the installer trusts for a release's signature")
set(RELEASE_PUBLIC_KEY_BASE64 "")
if(RELEASE_PUBLIC_KEY)
  if(EXISTS ${RELEASE_PUBLIC_KEY})
    file(STRINGS ${RELEASE_PUBLIC_KEY} key_lines REGEX "^RW[A-Za-z0-9+/=]+$")
    list(GET key_lines 0 RELEASE_PUBLIC_KEY_BASE64)
  else()
    set(RELEASE_PUBLIC_KEY_BASE64 ${RELEASE_PUBLIC_KEY})
  endif()
  if(NOT RELEASE_PUBLIC_KEY_BASE64 MATCHES "^RW[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "RELEASE_PUBLIC_KEY: \"${RELEASE_PUBLIC_KEY}\" is no minisign public key")
  endif()
endif()
get_property(tree_programs GLOBAL PROPERTY TREE_PROGRAMS)
# The programs' places in the tree (bin/install, ...), for the C library checks.
set(tree_program_paths)
foreach(target ${tree_programs})
  get_target_property(directory ${target} RUNTIME_OUTPUT_DIRECTORY)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  file(RELATIVE_PATH directory ${INSTALL_TREE} ${directory})
  if(directory STREQUAL "" OR directory STREQUAL ".")
    list(APPEND tree_program_paths ${name})
  else()
    list(APPEND tree_program_paths ${directory}/${name})
  endif()
endforeach()
list(JOIN tree_program_paths " " tree_program_words)

if(INSTALLER_STATIC)
  add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DNAME=${DIST_NAME} -DSTAGE=${CMAKE_BINARY_DIR}/dist-stage
            -DOUTPUT_DIR=${CMAKE_BINARY_DIR} -DOBJDUMP=${CMAKE_OBJDUMP} -DCEILING=${GLIBC_CEILING}
            "-DPROGRAMS=${tree_program_words}" -DSIGNING_KEY=${RELEASE_SIGNING_KEY}
            -DPUBLIC_KEY=${RELEASE_PUBLIC_KEY_BASE64} -DMINISIGN=${MINISIGN}
            -P ${CMAKE_SOURCE_DIR}/cmake/dist.cmake
    COMMENT "Packing ${CMAKE_BINARY_DIR}/${DIST_NAME}.tar.gz"
    USES_TERMINAL
    VERBATIM)
  add_dependencies(dist ${tree_programs} medium catalogues manual)
else()
  add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} -E echo "dist: a release is built without sanitizers or fuzzing"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()

if(INSTALLER_TESTS AND INSTALLER_STATIC)
  foreach(target ${tree_programs})
    add_test(NAME glibc_ceiling_${target}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
              -DCEILING=${GLIBC_CEILING} -DCHECK=ON -P ${CMAKE_SOURCE_DIR}/cmake/glibc_needed.cmake)
  endforeach()
  set(release_test_env
    BUILD_DIR=${CMAKE_BINARY_DIR} SOURCE_DIR=${CMAKE_SOURCE_DIR} DIST_NAME=${DIST_NAME}
    "TREE_PROGRAMS=${tree_program_words}" CMAKE=${CMAKE_COMMAND}
    CMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} CXX=${CMAKE_CXX_COMPILER} PRODUCT_VERSION=${PRODUCT_VERSION})
  foreach(name dist_reproducible shipped_program_libraries manual_page_options)
    add_test(NAME ${name} COMMAND sh ${CMAKE_SOURCE_DIR}/tests/release/${name}.sh)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${release_test_env}")
  endforeach()
  # It builds the release a second time, in a directory of its own.
  set_tests_properties(dist_reproducible PROPERTIES TIMEOUT 900 RUN_SERIAL ON)
endif()
