#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The MSI under Wine, as an administrator runs it unattended:
#  - msiexec /i /qn installs every file that CPack staged, byte for byte, under
#    Program Files\tavex-msr; bin\ is on the system's PATH, so a new Command
#    Prompt runs tavex-msr --version from any folder; the installed tool runs
#    the demo; CMake's package registry names lib\cmake\tavexmsr;
#  - msiexec /x /qn leaves no file or folder, takes bin\ off PATH and the
#    package off the registry;
#  - ADDTOPATH=0 leaves PATH as it was.
#   msi_under_wine.sh OUT -- WINE-RUN-COMMAND...   (OUT: check_msi.cmake's folder)
set -euo pipefail
out=$(realpath "$1")
shift 2  # the folder and the --
wine_run=("$@")

msi=$(echo "$out"/*.msi)
stage=$(echo "$out"/_CPack_Packages/*/External/"$(basename "$msi" .msi)"/)
prefix=$(sed -n 's/^--state=//p' <<<"$(printf '%s\n' "${wine_run[@]}")")/prefix
installed="$prefix/drive_c/Program Files/tavex-msr"
windows_msi="Z:${msi//\//\\}"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
cmake_packages='HKLM\Software\Kitware\CMake\Packages\tavexmsr'

wine() { "${wine_run[@]}" -- "$@" 2>&1 | tr -d '\r'; }
fail() {
  echo "$*" >&2
  exit 1
}
msiexec() {
  local rc=0
  "${wine_run[@]}" -- msiexec "$@" /qn >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "msiexec $* ended with $rc"
}
system_path() { wine reg query "$environment" /v PATH | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'; }

# A run that failed half-way may have left its install, or what its
# uninstall left, behind.
"${wine_run[@]}" -- msiexec /x "$windows_msi" /qn >/dev/null 2>&1 || true
rm -rf "$installed"
path_before=$(system_path)
# Wine's uninstall leaves the separator that the install added (";"), and
# Wine's cmd.exe stops searching PATH at an empty entry: each run puts back
# the PATH it found, so that runs do not pile them up.
restore_path() { wine reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$path_before" /f >/dev/null; }
trap restore_path EXIT

msiexec /i "$windows_msi"
while IFS= read -r -d '' staged; do
  relative=${staged#"$stage"}
  relative=${relative#*/}  # the install component's folder
  cmp -s "$staged" "$installed/$relative" || fail "the install lacks $relative, or it differs from the staged file"
done < <(find "$stage" -type f -print0)
installed_count=$(cd "$installed" && find . -type f | wc -l)
staged_count=$(find "$stage" -type f | wc -l)
[ "$installed_count" -eq "$staged_count" ] || fail "the install holds $installed_count files, CPack staged $staged_count"

path_after=$(system_path)
[[ $path_after == *'C:\Program Files\tavex-msr\bin'* ]] || fail "PATH after the install: $path_after"
version=$(wine cmd /c 'cd /d C:\ && tavex-msr --version')
[[ $version == "tavex-msr "* ]] || fail "tavex-msr --version from C:\\ on PATH said: $version"
echo "from PATH: $version"
demo_rc=0
demo=$(wine 'C:\Program Files\tavex-msr\bin\tavex-msr.exe' demo) || demo_rc=$?
[ "$demo_rc" -eq 0 ] || fail "the installed tool's demo ended with $demo_rc: $demo"
echo "$demo"
registered=$(wine reg query "$cmake_packages")
[[ $registered == *'C:\Program Files\tavex-msr\lib\cmake\tavexmsr'* ]] ||
  fail "CMake's package registry after the install: $registered"

msiexec /x "$windows_msi"
[ ! -e "$installed" ] || fail "the uninstall left: $(find "$installed")"
[[ $(system_path) != *tavex-msr* ]] || fail "PATH after the uninstall: $(system_path)"
[[ $(wine reg query "$cmake_packages") != *tavex-msr* ]] || fail "CMake's package registry still names tavex-msr"

msiexec /i "$windows_msi" ADDTOPATH=0
[ -e "$installed/bin/tavex-msr.exe" ] || fail "ADDTOPATH=0 installed no tool"
[[ $(system_path) != *tavex-msr* ]] || fail "ADDTOPATH=0 changed PATH: $(system_path)"
msiexec /x "$windows_msi"
[ ! -e "$installed" ] || fail "the uninstall after ADDTOPATH=0 left: $(find "$installed")"
echo "installed, run and uninstalled; PATH was: $path_before"
