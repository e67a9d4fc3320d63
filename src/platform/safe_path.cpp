/*
 * Works on paths as text and then checks them against the file system. path_components is the
 * shared base: it splits a path, and from_components rebuilds any leading part of it, which lets
 * ensure_safe_path and resolve_data_dir walk from the full path towards the root. The two treat
 * links in opposite ways: resolve_data_dir follows those above the data folder, and
 * ensure_safe_path afterwards refuses any that remain.
 */
#include "platform/safe_path.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace quillance::platform {

namespace {

constexpr const char* kUnsafe = "RECOVERY_UNSAFE_PATH";

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string from_components(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += '/';
    out += parts[i];
  }
  // A count of 0 stands for the root.
  return out.empty() ? std::string("/") : out;
}

}  // namespace

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // For "/a//b" the parts are "", "a", "", "b"; i then becomes 6, past the size 5, and the loop
  // ends. At i equal to the size, substr still gives an empty part.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.emplace_back(part);
    i = j + 1;
  }
  return out;
}

std::string join_path(const std::string& folder, std::string_view name) {
  std::string out = folder;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // Only "/" still ends in a slash here, so "/" and "a" give "/a", not "//a".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string parent_path(const std::string& path) {
  auto parts = path_components(path);
  if (parts.empty()) return {};
  return from_components(parts, parts.size() - 1);
}

std::string base_name(const std::string& path) {
  auto parts = path_components(path);
  return parts.empty() ? std::string() : parts.back();
}

core::Status ensure_safe_path(const std::string& path) {
  if (path.empty() || path.front() != '/' || has_nul(path)) return core::fail(kUnsafe);
  const auto parts = path_components(path);
  for (const auto& p : parts) {
    if (p == "..") return core::fail(kUnsafe);
  }
  // The entry itself first, then every ancestor up to the root; lstat never follows a link.
  for (std::size_t n = parts.size();; --n) {
    const std::string current = from_components(parts, n);
    struct stat st {};
    if (::lstat(current.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return core::fail(kUnsafe);
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return core::fail(kUnsafe);
    }
    if (n == 0) break;
  }
  return {};
}

core::Result<std::string> resolve_data_dir(const std::string& path) {
  if (path.empty() || path.front() != '/' || has_nul(path)) return core::fail(kUnsafe);
  const auto parts = path_components(path);
  if (parts.empty()) return core::fail(kUnsafe);  // the root itself is no data folder
  for (const auto& p : parts) {
    if (p == "..") return core::fail(kUnsafe);
  }
  // Deepest existing ancestor of the data folder (following links: that is the point here).
  std::size_t existing = parts.size() - 1;
  // Starts at the parent, so the data folder is left out: for "/a/new/app" the tries are "/a/new",
  // then "/a".
  for (;; --existing) {
    const std::string candidate = from_components(parts, existing);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) break;
    // Stricter than ensure_safe_path: a plain file among the ancestors gives ENOTDIR and is
    // refused.
    if (errno != ENOENT) return core::fail(kUnsafe);
    if (existing == 0) return core::fail(kUnsafe);
  }
  // Given a null buffer, realpath allocates the result with malloc, hence the free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(from_components(parts, existing).c_str(), nullptr),
                                                    &std::free);
  if (!real) return core::fail(kUnsafe);
  std::string out = real.get();
  // Appends at least the data folder's own name.
  for (std::size_t i = existing; i < parts.size(); ++i) out = join_path(out, parts[i]);
  return out;
}

std::string default_data_dir() {
  auto absolute_env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    // A relative value counts as unset.
    if (v == nullptr || v[0] != '/') return {};
    return v;
  };
  // The user named the folder: one that is not absolute is refused rather than replaced by
  // another folder, where the program would start on data the user did not mean.
  if (const char* named = std::getenv(kDataDirVariable); named != nullptr && named[0] != '\0') {
    return named[0] == '/' ? std::string(named) : std::string();
  }
  if (auto x = absolute_env("XDG_DATA_HOME"); !x.empty()) return join_path(x, kApplicationIdentifier);
  std::string home = absolute_env("HOME");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
  }
  // Without any home folder the result lies under "/.local/share".
  if (home.empty()) home = "/";
  return join_path(join_path(join_path(home, ".local"), "share"), kApplicationIdentifier);
}

}  // namespace quillance::platform
