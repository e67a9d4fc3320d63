// The operations of master data and settings, by name.
#include <array>

#include "masterdata/handlers.hpp"
#include "masterdata/masterdata.hpp"

namespace quillance::masterdata {

namespace {

// Pairs each operation name with the function that serves it. std::to_array takes the length from
// the entries, so a new operation needs one more pair here and no count to update. The names are
// what callers pass, as the tests do with "payment_methods.save", so renaming one breaks its
// callers without a build error.
constexpr auto kOperations = std::to_array<state::Operation>({
    {"records.save", save_record},
    {"records.archive", archive_record},
    {"records.delete", delete_record},
    {"records.list", list_records},
    {"records.index", index_records},
    {"company.get", get_company},
    {"company.save", save_company},
    {"settings.get", get_preferences},
    {"settings.save", save_preferences},
    {"commercial.settings.get", get_commercial_settings},
    {"commercial.settings.save", save_commercial_settings},
    {"commercial.defaults", commercial_defaults},
    {"tax.list", list_tax_rates},
    {"tax.save", save_tax_rate},
    {"tax.delete", delete_tax_rate},
    {"payment_methods.list", list_payment_methods},
    {"payment_methods.save", save_payment_method},
    {"payment_methods.delete", delete_payment_method},

    // CSV export and import templates.
    {"records.csv", export_records_csv},
    {"imports.template", import_template},
    {"imports.preview", preview_import},
    {"imports.commit", commit_import},
});

}  // namespace

// kOperations lives for the whole program, so the result stays usable even if the table only
// refers to these entries.
state::OperationTable operations() { return kOperations; }

}  // namespace quillance::masterdata
