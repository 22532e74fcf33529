# Run by cpack once every package's files are staged, before any is packed
# (CPACK_PRE_BUILD_SCRIPTS): each package's Depends on the libraries its
# programs and plug-ins load, from dpkg-shlibdeps, run for all the packages
# at once. CPack's own way (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) runs `file` on
# every staged file and dpkg-shlibdeps three times a package, one package
# after another: nine tenths of cpack's time.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps not found: it finds the package's library dependencies. "
                      "Install dpkg-dev (scripts/install-deps test).")
endif()

set(work ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/debian)
file(WRITE ${work}/debian/control "") # dpkg-shlibdeps wants one, empty will do
set(commands)
set(analysed)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(stage ${CPACK_TEMPORARY_DIRECTORY}/${component})
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${stage}/*)
  set(elf_files)
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${file})
      file(READ ${file} magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        list(APPEND elf_files ${file})
      endif()
    endif()
  endforeach()
  if(elf_files)
    # DEBIAN marks the package's root, where dpkg-shlibdeps resolves $ORIGIN.
    file(MAKE_DIRECTORY ${stage}/DEBIAN)
    list(APPEND commands COMMAND ${DPKG_SHLIBDEPS} --ignore-missing-info
                                 -T${work}/${component}.substvars ${elf_files})
    list(APPEND analysed ${component})
  endif()
endforeach()

if(commands)
  # One pipeline: CMake starts its commands together. None writes to its
  # standard output (-T), so nothing passes along the pipe.
  execute_process(${commands}
                  WORKING_DIRECTORY ${work} INPUT_FILE /dev/null
                  RESULTS_VARIABLE results ERROR_VARIABLE errors)
  foreach(component IN LISTS analysed)
    file(REMOVE_RECURSE ${CPACK_TEMPORARY_DIRECTORY}/${component}/DEBIAN)
  endforeach()
  foreach(component result IN ZIP_LISTS analysed results)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "dpkg-shlibdeps failed for ${component} (${result}):\n${errors}")
    endif()
    file(STRINGS ${work}/${component}.substvars found REGEX "^shlibs:Depends=")
    string(REGEX REPLACE "^shlibs:Depends=" "" found "${found}")
    if(NOT found)
      message(FATAL_ERROR "dpkg-shlibdeps found no dependencies for ${component}:\n${errors}")
    endif()
    string(TOUPPER ${component} upper)
    if(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS)
      string(PREPEND found "${CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS}, ")
    endif()
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${found}")
  endforeach()
endif()
