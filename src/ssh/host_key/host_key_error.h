#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fernquill::ssh {

// A refusal of a presented host key. Each names the fingerprint the user
// must verify and, where one exists, the tool operation that approves the
// key. It is an ordinary Error (its message is the whole sentence), so it
// passes through every layer unchanged; callers that must tell it apart
// catch this type.
class HostKeyError : public base::Error {
 public:
  enum class Variant { known_hosts_file, unregistered, pending, mismatch, unreported };

  static HostKeyError known_hosts_file(std::string_view host, std::uint16_t port, std::string_view fingerprint,
                                       const std::filesystem::path& path, std::string_view cause);
  static HostKeyError unregistered(std::string_view server, std::string_view fingerprint);
  static HostKeyError pending(std::string_view server, std::string_view fingerprint);
  static HostKeyError mismatch(std::string_view server);
  static HostKeyError unreported(std::string_view server, std::string_view fingerprint, std::string_view cause);

  Variant variant() const noexcept { return variant_; }

 private:
  HostKeyError(Variant variant, std::string message)
      : base::Error(std::move(message), base::ErrorKind::permission_denied), variant_(variant) {}

  Variant variant_;
};

}  // namespace fernquill::ssh
