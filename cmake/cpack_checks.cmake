# Read by cpack for each generator. Without dpkg-shlibdeps CPack would make a
# Debian package with no dependencies at all, so refuse instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps not found: it finds the package's library dependencies. "
                        "Install dpkg-dev (scripts/install-deps test).")
  endif()
endif()
