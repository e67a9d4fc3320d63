#pragma once
// Path safety for the data folder. Nothing from the data folder downwards may be a symbolic
// link: a link there could send the database, the ledger or the lock somewhere an attacker
// chose. The folders above the data folder are resolved once with realpath (resolve_data_dir)
// and are then plain folders by construction.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/unique_fd.hpp"

namespace quillance::platform {

// Absolute ("/..."), free of NUL bytes and of ".." components, and neither the path nor any
// existing ancestor is a symbolic link (read with lstat, never following). Entries that do
// not exist yet are skipped. Anything else: "RECOVERY_UNSAFE_PATH".
core::Status ensure_safe_path(const std::string& path);

// The path's components without empty and "." ones ("/a//b/./c" → a, b, c).
std::vector<std::string> path_components(std::string_view path);

// Joins a folder and one plain name with a single "/".
std::string join_path(const std::string& folder, std::string_view name);

// The path of the parent folder ("/" for a top-level entry), or empty for "/" itself.
std::string parent_path(const std::string& path);

// The last component of the path.
std::string base_name(const std::string& path);

// Resolves the folders above a data folder once: the path must be absolute without "..";
// its deepest existing ancestor is canonicalised with realpath and the components that do not
// exist yet are appended unchanged; the last component (the data folder itself) is never
// resolved, so a link in its place is still seen and refused later.
// Failures: "RECOVERY_UNSAFE_PATH".
core::Result<std::string> resolve_data_dir(const std::string& path);

// The data folder used when none is given: $QUILLANCE_DATA_DIR when set, else
// $XDG_DATA_HOME/com.tavmir.quillance-vexa (when absolute), else
// $HOME/.local/share/com.tavmir.quillance-vexa (HOME from the password database when unset).
// An empty variable counts as unset. A $QUILLANCE_DATA_DIR that is not an absolute path answers
// an empty text: the start-up refuses it, naming the variable, instead of using another folder.
std::string default_data_dir();

inline constexpr const char* kDataDirVariable = "QUILLANCE_DATA_DIR";

inline constexpr const char* kApplicationIdentifier = "com.tavmir.quillance-vexa";

}  // namespace quillance::platform
