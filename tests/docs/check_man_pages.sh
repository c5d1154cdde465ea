#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The man pages: clean for mandoc's and man's checkers, and in step with the
# programs: every subcommand and option that tavex-msr --help lists (and each
# subcommand's own options) is in tavex-msr(1), every option and fault mode of
# the emulator in tavex-msr-emulator(1), and the C example of libtavexmsr(3)
# compiles against the headers.
#   check_man_pages.sh MAN_DIR SOURCE_DIR TOOL EMULATOR CC
set -euo pipefail
man_dir=$1 source_dir=$2 tool=$3 emulator=$4 cc=$5
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

for page in "$man_dir"/tavex-msr.1 "$man_dir"/tavex-msr-emulator.1 "$man_dir"/libtavexmsr.3; do
  [[ -f $page ]] || { fail "$page was not built"; continue; }
  # scdoc opens each block with a paragraph macro that mandoc calls redundant
  # after a heading; anything else is a finding.
  findings=$(mandoc -T lint -W warning "$page" 2>&1 | grep -v "skipping paragraph macro" || true)
  [[ -z $findings ]] || fail "mandoc -T lint $(basename "$page"):"$'\n'"$findings"
  findings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null || true)
  [[ -z $findings ]] || fail "man --warnings $(basename "$page"):"$'\n'"$findings"
  echo "$(basename "$page"): lint clean"
done

# The words of a program's help: subcommand names, or long options.
subcommands() { "$@" --help | awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }'; }
long_options() { "$@" --help | grep -oE '^ +(-[A-Za-z],)?--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z0-9-]+$'; }
# A page names a word in bold, as *word* in its scdoc source.
names() { grep -qF -- "*$2*" "$source_dir/man/$1.scd"; }

tool_page=tavex-msr.1
for subcommand in $(subcommands "$tool"); do
  names $tool_page "$subcommand" || fail "tavex-msr(1) does not describe the subcommand $subcommand"
  for option in $(long_options "$tool" "$subcommand"); do
    names $tool_page "$option" || fail "tavex-msr(1) does not describe $subcommand $option"
  done
done
for option in $(long_options "$tool"); do
  names $tool_page "$option" || fail "tavex-msr(1) does not describe $option"
done
for code in $("$tool" --help | awk '/^Exit codes:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $1 }'); do
  names $tool_page "$code" || fail "tavex-msr(1) does not list the exit code $code"
done
echo "tavex-msr(1): every subcommand, option and exit code of --help"

emulator_page=tavex-msr-emulator.1
for option in $(long_options "$emulator"); do
  names $emulator_page "$option" || fail "tavex-msr-emulator(1) does not describe $option"
done
for mode in $("$emulator" --help | sed -n 's/.*Misbehave: \(.*\)$/\1/p' | tr -s ', ' '\n' | grep -v '^or$'); do
  names $emulator_page "$mode" || fail "tavex-msr-emulator(1) does not describe the fault mode $mode"
done
echo "tavex-msr-emulator(1): every option and fault mode of --help"

# The example between the code fences of EXAMPLES, unescaped as scdoc does.
example=$(awk '/^# EXAMPLES/ { on = 1 } on && /^```/ { if (inside) exit; inside = 1; next } inside' \
  "$source_dir/man/libtavexmsr.3.scd" | sed 's/\\\\/\\/g')
[[ -n $example ]] || fail "libtavexmsr(3) has no example"
printf '%s\n' "$example" | "$cc" -x c -Wall -Wextra -Werror -fsyntax-only -I "$source_dir/include" - ||
  fail "the example of libtavexmsr(3) does not compile"
echo "libtavexmsr(3): the example compiles"
exit $status
