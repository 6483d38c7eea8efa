#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "async/timeout.h"

namespace fernquill::async {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// A blocking lookup of (host, port): the addresses in the order found, or a
// base::Error. Runs on a worker thread of the Resolver.
using LookupFunction = std::function<Endpoints(const std::string& host, std::uint16_t port)>;

struct ResolverOptions {
  std::size_t threads = 4;
  // Lookups that may wait for a free worker; more are refused at once.
  std::size_t queue_limit = 64;
  // Empty: Resolver::system_lookup.
  LookupFunction lookup;
};

// Name resolution on a small pool of its own threads.
//
// A lookup that hangs occupies one worker and nothing else: the caller's
// time limit cuts its wait at once, and the answer that arrives later is
// discarded. A caller whose wait ends (time limit or cancellation) while its
// lookup is still queued also frees the queue place, so the lookup never
// runs. A literal IP address is answered without a lookup.
//
// Destroying the Resolver fails the waits still pending as cancelled and
// never waits for a lookup; workers that are busy end once their lookup
// returns. Destroy it before the io_context whose coroutines use it.
class Resolver {
 public:
  struct Pool;

  explicit Resolver(ResolverOptions options = {});
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Fails with timeout_error(limit) when no answer came within `limit`, with
  // the lookup's own error, or with "too many name lookups are waiting".
  boost::asio::awaitable<Endpoints> resolve(std::string host, std::uint16_t port, Duration limit);

  // getaddrinfo for stream sockets, any address family, every answer kept in
  // the order the system gives them.
  static Endpoints system_lookup(const std::string& host, std::uint16_t port);

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace fernquill::async
