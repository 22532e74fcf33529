#!/usr/bin/env bash
# Makes the Debian packages with cpack and checks them as a user would get
# them: their names, the files where Debian puts them, the unpacked tool
# dithering the test card as the built one does, the tool alone (without
# tessapint-ffmpeg) reading PNG and JPEG and naming the package that reads
# the other formats, man
# finding and rendering the page, the plug-ins (where built) in the folders
# their hosts search and loading there, the Python module importing, every
# package's copyright file, the library's shlibs file and ldconfig trigger,
# and each package's Depends naming the package of every library it loads.
#   deb_package_check.sh BUILD_DIR SOURCE_DIR VERSION WORK_DIR FREI0R GSTREAMER PYTHON LOAD_PLUGINS
# FREI0R, GSTREAMER and PYTHON are 1 where that part was built; LOAD_PLUGINS
# is 0 in sanitizer builds, whose plug-ins and module no ordinary host loads.
set -uo pipefail
build=$1 source_dir=$2 version=$3 work=$4 frei0r_built=$5 gstreamer_built=$6 python_built=$7
load_plugins=$8
fail() { echo "FAIL: $*"; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps man readelf; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing: install dpkg-dev, man-db and binutils (scripts/install-deps test)"
done

rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  fail "cpack did not make the package: see $work/cpack.log"
arch=$(dpkg --print-architecture)
packages=(tessapint tessapint-ffmpeg libtessapint1 libtessapint-dev)
[ "$frei0r_built" = 1 ] && packages+=(frei0r-plugins-tessapint)
[ "$gstreamer_built" = 1 ] && packages+=(gstreamer1.0-tessapint)
[ "$python_built" = 1 ] && packages+=(python3-tessapint)
deb_of() { echo "$work/${1}_${version}_$arch.deb"; }
for package in "${packages[@]}"; do
  [ -f "$(deb_of "$package")" ] || fail "no $(deb_of "$package"); cpack made: $(cd "$work" && ls ./*.deb 2>/dev/null)"
done
[ "$(ls "$work"/*.deb | wc -l)" -eq "${#packages[@]}" ] ||
  fail "cpack made other packages too: $(cd "$work" && ls ./*.deb)"
deb=$(deb_of tessapint)

# The tool's package alone: PNG and JPEG in, and for the other formats the
# name of the package to install.
alone=$work/tool-alone
dpkg-deb -x "$deb" "$alone" || fail "dpkg-deb cannot unpack $deb"
"$alone/usr/bin/tessapint" --quiet --demo "$work/alone-demo.png" ||
  fail "the tool without tessapint-ffmpeg failed on --demo"
"$alone/usr/bin/tessapint" --quiet "$work/alone-demo.png" "$work/alone-again.png" ||
  fail "the tool without tessapint-ffmpeg does not read PNG"
ffmpeg -v error -y -i "$work/alone-demo.png" "$work/alone.jpg" || fail "ffmpeg cannot make a JPEG"
"$alone/usr/bin/tessapint" --quiet "$work/alone.jpg" "$work/alone-jpeg.png" ||
  fail "the tool without tessapint-ffmpeg does not read JPEG"
ffmpeg -v error -y -i "$work/alone-demo.png" "$work/alone.bmp" || fail "ffmpeg cannot make a BMP"
"$alone/usr/bin/tessapint" --quiet "$work/alone.bmp" "$work/alone-bmp.png" 2>"$work/alone.err" &&
  fail "the tool without tessapint-ffmpeg read a BMP"
grep -q "tessapint-ffmpeg" "$work/alone.err" ||
  fail "without tessapint-ffmpeg the tool does not name the package: $(cat "$work/alone.err")"

# Everything installed together, as in one root.
root=$work/root
for package in "${packages[@]}"; do
  dpkg-deb -x "$(deb_of "$package")" "$root" || fail "dpkg-deb cannot unpack $package"
done
# What each package holds, where Debian puts it.
multiarch=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
declare -A files_of=(
  [tessapint]="usr/bin/tessapint usr/share/man/man1/tessapint.1.gz usr/share/doc/tessapint/LICENSE"
  [tessapint-ffmpeg]="usr/lib/tessapint/tessapint-av.so"
  [libtessapint1]="$multiarch/libtessapint.so.$version $multiarch/libtessapint.so.1"
  [libtessapint-dev]="usr/include/tessapint.h usr/include/tessapint_version.h $multiarch/libtessapint.so $multiarch/pkgconfig/tessapint.pc"
  [frei0r-plugins-tessapint]="usr/lib/frei0r-1/tessapint.so"
  [gstreamer1.0-tessapint]="$(pkg-config --variable=pluginsdir gstreamer-1.0 | cut -c2-)/libgsttessapint.so"
  [python3-tessapint]="usr/lib/python3/dist-packages/tessapint/__init__.py"
)
# Each package's listing is read once; the checks below match in the shell,
# since a process for each small check made up most of this test's time.
declare -A listing_of=()  # package -> its paths, one a line, as ./usr/...
declare -A regular_of=()  # package -> its regular files, one a line, as usr/...
for package in "${packages[@]}"; do
  listing=$(dpkg-deb -c "$(deb_of "$package")") || fail "dpkg-deb cannot list $package"
  listing_of[$package]=$(awk '{ print $6 }' <<<"$listing")
  regular_of[$package]=$(awk '/^-/ { sub(/^\.\//, "", $6); print $6 }' <<<"$listing")
  for file in ${files_of[$package]} usr/share/doc/$package/copyright; do
    [[ $'\n'${listing_of[$package]}$'\n' == *$'\n'"./$file"$'\n'* ]] || fail "$package has no /$file"
  done
done
# Debian's copyright file, machine-readable, its licence being LICENSE word
# for word; the same in every package.
copyright=$(<"$root/usr/share/doc/tessapint/copyright")
for package in "${packages[@]}"; do
  [ "$(<"$root/usr/share/doc/$package/copyright")" = "$copyright" ] ||
    fail "$package's copyright file differs from the tool's"
done
[ "${copyright%%$'\n'*}" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
  fail "the copyright file is not in Debian's machine-readable format"
holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
[[ $'\n'$copyright$'\n' == *$'\n'"Copyright: $holder"$'\n'* ]] ||
  fail "the copyright file does not name LICENSE's copyright holder, $holder"
sed -n '/^License: Expat$/,$p' "$root/usr/share/doc/tessapint/copyright" | tail -n +2 |
  sed 's/^ //; s/^\.$//' | cmp -s - "$source_dir/LICENSE" ||
  fail "the copyright file does not hold LICENSE as it is"
if dpkg-deb -f "$deb" Depends | grep -qE 'libav|libsw'; then
  fail "the tool's package depends on FFmpeg's libraries: $(dpkg-deb -f "$deb" Depends)"
fi
relation() { # PACKAGE FIELD EXPECTED-ENTRY
  local value
  value=$(dpkg-deb -f "$(deb_of "$1")" "$2")
  [[ ", $value," == *", $3,"* ]] || fail "$1's $2 ($value) lacks '$3'"
}
relation tessapint Recommends "tessapint-ffmpeg (= $version)"
relation tessapint-ffmpeg Depends "tessapint (= $version)"
relation libtessapint-dev Depends "libtessapint1 (= $version)"
# A program built against the library depends on this version or later, and
# dpkg runs ldconfig once the library is in place.
library_deb=$(deb_of libtessapint1)
shlibs=$(dpkg-deb -I "$library_deb" shlibs 2>&1)
[ "$shlibs" = "libtessapint ${version%%.*} libtessapint1 (>= $version)" ] ||
  fail "libtessapint1's shlibs file says '$shlibs'"
dpkg-deb -I "$library_deb" triggers 2>&1 | grep -qx 'activate-noawait ldconfig' ||
  fail "libtessapint1 does not have dpkg run ldconfig: $(dpkg-deb -I "$library_deb" triggers 2>&1)"
if [ "$python_built" = 1 ]; then
  relation python3-tessapint Depends python3-numpy
  relation python3-tessapint Recommends python3-pil
  if [ "$load_plugins" = 1 ]; then
    PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import numpy, tessapint
assert tessapint.__file__.startswith("'"$root"'"), tessapint.__file__
out = tessapint.dither(numpy.full((3, 4, 3), 100, numpy.uint8), light=True)
assert out[0, 0].tolist() == [102, 102, 102], out[0, 0]' ||
      fail "the packaged Python module does not work"
  fi
fi
cmp -s "$source_dir/LICENSE" "$root/usr/share/doc/tessapint/LICENSE" ||
  fail "the packaged licence is not LICENSE"

"$root/usr/bin/tessapint" --quiet --demo "$work/installed-demo.png" ||
  fail "the installed tool failed on --demo"
"$build/tessapint" --quiet --demo "$work/built-demo.png" || fail "the built tool failed on --demo"
cmp -s "$work/installed-demo.png" "$work/built-demo.png" ||
  fail "the installed tool's test card differs from the built tool's"
# A WebP goes through the module the installed tool loads from /usr/lib/tessapint.
ffmpeg -v error -y -i "$work/built-demo.png" -c:v libwebp "$work/demo.webp" || fail "ffmpeg cannot make a WebP"
"$root/usr/bin/tessapint" --quiet "$work/demo.webp" "$work/installed-webp.png" ||
  fail "the installed tool failed on a WebP"
"$build/tessapint" --quiet "$work/demo.webp" "$work/built-webp.png" ||
  fail "the built tool failed on a WebP"
cmp -s "$work/installed-webp.png" "$work/built-webp.png" ||
  fail "the installed tool's WebP output differs from the built tool's"
"$root/usr/bin/tessapint" --version | grep -qx "tessapint $version" ||
  fail "the installed tool does not say version $version"

# man finds the page through MANPATH, as it would under /usr/share/man.
found=$(MANPATH=$root/usr/share/man man -w tessapint 2>&1) ||
  fail "man does not find the page: $found"
[ "$found" = "$root/usr/share/man/man1/tessapint.1.gz" ] || fail "man found $found"
page=$(MANWIDTH=80 MAN_KEEP_FORMATTING=0 man -l "$found" 2>"$work/man.err" | col -b) ||
  fail "man cannot render the page: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man warns while rendering: $(cat "$work/man.err")"
for text in "tessapint - reduce images and videos" SYNOPSIS --light --left-half --jobs --demo \
            EXAMPLES "tessapint $version"; do
  [[ $page == *"$text"* ]] || fail "the rendered page lacks '$text'"
done

# The plug-ins where their hosts look without being told: ffmpeg and MLT search
# /usr/lib/frei0r-1, GStreamer the plug-in folder it was built with.
export HOME=$work/home XDG_CACHE_HOME=$work/cache GST_REGISTRY=$work/gst-registry.bin
if [ "$frei0r_built" = 1 ]; then
  frei0r_dir=$root/usr/lib/frei0r-1
  [ -f "$frei0r_dir/tessapint.so" ] || fail "the package has no /usr/lib/frei0r-1/tessapint.so"
  if [ "$load_plugins" = 1 ]; then
    command -v ffmpeg >/dev/null || fail "ffmpeg is missing: install ffmpeg (scripts/install-deps test)"
    FREI0R_PATH=$frei0r_dir ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240 \
      -vf frei0r=tessapint -frames:v 1 -f null - ||
      fail "ffmpeg cannot run the packaged frei0r plug-in"
  fi
fi
if [ "$gstreamer_built" = 1 ]; then
  gst_dir=$(pkg-config --variable=pluginsdir gstreamer-1.0) ||
    fail "pkg-config does not know GStreamer's plug-in folder: install libgstreamer1.0-dev"
  [ -f "$root$gst_dir/libgsttessapint.so" ] || fail "the package has no $gst_dir/libgsttessapint.so"
  if [ "$load_plugins" = 1 ]; then
    command -v gst-inspect-1.0 >/dev/null ||
      fail "gst-inspect-1.0 is missing: install gstreamer1.0-tools (scripts/install-deps test)"
    GST_PLUGIN_SYSTEM_PATH_1_0=$root$gst_dir gst-inspect-1.0 tessapint >"$work/gst-inspect.log" 2>&1 ||
      fail "GStreamer does not load the packaged plug-in: see $work/gst-inspect.log"
  fi
fi

# Every library a package's programs load must come from a package named in
# its Depends, so that dpkg -i pulls it in on a system that lacks it. One
# readelf for every file of every package (it reads the ELF ones), one dpkg -S
# for every library (it is slow).
declare -A package_of=()  # usr/... -> its package
all_files=()
for package in "${packages[@]}"; do
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    package_of[$file]=$package
    all_files+=("$file")
  done <<<"${regular_of[$package]}"
done
# "FILE LIBRARY" for each library each file loads; two files at least, so
# that readelf names each.
needed=$(cd "$root" && readelf -d "${all_files[@]}" /dev/null 2>/dev/null |
         awk '/^File: / { file = $2 } /\(NEEDED\)/ { gsub(/[][]/, "", $NF); print file, $NF }')
[ -n "$needed" ] || fail "no packaged program loads a shared library: nothing was checked"
# Where each library is on this system: the 64-bit one, else any.
declare -A library_path=()
while read -r library path; do
  [ -n "${library_path[$library]:-}" ] || library_path[$library]=$path
done < <(ldconfig -p | awk '/=>/ { print ($0 ~ /x86-64/ ? 0 : 1), $1, $NF }' | sort -s -k1,1 | cut -d' ' -f2-)
queries=()
while read -r file library; do
  path=${library_path[$library]:-}
  [ -n "$path" ] || fail "$library, loaded by /$file, is not on this system"
  # Under merged /usr, dpkg may know a library by either path.
  queries+=("/usr${path#/usr}" "${path#/usr}")
done <<<"$needed"
declare -A owner_of=()
while IFS= read -r line; do
  owner_of[${line#*: }]=${line%%:*}
done < <(dpkg -S "${queries[@]}" 2>/dev/null | grep -v '^diversion')
declare -A depends_names_of=()
for package in "${packages[@]}"; do
  depends=$(dpkg-deb -f "$(deb_of "$package")" Depends)
  depends_names_of[$package]=" $(sed -E 's/ *\([^)]*\)//g; s/ *[,|] */ /g' <<<"$depends") "
done
checked=0
while read -r file library; do
  package=${package_of[$file]}
  path=${library_path[$library]}
  owner=${owner_of["/usr${path#/usr}"]:-${owner_of["${path#/usr}"]:-}}
  [ -n "$owner" ] || fail "no installed package owns $path ($library)"
  [[ ${depends_names_of[$package]} == *" $owner "* ]] ||
    fail "$package: /$file loads $library from $owner, which Depends" \
         "($(dpkg-deb -f "$(deb_of "$package")" Depends)) does not name"
  checked=$((checked + 1))
done <<<"$needed"
[ "$checked" -gt 0 ] || fail "no packaged program loads a shared library: nothing was checked"
echo "${packages[*]}: files in place, tool runs as built and alone names tessapint-ffmpeg," \
     "man page renders, plug-ins (frei0r $frei0r_built, GStreamer $gstreamer_built) where their" \
     "hosts look, Python module $python_built imports, Depends names all $checked libraries' packages"
