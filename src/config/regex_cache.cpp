#include "config/regex_cache.h"

#include <map>
#include <shared_mutex>

#include <re2/re2.h>

namespace fernquill::config {

struct RegexCache::State {
  std::shared_mutex mutex;
  // A null value records a text that does not compile.
  std::map<std::string, std::shared_ptr<const re2::RE2>, std::less<>> entries;
};

RegexCache& RegexCache::instance() {
  static RegexCache cache;
  return cache;
}

RegexCache::State& RegexCache::state() {
  static State shared;
  return shared;
}

std::shared_ptr<const re2::RE2> RegexCache::get(std::string_view pattern) {
  State& s = state();
  {
    std::shared_lock lock(s.mutex);
    if (const auto it = s.entries.find(pattern); it != s.entries.end()) return it->second;
  }
  // Compile without holding the lock; two threads may compile the same text
  // and the later store wins, which is harmless.
  re2::RE2::Options options;
  options.set_log_errors(false);  // errors are reported by the caller, never logged with the pattern
  auto compiled = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  std::shared_ptr<const re2::RE2> result = compiled->ok() ? std::move(compiled) : nullptr;
  std::unique_lock lock(s.mutex);
  if (s.entries.size() >= kMaxEntries) s.entries.clear();
  s.entries.insert_or_assign(std::string(pattern), result);
  return result;
}

}  // namespace fernquill::config
