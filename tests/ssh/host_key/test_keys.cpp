#include "test_keys.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace fernquill::ssh::testing {

std::string run_keygen(std::initializer_list<std::string> args) {
  std::vector<std::string> argv{"/usr/bin/ssh-keygen"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = test::run_process(argv);
  if (!result.ok()) throw std::runtime_error("ssh-keygen failed: " + result.describe());
  return result.out;
}

std::string make_key_line(const test::TempDir& dir, std::string_view name, std::string_view type, int bits) {
  const auto path = dir / name;
  if (bits > 0) {
    run_keygen({"-q", "-t", std::string(type), "-b", std::to_string(bits), "-N", "", "-C", "test@key", "-f",
                path.string()});
  } else {
    run_keygen({"-q", "-t", std::string(type), "-N", "", "-C", "test@key", "-f", path.string()});
  }
  std::string line = test::read_file(path.string() + ".pub");
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

HostPublicKey make_key(const test::TempDir& dir, std::string_view name, std::string_view type, int bits) {
  return parse_openssh_public_key(make_key_line(dir, name, type, bits));
}

std::string make_host_certificate_line(const test::TempDir& dir, std::string_view name) {
  const auto ca = dir / (std::string(name) + "_ca");
  if (!std::filesystem::exists(ca)) {
    run_keygen({"-q", "-t", "ed25519", "-N", "", "-f", ca.string()});
  }
  const auto pub = dir / (std::string(name) + ".pub");
  run_keygen({"-q", "-s", ca.string(), "-h", "-I", "host", "-n", "db1.example.com", pub.string()});
  std::string line = test::read_file(dir / (std::string(name) + "-cert.pub"));
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string keygen_fingerprint(const std::filesystem::path& public_key) {
  // "256 SHA256:xxxx comment (ED25519)"
  const std::string out = run_keygen({"-l", "-E", "sha256", "-f", public_key.string()});
  const auto start = out.find(' ') + 1;
  return out.substr(start, out.find(' ', start) - start);
}

}  // namespace fernquill::ssh::testing
