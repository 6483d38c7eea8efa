#include "companion/profile/profile.h"

#include <cerrno>
#include <set>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "base/json_reader.h"
#include "companion/profile/sha256_hex.h"
#include "path/owned_file.h"

namespace fernquill::companion {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kInvalidProfile = "invalid companion profile: use a center endpoint or localConfig/envFile";
constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum Profile";

// One shape does not fit; the next is tried.
struct NoFit {};

bool only_members(const Json& object, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const auto name : allowed) known = known || key == name;
    if (!known) return false;
  }
  return true;
}

std::string required_string(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) throw NoFit{};
  return it->get<std::string>();
}

// Absent and null are both none.
const Json* optional_member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <std::size_t N>
std::array<std::uint8_t, N> hex_bytes(const Json& value) {
  if (!value.is_string()) throw NoFit{};
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != N * 2) throw NoFit{};
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) throw NoFit{};
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return out;
}

template <std::size_t N>
std::string hex_text(const std::array<std::uint8_t, N>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

ConnectionProfile connection_shape(const Json& object) {
  if (!only_members(object, {"endpoint", "api_key"})) throw NoFit{};
  return ConnectionProfile{required_string(object, "endpoint"), required_string(object, "api_key")};
}

CenterKey center_key(const Json& value) {
  if (!value.is_object() || !only_members(value, {"keyId", "publicKey"})) throw NoFit{};
  const auto id = value.find("keyId");
  const auto key = value.find("publicKey");
  if (id == value.end() || key == value.end() || !id->is_number_unsigned()) throw NoFit{};
  const auto number = id->get<std::uint64_t>();
  if (number > std::numeric_limits<std::uint32_t>::max()) throw NoFit{};
  return CenterKey{static_cast<std::uint32_t>(number), hex_bytes<32>(*key)};
}

CenterProfile center_shape(const Json& object) {
  if (!only_members(object, {"endpoint", "subject", "centerId", "centerRoot", "anchor", "backend"})) throw NoFit{};
  CenterProfile profile;
  profile.endpoint = required_string(object, "endpoint");
  if (const auto* v = optional_member(object, "subject")) profile.subject = hex_bytes<16>(*v);
  if (const auto* v = optional_member(object, "centerId")) profile.center_id = hex_bytes<16>(*v);
  if (const auto* v = optional_member(object, "centerRoot")) profile.center_root = center_key(*v);
  if (const auto* v = optional_member(object, "anchor")) {
    if (*v == "code") {
      profile.anchor = EnrollmentAnchor::code;
    } else if (*v == "legacy") {
      profile.anchor = EnrollmentAnchor::legacy;
    } else {
      throw NoFit{};
    }
  }
  if (const auto* v = optional_member(object, "backend")) {
    if (!v->is_string()) throw NoFit{};
    profile.backend = v->get<std::string>();
  }
  return profile;
}

LocalProfile local_shape(const Json& object) {
  if (!only_members(object, {"localConfig", "envFile"})) throw NoFit{};
  LocalProfile profile;
  profile.local_config = required_string(object, "localConfig");
  if (const auto* v = optional_member(object, "envFile")) {
    if (!v->is_string()) throw NoFit{};
    profile.env_file = v->get<std::string>();
  }
  return profile;
}

template <typename Shape>
std::optional<Profile> try_shape(Shape shape, const Json& object) {
  try {
    return Profile(shape(object));
  } catch (const NoFit&) {
    return std::nullopt;
  }
}

[[noreturn]] void invalid_profile(std::string cause) {
  throw base::Error::wrap(std::string(kInvalidProfile), base::Error(std::move(cause), base::ErrorKind::invalid_data));
}

void check_profile(const Profile& profile) {
  if (const auto* center = std::get_if<CenterProfile>(&profile)) {
    const bool rest_present = center->center_id && center->center_root && center->anchor && center->backend;
    const bool rest_absent = !center->center_id && !center->center_root && !center->anchor && !center->backend;
    if (center->subject ? !rest_present : !rest_absent) {
      throw base::Error("the companion profile holds only part of an enrollment", base::ErrorKind::invalid_data);
    }
  } else if (const auto* local = std::get_if<LocalProfile>(&profile)) {
    const auto absolute = [](const std::string& p) { return !p.empty() && p.front() == '/'; };
    if (!absolute(local->local_config) || (local->env_file && !absolute(*local->env_file))) {
      throw base::Error("local companion configuration paths must be absolute", base::ErrorKind::invalid_data);
    }
  }
}

// Opens the profile following a symbolic link, then requires a private
// regular file of this user.
base::UniqueFd open_private_following(const std::filesystem::path& path) {
  path::check_no_nul(path);
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw base::Error::from_errno(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw base::Error::from_errno(errno);
  if (!S_ISREG(status.st_mode) || (status.st_mode & 077) != 0) {
    throw base::Error("the file is not a private regular file", base::ErrorKind::invalid_data);
  }
  if (status.st_uid != ::geteuid()) {
    throw base::Error("the file belongs to another identity", base::ErrorKind::permission_denied);
  }
  return fd;
}

}  // namespace

Profile companion_profile_parse(std::string_view text) {
  Json object;
  try {
    object = base::parse_json_strict(text, "companion profile", {kProfileMaxBytes, 16});
  } catch (const base::Error& error) {
    invalid_profile(error.message());
  }
  std::optional<Profile> profile;
  if (object.is_object()) {
    profile = try_shape(connection_shape, object);
    if (!profile) profile = try_shape(center_shape, object);
    if (!profile) profile = try_shape(local_shape, object);
  }
  if (!profile) invalid_profile(std::string(kNoVariant));
  check_profile(*profile);
  return std::move(*profile);
}

Profile companion_profile_load(const std::filesystem::path& path) {
  const base::UniqueFd fd = open_private_following(path);
  const std::string text = path::read_fd_bounded(fd, path, kProfileMaxBytes);
  return companion_profile_parse(text);
}

std::string profile_serialize(const Profile& profile) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (const auto* connection = std::get_if<ConnectionProfile>(&profile)) {
    object["endpoint"] = connection->endpoint;
    object["api_key"] = connection->api_key;
  } else if (const auto* center = std::get_if<CenterProfile>(&profile)) {
    object["endpoint"] = center->endpoint;
    if (center->subject) object["subject"] = hex_text(*center->subject);
    if (center->center_id) object["centerId"] = hex_text(*center->center_id);
    if (center->center_root) {
      nlohmann::ordered_json key;
      key["keyId"] = center->center_root->key_id;
      key["publicKey"] = hex_text(center->center_root->public_key);
      object["centerRoot"] = std::move(key);
    }
    if (center->anchor) object["anchor"] = *center->anchor == EnrollmentAnchor::code ? "code" : "legacy";
    if (center->backend) object["backend"] = *center->backend;
  } else {
    const auto& local = std::get<LocalProfile>(profile);
    object["localConfig"] = local.local_config;
    if (local.env_file) {
      object["envFile"] = *local.env_file;
    } else {
      object["envFile"] = nullptr;
    }
  }
  return object.dump(2);
}

std::filesystem::path profile_devices_dir(const std::filesystem::path& profile_path) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(profile_path, ec);
  if (ec) throw base::Error::from_error_code(ec);
  const std::string digest = sha256_hex(canonical.native());
  if (canonical == canonical.root_path()) throw base::Error("profile has no parent", base::ErrorKind::invalid_input);
  return canonical.parent_path() / "devices" / digest.substr(0, 16);
}

}  // namespace fernquill::companion
