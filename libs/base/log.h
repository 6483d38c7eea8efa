#pragma once

// Structured logging: an event has a level, a target under "fernquill::" (the
// module path) and key=value fields. Everything goes to standard error;
// standard output belongs to the MCP protocol.
//
// The filter comes from SPDLOG_LEVEL ("info", or "warn,fernquill::ssh=debug");
// the default is info. NO_COLOR turns colours off.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace spdlog::sinks {
class sink;
}

namespace fernquill::log {

enum class Level { trace, debug, info, warn, error };

struct Field {
  std::string_view key;
  std::string value;

  Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  template <typename T>
    requires std::is_arithmetic_v<T>
  Field(std::string_view k, T v) : key(k), value(fmt::format("{}", v)) {}
};

// Sets up the stderr sink and the filter; call once at program start. Before
// that, events still reach stderr at the default filter.
void init_from_environment();

// The main program's set-up: the filter of SPDLOG_LEVEL when it is set and
// parses, otherwise `default_filter` (silently); lines never carry colour
// codes, whatever the terminal or NO_COLOR say.
// With `file`, events are appended to that file (created with mode 0600)
// instead of standard error; throws base::Error when it cannot be opened.
void init_plain(std::string_view default_filter, const char* file = nullptr);

// Whether a filter text parses: comma-separated items, each a level name or
// target=level, with a known level name.
bool filter_parses(std::string_view spec);

// Adds a sink that receives every event (tests use it to read warnings).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields);

// The text form of an event's fields: ` key=value key="quoted value"`.
std::string format_fields(std::initializer_list<Field> fields);

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::error, target, message, fields);
}

}  // namespace fernquill::log
