#!/usr/bin/env bash
# The README's synopsis and options table against the tool's --help (from
# which the man page is made): the same forms of the command, and the same
# options, each way round.
#
#   readme_agrees_with_help.sh TOOL README
set -euo pipefail
tool=$1 readme=$2

help=$("$tool" --help)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The synopsis: help's "Usage:" and "or:" lines, the README's block that
# starts with "tessapint [OPTIONS]".
help_forms=$(sed -n -E 's/^ *(Usage|or): +(tessapint .*)$/\2/p' <<<"$help")
readme_forms=$(awk '/^```/ { if (block) exit; block = 0 }
                    /^tessapint \[OPTIONS\]/ { block = 1 }
                    block { print }' "$readme")
[ -n "$help_forms" ] || fail "no synopsis found in --help"
[ "$help_forms" = "$readme_forms" ] ||
  fail "synopsis differs:"$'\n'"--help:"$'\n'"$help_forms"$'\n'"README:"$'\n'"$readme_forms"

# Every option spelling: "--name" and "-x" at the start of help's option
# lines (and after ", "), and in the first column of the README's table.
options_in() {
  sed -E 's/^ +//' | grep -o -E '(^|, |; )`?--?[a-zA-Z][a-z-]*' | sed -E 's/^(, |; )?`?//' | sort -u
}
help_options=$(grep -E '^  +-' <<<"$help" | options_in)
readme_options=$(grep -E '^\| `-' "$readme" | cut -d'|' -f2 | options_in)
[ -n "$help_options" ] || fail "no options found in --help"
only_help=$(comm -23 <(echo "$help_options") <(echo "$readme_options"))
only_readme=$(comm -13 <(echo "$help_options") <(echo "$readme_options"))
[ -z "$only_help" ] || fail "in --help, not in the README's options table: $(echo $only_help)"
[ -z "$only_readme" ] || fail "in the README's options table, not in --help: $(echo $only_readme)"

[ "$failures" -eq 0 ] || exit 1
echo "the README's synopsis and $(wc -l <<<"$help_options") option spellings agree with --help"
