/*
 * Declares the module's operations behind one common signature: application state, acting user and
 * JSON arguments in, a JSON result or an error out. Because the shape is the same throughout, the
 * operations can be listed and called uniformly, and a handler with other parameters would not fit
 * among them. The arguments arrive as unchecked JSON, so their types say nothing about which
 * members are present.
 */
#pragma once
// The handlers of this module, one per operation name; operations.cpp lists them. Private to
// this module: other modules reach them only through the gateway.
#include "core/error.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"

namespace quillance::masterdata {

using state::Actor;
using state::AppState;

// records.*
core::Result<json> save_record(AppState& state, const Actor& actor, const json& args);
core::Result<json> archive_record(AppState& state, const Actor& actor, const json& args);
core::Result<json> delete_record(AppState& state, const Actor& actor, const json& args);
core::Result<json> list_records(AppState& state, const Actor& actor, const json& args);
core::Result<json> index_records(AppState& state, const Actor& actor, const json& args);

// company.*, settings.*
core::Result<json> get_company(AppState& state, const Actor& actor, const json& args);
core::Result<json> save_company(AppState& state, const Actor& actor, const json& args);
core::Result<json> get_preferences(AppState& state, const Actor& actor, const json& args);
core::Result<json> save_preferences(AppState& state, const Actor& actor, const json& args);

// commercial.*
core::Result<json> get_commercial_settings(AppState& state, const Actor& actor, const json& args);
core::Result<json> commercial_defaults(AppState& state, const Actor& actor, const json& args);
core::Result<json> save_commercial_settings(AppState& state, const Actor& actor, const json& args);

// tax.*
core::Result<json> list_tax_rates(AppState& state, const Actor& actor, const json& args);
core::Result<json> save_tax_rate(AppState& state, const Actor& actor, const json& args);
core::Result<json> delete_tax_rate(AppState& state, const Actor& actor, const json& args);

// payment_methods.*
core::Result<json> list_payment_methods(AppState& state, const Actor& actor, const json& args);
core::Result<json> save_payment_method(AppState& state, const Actor& actor, const json& args);
core::Result<json> delete_payment_method(AppState& state, const Actor& actor, const json& args);

// imports.preview, imports.commit
core::Result<json> preview_import(AppState& state, const Actor& actor, const json& args);
// Confirms what preview_import showed. The validation fingerprint covers the decided rows, the
// summary and the content of the table, so a change to any of these between the two calls yields a
// different fingerprint.
core::Result<json> commit_import(AppState& state, const Actor& actor, const json& args);

}  // namespace quillance::masterdata
