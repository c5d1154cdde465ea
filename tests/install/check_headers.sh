#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every public header compiles alone, without a warning, as C89 and as C++98,
# the oldest dialects an application may use.
#   check_headers.sh CC CXX INCLUDE_DIR
set -euo pipefail
cc=$1 cxx=$2 include=$3
status=0
shopt -s nullglob
headers=("$include"/*.h)
((${#headers[@]} > 0)) || { echo "no headers in $include" >&2; exit 1; }
for header in "${headers[@]}"; do
  name=$(basename "$header")
  source="#include <$name>"
  printf '%s\n' "$source" | "$cc" -x c -std=c89 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only \
    -I "$include" - || { echo "FAIL: $name as C89" >&2; status=1; }
  printf '%s\n' "$source" | "$cxx" -x c++ -std=c++98 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only \
    -I "$include" - || { echo "FAIL: $name as C++98" >&2; status=1; }
  echo "$name: C89 and C++98 clean"
done
exit $status
