#include "ssh/host_key/host_key_algorithms.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.h"
#include "ssh/host_key/known_hosts.h"
#include "ssh/host_key/known_hosts_locking.h"

namespace fernquill::ssh {

using base::Error;

namespace {

constexpr std::array<std::string_view, 7> table = {
    "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
    "rsa-sha2-512", "rsa-sha2-256",       "ssh-rsa",
};

bool is_rsa_row(std::string_view row) noexcept {
  return row == "rsa-sha2-512" || row == "rsa-sha2-256" || row == "ssh-rsa";
}

bool row_expected(std::string_view row, std::span<const std::string> expected) {
  return std::any_of(expected.begin(), expected.end(), [&](const std::string& algorithm) {
    return algorithm == row || (is_rsa_row(row) && algorithm == "ssh-rsa");
  });
}

std::vector<std::string> known_hosts_algorithms(const KnownHostsSource& source, const HostKeyPolicy& policy) {
  std::vector<KnownHostsEntry> entries;
  try {
    entries = with_known_hosts_locked(source, [&] { return known_hosts_read(source.path, policy.host, policy.port); });
  } catch (Error& error) {
    throw Error::wrap(fmt::format("reading SSH host keys for {}:{} from {}; independently verify the server "
                                  "fingerprint before manually updating this known_hosts file",
                                  policy.host, policy.port, source.path.string()),
                      std::move(error));
  }
  std::vector<std::string> algorithms;
  for (const auto& entry : entries) {
    if (!entry.revoked) algorithms.push_back(entry.key.algorithm);
  }
  return algorithms;
}

}  // namespace

std::span<const std::string_view> host_key_algorithm_table() noexcept { return table; }

std::vector<std::string> host_key_algorithm_order(std::span<const std::string> expected_algorithms) {
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (const auto row : table) {
    (row_expected(row, expected_algorithms) ? first : second).emplace_back(row);
  }
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::vector<std::string> host_key_algorithm_preference(const HostKeyPolicy& policy) {
  std::vector<std::string> expected;
  if (policy.pinned_key) {
    expected.push_back(parse_openssh_public_key(*policy.pinned_key).algorithm);
  } else if (const auto* store = std::get_if<StoreSource>(&policy.source)) {
    if (store->store) {
      for (const auto& key : store->store->keys_for(store->name)) expected.push_back(key.algorithm);
    }
  } else {
    expected = known_hosts_algorithms(std::get<KnownHostsSource>(policy.source), policy);
  }
  return host_key_algorithm_order(expected);
}

std::string host_key_algorithm_option(const std::vector<std::string>& algorithms) {
  return fmt::format("{}", fmt::join(algorithms, ","));
}

}  // namespace fernquill::ssh
