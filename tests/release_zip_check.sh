#!/usr/bin/env bash
# Makes the release zip and checks it as a user would get it: the five files
# and nothing else, the module and the single-file web page byte for byte as
# built, sums that hold, and a readme that Notepad shows correctly (UTF-8
# with a BOM, CRLF line ends).
#   release_zip_check.sh SOURCE_DIR MODULE WEB_PAGE VERSION WORK_DIR
set -uo pipefail
source_dir=$1 module=$2 web_page=$3 version=$4 work=$5
fail() { echo "FAIL: $*"; exit 1; }

# The page comes from the web page's own build, which this one does not run.
[ -f "$web_page" ] ||
  fail "no web page at $web_page to pack: build it first, from $source_dir:" \
       "emcmake cmake -S web -B build-web -G Ninja && cmake --build build-web" \
       "(scripts/install-deps test installs emscripten and npm), or configure with" \
       "-DTESSAPINT_WEB_PAGE=FILE naming a page built before"
[ -f "$module" ] || fail "no $module: the Windows module was not built (install g++-mingw-w64-i686-win32)"

rm -rf "$work"
mkdir -p "$work/unpacked"
cmake -DMODULE="$module" -DWEB_PAGE="$web_page" -DVERSION="$version" -DSOURCE_DIR="$source_dir" \
  -DOUT_DIR="$work" -P "$source_dir/cmake/release_zip.cmake" || fail "the zip was not made"
zip=$work/tessapint-$version-win32.zip
[ -f "$zip" ] || fail "no $zip"
(cd "$work/unpacked" && cmake -E tar xf "$zip") || fail "the zip does not unpack"

listing=$(cd "$work/unpacked" && find . -type f | sort | tr '\n' ' ')
[ "$listing" = "./LICENSE.txt ./SHA256SUMS.txt ./readme.txt ./tessapint.auf ./tessapint.html " ] ||
  fail "unexpected contents: $listing"
cmp -s "$module" "$work/unpacked/tessapint.auf" || fail "the zip's module is not the one built"
cmp -s "$web_page" "$work/unpacked/tessapint.html" || fail "the zip's web page is not the one built"
(cd "$work/unpacked" && tr -d '\r' <SHA256SUMS.txt | sha256sum --quiet -c -) || fail "sums do not hold"

readme=$work/unpacked/readme.txt
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "readme has no UTF-8 BOM"
iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null || fail "readme is not UTF-8"
lf=$(tr -cd '\n' <"$readme" | wc -c)
crlf=$(grep -c $'\r$' "$readme")
[ "$lf" -gt 0 ] && [ "$lf" -eq "$crlf" ] || fail "readme lines do not all end in CRLF ($crlf of $lf)"
for text in "Tessapint $version" "軽いフィルタを使う" "右半分にはフィルタをかけない" "plugins" \
            "インストール" "Installing" "Limits" "tessapint.html"; do
  grep -q "$text" "$readme" || fail "readme lacks '$text'"
done
grep -q "MIT License" "$work/unpacked/LICENSE.txt" || fail "no licence text"
echo "tessapint-$version-win32.zip: contents, module, sums and readme encoding check out"
