// The operations of sales orders, by name.
#include <array>

#include "orders/handlers.hpp"
#include "orders/orders.hpp"

namespace quillance::orders {

namespace {

// Pairs each operation name with the function that runs it and hands the pairs out as one table.
// "orders.render" and "orders.print" lead to the same order_render, so the two names differ only
// in what is checked before it.
constexpr auto kOperations = std::to_array<state::Operation>({
    {"orders.index", order_index},
    {"quotations.conversion_state", quotation_conversion_state},
    {"orders.detail", order_detail},
    {"orders.create", order_create},
    {"orders.update", order_update},
    {"orders.preview", order_preview},
    {"orders.confirm", order_confirm},
    {"orders.from_quotation", order_from_quotation},
    {"orders.render", order_render},
    {"orders.print", order_render},
});

}  // namespace

state::OperationTable operations() { return kOperations; }

}  // namespace quillance::orders
