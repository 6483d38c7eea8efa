// The protocol library serving the SDK client tests' handler, over standard
// input and output or over Streamable HTTP behind a bearer token.
//
//   sdk_test_server --stdio
//   sdk_test_server --http [--bind 127.0.0.1:PORT] [--path /mcp]
//
// Over HTTP the token is FERNQUILL_HTTP_BEARER_TOKEN; the server says
// "listening on http://ADDRESS:PORT/PATH" on standard error once it accepts,
// answers GET /healthz with "ok", and stops on SIGINT or SIGTERM or when its
// standard input ends (so it never outlives the process that started it).

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/cancellation.h"
#include "mcp/http_admission.h"
#include "mcp/http_server.h"
#include "mcp/line_transport.h"
#include "mcp/streamable_http.h"
#include "sdk_test_handler.h"

namespace {

namespace asio = boost::asio;
namespace mcp = fernquill::mcp;
using fernquill::mcp_sdk::SdkTestHandler;
using fernquill::mcp_sdk::SdkTestRecord;

struct Options {
  bool http = false;
  std::string bind_host = "127.0.0.1";
  unsigned short bind_port = 0;
  std::string path = "/mcp";
};

[[noreturn]] void usage(std::string_view complaint) {
  std::cerr << "sdk_test_server: " << complaint << "\n"
            << "usage: sdk_test_server --stdio | --http [--bind HOST:PORT] [--path /PATH]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  bool chosen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--stdio" || arg == "--http") {
      options.http = arg == "--http";
      chosen = true;
    } else if (arg == "--bind" && i + 1 < argc) {
      const std::string bind = argv[++i];
      const auto colon = bind.rfind(':');
      if (colon == std::string::npos) usage("--bind needs HOST:PORT");
      options.bind_host = bind.substr(0, colon);
      options.bind_port = static_cast<unsigned short>(std::stoul(bind.substr(colon + 1)));
    } else if (arg == "--path" && i + 1 < argc) {
      options.path = argv[++i];
    } else {
      usage("unknown argument: " + std::string(arg));
    }
  }
  if (!chosen) usage("choose --stdio or --http");
  return options;
}

asio::awaitable<mcp::HttpAnswer> ready(mcp::HttpAnswer answer) { co_return answer; }

// The MCP service at `path` and below behind the bearer admission, GET
// /healthz outside it, 404 elsewhere.
mcp::HttpHandler mount(std::string path, mcp::TokenDigest digest, mcp::HttpHandler service) {
  auto guarded = std::make_shared<mcp::HttpHandler>(mcp::bearer_admission(digest, std::move(service)));
  return [guarded, path](mcp::HttpExchange& exchange) {
    const std::string target(exchange.request.target());
    const std::string request_path = target.substr(0, target.find('?'));
    if (request_path == path || request_path.rfind(path + "/", 0) == 0) return (*guarded)(exchange);
    if (request_path == "/healthz" && exchange.request.method() == mcp::http::verb::get) {
      return ready(mcp::plain_answer(mcp::http::status::ok, "ok"));
    }
    return ready(mcp::plain_answer(mcp::http::status::not_found, ""));
  };
}

// Cancels `stop` once standard input reaches its end.
asio::awaitable<void> watch_stdin(fernquill::async::CancellationSource stop) {
  auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor input(executor, ::dup(STDIN_FILENO));
  char buffer[256];
  for (;;) {
    auto [ec, n] = co_await input.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) break;
  }
  stop.cancel();
}

int serve_http(const Options& options) {
  const char* token = std::getenv("FERNQUILL_HTTP_BEARER_TOKEN");
  if (token == nullptr || *token == '\0') usage("FERNQUILL_HTTP_BEARER_TOKEN is not set");

  asio::io_context io;
  fernquill::async::CancellationSource stop;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address(options.bind_host), options.bind_port});
  const auto port = acceptor.local_endpoint().port();

  mcp::StreamableHttpConfig config;
  for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) {
    config.allowed_origins.push_back("http://" + std::string(host) + ":" + std::to_string(port));
  }
  config.cancellation = stop.token();
  auto record = std::make_shared<SdkTestRecord>();
  mcp::StreamableHttpService service(
      io.get_executor(), [record] { return std::make_shared<SdkTestHandler>(record); }, config);

  std::promise<std::exception_ptr> served;
  asio::co_spawn(io, mcp::http_serve(acceptor, mount(options.path, mcp::token_digest(token), service.handler()),
                                     stop.token()),
                 [&served](std::exception_ptr error) { served.set_value(error); });
  asio::co_spawn(io, watch_stdin(stop), asio::detached);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&stop](const boost::system::error_code& ec, int) {
    if (!ec) stop.cancel();
  });

  std::cerr << "listening on http://" << options.bind_host << ":" << port << options.path << std::endl;

  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
  auto result = served.get_future();
  const auto error = result.get();
  service.close_all();
  signals.cancel();
  io.stop();
  for (auto& thread : threads) thread.join();
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      std::cerr << "sdk_test_server: " << failure.what() << "\n";
    }
    return 1;
  }
  return 0;
}

int serve_stdio() {
  asio::io_context io;
  auto record = std::make_shared<SdkTestRecord>();
  std::exception_ptr failure;
  asio::co_spawn(io, mcp::serve_stdio(std::make_shared<SdkTestHandler>(record)),
                 [&failure](std::exception_ptr error) { failure = error; });
  io.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      std::cerr << "sdk_test_server: " << error.what() << "\n";
    }
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  return options.http ? serve_http(options) : serve_stdio();
}
