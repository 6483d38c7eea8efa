#pragma once

// The "update" subcommand: shows the automatic-update status of a private
// profile, switches automatic updates on or off, asks for an immediate
// check, or prints the version of this command's protocol.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/invocation.h"

namespace fernquill::main {

inline constexpr std::string_view kUpdatePolicySchema = "fernquill-update-policy-v1";
inline constexpr std::uint64_t kDefaultUpdateIntervalMs = 60000;

struct UpdatePolicy {
  bool enabled = false;
  std::vector<std::string> clients;
  std::uint64_t interval_ms = kDefaultUpdateIntervalMs;
  std::optional<std::string> release_line;
  std::optional<std::string> source;
};

// What the command needs of the updater.
class Updater {
 public:
  virtual ~Updater() = default;
  // Throws unless `url` is an HTTPS URL without credentials, query or
  // fragment.
  virtual void feed_url_validate(std::string_view url) = 0;
  virtual nlohmann::json status_read(const std::filesystem::path& profile) = 0;
  // The stored policy; nothing when none is stored.
  virtual std::optional<UpdatePolicy> policy_read(const std::filesystem::path& profile) = 0;
  virtual void policy_write(const std::filesystem::path& profile, const UpdatePolicy& policy) = 0;
  // Throws when the line (none: the default line) has no built-in trust
  // anchors.
  virtual void release_line_check(const std::optional<std::string>& release_line) = 0;
  // The feed this profile and policy use, as a normalised URL.
  virtual std::string feed_resolve(const std::filesystem::path& profile, const UpdatePolicy& policy) = 0;
  // Records a request for an immediate update check.
  virtual void request_mark(const std::filesystem::path& profile) = 0;
};

// The updater of this version: the feed URL check works, every other
// operation fails saying that automatic updates are not built.
std::shared_ptr<Updater> updater_not_built();

// "update feed requires HTTPS without embedded credentials, query or
// fragment" unless the URL passes.
void update_feed_url_validate(std::string_view url);

// Declines unless the first argument is "update". Writes its output to
// `out`; a failure is thrown (a failed status is printed first).
SubcommandOutcome update_command(const Invocation& invocation, Updater& updater, std::ostream& out);

}  // namespace fernquill::main
