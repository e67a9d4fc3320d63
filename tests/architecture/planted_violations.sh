#!/usr/bin/env bash
# The architecture checks must fail on the faults they exist for, not only pass on a clean tree:
# each case plants one fault in a copy of the sources and expects its check to refuse it with
# the line that names it. A check that silently stopped matching (a changed pattern, a renamed
# folder) would otherwise go on passing.
# Usage: planted_violations.sh <source root>
set -euo pipefail
root="$(cd "${1:?source root}" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fresh_copy() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"
  cp -r "$root/src" "$root/CMakeLists.txt" "$scratch/tree/"
}

failures=0
# expect <check> <text the refusal must hold> <description>: runs the check on the planted copy.
expect() {
  local check="$1" wanted="$2" what="$3" out
  if out=$(bash "$here/$check" "$scratch/tree" 2>&1); then
    echo "FAIL: $what: $check passed"
    failures=$((failures + 1))
  elif ! grep -qF -- "$wanted" <<<"$out"; then
    echo "FAIL: $what: $check refused without naming it; it said:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

fresh_copy
for check in table_ownership.sh include_direction.sh; do
  bash "$here/$check" "$scratch/tree" >/dev/null || { echo "FAIL: $check refuses the clean tree"; failures=$((failures + 1)); }
done

cat >"$scratch/tree/src/commercial/planted.cpp" <<'EOF'
constexpr const char* kClose = "UPDATE sales_orders SET status='closed' WHERE id=?1";
EOF
expect table_ownership.sh "src/commercial/planted.cpp writes sales_orders, which orders owns" \
  "a module writing another module's table"

fresh_copy
cat >"$scratch/tree/src/commercial/planted.cpp" <<'EOF'
constexpr const char* kOrderNumber = "SELECT o.number FROM commercial_documents d JOIN sales_orders o ON o.id=?1";
EOF
expect table_ownership.sh "src/commercial/planted.cpp reads sales_orders, which orders owns" \
  "a module reading another module's table for no reason given"

fresh_copy
sed -i 's/FROM sales_orders/FROM delivery_notes/g' "$scratch/tree/src/deliveries/listing.cpp"
expect table_ownership.sh "src/deliveries/listing.cpp no longer reads sales_orders" \
  "a reason given for a read that is gone"

fresh_copy
echo "CREATE TABLE planted_things(id TEXT PRIMARY KEY);" >"$scratch/tree/src/database/migrations/0099-planted.sql"
expect table_ownership.sh "table planted_things has no owner" "a new table without an owner"

fresh_copy
echo '#include "orders/orders.hpp"' >>"$scratch/tree/src/commercial/loading.cpp"
expect include_direction.sh "src/commercial/loading.cpp includes orders/orders.hpp: orders is not below commercial" \
  "a module including one above it"

fresh_copy
echo '#include "orders/order_store.hpp"' >>"$scratch/tree/src/deliveries/listing.cpp"
expect include_direction.sh "another domain module is reached only through orders/orders.hpp" \
  "a module reaching into another module's private header"

if [ "$failures" -ne 0 ]; then
  echo "$failures planted fault(s) not caught"
  exit 1
fi
echo "every planted fault was caught"
