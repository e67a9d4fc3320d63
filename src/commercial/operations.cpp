// The operations of this module, by name.
#include <array>

#include "commercial/commercial.hpp"
#include "commercial/handlers.hpp"

namespace quillance::commercial {

namespace {

// Maps the operation names a client sends to their handlers. Two pairs of names share a handler:
// "credits.create" runs the same code as "credits.save", and "reports" the same as "receivables".
// The names still matter separately, because permission follows the name: a user holding only
// "invoices.view" may call "receivables" but is refused "reports".
constexpr auto kOperations = std::to_array<state::Operation>({
    {"documents.list", handle_documents_list},
    {"documents.save", handle_documents_save},
    {"documents.preview", handle_documents_preview},
    {"documents.detail", handle_documents_detail},
    {"quotations.transition", handle_quotations_transition},
    {"quotations.convert", handle_quotations_convert},
    {"documents.render", handle_documents_render},
    {"commercial.print", handle_commercial_print},
    {"invoices.validate", handle_invoices_validate},
    {"payments.record", handle_payments_record},
    {"payments.reverse", handle_payments_reverse},
    {"payments.invoices", handle_payments_invoices},
    {"payments.list", handle_payments_list},
    {"payments.index", handle_payments_index},
    {"credits.prepare", handle_credits_prepare},
    {"credits.preview", handle_credits_preview},
    {"credits.save", handle_credits_save},
    {"credits.create", handle_credits_save},
    {"credits.validate", handle_credits_validate},
    {"receivables", handle_receivables},
    {"reports", handle_receivables},
    {"invoices.index", handle_invoices_index},
});

}  // namespace

// The array is a namespace-scope constant with static storage, so a table that merely refers to it
// stays valid for the whole run.
state::OperationTable operations() { return kOperations; }

}  // namespace quillance::commercial
