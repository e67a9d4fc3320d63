#pragma once
// What the start-up's steps found out on the way, for tests that look at how it opened a folder.
#include <string>

#include "core/error.hpp"
#include "gateway/gateway.hpp"
#include "recovery/preflight.hpp"

namespace quillance::gateway {

struct StartupReport {
  recovery::PreflightReport first_preflight;   // without the data-folder lock
  recovery::PreflightReport second_preflight;  // under it
};

// `open_app_state`, filling `report` as far as the start-up got.
core::Result<std::unique_ptr<AppState>> open_app_state(const std::string& data_dir, StartupReport& report);

}  // namespace quillance::gateway
