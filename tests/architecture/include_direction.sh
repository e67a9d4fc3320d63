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

# One pass over every include line: file, then the included header.
violations=$(
  find src -type f \( -name '*.cpp' -o -name '*.hpp' \) ! -name '*_test.cpp' ! -name 'test_*.hpp' -print0 | sort -z |
    xargs -0 grep -H -E '^#include "[^"]+/[^"]+"' |
    while IFS= read -r hit; do
      file=${hit%%:*}
      header=${hit#*#include \"}; header=${header%%\"*}
      m=${file#src/}; m=${m%%/*}
      target=${header%%/*}
      [ -n "${rank[$m]+x}" ] && [ -n "${rank[$target]+x}" ] && [ "$target" != "$m" ] || continue
      if [ "${rank[$target]}" -ge "${rank[$m]}" ]; then
        echo "$file includes $header: $target is not below $m"
      elif [ "${rank[$m]}" -ge "$first_domain" ] && [ "${rank[$m]}" -le "$last_domain" ] &&
           [ "${rank[$target]}" -ge "$first_domain" ] && [ "$header" != "$target/$target.hpp" ]; then
        echo "$file includes $header: another domain module is reached only through $target/$target.hpp"
      fi
    done
)
status=0
if [ -n "$violations" ]; then echo "$violations"; status=1; fi
if [ "$status" -eq 0 ]; then echo "every include points down"; fi
exit "$status"
