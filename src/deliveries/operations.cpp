// The operations of this module, by name.
#include <array>

#include "deliveries/deliveries.hpp"
#include "deliveries/handlers.hpp"

namespace quillance::deliveries {

namespace {

// Rendering and printing share one handler and so get the same reply. Closing an order's remainder
// is listed here despite its "orders." prefix, because this module handles it. Callers send these
// names, so renaming one breaks them.
constexpr auto kOperations = std::to_array<state::Operation>({
    {"deliveries.index", handle_index},
    {"deliveries.detail", handle_detail},
    {"deliveries.sources", handle_sources},
    {"deliveries.render", handle_note_page},
    {"deliveries.print", handle_note_page},
    {"deliveries.create", handle_create},
    {"deliveries.update", handle_update},
    {"deliveries.confirm", handle_confirm},
    {"deliveries.cancel", handle_cancel},
    {"deliveries.reverse", handle_reverse},
    {"orders.close_remaining", handle_close_remaining},
});

}  // namespace

state::OperationTable operations() { return kOperations; }

}  // namespace quillance::deliveries
