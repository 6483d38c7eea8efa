#pragma once

// The server that the SDK client tests talk to: tools that show what the
// server learns of a request, report progress, wait to be cancelled, ask the
// client through a form, and answer with an input-required result.

#include <atomic>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "mcp/server_handler.h"

namespace fernquill::mcp_sdk {

// What every session of one server process shares.
struct SdkTestRecord {
  // Calls of `wait_for_cancel` that ended because the client cancelled them.
  std::atomic<int> cancellations{0};
};

class SdkTestHandler final : public mcp::ServerHandler {
 public:
  explicit SdkTestHandler(std::shared_ptr<SdkTestRecord> record) : record_(std::move(record)) {}

  mcp::Json server_info() override;
  boost::asio::awaitable<mcp::Json> list_tools(mcp::Json params, mcp::RequestContext context) override;
  boost::asio::awaitable<mcp::ToolCallOutcome> call_tool(mcp::Json params, mcp::RequestContext context) override;

 private:
  std::shared_ptr<SdkTestRecord> record_;
};

}  // namespace fernquill::mcp_sdk
