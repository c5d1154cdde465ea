#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of tavex-msr, loaded as bash loads it, completes the
# subcommands the program lists, its options, LED states and --port virtual.
#   check_completion.sh BIN_DIR COMPLETION_FILE   source the file
#   check_completion.sh BIN_DIR --loader DATA_DIR bash-completion's own loader,
#                                                 from DATA_DIR/bash-completion/completions
set -euo pipefail
bin=$1 how=$2 where=${3:-}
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
else
  # shellcheck disable=SC1090
  source "$how"
fi
loaded=$(complete -p tavex-msr) || fail "no completion is loaded for tavex-msr"
echo "$loaded"
[[ $loaded == *"-F _tavex_msr "* ]] || fail "unexpected: $loaded"

complete_words() {
  COMP_WORDS=(tavex-msr "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tavex_msr
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {
  local want=$1 got
  shift
  got=$(complete_words "$@" | tr '\n' ' ')
  [[ $got == "$want " ]] || fail "tavex-msr $* <Tab>: expected \"$want\", got \"$got\""
  echo "tavex-msr $* <Tab>: $want"
}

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
echo "ok: completion"
SCRIPT
