#pragma once

#include <string>
#include <string_view>

namespace fernquill::companion {

// An incremental SHA-256 whose result is written as 64 lower-case
// hexadecimal digits.
class Sha256Hex {
 public:
  Sha256Hex();
  ~Sha256Hex();
  Sha256Hex(const Sha256Hex&) = delete;
  Sha256Hex& operator=(const Sha256Hex&) = delete;

  void update(std::string_view bytes);
  std::string finish();

 private:
  void* context_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace fernquill::companion
