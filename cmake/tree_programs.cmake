# The programs of the installation tree. In a release build they carry newt, S-Lang, popt and
# the C++ runtime inside, so that a host needs nothing but the C library. The sanitizer and
# fuzzing builds, which never ship, link them as shared libraries.
#
# tree_program(TARGET DESTINATION [NAME]) puts TARGET's program at DESTINATION in the tree
# (bin, or . for the top), named NAME when given, installs it there in the staging tree, prints
# the newest C library version it needs after every link, and puts it under the release's
# tests (its libraries, its GLIBC ceiling). The back-end, say:
#   tree_program(installer_cli . installer-cli)

if(INSTALLER_SANITIZE OR INSTALLER_TSAN OR INSTALLER_FUZZ)
  set(INSTALLER_STATIC OFF)
else()
  set(INSTALLER_STATIC ON)
endif()

# The highest GLIBC_ symbol version a release program may need; raising it drops the hosts with
# an older C library, so it is a decision of its own (and the README says it).
set(GLIBC_CEILING 2.36)

# The build's own paths stay out of the objects (the debug information, and with it the build
# id that stripping keeps), so that a release built in another directory is the same bytes.
# The build directory's map comes last: the compiler tries the last one first.
if(INSTALLER_STATIC)
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                      -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endif()

# What the tree's programs link for the screens and the command line.
add_library(installer_libraries INTERFACE)
if(INSTALLER_STATIC)
  set(archives)
  foreach(library newt slang popt)
    string(TOUPPER ${library} prefix)
    find_library(${prefix}_ARCHIVE NAMES lib${library}.a
      HINTS ${NEWT_LIBRARY_DIRS} ${SLANG_LIBRARY_DIRS} ${POPT_LIBRARY_DIRS})
    if(NOT ${prefix}_ARCHIVE)
      message(FATAL_ERROR "lib${library}.a not found: the release links it statically "
        "(Debian: lib${library}-dev, libslang2-dev for slang)")
    endif()
    list(APPEND archives ${${prefix}_ARCHIVE})
  endforeach()
  # What the archives need in turn (-ldl, -lm: parts of the C library).
  set(needed ${NEWT_STATIC_LIBRARIES} ${SLANG_STATIC_LIBRARIES} ${POPT_STATIC_LIBRARIES})
  list(REMOVE_ITEM needed newt slang popt)
  list(REMOVE_DUPLICATES needed)
  target_include_directories(installer_libraries INTERFACE
    ${NEWT_INCLUDE_DIRS} ${SLANG_INCLUDE_DIRS} ${POPT_INCLUDE_DIRS})
  target_link_libraries(installer_libraries INTERFACE ${archives} ${needed})
else()
  target_link_libraries(installer_libraries INTERFACE PkgConfig::NEWT PkgConfig::SLANG
    PkgConfig::POPT)
endif()

set_property(GLOBAL PROPERTY TREE_PROGRAMS)

# The install rules make the tree (the release's staging tree), never a system's /usr/local.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/installed-tree CACHE PATH
    "Where cmake --install puts the installation tree" FORCE)
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(tree_program target destination)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${INSTALL_TREE}/${destination})
  if(ARGC GREATER 2)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARGV2})
  endif()
  if(INSTALLER_STATIC)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT tree)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
            -DCEILING=${GLIBC_CEILING} -P ${CMAKE_SOURCE_DIR}/cmake/glibc_needed.cmake
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY TREE_PROGRAMS ${target})
endfunction()
