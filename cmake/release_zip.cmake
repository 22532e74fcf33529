# Makes the release zip that the editor's users install from:
#   tessapint-VERSION-win32.zip: tessapint.auf, tessapint.html (the web page
#   as one file, to try the look in a browser before installing), readme.txt,
#   LICENSE.txt and SHA256SUMS.txt, side by side at the top of the archive.
#   cmake -DMODULE=... -DWEB_PAGE=... -DVERSION=... -DSOURCE_DIR=... -DOUT_DIR=... -P release_zip.cmake
#
# The readme is UTF-8 with a byte-order mark and CRLF line ends: Notepad
# reads a BOM-marked file as UTF-8 on every Windows version and locale,
# while code page 932 would show correctly only where the system locale is
# Japanese, and the readme is in Japanese and English.
cmake_minimum_required(VERSION 3.20)
foreach(var MODULE WEB_PAGE VERSION SOURCE_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(NOT EXISTS ${MODULE})
  message(FATAL_ERROR "${MODULE} was not built: install g++-mingw-w64-i686-win32 (scripts/install-deps)")
endif()
if(NOT EXISTS ${WEB_PAGE})
  message(FATAL_ERROR "${WEB_PAGE} was not built. Build the web page first, from ${SOURCE_DIR}: "
                      "emcmake cmake -S web -B build-web -G Ninja && cmake --build build-web "
                      "(emscripten and npm come with scripts/install-deps test), "
                      "or configure with -DTESSAPINT_WEB_PAGE=FILE naming a page built before")
endif()

set(name tessapint-${VERSION}-win32)
set(stage ${OUT_DIR}/${name})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})

# Windows text: CRLF line ends.
function(windows_text from to bom)
  file(READ ${from} text)
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  if(bom)
    string(ASCII 239 187 191 mark) # EF BB BF
    set(text "${mark}${text}")
  endif()
  file(WRITE ${to} "${text}")
endfunction()

file(COPY ${MODULE} DESTINATION ${stage})
file(COPY_FILE ${WEB_PAGE} ${stage}/tessapint.html)
windows_text(${SOURCE_DIR}/release/readme.txt ${stage}/readme.txt TRUE)
windows_text(${SOURCE_DIR}/LICENSE ${stage}/LICENSE.txt FALSE)

set(sums "")
foreach(file tessapint.auf tessapint.html readme.txt LICENSE.txt)
  file(SHA256 ${stage}/${file} sum)
  string(APPEND sums "${sum}  ${file}\r\n")
endforeach()
file(WRITE ${stage}/SHA256SUMS.txt "${sums}")

file(REMOVE ${OUT_DIR}/${name}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT_DIR}/${name}.zip --format=zip
                        tessapint.auf tessapint.html readme.txt LICENSE.txt SHA256SUMS.txt
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write ${OUT_DIR}/${name}.zip")
endif()
message(STATUS "wrote ${OUT_DIR}/${name}.zip")
