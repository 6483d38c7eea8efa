#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fernquill::base {

// A snapshot of environment variables. Code that reads configuration from the
// environment takes one of these instead of calling getenv, so that tests can
// hand it any set of variables without touching the process environment.
class Environment {
 public:
  using Vars = std::map<std::string, std::string, std::less<>>;

  Environment() = default;
  explicit Environment(Vars vars) : vars_(std::move(vars)) {}

  // The variables of this process at the time of the call. Entries that are
  // not NAME=VALUE are skipped.
  static Environment process();

  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return vars_.find(name) != vars_.end(); }
  void set(std::string name, std::string value) { vars_.insert_or_assign(std::move(name), std::move(value)); }
  void unset(std::string_view name);

  const Vars& vars() const noexcept { return vars_; }

 private:
  Vars vars_;
};

}  // namespace fernquill::base
