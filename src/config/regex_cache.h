#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace fernquill::config {

// Server command patterns compiled once per text and shared by the whole
// process. Compilation failures are remembered too. At most 4096 entries;
// a full cache is emptied whole rather than evicted entry by entry.
class RegexCache {
 public:
  static RegexCache& instance();

  // The compiled pattern, or null when the text is not a valid expression.
  std::shared_ptr<const re2::RE2> get(std::string_view pattern);

  static constexpr std::size_t kMaxEntries = 4096;

 private:
  RegexCache() = default;
  struct State;
  State& state();
};

}  // namespace fernquill::config
