#pragma once

#include <memory>

#include "ssh/libssh.h"

namespace fernquill::ssh {

struct SshKeyDeleter {
  void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
};
// An owned libssh key (public or private).
using UniqueSshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyDeleter>;

struct SshStringDeleter {
  void operator()(char* text) const noexcept { ssh_string_free_char(text); }
};
using UniqueSshText = std::unique_ptr<char, SshStringDeleter>;

}  // namespace fernquill::ssh
