#pragma once
// Left only for recovery/preflight.cpp, which still includes it: the recovery gate, the recording
// of a financial write and the start-up preflight are reached through the state's guard
// (recovery/guard.hpp) and recovery/preflight.hpp. To be deleted with that include.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "recovery/digest.hpp"
