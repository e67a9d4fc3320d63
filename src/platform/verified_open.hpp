#pragma once
// Openers that hold a folder or a file of the data folder open while refusing links, and the
// creator of new files inside one exact folder. Work inside a held folder goes through its
// descriptor (openat, mkdirat, unlinkat) so that the folder cannot be swapped underneath.
#include <string>

#include "core/error.hpp"
#include "platform/unique_fd.hpp"

namespace quillance::platform {

// ensure_safe_path, then open(O_RDONLY|O_DIRECTORY|O_NOFOLLOW). A link or a non-folder:
// "RECOVERY_UNSAFE_PATH"; any other opening failure: "RECOVERY_PATH_UNAVAILABLE"; fstat
// failing: "RECOVERY_STORAGE_ERROR".
core::Result<UniqueFd> open_verified_directory(const std::string& path);

// The same for an entry named `name` inside an already held folder.
core::Result<UniqueFd> open_verified_directory_at(int dir_fd, const std::string& name);

// ensure_safe_path, then a read-only open of an existing plain file without following links.
// Opening failures are mapped by map_io_error in the reading direction; a link, a folder or
// any other non-regular entry: "RECOVERY_UNSAFE_PATH"; fstat failing: "RECOVERY_STORAGE_ERROR".
// `write_sharing` says whether the caller tolerates writers while it holds the handle; POSIX
// has no share modes, so exclusion between our own processes comes from the data-folder lock.
core::Result<UniqueFd> open_verified_file(const std::string& path, bool write_sharing);

// Creates a new file `path` whose parent must be exactly `folder` (component by component,
// and again after canonicalising both). Created with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600,
// through the held folder's descriptor. Failures: "RECOVERY_UNSAFE_PATH",
// "RECOVERY_STORAGE_ERROR", "RECOVERY_DESTINATION_EXISTS_OR_DENIED".
core::Result<UniqueFd> create_destination_file(const std::string& folder, const std::string& path);

// Owner-only access: the descriptor's owner must be this process's effective user, then the
// mode becomes 0700 for a folder and 0600 for anything else. Failure: "RECOVERY_PERMISSION".
core::Status restrict_to_owner(int fd);

// restrict_to_owner on a path opened without following links. Failure: "RECOVERY_PERMISSION".
core::Status restrict_path_acl(const std::string& path);

// ensure_safe_path, then restrict_path_acl; the first failure is returned.
core::Status secure_new_file(const std::string& path);

// Creates a folder inside a held folder (mode 0700, owner-only); an existing plain folder that
// is ours is accepted and restricted again. Returns the held new folder.
core::Result<UniqueFd> make_owner_only_directory_at(int dir_fd, const std::string& name);

// errno of a failed file operation → the system's file error code. `writing` chooses between
// "FILE_WRITE_ERROR" and "FILE_READ_ERROR" for the errors that have no code of their own.
std::string map_io_error(int err, bool writing);

// A new random UUID version 4 in lower-case hyphenated form.
std::string new_uuid_text();

// True when the text is exactly the lower-case hyphenated 36-character form of a UUID.
bool is_canonical_uuid(const std::string& text);

}  // namespace quillance::platform
