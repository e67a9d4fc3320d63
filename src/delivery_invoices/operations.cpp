// The operations of this module, by name.
#include <array>

#include "delivery_invoices/delivery_invoices.hpp"
#include "delivery_invoices/handlers.hpp"

namespace quillance::delivery_invoices {

namespace {

// A name that is not in this table is answered with UNKNOWN_OPERATION, as the tests show for
// delivery_invoices.list.
constexpr auto kOperations = std::to_array<state::Operation>({
    {"delivery_invoices.sources", handle_sources},
    {"delivery_invoices.detail", handle_detail},
    {"delivery_invoices.preview", handle_preview},
    {"delivery_invoices.create", handle_create},
    {"delivery_invoices.release", handle_release},
    {"delivery_invoices.reacquire", handle_reacquire},
    {"delivery_invoices.validate", handle_validate},
});

}  // namespace

// The array is constexpr at namespace scope, so it lives for the whole program and no call
// rebuilds it.
state::OperationTable operations() { return kOperations; }

}  // namespace quillance::delivery_invoices
