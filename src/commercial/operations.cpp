// The operations of this module, by name.
#include <array>

#include "commercial/commercial.hpp"
#include "commercial/handlers.hpp"

namespace quillance::commercial {

namespace {

constexpr auto kOperations = std::to_array<state::Operation>({
    {"documents.list", handle_documents_list},
    {"documents.save", handle_documents_save},
    {"documents.preview", handle_documents_preview},
    {"documents.detail", handle_documents_detail},
    {"quotations.transition", handle_quotations_transition},
    {"quotations.convert", handle_quotations_convert},
});

}  // namespace

state::OperationTable operations() { return kOperations; }

}  // namespace quillance::commercial
