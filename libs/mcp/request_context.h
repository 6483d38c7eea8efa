#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/cancellation.h"
#include "mcp/extensions.h"
#include "mcp/json_rpc.h"
#include "mcp/peer.h"

namespace fernquill::mcp {

// What a handler learns about the request it serves.
struct RequestContext {
  Json id;
  std::string method;
  // The request's _meta object, or null.
  Json meta;
  // The client of this request, for requests to it and notifications.
  std::shared_ptr<Peer> peer;
  // Cancelled when the client cancels the request or its connection ends.
  async::CancellationToken cancellation;
  // What is in force for this request: taken from _meta where the request
  // names it there, otherwise from what the client sent at initialize.
  std::optional<std::string> protocol_version;
  std::optional<Json> client_capabilities;
  std::optional<Json> client_info;
  // Attachments of the transport (for example the caller an HTTP admission
  // layer identified).
  Extensions extensions;

  // The request's progress token, when its _meta carries one.
  std::optional<Json> progress_token() const;
};

// Whether the client can answer form-mode elicitation: its capabilities
// declare `elicitation` with a `form` member, or with neither `form` nor
// `url`; not with only `url`, and not without capabilities.
bool client_supports_form_elicitation(const std::optional<Json>& capabilities);

// "<name> <version>" of the client's information, when it is known.
std::optional<std::string> client_label(const std::optional<Json>& client_info);

}  // namespace fernquill::mcp
