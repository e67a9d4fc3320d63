/*
 * Maps the two backup operation names to handlers that return early when the "path" argument is
 * refused and otherwise hand it to the backup code.
 */
#include "backup/backup.hpp"
#include "core/args.hpp"

namespace quillance::backup {

namespace {

core::Result<json> handle_create(state::AppState& state, const state::Actor& actor, const json& args) {
  auto path = core::required_text(args, "path");
  if (!path) return core::pass(path);
  return create_backup(state, actor.id, *path);
}

core::Result<json> handle_restore(state::AppState& state, const state::Actor& actor, const json& args) {
  auto path = core::required_text(args, "path");
  if (!path) return core::pass(path);
  // The whole actor goes along for the admin check, and the token so that a session that expires
  // during the copies stops the restore before the swap.
  return restore_backup(state, actor, *path, actor.session_token);
}

constexpr state::Operation kOperations[] = {
    {"backup.create", handle_create},
    {"backup.restore", handle_restore},
};

}  // namespace

state::OperationTable operations() { return kOperations; }

}  // namespace quillance::backup
