#include "main/update_command.h"

#include <fmt/format.h>

#include "base/error.h"
#include "base/text.h"
#include "main/not_built.h"
#include "path/home.h"

namespace fernquill::main {
namespace {

base::Error invalid_input(std::string message) { return base::Error(std::move(message), base::ErrorKind::invalid_input); }

class NotBuiltUpdater final : public Updater {
 public:
  void feed_url_validate(std::string_view url) override { update_feed_url_validate(url); }
  nlohmann::json status_read(const std::filesystem::path&) override { throw unavailable(); }
  std::optional<UpdatePolicy> policy_read(const std::filesystem::path&) override { throw unavailable(); }
  void policy_write(const std::filesystem::path&, const UpdatePolicy&) override { throw unavailable(); }
  void release_line_check(const std::optional<std::string>&) override { throw unavailable(); }
  std::string feed_resolve(const std::filesystem::path&, const UpdatePolicy&) override { throw unavailable(); }
  void request_mark(const std::filesystem::path&) override { throw unavailable(); }

 private:
  static base::Error unavailable() { return not_built("the automatic updater"); }
};

std::vector<std::string> clients_from(const std::string& value) {
  std::vector<std::string> clients;
  if (value == "none") return clients;
  std::size_t start = 0;
  while (true) {
    const auto comma = value.find(',', start);
    clients.push_back(value.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return clients;
}

void print_status(Updater& updater, const std::filesystem::path& profile, std::ostream& out) {
  const nlohmann::json status = updater.status_read(profile);
  out << status.dump(2) << '\n';
  out.flush();
  const auto member = status.is_object() ? status.find("status") : status.end();
  if (status.is_object() && member != status.end() && member->is_string() && member->get<std::string>() == "failed") {
    throw base::Error("automatic update failed; inspect update status and its private log");
  }
}

}  // namespace

std::shared_ptr<Updater> updater_not_built() { return std::make_shared<NotBuiltUpdater>(); }

void update_feed_url_validate(std::string_view url) {
  const base::Error refused("update feed requires HTTPS without embedded credentials, query or fragment",
                            base::ErrorKind::invalid_input);
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size() || !base::ascii_iequals(url.substr(0, scheme.size()), scheme)) throw refused;
  const std::string_view rest = url.substr(scheme.size());
  if (rest.find_first_of("?#") != std::string_view::npos) throw refused;
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find('@') != std::string_view::npos) throw refused;
  if (authority.starts_with(':')) throw refused;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte >= 127) throw refused;
  }
}

SubcommandOutcome update_command(const Invocation& invocation, Updater& updater, std::ostream& out) {
  const auto& args = invocation.args;
  if (args.empty() || args.front() != "update") return SubcommandOutcome::declined;
  const std::string action = args.size() >= 2 ? args[1] : std::string("status");
  if (action == "protocol") {
    out << "1\n";
    out.flush();
    return SubcommandOutcome::claimed;
  }

  std::filesystem::path profile = path::user_home_dir(".fernquill/connection.json", invocation.env);
  std::optional<std::string> source;
  std::optional<std::vector<std::string>> clients;
  std::optional<std::string> release_line;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) throw invalid_input("update option needs a value");
    const std::string& option = args[i];
    const std::string& value = args[i + 1];
    if (option == "--source") {
      updater.feed_url_validate(value);
      source = value;
    } else if (option == "--clients") {
      clients = clients_from(value);
    } else if (option == "--client-config") {
      profile = value;
    } else if (option == "--release-line") {
      release_line = value;
    } else {
      throw invalid_input(fmt::format("unknown update option: {}", option));
    }
  }

  if (action == "status") {
    print_status(updater, profile, out);
    return SubcommandOutcome::claimed;
  }
  if (action == "request") {
    updater.request_mark(profile);
    out << nlohmann::json{{"requested", true}}.dump(2) << '\n';
    out.flush();
    return SubcommandOutcome::claimed;
  }
  if (action != "enable" && action != "disable") {
    throw invalid_input("use update protocol|status|enable|disable|request");
  }

  const bool enable = action == "enable";
  const std::optional<UpdatePolicy> stored = updater.policy_read(profile);
  UpdatePolicy policy;
  policy.enabled = enable;
  if (clients) {
    policy.clients = std::move(*clients);
  } else if (stored) {
    policy.clients = stored->clients;
  } else {
    throw invalid_input("first enable requires --clients with the installed client names or none");
  }
  policy.interval_ms = stored ? stored->interval_ms : kDefaultUpdateIntervalMs;
  policy.release_line = release_line ? release_line : (stored ? stored->release_line : std::nullopt);
  policy.source = source ? source : (stored ? stored->source : std::nullopt);
  if (enable) {
    updater.release_line_check(policy.release_line);
    std::string feed = updater.feed_resolve(profile, policy);
    if (policy.source) policy.source = std::move(feed);
  }
  updater.policy_write(profile, policy);
  (void)updater.policy_read(profile);
  if (enable) updater.request_mark(profile);
  print_status(updater, profile, out);
  return SubcommandOutcome::claimed;
}

}  // namespace fernquill::main
