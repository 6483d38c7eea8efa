#pragma once

#include <string_view>

namespace fernquill::ssh {

// Whether a private key file's text is protected by a passphrase: an OpenSSH
// key whose cipher is not "none", or a PEM key marked as encrypted.
bool private_key_is_encrypted(std::string_view text);

}  // namespace fernquill::ssh
