#include "companion/profile/companion_location.h"

#include <cstdint>

#include "base/error.h"
#include "companion/profile/profile.h"
#include "companion/profile/sha256_hex.h"
#include "path/private_dir.h"

namespace fernquill::companion {

namespace {

// The bytes at `i` that form one UTF-8 sequence: its whole length when it
// is valid and complete; otherwise the maximal prefix that could still start
// a valid sequence (at least one byte), which a lossy decoder replaces with
// one U+FFFD.
struct Utf8Run {
  std::size_t length;
  bool complete;
};

Utf8Run utf8_run(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return {1, true};
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t taken = 1;
  for (std::size_t k = 1; k < length && i + k < s.size(); ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const std::uint8_t lo = k == 1 ? low : 0x80;
    const std::uint8_t hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) break;
    ++taken;
  }
  return {taken, taken == length};
}

}  // namespace

std::string path_text_lossy(const std::filesystem::path& path) {
  const std::string_view s = path.native();
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const Utf8Run run = utf8_run(s, i);
    if (run.complete) {
      out.append(s.substr(i, run.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += run.length;
  }
  return out;
}

CompanionLocation companion_profile_locate(const std::filesystem::path& profile_path,
                                           const std::filesystem::path& executable_path) {
  std::error_code ec;
  const auto profile = std::filesystem::canonical(profile_path, ec);
  if (ec) throw base::Error::wrap("locating private companion profile", base::Error::from_error_code(ec));
  const auto executable = std::filesystem::canonical(executable_path, ec);
  if (ec) throw base::Error::from_error_code(ec);

  Sha256Hex digest;
  const std::string_view zero("\0", 1);
  digest.update(path_text_lossy(executable));
  digest.update(zero);
  digest.update(path_text_lossy(profile));
  digest.update(zero);
  const Profile loaded = companion_profile_load(profile);
  if (const auto* local = std::get_if<LocalProfile>(&loaded)) {
    digest.update("local");
    digest.update(zero);
    digest.update(local->local_config);
    if (local->env_file) {
      digest.update(zero);
      digest.update(*local->env_file);
    }
  } else {
    const std::string& endpoint = std::holds_alternative<ConnectionProfile>(loaded)
                                      ? std::get<ConnectionProfile>(loaded).endpoint
                                      : std::get<CenterProfile>(loaded).endpoint;
    digest.update("center");
    digest.update(zero);
    digest.update(endpoint);
  }
  if (profile == profile.root_path()) throw base::Error("profile has no parent directory", base::ErrorKind::invalid_input);
  const auto runtime = profile.parent_path() / "runtime";
  path::create_private_dir(runtime);
  const auto key_directory = runtime / digest.finish();
  path::create_private_dir(key_directory);
  return companion_profile_paths(key_directory);
}

}  // namespace fernquill::companion
