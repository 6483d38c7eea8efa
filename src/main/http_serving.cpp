#include "main/http_serving.h"

#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "async/cancellation.h"
#include "async/errors.h"
#include "async/timeout.h"
#include "base/error.h"
#include "base/log.h"
#include "main/shutdown_signal.h"
#include "mcp/http_admission.h"
#include "mcp/http_server.h"
#include "ssh/runtime/runtime_shutdown.h"

namespace fernquill::main {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kTarget = "fernquill";
constexpr std::string_view kHealthPath = "/healthz";

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += fmt::format("\"{}\"", items[i]);
  }
  out += "]";
  return out;
}

asio::awaitable<mcp::HttpAnswer> ready(mcp::HttpAnswer answer) { co_return answer; }

std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

// Whether `request_path` is `path` or lies below it.
bool under(std::string_view request_path, std::string_view path) {
  if (request_path == path) return true;
  while (path.ends_with('/')) path.remove_suffix(1);
  return request_path.size() > path.size() && request_path.starts_with(path) && request_path[path.size()] == '/';
}

// What the serving task hands back: set once http_serve has ended.
struct ServeOutcome {
  async::CancellationSource finished;
  std::exception_ptr error;
};

asio::awaitable<void> serve_owned(std::shared_ptr<tcp::acceptor> acceptor, mcp::HttpHandler handler,
                                  async::CancellationToken stop) {
  auto serving = mcp::http_serve(*acceptor, std::move(handler), std::move(stop));
  co_await std::move(serving);
}

struct ShutdownTokens {
  async::CancellationSource serve;
  async::CancellationSource sessions;  // the service's, cancelled with `serve`
  async::CancellationSource grace;
  async::CancellationSource done;  // serving is over: the trigger stops waiting
};

asio::awaitable<void> shutdown_trigger(std::shared_ptr<ShutdownTokens> tokens) {
  auto waiting = async::with_cancellation(wait_for_shutdown_signal(), tokens->done.token());
  try {
    co_await std::move(waiting);
  } catch (const std::exception&) {
    co_return;
  }
  tokens->serve.cancel();
  tokens->sessions.cancel();
  tokens->grace.cancel();
}

asio::awaitable<void> grace_elapsed(async::CancellationToken grace) {
  auto waiting = grace.wait();
  co_await std::move(waiting);
  auto sleeping = async::sleep_for(kHttpShutdownGrace);
  co_await std::move(sleeping);
}

// Serves until the trigger or a failure; true when the grace period ran
// out before the server finished.
asio::awaitable<bool> serve_until_done(std::shared_ptr<tcp::acceptor> acceptor, mcp::HttpHandler router,
                                       std::shared_ptr<ShutdownTokens> tokens) {
  const auto executor = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<ServeOutcome>();
  asio::co_spawn(executor, serve_owned(acceptor, std::move(router), tokens->serve.token()),
                 [outcome](std::exception_ptr error) {
                   outcome->error = error;
                   outcome->finished.cancel();
                 });
  auto draining = async::with_cancellation(grace_elapsed(tokens->grace.token()), outcome->finished.token());
  try {
    co_await std::move(draining);
  } catch (const std::exception& error) {
    if (!async::is_cancelled(error) || !outcome->finished.is_cancelled()) throw;
    if (outcome->error) {
      try {
        std::rethrow_exception(outcome->error);
      } catch (const base::Error& failure) {
        throw base::Error::wrap("Streamable HTTP server stopped", failure);
      } catch (const std::exception& failure) {
        throw base::Error::wrap("Streamable HTTP server stopped", base::Error(failure.what()));
      }
    }
    co_return false;
  }
  co_return true;
}

}  // namespace

