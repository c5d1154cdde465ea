#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build as a user would and uses it from there, with no
# environment variables: the installed tool runs its demo, and a C program
# built with pkg-config and one built with CMake write and read a card on the
# installed emulator.
#   check_install.sh prefix   BUILD WORK CC   cmake --install --prefix WORK/prefix
#   check_install.sh packages BUILD WORK CC   cpack's .deb files, linted, dpkg -x into WORK/root
set -euo pipefail
mode=$1 build=$2 work=$3 cc=$4
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

rm -rf "$work"
mkdir -p "$work"
emulator_pid=
trap '[[ -n $emulator_pid ]] && kill "$emulator_pid" 2>/dev/null; true' EXIT

case $mode in
  prefix)
    step "cmake --install --prefix $work/prefix"
    cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
    root=$work/prefix
    ;;
  packages)
    step "cpack -G DEB"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" ||
      { cat "$work/cpack.log"; fail "cpack"; }
    shopt -s nullglob
    debs=("$work"/debs/*.deb)
    ((${#debs[@]} >= 3)) || fail "expected at least 3 packages, got: ${debs[*]}"
    for deb in "${debs[@]}"; do
      echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version): Depends: $(dpkg-deb -f "$deb" Depends)"
      dpkg-deb -x "$deb" "$work/root"
    done
    lib_deb=$(ls "$work"/debs/libtavexmsr[0-9]*_*.deb)
    dev_deb=$(ls "$work"/debs/libtavexmsr-dev_*.deb)
    tool_deb=$(ls "$work"/debs/tavex-msr_*.deb)
    dpkg-deb -f "$dev_deb" Depends | grep -q "libtavexmsr1 (= $version)" || fail "libtavexmsr-dev must depend on libtavexmsr1 (= $version)"
    dpkg-deb -f "$tool_deb" Depends | grep -q "libtavexmsr1 (= $version)" || fail "tavex-msr must depend on libtavexmsr1 (= $version)"
    dpkg-deb -f "$tool_deb" Depends | grep -q "libc6" || fail "tavex-msr lacks the shlibdeps dependencies"
    dpkg-deb -f "$lib_deb" Depends | grep -q "libstdc++6" || fail "libtavexmsr1 lacks the shlibdeps dependencies"
    dpkg-deb -I "$lib_deb" symbols | grep -q "^ MSR_InitComm@TAVEXMSR_1 " || fail "libtavexmsr1 has no symbols file"
    dpkg-deb -I "$lib_deb" shlibs | grep -q "^libtavexmsr 1 libtavexmsr1" || fail "libtavexmsr1 has no shlibs file"
    step "lintian"
    # Errors fail; warnings are shown. Packages made outside a Debian source
    # package have no source changelog and no signature to check.
    lintian --fail-on error --tag-display-limit 0 "${debs[@]}" || fail "lintian found errors"
    root=$work/root/usr
    ;;
  *) fail "unknown mode $mode" ;;
esac

step "installed programs, without LD_LIBRARY_PATH"
for header in "$here"/../../include/*.h; do
  [[ -f $root/include/$(basename "$header") ]] || fail "$(basename "$header") is not installed"
done
for page in man1/tavex-msr.1.gz man1/tavex-msr-emulator.1.gz man3/libtavexmsr.3.gz; do
  [[ -f $root/share/man/$page ]] || fail "the man page $page is not installed"
done
man -l "$root/share/man/man1/tavex-msr.1.gz" 2>/dev/null | grep -q "tavex-msr - test, configure" || fail "man tavex-msr"
"$here/../docs/check_man_links.sh" "$root/share/man" "$build/tavexmsr_exported_names.txt" ||
  fail "the man page links of the exported names"
[[ -f $root/share/doc/libtavexmsr1/copyright ]] || fail "the licence is not installed"
"$here/../docs/check_completion.sh" "$root/bin" --loader "$root/share" >"$work/completion.log" ||
  { cat "$work/completion.log"; fail "the installed bash completion"; }
for program in tavex-msr tavex-msr-emulator; do
  readelf -d "$root/bin/$program" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib' || fail "$program has no RUNPATH \$ORIGIN/../lib..."
done
"$root/bin/tavex-msr" --version | grep -qx "tavex-msr $version (library: .*)" || fail "tavex-msr --version"
"$root/bin/tavex-msr-emulator" -V | grep -qx "tavex-msr-emulator $version (library: .*)" || fail "tavex-msr-emulator -V"
"$root/bin/tavex-msr" --quiet demo >"$work/demo.out" || { cat "$work/demo.out"; fail "tavex-msr demo"; }
tail -n 1 "$work/demo.out"

"$root/bin/tavex-msr-emulator" --link "$work/msr" >"$work/emulator.out" 2>&1 &
emulator_pid=$!
for _ in $(seq 100); do [[ -L $work/msr ]] && break; sleep 0.1; done
[[ -L $work/msr ]] || { cat "$work/emulator.out"; fail "the installed emulator did not start"; }

step "a C program built with pkg-config"
pc=$(find "$root" -name tavexmsr.pc)
[[ -n $pc ]] || fail "no tavexmsr.pc installed"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
[[ $(pkg-config --modversion tavexmsr) == "$version" ]] || fail "pkg-config --modversion"
libdir=$(pkg-config --variable=libdir tavexmsr)
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "$here/consumer.c" -o "$work/pkgconfig-consumer" \
  $(pkg-config --cflags --libs tavexmsr) "-Wl,-rpath,$libdir"
examples=("$root"/share/doc/libtavexmsr-dev/examples/*.c)
[[ -f ${examples[0]} ]] || fail "no examples installed"
for example in "${examples[@]}"; do
  "$cc" -Wall -Wextra -Werror "$example" -o "$work/example" $(pkg-config --cflags --libs tavexmsr) ||
    fail "the installed example $(basename "$example") does not build"
done
unset PKG_CONFIG_PATH
"$work/pkgconfig-consumer" "$work/msr"

step "a C program built with CMake"
cmake -S "$here/cmake_consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$root" >"$work/cmake-consumer.log" || { cat "$work/cmake-consumer.log"; fail "configure"; }
cmake --build "$work/cmake-consumer" >>"$work/cmake-consumer.log" || { cat "$work/cmake-consumer.log"; fail "build"; }
"$work/cmake-consumer/consumer" "$work/msr"
python_init=$(find "$root/lib" -path '*-packages/tavex_msr/__init__.py' 2>/dev/null | head -n 1)
if [[ -n $python_init ]]; then
  step "the Python package"
  site=$(dirname "$(dirname "$python_init")")
  case $mode in
    # A prefix install links the library beside the package.
    prefix) library_variable=() ;;
    # The package loads libtavexmsr1 through the system's loader, which a
    # scratch root is not part of: name the root's library.
    packages)
      [[ $site == */lib/python3/dist-packages ]] || fail "the Python package is in $site, not lib/python3/dist-packages"
      library_variable=("TAVEX_MSR_LIBRARY=$(find "$root/lib" -name 'libtavexmsr.so.1')")
      ;;
  esac
  installed_library=$(find "$root/lib" -name 'libtavexmsr.so.1' | head -n 1)
  if ! nm -D --defined-only "$installed_library" | grep -q ' msr_open'; then
    # The package is built on the handle API, which this library does not have yet.
    echo "skipped: the library has no msr_open yet"
  else
    env "${library_variable[@]}" PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, tavex_msr
with tavex_msr.Encoder(sys.argv[1]) as encoder:
    assert encoder.comm_test(), "no link test answer"
print("tavex_msr: link test answered")' "$work/msr"
  fi
fi
echo "ok: $mode"
