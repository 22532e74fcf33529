# cpack -G DEB makes one package for each part, named as Debian names such
# packages, so that a user installs only what they use: the tool reads PNG
# and Y4M with its own small libraries and only Recommends the FFmpeg reader,
# whose libraries are most of a full install.
#
#   component     package                   what
#   tool          tessapint                 the command, its man page
#   ffmpeg        tessapint-ffmpeg          tessapint-av.so: every other input format
#   frei0r        frei0r-plugins-tessapint  the frei0r filter
#   gstreamer     gstreamer1.0-tessapint    the GStreamer element
#   library       libtessapint1             libtessapint.so.1
#   development   libtessapint-dev          tessapint.h, libtessapint.so, tessapint.pc
#   python        python3-tessapint         the Python module
#
# Depends come from dpkg-shlibdeps (cmake/debian_depends.cmake), plus what
# it cannot see: the reader needs the tool of its own version, the -dev
# package its library, the Python module its Python and numpy.
set(CPACK_PACKAGE_NAME tessapint)
set(CPACK_PACKAGE_VENDOR "The Tessapint developers")
set(CPACK_PACKAGE_CONTACT "The Tessapint developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "reduce images and videos to the 216-colour palette with error diffusion")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_depends.cmake)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_checks.cmake)

set(same_version "(= ${PROJECT_VERSION})")
set(about_filter "Tessapint reduces every pixel to the 216 web-safe colours and hides the loss with serpentine error diffusion (Jarvis-Judice-Ninke or Floyd-Steinberg), exactly as the Tessapint filter does inside the AviUtl editor.")

# component package section summary
set(debian_packages
  "tool|tessapint|graphics|reduce images and videos to the 216-colour palette with error diffusion"
  "ffmpeg|tessapint-ffmpeg|graphics|tessapint's reader for JPEG, WebP, MP4 and other formats through FFmpeg"
  "library|libtessapint1|libs|216-colour palette dithering with error diffusion (shared library)"
  "development|libtessapint-dev|libdevel|216-colour palette dithering with error diffusion (development files)")
# The optional parts' packages, where the part was built; cpack names the
# others (cmake/cpack_checks.cmake), so that a missing one is not a surprise.
set(CPACK_TESSAPINT_NOT_MADE)
foreach(entry
    "tessapint_frei0r|frei0r|frei0r-plugins-tessapint|video|216-colour palette dithering as a frei0r filter"
    "tessapint_gstreamer|gstreamer|gstreamer1.0-tessapint|video|216-colour palette dithering as a GStreamer element"
    "tessapint_python|python|python3-tessapint|python|216-colour palette dithering for numpy arrays and Pillow images")
  string(REPLACE "|" ";" fields "${entry}")
  list(POP_FRONT fields target)
  list(GET fields 1 package)
  if(TARGET ${target})
    string(REPLACE ";" "|" entry "${fields}")
    list(APPEND debian_packages "${entry}")
  else()
    list(APPEND CPACK_TESSAPINT_NOT_MADE ${package})
  endif()
endforeach()
set(CPACK_TESSAPINT_LEFT_OUT "${TESSAPINT_LEFT_OUT}")

# Debian's copyright file, in its machine-readable form, made from LICENSE:
# the notice line, then the licence's text as the License field's body
# (each line indented by a space, an empty line written " .").
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${licence_text}")
if(NOT notice)
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line for Debian's copyright file")
endif()
set(copyright_notice ${CMAKE_MATCH_1})
string(REGEX REPLACE "\n$" "" licence_text "${licence_text}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text " ${licence_text}")
set(DEBIAN_COPYRIGHT ${CMAKE_BINARY_DIR}/debian/copyright)
file(WRITE ${DEBIAN_COPYRIGHT}.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${copyright_notice}
License: Expat
${licence_text}
")
file(COPY_FILE ${DEBIAN_COPYRIGHT}.new ${DEBIAN_COPYRIGHT} ONLY_IF_DIFFERENT)
file(REMOVE ${DEBIAN_COPYRIGHT}.new)

set(CPACK_COMPONENTS_ALL)
foreach(entry ${debian_packages})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 component)
  list(GET fields 1 package)
  list(GET fields 2 section)
  list(GET fields 3 summary)
  string(TOUPPER ${component} upper)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${summary}\n${about_filter}")
  # Every Debian package carries its copyright file, the tool's beside LICENSE.
  install(FILES ${DEBIAN_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
endforeach()

set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "tessapint-ffmpeg ${same_version}")
set(CPACK_DEBIAN_FFMPEG_PACKAGE_DEPENDS "tessapint ${same_version}")
set(CPACK_DEBIAN_FFMPEG_PACKAGE_ENHANCES tessapint)
# libtessapint1's control files: a shlibs file (only it has a soname to
# list), so that a program built against it depends on this version or
# later, and the trigger that has dpkg run ldconfig once it is installed or
# removed. Written here rather than by CPack, which would run `file` on every
# file of every package to find the shared library.
foreach(control "shlibs|libtessapint ${PROJECT_VERSION_MAJOR} libtessapint1 (>= ${PROJECT_VERSION})"
                "triggers|activate-noawait ldconfig")
  string(REPLACE "|" ";" control "${control}")
  list(GET control 0 name)
  list(GET control 1 line)
  file(WRITE ${CMAKE_BINARY_DIR}/debian/${name}.new "${line}\n")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/debian/${name}.new ${CMAKE_BINARY_DIR}/debian/${name} ONLY_IF_DIFFERENT)
  file(REMOVE ${CMAKE_BINARY_DIR}/debian/${name}.new)
  list(APPEND CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/${name})
endforeach()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtessapint1 ${same_version}")
if(TARGET tessapint_python)
  # The extension is built for this one Python (its file name says so).
  math(EXPR next_minor "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${next_minor}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-pil)
endif()
include(CPack)