std::string endpoint_text(const tcp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

std::vector<std::string> http_allowed_hosts(const ServerOptions& options) {
  std::vector<std::string> hosts(mcp::texts::default_allowed_hosts.begin(), mcp::texts::default_allowed_hosts.end());
  hosts.insert(hosts.end(), options.allowed_hosts.begin(), options.allowed_hosts.end());
  return hosts;
}

std::vector<std::string> http_allowed_origins(const ServerOptions& options, std::uint16_t port) {
  std::vector<std::string> origins;
  for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) origins.push_back(fmt::format("http://{}:{}", host, port));
  origins.insert(origins.end(), options.allowed_origins.begin(), options.allowed_origins.end());
  return origins;
}

void http_path_check(const std::string& path) {
  if (path != "/" && (under(path, kHealthPath) || under(kHealthPath, path))) {
    throw base::Error(fmt::format("the MCP path {} collides with the health route {}; choose another --path", path,
                                  kHealthPath),
                      base::ErrorKind::invalid_input);
  }
}

mcp::HttpHandler http_router(const std::string& path, const mcp::TokenDigest& digest, mcp::HttpHandler service) {
  auto guarded = std::make_shared<mcp::HttpHandler>(mcp::bearer_admission(digest, std::move(service)));
  return [guarded, path](mcp::HttpExchange& exchange) -> asio::awaitable<mcp::HttpAnswer> {
    const std::string_view request_path = target_path(exchange.request.target());
    if (request_path == kHealthPath) {
      if (exchange.request.method() == mcp::http::verb::get) {
        return ready(mcp::plain_answer(mcp::http::status::ok, "ok"));
      }
      auto answer = mcp::plain_answer(mcp::http::status::method_not_allowed, "");
      answer.response.set(mcp::http::field::allow, "GET");
      return ready(std::move(answer));
    }
    if (under(request_path, path)) return (*guarded)(exchange);
    return ready(mcp::plain_answer(mcp::http::status::not_found, ""));
  };
}

asio::awaitable<void> streamable_http_serve(mcp::ServerHandlerFactory factory, ssh::SshRuntime runtime,
                                            ServerOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  auto tokens = std::make_shared<ShutdownTokens>();
  std::exception_ptr failure;
  bool outlived = false;
  try {
    auto acceptor = std::make_shared<tcp::acceptor>(executor);
    boost::system::error_code ec;
    acceptor->open(options.bind.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(options.bind, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      throw base::Error::wrap(fmt::format("binding Streamable HTTP on {}", endpoint_text(options.bind)),
                              base::Error::from_error_code(ec));
    }
    const tcp::endpoint local = acceptor->local_endpoint(ec);
    if (ec) throw base::Error::from_error_code(ec);

    mcp::StreamableHttpConfig config;
    config.allowed_hosts = http_allowed_hosts(options);
    config.allowed_origins = http_allowed_origins(options, local.port());
    config.cancellation = tokens->sessions.token();
    config.body_limit = mcp::texts::default_body_limit;
    log::info(kTarget, "Streamable HTTP MCP endpoint ready",
              {{"address", endpoint_text(local)},
               {"path", options.path},
               {"allowed_hosts", quoted_list(config.allowed_hosts)},
               {"allowed_origins", quoted_list(config.allowed_origins)}});

    mcp::StreamableHttpService service(executor, std::move(factory), std::move(config));
    mcp::HttpHandler router = http_router(options.path, options.token_digest, service.handler());

    asio::co_spawn(executor, shutdown_trigger(tokens), asio::detached);
    auto serving = serve_until_done(acceptor, std::move(router), tokens);
    outlived = co_await std::move(serving);
    if (outlived) {
      log::warn(kTarget, "in-flight HTTP requests outlived the shutdown grace period");
      service.close_all();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The SSH layer shuts down on every road out, so no remote command or
  // forwarding outlives the server, a failed one included.
  tokens->done.cancel();
  tokens->serve.cancel();
  tokens->sessions.cancel();
  auto shutdown = ssh::ssh_runtime_shutdown(std::move(runtime));
  co_await std::move(shutdown);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace fernquill::main
