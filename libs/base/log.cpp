#include "base/log.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "base/error.h"

#include <fcntl.h>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace fernquill::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// The filter: a default level and per-target levels; the longest target
// prefix that matches wins, so "fernquill::ssh=debug" covers its submodules.
struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::info;
  std::map<std::string, spdlog::level::level_enum, std::less<>> targets;

  spdlog::level::level_enum level_for(std::string_view target) const {
    spdlog::level::level_enum best = fallback;
    std::size_t best_len = 0;
    for (const auto& [prefix, level] : targets) {
      if (target.starts_with(prefix) && prefix.size() >= best_len &&
          (target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::"))) {
        best = level;
        best_len = prefix.size();
      }
    }
    return best;
  }
};

Filter parse_filter(std::string_view spec) {
  Filter filter;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      filter.fallback = spdlog::level::from_str(std::string(item));
    } else {
      filter.targets[std::string(item.substr(0, eq))] = spdlog::level::from_str(std::string(item.substr(eq + 1)));
    }
  }
  return filter;
}

bool level_name_known(std::string_view name) {
  static constexpr std::string_view names[] = {"trace", "debug", "info", "warn", "warning",
                                               "err", "error", "critical", "off"};
  for (const auto known : names) {
    if (name == known) return true;
  }
  return false;
}

struct State {
  std::mutex mutex;
  Filter filter;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> stderr_sink;
  std::shared_ptr<spdlog::logger> logger;

  State() {
    stderr_sink = make_stderr_sink(true);
    sinks->add_sink(stderr_sink);
    logger = std::make_shared<spdlog::logger>("fernquill", sinks);
    logger->set_level(spdlog::level::trace);
    // Every event reaches its writer at once: a daemon's log file is read while
    // it runs, and nothing may be lost when the process is killed.
    logger->flush_on(spdlog::level::trace);
    apply_pattern();
  }

  void apply_pattern() { logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc); }

  static std::shared_ptr<spdlog::sinks::sink> make_stderr_sink(bool allow_colour) {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
    const bool colour = allow_colour && std::getenv("NO_COLOR") == nullptr && ::isatty(STDERR_FILENO) == 1;
    sink->set_color_mode(colour ? spdlog::color_mode::automatic : spdlog::color_mode::never);
    return sink;
  }
};

State& state() {
  static State instance;
  return instance;
}

bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  for (const char c : value) {
    if (c == ' ' || c == '"' || c == '=' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (const char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

void init_from_environment() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const char* spec = std::getenv("SPDLOG_LEVEL");
  s.filter = parse_filter(spec != nullptr ? spec : "info");
  s.sinks->remove_sink(s.stderr_sink);
  s.stderr_sink = State::make_stderr_sink(true);
  s.sinks->add_sink(s.stderr_sink);
  s.apply_pattern();
}

bool filter_parses(std::string_view spec) {
  bool any = false;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (!level_name_known(item)) return false;
    } else if (eq == 0 || !level_name_known(item.substr(eq + 1))) {
      return false;
    }
    any = true;
  }
  return any;
}

void init_plain(std::string_view default_filter, const char* file) {
  std::shared_ptr<spdlog::sinks::sink> writer;
  if (file != nullptr) {
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw base::Error::wrap(std::string("opening log file ") + file, base::Error::from_errno(errno));
    ::close(fd);
    writer = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, false);
  } else {
    writer = State::make_stderr_sink(false);
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const char* spec = std::getenv("SPDLOG_LEVEL");
  s.filter = parse_filter(spec != nullptr && filter_parses(spec) ? std::string_view(spec) : default_filter);
  s.sinks->remove_sink(s.stderr_sink);
  s.stderr_sink = std::move(writer);
  s.sinks->add_sink(s.stderr_sink);
  s.apply_pattern();
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) { state().sinks->add_sink(std::move(sink)); }

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { state().sinks->remove_sink(sink); }

bool enabled(Level level, std::string_view target) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return to_spdlog(level) >= s.filter.level_for(target);
}

std::string format_fields(std::initializer_list<Field> fields) {
  std::string out;
  for (const auto& field : fields) {
    out += ' ';
    out += field.key;
    out += '=';
    if (needs_quotes(field.value)) {
      append_quoted(out, field.value);
    } else {
      out += field.value;
    }
  }
  return out;
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  state().logger->log(to_spdlog(level), "{}: {}{}", target, message, format_fields(fields));
}

}  // namespace fernquill::log
