#!/usr/bin/env bash
# Fails when a module includes a module above it. The order is the one the build declares
# (QUILLANCE_MODULES in the top CMakeLists.txt, lowest first), with the two programs, the
# command-line front and the desktop shell, on top and apart from each other. A domain module
# (from output upwards, below the gateway) may include an earlier domain module only through
# the header that module publishes, <module>/<module>.hpp.
#
# Tests and their fixtures (*_test.cpp, test_*.hpp) may compose modules from above and are not
# checked. Usage: include_direction.sh <source root>
set -euo pipefail
root="${1:?source root}"
cd "$root"

modules=$(sed -n '/^set(QUILLANCE_MODULES/,/)/p' CMakeLists.txt | tr -d '()' | sed 's/set QUILLANCE_MODULES//' | tr -s ' \n' '\n' | grep -v '^$')
declare -A rank
i=0
for m in $modules; do rank[$m]=$i; i=$((i + 1)); done
rank[cli]=$i
rank[shell]=$i
first_domain=${rank[output]}
last_domain=$(( ${rank[gateway]} - 1 ))

status=0
while IFS= read -r file; do
  m=${file#src/}; m=${m%%/*}
  [ -n "${rank[$m]+x}" ] || continue
  case "$file" in *_test.cpp|*/test_*.hpp) continue ;; esac
  while IFS= read -r line; do
    target=$(sed -E 's/^#include "([^"/]+)\/.*$/\1/' <<<"$line")
    header=$(sed -E 's/^#include "([^"]+)".*$/\1/' <<<"$line")
    [ -n "${rank[$target]+x}" ] || continue
    [ "$target" = "$m" ] && continue
    if [ "${rank[$target]}" -ge "${rank[$m]}" ]; then
      echo "$file includes $header: $target is not below $m"
      status=1
    elif [ "${rank[$m]}" -ge "$first_domain" ] && [ "${rank[$m]}" -le "$last_domain" ] &&
         [ "${rank[$target]}" -ge "$first_domain" ] && [ "$header" != "$target/$target.hpp" ]; then
      echo "$file includes $header: another domain module is reached only through $target/$target.hpp"
      status=1
    fi
  done < <(grep -E '^#include "[^"]+/[^"]+"' "$file" || true)
done < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)

if [ "$status" -eq 0 ]; then echo "every include points down"; fi
exit "$status"
