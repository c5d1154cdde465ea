#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every exported name leads man to libtavexmsr(3) in an installed tree, and
# section 3 holds no link for a name the library does not export.
#   check_man_links.sh MAN_DIR NAMES                 an installed tree's share/man
#   check_man_links.sh --install BUILD WORK NAMES    installs the development
#                                                    component to WORK first
# NAMES is the build's list of exported names, one a line.
set -euo pipefail
if [[ $1 == --install ]]; then
  build=$2 work=$3 names=$4
  rm -rf "$work"
  cmake --install "$build" --component development --prefix "$work" >/dev/null
  man_dir=$work/share/man
else
  man_dir=$1 names=$2
fi
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

page=$(realpath "$man_dir/man3/libtavexmsr.3.gz")
count=0
while read -r name; do
  [[ -n $name ]] || continue
  found=$(man -M "$man_dir" -w "$name" 2>&1) || { fail "man -w $name: $found"; continue; }
  [[ $(realpath "$found") == "$page" ]] || fail "man -w $name finds $found, not libtavexmsr(3)"
  count=$((count + 1))
done <"$names"
((count > 0)) || fail "no exported names in $names"
echo "man -w: each of the $count exported names finds libtavexmsr(3)"

for link in "$man_dir"/man3/*; do
  name=$(basename "$link" .3.gz)
  [[ $name == libtavexmsr ]] && continue
  [[ -L $link && $(readlink "$link") == libtavexmsr.3.gz ]] || fail "$link is not a link to libtavexmsr.3.gz"
  grep -qx -- "$name" "$names" || fail "$link names no exported function"
done

# Through the link, man shows the library's page.
MANWIDTH=80 man -M "$man_dir" msr_read_card 2>/dev/null | grep -q "libtavexmsr - drive" ||
  fail "man msr_read_card does not show libtavexmsr(3)"
exit $status
