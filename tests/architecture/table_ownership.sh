#!/usr/bin/env bash
# Fails when a module's SQL writes a table another module owns, or reads one without a reason
# given below. Each table has one owner; every other module changes it only through a function
# the owner publishes in its header (orders::close_order, commercial::record_order_route, …). A
# table missing from the list fails too, so a new table is given its owner when it is created.
#
# Reads: the checks that stand for the whole file (the verification, the consistency checks, the
# recovery facts and digest, the restore's comparison) and the reports read every table; any
# other file reads another module's table only where `reads` lists it with its reason, and an
# entry that no longer matches a read fails too, so the list stays the true one. Tables are found
# as a statement names them after FROM or JOIN.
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
  [sequences]=commercial [payments]=commercial [payment_reversals]=commercial [quotation_routes]=commercial
  [sales_orders]=orders [sales_order_lines]=orders [sales_document_sequences]=orders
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

# Files that read every table, because what they answer is about the whole file.
declare -A reads_everything=(
  [src/database/verify.cpp]=1 [src/database/backup_check.cpp]=1
  [src/recovery/digest.cpp]=1 [src/recovery/facts.cpp]=1 [src/recovery/commitments.cpp]=1
  [src/recovery/fact_statements.cpp]=1 [src/recovery/fact_statements.hpp]=1
  [src/deliveries/delivery_check.cpp]=1 [src/orders/sales_check.cpp]=1
  [src/delivery_invoices/ledger_check.cpp]=1 [src/delivery_invoices/ledger_forms.cpp]=1
  [src/delivery_invoices/ledger_pass_rows.cpp]=1 [src/delivery_invoices/restore_comparison.cpp]=1
)
# The reports are a read model over every table: each report is one query across the modules.
reading_modules=" reports "

# Every other read of another module's table, by file.
declare -A reads=(
  # A document's timeline: its audit records and the names of their authors.
  [src/commercial/detail.cpp]="audit_logs users"
  # The client's name shown and searched in the document list.
  [src/commercial/listing.cpp]="clients"
  # Whether an invoice was made from delivery notes (then it is frozen by its batch); that module
  # sits above this one and cannot be asked.
  [src/commercial/loading.cpp]="invoice_delivery_batches"
  # The payment method a payment names must exist and be active.
  [src/commercial/payments.cpp]="payment_methods"
  # The argument readers' reference checks: the client, item or role an argument names exists and
  # is active.
  [src/core/args.cpp]="catalog_items clients roles"
  # Sign-in and the session check: the user and the permissions of its role.
  [src/core/users.hpp]="roles users"
  # A note cannot be reversed while an invoice claims it, and its detail shows the claim; the
  # invoicing from notes sits above this module.
  [src/deliveries/claims.cpp]="active_delivery_claims commercial_documents invoice_delivery_batches"
  # The note's order and what is left to deliver of its lines, in one statement with the notes.
  [src/deliveries/detail.cpp]="sales_order_lines sales_orders"
  [src/deliveries/store.cpp]="sales_order_lines"
  # The order number shown and searched in the notes' list.
  [src/deliveries/listing.cpp]="sales_orders"
  # The notes' own numbering rows (kind 'delivery') in the shared counters table.
  [src/deliveries/lifecycle.cpp]="sales_document_sequences"
  # An invoice made from notes: the invoice with its lines, its notes and its order.
  [src/delivery_invoices/detail.cpp]="commercial_document_lines commercial_documents delivery_notes sales_orders"
  # The notes of an order that can be invoiced now.
  [src/delivery_invoices/reads.cpp]="delivery_notes delivery_reversals sales_orders"
  # What was invoiced of an order line before a new line, for the cumulative rounding.
  [src/delivery_invoices/rounding_policy.cpp]="commercial_document_lines sales_order_lines"
  # The source digest covers the invoice made from the notes.
  [src/delivery_invoices/source_digest.cpp]="commercial_documents"
  # Invoice lines priced from the delivered quantities and their order lines.
  [src/delivery_invoices/source_lines.cpp]="delivery_note_lines delivery_notes delivery_reversals sales_order_lines sales_orders"
  # A client or item that a document uses is archived, never deleted; a rate in use stays.
  [src/masterdata/record_lists.cpp]="commercial_document_lines commercial_documents"
  [src/masterdata/tax_rates.cpp]="commercial_document_lines"
  # An order line's item: its type and reference, taken when the line is written.
  [src/orders/confirm.cpp]="catalog_items"
  [src/orders/draft.cpp]="catalog_items"
  # The order copies its quotation's lines in one INSERT … SELECT, inside the write that routes
  # the quotation to it.
  [src/orders/from_quotation.cpp]="catalog_items commercial_document_lines"
  # The binding row, which the ledger alone writes (see `allowed`).
  [src/recovery/binding.cpp]="settings"
)

status=0
for table in $(grep -rhoiE 'CREATE TABLE (IF NOT EXISTS )?[a-z_]+' src/database/migrations | awk '{print $NF}' | sort -u); do
  if [ -z "${owner[$table]+x}" ]; then
    echo "table $table has no owner in $(basename "$0")"
    status=1
  fi
done

# Every table the sources name after the pattern, owned by another module than the file's own:
# "file table module", once each. Tests, their fixtures and the migrations are left out.
foreign_tables() {
  find src -type f \( -name '*.cpp' -o -name '*.hpp' \) ! -name '*_test.cpp' ! -name 'test_*.hpp' \
    ! -name '*_fixture.hpp' ! -name 'test_support.hpp' ! -path 'src/database/migrations/*' -print0 | sort -z |
    xargs -0 grep -H -o -i -E "$1 +[a-z_]+" |
    while IFS= read -r hit; do
      file=${hit%%:*}
      table=${hit##* }
      table=${table,,}
      [ -n "${owner[$table]+x}" ] || continue
      m=${file#src/}; m=${m%%/*}
      [ "$m" = "${owner[$table]}" ] && continue
      echo "$file $table $m"
    done | sort -u
}

violations=$(
  foreign_tables '(INSERT( OR [A-Z]+)? INTO|REPLACE INTO|UPDATE|DELETE FROM)' |
    while read -r file table m; do
      [ -n "${allowed[$file:$table]+x}" ] && continue
      echo "$file writes $table, which ${owner[$table]} owns"
    done
)
if [ -n "$violations" ]; then echo "$violations"; status=1; fi

read_hits=$(
  foreign_tables '(FROM|JOIN)' |
    while read -r file table m; do
      [ -n "${reads_everything[$file]+x}" ] && continue
      case "$reading_modules" in *" $m "*) continue ;; esac
      echo "$file $table"
    done | sort -u
)
declare -A seen=()
while read -r file table; do
  [ -n "$file" ] || continue
  seen[$file:$table]=1
  case " ${reads[$file]-} " in
    *" $table "*) ;;
    *) echo "$file reads $table, which ${owner[$table]} owns: read it through ${owner[$table]}'s header, or give the reason in \`reads\`"; status=1 ;;
  esac
done <<<"$read_hits"
for file in "${!reads[@]}"; do
  for table in ${reads[$file]}; do
    if [ -z "${seen[$file:$table]+x}" ]; then
      echo "$file no longer reads $table: remove it from \`reads\`"
      status=1
    fi
  done
done
if [ "$status" -eq 0 ]; then echo "every table is written by its owner only, and read elsewhere only for a reason given"; fi
exit "$status"
