#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completions of tavex-msr and tavex-msr-emulator, loaded as bash
# loads them: the subcommands the tool lists, its options, LED states, and for
# --port the running virtual devices and the built-in one rather than files;
# the emulator's options and fault modes.
#   check_completion.sh BIN_PATH TOOL_FILE EMULATOR_FILE   source the files
#   check_completion.sh BIN_PATH --loader DATA_DIR         bash-completion's own loader,
#                                                          from DATA_DIR/bash-completion/completions
# BIN_PATH holds both programs (a folder, or folders separated by colons).
set -euo pipefail
bin=$1 how=$2 where=$3
export PATH="$bin:$PATH"
exec bash --norc --noprofile -s -- "$how" "$where" <<'SCRIPT'
set -uo pipefail
how=$1 where=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
if [[ $how == --loader ]]; then
  [[ -f /usr/share/bash-completion/bash_completion ]] || fail "bash-completion is not installed"
  export XDG_DATA_DIRS=$where
  # shellcheck disable=SC1091
  source /usr/share/bash-completion/bash_completion
  _completion_loader tavex-msr
  _completion_loader tavex-msr-emulator
else
  # shellcheck disable=SC1090
  source "$how"
  # shellcheck disable=SC1090
  source "$where"
fi
for program in tavex-msr tavex-msr-emulator; do
  loaded=$(complete -p $program) || fail "no completion is loaded for $program"
  echo "$loaded"
done
[[ $(complete -p tavex-msr) == *"-F _tavex_msr "* ]] || fail "unexpected: $(complete -p tavex-msr)"
[[ $(complete -p tavex-msr-emulator) == *"-F _tavex_msr_emulator "* ]] ||
  fail "unexpected: $(complete -p tavex-msr-emulator)"

# What <Tab> offers after the words given, with the completion of program.
complete_words() {
  local program=$1 function
  shift
  function=$(complete -p "$program" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect_of() {
  local program=$1 want=$2 got
  shift 2
  got=$(complete_words "$program" "$@" | tr '\n' ' ')
  [[ $got == "$want " ]] || fail "$program $* <Tab>: expected \"$want\", got \"$got\""
  echo "$program $* <Tab>: $want"
}
expect() { expect_of tavex-msr "$@"; }

listed=$(tavex-msr --help | awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }' | sort | tr '\n' ' ')
[[ -n $listed ]] || fail "tavex-msr --help lists no subcommands"
expect "${listed% }" ""
expect "read reset" re
expect "--port" --po
expect "--raw" read --ra
expect "green off on red yellow" led ""
expect "virtual" --port vir
expect "high" set --coercivity h
expect "sensor" -p virtual test se

# A virtual device started without --link, in a runtime folder of this test's
# own: --port offers its pseudo-terminal, and no file of the current folder.
work=$(mktemp -d)
trap 'kill "$emulator" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 0700 "$work/runtime" "$work/cwd"
touch "$work/cwd/notes.txt"
export XDG_RUNTIME_DIR=$work/runtime
tavex-msr-emulator >"$work/emulator.out" 2>&1 &
emulator=$!
for _ in $(seq 100); do [[ -s $work/emulator.out ]] && break; sleep 0.05; done
pty=$(head -n 1 "$work/emulator.out")
[[ $pty == /dev/* ]] || fail "the emulator printed no port: $(cat "$work/emulator.out")"
cd "$work/cwd" || fail "cd"
offered=$(complete_words tavex-msr --port "")
grep -qx -- "$pty" <<<"$offered" || fail "--port <Tab> does not offer the running device $pty: $offered"
grep -qx virtual <<<"$offered" || fail "--port <Tab> does not offer virtual: $offered"
! grep -q notes.txt <<<"$offered" || fail "--port <Tab> offers the current folder's files: $offered"
echo "tavex-msr --port <Tab>: the running device $pty, virtual, no files"
# A word that begins no port's name is completed as a file (a link of one's own).
expect "notes.txt" --port no
kill "$emulator"
wait "$emulator" 2>/dev/null
! grep -qx -- "$pty" <<<"$(complete_words tavex-msr --port "")" || fail "a stopped device is still offered: $pty"
cd / || fail "cd"

emulator_options=$(tavex-msr-emulator --help | grep -oE '^ +(-[A-Za-z],)?--[a-z][a-z-]*' | tr -d ' ' | tr ',' '\n' | sort | tr '\n' ' ')
expect_of tavex-msr-emulator "${emulator_options% }" ""
expect_of tavex-msr-emulator "--swipe-after --swipe-on-enter" --sw
modes=$(tavex-msr-emulator --help | sed -n 's/.*Misbehave: \(.*\)$/\1/p' | tr -s ', ' '\n' | grep -v '^or$' | sort | tr '\n' ' ')
expect_of tavex-msr-emulator "${modes% }" --trace --fault ""
expect_of tavex-msr-emulator "short-reply" --fault sh
expect_of tavex-msr-emulator "9600" --baud 96
echo "ok: completion"
SCRIPT
