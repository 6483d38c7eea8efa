#pragma once

#include <string>
#include <vector>

#include "ssh/libssh.h"

namespace fernquill::ssh {

// The client's algorithm preferences and transport settings. Names the SSH
// library does not implement are left out when they are applied.
struct ClientSettings {
  std::vector<std::string> host_key_algorithms;  // empty: the library's default
};

// Applies the settings to a session that has not connected yet; fails with
// the library's message when it refuses a whole list.
void apply_client_settings(ssh_session session, const ClientSettings& settings);

}  // namespace fernquill::ssh
