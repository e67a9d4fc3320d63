#pragma once
// Inside this module only: the handlers that operations.cpp lists, and the routines its files
// share. Other modules include commercial.hpp.
#include <functional>
#include <string>
#include <string_view>

#include "commercial/commercial.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "state/operation.hpp"

namespace quillance::commercial {

// Handlers, one per operation name.
core::Result<json> handle_documents_list(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_documents_save(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_documents_preview(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_documents_detail(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_quotations_transition(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_quotations_convert(state::AppState& state, const state::Actor& actor, const json& args);

// The lines of "documents.preview" computed and totalled; no database access.
core::Result<json> preview_document(const json& args);

// Builds a write's reply on the connection, inside the write's transaction, from the id of the
// document it wrote.
using ReplyBuilder = std::function<core::Result<json>(core::Connection& db, const std::string& id)>;

// Creates or replaces a quotation or invoice draft and answers what `reply` builds before the
// commit.
core::Result<json> save_document(core::Connection& db, const state::Actor& actor, const Document& doc,
                                 const ReplyBuilder& reply);

// Prices and stores the lines of a draft from position 0, inside the caller's transaction.
core::Status insert_document_lines(core::Connection& db, std::string_view document_id, const std::vector<Line>& lines);

// Creates the draft invoice of an accepted quotation and answers what `reply` builds before the
// commit.
core::Result<json> copy_document(core::Connection& db, const state::Actor& actor, std::string_view quotation_id,
                                 const ReplyBuilder& reply);

// Moves a quotation to the requested status and answers its DocumentView.
core::Result<json> transition_quotation(core::Connection& db, const state::Actor& actor, std::string_view id,
                                        std::string_view status);


}  // namespace quillance::commercial
