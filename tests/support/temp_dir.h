#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fernquill::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes a file (creating parents) with the given mode and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view contents, unsigned mode = 0600) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

}  // namespace fernquill::test
