#!/usr/bin/env bash
# Installs the library's two components (the shared library; the header and
# pkg-config file) into a scratch prefix with cmake --install, checks the
# files, the soname and the exported symbols, then builds tests/c_api_test.c
# as C with nothing but pkg-config's flags and runs it against the installed
# library.
#   c_api_install_check.sh BUILD_DIR SOURCE_DIR VERSION WORK_DIR SANITIZE
# SANITIZE is 1 in sanitizer builds: the program is instrumented as the
# library is, so that a byte written outside an image stops it.
set -uo pipefail
build=$1 source_dir=$2 version=$3 work=$4 sanitize=$5
fail() { echo "FAIL: $*"; exit 1; }
for tool in cc c++ pkg-config readelf nm; do
  command -v "$tool" >/dev/null || fail "$tool is missing: install gcc, g++, pkg-config and binutils"
done

rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
for component in library development; do
  cmake --install "$build" --prefix "$prefix" --component $component >>"$work/install.log" 2>&1 ||
    fail "cmake --install --component $component failed: see $work/install.log"
done
libdir=$prefix/lib/$(cc -print-multiarch)
for file in include/tessapint.h include/tessapint_version.h "${libdir#"$prefix/"}/libtessapint.so.$version" \
            "${libdir#"$prefix/"}/pkgconfig/tessapint.pc"; do
  [ -f "$prefix/$file" ] || fail "no $file under the prefix; installed: $(cd "$prefix" && find . -type f)"
done
[ "$(readlink "$libdir/libtessapint.so.1")" = "libtessapint.so.$version" ] ||
  fail "libtessapint.so.1 does not point at libtessapint.so.$version"
[ "$(readlink "$libdir/libtessapint.so")" = libtessapint.so.1 ] ||
  fail "the link-time name libtessapint.so does not point at libtessapint.so.1"
soname=$(readelf -d "$libdir/libtessapint.so.$version" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p')
[ "$soname" = libtessapint.so.1 ] || fail "soname is '$soname', not libtessapint.so.1"
exported=$(nm -D --defined-only "$libdir/libtessapint.so.$version" | awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')
[ "$exported" = "tessapint_dither@@TESSAPINT_1 tessapint_status_message@@TESSAPINT_1 tessapint_version@@TESSAPINT_1 " ] ||
  fail "the library exports other functions than the interface: $exported"

export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion tessapint)" = "$version" ] ||
  fail "pkg-config says version $(pkg-config --modversion tessapint)"
flags=$(pkg-config --cflags --libs tessapint) || fail "pkg-config does not know tessapint"
[[ $flags == *"-I$prefix/include"* && $flags == *"-L$libdir"* ]] ||
  fail "pkg-config's flags do not point into the prefix: $flags"

sanitizer=()
[ "$sanitize" = 1 ] && sanitizer=(-fsanitize=address,undefined -fno-sanitize-recover=all)
# shellcheck disable=SC2086 # pkg-config's flags are words
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "${sanitizer[@]}" "$source_dir/tests/c_api_test.c" \
  $flags -o "$work/c_api_test" 2>"$work/cc.log" || fail "the C program does not build: $(cat "$work/cc.log")"
# shellcheck disable=SC2086
echo '#include <tessapint.h>' | c++ -std=c++98 -x c++ -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
  $(pkg-config --cflags tessapint) - 2>"$work/cxx.log" || fail "the header is not C++: $(cat "$work/cxx.log")"
# A call whose status is dropped is a warning, in C and in C++ before and
# since [[nodiscard]]; the same call with its status used is none.
for compiler in "cc -std=c11 -x c" "c++ -std=c++98 -x c++" "c++ -std=c++17 -x c++"; do
  for use in "" "return "; do
    printf '#include <tessapint.h>\nint dropped(unsigned char *p) { %stessapint_dither(p, 3, 1, 1, 3, 3, 0, 1, 2, 0); return 0; }\n' \
      "$use" >"$work/dropped.src"
    # Compiled, not only parsed: GCC finds a dropped result after parsing.
    # shellcheck disable=SC2086 # the compiler and its flags, and pkg-config's, are words
    $compiler -Wall -Wextra -Werror -c $(pkg-config --cflags tessapint) "$work/dropped.src" \
      -o "$work/dropped.o" 2>"$work/dropped.log"
    status=$?
    if [ -z "$use" ]; then
      [ "$status" -ne 0 ] && grep -q 'unused-result' "$work/dropped.log" ||
        fail "$compiler: a dropped status is not warned about: $(cat "$work/dropped.log")"
    else
      [ "$status" -eq 0 ] || fail "$compiler: a used status is warned about: $(cat "$work/dropped.log")"
    fi
  done
done
loaded=$(LD_LIBRARY_PATH=$libdir ldd "$work/c_api_test" | awk '$1 == "libtessapint.so.1" { print $3 }')
[ "$loaded" = "$libdir/libtessapint.so.1" ] || fail "the program loads libtessapint.so.1 from '$loaded'"
LD_LIBRARY_PATH=$libdir "$work/c_api_test" "$version"
