#!/usr/bin/env bash
# Fails when a module's SQL writes a table another module owns. Each table has one owner below;
# every other module changes it only through a function the owner publishes in its header
# (orders::close_order, core::record_sales_request, …). A table missing from the list fails too,
# so a new table is given its owner when it is created.
#
# Tests and their fixtures (*_test.cpp, test_*.hpp, *_fixture.hpp, test_support.hpp) seed any
# table and are not checked; nor are the migrations, which create the tables.
# Usage: table_ownership.sh <source root>
set -euo pipefail
root="${1:?source root}"
cd "$root"

declare -A owner=(
  [product_identity]=database
  [audit_logs]=core [financial_requests]=core [sales_requests]=core
  [users]=masterdata [roles]=masterdata [clients]=masterdata [catalog_items]=masterdata [settings]=masterdata
  [company_logos]=masterdata [tax_rates]=masterdata [payment_methods]=masterdata [payment_method_snapshots]=masterdata [import_runs]=masterdata
  [commercial_documents]=commercial [commercial_document_lines]=commercial [numbering_counters]=commercial
  [sequences]=commercial [payments]=commercial [payment_reversals]=commercial
  [sales_orders]=orders [sales_order_lines]=orders [quotation_routes]=orders [sales_document_sequences]=orders
  [delivery_notes]=deliveries [delivery_note_lines]=deliveries [delivery_reversals]=deliveries
  [order_line_closures]=deliveries
  [invoice_delivery_batches]=delivery_invoices [invoice_delivery_links]=delivery_invoices
  [invoice_delivery_line_links]=delivery_invoices [active_delivery_claims]=delivery_invoices
  [delivery_invoice_validations]=delivery_invoices [delivery_rounding_policies]=delivery_invoices
  [delivery_rounding_allocations]=delivery_invoices
)

# Writes that stay where they are, each with its reason.
declare -A allowed=(
  # The first administrator is created by the sign-in setup before any user exists, with the
  # password rules of core; masterdata manages users from then on.
  [src/core/users.hpp:users]=1
  # Document numbers of delivery notes: the counters are one table keyed by kind, and the notes'
  # numbering writes only the rows of kind 'delivery'.
  [src/deliveries/lifecycle.cpp:sales_document_sequences]=1
  # The recovery binding is one settings row under its own key, written by the ledger alone: the
  # database digest leaves that row out, so it must live where the digest knows to skip it.
  [src/recovery/binding.cpp:settings]=1
  # An invoice assembled from delivery notes is written in the same transaction as its batch,
  # links and claims, in the order the schema's triggers check them row by row (invoice, lines,
  # batch, allocations, links, line links); the invoice is frozen by its batch from then on.
  [src/delivery_invoices/create.cpp:commercial_documents]=1
  [src/delivery_invoices/create.cpp:commercial_document_lines]=1
)

status=0
for table in $(grep -rhoiE 'CREATE TABLE (IF NOT EXISTS )?[a-z_]+' src/database/migrations | awk '{print $NF}' | sort -u); do
  if [ -z "${owner[$table]+x}" ]; then
    echo "table $table has no owner in $(basename "$0")"
    status=1
  fi
done

violations=$(
  find src -type f \( -name '*.cpp' -o -name '*.hpp' \) ! -name '*_test.cpp' ! -name 'test_*.hpp' \
    ! -name '*_fixture.hpp' ! -name 'test_support.hpp' ! -path 'src/database/migrations/*' -print0 | sort -z |
    xargs -0 grep -H -o -i -E '(INSERT( OR [A-Z]+)? INTO|REPLACE INTO|UPDATE|DELETE FROM) +[a-z_]+' |
    while IFS= read -r hit; do
      file=${hit%%:*}
      table=${hit##* }
      table=$(printf '%s' "$table" | tr 'A-Z' 'a-z')
      [ -n "${owner[$table]+x}" ] || continue
      m=${file#src/}; m=${m%%/*}
      [ "$m" = "${owner[$table]}" ] && continue
      [ -n "${allowed[$file:$table]+x}" ] && continue
      echo "$file writes $table, which ${owner[$table]} owns"
    done | sort -u
)
if [ -n "$violations" ]; then echo "$violations"; status=1; fi
if [ "$status" -eq 0 ]; then echo "every table is written by its owner only"; fi
exit "$status"
