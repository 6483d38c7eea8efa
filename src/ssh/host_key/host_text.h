#pragma once

#include <optional>
#include <string_view>

namespace fernquill::ssh {

// The one rule for a catalog host text that is put where its shape matters
// (a jump host's forward request, certificate destinations, known_hosts
// lines). Accepts a host name or an IP address literal; refuses the empty
// text, control characters, Unicode white space, the characters " * , ? [ \ ]
// and any text with a colon that is not an IPv6 address. A bracketed IPv6
// literal is accepted and gives the address between the brackets. The result
// views the argument; invalid UTF-8 is refused.
std::optional<std::string_view> ssh_host_text_valid(std::string_view text) noexcept;

}  // namespace fernquill::ssh
