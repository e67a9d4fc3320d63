// The operations of master data and settings, by name.
#include <array>

#include "masterdata/masterdata.hpp"

namespace quillance::masterdata {

namespace {

constexpr auto kOperations = std::to_array<state::Operation>({
    {"payment_methods.list", list_payment_methods},

    // CSV export and import templates.
    {"records.csv", export_records_csv},
    {"imports.template", import_template},
});

}  // namespace

state::OperationTable operations() { return kOperations; }

}  // namespace quillance::masterdata
