# Read by cpack for each generator. Without dpkg-shlibdeps CPack would make a
# Debian package with no dependencies at all, so refuse instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps not found: it finds the package's library dependencies. "
                        "Install dpkg-dev (scripts/install-deps test).")
  endif()
endif()
# The packages of parts this build folder left out.
if(CPACK_TESSAPINT_NOT_MADE)
  string(REPLACE ";" ", " not_made "${CPACK_TESSAPINT_NOT_MADE}")
  if(CPACK_TESSAPINT_LEFT_OUT)
    string(REPLACE ";" "; " why "${CPACK_TESSAPINT_LEFT_OUT}")
    string(CONCAT why "the build left out ${why}. Install what is missing "
                      "(scripts/install-deps test) and build again to make every package")
  else()
    set(why "turned off when the build was configured")
  endif()
  message(WARNING "cpack makes no ${not_made}: ${why}.")
endif()
