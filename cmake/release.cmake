# `dist`: the release tarball NAME.tar.gz (NAME is tembrel-frt-agent-PRODUCT_VERSION), the
# self-extracting NAME.run and SHA256SUMS in the build directory, signed when a key is given,
# made by cmake/dist.cmake from the install rules of the tree's parts (component "tree"), never
# from build/tree as it stands. The key the installer trusts, libsodium, and the tests of the
# release come with it.

set(DIST_NAME tembrel-frt-agent-${PRODUCT_VERSION})

# Signing: the secret key's path is given at build time and never kept in the sources; the
# environment's RELEASE_SIGNING_KEY, read when dist runs, does as well.
set(RELEASE_SIGNING_KEY "" CACHE FILEPATH "minisign secret key that dist signs the release with")
find_program(MINISIGN minisign)
# The public key the installer trusts: a minisign public key file, or its base64 line. It is
# compiled into the installer, which checks a tree's signature with it (--check).
set(RELEASE_PUBLIC_KEY "" CACHE STRING
  "minisign public key (file or base64) the installer trusts for a release's signature")
set(RELEASE_PUBLIC_KEY_BASE64 "")
if(RELEASE_PUBLIC_KEY)
  if(EXISTS ${RELEASE_PUBLIC_KEY})
    file(STRINGS ${RELEASE_PUBLIC_KEY} key_lines REGEX "^RW[A-Za-z0-9+/]+=*$")
    if(key_lines)
      list(GET key_lines 0 RELEASE_PUBLIC_KEY_BASE64)
    endif()
  else()
    set(RELEASE_PUBLIC_KEY_BASE64 ${RELEASE_PUBLIC_KEY})
  endif()
  if(NOT RELEASE_PUBLIC_KEY_BASE64 MATCHES "^RW[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "RELEASE_PUBLIC_KEY: \"${RELEASE_PUBLIC_KEY}\" is no minisign public key")
  endif()
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/release_key/trusted_release_key.cc
  CONTENT "#include \"files/release_signature.h\"\n\n\
const char* trusted_release_key() {\n    return \"@RELEASE_PUBLIC_KEY_BASE64@\";\n}\n" @ONLY)
# A library of its own, so that a program that brings its own key (the tests' installer) links
# that one instead.
add_library(release_key STATIC ${CMAKE_BINARY_DIR}/release_key/trusted_release_key.cc)
target_include_directories(release_key PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(installer_core PUBLIC release_key)

# libsodium checks the signatures; the release links it statically, like the screens' libraries.
if(INSTALLER_STATIC)
  find_library(SODIUM_ARCHIVE NAMES libsodium.a)
  if(NOT SODIUM_ARCHIVE)
    message(FATAL_ERROR "libsodium.a not found: the release links it statically "
      "(Debian: libsodium-dev)")
  endif()
  target_link_libraries(installer_core PUBLIC ${SODIUM_ARCHIVE})
else()
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  target_link_libraries(installer_core PUBLIC PkgConfig::SODIUM)
endif()

# The tests' installer: the same program, trusting a key made for the tests in the build
# directory (never the sources), so that no tree of the install rules trusts it. It lives in
# tools/ and only the release's tests put it into a tree of their own.
if(INSTALLER_TESTS AND INSTALLER_STATIC AND NOT MINISIGN)
  message(STATUS "minisign not found: the signed release is not tested")
elseif(INSTALLER_TESTS AND INSTALLER_STATIC)
  set(TEST_RELEASE_KEY_DIR ${CMAKE_BINARY_DIR}/test-release-key)
  add_custom_command(OUTPUT ${TEST_RELEASE_KEY_DIR}/test_release_key.cc
    BYPRODUCTS ${TEST_RELEASE_KEY_DIR}/test.key ${TEST_RELEASE_KEY_DIR}/test.pub
    COMMAND ${CMAKE_COMMAND} -DMINISIGN=${MINISIGN} -DDIR=${TEST_RELEASE_KEY_DIR}
            -P ${CMAKE_SOURCE_DIR}/cmake/test_release_key.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/test_release_key.cmake
    COMMENT "A signing key for the release's tests"
    VERBATIM)
  add_executable(installer_testkey src/main.cc ${TEST_RELEASE_KEY_DIR}/test_release_key.cc)
  target_include_directories(installer_testkey PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(installer_testkey PRIVATE installer_core)
  target_link_options(installer_testkey PRIVATE -static-libstdc++ -static-libgcc)
  set_target_properties(installer_testkey PROPERTIES OUTPUT_NAME install-testkey
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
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
  set_tests_properties(dist_reproducible PROPERTIES TIMEOUT 2400 RUN_SERIAL ON)
endif()

# The signed release of the tests' key: verified, tampered with, run from its .run in the
# sandbox (tests/support/sandbox.h); and the .run against another local user, cut short or
# failing (run_file_test.cc).
if(INSTALLER_TESTS AND INSTALLER_STATIC AND MINISIGN)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(release_tests ${CMAKE_SOURCE_DIR}/tests/release/release_signature_test.cc
    ${CMAKE_SOURCE_DIR}/tests/release/run_file_test.cc)
  target_link_libraries(release_tests PRIVATE sandbox_support GTest::gtest_main)
  target_compile_definitions(release_tests PRIVATE
    DIST_NAME="${DIST_NAME}" BUILD_DIR="${CMAKE_BINARY_DIR}" SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CMAKE_COMMAND="${CMAKE_COMMAND}" MINISIGN="${MINISIGN}" STRIP="${CMAKE_STRIP}"
    TEST_RELEASE_KEY_DIR="${TEST_RELEASE_KEY_DIR}"
    TEST_INSTALLER="$<TARGET_FILE:installer_testkey>")
  add_dependencies(release_tests installer_testkey ${tree_programs} medium catalogues manual)
  # Each test makes a sandbox per case, whose mount namespace is slow to go on a loaded machine.
  gtest_discover_tests(release_tests DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT 1500)
endif()
