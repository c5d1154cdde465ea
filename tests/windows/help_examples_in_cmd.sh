#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tool's help examples as a Command Prompt user types them. Every example
# of `tavex-msr --help` and of each subcommand's --help whose words are quoted
# or that sets a variable runs in Wine's cmd.exe as printed, with the virtual
# device in place of COM3, and must succeed. POSIX quoting fails there: cmd.exe
# passes 'JOHN SMITH' as two words (too many tracks, a usage error) and takes
# TAVEX_MSR_PORT=virtual for a program's name; an example with a single quote
# fails the test at once.
#   help_examples_in_cmd.sh TAVEX-MSR.exe WORK-FOLDER -- WINE-RUN-COMMAND...
set -euo pipefail
tool=$(realpath "$1")
work=$(realpath -m "$2")
shift 3  # the tool, the folder and the --; the rest runs a Windows program
wine_run=("$@")
mkdir -p "$work"

help_of() { "${wine_run[@]}" -- "$tool" "$@" --help | tr -d '\r'; }

# The subcommands, from the lines under "Subcommands:" up to the blank line.
main_help=$(help_of)
mapfile -t subcommands < <(sed -n '/^Subcommands:$/,/^$/{s/^  \([a-z]\+\) .*/\1/p}' <<<"$main_help")
if [ ${#subcommands[@]} -eq 0 ]; then
  echo "tavex-msr --help lists no subcommands:" >&2
  echo "$main_help" >&2
  exit 1
fi

# Each example's command: the lines under "Example:" or "Examples:" up to a
# blank line, without their indentation and description (after two spaces).
examples_of() { sed -n '/^Examples\?:$/,/^$/{/^  /{s/^  //;s/  .*//;p}}'; }
mapfile -t examples < <(examples_of <<<"$main_help")
for subcommand in "${subcommands[@]}"; do
  mapfile -t found < <(help_of "$subcommand" | examples_of)
  examples+=("${found[@]}")
done

status=0
for example in "${examples[@]}"; do
  if [[ $example == *"'"* ]]; then
    echo "a help example quotes as POSIX shells do, which cmd.exe does not take: $example" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1

# Those that cmd.exe must read as the help means them: a quoted word or a
# variable set. PowerShell's ($env:) has no shell here.
windows_tool="Z:${tool//\//\\}"
script="$work/examples.bat"
{
  printf '@echo off\r\n'
  number=0
  for example in "${examples[@]}"; do
    [[ ($example == *'"'* || $example == set\ *) && $example != \$env:* ]] || continue
    number=$((number + 1))
    line=${example//COM3/virtual}
    line=${line/#tavex-msr /\"$windows_tool\" }
    printf '%s\r\n' "$line"
    if [[ $line != set\ * ]]; then printf 'echo example %d: exit status %%ERRORLEVEL%%\r\n' "$number"; fi
  done
} >"$script"
if ! grep -q '^set TAVEX_MSR_PORT=' "$script" || ! grep -q '"[A-Z]* [A-Z]*"' "$script"; then
  echo "the help has no example that sets TAVEX_MSR_PORT or quotes a word with a space:" >&2
  printf '  %s\n' "${examples[@]}" >&2
  exit 1
fi
echo "in cmd.exe:"
sed 's/^/  /' "$script"
output=$("${wine_run[@]}" -- cmd /c "Z:${script//\//\\}" 2>&1 | tr -d '\r')
echo "$output"
if grep 'exit status' <<<"$output" | grep -qv 'exit status 0$'; then
  echo "an example of the help failed in cmd.exe" >&2
  exit 1
fi
