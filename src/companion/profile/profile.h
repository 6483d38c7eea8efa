#pragma once

// The companion profile: a small private JSON file naming what one companion
// daemon serves. Its path is the companion's identity.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace fernquill::companion {

inline constexpr std::size_t kProfileMaxBytes = 16384;

// A center reached with an API key.
struct ConnectionProfile {
  std::string endpoint;
  std::string api_key;

  friend bool operator==(const ConnectionProfile&, const ConnectionProfile&) = default;
};

struct CenterKey {
  std::uint32_t key_id = 0;
  std::array<std::uint8_t, 32> public_key{};

  friend bool operator==(const CenterKey&, const CenterKey&) = default;
};

enum class EnrollmentAnchor { code, legacy };

// A center this device enrols (or has enrolled) with. The five optional
// members are all present or all absent.
struct CenterProfile {
  std::string endpoint;
  std::optional<std::array<std::uint8_t, 16>> subject;
  std::optional<std::array<std::uint8_t, 16>> center_id;
  std::optional<CenterKey> center_root;
  std::optional<EnrollmentAnchor> anchor;
  std::optional<std::string> backend;

  friend bool operator==(const CenterProfile&, const CenterProfile&) = default;
};

// The local server catalog without a center.
struct LocalProfile {
  std::string local_config;
  std::optional<std::string> env_file;

  friend bool operator==(const LocalProfile&, const LocalProfile&) = default;
};

using Profile = std::variant<ConnectionProfile, CenterProfile, LocalProfile>;

// Reads and checks a profile file (a private regular file of this user, at
// most 16384 bytes; a symbolic link to one is followed). Failures: the open
// error unchanged, the private-file refusals, "{path} exceeds its 16384-byte
// limit", "invalid companion profile: use a center endpoint or
// localConfig/envFile" (over the parser's error), "the companion profile
// holds only part of an enrollment", "local companion configuration paths
// must be absolute". Never changes the file.
Profile companion_profile_load(const std::filesystem::path& path);

// The same checks on the file's text.
Profile companion_profile_parse(std::string_view text);

// The written form: two-space indented JSON, members in the order of the
// records above, absent center members left out, lower-case hexadecimal, a
// null `envFile` when none. No final line feed.
std::string profile_serialize(const Profile& profile);

// The profile's devices directory: beside the canonical profile path,
// "devices/" and the first 16 hexadecimal digits of SHA-256 of that path.
// Nothing is created. Fails with the system error when the path cannot be
// made canonical, or "profile has no parent".
std::filesystem::path profile_devices_dir(const std::filesystem::path& profile_path);

}  // namespace fernquill::companion
