#include "ssh/exec/active_commands.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "base/error.h"

namespace fernquill::ssh {

namespace {

std::uint64_t random_stamp() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof(value)) {
    const ssize_t n = getrandom(bytes + filled, sizeof(value) - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw base::Error::io("reading the system's random source", errno);
    }
    filled += static_cast<std::size_t>(n);
  }
  // Version nibble of a version-4 UUID: bits 12 to 15 hold 0100.
  return (value & ~std::uint64_t{0xF000}) | std::uint64_t{0x4000};
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::string_view trim_white(std::string_view text) {
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

nlohmann::json TerminationRecord::to_json() const {
  nlohmann::json record = nlohmann::json::object();
  if (confirmed) record["confirmed"] = *confirmed;
  if (mechanism) record["mechanism"] = *mechanism;
  record["reason"] = std::string(stop_cause_name(reason));
  if (scope) record["scope"] = *scope;
  if (state) record["state"] = *state;
  return record;
}

bool CommandScope::matches(const ActiveCommand& command) const {
  if (owner && command.owner != *owner) return false;
  if (!servers) return true;
  const std::string_view name = trim_white(command.server);
  for (const std::string& listed : *servers) {
    if (equal_ignoring_ascii_case(name, listed)) return true;
  }
  return false;
}

ActiveCommandRegistry::ActiveCommandRegistry(std::uint64_t stamp, std::shared_ptr<const base::Clock> clock)
    : stamp_(stamp), clock_(std::move(clock)) {}

std::shared_ptr<ActiveCommandRegistry> ActiveCommandRegistry::create(std::shared_ptr<const base::Clock> clock) {
  return create_with_stamp(random_stamp(), std::move(clock));
}

std::shared_ptr<ActiveCommandRegistry> ActiveCommandRegistry::create_with_stamp(
    std::uint64_t stamp, std::shared_ptr<const base::Clock> clock) {
  return std::shared_ptr<ActiveCommandRegistry>(new ActiveCommandRegistry(stamp, std::move(clock)));
}

ActiveCommand ActiveCommandRegistry::register_command(std::string server, std::string tool, CommandOwner owner,
                                                      StopHandlePtr stop) {
  if (!stop) stop = StopHandle::make();
  ActiveCommand command;
  command.server = std::move(server);
  command.tool = std::move(tool);
  command.stamp = stamp_;
  command.owner = owner;
  command.started_at = clock_->wall_now();
  command.stop = std::move(stop);
  std::lock_guard lock(mutex_);
  command.number = next_number_++;
  running_.emplace(command.number, command);
  return command;
}

void ActiveCommandRegistry::trim_locked() {
  const auto now = clock_->mono_now();
  std::size_t drop = 0;
  while (drop < finished_.size() &&
         (finished_.size() - drop > kFinishedKept || now - finished_[drop].finished_mono > kFinishedAge)) {
    ++drop;
  }
  finished_.erase(finished_.begin(), finished_.begin() + static_cast<std::ptrdiff_t>(drop));
}

void ActiveCommandRegistry::finish(std::uint64_t number, FinishStatus status) {
  async::CancellationSource woken;
  {
    std::lock_guard lock(mutex_);
    const auto found = running_.find(number);
    if (found == running_.end()) return;
    FinishedCommand record{std::move(found->second), std::move(status), clock_->wall_now(), clock_->mono_now()};
    running_.erase(found);
    finished_.push_back(std::move(record));
    trim_locked();
    woken = std::exchange(wake_, async::CancellationSource());
  }
  woken.cancel();
}

std::size_t ActiveCommandRegistry::stop_matching_commands(const CommandScope& scope, StopCause cause) {
  std::size_t count = 0;
  std::lock_guard lock(mutex_);
  for (auto& [number, command] : running_) {
    if (!scope.matches(command)) continue;
    const bool was_stopped = command.stop->is_stopped();
    if (was_stopped) command.stop->record_fallback_if_stopped();
    command.stop->stop(cause);
    if (!was_stopped) ++count;
  }
  return count;
}

void ActiveCommandRegistry::stop_for_shutdown(std::optional<CommandOwner> owner, StopCause cause) {
  std::lock_guard lock(mutex_);
  for (auto& [number, command] : running_) {
    if (owner && command.owner != *owner) continue;
    command.stop->stop(cause);
  }
}

CommandLookup ActiveCommandRegistry::stop_one(std::uint64_t stamp, std::uint64_t number,
                                              std::optional<CommandOwner> owner, StopCause cause) {
  CommandLookup lookup;
  if (stamp != stamp_) return lookup;
  std::lock_guard lock(mutex_);
  if (const auto found = running_.find(number); found != running_.end()) {
    if (owner && found->second.owner != *owner) return lookup;
    found->second.stop->stop(cause);
    lookup.state = CommandLookup::State::requested;
    lookup.running = found->second;
    return lookup;
  }
  trim_locked();
  for (const FinishedCommand& record : finished_) {
    if (record.command.stamp != stamp || record.command.number != number) continue;
    if (owner && record.command.owner != *owner) continue;
    lookup.state = CommandLookup::State::ended;
    lookup.finished = record;
    return lookup;
  }
  return lookup;
}

std::vector<ActiveCommand> ActiveCommandRegistry::list_running(std::optional<CommandOwner> owner) const {
  std::vector<ActiveCommand> list;
  std::lock_guard lock(mutex_);
  for (const auto& [number, command] : running_) {
    if (!owner || command.owner == *owner) list.push_back(command);
  }
  return list;
}

std::size_t ActiveCommandRegistry::running_count() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

bool ActiveCommandRegistry::any_matching_locked(const CommandScope& scope) const {
  for (const auto& [number, command] : running_) {
    if (scope.matches(command)) return true;
  }
  return false;
}

boost::asio::awaitable<void> ActiveCommandRegistry::wait_for_active_commands(CommandScope scope) {
  // Keeps the registry alive across the waits.
  const auto self = shared_from_this();
  for (;;) {
    async::CancellationToken wake;
    {
      // The wake-up token is taken under the same lock as the look at the
      // map, so a finish between the look and the wait is not missed.
      std::lock_guard lock(mutex_);
      if (!any_matching_locked(scope)) co_return;
      wake = wake_.token();
    }
    co_await wake.wait();
  }
}

boost::asio::awaitable<void> stop_active_commands(ActiveCommandRegistryPtr registry,
                                                  std::optional<std::vector<std::string>> servers) {
  CommandScope scope;
  scope.servers = std::move(servers);
  auto waiting = registry->wait_for_active_commands(std::move(scope));
  co_await std::move(waiting);
}

std::string format_exec_id(std::uint64_t stamp, std::uint64_t number) {
  return fmt::format("x{:x}-{}", stamp, number);
}

// Accepted: "x", a hexadecimal number (digits and a-f in either case), "-",
// a decimal number; each number may carry one leading "+", leading zeros are
// fine, and values beyond 64 bits are refused.
std::optional<ExecId> parse_exec_id(std::string_view text) {
  if (text.empty() || text.front() != 'x') return std::nullopt;
  text.remove_prefix(1);
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto stamp = parse_unsigned(text.substr(0, dash), 16);
  const auto number = parse_unsigned(text.substr(dash + 1), 10);
  if (!stamp || !number) return std::nullopt;
  return ExecId{*stamp, *number};
}

}  // namespace fernquill::ssh
